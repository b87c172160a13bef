// TAnalyseForm: "圖表分析", the movements of the books over a date range as a chart: one red bar per year,
// month or day and, on request, a green line of the running total.
//
// A thin window over analysis::build (analysis_series.h): the five chart buttons pick what is counted (an
// account of the selected tab, the tab's category, the gross profit, assets and liabilities, profit and
// loss), the unit options set the range presets, the two check boxes choose bars and line. The chart is drawn
// with Qt Charts, its value labels written as amounts where analysis::placeLabels puts them (chart_labels.h),
// and rendered into a picture for the clipboard and for printing: with a template
// "<DataFolder>/fr/TAnalyseForm.fr3" through the print dialog, the template reading the hidden picture
// `Image1` and `reportTitle`; without one as a landscape page of the picture on the first printer.
//
// Openers (the main window, the balance sheet, the profit-and-loss statement) construct the form, call
// loadAccountGrids, set the options and call a chart handler before showing it. The form stores nothing.
// Seams: the printers, the shared dialogs, the clock (presets), the shell opener for help. GUI thread only.
#pragma once

#include <QImage>

#include "analysis_series.h"
#include "chart_labels.h"
#include "datetime.h"
#include "TSForm.h"

class CategoryTabs;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPainter;
class QRadioButton;
class StringGrid;

QT_BEGIN_NAMESPACE
class QBarCategoryAxis;
class QBarSeries;
class QBarSet;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace report {
class ReportPrinters;
}

class TAnalyseForm : public TSForm {
    Q_OBJECT
  public:
    TAnalyseForm(QWidget* owner, orvex::dbDatabase& db, report::ReportPrinters* printers = nullptr);

    void loadAccountGrids();
    StringGrid* activeGrid() const;

    // The five charts.
    void queryButtonClick();
    void catQueryButtonClick();
    void profitButtonClick();
    void bsAnalyseButtonClick();
    void plAnalyseButtonClick();
    // The unit presets: they set the pickers only.
    void yearClick();
    void monthClick();
    void dayClick();
    void copyButtonClick();
    void printActionExecute();
    void frActionExecute();
    void helpActionExecute();
    void closeActionExecute() { setModalResult(mrCancel); }

    // The pickers' full values: the day shown with the time of day last set.
    orvexTDateTime from() const;
    orvexTDateTime to() const;
    void setRange(const orvexTDateTime& from, const orvexTDateTime& to);

    // The chart as a picture of the chart's size on a white background.
    QImage chartImage();
    // The last chart's points as drawn (bars and line), for callers that read the chart back.
    const analysis::Series& series() const { return series_; }
    // The values' labels as the view writes them: bars first, then the line's points, in the chart's
    // coordinates. None before the chart is laid out.
    struct ValueLabel {
        QString text;
        bool bar = true;
        analysis::PlacedLabel place;
    };
    std::vector<ValueLabel> valueLabels() const;

    CategoryTabs* accPageControl;
    QChartView* Chart1;
    QChart* chart;
    QBarSeries* Series1;
    QBarSet* bars;
    QLineSeries* Series2;
    QBarCategoryAxis* axisX;
    QValueAxis* axisY;
    QDateEdit* fromDate;
    QDateEdit* toDate;
    QRadioButton* year;
    QRadioButton* month;
    QRadioButton* day;
    QCheckBox* periodShow;
    QCheckBox* accShow;
    QLineEdit* reportTitle;
    QLabel* Image1;
    Button* copyButton;
    QAction* printAction;

  private:
    void draw(const analysis::Selection& selection, const QString& accountName);
    void showSeries();
    analysis::PeriodUnit unit() const;
    void fitValueAxis();
    std::vector<QSizeF> labelSizes(const std::vector<analysis::Point>& points) const;
    void drawValueLabels(QPainter* painter);

    orvex::dbDatabase& db_;
    report::ReportPrinters* printers_;
    analysis::Series series_;
    int refits_ = 0;                    // fits of the value axis since the chart or the view's size changed
    double fromTime_ = 0, toTime_ = 0;  // the pickers' times of day, as fractions of a day
};
