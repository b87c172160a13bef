// Conversion of the 8-bit names kept in backup archives (Big5, as code page 950) to and from the UTF-8 names
// of the file system. A small iconv wrapper of the archiver's own, kept in one file so that the program-wide
// code-page conversion can take its place.
//
// Thread-safe: every call opens its own conversion descriptor.
#pragma once

#include <string>
#include <string_view>

namespace archive_codepage {

// UTF-8 -> Big5. Returns false (out unspecified) when the text is not valid UTF-8 or holds a character that
// Big5 cannot express.
bool utf8ToBig5(std::string_view utf8, std::string& big5);

// Big5 -> UTF-8. Returns false (out unspecified) when the bytes are not a valid Big5 text.
bool big5ToUtf8(std::string_view big5, std::string& utf8);

}  // namespace archive_codepage
