// The index roads beyond a field's own key range: rectangle comparisons, array and raw-byte keys, a field of a
// referenced table reached back through inverse fields (EXISTS over arrays, several steps) or through indexed
// reference fields, and "value LIKE field || '%'". Each table of conditions runs on an indexed and an
// unindexed copy of the same records, which must give the same records; the select counters show that the
// indexed copy was answered from its indexes without a scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "orvex.h"
#include "query/execution.h"
#include "support/row_db.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

using Counters = dbQueryExecutor::dbSelectCounters;

// Each test fills two sets of tables with the same records, one declared with index keys and one
// with plain fields, and puts the same conditions to both. Records are matched by seq, which the
// filling code gives equally to both copies. A query goes through selectSeqs, which returns the
// selected seqs and the growth of the executor's counters, and agree compares the two results and
// requires index use on one side and a scan on the other. Conditions that no index can answer
// bypass agree and call selectSeqs directly, expecting scanned rows. Filling ends with a commit
// before the first query.
Counters now() { return dbQueryExecutor::counters(); }

// The seq of every record the query selects, sorted; the counters' growth in `used`.
template <class T>
std::vector<int32_t> selectSeqs(dbQuery& q, Counters& used) {
    // The counters are running totals, so only the difference around the select says anything
    // about this query. They are read again before the cursor is walked, and no other query may
    // run in between.
    const Counters before = now();
    dbCursor<T> c;
    c.selectByQuery(q);
    EXPECT_FALSE(c.selectError().has_value()) << (c.selectError() ? c.selectError()->what() : "");
    used.indexSearches = now().indexSearches - before.indexSearches;
    used.rowsScanned = now().rowsScanned - before.rowsScanned;
    std::vector<int32_t> out;
    // The do loop reads the current record before testing for a next one, so an empty selection
    // has to be kept out of it.
    if (c.recordOrNull() != nullptr) {
        do out.push_back(c->seq); while (c.next() != nullptr);
    }
    // An index and a scan may deliver records in different orders. Sorting hides that, so an
    // "order by" in a query is not verified here. Duplicates stay in the vector, so a record
    // delivered twice by an index road still makes the comparison fail.
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the same query on the indexed table I and the plain table P: the same records, and I answered from its
// indexes alone. Returns the records.
template <class I, class P>
std::vector<int32_t> agree(dbQuery& qi, dbQuery& qp, const std::string& what) {
    Counters ui, up;
    std::vector<int32_t> a = selectSeqs<I>(qi, ui);
    std::vector<int32_t> b = selectSeqs<P>(qp, up);
    EXPECT_EQ(a, b) << what;
    // This also holds for conditions with an unindexed part, such as "and seq < 100": testing that
    // part on records the index found must not count as scanning.
    EXPECT_EQ(ui.rowsScanned, 0u) << what;
    EXPECT_GT(ui.indexSearches, 0u) << what;
    EXPECT_GT(up.rowsScanned, 0u) << what;  // the plain copy really was scanned
    return a;
}
// Makes a separate dbQuery for each table from the same text, so the two runs share no query
// object.
template <class I, class P>
std::vector<int32_t> agree(const std::string& text) {
    dbQuery qi(text.c_str()), qp(text.c_str());
    return agree<I, P>(qi, qp, text);
}

// Appends the last component of the temporary directory's path, so "/tmp/abc" and "rects" give
// "rects-abc". Without a slash rfind returns npos, adding 1 wraps to 0, and the whole path is
// used.
std::string dbName(const TempDir& dir, const char* stem) {
    return std::string(stem) + "-" + dir.path().substr(dir.path().rfind('/') + 1);
}

// ---- rectangles ----

struct RectIdx {
    int32_t seq;
    dbRectangle box;
    ORVEX_DESCRIBE(RectIdx, ORVEX_FIELD(seq), ORVEX_KEY(box, TREE_INDEX))
};
struct RectPlain {
    int32_t seq;
    dbRectangle box;
    ORVEX_DESCRIBE(RectPlain, ORVEX_FIELD(seq), ORVEX_FIELD(box))
};

// Elements d and d + 2 are the low and high bounds of dimension d. The low lies in -10 to 49 and
// the high is 0 to span - 1 above it, so low never exceeds high. span must be positive, because it
// is a divisor.
dbRectangle randomBox(std::mt19937& rng, int span) {
    dbRectangle r;
    for (int d = 0; d < 2; d++) {
        const int32_t low = int32_t(rng() % 60) - 10;
        r.boundary[d] = low;
        r.boundary[d + 2] = low + int32_t(rng() % span);
    }
    return r;
}

}  // namespace

