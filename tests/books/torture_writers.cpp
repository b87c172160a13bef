// Torture of several writer processes on one books file, some of them killed while they write.
//
// A books file of 5,000 vouchers is made once (the books fixture), and each trial works on a copy. Every
// writer is a process of its own that opens the copy as the program does (read and write, no lock time-out)
// and loops "store a GeneralLedger and two Voucher lines, commit"; after each commit has returned it appends
// the voucher's number to a log file of its own. Writers are killed with SIGKILL at random moments, mostly
// while another writer waits for the lock or holds it. When a trial is over the file must hold every number
// that any writer logged (the header with its two balancing lines), the file must open, and the engine's
// integrity check and the independent checker (tools/orvcheck.py --strict) must pass, before and after a
// clean close.
//
//   torture_writers --quick     3 two-writer trials and 4 s of eight writers (make test)
//   torture_writers --long      20 two-writer trials and 60 s of eight writers (make torture)
//   torture_writers --pairs N | --eight SECONDS    one form only
//   torture_writers --writer <file> <name> <log> <number> <ms>   one writer: numbers from
//       100,000,000 + number x 100,000 on, for <ms> milliseconds or until a file "stop" appears beside the
//       log, then a clean close
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "books_file.h"
#include "books_fixture.h"
#include "orvex.h"
#include "records.h"
#include "support/run_command.h"

using namespace orvex;

extern char** environ;

namespace {

constexpr int32_t firstNumber = 100000000;  // far above the fixture's voucher numbers
constexpr int32_t numbersPerWriter = 100000;

using SteadyClock = std::chrono::steady_clock;

int msSince(SteadyClock::time_point start) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

// The program's own sizing: 1 MiB to start, growth by 4 MiB, an index of 512 Ki entries, one thread.
std::unique_ptr<orvexDatabase> booksDatabase() {
    return std::make_unique<orvexDatabase>(dbDatabase::dbAllAccess, 1024 * 1024, 4 * 1024 * 1024, 512 * 1024, 1);
}

// ---- the writer process ----

int runWriter(const std::string& file, const std::string& name, const std::string& log, int number, int durationMs) {
    const std::string stopFile = std::filesystem::path(log).parent_path() / "stop";
    auto stopRequested = [&]() { return access(stopFile.c_str(), F_OK) == 0; };
    const auto start = SteadyClock::now();
    registerBookTables();
    auto db = booksDatabase();
    if (!db->open(name.c_str(), file.c_str())) {
        std::printf("error: open refused: %s\n", db->openFailure().c_str());
        return 2;
    }
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("log");
        return 2;
    }
    static char16_t remark[] = u"torture writer";
    static char16_t debit[] = u"debit line";
    static char16_t credit[] = u"credit line";
    int32_t n = 0;
    try {
        // Two leaf accounts of the chart carry the lines.
        std::vector<dbReference<AccCat>> leaves;
        {
            dbCursor<AccCat> c;
            if (c.selectAll() > 0) {
                do {
                    if (c->childs.length() == 0) leaves.push_back(c.currentRef());
                } while (leaves.size() < 2 && c.next() != nullptr);
            }
        }
        db->commit();
        if (leaves.size() < 2) {
            std::printf("error: the books have no two leaf accounts\n");
            return 2;
        }
        for (; !stopRequested() && msSince(start) < durationMs && n < numbersPerWriter; n++) {
            const int32_t id = firstNumber + number * numbersPerWriter + n;
            GeneralLedger header;
            header.id = id;
            header.transDate = orvexTDateTime(2025, 1, 1 + n % 28, 0, 0, 0);
            header.remark = remark;
            const dbReference<GeneralLedger> ref = insertRecord(header);
            for (int k = 0; k < 2; k++) {
                Voucher line;
                line.accCat = leaves[size_t(k)];
                line.description = k == 0 ? debit : credit;
                line.value = (k == 0 ? 1.0 : -1.0) * (1 + n % 977) / 4.0;
                line.generalLedger = ref;
                insertRecord(line);
            }
            db->commit();
            // Only now is the voucher acknowledged.
            const std::string text = std::to_string(id) + "\n";
            if (write(fd, text.data(), text.size()) != ssize_t(text.size())) {
                std::perror("log");
                return 2;
            }
        }
        db->close();
    } catch (const dbException& e) {
        std::printf("error %d after %d commits: %s\n", e.getErrCode(), int(n), e.what());
        std::fflush(stdout);
        return 1;
    }
    ::close(fd);
    return 0;
}

// ---- the parent ----

