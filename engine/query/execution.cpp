// Query execution: the roads a select by query takes to its records, the LIMIT around them, the ORDER BY sort.
//
// The cursor compiles the query and takes the database lock; this file decides how the records are found. A
// walk from START FROM records follows FOLLOW BY fields depth first with the duplicate bitmap recording every
// record visited; a scan follows the table's row chain and tests the condition on each record. With a LIMIT
// and no ORDER BY the cursor's add skips the offset and stops at the count while records are found; with an
// ORDER BY the selection is sorted first and cut afterwards.
#include "query/execution.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "api/cursor.h"
#include "base/exception.h"
#include "base/unaligned.h"
#include "query/evaluator.h"
#include "query/node.h"
#include "query/parallel_scan.h"
#include "query/scan_filter.h"
#include "records/array.h"
#include "records/descriptor.h"
#include "storage/database.h"

namespace orvex {

namespace {

[[noreturn]] void assertionFailed(dbDatabase* db, const char* what) {
    db->reportError(dbAssertionFailed, what);
    throw dbException(dbAssertionFailed, what);
}


using unaligned::load;

// Pushes the oids of a reference array of `n` elements at `items` from the last to the first.
void pushArrayReversed(std::vector<oid_t>& stack, const void* items, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(items);
    for (size_t i = n; i-- > 0;) {
        oid_t oid = load<uint32_t>(p + 4 * i);
        if (oid != 0) stack.push_back(oid);
    }
}

// The stored table record of a table.
const dbTable* tableRecord(dbDatabase* db, oid_t tableId) {
    size_t size = 0;
    const unsigned char* rec = dbExprEvaluator::recordOf(db, tableId, size);
    if (size < sizeof(dbTable)) db->corrupted("a table record is too short", int(tableId));
    return reinterpret_cast<const dbTable*>(rec);
}

// Whether two expressions read the same field along the same path of reference fields from the tested record.
bool sameFieldPath(const dbExprNode* a, const dbExprNode* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->cop != b->cop || a->offs != b->offs) return false;
    switch (dbExprNode::nodeShapes[a->cop]) {
        case shapeLoadSelf:
            return a->ref.field == b->ref.field;
        case shapeLoad:
            return a->ref.field == b->ref.field && sameFieldPath(a->ref.base, b->ref.base);
        case shapeOperands:
            for (int i = 0; i < dbExprNode::nodeOperands[a->cop]; i++) {
                if (!sameFieldPath(a->operand[i], b->operand[i])) return false;
            }
            return true;
        default:
            return false;
    }
}

// Whether the records an index search found in the order of `indexed` are already in the order of the ORDER BY
// key. `searched` is the comparison the index answered. The key must read the searched field the way the
// comparison does: in a table that refers to itself, "peer.i4" names the same field as "i4" but another order.
bool indexOrderIsKeyOrder(const dbOrderKey* key, const dbExprNode* searched, const dbFieldDescriptor* indexed) {
    if (indexed == nullptr || dbExprNode::nodeShapes[searched->cop] != shapeOperands ||
        dbExprNode::nodeOperands[searched->cop] < 1) {
        return false;
    }
    const dbExprNode* load = searched->operand[0];
    if (key->field != nullptr) {
        return key->field == indexed && dbExprNode::nodeShapes[load->cop] == shapeLoadSelf && load->ref.field == indexed;
    }
    return key->expr != nullptr && dbExprNode::nodeShapes[key->expr->cop] == shapeLoad &&
           key->expr->ref.field == indexed && sameFieldPath(key->expr, load);
}

}  // namespace

void dbQueryExecutor::applyQueryLimit(dbAnyCursor& c, const dbCompiledQuery& q) {
    const int32_t start = q.limitStartParam != nullptr
                              ? *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(q.limitStartParam) +
                                                                  c.parameterBase)
                              : q.limitStart;
    const int32_t count = q.limitCountParam != nullptr
                              ? *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(q.limitCountParam) +
                                                                  c.parameterBase)
                              : q.limitCount;
    // A negative bound variable takes nothing rather than wrapping to a huge unsigned number.
    c.statementOffset = start < 0 ? 0 : uint32_t(start);
    c.statementCount = count < 0 ? 0 : uint32_t(count);
}

void dbQueryExecutor::cutToQueryLimit(dbAnyCursor& c) { c.selection.keepRange(c.statementOffset, c.statementCount); }

void dbQueryExecutor::startDuplicateCheck(dbAnyCursor& c) {
    if (c.skipDuplicates || !c.duplicateCheckAllowed || c.selectionLimit < 2) return;
    c.skipDuplicates = 1;
    if (c.bitmapWords != 0) std::memset(c.duplicateBitmap.get(), 0, size_t(c.bitmapWords) * sizeof(uint32_t));
}

bool dbQueryExecutor::testAndSetSeen(dbAnyCursor& c, oid_t oid) { return c.testAndSetSeen(oid); }

