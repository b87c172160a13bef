// Row cursors: cursors that know the number of their current record within the selection.
//
// The program maps list entries (combo box items, random picks) to records by row number. orvexAnyCursor
// keeps rowNumber up to date through its own row operations (selectAll, selectWhere, nextRow, prevRow,
// seekRow); orvexCursor<T> adds one T as the buffer. In whole-table mode a seek steps from the current row, so
// rows read in increasing order cost one step each; with a selection it goes straight to the row's segment.
// A cursor belongs to the thread that uses it.
#pragma once

#include <cstdint>

#include "api/cursor.h"
#include "base/exception.h"
#include "records/reference.h"

namespace orvex {

class orvexAnyCursor : public dbAnyCursor {
public:
    orvexAnyCursor(dbTableDescriptor* table, dbCursorMode mode, void* record) : dbAnyCursor(table, mode, record) {}

    // Number (from 0) of the current record within the selection.
    int32_t rowNumber = 0;

    // Every record of the table; row 0 current. Returns the count; errors are raised as by dbAnyCursor.
    int selectAll();
    // The records for which the condition holds; row 0 current. Returns the count, 0 on any error.
    int selectWhere(const char* condition);
    // One record on; false (nothing changes) at the end.
    bool nextRow();
    // One record back; false (nothing changes) at the start.
    bool prevRow();
    // Makes row n current (not fetched); false when there is no such row.
    bool seekRow(int32_t n);
};

template <class T>
class orvexCursor : public orvexAnyCursor {
public:
    explicit orvexCursor(dbCursorMode aMode = dbCursorReadOnly)
        : orvexAnyCursor(dbTableDescriptor::findRegistered(T::dbTableName()), aMode, nullptr) {
        buffer = &record;
        autoFetch = 1;
    }

    // Row n fetched, or none when there is no such row.
    T* row(int32_t n) {
        if (!seekRow(n)) return nullptr;
        fetch();
        return &record;
    }
    // The next row fetched, or none at the end. It always steps (nextRow): after removeCurrent, where
    // dbAnyCursor::next returns the record that took the removed one's place, this moves past that record.
    T* next() {
        if (!nextRow()) return nullptr;
        fetch();
        return &record;
    }
    // The current record; fails dbEnsure (error code 0) without one.
    T* operator->() {
        dbEnsure(currentOid != 0);
        return &record;
    }
    dbReference<T> currentRef() const { return dbReference<T>(currentOid); }

private:
    T record{};
};

}  // namespace orvex
