// Answering a comparison of a select from the index of a field of the cursor's table.
//
// The executor hands over the first conjunct of an AND, or each member of an OR chain in turn. A comparison of
// an indexed field (always the first operand) with constants and bound variables becomes a key range of the
// field's T-tree, or an exact key of its hash index; a field IN a bound array one exact search per element; a
// LIKE whose pattern starts with ordinary characters a prefix walk of the T-tree. Each record found is tested
// with the rest of the condition before the cursor takes it.
//
// A key is compared in the field's stored type. A value that does not fit that type is never cut to its low
// bits: an equality with it finds nothing, and a range bound beyond the type's limits either drops out (no
// stored value lies past it) or leaves the range empty, so the index answers exactly what a scan would.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "array.h"
#include "compiled_query.h"
#include "cursor.h"
#include "database.h"
#include "descriptor.h"
#include "hash_index.h"
#include "query_evaluator.h"
#include "query_execution.h"
#include "query_node.h"
#include "ttree.h"

namespace orvex {

namespace {

// What a found record must still pass, and where it goes.
struct AcceptContext {
    const dbTable* table;
    size_t parameterBase;
    std::vector<oid_t>* collect;  // records of another table, gathered rather than added to the cursor
};

bool acceptRecord(dbIndexSearch& s, oid_t oid) {
    const auto* ctx = static_cast<const AcceptContext*>(s.acceptContext);
    if (s.filter != nullptr && !dbEvaluateCondition(s.db, s.filter, oid, ctx->table, ctx->parameterBase)) return true;
    if (ctx->collect != nullptr) {
        ctx->collect->push_back(oid);
        return true;
    }
    return s.cursor->add(oid);
}

const dbTable* tableRecord(dbDatabase* db, oid_t tableId) {
    size_t size = 0;
    const unsigned char* rec = dbExprEvaluator::recordOf(db, tableId, size);
    if (size < sizeof(dbTable)) {
        db->reportError(dbAccessToDeletedObject, "Database file was corrupted: a table record is too short", int(tableId));
        throw dbException(dbAccessToDeletedObject, "Database file was corrupted: a table record is too short", int(tableId));
    }
    return reinterpret_cast<const dbTable*>(rec);
}

// The value of a constant or bound variable operand.
struct KeyValue {
    enum Kind { none, integer, real, text, wtext, reference } kind = none;
    int64_t i = 0;
    double r = 0;
    const char* s = nullptr;
    const char16_t* w = nullptr;
};

template <class T>
T loadAt(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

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
        case opParamBool: v.kind = KeyValue::integer; v.i = loadAt<bool>(at) ? 1 : 0; break;
        case opParamInt1: v.kind = KeyValue::integer; v.i = loadAt<int8_t>(at); break;
        case opParamInt2: v.kind = KeyValue::integer; v.i = loadAt<int16_t>(at); break;
        case opParamInt4: v.kind = KeyValue::integer; v.i = loadAt<int32_t>(at); break;
        case opParamInt8: v.kind = KeyValue::integer; v.i = loadAt<int64_t>(at); break;
        case opParamReal4: v.kind = KeyValue::real; v.r = loadAt<float>(at); break;
        case opParamReal8: v.kind = KeyValue::real; v.r = loadAt<double>(at); break;
        case opParamString: v.kind = KeyValue::text; v.s = at; break;
        case opParamStringPtr: v.kind = KeyValue::text; v.s = loadAt<const char*>(at); break;
        case opParamStdString: v.kind = KeyValue::text; v.s = reinterpret_cast<const std::string*>(at)->c_str(); break;
        case opParamWString: v.kind = KeyValue::wtext; v.w = reinterpret_cast<const char16_t*>(at); break;
        case opParamWStringPtr: v.kind = KeyValue::wtext; v.w = loadAt<const char16_t*>(at); break;
        case opParamStdWString:
            v.kind = KeyValue::wtext;
            v.w = reinterpret_cast<const std::u16string*>(at)->c_str();
            break;
        case opParamReference: v.kind = KeyValue::reference; v.i = loadAt<uint32_t>(at); break;
        default: break;
    }
    if ((v.kind == KeyValue::text && v.s == nullptr) || (v.kind == KeyValue::wtext && v.w == nullptr)) v.kind = KeyValue::none;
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
    const void* text = nullptr;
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
        default:
            return Fit::unusable;
    }
}

