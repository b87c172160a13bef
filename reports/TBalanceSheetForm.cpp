// The balance sheet window: layout, handlers, and the comparison's moves of picker, grid and caption.
#include "TBalanceSheetForm.h"

#include <QDateEdit>

#include "dialogs.h"
#include "form_layout.h"
#include "records.h"
#include "stringgrid.h"

using namespace formlayout;
using namespace statementkit;

namespace {

// Shared by the layout and queryButtonClick, which puts this title back after a comparison has
// changed the window's caption. It is a plain char string, so each use passes through
// QString::fromUtf8 to keep the Chinese text whole.
const char* const kCaption = "資產負債表";

}  // namespace

// The layout is handed to the base as a function that sees only the TSForm. It therefore binds
// handlers through onForm or formAs instead of touching rules_ or picker_, which are initialised
// after the base.
TBalanceSheetForm::TBalanceSheetForm(QWidget* owner, orvex::dbDatabase& db, report::ReportPrinters* printers)
    : StatementForm(owner, "TBalanceSheetForm", "BalanceSheetForm",
             [](TSForm& f) {
                 f.setCaption(QString::fromUtf8(kCaption));
                 f.setMinimumSize(1140, 768);
                 useFormFont(f);
                 const auto [print, close, help] = addCommands(f);
                 QAction* query =
                     f.addCommand("queryAction", "查詢", {}, onForm(f, &TBalanceSheetForm::queryButtonClick));
                 // The callback is looked up when the command runs, not when the layout is built,
                 // so `analyse` may be assigned at any time after construction. While it is empty
                 // the click does nothing.
                 QAction* chart = f.addCommand("analyseAction", "資產負債分析", {}, [base = &f] {
                     auto& form = formAs<TBalanceSheetForm>(*base);
                     if (form.analyse) form.analyse(&form);
                 });
                 QAction* year = f.addCommand("yearAction", "資產負債年表", {},
                                              onForm(f, &TBalanceSheetForm::yearButtonClick));
                 QAction* month = f.addCommand("monthAction", "資產負債月表", {},
                                               onForm(f, &TBalanceSheetForm::monthButtonClick));
                 QAction* day = f.addCommand("dayAction", "資產負債日表", {},
                                             onForm(f, &TBalanceSheetForm::dayButtonClick));

                 auto* top = new QWidget(&f);
                 // The strip holds two rows of fixed geometry: the query button spans 6 to 44 and
                 // the lower buttons 54 to 92, which leaves 8 pixels below them. A taller button
                 // or a third row needs a larger height here.
                 top->setFixedHeight(100);
                 label(f, top, "Label1", QRect(10, 10, 60, 30), "截 至 ", Qt::AlignRight | Qt::AlignVCenter);
                 makeDateEdit(f, top, "toDate", QRect(74, 10, 150, 30));
                 button(f, top, "queryButton", QRect(234, 6, 90, 38), query);
                 label(f, top, "Label3", QRect(334, 10, 420, 30), "請選擇截至日期, 然後按 [查詢] 鈕");
                 button(f, top, "analyseButton", QRect(10, 54, 150, 38), chart);
                 button(f, top, "yearButton", QRect(170, 54, 150, 38), year);
                 button(f, top, "monthButton", QRect(330, 54, 150, 38), month);
                 button(f, top, "dayButton", QRect(490, 54, 150, 38), day);
                 button(f, top, "printButton", QRect(660, 54, 120, 38), print);
                 button(f, top, "BitBtn1", QRect(790, 54, 120, 38), close);
                 button(f, top, "helpButton", QRect(920, 54, 120, 38), help);
                 layOut(f, top);
             },
             db, printers, {gridBalanceSheet, "balance.htm", "資產"}),
      rules_(db, [this](const QString& key, const QString& text) { return translateText(key, text); }) {
    picker_ = DayPicker(toDate);
    subtitle.clear();
    for (const auto& [key, text] : statements::BalanceSheet::messageKeys()) translateText(key, text);
    // The sheet is built up to the picker's date and time, so the starting value is the last
    // minute of today; with an earlier time, entries later in the day would fall outside it.
    orvexTDateTime today = todayDate();
    today.setTime("23:59");
    picker_.setValue(today);
    connect(grid, &StringGrid::cellDoubleClicked, this, guarded([this](int, int) { gridDblClick(); }));
}

