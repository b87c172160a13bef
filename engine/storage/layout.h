// The database file format: header, roots, object index, reserved handles and space bitmap.
//
// Everything here is persistent: a file written by one version of the program is opened by the next, so the
// structures below bind to the byte and their sizes and offsets are checked at compile time. All integers in
// the file are little-endian; the structures are used in place inside the mapped view, which is why only
// hosts of that byte order are supported. No structure here holds a pointer.
//
// A file starts with the header (80 bytes, rest of the first 4096-byte page zero). The header holds two roots;
// the one numbered currentRoot describes the committed state, the other is the working root of the running
// transaction. Each root owns an object index: an array of 32-bit entries, entry i belonging to handle (oid) i.
// An entry is either a free handle (bit 31 set, low bits the next free handle) or an object's file offset
// (a multiple of 16) with a marker in bits 0-2 saying which kind of internal object it is (0 = a record,
// whose size is the first word of the record itself). The space bitmap, one bit per 16-byte quantum of the
// file, is kept in 4096-byte objects whose handles are 2 .. 8193.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace orvex {

static_assert(std::endian::native == std::endian::little, "the file format is used in place: little-endian hosts only");

using oid_t = uint32_t;
using offs_t = uint32_t;

constexpr uint32_t dbAllocationQuantumBits = 4;
constexpr uint32_t dbAllocationQuantum = 1u << dbAllocationQuantumBits;  // every object starts at a multiple
constexpr uint32_t dbPageBits = 12;
constexpr uint32_t dbPageSize = 1u << dbPageBits;

// Object index entries.
constexpr uint32_t dbFreeHandleMarker = 0x80000000u;   // bit 31: a free handle
constexpr uint32_t dbInternalObjectMarker = 7;         // bits 0-2 of an object's entry
enum dbInternalObject : uint32_t {
    dbRecordMarker = 0,         // a record or table record; size in its own header
    dbBitmapPageMarker = 1,     // 4096
    dbTtreeMarker = 2,          // 4
    dbTtreeNodeMarker = 3,      // 512
    dbHashTableMarker = 4,      // 12
    dbHashTableItemMarker = 5,  // 12
    dbRtreeMarker = 6,          // 8
    dbRtreePageMarker = 7,      // 4084
};
// Size in bytes of the internal object of each marker (0 for a record: its size is in its header).
constexpr uint32_t dbInternalObjectSize[8] = {0, 4096, 4, 512, 12, 12, 8, 4084};

// Reserved handles.
constexpr oid_t dbNullOid = 0;
constexpr oid_t dbMetaTableId = 1;
constexpr oid_t dbBitmapId = 2;                       // bitmap page k is handle dbBitmapId + k
constexpr uint32_t dbBitmapPages = 8192;              // with 512 KiB per page the file can reach 4 GiB
constexpr oid_t dbFirstUserId = dbBitmapId + dbBitmapPages;  // 8194: the first handle given to objects

// Space bitmap geometry: one page describes 4096 x 8 quanta of 16 bytes = 512 KiB of the file.
constexpr uint32_t dbBitmapSegmentBits = dbPageBits + 3 + dbAllocationQuantumBits;  // 19
constexpr uint32_t dbBitmapSegmentSize = 1u << dbBitmapSegmentBits;                 // 524,288
constexpr uint32_t dbBitmapQuantaPerPage = dbPageSize * 8;                          // 32,768
// Room a new bitmap page makes for other objects in the 512 KiB it describes when it lies there itself.
constexpr uint32_t dbBitmapPageUsefulRange = dbBitmapSegmentSize - dbPageSize;     // 520,192

// Defaults of a new file.
constexpr uint32_t dbDefaultInitDatabaseSize = 1024 * 1024;
constexpr uint32_t dbIndexGranularity = 1024;     // index capacities are multiples of this
constexpr uint32_t dbMinIndexSize = dbFirstUserId;  // a new index holds at least the reserved handles

// Format version: versions up to dbLastModeFreeVersion are accepted whatever their build mode.
constexpr uint32_t dbFormatMajor = 3;
constexpr uint32_t dbFormatMinor = 62;
constexpr uint32_t dbBuildMode = 68;
constexpr uint32_t dbLastModeFreeVersion = 328;

