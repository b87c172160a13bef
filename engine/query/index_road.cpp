// Answering a comparison of a select from an index.
//
// The executor hands over the first conjunct of an AND, or each member of an OR chain in turn. A comparison of
// an indexed field (always the first operand) with constants and bound variables becomes a key range of the
// field's T-tree, or an exact key of its hash index; a field IN a bound array one exact search per element; a
// LIKE whose pattern starts with ordinary characters a prefix walk of the T-tree; a rectangle comparison a
// search of the rectangle index. A field of a referenced record is searched in its own table's index and the
// records found lead back to the cursor's table through inverse fields, or through the indexes of the
// reference fields along the path. "value LIKE field || '%'" finds the fields that are prefixes of the value.
// Each record found is tested with the rest of the condition before the cursor takes it.
//
// A key is compared in the field's stored type. A value that does not fit that type is never cut to its low
// bits: an equality with it finds nothing, and a range bound beyond the type's limits either drops out (no
// stored value lies past it) or leaves the range empty, so the index answers exactly what a scan would.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/cursor.h"
#include "base/unaligned.h"
#include "index/hash_index.h"
#include "index/rtree.h"
#include "index/ttree.h"
#include "query/compiled_query.h"
#include "query/evaluator.h"
#include "query/execution.h"
#include "query/node.h"
#include "records/array.h"
#include "records/descriptor.h"
#include "storage/database.h"

