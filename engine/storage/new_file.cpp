// Creation of a new database file's layout (see storage/layout.h for the format).
//
// A new file gets its header, both roots' index areas right after the header page, the bitmap pages right
// after the index areas (recording the header, the index areas and the pages themselves as taken), and the
// Metatable's own record at handle 1, placed by the allocator: the first free quantum after the bitmap pages. The order of the last writes
// matters: everything is flushed before `initialized` is set and flushed again, so a file whose creation was
// cut short is recognised as not yet a database (and refused: only a file that the open found empty is laid out).
// The open lays the file out under a temporary name and renames it onto the database's name only once it is
// complete (dbFile::newAside), so a creation cut short leaves the name as it was: missing or empty.
#include <cstring>

#include "storage/crash_point.h"
#include "storage/database.h"

namespace orvex {

namespace {

// The bitmap of a file being created: bitmap page k at base + (entry of handle 2 + k, marker cleared).
class CreationBitmap {
public:
    CreationBitmap(char* base, const uint32_t* entries) : base(base), entries(entries) {}

    uint8_t* byteOf(uint64_t quantum) const {
        uint32_t page = uint32_t(quantum / dbBitmapQuantaPerPage);
        char* pageStart = base + (entries[dbBitmapId + page] & ~dbInternalObjectMarker);
        return reinterpret_cast<uint8_t*>(pageStart) + (quantum % dbBitmapQuantaPerPage) / 8;
    }
    void mark(offs_t from, offs_t to) const {
        for (uint64_t q = from / dbAllocationQuantum; q < (uint64_t(to) + dbAllocationQuantum - 1) / dbAllocationQuantum; q++) {
            *byteOf(q) |= uint8_t(1u << (q & 7));
        }
    }
private:
    char* base;
    const uint32_t* entries;
};

}  // namespace

void dbDatabase::bindLayout() {
    char* base = static_cast<char*>(file->getAddress());
    header = reinterpret_cast<dbDatabaseHeader*>(base);
    const uint32_t current = header->currentRoot;
    index[0] = reinterpret_cast<uint32_t*>(base + header->root[0].indexOffset);
    index[1] = reinterpret_cast<uint32_t*>(base + header->root[1].indexOffset);
    currIndex = index[1 - current];
    currIndexSize = header->root[1 - current].handleCount;
    committedIndexSize = header->root[current].handleCount;
}

int dbDatabase::createLayout() {
    if (!dbNewFileGeometryFits(initSize, initIndexSize)) return EFBIG;
    const dbNewFileGeometry g = newFileGeometry();
    if (file->getSize() < g.fileSize) {
        int err = file->setSize(g.fileSize, databaseName.c_str(), true);
        if (err != 0) return err;
    }
    char* base = static_cast<char*>(file->getAddress());
    const uint32_t cap = g.indexCapacity;
    const offs_t indexOffset[2] = {dbIndexAreaStart, dbIndexAreaStart + cap * 4};

    // Whatever the file held before is not a database: start from clear header, index and bitmap pages.
    std::memset(base, 0, dbPageSize);
    std::memset(base + indexOffset[0], 0, size_t(cap) * 8);
    std::memset(base + g.indexEnd, 0, size_t(g.bitmapPages) * dbPageSize);

    auto* hdr = reinterpret_cast<dbDatabaseHeader*>(base);
    for (int r = 0; r < 2; r++) {
        dbHeaderRoot& root = hdr->root[r];
        root.indexOffset = indexOffset[r];
        root.shadowOffset = indexOffset[1 - r];
        root.indexCapacity = cap;
        root.shadowCapacity = cap;
        root.handleCount = dbFirstUserId;
        root.freeHandleHead = 0;
    }
    hdr->currentRoot = 0;

    auto* entries = reinterpret_cast<uint32_t*>(base + indexOffset[0]);
    entries[dbNullOid] = dbFreeHandleMarker;
    for (uint32_t k = 0; k < dbBitmapPages; k++) {
        entries[dbBitmapId + k] = k < g.bitmapPages ? (g.indexEnd + k * dbPageSize) | dbBitmapPageMarker
                                                    : dbFreeHandleMarker;
    }
    CreationBitmap bitmap(base, entries);
    bitmap.mark(0, g.usedEnd);

    // The Metatable's record is the first object: placed by the allocator on root 0's index, which no
    // committed state uses yet. The header is already marked dirty, so the allocation flushes nothing.
    hdr->fileSize = uint32_t(file->getSize());
    hdr->dirty = 1;
    header = hdr;
    index[0] = currIndex = entries;
    index[1] = reinterpret_cast<uint32_t*>(base + indexOffset[1]);
    currIndexSize = dbFirstUserId;
    committedIndexSize = 0;
    resetAllocationState();
    const offs_t metaPos = allocateSpace(dbMetaTableRecordSize);
    dbWriteMetaTableRecord(base + metaPos);
    entries[dbMetaTableId] = metaPos;

    hdr->formatMajor = dbFormatMajor;
    hdr->formatMinor = dbFormatMinor;
    hdr->buildMode = dbBuildMode;
    hdr->highWater = g.indexEnd;
    std::memcpy(base + indexOffset[1], entries, size_t(dbFirstUserId) * 4);
    bindLayout();
    writeHeldBits();
    resetAllocationState();
    // The flag stays set, as the allocation of the Metatable left it: the schema load of the first open then
    // commits, and a new file closed empty holds root 1 as its committed root.

    int err = file->flush();
    if (err != 0) return err;
    dbCrashPoint("new-file-laid-out");
    hdr->initialized = 1;
    return file->flush();
}

}  // namespace orvex
