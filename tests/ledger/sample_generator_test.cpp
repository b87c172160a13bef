// The demonstration vouchers: numbering, dates, amounts and sides of every voucher, the proposed range, the
// refusals, a chart that leaves nothing to draw, and one seed giving one set of books.
#include "sample_generator.h"

#include <gtest/gtest.h>

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <set>

#include "TSampleForm.h"
#include "books_fixture.h"
#include "dialogs.h"
#include "support/form_testing.h"
#include "support/voucher_books.h"
#include "test_clock.h"

using namespace orvex;

namespace {

// Gives midnight of the day, so a stamp compares equal only to a date that carries no time either.
orvexTDateTime day(int y, int m, int d) {
    return orvexTDateTime(y, m, d, 0, 0, 0);
}

// Stores a year end late on the given day. At 23:59 it lies after midnight of that same day and
// before midnight of the next, so a run starting on the closing day counts as too early and one
// starting the day after does not. The date is passed by value, so the caller's copy keeps its own
// time.
void addClosing(orvex::dbDatabase& db, orvexTDateTime when) {
    when.setTime("23:59");
    YearEnd y;
    y.transDate = when;
    insertRecord(y);
    db.commit();
}

// Takes the last element, so it relies on storedNumbers() being in ascending order. Books without
// vouchers give 0.
int32_t highestNumber() {
    const auto numbers = storedNumbers();
    return numbers.empty() ? 0 : numbers.back();
}

// Reads the first AccValue record without testing how many were selected, so the tests that use it
// call addSettings first.
orvexTDateTime beginDate() {
    dbCursor<AccValue> a;
    a.selectAll();
    return a->beginDate;
}

class SampleVouchers : public ::testing::Test {
  protected:
    SampleVouchers() : clock(QDateTime(QDate(2024, 5, 20), QTime(10, 0))), scope(clock) {
        books.addSettings(2);
    }
    // Order matters here: members are built from top to bottom, and scope takes clock, so clock
    // has to come first and is also destroyed after it.
    bookgen::FixedClock clock;
    ScopedClock scope;
    LangFolderScope lang;
    ChartBooks books;
};

}  // namespace

TEST_F(SampleVouchers, EveryVoucherBalancesBetweenADebitAndACreditLeafInsideTheRange) {
    // Numbering starts one above the larger of the next number and the highest stored one: max(5,
    // 4) + 1 = 6. With 2000 vouchers the last is 2005 and the next number becomes 2006.
    setNextNumber(books.db(), 5);
    for (int id = 1; id <= 4; id++) books.addVoucher(id, day(2023, 1, 1), {{1210, 1}, {2230, -1}});
    const samplegen::Outcome out =
        samplegen::generate(books.db(), 2000, day(2024, 1, 1), day(2024, 1, 31), 7);
    ASSERT_FALSE(out.refusalKey);
    EXPECT_EQ(out.generated, 2000);
    EXPECT_EQ(out.firstNumber, 6);
    EXPECT_EQ(highestNumber(), 2005);
    EXPECT_EQ(nextNumber(), 2006);
    EXPECT_EQ(beginDate().stamp, day(2024, 1, 1).stamp);
    // The run's texts went through one pool block, rewound per voucher.
    EXPECT_EQ(out.poolBlocks, 1);

    dbCursor<GeneralLedger> g;
    dbQuery q;
    const int32_t after = 5;
    q = "id>", after;
    // Leaves out the four vouchers stored by hand. It has to be an assertion, because the do loop
    // below reads a record before it tests for one.
    ASSERT_EQ(g.selectByQuery(q), 2000);
    dbCursor<Voucher> line;
    dbCursor<AccCat> acc;
    int seenLastDay = 0, expense = 0;
    std::set<int> days;
    do {
        EXPECT_EQ(QString::fromUtf16(g->remark), QString::fromUtf8("示範傳票 ") + QString::number(g->id));
        EXPECT_EQ(g->type, 0);
        days.insert(g->transDate.day());
        if (g->transDate.day() == 31) seenLastDay++;
        // A stamp equal to its own floor has no fraction, which means no time of day.
        EXPECT_EQ(g->transDate.stamp, std::floor(g->transDate.stamp));
        // Stops the test on a wrong count, since both lines are then read by index: the debit
        // first, the credit second.
        ASSERT_EQ(g->vouchers.length(), 2u);
        line.moveTo(g->vouchers[0]);
        const double a = line->value;
        EXPECT_GE(a, 100.0);
        // The small margin absorbs binary rounding in a sum that should be exactly 1,099.98.
        EXPECT_LE(a, 1099.98 + 1e-9);
        acc.moveTo(line->accCat);
        // Types 1, 5, 6 and 8 stand on the debit side and 2, 4 and 7 on the credit side. The
        // account must also have no children, so a group is not posted to.
        EXPECT_TRUE(acc->type == 1 || acc->type == 5 || acc->type == 6 || acc->type == 8) << acc->accCode;
        EXPECT_EQ(acc->childs.length(), 0u);
        if (acc->type == 6) expense++;
        line.moveTo(g->vouchers[1]);
        // Exact equality is right here: negating a double loses nothing, so the two lines sum to
        // zero.
        EXPECT_EQ(line->value, -a);
        acc.moveTo(line->accCat);
        EXPECT_TRUE(acc->type == 2 || acc->type == 4 || acc->type == 7) << acc->accCode;
    } while (g.next() != nullptr);
    // The end date itself is not drawn when it differs from the start: 1 to 31 January yields the
    // 1st to the 30th. With 2000 draws over 30 days, a day left without a voucher is practically
    // impossible.
    EXPECT_EQ(seenLastDay, 0);
    EXPECT_EQ(days.size(), 30u);  // 1 to 30 January
    // Expense leaves are many in the chart, yet only every eighth draw of one is taken.
    EXPECT_GT(expense, 0);
    EXPECT_LT(expense, 2000 / 4);
}

