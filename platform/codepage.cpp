// Code-page conversions. Big5 goes through the engine's conversion, so that a text reads the same in the
// database and on the forms; the other code pages and UTF-8 go through iconv. Each thread keeps its own
// conversion descriptors (an iconv_t is not safe to share between threads), opened on first use and reset
// before every conversion.
#include "codepage.h"

#include "base/wide_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace codepage {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The descriptors of one thread, closed when the thread ends.
class Converters {
 public:
  ~Converters() {
    for (auto& [key, cd] : open_)
      if (cd != kNoConverter) iconv_close(cd);
  }
  // A descriptor from `from` to `to`, or kNoConverter when iconv does not know the pair.
  iconv_t get(const std::string& to, const std::string& from) {
    auto key = to + '\n' + from;
    auto it = open_.find(key);
    if (it == open_.end()) it = open_.emplace(key, iconv_open(to.c_str(), from.c_str())).first;
    return it->second;
  }

 private:
  std::map<std::string, iconv_t> open_;
};

Converters& converters() {
  thread_local Converters c;
  return c;
}

// Runs `cd` over `in`, appending to `out`. On a sequence it cannot convert it appends `replacement`
// and skips `skip(position)` input bytes. Returns how many replacements were made.
template <typename Skip>
size_t convert(iconv_t cd, std::string_view in, std::string& out, std::string_view replacement, Skip skip) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  size_t replaced = 0;
  const char* src = in.data();
  size_t left = in.size();
  std::string buffer(in.size() * 2 + 16, '\0');
  while (left > 0) {
    char* inPtr = const_cast<char*>(src);
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    size_t r = iconv(cd, &inPtr, &left, &outPtr, &outLeft);
    int err = errno;
    out.append(buffer.data(), buffer.size() - outLeft);
    src = inPtr;
    if (r != static_cast<size_t>(-1)) break;
    if (err == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut off at the end of the input.
    out.append(replacement);
    replaced++;
    size_t n = std::min(left, skip(static_cast<size_t>(src - in.data())));
    src += n;
    left -= n;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state (none for these code pages, but iconv asks for it).
  char* outPtr = buffer.data();
  size_t outLeft = buffer.size();
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer.data(), buffer.size() - outLeft);
  return replaced;
}

std::u16string fromUtf16le(const std::string& bytes) {
  std::u16string result(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return result;
}

std::u16string decodeWith(iconv_t cd, std::string_view bytes, bool* exact = nullptr) {
  std::string out;
  out.reserve(bytes.size() * 2);
  size_t replaced = convert(cd, bytes, out, std::string_view("?\0", 2), [](size_t) { return size_t{1}; });
  if (exact) *exact = replaced == 0;
  return fromUtf16le(out);
}

std::u16string latin1(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

}  // namespace

std::u16string big5ToUnicode(std::string_view big5, bool* exact) {
  return orvex::dbAnsiToWide(big5.data(), big5.size(), exact);
}

std::string unicodeToBig5(std::u16string_view text, bool* exact) {
  return orvex::dbWideToAnsi(text.data(), text.size(), exact);
}

namespace {
// Converts between UTF-8 and UTF-16LE bytes; false when the input is not valid in its encoding.
bool convertExactly(const char* to, const char* from, std::string_view in, std::string& out) {
  out.clear();
  iconv_t cd = converters().get(to, from);
  if (cd == kNoConverter) return false;
  return convert(cd, in, out, "", [](size_t) { return size_t{1}; }) == 0;
}
}  // namespace

bool utf8ToBig5(std::string_view utf8, std::string& big5) {
  std::string utf16;
  if (!convertExactly("UTF-16LE", "UTF-8", utf8, utf16)) return false;
  bool exact = false;
  big5 = unicodeToBig5(fromUtf16le(utf16), &exact);
  return exact;
}

bool big5ToUtf8(std::string_view big5, std::string& utf8) {
  bool exact = false;
  std::u16string text = big5ToUnicode(big5, &exact);
  if (!exact) return false;
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return convertExactly("UTF-8", "UTF-16LE", bytes, utf8);
}

std::u16string windowsToUnicode(std::string_view bytes, int codePage) {
  if (codePage == 950) return big5ToUnicode(bytes);
  std::string name;
  switch (codePage) {
    case 367: name = "ASCII"; break;
    case 10000: case 32768: name = "MACINTOSH"; break;
    case 1200: {
      // Not an 8-bit page, but some writers name it in old files: the bytes are UTF-16LE.
      return fromUtf16le(std::string(bytes.substr(0, bytes.size() & ~size_t{1})));
    }
    default: name = "CP" + std::to_string(codePage); break;
  }
  iconv_t cd = converters().get("UTF-16LE", name);
  if (cd == kNoConverter) cd = converters().get("UTF-16LE", "CP1252");
  if (cd == kNoConverter) return latin1(bytes);
  return decodeWith(cd, bytes);
}

}  // namespace codepage
