// Where the analysis chart writes its value labels, without a window: one label per bar and per point of the
// running-total line, each at the end of what it labels, never over another label or its own bar, never past
// the plot's edges.
//
// Geometry is in the chart's pixels, y growing downwards. A label stands outside the end of its bar: above a
// bar that rises from the zero line, below one that hangs from it; a point's label above a point at or over
// zero, below one under it. Labels are written across while the widest fits in a bar's slot (the plot's width
// over the number of bars); otherwise all of them are turned to read upwards, one line of text wide. A bar's
// label stays at its bar's end; a point's label that meets one placed before it (its bar's) moves further
// out, past it, and one that then leaves the plot tries the other side of its point. A label with no free
// place is not written (a bar's value then shows as its tooltip): a label is written whole or not at all.
//
// fitRange() gives the value range to draw the values over so that their labels, placed so, stay inside the
// plot. Pure functions; any thread.
#pragma once

#include <QRectF>
#include <QSizeF>

#include <vector>

namespace analysis {

// One value to label, in pixels: the slot's middle, the end of the bar or the point, and the zero line.
struct LabelAnchor {
    double x = 0;
    double end = 0;   // the bar's outer end or the point
    double zero = 0;  // the zero line's y
    bool bar = true;  // a bar (the label stays clear of it) or a point of the line
    QSizeF text;      // the label's text across: its advance and its line height
};

struct PlacedLabel {
    QRectF box;            // the room the text takes, as written (turned labels: a tall, narrow box)
    bool upright = false;  // turned a quarter to the left, read upwards
    bool shown = false;    // false: no free place was found
};

// The gap between a label and its bar or point, and around the text inside its box.
constexpr double kLabelGap = 3;

// Whether labels of these sizes are written turned in slots of `slot` pixels.
bool uprightLabels(const std::vector<QSizeF>& texts, double slot);

// The labels of `anchors`, placed in that order inside `plot`, each slot `slot` pixels wide. Bars come first,
// so that a point's label makes way for its bar's.
std::vector<PlacedLabel> placeLabels(const std::vector<LabelAnchor>& anchors, const QRectF& plot,
                                     double slot);

struct ValueRange {
    double min = 0, max = 0;
};

// A chart's values in slot order (a bar and a point of the line share a slot) with their labels' sizes
// across.
struct LabelledValues {
    std::vector<double> bars, line;
    std::vector<QSizeF> barTexts, lineTexts;
};

// The value range, holding 0 and every value, over which the values' labels fit inside `plot`: room is left
// above the highest and below the lowest for the labels as placeLabels stacks them. A unit range around 0
// when every value is 0; a tenth of the span either side when the plot is too low for its labels (labels
// that then find no place are not written).
ValueRange fitRange(const LabelledValues& values, const QRectF& plot);

}  // namespace analysis
