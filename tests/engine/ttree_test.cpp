// T-tree index: a long random run against std::multimap with the tree's invariants checked as it goes, the
// node-level cases (full nodes, push-out, borrowing, freed leaves), range bounds and limits, prefix searches,
// and the key comparisons the index orders by.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "index/index_search.h"
#include "index/ttree.h"
#include "orvex.h"
#include "support/error_code.h"
#include "support/record_db.h"

using namespace orvex;
using orvex::testing::errorCodeOf;
using orvex::testing::OpenedRecordDb;
using orvex::testing::RecordDb;
using orvex::testing::TempDir;

namespace {

struct IntKeyed {
    int32_t key;
    ORVEX_DESCRIBE(IntKeyed, ORVEX_KEY(key, TREE_INDEX))
};
struct RealKeyed {
    double key;
    ORVEX_DESCRIBE(RealKeyed, ORVEX_KEY(key, TREE_INDEX))
};
struct TextKeyed {
    char* key;
    ORVEX_DESCRIBE(TextKeyed, ORVEX_KEY(key, TREE_INDEX))
};
struct NoCaseKeyed {
    char* key;
    ORVEX_DESCRIBE(NoCaseKeyed, ORVEX_KEY(key, TREE_INDEX | NOCASE_INDEX))
};
struct WideKeyed {
    char16_t* key;
    ORVEX_DESCRIBE(WideKeyed, ORVEX_KEY(key, TREE_INDEX))
};

// A tree over one field of raw records made by the test.
class TreeFixture {
public:
    explicit TreeFixture(dbFieldDescriptor* field) : field(field) { tree = dbTreeIndex::create(&db); }

    oid_t realRecord(double key) {
        const oid_t oid = db.newRecord(uint32_t(field->storedOffset) + 8);
        std::memcpy(db.get(oid) + field->storedOffset, &key, 8);
        return oid;
    }
    oid_t intRecord(int32_t key) {
        const oid_t oid = db.newRecord(16);
        std::memcpy(db.get(oid) + 12, &key, 4);
        return oid;
    }
    // A record whose field at offset 12 is a text of `units` units of `unit` bytes each (terminator included).
    oid_t textRecord(const void* text, uint32_t units, uint32_t unit) {
        const oid_t oid = db.newRecord(20 + units * unit);
        char* rec = db.get(oid);
        const dbVarying pair{units, 20};
        std::memcpy(rec + 12, &pair, 8);
        std::memcpy(rec + 20, text, units * unit);
        return oid;
    }
    oid_t text(const std::string& s) { return textRecord(s.c_str(), uint32_t(s.size() + 1), 1); }
    oid_t wide(const std::u16string& s) { return textRecord(s.c_str(), uint32_t(s.size() + 1), 2); }

    void insert(oid_t oid) { dbTreeIndex::insert(&db, tree, oid, field->type, field->storedSize, field->compareKeys, field->storedOffset); }
    void remove(oid_t oid) { dbTreeIndex::remove(&db, tree, oid, field->type, field->storedSize, field->compareKeys, field->storedOffset); }
    std::string verify(uint64_t* count = nullptr) {
        return dbTreeIndex::verify(&db, tree, field->type, field->storedSize, field->compareKeys, field->storedOffset, count);
    }
    int32_t intKey(oid_t oid) {
        int32_t k;
        std::memcpy(&k, db.get(oid) + 12, 4);
        return k;
    }
    oid_t root() { return reinterpret_cast<const dbTreeIndexHeader*>(db.get(tree))->root; }
    const dbTreeIndexNode& node(oid_t oid) { return *reinterpret_cast<const dbTreeIndexNode*>(db.get(oid)); }

    dbIndexSearch request() {
        dbIndexSearch sc;
        sc.db = &db;
        sc.keyField = field;
        sc.keyType = field->type;
        sc.keyOffset = field->storedOffset;
        sc.acceptContext = this;
        sc.accept = [](dbIndexSearch& s, oid_t oid) {
            auto* self = static_cast<TreeFixture*>(s.acceptContext);
            if (self->limit >= 0 && int(self->found.size()) >= self->limit) return false;
            self->found.push_back(oid);
            return true;
        };
        found.clear();
        return sc;
    }

    RecordDb db;
    dbFieldDescriptor* field;
    oid_t tree;
    std::vector<oid_t> found;
    int limit = -1;
};


}  // namespace

