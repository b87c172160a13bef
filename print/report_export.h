// Writers of a table to the export files: an Excel workbook (.xls), comma-separated text (.csv), an HTML
// table (.htm, .html) and a Word-readable RTF table (.doc).
//
// Every writer keeps the text whole: UTF-16 in the workbook, UTF-8 in the comma-separated (with a byte-order
// mark, RFC 4180 quoting, CRLF) and HTML files (cells escaped), \uN escapes in RTF. Each writes a temporary
// file beside the target and renames it into place, so a failed write leaves an earlier file byte-identical.
// Plain functions; any thread.
#pragma once

#include <QString>

#include <vector>

namespace report {

struct ExportTable {
    std::vector<std::vector<QString>> rows;  // row by row; short rows are padded with empty cells
    std::vector<int> widths;                 // pixels per column; 0: the default width
    int columns = 0;
};

enum class ExportKind { None, Xls, Csv, Htm, Doc };

// The writer a file name chooses by its ending, compared without case; ".html" counts as ".htm".
ExportKind exportKindFor(const QString& fileName);

// The default width of a column that received no cells, in pixels.
constexpr int kDefaultExportWidth = 64;

// Writes the table; an empty text or the reason it failed.
QString writeExport(const QString& path, const ExportTable& table, ExportKind kind);

QByteArray csvBytes(const ExportTable& table);
QByteArray htmlBytes(const ExportTable& table);
QByteArray rtfBytes(const ExportTable& table);

}  // namespace report

namespace report {
struct PreparedPages;
// The texts of prepared pages as a table: one row for each line of texts, one column for each place where
// texts start, page after page.
ExportTable pagesToTable(const PreparedPages& pages);
}  // namespace report
