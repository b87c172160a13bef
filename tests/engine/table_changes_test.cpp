// dbTableChanges: every record stored, rewritten or removed moves its own table's count once, a removal's
// cascade included; the inverse links kept in other records, reads, commits and rollbacks move nothing, and a
// rollback never takes a count back, so an insert rolled back and another one committed leave the row count
// as it was but the change count two further on.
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

class TableChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        name = "changes-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("books.orv").c_str()));
    }
    void TearDown() override { db.closeIfOpened(); }

    struct Counts {
        uint64_t headers, lines;
        bool operator==(const Counts&) const = default;
    };
    Counts counts() { return {dbTableChanges(db, "GeneralLedger"), dbTableChanges(db, "Voucher")}; }

    dbReference<GeneralLedger> header(int32_t id) {
        dbCursor<GeneralLedger> g;
        dbQuery q;
        q = "id=", id;
        return g.selectByQuery(q) > 0 ? g.currentRef() : dbReference<GeneralLedger>();
    }

    TempDir dir;
    std::string name;
    dbTypedTable<Voucher> vouchers;
    dbTypedTable<GeneralLedger> ledgers;
    RowDb db;
};

TEST_F(TableChangesTest, EachChangeMovesTheCountOfItsOwnTableOnce) {
    const auto insertHeader = [&](int32_t id) {
        GeneralLedger g{};
        g.id = id;
        g.transDate.stamp = 45000 + id;
        return insertRecord(g);
    };
    const auto insertLine = [&](int32_t id) {
        Voucher v{};
        v.value = id;
        v.generalLedger = header(id);
        insertRecord(v);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        Counts moved;
    };
    const std::vector<Case> cases = {
        {"a header stored", [&] { insertHeader(1); }, {1, 0}},
        // The line's reference is kept in the header's owned array: the header is not counted for it.
        {"a line of that header stored", [&] { insertLine(1); }, {0, 1}},
        {"the header rewritten",
         [&] {
             dbCursor<GeneralLedger> g(dbCursorWritable);
             g.moveTo(header(1));
             g->id = 2;
             g.update();
         },
         {1, 0}},
        {"selects and a commit", [&] {
             dbCursor<GeneralLedger> g;
             ASSERT_EQ(g.selectAll(), 1);
             db.commit();
         }, {0, 0}},
        {"a second header with a line, rolled back",
         [&] {
             insertHeader(3);
             insertLine(3);
             db.rollback();
         },
         {1, 1}},
        {"the header removed with its line",
         [&] {
             dbCursor<GeneralLedger> g(dbCursorWritable);
             g.moveTo(header(2));
             g.removeCurrent();
         },
         {1, 1}},
    };
    for (const Case& c : cases) {
        const Counts before = counts();
        c.change();
        const Counts after = counts();
        EXPECT_EQ(after.headers - before.headers, c.moved.headers) << c.what;
        EXPECT_EQ(after.lines - before.lines, c.moved.lines) << c.what;
    }
    db.commit();
    EXPECT_EQ(dbTableChanges(db, "NoSuchTable"), 0u);
}

// The row count cannot tell these apart; the change count can.
TEST_F(TableChangesTest, AnInsertRolledBackAndAnotherCommittedDoNotCancelOut) {
    dbCursor<GeneralLedger> all;
    const int rows = all.selectAll();
    const uint64_t before = dbTableChanges(db, "GeneralLedger");
    db.commit();
    GeneralLedger g{};
    g.id = 66666;
    insertRecord(g);
    db.rollback();
    g.id = 77777;
    insertRecord(g);
    db.commit();
    EXPECT_EQ(all.selectAll(), rows + 1);
    EXPECT_EQ(dbTableChanges(db, "GeneralLedger"), before + 2);
    db.commit();
}

}  // namespace