// One books file at a time: the record types attach to the last one opened.
TEST(SampleNumbering, FromTheHighestStoredAndEmptyRuns) {
    // Each row follows first = max(next, stored) + 1 and nextAfter = first + count. For example 10
    // and 900 give 901, and three vouchers leave 904.
    const struct {
        const char* name;
        int32_t next;
        int32_t stored;  // 0: none
        int count;
        int32_t first;
        int32_t nextAfter;
    } cases[] = {
        {"a stored number above the next", 10, 900, 3, 901, 904},
        {"the next number above every stored", 50, 7, 2, 51, 53},
        {"a count of 0 still moves the next number", 10, 900, 0, 901, 901},
    };
    for (const auto& c : cases) {
        LangFolderScope lang;
        ChartBooks fresh;
        fresh.addSettings(2);
        setNextNumber(fresh.db(), c.next);
        if (c.stored != 0) fresh.addVoucher(c.stored, day(2023, 1, 1), {{1210, 1}, {2230, -1}});
        const samplegen::Outcome out =
            samplegen::generate(fresh.db(), c.count, day(2024, 3, 5), day(2024, 3, 5), 1);
        EXPECT_EQ(out.generated, c.count) << c.name;
        // For an empty run only the next number is checked, not the first number reported.
        if (c.count > 0) EXPECT_EQ(out.firstNumber, c.first) << c.name;
        EXPECT_EQ(nextNumber(), c.nextAfter) << c.name;
        // The begin date moves to the first of the start date's month, 5 March giving 1 March,
        // even when no voucher is made.
        EXPECT_EQ(beginDate().stamp, day(2024, 3, 1).stamp) << c.name;
        // Equal dates: every voucher on the start date.
        dbCursor<GeneralLedger> g;
        dbQuery q;
        const int32_t first = c.first;
        q = "id>=", first;
        // The count of 0 selects nothing, so the guard keeps the do loop from reading an empty
        // cursor.
        if (g.selectByQuery(q) > 0) do
                EXPECT_EQ(g->transDate.stamp, day(2024, 3, 5).stamp) << c.name;
            while (g.next() != nullptr);
    }
}