namespace orvex {

namespace {

// What a found record must still pass, and where it goes.
struct AcceptContext {
    const dbTable* table;
    size_t parameterBase;
    std::vector<oid_t>* collect;  // records of another table, gathered rather than added to the cursor
    std::unordered_set<oid_t>* seen = nullptr;        // every record found is noted here
    const std::unordered_set<oid_t>* skip = nullptr;  // records already handled by an earlier search
    const dbTable* indexedTable = nullptr;            // the table record of indexedField's table, once read
    const dbFieldDescriptor* indexedField = nullptr;
};

const dbTable* tableRecord(dbDatabase* db, oid_t tableId);

// A record an index reports must be a live row of the index's table: a record at least the table's fixed
// size whose chain ends agree with the table's ends. Anything else is a damaged index (or row), reported
// rather than answered with.
void checkIndexedRow(dbDatabase* db, const dbTable* table, oid_t oid) {
    size_t size = 0;
    const unsigned char* rec = dbExprEvaluator::recordOf(db, oid, size);  // raises for a free or internal handle
    const oid_t next = unaligned::load<uint32_t>(rec + offsetof(dbRecord, next));
    const oid_t prev = unaligned::load<uint32_t>(rec + offsetof(dbRecord, prev));
    if (size < size_t(table->fixedSize < 0 ? 0 : table->fixedSize) || (prev == 0) != (oid == table->firstRow) ||
        (next == 0) != (oid == table->lastRow)) {
        db->corrupted("index refers to a record that is not a row of its table", int(oid));
    }
}

bool acceptRecord(dbIndexSearch& s, oid_t oid) {
    auto* ctx = static_cast<AcceptContext*>(s.acceptContext);
    if (ctx->indexedField != s.keyField) {
        ctx->indexedTable = tableRecord(s.db, s.keyField->ownerTable->tableId);
        ctx->indexedField = s.keyField;
    }
    checkIndexedRow(s.db, ctx->indexedTable, oid);
    if (ctx->skip != nullptr && ctx->skip->count(oid) != 0) return true;
    if (ctx->seen != nullptr) ctx->seen->insert(oid);
    if (s.filter != nullptr && !dbEvaluateCondition(s.db, s.filter, oid, ctx->table, ctx->parameterBase)) return true;
    if (ctx->collect != nullptr) {
        ctx->collect->push_back(oid);
        return true;
    }
    return s.cursor->add(oid);
}

// A search request on the index of `fd` whose records go through acceptRecord with `ctx`.
dbIndexSearch searchRequest(dbDatabase* db, dbAnyCursor& c, dbFieldDescriptor* fd, int keyType, AcceptContext& ctx) {
    dbIndexSearch s;
    s.db = db;
    s.cursor = &c;
    s.keyType = keyType;
    s.keyOffset = fd->storedOffset;
    s.keyField = fd;
    s.accept = acceptRecord;
    s.acceptContext = &ctx;
    return s;
}

const dbTable* tableRecord(dbDatabase* db, oid_t tableId) {
    size_t size = 0;
    const unsigned char* rec = dbExprEvaluator::recordOf(db, tableId, size);
    if (size < sizeof(dbTable)) db->corrupted("a table record is too short", int(tableId));
    return reinterpret_cast<const dbTable*>(rec);
}

// The value of a constant or bound variable operand.
struct KeyValue {
    enum Kind { none, integer, real, text, wtext, reference, rectangle, array, raw } kind = none;
    int64_t i = 0;
    double r = 0;
    const char* s = nullptr;
    const char16_t* w = nullptr;
    const void* p = nullptr;  // a rectangle's coordinates, raw bytes
    dbAnyArray view;          // an array of 4-byte elements
};

using unaligned::load;

KeyValue valueOf(const dbExprNode* n, size_t base) {
    KeyValue v;
    const char* at = dbExprNode::nodeShapes[n->cop] == shapeParam ? static_cast<const char*>(n->param.ptr) + base : nullptr;
    switch (n->cop) {
        case opTrue: v.kind = KeyValue::integer; v.i = 1; break;
        case opFalse: v.kind = KeyValue::integer; v.i = 0; break;
        case opNull: v.kind = KeyValue::reference; v.i = 0; break;
        case opIntConst: v.kind = KeyValue::integer; v.i = n->ivalue; break;
        case opRealConst: v.kind = KeyValue::real; v.r = n->fvalue; break;
        case opStringConst: v.kind = KeyValue::text; v.s = n->svalue.str; break;
        case opWStringConst: v.kind = KeyValue::wtext; v.w = n->wsvalue.str; break;
        case opParamBool: v.kind = KeyValue::integer; v.i = load<bool>(at) ? 1 : 0; break;
        case opParamInt1: v.kind = KeyValue::integer; v.i = load<int8_t>(at); break;
        case opParamInt2: v.kind = KeyValue::integer; v.i = load<int16_t>(at); break;
        case opParamInt4: v.kind = KeyValue::integer; v.i = load<int32_t>(at); break;
        case opParamInt8: v.kind = KeyValue::integer; v.i = load<int64_t>(at); break;
        case opParamReal4: v.kind = KeyValue::real; v.r = load<float>(at); break;
        case opParamReal8: v.kind = KeyValue::real; v.r = load<double>(at); break;
        case opParamString: v.kind = KeyValue::text; v.s = at; break;
        case opParamStringPtr: v.kind = KeyValue::text; v.s = load<const char*>(at); break;
        case opParamStdString: v.kind = KeyValue::text; v.s = reinterpret_cast<const std::string*>(at)->c_str(); break;
        case opParamWString: v.kind = KeyValue::wtext; v.w = reinterpret_cast<const char16_t*>(at); break;
        case opParamWStringPtr: v.kind = KeyValue::wtext; v.w = load<const char16_t*>(at); break;
        case opParamStdWString:
            v.kind = KeyValue::wtext;
            v.w = reinterpret_cast<const std::u16string*>(at)->c_str();
            break;
        case opParamReference: v.kind = KeyValue::reference; v.i = load<uint32_t>(at); break;
        case opRectConst: v.kind = KeyValue::rectangle; v.p = n->rvalue; break;
        case opParamRectangle: v.kind = KeyValue::rectangle; v.p = at; break;
        case opParamRectanglePtr: v.kind = KeyValue::rectangle; v.p = load<const void*>(at); break;
        case opParamRawBinary: v.kind = KeyValue::raw; v.p = at; break;
        case opParamRawBinaryPtr: v.kind = KeyValue::raw; v.p = load<const void*>(at); break;
        case opParamArrayOfRef: case opParamArrayOfInt4: case opParamArrayOfRefPtr: case opParamArrayOfInt4Ptr: {
            // The view the comparison of the select sees: an array without items is empty. Arrays of 8-byte
            // elements are compared element by element with another width than the field's and are not keys.
            const dbAnyArray* a = n->cop == opParamArrayOfRef || n->cop == opParamArrayOfInt4
                                      ? reinterpret_cast<const dbAnyArray*>(at)
                                      : load<const dbAnyArray*>(at);
            v.kind = KeyValue::array;
            if (a != nullptr && a->items != nullptr) {
                v.view.len = a->len;
                v.view.items = a->items;
            }
            break;
        }
        default: break;
    }
    if ((v.kind == KeyValue::text && v.s == nullptr) || (v.kind == KeyValue::wtext && v.w == nullptr) ||
        ((v.kind == KeyValue::rectangle || v.kind == KeyValue::raw) && v.p == nullptr)) {
        v.kind = KeyValue::none;  // the select itself reports the missing value
    }
    return v;
}

// One bound of a search, converted to the field's stored type.
struct KeySlot {
    union {
        int8_t i1;
        int16_t i2;
        int32_t i4;
        int64_t i8;
        float r4;
        double r8;
        bool b;
        oid_t ref;
    };
    dbAnyArray view;  // an array key
    KeySlot() : i8(0) {}
};

// Where a value lies against the values the field's type can hold.
enum class Fit { inside, below, above, unusable };

Fit clampInteger(int64_t v, int64_t lo, int64_t hi) { return v < lo ? Fit::below : v > hi ? Fit::above : Fit::inside; }

// Converts a value into the slot in the field's stored type; the slot's address (or text) becomes the key.
Fit convert(const KeyValue& v, const dbFieldDescriptor* fd, KeySlot& slot, const void*& key) {
    key = &slot;
    switch (fd->type) {
        case dbField::tpBoolean:
            if (v.kind != KeyValue::integer) return Fit::unusable;
            slot.b = v.i != 0;
            return Fit::inside;
        case dbField::tpInt1:
        case dbField::tpInt2:
        case dbField::tpInt4:
        case dbField::tpInt8: {
            if (v.kind != KeyValue::integer) return Fit::unusable;
            const int bits = fd->type == dbField::tpInt1 ? 8 : fd->type == dbField::tpInt2 ? 16 : fd->type == dbField::tpInt4 ? 32 : 64;
            const int64_t hi = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (bits - 1)) - 1;
            const Fit fit = clampInteger(v.i, -hi - 1, hi);
            if (fit != Fit::inside) return fit;
            if (bits == 8) slot.i1 = int8_t(v.i);
            else if (bits == 16) slot.i2 = int16_t(v.i);
            else if (bits == 32) slot.i4 = int32_t(v.i);
            else slot.i8 = v.i;
            return Fit::inside;
        }
        case dbField::tpReal4:
            // A double that a float cannot hold exactly would compare differently in the index than in a scan.
            if (v.kind != KeyValue::real || v.r != v.r || double(float(v.r)) != v.r) return Fit::unusable;
            slot.r4 = float(v.r);
            return Fit::inside;
        case dbField::tpReal8:
            if (v.kind != KeyValue::real || v.r != v.r) return Fit::unusable;
            slot.r8 = v.r;
            return Fit::inside;
        case dbField::tpReference:
            if (v.kind != KeyValue::reference) return Fit::unusable;
            slot.ref = oid_t(v.i);
            return Fit::inside;
        case dbField::tpString:
            if (v.kind != KeyValue::text) return Fit::unusable;
            key = v.s;
            return Fit::inside;
        case dbField::tpWString:
            if (v.kind != KeyValue::wtext) return Fit::unusable;
            key = v.w;
            return Fit::inside;
        case dbField::tpRawBinary:
            if (v.kind != KeyValue::raw) return Fit::unusable;
            key = v.p;
            return Fit::inside;
        case dbField::tpArray:
            if (v.kind != KeyValue::array || fd->elementSize != 4 || fd->compareKeys == nullptr) return Fit::unusable;
            slot.view.len = v.view.len;
            slot.view.items = v.view.items;
            key = &slot.view;
            return Fit::inside;
        default:
            return Fit::unusable;
    }
}

bool isEquality(int cop) {
    return cop == opIntEq || cop == opRealEq || cop == opBoolEq || cop == opRefEq || cop == opStringEq ||
           cop == opWStringEq || cop == opArrayEq || cop == opRawEq;
}
bool isBetween(int cop) {
    return cop == opIntBetween || cop == opRealBetween || cop == opStringBetween || cop == opWStringBetween ||
           cop == opArrayBetween || cop == opRawBetween;
}
// -1 less, -2 less or equal, 1 greater, 2 greater or equal, 0 none.
int rangeKind(int cop) {
    switch (cop) {
        case opIntLt: case opRealLt: case opStringLt: case opWStringLt: case opArrayLt: case opRawLt: return -1;
        case opIntLe: case opRealLe: case opStringLe: case opWStringLe: case opArrayLe: case opRawLe: return -2;
        case opIntGt: case opRealGt: case opStringGt: case opWStringGt: case opArrayGt: case opRawGt: return 1;
        case opIntGe: case opRealGe: case opStringGe: case opWStringGe: case opArrayGe: case opRawGe: return 2;
        default: return 0;
    }
}

// The rectangle index's search code of a rectangle comparison of the field with a value, or -1. Each code
// picks exactly the stored rectangles the comparison holds for: = equal, > contains and differs, >= contains,
// < lies inside and differs, <= lies inside, OVERLAPS shares a point (touching counts).
int rectangleCode(int cop) {
    switch (cop) {
        case opRectEq: return dbRectEqual;
        case opRectOverlaps: return dbRectOverlaps;
        case opRectGt: return dbRectContainsStrictly;
        case opRectGe: return dbRectContains;
        case opRectLt: return dbRectInsideStrictly;
        case opRectLe: return dbRectInside;
        default: return -1;
    }
}

// Whether two keys of the field are equal by the field's own comparison, so that a BETWEEN with them is one
// exact key.
bool sameKey(const dbFieldDescriptor* fd, const void* a, const void* b) {
    switch (fd->type) {
        case dbField::tpString:
        case dbField::tpWString:
            return fd->compareKeys(a, b, dbWholeKey) == 0;
        case dbField::tpRawBinary:
            return (fd->compareKeys != nullptr ? fd->compareKeys : dbCompareRaw)(a, b, size_t(fd->storedSize)) == 0;
        case dbField::tpArray:
            return fd->compareKeys(a, b, 0) == 0;
        default:
            return std::memcmp(a, b, sizeof(int64_t)) == 0;
    }
}

// Runs one search: the hash index for an exact key when the field has one, else the T-tree.
bool runSearch(dbDatabase* db, dbFieldDescriptor* fd, dbIndexSearch& s, bool exact) {
    dbQueryExecutor::counters().indexSearches += 1;
    if (exact && fd->hashTable != 0) return dbHashIndex::find(db, fd->hashTable, s);
    return dbTreeIndex::find(db, fd->tTree, s);
}

template <class C>
size_t textLength(const C* p) {
    size_t n = 0;
    while (p[n] != 0) n++;
    return n;
}

// The position of the first '%', '_' or escape character, or -1.
template <class C>
long findWildcard(const C* pattern, C escape) {
    for (long i = 0; pattern[i] != 0; i++) {
        if (pattern[i] == C('%') || pattern[i] == C('_') || (escape != 0 && pattern[i] == escape)) return i;
    }
    return -1;
}

}  // namespace

