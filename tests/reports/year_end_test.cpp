// The year-end closing service: the values a closing stores on hand-written books and against the fixture's
// own closings on generated books, the refusals, the default dates, the equity list, the cancel, and a
// failure at every write rolling everything back.
#include "year_end.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "amount.h"
#include "books_fixture.h"
#include "storage/integrity.h"
#include "support/ledger_books.h"

using namespace orvex;
using yearend::ClosingService;

namespace {

// Rounds to whole cents, halves away from zero, so that two sums of doubles built in a different
// order compare equal: 619.9999999 and 620.0 both give 62000.
int64_t cents(double v) {
    return std::llround(v * 100.0);
}

// Gives the last moment of the day, 23:59:59.999, which is the stamp a closing carries. Lines
// dated any time on that day therefore fall into the closing, and a line at 00:00 on the next day
// does not.
orvexTDateTime closingDay(const char* date) {
    orvexTDateTime d = parseDateTime(date);
    d.setTime("23:59");
    return d;
}

// The hand-written books without their closings.
bookgen::SmallBooks openBooks() {
    // Clearing the closings lets each test choose which ones the fixture writes and which ones the
    // service makes.
    bookgen::SmallBooks b = handWrittenBooks();
    b.closings.clear();
    return b;
}

// The values of the latest closing by account code, and its profitLost.
struct Stored {
    // Keyed by account code, not by record reference, so that results from different database
    // files can be compared.
    std::map<int32_t, double> values;
    double profitLost = 0.0;
    // Stays 0 when no closing is stored or when the closing account reference is null.
    int32_t closeCat = 0;
};

// Reads the newest closing by date and follows its value references to the accounts. Without a
// closing it returns the empty defaults at once, before AccValue is looked at.
Stored latestStored() {
    Stored out;
    dbCursor<YearEnd> y;
    dbQuery q;
    // The comma appends to the query: the assignment binds first and starts it with "order by ",
    // then the descending field is added. The cursor then stands on the latest closing, so no
    // further move is needed.
    q = "order by ", orvexTDateTime::descending("transDate");
    if (y.selectByQuery(q) == 0) return out;
    out.profitLost = y->profitLost;
    dbCursor<YearEndValue> v;
    dbCursor<AccCat> a;
    for (size_t i = 0; i < y->yearEndValues.length(); i++) {
        v.moveTo(dbReference<YearEndValue>(y->yearEndValues[i]));
        a.moveTo(v->accCat);
        out.values[a->accCode] = v->value;
    }
    dbCursor<AccValue> s;
    if (s.selectAll() > 0 && !s->closeCat.isNull()) {
        a.moveTo(s->closeCat);
        out.closeCat = a->accCode;
    }
    return out;
}

// The closings as text, amounts in cents (a closing sums doubles; the fixture plans in cents), and the rest
// of the books as dumped.
std::string closingsAndBooks() {
    // Builds one comparable text for a whole database. The closings are written out oldest first
    // with amounts in cents, then closeCat, then the dump without the lines that would repeat
    // those amounts as raw doubles.
    std::string out;
    dbCursor<YearEnd> y;
    dbQuery q;
    q = "order by ", orvexTDateTime::ascending("transDate");
    dbCursor<YearEndValue> v;
    dbCursor<AccCat> a;
    if (y.selectByQuery(q) > 0) {
        do {
            out += y->transDate.dateText() + " " + std::to_string(y->transDate.stamp) + " " +
                   std::to_string(cents(y->profitLost)) + ":";
            for (size_t i = 0; i < y->yearEndValues.length(); i++) {
                v.moveTo(dbReference<YearEndValue>(y->yearEndValues[i]));
                a.moveTo(v->accCat);
                out += " " + std::to_string(a->accCode) + "=" + std::to_string(cents(v->value));
            }
            out += "\n";
        } while (y.next() != nullptr);
    }
    const Stored s = latestStored();
    out += "closeCat " + std::to_string(s.closeCat) + "\n";
    const std::string dump = bookgen::dumpBooks();
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        // The last line may lack a newline; taking the end of the text instead keeps it, and the
        // next start then passes the size and ends the loop.
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(start, end - start);
        // rfind with position 0 is a starts-with test. The prefix "YearEnd" also matches lines
        // starting with "YearEndValue", so both kinds are dropped here; their contents are already
        // in the text above in cents.
        if (line.rfind("YearEnd", 0) != 0 && line.rfind("AccValue", 0) != 0) out += line + "\n";
        start = end + 1;
    }
    return out;
}

