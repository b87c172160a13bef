// Object space: handles, the space bitmap and file growth (see storage/database.h).
//
// Every object is a handle in the working object index and a run of 16-byte quanta in the file. Space is
// found first-fit in the space bitmap, starting where the last allocation of the same kind ended (records and
// 4 KiB page objects keep separate cursors), testing a whole bitmap byte per step through lookup tables, and
// skipping pages that an earlier full scan proved too full for the size asked. A small transaction's record
// objects go first into the page of its last one (its first into the page where the transaction before the
// last one ended, whose replaced copies the last commit freed), so that the commit's flush writes few pages.
// When no hole is big enough, new bitmap pages are added after the last one and the file grows. Everything
// the committed state still uses is copied before it is changed (copy-on-write); the commit frees the
// committed copies.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "storage/crash_point.h"
#include "storage/database.h"
#include "storage/index_area_reader.h"

namespace orvex {

namespace {

// Lookup tables over a bitmap byte whose bit 0 is the lowest quantum.
struct ByteTables {
    uint8_t lowZeros[256];       // clear bits from bit 0 upwards (8 for 0)
    uint8_t highZeros[256];      // clear bits from bit 7 downwards (8 for 0)
    uint8_t longestHole[256];    // length of the longest run of clear bits
    uint8_t longestHoleAt[256];  // bit where the first longest run starts
};

constexpr ByteTables makeByteTables() {
    ByteTables t{};
    for (int b = 0; b < 256; b++) {
        int low = 0;
        while (low < 8 && !((b >> low) & 1)) low++;
        int high = 0;
        while (high < 8 && !((b >> (7 - high)) & 1)) high++;
        int best = 0, bestAt = 0, run = 0;
        for (int bit = 0; bit < 8; bit++) {
            run = ((b >> bit) & 1) ? 0 : run + 1;
            if (run > best) {
                best = run;
                bestAt = bit - run + 1;
            }
        }
        t.lowZeros[b] = uint8_t(low);
        t.highZeros[b] = uint8_t(high);
        t.longestHole[b] = uint8_t(best);
        t.longestHoleAt[b] = uint8_t(bestAt);
    }
    return t;
}

constexpr ByteTables byteTables = makeByteTables();
static_assert(byteTables.lowZeros[0] == 8 && byteTables.highZeros[0] == 8 && byteTables.longestHole[0] == 8);
static_assert(byteTables.longestHole[0b11101111] == 1 && byteTables.longestHoleAt[0b11101111] == 4);
static_assert(byteTables.longestHole[0b10000001] == 6 && byteTables.longestHoleAt[0b10000001] == 1);

constexpr uint64_t maxDoublingSize = 1080000000;  // doubling never makes the file larger than this

// File position of byte `byte` of bitmap page `page` (a handle): the first quantum that byte describes.
constexpr uint64_t positionOf(oid_t page, uint64_t byte) {
    return uint64_t(page - dbBitmapId) * dbBitmapSegmentSize + byte * 8 * dbAllocationQuantum;
}

// Sets `count` bits of a bitmap page from bit `first` on.
void setBits(uint8_t* bits, uint32_t first, uint32_t count) {
    while (count > 0 && (first & 7) != 0) {
        bits[first >> 3] |= uint8_t(1u << (first & 7));
        first++;
        count--;
    }
    std::memset(bits + (first >> 3), 0xFF, count >> 3);
    first += count & ~7u;
    for (count &= 7; count > 0; count--, first++) bits[first >> 3] |= uint8_t(1u << (first & 7));
}

void clearBits(uint8_t* bits, uint32_t first, uint32_t count) {
    while (count > 0 && (first & 7) != 0) {
        bits[first >> 3] &= uint8_t(~(1u << (first & 7)));
        first++;
        count--;
    }
    std::memset(bits + (first >> 3), 0, count >> 3);
    first += count & ~7u;
    for (count &= 7; count > 0; count--, first++) bits[first >> 3] &= uint8_t(~(1u << (first & 7)));
}

}  // namespace

void dbDatabase::resetAllocationState() {
    for (int& space : bitmapPageAvailableSpace) space = INT_MAX;
    std::memset(bitmapPageVerified, 0, sizeof bitmapPageVerified);
    std::vector<uint32_t>().swap(spaceCheckStarts);
    spaceCheckHandles = dbPresentPages();
    recordCursorPage = pageCursorPage = dbBitmapId;
    recordCursorOffset = pageCursorOffset = 0;
    allocatedSize = deallocatedSize = freedSinceCursorRestart = 0;
    nextFitPos = lastTransactionFitPos = 0;
    pendingAllocations = nullptr;
    for (int k = 0; heldCount != 0 && k < heldBitmapPages; k++) heldBits[k].page = 0;
    heldCount = 0;
}

void dbDatabase::markFileModified() {
    // A read-only database never changes, whatever state another process left the header in.
    if (accessType == dbReadOnly) reportError(dbDatabaseReadOnly, "Attempt to modify readonly database");
    makeFileSpaceReal();
    if (!header->dirty) {
        header->dirty = 1;
        dbCrashPoint("mark-modified");
        if (int err = file->flush(); err != 0) {
            // Until the dirty mark is on disk no change may be made: the next change tries again.
            header->dirty = 0;
            reportError(dbFileError, "Failed to flush database file", err);
        }
    }
    if (!modified) {
        invalidateTreeHints();  // a new transaction: the trees may differ from what the hints saw
        if (const dbDatabaseThreadContext* ctx = threadContext.get()) modifiedRecoveries = ctx->recoveries;
        entryWritesLeft = entryWritesPerTransaction;
        transactionAllocated = 0;
        std::swap(nextFitPos, lastTransactionFitPos);
    }
    modified = true;
}

void dbDatabase::setEntry(oid_t oid, uint32_t entry) {
    // The page is marked before its entry changes: a process killed between the two leaves a page marked that
    // need not be, never a changed page unmarked, which the open after a kill would not rebuild.
    setDirtyPage(oid);
    if (entryWritesLeft == 0) {
        currIndex[oid] = entry;
    } else {
        entryWritesLeft--;
        file->writeAt(size_t(reinterpret_cast<char*>(&currIndex[oid]) - baseAddress()), &entry, sizeof entry);
    }
    dbCrashPoint("entry-written");
}

offs_t dbDatabase::rowPosition(oid_t oid) {
    if (oid == dbNullOid || oid >= currIndexSize || (currIndex[oid] & (dbFreeHandleMarker | dbInternalObjectMarker))) {
        raiseError(dbAccessToDeletedObject);
        throw dbException(dbAccessToDeletedObject);
    }
    const offs_t pos = currIndex[oid];
    if (uint64_t(pos) + sizeof(dbRecord) > file->getSize()) {
        raiseError(dbAccessToDeletedObject);
        throw dbException(dbAccessToDeletedObject);
    }
    return pos;
}

void dbDatabase::checkRowSize(oid_t oid, offs_t pos, uint32_t size) {
    // Everything read from a record afterwards is bounded by its size: the size must keep it inside the file.
    if (size < sizeof(dbRecord) || uint64_t(pos) + size > file->getSize()) corrupted("a record leaves the file", int(oid));
}

dbRecord* dbDatabase::getRow(oid_t oid) {
    const offs_t pos = rowPosition(oid);
    auto* rec = reinterpret_cast<dbRecord*>(baseAddress() + pos);
    checkRowSize(oid, pos, rec->size);
    return rec;
}

char* dbDatabase::getChecked(oid_t oid, uint32_t marker, const char* what) {
    bool sound = oid != dbNullOid && oid < currIndexSize;
    if (sound) {
        const uint32_t entry = currIndex[oid];
        const offs_t pos = entry & ~dbInternalObjectMarker;
        sound = (entry & dbFreeHandleMarker) == 0 && (entry & dbInternalObjectMarker) == marker && pos != 0 &&
                uint64_t(pos) + dbInternalObjectSize[marker] <= file->getSize();
    }
    if (!sound) corrupted((std::string(what) + " is damaged").c_str(), int(oid));
    return get(oid);
}

void dbDatabase::verifySpaceMarks(oid_t page) {
    bitmapPageVerified[page] = 1;
    const uint8_t* bits = bitmapBits(page);
    const uint64_t from = positionOf(page, 0);
    const uint64_t to = from + uint64_t(dbBitmapQuantaPerPage) * dbAllocationQuantum;
    // The first position of [pos, end) inside the page's range whose quantum is marked free, or `to` when all are
    // marked.
    auto firstUnmarked = [&](uint64_t pos, uint64_t end) {
        const uint64_t first = (std::max(pos, from) - from) / dbAllocationQuantum;
        const uint64_t last = (std::min(end, to) - from + dbAllocationQuantum - 1) / dbAllocationQuantum;
        for (uint64_t q = first; q < last;) {
            if ((q & 7) == 0 && q + 8 <= last && bits[q >> 3] == 0xFF) {
                q += 8;
            } else if ((bits[q >> 3] >> (q & 7) & 1) == 0) {
                return from + q * dbAllocationQuantum;
            } else {
                q++;
            }
        }
        return to;
    };
    // The space the roots own besides their objects: the header page, the committed index area and the working
    // root's two areas (its own and its partner, which is the committed one but after a commit grew the index).
    // No entry of the index names them, so the objects below do not cover them.
    const dbHeaderRoot& committedRoot = header->root[header->currentRoot];
    const dbHeaderRoot& workingRoot = header->root[1 - header->currentRoot];
    const struct {
        uint64_t pos, length;
        const char* what;
    } owned[] = {
        {0, dbPageSize, "the header page"},
        {committedRoot.indexOffset, uint64_t(committedRoot.indexCapacity) * 4, "the committed object index"},
        {workingRoot.indexOffset, uint64_t(workingRoot.indexCapacity) * 4, "the working object index"},
        {workingRoot.shadowOffset, uint64_t(workingRoot.shadowCapacity) * 4, "the partner area of the working object index"},
    };
    for (const auto& region : owned) {
        if (region.pos >= to || region.pos + region.length <= from) continue;
        if (const uint64_t at = firstUnmarked(region.pos, region.pos + region.length); at < to) {
            corrupted(("space bitmap is damaged: " + std::string(region.what) + " is marked free at offset " +
                       std::to_string(at))
                          .c_str());
        }
    }
    const uint64_t fileSize = file->getSize();
    // The committed objects: they stay marked until the commit that replaces them, while a handle of the
    // running transaction may be between its allocation and its marks. The bitmap pages are among them.
    const uint32_t* const committed = index[header->currentRoot];
    if (spaceCheckStarts.empty()) {
        // The first check of the session sorts the committed handles by the page their object starts in (a
        // counting sort, two passes), reading the index through the descriptor (see dbIndexAreaReader): the
        // pass maps none of it, and the checks of the pages after it read only their own handles.
        const offs_t committedIndex = offs_t(reinterpret_cast<const char*>(committed) - baseAddress());
        const uint32_t handles = committedIndexSize;
        const uint64_t pages = dbFirstUserId - dbBitmapId;
        dbIndexAreaReader reader(baseAddress(), file->descriptor());
        auto eachObject = [&](auto&& visit) {
            for (oid_t first = 0; first < handles; first += dbIndexAreaReader::runEntries) {
                const uint32_t n = std::min(dbIndexAreaReader::runEntries, handles - first);
                const uint32_t* run = reader.entries(0, committedIndex, first, n);
                for (uint32_t k = first == 0 ? 1 : 0; k < n; k++) {
                    const uint32_t entry = run[k];
                    if ((entry & dbFreeHandleMarker) != 0) continue;
                    const uint64_t at = uint64_t(dbBitmapPageOf(offs_t(entry & ~dbInternalObjectMarker))) - dbBitmapId;
                    if (at < pages) visit(at, first + k);
                }
            }
        };
        std::vector<uint32_t> starts(pages + 1, 0);
        eachObject([&](uint64_t at, oid_t) { starts[at + 1]++; });
        for (uint64_t k = 0; k < pages; k++) starts[k + 1] += starts[k];
        // Written all over at once: its pages are taken present (in huge pages where the system has them).
        dbPresentPages sortedPages = dbPresentPages::atLeast(size_t(starts[pages]) * sizeof(oid_t));
        oid_t* const sorted = reinterpret_cast<oid_t*>(sortedPages.data());
        std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
        eachObject([&](uint64_t at, oid_t oid) { sorted[next[at]++] = oid; });
        spaceCheckStarts = std::move(starts);
        spaceCheckHandles = std::move(sortedPages);
    }
    // The page's handles as the pass found them, each read again from the committed index as it stands now: a
    // commit since may have moved or freed it. An object committed since by another process was marked by it.
    const uint32_t handles = committedIndexSize;
    for (uint32_t k = spaceCheckStarts[page - dbBitmapId]; k < spaceCheckStarts[page - dbBitmapId + 1]; k++) {
        const oid_t oid = reinterpret_cast<const oid_t*>(spaceCheckHandles.data())[k];
        if (oid >= handles) continue;
        const uint32_t entry = committed[oid];
        const uint64_t pos = entry & ~dbInternalObjectMarker;
        if ((entry & dbFreeHandleMarker) != 0 || pos < from || pos >= to) continue;
        const uint32_t marker = entry & dbInternalObjectMarker;
        uint32_t size = dbInternalObjectSize[marker];
        if (marker == dbRecordMarker) {
            if (pos + sizeof(uint32_t) > fileSize) continue;  // left for the reads that meet it
            std::memcpy(&size, baseAddress() + pos, sizeof(uint32_t));
        }
        if (firstUnmarked(pos, pos + std::max<uint64_t>(size, 1)) < to) {
            corrupted("space bitmap is damaged: a live object's space is marked free", int(oid));
        }
    }
}

offs_t dbDatabase::allocateSpace(uint32_t size, oid_t oid) {
    markModified();
    dbInternalCheck(this, !committingFree);
    if (size == 0 || size > UINT32_MAX - dbPageSize) reportError(dbOutOfMemoryError, nullptr, int(size));
    const uint32_t copySize = size;
    size = (size + dbAllocationQuantum - 1) & ~(dbAllocationQuantum - 1);
    allocatedSize += size;
    const uint32_t quanta = size / dbAllocationQuantum;
    const bool pageObject = size % dbPageSize == 0;
    oid_t& cursorPage = pageObject ? pageCursorPage : recordCursorPage;
    uint32_t& cursorOffset = pageObject ? pageCursorOffset : recordCursorOffset;
    const oid_t firstPage = cursorPage;
    const uint32_t firstOffset = pageObject ? (cursorOffset + 31) & ~31u : cursorOffset;

    auto overlapsPending = [&](uint64_t pos, uint64_t length) {
        for (const dbPendingAllocation* p = pendingAllocations; p != nullptr; p = p->next) {
            if (pos < uint64_t(p->pos) + p->size && p->pos < pos + length) return true;
        }
        return false;
    };

    // Scans bitmap pages from `from` (at byte `startOffset`) up to `to` (exclusive) or the first page that does
    // not exist. On success returns true with the object's position and the page and byte where it was found;
    // otherwise `stoppedAt` is where the scan stopped and `hole` the clear quanta at the end of the last page.
    struct Found {
        uint64_t pos;
        oid_t page;
        uint32_t byte;
    };
    auto scan = [&](oid_t from, oid_t to, uint32_t startOffset, uint32_t& hole, oid_t& stoppedAt, Found& found) {
        oid_t i = from;
        for (; i < to && i < dbFirstUserId && currIndex[i] != dbFreeHandleMarker; i++) {
            const uint32_t wanted = std::min(quanta - hole, dbBitmapQuantaPerPage);
            if (int64_t(wanted) >= bitmapPageAvailableSpace[i]) {
                hole = 0;
                continue;
            }
            const uint8_t* bits = bitmapBits(i);
            uint32_t j = i == from ? startOffset : 0;
            bool fullScan = j == 0 && hole == 0;
            for (; j < dbPageSize; j++) {
                const uint8_t b = bits[j];
                uint64_t pos;
                if (!pageObject) {
                    if (hole + byteTables.lowZeros[b] >= quanta) {
                        pos = positionOf(i, j) - uint64_t(hole) * dbAllocationQuantum;
                    } else if (byteTables.longestHole[b] >= quanta) {
                        pos = positionOf(i, j) + uint64_t(byteTables.longestHoleAt[b]) * dbAllocationQuantum;
                    } else {
                        hole = b == 0 ? hole + 8 : byteTables.highZeros[b];
                        continue;
                    }
                } else {
                    if (b != 0) {
                        hole = 0;
                        j |= 31;  // the run restarts at the next 4 KiB boundary
                        continue;
                    }
                    hole += 8;
                    if (hole < quanta) continue;
                    pos = positionOf(i, j + 1) - uint64_t(hole) * dbAllocationQuantum;
                }
                if (overlapsPending(pos, size)) {
                    hole = 0;
                    fullScan = false;
                    if (pageObject) j |= 31;
                    continue;
                }
                found = {pos, i, j};
                return true;
            }
            if (fullScan) bitmapPageAvailableSpace[i] = int(wanted);
        }
        stoppedAt = i;
        return false;
    };

    // Marks [pos, pos + size) taken while the allocation is pending, copying the object first when a handle is
    // given, and moving its entry.
    auto take = [&](uint64_t pos, uint64_t markFrom, uint64_t markTo) {
        dbPendingAllocation pending{offs_t(pos), size, pendingAllocations};
        pendingAllocations = &pending;
        try {
            if (oid != dbNullOid) {
                // Like the changes made to it afterwards (storeBytes), the copy of a small transaction is
                // written to the file: the page it lands in keeps a clean mapping. The copy of a bitmap page
                // is held with the page's changes and written with them (see dbHeldBits).
                const char* const committed = get(oid);
                const bool held = entryWritesLeft > 0 && oid >= dbBitmapId && oid < dbFirstUserId;
                if (held) {
                    // held below, once the entry names the copy
                } else if (entryWritesLeft > 0) {
                    entryWritesLeft--;
                    file->writeAt(size_t(pos), committed, copySize);
                } else {
                    std::memmove(baseAddress() + pos, committed, copySize);
                }
                setEntry(oid, offs_t(pos) | (currIndex[oid] & dbInternalObjectMarker));
                setDirtyPage(oid);
                if (held) {
                    dbHeldBits& copy = holdBitmapPage(oid, committed);
                    copy.from = 0;
                    copy.to = dbPageSize;
                }
            }
            dbCrashPoint("allocate");
            for (uint64_t q = markFrom / dbAllocationQuantum; q < markTo / dbAllocationQuantum;) {
                const oid_t page = oid_t(dbBitmapId + q / dbBitmapQuantaPerPage);
                const uint32_t inPage = uint32_t(q % dbBitmapQuantaPerPage);
                const uint32_t count = uint32_t(std::min<uint64_t>(markTo / dbAllocationQuantum - q, dbBitmapQuantaPerPage - inPage));
                changeBits(page, inPage, count, true);
                q += count;
            }
        } catch (...) {
            pendingAllocations = pending.next;
            throw;
        }
        pendingAllocations = pending.next;
    };

    // A record object of a small transaction goes first-fit into the 4 KiB page where the last one ended (see
    // nextFitPos) when a run of free quanta there holds it; the first-fit scan from the cursor otherwise.
    auto fitsInLastPage = [&](Found& at) {
        if (pageObject || entryWritesLeft == 0 || pendingAllocations != nullptr || nextFitPos == 0) return false;
        const uint64_t pageStart = (nextFitPos - 1) & ~uint64_t(dbPageSize - 1);
        if (pageStart + dbPageSize > header->fileSize) return false;
        const oid_t page = dbBitmapPageOf(offs_t(pageStart));
        if (page >= dbFirstUserId || page >= currIndexSize || (currIndex[page] & dbFreeHandleMarker) != 0) return false;
        const uint8_t* bits = bitmapBits(page);
        constexpr uint32_t quantaPerPage = dbPageSize / dbAllocationQuantum;
        const uint32_t first = uint32_t(pageStart % dbBitmapSegmentSize / dbAllocationQuantum);
        // The last taken quantum of the run of `quanta` from quantum `from` of the page, or -1 when all are free.
        auto lastTaken = [&](uint32_t from) {
            for (uint32_t q = from + quanta; q-- > from;) {
                if ((bits[(first + q) >> 3] >> ((first + q) & 7)) & 1) return int(q);
            }
            return -1;
        };
        uint32_t from = 0;
        while (from + quanta <= quantaPerPage) {
            const int taken = lastTaken(from);
            if (taken < 0) break;
            from = uint32_t(taken) + 1;
        }
        if (from + quanta > quantaPerPage) return false;
        at = {pageStart + uint64_t(from) * dbAllocationQuantum, page, (first + from) >> 3};
        return true;
    };

    uint32_t hole = 0;
    oid_t end = dbFirstUserId;
    Found found{};
    const bool nextFit = fitsInLastPage(found);
    bool ok = nextFit || scan(firstPage, dbFirstUserId, firstOffset, hole, end, found);
    const uint32_t endHole = hole;
    if (!ok && (firstPage > dbBitmapId || firstOffset > 0)) {
        uint32_t secondHole = 0;
        oid_t secondEnd;
        ok = scan(dbBitmapId, firstPage + 1, 0, secondHole, secondEnd, found);
    }
    if (ok && checkSpaceMarks && pendingAllocations == nullptr) {
        // The pages the object lies in, checked before their first use: an outer allocation still pending
        // (its entry moved, its marks not yet set) would look like damage, so only the outermost one checks.
        for (oid_t page = dbBitmapPageOf(offs_t(found.pos)); page <= dbBitmapPageOf(offs_t(found.pos + size - 1)); page++) {
            if (!bitmapPageVerified[page]) verifySpaceMarks(page);
        }
    }
    if (ok) {
        if (found.pos + size > header->fileSize) extendFile(found.pos + size);
        noteAllocation(found.pos, size);
        if (!nextFit) {
            cursorPage = found.page;
            cursorOffset = found.byte;
        }
        take(found.pos, found.pos, found.pos + size);
        // Only an object smaller than a page leaves room in its page worth following.
        if (!pageObject && pendingAllocations == nullptr) nextFitPos = size < dbPageSize ? found.pos + size : 0;
        return offs_t(found.pos);
    }

    // No hole: new bitmap pages at p, the first handle after the existing ones, describing the file from the
    // start of page p's range. The object takes the clear quanta at the end of the last page (the carried run)
    // and the first quanta of the new range; the new pages lie right after it.
    const oid_t p = end;
    if (p >= dbFirstUserId) reportError(dbOutOfMemoryError, nullptr, int(size));
    const uint64_t segmentStart = positionOf(p, 0);
    uint32_t carried = endHole;
    if (carried != 0 && overlapsPending(segmentStart - uint64_t(carried) * dbAllocationQuantum, uint64_t(carried) * dbAllocationQuantum)) {
        carried = 0;
    }
    if (carried != 0 && checkSpaceMarks && pendingAllocations == nullptr) {
        // The carried run lies at the end of the pages before p: checked as any space found there is.
        const oid_t firstCarried = dbBitmapPageOf(offs_t(segmentStart - uint64_t(carried) * dbAllocationQuantum));
        for (oid_t page = firstCarried; page < p; page++) {
            if (!bitmapPageVerified[page]) verifySpaceMarks(page);
        }
    }
    const uint32_t rest = quanta - carried;
    uint64_t k = (std::max<uint64_t>(extensionQuantum, size) + dbBitmapPageUsefulRange - 1) / dbBitmapPageUsefulRange;
    if (p + k > dbFirstUserId) {
        k = (uint64_t(size) + dbBitmapPageUsefulRange - 1) / dbBitmapPageUsefulRange;
        if (p + k > dbFirstUserId) reportError(dbOutOfMemoryError, nullptr, int(size));
    }
    {
        const oid_t i = p;
        if (currIndex[i] != dbFreeHandleMarker) corrupted("the handle of a new bitmap page is in use", int(i));
    }
    const uint64_t pagesPos = segmentStart + ((uint64_t(rest) * dbAllocationQuantum + dbPageSize - 1) & ~uint64_t(dbPageSize - 1));
    const uint64_t pagesEnd = pagesPos + k * dbPageSize;
    if (pagesEnd >= dbFile::maxFileSize) reportError(dbOutOfMemoryError, nullptr, int(size));
    extendFile(pagesEnd);
    char* base = baseAddress();
    std::memset(base + pagesPos, 0, k * dbPageSize);
    // The new pages describe [segmentStart, segmentStart + k x 512 KiB); bit q of that range lies in page q / 32768.
    auto newBits = [&](uint64_t fromQuantum, uint64_t count) {
        for (uint64_t q = fromQuantum; q < fromQuantum + count;) {
            uint8_t* bits = reinterpret_cast<uint8_t*>(base + pagesPos + (q / dbBitmapQuantaPerPage) * dbPageSize);
            const uint32_t inPage = uint32_t(q % dbBitmapQuantaPerPage);
            const uint32_t n = uint32_t(std::min<uint64_t>(fromQuantum + count - q, dbBitmapQuantaPerPage - inPage));
            setBits(bits, inPage, n);
            q += n;
        }
    };
    newBits(0, rest);
    newBits((pagesPos - segmentStart) / dbAllocationQuantum, k * dbPageSize / dbAllocationQuantum);
    for (uint64_t j = 0; j < k; j++) {
        setEntry(oid_t(p + j), offs_t(pagesPos + j * dbPageSize) | dbBitmapPageMarker);
        setDirtyPage(oid_t(p + j));
        bitmapPageAvailableSpace[p + j] = INT_MAX;
    }
    cursorPage = oid_t(p + rest / dbBitmapQuantaPerPage);
    cursorOffset = 0;
    for (oid_t q = p; q < cursorPage; q++) bitmapPageAvailableSpace[q] = 0;
    const uint64_t pos = segmentStart - uint64_t(carried) * dbAllocationQuantum;
    noteAllocation(pos, size);
    take(pos, pos, segmentStart);  // copies the object and marks the carried run in the earlier page(s)
    return offs_t(pos);
}

void dbDatabase::freeSpace(offs_t pos, uint32_t size) {
    if (pos == 0 || (pos & (dbAllocationQuantum - 1)) != 0) corrupted("an object to free lies at a position no object has", int(pos));
    size = (size + dbAllocationQuantum - 1) & ~(dbAllocationQuantum - 1);
    if (size == 0) return;
    oid_t page = dbBitmapPageOf(pos);
    getBitmapPageForUpdate(page);  // made private before anything else changes
    allocatedSize -= std::min<uint64_t>(allocatedSize, size);
    deallocatedSize += size;
    freedSinceCursorRestart += size;
    const uint32_t byte = dbBitmapByteOf(pos);
    if (freedSinceCursorRestart >= extensionQuantum) {
        freedSinceCursorRestart = 0;
        recordCursorPage = pageCursorPage = dbBitmapId;
        recordCursorOffset = pageCursorOffset = 0;
    } else if (pos % dbPageSize != 0 || size < dbPageSize) {
        if (page == recordCursorPage && byte < recordCursorOffset) recordCursorOffset = byte;
    } else {
        if (page == pageCursorPage && byte < pageCursorOffset) pageCursorOffset = byte;
    }
    uint64_t q = pos / dbAllocationQuantum;
    const uint64_t last = q + size / dbAllocationQuantum;
    while (true) {
        bitmapPageAvailableSpace[page] = INT_MAX;
        const uint32_t inPage = uint32_t(q % dbBitmapQuantaPerPage);
        const uint32_t count = uint32_t(std::min<uint64_t>(last - q, dbBitmapQuantaPerPage - inPage));
        changeBits(page, inPage, count, false);
        q += count;
        if (q >= last) break;
        page++;
    }
}

void dbDatabase::setHeaderWord(uint32_t& field, uint32_t value) {
    if (entryWritesLeft == 0) {
        field = value;
        return;
    }
    entryWritesLeft--;
    file->writeAt(size_t(reinterpret_cast<char*>(&field) - baseAddress()), &value, sizeof value);
}

void dbDatabase::changeBits(oid_t page, uint32_t first, uint32_t count, bool set) {
    uint8_t* bits = getBitmapPageForUpdate(page);
    if (entryWritesLeft == 0) {
        // The view is stored into from now on: what is held goes to the file first.
        writeHeldBits();
        set ? setBits(bits, first, count) : clearBits(bits, first, count);
        return;
    }
    dbHeldBits* held = heldBitmapPage(page);
    if (held == nullptr) held = &holdBitmapPage(page, bits);
    set ? setBits(held->bytes, first, count) : clearBits(held->bytes, first, count);
    held->from = std::min(held->from, first >> 3);
    held->to = std::max(held->to, (first + count + 7) >> 3);
}

dbDatabase::dbHeldBits& dbDatabase::holdBitmapPage(oid_t page, const void* bytes) {
    if (!heldBits) heldBits = std::make_unique<dbHeldBits[]>(heldBitmapPages);
    int k = 0;
    while (k < heldBitmapPages && heldBits[k].page != 0) k++;
    if (k == heldBitmapPages) {
        writeHeldBits();
        k = 0;
    }
    dbHeldBits& held = heldBits[k];
    std::memcpy(held.bytes, bytes, dbPageSize);
    held.page = page;
    held.from = dbPageSize;
    held.to = 0;
    heldCount++;
    return held;
}

void dbDatabase::writeHeldBits() {
    for (int k = 0; heldCount != 0 && k < heldBitmapPages; k++) {
        dbHeldBits& held = heldBits[k];
        if (held.page == 0) continue;
        const oid_t page = held.page;
        held.page = 0;
        heldCount--;
        if (held.from >= held.to) continue;
        if (entryWritesLeft > 0) entryWritesLeft--;
        file->writeAt(size_t(get(page) - baseAddress()) + held.from, held.bytes + held.from, held.to - held.from);
        dbCrashPoint("bitmap-written");
    }
}

void dbDatabase::extendFile(uint64_t newEnd) {
    if (newEnd > header->highWater) header->highWater = uint32_t(std::min<uint64_t>(newEnd, UINT32_MAX));
    const uint64_t oldSize = header->fileSize;
    if (newEnd <= oldSize) return;
    if (dbFileSizeLimit != 0 && dbFileSizeLimit < newEnd) reportError(dbFileLimitExeeded);
    uint64_t newSize = newEnd;
    if (newEnd < 2 * oldSize) {
        newSize = 2 * oldSize;
        if (dbFileSizeLimit != 0 && dbFileSizeLimit < newSize) {
            newSize = dbFileSizeLimit;
        } else if (newSize > maxDoublingSize) {
            reportError(dbFileLimitExeeded);
        }
    } else if (oldSize == 0) {
        reportError(dbFileLimitExeeded);
    }
    if (newSize >= dbFile::maxFileSize) reportError(dbFileLimitExeeded);
    if (shared != nullptr) {
        // Growth renames the shared mapping: other processes must not be inside a transaction meanwhile.
        dbDatabaseThreadContext* ctx = threadContext.get();
        dbInternalCheck(this, ctx != NULL);
        if (accessType == dbConcurrentUpdate && ctx->updaterAccess && !ctx->writeAccess) acquireLock(2);
    }

    char* const oldBase = baseAddress();
    header->fileSize = uint32_t(newSize);
    const int32_t version = sharedMappingVersion != nullptr ? ++*sharedMappingVersion : mappedVersion + 1;
    mappedVersion = version;
    const std::string mappingName = databaseName + "." + std::to_string(version);
    dbCrashPoint("extend-file");
    if (int err = file->setSize(size_t(newSize), mappingName.c_str(), true); err != 0) {
        header->fileSize = uint32_t(oldSize);
        reportError(dbFileError, "Failed to extend file", err);
    }
    dbCrashPoint("extend-file-mapped");
    // The view is extended in place: pointers into it (header, indexes, fetched records) stay valid.
    dbEnsure(file->getAddress() == oldBase);
}

oid_t dbDatabase::allocateOids(uint32_t n) {
    markModified();
    dbHeaderRoot& w = header->root[1 - header->currentRoot];
    if (n == 1 && w.freeHandleHead != 0) {
        const oid_t oid = w.freeHandleHead;
        // The open of a dirty file may take the committed root's chain as its dead processes left it.
        if (oid < dbFirstUserId || oid >= currIndexSize || (currIndex[oid] & dbFreeHandleMarker) == 0) {
            corrupted("the free-handle chain is damaged", int(oid));
        }
        setHeaderWord(w.freeHandleHead, currIndex[oid] & ~dbFreeHandleMarker);
        setDirtyPage(oid);
        return oid;
    }
    if (uint64_t(currIndexSize) + n > w.indexCapacity) {
        const uint32_t oldCapacity = w.indexCapacity;
        uint64_t newCapacity = uint64_t(oldCapacity) * 2;
        while (newCapacity < uint64_t(oldCapacity) + n) newCapacity *= 2;
        if (newCapacity * 4 >= dbFile::maxFileSize || uint64_t(currIndexSize) + n > 0x7FFFFFFF) {
            reportError(dbOutOfMemoryError, nullptr, int(std::min<uint64_t>(newCapacity * 4, INT_MAX)));
        }
        const offs_t newPos = allocateSpace(uint32_t(newCapacity * 4));
        const offs_t oldPos = w.indexOffset;
        std::memcpy(baseAddress() + newPos, currIndex, size_t(currIndexSize) * 4);
        w.indexOffset = newPos;
        w.indexCapacity = uint32_t(newCapacity);
        const int wr = 1 - int(header->currentRoot);
        index[wr] = currIndex = reinterpret_cast<uint32_t*>(baseAddress() + newPos);
        freeSpace(oldPos, oldCapacity * 4);
    }
    const oid_t first = currIndexSize;
    currIndexSize += n;
    setHeaderWord(w.handleCount, currIndexSize);
    return first;
}

void dbDatabase::freeOids(oid_t first, uint32_t n) {
    dbHeaderRoot& w = header->root[1 - header->currentRoot];
    oid_t head = w.freeHandleHead;
    for (oid_t oid = first; oid < first + n; oid++) {
        setDirtyPage(oid);
        setEntry(oid, dbFreeHandleMarker + head);
        head = oid;
    }
    setHeaderWord(w.freeHandleHead, head);
}

char* dbDatabase::getObjectForUpdate(oid_t oid) {
    if (unchangedSinceCommit(oid)) copyForUpdate(oid, 0, nullptr, 0);
    return get(oid);
}

void dbDatabase::copyForUpdate(oid_t oid, uint32_t offset, const void* bytes, uint32_t length) {
    const uint32_t entry = currIndex[oid];
    const offs_t old = entry & ~dbInternalObjectMarker;
    const uint32_t marker = entry & dbInternalObjectMarker;
    // The committed copy is read whole: it must lie inside the file (the open does not visit every entry).
    const uint64_t fileSize = file->getSize();
    if ((entry & dbFreeHandleMarker) != 0 || old < dbPageSize || uint64_t(old) + sizeof(dbRecord) > fileSize) {
        corrupted("an object leaves the file", int(oid));
    }
    const uint32_t size = marker != dbRecordMarker ? dbInternalObjectSize[marker]
                                                   : reinterpret_cast<const dbRecord*>(get(oid))->size;
    if (size == 0 || uint64_t(old) + size > fileSize) corrupted("an object leaves the file", int(oid));
    setDirtyPage(oid);
    if (bytes != nullptr && size <= dbPageSize && entryWritesLeft > 0) {
        // The copy is written once, with the change already made in it.
        if (uint64_t(offset) + length > size) corrupted("a change leaves its object", int(oid));
        char image[dbPageSize];
        std::memcpy(image, get(oid), size);
        std::memcpy(image + offset, bytes, length);
        const offs_t pos = allocateSpace(size);
        storeBytes(baseAddress() + pos, image, size);
        setEntry(oid, pos | marker);
    } else {
        allocateSpace(size, oid);
        if (bytes != nullptr) storeBytes(get(oid) + offset, bytes, length);
    }
    privatizeBitmapRange(old, size);
}

void dbDatabase::updateObject(oid_t oid, uint32_t offset, const void* bytes, uint32_t length) {
    if (unchangedSinceCommit(oid)) {
        copyForUpdate(oid, offset, bytes, length);
    } else {
        storeBytes(get(oid) + offset, bytes, length);
    }
}

void dbDatabase::storeBytes(void* at, const void* bytes, size_t length) {
    if (entryWritesLeft == 0) {
        std::memcpy(at, bytes, length);
        return;
    }
    entryWritesLeft--;
    file->writeAt(size_t(static_cast<char*>(at) - baseAddress()), bytes, length);
    dbCrashPoint("object-written");
}

uint8_t* dbDatabase::getBitmapPageForUpdate(oid_t oid) { return reinterpret_cast<uint8_t*>(getObjectForUpdate(oid)); }

char* dbDatabase::getRowForUpdate(oid_t oid) {
    getRow(oid);  // a handle read from the file (a neighbour link, a table's row) is checked first
    return getObjectForUpdate(oid);
}

oid_t dbDatabase::allocateInternalObjects(uint32_t marker, uint32_t n) {
    dbInternalCheck(this, marker != dbRecordMarker && marker <= dbInternalObjectMarker &&
                              n > 0);
    const uint32_t size = dbInternalObjectSize[marker];
    // More than one handle is always taken from the end of the index, so the handles are consecutive.
    const oid_t first = allocateOids(n);
    for (uint32_t i = 0; i < n; i++) {
        const oid_t oid = first + i;
        // The handle is marked free until its space is found, so that a failed allocation leaves no entry that
        // points at nothing.
        setEntry(oid, dbFreeHandleMarker);
        offs_t pos;
        try {
            pos = allocateSpace(size);
        } catch (...) {
            for (uint32_t j = 0; j < i; j++) releaseInternalObject(first + j);
            freeOids(first + i, n - i);
            throw;
        }
        setEntry(oid, pos | marker);
        setDirtyPage(oid);
        std::memset(baseAddress() + pos, 0, size);
    }
    return first;
}

void dbDatabase::privatizeBitmapRange(offs_t pos, uint32_t size) {
    if (size == 0) return;
    const oid_t last = dbBitmapPageOf(offs_t(pos + size - 1));
    for (oid_t page = dbBitmapPageOf(pos); page <= last; page++) getBitmapPageForUpdate(page);
}

}  // namespace orvex
