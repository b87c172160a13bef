// Start-up of the books without a window: the whole sequence (open, login check, upgrade steps, settings,
// commit) on books of N vouchers, against the peer of the same run, the bare engine open and commit of the same
// file, which is the floor any start-up stands on. Two cases:
//   - books at the current version: nothing to upgrade (target: under 0.2 s for 100,000 vouchers);
//   - books at version 12: step 13 rewrites the time of every voucher (target: under 5 s).
// Each case starts from a fresh copy of the same file and is run three times; the best time counts.
//
//   bench_startup            100,000 vouchers (make bench)
//   bench_startup --quick    1,000 vouchers (make test; figures only)
//   bench_startup <n>        n vouchers
// TMPDIR chooses the file system (default /tmp).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <QString>

#include "books_file.h"
#include "dialogs.h"
#include "records.h"
#include "startup.h"

using namespace orvex;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

double seconds(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// Books of `count` vouchers of two lines each on eight leaf accounts, at `version`.
void makeBooks(const std::string& file, int count, int version) {
    bookgen::BooksFile books(file);
    Config config;
    config.version = static_cast<int16_t>(version);
    insertRecord(config);
    dbReference<AccCat> leaves[8];
    for (int i = 0; i < 8; ++i) {
        AccCat a;
        a.type = static_cast<int8_t>(i + 1);
        a.accCode = (i + 1) * 1000 + 10;
        leaves[i] = insertRecord(a);
    }
    AccValue settings;
    settings.generalLedger = count + 1;
    insertRecord(settings);
    for (int id = 1; id <= count; ++id) {
        GeneralLedger g;
        g.id = id;
        g.transDate = orvexTDateTime(45292.0 + id % 1000 + 0.6);
        const dbReference<GeneralLedger> ref = insertRecord(g);
        for (int side = 0; side < 2; ++side) {
            Voucher line;
            line.accCat = leaves[(id + side) % 8];
            line.value = side == 0 ? 100.25 : -100.25;
            line.generalLedger = ref;
            insertRecord(line);
        }
        if (id % 10000 == 0) books.db().commit();
    }
    books.close();
}

struct Run {
    double best = 1e9;
};

// The bare engine: open under the books' name, commit, close.
double bareOpen(const BooksPaths& paths) {
    orvexDatabase db(dbDatabase::dbAllAccess, 1024 * 1024, 4 * 1024 * 1024, 512 * 1024, 1);
    const auto t = SteadyClock::now();
    if (!db.open(paths.instanceName.toStdString().c_str(), paths.databaseFile.toStdString().c_str())) {
        std::fprintf(stderr, "bare open failed\n");
        std::exit(1);
    }
    db.commit();
    const double s = seconds(t);
    db.close();
    return s;
}

double startUp(const BooksPaths& paths, int expectedSteps) {
    orvexDatabase db(dbDatabase::dbAllAccess, 1024 * 1024, 4 * 1024 * 1024, 512 * 1024, 1);
    StartupService service(db, StartupService::Seams{});
    const auto t = SteadyClock::now();
    const StartupService::Outcome outcome = service.run(paths, QString());
    const double s = seconds(t);
    if (outcome != StartupService::Outcome::Ready || int(service.stepsRun().size()) != expectedSteps) {
        std::fprintf(stderr, "start-up failed: %s\n", service.failure().toStdString().c_str());
        std::exit(1);
    }
    db.close();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 100000;
    if (argc > 1) count = std::strcmp(argv[1], "--quick") == 0 ? 1000 : std::max(1, std::atoi(argv[1]));
    registerBookTables();
    ScriptedDialogs dialogs;  // a start-up that shows anything fails the run

    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                          ("bench-startup-" + std::to_string(getpid()));
    const BooksPaths paths = BooksPaths::forFolder(QString::fromStdString((root / "Books").string()));
    fs::create_directories(paths.dataFolder.toStdString());
    const std::string current = (root / "current.orv").string(), old = (root / "v12.orv").string();

    auto t = SteadyClock::now();
    makeBooks(current, count, currentBooksVersion());
    makeBooks(old, count, 12);
    std::printf("start-up of books with %d vouchers (%d lines); fixtures made in %.2f s\n", count, 2 * count,
                seconds(t));

    struct Case {
        const char* name;
        const std::string* source;
        int steps;
        double target;
    };
    const Case cases[] = {{"current version", &current, 0, 0.2}, {"from version 12", &old, 7, 5.0}};
    for (const Case& c : cases) {
        double peer = 1e9, ours = 1e9;
        for (int i = 0; i < 3; ++i) {
            fs::copy_file(*c.source, paths.databaseFile.toStdString(), fs::copy_options::overwrite_existing);
            peer = std::min(peer, bareOpen(paths));
            fs::copy_file(*c.source, paths.databaseFile.toStdString(), fs::copy_options::overwrite_existing);
            ours = std::min(ours, startUp(paths, c.steps));
        }
        std::printf("  %-16s bare open %.4f s   start-up %.4f s   (x%.1f; target %.1f s: %s)\n", c.name, peer, ours,
                    ours / peer, c.target, ours < c.target ? "met" : "MISSED");
    }
    fs::remove_all(root);
    return 0;
}
