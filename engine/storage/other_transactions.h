// Whether the committed state of a file changed other than through one database object.
//
// The monitor's transaction stamp moves at every commit of any attachment of the file, and at every rollback
// that discards changes (storage/commit.cpp). Each database object counts the moves it made itself; the rest
// were made by other attachments (other processes, or other database objects of this process). A cache of what
// the file holds, kept by the program beside its database object, stays valid while that count stays the same.
//
// The counts live in a table of this file's own, keyed by the database object, so that the record of the
// database object stays as it is. Any thread may ask; the engine's notes are made inside the monitor section.
#pragma once

#include <cstdint>

namespace orvex {

class dbDatabase;
struct dbSharedMonitor;

// How many transactions other attachments ended (by a commit, or by a rollback of changes) since `db` last
// opened its file; 0 when `db` is not open. Meaningful while the caller's transaction holds the database lock:
// no other attachment commits until it ends.
uint32_t dbOtherTransactions(const dbDatabase& db);

// The engine's notes: `db` attached to `monitor` (at open), moved the stamp itself (commit, rollback), detached
// (at close). Each is called inside the monitor section of `db`'s monitor.
void dbNoteAttached(const dbDatabase& db, dbSharedMonitor* monitor);
void dbNoteOwnTransaction(const dbDatabase& db);
void dbNoteDetached(const dbDatabase& db);

}  // namespace orvex
