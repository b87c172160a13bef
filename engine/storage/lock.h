// The reader-writer lock that all processes and threads of one database share.
//
// The lock lives in the shared monitor (storage/monitor.h): counters changed only inside the monitor section,
// and three semaphores on which readers, writers and upgraders wait. A shared holder may upgrade to
// exclusive; a second upgrader while one waits is the deadlock the engine detects (error 7). Waiting
// writers go before new readers. Hand-offs are made by the releaser: it sets the counters for the
// waiter and then signals; a woken waiter re-checks the counters. Every wait is bounded by the lock
// time-out (0xFFFFFFFF waits for ever): when it runs out the waiter presumes the holder it waits for
// dead and takes its place (at most one presumed death per time-out interval across all waiters),
// recovering the file through its owner when the dead holder was a writer.
//
// dbSharedLock keeps only the counter protocol; the database adds what a lock means for its mapping
// (storage/database.h). One object per database object; its methods are called by many threads, each with its
// own context.
#pragma once

#include <cstdint>

#include "storage/monitor.h"
#include "storage/thread_context.h"

namespace orvex {

// What the lock needs of its owner.
class dbLockOwner {
public:
    virtual ~dbLockOwner() = default;
    // Reports an error; codes 7, 9 and 13 are thrown by the owner's error handler.
    virtual void lockError(int code, const char* message, int arg) = 0;
    // Called inside the monitor section when a writer was presumed dead: the file must be brought back to
    // its committed state before anybody goes on. Must not enter the monitor section.
    virtual void recoverFromDeadWriter() = 0;
    // Called (outside the section) whenever a lock request has to wait, so that a pending delayed commit
    // is written at once.
    virtual void lockRequestWaits() {}
};

class dbSharedLock {
public:
    static constexpr uint32_t waitForever = 0xFFFFFFFFu;

    dbSharedLock(dbLockOwner& owner) : owner(owner) {}

    void attach(dbSharedMonitor* m, uint32_t timeoutMs) {
        monitor = m;
        timeout = timeoutMs;
    }
    void detach() { monitor = nullptr; }
    dbSharedMonitor* getMonitor() const { return monitor; }
    uint32_t getTimeout() const { return timeout; }

    // Takes the exclusive lock for ctx (fresh, or by upgrading the shared lock it holds). Error 7 when
    // another shared holder already waits to upgrade (ctx keeps its shared lock); error 9 when ctx believes
    // it holds the exclusive lock but another thread owns it.
    void lockExclusive(dbDatabaseThreadContext* ctx);
    // Takes the shared lock for ctx unless it holds a lock already.
    void lockShared(dbDatabaseThreadContext* ctx);
    // Gives up what ctx holds and hands the lock to waiters: one writer before any reader, the upgrader
    // when it is the last other reader. Clears ctx's sharedAccess and writeAccess.
    void unlock(dbDatabaseThreadContext* ctx);
    // The commit's hand-over: ctx's exclusive lock becomes a shared one and every waiting reader is let in.
    void exclusiveToShared(dbDatabaseThreadContext* ctx);

private:
    bool recoveryDue();
    void check(bool condition, const char* text, int line);

    dbLockOwner& owner;
    dbSharedMonitor* monitor = nullptr;
    uint32_t timeout = waitForever;
};

}  // namespace orvex
