// The books scenario: the program's record types (voucher headers owning their lines, the chart of accounts),
// a data set of N vouchers of two to five balanced lines, then the program's queries, on the engine and on
// SQLite with the equivalent schema and indexes, in one run:
//   - voucher list between two dates, ordered by date, with every line read;
//   - ledger of one account (every account in turn), its lines in date order with a running balance;
//   - trial balance: the sum of every leaf account;
//   - balance sheet: assets, liabilities, equity and the profit up to a date.
// The two stores must give the same counts and sums (line values are multiples of 0.25, so every sum is exact).
// Indexes as the record types declare them: the header's date (T-tree) and the owner array of lines; SQLite
// gets an index on the header date and on the line's header. Neither has an index on a line's account.
//
//   bench_books            100,000 vouchers (make bench)
//   bench_books --quick    1,000 vouchers (make test)
//   bench_books <n>        n vouchers
// TMPDIR chooses the file system (default /tmp).
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "books_records.h"

using namespace orvex;
using namespace books;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// ---- the data set ----

constexpr int kTypes = 6;          // 1 assets, 2 liabilities, 3 equity, 4 income, 5 costs, 6 expenses
constexpr int kLeavesPerType = 10;
constexpr double kFirstDay = 45292;  // 2024/01/01
constexpr int kDays = 3 * 365;

struct Line {
    int leaf;  // index into the leaves
    double value;
};
struct Entry {
    int32_t id;
    double stamp;
    std::vector<Line> lines;
};

int leafCode(int leaf) { return (leaf / kLeavesPerType + 1) * 1000 + (leaf % kLeavesPerType + 1) * 10; }
int leafType(int leaf) { return leaf / kLeavesPerType + 1; }
constexpr int kLeaves = kTypes * kLeavesPerType;

std::vector<Entry> makeData(int n) {
    std::mt19937 random(20240101);
    std::vector<Entry> out(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        Entry& e = out[size_t(i)];
        e.id = i + 1;
        // Entered roughly in date order, as a bookkeeper does, with a little back-dating.
        e.stamp = kFirstDay + std::max(0, int(int64_t(i) * kDays / n) - int(random() % 5));
        const int count = 2 + int(random() % 4);
        double total = 0;
        for (int k = 0; k < count - 1; k++) {
            const double value = double(int(random() % 400000) - 200000) * 0.25;
            total += value;
            e.lines.push_back({int(random() % kLeaves), value});
        }
        e.lines.push_back({int(random() % kLeaves), -total});
    }
    return out;
}

// What each query gives; the two stores must agree on every figure.
struct Figures {
    int64_t listHeaders = 0, listLines = 0;
    double listAbsSum = 0;
    int64_t ledgerLines = 0;
    double ledgerBalances = 0;  // sum over accounts of the final running balance
    double trialAbsSum = 0, trialSum = 0;
    double sheet[4] = {};  // assets, liabilities, equity, profit
    bool operator==(const Figures& o) const {
        return listHeaders == o.listHeaders && listLines == o.listLines && listAbsSum == o.listAbsSum &&
               ledgerLines == o.ledgerLines && ledgerBalances == o.ledgerBalances && trialAbsSum == o.trialAbsSum &&
               trialSum == o.trialSum && std::equal(sheet, sheet + 4, o.sheet);
    }
};

struct Times {
    double load = 0, list = 0, ledger = 0, trial = 0, sheet = 0;
};

struct Range {
    double from, till, sheetDate;
};

// ---- the engine ----

