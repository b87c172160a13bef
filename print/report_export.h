// Writers of a table to the export files: an Excel workbook (.xls), comma-separated text (.csv), an HTML
// table (.htm, .html) and a Word-readable RTF table (.doc).
//
// Every writer keeps the text whole: UTF-16 in the workbook, UTF-8 in the comma-separated (with a byte-order
// mark, RFC 4180 quoting, CRLF) and HTML files (cells escaped), \uN escapes in RTF. Each writes a temporary
// file beside the target and renames it into place, so a failed write leaves an earlier file byte-identical.
// Plain functions; any thread.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace report {

struct ExportTable {
    std::vector<std::vector<QString>> rows;  // row by row; short rows are padded with empty cells
    std::vector<int> widths;                 // pixels per column; 0: the default width
    int columns = 0;
    // Instead of `rows`: the rows made one at a time as they are written (a long list's), how many there are
    // and the cells of one.
    int madeRows = 0;
    std::function<std::vector<QString>(int row)> madeRow;

    int rowCount() const { return madeRow ? madeRows : static_cast<int>(rows.size()); }
    std::vector<QString> row(int r) const { return madeRow ? madeRow(r) : rows[static_cast<size_t>(r)]; }
};

enum class ExportKind { None, Xls, Csv, Htm, Doc };

// The writer a file name chooses by its ending, compared without case; ".html" counts as ".htm".
ExportKind exportKindFor(const QString& fileName);

// The default width of a column that received no cells, in pixels.
constexpr int kDefaultExportWidth = 64;

// Writes the table, row by row as they are made; an empty text or the reason it failed. A workbook holds at
// most 65536 rows: a longer table is refused before any row is made.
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
