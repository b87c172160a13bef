// The opening balances on the default chart: the prefilled voucher, its save through the voucher form, and
// the chart window's page and button afterwards.
#include "opening_balances.h"

#include <gtest/gtest.h>

#include <QDateEdit>
#include <QLineEdit>
#include <QTest>

#include "TAccCatForm.h"
#include "TGeneralLedgerForm.h"
#include "books_fixture.h"
#include "dialogs.h"
#include "support/form_testing.h"
#include "support/voucher_books.h"

using namespace orvex;

namespace {

// Starts each test from a settings page read out of the books and then changed in memory only. The
// settings must be added before readSettings, whose result is dereferenced without a check.
class OpeningBalances : public ::testing::Test {
  protected:
    OpeningBalances() {
        books.addSettings(2);
        page = *books.service().readSettings();
        page.beginDate = orvexTDateTime(2024, 1, 1, 0, 0, 0);  // changed on the page, not saved
        page.generalLedger = "1";
    }
    LangFolderScope lang;
    ChartBooks books;
    SettingsPage page;
};

}  // namespace

TEST_F(OpeningBalances, PrefilledLinesOfTheBalanceSheetLeaves) {
    TGeneralLedgerForm form(nullptr, books.db());
    form.loadAccountGrids();
    // The stored next number is 1 while the page says 7, so the number in the form shows which of
    // the two was taken: the page's.
    setNextNumber(books.db(), 1);
    page.generalLedger = "7";
    fillOpeningVoucher(form, page, OpeningTexts{});
    EXPECT_EQ(form.id->text(), "7");
    EXPECT_EQ(form.remark->text(), QString::fromUtf8("開始值設定"));
    EXPECT_EQ(form.transDate->date(), QDate(2024, 1, 1));
    EXPECT_EQ(form.accPageControl->currentIndex(), 2);
    // One title row and 14 accounts: seven codes beginning with 1, four with 2 and three with 3.
    ASSERT_EQ(form.grid->rowCount(), 15);
    const char* codes[] = {"1111", "1112", "1210", "1221", "1222", "1230", "1240",
                           "2110", "2210", "2220", "2230", "3100", "3210", "3220"};
    for (int r = 1; r <= 14; r++) {
        SCOPED_TRACE(r);
        // The first seven rows carry their zero in column 3 and leave column 4 empty; the rows
        // from 2110 on do the reverse.
        const bool asset = r <= 7;
        EXPECT_EQ(form.grid->cells(0, r), codes[r - 1]);
        EXPECT_FALSE(form.grid->cells(1, r).isEmpty());
        EXPECT_EQ(form.grid->cells(2, r), QString::fromUtf8("開始值"));
        EXPECT_EQ(form.grid->cells(3, r), asset ? "0" : "");
        EXPECT_EQ(form.grid->cells(4, r), asset ? "" : "0");
    }
    books.db().rollback();
}

TEST_F(OpeningBalances, SavedVoucherHidesTheButtonAndMovesTheNextNumber) {
    ScriptedDialogs dialogs;
    // Queued first because runOpeningBalances opens the voucher modally. Rows 3 and 13 are 1210
    // and 3210 in the prefilled order. One amount has a thousands separator and the other has
    // none, yet both must count as 1000 for the two sides to agree. F4 saves, Escape closes.
    VclForm::pushModalScript([](VclForm& f) {
        auto& voucher = static_cast<TGeneralLedgerForm&>(f);
        voucher.grid->setCells(3, 3, "1,000");  // 1210
        voucher.grid->setCells(4, 13, "1000");  // 3210
        pressKey(f, Qt::Key_F4);
        pressKey(f, Qt::Key_Escape);
    });
    EXPECT_TRUE(runOpeningBalances(nullptr, books.db(), page, OpeningTexts{}));
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(page.generalLedger, "2");
    EXPECT_EQ(storedNumbers(), std::vector<int32_t>{1});
    dbCursor<GeneralLedger> g;
    ASSERT_EQ(g.selectAll(), 1);
    EXPECT_EQ(QString::fromUtf16(g->remark), QString::fromUtf8("開始值設定"));
    // The whole part of the stamp is the day, so a time of day in the stored date makes no
    // difference.
    EXPECT_EQ(std::floor(g->transDate.stamp), std::floor(orvexTDateTime(2024, 1, 1, 0, 0, 0).stamp));
    // Of the 14 prefilled lines only the two given an amount are stored; those left at zero are
    // dropped.
    EXPECT_EQ(g->vouchers.length(), 2u);
}

TEST_F(OpeningBalances, ClosingWithoutSavingChangesNothing) {
    { TGeneralLedgerForm first(nullptr, books.db()); }  // the column widths of a first opening
    books.db().commit();
    // Taken after the commit above, so that the column widths are already part of the state both
    // dumps are compared on.
    const std::string before = bookgen::dumpBooks();
    pressKeysInNextModal({{Qt::Key_Escape, Qt::NoModifier}});
    EXPECT_FALSE(runOpeningBalances(nullptr, books.db(), page, OpeningTexts{}));
    EXPECT_EQ(page.generalLedger, "1");
    // Compared inside EXPECT_TRUE, so a mismatch does not print two complete dumps of the books.
    EXPECT_TRUE(bookgen::dumpBooks() == before);
}

// The chart window's button runs the same command: the voucher saved, the button gone and the page's next
// number moved past it.
TEST_F(OpeningBalances, TheChartWindowsButtonSavesAndHidesItself) {
    TAccCatForm chart(nullptr, books.db());
    chart.loadAccountTrees();
    chart.generalLedger->setText("1");
    // The chart window is not shown in this test, so isVisible would be false for every button.
    // isHidden tells whether the button itself was hidden.
    ASSERT_FALSE(chart.initButton->isHidden());
    ScriptedDialogs dialogs;
    VclForm::pushModalScript([](VclForm& f) {
        auto& voucher = static_cast<TGeneralLedgerForm&>(f);
        voucher.grid->setCells(3, 3, "500");   // 1210
        voucher.grid->setCells(4, 13, "500");  // 3210
        pressKey(f, Qt::Key_F4);
        pressKey(f, Qt::Key_Escape);
    });
    QTest::mouseClick(chart.initButton, Qt::LeftButton);
    // An empty queue proves that the click really opened the voucher form and that the script ran
    // in it.
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_TRUE(chart.initButton->isHidden());
    EXPECT_EQ(chart.generalLedger->text(), "2");
    dbCursor<GeneralLedger> g;
    ASSERT_EQ(g.selectAll(), 1);
    EXPECT_EQ(g->vouchers.length(), 2u);
}
