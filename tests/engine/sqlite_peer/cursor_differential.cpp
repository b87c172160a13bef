// Differential test of the query roads against SQLite, through real cursors on a real database file.
//
// A database in a private folder holds a table whose fields carry T-trees, hash indexes and case-insensitive
// indexes, with indexed references that have inverse fields (CdRow), an unindexed twin of it (CdPlain) and a
// table of groups both refer to. Rows go in through the engine's insert, then some are updated (indexed keys
// and references change) and some removed, with a commit after each step; SQLite gets the same rows, with the
// same indexes, in an in-memory database. Random queries run through dbCursor (some through orvexCursor, some
// walked backwards) on both tables and through SQLite, and every 250 queries a few rows change, go and come
// back (committed, and followed in SQLite). The records must agree:
// - with an ORDER BY that ends in the unique key seq, the oid sequences are equal;
// - with an ORDER BY without it, the sequences of key values are equal and the records are the same set
//   (under a LIMIT: records that match, each once, with the key values in SQLite's order);
// - without ORDER BY, the sets are equal; under a LIMIT the count is SQLite's and the records match, each
// once. The conditions aim at the index roads: equality, ranges, BETWEEN, IN of a list or of a bound array,
// LIKE and its prefix form, an indexed comparison AND a rest, OR chains of indexed and unindexed members,
// paths through indexed references, constants and bound variables. Any disagreement prints both query texts
// and fails.
//
// Both languages define them the same way here: texts hold no quote (a narrow key may hold "%" or "_", which
// the prefix form "value like name + '%'" takes as wildcards on both sides); wide texts are ASCII and
// CJK characters of the Basic Multilingual Plane (UTF-16 unit order is UTF-8 byte order); case-insensitive
// fields are COLLATE NOCASE columns (both fold ASCII letters only), and a LIKE on them is written with
// lower() on both sides in SQL, where PRAGMA case_sensitive_like=ON; every reference is set, so paths never
// meet a null one; bound LIMIT values are never negative; the escape character is "\".
//
// The seed is 20261216 unless CURSOR_DIFF_SEED says otherwise. CURSOR_DIFF_QUERIES sets the number of queries
// (10,000 by default, shared out over four shards that CTest runs side by side, each loading the same rows),
// CURSOR_DIFF_ROWS the number of rows (2,000); CURSOR_DIFF_SHOW=n prints each shard's first n queries.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/temp_dir.h"
#include "orvex.h"
#include "query/utf_text.h"
#include "sqlite_peer/sqlite_exec.h"
#include "support/row_db.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

// CdGroup holds an array of references to CdRow and CdRow holds a reference to CdGroup, so one of
// the two names has to be declared before its definition.
struct CdRow;

// Groups know their rows through the inverse of CdRow::grp.
struct CdGroup {
    // load() gives 24 groups the numbers g % 18 and the names "G" + g % 14, so 0 to 5 and G0 to G9
    // occur twice. A path comparison such as grp.gnum = 3 must therefore gather the rows of two
    // groups.
    int32_t gnum;
    std::string gname;
    dbArray<dbReference<CdRow>> members;
    // The pairing is written on both sides: this relation names grp, and the description of
    // CdRow::grp names "members". The test never writes members itself; verifyInverses() compares
    // what the engine put there with the model.
    ORVEX_DESCRIBE(CdGroup, ORVEX_KEY(gnum, TREE_INDEX), ORVEX_KEY(gname, HASH_INDEX),
                   ORVEX_RELATION(members, grp))
};

// Indexed and related: grp and peer are indexed references with inverse fields (members, referrers).
struct CdRow {
    // Equals the row's position in the model, so it is unique. It serves as the final sort key
    // that makes an order total, and as the row identity in SQLite, where the peer column holds a
    // seq and not an oid.
    int32_t seq;
    int32_t i4;
    int64_t i8;
    int16_t i2;
    double r8;
    std::string name;
    std::string code;
    std::string ci;
    std::string hc;
    std::u16string w;
    bool flag;
    int32_t u4;
    int8_t i1;
    float f4;
    dbReference<CdGroup> grp;
    dbReference<CdRow> peer;
    dbArray<dbReference<CdRow>> referrers;
    // The key types are spread on purpose over trees, hash tables, both together and
    // case-insensitive forms, so that one generated comparison can meet different index kinds. grp
    // and peer are described through describeMember because each takes an index kind and the name
    // of its inverse field: a hash index for grp, a tree for peer.
    ORVEX_DESCRIBE(CdRow, ORVEX_KEY(seq, TREE_INDEX), ORVEX_KEY(i4, TREE_INDEX), ORVEX_KEY(i8, HASH_INDEX),
                   ORVEX_KEY(i2, TREE_INDEX | HASH_INDEX), ORVEX_KEY(r8, TREE_INDEX),
                   ORVEX_KEY(name, TREE_INDEX), ORVEX_KEY(code, HASH_INDEX),
                   ORVEX_KEY(ci, TREE_INDEX | NOCASE_INDEX), ORVEX_KEY(hc, HASH_INDEX | NOCASE_INDEX),
                   ORVEX_KEY(w, TREE_INDEX), ORVEX_KEY(flag, HASH_INDEX), ORVEX_FIELD(u4),
                   ORVEX_KEY(i1, HASH_INDEX), ORVEX_KEY(f4, TREE_INDEX),
                   describeMember("grp", &dbSelf::grp, offsetof(dbSelf, grp), HASH_INDEX, "members"),
                   describeMember("peer", &dbSelf::peer, offsetof(dbSelf, peer), TREE_INDEX, "referrers"),
                   ORVEX_RELATION(referrers, peer))
};

// The same fields without indexes (the case-insensitive ones still compare without regard to case).
struct CdPlain {
    // Field names and types have to match CdRow, because fill() and verifyStored() are templates
    // over both records and the same query text runs on both tables. A change to one struct needs
    // the same change in the other, in Model and in SQLite's table t.
    int32_t seq;
    int32_t i4;
    int64_t i8;
    int16_t i2;
    double r8;
    std::string name;
    std::string code;
    std::string ci;
    std::string hc;
    std::u16string w;
    bool flag;
    int32_t u4;
    int8_t i1;
    float f4;
    dbReference<CdGroup> grp;
    // Refers to the twin of the other row, not to the CdRow record. fill() picks the handle by its
    // twin flag, so a path such as peer.i4 stays inside the unindexed table.
    dbReference<CdPlain> peer;
    ORVEX_DESCRIBE(CdPlain, ORVEX_FIELD(seq), ORVEX_FIELD(i4), ORVEX_FIELD(i8), ORVEX_FIELD(i2),
                   ORVEX_FIELD(r8), ORVEX_FIELD(name), ORVEX_FIELD(code), ORVEX_KEY(ci, NOCASE_INDEX),
                   ORVEX_KEY(hc, NOCASE_INDEX), ORVEX_FIELD(w), ORVEX_FIELD(flag), ORVEX_FIELD(u4),
                   ORVEX_FIELD(i1), ORVEX_FIELD(f4), ORVEX_FIELD(grp), ORVEX_FIELD(peer))
};

// One logical row as both tables and SQLite hold it.
struct Model {
    // The position in the model vector and seq are the same number, and other rows refer to this
    // one by it. A removed row stays in the vector with its values, ready to be inserted again by
    // churn() under the same seq.
    int32_t seq = 0;
    int32_t i4 = 0;
    int64_t i8 = 0;
    int16_t i2 = 0;
    double r8 = 0;
    std::string name, code, ci, hc;
    std::u16string w;
    bool flag = false;
    int32_t u4 = 0;
    int8_t i1 = 0;
    float f4 = 0;
    int grp = 0;     // index into the groups
    // -1 stands for no reference and is stored as oid 0. It occurs while load() makes its first
    // inserts, when there is no row to point at yet; the second pass of load() replaces it.
    int peer = -1;   // seq of the row it refers to
    // Valid while alive is true. After a removal the old handle stays here until insertRow()
    // overwrites it, so it must not be used for a dead row.
    oid_t oid = 0;   // in CdRow
    oid_t twin = 0;  // in CdPlain
    bool alive = false;
};

// SQLite receives wide texts as UTF-8 inside the SQL string, so each wide key passes through here
// before it is quoted.
std::string utf8(const std::u16string& w) {
    return dbUtf16ToUtf8(w.data(), w.size());
}

// Texts never hold a quote.
std::string quote(const std::string& text) {
    // Nothing is escaped, so a word with a quote added to any of the word lists would break the
    // SQL text and our query text alike.
    return "'" + text + "'";
}

