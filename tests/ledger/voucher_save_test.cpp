// The voucher save without a window: every refusal with its message, numbering, corrections, time and date
// rules, the closing and day limits, and what a refusal leaves in the books.
#include "voucher_save.h"

#include <gtest/gtest.h>

#include <cmath>

#include "amount.h"
#include "books_fixture.h"
#include "support/form_testing.h"
#include "support/voucher_books.h"
#include "test_clock.h"

using namespace orvex;

namespace {

// Midnight at the start of the day. Stamps count in days, so the tests add a part of a day to this
// value or subtract it from a later stamp.
const orvexTDateTime may10(2024, 5, 10, 0, 0, 0);

// Fills the cells in the order code, account name, description, debit, credit. The name stays
// empty because the save finds the account by its code.
VoucherRow line(const char* code, const char* debit, const char* credit, const char* description = "") {
    return {QString::fromUtf8(code),
            {},
            QString::fromUtf8(description),
            QString::fromUtf8(debit),
            QString::fromUtf8(credit)};
}

// A balanced two-line voucher: 1111 debit 100, 2110 credit 100.
std::vector<VoucherRow> twoLines() {
    return {line("1111", "100", ""), line("2110", "", "100")};
}

// Joins the refusal's text and its tail, where the row number or the faulty text stands. A save
// that went through gives "stored", so one table can hold refusals and successes side by side.
QString message(const SaveOutcome& o) {
    if (!o.refusal) return "stored";
    return o.refusal->defaultText + o.refusal->tail;
}

// A line as the tests compare it: the account by its code instead of a database reference, and one
// signed value, debit positive and credit negative. The defaulted comparison is exact, also for
// the double.
struct StoredLine {
    int32_t code;
    QString description;
    double value;
    bool operator==(const StoredLine&) const = default;
};

struct StoredVoucher {
    int32_t id = 0;
    double stamp = 0;
    QString remark;
    std::vector<StoredLine> lines;
};

// Copies a voucher out of the database by its number, so the result stays valid after the cursors
// are gone and after later saves. A number without a header gives nullopt, which the tests check
// before they read the lines.
std::optional<StoredVoucher> stored(int32_t number) {
    dbCursor<GeneralLedger> g;
    dbQuery q;
    q = "id=", number;
    if (g.selectByQuery(q) == 0) return std::nullopt;
    StoredVoucher v{g->id, g->transDate.stamp, QString::fromUtf16(g->remark), {}};
    dbCursor<Voucher> l;
    dbCursor<AccCat> a;
    // Follows the header's own array, so the lines come in the order they were stored and a change
    // of order fails a comparison. The code is read through the line's account reference.
    for (size_t i = 0; i < g->vouchers.length(); i++) {
        l.moveTo(g->vouchers[i]);
        a.moveTo(l->accCat);
        v.lines.push_back({a->accCode, QString::fromUtf16(l->description), l->value});
    }
    return v;
}

// The members are built in the order they are declared: the service needs books.db(), so the books
// come first. The constructor body runs after that, and the settings are in place before a test
// makes its first save.
class VoucherSave : public ::testing::Test {
  protected:
    VoucherSave() { books.addSettings(2); }
    // An empty reference means a new voucher. A correction passes the header it replaces.
    SaveOutcome save(const VoucherEntry& e, dbReference<GeneralLedger> edited = {}) {
        return service.save(e, edited);
    }

    ChartBooks books;
    KeepPictures pictures;
    VoucherSaveService service{books.db(), pictures};
};

}  // namespace