TEST(IndexRoadsTest, RectangleComparisonsAgreeWithAScan) {
    TempDir dir;
    dbTypedTable<RectIdx> indexed;
    dbTypedTable<RectPlain> plain;
    RowDb db;
    ASSERT_TRUE(db.open(dbName(dir, "rects").c_str(), dir.file("rects.orv").c_str()));
    std::mt19937 rng(31);
    std::vector<dbRectangle> stored;
    for (int32_t seq = 0; seq < 3000; seq++) {
        // Every third box has sides of at most 3, the others up to 29, which gives both
        // containment directions something to find.
        RectIdx r{seq, randomBox(rng, seq % 3 == 0 ? 4 : 30)};
        stored.push_back(r.box);
        insertRecord(r);
        RectPlain p{seq, r.box};
        insertRecord(p);
    }
    db.commit();
    // Shows that the key really produced a tree before its answers are compared.
    ASSERT_NE(indexed.findFieldByName("box")->tTree, 0u);

    const char* const ops[] = {"=", ">", ">=", "<", "<=", "overlaps"};
    // Counts matches for each operator over all the rounds. Two empty results also agree, so
    // without these totals an operator that never selected anything would pass.
    size_t hits[6] = {};
    dbRectangle wanted;
    for (int round = 0; round < 60; round++) {
        // Stored rectangles (equal ones exist), small ones (many contain them), large ones (many lie inside).
        wanted = round % 3 == 0 ? stored[rng() % stored.size()] : randomBox(rng, round % 3 == 1 ? 3 : 45);
        for (int k = 0; k < 6; k++) {
            dbQuery qi, qp;
            qi = "box ";
            qi.append(ops[k]);
            qi.append(dbQueryElement::qVarRectangle, &wanted);
            qp = "box ";
            qp.append(ops[k]);
            qp.append(dbQueryElement::qVarRectangle, &wanted);
            hits[k] += agree<RectIdx, RectPlain>(qi, qp, std::string("box ") + ops[k] + " bound").size();
        }
    }
    for (int k = 0; k < 6; k++) EXPECT_GT(hits[k], 0u) << ops[k];
    // The constant forms, the IN forms the compiler turns into containment, a rectangle through a pointer.
    for (const char* text : {"box = (0, 0, 3, 3)", "box overlaps (10, 10, 12, 12)", "(20, 20, 21, 21) in box",
                             "box in (0, 0, 40, 40)", "box <= (-10, -10, 100, 100) and seq < 100",
                             "box > (20, 20, 20, 20) or box = (0, 0, 3, 3)"}) {
        agree<RectIdx, RectPlain>(text);
    }
    // The Ptr form takes the address of a pointer, one level more than qVarRectangle. wanted still
    // holds the box of the last round, number 59, which was drawn with span 45.
    const dbRectangle* through = &wanted;
    dbQuery pi, pp;
    pi = "box >= ";
    pi.append(dbQueryElement::qVarRectanglePtr, &through);
    pp = "box >= ";
    pp.append(dbQueryElement::qVarRectanglePtr, &through);
    agree<RectIdx, RectPlain>(pi, pp, "box >= pointer");
    // A rectangle whose low lies above its high: the tree's overlap pruning would lose records, so it is
    // answered by a scan, with the scan's records.
    for (const char* text : {"box >= (21, 21, 20, 20)", "box = (21, 21, 20, 20)", "box overlaps (30, 0, 10, 50)"}) {
        // agree cannot be used here because it demands zero scanned rows. One reversed dimension
        // is enough for a scan: in (30, 0, 10, 50) the first runs from 30 down to 10 while the
        // second is in order.
        dbQuery qi(text), qp(text);
        Counters ui, up;
        EXPECT_EQ(selectSeqs<RectIdx>(qi, ui), selectSeqs<RectPlain>(qp, up)) << text;
        EXPECT_GT(ui.rowsScanned, 0u) << text;
    }
    db.close();
}

namespace {

// ---- arrays of references and raw bytes as keys ----

struct KeyTarget {
    int32_t n;
    ORVEX_DESCRIBE(KeyTarget, ORVEX_FIELD(n))
};
// The tree keys on refs and raw can serve ranges, while the hash keys on hashed and rawHashed can
// serve only exact values. The "between" queries below depend on this difference.
struct ArrIdx {
    int32_t seq;
    dbArray<dbReference<KeyTarget>> refs;
    dbArray<dbReference<KeyTarget>> hashed;
    unsigned char raw[3];
    unsigned char rawHashed[3];
    ORVEX_DESCRIBE(ArrIdx, ORVEX_FIELD(seq), ORVEX_KEY(refs, TREE_INDEX), ORVEX_KEY(hashed, HASH_INDEX),
                   ORVEX_KEY(raw, TREE_INDEX), ORVEX_KEY(rawHashed, HASH_INDEX))
};
// Field names and types match ArrIdx, so one query text fits both tables and only the keys differ.
struct ArrPlain {
    int32_t seq;
    dbArray<dbReference<KeyTarget>> refs;
    dbArray<dbReference<KeyTarget>> hashed;
    unsigned char raw[3];
    unsigned char rawHashed[3];
    ORVEX_DESCRIBE(ArrPlain, ORVEX_FIELD(seq), ORVEX_FIELD(refs), ORVEX_FIELD(hashed), ORVEX_FIELD(raw),
                   ORVEX_FIELD(rawHashed))
};

}  // namespace

