// The compiled form of a query: its condition tree and the START FROM, FOLLOW BY, ORDER BY and LIMIT clauses.
//
// QueryCompiler::compile fills it for one table; the executor walks from START records along the FOLLOW BY
// fields, sorts by the ORDER BY keys and applies the LIMIT. A compiled query owns its trees, keys and follow
// fields (reset() frees them) and is used by one thread at a time; its trees may be evaluated by several.
#pragma once

#include <cstdint>

#include "query/node.h"

namespace orvex {

class dbFieldDescriptor;
class dbTableDescriptor;

// One ORDER BY key: a plain field of the record, or an expression.
struct dbOrderKey {
    dbOrderKey* next = nullptr;
    dbFieldDescriptor* field = nullptr;  // a plain field (or the array of "length(array)"), else none
    dbTableDescriptor* table = nullptr;
    dbExprNode* expr = nullptr;          // the key's tree when it is not a plain field (owned)
    bool ascending = true;

    ~dbOrderKey() { delete expr; }
};

// One FOLLOW BY field: a reference or array of references to the queried table.
struct dbFollowField {
    dbFollowField* next = nullptr;
    dbFieldDescriptor* field = nullptr;
};

class dbCompiledQuery {
public:
    enum StartKind : uint8_t {
        startNone = 0,
        startFirst = 1,
        startLast = 2,
        startFromRef = 3,       // a bound reference
        startFromArray = 4,     // a bound array of references
        startFromArrayPtr = 5,  // a bound pointer to an array of references
    };

    dbExprNode* tree = nullptr;         // the condition, exprBoolean or opVoid; none while not compiled
    dbOrderKey* order = nullptr;        // ORDER BY keys in the order written
    dbFollowField* follow = nullptr;    // FOLLOW BY fields, the last written first
    dbTableDescriptor* table = nullptr;
    int schemaVersion = 0;              // set by the executor
    int32_t limitStart = 0;             // LIMIT offset and count as constants
    int32_t limitCount = 0;
    const int32_t* limitStartParam = nullptr;  // bound int4 variables giving them, or none
    const int32_t* limitCountParam = nullptr;
    uint8_t limitSpecified = 0;
    uint8_t startFrom = startNone;
    const void* root = nullptr;         // the bound START variable (kinds 3 to 5)

    dbCompiledQuery() = default;
    dbCompiledQuery(const dbCompiledQuery&) = delete;
    dbCompiledQuery& operator=(const dbCompiledQuery&) = delete;
    ~dbCompiledQuery() { destroy(); }

    bool compiled() const { return tree != nullptr; }

    // Frees the condition, the keys with their trees and the follow fields; back to the empty state.
    void destroy();
};

}  // namespace orvex
