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

// Where the layout of a page begins: the band being placed (its index among the page's bands) and its
// record, and for a page that begins inside a cross-tab, the column group and row it begins with. A few bytes,
// kept for each page of a lazily laid-out report.
struct PageStart {
    int band = -1;    // -1: the first page, from the report title on
    int record = -1;  // -1: a band without a data set
    int group = -1;   // -1: the band itself begins the page
    int row = 0;
};

// Stacks the bands of one report page. It runs in one of three ways, all along the same steps, so that a
// page laid out on its own is the page laid out among all the others: every page at once; only finding
// where each page begins; or one page, from where it begins to where the next would.
class Layout {
public:
    Layout(const Page& page, ValueProvider& provider) : page_(page), provider_(provider), area_(page.printable()) {
        for (const auto& b : page.bands) {
            if (b.kind == BandKind::PageFooter) footerHeight_ += b.height;
        }
    }

    PreparedPages all() {
        mode_ = Mode::All;
        out_ = {};
        run(PageStart{});
        const int total = out_.count();
        for (int p = 0; p < total; ++p) finishPage(out_.pages[size_t(p)], p + 1, total);
        return std::move(out_);
    }

    std::optional<std::vector<PageStart>> starts(const Progress& progress) {
        mode_ = Mode::Starts;
        progress_ = progress;
        starts_.clear();
        records_ = 0;
        totalRecords_ = 0;
        for (const auto& b : page_.bands)
            if (b.kind == BandKind::MasterData) totalRecords_ += b.dataSet.isEmpty() ? 1 : provider_.recordCount(b.dataSet);
        run(PageStart{});
        progress_ = {};
        if (cancelled_) return std::nullopt;
        return std::move(starts_);
    }

    PreparedPage one(const PageStart& from, int number, int total) {
        mode_ = Mode::One;
        out_ = {};
        run(from);
        PreparedPage page = std::move(out_.pages.front());
        out_ = {};
        finishPage(page, number, total);
        return page;
    }

    QSizeF pageSize() const { return {page_.widthUnits(), page_.heightUnits()}; }

private:
    enum class Mode { All, Starts, One };

    double limit() const { return area_.bottom() - footerHeight_; }
    bool emitting() const { return mode_ != Mode::Starts; }

    void run(const PageStart& from) {
        stop_ = cancelled_ = false;
        if (mode_ == Mode::One) {
            out_.pages.emplace_back();
            beginPage(from);
        } else {
            newPage(from);
        }
        const auto& bands = page_.bands;
        const bool inTitles = from.band < 0 || bands[size_t(from.band)].kind == BandKind::ReportTitle;
        if (inTitles) {
            for (int b = std::max(0, from.band); b < int(bands.size()); ++b) {
                if (bands[size_t(b)].kind != BandKind::ReportTitle) continue;
                placeBand(b, -1, b == from.band ? &from : nullptr);
                if (stop_) return;
            }
            // The report title comes before the first page header.
            placeHeaders();
        }
        for (int b = inTitles ? 0 : from.band; b < int(bands.size()); ++b) {
            const Band& band = bands[size_t(b)];
            if (band.kind != BandKind::MasterData) continue;
            const PageStart* resume = b == from.band ? &from : nullptr;
            if (band.dataSet.isEmpty()) {
                placeBand(b, -1, resume);
                if (stop_ || !placed()) return;
            } else {
                const int n = provider_.recordCount(band.dataSet);
                for (int r = resume ? std::max(0, resume->record) : 0; r < n; ++r) {
                    placeBand(b, r, resume && r == resume->record ? resume : nullptr);
                    if (stop_ || !placed()) return;
                }
            }
        }
    }

    // Counts a record placed, reporting every so many; false once the progress cancelled the pass.
    bool placed() {
        if (mode_ != Mode::Starts || !progress_ || (++records_ % kRecordsPerReport) != 0) return true;
        if (!progress_(records_, totalRecords_)) stop_ = cancelled_ = true;
        return !stop_;
    }
    static constexpr int64_t kRecordsPerReport = 1024;

    // A new page beginning at `at`: the next page of all, the start of another page found, or the end of
    // the one page being laid out.
    void newPage(const PageStart& at) {
        switch (mode_) {
        case Mode::All: out_.pages.emplace_back(); break;
        case Mode::Starts: starts_.push_back(at); break;
        case Mode::One: stop_ = true; return;
        }
        beginPage(at);
    }

    void beginPage(const PageStart& at) {
        if (emitting()) {
            PreparedPage& p = out_.pages.back();
            p.width = page_.widthUnits();
            p.height = page_.heightUnits();
            p.landscape = page_.landscape;
        }
        y_ = area_.top();
        if (at.band >= 0) placeHeaders();
        fresh_ = true;
    }

    void placeHeaders() {
        for (const auto& b : page_.bands)
            if (b.kind == BandKind::PageHeader) emitObjects(current(), b, -1, y_);
        for (const auto& b : page_.bands)
            if (b.kind == BandKind::PageHeader) y_ += b.height;
    }

