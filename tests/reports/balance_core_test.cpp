// The balance core: each rule's figures on the hand-written books as a table, the sign rules, and the one-pass
// figures against each report's own per-account selections on generated books.
#include "balance_core.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "support/ledger_books.h"

using balance::BalanceCore;
using balance::Rule;
using balance::Sign;

namespace {

int64_t cents(double v) { return std::llround(v * 100.0); }

struct FigureCase {
    const char* what;
    Rule rule;
    int32_t code;
    const char* from;  // the from date (ledger, profit and loss)
    const char* to;    // T
    double figure;
};

// Closing A 2024/03/31 23:59:59.999: 1101 950, 1102 400, 3101 -1350, 4101 -550, 6101 200.
// Closing B 2024/06/30 without 1102: 1101 620, 2101 -25, 3101 -1295, 4101 -620, 6101 300, 6102 25.
const FigureCase kFigures[] = {
    {"no closing: lines before from", Rule::LedgerOpening, 1101, "2024/03/01 0:00", "", 400},
    {"closing after from is ignored", Rule::LedgerOpening, 1101, "2024/03/31 0:00", "", 900},
    {"closing at from is used", Rule::LedgerOpening, 1101, "2024/03/31 23:59", "", 950},
    {"day after the closing", Rule::LedgerOpening, 1101, "2024/04/01 0:00", "", 950},
    {"closing before: value and lines since", Rule::LedgerOpening, 1101, "2024/04/15 0:00", "", 550},
    {"00:00 after the closing counts", Rule::LedgerOpening, 6101, "2024/04/02 0:00", "", 100},
    {"expense restarts at the closing", Rule::LedgerOpening, 6101, "2024/04/01 0:00", "", 0},
    {"income restarts at the closing", Rule::LedgerOpening, 4101, "2024/04/15 0:00", "", 0},
    {"missing from the latest closing", Rule::LedgerOpening, 1102, "2024/08/01 0:00", "", 705},
    {"held by the latest closing", Rule::LedgerOpening, 1101, "2024/08/01 0:00", "", 618},
    {"no closing", Rule::TrialBalance, 1101, "", "2024/03/20 23:59", 900},
    {"no closing, voucher at T counts", Rule::TrialBalance, 1101, "", "2024/03/31 23:59", 950},
    {"closing at T is not used", Rule::TrialBalance, 4101, "", "2024/03/31 23:59", -550},
    {"closing, voucher at T counts", Rule::TrialBalance, 1101, "", "2024/04/30 23:59", 620},
    {"closing, income from 0", Rule::TrialBalance, 4101, "", "2024/04/30 23:59", -70},
    {"closing, 00:00 after it counts", Rule::TrialBalance, 6101, "", "2024/04/01 23:59", 100},
    {"expense with a closing value starts from 0", Rule::TrialBalance, 6101, "", "2024/07/31 23:59", 0},
    {"missing from the latest closing", Rule::TrialBalance, 1102, "", "2024/07/31 23:59", 705},
    {"equity from its closing value", Rule::TrialBalance, 3101, "", "2024/07/31 23:59", -1295},
    {"type 1 vouchers count", Rule::TrialBalance, 6102, "", "2024/07/31 23:59", 10},
    {"missing from the latest closing: 0", Rule::BalanceSheet, 1102, "", "2024/07/31 23:59", 5},
    {"asset", Rule::BalanceSheet, 1101, "", "2024/07/31 23:59", 618},
    {"closing at T is not used", Rule::BalanceSheet, 1101, "", "2024/03/31 23:59", 950},
    {"income keeps its closing value", Rule::BalanceSheet, 4101, "", "2024/04/30 23:59", -620},
    {"across a closing", Rule::ProfitAndLoss, 4101, "2024/03/01 0:00", "2024/04/30 23:59", -620},
    {"ends included", Rule::ProfitAndLoss, 6101, "2024/04/01 0:00", "2024/04/01 23:59", 100},
    {"nothing in range", Rule::ProfitAndLoss, 6101, "2024/04/02 0:00", "2024/05/31 23:59", 0},
};

orvexTDateTime dateOrZero(const char* text) { return *text ? parseDateTime(text) : orvexTDateTime(); }

TEST(BalanceCoreTest, FiguresOfTheHandWrittenBooks) {
    LedgerBooks books;
    BalanceCore core;
    ASSERT_EQ(core.closings().size(), 2u);
    for (const FigureCase& c : kFigures) {
        const orvexTDateTime from = dateOrZero(c.from), to = dateOrZero(c.to);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cents(core.figure(c.rule, account(c.code), from, to)), cents(c.figure)) << c.code;
        // The table itself holds for each report's own selections (the fixture is what the tables say).
        EXPECT_EQ(cents(literalFigure(c.rule, c.code, from, to)), cents(c.figure)) << c.code;
    }
}

