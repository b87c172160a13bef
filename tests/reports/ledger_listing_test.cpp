// The general-ledger listing's rules: the blocks of the hand-written books, the start of the range, the
// saved widths, every block against the ledger inquiry of its account on generated books, and the listing's
// figures against the blocks it shows.
#include "ledger_listing.h"

#include <gtest/gtest.h>

#include "amount.h"
#include "form_testing.h"
#include "ledger_inquiry.h"
#include "records.h"
#include "support/ledger_books.h"

namespace {

const QString R = QStringLiteral("----------");

TEST(LedgerListingTest, BlocksOfTheHandWrittenBooks) {
    LedgerBooks books;
    LedgerListing listing(books.db());
    const orvexTDateTime from = LedgerListing::initialFrom();
    EXPECT_EQ(from.stamp, parseDateTime("2024/07/01 0:00").stamp);  // the day after the latest closing
    const auto rows = rowTexts(*listing.build(from, parseDateTime("2024/07/31 23:59")), 6);
    const std::vector<QStringList> cash = {
        {"帳戶:", "1101", "現金", "", "", ""},
        {R, R, R, R, R, R},
        {"2024/07/01", "", "期初結餘:", "", "", "620.00"},
        {"2024/07/01", "10", "收現", "10.00", "", "630.00"},
        {"2024/07/05", "11", "轉出", "", "5.00", "625.00"},
        {"2024/07/10", "25", "付現", "", "7.00", "618.00"},
        {"", "", "", R, R, R},
        {"", "", "最後結餘:", "10.00", "12.00", "618.00"},
        {"", "", "", "", "", ""},
    };
    ASSERT_GE(rows.size(), cash.size());
    EXPECT_EQ(std::vector<QStringList>(rows.begin(), rows.begin() + long(cash.size())), cash);

    // The root 5000 without sub-accounts is a leaf without movement.
    const std::vector<QStringList> cost = {
        {"帳戶:", "5000", "成本", "", "", ""},
        {R, R, R, R, R, R},
        {"2024/07/01", "", "期初結餘:", "", "", "0"},
        {"", "", "", R, R, R},
        {"", "", "最後結餘:", "0", "0", "0"},
        {"", "", "", "", "", ""},
    };
    auto at = std::find(rows.begin(), rows.end(), cost[0]);
    ASSERT_NE(at, rows.end());
    EXPECT_EQ(std::vector<QStringList>(at, at + long(cost.size())), cost);

    // Ten leaves; the last block ends with its final row, no separator after it.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const QStringList& r) { return r[0] == "帳戶:"; }), 10);
    EXPECT_EQ(rows.back(), (QStringList{"", "", "最後結餘:", "0", "0", "0"}));
    EXPECT_EQ(listing.printRange(from, parseDateTime("2024/07/31 23:59")), "由 2024/07/01 至 2024/07/31");
}

TEST(LedgerListingTest, FromIsTheStartOfTheBooksWithoutAClosing) {
    bookgen::SmallBooks b;
    b.accounts = {{1101, u"現金"}};
    b.beginDate = "2023/04/01";
    LedgerBooks books(b);
    EXPECT_EQ(LedgerListing::initialFrom().stamp, parseDateTime("2023/04/01").stamp);
}

TEST(LedgerListingTest, WidthsOfColumnsOneToFiveAreKept) {
    LedgerBooks books;
    LedgerListing listing(books.db());
    listing.saveWidths({120, 71, 241, 101, 102, 103});
    orvex::dbCursor<ColumnWidth> c;
    ASSERT_EQ(c.selectWhere("type=25 order by col"), 5);
    EXPECT_EQ(c->col, 1);
    listing.saveWidths({130, 72, 242, 101, 102, 104});
    std::vector<int> widths{80, 70, 240, 100, 100, 100};
    LedgerListing::loadWidths(widths);
    EXPECT_EQ(widths, (std::vector<int>{80, 72, 242, 101, 102, 104}));
}

// Each block of the listing holds what the ledger inquiry of its account lists over the same range.
// Vouchers of one day at several times, equal stamps in number order, and a stamp within the last half
// millisecond of a day, which is written as the next day: each row shows its own voucher's date and number.
TEST(LedgerListingTest, RowsOfOneDayAndOfTheDaysLastInstant) {
    bookgen::SmallBooks b;
    b.accounts = {{1101, u"現金"}, {4101, u"收入"}};
    auto voucher = [](int32_t id, const char* date, double value) {
        return bookgen::SmallVoucher{id, date, u"", {{1101, value, u"收"}, {4101, -value, u"入"}}};
    };
    b.vouchers = {voucher(7, "2024/07/02 9:00", 1), voucher(3, "2024/07/02 9:00", 2),
                  voucher(5, "2024/07/02 23:59", 4), voucher(6, "2024/07/03 0:00", 8),
                  voucher(9, "2024/07/03 12:00", 16), voucher(2, "2024/07/05 8:00", 32)};
    LedgerBooks books(b);
    {
        // Voucher 9 moved to a quarter of a millisecond before 2024/07/04 00:00.
        orvex::dbCursor<GeneralLedger> g(orvex::dbCursorWritable);
        ASSERT_EQ(g.selectWhere("id=9"), 1);
        g->transDate.stamp = parseDateTime("2024/07/04 0:00").stamp - 0.00025 / 86400000.0 * 1000.0;
        g.update();
        books.db().commit();
    }
    LedgerListing listing(books.db());
    const auto rows = rowTexts(*listing.build(parseDateTime("2024/07/01 0:00"), parseDateTime("2024/07/31 23:59")), 6);
    ASSERT_GE(rows.size(), 9u);
    const std::vector<std::pair<QString, QString>> expected = {
        {"2024/07/02", "3"}, {"2024/07/02", "7"}, {"2024/07/02", "5"},
        {"2024/07/03", "6"}, {"2024/07/04", "9"}, {"2024/07/05", "2"},
    };
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(rows[3 + i][0], expected[i].first) << i;
        EXPECT_EQ(rows[3 + i][1], expected[i].second) << i;
    }
    EXPECT_EQ(rows[3 + 4][3], "16.00");
    EXPECT_EQ(rows[3 + 6], (QStringList{"", "", "", R, R, R}));
}

