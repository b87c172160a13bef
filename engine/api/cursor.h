// Cursors: how application code reads the records of one table.
//
// dbAnyCursor holds a table, a mode, the records chosen by the last select and a current record; dbCursor<T>
// adds one record of type T as the buffer that every positioning call fills (strings and arrays point into the
// stored record and stay valid until the record changes or the transaction ends). A select all walks the
// table's row chain through the records' links (constant time per step); a select by query holds the chosen
// oids in a selection of segments. A cursor with a selection is in its thread's cursor list, and the end of the
// thread's transaction (commit or rollback) resets it, so code that commits inside a loop selects again.
//
// A cursor belongs to the thread that uses it; nothing in it is locked of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/exception.h"
#include "query/query.h"
#include "query/selection.h"
#include "records/descriptor.h"
#include "records/record_watch.h"
#include "records/reference.h"
#include "storage/database.h"
#include "storage/thread_context.h"

namespace orvex {

enum dbCursorMode : uint8_t {
    dbCursorReadOnly = 0,
    dbCursorWritable = 1,
};

class dbAnyCursor : public dbRecordWatcher {
    // The query executor fills the selection and applies the select's limits (query/execution.cpp).
    friend class dbQueryExecutor;
    // A parallel scan reads the parameter base and hands its result to the selection (query/parallel_scan.cpp).
    friend class dbParallelScan;

public:
    static constexpr uint32_t defaultSelectionLimit = 2000000000;

    // A cursor over `table` in `mode`, filling `record` (when given) on every positioning call.
    dbAnyCursor(dbTableDescriptor* table, dbCursorMode mode, void* record);
    // An unbound cursor (no table, no database, mode 0, no buffer); bindTable gives it a table.
    dbAnyCursor();
    virtual ~dbAnyCursor();
    dbAnyCursor(const dbAnyCursor&) = delete;
    dbAnyCursor& operator=(const dbAnyCursor&) = delete;

    void bindTable(dbTableDescriptor* aTable);

    // Every record of the table in stored order, the first current (and fetched); returns the count. Errors
    // are raised: 13 "the database is not open" when it is not, lock errors, 14 on a damaged table record.
    int selectAll() { return selectAllAs(dbCursorMode(defaultMode)); }
    int selectAllAs(dbCursorMode aMode);

    // The records for which the query holds, the first current (and fetched); returns the count. Never
    // raises: a query that fails to compile or to run selects nothing (count 0, no current record), and the
    // failure is kept for selectError().
    int selectByQuery(dbQuery& query, size_t paramBase = 0) {
        return selectByQueryAs(query, dbCursorMode(defaultMode), paramBase);
    }
    int selectByQueryAs(dbQuery& query, dbCursorMode aMode, size_t paramBase = 0);
    int selectWhere(const char* condition, size_t paramBase = 0) {
        return selectWhereAs(condition, dbCursorMode(defaultMode), paramBase);
    }
    int selectWhereAs(const char* condition, dbCursorMode aMode, size_t paramBase = 0);
    // The failure of the last select by query, or none when it succeeded.
    const std::optional<dbException>& selectError() const { return lastSelectError; }

    // The way application code selects: selectByQuery / selectWhere, except that a select that failed
    // (a query that does not compile, a lock that could not be taken, a damaged record, a closed database)
    // throws its kept selectError() instead of passing for an empty result. Returns the count.
    int checkedSelect(dbQuery& query);
    int checkedSelectWhere(const char* condition);

    int selectedCount() const { return int(selection.nRows); }

    // Unpacks the current record into the buffer; error 14 when its handle is free or not a record.
    void fetch();
    // Makes the referenced record the only and current one (fetched); error 8 for a null reference.
    void setCurrent(dbAnyReference ref);
    // Appends an oid to the selection (skipping duplicates while asked to); false once the limit is reached.
    bool add(oid_t oid);

    // Move without fetching; true when the cursor is on a record afterwards.
    bool stepFirst();
    bool stepLast();
    bool stepNext();
    bool stepPrev();
    // Move and fetch; the buffer, or none at the end (the cursor then stays where it was).
    void* next();
    void* prev();

    // Writes the buffer back to the current record: error 16 "Cursor is read-only" unless writable (tested
    // first), then error 15 "No current record".
    void update();
    // Removes the current record; the next record (or, after the last, the previous one) becomes current, and
    // the following next() or prev() does not skip it. Error 15 "Attempt to remove unexisted record" without a
    // current record, then error 16 unless writable. The selected count still counts the removed record.
    void removeCurrent();
    // Removes every record the cursor holds (the whole table after select all) and empties it; error 16 unless
    // writable.
    void removeSelected();
    void removeAllSelected() { removeSelected(); }
    // Removes every record of the table and empties the cursor; error 16 unless writable.
    void removeWholeTable();

    // Empties the cursor and takes it out of its thread's cursor list.
    void reset();

    // dbRecordWatcher: the engine tells the cursor that its current record changed or went.
    oid_t currentRecord() const override { return currentOid; }
    void currentRecordChanged(bool removed) override;

