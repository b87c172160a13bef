// Cursors: selections, positioning, fetching, and the reset at the end of a transaction.
//
// The select calls run here over the table's row chain: select all takes the chain's ends from the table
// record; a select by query compiles the query for the cursor's table when it has no compiled form for it and
// keeps each record for which the condition holds. Records reach the buffer only through fetch.
#include "api/cursor.h"

#include <cstring>
#include <new>

#include "query/compiler.h"
#include "query/evaluator.h"
#include "query/execution.h"

namespace orvex {

// ---- Construction ----

dbAnyCursor::dbAnyCursor(dbTableDescriptor* aTable, dbCursorMode aMode, void* record)
    : table(aTable), mode(aMode), defaultMode(aMode), buffer(record), autoFetch(record != nullptr) {
    // A table not attached to a database leaves db to bindDatabase, which resolves it at the next
    // reset, so a cursor may be built before its table is attached.
    if (table != nullptr && table->db != DETACHED_TABLE) db = table->db;
}

dbAnyCursor::dbAnyCursor() = default;

dbAnyCursor::~dbAnyCursor() {
    // The cursor must leave the thread's list before it dies, or resetThreadCursors would reach a
    // destroyed object through it.
    selection.reset();
    unlink();
}

// Follows the constructor's rule: a null or detached table clears db, so a database kept from an
// earlier table is not used with the new one.
void dbAnyCursor::bindTable(dbTableDescriptor* aTable) {
    table = aTable;
    db = aTable != nullptr && aTable->db != DETACHED_TABLE ? aTable->db : nullptr;
}

// Makes db and table agree before a select. Without a db the table's own is taken; with a db other
// than the table's, that database's own descriptor of the table replaces the one held.
void dbAnyCursor::bindDatabase() {
    if (db == nullptr) {
        dbEnsure(table != nullptr && table->db != nullptr && table->db != DETACHED_TABLE);
        db = table->db;
        // takeWholeTable reads the table record through this id, so 0 cannot be accepted.
        dbEnsure(table->tableId != 0);
    } else if (table != nullptr && table->db != db) {
        dbTableDescriptor* own = db->lookupTable(table);
        dbEnsure(own != nullptr);
        table = own;
    }
}

// Returns the cursor to its state before a select; the select calls and setCurrent start with it
// and rely on db being set afterwards. It also leaves the thread's list, which they join again
// later. The chain fields (firstOid, lastOid, chainPos) may stay stale, since they are used here
// only while wholeTable is set.
void dbAnyCursor::reset() {
    bindDatabase();
    unlink();
    selection.reset();
    skipDuplicates = 0;
    wholeTable = 0;
    currentOid = 0;
    justRemoved = 0;
    removedWasLast = 0;
    statementOffset = 0;
    statementCount = defaultSelectionLimit;
    skippedCount = 0;
}

// Empties the thread's list at the end of a transaction and clears the position of the cursors in
// it. Such a cursor has no current record, so update or removeCurrent throws dbNoCurrentRecord
// until something is selected again.
void dbAnyCursor::resetThreadCursors(dbDatabaseThreadContext* ctx) {
    if (ctx == nullptr) return;
    while (!ctx->cursors.isEmpty()) {
        auto* watcher = static_cast<dbRecordWatcher*>(ctx->cursors.next);
        // The loop takes the head until the list is empty, so it advances only because of this
        // unlink. Watchers that are not cursors need nothing more.
        watcher->unlink();
        dbAnyCursor* cursor = dynamic_cast<dbAnyCursor*>(watcher);
        if (cursor == nullptr) continue;
        cursor->selection.reset();
        cursor->skipDuplicates = 0;
        cursor->wholeTable = 0;
        cursor->currentOid = 0;
        cursor->justRemoved = 0;
        cursor->removedWasLast = 0;
    }
}

void dbAnyCursor::joinThreadList() { db->getThreadContext()->cursors.link(this); }

// ---- Selecting ----

void dbAnyCursor::checkDatabaseOpen() {
    // Runs before reset, when db may still be unset; the table's database then stands in for it.
    dbDatabase* target = db != nullptr ? db : table != nullptr && table->db != DETACHED_TABLE ? table->db : nullptr;
    if (target == nullptr) throw dbException(dbAssertionFailed, dbNotOpenMessage);
    target->checkOpen();
}

// Selects the table without walking it: the chain's ends and the row count are copied and no oid
// is listed. The steps then follow the links stored in the records. The caller must hold the lock
// already.
void dbAnyCursor::takeWholeTable() {
    const dbTable* t = reinterpret_cast<const dbTable*>(db->getRow(table->tableId));
    // An empty table has both ends 0 and a filled one has neither; 3 rows with firstRow 0 is
    // damage.
    if (t->nRows < 0 || (t->nRows == 0) != (t->firstRow == 0) || (t->nRows == 0) != (t->lastRow == 0)) {
        db->corrupted("row count and row chain of a table disagree", int(table->tableId));
    }
    firstOid = t->firstRow;
    lastOid = t->lastRow;
    selection.nRows = uint32_t(t->nRows);
    selectedRows = t->nRows;
    // Kept so that later checks can tell how many rows were appended since this select.
    selectedCounter = t->count;
    // Position of the last row, counted from 0: 5 rows give 4, an empty table gives -1.
    lastPos = selectedRows - 1;
    ownRemovals = 0;
    chainPos = 0;
    wholeTable = 1;
    joinThreadList();
}

// Stops a walk round a damaged chain that loops. With 5 rows selected and 2 appended since,
// positions 0 to 6 are possible and 7 is reported. The unsigned subtraction stays right when the
// counter wraps.
void dbAnyCursor::checkChainLength(int64_t pos, oid_t reached) {
    const dbTable* t = reinterpret_cast<const dbTable*>(db->getRow(table->tableId));
    const int64_t appended = uint32_t(t->count) - uint32_t(selectedCounter);
    if (pos < 0 || pos >= selectedRows + appended) db->corrupted("row chain longer than nRows", int(reached));
}

// Judges a chain's end only while the table has changed by nothing but this cursor's own removals;
// otherwise the positions prove nothing. Going forward, an end at position 2 of 5 rows is damage
// (3 < 5); going back, the end must be at position 0.
void dbAnyCursor::checkChainEnd(bool forward) {
    const dbTable* t = reinterpret_cast<const dbTable*>(db->getRow(table->tableId));
    if (t->count != selectedCounter || t->nRows != selectedRows - ownRemovals) return;
    if (forward ? chainPos + 1 < t->nRows : chainPos > 0) {
        db->corrupted("row chain ends before nRows", int(currentOid));
    }
}

// Errors are thrown here, whereas selectByQueryAs stores them. The mode is set first because it
// decides which lock is taken, and the lock comes before the table record is read.
int dbAnyCursor::selectAllAs(dbCursorMode aMode) {
    mode = aMode;
    checkDatabaseOpen();
    reset();
    if (!db->acquireLock(mode == dbCursorWritable ? 1 : 0)) {
        throw dbException(dbFileError, "The database lock could not be taken: nothing was selected");
    }
    takeWholeTable();
    if (stepFirst() && autoFetch) fetch();
    return int(selection.nRows);
}

// selectByQuery returns 0 both for no match and for a failure; the stored error tells them apart
// and is thrown here.
int dbAnyCursor::checkedSelect(dbQuery& query) {
    const int n = selectByQuery(query);
    if (lastSelectError) throw *lastSelectError;
    return n;
}

// The query object lasts for this one call, so the condition is compiled each time. A dbQuery kept
// by the caller avoids that.
int dbAnyCursor::checkedSelectWhere(const char* condition) {
    dbQuery query(condition);
    return checkedSelect(query);
}

// Exceptions of the select are caught and kept in lastSelectError with a result of 0, so a caller
// that gets 0 has to look at the error before taking it as "no match".
int dbAnyCursor::selectByQueryAs(dbQuery& query, dbCursorMode aMode, size_t paramBase) {
    mode = aMode;
    // An error left from an earlier select would otherwise make this one look failed.
    lastSelectError.reset();
    try {
        checkDatabaseOpen();
        reset();
        parameterBase = paramBase;
        if (!db->acquireLock(mode == dbCursorWritable ? 1 : 0)) {
            throw dbException(dbFileError, "The database lock could not be taken: nothing was selected");
        }
        // A query compiled for another table, or before the schema last changed, is compiled again.
        if (!query.compiled() || query.table != table || query.schemaVersion != db->schemaVersion()) {
            dbCriticalSection guard(query.compileMutex);
            query.compiling = true;
            bool compiled = false;
            try {
                compiled = QueryCompiler::threadCompiler().compile(table, query, query.first(), query.lineOffset,
                                                                   db->firstTable());
            } catch (...) {
                // The flag has to be cleared on the failing way out too, or the query would stay
                // marked as compiling.
                query.compiling = false;
                throw;
            }
            query.compiling = false;
            if (!compiled) throw dbException(dbQueryError, "Query was not compiled");
            query.schemaVersion = db->schemaVersion();
        }
        dbQueryExecutor::run(*this, query);
    } catch (const dbException& e) {
        lastSelectError = e;
    } catch (const std::bad_alloc&) {
        lastSelectError = dbException(dbOutOfMemoryError);
    } catch (...) {
        lastSelectError = dbException(dbNoError, "unexpected failure of a select");
    }
    if (lastSelectError) {
        // Nothing of a failed select stays: no count, no current record for a remove to act on.
        unlink();
        selection.reset();
        currentOid = 0;
        wholeTable = 0;
        parameterBase = 0;
        return 0;
    }
    parameterBase = 0;
    if (stepFirst() && autoFetch) {
        // The rows are already selected here, but a first record that cannot be read discards them
        // all, so the caller sees the same state as after a failed query.
        try {
            fetch();
        } catch (const dbException& e) {
            lastSelectError = e;
            unlink();
            selection.reset();
            currentOid = 0;
            return 0;
        }
    }
    return int(selection.nRows);
}

int dbAnyCursor::selectWhereAs(const char* condition, dbCursorMode aMode, size_t paramBase) {
    dbQuery query(condition);
    return selectByQueryAs(query, aMode, paramBase);
}

// Keeps one bit per oid, 32 to a word: oid 70 is bit 6 of word 2. The bitmap at least doubles when
// it grows: with 4 words, oid 200 needs word 6 and gets 8 words. New words start at zero, meaning
// not seen.
bool dbAnyCursor::testAndSetSeen(oid_t oid) {
    const uint32_t word = oid >> 5;
    if (word >= bitmapWords) {
        const uint32_t words = word + 1 > bitmapWords * 2 ? word + 1 : bitmapWords * 2;
        std::unique_ptr<uint32_t[]> grown(new uint32_t[words]());
        if (bitmapWords != 0) std::memcpy(grown.get(), duplicateBitmap.get(), size_t(bitmapWords) * 4);
        duplicateBitmap = std::move(grown);
        bitmapWords = words;
    }
    const uint32_t bit = 1u << (oid & 31);
    const bool seen = (duplicateBitmap[word] & bit) != 0;
    duplicateBitmap[word] |= bit;
    return seen;
}

// The result tells the caller whether to go on, not whether the record was kept: a duplicate or a
// record skipped by the offset also gives true. With offset 2 and count 3, the first two records
// are skipped, the next three kept, and the sixth call returns false.
bool dbAnyCursor::add(oid_t oid) {
    if (selection.nRows >= selectionLimit || selection.nRows >= statementCount) return false;
    if (skipDuplicates && duplicateCheckAllowed) {
        if (testAndSetSeen(oid)) return true;
    }
    // The LIMIT offset counts a record only after the duplicate test, so a record reached twice is skipped once.
    if (skippedCount < statementOffset) {
        skippedCount += 1;
        return true;
    }
    selection.add(oid);
    return selection.nRows < selectionLimit;
}

// Makes a selection of the one record. The reset before it clears the offset and the duplicate
// test, so add cannot skip the record.
void dbAnyCursor::setCurrent(dbAnyReference ref) {
    if (ref.getOid() == 0) {
        if (db != nullptr) db->reportError(dbNullReferenceError, "Attempt to set NULL reference as cursor current value");
        throw dbException(dbNullReferenceError, "Attempt to set NULL reference as cursor current value");
    }
    checkDatabaseOpen();
    reset();
    if (!db->acquireLock(mode == dbCursorWritable ? 1 : 0)) {
        throw dbException(dbFileError, "The database lock could not be taken: nothing was selected");
    }
    joinThreadList();
    currentOid = ref.getOid();
    add(currentOid);
    // Places the cursor on its single row, as stepFirst would.
    selection.curr = selection.first;
    selection.pos = 0;
    if (autoFetch) fetch();
}

// ---- Changing ----

void dbAnyCursor::checkWritable() {
    // Tests the mode of the latest select, not the one the cursor was built with.
    if (mode != dbCursorWritable) {
        if (db != nullptr) db->reportError(dbCursorReadOnlyError);
        throw dbException(dbCursorReadOnlyError);
    }
}

// After a removal there is no current record. A null buffer means that BufferAside holds it, and
// the refetch is skipped.
void dbAnyCursor::currentRecordChanged(bool removed) {
    if (removed) {
        currentOid = 0;
    } else if (autoFetch && buffer != nullptr) {
        fetch();
    }
}

namespace {
// Sets the cursor's buffer aside while the engine changes records, so that its refresh of the thread's cursors
// does not overwrite what this cursor is writing.
class BufferAside {
public:
    explicit BufferAside(void*& buffer) : slot(buffer), saved(buffer) { slot = nullptr; }
    ~BufferAside() { slot = saved; }

private:
    // A reference to the cursor's own pointer, so clearing it is visible to currentRecordChanged;
    // the destructor restores it even when the engine throws.
    void*& slot;
    void* saved;
};
}  // namespace

void dbAnyCursor::update() {
    checkWritable();
    if (currentOid == 0) {
        if (db != nullptr) db->reportError(dbNoCurrentRecord);
        throw dbException(dbNoCurrentRecord);
    }
    // Must be read before BufferAside clears the member, or a null record would be written.
    void* record = buffer;
    BufferAside aside(buffer);
    db->rewriteRecord(currentOid, table, record);
}

// Moves to the following record, or to the preceding one when the last was removed, and works this
// out before the engine removes the record. justRemoved and removedWasLast tell next and prev
// where the cursor now stands.
void dbAnyCursor::removeCurrent() {
    removedWasLast = 0;
    if (currentOid == 0) {
        if (db != nullptr) db->reportError(dbNoCurrentRecord, "Attempt to remove unexisted record");
        throw dbException(dbNoCurrentRecord, "Attempt to remove unexisted record");
    }
    checkWritable();
    const oid_t removed = currentOid;
    if (wholeTable) {
        const dbRecord* rec = db->getRow(removed);
        const oid_t next = rec->next;
        const oid_t prev = rec->prev;
        ownRemovals += 1;
        // Removing position 2 of 5 rows leaves chainPos at 2, now held by the following record,
        // and lowers lastPos from 4 to 3. A record beyond lastPos was appended after the select
        // and does not count in it.
        if (chainPos <= lastPos) lastPos -= 1;
        if (next != 0) {
            currentOid = next;
            if (firstOid == removed) firstOid = next;
        } else {
            removedWasLast = 1;
            currentOid = prev;
            lastOid = prev;
            chainPos -= 1;
            if (firstOid == removed) currentOid = firstOid = lastOid = 0;
        }
    } else if (dbSelection::segment* s = selection.curr) {
        // If the position now equals the reduced count, the removed row was its segment's last and
        // the successor is in the next segment.
        s->nRows -= 1;
        if (s->nRows == 0 || selection.pos == s->nRows) {
            dbSelection::segment* following = s->next;
            if (s->nRows == 0) {
                if (s->prev != nullptr) s->prev->next = s->next;
                else selection.first = s->next;
                if (s->next != nullptr) s->next->prev = s->prev;
                else selection.last = s->prev;
                delete s;
            }
            if (following != nullptr) {
                selection.curr = following;
                selection.pos = 0;
                currentOid = following->rows[0];
            } else {
                removedWasLast = 1;
                selection.curr = selection.last;
                if (selection.curr != nullptr) {
                    selection.pos = selection.curr->nRows - 1;
                    currentOid = selection.curr->rows[selection.pos];
                } else {
                    selection.pos = 0;
                    currentOid = 0;
                }
            }
        } else {
            // Closes the gap: rows 7, 8, 9 with position 1 become 7, 9, and the same position now
            // names 9.
            std::memmove(&s->rows[selection.pos], &s->rows[selection.pos + 1],
                         size_t(s->nRows - selection.pos) * sizeof(oid_t));
            currentOid = s->rows[selection.pos];
        }
    } else {
        currentOid = 0;
    }
    {
        BufferAside aside(buffer);
        db->removeRecord(table, removed);
    }
    justRemoved = 1;
    if (currentOid != 0 && autoFetch) fetch();
}

// Handles three cases: the whole table, a list of rows, or a lone current record. The first two
// end in a reset, since the selection would name removed records.
void dbAnyCursor::removeSelected() {
    checkWritable();
    if (wholeTable) {
        BufferAside aside(buffer);
        removeWholeTable();
        return;
    }
    if (selection.first != nullptr) {
        {
            BufferAside aside(buffer);
            for (dbSelection::segment* s = selection.first; s != nullptr; s = s->next) {
                for (uint32_t i = 0; i < s->nRows; i++) {
                    // A record an earlier removal took with it (an owned record) is gone already.
                    const oid_t oid = s->rows[i];
                    if (oid >= db->currIndexSize || (db->currIndex[oid] & (dbFreeHandleMarker | dbInternalObjectMarker))) continue;
                    db->removeRecord(table, oid);
                }
            }
        }
        reset();
    } else if (currentOid != 0) {
        {
            BufferAside aside(buffer);
            db->removeRecord(table, currentOid);
        }
        currentOid = 0;
    }
}

// Removes the table's records whatever the cursor has selected, so it makes its own checks of
// database and mode.
void dbAnyCursor::removeWholeTable() {
    checkDatabaseOpen();
    dbEnsure(db != nullptr);
    checkWritable();
    db->removeAllRecords(table);
    reset();
}

// ---- Fetching and moving ----

void dbAnyCursor::fetch() {
    const dbRecord* rec = db->getRow(currentOid);  // error 14 for a free or internal handle
    // Overwrites the program's record, so changes made there without an update are lost at the
    // next fetch.
    dbFieldDescriptor::unpackRecord(table->fieldList, buffer, reinterpret_cast<const unsigned char*>(rec));
}

bool dbAnyCursor::stepFirst() {
    // A new position ends the special handling after a removal; otherwise next would return this
    // record again instead of advancing.
    justRemoved = 0;
    if (wholeTable) {
        currentOid = firstOid;
        chainPos = 0;
    } else {
        selection.curr = selection.first;
        selection.pos = 0;
        currentOid = selection.curr != nullptr && selection.curr->nRows != 0 ? selection.curr->rows[0] : 0;
    }
    return currentOid != 0;
}

bool dbAnyCursor::stepLast() {
    justRemoved = 0;
    if (wholeTable) {
        // The last row as known at the select; rows appended since are reached by stepNext from
        // here.
        currentOid = lastOid;
        chainPos = lastPos;
    } else {
        selection.curr = selection.last;
        if (selection.curr != nullptr && selection.curr->nRows != 0) {
            selection.pos = selection.curr->nRows - 1;
            currentOid = selection.curr->rows[selection.pos];
        } else {
            currentOid = 0;
        }
    }
    return currentOid != 0;
}

// At the end it returns false and stays on the last record. A whole-table walk follows the live
// links and so meets rows appended meanwhile; a list of rows is fixed.
bool dbAnyCursor::stepNext() {
    justRemoved = 0;
    if (wholeTable) {
        if (currentOid == 0) return false;
        const oid_t next = db->getRow(currentOid)->next;
        if (next == 0) {
            checkChainEnd(true);
            return false;
        }
        // The table record is read again only once the walk passes the selected count, which
        // spares the ordinary steps.
        if (chainPos + 1 >= selectedRows) checkChainLength(chainPos + 1, next);
        chainPos += 1;
        currentOid = next;
        return true;
    }
    dbSelection::segment* s = selection.curr;
    if (s == nullptr) return false;
    if (selection.pos + 1 < s->nRows) {
        selection.pos += 1;
    } else {
        if (s->next == nullptr) return false;
        selection.curr = s->next;
        selection.pos = 0;
    }
    currentOid = selection.curr->rows[selection.pos];
    return true;
}

bool dbAnyCursor::stepPrev() {
    justRemoved = 0;
    if (wholeTable) {
        if (currentOid == 0) return false;
        const oid_t prev = db->getRow(currentOid)->prev;
        if (prev == 0) {
            checkChainEnd(false);
            return false;
        }
        // Position 0 has nothing before it, so a link found there gives position -1, which
        // checkChainLength reports as damage.
        if (chainPos < 1) checkChainLength(chainPos - 1, prev);
        chainPos -= 1;
        currentOid = prev;
        return true;
    }
    dbSelection::segment* s = selection.curr;
    if (s == nullptr) return false;
    if (selection.pos > 0) {
        selection.pos -= 1;
    } else {
        if (s->prev == nullptr) return false;
        selection.curr = s->prev;
        selection.pos = selection.curr->nRows - 1;
    }
    currentOid = selection.curr->rows[selection.pos];
    return true;
}

// After a removal the cursor already stands on the successor, so it is returned without a step.
// With rows A, B, C, removing B makes next return C; removing C leaves the cursor on B, already
// passed, so next gives null.
void* dbAnyCursor::next() {
    if (justRemoved) {
        justRemoved = 0;
        if (currentOid == 0 || removedWasLast) return nullptr;
        // With autoFetch, removeCurrent has already filled the buffer.
        if (!autoFetch) fetch();
        return buffer;
    }
    if (!stepNext()) return nullptr;
    fetch();
    return buffer;
}

void* dbAnyCursor::prev() {
    if (justRemoved) {
        justRemoved = 0;
        // The cursor already stands on the predecessor here, so stepping would skip it. In the
        // other case it stands on the successor, and an ordinary step back gives the right record.
        if (removedWasLast) {
            if (currentOid == 0) return nullptr;
            if (!autoFetch) fetch();
            return buffer;
        }
    }
    if (!stepPrev()) return nullptr;
    fetch();
    return buffer;
}

}  // namespace orvex
