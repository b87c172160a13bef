// Painting prepared pages: one routine for the preview, the printer, PDF files and images.
#include "report_paint.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextOption>

#include <algorithm>
#include <mutex>

namespace report {

// Turns prepared items into painter calls in page units. paintPage sets one transform from page
// units to the target and hands text, picture and barcode items to their helpers, drawing lines
// and rectangles itself. writePdf and renderPage differ only in the device and target rectangle
// they give it, so layout is the same on screen, in a file and in an image. Items are drawn in
// list order, later ones over earlier ones. Barcode widths are built from the symbol table at the
// end and scaled to the item's box.
QFont qtFont(const Font& font) {
    installFontSubstitutes();
    QFont f(printFamily(font.family));
    // The size is in page units and grows with the painter's transform. Qt rejects pixel sizes of
    // zero or less, hence the floor of 1.
    f.setPixelSize(std::max(1, font.pixelSize));
    f.setBold(font.bold);
    f.setItalic(font.italic);
    // Hinting would snap glyph advances to whole pixels, so widths measured at one scale would not
    // match the text drawn at another.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double textWidth(const QString& text, const Font& font) {
    return QFontMetricsF(qtFont(font)).horizontalAdvance(text);
}

namespace {

Qt::Alignment alignmentOf(const PreparedItem& item) {
    Qt::Alignment a;
    switch (item.hAlign) {
    case HAlign::Left: a = Qt::AlignLeft; break;
    case HAlign::Right: a = Qt::AlignRight; break;
    case HAlign::Center: a = Qt::AlignHCenter; break;
    }
    // The vertical flag is ORed in because the horizontal one is already held in the same value.
    switch (item.vAlign) {
    case VAlign::Top: a |= Qt::AlignTop; break;
    case VAlign::Center: a |= Qt::AlignVCenter; break;
    case VAlign::Bottom: a |= Qt::AlignBottom; break;
    }
    return a;
}

// Each side is a line of its own, so any mix of bits works: 5 is left (1) plus right (4). The
// lines are centred on the box edge, so half their width lies outside it.
void drawFrame(QPainter& p, const PreparedItem& item) {
    if (!item.frame) return;
    QPen pen(item.lineColor.isValid() ? item.lineColor : QColor(Qt::black));
    // A pen of width 0 is cosmetic in Qt, one device pixel at any scale. The floor of 0.1 keeps
    // the line scaling with the page.
    pen.setWidthF(std::max(0.1, item.lineWidth));
    p.setPen(pen);
    const QRectF r = item.rect;
    if (item.frame & FrameLeft) p.drawLine(r.topLeft(), r.bottomLeft());
    if (item.frame & FrameTop) p.drawLine(r.topLeft(), r.topRight());
    if (item.frame & FrameRight) p.drawLine(r.topRight(), r.bottomRight());
    if (item.frame & FrameBottom) p.drawLine(r.bottomLeft(), r.bottomRight());
}

// The order is fill, text, frame, so neither the fill nor the glyphs cover the frame.
void drawText(QPainter& p, const PreparedItem& item) {
    if (item.fill.isValid()) p.fillRect(item.rect, item.fill);
    if (!item.text.isEmpty()) {
        // The saved state confines the clip to the text; if it stayed, it would cut off the outer
        // half of the frame lines and hide later items.
        p.save();
        p.setFont(qtFont(item.font));
        p.setPen(item.font.color.isValid() ? item.font.color : QColor(Qt::black));
        const QRectF inner = item.rect.adjusted(item.gapX, item.gapY, -item.gapX, -item.gapY);
        QTextOption option(alignmentOf(item));
        if (item.wordWrap) {
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        } else {
            option.setWrapMode(QTextOption::NoWrap);
            // The clip is the full box and not the inner rectangle, so a text that is slightly too
            // long may run into the gap before it is cut.
            p.setClipRect(item.rect, Qt::IntersectClip);
        }
        p.drawText(inner, item.text, option);
        p.restore();
    }
    drawFrame(p, item);
}

void drawPicture(QPainter& p, const PreparedItem& item) {
    // A missing picture still gets its frame, so the box stays visible on the page.
    if (item.picture.isNull()) {
        drawFrame(p, item);
        return;
    }
    p.save();
    p.setClipRect(item.rect, Qt::IntersectClip);
    // Unstretched, one image pixel takes one page unit from the top-left corner, and the clip cuts
    // the rest: a 300 pixel wide image in a 200 unit box shows its left 200 columns.
    if (item.stretch)
        p.drawImage(item.rect, item.picture);
    else
        p.drawImage(QRectF(item.rect.topLeft(), QSizeF(item.picture.size())), item.picture);
    p.restore();
    drawFrame(p, item);
}

void drawBarcode(QPainter& p, const PreparedItem& item) {
    const auto modules = code128Modules(item.text);
    int total = 0;
    for (int m : modules) total += m;
    if (total > 0) {
        // The modules share the box width evenly. "A" encodes to 46 modules, so a 92 unit box
        // gives 2 units a module. Text with nothing encodable gives no modules, which skips this
        // division.
        const double unit = item.rect.width() / total;
        double x = item.rect.left();
        for (size_t i = 0; i < modules.size(); ++i) {
            const double w = modules[i] * unit;
            // Widths alternate bar, space, bar. Symbols before the stop have six widths, an even
            // number, so even indexes remain bars across symbol borders; the stop's seventh width
            // is the closing bar.
            if (i % 2 == 0) p.fillRect(QRectF(x, item.rect.top(), w, item.rect.height()), Qt::black);
            x += w;
        }
    }
    drawFrame(p, item);
}

}  // namespace

void paintPage(QPainter& painter, const PreparedPage& page, const QRectF& targetIn) {
    QRectF target = targetIn;
    if (target.isEmpty() && painter.device())
        target = QRectF(0, 0, painter.device()->width(), painter.device()->height());
    // Page sizes are divisors in the scale below, so a page without an area draws nothing.
    if (page.width <= 0 || page.height <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.translate(target.topLeft());
    // The two axes scale separately, so a target of other proportions than the page distorts it;
    // callers pass a rectangle of the page's own shape to avoid that.
    painter.scale(target.width() / page.width, target.height() / page.height);
    for (const auto& item : page.items) {
        switch (item.kind) {
        case PreparedItem::Kind::Text: drawText(painter, item); break;
        case PreparedItem::Kind::Picture: drawPicture(painter, item); break;
        case PreparedItem::Kind::Barcode: drawBarcode(painter, item); break;
        case PreparedItem::Kind::Line: {
            QPen pen(item.lineColor.isValid() ? item.lineColor : QColor(Qt::black));
            pen.setWidthF(std::max(0.1, item.lineWidth));
            painter.setPen(pen);
            painter.drawLine(item.rect.topLeft(), item.rect.bottomRight());
            break;
        }
        case PreparedItem::Kind::Rectangle: {
            QPen pen(item.lineColor.isValid() ? item.lineColor : QColor(Qt::black));
            pen.setWidthF(std::max(0.1, item.lineWidth));
            painter.setPen(pen);
            // drawRect fills with the painter's current brush, so an item without a fill must set
            // NoBrush explicitly.
            painter.setBrush(item.fill.isValid() ? QBrush(item.fill) : QBrush(Qt::NoBrush));
            painter.drawRect(item.rect);
            painter.setBrush(Qt::NoBrush);
            break;
        }
        }
    }
    painter.restore();
}

QPageLayout pageLayoutOf(const QSizeF& size) {
    // 96 units make 25.4 mm: a width of 1123 units is about 297 mm and 794 about 210 mm.
    const QSizeF mm(size.width() * 25.4 / 96.0, size.height() * 25.4 / 96.0);
    const bool land = mm.width() > mm.height();
    // QPageSize describes paper upright, so a wide page is transposed and its orientation given to
    // the layout instead. FuzzyMatch lets sizes rounded to whole units still count as a standard
    // paper.
    const QPageSize paper(land ? mm.transposed() : mm, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    return QPageLayout(paper, land ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

QString writePdf(const QString& path, const Document& pages, const std::vector<int>& pageNumbers,
                 const Progress& progress, bool* cancelled) {
    if (cancelled) *cancelled = false;
    std::vector<int> numbers = pageNumbers;
    if (numbers.empty())
        for (int i = 1; i <= pages.count(); ++i) numbers.push_back(i);
    // Numbers are checked before the file is opened, so a bad one costs no work. Order and repeats
    // are kept: 3, 1, 1 writes three pages.
    for (int n : numbers)
        if (n < 1 || n > pages.count()) return QStringLiteral("沒有第 %1 頁.").arg(n);
    if (numbers.empty()) return QStringLiteral("沒有可輸出的頁面.");

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    {
        QPdfWriter writer(&file);
        writer.setResolution(1200);
        writer.setCreator(QStringLiteral("vorlix"));
        // The layout must be set before painter.begin, which opens the first page. pageSize gives
        // it without laying that page out.
        writer.setPageLayout(pageLayoutOf(pages.pageSize(numbers.front() - 1)));
        QPainter painter;
        if (!painter.begin(&writer)) {
            file.cancelWriting();
            return QStringLiteral("無法寫入 PDF 檔案 %1.").arg(path);
        }
        const int64_t total = int64_t(numbers.size());
        for (size_t i = 0; i < numbers.size(); ++i) {
            // Asked before each page with the count already written: for three pages the calls are
            // 0, 1 and 2 of 3.
            if (progress && !progress(int64_t(i), total)) {
                painter.end();
                // A cancelled QSaveFile drops its temporary file, leaving whatever was at the path
                // untouched.
                file.cancelWriting();
                if (cancelled) *cancelled = true;
                return {};
            }
            const PreparedPage page = pages.page(numbers[i] - 1);
            if (i > 0) {
                // A changed layout takes effect with the next page, so it comes before newPage.
                // This lets portrait and landscape pages share a file.
                writer.setPageLayout(pageLayoutOf({page.width, page.height}));
                writer.newPage();
            }
            // At 1200 dpi this is 12.5 device pixels per page unit.
            const double s = writer.resolution() / 96.0;
            paintPage(painter, page, QRectF(0, 0, page.width * s, page.height * s));
        }
        // Ending the painter completes the PDF data, and the block closes the writer, before
        // commit puts the file in place.
        painter.end();
    }
    if (!file.commit()) return file.errorString();
    return {};
}

QImage renderPage(const PreparedPage& page, double dpi) {
    const double s = dpi / 96.0;
    // Sizes round to the nearest pixel and stay at least 1, since a QImage without pixels cannot
    // be painted on.
    QImage img(std::max(1, int(page.width * s + 0.5)), std::max(1, int(page.height * s + 0.5)),
               QImage::Format_RGB32);
    img.setDotsPerMeterX(int(dpi / 0.0254 + 0.5));
    img.setDotsPerMeterY(int(dpi / 0.0254 + 0.5));
    // A new QImage holds undefined pixels, and paintPage draws no paper background.
    img.fill(Qt::white);
    QPainter p(&img);
    paintPage(p, page, QRectF(0, 0, img.width(), img.height()));
    return img;
}

// The index is the symbol's value and each digit a width in modules, so the order of the entries
// must not change. Values 0 to 102 also serve as check symbols, 104 is start B and 106 the stop.
const std::vector<std::string>& code128Patterns() {
    static const std::vector<std::string> patterns = {
        "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
        "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
        "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
        "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
        "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
        "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
        "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
        "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
        "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
        "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
        "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};
    return patterns;
}

std::vector<int> code128Modules(const QString& text) {
    const auto& pat = code128Patterns();
    std::vector<int> values{104};  // start B
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u >= 32 && u <= 126) values.push_back(u - 32);
    }
    // Only the start symbol is there, so the text had nothing to encode.
    if (values.size() == 1) return {};
    long sum = values[0];
    // The start counts once and each character by its position from 1. For "A" (65 - 32 = 33) the
    // sum is 104 + 33 * 1 = 137, and 137 % 103 makes the check symbol 34.
    for (size_t i = 1; i < values.size(); ++i) sum += long(values[i]) * long(i);
    values.push_back(int(sum % 103));
    values.push_back(106);  // stop
    std::vector<int> modules;
    for (int v : values)
        for (char c : pat[v]) modules.push_back(c - '0');
    return modules;
}

}  // namespace report