TEST(IndexRoadsTest, ArrayAndRawByteKeysAgreeWithAScan) {
    TempDir dir;
    dbTypedTable<KeyTarget> targets;
    dbTypedTable<ArrIdx> indexed;
    dbTypedTable<ArrPlain> plain;
    RowDb db;
    ASSERT_TRUE(db.open(dbName(dir, "arrays").c_str(), dir.file("arrays.orv").c_str()));
    std::vector<dbReference<KeyTarget>> t;
    // Both tables refer to these same four targets, so one bound array can serve as the key for
    // either copy. So few targets also make equal arrays likely.
    for (int32_t n = 0; n < 4; n++) t.push_back(insertRecord(KeyTarget{n}));
    std::mt19937 rng(7);
    for (int32_t seq = 0; seq < 800; seq++) {
        ArrIdx r;
        r.seq = seq;
        // The length is drawn once, in the loop's initialiser, and gives 0 to 3 references. Empty
        // arrays and repeated references both occur.
        for (int i = 0, n = int(rng() % 4); i < n; i++) r.refs.append(t[rng() % 4]);
        for (int i = 0, n = int(rng() % 3); i < n; i++) r.hashed.append(t[rng() % 4]);
        // About a third of the bytes are 0xF0 or 0xF1. As signed values they would sort below 0,
        // so a tree and a scan that disagree on the signedness of bytes would give different
        // ranges.
        for (int i = 0; i < 3; i++) r.raw[i] = (unsigned char)(rng() % 3 == 0 ? 0xF0 + rng() % 2 : rng() % 3);
        for (int i = 0; i < 3; i++) r.rawHashed[i] = (unsigned char)(rng() % 2);
        insertRecord(r);
        ArrPlain p;
        p.seq = seq;
        for (size_t i = 0; i < r.refs.length(); i++) p.refs.append(r.refs[i]);
        for (size_t i = 0; i < r.hashed.length(); i++) p.hashed.append(r.hashed[i]);
        std::memcpy(p.raw, r.raw, 3);
        std::memcpy(p.rawHashed, r.rawHashed, 3);
        insertRecord(p);
    }
    db.commit();

    // Array keys: every comparison with bound arrays of references (and of int4, the same width).
    const char* const arrayForms[] = {"refs = ", "refs > ", "refs >= ", "refs < ", "refs <= ", "hashed = "};
    size_t arrayHits = 0;
    for (int round = 0; round < 25; round++) {
        // The two arrays are drawn independently and either may be empty. As bounds of "between"
        // they can therefore be in the wrong order, and the copies must agree on that case too.
        dbArray<dbReference<KeyTarget>> a, b;
        for (int i = 0, n = int(rng() % 4); i < n; i++) a.append(t[rng() % 4]);
        for (int i = 0, n = int(rng() % 4); i < n; i++) b.append(t[rng() % 4]);
        for (const char* form : arrayForms) {
            dbQuery qi, qp;
            qi = form;
            qi.append(dbQueryElement::qVarArrayOfRef, &a);
            qp = form;
            qp.append(dbQueryElement::qVarArrayOfRef, &a);
            arrayHits += agree<ArrIdx, ArrPlain>(qi, qp, form).size();
        }
        const dbArray<dbReference<KeyTarget>>* low = &a;
        const dbArray<dbReference<KeyTarget>>* high = &b;
        for (const char* field : {"refs", "hashed"}) {
            dbQuery qi, qp;
            for (dbQuery* q : {&qi, &qp}) {
                *q = field;
                q->append(" between ");
                q->append(dbQueryElement::qVarArrayOfRefPtr, &low);
                q->append(" and ");
                q->append(dbQueryElement::qVarArrayOfRefPtr, &high);
            }
            // The lengths are compared first, so std::equal never reads past the end of the
            // shorter array.
            const bool same = a.length() == b.length() && std::equal(a.get(), a.get() + a.length(), b.get());
            // The tree on refs takes any pair of bounds. The hash index takes only a pair that
            // forms one key: [t1] to [t1] is answered by it, while [t1] to [t2] falls to the scan
            // below.
            if (std::string(field) == "refs" || same) {
                agree<ArrIdx, ArrPlain>(qi, qp, std::string(field) + " between");
            } else {
                // Different bounds on a field with only a hash index: a scan.
                Counters ui, up;
                EXPECT_EQ(selectSeqs<ArrIdx>(qi, ui), selectSeqs<ArrPlain>(qp, up)) << "hashed between";
                EXPECT_GT(ui.rowsScanned, 0u);
            }
        }
        // Equal bounds (here one array through a pointer and by value) are one exact key of the hash index.
        const dbArray<dbReference<KeyTarget>>* same = &b;
        dbQuery hi, hp;
        for (dbQuery* q : {&hi, &hp}) {
            *q = "hashed between ";
            q->append(dbQueryElement::qVarArrayOfRefPtr, &same);
            q->append(" and ");
            q->append(dbQueryElement::qVarArrayOfRef, &b);
        }
        arrayHits += agree<ArrIdx, ArrPlain>(hi, hp, "hashed between equal arrays").size();
    }
    EXPECT_GT(arrayHits, 0u);
    {
        // An empty bound array is a key as well: the records with no references.
        dbArray<dbReference<KeyTarget>> empty;
        dbQuery qi, qp;
        qi = "hashed = ";
        qi.append(dbQueryElement::qVarArrayOfRef, &empty);
        qp = "hashed = ";
        qp.append(dbQueryElement::qVarArrayOfRef, &empty);
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro argument at the comma between the template arguments.
        EXPECT_FALSE((agree<ArrIdx, ArrPlain>(qi, qp, "hashed = empty").empty()));
    }

    // Raw keys.
    const char* const rawForms[] = {"raw = ", "raw > ", "raw >= ", "raw < ", "raw <= ", "rawHashed = "};
    size_t rawHits = 0;
    for (int round = 0; round < 25; round++) {
        unsigned char key[3], other[3];
        for (int i = 0; i < 3; i++) key[i] = (unsigned char)(rng() % 3 == 0 ? 0xF0 + rng() % 2 : rng() % 3);
        for (int i = 0; i < 3; i++) other[i] = (unsigned char)(rng() % 3);
        for (const char* form : rawForms) {
            dbQuery qi, qp;
            qi = form;
            // Only a pointer is passed, with no length, so key has the same three bytes as the
            // field.
            qi.append(dbQueryElement::qVarRawData, key);
            qp = form;
            qp.append(dbQueryElement::qVarRawData, key);
            rawHits += agree<ArrIdx, ArrPlain>(qi, qp, form).size();
        }
        const unsigned char* low = other;
        dbQuery qi, qp;
        for (dbQuery* q : {&qi, &qp}) {
            *q = "raw between ";
            q->append(dbQueryElement::qVarRawDataPtr, &low);
            q->append(" and ");
            q->append(dbQueryElement::qVarRawData, key);
        }
        agree<ArrIdx, ArrPlain>(qi, qp, "raw between");
        // The same bounds on a hash-only field: one exact key.
        dbQuery hi, hp;
        // Both bounds lead to the bytes of other, once directly and once through low. They must be
        // recognised as equal by content although they are bound in different ways.
        for (dbQuery* q : {&hi, &hp}) {
            *q = "rawHashed between ";
            q->append(dbQueryElement::qVarRawData, other);
            q->append(" and ");
            q->append(dbQueryElement::qVarRawDataPtr, &low);
        }
        agree<ArrIdx, ArrPlain>(hi, hp, "rawHashed between equal bounds");
    }
    EXPECT_GT(rawHits, 0u);
    db.close();
}