bool dbQueryExecutor::orderedTraversal(dbAnyCursor& c, const dbCompiledQuery& q) {
    const dbOrderKey* key = q.order;
    if (key == nullptr || key->next != nullptr || key->expr != nullptr || key->field == nullptr) return false;
    dbFieldDescriptor* fd = key->field;
    if (fd->type == dbField::tpRectangle || fd->tTree == 0) return false;
    counters().indexSearches += 1;
    if (q.limitSpecified) applyQueryLimit(c, q);
    dbDatabase* db = c.db;
    AcceptContext ctx{tableRecord(db, c.table->tableId), c.parameterBase, nullptr};
    dbIndexSearch s = searchRequest(db, c, fd, fd->type, ctx);
    s.filter = q.tree->cop == opVoid ? nullptr : q.tree;
    if (key->ascending) {
        dbTreeIndex::traverseAscending(db, fd->tTree, s);
    } else {
        dbTreeIndex::traverseDescending(db, fd->tTree, s);
    }
    return true;
}

bool dbQueryExecutor::selectionFull(const dbAnyCursor& c) {
    return c.selection.nRows >= c.selectionLimit || c.selection.nRows >= c.statementCount;
}

namespace {

// The record's bytes and size.
const unsigned char* recordBytes(dbDatabase* db, oid_t oid, size_t& size) { return dbExprEvaluator::recordOf(db, oid, size); }

[[noreturn]] void assertionFailed(dbDatabase* db, const char* what) {
    db->reportError(dbAssertionFailed, what);
    throw dbException(dbAssertionFailed, what);
}

bool isFieldLoad(const dbExprNode* n) {
    const int shape = dbExprNode::nodeShapes[n->cop];
    return (shape == shapeLoad && n->cop < opInvokeBool) || (shape == shapeLoadSelf && n->cop < opInvokeSelfBool);
}

// A reference that is an element of an array: "[]" of an array of references, loaded from an array element.
bool isArrayElementReference(const dbExprNode* n) {
    return n->cop == opLoadReference && n->ref.field != nullptr && n->ref.field->type == dbField::tpReference &&
           (n->ref.field->layoutFlags & dbFieldDescriptor::IN_ARRAY) != 0;
}

// Whether every step of the reference path (the base of a loaded field) can be walked back through an inverse
// field, from the top of the path down to a reference or array field of the tested record. An array element
// is taken only when its index is the variable of the innermost EXISTS level not used yet, and every EXISTS
// level around the comparison must be used so: the search then finds the records for which some element
// leads to a qualifying record, as EXISTS does.
bool pathHasInverses(const dbExprNode* path, int existsCount) {
    for (int depth = 0; depth < 256 && path != nullptr; depth++) {
        switch (path->cop) {
            case opDeref:
                path = path->operand[0];
                continue;
            case opArrayElement: {
                const dbExprNode* index = path->operand[1];
                if (existsCount == 0 || index->cop != opFreeVar || int(index->offs) != existsCount - 1) return false;
                existsCount -= 1;
                path = path->operand[0];
                continue;
            }
            case opLoadReference:
                if (isArrayElementReference(path)) {
                    path = path->ref.base;
                    continue;
                }
                [[fallthrough]];
            case opLoadArray:
                if (path->ref.field == nullptr || path->ref.field->inverseField == nullptr) return false;
                path = path->ref.base;
                continue;
            case opLoadSelfReference:
            case opLoadSelfArray:
                return path->ref.field != nullptr && path->ref.field->inverseField != nullptr && existsCount == 0;
            default:
                return false;
        }
    }
    return false;
}

// The load of the reference or array field of the path's step: dereferences, array elements and the element
// references of arrays skipped.
const dbExprNode* stepField(const dbExprNode* path) {
    for (int depth = 0; depth < 256 && path != nullptr; depth++) {
        if (path->cop == opDeref || path->cop == opArrayElement) {
            path = path->operand[0];
        } else if (isArrayElementReference(path)) {
            path = path->ref.base;
        } else {
            return path;
        }
    }
    return nullptr;
}

// Whether each step of the reference path is a plain reference field with a hash index or a T-tree, down to a
// reference field of the tested record.
bool pathHasIndexedReferences(const dbExprNode* path) {
    for (int depth = 0; depth < 256 && path != nullptr && path->cop == opDeref; depth++) {
        const dbExprNode* load = path->operand[0];
        if (load->cop != opLoadSelfReference && load->cop != opLoadReference) return false;
        const dbFieldDescriptor* fd = load->ref.field;
        if (fd == nullptr || fd->type != dbField::tpReference || (fd->hashTable == 0 && fd->tTree == 0)) return false;
        if (fd->layoutFlags & dbFieldDescriptor::IN_ARRAY) return false;
        if (load->cop == opLoadSelfReference) return true;
        path = load->ref.base;
    }
    return false;
}

// A narrow or wide text value of a bound variable or constant of the kinds the prefix form takes.
bool prefixValue(const dbExprNode* n, bool wide, size_t base, KeyValue& v) {
    static const int narrowKinds[] = {opParamString, opParamStringPtr, opParamStdString, opStringConst};
    static const int wideKinds[] = {opParamWString, opParamWStringPtr, opParamStdWString, opWStringConst};
    const int* kinds = wide ? wideKinds : narrowKinds;
    bool taken = false;
    for (int i = 0; i < 4; i++) taken = taken || n->cop == kinds[i];
    if (!taken) return false;
    v = valueOf(n, base);
    return v.kind == (wide ? KeyValue::wtext : KeyValue::text);
}

// A LIKE whose value operand is the field loaded through a reference path, rebuilt to load the same field of
// the tested record; shares the pattern and escape operands with the original, which it never frees.
struct SelfLike {
    dbExprNode* node = nullptr;
    SelfLike(const dbExprNode* like, dbFieldDescriptor* fd, bool wide) {
        dbExprNode* load = new dbExprNode(wide ? opLoadSelfWString : opLoadSelfString, fd, nullptr);
        load->offs = uint32_t(fd->storedOffset);
        const int operands = dbExprNode::nodeOperands[like->cop];
        node = new dbExprNode(like->cop, load, like->operand[1], operands == 3 ? like->operand[2] : nullptr);
    }
    ~SelfLike() {
        dbExprNode* load = node->operand[0];
        node->detachOperands();
        delete node;
        delete load;
    }
    SelfLike(const SelfLike&) = delete;
    SelfLike& operator=(const SelfLike&) = delete;
};

}  // namespace

