// Selects answered through indexes give the records a scan gives: the same rows stored in an indexed and an
// unindexed table, the same conditions run on both (constants and bound values, IN and OR, BETWEEN and two
// comparisons, keys the field's type cannot hold), and a randomized run of a few thousand conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "books_records.h"
#include "common/temp_dir.h"
#include "orvex.h"
#include "query/execution.h"
#include "support/row_db.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

// The two row structs keep the same members in the same order, because SetUp copies one into the
// other byte by byte. The index kinds differ on purpose: i8 and code have only a hash index, i2
// has both kinds, the rest only a T-tree.
struct IdxRow {
    int32_t seq;
    int32_t i4;
    int64_t i8;
    int16_t i2;
    double r8;
    char* name;
    char* code;
    ORVEX_DESCRIBE(IdxRow, ORVEX_KEY(seq, TREE_INDEX), ORVEX_KEY(i4, TREE_INDEX), ORVEX_KEY(i8, HASH_INDEX),
                   ORVEX_KEY(i2, TREE_INDEX | HASH_INDEX), ORVEX_KEY(r8, TREE_INDEX), ORVEX_KEY(name, TREE_INDEX),
                   ORVEX_KEY(code, HASH_INDEX))
};

// No field here has an index, so a select on this table has to scan, which makes it the reference
// answer.
struct PlainRow {
    int32_t seq;
    int32_t i4;
    int64_t i8;
    int16_t i2;
    double r8;
    char* name;
    char* code;
    ORVEX_DESCRIBE(PlainRow, ORVEX_FIELD(seq), ORVEX_FIELD(i4), ORVEX_FIELD(i8), ORVEX_FIELD(i2), ORVEX_FIELD(r8),
                   ORVEX_FIELD(name), ORVEX_FIELD(code))
};

class IndexSelectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last part of the temporary directory's path makes the database name differ between
        // fixtures. Without a slash, npos + 1 wraps to 0 and the whole path is used.
        const std::string name = "idxsel-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("rows.orv").c_str()));
        // Without these indexes both tables would be scanned and the comparisons would pass while
        // proving nothing.
        ASSERT_NE(indexed.findFieldByName("i4")->tTree, 0u);
        ASSERT_NE(indexed.findFieldByName("i8")->hashTable, 0u);
        std::mt19937 rng(11);
        // Shared prefixes, an empty string and stored '_' and '%' characters give the LIKE
        // patterns values to confuse.
        const char* const names[] = {"a", "ab", "abc", "abd", "b", "ba", "bab", "c", "ca", "", "a_c", "a%c"};
        for (int32_t seq = 0; seq < 1500; seq++) {
            std::string n = names[rng() % 12];
            std::string code = "K" + std::to_string(rng() % 40);
            IdxRow r{};
            r.seq = seq;
            r.i4 = int32_t(rng() % 200) - 100;
            // Every 97th row holds an extreme: seq 0 gets INT32_MIN, seq 97 gets INT32_MAX. The
            // random value is drawn first regardless, so the later rows don't depend on this
            // override.
            if (seq % 97 == 0) r.i4 = seq % 2 ? INT32_MAX : INT32_MIN;
            r.i8 = int64_t(rng() % 50) - 25;
            if (seq == 5) r.i8 = 4294967297;
            if (seq == 6) r.i8 = 1;  // 4294967297 cut to 32 bits
            r.i2 = int16_t(int(rng() % 100) - 50);
            // Quarters from 0 to 15.75 are exact in binary, so an equality such as r8 = 2.25 is
            // reliable.
            r.r8 = double(rng() % 64) / 4.0;
            // The record points into n and code, which live until the end of this pass; both
            // inserts run before that.
            r.name = n.data();
            r.code = code.data();
            insertRecord(r);
            PlainRow p{};
            // The pointers are copied too, so both records refer to the same two strings.
            std::memcpy(static_cast<void*>(&p), &r, sizeof p);
            insertRecord(p);
        }
        db.commit();
    }
    void TearDown() override { db.close(); }

    // Passing true for sorted means the query itself promises an order, so the rows stay as
    // delivered and the order is compared too. Otherwise they are sorted here, since an index and
    // a scan may deliver them differently. Repeated rows are kept, so a record returned twice
    // makes the comparison fail.
    template <class T>
    static std::vector<int32_t> seqs(dbCursor<T>& c, dbQuery& q, bool sorted) {
        c.selectByQuery(q);
        EXPECT_FALSE(c.selectError().has_value()) << (c.selectError() ? c.selectError()->what() : "");
        std::vector<int32_t> out;
        if (c.recordOrNull() != nullptr) {
            do out.push_back(c->seq); while (c.next() != nullptr);
        }
        if (!sorted) std::sort(out.begin(), out.end());
        return out;
    }

    // Runs the condition text (with whatever it binds) on both tables; returns the indexed table's rows.
    std::vector<int32_t> both(dbQuery& qi, dbQuery& qp, const std::string& text) {
        // The order is judged from the text alone, so a caller with bound values must have "order
        // by" in its label if the query has it.
        const bool ordered = text.find("order by") != std::string::npos;
        dbCursor<IdxRow> ci;
        dbCursor<PlainRow> cp;
        std::vector<int32_t> a = seqs(ci, qi, ordered);
        std::vector<int32_t> b = seqs(cp, qp, ordered);
        EXPECT_EQ(a, b) << text;
        return a;
    }
    std::vector<int32_t> both(const std::string& text) {
        dbQuery qi(text.c_str());
        dbQuery qp(text.c_str());
        return both(qi, qp, text);
    }

    // Members are destroyed in reverse order, so the directory goes last, after the database whose
    // file it holds.
    TempDir dir;
    dbTypedTable<IdxRow> indexed;
    dbTypedTable<PlainRow> plain;
    RowDb db;
};

}  // namespace