TEST(BalanceCoreTest, OnePassOverManyAccountsEqualsOneAtATime) {
    LedgerBooks books;
    BalanceCore core;
    const auto leaves = BalanceCore::leafAccounts();
    ASSERT_EQ(leaves.size(), 10u);  // the seven and the roots 5000, 7000, 8000 without sub-accounts
    const orvexTDateTime from = parseDateTime("2024/04/15 0:00"), to = parseDateTime("2024/07/31 23:59");
    for (Rule rule : {Rule::LedgerOpening, Rule::TrialBalance, Rule::BalanceSheet, Rule::ProfitAndLoss}) {
        const auto all = core.figures(rule, leaves, from, to);
        for (size_t i = 0; i < leaves.size(); i++) {
            EXPECT_EQ(cents(all[i]), cents(core.figure(rule, leaves[i], from, to))) << leaves[i].code;
        }
    }
}

TEST(BalanceCoreTest, SignRules) {
    struct Case {
        Sign sign;
        std::array<double, 10> shown;  // categories 0 .. 9 of the figure 100; NAN: no text
    };
    const double n = NAN;
    const Case cases[] = {
        {Sign::Ledger, {n, 100, -100, -100, -100, 100, 100, -100, 100, n}},
        {Sign::TrialBalance, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
        {Sign::BalanceSheet, {-100, 100, -100, -100, -100, -100, -100, -100, -100, -100}},
        {Sign::ProfitAndLoss, {100, 100, 100, 100, -100, 100, 100, -100, 100, 100}},
    };
    for (const Case& c : cases) {
        for (int category = 0; category < 10; category++) {
            const auto got = balance::shown(c.sign, category, 100.0);
            if (std::isnan(c.shown[size_t(category)])) {
                EXPECT_FALSE(got.has_value()) << category;
            } else {
                ASSERT_TRUE(got.has_value()) << category;
                EXPECT_EQ(*got, c.shown[size_t(category)]) << int(c.sign) << " " << category;
            }
        }
    }
}

// Twenty generated books with closings and vouchers at any time of day (some at 23:59:59.999): every leaf,
// twenty dates, each rule, against the literal selections.
TEST(BalanceCoreTest, GeneratedBooksAgreeWithTheLiteralSelections) {
    for (uint64_t seed = 1; seed <= 20; seed++) {
        bookgen::BookOptions options;
        options.vouchers = 120;
        options.closings = int(seed % 3) + 1;
        options.voucherTimes = true;
        options.seed = seed;
        options.from = orvexTDateTime(2023, 1, 1, 0, 0, 0);
        options.till = orvexTDateTime(2023, 12, 31, 0, 0, 0);
        LedgerBooks books(options);
        BalanceCore core;
        const auto leaves = BalanceCore::leafAccounts();
        ASSERT_EQ(leaves.size(), 48u);
        for (int d = 0; d < 20; d++) {
            // Dates on and around the closings too: every 19 days from the start.
            orvexTDateTime from(options.from.stamp + 19.0 * d);
            orvexTDateTime to(from.stamp + 30.0);
            to.setTime("23:59");
            for (Rule rule : {Rule::LedgerOpening, Rule::TrialBalance, Rule::BalanceSheet, Rule::ProfitAndLoss}) {
                const auto figures = core.figures(rule, leaves, from, to);
                for (size_t i = 0; i < leaves.size(); i++) {
                    ASSERT_EQ(cents(figures[i]), cents(literalFigure(rule, leaves[i].code, from, to)))
                        << "seed " << seed << " date " << from.dateText() << " rule " << int(rule) << " account "
                        << leaves[i].code;
                }
            }
        }
    }
}

// Books whose lines of one pass run to several batches of lines (the sums read the lines in batches of a few
// thousand): every leaf, each rule, over the whole year and over a window inside it, against the literal
// selections.
TEST(BalanceCoreTest, APassOverSeveralBatchesOfLinesAgreesWithTheLiteralSelections) {
    bookgen::BookOptions options;
    options.vouchers = 9000;  // about 31,000 lines
    options.closings = 1;
    options.voucherTimes = true;
    options.seed = 44;
    options.from = orvexTDateTime(2023, 1, 1, 0, 0, 0);
    options.till = orvexTDateTime(2023, 12, 31, 0, 0, 0);
    LedgerBooks books(options);
    BalanceCore core;
    const auto leaves = BalanceCore::leafAccounts();
    for (const auto& [fromText, toText] : {std::pair{"2023/01/01 0:00", "2023/12/31 23:59"},
                                           std::pair{"2023/08/02 0:00", "2023/11/30 23:59"}}) {
        const orvexTDateTime from = parseDateTime(fromText), to = parseDateTime(toText);
        for (Rule rule : {Rule::LedgerOpening, Rule::TrialBalance, Rule::BalanceSheet, Rule::ProfitAndLoss}) {
            const auto figures = core.figures(rule, leaves, from, to);
            for (size_t i = 0; i < leaves.size(); i++) {
                ASSERT_EQ(cents(figures[i]), cents(literalFigure(rule, leaves[i].code, from, to)))
                    << fromText << " rule " << int(rule) << " account " << leaves[i].code;
            }
        }
    }
}

// A voucher whose stored header or line does not hold together is an error of the books (error 14), never a
// figure made of bytes from outside the record.
TEST(BalanceCoreTest, ADamagedVoucherIsAnErrorNotAFigure) {
    struct Damage {
        const char* what;
        const char* message;
        void (*apply)(char* header, char* line, int linesAt);
    };
    auto setWord = [](char* at, uint32_t v) { std::memcpy(at, &v, 4); };
    static decltype(setWord) set = setWord;
    const Damage damages[] = {
        {"more lines than the header holds", "varying part outside its record",
         [](char* header, char*, int linesAt) { set(header + linesAt, 0x10000000u); }},
        {"the lines placed after the header's end", "varying part outside its record",
         [](char* header, char*, int linesAt) {
             uint32_t size;
             std::memcpy(&size, header, 4);
             set(header + linesAt + 4, size + 8);
         }},
        {"a line shorter than its fields", "field outside its record",
         [](char*, char* line, int) { set(line, 12); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        LedgerBooks books;
        // The latest voucher: the pass reads it after others, not as the first record its selection fetches.
        orvex::dbCursor<GeneralLedger> vouchers;
        orvex::dbQuery latestFirst;
        latestFirst = "order by ", orvexTDateTime::descending("transDate");
        ASSERT_GT(vouchers.selectByQuery(latestFirst), 1);
        ASSERT_GT(vouchers->vouchers.length(), 0u);
        const orvex::oid_t header = vouchers.getOid(), line = vouchers->vouchers[0].getOid();
        const orvex::dbTableDescriptor* table =
            books.db().lookupTable(orvex::dbTableDescriptor::findRegistered("GeneralLedger"));
        ASSERT_NE(table, nullptr);
        const int linesAt = table->findFieldByName("vouchers")->storedOffset;
        vouchers.reset();
        d.apply(const_cast<char*>(books.db().recordAt(header)), const_cast<char*>(books.db().recordAt(line)), linesAt);
        BalanceCore core;
        try {
            // Every voucher of the books lies in the range.
            core.figures(Rule::ProfitAndLoss, BalanceCore::leafAccounts(), parseDateTime("2000/01/01 0:00"),
                         parseDateTime("2099/12/31 23:59"));
            ADD_FAILURE() << "no error";
        } catch (const orvex::dbException& e) {
            EXPECT_EQ(e.getErrCode(), orvex::dbAccessToDeletedObject);
            EXPECT_NE(std::string(e.what()).find(d.message), std::string::npos) << e.what();
        }
        books.db().rollback();
    }
}

}  // namespace
