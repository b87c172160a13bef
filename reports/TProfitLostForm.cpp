// The profit-and-loss window: layout, handlers, and the comparison's moves of pickers, grid and caption.
#include "TProfitLostForm.h"

#include <QDateEdit>

#include "dialogs.h"
#include "form_layout.h"
#include "records.h"
#include "stringgrid.h"

using namespace formlayout;
using namespace statementkit;

namespace {

// Holds one range of days in two pickers and turns it into a statement, either once for the whole
// range or once per period for a comparison. The comparison runs the rules for each period, merges
// the results into one table and moves the same pickers while it works, so it has to put the
// user's range back at the end. Range, caption and subtitle belong together: each command sets the
// texts after its build has succeeded. A double-click reads the range as it stands at that moment.
const char* const kCaption = "損益表";

QString dateText(const orvexTDateTime& d) {
    return QString::fromStdString(d.shortDateText());
}

}  // namespace

// The layout callback captures nothing from this class, because rules_ and the pickers do not
// exist yet while the base is being constructed.
TProfitLostForm::TProfitLostForm(QWidget* owner, orvex::dbDatabase& db, report::ReportPrinters* printers)
    : StatementForm(
          owner, "TProfitLostForm", "ProfitLostForm",
          [](TSForm& f) {
              f.setCaption(QString::fromUtf8(kCaption));
              f.setMinimumSize(1024, 738);
              useFormFont(f);
              const auto [print, close, help] = addCommands(f);
              QAction* query =
                  f.addCommand("queryAction", "查詢", {}, onForm(f, &TProfitLostForm::queryButtonClick));
              // The function is read at each click, so a caller can set it after the form has been
              // built.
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
              layOut(f, top);
          },
          db, printers, {gridProfitLoss, "profit.htm", "收入"}),
      rules_(db, [this](const QString& key, const QString& text) { return translateText(key, text); }) {
    // Controls are found by the object names given in the layout; a name changed there must change
    // here too.
    fromDate = control<QDateEdit>("fromDate");
    fromPicker_ = DayPicker(fromDate);
    toPicker_ = DayPicker(toDate);
    for (const auto& [key, text] : statements::ProfitLoss::messageKeys()) translateText(key, text);
    orvexTDateTime today = todayDate();
    today.setTime("23:59");
    toPicker_.setValue(today);
    // Stays at its default value when the books hold no settings row. A failed select is told
    // apart from an empty one and thrown. The inner block ends the cursor's life once the date is
    // read.
    orvexTDateTime begin;
    {
        orvex::dbCursor<AccValue> settings;
        if (settings.selectAll() > 0)
            begin = settings->beginDate;
        else if (settings.selectError())
            throw *settings.selectError();
    }
    fromPicker_.setValue(begin);
    connect(grid, &StringGrid::cellDoubleClicked, this, guarded([this](int, int) { gridDblClick(); }));
}

void TProfitLostForm::buildProfitLoss(bool hideZero) {
    showStatement(rules_.build(fromPicker_.value(), toPicker_.value(), hideZero), true);
}

// The caption is set again because a comparison may have replaced it with the title of its unit.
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
    // A single period has nothing to be compared with, so an answer of 1 gives the plain statement
    // for the pickers' range and no end date is asked for.
    if (n <= 1) {
        BusyCursor busy;
        buildProfitLoss(true);
        return;
    }
    // Saved before the loop moves the pickers; both the failure path and the normal end restore
    // from these copies.
    const orvexTDateTime f0 = fromPicker_.value(), t0 = toPicker_.value();
    const orvexTDateTime proposed = statements::profitLossProposedEnd(*unit, orvexTDateTime::now());
    QString last = dateText(proposed);
    if (!askInput(rules_.text("81"), last, this, false)) return;
    const orvexTDateTime lastEnd = parseTypedDate(last.toStdString());

    BusyCursor busy;
    const std::vector<statements::Period> periods = statements::profitLossPeriods(*unit, n, lastEnd);
    std::vector<statements::Statement> builds;
    std::vector<orvexTDateTime> ends;
    builds.reserve(periods.size());
    try {
        // Runs from the last period to the first. With three periods the builds come out as P2,
        // P1, P0, and the reverse below makes them P0, P1, P2, so that builds[i] and ends[i] speak
        // of the same period.
        for (auto it = periods.rbegin(); it != periods.rend(); ++it) {
            fromPicker_.setValue(it->from);
            toPicker_.setValue(it->to);
            // Zero rows are kept, so an account without an amount in one period still has its row
            // there.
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

    showComparison(table);
    setCaption(QStringLiteral("損益") + unitText + QStringLiteral("表"));
    // Taken from the periods, not the pickers, which at this point still stand on the earliest
    // period.
    subtitle = QStringLiteral("由 ") + dateText(periods.front().from) + QStringLiteral(" 至 ") +
               dateText(periods.back().to);
    setRange(f0, t0);
}

void TProfitLostForm::gridDblClick() {
    const auto code = selectedLedgerAccount();
    // After a comparison this is the restored range, not the period of the clicked column.
    if (code) openLedger(this, *code, fromPicker_.value(), toPicker_.value());
}
