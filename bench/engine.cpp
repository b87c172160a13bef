// The engine against SQLite and LMDB in one run, in one temporary folder on the same file system:
//   - durable commits per second, one small record inserted per transaction (SQLite synchronous=FULL,
//     LMDB with its default synced commits);
//   - bulk insert of many small records in one transaction;
//   - point lookups on an indexed int field (the engine's T-tree);
//   - range scans over the same field;
//   - open time of a large file after a crash: a child process fills the file with as many records as the
//     books of 1,000,000 vouchers hold (4.5 million, about 512 MiB), commits, starts one more transaction and
//     is killed with SIGKILL; the parent then times the reopen (with recovery) and a first read;
//   - the open of the program's books of 1,000,000 vouchers after a kill, as the program's next start meets it,
//     against SQLite holding the same books, in alternating rounds (see killOpenRounds).
// The commits, lookups and range scans are paired: the three stores are open at once and the work is cut into
// blocks (25 commits, 5,000 lookups, 50 range scans) that the stores take in turn, the order reversed every
// other round, each store's time the sum of its blocks; the machine's speed changes from second to second, so
// each ratio compares the same moments. Every store does the same keys and probes in the same order, and the
// values read must sum to the same checksum. Each bulk insert is one transaction, timed alone.
// Each figure the engine has a target for is printed as a ratio with its target and "met" or "MISSED" (the
// marker scripts/bench.sh collects).
//
//   bench_engine            full sizes (make bench): 1,000 commits, 1,000,000 records, 4,500,000 crash records
//   bench_engine --quick    tiny sizes, a few seconds (make test); no verdicts
//   bench_engine --bulk N [engine|lmdb]
//                           only the bulk insert, N times, each into a fresh file: the engine's and LMDB's
//                           seconds and their ratio, the engine's commit alone, and what each run cost (CPU
//                           seconds, minor faults, bytes written, the kernel's huge page counters); with a
//                           store named, only that store runs (for a profiler)
//   bench_engine --kill-open FILE [ROUNDS]
//                           only the open of the books after a kill, on a copy of the books file FILE, the
//                           engine alone (for a profiler)
// TMPDIR chooses the file system (default /tmp).
#include <lmdb.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "books_file.h"
#include "books_fixture.h"
#include "orvex.h"
#include "paired.h"
#include "records.h"
#include "sqlite_books.h"
#include "startup.h"

using namespace orvex;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct Item {
    int32_t key;
    int32_t value;
    ORVEX_DESCRIBE(Item, ORVEX_KEY(key, orvex::TREE_INDEX), ORVEX_FIELD(value))
};

// The crash file's records: an indexed key and a text about as long as a voucher line's.
struct Page {
    int32_t key;
    char* text;
    ORVEX_DESCRIBE(Page, ORVEX_KEY(key, orvex::TREE_INDEX), ORVEX_FIELD(text))
};

struct Sizes {
    int commits, bulk, lookups, ranges, rangeWidth;
    int crashRecords;
    int killVouchers, killRounds;  // the books opened after a kill, and the rounds of it
};

double seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string uniqueName(const char* what) { return std::string("bench-engine-") + what + "-" + std::to_string(getpid()); }

// The first key of the i-th range scan, spread over the keys.
int32_t rangeStart(int i, const Sizes& s) { return int32_t(int64_t(i) * 7919 % (s.bulk - s.rangeWidth)); }

// ---- the engine ----

// Each store's figures. The read phases stop after this many seconds of any one store (a guard should a
// query fall back to a scan); every store then has done the same blocks, so every store reads the same records.
struct EngineResult {
    double commitsPerSecond = 0, bulkSeconds = 0, lookupsPerSecond = 0, rangesPerSecond = 0;
    int64_t checksum = 0;
};
constexpr double kReadBudgetSeconds = 20;

// The bulk insert into the open database: the records 0..s.bulk-1 in one transaction. Returns its seconds,
// and those of its commit alone in *commitSeconds.
double engineBulk(orvexDatabase& db, const Sizes& s, double* commitSeconds = nullptr) {
    const auto start = SteadyClock::now();
    for (int i = 0; i < s.bulk; i++) {
        Item it{i, i * 2};
        insertRecord(it);
    }
    const auto commitStart = SteadyClock::now();
    db.commit();
    if (commitSeconds != nullptr) *commitSeconds = seconds(commitStart);
    return seconds(start);
}

// ---- SQLite ----

void sql(sqlite3* db, const char* text) {
    char* error = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK) fail(std::string("sqlite: ") + text + ": " + error);
}

sqlite3* sqliteOpen(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) fail("sqlite open " + file);
    sql(db, "PRAGMA synchronous=FULL");
    return db;
}

sqlite3_stmt* prepare(sqlite3* db, const char* text) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK) fail(std::string("sqlite prepare: ") + text);
    return st;
}

// A new file with the table of items and the index on its key.
sqlite3* sqliteItems(const std::string& file) {
    sqlite3* db = sqliteOpen(file);
    sql(db, "CREATE TABLE item(key INTEGER, value INTEGER)");
    sql(db, "CREATE INDEX item_key ON item(key)");
    return db;
}

void insertRow(sqlite3_stmt* ins, int32_t k, int32_t v) {
    sqlite3_bind_int(ins, 1, k);
    sqlite3_bind_int(ins, 2, v);
    if (sqlite3_step(ins) != SQLITE_DONE) fail("sqlite insert");
    sqlite3_reset(ins);
}

