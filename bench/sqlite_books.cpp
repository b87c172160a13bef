/*
 * Fills a SQLite database with a planned set of books and answers the balance questions from it in
 * two ways. The free functions prepare a statement per call and leave the summing to SQL; Tuned
 * keeps its statements prepared and adds up rows in C++. Both take the same path: find the latest
 * closing before the instant, start from its values of categories 1 to 3, then add the lines dated
 * after it. The schema must exist before loadBooks runs or a Tuned is built, and chart index + 1
 * is the account id throughout.
 */
#include "sqlite_books.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "codepage.h"

namespace sqlitebooks {

// SQLite allocates the error text, so it is copied into a string and released with sqlite3_free
// before the throw; otherwise each failure would leak it. The failing statement's text goes into
// the message.
void sql(sqlite3* db, const char* text) {
    char* error = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "";
        sqlite3_free(error);
        throw std::runtime_error(std::string("sqlite: ") + text + ": " + message);
    }
}

// The -1 makes SQLite read the text up to its terminating zero. On failure SQLite leaves the
// handle null, so there is nothing to finalize before throwing, and the reason is read from the
// connection.
sqlite3_stmt* prepare(sqlite3* db, const char* text) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("sqlite prepare: ") + text + ": " + sqlite3_errmsg(db));
    }
    return st;
}

// Resetting makes the statement ready for new bindings and another run. SQLite keeps the old
// bindings across a reset, so a caller that loops must bind again every parameter that changes.
void step(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("sqlite step");
    sqlite3_reset(st);
}

size_t touchTexts(sqlite3_stmt* st, std::initializer_list<int> columns) {
    size_t bytes = 0;
    for (int c : columns) {
        // The text is fetched first because that call settles the UTF-8 form whose length
        // sqlite3_column_bytes then reports. A NULL column gives a null pointer and adds nothing.
        if (sqlite3_column_text(st, c) != nullptr) bytes += size_t(sqlite3_column_bytes(st, c));
    }
    return bytes;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        // A high surrogate takes the next unit with it, and ++i keeps that unit from being encoded
        // again. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which needs the
        // four-byte form below.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += char(0xC0 | c >> 6), out += char(0x80 | (c & 63));
        else if (c < 0x10000) out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 63)), out += char(0x80 | (c & 63));
        else {
            out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 63));
            out += char(0x80 | (c >> 6 & 63)), out += char(0x80 | (c & 63));
        }
    }
    return out;
}

void createSchema(sqlite3* db, bool lineAccountIndex) {
    sql(db, "PRAGMA synchronous=FULL");
    // In SQLite an INTEGER PRIMARY KEY column is the row id itself. The ids can therefore be
    // given, as for the chart here, or left to SQLite and read back with
    // sqlite3_last_insert_rowid, as loadBooks does for headers and closings.
    sql(db, "CREATE TABLE acccat(id INTEGER PRIMARY KEY, type INTEGER, acccode INTEGER, chinese TEXT, "
            "searchkey BLOB, parent INTEGER)");
    sql(db, "CREATE TABLE generalledger(oid INTEGER PRIMARY KEY, id INTEGER, transdate REAL, remark TEXT, "
            "type INTEGER)");
    sql(db, "CREATE INDEX generalledger_date ON generalledger(transdate)");
    sql(db, "CREATE TABLE voucher(oid INTEGER PRIMARY KEY, acccat INTEGER, description TEXT, value REAL, "
            "generalledger INTEGER)");
    sql(db, "CREATE INDEX voucher_ledger ON voucher(generalledger)");
    if (lineAccountIndex) sql(db, "CREATE INDEX voucher_account ON voucher(acccat)");
    sql(db, "CREATE TABLE yearend(oid INTEGER PRIMARY KEY, transdate REAL, profitlost REAL)");
    sql(db, "CREATE INDEX yearend_date ON yearend(transdate)");
    sql(db, "CREATE TABLE yearendvalue(oid INTEGER PRIMARY KEY, acccat INTEGER, value REAL, yearend INTEGER)");
    sql(db, "CREATE INDEX yearendvalue_closing ON yearendvalue(yearend)");
}