struct Figures {
    int trials = 0;
    int writers = 0;      // writer processes started
    int kills = 0;        // killed with SIGKILL while writing
    long acknowledged = 0;  // numbers logged after a commit returned
    long found = 0;         // of those, found in the file afterwards
    long extra = 0;         // numbers in the file that no writer logged (committed, not acknowledged)
    int faults = 0;
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The numbers of a writer's log; a last line cut short by the kill is not an acknowledgement.
std::vector<int32_t> loggedNumbers(const std::string& log) {
    std::vector<int32_t> numbers;
    const std::string text = readText(log);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        numbers.push_back(int32_t(std::stol(text.substr(start, nl - start))));
    }
    return numbers;
}

class Writer {
public:
    Writer(const std::string& file, const std::string& name, const std::string& folder, int number, int durationMs)
        : log(folder + "/writer-" + std::to_string(number) + ".log"),
          out(folder + "/writer-" + std::to_string(number) + ".out") {
        const std::vector<std::string> args = {"/proc/self/exe", "--writer", file, name, log,
                                               std::to_string(number), std::to_string(durationMs)};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Writer() {
        if (pid > 0) kill(SIGKILL);
    }
    // Whether the process has ended (reaped); status then holds its wait status.
    bool ended() {
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) pid = -1;
        return pid <= 0;
    }
    void kill(int signal) {
        if (pid <= 0) return;
        ::kill(pid, signal);
        if (signal == SIGKILL) {
            waitpid(pid, &status, 0);
            pid = -1;
        }
    }
    // Waits up to timeoutMs for the end; false (and killed) when it did not come.
    bool waitFor(int timeoutMs) {
        const auto start = SteadyClock::now();
        while (!ended()) {
            if (msSince(start) > timeoutMs) {
                kill(SIGKILL);
                return false;
            }
            usleep(5000);
        }
        return true;
    }
    bool exitedCleanly() const { return pid <= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    // How it ended and what it printed.
    std::string said() const {
        std::string text = readText(out);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                              : "exit status " + std::to_string(WEXITSTATUS(status));
        return how + (text.empty() ? "" : ": " + text);
    }

    std::string log, out;
    pid_t pid = -1;
    int status = 0;
};

std::string firstLines(const std::string& text, int lines) {
    size_t pos = 0;
    for (int i = 0; i < lines && pos != std::string::npos; i++) pos = text.find('\n', pos + 1);
    return pos == std::string::npos ? text : text.substr(0, pos) + "\n...";
}

class Torture {
public:
    Torture(std::string folder, uint64_t seed) : folder(std::move(folder)), random(seed) {}

    // The books every trial starts from.
    bool makeTemplate() {
        templateFile = folder + "/books.orv";
        try {
            bookgen::BookOptions options;
            options.vouchers = 5000;
            options.seed = 40;
            bookgen::BooksFile books(templateFile);
            bookgen::writeBooks(books.db(), bookgen::planBooks(options));
            books.close();
        } catch (const std::exception& e) {
            std::printf("FAULT: the books could not be made: %s\n", e.what());
            return false;
        }
        return true;
    }

    // Two writers; one of them is killed after 0.3-0.8 s, the other goes on for 1.5-2 s more and closes.
    void pairTrial(int trial) {
        const std::string dir = trialFolder("pair-" + std::to_string(trial));
        const std::string file = dir + "/books.orv";
        const std::string name = "torture-writers-" + std::to_string(getpid()) + "-pair-" + std::to_string(trial);
        const int killAfter = 300 + int(random() % 501);
        const int goesOn = 1500 + int(random() % 501);
        const int victim = int(random() % 2);
        std::vector<std::unique_ptr<Writer>> writers;
        for (int i = 0; i < 2; i++) {
            const int duration = i == victim ? 600000 : killAfter + goesOn;
            writers.push_back(std::make_unique<Writer>(file, name, dir, nextNumber++, duration));
            figures.writers++;
        }
        std::vector<std::string> faults;
        usleep(useconds_t(killAfter) * 1000);
        if (writers[size_t(victim)]->ended()) {
            faults.push_back("the writer to be killed ended first: " + writers[size_t(victim)]->said());
        } else {
            writers[size_t(victim)]->kill(SIGKILL);
            figures.kills++;
        }
        Writer& survivor = *writers[size_t(1 - victim)];
        if (!survivor.waitFor(goesOn + 30000)) {
            faults.push_back("the surviving writer did not end");
        } else if (!survivor.exitedCleanly()) {
            faults.push_back("the surviving writer failed: " + survivor.said());
        }
        finishTrial("two writers, trial " + std::to_string(trial + 1), file, writers, faults);
    }

