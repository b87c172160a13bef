// The chart window: layout, the chart's series and axes, handlers, the picture for clipboard and printing.
#include "TAnalyseForm.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QLocale>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QDateEdit>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QSplitter>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>

#include "CategoryTabs.h"
#include "amount.h"
#include "chart_labels.h"
#include "convert_error.h"
#include "date_edit.h"
#include "dialogs.h"
#include "form_layout.h"
#include "globals.h"
#include "report_printing.h"
#include "shell_open.h"
#include "stringgrid.h"
#include "TPrintPreviewUForm.h"

using namespace analysis;

namespace {

const char* const kCaption = "圖表分析";
// The chart's title before the first chart: what to do.
const char* const kDesignTitle = "圖表分析<br>選擇帳戶, 然後按[查詢]鈕制.";
const QColor kBarColour(220, 0, 0);
const QColor kLineColour(0, 150, 0);
// The lines across the plot the value axis asks for (Qt's own default).
constexpr int kValueTicks = 5;

QLabel* textLabel(TSForm& f, QWidget* parent, const char* name, const QString& text) {
    auto* l = makeComponent<QLabel>(f, parent, name, "TsLabel");
    setCaptionOf(l, text);
    return l;
}

// The connection has the form as its context, so it ends with the form, and the handler runs
// inside the form's guarded wrapper. The checked flag that clicked carries is dropped, since these
// buttons are not checkable.
Button* button(TSForm& f, QWidget* parent, const char* name, const QString& text, std::function<void()> handler) {
    auto* b = makeComponent<Button>(f, parent, name, "TsButton");
    setCaptionOf(b, text);
    QObject::connect(b, &QPushButton::clicked, &f, f.guarded([handler](bool) { handler(); }));
    return b;
}

Button* actionButton(TSForm& f, QWidget* parent, const char* name, QAction* action) {
    auto* b = makeComponent<Button>(f, parent, name, "TsBitBtn");
    b->setAction(action);
    return b;
}

// A picker's day with a time of day (a fraction of a day).
orvexTDateTime dayWithTime(const QDate& d, double timeOfDay) {
    // The whole part of a stamp is the day and the fraction is the time. The picker supplies
    // midnight of its day and the fraction is added to it: 23:59 is 1439 of 1440 minutes, so about
    // 0.9993 is added.
    return orvexTDateTime(orvexTDateTime(d.year(), d.month(), d.day(), 0, 0, 0).stamp + timeOfDay);
}

// The chart view, which writes the value labels over the chart (see drawValueLabels) and says when its size
// changes.
class ChartView : public QChartView {
  public:
    using QChartView::QChartView;
    // Both callbacks are empty until the form's constructor sets them, which is after the view has
    // been built; hence the tests before the calls below.
    std::function<void(QPainter*)> foreground;
    std::function<void()> resized;

  protected:
    // The painter works in scene coordinates here. The base class draws first, so whatever the
    // callback writes lies on top of the chart.
    void drawForeground(QPainter* painter, const QRectF& rect) override {
        QChartView::drawForeground(painter, rect);
        if (foreground) foreground(painter);
    }
    void resizeEvent(QResizeEvent* event) override {
        QChartView::resizeEvent(event);
        if (resized) resized();
    }
};

QString amountText(double v) {
    return QString::fromStdString(formatAmount(v));
}

// The code in column 0 of a grid row; throws the conversion error for anything but a whole number.
int32_t codeInCell(const QString& text) {
    // Spaces around the number are accepted, so " 12 " gives 12. An empty cell, letters, a decimal
    // fraction or a number beyond 32 bits leaves ok false and throws, with the untrimmed text in
    // the message.
    bool ok = false;
    const int32_t code = text.trimmed().toInt(&ok);
    if (!ok) {
        const std::string typed = text.toStdString();
        throw EConvertError("'" + typed + "' is not a valid integer value", typed);
    }
    return code;
}

}  // namespace