// A real as SQL text that reads back as the same double.
std::string real(double v) {
    // Seventeen significant digits are enough to restore any double exactly. A float is widened by
    // the call, so 0.1f becomes 0.10000000149011612 and SQLite stores exactly the value the float
    // holds, not 0.1.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// An unset or empty variable gives the fallback. Text without leading digits gives 0, as strtol
// does, and not the fallback.
int envInt(const char* name, int fallback) {
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? int(std::strtol(v, nullptr, 10)) : fallback;
}

// ---- the query language on both sides ----

// One piece of our query: text, or a bound variable (kind, address, table) shown as `shown`.
struct Part {
    // The kind decides which members count. With qText the text is used; with another kind ptr is
    // the address of the variable, read when the query runs, and table is set for references.
    // param stays 0 when SQLite got the value as a literal, which also tells rebind() to leave the
    // variable alone.
    std::string text;
    uint8_t kind = dbQueryElement::qText;
    const void* ptr = nullptr;
    dbTableDescriptor* table = nullptr;
    int param = 0;  // a number or boolean bound on both sides: SQLite's parameter ?param
};

// Both forms of one expression are built in step, so a generator method cannot extend one side and
// forget the other. The query language side is a list of pieces because bound variables interrupt
// its text; the SQL side is one string with literals and ?n in their places.
struct Expr {
    std::vector<Part> ours;
    std::string sql;
};

Expr text(const std::string& ours, const std::string& sql) {
    return {{Part{ours}}, sql};
}

// Joins the expressions in the given order on both sides. The elements of a braced list are
// evaluated from left to right, so random draws made inside the list happen in the order they are
// written and a seed gives the same text again.
Expr cat(std::initializer_list<Expr> items) {
    Expr out;
    for (const Expr& e : items) {
        out.ours.insert(out.ours.end(), e.ours.begin(), e.ours.end());
        out.sql += e.sql;
    }
    return out;
}

// Variables bound into one query; their addresses stay valid while the object lives.
struct Binds {
    // Numbering starts at 1, as SQLite's ?1 does: bound() increments first and then uses the
    // number. A fresh Binds for each query starts the count again.
    int params = 0;  // SQLite parameters so far
    // These are deques because push_back on a deque leaves earlier elements where they are. A
    // vector would move them when it grows, and the addresses already stored in Part::ptr would
    // dangle. The LIMIT values live here too, without a parameter number.
    std::deque<int32_t> int4s;
    std::deque<bool> bools;
    std::deque<int64_t> int8s;
    std::deque<double> reals;
    std::deque<float> floats;
    std::deque<std::string> strings;
    // A variable of kind qVarStringPtr is bound by the address of a char pointer, so the pointer
    // itself needs a lasting home. It points into an element of strings, which must live as long.
    std::deque<const char*> stringPtrs;
    std::deque<std::u16string> wides;
    std::deque<dbReference<CdGroup>> refs;
    std::deque<dbArray<int32_t>> int4Arrays;
    std::deque<dbArray<int64_t>> int8Arrays;
    std::deque<dbArray<dbReference<CdGroup>>> refArrays;
};

class Generator {
  public:
    // The group oids are copied here, so the generator has to be made after load() has inserted
    // the groups. An empty list would leave groupRef() nothing to pick from.
    Generator(uint32_t seed, int rows, std::vector<oid_t> groupOids, dbTableDescriptor* groupTable)
        : rng(seed), nRows(rows), groups(std::move(groupOids)), groupTable(groupTable) {}

    // Gives 0 to n - 1 with both ends included, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(int percent) { return pick(100) < percent; }
    template <class T, size_t N>
    const T& any(const T (&items)[N]) {
        return items[pick(int(N))];
    }

    // Has to point to the current query's Binds before condition() is called, since the value
    // makers below dereference it without a check.
    Binds* binds = nullptr;

    // ---- values ----

    int64_t intKey(const std::string& field) {
        // Four times in a hundred the key lies at or beyond the edge of 32 bits. 4294967297 would
        // be 1 if it were cut to an int32, so a comparison with i4 that narrows its operand
        // selects rows SQLite does not. The values around 1099511627776 also occur in stored i8
        // fields.
        if (chance(4)) {
            static const int64_t far[] = {4294967297LL, -4294967297LL, 2147483647LL,    -2147483648LL,
                                          70000,        -70000,        1099511627776LL, -1099511627776LL};
            return any(far);
        }
        // Each range is a little wider than what is stored, so that keys also miss on both sides.
        // With 2,000 rows seq keys run from -20 to 2019; i8 keys run from -30 to 30 around stored
        // values of -25 to 25, and gnum keys from -2 to 19 around 0 to 17.
        if (field == "seq") return pick(nRows + 40) - 20;
        if (field == "i8") return pick(61) - 30;
        if (field == "grp.gnum") return pick(22) - 2;
        return pick(221) - 110;
    }

    Expr intValue(const std::string& field) { return intValue(intKey(field)); }

    // A scalar variable bound in both languages: SQLite reads it through a numbered parameter, so that both
    // see the value it holds when the query runs.
    Expr bound(uint8_t kind, const void* ptr) {
        // The number goes both into the SQL text and into the Part. Sqlite::select() later finds
        // the variable by that number and reads the same address as our query does, which is what
        // allows a second run with new values and unchanged texts.
        const int n = ++binds->params;
        return {{Part{"", kind, ptr, nullptr, n}}, "?" + std::to_string(n)};
    }

    // New values for the scalar variables bound into `parts` (the query is then run again as it stands).
    void rebind(const std::vector<Part>& parts) {
        // Changes the variables in place through the addresses in the parts, so neither query text
        // has to be rebuilt. Strings, arrays, references and LIMIT values have no parameter number
        // and keep their values, because the SQL side holds them as literals.
        static const double reals[] = {0, 2.25, -1.5, 3.75, 10, 0.5, -5.25, 14.75, 7, 0.1, 1.1, -0.3, 4.75};
        for (const Part& p : parts) {
            if (p.param == 0) continue;
            void* at = const_cast<void*>(p.ptr);  // the variables are the generator's own
            switch (p.kind) {
                // Half the time the variable gets a fresh key, otherwise it moves by -10 to 10,
                // which shifts a range slightly. The sum is made in 64 bits and clamped, so
                // INT32_MAX + 10 stays INT32_MAX and a far key such as 4294967297 becomes
                // INT32_MAX too.
                case dbQueryElement::qVarInt4: {
                    int64_t v = chance(50) ? intKey("") : int64_t(*static_cast<int32_t*>(at)) + pick(21) - 10;
                    *static_cast<int32_t*>(at) = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
                    break;
                }
                case dbQueryElement::qVarInt8:
                    *static_cast<int64_t*>(at) = intKey("");
                    break;
                case dbQueryElement::qVarReal8:
                    *static_cast<double*>(at) = any(reals);
                    break;
                case dbQueryElement::qVarReal4:
                    *static_cast<float*>(at) = float(any(reals));
                    break;
                // A boolean is flipped, not drawn, so that the second run is sure to ask for the
                // other half of the rows.
                case dbQueryElement::qVarBool:
                    *static_cast<bool*>(at) = !*static_cast<bool*>(at);
                    break;
                default:
                    break;
            }
        }
    }

    // The value as a constant or, now and then, a bound int4 or int8 variable.
    Expr intValue(int64_t v) {
        // About three values in ten are bound. Of those that fit an int32, seven in ten become an
        // int4 variable; the others, and those that do not fit, become int8. The rest are written
        // as the same decimal text on both sides.
        const std::string s = std::to_string(v);
        if (chance(30)) {
            if (v >= INT32_MIN && v <= INT32_MAX && chance(70)) {
                binds->int4s.push_back(int32_t(v));
                return bound(dbQueryElement::qVarInt4, &binds->int4s.back());
            }
            binds->int8s.push_back(v);
            return bound(dbQueryElement::qVarInt8, &binds->int8s.back());
        }
        return text(s, s);
    }

    // A value for the float field: a real constant, a bound real8 or a bound real4 (widened when it is read).
    Expr floatValue() {
        // The text and the binding matter for inexact values. A stored 0.1f equals a bound real4
        // holding 0.1, because both widen to 0.10000000149011612, but it is greater than the
        // constant 0.1 or a bound real8 of it. Values such as 2.25 are equal in every form.
        static const char* values[] = {"0", "2.25", "-1.5", "0.1", "1.1", "-0.3", "0.2", "2.7", "-5", "4.75"};
        const char* v = any(values);
        if (chance(25)) {
            binds->floats.push_back(std::strtof(v, nullptr));
            return bound(dbQueryElement::qVarReal4, &binds->floats.back());
        }
        if (chance(20)) {
            binds->reals.push_back(std::strtod(v, nullptr));
            return bound(dbQueryElement::qVarReal8, &binds->reals.back());
        }
        return text(v, v);
    }

    Expr realValue() {
        // Stored r8 values are quarters from -5 to 14.75. So 14.75 is the largest key that can be
        // met, -5.25 lies just below the smallest, and 100.5 is beyond every row.
        static const char* values[] = {"0",   "2.25",  "-1.5",  "3.75", "10",
                                       "0.5", "-5.25", "14.75", "7",    "100.5"};
        const char* v = any(values);
        if (chance(30)) {
            binds->reals.push_back(std::strtod(v, nullptr));
            return bound(dbQueryElement::qVarReal8, &binds->reals.back());
        }
        return text(v, v);
    }

    static std::vector<std::string>& narrowWords() {
        // The same list supplies stored names and query keys, so equality finds rows often. It
        // mixes cases, the empty text and words that are prefixes of others; a_c, a% and %b turn
        // into patterns when the field stands on the pattern side of a LIKE.
        static std::vector<std::string> words = {"a", "ab", "abc", "abd", "b",  "ba",  "bab",
                                                 "c", "ca", "",    "Ab",  "aB", "ABC", "Abd",
                                                 "B", "BA", "cab", "b c", "zz", "a b", "a_c", "a%", "%b"};
        return words;
    }

    std::string narrowKey() {
        // These keys aim at code, which holds K or k followed by 0 to 39. K40 to K44 match no
        // code, and on the case-sensitive field K7 does not find k7.
        if (chance(10)) return "K" + std::to_string(pick(45));
        return narrowWords()[pick(int(narrowWords().size()))];
    }

    Expr narrowValue(const std::string& key) {
        // Three ways to bind one text: the characters themselves, the string object, or a pointer
        // to the characters. Each refers to the copy kept in binds, since key ends with the
        // statement that calls this. SQL gets a literal, so param stays 0 and a rerun leaves these
        // values as they are.
        if (chance(30)) {
            switch (pick(3)) {
                case 0:
                    binds->strings.push_back(key);
                    return {{Part{"", dbQueryElement::qVarString, binds->strings.back().c_str()}},
                            quote(key)};
                case 1:
                    binds->strings.push_back(key);
                    return {{Part{"", dbQueryElement::qVarStdString, &binds->strings.back()}}, quote(key)};
                default:
                    binds->strings.push_back(key);
                    binds->stringPtrs.push_back(binds->strings.back().c_str());
                    return {{Part{"", dbQueryElement::qVarStringPtr, &binds->stringPtrs.back()}}, quote(key)};
            }
        }
        return text(quote(key), quote(key));
    }

    static std::vector<std::u16string>& wideWords() {
        static std::vector<std::u16string> words = {u"a",        u"ab", u"\u4e2d", u"\u4e2d\u6587",
                                                    u"b\u5e33",  u"",   u"A",      u"\u6587a",
                                                    u"ab\u4e2d", u"b",  u"\u5e33", u"ba"};
        return words;
    }

    Expr wideValue(const std::u16string& key) {
        const std::string u = utf8(key);
        // A wide key reaches our query as a bound array of characters, a bound u16string, a
        // wstring('...') constant or a plain quoted constant. SQLite sees the same UTF-8 literal
        // in all four cases.
        if (chance(30)) {
            binds->wides.push_back(key);
            if (chance(50))
                return {{Part{"", dbQueryElement::qVarWString, binds->wides.back().c_str()}}, quote(u)};
            return {{Part{"", dbQueryElement::qVarStdWString, &binds->wides.back()}}, quote(u)};
        }
        if (chance(50)) return text("wstring(" + quote(u) + ")", quote(u));
        return text(quote(u), quote(u));
    }

    std::string pattern(bool wide, bool escape) {
        // The last three entries begin with a backslash and are drawn only when the caller adds
        // the escape clause; without one the backslash would be an ordinary character. Adding an
        // entry means adjusting the 13 and 10 used as bounds below.
        static const char* parts[] = {"a", "b", "ab", "%", "_", "A", "B", "c", " ", "%", "\\%", "\\_", "\\a"};
        std::string out;
        // Gives zero to four pieces. With none and no final percent sign the pattern is empty and
        // matches empty texts only.
        const int n = pick(4) + (chance(70) ? 0 : 1);
        for (int i = 0; i < n; i++) {
            if (wide && chance(15))
                out += "\xE4\xB8\xAD";
            else
                out += parts[pick(escape ? 13 : 10)];
        }
        // A final percent sign makes patterns such as ab%, whose fixed beginning can be turned
        // into a range of an ordered index.
        if (chance(50)) out += "%";
        return out;
    }

    // ---- comparisons ----

    static const char* relation(int k) {
        // k runs from 0 to 5 and means the same operator here and in mirrored(), which holds it
        // with the operands swapped: i4 < 5 at k = 1 becomes 5 > i4. The two arrays must be kept
        // in the same order.
        static const char* rel[] = {"=", "<", "<=", ">", ">=", "<>"};
        return rel[k];
    }
    static const char* mirrored(int k) {
        static const char* rel[] = {"=", ">", ">=", "<", "<=", "<>"};
        return rel[k];
    }

    // field op value, sometimes written value op' field.
    Expr relate(const std::string& ours, const std::string& sql, Expr value) {
        // The operator <> is held to eight in a hundred, because it selects nearly all rows and
        // says little about an index; pick(5) yields the other five operators.
        const int k = chance(8) ? 5 : pick(5);
        if (chance(10)) {
            return cat({value, text(std::string(" ") + mirrored(k) + " " + ours,
                                    std::string(" ") + mirrored(k) + " " + sql)});
        }
        return cat({text(ours + " " + relation(k) + " ", sql + " " + relation(k) + " "), value});
    }

    Expr between(const std::string& ours, const std::string& sql, Expr low, Expr high) {
        // Both bounds belong to the range in either language, and a low bound above the high one
        // selects nothing. Callers pass such bounds on purpose.
        return cat({text(ours + " between ", sql + " BETWEEN "), low, text(" and ", " AND "), high});
    }

    Expr intComparison(const std::string& f, const std::string& sql) {
        switch (pick(8)) {
            case 0:
            case 1: {
                // Mostly bounds in order; equal bounds let a hash index answer.
                int64_t lo = intKey(f), hi = chance(20) ? lo : intKey(f);
                // A quarter of the reversed pairs stay reversed, so that an index scan from a
                // larger to a smaller key is seen to give an empty result.
                if (lo > hi && chance(75)) std::swap(lo, hi);
                return between(f, sql, intValue(lo), intValue(hi));
            }
            case 2: {
                // One to four constants, drawn independently, so a list can hold the same value
                // twice. The record must still be selected once: judge() rejects a repeated oid.
                const int n = pick(4) + 1;
                std::string ours = f + " in (", s = sql + " IN (";
                for (int i = 0; i < n; i++) {
                    const std::string v = std::to_string(intKey(f));
                    ours += (i ? ", " : "") + v;
                    s += (i ? ", " : "") + v;
                }
                return text(ours + ")", s + ")");
            }
            default:
                // Plain equality gets a share of its own besides the one in relate(), since it is
                // the comparison that a hash index can answer.
                if (chance(25)) {
                    Expr v = intValue(f);
                    return cat({text(f + " = ", sql + " = "), v});
                }
                return relate(f, sql, intValue(f));
        }
    }

    // A field IN a bound array of int4 or int8 values.
    Expr inBoundArray(const std::string& f, const std::string& sql, bool wide) {
        // The array may be empty. SQLite accepts the resulting IN () as an empty set, and our
        // query has to select nothing in that case as well.
        const int n = pick(5);
        std::string list;
        if (wide) {
            binds->int8Arrays.emplace_back();
            for (int i = 0; i < n; i++) {
                const int64_t v = intKey(f);
                binds->int8Arrays.back().append(v);
                list += (i ? ", " : "") + std::to_string(v);
            }
            return {{Part{f + " in "}, Part{"", dbQueryElement::qVarArrayOfInt8, &binds->int8Arrays.back()}},
                    sql + " IN (" + list + ")"};
        }
        binds->int4Arrays.emplace_back();
        for (int i = 0; i < n; i++) {
            const int64_t v = intKey(f);
            // A far key does not fit an int4 element, so it is replaced by one from -100 to 99.
            // The SQL list is written from k, the value really appended, and not from v.
            const int32_t k = v >= INT32_MIN && v <= INT32_MAX ? int32_t(v) : int32_t(pick(200) - 100);
            binds->int4Arrays.back().append(k);
            list += (i ? ", " : "") + std::to_string(k);
        }
        return {{Part{f + " in "}, Part{"", dbQueryElement::qVarArrayOfInt4, &binds->int4Arrays.back()}},
                sql + " IN (" + list + ")"};
    }

    Expr groupRef() {
        // The grp column of SQLite's t holds the group's oid as a number, so the oid itself can
        // serve as the literal there. Our side binds a reference variable and passes the
        // descriptor of the group table with it.
        const int g = pick(int(groups.size()));
        binds->refs.push_back(dbReference<CdGroup>(groups[g]));
        return {{Part{"", dbQueryElement::qVarReference, &binds->refs.back(), groupTable}},
                std::to_string(groups[g])};
    }

    // A comparison that an index of CdRow may answer.
    Expr indexed() {
        // The number of cases sets the weight of each kind: i4 comparisons get 3 of 22, LIKE gets
        // 3, and the default takes the last two values. When a case is added, the bound in pick()
        // has to grow with it.
        switch (pick(22)) {
            case 0:
            case 1:
            case 2:
                return intComparison("i4", "t.i4");
            case 3:
                if (chance(30)) return intComparison("i1", "t.i1");
                // Here flag is compared by equality with true or false, in contrast to
                // unindexed(), which uses the bare field as the condition.
                if (chance(20)) {
                    const bool v = chance(50);
                    if (chance(30)) {
                        binds->bools.push_back(v);
                        return cat({text("flag = ", "t.flag = "),
                                    bound(dbQueryElement::qVarBool, &binds->bools.back())});
                    }
                    return text(std::string("flag = ") + (v ? "true" : "false"),
                                std::string("t.flag = ") + (v ? "1" : "0"));
                }
                return intComparison("i8", "t.i8");
            case 4:
                return intComparison("i2", "t.i2");
            case 5:
                return intComparison("seq", "t.seq");
            case 6:
                return chance(50) ? inBoundArray("i4", "t.i4", false) : inBoundArray("i8", "t.i8", true);
            case 7: {
                if (chance(50)) {
                    // The bounds are drawn independently and not sorted, so about half of these
                    // ranges are reversed and must come out empty.
                    if (chance(30)) return between("f4", "t.f4", floatValue(), floatValue());
                    return relate("f4", "t.f4", floatValue());
                }
                if (chance(30)) return between("r8", "t.r8", realValue(), realValue());
                return relate("r8", "t.r8", realValue());
            }
            case 8:
            case 9: {
                // One field for each kind of text index: tree, hash, and the case-insensitive form
                // of both. The SQL needs no special case for ci and hc, because their columns
                // carry the NOCASE collation, which applies to =, <, BETWEEN and IN.
                static const char* fields[] = {"name", "code", "ci", "hc"};
                const std::string f = any(fields);
                if (chance(25))
                    return between(f, "t." + f, narrowValue(narrowKey()), narrowValue(narrowKey()));
                if (chance(20)) {
                    std::string ours = f + " in (", s = "t." + f + " IN (";
                    const int n = pick(3) + 1;
                    for (int i = 0; i < n; i++) {
                        const std::string k = quote(narrowKey());
                        ours += (i ? ", " : "") + k;
                        s += (i ? ", " : "") + k;
                    }
                    return text(ours + ")", s + ")");
                }
                return relate(f, "t." + f, narrowValue(narrowKey()));
            }
            case 10: {
                const std::u16string& k = wideWords()[pick(int(wideWords().size()))];
                if (chance(25)) {
                    return between("w", "t.w", wideValue(k),
                                   wideValue(wideWords()[pick(int(wideWords().size()))]));
                }
                return relate("w", "t.w", wideValue(k));
            }
            case 11:
            case 12:
            case 13: {
                // LIKE: on a T-tree, a hash index or a case-insensitive field; constant or bound pattern.
                static const char* fields[] = {"name", "name", "ci", "w", "code", "hc"};
                // name is listed twice to give the case-sensitive tree more weight than the
                // others.
                const std::string f = any(fields);
                const bool escape = chance(25);
                const bool wide = f == "w";
                const std::string p = pattern(wide, escape);
                const bool noCase = f == "ci" || f == "hc";
                Expr pat;
                if (!wide && chance(30)) {
                    binds->strings.push_back(p);
                    pat = {{Part{"", dbQueryElement::qVarString, binds->strings.back().c_str()}}, quote(p)};
                } else {
                    pat = text(quote(p), quote(p));
                }
                const std::string value = noCase ? "lower(t." + f + ")" : "t." + f;
                Expr e = cat({text(f + " like ", value + " LIKE " + (noCase ? "lower(" : "")), pat,
                              text("", noCase ? ")" : "")});
                // The clause follows the closing parenthesis of lower(), so it belongs to the
                // LIKE. Lowering leaves backslashes, percent signs and underscores as they are, so
                // an escaped character stays escaped.
                if (escape) e = cat({e, text(" escape '\\'", " ESCAPE '\\'")});
                return e;
            }
            case 14: {
                // The prefix form: the records whose field is a prefix of the value.
                const bool wide = chance(30);
                const std::string f = wide ? "w" : "name";
                // The value is two words joined, so several stored words can be prefixes of it.
                // With ab and c it is abc, which the names a, ab, abc and the empty one match; a_c
                // matches as well, since its underscore stands for the b.
                std::string v;
                if (wide)
                    v = utf8(wideWords()[pick(int(wideWords().size()))] +
                             wideWords()[pick(int(wideWords().size()))]);
                else
                    v = narrowWords()[pick(int(narrowWords().size()))] +
                        narrowWords()[pick(int(narrowWords().size()))];
                Expr value;
                if (!wide && chance(40)) {
                    binds->strings.push_back(v);
                    const bool stdString = chance(50);
                    const void* ptr = stdString ? static_cast<const void*>(&binds->strings.back())
                                                : static_cast<const void*>(binds->strings.back().c_str());
                    value = {{Part{"", stdString ? dbQueryElement::qVarStdString : dbQueryElement::qVarString,
                                   ptr}},
                             quote(v)};
                } else if (wide && chance(40)) {
                    binds->wides.push_back(dbUtf8ToUtf16(v.data(), v.size()));
                    value = {{Part{"", dbQueryElement::qVarWString, binds->wides.back().c_str()}}, quote(v)};
                } else {
                    value = text(wide ? "wstring(" + quote(v) + ")" : quote(v), quote(v));
                }
                return cat({value, text(" like " + f + " + " + (wide ? "wstring('%')" : "'%'"),
                                        " LIKE (t." + f + " || '%')")});
            }
            case 15: {
                if (chance(40)) {
                    // Zero to three groups, possibly the same one twice. The empty array must
                    // select nothing, and a repeated group must not bring its rows twice.
                    const int n = pick(4);
                    binds->refArrays.emplace_back();
                    std::string list;
                    for (int i = 0; i < n; i++) {
                        const oid_t g = groups[pick(int(groups.size()))];
                        binds->refArrays.back().append(dbReference<CdGroup>(g));
                        list += (i ? ", " : "") + std::to_string(g);
                    }
                    return {{Part{"grp in "},
                             Part{"", dbQueryElement::qVarArrayOfRef, &binds->refArrays.back(), groupTable}},
                            "t.grp IN (" + list + ")"};
                }
                return cat({text("grp = ", "t.grp = "), groupRef()});
            }
            case 16:
            case 17: {
                // Through the indexed reference to the groups.
                if (chance(30)) {
                    // Every key G0 to G13 belongs to some group, and G0 to G9 to two of them, so
                    // an index lookup of the name can lead to two groups whose rows have to be
                    // united.
                    const std::string k = "G" + std::to_string(pick(14));
                    return cat({text("grp.gname = ", "(SELECT gname FROM g WHERE g.id = t.grp) = "),
                                narrowValue(k)});
                }
                return intComparison("grp.gnum", "(SELECT gnum FROM g WHERE g.id = t.grp)");
            }
            case 18:
            case 19: {
                // Through the indexed reference to another row of the same table.
                if (chance(30)) {
                    // The row is found by u.seq = t.peer because the peer column holds a seq. Our
                    // two tables follow an oid instead, each into its own records. The alias u
                    // keeps the inner row apart from the outer t.
                    return relate("peer.name", "(SELECT u.name FROM t AS u WHERE u.seq = t.peer)",
                                  narrowValue(narrowKey()));
                }
                return intComparison("peer.i4", "(SELECT u.i4 FROM t AS u WHERE u.seq = t.peer)");
            }
            default: {
                // A case-insensitive field compared with a key in another case.
                std::string k = narrowKey();
                // Raises each lower-case ASCII letter with an even chance, so bab can become BaB.
                // Digits, blanks, signs and capitals stay as they are.
                for (char& ch : k) ch = char(chance(50) ? (ch >= 'a' && ch <= 'z' ? ch - 32 : ch) : ch);
                const std::string f = chance(50) ? "ci" : "hc";
                if (chance(30)) return between(f, "t." + f, narrowValue(k), narrowValue(narrowKey()));
                return relate(f, "t." + f, narrowValue(k));
            }
        }
    }

    // A comparison no index answers.
    Expr unindexed() {
        switch (pick(8)) {
            case 0:
            case 1:
                return intComparison("u4", "t.u4");
            case 2:
                return chance(50) ? text("flag", "t.flag") : text("not flag", "NOT t.flag");
            case 3:
                // The arithmetic keeps the condition equal in meaning to one on i4, but the left
                // side is now an expression and not the indexed field.
                return relate("i4 + 0", "(t.i4 + 0)", intValue("i4"));
            case 4:
                return relate("abs(i2)", "abs(t.i2)", intValue("i2"));
            case 5: {
                // Stored names have zero to three letters, so length 4 is met by no name but is
                // still a useful bound for < and <=.
                const std::string v = std::to_string(pick(5));
                return relate("length(name)", "length(t.name)", text(v, v));
            }
            case 6:
                return relate("r8 * 2", "(t.r8 * 2)", realValue());
            default:
                // Some rows hold INT32_MAX or INT32_MIN in i4, and u4 goes from -50 to 50. SQLite
                // adds in 64 bits, so our sum has to be computed without wrapping at 32 bits for
                // the two to agree.
                return relate("i4 + u4", "(t.i4 + t.u4)", intValue("i4"));
        }
    }

    Expr rest() { return unindexed(); }

    Expr member() {
        // About two members in three can use an index. In an OR chain one member without an index
        // forces a look at all rows, so the mixture decides whether a chain can be answered by
        // indexes alone.
        if (chance(65)) return indexed();
        return rest();
    }

    // Operands are put in parentheses so that both languages group them alike. Without these the
    // and of a BETWEEN, a NOT or an OR next to an AND could be read differently on the two sides.
    Expr paren(const Expr& e) { return cat({text("(", "("), e, text(")", ")")}); }

    Expr condition() {
        // Of twenty draws, six give one indexed comparison, four an AND with a rest, four an OR
        // chain, and one each a lone rest, a negation and an OR inside an AND. The last three give
        // no condition.
        switch (pick(20)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
                return indexed();
            case 6:
            case 7:
            case 8:
            case 9: {
                // One rest in four becomes an OR, and one in five gets a further indexed
                // comparison in front, giving shapes such as (indexed) and ((indexed) and (rest)).
                // Both indexed parts are then candidates for the search.
                Expr r = chance(25) ? cat({paren(rest()), text(" or ", " OR "), paren(member())}) : rest();
                if (chance(20)) r = cat({paren(indexed()), text(" and ", " AND "), paren(r)});
                return cat({paren(indexed()), text(" and ", " AND "), paren(r)});
            }
            case 10:
            case 11:
            case 12:
            case 13: {
                // Two to four members drawn independently. One record often satisfies several of
                // them, and the union of their results must hold it once.
                const int n = pick(3) + 2;
                Expr e = paren(member());
                for (int i = 1; i < n; i++) e = cat({e, text(" or ", " OR "), paren(member())});
                return e;
            }
            case 14:
                return rest();
            case 15:
                return cat({text("not ", "NOT "), paren(indexed())});
            case 16: {
                Expr a = cat({paren(indexed()), text(" or ", " OR "), paren(member())});
                return cat({paren(a), text(" and ", " AND "), paren(member())});
            }
            default:
                // An empty condition selects the whole table, in whatever order and limit the
                // query adds. sqlSelect() leaves out WHERE when this text is empty.
                return text("", "");
        }
    }

    // ---- ORDER BY and LIMIT ----

    struct Key {
        // ours and sql are the sort expressions; tuple is the extra column SQLite returns, by
        // which judge() compares records that tie. Two records that tie in the order must have
        // equal tuples, or a permitted swap would be reported as a difference.
        std::string ours, sql, tuple;
    };

    Key orderKey() {
        // grp can be a key because SQLite stores the same oid there. peer is not in the list: our
        // tables hold an oid and SQLite a seq, and these need not sort alike.
        static const char* fields[] = {"i4", "i8", "i2", "r8",   "f4", "i1",  "name", "code",
                                       "ci", "hc", "w",  "flag", "u4", "grp", "seq"};
        if (chance(75)) {
            const std::string f = any(fields);
            // ABC and abc tie under a case-insensitive order, so the tuple is lowered to make them
            // equal; the raw text would differ whenever the two engines place such a pair
            // differently.
            const bool noCase = f == "ci" || f == "hc";
            return {f, "t." + f, noCase ? "lower(t." + f + ")" : "t." + f};
        }
        static const Key exprs[] = {
            {"i4 + i2", "(t.i4 + t.i2)", "(t.i4 + t.i2)"},
            {"length(name)", "length(t.name)", "length(t.name)"},
            {"grp.gnum", "(SELECT gnum FROM g WHERE g.id = t.grp)",
             "(SELECT gnum FROM g WHERE g.id = t.grp)"},
            {"grp.gname", "(SELECT gname FROM g WHERE g.id = t.grp)",
             "(SELECT gname FROM g WHERE g.id = t.grp)"},
            {"peer.i4", "(SELECT u.i4 FROM t AS u WHERE u.seq = t.peer)",
             "(SELECT u.i4 FROM t AS u WHERE u.seq = t.peer)"},
            {"peer.name", "(SELECT u.name FROM t AS u WHERE u.seq = t.peer)",
             "(SELECT u.name FROM t AS u WHERE u.seq = t.peer)"},
            {"name + code", "(t.name || t.code)", "(t.name || t.code)"},
            {"-r8", "(-t.r8)", "(-t.r8)"},
        };
        return any(exprs);
    }

    std::mt19937 rng;
    int nRows;
    std::vector<oid_t> groups;
    dbTableDescriptor* groupTable;
};

// One random query in both languages.
struct Query {
    // The limit exists twice: as pieces of our query in limitText, and as the numbers offset and
    // count, which judge() and sqlSelect() use. keys and descending are parallel vectors and must
    // be extended together.
    Expr where;
    std::vector<Generator::Key> keys;
    std::vector<bool> descending;
    bool total = false;  // the last key is the unique seq
    bool hasLimit = false;
    int32_t offset = 0, count = 0;
    Expr limitText;

    // Used for messages, and also as the real query text for orvexCursor when no variable is
    // bound. It must therefore spell the query exactly as build() assembles it.
    std::string oursText() const {
        std::string out;
        for (const Part& p : where.ours) out += p.kind == dbQueryElement::qText ? p.text : shown(p);
        if (!keys.empty()) {
            out += " order by ";
            for (size_t i = 0; i < keys.size(); i++)
                out += (i ? ", " : "") + keys[i].ours + (descending[i] ? " desc" : "");
        }
        for (const Part& p : limitText.ours) out += p.kind == dbQueryElement::qText ? p.text : shown(p);
        return out;
    }
    // The values SQLite's numbered parameters hold, for messages.
    std::string sqlParameters() const {
        std::string out;
        for (const Part& p : where.ours) {
            if (p.param != 0)
                out +=
                    (out.empty() ? "\n  with " : ", ") + ("?" + std::to_string(p.param)) + " = " + shown(p);
        }
        return out;
    }
    // Looks at the condition and the limit; sort keys are plain text and cannot carry a variable.
    // When it is true, oursText() contains placeholders such as :int4(5), which serve for reading
    // and not for running.
    bool hasBinds() const {
        for (const Part& p : where.ours) {
            if (p.kind != dbQueryElement::qText) return true;
        }
        for (const Part& p : limitText.ours) {
            if (p.kind != dbQueryElement::qText) return true;
        }
        return false;
    }
    std::string sqlSelect(const char* columns, bool withLimit) const {
        // The tuples follow the requested columns. With one key i4 descending this gives SELECT
        // t.id, t.tw, t.i4 FROM t ORDER BY t.i4 DESC, t.seq.
        std::string s = std::string("SELECT ") + columns;
        for (const Generator::Key& k : keys) s += ", " + k.tuple;
        s += " FROM t";
        if (!where.sql.empty()) s += " WHERE " + where.sql;
        s += " ORDER BY ";
        for (size_t i = 0; i < keys.size(); i++) s += keys[i].sql + (descending[i] ? " DESC" : "") + ", ";
        // SQLite's result always ends in the unique seq, even when our query has no order, so a
        // cut at any offset is well defined. After an explicit seq key this last one has no
        // effect.
        s += "t.seq";
        if (withLimit && hasLimit)
            s += " LIMIT " + std::to_string(count) + " OFFSET " + std::to_string(offset);
        return s;
    }

    // Builds our dbQuery; the texts live in `texts`.
    void build(dbQuery& q, std::deque<std::string>& texts) const {
        // Neighbouring texts are gathered into one element and cut only where a variable stands.
        // For i4 = ?, ordered by seq, the query gets three elements: the text up to the variable,
        // the variable, and the rest.
        std::string pending;
        auto flush = [&]() {
            if (pending.empty()) return;
            // The text is copied into the deque before its address is handed to the query, and
            // later additions do not move it. texts therefore has to outlive the dbQuery.
            texts.push_back(pending);
            q.append(dbQueryElement::qText, texts.back().c_str());
            pending.clear();
        };
        auto add = [&](const std::vector<Part>& parts) {
            for (const Part& p : parts) {
                if (p.kind == dbQueryElement::qText) {
                    pending += p.text;
                } else {
                    flush();
                    q.append(p.kind, p.ptr, p.table);
                }
            }
        };
        add(where.ours);
        if (!keys.empty()) {
            pending += " order by ";
            for (size_t i = 0; i < keys.size(); i++)
                pending += (i ? ", " : "") + keys[i].ours + (descending[i] ? " desc" : "");
        }
        add(limitText.ours);
        flush();
        // Without condition, keys and limit nothing was appended above; this gives the query one
        // element all the same.
        if (q.empty()) q.append(dbQueryElement::qText, "");
    }

    static std::string shown(const Part& p) {
        // Reads through the pointers at the time of the call, so after rebind() a message shows
        // the values of the run that failed and not those the query was made with.
        switch (p.kind) {
            case dbQueryElement::qVarInt4:
                return ":int4(" + std::to_string(*static_cast<const int32_t*>(p.ptr)) + ")";
            case dbQueryElement::qVarInt8:
                return ":int8(" + std::to_string(*static_cast<const int64_t*>(p.ptr)) + ")";
            case dbQueryElement::qVarReal4:
                return ":real4(" + real(*static_cast<const float*>(p.ptr)) + ")";
            case dbQueryElement::qVarBool:
                return std::string(":bool(") + (*static_cast<const bool*>(p.ptr) ? "true" : "false") + ")";
            case dbQueryElement::qVarReal8:
                return ":real8(" + std::to_string(*static_cast<const double*>(p.ptr)) + ")";
            case dbQueryElement::qVarString:
                return ":string('" + std::string(static_cast<const char*>(p.ptr)) + "')";
            case dbQueryElement::qVarStringPtr:
                return ":stringPtr('" + std::string(*static_cast<const char* const*>(p.ptr)) + "')";
            case dbQueryElement::qVarStdString:
                return ":stdString('" + *static_cast<const std::string*>(p.ptr) + "')";
            case dbQueryElement::qVarWString: {
                const char16_t* w = static_cast<const char16_t*>(p.ptr);
                return ":wstring('" + utf8(std::u16string(w)) + "')";
            }
            case dbQueryElement::qVarStdWString:
                return ":stdWString('" + utf8(*static_cast<const std::u16string*>(p.ptr)) + "')";
            case dbQueryElement::qVarReference:
                return ":ref(" + std::to_string(static_cast<const dbAnyReference*>(p.ptr)->getOid()) + ")";
            case dbQueryElement::qVarArrayOfInt4: {
                const auto* a = static_cast<const dbArray<int32_t>*>(p.ptr);
                std::string s = ":int4[";
                for (size_t i = 0; i < a->length(); i++) s += (i ? "," : "") + std::to_string((*a)[i]);
                return s + "]";
            }
            case dbQueryElement::qVarArrayOfInt8: {
                const auto* a = static_cast<const dbArray<int64_t>*>(p.ptr);
                std::string s = ":int8[";
                for (size_t i = 0; i < a->length(); i++) s += (i ? "," : "") + std::to_string((*a)[i]);
                return s + "]";
            }
            case dbQueryElement::qVarArrayOfRef: {
                const auto* a = static_cast<const dbArray<dbReference<CdGroup>>*>(p.ptr);
                std::string s = ":ref[";
                for (size_t i = 0; i < a->length(); i++)
                    s += (i ? "," : "") + std::to_string((*a)[i].getOid());
                return s + "]";
            }
            default:
                return ":?";
        }
    }
};

class Sqlite {
  public:
    Sqlite() {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // open is recorded here as a non-fatal failure.
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        exec("PRAGMA case_sensitive_like=ON");
        exec("CREATE TABLE g(id INTEGER PRIMARY KEY, gnum INTEGER, gname TEXT)");
        // id is the oid of the CdRow record and tw that of its CdPlain twin, so one SQL result can
        // be compared with both tables. The order of the columns must match the INSERT in
        // syncPeer(), which names none.
        exec(
            "CREATE TABLE t(id INTEGER PRIMARY KEY, tw INTEGER, seq INTEGER, i4 INTEGER, i8 INTEGER, i2 "
            "INTEGER, "
            "r8 REAL, name TEXT, code TEXT, ci TEXT COLLATE NOCASE, hc TEXT COLLATE NOCASE, w TEXT, flag "
            "INTEGER, "
            "u4 INTEGER, grp INTEGER, peer INTEGER, i1 INTEGER, f4 REAL)");
        for (const char* c : {"seq", "i4", "i8", "i2", "r8", "name", "code", "ci", "hc", "w", "grp", "peer",
                              "flag", "i1", "f4"}) {
            exec(std::string("CREATE INDEX t_") + c + " ON t(" + c + ")");
        }
        exec("CREATE INDEX g_gnum ON g(gnum)");
        exec("CREATE INDEX g_gname ON g(gname)");
    }
    ~Sqlite() { sqlite3_close(db); }
    void exec(const std::string& sql) { orvex::testing::sqliteExec(db, sql); }
    struct Row {
        oid_t id, tw;
        std::string tuple;
    };
    // The rows of the SELECT (id, tw, then key columns folded into one text), or false with an error text.
    bool select(const std::string& sql, const std::vector<Part>& parts, std::vector<Row>& rows,
                std::string& error) {
        sqlite3_stmt* stmt = nullptr;
        // On a failed prepare SQLite leaves the statement null, so there is nothing to finalize on
        // this path.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
            return false;
        }
        for (const Part& p : parts) {
            // Text pieces and values already written as literals have no parameter number. The
            // others are read now, so the statement sees what the last rebind() left in the
            // variables.
            if (p.param == 0) continue;
            switch (p.kind) {
                case dbQueryElement::qVarInt4:
                    sqlite3_bind_int64(stmt, p.param, *static_cast<const int32_t*>(p.ptr));
                    break;
                case dbQueryElement::qVarInt8:
                    sqlite3_bind_int64(stmt, p.param, *static_cast<const int64_t*>(p.ptr));
                    break;
                case dbQueryElement::qVarReal8:
                    sqlite3_bind_double(stmt, p.param, *static_cast<const double*>(p.ptr));
                    break;
                case dbQueryElement::qVarReal4:
                    sqlite3_bind_double(stmt, p.param, *static_cast<const float*>(p.ptr));
                    break;
                case dbQueryElement::qVarBool:
                    sqlite3_bind_int(stmt, p.param, *static_cast<const bool*>(p.ptr) ? 1 : 0);
                    break;
                default:
                    ADD_FAILURE() << "no SQLite binding for kind " << int(p.kind);
            }
        }
        int rc;
        const int columns = sqlite3_column_count(stmt);
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            // Columns 0 and 1 must be the two oids, which is why callers pass t.id, t.tw as the
            // columns; whatever follows is folded into the tuple.
            Row r{oid_t(sqlite3_column_int64(stmt, 0)), oid_t(sqlite3_column_int64(stmt, 1)), ""};
            for (int i = 2; i < columns; i++) {
                const unsigned char* v = sqlite3_column_text(stmt, i);
                r.tuple += v != nullptr ? reinterpret_cast<const char*>(v) : "<null>";
                // The separator ends each column, so that the pairs ab, c and a, bc do not fold
                // into the same text.
                r.tuple += '\x1f';
            }
            rows.push_back(std::move(r));
        }
        // The loop ends on SQLITE_DONE or on an error met while running. The message is fetched
        // before the statement is finalized, and rc still holds the result of the last step for
        // the return value.
        if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE;
    }
    sqlite3* db = nullptr;
};

