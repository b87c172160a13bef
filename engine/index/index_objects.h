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

    // The address for reading of the object of `kind` behind a handle the index read from the file. A handle
    // that is null, outside the index, free, of another kind, or whose object leaves the file is damage:
    // error 14 (4 while opening) "Database file was corrupted: index object is damaged".
    static char* get(dbDatabase* db, oid_t oid, dbInternalObject kind) {
        return db->getChecked(oid, kind, "index object");
    }
    // The same object's address for changing: checked as by get; an object the committed state still uses is
    // copied first and the committed copy is left for the commit to free.
    static char* getForUpdate(dbDatabase* db, oid_t oid, dbInternalObject kind);
    // The number of handles of the working root: every link an index stores lies below it, and no walk over
    // an index meets more objects than this.
    static uint32_t handleCount(const dbDatabase* db) { return db->currIndexSize; }
    // The object's position in the file.
    static offs_t position(const dbDatabase* db, oid_t oid) { return db->currIndex[oid] & ~dbInternalObjectMarker; }

    // Frees the object and its handle: its space at once when it was made or copied in the running transaction,
    // else at commit (its bitmap pages made private now so that the commit can clear them).
    static void release(dbDatabase* db, oid_t oid);

    // A record's address for reading: error 14 for a handle that is not a record, and damage (as for get)
    // when the record is shorter than its header or leaves the file.
    static const char* record(dbDatabase* db, oid_t oid);

    // The format version of the open file: major x 100 + minor.
    static uint32_t formatVersion(const dbDatabase* db) { return db->header->versionNumber(); }
};

}  // namespace orvex
