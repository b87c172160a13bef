// Conversion between the program's 8-bit texts (Big5, code page 950) and 16-bit wide texts (UTF-16).
//
// This is the one Big5 table of the whole program: the engine converts stored texts with it when a field
// changes between narrow and wide, and the program's code page (file names, workbooks, forms) calls it too.
// It is code page 950 as the system converter has it, except that the extension rows C6A1-C7FC read as the
// kana, Cyrillic and enclosed numbers they show (private-use characters and the other user-defined rows have
// no code). A character the other side lacks becomes '?': a wide character without a Big5 form, or a byte
// sequence that is not Big5. A few characters outside the table (cent, pound and yen signs, bullet, ...) are
// written as the Big5 character they resemble; they read back as that one. Thread-safe: the table is built
// from the system converter once, on first use, and only read afterwards.
#pragma once

#include <cstddef>
#include <string>

namespace orvex {

// Wide (UTF-16 units, without terminator) to Big5 bytes.
std::string dbWideToAnsi(const char16_t* text, size_t units);
// Big5 bytes (without terminator) to UTF-16 units.
std::u16string dbAnsiToWide(const char* text, size_t bytes);

// The same; `exact` (when given) is set to whether every character kept its identity: nothing became '?'
// and, writing Big5, no character was replaced by one it resembles.
std::string dbWideToAnsi(const char16_t* text, size_t units, bool* exact);
std::u16string dbAnsiToWide(const char* text, size_t bytes, bool* exact);

}  // namespace orvex
