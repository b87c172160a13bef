// Large pages for large transactions: which 2 MiB pieces of the file a commit leaves in large pages (only
// pieces wholly taken by objects and holding no object index), that the pieces given back are given back
// after the flush, that every byte survives it in the view and in the file, that small transactions never
// ask for large pages, and what a rollback does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "orvex.h"
#include "storage/integrity.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

struct PagedItem {
    int32_t key;
    int32_t value;
    ORVEX_DESCRIBE(PagedItem, ORVEX_KEY(key, orvex::TREE_INDEX), ORVEX_FIELD(value))
};

constexpr size_t pieceSize = size_t(1) << 21;

// A dbFile that records the page calls of the database in order, flushes included.
class PageRecordingFile : public dbFile {
public:
    enum Kind { large, small, unmap, drop, sync, prepare, finish };
    struct Call {
        Kind kind;
        size_t offset, length;
    };
    std::vector<Call> calls;

    void adviseLargePages(size_t offset, size_t length, bool isLarge) override {
        calls.push_back({isLarge ? large : small, offset, length});
        dbFile::adviseLargePages(offset, length, isLarge);
    }
    void unmapRange(size_t offset, size_t length) override {
        calls.push_back({unmap, offset, length});
        dbFile::unmapRange(offset, length);
    }
    void dropCachedRange(size_t offset, size_t length) override {
        calls.push_back({drop, offset, length});
        dbFile::dropCachedRange(offset, length);
    }
    void prepareRange(size_t offset, size_t length) override {
        calls.push_back({prepare, offset, length});
        dbFile::prepareRange(offset, length);
    }
    void finishPreparing() override {
        calls.push_back({finish, 0, 0});
        dbFile::finishPreparing();
    }

protected:
    int syncRange(size_t offset, size_t length) override {
        calls.push_back({sync, offset, length});
        return dbFile::syncRange(offset, length);
    }
};

// The database with what the checks read of its layout.
class PagesDb : public orvexDatabase {
public:
    PagesDb() : orvexDatabase(dbAllAccess, 1024 * 1024) {}
    // Whether every quantum of [from, to) is marked taken in the working bitmap.
    bool wholeTaken(uint64_t from, uint64_t to) {
        if (to > header->fileSize) return false;
        for (uint64_t pos = from; pos < to; pos += dbAllocationQuantum) {
            const oid_t page = dbBitmapPageOf(offs_t(pos));
            if (page >= currIndexSize || (currIndex[page] & dbFreeHandleMarker) != 0) return false;
            const auto* bits = reinterpret_cast<const uint8_t*>(get(page));
            if (((bits[dbBitmapByteOf(offs_t(pos))] >> dbBitmapBitOf(offs_t(pos))) & 1) == 0) return false;
        }
        return true;
    }
    // Whether [from, to) meets either root's index area or its partner.
    bool holdsIndex(uint64_t from, uint64_t to) const {
        for (const dbHeaderRoot& r : header->root) {
            if (r.indexOffset < to && from < uint64_t(r.indexOffset) + uint64_t(r.indexCapacity) * 4) return true;
            if (r.shadowOffset < to && from < uint64_t(r.shadowOffset) + uint64_t(r.shadowCapacity) * 4) return true;
        }
        return false;
    }
};

std::string uniqueName(const TempDir& dir, const char* what) {
    return std::string("pages-") + what + "-" + dir.path().substr(dir.path().rfind('/') + 1);
}

void insertItems(int32_t from, int32_t count) {
    for (int32_t i = from; i < from + count; i++) {
        PagedItem item{i, i * 3};
        insertRecord(item);
    }
}

