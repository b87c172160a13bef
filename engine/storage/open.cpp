// Opening, checking, recovering and closing a database (see storage/database.h).
//
// The open joins the shared monitor of the database name (storage/monitor.h). The process that sets the monitor up
// maps the file and decides what it is: a file this open found missing or empty (laid out afresh), a clean
// database, or a dirty one left by a process that stopped between a change and a clean close. A database is
// checked, and a writable open then rebuilds its working root from the committed one: the working root is never
// trusted, whatever the file says of it. A dirty file whose last monitor is the record its dead processes left
// (dbMonitor::staleRecord), with the committed root that record notes as checked, is recovered in proportion
// to what they changed: the entries of its committed root are not visited again, and only the pages of the
// working index that the record's dirty-page bitmap names are rebuilt. Anything else -- a foreign or half-made
// file, a damaged header, committed root, bitmap page entry, Metatable or table record -- is refused before a
// byte of it is written; damage anywhere else is found where it is reached (see checkFileStructure). The open
// itself leaves the file's last-write time alone: an open that is refused, or a start of the program that fails
// after it, must leave the file exactly as it was; the first change of the file sets it. A process that attaches to a monitor set up by another maps the
// file at its first lock. Both then read the Metatable under the lock; the schema is loaded there.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/database.h"
#include "storage/index_area_reader.h"

namespace orvex {

// What the open's check found of the committed index and the area paired with it, when it compared them (a
// writable open of a file whose working root keeps that area, unless a dirty file's committed root is taken
// as checked): whether they hold the same entries, and a bit per 1024-entry page of the committed index (below
// its handle count) whose entries differ.
struct dbIndexComparison {
    bool compared = false;
    bool same = false;
    std::vector<uint32_t> differingPages;
};

namespace {

bool readOnlyAccess(dbDatabase::dbAccessType type) {
    return type == dbDatabase::dbReadOnly || type == dbDatabase::dbConcurrentRead;
}

// Why a file whose `initialized` word is not 1, and that this open did not find empty, is refused. Such a file is
// never laid out: whatever it is (a database whose header was damaged, a creation that stopped early, somebody
// else's file), laying it out would destroy what it holds.
std::string notADatabase(const dbDatabaseHeader* h) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(h);
    bool zero = true;
    for (size_t i = 0; i < dbPageSize && zero; i++) zero = bytes[i] == 0;
    if (zero) return dbCorruptionMessage("the header page is blank, the file is not a database");
    return dbCorruptionMessage(("the header is not a database header (initialized word " +
                                std::to_string(h->initialized) + ")")
                                   .c_str());
}

// What is wrong with a root's own fields by the rules every root of a sound file keeps, or null: both index
// areas of equal capacity, a multiple of 1024 entries and at least the reserved handles; the areas page-aligned,
// after the header page, inside the file and disjoint; handleCount between the reserved handles and the
// capacity; freeHandleHead null or a handle at or above the reserved handles and below handleCount.
const char* rootFieldsFault(size_t size, const dbHeaderRoot& r) {
    const uint32_t capacity = r.indexCapacity;
    if (capacity != r.shadowCapacity || capacity % 1024 != 0 || capacity < dbFirstUserId) return "index capacity";
    auto areaFits = [&](offs_t offset) {
        return offset >= dbPageSize && offset % dbPageSize == 0 && uint64_t(offset) + uint64_t(capacity) * 4 <= size;
    };
    if (!areaFits(r.indexOffset) || !areaFits(r.shadowOffset)) return "index area";
    const uint64_t length = uint64_t(capacity) * 4;
    if (r.indexOffset < r.shadowOffset + length && r.shadowOffset < r.indexOffset + length) return "index area";
    if (r.handleCount < dbFirstUserId || r.handleCount > capacity) return "handle count";
    if (r.freeHandleHead != dbNullOid && (r.freeHandleHead < dbFirstUserId || r.freeHandleHead >= r.handleCount)) {
        return "free handle chain";
    }
    return nullptr;
}

// The rules of a root's entries, fed its index in runs in handle order: every entry from the reserved handles
// on a free handle or an object that starts inside the file after the header page; then (chainFault) a
// free-handle chain from freeHandleHead through free handles of the root's own index, at or above the reserved
// handles and below handleCount, that holds every such free handle once.
class EntryRules {
    static_assert(dbFreeHandleMarker == 0x80000000u);

public:
    EntryRules(size_t size, const dbHeaderRoot& r) : size(size), root(r) {}