// Where the fault sits in row 3, rows 1 and 2 already balance at 100 each, so the balance refusal
// does not hide the check under test. Rows are counted from 1 in the messages.
TEST_F(VoucherSave, RefusalsGiveTheirMessagesAndStoreNothing) {
    // Takes number 7 for the "number in use" case without moving the next number, which is still 1
    // at the end of the test.
    books.addVoucher(7, may10, {{1111, 5}, {2110, -5}});
    struct Case {
        const char* name;
        VoucherEntry entry;
        QString key;
        QString text;
        // Number and time refusals name the field to return to; refusals about rows or the balance
        // name none.
        SaveFocus focus;
    };
    const std::vector<Case> cases = {
        {"unbalanced", voucherEntry("1", may10, "10:00", {line("1111", "100", ""), line("2110", "", "50")}),
         "11", "借貸未平.", SaveFocus::None},
        {"number not an integer", voucherEntry("abc", may10, "10:00", twoLines()), "2", "總帳編號必須是數值.",
         SaveFocus::Number},
        {"number whose next would overflow", voucherEntry("2147483647", may10, "10:00", twoLines()), "2",
         "總帳編號必須是數值.", SaveFocus::Number},
        {"number in use", voucherEntry("7", may10, "10:00", twoLines()), "3", "總帳編號已存在.",
         SaveFocus::Number},
        {"colon in second place", voucherEntry("1", may10, "9:30", twoLines()), "TIME_ERROR", "時間格式錯誤.",
         SaveFocus::Time},
        {"hour 24", voucherEntry("1", may10, "24:00", twoLines()), "TIME_ERROR", "時間格式錯誤.",
         SaveFocus::Time},
        {"dash for the colon", voucherEntry("1", may10, "12-00", twoLines()), "TIME_ERROR", "時間格式錯誤.",
         SaveFocus::Time},
        {"code not an integer",
         voucherEntry("1", may10, "10:00",
                      {line("1111", "100", ""), line("2110", "", "100"), line("11x", "", "")}),
         "5", "第3行帳戶編號錯誤.", SaveFocus::None},
        {"no such leaf",
         voucherEntry("1", may10, "10:00",
                      {line("1111", "100", ""), line("2110", "", "100"), line("1234", "", "")}),
         "6", "找不到第3行帳戶編號1234.", SaveFocus::None},
        {"not a leaf",
         voucherEntry("1", may10, "10:00",
                      {line("1111", "100", ""), line("2110", "", "100"), line("1220", "", "")}),
         "6", "找不到第3行帳戶編號1220.", SaveFocus::None},
        // A debit that does not read keeps the credit beside it through the totals; it is named first.
        {"a debit that does not read beside a credit",
         voucherEntry("1", may10, "10:00",
                      {line("1111", "100", ""), line("2110", "", "100"), line("1112", "abc", "5")}),
         "5", "第3行「abc」不是有效的數值.", SaveFocus::None},
        {"neither amount",
         voucherEntry("1", may10, "10:00",
                      {line("1111", "100", ""), line("2110", "", "100"), line("1112", "", "")}),
         "5", "第3行必須填寫借貸數值.", SaveFocus::None},
        {"amount that does not read",
         voucherEntry("1", may10, "10:00",
                      {line("1111", "100", ""), line("2110", "", "100"), line("1112", "abc", "")}),
         "5", "第3行「abc」不是有效的數值.", SaveFocus::None},
        // A decimal comma is no amount: named before the balance, which leaves it out.
        {"decimal comma",
         voucherEntry("1", may10, "10:00", {line("1111", "12.50", ""), line("2110", "", "12,50")}), "5",
         "第2行「12,50」不是有效的數值.", SaveFocus::None},
        {"stray commas",
         voucherEntry("1", may10, "10:00", {line("1111", "1,2,3", ""), line("2110", "", "1,2,3")}), "5",
         "第1行「1,2,3」不是有效的數值.", SaveFocus::None},
        {"every amount 0", voucherEntry("1", may10, "10:00", {line("1111", "0", ""), line("2110", "", "0")}),
         "7", "所有行數的借貸數值不可相等於 0.", SaveFocus::None},
        // Totals beyond 1e14 show "NAN": no balance either, and no conversion error escapes. (Each amount is
        // within the limit; their sum is beyond what formatAmount shows whole.)
        {"balance caption NAN",
         voucherEntry("1", may10, "10:00",
                      [] {
                          // The count of 102 matters. Less the one credit, 101 times
                          // 999,999,999,999.99 remains, about 1.01e14 and so beyond 1e14. With 101
                          // debits the balance would be 99,999,999,999,999.00, still below that
                          // bound, and the case would no longer reach "NAN".
                          std::vector<VoucherRow> rows(102, line("1111", "999,999,999,999.99", ""));
                          rows.push_back(line("2110", "", "999,999,999,999.99"));
                          return rows;
                      }()),
         "11", "借貸未平.", SaveFocus::None},
    };
    // Taken once for all cases: a refusal that left anything behind would fail its own case and
    // show up in the later ones too.
    const std::string before = bookgen::dumpBooks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SaveOutcome o = save(c.entry);
        // Has to stop the test here, since the next lines read through the optional.
        ASSERT_TRUE(o.refusal.has_value());
        EXPECT_EQ(o.refusal->key, c.key);
        EXPECT_EQ(message(o), c.text);
        EXPECT_EQ(o.refusal->focus, c.focus);
        // The commit makes permanent whatever the refused save may have left pending. Without it,
        // leftovers in the open transaction could be missed; with it the dump must still equal the
        // first one.
        books.db().commit();
        EXPECT_EQ(bookgen::dumpBooks(), before);
    }
    EXPECT_EQ(storedNumbers(), std::vector<int32_t>{7});
    // A refused number does not use up the next number either.
    EXPECT_EQ(nextNumber(), 1);
}

