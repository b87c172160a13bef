// Object space: the first-fit allocator with its cursors, carried runs and page objects, new bitmap pages and
// file growth with its limits, handles with the free chain and index growth, copy-on-write of objects and
// bitmap pages, and the checks on handles and freed positions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>
#include <random>
#include <map>
#include <string>

#include "orvex.h"
#include "support/error_code.h"
#include "support/layout_maker.h"
#include "support/recording_file.h"
#include "common/temp_dir.h"

using namespace orvex;
using orvex::testing::errorCodeOf;
using orvex::testing::SpaceDb;
using orvex::testing::TempDir;

namespace {

constexpr uint32_t KiB = 1024;

constexpr uint32_t MiB = 1024 * 1024;
// The program's parameters: a new file of 8 MiB with nine bitmap pages, the first free quantum after the
// Metatable at 4,236,320.
constexpr uint32_t firstFree = 4235264 + 66 * 16;


}  // namespace

// The allocator and growth cases in one table: each row builds its own small database and checks where space
// lands, what is marked, and how the file grows or refuses to.
TEST(SpaceTest, AllocatorAndGrowthCases) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"a 16-byte object in a bitmap byte 0b11101111 takes bit 4", [] {
             SpaceDb db(MiB, 4 * MiB, 512 * 1024);
             const offs_t bytePos = 4718592 - 64 * 128;  // a byte of the last bitmap page, past everything used
             uint8_t* page = db.getBitmapPageForUpdate(dbBitmapPageOf(bytePos));
             db.writeHeldBits();  // the private copy reaches the view, where the case sets its bits
             for (uint32_t b = dbBitmapByteOf(firstFree); b < dbBitmapByteOf(bytePos); b++) page[b] = 0xFF;
             page[dbBitmapByteOf(bytePos)] = 0b11101111;
             EXPECT_EQ(db.allocateSpace(16), bytePos + 4 * 16);
         }},
        {"4096 bytes land on a 4 KiB boundary; records go first-fit on their own cursor", [] {
             // Past the Metatable and past the private copy of the bitmap page that the first change made; the
             // record cursor is not disturbed by the page object.
             SpaceDb db(MiB, 4 * MiB, 512 * 1024);
             EXPECT_EQ(db.allocateSpace(100), firstFree);
             const offs_t bitmapCopy = db.working()[dbBitmapPageOf(firstFree)] & ~7u;
             EXPECT_EQ(bitmapCopy, (firstFree + 112 + 4095) / 4096 * 4096);
             const offs_t page = db.allocateSpace(4096);
             EXPECT_EQ(page % 4096, 0u);
             EXPECT_EQ(page, bitmapCopy + 4096);
             EXPECT_EQ(db.allocateSpace(40), firstFree + 112);
             EXPECT_TRUE(db.allTaken(page, 4096));
             EXPECT_TRUE(db.allTaken(firstFree, 112 + 48));
         }},
        {"a freed record before the record cursor is reused by the next allocation of that size", [] {
             SpaceDb db(MiB, 4 * MiB, 512 * 1024);
             const offs_t a = db.allocateSpace(200);
             const offs_t b = db.allocateSpace(200);
             db.allocateSpace(200);
             db.freeSpace(b, 200);
             EXPECT_TRUE(db.noneTaken(b, 208));
             EXPECT_EQ(db.allocateSpace(200), b);
             EXPECT_TRUE(db.allTaken(a, 3 * 208));
         }},
        {"a page a full scan found too small for a large object is still searched for a small one", [] {
             SpaceDb db(0, 512 * KiB, 0);
             const offs_t a = db.allocateSpace(100);
             db.allocateSpace(100);
             db.allocateSpace(300 * KiB);
             db.freeSpace(a, 100);
             const offs_t large = db.allocateSpace(400 * KiB);
             EXPECT_GE(large, 512 * KiB - 200 * KiB);  // did not fit in page 2's range alone
             EXPECT_EQ(db.allocateSpace(100), a);
         }},
        {"a run across the end of a bitmap page; new bitmap pages at the next free handle", [] {
             SpaceDb db(0, 512 * KiB, 0);  // 1 MiB file, one bitmap page, first free quantum at 81,920 + 1,056
             const offs_t metaEnd = 81920 + 1056;
             ASSERT_EQ(db.working()[dbMetaTableId], 81920u);
             ASSERT_EQ(db.working()[3], dbFreeHandleMarker);
             const uint32_t big = 600000;
             const offs_t pos = db.allocateSpace(big);
             EXPECT_EQ(pos, metaEnd);  // the clear tail of page 2 carries over into the new range
             // 600,000 bytes need two new pages (600,000 / 520,192 rounded up; more than the 512 KiB quantum) at
             // handles 3 and 4, placed in page 3's range right after the object's part there: 524,288 + 158,688
             // rounded to 4 KiB.
             EXPECT_EQ(db.working()[3], 684032u | 1);
             EXPECT_EQ(db.working()[4], 688128u | 1);
             EXPECT_EQ(db.working()[5], dbFreeHandleMarker);
             EXPECT_TRUE(db.allTaken(pos, big));
             EXPECT_TRUE(db.allTaken(db.working()[3] & ~7u, 4096));
             EXPECT_GE(db.hdr().fileSize, (db.working()[3] & ~7u) + 4096);
             EXPECT_EQ(db.fileSizeNow(), db.hdr().fileSize);
             EXPECT_TRUE(db.isDirtyPage(3));
             EXPECT_TRUE(db.allTaken(688128, 4096));
             // Marking the carried run changed page 2, which the committed state uses: its private copy is the
             // next page object, right after the new pages; the rest of the new range is free.
             EXPECT_EQ(db.working()[2], 692224u | 1);
             EXPECT_TRUE(db.allTaken(692224, 4096));
             EXPECT_TRUE(db.noneTaken(696320, MiB - 696320));
             // Freed and asked again, the same run across the end of page 2 is found by the scan.
             db.freeSpace(pos, big);
             EXPECT_TRUE(db.noneTaken(pos, big));
             EXPECT_EQ(db.allocateSpace(big), pos);
         }},
        {"growth adds pages for at least the extension quantum and doubles the file", [] {
             SpaceDb db(MiB, 4 * MiB, 512 * 1024);  // 8 MiB, pages 2..10 describe 4.5 MiB
             const uint32_t size = 5 * MiB;
             const offs_t pos = db.allocateSpace(size);
             // Eleven new pages (5 MiB / 520,192 rounded up) at handles 11..21; the object starts in page 10's
             // clear tail.
             for (oid_t h = 11; h <= 21; h++) EXPECT_EQ(db.working()[h] & 7u, 1u) << h;
             EXPECT_EQ(db.working()[22], dbFreeHandleMarker);
             EXPECT_LT(pos, 9u * 512 * KiB);
             EXPECT_GT(pos, firstFree);
             EXPECT_TRUE(db.allTaken(pos, size));
             EXPECT_EQ(db.hdr().fileSize, 16 * MiB);  // doubled: the new end lies below twice the old size
             EXPECT_EQ(db.fileSizeNow(), 16 * MiB);
             EXPECT_GE(db.hdr().highWater, (db.working()[21] & ~7u) + 4096);
         }},
        {"growth past the file size limit is error 10 with the file and its view as they were", [] {
             SpaceDb db(MiB, 4 * MiB, 512 * 1024);
             db.setFileSizeLimit(8 * MiB);
             EXPECT_EQ(errorCodeOf([&] { db.allocateSpace(5 * MiB); }), dbFileLimitExeeded);
             EXPECT_EQ(db.hdr().fileSize, 8 * MiB);
             EXPECT_EQ(db.fileSizeNow(), 8 * MiB);
         }},
        {"doubling a 600,000,000-byte file would pass 1,080,000,000 bytes: error 10, nothing grown", [] {
             SpaceDb db(600000000, 4 * MiB, 0);
             const uint32_t before = db.hdr().fileSize;
             ASSERT_GE(before, 600000000u);
             EXPECT_EQ(errorCodeOf([&] { db.extendFile(uint64_t(before) + 1); }), dbFileLimitExeeded);
             EXPECT_EQ(db.hdr().fileSize, before);
             EXPECT_EQ(db.fileSizeNow(), before);
         }},
        {"a limit below twice the size caps the doubling at the limit", [] {
             SpaceDb db(MiB, 4 * MiB, 512 * 1024);
             db.setFileSizeLimit(10 * MiB);
             db.extendFile(8 * MiB + 1);
             EXPECT_EQ(db.hdr().fileSize, 10 * MiB);
             EXPECT_EQ(db.fileSizeNow(), 10 * MiB);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

namespace {
// A file whose growth the file system refuses, as a full disk would.
class FullDiskFile : public dbFile {
public:
    int setSize(size_t newSize, const char* name, bool zeroFill) override {
        return newSize > getSize() ? ENOSPC : dbFile::setSize(newSize, name, zeroFill);
    }
};
}  // namespace

TEST(SpaceTest, GrowthTheFileSystemRefusesIsError5AndKeepsTheOldSize) {
    TempDir dir;
    SpaceDb db(MiB, 4 * MiB, 9216, dir.file("full.orv"), std::make_unique<FullDiskFile>());
    try {
        db.extendFile(MiB + 1);
        ADD_FAILURE() << "growth on a full disk did not fail";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbFileError);
        EXPECT_STREQ(e.what(), "Failed to extend file");
        EXPECT_EQ(e.getArg(), ENOSPC);
    }
    EXPECT_EQ(db.hdr().fileSize, MiB);
    EXPECT_EQ(db.fileSizeNow(), MiB);
    db.at(MiB - 1)[0] = 'x';  // the old view is still usable
}

TEST(SpaceTest, HandlesFreeChainAndIndexGrowth) {
    SpaceDb db(MiB, 4 * MiB, 8194);  // 9216 entries per root
    EXPECT_EQ(db.allocateOids(1), dbFirstUserId);
    EXPECT_EQ(db.allocateOids(3), dbFirstUserId + 1);
    db.freeOids(dbFirstUserId + 1, 3);
    EXPECT_EQ(db.working()[dbFirstUserId + 1], dbFreeHandleMarker);
    EXPECT_EQ(db.working()[dbFirstUserId + 3], dbFreeHandleMarker + dbFirstUserId + 2);
    // allocateOids(1) with a free chain returns the last freed handle, then the one before.
    EXPECT_EQ(db.allocateOids(1), dbFirstUserId + 3);
    EXPECT_EQ(db.allocateOids(1), dbFirstUserId + 2);
    // More handles than the chain: taken from the end of the index.
    EXPECT_EQ(db.allocateOids(2), dbFirstUserId + 4);

    // Growth past the capacity: doubled, entries kept, the old working area freed.
    const uint32_t w = 1 - db.hdr().currentRoot;
    const offs_t oldArea = db.hdr().root[w].indexOffset;
    const uint32_t oldCapacity = db.hdr().root[w].indexCapacity;
    ASSERT_EQ(oldCapacity, 9216u);
    db.working()[dbFirstUserId] = 0x12340;
    const oid_t first = db.allocateOids(2000);
    EXPECT_EQ(first, dbFirstUserId + 6);
    EXPECT_EQ(db.hdr().root[w].indexCapacity, 18432u);
    EXPECT_NE(db.hdr().root[w].indexOffset, oldArea);
    EXPECT_EQ(db.hdr().root[w].indexOffset % 4096, 0u);
    EXPECT_EQ(db.working()[dbFirstUserId], 0x12340u);
    EXPECT_EQ(db.working()[10], db.committed()[10]);
    EXPECT_EQ(db.hdr().root[w].handleCount, first + 2000);
    EXPECT_TRUE(db.noneTaken(oldArea, oldCapacity * 4));
    EXPECT_TRUE(db.allTaken(db.hdr().root[w].indexOffset, 18432 * 4));
    // The committed root is untouched.
    EXPECT_EQ(db.hdr().root[db.hdr().currentRoot].indexCapacity, 9216u);
}

// A run of clear quanta at the end of the last bitmap page is carried into the new pages made for an object
// that fits nowhere else. When the run is clear only because a mark of the working object index was lost, the
// object must not take it: the carried run's page is checked as any page the allocator hands out.
TEST(SpaceTest, ACarriedRunNeverTakesTheIndexWhoseMarksWereLost) {
    SpaceDb db(MiB, 4 * MiB, 8194);  // 9216 entries per root: areas of 36,864 bytes; one bitmap page of 512 KiB
    const uint32_t w = 1 - db.hdr().currentRoot;
    constexpr uint32_t grownArea = 18432 * 4;
    constexpr uint64_t pageEnd = dbBitmapSegmentSize;
    // Everything the first page describes is taken but its last 72 KiB, where the grown index goes.
    uint8_t* bits = db.getBitmapPageForUpdate(dbBitmapId);
    db.writeHeldBits();
    std::memset(bits, 0xFF, (pageEnd - grownArea) / 128);
    db.allocateOids(9216);
    ASSERT_EQ(db.hdr().root[w].indexOffset, pageEnd - grownArea);
    db.writeHeldBits();
    // Then all of it, but for the mark of the last 128 bytes of the grown index, as damage at rest would leave
    // it: the allocator's memory of checked pages is forgotten.
    std::memset(bits, 0xFF, dbPageSize);
    bits[dbPageSize - 1] = 0;
    db.resetAllocationState();
    try {
        db.allocateSpace(256);
        ADD_FAILURE() << "the allocation took the carried run over the index";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbAccessToDeletedObject);
        EXPECT_EQ(std::string(e.what()), "Database file was corrupted: space bitmap is damaged: the working object "
                                         "index is marked free at offset " + std::to_string(pageEnd - 128));
    }
}