namespace {

// ---- walking back through inverse fields: groups hold headers, headers hold lines ----

struct LineIdx;
// Declared ahead because the three structs refer to each other in both directions.
struct HeadIdx;
struct GroupIdx {
    int32_t seq;
    int32_t code;
    dbArray<dbReference<HeadIdx>> heads;
    ORVEX_DESCRIBE(GroupIdx, ORVEX_FIELD(seq), ORVEX_KEY(code, HASH_INDEX | TREE_INDEX), ORVEX_RELATION(heads, group))
};
// group and lines carry no index key of their own. A condition on a group's code or a line's
// amount can reach the heads only through the inverse pairs group/heads and head/lines.
struct HeadIdx {
    int32_t seq;
    int32_t day;
    dbReference<GroupIdx> group;
    dbArray<dbReference<LineIdx>> lines;
    ORVEX_DESCRIBE(HeadIdx, ORVEX_FIELD(seq), ORVEX_KEY(day, TREE_INDEX), ORVEX_RELATION(group, heads),
                   ORVEX_OWNER(lines, head))
};
struct LineIdx {
    int32_t seq;
    int32_t amount;
    char* memo;
    dbReference<HeadIdx> head;
    ORVEX_DESCRIBE(LineIdx, ORVEX_FIELD(seq), ORVEX_KEY(amount, TREE_INDEX), ORVEX_KEY(memo, TREE_INDEX),
                   ORVEX_RELATION(head, lines))
};

// The plain copies keep the same inverse fields and drop only the keys, so a difference in results
// can come only from how the query was answered.
struct LinePlain;
struct HeadPlain;
struct GroupPlain {
    int32_t seq;
    int32_t code;
    dbArray<dbReference<HeadPlain>> heads;
    ORVEX_DESCRIBE(GroupPlain, ORVEX_FIELD(seq), ORVEX_FIELD(code), ORVEX_RELATION(heads, group))
};
struct HeadPlain {
    int32_t seq;
    int32_t day;
    dbReference<GroupPlain> group;
    dbArray<dbReference<LinePlain>> lines;
    ORVEX_DESCRIBE(HeadPlain, ORVEX_FIELD(seq), ORVEX_FIELD(day), ORVEX_RELATION(group, heads),
                   ORVEX_OWNER(lines, head))
};
struct LinePlain {
    int32_t seq;
    int32_t amount;
    char* memo;
    dbReference<HeadPlain> head;
    ORVEX_DESCRIBE(LinePlain, ORVEX_FIELD(seq), ORVEX_FIELD(amount), ORVEX_FIELD(memo), ORVEX_RELATION(head, lines))
};

class InverseRoadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.open(dbName(dir, "inverse").c_str(), dir.file("inverse.orv").c_str()));
        std::mt19937 rng(13);
        const char* const memos[] = {"rent", "rates", "wages", "stock", "ra"};
        int32_t lineSeq = 0;
        for (int32_t g = 0; g < 12; g++) {
            GroupIdx gi{};
            gi.seq = g;
            // Twelve groups share six codes, so groups 0 and 6 both have code 0 and a search for
            // one code has to walk back from more than one group.
            gi.code = g % 6;
            dbReference<GroupIdx> groupI = insertRecord(gi);
            GroupPlain gp{};
            gp.seq = g;
            gp.code = g % 6;
            dbReference<GroupPlain> groupP = insertRecord(gp);
            for (int h = 0, nh = 2 + int(rng() % 8); h < nh; h++) {
                HeadIdx hi{};
                // A group has 2 to 9 heads, so h stays below 100 and the numbers are unique: head
                // 4 of group 3 is 304.
                hi.seq = g * 100 + h;
                hi.day = int32_t(rng() % 40);
                // Only the single reference is set. Nothing here fills heads or lines, so the
                // queries over those arrays depend on the insert keeping the inverse side up to
                // date.
                hi.group = groupI;
                dbReference<HeadIdx> headI = insertRecord(hi);
                HeadPlain hp{};
                hp.seq = hi.seq;
                hp.day = hi.day;
                hp.group = groupP;
                dbReference<HeadPlain> headP = insertRecord(hp);
                // A head may get no lines at all, and an "exists" over its empty array must then
                // select nothing.
                for (int l = 0, nl = int(rng() % 6); l < nl; l++) {
                    std::string memo = memos[rng() % 5];
                    LineIdx li{};
                    li.seq = lineSeq;
                    li.amount = int32_t(rng() % 100);
                    li.memo = memo.data();
                    li.head = headI;
                    insertRecord(li);
                    LinePlain lp{};
                    // The number advances only here, after the indexed line has used it, so both
                    // copies of a line carry the same seq.
                    lp.seq = lineSeq++;
                    lp.amount = li.amount;
                    lp.memo = memo.data();
                    lp.head = headP;
                    insertRecord(lp);
                }
            }
        }
        db.commit();
    }
    void TearDown() override { db.close(); }

    TempDir dir;
    dbTypedTable<GroupIdx> groupsI;
    dbTypedTable<HeadIdx> headsI;
    dbTypedTable<LineIdx> linesI;
    dbTypedTable<GroupPlain> groupsP;
    dbTypedTable<HeadPlain> headsP;
    dbTypedTable<LinePlain> linesP;
    // Members are destroyed in reverse order, so the database goes before the table objects
    // declared above it.
    RowDb db;
};

}  // namespace

