// TBalanceSheetForm: "資產負債表", the balance sheet at a chosen day, and its year, month and day
// comparisons.
//
// A thin window over statements::BalanceSheet: the query builds the sheet for the picker's date (the end of
// the chosen day) into the grid; the comparison buttons build it once per period end and show one column
// per period; a double-click on a leaf account's row opens its ledger through `openLedger`; print hands the
// grid to the print dialog. Column widths are kept in the books (grid 10): restored (defaults inserted) when
// the form is built, written back when it closes. Start-up builds the sheet once on a form never shown.
//
// Seams: the ledger opener, the printers, the shared dialogs (askInput), the clock, the shell opener for
// help. GUI thread only.
#pragma once

#include <functional>
#include <optional>

#include "datetime.h"
#include "statement_form_kit.h"
#include "statements.h"

class TBalanceSheetForm : public statementkit::StatementForm {
    Q_OBJECT
  public:
    TBalanceSheetForm(QWidget* owner, orvex::dbDatabase& db, report::ReportPrinters* printers = nullptr);

    // Rebuilds the grid for the picker's date and time, commits, enables printing.
    void buildBalanceSheet();
    // The comparison by "年", "月" or "日".
    void buildComparativeSheet(const QString& unit);

    void queryButtonClick();
    void yearButtonClick() { buildComparativeSheet(QStringLiteral("年")); }
    void monthButtonClick() { buildComparativeSheet(QStringLiteral("月")); }
    void dayButtonClick() { buildComparativeSheet(QStringLiteral("日")); }
    void gridDblClick();

    orvexTDateTime date() const { return picker_.value(); }
    void setDate(const orvexTDateTime& value) { picker_.setValue(value); }

    // The chart of the balance sheet; empty leaves the button without an action.
    std::function<void(QWidget* owner)> analyse;

  private:
    statements::BalanceSheet rules_;
    statementkit::DayPicker picker_;
};