dbQueryExecutor::dbSelectCounters& dbQueryExecutor::counters() {
    thread_local dbSelectCounters perThread;
    return perThread;
}

bool dbQueryExecutor::followInverses(dbAnyCursor& c, const dbExprNode* path, const dbExprNode* filter,
                                     const dbTable* table, oid_t found) {
    dbDatabase* db = c.db;
    const dbExprNode* load = stepField(path);
    if (load == nullptr || load->ref.field == nullptr || load->ref.field->inverseField == nullptr) {
        assertionFailed(db, "index_road.cpp: the reference path has no inverse field");
    }
    const dbFieldDescriptor* inverse = load->ref.field->inverseField;
    size_t size = 0;
    const unsigned char* rec = recordBytes(db, found, size);
    const size_t offs = size_t(inverse->storedOffset);
    std::vector<oid_t> back;
    if (inverse->type == dbField::tpReference) {
        if (offs > size || size - offs < 4) db->corrupted("a field leaves its record", int(found));
        back.push_back(unaligned::load<oid_t>(rec + offs));
    } else if (inverse->type == dbField::tpArray && inverse->componentList != nullptr &&
               inverse->componentList->type == dbField::tpReference) {
        if (offs > size || size - offs < 8) db->corrupted("a field leaves its record", int(found));
        const uint32_t n = unaligned::load<uint32_t>(rec + offs);
        const uint32_t at = unaligned::load<uint32_t>(rec + offs + 4);
        if (at > size || uint64_t(n) * 4 > size - at) {
            db->corrupted("a text or array leaves its record", int(found));
        }
        for (uint32_t i = 0; i < n; i++) back.push_back(unaligned::load<oid_t>(rec + at + 4 * size_t(i)));
    } else {
        assertionFailed(db, "index_road.cpp: fd->type == dbField::tpReference");
    }
    const bool self = load->cop == opLoadSelfReference || load->cop == opLoadSelfArray;
    for (const oid_t oid : back) {
        if (oid == 0) continue;
        if (!self) {
            if (!followInverses(c, load->ref.base, filter, table, oid)) return false;
        } else if (filter == nullptr || dbEvaluateCondition(db, filter, oid, table, c.parameterBase)) {
            if (!c.add(oid)) return false;
        }
    }
    return true;
}

