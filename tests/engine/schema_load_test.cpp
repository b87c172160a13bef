// Schema loading at open over real files: unchanged opens, added tables, records converted for added and
// removed fields, refusals (removal not allowed, another opener with other record types) that leave the open
// false and the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "index/hash_index.h"
#include "index/index_search.h"
#include "index/rtree.h"
#include "index/ttree.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/peer_process.h"
#include "support/row_db.h"
#include "support/wide_text.h"

using namespace orvex;
using namespace orvex::testing;

// Two versions of one record type: the table name is the type's name.
namespace v1 {
// The layout that makeVersion1 writes to disk. The Item types in the other namespaces describe the
// same table differently, so opening such a file with one of them makes the schema load compare
// the two definitions and convert records or change indexes.
struct Item {
    int32_t code;
    char* name;
    double amount;
    ORVEX_DESCRIBE(Item, ORVEX_FIELD(code), ORVEX_FIELD(name), ORVEX_FIELD(amount))
};
}  // namespace v1
namespace v2 {  // "amount" removed, "count" and "remark" added
// Since this layout drops a field as well as adding two, a filled version 1 table converts to it
// only with allowFieldRemoval set, while an empty table takes it without.
struct Item {
    int32_t code;
    char* name;
    int32_t count;
    char16_t* remark;
    ORVEX_DESCRIBE(Item, ORVEX_FIELD(code), ORVEX_FIELD(name), ORVEX_FIELD(count), ORVEX_FIELD(remark))
};
}  // namespace v2
namespace v3 {  // a field added, none removed
// Used both for a conversion that loses nothing and, while another opener holds the file, as a
// definition that must be refused, because accepting it would mean changing the schema under that
// opener.
struct Item {
    int32_t code;
    char* name;
    double amount;
    int32_t count;
    ORVEX_DESCRIBE(Item, ORVEX_FIELD(code), ORVEX_FIELD(name), ORVEX_FIELD(amount), ORVEX_FIELD(count))
};
}  // namespace v3
namespace v4 {  // version 1 with a T-tree on "code"
// The fields equal version 1, so only the index differs and the open has to build a tree from
// records already stored.
struct Item {
    int32_t code;
    char* name;
    double amount;
    ORVEX_DESCRIBE(Item, ORVEX_KEY(code, orvex::TREE_INDEX), ORVEX_FIELD(name), ORVEX_FIELD(amount))
};
}  // namespace v4
namespace v5 {  // version 1 with a hash index on "code"
struct Item {
    int32_t code;
    char* name;
    double amount;
    ORVEX_DESCRIBE(Item, ORVEX_KEY(code, orvex::HASH_INDEX), ORVEX_FIELD(name), ORVEX_FIELD(amount))
};
}  // namespace v5
namespace a1 {  // a table of areas, first without an index, then with a rectangle index
struct Area {
    int32_t id;
    dbRectangle box;
    ORVEX_DESCRIBE(Area, ORVEX_FIELD(id), ORVEX_FIELD(box))
};
}  // namespace a1
namespace a2 {
// TREE_INDEX on a rectangle field gives a rectangle index instead of a T-tree. Its handle is still
// kept in the descriptor's tTree, but it has to be searched through dbRectIndex.
struct Area {
    int32_t id;
    dbRectangle box;
    ORVEX_DESCRIBE(Area, ORVEX_FIELD(id), ORVEX_KEY(box, orvex::TREE_INDEX))
};
}  // namespace a2
// makeVersion1 does not store this table, so registering it beside Item makes the open add a table
// to the file.
struct Extra {
    int32_t value;
    ORVEX_DESCRIBE(Extra, ORVEX_FIELD(value))
};

namespace {

// Refusals (error 4) are collected as well as printed.
class SchemaDb : public RowDb {
public:
    // The handler is a lambda without captures, so the object reaches it through the context
    // pointer. It is installed in the constructor so that refusals during the very first open are
    // already collected.
    SchemaDb() {
        setErrorHandler(
            [](int code, const char* message, int, void* self) {
                // A null message is kept as an empty text, because building a std::string from a
                // null pointer is undefined.
                if (code == dbDatabaseOpenError) static_cast<SchemaDb*>(self)->refusals.push_back(message ? message : "");
            },
            this);
    }
    std::vector<std::string> refusals;
};

// Binary mode keeps the bytes untranslated, so comparing two results compares the exact file
// contents.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SchemaLoadTest : public ::testing::Test {
protected:
    // Takes the last component of the temporary directory's path, so "/tmp/ab12" gives
    // "schema-ab12". Openers within one test get the same name and so meet in the same shared
    // state, while a different directory gives a different name.
    std::string name() const { return "schema-" + dir.path().substr(dir.path().rfind('/') + 1); }
    std::string path() const { return dir.file("books.orv"); }

