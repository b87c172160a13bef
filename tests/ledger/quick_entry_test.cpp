// The quick-entry rules without a window: the opening balance around closings and today, the running
// balance, the short forms of dates and sums, the save of a sheet with its refusals, and the workbook rows.
#include "quick_entry.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

#include "amount.h"
#include "books_fixture.h"
#include "convert_error.h"
#include "support/form_testing.h"
#include "support/voucher_books.h"
#include "test_clock.h"

using namespace orvex;

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// Today is 2024-05-20 for every test here.
class QuickEntry : public ::testing::Test {
  protected:
    QuickEntry() : clock(QDateTime(QDate(2024, 5, 20), QTime(9, 30))), scope(clock) {
        books.addSettings(2);
        DecimalPlaces = 2;
    }

    // A closing at the end of the day with values for accounts, committed.
    void addClosing(const orvexTDateTime& day, const std::vector<std::pair<int32_t, double>>& values) {
        orvexTDateTime end = day;
        end.setTime("23:59");
        YearEnd y;
        y.transDate = end;
        const dbReference<YearEnd> closing = insertRecord(y);
        for (const auto& [code, value] : values) {
            YearEndValue v;
            v.accCat = accountRef(code);
            v.value = value;
            v.yearEnd = closing;
            insertRecord(v);
        }
        books.db().commit();
    }

    void voucherAt(int id, const orvexTDateTime& when, int32_t code, double value) {
        books.addVoucher(id, when, {{code, value}, {1240, -value}});
    }

    QString opening(int32_t code) {
        const auto b = quickentry::openingBalance(accountRef(code));
        return b ? QString::fromStdString(formatAmount(static_cast<double>(*b))) : u8("none");
    }

    bookgen::FixedClock clock;
    ScopedClock scope;
    LangFolderScope lang;
    ChartBooks books;
};

orvexTDateTime at(int y, int m, int d, int h = 0, int min = 0) {
    return orvexTDateTime(y, m, d, h, min, 0);
}

}  // namespace

TEST_F(QuickEntry, OpeningBalanceAroundTheClosingAndToday) {
    addClosing(at(2024, 3, 31), {{1210, 1000}, {6100, 300}});
    // A closing after today does not count.
    addClosing(at(2024, 6, 30), {{1210, 99999}});
    int id = 1;
    voucherAt(id++, at(2024, 3, 31, 12), 1210, 1);       // before the closing: in its value
    voucherAt(id++, at(2024, 4, 1), 1210, 10);           // the first instant after it
    voucherAt(id++, at(2024, 5, 19, 23, 59), 1210, 20);  // the end of yesterday
    voucherAt(id++, at(2024, 5, 20), 1210, 40);          // today: not yet
    voucherAt(id++, at(2024, 3, 1), 6100, 7);            // an expense before the closing
    voucherAt(id++, at(2024, 4, 2), 6100, 8);
    books.addVoucher(id++, at(2024, 1, 5), {{1210, 500}, {2230, -500}});  // a liability without closing value

    const struct {
        int32_t code;
        const char* shown;
    } cases[] = {
        {1210, "1,030.00"},  // 1,000 + 10 + 20
        {6100, "8.00"},      // restarts from 0: only the lines after the closing
        {2230, "500.00"},    // a credit shown positive; every line before today
        {1240, "-46.00"},    // no closing value: every line before today, today's -40 not
    };
    for (const auto& c : cases) EXPECT_EQ(opening(c.code), u8(c.shown)) << c.code;
}

TEST_F(QuickEntry, OpeningBalanceWithoutClosingTakesEveryLineBeforeToday) {
    voucherAt(1, at(2019, 1, 1), 1210, 1);
    voucherAt(2, at(2024, 5, 19, 23, 59), 1210, 2);
    voucherAt(3, at(2024, 5, 20), 1210, 4);
    EXPECT_EQ(opening(1210), u8("3.00"));
    // Income shows negated: a credit of 50 is 50.
    books.addVoucher(4, at(2024, 5, 1), {{1210, 50}, {4100, -50}});
    EXPECT_EQ(opening(4100), u8("50.00"));
}

