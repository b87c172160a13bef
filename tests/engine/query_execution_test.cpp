// Selects by query through cursors: scans with ORDER BY and LIMIT, walks from START FROM records along FOLLOW
// BY fields, the current-record form, and the cursor's add under a LIMIT offset with duplicate elimination.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "books_records.h"
#include "common/temp_dir.h"
#include "query/execution.h"
#include "support/row_db.h"

using namespace orvex;
using namespace orvex::testing;
using namespace books;

namespace {

// A cursor whose statement limit a test sets directly, to offer records as the index roads do.
class ProbeCursor : public dbCursor<AccCat> {
public:
    void startSelect(uint32_t offset, uint32_t count) {
        reset();
        statementOffset = offset;
        statementCount = count;
        dbQueryExecutor::startDuplicateCheck(*this);
    }
};

class ExecutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = "exec-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("books.orv").c_str()));
        // Codes in an order that is neither sorted nor reversed.
        for (int32_t code : {5000, 1000, 9000, 3000, 7000, 2000, 8000, 4000, 6000}) {
            AccCat a{};
            a.type = int8_t(code % 2000 == 0 ? 2 : 1);
            a.accCode = code;
            oids.push_back(db.insert(accCats, a));
        }
        db.commit();
    }
    void TearDown() override { db.close(); }

    std::vector<int32_t> codes(dbCursor<AccCat>& c) {
        std::vector<int32_t> out;
        if (c.recordOrNull() == nullptr) return out;
        do out.push_back(c->accCode); while (c.next() != nullptr);
        return out;
    }

    std::vector<int32_t> run(const char* text) {
        dbCursor<AccCat> c;
        dbQuery q(text);
        c.selectByQuery(q);
        EXPECT_FALSE(c.selectError().has_value()) << text << ": " << (c.selectError() ? c.selectError()->what() : "");
        return codes(c);
    }

    TempDir dir;
    dbTypedTable<AccCat> accCats;
    RowDb db;
    std::vector<oid_t> oids;
};

TEST_F(ExecutionTest, ScansSortAndCutToTheLimit) {
    using V = std::vector<int32_t>;
    struct Case {
        const char* text;
        V expected;
    };
    const Case cases[] = {
        {"order by accCode", {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000}},
        {"order by accCode desc", {9000, 8000, 7000, 6000, 5000, 4000, 3000, 2000, 1000}},
        {"type = 2 order by accCode desc", {8000, 6000, 4000, 2000}},
        {"order by type, accCode desc", {9000, 7000, 5000, 3000, 1000, 8000, 6000, 4000, 2000}},
        {"length(childs) = 0 order by accCode limit 2, 3", {3000, 4000, 5000}},
        {"order by accCode limit 3", {1000, 2000, 3000}},
        {"limit 2, 3", {9000, 3000, 7000}},  // stored order: the first two matches skipped
        {"type = 1 limit 1, 2", {1000, 9000}},
        {"order by accCode limit 20, 3", {}},
        {"limit 20, 3", {}},
        {"accCode > 99999 order by accCode", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.text), c.expected) << c.text;
}

TEST_F(ExecutionTest, LimitFromBoundVariablesIsReadAtEachRun) {
    int32_t offset = 1, count = 2;
    dbQuery q;
    q = "order by accCode limit ", offset, ",", count;
    dbCursor<AccCat> c;
    c.selectByQuery(q);
    EXPECT_EQ(codes(c), (std::vector<int32_t>{2000, 3000}));
    offset = 6, count = 10;
    c.selectByQuery(q);
    EXPECT_EQ(codes(c), (std::vector<int32_t>{7000, 8000, 9000}));
    db.commit();
}

TEST_F(ExecutionTest, WalkFollowsReferencesOnceAndStillFollowsRecordsThatFail) {
    // 5000 -> [1000, 9000]; 1000 -> [3000, 9000]; 9000 -> [5000] (a cycle); 3000 -> [7000].
    auto link = [&](size_t from, std::vector<size_t> to) {
        dbCursor<AccCat> c(dbCursorWritable);
        dbReference<AccCat> ref(oids[from]);
        c.moveTo(ref);
        for (size_t i = 0; i < to.size(); i++) c->childs.insertAt(dbReference<AccCat>(oids[to[i]]), i);
        c.update();
    };
    link(0, {1, 2});
    link(1, {3, 2});
    link(2, {0});
    link(3, {4});
    db.commit();

    dbReference<AccCat> start(oids[0]);
    auto walk = [&](dbQuery& q) {
        dbCursor<AccCat> c;
        c.selectByQuery(q);
        EXPECT_FALSE(c.selectError().has_value()) << (c.selectError() ? c.selectError()->what() : "");
        return codes(c);
    };
    using V = std::vector<int32_t>;
    // Depth first, the first element of an array first; 9000 is reached twice and selected once.
    dbQuery all, failing, ordered, limited;
    all = "start from ", start, " follow by childs";
    EXPECT_EQ(walk(all), (V{5000, 1000, 3000, 7000, 9000}));
    // 1000 fails the condition, yet the records behind it are reached.
    failing = "accCode > 2000 and accCode <> 5000 start from ", start, " follow by childs";
    EXPECT_EQ(walk(failing), (V{3000, 7000, 9000}));
    ordered = "accCode <> 1000 start from ", start, " follow by childs order by accCode desc";
    EXPECT_EQ(walk(ordered), (V{9000, 7000, 5000, 3000}));
    limited = "start from ", start, " follow by childs limit 1, 2";
    EXPECT_EQ(walk(limited), (V{1000, 3000}));
    dbCursor<AccCat> c;
    dbQuery last("start from last");
    EXPECT_EQ(c.selectByQuery(last), 1);
    EXPECT_EQ(c->accCode, 6000);
    db.commit();
}

TEST_F(ExecutionTest, CurrentRecordFormSelectsOneRecordAndANullReferenceNothing) {
    dbReference<AccCat> ref(oids[3]);
    dbQuery q;
    q = "current = ", ref;
    dbCursor<AccCat> c;
    EXPECT_EQ(c.selectByQuery(q), 1);
    EXPECT_EQ(c->accCode, 3000);
    ref = dbReference<AccCat>();
    EXPECT_EQ(c.selectByQuery(q), 0);
    ASSERT_TRUE(c.selectError().has_value());
    EXPECT_EQ(c.selectError()->getErrCode(), dbNullReferenceError);
    db.commit();
}

TEST_F(ExecutionTest, OffsetCountsARecordOnlyAfterTheDuplicateTest) {
    ProbeCursor c;
    c.selectAll();  // binds the cursor to the database and takes the lock
    c.startSelect(2, 3);
    // oids[0] offered three times: skipped once for the offset; oids[1] the second skip.
    for (size_t i : {0, 0, 0, 1, 1, 2, 0, 3, 4, 5}) {
        if (!c.add(oids[i])) break;
    }
    EXPECT_EQ(c.selectedCount(), 3);
    // The records taken are the third to fifth distinct ones: oids[2], oids[3], oids[4].
    ASSERT_TRUE(c.stepFirst());
    EXPECT_EQ(c.getOid(), oids[2]);
    ASSERT_TRUE(c.stepNext());
    EXPECT_EQ(c.getOid(), oids[3]);
    ASSERT_TRUE(c.stepNext());
    EXPECT_EQ(c.getOid(), oids[4]);
    EXPECT_FALSE(c.stepNext());
    EXPECT_FALSE(c.add(oids[5]));  // the count is reached
    db.commit();
}

}  // namespace