    // A file whose Item table (version 1) holds three records.
    void makeVersion1() {
        // The descriptor names no database; the open picks it up and attaches it. Being declared
        // before the database, it is also destroyed after it.
        dbTypedTable<v1::Item> items;
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        char a[] = "cash", b[] = "bank", c[] = "\xa4\xa4";  // Big5
        // The order matters, since later tests read the rows back by position: 1000, 1100, 2000.
        // The amounts are exact in binary, so they can be compared with plain equality after a
        // conversion.
        v1::Item rows[] = {{1000, a, 1.5}, {1100, b, -2.25}, {2000, c, 0.0}};
        for (auto& r : rows) db.insert(items, r);
        db.commit();
        db.close();
    }

    void expectSoundFile() {
        // Passing true asks for the strict check, which also reports space that nothing owns. The
        // callers close their database first, so the check sees the finished file.
        const dbIntegrityReport report = dbCheckFileIntegrity(path(), true);
        EXPECT_TRUE(report.ok()) << report.describe();
    }

    TempDir dir;
};

TEST_F(SchemaLoadTest, UnchangedOpenLeavesTheFileAsItWas) {
    makeVersion1();
    const std::string before = readFile(path());
    {
        dbTypedTable<v1::Item> items;
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        // Getting the same descriptor back shows that the open attached it to the table already in
        // the file.
        EXPECT_EQ(db.lookupTable(&items), &items);
        EXPECT_EQ(db.rows<v1::Item>(items).size(), 3u);
        db.close();
        EXPECT_EQ(items.tableId, 0u);  // detached at close, ready for the next open
    }
    EXPECT_TRUE(readFile(path()) == before);
}

TEST_F(SchemaLoadTest, AddedTableGetsItsRecordAndAnEmptyRowChain) {
    makeVersion1();
    {
        dbTypedTable<v1::Item> items;
        dbTypedTable<Extra> extra;
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        ASSERT_NE(extra.tableId, 0u);
        const dbTable* t = db.tableRecord(extra);
        EXPECT_EQ(t->nRows, 0);
        // Zero at both ends is how an empty row chain is stored, so the insert below has to set
        // both the first and the last row.
        EXPECT_EQ(t->firstRow, 0u);
        EXPECT_EQ(t->lastRow, 0u);
        Extra e{42};
        db.insert(extra, e);
        db.commit();
        db.close();
    }
    expectSoundFile();
    dbTypedTable<v1::Item> items;
    dbTypedTable<Extra> extra;
    SchemaDb db;
    ASSERT_TRUE(db.open(name().c_str(), path().c_str()));  // found by name, equal: attached
    ASSERT_EQ(db.rows<Extra>(extra).size(), 1u);
    EXPECT_EQ(db.rows<Extra>(extra)[0].value, 42);
    EXPECT_EQ(db.rows<v1::Item>(items).size(), 3u);
    db.close();
}

TEST_F(SchemaLoadTest, AddedFieldConvertsEveryRecordWithItsDefault) {
    makeVersion1();
    {
        dbTypedTable<v3::Item> items;
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        // The names are checked along with the numbers because a conversion has to carry over the
        // texts too, including bytes above 0x7f such as the Big5 pair in the last row.
        const auto rows = db.rows<v3::Item>(items);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].code, 1000);
        EXPECT_STREQ(rows[1].name, "bank");
        EXPECT_EQ(rows[1].amount, -2.25);
        EXPECT_STREQ(rows[2].name, "\xa4\xa4");
        for (const auto& r : rows) EXPECT_EQ(r.count, 0);
        db.close();
    }
    expectSoundFile();
}

