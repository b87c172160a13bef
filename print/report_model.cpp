// Preparation of a report: bands stacked on pages, references expanded, cross-tabs split over pages.
#include "report_model.h"

#include <QFontMetricsF>

#include "cjk_font.h"
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// Stand-ins for the built-in page references until the page count is known. Noncharacters never occur in
// the program's texts.
const QChar kPageMark(0xFDD0);
const QChar kTotalMark(0xFDD1);

// Room left for a row that ends exactly on the limit despite rounding in the margins.
constexpr double kFitSlack = 1e-6;

}  // namespace

double mmToUnits(double mm) { return mm * 96.0 / 25.4; }

double Page::widthUnits() const { return mmToUnits(landscape ? paperHeightMm : paperWidthMm); }
double Page::heightUnits() const { return mmToUnits(landscape ? paperWidthMm : paperHeightMm); }

QRectF Page::printable() const {
    const double l = mmToUnits(marginLeftMm), t = mmToUnits(marginTopMm);
    return QRectF(l, t, widthUnits() - l - mmToUnits(marginRightMm), heightUnits() - t - mmToUnits(marginBottomMm));
}

Page* Report::page(const QString& name) {
    for (auto& p : pages)
        if (p.name == name) return &p;
    return nullptr;
}

ReportObject* Report::findObject(const QString& name) {
    for (auto& p : pages)
        for (auto& b : p.bands)
            for (auto& o : b.objects)
                if (o.name == name) return &o;
    return nullptr;
}

const ReportObject* Report::findObject(const QString& name) const {
    return const_cast<Report*>(this)->findObject(name);
}

QString Report::freeName(const QString& prefix) const {
    auto used = [this](const QString& n) {
        for (const auto& p : pages) {
            if (p.name == n) return true;
            for (const auto& b : p.bands) {
                if (b.name == n) return true;
                for (const auto& o : b.objects)
                    if (o.name == n) return true;
            }
        }
        return false;
    };
    for (int i = 1;; ++i) {
        const QString name = prefix + QString::number(i);
        if (!used(name)) return name;
    }
}

std::vector<int> PreparedPage::tableRows() const {
    std::vector<int> rows;
    for (const auto& item : items)
        if (item.row >= 0 && (rows.empty() || rows.back() != item.row) &&
            std::find(rows.begin(), rows.end(), item.row) == rows.end())
            rows.push_back(item.row);
    return rows;
}

void PreparedPages::append(PreparedPages&& other) {
    for (auto& p : other.pages) pages.push_back(std::move(p));
}

