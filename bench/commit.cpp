// Durable single-object commits per second: the engine (one changed object per commit, two flushes; on an
// 8 MiB file and on a 1 GiB one, 64 MiB in the quick run, and on the 8 MiB one without the allocator's check
// of the bitmap marks) against SQLite with synchronous=FULL in rollback-journal and in WAL mode (one row
// updated per transaction), against the machine's floor, two fdatasync of a 4 KiB page written before each,
// and against the floor of the five pages a commit of the engine's file must write (FormatPagesRun). All run
// in one temporary folder on the same file system and are open at once: the commits go in blocks of 25, one
// block of each in turn, the order reversed every other round, and each one's time is the sum of its blocks
// (the machine's speed changes from second to second; so each ratio compares the same moments). The engine's
// target against the floor is printed as a ratio with it and "met" or "MISSED" (the marker scripts/bench.sh
// collects); the quick run prints no verdict.
//
//   bench_commit            1,000 commits each (make bench)
//   bench_commit --quick    20 commits each (make test)
//   bench_commit <n>        n commits each
//   bench_commit <n> engine only the engine's three runs (to watch its system calls and writes with strace
//                           or perf)
// TMPDIR chooses the file system (default /tmp).
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "paired.h"
#include "support/object_workload.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

// Bytes this process has sent to the file system so far, pages stored into through a mapping included (the
// kernel counts a page when it becomes dirty); 0 where /proc does not say.
uint64_t bytesWritten() {
    FILE* f = std::fopen("/proc/self/io", "r");
    if (f == nullptr) return 0;
    char line[128];
    uint64_t bytes = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "write_bytes: ", 13) == 0) bytes = std::strtoull(line + 13, nullptr, 10);
    }
    std::fclose(f);
    return bytes;
}

// Commits in one block of the paired run; all stores are open at once and take their blocks in turn.
constexpr int kBlock = 25;

// The engine on a file of its own, open for the whole run. spaceChecks: whether the allocator checks a bitmap
// page's marks against the live objects before first using it.
struct EngineRun {
    WorkloadDb db;
    std::string file;
    uint32_t t = 1;
    uint64_t bytes = 0;  // written by its commits

    EngineRun(const std::string& folder, const char* what, size_t fileSize, bool spaceChecks)
        : db(dbDatabase::dbAllAccess, 0, fileSize, 512 * 1024, 1), file(folder + "/" + what + ".orv") {
        db.checkSpaceMarks = spaceChecks;
        const std::string name = std::string("bench-commit-") + what + "-" + std::to_string(getpid());
        if (!db.open(name.c_str(), file.c_str())) {
            std::fprintf(stderr, "cannot open %s\n", file.c_str());
            std::exit(1);
        }
        db.scanObjects();
        db.runTransaction(t, {});  // the object, and the first change that makes the file dirty
    }
    ~EngineRun() {
        db.close();
        std::filesystem::remove(file);
    }
    void block(int commits) {
        const uint64_t before = bytesWritten();
        for (int i = 0; i < commits; i++) db.runTransaction(++t, {});
        bytes += bytesWritten() - before;
    }
};

void sql(sqlite3* db, const char* text) {
    char* error = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", text, error);
        std::exit(1);
    }
}

// SQLite with synchronous=FULL in the given journal mode, one row updated per transaction.
struct SqliteRun {
    sqlite3* db = nullptr;
    sqlite3_stmt* update = nullptr;
    int i = 0;

