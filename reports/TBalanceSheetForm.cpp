// The balance sheet window: layout, handlers, and the comparison's moves of picker, grid and caption.
#include "TBalanceSheetForm.h"

#include <QDateEdit>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "column_widths.h"
#include "dialogs.h"
#include "form_layout.h"
#include "globals.h"
#include "records.h"
#include "stringgrid.h"
#include "tprintpreviewuform.h"

using namespace formlayout;
using namespace statementkit;

namespace {

const char* const kCaption = "資產負債表";

}  // namespace

TBalanceSheetForm::TBalanceSheetForm(QWidget* owner, orvex::dbDatabase& db, report::ReportPrinters* printers)
    : TSForm(owner, "TBalanceSheetForm", "BalanceSheetForm",
             [](TSForm& f) {
                 f.setCaption(QString::fromUtf8(kCaption));
                 f.setMinimumSize(1140, 768);
                 useFormFont(f);
                 QAction* print = f.addCommand("printAction", "列印 F11", Qt::Key_F11,
                                               onForm(f, &TBalanceSheetForm::printActionExecute));
                 print->setToolTip("列印資料");
                 QAction* close = f.addCommand("closeAction", "關閉 Esc", Qt::Key_Escape,
                                               onForm(f, &TBalanceSheetForm::closeActionExecute));
                 QAction* help = f.addCommand("helpAction", "說明 F1", Qt::Key_F1,
                                              onForm(f, &TBalanceSheetForm::helpActionExecute));
                 QAction* query =
                     f.addCommand("queryAction", "查詢", {}, onForm(f, &TBalanceSheetForm::queryButtonClick));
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

                 auto* layout = new QVBoxLayout(&f);
                 layout->setContentsMargins(4, 4, 4, 4);
                 layout->addWidget(top);
                 layout->addWidget(makeStatementGrid(f, &f), 1);
             }),
      db_(db),
      rules_(db, [this](const QString& key, const QString& text) { return translateText(key, text); }),
      printers_(printers) {
    grid = control<StringGrid>("grid");
    toDate = control<QDateEdit>("toDate");
    printAction = command("printAction");
    picker_ = DayPicker(toDate);
    subtitle.clear();
    for (const auto& [key, text] : statements::BalanceSheet::messageKeys()) translateText(key, text);
    columnwidths::restore(*grid, gridBalanceSheet, 4);
    orvexTDateTime today = todayDate();
    today.setTime("23:59");
    picker_.setValue(today);
    printAction->setEnabled(false);
    connect(grid, &StringGrid::cellDoubleClicked, this, guarded([this](int, int) { gridDblClick(); }));
    setWindowState(windowState() | Qt::WindowMaximized);
}

void TBalanceSheetForm::buildBalanceSheet() {
    const statements::Statement sheet = rules_.build(picker_.value());
    grid->setColCount(4);
    applyStoredWidths(*grid, gridBalanceSheet);
    grid->setRowCount(1);
    fillGrid(*grid, statements::cellsOf(sheet));
    printAction->setEnabled(true);
    grid->setFixedRows(1);
}

void TBalanceSheetForm::queryButtonClick() {
    BusyCursor busy;
    buildBalanceSheet();
    setCaption(QString::fromUtf8(kCaption));
    subtitle = QStringLiteral("截至: ") + QString::fromStdString(picker_.value().shortDateText());
}

void TBalanceSheetForm::buildComparativeSheet(const QString& unitText) {
    const auto unit = statements::unitOf(unitText);
    if (!unit) return;
    QString count = QStringLiteral("2");
    if (!askInput(rules_.text("50") + unitText + QStringLiteral("數: "), count, this, false)) return;
    const int n = parseCount(count);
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
        if (closings.selectByQuery(q) > 0)
            latest = closings->transDate;
        else if (closings.selectError())
            throw *closings.selectError();
    }
    const orvexTDateTime proposed = statements::sheetProposedEnd(*unit, orvexTDateTime::now(), latest);
    QString last = QString::fromStdString(proposed.shortDateText());
    if (!askInput(rules_.text("51"), last, this, false)) return;
    const orvexTDateTime lastEnd = parseDateTime(last.toStdString());

    BusyCursor busy;
    const orvexTDateTime t0 = picker_.value();
    const std::vector<orvexTDateTime> ends = statements::sheetPeriodEnds(*unit, n, lastEnd);
    std::vector<statements::Statement> builds;
    builds.reserve(ends.size());
    try {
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

    grid->setColCount(int(table.widths.size()));
    grid->setRowCount(1);
    fillGrid(*grid, table.rows);
    for (size_t c = 0; c < table.widths.size(); c++) grid->setColWidths(int(c), table.widths[c]);
    grid->setFixedRows(1);
    printAction->setEnabled(true);
    subtitle = QStringLiteral("截至: ") + QString::fromStdString(ends.back().shortDateText());
    picker_.setValue(t0);
    setCaption(QStringLiteral("資產負債") + unitText + QStringLiteral("表"));
}

void TBalanceSheetForm::gridDblClick() {
    const int row = grid->selection().top;
    if (row <= 0) return;
    const auto code = statements::ledgerAccountOfRow(grid->cells(0, row));
    db_.commit();
    if (!code || !openLedger) return;
    openLedger(this, *code, std::nullopt, picker_.value());
}

void TBalanceSheetForm::printActionExecute() {
    TPrintPreviewUForm preview(this, printers_);
    preview.setReportHeaders(CompanyName, caption(), subtitle);
    if (grid->cells(0, 0) == QStringLiteral("資產")) grid->setFixedRows(0);
    preview.copyGridToReport(grid, 0);
    grid->setFixedRows(1);
    preview.showModal();
}

void TBalanceSheetForm::helpActionExecute() {
    const QString page = dataFolder + QStringLiteral("/help/balance.htm");
    if (QFileInfo::exists(page) && openDocument) openDocument(page);
}

void TBalanceSheetForm::formClose() {
    columnwidths::writeBack(*grid, gridBalanceSheet, 4);
    db_.commit();
}
