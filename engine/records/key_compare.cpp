// Key comparison functions (see records/key_compare.h). Stored keys may be unaligned: values are read with memcpy.
#include "records/key_compare.h"

#include <cstdint>
#include <cstring>

#include "records/array.h"
#include "records/descriptor.h"

#include "base/unaligned.h"

namespace orvex {

namespace {

using unaligned::load;

// Compares rather than subtracts, because a difference of 32-bit or 64-bit values may not fit an
// int. For the references 1 and 4294967295 it gives -1, while an unsigned subtraction would wrap
// to 2 and rank them the wrong way round.
template <class T>
int threeWay(T a, T b) {
    return a < b ? -1 : a == b ? 0 : 1;
}

// Folding goes down to lower case, which fixes where the characters between the two alphabets
// sort: '_' (95) comes before 'A' folded to 97, although it comes after a plain 'A' (65).
unsigned char foldByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
char16_t foldUnit(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

}  // namespace

int dbCompareBool(const void* a, const void* b, size_t) {
    return int(*static_cast<const uint8_t*>(a)) - int(*static_cast<const uint8_t*>(b));
}
int dbCompareInt1(const void* a, const void* b, size_t) {
    return int(*static_cast<const int8_t*>(a)) - int(*static_cast<const int8_t*>(b));
}
// Both values widen to int before the subtraction, so even -32768 against 32767 gives -65535
// without overflow.
int dbCompareInt2(const void* a, const void* b, size_t) { return int(load<int16_t>(a)) - int(load<int16_t>(b)); }
int dbCompareInt4(const void* a, const void* b, size_t) { return threeWay(load<int32_t>(a), load<int32_t>(b)); }
int dbCompareInt8(const void* a, const void* b, size_t) { return threeWay(load<int64_t>(a), load<int64_t>(b)); }
// A NaN sorts after every number and equals another NaN: an ordered index needs one consistent place for it,
// or its record could never be found or removed again.
template <class T>
int compareReal(T x, T y) {
    // x != x holds for NaN alone, so NaN against 5 gives 1 - 0 = 1, the reverse gives -1 and two
    // NaNs give 0. This must come first: the comparisons below are false for NaN and would answer
    // -1 in both directions.
    if (x != x || y != y) return (x != x) - (y != y);
    // 0.0 and -0.0 are equal here, although their bytes differ.
    return x == y ? 0 : x > y ? 1 : -1;
}
int dbCompareReal4(const void* a, const void* b, size_t) { return compareReal(load<float>(a), load<float>(b)); }
int dbCompareReal8(const void* a, const void* b, size_t) { return compareReal(load<double>(a), load<double>(b)); }
int dbCompareReference(const void* a, const void* b, size_t) {
    return threeWay(load<uint32_t>(a), load<uint32_t>(b));
}
// Unlike the text forms this does not stop at a zero byte, so both keys must have `length`
// readable bytes.
int dbCompareRaw(const void* a, const void* b, size_t length) { return std::memcmp(a, b, length); }

// Stops at the first difference, at a shared terminator or after `length` bytes. "ab" against
// "abc" differs at index 2 as 0 - 99, so the shorter text sorts first; with length 2 the same
// texts are equal.
int dbCompareString(const void* a, const void* b, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < length; i++) {
        if (p[i] != q[i]) return int(p[i]) - int(q[i]);
        // The bytes are equal at this point, so one test covers both texts and keeps the loop from
        // reading past their ends.
        if (p[i] == 0) break;
    }
    return 0;
}
int dbCompareStringNoCase(const void* a, const void* b, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < length; i++) {
        // Zero folds to itself, so the terminator test below still works on the folded bytes.
        unsigned char x = foldByte(p[i]), y = foldByte(q[i]);
        if (x != y) return int(x) - int(y);
        if (x == 0) break;
    }
    return 0;
}
// Wide texts in stored records may start at odd offsets: units are read with memcpy.
int dbCompareWString(const void* a, const void* b, size_t length) {
    const char* p = static_cast<const char*>(a);
    const char* q = static_cast<const char*>(b);
    for (size_t i = 0; i < length; i++) {
        // `length` counts 16-bit units, not bytes, hence the doubled index.
        char16_t x = load<char16_t>(p + 2 * i), y = load<char16_t>(q + 2 * i);
        if (x != y) return int(x) - int(y);
        if (x == 0) break;
    }
    return 0;
}
int dbCompareWStringNoCase(const void* a, const void* b, size_t length) {
    const char* p = static_cast<const char*>(a);
    const char* q = static_cast<const char*>(b);
    for (size_t i = 0; i < length; i++) {
        char16_t x = foldUnit(load<char16_t>(p + 2 * i)), y = foldUnit(load<char16_t>(q + 2 * i));
        if (x != y) return int(x) - int(y);
        if (x == 0) break;
    }
    return 0;
}

int dbCompareReferenceArrays(const void* a, const void* b, size_t) {
    const dbAnyArray* x = static_cast<const dbAnyArray*>(a);
    const dbAnyArray* y = static_cast<const dbAnyArray*>(b);
    // Only the shared prefix is compared element by element; the lengths decide when it is equal.
    uint32_t n = x->len < y->len ? x->len : y->len;
    const char* p = static_cast<const char*>(x->items);
    const char* q = static_cast<const char*>(y->items);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t u = load<uint32_t>(p + 4 * i), v = load<uint32_t>(q + 4 * i);
        if (u < v) return -1;
        if (u > v) return 1;
    }
    // With an equal prefix the shorter array sorts first. The lengths are unsigned, so they are
    // widened to get a signed difference: 2 elements against 3 give -1.
    return int(int64_t(x->len) - int64_t(y->len));
}

// `noCase` matters for the two text types only. Arrays, structures and rectangles fall to the
// default, so a caller must test for null before it calls the result.
dbKeyComparator dbDefaultComparator(int type, bool noCase) {
    switch (type) {
        case dbField::tpBoolean: return dbCompareBool;
        case dbField::tpInt1: return dbCompareInt1;
        case dbField::tpInt2: return dbCompareInt2;
        case dbField::tpInt4: return dbCompareInt4;
        case dbField::tpInt8: return dbCompareInt8;
        case dbField::tpReal4: return dbCompareReal4;
        case dbField::tpReal8: return dbCompareReal8;
        case dbField::tpString: return noCase ? dbCompareStringNoCase : dbCompareString;
        case dbField::tpWString: return noCase ? dbCompareWStringNoCase : dbCompareWString;
        case dbField::tpReference: return dbCompareReference;
        case dbField::tpRawBinary: return dbCompareRaw;
        default: return nullptr;
    }
}

}  // namespace orvex