bool dbQueryExecutor::selectThroughIndex(dbAnyCursor& c, const dbExprNode* node, const dbExprNode* andNode,
                                         dbFieldDescriptor*& indexed, bool& ordered) {
    int existsCount = 0;
    while (node->cop == opExists && existsCount < 64) {
        node = node->operand[0];
        existsCount += 1;
    }
    const int cop = node->cop;
    const int operands = dbExprNode::nodeShapes[cop] == shapeOperands ? dbExprNode::nodeOperands[cop] : 0;
    if (operands < 2 && cop != opIsNull) return false;
    if (operands < 1) return false;
    if (existsCount == 0 && (cop == opStringLike || cop == opWStringLike) &&
        searchTextPrefixes(c, node, andNode, indexed, ordered)) {
        return true;
    }
    const dbExprNode* field = node->operand[0];
    if (!isFieldLoad(field)) return false;
    dbFieldDescriptor* fd = field->ref.field;
    if (fd == nullptr || (fd->hashTable == 0 && fd->tTree == 0)) return false;
    if (dbExprNode::nodeShapes[field->cop] == shapeLoadSelf) {
        return existsCount == 0 && searchField(c, c.table, nullptr, node, andNode, indexed, ordered);
    }
    const dbExprNode* path = field->ref.base;
    dbTableDescriptor* own = fd->ownerTable;
    if (path == nullptr || own == nullptr) return false;
    if (pathHasInverses(path, existsCount)) {
        // Search the field's own table, then walk back from each record found to the records referring to it.
        std::vector<oid_t> found;
        if (!searchField(c, own, &found, node, nullptr, indexed, ordered)) return false;
        ordered = false;
        startDuplicateCheck(c);
        const dbTable* table = tableRecord(c.db, c.table->tableId);
        const dbExprNode* filter = andNode != nullptr ? andNode->operand[1] : nullptr;
        for (const oid_t oid : found) {
            if (!followInverses(c, path, filter, table, oid)) break;
        }
        return true;
    }
    if (existsCount == 0 && pathHasIndexedReferences(path)) {
        return searchThroughReferences(c, node, andNode, own, indexed, ordered);
    }
    return false;
}

