// Selections: segments, reversal, LIMIT cuts, the sort procedure (also under comparisons that are no order)
// and the ORDER BY comparison on stored records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "query_types.h"
#include "support/query_fixture.h"

using namespace orvex;
using namespace orvex::testing;
using qtest::Item;

namespace {

std::vector<oid_t> range(oid_t from, oid_t to) {
    std::vector<oid_t> v(to - from);
    std::iota(v.begin(), v.end(), from);
    return v;
}

void fill(dbSelection& s, const std::vector<oid_t>& oids) {
    for (oid_t o : oids) s.append(o);
}

int segmentCount(const dbSelection& s) {
    int n = 0;
    for (auto* seg = s.first; seg != nullptr; seg = seg->next) n++;
    return n;
}

TEST(Selection, SegmentsFillAndReverseAcrossTheirBoundaries) {
    dbSelection s;
    fill(s, range(1, 1025));
    EXPECT_EQ(segmentCount(s), 1);
    s.append(1025);
    EXPECT_EQ(segmentCount(s), 2);
    EXPECT_EQ(s.last->nRows, 1);
    EXPECT_EQ(s.last->prev, s.first);
    fill(s, range(1026, 2501));
    EXPECT_EQ(s.nRows, 2500u);

    s.reverseOrder();
    std::vector<oid_t> expected = range(1, 2501);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(s.toVector(), expected);
    EXPECT_EQ(s.first->prev, nullptr);
    EXPECT_EQ(s.last->next, nullptr);
    // Row positions follow the reversed chain.
    ASSERT_TRUE(s.seek(2499));
    EXPECT_EQ(s.current(), 1u);
    ASSERT_TRUE(s.seek(1024));
    EXPECT_EQ(s.current(), 2500u - 1024u);
    EXPECT_FALSE(s.seek(2500));

    s.reset();
    EXPECT_EQ(s.nRows, 0u);
    EXPECT_EQ(s.first, nullptr);
}

TEST(Selection, ASegmentKeptByResetStartsEmpty) {
    // Selections of several sizes one after another, as one cursor makes them: a segment kept from an
    // earlier select must hold none of its oids nor its links.
    dbSelection s;
    for (uint32_t n : {2500u, 3u, 0u, 1025u, 1u}) {
        s.reset();
        fill(s, range(100, 100 + n));
        EXPECT_EQ(s.toVector(), range(100, 100 + n)) << n;
        if (n == 0) continue;
        EXPECT_EQ(s.first->prev, nullptr) << n;
        EXPECT_EQ(s.last->next, nullptr) << n;
        EXPECT_EQ(segmentCount(s), int((n + 1023) / 1024)) << n;
    }
    s.keepRange(0, 1);
    EXPECT_EQ(s.toVector(), std::vector<oid_t>{100});
}

TEST(Selection, KeepRangeCutsToTheLimit) {
    struct Case {
        uint32_t n, offset, count;
    };
    const Case cases[] = {
        {10, 0, 10},    {10, 0, 50},     {10, 2, 3},     {10, 10, 1},   {10, 11, 5}, {10, 7, 100},
        {0, 0, 3},      {2500, 1000, 1500}, {2500, 3, 2048}, {2500, 2047, 2}, {2500, 0, 1025}, {2500, 1, 0},
    };
    for (const Case& c : cases) {
        dbSelection s;
        const std::vector<oid_t> all = range(1, c.n + 1);
        fill(s, all);
        s.keepRange(c.offset, c.count);
        std::vector<oid_t> expected;
        for (uint32_t i = c.offset; i < c.n && i - c.offset < c.count; i++) expected.push_back(all[i]);
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.offset) + " " + std::to_string(c.count));
        EXPECT_EQ(s.toVector(), expected);
        EXPECT_EQ(s.nRows, expected.size());
        if (expected.empty()) {
            EXPECT_EQ(s.first, nullptr);
            EXPECT_EQ(s.last, nullptr);
            continue;
        }
        EXPECT_EQ(s.last->next, nullptr);
        EXPECT_EQ(segmentCount(s), int((expected.size() + 1023) / 1024));
        // The cut selection grows again at its end.
        s.append(99999);
        EXPECT_EQ(s.toVector().back(), 99999u);
        EXPECT_EQ(s.nRows, expected.size() + 1);
    }
}

