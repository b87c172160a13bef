// The voucher save on stored books: one 5-line voucher through VoucherSaveService followed by the commit,
// against the peer of the same run, the same header and lines inserted through the engine's cursors and
// committed. The save adds its checks (number in use, closing, leaf lookups, settings); the peer is the floor
// any save stands on. Books of 1,000, 10,000, 100,000 and 1,000,000 vouchers (bookgen's generator):
//   - 1,000 vouchers: the save plus commit at most 1.5 times the peer (median of the rounds);
//   - every size: the work before the commit under 2 ms;
//   - the work before the commit at 10,000, 100,000 and 1,000,000 vouchers within 2 times of each other (the
//     save does not grow with the books).
// GeneralLedger.id has no index: the number check goes through the numbers the open books keep, made ahead in
// short steps as the idle main window makes them (their total and longest step printed), then kept current
// by every save. The first number check after the steps is its own figure (target: under 2 ms, no build), and
// so are the first save after them (beside the first bare insert after an open: a first save also pays for the
// first run of its code and the first write of the open) and the set built whole on a first lookup without
// the steps. The check's share of the work is printed on its own, and so is the spread of the work before the
// commit over the rounds (its quartiles; the medians are what the targets compare) with the page faults a save
// takes: the figures of a few tenths of a millisecond follow the machine's load, the faults follow the pages the
// save touches.
//
//   bench_voucher_save           every size (make bench)
//   bench_voucher_save --quick   200 vouchers, a few rounds (make test; figures only)
//   bench_voucher_save <n>       n vouchers only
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
#include <string>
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double first = 0;  // building the number set whole (on a first lookup, without the steps ahead)
    double aheadTotal = 0, aheadLongest = 0;  // the steps that make the set ahead, as the idle main window runs them
    int aheadSteps = 0;
    double firstSave = 0;  // the work before the commit of the first save after the steps
    double firstBare = 0;  // the first bare insert after an open, before its commit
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
            // Without the steps ahead the set is built on its first use: the first save of a session pays.
            books.reopen();
            const auto t0 = SteadyClock::now();
            if (VoucherNumbers::of(books.db()).inUse(-1)) std::exit(1);
            books.db().commit();
            out.first = ms(t0, SteadyClock::now());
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
            }
            VoucherSaveService first(books.db(), pictures);
            const VoucherEntry e = benchvoucher::entry(number++, date, accounts);
            const auto t0 = SteadyClock::now();
            const SaveOutcome o = first.save(e, {});
            out.firstSave = ms(t0, SteadyClock::now());
            books.db().commit();
            if (!o.stored() || VoucherNumbers::of(books.db()).builds() != builds) {
                std::fprintf(stderr, "the first save after the steps was refused or built the numbers again\n");
                std::exit(1);
            }
        }
        {
            // The peer of the first save: the first write after an open pays for what any first write does.
            books.reopen();
            if (VoucherNumbers::of(books.db()).inUse(-1)) std::exit(1);
            books.db().commit();
            const auto t0 = SteadyClock::now();
            benchvoucher::insertBare(number++, date, accounts);
            out.firstBare = ms(t0, SteadyClock::now());
            books.db().commit();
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
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    registerBookTables();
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
        std::printf("    the first save after it, work before commit %.3f ms (the first bare insert after an open "
                    "%.3f ms)\n",
                    f.firstSave, f.firstBare);
        std::printf("  the number set built whole on a first lookup (without the steps) %8.3f ms\n", f.first);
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