// The lambda handed to the base class builds the widgets and works through f alone. The body then
// fetches them by the object names given there and stores them in the members, so a control
// renamed in one place must be renamed in the other. Signals are connected last, once the members
// they use are set.
TAnalyseForm::TAnalyseForm(QWidget* owner, orvex::dbDatabase& db, report::ReportPrinters* printers)
    : TSForm(owner, "TAnalyseForm", "AnalyseForm",
             [](TSForm& f) {
                 f.setCaption(QString::fromUtf8(kCaption));
                 formlayout::useFormFont(f);
                 QAction* print = f.addCommand("printAction", QStringLiteral("列印 F11"), Qt::Key_F11,
                                               onForm(f, &TAnalyseForm::printActionExecute));
                 print->setToolTip(QStringLiteral("列印資料"));
                 QAction* close = f.addCommand("closeAction", QStringLiteral("關閉 Esc"), Qt::Key_Escape,
                                               onForm(f, &TAnalyseForm::closeActionExecute));
                 QAction* help = f.addCommand("helpAction", QStringLiteral("說明 F1"), Qt::Key_F1,
                                              onForm(f, &TAnalyseForm::helpActionExecute));
                 f.addCommand("frAction", QStringLiteral("frAction"),
                              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F),
                              onForm(f, &TAnalyseForm::frActionExecute));

                 auto* root = new QVBoxLayout(&f);
                 root->setContentsMargins(4, 4, 4, 4);
                 auto* top = makeComponent<QWidget>(f, &f, "TopPanel", "TsPanel");
                 auto* rows = new QVBoxLayout(top);
                 rows->setContentsMargins(4, 2, 4, 2);
                 auto* row = new QHBoxLayout;
                 rows->addLayout(row);
                 row->addWidget(textLabel(f, top, "Label1", QStringLiteral("分析時段由 ")));
                 // One pass for each picker; the second label goes into the row just before the
                 // second picker, so it stands between the two.
                 for (const char* name : {"fromDate", "toDate"}) {
                     if (QLatin1String(name) == QLatin1String("toDate"))
                         row->addWidget(textLabel(f, top, "Label2", QStringLiteral("至 ")));
                     auto* picker = makeComponent<DateEdit>(f, top, name, "TDateTimePicker");
                     picker->setMinimumWidth(130);
                     row->addWidget(picker);
                 }
                 row->addSpacing(16);
                 row->addWidget(textLabel(f, top, "Label3", QStringLiteral("時期:")));
                 const std::pair<const char*, const char*> units[] = {{"year", "年"}, {"month", "月"}, {"day", "日"}};
                 for (const auto& [name, text] : units) {
                     auto* option = makeComponent<QRadioButton>(f, top, name, "TsRadioButton");
                     setCaptionOf(option, QString::fromUtf8(text));
                     row->addWidget(option);
                 }
                 row->addSpacing(16);
                 auto* bars = makeComponent<QCheckBox>(f, top, "periodShow", "TsCheckBox");
                 setCaptionOf(bars, QStringLiteral("時段總值"));
                 // Bars are on and the running total is off to begin with. The boxes are read when
                 // a chart is drawn; toggling one does not redraw the chart already shown.
                 bars->setChecked(true);
                 row->addWidget(bars);
                 auto* line = makeComponent<QCheckBox>(f, top, "accShow", "TsCheckBox");
                 setCaptionOf(line, QStringLiteral("累積總值"));
                 row->addWidget(line);
                 row->addSpacing(16);
                 auto* title = formlayout::edit(f, top, "reportTitle", QRect(), true);
                 title->setMinimumWidth(160);
                 row->addWidget(title, 1);

                 row = new QHBoxLayout;
                 rows->addLayout(row);
                 row->addWidget(button(f, top, "queryButton", QStringLiteral("帳戶查詢"),
                                       onForm(f, &TAnalyseForm::queryButtonClick)));
                 row->addWidget(button(f, top, "catQueryButton", QStringLiteral("科目查詢"),
                                       onForm(f, &TAnalyseForm::catQueryButtonClick)));
                 row->addWidget(button(f, top, "profitButton", QStringLiteral("查詢毛利"),
                                       onForm(f, &TAnalyseForm::profitButtonClick)));
                 row->addWidget(button(f, top, "bsAnalyseButton", QStringLiteral("資產負債分析"),
                                       onForm(f, &TAnalyseForm::bsAnalyseButtonClick)));
                 row->addWidget(button(f, top, "plAnalyseButton", QStringLiteral("損益分析"),
                                       onForm(f, &TAnalyseForm::plAnalyseButtonClick)));
                 row->addWidget(button(f, top, "copyButton", QStringLiteral("複製"),
                                       onForm(f, &TAnalyseForm::copyButtonClick)));
                 row->addStretch(1);
                 row->addWidget(actionButton(f, top, "printButton", print));
                 row->addWidget(actionButton(f, top, "BitBtn1", close));
                 row->addWidget(actionButton(f, top, "helpButton", help));
                 root->addWidget(top);

                 auto* splitter = new QSplitter(Qt::Vertical, &f);
                 splitter->setObjectName(QStringLiteral("Splitter1"));
                 auto* tabs = CategoryTabs::create(f, splitter);
                 splitter->addWidget(tabs);

                 auto* chart = new QChart;
                 chart->setAnimationOptions(QChart::NoAnimation);
                 chart->legend()->hide();
                 QFont titleFont = f.font();
                 titleFont.setBold(true);
                 titleFont.setPixelSize(18);
                 chart->setTitleFont(titleFont);
                 chart->setTitleBrush(QBrush(Qt::blue));
                 chart->setTitle(QString::fromUtf8(kDesignTitle));
                 // Amounts on the axis and over the bars with "," between thousands, as every amount shows.
                 chart->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
                 chart->setLocalizeNumbers(true);
                 auto* barSeries = new QBarSeries;
                 barSeries->setObjectName(QStringLiteral("Series1"));
                 // A single set holds the bars of all periods, one value per category. showSeries
                 // empties and refills this set and never replaces it, so the pointer kept in the
                 // member bars stays good.
                 auto* set = new QBarSet(QString());
                 set->setColor(kBarColour);
                 set->setBorderColor(kBarColour);
                 barSeries->append(set);
                 // The values' labels are the view's (drawValueLabels): amounts as every amount shows,
                 // placed clear of each other.
                 barSeries->setLabelsVisible(false);
                 auto* lineSeries = new QLineSeries;
                 lineSeries->setObjectName(QStringLiteral("Series2"));
                 QPen pen(kLineColour);
                 pen.setWidth(3);
                 lineSeries->setPen(pen);
                 lineSeries->setPointsVisible(true);
                 lineSeries->setPointLabelsVisible(false);
                 lineSeries->setPointLabelsColor(kLineColour.darker(130));
                 QFont labelFont = f.font();
                 labelFont.setPixelSize(13);
                 lineSeries->setPointLabelsFont(labelFont);
                 // The order matters: the constructor's body takes series 0 as the bars and series
                 // 1 as the line. Adding the line second also draws it over the bars.
                 chart->addSeries(barSeries);
                 chart->addSeries(lineSeries);
                 auto* axisX = new QBarCategoryAxis;
                 auto* axisY = new QValueAxis;
                 axisX->setLabelsFont(labelFont);
                 axisY->setLabelsFont(labelFont);
                 chart->addAxis(axisX, Qt::AlignBottom);
                 chart->addAxis(axisY, Qt::AlignLeft);
                 // The line on both axes too, or it is drawn against axes of its own and clipped.
                 for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{barSeries, lineSeries}) {
                     s->attachAxis(axisX);
                     s->attachAxis(axisY);
                 }
                 // The view must be a ChartView and not a plain QChartView, because the
                 // constructor's body casts it back to set the callbacks.
                 auto* view = new ChartView(chart, splitter);
                 view->setObjectName(QStringLiteral("Chart1"));
                 view->setRenderHint(QPainter::Antialiasing);
                 f.registerComponent(view, "TChart");
                 splitter->addWidget(view);
                 splitter->setStretchFactor(0, 0);
                 splitter->setStretchFactor(1, 1);
                 splitter->setSizes({220, 480});
                 root->addWidget(splitter, 1);

                 // Never shown: the label just carries the chart's picture, which
                 // printActionExecute puts here for the print template to read.
                 auto* image = makeComponent<QLabel>(f, &f, "Image1", "TImage");
                 image->hide();
             }),
      db_(db),
      printers_(printers) {
    accPageControl = control<CategoryTabs>("accPageControl");
    Chart1 = control<QChartView>("Chart1");
    chart = Chart1->chart();
    // Series, bar set and axes are found by position and orientation, as the lambda above added
    // them. Another series added ahead of these, or a second axis on the same side, would shift
    // what is picked up here.
    Series1 = qobject_cast<QBarSeries*>(chart->series().at(0));
    bars = Series1->barSets().at(0);
    Series2 = qobject_cast<QLineSeries*>(chart->series().at(1));
    axisX = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Horizontal).at(0));
    axisY = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).at(0));
    fromDate = control<QDateEdit>("fromDate");
    toDate = control<QDateEdit>("toDate");
    year = control<QRadioButton>("year");
    month = control<QRadioButton>("month");
    day = control<QRadioButton>("day");
    periodShow = control<QCheckBox>("periodShow");
    accShow = control<QCheckBox>("accShow");
    reportTitle = control<QLineEdit>("reportTitle");
    Image1 = control<QLabel>("Image1");
    copyButton = control<Button>("copyButton");
    printAction = command("printAction");

    translateText("1", QStringLiteral("帳戶編號"));
    translateText("2", QStringLiteral("帳戶名稱"));
    translateText("3", QStringLiteral("由"));
    translateText("4", QStringLiteral("沒有資料."));
    translateText("5", QStringLiteral("圖表已成功複製, 你可以用其他系統的 [貼上] 功能把以上圖表貼上在其他系統, "
                                      "例如 MS Word 或 Excel."));
    accPageControl->configure(*this, {{{"1", "帳戶編號"}, {"2", "帳戶名稱"}}, {80, 300}, true});
    // A double click on an account does the same as the account query button: it charts the
    // selected row.
    accPageControl->onGridDoubleClick = [this](StringGrid&) { queryButtonClick(); };
    // A static cast is enough, since the lambda above created this object as a ChartView. The
    // member keeps the Qt base type because ChartView is local to this source.
    auto* view = static_cast<ChartView*>(Chart1);
    view->foreground = [this](QPainter* painter) { drawValueLabels(painter); };
    // The room kept for the labels follows the plot's size; a refit that changes the plot (wider axis labels)
    // fits once more, and no more than that.
    view->resized = [this] { refits_ = 0; };
    // Fitting the axis can change the width of its labels, which moves the plot and raises this
    // signal again. The counter breaks that loop: after a reset to 0 the first two signals see 0
    // and 1 and refit, the third sees 2 and does nothing.
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        if (refits_++ < 2) fitValueAxis();
    });
    // The bar's index is also its index in series_.bars, because showSeries appends them in that
    // order. The range test keeps a hover that does not match the current points from reading past
    // the vector.
    connect(Series1, &QBarSeries::hovered, this, [this](bool on, int index, QBarSet*) {
        if (on && index >= 0 && size_t(index) < series_.bars.size())
            QToolTip::showText(QCursor::pos(), amountText(series_.bars[size_t(index)].value), Chart1);
        else
            QToolTip::hideText();
    });

    // Nothing has been charted yet, so there is nothing to copy or print. draw turns both on when
    // it has data and off when it has none.
    copyButton->setEnabled(false);
    printAction->setEnabled(false);
    setMinimumSize(1024, 738);
    setWindowState(windowState() | Qt::WindowMaximized);

    // Today until a preset sets the range.
    orvexTDateTime end = todayDate();
    end.setTime("23:59");
    setRange(todayDate(), end);
    // Checking an option that was not checked runs its preset, as a click does.
    const std::pair<QRadioButton*, void (TAnalyseForm::*)()> presets[] = {
        {year, &TAnalyseForm::yearClick}, {month, &TAnalyseForm::monthClick}, {day, &TAnalyseForm::dayClick}};
    for (const auto& [option, preset] : presets) {
        // Moving from year to month raises toggled twice, off for year and on for month; the test
        // lets just the second run a preset. Clicking an option that is already checked raises
        // nothing, so dates picked by hand stay.
        connect(option, &QRadioButton::toggled, this, guarded([this, preset = preset](bool on) {
                    if (on) (this->*preset)();
                }));
    }
    // This has to follow the connections above: checking the option raises toggled, and so runs
    // yearClick. If there is no year preset, the range of today set earlier remains.
    year->setChecked(true);
    // With no points yet this hides both axes, so the window opens with the instruction title over
    // an empty chart.
    showSeries();
}

