// The rectangle index: the rectangle operations, the split of a full root, reinsertion of an under-filled
// leaf, an emptied tree, and a long random run of inserts and removes whose searches by every comparison code
// agree with a brute-force scan, with the tree's shape checked along the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "index/index_search.h"
#include "index/rtree.h"
#include "orvex.h"
#include "support/index_db.h"

using namespace orvex;
using orvex::testing::Collector;
using orvex::testing::IndexDb;

namespace {

using orvex::testing::R;

// A database with one rectangle index over records whose rectangle lies at offset 12.
struct RectDb {
    IndexDb db{"/dev/zero", 131072};
    oid_t header = dbRectIndex::create(&db);
    std::map<oid_t, dbRectangle> live;

    oid_t add(const dbRectangle& r) {
        const oid_t oid = db.addValue(r);
        dbRectIndex::insert(&db, header, oid, IndexDb::keyOffset);
        live[oid] = r;
        return oid;
    }
    void remove(oid_t oid) {
        dbRectIndex::remove(&db, header, oid, IndexDb::keyOffset);
        live.erase(oid);
    }
    std::vector<oid_t> find(const dbRectangle& r, int code, int* visited = nullptr) {
        Collector c;
        dbIndexSearch request = c.request(&db, &r, code);
        EXPECT_TRUE(dbRectIndex::find(&db, header, request));
        if (visited != nullptr) *visited = request.visitedNodes;
        std::sort(c.found.begin(), c.found.end());
        return c.found;
    }
    std::vector<oid_t> brute(const dbRectangle& r, int code) {
        std::vector<oid_t> out;
        for (const auto& [oid, rect] : live) {
            if (rectangleQualifies(code, rect, r)) out.push_back(oid);
        }
        return out;
    }
    const dbRectIndex& head() { return *reinterpret_cast<const dbRectIndex*>(db.at(db.entry(header) & ~7u)); }
    const dbRectIndexPage& page(oid_t oid) {
        EXPECT_EQ(db.entry(oid) & dbInternalObjectMarker, uint32_t(dbRtreePageMarker));
        return *reinterpret_cast<const dbRectIndexPage*>(db.at(db.entry(oid) & ~7u));
    }

    // Every page below the root holds 102 to 204 branches, every branch's rectangle covers what lies below it,
    // all leaves are at level 1, and the leaves hold exactly the live records with their rectangles.
    void checkShape() {
        const dbRectIndex h = head();
        ASSERT_GE(h.height, 1);
        std::map<oid_t, dbRectangle> seen;
        checkPage(h.root, h.height, true, seen);
        EXPECT_TRUE(seen.size() == live.size() && std::equal(seen.begin(), seen.end(), live.begin(), [](auto& a, auto& b) {
                        return a.first == b.first && rectanglesEqual(a.second, b.second);
                    }));
    }
    void checkPage(oid_t oid, int level, bool isRoot, std::map<oid_t, dbRectangle>& seen) {
        const dbRectIndexPage& p = page(oid);
        ASSERT_LE(p.n, dbRectIndexPage::maxBranches);
        if (!isRoot) {
            ASSERT_GE(p.n, dbRectIndexPage::minFill) << "level " << level;
        }
        for (int i = 0; i < p.n; i++) {
            if (level == 1) {
                seen[p.b[i].oid] = p.b[i].rect;
            } else {
                const dbRectIndexPage& child = page(p.b[i].oid);
                ASSERT_TRUE(rectangleContains(p.b[i].rect, child.cover())) << "level " << level;
                checkPage(p.b[i].oid, level - 1, false, seen);
            }
        }
    }
};

}  // namespace

