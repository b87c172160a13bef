// The parallel scan of a table: the same records as the scan on one thread (in the same order under ORDER BY
// keys that decide every pair), the road chosen only when the table is large and nothing limits the cursor,
// and a failure in a worker reported once, on the selecting thread, after every worker was joined.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "books_records.h"
#include "support/row_db.h"
#include "common/temp_dir.h"

using namespace orvex;
using namespace orvex::testing;
using namespace books;

namespace {

// A cursor whose selection a test reads as oids.
class OidCursor : public dbCursor<AccCat> {
public:
    std::vector<oid_t> oids() const { return selection.toVector(); }
};

// A database whose object index a test may damage for a moment.
class ScanDb : public RowDb {
public:
    using RowDb::RowDb;
    void markFree(oid_t oid) { currIndex[oid] |= dbFreeHandleMarker; }
    void unmarkFree(oid_t oid) { currIndex[oid] &= ~dbFreeHandleMarker; }
};

struct Outcome {
    std::vector<oid_t> oids;
    int code = -1;  // the select's error code, -1 when it succeeded
    std::string message;
};

// What the error handler saw: the code and whether it ran on the selecting thread.
struct Reports {
    std::thread::id selecting = std::this_thread::get_id();
    std::vector<int> codes;
    int offThread = 0;
};

void recordReport(int code, const char*, int, void* context) {
    auto* r = static_cast<Reports*>(context);
    r->codes.push_back(code);
    if (std::this_thread::get_id() != r->selecting) r->offThread += 1;
}

class ParallelScanTest : public ::testing::Test {
protected:
    static constexpr int tableRows = 100000;

    // A database of `threads` threads holding `rows` AccCat records: unique codes in no order, five types,
    // 997 search keys and wide names of 1 to 7 units.
    void build(uint32_t threads, int rows) {
        db = std::make_unique<ScanDb>(threads);
        const std::string name = "pscan-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db->open(name.c_str(), dir.file("scan.orv").c_str()));
        std::string key;
        std::u16string wide;
        for (int i = 0; i < rows; i++) {
            AccCat a{};
            a.accCode = int32_t(int64_t(i) * 7919 % tableRows);
            a.type = int8_t(i % 5);
            key = "K" + std::to_string(a.accCode % 997);
            a.searchKey = key.data();
            wide.assign(size_t(1 + a.accCode % 7), u'\u5E33');
            a.chinese = wide.data();
            const oid_t oid = db->insert(accCats, a);
            position[oid] = i;
            codes.push_back(a.accCode);
            types.push_back(a.type);
            chain.push_back(oid);
        }
        db->commit();
    }
    void TearDown() override {
        if (db != nullptr && db->isOpen()) {
            db->rollback();
            db->close();
        }
    }

    Outcome select(const std::string& text, bool parallel) {
        db->parallelScanThreshold = parallel ? 1000 : UINT32_MAX;
        OidCursor c;
        dbQuery q(text.c_str());
        c.selectByQuery(q);
        Outcome out;
        out.oids = c.oids();
        if (c.selectError()) {
            out.code = c.selectError()->getErrCode();
            out.message = c.selectError()->what();
        }
        db->rollback();
        return out;
    }

    // The order the workers' selections are linked in: the matches of worker 0 (positions 0, n, 2n, ...), then
    // of worker 1, and so on, n being the database's thread count.
    std::vector<oid_t> inWorkerOrder(const std::vector<oid_t>& chainOrder) {
        std::vector<oid_t> out = chainOrder;
        const int n = int(db->parallelThreads());
        std::stable_sort(out.begin(), out.end(),
                         [&](oid_t a, oid_t b) { return position[a] % n < position[b] % n; });
        return out;
    }

    size_t poolThreads() { return db->threadPool().threadCount(); }
    int32_t codeAt(int pos) { return codes[size_t(pos)]; }

    TempDir dir;
    dbTypedTable<AccCat> accCats;
    std::unique_ptr<ScanDb> db;
    std::unordered_map<oid_t, int> position;  // in the row chain
    std::vector<int32_t> codes;
    std::vector<int8_t> types;
    std::vector<oid_t> chain;
};

TEST_F(ParallelScanTest, GivesTheRecordsOfTheScanOnOneThread) {
    build(4, tableRows);
    struct Case {
        const char* text;
        bool keysDecide;  // the ORDER BY keys order every pair: the sequences must be equal
    };
    const Case cases[] = {
        {"type = 2", false},
        {"accCode >= 0", false},
        {"accCode < 0", false},
        {"length(chinese) > 5 and type <> 3", false},
        {"searchKey like 'K12%' or searchKey = 'K7'", false},
        {"accCode < 30000 order by accCode", true},
        {"order by accCode desc", true},
        {"type = 1 order by type, accCode desc", true},
        {"searchKey like 'K1%' order by searchKey desc, accCode", true},
        {"length(chinese) = 3 order by upper(searchKey), accCode desc", true},
        {"order by accCode limit 500, 20", true},
        {"type <> 4 order by searchKey, accCode limit 70000, 100000", true},
        {"accCode < 0 order by accCode", true},
    };
    for (const Case& c : cases) {
        const Outcome one = select(c.text, false);
        const Outcome spread = select(c.text, true);
        ASSERT_EQ(one.code, -1) << c.text << ": " << one.message;
        ASSERT_EQ(spread.code, -1) << c.text << ": " << spread.message;
        if (c.keysDecide) {
            EXPECT_EQ(spread.oids, one.oids) << c.text;
        } else {
            // Without ORDER BY the workers' shares follow each other.
            EXPECT_EQ(spread.oids, inWorkerOrder(one.oids)) << c.text;
        }
    }
    EXPECT_EQ(select("accCode >= 0", true).oids.size(), size_t(tableRows));
    EXPECT_EQ(select("type = 2 order by accCode", true).oids.size(), size_t(tableRows / 5));
    EXPECT_EQ(poolThreads(), 3u);

    // Keys that tie: the merge keeps key order, and the records are those of one thread.
    const Outcome one = select("type = 1 or type = 3 order by type", false);
    const Outcome spread = select("type = 1 or type = 3 order by type", true);
    ASSERT_EQ(spread.code, -1) << spread.message;
    auto typeOf = [&](oid_t oid) { return types[size_t(position[oid])]; };
    EXPECT_TRUE(std::is_sorted(spread.oids.begin(), spread.oids.end(),
                               [&](oid_t a, oid_t b) { return typeOf(a) < typeOf(b); }));
    std::vector<oid_t> a = one.oids, b = spread.oids;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.size(), size_t(2 * tableRows / 5));
}

