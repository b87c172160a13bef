// Records: the row chain of a table and when removed space is released, insert, update and remove of voucher
// headers and lines with their inverse references and the cascade through the owner field, self-references,
// the in-place append to an array of back-links and its relocation, index maintenance on update, cursors told
// about changed and removed records, and a long random run with rollbacks checked for symmetry and soundness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "books_records.h"
#include "common/temp_dir.h"
#include "index/index_search.h"
#include "index/ttree.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/error_code.h"
#include "support/record_db.h"

using namespace orvex;
using orvex::testing::errorCodeOf;
using namespace books;
using orvex::testing::OpenedRecordDb;
using orvex::testing::RecordDb;
using orvex::testing::TempDir;

namespace {

// A tree of parts that may refer to themselves: `parent` and `parts` are each other's inverse, and the
// parts of a part are owned by it.
struct Part {
    int32_t serial;
    char* name;
    dbReference<Part> parent;
    dbArray<dbReference<Part>> parts;

    ORVEX_DESCRIBE(Part,
                   ORVEX_KEY(serial, AUTO_INCREMENT | TREE_INDEX),
                   ORVEX_KEY(name, TREE_INDEX),
                   ORVEX_RELATION(parent, parts),
                   ORVEX_OWNER(parts, parent))
};

// The voucher tables of the books, attached to one database (a RecordDb or an OpenedRecordDb).
template <class Db>
struct Books {
    explicit Books(Db& db) : db(db) {
        EXPECT_TRUE(ledger.verifyRelations());
        EXPECT_TRUE(voucher.verifyRelations());
        db.attach(ledger);
        db.attach(voucher);
    }
    // An opened database lets go of the tables before they go, as a program closes its database first.
    ~Books() {
        if constexpr (std::is_same_v<Db, OpenedRecordDb>) {
            try {
                db.close();
            } catch (const dbException& e) {
                ADD_FAILURE() << "close: " << e.what();
            }
        }
    }

    oid_t addHeader(int32_t id, double stamp, std::vector<oid_t> lines = {}, const char16_t* remark = u"") {
        GeneralLedger h{};
        h.id = id;
        h.transDate.stamp = stamp;
        h.remark = const_cast<char16_t*>(remark);
        dbArray<dbReference<Voucher>>::resize(&h.vouchers, nullptr, lines.size());
        for (size_t i = 0; i < lines.size(); i++) h.vouchers.get()[i] = lines[i];
        oid_t oid = 0;
        db.addRecord(&ledger, oid, &h);
        return oid;
    }
    oid_t addLine(double value, oid_t header = 0, const char16_t* text = u"line") {
        Voucher v{};
        v.description = const_cast<char16_t*>(text);
        v.value = value;
        v.generalLedger = header;
        oid_t oid = 0;
        db.addRecord(&voucher, oid, &v);
        return oid;
    }
    void read(oid_t oid, GeneralLedger& h) {
        dbFieldDescriptor::unpackRecord(ledger.fieldList, &h, reinterpret_cast<const unsigned char*>(db.recordAt(oid)));
    }
    std::vector<oid_t> linesOf(oid_t header) { return db.references(header, ledger.findFieldByName("vouchers")); }
    oid_t headerOf(oid_t line) { return db.references(line, voucher.findFieldByName("generalLedger"))[0]; }
    void setHeaderOf(oid_t line, oid_t header) {
        Voucher v{};
        dbFieldDescriptor::unpackRecord(voucher.fieldList, &v, reinterpret_cast<const unsigned char*>(db.recordAt(line)));
        v.generalLedger = header;
        db.rewriteRecord(line, &voucher, &v);
    }
    void setLines(oid_t header, const std::vector<oid_t>& lines) {
        GeneralLedger h{};
        read(header, h);
        dbArray<dbReference<Voucher>>::resize(&h.vouchers, nullptr, lines.size());
        for (size_t i = 0; i < lines.size(); i++) h.vouchers.get()[i] = lines[i];
        db.rewriteRecord(header, &ledger, &h);
    }
    std::string check() {
        for (const dbTableDescriptor* t : {static_cast<dbTableDescriptor*>(&ledger), static_cast<dbTableDescriptor*>(&voucher)}) {
            if (std::string p = db.checkTable(*t); !p.empty()) return std::string(t->name) + ": " + p;
            if (std::string p = db.checkInverses(*t); !p.empty()) return std::string(t->name) + ": " + p;
        }
        return "";
    }

