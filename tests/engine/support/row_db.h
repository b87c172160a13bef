// A database on which tests store records directly: packed and appended to a table's row chain, as a record
// insert leaves them (without indexes), and read back in row order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "orvex.h"

namespace orvex::testing {

class RowDb : public dbDatabase {
public:
    // nThreads as the database constructor takes it (a scan spreads over nThreads - 1 pool workers).
    explicit RowDb(uint32_t nThreads = 1)
        : dbDatabase(dbAllAccess, 0, dbDefaultExtensionQuantum, dbDefaultInitIndexSize, nThreads) {}

    // Returns the new record's oid.
    template <class T>
    oid_t insert(dbTableDescriptor& table, T& object) {
        if (!acquireLock(1)) throw dbException(dbDatabaseOpenError, "no write lock");
        const size_t size = dbFieldDescriptor::packedSize(table.fieldList, &object, size_t(table.fixedSize));
        const oid_t oid = allocateOids(1);
        const offs_t pos = allocateSpace(uint32_t(size));
        currIndex[oid] = pos;
        setDirtyPage(oid);
        auto* rec = reinterpret_cast<unsigned char*>(get(oid));
        std::memset(rec, 0, size);
        reinterpret_cast<dbRecord*>(rec)->size = uint32_t(size);
        dbFieldDescriptor::packRecord(table.fieldList, rec, &object, size_t(table.fixedSize), dbFieldDescriptor::packInsert);
        auto* t = reinterpret_cast<dbTable*>(getRowForUpdate(table.tableId));
        reinterpret_cast<dbRecord*>(rec)->prev = t->lastRow;
        if (t->lastRow != 0) {
            reinterpret_cast<dbRecord*>(getRowForUpdate(t->lastRow))->next = oid;
            t = reinterpret_cast<dbTable*>(get(table.tableId));
        } else {
            t->firstRow = oid;
        }
        t->lastRow = oid;
        t->nRows += 1;
        return oid;
    }

    // Every record of the table, unpacked into T, in row order.
    template <class T>
    std::vector<T> rows(dbTableDescriptor& table) {
        std::vector<T> out;
        const dbTable* t = reinterpret_cast<const dbTable*>(getRow(table.tableId));
        for (oid_t o = t->firstRow; o != 0; o = getRow(o)->next) {
            T object{};
            dbFieldDescriptor::unpackRecord(table.fieldList, &object, reinterpret_cast<const unsigned char*>(getRow(o)));
            out.push_back(object);
        }
        return out;
    }

    const dbTable* tableRecord(const dbTableDescriptor& table) {
        return reinterpret_cast<const dbTable*>(getRow(table.tableId));
    }

    // A stored record's bytes, writable in place (for damage a test makes and then mends).
    dbRecord* storedRecord(oid_t oid) { return getRow(oid); }
};

}  // namespace orvex::testing
