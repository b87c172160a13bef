// The statements' rules: whole balance sheets and profit-and-loss statements of a small three-level chart,
// the periods of the comparisons, the comparison table's difference and change, and properties that tie the
// two statements together on generated books.
#include "statements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "amount.h"
#include "balance_core.h"
#include "convert_error.h"
#include "form_testing.h"
#include "records.h"
#include "support/ledger_books.h"
#include "support/statement_books.h"

using namespace orvex;
using statements::Unit;

namespace {

orvexTDateTime at(const char* text) {
    return parseDateTime(text);
}

using Grid = std::vector<QStringList>;
// Each indent is built from the one before it, so the declaration order matters. The indent is
// part of a row's first cell, and a lookup by label must include it.
const QString B5 = "     ", B10 = B5 + B5, B15 = B10 + B5, B20 = B15 + B5;

// The ASSERT returns from this helper only, so on a size mismatch the row loop is skipped, which
// keeps the index in range, and the calling test carries on.
void expectGrid(const Grid& actual, const Grid& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t r = 0; r < expected.size(); r++) EXPECT_EQ(actual[r], expected[r]) << "row " << r;
}

// The row whose first cell is `label`.
QStringList rowOf(const Grid& g, const QString& label) {
    // The whole cell must match, and the first match wins. "股本" finds the section heading, not the
    // account row, whose cell also holds an indent and a code.
    for (const auto& r : g)
        if (r[0] == label) return r;
    // ADD_FAILURE records the failure without stopping. The fallback row has four empty cells, so
    // callers can still index columns 2 and 3.
    ADD_FAILURE() << "no row " << label.toStdString();
    return {"", "", "", ""};
}

// Leaves below the second level put their amounts in column 1, second-level accounts and totals
// use column 2, and sections use column 3. Current assets are 300 + 1,000 - 100 = 1,200; all
// assets are 600 + 1,200 + 100 = 1,900. Net assets are 1,900 - 300 = 1,600, which must equal
// equity of 1,000 plus the result of 600.
TEST(BalanceSheetTest, WholeSheetOfAThreeLevelChart) {
    TreeBooks books;
    statements::BalanceSheet sheet(books.db());
    // No closing before T; the voucher at 23:59 of the day counts.
    const Grid expected = {
        {"資產", "", "", ""},
        {B5 + "1101 現金", "", "600.00", ""},
        {B5 + "1200 流動資產", "", "", ""},
        {B10 + "1210 銀行存款", "", "", ""},
        {B15 + "1211 甲銀行", "200.00", "", ""},
        {B15 + "1212 乙銀行", "100.00", "", ""},
        {B15 + "銀行存款總額:", "300.00", "", ""},
        {"", "", "", ""},
        {B10 + "1220 應收款項", "", "", ""},
        {B15 + "1221 應收帳款", "1,000.00", "", ""},
        {B10 + "1230 零用金", "-100.00", "", ""},
        {B5 + "流動資產總額:", "", "1,200.00", ""},
        {"", "", "", ""},
        {B5 + "1300 固定資產", "", "", ""},
        {B10 + "1310 設備", "", "", ""},
        {B15 + "1311 辦公設備", "", "", ""},
        {B20 + "1312 電腦", "70.00", "", ""},
        {B20 + "1313 桌椅", "30.00", "", ""},
        {B15 + "設備總額:", "100.00", "", ""},
        {"", "", "", ""},
        {B5 + "固定資產總額:", "", "100.00", ""},
        {"", "", "", ""},
        {"資產總額", "", "", "1,900.00"},
        {"", "", "", ""},
        {"負債", "", "", ""},
        {B5 + "2101 應付帳款", "", "300.00", ""},
        {"負債總額", "", "", "300.00"},
        {"", "", "", ""},
        {"淨資產", "", "", "1,600.00"},
        {"", "", "", ""},
        {"股本", "", "", ""},
        {B5 + "3101 股本", "", "1,000.00", ""},
        {"損益", "", "600.00", ""},
        {"股本總額", "", "", "1,600.00"},
    };
    expectGrid(statements::cellsOf(sheet.build(at("2024/02/29 23:59"))), expected);
    // A second earlier the voucher at 23:59 is not there.
    const Grid before = statements::cellsOf(sheet.build(at("2024/02/29 23:58")));
    // Without that voucher the result is 400.00 higher than in the full sheet and the liabilities
    // of 300.00 are gone. A zero total is shown as "0", not "0.00".
    EXPECT_EQ(rowOf(before, "損益")[2], "1,000.00");
    EXPECT_EQ(rowOf(before, "負債總額")[3], "0");
}

