// The hash and rectangle indexes across real transactions: built, changed, purged and dropped under commits
// and a rollback, with the integrity check of the whole file after each commit (every quantum accounted for,
// nothing leaked) and the finds agreeing with what was committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "common/temp_dir.h"
#include "index/hash_index.h"
#include "index/index_search.h"
#include "index/rtree.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/index_db.h"
#include "support/peer_process.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

class OpenIndexDb : public dbDatabase {
public:
    OpenIndexDb() : dbDatabase(dbAllAccess, 0, 512 * 1024, 8194, 1) {}
    ~OpenIndexDb() override { closeIfOpened(); }
    using dbDatabase::allocateOids;
    using dbDatabase::allocateSpace;
    using dbDatabase::freeOids;
    using dbDatabase::freeSpace;

    // A record holding the rectangle at offset 12; its first coordinate is also read as an int4 key.
    oid_t addRecord(const dbRectangle& r) {
        const oid_t oid = allocateOids(1);
        const offs_t pos = allocateSpace(28);
        currIndex[oid] = pos;
        setDirtyPage(oid);
        char* rec = baseAddress() + pos;
        const dbRecord head{28, 0, 0};
        std::memcpy(rec, &head, sizeof head);
        std::memcpy(rec + 12, &r, sizeof r);
        return oid;
    }
    // Bitmap pages in use: they count as objects in the integrity report and grow with the file.
    uint32_t bitmapPages() const {
        uint32_t n = 0;
        while (n < dbBitmapPages && currIndex[dbBitmapId + n] != dbFreeHandleMarker) n++;
        return n;
    }
    dbIntegrityReport integrity() {
        dbFile& f = *file;
        return dbCheckIntegrity(static_cast<const char*>(f.getAddress()), f.getSize(), true);
    }
};

using orvex::testing::R;

}  // namespace

TEST(IndexCommitTest, BuiltChangedPurgedAndDroppedUnderCommits) {
    TempDir dir;
    OpenIndexDb db;
    ASSERT_TRUE(db.open(orvex::test::uniqueName("idx").c_str(), dir.file("i.orv").c_str()));
    auto key = keyField(dbField::tpInt4, 4);
    std::mt19937 rng(5);
    std::map<oid_t, dbRectangle> records;

    ASSERT_TRUE(db.acquireLock(1));
    for (int i = 0; i < 3000; i++) {
        const int32_t x = int32_t(rng() % 500), y = int32_t(rng() % 10000);
        const dbRectangle r = R(x, y, x + int32_t(rng() % 50), y + int32_t(rng() % 50));
        records[db.addRecord(r)] = r;
    }
    db.commit();
    ASSERT_TRUE(db.integrity().ok()) << db.integrity().describe();
    const uint32_t objectsWithoutIndexes = db.integrity().objects - db.bitmapPages();

    auto hashFind = [&](int32_t k) {
        Collector c;
        dbIndexSearch r = c.request(&db, &k, 0, key.get());
        dbHashIndex::find(&db, key->hashTable, r);
        std::sort(c.found.begin(), c.found.end());
        return c.found;
    };
    oid_t rtree = 0;
    auto rectFind = [&](const dbRectangle& probe) {
        Collector c;
        dbIndexSearch r = c.request(&db, &probe, dbRectOverlaps);
        dbRectIndex::find(&db, rtree, r);
        std::sort(c.found.begin(), c.found.end());
        return c.found;
    };
    auto expectAgreement = [&] {
        ASSERT_TRUE(db.acquireLock(0));
        for (int32_t k : {0, 17, 250, 499}) {
            std::vector<oid_t> expected;
            for (const auto& [oid, r] : records) {
                if (r.boundary[0] == k) expected.push_back(oid);
            }
            EXPECT_EQ(hashFind(k), expected) << "key " << k;
        }
        const dbRectangle probe = R(100, 2000, 180, 2600);
        std::vector<oid_t> expected;
        for (const auto& [oid, r] : records) {
            if (rectanglesOverlap(r, probe)) expected.push_back(oid);
        }
        EXPECT_EQ(rectFind(probe), expected);
        db.commit();
    };

    // Built in one transaction.
    ASSERT_TRUE(db.acquireLock(1));
    key->hashTable = dbHashIndex::create(&db);
    rtree = dbRectIndex::create(&db);
    size_t rows = 0;
    for (const auto& [oid, r] : records) {
        dbHashIndex::insert(&db, key.get(), oid, ++rows);
        dbRectIndex::insert(&db, rtree, oid, 12);
    }
    db.commit();
    ASSERT_TRUE(db.integrity().ok()) << db.integrity().describe();
    expectAgreement();

    // Changed in later transactions: committed pages and items are copied before they change and the
    // committed copies freed by the commit.
    for (int round = 0; round < 3; round++) {
        ASSERT_TRUE(db.acquireLock(1));
        std::vector<oid_t> victims;
        for (const auto& [oid, r] : records) {
            if (rng() % 3 == 0) victims.push_back(oid);
        }
        for (oid_t oid : victims) {
            dbHashIndex::remove(&db, key.get(), oid);
            dbRectIndex::remove(&db, rtree, oid, 12);
            records.erase(oid);
        }
        db.commit();
        ASSERT_TRUE(db.integrity().ok()) << "round " << round << "\n" << db.integrity().describe();
        expectAgreement();
    }

    // A rollback forgets what the indexes did in the transaction.
    ASSERT_TRUE(db.acquireLock(1));
    const oid_t extra = db.addRecord(R(17, 0, 18, 1));
    dbHashIndex::insert(&db, key.get(), extra, 0);
    dbRectIndex::insert(&db, rtree, extra, 12);
    dbHashIndex::remove(&db, key.get(), records.begin()->first);
    db.rollback();
    ASSERT_TRUE(db.integrity().ok()) << db.integrity().describe();
    expectAgreement();

    // Purged, then dropped: everything the indexes held is free again after the commits.
    ASSERT_TRUE(db.acquireLock(1));
    dbHashIndex::purge(&db, key->hashTable);
    dbRectIndex::purge(&db, rtree);
    db.commit();
    ASSERT_TRUE(db.integrity().ok()) << db.integrity().describe();
    ASSERT_TRUE(db.acquireLock(0));
    EXPECT_TRUE(hashFind(0).empty() && rectFind(R(0, 0, 1000, 10000)).empty());
    db.commit();
    ASSERT_TRUE(db.acquireLock(1));
    dbHashIndex::drop(&db, key->hashTable);
    dbRectIndex::drop(&db, rtree);
    db.commit();
    const dbIntegrityReport last = db.integrity();
    ASSERT_TRUE(last.ok()) << last.describe();
    // The records removed from the indexes are still records: only the index objects went away.
    EXPECT_EQ(last.objects - db.bitmapPages(), objectsWithoutIndexes);
    db.close();
}
