// The account ledger inquiry's rules: the list with its balances and filters, the voucher of a row, and the
// maintenance commands (delete, move with pictures, refusals), the printed and the exported table.
#include "ledger_inquiry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "balance_core.h"
#include "books_fixture.h"
#include "convert_error.h"
#include "form_testing.h"
#include "records.h"
#include "support/ledger_books.h"

using bookgen::SmallBooks;

namespace {

QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<none>");
    return QString::fromUtf8(f.readAll());
}

// Short form for the dates the tests write as text. Callers give a range's last day as 23:59, so
// that vouchers later on that day still fall inside it.
orvexTDateTime at(const char* text) { return parseDateTime(text); }

// A query's listing with its rows made whole (the tables here are small).
struct Listed : LedgerInquiry::Listing {
    // Hides the member of the same name in Listing, which holds a table rather than texts. Code
    // that wants the table has to write Listing::rows.
    std::vector<QStringList> rows;
};

// Runs the query into the base part of a Listed, then turns its table into seven texts per row. An
// exception from query passes through and the half-filled listing is lost, so a test that needs it
// after a throw calls query itself.
Listed run(LedgerInquiry& inquiry, int32_t code, const char* from, const char* to,
                           LedgerInquiry::Filters filters = {}) {
    Listed out;
    inquiry.query(code, at(from), at(to), filters, out);
    // The table stays null when the query stops early, as it does on a bad amount; the rows are
    // then left empty.
    if (out.Listing::rows) out.rows = rowTexts(*out.Listing::rows, 7);
    return out;
}

// Cells 0, 1, 3, 4, 5, 6 of each row, joined, for compact tables.
std::vector<QString> brief(const Listed& l) {
    std::vector<QString> out;
    // Cell 2, the voucher's remark, is left out and checked on its own where it matters. An empty
    // debit or credit shows as two bars side by side, which tells the two columns apart.
    for (const QStringList& r : l.rows) out.push_back(QStringList{r[0], r[1], r[3], r[4], r[5], r[6]}.join('|'));
    return out;
}

TEST(LedgerInquiryTest, ListWithOpeningRunningBalanceAndTotals) {
    LedgerBooks books;
    LedgerInquiry inquiry(books.db());
    const auto cash = run(inquiry, 1101, "2024/04/01 0:00", "2024/04/30 23:59");
    ASSERT_FALSE(cash.message.has_value());
    EXPECT_EQ(cash.account, "1101 現金");
    EXPECT_EQ(cash.previousBalance, "950.00");
    // Each balance is the one above plus debit minus credit: 950 - 100 = 850, 850 - 300 = 550, 550
    // + 70 = 620.
    EXPECT_EQ(brief(cash), (std::vector<QString>{"2024/04/01|6|付現||100.00|850.00",
                                                 "2024/04/10|7|提領現金||300.00|550.00",
                                                 "2024/04/30|8|收現|70.00||620.00"}));
    EXPECT_EQ(cash.rows[0][2], "支付四月份租金");
    EXPECT_EQ(cash.totalDebit, "70.00");
    EXPECT_EQ(cash.totalCredit, "400.00");
    // The final balance ties the totals to the opening: 950.00 + 70.00 - 400.00 = 620.00.
    EXPECT_EQ(cash.totalBalance, "620.00");

    // A liability reads its credit balance positive; an income account restarts after the closing.
    const auto payable = run(inquiry, 2101, "2024/05/01 0:00", "2024/07/31 23:59");
    // Here a credit raises the balance, the reverse of the cash account: 0 + 25 = 25, then 25 + 3
    // = 28.
    EXPECT_EQ(payable.previousBalance, "0.00");
    EXPECT_EQ(brief(payable), (std::vector<QString>{"2024/05/15|9|應付||25.00|25.00", "2024/07/06|12|調整||3.00|28.00"}));
    const auto income = run(inquiry, 4101, "2024/04/15 0:00", "2024/04/30 23:59");
    EXPECT_EQ(income.previousBalance, "0.00");
    EXPECT_EQ(income.totalBalance, "70.00");

    // Nothing listed: zero totals, shown as the balances beside them are, and the opening as final balance.
    const auto empty = run(inquiry, 1101, "2024/06/01 0:00", "2024/06/30 23:59");
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.totalDebit, "0.00");
    EXPECT_EQ(empty.totalCredit, "0.00");
    EXPECT_EQ(empty.totalBalance, empty.previousBalance);
    EXPECT_EQ(empty.totalBalance, "620.00");
}

