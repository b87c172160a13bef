// Sums made ahead on another thread: the same sums bit for bit as the pass of the GUI thread (plain, and with
// the selection and the pass overlapped over date slices whose ends fall on vouchers), and the one offer that
// sumLines takes only while it is what that pass would read.
#include "balance_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/ledger_books.h"

using balance::Account;
using balance::BalanceCore;
using balance::PreparedSums;
using balance::Rule;
using balance::Window;

namespace {

// The sums made on a thread of their own, as the start-up makes them; the calling thread holds no lock.
PreparedSums aheadOnAThread(orvex::dbDatabase& db, const std::vector<Account>& accounts,
                            const std::vector<Window>& windows, int selectors) {
    db.commit();
    PreparedSums out;
    std::thread ahead([&] {
        out = balance::prepareSums(accounts, windows, selectors);
        db.detachThread(3);
    });
    ahead.join();
    return out;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<Window> windowsOf(const BalanceCore& core, Rule rule, const std::vector<Account>& accounts,
                              const orvexTDateTime& from, const orvexTDateTime& to) {
    std::vector<Window> out;
    for (const Account& a : accounts) out.push_back(core.start(rule, a, from, to).window);
    return out;
}

struct AheadCase {
    const char* what;
    bool voucherTimes;
    int closings;
    Rule rule;
    const char* from;
    const char* to;
};

// Vouchers at 00:00 put many headers on the ends of the slices of a range of whole days (a slice's first day
// belongs to the slice before it); vouchers at any time of day, closings, a window with no closing (no lower
// end: one slice), and a balance sheet dated long after the books end, most of whose slices are empty.
const AheadCase kAheadCases[] = {
    {"whole days, slice ends on vouchers", false, 0, Rule::ProfitAndLoss, "2023/03/01 0:00", "2023/03/09 0:00"},
    {"whole days after a closing", false, 2, Rule::BalanceSheet, "", "2023/12/01 0:00"},
    {"times of day, sheet after a closing", true, 2, Rule::BalanceSheet, "", "2023/11/15 23:59"},
    {"times of day, a long range", true, 1, Rule::ProfitAndLoss, "2023/01/01 0:00", "2023/12/31 23:59"},
    {"no closing: no lower end", true, 0, Rule::TrialBalance, "", "2023/10/01 23:59"},
    {"a sheet years after the last voucher: most slices empty", true, 2, Rule::BalanceSheet, "", "2029/06/30 23:59"},
};

TEST(PreparedSumsTest, SumsMadeAheadAreTheSumsOfThePassBitForBit) {
    for (const AheadCase& c : kAheadCases) {
        SCOPED_TRACE(c.what);
        bookgen::BookOptions options;
        options.vouchers = 3000;
        options.closings = c.closings;
        options.voucherTimes = c.voucherTimes;
        options.seed = 7;
        options.from = orvexTDateTime(2023, 1, 1, 0, 0, 0);
        options.till = orvexTDateTime(2023, 12, 31, 0, 0, 0);
        LedgerBooks books(options);
        const std::vector<Account> leaves = BalanceCore::leafAccounts();
        const orvexTDateTime from = *c.from ? parseDateTime(c.from) : orvexTDateTime();
        const orvexTDateTime to = parseDateTime(c.to);
        const std::vector<Window> windows = windowsOf(BalanceCore(), c.rule, leaves, from, to);
        const std::vector<double> plain = balance::sumLines(leaves, windows);
        double total = 0.0;
        for (double v : plain) total += std::abs(v);
        ASSERT_GT(total, 0.0) << "the range holds lines";
        for (const int selectors : {0, 1, 2, 4}) {
            const PreparedSums ahead = aheadOnAThread(books.db(), leaves, windows, selectors);
            ASSERT_FALSE(ahead.failure) << "selectors " << selectors;
            EXPECT_EQ(ahead.db, &books.db());
            EXPECT_TRUE(sameBits(ahead.sums, plain)) << "selectors " << selectors;
        }
    }
}

// A damaged line met by the pass ahead is kept with the sums and thrown by the call that takes them.
TEST(PreparedSumsTest, AFailureAheadIsThrownWhereTheSumsAreTaken) {
    bookgen::BookOptions options;
    options.vouchers = 400;
    options.closings = 1;
    LedgerBooks books(options);
    const std::vector<Account> leaves = BalanceCore::leafAccounts();
    const orvexTDateTime to = parseDateTime("2024/12/31 23:59");
    const std::vector<Window> windows = windowsOf(BalanceCore(), Rule::BalanceSheet, leaves, to, to);
    {
        orvex::dbCursor<GeneralLedger> vouchers;
        orvex::dbQuery latestFirst;
        latestFirst = "order by ", orvexTDateTime::descending("transDate");
        ASSERT_GT(vouchers.selectByQuery(latestFirst), 1);
        const orvex::oid_t line = vouchers->vouchers[0].getOid();
        const uint32_t shortSize = 12;
        std::memcpy(const_cast<char*>(books.db().recordAt(line)), &shortSize, 4);
    }
    for (const int selectors : {0, 1, 4}) {
        SCOPED_TRACE(selectors);
        PreparedSums ahead = aheadOnAThread(books.db(), leaves, windows, selectors);
        ASSERT_TRUE(ahead.failure);
        const uint64_t taken = balance::preparedSumsTaken();
        balance::offerPreparedSums(std::move(ahead));
        try {
            balance::sumLines(leaves, windows);
            ADD_FAILURE() << "no error";
        } catch (const orvex::dbException& e) {
            EXPECT_EQ(e.getErrCode(), orvex::dbAccessToDeletedObject);
            EXPECT_NE(std::string(e.what()).find("field outside its record"), std::string::npos) << e.what();
        }
        EXPECT_EQ(balance::preparedSumsTaken(), taken + 1);
    }
    books.db().rollback();
}

// The offer is taken once, by a call that asks for what it holds while no other attachment has ended a
// transaction since; any other call reads the books itself and drops it.
TEST(PreparedSumsTest, TheOfferIsTakenOnlyByTheCallItWasMadeFor) {
    bookgen::BookOptions options;
    options.vouchers = 300;
    options.closings = 1;
    LedgerBooks books(options);
    const std::vector<Account> leaves = BalanceCore::leafAccounts();
    const orvexTDateTime to = parseDateTime("2024/12/31 23:59");
    const std::vector<Window> windows = windowsOf(BalanceCore(), Rule::BalanceSheet, leaves, to, to);
    const std::vector<double> real = balance::sumLines(leaves, windows);
    const PreparedSums made = aheadOnAThread(books.db(), leaves, windows, true);
    ASSERT_TRUE(sameBits(made.sums, real));
    // Marked sums, told apart from the real ones.
    PreparedSums marked = made;
    for (double& v : marked.sums) v = 1234.5;
    std::vector<Window> otherWindows = windows;
    otherWindows.back().till -= 1.0;
    std::vector<Account> otherAccounts(leaves.begin(), leaves.end() - 1);
    std::vector<Window> fewerWindows(windows.begin(), windows.end() - 1);

    struct Case {
        const char* what;
        std::function<void(PreparedSums&)> change;  // of the offer
        const std::vector<Account>* accounts;       // asked for
        const std::vector<Window>* windows;
        bool dropFirst;
        bool taken;
    };
    const Case cases[] = {
        {"the same accounts and windows", [](PreparedSums&) {}, &leaves, &windows, false, true},
        {"another window", [](PreparedSums&) {}, &leaves, &otherWindows, false, false},
        {"fewer accounts", [](PreparedSums&) {}, &otherAccounts, &fewerWindows, false, false},
        {"another transaction ended since",
         [](PreparedSums& p) { p.otherTransactions += 1; }, &leaves, &windows, false, false},
        {"another database", [](PreparedSums& p) { p.db = nullptr; }, &leaves, &windows, false, false},
        {"dropped", [](PreparedSums&) {}, &leaves, &windows, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreparedSums offer = marked;
        c.change(offer);
        const uint64_t taken = balance::preparedSumsTaken();
        balance::offerPreparedSums(std::move(offer));
        if (c.dropFirst) balance::dropPreparedSums();
        const std::vector<double> got = balance::sumLines(*c.accounts, *c.windows);
        EXPECT_EQ(balance::preparedSumsTaken(), taken + (c.taken ? 1 : 0));
        if (c.taken) {
            EXPECT_EQ(got, marked.sums);
        } else {
            EXPECT_TRUE(sameBits(got, balance::sumLines(*c.accounts, *c.windows)));
            EXPECT_NE(got.front(), 1234.5);
        }
        // Taken or not, the offer is gone: the next call reads the books.
        EXPECT_TRUE(sameBits(balance::sumLines(leaves, windows), real));
        EXPECT_EQ(balance::preparedSumsTaken(), taken + (c.taken ? 1 : 0));
    }
}

}  // namespace
