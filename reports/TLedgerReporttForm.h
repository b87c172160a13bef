// TLedgerReporttForm: "總帳列表", the general ledger of the books: one block per leaf account over a date
// range, printed through the print dialog with a template of its own name. The rules are LedgerListing's.
// GUI thread only.
#pragma once

#include "ledger_listing.h"
#include "ledger_seams.h"
#include "TSForm.h"

class DatePicker;
class StringGrid;

class TLedgerReporttForm : public TSForm {
    Q_OBJECT
public:
    explicit TLedgerReporttForm(QWidget* owner, LedgerSeams seams = {});
    ~TLedgerReporttForm() override;

    void buildLedgerReport();
    void queryButtonClick();
    void printActionExecute();
    void closeActionExecute();
    void helpActionExecute();

    DatePicker* fromDate;
    DatePicker* toDate;
    Button* queryButton;
    Button* printButton;
    Button* helpButton;
    Button* closeButton;
    StringGrid* grid;
    StringGrid* tmpGrid;

protected:
    void formClose() override;

private:
    LedgerSeams seams_;
    LedgerListing rules_;
};