TEST_F(ParallelScanTest, SpreadsOnlyOverALargeTableAndAnUnlimitedCursor) {
    build(4, tableRows);
    // One record fewer than the threshold: one thread, row order.
    db->parallelScanThreshold = tableRows + 1;
    OidCursor c;
    dbQuery all("accCode >= 0");
    c.selectByQuery(all);
    EXPECT_EQ(c.oids(), chain);
    // A LIMIT without ORDER BY takes the first matches in row order and stops there.
    db->parallelScanThreshold = 1000;
    dbQuery limited("type = 2 limit 5, 3");
    c.selectByQuery(limited);
    EXPECT_EQ(c.oids(), (std::vector<oid_t>{chain[27], chain[32], chain[37]}));
    EXPECT_EQ(poolThreads(), 0u);
    // Exactly the threshold: the pool's three workers and this thread.
    db->parallelScanThreshold = tableRows;
    c.selectByQuery(all);
    EXPECT_EQ(c.oids(), inWorkerOrder(chain));
    EXPECT_EQ(poolThreads(), 3u);
    c.reset();
    db->rollback();
}

TEST_F(ParallelScanTest, OneThreadNeverUsesThePool) {
    build(1, 2000);
    EXPECT_EQ(db->parallelThreads(), 1u);
    const Outcome out = select("accCode >= 0", true);
    EXPECT_EQ(out.oids, chain);
    EXPECT_EQ(poolThreads(), 0u);
}

TEST(ParallelScanThreads, ZeroMeansTheProcessorsAndAtMost64) {
    struct Case {
        uint32_t asked, expected;
    };
    const uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    for (Case c : {Case{0, std::min(processors, 64u)}, Case{1, 1}, Case{4, 4}, Case{64, 64}, Case{65, 64},
                   Case{1000, 64}}) {
        dbDatabase db(dbDatabase::dbAllAccess, 0, dbDatabase::dbDefaultExtensionQuantum,
                      dbDatabase::dbDefaultInitIndexSize, c.asked);
        EXPECT_EQ(db.parallelThreads(), c.expected) << c.asked;
    }
}

TEST_F(ParallelScanTest, AFailureInAWorkerIsReportedOnTheSelectingThread) {
    build(4, tableRows);
    Reports reports;
    db->setErrorHandler(recordReport, &reports);
    char text[200];
    struct Case {
        int dividePos, indexPos;  // records failing with division by zero and with an index out of range
        int code;                 // the error met first in row order
    };
    // The positions lie in different workers' shares; the one earlier in the row chain decides.
    for (Case k : {Case{10, 20001, dbArithmeticError}, Case{20001, 10, dbIndexOutOfRangeError},
                   Case{99998, 99999, dbArithmeticError}}) {
        std::snprintf(text, sizeof text,
                      "(accCode = %d and 10 / (accCode - %d) = 1) or (accCode = %d and childs[0] = childs[1])",
                      codeAt(k.dividePos), codeAt(k.dividePos), codeAt(k.indexPos));
        for (bool parallel : {false, true}) {
            reports.codes.clear();
            const Outcome out = select(text, parallel);
            EXPECT_EQ(out.code, k.code) << text << (parallel ? " (parallel)" : "");
            EXPECT_TRUE(out.oids.empty());
            EXPECT_EQ(reports.codes, std::vector<int>{k.code}) << text;
        }
        const Outcome one = select(text, false), spread = select(text, true);
        EXPECT_EQ(spread.message, one.message);
    }
    EXPECT_EQ(reports.offThread, 0);
    EXPECT_EQ(poolThreads(), 3u);

    // A record of the chain whose handle is free: error 14 on either road.
    db->markFree(chain[50001]);
    for (bool parallel : {false, true}) {
        reports.codes.clear();
        const Outcome out = select("type = 2 order by accCode", parallel);
        EXPECT_EQ(out.code, dbAccessToDeletedObject) << parallel;
        EXPECT_EQ(reports.codes, std::vector<int>{dbAccessToDeletedObject});
    }
    db->unmarkFree(chain[50001]);
    EXPECT_EQ(reports.offThread, 0);

    // Every worker was joined: the next scan reuses the same three threads and succeeds.
    const Outcome after = select("accCode >= 0", true);
    EXPECT_EQ(after.code, -1);
    EXPECT_EQ(after.oids.size(), size_t(tableRows));
    EXPECT_EQ(poolThreads(), 3u);
}

}  // namespace