void TAnalyseForm::loadAccountGrids() { accPageControl->loadAccountGrids(); }

StringGrid* TAnalyseForm::activeGrid() const { return accPageControl->activeAccountGrid(); }

orvexTDateTime TAnalyseForm::from() const { return dayWithTime(fromDate->date(), fromTime_); }
orvexTDateTime TAnalyseForm::to() const { return dayWithTime(toDate->date(), toTime_); }

// The pickers hold whole days, so the times are kept apart in the two members. They outlast a
// change of day in a picker: with 00:00 and 23:59 stored, choosing another end date still gives a
// range that runs to 23:59 of that date.
void TAnalyseForm::setRange(const orvexTDateTime& from, const orvexTDateTime& to) {
    fromDate->setDate(QDate(from.year(), from.month(), from.day()));
    toDate->setDate(QDate(to.year(), to.month(), to.day()));
    // Taking away the whole days leaves the time: a stamp of 45000.75 gives 0.75, which is 18:00.
    fromTime_ = from.stamp - std::floor(from.stamp);
    toTime_ = to.stamp - std::floor(to.stamp);
}

PeriodUnit TAnalyseForm::unit() const {
    if (month->isChecked()) return PeriodUnit::Month;
    if (day->isChecked()) return PeriodUnit::Day;
    // Year is also the answer when no option is checked.
    return PeriodUnit::Year;
}

