// The request an index answers: a key range of one field, and where the records found go.
//
// The index search for a condition fills one of these and hands it to the field's index, which reports every
// record in the range, in ascending key order, through `accept`. The index never stores a copy of a key:
// `lowKey` and `highKey` point at values in the form the field's comparison takes (the characters of a
// string or wide string, a dbAnyArray view for an array, the value's bytes for everything else). Used by one
// thread for the duration of one search.
#pragma once

#include <cstdint>

#include "storage/layout.h"

namespace orvex {

class dbDatabase;
class dbAnyCursor;
class dbExprNode;
class dbFieldDescriptor;

struct dbIndexSearch {
    dbDatabase* db = nullptr;
    dbExprNode* filter = nullptr;   // what is still to be tested on each found record, or none
    dbAnyCursor* cursor = nullptr;  // receives the records
    const void* lowKey = nullptr;   // none: no low bound
    int lowInclusive = 1;           // 1: keys equal to the low key qualify
    const void* highKey = nullptr;  // none: no high bound
    int highInclusive = 1;
    int keyType = 0;                // the field's stored type
    int prefixChars = 0;            // strings: a found key must agree with the low key in this many characters
    int keyOffset = 0;              // the field's stored offset
    int visitedNodes = 0;           // raised by one per index node visited
    dbFieldDescriptor* keyField = nullptr;  // whose comparison and stored size are used

    // Takes one record in the range: tests the filter and adds the record to the cursor. Returns false when
    // the cursor refuses it (its limit was reached), which ends the search. None: every record is taken.
    bool (*accept)(dbIndexSearch& search, oid_t record) = nullptr;
    void* acceptContext = nullptr;  // for `accept`'s own use
};

}  // namespace orvex
