// Internal objects of the index structures: allocation, access with copy-on-write, and release.
//
// The hash and rectangle indexes keep their headers, pages and items as internal objects of the object space:
// a handle whose index entry carries the object's kind in its low three bits, and a run of quanta whose size
// the kind fixes. This class is their one door into the database's object space. Every call works on the
// working root of the running transaction and must be made under the database's exclusive lock (reads under
// at least the shared lock); nothing here locks by itself. Failures of the object space (errors 5, 6, 10, 12)
// are thrown as the object space throws them.
#pragma once

#include <cstdint>

#include "storage/database.h"
#include "storage/layout.h"

namespace orvex {

class dbIndexObjects {
public:
    // A new zero-filled object of `kind` under a new handle; returns the handle.
    static oid_t allocate(dbDatabase* db, dbInternalObject kind);
    // n new zero-filled objects of `kind` under n consecutive handles; returns the first handle. Objects whose
    // size is a multiple of 4096 lie on 4096-byte boundaries.
    static oid_t allocateConsecutive(dbDatabase* db, dbInternalObject kind, uint32_t n);

    // The object's address for reading (the entry's marker bits cleared, nothing checked).
    static char* get(const dbDatabase* db, oid_t oid) { return db->get(oid); }
    // The object's address for changing: an object the committed state still uses is copied first and the
    // committed copy is left for the commit to free.
    static char* getForUpdate(dbDatabase* db, oid_t oid);
    // The object's position in the file.
    static offs_t position(const dbDatabase* db, oid_t oid) { return db->currIndex[oid] & ~dbInternalObjectMarker; }

    // Frees the object and its handle: its space at once when it was made or copied in the running transaction,
    // else at commit (its bitmap pages made private now so that the commit can clear them).
    static void release(dbDatabase* db, oid_t oid);

    // A record's address for reading; error 14 for a handle that is not a record.
    static const char* record(dbDatabase* db, oid_t oid) { return reinterpret_cast<const char*>(db->getRow(oid)); }

    // The format version of the open file: major x 100 + minor.
    static uint32_t formatVersion(const dbDatabase* db) { return db->header->versionNumber(); }
};

}  // namespace orvex