    // Eight writers for `seconds`; every 0.3-0.7 s one of them, chosen at random, is killed and a new one
    // takes its place. At the end every writer is asked to stop (the file "stop") and must close cleanly.
    void eightTrial(int seconds) {
        const std::string dir = trialFolder("eight");
        const std::string file = dir + "/books.orv";
        const std::string name = "torture-writers-" + std::to_string(getpid()) + "-eight";
        std::vector<std::unique_ptr<Writer>> running, done;
        std::vector<std::string> faults;
        for (int i = 0; i < 8; i++) {
            running.push_back(std::make_unique<Writer>(file, name, dir, nextNumber++, 3600 * 1000));
            figures.writers++;
        }
        const auto start = SteadyClock::now();
        int kills = 0;
        while (msSince(start) < seconds * 1000 && faults.empty()) {
            usleep(useconds_t(300 + random() % 401) * 1000);
            for (auto& w : running) {
                if (w->ended()) faults.push_back("a writer ended by itself: " + w->said());
            }
            if (!faults.empty()) break;  // each writer is judged once, below
            const size_t i = size_t(random() % running.size());
            running[i]->kill(SIGKILL);
            kills++;
            done.push_back(std::move(running[i]));
            running[i] = std::make_unique<Writer>(file, name, dir, nextNumber++, 3600 * 1000);
            figures.writers++;
        }
        figures.kills += kills;
        std::ofstream(dir + "/stop").put('\n');
        for (auto& w : running) {
            if (!faults.empty() && w->ended()) continue;  // reported above
            if (!w->waitFor(30000)) {
                faults.push_back("a writer did not stop");
            } else if (!w->exitedCleanly()) {
                faults.push_back("a writer failed: " + w->said());
            }
        }
        for (auto& w : running) done.push_back(std::move(w));
        finishTrial("eight writers, " + std::to_string(seconds) + " s, " + std::to_string(kills) + " kills", file, done,
                    faults);
    }

    Figures figures;

private:
    std::string trialFolder(const std::string& what) {
        const std::string dir = folder + "/" + what;
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(templateFile, dir + "/books.orv");
        return dir;
    }

    // Checks the file the writers left against their logs; prints one line for the trial.
    void finishTrial(const std::string& title, const std::string& file, std::vector<std::unique_ptr<Writer>>& writers,
                     std::vector<std::string>& faults) {
        figures.trials++;
        std::vector<int32_t> acknowledged;
        for (auto& w : writers) {
            w->kill(SIGKILL);  // any left (after a fault)
            const std::vector<int32_t> numbers = loggedNumbers(w->log);
            acknowledged.insert(acknowledged.end(), numbers.begin(), numbers.end());
        }
        const std::string binary = ORVEX_BINARY_DIR;
        const std::string checker = std::string("python3 ") + ORVEX_SOURCE_DIR + "/tools/orvcheck.py";
        const std::string integrity = binary + "/tests/orvex_integrity";
        std::string output;
        // The file as the writers left it: what a recovery relies on.
        if (!runCommand(integrity + " '" + file + "' --committed", output)) {
            faults.push_back("orvex_integrity --committed on the file as left:\n" + firstLines(output, 8));
        }
        if (!runCommand(checker + " --strict '" + file + "'", output)) {
            faults.push_back("orvcheck.py --strict on the file as left:\n" + firstLines(output, 8));
        }
        long found = 0, extra = 0;
        verifyContents(file, acknowledged, faults, found, extra);
        // After the open recovered the file and the close left it clean.
        if (!runCommand(integrity + " '" + file + "'", output)) {
            faults.push_back("orvex_integrity after a clean close:\n" + firstLines(output, 8));
        }
        if (!runCommand(checker + " --strict '" + file + "'", output)) {
            faults.push_back("orvcheck.py --strict after a clean close:\n" + firstLines(output, 8));
        }
        figures.acknowledged += long(acknowledged.size());
        figures.found += found;
        figures.extra += extra;
        std::printf("%s: %zu acknowledged, %ld found, %ld committed unacknowledged%s\n", title.c_str(),
                    acknowledged.size(), found, extra, faults.empty() ? "" : " - FAULT");
        for (const std::string& f : faults) std::printf("  %s\n", f.c_str());
        std::fflush(stdout);
        if (!faults.empty()) figures.faults++;
    }