// 200,000 random inserts, removes and range finds with many equal keys, compared with std::multimap; the
// tree's structure is checked every 1,000 operations, and stand-in commits make every later change of a node
// go through copy-on-write.
TEST(TtreeTest, RandomOperationsAgreeWithMultimap) {
    dbTypedTable<IntKeyed> table;
    TreeFixture t(table.findFieldByName("key"));
    std::mt19937 random(20261216);
    std::vector<oid_t> pool;
    for (int i = 0; i < 12000; i++) pool.push_back(t.intRecord(int32_t(random() % 3000) - 1500));
    std::multimap<int32_t, oid_t> model;
    std::vector<bool> inTree(pool.size(), false);
    std::vector<size_t> present;  // indexes into pool of records in the tree
    std::vector<size_t> where(pool.size(), 0);
    uint64_t finds = 0, reported = 0;

    for (int op = 1; op <= 200000; op++) {
        const int what = int(random() % 10);
        if (what < 4 || present.empty()) {
            // Inserts prefer a tree of about 6,000 records: growth, then steady churn.
            size_t i = random() % pool.size();
            if (inTree[i]) continue;
            t.insert(pool[i]);
            model.emplace(t.intKey(pool[i]), pool[i]);
            inTree[i] = true;
            where[i] = present.size();
            present.push_back(i);
        } else if (what < 7 || (what < 8 && present.size() > 6000)) {
            const size_t k = random() % present.size();
            const size_t i = present[k];
            t.remove(pool[i]);
            const int32_t key = t.intKey(pool[i]);
            for (auto it = model.lower_bound(key); it != model.end() && it->first == key; ++it) {
                if (it->second == pool[i]) {
                    model.erase(it);
                    break;
                }
            }
            inTree[i] = false;
            present[k] = present.back();
            where[present[k]] = k;
            present.pop_back();
        } else {
            int32_t low = int32_t(random() % 3200) - 1600;
            int32_t high = low + int32_t(random() % 40);
            // Open ends near the ends of the key range, so that results stay small; now and then a full scan.
            const bool hasLow = random() % 8 != 0, hasHigh = random() % 8 != 0;
            if (!hasLow && hasHigh) high = int32_t(random() % 60) - 1530;
            if (hasLow && !hasHigh) low = 1530 - int32_t(random() % 60);
            if (!hasLow && !hasHigh && op % 50 != 0) continue;
            const int lowInclusive = int(random() % 2), highInclusive = int(random() % 2);
            dbIndexSearch sc = t.request();
            if (hasLow) sc.lowKey = &low, sc.lowInclusive = lowInclusive;
            if (hasHigh) sc.highKey = &high, sc.highInclusive = highInclusive;
            ASSERT_TRUE(dbTreeIndex::find(&t.db, t.tree, sc));
            auto from = !hasLow ? model.begin() : lowInclusive ? model.lower_bound(low) : model.upper_bound(low);
            std::vector<int32_t> expectedKeys;
            std::multiset<oid_t> expectedOids;
            for (auto it = from; it != model.end() && (!hasHigh || it->first < high || (highInclusive && it->first == high)); ++it) {
                expectedKeys.push_back(it->first);
                expectedOids.insert(it->second);
            }
            std::vector<int32_t> keys;
            for (oid_t oid : t.found) keys.push_back(t.intKey(oid));
            ASSERT_EQ(keys, expectedKeys) << "operation " << op << " range " << low << ".." << high;
            ASSERT_EQ(std::multiset<oid_t>(t.found.begin(), t.found.end()), expectedOids) << "operation " << op;
            finds++;
            reported += t.found.size();
        }
        if (op % 1000 == 0) {
            uint64_t count = 0;
            ASSERT_EQ(t.verify(&count), "") << "operation " << op;
            ASSERT_EQ(count, model.size()) << "operation " << op;
        }
        if (op % 5000 == 0) t.db.commitStandIn();
    }
    EXPECT_GT(finds, 30000u);
    EXPECT_GT(reported, finds);  // the ranges were not all empty
    // Everything out again: the tree ends empty and its nodes are freed.
    for (size_t i : present) t.remove(pool[i]);
    EXPECT_EQ(t.root(), 0u);
    EXPECT_EQ(t.verify(), "");
}

