// Key comparison functions of indexed fields, chosen per stored type.
//
// Each takes two key addresses and a length; the result is negative, zero or positive. The length only matters
// for strings, wide strings and raw binary; dbWholeKey means the whole value. Strings compare by unsigned
// bytes and wide strings by 16-bit units (never by the C library's locale); the case-insensitive forms fold
// ASCII letters only. Arrays compare through views {length, items} (dbAnyArray). All are thread-safe.
#pragma once

#include <cstddef>

namespace orvex {

typedef int (*dbKeyComparator)(const void* a, const void* b, size_t length);
typedef unsigned (*dbKeyHashFunction)(const void* key, size_t length);

constexpr size_t dbWholeKey = 2147483647;

int dbCompareBool(const void* a, const void* b, size_t);
int dbCompareInt1(const void* a, const void* b, size_t);
int dbCompareInt2(const void* a, const void* b, size_t);
int dbCompareInt4(const void* a, const void* b, size_t);
int dbCompareInt8(const void* a, const void* b, size_t);
int dbCompareReal4(const void* a, const void* b, size_t);
int dbCompareReal8(const void* a, const void* b, size_t);
int dbCompareString(const void* a, const void* b, size_t length);
int dbCompareStringNoCase(const void* a, const void* b, size_t length);
int dbCompareWString(const void* a, const void* b, size_t length);
int dbCompareWStringNoCase(const void* a, const void* b, size_t length);
int dbCompareReference(const void* a, const void* b, size_t);
int dbCompareRaw(const void* a, const void* b, size_t length);

// The comparison of a field of the given stored type (dbField::FieldTypes); none for types that cannot be
// indexed (arrays get theirs from their describer, raw binary compares through dbCompareRaw).
dbKeyComparator dbDefaultComparator(int type, bool noCase);

}  // namespace orvex