void TAnalyseForm::yearClick() {
    // The preset may have no range to offer; the pickers and the stored times then stay as they
    // were.
    if (const auto range = yearPreset()) setRange(range->from, range->to);
}

void TAnalyseForm::monthClick() {
    const Range range = monthPreset(orvexTDateTime::now());
    setRange(range.from, range.to);
}

void TAnalyseForm::dayClick() {
    const Range range = dayPreset(orvexTDateTime::now());
    setRange(range.from, range.to);
}

void TAnalyseForm::queryButtonClick() {
    StringGrid* grid = activeGrid();
    const int row = grid->selection().top;
    // Column 0 holds the account's code and column 1 its name. A row without a valid code throws
    // here, before draw is reached, so the chart on show is left alone.
    const int32_t code = codeInCell(grid->cells(0, row));
    Selection s;
    s.kind = ChartKind::Account;
    s.accountCode = code;
    // Categories count from 1 and tabs from 0: the first tab is category 1.
    s.category = accPageControl->currentIndex() + 1;
    draw(s, grid->cells(1, row));
}

void TAnalyseForm::catQueryButtonClick() {
    Selection s;
    s.kind = ChartKind::Category;
    s.category = accPageControl->currentIndex() + 1;
    draw(s, {});
}

// These three cover the whole books, so no account or tab is read and both numbers are 0. The
// empty name goes to the report title.
void TAnalyseForm::profitButtonClick() { draw({ChartKind::GrossProfit, 0, 0}, {}); }
void TAnalyseForm::bsAnalyseButtonClick() { draw({ChartKind::BalanceSheet, 0, 0}, {}); }
void TAnalyseForm::plAnalyseButtonClick() { draw({ChartKind::ProfitLoss, 0, 0}, {}); }

