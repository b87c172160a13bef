// The counter protocol of the database's reader-writer lock (storage/lock.h).
#include "storage/lock.h"

#include <algorithm>
#include <string>

#include "base/exception.h"

namespace orvex {

// Grants, upgrades, releases and repairs a reader-writer lock shared between processes, kept as
// totals in the monitor plus counts per attachment slot, both changed inside the monitor section.
// A request takes the lock at once, or counts itself as waiting and polls its semaphore. A release
// calls dispatch, which moves the counts to the chosen waiter before signalling, so a woken waiter
// already holds the lock. repair drops the slots of dead attachments, rebuilds the totals from the
// remaining slots and dispatches again. Errors are reported only after the section is left, since
// the owner's handler may throw.
void dbSharedLock::check(bool condition, const char* text, int line) {
    if (!condition) owner.lockError(dbAssertionFailed, (std::string("lock.cpp:") + text).c_str(), line);
}

// Inside the monitor section: true (and the recovery tick moved on) when a time-out recovery may be made.
bool dbSharedLock::recoveryDue() {
    if (timeout == waitForever) return false;
    uint32_t now = dbTickCount();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    if (now - monitor->lastRecoveryTick < timeout) return false;
    monitor->lastRecoveryTick = now;
    return true;
}

// Prefers another slot; this attachment's own slot is only the fallback, and -1 means no slot has
// such a count. Callers must allow for the fallback, because their own request may be what is
// counted there.
int dbSharedLock::otherSlotWith(int32_t dbLockSlot::*field) {
    int own = -1;
    for (uint32_t i = 0; i < dbMaxAttachments; i++) {
        if (monitor->lockSlots[i].*field <= 0) continue;
        if (i != slot) return int(i);
        own = int(i);
    }
    return own;
}

void dbSharedLock::handToWriter() {
    dbSharedMonitor* m = monitor;
    for (uint32_t k = 0; k < dbMaxAttachments; k++) {
        // The search starts after the slot served last, so one busy attachment can not starve the
        // others. nextWriterSlot may equal dbMaxAttachments; the modulo brings it back to slot 0.
        // The rotation belongs to this lock object, not to the shared monitor.
        const uint32_t i = (nextWriterSlot + k) % dbMaxAttachments;
        dbLockSlot& s = m->lockSlots[i];
        // An upgrader is counted in writersWaiting too but waits on another semaphore. A slot with
        // writersWaiting 1 and upgrading 1 gives 0 and is passed over.
        if (s.writersWaiting - s.upgrading <= 0) continue;
        s.writersWaiting -= 1;
        m->writersWaiting -= 1;
        m->nWriters = 1;
        // Slots are stored plus one, so that 0 can mean that there is no writer.
        m->writerSlot = int32_t(i + 1);
        m->ownerThread = 0;  // set by the waiter that takes the hand-off
        nextWriterSlot = i + 1;
        s.writersSemaphore.signal(1);
        return;
    }
}

void dbSharedLock::handToUpgrader() {
    dbSharedMonitor* m = monitor;
    const int32_t u = m->upgraderSlot - 1;
    if (u >= 0) {
        dbLockSlot& s = m->lockSlots[u];
        // The upgrader still holds its shared lock while it waits; that count is given up here as
        // it becomes the writer.
        s.readers -= 1;
        s.writersWaiting -= 1;
        s.upgrading = 0;
    }
    m->waitForUpgrade = 0;
    m->upgraderSlot = 0;
    m->writersWaiting -= 1;
    m->nWriters = 1;
    m->nReaders = 0;
    m->writerSlot = u + 1;
    m->ownerThread = 0;
    m->upgradeSemaphore.signal(1);
}

void dbSharedLock::handToReaders() {
    dbSharedMonitor* m = monitor;
    for (uint32_t i = 0; i < dbMaxAttachments && m->readersWaiting > 0; i++) {
        dbLockSlot& s = m->lockSlots[i];
        const int32_t n = s.readersWaiting;
        if (n <= 0) continue;
        // The waiting counts become holding counts before the signal. With 3 readers waiting in
        // this slot, readers grows by 3 and the semaphore gets 3 signals, one for each of them.
        s.readersWaiting = 0;
        s.readers += n;
        m->nReaders += n;
        m->readersWaiting -= n;
        s.readersSemaphore.signal(unsigned(n));
    }
}

void dbSharedLock::dispatch() {
    dbSharedMonitor* m = monitor;
    if (m->nWriters != 0) return;
    // The one reader left is the upgrader itself, so waiting for nReaders to reach 0 would never
    // end.
    if (m->nReaders == 1 && m->waitForUpgrade) {
        handToUpgrader();
    } else if (m->nReaders == 0 && m->writersWaiting > m->waitForUpgrade) {
        handToWriter();
    }
    // Readers come in only when no writer waits, which keeps a stream of readers from shutting
    // writers out.
    if (m->nWriters == 0 && m->writersWaiting == 0 && m->readersWaiting > 0) handToReaders();
}

void dbSharedLock::dropSlot(uint32_t i) {
    dbSharedMonitor* m = monitor;
    // The exclusive holder died, or a committer while its commit was writing under the shared lock: its
    // half-made transaction must not be what the next holder works on.
    const int32_t who = int32_t(i + 1);
    if (m->writerSlot == who || (m->committing && m->committerSlot == who)) {
        // Recovery must succeed before writerSlot is cleared. On failure the slot keeps its pid
        // and counts, so rebuildCounters still finds a writer and nobody is let in on a
        // half-written file.
        if (!recover()) return;  // back to the committed state, else the slot stays for the next try
        m->writerSlot = 0;
        m->ownerThread = 0;
    }
    if (m->upgraderSlot == int32_t(i + 1)) m->upgraderSlot = 0;
    dbLockSlot& s = m->lockSlots[i];
    s.readers = s.readersWaiting = s.writersWaiting = s.upgrading = 0;
    s.pid = 0;
}

bool dbSharedLock::recover() {
    int err = 0;
    try {
        err = owner.recoverFromDeadWriter();
    } catch (...) {
        // Kept, never thrown through the section: the request that met it must first stop waiting.
        if (!recoveryFailure.failed()) recoveryFailure.thrown = std::current_exception();
        return false;
    }
    // Only the first failure is kept until takeRecoveryFailure collects it.
    if (err != 0 && !recoveryFailure.failed()) recoveryFailure.code = err;
    return err == 0;
}

void dbSharedLock::reportRecoveryFailure(const RecoveryFailure& failure) {
    if (failure.thrown != nullptr) std::rethrow_exception(failure.thrown);
    owner.lockError(dbFileError, "Failed to allocate the database file's space", failure.code);
}

// The slots are the truth here and the totals are derived from them, so this must run after
// dropSlot has cleared the dead ones. Slots with pid 0 count for nothing.
void dbSharedLock::rebuildCounters() {
    dbSharedMonitor* m = monitor;
    int32_t readers = 0, readersWaiting = 0, writersWaiting = 0;
    for (uint32_t i = 0; i < dbMaxAttachments; i++) {
        const dbLockSlot& s = m->lockSlots[i];
        if (s.pid == 0) continue;
        readers += s.readers;
        readersWaiting += s.readersWaiting;
        writersWaiting += s.writersWaiting;
    }
    m->nReaders = readers;
    m->readersWaiting = readersWaiting;
    m->writersWaiting = writersWaiting;
    m->nWriters = m->writerSlot != 0 ? 1 : 0;
    m->waitForUpgrade = m->upgraderSlot != 0 ? 1 : 0;
}

bool dbSharedLock::committerDied() {
    const int32_t c = monitor->committerSlot - 1;
    return monitor->committing && c >= 0 && uint32_t(c) != slot && attachment != nullptr &&
           !attachment->slotOwnerAlive(uint32_t(c));
}

bool dbSharedLock::repair() {
    dbSharedMonitor* m = monitor;
    // When a holder of the section died, the totals may be half changed, so they are rebuilt even
    // if no slot is dropped.
    bool changed = m->repairDue != 0;
    for (uint32_t i = 0; i < dbMaxAttachments; i++) {
        if (m->lockSlots[i].pid == 0 || i == slot || attachment == nullptr) continue;
        if (attachment->slotOwnerAlive(i)) continue;
        dropSlot(i);
        changed = true;
    }
    if (!changed) return false;
    rebuildCounters();
    m->repairDue = 0;
    // A dead holder will never call unlock, so the lock it leaves free is handed on here, possibly
    // to the caller itself.
    dispatch();
    return true;
}

void dbSharedLock::lockExclusive(dbDatabaseThreadContext* ctx) {
    dbSharedMonitor* m = monitor;
    if (ctx->writeAccess) {
        if (m->ownerThread != ctx->threadId) owner.lockError(dbLockRevoked, nullptr, 0);
        return;
    }
    const bool upgrade = ctx->sharedAccess != 0;
    const int32_t me = int32_t(slot + 1);
    bool deadlock = false;
    bool granted = false;
    bool broken = false;
    {
        dbMonitorSection section(m);
        if (m->repairDue) repair();
        if (upgrade) {
            if (m->nWriters != 0) {
                broken = true;
            } else if (m->nReaders == 1) {
                // The only shared lock left is the caller's own, so it is exchanged for the
                // exclusive one without waiting.
                m->nReaders = 0;
                mine().readers -= 1;
                m->nWriters = 1;
                granted = true;
            } else if (m->waitForUpgrade) {
                // Each upgrader would wait for the other's shared lock to go, so the second is
                // refused before it is counted as waiting.
                deadlock = true;
            } else {
                m->waitForUpgrade = 1;
                m->upgraderSlot = me;
                m->writersWaiting += 1;
                mine().writersWaiting += 1;
                mine().upgrading = 1;
            }
        } else if (m->nWriters == 0 && m->nReaders == 0) {
            m->nWriters = 1;
            granted = true;
        } else {
            m->writersWaiting += 1;
            mine().writersWaiting += 1;
        }
        if (granted) {
            m->ownerThread = ctx->threadId;
            m->writerSlot = me;
        }
        takeRecoveryFailure();  // a failed recovery here is tried again by the wait below
    }
    check(!broken, "monitor->nWriters == 0", __LINE__);
    if (deadlock) owner.lockError(dbDeadlock, nullptr, 0);
    if (!granted) {
        ctx->exclusiveRequested = 1;
        owner.lockRequestWaits();
        const uint32_t started = dbTickCount();
        // The wait is cut into slices to look for dead holders: a time-out of 30 gives slices of
        // 30 ms, waitForever gives 100 ms.
        const uint32_t slice = std::min(pollMs, timeout);
        RecoveryFailure failure;
        while (!granted) {
            dbSharedSemaphore& sem = upgrade ? m->upgradeSemaphore : mine().writersSemaphore;
            bool signalled = sem.wait(slice);
            dbMonitorSection section(m);
            // A signal may arrive between the end of the wait and entry to the section, so tryWait
            // looks again. Missing it would leave a granted lock unclaimed. The third test catches
            // a grant made by this waiter's own repair.
            if (signalled || sem.tryWait() || (repair() && sem.tryWait())) {
                granted = true;  // handed over by a releaser, or by the repair
            } else if (dbTickCount() - started >= timeout && recoveryDue()) {
                if (upgrade) {
                    // A reader presumed dead.
                    int i = otherSlotWith(&dbLockSlot::readers);
                    // The caller's own shared lock must not be taken for the dead one, so its slot
                    // is reduced only when it counts more than one reader.
                    if (i >= 0 && (uint32_t(i) != slot || mine().readers > 1)) m->lockSlots[i].readers -= 1;
                    m->nReaders -= 1;
                    // With 2 readers, one is written off and the upgrade is granted; with 3, one
                    // more interval must pass.
                    if (m->nReaders == 1) {
                        m->nReaders = 0;
                        mine().readers -= 1;
                        mine().writersWaiting -= 1;
                        mine().upgrading = 0;
                        m->writersWaiting -= 1;
                        m->waitForUpgrade = 0;
                        m->upgraderSlot = 0;
                        m->nWriters = 1;
                        granted = true;
                    }
                } else if (m->nWriters != 0) {
                    if (recover()) {  // the writer presumed dead
                        m->nWriters = 1;
                        m->writersWaiting -= 1;
                        mine().writersWaiting -= 1;
                        granted = true;
                    }
                } else if (m->nReaders > 0) {
                    int i = otherSlotWith(&dbLockSlot::readers);
                    if (i >= 0) m->lockSlots[i].readers -= 1;  // a reader presumed dead
                    m->nReaders -= 1;
                    if (m->nReaders == 0) {
                        m->nWriters = 1;
                        m->writersWaiting -= 1;
                        mine().writersWaiting -= 1;
                        granted = true;
                    }
                }
                if (granted) m->writerSlot = me;
            }
            // A hand-off leaves ownerThread at 0, and the thread that takes it must enter itself,
            // or unlock would not recognise it as the owner.
            if (granted) m->ownerThread = ctx->threadId;
            failure = takeRecoveryFailure();
            if (!granted && failure.failed()) {
                // The dead holder's transaction could not be undone: this request is withdrawn.
                m->writersWaiting -= 1;
                mine().writersWaiting -= 1;
                if (upgrade) {
                    // The upgrade is withdrawn but the readers count is untouched, so the caller
                    // keeps its shared lock.
                    mine().upgrading = 0;
                    m->waitForUpgrade = 0;
                    m->upgraderSlot = 0;
                }
                break;
            }
        }
        ctx->exclusiveRequested = 0;
        if (!granted) {
            reportRecoveryFailure(failure);
            return;
        }
    }
    ctx->writeAccess = 1;
    ctx->sharedAccess = 0;
}

void dbSharedLock::lockShared(dbDatabaseThreadContext* ctx) {
    if (ctx->sharedAccess || ctx->writeAccess) return;
    dbSharedMonitor* m = monitor;
    bool granted = false;
    {
        dbMonitorSection section(m);
        if (m->repairDue || committerDied()) repair();
        // A waiting writer holds back new readers even while others are reading.
        if (m->nWriters + m->writersWaiting == 0) {
            m->nReaders += 1;
            mine().readers += 1;
            granted = true;
        } else {
            m->readersWaiting += 1;
            mine().readersWaiting += 1;
        }
        takeRecoveryFailure();  // a failed recovery here is tried again by the wait below
    }
    if (!granted) {
        owner.lockRequestWaits();
        const uint32_t started = dbTickCount();
        const uint32_t slice = std::min(pollMs, timeout);
        dbSharedSemaphore& sem = mine().readersSemaphore;
        RecoveryFailure failure;
        while (!granted) {
            bool signalled = sem.wait(slice);
            dbMonitorSection section(m);
            if (signalled || sem.tryWait() || (repair() && sem.tryWait())) {
                granted = true;
            } else if (dbTickCount() - started >= timeout && recoveryDue()) {
                // recover runs only when a writer holds the lock, and must succeed before this
                // reader may see the file.
                const bool recovered = m->nWriters == 0 || recover();  // the writer presumed dead
                if (!recovered) {
                    // handled below
                } else if (m->nWriters != 0) {
                    m->nWriters = 0;
                    m->ownerThread = 0;
                    m->writerSlot = 0;
                } else if (m->writersWaiting > 0) {
                    int i = otherSlotWith(&dbLockSlot::writersWaiting);
                    if (i >= 0) m->lockSlots[i].writersWaiting -= 1;  // a waiting writer presumed dead
                    m->writersWaiting -= 1;
                }
                if (recovered) {
                    m->nReaders += 1;
                    mine().readers += 1;
                    m->readersWaiting -= 1;
                    mine().readersWaiting -= 1;
                    granted = true;
                }
            }
            failure = takeRecoveryFailure();
            if (!granted && failure.failed()) {
                // The dead holder's transaction could not be undone: this request is withdrawn.
                m->readersWaiting -= 1;
                mine().readersWaiting -= 1;
                break;
            }
        }
        if (!granted) {
            reportRecoveryFailure(failure);
            return;
        }
    }
    ctx->sharedAccess = 1;
}

void dbSharedLock::unlock(dbDatabaseThreadContext* ctx) {
    dbSharedMonitor* m = monitor;
    bool broken = false;
    if (ctx->writeAccess) {
        dbMonitorSection section(m);
        if (m->repairDue) repair();
        // A lock taken over by a waiter that presumed this holder dead is no longer this context's to give.
        if (m->writerSlot == int32_t(slot + 1) && m->ownerThread == ctx->threadId) {
            // Both slot and thread must match, since another thread of the same attachment may
            // have taken the lock over.
            m->nWriters -= 1;
            m->ownerThread = 0;
            m->writerSlot = 0;
            broken = m->nWriters != 0 || m->waitForUpgrade != 0;
            dispatch();
        }
        takeRecoveryFailure();  // tried again by the next request
    } else if (ctx->sharedAccess) {
        dbMonitorSection section(m);
        if (m->repairDue) repair();
        if (mine().readers > 0) {  // else written off as dead by a time-out
            mine().readers -= 1;
            m->nReaders -= 1;
        }
        if (m->nReaders == 1 && m->waitForUpgrade) broken = m->nWriters != 0;
        dispatch();
        takeRecoveryFailure();  // tried again by the next request
    }
    // The flags are cleared before check, which may throw, so ctx never still claims a lock it has
    // given up.
    ctx->writeAccess = 0;
    ctx->sharedAccess = 0;
    check(!broken, "monitor->nWriters == 0 && !monitor->waitForUpgrade", __LINE__);
}

void dbSharedLock::exclusiveToShared(dbDatabaseThreadContext* ctx) {
    dbSharedMonitor* m = monitor;
    {
        dbMonitorSection section(m);
        m->nWriters -= 1;
        m->nReaders += 1;
        mine().readers += 1;
        m->ownerThread = 0;
        m->writerSlot = 0;
        // dispatch would hold readers back for a waiting writer. With 3 readers and 1 writer
        // waiting, nReaders becomes 4 and the writer waits on.
        handToReaders();  // every waiting reader comes in with the committer
    }
    ctx->writeAccess = 0;
    ctx->sharedAccess = 1;
}

}  // namespace orvex
