// TProfitLostForm: "損益表", the profit-and-loss statement over a range of days, and its year, month and day
// comparisons.
//
// A thin window over statements::ProfitLoss: the query builds the statement for the pickers' range (from the
// start of the books to the end of today at first), zero rows hidden; the comparison buttons build it once
// per period with every row shown and one column per period; a double-click on a leaf account's row opens
// its ledger for the range through `openLedger`; print hands the grid to the print dialog. Column widths are
// kept in the books (grid 9): restored (defaults inserted) when the form is built, written back when it
// closes.
//
// Seams: the ledger opener, the printers, the shared dialogs (askInput), the clock, the shell opener for
// help. GUI thread only.
#pragma once

#include <functional>
#include <optional>

#include "datetime.h"
#include "statement_form_kit.h"
#include "statements.h"

class TProfitLostForm : public statementkit::StatementForm {
    Q_OBJECT
  public:
    TProfitLostForm(QWidget* owner, orvex::dbDatabase& db, report::ReportPrinters* printers = nullptr);

    // Rebuilds the grid for the pickers' range, commits, enables printing.
    void buildProfitLoss(bool hideZero);
    // The comparison by "年", "月" or "日".
    void buildProfitLossComparison(const QString& unit);

    void queryButtonClick();
    void yearButtonClick() { buildProfitLossComparison(QStringLiteral("年")); }
    void monthButtonClick() { buildProfitLossComparison(QStringLiteral("月")); }
    void dayButtonClick() { buildProfitLossComparison(QStringLiteral("日")); }
    void gridDblClick();

    orvexTDateTime from() const { return fromPicker_.value(); }
    orvexTDateTime to() const { return toPicker_.value(); }
    void setRange(const orvexTDateTime& from, const orvexTDateTime& to) {
        fromPicker_.setValue(from);
        toPicker_.setValue(to);
    }

    // The chart of profit and loss; empty leaves the button without an action.
    std::function<void(QWidget* owner)> analyse;

    QDateEdit* fromDate;

  private:
    statements::ProfitLoss rules_;
    statementkit::DayPicker fromPicker_;
    statementkit::DayPicker toPicker_;
};
