// The database's side of its lock: thread contexts, taking and giving up the lock, following the file
// when another process grew it, and growing it (see storage/database.h and storage/lock.h).
#include <atomic>
#include <string>

#include "api/cursor.h"
#include "storage/database.h"

namespace orvex {

namespace {

// Moves on whenever a context leaves the list of any database in the process (and so may be destroyed).
std::atomic<uint64_t> contextRemovals{0};

// The context a thread last found in a database's list, the removal count it was found under and the count of
// the thread's slot changes then: while both counts stand, the database's slot still names the context and the
// context is still listed, so neither the slot nor the list need be read again.
struct KnownContext {
    const dbDatabase* db = nullptr;
    dbDatabaseThreadContext* ctx = nullptr;
    uint64_t removals = 0;
    uint64_t slotChanges = 0;
};
thread_local KnownContext knownContext;

}  // namespace

void dbDatabase::ContextList::add(dbDatabaseThreadContext* ctx) {
    dbCriticalSection cs(mutex);
    head.link(ctx);
}

void dbDatabase::ContextList::remove(dbDatabaseThreadContext* ctx) {
    dbCriticalSection cs(mutex);
    ctx->unlink();
    contextRemovals.fetch_add(1, std::memory_order_acq_rel);
}

bool dbDatabase::ContextList::contains(dbDatabaseThreadContext* ctx) {
    dbCriticalSection cs(mutex);
    for (dbL2List* e = head.next; e != &head; e = e->next) {
        if (e == ctx) return true;
    }
    return false;
}

void dbDatabase::ContextList::clear() {
    dbCriticalSection cs(mutex);
    while (!head.isEmpty()) delete static_cast<dbDatabaseThreadContext*>(head.next);
    contextRemovals.fetch_add(1, std::memory_order_acq_rel);
}

dbDatabaseThreadContext* dbDatabase::getThreadContext() {
    const uint64_t removals = contextRemovals.load(std::memory_order_acquire);
    const KnownContext& known = knownContext;
    if (known.db == this && known.removals == removals && known.slotChanges == dbThreadSlotChanges) return known.ctx;
    dbDatabaseThreadContext* ctx = threadContext.get();
    // A slot may still name a context that a close destroyed.
    if (ctx != nullptr && contexts.contains(ctx)) {
        knownContext = {this, ctx, removals, dbThreadSlotChanges};
        return ctx;
    }
    ctx = new dbDatabaseThreadContext;
    contexts.add(ctx);
    threadContext.set(ctx);
    return ctx;
}

void dbDatabase::detachThread(int flags) {
    dbDatabaseThreadContext* ctx = threadContext.get();
    if (ctx == nullptr || !contexts.contains(ctx)) return;
    if (shared != nullptr) {
        if (flags & 1) {
            commit();
        } else if (ctx->holdsLock()) {
            // The changes stay for a later commit or rollback, of this thread or another.
            if (modified) {
                dbMonitorSection section(shared);
                shared->pendingChanges = 1;
            }
            suspendTransaction();
        }
    }
    if (flags & 2) {
        if (removeAfterDelayedCommit(ctx)) {
            threadContext.set(nullptr);
            return;
        }
        contexts.remove(ctx);
        delete ctx;
        threadContext.set(nullptr);
    }
}

bool dbDatabase::acquireLock(int kind) {
    dbDatabaseThreadContext* ctx = getThreadContext();
    takeBackDelayedCommit(ctx);
    // Set only under the pending mutex, which reportDelayedFailure takes when one is kept.
    if (ctx->delayedErrorCode.load(std::memory_order_acquire) != 0) reportDelayedFailure(ctx);
    // A transaction is under way when the context holds a lock already, or when the working root holds
    // changes that no thread holds a lock for (a suspended transaction, of this thread or another): those are
    // looked at once the lock is taken, when no other thread can be changing them.
    const bool holding = ctx->holdsLock();
    // A lock this thread holds already (a select inside its transaction) lets no one else change the trees.
    const bool held = kind == 0 ? holding
                                : (accessType == dbConcurrentUpdate && kind != 2 ? ctx->updaterAccess
                                                                                 : ctx->writeAccess) != 0;
    if (accessType == dbConcurrentUpdate && kind != 2) {
        if (!ctx->updaterAccess) {
            shared->updaterSection.lock();
            ctx->updaterAccess = 1;
        }
    } else if (kind != 0) {
        sharedLock.lockExclusive(ctx);
    } else {
        sharedLock.lockShared(ctx);
    }
    if (!held) invalidateTreeHints();  // whoever held the lock before may have changed the trees
    // A dead writer's lock taken over (by any process) since this transaction began, or since the changes it
    // goes on with were made, discarded the working root it read or changed: it may not go on from what it
    // holds. One that begins now starts from the recovered state, with nothing remembered of the space of the
    // discarded one.
    const uint32_t recoveries = __atomic_load_n(&shared->recoveries, __ATOMIC_ACQUIRE);
    const bool changed = modified;
    if (holding ? ctx->recoveries != recoveries : changed && modifiedRecoveries != recoveries) {
        // What this process changed is gone with the working root; it has nothing left to commit or roll back,
        // and its next transaction starts afresh.
        ctx->recoveries = knownRecoveries = recoveries;
        modified = false;
        resetAllocationState();
        releaseLock(ctx);
        reportError(dbLockRevoked, "Lock is revoked: the transaction was discarded when a dead process's lock was taken over");
        return false;
    }
    if (!holding) {
        ctx->recoveries = recoveries;
        if (!changed && knownRecoveries != recoveries) {
            knownRecoveries = recoveries;
            resetAllocationState();
        }
    }
    if (kind == 2) return true;
    // A select inside the shared lock this thread held already, in a transaction that changed nothing: no writer
    // of any process can have grown the file or moved a root since the view was pointed, so it stands as it is.
    if (held && kind == 0 && !modified && (accessType == dbAllAccess || accessType == dbReadOnly)) return true;
    if (!remapIfGrown()) return false;

    // Other threads of this process may be reading through the view: it is pointed anew only where it changed.
    dbMonitorSection section(shared);
    char* base = static_cast<char*>(file->getAddress());
    index[0].update(reinterpret_cast<uint32_t*>(base + header->root[0].indexOffset));
    index[1].update(reinterpret_cast<uint32_t*>(base + header->root[1].indexOffset));
    const int c = shared->currentRoot;
    const int viewed = accessType == dbConcurrentRead ? c : 1 - c;
    currIndex.update(index[viewed]);
    currIndexSize.update(header->root[viewed].handleCount);
    committedIndexSize.update(header->root[c].handleCount);
    return true;
}

void dbDatabase::releaseLock(dbDatabaseThreadContext* ctx) {
    // A transaction that stays (suspended) leaves its bitmap pages in the file for whoever takes the lock next.
    // Only the thread that changes the working root holds any; readers of other threads never touch them.
    if (ctx->writeAccess || ctx->updaterAccess) writeHeldBits();
    // The transaction ends here: the thread's cursors lose their selections.
    dbAnyCursor::resetThreadCursors(ctx);
    sharedLock.unlock(ctx);
    if (ctx->updaterAccess) {
        ctx->updaterAccess = 0;
        shared->updaterSection.unlock();
    }
}

bool dbDatabase::remapIfGrown(bool releaseOnFailure) {
    // Threads of this process that take the lock at once remap once.
    dbCriticalSection cs(remapMutex);
    const int32_t version = shared->mappingVersion;
    if (version == mappedVersion) return true;
    mappingName = databaseName + "." + std::to_string(version);
    auto giveUp = [&]() {
        if (!releaseOnFailure) return;
        if (dbDatabaseThreadContext* ctx = threadContext.get()) releaseLock(ctx);
    };
    if (mappedVersion != 0) {
        int rc = file->setSize(header->fileSize, mappingName.c_str(), false);
        if (rc != 0) {
            giveUp();
            reportError(dbFileError, "Failed to reopen database file", rc);
            return false;
        }
    } else {
        const bool readOnly = accessType == dbReadOnly || accessType == dbConcurrentRead;
        int rc = file->open(fileName.c_str(), mappingName.c_str(), readOnly ? dbFile::readOnly : 0, shared->mappedSize);
        if (rc != 0) {
            giveUp();
            reportError(dbDatabaseOpenError, "Failed to open database file");
            return false;
        }
    }
    mappedVersion = version;
    header = static_cast<dbDatabaseHeader*>(file->getAddress());
    if (file->getSize() < sizeof(dbDatabaseHeader) || file->getSize() != header->fileSize) {
        giveUp();
        reportError(dbFileError, "File size is not matched", 0);
        return false;
    }
    return true;
}

int dbDatabase::LockOwner::recoverFromDeadWriter() { return db->takeOverDeadWriter(); }

int dbDatabase::takeOverDeadWriter() {
    // The file as the dead process left it, grown perhaps; the header says which root it last committed,
    // whatever the monitor still says (the process may have died between the two). Without that view nothing
    // can be brought back: the take-over fails, to be tried again (a failure remapIfGrown only printed, the
    // first mapping of a process that attached while the writer was dead, is thrown here).
    if (!remapIfGrown(false)) throw dbException(dbFileError, "Failed to reopen database file");
    // The recovery writes into the file: a full disk must be an error here, never a signal at a store.
    if (!fileSpaceReal && (file->getFlags() & dbFile::readOnly) == 0) {
        if (int err = file->allocateAll(); err != 0) return err;
        fileSpaceReal = true;
    }
    // The monitor's dirty pages name every page of the working index that a transaction left unlike the
    // committed one; a commit that grew the index copies the whole index to a new working area, so after a
    // death in a commit the whole index is compared.
    restoreFromShadow(shared->committing ? nullptr : shared->dirtyPages);
    shared->currentRoot = int32_t(header->currentRoot);
    shared->noteCheckedRoot(*header);
    shared->committing = 0;
    shared->committerSlot = 0;
    shared->pendingChanges = 0;
    shared->transactionStamp += 1;
    __atomic_add_fetch(&shared->recoveries, 1, __ATOMIC_RELEASE);
    return 0;
}

}  // namespace orvex