    Db& db;
    dbTypedTable<Voucher> voucher;
    dbTypedTable<GeneralLedger> ledger;
};

// A cursor of the test thread standing on one record.
class Watcher : public dbRecordWatcher {
public:
    Watcher(RecordDb& db, oid_t oid) : current(oid) { db.getThreadContext()->cursors.link(this); }
    oid_t currentRecord() const override { return current; }
    void currentRecordChanged(bool removed) override {
        if (removed) {
            current = 0;
            removals++;
        } else {
            changes++;
        }
    }
    oid_t current;
    int changes = 0, removals = 0;
};


}  // namespace

TEST(RecordsTest, RowChainAndWhenSpaceIsReleased) {
    TempDir dir;
    const std::string name = "records-" + dir.path().substr(dir.path().rfind('/') + 1);
    OpenedRecordDb db;
    ASSERT_TRUE(db.open(name.c_str(), dir.file("records.orv").c_str()));
    Books books(db);
    const dbTable& t = db.tableRecord(books.voucher);
    const oid_t a = books.addLine(1);
    EXPECT_EQ(db.tableRecord(books.voucher).firstRow, a);
    EXPECT_EQ(db.tableRecord(books.voucher).lastRow, a);
    const oid_t b = books.addLine(2), c = books.addLine(3);
    EXPECT_EQ(db.rows(books.voucher), (std::vector<oid_t>{a, b, c}));
    db.removeRecord(&books.voucher, b);
    EXPECT_EQ(db.rows(books.voucher), (std::vector<oid_t>{a, c}));
    EXPECT_EQ(reinterpret_cast<const dbRecord*>(db.recordAt(a))->next, c);
    EXPECT_EQ(reinterpret_cast<const dbRecord*>(db.recordAt(c))->prev, a);
    db.removeRecord(&books.voucher, a);
    db.removeRecord(&books.voucher, c);
    const dbTable& after = db.tableRecord(books.voucher);
    EXPECT_EQ(after.firstRow, 0u);
    EXPECT_EQ(after.lastRow, 0u);
    EXPECT_EQ(after.nRows, 0);
    EXPECT_EQ(after.count, 3);
    (void)t;
    // Freed handles are not records any more.
    EXPECT_EQ(errorCodeOf([&] { db.recordAt(b); }), int(dbAccessToDeletedObject));
    EXPECT_EQ(errorCodeOf([&] { db.recordAt(books.ledger.findFieldByName("transDate")->componentList->tTree); }),
              int(dbAccessToDeletedObject));

    // Made and removed in one transaction: the space is free at once.
    const oid_t fresh = books.addLine(4, 0, u"a longer text that takes some room");
    const offs_t freshPos = db.entry(fresh);
    db.removeRecord(&books.voucher, fresh);
    EXPECT_TRUE(db.noneTaken(freshPos, 32));
    // Removed after a commit: the space stays taken (the committed state uses it) until the next commit, and a
    // rollback finds the record intact.
    const oid_t kept = books.addLine(5, 0, u"committed");
    db.commit();
    const offs_t keptPos = db.entry(kept);
    db.removeRecord(&books.voucher, kept);
    EXPECT_TRUE(db.isFree(kept));
    EXPECT_TRUE(db.allTaken(keptPos, 32));
    db.rollback();
    EXPECT_EQ(db.rows(books.voucher), (std::vector<oid_t>{kept}));
    Voucher v{};
    dbFieldDescriptor::unpackRecord(books.voucher.fieldList, &v, reinterpret_cast<const unsigned char*>(db.recordAt(kept)));
    EXPECT_EQ(std::u16string(v.description), u"committed");
    EXPECT_EQ(books.check(), "");
}