QString expandText(const QString& text, ValueProvider& provider, int record) {
    QString out;
    out.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        if (text[i] == '[') {
            const int close = text.indexOf(']', i + 1);
            if (close > i) {
                const QString name = text.mid(i + 1, close - i - 1);
                if (name == QLatin1String("Page"))
                    out += kPageMark;
                else if (name == QLatin1String("TotalPages"))
                    out += kTotalMark;
                else if (auto v = provider.value(name, record))
                    out += *v;
                i = close + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

namespace {

// The height a word-wrapped memo needs for its text; its own height when it needs less.
double neededHeight(const ReportObject& o, const QString& text) {
    if (!o.wordWrap || text.isEmpty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return o.height;
    QFont f(report::printFamily(o.font.family));
    f.setPixelSize(std::max(1, o.font.pixelSize));
    f.setBold(o.font.bold);
    QFontMetricsF fm(f);
    const double w = std::max(1.0, o.width - 2 * o.gapX);
    const QRectF r = fm.boundingRect(QRectF(0, 0, w, 1e6), Qt::TextWrapAnywhere, text);
    return std::max(o.height, r.height() + 2 * o.gapY);
}

class Layout {
public:
    Layout(const Page& page, ValueProvider& provider) : page_(page), provider_(provider), area_(page.printable()) {
        for (const auto& b : page.bands) {
            if (b.kind == BandKind::PageFooter) footerHeight_ += b.height;
        }
    }

    PreparedPages run() {
        newPage(true);
        for (const auto& b : page_.bands)
            if (b.kind == BandKind::ReportTitle) placeBand(b, -1);
        // The report title comes before the first page header.
        placeHeaders();
        for (const auto& b : page_.bands) {
            if (b.kind != BandKind::MasterData) continue;
            if (b.dataSet.isEmpty()) {
                placeBand(b, -1);
            } else {
                const int n = provider_.recordCount(b.dataSet);
                for (int r = 0; r < n; ++r) placeBand(b, r);
            }
        }
        finish();
        return std::move(out_);
    }

private:
    double limit() const { return area_.bottom() - footerHeight_; }

    void newPage(bool first) {
        PreparedPage p;
        p.width = page_.widthUnits();
        p.height = page_.heightUnits();
        p.landscape = page_.landscape;
        out_.pages.push_back(std::move(p));
        y_ = area_.top();
        if (!first) placeHeaders();
        fresh_ = true;
    }

    void placeHeaders() {
        for (const auto& b : page_.bands)
            if (b.kind == BandKind::PageHeader) emitObjects(b, -1, y_);
        for (const auto& b : page_.bands)
            if (b.kind == BandKind::PageHeader) y_ += b.height;
    }

    PreparedPage& current() { return target_ ? *target_ : out_.pages.back(); }

    void placeBand(const Band& band, int record) {
        const ReportObject* cross = nullptr;
        double height = band.height;
        std::vector<QString> texts(band.objects.size());
        for (size_t i = 0; i < band.objects.size(); ++i) {
            const auto& o = band.objects[i];
            if (o.kind == ObjectKind::CrossTab) {
                cross = &o;
                continue;
            }
            if (o.kind == ObjectKind::Memo || o.kind == ObjectKind::Barcode)
                texts[i] = expandText(o.text, provider_, record);
            if (band.stretch && o.kind == ObjectKind::Memo)
                height = std::max(height, o.top + neededHeight(o, texts[i]));
        }
        if (cross) {
            // The band's other objects print at its top; the cross-tab's rows follow from its own top.
            if (y_ + height > limit() + kFitSlack && !fresh_) newPage(false);
            emitObjects(band, record, y_, &texts);
            placeCrossTab(*cross, band);
            return;
        }
        if (y_ + height > limit() + kFitSlack && !fresh_) newPage(false);
        emitObjects(band, record, y_, &texts);
        y_ += height;
        fresh_ = false;
    }

    void emitObjects(const Band& band, int record, double top, const std::vector<QString>* texts = nullptr) {
        for (size_t i = 0; i < band.objects.size(); ++i) {
            const auto& o = band.objects[i];
            if (o.kind == ObjectKind::CrossTab) continue;
            PreparedItem item;
            item.objectName = o.name;
            item.rect = QRectF(area_.left() + o.left, top + o.top, o.width, o.height);
            item.font = o.font;
            item.hAlign = o.hAlign;
            item.vAlign = o.vAlign;
            item.wordWrap = o.wordWrap;
            item.frame = o.frame;
            item.gapX = o.gapX;
            item.gapY = o.gapY;
            item.lineWidth = o.lineWidth;
            item.lineColor = o.lineColor;
            item.fill = o.fill;
            switch (o.kind) {
            case ObjectKind::Memo:
            case ObjectKind::Barcode:
                item.kind = o.kind == ObjectKind::Memo ? PreparedItem::Kind::Text : PreparedItem::Kind::Barcode;
                item.text = texts ? (*texts)[i] : expandText(o.text, provider_, record);
                if (o.kind == ObjectKind::Memo && band.stretch && o.wordWrap)
                    item.rect.setHeight(neededHeight(o, item.text));
                if (o.autoWidth && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
                    QFont f(report::printFamily(o.font.family));
                    f.setPixelSize(std::max(1, o.font.pixelSize));
                    f.setBold(o.font.bold);
                    item.rect.setWidth(QFontMetricsF(f).horizontalAdvance(item.text) + 2 * o.gapX);
                }
                break;
            case ObjectKind::Picture: {
                item.kind = PreparedItem::Kind::Picture;
                QImage img = provider_.picture(o.name);
                item.picture = img.isNull() ? o.picture : img;
                item.stretch = o.stretch;
                break;
            }
            case ObjectKind::Line:
                item.kind = PreparedItem::Kind::Line;
                break;
            case ObjectKind::Rectangle:
                item.kind = PreparedItem::Kind::Rectangle;
                break;
            case ObjectKind::CrossTab:
                break;
            }
            current().items.push_back(std::move(item));
        }
    }

    void placeCrossTab(const ReportObject& ct, const Band& band) {
        CrossTabData data;
        if (!provider_.crossTab(ct.name, data) || data.rows.empty()) {
            y_ += band.height;
            fresh_ = false;
            return;
        }
        // Columns that fit across the page, in groups; a column wider than the page stands alone.
        const double across = area_.width() - ct.left;
        std::vector<std::pair<size_t, size_t>> groups;  // [first, last)
        size_t first = 0;
        double used = 0;
        for (size_t c = 0; c < data.columnWidths.size(); ++c) {
            const double w = std::max(0.0, data.columnWidths[c]);
            if (used + w > across + kFitSlack && c > first) {
                groups.emplace_back(first, c);
                first = c;
                used = 0;
            }
            used += w;
        }
        groups.emplace_back(first, data.columnWidths.size());

        const double rowH = ct.rowHeight > 0 ? ct.rowHeight : 22;
        for (size_t g = 0; g < groups.size(); ++g) {
            if (g > 0) newPage(false);
            double y = g == 0 ? y_ + ct.top : y_;
            bool pageFresh = g > 0;
            for (size_t r = 0; r < data.rows.size(); ++r) {
                if (y + rowH > limit() + kFitSlack && !(pageFresh && y == y_)) {
                    newPage(false);
                    y = y_;
                }
                pageFresh = false;
                double x = area_.left() + ct.left;
                for (size_t c = groups[g].first; c < groups[g].second; ++c) {
                    const double w = std::max(0.0, data.columnWidths[c]);
                    if (w <= 0) continue;
                    PreparedItem cell;
                    cell.kind = PreparedItem::Kind::Text;
                    cell.objectName = ct.name;
                    cell.rect = QRectF(x, y, w, rowH);
                    const CrossCell* src = c < data.rows[r].size() ? &data.rows[r][c] : nullptr;
                    cell.text = src ? src->text : QString();
                    cell.font = ct.font;
                    cell.font.bold = ct.font.bold || (src && src->bold);
                    cell.hAlign = src && src->rightAligned ? HAlign::Right : HAlign::Left;
                    cell.vAlign = VAlign::Center;
                    cell.frame = ct.frame;
                    cell.gapX = ct.gapX;
                    cell.gapY = ct.gapY;
                    cell.lineColor = ct.lineColor;
                    cell.row = static_cast<int>(r);
                    cell.column = static_cast<int>(c);
                    current().items.push_back(std::move(cell));
                    x += w;
                }
                y += rowH;
            }
            y_ = y;
            fresh_ = false;
        }
    }

    void finish() {
        const int total = out_.count();
        for (int p = 0; p < total; ++p) {
            auto& page = out_.pages[p];
            double y = area_.bottom() - footerHeight_;
            for (const auto& b : page_.bands) {
                if (b.kind != BandKind::PageFooter) continue;
                target_ = &page;
                emitObjects(b, -1, y);
                target_ = nullptr;
                y += b.height;
            }
            for (const auto& b : page_.bands) {
                if (b.kind != BandKind::Overlay) continue;
                target_ = &page;
                emitObjects(b, -1, area_.top());
                target_ = nullptr;
            }
            const QString num = QString::number(p + 1), tot = QString::number(total);
            for (auto& item : page.items) {
                if (item.text.contains(kPageMark)) item.text.replace(kPageMark, num);
                if (item.text.contains(kTotalMark)) item.text.replace(kTotalMark, tot);
            }
        }
    }

    const Page& page_;
    ValueProvider& provider_;
    QRectF area_;
    double footerHeight_ = 0;
    double y_ = 0;
    bool fresh_ = true;
    PreparedPages out_;
    PreparedPage* target_ = nullptr;  // set while footers go onto a finished page
};

}  // namespace

PreparedPages prepare(const Report& report, ValueProvider& provider) {
    if (report.pages.empty()) return {};
    return Layout(report.pages.front(), provider).run();
}

}  // namespace report
