// Differential test of the query compiler and evaluator against SQLite: random records go into both (ours
// packed into a database's object space, SQLite's in an in-memory database through its C API), random
// conditions are written in both languages, and each must select the same records.
//
// The conditions stay within what both define the same way:
// - integers never overflow (every generated expression carries a bound on its magnitude, products are made
//   only while the bound stays below 2^50) and are never divided by zero (divisors are non-zero constants);
// - no NaN and no division of reals by zero;
// - narrow texts are ASCII; wide texts are ASCII and CJK characters of the Basic Multilingual Plane, whose
//   UTF-16 unit order is the code point order that SQLite's BINARY collation gives their UTF-8 bytes; upper()
//   and lower() then agree although SQLite folds ASCII letters only and we use the C.UTF-8 case mapping for
//   wide texts (CJK characters have no case);
// - LIKE runs with PRAGMA case_sensitive_like=ON, and the escape character is never "%" or "_" (our matcher
//   takes "%" as the wildcard before it looks for the escape character, SQLite the other way round);
// - references are never null (every record has a parent), so following one never fails; EXISTS over the
//   array of children is SQLite's EXISTS over a join table, and its body always uses the child (an EXISTS
//   whose body does not use its variable compiles to the body alone, which holds without any child);
// - "x in (e)" is an equality with a one-element list, so the substring test is written "x in '' + e".
// Any remaining difference fails the test with both texts of the condition.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/query_fixture.h"
#include "query/compiler.h"
#include "query/utf_text.h"
#include "sqlite_peer/sqlite_exec.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

struct Row {
    int32_t a;
    int32_t b;
    int64_t c;
    double x;
    double y;
    char* s;
    char16_t* w;
    bool f;
    dbReference<Row> p;
    dbArray<dbReference<Row>> kids;

    ORVEX_DESCRIBE(Row,
                   ORVEX_FIELD(a),
                   ORVEX_FIELD(b),
                   ORVEX_FIELD(c),
                   ORVEX_FIELD(x),
                   ORVEX_FIELD(y),
                   ORVEX_FIELD(s),
                   ORVEX_FIELD(w),
                   ORVEX_FIELD(f),
                   ORVEX_FIELD(p),
                   ORVEX_FIELD(kids))
};

// One expression written in both languages, with a bound on its magnitude (numbers only).
struct Expr {
    std::string ours;
    std::string sql;
    double bound = 0;
};