TEST(SampleLeaves, AChartWithoutCreditLeavesDrawsNothing) {
    LangFolderScope lang;
    ChartBooks noCredit;
    noCredit.addSettings(2);
    {
        dbCursor<AccCat> a(dbCursorWritable);
        // Turns every credit type into a debit type, so debit leaves remain but no voucher could
        // find its other side.
        if (a.selectWhere("type=2 or type=4 or type=7") > 0) do {
                a->type = 1;
                a.update();
            } while (a.next() != nullptr);
        noCredit.db().commit();
    }
    // Taken after the commit, so the comparison shows only what the refused run did.
    const std::string before = bookgen::dumpBooks();
    const samplegen::Outcome out = samplegen::generate(noCredit.db(), 5, day(2024, 5, 1), day(2024, 5, 1), 3);
    EXPECT_EQ(out.refusalKey.value_or("none"), "NO_LEAVES");
    EXPECT_TRUE(bookgen::dumpBooks() == before);
    // With nothing to draw, a count of 0 is still a run.
    EXPECT_FALSE(samplegen::generate(noCredit.db(), 0, day(2024, 5, 1), day(2024, 5, 1), 3).refusalKey);
}

TEST_F(SampleVouchers, RefusalsChangeNothing) {
    addClosing(books.db(), day(2024, 3, 31));
    const struct {
        const char* name;
        ChartBooks* books;
        orvexTDateTime from, to;
        int count;
        const char* key;
    } cases[] = {
        {"start before the closing", &books, day(2024, 3, 31), day(2024, 5, 1), 5, "1"},
        {"end before start", &books, day(2024, 5, 2), day(2024, 5, 1), 5, "2"},
    };
    for (const auto& c : cases) {
        const std::string before = bookgen::dumpBooks();
        const samplegen::Outcome out = samplegen::generate(c.books->db(), c.count, c.from, c.to, 3);
        EXPECT_EQ(out.refusalKey.value_or("none"), QString::fromUtf8(c.key)) << c.name;
        EXPECT_EQ(out.generated, 0) << c.name;
        EXPECT_TRUE(bookgen::dumpBooks() == before) << c.name;
    }
    // The day after the closing is accepted.
    EXPECT_FALSE(samplegen::generate(books.db(), 1, day(2024, 4, 1), day(2024, 4, 1), 3).refusalKey);
}

TEST(SampleSeed, OneSeedGivesTheSameBooks) {
    LangFolderScope lang;
    std::string dumps[2];
    // Each pass builds and drops its own books, so the second run inherits nothing from the first.
    for (std::string& dump : dumps) {
        ChartBooks fresh;
        fresh.addSettings(2);
        samplegen::generate(fresh.db(), 300, day(2024, 1, 1), day(2024, 12, 31), 42);
        dump = bookgen::dumpBooks();
    }
    EXPECT_TRUE(dumps[0] == dumps[1]);
    ChartBooks other;
    other.addSettings(2);
    // A different seed must change the dump. Otherwise the equality above would also hold for a
    // dump that ignored the vouchers.
    samplegen::generate(other.db(), 300, day(2024, 1, 1), day(2024, 12, 31), 43);
    EXPECT_FALSE(bookgen::dumpBooks() == dumps[0]);
}

