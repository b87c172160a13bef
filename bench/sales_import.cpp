// The sales import's cost per sale beyond the voucher save and its commit. The import books n generated
// sales from the fake point-of-sale server over loopback (login and list, journal line flushed before each
// commit, a confirmation round trip after it); the peer in the same run saves and commits the very same
// vouchers through the same save service without network or journal. Target: the cost per sale beyond save
// and commit at most the commit's own cost. The note splits it into the list (login reply read and checked),
// the journal flushes (measured on their own on the same file system) and the round trips (the rest).
//
//   bench_sales_import           10,000 sales, three rounds (make bench)
//   bench_sales_import --quick   200 sales, five rounds (make test; figures only)
// The verdict is the median over the rounds of each round's cost beyond save and commit less its own commit.
// TMPDIR chooses the file system (default /tmp).
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "books_file.h"
#include "books_fixture.h"
#include "records.h"
#include "sales_import.h"
#include "support/fake_pos.h"
#include "voucher_save.h"
#include "win_socket.h"
#include "www_connection.h"

using namespace orvex;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

double ms(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Saves through the save service, as the voucher form does, timing the save.
struct ServiceSink : sales::VoucherSink {
    VoucherSaveService* service;
    int32_t next;
    double saveMs = 0;
    std::optional<int32_t> store(const sales::SaleVoucher& v) override {
        const auto t0 = SteadyClock::now();
        VoucherEntry e;
        e.number = QString::number(next);
        e.date = v.date;
        e.time = "10:00";
        e.remark = v.remark;
        for (const auto& l : v.lines) e.rows.push_back({l[0], {}, l[1], l[2], l[3]});
        e.balance = VoucherSaveService::totals(e.rows).balance;
        const SaveOutcome o = service->save(e, {});
        saveMs += ms(t0, SteadyClock::now());
        if (!o.stored()) return std::nullopt;
        return next++;
    }
};

struct Quiet : sales::Messages {
    QString last;
    void show(const QString& key, const QString&, const QString& tail) override { last = key + " " + tail; }
};

void makeBooks(const std::string& file) {
    bookgen::BooksFile books(file);
    bookgen::SmallBooks small;
    small.accounts = {{1110, u"現金"}, {4110, u"銷貨"}};
    bookgen::writeSmallBooks(books.db(), small);
    books.close();
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int n = quick ? 200 : 10000;
    registerBookTables();
    const fs::path dir = fs::temp_directory_path() / ("bench_sales_import_" + std::to_string(getpid()));
    fs::create_directories(dir);
    KeepPictures pictures;

    // Each round measures the peer, the journal and the import one after the other, so that a load on the
    // machine falls on all three alike; the verdict takes the median of the rounds.
    struct Round {
        double peerSave = 0, peerCommit = 0, journalMs = 0, importMs = 0, importSave = 0, listMs = 0,
               roundTripMs = 0;
    };
    const auto oneRound = [&](int round, Round& r) -> bool {
        const std::string tag = std::to_string(round);
        double& peerSave = r.peerSave;
        double& peerCommit = r.peerCommit;
        double& journalMs = r.journalMs;
        double& importMs = r.importMs;
        double& importSave = r.importSave;
        double& listMs = r.listMs;
        double& roundTripMs = r.roundTripMs;
        // The peer: the same vouchers saved and committed, no network, no journal.
        {
            const std::string file = (dir / ("peer" + tag + ".orv")).string();
            makeBooks(file);
            bookgen::BooksFile books(file);
            VoucherSaveService service(books.db(), pictures);
            ServiceSink sink;
            sink.service = &service;
            sink.next = 1;
            for (int k = 0; k < n; k++) {
                sales::SaleVoucher v;
                char date[16];
                std::snprintf(date, sizeof date, "2024/05/%02d", k % 28 + 1);
                v.date = parseDateTime(date);
                v.remark = QString::fromUtf8("午餐 %1").arg(k + 1);
                v.lines = {{"1110", v.remark, "100", ""}, {"4110", v.remark, "", "100"}};
                if (!sink.store(v)) return false;
                const auto t0 = SteadyClock::now();
                books.db().commit();
                peerCommit += ms(t0, SteadyClock::now());
            }
            peerSave = sink.saveMs;
        }

        // The journal's flushes alone, on the same file system.
        {
            sales::Journal journal(QString::fromStdString((dir / ("alone" + tag + ".sales-journal")).string()));
            const auto t0 = SteadyClock::now();
            for (int k = 0; k < n; k++) {
                journal.append("booked", {k + 1, k + 1, 45000, QString::fromUtf8("午餐")});
                journal.append("done", {k + 1, k + 1, 45000, QString::fromUtf8("午餐")}, false);
            }
            journalMs = ms(t0, SteadyClock::now());
        }

        // The import over loopback.
        Quiet messages;
        {
            const std::string file = (dir / ("import" + tag + ".orv")).string();
            makeBooks(file);
            bookgen::BooksFile books(file);
            testsupport::FakePos server("{\"generate\": " + std::to_string(n) + ", \"lifetime\": 900}");
            VoucherSaveService service(books.db(), pictures);
            ServiceSink sink;
            sink.service = &service;
            sink.next = 1;
            sales::ImportSeams seams;
            seams.sink = &sink;
            seams.messages = &messages;
            seams.readTimeout = 30;
            seams.connect = [](const QString& a) -> std::unique_ptr<socket_t> {
                auto s = std::make_unique<win_socket>(a.toUtf8().constData());
                s->open(1, 0);
                return s;
            };
            int calls = 0;
            seams.blocking = [&](const std::function<void()>& call) {
                const auto t0 = SteadyClock::now();
                call();
                // The first two are the connect and the login; the rest are confirmations sent and answered.
                if (++calls > 2) roundTripMs += ms(t0, SteadyClock::now());
            };
            SteadyClock::time_point start, listed;
            bool first = true;
            seams.progress = [&](int, int) {
                if (first) listed = SteadyClock::now();
                first = false;
            };
            sales::Journal journal(QString::fromStdString((dir / ("import" + tag + ".sales-journal")).string()));
            start = SteadyClock::now();
            const auto result = sales::runImport(books.db(), {"127.0.0.1", QString::number(server.port()), "B", "B",
                                                              "1110 x", "4110 y"},
                                                 journal, seams);
            importMs = ms(start, SteadyClock::now());
            listMs = ms(start, listed);
            importSave = sink.saveMs;
            server.finish(60);
            if (result.imported != n) {
                std::fprintf(stderr, "import stopped: %s\n", messages.last.toUtf8().constData());
                return false;
            }
        }
        return true;
    };
    const int rounds = quick ? 5 : 3;
    std::vector<Round> all(rounds);
    for (int k = 0; k < rounds; k++)
        if (!oneRound(k, all[k])) return 1;
    const auto median = [&](double Round::*field) {
        std::vector<double> v;
        for (const Round& r : all) v.push_back(r.*field);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double peerSave = median(&Round::peerSave), peerCommit = median(&Round::peerCommit),
                 journalMs = median(&Round::journalMs), importMs = median(&Round::importMs),
                 importSave = median(&Round::importSave), listMs = median(&Round::listMs),
                 roundTripMs = median(&Round::roundTripMs);
    // The verdict compares each round's cost beyond save and commit with that round's own commit.
    std::vector<double> margins;
    for (const Round& r : all) margins.push_back((r.listMs + r.journalMs + r.roundTripMs - r.peerCommit) / n);
    std::sort(margins.begin(), margins.end());
    const double margin = margins[margins.size() / 2];
    fs::remove_all(dir);

    const double peerPer = (peerSave + peerCommit) / n;
    const double importPer = importMs / n;
    const double rest = importPer - (importSave / n) - peerCommit / n;
    const double commitPer = peerCommit / n;
    const double journalPer = journalMs / n;
    const double listPer = listMs / n;
    const double roundTripPer = roundTripMs / n;
    const double beyond = listPer + journalPer + roundTripPer;
    std::printf("sales import, %d sales over loopback, median of %d rounds\n", n, rounds);
    std::printf("  peer (save + commit, no network):  %.3f ms per sale (save %.3f, commit %.3f)\n", peerPer,
                peerSave / n, commitPer);
    std::printf("  import:                            %.3f ms per sale\n", importPer);
    std::printf("  beyond save and commit:            %.3f ms per sale (target <= commit %.3f ms)\n", beyond,
                commitPer);
    std::printf("    connect, login, list read:       %.3f ms per sale\n", listPer);
    std::printf("    journal (booked flushed, done):  %.3f ms per sale\n", journalPer);
    std::printf("    confirmation round trip:         %.3f ms per sale\n", roundTripPer);
    std::printf("  (import less its saves and the peer's commits: %.3f ms per sale)\n", rest);
    std::printf("  per round, beyond less commit:     ");
    for (const Round& r : all) std::printf(" %.3f", (r.listMs + r.journalMs + r.roundTripMs - r.peerCommit) / n);
    std::printf(" ms per sale (median %.3f)\n", margin);
    std::printf("  %s\n", margin <= 0 ? "within target" : "ABOVE TARGET");
    return 0;
}
