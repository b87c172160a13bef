/*
 * Writes small or generated books into a books file in a temporary folder and works out expected
 * figures from them with plain queries. A LedgerBooks object has to come first, because account
 * and literalFigure are given no database and read the books that are open. literalFigure takes an
 * opening value from the closings as the rule asks, builds a date and code condition, and lets
 * sumOf add up the matching voucher lines.
 */
#include "ledger_books.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "storage/file.h"

using namespace orvex;
using bookgen::SmallBooks;

SmallBooks handWrittenBooks() {
    SmallBooks b;
    b.accounts = {{1101, u"現金"}, {1102, u"銀行存款"}, {2101, u"應付帳款"}, {3101, u"累積盈虧"},
                  {4101, u"銷貨收入"}, {6101, u"租金支出"}, {6102, u"文具用品"}};
    b.closeCat = 3101;
    b.beginDate = "2024/01/01";
    // Debits are positive, credits negative, and the lines of each voucher add up to 0. Tests
    // state the resulting figures as literals, so an amount changed here changes them: 1101 stands
    // at 1000 - 400 - 200 + 500 + 50 = 950 after voucher 5, and income of 550 less rent of 200
    // gives the profit of 350.
    b.vouchers = {
        {1, "2024/01/10 0:00", u"股東出資", {{1101, 1000, u"現金增資"}, {3101, -1000, u"增資"}}},
        {2, "2024/01/20 0:00", u"存入銀行", {{1102, 400, u"存款"}, {1101, -400, u"提領現金"}}},
        {3, "2024/02/15 10:00", u"支付二月份租金", {{6101, 200, u"房租"}, {1101, -200, u"付現"}}},
        {4, "2024/03/20 0:00", u"銷貨收入入帳", {{1101, 500, u"收現"}, {4101, -500, u"銷貨"}}},
        {5, "2024/03/31 23:59", u"月底銷貨", {{1101, 50, u"收現"}, {4101, -50, u"銷貨"}}},
        {6, "2024/04/01 0:00", u"支付四月份租金", {{6101, 100, u"房租"}, {1101, -100, u"付現"}}},
        {7, "2024/04/10 0:00", u"存入銀行", {{1102, 300, u"存款"}, {1101, -300, u"提領現金"}}, 0, true},
        {8, "2024/04/30 23:59", u"月底銷貨", {{1101, 70, u"收現"}, {4101, -70, u"銷貨"}}},
        {9, "2024/05/15 0:00", u"賒購文具", {{6102, 25, u"文具"}, {2101, -25, u"應付"}}, 0, true},
        {10, "2024/07/01 0:00", u"租金收入", {{1101, 10, u"收現"}, {4101, -10, u"租金"}}},
        {11, "2024/07/05 0:00", u"銀行轉帳", {{1102, 5, u"轉入"}, {1101, -5, u"轉出"}}},
        {12, "2024/07/06 0:00", u"期末調整", {{6102, 3, u"調整"}, {2101, -3, u"調整"}}, 1},
        {25, "2024/07/10 0:00", u"購買文具", {{6102, 7, u"文具"}, {1101, -7, u"付現"}}, 0, true},
    };
    // With 1102 left out of the second closing, its last closing value is the 400 of 2024/03/31,
    // although its vouchers reach 700 by 2024/06/30.
    b.closings = {{"2024/03/31", {}}, {"2024/06/30", {1102}}};
    return b;
}

// dir is declared before file, so the folder exists when the file is made in it and is removed
// only after the file object is gone.
LedgerBooks::LedgerBooks(const SmallBooks& books)
    : file(std::make_unique<bookgen::BooksFile>(dir / "books.orv")) {
    bookgen::writeSmallBooks(file->db(), books, images());
}

LedgerBooks::LedgerBooks(const bookgen::BookOptions& options)
    : file(std::make_unique<bookgen::BooksFile>(dir / "books.orv")) {
    bookgen::writeBooks(file->db(), bookgen::planBooks(options));
}

namespace {

class FailingFile : public dbFile {
public:
    // Keeps the pointer, not the value: the flag is read again at each flush, so a test can switch
    // the failure on and off, and the flag must outlive the file object.
    explicit FailingFile(const bool* failing) : failing_(failing) {}

protected:
    int syncRange(size_t offset, size_t length) override {
        return *failing_ ? EIO : dbFile::syncRange(offset, length);
    }

private:
    const bool* failing_;
};

}  // namespace

void LedgerBooks::failCommitsWhile(const bool* failing) {
    // The file object is exchanged while the database is closed; the reopen then works through the
    // new one.
    file->close();
    file->db().replaceFile(std::make_unique<FailingFile>(failing));
    file->reopen();
}

balance::Account account(int32_t code) {
    auto a = balance::BalanceCore::accountByCode(code);
    EXPECT_TRUE(a.has_value()) << code;
    // After the failure is recorded an empty account is returned, so the test goes on without
    // reading an empty optional.
    return a.value_or(balance::Account{});
}

