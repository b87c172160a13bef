// The voucher save on stored books: one 5-line voucher through VoucherSaveService followed by the commit,
// against the peer of the same run, the same header and lines inserted through the engine's cursors and
// committed. The save adds its checks (number in use, closing, leaf lookups, settings); the peer is the floor
// any save stands on. Two sizes:
//   - 1,000 vouchers stored: target at most 1.5 times the peer (median of the rounds);
//   - 100,000 vouchers stored (bookgen's generator): the work before the commit under 5 ms.
// GeneralLedger.id has no index, so the number check scans the headers; its share of the work before the
// commit is printed on its own.
//
//   bench_voucher_save           both sizes (make bench)
//   bench_voucher_save --quick   200 vouchers, a few rounds (make test; figures only)
// TMPDIR chooses the file system (default /tmp).
#include "voucher_save.h"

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
    double save = 0;  // service + commit
    double beforeCommit = 0;
    double numberCheck = 0;
    double peer = 0;  // cursors + commit
};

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
        VoucherSaveService service(books.db(), pictures);
        std::vector<double> saves, befores, checks, peers;
        int32_t number = stored + 1;
        // The two ways take turns in going first, so that neither inherits the other's dirty pages.
        auto viaService = [&] {
            const VoucherEntry e = benchvoucher::entry(number++, date, accounts);
            const auto t0 = SteadyClock::now();
            const SaveOutcome o = service.save(e, {});
            const auto t1 = SteadyClock::now();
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
            books.db().commit();
            peers.push_back(ms(p0, SteadyClock::now()));
        };
        for (int round = 0; round < rounds; round++) {
            if (round % 2 == 0) {
                viaService();
                viaCursors();
            } else {
                viaCursors();
                viaService();
            }
            // The number check alone: the scan of the headers by number.
            {
                const int32_t wanted = number + 1000000;
                const auto c0 = SteadyClock::now();
                dbCursor<GeneralLedger> g;
                dbQuery q;
                q = "id=", wanted;
                g.selectByQuery(q);
                checks.push_back(ms(c0, SteadyClock::now()));
            }
            books.db().commit();
        }
        out = {median(saves), median(befores), median(checks), median(peers)};
    }
    fs::remove_all(dir);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    registerBookTables();
    bool ok = true;
    const std::vector<std::pair<int, int>> sizes =
        quick ? std::vector<std::pair<int, int>>{{200, 5}}
              : std::vector<std::pair<int, int>>{{1000, 51}, {100000, 21}};
    for (auto [stored, rounds] : sizes) {
        const Figures f = run(stored, rounds);
        const double ratio = f.save / f.peer;
        std::printf("%d vouchers stored, median of %d rounds:\n", stored, rounds);
        std::printf("  save service + commit   %8.3f ms\n", f.save);
        std::printf("    work before commit    %8.3f ms (number check %.3f ms, %.0f%%)\n", f.beforeCommit,
                    f.numberCheck, std::min(100.0, 100.0 * f.numberCheck / f.beforeCommit));
        std::printf("  cursors + commit (peer) %8.3f ms\n", f.peer);
        std::printf("  ratio                   %8.2f\n", ratio);
        if (!quick && stored == 1000 && ratio > 1.5) {
            std::printf("  FAIL: more than 1.5 times the peer\n");
            ok = false;
        }
        if (!quick && stored == 100000 && f.beforeCommit >= 5.0) {
            std::printf(
                "  FAIL: the work before the commit takes 5 ms or more (the number check scans the "
                "headers)\n");
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
