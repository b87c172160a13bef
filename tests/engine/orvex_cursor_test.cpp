// Row cursors: row numbers in whole-table and selection mode, the end of the rows, and access without a
// current record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "books_records.h"
#include "support/row_db.h"
#include "common/temp_dir.h"

using namespace orvex;
using namespace orvex::testing;
using namespace books;

namespace {

class RowCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = "rows-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("books.orv").c_str()));
        // 1500 records, so that a selection spans two segments.
        for (int32_t i = 0; i < 1500; i++) {
            AccCat a{};
            a.type = int8_t(i % 3 == 0 ? 1 : 2);
            a.accCode = i;
            db.insert(accCats, a);
        }
        db.commit();
    }
    void TearDown() override {
        db.commit();
        db.close();
    }

    TempDir dir;
    dbTypedTable<AccCat> accCats;
    RowDb db;
};

TEST_F(RowCursorTest, WholeTableRowsStepFromTheCurrentOne) {
    orvexCursor<AccCat> c;
    ASSERT_EQ(c.selectAll(), 1500);
    ASSERT_NE(c.row(0), nullptr);
    EXPECT_EQ(c->accCode, 0);
    EXPECT_EQ(c.row(5)->accCode, 5);
    EXPECT_EQ(c.rowNumber, 5);
    EXPECT_EQ(c.row(3)->accCode, 3);  // two steps back
    EXPECT_EQ(c.next()->accCode, 4);
    EXPECT_EQ(c.rowNumber, 4);
    EXPECT_EQ(c.row(1499)->accCode, 1499);
    EXPECT_EQ(c.row(1500), nullptr);
    EXPECT_EQ(c.next(), nullptr);
    EXPECT_EQ(c.rowNumber, 1499);  // a failed step leaves the row where it was
    EXPECT_EQ(c.row(-1), nullptr);
    // A new select starts again at row 0.
    ASSERT_EQ(c.selectAll(), 1500);
    EXPECT_EQ(c.rowNumber, 0);
    EXPECT_EQ(c.row(2)->accCode, 2);
}

TEST_F(RowCursorTest, SelectionRowsGoStraightToTheirSegment) {
    orvexCursor<AccCat> c;
    ASSERT_EQ(c.selectWhere("type = 1"), 500);
    EXPECT_EQ(c.row(0)->accCode, 0);
    EXPECT_EQ(c.row(499)->accCode, 1497);
    EXPECT_EQ(c.row(2)->accCode, 6);
    EXPECT_EQ(c.rowNumber, 2);
    EXPECT_EQ(c.next()->accCode, 9);
    EXPECT_EQ(c.rowNumber, 3);
    EXPECT_EQ(c.row(500), nullptr);

    ASSERT_EQ(c.selectWhere("accCode >= 0 order by accCode desc"), 1500);
    EXPECT_EQ(c.row(1024)->accCode, 1500 - 1 - 1024);  // the first row of the second segment
    EXPECT_EQ(c.row(1023)->accCode, 1500 - 1 - 1023);
    EXPECT_EQ(c.currentRef().objectId(), c.getOid());
}

TEST_F(RowCursorTest, NoCurrentRecordFailsTheCheckAndABadConditionSelectsNothing) {
    orvexCursor<AccCat> c;
    EXPECT_EQ(c.selectWhere("accCode < 0"), 0);
    EXPECT_EQ(c.row(0), nullptr);
    try {
        (void)c->accCode;
        ADD_FAILURE() << "no exception";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), 0);
    }
    EXPECT_EQ(c.selectWhere("no such field = 1"), 0);
}

}  // namespace

// After removeCurrent the current record is the one that took the removed record's place; the row cursor's
// next steps past it, where the engine cursor's next returns it. In both modes.
TEST_F(RowCursorTest, NextAfterRemoveCurrentMovesPastTheRecordThatTookItsPlace) {
    for (const bool wholeTable : {true, false}) {
        orvexCursor<AccCat> rows(dbCursorWritable);
        ASSERT_EQ(wholeTable ? rows.selectAll() : rows.selectWhere("accCode >= 10 and accCode < 20"), wholeTable ? 1500 : 10);
        ASSERT_EQ(rows.row(3)->accCode, 3 + (wholeTable ? 0 : 10)) << wholeTable;
        rows.removeCurrent();
        ASSERT_NE(rows.next(), nullptr);
        EXPECT_EQ(rows->accCode, 5 + (wholeTable ? 0 : 10)) << "the row cursor skips the record now in place";

        dbCursor<AccCat> plain(dbCursorWritable);
        ASSERT_GT(plain.selectWhere("accCode >= 20 and accCode < 30"), 0);
        ASSERT_NE(plain.next(), nullptr);
        ASSERT_EQ(plain->accCode, 21);
        plain.removeCurrent();
        ASSERT_NE(plain.next(), nullptr);
        EXPECT_EQ(plain->accCode, 22) << "the engine cursor returns the record now in place";
        db.rollback();
    }
}