// Vouchers of one instant are listed by number whatever order they were stored in, each line with its own
// voucher's figures and texts.
TEST(LedgerListingTest, VouchersOfOneInstantComeByNumber) {
    bookgen::SmallBooks b;
    b.accounts = {{1101, u"現金"}, {4101, u"收入"}};
    const int32_t stored[] = {4, 8, 6, 1, 9, 2};
    for (int32_t id : stored) {
        const std::u16string text = u"摘" + QString::number(id).toStdU16String();
        b.vouchers.push_back({id, "2024/07/02 9:00", u"", {{1101, double(id), text}, {4101, -double(id), text}}});
    }
    LedgerBooks books(b);
    const auto rows = rowTexts(*LedgerListing(books.db()).build(parseDateTime("2024/07/01 0:00"), parseDateTime("2024/07/31 23:59")), 6);
    ASSERT_GE(rows.size(), 9u);
    const int32_t expected[] = {1, 2, 4, 6, 8, 9};
    for (size_t i = 0; i < std::size(expected); i++) {
        const QString number = QString::number(expected[i]);
        EXPECT_EQ(rows[3 + i][1], number) << i;
        EXPECT_EQ(rows[3 + i][2], "摘" + number) << i;
        EXPECT_EQ(rows[3 + i][3], number + ".00") << i;
    }
}

// Each line row shows its own description and its voucher's number: descriptions repeated, empty, and more
// distinct ones than the listing shares between rows; a voucher whose lines fall in both accounts' blocks.
TEST(LedgerListingTest, EveryLineRowShowsItsOwnDescriptionAndNumber) {
    bookgen::SmallBooks b;
    b.accounts = {{1101, u"現金"}, {4101, u"收入"}};
    constexpr int kVouchers = 2600;  // 5,200 lines: more distinct descriptions than are shared
    std::vector<std::u16string> cash, income;
    for (int i = 0; i < kVouchers; i++) {
        const std::u16string own = u"摘要" + QString::number(i).toStdU16String();
        cash.push_back(i % 3 == 0 ? u"" : i % 3 == 1 ? u"收現" : own);
        income.push_back(i % 2 == 0 ? u"入" + own : u"收現");
        char date[32];
        std::snprintf(date, sizeof date, "2024/07/%02d %d:%02d", 1 + i / 100, 8 + i % 100 / 60, i % 100 % 60);
        b.vouchers.push_back({9000 - i, date, u"", {{1101, 1.0 + i, cash.back()}, {4101, -1.0 - i, income.back()}}});
    }
    LedgerBooks books(b);
    const auto rows = rowTexts(*LedgerListing(books.db()).build(parseDateTime("2024/07/01 0:00"), parseDateTime("2024/07/31 23:59")), 6);
    for (const char* code : {"1101", "4101"}) {
        const std::vector<std::u16string>& wanted = code == std::string("1101") ? cash : income;
        const auto block = std::find_if(rows.begin(), rows.end(),
                                        [&](const QStringList& r) { return r[0] == "帳戶:" && r[1] == code; });
        ASSERT_NE(block, rows.end()) << code;
        // The block's three rows, its lines, then the rule below them.
        ASSERT_GE(rows.end() - block, kVouchers + 5) << code;
        EXPECT_EQ(block[3 + kVouchers][3], R) << code;
        for (int i = 0; i < kVouchers; i++) {
            const QStringList& row = block[3 + i];
            EXPECT_EQ(row[1], QString::number(9000 - i)) << code << " " << i;
            EXPECT_EQ(row[2], QString::fromStdU16String(wanted[size_t(i)])) << code << " " << i;
        }
    }
}

