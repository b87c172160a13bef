// The 8-bit text code page of the program: Big5 as Windows code page 950, converted to and from UTF-16.
//
// Every 8-bit text the books keep (record fields, message keys, names in backup archives, 8-bit workbook
// cells) is Big5; the program's wide texts are UTF-16 in char16_t. The conversion is the engine's own
// (wide_text.h), the one Big5 table of the program: code page 950 with the euro sign at A3E1 and the
// additions at F9D6-F9FE, and the extension rows C6A1-C7FC read as kana, Cyrillic and enclosed numbers,
// as Python's 'cp950' codec reads them. The other user-defined rows and private-use characters have no
// counterpart.
//
// Big5 is a double-byte code: a trail byte can be any of 40-7E and A1-FE, so it can look like '\', '|' or
// a letter. Never search or split Big5 text on a byte value; convert it to UTF-16 first.
//
// Both functions are pure and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace codepage {

// Converts Big5 text to UTF-16. A byte sequence that is not Big5 (a lead byte without a valid trail byte,
// a byte FF, a code in the unassigned user-defined rows) becomes one '?' for its first byte, and decoding goes on with the next byte, so
// that an ASCII character after a broken lead byte is kept. When exact is given it is set to whether the
// text converted without any such replacement.
std::u16string big5ToUnicode(std::string_view big5, bool* exact = nullptr);

// Converts UTF-16 text to Big5. A few characters outside the table are written as their Windows best fit
// (cent, pound and yen signs, bullet, overline, ...), which reads back as a different character. A
// character that Big5 lacks becomes '?', as does an unpaired surrogate; a surrogate pair (a character
// outside the basic plane) becomes one '?'. When exact is given it is set to whether every character kept
// its identity: a best fit is not exact.
std::string unicodeToBig5(std::u16string_view text, bool* exact = nullptr);

// Strict conversions between Big5 and UTF-8 (file names): false when the input is not valid in its
// encoding or holds a character the other one lacks (or has only a best fit for); nothing is ever replaced.
bool utf8ToBig5(std::string_view utf8, std::string& big5);
bool big5ToUtf8(std::string_view big5, std::string& utf8);

// Converts 8-bit text of the given Windows code page (950, 1252, 936, ...) to UTF-16, with '?' for
// bytes that do not decode. Code page 950 is big5ToUnicode; an unknown code page is read as 1252.
std::u16string windowsToUnicode(std::string_view bytes, int codePage);

}  // namespace codepage