bool dbQueryExecutor::currentRecordForm(dbAnyCursor& c, const dbCompiledQuery& q) {
    const dbExprNode* t = q.tree;
    if (t->cop != opRefEq) return false;
    const dbExprNode* a = t->operand[0];
    const dbExprNode* b = t->operand[1];
    if (b->cop == opCurrent) std::swap(a, b);
    if (a->cop != opCurrent) return false;
    oid_t oid;
    if (b->cop == opParamReference) {
        oid = load<uint32_t>(static_cast<const char*>(b->param.ptr) + c.parameterBase);
    } else if (b->cop == opIntToReference && b->operand[0]->cop == opIntConst) {
        oid = oid_t(uint64_t(b->operand[0]->ivalue) & 0xFFFFFFFFu);
    } else {
        return false;
    }
    c.setCurrent(dbAnyReference(oid));
    return true;
}

void dbQueryExecutor::walkFromStart(dbAnyCursor& c, const dbCompiledQuery& q) {
    dbDatabase* db = c.db;
    std::vector<oid_t> stack;
    stack.reserve(1024);
    const dbTable* t = tableRecord(db, c.table->tableId);
    const char* root = static_cast<const char*>(q.root);
    switch (q.startFrom) {
        case dbCompiledQuery::startFirst:
            if (t->firstRow != 0) stack.push_back(t->firstRow);
            break;
        case dbCompiledQuery::startLast:
            if (t->lastRow != 0) stack.push_back(t->lastRow);
            break;
        case dbCompiledQuery::startFromRef: {
            oid_t oid = load<uint32_t>(root + c.parameterBase);
            if (oid != 0) stack.push_back(oid);
            break;
        }
        case dbCompiledQuery::startFromArrayPtr:
        case dbCompiledQuery::startFromArray: {
            const dbAnyArray* array =
                q.startFrom == dbCompiledQuery::startFromArray
                    ? reinterpret_cast<const dbAnyArray*>(root + c.parameterBase)
                    : *reinterpret_cast<const dbAnyArray* const*>(root + c.parameterBase);
            if (array != nullptr && array->len != 0) pushArrayReversed(stack, array->items, array->len);
            break;
        }
        default:
            assertionFailed(db, "execution.cpp: unknown START FROM kind");
    }
    startDuplicateCheck(c);
    // The bitmap records every record visited, whether or not the select eliminates duplicates, so that a
    // cycle of references ends the walk.
    if (c.bitmapWords != 0) std::memset(c.duplicateBitmap.get(), 0, size_t(c.bitmapWords) * sizeof(uint32_t));
    const bool filter = q.tree != nullptr && q.tree->cop != opVoid;
    while (!stack.empty()) {
        const oid_t oid = stack.back();
        stack.pop_back();
        // A record reached twice before it came off the stack is handled once.
        if (c.bitmapWords > (oid >> 5) && (c.duplicateBitmap[oid >> 5] >> (oid & 31) & 1u)) continue;
        if (filter && !dbEvaluateCondition(db, q.tree, oid, t, c.parameterBase)) {
            testAndSetSeen(c, oid);  // visited, not selected
        } else {
            if (!c.skipDuplicates) testAndSetSeen(c, oid);  // add sets the bit itself when it eliminates duplicates
            if (!c.add(oid)) break;
        }
        size_t size = 0;
        const unsigned char* rec = dbExprEvaluator::recordOf(db, oid, size);
        for (const dbFollowField* f = q.follow; f != nullptr; f = f->next) {
            const dbFieldDescriptor* fd = f->field;
            const size_t offs = size_t(fd->storedOffset);
            if (fd->type == dbField::tpReference) {
                if (offs > size || size - offs < 4) db->corrupted("a field leaves its record", int(oid));
                const oid_t target = load<uint32_t>(rec + offs);
                if (target != 0 && !(c.bitmapWords > (target >> 5) && (c.duplicateBitmap[target >> 5] >> (target & 31) & 1u))) {
                    stack.push_back(target);
                }
            } else if (fd->type == dbField::tpArray && fd->componentList != nullptr &&
                       fd->componentList->type == dbField::tpReference) {
                if (offs > size || size - offs < 8) db->corrupted("a field leaves its record", int(oid));
                const uint32_t n = load<uint32_t>(rec + offs);
                const uint32_t at = load<uint32_t>(rec + offs + 4);
                if (at > size || uint64_t(n) * 4 > size - at) {
                    db->corrupted("a text or array leaves its record", int(oid));
                }
                for (uint32_t i = n; i-- > 0;) {
                    const oid_t target = load<uint32_t>(rec + at + 4 * size_t(i));
                    if (target != 0 && !(c.bitmapWords > (target >> 5) && (c.duplicateBitmap[target >> 5] >> (target & 31) & 1u))) {
                        stack.push_back(target);
                    }
                }
            } else {
                assertionFailed(db, "execution.cpp: fd->type == dbField::tpReference");
            }
        }
    }
    if (q.order != nullptr) c.selection.sortByKeys(db, q.order);
}