void loadBooks(sqlite3* db, const bookgen::BookPlan& plan) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    sql(db, "BEGIN");
    sqlite3_stmt* acc = prepare(db, "INSERT INTO acccat VALUES(?, ?, ?, ?, ?, ?)");
    for (size_t i = 0; i < chart.size(); i++) {
        const bookgen::Account& a = chart[i];
        const std::string name = utf8(a.name), key = codepage::unicodeToBig5(a.name);
        // Chart index 0 becomes id 1. Parents, voucher lines and closing values get the same + 1,
        // and the lookups in the chart subtract it again.
        sqlite3_bind_int(acc, 1, int(i) + 1);
        sqlite3_bind_int(acc, 2, a.type);
        sqlite3_bind_int(acc, 3, a.code);
        sqlite3_bind_text(acc, 4, name.c_str(), -1, SQLITE_TRANSIENT);
        // The Big5 key is bound as a blob with its explicit length, so it is stored byte for byte
        // and never treated as UTF-8 text.
        sqlite3_bind_blob(acc, 5, key.data(), int(key.size()), SQLITE_TRANSIENT);
        // A negative parent marks an account without one and is stored as NULL. The null has to be
        // bound explicitly, since the binding of the previous account would otherwise still be in
        // place.
        if (a.parent >= 0) sqlite3_bind_int(acc, 6, a.parent + 1);
        else sqlite3_bind_null(acc, 6);
        step(acc);
    }
    sqlite3_finalize(acc);
    sql(db, "COMMIT");
    sql(db, "BEGIN");
    sqlite3_stmt* gl = prepare(db, "INSERT INTO generalledger(id, transdate, remark, type) VALUES(?, ?, ?, 0)");
    sqlite3_stmt* line =
        prepare(db, "INSERT INTO voucher(acccat, description, value, generalledger) VALUES(?, ?, ?, ?)");
    for (size_t i = 0; i < plan.vouchers.size(); i++) {
        const bookgen::PlannedVoucher& v = plan.vouchers[i];
        const std::string remark = utf8(v.remark);
        sqlite3_bind_int(gl, 1, v.id);
        sqlite3_bind_double(gl, 2, v.stamp);
        sqlite3_bind_text(gl, 3, remark.c_str(), -1, SQLITE_TRANSIENT);
        step(gl);
        // Read before any line is inserted, because each insert into voucher changes the
        // connection's last row id.
        const sqlite3_int64 header = sqlite3_last_insert_rowid(db);
        for (const bookgen::PlannedLine& l : v.lines) {
            const std::string description = utf8(l.description);
            sqlite3_bind_int(line, 1, l.account + 1);
            sqlite3_bind_text(line, 2, description.c_str(), -1, SQLITE_TRANSIENT);
            // Cents become a REAL in whole units: 12345 is stored as 123.45. The readers round
            // back to cents where they need exact sums.
            sqlite3_bind_double(line, 3, double(l.cents) / 100.0);
            sqlite3_bind_int64(line, 4, header);
            step(line);
        }
        // Commits after the vouchers at index 999, 1999 and so on, and opens the next transaction
        // at once. With 2,500 vouchers the last 500 are stored by the COMMIT after the loop; with
        // exactly 1,000 that last transaction is empty.
        if (i % 1000 == 999) {
            sql(db, "COMMIT");
            sql(db, "BEGIN");
        }
    }
    sql(db, "COMMIT");
    sqlite3_finalize(gl);
    sqlite3_finalize(line);
    sqlite3_stmt* ye = prepare(db, "INSERT INTO yearend(transdate, profitlost) VALUES(?, ?)");
    sqlite3_stmt* yv = prepare(db, "INSERT INTO yearendvalue(acccat, value, yearend) VALUES(?, ?, ?)");
    for (const bookgen::PlannedClosing& c : plan.closings) {
        sql(db, "BEGIN");
        sqlite3_bind_double(ye, 1, c.stamp);
        sqlite3_bind_double(ye, 2, double(c.profitLostCents) / 100.0);
        step(ye);
        // Taken before the values are inserted, for the same reason as a voucher's header: their
        // inserts replace the last row id.
        const sqlite3_int64 closing = sqlite3_last_insert_rowid(db);
        for (const auto& [leaf, value] : c.values) {
            sqlite3_bind_int(yv, 1, leaf + 1);
            sqlite3_bind_double(yv, 2, double(value) / 100.0);
            sqlite3_bind_int64(yv, 3, closing);
            step(yv);
        }
        sql(db, "COMMIT");
    }
    sqlite3_finalize(ye);
    sqlite3_finalize(yv);
}