TEST_F(InverseRoadsTest, ExistsOverArraysOfReferencesAgreesWithAScan) {
    // With the stored memos, 'ra%' matches "rates" and "ra", while 'r_nt%' matches only "rent".
    // The second has a wildcard after its first letter, so the fixed prefix alone does not decide
    // the match.
    const char* const onHeads[] = {
        "exists i: (lines[i].amount = 42)",
        "exists i: (lines[i].amount < 5)",
        "exists i: (lines[i].amount between 10 and 12) and day < 20",
        "exists i: (lines[i].amount >= 97) or exists j: (lines[j].amount = 3)",
        "exists i: (lines[i].memo like 'ra%')",
        "exists i: (lines[i].memo like 'r_nt%')",
        "exists i: (lines[i].memo = 'wages') and group.code = 2",
        "group.code = 4",
        "group.code between 1 and 2 and exists i: (lines[i].amount > 90)",
    };
    size_t nonEmpty = 0;
    for (const char* text : onHeads) nonEmpty += !agree<HeadIdx, HeadPlain>(text).empty();
    // The nested forms take two steps back: from the lines with the amount to their heads, then to
    // the groups of those heads.
    const char* const onGroups[] = {
        "exists i: (heads[i].day = 7)",
        "exists i: (exists j: (heads[i].lines[j].amount = 50))",
        "exists i: (exists j: (heads[i].lines[j].amount between 0 and 2)) and code > 2",
        "exists i: (exists j: (heads[i].lines[j].memo like 'st%'))",
    };
    for (const char* text : onGroups) nonEmpty += !agree<GroupIdx, GroupPlain>(text).empty();
    // These start at the far end as well: "head.group.code = 1" finds groups by code, then their
    // heads, then the lines of those heads.
    const char* const onLines[] = {
        "head.day = 11",
        "head.day between 3 and 5 and amount > 50",
        "head.group.code = 1",
        "head.group.code >= 4 and memo = 'rent'",
    };
    for (const char* text : onLines) nonEmpty += !agree<LineIdx, LinePlain>(text).empty();
    // There are 17 conditions in the three lists. The data is random, so up to two of them may
    // select nothing.
    EXPECT_GE(nonEmpty, 15u);
    // A bound variable, and IN a bound array through the inverse fields.
    int32_t day = 9;
    dbQuery qi, qp;
    // Assignment binds tighter than the comma, so the text is set first and dbQuery's own comma
    // operator then adds the variable.
    qi = "head.day = ", day;
    qp = "head.day = ", day;
    agree<LineIdx, LinePlain>(qi, qp, "head.day = bound");
    dbArray<int32_t> codes;
    // The repeated 3 checks that a value listed twice does not deliver its groups twice, which the
    // comparison of vectors would show.
    for (int32_t k : {3, 1, 3}) codes.append(k);
    dbQuery ai, ap;
    ai = "exists i: (heads[i].group.code in ";
    ap = "exists i: (heads[i].group.code in ";
    ai.append(dbQueryElement::qVarArrayOfInt4, &codes);
    ap.append(dbQueryElement::qVarArrayOfInt4, &codes);
    ai.append(")");
    ap.append(")");
    agree<GroupIdx, GroupPlain>(ai, ap, "heads[i].group.code in bound array");
}