// The build finishes before showStatement is reached, so a failure while building leaves the grid
// as it was.
void TBalanceSheetForm::buildBalanceSheet() {
    showStatement(rules_.build(picker_.value()), false);
}

void TBalanceSheetForm::queryButtonClick() {
    BusyCursor busy;
    buildBalanceSheet();
    // Set after the build, so a failed query keeps the old title and subtitle. This also undoes
    // the caption that a comparison leaves behind.
    setCaption(QString::fromUtf8(kCaption));
    subtitle = QStringLiteral("截至: ") + QString::fromStdString(picker_.value().shortDateText());
}

// unitText serves twice: unitOf turns it into the period unit, and it is pasted as it stands into
// the prompt, the column texts and the caption. An unknown unit, or a cancelled question, returns
// before anything on the form changes.
void TBalanceSheetForm::buildComparativeSheet(const QString& unitText) {
    const auto unit = statements::unitOf(unitText);
    if (!unit) return;
    QString count = QStringLiteral("2");
    if (!askInput(rules_.text("50") + unitText + QStringLiteral("數: "), count, this, false)) return;
    const int n = parseCount(count);
    // One period has nothing to be compared with, so a count of 1 or less shows the plain sheet
    // for the picker's date and skips the question about the last day.
    if (n <= 1) {
        BusyCursor busy;
        buildBalanceSheet();
        return;
    }
    std::optional<orvexTDateTime> latest;
    {
        orvex::dbCursor<YearEnd> closings;
        orvex::dbQuery q;
        q = "order by ", orvexTDateTime::descending("transDate");
        // The order is descending, so the first row is the newest closing. No row and no error
        // leaves `latest` empty, which sheetProposedEnd has to accept; a failed select is thrown
        // on. The block closes the cursor before the next question opens.
        if (closings.selectByQuery(q) > 0)
            latest = closings->transDate;
        else if (closings.selectError())
            throw *closings.selectError();
    }
    const orvexTDateTime proposed = statements::sheetProposedEnd(*unit, orvexTDateTime::now(), latest);
    QString last = QString::fromStdString(proposed.shortDateText());
    if (!askInput(rules_.text("51"), last, this, false)) return;
    const orvexTDateTime lastEnd = parseTypedDate(last.toStdString());

    BusyCursor busy;
    // The loop below moves the picker to each period end, so the user's own date is kept here and
    // put back on both the normal and the failing path.
    const orvexTDateTime t0 = picker_.value();
    const std::vector<orvexTDateTime> ends = statements::sheetPeriodEnds(*unit, n, lastEnd);
    std::vector<statements::Statement> builds;
    builds.reserve(ends.size());
    try {
        // The ends are walked from last to first: for e0, e1, e2 the sheets are built as e2, e1,
        // e0. The reverse after the loop restores the order, so that builds[i] belongs to ends[i]
        // when both go to compare.
        for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
            picker_.setValue(*it);
            builds.push_back(rules_.build(*it));
        }
    } catch (...) {
        picker_.setValue(t0);
        throw;
    }
    std::reverse(builds.begin(), builds.end());
    statements::ComparisonTexts texts;
    texts.unit = unitText;
    texts.periodEmpty = rules_.text("52");
    texts.titleRowEmpty = rules_.text("53");
    texts.diffTitle = rules_.text("54");
    texts.changeTitle = rules_.text("55");
    texts.notAvailable = rules_.text("56");
    texts.diffEmpty = rules_.text("57");
    texts.changeEmpty = rules_.text("58");
    const statements::Comparison table = statements::compare(builds, ends, texts);

    showComparison(table);
    subtitle = QStringLiteral("截至: ") + QString::fromStdString(ends.back().shortDateText());
    picker_.setValue(t0);
    setCaption(QStringLiteral("資產負債") + unitText + QStringLiteral("表"));
}

// Rows without a leaf account give no code and are ignored. The ledger opens with no start date
// and runs up to the picker's value.
void TBalanceSheetForm::gridDblClick() {
    const auto code = selectedLedgerAccount();
    if (code) openLedger(this, *code, std::nullopt, picker_.value());
}