TEST(TtreeTest, FullNodesGrowARightChildOrPushItemZeroLeft) {
    dbTypedTable<IntKeyed> table;
    // The 126th key, above all others, goes into a new right child of the full root.
    {
        TreeFixture t(table.findFieldByName("key"));
        for (int k = 0; k < 125; k++) t.insert(t.intRecord(k * 10));
        const oid_t root = t.root();
        EXPECT_EQ(t.node(root).nItems, 125);
        EXPECT_EQ(t.node(root).left, 0u);
        EXPECT_EQ(t.node(root).right, 0u);
        const oid_t last = t.intRecord(5000);
        t.insert(last);
        EXPECT_EQ(t.root(), root);
        ASSERT_NE(t.node(root).right, 0u);
        EXPECT_EQ(t.node(t.node(root).right).nItems, 1);
        EXPECT_EQ(t.node(t.node(root).right).item[0], last);
        EXPECT_EQ(t.node(root).balance, 1);
        EXPECT_EQ((t.db.entry(t.node(root).right) & 7u), uint32_t(dbTtreeNodeMarker));
    }
    // A key in the middle of a full node with balance 0 pushes item 0 out into a new left subtree.
    {
        TreeFixture t(table.findFieldByName("key"));
        std::vector<oid_t> items;
        for (int k = 0; k < 125; k++) {
            items.push_back(t.intRecord(k * 10));
            t.insert(items.back());
        }
        const oid_t middle = t.intRecord(625);
        t.insert(middle);
        const dbTreeIndexNode& root = t.node(t.root());
        EXPECT_EQ(root.nItems, 125);
        ASSERT_NE(root.left, 0u);
        EXPECT_EQ(t.node(root.left).nItems, 1);
        EXPECT_EQ(t.node(root.left).item[0], items[0]);
        EXPECT_EQ(root.item[0], items[1]);
        EXPECT_EQ(root.item[62], middle);  // before 630; 620 moved down to 61 with the others
        EXPECT_EQ(root.balance, -1);
        EXPECT_EQ(t.verify(), "");
    }
    // With balance -1 the last item is pushed out instead, into the right subtree.
    {
        TreeFixture t(table.findFieldByName("key"));
        std::vector<oid_t> items;
        for (int k = 0; k < 125; k++) {
            items.push_back(t.intRecord(k * 10 + 10));
            t.insert(items.back());
        }
        t.insert(t.intRecord(0));  // a left child: balance -1
        ASSERT_EQ(t.node(t.root()).balance, -1);
        t.insert(t.intRecord(505));
        const dbTreeIndexNode& root = t.node(t.root());
        ASSERT_NE(root.right, 0u);
        EXPECT_EQ(t.node(root.right).item[0], items[124]);
        EXPECT_EQ(root.balance, 0);
        EXPECT_EQ(t.verify(), "");
    }
}

// Keys above all others are appended at the right end without a walk down; the node that took them is
// remembered only as long as no other change can have moved or freed it.
TEST(TtreeTest, AscendingKeysAppendAtTheRightEndOnlyWhileTheTreeKeepsItsShape) {
    dbTypedTable<IntKeyed> table;
    TreeFixture t(table.findFieldByName("key"));
    std::multimap<int32_t, oid_t> model;
    auto add = [&](int32_t key, oid_t oid = 0) {
        if (oid == 0) oid = t.intRecord(key);
        t.insert(oid);
        model.emplace(key, oid);
        return oid;
    };
    auto inOrder = [&] {
        dbIndexSearch sc = t.request();
        EXPECT_TRUE(dbTreeIndex::traverseAscending(&t.db, t.tree, sc));
        std::vector<oid_t> expected;
        for (const auto& [key, oid] : model) expected.push_back(oid);
        std::vector<int32_t> keys;
        for (oid_t oid : t.found) keys.push_back(t.intKey(oid));
        return std::is_sorted(keys.begin(), keys.end()) && std::multiset<oid_t>(t.found.begin(), t.found.end()) ==
                                                               std::multiset<oid_t>(expected.begin(), expected.end());
    };
    // A full root and a right leaf holding the 126th key, which the next ascending key would join.
    for (int k = 0; k < 126; k++) add(k * 10);
    const oid_t root = t.root();
    const oid_t leaf = t.node(root).right;
    ASSERT_NE(leaf, 0u);
    const oid_t top = model.rbegin()->second;
    const oid_t five = t.intRecord(5), high = t.intRecord(100000);
    // The leaf goes with its only key; a key pushed out of the full root to the left takes the freed handle,
    // so the handle now names a left leaf that a stale hint would append to.
    t.remove(top);
    model.erase(std::prev(model.end()));
    EXPECT_TRUE(t.db.isFree(leaf));
    add(5, five);
    EXPECT_EQ(t.node(root).left, leaf);
    add(100000, high);
    EXPECT_NE(t.node(leaf).item[t.node(leaf).nItems - 1], high);
    EXPECT_EQ(t.verify(), "");
    EXPECT_TRUE(inOrder());
    // Long ascending runs with equal keys at the top, keys below, removals and stand-in commits between them.
    int32_t next = 200000;
    std::mt19937 random(7);
    for (int round = 0; round < 40; round++) {
        for (int i = 0; i < 300; i++) add(next++);
        add(next - 1);  // equal to the greatest key
        add(int32_t(random() % 200000));
        if (round % 3 == 0) {
            auto last = std::prev(model.end());
            t.remove(last->second);
            model.erase(last);
        }
        if (round % 5 == 0) t.db.commitStandIn();
        ASSERT_EQ(t.verify(), "") << "round " << round;
    }
    EXPECT_TRUE(inOrder());
    // After a purge the handles of the old nodes are reused by a tree that starts again.
    dbTreeIndex::purge(&t.db, t.tree);
    model.clear();
    for (int k = 0; k < 500; k++) add(k);
    EXPECT_EQ(t.verify(), "");
    EXPECT_TRUE(inOrder());
}