bool dbQueryExecutor::searchThroughReferences(dbAnyCursor& c, const dbExprNode* node, const dbExprNode* andNode,
                                              dbTableDescriptor* own, dbFieldDescriptor*& indexed, bool& ordered) {
    dbDatabase* db = c.db;
    const dbExprNode* load = node->operand[0]->ref.base->operand[0];  // the reference nearest the field
    if (load->ref.field->type != dbField::tpReference) assertionFailed(db, "index_road.cpp: refField->type == dbField::tpReference");
    std::vector<oid_t> found;
    if (!searchField(c, own, &found, node, nullptr, indexed, ordered)) return false;
    ordered = false;
    const dbTable* table = tableRecord(db, c.table->tableId);
    std::vector<oid_t> next;
    for (;;) {
        dbFieldDescriptor* ref = load->ref.field;
        if (ref->type != dbField::tpReference) assertionFailed(db, "index_road.cpp: refField->type == dbField::tpReference");
        const bool last = load->cop == opLoadSelfReference;
        // Each record is looked up once; a record holds one value of the reference, so it is found at most once.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        next.clear();
        AcceptContext ctx{table, c.parameterBase, last ? nullptr : &next};
        dbIndexSearch s = searchRequest(db, c, ref, dbField::tpReference, ctx);
        s.filter = last ? const_cast<dbExprNode*>(andNode) : nullptr;
        for (const oid_t oid : found) {
            KeySlot key;
            key.ref = oid;
            s.lowKey = s.highKey = &key;
            s.lowInclusive = s.highInclusive = 1;
            s.visitedNodes = 0;
            if (!runSearch(db, ref, s, true)) return true;  // the cursor is full
        }
        if (last) return true;
        found.swap(next);
        load = load->ref.base->operand[0];
    }
}

bool dbQueryExecutor::searchTextPrefixes(dbAnyCursor& c, const dbExprNode* node, const dbExprNode* andNode,
                                         dbFieldDescriptor*& indexed, bool& ordered) {
    const bool wide = node->cop == opWStringLike;
    if (node->cop != opStringLike && !wide) return false;
    const dbExprNode* concat = node->operand[1];
    if (concat->cop != (wide ? opWStringConcat : opStringConcat)) return false;
    const dbExprNode* load = concat->operand[0];
    const dbExprNode* percent = concat->operand[1];
    if (load->cop != (wide ? opLoadSelfWString : opLoadSelfString)) return false;
    dbFieldDescriptor* fd = load->ref.field;
    if (fd == nullptr || fd->tTree == 0 || fd->type != (wide ? dbField::tpWString : dbField::tpString)) return false;
    if (wide ? !(percent->cop == opWStringConst && percent->wsvalue.str[0] == u'%' && percent->wsvalue.str[1] == 0)
             : !(percent->cop == opStringConst && percent->svalue.str[0] == '%' && percent->svalue.str[1] == 0)) {
        return false;
    }
    KeyValue value;
    if (!prefixValue(node->operand[0], wide, c.parameterBase, value)) return false;

    dbDatabase* db = c.db;
    std::unordered_set<oid_t> seen;
    AcceptContext ctx{tableRecord(db, c.table->tableId), c.parameterBase, nullptr, &seen, nullptr};
    dbIndexSearch s = searchRequest(db, c, fd, fd->type, ctx);
    // The keys equal to a prefix of the value match; a tree that ignores case also finds other cases of them,
    // which the LIKE itself sorts out.
    dbExprNode* like = const_cast<dbExprNode*>(andNode != nullptr ? andNode : node);
    const bool caseBlind = (fd->indexFlags & NOCASE_INDEX) != 0;
    s.filter = caseBlind ? like : andNode != nullptr ? andNode->operand[1] : nullptr;
    s.lowKey = s.highKey = wide ? static_cast<const void*>(value.w) : static_cast<const void*>(value.s);
    s.lowInclusive = s.highInclusive = 1;
    s.prefixChars = 0;
    indexed = fd;
    ordered = false;
    counters().indexSearches += 1;
    if (!dbTreeIndex::findByPrefix(db, fd->tTree, s)) return true;

    // A key holding '%' or '_' is a pattern of its own: it matches when the characters before its first one
    // are the value's, so the keys that begin with a prefix of the value followed by '%' or '_' are walked as
    // well and the LIKE is tested on each that the search above did not take.
    ctx.seen = nullptr;
    ctx.skip = &seen;
    s.filter = like;
    const size_t length = wide ? textLength(value.w) : textLength(value.s);
    std::string narrow;
    std::u16string broad;
    for (size_t k = 0; k <= length; k++) {
        for (const char wildcard : {'%', '_'}) {
            if (wide) {
                broad.assign(value.w, k);
                broad.push_back(char16_t(wildcard));
                s.lowKey = broad.c_str();
            } else {
                narrow.assign(value.s, k);
                narrow.push_back(wildcard);
                s.lowKey = narrow.c_str();
            }
            s.lowInclusive = 1;
            s.highKey = nullptr;
            s.prefixChars = int(k + 1);
            s.visitedNodes = 0;
            counters().indexSearches += 1;
            if (!dbTreeIndex::find(db, fd->tTree, s)) return true;
        }
    }
    return true;
}