// A descriptor that goes while its database is open leaves the database's tables, so that closing the database
// never walks a descriptor that is gone.
TEST(RecordsTest, ADescriptorThatGoesLeavesTheOpenDatabase) {
    TempDir dir;
    const std::string name = "records-" + dir.path().substr(dir.path().rfind('/') + 1);
    OpenedRecordDb db;
    ASSERT_TRUE(db.open(name.c_str(), dir.file("records.orv").c_str()));
    auto listed = [&] {
        std::set<std::uintptr_t> tables;
        for (const dbTableDescriptor* t = db.firstTable(); t != nullptr; t = t->nextInDatabase)
            tables.insert(reinterpret_cast<std::uintptr_t>(t));
        return tables;
    };
    std::uintptr_t gone = 0;
    {
        dbTypedTable<Part> parts;
        db.attach(parts);
        gone = reinterpret_cast<std::uintptr_t>(&parts);
        ASSERT_TRUE(listed().count(gone));
    }
    EXPECT_FALSE(listed().count(gone));
    // A descriptor made anew is attached again and the database closes cleanly.
    Books books(db);
    EXPECT_NE(books.addLine(1), 0u);
    db.commit();
    db.close();
    EXPECT_TRUE(listed().empty());
}

TEST(RecordsTest, HeaderWithLinesMovesAndCascades) {
    RecordDb db;
    Books books(db);
    // A header inserted with three lines becomes each line's header.
    const oid_t l1 = books.addLine(100), l2 = books.addLine(-40), l3 = books.addLine(-60);
    const oid_t h1 = books.addHeader(1, 45000.5, {l1, l2, l3});
    for (oid_t l : {l1, l2, l3}) EXPECT_EQ(books.headerOf(l), h1);
    EXPECT_EQ(books.check(), "");
    // A line inserted with its header joins the header's lines (in place or moved: both are checked).
    const oid_t h2 = books.addHeader(2, 45001);
    const oid_t l4 = books.addLine(7, h2);
    EXPECT_EQ(books.linesOf(h2), (std::vector<oid_t>{l4}));
    // One line moved to the other header through the line.
    books.setHeaderOf(l2, h2);
    EXPECT_EQ(books.linesOf(h1), (std::vector<oid_t>{l1, l3}));
    EXPECT_EQ(books.linesOf(h2), (std::vector<oid_t>{l4, l2}));
    EXPECT_EQ(books.check(), "");
    // Removing one line takes it out of its header.
    db.removeRecord(&books.voucher, l4);
    EXPECT_EQ(books.linesOf(h2), (std::vector<oid_t>{l2}));
    // A header that drops a line from its owner field removes that line.
    books.setLines(h1, {l1});
    EXPECT_TRUE(db.isFree(l3));
    EXPECT_EQ(books.linesOf(h1), (std::vector<oid_t>{l1}));
    // Removing a header removes its lines; a cursor on a removed line loses it.
    Watcher onLine(db, l1);
    Watcher onOther(db, l2);
    db.removeRecord(&books.ledger, h1);
    EXPECT_TRUE(db.isFree(h1));
    EXPECT_TRUE(db.isFree(l1));
    EXPECT_EQ(onLine.current, 0u);
    EXPECT_EQ(onLine.removals, 1);
    EXPECT_EQ(onOther.current, l2);
    EXPECT_EQ(db.rows(books.voucher), (std::vector<oid_t>{l2}));
    EXPECT_EQ(books.check(), "");
    // A header gaining a line that belonged to another takes it from there.
    const oid_t h3 = books.addHeader(3, 45002, {l2});
    EXPECT_EQ(books.headerOf(l2), h3);
    EXPECT_EQ(onOther.changes, 1);  // its header reference was rewritten
    EXPECT_TRUE(books.linesOf(h2).empty());
    EXPECT_EQ(books.check(), "");
    // removeAllRecords on the headers takes every line with them; the counter keeps its value.
    books.addHeader(4, 45003, {books.addLine(1), books.addLine(-1)});
    db.removeAllRecords(&books.ledger);
    EXPECT_TRUE(db.rows(books.ledger).empty());
    EXPECT_TRUE(db.rows(books.voucher).empty());
    EXPECT_EQ(db.tableRecord(books.ledger).count, 4);
    EXPECT_EQ(books.check(), "");
}

