// Start-up of the books, two ways.
//
// Without a window: the whole sequence (open, login check, upgrade steps, settings, commit) on books of N
// vouchers, against the peer of the same run, the bare engine open and commit of the same file, which is the
// floor any start-up stands on. Two cases:
//   - books at the current version: nothing to upgrade (target: under 0.2 s for 100,000 vouchers);
//   - books at version 12: step 13 rewrites the time of every voucher (target: under 5 s).
// Each case starts from a fresh copy of the same file and is run three times; the best time counts.
//
// As a user feels it (full run only): the program itself, started as a process under an X server of its own
// (Xvfb) in a working folder holding bookgen's books, from the start to the main window ready on the screen
// (its books open, then its first paint ended: the program's start-up trace says so on standard error),
// against a bare Qt window with one label started the same way in the same run (startup_bare_window: its
// first paint ended, the label on the screen). Both are timed to the same moment, the first paint: before it
// the bare window has not even loaded its fonts, which the program's main window needs to lay out its menus
// and labels. Three books: 100,000 vouchers, 1,000,000 vouchers, and 1,000,000 vouchers with two closings.
// Each is started once to warm up, then in 7 pairs of the program and the bare window, the pair's order
// alternating; each pair gives the program's time over the bare window's. Printed: the times and the ratios
// (min/median/max), the times to the lines said before the first paint (the program's books open, the bare
// window shown) without a target, and the memory of each (min/median/max over the starts): its peak (VmHWM)
// when its first paint has ended, and its peak and resident size (VmRSS) two seconds later, once the work it
// does after the paint (the voucher numbers read ahead) has had its time.
// Targets: the median ratio at most 1.5 at 100,000 vouchers and 2 at 1,000,000; at 1,000,000 vouchers the
// program's peak under 200 MB at the paint and two seconds later, in every start. A miss is marked
// "MISSED".
//
//   bench_startup            100,000 vouchers without a window; the program on the three books (make bench)
//   bench_startup --quick    1,000 vouchers without a window (make test; figures only)
//   bench_startup <n>        n vouchers without a window, and the program at n, without and with closings
//   bench_startup --program <n>   the program at n vouchers only, without and with closings
// TMPDIR chooses the file system (default /tmp).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QString>

#include "books_file.h"
#include "books_fixture.h"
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


// ---- the program as a process ----

struct Xvfb {
    pid_t pid = -1;
    std::string display;
};

// An X server of this run's own on a free display; stopped by stopXvfb.
Xvfb startXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return {};
    }
    return {pid, ":" + number};
}

void stopXvfb(const Xvfb& x) {
    if (x.pid <= 0) return;
    kill(x.pid, SIGTERM);
    waitpid(x.pid, nullptr, 0);
}

struct Memory {
    long peakKiB = 0;      // VmHWM
    long residentKiB = 0;  // VmRSS
};

struct ProcessStart {
    double seconds = 0;  // from the fork to the ready line, said once the first paint has ended
    double before = 0;   // from the fork to the line said before the first paint (the program: its books open)
    Memory ready;        // when the ready line came
    Memory later;        // two seconds later
};

Memory memoryOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    Memory m;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) m.peakKiB = std::atol(line.c_str() + 6);
        if (line.rfind("VmRSS:", 0) == 0) m.residentKiB = std::atol(line.c_str() + 6);
    }
    return m;
}

// Starts `binary` in `folder` with the environment given, notes when a line holding `before` and then one
// holding `ready` come on its standard error and its memory then and two seconds later, then ends it with
// SIGTERM (SIGKILL after a minute) and waits for it. Exits the run on failure.
ProcessStart startProcess(const std::string& binary, const std::string& folder,
                          const std::vector<std::pair<std::string, std::string>>& env, const char* before,
                          const char* ready) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const auto t = SteadyClock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        if (chdir(folder.c_str()) != 0) _exit(126);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    ProcessStart out;
    std::string seen;
    bool found = false, sawBefore = false;
    char buffer[4096];
    while (!found) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 900000) <= 0) break;  // the first start upgrades the books: minutes at 1,000,000
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, size_t(n));
        if (!sawBefore && seen.find(before) != std::string::npos) {
            sawBefore = true;
            out.before = seconds(t);
        }
        if (sawBefore && seen.find(ready) != std::string::npos) found = true;
    }
    out.seconds = seconds(t);
    out.ready = memoryOf(pid);
    // Two seconds on, its standard error still drained.
    const auto readyAt = SteadyClock::now();
    while (found && seconds(readyAt) < 2.0) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && read(fds[0], buffer, sizeof buffer) <= 0) break;
    }
    out.later = memoryOf(pid);
    kill(pid, SIGTERM);
    const auto stopAsked = SteadyClock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && read(fds[0], buffer, sizeof buffer) > 0) continue;
        if (seconds(stopAsked) > 60) kill(pid, SIGKILL);
    }
    close(fds[0]);
    if (!found) {
        std::fprintf(stderr, "%s did not become ready (%s %d); it said:\n%s\n", binary.c_str(),
                     WIFSIGNALED(status) ? "signal" : "exit status",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status), seen.c_str());
        std::exit(1);
    }
    return out;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