// The index on transdate lets SQLite go straight to the newest matching row instead of sorting. An
// empty result means that no closing precedes the instant, and callers then count from the
// beginning.
std::optional<Closing> latestClosing(sqlite3* db, double at, bool strictly) {
    sqlite3_stmt* latest = prepare(db, strictly
        ? "SELECT oid, transdate FROM yearend WHERE transdate < ? ORDER BY transdate DESC LIMIT 1"
        : "SELECT oid, transdate FROM yearend WHERE transdate <= ? ORDER BY transdate DESC LIMIT 1");
    sqlite3_bind_double(latest, 1, at);
    std::optional<Closing> found;
    if (sqlite3_step(latest) == SQLITE_ROW)
        found = Closing{sqlite3_column_int64(latest, 0), sqlite3_column_double(latest, 1)};
    sqlite3_finalize(latest);
    return found;
}

std::map<int, double> trialBalances(sqlite3* db, double at) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    std::map<int, double> balance;
    // A closing made exactly at `at` is not used. The balances at that instant come from the
    // closing before it plus the lines since.
    const std::optional<Closing> closing = latestClosing(db, at, true);
    if (closing) {
        sqlite3_stmt* values = prepare(db, "SELECT acccat, value FROM yearendvalue WHERE yearend = ?");
        sqlite3_bind_int64(values, 1, closing->oid);
        while (sqlite3_step(values) == SQLITE_ROW) {
            const int id = sqlite3_column_int(values, 0);
            // Only categories 1 to 3 carry over a closing; the others start again from zero and
            // hold just the lines dated after it.
            if (chart[size_t(id - 1)].type <= 3) balance[id] = sqlite3_column_double(values, 1);
        }
        sqlite3_finalize(values);
    }
    sqlite3_stmt* sums = prepare(db,
        "SELECT v.acccat, TOTAL(v.value) FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
        "WHERE g.transdate > ? AND g.transdate <= ? GROUP BY v.acccat");
    // Without a closing the lower bound lies below any real date, so every line up to `at` is
    // counted.
    sqlite3_bind_double(sums, 1, closing ? closing->stamp : -1e300);
    sqlite3_bind_double(sums, 2, at);
    while (sqlite3_step(sums) == SQLITE_ROW)
        balance[sqlite3_column_int(sums, 0)] += sqlite3_column_double(sums, 1);
    sqlite3_finalize(sums);
    return balance;
}