bool dbQueryExecutor::searchField(dbAnyCursor& c, dbTableDescriptor* searched, std::vector<oid_t>* collect,
                                  const dbExprNode* node, const dbExprNode* andNode, dbFieldDescriptor*& indexed,
                                  bool& ordered) {
    const int cop = node->cop;
    const int operands = dbExprNode::nodeShapes[cop] == shapeOperands ? dbExprNode::nodeOperands[cop] : 0;
    if (operands < 2 && cop != opIsNull) return false;
    if (operands < 1) return false;
    const dbExprNode* field = node->operand[0];
    const bool own = dbExprNode::nodeShapes[field->cop] == shapeLoadSelf && field->cop < opInvokeSelfBool;
    const bool referenced = collect != nullptr && dbExprNode::nodeShapes[field->cop] == shapeLoad && field->cop < opInvokeBool;
    if (!own && !referenced) return false;
    dbFieldDescriptor* fd = field->ref.field;
    if (fd == nullptr || (fd->hashTable == 0 && fd->tTree == 0)) return false;
    for (int i = 1; i < operands; i++) {
        if (!node->operand[i]->isConstantOrParameter()) return false;
    }

    // A case-blind index finds every case variant: the comparison itself then picks the right ones, and a range
    // in case-blind order is not the one the comparison means.
    const bool caseBlind = (fd->type == dbField::tpString || fd->type == dbField::tpWString) &&
                           (fd->indexFlags & NOCASE_INDEX) != 0;
    if (caseBlind && !isEquality(cop)) return false;

    dbDatabase* db = c.db;
    AcceptContext ctx{tableRecord(db, searched->tableId), c.parameterBase, collect};
    if (fd->ownerTable != nullptr && fd->ownerTable->tableId == searched->tableId) {
        // The field's own table is the one searched: its table record is read already.
        ctx.indexedTable = ctx.table;
        ctx.indexedField = fd;
    }
    dbIndexSearch s = searchRequest(db, c, fd, fd->type, ctx);
    s.filter = andNode != nullptr ? andNode->operand[1] : nullptr;
    if (caseBlind && collect != nullptr) return false;  // the comparison reads through the path
    if (caseBlind) s.filter = const_cast<dbExprNode*>(andNode != nullptr ? andNode : node);
    ordered = true;

    if (fd->type == dbField::tpRectangle) {
        // The rectangle index (kept where other fields keep their T-tree) answers the rectangle comparisons.
        const int code = rectangleCode(cop);
        if (code < 0 || fd->tTree == 0) return false;
        const KeyValue v = valueOf(node->operand[1], c.parameterBase);
        if (v.kind != KeyValue::rectangle) return false;
        dbRectangle wanted;
        std::memcpy(&wanted, v.p, sizeof wanted);
        // The tree skips every branch whose cover does not overlap the rectangle; for a rectangle whose low
        // lies above its high that would skip records the comparison holds for, so a scan answers it.
        if (wanted.boundary[0] > wanted.boundary[2] || wanted.boundary[1] > wanted.boundary[3]) return false;
        s.lowKey = &wanted;
        s.lowInclusive = code;
        indexed = fd;
        ordered = false;
        counters().indexSearches += 1;
        dbRectIndex::find(db, fd->tTree, s);
        return true;
    }

    if (cop == opIsNull) {
        if (fd->type != dbField::tpReference) return false;
        KeySlot none;
        none.ref = 0;
        s.lowKey = s.highKey = &none;
        indexed = fd;
        runSearch(db, fd, s, true);
        return true;
    }

    if (isEquality(cop) || isBetween(cop) || rangeKind(cop) != 0) {
        KeySlot low, high;
        const KeyValue first = valueOf(node->operand[1], c.parameterBase);
        const void* lowKey = nullptr;
        const void* highKey = nullptr;
        const Fit lowFit = convert(first, fd, low, lowKey);
        if (lowFit == Fit::unusable) return false;
        if (isEquality(cop)) {
            indexed = fd;
            if (lowFit != Fit::inside) return true;  // no stored value equals it
            s.lowKey = s.highKey = lowKey;
            runSearch(db, fd, s, true);
            return true;
        }
        if (isBetween(cop)) {
            const Fit highFit = convert(valueOf(node->operand[2], c.parameterBase), fd, high, highKey);
            if (highFit == Fit::unusable) return false;
            const bool exact =
                fd->hashTable != 0 && lowFit == Fit::inside && highFit == Fit::inside && sameKey(fd, lowKey, highKey);
            if (!exact && fd->tTree == 0) return false;
            indexed = fd;
            if (lowFit == Fit::above || highFit == Fit::below) return true;  // empty range
            s.lowKey = lowFit == Fit::below ? nullptr : lowKey;
            s.highKey = highFit == Fit::above ? nullptr : highKey;
            runSearch(db, fd, s, exact);
            return true;
        }
        if (fd->tTree == 0) return false;
        indexed = fd;
        const int kind = rangeKind(cop);
        if (kind > 0) {  // a low bound
            if (lowFit == Fit::above) return true;
            s.lowKey = lowFit == Fit::below ? nullptr : lowKey;
            s.lowInclusive = kind == 2;
            s.highKey = nullptr;
        } else {
            if (lowFit == Fit::below) return true;
            s.highKey = lowFit == Fit::above ? nullptr : lowKey;
            s.highInclusive = kind == -2;
            s.lowKey = nullptr;
        }
        counters().indexSearches += 1;
        dbTreeIndex::find(db, fd->tTree, s);
        return true;
    }

    if (cop == opInArrayInt4 || cop == opInArrayInt8 || cop == opInArrayReference) {
        const int wanted = cop == opInArrayInt4 ? dbField::tpInt4 : cop == opInArrayInt8 ? dbField::tpInt8 : dbField::tpReference;
        if (fd->type != wanted) return false;
        const dbExprNode* arr = node->operand[1];
        const char* at = dbExprNode::nodeShapes[arr->cop] == shapeParam ? static_cast<const char*>(arr->param.ptr) + c.parameterBase : nullptr;
        const dbAnyArray* a = nullptr;
        switch (arr->cop) {
            case opParamArrayOfInt4: case opParamArrayOfInt8: case opParamArrayOfRef:
                a = reinterpret_cast<const dbAnyArray*>(at);
                break;
            case opParamArrayOfInt4Ptr: case opParamArrayOfInt8Ptr: case opParamArrayOfRefPtr:
                a = load<const dbAnyArray*>(at);
                break;
            default:
                return false;
        }
        indexed = fd;
        ordered = false;  // the array's order, not the key order
        startDuplicateCheck(c);
        const size_t width = cop == opInArrayInt8 ? 8 : 4;
        const char* items = a != nullptr ? static_cast<const char*>(a->items) : nullptr;
        for (uint32_t i = 0; a != nullptr && i < a->len; i++) {
            KeySlot k;
            std::memcpy(&k, items + width * i, width);
            s.lowKey = s.highKey = &k;
            s.lowInclusive = s.highInclusive = 1;
            s.visitedNodes = 0;
            if (!runSearch(db, fd, s, true)) break;
        }
        return true;
    }

    if (cop == opStringLike || cop == opStringLikeEscape || cop == opWStringLike || cop == opWStringLikeEscape) {
        const bool wide = cop == opWStringLike || cop == opWStringLikeEscape;
        if (fd->type != (wide ? dbField::tpWString : dbField::tpString)) return false;
        const KeyValue pattern = valueOf(node->operand[1], c.parameterBase);
        if (pattern.kind != (wide ? KeyValue::wtext : KeyValue::text)) return false;
        char16_t escape = 0;
        if (operands == 3) {
            const KeyValue e = valueOf(node->operand[2], c.parameterBase);
            if (e.kind != (wide ? KeyValue::wtext : KeyValue::text)) return false;
            escape = wide ? e.w[0] : char16_t((unsigned char)e.s[0]);
            if (escape == 0) return false;
        }
        const long at = wide ? findWildcard<char16_t>(pattern.w, escape) : findWildcard<char>(pattern.s, char(escape));
        const size_t length = wide ? textLength(pattern.w) : textLength(pattern.s);
        if (at < 0) {
            indexed = fd;
            s.lowKey = s.highKey = wide ? static_cast<const void*>(pattern.w) : static_cast<const void*>(pattern.s);
            runSearch(db, fd, s, true);
            return true;
        }
        if (fd->tTree == 0) return false;
        const char16_t special = wide ? pattern.w[at] : char16_t((unsigned char)pattern.s[at]);
        if (at == 0 && length != 1) return false;
        if (at == 0) {
            if (special != u'%' || special == escape) return false;
            indexed = fd;
            counters().indexSearches += 1;
            dbTreeIndex::find(db, fd->tTree, s);
            return true;
        }
        // Everything from the special character on is tested on each record found, unless it is one final '%'.
        // A record of a referenced table is tested with a LIKE on its own field.
        const bool plainPrefix = special == u'%' && special != escape && size_t(at) + 1 == length;
        std::unique_ptr<SelfLike> selfLike;
        if (!plainPrefix) {
            if (andNode != nullptr) {
                s.filter = const_cast<dbExprNode*>(andNode);
            } else if (own) {
                s.filter = const_cast<dbExprNode*>(node);
            } else {
                selfLike = std::make_unique<SelfLike>(node, fd, wide);
                s.filter = selfLike->node;
            }
        }
        std::string prefix;
        std::u16string wprefix;
        if (wide) {
            wprefix.assign(pattern.w, size_t(at));
            s.lowKey = wprefix.c_str();
        } else {
            prefix.assign(pattern.s, size_t(at));
            s.lowKey = prefix.c_str();
        }
        s.lowInclusive = 1;
        s.highKey = nullptr;
        s.prefixChars = int(at);
        indexed = fd;
        counters().indexSearches += 1;
        dbTreeIndex::find(db, fd->tTree, s);
        return true;
    }
    return false;
}

}  // namespace orvex