// One of the header's two roots.
struct dbHeaderRoot {
    offs_t indexOffset;      // file offset of this root's object index
    offs_t shadowOffset;     // file offset of the other index area paired with it
    uint32_t indexCapacity;  // entries the index area holds
    uint32_t shadowCapacity; // entries the paired area holds
    uint32_t handleCount;    // entries 0 .. handleCount-1 are meaningful
    oid_t freeHandleHead;    // first handle of the free chain, 0 = empty
};
static_assert(sizeof(dbHeaderRoot) == 24);
static_assert(offsetof(dbHeaderRoot, indexOffset) == 0 && offsetof(dbHeaderRoot, shadowOffset) == 4 &&
              offsetof(dbHeaderRoot, indexCapacity) == 8 && offsetof(dbHeaderRoot, shadowCapacity) == 12 &&
              offsetof(dbHeaderRoot, handleCount) == 16 && offsetof(dbHeaderRoot, freeHandleHead) == 20);

// The header at offset 0 of the file.
struct dbDatabaseHeader {
    uint32_t fileSize;       // size of the file as last set by this engine
    uint32_t currentRoot;    // 0 or 1: the root holding the last committed state
    uint32_t dirty;          // 1 from the first change until a clean close
    uint32_t initialized;    // 1 once the file was completely created
    dbHeaderRoot root[2];
    uint32_t formatMajor;
    uint32_t formatMinor;
    uint32_t buildMode;
    uint32_t highWater;      // the largest end of used space ever requested (written, never read back)

    uint32_t versionNumber() const { return formatMajor * 100 + formatMinor; }
    // True when an initialised file of this version and mode may be opened by this engine.
    bool isCompatible() const { return versionNumber() <= dbLastModeFreeVersion || buildMode == dbBuildMode; }
};
static_assert(sizeof(dbDatabaseHeader) == 80);
static_assert(offsetof(dbDatabaseHeader, fileSize) == 0x00 && offsetof(dbDatabaseHeader, currentRoot) == 0x04 &&
              offsetof(dbDatabaseHeader, dirty) == 0x08 && offsetof(dbDatabaseHeader, initialized) == 0x0C &&
              offsetof(dbDatabaseHeader, root) == 0x10 && offsetof(dbDatabaseHeader, formatMajor) == 0x40 &&
              offsetof(dbDatabaseHeader, formatMinor) == 0x44 && offsetof(dbDatabaseHeader, buildMode) == 0x48 &&
              offsetof(dbDatabaseHeader, highWater) == 0x4C);
constexpr offs_t dbHeaderSize = sizeof(dbDatabaseHeader);
constexpr offs_t dbIndexAreaStart = dbPageSize;  // root 0's index area in a new file

// The 12-byte header at the start of every record, table records included.
struct dbRecord {
    uint32_t size;  // size of the whole record, header included
    oid_t next;     // next record of the same table, 0 = last
    oid_t prev;     // previous record of the same table, 0 = first
};
static_assert(sizeof(dbRecord) == 12);
static_assert(offsetof(dbRecord, size) == 0 && offsetof(dbRecord, next) == 4 && offsetof(dbRecord, prev) == 8);

// Count and offset of a string, wide string or array in a record's varying part.
struct dbVarying {
    uint32_t size;
    offs_t offs;
};
static_assert(sizeof(dbVarying) == 8);

// One entry of a stored table record's field list; text offsets are relative to the entry's start. The field
// type codes (stored in the low byte of `type`) are the engine's one list of field types.
struct dbField {
    enum FieldTypes {
        tpBoolean = 0,
        tpInt1 = 1,
        tpInt2 = 2,
        tpInt4 = 3,
        tpInt8 = 4,
        tpReal4 = 5,
        tpReal8 = 6,
        tpString = 7,
        tpReference = 8,
        tpArray = 9,
        tpBooleanMethod = 10,
        tpInt1Method = 11,
        tpInt2Method = 12,
        tpInt4Method = 13,
        tpInt8Method = 14,
        tpReal4Method = 15,
        tpReal8Method = 16,
        tpStringMethod = 17,
        tpReferenceMethod = 18,
        tpStruct = 19,
        tpRawBinary = 20,
        tpStdString = 21,
        tpRectangle = 22,
        tpWString = 23,
        tpStdWString = 24,
        tpWStringMethod = 25,
        tpUndefined = 26,
    };

    dbVarying name;
    dbVarying tableName;
    dbVarying inverse;
    int32_t type;      // stored type code in the low byte, index flags above
    int32_t offset;
    int32_t size;
    oid_t hashTable;
    oid_t tTree;
};
static_assert(sizeof(dbField) == 44);
static_assert(offsetof(dbField, name) == 0 && offsetof(dbField, tableName) == 8 && offsetof(dbField, inverse) == 16 &&
              offsetof(dbField, type) == 24 && offsetof(dbField, offset) == 28 && offsetof(dbField, size) == 32 &&
              offsetof(dbField, hashTable) == 36 && offsetof(dbField, tTree) == 40);