TEST_F(IndexSelectTest, ConditionsAgreeWithAScan) {
    // Each LIMIT here comes with an order by seq, which is unique, so exactly one set of rows is
    // right. For the same reason "order by i4, seq" ends in seq: it settles ties between equal i4
    // values.
    const char* const texts[] = {
        "i4 = 7", "i4 > 50", "i4 >= 50", "i4 < -90", "i4 <= -90", "i4 between -10 and 10",
        "i4 = 7 and i2 > 0", "i4 > 90 and name = 'ab'", "i8 = 3", "i8 = 4294967297", "i8 = 1",
        "i8 = 3 or i8 = 4", "i8 = 3 or i4 = 7", "i4 = 7 or i4 = 7", "i4 = 7 or i2 + 1 = 3",
        "i2 + 1 = 3 or i4 = 7", "i2 between 5 and 5", "i2 = 5 or i2 = 6 or i8 = -2",
        "r8 >= 3.5 and r8 < 5", "r8 = 2.25", "name = 'abc'", "name >= 'b'", "name < 'ab'",
        "name between 'ab' and 'b'", "name like 'a%'", "name like 'ab%'", "name like 'a_%'",
        "name like '%b'", "name like '%'", "name like 'a_c'", "name like 'a\\%%' escape '\\'",
        "name like ''", "code = 'K7'", "code = 'K7' or code = 'K8'", "code between 'K7' and 'K7'",
        "i4 > 0 order by seq", "i4 = 7 order by seq desc", "i4 >= 95 order by i4, seq",
        "i8 = 3 or i8 = 4 order by seq limit 3, 5",
        "seq < 20 order by seq desc", "order by seq limit 5", "order by seq desc limit 3, 4",
        "i2 + 1 = 3 order by seq desc", "i2 + 1 = 3 order by seq limit 2, 3", "i2 + 1 = 3 or i4 = 7 order by seq", "seq >= 1490 order by seq", "seq between 10 and 20 order by seq desc",
        // Keys the stored type cannot hold are compared as they are, never cut to their low bits.
        "i4 = 4294967297", "i4 = -4294967297", "i4 > 4294967297", "i4 < 4294967297", "i4 >= -4294967297",
        "i4 <= -4294967297", "i4 between -4294967297 and 4294967297", "i4 between 0 and 4294967297",
        "i4 between 4294967296 and 4294967297", "i2 = 65541", "i2 > 40000", "i2 < -40000",
        "i2 between -70000 and -40", "i4 = 2147483647", "i4 >= 2147483647", "i4 < -2147483647",
    };
    for (const char* text : texts) both(text);
    // Agreement alone would not reveal a mistake made on both roads, so a few answers are fixed.
    // Cut to 32 bits this key would be 1, a value within i4's ordinary range.
    EXPECT_TRUE(both("i4 = 4294967297").empty());
    // Row 5 holds this value and row 6 holds 1, its low 32 bits, so a lookup that cut the key
    // would bring in row 6.
    EXPECT_EQ(both("i8 = 4294967297"), std::vector<int32_t>{5});
    // An upper bound above every int4 value excludes nothing, which leaves just the lower bound.
    EXPECT_EQ(both("i4 between 0 and 4294967297"), both("i4 >= 0"));
}