TEST_F(SchemaLoadTest, RemovedFieldConvertsOnlyWhenAllowed) {
    makeVersion1();
    const std::string before = readFile(path());
    {
        dbTypedTable<v2::Item> items;
        SchemaDb db;  // allowFieldRemoval is off by default
        EXPECT_FALSE(db.open(name().c_str(), path().c_str()));
        EXPECT_FALSE(db.isOpen());
        ASSERT_EQ(db.refusals.size(), 1u);
        EXPECT_NE(db.refusals[0].find("Table 'Item' can not be converted"), std::string::npos) << db.refusals[0];
        // A zero tableId means the descriptor is detached, which lets the second open below use
        // the same object again.
        EXPECT_EQ(items.tableId, 0u);

        // The failed open undid itself: the same object opens once removal is allowed.
        db.allowFieldRemoval = true;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        const auto rows = db.rows<v2::Item>(items);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1].code, 1100);
        EXPECT_STREQ(rows[1].name, "bank");
        EXPECT_EQ(rows[1].count, 0);
        EXPECT_TRUE(rows[1].remark == nullptr || orvex::testing::wideAt(rows[1].remark).empty());  // an empty text
        db.close();
    }
    EXPECT_FALSE(readFile(path()) == before);
    expectSoundFile();
}

TEST_F(SchemaLoadTest, TreeIndexAddedToAFilledTableIsBuiltAndADroppedOneFreed) {
    makeVersion1();
    // Taken before any index exists, this count of live objects is what the file must return to
    // once the index is dropped.
    const dbIntegrityReport plain = dbCheckFileIntegrity(path(), true);
    {
        dbTypedTable<v4::Item> items;
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        dbFieldDescriptor* code = items.findFieldByName("code");
        ASSERT_NE(code->tTree, 0u);
        // verify returns an empty text when the tree is sound and puts the number of entries in n,
        // so both the text and the count have to be checked.
        uint64_t n = 0;
        EXPECT_EQ(dbTreeIndex::verify(&db, code->tTree, code->type, code->storedSize, code->compareKeys,
                                      code->storedOffset, &n), "");
        EXPECT_EQ(n, 3u);
        // The index serves the record operations: a new record joins it, a removed one leaves it.
        v4::Item more{500, nullptr, 0};
        // Adding 500 and then removing 1100 turns the keys 1000, 1100, 2000 into 500, 1000, 2000.
        // The count is therefore three again in the second verify, and the table ends with as many
        // rows as it began with.
        insertRecord(more);
        dbCursor<v4::Item> c(dbCursorWritable);
        ASSERT_EQ(c.selectWhere("code=1100"), 1);
        c.removeCurrent();
        db.commit();
        EXPECT_EQ(dbTreeIndex::verify(&db, code->tTree, code->type, code->storedSize, code->compareKeys,
                                      code->storedOffset, &n), "");
        EXPECT_EQ(n, 3u);
        db.close();
    }
    expectSoundFile();
    // The number of rows is unchanged, so the extra objects belong to the index.
    EXPECT_GT(dbCheckFileIntegrity(path(), true).objects, plain.objects);
    {
        dbTypedTable<v1::Item> items;  // the index is no longer asked for
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        EXPECT_EQ(items.findFieldByName("code")->tTree, 0u);
        EXPECT_EQ(db.rows<v1::Item>(items).size(), 3u);
        db.close();
    }
    const dbIntegrityReport after = dbCheckFileIntegrity(path(), true);
    EXPECT_TRUE(after.ok()) << after.describe();  // strict: no space left that nothing owns
    EXPECT_EQ(after.objects, plain.objects);      // the same count of live objects as before the index
}

// Records found through an index: their handles, in the order the index hands them over.
std::vector<oid_t> indexFind(dbDatabase& db, dbFieldDescriptor* fd, const void* key, int code, bool hash) {
    std::vector<oid_t> found;
    dbIndexSearch r;
    r.db = &db;
    // The same key serves as the low and the high bound, which makes this a search for one value
    // rather than a range.
    r.lowKey = key;
    r.highKey = key;
    // The meaning of code depends on the index: hash searches pass 1, to include the key itself,
    // while the rectangle search passes the relation to test, such as dbRectOverlaps.
    r.lowInclusive = code;
    r.keyType = fd->type;
    r.keyOffset = fd->storedOffset;
    r.keyField = fd;
    r.acceptContext = &found;
    // The callback has no captures and so collects through acceptContext. It returns true to let
    // the search go on, which is how one probe can yield several records.
    r.accept = [](dbIndexSearch& s, oid_t record) {
        static_cast<std::vector<oid_t>*>(s.acceptContext)->push_back(record);
        return true;
    };
    if (hash) {
        dbHashIndex::find(&db, fd->hashTable, r);
    } else {
        dbRectIndex::find(&db, fd->tTree, r);
    }
    return found;
}