std::array<int64_t, 5> sheetTotals(sqlite3* db, double to) {
    const std::optional<Closing> latest = latestClosing(db, to, true);
    const bool hasClosing = latest.has_value();
    const sqlite3_int64 closing = hasClosing ? latest->oid : 0;
    const double closingDate = hasClosing ? latest->stamp : -1e300;
    int64_t byType[9] = {};
    if (hasClosing) {
        // Each value is rounded to whole cents before summing, so the sum is exact integer
        // arithmetic and does not depend on the order of the rows.
        sqlite3_stmt* values = prepare(db,
            "SELECT a.type, SUM(CAST(ROUND(y.value * 100) AS INTEGER)) FROM yearendvalue y JOIN acccat a ON "
            "a.id = y.acccat WHERE y.yearend = ? AND a.type <= 3 GROUP BY a.type");
        sqlite3_bind_int64(values, 1, closing);
        while (sqlite3_step(values) == SQLITE_ROW) byType[sqlite3_column_int(values, 0)] += sqlite3_column_int64(values, 1);
        sqlite3_finalize(values);
    }
    // The window is open at its start and closed at its end: a line stamped exactly at the closing
    // is left out, one stamped exactly at `to` is counted.
    sqlite3_stmt* lines = prepare(db,
        "SELECT a.type, SUM(CAST(ROUND(v.value * 100) AS INTEGER)) FROM generalledger g JOIN voucher v ON "
        "v.generalledger = g.oid JOIN acccat a ON a.id = v.acccat WHERE g.transdate > ? AND g.transdate <= ? "
        "GROUP BY a.type");
    sqlite3_bind_double(lines, 1, closingDate);
    sqlite3_bind_double(lines, 2, to);
    int64_t result = 0;
    while (sqlite3_step(lines) == SQLITE_ROW) {
        const int type = sqlite3_column_int(lines, 0);
        const int64_t sum = sqlite3_column_int64(lines, 1);
        if (type < 1 || type > 8) continue;
        (type > 3 ? result : byType[type]) += sum;
    }
    sqlite3_finalize(lines);
    // Credit balances are negative in the books, so they are negated for display. With sums of
    // 1000 for category 1, -600 for 2, -300 for 3 and -100 for 4 to 8, this returns 1000, 600,
    // 400, 100 and 400. Net assets and the equity total agree when all the lines sum to zero.
    return {byType[1], -byType[2], byType[1] + byType[2], -result, -byType[3] - result};
}

// ---- the tuned peer ----

namespace {

// Rounds to the nearest cent because the product can fall just short: 0.29 * 100 gives
// 28.999999999999996, which a plain cast would cut to 28.
int64_t toCents(double value) { return std::llround(value * 100.0); }

}  // namespace

void tune(sqlite3* db, int64_t bytes) {
    const std::string kib = std::to_string(bytes / 1024), all = std::to_string(bytes);
    sql(db, "PRAGMA journal_mode=WAL");
    sql(db, "PRAGMA synchronous=FULL");
    sql(db, ("PRAGMA mmap_size=" + all).c_str());
    // A negative cache_size is a size in KiB, a positive one a number of pages. For 64 MiB this
    // sends -65536, while mmap_size above takes plain bytes.
    sql(db, ("PRAGMA cache_size=-" + kib).c_str());
    sql(db, "PRAGMA temp_store=MEMORY");
}

int64_t tunedBytes(size_t lines) {
    // About 80 bytes a line with its share of the headers and the indexes; twice that, and 64 MiB at least.
    return std::max<int64_t>(int64_t(64) << 20, int64_t(lines) * 160);
}

// Preparing compiles against the schema, so the tables must already exist. In scan_, CROSS JOIN
// stops SQLite from reordering the tables: it reads voucher from end to end and looks up each
// header by row id, whereas lines_ enters through the header's date.
Tuned::Tuned(sqlite3* db)
    : db_(db),
      latestAtOrBefore_(db, "SELECT oid, transdate FROM yearend WHERE transdate <= ? ORDER BY transdate DESC LIMIT 1"),
      latestBefore_(db, "SELECT oid, transdate FROM yearend WHERE transdate < ? ORDER BY transdate DESC LIMIT 1"),
      values_(db, "SELECT acccat, value FROM yearendvalue WHERE yearend = ?"),
      lines_(db,
             "SELECT g.transdate, v.acccat, v.value FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
             "WHERE g.transdate BETWEEN ? AND ? ORDER BY g.transdate"),
      count_(db, "SELECT count(*) FROM generalledger WHERE transdate BETWEEN ? AND ?"),
      scan_(db,
            "SELECT g.transdate, v.acccat, v.value FROM voucher v CROSS JOIN generalledger g ON g.oid = v.generalledger "
            "WHERE g.transdate BETWEEN ? AND ?") {
    // Holding the categories in memory spares the walks a join to acccat for every row.
    for (const bookgen::Account& a : bookgen::chartOfAccounts()) types_.push_back(a.type);
    Statement all(db, "SELECT count(*) FROM generalledger");
    // A count taken once. Headers added later can change which road linesAfter picks, but not the
    // lines it delivers.
    if (sqlite3_step(all) == SQLITE_ROW) headers_ = sqlite3_column_int64(all, 0);
}