// An amount text as formatAmount writes it, whatever the decimals a zero was written with ("0.00" reads "0");
// an empty text stays empty.
QString sameAmount(const QString& text) {
    return text.isEmpty() ? text
                          : QString::fromStdString(formatAmount(double(parseAmount(text.toStdString()))));
}

TEST(LedgerListingTest, EveryBlockEqualsTheLedgerInquiryOfItsAccount) {
    bookgen::BookOptions options;
    options.vouchers = 300;
    options.closings = 2;
    options.voucherTimes = true;
    options.seed = 7;
    LedgerBooks books(options);
    LedgerListing listing(books.db());
    LedgerInquiry inquiry(books.db());
    const orvexTDateTime from = parseDateTime("2023/09/10 0:00"), to = parseDateTime("2024/03/20 23:59");
    const auto rows = rowTexts(*listing.build(from, to), 6);
    size_t r = 0;
    int blocks = 0;
    while (r < rows.size()) {
        ASSERT_EQ(rows[r][0], "帳戶:");
        const int32_t code = rows[r][1].toInt();
        LedgerInquiry::Listing l;
        inquiry.query(code, from, to, {}, l);
        // The same amounts; the inquiry's labels write a zero with its decimals, the listing's cells as "0".
        EXPECT_EQ(sameAmount(rows[r + 2][5]), sameAmount(l.previousBalance)) << code;
        r += 3;
        for (const QStringList& line : rowTexts(*l.rows, 7)) {
            EXPECT_EQ(rows[r], (QStringList{line[0], line[1], line[3], line[4], line[5], line[6]})) << code;
            r++;
        }
        const QStringList& final = rows[r + 1];
        EXPECT_EQ(final.mid(0, 3), (QStringList{"", "", "最後結餘:"})) << code;
        EXPECT_EQ(sameAmount(final[3]), sameAmount(l.totalDebit)) << code;
        EXPECT_EQ(sameAmount(final[4]), sameAmount(l.totalCredit)) << code;
        EXPECT_EQ(sameAmount(final[5]), sameAmount(l.totalBalance)) << code;
        r += 3;
        blocks++;
    }
    EXPECT_EQ(blocks, 48);
}