// A closing moves the result so far into the equity account. Here 600.00 moves, so 3101 goes from
// 1,000.00 to 1,600.00 and the result row starts again from zero. The equity total does not change
// through the closing itself, only through lines posted after it.
TEST(BalanceSheetTest, ClosingsSplitTheResultAndTheLines) {
    TreeBooks books;
    statements::BalanceSheet sheet(books.db());
    struct Case {
        const char* to;
        const char* cash;
        const char* result;
        const char* equity;
        const char* equityTotal;
        const char* netAssets;
    };
    // In each case equity plus result gives the equity total, and net assets match it. For the
    // last one, 1,600 + 550 = 2,150, where 550 is the 50 of April plus 500 posted in May.
    const Case cases[] = {
        // The closing lies exactly at T: not used, every line up to T counts.
        {"2024/03/31 23:59", "600.00", "600.00", "1,000.00", "1,600.00", "1,600.00"},
        // After it: the equity account carries the closed profit; only the line at 00:00 after it counts.
        {"2024/04/01 0:00", "650.00", "50.00", "1,600.00", "1,650.00", "1,650.00"},
        {"2024/04/30 23:59", "650.00", "50.00", "1,600.00", "1,650.00", "1,650.00"},
        {"2024/05/31 23:59", "1,150.00", "550.00", "1,600.00", "2,150.00", "2,150.00"},
    };
    for (const Case& c : cases) {
        const Grid g = statements::cellsOf(sheet.build(at(c.to)));
        EXPECT_EQ(rowOf(g, B5 + "1101 現金")[2], c.cash) << c.to;
        EXPECT_EQ(rowOf(g, "損益")[2], c.result) << c.to;
        EXPECT_EQ(rowOf(g, B5 + "3101 股本")[2], c.equity) << c.to;
        EXPECT_EQ(rowOf(g, "股本總額")[3], c.equityTotal) << c.to;
        EXPECT_EQ(rowOf(g, "淨資產")[3], c.netAssets) << c.to;
    }
}

// The second constructor argument is called with a cell's key and its text, and what it returns is
// shown. Replacing only empty texts with "k" and the key makes each blank cell reveal which key it
// was built with.
TEST(BalanceSheetTest, EveryEmptyKeyFillsItsCell) {
    TreeBooks books;
    statements::BalanceSheet sheet(books.db(), [](const QString& key, const QString& text) {
        return text.isEmpty() ? "k" + key : text;
    });
    const Grid g = statements::cellsOf(sheet.build(at("2024/02/29 23:59")));
    // Rows with a blank label cannot be looked up by name, so they are picked by index, counted as
    // in the whole sheet above. Leaf and parent rows share k34 to k36, and an amount takes the
    // place of its column's key: cash in column 2 hides k35, while 1211 in column 1 hides k34. The
    // blank row after a third-level total uses k46 to k49, the one after a second-level total k40
    // to k43.
    expectGrid({g[0], g[1], g[2], g[4], g[6], g[7], g[11], g[12]},
               {{"資產", "k1", "k2", "k3"},
                {B5 + "1101 現金", "k34", "600.00", "k36"},
                {B5 + "1200 流動資產", "k34", "k35", "k36"},
                {B15 + "1211 甲銀行", "200.00", "k35", "k36"},
                {B15 + "銀行存款總額:", "300.00", "k44", "k45"},
                {"k46", "k47", "k48", "k49"},
                {B5 + "流動資產總額:", "k38", "1,200.00", "k39"},
                {"k40", "k41", "k42", "k43"}});
    // Rows 23, 27 and 29 are the blank rows after total assets, total liabilities and net assets.
    // Each has its own four keys, so inserting or dropping a row earlier in the sheet shifts these
    // indexes.
    expectGrid({rowOf(g, "資產總額"), g[23], rowOf(g, "負債"), rowOf(g, "負債總額"), g[27],
                rowOf(g, "淨資產"), g[29], rowOf(g, "股本"), rowOf(g, "損益"), rowOf(g, "股本總額")},
               {{"資產總額", "k4", "k5", "1,900.00"},
                {"k6", "k7", "k8", "k9"},
                {"負債", "k10", "k11", "k12"},
                {"負債總額", "k13", "k14", "300.00"},
                {"k15", "k16", "k17", "k18"},
                {"淨資產", "k20", "k21", "1,600.00"},
                {"k22", "k23", "k24", "k25"},
                {"股本", "k26", "k27", "k28"},
                {"損益", "k30", "600.00", "k31"},
                {"股本總額", "k32", "k33", "1,600.00"}});
}