    // Entries [first, first + n) of the root's index.
    void feed(oid_t first, const uint32_t* entries, uint32_t n) {
        const oid_t from = std::max<oid_t>(first, dbFirstUserId), to = std::min<oid_t>(first + n, root.handleCount);
        // Every object lies after the header page and starts inside the file: its offset less the header page
        // is below the file's size less the header page. The file is shorter than 4 GiB (an entry's offset
        // is below it even where the view is longer).
        const uint32_t span = uint32_t(std::min<uint64_t>(size, UINT32_MAX)) - dbPageSize;
        uint32_t freeHere = 0, outside = 0;
        auto rule = [&](uint32_t entry) {
            const uint32_t isFree = entry >> 31;  // dbFreeHandleMarker
            freeHere += isFree;
            outside |= (isFree ^ 1u) & uint32_t((entry & ~dbInternalObjectMarker) - dbPageSize >= span);
        };
        size_t k = from - first;
        const size_t end = to > from ? size_t(to - first) : k;
        // In blocks of a fixed length, which the compiler turns into vector instructions.
        constexpr size_t block = 16;
        for (; k + block <= end; k += block)
            for (size_t j = 0; j < block; j++) rule(entries[k + j]);
        for (; k < end; k++) rule(entries[k]);
        freeHandles += freeHere;
        broken |= outside != 0;
    }

    bool entriesBroken() const { return broken; }