    // Opens the file (recovering it), finds every acknowledged voucher with its two balancing lines, and
    // closes it cleanly.
    void verifyContents(const std::string& file, const std::vector<int32_t>& acknowledged, std::vector<std::string>& faults,
                        long& found, long& extra) {
        auto db = booksDatabase();
        const std::string name = "torture-writers-" + std::to_string(getpid()) + "-check-" + std::to_string(checks++);
        if (!db->open(name.c_str(), file.c_str())) {
            faults.push_back("the file does not open: " + db->openFailure());
            return;
        }
        std::map<int32_t, std::pair<oid_t, size_t>> headers;  // number -> handle, lines in `vouchers`
        std::map<oid_t, std::pair<int, double>> lines;        // header handle -> lines pointing at it, their sum
        int duplicates = 0;
        try {
            {
                dbCursor<GeneralLedger> c;
                if (c.selectAll() > 0) {
                    do {
                        if (c->id < firstNumber) continue;
                        if (!headers.emplace(c->id, std::make_pair(c.currentRef().getOid(), c->vouchers.length())).second) {
                            duplicates++;
                        }
                    } while (c.next() != nullptr);
                }
            }
            {
                dbCursor<Voucher> c;
                if (c.selectAll() > 0) {
                    do {
                        auto& entry = lines[c->generalLedger.getOid()];
                        entry.first++;
                        entry.second += c->value;
                    } while (c.next() != nullptr);
                }
            }
            db->commit();
            db->close();
        } catch (const dbException& e) {
            faults.push_back(std::string("reading the file: error ") + std::to_string(e.getErrCode()) + " " + e.what());
            return;
        }
        if (duplicates > 0) faults.push_back(std::to_string(duplicates) + " voucher numbers are stored twice");
        std::set<int32_t> logged(acknowledged.begin(), acknowledged.end());
        int missing = 0, broken = 0;
        std::string examples;
        for (int32_t id : logged) {
            auto h = headers.find(id);
            if (h == headers.end()) {
                if (missing++ < 3) examples += " " + std::to_string(id);
                continue;
            }
            const auto& l = lines[h->second.first];
            if (h->second.second != 2 || l.first != 2 || l.second != 0.0) {
                broken++;
                continue;
            }
            found++;
        }
        for (const auto& h : headers) {
            if (logged.count(h.first) == 0) extra++;
        }
        if (missing > 0) faults.push_back(std::to_string(missing) + " acknowledged vouchers are missing:" + examples);
        if (broken > 0) faults.push_back(std::to_string(broken) + " acknowledged vouchers lost lines");
    }

    std::string folder;
    std::mt19937_64 random;
    std::string templateFile;
    int nextNumber = 0;
    int checks = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "--quick";
    if (mode == "--writer" && argc == 7) {
        return runWriter(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
    }
    int pairs = 3, eightSeconds = 4;
    if (mode == "--long") {
        pairs = 20;
        eightSeconds = 60;
    } else if (mode == "--pairs" && argc > 2) {
        pairs = std::atoi(argv[2]);
        eightSeconds = 0;
    } else if (mode == "--eight" && argc > 2) {
        pairs = 0;
        eightSeconds = std::atoi(argv[2]);
    } else if (mode != "--quick") {
        std::fprintf(stderr, "usage: %s --quick | --long | --pairs N | --eight SECONDS\n", argv[0]);
        return 2;
    }

    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/orvex-torture-writers-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    // The shared objects of every database of the run live in the run's own folder.
    std::filesystem::create_directories(folder + "/runtime");
    chmod((folder + "/runtime").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
    const uint64_t seed = getenv("TORTURE_SEED") != nullptr ? std::stoull(getenv("TORTURE_SEED")) : uint64_t(time(nullptr));
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    registerBookTables();

    const auto start = SteadyClock::now();
    Torture torture(folder, seed);
    if (!torture.makeTemplate()) return 1;
    for (int i = 0; i < pairs; i++) torture.pairTrial(i);
    if (eightSeconds > 0) torture.eightTrial(eightSeconds);
    const Figures& f = torture.figures;
    std::printf("%d trials, %d writers started, %d killed; %ld commits acknowledged, %ld found, %ld committed "
                "unacknowledged; %d trials with faults; %.1f s\n",
                f.trials, f.writers, f.kills, f.acknowledged, f.found, f.extra, f.faults,
                std::chrono::duration<double>(SteadyClock::now() - start).count());
    if (f.faults == 0 || getenv("TORTURE_KEEP") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    } else {
        std::printf("files kept in %s\n", folder.c_str());
    }
    return f.faults == 0 ? 0 : 1;
}
