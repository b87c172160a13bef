// The query evaluator: computes a compiled expression tree for one stored record.
//
// The record is read in place (its packed bytes, never unpacked); bound variables are read at the moment the
// tree runs; temporary strings live in an 8 KiB arena of the evaluation, overflowing into heap blocks that go
// with the evaluation state. References are followed through the database's object index. Everything read
// from the record or a referenced record is bounded by the record's stored size: a damaged string, array or
// field that would leave its record is error 14 ("Database file was corrupted: ..."), never a read outside.
//
// Errors (division by zero, index out of range, a null reference followed, ...) are reported through the
// database's raiseError (reportError, or on a parallel scan's worker only a throw), which throws dbException;
// should it return, the evaluator throws the same dbException itself, so an evaluation never goes on past an
// error. The evaluation is locale-free: narrow
// texts compare by unsigned bytes and fold ASCII letters, wide texts compare by 16-bit units.
//
// One evaluation state belongs to one thread; several threads may evaluate the same tree at once (the tree,
// the records and the bound variables are only read; nothing static is written). Methods of record types run
// on those threads too and must only read their record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "query/node.h"
#include "records/key_compare.h"
#include "storage/layout.h"

namespace orvex {

class dbDatabase;

// The value of one evaluation step (its meaning depends on the node's result type).
struct dbEvalValue {
    union {
        int64_t ivalue;  // exprInteger, exprFreeVar
        double fvalue;   // exprReal
        bool bvalue;     // exprBoolean
        oid_t oid;       // exprReference
        struct {
            const char* ptr;  // narrow: the bytes; wide: the units' bytes (possibly unaligned)
            size_t len;       // bytes or units, terminator included
        } str;
        int32_t rect[4];  // exprRectangle
        struct {
            const unsigned char* ptr;    // first element
            size_t count;
            const unsigned char* limit;  // end of the memory the elements lie in
        } array;
        struct {
            const unsigned char* ptr;    // a record or array element (after opDeref, opArrayElement)
            const unsigned char* limit;  // end of the record it lies in
        } addr;
        const unsigned char* raw;  // exprRawBinary
    };
    dbKeyComparator func = nullptr;  // a string field's comparison, or none

    dbEvalValue() : ivalue(0) {}
};

// The state of one evaluation.
class dbInheritedAttribute {
public:
    static constexpr size_t arenaSize = 8192;

    const unsigned char* record = nullptr;  // the stored record being tested
    size_t recordSize = 0;                  // its size (from its header)
    oid_t oid = 0;
    const dbTable* table = nullptr;         // its stored table record (first and last record), or none
    dbDatabase* db = nullptr;
    size_t paramBase = 0;                   // added to every bound variable's address

    struct ExistsSlot {
        int64_t index = 0;
        bool used = false;  // the running iteration indexed with the variable
    };
    ExistsSlot exists[4];
    int unwindLevel = -1;  // an EXISTS variable ran out of range: leave up to that level's EXISTS

    dbInheritedAttribute() = default;
    // The attribute of one stored record of `db`: the record's bytes and size are taken from its header.
    dbInheritedAttribute(dbDatabase* db, const unsigned char* record, oid_t oid, const dbTable* table,
                         size_t paramBase = 0);
    dbInheritedAttribute(const dbInheritedAttribute&) = delete;
    dbInheritedAttribute& operator=(const dbInheritedAttribute&) = delete;
    ~dbInheritedAttribute() { removeTemporaries(); }

    // n bytes from the arena, or from a new temporary block once the arena is used up.
    void* allocate(size_t n);
    // Frees the temporary blocks.
    void removeTemporaries();
    // Arena bytes in use and temporary blocks held (for tests).
    size_t arenaUsed() const { return used; }
    size_t temporaryBlocks() const;

private:
    struct Block {
        Block* next;
    };
    Block* blocks = nullptr;
    size_t used = 0;
    alignas(16) unsigned char arena[arenaSize];
};

// Evaluates `node` for the attribute's record into `result`.
void evaluateExpression(const dbExprNode* node, dbInheritedAttribute& attr, dbEvalValue& result);

// True when the boolean condition holds for the attribute's record (opVoid holds for every record).
bool dbConditionHolds(const dbExprNode* condition, dbInheritedAttribute& attr);

// True when the condition holds for record `oid` of `db`, whose stored table record is `table` (or none);
// bound variables are read at their address + paramBase. A handle that names no record is error 14.
bool dbEvaluateCondition(dbDatabase* db, const dbExprNode* condition, oid_t oid, const dbTable* table,
                         size_t paramBase = 0);

// How the evaluator reaches the database's objects (a friend of dbDatabase).
class dbExprEvaluator {
public:
    // The record a reference designates: oid 0 is error 8; a free handle or internal object error 13; a record
    // that lies outside the file error 14. Returns its address and sets its size.
    static const unsigned char* followReference(dbDatabase* db, oid_t oid, size_t& size);
    // The record `oid` of a table (error 14 when the handle names no record) and its size.
    static const unsigned char* recordOf(dbDatabase* db, oid_t oid, size_t& size);

    // The database's records as one walk under one lock sees them: the mapping's base, the working object
    // index and the file's size, taken once so that a scan does not reach through the database per record.
    // Valid while the lock is held and nothing is written.
    struct RowView {
        const unsigned char* base = nullptr;
        const uint32_t* index = nullptr;
        uint32_t indexSize = 0;
        uint64_t fileSize = 0;

        // The record `oid` and its size when recordOf would give it without complaint; nullptr otherwise,
        // and the caller then calls recordOf, which raises the error.
        const unsigned char* tryRecord(oid_t oid, size_t& size) const {
            if (oid == 0 || oid >= indexSize) return nullptr;
            const uint32_t pos = index[oid];
            if ((pos & (dbFreeHandleMarker | dbInternalObjectMarker)) != 0) return nullptr;
            if (uint64_t(pos) + sizeof(dbRecord) > fileSize) return nullptr;
            const unsigned char* rec = base + pos;
            uint32_t recordSize;
            __builtin_memcpy(&recordSize, rec, sizeof recordSize);
            if (recordSize < sizeof(dbRecord) || uint64_t(pos) + recordSize > fileSize) return nullptr;
            size = recordSize;
            return rec;
        }
    };
    static RowView rowView(dbDatabase* db);
};

}  // namespace orvex
