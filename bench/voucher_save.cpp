// The voucher save on stored books: one 5-line voucher through VoucherSaveService followed by the commit,
// against the peer of the same run, the same header and lines inserted through the engine's cursors and
// committed. The save adds its checks (number in use, closing, leaf lookups, settings); the peer is the floor
// any save stands on. Books of 1,000, 10,000, 100,000 and 1,000,000 vouchers (bookgen's generator):
//   - 1,000 vouchers: the save plus commit at most 1.5 times the peer (median of the rounds);
//   - every size: the work before the commit under 2 ms;
//   - the work before the commit at 10,000, 100,000 and 1,000,000 vouchers within 2 times of each other (the
//     save does not grow with the books).
// GeneralLedger.id has no index: the number check goes through the numbers the open books keep, read ahead
// (by the program's opening thread, then in short steps as the idle main window makes them; the steps' total
// and longest step are printed), then kept current by every save. The first number check after the steps is a
// figure of its own (target: under 2 ms, no build). Without the steps, the first lookup of an open answers
// its one number alone (at 100,000 vouchers and more) and the second reads the set whole: both are printed.
// The first save of a session, wherever it falls: a process of its own opens the books, as the program's
// start does, and makes its first save (service and commit) with the numbers not read yet, read half-way, and
// read whole, in rounds taken in turn with a process whose first write is a bare insert and commit (the peer:
// a first write after an open pays for what any first write does); min/median/max of 5 rounds each, target
// under 100 ms at 1,000,000 vouchers in every round.
// The check's share of the work is printed on its own, and so is the spread of the work before the commit
// over the rounds (its quartiles; the medians are what the targets compare) with the page faults a save
// takes: the figures of a few tenths of a millisecond follow the machine's load, the faults follow the pages
// the save touches.
//
//   bench_voucher_save           every size (make bench)
//   bench_voucher_save --quick   200 vouchers, a few rounds (make test; figures only)
//   bench_voucher_save <n>       n vouchers only
//   bench_voucher_save --first-write <file> <moment> <number>
//                                one first write of a process (run by the above)
// TMPDIR chooses the file system (default /tmp).
#include "voucher_save.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bench_voucher.h"
#include "books_file.h"
#include "books_fixture.h"
#include "records.h"

using namespace orvex;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

double ms(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The rounds of first saves after an open, at each moment.
constexpr int firstRounds = 5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    // The first lookup after an open without the steps ahead, which answers its number alone, and the second,
    // which reads the set whole.
    double first = 0;
    double second = 0;
    double aheadTotal = 0, aheadLongest = 0;  // the steps that make the set ahead, as the idle main window runs them
    int aheadSteps = 0;
    // The first save after an open (service and commit) with the numbers read not at all, half-way and whole,
    // and the peer, the first bare insert and commit after an open; each over the rounds, in ms.
    std::vector<double> firstSaves[3], firstBares;
    double firstCheck = 0;  // the first number check after the steps
    double save = 0;  // service + commit
    double beforeCommit = 0;
    double numberCheck = 0;
    double peer = 0;  // cursors + commit
    double bareBefore = 0;  // the peer's inserts alone, before its commit
    std::vector<double> befores;  // the work before the commit of every round, ascending
    double faults = 0;  // page faults of the work before the commit (median)
};