// The oids a select gives, walked forwards (or backwards from the last), or the select's failure.
struct Outcome {
    std::vector<oid_t> oids;
    std::string error;
};

// Runs the query on the table of R. walk 1 goes from the last record backwards and walk 2 uses
// orvexCursor, which takes plain text; a query with bound variables or with no text at all falls
// through to a dbCursor walked forwards. Select errors and broken counts come back in error for
// the caller to report.
template <class R>
Outcome runCursor(dbQuery& q, int walk, const std::string& textOnly) {
    Outcome out;
    if (walk == 2 && !textOnly.empty()) {
        orvexCursor<R> c;
        const int n = c.selectWhere(textOnly.c_str());
        if (c.selectError()) out.error = c.selectError()->what();
        if (n > 0) {
            int32_t row = 0;
            do {
                // The row number has to follow the walk from 0 without a gap, whatever the oids
                // are.
                if (c.rowNumber != row++)
                    out.error = "row number " + std::to_string(c.rowNumber) + " out of step";
                out.oids.push_back(c.getOid());
            } while (c.next() != nullptr);
        }
        if (size_t(c.selectedCount()) != out.oids.size())
            out.error += " (selectedCount differs from the walk)";
        return out;
    }
    dbCursor<R> c;
    c.selectByQuery(q);
    if (c.selectError()) out.error = c.selectError()->what();
    if (walk == 1) {
        if (c.last() != nullptr) {
            do out.oids.push_back(c.getOid());
            while (c.prev() != nullptr);
        }
        // The backward walk is turned round, so judge() compares one direction only and a wrong
        // prev() chain shows up as an order difference.
        std::reverse(out.oids.begin(), out.oids.end());
    } else if (c.recordOrNull() != nullptr) {
        do out.oids.push_back(c.getOid());
        while (c.next() != nullptr);
    }
    // A record dropped or repeated by next() or prev() makes the walk and the reported count
    // disagree, even if the records seen are right.
    if (size_t(c.selectedCount()) != out.oids.size()) out.error += " (selectedCount differs from the walk)";
    return out;
}

