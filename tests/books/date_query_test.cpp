// Dates in queries: the method fields, the order of the date index, and the date pieces with their stamps read
// when the query runs, on voucher headers and through the references of lines and closing values.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "books_file.h"
#include "common/temp_dir.h"
#include "records.h"
#include "query/execution.h"

using namespace orvex;

namespace {

// The stamps written are also kept in memory, and the tests count expected hits from them in plain
// C++, independently of the query engine.
class DateQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed gives the same dates in every run, so a failure can be repeated.
        std::mt19937 random(2024);
        const double first = orvexTDateTime(2023, 11, 1, 0, 0, 0).stamp;
        for (int i = 0; i < 400; i++) {
            GeneralLedger g;
            g.id = i + 1;
            // Whole minutes over five months, with the end of a day now and then.
            g.transDate = orvexTDateTime(first + double(random() % (150 * 1440)) / 1440.0);
            if (i % 7 == 0) g.transDate.setTime("23:59");
            // Taken after setTime, so that it equals the stamp that is stored.
            stamps.push_back(g.transDate.stamp);
            const dbReference<GeneralLedger> header = insertRecord(g);
            // Two lines that cancel out. A query for value>0 then finds one line per header, and
            // its count can be compared with a count of headers.
            for (double value : {25.0, -25.0}) {
                Voucher v;
                v.value = value;
                v.generalLedger = header;
                insertRecord(v);
            }
        }
        for (int month : {12, 1, 2}) {
            YearEnd y;
            // The closings fall on 10 December 2023, 10 January 2024 and 10 February 2024; only
            // December belongs to the earlier year.
            y.transDate = orvexTDateTime(month == 12 ? 2023 : 2024, month, 10, 23, 59, 0);
            const dbReference<YearEnd> closing = insertRecord(y);
            YearEndValue v;
            v.value = month;
            v.yearEnd = closing;
            insertRecord(v);
        }
        file->db().commit();
    }

    // Both ends are included. Callers pass -1e300 as the lower end when there is no lower limit.
    int countStamps(double from, double till) const {
        int n = 0;
        for (double s : stamps) n += s >= from && s <= till;
        return n;
    }

    orvex::testing::TempDir dir;
    std::unique_ptr<bookgen::BooksFile> file = std::make_unique<bookgen::BooksFile>(dir / "books.orv");
    std::vector<double> stamps;
};

TEST_F(DateQueryTest, MethodFieldsSelectAMonth) {
    int expected = 0;
    for (double s : stamps) {
        const orvexTDateTime d(s);
        expected += d.year() == 2024 && d.month() == 2;
    }
    // With no match the comparison would prove little, and the do loop below would start without a
    // current record.
    ASSERT_GT(expected, 0);
    dbCursor<GeneralLedger> g;
    EXPECT_EQ(g.selectWhere("transDate.year=2024 and transDate.month=2"), expected);
    do {
        EXPECT_EQ(g->transDate.year(), 2024);
        EXPECT_EQ(g->transDate.month(), 2);
    } while (g.next() != nullptr);

    int sundays = 0;
    for (double s : stamps) sundays += orvexTDateTime(s).dayOfWeek() == 1 && orvexTDateTime(s).hour() >= 12;
    EXPECT_EQ(g.selectWhere("transDate.dayOfWeek=1 and transDate.hour>=12"), sundays);
}

TEST_F(DateQueryTest, OrderFollowsTheStamp) {
    dbCursor<GeneralLedger> g;
    dbQuery down;
    down = "order by ", orvexTDateTime::descending("transDate");
    ASSERT_EQ(g.selectByQuery(down), int(stamps.size()));
    // Starts beyond any real stamp, so the first record passes; the ascending pass starts at the
    // opposite extreme.
    double previous = 1e300;
    do {
        EXPECT_LE(g->transDate.stamp, previous);
        previous = g->transDate.stamp;
    } while (g.next() != nullptr);

    dbQuery up;
    up = "order by ", orvexTDateTime::ascending("transDate");
    // The counters run on across queries, so they are read just before the selection and compared
    // just after it.
    const auto before = dbQueryExecutor::counters();
    ASSERT_EQ(g.selectByQuery(up), int(stamps.size()));
    // Ordered through the T-tree of the stamp: no record is tested by a scan.
    EXPECT_EQ(dbQueryExecutor::counters().rowsScanned, before.rowsScanned);
    previous = -1e300;
    do {
        EXPECT_GE(g->transDate.stamp, previous);
        previous = g->transDate.stamp;
    } while (g.next() != nullptr);
}

TEST_F(DateQueryTest, PiecesReadTheirDatesWhenTheQueryRuns) {
    orvexTDateTime till(2024, 1, 15, 23, 59, 0);
    dbQuery q;
    // The headers keep their default type, so type=0 excludes none and the expected count depends
    // on the date alone.
    q = "type=0 and ", till.fieldAtMost("transDate");
    dbCursor<GeneralLedger> g;
    EXPECT_EQ(g.selectByQuery(q), countStamps(-1e300, till.stamp));
    // The query holds on to the variable and not to the date it had. The same `q` now selects up
    // to 1 December without being rebuilt, so `till` must stay alive as long as `q` is used.
    till = orvexTDateTime(2023, 12, 1, 0, 0, 0);
    EXPECT_EQ(g.selectByQuery(q), countStamps(-1e300, till.stamp));

    orvexTDateTime from(2024, 1, 1, 0, 0, 0), to(2024, 1, 31, 23, 59, 0);
    dbQuery between;
    between = orvexTDateTime::fieldBetween("transDate", from, to);
    EXPECT_EQ(g.selectByQuery(between), countStamps(from.stamp, to.stamp));

    // The end of a day is inside the day: a voucher at 23:59:59.999 is not after 23:59 of that day.
    orvexTDateTime after(2024, 2, 1, 0, 0, 0), before(2024, 3, 1, 0, 0, 0);
    dbQuery window;
    // Both ends are left out here, unlike fieldBetween above, so the count below uses strict
    // comparisons.
    window = after.fieldAfter("transDate"), " and ", before.fieldBefore("transDate");
    int expected = 0;
    for (double s : stamps) expected += s > after.stamp && s < before.stamp;
    EXPECT_EQ(g.selectByQuery(window), expected);
}

TEST_F(DateQueryTest, PiecesThroughReferences) {
    orvexTDateTime from(2023, 12, 1, 0, 0, 0), to(2023, 12, 31, 23, 59, 0);
    dbQuery lines;
    // Each header has two lines; the sign test keeps one of them, which makes the line count equal
    // to the header count.
    lines = orvexTDateTime::fieldBetween("generalLedger.transDate", from, to), " and value>0";
    dbCursor<Voucher> v;
    EXPECT_EQ(v.selectByQuery(lines), countStamps(from.stamp, to.stamp));

    orvexTDateTime closing(2024, 1, 10, 23, 59, 0);
    dbQuery values;
    values = closing.fieldAtMost("yearEnd.transDate");
    dbCursor<YearEndValue> y;
    // The closings of 10 December and 10 January match, the second exactly at the limit.
    EXPECT_EQ(y.selectByQuery(values), 2);
    // One second earlier the limit is 23:58:59, so the January closing drops out and only December
    // is left. The query again isn't rebuilt, this time with its date reached through a reference.
    closing.subtractSeconds(1);
    EXPECT_EQ(y.selectByQuery(values), 1);
}

}  // namespace
