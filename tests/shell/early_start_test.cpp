// The open of the books begun on a thread of its own at the program's start: the start-up takes the books it
// opened and the balance sheet the sums it made, with the same sheet as a build of its own; books the start-up
// changes first are read again; a failure met ahead reaches the start-up as the open-failure message.
#include "early_start.h"

#include <gtest/gtest.h>

#include <cstring>

#include "books_file.h"
#include "books_fixture.h"
#include "books/support/books_folder.h"
#include "dialogs.h"
#include "kit/support/form_testing.h"
#include "records.h"
#include "statement_form_kit.h"
#include "statements.h"
#include "test_clock.h"

using namespace orvex;

namespace {

void writeBooks(const BooksFolder& folder, int16_t version) {
    bookgen::BooksFile books(folder.databaseFile().toStdString());
    bookgen::BookOptions options;
    options.vouchers = 2000;
    options.closings = 1;
    options.voucherTimes = true;
    options.configVersion = version;
    options.from = orvexTDateTime(2024, 1, 1, 0, 0, 0);
    options.till = orvexTDateTime(2025, 5, 31, 0, 0, 0);
    bookgen::writeBooks(books.db(), bookgen::planBooks(options));
    books.close();
}

// Cuts the first line of the latest voucher short, in the file.
void damageTheLatestLine(const BooksFolder& folder) {
    bookgen::BooksFile books(folder.databaseFile().toStdString());
    {
        dbCursor<GeneralLedger> vouchers;
        dbQuery latestFirst;
        latestFirst = "order by ", orvexTDateTime::descending("transDate");
        ASSERT_GT(vouchers.selectByQuery(latestFirst), 1);
        const uint32_t shortSize = 12;
        std::memcpy(const_cast<char*>(books.db().recordAt(vouchers->vouchers[0].getOid())), &shortSize, 4);
    }
    books.close();
}

class EarlyStartTest : public ::testing::Test {
protected:
    void SetUp() override { registerBookTables(); }
    void TearDown() override {
        if (db.isOpen()) {
            db.rollback();
            db.close();
        }
    }

    orvexTDateTime sheetDate() const {
        orvexTDateTime today = todayDate();
        today.setTime("23:59");
        return statementkit::DayPicker::held(today);
    }

    // The start-up with the open begun ahead; its balance sheet is built as the sheet form builds it.
    StartupService::Outcome start(const BooksFolder& folder) {
        const BooksPaths paths = BooksPaths::forFolder(folder.working());
        EarlyStart early(db, paths);
        StartupService::Seams seams;
        seams.openAhead = &early;
        seams.hooks.buildBalanceSheet = [this](QWidget*) {
            sheet = statements::cellsOf(statements::BalanceSheet(db).build(sheetDate()));
        };
        StartupService service(db, seams);
        return service.run(paths, "公司");
    }

    std::vector<QString> messages() const { return dialogs.messagesOf("showInfo"); }

    bookgen::FixedClock clock{fixedNow()};
    ScopedClock clockScope{clock};
    ScriptedDialogs dialogs;
    orvexDatabase db;
    std::vector<QStringList> sheet;
};

TEST_F(EarlyStartTest, TheStartUpTakesTheBooksAndTheSumsMadeAheadOnlyWhenItChangedNothing) {
    struct Case {
        const char* what;
        int16_t version;
        bool taken;
    };
    const Case cases[] = {
        {"books at the current version", int16_t(currentBooksVersion()), true},
        {"books the upgrade steps change first", 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BooksFolder folder("Early");
        writeBooks(folder, c.version);
        const uint64_t taken = balance::preparedSumsTaken();
        ASSERT_EQ(start(folder), StartupService::Outcome::Ready);
        EXPECT_EQ(balance::preparedSumsTaken(), taken + (c.taken ? 1 : 0));
        ASSERT_TRUE(db.isOpen());
        ASSERT_GT(sheet.size(), 10u);
        // The same sheet as one built from the books now; the offer did not outlive the start-up.
        const auto own = statements::cellsOf(statements::BalanceSheet(db).build(sheetDate()));
        EXPECT_EQ(sheet, own);
        EXPECT_EQ(balance::preparedSumsTaken(), taken + (c.taken ? 1 : 0));
        db.rollback();
        db.close();
    }
}

TEST_F(EarlyStartTest, AFailureMetAheadIsTheStartUpsOpenFailure) {
    {
        BooksFolder damaged("EarlyDamaged");
        writeBooks(damaged, int16_t(currentBooksVersion()));
        damageTheLatestLine(damaged);
        const uint64_t taken = balance::preparedSumsTaken();
        ASSERT_EQ(start(damaged), StartupService::Outcome::Failed);
        EXPECT_EQ(balance::preparedSumsTaken(), taken + 1) << "the failure came from the thread ahead";
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_TRUE(messages()[0].startsWith("資料庫開啟錯誤.\n")) << messages()[0].toStdString();
        EXPECT_TRUE(messages()[0].contains("field outside its record")) << messages()[0].toStdString();
        if (db.isOpen()) {
            db.rollback();
            db.close();
        }
    }
    dialogs.calls.clear();
    {
        BooksFolder noDb("EarlyNoDb", false);
        ASSERT_EQ(start(noDb), StartupService::Outcome::Failed);
        ASSERT_EQ(messages().size(), 1u);
        const QStringList lines = messages()[0].split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], "資料庫開啟錯誤.");
        EXPECT_FALSE(lines[1].isEmpty());
        EXPECT_FALSE(db.isOpen());
    }
}

}  // namespace
