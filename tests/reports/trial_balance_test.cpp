// The trial balance's rules: cells of a balance per tab, balances at T with and without a closing, printed
// totals as sums of printed amounts, and debit = credit on generated books.
#include "trial_balance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "amount.h"
#include "balance_core.h"
#include "form_testing.h"
#include "support/ledger_books.h"

namespace {

// Groups the leaf codes by account type, type 1 at index 0, in the order leafAccounts gives them.
// The cells that query returns stand at the same positions, which is how a test finds a code's
// cells again.
std::array<std::vector<int32_t>, 8> leafCodes() {
    std::array<std::vector<int32_t>, 8> codes;
    for (const auto& a : balance::BalanceCore::leafAccounts()) codes[size_t(a.type - 1)].push_back(a.code);
    return codes;
}

TEST(TrialBalanceTest, CellsOfABalanceByTab) {
    LedgerBooks books;
    // A workbook's texts for the keys that are empty by default, to show where each goes.
    TrialBalance trial(books.db(), [](const QString& key, const QString& text) {
        return key.toInt() >= 5 && key.toInt() <= 8 ? "k" + key : text;
    });
    struct Case {
        int tab;
        double balance;
        TrialBalance::Cells cells;
    };
    // Keys 7 and 8 fill the empty side of a positive and a negative balance, 5 and 6 that of a
    // zero, which goes to debit on tabs 0, 4, 5 and 7 and to credit on 1, 2, 3 and 6. The side
    // follows the unrounded balance: 0.00001 on tab 6 prints as 0, yet in debit with k7, where an
    // exact 0 goes to credit with k6.
    const Case cases[] = {
        {0, 100, {"100.00", "k7"}},  {1, 100, {"100.00", "k7"}},  {1, -500, {"k8", "500.00"}},
        {0, -1.5, {"k8", "1.50"}},   {0, 0, {"0", "k5"}},         {4, 0, {"0", "k5"}},
        {5, 0, {"0", "k5"}},         {7, 0, {"0", "k5"}},         {1, 0, {"k6", "0"}},
        {2, 0, {"k6", "0"}},         {3, 0, {"k6", "0"}},         {6, 0, {"k6", "0"}},
        {6, 0.00001, {"0", "k7"}},   {1, -0.00001, {"k8", "0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trial.cells(c.tab, c.balance), c.cells) << c.tab << " " << c.balance;
    }
    // By default the keys are empty.
    TrialBalance plain(books.db());
    EXPECT_EQ(plain.cells(1, -500), (TrialBalance::Cells{"", "500.00"}));
}

TEST(TrialBalanceTest, VoucherAtTheEndOfTheDayCountsWithAndWithoutAClosing) {
    LedgerBooks books;
    TrialBalance trial(books.db());
    const auto codes = leafCodes();
    struct Case {
        const char* to;
        int32_t code;
        TrialBalance::Cells cells;
    };
    // 1101 goes from 950 by -100, -300 and +70 to 620. 4101 starts again from 0 after the closing,
    // which leaves the 70 of voucher 8. 2101 has -25 from voucher 9 and -3 from voucher 12, hence
    // 28.00 in credit.
    const Case cases[] = {
        {"2024/03/31 23:59", 1101, {"950.00", ""}},   // no closing before T: voucher 5 at T counts
        {"2024/03/31 23:59", 4101, {"", "550.00"}},
        {"2024/04/30 23:59", 1101, {"620.00", ""}},   // with a closing: voucher 8 at T counts
        {"2024/04/30 23:59", 4101, {"", "70.00"}},
        {"2024/07/31 23:59", 6101, {"0", ""}},        // an expense with a closing value starts from 0
        {"2024/07/31 23:59", 2101, {"", "28.00"}},
        {"2024/07/31 23:59", 5000, {"0", ""}},
    };
    for (const Case& c : cases) {
        const auto result = trial.query(codes, parseDateTime(c.to));
        // The thousands digit is the account type, so 4101 gives tab 3.
        const int tab = c.code / 1000 - 1;
        const auto& list = codes[size_t(tab)];
        const size_t row = size_t(std::find(list.begin(), list.end(), c.code) - list.begin());
        // A code missing from its tab gives a row equal to the list's size; stopping here keeps
        // the index below in range.
        ASSERT_LT(row, list.size());
        EXPECT_EQ(result[size_t(tab)][row], c.cells) << c.to << " " << c.code;
    }
}

TEST(TrialBalanceTest, PrintedTotalsAreSumsOfPrintedAmounts) {
    LedgerBooks books;
    TrialBalance trial(books.db());
    const int saved = DecimalPlaces;
    // Without decimals 1.4 prints as 1, so the three rows must total 3, while their unrounded sum
    // of 4.2 would print as 4.
    DecimalPlaces = 0;
    std::array<std::vector<QStringList>, 8> tabs;
    for (int i = 0; i < 3; i++) {
        const auto cells = trial.cells(0, 1.4);
        tabs[0].push_back({QString::number(1101 + i), "現金", cells.debit, cells.credit});
    }
    tabs[1].push_back({"2101", "應付帳款", trial.cells(1, 0).debit, trial.cells(1, 0).credit});
    const auto rows = trial.printRows({"帳戶編號", "帳戶名稱", "借項", "貸項"}, tabs);
    // The global is put back before the first ASSERT, which leaves the test when it fails and
    // would carry the setting into later tests.
    DecimalPlaces = saved;
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[1], (QStringList{"1101", "現金", "1", ""}));
    EXPECT_EQ(rows[5], (QStringList{"", "", "", ""}));
    EXPECT_EQ(rows[6], (QStringList{"", "總數:", "3", "0"}));
    EXPECT_EQ(trial.printSubtitle(parseDateTime("2024/07/31 23:59")), "截至: 2024/07/31");
}

TEST(TrialBalanceTest, DebitEqualsCreditOnGeneratedBooksAtEveryDate) {
    for (uint64_t seed : {3u, 11u}) {
        bookgen::BookOptions options;
        options.vouchers = 400;
        // After a closing the two sides meet only if the profit has moved into the closing
        // account. In the hand-written books at 2024/04/30, debits of 620 + 700 + 100 = 1420 need
        // credits of 70 + 1350, and 1350 is the capital of 1000 plus the profit of 350.
        options.closings = 3;
        options.voucherTimes = true;
        options.seed = seed;
        LedgerBooks books(options);
        TrialBalance trial(books.db());
        const auto codes = leafCodes();
        for (int d = 0; d < 24; d++) {
            orvexTDateTime to(options.from.stamp + 31.0 * d);
            to.setTime("23:59");
            const auto result = trial.query(codes, to);
            int64_t debit = 0, credit = 0;
            for (const auto& tab : result) {
                for (const auto& c : tab) {
                    // Adds whole cents, 550.00 as 55000, so that the exact comparison below is not
                    // upset by fractions lost in a sum of doubles.
                    if (!c.debit.isEmpty()) debit += std::llround(double(parseAmount(c.debit.toStdString())) * 100);
                    if (!c.credit.isEmpty()) credit += std::llround(double(parseAmount(c.credit.toStdString())) * 100);
                }
            }
            EXPECT_EQ(debit, credit) << seed << " " << to.dateText();
        }
    }
}

}  // namespace
