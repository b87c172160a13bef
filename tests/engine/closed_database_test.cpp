// Calls on a database that is closed (or was never opened): every call that needs the open file reports error 13
// with the one sentence "the database is not open", never an engine-internal assertion text, and commit,
// rollback and close do nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "books_records.h"
#include "common/temp_dir.h"
#include "support/row_db.h"

using namespace orvex;
using namespace orvex::testing;
using namespace books;

namespace {

class ClosedDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = "closed-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("books.orv").c_str()));
        for (int32_t id = 1; id <= 2; id++) {
            GeneralLedger g{};
            g.id = id;
            auto header = insertRecord(g);
            Voucher v{};
            v.value = id;
            v.generalLedger = header;
            insertRecord(v);
        }
        db.commit();
    }
    void TearDown() override { db.closeIfOpened(); }

    TempDir dir;
    dbTypedTable<Voucher> vouchers;
    dbTypedTable<GeneralLedger> ledgers;
    RowDb db;
};

struct Call {
    const char* what;
    std::function<void()> run;
};

// Each call throws dbException 13 whose text is the sentence.
void expectNotOpen(const std::vector<Call>& calls) {
    for (const Call& c : calls) {
        try {
            c.run();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const dbException& e) {
            EXPECT_EQ(e.getErrCode(), dbAssertionFailed) << c.what;
            EXPECT_STREQ(e.what(), "the database is not open") << c.what;
        } catch (...) {
            ADD_FAILURE() << c.what << ": another exception";
        }
    }
}

}  // namespace

TEST_F(ClosedDatabaseTest, CallsAfterCloseSayTheDatabaseIsNotOpen) {
    // Cursors made while the database was open, one of them standing on a record.
    dbCursor<GeneralLedger> standing(dbCursorWritable);
    ASSERT_EQ(standing.selectAll(), 2);
    dbCursor<Voucher> lines(dbCursorWritable);
    const dbReference<GeneralLedger> first = standing.currentRef();
    db.commit();
    db.close();
    ASSERT_FALSE(db.isOpen());

    expectNotOpen({
        {"select all", [&] { lines.selectAll(); }},
        {"select all of a new cursor", [] { dbCursor<GeneralLedger> c; c.selectAll(); }},
        {"insert", [] { GeneralLedger g{}; g.id = 9; insertRecord(g); }},
        {"remove the whole table", [&] { lines.removeWholeTable(); }},
        {"move to a record", [&] { standing.moveTo(first); }},
        {"checked select", [&] { dbQuery q; q = "id=1"; standing.checkedSelect(q); }},
    });
    // A select by query never raises: it selects nothing.
    dbQuery q;
    q = "id=1";
    EXPECT_EQ(standing.selectByQuery(q), 0);
    // Ending a transaction of a closed database does nothing, and says nothing.
    EXPECT_NO_THROW(db.commit());
    EXPECT_NO_THROW(db.rollback());
    EXPECT_NO_THROW(db.close());
    EXPECT_FALSE(db.isOpen());
}

TEST_F(ClosedDatabaseTest, ChangesThroughTheDatabaseObjectSayTheDatabaseIsNotOpen) {
    dbTableDescriptor* table = db.lookupTable(&ledgers);
    ASSERT_NE(table, nullptr);
    dbCursor<GeneralLedger> c;
    ASSERT_EQ(c.selectAll(), 2);
    const oid_t first = c.currentRef().objectId();
    db.commit();
    db.close();
    GeneralLedger g{};
    expectNotOpen({
        {"add record", [&] { oid_t oid = 0; db.addRecord(&ledgers, oid, &g); }},
        {"rewrite record", [&] { db.rewriteRecord(first, &ledgers, &g); }},
        {"remove record", [&] { db.removeRecord(&ledgers, first); }},
        {"remove all records", [&] { db.removeAllRecords(&ledgers); }},
    });
}
