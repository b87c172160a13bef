// The quick-entry cash book and the demonstration vouchers on large books:
//   - the generator's N vouchers in one transaction, against SQLite inserting the same rows (header with
//     number, date and remark; two lines with account, description, amount and header) in one transaction
//     with the same indexes (the header's date; the lines by header, standing in for the engine's inverse
//     references); each side runs in a child process, so its peak resident set is its own;
//   - the opening balance of one account over those vouchers (no index on a line's account);
//   - the save of a 1,000-row sheet with its commit.
//
//   bench_quick_entry           100,000 vouchers (make bench); targets: generator at most 3 times SQLite,
//                               opening balance under 0.5 s, the sheet's save under 1 s ("OVER" when missed)
//   bench_quick_entry --quick   2,000 vouchers, 100 rows (make test; figures only)
// TMPDIR chooses the file system (default /tmp).
#include "quick_entry.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "amount.h"
#include "books_file.h"
#include "chart_service.h"
#include "records.h"
#include "sample_generator.h"

using namespace orvex;
using Timer = std::chrono::steady_clock;

namespace {

double seconds(Timer::time_point since) {
    return std::chrono::duration<double>(Timer::now() - since).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_quick_entry: %s\n", what.c_str());
    std::exit(1);
}

void sql(sqlite3* db, const char* text) {
    char* error = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK) fail(std::string(text) + ": " + error);
}

// Runs fn in a child process; the seconds it reports through a pipe and the child's peak RSS in KiB.
std::pair<double, long> inChild(const std::function<double()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        close(fds[0]);
        const double s = fn();
        if (write(fds[1], &s, sizeof s) != sizeof s) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    double s = -1;
    if (read(fds[0], &s, sizeof s) != sizeof s) fail("child failed");
    close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("child exit");
    return {s, ru.ru_maxrss};
}

void newBooks(bookgen::BooksFile& books) {
    ChartService chart(books.db());
    chart.importDefaultChart();
    chart.ensureRootAccounts();
    AccValue settings;
    settings.generalLedger = 1;
    insertRecord(settings);
    books.db().commit();
}

const orvexTDateTime kFrom(2023, 1, 1, 0, 0, 0);
const orvexTDateTime kTo(2024, 12, 31, 0, 0, 0);

double engineGenerator(const std::string& file, int count) {
    bookgen::BooksFile books(file);
    newBooks(books);
    const auto t = Timer::now();
    const samplegen::Outcome out = samplegen::generate(books.db(), count, kFrom, kTo, 1);
    const double s = seconds(t);
    if (out.generated != count) fail("generator");
    return s;
}

