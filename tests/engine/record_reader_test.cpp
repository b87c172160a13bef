// dbRecordReader and dbIndexSample: the two ways a pass over a large table reads less than the view would make
// it map. The reader gives every record as the view shows it, whatever the order it is asked for them in (the
// file's, backwards, at random, across a record longer than a run), the running transaction's changes
// included, and refuses what getRow refuses. The sample is records of the tree index in key order, more of
// them for more levels, all of them for enough levels, none for a field without a tree index.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "books_records.h"
#include "common/temp_dir.h"
#include "support/row_db.h"

using namespace orvex;
using namespace orvex::testing;
using namespace books;

namespace {

class RecordReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        name = "reader-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("books.orv").c_str()));
    }
    void TearDown() override { db.closeIfOpened(); }

    // `count` headers stamped in a shuffled order, each with a remark of its own length; every 500th remark
    // is longer than the reader's longest run. Returns their oids in the order they were stored.
    std::vector<oid_t> storeHeaders(int count) {
        std::vector<int> days(static_cast<size_t>(count));
        std::iota(days.begin(), days.end(), 0);
        std::shuffle(days.begin(), days.end(), std::mt19937(7));
        std::vector<oid_t> oids;
        for (int n = 0; n < count; n++) {
            const size_t length = n % 500 == 499 ? dbRecordReader::runBytes : size_t(n % 97);
            const std::u16string remark(length, char16_t(u'a' + n % 26));
            GeneralLedger g{};
            g.id = n + 1;
            g.transDate.stamp = 45000 + days[size_t(n)];
            g.remark = const_cast<char16_t*>(remark.c_str());
            oids.push_back(insertRecord(g).getOid());
        }
        db.commit();
        return oids;
    }

    // Whether the reader gives each of `oids`, in that order, byte for byte as the view shows it.
    void expectAsTheView(const std::vector<oid_t>& oids, const char* order) {
        dbRecordReader reader(db);
        for (const oid_t oid : oids) {
            const char* viewed = db.recordAt(oid);
            uint32_t size;
            std::memcpy(&size, viewed, sizeof size);
            const char* read = reader.record(oid);
            ASSERT_EQ(std::memcmp(read, viewed, size), 0) << order << ": record " << oid;
        }
    }

    TempDir dir;
    std::string name;
    dbTypedTable<Voucher> vouchers;
    dbTypedTable<GeneralLedger> ledgers;
    RowDb db;
};

TEST_F(RecordReaderTest, EveryRecordReadsAsTheViewShowsItInAnyOrder) {
    const std::vector<oid_t> stored = storeHeaders(3000);
    std::vector<oid_t> backwards(stored.rbegin(), stored.rend());
    std::vector<oid_t> shuffled = stored;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    expectAsTheView(stored, "as stored");
    expectAsTheView(backwards, "backwards");
    expectAsTheView(shuffled, "at random");
    db.commit();

    // Headers rewritten and one removed in the running transaction: what it reads is what it changed.
    dbCursor<GeneralLedger> g(dbCursorWritable);
    dbQuery q;
    int32_t low = 100;
    q = "id<", low;
    ASSERT_GT(g.selectByQuery(q), 0);
    const std::u16string longer(300, u'z');
    do {
        g->remark = const_cast<char16_t*>(longer.c_str());
        g.update();
    } while (g.next() != nullptr);
    ASSERT_GT(g.selectByQuery(q), 0);
    const oid_t removed = g.getOid();
    g.removeCurrent();
    std::vector<oid_t> live = stored;
    live.erase(std::find(live.begin(), live.end(), removed));
    expectAsTheView(live, "after changes");
    dbRecordReader reader(db);
    try {
        reader.record(removed);
        ADD_FAILURE() << "a removed record was read";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbAccessToDeletedObject);
    }
    db.rollback();
}