class Generator {
public:
    explicit Generator(uint32_t seed) : rng(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(int percent) { return pick(100) < percent; }

    // Bound variables of the current condition (their addresses stay valid while the deque lives).
    std::deque<int32_t> int4Params;
    std::vector<Piece> pieces;  // our condition as text pieces and parameters
    std::deque<std::string> texts;

    // Fields are written as "<prefix>a" in our language and "<alias>.a" in SQL.
    std::string prefix = "";
    std::string alias = "t";

    Expr intField() {
        static const char* names[] = {"a", "b", "c"};
        static const double bounds[] = {1000, 1000, 1e6};
        const int i = pick(3);
        if (prefix.empty() && chance(15)) {
            // Through the parent reference.
            return {std::string("p.") + names[i], std::string("(SELECT u.") + names[i] + " FROM t AS u WHERE u.id = " +
                                                      alias + ".p)", bounds[i]};
        }
        return {prefix + names[i], alias + "." + names[i], bounds[i]};
    }

    Expr intConst() {
        const int v = pick(41) - 20;
        return {std::to_string(v), std::to_string(v), double(std::abs(v))};
    }

    Expr intExpr(int depth) {
        if (depth <= 0 || chance(35)) return chance(60) ? intField() : intConst();
        switch (pick(11)) {
            case 0: case 1: {
                Expr l = intExpr(depth - 1), r = intExpr(depth - 1);
                const char* op = pick(2) ? "+" : "-";
                return {"(" + l.ours + " " + op + " " + r.ours + ")", "(" + l.sql + " " + op + " " + r.sql + ")",
                        l.bound + r.bound};
            }
            case 2: {
                Expr l = intExpr(depth - 1), r = intExpr(depth - 1);
                if (l.bound * r.bound > 1e15) return l;
                return {"(" + l.ours + " * " + r.ours + ")", "(" + l.sql + " * " + r.sql + ")", l.bound * r.bound};
            }
            case 3: {
                Expr l = intExpr(depth - 1);
                int k = pick(9) + 1;
                if (chance(30)) k = -k;
                return {"(" + l.ours + " / " + std::to_string(k) + ")", "(" + l.sql + " / " + std::to_string(k) + ")",
                        l.bound};
            }
            case 4: {
                Expr e = intExpr(depth - 1);
                return {"(-(" + e.ours + "))", "(-(" + e.sql + "))", e.bound};
            }
            case 5: {
                Expr e = intExpr(depth - 1);
                return {"abs(" + e.ours + ")", "abs(" + e.sql + ")", e.bound};
            }
            case 6: {
                Expr l = intExpr(depth - 1), r = intExpr(depth - 1);
                const bool isAnd = pick(2);
                return {"(" + l.ours + (isAnd ? " and " : " or ") + r.ours + ")",
                        "(" + l.sql + (isAnd ? " & " : " | ") + r.sql + ")", 2 * std::max(l.bound, r.bound) + 2};
            }
            case 7: {
                Expr e = intExpr(depth - 1);
                return {"(not (" + e.ours + "))", "(~(" + e.sql + "))", e.bound + 1};
            }
            case 8: {
                Expr r = realExpr(depth - 1);
                if (r.bound > 1e15) return intField();
                return {"integer(" + r.ours + ")", "CAST(" + r.sql + " AS INTEGER)", r.bound};
            }
            case 9: {
                Expr s = textExpr(depth - 1, chance(50));
                return {"length(" + s.ours + ")", "length(" + s.sql + ")", 1000};
            }
            default: {
                // A bound int4 variable: read when the condition runs.
                int4Params.push_back(pick(41) - 20);
                return {"\x01", std::to_string(int4Params.back()), double(std::abs(int4Params.back()))};
            }
        }
    }

    Expr realConst() {
        static const char* values[] = {"0.5", "1.25", "2.5", "-3.75", "10.0", "0.0", "100.5", "-0.25"};
        const char* v = values[pick(8)];
        return {v, v, 101};
    }

    Expr realExpr(int depth) {
        if (depth <= 0 || chance(35)) {
            if (chance(60)) {
                const char* name = pick(2) ? "x" : "y";
                return {prefix + name, alias + "." + name, 1000};
            }
            return realConst();
        }
        switch (pick(7)) {
            case 0: case 1: {
                Expr l = realExpr(depth - 1), r = chance(30) ? intExpr(depth - 1) : realExpr(depth - 1);
                const char* op = pick(2) ? "+" : "-";
                return {"(" + l.ours + " " + op + " " + r.ours + ")", "(" + l.sql + " " + op + " " + r.sql + ")",
                        l.bound + r.bound};
            }
            case 2: {
                Expr l = realExpr(depth - 1), r = realExpr(depth - 1);
                if (l.bound * r.bound > 1e15) return l;
                return {"(" + l.ours + " * " + r.ours + ")", "(" + l.sql + " * " + r.sql + ")", l.bound * r.bound};
            }
            case 3: {
                Expr l = realExpr(depth - 1);
                static const char* divisors[] = {"2.0", "0.5", "-4.0", "3.0"};
                const char* k = divisors[pick(4)];
                return {"(" + l.ours + " / " + k + ")", "(" + l.sql + " / " + k + ")", l.bound * 2};
            }
            case 4: {
                Expr e = realExpr(depth - 1);
                return {"(-(" + e.ours + "))", "(-(" + e.sql + "))", e.bound};
            }
            case 5: {
                Expr e = realExpr(depth - 1);
                return {"abs(" + e.ours + ")", "abs(" + e.sql + ")", e.bound};
            }
            default: {
                Expr e = intExpr(depth - 1);
                return {"real(" + e.ours + ")", "CAST(" + e.sql + " AS REAL)", e.bound};
            }
        }
    }

    std::string randomText(bool wide) {
        static const char* ascii[] = {"a", "b", "c", "x", "A", "B", "0", " ", "ab", "ba"};
        static const char* cjk[] = {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE5\xB8\xB3"};  // 中 文 帳
        std::string out;
        const int n = pick(4);
        for (int i = 0; i < n; i++) out += wide && chance(25) ? cjk[pick(3)] : ascii[pick(10)];
        return out;
    }

    Expr textConst(bool wide) {
        // A quoted constant is a narrow (byte) text in our language; a wide one is written wstring('...').
        const std::string t = randomText(wide);
        if (wide) return {"wstring('" + t + "')", "'" + t + "'"};
        return {"'" + t + "'", "'" + t + "'"};
    }

    Expr textExpr(int depth, bool wide) {
        if (depth <= 0 || chance(40)) {
            if (chance(65)) return {prefix + (wide ? "w" : "s"), alias + (wide ? ".w" : ".s")};
            return textConst(wide);
        }
        switch (pick(4)) {
            case 0: {
                Expr l = textExpr(depth - 1, wide), r = textExpr(depth - 1, wide && chance(50));
                return {"(" + l.ours + " + " + r.ours + ")", "(" + l.sql + " || " + r.sql + ")"};
            }
            case 1: {
                Expr e = textExpr(depth - 1, wide);
                return {"upper(" + e.ours + ")", "upper(" + e.sql + ")"};
            }
            case 2: {
                Expr e = textExpr(depth - 1, wide);
                return {"lower(" + e.ours + ")", "lower(" + e.sql + ")"};
            }
            default: {
                if (wide) return {prefix + "w", alias + ".w"};
                Expr e = intExpr(depth - 1);
                return {"string(" + e.ours + ")", "CAST(" + e.sql + " AS TEXT)"};
            }
        }
    }

    std::string pattern(bool wide, bool withEscape) {
        static const char* parts[] = {"%", "_", "a", "b", "x", "A", "\\%", "\\_", "\\a"};
        std::string out;
        const int n = pick(5);
        for (int i = 0; i < n; i++) {
            const int k = pick(withEscape ? 9 : 6);
            if (wide && chance(15)) out += "\xE4\xB8\xAD";
            else out += parts[k];
        }
        return out;
    }

    static const char* relation(int k, bool ours) {
        static const char* ourRel[] = {"=", "<>", "<", "<=", ">", ">=", "!="};
        static const char* sqlRel[] = {"=", "<>", "<", "<=", ">", ">=", "<>"};
        return ours ? ourRel[k] : sqlRel[k];
    }

    Expr comparison(int depth) {
        switch (pick(prefix.empty() ? 13 : 10)) {
            case 0: case 1: case 2: {
                Expr l = intExpr(depth), r = intExpr(depth);
                const int k = pick(7);
                return {l.ours + " " + relation(k, true) + " " + r.ours, l.sql + " " + relation(k, false) + " " + r.sql};
            }
            case 3: case 4: {
                Expr l = realExpr(depth), r = chance(30) ? intExpr(depth) : realExpr(depth);
                const int k = pick(6);
                return {l.ours + " " + relation(k, true) + " " + r.ours, l.sql + " " + relation(k, false) + " " + r.sql};
            }
            case 5: {
                const bool wide = chance(50);
                Expr l = textExpr(depth, wide), r = textExpr(depth, wide && chance(50));
                const int k = pick(6);
                return {l.ours + " " + relation(k, true) + " " + r.ours, l.sql + " " + relation(k, false) + " " + r.sql};
            }
            case 6: {
                const bool wide = chance(50);
                Expr v = textExpr(depth, wide);
                const bool esc = chance(30);
                const std::string p = pattern(wide, esc);
                std::string ours = v.ours + " like '" + p + "'";
                std::string sql = v.sql + " LIKE '" + p + "'";
                if (esc) {
                    ours += " escape '\\'";
                    sql += " ESCAPE '\\'";
                }
                if (chance(20)) return {"not (" + ours + ")", "NOT (" + sql + ")"};
                return {ours, sql};
            }
            case 7: {
                Expr v = intExpr(depth), lo = intExpr(depth), hi = intExpr(depth);
                return {v.ours + " between " + lo.ours + " and " + hi.ours, v.sql + " BETWEEN " + lo.sql + " AND " + hi.sql};
            }
            case 8: {
                Expr v = intExpr(depth);
                std::string ours = v.ours + " in (", sql = v.sql + " IN (";
                const int n = pick(4) + 1;
                for (int i = 0; i < n; i++) {
                    Expr e = intConst();
                    ours += (i ? ", " : "") + e.ours;
                    sql += (i ? ", " : "") + e.sql;
                }
                return {ours + ")", sql + ")"};
            }
            case 9: {
                const bool wide = chance(50);
                // "x in (...)" is a list of one element, an equality: the text operand is not parenthesised.
                Expr part = textConst(wide), whole = textExpr(depth, wide);
                return {part.ours + " in '' + " + whole.ours, "instr('' || " + whole.sql + ", " + part.sql + ") > 0"};
            }
            case 10: {
                // EXISTS over the children, with a condition on the child (and possibly on the record itself).
                prefix = "kids[i].";
                alias = "u";
                Expr body = condition(1);
                prefix = "";
                alias = "t";
                // An EXISTS whose body never uses its variable is the body itself, true or false without any
                // child: the body starts with a use of the child so that both sides quantify over the children.
                return {"exists i:(kids[i].f = kids[i].f and (" + body.ours + "))",
                        "EXISTS (SELECT 1 FROM kids AS k JOIN t AS u ON u.id = k.child WHERE k.parent = t.id AND (" +
                            body.sql + "))"};
            }
            case 11: {
                Expr l = intExpr(depth);
                return {"length(kids) > " + l.ours, "(SELECT count(*) FROM kids AS k WHERE k.parent = t.id) > " + l.sql};
            }
            default:
                if (chance(50)) return {"f", "(t.f <> 0)"};
                return {"p in kids", "EXISTS (SELECT 1 FROM kids AS k WHERE k.parent = t.id AND k.child = t.p)"};
        }
    }

    Expr condition(int depth) {
        if (depth <= 0 || chance(40)) return comparison(2);
        switch (pick(3)) {
            case 0: {
                Expr l = condition(depth - 1), r = condition(depth - 1);
                return {"(" + l.ours + ") and (" + r.ours + ")", "(" + l.sql + ") AND (" + r.sql + ")"};
            }
            case 1: {
                Expr l = condition(depth - 1), r = condition(depth - 1);
                return {"(" + l.ours + ") or (" + r.ours + ")", "(" + l.sql + ") OR (" + r.sql + ")"};
            }
            default: {
                Expr e = condition(depth - 1);
                return {"not (" + e.ours + ")", "NOT (" + e.sql + ")"};
            }
        }
    }

    // Splits our text at the parameter marks into text pieces and bound int4 variables.
    void buildPieces(const std::string& ours) {
        pieces.clear();
        texts.clear();
        size_t start = 0, param = 0;
        for (size_t i = 0; i <= ours.size(); i++) {
            if (i == ours.size() || ours[i] == '\x01') {
                texts.push_back(ours.substr(start, i - start));
                pieces.push_back(Piece(texts.back().c_str()));
                if (i < ours.size()) pieces.push_back(bindInt4(int4Params[param++]));
                start = i + 1;
            }
        }
    }

    std::mt19937 rng;
};

class Sqlite {
public:
    Sqlite() {
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        exec("PRAGMA case_sensitive_like=ON");
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER, x REAL, y REAL, s TEXT, w TEXT, "
             "f INTEGER, p INTEGER)");
        exec("CREATE TABLE kids(parent INTEGER, child INTEGER)");
    }
    ~Sqlite() { sqlite3_close(db); }
    void exec(const std::string& sql) { orvex::testing::sqliteExec(db, sql); }
    // The ids the condition selects, or an error text.
    bool select(const std::string& condition, std::set<oid_t>& ids, std::string& error) {
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT id FROM t WHERE " + condition;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) ids.insert(oid_t(sqlite3_column_int64(stmt, 0)));
        if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE;
    }
    sqlite3* db = nullptr;
};

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "''";
        else out += c;
    }
    return out + "'";
}