void TAnalyseForm::draw(const Selection& selection, const QString& accountName) {
    // The range is read once, so that the title and the figures speak of the same dates.
    const orvexTDateTime f = from(), t = to();
    chart->setTitle(chartTitle(translateText("3", QStringLiteral("由")), f, t));
    // The old points go before the new ones are built. If build throws or finds no data, the chart
    // is left empty, and no earlier bars stand under the new dates.
    series_ = Series{};
    showSeries();
    series_ = build(db_, selection, f, t, unit(), periodShow->isChecked(), accShow->isChecked());
    // This return comes before the report title is set, so a query without data leaves the title
    // field as it was.
    if (series_.noData) {
        copyButton->setEnabled(false);
        printAction->setEnabled(false);
        showInfo(translateText("4", QStringLiteral("沒有資料.")), this);
        return;
    }
    copyButton->setEnabled(true);
    printAction->setEnabled(true);
    // The qualifier is needed: inside the class the plain name means the title's edit field, not
    // the function.
    reportTitle->setText(analysis::reportTitle(selection, unit(), accountName));
    showSeries();
}

// Rebuilds the Qt series and the category axis from series_, then refits the value axis. Call it
// after each change of series_, because the tool tips and value labels read series_ directly and
// must match what is drawn.
void TAnalyseForm::showSeries() {
    bars->remove(0, bars->count());
    Series2->clear();
    axisX->clear();
    // The period numbers repeat across years (two bars "3"), and a category axis keeps each text once: a
    // repeated label is told apart by zero-width spaces that do not show.
    const std::vector<Point>& labelled = series_.bars.empty() ? series_.line : series_.bars;
    QStringList categories;
    // Three periods labelled "3" become "3", "3" with one zero-width space and "3" with two.
    // Without this the axis would hold fewer categories than there are bars, and later bars would
    // stand over the wrong label.
    for (const Point& p : labelled) {
        QString text = p.label;
        while (categories.contains(text)) text += QChar(0x200B);
        categories << text;
    }
    axisX->append(categories);
    for (const Point& p : series_.bars) bars->append(p.value);
    // A category axis centres category i on x = i, so using the index as x puts each point of the
    // line over the middle of bar i.
    for (size_t i = 0; i < series_.line.size(); i++) Series2->append(double(i), series_.line[i].value);
    // A chart without points shows no axes.
    const bool empty = categories.isEmpty();
    axisX->setVisible(!empty);
    axisY->setVisible(!empty);
    // The count is cleared before the fit, so that the plot changes this fit causes may still
    // refit.
    refits_ = 0;
    fitValueAxis();
    // The value labels belong to the foreground layer, not to the series, so they are told to
    // repaint here. An empty rectangle stands for the whole scene.
    Chart1->scene()->invalidate(QRectF(), QGraphicsScene::ForegroundLayer);
}