// Helpers of a thread that holds the transaction's lock and waits for them, as a pass spread over threads has
// them: each reads every record with a reader of its own, with no context of the database, and a failure it
// meets is only thrown there.
TEST_F(RecordReaderTest, HelpersOfTheLockHolderReadAsItsViewShows) {
    const std::vector<oid_t> stored = storeHeaders(2000);
    dbCursor<GeneralLedger> held;
    ASSERT_GT(held.selectAll(), 0);  // the shared lock, held while the helpers read
    std::vector<std::string> problems(4);
    {
        std::vector<std::jthread> helpers;
        for (size_t t = 0; t < problems.size(); t++) {
            helpers.emplace_back([&, t] {
                const dbErrorDeferral deferral;
                dbRecordReader reader(db);
                for (size_t k = t; k < stored.size() + t; k++) {
                    const oid_t oid = stored[k % stored.size()];
                    const char* viewed = db.recordAt(oid);
                    uint32_t size;
                    std::memcpy(&size, viewed, sizeof size);
                    if (std::memcmp(reader.record(oid), viewed, size) != 0) problems[t] += " " + std::to_string(oid);
                }
                try {
                    reader.record(oid_t(0));
                    problems[t] += " the null handle was read";
                } catch (const dbException& e) {
                    if (e.getErrCode() != dbAccessToDeletedObject)
                        problems[t] += " error " + std::to_string(e.getErrCode());
                }
            });
        }
    }
    for (const std::string& p : problems) EXPECT_EQ(p, "");
    db.commit();
}

TEST_F(RecordReaderTest, ARecordThatLeavesTheFileIsError14WhetherReadInARunOrNot) {
    const std::vector<oid_t> stored = storeHeaders(200);
    const oid_t damaged = stored[100];
    auto* size = reinterpret_cast<uint32_t*>(const_cast<char*>(db.recordAt(damaged)));
    const uint32_t kept = *size;
    *size = 0xFFFFFF00u;
    for (const bool inARun : {false, true}) {
        SCOPED_TRACE(inARun ? "met along the file" : "met first");
        dbRecordReader reader(db);
        if (inARun) reader.record(stored[99]);
        try {
            reader.record(damaged);
            ADD_FAILURE() << "a record leaving the file was read";
        } catch (const dbException& e) {
            EXPECT_EQ(e.getErrCode(), dbAccessToDeletedObject);
            EXPECT_NE(std::string(e.what()).find("a record leaves the file"), std::string::npos) << e.what();
        }
    }
    *size = kept;
}

TEST_F(RecordReaderTest, AnIndexSampleIsRecordsOfTheTreeInKeyOrder) {
    const std::vector<oid_t> stored = storeHeaders(5000);
    const auto stamps = [&](const std::vector<oid_t>& oids) {
        std::vector<double> out;
        dbCursor<GeneralLedger> g;
        for (const oid_t oid : oids) {
            g.moveTo(dbReference<GeneralLedger>(oid));
            out.push_back(g->transDate.stamp);
        }
        return out;
    };
    size_t before = 0;
    for (const int levels : {1, 2, 3}) {
        const std::vector<oid_t> sample = dbIndexSample(db, "GeneralLedger", "transDate.stamp", levels);
        EXPECT_GT(sample.size(), before) << levels << " levels";
        const std::vector<double> keys = stamps(sample);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << levels << " levels";
        before = sample.size();
    }
    std::vector<oid_t> every = dbIndexSample(db, "GeneralLedger", "transDate.stamp", 64);
    std::vector<oid_t> all = stored;
    std::sort(every.begin(), every.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(every, all) << "enough levels hold every record";
    EXPECT_TRUE(dbIndexSample(db, "GeneralLedger", "id", 3).empty()) << "a field without a tree index";
    EXPECT_TRUE(dbIndexSample(db, "GeneralLedger", "nothing", 3).empty());
    EXPECT_TRUE(dbIndexSample(db, "NoSuchTable", "transDate.stamp", 3).empty());
    db.commit();
}

}  // namespace