// What is wrong with our oids against SQLite's full, totally ordered result (empty when they agree).
std::string judge(const Query& q, const std::vector<oid_t>& ours, const std::vector<Sqlite::Row>& full,
                  bool twin) {
    // The same SQLite row stands for two records, so the handle to compare depends on the table
    // being judged.
    auto id = [&](const Sqlite::Row& r) { return twin ? r.tw : r.id; };
    std::vector<const Sqlite::Row*> slice;
    const size_t from = q.hasLimit ? size_t(q.offset) : 0;
    // Cuts the window out of the full result. With 6 rows, offset 3 and count 5 the slice is
    // positions 3, 4 and 5; an offset past the end gives an empty slice.
    for (size_t i = from; i < full.size() && (!q.hasLimit || slice.size() < size_t(q.count)); i++)
        slice.push_back(&full[i]);
    std::unordered_map<oid_t, const Sqlite::Row*> matching;
    // Built from the full result and not from the slice: under a LIMIT without a total order our
    // query may rightly keep other matching records than SQLite did.
    for (const Sqlite::Row& r : full) matching[id(r)] = &r;
    std::set<oid_t> seen;
    for (oid_t o : ours) {
        // Together with the size check below this proves set equality when there is no limit: the
        // oids are distinct, each matches, and there are as many as SQLite has.
        if (!seen.insert(o).second) return "record " + std::to_string(o) + " selected twice";
        if (matching.count(o) == 0) return "record " + std::to_string(o) + " does not match in SQLite";
    }
    if (ours.size() != slice.size()) {
        return "ours selected " + std::to_string(ours.size()) + ", SQLite " + std::to_string(slice.size()) +
               " (of " + std::to_string(full.size()) + " matching)";
    }
    if (q.keys.empty()) return "";
    for (size_t i = 0; i < ours.size(); i++) {
        // With a total order the oid at each place is fixed. Otherwise records with equal keys may
        // stand in any order, so the key tuples are compared: for i4 values 5, 5, 3 the two fives
        // may be swapped, but the 3 has to come last.
        if (q.total ? ours[i] != id(*slice[i]) : matching[ours[i]]->tuple != slice[i]->tuple) {
            return "order differs at position " + std::to_string(i) + ": ours " + std::to_string(ours[i]) +
                   " [" + matching[ours[i]]->tuple + "], SQLite " + std::to_string(id(*slice[i])) + " [" +
                   slice[i]->tuple + "]";
        }
    }
    return "";
}

