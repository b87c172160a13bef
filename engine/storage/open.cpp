// Opening, checking, recovering and closing a database (see storage/database.h).
//
// The open joins the shared monitor of the database name (storage/monitor.h). The process that sets the monitor up
// maps the file and decides what it is: a new or interrupted creation (laid out afresh), a clean database
// (checked), or a dirty one left by a process that stopped between a change and a clean close (checked,
// then recovered from its committed root). Anything else -- a foreign file, a damaged header, root, bitmap page
// entry, Metatable or table record -- is refused before a byte of it is written; damage anywhere else is found
// where it is reached (see checkFileStructure). A process that attaches to a monitor set up by another maps the
// file at its first lock. Both then read the Metatable under the lock; the schema is loaded there.
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <exception>
#include <string>

#include "storage/database.h"
#include "storage/other_transactions.h"

namespace orvex {

namespace {

bool readOnlyAccess(dbDatabase::dbAccessType type) {
    return type == dbDatabase::dbReadOnly || type == dbDatabase::dbConcurrentRead;
}


std::string withSystemText(const char* message, int err) {
    char text[256];
    return std::string(message) + ": " + errorText(err, text, sizeof text);
}

// A file whose `initialized` word is not 1 is laid out anew only when it is this engine's own creation
// that stopped early: nothing committed, format words not yet or just written, a size the creation makes.
bool isInterruptedCreation(const dbDatabaseHeader* h, size_t size) {
    bool formatUnset = h->formatMajor == 0 && h->formatMinor == 0 && h->buildMode == 0;
    bool formatOurs = h->formatMajor == dbFormatMajor && h->formatMinor == dbFormatMinor && h->buildMode == dbBuildMode;
    return h->currentRoot == 0 && (formatUnset || formatOurs) && size % dbBitmapSegmentSize == 0;
}

// Checks of index entries against a mapping of `size` bytes.
class EntryChecker {
public:
    EntryChecker(const char* base, size_t size, const uint32_t* index, uint32_t count)
        : base(base), size(size), index(index), count(count) {}

    // The record of handle h when its entry is a record that lies inside the file and is at least minSize
    // bytes long; null otherwise.
    const dbRecord* record(oid_t h, uint32_t minSize) const {
        if (h == dbNullOid || h >= count) return nullptr;
        uint32_t entry = index[h];
        if ((entry & (dbFreeHandleMarker | dbInternalObjectMarker)) != 0) return nullptr;
        if (entry < dbPageSize || uint64_t(entry) + sizeof(dbRecord) > size) return nullptr;
        const auto* rec = reinterpret_cast<const dbRecord*>(base + entry);
        if (rec->size < minSize || uint64_t(entry) + rec->size > size) return nullptr;
        return rec;
    }

    // What is wrong with the bitmap page entries, the Metatable and the table records, or null. None of them may
    // lie in [avoidFrom, avoidTo), the index area that the open or the next transaction writes: the open, the
    // recovery and the allocator read them before anything else could notice.
    const char* check(uint64_t avoidFrom, uint64_t avoidTo) const {
        auto inAvoided = [&](uint64_t pos, uint64_t length) { return pos < avoidTo && avoidFrom < pos + length; };
        if (index[dbNullOid] != dbFreeHandleMarker) return "invalid object index";
        for (uint32_t k = 0; k < dbBitmapPages; k++) {
            uint32_t entry = index[dbBitmapId + k];
            if (entry == dbFreeHandleMarker && k != 0) continue;
            uint32_t pos = entry & ~dbInternalObjectMarker;
            if ((entry & dbFreeHandleMarker) != 0 || (entry & dbInternalObjectMarker) != dbBitmapPageMarker ||
                pos < dbPageSize || pos % dbAllocationQuantum != 0 || uint64_t(pos) + dbPageSize > size) {
                return "invalid bitmap page";
            }
            if (inAvoided(pos, dbPageSize)) return "invalid shadow index";
        }
        const auto* meta = reinterpret_cast<const dbTable*>(record(dbMetaTableId, sizeof(dbTable)));
        if (meta == nullptr) return "invalid Metatable";
        if (inAvoided(index[dbMetaTableId], meta->size)) return "invalid shadow index";
        if (meta->nRows < 0 || !validLink(meta->firstRow) || !validLink(meta->lastRow) ||
            (meta->nRows == 0) != (meta->firstRow == dbNullOid) || (meta->nRows == 0) != (meta->lastRow == dbNullOid)) {
            return "invalid Metatable";
        }
        // The table records, as the schema load and the recovery follow them.
        oid_t t = meta->firstRow;
        for (int32_t n = 0; t != dbNullOid && n < meta->nRows && uint32_t(n) < count; n++) {
            const auto* table = reinterpret_cast<const dbTable*>(record(t, sizeof(dbTable)));
            if (table == nullptr) return "invalid table record";
            if (inAvoided(index[t], table->size)) return "invalid shadow index";
            if (table->nRows < 0 || !validLink(table->firstRow) || !validLink(table->lastRow) ||
                (table->lastRow != dbNullOid && record(table->lastRow, sizeof(dbRecord)) == nullptr)) {
                return "invalid table record";
            }
            if (!validLink(table->next)) return "invalid table record";
            // The recovery cuts the chain after the last row in place.
            if (table->lastRow != dbNullOid && inAvoided(index[table->lastRow], sizeof(dbRecord))) {
                return "invalid shadow index";
            }
            t = table->next;
        }
        if (record(meta->lastRow, sizeof(dbTable)) == nullptr && meta->lastRow != dbNullOid) {
            return "invalid table record";
        }
        return nullptr;
    }

private:
    bool validLink(oid_t h) const { return h == dbNullOid || record(h, sizeof(dbRecord)) != nullptr; }

