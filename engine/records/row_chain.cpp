// Table rows and single objects: the row chain of each table, objects given new room inside a transaction,
// index objects released, and the removal of one record with everything that hangs on it.
//
// The records of a table are chained through their 12-byte headers from the table record's firstRow to its
// lastRow. Every change goes through copy-on-write (storage/space.cpp): an object that the committed state
// still uses is never written; its space is released by the commit, while an object made or moved in the
// running transaction is released at once. The neighbour links of a chain are always changed through private
// copies, so the committed state never sees a link to a row that only the transaction knows.
#include <cstddef>
#include <cstring>

#include "index/ttree.h"
#include "records/descriptor.h"
#include "storage/database.h"

namespace orvex {

void dbDatabase::beginWrite() {
    checkOpen();
    if (shared != nullptr) {
        dbDatabaseThreadContext* ctx = getThreadContext();
        if (!ctx->writeAccess && !acquireLock(1)) throw dbException(dbFileError, "Failed to lock database");
    }
    markModified();
}

void dbDatabase::releaseInternalObject(oid_t oid) {
    const uint32_t entry = currIndex[oid];
    if ((entry & dbFreeHandleMarker) != 0) corrupted("an index object's handle is free", int(oid));
    const uint32_t marker = entry & dbInternalObjectMarker;
    const offs_t pos = entry & ~dbInternalObjectMarker;
    const uint32_t size = marker != dbRecordMarker ? dbInternalObjectSize[marker]
                                                   : reinterpret_cast<const dbRecord*>(get(oid))->size;
    if (unchangedSinceCommit(oid)) {
        privatizeBitmapRange(pos, size);  // the commit frees the committed copy
    } else {
        freeSpace(pos, size);
    }
    freeOids(oid, 1);
}

char* dbDatabase::appendRow(oid_t tableId, oid_t oid, uint32_t size, char* image) {
    const offs_t pos = allocateSpace(size);
    setEntry(oid, pos);
    // The table record's fields from nRows to count change together, in one write (see storeBytes).
    dbTable table;
    std::memcpy(&table, getRow(tableId), sizeof table);
    const oid_t last = table.lastRow;
    if (last != 0 && getRow(last)->next != 0) corrupted("row chain goes on after lastRow", int(last));
    if (last == 0) table.firstRow = oid;
    table.lastRow = oid;
    table.nRows += 1;
    table.count += 1;
    constexpr uint32_t changedFrom = offsetof(dbTable, nRows);
    updateObject(tableId, changedFrom, reinterpret_cast<const char*>(&table) + changedFrom, sizeof table - changedFrom);
    const dbRecord header{size, 0, last};
    char* rec = baseAddress() + pos;
    if (image != nullptr) {
        std::memcpy(image, &header, sizeof header);
        storeBytes(rec, image, size);
    } else {
        storeBytes(rec, &header, sizeof header);
    }
    if (last != 0) updateObject(last, offsetof(dbRecord, next), &oid, sizeof oid);
    return rec;
}

void dbDatabase::unlinkRow(oid_t tableId, oid_t oid) {
    const dbRecord* rec = getRow(oid);
    const oid_t next = rec->next, prev = rec->prev;
    const uint32_t size = rec->size;
    const offs_t pos = currIndex[oid];
    // The neighbours must link back to the record: anything else is a damaged chain, which relinking would
    // only spread. Checked before anything changes.
    const auto* stored = reinterpret_cast<const dbTable*>(getRow(tableId));
    if ((prev != 0 ? getRow(prev)->next != oid : stored->firstRow != oid) ||
        (next != 0 ? getRow(next)->prev != oid : stored->lastRow != oid) || stored->nRows <= 0) {
        corrupted("row chain is damaged", int(oid));
    }
    auto* table = reinterpret_cast<dbTable*>(getRowForUpdate(tableId));
    table->nRows -= 1;
    if (prev == 0) table->firstRow = next;
    if (next == 0) table->lastRow = prev;
    if (prev != 0) reinterpret_cast<dbRecord*>(getRowForUpdate(prev))->next = next;
    if (next != 0) reinterpret_cast<dbRecord*>(getRowForUpdate(next))->prev = prev;
    if (unchangedSinceCommit(oid)) {
        privatizeBitmapRange(pos, size);  // released when the transaction commits
    } else {
        freeSpace(pos, size);
    }
    freeOids(oid, 1);
}

char* dbDatabase::relocateRecord(oid_t oid, uint32_t newSize) {
    const dbRecord* rec = getRow(oid);
    const dbRecord links = *rec;
    const offs_t oldPos = currIndex[oid];
    offs_t newPos = oldPos;
    if (unchangedSinceCommit(oid)) {
        setDirtyPage(oid);
        privatizeBitmapRange(oldPos, links.size);  // the committed copy is released at commit
        newPos = allocateSpace(newSize);
    } else if (newSize != links.size) {
        newPos = allocateSpace(newSize);
        freeSpace(oldPos, links.size);
    }
    setDirtyPage(oid);
    currIndex[oid] = newPos;
    auto* moved = reinterpret_cast<dbRecord*>(baseAddress() + newPos);
    moved->size = newSize;
    moved->next = links.next;
    moved->prev = links.prev;
    return reinterpret_cast<char*>(moved);
}

void dbDatabase::removeRecord(dbTableDescriptor* table, oid_t oid) {
    beginWrite();
    dropInverseLinks(table, oid);
    for (dbFieldDescriptor* fd = table->hashedChain; fd != nullptr; fd = fd->hashChainNext) indexRemove(fd, oid, true);
    for (dbFieldDescriptor* fd = table->indexedChain; fd != nullptr; fd = fd->treeChainNext) indexRemove(fd, oid, false);
    unlinkRow(table->tableId, oid);
    table->changeCount.fetch_add(1, std::memory_order_relaxed);
    refreshCursors(oid, true);
}

}  // namespace orvex