TEST(RectIndexTest, RectangleOperations) {
    // Touching rectangles overlap; one step apart they do not.
    EXPECT_TRUE(rectanglesOverlap(R(0, 0, 10, 10), R(10, 0, 20, 10)));
    EXPECT_TRUE(rectanglesOverlap(R(0, 0, 10, 10), R(10, 10, 20, 20)));
    EXPECT_FALSE(rectanglesOverlap(R(0, 0, 10, 10), R(11, 0, 20, 10)));
    EXPECT_FALSE(rectanglesOverlap(R(0, 0, 10, 10), R(0, -5, 10, -1)));
    EXPECT_TRUE(rectanglesEqual(rectangleCover(R(0, 5, 3, 9), R(-2, 6, 1, 12)), R(-2, 5, 3, 12)));
    EXPECT_EQ(rectangleArea(R(-3, -4, 7, 6)), 100);
    // The largest rectangle's area is computed without leaving 64 bits.
    EXPECT_EQ(rectangleArea(R(INT32_MIN, 0, INT32_MAX, 1)), int64_t(UINT32_MAX));
    struct Case {
        int code;
        dbRectangle stored;
        bool expected;
    } cases[] = {
        {dbRectEqual, R(1, 2, 3, 4), true},           {dbRectEqual, R(1, 2, 3, 5), false},
        {dbRectOverlaps, R(3, 4, 9, 9), true},        {dbRectOverlaps, R(4, 4, 9, 9), false},
        {dbRectContainsStrictly, R(0, 0, 9, 9), true}, {dbRectContainsStrictly, R(1, 2, 3, 4), false},
        {dbRectContains, R(1, 2, 3, 4), true},        {dbRectContains, R(2, 2, 9, 9), false},
        {dbRectInsideStrictly, R(2, 3, 3, 3), true},  {dbRectInsideStrictly, R(1, 2, 3, 4), false},
        {dbRectInside, R(1, 2, 3, 4), true},          {dbRectInside, R(0, 2, 3, 4), false},
        {6, R(1, 2, 3, 4), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rectangleQualifies(c.code, c.stored, R(1, 2, 3, 4)), c.expected) << "code " << c.code;
    }
}

TEST(RectIndexTest, SplitOfTheRootAndReinsertionOfALeaf) {
    RectDb t;
    std::vector<oid_t> records;
    for (int i = 0; i < 204; i++) records.push_back(t.add(R(i * 10, i % 7, i * 10 + 5, i % 7 + 5)));
    EXPECT_EQ(t.head().height, 1);
    EXPECT_EQ(t.page(t.head().root).n, 204);
    // The 205th splits the root: height 2, two leaves neither of which holds fewer than 102 branches.
    const oid_t firstRoot = t.head().root;
    records.push_back(t.add(R(5000, 0, 5001, 1)));
    ASSERT_EQ(t.head().height, 2);
    const dbRectIndexPage& root = t.page(t.head().root);
    ASSERT_EQ(root.n, 2);
    EXPECT_EQ(root.b[0].oid, firstRoot);
    const int n0 = t.page(root.b[0].oid).n, n1 = t.page(root.b[1].oid).n;
    EXPECT_EQ(n0 + n1, 205);
    EXPECT_GE(std::min(n0, n1), 102);
    t.checkShape();

    // Removing a record from the leaf of 102 leaves 101: the leaf is freed, its branches go into the other
    // leaf, and the root with its single branch gives way to that leaf.
    const int small = n0 <= n1 ? 0 : 1;
    const oid_t smallLeaf = root.b[small].oid, otherLeaf = root.b[1 - small].oid;
    const oid_t oldRoot = t.head().root;
    const oid_t victim = t.page(smallLeaf).b[50].oid;
    t.remove(victim);
    EXPECT_EQ(t.head().height, 1);
    EXPECT_EQ(t.head().root, otherLeaf);
    EXPECT_EQ(t.page(otherLeaf).n, 204);
    EXPECT_TRUE(t.db.entry(smallLeaf) & dbFreeHandleMarker);
    EXPECT_TRUE(t.db.entry(oldRoot) & dbFreeHandleMarker);
    t.checkShape();
    for (oid_t oid : records) {
        if (oid == victim) continue;
        EXPECT_EQ(t.find(t.live[oid], dbRectEqual).size() >= 1, true);
    }
}