TEST(LedgerInquiryTest, NoAccountOrUnknownCodeGivesItsMessage) {
    LedgerBooks books;
    LedgerInquiry inquiry(books.db());
    // Code 0 stands for no account chosen and gets a request to choose one, not the message for an
    // unknown code.
    EXPECT_EQ(run(inquiry, 0, "2024/01/01 0:00", "2024/12/31 23:59").message, "請按 [選擇帳戶] 鈕選擇一個會計帳戶.");
    const auto unknown = run(inquiry, 1199, "2024/01/01 0:00", "2024/12/31 23:59");
    EXPECT_EQ(unknown.message, "找不到會計帳戶編號 '1199'.");
    // The account text is filled once the code is found, so an unknown code leaves it empty.
    EXPECT_TRUE(unknown.account.isEmpty());
}

// Books made for the filters. A positive value is a debit and a negative one a credit, and each
// voucher sums to zero. The numbers run against the dates, so that sorting by date and by number
// give different lists, and two days hold two vouchers each to show how ties are settled.
SmallBooks filterBooks() {
    SmallBooks b;
    b.accounts = {{1101, u"現金"}, {6101, u"租金支出"}, {4101, u"銷貨收入"}};
    b.vouchers = {
        {5, "2024/02/01 0:00", u"支付租金", {{6101, 120.75, u"房租"}, {1101, -120.75, u"付現"}}},
        {3, "2024/02/02 0:00", u"銷貨", {{1101, 120.40, u"收現"}, {4101, -120.40, u"銷貨"}}},
        {4, "2024/02/02 0:00", u"退貨", {{1101, -120, u"退現"}, {4101, 120, u"退回"}}},
        {1, "2024/02/03 0:00", u"零元調整", {{1101, 0, u"調整"}, {4101, 0, u"調整"}}},
        {2, "2024/02/03 0:00", u"兩行現金", {{1101, 12, u"甲"}, {1101, -12, u"乙"}}},
    };
    return b;
}

TEST(LedgerInquiryTest, FiltersAndSortOrders) {
    LedgerBooks books(filterBooks());
    LedgerInquiry inquiry(books.db());
    struct Case {
        QString remark, description, amount;
        // 0 sorts by date and, within a day, by number; 1 sorts by number alone.
        int sortBy;
        std::vector<QString> numbers;  // column 1 of the rows
    };
    // An empty text filters nothing, while the amount "0" is a real filter that finds the zero
    // line. The amount is compared without its sign and as a whole number, not as leading digits:
    // "12" finds 12 and -12 but not 120. Remark and description must both match, which leaves one
    // of voucher 2's two cash lines in the last case.
    const Case cases[] = {
        {"", "", "", 0, {"5", "3", "4", "1", "2", "2"}},
        {"", "", "", 1, {"1", "2", "2", "3", "4", "5"}},
        {"租", "", "", 0, {"5"}},
        {"", "現", "", 0, {"5", "3", "4"}},
        {"", "", "120", 0, {"5", "3", "4"}},     // 120.75, 120.40 and -120 by their whole part
        {"", "", "120.75", 0, {"5"}},             // a fraction matches the whole amount
        {"", "", "12", 0, {"2", "2"}},
        {"", "", "0", 0, {"1"}},
        {"兩行", "乙", "", 0, {"2"}},
    };
    for (const Case& c : cases) {
        const auto l = run(inquiry, 1101, "2024/02/01 0:00", "2024/02/28 23:59", {c.remark, c.description, c.amount, c.sortBy});
        std::vector<QString> numbers;
        for (const QStringList& r : l.rows) numbers.push_back(r[1]);
        EXPECT_EQ(numbers, c.numbers) << c.remark.toStdString() << "/" << c.description.toStdString() << "/"
                                      << c.amount.toStdString() << "/" << c.sortBy;
    }
    // A zero line is a credit of "0"; two lines of one voucher get their own running balances.
    const auto all = run(inquiry, 1101, "2024/02/01 0:00", "2024/02/28 23:59");
    ASSERT_EQ(all.rows.size(), 6u);
    // Row 3 is voucher 1, whose line has the value 0. The debit stays empty, so the credit cell is
    // the one that shows it.
    EXPECT_EQ(all.rows[3][4], "");
    EXPECT_EQ(all.rows[3][5], "0");
    // Nothing precedes these lines, so the balance starts at 0: -120.75 + 120.40 - 120 + 0 =
    // -120.35, and voucher 2 adds 12 to give -108.35, then takes it away again.
    EXPECT_EQ(all.rows[4][6], "-108.35");
    EXPECT_EQ(all.rows[5][6], "-120.35");
}

