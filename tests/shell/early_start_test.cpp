// The open of the books begun on a thread of their own at the program's start: the start-up takes the books
// it opened and the voucher numbers it read, which then answer as the headers do without a reading of their
// own; books the start-up changes first are not read ahead; a failure of the open met ahead reaches the
// start-up as the open-failure message, and one of the numbers' reading reaches the first lookup instead.
#include "early_start.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "books_file.h"
#include "books_fixture.h"
#include "books/support/books_folder.h"
#include "dialogs.h"
#include "kit/support/form_testing.h"
#include "records.h"
#include "test_clock.h"
#include "voucher_numbers.h"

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

// Cuts the latest voucher's header short, in the file.
void damageTheLatestHeader(const BooksFolder& folder) {
    bookgen::BooksFile books(folder.databaseFile().toStdString());
    {
        dbCursor<GeneralLedger> vouchers;
        dbQuery latestFirst;
        latestFirst = "order by ", orvexTDateTime::descending("transDate");
        ASSERT_GT(vouchers.selectByQuery(latestFirst), 1);
        const uint32_t shortSize = 12;
        std::memcpy(const_cast<char*>(books.db().recordAt(vouchers.getOid())), &shortSize, 4);
    }
    books.close();
}

// How many stored headers are numbered `number`, read by a scan of every header.
int scannedCount(int32_t number) {
    dbCursor<GeneralLedger> g;
    dbQuery q;
    q = "id=", number;
    return g.selectByQuery(q);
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

    // The start-up with the open begun ahead; with `readAhead` it begins once the thread ahead is through
    // (wait() lets the numbers be read to their end, where the start-up's finish() would stop them).
    StartupService::Outcome start(const BooksFolder& folder, bool readAhead = false) {
        const BooksPaths paths = BooksPaths::forFolder(folder.working());
        EarlyStart early(db, paths);
        if (readAhead) early.wait();
        StartupService::Seams seams;
        seams.openAhead = &early;
        StartupService service(db, seams);
        return service.run(paths, "公司");
    }

    std::vector<QString> messages() const { return dialogs.messagesOf("showInfo"); }

    bookgen::FixedClock clock{fixedNow()};
    ScopedClock clockScope{clock};
    ScriptedDialogs dialogs;
    orvexDatabase db;
};

TEST_F(EarlyStartTest, TheStartUpTakesTheBooksAndTheNumbersReadAheadOfBooksItDoesNotChange) {
    struct Case {
        const char* what;
        int16_t version;
        bool readAhead;  // the thread ahead is through before the start-up needs the books
        std::optional<bool> taken;  // the numbers are read whole when the start-up is through; none: either
    };
    const Case cases[] = {
        {"books at the current version, read whole ahead", int16_t(currentBooksVersion()), true, true},
        // Stopped wherever it stands (or before it began): the lookups go on from there.
        {"books at the current version, the start-up at once", int16_t(currentBooksVersion()), false,
         std::nullopt},
        {"books the upgrade steps change first", 12, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BooksFolder folder("Early");
        writeBooks(folder, c.version);
        const int builds = VoucherNumbers::of(db).builds();
        ASSERT_EQ(start(folder, c.readAhead), StartupService::Outcome::Ready);
        ASSERT_TRUE(db.isOpen());
        if (c.taken) {
            EXPECT_EQ(VoucherNumbers::of(db).builds(), builds + (*c.taken ? 1 : 0));
        }
        for (const int32_t number : {1, 1000, 2000, 2001, 424242}) {
            const int stored = scannedCount(number);
            db.commit();
            EXPECT_EQ(VoucherNumbers::of(db).inUse(number), stored > 0) << number;
            db.commit();
        }
        EXPECT_EQ(VoucherNumbers::of(db).builds(), builds + 1) << "one reading, ahead or by the first lookup";
        db.rollback();
        db.close();
    }
}

TEST_F(EarlyStartTest, AFailedOpenIsTheStartUpsAndAFailedReadingOfTheNumbersTheFirstLookups) {
    {
        BooksFolder damaged("EarlyDamaged");
        writeBooks(damaged, int16_t(currentBooksVersion()));
        damageTheLatestHeader(damaged);
        const int builds = VoucherNumbers::of(db).builds();
        ASSERT_EQ(start(damaged, true), StartupService::Outcome::Ready);
        EXPECT_TRUE(messages().empty());
        EXPECT_EQ(VoucherNumbers::of(db).builds(), builds) << "a pass that failed was taken";
        try {
            VoucherNumbers::of(db).inUse(1);
            ADD_FAILURE() << "the damaged header went unseen";
        } catch (const dbException& e) {
            EXPECT_EQ(e.getErrCode(), dbAccessToDeletedObject);
            EXPECT_NE(std::string(e.what()).find("field outside its record"), std::string::npos) << e.what();
        }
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