// Measures with the same font and the same amount text that drawValueLabels uses. If either
// differed, the room kept on the axis and the placed boxes would not fit the text drawn.
std::vector<QSizeF> TAnalyseForm::labelSizes(const std::vector<Point>& points) const {
    const QFontMetricsF metrics(Series2->pointLabelsFont());
    std::vector<QSizeF> sizes;
    for (const Point& p : points)
        sizes.emplace_back(metrics.horizontalAdvance(amountText(p.value)), metrics.height());
    return sizes;
}

void TAnalyseForm::fitValueAxis() {
    std::vector<double> barValues, lineValues;
    for (const Point& p : series_.bars) barValues.push_back(p.value);
    for (const Point& p : series_.line) lineValues.push_back(p.value);
    // Before the chart is laid out its plot has no size: a trial plot of the view's until it has.
    QRectF plot = chart->plotArea();
    if (plot.isEmpty()) plot = QRectF(QPointF(0, 0), QSizeF(Chart1->size()));
    // Values and label sizes go in as matching pairs, bars before line. The range that comes back
    // is in amounts, while the sizes and the plot are in pixels.
    const analysis::ValueRange range =
        fitRange({barValues, lineValues, labelSizes(series_.bars), labelSizes(series_.line)}, plot);
    // Nice numbers take the tick count as a wish and leave the count they chose: the same wish every time, or
    // each refit would step the axis further out.
    axisY->setTickCount(kValueTicks);
    // The order is fixed: the nice numbers are worked out from the range and tick count set just
    // before, and they may change both. That is why the step below is read back from the axis and
    // not taken from the range.
    axisY->setRange(range.min, range.max);
    axisY->applyNiceNumbers();
    // Whole amounts on the axis unless its steps are fractions.
    const double step = (axisY->max() - axisY->min()) / std::max(1, axisY->tickCount() - 1);
    // From 0 to 4000 with 5 ticks the step is 4000 / 4 = 1000, a whole number, so no decimals
    // show. From 0 to 1 the step is 0.25, and two decimals keep the ticks apart.
    axisY->setLabelFormat(step == std::floor(step) ? QStringLiteral("%.0f") : QStringLiteral("%.2f"));
}