TEST(SpaceTest, CopyOnWriteOfRecordsAndBitmapPages) {
    SpaceDb db(MiB, 4 * MiB, 512 * 1024);
    const oid_t oid = db.newRecord(300, 'a');
    db.pretendCommit();
    const offs_t committedPos = db.committed()[oid];
    const offs_t committedPage = db.committed()[dbBitmapPageOf(committedPos)] & ~7u;
    ASSERT_EQ(db.working()[oid], committedPos);

    char* row = db.getRowForUpdate(oid);
    const offs_t newPos = db.working()[oid];
    EXPECT_NE(newPos, committedPos);
    EXPECT_EQ(row, db.at(newPos));
    EXPECT_EQ(row[299], 'a');
    EXPECT_EQ(reinterpret_cast<dbRecord*>(row)->size, 300u);
    EXPECT_EQ(db.committed()[oid], committedPos);  // the committed state still reads the old copy
    EXPECT_TRUE(db.isDirtyPage(oid));
    EXPECT_TRUE(db.allTaken(committedPos, 304));   // the old copy stays allocated until the commit frees it
    EXPECT_TRUE(db.allTaken(newPos, 304));
    // The bitmap page that records both was made private; the committed page is unchanged.
    EXPECT_NE(db.working()[dbBitmapPageOf(newPos)] & ~7u, committedPage);
    EXPECT_EQ(db.committed()[dbBitmapPageOf(newPos)] & ~7u, committedPage);
    EXPECT_TRUE(db.isDirtyPage(dbBitmapPageOf(newPos)));
    // A second change in the same transaction works on the private copy.
    EXPECT_EQ(db.getRowForUpdate(oid), row);
}