// ---- Sort procedure ----

struct KeyedCompare {
    const std::vector<double>* keys;
    int nanResult;  // what a comparison with a NaN on either side gives
    int calls = 0;
    static int call(oid_t a, oid_t b, void* context) {
        auto* self = static_cast<KeyedCompare*>(context);
        self->calls++;
        // Guard oids stand around the array: reading one means the sort left it.
        if (a >= self->keys->size() || b >= self->keys->size()) throw std::out_of_range("sort left the array");
        double x = (*self->keys)[a], y = (*self->keys)[b];
        if (std::isnan(x) || std::isnan(y)) return self->nanResult;
        return x == y ? 0 : x > y ? 1 : -1;
    }
};

// Sorts oids 0..n-1 whose keys are `keys`, inside guard oids, and returns them.
std::vector<oid_t> sortKeys(const std::vector<double>& keys, int nanResult = -1, int* calls = nullptr) {
    const oid_t guard = 0xFFFFFFF0u;
    std::vector<oid_t> buffer(keys.size() + 64, guard);
    std::iota(buffer.begin() + 32, buffer.begin() + 32 + keys.size(), 0u);
    KeyedCompare c{&keys, nanResult};
    dbSortOids(buffer.data() + 32, keys.size(), KeyedCompare::call, &c);
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(buffer[i], guard);
        EXPECT_EQ(buffer[buffer.size() - 1 - i], guard);
    }
    if (calls != nullptr) *calls = c.calls;
    return std::vector<oid_t>(buffer.begin() + 32, buffer.end() - 32);
}

std::vector<double> keysOf(const std::vector<double>& keys, const std::vector<oid_t>& order) {
    std::vector<double> out;
    for (oid_t o : order) out.push_back(keys[o]);
    return out;
}

TEST(SortProcedure, OrdersEveryShapeOfInput) {
    std::mt19937 rng(12345);
    for (size_t n : {0, 1, 2, 3, 49, 50, 51, 52, 100, 1000, 5000}) {
        std::vector<std::vector<double>> shapes;
        std::vector<double> random(n), few(n), sorted(n), organ(n), saw(n);
        for (size_t i = 0; i < n; i++) {
            random[i] = double(rng() % 100000);
            few[i] = double(rng() % 3);
            sorted[i] = double(i);
            organ[i] = double(i < n / 2 ? i : n - i);
            saw[i] = double(i % 17);
        }
        shapes = {random, few, sorted, organ, saw};
        for (const auto& keys : shapes) {
            std::vector<double> got = keysOf(keys, sortKeys(keys));
            std::vector<double> expected = keys;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected) << "n=" << n;
        }
    }
}

TEST(SortProcedure, SortedEqualAndReversedInputsCostOnePass) {
    // All keys equal: already in order, left as it is (not reversed).
    std::vector<double> equal(300, 4.0);
    int calls = 0;
    EXPECT_EQ(sortKeys(equal, -1, &calls), range(0, 300));
    EXPECT_EQ(calls, 299);
    // Descending keys with ties: the whole array is reversed, ties included.
    std::vector<double> desc;
    for (int i = 0; i < 300; i++) desc.push_back(double(300 - i / 2));
    std::vector<oid_t> reversed = range(0, 300);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(sortKeys(desc, -1, &calls), reversed);
    EXPECT_LE(calls, 299 + 299);  // the order checks only, no quicksort
}

