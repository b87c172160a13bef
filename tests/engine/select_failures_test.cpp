// Failures that must reach the program: the checked selects throw what a select by query only keeps, a
// closed database is error 13 for every select, and a refused open tells its caller why. Also the roads a
// select takes that the program relies on: the empty condition reads no record, and a query compiled under
// one schema is compiled again under the next.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "orvex.h"
#include "query/execution.h"
#include "support/error_code.h"

using namespace orvex;
using orvex::testing::errorCodeOf;
using orvex::testing::TempDir;

namespace {

struct Note {
    int32_t n;
    char* text;

    ORVEX_DESCRIBE(Note, ORVEX_FIELD(n), ORVEX_FIELD(text))
};

class SelectFailuresTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.open(name.c_str(), file.c_str()));
        for (int i = 0; i < 500; i++) {
            std::string text = "note " + std::to_string(i);
            Note note{i, text.data()};
            last = storeRecord(note).getOid();
        }
        db.commit();
    }
    void TearDown() override { db.closeIfOpened(); }

    // Points the text of the record `oid` past the end of its record, in the file of the closed database.
    void damageText(oid_t oid) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
        dbDatabaseHeader h;
        std::memcpy(&h, bytes.data(), sizeof h);
        uint32_t pos;
        std::memcpy(&pos, bytes.data() + h.root[h.currentRoot].indexOffset + 4 * oid, 4);
        const uint32_t textAt = pos + uint32_t(table.findFieldByName("text")->storedOffset);
        const dbVarying bad{5, 1u << 20};
        f.seekp(textAt);
        f.write(reinterpret_cast<const char*>(&bad), sizeof bad);
    }

    TempDir dir;
    std::string name = "select-failures-" + dir.path().substr(dir.path().rfind('/') + 1);
    std::string file = dir.file("notes.orv");
    dbTypedTable<Note> table;
    dbDatabase db;
    oid_t last = 0;
};

TEST_F(SelectFailuresTest, CheckedSelectsThrowTheKeptError) {
    dbCursor<Note> c;
    // A query that does not compile: kept by the select, thrown by the checked select.
    EXPECT_EQ(c.selectWhere("n = = 3"), 0);
    ASSERT_TRUE(c.selectError().has_value());
    EXPECT_EQ(c.selectError()->getErrCode(), dbQueryError);
    EXPECT_EQ(errorCodeOf([&] { c.checkedSelectWhere("n = = 3"); }), dbQueryError);
    // A select that succeeds returns its count and throws nothing.
    EXPECT_EQ(c.checkedSelectWhere("n < 10"), 10);
    dbQuery q;
    q = "text like 'note 4%'";
    EXPECT_EQ(c.checkedSelect(q), 111);

    // A damaged record met by the scan.
    db.close();
    damageText(last);
    ASSERT_TRUE(db.open(name.c_str(), file.c_str())) << db.openFailure();
    EXPECT_EQ(c.selectWhere("text like '%9'"), 0);
    ASSERT_TRUE(c.selectError().has_value());
    EXPECT_EQ(c.selectError()->getErrCode(), dbAccessToDeletedObject);
    try {
        c.checkedSelect(q);
        ADD_FAILURE() << "the damaged record passed for an empty result";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbAccessToDeletedObject);
        EXPECT_NE(std::strstr(e.what(), "Database file was corrupted"), nullptr) << e.what();
    }
}

TEST_F(SelectFailuresTest, EverySelectOnAClosedDatabaseIsError13) {
    dbCursor<Note> before;  // made while the database was open
    db.close();
    dbCursor<Note> after;
    for (dbCursor<Note>* c : {&before, &after}) {
        EXPECT_EQ(errorCodeOf([&] { c->selectAll(); }), dbAssertionFailed);
        EXPECT_EQ(c->selectWhere("n > 0"), 0);
        ASSERT_TRUE(c->selectError().has_value());
        EXPECT_EQ(c->selectError()->getErrCode(), dbAssertionFailed);
        EXPECT_EQ(errorCodeOf([&] { c->checkedSelectWhere("n > 0"); }), dbAssertionFailed);
    }
}

TEST_F(SelectFailuresTest, ARefusedOpenTellsTheCallerWhy) {
    db.close();
    EXPECT_TRUE(db.openFailure().empty());
    {
        std::ofstream foreign(dir.file("foreign.orv"), std::ios::binary);
        foreign << std::string(8192, 'x');
    }
    dbDatabase other;
    ASSERT_FALSE(other.open((name + "-foreign").c_str(), dir.file("foreign.orv").c_str()));
    EXPECT_EQ(other.openFailure(), "Database file was corrupted: invalid root index");
    // The next open that succeeds forgets the reason.
    ASSERT_TRUE(other.open((name + "-new").c_str(), dir.file("new.orv").c_str()));
    EXPECT_TRUE(other.openFailure().empty());
    other.close();
}

TEST_F(SelectFailuresTest, TheEmptyConditionTakesTheWholeTableWithoutReadingARecord) {
    using Counters = dbQueryExecutor::dbSelectCounters;
    dbCursor<Note> c;
    const Counters before = dbQueryExecutor::counters();
    ASSERT_EQ(c.selectWhere(""), 500);
    EXPECT_EQ(dbQueryExecutor::counters().rowsScanned, before.rowsScanned) << "no record was read to select";
    std::vector<int32_t> seen;
    do seen.push_back(c->n); while (c.next() != nullptr);
    ASSERT_EQ(seen.size(), 500u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 499);
    // With an ORDER BY or a LIMIT the select still reads the records.
    EXPECT_EQ(c.selectWhere("order by n desc"), 500);
    EXPECT_EQ(c->n, 499);
    EXPECT_GT(dbQueryExecutor::counters().rowsScanned, before.rowsScanned);
    EXPECT_EQ(c.selectWhere("limit 3"), 3);
}

TEST_F(SelectFailuresTest, AQueryIsCompiledAgainUnderANewSchema) {
    dbCursor<Note> c;
    dbQuery q;
    q = "n < 5";
    ASSERT_EQ(c.checkedSelect(q), 5);
    const int first = db.schemaVersion();
    EXPECT_EQ(q.schemaVersion, first);
    db.close();
    ASSERT_TRUE(db.open(name.c_str(), file.c_str()));
    EXPECT_NE(db.schemaVersion(), first);
    ASSERT_EQ(c.checkedSelect(q), 5);
    EXPECT_EQ(q.schemaVersion, db.schemaVersion()) << "compiled again under the schema of the new open";
}

}  // namespace