TEST(QuickBalances, PaymentsSubtractDepositsAddAndUnreadableRowsArePassedOver) {
    DecimalPlaces = 2;
    std::vector<QuickRow> rows = {
        {"6100", "", "", "", "100", "50", ""},  // both: the payment counts
        {"4100", "", "", "", "", "1,000", ""},
        {"4100", "", "", "", "x", "", "old"},  // does not read: passed over, keeps its text
        {"", "", "", "", "5", "", "kept"},     // no code: untouched
        {"2230", "", "", "", "", "0.5", ""},
        // Beyond the limit (refused at the cell and by the save): passed over too, never "NAN" or lost cents.
        {"4100", "", "", "", "", "99999999999999.99", "big"},
        {"6100", "", "", "", "1e15", "", "bigger"},
    };
    EXPECT_EQ(quickentry::updateBalances("1,000.00", rows), u8("1,900.50"));
    const char* balances[] = {"900.00", "1,900.00", "old", "kept", "1,900.50", "big", "bigger"};
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(rows[i][qBalance], u8(balances[i])) << i;
    EXPECT_THROW(quickentry::updateBalances("abc", rows), EConvertError);
}

TEST(QuickShortForms, DatesFromTodayOrTheRowAbove) {
    bookgen::FixedClock clock(QDateTime(QDate(2024, 5, 20), QTime(15, 0)));
    ScopedClock scope(clock);
    const struct {
        const char* typed;
        int row;
        const char* above;
        const char* expected;  // null: left as typed
    } cases[] = {
        {"3", 1, "", "2024/05/03"},
        {"6.15", 1, "", "2024/06/15"},
        {"5.6.7", 1, "", "2015/06/07"},
        {"15.6.7", 1, "", "2015/06/07"},
        {"2016.1.2", 1, "", "2016/01/02"},
        {"150.1.2", 1, "", "0150/01/02"},
        {"0", 1, "", nullptr},
        {"-3", 1, "", nullptr},
        {"abc", 1, "", nullptr},
        {"", 1, "", nullptr},
        {"2.30", 1, "", nullptr},
        {"31", 1, "", "2024/05/31"},
        {"5", 2, "2023/12/30", "2023/12/05"},
        {"1.2", 2, "2023/12/30", "2023/01/02"},
        {"5", 2, "", nullptr},  // no date above to complete from
        {"1.2.3.4", 1, "", nullptr},
        // A whole date, in any row, whatever the row above holds.
        {"20250706", 1, "", "2025/07/06"},
        {"20250706", 2, "", "2025/07/06"},
        {"2025/07/06", 2, "2023/12/30", "2025/07/06"},
        {"2025/7/6", 1, "", "2025/07/06"},
        {"2025-07-06", 1, "", "2025/07/06"},
        {" 20240229 ", 1, "", "2024/02/29"},
        {"20250229", 1, "", nullptr},  // no such day
        {"2025/02/29", 1, "", nullptr},
        {"2025/13/01", 1, "", nullptr},
        {"2025/7", 1, "", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = quickentry::expandDate(u8(c.typed), c.row, u8(c.above));
        if (c.expected == nullptr)
            EXPECT_FALSE(got.has_value()) << c.typed << " -> " << got.value_or("").toStdString();
        else
            EXPECT_EQ(got.value_or("none"), u8(c.expected)) << c.typed;
    }
}

TEST(QuickShortForms, SumsOfAmounts) {
    DecimalPlaces = 2;
    EXPECT_EQ(quickentry::sumText("100+20.5+1,000"), u8("1,120.50"));
    EXPECT_EQ(quickentry::sumText("7"), u8("7.00"));
    EXPECT_THROW(quickentry::sumText("1+x"), EConvertError);
    // A sum beyond the limit is refused with the limit's message, never shown as a figure or "NAN".
    EXPECT_EQ(quickentry::sumText("999,999,999,999+0.99"), u8("999,999,999,999.99"));
    for (const char* over :
         {"999,999,999,999.99+0.01", "99999999999999.99", "1e15", "-1e15", "1e300+1e300"}) {
        SCOPED_TRACE(over);
        try {
            quickentry::sumText(u8(over));
            ADD_FAILURE() << "no refusal";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "金額超出範圍 (最大 999,999,999,999.99)");
            EXPECT_FALSE(e.hasText());
        }
    }
}