bool isEquality(int cop) {
    return cop == opIntEq || cop == opRealEq || cop == opBoolEq || cop == opRefEq || cop == opStringEq || cop == opWStringEq;
}
bool isBetween(int cop) {
    return cop == opIntBetween || cop == opRealBetween || cop == opStringBetween || cop == opWStringBetween;
}
// -1 less, -2 less or equal, 1 greater, 2 greater or equal, 0 none.
int rangeKind(int cop) {
    switch (cop) {
        case opIntLt: case opRealLt: case opStringLt: case opWStringLt: return -1;
        case opIntLe: case opRealLe: case opStringLe: case opWStringLe: return -2;
        case opIntGt: case opRealGt: case opStringGt: case opWStringGt: return 1;
        case opIntGe: case opRealGe: case opStringGe: case opWStringGe: return 2;
        default: return 0;
    }
}

// Runs one search: the hash index for an exact key when the field has one, else the T-tree.
bool runSearch(dbDatabase* db, dbFieldDescriptor* fd, dbIndexSearch& s, bool exact) {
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
    if (q.limitSpecified) applyQueryLimit(c, q);
    dbDatabase* db = c.db;
    AcceptContext ctx{tableRecord(db, c.table->tableId), c.parameterBase, nullptr};
    dbIndexSearch s;
    s.db = db;
    s.cursor = &c;
    s.keyType = fd->type;
    s.keyOffset = fd->storedOffset;
    s.keyField = fd;
    s.filter = q.tree->cop == opVoid ? nullptr : q.tree;
    s.accept = acceptRecord;
    s.acceptContext = &ctx;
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

// Whether every step of the reference path (the base of a loaded field) can be walked back through an inverse
// field. Only plain references and arrays of references along the path are taken.
bool pathHasInverses(const dbExprNode* path) {
    for (int depth = 0; depth < 64; depth++) {
        if (path->cop != opDeref) return false;
        const dbExprNode* load = path->operand[0];
        if (load->cop != opLoadSelfReference && load->cop != opLoadReference) return false;
        const dbFieldDescriptor* fd = load->ref.field;
        if (fd == nullptr || fd->inverseField == nullptr) return false;
        if (load->cop == opLoadSelfReference) return true;
        path = load->ref.base;
    }
    return false;
}

// The table whose records the path's last dereference reaches.
dbTableDescriptor* pathTarget(const dbExprNode* path) { return path->operand[0]->ref.field->targetTable; }

}  // namespace

bool dbQueryExecutor::followInverses(dbAnyCursor& c, const dbExprNode* path, const dbExprNode* filter,
                                     const dbTable* table, oid_t found) {
    dbDatabase* db = c.db;
    const dbExprNode* load = path->operand[0];
    const dbFieldDescriptor* inverse = load->ref.field->inverseField;
    size_t size = 0;
    const unsigned char* rec = recordBytes(db, found, size);
    const size_t offs = size_t(inverse->storedOffset);
    std::vector<oid_t> back;
    if (inverse->type == dbField::tpReference) {
        if (offs > size || size - offs < 4) throw dbException(dbAccessToDeletedObject, "Database file was corrupted: a field leaves its record", int(found));
        back.push_back(loadAt<oid_t>(rec + offs));
    } else if (inverse->type == dbField::tpArray && inverse->componentList != nullptr &&
               inverse->componentList->type == dbField::tpReference) {
        if (offs > size || size - offs < 8) throw dbException(dbAccessToDeletedObject, "Database file was corrupted: a field leaves its record", int(found));
        const uint32_t n = loadAt<uint32_t>(rec + offs);
        const uint32_t at = loadAt<uint32_t>(rec + offs + 4);
        if (at > size || uint64_t(n) * 4 > size - at) {
            throw dbException(dbAccessToDeletedObject, "Database file was corrupted: a text or array leaves its record", int(found));
        }
        for (uint32_t i = 0; i < n; i++) back.push_back(loadAt<oid_t>(rec + at + 4 * size_t(i)));
    } else {
        db->reportError(dbAssertionFailed, "index_select.cpp: fd->type == dbField::tpReference");
        throw dbException(dbAssertionFailed, "index_select.cpp: fd->type == dbField::tpReference");
    }
    for (const oid_t oid : back) {
        if (oid == 0) continue;
        if (load->cop != opLoadSelfReference) {
            if (!followInverses(c, load->ref.base, filter, table, oid)) return false;
        } else if (filter == nullptr || dbEvaluateCondition(db, filter, oid, table, c.parameterBase)) {
            if (!c.add(oid)) return false;
        }
    }
    return true;
}

