// The chart series without a window: what each chart counts and with which sign, the periods of the walk,
// the range presets and the titles, as tables over small hand-written books.
#include <gtest/gtest.h>

#include "analysis_series.h"
#include "form_testing.h"
#include "support/analysis_books.h"
#include "test_clock.h"

using namespace analysis;

namespace {

// Lower bounds in the tables give a date alone, meaning 00:00, while upper bounds spell out 23:59
// so that the last day counts whole.
orvexTDateTime at(const char* text) { return parseDateTime(text); }

// One row of the table: the arguments of build and the points it must return, each a label with
// its value. The rows fill the fields by position, so a new field belongs at the end with a
// default, as noData has, or every row must change.
struct Case {
    const char* what;
    Selection selection;
    const char *from, *to;
    PeriodUnit unit;
    bool periodShow, accShow;
    std::vector<Point> bars, line;
    // Kept apart from the empty vectors: with both boxes off a range that has vouchers gives no
    // points, yet noData stays false.
    bool noData = false;
};

TEST(AnalysisSeriesTest, ChartsCountTheirLinesWithTheirSign) {
    LedgerBooks books(analysisBooks());
    // Both accounts hold credits, which the books store as negative amounts, so their charts turn
    // the sign: the loan of 1000 is stored as -1000 and drawn as 1000.
    const Selection income{ChartKind::Account, 4101, 4};
    const Selection loan{ChartKind::Account, 2101, 2};
    // The rows also check each other. Cash by days gives 1000 on the 10th and -400 on the 12th of
    // April, which add up to the 600 of the April row. A running total adds up the bars from the
    // start of the range: 500 for 2023, then 500 + 2300 = 2800 for 2024. Labels carry just the
    // day, month or year number, so points must stay in order of time and may not be merged by
    // label.
    const Case cases[] = {
        {"income by months, bars and running total", income, "2024/01/01", "2024/02/29 23:59", PeriodUnit::Month, true,
         true, {{"1", 100}, {"2", 50}}, {{"1", 100}, {"2", 150}}},
        {"a liability's credit shows positive", loan, "2024/03/01", "2024/03/31 23:59", PeriodUnit::Month, true, false,
         {{"3", 1000}}, {}},
        {"an asset's debits and credits as stored", {ChartKind::Account, 1101, 1}, "2024/04/01", "2024/04/30 23:59",
         PeriodUnit::Month, true, false, {{"4", 600}}, {}},
        {"profit and loss: income 1000, expenses 400", {ChartKind::ProfitLoss}, "2024/04/01", "2024/04/30 23:59",
         PeriodUnit::Month, true, false, {{"4", 600}}, {}},
        {"gross profit: income 1000, cost 300", {ChartKind::GrossProfit}, "2024/05/01", "2024/05/31 23:59",
         PeriodUnit::Month, true, false, {{"5", 700}}, {}},
        {"gross profit leaves expenses out", {ChartKind::GrossProfit}, "2024/04/01", "2024/04/30 23:59",
         PeriodUnit::Month, true, false, {{"4", 1000}}, {}},
        {"balance sheet: cash in as a loan", {ChartKind::BalanceSheet}, "2024/03/01", "2024/03/31 23:59",
         PeriodUnit::Month, true, false, {{"3", 0}}, {}},
        {"a single running total without bars shows as the bar", income, "2024/01/01", "2024/02/29 23:59",
         PeriodUnit::Year, false, true, {{"2024", 150}}, {}},
        {"both boxes off: data but no points", income, "2024/01/01", "2024/02/29 23:59", PeriodUnit::Month, false,
         false, {}, {}},
        {"the same month of two years: two bars labelled 3", loan, "2023/01/01", "2024/12/31 23:59",
         PeriodUnit::Month, true, true, {{"3", 300}, {"3", 1000}}, {{"3", 300}, {"3", 1300}}},
        {"days of two months, the 10th twice", {ChartKind::Account, 1101, 1}, "2024/04/10", "2024/05/10 23:59",
         PeriodUnit::Day, true, false, {{"10", 1000}, {"12", -400}, {"8", 1000}, {"10", -300}}, {}},
        {"category counts only its own lines of a mixed voucher", {ChartKind::Category, 0, 4}, "2024/06/01",
         "2024/06/30 23:59", PeriodUnit::Month, true, false, {{"6", 150}}, {}},
        {"the other category of that voucher", {ChartKind::Category, 0, 7}, "2024/06/01", "2024/06/30 23:59",
         PeriodUnit::Month, true, false, {{"6", 50}}, {}},
        {"years, running total from the range's start", income, "2023/01/01", "2024/12/31 23:59", PeriodUnit::Year,
         true, true, {{"2023", 500}, {"2024", 2300}}, {{"2023", 500}, {"2024", 2800}}},
        {"both ends of the range count, the day after does not", income, "2024/01/15", "2024/02/19 23:59",
         PeriodUnit::Day, true, false, {{"15", 100}}, {}},
        {"a month with vouchers but none of the account's: no bar", income, "2024/02/01", "2024/04/30 23:59",
         PeriodUnit::Month, true, true, {{"2", 50}, {"4", 1000}}, {{"2", 50}, {"4", 1050}}},
        {"an account without lines", {ChartKind::Account, 8101, 8}, "2023/01/01", "2024/12/31 23:59",
         PeriodUnit::Month, true, true, {}, {}, true},
        {"a range without vouchers", {ChartKind::ProfitLoss}, "2022/01/01", "2022/12/31 23:59", PeriodUnit::Month,
         true, true, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row reads the same books, so a voucher added to them for one row can change the
        // figures of others whose range covers it.
        const Series s = build(books.db(), c.selection, at(c.from), at(c.to), c.unit, c.periodShow, c.accShow);
        EXPECT_EQ(s.noData, c.noData);
        EXPECT_EQ(s.bars, c.bars);
        EXPECT_EQ(s.line, c.line);
    }
}

// The account code is 0 throughout because the sign follows from the chart kind and, for accounts
// and categories, from the category: 2, 3, 4 and 7 are turned, 1, 5, 6 and 8 stay as stored.
TEST(AnalysisSeriesTest, SignsByChartAndTab) {
    struct SignCase {
        Selection selection;
        bool negated;
    };
    const SignCase cases[] = {
        {{ChartKind::Account, 0, 1}, false},  {{ChartKind::Account, 0, 2}, true},   {{ChartKind::Account, 0, 3}, true},
        {{ChartKind::Account, 0, 4}, true},   {{ChartKind::Account, 0, 5}, false},  {{ChartKind::Category, 0, 6}, false},
        {{ChartKind::Category, 0, 7}, true},  {{ChartKind::Category, 0, 8}, false}, {{ChartKind::GrossProfit}, true},
        {{ChartKind::BalanceSheet}, false},   {{ChartKind::ProfitLoss}, true},
    };
    for (const SignCase& c : cases) EXPECT_EQ(negated(c.selection), c.negated) << int(c.selection.kind) << c.selection.category;
}

TEST(AnalysisSeriesTest, PresetsFromToday) {
    struct PresetCase {
        const char* today;
        const char *monthFrom, *dayFrom;
    };
    // The month preset starts on the first of the month thirteen months back: May 2025 gives
    // 2024/04/01. The day preset goes one month back and then one day on: 15 May gives 15 April,
    // hence 04/16. Where the earlier month is too short, its last day stands in: 31 March 2025
    // falls back to 28 February, hence 03/01.
    const PresetCase cases[] = {
        {"2025/05/15 10:30", "2024/04/01", "2025/04/16"},
        {"2025/03/31 8:00", "2024/02/01", "2025/03/01"},  // February has no 31st: the day after its last
        {"2025/03/30 8:00", "2024/02/01", "2025/03/01"},
        {"2024/03/29 8:00", "2023/02/01", "2024/03/01"},  // 29 February exists in 2024
        {"2025/01/15 8:00", "2023/12/01", "2024/12/16"},  // January: December of the year before
        {"2025/01/31 23:00", "2023/12/01", "2025/01/01"},
        {"2024/12/31 0:00", "2023/11/01", "2024/12/01"},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(c.today);
        const orvexTDateTime now = at(c.today);
        const Range m = monthPreset(now), d = dayPreset(now);
        EXPECT_EQ(m.from.shortDateText(), c.monthFrom);
        EXPECT_EQ(d.from.shortDateText(), c.dayFrom);
        EXPECT_EQ(m.from.timeText(), "00:00");
        EXPECT_EQ(d.from.timeText(), "00:00");
        for (const Range& r : {m, d}) {
            // Both ranges end today at 23:59, whatever the hour of now. The first ten characters
            // are the date, which requires the table to write month and day with two digits.
            EXPECT_EQ(r.to.stamp, at((std::string(c.today).substr(0, 10) + " 23:59").c_str()).stamp);
        }
    }
}

TEST(AnalysisSeriesTest, YearPresetSpansTheVouchersWithTheirTimes) {
    {
        // The inner block ends these empty books before the full ones are set up. yearPreset takes
        // no arguments, so its answer depends on the books that exist when it is called.
        bookgen::SmallBooks empty = analysisBooks();
        empty.vouchers.clear();
        LedgerBooks books(empty);
        EXPECT_FALSE(yearPreset().has_value());
    }
    LedgerBooks books(analysisBooks());
    const auto range = yearPreset();
    ASSERT_TRUE(range.has_value());
    // Unlike the other presets, this one keeps the vouchers' own times: the end is 17:45 of the
    // last voucher's day and is not moved to 23:59.
    EXPECT_EQ(range->from.stamp, at("2023/03/10").stamp);
    EXPECT_EQ(range->to.stamp, at("2024/06/01 17:45").stamp);
}

TEST(AnalysisSeriesTest, Titles) {
    EXPECT_EQ(chartTitle("由", at("2024/01/01"), at("2024/12/31 23:59")), "由2024/01/01至2024/12/31");
    struct TitleCase {
        Selection selection;
        PeriodUnit unit;
        const char* title;
    };
    // The period word follows the name for accounts, categories and gross profit, but leads for
    // the balance sheet and profit and loss.
    const TitleCase cases[] = {
        {{ChartKind::Account, 4101, 4}, PeriodUnit::Month, "銷貨收入每月分析圖表"},
        {{ChartKind::Category, 0, 7}, PeriodUnit::Year, "其他收入每年分析圖表"},
        {{ChartKind::GrossProfit}, PeriodUnit::Day, "毛利每日分析圖表"},
        {{ChartKind::BalanceSheet}, PeriodUnit::Year, "每年資產負債分析圖表"},
        {{ChartKind::ProfitLoss}, PeriodUnit::Month, "每月損益分析圖表"},
    };
    // The account name is passed for every kind, so the rows without an account also check that it
    // does not slip into their titles.
    for (const TitleCase& c : cases) EXPECT_EQ(reportTitle(c.selection, c.unit, "銷貨收入"), QString::fromUtf8(c.title));
}

}  // namespace
