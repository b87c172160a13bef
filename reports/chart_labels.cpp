#include "chart_labels.h"

#include <algorithm>

namespace analysis {

namespace {

double widest(const std::vector<QSizeF>& texts) {
    double w = 0;
    for (const QSizeF& t : texts) w = std::max(w, t.width());
    return w;
}

// The first placed label that `box` comes too near, or null.
const PlacedLabel* crowding(const std::vector<PlacedLabel>& placed, const QRectF& box) {
    const QRectF near = box.adjusted(-kLabelGap / 2, -kLabelGap / 2, kLabelGap / 2, kLabelGap / 2);
    for (const PlacedLabel& p : placed)
        if (p.shown && p.box.intersects(near)) return &p;
    return nullptr;
}

}  // namespace

bool uprightLabels(const std::vector<QSizeF>& texts, double slot) {
    return widest(texts) + 2 * kLabelGap > slot;
}

std::vector<PlacedLabel> placeLabels(const std::vector<LabelAnchor>& anchors, const QRectF& plot,
                                     double slot) {
    std::vector<QSizeF> texts;
    for (const LabelAnchor& a : anchors) texts.push_back(a.text);
    const bool upright = uprightLabels(texts, slot);

    std::vector<PlacedLabel> placed;
    for (const LabelAnchor& a : anchors) {
        const QSizeF size = upright ? QSizeF(a.text.height(), a.text.width()) : a.text;
        // Across, a label at a plot's edge moves inwards rather than out of it.
        const double left = std::clamp(a.x - size.width() / 2, plot.left(),
                                       std::max(plot.left(), plot.right() - size.width()));
        const bool outerUp = a.end <= a.zero;
        PlacedLabel label;
        label.upright = upright;
        // A bar's label has only the outer side: on the other it would cover the bar. A point's tries both.
        for (const bool up : {outerUp, !outerUp}) {
            if (a.bar && up != outerUp) break;
            QRectF box(QPointF(left, up ? a.end - kLabelGap - size.height() : a.end + kLabelGap), size);
            // A bar's label stays by its bar; a point's moves out past the labels in its way.
            for (const PlacedLabel* in = crowding(placed, box); in != nullptr; in = crowding(placed, box)) {
                if (a.bar) {
                    box = QRectF();
                    break;
                }
                if (up)
                    box.moveBottom(in->box.top() - kLabelGap);
                else
                    box.moveTop(in->box.bottom() + kLabelGap);
            }
            if (label.box.isNull()) label.box = box;
            if (!box.isNull() && box.top() >= plot.top() && box.bottom() <= plot.bottom()) {
                label.box = box;
                label.shown = true;
                break;
            }
        }
        placed.push_back(label);
    }
    return placed;
}

namespace {

struct Room {
    double above = 0, below = 0;  // pixels
};

// A range over [lo, hi] (which holds 0) drawn `height` pixels tall that leaves `room` pixels above hi and
// below lo; with too little height for the room, a tenth of the span on either side.
ValueRange rangeWithRoom(double lo, double hi, double height, const Room& room, bool& fits) {
    const double span = hi - lo;
    const double free = height - room.above - room.below;
    fits = free > height / 4;
    if (!fits) return {lo < 0 ? lo - span * 0.1 : 0, hi > 0 ? hi + span * 0.1 : 0};
    const double perPixel = span / free;
    return {lo - room.below * perPixel, hi + room.above * perPixel};
}

}  // namespace

ValueRange fitRange(const LabelledValues& values, const QRectF& plot) {
    double lo = 0, hi = 0;
    for (const auto* series : {&values.bars, &values.line}) {
        for (double v : *series) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (hi - lo <= 0) return {-1, 1};
    const size_t count = std::max(values.bars.size(), values.line.size());
    const double slot = plot.width() / double(count);
    // The labels are placed over a trial range in a plot without a top or a bottom; what they need beyond
    // the plot's edges is added to the room, until they fit. A label's place depends on the others' (a
    // point's label over its bar's), so this takes a few rounds; a pixel more each round keeps one that just
    // fits from being cut by the rounding of the values' positions.
    const QRectF open(plot.left(), plot.top() - 16 * plot.height(), plot.width(), 33 * plot.height());
    Room room;
    ValueRange range;
    for (int round = 0; round < 6; round++) {
        bool fits = true;
        range = rangeWithRoom(lo, hi, plot.height(), room, fits);
        if (!fits) return range;
        auto y = [&](double v) {
            return plot.top() + (range.max - v) / (range.max - range.min) * plot.height();
        };
        std::vector<LabelAnchor> anchors;
        for (size_t i = 0; i < values.bars.size(); i++)
            anchors.push_back(
                {plot.left() + slot * (double(i) + 0.5), y(values.bars[i]), y(0), true, values.barTexts[i]});
        for (size_t i = 0; i < values.line.size(); i++)
            anchors.push_back({plot.left() + slot * (double(i) + 0.5), y(values.line[i]), y(0), false,
                               values.lineTexts[i]});
        double top = plot.top(), bottom = plot.bottom();
        for (const PlacedLabel& p : placeLabels(anchors, open, slot)) {
            if (!p.shown) continue;
            top = std::min(top, p.box.top());
            bottom = std::max(bottom, p.box.bottom());
        }
        if (top >= plot.top() && bottom <= plot.bottom()) return range;
        if (top < plot.top()) room.above += plot.top() - top + 1;
        if (bottom > plot.bottom()) room.below += bottom - plot.bottom() + 1;
    }
    return range;
}

}  // namespace analysis
