// The voucher list's refill on the books of the fixture builder (100,000 vouchers of two to five lines):
// the list service's query with its rows shown in a StringGrid (held compactly, a row's texts made when it is
// shown), against SQLite holding the same headers and lines with the same indexes (date, number, line to
// header), the same order (date, then number from the highest), limit and row texts, filled into the grid's
// own cells. Four refills:
//   - the whole range with a limit of 1,000 and of 100,000;
//   - a remark filter ("%<text>%") over the whole range;
//   - one voucher number. The books' stored schema has no index on the number; ours goes through the numbers
//     the open books keep, and a second SQLite database with the schema's own indexes only (date, line to
//     header) shows that refill like for like, in a row of its own.
// The ratio is the list's time over SQLite's (below 1 the list is faster).
// Both sides must give equal rows (object ids aside). Targets: each refill at most 3 times SQLite's time
// (median of the rounds), the 1,000-row refill under 0.3 s.
//
//   bench_voucher_list           100,000 vouchers (make bench)
//   bench_voucher_list --quick   2,000 vouchers, figures only (make test)
// TMPDIR chooses the file system (default /tmp). Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include "voucher_list.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "amount.h"
#include "books_file.h"
#include "books_fixture.h"
#include "program_answers.h"
#include "records.h"
#include "stringgrid.h"

using namespace orvex;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

void sql(sqlite3* db, const char* text) {
    char* error = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "";
        sqlite3_free(error);
        fail(std::string("sqlite: ") + text + ": " + message);
    }
}

sqlite3_stmt* prepare(sqlite3* db, const char* text) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK)
        fail(std::string("sqlite prepare: ") + text + ": " + sqlite3_errmsg(db));
    return st;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds(Steady::time_point from) {
    return std::chrono::duration<double>(Steady::now() - from).count();
}

// The same books in SQLite; headers keep the plan's order, so rowid order is number order.
sqlite3* loadSqlite(const std::string& path, const bookgen::BookPlan& plan, bool numberIndex) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("sqlite open");
    sql(db,
        "CREATE TABLE generalledger(oid INTEGER PRIMARY KEY, id INTEGER, transdate REAL, remark TEXT, "
        "type INTEGER)");
    sql(db, "CREATE INDEX generalledger_date ON generalledger(transdate)");
    if (numberIndex) sql(db, "CREATE INDEX generalledger_id ON generalledger(id)");
    sql(db,
        "CREATE TABLE voucher(oid INTEGER PRIMARY KEY, acccat INTEGER, description TEXT, value REAL, "
        "generalledger INTEGER)");
    sql(db, "CREATE INDEX voucher_ledger ON voucher(generalledger)");
    sql(db, "BEGIN");
    sqlite3_stmt* gl =
        prepare(db, "INSERT INTO generalledger(oid, id, transdate, remark, type) VALUES(?, ?, ?, ?, 0)");
    sqlite3_stmt* line =
        prepare(db, "INSERT INTO voucher(acccat, description, value, generalledger) VALUES(?, ?, ?, ?)");
    int64_t oid = 0;
    for (const bookgen::PlannedVoucher& v : plan.vouchers) {
        oid++;
        const std::string remark = QString::fromStdU16String(v.remark).toStdString();
        sqlite3_bind_int64(gl, 1, oid);
        sqlite3_bind_int(gl, 2, v.id);
        sqlite3_bind_double(gl, 3, v.stamp);
        sqlite3_bind_text(gl, 4, remark.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(gl) != SQLITE_DONE) fail("sqlite insert header");
        sqlite3_reset(gl);
        for (const bookgen::PlannedLine& l : v.lines) {
            const std::string description = QString::fromStdU16String(l.description).toStdString();
            sqlite3_bind_int(line, 1, l.account);
            sqlite3_bind_text(line, 2, description.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(line, 3, static_cast<double>(l.cents) / 100.0);
            sqlite3_bind_int64(line, 4, oid);
            if (sqlite3_step(line) != SQLITE_DONE) fail("sqlite insert line");
            sqlite3_reset(line);
        }
    }
    sqlite3_finalize(gl);
    sqlite3_finalize(line);
    sql(db, "COMMIT");
    sql(db, "ANALYZE");
    return db;
}

// The list's rows from SQLite, through the same texts as the service's rows.
std::vector<voucherlist::Row> sqliteRows(sqlite3* db, const voucherlist::Filter& f) {
    const bool byNumber = !f.number.isEmpty();
    const bool byRemark = !byNumber && !f.remark.isEmpty();
    std::string text =
        "SELECT g.oid, g.id, g.transdate, g.remark, "
        "(SELECT total(v.value) FROM voucher v WHERE v.generalledger = g.oid AND v.value > 0) "
        "FROM generalledger g WHERE ";
    text += byNumber ? "g.id = ?1" : "g.transdate BETWEEN ?2 AND ?3";
    if (byRemark) text += " AND g.remark LIKE ?4";
    text += " ORDER BY g.transdate, g.id DESC LIMIT ?5";
    sqlite3_stmt* st = prepare(db, text.c_str());
    const std::string pattern = ("%" + f.remark + "%").toStdString();
    sqlite3_bind_int(st, 1, f.number.toInt());
    sqlite3_bind_double(st, 2, f.from.stamp);
    sqlite3_bind_double(st, 3, f.to.stamp);
    sqlite3_bind_text(st, 4, pattern.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 5, std::max(1, f.listCount.toInt()));
    std::vector<voucherlist::Row> rows = answers::sqliteVoucherRows(st);
    sqlite3_finalize(st);
    return rows;
}

