// The report layer's model: a report is pages of bands holding named objects; preparing it against a value
// provider lays it out into PreparedPages, plain data that the painter draws and tests read.
//
// Units are 1/96 inch throughout (one grid pixel), page coordinates measured from the paper's top-left
// corner. Bands stack in order when a report is prepared: the report title once on the first page, the page
// header at the top of every page, the master data band once per record of its data set (once when it has
// none), and the page footer at the bottom of every page. A cross-tab inside a master data band is laid out
// row by row (each row as high as the cross-tab's row height); rows that do not fit continue on the next page,
// and columns wider than the page continue on pages of their own after all rows.
//
// A memo's text may hold "[name]" references, answered by the provider for the current record; "[Page]" and
// "[TotalPages]" are the page's number and the count of prepared pages.
//
// A report of many records is laid out lazily (prepareLazily): one pass finds where each page starts and keeps
// only that, and a page is laid out from its start when it is read, with the same result as when all pages
// are laid out at once (prepare).
//
// Plain data; prepare() is reentrant. Preparing measures texts (stretching bands, auto-width memos) only when
// a QGuiApplication runs; without one those keep their designed sizes.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace report {

struct Font {
    QString family = QStringLiteral("Arial");
    int pixelSize = 13;   // in report units
    bool bold = false;
    bool italic = false;
    QColor color = Qt::black;
    bool operator==(const Font&) const = default;
};

enum class HAlign { Left, Right, Center };
enum class VAlign { Top, Center, Bottom };
enum class ObjectKind { Memo, Picture, Line, Rectangle, CrossTab, Barcode };

// Frame sides of a memo or cross-tab cell, as bits.
enum FrameSide : int { FrameLeft = 1, FrameTop = 2, FrameRight = 4, FrameBottom = 8, FrameAll = 15 };

struct ReportObject {
    ObjectKind kind = ObjectKind::Memo;
    QString name;
    double left = 0, top = 0, width = 0, height = 0;  // relative to the band; a line runs to left+width, top+height
    QString text;                                      // memo text, barcode data
    Font font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = false;
    bool autoWidth = false;
    int frame = 0;
    double gapX = 2, gapY = 1;
    double lineWidth = 1;
    QColor lineColor = Qt::black;
    QColor fill;                                       // invalid: no fill
    QImage picture;                                    // pictures
    bool stretch = false;                              // pictures: scale to the box, else drawn at its size
    double rowHeight = 22;                             // cross-tab rows
    bool operator==(const ReportObject&) const = default;
};

// Overlay: objects placed on the page itself, printed on every page from the printable area's top-left
// corner; they take no room from the other bands.
enum class BandKind { ReportTitle, PageHeader, MasterData, PageFooter, Overlay };

struct Band {
    BandKind kind = BandKind::MasterData;
    QString name;
    double top = 0;      // as designed; preparation stacks the bands instead
    double height = 0;
    bool stretch = false;
    QString dataSet;     // master data: the data set whose records repeat the band; empty: printed once
    std::vector<ReportObject> objects;
    bool operator==(const Band&) const = default;
};

struct Page {
    QString name = QStringLiteral("Page1");
    double paperWidthMm = 210, paperHeightMm = 297;   // as held in portrait
    bool landscape = false;
    double marginLeftMm = 10, marginTopMm = 10, marginRightMm = 10, marginBottomMm = 10;
    std::vector<Band> bands;

    double widthUnits() const;
    double heightUnits() const;
    // The printable area in page units.
    QRectF printable() const;
    bool operator==(const Page&) const = default;
};

struct Report {
    std::vector<Page> pages;
    // Field names a designer offers (kept with the template, no meaning when preparing).
    QStringList fields;

    Page* page(const QString& name);
    ReportObject* findObject(const QString& name);
    const ReportObject* findObject(const QString& name) const;
    // A name "<prefix><n>" not used by any band or object yet.
    QString freeName(const QString& prefix) const;
    bool operator==(const Report&) const = default;
};

double mmToUnits(double mm);

// One cell of a cross-tab as the provider fills it.
struct CrossCell {
    QString text;
    bool rightAligned = false;
    bool bold = false;
};
struct CrossTabData {
    std::vector<double> columnWidths;
    std::vector<std::vector<CrossCell>> rows;
    // Instead of `rows`: how many rows there are and the cells of one, made when its row is laid out (a long
    // table's).
    int madeRows = 0;
    std::function<std::vector<CrossCell>(int row)> madeRow;