// Every key of [0, count) once, with its value, found through the index and by a scan.
void expectItems(int32_t count) {
    dbCursor<PagedItem> cursor;
    ASSERT_EQ(cursor.selectAll(), count);
    std::vector<bool> seen(size_t(count), false);
    do {
        ASSERT_GE(cursor->key, 0);
        ASSERT_LT(cursor->key, count);
        ASSERT_FALSE(seen[size_t(cursor->key)]) << cursor->key;
        seen[size_t(cursor->key)] = true;
        ASSERT_EQ(cursor->value, cursor->key * 3);
    } while (cursor.next() != nullptr);
    int32_t key = 0;
    dbQuery q;
    q = "key=", key;
    for (key = 0; key < count; key += std::max(1, count / 97)) {
        ASSERT_EQ(cursor.selectByQuery(q), 1) << key;
        ASSERT_EQ(cursor->value, key * 3);
    }
}

// The pieces that calls[from, to) asked large pages for.
std::set<size_t> largePieces(const std::vector<PageRecordingFile::Call>& calls, size_t from, size_t to) {
    std::set<size_t> pieces;
    for (size_t i = from; i < to; i++) {
        if (calls[i].kind == PageRecordingFile::large) pieces.insert(calls[i].offset);
    }
    return pieces;
}

bool overlaps(const PageRecordingFile::Call& call, size_t piece) {
    return call.offset < piece + pieceSize && piece < call.offset + call.length;
}

constexpr int32_t bulkCount = 400000;  // about 13 MiB of records, nodes and index

}  // namespace

// A large transaction asks for large pages once it has allocated megabytes; its commit gives back, after
// the flush, every piece with free space or an object index, and keeps the rest in large pages; before the
// flush it unmaps what it allocated, and nothing after the flush. The records read back in this process and
// after a reopen, and the file is whole.
TEST(LargePagesTest, ACommitKeepsLargePagesOnlyForPiecesWhollyTakenWithNoIndex) {
    TempDir dir;
    const std::string path = dir.file("bulk.orv");
    {
        dbTypedTable<PagedItem> table;
        PagesDb db;
        auto recorder = std::make_unique<PageRecordingFile>();
        PageRecordingFile* rec = recorder.get();
        db.replaceFile(std::move(recorder));
        ASSERT_TRUE(db.open(uniqueName(dir, "bulk").c_str(), path.c_str()));
        db.commit();
        const size_t start = rec->calls.size();
        insertItems(0, bulkCount);
        const size_t beforeCommit = rec->calls.size();
        const std::set<size_t> asked = largePieces(rec->calls, start, beforeCommit);
        ASSERT_FALSE(asked.empty()) << "no large pages asked for by a transaction of " << bulkCount << " records";
        db.commit();
        const auto& calls = rec->calls;
        size_t flush = calls.size();
        for (size_t i = beforeCommit; i < calls.size(); i++) {
            if (calls[i].kind == PageRecordingFile::sync && calls[i].offset == dbPageSize) {
                flush = i;
                break;
            }
        }
        ASSERT_LT(flush, calls.size()) << "the commit flushed nothing";

        bool unmapped = false;
        for (size_t i = beforeCommit; i < calls.size(); i++) {
            if (calls[i].kind != PageRecordingFile::unmap) continue;
            EXPECT_LT(i, flush) << "unmapped after the flush";
            unmapped = true;
        }
        EXPECT_TRUE(unmapped) << "nothing unmapped before the flush";

        std::set<size_t> givenBack, kept;
        for (size_t piece : asked) {
            bool small = false, dropped = false;
            for (size_t i = beforeCommit; i < calls.size(); i++) {
                if (calls[i].offset != piece || calls[i].length != pieceSize) continue;
                if (calls[i].kind == PageRecordingFile::small) small = true;
                if (calls[i].kind == PageRecordingFile::drop) {
                    EXPECT_GT(i, flush) << "piece at " << piece << " given back before the flush";
                    dropped = true;
                }
            }
            EXPECT_EQ(small, dropped) << "piece at " << piece;
            (dropped ? givenBack : kept).insert(piece);
        }
        EXPECT_FALSE(kept.empty()) << "no piece kept its large pages";
        for (size_t piece : kept) {
            EXPECT_TRUE(db.wholeTaken(piece, piece + pieceSize)) << "a kept piece has free space at " << piece;
            EXPECT_FALSE(db.holdsIndex(piece, piece + pieceSize)) << "a kept piece holds an index at " << piece;
            for (size_t i = beforeCommit; i < calls.size(); i++) {
                if (calls[i].kind == PageRecordingFile::drop) {
                    EXPECT_FALSE(overlaps(calls[i], piece)) << "a kept piece given back at " << piece;
                }
            }
        }
        // The pieces given back whose space is all taken were given back for an index they hold.
        for (size_t piece : givenBack) {
            if (db.wholeTaken(piece, piece + pieceSize)) {
                EXPECT_TRUE(db.holdsIndex(piece, piece + pieceSize)) << piece;
            }
        }
        expectItems(bulkCount);
        db.commit();
        db.close();
    }
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    ASSERT_TRUE(report.ok()) << report.describe();
    dbTypedTable<PagedItem> table;
    orvexDatabase db;
    ASSERT_TRUE(db.open(uniqueName(dir, "bulk").c_str(), path.c_str()));
    expectItems(bulkCount);
    db.close();
}