    // The page being laid out; none while only the starts of pages are found.
    PreparedPage* current() { return emitting() ? &out_.pages.back() : nullptr; }

    // Places band `index` for `record`; `resume` when the page being laid out begins with it.
    void placeBand(int index, int record, const PageStart* resume) {
        const Band& band = page_.bands[size_t(index)];
        const ReportObject* cross = nullptr;
        for (const auto& o : band.objects)
            if (o.kind == ObjectKind::CrossTab) cross = &o;
        if (cross && resume && resume->group >= 0) {
            // The band's other objects printed on an earlier page.
            placeCrossTab(*cross, band, index, record, resume);
            return;
        }
        double height = band.height;
        std::vector<QString> texts(band.objects.size());
        for (size_t i = 0; i < band.objects.size(); ++i) {
            const auto& o = band.objects[i];
            const bool sized = band.stretch && o.kind == ObjectKind::Memo;
            if ((o.kind == ObjectKind::Memo || o.kind == ObjectKind::Barcode) && (emitting() || (sized && o.wordWrap)))
                texts[i] = expandText(o.text, provider_, record);
            if (sized) height = std::max(height, o.top + neededHeight(o, texts[i]));
        }
        if (y_ + height > limit() + kFitSlack && !fresh_) {
            newPage(PageStart{index, record});
            if (stop_) return;
        }
        emitObjects(current(), band, record, y_, &texts);
        if (cross) {
            // The band's other objects print at its top; the cross-tab's rows follow from its own top.
            placeCrossTab(*cross, band, index, record, nullptr);
            return;
        }
        y_ += height;
        fresh_ = false;
    }

    void emitObjects(PreparedPage* to, const Band& band, int record, double top,
                     const std::vector<QString>* texts = nullptr) {
        if (!to) return;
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
            to->items.push_back(std::move(item));
        }
    }

    // The cross-tab's data for a record of its band; kept while the same band and record are laid out, so
    // that the pages of one table ask the provider once.
    const CrossTabData* crossData(const ReportObject& ct, int band, int record) {
        if (crossBand_ != band || crossRecord_ != record) {
            cross_ = CrossTabData{};
            crossFilled_ = provider_.crossTab(ct.name, cross_);
            crossBand_ = band;
            crossRecord_ = record;
        }
        return crossFilled_ && cross_.rowCount() > 0 ? &cross_ : nullptr;
    }

    void placeCrossTab(const ReportObject& ct, const Band& band, int index, int record, const PageStart* resume) {
        const CrossTabData* data = crossData(ct, index, record);
        if (!data) {
            y_ += band.height;
            fresh_ = false;
            return;
        }
        // Columns that fit across the page, in groups; a column wider than the page stands alone.
        const double across = area_.width() - ct.left;
        std::vector<std::pair<size_t, size_t>> groups;  // [first, last)
        size_t first = 0;
        double used = 0;
        for (size_t c = 0; c < data->columnWidths.size(); ++c) {
            const double w = std::max(0.0, data->columnWidths[c]);
            if (used + w > across + kFitSlack && c > first) {
                groups.emplace_back(first, c);
                first = c;
                used = 0;
            }
            used += w;
        }
        groups.emplace_back(first, data->columnWidths.size());

        const double rowH = ct.rowHeight > 0 ? ct.rowHeight : 22;
        const int rows = data->rowCount();
        for (size_t g = resume ? size_t(resume->group) : 0; g < groups.size(); ++g) {
            // A page that begins here was begun already: its first row goes on it as it is.
            const bool resumed = resume && g == size_t(resume->group);
            if (g > 0 && !resumed) {
                newPage(PageStart{index, record, int(g), 0});
                if (stop_) return;
            }
            double y = g == 0 && !resumed ? y_ + ct.top : y_;
            bool pageFresh = g > 0 || resumed;
            for (int r = resumed ? resume->row : 0; r < rows; ++r) {
                if (y + rowH > limit() + kFitSlack && !(pageFresh && y == y_)) {
                    newPage(PageStart{index, record, int(g), r});
                    if (stop_) return;
                    y = y_;
                }
                pageFresh = false;
                if (emitting()) placeRow(ct, *data, groups[g], r, y);
                y += rowH;
            }
            y_ = y;
            fresh_ = false;
        }
    }

    void placeRow(const ReportObject& ct, const CrossTabData& data, std::pair<size_t, size_t> group, int r, double y) {
        const double rowH = ct.rowHeight > 0 ? ct.rowHeight : 22;
        const std::vector<CrossCell> cells = data.row(r);
        double x = area_.left() + ct.left;
        for (size_t c = group.first; c < group.second; ++c) {
            const double w = std::max(0.0, data.columnWidths[c]);
            if (w <= 0) continue;
            PreparedItem cell;
            cell.kind = PreparedItem::Kind::Text;
            cell.objectName = ct.name;
            cell.rect = QRectF(x, y, w, rowH);
            const CrossCell* src = c < cells.size() ? &cells[c] : nullptr;
            cell.text = src ? src->text : QString();
            cell.font = ct.font;
            cell.font.bold = ct.font.bold || (src && src->bold);
            cell.hAlign = src && src->rightAligned ? HAlign::Right : HAlign::Left;
            cell.vAlign = VAlign::Center;
            cell.frame = ct.frame;
            cell.gapX = ct.gapX;
            cell.gapY = ct.gapY;
            cell.lineColor = ct.lineColor;
            cell.row = r;
            cell.column = static_cast<int>(c);
            current()->items.push_back(std::move(cell));
            x += w;
        }
    }

    // The footers and page objects of a laid-out page, and its number.
    void finishPage(PreparedPage& page, int number, int total) {
        double y = area_.bottom() - footerHeight_;
        for (const auto& b : page_.bands) {
            if (b.kind != BandKind::PageFooter) continue;
            emitObjects(&page, b, -1, y);
            y += b.height;
        }
        for (const auto& b : page_.bands)
            if (b.kind == BandKind::Overlay) emitObjects(&page, b, -1, area_.top());
        const QString num = QString::number(number), tot = QString::number(total);
        for (auto& item : page.items) {
            if (item.text.contains(kPageMark)) item.text.replace(kPageMark, num);
            if (item.text.contains(kTotalMark)) item.text.replace(kTotalMark, tot);
        }
    }

    const Page& page_;
    ValueProvider& provider_;
    QRectF area_;
    double footerHeight_ = 0;
    Mode mode_ = Mode::All;
    double y_ = 0;
    bool fresh_ = true;
    bool stop_ = false, cancelled_ = false;
    PreparedPages out_;
    std::vector<PageStart> starts_;
    Progress progress_;
    int64_t records_ = 0, totalRecords_ = 0;
    CrossTabData cross_;
    bool crossFilled_ = false;
    int crossBand_ = -2, crossRecord_ = -2;
};