// An amount beyond the largest that may be booked is refused with its row and the limit's message, balanced
// or not, before anything is stored: the typed 99999999999999.99, which a double holds only as .98, among
// them. The largest amount is stored to the cent.
TEST_F(VoucherSave, AmountsBeyondTheLimitAreRefusedWithTheirRow) {
    // Several entries miss the limit narrowly: 1,000,000,000,000 is one cent above it and
    // 999999999999.991 a tenth of a cent. 1e4000 is past the range of a double, and the negative
    // entries show that the size counts, not the sign.
    const char* absurd[] = {"99999999999999.99",
                            "1,000,000,000,000",
                            "999999999999.991",
                            "1e12",
                            "1e308",
                            "99999999999999999999",
                            "1e15",
                            "100000000000000.02",
                            "1e4000",
                            "-1e15",
                            "-999,999,999,999.999"};
    const std::string before = bookgen::dumpBooks();
    for (const char* amount : absurd) {
        SCOPED_TRACE(amount);
        // The amount is first met in row 2 in all three layouts, so the message names row 2. In
        // the first two the other rows balance at 1 and 1 once the amount is left out, so nothing
        // but the limit can refuse them. In the third they do not balance, and the limit must
        // still be named first.
        for (const auto& rows : {std::vector<VoucherRow>{line("1111", "1", ""), line("2110", "", amount),
                                                         line("1112", "", "1")},
                                 std::vector<VoucherRow>{line("1111", "1", ""), line("2110", amount, ""),
                                                         line("1112", "", "1")},
                                 std::vector<VoucherRow>{line("1111", "1", ""), line("2110", amount, ""),
                                                         line("1112", "", amount)}}) {
            const SaveOutcome o = save(voucherEntry("1", may10, "10:00", rows));
            ASSERT_TRUE(o.refusal.has_value());
            EXPECT_EQ(o.refusal->key, "5");
            EXPECT_EQ(message(o), QString::fromUtf8("第2行金額超出範圍 (最大 999,999,999,999.99)."));
            books.db().commit();
            EXPECT_EQ(bookgen::dumpBooks(), before);
        }
    }
    // The same amount typed with and without grouping commas must read as one value, or the
    // voucher would not balance.
    const SaveOutcome o = save(voucherEntry(
        "1", may10, "10:00", {line("1111", "999,999,999,999.99", ""), line("2110", "", "999999999999.99")}));
    ASSERT_TRUE(o.stored()) << message(o).toStdString();
    const auto v = stored(1);
    ASSERT_TRUE(v);
    // The expected value goes through the same parser and the same narrowing to double as a typed
    // amount, so the exact comparison of the lines holds.
    const double largest = static_cast<double>(parseAmount("999999999999.99"));
    EXPECT_EQ(v->lines, (std::vector<StoredLine>{{1111, "", largest}, {2110, "", -largest}}));
    EXPECT_EQ(formatAmount(v->lines[0].value), "999,999,999,999.99");
    EXPECT_EQ(formatAmount(v->lines[1].value), "-999,999,999,999.99");
}