// The service takes a position in the equity list, not an account code, and that list changes once
// a closing exists, so the position is looked up afresh for each closing. A missing code is a
// non-fatal failure and gives -1.
int equityIndex(int32_t code) {
    const auto list = ClosingService::equityList();
    for (size_t i = 0; i < list.items.size(); i++) {
        // The space after the code keeps a shorter code from matching a longer one, as 310 would
        // match "3101 ...".
        if (list.items[i].startsWith(QString::number(code) + " ")) return int(i);
    }
    ADD_FAILURE() << "no equity item " << code;
    return -1;
}

// Closes at the day's end with the profit as the form would show it.
void closeAt(LedgerBooks& books, const char* date, int32_t equity) {
    ClosingService service(books.db());
    const orvexTDateTime T = closingDay(date);
    const auto refusal = service.close(T, ClosingService::profitText(T), equityIndex(equity));
    // A fatal assertion in a helper only leaves the helper; the calling test goes on, so code
    // after closeAt still runs when the closing was refused.
    ASSERT_FALSE(refusal.has_value()) << refusal->key.toStdString();
}

}  // namespace

// Profit is the negated sum of the income and expense lines since the previous closing, and it is
// added to the chosen equity account as a credit. In the first case 3101 goes from -1000 to -1350;
// in the second the loss of 55 brings it from -1350 to -1295. Income and expense accounts are not
// reset: 4101 goes on from -550 to -620.
TEST(YearEndTest, ClosingValuesOfTheHandWrittenBooks) {
    struct Case {
        const char* what;
        // The list inside a closing names the accounts that closing does not hold. With 1102 left
        // out, the next closing gives it only the later 300 instead of 400 + 300 = 700.
        std::vector<bookgen::SmallClosing> before;  // written by the fixture
        const char* date;                           // closed by the service
        const char* profit;                         // shown before the closing
        std::map<int32_t, double> values;
    };
    // Up to 2024/03/31: 1101 950, 1102 400, 3101 -1000, 4101 -550, 6101 200 (profit 350).
    // 2024/04/01 - 06/30: 1101 -330, 1102 300, 2101 -25, 4101 -70, 6101 100, 6102 25 (profit -55).
    const Case cases[] = {
        {"first closing",
         {},
         "2024/03/31",
         "350.00",
         {{1101, 950}, {1102, 400}, {2101, 0}, {3101, -1350}, {4101, -550}, {6101, 200}, {6102, 0}}},
        {"second closing: first values plus later lines, 00:00 after the first counted",
         {{"2024/03/31", {}}},
         "2024/06/30",
         "-55.00",
         {{1101, 620}, {1102, 700}, {2101, -25}, {3101, -1295}, {4101, -620}, {6101, 300}, {6102, 25}}},
        {"an account the first closing did not hold starts from 0",
         {{"2024/03/31", {1102}}},
         "2024/06/30",
         "-55.00",
         {{1101, 620}, {1102, 300}, {2101, -25}, {3101, -1295}, {4101, -620}, {6101, 300}, {6102, 25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bookgen::SmallBooks b = openBooks();
        b.closings = c.before;
        LedgerBooks books(b);
        // Has to be read before the closing is made, because the profit covers only the lines
        // after the latest closing.
        EXPECT_EQ(ClosingService::profitText(closingDay(c.date)).toStdString(), c.profit);
        closeAt(books, c.date, 3101);
        const Stored s = latestStored();
        // Credits are stored as negative amounts, so a displayed profit of 350.00 is stored as
        // -350 and a loss of 55 as +55.
        EXPECT_EQ(cents(s.profitLost), -cents(parseAmount(c.profit)));
        EXPECT_EQ(s.closeCat, 3101);
        for (const auto& [code, value] : c.values) EXPECT_EQ(cents(s.values.at(code)), cents(value)) << code;
        // Every leaf, childless roots included, gets a value.
        EXPECT_EQ(s.values.count(5000), 1u);
        EXPECT_EQ(cents(s.values.at(5000)), 0);
    }
}

// The closing carries the amount parsed from the displayed text, not the exact sum. With no
// decimals an income of 1000.4 shows as "1,000" and 999.6 also shows as "1,000"; both carry -1000
// to equity, while 4101 keeps its unrounded balance.
TEST(YearEndTest, ProfitIsCarriedAsDisplayed) {
    struct Case {
        int decimals;
        double income;
        const char* shown;
        double carried;
    };
    const Case cases[] = {
        {2, 1000, "1,000.00", -1000}, {0, 1000.4, "1,000", -1000}, {0, 999.6, "1,000", -1000}};
    // DecimalPlaces outlives this test, so its value is saved here and put back after the loop;
    // otherwise later tests in the same process would format with no decimals.
    const int saved = DecimalPlaces;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        DecimalPlaces = c.decimals;
        bookgen::SmallBooks b;
        b.accounts = {{1101, u"現金"}, {3101, u"股本"}, {3102, u"累積盈虧"}, {4101, u"銷貨收入"}};
        // The count stored in the books is set to match DecimalPlaces for each case.
        b.decimals = int8_t(c.decimals);
        b.vouchers = {
            {1, "2024/02/01 0:00", u"銷貨", {{1101, c.income, u"收現"}, {4101, -c.income, u"銷貨"}}}};
        LedgerBooks books(b);
        const orvexTDateTime T = closingDay("2024/12/31");
        EXPECT_EQ(ClosingService::profitText(T).toStdString(), c.shown);
        closeAt(books, "2024/12/31", 3102);
        const Stored s = latestStored();
        EXPECT_DOUBLE_EQ(s.profitLost, c.carried);
        EXPECT_DOUBLE_EQ(s.values.at(3102), c.carried);  // a credit to the equity account
        EXPECT_DOUBLE_EQ(s.values.at(3101), 0.0);
        EXPECT_DOUBLE_EQ(s.values.at(4101), -c.income);
    }
    DecimalPlaces = saved;
}

// Uses the fixture's planned closings as the expected result and has the service make the same
// closings on the same vouchers. The seed is fixed, so a failure can be repeated.
TEST(YearEndTest, ClosingsEqualTheFixturesOwnOnGeneratedBooks) {
    bookgen::BookOptions options;
    options.vouchers = 600;
    options.closings = 3;
    options.seed = 7;
    const bookgen::BookPlan full = bookgen::planBooks(options);
    std::string expected;
    {
        orvex::testing::TempDir dir;
        // Declared after the directory and therefore destroyed before it, so the books file is
        // gone from use when the directory is cleaned up.
        bookgen::BooksFile file(dir.path() + "/full.orv");
        bookgen::writeBooks(file.db(), full);
        expected = closingsAndBooks();
    }
    // The fixture's first closings, then the rest closed by the service.
    for (size_t kept : {size_t(0), size_t(2)}) {
        // With 0 kept the service makes all the planned closings; with 2 kept it has to continue
        // from values the fixture wrote.
        SCOPED_TRACE(kept);
        bookgen::BookPlan plan = full;
        plan.closings.resize(kept);
        orvex::testing::TempDir dir;
        bookgen::BooksFile file(dir.path() + "/part.orv");
        bookgen::writeBooks(file.db(), plan);
        ClosingService service(file.db());
        // The closings must be made in date order, since a date not after the latest closing is
        // refused.
        for (size_t i = kept; i < full.closings.size(); i++) {
            // The planned stamp is reused as it is, because closingsAndBooks compares stamps as
            // well as dates.
            const orvexTDateTime T(full.closings[i].stamp);
            // The plan holds the equity account as an index into the chart of accounts. It is
            // turned into a code here and then into a position in the list the service offers at
            // that moment, which is a different index.
            const int32_t equity = bookgen::chartOfAccounts()[size_t(full.closings[i].equity)].code;
            ASSERT_FALSE(service.close(T, ClosingService::profitText(T), equityIndex(equity)).has_value());
        }
        EXPECT_EQ(closingsAndBooks(), expected);
    }
}

TEST(YearEndTest, RefusalsStoreNothing) {
    {
        bookgen::SmallBooks b = handWrittenBooks();
        LedgerBooks books(b);
        ClosingService service(books.db());
        const std::string before = bookgen::dumpBooks();
        struct Case {
            const char* date;
            const char* key;
        };
        // The latest closing is 2024/06/30 23:59:59.999.
        for (const Case& c : {Case{"2024/06/30", "2"}, Case{"2024/05/31", "2"}}) {
            const orvexTDateTime T = closingDay(c.date);
            const auto refusal = service.close(T, ClosingService::profitText(T), 0);
            ASSERT_TRUE(refusal.has_value()) << c.date;
            EXPECT_EQ(refusal->key.toStdString(), c.key);
            EXPECT_EQ(refusal->defaultText, QString::fromUtf8("結帳日期必須在上次結帳之後."));
        }
        EXPECT_EQ(bookgen::dumpBooks(), before);
    }
    // No equity leaf account: the closing has nowhere to carry the result.
    bookgen::SmallBooks none;
    none.accounts = {{1101, u"現金"}, {4101, u"銷貨收入"}};
    none.vouchers = {{1, "2024/02/01 0:00", u"銷貨", {{1101, 10, u"收現"}, {4101, -10, u"銷貨"}}}};
    LedgerBooks noEquity(none);
    {
        // The fixture writes every root; without sub-accounts the root 3000 is an equity leaf itself.
        dbCursor<AccCat> root(dbCursorWritable);
        dbQuery q;
        q = "type=3";
        // No account of type 3 was given above, so the root is the one match. Removing it leaves
        // the equity list empty.
        ASSERT_EQ(root.selectByQuery(q), 1);
        root.removeCurrent();
        noEquity.db().commit();
    }
    EXPECT_TRUE(ClosingService::equityList().items.empty());
    EXPECT_EQ(ClosingService::equityList().selected, -1);
    // Taken after the root is removed, so it is the baseline for both refusals below.
    const std::string empty = bookgen::dumpBooks();
    ClosingService s2(noEquity.db());
    const orvexTDateTime T = closingDay("2024/12/31");
    // -1 is the selection that an empty list reports.
    const auto refusal = s2.close(T, ClosingService::profitText(T), -1);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->key.toStdString(), "6");
    EXPECT_EQ(refusal->defaultText, QString::fromUtf8("沒有股本明細帳戶, 不能結帳."));
    // Cancel without a closing.
    const auto cancelled = s2.cancel();
    ASSERT_TRUE(cancelled.refusal.has_value());
    EXPECT_EQ(cancelled.refusal->key.toStdString(), "4");
    EXPECT_EQ(bookgen::dumpBooks(), empty);
}

// Without a closing the proposal is the last March 31 strictly before today: on 2025/03/31 itself
// it is still 2024/03/31. With a closing it is one year after that closing, whatever today is.
// February 29 becomes February 28 in a common year, but February 28 stays the 28th in a leap year.
TEST(YearEndTest, DefaultDates) {
    struct Case {
        const char* today;
        const char* latest;  // "" without a closing
        const char* proposed;
    };
    const Case cases[] = {
        {"2025/02/15", "", "2024/03/31"},           {"2025/04/01", "", "2025/03/31"},
        {"2025/03/31", "", "2024/03/31"},           {"2025/02/15", "2024/03/31", "2025/03/31"},
        {"2025/02/15", "2025/03/31", "2026/03/31"}, {"2025/02/15", "2024/02/29", "2025/02/28"},
        {"2025/02/15", "2023/02/28", "2024/02/28"},
    };
    for (const Case& c : cases) {
        std::optional<orvexTDateTime> latest;
        if (*c.latest) latest = closingDay(c.latest);
        const orvexTDateTime d = ClosingService::defaultDate(parseDateTime(c.today), latest);
        EXPECT_EQ(d.dateText(), parseDateTime(c.proposed).dateText()) << c.today << " " << c.latest;
        // The date text alone would not show a wrong time of day, so the whole stamp is compared
        // too.
        EXPECT_EQ(d.stamp, closingDay(c.proposed).stamp) << "at 23:59:59.999";
    }
}

// Checks that the date shortened to February 28 can really be used: it lies after the leap-day
// closing, so the service accepts it and a second closing is stored.
TEST(YearEndTest, LeapDayClosingThenTheProposedDate) {
    bookgen::SmallBooks b = openBooks();
    LedgerBooks books(b);
    closeAt(books, "2024/02/29", 3101);
    const orvexTDateTime next =
        ClosingService::defaultDate(parseDateTime("2025/01/10"), ClosingService::latestClosing());
    EXPECT_EQ(next.stamp, closingDay("2025/02/28").stamp);
    ClosingService service(books.db());
    EXPECT_FALSE(service.close(next, ClosingService::profitText(next), equityIndex(3101)).has_value());
    EXPECT_EQ(ClosingService::closingCount(), 2);
}

// Before the first closing the list offers every equity leaf and can be changed. After it the
// account is fixed: with 3102 chosen the list is 3101 and 3102, with position 1 selected. It opens
// again only when the last closing is cancelled.
TEST(YearEndTest, EquityListAndCancel) {
    bookgen::SmallBooks b = openBooks();
    b.accounts.push_back({3102, u"股本"});
    b.accounts.push_back({3103, u"本期盈餘"});
    b.accounts.push_back({3104, u"資本公積"});
    LedgerBooks books(b);
    auto list = ClosingService::equityList();
    ASSERT_EQ(list.items.size(), 4u);
    // Two names hold "盈": the later one is preselected.
    EXPECT_EQ(list.items[size_t(list.selected)], QString::fromUtf8("3103 本期盈餘"));
    EXPECT_TRUE(list.enabled);

    // The dumps taken before each closing are what each cancel must restore, in reverse order.
    const std::string open = bookgen::dumpBooks();
    closeAt(books, "2024/03/31", 3102);
    list = ClosingService::equityList();
    ASSERT_EQ(list.items.size(), 2u);  // ends at the closing account
    EXPECT_EQ(list.selected, 1);
    EXPECT_FALSE(list.enabled);
    const std::string one = bookgen::dumpBooks();
    closeAt(books, "2024/06/30", 3102);

    ClosingService service(books.db());
    auto cancelled = service.cancel();
    EXPECT_FALSE(cancelled.refusal.has_value());
    // The result names the closing that was removed, which is the latest one.
    EXPECT_EQ(cancelled.stamp.stamp, closingDay("2024/06/30").stamp);
    // One closing is still stored, so the equity account stays fixed.
    EXPECT_FALSE(ClosingService::equityList().enabled);
    EXPECT_EQ(bookgen::dumpBooks(), one);
    cancelled = service.cancel();
    EXPECT_FALSE(cancelled.refusal.has_value());
    EXPECT_TRUE(ClosingService::equityList().enabled);
    EXPECT_EQ(latestStored().closeCat, 0);
    EXPECT_EQ(bookgen::dumpBooks(), open);
}

// The closing that follows a profit preview of the same period takes the preview's sums only while the books
// are as the preview read them: a voucher stored after it, or one that the preview saw and a rollback took
// back, is counted as the books now hold it.
TEST(YearEndTest, AClosingAfterThePreviewCountsTheBooksAsTheyAreNow) {
    LedgerBooks books(openBooks());
    ClosingService service(books.db());
    const orvexTDateTime T = closingDay("2024/12/31");
    // Stores a balanced voucher, header first because the lines refer to it. It does not commit,
    // so the caller decides whether the voucher is kept or rolled back.
    const auto voucher = [&](int32_t id, double amount) {
        GeneralLedger g;
        g.id = id;
        g.transDate = parseDateTime("2024/09/01");
        const dbReference<GeneralLedger> header = insertRecord(g);
        for (const auto& [code, value] : {std::pair{1101, amount}, std::pair{4101, -amount}}) {
            Voucher v;
            v.accCat = dbReference<AccCat>(account(code).oid);
            v.value = value;
            v.generalLedger = header;
            insertRecord(v);
        }
    };
    // Closes, keeps the stored values and cancels again, so that each use starts from books
    // without a closing and covers the same period. The assertions only leave the lambda, which is
    // why the calls are wrapped in ASSERT_NO_FATAL_FAILURE.
    const auto closeWith = [&](const QString& profit, Stored& stored) {
        ASSERT_FALSE(service.close(T, profit, equityIndex(3101)).has_value());
        stored = latestStored();
        ASSERT_FALSE(service.cancel().refusal.has_value());
    };
    Stored before;
    ASSERT_NO_FATAL_FAILURE(closeWith(ClosingService::profitText(T), before));

    // Stored and committed after the preview: counted, though the carried profit is the preview's.
    const QString preview = ClosingService::profitText(T);
    voucher(901, 123.0);
    books.db().commit();
    Stored after;
    ASSERT_NO_FATAL_FAILURE(closeWith(preview, after));
    EXPECT_EQ(cents(after.values.at(1101)), cents(before.values.at(1101)) + 12300);
    EXPECT_EQ(cents(after.values.at(4101)), cents(before.values.at(4101)) - 12300);
    // The profit comes from the text passed in, so it stays at the preview's amount while the
    // account values above include the new 123.00.
    EXPECT_EQ(cents(after.profitLost), cents(before.profitLost));

    // Seen by a preview in the transaction that stored it, then rolled back: not counted.
    voucher(902, 77.0);
    // Shows that the preview did read the uncommitted voucher; without this the rollback below
    // would prove nothing.
    EXPECT_NE(ClosingService::profitText(T), preview);
    books.db().rollback();
    Stored rolledBack;
    ASSERT_NO_FATAL_FAILURE(closeWith(ClosingService::profitText(T), rolledBack));
    // The values still include the committed 123.00 but not the 77.00. 3101 is not compared,
    // because the fresh profit text now includes the 123.00 that the earlier closing did not
    // carry.
    EXPECT_EQ(cents(rolledBack.values.at(1101)), cents(after.values.at(1101)));
    EXPECT_EQ(cents(rolledBack.values.at(4101)), cents(after.values.at(4101)));
}

TEST(YearEndTest, AFailureAtAnyWriteRollsBack) {
    bookgen::SmallBooks b = openBooks();
    b.closings = {{"2024/03/31", {}}};
    LedgerBooks books(b);
    // Leaves without any lines also get a value, so this count decides how many writes a closing
    // makes: 1 + 10 + 1 = 12. Adding an account to the hand-written books changes it.
    const int leaves = 10;  // the seven and the roots 5000, 7000, 8000
    const std::string before = bookgen::dumpBooks();
    const orvexTDateTime T = closingDay("2024/06/30");
    // Writes: the closing, one value per leaf, closeCat.
    for (int k : {1, 2, 1 + leaves / 2, 1 + leaves, 2 + leaves}) {
        SCOPED_TRACE(k);
        // A new service for each round keeps the write count of one round from reaching into the
        // next.
        ClosingService service(books.db());
        service.failAfterWrite(k);
        EXPECT_THROW(service.close(T, ClosingService::profitText(T), equityIndex(3101)), dbException);
        EXPECT_EQ(bookgen::dumpBooks(), before);
        // The dump shows the books as the open database reads them; this checks the file's
        // structure as well.
        EXPECT_TRUE(dbCheckFileIntegrity(books.path(), true).ok());
    }
    // Cancel: the removal, then the cleared closeCat (the only closing).
    for (int k : {1, 2}) {
        SCOPED_TRACE(k);
        ClosingService service(books.db());
        service.failAfterWrite(k);
        EXPECT_THROW(service.cancel(), dbException);
        EXPECT_EQ(bookgen::dumpBooks(), before);
    }
    // The commit itself fails.
    bool failing = true;
    // The fixture is given the address of the flag, so commits fail until the flag is cleared
    // below.
    books.failCommitsWhile(&failing);
    {
        ClosingService service(books.db());
        // Any exception type is accepted here, unlike the failed writes above, which must throw
        // dbException.
        EXPECT_ANY_THROW(service.close(T, ClosingService::profitText(T), equityIndex(3101)));
        // Runs on the service whose closing has just failed, so a failed commit must leave it able
        // to start another operation.
        EXPECT_ANY_THROW(service.cancel());
    }
    failing = false;
    EXPECT_EQ(bookgen::dumpBooks(), before);
    EXPECT_TRUE(dbCheckFileIntegrity(books.path(), true).ok());
    // A later closing and cancel succeed.
    closeAt(books, "2024/06/30", 3101);
    EXPECT_EQ(ClosingService::closingCount(), 2);
    ClosingService service(books.db());
    EXPECT_FALSE(service.cancel().refusal.has_value());
    // A closing followed by its cancel brings back the same dump, so the earlier failures left
    // nothing behind.
    EXPECT_EQ(bookgen::dumpBooks(), before);
}

// Six closings are stored and five are shown, oldest on the left. Columns 0 and 1 come before the
// closings, so column 2 is 2024/02/29, column 4 is 2024/04/30 and column 6 is 2024/06/30.
TEST(YearEndTest, HistoryShowsTheFiveLatestClosings) {
    bookgen::SmallBooks b;
    b.accounts = {
        {1101, u"現金"}, {2101, u"應付帳款"}, {3101, u"累積盈虧"}, {4101, u"銷貨收入"}, {1102, u"銀行存款"}};
    b.closeCat = 3101;
    b.vouchers = {
        {1, "2024/01/10 0:00", u"銷貨", {{1101, 1000, u"收現"}, {4101, -1000, u"銷貨"}}},
        {2, "2024/02/10 0:00", u"賒購", {{1101, 500, u"現金"}, {2101, -500, u"應付"}}},
        {3, "2024/05/10 0:00", u"存款", {{1102, 200, u"存款"}, {1101, -200, u"提領"}}},
    };
    // The first closing holds the profit of 1,000; 1102 came after the fourth.
    b.closings = {{"2024/01/31", {}},     {"2024/02/29", {}}, {"2024/03/31", {}},
                  {"2024/04/30", {1102}}, {"2024/05/31", {}}, {"2024/06/30", {}}};
    // The fourth text labels the net result row and the fifth is what a zero or absent value
    // shows.
    const std::vector<QString> texts = {"k1", "k2", "k3", QString::fromUtf8("損益"), "0"};
    {
        LedgerBooks books(b);
        const auto rows = yearend::historyCells(texts);
        // Guards the direct use of rows 0 and 1, the dates and the net result.
        ASSERT_GE(rows.size(), 2u);
        std::vector<QString> dates(rows[0].begin() + 2, rows[0].end());
        EXPECT_EQ(dates, (std::vector<QString>{"2024/02/29", "2024/03/31", "2024/04/30", "2024/05/31",
                                               "2024/06/30"}));
        EXPECT_EQ(rows[1][1], QString::fromUtf8("損益"));
        EXPECT_EQ(rows[1][2], "0");  // nothing moved after the first closing
        auto row = [&](int32_t code) {
            for (const auto& r : rows) {
                if (r[1].startsWith(QString::number(code) + " ")) return r;
            }
            ADD_FAILURE() << code;
            return std::vector<QString>{};
        };
        EXPECT_EQ(row(2101)[2], "500.00");  // a liability's -500
        // The debits and credits up to the last closing: 1000 + 500 - 200 = 1300.
        EXPECT_EQ(row(1101)[6], "1,300.00");
        EXPECT_EQ(row(3101)[2], "1,000.00");  // the carried profit, a credit
        EXPECT_EQ(row(1102)[4], "0");         // not held by that closing
        EXPECT_EQ(row(1102)[6], "200.00");
    }

    // The first closing's net result reads as the profit it carried.
    b.closings = {{"2024/01/31", {}}};
    LedgerBooks one(b);
    // With a single closing column 2 is that closing, and its stored -1000 is shown with the sign
    // turned.
    EXPECT_EQ(yearend::historyCells(texts)[1][2], "1,000.00");
}