bool sameRows(const std::vector<voucherlist::Row>& a, const std::vector<voucherlist::Row>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        for (int c = 0; c < 4; c++)
            if (a[i][static_cast<size_t>(c)] != b[i][static_cast<size_t>(c)]) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerBookTables();
    DecimalPlaces = 2;
    const int vouchers = quick ? 2000 : 100000;
    const int rounds = quick ? 3 : 7;

    const fs::path dir = fs::temp_directory_path() / ("bench_voucher_list_" + std::to_string(getpid()));
    fs::create_directories(dir);
    bool ok = true;
    try {
        bookgen::BookOptions options;
        options.vouchers = vouchers;
        const bookgen::BookPlan plan = bookgen::planBooks(options);
        bookgen::BooksFile books((dir / "books.orv").string());
        bookgen::writeBooks(books.db(), plan);
        sqlite3* peer = loadSqlite((dir / "books.db").string(), plan, true);
        sqlite3* schemaPeer = loadSqlite((dir / "schema.db").string(), plan, false);

        KeepPictures pictures;
        voucherlist::VoucherList list(books.db(), pictures);
        StringGrid grid;
        grid.setColCount(voucherlist::kColumns);
        grid.setRowCount(1);

        voucherlist::Filter whole;
        whole.from = options.from;
        whole.to = orvexTDateTime(options.till.stamp + 1);
        const QString remark = QString::fromStdU16String(plan.vouchers[vouchers / 2].remark).left(2);
        struct Case {
            const char* name;
            voucherlist::Filter filter;
            double limitSeconds;  // 0: none
            bool schemaPeer = false;  // also against SQLite with the schema's own indexes only
        };
        std::vector<Case> cases;
        cases.push_back({"whole range, limit 1,000", whole, 0.3});
        cases.back().filter.listCount = "1000";
        cases.push_back({"whole range, limit 100,000", whole, 0});
        cases.back().filter.listCount = "100000";
        cases.push_back({"remark filter", whole, 0});
        cases.back().filter.listCount = "100000";
        cases.back().filter.remark = remark;
        cases.push_back({"one number", whole, 0});
        cases.back().filter.listCount = "100000";
        cases.back().filter.number = QString::number(vouchers / 2);
        cases.back().schemaPeer = true;

        std::printf("%d vouchers, median of %d rounds (seconds)\n", vouchers, rounds);
        std::printf("  %-28s %10s %10s %7s %8s\n", "refill", "list", "sqlite", "ratio", "rows");
        for (const Case& c : cases) {
            std::vector<double> ours, theirs, schemaTimes;
            std::vector<voucherlist::Row> ourRows, peerRows, schemaRows;
            std::shared_ptr<const voucherlist::ListRows> ourList;
            for (int r = 0; r < rounds; r++) {
                // The two ways take turns in going first.
                const auto runOurs = [&] {
                    const auto start = Steady::now();
                    voucherlist::QueryResult result = list.query(c.filter);
                    ourList = result.rows;
                    voucherlist::fill(grid, std::move(result.rows));
                    ours.push_back(seconds(start));
                };
                const auto runSqlite = [&](sqlite3* db, std::vector<voucherlist::Row>& kept,
                                           std::vector<double>& times) {
                    const auto start = Steady::now();
                    sql(db, "BEGIN");
                    std::vector<voucherlist::Row> rows = sqliteRows(db, c.filter);
                    sql(db, "COMMIT");
                    kept = rows;
                    // Into the grid's own cells, in one reset, as the list filled its grid before it kept its
                    // rows compactly.
                    std::vector<std::vector<QString>> cells;
                    cells.reserve(rows.size());
                    for (voucherlist::Row& row : rows)
                        cells.emplace_back(std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
                    grid.setFixedRows(cells.empty() ? 0 : 1);
                    grid.replaceRows(1, std::move(cells));
                    times.push_back(seconds(start));
                };
                const auto runPeer = [&] {
                    runSqlite(peer, peerRows, theirs);
                    if (c.schemaPeer) runSqlite(schemaPeer, schemaRows, schemaTimes);
                };
                if (r % 2 == 0) {
                    runOurs();
                    runPeer();
                } else {
                    runPeer();
                    runOurs();
                }
            }
            for (size_t i = 0; i < ourList->size(); i++) ourRows.push_back((*ourList)[i]);
            const double a = median(ours), b = median(theirs);
            std::printf("  %-28s %10.4f %10.4f %7.2f %8zu\n", c.name, a, b, a / b, ourRows.size());
            if (!sameRows(ourRows, peerRows)) {
                std::printf("  FAIL: the rows differ from SQLite's (%zu against %zu)\n", ourRows.size(),
                            peerRows.size());
                ok = false;
            }
            if (!quick && a > 3 * b) {
                std::printf("  FAIL: more than 3 times SQLite's time\n");
                ok = false;
            }
            if (!quick && c.limitSeconds > 0 && a >= c.limitSeconds) {
                std::printf("  FAIL: not under %.1f s\n", c.limitSeconds);
                ok = false;
            }
            if (c.schemaPeer) {
                const double d = median(schemaTimes);
                std::printf("  %-28s %10.4f %10.4f %7.2f %8zu\n", "  sqlite without number index", a, d, a / d,
                            ourRows.size());
                if (!sameRows(ourRows, schemaRows)) {
                    std::printf("  FAIL: the rows differ from SQLite's (%zu against %zu)\n", ourRows.size(),
                                schemaRows.size());
                    ok = false;
                }
                if (!quick && a > 3 * d) {
                    std::printf("  FAIL: more than 3 times SQLite's time\n");
                    ok = false;
                }
            }
        }
        sqlite3_close(peer);
        sqlite3_close(schemaPeer);
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
        ok = false;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return ok ? 0 : 1;
}