// ---- LMDB ----

void check(int rc, const char* what) {
    if (rc != MDB_SUCCESS) fail(std::string("lmdb ") + what + ": " + mdb_strerror(rc));
}

MDB_env* lmdbOpen(const std::string& folder, size_t mapSize) {
    std::filesystem::create_directories(folder);
    MDB_env* env = nullptr;
    check(mdb_env_create(&env), "create");
    check(mdb_env_set_mapsize(env, mapSize), "mapsize");
    check(mdb_env_open(env, folder.c_str(), 0, 0644), "open");
    return env;
}

// Big-endian keys, so the byte order of the B-tree is the numeric order of non-negative keys.
uint32_t bigEndian(int32_t k) { return __builtin_bswap32(uint32_t(k)); }

// The bulk insert into a fresh environment: the records 0..s.bulk-1 appended in one transaction. Returns its
// seconds and the database in *dbi.
double lmdbBulk(MDB_env* env, MDB_dbi* dbi, const Sizes& s) {
    MDB_txn* txn;
    const auto start = SteadyClock::now();
    check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
    check(mdb_dbi_open(txn, nullptr, 0, dbi), "dbi");
    for (int i = 0; i < s.bulk; i++) {
        uint32_t k = bigEndian(i);
        int32_t v = i * 2;
        MDB_val key{sizeof k, &k}, val{sizeof v, &v};
        check(mdb_put(txn, *dbi, &key, &val, MDB_APPEND), "put");
    }
    check(mdb_txn_commit(txn), "commit");
    return seconds(start);
}

// ---- the paired phases: all three stores open at once, the work in blocks taken in alternating rounds ----

// Commits, lookups and range scans of one block.
constexpr int kCommitBlock = 25, kLookupBlock = 5000, kRangeBlock = 50;

// Calls each(i) for the items of round `round`: block * round up to the next block or `work`.
template <typename F>
void blockOf(int round, int block, int work, F&& each) {
    for (int i = round * block, end = std::min(work, (round + 1) * block); i < end; i++) each(i);
}

struct Results {
    EngineResult engine, sqlite, lmdb;
};