    bool isWritable() const { return mode == dbCursorWritable; }
    oid_t getOid() const { return currentOid; }
    dbTableDescriptor* getTable() const { return table; }
    dbDatabase* getDatabase() const { return db; }

    // Resets every cursor in the thread's list; called when the thread's transaction ends.
    static void resetThreadCursors(dbDatabaseThreadContext* ctx);

protected:
    // Joins the calling thread's cursor list.
    void joinThreadList();
    // Raises error 16 through the database unless the cursor is writable.
    void checkWritable();
    void bindDatabase();

    dbDatabase* db = nullptr;
    dbTableDescriptor* table = nullptr;
    uint8_t mode = dbCursorReadOnly;
    uint8_t defaultMode = dbCursorReadOnly;
    dbSelection selection;
    uint8_t wholeTable = 0;
    oid_t firstOid = 0;
    oid_t lastOid = 0;
    oid_t currentOid = 0;
    // Whole-table mode: where the walk along the row chain stands, so that a damaged chain (a loop, a link
    // into another chain, an early end) is reported as damage instead of followed. chainPos is never below the
    // current record's place in the chain (0: the first row) and lastPos lastOid's; the table's row count and
    // auto-increment counter at the select tell the rows appended since from those removed.
    int64_t chainPos = 0;
    int64_t lastPos = -1;
    int64_t selectedRows = 0;
    int64_t ownRemovals = 0;
    int32_t selectedCounter = 0;
    // Error 14 when a step to place `pos` goes past every row the table has had since the select.
    void checkChainLength(int64_t pos, oid_t reached);
    // Error 14 when the chain ends (forward: at its last row, else at its first) before the row count says,
    // judged only while nothing but this cursor changed the table since the select.
    void checkChainEnd(bool forward);
    void* buffer = nullptr;
    uint32_t selectionLimit = defaultSelectionLimit;
    // The records already reached by this select (one bit per handle), grown on demand.
    std::unique_ptr<uint32_t[]> duplicateBitmap;
    uint32_t bitmapWords = 0;
    // Marks oid as reached; returns whether it was marked before.
    bool testAndSetSeen(oid_t oid);
    // Error 13 "the database is not open" (through the database's handler when there is a database) unless the cursor's
    // database is open.
    void checkDatabaseOpen();
    // Whole-table mode: the table record's ends and row count, no record read; joins the thread's cursors.
    void takeWholeTable();
    uint8_t skipDuplicates = 0;
    uint8_t duplicateCheckAllowed = 1;
    uint8_t autoFetch = 0;
    uint8_t justRemoved = 0;
    uint8_t removedWasLast = 0;
    uint32_t statementOffset = 0;
    uint32_t statementCount = defaultSelectionLimit;
    uint32_t skippedCount = 0;
    size_t parameterBase = 0;
    std::optional<dbException> lastSelectError;
};

// A cursor over the table of record type T with one T as its buffer.
template <class T>
class dbCursor : public dbAnyCursor {
public:
    explicit dbCursor(dbCursorMode aMode = dbCursorReadOnly)
        : dbAnyCursor(dbTableDescriptor::findRegistered(T::dbTableName()), aMode, nullptr) {
        buffer = &record;
        autoFetch = 1;
    }

    // The current record; error 15 "No current record" without one.
    T* operator->() {
        if (currentOid == 0) reportNoCurrent();
        return &record;
    }
    // The current record, or none.
    T* recordOrNull() { return currentOid != 0 ? &record : nullptr; }
    T* next() { return static_cast<T*>(dbAnyCursor::next()); }
    T* prev() { return static_cast<T*>(dbAnyCursor::prev()); }
    T* last() {
        if (!stepLast()) return nullptr;
        fetch();
        return &record;
    }
    T* moveTo(const dbReference<T>& ref) {
        setCurrent(ref);
        return &record;
    }
    dbReference<T> currentRef() const { return dbReference<T>(currentOid); }

private:
    void reportNoCurrent() {
        if (db != nullptr) db->reportError(dbNoCurrentRecord);
        throw dbException(dbNoCurrentRecord);
    }

    T record{};
};

// Stores `record` as a new record of T's table within the calling thread's transaction and returns its
// reference. The table must be bound to an open database (error 13 "the database is not open").
template <class T>
dbReference<T> storeRecord(const T& record) {
    dbTableDescriptor* table = dbTableDescriptor::findRegistered(T::dbTableName());
    if (table == nullptr || table->db == nullptr || table->db == DETACHED_TABLE) {
        throw dbException(dbAssertionFailed, dbNotOpenMessage);
    }
    dbDatabase* db = table->db;
    if (dbTableDescriptor* own = db->lookupTable(table)) table = own;
    oid_t oid = 0;
    db->addRecord(table, oid, const_cast<T*>(&record));
    return dbReference<T>(oid);
}
// The same call under the name the books' code uses.
template <class T>
dbReference<T> insertRecord(const T& record) {
    return storeRecord(record);
}

}  // namespace orvex