TEST(BalanceSheetTest, AMissingRootGivesAnEmptySectionWithAZeroTotal) {
    bookgen::SmallBooks b = treeBooks();
    LedgerBooks books(b);
    {
        dbCursor<AccCat> c(dbCursorWritable);
        // Exactly one record must be selected, because removeCurrent acts on the record the cursor
        // stands on.
        ASSERT_EQ(c.selectWhere("accCode=2000"), 1);
        c.removeCurrent();
        // The removal is committed, and the cursor's block ends, before the sheet is built, so the
        // sheet sees a chart without account 2000.
        books.db().commit();
    }
    statements::BalanceSheet sheet(books.db());
    const Grid g = statements::cellsOf(sheet.build(at("2024/02/29 23:59")));
    // The section's name came from the removed account, so its total row is labelled with the bare
    // suffix "總額".
    EXPECT_EQ(rowOf(g, "總額")[3], "0");
    // With liabilities of zero nothing is subtracted from the assets, so both rows show the same
    // amount instead of differing by 300.00.
    EXPECT_EQ(rowOf(g, "淨資產")[3], rowOf(g, "資產總額")[3]);
}

// The third argument of build hides zero rows. The cost section still appears with a total of "0",
// whereas the other-income and other-expense sections vanish when empty. Gross profit is 1,000 -
// 0, and the net result is 1,000 - 400 = 600.
TEST(ProfitLossTest, WholeStatementHidingZeros) {
    TreeBooks books;
    // The callback also receives texts that are not empty. Here it overrides the label of the last
    // row, which reads "淨損益" by default.
    statements::ProfitLoss pl(books.db(), [](const QString& key, const QString& text) {
        return key == "63" ? QString("k63") : text;
    });
    // Lines at F (00:00) and at T (23:59) count; zero leaves and sections are hidden.
    const Grid expected = {
        {"收入", "", "", ""},
        {B5 + "4100 營業收入", "", "", ""},
        {B10 + "4110 銷貨", "", "", ""},
        {B15 + "4111 門市銷貨", "1,000.00", "", ""},
        {B5 + "營業收入總額:", "", "1,000.00", ""},
        {"", "", "", ""},
        {"收入總額", "", "", "1,000.00"},
        {"", "", "", ""},
        {"成本", "", "", ""},
        {"成本總額", "", "", "0"},
        {"", "", "", ""},
        {"毛利", "", "", "1,000.00"},
        {"", "", "", ""},
        {"支出", "", "", ""},
        {B5 + "6101 租金支出", "", "400.00", ""},
        {"支出總額", "", "", "400.00"},
        {"", "", "", ""},
        {"k63", "", "", "600.00"},
    };
    expectGrid(statements::cellsOf(pl.build(at("2024/02/01"), at("2024/02/29 23:59"), true)), expected);
}

