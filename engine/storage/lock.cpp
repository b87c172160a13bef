// The counter protocol of the database's reader-writer lock (storage/lock.h).
#include "storage/lock.h"

#include <string>

#include "base/exception.h"

namespace orvex {

void dbSharedLock::check(bool condition, const char* text, int line) {
    if (!condition) owner.lockError(dbAssertionFailed, (std::string("lock.cpp:") + text).c_str(), line);
}

// Inside the monitor section: true (and the recovery tick moved on) when a time-out recovery may be made.
bool dbSharedLock::recoveryDue() {
    if (timeout == waitForever) return false;
    uint32_t now = dbTickCount();
    if (now - monitor->lastRecoveryTick < timeout) return false;
    monitor->lastRecoveryTick = now;
    return true;
}

void dbSharedLock::lockExclusive(dbDatabaseThreadContext* ctx) {
    dbSharedMonitor* m = monitor;
    if (ctx->writeAccess) {
        if (m->ownerThread != ctx->threadId) owner.lockError(dbLockRevoked, nullptr, 0);
        return;
    }
    bool upgrade = ctx->sharedAccess != 0;
    bool deadlock = false;
    bool granted = false;
    bool broken = false;
    {
        dbSharedSection section(m->section);
        if (upgrade) {
            if (m->nWriters != 0) {
                broken = true;
            } else if (m->nReaders == 1) {
                m->nReaders = 0;
                m->nWriters = 1;
                granted = true;
            } else if (m->waitForUpgrade) {
                deadlock = true;
            } else {
                m->waitForUpgrade = 1;
                m->writersWaiting += 1;
            }
        } else if (m->nWriters == 0 && m->nReaders == 0) {
            m->nWriters = 1;
            granted = true;
        } else {
            m->writersWaiting += 1;
        }
        if (granted) m->ownerThread = ctx->threadId;
    }
    check(!broken, "monitor->nWriters == 0", __LINE__);
    if (deadlock) owner.lockError(dbDeadlock, nullptr, 0);
    if (!granted) {
        ctx->exclusiveRequested = 1;
        owner.lockRequestWaits();
        dbSharedSemaphore& sem = upgrade ? m->upgradeSemaphore : m->writersSemaphore;
        while (!granted) {
            bool signalled = sem.wait(timeout);
            dbSharedSection section(m->section);
            if (signalled && m->nWriters == 1 && m->nReaders == 0) {
                granted = true;
            } else if (recoveryDue()) {
                if (upgrade) {
                    m->nReaders -= 1;  // a reader presumed dead
                    if (m->nReaders == 1) {
                        m->nWriters = 1;
                        m->nReaders = 0;
                        m->writersWaiting -= 1;
                        m->waitForUpgrade = 0;
                        granted = true;
                    }
                } else if (m->nWriters != 0) {
                    owner.recoverFromDeadWriter();  // the writer presumed dead
                    m->nWriters = 1;
                    m->writersWaiting -= 1;
                    granted = true;
                } else if (m->nReaders > 0) {
                    m->nReaders -= 1;  // a reader presumed dead
                    if (m->nReaders == 0) {
                        m->nWriters = 1;
                        m->writersWaiting -= 1;
                        granted = true;
                    }
                }
            }
            if (granted) m->ownerThread = ctx->threadId;
        }
        ctx->exclusiveRequested = 0;
    }
    ctx->writeAccess = 1;
    ctx->sharedAccess = 0;
}

void dbSharedLock::lockShared(dbDatabaseThreadContext* ctx) {
    if (ctx->sharedAccess || ctx->writeAccess) return;
    dbSharedMonitor* m = monitor;
    bool granted = false;
    {
        dbSharedSection section(m->section);
        if (m->nWriters + m->writersWaiting == 0) {
            m->nReaders += 1;
            granted = true;
        } else {
            m->readersWaiting += 1;
        }
    }
    if (!granted) {
        owner.lockRequestWaits();
        while (!granted) {
            bool signalled = m->readersSemaphore.wait(timeout);
            dbSharedSection section(m->section);
            if (signalled && m->nWriters == 0 && m->nReaders >= 1) {
                granted = true;
            } else if (recoveryDue()) {
                if (m->nWriters != 0) {
                    owner.recoverFromDeadWriter();  // the writer presumed dead
                    m->nWriters = 0;
                    m->ownerThread = 0;
                } else if (m->writersWaiting > 0) {
                    m->writersWaiting -= 1;  // a waiting writer presumed dead
                }
                m->nReaders += 1;
                m->readersWaiting -= 1;
                granted = true;
            }
        }
    }
    ctx->sharedAccess = 1;
}

void dbSharedLock::unlock(dbDatabaseThreadContext* ctx) {
    dbSharedMonitor* m = monitor;
    bool broken = false;
    if (ctx->writeAccess) {
        dbSharedSection section(m->section);
        m->nWriters -= 1;
        m->ownerThread = 0;
        broken = m->nWriters != 0 || m->waitForUpgrade != 0;
        if (m->writersWaiting > 0) {
            m->writersWaiting -= 1;
            m->nWriters = 1;
            m->writersSemaphore.signal(1);
        } else if (m->readersWaiting > 0) {
            int n = m->readersWaiting;
            m->nReaders = n;
            m->readersWaiting = 0;
            m->readersSemaphore.signal(unsigned(n));
        }
    } else if (ctx->sharedAccess) {
        dbSharedSection section(m->section);
        m->nReaders -= 1;
        if (m->nReaders == 1 && m->waitForUpgrade) {
            broken = m->nWriters != 0;
            m->waitForUpgrade = 0;
            m->writersWaiting -= 1;
            m->nWriters = 1;
            m->nReaders = 0;
            m->upgradeSemaphore.signal(1);
        } else if (m->nReaders == 0 && m->writersWaiting > 0) {
            m->writersWaiting -= 1;
            m->nWriters = 1;
            m->writersSemaphore.signal(1);
        }
    }
    ctx->writeAccess = 0;
    ctx->sharedAccess = 0;
    check(!broken, "monitor->nWriters == 0 && !monitor->waitForUpgrade", __LINE__);
}

void dbSharedLock::exclusiveToShared(dbDatabaseThreadContext* ctx) {
    dbSharedMonitor* m = monitor;
    {
        dbSharedSection section(m->section);
        m->nWriters -= 1;
        m->nReaders += 1;
        m->ownerThread = 0;
        if (m->readersWaiting > 0) {
            int n = m->readersWaiting;
            m->nReaders += n;
            m->readersWaiting = 0;
            m->readersSemaphore.signal(unsigned(n));
        }
    }
    ctx->writeAccess = 0;
    ctx->sharedAccess = 1;
}

}  // namespace orvex
