// Internal objects of the index structures (see index_objects.h).
#include "index_objects.h"

#include <cstring>

namespace orvex {

oid_t dbIndexObjects::allocate(dbDatabase* db, dbInternalObject kind) {
    return allocateConsecutive(db, kind, 1);
}

oid_t dbIndexObjects::allocateConsecutive(dbDatabase* db, dbInternalObject kind, uint32_t n) {
    const uint32_t size = dbInternalObjectSize[kind];
    dbEnsure(kind != dbRecordMarker && n > 0);
    // More than one handle is always taken from the end of the index, so the handles are consecutive.
    const oid_t first = n == 1 ? db->allocateOids(1) : db->allocateOids(n);
    for (uint32_t i = 0; i < n; i++) {
        const oid_t oid = first + i;
        // The handle is marked free until its space is found, so that a failed allocation leaves no entry that
        // points at nothing.
        db->currIndex[oid] = dbFreeHandleMarker;
        offs_t pos;
        try {
            pos = db->allocateSpace(size);
        } catch (...) {
            for (uint32_t j = 0; j < i; j++) release(db, first + j);
            db->freeOids(first + i, n - i);
            throw;
        }
        db->currIndex[oid] = pos | kind;
        db->setDirtyPage(oid);
        std::memset(db->baseAddress() + pos, 0, size);
    }
    return first;
}

char* dbIndexObjects::getForUpdate(dbDatabase* db, oid_t oid) {
    if (db->unchangedSinceCommit(oid)) {
        const uint32_t entry = db->currIndex[oid];
        const uint32_t size = dbInternalObjectSize[entry & dbInternalObjectMarker];
        dbEnsure(size != 0);
        db->setDirtyPage(oid);
        db->allocateSpace(size, oid);
        db->privatizeBitmapRange(entry & ~dbInternalObjectMarker, size);
    }
    return db->get(oid);
}

void dbIndexObjects::release(dbDatabase* db, oid_t oid) {
    const uint32_t entry = db->currIndex[oid];
    dbEnsure((entry & dbFreeHandleMarker) == 0 && (entry & dbInternalObjectMarker) != dbRecordMarker);
    const uint32_t size = dbInternalObjectSize[entry & dbInternalObjectMarker];
    const offs_t pos = entry & ~dbInternalObjectMarker;
    if (db->unchangedSinceCommit(oid)) {
        db->privatizeBitmapRange(pos, size);
    } else {
        db->freeSpace(pos, size);
    }
    db->freeOids(oid, 1);
}

}  // namespace orvex