namespace {

double sumOf(dbQuery& q) {
    dbCursor<Voucher> v;
    double sum = 0.0;
    if (v.selectByQuery(q) > 0) {
        do sum += v->value; while (v.next() != nullptr);
    }
    // Without this check a select that failed would look like an account without lines, with the
    // sum 0.
    EXPECT_FALSE(v.selectError().has_value());
    return sum;
}

}  // namespace

double literalFigure(balance::Rule rule, int32_t code, const orvexTDateTime& from, const orvexTDateTime& to) {
    int32_t c = code;
    dbQuery q;
    switch (rule) {
    case balance::Rule::LedgerOpening:
    case balance::Rule::TrialBalance: {
        // The account's values in the closings at or before from (ledger), strictly before T (trial balance).
        dbCursor<YearEndValue> values;
        dbQuery vq;
        if (rule == balance::Rule::LedgerOpening) {
            vq = from.fieldAtMost("yearEnd.transDate"), " and accCat.accCode=", c;
        } else {
            vq = to.fieldBefore("yearEnd.transDate"), " and accCat.accCode=", c;
        }
        dbCursor<YearEnd> closing;
        dbCursor<AccCat> acc;
        double opening = 0.0;
        orvexTDateTime kept;
        bool found = false;
        if (values.selectByQuery(vq) > 0) {
            // Keeps the value of the latest closing that holds this account, whatever order the
            // records come in. For 1102 in the trial balance at 2024/07/31 that is 400 from
            // 2024/03/31, and the later lines of 300 and 5 make 705.
            do {
                const orvexTDateTime when = closing.moveTo(values->yearEnd)->transDate;
                if (!found || when > kept) {
                    kept = when;
                    // Types above 3 start again from 0, but the closing's date is still kept, so
                    // lines up to it stay out of the sum.
                    opening = acc.moveTo(values->accCat)->type > 3 ? 0.0 : values->value;
                    found = true;
                }
            } while (values.next() != nullptr);
        }
        orvexTDateTime dayBefore = balance::endOfDayBefore(from);
        if (found && rule == balance::Rule::LedgerOpening) {
            q = kept.fieldAfter("generalLedger.transDate"), " and ", dayBefore.fieldAtMost("generalLedger.transDate"),
            " and accCat.accCode=", c;
        } else if (found) {
            q = kept.fieldAfter("generalLedger.transDate"), " and ", to.fieldAtMost("generalLedger.transDate"),
            " and accCat.accCode=", c;
        } else if (rule == balance::Rule::LedgerOpening) {
            q = from.fieldBefore("generalLedger.transDate"), " and accCat.accCode=", c;
        } else {
            q = to.fieldAtMost("generalLedger.transDate"), " and accCat.accCode=", c;
        }
        return opening + sumOf(q);
    }
    case balance::Rule::BalanceSheet: {
        dbCursor<YearEnd> last;
        dbQuery lq;
        lq = to.fieldBefore("transDate"), " order by ", orvexTDateTime::descending("transDate");
        double opening = 0.0;
        // Here the latest closing of the books decides, even when it lacks the account: 1102 at
        // 2024/07/31 opens with 0 and ends at 5, where the trial balance has 705.
        if (last.selectByQuery(lq) > 0) {
            const orvexTDateTime when = last->transDate;
            dbCursor<YearEndValue> value;
            for (size_t i = 0; i < last->yearEndValues.length(); i++) {
                value.moveTo(dbReference<YearEndValue>(last->yearEndValues[i]));
                dbCursor<AccCat> acc;
                if (acc.moveTo(value->accCat)->accCode == code) {
                    opening = value->value;
                    break;
                }
            }
            q = when.fieldAfter("generalLedger.transDate"), " and ", to.fieldAtMost("generalLedger.transDate"),
            " and accCat.accCode=", c;
            return opening + sumOf(q);
        }
        q = to.fieldAtMost("generalLedger.transDate"), " and accCat.accCode=", c;
        return sumOf(q);
    }
    case balance::Rule::ProfitAndLoss:
        // No closing is consulted, so the figure is the movement between the two dates without an
        // opening value.
        q = orvexTDateTime::fieldBetween("generalLedger.transDate", from, to), " and accCat.accCode=", c;
        return sumOf(q);
    }
    return 0.0;
}

std::vector<QStringList> rowTexts(const GridRows& rows, int columns) {
    std::vector<QStringList> out;
    for (int r = 0; r < rows.rowCount(); r++) {
        QStringList cells;
        for (int c = 0; c < columns; c++) cells << rows.cell(c, r);
        out.push_back(cells);
    }
    return out;
}

bookgen::BookOptions unclosedBooks(int vouchers, uint64_t seed) {
    bookgen::BookOptions options;
    options.vouchers = vouchers;
    options.closings = 0;
    options.seed = seed;
    return options;
}
