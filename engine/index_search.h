// The search request that the query executor hands to an index.
//
// It names the key range (or, for the rectangle index, the search rectangle and its comparison code), the
// field searched, and where the qualifying records go. An index calls addRecord for each record it finds; the
// executor sets it to a routine that tests the rest of the condition (`filter`) on the record and hands the
// record to `cursor`, returning false when the cursor refuses it (its limit was reached), which ends the
// search. A request is used by one thread.
#pragma once

#include <cstdint>

#include "layout.h"

namespace orvex {

class dbDatabase;
class dbFieldDescriptor;
class dbExprNode;
class dbAnyCursor;

struct dbIndexSearch {
    dbDatabase* db = nullptr;
    dbExprNode* filter = nullptr;  // the part of the condition still to be tested, or none
    dbAnyCursor* cursor = nullptr;  // receives the records
    const void* lowKey = nullptr;  // the low key, or none; the search rectangle of a rectangle index
    int lowInclusive = 0;          // 1: keys equal to the low key qualify; a rectangle index's comparison code
    const void* highKey = nullptr;
    int highInclusive = 0;
    int keyType = 0;               // the field's stored type
    int prefixChars = 0;           // strings: a found key must agree with the low key in this many characters
    int keyOffset = 0;             // the field's stored offset
    int visitedNodes = 0;          // nodes, chain items or pages visited
    dbFieldDescriptor* keyField = nullptr;

    // Takes a found record: true when the search goes on, false when it must stop.
    bool (*addRecord)(dbIndexSearch& request, oid_t record) = nullptr;
    void* context = nullptr;  // for addRecord
};

}  // namespace orvex