TEST_F(IndexSelectTest, AHashOnlyFieldAnswersExactKeysOnly) {
    // i8 has a hash index and no T-tree: BETWEEN with equal bounds is one exact key, anything wider a scan.
    struct Case {
        const char* text;
        bool indexed;
    };
    const Case cases[] = {
        {"i8 = 3", true},
        {"i8 between 3 and 3", true},
        {"i8 between -2 and -2 and i4 > 0", true},
        {"i8 between 3 and 4", false},
        {"i8 > 3", false},
        {"i8 <= -20", false},
        {"code between 'K7' and 'K7'", true},
        {"code between 'K7' and 'K8'", false},
    };
    for (const Case& k : cases) {
        // The counters are running totals, so each case is judged by the difference between two
        // copies.
        const dbQueryExecutor::dbSelectCounters before = dbQueryExecutor::counters();
        // An empty answer would agree trivially, so each case must select something.
        EXPECT_FALSE(both(k.text).empty()) << k.text;
        const dbQueryExecutor::dbSelectCounters after = dbQueryExecutor::counters();
        // Both tables ran: the plain one is always scanned, the indexed one only when no index applies.
        EXPECT_EQ(after.rowsScanned - before.rowsScanned, k.indexed ? 1500u : 3000u) << k.text;
        EXPECT_EQ(after.indexSearches > before.indexSearches, k.indexed) << k.text;
    }
}

TEST_F(IndexSelectTest, TheIndexDeliversKeyOrderAndTheLimitCountsEachRecordOnce) {
    // Without ORDER BY the indexed table answers from its T-tree, in key order; the plain one in stored order.
    dbQuery q("i4 > 0 limit 10");
    dbCursor<IdxRow> c;
    ASSERT_EQ(c.selectByQuery(q), 10);
    std::vector<int32_t> keys;
    do keys.push_back(c->i4); while (c.next() != nullptr);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Stored i4 values are whole numbers, so the first key above 0 in tree order is 1.
    EXPECT_EQ(keys.front(), 1);
    // An OR chain reaching records twice: each counted once, before the offset is skipped.
    dbQuery twice("i4 = 7 or i4 = 7 or i4 >= 7 limit 2, 1000");
    dbQuery once("i4 >= 7");
    dbCursor<IdxRow> a, b;
    // The limit of 1000 must not cut the result for this sum to hold. About 93 of the 200 ordinary
    // i4 values are 7 or more, so roughly 700 of the 1500 rows match.
    EXPECT_EQ(a.selectByQuery(twice) + 2, b.selectByQuery(once));
}

