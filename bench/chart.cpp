// The chart of accounts on a large books file: the operations whose cost grows with the books, timed through
// the chart service on the engine and, for a peer, as the equivalent statements on SQLite in the same run:
//   - adding an account (code check, parent's lines check, store, commit);
//   - the delete checks of a used leaf whose only line is the last one written, and of an unused leaf (every
//     check runs over all lines, templates, closing values and sales-import settings, then the delete);
//   - moving 10,000 lines of one leaf to another after the latest closing;
//   - import and export of a 5,000-account chart text.
// Data: the default chart plus 60 leaves, N vouchers of two to five lines on random leaves (fixed seed), one
// closing before all of them. Neither store has an index on a line's account (the record types declare none).
//
//   bench_chart            100,000 vouchers (make bench); prints each figure and the engine/SQLite ratio
//   bench_chart --quick    1,000 vouchers (make test)
//   bench_chart <n>        n vouchers
// Targets (100,000 vouchers): add and delete checks under 0.5 s, the move under 1 s, import and export under
// 1 s each; a figure over its target is marked "OVER". TMPDIR chooses the file system (default /tmp).
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "books_file.h"
#include "chart_service.h"
#include "records.h"

using namespace orvex;
using Timer = std::chrono::steady_clock;

namespace {

double seconds(Timer::time_point since) {
    return std::chrono::duration<double>(Timer::now() - since).count();
}
// The exception is caught at the end of main, which prints the text, removes the work folder and
// returns 1, so a failed check ends the run without a table of figures.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// An upper limit: only every tenth voucher gives a line to 1210, so 100,000 vouchers reach it
// exactly and 1,000 vouchers give 100 lines.
constexpr int kMovedLines = 10000;
constexpr int kTextAccounts = 5000;
constexpr double kFirstDay = 45292;  // 2024/01/01

// Extra leaves: ten under each of 1200, 2200, 4000, 5000, 6000 and 3200 (codes X?5N style, unused by the
// default chart).
struct Leaf {
    int32_t code, parent;
};
std::vector<Leaf> extraLeaves() {
    std::vector<Leaf> out;
    for (int32_t parent : {1200, 2200, 3200, 4000, 5000, 6000}) {
        for (int i = 0; i < 10; i++) {
            // A parent on a full thousand gets codes from +900, another from +50: 4000 gives 4900
            // to 4909 and 1200 gives 1250 to 1259. Under 6000 this ends at 6909, which leaves 6990
            // free for the timed add.
            const int32_t code = parent % 1000 == 0 ? parent + 900 + i : parent + 50 + i;
            out.push_back({code, parent});
        }
    }
    return out;
}

// A chart text of n accounts: eight roots, groups of 25 leaves below.
std::string bigChartText(int n) {
    std::u16string text;
    auto line = [&](int level, int32_t code, const std::u16string& name) {
        text.append(static_cast<size_t>(level), u'\t');
        // The digits are ASCII, so widening each char gives the right UTF-16 unit.
        for (char c : std::to_string(code)) text.push_back(static_cast<char16_t>(c));
        text += u" " + name + u"\r\n";
    };
    // The share of each root, with the root's own line counted in it. For 5,000 accounts it is
    // 625: one root and 24 groups of 26 lines (the group and its 25 leaves). A remainder of n / 8
    // is dropped.
    const int perRoot = n / 8;
    for (int root = 1; root <= 8; root++) {
        line(0, root * 1000, u"類別");
        int written = 1;
        for (int group = 0; written < perRoot; group++) {
            // Groups lie 100 codes apart and hold at most 25 leaves, so codes cannot collide: the
            // first group of root 1 is 100000 with leaves 100001 to 100025, the next is 100100.
            const int32_t groupCode = root * 100000 + group * 100;
            line(1, groupCode, u"群組");
            written++;
            for (int k = 1; k < 100 && written < perRoot && k <= 25; k++, written++)
                line(2, groupCode + k, u"帳戶名稱");
        }
    }
    // The text leaves as UTF-16 little-endian behind its byte order mark. Writing the low byte
    // first by hand gives the same bytes on a machine of either byte order.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// Times and target are in seconds. The target is held against the engine's time only; the peer's
// time serves for the ratio.
struct Figure {
    const char* what;
    double engine, peer, target;
};

// ---- SQLite ----

void sql(sqlite3* db, const char* text) {
    char* error = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK)
        fail(std::string("sqlite: ") + text + ": " + error);
}
// The caller owns the statement and has to finalize it after use.
sqlite3_stmt* prepare(sqlite3* db, const char* text) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK)
        fail(std::string("sqlite prepare: ") + text);
    return st;
}
// Runs a statement with integer parameters; returns the first column of the first row, or -1 without a row.
long long run(sqlite3* db, const char* text, std::vector<long long> params) {
    sqlite3_stmt* st = prepare(db, text);
    // SQLite numbers parameters from 1, the vector from 0.
    for (size_t i = 0; i < params.size(); i++) sqlite3_bind_int64(st, static_cast<int>(i + 1), params[i]);
    long long out = -1;
    int rc;
    // Stepping goes on to the end even after the first row is taken, because only SQLITE_DONE
    // shows that the statement ran through. The value -1 doubles as "no row yet", which works
    // since the queries here select counts, ids and row numbers that are not negative.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        if (out == -1) out = sqlite3_column_int64(st, 0);
    if (rc != SQLITE_DONE) fail(std::string("sqlite step: ") + text);
    sqlite3_finalize(st);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int vouchers = 100000;
    // Text without a number makes atoi return 0. At least one voucher is needed, because the last
    // one puts the line on 8100 that the used-leaf delete has to run into.
    if (argc > 1) vouchers = std::string(argv[1]) == "--quick" ? 1000 : std::atoi(argv[1]);
    // An unset and an empty TMPDIR both fall back to /tmp. The process id keeps runs at the same
    // time in separate folders.
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-chart-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    std::vector<Figure> figures;
    try {
        // ---- data ----
        std::mt19937 random(20240601);
        std::vector<int32_t> leafCodes;
        std::vector<Leaf> extra = extraLeaves();
        struct LineData {
            int32_t code;
            double value;
        };
        // The vouchers are drawn once and kept in memory, then replayed into both stores, so
        // engine and SQLite work on the same lines in the same order.
        std::vector<std::vector<LineData>> entries;
        {
            // This books file serves only to learn the leaf codes of the default chart. The codes
            // are copied out as plain numbers, and the block closes the file before the next one
            // opens.
            bookgen::BooksFile scratch(folder + "/codes.orv");
            ChartService s(scratch.db());
            s.importDefaultChart();
            for (int c = 1; c <= 8; c++)
                for (const LeafAccount& l : ChartService::leafAccounts(c)) leafCodes.push_back(l.code);
        }
        // These accounts do not exist in a file yet; they have to be added to the books before the
        // vouchers are stored, or the lookup of their references throws.
        for (const Leaf& l : extra) leafCodes.push_back(l.code);
        // 1210 carries the moved lines; 8100 has only the very last line; 8200 none.
        std::erase_if(leafCodes, [](int32_t c) { return c == 1210 || c == 8100 || c == 8200; });
        // Every tenth voucher's first line goes to 1210: 10,000 lines at 100,000 vouchers.
        int moved = 0;
        for (int v = 0; v < vouchers; v++) {
            // Two to five lines: n - 1 random ones and a last line that balances them. Taking the
            // remainder of the generator directly avoids the standard distributions, whose results
            // may differ between libraries for the same seed.
            const int n = 2 + static_cast<int>(random() % 4);
            std::vector<LineData> lines;
            double sum = 0;
            for (int k = 0; k < n - 1; k++) {
                // Values run from -5000 to 4999.75 in steps of 0.25. Quarters are exact in binary,
                // so the sum carries no rounding error and the closing line brings each voucher to
                // exactly zero.
                const double value = (static_cast<int>(random() % 40000) - 20000) * 0.25;
                // The code is drawn even when 1210 replaces it below, so the random sequence does
                // not depend on which lines are to be moved.
                int32_t code = leafCodes[random() % leafCodes.size()];
                if (k == 0 && v % 10 == 0 && moved < kMovedLines) {
                    code = 1210;
                    moved++;
                }
                lines.push_back({code, value});
                sum += value;
            }
            // The balancing line of the last voucher goes to 8100. As the last line stored, it
            // makes a scan for 8100 pass all other lines first.
            lines.push_back({v == vouchers - 1 ? 8100 : leafCodes[random() % leafCodes.size()], -sum});
            entries.push_back(std::move(lines));
        }
        std::printf("data: %d vouchers, %d lines on 1210 to move\n", vouchers, moved);

        // ---- engine ----
        // The text: export of the big chart and its import into a file without vouchers.
        // It runs alone: the tables of the books belong to one open file at a time.
        const std::string text = bigChartText(kTextAccounts);
        double engineImport, engineExport;
        std::string exported;
        {
            // The block closes this file before the large books are opened below.
            bookgen::BooksFile empty(folder + "/text.orv");
            ChartService textChart(empty.db());
            auto t = Timer::now();
            if (const auto refused = textChart.importText(text)) {
                fail("import refused: " + refused->key.toStdString() + " " + refused->tail.toStdString());
            }
            // The commit is inside the measured time, so the import figure includes making the
            // chart durable.
            empty.db().commit();
            engineImport = seconds(t);
            t = Timer::now();
            exported = textChart.exportText();
            engineExport = seconds(t);
            // A coarse check only; the exact one comes at the end, where this export is compared
            // with the text built from SQLite's rows.
            if (exported.size() < text.size()) fail("export shorter than the text");
        }

        bookgen::BooksFile file(folder + "/books.orv");
        ChartService chart(file.db());
        chart.importDefaultChart();
        for (const Leaf& l : extra)
            chart.addAccount(l.code / 1000, l.parent, QString::number(l.code), l.code, "科目", "");
        {
            // Maps account codes to record references, so that storing a line needs no search by
            // code. A code missing from the chart makes at() throw and ends the run.
            std::unordered_map<int32_t, dbReference<AccCat>> refs;
            dbCursor<AccCat> c;
            c.selectAll();
            // The loop takes the current record before it steps on, so it counts on at least one
            // account; the imported chart provides that.
            do refs[c->accCode] = c.currentRef();
            while (c.next() != nullptr);
            // The closing is dated 45291, one day before the first voucher, so that every line on
            // 1210 lies after it and can be moved.
            YearEnd closing;
            closing.transDate = orvexTDateTime(kFirstDay - 1);
            insertRecord(closing);
            for (int v = 0; v < vouchers; v++) {
                GeneralLedger g;
                g.id = v + 1;
                // Vouchers are 0.01 day apart, so 100,000 of them spread over 1,000 days, all
                // after the closing.
                g.transDate = orvexTDateTime(kFirstDay + v * 0.01);
                // The header is stored first because each of its lines holds a reference to it.
                const dbReference<GeneralLedger> header = insertRecord(g);
                for (const LineData& l : entries[static_cast<size_t>(v)]) {
                    Voucher line;
                    line.accCat = refs.at(l.code);
                    line.value = l.value;
                    line.generalLedger = header;
                    insertRecord(line);
                }
            }
            // Committed before the first timer starts, so that the load does not count towards the
            // timed operations.
            file.db().commit();
        }
        Timer::time_point t = Timer::now();
        if (chart.checkParentTakesChildren(6000)) fail("6000 has lines");
        const auto added = chart.addAccount(6, 6000, "6990", 6990, "新增", "");
        if (added.notice) fail("add refused");
        const double engineAdd = seconds(t);
        t = Timer::now();
        // The refusal is what is timed here. The key is compared too, so that a refusal for some
        // other reason does not pass as this one.
        const auto used = chart.deleteAccount(8100, 8000);
        if (!used.notice || used.notice->key != "12") fail("delete of a used leaf not refused with 12");
        const double engineUsed = seconds(t);
        t = Timer::now();
        // No voucher uses 8200, since it was taken out of the leaf codes, so no line can end the
        // search early. The time includes the delete itself.
        const auto unused = chart.deleteAccount(8200, 8000);
        if (unused.notice) fail("delete of an unused leaf refused");
        const double engineUnused = seconds(t);
        t = Timer::now();
        // Planning and moving are timed together. The planned count has to equal the lines put on
        // 1210 during generation.
        const auto plan = chart.prepareMove(1210);
        if (plan.notice || plan.plan.lineCount != moved) fail("move plan");
        // The result of leafByCode is dereferenced without a test, so 1221 has to be a leaf of the
        // default chart.
        const Notice done = chart.moveLines(1210, *ChartService::leafByCode(1221));
        // The tail of the notice begins with the number of lines moved, 10000 in a full run, so
        // this comparison confirms the count.
        if (done.tail != QString::number(moved) + "個傳票.") fail("move");
        const double engineMove = seconds(t);
        // ---- SQLite ----
        sqlite3* db = nullptr;
        if (sqlite3_open((folder + "/books.db").c_str(), &db) != SQLITE_OK) fail("sqlite open");
        // Each COMMIT waits for the data to be synced to disk, and the times below include that
        // wait.
        sql(db, "PRAGMA synchronous=FULL");
        sql(db,
            "CREATE TABLE acccat(id INTEGER PRIMARY KEY, type INTEGER, acccode INTEGER, name TEXT, "
            "parent INTEGER, position INTEGER)");
        sql(db, "CREATE TABLE generalledger(oid INTEGER PRIMARY KEY, id INTEGER, transdate REAL)");
        sql(db, "CREATE INDEX generalledger_date ON generalledger(transdate)");
        sql(db,
            "CREATE TABLE voucher(oid INTEGER PRIMARY KEY, acccat INTEGER, value REAL, generalledger "
            "INTEGER)");
        sql(db, "CREATE INDEX voucher_ledger ON voucher(generalledger)");
        // This table, yearEndValue and onlineImport stay empty; they exist so that the delete
        // checks have the same places to query.
        sql(db, "CREATE TABLE voucherSample(oid INTEGER PRIMARY KEY, acccat INTEGER)");
        sql(db, "CREATE TABLE yearEndValue(oid INTEGER PRIMARY KEY, acccat INTEGER)");
        sql(db, "CREATE TABLE yearEnd(oid INTEGER PRIMARY KEY, transdate REAL)");
        sql(db, "CREATE TABLE onlineImport(oid INTEGER PRIMARY KEY, asset INTEGER, income INTEGER)");
        // One transaction for the whole load; otherwise every insert would commit and sync on its
        // own.
        sql(db, "BEGIN");
        {
            // The account code serves as the id, so a voucher line can store the code directly. OR
            // IGNORE lets a code that stands both in the leaf list and in the added one, as 1221
            // may, be stored once.
            sqlite3_stmt* acc =
                prepare(db, "INSERT OR IGNORE INTO acccat(id, type, acccode, name) VALUES(?, ?, ?, '科目')");
            std::vector<int32_t> all = leafCodes;
            for (int32_t c : {1210, 8100, 8200, 1221, 6000, 8000}) all.push_back(c);
            for (int32_t c : all) {
                sqlite3_bind_int(acc, 1, c);
                sqlite3_bind_int(acc, 2, c / 1000);
                sqlite3_bind_int(acc, 3, c);
                if (sqlite3_step(acc) != SQLITE_DONE) fail("sqlite insert acccat");
                // A statement has to be reset before its parameters can be bound again for the
                // next row.
                sqlite3_reset(acc);
            }
            sqlite3_finalize(acc);
            sql(db, "INSERT INTO yearEnd(transdate) VALUES(45291)");
            sqlite3_stmt* gl = prepare(db, "INSERT INTO generalledger(oid, id, transdate) VALUES(?, ?, ?)");
            sqlite3_stmt* line =
                prepare(db, "INSERT INTO voucher(acccat, value, generalledger) VALUES(?, ?, ?)");
            for (int v = 0; v < vouchers; v++) {
                sqlite3_bind_int(gl, 1, v + 1);
                sqlite3_bind_int(gl, 2, v + 1);
                sqlite3_bind_double(gl, 3, kFirstDay + v * 0.01);
                if (sqlite3_step(gl) != SQLITE_DONE) fail("sqlite insert generalledger");
                sqlite3_reset(gl);
                for (const LineData& l : entries[static_cast<size_t>(v)]) {
                    sqlite3_bind_int(line, 1, l.code);
                    sqlite3_bind_double(line, 2, l.value);
                    sqlite3_bind_int(line, 3, v + 1);
                    if (sqlite3_step(line) != SQLITE_DONE) fail("sqlite insert voucher");
                    sqlite3_reset(line);
                }
            }
            sqlite3_finalize(gl);
            sqlite3_finalize(line);
        }
        sql(db, "COMMIT");
        // Returns the voucher number when a line uses the account, -2 when one of the other tables
        // does, and 0 after the delete. LIMIT 1 stops at the first hit, but the line of 8100 is
        // the last row and 8200 has none, so both searches read the whole table.
        auto deleteChecks = [&](long long code) {
            const long long header =
                run(db, "SELECT generalledger FROM voucher WHERE acccat=? LIMIT 1", {code});
            if (header != -1) return run(db, "SELECT id FROM generalledger WHERE oid=?", {header});
            if (run(db, "SELECT oid FROM voucherSample WHERE acccat=? LIMIT 1", {code}) != -1) return -2LL;
            if (run(db, "SELECT oid FROM yearEndValue WHERE acccat=? LIMIT 1", {code}) != -1) return -2LL;
            if (run(db, "SELECT oid FROM onlineImport WHERE asset=? OR income=? LIMIT 1", {code, code}) != -1)
                return -2LL;
            sql(db, "BEGIN");
            run(db, "DELETE FROM acccat WHERE id=?", {code});
            sql(db, "COMMIT");
            return 0LL;
        };
        t = Timer::now();
        if (run(db, "SELECT id FROM acccat WHERE acccode=6990", {}) != -1) fail("6990 exists");
        if (run(db, "SELECT oid FROM voucher WHERE acccat=6000 LIMIT 1", {}) != -1) fail("6000 has lines");
        sql(db, "BEGIN");
        run(db, "INSERT INTO acccat(id, type, acccode, name, parent) VALUES(6990, 6, 6990, '新增', 6000)",
            {});
        sql(db, "COMMIT");
        const double peerAdd = seconds(t);
        t = Timer::now();
        // The only line of 8100 belongs to the last voucher, whose number equals the voucher
        // count.
        if (deleteChecks(8100) != vouchers) fail("sqlite: delete of a used leaf not refused");
        const double peerUsed = seconds(t);
        t = Timer::now();
        if (deleteChecks(8200) != 0) fail("sqlite: delete of an unused leaf refused");
        const double peerUnused = seconds(t);
        t = Timer::now();
        // Count and update share this condition, so they pick the same lines. The comparison is
        // strict: the closing is 45291 and the first voucher 45292.
        const char* afterClosing =
            "FROM voucher WHERE acccat=1210 AND generalledger IN (SELECT oid FROM generalledger "
            "WHERE transdate > (SELECT MAX(transdate) FROM yearEnd))";
        if (run(db, (std::string("SELECT COUNT(*) ") + afterClosing).c_str(), {}) != moved)
            fail("sqlite move count");
        sql(db, "BEGIN");
        run(db,
            (std::string("UPDATE voucher SET acccat=1221 WHERE oid IN (SELECT oid ") + afterClosing + ")")
                .c_str(),
            {});
        sql(db, "COMMIT");
        const double peerMove = seconds(t);
        // The text through SQLite: one row per account with its parent and position, read back in tree order.
        const auto read = charttext::readChart(text);
        // The text is already parsed when the clock starts, so the peer's import time covers the
        // rows and the commit, while the engine's covers importText with the whole text.
        t = Timer::now();
        sql(db, "BEGIN");
        // The old rows must go first: their ids are account codes such as 1210, which would
        // collide with the new ids 1 to 5,000. The voucher rows still hold old codes, but nothing
        // below reads them.
        sql(db, "DELETE FROM acccat");
        {
            sqlite3_stmt* acc = prepare(
                db, "INSERT INTO acccat(id, type, acccode, name, parent, position) VALUES(?, ?, ?, ?, ?, ?)");
            for (size_t i = 0; i < read.lines.size(); i++) {
                const auto& l = read.lines[i];
                // Ids are the line index plus 1, and the parent index is shifted the same way: the
                // group at index 1 gets id 2 and, with its root at index 0, parent 1.
                sqlite3_bind_int(acc, 1, static_cast<int>(i + 1));
                sqlite3_bind_int(acc, 2, charttext::categoryOfCode(l.code));
                sqlite3_bind_int(acc, 3, l.code);
                // The length is given in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes
                // SQLite take its own copy of the name.
                sqlite3_bind_text16(acc, 4, l.name.data(), static_cast<int>(l.name.size() * 2),
                                    SQLITE_TRANSIENT);
                // A negative parent marks a root, stored as NULL, which is where the export query
                // starts. NULL has to be bound explicitly because a reset keeps the previous row's
                // value.
                if (l.parent >= 0)
                    sqlite3_bind_int(acc, 5, l.parent + 1);
                else
                    sqlite3_bind_null(acc, 5);
                sqlite3_bind_int(acc, 6, static_cast<int>(i));
                if (sqlite3_step(acc) != SQLITE_DONE) fail("sqlite insert chart");
                sqlite3_reset(acc);
            }
            sqlite3_finalize(acc);
        }
        sql(db, "COMMIT");
        const double peerImport = seconds(t);
        t = Timer::now();
        std::vector<charttext::Line> back;
        {
            // The path joins the positions from the root down, each padded to eight digits, so
            // that text order is tree order: root 00000000, its first group 0000000000000001. A
            // parent's path is a prefix of its children's and sorts before them; without padding,
            // 10 would sort before 9.
            sqlite3_stmt* st =
                prepare(db,
                        "WITH RECURSIVE tree(id, level, path) AS ("
                        " SELECT id, 0, printf('%08d', position) FROM acccat WHERE parent IS NULL"
                        " UNION ALL SELECT a.id, t.level + 1, t.path || printf('%08d', a.position)"
                        " FROM acccat a JOIN tree t ON a.parent = t.id)"
                        " SELECT a.acccode, a.name, tree.level FROM tree JOIN acccat a USING(id)"
                        " ORDER BY tree.path");
            while (sqlite3_step(st) == SQLITE_ROW) {
                charttext::Line l;
                l.code = sqlite3_column_int(st, 0);
                // The column's memory is valid only until the next step, so the name is copied;
                // the byte count is halved to get UTF-16 units.
                l.name = std::u16string(static_cast<const char16_t*>(sqlite3_column_text16(st, 1)),
                                        static_cast<size_t>(sqlite3_column_bytes16(st, 1) / 2));
                l.level = sqlite3_column_int(st, 2);
                back.push_back(std::move(l));
            }
            sqlite3_finalize(st);
        }
        std::vector<std::vector<charttext::Line>> blocks(8);
        // Categories 1 to 8 become indexes 0 to 7; a category outside that range would index past
        // the blocks. Tree order is kept within each block.
        for (auto& l : back) blocks[static_cast<size_t>(charttext::categoryOfCode(l.code) - 1)].push_back(l);
        const std::string peerText = charttext::writeChart(blocks);
        const double peerExport = seconds(t);
        // Both exports must match byte for byte, which ties the engine's import and export to the
        // rows that went through SQLite.
        if (peerText != exported) fail("the two exports differ");
        sqlite3_close(db);

        // Filled only after every check has passed, so the table is either complete or not
        // printed.
        figures = {
            {"add an account", engineAdd, peerAdd, 0.5},
            {"delete checks, used leaf", engineUsed, peerUsed, 0.5},
            {"delete checks and delete, unused leaf", engineUnused, peerUnused, 0.5},
            {"move 10,000 lines after the closing", engineMove, peerMove, 1.0},
            {"import of a 5,000-account text", engineImport, peerImport, 1.0},
            {"export of a 5,000-account chart", engineExport, peerExport, 1.0},
        };
    } catch (const std::exception& e) {
        // Leaving the try block has already destroyed the books files, so they are closed before
        // their folder is removed.
        std::fprintf(stderr, "bench_chart: %s\n", e.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    // The targets are set for 100,000 vouchers, so smaller runs are never marked.
    const bool full = vouchers >= 100000;
    std::printf("%-40s %10s %10s %8s\n", "operation", "engine s", "sqlite s", "ratio");
    for (const Figure& f : figures) {
        // A ratio above 1 means the engine took longer: 0.2 s against 0.1 s prints 2.00. A figure
        // over its target is only marked; the exit code stays 0.
        std::printf("%-40s %10.4f %10.4f %8.2f%s\n", f.what, f.engine, f.peer, f.engine / f.peer,
                    full && f.engine > f.target ? "  OVER" : "");
    }
    return 0;
}