Times runEngine(const std::string& folder, const std::vector<Entry>& data, const Range& r, Figures& f) {
    Times t;
    dbTypedTable<AccCat> accounts;
    dbTypedTable<Voucher> lines;
    dbTypedTable<GeneralLedger> ledgers;
    orvexDatabase db(dbDatabase::dbAllAccess, 64 * 1024 * 1024);
    const std::string name = "bench-books-" + std::to_string(getpid());
    if (!db.open(name.c_str(), (folder + "/books.orv").c_str())) fail("engine open");

    auto start = Clock::now();
    std::vector<dbReference<AccCat>> leaves;
    for (int type = 1; type <= kTypes; type++) {
        AccCat parent{};
        parent.type = int8_t(type);
        parent.accCode = type * 1000;
        for (int k = 0; k < kLeavesPerType; k++) {
            AccCat leaf{};
            leaf.type = int8_t(type);
            leaf.accCode = leafCode(int(leaves.size()));
            leaves.push_back(insertRecord(leaf));
            parent.childs.append(leaves.back());
        }
        insertRecord(parent);
    }
    for (size_t i = 0; i < data.size(); i++) {
        const Entry& e = data[i];
        GeneralLedger g{};
        g.id = e.id;
        g.transDate.stamp = e.stamp;
        const dbReference<GeneralLedger> header = insertRecord(g);
        for (const Line& l : e.lines) {
            Voucher v{};
            v.accCat = leaves[size_t(l.leaf)];
            v.value = l.value;
            v.generalLedger = header;
            insertRecord(v);
        }
        if (i % 1000 == 999) db.commit();
    }
    db.commit();
    t.load = seconds(start);

    // Voucher list between two dates.
    start = Clock::now();
    {
        double from = r.from, till = r.till;
        dbQuery q;
        q = "transDate.stamp between ", from, " and ", till, " order by transDate.stamp, id";
        dbCursor<GeneralLedger> g;
        dbCursor<Voucher> v;
        if (g.selectByQuery(q) > 0) {
            double lastStamp = -1;
            do {
                if (g->transDate.stamp < lastStamp) fail("engine: voucher list out of date order");
                lastStamp = g->transDate.stamp;
                f.listHeaders++;
                for (size_t k = 0; k < g->vouchers.length(); k++) {
                    v.moveTo(dbReference<Voucher>(g->vouchers.at(k)));
                    f.listLines++;
                    f.listAbsSum += std::fabs(v->value);
                }
            } while (g.next() != nullptr);
        }
    }
    t.list = seconds(start);

    // Ledger of each account: lines in date order with a running balance.
    start = Clock::now();
    {
        dbReference<AccCat> account;
        dbQuery q;
        q = "accCat = ", account;
        dbCursor<Voucher> v;
        dbCursor<GeneralLedger> g;
        std::vector<std::pair<double, double>> rows;
        for (const auto& leaf : leaves) {
            account = leaf;
            rows.clear();
            if (v.selectByQuery(q) > 0) {
                do {
                    g.moveTo(v->generalLedger);
                    rows.emplace_back(g->transDate.stamp, v->value);
                } while (v.next() != nullptr);
            }
            std::stable_sort(rows.begin(), rows.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            double balance = 0;
            for (const auto& row : rows) balance += row.second;
            f.ledgerLines += int64_t(rows.size());
            f.ledgerBalances += std::fabs(balance);
        }
    }
    t.ledger = seconds(start);

    // Trial balance over every leaf account.
    start = Clock::now();
    {
        dbCursor<AccCat> a;
        dbCursor<Voucher> v;
        dbReference<AccCat> account;
        dbQuery q;
        q = "accCat = ", account;
        if (a.selectWhere("length(childs) = 0 order by accCode") != kLeaves) fail("engine: leaf accounts");
        do {
            account = a.currentRef();
            double sum = 0;
            if (v.selectByQuery(q) > 0) {
                do sum += v->value; while (v.next() != nullptr);
            }
            f.trialAbsSum += std::fabs(sum);
            f.trialSum += sum;
        } while (a.next() != nullptr);
    }
    t.trial = seconds(start);

    // Balance sheet up to a date.
    start = Clock::now();
    {
        int32_t type = 0;
        double till = r.sheetDate;
        dbQuery q;
        q = "accCat.type = ", type, " and generalLedger.transDate.stamp <= ", till;
        dbCursor<Voucher> v;
        for (type = 1; type <= kTypes; type++) {
            double sum = 0;
            if (v.selectByQuery(q) > 0) {
                do sum += v->value; while (v.next() != nullptr);
            }
            f.sheet[std::min(type, 4) - 1] += type >= 4 ? -sum : sum;
        }
    }
    t.sheet = seconds(start);
    db.commit();
    db.close();
    return t;
}

// ---- SQLite ----

void sql(sqlite3* db, const char* text) {
    char* error = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK) fail(std::string("sqlite: ") + text + ": " + error);
}

sqlite3_stmt* prepare(sqlite3* db, const char* text) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK) fail(std::string("sqlite prepare: ") + text);
    return st;
}

void step(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) fail("sqlite step");
    sqlite3_reset(st);
}

