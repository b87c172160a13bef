// The per-thread state of a thread that works on a database.
//
// Every thread that reads or changes a database has one dbDatabaseThreadContext for it: the lock it
// holds, the cursors that hold a selection in its transaction, and the bookkeeping of a delayed commit.
// The database owns the contexts (a list under its contexts mutex) and finds the calling thread's one
// through a thread-local slot. A context is used only by its own thread, except when a delayed commit
// hands it to the committing thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "storage/sync.h"

namespace orvex {

struct dbTreeBoundsCache;  // index/ttree.cpp

// An intrusive doubly linked circular list; an element links itself in and out. An empty list (or an
// element on no list) points at itself.
class dbL2List {
public:
    dbL2List() : next(this), prev(this) {}
    ~dbL2List() { unlink(); }
    dbL2List(const dbL2List&) = delete;
    dbL2List& operator=(const dbL2List&) = delete;

    bool isEmpty() const { return next == this; }
    // Inserts elem right after this element (at the head when this is the list).
    void link(dbL2List* elem) {
        elem->unlink();
        elem->next = next;
        elem->prev = this;
        next->prev = elem;
        next = elem;
    }
    void unlink() {
        next->prev = prev;
        prev->next = next;
        next = prev = this;
    }

    dbL2List* next;
    dbL2List* prev;
};

class dbDatabaseThreadContext : public dbL2List {
public:
    dbDatabaseThreadContext() : threadId(dbCurrentThreadId()) {}

    int sharedAccess = 0;     // holds the shared lock
    int writeAccess = 0;      // holds the exclusive lock
    int concurrentStamp = 0;  // the monitor's transaction stamp when the transaction was suspended
    int updaterAccess = 0;    // holds the updater section (access type 3)
    int exclusiveRequested = 0;  // set while an exclusive lock is asked for
    // The monitor's count of dead writers' locks taken over, as it stood when this context's transaction
    // began: a transaction that sees it move has lost its working root to a recovery.
    uint32_t recoveries = 0;
    dbL2List cursors;         // the cursors of this thread that hold a selection
    uint32_t threadId;        // the thread that created the context
    bool commitPending = false;      // a delayed commit of this context waits
    bool removeAfterCommit = false;  // destroy once the delayed commit is written
    // A delayed commit of this context that failed on the committing thread, kept (under the delayed commit's
    // pending mutex) until this context's thread is told: code 0 when none.
    std::atomic<int> delayedErrorCode{0};
    int delayedErrorArg = 0;
    std::string delayedErrorText;
    // The bounds of the T-tree nodes this thread's searches read, kept while the trees cannot change
    // (index/ttree.cpp); made at the first search that may use it.
    std::shared_ptr<dbTreeBoundsCache> treeBounds;

    bool holdsLock() const { return sharedAccess != 0 || writeAccess != 0 || updaterAccess != 0; }
};

}  // namespace orvex