TEST(SpaceTest, HandleAndPositionChecks) {
    SpaceDb db(MiB, 4 * MiB, 512 * 1024);
    const oid_t oid = db.newRecord(64);
    EXPECT_NO_THROW(db.getRow(oid));
    EXPECT_EQ(errorCodeOf([&] { db.getRow(0); }), dbAccessToDeletedObject);      // the null handle
    EXPECT_EQ(errorCodeOf([&] { db.getRow(2); }), dbAccessToDeletedObject);      // a bitmap page, marker 1
    EXPECT_EQ(errorCodeOf([&] { db.getRow(9000); }), dbAccessToDeletedObject);   // beyond the handles in use
    db.freeOids(oid, 1);
    EXPECT_EQ(errorCodeOf([&] { db.getRow(oid); }), dbAccessToDeletedObject);    // a freed handle
    for (offs_t pos : {0u, 4235264u + 8}) {
        try {
            db.freeSpace(pos, 16);
            ADD_FAILURE() << pos;
        } catch (const dbException& e) {
            // What the object index said of an object is damaged: error 14 naming it, not an assertion text.
            EXPECT_EQ(e.getErrCode(), dbAccessToDeletedObject);
            EXPECT_STREQ(e.what(), "Database file was corrupted: an object to free lies at a position no object has");
        }
    }
}