bool dbQueryExecutor::selectThroughIndex(dbAnyCursor& c, const dbExprNode* node, const dbExprNode* andNode,
                                         dbFieldDescriptor*& indexed, bool& ordered) {
    const int cop = node->cop;
    const int operands = dbExprNode::nodeShapes[cop] == shapeOperands ? dbExprNode::nodeOperands[cop] : 0;
    if (operands < 2) return false;
    const dbExprNode* field = node->operand[0];
    if (dbExprNode::nodeShapes[field->cop] == shapeLoad && field->cop < opInvokeBool && field->ref.base != nullptr &&
        field->ref.field != nullptr && (field->ref.field->hashTable != 0 || field->ref.field->tTree != 0) &&
        pathHasInverses(field->ref.base)) {
        // A field of a referenced record: search its own table, then walk back to the records referring to it.
        dbTableDescriptor* target = pathTarget(field->ref.base);
        if (target == nullptr) return false;
        std::vector<oid_t> found;
        if (!searchField(c, target, &found, node, nullptr, indexed, ordered)) return false;
        ordered = false;
        startDuplicateCheck(c);
        const dbTable* table = tableRecord(c.db, c.table->tableId);
        const dbExprNode* filter = andNode != nullptr ? andNode->operand[1] : nullptr;
        for (const oid_t oid : found) {
            if (!followInverses(c, field->ref.base, filter, table, oid)) break;
        }
        return true;
    }
    return searchField(c, c.table, nullptr, node, andNode, indexed, ordered);
}

bool dbQueryExecutor::searchField(dbAnyCursor& c, dbTableDescriptor* searched, std::vector<oid_t>* collect,
                                  const dbExprNode* node, const dbExprNode* andNode, dbFieldDescriptor*& indexed,
                                  bool& ordered) {
    const int cop = node->cop;
    const int operands = dbExprNode::nodeShapes[cop] == shapeOperands ? dbExprNode::nodeOperands[cop] : 0;
    if (operands < 2) return false;
    const dbExprNode* field = node->operand[0];
    const bool own = dbExprNode::nodeShapes[field->cop] == shapeLoadSelf && field->cop < opInvokeSelfBool;
    const bool referenced = collect != nullptr && dbExprNode::nodeShapes[field->cop] == shapeLoad && field->cop < opInvokeBool;
    if (!own && !referenced) return false;
    dbFieldDescriptor* fd = field->ref.field;
    if (fd == nullptr || (fd->hashTable == 0 && fd->tTree == 0)) return false;
    for (int i = 1; i < operands; i++) {
        if (!node->operand[i]->isConstantOrParameter()) return false;
    }
    // Rectangle trees answer only rectangle comparisons, which are not taken here.
    if (fd->type == dbField::tpRectangle) return false;

    // A case-blind index finds every case variant: the comparison itself then picks the right ones, and a range
    // in case-blind order is not the one the comparison means.
    const bool caseBlind = (fd->type == dbField::tpString || fd->type == dbField::tpWString) &&
                           (fd->indexFlags & NOCASE_INDEX) != 0;
    if (caseBlind && !isEquality(cop)) return false;

    dbDatabase* db = c.db;
    AcceptContext ctx{tableRecord(db, searched->tableId), c.parameterBase, collect};
    dbIndexSearch s;
    s.db = db;
    s.cursor = &c;
    s.keyType = fd->type;
    s.keyOffset = fd->storedOffset;
    s.keyField = fd;
    s.filter = andNode != nullptr ? andNode->operand[1] : nullptr;
    if (caseBlind && collect != nullptr) return false;  // the comparison reads through the path
    if (caseBlind) s.filter = const_cast<dbExprNode*>(andNode != nullptr ? andNode : node);
    s.accept = acceptRecord;
    s.acceptContext = &ctx;
    ordered = true;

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
            bool exact = false;
            if (fd->hashTable != 0 && lowFit == Fit::inside && highFit == Fit::inside) {
                exact = (fd->type == dbField::tpString || fd->type == dbField::tpWString)
                            ? fd->compareKeys(lowKey, highKey, 2147483647) == 0
                            : std::memcmp(&low, &high, sizeof low.i8) == 0;
            }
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
                a = loadAt<const dbAnyArray*>(at);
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
            dbTreeIndex::find(db, fd->tTree, s);
            return true;
        }
        // Everything from the special character on is tested on each record found, unless it is one final '%'.
        const bool plainPrefix = special == u'%' && special != escape && size_t(at) + 1 == length;
        if (!plainPrefix) s.filter = const_cast<dbExprNode*>(andNode != nullptr ? andNode : node);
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
        dbTreeIndex::find(db, fd->tTree, s);
        return true;
    }
    return false;
}

}  // namespace orvex
