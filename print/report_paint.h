// The report painter: draws prepared pages on any paint device (preview, printer, PDF, image), and writes
// prepared pages to a PDF file.
//
// Page units (1/96 inch) are scaled to the device's resolution. Texts are clipped to their box unless word
// wrap is on; wrapped text breaks between words where it can and anywhere else (Chinese text has no spaces).
// The Windows font names the templates carry map to the CJK font installed here (installFontSubstitutes of
// cjk_font.h, called by every entry point). Needs a QGuiApplication; GUI thread only.
#pragma once

#include "cjk_font.h"
#include "report_model.h"

#include <QPageLayout>
#include <QPainter>
#include <QString>

#include <string>
#include <vector>

namespace report {

// The font a report font stands for, with its pixel size in page units.
QFont qtFont(const Font& font);

// The width of a one-line text in page units, as the painter lays it out.
double textWidth(const QString& text, const Font& font);

// Draws one prepared page; the painter's device gives the resolution. `target` is the page's rectangle in
// device pixels (the whole device when empty).
void paintPage(QPainter& painter, const PreparedPage& page, const QRectF& target = {});

// Writes the given pages (all when `pageNumbers` is empty; else 1-based numbers in order) to a PDF file at
// 1200 dpi, one page laid out and painted at a time, replacing the file only when complete. Reports the pages
// written to `progress`. Returns an empty string when written or cancelled (`cancelled` then set, and the
// file left as it was), otherwise the reason it failed.
QString writePdf(const QString& path, const Document& pages, const std::vector<int>& pageNumbers = {},
                 const Progress& progress = {}, bool* cancelled = nullptr);

// The page layout a printer or PDF writer takes for a page of `size` page units: that paper, no margins.
QPageLayout pageLayoutOf(const QSizeF& size);

// Renders one page to an image at the given resolution (for tests and thumbnails).
QImage renderPage(const PreparedPage& page, double dpi = 96);

// Code 128 (set B) bar and space widths in modules, start and stop included, with the check symbol.
// Characters outside set B (below ' ' or above '~') are left out.
std::vector<int> code128Modules(const QString& text);
// The patterns of the 107 Code 128 symbols, for checks.
const std::vector<std::string>& code128Patterns();

}  // namespace report
