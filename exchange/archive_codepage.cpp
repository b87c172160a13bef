// iconv-based Big5 (CP950) <-> UTF-8 conversion for the names stored in backup archives.
#include "archive_codepage.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace archive_codepage {
namespace {

// Converts the whole input or fails; never substitutes characters.
bool convert(const char* to, const char* from, std::string_view in, std::string& out) {
  out.clear();
  if (in.empty()) return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> buf(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  bool ok = true;
  while (srcLeft > 0) {
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf.data(), dst - buf.data());
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      ok = false;  // EILSEQ or EINVAL: an invalid or truncated sequence
      break;
    }
    if (r != 0) {  // irreversible conversions: a character was approximated
      ok = false;
      break;
    }
  }
  if (ok) {  // flush any shift state
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) ok = false;
    out.append(buf.data(), dst - buf.data());
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

bool utf8ToBig5(std::string_view utf8, std::string& big5) { return convert("CP950", "UTF-8", utf8, big5); }

bool big5ToUtf8(std::string_view big5, std::string& utf8) { return convert("UTF-8", "CP950", big5, utf8); }

}  // namespace archive_codepage