std::vector<TAnalyseForm::ValueLabel> TAnalyseForm::valueLabels() const {
    const QRectF plot = chart->plotArea();
    const size_t count = std::max(series_.bars.size(), series_.line.size());
    // Without points there is nothing to label, and the test also keeps the division by count
    // below from dividing by zero. An empty plot means the chart has no layout to place labels in.
    if (count == 0 || plot.isEmpty()) return {};
    std::vector<analysis::LabelAnchor> anchors;
    std::vector<ValueLabel> labels;
    // Fills anchors and labels in step, one of each per point. The last loop relies on this when
    // it pairs placed[i] with labels[i].
    auto add = [&](const std::vector<Point>& points, bool bar, QAbstractSeries* series) {
        const std::vector<QSizeF> sizes = labelSizes(points);
        for (size_t i = 0; i < points.size(); i++) {
            const QPointF end = chart->mapToPosition(QPointF(double(i), points[i].value), series);
            // Where the amount 0 lies at this point, in the same pixels as the value's end. For a
            // bar that is its foot, so comparing the two tells whether it rises or hangs down.
            const QPointF zero = chart->mapToPosition(QPointF(double(i), 0), series);
            anchors.push_back({end.x(), end.y(), zero.y(), bar, sizes[i]});
            labels.push_back({amountText(points[i].value), bar, {}});
        }
    };
    add(series_.bars, true, Series1);
    add(series_.line, false, Series2);
    // The last argument is the width of one period: a plot 600 wide with 12 points leaves 50 for
    // each. The count is the longer of the two series, so it also holds when just one of them is
    // drawn.
    const std::vector<analysis::PlacedLabel> placed =
        placeLabels(anchors, plot, plot.width() / double(count));
    for (size_t i = 0; i < labels.size(); i++) labels[i].place = placed[i];
    return labels;
}

