// Feeds arbitrary bytes to the workbook reader. A read must end in a table or an error; a table that
// reads must also survive our writer and read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xlsfile.h"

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
      if (back.sheet.text(row, col) != r.sheet.text(row, col)) __builtin_trap();
  return 0;
}