Times runSqlite(const std::string& folder, const std::vector<Entry>& data, const Range& r, Figures& f) {
    Times t;
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + "/books.db").c_str(), &db) != SQLITE_OK) fail("sqlite open");
    sql(db, "PRAGMA synchronous=FULL");
    sql(db, "CREATE TABLE acccat(id INTEGER PRIMARY KEY, type INTEGER, acccode INTEGER, parent INTEGER)");
    sql(db, "CREATE TABLE generalledger(oid INTEGER PRIMARY KEY, id INTEGER, transdate REAL, remark TEXT, type INTEGER)");
    sql(db, "CREATE INDEX generalledger_date ON generalledger(transdate)");
    sql(db, "CREATE TABLE voucher(oid INTEGER PRIMARY KEY, acccat INTEGER, description TEXT, value REAL, "
            "generalledger INTEGER)");
    sql(db, "CREATE INDEX voucher_ledger ON voucher(generalledger)");

    auto start = Clock::now();
    sql(db, "BEGIN");
    sqlite3_stmt* acc = prepare(db, "INSERT INTO acccat(id, type, acccode, parent) VALUES(?, ?, ?, ?)");
    for (int type = 1; type <= kTypes; type++) {
        sqlite3_bind_int(acc, 1, 1000 + type);
        sqlite3_bind_int(acc, 2, type);
        sqlite3_bind_int(acc, 3, type * 1000);
        sqlite3_bind_null(acc, 4);
        step(acc);
    }
    for (int leaf = 0; leaf < kLeaves; leaf++) {
        sqlite3_bind_int(acc, 1, leaf + 1);
        sqlite3_bind_int(acc, 2, leafType(leaf));
        sqlite3_bind_int(acc, 3, leafCode(leaf));
        sqlite3_bind_int(acc, 4, 1000 + leafType(leaf));
        step(acc);
    }
    sqlite3_finalize(acc);
    sqlite3_stmt* gl = prepare(db, "INSERT INTO generalledger(id, transdate, type) VALUES(?, ?, 0)");
    sqlite3_stmt* line = prepare(db, "INSERT INTO voucher(acccat, value, generalledger) VALUES(?, ?, ?)");
    for (size_t i = 0; i < data.size(); i++) {
        const Entry& e = data[i];
        sqlite3_bind_int(gl, 1, e.id);
        sqlite3_bind_double(gl, 2, e.stamp);
        step(gl);
        const sqlite3_int64 header = sqlite3_last_insert_rowid(db);
        for (const Line& l : e.lines) {
            sqlite3_bind_int(line, 1, l.leaf + 1);
            sqlite3_bind_double(line, 2, l.value);
            sqlite3_bind_int64(line, 3, header);
            step(line);
        }
        if (i % 1000 == 999) {
            sql(db, "COMMIT");
            sql(db, "BEGIN");
        }
    }
    sql(db, "COMMIT");
    sqlite3_finalize(gl);
    sqlite3_finalize(line);
    t.load = seconds(start);

    start = Clock::now();
    {
        sqlite3_stmt* q = prepare(db,
            "SELECT g.oid, v.value FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
            "WHERE g.transdate BETWEEN ? AND ? ORDER BY g.transdate, g.id, v.oid");
        sqlite3_bind_double(q, 1, r.from);
        sqlite3_bind_double(q, 2, r.till);
        sqlite3_int64 last = -1;
        while (sqlite3_step(q) == SQLITE_ROW) {
            const sqlite3_int64 header = sqlite3_column_int64(q, 0);
            if (header != last) f.listHeaders++, last = header;
            f.listLines++;
            f.listAbsSum += std::fabs(sqlite3_column_double(q, 1));
        }
        sqlite3_finalize(q);
    }
    t.list = seconds(start);

    start = Clock::now();
    {
        sqlite3_stmt* q = prepare(db,
            "SELECT g.transdate, v.value FROM voucher v JOIN generalledger g ON g.oid = v.generalledger "
            "WHERE v.acccat = ? ORDER BY g.transdate");
        for (int leaf = 0; leaf < kLeaves; leaf++) {
            sqlite3_bind_int(q, 1, leaf + 1);
            double balance = 0;
            while (sqlite3_step(q) == SQLITE_ROW) {
                balance += sqlite3_column_double(q, 1);
                f.ledgerLines++;
            }
            sqlite3_reset(q);
            f.ledgerBalances += std::fabs(balance);
        }
        sqlite3_finalize(q);
    }
    t.ledger = seconds(start);

    start = Clock::now();
    {
        sqlite3_stmt* leaves = prepare(db,
            "SELECT a.id FROM acccat a WHERE NOT EXISTS (SELECT 1 FROM acccat c WHERE c.parent = a.id) "
            "ORDER BY a.acccode");
        sqlite3_stmt* q = prepare(db, "SELECT total(value) FROM voucher WHERE acccat = ?");
        int count = 0;
        while (sqlite3_step(leaves) == SQLITE_ROW) {
            count++;
            sqlite3_bind_int64(q, 1, sqlite3_column_int64(leaves, 0));
            if (sqlite3_step(q) != SQLITE_ROW) fail("sqlite trial balance");
            const double sum = sqlite3_column_double(q, 0);
            sqlite3_reset(q);
            f.trialAbsSum += std::fabs(sum);
            f.trialSum += sum;
        }
        if (count != kLeaves) fail("sqlite: leaf accounts");
        sqlite3_finalize(q);
        sqlite3_finalize(leaves);
    }
    t.trial = seconds(start);

    start = Clock::now();
    {
        sqlite3_stmt* q = prepare(db,
            "SELECT total(v.value) FROM voucher v JOIN acccat a ON a.id = v.acccat "
            "JOIN generalledger g ON g.oid = v.generalledger WHERE a.type = ? AND g.transdate <= ?");
        for (int type = 1; type <= kTypes; type++) {
            sqlite3_bind_int(q, 1, type);
            sqlite3_bind_double(q, 2, r.sheetDate);
            if (sqlite3_step(q) != SQLITE_ROW) fail("sqlite balance sheet");
            const double sum = sqlite3_column_double(q, 0);
            sqlite3_reset(q);
            f.sheet[std::min(type, 4) - 1] += type >= 4 ? -sum : sum;
        }
        sqlite3_finalize(q);
    }
    t.sheet = seconds(start);
    sqlite3_close(db);
    return t;
}

