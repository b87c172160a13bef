// The books fixture builder: the chart it writes, closings that hold the balances the year-end closing would
// store (checked through the engine's own queries, not the plan), the options of upgrade fixtures, and refusals.
#include "books_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

#include "books_file.h"
#include "common/temp_dir.h"
#include "records.h"

using namespace orvex;

namespace {

// Amounts are compared as whole cents, so sums are exact. Rounding matters: 0.29 * 100 is slightly
// below 29 in binary, and plain truncation would give 28.
int64_t cents(double v) { return std::llround(v * 100.0); }

class BookFixtureTest : public ::testing::Test {
protected:
    // The book's path comes from this folder, so it has to be declared before the file.
    // Destruction runs the other way round, and the book is let go before its folder.
    orvex::testing::TempDir dir;
    std::unique_ptr<bookgen::BooksFile> file = std::make_unique<bookgen::BooksFile>(dir / "books.orv");
};

TEST_F(BookFixtureTest, ChartOfRootsGroupsAndLeaves) {
    bookgen::BookOptions options;
    options.vouchers = 10;
    bookgen::writeBooks(file->db(), bookgen::planBooks(options));
    const char16_t* roots[] = {u"資產", u"負債", u"股本", u"收入", u"成本", u"支出", u"其他收入", u"其他支出"};
    // One cursor per level, so stepping through the leaves doesn't move the group or root being
    // checked.
    dbCursor<AccCat> root, group, leaf;
    for (int type = 1; type <= 8; type++) {
        // The type is the thousands digit of the code: type 3 has its root at 3000.
        int32_t code = type * 1000;
        dbQuery q;
        q = "accCode=", code;
        ASSERT_EQ(root.selectByQuery(q), 1) << code;
        EXPECT_EQ(std::u16string(root->chinese), roots[type - 1]);
        EXPECT_EQ(root->type, type);
        ASSERT_GE(root->childs.length(), 1u);
        for (size_t g = 0; g < root->childs.length(); g++) {
            group.moveTo(dbReference<AccCat>(root->childs[g]));
            // Integer division drops the last two digits, so this holds only for multiples of 100,
            // such as 1100.
            EXPECT_EQ(group->accCode / 100 * 100, group->accCode);
            EXPECT_EQ(group->accCode / 1000, type);
            EXPECT_EQ(group->type, type);
            ASSERT_GE(group->childs.length(), 1u);
            for (size_t l = 0; l < group->childs.length(); l++) {
                leaf.moveTo(dbReference<AccCat>(group->childs[l]));
                // A leaf shares the hundreds of its group and ends in a single zero: 1110 under
                // 1100 gives 11 on both sides here, then 10 and 0 in the two checks below.
                EXPECT_EQ(leaf->accCode / 100, group->accCode / 100);
                EXPECT_NE(leaf->accCode % 100, 0);
                EXPECT_EQ(leaf->accCode % 10, 0);
                EXPECT_EQ(leaf->childs.length(), 0u);
                EXPECT_GT(std::u16string(leaf->chinese).size(), 0u);
            }
        }
    }
}

// Each closing value is the leaf's lines at or before the closing's instant, income and expense included (the
// closing carries the previous closing's value on), plus every net result so far on the closing account.
TEST_F(BookFixtureTest, ClosingsHoldTheBalancesAtTheirInstant) {
    bookgen::BookOptions options;
    options.vouchers = 3000;
    options.closings = 3;
    options.voucherTimes = true;  // lines at 23:59:59.999 of a closing day belong to that closing
    options.seed = 99;
    bookgen::writeBooks(file->db(), bookgen::planBooks(options));

    dbCursor<AccValue> settings;
    ASSERT_EQ(settings.selectAll(), 1);
    const oid_t closeCat = settings->closeCat.getOid();
    ASSERT_NE(closeCat, 0u);
    // One more than the 3000 vouchers written.
    EXPECT_EQ(settings->generalLedger, 3001);
    {
        dbCursor<AccCat> equity;
        equity.moveTo(settings->closeCat);
        EXPECT_EQ(equity->type, 3);
        EXPECT_EQ(equity->childs.length(), 0u);
    }

    dbCursor<YearEnd> closings;
    dbQuery order;
    // Oldest first is required: the running result and the start of each window are carried from
    // one closing to the next.
    order = "order by ", orvexTDateTime::ascending("transDate");
    ASSERT_EQ(closings.selectByQuery(order), 3);
    int64_t results = 0;
    dbReference<AccCat> account;
    orvexTDateTime instant;
    dbQuery upTo;
    // The query is built once and refers to `account` and `instant` themselves. Assigning to them
    // in the loop is what changes the next selection, so both must outlive it.
    upTo = "accCat=", account, " and ", instant.fieldAtMost("generalLedger.transDate");
    dbQuery window;
    // Still in its default state at the first closing, where the window has to reach back before
    // the first voucher.
    orvexTDateTime previous;
    // The window leaves out its start and takes in its end, so a line exactly at a closing's
    // instant counts once, for that closing. Types above 3 are the income, cost and expense roots
    // of the chart, 4 to 8.
    window = previous.fieldAfter("generalLedger.transDate"), " and ", instant.fieldAtMost("generalLedger.transDate"),
    " and accCat.type>3";
    dbCursor<Voucher> lines;
    dbCursor<YearEndValue> values;
    int checked = 0;
    do {
        instant = closings->transDate;
        EXPECT_EQ(instant.timeText(), "23:59");
        EXPECT_EQ(instant.second(), 59);
        int64_t moved = 0;
        // The cursor has a current record only when something was selected, hence the test before
        // the do loop. A period without such lines leaves the sum at 0.
        if (lines.selectByQuery(window) > 0) {
            do moved += cents(lines->value); while (lines.next() != nullptr);
        }
        EXPECT_EQ(cents(closings->profitLost), moved);  // a profit is negative, a credit to equity
        // Added before the values are checked, because a closing already includes its own result:
        // with -500 and then -200, the second closing expects -700 on the closing account.
        results += cents(closings->profitLost);
        for (size_t k = 0; k < closings->yearEndValues.length(); k++) {
            values.moveTo(dbReference<YearEndValue>(closings->yearEndValues[k]));
            account = values->accCat;
            int64_t expected = 0;
            if (lines.selectByQuery(upTo) > 0) {
                do expected += cents(lines->value); while (lines.next() != nullptr);
            }
            // Every other account is expected to hold just its own lines.
            if (account.getOid() == closeCat) expected += results;
            EXPECT_EQ(cents(values->value), expected) << "closing " << instant.dateText() << " account " << k;
            checked++;
        }
        previous = instant;
    } while (closings.next() != nullptr);
    // Each of the 3 closings must hold 48 values, 144 in all. This also fails when a closing has
    // an empty list, which the loop above would pass over silently.
    EXPECT_EQ(checked, 3 * 48);
}

// Every option set here leaves a trace that is read back from the stored book. Turning accValue
// off shows as a missing settings record, the others as records or field values.
TEST_F(BookFixtureTest, UpgradeFixtureOptions) {
    bookgen::BookOptions options;
    options.vouchers = 200;
    options.configVersion = 9;
    options.voucherTimes = true;
    options.accValue = false;
    options.columnWidths = true;
    options.backupRecord = true;
    options.rawPassword = "\xB1K\xBDX";  // a clear Big5 value, as older books kept it
    bookgen::writeBooks(file->db(), bookgen::planBooks(options));

    dbCursor<Config> config;
    ASSERT_EQ(config.selectAll(), 1);
    EXPECT_EQ(config->version, 9);
    EXPECT_STREQ(config->password, "\xB1K\xBDX");
    dbCursor<AccValue> settings;
    EXPECT_EQ(settings.selectAll(), 0);
    dbCursor<ColumnWidth> widths;
    EXPECT_GT(widths.selectWhere("type=2"), 0);  // the grid an upgrade step clears
    EXPECT_GT(widths.selectWhere("type=12"), 0);
    dbCursor<BackupRecord> backup;
    ASSERT_EQ(backup.selectAll(), 1);
    EXPECT_STREQ(backup->path, "/srv/備份/books");
    dbCursor<GeneralLedger> timed;
    // Vouchers written without times would all stand at midnight, so one hit is enough.
    EXPECT_GT(timed.selectWhere("transDate.hour>0 or transDate.minute>0"), 0);
}

TEST(BookPlan, SameSeedSamePlanAndRefusals) {
    bookgen::BookOptions options;
    options.vouchers = 500;
    options.closings = 2;
    // Planning needs no book file: two plans from equal options are compared in memory.
    const bookgen::BookPlan a = bookgen::planBooks(options), b = bookgen::planBooks(options);
    ASSERT_EQ(a.vouchers.size(), 500u);
    int backDated = 0;
    for (size_t i = 0; i < a.vouchers.size(); i++) {
        EXPECT_EQ(a.vouchers[i].stamp, b.vouchers[i].stamp);
        EXPECT_EQ(a.vouchers[i].remark, b.vouchers[i].remark);
        int64_t sum = 0;
        for (const auto& line : a.vouchers[i].lines) sum += line.cents;
        // The lines of a voucher must balance to zero, which takes at least two of them.
        EXPECT_EQ(sum, 0) << i;
        EXPECT_GE(a.vouchers[i].lines.size(), 2u);
        EXPECT_LE(a.vouchers[i].lines.size(), 5u);
        EXPECT_GE(a.vouchers[i].stamp, options.from.stamp);
        // A stamp counts in days, so adding 1 lets in the whole of the last day.
        EXPECT_LT(a.vouchers[i].stamp, options.till.stamp + 1);
        // Counts the vouchers dated earlier than the one before them. Some must occur, so that
        // books aren't purely in date order, but fewer than 100 of the 500.
        if (i > 0 && a.vouchers[i].stamp < a.vouchers[i - 1].stamp) backDated++;
    }
    EXPECT_GT(backDated, 0);
    EXPECT_LT(backDated, 100);

    struct Bad {
        int vouchers, closings;
        orvexTDateTime from, till;
    } bad[] = {
        {-1, 0, orvexTDateTime(2024, 1, 1, 0, 0, 0), orvexTDateTime(2024, 2, 1, 0, 0, 0)},
        {10, -1, orvexTDateTime(2024, 1, 1, 0, 0, 0), orvexTDateTime(2024, 2, 1, 0, 0, 0)},
        {10, 0, orvexTDateTime(2024, 2, 1, 0, 0, 0), orvexTDateTime(2024, 1, 1, 0, 0, 0)},
        {10, 4, orvexTDateTime(2024, 1, 1, 0, 0, 0), orvexTDateTime(2024, 1, 3, 0, 0, 0)},
    };
    // The rows break one rule each: a negative voucher count, a negative closing count, an end
    // before the start, and 4 closings in the 3 days from 1 to 3 January.
    for (const Bad& b : bad) {
        bookgen::BookOptions o;
        o.vouchers = b.vouchers;
        o.closings = b.closings;
        o.from = b.from;
        o.till = b.till;
        EXPECT_THROW(bookgen::planBooks(o), std::invalid_argument) << b.vouchers << " " << b.closings;
    }
    // As many closings as days: one a day, each on its own day.
    bookgen::BookOptions daily;
    // The limit just inside the last refused row: the same three days with 3 closings must be
    // accepted.
    daily.vouchers = 20;
    daily.closings = 3;
    daily.from = orvexTDateTime(2024, 1, 1, 0, 0, 0);
    daily.till = orvexTDateTime(2024, 1, 3, 0, 0, 0);
    const bookgen::BookPlan plan = bookgen::planBooks(daily);
    ASSERT_EQ(plan.closings.size(), 3u);
    EXPECT_LT(plan.closings[0].stamp, plan.closings[1].stamp);
    EXPECT_LT(plan.closings[1].stamp, plan.closings[2].stamp);
}

}  // namespace