TEST(LedgerInquiryTest, AmountThatIsNotANumberStopsWithTheConversionErrorAndChangesNothing) {
    LedgerBooks books(filterBooks());
    const std::string before = bookgen::dumpBooks();
    LedgerInquiry inquiry(books.db());
    // A comma that does not group thousands makes no number either: "1,20" is no 120.
    for (const QString amount : {"12a", "1,20"}) {
        // A plain Listing passed straight to query, so that what was filled before the throw can
        // still be looked at.
        LedgerInquiry::Listing out;
        const LedgerInquiry::Filters filters{"", "", amount, 0};
        EXPECT_THROW(inquiry.query(1101, at("2024/02/01 0:00"), at("2024/02/28 23:59"), filters, out), EConvertError)
            << amount.toStdString();
        EXPECT_EQ(out.rows, nullptr);  // no row listed
        // The account was already found when the amount failed to convert, so its name is there
        // although no row is.
        EXPECT_EQ(out.account, "1101 現金");
        // Ends what the failed query left open before the books are dumped and the next amount is
        // tried.
        books.db().rollback();
        EXPECT_EQ(bookgen::dumpBooks(), before);
    }
}

TEST(LedgerInquiryTest, VoucherOfARowOpensWithSavingOnlyWhenOpenAndOfTheGeneralLedger) {
    LedgerBooks books;
    // A voucher that may not be changed still opens for reading; saveEnabled alone tells it apart
    // from an open one.
    struct Case {
        int32_t id;
        bool found, saveEnabled;
    };
    // 5 lies at the closing's instant, 3 before it, 12 is of another kind, 25 is open, 99 does not exist.
    for (const Case& c : {Case{5, true, false}, Case{3, true, false}, Case{12, true, false}, Case{25, true, true},
                          Case{99, false, false}}) {
        // Needs no inquiry object, but the books must be open, hence the fixture above.
        const auto v = LedgerInquiry::voucher(c.id);
        // Compares against the expected value instead of requiring a voucher, since 99 has to come
        // back empty. The check before the next line keeps that case from being dereferenced.
        ASSERT_EQ(v.has_value(), c.found) << c.id;
        if (v) EXPECT_EQ(v->saveEnabled, c.saveEnabled) << c.id;
    }
    const auto v = LedgerInquiry::voucher(3);
    EXPECT_EQ(v->time, "10:00");
    // The cells are account code, account name, description, debit and credit. The amount stands
    // in one of the last two without a sign, and the other is empty.
    EXPECT_EQ(v->lines, (std::vector<QStringList>{{"6101", "租金支出", "房租", "200.00", ""},
                                                  {"1101", "現金", "付現", "", "200.00"}}));
}

TEST(LedgerInquiryTest, DeleteAsksThenRemovesLinesCommitsAndThenThePicture) {
    LedgerBooks books;
    LedgerInquiry inquiry(books.db());
    const QString images = QString::fromStdString(books.images());
    // Shows that the picture exists beforehand; without this its absence after the delete would
    // prove nothing.
    ASSERT_EQ(readAll(images + "/25.jpg"), "picture 25");
    // deleteCheck gives either a question or a refusal and removes nothing, so it can be called
    // repeatedly before deleteVoucher does the work.
    EXPECT_EQ(inquiry.deleteCheck(25).question, "刪除傳票編號25 ?");
    EXPECT_FALSE(inquiry.deleteCheck(25).refusal.has_value());
    ASSERT_TRUE(inquiry.deleteVoucher(25, images));
    EXPECT_FALSE(LedgerInquiry::voucher(25).has_value());
    EXPECT_FALSE(QFile::exists(images + "/25.jpg"));
    const auto cash = run(inquiry, 1101, "2024/07/01 0:00", "2024/07/31 23:59");
    for (const QStringList& r : cash.rows) EXPECT_NE(r[1], "25");
    // Its lines went with it.
    orvex::dbCursor<Voucher> lines;
    // The lines are looked up by their own description and amount, because the voucher that led to
    // them is gone. A result of 0 says that none was left behind.
    EXPECT_EQ(lines.selectWhere("description='文具' and value=7"), 0);
}