TEST(RecordsTest, SelfReferencesAutoIncrementAndArrayGrowth) {
    RecordDb db;
    dbTypedTable<Part> parts;
    ASSERT_TRUE(parts.verifyRelations());
    db.attach(parts);
    auto add = [&](const char* name, oid_t parent) {
        Part p{};
        p.name = const_cast<char*>(name);
        p.parent = parent;
        oid_t oid = 0;
        db.addRecord(&parts, oid, &p);
        EXPECT_EQ(p.serial, db.tableRecord(parts).count);  // the counter went back into the record
        return oid;
    };
    const dbFieldDescriptor* partsField = parts.findFieldByName("parts");
    // A record that refers to itself keeps no inverse reference.
    const oid_t root = add("root", 0);
    Part self{};
    dbFieldDescriptor::unpackRecord(parts.fieldList, &self, reinterpret_cast<const unsigned char*>(db.recordAt(root)));
    self.parent = root;
    db.rewriteRecord(root, &parts, &self);
    EXPECT_TRUE(db.references(root, partsField).empty());
    // Children appended one by one: the array of back-links grows in place while it ends the record and has
    // room, and is laid out again otherwise; the texts stay intact either way.
    std::vector<oid_t> children;
    std::set<offs_t> places;
    for (int i = 0; i < 40; i++) {
        children.push_back(add(("child " + std::to_string(i)).c_str(), root));
        places.insert(db.entry(root));
        EXPECT_EQ(db.references(root, partsField), children);
    }
    EXPECT_GT(places.size(), 2u);
    EXPECT_LT(places.size(), 20u);  // room for as many again: not a move per append
    Part back{};
    dbFieldDescriptor::unpackRecord(parts.fieldList, &back, reinterpret_cast<const unsigned char*>(db.recordAt(root)));
    EXPECT_STREQ(back.name, "root");
    EXPECT_EQ(db.checkTable(parts), "");
    EXPECT_EQ(db.checkInverses(parts), "");
    // Counters keep growing after removals, also after every record went.
    db.removeRecord(&parts, children[5]);
    EXPECT_EQ(db.references(root, partsField).size(), 39u);
    db.removeAllRecords(&parts);  // the root owns the children: they go with it
    EXPECT_EQ(db.tableRecord(parts).nRows, 0);
    const oid_t again = add("again", 0);
    Part p{};
    dbFieldDescriptor::unpackRecord(parts.fieldList, &p, reinterpret_cast<const unsigned char*>(db.recordAt(again)));
    EXPECT_EQ(p.serial, 42);
    EXPECT_EQ(db.checkTable(parts), "");
}

TEST(RecordsTest, UpdateTouchesOnlyChangedKeys) {
    TempDir dir;
    const std::string name = "records-" + dir.path().substr(dir.path().rfind('/') + 1);
    OpenedRecordDb db;
    ASSERT_TRUE(db.open(name.c_str(), dir.file("records.orv").c_str()));
    Books books(db);
    std::vector<oid_t> headers;
    for (int i = 0; i < 400; i++) headers.push_back(books.addHeader(i, 45000 + i % 37));
    db.commit();
    const oid_t tree = books.ledger.findFieldByName("transDate")->componentList->tTree;
    auto indexObjects = [&]() {
        std::map<oid_t, uint32_t> objects;
        for (oid_t h = dbFirstUserId; h < db.count(); h++) {
            const uint32_t e = db.entry(h);
            if ((e & dbFreeHandleMarker) == 0 && ((e & 7u) == dbTtreeMarker || (e & 7u) == dbTtreeNodeMarker)) objects[h] = e;
        }
        return objects;
    };
    const auto before = indexObjects();
    ASSERT_TRUE(before.count(tree));
    // A new remark changes no key: no index object is copied or changed.
    GeneralLedger h{};
    books.read(headers[17], h);
    h.remark = const_cast<char16_t*>(u"a remark long enough to move the record");
    db.rewriteRecord(headers[17], &books.ledger, &h);
    EXPECT_EQ(indexObjects(), before);
    GeneralLedger stored{};
    books.read(headers[17], stored);
    EXPECT_EQ(std::u16string(stored.remark), u"a remark long enough to move the record");
    // A new date moves the record in its index.
    books.read(headers[17], h);
    h.transDate.stamp = 1.5;
    db.rewriteRecord(headers[17], &books.ledger, &h);
    EXPECT_NE(indexObjects(), before);
    int32_t found = 0;
    dbIndexSearch first;
    first.keyField = books.ledger.findFieldByName("transDate")->componentList;
    first.keyType = dbField::tpReal8;
    first.keyOffset = first.keyField->storedOffset;
    first.acceptContext = &found;
    first.accept = [](dbIndexSearch& s, oid_t oid) {
        *static_cast<int32_t*>(s.acceptContext) = int32_t(oid);
        return false;
    };
    dbTreeIndex::traverseAscending(&db, tree, first);
    EXPECT_EQ(oid_t(found), headers[17]);
    EXPECT_EQ(books.check(), "");
}