TEST(SortProcedure, NanKeysNeverTakeItOutsideTheArray) {
    // A NaN compares as lesser both ways on an ascending key and as greater both ways on a descending one;
    // neither is an order, and the sort must still stay within the array and keep every oid once.
    std::mt19937 rng(777);
    for (int nanResult : {-1, 1}) {
        for (size_t n : {2, 5, 50, 51, 64, 200, 3000}) {
            for (int round = 0; round < 6; round++) {
                std::vector<double> keys(n);
                for (size_t i = 0; i < n; i++) {
                    keys[i] = rng() % (round + 2) == 0 ? std::numeric_limits<double>::quiet_NaN() : double(rng() % 50);
                }
                if (round == 0) keys[0] = std::numeric_limits<double>::quiet_NaN();
                if (round == 1) std::fill(keys.begin(), keys.end(), std::numeric_limits<double>::quiet_NaN());
                std::vector<oid_t> got;
                ASSERT_NO_THROW(got = sortKeys(keys, nanResult)) << "n=" << n << " nan=" << nanResult;
                std::sort(got.begin(), got.end());
                EXPECT_EQ(got, range(0, oid_t(n)));
            }
        }
    }
}

// ---- ORDER BY on stored records ----

class OrderByTest : public ::testing::Test {
protected:
    dbTypedTable<Item> items;
    RecordStore store;
    std::vector<oid_t> rows;

    oid_t add(int32_t i4, const char* name, double r8 = 0, const char* nocase = "") {
        Item a{};
        a.i4 = i4;
        a.name = const_cast<char*>(name);
        a.wname = const_cast<char16_t*>(u"w");
        a.r8 = r8;
        a.nocase = const_cast<char*>(nocase);
        oid_t oid = store.insert(items, a);
        rows.push_back(oid);
        return oid;
    }

    std::vector<oid_t> sorted(const char* orderBy) {
        dbCompiledQuery q;
        CompileResult r = compileText(items, QueryChain{orderBy}, q);
        EXPECT_TRUE(r.ok) << r.text;
        dbSelection s;
        fill(s, rows);
        s.sortByKeys(&store.db, q.order);
        return s.toVector();
    }
};

TEST_F(OrderByTest, KeysDirectionsTiesAndCase) {
    const oid_t a = add(3, "b", 0, "b"), b = add(1, "c", 0, "A"), c = add(2, "a", 0, "c"), d = add(3, "a", 0, "B");
    // i4 descending: 3, 3, 2, 1 (the two 3s in either order).
    std::vector<oid_t> byI4Desc = sorted("order by i4 desc");
    ASSERT_EQ(byI4Desc.size(), 4u);
    EXPECT_EQ((std::vector<oid_t>{std::min(byI4Desc[0], byI4Desc[1]), std::max(byI4Desc[0], byI4Desc[1])}),
              (std::vector<oid_t>{std::min(a, d), std::max(a, d)}));
    EXPECT_EQ((std::vector<oid_t>{byI4Desc[2], byI4Desc[3]}), (std::vector<oid_t>{c, b}));
    EXPECT_EQ(sorted("order by i4 desc, name"), (std::vector<oid_t>{d, a, c, b}));
    EXPECT_EQ(sorted("order by i4, name desc"), (std::vector<oid_t>{b, c, a, d}));
    EXPECT_EQ(sorted("order by name, i4"), (std::vector<oid_t>{c, d, a, b}));
    // A case-insensitive field orders case-insensitively: A, then b and B (tied, ordered by name), then c.
    EXPECT_EQ(sorted("order by nocase, name"), (std::vector<oid_t>{b, d, a, c}));
    // An expression key.
    EXPECT_EQ(sorted("order by i4 * -1, name"), (std::vector<oid_t>{d, a, c, b}));
}

TEST_F(OrderByTest, RealKeysWithNan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const oid_t x = add(0, "x", nan), y = add(0, "y", 1.0);
    dbCompiledQuery q;
    ASSERT_TRUE(compileText(items, QueryChain{"order by r8"}, q).ok);
    EXPECT_EQ(dbSelection::compareRecords(&store.db, x, y, q.order), -1);
    EXPECT_EQ(dbSelection::compareRecords(&store.db, y, x, q.order), -1);
    EXPECT_EQ(dbSelection::compareRecords(&store.db, y, y, q.order), 0);
    for (int i = 0; i < 120; i++) add(i % 7, "n", i % 5 == 0 ? nan : double(i % 11));
    std::vector<oid_t> got = sorted("order by r8 desc");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<oid_t>(rows.begin(), rows.end())));
}

}  // namespace
