// "傳票列表": the voucher list. It lists the vouchers of a date range (narrowed by remark) or the one voucher
// of a number, sorted and limited as the filter controls say, and from there creates, changes, deletes,
// prints and imports vouchers. The query, the rows and the removal rules live in voucherlist::VoucherList;
// the journal and sample rows in voucherlist's print functions; this form moves the controls' texts in and
// shows what comes back.
//
// Transactions: every refill commits; a change or a creation commits after the voucher form closes; a
// removal commits inside the service; closing writes the grid's widths back and commits. GUI thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "records.h"
#include "stringgrid.h"
#include "TSForm.h"
#include "voucher_list.h"

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class ShellOpener;
class TGeneralLedgerForm;
class TPrintPreviewUForm;

class TGeneralLedgerListForm : public TSForm {
    Q_OBJECT
  public:
    // db: the books; pictures: the voucher pictures (a removed voucher's picture goes after the commit;
    // the files beside the books when null); shell: the help page opener (the desktop's when null). Fills
    // the list once.
    TGeneralLedgerListForm(QWidget* owner, orvex::dbDatabase& db, PictureStore* pictures = nullptr,
                           ShellOpener* shell = nullptr);
    ~TGeneralLedgerListForm() override;

    // Refills the grid from the filter controls. A number or row limit that is not an integer leaves the
    // list as it was and names the field.
    void queryVoucherList();

    // Handlers.
    void queryButtonClick();
    void insertActionExecute();
    void updateActionExecute();
    void deleteActionExecute();
    void printActionExecute();
    void printSetupButtonClick();
    void ImportButtonClick();
    void onlineImportButtonClick();  // the sales import from the point of sale
    void helpActionExecute();
    void closeActionExecute();

    // Seams: the print dialog the print commands fill (shown modally by default), the open chooser of the
    // import (an empty answer cancels).
    std::function<void(TPrintPreviewUForm&)> showPrintDialog;
    std::function<QString()> chooseImportFile;

    QDateTimeEdit* fromDate;
    QDateTimeEdit* toDate;
    QLineEdit* id;
    QLineEdit* remark;
    QComboBox* sortBy;
    QComboBox* orderMethod;
    QLineEdit* listCount;
    QLabel* listAmount;
    Button* queryButton;
    StringGrid* grid;
    StringGrid* tmpGrid;
    QAction* insertAction;
    QAction* deleteAction;
    QAction* updateAction;
    QAction* helpAction;
    QAction* printAction;
    QAction* closeAction;
    Button* ImportButton;
    Button* onlineImportButton;
    Button* printSetupButton;
    QProgressBar* ProgressBar1;

  protected:
    void formClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString text(const char* key, const char* defaultText);
    voucherlist::Filter filter() const;
    // The object ids of the selected rows, top first; empty when the title row is selected.
    std::vector<orvex::oid_t> selectedVouchers() const;
    // True for portrait: the orientation question.
    bool askPortrait();
    void printJournal();
    void printSelected(int count);

    orvex::dbDatabase& db_;
    std::unique_ptr<PictureStore> ownPictures_;
    voucherlist::VoucherList list_;
    ShellOpener* shell_;
};