// The two rows after the first would make a valid voucher alone, so the empty code in row 1 is the
// sole cause. Further down a row without a code is skipped instead, as the next test shows.
TEST_F(VoucherSave, EmptyFirstCodeIsRefusedWithoutMessage) {
    const SaveOutcome o = save(voucherEntry(
        "1", may10, "10:00", {line("", "100", ""), line("1111", "100", ""), line("2110", "", "100")}));
    ASSERT_TRUE(o.refusal.has_value());
    EXPECT_TRUE(o.refusal->key.isEmpty());
    EXPECT_TRUE(o.refusal->tail.isEmpty());
    EXPECT_TRUE(storedNumbers().empty());
}

// Of four rows two are stored. The 55 has no code and counts in no total, the 0 on 1112 makes no
// line, and 1,234.5 against 1234.50 balances. The credit comes back as -1234.5.
TEST_F(VoucherSave, StoresHeaderAndLinesSkippingRowsWithoutCodeAndZeroAmounts) {
    const SaveOutcome o = save(voucherEntry("1", may10, "10:05",
                                            {line("1111", "1,234.5", "", "現金"), line("", "55", ""),
                                             line("1112", "0", ""), line("2110", "", "1234.50", "應付")},
                                            QString::fromUtf8("第一張")));
    ASSERT_TRUE(o.stored()) << message(o).toStdString();
    EXPECT_EQ(o.number, 1);
    const auto v = stored(1);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->remark, QString::fromUtf8("第一張"));
    EXPECT_DOUBLE_EQ(v->stamp, orvexTDateTime(2024, 5, 10, 10, 5, 0).stamp);
    EXPECT_EQ(v->lines, (std::vector<StoredLine>{{1111, QString::fromUtf8("現金"), 1234.5},
                                                 {2110, QString::fromUtf8("應付"), -1234.5}}));
    // The voucher took number 1, which was the next number, so that moves on to 2.
    EXPECT_EQ(nextNumber(), 2);
}

TEST_F(VoucherSave, TimeTexts) {
    struct Case {
        const char* time;
        orvexTDateTime expected;
    };
    // A single minute digit is accepted: "12:5" is 12:05. The hour needs two digits, since a colon
    // in second place is refused in the table of refusals.
    const Case cases[] = {{"23:59", orvexTDateTime(2024, 5, 10, 23, 59, 0)},
                          {"12:5", orvexTDateTime(2024, 5, 10, 12, 5, 0)},
                          {"00:00", orvexTDateTime(2024, 5, 10, 0, 0, 0)}};
    int32_t number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // Only the date part of the date picker counts.
        const orvexTDateTime picked(may10.stamp + 0.75);
        // The picked stamp lies at 18:00. Were its time part kept, "12:5" would end at 06:05 on 11
        // May instead of 12:05 on 10 May.
        ASSERT_TRUE(save(voucherEntry(QString::number(number), picked, c.time, twoLines())).stored());
        EXPECT_DOUBLE_EQ(stored(number)->stamp, c.expected.stamp);
        number++;
    }
    // 23:59:00 stands for the end of the day: its stamp is one millisecond short of the next
    // midnight. Taken literally it would be 0.999306 of a day, far outside the tolerance of 1e-9.
    // The closing rule depends on this.
    EXPECT_NEAR(orvexTDateTime(2024, 5, 10, 23, 59, 0).stamp - may10.stamp, 1.0 - 0.001 / 86400, 1e-9);
}

// A new voucher moves the next number only when its own number reaches it. From 10, saving 5
// leaves 10 and saving 10 gives 11. 2147483646 is the highest number a voucher can have, because
// the number after it must still fit 32 bits.
TEST_F(VoucherSave, NumberingOfNewVouchers) {
    setNextNumber(books.db(), 10);
    ASSERT_TRUE(save(voucherEntry("5", may10, "10:00", twoLines())).stored());
    EXPECT_EQ(nextNumber(), 10);
    ASSERT_TRUE(save(voucherEntry("10", may10, "10:00", twoLines())).stored());
    EXPECT_EQ(nextNumber(), 11);
    ASSERT_TRUE(save(voucherEntry("2147483646", may10, "10:00", twoLines())).stored());
    EXPECT_EQ(nextNumber(), 2147483647);
}