    // What is wrong with the chain once every entry was fed, or null; `index` is the root's index in the view.
    const char* chainFault(const uint32_t* index) const {
        uint32_t chained = 0;
        for (oid_t h = root.freeHandleHead; h != dbNullOid; h = index[h] & ~dbFreeHandleMarker) {
            if (h < dbFirstUserId || h >= root.handleCount || (index[h] & dbFreeHandleMarker) == 0 ||
                ++chained > freeHandles) {
                return "free handle chain";
            }
        }
        return chained == freeHandles ? nullptr : "free handle chain";
    }

private:
    size_t size;
    const dbHeaderRoot& root;
    uint32_t freeHandles = 0;
    bool broken = false;
};

// What one pass over the committed index, and with it the other index area where asked, found. The pass reads
// each entry of both areas once: the committed root's entry rules, the working root's when asked, and, for the
// comparison of workingRootDiffers and the rebuild of restoreFromShadow (asked only when the working root keeps
// the area paired with the committed index), the pages of the committed index that the paired area does not
// hold alike.
struct IndexPass {
    bool committedBroken = false;
    const char* workingFault = nullptr;  // the working root's entries or chain, when it was checked
    dbIndexComparison comparison;
};

// The pass (see IndexPass). `working` is null when the working root is not checked; `compare` asks for the
// comparison of the committed index with its paired area (the working root's index when it is checked).
IndexPass passOverIndex(const char* base, size_t size, int fd, const dbHeaderRoot& committed, bool checkCommitted,
                        const dbHeaderRoot* working, bool compare) {
    constexpr uint32_t entriesPerPage = 1024;
    IndexPass out;
    EntryRules committedRules(size, committed);
    std::optional<EntryRules> workingRules;
    if (working != nullptr) workingRules.emplace(size, *working);
    // The second area: the working root's index, or the committed root's paired area for the comparison only.
    const offs_t otherOffset = working != nullptr ? working->indexOffset : committed.shadowOffset;
    const uint32_t workingCount = working != nullptr ? working->handleCount : 0;
    const uint32_t committedCount = checkCommitted || compare ? committed.handleCount : 0;
    const uint32_t otherCount = std::max(workingCount, compare ? committed.handleCount : 0);
    dbIndexComparison& comparison = out.comparison;
    comparison.compared = compare;
    comparison.same = compare;
    if (compare) {
        comparison.differingPages.assign((committed.handleCount + 32 * entriesPerPage - 1) / (32 * entriesPerPage), 0);
    }
    dbIndexAreaReader reader(base, fd);
    const uint32_t count = std::max(committedCount, otherCount);
    for (oid_t first = 0; first < count; first += dbIndexAreaReader::runEntries) {
        constexpr uint32_t run = dbIndexAreaReader::runEntries;
        const uint32_t inCommitted = first < committedCount ? std::min(run, committedCount - first) : 0;
        const uint32_t inOther = first < otherCount ? std::min(run, otherCount - first) : 0;
        const uint32_t* c = inCommitted != 0 ? reader.entries(0, committed.indexOffset, first, inCommitted) : nullptr;
        const uint32_t* o = inOther != 0 ? reader.entries(1, otherOffset, first, inOther) : nullptr;
        if (checkCommitted && c != nullptr) {
            committedRules.feed(first, c, inCommitted);
            if (committedRules.entriesBroken()) {
                out.committedBroken = true;
                return out;  // refused: nothing else counts
            }
        }
        if (workingRules && first < workingCount) {
            workingRules->feed(first, o, std::min(inOther, workingCount - first));
        }
        if (compare) {
            // Runs start at a page: each page of the run compared on its own.
            for (uint32_t at = 0; at < inCommitted; at += entriesPerPage) {
                const size_t bytes = size_t(std::min(entriesPerPage, inCommitted - at)) * 4;
                if (std::memcmp(c + at, o + at, bytes) == 0) continue;
                const uint32_t page = (first + at) / entriesPerPage;
                comparison.differingPages[page >> 5] |= 1u << (page & 31);
                comparison.same = false;
            }
        }
    }
    if (checkCommitted) {
        out.committedBroken = committedRules.chainFault(reinterpret_cast<const uint32_t*>(base + committed.indexOffset)) != nullptr;
        if (out.committedBroken) return out;
    }
    if (workingRules) {
        out.workingFault = workingRules->entriesBroken()
                               ? "object index entry"
                               : workingRules->chainFault(reinterpret_cast<const uint32_t*>(base + working->indexOffset));
    }
    return out;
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

// The work here is one sequential pass over the committed index, read once together with the other index area
// where the open needs it (see passOverIndex), and, bounded whatever the size of the file, the bitmap page
// entries, the Metatable and the table records (which the schema load and the recovery follow). The objects
// themselves are not visited: every object is checked where it is reached (the checked accessors of
// storage/database.h, the copy of an object before its first change, the commit's freeing of replaced copies),
// so damage there is error 14 when met, never a read outside the file.
// With committedChecked (a dirty file whose committed root the monitor's processes checked at their open or
// made by their commits since) the pass over the committed entries is left out: they are as those processes
// left them, and a handle taken from the free-handle chain is checked where it is taken.
const char* dbDatabase::checkFileStructure(bool dirty, bool committedChecked, dbIndexComparison* comparison) const {
    const size_t size = file->getSize();
    const char* base = reinterpret_cast<const char*>(header);
    const uint32_t c = header->currentRoot;
    const dbHeaderRoot& committed = header->root[c];
    if (rootFieldsFault(size, committed) != nullptr) return "invalid committed root";
    const uint64_t indexEnd = uint64_t(committed.indexOffset) + uint64_t(committed.indexCapacity) * 4;
    const uint64_t shadowEnd = uint64_t(committed.shadowOffset) + uint64_t(committed.shadowCapacity) * 4;
    EntryChecker committedEntries(base, size, reinterpret_cast<const uint32_t*>(base + committed.indexOffset),
                                  committed.handleCount);

    // A dirty file's working root holds a transaction that was cut off, or a commit's last step: it is rebuilt
    // from the committed one whatever it says. A clean file's working root is what the last commit or rollback
    // made of the committed one: when it breaks the rules it is damaged and rebuilt, but when it keeps them and
    // still contradicts the committed root, it is open which of the two was damaged.
    const dbHeaderRoot& working = header->root[1 - c];
    const bool checkWorking = !dirty && rootFieldsFault(size, working) == nullptr;
    // A writable open compares the working index with the committed one (workingRootDiffers and the rebuild,
    // left out with committedChecked) when the working root names the committed root's paired area and
    // capacity, as a sound file's working root does: the rebuild then copies only the pages that differ.
    const bool compare = !readOnlyAccess(accessType) && !(dirty && committedChecked) &&
                         working.indexOffset == committed.shadowOffset &&
                         working.indexCapacity == committed.shadowCapacity;
    IndexPass pass = passOverIndex(base, size, file->descriptor(), committed, !(dirty && committedChecked),
                                   checkWorking ? &working : nullptr, compare);
    if (pass.committedBroken) return "invalid committed root";
    if (comparison != nullptr) *comparison = std::move(pass.comparison);
    if (!dirty) {
        if (checkWorking && pass.workingFault == nullptr) {
            if (working.handleCount != committed.handleCount || working.freeHandleHead != committed.freeHandleHead ||
                working.indexOffset != committed.shadowOffset || working.shadowOffset != committed.indexOffset ||
                working.indexCapacity != committed.indexCapacity) {
                return "the two roots disagree";
            }
        } else if (readOnlyAccess(accessType)) {
            return "invalid working root";
        }
    }
    // A writable open rebuilds the working index in the committed root's shadow area, whatever the file is.
    if (dirty || !readOnlyAccess(accessType)) return committedEntries.check(committed.shadowOffset, shadowEnd);

    // A clean file read without changes is read through its working root as it stands.
    if (const char* what = committedEntries.check(working.indexOffset, shadowEnd)) return what;
    EntryChecker workingEntries(base, size, reinterpret_cast<const uint32_t*>(base + working.indexOffset),
                                working.handleCount);
    return workingEntries.check(committed.indexOffset, indexEnd);
}

// Whether the working root and its index differ from what restoreFromShadow makes of the committed root, or
// a table's last row still links on. The file was checked: every offset followed here lies inside it. Without a
// comparison of the two areas the working root is taken to differ.
bool dbDatabase::workingRootDiffers(const dbIndexComparison& comparison) const {
    const char* base = reinterpret_cast<const char*>(header);
    const uint32_t c = header->currentRoot;
    const dbHeaderRoot& committed = header->root[c];
    const dbHeaderRoot& working = header->root[1 - c];
    if (header->fileSize != file->getSize() || working.handleCount != committed.handleCount ||
        working.freeHandleHead != committed.freeHandleHead || working.indexOffset != committed.shadowOffset ||
        working.indexCapacity != committed.shadowCapacity || working.shadowOffset != committed.indexOffset ||
        working.shadowCapacity != committed.indexCapacity || !comparison.compared || !comparison.same) {
        return true;
    }
    const auto* from = reinterpret_cast<const uint32_t*>(base + committed.indexOffset);
    auto nextOf = [&](oid_t h) { return reinterpret_cast<const dbRecord*>(base + (from[h] & ~dbInternalObjectMarker))->next; };
    const auto* meta = reinterpret_cast<const dbTable*>(base + (from[dbMetaTableId] & ~dbInternalObjectMarker));
    if (meta->lastRow != dbNullOid && nextOf(meta->lastRow) != dbNullOid) return true;
    oid_t t = meta->firstRow;
    for (int32_t n = 0; t != dbNullOid && n < meta->nRows && uint32_t(n) < committed.handleCount; n++) {
        const auto* table = reinterpret_cast<const dbTable*>(base + (from[t] & ~dbInternalObjectMarker));
        if (table->lastRow != dbNullOid && nextOf(table->lastRow) != dbNullOid) return true;
        t = table->next;
    }
    return false;
}

void dbDatabase::makeFileSpaceReal() {
    if (fileSpaceReal) return;
    if (int err = file->allocateAll(); err != 0) reportError(dbFileError, "Failed to allocate the database file's space", err);
    fileSpaceReal = true;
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
    fileSpaceReal = false;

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
    // What the rebuild of a clean file's working root overwrote: put back when the open is refused after it,
    // so that a refused file is left as it was.
    std::vector<std::pair<size_t, std::string>> rebuilt;
    auto putBack = [&] {
        char* const base = static_cast<char*>(file->getAddress());
        if (base == nullptr) return;
        for (auto it = rebuilt.rbegin(); it != rebuilt.rend(); ++it) {
            std::memcpy(base + it->first, it->second.data(), it->second.size());
        }
    };
    try {
        resetAllocationState();
        modified = false;
        getThreadContext();

        if (result == dbMonitor::initialize) {
            struct stat st;
            const bool existed = stat(fileName.c_str(), &st) == 0;
            if (existed) {
                if (readOnly && st.st_size == 0) return failOpen("Can not open uninitialized file in read only mode", false);
                if (uint64_t(st.st_size) >= dbFile::maxFileSize) {
                    return failOpen(dbCorruptionMessage("file is 4 GiB or longer").c_str(), false);
                }
            }
            mappingName = databaseName + ".1";
            const dbNewFileGeometry geometry = newFileGeometry();
            int rc = file->open(fileName.c_str(), mappingName.c_str(),
                                (readOnly ? dbFile::readOnly : dbFile::newAside) | dbFile::keepTime, geometry.fileSize);
            if (rc != 0) {
                const char* what = readOnly || (existed && st.st_size > 0) ? "Failed to open database file"
                                                                           : "Failed to create database file";
                return failOpen(dbFileFailureText(what, fileName, rc).c_str(), false);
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
                // The record the dead processes of this file left, when it describes the committed root the
                // header holds: its dirty pages are all that may differ between the two index areas.
                const dbSharedMonitor* stale = monitor.staleRecord();
                const uint32_t* changedPages = nullptr;
                bool skipEntries = false;
                dbIndexComparison comparison;  // what the check found of the two index areas
                if (header->dirty) {
                    if (readOnly) return failOpen("Can not open dirty file in read only mode", false);
                    // (After a death in a commit, the whole index is compared: see takeOverDeadWriter.)
                    if (stale != nullptr && stale->rootIsChecked(*header)) {
                        skipEntries = true;
                        if (stale->committing == 0) changedPages = stale->dirtyPages;
                    }
                    if (const char* what = checkFileStructure(true, skipEntries, &comparison)) {
                        return failOpen(dbCorruptionMessage(what).c_str(), false);
                    }
                } else {
                    if (header->fileSize != size) {
                        return failOpen(dbCorruptionMessage("file size in header differs from actual file size").c_str(), false);
                    }
                    if (const char* what = checkFileStructure(false, false, &comparison)) {
                        return failOpen(dbCorruptionMessage(what).c_str(), false);
                    }
                }
                // The check that compared the two areas names the pages the rebuild must copy.
                if (comparison.compared) changedPages = comparison.differingPages.data();
                shared->currentRoot = int32_t(header->currentRoot);
                // The working root is made anew from the committed one; a sound file already holds it, and
                // then nothing is written.
                if (!readOnly && (skipEntries || workingRootDiffers(comparison))) {
                    if (int err = file->allocateAll(); err != 0) {
                        return failOpen(
                            dbFileFailureText("Failed to open database file", fileName, err).c_str(), false);
                    }
                    fileSpaceReal = true;
                    restoreFromShadow(changedPages, header->dirty ? nullptr : &rebuilt);
                }
                shared->noteCheckedRoot(*header);
                bindLayout();
            } else {
                if (readOnly) return failOpen("Can not open uninitialized file in read only mode", false);
                if (!file->wasEmpty()) return failOpen(notADatabase(header).c_str(), false);
                fileSpaceReal = true;  // the open allocated the new file's blocks
                // The new file is made under a temporary name and takes the name only once it is complete.
                rc = createLayout();
                if (rc == 0) rc = file->publish();
                if (rc != 0)
                    return failOpen(dbFileFailureText("Failed to create database file", fileName, rc).c_str(),
                                    false);
                if (!monitor.databaseFileReplaced(fileName, error)) return failOpen(error.c_str(), false);
                shared->mappedSize = uint32_t(file->getSize());
                shared->currentRoot = 0;
                shared->noteCheckedRoot(*header);
            }
        }
        {
            dbMonitorSection section(shared);
            shared->attachCount += 1;
        }
        attachRaised = true;
        bool mayAlter = result == dbMonitor::initialize && !readOnly;
        if (!readMetatable(mayAlter)) {
            putBack();
            return failOpen(nullptr, true);
        }
        if (result == dbMonitor::initialize) monitor.finishInitialization();
        opened = true;
        startDelayedCommitThread();
        return true;
    } catch (...) {
        putBack();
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

void dbDatabase::restoreFromShadow(const uint32_t* changedPages, std::vector<std::pair<size_t, std::string>>* undo) {
    char* base = static_cast<char*>(file->getAddress());
    auto keep = [&](const void* at, size_t bytes) {
        if (undo != nullptr) undo->emplace_back(static_cast<const char*>(at) - base, std::string(static_cast<const char*>(at), bytes));
    };
    keep(header, sizeof(dbDatabaseHeader));
    header->fileSize = uint32_t(file->getSize());
    const uint32_t c = header->currentRoot;
    const uint32_t w = 1 - c;
    dbHeaderRoot& committed = header->root[c];
    dbHeaderRoot& working = header->root[w];
    // The dirty pages tell what differs only while the working root still uses the committed root's partner
    // area: an index that grew was copied elsewhere, and the partner area may hold anything.
    if (working.indexOffset != committed.shadowOffset || working.indexCapacity != committed.shadowCapacity) {
        changedPages = nullptr;
    }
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
    // Page by page; a page that already agrees is not written, so that it does not go to the disk again. Both
    // areas are read through the descriptor, in runs of pages, and a differing page is written through it
    // (dbFile::writeAt): the rebuild maps no page of either area, so that however much of them it compares it
    // costs no page fault and leaves nothing of them in the process's memory.
    constexpr uint32_t entriesPerPage = 1024;
    constexpr uint32_t pagesPerRun = dbIndexAreaReader::runEntries / entriesPerPage;
    const uint32_t count = committed.handleCount;
    const uint32_t pages = (count + entriesPerPage - 1) / entriesPerPage;
    auto wanted = [&](uint32_t page) {
        return changedPages == nullptr || ((changedPages[page >> 5] >> (page & 31)) & 1) != 0;
    };
    dbIndexAreaReader reader(base, file->descriptor());
    for (uint32_t page = 0; page < pages;) {
        if (changedPages != nullptr && changedPages[page >> 5] == 0) {
            page = (page | 31) + 1;
            continue;
        }
        if (!wanted(page)) {
            page++;
            continue;
        }
        uint32_t end = page + 1;
        while (end < pages && end - page < pagesPerRun && wanted(end)) end++;
        const uint32_t first = page * entriesPerPage;
        const uint32_t n = std::min(end * entriesPerPage, count) - first;
        const uint32_t* committedRun = reader.entries(0, committed.indexOffset, first, n);
        const uint32_t* workingRun = reader.entries(1, working.indexOffset, first, n);
        for (uint32_t at = 0; at < n; at += entriesPerPage) {
            const size_t bytes = size_t(std::min(entriesPerPage, n - at)) * 4;
            if (std::memcmp(workingRun + at, committedRun + at, bytes) == 0) continue;
            const size_t offset = size_t(reinterpret_cast<const char*>(to + first + at) - base);
            if (undo != nullptr) {
                undo->emplace_back(offset, std::string(reinterpret_cast<const char*>(workingRun + at), bytes));
            }
            file->writeAt(offset, committedRun + at, bytes);
        }
        page = end;
    }

    // A row appended after the last commit may have been linked from the committed last row in place.
    auto recordAt = [&](oid_t h) { return reinterpret_cast<dbRecord*>(base + (currIndex[h] & ~dbInternalObjectMarker)); };
    auto* meta = reinterpret_cast<dbTable*>(recordAt(dbMetaTableId));
    auto cut = [&](dbRecord* last) {
        keep(&last->next, sizeof last->next);
        last->next = dbNullOid;
    };
    if (meta->lastRow != dbNullOid && recordAt(meta->lastRow)->next != dbNullOid) cut(recordAt(meta->lastRow));
    oid_t t = meta->firstRow;
    for (int32_t n = 0; t != dbNullOid && n < meta->nRows && uint32_t(n) < currIndexSize; n++) {
        auto* table = reinterpret_cast<dbTable*>(recordAt(t));
        if (table->lastRow != dbNullOid && recordAt(table->lastRow)->next != dbNullOid) cut(recordAt(table->lastRow));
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