TEST(ProfitLossTest, SectionsAndZeroRowsByRange) {
    TreeBooks books;
    statements::ProfitLoss pl(books.db());
    // January: the zero leaves go, the emptied second-level parent with them; the first-level parent stays.
    const Grid jan = statements::cellsOf(pl.build(at("2024/01/01"), at("2024/01/31 23:59"), true));
    // Row 1 is the first-level parent and row 2 its total, so no leaf and no second-level parent
    // stands between them.
    expectGrid({jan[1], jan[2], jan[3], jan[4]}, {{B5 + "4100 營業收入", "", "", ""},
                                                  {B5 + "營業收入總額:", "", "0", ""},
                                                  {"", "", "", ""},
                                                  {"收入總額", "", "", "0"}});
    EXPECT_EQ(jan.back(), (QStringList{"淨損益", "", "", "0"}));

    // May: other income of 500 alone shows its section, then the net result; no other-expense section.
    const Grid may = statements::cellsOf(pl.build(at("2024/05/01"), at("2024/05/31 23:59"), true));
    // The last seven rows are compared as a block, so an extra section between the operating
    // result and the net result would shift them and fail. The net result is 0 + 500 = 500.
    expectGrid(Grid(may.end() - 7, may.end()), {{"營業利益 (損失)", "", "", "0"},
                                                {"", "", "", ""},
                                                {"其他收入", "", "", ""},
                                                {B5 + "7101 利息收入", "", "500.00", ""},
                                                {"其他收入總額", "", "", "500.00"},
                                                {"", "", "", ""},
                                                {"淨損益", "", "", "500.00"}});
    for (const auto& r : may) EXPECT_NE(r[0], "其他支出");

    // A comparison build shows every account and all five sections, zeros included.
    const Grid all = statements::cellsOf(pl.build(at("2024/05/01"), at("2024/05/31 23:59"), false));
    // A missing label makes rowOf record a failure and return an empty first cell, so the loop
    // reports each absent row by name.
    for (const QString& label :
         {B15 + "4112 網路銷貨", B5 + "4101 租金收入", QString("其他支出"), QString("其他支出總額")})
        EXPECT_NE(rowOf(all, label)[0], "") << label.toStdString();
    EXPECT_EQ(rowOf(all, B5 + "4101 租金收入")[2], "0");
    EXPECT_EQ(all.back(), (QStringList{"淨損益", "", "", "500.00"}));

    // Across the closing the range is not split: income 1,050, expenses 400, other income 500.
    const Grid year = statements::cellsOf(pl.build(at("2024/01/01"), at("2024/12/31 23:59"), true));
    // The net result is 1,050 - 400 + 500 = 1,150. A statement split at the March closing would
    // give only the 550 that the balance sheet shows for the end of May.
    EXPECT_EQ(year.back(), (QStringList{"淨損益", "", "", "1,150.00"}));
}