TEST(LedgerInquiryTest, DeleteWhoseCommitFailsKeepsVoucherAndPicture) {
    LedgerBooks books;
    bool failing = false;
    // The fixture keeps the address of the flag, so commits can be made to fail from a chosen
    // moment on. The flag is declared outside the call because it is still switched afterwards.
    books.failCommitsWhile(&failing);
    LedgerInquiry inquiry(books.db());
    const QString images = QString::fromStdString(books.images());
    const std::string before = bookgen::dumpBooks();
    // Ends the transaction of the dump while commits still work, so that the failing one is the
    // delete's own.
    books.db().commit();
    failing = true;
    EXPECT_ANY_THROW(inquiry.deleteVoucher(25, images));
    failing = false;
    // Drops the removal that was never committed, after which the dump must equal the first one.
    books.db().rollback();
    // A picture removed before the commit would be lost here, as a rollback brings back records
    // but not files. This check holds the order in place: commit first, then the file.
    EXPECT_EQ(readAll(images + "/25.jpg"), "picture 25");
    EXPECT_EQ(bookgen::dumpBooks(), before);
}

TEST(LedgerInquiryTest, DeleteAndMoveRefusedAcrossTheClosingAndForOtherKinds) {
    LedgerBooks books;
    LedgerInquiry inquiry(books.db());
    const QString images = QString::fromStdString(books.images());
    const std::string before = bookgen::dumpBooks();
    EXPECT_EQ(inquiry.deleteCheck(5).refusal, "這傳票已結帳, 不能刪除.");
    EXPECT_EQ(inquiry.deleteCheck(12).refusal, "這不是總帳, 不能在此刪除.");
    // A refused delete has no question, so a caller has nothing to ask the user.
    EXPECT_TRUE(inquiry.deleteCheck(12).question.isEmpty());
    struct Case {
        int32_t a, b;
        const char* refusal;
    };
    // A move changes both vouchers, so one that is closed or of another kind is enough to refuse
    // it. The pairs with 5 and with 12 are tried both ways round to show that the order of the
    // arguments does not matter.
    for (const Case& c : {Case{9, 5, "這傳票已結帳, 不能移動."}, Case{5, 9, "這傳票已結帳, 不能移動."},
                          Case{8, 9, "這傳票已結帳, 不能移動."}, Case{25, 12, "這不是總帳, 不能在此移動."},
                          Case{12, 25, "這不是總帳, 不能在此移動."}}) {
        EXPECT_EQ(inquiry.moveVoucher(c.a, c.b, images), QString(c.refusal)) << c.a << " " << c.b;
    }
    // One dump after the whole loop is enough, since a change made by an earlier refusal would
    // still show.
    EXPECT_EQ(bookgen::dumpBooks(), before);
    EXPECT_EQ(readAll(images + "/9.jpg"), "picture 9");
}

