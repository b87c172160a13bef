// Printers and page ranges.
#include "report_printing.h"

#include "filechooser.h"
#include "report_paint.h"

#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <charconv>

namespace report {

// Turns page numbers into printed output, on a system queue or in a PDF file. pageFilter makes the
// 1-based numbers from typed text, and a ReportPrinters object then fetches each numbered page
// from the document and paints it. SystemPrinters drives a queue itself, while the PDF routes hand
// the whole list to writePdf, asking for a path first if none is fixed.
const char* const kPdfPrinterName = "PDF";

namespace {

QString printToPdfChooser(const Document& pages, const std::vector<int>& numbers, QWidget* owner, bool* cancelled,
                          const Progress& progress) {
    const QString path = fileChooser().saveFileName(owner, QStringLiteral("PDF"), QStringLiteral("PDF (*.pdf)"),
                                                    QStringLiteral("pdf"));
    // No path means the user closed the chooser, which is reported through the flag and not as an
    // error text.
    if (path.isEmpty()) {
        if (cancelled) *cancelled = true;
        return {};
    }
    return writePdf(path, pages, numbers, progress, cancelled);
}

class SystemPrinters : public ReportPrinters {
public:
    QStringList names() override {
        QStringList n = QPrinterInfo::availablePrinterNames();
        if (n.isEmpty()) n << QString::fromLatin1(kPdfPrinterName);
        return n;
    }
    int defaultIndex() override {
        const QStringList n = names();
        // A default queue missing from the list, or the lone PDF entry, gives -1 here and so
        // selects the first entry.
        const int i = n.indexOf(QPrinterInfo::defaultPrinterName());
        return i >= 0 ? i : (n.isEmpty() ? -1 : 0);
    }
    QString print(const QString& printer, const Document& pages, const std::vector<int>& numbers, QWidget* owner,
                  bool* cancelled, const Progress& progress) override {
        if (cancelled) *cancelled = false;
        // The name alone is not enough: a real queue may also be called "PDF", and then the print
        // must go to that queue.
        if (printer == QLatin1String(kPdfPrinterName) && QPrinterInfo::availablePrinterNames().isEmpty())
            return printToPdfChooser(pages, numbers, owner, cancelled, progress);
        const QPrinterInfo info = QPrinterInfo::printerInfo(printer);
        if (info.isNull()) return QStringLiteral("印表機 %1 無法使用.").arg(printer);
        QPrinter qp(info, QPrinter::HighResolution);
        qp.setFullPage(true);
        // Declared after the printer so that it is destroyed first: the early returns below then
        // end painting while the printer still exists.
        QPainter painter;
        const int64_t total = int64_t(numbers.size());
        for (size_t i = 0; i < numbers.size(); ++i) {
            // Asked before each page with the number already done, so three pages report 0, 1 and
            // 2.
            if (progress && !progress(int64_t(i), total)) {
                // The pages sent so far are taken back: nothing of a cancelled print comes out.
                qp.abort();
                if (cancelled) *cancelled = true;
                return {};
            }
            const PreparedPage page = pages.page(numbers[i] - 1);
            // The layout must be set before begin() or newPage(), since it takes effect for the
            // page they start; this lets page sizes differ within one job.
            qp.setPageLayout(pageLayoutOf({page.width, page.height}));
            if (i == 0) {
                if (!painter.begin(&qp)) return QStringLiteral("印表機 %1 無法列印.").arg(printer);
            } else if (!qp.newPage()) {
                return QStringLiteral("印表機 %1 列印中斷.").arg(printer);
            }
            paintPage(painter, page, qp.paperRect(QPrinter::DevicePixel));
        }
        painter.end();
        return {};
    }
};

bool wholeNumber(const QString& text, long& out) {
    // Nine digits at most fit a 32-bit long and int. Characters outside Latin-1 become "?", so
    // full-width digits are refused, and "12a" fails because parsing stops before its end.
    const QByteArray b = text.trimmed().toLatin1();
    if (b.isEmpty() || b.size() > 9) return false;
    auto r = std::from_chars(b.data(), b.data() + b.size(), out);
    return r.ec == std::errc() && r.ptr == b.data() + b.size() && b[0] != '-' && b[0] != '+';
}

}  // namespace

ReportPrinters& systemPrinters() {
    static SystemPrinters printers;
    return printers;
}

QString PdfFilePrinters::print(const QString& printer, const Document& pages, const std::vector<int>& numbers,
                               QWidget* owner, bool* cancelled, const Progress& progress) {
    if (cancelled) *cancelled = false;
    ++prints;
    if (path_.isEmpty()) return printToPdfChooser(pages, numbers, owner, cancelled, progress);
    return writePdf(path_, pages, numbers, progress, cancelled);
}

PreparedPages pictureDocument(const QImage& picture, bool landscape) {
    Page page;
    page.landscape = landscape;
    PreparedPage out;
    out.width = page.widthUnits();
    out.height = page.heightUnits();
    out.landscape = landscape;
    const QRectF area = page.printable();
    if (!picture.isNull()) {
        PreparedItem item;
        item.kind = PreparedItem::Kind::Picture;
        item.picture = picture;
        item.stretch = true;
        // Small pictures grow too: in an area 700 wide and 1000 high, 100 x 100 becomes 700 x 700,
        // and 500 x 1000 keeps its size, centred 100 from the left edge.
        const QSizeF size = QSizeF(picture.size()).scaled(area.size(), Qt::KeepAspectRatio);
        item.rect = QRectF(area.left() + (area.width() - size.width()) / 2, area.top(), size.width(), size.height());
        out.items.push_back(item);
    }
    PreparedPages pages;
    pages.pages.push_back(std::move(out));
    return pages;
}

std::optional<std::vector<int>> pageFilter(const QString& from, const QString& to, int pageCount, QString* error) {
    long f = 0, t = 0;
    QString why;
    if (!wholeNumber(from, f) || !wholeNumber(to, t) || f < 1 || f > t)
        why = QStringLiteral("\"%1-%2\": 請輸入兩個整數, 起始頁至少為 1 且不大於結束頁.").arg(from, to);
    else if (f > pageCount)
        why = QStringLiteral("報表只有 %1 頁, 沒有第 %2 頁.").arg(pageCount).arg(f);
    if (!why.isEmpty()) {
        if (error) *error = why;
        return std::nullopt;
    }
    std::vector<int> pages;
    // With 5 pages, "2" to "9" gives 2, 3, 4, 5.
    for (long p = f; p <= std::min<long>(t, pageCount); ++p) pages.push_back(int(p));
    return pages;
}

}  // namespace report
