// The application-facing API of the orvex object database engine: include only this header.
//
// It brings in what application code uses: the database and the program's wrapper of it, cursors, queries,
// references, arrays, the record description, the string pools and the error codes. The query scanner and
// compiler, the index structures, the integrity check and the crash points are the engine's own; tests that
// need them include their headers by path (for example "index/ttree.h").
#pragma once

#include "api/cursor.h"
#include "api/orvex_cursor.h"
#include "api/orvex_database.h"
#include "api/record_reader.h"
#include "api/string_pool.h"
#include "base/exception.h"
#include "query/query.h"
#include "records/array.h"
#include "records/describe.h"
#include "records/descriptor.h"
#include "records/rectangle.h"
#include "records/reference.h"
#include "storage/database.h"

#include <vector>

namespace orvex {

// How many transactions other attachments of the file (other processes, or other database objects of this
// process) ended, by a commit or by a rollback of changes, since `db` last opened it; 0 when `db` is not open.
// A cache of what the file holds, kept beside the database object, stays valid while this count stays the
// same. Meaningful while the caller's transaction holds the database lock: no other attachment commits until
// it ends. Any thread may ask.
uint32_t dbOtherTransactions(const dbDatabase& db);

// How many records of the table named `tableName` the database object `db` has stored, rewritten (an update
// through a cursor) or removed (each record a removal takes with it counted in its own table) since the table
// was attached at the open. The links that these calls keep in records of other tables (inverse references)
// do not count. Every such call of any thread of the process moves it once, whether its transaction commits
// or rolls back later: it never moves back, so two changes cannot cancel out in it. With dbOtherTransactions
// it tells a cache of the table whether anything changed that it was not told of. 0 when no table of that
// name is attached to `db`. Any thread may ask; meaningful while the caller holds the database lock.
uint64_t dbTableChanges(dbDatabase& db, const char* tableName);

// Records of the table named `tableName` spread evenly over the order of the tree index of its field
// `fieldName` (a qualified name, "transDate.stamp" for a member of a structure): those that the index's upper
// `levels` levels hold, in key order, a few hundred for a few levels whatever the size of the table. Only those
// index nodes are read (and checked as every search checks them), no record: a cheap set of starting points
// spread over a large table. Empty when no such table, field or tree index is attached. Takes the
// transaction's lock (shared) when the thread holds none; error 14 on a damaged index.
std::vector<oid_t> dbIndexSample(dbDatabase& db, const char* tableName, const char* fieldName, int levels);

}  // namespace orvex
