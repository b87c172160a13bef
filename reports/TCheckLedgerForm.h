// TCheckLedgerForm: "帳戶交易查詢", the ledger of one leaf account over a date range, with the maintenance
// commands on its vouchers (add, delete, move up and down), the print and the spreadsheet export. The rules
// are LedgerInquiry's; the form moves texts and asks the questions. GUI thread only.
#pragma once

#include "ledger_inquiry.h"
#include "ledger_seams.h"
#include "TSForm.h"

class DatePicker;
class QComboBox;
class QLabel;
class QLineEdit;
class StringGrid;

class TCheckLedgerForm : public TSForm {
    Q_OBJECT
public:
    explicit TCheckLedgerForm(QWidget* owner, LedgerSeams seams = {});
    ~TCheckLedgerForm() override;

    int32_t accCode = 0;

    void queryButtonClick();
    void gridDblClick();
    void detailButtonClick();
    void selectAccButtonClick();
    void closeActionExecute();
    void helpActionExecute();
    void createButtonClick();
    void deleteCustomerClick();
    void upActionExecute();
    void downActionExecute();
    void printActionExecute();
    void exportActionExecute();

    QLineEdit* account;
    Button* selectAccButton;
    DatePicker* fromDate;
    DatePicker* toDate;
    QLineEdit* remark;
    QLineEdit* amountSearch;
    QLineEdit* description;
    Button* queryButton;
    QComboBox* sortBy;
    QLabel* previousBalance;
    StringGrid* grid;
    QLabel* totalDebit;
    QLabel* totalCredit;
    QLabel* totalBalance;
    Button* detailButton;
    Button* helpButton;
    Button* createButton;
    Button* upButton;
    Button* downloadButton;
    Button* deleteCustomer;
    Button* printButton;
    Button* NoButton;
    StringGrid* tmpGrid;

protected:
    void formClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void move(int step);

    LedgerSeams seams_;
    LedgerInquiry rules_;
};