class CursorDifferential : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        // The last part of the temporary folder's path goes into the database name, so shards
        // running side by side in different folders also open under different names.
        const std::string name = "curdiff-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("rows.orv").c_str()));
        // Guards the purpose of the test: if the indexes were missing here, or present on the
        // twin, both tables would be searched in the same way and agreement would say nothing
        // about the index roads.
        ASSERT_NE(rows.findFieldByName("i4")->tTree, 0u);
        ASSERT_NE(rows.findFieldByName("hc")->hashTable, 0u);
        ASSERT_NE(rows.findFieldByName("grp")->hashTable, 0u);
        ASSERT_EQ(plain.findFieldByName("i4")->tTree, 0u);
    }
    void TearDown() override { db.close(); }

    template <class R>
    void fill(R& r, const Model& m, bool twin) {
        r.seq = m.seq;
        r.i4 = m.i4;
        r.i8 = m.i8;
        r.i2 = m.i2;
        r.r8 = m.r8;
        r.name = m.name;
        r.code = m.code;
        r.ci = m.ci;
        r.hc = m.hc;
        r.w = m.w;
        r.flag = m.flag;
        r.u4 = m.u4;
        r.i1 = m.i1;
        r.f4 = m.f4;
        r.grp = dbReference<CdGroup>(groupOids[size_t(m.grp)]);
        // The model stores a position, which is resolved here to the handle in the right table.
        // The row referred to must already be inserted, or a stale or zero handle would be stored.
        // referrers is left alone, since the engine maintains it.
        r.peer = dbReference<R>(m.peer < 0 ? 0
                                : twin     ? model[size_t(m.peer)].twin
                                           : model[size_t(m.peer)].oid);
    }

    void randomize(Model& m, std::mt19937& rng, bool all) {
        // With all set every field is drawn; otherwise each one changes with a chance of one in
        // three or four, so an update moves the record in some indexes and leaves it in place in
        // others. seq and peer are not touched here.
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        static const char* ciWords[] = {"abc", "ABC", "Abc", "abd", "b",  "B",  "ba", "BA",  "bA", "c",
                                        "",    "a",   "A",   "ab",  "aB", "zz", "ZZ", "b c", "B C"};
        const auto& words = Generator::narrowWords();
        const auto& wides = Generator::wideWords();
        // One value in fifty is an end of the int32 range, which puts the extreme keys at the ends
        // of the tree; the rest lie between -100 and 100, so that 2,000 rows share keys often.
        if (all || pick(3) == 0) m.i4 = pick(50) == 0 ? (pick(2) ? INT32_MAX : INT32_MIN) : pick(201) - 100;
        if (all || pick(3) == 0)
            m.i8 = pick(30) == 0 ? (pick(2) ? 1 : -1) * (1099511627776LL + pick(3)) : pick(51) - 25;
        if (all || pick(4) == 0) m.i2 = int16_t(pick(101) - 50);
        // Quarters from -5 to 14.75 are exact in binary, so equality on r8 means the same in both
        // engines.
        if (all || pick(4) == 0) m.r8 = (pick(80) - 20) / 4.0;
        if (all || pick(3) == 0) m.name = words[size_t(pick(int(words.size())))];
        if (all || pick(4) == 0) m.code = (pick(10) == 0 ? "k" : "K") + std::to_string(pick(40));
        // The bound 19 is the length of ciWords. The list holds several spellings of one word,
        // such as abc, ABC and Abc, which are equal keys in the case-insensitive indexes.
        if (all || pick(3) == 0) m.ci = ciWords[pick(19)];
        if (all || pick(3) == 0) m.hc = ciWords[pick(19)];
        if (all || pick(4) == 0) m.w = wides[size_t(pick(int(wides.size())))];
        if (all || pick(4) == 0) m.flag = pick(2) != 0;
        if (all || pick(4) == 0) m.u4 = pick(101) - 50;
        if (all || pick(4) == 0) m.i1 = int8_t(pick(20) == 0 ? (pick(2) ? 127 : -128) : pick(41) - 20);
        // Quarters are exact in a float; 0.1 and its kin are not, and differ from the double of the same
        // text.
        static const float inexact[] = {0.1f, 0.2f, 1.1f, -0.3f, 2.7f};
        if (all || pick(4) == 0) m.f4 = pick(5) == 0 ? inexact[pick(5)] : float(pick(41) - 20) / 4.0f;
        if (all || pick(4) == 0) m.grp = pick(int(groupOids.size()));
    }

    // A live row other than the excepted ones (a record that refers to itself keeps no inverse reference).
    int randomAlive(std::mt19937& rng, int except, int alsoExcept = -1) {
        // Draws until a row fits, so it does not return if no live row remains besides the
        // excepted ones. -1 excepts nobody.
        for (;;) {
            const int k = int(rng() % model.size());
            if (model[size_t(k)].alive && k != except && k != alsoExcept) return k;
        }
    }

    // Rewrites the stored records of row k in both tables from the model, through writable cursors.
    void store(int k) {
        // Both records keep their handles, since the stored ones are changed in place through
        // setCurrent() and update(). The change is not committed here, and SQLite learns of it at
        // the next syncPeer() through dirty.
        dirty.insert(k);
        const Model& m = model[size_t(k)];
        dbCursor<CdRow> a(dbCursorWritable);
        a.setCurrent(dbAnyReference(m.oid));
        fill(*a.operator->(), m, false);
        a.update();
        dbCursor<CdPlain> b(dbCursorWritable);
        b.setCurrent(dbAnyReference(m.twin));
        fill(*b.operator->(), m, true);
        b.update();
    }

    void insertRow(int k) {
        dirty.insert(k);
        Model& m = model[size_t(k)];
        // Each table hands out its own handle, which goes into the model before the row counts as
        // alive. The row named by m.peer must exist by now, because fill() reads its two handles.
        CdRow r{};
        fill(r, m, false);
        m.oid = insertRecord(r).getOid();
        CdPlain p{};
        fill(p, m, true);
        m.twin = insertRecord(p).getOid();
        m.alive = true;
    }

    // Removes row k from both tables, repointing the rows that referred to it first.
    void removeRow(int k, std::mt19937& rng, bool bySelect) {
        // The referring rows get a new target before the record goes, so that no stored reference
        // points to a removed record. The new target is neither the row being removed nor the
        // referring row itself, and store() marks the change for SQLite.
        for (size_t j = 0; j < model.size(); j++) {
            if (model[j].alive && model[j].peer == k) {
                model[j].peer = randomAlive(rng, k, int(j));
                store(int(j));
            }
        }
        const Model& m = model[size_t(k)];
        if (bySelect) {
            int32_t seq = m.seq;
            dbQuery q;
            // The assignment puts in the text and the comma operator then adds the variable, which
            // is bound by address. seq therefore has to live until both selects have run. The
            // query finds one record in each table because seq is unique.
            q = "seq = ", seq;
            dbCursor<CdRow> a(dbCursorWritable);
            ASSERT_EQ(a.selectByQuery(q), 1);
            a.removeSelected();
            dbCursor<CdPlain> b(dbCursorWritable);
            ASSERT_EQ(b.selectByQuery(q), 1);
            b.removeSelected();
        } else {
            dbCursor<CdRow> a(dbCursorWritable);
            a.setCurrent(dbAnyReference(m.oid));
            a.removeCurrent();
            dbCursor<CdPlain> b(dbCursorWritable);
            b.setCurrent(dbAnyReference(m.twin));
            b.removeCurrent();
        }
        // The row keeps its place and values in the model. Being both dead and dirty, it is
        // deleted from SQLite and not inserted again by syncPeer().
        model[size_t(k)].alive = false;
        dirty.insert(k);
    }

    // Between batches of queries: some rows change, some go and some come back, committed; SQLite follows.
    void churn(std::mt19937& rng) {
        for (int n = 0; n < 8; n++) {
            const int k = randomAlive(rng, -1);
            randomize(model[size_t(k)], rng, false);
            if (rng() % 3 == 0) model[size_t(k)].peer = randomAlive(rng, k);
            store(k);
        }
        // Of the three removals the first goes through a selection and the other two through the
        // current record, so every churn uses both ways.
        for (int n = 0; n < 3; n++) removeRow(randomAlive(rng, -1), rng, n == 0);
        for (int n = 0; n < 3; n++) {
            int k = int(rng() % model.size());
            // Looks for a dead row from a random place onwards, wrapping at the end. The count of
            // tries stops the search after one full round, when every row is alive.
            for (size_t tries = 0; model[size_t(k)].alive && tries < model.size(); tries++)
                k = (k + 1) % int(model.size());
            if (model[size_t(k)].alive) break;
            randomize(model[size_t(k)], rng, false);
            // A new target is needed before the insert: removeRow() repoints only live rows, so
            // the peer a dead row remembers may itself have been removed meanwhile.
            model[size_t(k)].peer = randomAlive(rng, k);
            insertRow(k);
        }
        // Our tables are committed first, so the next queries run on the same rows in the engine
        // and in SQLite.
        db.commit();
        syncPeer();
    }

    // SQLite's table t gets the rows changed since the last call.
    void syncPeer() {
        // One transaction for the whole batch. On the first call, at the end of load(), dirty
        // holds every row, so the same code also fills the table.
        peer.exec("BEGIN");
        // Every changed row goes first: a handle freed by one row may have been taken by another.
        for (int k : dirty) peer.exec("DELETE FROM t WHERE seq = " + std::to_string(k));
        for (int k : dirty) {
            const Model& m = model[size_t(k)];
            if (!m.alive) continue;
            char numbers[256];
            // The order is id, tw, seq, i4, i8, i2, r8, as in the CREATE TABLE. The peer written
            // further down is the model's position, which is the seq of the other row.
            std::snprintf(numbers, sizeof numbers, "%u, %u, %d, %d, %lld, %d, %.17g", m.oid, m.twin, m.seq,
                          m.i4, (long long)m.i8, int(m.i2), m.r8);
            peer.exec(std::string("INSERT INTO t VALUES(") + numbers + ", " + quote(m.name) + ", " +
                      quote(m.code) + ", " + quote(m.ci) + ", " + quote(m.hc) + ", " + quote(utf8(m.w)) +
                      ", " + (m.flag ? "1" : "0") + ", " + std::to_string(m.u4) + ", " +
                      std::to_string(groupOids[size_t(m.grp)]) + ", " + std::to_string(m.peer) + ", " +
                      std::to_string(m.i1) + ", " + real(m.f4) + ")");
        }
        peer.exec("COMMIT");
        dirty.clear();
    }

    // Inserts, updates and removes rows (committing after each step) and checks what both tables hold.
    void load(int nRows, uint32_t seed) {
        std::mt19937 rng(seed);
        for (int g = 0; g < 24; g++) {
            CdGroup gr{};
            gr.gnum = g % 18;  // some numbers twice
            gr.gname = "G" + std::to_string(g % 14);
            groupOids.push_back(insertRecord(gr).getOid());
            groupRows.emplace_back(gr.gnum, gr.gname);
        }
        // With 2,000 rows 1,800 go in first; 180 of them are removed again, and the last 200 come
        // in after that.
        const int initial = nRows * 9 / 10;
        model.resize(size_t(nRows));
        for (int k = 0; k < nRows; k++) {
            model[size_t(k)].seq = k;
            randomize(model[size_t(k)], rng, true);
        }
        // These first inserts carry no peer, since most of the rows they could name have no handle
        // yet; the next loop sets the references once all of them exist.
        for (int k = 0; k < initial; k++) insertRow(k);
        db.commit();
        // Every row refers to another; then a share of the rows change their keys.
        for (int k = 0; k < initial; k++) {
            model[size_t(k)].peer = randomAlive(rng, k);
            if (rng() % 5 == 0) randomize(model[size_t(k)], rng, false);
            store(k);
        }
        db.commit();
        // Some go, by a removal of the current record or of a selection.
        for (int n = 0; n < initial / 10; n++) removeRow(randomAlive(rng, -1), rng, n % 3 == 0);
        db.commit();

        // The rest come in (taking the freed handles), and some rows change again.
        for (int k = initial; k < nRows; k++) {
            // Row k is not alive yet, so it cannot be drawn as its own target and needs no
            // exception.
            model[size_t(k)].peer = randomAlive(rng, -1);
            insertRow(k);
        }
        for (int n = 0; n < nRows / 20; n++) {
            const int k = randomAlive(rng, -1);
            randomize(model[size_t(k)], rng, false);
            store(k);
        }
        db.commit();
        verifyStored<CdRow>(false);
        verifyStored<CdPlain>(true);
        verifyInverses();
        // A fatal assertion in the helpers ends only the helper, so the failure has to be asked
        // for here before SQLite is filled.
        if (HasFatalFailure()) return;
        for (int g = 0; g < int(groupOids.size()); g++) {
            peer.exec("INSERT INTO g VALUES(" + std::to_string(groupOids[size_t(g)]) + ", " +
                      std::to_string(groupRows[size_t(g)].first) + ", " + quote(groupRows[size_t(g)].second) +
                      ")");
        }
        syncPeer();
    }

    // Every stored record of the table equals its row of the model.
    template <class R>
    void verifyStored(bool twin) {
        std::unordered_map<oid_t, const Model*> byOid;
        size_t alive = 0;
        for (const Model& m : model) {
            if (m.alive) {
                byOid[twin ? m.twin : m.oid] = &m;
                alive++;
            }
        }
        dbCursor<R> c;
        // Equal counts, together with the check that each record belongs to a live row, show that
        // no removed record is left behind. The do loop relies on at least one record being
        // selected.
        ASSERT_EQ(size_t(c.selectAll()), alive);
        size_t seen = 0;
        do {
            ASSERT_EQ(byOid.count(c.getOid()), 1u);
            const Model& m = *byOid[c.getOid()];
            // The expected record is built by the same fill() that stored it, so references are
            // compared as handles of the table being checked.
            R expected{};
            fill(expected, m, twin);
            ASSERT_EQ(c->seq, expected.seq);
            ASSERT_EQ(c->i4, expected.i4);
            ASSERT_EQ(c->i8, expected.i8);
            ASSERT_EQ(c->i2, expected.i2);
            ASSERT_EQ(c->r8, expected.r8);
            ASSERT_EQ(c->name, expected.name);
            ASSERT_EQ(c->code, expected.code);
            ASSERT_EQ(c->ci, expected.ci);
            ASSERT_EQ(c->hc, expected.hc);
            ASSERT_TRUE(c->w == expected.w);
            ASSERT_EQ(c->flag, expected.flag);
            ASSERT_EQ(c->u4, expected.u4);
            ASSERT_EQ(c->i1, expected.i1);
            ASSERT_EQ(c->f4, expected.f4);
            ASSERT_EQ(c->grp.getOid(), expected.grp.getOid());
            ASSERT_EQ(c->peer.getOid(), expected.peer.getOid());
            seen++;
        } while (c.next() != nullptr);
        ASSERT_EQ(seen, alive);
        db.commit();
    }

    // The inverse fields hold exactly the rows that refer to each row and group (in any order).
    void verifyInverses() {
        // Multisets make an inverse entry stored twice visible. Looking up a row nobody refers to
        // creates an empty set, so its inverse field must be empty too.
        std::map<oid_t, std::multiset<oid_t>> referrers, members;
        for (const Model& m : model) {
            if (!m.alive) continue;
            referrers[model[size_t(m.peer)].oid].insert(m.oid);
            members[groupOids[size_t(m.grp)]].insert(m.oid);
        }
        dbCursor<CdRow> c;
        ASSERT_GT(c.selectAll(), 0);
        do {
            std::multiset<oid_t> got;
            for (size_t i = 0; i < c->referrers.length(); i++) got.insert(c->referrers[i].getOid());
            ASSERT_EQ(got, referrers[c.getOid()]) << "referrers of seq " << c->seq;
        } while (c.next() != nullptr);
        dbCursor<CdGroup> g;
        ASSERT_EQ(size_t(g.selectAll()), groupOids.size());
        do {
            std::multiset<oid_t> got;
            for (size_t i = 0; i < g->members.length(); i++) got.insert(g->members[i].getOid());
            ASSERT_EQ(got, members[g.getOid()]) << "members of group " << g->gname;
        } while (g.next() != nullptr);
        db.commit();
    }

    // Declared first and therefore destroyed last: the database file lies in this folder, and db
    // goes before it. The tables likewise outlive db.
    TempDir dir;
    dbTypedTable<CdGroup> groupTable;
    dbTypedTable<CdRow> rows;
    dbTypedTable<CdPlain> plain;
    RowDb db;
    Sqlite peer;
    std::vector<oid_t> groupOids;
    std::vector<std::pair<int32_t, std::string>> groupRows;
    std::vector<Model> model;
    std::set<int> dirty;  // rows changed since SQLite last followed
};

}  // namespace