void row(const char* what, double engine, double sqlite) {
    std::printf("%-40s %12.4f %12.4f %10.2f\n", what, engine, sqlite, sqlite / engine);
}

}  // namespace

int main(int argc, char** argv) {
    int n = 100000;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) n = 1000;
    else if (argc > 1) n = std::max(10, std::atoi(argv[1]));
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench-books-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "bench_books: mkdtemp %s failed\n", folder.c_str());
        return 1;
    }
    int status = 0;
    try {
        const std::vector<Entry> data = makeData(n);
        // A quarter in the middle of the three years; the balance sheet at the end of the second year.
        const Range range{kFirstDay + 400, kFirstDay + 490, kFirstDay + 730};
        Figures fe, fs;
        const Times te = runEngine(folder, data, range, fe);
        const Times ts = runSqlite(folder, data, range, fs);
        std::printf("books benchmark: %d vouchers, %d leaf accounts\n", n, kLeaves);
        std::printf("%-40s %12s %12s %10s\n", "seconds", "engine", "SQLite", "x SQLite");
        row("load (commit every 1,000 vouchers)", te.load, ts.load);
        row("voucher list between two dates", te.list, ts.list);
        row("ledger of every account", te.ledger, ts.ledger);
        row("trial balance over every leaf", te.trial, ts.trial);
        row("balance sheet sums", te.sheet, ts.sheet);
        std::printf("ratios: SQLite time / engine time (above 1 the engine is faster)\n");
        std::printf("figures: list %lld vouchers %lld lines %.2f; ledgers %lld lines %.2f; trial %.2f (net %.2f); "
                    "sheet %.2f %.2f %.2f profit %.2f\n",
                    (long long)fe.listHeaders, (long long)fe.listLines, fe.listAbsSum, (long long)fe.ledgerLines,
                    fe.ledgerBalances, fe.trialAbsSum, fe.trialSum, fe.sheet[0], fe.sheet[1], fe.sheet[2], fe.sheet[3]);
        if (!(fe == fs)) {
            std::printf("SQLite figures: list %lld vouchers %lld lines %.2f; ledgers %lld lines %.2f; trial %.2f (net %.2f); "
                        "sheet %.2f %.2f %.2f profit %.2f\n",
                        (long long)fs.listHeaders, (long long)fs.listLines, fs.listAbsSum, (long long)fs.ledgerLines,
                        fs.ledgerBalances, fs.trialAbsSum, fs.trialSum, fs.sheet[0], fs.sheet[1], fs.sheet[2],
                        fs.sheet[3]);
            fail("the engine and SQLite disagree");
        }
        // Every voucher balances: the leaves sum to zero, and the balance sheet accounts sum to the profit.
        if (fe.listHeaders == 0 || fe.trialSum != 0 || fe.sheet[0] + fe.sheet[1] + fe.sheet[2] != fe.sheet[3])
            fail("the data set gave empty or unbalanced figures");
        std::printf("the engine and SQLite agree on every figure\n");
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "bench_books: %s\n", ex.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
