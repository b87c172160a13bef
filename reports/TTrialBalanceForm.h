// TTrialBalanceForm: "試算表", every leaf account's balance at a date in a debit or a credit column, one tab
// per category, printed as one list with totals. The rules are TrialBalance's; the form moves texts.
// GUI thread only.
#pragma once

#include "ledger_seams.h"
#include "trial_balance.h"
#include "TSForm.h"

class CategoryTabs;
class DatePicker;
class StringGrid;

class TTrialBalanceForm : public TSForm {
    Q_OBJECT
public:
    explicit TTrialBalanceForm(QWidget* owner, LedgerSeams seams = {});

    void loadAccountGrids();
    StringGrid* activeAccountGrid() const;
    StringGrid* accountGridAt(int index) const;

    void queryButtonClick();
    void detailButtonClick();
    void printActionExecute();
    void closeActionExecute();
    void helpActionExecute();

    // Opens the account ledger of a code at a date; the program's opener unless replaced.
    std::function<void(QWidget* owner, int32_t code, const orvexTDateTime& to)> openLedger;

    CategoryTabs* accPageControl;
    StringGrid* grid;  // the print buffer
    DatePicker* toDate;
    Button* queryButton;
    Button* detailButton;
    Button* printButton;
    Button* NoButton;
    Button* helpButton;

private:
    LedgerSeams seams_;
    TrialBalance rules_;
};
