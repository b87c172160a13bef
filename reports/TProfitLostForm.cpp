// The profit-and-loss window: layout, handlers, and the comparison's moves of pickers, grid and caption.
#include "TProfitLostForm.h"

#include <QDateEdit>
#include <QFileInfo>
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

const char* const kCaption = "損益表";

QString dateText(const orvexTDateTime& d) {
    return QString::fromStdString(d.shortDateText());
}

}  // namespace

TProfitLostForm::TProfitLostForm(QWidget* owner, orvex::dbDatabase& db, report::ReportPrinters* printers)
    : TSForm(
          owner, "TProfitLostForm", "ProfitLostForm",
          [](TSForm& f) {
              f.setCaption(QString::fromUtf8(kCaption));
              f.setMinimumSize(1024, 738);
              useFormFont(f);
              QAction* print = f.addCommand("printAction", "列印 F11", Qt::Key_F11,
                                            onForm(f, &TProfitLostForm::printActionExecute));
              print->setToolTip("列印資料");
              QAction* close = f.addCommand("closeAction", "關閉 Esc", Qt::Key_Escape,
                                            onForm(f, &TProfitLostForm::closeActionExecute));
              QAction* help = f.addCommand("helpAction", "說明 F1", Qt::Key_F1,
                                           onForm(f, &TProfitLostForm::helpActionExecute));
              QAction* query =
                  f.addCommand("queryAction", "查詢", {}, onForm(f, &TProfitLostForm::queryButtonClick));
              QAction* chart = f.addCommand("analyseAction", "損益分析", {}, [base = &f] {
                  auto& form = formAs<TProfitLostForm>(*base);
                  if (form.analyse) form.analyse(&form);
              });
              QAction* year =
                  f.addCommand("yearAction", "損益年表", {}, onForm(f, &TProfitLostForm::yearButtonClick));
              QAction* month =
                  f.addCommand("monthAction", "損益月表", {}, onForm(f, &TProfitLostForm::monthButtonClick));
              QAction* day =
                  f.addCommand("dayAction", "損益日表", {}, onForm(f, &TProfitLostForm::dayButtonClick));

              auto* top = new QWidget(&f);
              top->setFixedHeight(100);
              label(f, top, "Label1", QRect(10, 10, 40, 30), "由 ", Qt::AlignRight | Qt::AlignVCenter);
              makeDateEdit(f, top, "fromDate", QRect(54, 10, 150, 30));
              label(f, top, "Label2", QRect(210, 10, 40, 30), "至 ", Qt::AlignRight | Qt::AlignVCenter);
              makeDateEdit(f, top, "toDate", QRect(254, 10, 150, 30));
              button(f, top, "queryButton", QRect(414, 6, 90, 38), query);
              label(f, top, "Label3", QRect(514, 10, 480, 30), "請選擇日期範圍, 然後按 [查詢] 鈕列出損益表");
              button(f, top, "analyseButton", QRect(10, 54, 130, 38), chart);
              button(f, top, "yearButton", QRect(150, 54, 130, 38), year);
              button(f, top, "monthButton", QRect(290, 54, 130, 38), month);
              button(f, top, "dayButton", QRect(430, 54, 130, 38), day);
              button(f, top, "printButton", QRect(580, 54, 120, 38), print);
              button(f, top, "helpButton", QRect(710, 54, 120, 38), help);
              button(f, top, "closeButton", QRect(840, 54, 120, 38), close);

              auto* layout = new QVBoxLayout(&f);
              layout->setContentsMargins(4, 4, 4, 4);
              layout->addWidget(top);
              layout->addWidget(makeStatementGrid(f, &f), 1);
          }),
      db_(db),
      rules_(db, [this](const QString& key, const QString& text) { return translateText(key, text); }),
      printers_(printers) {
    grid = control<StringGrid>("grid");
    fromDate = control<QDateEdit>("fromDate");
    toDate = control<QDateEdit>("toDate");
    printAction = command("printAction");
    fromPicker_ = DayPicker(fromDate);
    toPicker_ = DayPicker(toDate);
    for (const auto& [key, text] : statements::ProfitLoss::messageKeys()) translateText(key, text);
    columnwidths::restore(*grid, gridProfitLoss, 4);
    orvexTDateTime today = todayDate();
    today.setTime("23:59");
    toPicker_.setValue(today);
    orvexTDateTime begin;
    {
        orvex::dbCursor<AccValue> settings;
        if (settings.selectAll() > 0)
            begin = settings->beginDate;
        else if (settings.selectError())
            throw *settings.selectError();
    }
    fromPicker_.setValue(begin);
    printAction->setEnabled(false);
    connect(grid, &StringGrid::cellDoubleClicked, this, guarded([this](int, int) { gridDblClick(); }));
    setWindowState(windowState() | Qt::WindowMaximized);
}