// A stored table record: one row of the Metatable per table; its field entries follow at offset 52. It starts
// with the record header's three words, so a dbTable may be read as a dbRecord.
struct dbTable {
    uint32_t size;
    oid_t next;
    oid_t prev;
    dbVarying name;
    dbVarying fields;
    int32_t fixedSize;
    int32_t nRows;
    int32_t nColumns;
    oid_t firstRow;
    oid_t lastRow;
    int32_t count;  // the auto-increment counter
};
static_assert(sizeof(dbTable) == 52);
static_assert(offsetof(dbTable, size) == 0 && offsetof(dbTable, next) == 4 && offsetof(dbTable, prev) == 8 &&
              offsetof(dbTable, name) == 12 && offsetof(dbTable, fields) == 20 && offsetof(dbTable, fixedSize) == 28 &&
              offsetof(dbTable, nRows) == 32 && offsetof(dbTable, nColumns) == 36 &&
              offsetof(dbTable, firstRow) == 40 && offsetof(dbTable, lastRow) == 44 && offsetof(dbTable, count) == 48);

// Bitmap addressing of a file position: the handle of its bitmap page, the byte within the page and the bit
// within the byte (counted from the least significant bit).
constexpr oid_t dbBitmapPageOf(offs_t pos) { return dbBitmapId + (pos >> dbBitmapSegmentBits); }
constexpr uint32_t dbBitmapByteOf(offs_t pos) { return (pos >> (dbAllocationQuantumBits + 3)) & (dbPageSize - 1); }
constexpr uint32_t dbBitmapBitOf(offs_t pos) { return (pos >> dbAllocationQuantumBits) & 7; }

// The sizes a new file starts with, from the database's sizing parameters.
struct dbNewFileGeometry {
    uint32_t indexCapacity;  // entries per root
    uint32_t fileSize;       // bytes
    offs_t indexEnd;         // end of the two index areas; the first bitmap page starts here
    uint32_t bitmapPages;    // pages made at creation
    offs_t usedEnd;          // end of the header, index areas and bitmap pages: the first free quantum
};

// initSize 0 means 1 MiB. The capacity is at least the reserved handles, rounded up to 1024 entries; the file
// holds at least 16 bytes per entry and is a multiple of 512 KiB.
constexpr dbNewFileGeometry dbComputeNewFileGeometry(uint32_t initSize, uint32_t initIndexSize) {
    dbNewFileGeometry g{};
    uint64_t cap = initIndexSize < dbMinIndexSize ? dbMinIndexSize : initIndexSize;
    cap = (cap + dbIndexGranularity - 1) / dbIndexGranularity * dbIndexGranularity;
    uint64_t size = initSize == 0 ? dbDefaultInitDatabaseSize : initSize;
    if (size < cap * 16) size = cap * 16;
    size = (size + dbBitmapSegmentSize - 1) / dbBitmapSegmentSize * dbBitmapSegmentSize;
    uint64_t t = dbIndexAreaStart + 8 * cap;
    uint64_t n = (t + dbBitmapPageUsefulRange - 1) / dbBitmapPageUsefulRange;
    g.indexCapacity = uint32_t(cap);
    g.fileSize = uint32_t(size);
    g.indexEnd = offs_t(t);
    g.bitmapPages = uint32_t(n);
    g.usedEnd = offs_t(t + n * dbPageSize);
    return g;
}

// Whether the sizing parameters give a file that the 32-bit format can hold.
constexpr bool dbNewFileGeometryFits(uint32_t initSize, uint32_t initIndexSize) {
    uint64_t cap = initIndexSize < dbMinIndexSize ? dbMinIndexSize : initIndexSize;
    cap = (cap + dbIndexGranularity - 1) / dbIndexGranularity * dbIndexGranularity;
    uint64_t size = initSize == 0 ? dbDefaultInitDatabaseSize : initSize;
    if (size < cap * 16) size = cap * 16;
    size = (size + dbBitmapSegmentSize - 1) / dbBitmapSegmentSize * dbBitmapSegmentSize;
    return size < (uint64_t(1) << 32) && cap * 16 < (uint64_t(1) << 32);
}

// The Metatable's own table record, the record at handle 1 of every new file: its exact bytes with the record
// header's next and previous links 0. buffer must hold dbMetaTableRecordSize bytes.
constexpr uint32_t dbMetaTableRecordSize = 1041;
void dbWriteMetaTableRecord(void* buffer);

}  // namespace orvex