TEST(LedgerInquiryTest, MoveExchangesNumbersDatesAndPictures) {
    // Vouchers 7 and 9 have a picture and 11 has none, which gives one move with two pictures and
    // one with a single picture.
    SmallBooks b;
    b.accounts = {{1101, u"現金"}, {6101, u"租金支出"}};
    b.vouchers = {
        {7, "2024/05/03 0:00", u"甲", {{6101, 10, u"a"}, {1101, -10, u"a"}}, 0, true},
        {9, "2024/05/05 8:30", u"乙", {{6101, 20, u"b"}, {1101, -20, u"b"}}, 0, true},
        {11, "2024/05/06 0:00", u"丙", {{6101, 30, u"c"}, {1101, -30, u"c"}}},
    };
    LedgerBooks books(b);
    LedgerInquiry inquiry(books.db());
    const QString images = QString::fromStdString(books.images());
    // An empty result means the move was done; a refusal would come back as text.
    EXPECT_FALSE(inquiry.moveVoucher(9, 7, images).has_value());
    // The names tell where the content came from: was9 is what used to be voucher 9 and is now
    // read under number 7.
    const auto was9 = LedgerInquiry::voucher(7), was7 = LedgerInquiry::voucher(9);
    EXPECT_EQ(was9->remark, "乙");
    // The date stays with the number while remark, lines and picture change places. Number 7
    // therefore keeps 2024/05/03 although it now holds the content of 9.
    EXPECT_EQ(was9->transDate.stamp, at("2024/05/03 0:00").stamp);
    EXPECT_EQ(was7->remark, "甲");
    EXPECT_EQ(was7->transDate.stamp, at("2024/05/05 8:30").stamp);
    EXPECT_EQ(readAll(images + "/7.jpg"), "picture 9");
    EXPECT_EQ(readAll(images + "/9.jpg"), "picture 7");
    // One picture only: it follows its voucher.
    EXPECT_FALSE(inquiry.moveVoucher(11, 9, images).has_value());
    // This picture has moved twice with its voucher, from 7 to 9 and then to 11, and its text
    // still names the first place.
    EXPECT_EQ(readAll(images + "/11.jpg"), "picture 7");
    EXPECT_FALSE(QFile::exists(images + "/9.jpg"));
    const auto list = run(inquiry, 1101, "2024/05/01 0:00", "2024/05/31 23:59");
    // After both moves 7 holds b, 9 holds c and 11 holds a, while dates and numbers still rise
    // together. The credits 20, 30 and 10 give -20, -50 and -60.
    EXPECT_EQ(brief(list), (std::vector<QString>{"2024/05/03|7|b||20.00|-20.00", "2024/05/05|9|c||30.00|-50.00",
                                                 "2024/05/06|11|a||10.00|-60.00"}));
}

TEST(LedgerInquiryTest, PrintedTableAndExportedSheet) {
    LedgerBooks books;
    LedgerInquiry inquiry(books.db());
    const auto l = run(inquiry, 1101, "2024/04/01 0:00", "2024/04/30 23:59");
    const QStringList titles{"日期", "傳票編號", "備註", "摘要", "借項", "貸項", "結餘"};
    // The callback takes the column first, then the row, and counts rows from 0 without a title
    // row. Opening, totals and final balance are passed as the texts already listed, so the print
    // shows the same figures as the screen.
    const auto printed = inquiry.printRows(int(l.rows.size()), [&](int c, int r) { return l.rows[size_t(r)][c]; },
                                           at("2024/04/01 0:00"), l.previousBalance, l.totalDebit, l.totalCredit,
                                           l.totalBalance);
    const std::vector<QStringList> rows = rowTexts(*printed, 7);
    // One opening row, three lines, a rule and a closing row make six; the listed row n is
    // therefore printed as row n + 1.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (QStringList{"2024/04/01", "", "", "期初結餘", "", "", "950.00"}));
    EXPECT_EQ(rows[1], l.rows[0]);
    EXPECT_EQ(rows[3], l.rows[2]);
    // The rule fills each of the seven cells with its own dashes.
    EXPECT_EQ(rows[4], QStringList(7, QString(64, '-')));
    EXPECT_EQ(rows[5], (QStringList{"", "", "", "最後結餘", "70.00", "400.00", "620.00"}));
    EXPECT_EQ(inquiry.printTitle("帳戶交易查詢", l.account), "帳戶交易查詢 - 1101 現金");
    // The times of the range are dropped and the dates alone are printed.
    EXPECT_EQ(inquiry.printRange(at("2024/04/01 0:00"), at("2024/04/30 23:59")), "由 2024/04/01 至 2024/04/30");

    // Unlike the printed table, the export gets the titles as row 0 of its source, so the count
    // passed is one more than the number of lines.
    std::vector<QStringList> grid{titles};
    for (const QStringList& r : l.rows) grid.push_back(r);
    const XlsSheet sheet = inquiry.exportSheet(int(grid.size()), [&](int c, int r) { return grid[size_t(r)][c]; });
    ASSERT_EQ(sheet.rowCount(), 4);
    // The sheet has its own column order, with the remark first, the date in column 2 and the
    // debit and credit in 4 and 5. text takes the row first, the reverse of the callback above.
    EXPECT_EQ(sheet.text(0, 0), u"備註");
    EXPECT_EQ(sheet.text(1, 0), u"支付四月份租金");
    EXPECT_EQ(sheet.text(1, 2), u"2024/04/01");
    EXPECT_EQ(sheet.text(1, 3), u"付現 付現");  // the line, then the voucher's second line
    EXPECT_EQ(sheet.text(2, 3), u"提領現金 提領現金");
    EXPECT_EQ(sheet.text(3, 4), u"70.00");
    EXPECT_EQ(sheet.text(2, 5), u"300.00");
}