// A random workload of allocations, frees and copy-on-write over several stand-in commits, checked after
// each step against a model of what must be taken, and at the end by the independent file checker.
TEST(SpaceTest, RandomWorkloadKeepsTheBitmapExact) {
    TempDir dir;
    const std::string path = dir.file("random.orv");
    SpaceDb db(0, 256 * KiB, 0, path);
    std::mt19937 random(12345);
    std::map<oid_t, uint32_t> live;  // handle -> size
    for (int round = 0; round < 6; round++) {
        for (int step = 0; step < 400; step++) {
            const int what = int(random() % 10);
            if (what < 5 || live.empty()) {
                const uint32_t size = random() % 4 == 0 ? 4096 * (1 + random() % 3) : 12 + random() % 3000;
                live[db.newRecord(size)] = size;
            } else if (what < 8) {
                auto it = std::next(live.begin(), long(random() % live.size()));
                db.freeSpace(db.working()[it->first] & ~7u, it->second);
                db.freeOids(it->first, 1);
                live.erase(it);
            } else {
                auto it = std::next(live.begin(), long(random() % live.size()));
                db.getRowForUpdate(it->first)[it->second - 1] = 'u';
            }
        }
        // Every live object is taken, and no two overlap.
        std::map<offs_t, uint32_t> places;
        for (auto [oid, size] : live) {
            const offs_t pos = db.working()[oid];
            ASSERT_EQ(pos & 15u, 0u);
            ASSERT_TRUE(db.allTaken(pos, size)) << "round " << round << " handle " << oid;
            places[pos] = size;
        }
        offs_t end = 0;
        for (auto [pos, size] : places) {
            ASSERT_GE(pos, end);
            end = pos + size;
        }
        db.pretendCommit();
    }
    ASSERT_EQ(db.mappedFile().flush(), 0);
    const std::string command = std::string("python3 ") + ORVEX_SOURCE_DIR + "/tools/orvcheck.py " + path + " > " +
                                dir.file("check.txt");
    EXPECT_EQ(std::system(command.c_str()), 0) << "the file checker found problems";
}

