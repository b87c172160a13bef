// Lays out new database files without the open protocol: maps a file at the size a new file gets and runs
// the database's creation of the layout. Used by the layout tests and the file-making helper program.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "orvex.h"

namespace orvex::testing {

// Whether the bitmap that `index` (a root's object index over the view at `base`) reaches marks the quantum
// at pos.
inline bool bitmapMarksQuantum(const char* base, const uint32_t* index, uint64_t pos) {
    const uint32_t entry = index[dbBitmapPageOf(offs_t(pos))];
    if (entry == dbFreeHandleMarker) return false;
    const auto* page = reinterpret_cast<const uint8_t*>(base + (entry & ~dbInternalObjectMarker));
    return (page[dbBitmapByteOf(offs_t(pos))] >> dbBitmapBitOf(offs_t(pos))) & 1;
}

// Whether `taken` holds for every quantum of [pos, pos + size) (all) or for none of them (!all).
template <class Taken>
bool quantaTaken(Taken&& taken, uint64_t pos, uint64_t size, bool all) {
    for (uint64_t p = pos; p < pos + size; p += dbAllocationQuantum) {
        if (taken(p) != all) return false;
    }
    return true;
}


// A database on a freshly laid-out file (anonymous memory, or a real file) whose object-space operations the
// tests call directly, with helpers to stand in for a commit and to look at the bitmap of the working root.

class LayoutMaker : public dbDatabase {
public:
    using dbDatabase::dbDatabase;
    ~LayoutMaker() override { file->close(); }

    // Maps path (created when missing) and lays out a new file in it; 0 or an errno value.
    int make(const std::string& path) {
        int err = file->open(path.c_str(), "layout.1", 0, newFileGeometry().fileSize);
        return err != 0 ? err : createLayout();
    }
    // Lays out the file already mapped by the current file object (see useFile).
    int makeInOpenFile() { return createLayout(); }
    dbFile& mappedFile() { return *file; }
    // Installs a file object and maps path with it at the given size.
    int useFile(std::unique_ptr<dbFile> replacement, const std::string& path, size_t size) {
        replaceFile(std::move(replacement));
        return file->open(path.c_str(), "layout.1", 0, size);
    }

    const dbDatabaseHeader& head() const { return *header; }
    const char* base() const { return reinterpret_cast<const char*>(header); }
    const uint32_t* rootIndex(int r) const { return index[r]; }
    const uint32_t* workingIndex() const { return currIndex; }
    uint32_t workingCount() const { return currIndexSize; }
    uint32_t committedCount() const { return committedIndexSize; }
    bool quantumTaken(uint32_t pos) const { return bitmapMarksQuantum(base(), index[header->currentRoot], pos); }
};

}  // namespace orvex::testing

namespace orvex::testing {

class SpaceDb : public LayoutMaker {
public:
    SpaceDb(uint32_t initSize, uint32_t extensionQuantum, uint32_t initIndexSize, const std::string& path = "/dev/zero",
            std::unique_ptr<dbFile> fileObject = nullptr)
        : LayoutMaker(dbAllAccess, initSize, extensionQuantum, initIndexSize, 1) {
        if (fileObject) replaceFile(std::move(fileObject));
        const int err = make(path);
        if (err != 0) throw dbException(dbFileError, "test database", err);
        dirtyPages = dirtyPageWords.data();
    }

    using dbDatabase::allocateOids;
    using dbDatabase::allocateSpace;
    using dbDatabase::extendFile;
    using dbDatabase::freeOids;
    using dbDatabase::freeSpace;
    using dbDatabase::getBitmapPageForUpdate;
    using dbDatabase::writeHeldBits;
    using dbDatabase::getRow;
    using dbDatabase::getRowForUpdate;
    using dbDatabase::markModified;
    using dbDatabase::resetAllocationState;

    dbDatabaseHeader& hdr() { return *header; }
    uint32_t* working() { return currIndex; }
    uint32_t* committed() { return index[header->currentRoot]; }
    uint32_t count() const { return currIndexSize; }
    uint32_t fileSizeNow() { return uint32_t(file->getSize()); }
    char* at(offs_t pos) { return baseAddress() + pos; }
    void setRecordCursor(oid_t page, uint32_t offset) { recordCursorPage = page, recordCursorOffset = offset; }
    bool isDirtyPage(oid_t oid) const { return (dirtyPageWords[oid >> 15] >> ((oid >> 10) & 31)) & 1; }

    // Whether the quantum at pos is taken in the working root's bitmap, as the transaction sees it (a small
    // transaction keeps the bitmap pages it changed in memory until its commit).
    bool taken(uint64_t pos) {
        const oid_t page = dbBitmapPageOf(offs_t(pos));
        if (currIndex[page] == dbFreeHandleMarker) return false;
        return (bitmapBits(page)[dbBitmapByteOf(offs_t(pos))] >> dbBitmapBitOf(offs_t(pos))) & 1;
    }
    bool allTaken(uint64_t pos, uint64_t size) {
        return quantaTaken([this](uint64_t p) { return taken(p); }, pos, size, true);
    }
    bool noneTaken(uint64_t pos, uint64_t size) {
        return quantaTaken([this](uint64_t p) { return taken(p); }, pos, size, false);
    }

    // A new record of size bytes at a new handle; returns the handle.
    oid_t newRecord(uint32_t size, char fill = 'r') {
        const oid_t oid = allocateOids(1);
        const offs_t pos = allocateSpace(size);
        currIndex[oid] = pos;
        std::memset(baseAddress() + pos, fill, size);
        reinterpret_cast<dbRecord*>(baseAddress() + pos)->size = size;
        return oid;
    }

    // Stands in for a commit without freeing the replaced copies: the working root becomes committed and the
    // other root a copy of it.
    void pretendCommit() {
        const uint32_t w = 1 - header->currentRoot;
        dbHeaderRoot& work = header->root[w];
        dbHeaderRoot& other = header->root[1 - w];
        if (other.indexCapacity < currIndexSize) throw dbException(dbAssertionFailed, "pretendCommit after index growth");
        std::memcpy(index[1 - w], currIndex, size_t(currIndexSize) * 4);
        other.handleCount = work.handleCount;
        other.freeHandleHead = work.freeHandleHead;
        header->currentRoot = w;
        bindLayout();
        dirtyPageWords.assign(dirtyPageWords.size(), 0);
    }

private:
    std::vector<uint32_t> dirtyPageWords = std::vector<uint32_t>(131072, 0);
};

}  // namespace orvex::testing
