// Point lookups and key ranges on T-trees of integer keys. A thread's searches remember what they read of the
// nodes (their links, bounds and a few keys inside) while no tree can have changed; every change since must
// show in the next select: the thread's own inserts, appends above the greatest key, removals and key changes,
// inside the transaction that makes them and after its commit or rollback, and the commits of another
// process between two transactions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "index/index_search.h"
#include "index/ttree.h"
#include "orvex.h"

using namespace orvex;
using orvex::testing::TempDir;

namespace {

struct Keyed {
    int32_t seq;
    int8_t k1;
    int16_t k2;
    int32_t k4;
    int64_t k8;
    bool flag;
    ORVEX_DESCRIBE(Keyed, ORVEX_FIELD(seq), ORVEX_KEY(k1, TREE_INDEX), ORVEX_KEY(k2, TREE_INDEX),
                   ORVEX_KEY(k4, TREE_INDEX), ORVEX_KEY(k8, TREE_INDEX), ORVEX_KEY(flag, TREE_INDEX))
};

// Numbers given in ascending order, the one index of their table: each new one is appended at the right end of
// its tree, a change that moves no other tree.
struct Serial {
    int32_t n;
    ORVEX_DESCRIBE(Serial, ORVEX_KEY(n, TREE_INDEX))
};

// Each key held by three records, inserted in key order: runs of equal keys fall across the ends of nodes.
struct Tripled {
    int32_t key;
    int32_t serial;
    ORVEX_DESCRIBE(Tripled, ORVEX_KEY(key, TREE_INDEX), ORVEX_FIELD(serial))
};

// The records by seq, as the database should hold them.
using Model = std::map<int32_t, Keyed>;

// The keys of one field as numbers.
struct FieldKeys {
    const char* name;
    int64_t (*of)(const Keyed&);
    int64_t min, max;  // what the field's type holds
    bool ordered;      // compared by < and > too (a boolean only by =)
};

const FieldKeys fields[] = {
    {"k1", [](const Keyed& r) { return int64_t(r.k1); }, INT8_MIN, INT8_MAX, true},
    {"k2", [](const Keyed& r) { return int64_t(r.k2); }, INT16_MIN, INT16_MAX, true},
    {"k4", [](const Keyed& r) { return int64_t(r.k4); }, INT32_MIN, INT32_MAX, true},
    {"k8", [](const Keyed& r) { return int64_t(r.k8); }, INT64_MIN, INT64_MAX, true},
    {"flag", [](const Keyed& r) { return int64_t(r.flag); }, 0, 1, false},
};

// Keys of k4 above every key randomRecord makes, for appends at the right end of its tree.
constexpr int32_t appendedK4 = INT32_MAX - 900;

// A record with keys drawn from a few hundred values of each field, the ends of every type among them (k4 stops
// short of the appended keys).
Keyed randomRecord(int32_t seq, std::mt19937& rng) {
    Keyed r{};
    r.seq = seq;
    const int pick = int(rng() % 400);
    r.k1 = pick == 0 ? INT8_MIN : pick == 1 ? INT8_MAX : int8_t(int(rng() % 200) - 100);
    r.k2 = pick == 2 ? INT16_MIN : pick == 3 ? INT16_MAX : int16_t(int(rng() % 3000) - 1500);
    r.k4 = pick == 4 ? INT32_MIN : pick == 5 ? appendedK4 - 100 : int32_t(rng() % 20000) - 10000;
    r.k8 = pick == 6 ? INT64_MIN : pick == 7 ? INT64_MAX : (int64_t(rng() % 5000) - 2500) * 4294967311LL;
    r.flag = rng() % 3 == 0;
    return r;
}

// The seqs of the records a select found, in key order as the index gives them.
std::vector<int32_t> seqsOf(dbCursor<Keyed>& c, int n) {
    std::vector<int32_t> seqs;
    if (n == 0) return seqs;
    do seqs.push_back(c->seq);
    while (c.next() != nullptr);
    return seqs;
}

// The model's records as (key of one field, seq), sorted.
using Sorted = std::vector<std::pair<int64_t, int32_t>>;
Sorted sortedBy(const Model& model, const FieldKeys& f) {
    Sorted keys;
    for (const auto& [seq, r] : model) keys.emplace_back(f.of(r), seq);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The seqs of the records whose key lies in [low, high], in key order then seq order (the index keeps equal
// keys in no particular order: both sides are sorted by seq within a key).
std::vector<int32_t> expected(const Sorted& keys, int64_t low, int64_t high) {
    std::vector<int32_t> seqs;
    for (auto it = std::lower_bound(keys.begin(), keys.end(), std::make_pair(low, INT32_MIN));
         it != keys.end() && it->first <= high; ++it) {
        seqs.push_back(it->second);
    }
    return seqs;
}

// Sorts the seqs of every run of equal keys, so that two answers in key order compare equal; a seq the model
// does not hold leaves them as they came.
std::vector<int32_t> byKeyThenSeq(const Model& model, const FieldKeys& f, std::vector<int32_t> seqs) {
    for (int32_t seq : seqs) {
        if (model.count(seq) == 0) return seqs;
    }
    std::stable_sort(seqs.begin(), seqs.end(), [&](int32_t a, int32_t b) {
        const int64_t ka = f.of(model.at(a)), kb = f.of(model.at(b));
        return ka != kb ? ka < kb : a < b;
    });
    return seqs;
}

// A key of field f as the query language writes it (the least 64-bit number has no literal of its own).
std::string literal(const FieldKeys& f, int64_t v) {
    if (!f.ordered) return v != 0 ? "true" : "false";
    return v == INT64_MIN ? "(-9223372036854775807 - 1)" : std::to_string(v);
}

// Runs point lookups and ranges of every field against the model, all in the caller's transaction, and returns
// how many selects disagreed (the first few reported).
int checkAll(const Model& model, std::mt19937& rng, const std::string& when) {
    int wrong = 0;
    std::vector<int64_t> present;
    for (const FieldKeys& f : fields) {
        const Sorted keys = sortedBy(model, f);
        present.clear();
        for (const auto& [seq, r] : model) present.push_back(f.of(r));
        int64_t key = 0, low = 0, high = 0;
        const std::string name = f.name;
        dbCursor<Keyed> c;
        for (int i = 0; i < (f.ordered ? 150 : 4); i++) {
            // Mostly keys that are there, some next to them, the type's ends now and then.
            const int how = int(rng() % 10);
            if (present.empty() || how == 0) {
                key = how == 0 && rng() % 2 ? f.max : f.min;
            } else {
                // A neighbour past the type's ends (one beyond a stored INT64_MAX included) is its least key.
                const int64_t near = present[rng() % present.size()];
                const int step = how == 1 ? 1 : how == 2 ? -1 : 0;
                key = (step > 0 && near >= f.max) || (step < 0 && near <= f.min) ? f.min : near + step;
            }
            const std::vector<int32_t> want = expected(keys, key, key);
            std::vector<int32_t> got = seqsOf(c, c.selectWhere((name + " = " + literal(f, key)).c_str()));
            std::sort(got.begin(), got.end());
            if (got != want && ++wrong <= 5) {
                ADD_FAILURE() << when << ": " << f.name << " = " << key << " found " << got.size() << " records, "
                              << want.size() << " expected";
            }
        }
        for (int i = 0; i < (f.ordered && !keys.empty() ? 20 : 0); i++) {
            // Mostly short ranges; every fifth open at one end.
            const size_t from = rng() % keys.size();
            low = keys[from].first;
            high = keys[std::min(keys.size() - 1, from + rng() % 60)].first;
            struct {
                std::string condition;
                int64_t from, to;
            } const cases[] = {
                {name + " between " + literal(f, low) + " and " + literal(f, high), low, high},
                {name + " > " + literal(f, low), low == f.max ? f.max : low + 1, low == f.max ? f.min : f.max},
                {name + " <= " + literal(f, high), f.min, high},
            };
            for (const auto& k : cases) {
                if (&k != &cases[0] && i % 5 != 0) continue;
                const std::vector<int32_t> want = k.from <= k.to ? expected(keys, k.from, k.to) : std::vector<int32_t>{};
                const std::vector<int32_t> got = byKeyThenSeq(model, f, seqsOf(c, c.selectWhere(k.condition.c_str())));
                if (got != want && ++wrong <= 5) {
                    ADD_FAILURE() << when << ": " << f.name << " in [" << k.from << ", " << k.to << "] found "
                                  << got.size() << " records, " << want.size() << " expected";
                }
            }
        }
    }
    return wrong;
}

class IndexLookupTest : public ::testing::Test {
protected:
    void SetUp() override { name = "lookup-" + dir.path().substr(dir.path().rfind('/') + 1); }

    void fill(Model& model, int records, std::mt19937& rng) {
        for (int32_t seq = 0; seq < records; seq++) {
            const Keyed r = randomRecord(seq, rng);
            insertRecord(r);
            model[seq] = r;
        }
    }

    TempDir dir;
    std::string name;
};

// One thread: selects between and after changes of every kind, each round ending in a commit or a rollback.
TEST_F(IndexLookupTest, SelectsSeeEveryChangeOfTheirOwnThread) {
    dbTypedTable<Keyed> table;
    orvexDatabase db(dbDatabase::dbAllAccess, 4 * 1024 * 1024);
    ASSERT_TRUE(db.open(name.c_str(), dir.file("keys.orv").c_str()));
    std::mt19937 rng(2027);
    Model model;
    fill(model, 6000, rng);
    db.commit();
    int32_t nextSeq = 6000;
    for (int round = 0; round < 10; round++) {
        const std::string when = "round " + std::to_string(round);
        ASSERT_EQ(checkAll(model, rng, when + ", before its changes"), 0);
        const Model before = model;
        {
            // Selected through a writable cursor, the transaction holds the exclusive lock before it changes
            // anything: what its selects remembered must not outlive the changes.
            dbCursor<Keyed> w(dbCursorWritable);
            w.selectWhere("k4 >= 0");
            switch (round % 4) {
                case 0: {  // ascending keys above all others: they go to the right end of each tree
                    int32_t k4 = appendedK4 + round * 100;
                    for (int i = 0; i < 100; i++) {
                        Keyed r = randomRecord(nextSeq++, rng);
                        r.k4 = k4++;
                        insertRecord(r);
                        model[r.seq] = r;
                        if (i == 10) {
                            ASSERT_EQ(checkAll(model, rng, when + ", among the appends"), 0);
                        }
                    }
                    break;
                }
                case 1:  // keys anywhere
                    for (int i = 0; i < 300; i++) {
                        const Keyed r = randomRecord(nextSeq++, rng);
                        insertRecord(r);
                        model[r.seq] = r;
                    }
                    break;
                case 2: {  // removals
                    int32_t pick = 0;
                    dbQuery one;
                    one = "seq = ", pick;
                    for (int i = 0; i < 300 && !model.empty(); i++) {
                        auto it = model.begin();
                        std::advance(it, long(rng() % model.size()));
                        pick = it->first;
                        ASSERT_EQ(w.selectByQuery(one), 1);
                        w.removeCurrent();
                        model.erase(it);
                    }
                    break;
                }
                case 3: {  // keys changed in place
                    int32_t pick = 0;
                    dbQuery one;
                    one = "seq = ", pick;
                    for (int i = 0; i < 300; i++) {
                        auto it = model.begin();
                        std::advance(it, long(rng() % model.size()));
                        pick = it->first;
                        ASSERT_EQ(w.selectByQuery(one), 1);
                        const Keyed fresh = randomRecord(it->first, rng);
                        w->k1 = fresh.k1;
                        w->k2 = fresh.k2;
                        w->k4 = fresh.k4;
                        w->k8 = fresh.k8;
                        w->flag = fresh.flag;
                        w.update();
                        it->second = fresh;
                    }
                    break;
                }
            }
        }
        ASSERT_EQ(checkAll(model, rng, when + ", after its changes"), 0);
        if (round % 3 == 2) {
            db.rollback();
            model = before;
        } else {
            db.commit();
        }
        ASSERT_EQ(checkAll(model, rng, when + ", in the next transaction"), 0);
        db.commit();
    }
    db.close();
}

// Appends at the right end of a tree, selected between inside the transaction that makes them: every select
// finds every number appended before it, in this transaction and after its commit.
TEST_F(IndexLookupTest, SelectsSeeAppendsOfTheirOwnTransaction) {
    dbTypedTable<Serial> table;
    orvexDatabase db(dbDatabase::dbAllAccess, 4 * 1024 * 1024);
    ASSERT_TRUE(db.open(name.c_str(), dir.file("serial.orv").c_str()));
    int32_t next = 1;
    for (; next <= 2000; next++) insertRecord(Serial{next});
    db.commit();
    int32_t n = 0;
    dbQuery q;
    q = "n = ", n;
    dbCursor<Serial> c;
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 300; i++) {
            insertRecord(Serial{next++});
            // Every few appends, a number from all over the tree, then the newest.
            for (const int32_t wanted : {int32_t(1 + (i * 7919) % (next - 1)), next - 1}) {
                n = wanted;
                ASSERT_EQ(c.selectByQuery(q), 1) << "round " << round << ", " << wanted << " of 1 .. " << next - 1;
                ASSERT_EQ(c->n, wanted);
            }
        }
        db.commit();
        for (const int32_t wanted : {1, next / 2, next - 1}) {
            n = wanted;
            ASSERT_EQ(c.selectByQuery(q), 1) << "after round " << round << ", " << wanted;
        }
        n = next;
        EXPECT_EQ(c.selectByQuery(q), 0);
        db.commit();
    }
    db.close();
}

// Every key of a tree and every gap between them, looked up twice in one transaction: the first pass reads each
// node's items from the records, the second finds them among what the first kept of the node. Point lookups,
// ranges of two keys and ranges open at one end all return exactly their records, in key order, also where
// equal keys or a range's ends fall on the first or last item of a node.
TEST_F(IndexLookupTest, EveryKeyAndGapIsFoundAgainFromWhatTheFirstSearchesKept) {
    dbTypedTable<Tripled> table;
    orvexDatabase db(dbDatabase::dbAllAccess, 4 * 1024 * 1024);
    ASSERT_TRUE(db.open(name.c_str(), dir.file("tripled.orv").c_str()));
    constexpr int32_t keys = 4000;  // keys 0, 2, 4, ..., each three times
    for (int32_t i = 0; i < 3 * keys; i++) insertRecord(Tripled{2 * (i / 3), i});
    db.commit();
    int32_t low = 0, high = 0;
    dbQuery point, between, above;
    point = "key = ", low;
    between = "key between ", low, " and ", high;
    above = "key > ", low, " and key < ", high;  // answered through the index by its low end
    dbCursor<Tripled> c;
    // The keys a select returned, in the order returned; -1 for a record whose serial does not fit its key.
    auto keysOf = [&](int n) {
        std::vector<int32_t> got;
        if (n == 0) return got;
        do got.push_back(c->serial / 3 * 2 == c->key ? c->key : -1);
        while (c.next() != nullptr);
        return got;
    };
    // The keys of the records in [from, to], each three times.
    auto want = [](int32_t from, int32_t to) {
        std::vector<int32_t> w;
        for (int32_t k = std::max(from + (from & 1), 0); k <= std::min(to, 2 * (keys - 1)); k += 2) w.insert(w.end(), 3, k);
        return w;
    };
    for (int pass = 0; pass < 2; pass++) {
        int wrong = 0;
        for (int32_t k = -1; k <= 2 * keys; k++) {
            low = k;
            high = k + 2;
            const struct {
                dbQuery& query;
                std::vector<int32_t> expected;
            } cases[] = {
                {point, want(k, k)},
                {between, want(k, k + 2)},
                {above, want(k + 1, k + 1)},
            };
            for (const auto& one : cases) {
                if (keysOf(c.selectByQuery(one.query)) != one.expected && ++wrong <= 5) {
                    ADD_FAILURE() << "pass " << pass << ", key " << k << ": case " << (&one - cases);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "pass " << pass;
    }
    db.commit();
    db.close();
}

// Runs of equal keys from one record to several nodes long, nodes holding nothing but one key among them:
// every lookup, with each way of bounding a key, finds the whole run of its key, the first time (walking the
// tree) and again when the thread knows the nodes (answered from the nodes it kept).
TEST_F(IndexLookupTest, RunsOfEqualKeysAreFoundWholeWhereverTheyFallInTheNodes) {
    dbTypedTable<Tripled> table;
    orvexDatabase db(dbDatabase::dbAllAccess, 4 * 1024 * 1024);
    ASSERT_TRUE(db.open(name.c_str(), dir.file("runs.orv").c_str()));
    // Key 2j held by runs[j] records, serials counting up: the serial tells which key its record has.
    std::vector<int32_t> runs, firstSerial;
    int32_t serial = 0;
    for (int32_t j = 0; j < 60; j++) {
        runs.push_back(j % 7 == 3 ? 300 + 13 * j : 1 + (j * 37) % 130);
        firstSerial.push_back(serial);
        for (int32_t r = 0; r < runs.back(); r++) insertRecord(Tripled{2 * j, serial++});
    }
    db.commit();
    auto keyOfSerial = [&](int32_t s) {
        const int32_t j = int32_t(std::upper_bound(firstSerial.begin(), firstSerial.end(), s) - firstSerial.begin()) - 1;
        return j < 0 ? -1 : 2 * j;
    };
    int32_t low = 0, high = 0;
    dbQuery point, between, inclusive, exclusive;
    point = "key = ", low;
    between = "key between ", low, " and ", high;
    inclusive = "key >= ", low, " and key <= ", high;
    exclusive = "key > ", low, " and key < ", high;
    dbCursor<Tripled> c;
    for (int pass = 0; pass < 2; pass++) {
        int wrong = 0;
        for (int32_t k = -1; k <= 2 * int32_t(runs.size()); k++) {
            const int32_t held = k >= 0 && k % 2 == 0 && k / 2 < int32_t(runs.size()) ? runs[size_t(k / 2)] : 0;
            const struct {
                dbQuery& query;
                int32_t low, high;
            } cases[] = {
                {point, k, k},
                {between, k, k},
                {inclusive, k, k},
                {exclusive, k - 1, k + 1},
                {exclusive, k % 2 == 0 ? k - 2 : k - 1, k % 2 == 0 ? k + 2 : k + 1},  // bounds on the keys around
            };
            for (const auto& one : cases) {
                low = one.low;
                high = one.high;
                const int n = c.selectByQuery(one.query);
                int fitting = 0;
                if (n != 0) {
                    do fitting += keyOfSerial(c->serial) == k && c->key == k;
                    while (c.next() != nullptr);
                }
                if ((n != held || fitting != held || c.selectError()) && ++wrong <= 5) {
                    ADD_FAILURE() << "pass " << pass << ", key " << k << ", case " << (&one - cases) << ": " << n
                                  << " records (" << fitting << " with the key), " << held << " expected"
                                  << (c.selectError() ? ", the select failed" : "");
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "pass " << pass;
    }
    db.commit();
    db.close();
}

// Lookups in a random order over a tree of some thousand nodes: the nodes the thread keeps come in no order
// and are sorted in as they come; every key is found again, every gap stays empty, the second time from the
// kept nodes alone. The keys are spread evenly, so that a key's place in a node is where its value says, or
// jump every fiftieth key, so that it is not.
TEST_F(IndexLookupTest, KeysOfThousandsOfKeptNodesAreFoundInAnyOrder) {
    struct Spread {
        const char* name;
        int32_t (*key)(int32_t i);
    };
    const Spread spreads[] = {{"even", [](int32_t i) { return 2 * i; }},
                              {"jumps", [](int32_t i) { return 2 * i + 100000 * (i / 50); }}};
    for (const Spread& spread : spreads) {
        SCOPED_TRACE(spread.name);
        dbTypedTable<Serial> table;
        orvexDatabase db(dbDatabase::dbAllAccess, 8 * 1024 * 1024);
        ASSERT_TRUE(db.open(name.c_str(), dir.file(std::string("many-") + spread.name + ".orv").c_str()));
        constexpr int32_t records = 120000;  // about a thousand full nodes
        std::vector<int32_t> keys(records);
        for (int32_t i = 0; i < records; i++) {
            keys[size_t(i)] = spread.key(i);
            insertRecord(Serial{keys[size_t(i)]});
        }
        db.commit();
        // Every key and the numbers on either side of it, which are no keys.
        std::vector<int32_t> order;
        for (const int32_t k : keys) order.insert(order.end(), {k - 1, k, k + 1});
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        int32_t key = 0;
        dbQuery point;
        point = "n = ", key;
        dbCursor<Serial> c;
        for (int pass = 0; pass < 2; pass++) {
            int wrong = 0;
            for (const int32_t k : order) {
                key = k;
                const int n = c.selectByQuery(point);
                const int held = std::binary_search(keys.begin(), keys.end(), k) ? 1 : 0;
                if ((n != held || (n == 1 && c->n != k) || c.selectError()) && ++wrong <= 5) {
                    ADD_FAILURE() << "pass " << pass << ", key " << k << ": " << n << " records, " << held
                                  << " expected";
                }
            }
            EXPECT_EQ(wrong, 0) << "pass " << pass;
        }
        db.commit();
        db.close();
    }
}

// A thread that looks up many keys of a large tree keeps every node of it in one pass once its walks down come
// to a share of the nodes: from then on a lookup of a key it has not asked for before reads no node the lookups
// before it had not kept. Seen from outside: a key looked up twice visits as many nodes the first time as the
// second, where a first lookup that kept the node it ended in would visit more.
TEST_F(IndexLookupTest, ManyLookupsKeepEveryNodeOfTheTreeInOnePass) {
    dbTypedTable<Serial> table;
    orvexDatabase db(dbDatabase::dbAllAccess, 8 * 1024 * 1024);
    ASSERT_TRUE(db.open(name.c_str(), dir.file("swept.orv").c_str()));
    constexpr int32_t records = 120000;  // about a thousand nodes
    for (int32_t i = 0; i < records; i++) insertRecord(Serial{i});
    db.commit();
    dbFieldDescriptor* field = table.findFieldByName("n");
    ASSERT_NE(field, nullptr);
    dbCursor<Serial> c;
    ASSERT_EQ(c.selectWhere("n = 0"), 1);  // the lookups below run in this transaction
    int32_t key = 0;
    int found = 0;
    // Looks up `key`; returns the nodes the search visited.
    auto lookUp = [&] {
        dbIndexSearch sc;
        sc.db = &db;
        sc.keyField = field;
        sc.keyType = field->type;
        sc.keyOffset = field->storedOffset;
        sc.lowKey = sc.highKey = &key;
        sc.acceptContext = &found;
        sc.accept = [](dbIndexSearch& s, oid_t) {
            *static_cast<int*>(s.acceptContext) += 1;
            return true;
        };
        found = 0;
        EXPECT_TRUE(dbTreeIndex::find(&db, field->tTree, sc));
        EXPECT_EQ(found, 1) << "key " << key;
        return sc.visitedNodes;
    };
    // A few thousand keys at random: enough walks for the pass, too few to end in every node.
    std::mt19937 random(5);
    for (int i = 0; i < 3000; i++) {
        key = int32_t(random() % records);
        lookUp();
    }
    // Then every key, in an order of its own.
    std::vector<int32_t> order(records);
    for (int32_t i = 0; i < records; i++) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    int keptOnTheWay = 0;
    for (const int32_t k : order) {
        key = k;
        const int first = lookUp();
        const int again = lookUp();
        if (first > again && ++keptOnTheWay <= 5) {
            ADD_FAILURE() << "key " << key << ": " << first << " nodes visited, then " << again;
        }
    }
    EXPECT_EQ(keptOnTheWay, 0);
    db.commit();
    db.close();
}

// Points and ranges of every width, bounded every way, in a random order over a tree of some hundred nodes
// whose keys come three times each: a search that finds no kept node walks down from a node the walks before
// it read (when that node's subtree holds every key it may report) or from the root, and finds exactly its
// records in key order, the first time and again from what the first searches kept.
TEST_F(IndexLookupTest, SearchesInAnyOrderFindTheSameFromWhereverTheirWalksStart) {
    dbTypedTable<Tripled> table;
    orvexDatabase db(dbDatabase::dbAllAccess, 8 * 1024 * 1024);
    ASSERT_TRUE(db.open(name.c_str(), dir.file("anyorder.orv").c_str()));
    constexpr int32_t keys = 12000;  // keys 0, 2, 4, ..., each three times: about three hundred nodes
    for (int32_t i = 0; i < 3 * keys; i++) insertRecord(Tripled{2 * (i / 3), i});
    db.commit();
    int32_t low = 0, high = 0;
    dbQuery between, exclusive, fromBelow;
    between = "key between ", low, " and ", high;
    exclusive = "key > ", low, " and key < ", high;
    fromBelow = "key >= ", low, " and key < ", high;
    struct Case {
        dbQuery* query;
        int32_t low, high;
        std::vector<int32_t> expected;
    };
    // The keys of the records whose key lies in [from, to], each three times.
    auto want = [](int32_t from, int32_t to) {
        std::vector<int32_t> w;
        for (int32_t k = std::max(from + (from & 1), 0); k <= std::min(to, 2 * (keys - 1)); k += 2) w.insert(w.end(), 3, k);
        return w;
    };
    std::vector<Case> cases;
    std::mt19937 random(11);
    for (int i = 0; i < 6000; i++) {
        const int32_t k = int32_t(random() % (2 * keys + 4)) - 2;
        const int32_t width = std::vector<int32_t>{0, 0, 1, 2, 5, 60, 400, 3000, 30000}[size_t(i % 9)];
        switch (i % 3) {
            case 0: cases.push_back({&between, k, k + width, want(k, k + width)}); break;
            case 1: cases.push_back({&exclusive, k, k + width + 1, want(k + 1, k + width)}); break;
            default: cases.push_back({&fromBelow, k, k + width + 1, want(k, k + width)}); break;
        }
    }
    dbCursor<Tripled> c;
    for (int pass = 0; pass < 2; pass++) {
        int wrong = 0;
        for (const Case& one : cases) {
            low = one.low;
            high = one.high;
            std::vector<int32_t> got;
            if (c.selectByQuery(*one.query) != 0) {
                do got.push_back(c->serial / 3 * 2 == c->key ? c->key : -1);
                while (c.next() != nullptr);
            }
            if ((got != one.expected || c.selectError()) && ++wrong <= 5) {
                ADD_FAILURE() << "pass " << pass << ", case " << (&one - cases.data()) << " [" << one.low << ", "
                              << one.high << "]: " << got.size() << " records, " << one.expected.size() << " expected";
            }
        }
        EXPECT_EQ(wrong, 0) << "pass " << pass;
    }
    db.commit();
    db.close();
}

// Another process commits between two transactions of this one: keys above all others, keys inside the
// nodes this process read, removals. The next transaction's selects find exactly what the other committed.
TEST_F(IndexLookupTest, SelectsSeeWhatAnotherProcessCommitted) {
    const std::string file = dir.file("keys.orv");
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit codes: 0 done, 10+ the step that went wrong.
        close(toChild[1]);
        close(toParent[0]);
        int code = 0;
        try {
            char go = 0;
            if (read(toChild[0], &go, 1) != 1) _exit(10);
            dbTypedTable<Keyed> table;
            orvexDatabase db(dbDatabase::dbAllAccess, 4 * 1024 * 1024);
            if (!db.open(name.c_str(), file.c_str())) _exit(11);
            for (int32_t i = 0; i < 500; i++) {
                Keyed r{};
                r.seq = 100000 + i;
                r.k1 = int8_t(i % 100);
                r.k2 = int16_t(i * 3 - 700);
                r.k4 = i % 2 == 0 ? appendedK4 + i : int32_t(i * 37 % 20000) - 10000;  // above all, and inside
                r.k8 = (int64_t(i) - 250) * 4294967311LL + 1;
                r.flag = i % 5 == 0;
                insertRecord(r);
            }
            dbCursor<Keyed> w(dbCursorWritable);
            if (w.selectWhere("seq < 3000") != 3000) code = 12;
            else w.removeSelected();
            db.commit();
            db.close();
        } catch (...) {
            code = 13;
        }
        if (write(toParent[1], "d", 1) != 1 && code == 0) code = 14;
        _exit(code);
    }
    close(toChild[0]);
    close(toParent[1]);
    {
        dbTypedTable<Keyed> table;
        orvexDatabase db(dbDatabase::dbAllAccess, 4 * 1024 * 1024);
        ASSERT_TRUE(db.open(name.c_str(), file.c_str()));
        std::mt19937 rng(7);
        Model model;
        fill(model, 6000, rng);
        db.commit();
        ASSERT_EQ(checkAll(model, rng, "before the other process"), 0);
        db.commit();
        ASSERT_EQ(write(toChild[1], "g", 1), 1);
        char done = 0;
        ASSERT_EQ(read(toParent[0], &done, 1), 1);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        // What the child did, in the model.
        for (int32_t seq = 0; seq < 3000; seq++) model.erase(seq);
        for (int32_t i = 0; i < 500; i++) {
            Keyed r{};
            r.seq = 100000 + i;
            r.k1 = int8_t(i % 100);
            r.k2 = int16_t(i * 3 - 700);
            r.k4 = i % 2 == 0 ? appendedK4 + i : int32_t(i * 37 % 20000) - 10000;
            r.k8 = (int64_t(i) - 250) * 4294967311LL + 1;
            r.flag = i % 5 == 0;
            model[r.seq] = r;
        }
        EXPECT_EQ(checkAll(model, rng, "after the other process"), 0);
        db.commit();
        db.close();
    }
    close(toChild[1]);
    close(toParent[0]);
}

}  // namespace
