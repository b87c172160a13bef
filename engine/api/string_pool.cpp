// The narrow and wide string pools that keep texts alive for records and bound query variables.
#include "api/string_pool.h"

#include <climits>
#include <cstring>

#include "base/exception.h"

namespace orvex {

namespace {

template <class Char>
size_t textLength(const Char* text) {
    size_t n = 0;
    while (text[n] != Char(0)) n++;
    return n;
}

}  // namespace

char* orvexBuffer::store(const char* text) {
    if (text == nullptr || *text == '\0') {
        emptyText[0] = '\0';  // a caller may have written into it; it stays the empty text
        return emptyText;
    }
    size_t n = std::strlen(text);
    dbEnsure(n < static_cast<size_t>(INT_MAX - blockSlack));
    return copy(text, n);
}

char16_t* orvexWBuffer::store(const char16_t* text) {
    if (text == nullptr || *text == u'\0') return nullptr;
    size_t n = textLength(text);
    dbEnsure(n < static_cast<size_t>(INT_MAX - blockSlack));
    return copy(text, n);
}

}  // namespace orvex