std::string text(const Spread& s, const char* format) {
    char buffer[128];
    std::string out;
    for (const double v : {s.min, s.median, s.max}) {
        std::snprintf(buffer, sizeof buffer, format, v);
        out += (out.empty() ? "" : "/") + std::string(buffer);
    }
    return out;
}

// The program and the bare window on bookgen's books of `count` vouchers and `closings` closings; false when
// a target was missed.
bool wholeProcess(const fs::path& root, const Xvfb& x, int count, int closings) {
    const fs::path folder = root / ("Books" + std::to_string(count) + "c" + std::to_string(closings));
    const BooksPaths paths = BooksPaths::forFolder(QString::fromStdString(folder.string()));
    fs::create_directories(paths.dataFolder.toStdString());
    fs::create_directories(paths.databaseFile.toStdString().substr(0, paths.databaseFile.toStdString().rfind('/')));
    auto t = SteadyClock::now();
    {
        bookgen::BooksFile books(paths.databaseFile.toStdString());
        bookgen::BookOptions options;
        options.vouchers = count;
        options.closings = closings;
        options.from = orvexTDateTime(2022, 1, 1, 0, 0, 0);
        bookgen::writeBooks(books.db(), bookgen::planBooks(options));
        books.close();
    }
    const double made = seconds(t);
    const fs::path runtime = root / "runtime", config = root / "config";
    fs::create_directories(runtime);
    fs::create_directories(config);
    chmod(runtime.c_str(), 0700);
    chmod(config.c_str(), 0700);
    const std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", x.display},
                                                                  {"QT_QPA_PLATFORM", "xcb"},
                                                                  {"XDG_RUNTIME_DIR", runtime.string()},
                                                                  {"XDG_CONFIG_HOME", config.string()},
                                                                  {"VORLIX_STARTUP_TRACE", "1"}};
    const std::string folderText = folder.string();
    auto program = [&] {
        return startProcess(VORLIX_BINARY, folderText, env, "vorlix: books open:", "main window painted");
    };
    auto bare = [&] {
        return startProcess(BARE_WINDOW_BINARY, folderText, env, "bare window: shown", "bare window: ready");
    };
    program();  // the first start stores the defaults a new window of the books stores once
    bare();
    constexpr int pairs = 7;
    std::vector<ProcessStart> ours, peers;
    std::vector<double> ratios;
    for (int round = 0; round < pairs; round++) {
        const ProcessStart a = round % 2 == 0 ? program() : bare();
        const ProcessStart b = round % 2 == 0 ? bare() : program();
        ours.push_back(round % 2 == 0 ? a : b);
        peers.push_back(round % 2 == 0 ? b : a);
        ratios.push_back(ours.back().seconds / peers.back().seconds);
    }
    const auto of = [](const std::vector<ProcessStart>& starts, auto field) {
        std::vector<double> v;
        for (const ProcessStart& s : starts) v.push_back(field(s));
        return spreadOf(v);
    };
    const auto mb = [](long kib) { return double(kib) / 1024.0; };
    const Spread ratio = spreadOf(ratios);
    const double target = count >= 1000000 ? 2.0 : 1.5;
    bool ok = ratio.median <= target;
    std::printf("  %d vouchers, %d closings (books made in %.1f s); min/median/max of %d pairs:\n", count,
                closings, made, pairs);
    std::printf(
        "    to the first paint: program %s s, bare window %s s; the program x%s the bare window; target at "
        "most x%.1f (median): %s\n",
        text(of(ours, [](const ProcessStart& s) { return s.seconds; }), "%.3f").c_str(),
        text(of(peers, [](const ProcessStart& s) { return s.seconds; }), "%.3f").c_str(),
        text(ratio, "%.2f").c_str(), target, ok ? "met" : "MISSED");
    std::printf("    before the first paint (books open; window shown): program %s s, bare window %s s\n",
                text(of(ours, [](const ProcessStart& s) { return s.before; }), "%.3f").c_str(),
                text(of(peers, [](const ProcessStart& s) { return s.before; }), "%.3f").c_str());
    const Spread atPaint = of(ours, [&](const ProcessStart& s) { return mb(s.ready.peakKiB); });
    const Spread laterPeak = of(ours, [&](const ProcessStart& s) { return mb(s.later.peakKiB); });
    std::printf("    memory at the first paint, peak: program %s MB, bare window %s MB\n",
                text(atPaint, "%.0f").c_str(),
                text(of(peers, [&](const ProcessStart& s) { return mb(s.ready.peakKiB); }), "%.0f").c_str());
    std::printf(
        "    memory 2 s later: program peak %s MB, resident %s MB; bare window peak %s MB, resident %s MB\n",
        text(laterPeak, "%.0f").c_str(),
        text(of(ours, [&](const ProcessStart& s) { return mb(s.later.residentKiB); }), "%.0f").c_str(),
        text(of(peers, [&](const ProcessStart& s) { return mb(s.later.peakKiB); }), "%.0f").c_str(),
        text(of(peers, [&](const ProcessStart& s) { return mb(s.later.residentKiB); }), "%.0f").c_str());
    if (count >= 1000000) {
        // The peak two seconds later holds the peak at the paint: the largest of every start is the verdict.
        const bool met = laterPeak.max < 200.0;
        std::printf("    target under 200 MB at the paint and 2 s later (the largest peak, %.0f MB): %s\n",
                    laterPeak.max, met ? "met" : "MISSED");
        ok = ok && met;
    }
    // BENCH_STARTUP_KEEP set: the books stay for a rerun by hand (their folder is printed).
    if (std::getenv("BENCH_STARTUP_KEEP") != nullptr)
        std::printf("    books kept in %s\n", folderText.c_str());
    else
        fs::remove_all(folder);
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    int count = 100000;
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool programOnly = argc > 2 && std::strcmp(argv[1], "--program") == 0;
    if (programOnly) {
        argv++;
        argc--;
    }
    const bool sized = argc > 1 && !quick;
    if (argc > 1) count = quick ? 1000 : std::max(1, std::atoi(argv[1]));
    registerBookTables();
    ScriptedDialogs dialogs;  // a start-up that shows anything fails the run
    bool ok = true;

    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                          ("bench-startup-" + std::to_string(getpid()));
    const BooksPaths paths = BooksPaths::forFolder(QString::fromStdString((root / "Books").string()));
    fs::create_directories(paths.dataFolder.toStdString());
    const std::string current = (root / "current.orv").string(), old = (root / "v12.orv").string();

    auto t = SteadyClock::now();
    if (!programOnly) {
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
            std::printf("  %-16s bare open %.4f s   start-up %.4f s   (x%.1f the bare open; x%.2f of the %.1f s target: %s)\n",
                        c.name, peer, ours, ours / peer, ours / c.target, c.target, ours < c.target ? "met" : "MISSED");
            if (!quick && ours >= c.target) ok = false;
        }
    }
    if (!quick) {
        std::printf("start-up of the program as a process under Xvfb, against a bare Qt window:\n");
        const Xvfb x = startXvfb();
        if (x.pid <= 0) {
            std::printf("  FAIL: Xvfb did not start\n");
            ok = false;
        } else {
            const std::vector<std::pair<int, int>> books =
                sized ? std::vector<std::pair<int, int>>{{count, 0}, {count, 2}}
                      : std::vector<std::pair<int, int>>{{100000, 0}, {1000000, 0}, {1000000, 2}};
            for (const auto& [vouchers, closings] : books)
                ok = wholeProcess(root, x, vouchers, closings) && ok;
            stopXvfb(x);
        }
    }
    if (std::getenv("BENCH_STARTUP_KEEP") == nullptr) fs::remove_all(root);
    return ok ? 0 : 1;
}
