// Where the analysis chart writes its value labels, without a window: charts of bars and running totals in a
// plot of a given size, each placement checked for what a reader needs (every label written is whole, inside
// the plot, clear of the others and of its own bar), and the value range that leaves the labels their room.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "chart_labels.h"

using namespace analysis;

namespace {

const QRectF kPlot(80, 40, 1100, 460);
constexpr double kLine = 17;  // a label's line height

// A text of `chars` digits and marks about as wide as the chart's 13-pixel font writes them.
QSizeF text(int chars) {
    return {chars * 7.5, kLine};
}

// A chart's values drawn in kPlot over [min, max]: bars first, then the points of the line, one per slot.
struct Chart {
    std::vector<double> bars, line;
    double min = 0, max = 0;
    int chars = 8;

    double slot() const { return kPlot.width() / double(std::max(bars.size(), line.size())); }
    double y(double v) const { return kPlot.bottom() - (v - min) / (max - min) * kPlot.height(); }
    std::vector<LabelAnchor> anchors() const {
        std::vector<LabelAnchor> out;
        for (size_t i = 0; i < bars.size(); i++)
            out.push_back({kPlot.left() + slot() * (double(i) + 0.5), y(bars[i]), y(0), true, text(chars)});
        for (size_t i = 0; i < line.size(); i++)
            out.push_back({kPlot.left() + slot() * (double(i) + 0.5), y(line[i]), y(0), false, text(chars)});
        return out;
    }
    // The bar of slot i as drawn: half the slot wide, from the zero line to its end.
    QRectF bar(size_t i) const {
        const double x = kPlot.left() + slot() * (double(i) + 0.25);
        return QRectF(QPointF(x, std::min(y(0), y(bars[i]))),
                      QPointF(x + slot() / 2, std::max(y(0), y(bars[i]))));
    }
};

// What every placement must give: labels written whole inside the plot, none over another, none over its
// own bar, each bar's label at its bar's outer end and over its slot.
void expectReadable(const Chart& chart, const std::vector<PlacedLabel>& placed) {
    const std::vector<LabelAnchor> anchors = chart.anchors();
    ASSERT_EQ(placed.size(), anchors.size());
    for (size_t i = 0; i < placed.size(); i++) {
        SCOPED_TRACE("label " + std::to_string(i));
        if (!placed[i].shown) continue;
        const QRectF& box = placed[i].box;
        EXPECT_TRUE(kPlot.contains(box))
            << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        for (size_t j = 0; j < i; j++)
            if (placed[j].shown) EXPECT_FALSE(box.intersects(placed[j].box)) << "over label " << j;
        if (i < chart.bars.size()) {
            EXPECT_FALSE(box.intersects(chart.bar(i)));
            if (chart.bars[i] >= 0)
                EXPECT_LE(box.bottom(), anchors[i].end);
            else
                EXPECT_GE(box.top(), anchors[i].end);
            EXPECT_TRUE(box.left() < anchors[i].x && anchors[i].x < box.right()) << "beside its bar";
        }
    }
}

int shownCount(const std::vector<PlacedLabel>& placed) {
    int n = 0;
    for (const PlacedLabel& p : placed) n += p.shown ? 1 : 0;
    return n;
}

TEST(ChartLabelsTest, EveryLabelReadsWholeBesideItsValue) {
    struct Case {
        const char* what;
        Chart chart;
        bool upright;
    };
    const Case cases[] = {
        {"twelve months across", {{100, 50, 600, 700, 200, 10, 20, 30, 40, 50, 60, 650}, {}, 0, 800}, false},
        {"negative bars: labels below them",
         {{-23752832.39, 2971.3, -1200000, 500000, -10, 0}, {}, -30000000, 5000000, 14},
         false},
        {"thirteen months of wide amounts: turned",
         {std::vector<double>(13, 1896294.82), {}, 0, 3000000, 13},
         true},
        {"a month of days, negative and positive, turned",
         {[] {
              std::vector<double> v;
              for (int d = 1; d <= 31; d++) v.push_back(d % 2 ? -57900.5 * d : 2971.3 * d);
              return v;
          }(),
          {},
          -2500000,
          1000000,
          10},
         true},
        {"bars and the running total on one chart",
         {{100, 50, 600, 700, 200}, {100, 150, 750, 1450, 1650}, 0, 2200},
         false},
        {"a running total that falls below zero", {{}, {300, -200, -900, 400}, -1200, 700}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<PlacedLabel> placed = placeLabels(c.chart.anchors(), kPlot, c.chart.slot());
        expectReadable(c.chart, placed);
        EXPECT_EQ(shownCount(placed), int(placed.size())) << "every label finds a place";
        for (const PlacedLabel& p : placed) EXPECT_EQ(p.upright, c.upright);
    }
}

TEST(ChartLabelsTest, LabelsAtThePlotsEdgesMoveInwards) {
    // January's label is wider than half a slot at the plot's left edge, December's at its right.
    Chart chart{{5000, 6000, 7000}, {}, 0, 8000, 14};
    std::vector<LabelAnchor> anchors = chart.anchors();
    anchors.front().x = kPlot.left() + 20;
    anchors.back().x = kPlot.right() - 20;
    const std::vector<PlacedLabel> placed = placeLabels(anchors, kPlot, 400);
    ASSERT_TRUE(placed.front().shown && placed.back().shown);
    EXPECT_EQ(placed.front().box.left(), kPlot.left());
    EXPECT_EQ(placed.back().box.right(), kPlot.right());
}

TEST(ChartLabelsTest, APointsLabelMakesWayForItsBars) {
    // The running total's point lies where its bar's label stands: the point's label moves above it.
    Chart chart{{1000}, {1000}, 0, 2000};
    std::vector<LabelAnchor> anchors = chart.anchors();
    anchors[1].end -= 5;
    const std::vector<PlacedLabel> placed = placeLabels(anchors, kPlot, chart.slot());
    ASSERT_TRUE(placed[0].shown && placed[1].shown);
    EXPECT_LE(placed[1].box.bottom(), placed[0].box.top());
    expectReadable(chart, placed);

    // At the plot's top there is no room above: the label goes below the point.
    chart = Chart{{}, {2000}, 0, 2000};
    const std::vector<PlacedLabel> below = placeLabels(chart.anchors(), kPlot, chart.slot());
    ASSERT_TRUE(below[0].shown);
    EXPECT_GE(below[0].box.top(), chart.y(2000));
}

TEST(ChartLabelsTest, TooManyBarsForTheirLabelsLeaveSomeUnwrittenButNoneOverAnother) {
    // A year of days: slots narrower than a line of text.
    Chart chart{std::vector<double>(366, 1234.5), {}, 0, 2000};
    const std::vector<PlacedLabel> placed = placeLabels(chart.anchors(), kPlot, chart.slot());
    expectReadable(chart, placed);
    EXPECT_GT(shownCount(placed), 366 / 8);
    EXPECT_LT(shownCount(placed), 366);
    // A bar's label is never moved off its bar to find room.
    for (size_t i = 0; i < placed.size(); i++)
        if (placed[i].shown) EXPECT_NEAR(placed[i].box.bottom(), chart.y(1234.5) - kLabelGap, 1e-9);
}

TEST(ChartLabelsTest, TheValueRangeLeavesTheLabelsTheirRoom) {
    struct Case {
        const char* what;
        std::vector<double> bars, line;
        int chars;
    };
    std::vector<double> days, running;
    for (int d = 1; d <= 31; d++) {
        days.push_back(d % 3 ? 2971.3 * d : -57900.5 * d);
        running.push_back((running.empty() ? 0 : running.back()) + days.back());
    }
    const Case cases[] = {
        {"profits across", {100, 50, 600, 700, 200}, {}, 6},
        {"losses across", {-100, -50, -600}, {}, 6},
        {"both, turned",
         {-23752832.39, 1896294.82, 2971.3, 57900.5, -10, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
         {},
         14},
        {"bars and the running total", {100, 50, 600}, {100, 150, 750}, 6},
        {"bars and the running total, turned, the points by their bars' ends", days, running, 13},
        {"the running total alone", {}, {300, -200, 900}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chart chart{c.bars, c.line, 0, 0, c.chars};
        const ValueRange range = fitRange({c.bars, c.line, std::vector<QSizeF>(c.bars.size(), text(c.chars)),
                                           std::vector<QSizeF>(c.line.size(), text(c.chars))},
                                          kPlot);
        bool loss = false;
        for (const auto* values : {&c.bars, &c.line}) {
            for (double v : *values) {
                EXPECT_TRUE(range.min <= v && v <= range.max) << v;
                loss = loss || v < 0;
            }
        }
        EXPECT_EQ(range.min < 0, loss) << "room below zero only for losses";
        chart.min = range.min;
        chart.max = range.max;
        const std::vector<PlacedLabel> placed = placeLabels(chart.anchors(), kPlot, chart.slot());
        expectReadable(chart, placed);
        EXPECT_EQ(shownCount(placed), int(placed.size()));
    }
    // All zero: a unit range around 0; a plot too low for its labels: a tenth of the span either side.
    const ValueRange zero = fitRange({{0, 0}, {}, {text(1), text(1)}, {}}, kPlot);
    EXPECT_EQ(zero.min, -1);
    EXPECT_EQ(zero.max, 1);
    const ValueRange low = fitRange({{-100, 100}, {}, {text(4), text(4)}, {}}, QRectF(0, 0, 400, 30));
    EXPECT_DOUBLE_EQ(low.min, -120);
    EXPECT_DOUBLE_EQ(low.max, 120);
}

}  // namespace