namespace {
// A database opened the ordinary way whose object-space operations the test calls directly.
class OpenedSpaceDb : public dbDatabase {
public:
    using dbDatabase::allocateOids;
    using dbDatabase::allocateSpace;
    using dbDatabase::markModified;
    dbDatabaseHeader& hdr() { return *header; }
    bool dirtyPageBit(oid_t oid) const { return shared->isDirtyPage(oid); }
    uint32_t* working() { return currIndex; }
};
}  // namespace

// The first change after opening a clean file flushes the dirty mark (recovery depends on it); when that flush
// fails the change is refused with error 5 and the next change tries again. Changed index pages are marked in
// the shared monitor.
TEST(SpaceTest, FirstChangeOfACleanFileFlushesTheDirtyMarkAndAFailureIsRetried) {
    TempDir dir;
    const std::string path = dir.file("clean.orv");
    const std::string name = "space-" + dir.path().substr(dir.path().rfind('/') + 1);
    OpenedSpaceDb db;
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    db.close();

    auto recorder = std::make_unique<orvex::testing::RecordingFile>();
    auto* rec = recorder.get();
    db.replaceFile(std::move(recorder));
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    ASSERT_EQ(db.hdr().dirty, 0u);
    ASSERT_TRUE(db.acquireLock(1));

    rec->failWith = EIO;
    try {
        db.markModified();
        ADD_FAILURE() << "a failed flush of the dirty mark was not reported";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbFileError);
        EXPECT_EQ(e.getArg(), EIO);
        EXPECT_STREQ(e.what(), "Failed to flush database file");
    }
    EXPECT_EQ(db.hdr().dirty, 0u);

    rec->failWith = 0;
    const size_t before = rec->synced.size();
    const oid_t oid = db.allocateOids(1);
    EXPECT_EQ(db.hdr().dirty, 1u);
    EXPECT_EQ(rec->synced.size(), before + 1);  // the dirty mark, once
    db.working()[oid] = db.allocateSpace(100);
    db.allocateSpace(5000);
    EXPECT_EQ(rec->synced.size(), before + 1);
    // The bitmap page that recorded the allocation was copied: its index page is marked; index pages with
    // no changed entry are not (new handles past the committed count are copied by the commit regardless).
    EXPECT_TRUE(db.dirtyPageBit(dbBitmapPageOf(db.working()[oid])));
    EXPECT_FALSE(db.dirtyPageBit(5000));
    db.close();
}