// A correction stores a new header in place of the old one, so a reference to the old header is of
// no use afterwards. The steps build on each other: the header returned by one save is the one
// edited by the next.
TEST_F(VoucherSave, Corrections) {
    const auto three = books.addVoucher(3, may10, {{1111, 5}, {2110, -5}});
    books.addVoucher(4, may10, {{1112, 7}, {2110, -7}});
    setNextNumber(books.db(), 5);
    const std::string before = bookgen::dumpBooks();

    // To another stored number: refused, and the corrected voucher is back as it was.
    SaveOutcome o = save(voucherEntry("4", may10, "10:00", twoLines()), three);
    EXPECT_EQ(message(o), QString::fromUtf8("總帳編號已存在."));
    books.db().commit();
    EXPECT_EQ(bookgen::dumpBooks(), before);

    // Keeping its number: replaced under a new identity; the next number is not touched.
    o = save(voucherEntry("3", may10, "11:00", twoLines()), three);
    ASSERT_TRUE(o.stored());
    {
        // Reads through the returned reference to show that it leads to the new header. The block
        // ends the cursor before the commit.
        dbCursor<GeneralLedger> g;
        EXPECT_EQ(g.moveTo(o.header)->id, 3);
    }
    books.db().commit();
    EXPECT_EQ(storedNumbers(), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(stored(3)->lines.front().value, 100);

    // Renumbered: the old header goes, the new one carries the number.
    const SaveOutcome renumbered = save(voucherEntry("8", may10, "11:00", twoLines()), o.header);
    ASSERT_TRUE(renumbered.stored());
    books.db().commit();
    EXPECT_EQ(storedNumbers(), (std::vector<int32_t>{4, 8}));
    // Number 8 is above the next number 5, yet 5 stays: corrections do not move it, unlike new
    // vouchers.
    EXPECT_EQ(nextNumber(), 5);
}

TEST_F(VoucherSave, ClosingInstantIsRefusedAndTheNextDayPasses) {
    // 23:59 is the last millisecond of 31 March. A voucher at exactly that instant is still
    // refused, and 00:00 on 1 April, one millisecond later, is the first that passes.
    books.addClosing(orvexTDateTime(2024, 3, 31, 23, 59, 0), 1111);
    const orvexTDateTime mar31(2024, 3, 31, 0, 0, 0);
    const orvexTDateTime apr1(2024, 4, 1, 0, 0, 0);
    struct Case {
        orvexTDateTime date;
        const char* time;
        bool stored;
    };
    const Case cases[] = {{mar31, "10:00", false}, {mar31, "23:59", false}, {apr1, "00:00", true}};
    int32_t number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // The number goes up after refusals too, so no case can fail because its number is in use.
        const SaveOutcome o = save(voucherEntry(QString::number(number++), c.date, c.time, twoLines()));
        EXPECT_EQ(o.stored(), c.stored);
        if (!c.stored) {
            EXPECT_EQ(message(o), QString::fromUtf8("傳票日期不能在結帳之前."));
            EXPECT_EQ(o.refusal->focus, SaveFocus::Date);
        }
    }
}

TEST_F(VoucherSave, DayLimitsForNewVouchersOnly) {
    // The clock is declared before the scope that installs it and so outlives it. "Today" is fixed
    // at 31 May, or the expected days would shift with the date of the run.
    bookgen::FixedClock clock(QDateTime(QDate(2024, 5, 31), QTime(15, 0)));
    ScopedClock installed(clock);
    setDayLimit(books.db(), 30);
    struct Case {
        orvexTDateTime date;
        const char* text;
    };
    // The limit of 30 counts whole days. 1 May lies 30 days before 31 May and is refused; 2 May
    // lies 29 days before and passes. The time of day plays no part: today at 23:59 is stored
    // although the clock says 15:00.
    const Case cases[] = {{orvexTDateTime(2024, 6, 1, 0, 0, 0), "[科目表設定], 傳票日期不能在今天之後."},
                          {orvexTDateTime(2024, 5, 1, 0, 0, 0), "[科目表設定], 傳票日期不能在30天前."},
                          {orvexTDateTime(2024, 5, 2, 0, 0, 0), "stored"},
                          {orvexTDateTime(2024, 5, 31, 0, 0, 0), "stored"}};
    int32_t number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(message(save(voucherEntry(QString::number(number++), c.date, "23:59", twoLines()))),
                  QString::fromUtf8(c.text));
    }
    // A correction may move to a day beyond the limit.
    const auto old = books.addVoucher(50, orvexTDateTime(2024, 5, 20, 0, 0, 0), {{1111, 5}, {2110, -5}});
    EXPECT_TRUE(
        save(voucherEntry("50", orvexTDateTime(2024, 5, 1, 0, 0, 0), "10:00", twoLines()), old).stored());
}

