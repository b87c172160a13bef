// Printing prepared pages: the printers offered, the page range typed by the user, and the print itself.
//
// The printers are the queues the print system offers, the default one first selected; with none, one entry
// "PDF" prints to a file chosen in the save chooser. The forms reach printers through a ReportPrinters
// object handed in (tests hand a PdfFilePrinters that writes each print to a file of their choice).
// GUI thread only.
#pragma once

#include "report_model.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QWidget;

namespace report {

// The name of the entry that prints to a PDF file.
extern const char* const kPdfPrinterName;

class ReportPrinters {
public:
    virtual ~ReportPrinters() = default;
    virtual QStringList names() = 0;
    // Index into names() of the entry selected at first; -1 when there is none.
    virtual int defaultIndex() = 0;
    // Prints the given 1-based pages, laying out and painting one page at a time and reporting the pages
    // printed to `progress`. Returns an empty text when printed (or cancelled by the user, with `cancelled`
    // set), otherwise the reason.
    virtual QString print(const QString& printer, const Document& pages, const std::vector<int>& numbers,
                          QWidget* owner, bool* cancelled = nullptr, const Progress& progress = {}) = 0;
};

// The print system's queues, or the one "PDF" entry.
ReportPrinters& systemPrinters();

// Test seam: one "PDF" entry printing to `path` (or to a file from the file chooser when empty).
class PdfFilePrinters : public ReportPrinters {
public:
    explicit PdfFilePrinters(QString path = {}) : path_(std::move(path)) {}
    QStringList names() override { return {QString::fromLatin1(kPdfPrinterName)}; }
    int defaultIndex() override { return 0; }
    QString print(const QString& printer, const Document& pages, const std::vector<int>& numbers,
                  QWidget* owner, bool* cancelled = nullptr, const Progress& progress = {}) override;
    int prints = 0;

private:
    QString path_;
};

// A one-page A4 document showing a picture (a chart) scaled into the area inside 10 mm margins, its aspect
// kept; for direct prints through the same printers.
PreparedPages pictureDocument(const QImage& picture, bool landscape);

// The pages a typed range selects: two whole numbers with 1 <= from <= to, from at most the page count; a
// `to` beyond the last page stops there. Otherwise nothing, with the reason in `error`.
std::optional<std::vector<int>> pageFilter(const QString& from, const QString& to, int pageCount, QString* error);

}  // namespace report