TEST_F(IndexSelectTest, BoundValuesInAndBetweenAgreeWithTheirLongForms) {
    for (int32_t key : {-100, -3, 0, 7, 99, 2147483647}) {
        dbQuery qi, qp;
        // Assignment binds tighter than the comma: the text is set first, then the comma operator
        // adds the variable to the query.
        qi = "i4 = ", key;
        qp = "i4 = ", key;
        const std::vector<int32_t> bound = both(qi, qp, "i4 = bound");
        EXPECT_EQ(bound, both("i4 = " + std::to_string(key)));
        // For the key 2147483647 the sum would overflow int32_t, so it is computed in 64 bits and
        // capped at INT32_MAX. The subtraction needs no such care, as the smallest key is -100.
        int32_t low = key - 5, high = int32_t(std::min<int64_t>(int64_t(key) + 5, INT32_MAX));
        dbQuery bi, bp;
        bi = "i4 between ", low, " and ", high;
        bp = "i4 between ", low, " and ", high;
        EXPECT_EQ(both(bi, bp, "between bound"),
                  both("i4 >= " + std::to_string(low) + " and i4 <= " + std::to_string(high)));
        // The bound variable changed after the query was written: the select uses the new value.
        low = key;
        high = key;
        // With both bounds equal to key the range is a single value, so the rows must be those of
        // the equality above.
        EXPECT_EQ(both(bi, bp, "between bound changed"), bound);
    }
    // A bound int4 array: each element searched in turn, each record taken once, the same rows as the OR.
    dbArray<int32_t> keys;
    // The keys are out of order and 9 appears twice, so a search per element meets the same
    // records again.
    for (int32_t k : {9, 3, 9, 7, int32_t(-100)}) keys.append(k);
    dbQuery ai, ap;
    ai = "i4 in ";
    // The element kind is given explicitly and has to match the array's int32_t elements.
    ai.append(dbQueryElement::qVarArrayOfInt4, &keys);
    ap = "i4 in ";
    ap.append(dbQueryElement::qVarArrayOfInt4, &keys);
    EXPECT_EQ(both(ai, ap, "in bound array"), both("i4 = 9 or i4 = 3 or i4 = 7 or i4 = -100"));
    EXPECT_EQ(both(ai, ap, "in bound array"), both("i4 = 9 or i4 = 3 or i4 = 9 or i4 = 7 or i4 = -100"));
    EXPECT_EQ(both("i4 in (3, 7, 9)"), both("i4 = 3 or i4 = 7 or i4 = 9"));
    EXPECT_EQ(both("code in ('K1', 'K2')"), both("code = 'K1' or code = 'K2'"));
    // This shows that the equalities above compare real rows and not empty lists.
    EXPECT_FALSE(both("i4 = 3 or i4 = 7 or i4 = 9").empty());
}

TEST_F(IndexSelectTest, RandomConditionsAgreeWithAScan) {
    // A fixed seed repeats the same conditions on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 rng(20261216);
    const char* const intFields[] = {"i4", "i8", "i2", "seq"};
    const char* const ops[] = {"=", "<", "<=", ">", ">="};
    const char* const prefixes[] = {"a", "ab", "b", "a_", "%", "c%", "ab_", ""};
    auto intKey = [&]() -> std::string {
        switch (rng() % 8) {
            // The range is -6000000000 to 6884901885, so about a third of these keys still fit in
            // 32 bits.
            case 0: return std::to_string(int64_t(rng()) * 3 - 6000000000LL);  // beyond 32 bits
            case 1: return std::to_string(int64_t(rng() % 80000) - 40000);    // beyond 16 bits
            default: return std::to_string(int(rng() % 240) - 120);
        }
    };
    auto comparison = [&]() -> std::string {
        switch (rng() % 4) {
            case 0: {
                const std::string f = intFields[rng() % 4];
                // The bounds are drawn independently, so the lower one may exceed the upper; both
                // roads must agree on such reversed ranges too.
                return f + " between " + intKey() + " and " + intKey();
            }
            case 1: return std::string("name like '") + prefixes[rng() % 8] + "%'";
            // Stored codes end at K39, so K40 to K44 test keys that no row has.
            case 2: return "code = 'K" + std::to_string(rng() % 45) + "'";
            default: return std::string(intFields[rng() % 4]) + " " + ops[rng() % 5] + " " + intKey();
        }
    };
    int nonEmpty = 0;
    for (int i = 0; i < 3000; i++) {
        std::string text = comparison();
        switch (rng() % 4) {
            case 0: text += " and " + comparison(); break;
            case 1: text += " or " + comparison(); break;
            case 2: text += " or " + comparison() + " or " + comparison(); break;
            default: break;
        }
        if (rng() % 4 == 0) text += " order by seq" + std::string(rng() % 2 ? " desc" : "");
        if (rng() % 5 == 0) text += " limit " + std::to_string(rng() % 5) + ", " + std::to_string(1 + rng() % 30);
        if (text.find("limit") != std::string::npos && text.find("order by") == std::string::npos) {
            // Without ORDER BY the rows a LIMIT keeps depend on the road; compare the counts only.
            dbQuery qi(text.c_str()), qp(text.c_str());
            dbCursor<IdxRow> ci;
            dbCursor<PlainRow> cp;
            EXPECT_EQ(ci.selectByQuery(qi), cp.selectByQuery(qp)) << text;
            continue;
        }
        // Conditions compared by count alone have left the loop body already and don't add to this
        // number.
        if (!both(text).empty()) nonEmpty++;
        if (HasFailure()) break;
    }
    // Guards against a run where most conditions select nothing and agree for that reason.
    EXPECT_GT(nonEmpty, 1000);
}