double sqliteGenerator(const std::string& file, int count) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) fail("sqlite open");
    sql(db, "PRAGMA synchronous=FULL");
    sql(db, "CREATE TABLE acccat(oid INTEGER PRIMARY KEY, type INTEGER, acccode INTEGER, leaf INTEGER)");
    sql(db,
        "CREATE TABLE generalledger(oid INTEGER PRIMARY KEY, id INTEGER, transdate REAL, remark TEXT, "
        "type INTEGER)");
    sql(db, "CREATE INDEX generalledger_date ON generalledger(transdate)");
    sql(db,
        "CREATE TABLE voucher(oid INTEGER PRIMARY KEY, acccat INTEGER, description TEXT, value REAL, "
        "generalledger INTEGER)");
    sql(db, "CREATE INDEX voucher_ledger ON voucher(generalledger)");
    // The leaves of the default chart by category, as the generator draws them.
    std::vector<int> debit, credit;
    for (int c = 1; c <= 8; c++)
        for (int i = 0; i < 6; i++) (c == 2 || c == 4 || c == 7 ? credit : debit).push_back(c * 1000 + i);
    const auto t = Timer::now();
    sql(db, "BEGIN");
    sqlite3_stmt* header = nullptr;
    sqlite3_stmt* line = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO generalledger(id, transdate, remark, type) VALUES(?, ?, ?, 0)", -1,
                       &header, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO voucher(acccat, description, value, generalledger) VALUES(?, ?, ?, ?)",
                       -1, &line, nullptr);
    std::mt19937 random(1);
    const int days = static_cast<int>(kTo - kFrom);
    for (int n = 1; n <= count; n++) {
        const std::string number = std::to_string(n);
        const std::string remark = "示範傳票 " + number;
        sqlite3_bind_int(header, 1, n);
        sqlite3_bind_double(header, 2,
                            kFrom.stamp + static_cast<double>(random() % static_cast<unsigned>(days)));
        sqlite3_bind_text(header, 3, remark.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(header) != SQLITE_DONE) fail("sqlite header");
        sqlite3_reset(header);
        const sqlite3_int64 h = sqlite3_last_insert_rowid(db);
        const double a = static_cast<double>(random() % 99999) * 0.01 + 100;
        const std::pair<int, const char*> sides[] = {{debit[random() % debit.size()], "示範借項 "},
                                                     {credit[random() % credit.size()], "示範貸項 "}};
        for (int i = 0; i < 2; i++) {
            const std::string text = sides[i].second + number;
            sqlite3_bind_int(line, 1, sides[i].first);
            sqlite3_bind_text(line, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(line, 3, i == 0 ? a : -a);
            sqlite3_bind_int64(line, 4, h);
            if (sqlite3_step(line) != SQLITE_DONE) fail("sqlite line");
            sqlite3_reset(line);
        }
    }
    sqlite3_finalize(header);
    sqlite3_finalize(line);
    sql(db, "COMMIT");
    const double s = seconds(t);
    sqlite3_close(db);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int vouchers = quick ? 2000 : 100000;
    const int rows = quick ? 100 : 1000;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-quick-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    DecimalPlaces = 2;

    const auto [sqliteS, sqliteKiB] = inChild([&] { return sqliteGenerator(folder + "/peer.db", vouchers); });
    const auto [engineS, engineKiB] =
        inChild([&] { return engineGenerator(folder + "/books.orv", vouchers); });
    const double ratio = engineS / sqliteS;
    std::printf(
        "generator, %d vouchers: engine %.3f s (peak %ld KiB), SQLite %.3f s (peak %ld KiB), ratio %.2f%s\n",
        vouchers, engineS, engineKiB, sqliteS, sqliteKiB, ratio, !quick && ratio > 3 ? " OVER" : "");

    bookgen::BooksFile books(folder + "/books.orv");
    const auto cash = ChartService::leafByCode(1210);
    if (!cash) fail("no 1210");
    auto t = Timer::now();
    const auto balance = quickentry::openingBalance(cash->ref);
    const double openS = seconds(t);
    books.db().commit();
    std::printf("opening balance of 1210 over %d vouchers: %.3f s (%s)%s\n", vouchers, openS,
                balance ? formatAmount(static_cast<double>(*balance)).c_str() : "none",
                !quick && openS > 0.5 ? " OVER" : "");

    std::vector<QuickRow> sheet;
    for (int r = 0; r < rows; r++)
        sheet.push_back({r % 2 ? "6100" : "4100",
                         "n",
                         "2024/05/01",
                         QString::fromUtf8("摘要"),
                         r % 2 ? "80" : "",
                         r % 2 ? "" : "1,000.00",
                         {}});
    orvexWBuffer pool;
    t = Timer::now();
    const QuickSaveOutcome saved =
        quickentry::save(books.db(), cash->ref, QString::fromUtf8("備註"), sheet, {}, pool);
    const double saveS = seconds(t);
    if (!saved.saved() || saved.stored != rows) fail("sheet save");
    std::printf("save of a %d-row sheet with its commit: %.3f s%s\n", rows, saveS,
                !quick && saveS > 1 ? " OVER" : "");
    books.close();
    std::filesystem::remove_all(folder);
    return 0;
}
