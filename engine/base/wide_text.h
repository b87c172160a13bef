// Conversion between the program's 8-bit texts (Big5, code page 950) and 16-bit wide texts (UTF-16).
//
// The engine converts stored texts when a field changes between narrow and wide. A character the other side
// lacks becomes '?': a wide character without a Big5 form, or a byte sequence that is not Big5. Thread-safe
// (each call opens its own converter).
#pragma once

#include <cstddef>
#include <string>

namespace orvex {

// Wide (UTF-16 units, without terminator) to Big5 bytes.
std::string dbWideToAnsi(const char16_t* text, size_t units);
// Big5 bytes (without terminator) to UTF-16 units.
std::u16string dbAnsiToWide(const char* text, size_t bytes);

}  // namespace orvex
