// Text conversions of the query language: narrow query texts are UTF-8 inside the language (string(),
// wstring() and the implicit conversions between narrow and wide operands), whatever code page the
// application's own texts use. Both decoders read exactly the given length; malformed input becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>

namespace orvex {

// UTF-8 bytes (no terminator) to UTF-16 units; a malformed or truncated sequence gives U+FFFD per byte
// that cannot start a valid sequence.
std::u16string dbUtf8ToUtf16(const char* text, size_t bytes);
// UTF-16 units (no terminator) to UTF-8; an unpaired surrogate gives U+FFFD.
std::string dbUtf16ToUtf8(const char16_t* text, size_t units);

// The same into caller buffers: `out` holds at least `bytes` units (UTF-8 to UTF-16), or 3 bytes per unit
// (UTF-16 to UTF-8, the units read from possibly unaligned bytes). Both return what they wrote.
size_t dbUtf8ToUtf16(const char* text, size_t bytes, char16_t* out);
size_t dbUtf16BytesToUtf8(const char* units, size_t count, char* out);

}  // namespace orvex