// The pieces a large transaction asks for ahead of its allocations are brought in ahead only while they hold
// nothing (given back just before, inside the file), and the bringing in ends before a commit or a rollback
// gives pieces back; what the transaction wrote into them survives, committed or rolled back.
TEST(LargePagesTest, PiecesAreBroughtInAheadOnlyWhileEmptyAndNoLongerOnceGivenBack) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        TempDir dir;
        const std::string path = dir.file("ahead.orv");
        {
            dbTypedTable<PagedItem> table;
            PagesDb db;
            auto recorder = std::make_unique<PageRecordingFile>();
            PageRecordingFile* rec = recorder.get();
            db.replaceFile(std::move(recorder));
            ASSERT_TRUE(db.open(uniqueName(dir, "ahead").c_str(), path.c_str()));
            insertItems(0, 10);
            db.commit();
            const size_t start = rec->calls.size();
            insertItems(10, bulkCount);
            const size_t beforeEnd = rec->calls.size();
            const auto& calls = rec->calls;
            int prepared = 0;
            for (size_t i = start; i < beforeEnd; i++) {
                if (calls[i].kind != PageRecordingFile::prepare) continue;
                prepared++;
                EXPECT_EQ(calls[i].offset % pieceSize, 0u);
                EXPECT_EQ(calls[i].length, pieceSize);
                EXPECT_LE(calls[i].offset + calls[i].length, rec->getSize());
                ASSERT_GT(i, start);
                EXPECT_EQ(calls[i - 1].kind, PageRecordingFile::drop) << "a piece brought in that was not given back first";
                EXPECT_EQ(calls[i - 1].offset, calls[i].offset);
            }
            EXPECT_GT(prepared, 0) << "no piece brought in ahead by a transaction of " << bulkCount << " records";
            commit ? db.commit() : db.rollback();
            size_t finished = calls.size(), firstDrop = calls.size();
            for (size_t i = beforeEnd; i < calls.size(); i++) {
                EXPECT_NE(calls[i].kind, PageRecordingFile::prepare) << "a piece brought in by the end of the transaction";
                if (calls[i].kind == PageRecordingFile::finish && finished == calls.size()) finished = i;
                if (calls[i].kind == PageRecordingFile::drop && firstDrop == calls.size()) firstDrop = i;
                if (calls[i].kind == PageRecordingFile::small) EXPECT_LT(finished, i) << "small pages again before the end";
            }
            EXPECT_LT(finished, calls.size()) << "the bringing in was never ended";
            if (commit) {
                ASSERT_LT(firstDrop, calls.size()) << "the commit gave nothing back";
                EXPECT_LT(finished, firstDrop) << "pieces given back while others may still be brought in";
            }
            expectItems(commit ? bulkCount + 10 : 10);
            db.close();
        }
        const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
        ASSERT_TRUE(report.ok()) << report.describe();
        dbTypedTable<PagedItem> table;
        orvexDatabase db;
        ASSERT_TRUE(db.open(uniqueName(dir, "ahead").c_str(), path.c_str()));
        expectItems(commit ? bulkCount + 10 : 10);
        db.close();
    }
}