// Only the text of the first cell is passed in, yet 1200 is refused while 1211 is accepted, so the
// answer depends on the chart. The books object must therefore stay alive although it is not named
// again.
TEST(StatementRowsTest, OnlyLeafRowsOpenALedger) {
    TreeBooks books;
    struct Case {
        QString cell;
        // An empty optional means the row opens no ledger: headings, totals, parent accounts,
        // blank rows and codes that are not in the chart.
        std::optional<int32_t> code;
    };
    const Case cases[] = {
        {B15 + "1211 甲銀行", 1211},
        {B5 + "1101 現金", 1101},
        {B5 + "1200 流動資產", std::nullopt},
        {"資產總額", std::nullopt},
        {"", std::nullopt},
        {B15 + "銀行存款總額:", std::nullopt},
        {"淨資產", std::nullopt},
        {"9999 無此帳戶", std::nullopt},
        {"股本", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statements::ledgerAccountOfRow(c.cell), c.code) << c.cell.toStdString();
}

TEST(ComparisonPeriodsTest, SheetEnds) {
    // The text shows hours and minutes only; the seconds are checked separately further down.
    auto texts = [](const std::vector<orvexTDateTime>& ends) {
        QStringList out;
        for (const auto& e : ends) out << QString::fromStdString(e.shortDateText() + " " + e.timeText());
        return out;
    };
    // Stepping back from the last day of a month lands on the last day of each earlier month, so
    // 31 March gives 29 February and 31 January, not a date that does not exist.
    EXPECT_EQ(texts(statements::sheetPeriodEnds(Unit::Month, 3, at("2024/03/31"))),
              (QStringList{"2024/01/31 23:59", "2024/02/29 23:59", "2024/03/31 23:59"}));
    EXPECT_EQ(texts(statements::sheetPeriodEnds(Unit::Month, 2, at("2024/01/31"))),
              (QStringList{"2023/12/31 23:59", "2024/01/31 23:59"}));
    // 29 February has no counterpart in 2023, so the year step falls back to the 28th.
    EXPECT_EQ(texts(statements::sheetPeriodEnds(Unit::Year, 2, at("2024/02/29"))),
              (QStringList{"2023/02/28 23:59", "2024/02/29 23:59"}));
    EXPECT_EQ(texts(statements::sheetPeriodEnds(Unit::Day, 3, at("2024/03/01"))),
              (QStringList{"2024/02/28 23:59", "2024/02/29 23:59", "2024/03/01 23:59"}));
    for (const auto& e : statements::sheetPeriodEnds(Unit::Month, 4, at("2024/03/31")))
        EXPECT_EQ(e.second(), 59);  // the whole last day

    const orvexTDateTime may(2024, 5, 14, 10, 30, 0);
    struct Case {
        Unit unit;
        std::optional<orvexTDateTime> closing;
        const char* proposed;
    };
    // A yearly proposal takes the closing's own date and time if there is one, even from an
    // earlier year, and otherwise 31 December at 00:00. A monthly one goes to the end of the
    // current month, and a daily one keeps the current moment.
    const Case cases[] = {
        {Unit::Year, std::nullopt, "2024/12/31 00:00"},
        {Unit::Year, orvexTDateTime(2023, 6, 30, 23, 59, 0), "2023/06/30 23:59"},
        {Unit::Month, std::nullopt, "2024/05/31 23:59"},
        {Unit::Day, std::nullopt, "2024/05/14 10:30"},
    };
    for (const Case& c : cases) {
        const orvexTDateTime d = statements::sheetProposedEnd(c.unit, may, c.closing);
        EXPECT_EQ(d.shortDateText() + " " + d.timeText(), c.proposed);
    }
}

TEST(ComparisonPeriodsTest, ProfitLossPeriods) {
    auto texts = [](const std::vector<statements::Period>& periods) {
        QStringList out;
        for (const auto& p : periods)
            out << QString::fromStdString(p.from.shortDateText() + " " + p.from.timeText() + " - " +
                                          p.to.shortDateText() + " " + p.to.timeText());
        return out;
    };
    // When the end lies inside a month, the last period starts on the first of that month one year
    // earlier, so it runs from 2023/06/01 to 2024/06/15, longer than twelve months. The period
    // before it is exactly twelve whole months.
    EXPECT_EQ(texts(statements::profitLossPeriods(Unit::Year, 2, at("2024/06/15"))),
              (QStringList{"2022/06/01 00:00 - 2023/05/31 23:59", "2023/06/01 00:00 - 2024/06/15 23:59"}));
    EXPECT_EQ(texts(statements::profitLossPeriods(Unit::Year, 2, at("2024/12/31"))),
              (QStringList{"2023/01/01 00:00 - 2023/12/31 23:59", "2024/01/01 00:00 - 2024/12/31 23:59"}));
    // When the end is the last day of a month, each period is twelve whole months, starting on the
    // first of the following month one year earlier.
    EXPECT_EQ(texts(statements::profitLossPeriods(Unit::Year, 2, at("2024/03/31"))),
              (QStringList{"2022/04/01 00:00 - 2023/03/31 23:59", "2023/04/01 00:00 - 2024/03/31 23:59"}));
    // Only the last month is cut at the given day; the earlier ones run to their own last day, 29
    // February included.
    EXPECT_EQ(texts(statements::profitLossPeriods(Unit::Month, 3, at("2024/03/15"))),
              (QStringList{"2024/01/01 00:00 - 2024/01/31 23:59", "2024/02/01 00:00 - 2024/02/29 23:59",
                           "2024/03/01 00:00 - 2024/03/15 23:59"}));
    // The time of the argument is dropped: the last day runs to 23:59 although 10:00 was given.
    // Counting back seven days from 3 March crosses the leap day and starts on 26 February.
    const auto days = statements::profitLossPeriods(Unit::Day, 7, at("2024/03/03 10:00"));
    ASSERT_EQ(days.size(), 7u);
    EXPECT_EQ(texts({days.front()}), QStringList{"2024/02/26 00:00 - 2024/02/26 23:59"});
    EXPECT_EQ(texts({days.back()}), QStringList{"2024/03/03 00:00 - 2024/03/03 23:59"});
    // Each period starts strictly after the previous one ends, so no ledger line can count in two
    // columns.
    for (size_t i = 1; i < days.size(); i++) EXPECT_GT(days[i].from.stamp, days[i - 1].to.stamp);

    struct Case {
        Unit unit;
        orvexTDateTime now;
        const char* proposed;
    };
    // For a year, 31 March itself still proposes 31 March, while a day in May proposes 31
    // December. The month case of 1 December checks that the end of the month stays in the same
    // year.
    const Case cases[] = {
        {Unit::Year, orvexTDateTime(2024, 5, 14, 9, 0, 0), "2024/12/31 23:59:59"},
        {Unit::Year, orvexTDateTime(2024, 2, 14, 9, 0, 0), "2024/03/31 23:59:59"},
        {Unit::Year, orvexTDateTime(2024, 3, 31, 9, 0, 0), "2024/03/31 23:59:59"},
        {Unit::Month, orvexTDateTime(2024, 2, 14, 9, 0, 0), "2024/02/29 23:59:59"},
        {Unit::Month, orvexTDateTime(2024, 12, 1, 9, 0, 0), "2024/12/31 23:59:59"},
        {Unit::Day, orvexTDateTime(2024, 2, 14, 9, 5, 0), "2024/02/14 09:05:00"},
    };
    for (const Case& c : cases) {
        const orvexTDateTime d = statements::profitLossProposedEnd(c.unit, c.now);
        // Room for the colon, two digits and the terminating null. timeText has no seconds, so
        // they are appended here.
        char sec[4];
        std::snprintf(sec, sizeof sec, ":%02d", d.second());
        EXPECT_EQ(d.shortDateText() + " " + d.timeText() + sec, c.proposed);
    }
}

// The change is the difference divided by the earlier amount, in percent: 50 / 200 gives 25.00.
// The sign of the earlier amount is kept, so going from -100 to -50 is a difference of +50 but a
// change of -50.00. If either amount is zero, the third argument is shown instead of a percentage.
TEST(ComparisonTableTest, DifferenceAndChangeOfDisplayedAmounts) {
    struct Case {
        const char* earlier;
        const char* later;
        const char* diff;
        const char* change;
    };
    const Case cases[] = {
        {"0", "100.00", "100.00", "NA"},          {"100.00", "0", "-100.00", "NA"},
        {"-100.00", "-50.00", "50.00", "-50.00"}, {"0.00", "5.00", "5.00", "NA"},
        {"200.00", "250.00", "50.00", "25.00"},   {"1,000.00", "1,500.00", "500.00", "50.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statements::differenceAndChange(c.earlier, c.later, "NA"),
                  (std::pair<QString, QString>{c.diff, c.change}))
            << c.earlier << " " << c.later;
    }
    // 0.001 shows as "0.00", which reads as 0: no change in percent of it.
    EXPECT_EQ(QString::fromStdString(formatAmount(0.001)), "0.00");
}

TEST(ComparisonTableTest, AmountsGoIntoOnePeriodColumnEach) {
    using statements::Row;
    // The number after the cells is the index of the cell holding the amount: 2 for the leaf, 3
    // for the total, -1 for rows without one. The "k" fillers must not reach the comparison table.
    auto build = [](const QString& leaf, const QString& total) {
        statements::Statement s;
        s.push_back(Row{{"資產", "k", "k", "k"}, -1});
        s.push_back(Row{{"     1101 現金", "k", leaf, "k"}, 2});
        s.push_back(Row{{"", "k", "k", "k"}, -1});
        s.push_back(Row{{"資產總額", "k", "k", total}, 3});
        return s;
    };
    // The strings are positional. "p" fills the period cells of blank rows and "t" those of
    // labelled rows without an amount, while "d" and "c" fill the difference and change cells of
    // both.
    statements::ComparisonTexts texts{"月", "p", "t", "差額", "改變(%)", "NA", "d", "c"};
    const std::vector<orvexTDateTime> ends = {at("2024/01/31 23:59"), at("2024/02/29 23:59")};
    // Statements and end dates are matched by position, earliest first. Amounts from columns 2 and
    // 3 end up in the same period column. The total goes from 100 to 300, a difference of 200 and
    // a change of 200.00 percent; the leaf starts at 0, so its change is "NA".
    const auto two = statements::compare({build("0", "100.00"), build("100.00", "300.00")}, ends, texts);
    expectGrid(two.rows, {{"每月", "至 2024/01/31", "至 2024/02/29", "差額", "改變(%)"},
                          {"資產", "t", "t", "d", "c"},
                          {"     1101 現金", "0", "100.00", "100.00", "NA"},
                          {"", "p", "p", "d", "c"},
                          {"資產總額", "100.00", "300.00", "200.00", "200.00"}});
    EXPECT_EQ(two.widths, (std::vector<int>{280, 120, 120, 100, 60}));
    const auto three = statements::compare({build("1", "1"), build("2", "2"), build("3", "3")},
                                           {ends[0], ends[1], at("2024/03/31")}, texts);
    // Difference and change exist only when two periods are compared; with three, a row is the
    // label and three amounts.
    EXPECT_EQ(three.rows[0].size(), 4);
    EXPECT_EQ(three.rows[2], (QStringList{"     1101 現金", "1", "2", "3"}));
    EXPECT_EQ(three.widths, (std::vector<int>{300, 120, 120, 120}));
}

// --- generated books

double amountOf(const QString& text) {
    return double(parseAmount(text.toStdString()));
}

// Three relations are checked at each date: net assets equal total equity, the result row equals a
// profit-and-loss statement begun after the latest closing, and the growth of equity between two
// dates equals the result plus direct postings to equity.
TEST(StatementPropertiesTest, SheetAndStatementAgreeOnGeneratedBooks) {
    bookgen::BookOptions options;
    options.vouchers = 400;
    options.closings = 3;
    options.voucherTimes = true;
    options.seed = 7;
    LedgerBooks books(options);
    statements::BalanceSheet sheet(books.db());
    statements::ProfitLoss pl(books.db());
    // Created after the books, since it takes no database argument and its closings are read from
    // the books that are open.
    const balance::BalanceCore core;
    std::vector<double> closings;
    for (const auto& c : core.closings()) closings.push_back(c.stamp);
    ASSERT_EQ(closings.size(), 3u);

    // The seed is fixed, but the standard leaves the algorithm of uniform_int_distribution to the
    // library, so the dates may differ between platforms. The checks must hold for any dates.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> day(0, 760);
    // Stamps count days, so the dates run from five days before 2023/01/01 to 755 days after it.
    const double first = orvexTDateTime(2023, 1, 1, 0, 0, 0).stamp - 5;
    std::vector<orvexTDateTime> dates;
    for (int i = 0; i < 30; i++) {
        orvexTDateTime d(first + day(random));
        d.setTime("23:59");
        dates.push_back(d);
    }
    // Sorting makes each pair of neighbours a forward interval. Duplicates may remain and are
    // skipped by the strict comparison below.
    std::sort(dates.begin(), dates.end());
    auto netResult = [&](const orvexTDateTime& from, const orvexTDateTime& to) {
        return amountOf(statements::cellsOf(pl.build(from, to, false)).back()[3]);
    };
    std::optional<Grid> previous;
    orvexTDateTime previousDate;
    for (const orvexTDateTime& t : dates) {
        const Grid g = statements::cellsOf(sheet.build(t));
        SCOPED_TRACE(t.shortDateText());
        const double equityTotal = amountOf(g.back()[3]);
        // Both cells are rounded to two decimals, so this tolerance, below one cent, accepts only
        // equal displayed amounts.
        EXPECT_NEAR(amountOf(rowOf(g, "淨資產")[3]), equityTotal, 0.0051);
        // The result row: the statement from the day after the latest closing before T.
        orvexTDateTime from(0.0);
        // The last match wins, so this relies on the closings being in ascending order. A closing
        // exactly at T is not used, just as in the sheet. Adding 1 to the floor gives midnight of
        // the following day; with no earlier closing the range starts at stamp 0.
        for (double c : closings)
            if (c < t.stamp) from = orvexTDateTime(std::floor(c) + 1.0);
        EXPECT_NEAR(amountOf(rowOf(g, "損益")[2]), netResult(from, t), 0.0051);
        if (previous && previousDate < t) {
            // The change of equity is the result since then plus the lines posted to equity, as the sheet
            // signs them.
            const orvexTDateTime dayAfter(std::floor(previousDate.stamp) + 1.0);
            double equityLines = 0.0;
            {
                dbCursor<Voucher> v;
                dbQuery q;
                // Assignment binds tighter than the comma, so the first condition starts the query
                // and the commas append the rest. The range excludes the previous date and
                // includes T, so neighbouring intervals share no line.
                q = previousDate.fieldAfter("generalLedger.transDate"), " and ",
                t.fieldAtMost("generalLedger.transDate"), " and accCat.type=3";
                // After a successful select the cursor already stands on the first record, so the
                // body runs before next is called. The value is subtracted because the sheet shows
                // equity with the opposite sign of the stored lines.
                if (v.selectByQuery(q) > 0) do
                        equityLines -= v->value;
                    while (v.next() != nullptr);
                books.db().commit();
            }
            const double change = equityTotal - amountOf(previous->back()[3]);
            // A closing inside the interval needs no special case: it moves profit from the result
            // row to an equity account and leaves the total alone. The tolerance covers three
            // displayed figures, each rounded by up to 0.005, plus a small margin.
            EXPECT_NEAR(netResult(dayAfter, t), change - equityLines, 0.0151);
        }
        previous = g;
        previousDate = t;
    }
}

}  // namespace
