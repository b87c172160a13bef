// Internal objects of the index structures (see index/index_objects.h): the index side of the object
// space's one allocator, copy-on-write accessor and release.
#include "index/index_objects.h"

namespace orvex {

oid_t dbIndexObjects::allocate(dbDatabase* db, dbInternalObject kind) {
    return db->allocateInternalObjects(kind, 1);
}

oid_t dbIndexObjects::allocateConsecutive(dbDatabase* db, dbInternalObject kind, uint32_t n) {
    return db->allocateInternalObjects(kind, n);
}

char* dbIndexObjects::getForUpdate(dbDatabase* db, oid_t oid, dbInternalObject kind) {
    db->getChecked(oid, kind, "index object");
    return db->getObjectForUpdate(oid);
}

const char* dbIndexObjects::record(dbDatabase* db, oid_t oid) {
    const dbRecord* rec = db->getRow(oid);
    if (rec->size < sizeof(dbRecord) || uint64_t(db->currIndex[oid]) + rec->size > db->file->getSize()) {
        db->corrupted("an index refers to a record that leaves the file", int(oid));
    }
    return reinterpret_cast<const char*>(rec);
}

void dbIndexObjects::release(dbDatabase* db, oid_t oid) {
    const uint32_t entry = db->currIndex[oid];
    dbEnsure((entry & dbFreeHandleMarker) == 0 && (entry & dbInternalObjectMarker) != dbRecordMarker);
    db->releaseInternalObject(oid);
}

}  // namespace orvex
