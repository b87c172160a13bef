// Feeds arbitrary bytes to the workbook reader. A read must end in a table or an error; a table that
// reads must also survive our writer and read back the same, except for one thing: the reader hands out a
// file's UTF-16 as it stands, a surrogate without its partner included, while the writer writes only
// well-formed UTF-16 (strict readers refuse a whole file over one split pair). Such a surrogate comes back as
// U+FFFD, and everything else exactly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xlsfile.h"

namespace {

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// What the writer makes of a text: every surrogate outside a pair replaced by U+FFFD.
std::u16string asWritten(std::u16string s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (isHigh(s[i]) && i + 1 < s.size() && isLow(s[i + 1]))
      ++i;
    else if (isHigh(s[i]) || isLow(s[i]))
      s[i] = 0xFFFD;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  XlsReadResult r = readXlsBytes(bytes);
  if (!r.ok()) {
    if (r.error.empty() || r.sheet.rowCount() != 0) __builtin_trap();
    return 0;
  }
  // The write-back check costs time in proportion to the table; keep it to tables of sensible size.
  size_t cells = 0;
  for (const auto& row : r.sheet.rows) cells += row.size();
  if (cells > 20000) return 0;
  std::string error;
  std::string again = xlsBytes(r.sheet, &error);
  if (!error.empty()) return 0;  // a text over Excel's cell limit, which the writer refuses
  XlsReadResult back = readXlsBytes(again);
  if (!back.ok() || back.sheet.rowCount() != r.sheet.rowCount() ||
      back.sheet.columnCount() != r.sheet.columnCount())
    __builtin_trap();
  const int rows = r.sheet.rowCount(), cols = r.sheet.columnCount();
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col)
      if (back.sheet.text(row, col) != asWritten(r.sheet.text(row, col))) __builtin_trap();
  return 0;
}