TEST_F(SchemaLoadTest, HashIndexAddedToAFilledTableIsBuiltAndADroppedOneFreed) {
    makeVersion1();
    const dbIntegrityReport plain = dbCheckFileIntegrity(path(), true);
    {
        dbTypedTable<v5::Item> items;
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        dbFieldDescriptor* code = items.findFieldByName("code");
        ASSERT_NE(code->hashTable, 0u);
        for (int32_t key : {1000, 1100, 2000}) {
            std::vector<oid_t> found = indexFind(db, code, &key, 1, true);
            ASSERT_EQ(found.size(), 1u) << key;
            // The key is read back from the stored record itself, so a handle that led to the
            // wrong row would be noticed. memcpy avoids any assumption about the alignment of the
            // record's bytes.
            int32_t stored;
            std::memcpy(&stored, db.recordAt(found[0]) + code->storedOffset, 4);
            EXPECT_EQ(stored, key);
        }
        int32_t missing = 1234;
        EXPECT_TRUE(indexFind(db, code, &missing, 1, true).empty());
        db.commit();
        db.close();
    }
    expectSoundFile();
    EXPECT_GT(dbCheckFileIntegrity(path(), true).objects, plain.objects);
    {
        dbTypedTable<v1::Item> items;  // the hash index is no longer asked for
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        EXPECT_EQ(items.findFieldByName("code")->hashTable, 0u);
        EXPECT_EQ(db.rows<v1::Item>(items).size(), 3u);
        db.close();
    }
    const dbIntegrityReport after = dbCheckFileIntegrity(path(), true);
    EXPECT_TRUE(after.ok()) << after.describe();
    EXPECT_EQ(after.objects, plain.objects);
}

TEST_F(SchemaLoadTest, RectangleIndexAddedToAFilledTableIsBuiltAndADroppedOneFreed) {
    {
        dbTypedTable<a1::Area> areas;
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        for (int32_t i = 0; i < 50; i++) {
            // Box i covers x from 10i to 10i + 5 and y from 0 to 5, leaving a gap of 5 before the
            // next one.
            a1::Area a{i, {{i * 10, 0, i * 10 + 5, 5}}};
            db.insert(areas, a);
        }
        db.commit();
        db.close();
    }
    const dbIntegrityReport plain = dbCheckFileIntegrity(path(), true);
    {
        dbTypedTable<a2::Area> areas;
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        dbFieldDescriptor* box = areas.findFieldByName("box");
        ASSERT_NE(box->tTree, 0u);
        // The probe spans x 100 to 112. Box 10 covers 100 to 105 and box 11 covers 110 to 115,
        // while box 9 ends at 95 and box 12 starts at 120.
        dbRectangle probe{{100, 1, 112, 2}};  // overlaps the boxes of ids 10 and 11
        std::vector<oid_t> found = indexFind(db, box, &probe, dbRectOverlaps, false);
        std::vector<int32_t> ids;
        for (oid_t o : found) {
            int32_t id;
            std::memcpy(&id, db.recordAt(o) + areas.findFieldByName("id")->storedOffset, 4);
            ids.push_back(id);
        }
        // The index hands records over in its own order, so the ids are sorted before they are
        // compared.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<int32_t>{10, 11}));
        db.commit();
        db.close();
    }
    expectSoundFile();
    {
        dbTypedTable<a1::Area> areas;
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        EXPECT_EQ(areas.findFieldByName("box")->tTree, 0u);
        db.close();
    }
    const dbIntegrityReport after = dbCheckFileIntegrity(path(), true);
    EXPECT_TRUE(after.ok()) << after.describe();
    EXPECT_EQ(after.objects, plain.objects);
}