bool dbQueryExecutor::scansInParallel(const dbAnyCursor& c, const dbTable* t) {
    const uint32_t poolWorkers = c.db->parallelThreads() - 1;
    // The cursor's limits stop a scan early and keep its first matches in row order: such a scan stays on one
    // thread, as does one that adds to records an index search already found.
    const bool limited = c.selectionLimit < dbAnyCursor::defaultSelectionLimit || c.statementOffset != 0 ||
                         c.statementCount < c.selectionLimit;
    return c.selection.nRows == 0 && poolWorkers > 0 && !limited && t->nRows >= 0 &&
           uint32_t(t->nRows) >= c.db->parallelScanThreshold;
}

void dbQueryExecutor::scan(dbAnyCursor& c, const dbCompiledQuery& q, const dbExprNode* condition) {
    dbDatabase* db = c.db;
    const dbTable* t = tableRecord(db, c.table->tableId);
    if (scansInParallel(c, t)) {
        // Sorted by the workers and merged in key order when the query has ORDER BY keys.
        dbParallelScan parallel(db, t, q, c, condition);
        parallel.run(db->threadPool(), std::min(db->parallelThreads() - 1, dbParallelScan::maxWorkers - 1));
        counters().rowsScanned += uint64_t(t->nRows);
        return;
    }
    if (!c.selection.nRows || c.selection.nRows < c.selectionLimit) {
        const dbScanFilter filter(condition, c.parameterBase);
        const dbExprEvaluator::RowView rows = dbExprEvaluator::rowView(db);
        // Counted once at the end (or when the scan fails), not per record.
        struct Tally {
            uint64_t scanned = 0;
            ~Tally() { counters().rowsScanned += scanned; }
        } tally;
        dbReadAhead ahead;
        int64_t budget = t->nRows;
        if (t->firstRow == 0 && budget != 0) db->corrupted("row chain ends before nRows");
        for (oid_t oid = t->firstRow; oid != 0;) {
            if (budget-- <= 0) db->corrupted("row chain longer than nRows", int(oid));
            size_t size = 0;
            const unsigned char* rec = rows.tryRecord(oid, size);
            if (rec == nullptr) rec = dbExprEvaluator::recordOf(db, oid, size);  // raises what it finds
            const oid_t next = load<uint32_t>(rec + offsetof(dbRecord, next));
            ahead.touch(rec);
            tally.scanned += 1;
            if (filter.holds(db, rec, size, oid, t) && !c.add(oid)) break;
            oid = next;
            if (oid == 0 && budget > 0) db->corrupted("row chain ends before nRows", int(tally.scanned));
        }
    }
    if (q.order != nullptr) c.selection.sortByKeys(db, q.order);
}

void dbQueryExecutor::run(dbAnyCursor& c, const dbCompiledQuery& q) {
    if (q.limitSpecified && q.order == nullptr) applyQueryLimit(c, q);
    if (q.startFrom != dbCompiledQuery::startNone) {
        c.joinThreadList();
        walkFromStart(c, q);
    } else if (q.tree->cop == opVoid && q.order == nullptr && !q.limitSpecified) {
        // No condition, no order, no limit: the whole table, reading no record.
        c.takeWholeTable();
        return;
    } else {
        if (currentRecordForm(c, q)) return;
        c.joinThreadList();
        const dbExprNode* rest = q.tree;
        dbFieldDescriptor* indexed = nullptr;
        bool ordered = true;
        bool found = false;
        bool sort = false;
        if (rest->cop == opBoolAnd) {
            found = selectThroughIndex(c, rest->operand[0], rest, indexed, ordered);
        } else {
            if (rest->cop == opBoolOr) startDuplicateCheck(c);
            while (rest->cop == opBoolOr && !selectionFull(c) && selectThroughIndex(c, rest->operand[0], nullptr, indexed, ordered)) {
                rest = rest->operand[1];
            }
            found = !selectionFull(c) && selectThroughIndex(c, rest, nullptr, indexed, ordered);
            sort = rest != q.tree;  // several searches joined
            // A chain whose members were all answered before the selection filled needs no scan.
            if (!found && rest != q.tree && selectionFull(c)) found = true;
        }
        if (found) {
            if (q.order != nullptr) {
                const dbOrderKey* key = q.order;
                const dbExprNode* searched = q.tree->cop == opBoolAnd ? q.tree->operand[0] : q.tree;
                if (sort || !ordered || key->next != nullptr || !indexOrderIsKeyOrder(key, searched, indexed)) {
                    c.selection.sortByKeys(c.db, q.order);
                } else if (!key->ascending) {
                    c.selection.reverseOrder();
                }
            }
        } else if (rest == q.tree && orderedTraversal(c, q)) {
            return;  // the LIMIT was kept while the tree was walked
        } else {
            scan(c, q, rest);
        }
    }
    if (q.limitSpecified && q.order != nullptr) {
        applyQueryLimit(c, q);
        cutToQueryLimit(c);
    }
}

}  // namespace orvex