TEST(QueryDifferential, RandomConditionsAgreeWithSqlite) {
    dbTypedTable<Row> table;
    RecordStore store;
    Sqlite peer;
    Generator gen(20261216);
    const int nRecords = 120;
    std::deque<std::string> narrowTexts;
    std::deque<std::u16string> wideTexts;
    // Oids are handed out in order, so the record of index i gets the i-th oid: make the records first with
    // placeholder references, then fill in parents and children from the oids.
    std::vector<oid_t> oids;
    std::vector<Row> rows(nRecords);
    for (int i = 0; i < nRecords; i++) {
        Row& r = rows[i];
        r.a = gen.pick(2001) - 1000;
        if (gen.chance(30)) r.a = gen.pick(21) - 10;
        r.b = gen.pick(41) - 20;
        r.c = int64_t(gen.pick(2000001)) - 1000000;
        static const double reals[] = {0.5, -1.25, 2.5, 10.0, 0.0, 100.5, 3.75, -0.25};
        r.x = reals[gen.pick(8)] * (gen.pick(5) + 1);
        r.y = gen.pick(2001) / 4.0 - 250;
        narrowTexts.push_back(gen.randomText(false));
        r.s = narrowTexts.back().data();
        const std::string wideUtf8 = gen.randomText(true);
        wideTexts.push_back(dbUtf8ToUtf16(wideUtf8.data(), wideUtf8.size()));
        r.w = wideTexts.back().data();
        r.f = gen.chance(50);
    }
    // First pass: the records without links, to learn their oids.
    for (Row& r : rows) oids.push_back(store.insert(table, r));
    // Second pass: records again with links (the first pass only gave the oids); the table is re-made.
    RecordStore linked;
    std::vector<oid_t> linkedOids;
    std::vector<std::vector<int>> children(nRecords);
    std::vector<int> parent(nRecords);
    for (int i = 0; i < nRecords; i++) {
        parent[i] = gen.pick(nRecords);
        const int n = gen.pick(4);
        for (int k = 0; k < n; k++) children[i].push_back(gen.pick(nRecords));
    }
    // The linked store hands out the same oids in the same order (same sizes of the table record first).
    for (int i = 0; i < nRecords; i++) {
        Row& r = rows[i];
        r.p = dbReference<Row>(oids[parent[i]]);
        dbArray<dbReference<Row>>::resize(&r.kids, nullptr, children[i].size());
        for (size_t k = 0; k < children[i].size(); k++) r.kids.get()[k] = dbReference<Row>(oids[children[i][k]]);
        linkedOids.push_back(linked.insert(table, r));
    }
    ASSERT_EQ(linkedOids, oids) << "the second store must hand out the same oids";
    for (int i = 0; i < nRecords; i++) {
        const Row& r = rows[i];
        char numbers[256];
        std::snprintf(numbers, sizeof numbers, "%u, %d, %d, %lld, %.17g, %.17g", oids[i], r.a, r.b, (long long)r.c,
                      r.x, r.y);
        const std::u16string& w = wideTexts[i];
        peer.exec(std::string("INSERT INTO t VALUES(") + numbers + ", " + quote(r.s) + ", " +
                  quote(dbUtf16ToUtf8(w.data(), w.size())) + ", " + (r.f ? "1" : "0") + ", " +
                  std::to_string(oids[parent[i]]) + ")");
        for (int k : children[i]) {
            peer.exec("INSERT INTO kids VALUES(" + std::to_string(oids[i]) + ", " + std::to_string(oids[k]) + ")");
        }
    }

    const int nQueries = 12000;
    int disagreements = 0, compiled = 0;
    for (int q = 0; q < nQueries; q++) {
        gen.int4Params.clear();
        Expr cond = gen.condition(3);
        gen.buildPieces(cond.ours);
        std::vector<Piece>& pieces = gen.pieces;
        // Chains of up to 9 pieces (four parameters); longer ones are made again.
        if (pieces.size() > 9) {
            q--;
            continue;
        }
        std::vector<std::unique_ptr<dbQueryElement>> elements;
        for (const Piece& p : pieces) {
            auto e = std::make_unique<dbQueryElement>();
            e->kind = p.kind;
            e->ptr = p.ptr;
            if (!elements.empty()) elements.back()->next = e.get();
            elements.push_back(std::move(e));
        }
        dbCompiledQuery query;
        std::set<oid_t> ours, theirs;
        try {
            ASSERT_TRUE(QueryCompiler::threadCompiler().compile(&table, query, elements.front().get()));
            compiled++;
            for (oid_t o : linked.rows(table)) {
                if (linked.holds(query, table, o)) ours.insert(o);
            }
        } catch (const dbException& e) {
            ADD_FAILURE() << "ours failed: " << e.what() << " @" << e.getArg() << "\n  " << cond.ours;
            disagreements++;
            continue;
        }
        std::string error;
        if (!peer.select(cond.sql, theirs, error)) {
            ADD_FAILURE() << "SQLite failed: " << error << "\n  " << cond.sql;
            disagreements++;
            continue;
        }
        if (ours != theirs) {
            disagreements++;
            if (disagreements <= 10) {
                ADD_FAILURE() << "disagreement (ours " << ours.size() << ", SQLite " << theirs.size() << ")\n  ours: "
                              << cond.ours << "\n  SQL:  " << cond.sql;
            }
        }
    }
    EXPECT_EQ(disagreements, 0);
    EXPECT_EQ(compiled, nQueries);
    std::printf("%d random conditions over %d records, %d disagreements\n", compiled, nRecords, disagreements);
}

}  // namespace