TEST_F(InverseRoadsTest, ExistsNotOverItsOwnArrayIsNotAnsweredThroughTheIndex) {
    // An element chosen by more than the variable, or the variables in the other order, cannot be walked back:
    // a scan answers them.
    for (const char* text : {"exists i: (lines[i].amount = 42 and lines[i].memo = 'rent')",
                             "exists i: (exists j: (heads[j].lines[i].amount = 50))"}) {
        // Only GroupIdx has a field heads, so its presence in the text decides which pair of
        // tables is queried. In the other text, one line must meet both conditions: a head with 42
        // on one line and 'rent' on another must not be selected.
        const bool onGroups = std::string(text).find("heads") != std::string::npos;
        dbQuery q(text);
        Counters used;
        if (onGroups) {
            dbQuery p(text);
            Counters plainUsed;
            EXPECT_EQ(selectSeqs<GroupIdx>(q, used), selectSeqs<GroupPlain>(p, plainUsed)) << text;
        } else {
            dbQuery p(text);
            Counters plainUsed;
            EXPECT_EQ(selectSeqs<HeadIdx>(q, used), selectSeqs<HeadPlain>(p, plainUsed)) << text;
        }
        EXPECT_GT(used.rowsScanned, 0u) << text;
    }
}

namespace {

// ---- indexed references without inverse fields: leaves refer to middles, middles to kinds ----

struct KindIdx {
    int32_t seq;
    int32_t code;
    char* name;
    ORVEX_DESCRIBE(KindIdx, ORVEX_FIELD(seq), ORVEX_KEY(code, TREE_INDEX), ORVEX_KEY(name, HASH_INDEX))
};
// KindIdx has no field leading back here, so the middles of a kind are found by using the kind's
// reference as a key of this hash index.
struct MidIdx {
    int32_t seq;
    dbReference<KindIdx> kind;
    ORVEX_DESCRIBE(MidIdx, ORVEX_FIELD(seq), ORVEX_KEY(kind, HASH_INDEX))
};
// The step from middles to leaves uses a tree instead of a hash. "mid.kind.code = 7" therefore
// passes through the code tree, the hash on kind and the tree on mid.
struct LeafIdx {
    int32_t seq;
    int32_t weight;
    dbReference<MidIdx> mid;
    ORVEX_DESCRIBE(LeafIdx, ORVEX_FIELD(seq), ORVEX_FIELD(weight), ORVEX_KEY(mid, TREE_INDEX))
};
struct KindPlain {
    int32_t seq;
    int32_t code;
    char* name;
    ORVEX_DESCRIBE(KindPlain, ORVEX_FIELD(seq), ORVEX_FIELD(code), ORVEX_FIELD(name))
};
struct MidPlain {
    int32_t seq;
    dbReference<KindPlain> kind;
    ORVEX_DESCRIBE(MidPlain, ORVEX_FIELD(seq), ORVEX_FIELD(kind))
};
struct LeafPlain {
    int32_t seq;
    int32_t weight;
    dbReference<MidPlain> mid;
    ORVEX_DESCRIBE(LeafPlain, ORVEX_FIELD(seq), ORVEX_FIELD(weight), ORVEX_FIELD(mid))
};

}  // namespace

