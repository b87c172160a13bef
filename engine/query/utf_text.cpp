// UTF-8 and UTF-16 conversions of the query language (see query/utf_text.h).
#include "query/utf_text.h"

#include <cstring>

namespace orvex {

namespace {

// Appends to a fixed buffer the caller sized.
struct UnitSink {
    // Nothing here checks the buffer's end: the caller's size has to cover the worst case, one
    // unit per input byte.
    char16_t* out;
    size_t n = 0;
    void push_back(char16_t c) { out[n++] = c; }
};
struct ByteSink {
    char* out;
    size_t n = 0;
    void push_back(char c) { out[n++] = c; }
};

// Emits at most one unit per input byte (a four-byte sequence gives two). It needs only push_back,
// so a std::u16string and a UnitSink both serve as the sink.
template <class Sink>
void decodeUtf8(const char* text, size_t bytes, Sink& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < bytes) {
        unsigned c = p[i];
        if (c < 0x80) {
            out.push_back(char16_t(c));
            i += 1;
            continue;
        }
        int extra;
        unsigned cp, min;
        // C0 and C1 are left out because they could only spell values below 0x80 in two bytes;
        // leads above F4 would go past U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            out.push_back(u'\uFFFD');
            i += 1;
            continue;
        }
        // The whole sequence has to lie inside the input. With E2 82 and bytes == 2, 0 + 2 < 2
        // fails: E2 gives U+FFFD, then 82, which is no lead byte, gives another.
        bool ok = i + size_t(extra) < bytes;
        if (ok) {
            for (int k = 1; k <= extra; k++) {
                unsigned d = p[i + k];
                if ((d & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (d & 0x3F);
            }
        }
        // cp < min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Only the lead byte
        // is skipped, so in C3 41 the 41 still comes out as 'A'.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            i += 1;
            continue;
        }
        // U+1F600 less 0x10000 is 0xF600, which gives the pair D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += size_t(extra) + 1;
    }
}

// text(i) returns unit i, so aligned and unaligned sources share this code. A unit yields at most
// three bytes; a surrogate pair yields four for its two units.
template <class Units, class Sink>
void encodeUtf8(Units text, size_t units, Sink& out) {
    for (size_t i = 0; i < units; i++) {
        unsigned cp = text(i);
        // The bound is tested before the next unit is read, so a high surrogate in last place
        // reads nothing past the input and becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && text(i + 1) >= 0xDC00 && text(i + 1) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unsigned(text(i + 1)) - 0xDC00);
            i += 1;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
}

}  // namespace

std::u16string dbUtf8ToUtf16(const char* text, size_t bytes) {
    std::u16string out;
    out.reserve(bytes);
    decodeUtf8(text, bytes, out);
    return out;
}

size_t dbUtf8ToUtf16(const char* text, size_t bytes, char16_t* out) {
    UnitSink sink{out};
    decodeUtf8(text, bytes, sink);
    return sink.n;
}

std::string dbUtf16ToUtf8(const char16_t* text, size_t units) {
    std::string out;
    out.reserve(units * 3);
    encodeUtf8([text](size_t i) -> unsigned { return text[i]; }, units, out);
    return out;
}

size_t dbUtf16BytesToUtf8(const char* units, size_t count, char* out) {
    ByteSink sink{out};
    encodeUtf8(
        [units](size_t i) -> unsigned {
            char16_t c;
            // The source may be unaligned, so the two bytes are copied instead of being read
            // through a char16_t pointer.
            std::memcpy(&c, units + 2 * i, 2);
            return c;
        },
        count, sink);
    return sink.n;
}

}  // namespace orvex