// After a closing the range runs from the next day for one year, less a day: 29 February 2024
// gives 1 March 2024 to 28 February 2025. Without one it starts four years before the latest 1
// April and ends today, so February 2024 counts back from April 2023 to 2019.
TEST(SampleRange, ProposedDates) {
    const struct {
        const char* name;
        QDateTime now;
        std::optional<orvexTDateTime> closing;
        orvexTDateTime from, to;
    } cases[] = {
        {"after a closing on 31 March", QDateTime(QDate(2024, 5, 20), QTime(9, 0)), day(2024, 3, 31),
         day(2024, 4, 1), day(2025, 3, 31)},
        {"after a closing on 29 February", QDateTime(QDate(2024, 5, 20), QTime(9, 0)), day(2024, 2, 29),
         day(2024, 3, 1), day(2025, 2, 28)},
        {"no closing in May", QDateTime(QDate(2024, 5, 20), QTime(9, 0)), std::nullopt, day(2020, 4, 1),
         orvexTDateTime(QDateTime(QDate(2024, 5, 20), QTime(9, 0)))},
        {"no closing in February", QDateTime(QDate(2024, 2, 10), QTime(9, 0)), std::nullopt, day(2019, 4, 1),
         orvexTDateTime(QDateTime(QDate(2024, 2, 10), QTime(9, 0)))},
    };
    for (const auto& c : cases) {
        bookgen::FixedClock clock(c.now);
        ScopedClock scope(clock);
        ChartBooks books;
        if (c.closing) addClosing(books.db(), *c.closing);
        const samplegen::Range r = samplegen::proposedRange();
        // Compared as date text, because today's expected value carries 9:00 and the time is not
        // under test.
        EXPECT_EQ(r.from.shortDateText(), c.from.shortDateText()) << c.name;
        EXPECT_EQ(r.to.shortDateText(), c.to.shortDateText()) << c.name;
    }
}

TEST_F(SampleVouchers, TheFormRunsWithItsSeedAndReports) {
    ScriptedDialogs dialogs;
    TSampleForm form(nullptr, books.db());
    form.seed = [] { return 5u; };
    // Without a closing in May 2024: 1 April 2020 to today.
    EXPECT_EQ(form.fromDate->date(), QDate(2020, 4, 1));
    EXPECT_EQ(form.toDate->date(), QDate(2024, 5, 20));
    EXPECT_EQ(form.currentAmount->text(), "0");
    EXPECT_EQ(form.amount->text(), "30000");
    // Queued before showModal, which runs it while the form is open. The closing Escape is what
    // lets showModal return.
    VclForm::pushModalScript([&](VclForm& f) {
        EXPECT_TRUE(renderToPng(f, testOutputFolder("ledger") + "/TSampleForm.png"));
        // Selects the proposed 30000 first, so that the typed 25 replaces it.
        QTest::keyClick(form.amount, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(form.amount, "25");
        pressKey(f, Qt::Key_F10);
        // An end before the start makes the second run a refusal: one more message, while the
        // count shown and the books stay at 25.
        form.toDate->setDate(QDate(2019, 1, 1));
        pressKey(f, Qt::Key_F10);
        pressKey(f, Qt::Key_Escape);
    });
    form.showModal();
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].message, QString::fromUtf8("已成功加入25"));
    EXPECT_EQ(dialogs.calls[1].message, QString::fromUtf8("日期錯誤."));
    EXPECT_EQ(form.currentAmount->text(), "25");
    EXPECT_EQ(storedNumbers().size(), 25u);
    // Numbered from the one after the next number (1): 2 to 26.
    EXPECT_EQ(storedNumbers().front(), 2);
    EXPECT_EQ(nextNumber(), 27);
}

// The captions end in one column, each level with its field, and the counts stand right-aligned.
TEST_F(SampleVouchers, CaptionsEndInOneColumnLevelWithTheirFields) {
    TSampleForm form(nullptr, books.db());
    const std::pair<const char*, QWidget*> rows[] = {{"Label1", form.currentAmount},
                                                     {"Label2", form.amount},
                                                     {"Label3", form.fromDate},
                                                     {"Label4", form.toDate}};
    // The first caption sets the right edge that the others are measured against.
    auto* first = form.findChild<QLabel*>("Label1");
    ASSERT_NE(first, nullptr);
    for (const auto& [name, field] : rows) {
        auto* label = form.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->geometry().right(), first->geometry().right()) << name;
        EXPECT_TRUE(label->alignment() & Qt::AlignRight) << name;
        // One pixel is allowed, as the centres of an odd and an even height cannot coincide
        // exactly.
        EXPECT_LE(centreOffset(*label, *field), 1) << name;
        EXPECT_LT(label->geometry().right(), field->geometry().left()) << name;
    }
    for (QLineEdit* count : {form.currentAmount, form.amount})
        EXPECT_TRUE(count->alignment() & Qt::AlignRight) << count->objectName().toStdString();
}