TEST(RectIndexTest, EqualityTouchingEdgesAndAnEmptiedTree) {
    RectDb t;
    const oid_t a = t.add(R(0, 0, 10, 10));
    const oid_t b = t.add(R(10, 0, 20, 10));  // shares an edge with a
    const oid_t c = t.add(R(0, 0, 10, 11));
    EXPECT_EQ(t.find(R(10, 5, 10, 5), dbRectOverlaps), (std::vector<oid_t>{a, b, c}));
    EXPECT_EQ(t.find(R(0, 0, 10, 10), dbRectEqual), std::vector<oid_t>{a});
    EXPECT_EQ(t.find(R(0, 0, 10, 10), dbRectContainsStrictly), std::vector<oid_t>{c});
    // Removing every record leaves an empty root page at height 1; a find returns nothing, an insert uses it.
    const oid_t rootPage = t.head().root;
    for (oid_t oid : {b, a, c}) t.remove(oid);
    EXPECT_EQ(t.head().height, 1);
    EXPECT_EQ(t.head().root, rootPage);
    EXPECT_EQ(t.page(rootPage).n, 0);
    EXPECT_TRUE(t.find(R(-100, -100, 100, 100), dbRectOverlaps).empty());
    const oid_t d = t.add(R(1, 1, 2, 2));
    EXPECT_EQ(t.head().root, rootPage);
    EXPECT_EQ(t.find(R(1, 1, 2, 2), dbRectEqual), std::vector<oid_t>{d});
    // A record that is not in the tree is the engine's check, error code 0.
    const oid_t stranger = t.db.addValue(R(1, 1, 2, 2));
    try {
        dbRectIndex::remove(&t.db, t.header, stranger, IndexDb::keyOffset);
        ADD_FAILURE() << "removed a record that was never indexed";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), int(dbNoError));
    }
    // Without a root page there is nothing to find and nothing to remove.
    dbRectIndex::purge(&t.db, t.header);
    EXPECT_EQ(t.head().height, 0);
    EXPECT_EQ(t.head().root, 0u);
    EXPECT_TRUE(t.find(R(1, 1, 2, 2), dbRectEqual).empty());
    EXPECT_THROW(dbRectIndex::remove(&t.db, t.header, d, IndexDb::keyOffset), dbException);
}

TEST(RectIndexTest, RandomRunAgreesWithBruteForce) {
    RectDb t;
    std::mt19937 rng(20261216);
    auto coord = [&](int range) { return int32_t(rng() % uint32_t(range)); };
    auto randomRect = [&] {
        const int32_t x = coord(100000), y = coord(100000);
        const int kind = int(rng() % 10);
        if (kind == 0) return R(x, y, x, y);  // a point
        const int32_t w = coord(kind < 8 ? 800 : 20000), h = coord(kind < 8 ? 800 : 20000);
        return R(x, y, x + w, y + h);
    };
    std::vector<oid_t> order;  // live records in insertion order, for picking victims
    const int total = 50000;
    int checks = 0;
    for (int i = 1; i <= total; i++) {
        // Some rectangles repeat earlier ones exactly, so that equality finds more than one.
        const dbRectangle r = (i % 50 == 0 && !order.empty()) ? t.live[order[rng() % order.size()]] : randomRect();
        order.push_back(t.add(r));
        if (i % 3 == 0) {
            // Interleaved removes: about a third of what was inserted.
            const size_t k = rng() % order.size();
            t.remove(order[k]);
            order[k] = order.back();
            order.pop_back();
        }
        if (i % 5000 == 0) {
            t.checkShape();
            for (int q = 0; q < 4; q++) {
                const dbRectangle probe = q == 0 ? t.live[order[rng() % order.size()]] : randomRect();
                for (int code = dbRectEqual; code <= dbRectInside; code++) {
                    ASSERT_EQ(t.find(probe, code), t.brute(probe, code)) << "after " << i << ", code " << code;
                    checks++;
                }
            }
        }
    }
    EXPECT_GT(t.head().height, 1);
    EXPECT_EQ(checks, 10 * 4 * 6);
    // A small search visits a few pages, not the whole tree.
    int visited = 0;
    t.find(R(50000, 50000, 50001, 50001), dbRectOverlaps, &visited);
    EXPECT_LT(visited, 40);
    // Removing everything that is left keeps the shape at every step checked and ends with an empty root.
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t k = 0; k < order.size(); k++) {
        t.remove(order[k]);
        if (k % 4000 == 0) t.checkShape();
    }
    EXPECT_EQ(t.head().height, 1);
    EXPECT_EQ(t.page(t.head().root).n, 0);
}

TEST(RectIndexTest, DropGivesBackAllSpace) {
    RectDb t;
    std::vector<oid_t> records;
    for (int i = 0; i < 1000; i++) records.push_back(t.db.addValue(R(i, i, i + 3, i + 3)));
    const IndexDb::Usage before = t.db.usage();
    const oid_t header = dbRectIndex::create(&t.db);
    for (oid_t oid : records) dbRectIndex::insert(&t.db, header, oid, IndexDb::keyOffset);
    for (size_t i = 0; i < records.size(); i += 2) dbRectIndex::remove(&t.db, header, records[i], IndexDb::keyOffset);
    EXPECT_GE(reinterpret_cast<const dbRectIndex*>(t.db.at(t.db.entry(header) & ~7u))->height, 2);
    dbRectIndex::drop(&t.db, header);
    EXPECT_TRUE(t.db.usage() == t.db.usageWithFreeTail(before, before.handleFree.size()));
    EXPECT_TRUE(t.db.entry(header) & dbFreeHandleMarker);
}