TEST(IndexRoadsTest, IndexedReferencesWithoutInversesAgreeWithAScan) {
    TempDir dir;
    dbTypedTable<KindIdx> kindsI;
    dbTypedTable<MidIdx> midsI;
    dbTypedTable<LeafIdx> leavesI;
    dbTypedTable<KindPlain> kindsP;
    dbTypedTable<MidPlain> midsP;
    dbTypedTable<LeafPlain> leavesP;
    RowDb db;
    ASSERT_TRUE(db.open(dbName(dir, "refs").c_str(), dir.file("refs.orv").c_str()));
    std::mt19937 rng(3);
    std::vector<dbReference<KindIdx>> kI;
    std::vector<dbReference<KindPlain>> kP;
    for (int32_t k = 0; k < 20; k++) {
        // Names repeat every 7 kinds and codes every 10: 'K3' belongs to kinds 3, 10 and 17, and
        // code 7 to kinds 7 and 17. The string must outlive both inserts, which receive a pointer
        // into it.
        std::string name = "K" + std::to_string(k % 7);
        kI.push_back(insertRecord(KindIdx{k, k % 10, name.data()}));
        kP.push_back(insertRecord(KindPlain{k, k % 10, name.data()}));
    }
    std::vector<dbReference<MidIdx>> mI;
    std::vector<dbReference<MidPlain>> mP;
    for (int32_t m = 0; m < 150; m++) {
        // One draw picks the kind for both copies. kI and kP are filled in step, so the same
        // position means the same kind in either set of tables.
        const size_t k = rng() % kI.size();
        mI.push_back(insertRecord(MidIdx{m, kI[k]}));
        mP.push_back(insertRecord(MidPlain{m, kP[k]}));
    }
    for (int32_t l = 0; l < 2000; l++) {
        const size_t m = rng() % mI.size();
        const int32_t weight = int32_t(rng() % 50);
        insertRecord(LeafIdx{l, weight, mI[m]});
        insertRecord(LeafPlain{l, weight, mP[m]});
    }
    db.commit();

    size_t nonEmpty = 0;
    for (const char* text : {"mid.kind.code = 7", "mid.kind.code between 2 and 4 and weight < 10",
                             "mid.kind.code > 8 or mid.kind.code = 0", "mid.kind.name = 'K3'",
                             "mid.kind.code = 11", "mid.kind.code < 3 order by seq"}) {
        nonEmpty += !agree<LeafIdx, LeafPlain>(text).empty();
    }
    for (const char* text : {"kind.code = 5", "kind.code >= 9", "kind.name = 'K0' and seq > 20"}) {
        nonEmpty += !agree<MidIdx, MidPlain>(text).empty();
    }
    // Six leaf conditions and three middle ones make nine. Codes come from k % 10 and end at 9, so
    // "mid.kind.code = 11" stays empty, yet agree still requires an index search for it.
    EXPECT_EQ(nonEmpty, 8u);  // all but the code no kind has
    dbReference<KindIdx> k3 = kI[3];
    dbReference<KindPlain> p3 = kP[3];
    dbQuery qi, qp;
    // The variable is itself a reference, so the road starts at the middles' key and needs no
    // search among the kinds. Each copy needs a reference of its own table's type.
    qi = "mid.kind = ", k3;
    qp = "mid.kind = ", p3;
    EXPECT_FALSE((agree<LeafIdx, LeafPlain>(qi, qp, "mid.kind = bound").empty()));
    // Middles of no kind (a condition through their kind would stop a scan at the null reference).
    for (int32_t m = 150; m < 160; m++) {
        insertRecord(MidIdx{m, dbReference<KindIdx>()});
        insertRecord(MidPlain{m, dbReference<KindPlain>()});
    }
    db.commit();
    // The null reference has to be found as a key like any other, giving exactly the ten middles
    // just added.
    EXPECT_EQ((agree<MidIdx, MidPlain>("kind is null").size()), 10u);
    db.close();
}

namespace {

// ---- "value LIKE field || '%'": the stored texts that, as patterns, the value matches ----

struct PrefixIdx {
    int32_t seq;
    char* name;
    char16_t* wname;
    char* blind;
    ORVEX_DESCRIBE(PrefixIdx, ORVEX_FIELD(seq), ORVEX_KEY(name, TREE_INDEX), ORVEX_KEY(wname, TREE_INDEX),
                   ORVEX_KEY(blind, TREE_INDEX | NOCASE_INDEX))
};
// blind has no NOCASE_INDEX here, and agree still demands equal records. The case folding in the
// indexed copy's tree must therefore not change which texts match.
struct PrefixPlain {
    int32_t seq;
    char* name;
    char16_t* wname;
    char* blind;
    ORVEX_DESCRIBE(PrefixPlain, ORVEX_FIELD(seq), ORVEX_FIELD(name), ORVEX_FIELD(wname), ORVEX_FIELD(blind))
};

// Every stored text has at least two characters; some hold the pattern characters themselves.
const char* const prefixKeys[] = {"ab", "abc", "abd", "Ab", "AB", "a_c", "a%", "b%", "_b", "%%", "ba", "bab", "x_", "ab%d"};

// Turns each char into one char16_t without decoding, which is right only for ASCII text such as
// the keys and values here.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class PrefixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.open(dbName(dir, "prefix").c_str(), dir.file("prefix.orv").c_str()));
        int32_t seq = 0;
        for (int copy = 0; copy < 20; copy++) {
            for (const char* key : prefixKeys) {
                // The fields are non-const pointers, so each key is copied into writable strings
                // that live until both inserts are done.
                std::string n = key;
                std::u16string w = widen(n);
                PrefixIdx r{seq, n.data(), w.data(), n.data()};
                insertRecord(r);
                PrefixPlain p{seq++, n.data(), w.data(), n.data()};
                insertRecord(p);
            }
        }
        db.commit();
    }
    void TearDown() override { db.close(); }

    // The stored texts of the selected records.
    std::set<std::string> names(const std::vector<int32_t>& seqs) {
        std::set<std::string> out;
        // SetUp stores the 14 keys in the same order in every copy, so seq modulo 14 gives the
        // key: seq 16 gives position 2, "abd". The set folds the twenty copies into one name.
        for (int32_t s : seqs) out.insert(prefixKeys[size_t(s) % (sizeof prefixKeys / sizeof *prefixKeys)]);
        return out;
    }

    TempDir dir;
    dbTypedTable<PrefixIdx> indexed;
    dbTypedTable<PrefixPlain> plain;
    RowDb db;
};