TEST_F(SchemaLoadTest, ReadOnlyOpenCannotAddATable) {
    makeVersion1();
    const std::string before = readFile(path());
    // Derives from dbDatabase directly because the read-only access mode has to be given to the
    // base constructor.
    struct ReadOnlyDb : dbDatabase {
        ReadOnlyDb() : dbDatabase(dbReadOnly, 0) {
            setErrorHandler([](int code, const char* message, int, void* self) {
                if (code == dbDatabaseOpenError) static_cast<ReadOnlyDb*>(self)->refusals.push_back(message);
            }, this);
        }
        std::vector<std::string> refusals;
    };
    {
        dbTypedTable<v1::Item> items;
        ReadOnlyDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));  // nothing to add: attached
        db.close();
    }
    dbTypedTable<v1::Item> items;
    // This one unknown table is enough to fail the whole open, even though Item matches the file.
    dbTypedTable<Extra> extra;
    ReadOnlyDb db;
    EXPECT_FALSE(db.open(name().c_str(), path().c_str()));
    ASSERT_FALSE(db.refusals.empty());
    EXPECT_EQ(db.refusals[0], "New table definition can not be added to read only database");
    EXPECT_EQ(items.tableId, 0u);  // what the failed load attached is detached again
    EXPECT_TRUE(readFile(path()) == before);
}

TEST_F(SchemaLoadTest, EmptyTableTakesAnyChange) {
    {
        dbTypedTable<v1::Item> items;
        SchemaDb db;
        ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
        db.close();
    }
    // The new layout drops "amount" and allowFieldRemoval is left off, yet the open succeeds
    // because there is no record whose value could be lost.
    dbTypedTable<v2::Item> items;
    SchemaDb db;
    ASSERT_TRUE(db.open(name().c_str(), path().c_str()));
    // The stored table record must now describe the new fields, even though no row had to be
    // converted.
    EXPECT_EQ(db.tableRecord(items)->nColumns, items.fieldCount);
    db.close();
    expectSoundFile();
}

TEST_F(SchemaLoadTest, AnotherOpenerWithOtherRecordTypesIsRefused) {
    makeVersion1();
    dbTypedTable<v1::Item> items;
    SchemaDb first;
    ASSERT_TRUE(first.open(name().c_str(), path().c_str()));

    // The second opener of the same database finds the shared state set up: it may not change the schema.
    SchemaDb second;
    // Naming the database ties the descriptor to this opener, which matters here because several
    // databases live in one process with different definitions of Item.
    dbTypedTable<v3::Item> other(&second);
    EXPECT_FALSE(second.open(name().c_str(), path().c_str()));
    ASSERT_FALSE(second.refusals.empty());
    EXPECT_EQ(second.refusals[0], "Incompatible class definition in application");
    // The refused opener must not stay counted, so only the first one is left.
    EXPECT_EQ(first.attachCount(), 1);

    // Equal record types attach.
    SchemaDb third;
    dbTypedTable<v1::Item> same(&third);
    ASSERT_TRUE(third.open(name().c_str(), path().c_str()));
    EXPECT_EQ(third.rows<v1::Item>(same).size(), 3u);
    third.close();
    first.close();
}

// The same with a real second process holding the file open (the peer registers no record types of its own).
TEST_F(SchemaLoadTest, AProcessWithOtherRecordTypesIsRefusedWhileAnotherHasTheFileOpen) {
    makeVersion1();
    test::PeerProcess peer;
    // The reply attach=1 shows that the peer is the first opener, so the opens below find the
    // shared state already set up.
    ASSERT_EQ(peer.call("open " + name() + " " + path()), "ok attach=1");

    SchemaDb second;
    dbTypedTable<v3::Item> other(&second);
    EXPECT_FALSE(second.open(name().c_str(), path().c_str()));
    ASSERT_FALSE(second.refusals.empty());
    EXPECT_EQ(second.refusals[0], "Incompatible class definition in application");

    SchemaDb same;
    dbTypedTable<v1::Item> items(&same);
    ASSERT_TRUE(same.open(name().c_str(), path().c_str()));
    // The peer and this opener make two; the refused one has left no trace in the count.
    EXPECT_EQ(same.attachCount(), 2);
    same.close();
    peer.call("close");
}

}  // namespace