// Minor page faults of this process so far: a save that touched more pages of a bigger file would show here.
long minorFaults() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The first write of a process that opens the books at `file`: with moment 0, 1 or 2 a save (service and
// commit) of voucher `number` with the numbers not read yet, read half-way or read whole on another thread
// (as the program's opening thread reads them) and adopted; with moment -1 the peer, a bare insert and
// commit. Prints the milliseconds.
int firstWriteOfAProcess(const std::string& file, int moment, int32_t number) {
    bookgen::BooksFile books(file);
    const benchvoucher::Accounts accounts = benchvoucher::firstLeaves();
    const orvexTDateTime date(2025, 1, 15, 0, 0, 0);
    books.db().commit();
    if (moment > 0) {
        VoucherNumbers::Pass pass(books.db());
        std::thread reader([&] {
            pass.read(moment == 1 ? int64_t(number) / 2 : std::numeric_limits<int64_t>::max());
            books.db().detachThread(3);
        });
        reader.join();
        VoucherNumbers::of(books.db()).adopt(std::move(pass));
        books.db().commit();
    }
    KeepPictures pictures;
    VoucherSaveService first(books.db(), pictures);
    const VoucherEntry e = benchvoucher::entry(number, date, accounts);
    const auto t0 = SteadyClock::now();
    if (moment < 0) {
        benchvoucher::insertBare(number, date, accounts);
    } else if (!first.save(e, {}).stored()) {
        std::fprintf(stderr, "a first save was refused\n");
        return 1;
    }
    books.db().commit();
    std::printf("%.3f\n", ms(t0, SteadyClock::now()));
    return 0;
}

// Runs firstWriteOfAProcess in a process of its own; its milliseconds.
double firstWrite(const std::string& file, int moment, int32_t number) {
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --first-write '" + file + "' " +
                                std::to_string(moment) + " " + std::to_string(number);
    std::FILE* child = ::popen(command.c_str(), "r");
    double took = -1;
    if (child == nullptr || std::fscanf(child, "%lf", &took) != 1 || ::pclose(child) != 0) {
        std::fprintf(stderr, "the process of a first write failed\n");
        std::exit(1);
    }
    return took;
}

Figures run(int stored, int rounds) {
    const fs::path dir = fs::temp_directory_path() / ("bench_voucher_save_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "books.orv").string();
    Figures out;
    {
        bookgen::BooksFile books(file);
        bookgen::BookOptions options;
        options.vouchers = stored;
        const bookgen::BookPlan plan = bookgen::planBooks(options);
        bookgen::writeBooks(books.db(), plan);
        {
            dbCursor<AccValue> settings(dbCursorWritable);
            settings.selectAll();
            settings->generalLedger = stored + 1;
            settings.update();
        }
        books.db().commit();

        const benchvoucher::Accounts accounts = benchvoucher::firstLeaves();
        const orvexTDateTime date(2025, 1, 15, 0, 0, 0);
        KeepPictures pictures;
        std::vector<double> saves, befores, checks, peers, faults, bareBefores;
        int32_t number = stored + 1;
        {
            // Without the steps ahead: the first lookup of the open answers its own number, the second reads
            // the set whole.
            books.reopen();
            const int builds = VoucherNumbers::of(books.db()).builds();
            const auto t0 = SteadyClock::now();
            if (VoucherNumbers::of(books.db()).inUse(-1)) std::exit(1);
            books.db().commit();
            const auto t1 = SteadyClock::now();
            if (VoucherNumbers::of(books.db()).inUse(-2)) std::exit(1);
            books.db().commit();
            out.first = ms(t0, t1);
            out.second = ms(t1, SteadyClock::now());
            if (VoucherNumbers::of(books.db()).builds() != builds + 1) {
                std::fprintf(stderr, "the second lookup did not read the set whole\n");
                std::exit(1);
            }
        }
        {
            // The program makes it ahead in steps of 15 ms while its window is idle; then the first save.
            books.reopen();
            VoucherNumbers::Step step;
            do {
                const auto t0 = SteadyClock::now();
                step = VoucherNumbers::of(books.db()).buildStep(std::chrono::milliseconds(15));
                const double took = ms(t0, SteadyClock::now());
                out.aheadTotal += took;
                out.aheadLongest = std::max(out.aheadLongest, took);
                out.aheadSteps++;
            } while (step == VoucherNumbers::Step::More);
            const int builds = VoucherNumbers::of(books.db()).builds();
            {
                const auto c0 = SteadyClock::now();
                if (VoucherNumbers::of(books.db()).inUse(number + 2000000)) std::exit(1);
                out.firstCheck = ms(c0, SteadyClock::now());
                books.db().commit();
            }
            if (VoucherNumbers::of(books.db()).builds() != builds) {
                std::fprintf(stderr, "the first check after the steps built the numbers again\n");
                std::exit(1);
            }
        }
        // The first save after the start, wherever it falls: processes of their own (this one has the books
        // closed meanwhile), in turns with the peer.
        books.close();
        for (int round = 0; round < firstRounds; round++) {
            for (int moment = 0; moment < 3; moment++)
                out.firstSaves[moment].push_back(firstWrite(file, moment, number++));
            out.firstBares.push_back(firstWrite(file, -1, number++));
        }
        books.reopen();
        // The session's first write (what the peer's first write above pays) is behind the rounds below.
        benchvoucher::insertBare(number++, date, accounts);
        books.db().commit();
        // The rounds below time saves with the numbers read, as the program's steps read them.
        while (VoucherNumbers::of(books.db()).buildStep(std::chrono::milliseconds(15)) == VoucherNumbers::Step::More) {
        }
        VoucherSaveService service(books.db(), pictures);
        // The two ways take turns in going first, so that neither inherits the other's dirty pages.
        auto viaService = [&] {
            const VoucherEntry e = benchvoucher::entry(number++, date, accounts);
            const long f0 = minorFaults();
            const auto t0 = SteadyClock::now();
            const SaveOutcome o = service.save(e, {});
            const auto t1 = SteadyClock::now();
            faults.push_back(double(minorFaults() - f0));
            books.db().commit();
            const auto t2 = SteadyClock::now();
            if (!o.stored()) {
                std::fprintf(stderr, "save refused: %s\n", o.refusal->key.toStdString().c_str());
                std::exit(1);
            }
            saves.push_back(ms(t0, t2));
            befores.push_back(ms(t0, t1));
        };
        auto viaCursors = [&] {
            const auto p0 = SteadyClock::now();
            benchvoucher::insertBare(number++, date, accounts);
            const auto p1 = SteadyClock::now();
            books.db().commit();
            peers.push_back(ms(p0, SteadyClock::now()));
            bareBefores.push_back(ms(p0, p1));
        };
        for (int round = 0; round < rounds; round++) {
            if (round % 2 == 0) {
                viaService();
                viaCursors();
            } else {
                viaCursors();
                viaService();
            }
            // The number check alone.
            {
                const int32_t wanted = number + 1000000;
                const auto c0 = SteadyClock::now();
                if (VoucherNumbers::of(books.db()).inUse(wanted)) std::exit(1);
                checks.push_back(ms(c0, SteadyClock::now()));
            }
            books.db().commit();
        }
        out.save = median(saves);
        out.beforeCommit = median(befores);
        out.numberCheck = median(checks);
        out.peer = median(peers);
        std::sort(befores.begin(), befores.end());
        out.befores = befores;
        out.faults = median(faults);
        out.bareBefore = median(bareBefores);
    }
    fs::remove_all(dir);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    registerBookTables();
    if (argc == 5 && std::strcmp(argv[1], "--first-write") == 0)
        return firstWriteOfAProcess(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    bool ok = true;
    auto verdict = [&](bool met) {
        if (!quick && !met) ok = false;
        return quick ? "" : met ? "met" : "MISSED";
    };
    std::vector<std::pair<int, int>> sizes =
        quick ? std::vector<std::pair<int, int>>{{200, 5}}
              : std::vector<std::pair<int, int>>{{1000, 51}, {10000, 101}, {100000, 101}, {1000000, 101}};
    if (argc > 1 && !quick) sizes = {{std::max(1, std::atoi(argv[1])), 101}};
    std::vector<double> grown;  // work before the commit from 10,000 vouchers on
    for (auto [stored, rounds] : sizes) {
        const Figures f = run(stored, rounds);
        const double ratio = f.save / f.peer;
        std::printf("%d vouchers stored, median of %d rounds:\n", stored, rounds);
        std::printf("  save service + commit   %8.3f ms  x%.2f the peer (%.3f ms)", f.save, ratio, f.peer);
        if (stored == 1000)
            std::printf("; target at most x1.50: %s", verdict(ratio <= 1.5));
        std::printf("\n");
        std::printf("    work before commit    %8.3f ms  x%.2f of the 2 ms target: %s\n", f.beforeCommit,
                    f.beforeCommit / 2.0, verdict(f.beforeCommit < 2.0));
        std::printf("    number check alone    %8.3f ms (%.0f%% of the work)\n", f.numberCheck,
                    std::min(100.0, 100.0 * f.numberCheck / f.beforeCommit));
        const auto at = [&](double q) { return f.befores[size_t(q * double(f.befores.size() - 1) + 0.5)]; };
        std::printf("    work before commit per round: min %.3f, quartiles %.3f %.3f %.3f, 90%% %.3f, max %.3f ms; "
                    "%.0f page faults (median)\n",
                    f.befores.front(), at(0.25), at(0.5), at(0.75), at(0.9), f.befores.back(), f.faults);
        std::printf("    the peer's inserts alone, before its commit %.3f ms (the engine's share of the work)\n",
                    f.bareBefore);
        std::printf("  the number set made ahead in %d steps of at most 15 ms while idle: %.1f ms in all, the longest "
                    "step %.1f ms\n",
                    f.aheadSteps, f.aheadTotal, f.aheadLongest);
        std::printf("    the first number check after it %8.3f ms  x%.2f of the 2 ms target: %s\n", f.firstCheck,
                    f.firstCheck / 2.0, verdict(f.firstCheck < 2.0));
        const auto spread = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            char text[96];
            std::snprintf(text, sizeof text, "%.1f/%.1f/%.1f", v.front(), v[v.size() / 2], v.back());
            return std::string(text);
        };
        std::printf("  the first save after an open, service + commit, min/median/max of %zu rounds (the "
                    "peer, the first bare insert + commit after an open: %s ms):\n",
                    f.firstBares.size(), spread(f.firstBares).c_str());
        const char* const moments[3] = {"the numbers not read yet", "read half-way", "read whole"};
        for (int moment = 0; moment < 3; moment++) {
            const std::vector<double>& v = f.firstSaves[moment];
            std::printf("    %-26s %s ms", moments[moment], spread(v).c_str());
            if (stored >= 1000000) {
                const double most = *std::max_element(v.begin(), v.end());
                std::printf("; target under 100 ms in every round: %s", verdict(most < 100.0));
            }
            std::printf("\n");
        }
        // From a few tens of thousands of headers on the first answers its number alone and the second reads
        // the set whole; below, the first reads the set.
        std::printf("  without the steps: the first lookup of an open %8.3f ms, the second %8.3f ms (one reading of "
                    "the set whole)\n",
                    f.first, f.second);
        if (stored >= 10000) grown.push_back(f.beforeCommit);
    }
    if (grown.size() > 1) {
        const auto [low, high] = std::minmax_element(grown.begin(), grown.end());
        std::printf("work before the commit, largest / smallest of 10,000 to 1,000,000 vouchers: x%.2f; target under "
                    "x2.00: %s\n",
                    *high / *low, verdict(*high / *low < 2.0));
    }
    return ok ? 0 : 1;
}
