// Commit and rollback of a transaction (see storage/database.h).
//
// A transaction changes only the working root: every object, bitmap page and index area the committed root
// still uses was copied before its first change (storage/space.cpp), and every changed index entry marked
// its 1024-entry page in the monitor's dirty pages. A commit frees the committed copies that the transaction
// replaced (in the working bitmap), flushes everything after the header's page, switches the header's
// currentRoot to the working root with one word and flushes the header's page; from that write on the
// transaction survives a crash. Then the new working root is brought in line with the new committed one. A rollback copies the
// committed index back over the working one, which also forgets every allocation of the transaction: the
// working bitmap pages were private copies, and their handles point at the committed pages again.
//
// The commit never reports a transaction as committed that is not on disk: a failed flush before the flip
// leaves the committed root as it was, and a failed flush of the flip puts currentRoot back first. Either way
// the transaction stays in place, the caller rolls it back, and the database goes on.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "storage/crash_point.h"
#include "storage/database.h"

namespace orvex {

namespace {
constexpr uint32_t entriesPerPage = 1024;  // index entries per dirty-page bit (4096 bytes of index)

uint32_t pagesFor(uint32_t entries) { return (entries + entriesPerPage - 1) / entriesPerPage; }
}  // namespace

void dbDatabase::commit() {
    if (!opened || shared == nullptr) return;
    dbDatabaseThreadContext* ctx = threadContext.get();
    if (ctx == nullptr || !contexts.contains(ctx) || commitIsPending(ctx)) return;
    reportDelayedFailure(ctx);
    if (ctx->writeAccess && shared->ownerThread != ctx->threadId) return reportError(dbLockRevoked);
    // A transaction whose working root a take-over discarded meanwhile is never reported as committed.
    if (modified && ctx->holdsLock() && ctx->recoveries != __atomic_load_n(&shared->recoveries, __ATOMIC_ACQUIRE)) {
        return reportError(dbLockRevoked, "Lock is revoked: the transaction was discarded when a dead process's lock was taken over");
    }
    bool somethingToCommit;
    {
        dbMonitorSection section(shared);
        somethingToCommit = modified && !shared->committing &&
                            (shared->pendingChanges || ctx->writeAccess || ctx->updaterAccess ||
                             ctx->concurrentStamp == shared->transactionStamp);
    }
    if (!somethingToCommit) {
        if (ctx->holdsLock()) releaseLock(ctx);
        return;
    }
    // A commit whose flush failed has freed the replaced copies in the working bitmap already: writing it
    // again would free them twice. Only its rollback may follow.
    if (commitFailed) return reportError(dbFileError, "Failed to commit: the transaction must be rolled back", 0);
    if (!ctx->writeAccess && !acquireLock(ctx->updaterAccess ? 2 : 1)) return;
    if (delayed.running) return delayCommit(ctx);
    commitTransaction(ctx);
}

void dbDatabase::commitTransaction(dbDatabaseThreadContext* ctx) {
    const uint32_t c = header->currentRoot;
    const uint32_t w = 1 - c;
    dbHeaderRoot* const roots = header->root;
    char* const base = baseAddress();
    const uint32_t d = roots[c].handleCount;  // handles of the committed root
    const uint32_t wholePages = d / entriesPerPage;
    auto isDirty = [&](uint32_t page) { return (dirtyPages[page >> 5] >> (page & 31)) & 1; };
    auto clearDirty = [&](uint32_t page) { dirtyPages[page >> 5] &= ~(1u << (page & 31)); };

    // The committed copies this transaction replaced or removed: entries below d that differ between the
    // roots, looked for in the dirty index pages and in the last, partial page.
    // The open does not visit every committed entry: one that does not lie inside the file is damage, found
    // by the first pass, before anything is freed.
    const uint64_t fileSize = file->getSize();
    auto forEachReplaced = [&](auto&& action) {
        auto visit = [&](oid_t i) {
            const uint32_t old = index[c][i];
            if (old == currIndex[i] || (old & dbFreeHandleMarker) != 0 || old == 0) return;
            const offs_t pos = old & ~dbInternalObjectMarker;
            const uint32_t marker = old & dbInternalObjectMarker;
            if (pos < dbPageSize || uint64_t(pos) + sizeof(dbRecord) > fileSize) corrupted("an object leaves the file", int(i));
            const uint32_t size = marker != 0 ? dbInternalObjectSize[marker] : reinterpret_cast<const dbRecord*>(base + pos)->size;
            if (size == 0 || uint64_t(pos) + size > fileSize) corrupted("an object leaves the file", int(i));
            action(pos, size);
        };
        for (uint32_t page = 0; page < wholePages; page++) {
            if (!isDirty(page)) continue;
            for (oid_t i = page * entriesPerPage; i < (page + 1) * entriesPerPage; i++) visit(i);
        }
        for (oid_t i = wholePages * entriesPerPage; i < d; i++) visit(i);
    };

    dbCrashPoint("commit-prepared");
    const bool grew = roots[c].indexCapacity < roots[w].indexCapacity;
    // A failure before the hand-over (growth refused, say) leaves the transaction for rollback as well: what
    // was allocated or freed here lives in the working root only, and must not be done twice.
    try {
        // Every bitmap page that records a replaced copy is made private now, while this thread still holds the
        // exclusive lock and before the committed index area may be freed: freeing below allocates nothing.
        forEachReplaced([&](offs_t pos, uint32_t size) { privatizeBitmapRange(pos, size); });

        // The working index grew past the committed area: a partner area of the new capacity is made for the
        // working root, and the committed area is released (it stays intact on disk until the flip).
        if (grew) {
            // The bitmap pages of the committed area are made private first: their copies then land where the
            // transaction's allocations ended, not in the fresh space after the new area.
            privatizeBitmapRange(roots[c].indexOffset, roots[c].indexCapacity * 4);
            const uint32_t capacity = roots[w].indexCapacity;
            const offs_t area = allocateSpace(capacity * 4);
            roots[w].shadowOffset = area;
            roots[w].shadowCapacity = capacity;
            freeSpace(roots[c].indexOffset, roots[c].indexCapacity * 4);
        }
    } catch (...) {
        commitFailed = true;
        throw;
    }

    {
        dbMonitorSection section(shared);
        dbInternalCheck(this, ctx->writeAccess);
        shared->committing = 1;
        shared->committerSlot = int32_t(monitor.slot() + 1);  // a death from here on is a dead writer's
    }
    sharedLock.exclusiveToShared(ctx);
    if (accessType == dbConcurrentUpdate) {
        dbMonitorSection section(shared);
        shared->currentRoot = int32_t(w);
    }
    const uint32_t n = currIndexSize;  // handles of the working root

    // Anything thrown from here on leaves the transaction for the caller's rollback.
    auto fail = [&](int err) {
        {
            dbMonitorSection section(shared);
            shared->committing = 0;
            shared->committerSlot = 0;
            ctx->concurrentStamp = shared->transactionStamp;
        }
        commitFailed = true;
        raiseError(dbFileError, "Failed to flush database file", err);
    };

    // The frees change the held bitmap pages (see dbHeldBits); the pages are written to the file after them,
    // each once, before the flush.
    committingFree = true;
    try {
        forEachReplaced([&](offs_t pos, uint32_t size) { freeSpace(pos, size); });
        writeHeldBits();
    } catch (...) {
        writeHeldBits();
        committingFree = false;
        {
            dbMonitorSection section(shared);
            shared->committing = 0;
            shared->committerSlot = 0;
            ctx->concurrentStamp = shared->transactionStamp;
        }
        commitFailed = true;
        throw;
    }
    committingFree = false;
    dbCrashPoint("commit-freed");

    // The kernel writes only the pages that are dirty, so one flush of the whole range is as cheap as any
    // finer one and never misses a page; the header's page is left out, it goes to the disk with the flip.
    // Until then the disk may hold the header as it was: its committed root is unchanged, and the working
    // root's fields it holds are never read by a recovery.
    unmapBeforeFlush();
    if (int err = file->flushRange(dbPageSize, file->getSize() - dbPageSize); err != 0) return fail(err);
    dbCrashPoint("commit-flushed");

    // The header's page is changed through the file, never by a store into the view (see dbFile::writeAt):
    // its mapping stays clean, so writing the page back costs no write-protection of the mapping and no
    // fault at the next commit.
    {
        dbMonitorSection section(shared);
        file->writeAt(offsetof(dbDatabaseHeader, currentRoot), &w, sizeof w);
        shared->noteCheckedRoot(*header);
    }
    dbCrashPoint("commit-flipped");
    // Everything else reached the disk with the flush above: the flip is the header's page alone, and the
    // header lies in the file's first sector, which the disk writes whole: the working root's fields and
    // currentRoot reach it together.
    static_assert(sizeof(dbDatabaseHeader) <= 512);
    if (int err = file->flushRange(0, sizeof(dbDatabaseHeader)); err != 0) {
        {
            dbMonitorSection section(shared);
            header->currentRoot = c;
            if (accessType == dbConcurrentUpdate) shared->currentRoot = int32_t(c);
        }
        // The flip may have reached the disk in part; the old root is written back where the disk allows.
        file->flushRange(0, sizeof(dbDatabaseHeader));
        return fail(err);
    }
    dbCrashPoint("commit-durable");
    // Every page is clean now: the large pages that the small transactions to come would write whole go.
    endLargePages(true);

    // The new working root (c) is brought in line with the new committed root (w). Readers admitted since the
    // lock went down to shared read the roots inside the monitor's section.
    // Its two fields are written only where they differ (a commit that made or freed no handle leaves them
    // as they are), and through the file like the flip.
    {
        dbMonitorSection section(shared);
        const uint32_t counts[2] = {n, roots[w].freeHandleHead};
        static_assert(offsetof(dbHeaderRoot, freeHandleHead) == offsetof(dbHeaderRoot, handleCount) + 4);
        if (roots[c].handleCount != counts[0] || roots[c].freeHandleHead != counts[1]) {
            file->writeAt(offsetof(dbDatabaseHeader, root) + c * sizeof(dbHeaderRoot) + offsetof(dbHeaderRoot, handleCount),
                          counts, sizeof counts);
        }
    }
    if (!grew) {
        // Like the transaction's own changes of entries, the copies of a small transaction are written to the
        // file (see setEntry): the next transaction changes the same pages, and finds them clean.
        uint32_t copies = 0;
        for (uint32_t page = 0; page < wholePages; page++) copies += isDirty(page);
        const bool throughFile = copies < entryWritesPerTransaction / 4;
        auto copy = [&](uint32_t from, uint32_t count) {
            if (throughFile) {
                file->writeAt(size_t(reinterpret_cast<char*>(index[c] + from) - base), index[w] + from, size_t(count) * 4);
            } else {
                std::memcpy(index[c] + from, index[w] + from, size_t(count) * 4);
            }
        };
        for (uint32_t page = 0; page < wholePages; page++) {
            if (!isDirty(page)) continue;
            copy(page * entriesPerPage, entriesPerPage);
            clearDirty(page);
        }
        dbCrashPoint("commit-sync");
        if (n > wholePages * entriesPerPage) {
            const uint32_t from = wholePages * entriesPerPage;
            copy(from, n - from);
            for (uint32_t page = wholePages; page < pagesFor(n); page++) clearDirty(page);
        }
    } else {
        // Readers admitted since the lock went down to shared (threads of this process among them) point
        // their view at the roots inside the monitor's section, so the moved root and this process's pointer
        // to it change together there: a reader never writes back the area the root has just left.
        uint32_t* target;
        {
            dbMonitorSection section(shared);
            roots[c].indexOffset = roots[w].shadowOffset;
            roots[c].indexCapacity = roots[w].shadowCapacity;
            roots[c].shadowOffset = roots[w].indexOffset;
            roots[c].shadowCapacity = roots[w].indexCapacity;
            target = index[c] = reinterpret_cast<uint32_t*>(base + roots[c].indexOffset);
        }
        // The partner area is fresh space that no page of the process has touched: written to the file, its
        // pages come into the page cache with these bytes, not zero-filled first and faulted in one by one.
        file->writeAt(size_t(reinterpret_cast<char*>(target) - base), index[w], size_t(n) * 4);
        dbCrashPoint("commit-sync");
        for (uint32_t page = 0; page < pagesFor(n); page++) clearDirty(page);
    }

    {
        dbMonitorSection section(shared);
        currIndex = index[c];
        currIndexSize = committedIndexSize = n;
        modified = false;
        shared->pendingChanges = 0;
        shared->committing = 0;
        shared->committerSlot = 0;
        if (accessType != dbConcurrentUpdate) shared->currentRoot = int32_t(w);
        shared->transactionStamp += 1;
        dbNoteOwnTransaction(*this);
    }
    commitFailed = false;
    dbCrashPoint("commit-done");
    releaseLock(ctx);
}

void dbDatabase::rollback() {
    if (!opened || shared == nullptr) return;
    dbDatabaseThreadContext* ctx = threadContext.get();
    if (ctx == nullptr || !contexts.contains(ctx)) return;
    // A commit the application was told about is not undone: one still waiting is written first. When that
    // write fails, its transaction is what this rollback discards.
    try {
        writeDelayedCommitNow(ctx);
    } catch (const dbException&) {
    }
    forgetDelayedFailure(ctx);
    commitFailed = false;
    bool acts;
    {
        dbMonitorSection section(shared);
        acts = modified && (shared->pendingChanges || ctx->writeAccess || ctx->updaterAccess ||
                            ctx->concurrentStamp == shared->transactionStamp);
    }
    if (!acts) {
        // Nothing of this thread to discard: the transaction still ends here.
        if (ctx->holdsLock()) releaseLock(ctx);
        return;
    }
    if (!ctx->writeAccess && !ctx->updaterAccess && !acquireLock(1)) return;

    const uint32_t c = header->currentRoot;
    const uint32_t w = 1 - c;
    dbHeaderRoot* const roots = header->root;
    char* const base = baseAddress();
    resetAllocationState();
    endLargePages(false);
    const uint32_t d = roots[c].handleCount;
    const uint32_t workingCount = std::max({currIndexSize.load(), roots[w].handleCount, d});
    const uint32_t pages = pagesFor(d);
    const uint32_t limit = std::min(roots[c].indexCapacity, roots[c].shadowCapacity);
    const uint32_t* committedIndex = reinterpret_cast<const uint32_t*>(base + roots[c].indexOffset);
    uint32_t* target = reinterpret_cast<uint32_t*>(base + roots[c].shadowOffset);
    const bool inPlace = roots[w].indexOffset == roots[c].shadowOffset;
    for (uint32_t page = 0; page < pages; page++) {
        if (page == pages / 2) dbCrashPoint("rollback");
        if (inPlace && !((dirtyPages[page >> 5] >> (page & 31)) & 1)) continue;
        const uint32_t from = page * entriesPerPage;
        const uint32_t count = std::min(entriesPerPage, limit - from);
        std::memcpy(target + from, committedIndex + from, size_t(count) * 4);
    }
    roots[w].indexCapacity = roots[c].shadowCapacity;
    roots[w].handleCount = roots[c].handleCount;
    roots[w].freeHandleHead = roots[c].freeHandleHead;
    roots[w].indexOffset = roots[c].shadowOffset;
    // The pair is restored too: a failed commit of a grown index may have given the working root a new
    // partner area, which the rollback forgets with everything else the transaction allocated.
    roots[w].shadowOffset = roots[c].indexOffset;
    roots[w].shadowCapacity = roots[c].indexCapacity;
    index[w] = currIndex = target;
    index[c] = const_cast<uint32_t*>(committedIndex);
    currIndexSize = committedIndexSize = d;
    for (uint32_t word = 0; word < (pagesFor(workingCount) + 31) / 32; word++) dirtyPages[word] = 0;

    {
        dbMonitorSection section(shared);
        modified = false;
        shared->pendingChanges = 0;
        shared->transactionStamp += 1;
        dbNoteOwnTransaction(*this);
    }
    commitFailed = false;
    repairRowChains();
    if (attachCount() != 0) releaseLock(ctx);
}

void dbDatabase::suspendTransaction() {
    if (shared == nullptr) return;
    dbDatabaseThreadContext* ctx = threadContext.get();
    if (ctx == nullptr || !contexts.contains(ctx) || !ctx->holdsLock()) return;
    {
        dbMonitorSection section(shared);
        ctx->concurrentStamp = shared->transactionStamp;
    }
    releaseLock(ctx);
}

void dbDatabase::repairRowChains() {
    char* base = baseAddress();
    const uint64_t fileSize = file->getSize();
    // Only a handle of a record whose header (of a table record: the whole dbTable) lies inside the file is
    // followed or repaired; anything else is left for the checks of the reads that meet it.
    auto recordAt = [&](oid_t h, size_t minSize) -> dbRecord* {
        if (h == dbNullOid || h >= currIndexSize || (currIndex[h] & (dbFreeHandleMarker | dbInternalObjectMarker)) != 0 ||
            uint64_t(currIndex[h]) + minSize > fileSize) {
            return nullptr;
        }
        return reinterpret_cast<dbRecord*>(base + currIndex[h]);
    };
    auto cutAfter = [&](oid_t last) {
        if (dbRecord* r = recordAt(last, sizeof(dbRecord)); r != nullptr && r->next != dbNullOid) r->next = dbNullOid;
    };
    auto* meta = reinterpret_cast<dbTable*>(recordAt(dbMetaTableId, sizeof(dbTable)));
    if (meta == nullptr) return;
    cutAfter(meta->lastRow);
    oid_t t = meta->firstRow;
    for (int32_t k = 0; k < meta->nRows; k++) {
        auto* table = reinterpret_cast<dbTable*>(recordAt(t, sizeof(dbTable)));
        if (table == nullptr) break;
        cutAfter(table->lastRow);
        t = table->next;
    }
}

}  // namespace orvex
