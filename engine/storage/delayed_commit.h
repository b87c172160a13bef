// The state of the delayed-commit thread of a database (see storage/delayed_commit.cpp).
//
// With a commit delay, a commit is not written by the thread that asks for it: the context (which keeps its
// exclusive lock) is handed to the database's delayed-commit thread, which writes it once the delay has run
// out, at once when any lock request of this or another process waits for the lock, or when the database
// closes. A lock request of the same thread before that takes the commit back: its transaction goes on.
//
// delayMutex is held by the delayed-commit thread except while it waits; pendingMutex guards the pending
// context and the timing values and is held while the thread writes a commit. Lock order: delayMutex before
// pendingMutex.
#pragma once

#include <cstdint>

#include "storage/sync.h"
#include "storage/thread_context.h"

namespace orvex {

struct dbDelayedCommitState {
    dbMutex delayMutex;
    dbMutex pendingMutex;
    dbLocalEvent wakeUp;   // a commit was handed over, or the thread must stop
    dbLocalEvent started;  // the thread runs
    dbThread thread;
    bool running = false;  // the thread was started and not yet joined (changed by the opening thread only)
    bool stop = false;

    // Under pendingMutex.
    dbDatabaseThreadContext* pending = nullptr;  // the context whose commit waits
    uint64_t serial = 0;                         // the last hand-over of this process
    uint64_t remainingMs = 0;                    // of the delay for the next wait
    uint64_t waitStartedMs = 0;                  // when the thread began waiting for the pending commit, 0 = not
};

}  // namespace orvex