// Durable commits, one record each; the same keys in the same order for every store.
void pairedCommits(const std::string& folder, const Sizes& s, Results& r) {
    dbTypedTable<Item> items;
    orvexDatabase db(dbDatabase::dbAllAccess, 4 * 1024 * 1024);
    if (!db.open(uniqueName("commit").c_str(), (folder + "/commit.orv").c_str())) fail("engine open");
    sqlite3* q = sqliteItems(folder + "/sqlite/commit.db");
    sqlite3_stmt* ins = prepare(q, "INSERT INTO item VALUES(?, ?)");
    MDB_env* env = lmdbOpen(folder + "/commit.lmdb", size_t(1) << 30);

    const bench::PairedTimes t = bench::runAlternating(
        bench::roundsFor(s.commits, kCommitBlock),
        {[&](int round) {
             blockOf(round, kCommitBlock, s.commits, [&](int i) {
                 Item it{i, i};
                 insertRecord(it);
                 db.commit();
             });
         },
         [&](int round) {
             blockOf(round, kCommitBlock, s.commits, [&](int i) {
                 sql(q, "BEGIN");
                 insertRow(ins, i, i);
                 sql(q, "COMMIT");
             });
         },
         [&](int round) {
             blockOf(round, kCommitBlock, s.commits, [&](int i) {
                 MDB_txn* txn;
                 MDB_dbi dbi;
                 check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
                 check(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
                 uint32_t k = bigEndian(i);
                 int32_t v = i;
                 MDB_val key{sizeof k, &k}, val{sizeof v, &v};
                 check(mdb_put(txn, dbi, &key, &val, 0), "put");
                 check(mdb_txn_commit(txn), "commit");
             });
         }});
    r.engine.commitsPerSecond = s.commits / t.seconds[0];
    r.sqlite.commitsPerSecond = s.commits / t.seconds[1];
    r.lmdb.commitsPerSecond = s.commits / t.seconds[2];
    db.close();
    sqlite3_finalize(ins);
    sqlite3_close(q);
    mdb_env_close(env);
}

// The bulk insert of each store in turn (one transaction each, timed alone), then the point lookups (the
// probes in the same order for every store) and the range scans, paired. Cuts `probes` and done->ranges to
// the work done should the budget stop a phase early.
void bulkAndReads(const std::string& folder, const Sizes& s, std::vector<int32_t>& probes, Sizes* done,
                  Results& r) {
    dbTypedTable<Item> items;
    orvexDatabase db(dbDatabase::dbAllAccess, 64 * 1024 * 1024);
    if (!db.open(uniqueName("bulk").c_str(), (folder + "/bulk.orv").c_str())) fail("engine open");
    r.engine.bulkSeconds = engineBulk(db, s);

    sqlite3* q = sqliteItems(folder + "/sqlite/bulk.db");
    sqlite3_stmt* ins = prepare(q, "INSERT INTO item VALUES(?, ?)");
    auto start = SteadyClock::now();
    sql(q, "BEGIN");
    for (int i = 0; i < s.bulk; i++) insertRow(ins, i, i * 2);
    sql(q, "COMMIT");
    r.sqlite.bulkSeconds = seconds(start);
    sqlite3_finalize(ins);

    MDB_env* env = lmdbOpen(folder + "/bulk.lmdb", size_t(4) << 30);
    MDB_dbi dbi;
    r.lmdb.bulkSeconds = lmdbBulk(env, &dbi, s);

    int32_t key = 0, low = 0, high = 0;
    dbQuery point, range;
    point = "key=", key;
    range = "key between ", low, " and ", high;
    dbCursor<Item> c;
    sqlite3_stmt* qPoint = prepare(q, "SELECT value FROM item WHERE key = ?");
    sqlite3_stmt* qRange = prepare(q, "SELECT value FROM item WHERE key BETWEEN ? AND ?");
    MDB_txn* txn;
    check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin");
    MDB_cursor* cur;
    check(mdb_cursor_open(txn, dbi, &cur), "cursor");

    const int lookups = int(probes.size());
    const bench::PairedTimes lt = bench::runAlternating(
        bench::roundsFor(lookups, kLookupBlock),
        {[&](int round) {
             blockOf(round, kLookupBlock, lookups, [&](int i) {
                 key = probes[i];
                 if (c.selectByQuery(point) != 1) fail("engine lookup of " + std::to_string(key));
                 r.engine.checksum += c->value;
             });
         },
         [&](int round) {
             blockOf(round, kLookupBlock, lookups, [&](int i) {
                 sqlite3_bind_int(qPoint, 1, probes[i]);
                 if (sqlite3_step(qPoint) != SQLITE_ROW) fail("sqlite lookup");
                 r.sqlite.checksum += sqlite3_column_int(qPoint, 0);
                 sqlite3_reset(qPoint);
             });
         },
         [&](int round) {
             blockOf(round, kLookupBlock, lookups, [&](int i) {
                 uint32_t k = bigEndian(probes[i]);
                 MDB_val mk{sizeof k, &k}, val;
                 check(mdb_get(txn, dbi, &mk, &val), "get");
                 int32_t v;
                 std::memcpy(&v, val.mv_data, sizeof v);
                 r.lmdb.checksum += v;
             });
         }},
        kReadBudgetSeconds);
    probes.resize(size_t(std::min(lookups, lt.rounds * kLookupBlock)));
    r.engine.lookupsPerSecond = double(probes.size()) / lt.seconds[0];
    r.sqlite.lookupsPerSecond = double(probes.size()) / lt.seconds[1];
    r.lmdb.lookupsPerSecond = double(probes.size()) / lt.seconds[2];

    const bench::PairedTimes rt = bench::runAlternating(
        bench::roundsFor(s.ranges, kRangeBlock),
        {[&](int round) {
             blockOf(round, kRangeBlock, s.ranges, [&](int i) {
                 low = rangeStart(i, s);
                 high = low + s.rangeWidth - 1;
                 if (c.selectByQuery(range) != s.rangeWidth) fail("engine range");
                 do r.engine.checksum += c->value; while (c.next() != nullptr);
             });
         },
         [&](int round) {
             blockOf(round, kRangeBlock, s.ranges, [&](int i) {
                 const int32_t from = rangeStart(i, s);
                 sqlite3_bind_int(qRange, 1, from);
                 sqlite3_bind_int(qRange, 2, from + s.rangeWidth - 1);
                 int n = 0;
                 while (sqlite3_step(qRange) == SQLITE_ROW)
                     r.sqlite.checksum += sqlite3_column_int(qRange, 0), n++;
                 if (n != s.rangeWidth) fail("sqlite range");
                 sqlite3_reset(qRange);
             });
         },
         [&](int round) {
             blockOf(round, kRangeBlock, s.ranges, [&](int i) {
                 const int32_t from = rangeStart(i, s);
                 const uint32_t to = uint32_t(from + s.rangeWidth - 1);
                 uint32_t k = bigEndian(from);
                 MDB_val mk{sizeof k, &k}, val;
                 int n = 0;
                 for (int rc = mdb_cursor_get(cur, &mk, &val, MDB_SET_RANGE); rc == MDB_SUCCESS;
                      rc = mdb_cursor_get(cur, &mk, &val, MDB_NEXT)) {
                     uint32_t got;
                     std::memcpy(&got, mk.mv_data, sizeof got);
                     if (__builtin_bswap32(got) > to) break;
                     int32_t v;
                     std::memcpy(&v, val.mv_data, sizeof v);
                     r.lmdb.checksum += v;
                     n++;
                 }
                 if (n != s.rangeWidth) fail("lmdb range");
             });
         }},
        kReadBudgetSeconds);
    done->lookups = int(probes.size());
    done->ranges = std::min(s.ranges, rt.rounds * kRangeBlock);
    r.engine.rangesPerSecond = done->ranges / rt.seconds[0];
    r.sqlite.rangesPerSecond = done->ranges / rt.seconds[1];
    r.lmdb.rangesPerSecond = done->ranges / rt.seconds[2];

    db.commit();
    db.close();
    sqlite3_finalize(qPoint);
    sqlite3_finalize(qRange);
    sqlite3_close(q);
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    mdb_env_close(env);
}

// ---- open after a crash ----

// Runs `fill` in a child process; the child raises SIGKILL itself once it returns (mid-transaction), so the
// kill always lands at the same point of the work. Fails unless the child died by SIGKILL.
void crashChild(const std::function<void()>& fill) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        try {
            fill();
        } catch (...) {
            _exit(3);
        }
        kill(getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        fail("the filling child did not die by SIGKILL (status " + std::to_string(status) + ")");
}

constexpr int kTextBytes = 90;
// The crash children commit in batches of this many records; the last batch is left uncommitted.
constexpr int kCrashBatch = 65536;

uint64_t fileBytes(const std::string& path) {
    std::error_code ec;
    uint64_t total = 0;
    if (std::filesystem::is_directory(path, ec)) {
        for (auto& e : std::filesystem::directory_iterator(path)) total += e.file_size();
        return total;
    }
    return std::filesystem::file_size(path, ec);
}

struct CrashResult {
    double openSeconds = 0;       // open and recovery
    double firstReadSeconds = 0;  // the first lookup after it
    uint64_t bytes = 0;
    int records = 0;
};

// The number of committed records found after the reopen must be the number the child committed: it
// commits in batches of kCrashBatch, and its last batch is left uncommitted when it dies.
CrashResult crashEngine(const std::string& folder, int records) {
    const std::string file = folder + "/crash.orv";
    const std::string name = uniqueName("crash");
    crashChild([&] {
        dbTypedTable<Page> pages;
        orvexDatabase db(dbDatabase::dbAllAccess, 4 * 1024 * 1024);
        if (!db.open(name.c_str(), file.c_str())) _exit(2);
        std::string text(kTextBytes, 'x');
        for (int i = 0; i < records; i++) {
            Page p{i, text.data()};
            insertRecord(p);
            if (i % kCrashBatch == kCrashBatch - 1 || i == records - 1) db.commit();
        }
        for (int i = 0; i < 100; i++) {  // an uncommitted tail
            Page p{-1, text.data()};
            insertRecord(p);
        }
        // Killed with the database open, as the peers are: leaving the scope first would run the database's
        // destructors, which a killed process never does.
        kill(getpid(), SIGKILL);
    });
    CrashResult r;
    r.bytes = fileBytes(file);
    dbTypedTable<Page> pages;
    orvexDatabase db(dbDatabase::dbAllAccess, 64 * 1024 * 1024);
    auto start = SteadyClock::now();
    if (!db.open(name.c_str(), file.c_str())) fail("engine reopen after the crash");
    r.openSeconds = seconds(start);
    start = SteadyClock::now();
    dbCursor<Page> c;
    int32_t key = 0;
    dbQuery q;
    q = "key=", key;
    if (c.selectByQuery(q) != 1) fail("engine: record 0 lost after the crash");
    r.firstReadSeconds = seconds(start);
    r.records = c.selectAll();
    if (c.selectWhere("key < 0") != 0) fail("engine: uncommitted records survived the crash");
    db.commit();
    db.close();
    if (r.records != records) fail("engine: committed records were lost after the crash");
    return r;
}

CrashResult crashSqlite(const std::string& folder, int records) {
    const std::string file = folder + "/crash.db";
    crashChild([&] {
        sqlite3* db = sqliteOpen(file);
        sql(db, "CREATE TABLE page(key INTEGER, text TEXT)");
        sql(db, "CREATE INDEX page_key ON page(key)");
        sqlite3_stmt* ins = prepare(db, "INSERT INTO page VALUES(?, ?)");
        std::string text(kTextBytes, 'x');
        sql(db, "BEGIN");
        for (int i = 0; i < records; i++) {
            sqlite3_bind_int(ins, 1, i);
            sqlite3_bind_text(ins, 2, text.data(), int(text.size()), SQLITE_STATIC);
            if (sqlite3_step(ins) != SQLITE_DONE) _exit(2);
            sqlite3_reset(ins);
            if (i % kCrashBatch == kCrashBatch - 1 || i == records - 1) {
                sql(db, "COMMIT");
                sql(db, "BEGIN");
            }
        }
        sql(db, "COMMIT");
        sql(db, "BEGIN");
        for (int i = 0; i < 100; i++) {
            sqlite3_bind_int(ins, 1, -1);
            sqlite3_bind_text(ins, 2, text.data(), int(text.size()), SQLITE_STATIC);
            if (sqlite3_step(ins) != SQLITE_DONE) _exit(2);
            sqlite3_reset(ins);
        }
    });
    CrashResult r;
    r.bytes = fileBytes(file);
    auto start = SteadyClock::now();
    sqlite3* db = sqliteOpen(file);
    r.openSeconds = seconds(start);
    start = SteadyClock::now();
    sqlite3_stmt* q = prepare(db, "SELECT count(*) FROM page WHERE key = 0");
    if (sqlite3_step(q) != SQLITE_ROW || sqlite3_column_int(q, 0) != 1) fail("sqlite: record 0 lost after the crash");
    sqlite3_finalize(q);
    r.firstReadSeconds = seconds(start);
    q = prepare(db, "SELECT count(*), sum(key < 0) FROM page");
    if (sqlite3_step(q) != SQLITE_ROW) fail("sqlite count");
    r.records = sqlite3_column_int(q, 0);
    if (sqlite3_column_int(q, 1) != 0) fail("sqlite: uncommitted rows survived the crash");
    if (r.records != records) fail("sqlite: committed rows were lost after the crash");
    sqlite3_finalize(q);
    sqlite3_close(db);
    return r;
}

CrashResult crashLmdb(const std::string& folder, int records) {
    const std::string dir = folder + "/crash.lmdb";
    const size_t mapSize = size_t(records) * 256 + (size_t(64) << 20);
    crashChild([&] {
        MDB_env* env = lmdbOpen(dir, mapSize);
        MDB_dbi dbi;
        MDB_txn* txn;
        std::string text(kTextBytes, 'x');
        check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
        check(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
        for (int i = 0; i < records; i++) {
            uint32_t k = bigEndian(i);
            MDB_val key{sizeof k, &k}, val{text.size(), text.data()};
            check(mdb_put(txn, dbi, &key, &val, MDB_APPEND), "put");
            if (i % kCrashBatch == kCrashBatch - 1 || i == records - 1) {
                check(mdb_txn_commit(txn), "commit");
                check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
            }
        }
        check(mdb_txn_commit(txn), "commit");
        check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
        for (int i = 0; i < 100; i++) {
            uint32_t k = bigEndian(0x7fff0000 + i);
            MDB_val key{sizeof k, &k}, val{text.size(), text.data()};
            check(mdb_put(txn, dbi, &key, &val, 0), "put");
        }
    });
    CrashResult r;
    r.bytes = fileBytes(dir);
    auto start = SteadyClock::now();
    MDB_env* env = lmdbOpen(dir, mapSize);
    r.openSeconds = seconds(start);
    start = SteadyClock::now();
    MDB_txn* txn;
    MDB_dbi dbi;
    check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin");
    check(mdb_dbi_open(txn, nullptr, 0, &dbi), "dbi");
    uint32_t k = bigEndian(0);
    MDB_val key{sizeof k, &k}, val;
    check(mdb_get(txn, dbi, &key, &val), "get of record 0 after the crash");
    r.firstReadSeconds = seconds(start);
    MDB_stat st;
    check(mdb_stat(txn, dbi, &st), "stat");
    r.records = int(st.ms_entries);
    mdb_txn_abort(txn);
    mdb_env_close(env);
    if (r.records != records) fail("lmdb: a committed batch was cut or uncommitted records survived");
    return r;
}

// ---- open of the books after a kill ----

// The books of the program (the books fixture's) in both stores: the engine's file in the program's data folder
// of a working folder, and SQLite with the same schema. Every round a child process opens each store, stores a
// voucher's header and lines without committing them and is killed; the parent then times the open that follows
// as the program's next start meets it (for the engine the program's own openBooks, the recovery and the schema
// load included; for SQLite the open and the first statement, which rolls the hot journal back and reads the
// schema), and a first read: the vouchers of the killed one's day. The stores take turns, the order reversed
// every other round. Beside the times the engine's CPU time and page faults in the open are shown: on a busy
// machine they say where a slow round went.
constexpr int32_t kKilledNumber = 1999999999;
const orvexTDateTime kKilledDay(2024, 12, 31, 0, 0, 0);

struct KillOpenSamples {
    std::vector<double> open, read;  // seconds, one per round
    std::vector<double> openCpu;     // the CPU seconds of the open (the engine only)
    std::vector<double> openFaults;  // the page faults of the open (the engine only)
};

// The minor page faults the calling thread has taken.
long threadFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

// The CPU seconds the calling thread has used, in user and kernel mode.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The program's database object: its sizing (books/main_database.cpp).
std::unique_ptr<orvexDatabase> programDatabase() {
    return std::make_unique<orvexDatabase>(dbDatabase::dbAllAccess, 1024 * 1024, 4 * 1024 * 1024, 512 * 1024, 1);
}

// The engine's round: the child's half-saved voucher, then the timed open and first read.
void engineKillRound(const BooksPaths& paths, KillOpenSamples& samples) {
    crashChild([&] {
        auto db = programDatabase();
        if (!openBooks(*db, paths).opened) _exit(2);
        std::vector<dbReference<AccCat>> leaves;
        dbCursor<AccCat> accounts;
        if (accounts.selectAll() > 0) {
            do {
                if (accounts->childs.length() == 0) leaves.push_back(accounts.currentRef());
            } while (leaves.size() < 2 && accounts.next() != nullptr);
        }
        if (leaves.size() < 2) _exit(2);
        GeneralLedger header;
        header.id = kKilledNumber;
        header.transDate = kKilledDay;
        const dbReference<GeneralLedger> ref = insertRecord(header);
        for (int k = 0; k < 3; k++) {
            Voucher line;
            line.accCat = leaves[size_t(k % 2)];
            line.value = k == 0 ? 20.0 : -10.0;
            line.generalLedger = ref;
            insertRecord(line);
        }
        // Killed with the books open: leaving the scope would run the database's destructor.
        kill(getpid(), SIGKILL);
    });
    auto db = programDatabase();
    const double cpu = cpuSeconds();
    const long faults = threadFaults();
    auto start = SteadyClock::now();
    const BooksOpened opened = openBooks(*db, paths);
    samples.open.push_back(seconds(start));
    samples.openCpu.push_back(cpuSeconds() - cpu);
    samples.openFaults.push_back(double(threadFaults() - faults));
    if (!opened.opened) fail("engine: the books did not open after the kill: " + opened.reason);
    start = SteadyClock::now();
    dbCursor<GeneralLedger> day;
    dbQuery q;
    const double from = kKilledDay.stamp, to = kKilledDay.stamp + 1;
    q = "transDate.stamp >=", from, "and transDate.stamp <", to;
    int killed = 0;
    if (day.selectByQuery(q) > 0) {
        do killed += day->id == kKilledNumber;
        while (day.next() != nullptr);
    }
    samples.read.push_back(seconds(start));
    if (killed != 0) fail("engine: the killed voucher survived");
    db->close();
}

void sqliteKillRound(const std::string& file, KillOpenSamples& samples) {
    crashChild([&] {
        sqlite3* db = sqliteOpen(file);
        sql(db, "BEGIN");
        sqlite3_stmt* gl = prepare(db, "INSERT INTO generalledger(id, transdate, remark, type) VALUES(?, ?, '', 0)");
        sqlite3_bind_int(gl, 1, kKilledNumber);
        sqlite3_bind_double(gl, 2, kKilledDay.stamp);
        if (sqlite3_step(gl) != SQLITE_DONE) _exit(2);
        const sqlite3_int64 header = sqlite3_last_insert_rowid(db);
        sqlite3_stmt* line =
            prepare(db, "INSERT INTO voucher(acccat, description, value, generalledger) VALUES(?, '', ?, ?)");
        for (int k = 0; k < 3; k++) {
            sqlite3_bind_int(line, 1, 4 + k % 2);
            sqlite3_bind_double(line, 2, k == 0 ? 20.0 : -10.0);
            sqlite3_bind_int64(line, 3, header);
            if (sqlite3_step(line) != SQLITE_DONE) _exit(2);
            sqlite3_reset(line);
        }
        kill(getpid(), SIGKILL);
    });
    auto start = SteadyClock::now();
    sqlite3* db = sqliteOpen(file);
    sql(db, "SELECT count(*) FROM sqlite_master");
    samples.open.push_back(seconds(start));
    start = SteadyClock::now();
    sqlite3_stmt* q = prepare(db, "SELECT id FROM generalledger WHERE transdate >= ? AND transdate < ?");
    sqlite3_bind_double(q, 1, kKilledDay.stamp);
    sqlite3_bind_double(q, 2, kKilledDay.stamp + 1);
    int killed = 0;
    while (sqlite3_step(q) == SQLITE_ROW) killed += sqlite3_column_int(q, 0) == kKilledNumber;
    sqlite3_finalize(q);
    samples.read.push_back(seconds(start));
    if (killed != 0) fail("sqlite: the killed voucher survived");
    sqlite3_close(db);
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// "min/median/max" of samples, scaled (seconds to milliseconds by default).
std::string spread(const std::vector<double>& v, double scale = 1e3, int digits = 2) {
    char text[96];
    std::snprintf(text, sizeof text, "%.*f/%.*f/%.*f", digits, *std::min_element(v.begin(), v.end()) * scale, digits,
                  medianOf(v) * scale, digits, *std::max_element(v.begin(), v.end()) * scale);
    return text;
}

struct KillOpenResult {
    KillOpenSamples engine, sqlite;
};

// The books of `vouchers` vouchers in both stores (the engine's under folder/<working folder>/db), then `rounds`
// alternating rounds. With `existing`, the engine's books are a copy of that file and SQLite is left out.
KillOpenResult killOpenRounds(const std::string& folder, int vouchers, int rounds, const char* existing = nullptr) {
    const std::string working = folder + "/KillOpen";
    std::filesystem::create_directories(working + "/db");
    registerBookTables();
    const BooksPaths paths = BooksPaths::forFolder(QString::fromStdString(working));
    const std::string books = paths.databaseFile.toStdString();
    const std::string sqliteFile = folder + "/kill-open.db";
    if (existing != nullptr) {
        std::filesystem::copy_file(existing, books);
    } else {
        bookgen::BookOptions options;
        options.vouchers = vouchers;
        const bookgen::BookPlan plan = bookgen::planBooks(options);
        {
            bookgen::BooksFile file(books);
            bookgen::writeBooks(file.db(), plan);
            file.close();
        }
        sqlite3* db = sqliteOpen(sqliteFile);
        sqlitebooks::createSchema(db, false);
        sqlitebooks::loadBooks(db, plan);
        sqlite3_close(db);
    }
    KillOpenResult r;
    for (int round = 0; round < rounds; round++) {
        const bool engineFirst = round % 2 == 0;
        if (engineFirst) engineKillRound(paths, r.engine);
        if (existing == nullptr) sqliteKillRound(sqliteFile, r.sqlite);
        if (!engineFirst) engineKillRound(paths, r.engine);
    }
    std::filesystem::remove_all(working);
    std::filesystem::remove(sqliteFile);
    return r;
}

// Prints one row; returns how many times better the engine is than LMDB (above 1: the engine wins).
double row(const char* what, const char* unit, double engine, double sqlite, double lmdb, bool higherIsBetter) {
    const double rs = higherIsBetter ? engine / sqlite : sqlite / engine;
    const double rl = higherIsBetter ? engine / lmdb : lmdb / engine;
    std::printf("%-34s %-8s %14.4g %14.4g %14.4g %10.3g %10.3g\n", what, unit, engine, sqlite, lmdb, rs, rl);
    return rl;
}

// One figure against its target: "x0.93 LMDB (target >= 1.0) MISSED". The quick run's sizes say nothing
// about the targets: it prints no verdict. Returns whether the target was met.
bool verdict(bool quick, const char* what, double ratio, const char* peer, double target) {
    const bool met = ratio >= target;
    std::printf("%-34s x%.2f %s (target >= %.1f) %s\n", what, ratio, peer, target, quick ? "" : met ? "met" : "MISSED");
    return met;
}

// What a bulk run cost the process and the machine: minor faults, CPU seconds, bytes sent to the storage
// device, and the kernel's counters of huge pages mapped, huge mappings split, huge pages refused and
// compaction stalls (machine-wide: another process's count lands here too).
struct Cost {
    long faults = 0;
    double cpu = 0;
    long writtenBytes = 0;
    long hugeMapped = 0, hugeSplit = 0, hugeRefused = 0, compactStalls = 0;

    static Cost now() {
        Cost c;
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        c.faults = u.ru_minflt;
        c.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
        auto scan = [](const char* file, auto&& take) {
            if (FILE* f = std::fopen(file, "r")) {
                char name[64];
                long value;
                while (std::fscanf(f, "%63s %ld", name, &value) == 2) take(std::string(name), value);
                std::fclose(f);
            }
        };
        scan("/proc/vmstat", [&](const std::string& name, long value) {
            if (name == "thp_fault_alloc" || name == "thp_file_mapped") c.hugeMapped += value;
            if (name == "thp_split_pmd") c.hugeSplit += value;
            if (name == "thp_fault_fallback" || name == "thp_file_fallback") c.hugeRefused += value;
            if (name == "compact_stall") c.compactStalls += value;
        });
        scan("/proc/self/io", [&](const std::string& name, long value) {
            if (name == "write_bytes:") c.writtenBytes = value;
        });
        return c;
    }
    Cost since(const Cost& b) const {
        return {faults - b.faults, cpu - b.cpu, writtenBytes - b.writtenBytes, hugeMapped - b.hugeMapped,
                hugeSplit - b.hugeSplit, hugeRefused - b.hugeRefused, compactStalls - b.compactStalls};
    }
};

// The bulk insert alone, `runs` times, each store into a fresh file of its own.
void bulkOnly(const std::string& folder, int runs, const char* only) {
    const Sizes s{0, 1000000, 0, 0, 0, 0, 0, 0};
    const bool engine = only == nullptr || std::strcmp(only, "engine") == 0;
    const bool lmdb = only == nullptr || std::strcmp(only, "lmdb") == 0;
    std::printf("%-4s %9s %9s %7s | %8s %8s %8s %8s %6s %6s %6s %6s | %8s %8s %8s\n", "run", "engine s", "LMDB s",
                "x LMDB", "commit s", "cpu s", "faults", "MiB out", "huge", "split", "refuse", "stall", "LMDB cpu",
                "faults", "MiB out");
    for (int run = 0; run < runs; run++) {
        double es = 0, ls = 0, commitSeconds = 0;
        Cost ec, lc;
        const std::string name = "bulk" + std::to_string(run);
        if (engine) {
            dbTypedTable<Item> items;
            orvexDatabase db(dbDatabase::dbAllAccess, 64 * 1024 * 1024);
            if (!db.open(uniqueName(name.c_str()).c_str(), (folder + "/" + name + ".orv").c_str())) fail("engine open");
            const Cost before = Cost::now();
            es = engineBulk(db, s, &commitSeconds);
            ec = Cost::now().since(before);
            db.close();
            std::filesystem::remove(folder + "/" + name + ".orv");
        }
        if (lmdb) {
            MDB_env* env = lmdbOpen(folder + "/" + name + ".lmdb", size_t(4) << 30);
            MDB_dbi dbi;
            const Cost before = Cost::now();
            ls = lmdbBulk(env, &dbi, s);
            lc = Cost::now().since(before);
            mdb_env_close(env);
            std::filesystem::remove_all(folder + "/" + name + ".lmdb");
        }
        std::printf("%-4d %9.4f %9.4f %7.2f | %8.4f %8.3f %8ld %8.1f %6ld %6ld %6ld %6ld | %8.3f %8ld %8.1f\n", run, es,
                    ls, es > 0 && ls > 0 ? ls / es : 0.0, commitSeconds, ec.cpu, ec.faults,
                    double(ec.writtenBytes) / (1 << 20), ec.hugeMapped, ec.hugeSplit, ec.hugeRefused, ec.compactStalls,
                    lc.cpu, lc.faults, double(lc.writtenBytes) / (1 << 20));
        std::fflush(stdout);
    }
}

// The open of the books after a kill: min/median/max of the rounds, and the engine's median against its bound of
// 10 ms (the first read coming on top of it).
void killOpenReport(const KillOpenResult& r, const std::string& books, bool quick) {
    std::printf("open of %s after a kill, %zu rounds (ms, min/median/max):\n", books.c_str(), r.engine.open.size());
    const double open = medianOf(r.engine.open);
    std::printf("  %-32s engine %-22s", "open (recovery, schema)", spread(r.engine.open).c_str());
    if (!r.sqlite.open.empty()) {
        std::printf(" SQLite %-22s x%.2f SQLite", spread(r.sqlite.open).c_str(), medianOf(r.sqlite.open) / open);
    }
    std::printf("\n  %-32s engine %-22s", "CPU time of the open", spread(r.engine.openCpu).c_str());
    std::printf("\n  %-32s engine %-22s", "page faults of the open", spread(r.engine.openFaults, 1, 0).c_str());
    std::printf("\n  %-32s engine %-22s", "first read (the day's vouchers)", spread(r.engine.read).c_str());
    if (!r.sqlite.read.empty()) std::printf(" SQLite %-22s", spread(r.sqlite.read).c_str());
    std::printf("\n%-34s %.2f ms median: x%.2f of 10 ms (target >= 1.0) %s\n", "open after a kill", open * 1e3,
                0.010 / open, quick ? "" : open < 0.010 ? "met" : "MISSED");
}

// The whole comparison: the three stores in turn, their figures side by side and the verdicts.
void compareAll(const std::string& folder, const Sizes& s, std::vector<int32_t>& probes, bool quick) {
    Sizes done = s;
    std::filesystem::create_directory(folder + "/sqlite");
    Results r;
    pairedCommits(folder, s, r);
    bulkAndReads(folder, s, probes, &done, r);
    const EngineResult &e = r.engine, &q = r.sqlite, &l = r.lmdb;
    if (e.checksum != q.checksum || e.checksum != l.checksum)
        fail("the three stores read different values (" + std::to_string(e.checksum) + ", " +
             std::to_string(q.checksum) + ", " + std::to_string(l.checksum) + ")");
    const CrashResult ce = crashEngine(folder, s.crashRecords);
    const CrashResult cq = crashSqlite(folder + "/sqlite", s.crashRecords);
    const CrashResult cl = crashLmdb(folder, s.crashRecords);

    std::printf(
        "engine benchmark%s: %d commits, %d records in bulk, %d lookups, %d ranges of %d, crash file of %d "
        "records\n",
        quick ? " (quick)" : "", s.commits, s.bulk, done.lookups, done.ranges, s.rangeWidth,
        s.crashRecords);
    std::printf("%-34s %-8s %14s %14s %14s %10s %10s\n", "", "unit", "engine", "SQLite", "LMDB", "x SQLite",
                "x LMDB");
    const double commits = row("durable commits (1 record each)", "1/s", e.commitsPerSecond,
                               q.commitsPerSecond, l.commitsPerSecond, true);
    const double bulk =
        row("bulk insert, one transaction", "s", e.bulkSeconds, q.bulkSeconds, l.bulkSeconds, false);
    const double lookups =
        row("indexed point lookups", "1/s", e.lookupsPerSecond, q.lookupsPerSecond, l.lookupsPerSecond, true);
    row("range scans", "1/s", e.rangesPerSecond, q.rangesPerSecond, l.rangesPerSecond, true);
    row("open after crash", "s", ce.openSeconds, cq.openSeconds, cl.openSeconds, false);
    row("first read after it", "s", ce.firstReadSeconds, cq.firstReadSeconds, cl.firstReadSeconds, false);
    std::printf("crash files: engine %.0f MiB (%d records kept), SQLite %.0f MiB (%d), LMDB %.0f MiB (%d)\n",
                double(ce.bytes) / (1 << 20), ce.records, double(cq.bytes) / (1 << 20), cq.records,
                double(cl.bytes) / (1 << 20), cl.records);
    std::printf("ratios: above 1 the engine is faster than the peer\n");
    std::printf("targets:\n");
    verdict(quick, "durable commits", commits, "LMDB", 1.0);
    verdict(quick, "bulk insert", bulk, "LMDB", 0.8);
    verdict(quick, "indexed point lookups", lookups, "LMDB", 0.8);
    killOpenReport(killOpenRounds(folder, s.killVouchers, s.killRounds),
                   "books of " + std::to_string(s.killVouchers) + " vouchers", quick);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const Sizes s = quick ? Sizes{20, 5000, 1000, 50, 100, 20000, 2000, 3}
                         : Sizes{1000, 1000000, 100000, 1000, 1000, 4500000, 1000000, 9};
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench-engine-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "bench_engine: mkdtemp %s failed\n", pattern.c_str());
        return 1;
    }
    const std::string folder = pattern;
    // A program keeps the shared objects of its databases in the user's runtime folder, a memory file system
    // ($XDG_RUNTIME_DIR, else /dev/shm), where an open after a kill sets them up anew and finds those the killed
    // process left: so does this run, in a folder of its own there.
    std::string runtime = "/dev/shm/bench-engine-runtime-XXXXXX";
    if (mkdtemp(runtime.data()) == nullptr) {
        std::fprintf(stderr, "bench_engine: mkdtemp %s failed\n", runtime.c_str());
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    std::mt19937 random(12345);
    std::vector<int32_t> probes(size_t(s.lookups));
    for (int32_t& p : probes) p = int32_t(random() % uint32_t(s.bulk));

    int status = 0;
    try {
        if (argc > 2 && std::strcmp(argv[1], "--bulk") == 0) {
            bulkOnly(folder, std::atoi(argv[2]), argc > 3 ? argv[3] : nullptr);
        } else if (argc > 2 && std::strcmp(argv[1], "--kill-open") == 0) {
            killOpenReport(killOpenRounds(folder, 0, argc > 3 ? std::atoi(argv[3]) : 9, argv[2]), argv[2], false);
        } else {
            compareAll(folder, s, probes, quick);
        }
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "bench_engine: %s\n", ex.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(runtime, ignored);
    return status;
}