// The values include the empty text, texts shorter and longer than the keys, and changed case. A
// '%' or '_' in a value is an ordinary character, because only the right side of LIKE is a
// pattern.
const char* const prefixValues[] = {"", "a", "ab", "abc", "abcd", "abdx", "Abc", "ABx", "a_cz", "aXc", "a%zz",
                                    "bz", "_b", "%%", "x", "xy", "zzz", "ab%d", "abXd"};

}  // namespace

TEST_F(PrefixTest, NarrowValuesAgreeWithAScan) {
    for (const char* value : prefixValues) {
        for (const char* field : {"name", "blind"}) {
            // The value as a bound text, through a pointer, as a std::string, and as a constant.
            const std::string form = std::string(" like ") + field + " || '%'";
            // The string and the pointer below are bound by address, so they are declared outside
            // the loop that builds and runs the queries.
            std::string text = value;
            const std::string quoted = "'" + text + "'";
            const char* pointer = value;
            for (int kind = 0; kind < 4; kind++) {
                dbQuery qi, qp;
                for (dbQuery* q : {&qi, &qp}) {
                    // The first three kinds append a variable to an empty query, so the bound
                    // value comes before any text. The constant starts the query as quoted text,
                    // and no value contains a quote that would need escaping.
                    switch (kind) {
                        case 0: q->append(dbQueryElement::qVarString, value); break;
                        case 1: q->append(dbQueryElement::qVarStringPtr, &pointer); break;
                        case 2: q->append(dbQueryElement::qVarStdString, &text); break;
                        default: *q = quoted.c_str(); break;
                    }
                    q->append(form.c_str());
                }
                agree<PrefixIdx, PrefixPlain>(qi, qp, std::string(value) + form);
            }
        }
    }
    // What the keys holding '%' and '_' add, and the rest of an AND tested on each record.
    auto with = [&](const char* value, const char* rest) {
        dbQuery qi, qp;
        for (dbQuery* q : {&qi, &qp}) {
            q->append(dbQueryElement::qVarString, value);
            q->append(" like name || '%'");
            q->append(rest);
        }
        return names(agree<PrefixIdx, PrefixPlain>(qi, qp, value));
    };
    // The '_' of "a_c" stands for the X, "a%" needs only the leading a, and "%%" accepts anything.
    // "ab" and "_b" fail because the second character is not b.
    EXPECT_EQ(with("aXc", ""), (std::set<std::string>{"a_c", "a%", "%%"}));
    const std::set<std::string> abc{"ab", "abc", "a%", "a_c", "_b", "%%"};
    EXPECT_EQ(with("abc", ""), abc);
    // Even the empty value has a match, since "%%" followed by '%' needs no characters. A search
    // that gave up on an empty value would lose it.
    EXPECT_EQ(with("", ""), (std::set<std::string>{"%%"}));
    EXPECT_EQ(with("a", ""), (std::set<std::string>{"a%", "%%"}));
    // The first 14 records are one full copy of the keys, so this limit reduces the number of
    // records but not the set of names.
    EXPECT_EQ(with("abc", " and seq < 14"), abc);
    EXPECT_EQ(with("abc", " and name <> 'ab'").count("ab"), 0u);
}

TEST_F(PrefixTest, WideValuesAgreeWithAScan) {
    for (const char* value : prefixValues) {
        // Kept in a named string because the pointer below and the bound variables refer to its
        // storage while the queries run.
        const std::u16string wide = widen(value);
        const char16_t* pointer = wide.c_str();
        const std::string quoted = "'" + std::string(value) + "'";
        for (int kind = 0; kind < 4; kind++) {
            dbQuery qi, qp;
            for (dbQuery* q : {&qi, &qp}) {
                switch (kind) {
                    case 0: q->append(dbQueryElement::qVarWString, wide.c_str()); break;
                    case 1: q->append(dbQueryElement::qVarWStringPtr, &pointer); break;
                    case 2: q->append(dbQueryElement::qVarStdWString, &wide); break;
                    default: *q = quoted.c_str(); break;  // a constant, made wide
                }
                q->append(" like wname || '%'");
            }
            agree<PrefixIdx, PrefixPlain>(qi, qp, std::string(value) + " like wname || '%'");
        }
    }
    const std::u16string aXc = u"aXc";
    dbQuery qi, qp;
    for (dbQuery* q : {&qi, &qp}) {
        q->append(dbQueryElement::qVarWString, aXc.c_str());
        q->append(" like wname || '%'");
    }
    // The seqs lead back to the narrow keys, so the wide search can be held against the same three
    // names as the narrow one.
    EXPECT_EQ(names(agree<PrefixIdx, PrefixPlain>(qi, qp, "aXc wide")), (std::set<std::string>{"a_c", "a%", "%%"}));
}