// A rolled-back transaction takes its nodes with it: ascending keys of the next transaction go to the
// rightmost node of the tree as committed.
TEST(TtreeTest, AscendingKeysAfterARollback) {
    TempDir dir;
    const std::string name = "ttree-" + dir.path().substr(dir.path().rfind('/') + 1);
    OpenedRecordDb db;
    ASSERT_TRUE(db.open(name.c_str(), dir.file("ttree.orv").c_str()));
    dbTypedTable<IntKeyed> table;
    db.attach(table);
    auto addRun = [&](int32_t from, int32_t to) {
        for (int32_t k = from; k < to; k++) {
            IntKeyed r{k};
            oid_t oid = 0;
            db.addRecord(&table, oid, &r);
        }
    };
    addRun(0, 300);
    db.commit();
    addRun(300, 1000);
    db.rollback();
    addRun(300, 500);
    EXPECT_EQ(db.checkTable(table), "");
    db.commit();
    addRun(500, 800);
    EXPECT_EQ(db.checkTable(table), "");
    db.commit();
    db.close();
}

TEST(TtreeTest, EqualKeysAndRangeBounds) {
    dbTypedTable<IntKeyed> table;
    TreeFixture t(table.findFieldByName("key"));
    // 400 records of key 7 spread over several nodes, between keys below and above.
    std::set<oid_t> sevens;
    for (int i = 0; i < 300; i++) t.insert(t.intRecord(i % 7));
    for (int i = 0; i < 400; i++) {
        const oid_t oid = t.intRecord(7);
        sevens.insert(oid);
        t.insert(oid);
    }
    for (int i = 0; i < 300; i++) t.insert(t.intRecord(8 + i % 5));
    ASSERT_EQ(t.verify(), "");
    int32_t seven = 7;
    struct Case {
        int lowInclusive, highInclusive;
        size_t expected;
    } cases[] = {{1, 1, 400}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        dbIndexSearch sc = t.request();
        sc.lowKey = sc.highKey = &seven;
        sc.lowInclusive = c.lowInclusive;
        sc.highInclusive = c.highInclusive;
        EXPECT_TRUE(dbTreeIndex::find(&t.db, t.tree, sc));
        EXPECT_EQ(t.found.size(), c.expected) << c.lowInclusive << c.highInclusive;
        if (c.expected == 400) {
            EXPECT_EQ(std::set<oid_t>(t.found.begin(), t.found.end()), sevens);
        }
    }
    // An exclusive low key skips every 7, including those in left subtrees.
    dbIndexSearch above = t.request();
    above.lowKey = &seven;
    above.lowInclusive = 0;
    EXPECT_TRUE(dbTreeIndex::find(&t.db, t.tree, above));
    EXPECT_EQ(t.found.size(), 300u);
    for (oid_t oid : t.found) EXPECT_GT(t.intKey(oid), 7);
    // Ordered scans both ways.
    dbIndexSearch up = t.request();
    EXPECT_TRUE(dbTreeIndex::traverseAscending(&t.db, t.tree, up));
    std::vector<int32_t> keys;
    for (oid_t oid : t.found) keys.push_back(t.intKey(oid));
    EXPECT_EQ(keys.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    dbIndexSearch down = t.request();
    EXPECT_TRUE(dbTreeIndex::traverseDescending(&t.db, t.tree, down));
    std::vector<int32_t> reversed;
    for (oid_t oid : t.found) reversed.push_back(t.intKey(oid));
    EXPECT_EQ(std::vector<int32_t>(keys.rbegin(), keys.rend()), reversed);
    // A limit of n stops a search after n records, which then reports the refusal.
    t.limit = 25;
    dbIndexSearch limited = t.request();
    limited.lowKey = &seven;
    EXPECT_FALSE(dbTreeIndex::find(&t.db, t.tree, limited));
    EXPECT_EQ(t.found.size(), 25u);
    dbIndexSearch scan = t.request();
    EXPECT_FALSE(dbTreeIndex::traverseAscending(&t.db, t.tree, scan));
    EXPECT_EQ(t.found.size(), 25u);
}

TEST(TtreeTest, RemovalBorrowsFreesLeavesAndEmptiesTheTree) {
    dbTypedTable<IntKeyed> table;
    TreeFixture t(table.findFieldByName("key"));
    // A find on an empty tree adds nothing and succeeds.
    int32_t zero = 0;
    dbIndexSearch empty = t.request();
    empty.lowKey = &zero;
    EXPECT_TRUE(dbTreeIndex::find(&t.db, t.tree, empty));
    EXPECT_TRUE(t.found.empty());

    std::vector<oid_t> items;
    for (int k = 0; k < 125; k++) {
        items.push_back(t.intRecord(k * 10 + 10));
        t.insert(items.back());
    }
    const oid_t low = t.intRecord(0);
    t.insert(low);  // a left leaf holding one item
    const oid_t root = t.root();
    const oid_t leaf = t.node(root).left;
    // Three removals from the full root: at 123 items and below, the nearest key of the left subtree moves in,
    // which frees the one-item leaf.
    t.remove(items[50]);
    EXPECT_EQ(t.node(root).nItems, 124);
    t.remove(items[51]);
    EXPECT_EQ(t.node(root).nItems, 123);
    EXPECT_NE(t.node(root).left, 0u);
    t.remove(items[52]);
    EXPECT_EQ(t.node(root).nItems, 123);  // the count is kept: item 0 is now the borrowed key
    EXPECT_EQ(t.node(root).item[0], low);
    EXPECT_EQ(t.node(root).left, 0u);
    EXPECT_TRUE(t.db.isFree(leaf));
    EXPECT_EQ(t.verify(), "");
    // Removing a record that is not in the tree fails the engine's check.
    EXPECT_EQ(errorCodeOf([&] { t.remove(items[50]); }), int(dbNoError));
    // The last record going leaves the tree empty and frees the root.
    for (oid_t oid : items) {
        if (oid != items[50] && oid != items[51] && oid != items[52]) t.remove(oid);
    }
    t.remove(low);
    EXPECT_EQ(t.root(), 0u);
    EXPECT_TRUE(t.db.isFree(root));
    EXPECT_EQ(errorCodeOf([&] { t.remove(low); }), int(dbNoError));
}

TEST(TtreeTest, PurgeAndDropFreeEveryNode) {
    dbTypedTable<IntKeyed> table;
    TreeFixture t(table.findFieldByName("key"));
    for (int k = 0; k < 2000; k++) t.insert(t.intRecord(k));
    std::vector<oid_t> nodes;
    for (oid_t h = dbFirstUserId; h < t.db.count(); h++) {
        if ((t.db.entry(h) & (dbFreeHandleMarker | 7u)) == dbTtreeNodeMarker) nodes.push_back(h);
    }
    EXPECT_GE(nodes.size(), 16u);
    dbTreeIndex::purge(&t.db, t.tree);
    EXPECT_EQ(t.root(), 0u);
    for (oid_t h : nodes) EXPECT_TRUE(t.db.isFree(h));
    dbTreeIndex::drop(&t.db, t.tree);
    EXPECT_TRUE(t.db.isFree(t.tree));
}

// Prefix searches: findByPrefix gives the keys that are prefixes of a text; a range with prefixChars gives the
// keys that begin with the low key's first characters.
TEST(TtreeTest, PrefixSearches) {
    dbTypedTable<TextKeyed> texts;
    dbTypedTable<NoCaseKeyed> nocase;
    dbTypedTable<WideKeyed> wides;
    const std::vector<std::string> keys = {"", "a", "ab", "abc", "abc", "abd", "abcdef", "abcdeg", "b", "ABC",
                                           "abcde", "abcd\xa4\x40", "\xa4\x40", "aa"};
    auto run = [&](dbTableDescriptor& table, bool findPrefix, const char* text, int prefixChars) {
        TreeFixture t(table.findFieldByName("key"));
        std::map<oid_t, std::string> keyOf;
        for (int round = 0; round < 20; round++) {  // enough records for several nodes
            for (const std::string& k : keys) {
                const oid_t oid = t.text(k);
                keyOf[oid] = k;
                t.insert(oid);
            }
        }
        EXPECT_EQ(t.verify(), "");
        dbIndexSearch sc = t.request();
        sc.lowKey = text;
        if (findPrefix) {
            sc.highKey = text;
            EXPECT_TRUE(dbTreeIndex::findByPrefix(&t.db, t.tree, sc));
        } else {
            sc.prefixChars = prefixChars;
            EXPECT_TRUE(dbTreeIndex::find(&t.db, t.tree, sc));
        }
        std::multiset<std::string> result;
        for (oid_t oid : t.found) result.insert(keyOf[oid]);
        return result;
    };
    auto times20 = [](std::initializer_list<std::string> list) {
        std::multiset<std::string> m;
        for (int i = 0; i < 20; i++) m.insert(list.begin(), list.end());
        return m;
    };
    EXPECT_EQ(run(texts, true, "abcdex", 0), times20({"", "a", "ab", "abc", "abc", "abcde"}));
    EXPECT_EQ(run(texts, true, "\xa4\x40\x41", 0), times20({"", "\xa4\x40"}));
    EXPECT_EQ(run(nocase, true, "abcdex", 0), times20({"", "a", "ab", "abc", "abc", "ABC", "abcde"}));
    EXPECT_EQ(run(texts, false, "ab", 2),
              times20({"ab", "abc", "abc", "abd", "abcdef", "abcdeg", "abcde", "abcd\xa4\x40"}));
    EXPECT_EQ(run(texts, false, "abcd", 4), times20({"abcdef", "abcdeg", "abcde", "abcd\xa4\x40"}));
    EXPECT_EQ(run(nocase, false, "AB", 2),
              times20({"ab", "abc", "abc", "ABC", "abd", "abcdef", "abcdeg", "abcde", "abcd\xa4\x40"}));

    // Wide texts by 16-bit units: U+4E00 sorts after ASCII, and the prefix search takes units.
    TreeFixture w(wides.findFieldByName("key"));
    std::map<oid_t, std::u16string> wideKeyOf;
    for (const std::u16string& k : {std::u16string(u""), std::u16string(u"\u4e00"), std::u16string(u"\u4e00\u4e8c"),
                                    std::u16string(u"\u4e00\u4e09"), std::u16string(u"a"), std::u16string(u"\u4e8c")}) {
        const oid_t oid = w.wide(k);
        wideKeyOf[oid] = k;
        w.insert(oid);
    }
    const std::u16string text = u"\u4e00\u4e8c\u4e09";
    dbIndexSearch sc = w.request();
    sc.lowKey = sc.highKey = text.c_str();
    EXPECT_TRUE(dbTreeIndex::findByPrefix(&w.db, w.tree, sc));
    std::vector<std::u16string> found;
    for (oid_t oid : w.found) found.push_back(wideKeyOf[oid]);
    EXPECT_EQ(found, (std::vector<std::u16string>{u"", u"\u4e00", u"\u4e00\u4e8c"}));
    const std::u16string first = u"\u4e00";
    dbIndexSearch range = w.request();
    range.lowKey = first.c_str();
    range.prefixChars = 1;
    EXPECT_TRUE(dbTreeIndex::find(&w.db, w.tree, range));
    found.clear();
    for (oid_t oid : w.found) found.push_back(wideKeyOf[oid]);
    EXPECT_EQ(found, (std::vector<std::u16string>{u"\u4e00", u"\u4e00\u4e09", u"\u4e00\u4e8c"}));
    // Only text fields have prefixes.
    dbTypedTable<IntKeyed> ints;
    TreeFixture t(ints.findFieldByName("key"));
    int32_t k = 1;
    dbIndexSearch bad = t.request();
    bad.lowKey = &k;
    EXPECT_EQ(errorCodeOf([&] { dbTreeIndex::findByPrefix(&t.db, t.tree, bad); }), int(dbAssertionFailed));
}

// The comparisons never depend on the locale: bytes unsigned, wide texts by units, ASCII-only folding, and
// a NaN key has one place in the order so that its record can always be found and removed again.
TEST(TtreeTest, KeyComparisonsAreLocaleFree) {
    const char* saved = std::setlocale(LC_ALL, nullptr);
    const std::string before = saved != nullptr ? saved : "C";
    std::setlocale(LC_ALL, "C.UTF-8");
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } narrow[] = {{"B", "a", -1}, {"a", "a", 0}, {"ab", "a", 1}, {"z", "\xa4\x40", -1}, {"", "a", -1}};
    for (const Case& c : narrow) {
        const int r = dbCompareString(c.a, c.b, dbWholeKey);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
    EXPECT_EQ(dbCompareStringNoCase("ABC", "abc", dbWholeKey), 0);
    EXPECT_NE(dbCompareStringNoCase("\xc4", "\xe4", dbWholeKey), 0);  // no folding beyond ASCII
    EXPECT_EQ(dbCompareString("abcx", "abcy", 3), 0);
    EXPECT_LT(dbCompareWString(u"Z", u"a", dbWholeKey), 0);
    EXPECT_GT(dbCompareWString(u"\u4e00", u"z", dbWholeKey), 0);
    EXPECT_EQ(dbCompareWStringNoCase(u"Ab", u"aB", dbWholeKey), 0);
    std::setlocale(LC_ALL, before.c_str());

    const double nan = std::numeric_limits<double>::quiet_NaN(), one = 1.0;
    EXPECT_EQ(dbCompareReal8(&nan, &nan, 8), 0);
    EXPECT_GT(dbCompareReal8(&nan, &one, 8), 0);
    EXPECT_LT(dbCompareReal8(&one, &nan, 8), 0);
    const float fnan = std::numeric_limits<float>::quiet_NaN(), fone = 1.0f;
    EXPECT_EQ(dbCompareReal4(&fnan, &fnan, 4), 0);
    EXPECT_GT(dbCompareReal4(&fnan, &fone, 4), 0);
}

// Records whose real key is NaN are found in their place and can be removed again.
TEST(TtreeTest, NanKeysCanBeRemoved) {
    dbTypedTable<RealKeyed> table;
    TreeFixture t(table.findFieldByName("key"));
    std::vector<oid_t> records;
    std::mt19937 random(3);
    for (int i = 0; i < 600; i++) {
        const double key = i % 5 == 0 ? std::numeric_limits<double>::quiet_NaN() : double(random() % 100);
        records.push_back(t.realRecord(key));
        t.insert(records.back());
    }
    ASSERT_EQ(t.verify(), "");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    dbIndexSearch sc = t.request();
    sc.lowKey = sc.highKey = &nan;
    EXPECT_TRUE(dbTreeIndex::find(&t.db, t.tree, sc));
    EXPECT_EQ(t.found.size(), 120u);
    std::shuffle(records.begin(), records.end(), random);
    for (oid_t oid : records) t.remove(oid);
    EXPECT_EQ(t.root(), 0u);
}

// A record whose key lies outside it, or a text without its terminator, is reported as damage (error 14),
// never read past.
TEST(TtreeTest, DamagedKeysAreReported) {
    dbTypedTable<TextKeyed> table;
    struct Damage {
        uint32_t count, offset;
        bool terminated;
    } cases[] = {{1000, 20, true}, {2, 4000, true}, {3, 20, false}, {0, 20, true}};
    for (const Damage& d : cases) {
        TreeFixture t(table.findFieldByName("key"));
        t.insert(t.text("good"));
        const oid_t bad = t.text("ab");
        char* rec = t.db.get(bad);
        const dbVarying pair{d.count, d.offset};
        std::memcpy(rec + 12, &pair, 8);
        if (!d.terminated) rec[22] = 'c';
        EXPECT_EQ(errorCodeOf([&] { t.insert(bad); }), int(dbAccessToDeletedObject)) << d.count << " " << d.offset;
        EXPECT_EQ(t.verify(), "");
    }
}