    const char* base;
    size_t size;
    const uint32_t* index;
    uint32_t count;
};

}  // namespace

// The work here is bounded, whatever the size of the file: the header, the roots and their index areas, the
// bitmap page entries, the Metatable and the table records (which the schema load and the recovery follow).
// The other entries of the index are not visited: every object is checked where it is reached (the checked
// accessors of storage/database.h, the copy of an object before its first change, the commit's freeing of
// replaced copies), so damage there is error 14 when met, never a read outside the file.
const char* dbDatabase::checkFileStructure(bool dirty) const {
    const size_t size = file->getSize();
    const char* base = reinterpret_cast<const char*>(header);
    const uint32_t c = header->currentRoot;
    auto areaFits = [&](offs_t offset, uint32_t capacity) {
        return offset >= dbPageSize && offset % 4 == 0 && uint64_t(offset) + uint64_t(capacity) * 4 <= size;
    };
    auto rootFits = [&](const dbHeaderRoot& r) {
        return areaFits(r.indexOffset, r.indexCapacity) && r.handleCount >= dbFirstUserId &&
               r.handleCount <= r.indexCapacity && r.freeHandleHead < r.handleCount;
    };
    const dbHeaderRoot& committed = header->root[c];
    if (!rootFits(committed)) return "invalid committed root";
    // The recovery and the next commit write the working index into the committed root's shadow area.
    uint64_t indexEnd = uint64_t(committed.indexOffset) + uint64_t(committed.indexCapacity) * 4;
    uint64_t shadowEnd = uint64_t(committed.shadowOffset) + uint64_t(committed.shadowCapacity) * 4;
    if (!areaFits(committed.shadowOffset, committed.shadowCapacity) ||
        committed.shadowCapacity < committed.handleCount ||
        (committed.shadowOffset < indexEnd && committed.indexOffset < shadowEnd)) {
        return "invalid shadow index";
    }
    EntryChecker committedEntries(base, size, reinterpret_cast<const uint32_t*>(base + committed.indexOffset),
                                  committed.handleCount);
    // The recovery writes the working index over the shadow area.
    if (dirty) return committedEntries.check(committed.shadowOffset, shadowEnd);

    // A clean file goes on from its working root as it stands; the next transaction writes its index area.
    const dbHeaderRoot& working = header->root[1 - c];
    if (!rootFits(working)) return "invalid working root";
    const uint64_t workingEnd = uint64_t(working.indexOffset) + uint64_t(working.indexCapacity) * 4;
    if (working.indexOffset < indexEnd && committed.indexOffset < workingEnd) {
        return "invalid working root";
    }
    if (const char* what = committedEntries.check(working.indexOffset, workingEnd)) return what;
    EntryChecker workingEntries(base, size, reinterpret_cast<const uint32_t*>(base + working.indexOffset),
                                working.handleCount);
    return workingEntries.check(committed.indexOffset, indexEnd);
}

bool dbDatabase::open(const char* dbName, const char* fiName, uint32_t waitLockTimeout, uint32_t delay) {
    if (opened) {
        reportError(dbDatabaseOpenError, "Database is already opened");
        return false;
    }
    // Damage found from here until open returns fails the open (error 4); see corrupted.
    struct OpeningFlag {
        bool& flag;
        explicit OpeningFlag(bool& f) : flag(f) { flag = true; }
        ~OpeningFlag() { flag = false; }
    } openingFlag(opening);
    lastOpenFailure.clear();
    lockTimeout = waitLockTimeout;
    commitDelay = delay;
    databaseName = dbName;
    fileName = fiName;
    mappingName.clear();
    mappedVersion = 0;

    std::string error;
    const bool readOnly = readOnlyAccess(accessType);
    dbMonitor::OpenResult result = monitor.open(databaseName, fileName, !readOnly, error);
    if (result == dbMonitor::openFailed) return failOpen(error.c_str(), false);
    shared = monitor.get();
    {
        dbMonitorSection section(shared);
        dbNoteAttached(*this, shared);
    }
    sharedLock.attach(monitor, lockTimeout);
    dirtyPages = shared->dirtyPages;
    sharedMappingVersion = &shared->mappingVersion;

    bool attachRaised = false;
    try {
        resetAllocationState();
        modified = false;
        getThreadContext();

        if (result == dbMonitor::initialize) {
            struct stat st;
            if (stat(fileName.c_str(), &st) == 0) {
                if (readOnly && st.st_size == 0) return failOpen("Can not open uninitialized file in read only mode", false);
                if (uint64_t(st.st_size) >= dbFile::maxFileSize) {
                    return failOpen(dbCorruptionMessage("file is 4 GiB or longer").c_str(), false);
                }
            }
            mappingName = databaseName + ".1";
            const dbNewFileGeometry geometry = newFileGeometry();
            int rc = file->open(fileName.c_str(), mappingName.c_str(), readOnly ? dbFile::readOnly : 0,
                                geometry.fileSize);
            if (rc != 0) {
                return failOpen(withSystemText(readOnly ? "Failed to open database file" : "Failed to create database file",
                                               rc)
                                    .c_str(),
                                false);
            }
            mappedVersion = 1;
            const size_t size = file->getSize();
            header = static_cast<dbDatabaseHeader*>(file->getAddress());
            shared->mappedSize = uint32_t(size);
            if (size < dbPageSize) {
                // Too short to hold a header: an empty file is new, anything else is not a database.
                if (readOnly && size == 0) return failOpen("Can not open uninitialized file in read only mode", false);
                return failOpen(dbCorruptionMessage("file is too short to be a database").c_str(), false);
            }
            if (header->currentRoot > 1) return failOpen(dbCorruptionMessage("invalid root index").c_str(), false);
            if (header->initialized == 1) {
                if (!header->isCompatible()) return failOpen("Incompatible database mode", false);
                shared->currentRoot = int32_t(header->currentRoot);
                if (header->dirty) {
                    if (readOnly) return failOpen("Can not open dirty file in read only mode", false);
                    if (const char* what = checkFileStructure(true)) return failOpen(dbCorruptionMessage(what).c_str(), false);
                    restoreFromShadow();
                } else {
                    if (header->fileSize != size) {
                        return failOpen(dbCorruptionMessage("file size in header differs from actual file size").c_str(), false);
                    }
                    if (const char* what = checkFileStructure(false)) return failOpen(dbCorruptionMessage(what).c_str(), false);
                }
                bindLayout();
            } else {
                if (readOnly) return failOpen("Can not open uninitialized file in read only mode", false);
                if (!isInterruptedCreation(header, size)) {
                    return failOpen(dbCorruptionMessage("the file is not a database file of this engine").c_str(), false);
                }
                rc = createLayout();
                if (rc != 0) return failOpen(withSystemText("Failed to create database file", rc).c_str(), false);
                shared->mappedSize = uint32_t(file->getSize());
                shared->currentRoot = 0;
            }
        }
        {
            dbMonitorSection section(shared);
            shared->attachCount += 1;
        }
        attachRaised = true;
        bool mayAlter = result == dbMonitor::initialize && !readOnly;
        if (!readMetatable(mayAlter)) return failOpen(nullptr, true);
        if (result == dbMonitor::initialize) monitor.finishInitialization();
        opened = true;
        startDelayedCommitThread();
        return true;
    } catch (...) {
        failOpen(nullptr, attachRaised);
        throw;
    }
}

// Reads the Metatable under the first lock of the open. The schema is loaded here.
bool dbDatabase::readMetatable(bool mayAlter) {
    if (!acquireLock(mayAlter || accessType == dbConcurrentUpdate ? 1 : 0)) return false;
    const char* base = reinterpret_cast<const char*>(header);
    EntryChecker checker(base, file->getSize(), currIndex, currIndexSize);
    bool valid = checker.record(dbMetaTableId, sizeof(dbTable)) != nullptr;
    releaseLock(getThreadContext());
    if (!valid) {
        reportError(dbDatabaseOpenError, dbCorruptionMessage("invalid Metatable").c_str());
        return false;
    }
    // The schema load runs as the first transaction of the open database; it reports its own refusals.
    opened = true;
    const bool loaded = loadSchema(mayAlter);
    opened = loaded;
    return loaded;
}

// Reports the refusal (when there is a message) and undoes what the open did, in reverse order.
bool dbDatabase::failOpen(const char* message, bool attachRaised) {
    if (message != nullptr) reportError(dbDatabaseOpenError, message);
    if (dbDatabaseThreadContext* ctx = threadContext.get()) {
        if (shared != nullptr && (ctx->sharedAccess || ctx->writeAccess || ctx->updaterAccess)) {
            try {
                releaseLock(ctx);
            } catch (const dbException&) {
            }
        }
    }
    if (attachRaised && shared != nullptr) {
        dbMonitorSection section(shared);
        shared->attachCount -= 1;
    }
    contexts.clear();
    threadContext.set(nullptr);
    releaseFileAndMonitor();
    return false;
}

void dbDatabase::releaseFileAndMonitor() {
    file->close();
    header = nullptr;
    index[0] = index[1] = currIndex = nullptr;
    currIndexSize = committedIndexSize = 0;
    sharedLock.detach();
    shared = nullptr;
    dirtyPages = nullptr;
    sharedMappingVersion = nullptr;
    monitor.close();
    mappedVersion = 0;
    databaseName.clear();
    fileName.clear();
    mappingName.clear();
}

void dbDatabase::restoreFromShadow() {
    char* base = static_cast<char*>(file->getAddress());
    header->fileSize = uint32_t(file->getSize());
    const uint32_t c = header->currentRoot;
    const uint32_t w = 1 - c;
    dbHeaderRoot& committed = header->root[c];
    dbHeaderRoot& working = header->root[w];
    working.handleCount = committed.handleCount;
    working.freeHandleHead = committed.freeHandleHead;
    working.indexOffset = committed.shadowOffset;
    working.indexCapacity = committed.shadowCapacity;
    working.shadowOffset = committed.indexOffset;
    working.shadowCapacity = committed.indexCapacity;

    const uint32_t* from = reinterpret_cast<const uint32_t*>(base + committed.indexOffset);
    uint32_t* to = reinterpret_cast<uint32_t*>(base + working.indexOffset);
    index[c] = const_cast<uint32_t*>(from);
    index[w] = to;
    currIndex = to;
    currIndexSize = committedIndexSize = committed.handleCount;
    for (uint32_t i = 0; i < committed.handleCount; i++) {
        if (to[i] != from[i]) to[i] = from[i];
    }

    // A row appended after the last commit may have been linked from the committed last row in place.
    auto recordAt = [&](oid_t h) { return reinterpret_cast<dbRecord*>(base + (currIndex[h] & ~dbInternalObjectMarker)); };
    auto* meta = reinterpret_cast<dbTable*>(recordAt(dbMetaTableId));
    if (meta->lastRow != dbNullOid && recordAt(meta->lastRow)->next != dbNullOid) recordAt(meta->lastRow)->next = dbNullOid;
    oid_t t = meta->firstRow;
    for (int32_t n = 0; t != dbNullOid && n < meta->nRows && uint32_t(n) < currIndexSize; n++) {
        auto* table = reinterpret_cast<dbTable*>(recordAt(t));
        if (table->lastRow != dbNullOid && recordAt(table->lastRow)->next != dbNullOid) {
            recordAt(table->lastRow)->next = dbNullOid;
        }
        t = table->next;
    }
}

int dbDatabase::attachCount() {
    if (shared == nullptr) return 0;
    dbMonitorSection section(shared);
    return shared->attachCount;
}

void dbDatabase::close() {
    if (!opened) return;
    // A commit that fails here (damage met, a flush refused) does not stop the close half-way, which would
    // leave the tables bound to an object about to go: the transaction is rolled back, the close finishes,
    // and the failure is thrown at the end.
    std::exception_ptr failure;
    try {
        detachThread(3);
    } catch (...) {
        failure = std::current_exception();
        try {
            rollback();
            detachThread(2);
        } catch (...) {
            // The file keeps its committed state; the close goes on.
        }
    }
    stopDelayedCommitThread();
    contexts.clear();
    detachTables();
    renewSchemaStamp();
    {
        if (accessType == dbConcurrentUpdate) shared->updaterSection.lock();
        dbMonitorSection section(shared);
        opened = false;
        shared->attachCount -= 1;
        // The file is clean only when nobody is writing or committing and no change waits anywhere.
        if (header != nullptr && header->dirty && (accessType == dbAllAccess || accessType == dbConcurrentUpdate) &&
            shared->nWriters == 0 && !shared->committing && !shared->pendingChanges && !modified) {
            if (file->flush() == 0) header->dirty = 0;
        }
        if (accessType == dbConcurrentUpdate) shared->updaterSection.unlock();
    }
    dbNoteDetached(*this);
    releaseFileAndMonitor();
    if (failure) std::rethrow_exception(failure);
}

void dbDatabase::closeIfOpened() {
    if (opened) close();
}

}  // namespace orvex