// The queries are shared out over shards that CTest runs side by side, each on its own copy of the data.
constexpr int shards = 4;

TEST_P(CursorDifferential, RandomQueriesThroughCursorsAgreeWithSqlite) {
    const uint32_t seed = uint32_t(envInt("CURSOR_DIFF_SEED", 20261216));
    const int shard = GetParam();
    const int total = envInt("CURSOR_DIFF_QUERIES", 10000);
    // The remainder goes to the first shards: 10 queries over 4 shards become 3, 3, 2 and 2.
    const int nQueries = total / shards + (shard < total % shards ? 1 : 0);
    const int nRows = envInt("CURSOR_DIFF_ROWS", 2000);
    const int show = envInt("CURSOR_DIFF_SHOW", 0);
    const auto started = std::chrono::steady_clock::now();
    load(nRows, seed);
    if (HasFatalFailure()) return;
    // Mixes the seed with the shard number, so each shard asks different queries about the same
    // rows. The range passed to generate() is a single element, genSeed itself.
    std::seed_seq shardSeed{seed, uint32_t(shard)};
    uint32_t genSeed = 0;
    shardSeed.generate(&genSeed, &genSeed + 1);
    Generator gen(genSeed, nRows, groupOids, &groupTable);
    int disagreements = 0, ordered = 0, limited = 0, nonEmpty = 0, rerun = 0;
    double sqliteSeconds = 0, indexedSeconds = 0, twinSeconds = 0;
    // The row changes draw from their own generator, so they do not shift the sequence of random
    // numbers from which the queries are made.
    std::mt19937 churnRng(genSeed + 1);
    int churns = 0;
    for (int n = 0; n < nQueries; n++) {
        if (n > 0 && n % 250 == 0) {
            churn(churnRng);
            churns++;
            if (HasFatalFailure()) return;
        }
        // Declared before the query and the dbQuery objects of this round, so the variables they
        // point to are still there while those are in use.
        Binds binds;
        gen.binds = &binds;
        Query q;
        q.where = gen.condition();
        if (gen.chance(55)) {
            const int nKeys = gen.pick(3) + 1;
            for (int i = 0; i < nKeys; i++) {
                q.keys.push_back(gen.orderKey());
                q.descending.push_back(gen.chance(40));
            }
            if (gen.chance(55) && q.keys.back().ours != "seq") {
                q.keys.push_back({"seq", "t.seq", "t.seq"});
                q.descending.push_back(gen.chance(30));
            }
            // Only the last key is examined. If seq stands earlier in the list, judge() compares
            // tuples instead, and these contain seq, so the check is just as strict.
            q.total = q.keys.back().ours == "seq";
        }
        if (gen.chance(35)) {
            q.hasLimit = true;
            // Mostly a count from 0 to 11, at times up to 299. Zero is allowed and has to select
            // nothing, and an offset of up to 399 may lie beyond the end of a small result.
            q.count = gen.pick(4) == 0 ? gen.pick(300) : gen.pick(12);
            q.offset = gen.chance(50) ? gen.pick(gen.chance(80) ? 10 : 400) : 0;
            const bool twoValues = q.offset != 0 || gen.chance(30);
            const bool bound = gen.chance(40);
            if (bound) {
                // These variables have no parameter number, so rebind() skips them. They have to
                // stay equal to q.offset and q.count, which judge() and the SQL text use in both
                // runs. With a single value the offset is 0 and its variable goes unused.
                binds.int4s.push_back(q.offset);
                binds.int4s.push_back(q.count);
                q.limitText = {{Part{" limit "}}, ""};
                if (twoValues) {
                    q.limitText.ours.push_back(
                        Part{"", dbQueryElement::qVarInt4, &binds.int4s[binds.int4s.size() - 2]});
                    q.limitText.ours.push_back(Part{", "});
                }
                q.limitText.ours.push_back(Part{"", dbQueryElement::qVarInt4, &binds.int4s.back()});
            } else {
                q.limitText = text(
                    " limit " + (twoValues ? std::to_string(q.offset) + ", " : "") + std::to_string(q.count),
                    "");
            }
        }
        if (n < show) std::printf("%5d  %s\n", n, q.oursText().c_str());
        if (!q.keys.empty()) ordered++;
        if (q.hasLimit) limited++;

        // One query in ten is walked backwards, and one in eight of the others is meant for
        // orvexCursor, if its text can stand alone.
        const int walk = gen.pick(10) == 0 ? 1 : gen.pick(8) == 0 ? 2 : 0;
        const std::string textOnly = q.hasBinds() ? "" : q.oursText();
        std::deque<std::string> texts;
        // Each table has a query object of its own, which is also used unchanged in the second
        // run, so whatever the object keeps from the first run must cope with new values in its
        // variables.
        dbQuery qi, qp;
        q.build(qi, texts);
        q.build(qp, texts);
        bool hasParams = false;
        for (const Part& p : q.where.ours) hasParams |= p.param != 0;
        // The same query objects run a second time with new values in their scalar variables, now and then.
        const int runs = hasParams && gen.chance(40) ? 2 : 1;
        for (int run = 0; run < runs; run++) {
            if (run == 1) {
                gen.rebind(q.where.ours);
                rerun++;
            }
            std::vector<Sqlite::Row> full, cut;
            std::string error;
            const auto sqliteStart = std::chrono::steady_clock::now();
            // The full result is fetched even for a limited query, because judge() needs all
            // matching rows to tell a permitted choice under a LIMIT from a wrong record.
            Query whole = q;
            whole.hasLimit = false;
            if (!peer.select(whole.sqlSelect("t.id, t.tw", false), q.where.ours, full, error)) {
                ADD_FAILURE() << "SQLite failed: " << error
                              << "\n  SQL:  " << whole.sqlSelect("t.id, t.tw", false);
                disagreements++;
                // Leaves the loop over the runs; the next query starts afresh.
                break;
            }
            if (q.hasLimit && n % 8 == 0) {
                // The harness's own cut of the full result must be SQLite's LIMIT (checked now and then).
                ASSERT_TRUE(peer.select(q.sqlSelect("t.id, t.tw", true), q.where.ours, cut, error)) << error;
                std::vector<oid_t> a, b;
                for (const auto& r : cut) a.push_back(r.id);
                for (size_t i = size_t(q.offset); i < full.size() && b.size() < size_t(q.count); i++) {
                    b.push_back(full[i].id);
                }
                ASSERT_EQ(a, b) << q.sqlSelect("t.id", true);
            }
            // Counted in the first run only, so the figure can be held against the number of
            // queries below.
            if (!full.empty() && run == 0) nonEmpty++;
            sqliteSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sqliteStart).count();

            const auto oursStart = std::chrono::steady_clock::now();
            const Outcome oi = runCursor<CdRow>(qi, walk, textOnly);
            const auto twinStart = std::chrono::steady_clock::now();
            const Outcome op = runCursor<CdPlain>(qp, walk, textOnly);
            db.commit();
            indexedSeconds += std::chrono::duration<double>(twinStart - oursStart).count();
            twinSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - twinStart).count();
            for (int side = 0; side < 2; side++) {
                const Outcome& o = side == 0 ? oi : op;
                std::string problem =
                    o.error.empty() ? judge(q, o.oids, full, side == 1) : "select failed: " + o.error;
                if (problem.empty()) continue;
                disagreements++;
                // The first twelve disagreements are printed in full; later ones are still
                // counted, so a broad failure does not bury its first examples.
                if (disagreements <= 12) {
                    ADD_FAILURE() << (side == 0 ? "indexed table" : "unindexed twin") << " (query " << n
                                  << ", walk " << walk
                                  << (run == 1 ? ", run again with new bound values" : "") << "): " << problem
                                  << "\n  ours: " << q.oursText()
                                  << "\n  SQL:  " << q.sqlSelect("t.id, t.tw", true) << q.sqlParameters();
                }
            }
        }
    }
    // After the churn both tables still hold exactly the model's rows and links.
    verifyStored<CdRow>(false);
    verifyStored<CdPlain>(true);
    verifyInverses();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "seed %u, shard %d of %d: %d random queries (%d with ORDER BY, %d with LIMIT, %d matching some row) "
        "over "
        "%d rows, each on the indexed table and its unindexed twin, %d of them run again with new bound "
        "values, "
        "the rows changed %d times between: %d disagreements, %.1f s (SQLite %.1f s, indexed table %.1f s, "
        "twin "
        "%.1f s)\n",
        seed, shard + 1, shards, nQueries, ordered, limited, nonEmpty, nRows, rerun, churns, disagreements,
        seconds, sqliteSeconds, indexedSeconds, twinSeconds);
    EXPECT_EQ(disagreements, 0);
    // More than half of the queries must match some row. Otherwise a generator that has drifted
    // away from the stored values could pass by comparing empty results.
    EXPECT_GT(nonEmpty, nQueries / 2);
}

// The parameters are 0 to 3, one test for each shard; CTest can run them apart because each loads
// its own database in its own folder.
INSTANTIATE_TEST_SUITE_P(Shards, CursorDifferential, ::testing::Range(0, shards));