// A range holding a small part of the books and one holding all of them are read different ways; the lines
// of the small range must be the same, in the same order, as the wide range's lines dated inside it, under
// every filter and order. The small range holds more lines than one reading batch takes.
TEST(LedgerInquiryTest, NarrowAndWideRangesListTheSameLines) {
    // The size and the seed are fixed because the checks further down depend on how many lines
    // these books yield.
    bookgen::BookOptions options;
    options.vouchers = 8000;
    options.closings = 2;
    options.voucherTimes = true;
    options.seed = 11;
    LedgerBooks books(options);
    LedgerInquiry inquiry(books.db());
    const char *narrowFrom = "2023/03/01 0:00", *narrowTo = "2023/11/30 23:59";
    const auto leaves = balance::BalanceCore::leafAccounts();
    ASSERT_GT(leaves.size(), 10u);

    // Filters taken from the books themselves, so that each lists some lines and leaves others out.
    const auto sample = run(inquiry, leaves.front().code, narrowFrom, narrowTo);
    // Row 1 is read next, so the sample needs more than two rows before its texts can serve as
    // filters.
    ASSERT_GT(sample.rows.size(), 2u);
    const QString remarkPart = sample.rows[1][2].left(1), descriptionPart = sample.rows[1][3].left(1);
    ASSERT_FALSE(remarkPart.isEmpty());
    ASSERT_FALSE(descriptionPart.isEmpty());
    // The first two differ in order alone, so they must list equally many lines. The other two
    // filter by remark and by description, each with a different order.
    const LedgerInquiry::Filters filters[] = {{}, {"", "", "", 1}, {remarkPart, "", "", 0}, {"", descriptionPart, "", 1}};

    // The running balance in cell 6 is left out, as it carries what was listed before and the wide
    // list begins elsewhere.
    const auto cells = [](const QStringList& r) { return QStringList{r[0], r[1], r[2], r[3], r[4], r[5]}; };
    std::vector<size_t> narrowLines;  // per filter, over every leaf
    for (const LedgerInquiry::Filters& f : filters) {
        narrowLines.push_back(0);
        for (const balance::Account& a : leaves) {
            const auto narrow = run(inquiry, a.code, narrowFrom, narrowTo, f);
            const auto wide = run(inquiry, a.code, "2000/01/01 0:00", "2099/12/31 23:59", f);
            std::vector<QStringList> inside, listed;
            for (const QStringList& r : wide.rows) {
                // Comparing texts works because year, month and day have fixed widths. Taking ten
                // characters drops a time that may follow the date, so the last day is kept whole.
                if (r[0].left(10) >= "2023/03/01" && r[0].left(10) <= "2023/11/30") inside.push_back(cells(r));
            }
            for (const QStringList& r : narrow.rows) listed.push_back(cells(r));
            EXPECT_EQ(listed, inside) << a.code << " remark '" << f.remark.toStdString() << "' description '"
                                      << f.description.toStdString() << "' order " << f.sortBy;
            narrowLines.back() += narrow.rows.size();
        }
    }
    // Guards the size of the test data: with fewer lines the comparisons above could pass without
    // a second batch being read.
    EXPECT_GT(narrowLines[0], 8192u);  // every line of the range
    EXPECT_EQ(narrowLines[1], narrowLines[0]);
    // Filters that list nothing, or everything, would make the comparison of the two ranges say
    // little about filtering.
    for (size_t i : {2, 3}) {
        EXPECT_GT(narrowLines[i], 0u);
        EXPECT_LT(narrowLines[i], narrowLines[0]);
    }
}

}  // namespace