// A report laid out lazily: the report and its provider kept, each page laid out from where it begins.
class LazyPart : public Document::Part {
public:
    LazyPart(Report report, std::shared_ptr<ValueProvider> provider)
        : report_(std::move(report)), provider_(std::move(provider)), layout_(report_.pages.front(), *provider_) {}

    bool paginate(const Progress& progress) {
        auto found = layout_.starts(progress);
        if (!found) return false;
        starts_ = std::move(*found);
        starts_.shrink_to_fit();
        return true;
    }
    int count() const override { return int(starts_.size()); }
    PreparedPage page(int index) const override {
        return layout_.one(starts_[size_t(index)], index + 1, count());
    }
    QSizeF size(int) const override { return layout_.pageSize(); }

private:
    Report report_;
    std::shared_ptr<ValueProvider> provider_;
    mutable Layout layout_;  // its cache of the cross-tab's data changes as pages are read
    std::vector<PageStart> starts_;
};

// Pages held as laid out.
class HeldPart : public Document::Part {
public:
    explicit HeldPart(PreparedPages pages) : pages_(std::move(pages)) {}
    int count() const override { return pages_.count(); }
    PreparedPage page(int index) const override { return pages_.pages[size_t(index)]; }
    QSizeF size(int index) const override {
        const PreparedPage& p = pages_.pages[size_t(index)];
        return {p.width, p.height};
    }

private:
    PreparedPages pages_;
};

}  // namespace

PreparedPages prepare(const Report& report, ValueProvider& provider) {
    if (report.pages.empty()) return {};
    return Layout(report.pages.front(), provider).all();
}

std::optional<Document> prepareLazily(Report report, std::shared_ptr<ValueProvider> provider,
                                      const Progress& progress) {
    if (report.pages.empty()) return Document();
    auto part = std::make_shared<LazyPart>(std::move(report), std::move(provider));
    if (!part->paginate(progress)) return std::nullopt;
    return Document(std::move(part));
}

Document::Document(PreparedPages pages) {
    if (pages.count() > 0) append(Document(std::make_shared<const HeldPart>(std::move(pages))));
}

Document::Document(std::shared_ptr<const Part> part) {
    if (part && part->count() > 0) {
        starts_.push_back(part->count());
        parts_.push_back(std::move(part));
    }
}

void Document::append(const Document& other) {
    const int base = count();
    for (size_t i = 0; i < other.parts_.size(); ++i) {
        parts_.push_back(other.parts_[i]);
        starts_.push_back(base + other.starts_[i]);
    }
}

const Document::Part* Document::partOf(int index, int& within) const {
    if (index < 0 || index >= count()) return nullptr;
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
    const size_t part = size_t(after - starts_.begin());
    within = index - (part == 0 ? 0 : starts_[part - 1]);
    return parts_[part].get();
}

PreparedPage Document::page(int index) const {
    int within = 0;
    const Part* part = partOf(index, within);
    return part ? part->page(within) : PreparedPage{};
}

QSizeF Document::pageSize(int index) const {
    int within = 0;
    const Part* part = partOf(index, within);
    return part ? part->size(within) : QSizeF();
}

}  // namespace report