sqlite3_stmt* Tuned::statement(const char* text) const {
    // The key is the text itself, not its address, so equal texts share one statement and must not
    // be walked at the same time. If preparing throws, the slot stays empty and the next call
    // tries again.
    std::unique_ptr<Statement>& kept = statements_[text];
    if (!kept) kept = std::make_unique<Statement>(db_, text);
    return *kept;
}

std::optional<Closing> Tuned::latest(double at, bool strictly) const {
    sqlite3_stmt* st = strictly ? latestBefore_ : latestAtOrBefore_;
    sqlite3_bind_double(st, 1, at);
    std::optional<Closing> found;
    if (sqlite3_step(st) == SQLITE_ROW) found = Closing{sqlite3_column_int64(st, 0), sqlite3_column_double(st, 1)};
    // The columns are copied out before this, since a reset discards the current row. It also ends
    // the read, which would otherwise stay open on the handle.
    sqlite3_reset(st);
    return found;
}

std::vector<int64_t> Tuned::trialBalances(double at) const {
    // One slot more than the chart has accounts, so that ids index it directly; slot 0 stays zero.
    std::vector<int64_t> balance(types_.size() + 1, 0);
    const std::optional<Closing> closing = latest(at, true);
    if (closing) {
        closingValues(closing->oid, [&](int id, double value) {
            if (type(id) >= 1 && type(id) <= 3) balance[size_t(id)] = toCents(value);
        });
    }
    linesAfter(closing ? std::optional<double>(closing->stamp) : std::nullopt, at, [&](double, int id, double value) {
        // The test for category 0 also guards the index, since type() returns 0 for an id outside
        // the chart.
        if (type(id) != 0) balance[size_t(id)] += toCents(value);
    });
    return balance;
}

std::array<int64_t, 5> Tuned::sheetTotals(double to) const {
    const std::optional<Closing> closing = latest(to, true);
    int64_t byType[9] = {};
    if (closing) {
        closingValues(closing->oid, [&](int id, double value) {
            if (type(id) >= 1 && type(id) <= 3) byType[type(id)] += toCents(value);
        });
    }
    // Gathers categories 4 to 8 in one sum, as the SQL version does; the signs are turned only in
    // the returned array.
    int64_t result = 0;
    linesAfter(closing ? std::optional<double>(closing->stamp) : std::nullopt, to, [&](double, int id, double value) {
        const int t = type(id);
        if (t != 0) (t > 3 ? result : byType[t]) += toCents(value);
    });
    return {byType[1], -byType[2], byType[1] + byType[2], -result, -byType[3] - result};
}

std::vector<std::array<int64_t, 9>> Tuned::totalsByCategory(const std::vector<std::pair<double, double>>& periods) const {
    std::vector<std::array<int64_t, 9>> totals(periods.size(), std::array<int64_t, 9>{});
    // Must come before front() and back() below, which need at least one period.
    if (periods.empty()) return totals;
    // linesAfter leaves out its lower bound, so it is given the next double below the first start.
    // It steps one double up again, and a line stamped exactly at that start is counted.
    linesAfter(std::nextafter(periods.front().first, -HUGE_VAL), periods.back().second, [&](double stamp, int id, double value) {
        const int t = type(id);
        if (t <= 3) return;
        // The period whose start is the last at or before the stamp, when the stamp is not past its end.
        const auto after = std::upper_bound(periods.begin(), periods.end(), stamp,
                                            [](double s, const std::pair<double, double>& p) { return s < p.first; });
        // With periods [0, 10] and [20, 30], stamp 15 finds the second as the first to start
        // later, steps back to the first and is dropped because 15 > 10. Stamp 20 belongs to the
        // second. This relies on the periods being sorted by start.
        if (after == periods.begin() || stamp > (after - 1)->second) return;
        totals[size_t(after - 1 - periods.begin())][size_t(t)] += toCents(value);
    });
    return totals;
}

}  // namespace sqlitebooks