void TAnalyseForm::drawValueLabels(QPainter* painter) {
    const std::vector<ValueLabel> labels = valueLabels();
    if (labels.empty()) return;
    painter->save();
    painter->setFont(Series2->pointLabelsFont());
    for (const ValueLabel& label : labels) {
        if (!label.place.shown) continue;
        // The places are in the chart's coordinates and the painter's are the scene's, so each box
        // is mapped before it is used.
        const QRectF box = chart->mapToScene(label.place.box).boundingRect();
        // On a light ground, so that a label over the line or a bar reads as well as one beside it.
        painter->fillRect(box.adjusted(-1, 0, 1, 0), Qt::white);
        painter->setPen(label.bar ? QColor(Qt::black) : Series2->pointLabelsColor());
        if (label.place.upright) {
            painter->save();
            // With the origin in the middle of the box and the page turned a quarter to the left,
            // the text reads upwards. Width and height change places: a box 16 wide and 60 high
            // becomes a rectangle from -30, -8, 60 wide and 16 high. The restore below undoes the
            // turn before the next label.
            painter->translate(box.center());
            painter->rotate(-90);
            const QRectF across(-box.height() / 2, -box.width() / 2, box.height(), box.width());
            painter->drawText(across, Qt::AlignCenter, label.text);
            painter->restore();
        } else {
            painter->drawText(box, Qt::AlignCenter, label.text);
        }
    }
    painter->restore();
}

QImage TAnalyseForm::chartImage() {
    QImage image(Chart1->size(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is painted on it.
    image.fill(Qt::white);
    QPainter painter(&image);
    // Rendering the view, and not the chart, runs drawForeground as well, so the value labels are
    // part of the picture.
    Chart1->render(&painter);
    return image;
}

void TAnalyseForm::copyButtonClick() {
    QGuiApplication::clipboard()->setImage(chartImage());
    showInfo(translateText("5", QStringLiteral("圖表已成功複製, 你可以用其他系統的 [貼上] 功能把以上圖表貼上在其他系統, "
                                               "例如 MS Word 或 Excel.")),
             this);
}

void TAnalyseForm::printActionExecute() {
    const QString name = className();
    // The template is looked up by the form's class name at each print, so a file added while the
    // window is open is used the next time.
    if (QFileInfo::exists(DataFolder + QStringLiteral("/fr/") + name + QStringLiteral(".fr3"))) {
        const QImage picture = chartImage();
        QGuiApplication::clipboard()->setImage(picture);
        // The template reads the picture from this form, which is bound to the preview below, so
        // the label must be filled before the preview is prepared and shown.
        Image1->setPixmap(QPixmap::fromImage(picture));
        // On the heap: a dialog whose owner goes while it shows goes with it.
        QPointer<TPrintPreviewUForm> preview = new TPrintPreviewUForm(this, printers_);
        preview->setReportHeaders(CompanyName, caption(), QString());
        preview->boundForm = this;
        preview->templateName = name;
        preview->FormShow(preview);
        preview->showModal();
        // If the dialog went with its owner while it was showing, the QPointer is null by now and
        // the delete does nothing.
        delete preview.data();
        return;
    }
    // No template: the chart alone, on a landscape page of the first printer.
    report::ReportPrinters& printers = printers_ ? *printers_ : report::systemPrinters();
    const QStringList names = printers.names();
    const int index = printers.defaultIndex();
    // Covers both a negative index and one that does not fit the list of names, so names[index]
    // below stays in range.
    if (index < 0 || index >= names.size()) {
        showInfo(translateText(QStringLiteral("NO_PRINTER"), QStringLiteral("沒有可用的印表機.")), this);
        return;
    }
    // print answers with the reason it failed; empty text means success and shows nothing.
    const QString why = printers.print(names[index], report::pictureDocument(chartImage(), true), {1}, this);
    if (!why.isEmpty()) showInfo(why, this);
}

void TAnalyseForm::frActionExecute() {
    QPointer<TPrintPreviewUForm> preview = new TPrintPreviewUForm(this, printers_);
    // Designs under the class name, the same name printActionExecute looks for when it chooses
    // between template and plain page.
    preview->designTemplate(className(), nullptr, this);
    delete preview.data();
}

void TAnalyseForm::helpActionExecute() {
    const QString page = DataFolder + QStringLiteral("/help/analysis.htm");
    // When the help page is not there, the command does nothing and shows no message.
    if (QFileInfo(page).isFile()) shellOpener().openFile(page);
}
