// Spreadsheet workbooks in the Excel 97-2003 format (.xls): the program's own reader and writer.
//
// The forms exchange one table of text cells with a workbook: language workbooks, the voucher import,
// the quick-entry sheet and the report exports. A workbook is an OLE2 compound file holding a BIFF8
// stream ("Workbook"); older BIFF5 files ("Book") are read too, their 8-bit texts decoded with the code
// page the file names (Big5 for code page 950).
//
// Reading gives the first worksheet as a table from cell A1: every cell as the text it shows (see
// XlsReadOptions), numbers also as numbers. A file that is encrypted, damaged or cut short gives an error
// text and no table; a partial table is never handed out.
//
// Writing makes a new workbook with one worksheet of text and number cells and optional column widths.
// Texts are written as well-formed UTF-16, as strict readers need: a surrogate without its partner becomes
// U+FFFD, and a sheet name cut to Excel's 31 units keeps its last character whole.
// The file is written under a temporary name in the same folder and renamed over the target, so a failed
// write leaves any earlier file as it was.
//
// Plain data and free functions: no shared state, usable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file_read.h"

// One cell. `text` is always the text the cell shows; `number` holds the value of a number cell. A date
// cell read from a file is a text cell holding its date text, with the serial number stored in the file
// in `number`.
struct XlsCell {
  enum class Kind : std::uint8_t { Text, Number };
  Kind kind = Kind::Text;
  std::u16string text;
  double number = 0;

  static XlsCell ofText(std::u16string t) { return XlsCell{Kind::Text, std::move(t), 0}; }
  // A number cell; its text is the value as XlsReadOptions{} reads it ("7" for 7.0).
  static XlsCell ofNumber(double value);
  bool empty() const { return kind == Kind::Text && text.empty(); }
};

// One worksheet as rows of cells, row 0 being sheet row 1. Rows may differ in length; a cell beyond a
// row's end is empty. The table's size is rowCount() by columnCount(): trailing empty rows and columns
// count, and survive a write and a read.
struct XlsSheet {
  std::u16string name;                      // sheet name; empty writes "Sheet1"
  std::vector<std::vector<XlsCell>> rows;
  int columns = 0;                          // width of the table; at least the longest row counts
  std::vector<int> columnWidths;            // pixels per column; missing or 0 is the default width

  int rowCount() const { return static_cast<int>(rows.size()); }
  int columnCount() const;                  // looks at every row: take it once, not in a loop's test
  // The text of a cell, empty outside the table.
  const std::u16string& text(int row, int col) const;
  const XlsCell* cell(int row, int col) const;
  // Set a cell, growing the table to hold it.
  void setText(int row, int col, std::u16string text);
  void setNumber(int row, int col, double value);
  void resize(int rowCount, int columnCount);
};

struct XlsReadOptions {
  // Decimals of number cells (not dates): -1 gives the shortest text with at most 15 significant digits,
  // as a spreadsheet shows a number in its General format ("7", "0.1", "1234.5", "0.3" for 0.1 + 0.2,
  // "1e+20"); 0..15 gives that many decimals ("%.2f" of the grid: 2 -> "7.00").
  int decimals = -1;
  // The largest file readXls reads (fileread's limit for the kind of workbook); a larger one is refused
  // unread. The default is that of the workbooks the user imports.
  std::int64_t fileLimit = fileread::kWorkbookLimit;
};

struct XlsReadResult {
  XlsSheet sheet;       // the first worksheet; empty when error is set
  std::string error;    // empty on success, otherwise why the file could not be read (UTF-8)
  bool ok() const { return error.empty(); }
};

// Reads the first worksheet of the .xls file at `path` (a UTF-8 file name).
// Number cells become their text by `options`; a number cell whose format is a date becomes its date as
// "yyyy/MM/dd", followed by " HH:MM" when the format shows a time (a time-only format gives "HH:MM");
// a formula becomes its cached value; booleans "TRUE"/"FALSE"; error values as Excel writes them
// ("#DIV/0!"). Fails with a clear text for a missing or unreadable file, an encrypted workbook, a file
// that is not a workbook, or a damaged or truncated one.
XlsReadResult readXls(const std::string& path, const XlsReadOptions& options = {});

// The same from the bytes of a file held in memory.
XlsReadResult readXlsBytes(std::string_view bytes, const XlsReadOptions& options = {});

// Writes `sheet` as a new workbook at `path`, replacing the file there (temporary file in the same folder,
// then rename). Returns an empty string on success, otherwise the reason (UTF-8); on failure the target
// is untouched and no temporary file is left. Texts longer than 32767 characters (Excel's limit for a
// cell) are refused, as are more than 65536 rows or 256 columns.
std::string writeXls(const std::string& path, const XlsSheet& sheet);

// The bytes writeXls would write, or an empty string with `error` set.
std::string xlsBytes(const XlsSheet& sheet, std::string* error = nullptr);
