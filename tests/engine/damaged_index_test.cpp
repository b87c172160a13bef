// Damaged indexes and records in a real file: links of T-tree nodes, hash chains and rectangle pages that lead
// outside the index, to objects of another kind or round in a cycle, and records whose size or neighbour links
// lead outside the file. The open accepts what it cannot see; the select, fetch or change that meets the damage
// fails with error 14 (a select selecting nothing); nothing crashes, nothing loops, nothing is read or written
// outside the file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "index/hash_index.h"
#include "index/rtree.h"
#include "index/ttree.h"
#include "orvex.h"
#include "support/error_code.h"

using namespace orvex;
using orvex::testing::errorCodeOf;
using orvex::testing::TempDir;

namespace {

struct Indexed {
    int32_t k;
    char* name;
    dbRectangle box;

    ORVEX_DESCRIBE(Indexed, ORVEX_KEY(k, TREE_INDEX), ORVEX_KEY(name, HASH_INDEX), ORVEX_KEY(box, TREE_INDEX))
};

// The bytes of a closed database file, with access to the committed objects by handle.
class FileImage {
public:
    explicit FileImage(const std::string& path) : path(path) {
        std::ifstream f(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), {});
        std::memcpy(&header, bytes.data(), sizeof header);
    }
    void save() const { std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size())); }

    const dbHeaderRoot& root() const { return header.root[header.currentRoot]; }
    uint32_t entry(oid_t oid) const { return word(root().indexOffset + 4 * oid); }
    uint32_t position(oid_t oid) const { return entry(oid) & ~dbInternalObjectMarker; }
    uint32_t word(uint32_t at) const {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    void setWord(uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

    std::string path;
    std::vector<char> bytes;
    dbDatabaseHeader header;
};

struct IndexHandles {
    oid_t tree, hash, rect, record, tableRecord;
};

class DamagedIndexTest : public ::testing::Test {
protected:
    // A file of 1,000 rows under all three index kinds; returns the handles of the index headers.
    IndexHandles makeFile() {
        dbDatabase db;
        EXPECT_TRUE(db.open(name.c_str(), file.c_str()));
        oid_t record = 0;
        for (int i = 0; i < 1000; i++) {
            std::string text = "t" + std::to_string(i % 50);
            Indexed row{};
            row.k = i;
            row.name = text.data();
            row.box = dbRectangle{{i, i, i + 2, i + 2}};
            record = storeRecord(row).getOid();
        }
        db.commit();
        IndexHandles h{table.findFieldByName("k")->tTree, table.findFieldByName("name")->hashTable,
                       table.findFieldByName("box")->tTree, record, table.tableId};
        db.close();
        return h;
    }

    // Opens the damaged file and runs the query; returns the select's error code (0 for none) and checks that
    // nothing was selected when it failed.
    int selectError(const char* condition) {
        dbDatabase db;
        if (!db.open(name.c_str(), file.c_str())) return dbDatabaseOpenError;
        dbCursor<Indexed> c;
        const int n = c.selectWhere(condition);
        const int code = c.selectError() ? c.selectError()->getErrCode() : 0;
        if (code != 0) {
            EXPECT_EQ(n, 0) << condition;
        }
        db.close();
        return code;
    }

    TempDir dir;
    std::string name = "damaged-index-" + dir.path().substr(dir.path().rfind('/') + 1);
    std::string file = dir.file("indexed.orv");
    dbTypedTable<Indexed> table;
};

TEST_F(DamagedIndexTest, BadTreeLinksFailTheSelectWithError14) {
    const IndexHandles h = makeFile();
    const FileImage clean(file);
    const oid_t root = clean.word(clean.position(h.tree));
    ASSERT_NE(root, 0u);
    const uint32_t handles = clean.root().handleCount;
    // The root's left link: beyond the handles, a record, a free handle, and the root itself (a cycle).
    oid_t freeHandle = dbFirstUserId;
    while (freeHandle < handles && (clean.entry(freeHandle) & dbFreeHandleMarker) == 0) freeHandle++;
    struct Case {
        const char* what;
        oid_t left;
    } const cases[] = {
        {"beyond the handles", handles + 1000},
        {"all bits set", 0xFFFFFFFFu},
        {"a record", h.record},
        {"the node itself", root},
        {"a free handle", freeHandle < handles ? freeHandle : handles - 1},
    };
    for (const Case& c : cases) {
        FileImage image = clean;
        image.setWord(image.position(root) + offsetof(dbTreeIndexNode, left), c.left);
        image.save();
        EXPECT_EQ(selectError("k < 3"), dbAccessToDeletedObject) << c.what;
        EXPECT_EQ(selectError("order by k"), dbAccessToDeletedObject) << c.what;
    }
    // Items of the root that are no records: a handle beyond the index, and the tree's own header.
    for (const oid_t item : {handles + 1000, h.tree}) {
        FileImage image = clean;
        image.setWord(image.position(root) + offsetof(dbTreeIndexNode, item), item);
        image.save();
        EXPECT_EQ(selectError("k > 0"), dbAccessToDeletedObject) << "item " << item;
    }
    // A node whose item count is more than a node holds.
    FileImage image = clean;
    image.setWord(image.position(root) + offsetof(dbTreeIndexNode, balance), 0xFFFF0000u);
    image.save();
    EXPECT_EQ(selectError("k < 3"), dbDatabaseOpenError) << "the open checks the root node";
}

// Many lookups of one tree keep all its nodes in one pass, which checks each node as a walk through it would:
// damage in a node that none of the lookups' own walks reaches still fails one of them with error 14, and
// the lookups before and after the pass find what they find in a sound tree.
TEST_F(DamagedIndexTest, ThePassKeepingEveryNodeOfATreeReportsDamageAnywhereInIt) {
    const IndexHandles h = makeFile();
    FileImage image(file);
    const oid_t root = image.word(image.position(h.tree));
    oid_t rightmost = root;
    while (image.word(image.position(rightmost) + offsetof(dbTreeIndexNode, right)) != 0) {
        rightmost = image.word(image.position(rightmost) + offsetof(dbTreeIndexNode, right));
    }
    ASSERT_NE(rightmost, root);
    // The last node leans right, where it has no child; the lookups below all walk down the left side.
    const uint32_t at = image.position(rightmost) + offsetof(dbTreeIndexNode, balance);
    image.setWord(at, (image.word(at) & ~0xFFu) | 0x01u);
    image.save();
    dbDatabase db;
    ASSERT_TRUE(db.open(name.c_str(), file.c_str()));
    int32_t key = 0;
    dbQuery below;
    below = "k = ", key;
    dbCursor<Indexed> c;
    int failed = 0;
    for (int i = 1; i <= 200; i++) {
        key = -i;
        EXPECT_EQ(c.selectByQuery(below), 0);
        if (c.selectError()) {
            EXPECT_EQ(c.selectError()->getErrCode(), dbAccessToDeletedObject) << "lookup " << i;
            failed += 1;
        }
    }
    EXPECT_GE(failed, 1) << "the damage went unseen";
    db.close();
}

TEST_F(DamagedIndexTest, HashChainCyclesAndBadItemsFailTheSelect) {
    const IndexHandles h = makeFile();
    const FileImage clean(file);
    const uint32_t firstPage = clean.word(clean.position(h.hash) + offsetof(dbHashIndex, firstPage));
    const uint32_t size = clean.word(clean.position(h.hash) + offsetof(dbHashIndex, size));
    // Every chain damaged the same way, so that the bucket of the searched key is surely one of them.
    for (const char* what : {"cycle", "record"}) {
        FileImage image = clean;
        for (uint32_t b = 0; b < size; b++) {
            const uint32_t slot = image.position(firstPage + b / 1024) + 4 * (b % 1024);
            const oid_t item = image.word(slot);
            if (item == 0) continue;
            image.setWord(image.position(item) + offsetof(dbHashIndexItem, next),
                          std::strcmp(what, "cycle") == 0 ? item : h.record);
        }
        image.save();
        EXPECT_EQ(selectError("name = 't7'"), dbAccessToDeletedObject) << what;
    }
    // A header whose bucket count is 0 would divide by zero: the open refuses it.
    FileImage image = clean;
    image.setWord(image.position(h.hash) + offsetof(dbHashIndex, size), 0);
    image.save();
    EXPECT_EQ(selectError("name = 't7'"), dbDatabaseOpenError);
}

TEST_F(DamagedIndexTest, RectanglePagesOutOfShapeFailTheSelect) {
    const IndexHandles h = makeFile();
    const FileImage clean(file);
    const int32_t height = int32_t(clean.word(clean.position(h.rect)));
    const oid_t root = clean.word(clean.position(h.rect) + 4);
    ASSERT_GE(height, 2) << "the pages must reach two levels";
    const oid_t child = clean.word(clean.position(root) + 4 + offsetof(dbRectIndexBranch, oid));
    struct Case {
        const char* what;
        std::function<void(FileImage&)> damage;
        int code;
    } const cases[] = {
        {"a child page with more branches than a page holds",
         [&](FileImage& f) { f.setWord(f.position(child), 5000); }, dbAccessToDeletedObject},
        {"every branch of the root leading to the root", [&](FileImage& f) {
             const int32_t n = int32_t(f.word(f.position(root)));
             for (int32_t i = 0; i < n; i++) {
                 f.setWord(f.position(root) + 4 + uint32_t(i) * sizeof(dbRectIndexBranch) + offsetof(dbRectIndexBranch, oid), root);
             }
         }, dbAccessToDeletedObject},
        {"a branch to a record where a page belongs",
         [&](FileImage& f) { f.setWord(f.position(root) + 4 + offsetof(dbRectIndexBranch, oid), h.record); },
         dbAccessToDeletedObject},
        {"a header far higher than any tree", [&](FileImage& f) { f.setWord(f.position(h.rect), 1000); },
         dbDatabaseOpenError},
    };
    for (const Case& c : cases) {
        FileImage image = clean;
        c.damage(image);
        image.save();
        EXPECT_EQ(selectError("box overlaps (0, 0, 2000, 2000)"), c.code) << c.what;
    }
}

TEST_F(DamagedIndexTest, RecordsLeavingTheFileOrLinkingNowhereAreError14) {
    const IndexHandles h = makeFile();
    const FileImage clean(file);
    const uint32_t tablePos = clean.position(h.tableRecord);
    const oid_t first = clean.word(tablePos + offsetof(dbTable, firstRow));
    const oid_t second = clean.word(clean.position(first) + offsetof(dbRecord, next));
    const uint32_t handles = clean.root().handleCount;
    // Damage the open's check of the file finds is error 4; damage it cannot see is met by the reads.
    struct Case {
        const char* what;
        oid_t record;
        uint32_t offset;
        uint32_t value;
        int code;
    } const cases[] = {
        {"a size past the end of the file", first, offsetof(dbRecord, size), 0x7FFFFFF0u, dbDatabaseOpenError},
        {"a size below the header's", first, offsetof(dbRecord, size), 4, dbDatabaseOpenError},
        {"a previous link beyond the handles", second, offsetof(dbRecord, prev), handles + 7, dbAccessToDeletedObject},
        {"a previous link to an index object", second, offsetof(dbRecord, prev), h.tree, dbAccessToDeletedObject},
        {"a next link to a hash header", first, offsetof(dbRecord, next), h.hash, dbAccessToDeletedObject},
    };
    for (const Case& c : cases) {
        FileImage image = clean;
        image.setWord(image.position(c.record) + c.offset, c.value);
        image.save();
        dbDatabase db;
        int code = dbDatabaseOpenError;
        if (db.open(name.c_str(), file.c_str())) {
            // Read the first two records, then remove the second (which relinks its neighbours).
            dbCursor<Indexed> rows(dbCursorWritable);
            code = errorCodeOf([&] {
                rows.selectAll();
                rows.next();
                rows.removeCurrent();
            });
            db.rollback();
            db.close();
        }
        EXPECT_EQ(code, c.code) << c.what;
    }
}

// One damaged next link of a row: back to an earlier row (a loop), to nothing (an early end), past the
// following row (rows skipped). Every walk along the chain ends with error 14 within the table's row count:
// the cursor's steps after select all, a scan, a removal of every row, and an unlink of the row.
TEST_F(DamagedIndexTest, ABrokenNextLinkOfARowIsError14OnEveryChainWalk) {
    const IndexHandles h = makeFile();
    const FileImage clean(file);
    std::vector<oid_t> chain;
    for (oid_t row = clean.word(clean.position(h.tableRecord) + offsetof(dbTable, firstRow)); row != 0 && chain.size() < 2000;
         row = clean.word(clean.position(row) + offsetof(dbRecord, next))) {
        chain.push_back(row);
    }
    ASSERT_EQ(chain.size(), 1000u);
    struct Case {
        const char* what;
        oid_t next;
    } const cases[] = {
        {"a loop back to an earlier row", chain[100]},
        {"an early end", 0},
        {"rows skipped", chain[700]},
    };
    struct Walk {
        const char* what;
        std::function<void(dbDatabase&)> run;
    } const walks[] = {
        {"next after select all",
         [](dbDatabase&) {
             dbCursor<Indexed> c;
             if (c.selectAll() == 0) return;
             for (int n = 0; n < 5000 && c.next() != nullptr; n++) {
             }
         }},
        {"a scan", [](dbDatabase&) {
             dbCursor<Indexed> c;
             c.checkedSelectWhere("name like '%9'");
         }},
        {"removing every row", [](dbDatabase&) {
             dbCursor<Indexed> c(dbCursorWritable);
             c.selectAll();
             c.removeSelected();
         }},
        {"unlinking the row after the damaged one", [&](dbDatabase&) {
             dbCursor<Indexed> c(dbCursorWritable);
             c.setCurrent(dbAnyReference(chain[501]));
             c.removeCurrent();
         }},
    };
    for (const Case& k : cases) {
        FileImage image = clean;
        // Rows 500 and 501 keep their links backwards; only row 500's next is damaged.
        image.setWord(image.position(chain[500]) + offsetof(dbRecord, next), k.next);
        image.save();
        for (const Walk& w : walks) {
            dbDatabase db;
            ASSERT_TRUE(db.open(name.c_str(), file.c_str())) << db.openFailure();
            EXPECT_EQ(errorCodeOf([&] { w.run(db); }), dbAccessToDeletedObject) << k.what << ", " << w.what;
            db.rollback();
            db.close();
        }
    }
}

// Damage that leaves every link leading to a live object of the right kind, so that only the order of the keys
// or the hashes can tell: a T-tree item or a hash chain item that names another row. A search through the
// index reports error 14 instead of answering with a row too many or too few.
TEST_F(DamagedIndexTest, AnIndexItemNamingAnotherRowIsError14) {
    const IndexHandles h = makeFile();
    const FileImage clean(file);
    std::vector<oid_t> chain;
    for (oid_t row = clean.word(clean.position(h.tableRecord) + offsetof(dbTable, firstRow)); row != 0 && chain.size() < 2000;
         row = clean.word(clean.position(row) + offsetof(dbRecord, next))) {
        chain.push_back(row);
    }
    ASSERT_EQ(chain.size(), 1000u);
    const oid_t root = clean.word(clean.position(h.tree));
    const uint32_t rootPos = clean.position(root);
    const int items = int(clean.word(rootPos + offsetof(dbTreeIndexNode, balance)) >> 16);
    ASSERT_GT(items, 10);
    // A chain item whose record is named "t5": its record is changed to one named "t6".
    const uint32_t nameOffset = uint32_t(table.findFieldByName("name")->storedOffset);
    uint32_t itemAt = 0;
    for (oid_t item = dbFirstUserId; item < clean.root().handleCount && itemAt == 0; item++) {
        if ((clean.entry(item) & (dbFreeHandleMarker | dbInternalObjectMarker)) != dbHashTableItemMarker) continue;
        const uint32_t recPos = clean.position(clean.word(clean.position(item) + offsetof(dbHashIndexItem, record)));
        dbVarying text;
        std::memcpy(&text, clean.bytes.data() + recPos + nameOffset, sizeof text);
        if (std::strcmp(clean.bytes.data() + recPos + text.offs, "t5") == 0) {
            itemAt = clean.position(item);
        }
    }
    ASSERT_NE(itemAt, 0u);
    struct Case {
        const char* what;
        uint32_t at;
        oid_t value;
        const char* condition;
    } const cases[] = {
        {"a middle item of the root naming the first row", rootPos + 12 + 4 * uint32_t(items / 2), chain[0],
         "k between 0 and 999"},
        {"a middle item of the root naming the last row", rootPos + 12 + 4 * uint32_t(items / 2), chain[999], "k < 990"},
        {"the root's first item naming the last row", rootPos + 12, chain[999], "order by k"},
        {"a hash item naming a row of another name", itemAt + uint32_t(offsetof(dbHashIndexItem, record)), chain[6], "name = 't5'"},
    };
    for (const Case& c : cases) {
        FileImage image = clean;
        image.setWord(c.at, c.value);
        image.save();
        EXPECT_EQ(selectError(c.condition), dbAccessToDeletedObject) << c.what;
    }
}

// The space bitmap's marks of a live row cleared: the allocator's first-fit search from the start of the
// file meets that hole first. Storing a row of the same size must fail with error 14 rather than write over
// the live row, which reads back unchanged after the rollback.
TEST_F(DamagedIndexTest, ClearedBitmapMarksOfALiveRowAreError14BeforeTheSpaceIsReused) {
    const IndexHandles h = makeFile();
    FileImage image(file);
    const oid_t first = image.word(image.position(h.tableRecord) + offsetof(dbTable, firstRow));
    const uint32_t pos = image.position(first);
    const uint32_t size = image.word(pos);
    const uint32_t bits = image.position(dbBitmapPageOf(pos));
    for (uint32_t q = (pos % (dbBitmapQuantaPerPage * dbAllocationQuantum)) / dbAllocationQuantum;
         q < (pos % (dbBitmapQuantaPerPage * dbAllocationQuantum) + size + dbAllocationQuantum - 1) / dbAllocationQuantum; q++) {
        image.bytes[bits + q / 8] &= char(~(1u << (q % 8)));
    }
    image.save();
    dbDatabase db;
    ASSERT_TRUE(db.open(name.c_str(), file.c_str())) << db.openFailure();
    const int code = errorCodeOf([&] {
        std::string text = "t0";  // the same size as the first row
        Indexed row{};
        row.k = 5000;
        row.name = text.data();
        row.box = dbRectangle{{0, 0, 2, 2}};
        storeRecord(row);
        db.commit();
    });
    EXPECT_EQ(code, dbAccessToDeletedObject);
    db.rollback();
    dbCursor<Indexed> c;
    ASSERT_EQ(c.checkedSelectWhere("k = 0"), 1);
    EXPECT_EQ(c.getOid(), first);
    EXPECT_STREQ(c->name, "t0");
    db.close();
}

// The same damage in a later bitmap page of a file of several, met after the session's first check: the
// handles the first check sorted by page must still reveal the live row when the allocator reaches its page.
TEST_F(DamagedIndexTest, ClearedMarksInALaterBitmapPageAreError14WhenTheAllocatorReachesThem) {
    oid_t last = 0;
    {
        dbDatabase db;
        ASSERT_TRUE(db.open(name.c_str(), file.c_str()));
        const std::string text(400, 'r');  // 4,000 rows of about 450 bytes: about four bitmap pages' space
        for (int i = 0; i < 4000; i++) {
            Indexed row{};
            row.k = i;
            std::string named = text;
            row.name = named.data();
            row.box = dbRectangle{{i, i, i + 2, i + 2}};
            last = storeRecord(row).getOid();
        }
        db.commit();
        db.close();
    }
    FileImage image(file);
    const uint32_t pos = image.position(last);
    const uint32_t size = image.word(pos);
    ASSERT_GT(dbBitmapPageOf(pos), dbBitmapId) << "the last row must lie beyond the first bitmap page";
    const uint32_t bits = image.position(dbBitmapPageOf(pos));
    const uint32_t inPage = pos % (dbBitmapQuantaPerPage * dbAllocationQuantum);
    for (uint32_t q = inPage / dbAllocationQuantum; q < (inPage + size + dbAllocationQuantum - 1) / dbAllocationQuantum; q++) {
        image.bytes[bits + q / 8] &= char(~(1u << (q % 8)));
    }
    image.save();
    dbDatabase db;
    ASSERT_TRUE(db.open(name.c_str(), file.c_str())) << db.openFailure();
    // A first change anywhere makes the session's first check; rows of the damaged row's size then follow
    // until the allocator reaches the hole (or fails with error 14 there).
    const std::string text(400, 'n');
    int stored = 0;
    const int code = errorCodeOf([&] {
        for (; stored < 5000; stored++) {
            Indexed row{};
            row.k = 10000 + stored;
            std::string named = text;
            row.name = named.data();
            row.box = dbRectangle{{0, 0, 1, 1}};
            storeRecord(row);
            db.commit();
        }
    });
    EXPECT_EQ(code, dbAccessToDeletedObject) << "after " << stored << " rows";
    db.rollback();
    dbCursor<Indexed> c;
    ASSERT_EQ(c.checkedSelectWhere("k = 3999"), 1);
    EXPECT_EQ(c.getOid(), last);
    EXPECT_EQ(std::string(c->name), std::string(400, 'r'));
    db.close();
}

// An open refused while the schema load had bound the table's descriptor but not yet attached it leaves the
// descriptor free: the next open of a sound file attaches it and selects through it.
TEST_F(DamagedIndexTest, ARefusedSchemaLoadLeavesTheDescriptorFreeForTheNextOpen) {
    const IndexHandles h = makeFile();
    const FileImage clean(file);
    FileImage image = clean;
    image.setWord(image.position(h.tableRecord) + offsetof(dbTable, name) + offsetof(dbVarying, offs), 0xFFFF00);
    image.save();
    dbDatabase refused;  // still alive: the descriptor must not point at it
    ASSERT_FALSE(refused.open(name.c_str(), file.c_str()));
    EXPECT_NE(refused.openFailure().find("invalid table record"), std::string::npos) << refused.openFailure();
    clean.save();
    dbDatabase db;
    ASSERT_TRUE(db.open(name.c_str(), file.c_str())) << db.openFailure();
    dbCursor<Indexed> c;
    EXPECT_EQ(c.checkedSelectWhere("k < 10"), 10);
    db.close();
}

}  // namespace
