// The reader-writer lock that all processes and threads of one database share.
//
// The lock lives in the shared monitor (storage/monitor.h): counters changed only inside the monitor section,
// kept per attachment in the monitor's lock slots, and semaphores on which readers, writers and the upgrader
// wait. A shared holder may upgrade to exclusive; a second upgrader while one waits is the deadlock the
// engine detects (error 7). Waiting writers go before new readers. Hand-offs are made by the releaser: it
// moves the counts to the chosen waiter's slot and signals that slot's semaphore.
//
// A holder that dies never blocks the others: every waiter looks every pollMs at the slots, and the slot of
// an attachment whose process is gone (its lock byte is free) is taken off: its shared locks and waits are
// dropped and, when it held the exclusive lock, the file is first brought back to its committed state through
// the owner, as after a crash. A holder of the monitor section that died in it leaves repairDue set; the next
// operation then rebuilds the counters from the slots. On top of that, a wait bounded by the lock time-out
// (0xFFFFFFFF waits for ever) presumes the holder it waits for dead when it runs out, even while its process
// lives (at most one presumed death per time-out interval across all waiters).
//
// dbSharedLock keeps only the counter protocol; the database adds what a lock means for its mapping
// (storage/database.h). One object per database object; its methods are called by many threads, each with its
// own context.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

#include "storage/monitor.h"
#include "storage/thread_context.h"

namespace orvex {

// What the lock needs of its owner.
class dbLockOwner {
public:
    virtual ~dbLockOwner() = default;
    // Reports an error; codes 7, 9 and 13 are thrown by the owner's error handler.
    virtual void lockError(int code, const char* message, int arg) = 0;
    // Called inside the monitor section when a writer died or was presumed dead, or a committer died while
    // its commit was writing (the monitor's committerSlot): the file must be brought back to its committed
    // state before anybody goes on. Must not enter the monitor section. Returns 0, or the errno value when
    // the file could not be brought back (nothing then written): the dead holder's slot stays as it is, so
    // that the next look at the slots tries again, and the request that met the failure is withdrawn and
    // fails with error 5. An exception it throws is a failure too: the request is withdrawn first, then the
    // exception is thrown on to the requesting thread.
    virtual int recoverFromDeadWriter() = 0;
    // Called (outside the section) whenever a lock request has to wait, so that a pending delayed commit
    // is written at once.
    virtual void lockRequestWaits() {}
};

class dbSharedLock {
public:
    static constexpr uint32_t waitForever = 0xFFFFFFFFu;
    static constexpr uint32_t pollMs = 100;  // how often a waiter looks for dead holders

    dbSharedLock(dbLockOwner& owner) : owner(owner) {}

    // Uses the lock of an open monitor, through the monitor's slot.
    void attach(dbMonitor& m, uint32_t timeoutMs) {
        attachment = &m;
        monitor = m.get();
        slot = m.slot();
        timeout = timeoutMs;
    }
    void detach() {
        monitor = nullptr;
        attachment = nullptr;
    }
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
    dbLockSlot& mine() { return monitor->lockSlots[slot]; }
    // Inside the section: takes off the slots of dead attachments (and rebuilds the counters when a holder
    // of the section died); true when anything changed.
    bool repair();
    // Inside the section: a commit is writing and the attachment that writes it is gone. A reader that came in
    // now would read its half-written transaction: the slot is taken off (and the file recovered) first.
    bool committerDied();
    void dropSlot(uint32_t i);
    // Inside the section: the owner's recovery; false when it failed. The failure (its errno, or what the
    // recovery threw) is kept in recoveryFailure for the request that holds the section, which withdraws what
    // it waits for before it reports the failure.
    bool recover();
    void rebuildCounters();
    // Inside the section: hands a free lock to whoever waits for it.
    void dispatch();
    void handToWriter();
    void handToUpgrader();
    void handToReaders();
    // Inside the section: a slot other than this one (when there is one) with a count above zero in field.
    int otherSlotWith(int32_t dbLockSlot::*field);

    dbLockOwner& owner;
    dbMonitor* attachment = nullptr;
    dbSharedMonitor* monitor = nullptr;
    uint32_t slot = 0;
    uint32_t timeout = waitForever;
    uint32_t nextWriterSlot = 0;
    // A recovery that failed inside the section: only ever used by the thread holding the section, and empty
    // again whenever the section is left.
    struct RecoveryFailure {
        int code = 0;               // errno of the failure, when the recovery returned one
        std::exception_ptr thrown;  // what the recovery threw, if it did
        bool failed() const { return code != 0 || thrown != nullptr; }
    };
    RecoveryFailure recoveryFailure;
    // Inside the section: the failure kept since the last call, and none kept from now on.
    RecoveryFailure takeRecoveryFailure() { return std::exchange(recoveryFailure, RecoveryFailure{}); }
    // Outside the section: the failure of a withdrawn request, reported on the requesting thread.
    void reportRecoveryFailure(const RecoveryFailure& failure);
};

}  // namespace orvex