    SqliteRun(const std::string& folder, const char* journalMode) {
        const std::string file = folder + "/bench-" + journalMode + ".db";
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::exit(1);
        sql(db, (std::string("PRAGMA journal_mode=") + journalMode).c_str());
        sql(db, "PRAGMA synchronous=FULL");
        sql(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
        sql(db, "INSERT INTO t VALUES(1, zeroblob(32))");
        sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE id = 1", -1, &update, nullptr);
    }
    ~SqliteRun() {
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    void block(int commits) {
        char value[32] = {};
        for (int end = i + commits; i < end; i++) {
            std::memcpy(value, &i, sizeof i);
            sql(db, "BEGIN");
            sqlite3_bind_blob(update, 1, value, sizeof value, SQLITE_STATIC);
            if (sqlite3_step(update) != SQLITE_DONE) std::exit(1);
            sqlite3_reset(update);
            sql(db, "COMMIT");
        }
    }
};

// The floor: two fdatasync of a 4 KiB page per commit, the page written before each.
struct FloorRun {
    int fd;
    char page[4096] = {};
    int i = 0;

    explicit FloorRun(const std::string& folder)
        : fd(::open((folder + "/floor.bin").c_str(), O_RDWR | O_CREAT, 0600)) {
        if (fd < 0 || pwrite(fd, page, sizeof page, 0) != ssize_t(sizeof page) || fdatasync(fd) != 0)
            std::exit(1);
    }
    ~FloorRun() { ::close(fd); }
    void block(int commits) {
        for (int end = i + commits; i < end; i++) {
            page[0] = char(i);
            if (pwrite(fd, page, sizeof page, 0) != ssize_t(sizeof page) || fdatasync(fd) != 0) std::exit(1);
            page[1] = char(i);
            if (pwrite(fd, page, sizeof page, 0) != ssize_t(sizeof page) || fdatasync(fd) != 0) std::exit(1);
        }
    }
};

// The floor of the pages a one-object commit of the engine writes, as its file lays them out: before the flip,
// the index page holding the object's handle, the one holding its bitmap page's handle (both in the working
// index area, some pages apart) and the new copies of the object and of its bitmap page (side by side, further
// out); then the header page. Each group is written with pwrite and made durable with one fdatasync. Against
// this floor the engine's own cost shows; against the two-page floor, what its file layout costs.
struct FormatPagesRun {
    int fd;
    char page[4096] = {};
    int i = 0;
    static constexpr off_t kIndexPage = off_t(2) << 20, kOtherIndexPage = kIndexPage + 7 * 4096,
                           kCopies = (off_t(4) << 20) + 9 * 4096, kFileSize = off_t(8) << 20;

    explicit FormatPagesRun(const std::string& folder)
        : fd(::open((folder + "/format-pages.bin").c_str(), O_RDWR | O_CREAT, 0600)) {
        if (fd < 0) std::exit(1);
        for (off_t at = 0; at < kFileSize; at += off_t(sizeof page)) {
            if (pwrite(fd, page, sizeof page, at) != ssize_t(sizeof page)) std::exit(1);
        }
        if (fdatasync(fd) != 0) std::exit(1);
    }
    ~FormatPagesRun() { ::close(fd); }
    void write(off_t at) {
        if (pwrite(fd, page, sizeof page, at) != ssize_t(sizeof page)) std::exit(1);
    }
    void block(int commits) {
        for (int end = i + commits; i < end; i++) {
            page[0] = char(i);
            for (off_t at : {kIndexPage, kOtherIndexPage, kCopies, kCopies + off_t(sizeof page)}) write(at);
            if (fdatasync(fd) != 0) std::exit(1);
            write(0);
            if (fdatasync(fd) != 0) std::exit(1);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    int n = 1000;
    if (argc > 1) n = std::strcmp(argv[1], "--quick") == 0 ? 20 : std::atoi(argv[1]);
    if (n <= 0) return 2;
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/orvex-bench-commit-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) return 1;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);

    // The engine on a small file and on a large one (a commit's cost must not grow with the file), and on the
    // small one with the allocator's check of the bitmap marks switched off (what the check costs).
    const size_t large = std::strcmp(argc > 1 ? argv[1] : "", "--quick") == 0 ? 64u << 20 : size_t(1) << 30;
    const bool engineOnly = argc > 2 && std::strcmp(argv[2], "engine") == 0;
    double engine, engineLarge, uncheckedRate, journal = 0, wal = 0, floor = 0, formatFloor = 0;
    double smallBytes, bigBytes;
    {
        EngineRun small(folder, "small", 8u << 20, true), big(folder, "large", large, true),
            unchecked(folder, "unchecked", 8u << 20, false);
        std::vector<std::function<void(int)>> blocks;
        auto add = [&](auto& run) {
            blocks.push_back([&run, n](int round) { run.block(std::min(kBlock, n - round * kBlock)); });
        };
        add(small);
        std::optional<FloorRun> floorRun;
        std::optional<SqliteRun> journalRun, walRun;
        std::optional<FormatPagesRun> formatRun;
        if (!engineOnly) {
            add(floorRun.emplace(folder));
            add(journalRun.emplace(folder, "DELETE"));
            add(walRun.emplace(folder, "WAL"));
            add(formatRun.emplace(folder));
        }
        add(big);
        add(unchecked);
        const bench::PairedTimes t = bench::runAlternating(bench::roundsFor(n, kBlock), blocks);
        engine = n / t.seconds[0];
        engineLarge = n / t.seconds[blocks.size() - 2];
        uncheckedRate = n / t.seconds[blocks.size() - 1];
        if (!engineOnly) {
            floor = n / t.seconds[1], journal = n / t.seconds[2], wal = n / t.seconds[3];
            formatFloor = n / t.seconds[4];
        }
        smallBytes = double(small.bytes) / n;
        bigBytes = double(big.bytes) / n;
    }
    if (engineOnly) {
        std::printf("engine: %.1f commits/s (8 MiB), %.1f (%zu MiB); bytes written per commit %.0f, %.0f\n", engine,
                    engineLarge, large >> 20, smallBytes, bigBytes);
        std::printf("engine, 8 MiB, no space check: %.1f commits/s\n", uncheckedRate);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return 0;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);

    std::printf("durable single-object commits per second, %d each:\n", n);
    std::printf("  engine, 8 MiB file                   %9.1f\n", engine);
    std::printf("  engine, %4zu MiB file                %9.1f   large / small   = %.2f\n", large >> 20, engineLarge,
                engineLarge / engine);
    std::printf("  engine, 8 MiB file, no space check  %9.1f   checked / not   = %.2f\n", uncheckedRate,
                engine / uncheckedRate);
    std::printf("  engine bytes written per commit      %9.0f (8 MiB), %.0f (%zu MiB)\n", smallBytes,
                bigBytes, large >> 20);
    std::printf("  SQLite synchronous=FULL, journal     %9.1f   engine / SQLite = %.2f\n", journal, engine / journal);
    std::printf("  SQLite synchronous=FULL, WAL         %9.1f   engine / SQLite = %.2f\n", wal, engine / wal);
    std::printf("  floor: two fdatasync of a 4 KiB page %9.1f   engine / floor  = %.2f (8 MiB), %.2f (%zu MiB)\n", floor,
                engine / floor, engineLarge / floor, large >> 20);
    std::printf("  floor: the pages of a commit (5)     %9.1f   engine / floor  = %.2f (8 MiB), %.2f (%zu MiB)\n",
                formatFloor, engine / formatFloor, engineLarge / formatFloor, large >> 20);
    const bool quick = std::strcmp(argc > 1 ? argv[1] : "", "--quick") == 0;
    std::printf("targets:\n");
    for (const auto& [what, rate] : {std::pair{"durable commits, 8 MiB file", engine}, std::pair{"durable commits, large file", engineLarge}}) {
        const double ratio = rate / floor;
        std::printf("  %-36s x%.2f floor (target >= 0.8) %s\n", what, ratio, quick ? "" : ratio >= 0.8 ? "met" : "MISSED");
    }
    return 0;
}