// Compares what is in the file itself, not what this process has in memory. The books are closed
// before each dump by the other process and opened again for the saves between them.
TEST_F(VoucherSave, RefusedSaveLeavesTheFileAsANewProcessReadsIt) {
    const auto one = books.addVoucher(1, may10, {{1111, 5}, {2110, -5}});
    books.addVoucher(2, may10, {{1112, 7}, {2110, -7}});
    books.close();
    const std::string before = dumpBooksInNewProcess(books.path());
    // An empty dump would make the comparison at the end worthless, so it stops the test.
    ASSERT_FALSE(before.empty());
    books.reopen();
    // One refusal after the header and two lines were stored, one after a correction removed its voucher.
    EXPECT_FALSE(save(voucherEntry("3", may10, "10:00",
                                   {line("1111", "100", ""), line("2110", "", "100"), line("9999", "1", "")}))
                     .stored());
    dbReference<GeneralLedger> first = one;
    // Number 2 belongs to the other voucher, so the correction of voucher 1 is refused and both
    // must be in the file as before.
    EXPECT_FALSE(save(voucherEntry("2", may10, "10:00", twoLines()), first).stored());
    books.close();
    EXPECT_EQ(dumpBooksInNewProcess(books.path()), before);
    books.reopen();
}

TEST(VoucherTotals, CountDebitsAndCreditsOfRowsWithCode) {
    // There are no books and no settings in this test, so it sets the global number of decimals
    // itself; the expected captions have two.
    DecimalPlaces = 2;
    // Debit is the 1,000 of row 1 alone and credit the 400.5 of row 2, so the balance is 599.50. A
    // debit of 0 does not count and lets the credit beside it count. The 99 has no code, and the
    // "x" beside the 7 keeps that 7 out.
    std::vector<VoucherRow> rows = {line("1111", "1,000", "3"), line("2110", "0", "400.5"),
                                    line("", "99", ""), line("1112", "x", "7"), line("2210", "", "x")};
    const VoucherTotals t = VoucherSaveService::totals(rows);
    EXPECT_EQ(t.debit, "1,000.00");
    EXPECT_EQ(t.credit, "400.50");
    EXPECT_EQ(t.balance, "599.50");
    EXPECT_EQ(rows[0][4], "");   // a counted debit empties the credit
    EXPECT_EQ(rows[1][3], "");   // a counted credit empties the debit
    EXPECT_EQ(rows[3][4], "7");  // a row that does not read is left alone

    // An amount beyond the limit, which the save refuses, counts in no total (the captions never show a sum
    // whose cents are lost), and empties the other cell as a counted one does.
    rows = {line("1111", "1,000", ""), line("2110", "99999999999999.99", "5"), line("2120", "", "1e15"),
            line("1112", "", "999,999,999,999.99")};
    // The 5 beside the oversized debit is emptied and not counted, so 1,000.00 less
    // 999,999,999,999.99 remains.
    const VoucherTotals over = VoucherSaveService::totals(rows);
    EXPECT_EQ(over.debit, "1,000.00");
    EXPECT_EQ(over.credit, "999,999,999,999.99");
    EXPECT_EQ(over.balance, "-999,999,998,999.99");
    EXPECT_EQ(rows[1][4], "");
    // The oversized text itself stays in its cell, where the save can still name it.
    EXPECT_EQ(rows[2][4], "1e15");
}