void TProfitLostForm::buildProfitLoss(bool hideZero) {
    const statements::Statement statement = rules_.build(fromPicker_.value(), toPicker_.value(), hideZero);
    grid->setColCount(4);
    const int widths[4] = {330, 120, 120, 120};
    for (int c = 0; c < 4; c++) grid->setColWidths(c, widths[c]);
    applyStoredWidths(*grid, gridProfitLoss);
    grid->setRowCount(1);
    fillGrid(*grid, statements::cellsOf(statement));
    printAction->setEnabled(true);
    grid->setFixedRows(1);
}

void TProfitLostForm::queryButtonClick() {
    BusyCursor busy;
    buildProfitLoss(true);
    setCaption(QString::fromUtf8(kCaption));
    subtitle = QStringLiteral("由 ") + dateText(fromPicker_.value()) + QStringLiteral(" 至 ") +
               dateText(toPicker_.value());
}

void TProfitLostForm::buildProfitLossComparison(const QString& unitText) {
    const auto unit = statements::unitOf(unitText);
    if (!unit) return;
    QString count = QStringLiteral("2");
    if (!askInput(rules_.text("80") + unitText + QStringLiteral("數: "), count, this, false)) return;
    const int n = parseCount(count);
    if (n <= 1) {
        BusyCursor busy;
        buildProfitLoss(true);
        return;
    }
    const orvexTDateTime f0 = fromPicker_.value(), t0 = toPicker_.value();
    const orvexTDateTime proposed = statements::profitLossProposedEnd(*unit, orvexTDateTime::now());
    QString last = dateText(proposed);
    if (!askInput(rules_.text("81"), last, this, false)) return;
    const orvexTDateTime lastEnd = parseDateTime(last.toStdString());

    BusyCursor busy;
    const std::vector<statements::Period> periods = statements::profitLossPeriods(*unit, n, lastEnd);
    std::vector<statements::Statement> builds;
    std::vector<orvexTDateTime> ends;
    builds.reserve(periods.size());
    try {
        for (auto it = periods.rbegin(); it != periods.rend(); ++it) {
            fromPicker_.setValue(it->from);
            toPicker_.setValue(it->to);
            builds.push_back(rules_.build(it->from, it->to, false));
        }
    } catch (...) {
        setRange(f0, t0);
        throw;
    }
    std::reverse(builds.begin(), builds.end());
    for (const auto& p : periods) ends.push_back(p.to);
    statements::ComparisonTexts texts;
    texts.unit = unitText;
    texts.diffTitle = rules_.text("84");
    texts.changeTitle = rules_.text("85");
    texts.notAvailable = rules_.text("86");
    const statements::Comparison table = statements::compare(builds, ends, texts);

    grid->setColCount(int(table.widths.size()));
    grid->setRowCount(1);
    fillGrid(*grid, table.rows);
    for (size_t c = 0; c < table.widths.size(); c++) grid->setColWidths(int(c), table.widths[c]);
    grid->setFixedRows(1);
    printAction->setEnabled(true);
    setCaption(QStringLiteral("損益") + unitText + QStringLiteral("表"));
    subtitle = QStringLiteral("由 ") + dateText(periods.front().from) + QStringLiteral(" 至 ") +
               dateText(periods.back().to);
    setRange(f0, t0);
}

void TProfitLostForm::gridDblClick() {
    const int row = grid->selection().top;
    if (row <= 0) return;
    const auto code = statements::ledgerAccountOfRow(grid->cells(0, row));
    db_.commit();
    if (!code || !openLedger) return;
    openLedger(this, *code, fromPicker_.value(), toPicker_.value());
}

void TProfitLostForm::printActionExecute() {
    TPrintPreviewUForm preview(this, printers_);
    preview.setReportHeaders(CompanyName, caption(), subtitle);
    if (grid->cells(0, 0) == QStringLiteral("收入")) grid->setFixedRows(0);
    preview.copyGridToReport(grid, 0);
    grid->setFixedRows(1);
    preview.showModal();
}

void TProfitLostForm::helpActionExecute() {
    const QString page = dataFolder + QStringLiteral("/help/profit.htm");
    if (QFileInfo::exists(page) && openDocument) openDocument(page);
}

void TProfitLostForm::formClose() {
    columnwidths::writeBack(*grid, gridProfitLoss, 4);
    db_.commit();
}