// 10,000 random inserts, updates, moves and removes of headers and lines on a database opened for real,
// committed or rolled back in batches: every inverse reference stays symmetric, the trees hold exactly the
// rows, a rollback restores the rows of the last commit, the integrity check passes after every commit and
// rollback, and the closed file passes both the integrity check and the file checker.
TEST(RecordsTest, RandomOperationsWithRollbacksStayConsistent) {
    TempDir dir;
    const std::string path = dir.file("records.orv");
    const std::string name = "records-" + dir.path().substr(dir.path().rfind('/') + 1);
    OpenedRecordDb db;
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    Books books(db);
    db.commit();
    std::mt19937 random(7);
    auto liveRows = [&](dbTableDescriptor& t) {
        std::vector<oid_t> r = db.rows(t);
        return std::set<oid_t>(r.begin(), r.end());
    };
    std::set<oid_t> committedHeaders, committedLines;
    int rollbacks = 0, commits = 0;
    for (int op = 1; op <= 10000; op++) {
        std::vector<oid_t> headers = db.rows(books.ledger), lines = db.rows(books.voucher);
        auto pick = [&](const std::vector<oid_t>& v) { return v[random() % v.size()]; };
        const int what = int(random() % 100);
        if (what < 25 || headers.empty()) {
            std::vector<oid_t> own;
            for (int n = int(random() % 4); n > 0; n--) own.push_back(books.addLine(double(random() % 1000)));
            if (!lines.empty() && random() % 3 == 0) own.push_back(pick(lines));  // taken from another header
            books.addHeader(op, 45000 + random() % 100, own);
        } else if (what < 45) {
            books.addLine(1.0, random() % 4 == 0 ? 0 : pick(headers));
        } else if (what < 55 && !lines.empty()) {
            books.setHeaderOf(pick(lines), random() % 5 == 0 ? 0 : pick(headers));
        } else if (what < 65) {
            const oid_t h = pick(headers);
            std::vector<oid_t> now = books.linesOf(h);
            if (!now.empty() && random() % 2 == 0) now.erase(now.begin() + long(random() % now.size()));
            if (!lines.empty() && random() % 2 == 0) {
                const oid_t l = pick(lines);  // a voucher holds a line once
                if (std::find(now.begin(), now.end(), l) == now.end()) now.push_back(l);
            }
            books.setLines(h, now);
        } else if (what < 72) {
            const oid_t h = pick(headers);
            GeneralLedger g{};
            books.read(h, g);
            g.transDate.stamp = 45000 + random() % 100;
            db.rewriteRecord(h, &books.ledger, &g);
        } else if (what < 82) {
            db.removeRecord(&books.ledger, pick(headers));
        } else if (what < 90 && !lines.empty()) {
            db.removeRecord(&books.voucher, pick(lines));
        }
        if (op % 50 == 0) {
            if (random() % 3 == 0) {
                db.rollback();
                rollbacks++;
                ASSERT_EQ(liveRows(books.ledger), committedHeaders) << "operation " << op;
                ASSERT_EQ(liveRows(books.voucher), committedLines) << "operation " << op;
            } else {
                db.commit();
                commits++;
                committedHeaders = liveRows(books.ledger);
                committedLines = liveRows(books.voucher);
            }
            const dbIntegrityReport report = db.integrity(true);
            ASSERT_TRUE(report.ok()) << "operation " << op << ": " << report.describe();
        }
        if (op % 250 == 0) {
            ASSERT_EQ(books.check(), "") << "operation " << op;
        }
    }
    db.commit();
    EXPECT_GT(rollbacks, 20);
    EXPECT_GT(commits, 60);
    EXPECT_GT(committedHeaders.size(), 10u);
    ASSERT_EQ(books.check(), "");
    const dbIntegrityReport live = db.integrity(true);
    EXPECT_TRUE(live.ok()) << live.describe();
    db.close();
    const dbIntegrityReport closed = dbCheckFileIntegrity(path, true);
    EXPECT_TRUE(closed.ok()) << closed.describe();
    EXPECT_GT(closed.objects, uint32_t(committedHeaders.size() + committedLines.size()));
    const std::string command = std::string("python3 ") + ORVEX_SOURCE_DIR + "/tools/orvcheck.py --strict " + path + " > " +
                                dir.file("check.txt") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the file checker found problems";
}
