// A select that scans a table without indexes, on the calling thread alone and spread over the database's
// thread pool, in one run on the same file: the time of each and their ratio, per query (a selective integer
// condition, a text pattern, everything in key order). Both roads must select the same number of records,
// else the program fails.
//
//   bench_scan            100,000 records, threads = the processors (at least 2) (make bench)
//   bench_scan --quick    5,000 records, one repetition (make test)
// TMPDIR chooses the file system (default /tmp).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "orvex.h"

using namespace orvex;
using Clock = std::chrono::steady_clock;

namespace {

struct Row {
    int32_t key;
    int32_t group;
    char* name;
    ORVEX_DESCRIBE(Row, ORVEX_FIELD(key), ORVEX_FIELD(group), ORVEX_FIELD(name))
};

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The best of `repeats` selects of `text`, in seconds; `count` receives the number selected.
double timeSelect(const char* text, int repeats, int& count) {
    double best = 1e30;
    for (int r = 0; r < repeats; r++) {
        dbCursor<Row> c;
        dbQuery q(text);
        const auto start = Clock::now();
        count = c.selectByQuery(q);
        best = std::min(best, seconds(start));
        if (c.selectError()) throw std::runtime_error(std::string(text) + ": " + c.selectError()->what());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rows = quick ? 5000 : 100000;
    const int repeats = quick ? 1 : 5;
    const uint32_t threads = std::max(2u, std::thread::hardware_concurrency());
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench-scan-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "bench_scan: mkdtemp %s failed\n", folder.c_str());
        return 1;
    }
    int status = 0;
    try {
        dbTypedTable<Row> table;
        orvexDatabase db(dbDatabase::dbAllAccess, 32 * 1024 * 1024, dbDatabase::dbDefaultExtensionQuantum,
                         dbDatabase::dbDefaultInitIndexSize, threads);
        const std::string name = "bench-scan-" + std::to_string(getpid());
        if (!db.open(name.c_str(), (folder + "/scan.orv").c_str())) throw std::runtime_error("open failed");
        std::string text;
        for (int i = 0; i < rows; i++) {
            text = "item " + std::to_string(int64_t(i) * 7919 % rows);
            Row r{int32_t(int64_t(i) * 7919 % rows), i % 10, text.data()};
            insertRecord(r);
        }
        db.commit();
        std::printf("scan benchmark%s: %d records, %u threads, best of %d\n", quick ? " (quick)" : "", rows,
                    db.parallelThreads(), repeats);
        std::printf("%-40s %12s %12s %8s %9s\n", "query", "1 thread ms", "parallel ms", "speed-up", "selected");
        for (const char* query : {"group = 3", "name like '%77%'", "group < 5 order by key desc"}) {
            int one = 0, spread = 0;
            db.parallelScanThreshold = UINT32_MAX;
            const double t1 = timeSelect(query, repeats, one);
            db.parallelScanThreshold = 1000;
            const double tn = timeSelect(query, repeats, spread);
            std::printf("%-40s %12.3f %12.3f %8.2f %9d\n", query, t1 * 1e3, tn * 1e3, t1 / tn, spread);
            if (one != spread) throw std::runtime_error(std::string(query) + ": the roads selected different counts");
        }
        if (db.threadPool().threadCount() != threads - 1) throw std::runtime_error("the pool was not used");
        db.commit();
        db.close();
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "bench_scan: %s\n", ex.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