    int rowCount() const { return madeRow ? madeRows : static_cast<int>(rows.size()); }
    std::vector<CrossCell> row(int r) const { return madeRow ? madeRow(r) : rows[static_cast<size_t>(r)]; }
};

// Answers a report's values while it is prepared.
class ValueProvider {
public:
    virtual ~ValueProvider() = default;
    // The value of a "[name]" reference for the given record of the band's data set (-1: no data set).
    virtual std::optional<QString> value(const QString& name, int record) { return std::nullopt; }
    // How many records a data set holds.
    virtual int recordCount(const QString& dataSet) { return 0; }
    // Fills a cross-tab by its object name; false leaves it empty.
    virtual bool crossTab(const QString& name, CrossTabData& out) { return false; }
    // A picture for a picture object by name; a null image keeps the object's own.
    virtual QImage picture(const QString& name) { return {}; }
};

// One thing drawn on a prepared page, in page units.
struct PreparedItem {
    enum class Kind { Text, Picture, Line, Rectangle, Barcode };
    Kind kind = Kind::Text;
    QString objectName;
    QRectF rect;             // a line runs from topLeft to bottomRight
    QString text;
    Font font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = false;
    int frame = 0;
    double gapX = 0, gapY = 0;
    double lineWidth = 1;
    QColor lineColor = Qt::black;
    QColor fill;
    QImage picture;
    bool stretch = false;
    int row = -1, column = -1;  // cross-tab cells: the table's row and column
    bool operator==(const PreparedItem&) const = default;
};

struct PreparedPage {
    double width = 0, height = 0;  // page units
    bool landscape = false;
    std::vector<PreparedItem> items;
    // The cross-tab rows on this page, in the order they print (empty when the page has none).
    std::vector<int> tableRows() const;
    bool operator==(const PreparedPage&) const = default;
};

struct PreparedPages {
    std::vector<PreparedPage> pages;
    int count() const { return static_cast<int>(pages.size()); }
    void append(PreparedPages&& other);
};

// Progress of long work on pages: `done` of `total` steps; false cancels it.
using Progress = std::function<bool(int64_t done, int64_t total)>;

// A report's pages as the painters and printers read them, one at a time: parts joined page after page, each
// either pages held as laid out or a report laid out lazily (prepareLazily). Copies share their parts, which
// never change. GUI thread only (a lazy part asks its provider when a page is read).
class Document {
public:
    class Part {
    public:
        virtual ~Part() = default;
        virtual int count() const = 0;
        // The page `index` (0-based, below count()), laid out if need be.
        virtual PreparedPage page(int index) const = 0;
        // A page's size in page units, without laying it out.
        virtual QSizeF size(int index) const = 0;
    };

    Document() = default;
    // The pages as they are (a picture, a few pages built by hand).
    Document(PreparedPages pages);  // NOLINT(google-explicit-constructor): every caller hands pages so
    explicit Document(std::shared_ptr<const Part> part);

    int count() const { return starts_.empty() ? 0 : starts_.back(); }
    // The page `index` (0-based), laid out when its part lays pages out when read; an empty page outside.
    PreparedPage page(int index) const;
    QSizeF pageSize(int index) const;
    // The other document's pages after these.
    void append(const Document& other);

private:
    // The part holding page `index` and the page's index within it; null outside.
    const Part* partOf(int index, int& within) const;

    std::vector<std::shared_ptr<const Part>> parts_;
    std::vector<int> starts_;  // one past each part's last page, counted over the document
};

// Lays out the first page of the report against the provider, every page at once. Never fails: unanswered
// references print empty, an empty cross-tab prints nothing.
PreparedPages prepare(const Report& report, ValueProvider& provider);

// The same pages, each laid out when it is read: one pass over the records, reporting its steps (records
// placed of those there are) to `progress`, keeps where each page starts; none when `progress` cancelled it.
// The provider's answers must not change while the document is read.
std::optional<Document> prepareLazily(Report report, std::shared_ptr<ValueProvider> provider,
                                      const Progress& progress = {});

// Expands "[name]" references of a text; [Page] and [TotalPages] are left as they are.
QString expandText(const QString& text, ValueProvider& provider, int record);

}  // namespace report