namespace {

// Voucher lines found through their header's indexed date, walking back along the header's line array.
class InversePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = "idxinv-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("books.orv").c_str()));
        for (int i = 0; i < 3; i++) {
            books::AccCat a{};
            a.accCode = 1000 * (i + 1);
            cats.push_back(insertRecord(a));
        }
        std::mt19937 rng(5);
        for (int32_t id = 1; id <= 300; id++) {
            books::GeneralLedger g{};
            g.id = id;
            g.transDate.stamp = 45000 + int32_t(rng() % 60);
            dbReference<books::GeneralLedger> header = insertRecord(g);
            for (int line = 0; line < 2 + int(rng() % 4); line++) {
                books::Voucher v{};
                v.value = id * 10 + line;
                v.accCat = cats[rng() % 3];
                v.generalLedger = header;
                insertRecord(v);
            }
        }
        db.commit();
        // The index belongs to the component inside transDate, not to the structure field itself,
        // so the check goes through componentList.
        ASSERT_NE(ledgers.findFieldByName("transDate")->componentList->tTree, 0u);
    }
    void TearDown() override { db.close(); }

    // Values are sorted because the index road delivers lines grouped by header, while a scan
    // follows the table.
    std::vector<double> values(dbQuery& q) {
        dbCursor<books::Voucher> c;
        c.selectByQuery(q);
        EXPECT_FALSE(c.selectError().has_value()) << (c.selectError() ? c.selectError()->what() : "");
        std::vector<double> out;
        if (c.recordOrNull() != nullptr) {
            do out.push_back(c->value); while (c.next() != nullptr);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir;
    dbTypedTable<books::AccCat> accCats;
    dbTypedTable<books::Voucher> vouchers;
    dbTypedTable<books::GeneralLedger> ledgers;
    RowDb db;
    std::vector<dbReference<books::AccCat>> cats;
};

}  // namespace

TEST_F(InversePathTest, DateRangeOfTheHeaderAndTheLineAccountAgreeWithAScan) {
    // Stored dates run from 45000 to 45059. The third start reaches only the last day, and the
    // fourth lies past all of them and must give an empty result on both roads.
    for (double from : {45000.0, 45010.0, 45059.0, 45070.0}) {
        double to = from + 7;
        for (const dbReference<books::AccCat>& cat : cats) {
            dbQuery indexed, scanned;
            indexed = "generalLedger.transDate.stamp between ", from, " and ", to, " and accCat = ", cat;
            // An expression on the date cannot use the index: the same condition as a scan.
            scanned = "generalLedger.transDate.stamp + 0 between ", from, " and ", to, " and accCat = ", cat;
            // Read before the indexed select and checked before the scanning one, which would
            // raise the counter itself.
            const uint64_t scannedBefore = dbQueryExecutor::counters().rowsScanned;
            const std::vector<double> a = values(indexed);
            // The headers come from the date's T-tree and lead to their lines: no table is scanned.
            EXPECT_EQ(dbQueryExecutor::counters().rowsScanned, scannedBefore) << from;
            EXPECT_EQ(a, values(scanned)) << from;
            // From 45059 on, the range covers one day or none, so an account may rightly have no
            // lines.
            if (from < 45059) {
                EXPECT_FALSE(a.empty()) << from;
            }
        }
        dbQuery eq, eqScan;
        // An OR of two dates needs two searches of the date index, and their lines must add up to
        // what the scan finds.
        eq = "generalLedger.transDate.stamp = ", from, " or generalLedger.transDate.stamp = ", to;
        eqScan = "generalLedger.transDate.stamp + 0 = ", from, " or generalLedger.transDate.stamp + 0 = ", to;
        EXPECT_EQ(values(eq), values(eqScan)) << from;
    }
}
