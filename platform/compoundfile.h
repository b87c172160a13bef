// OLE2 compound files (structured storage): the container of .xls workbooks.
//
// A compound file is a little file system inside one file: fixed-size sectors chained through a sector
// allocation table (FAT), whose own sectors are listed by the header and, past 109 of them, by a chain of
// DIFAT sectors; a directory of named entries in a red-black tree; and small streams (under the cutoff,
// 4096 bytes) kept in 64-byte mini sectors inside the root entry's mini stream.
//
// The reader checks every sector number, chain and size against the file, so a damaged file gives an
// error text, never a read outside the data. The writer makes a file holding one stream at the root.
// Plain functions over bytes; usable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace compoundfile {

// Reads the stream named by one of `names` (compared without regard to ASCII case; the first name found
// wins) among the root storage's direct children. On success returns true and fills `stream`; otherwise
// fills `error` with the reason. `notFound` is set when the file is sound but holds none of the names.
bool readRootStream(std::string_view file, const std::vector<std::u16string>& names, std::string& stream,
                    std::string& error, bool* notFound = nullptr);

// Builds a compound file (512-byte sectors) holding `stream` as the root's only stream `name`. Streams
// shorter than 4096 bytes must be padded by the caller (they would otherwise belong in the mini stream).
std::string writeSingleStream(const std::u16string& name, std::string_view stream);

}  // namespace compoundfile