namespace {

QuickRow row(const char* code, const char* date, const char* pay, const char* dep, const char* desc = "d") {
    return {u8(code), u8(code[0] ? "n" : ""), u8(date), u8(desc), u8(pay), u8(dep), {}};
}

QString refusalText(const QuickSaveOutcome& o) {
    if (!o.refusal) return "stored";
    return o.refusal->key + ":" + o.refusal->defaultText + o.refusal->tail;
}

}  // namespace

TEST_F(QuickEntry, SaveStoresOneVoucherPerRowInOneTransaction) {
    setNextNumber(books.db(), 120);
    const dbReference<AccCat> cash = accountRef(1210);
    std::vector<QuickRow> rows = {row("4100", "2024/05/01", "", "500", "銷售"),
                                  row("6100", "2024/05/02", "80", ""), row("6100", "2024/05/03", "10", "99"),
                                  row("", "", "", ""), row("2230", "2024/05/04", "1", "")};
    orvexWBuffer pool;
    const QuickSaveOutcome out = quickentry::save(books.db(), cash, u8("備註"), rows, {}, pool);
    ASSERT_TRUE(out.saved()) << refusalText(out).toStdString();
    EXPECT_EQ(out.stored, 3);
    EXPECT_EQ(storedNumbers(), (std::vector<int32_t>{120, 121, 122}));
    EXPECT_EQ(nextNumber(), 123);

    // The lines: the sheet's account first, the row's account opposite.
    const struct {
        int32_t id;
        int32_t first, second;
        double value;
    } expected[] = {{120, 1210, 4100, 500}, {121, 1210, 6100, -80}, {122, 1210, 6100, -10}};
    for (const auto& e : expected) {
        dbCursor<GeneralLedger> g;
        dbQuery q;
        q = "id=", e.id;
        ASSERT_EQ(g.selectByQuery(q), 1);
        EXPECT_EQ(QString::fromUtf16(g->remark), u8("備註"));
        ASSERT_EQ(g->vouchers.length(), 2u);
        dbCursor<Voucher> line;
        dbCursor<AccCat> acc;
        const std::pair<int32_t, double> want[] = {{e.first, e.value}, {e.second, -e.value}};
        for (size_t i = 0; i < 2; i++) {
            line.moveTo(g->vouchers[i]);
            acc.moveTo(line->accCat);
            EXPECT_EQ(acc->accCode, want[i].first) << e.id;
            EXPECT_DOUBLE_EQ(line->value, want[i].second) << e.id;
        }
    }
    // The save committed: a rollback keeps it.
    books.db().rollback();
    EXPECT_EQ(nextNumber(), 123);
}