// The figures of the listing (one per leaf) are what its blocks show: the opening row, the number of line
// rows, the totals row and the final balance. Ranges from the day after the latest closing to past the
// books' end, across closings, before any closing, a week ending at noon, and an empty one; on the
// hand-written books (the second closing without 1102, vouchers at 00:00 after a closing and at 23:59) and on
// generated books with times of day.
TEST(LedgerListingTest, FiguresAreTheFiguresOfTheBlocks) {
    bookgen::BookOptions options;
    options.vouchers = 400;
    options.closings = 3;
    options.voucherTimes = true;
    options.seed = 11;
    struct Case {
        const char* books;
        const char *from, *to;  // none: from the listing's initial from date
    };
    const Case cases[] = {
        {"hand", nullptr, "2099/12/31 23:59"},
        {"hand", "2024/01/01 0:00", "2024/12/31 23:59"},
        {"hand", "2024/04/01 0:00", "2024/06/30 23:59"},
        {"hand", "2024/07/05 0:00", "2024/07/01 0:00"},
        {"generated", nullptr, "2099/12/31 23:59"},
        {"generated", "2023/02/10 0:00", "2024/11/20 23:59"},
        {"generated", "2000/01/01 0:00", "2023/03/31 23:59"},
        {"generated", "2024/05/06 0:00", "2024/05/12 12:00"},
    };
    std::unique_ptr<LedgerBooks> hand, generated;
    for (const Case& c : cases) {
        const bool isHand = std::string(c.books) == "hand";
        std::unique_ptr<LedgerBooks>& books = isHand ? hand : generated;
        if (!books) {
            hand.reset();
            generated.reset();
            books = isHand ? std::make_unique<LedgerBooks>() : std::make_unique<LedgerBooks>(options);
        }
        const std::string label = std::string(c.books) + " " + (c.from ? c.from : "initial") + " to " + c.to;
        LedgerListing listing(books->db());
        const orvexTDateTime from = c.from ? parseDateTime(c.from) : LedgerListing::initialFrom();
        const orvexTDateTime to = parseDateTime(c.to);
        const std::vector<LedgerListing::Block> blocks = listing.figures(from, to);
        const std::vector<QStringList> rows = rowTexts(*listing.build(from, to), 6);
        const auto shown = [](int type, double figure) {
            const auto v = balance::shown(balance::Sign::Ledger, type, figure);
            return v ? QString::fromLatin1(formatAmount(*v)) : QString();
        };
        size_t r = 0;
        uint32_t lines = 0;
        for (const LedgerListing::Block& b : blocks) {
            ASSERT_LT(r + 2, rows.size()) << label << " " << b.code;
            ASSERT_EQ(rows[r][0], "帳戶:") << label;
            EXPECT_EQ(rows[r][1], QString::number(b.code)) << label;
            EXPECT_EQ(rows[r + 2][5], shown(b.type, b.opening)) << label << " " << b.code;
            r += 3;
            uint32_t shownLines = 0;
            while (r < rows.size() && rows[r][3] != R) r++, shownLines++;
            EXPECT_EQ(b.lines, shownLines) << label << " " << b.code;
            ASSERT_LT(r + 1, rows.size()) << label << " " << b.code;
            EXPECT_EQ(rows[r + 1][3], QString::fromLatin1(formatAmount(b.debit))) << label << " " << b.code;
            EXPECT_EQ(rows[r + 1][4], QString::fromLatin1(formatAmount(b.credit))) << label << " " << b.code;
            EXPECT_EQ(rows[r + 1][5], shown(b.type, b.balance)) << label << " " << b.code;
            EXPECT_NEAR(b.balance, b.opening + b.debit - b.credit, 1e-6) << label << " " << b.code;
            r += 3;
            lines += b.lines;
        }
        EXPECT_EQ(r, rows.size() + 1) << label;  // no separator after the last block
        EXPECT_EQ(blocks.size(), isHand ? 10u : 48u) << label;
        // Every case but the empty range lists lines.
        EXPECT_EQ(lines > 0, from.stamp <= to.stamp) << label;
    }
}

}  // namespace

namespace {

// The build reports its steps in order up to the whole, and a cancel at any report leaves no listing; the
// books stay readable and the next build gives the whole listing again.
TEST(LedgerListingTest, ProgressRisesToTheWholeAndACancelGivesNoListing) {
    LedgerBooks books(unclosedBooks(5000, 5));
    LedgerListing listing(books.db());
    const orvexTDateTime from = LedgerListing::initialFrom(), to = parseDateTime("2099/12/31 23:59");
    std::vector<std::pair<int64_t, int64_t>> reports;
    const auto whole = listing.build(from, to, [&](int64_t done, int64_t total) {
        reports.emplace_back(done, total);
        return true;
    });
    ASSERT_NE(whole, nullptr);
    ASSERT_GE(reports.size(), 2u);
    for (size_t i = 0; i < reports.size(); i++) {
        EXPECT_EQ(reports[i].second, 5000) << i;  // one walk over the vouchers
        EXPECT_LE(reports[i].first, reports[i].second) << i;
        if (i > 0) EXPECT_GT(reports[i].first, reports[i - 1].first) << i;
    }
    const std::vector<QStringList> expected = rowTexts(*whole, 6);
    for (size_t at = 0; at < reports.size(); at++) {
        size_t asked = 0;
        const auto cancelled = listing.build(from, to, [&](int64_t, int64_t) { return asked++ < at; });
        EXPECT_EQ(cancelled, nullptr) << at;
        EXPECT_EQ(asked, at + 1) << at;  // nothing is asked after the cancel
    }
    const auto again = listing.build(from, to);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(rowTexts(*again, 6), expected);
    // The listing's figures are its blocks' and those the figures service reads.
    const std::vector<LedgerListing::Block> read = listing.figures(from, to), held = again->figures();
    ASSERT_EQ(read.size(), held.size());
    uint32_t lines = 0;
    for (size_t i = 0; i < read.size(); i++) {
        EXPECT_EQ(held[i].code, read[i].code);
        EXPECT_EQ(held[i].lines, read[i].lines) << read[i].code;
        EXPECT_NEAR(held[i].balance, read[i].balance, 1e-6) << read[i].code;
        EXPECT_NEAR(held[i].debit, read[i].debit, 1e-6) << read[i].code;
        lines += held[i].lines;
    }
    EXPECT_EQ(again->lineCount(), lines);
    EXPECT_GT(lines, 6000u);
}

}  // namespace