// Small transactions ask for no large pages and give nothing back, after a large one as on a new file; what
// they write lands whole.
TEST(LargePagesTest, SmallTransactionsAskForNoLargePages) {
    for (const int32_t bulk : {0, bulkCount}) {
        SCOPED_TRACE(bulk);
        TempDir dir;
        dbTypedTable<PagedItem> table;
        PagesDb db;
        auto recorder = std::make_unique<PageRecordingFile>();
        PageRecordingFile* rec = recorder.get();
        db.replaceFile(std::move(recorder));
        ASSERT_TRUE(db.open(uniqueName(dir, "small").c_str(), dir.file("small.orv").c_str()));
        insertItems(0, bulk);
        db.commit();
        const size_t start = rec->calls.size();
        for (int32_t i = bulk; i < bulk + 40; i++) {
            insertItems(i, 1);
            db.commit();
        }
        for (size_t i = start; i < rec->calls.size(); i++) {
            EXPECT_EQ(rec->calls[i].kind, PageRecordingFile::sync) << "call " << i << " of kind " << rec->calls[i].kind;
        }
        expectItems(bulk + 40);
        db.close();
    }
}

// A rolled-back large transaction goes back to small pages at once and gives nothing back then (its pages
// are not on the disk); the next commit gives back its pieces once they are flushed, and the committed state
// is the one before it.
TEST(LargePagesTest, ARollbackStopsLargePagesAndTheNextCommitGivesThemBack) {
    TempDir dir;
    const std::string path = dir.file("rollback.orv");
    {
        dbTypedTable<PagedItem> table;
        PagesDb db;
        auto recorder = std::make_unique<PageRecordingFile>();
        PageRecordingFile* rec = recorder.get();
        db.replaceFile(std::move(recorder));
        ASSERT_TRUE(db.open(uniqueName(dir, "rollback").c_str(), path.c_str()));
        insertItems(0, 10);
        db.commit();
        const size_t start = rec->calls.size();
        insertItems(10, bulkCount);
        const size_t beforeRollback = rec->calls.size();
        const std::set<size_t> asked = largePieces(rec->calls, start, beforeRollback);
        ASSERT_FALSE(asked.empty());
        db.rollback();
        std::set<size_t> smallAgain;
        for (size_t i = beforeRollback; i < rec->calls.size(); i++) {
            EXPECT_NE(rec->calls[i].kind, PageRecordingFile::drop) << "given back at the rollback";
            EXPECT_NE(rec->calls[i].kind, PageRecordingFile::large);
            if (rec->calls[i].kind == PageRecordingFile::small) smallAgain.insert(rec->calls[i].offset);
        }
        EXPECT_EQ(smallAgain, asked);
        expectItems(10);

        const size_t beforeCommit = rec->calls.size();
        insertItems(10, 1);
        db.commit();
        std::set<size_t> givenBack;
        bool flushed = false;
        for (size_t i = beforeCommit; i < rec->calls.size(); i++) {
            if (rec->calls[i].kind == PageRecordingFile::sync) flushed = true;
            if (rec->calls[i].kind == PageRecordingFile::drop) {
                EXPECT_TRUE(flushed) << "given back before the flush";
                givenBack.insert(rec->calls[i].offset);
            }
        }
        // The rolled-back records are free space again: no piece of them keeps large pages.
        EXPECT_EQ(givenBack, asked);
        expectItems(11);
        db.close();
    }
    dbTypedTable<PagedItem> table;
    orvexDatabase db;
    ASSERT_TRUE(db.open(uniqueName(dir, "rollback").c_str(), path.c_str()));
    expectItems(11);
    db.close();
}