TEST_F(QuickEntry, ARefusedRowLeavesTheBooksAsTheyWere) {
    addClosing(at(2024, 3, 31), {{1210, 1}});
    setNextNumber(books.db(), 50);
    const dbReference<AccCat> cash = accountRef(1210);
    const struct {
        const char* name;
        std::vector<QuickRow> rows;
        const char* refusal;
    } cases[] = {
        {"no amount in row 4",
         {row("4100", "2024/05/01", "", "1"), row("4100", "2024/05/01", "", "1"),
          row("4100", "2024/05/01", "", "1"), row("4100", "2024/05/01", "", "")},
         "14:第4行必須填寫存支數值."},
        {"unknown code in row 3",
         {row("4100", "2024/05/01", "", "1"), row("4100", "2024/05/01", "", "1"),
          row("9999", "2024/05/01", "", "1")},
         "15:找不到第3行帳戶編號9999."},
        {"a group is no leaf", {row("4000", "2024/05/01", "", "1")}, "15:找不到第1行帳戶編號4000."},
        {"the closing day",
         {row("4100", "2024/05/01", "", "1"), row("4100", "2024/03/31", "", "1")},
         "13:傳票日期不能在年結之前."},
        {"a code that is no integer", {row("41x", "2024/05/01", "", "1")}, "14:第1行帳戶編號錯誤."},
        // A date that does not read is named as the date, never blamed on the account code.
        {"an empty date with a name", {row("4100", "", "", "1")}, "14:第1行必須填寫日期."},
        {"an impossible day", {row("4100", "2024/05/01", "", "1"), row("4100", "20240230", "", "1")},
         "14:第2行「20240230」不是有效的日期."},
        {"a date that is no date", {row("4100", "2024/5", "", "1")}, "14:第1行「2024/5」不是有效的日期."},
    };
    const std::string before = bookgen::dumpBooks();
    for (const auto& c : cases) {
        std::vector<QuickRow> rows = c.rows;
        orvexWBuffer pool;
        const QuickSaveOutcome out = quickentry::save(books.db(), cash, {}, rows, {}, pool);
        EXPECT_EQ(refusalText(out), u8(c.refusal)) << c.name;
        EXPECT_TRUE(bookgen::dumpBooks() == before) << c.name;
        EXPECT_EQ(nextNumber(), 50) << c.name;
    }

    // The number in use is refused before anything of that row is stored.
    books.addVoucher(51, at(2024, 5, 1), {{1210, 1}, {4100, -1}});
    std::vector<QuickRow> rows = {row("4100", "2024/05/01", "", "1"), row("4100", "2024/05/01", "", "1")};
    orvexWBuffer pool;
    const std::string withVoucher = bookgen::dumpBooks();
    EXPECT_EQ(refusalText(quickentry::save(books.db(), cash, {}, rows, {}, pool)), u8("12:傳票編號已存在."));
    EXPECT_TRUE(bookgen::dumpBooks() == withVoucher);

    // An amount that does not read: the conversion error, after a rollback.
    setNextNumber(books.db(), 52);
    const std::string numbered = bookgen::dumpBooks();
    std::vector<QuickRow> bad = {row("4100", "2024/05/01", "", "1"), row("4100", "2024/05/02", "1x", "")};
    EXPECT_THROW(quickentry::save(books.db(), cash, {}, bad, {}, pool), EConvertError);
    EXPECT_TRUE(bookgen::dumpBooks() == numbered);

    // The day after the closing saves, typed as a whole date too.
    std::vector<QuickRow> dayAfter = {row("4100", "20240401", "", "1")};
    EXPECT_TRUE(quickentry::save(books.db(), cash, {}, dayAfter, {}, pool).saved());
    EXPECT_EQ(storedNumbers(), (std::vector<int32_t>{51, 52}));
}

