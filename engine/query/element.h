// One piece of a query as the application builds it: query text or a bound variable.
//
// A query is a chain of these elements; the scanner reads text pieces as query language and hands each bound
// variable over as one parameter token. Elements belong to the query that links them.
#pragma once

#include <cstdint>

namespace orvex {

class dbTableDescriptor;

struct dbQueryElement {
    // What `ptr` designates.
    enum ElementKind : uint8_t {
        qText = 0,           // zero-terminated narrow query text
        qVarBool = 1,
        qVarInt1 = 2,
        qVarInt2 = 3,
        qVarInt4 = 4,
        qVarInt8 = 5,
        qVarReal4 = 6,
        qVarReal8 = 7,
        qVarString = 8,      // narrow text as a value
        qVarStringPtr = 9,   // variable holding a pointer to narrow text
        qVarWString = 10,
        qVarWStringPtr = 11,
        qVarReference = 12,  // dbReference<T> variable; `table` is T's table
        qVarRectangle = 13,
        qVarRectanglePtr = 14,
        qVarArrayOfRef = 15,
        qVarArrayOfInt4 = 16,
        qVarArrayOfInt8 = 17,
        qVarArrayOfRefPtr = 18,
        qVarArrayOfInt4Ptr = 19,
        qVarArrayOfInt8Ptr = 20,
        qVarRawData = 21,
        qVarRawDataPtr = 22,
        qVarStdString = 23,
        qVarStdWString = 24,
    };

    dbQueryElement* next = nullptr;
    const void* ptr = nullptr;
    uint8_t kind = qText;
    dbTableDescriptor* table = nullptr;
};

}  // namespace orvex
