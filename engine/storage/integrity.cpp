// The integrity check of a database file (see storage/integrity.h).
#include "storage/integrity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "storage/layout.h"

namespace orvex {

// Joins the first `limit` problems, one a line, and closes with a count of the rest: 25 problems
// with a limit of 20 give 20 lines and "... and 5 more".
std::string dbIntegrityReport::describe(size_t limit) const {
    if (problems.empty()) return "ok";
    std::string text;
    for (size_t i = 0; i < problems.size() && i < limit; i++) text += problems[i] + "\n";
    if (problems.size() > limit) text += "... and " + std::to_string(problems.size() - limit) + " more\n";
    return text;
}

namespace {

std::string hex(uint64_t v) {
    char buf[32];
    // The cast makes the argument match %llx whatever type uint64_t is on the platform; 16 digits,
    // the prefix and the terminator fit well within the buffer.
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// One check of one image. The run first proves that the header and index areas can be read, then
// lets every structure and live object claim its quanta in `owners`, and last compares those
// claims with the bitmap. Findings go into the caller's report, so both the image and the report
// must outlive the checker.
class Checker {
public:
    Checker(const char* image, size_t size, dbIntegrityReport& report) : image(image), size(size), report(report) {}

    // The early returns guard what follows: each step reads only through offsets and counts that
    // the steps before it have accepted.
    void run(bool quiescent) {
        if (size < dbPageSize) return problem("file of " + std::to_string(size) + " bytes is too short");
        std::memcpy(&header, image, sizeof header);
        if (header.initialized != 1) return problem("file is not initialized");
        // The value selects an element of the two-element root array, so it must be 0 or 1 before
        // it is used.
        if (header.currentRoot > 1) return problem("currentRoot is " + std::to_string(header.currentRoot));
        const uint32_t c = header.currentRoot;
        const dbHeaderRoot& root = header.root[c];
        // A handle count of at least dbFirstUserId lets checkBitmapPages read all the reserved
        // entries without a bound check of its own.
        if (!areaFits(root.indexOffset, root.indexCapacity) || root.handleCount < dbFirstUserId ||
            root.handleCount > root.indexCapacity) {
            return problem("committed root " + std::to_string(c) + " is out of bounds");
        }
        if (!areaFits(root.shadowOffset, root.shadowCapacity) || root.shadowCapacity < root.handleCount) {
            return problem("committed root's partner area is out of bounds");
        }
        index = reinterpret_cast<const uint32_t*>(image + root.indexOffset);
        count = root.handleCount;
        // One counter per whole quantum: a 1 MiB file gets 65,536 of them.
        owners.assign(size / dbAllocationQuantum, 0);

        own(0, dbPageSize, "header");
        own(root.indexOffset, uint64_t(root.indexCapacity) * 4, "committed index area");
        own(root.shadowOffset, uint64_t(root.shadowCapacity) * 4, "partner index area");
        checkBitmapPages();
        checkObjects();
        checkFreeChain(root.freeHandleHead);
        // Also protects bit(): a bitmap page whose entry was rejected, or whose 4096 bytes do not
        // lie inside the file, has left a problem by now, so the comparison never reads through
        // such an offset.
        if (!report.ok()) return;
        compareWithBitmap();
        if (quiescent) checkQuiescent();
    }

private:
    void problem(const std::string& text) { report.problems.push_back(text); }

    // The 64-bit parameters keep the product from wrapping: a capacity of 0x40000000 entries is 4
    // GiB, which would be 0 in 32 bits.
    bool areaFits(uint64_t offset, uint64_t capacity) const {
        return offset >= dbPageSize && offset % dbAllocationQuantum == 0 && offset + capacity * 4 <= size;
    }

    // Counts [pos, pos + length) as owned by `what`.
    void own(uint64_t pos, uint64_t length, const std::string& what) {
        // Objects occupy whole quanta, so the length is rounded up: a record of 1041 bytes claims
        // 1056, which is 66 quanta.
        length = (length + dbAllocationQuantum - 1) & ~uint64_t(dbAllocationQuantum - 1);
        if (pos % dbAllocationQuantum != 0 || pos + length > size || length == 0) {
            return problem(what + " at " + hex(pos) + " (" + std::to_string(length) + " bytes) lies outside the file");
        }
        size_t overlaps = 0;
        for (uint64_t q = pos / dbAllocationQuantum; q < (pos + length) / dbAllocationQuantum; q++) {
            if (owners[q] != 0) overlaps++;
            // Stops at 255, since wrapping to 0 would make a quantum with many owners look free.
            if (owners[q] < 255) owners[q]++;
        }
        if (overlaps != 0) problem(what + " at " + hex(pos) + " shares " + std::to_string(overlaps) + " quanta with another object");
    }

    // Bitmap pages must fill the reserved handles from the first on without a gap: after the first
    // bare free marker, any entry that is not one is a problem. The pages' quanta are claimed
    // later, in checkObjects, which visits the same handles.
    void checkBitmapPages() {
        bool ended = false;
        for (uint32_t k = 0; k < dbBitmapPages; k++) {
            const uint32_t entry = index[dbBitmapId + k];
            if (entry == dbFreeHandleMarker) {
                ended = true;
                continue;
            }
            if (ended || (entry & dbFreeHandleMarker) != 0 || (entry & dbInternalObjectMarker) != dbBitmapPageMarker) {
                problem("bitmap page handle " + std::to_string(dbBitmapId + k) + " holds " + hex(entry));
                continue;
            }
            pages = k + 1;
            bitmapPage[k] = entry & ~dbInternalObjectMarker;
        }
        if (pages == 0) problem("no bitmap page");
    }

    void checkObjects() {
        if (index[dbNullOid] != dbFreeHandleMarker) problem("handle 0 holds " + hex(index[dbNullOid]));
        for (oid_t h = 1; h < count; h++) {
            const uint32_t entry = index[h];
            if (entry & dbFreeHandleMarker) continue;
            const uint64_t pos = entry & ~dbInternalObjectMarker;
            const uint32_t marker = entry & dbInternalObjectMarker;
            const std::string what = "object " + std::to_string(h);
            // Makes sure that the size word read below is inside the image; the full extent is
            // checked by own().
            if (pos < dbPageSize || pos + sizeof(dbRecord) > size) {
                problem(what + " at " + hex(pos) + " lies outside the file");
                continue;
            }
            if (h >= dbBitmapId && h < dbFirstUserId && marker != dbBitmapPageMarker) {
                problem("bitmap page handle " + std::to_string(h) + " holds " + hex(entry));
                continue;
            }
            uint64_t length = dbInternalObjectSize[marker];
            if (marker == dbRecordMarker) {
                uint32_t recordSize;
                std::memcpy(&recordSize, image + pos, 4);
                // A record cannot be smaller than its own 12-byte header; a size of 0 or 8 is
                // reported and claims no quanta.
                if (recordSize < sizeof(dbRecord)) {
                    problem(what + " has size " + std::to_string(recordSize));
                    continue;
                }
                length = recordSize;
            }
            report.objects++;
            own(pos, length, what);
        }
    }

    // Follows the chain from the root's head until a link of 0. The `onChain` flags bound the
    // walk, as a second visit to a handle ends it, and afterwards show which free handles it
    // missed.
    void checkFreeChain(oid_t head) {
        std::vector<bool> onChain(count, false);
        for (oid_t h = head; h != 0;) {
            if (h < dbFirstUserId || h >= count) return problem("free chain reaches handle " + std::to_string(h));
            if (onChain[h]) return problem("free chain loops at handle " + std::to_string(h));
            if (!(index[h] & dbFreeHandleMarker)) return problem("free chain holds live handle " + std::to_string(h));
            onChain[h] = true;
            report.freeHandles++;
            // The low 31 bits are the link: an entry of 0x80002005 leads to handle 8197.
            h = index[h] & ~dbFreeHandleMarker;
        }
        uint32_t lost = 0;
        oid_t first = 0;
        // Starts at the first user handle, because unused bitmap page handles are marked free
        // without being on the chain.
        for (oid_t h = dbFirstUserId; h < count; h++) {
            if ((index[h] & dbFreeHandleMarker) && !onChain[h]) {
                if (lost++ == 0) first = h;
            }
        }
        if (lost != 0) problem(std::to_string(lost) + " free handles are on no chain, the first " + std::to_string(first));
    }

    // Quantum 33,059 (file offset 0x81230) is number 291 of page 1, so its bit is bit 3 of byte
    // 36. Quanta beyond the last bitmap page read as unmarked.
    bool bit(uint64_t q) const {
        const uint64_t k = q / dbBitmapQuantaPerPage;
        if (k >= pages) return false;
        const uint64_t inPage = q % dbBitmapQuantaPerPage;
        return (uint8_t(image[bitmapPage[k] + inPage / 8]) >> (inPage % 8)) & 1;
    }

    void compareWithBitmap() {
        uint64_t unmarked = 0, stray = 0, firstUnmarked = 0, firstStray = 0;
        for (uint64_t q = 0; q < owners.size(); q++) {
            const bool taken = bit(q);
            if (taken) report.usedBytes += dbAllocationQuantum;
            // The increment comes last in the condition, so it counts only mismatches, and the
            // first of them records its position.
            if (owners[q] != 0 && !taken && unmarked++ == 0) firstUnmarked = q;
            if (owners[q] == 0 && taken && stray++ == 0) firstStray = q;
        }
        // Bits that describe space past the end of the file must be clear.
        const uint64_t described = uint64_t(pages) * dbBitmapQuantaPerPage;
        for (uint64_t q = owners.size(); q < described; q++) {
            if (bit(q) && stray++ == 0) firstStray = q;
        }
        if (unmarked != 0) {
            problem(std::to_string(unmarked) + " owned quanta are not marked in the bitmap, the first at " +
                    hex(firstUnmarked * dbAllocationQuantum));
        }
        if (stray != 0) {
            problem(std::to_string(stray) + " marked quanta belong to nothing, the first at " +
                    hex(firstStray * dbAllocationQuantum));
        }
    }

    void checkQuiescent() {
        if (header.fileSize != size) {
            problem("the header's file size " + std::to_string(header.fileSize) + " differs from the file's " + std::to_string(size));
        }
        const uint32_t c = header.currentRoot;
        const dbHeaderRoot& committed = header.root[c];
        const dbHeaderRoot& working = header.root[1 - c];
        // With the roots paired, the working index is the partner area that run() found to be
        // inside the file and to hold at least handleCount entries, so the comparison loop below
        // stays in bounds.
        if (committed.shadowOffset != working.indexOffset || committed.shadowCapacity != working.indexCapacity ||
            working.shadowOffset != committed.indexOffset || working.shadowCapacity != committed.indexCapacity) {
            return problem("the roots are not paired");
        }
        if (working.handleCount != committed.handleCount || working.freeHandleHead != committed.freeHandleHead) {
            return problem("the working root's counts differ from the committed root's");
        }
        const auto* other = reinterpret_cast<const uint32_t*>(image + working.indexOffset);
        for (oid_t h = 0; h < count; h++) {
            if (other[h] != index[h]) return problem("working index entry " + std::to_string(h) + " differs from the committed one");
        }
    }

    const char* image;
    size_t size;
    dbIntegrityReport& report;
    dbDatabaseHeader header{};
    const uint32_t* index = nullptr;
    uint32_t count = 0;
    uint32_t pages = 0;
    // File offset of each accepted bitmap page, with the marker bits removed; only the first
    // `pages` elements are used.
    offs_t bitmapPage[dbBitmapPages] = {};
    std::vector<uint8_t> owners;  // per quantum: how many objects and structures own it (saturating)
};

}  // namespace

dbIntegrityReport dbCheckIntegrity(const char* image, size_t size, bool quiescent) {
    dbIntegrityReport report;
    // Kept on the heap because the array of bitmap page offsets alone takes 32 KiB.
    auto checker = std::make_unique<Checker>(image, size, report);
    checker->run(quiescent);
    return report;
}

dbIntegrityReport dbCheckFileIntegrity(const std::string& path, bool quiescent) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        dbIntegrityReport report;
        report.problems.push_back("cannot read " + path);
        return report;
    }
    // Reads the whole file into memory. The parentheses around the first argument keep the line
    // from being parsed as a function declaration. An empty file gives size 0, which is reported
    // as too short before any byte is read.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return dbCheckIntegrity(bytes.data(), bytes.size(), quiescent);
}

}  // namespace orvex