// An amount beyond the largest that may be booked, paid or deposited, is refused with its row and nothing of
// the sheet is stored; the largest is stored to the cent.
TEST_F(QuickEntry, AmountsBeyondTheLimitAreRefusedWithTheirRow) {
    setNextNumber(books.db(), 50);
    const dbReference<AccCat> cash = accountRef(1210);
    const char* absurd[] = {"99999999999999.99",
                            "1,000,000,000,000",
                            "1e308",
                            "99999999999999999999",
                            "1e15",
                            "100000000000000.02",
                            "1e4000",
                            "-1e15"};
    const std::string before = bookgen::dumpBooks();
    for (const char* amount : absurd) {
        for (bool paid : {true, false}) {
            SCOPED_TRACE(std::string(amount) + (paid ? " paid" : " deposited"));
            std::vector<QuickRow> rows = {row("4100", "2024/05/01", "", "1"),
                                          row("4100", "2024/05/02", paid ? amount : "", paid ? "" : amount)};
            orvexWBuffer pool;
            const QuickSaveOutcome out = quickentry::save(books.db(), cash, {}, rows, {}, pool);
            EXPECT_EQ(refusalText(out), u8("14:第2行金額超出範圍 (最大 999,999,999,999.99)."));
            EXPECT_TRUE(bookgen::dumpBooks() == before);
            EXPECT_EQ(nextNumber(), 50);
        }
    }
    std::vector<QuickRow> largest = {row("4100", "2024/05/01", "999,999,999,999.99", "")};
    orvexWBuffer pool;
    EXPECT_TRUE(quickentry::save(books.db(), cash, {}, largest, {}, pool).saved());
    EXPECT_EQ(storedNumbers(), std::vector<int32_t>{50});
    dbCursor<Voucher> lines;
    ASSERT_EQ(lines.selectAll(), 2);
    do EXPECT_EQ(formatAmount(std::fabs(lines->value)), "999,999,999,999.99");
    while (lines.next() != nullptr);
}

TEST_F(QuickEntry, SaveWithoutAccountOrRowsAndTheEndOfTheSheet) {
    orvexWBuffer pool;
    std::vector<QuickRow> rows = {row("4100", "2024/05/01", "", "1")};
    EXPECT_EQ(refusalText(quickentry::save(books.db(), {}, {}, rows, {}, pool)), u8("10:請選擇帳戶."));
    std::vector<QuickRow> empty = {row("", "", "", "")};
    EXPECT_FALSE(quickentry::save(books.db(), accountRef(1210), {}, empty, {}, pool).attempted);

    // A code without name and date loses it and ends the sheet.
    setNextNumber(books.db(), 1);
    std::vector<QuickRow> sheet = {row("4100", "2024/05/01", "", "1"),
                                   row("4100", "2024/05/01", "", "2"),
                                   {u8("4100"), {}, {}, {}, {}, u8("3"), {}},
                                   row("4100", "2024/05/01", "", "4")};
    const QuickSaveOutcome out = quickentry::save(books.db(), accountRef(1210), {}, sheet, u8(""), pool);
    EXPECT_TRUE(out.saved());
    EXPECT_EQ(out.stored, 2);
    EXPECT_EQ(sheet[2][qCode], QString());
    EXPECT_EQ(nextNumber(), 3);
}

TEST(QuickWorkbook, RowsRoundTripAndNumberCodesReadAsIntegers) {
    const QuickRow titles = {u8("帳戶編號"), u8("帳戶名稱"), u8("日期"), u8("摘要"),
                             u8("支出"),     u8("存入"),     u8("結餘")};
    std::vector<QuickRow> rows(8);
    rows[0] = {u8("4100"), u8("銷售收入"), u8("2024/05/01"), u8("貨款"), {}, u8("1,000.00"), u8("2,000.00")};
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/a.xls").toStdString();
    ASSERT_EQ(writeXls(path, quickentry::toWorkbook(titles, rows)), "");
    XlsReadOptions two;
    two.decimals = 2;
    const XlsReadResult read = readXls(path, two);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.sheet.rowCount(), 9);
    EXPECT_EQ(quickentry::fromWorkbook(read.sheet), rows);

    // A sheet typed elsewhere: numbers for the code and the amounts.
    XlsSheet typed;
    typed.resize(2, 8);
    typed.setNumber(1, 0, 4100);
    typed.setNumber(1, 5, 500);
    typed.setNumber(1, 4, 12.5);
    typed.setText(1, 7, u"ignored");
    const std::vector<QuickRow> got = quickentry::fromWorkbook(readXlsBytes(xlsBytes(typed), two).sheet);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][qCode], u8("4100"));
    EXPECT_EQ(got[0][qPayment], u8("12.50"));
    EXPECT_EQ(got[0][qDeposit], u8("500.00"));
}
