// Writers of one database in two processes at once, one of them killed again and again: the stress run of the
// database lock and of the take-over of a dead writer. Long in `make torture`, short in `make test`, and
// built into the ThreadSanitizer run (`make tsan`).
//
// The driver starts two worker processes on one file, the first with two writing threads and the second with
// one; every thread stores numbered rows of its own, each in a transaction of its own with a select through
// the table's T-tree now and then, and reports every commit that returned. In each round the driver kills one
// of the workers mid-transaction (SIGKILL at a random moment, or at a crash point of the engine's write
// path), watches the survivor go on past the dead writer's lock, and starts the dead worker again. At the end
// both workers close the file, and the driver checks it: every reported commit is in it (and at most one more
// per thread), every row is found through its index, and the file passes the integrity check. A
// ThreadSanitizer build writes what it finds in a worker to a report file in the run's folder: any report
// fails the run.
//
//   torture_takeover --long        200 rounds (make torture)
//   torture_takeover --quick       2 rounds (make test)
//   torture_takeover <n>           n rounds
//   torture_takeover --worker <file> <name> <first writer number> <threads>
//       a worker: "ok open" once open, then "ack <writer> <n>" for every commit; reads "die <n>" (die at the
//       n-th passage of the armed crash point from now on) and "stop" (close the file: "closed")
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvex.h"
#include "storage/crash_point.h"
#include "storage/integrity.h"
#include "support/child_process.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

struct StressRow {
    int32_t writer;  // the writing thread (numbers are never used again by a later worker)
    int32_t seq;     // its commits, from 1
    int32_t key;     // writer * rowsPerWriter + seq
    ORVEX_DESCRIBE(StressRow, ORVEX_KEY(key, orvex::TREE_INDEX), ORVEX_FIELD(writer), ORVEX_FIELD(seq))
};
constexpr int32_t rowsPerWriter = 1000000;

std::unique_ptr<dbDatabase> openDb(const std::string& file, const std::string& name) {
    // A small file and index, so that the file grows and the index outgrows its area during the run.
    auto db = std::make_unique<dbDatabase>(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
    if (!db->open(name.c_str(), file.c_str())) return nullptr;
    return db;
}

void say(const std::string& line) {
    const std::string text = line + "\n";
    if (write(1, text.data(), text.size()) != ssize_t(text.size())) _exit(3);
}

// The number of rows whose keys the T-tree finds in [from, to].
int countByKey(int32_t from, int32_t to) {
    dbCursor<StressRow> rows;
    const std::string condition = "key >= " + std::to_string(from) + " and key <= " + std::to_string(to);
    return rows.selectWhere(condition.c_str());
}

void writeRows(dbDatabase& db, int32_t writer, const std::atomic<bool>& stopping) {
    std::mt19937 random(uint32_t(writer) * 7919u + uint32_t(getpid()));
    try {
        for (int32_t seq = 1; !stopping; seq++) {
            const int32_t key = writer * rowsPerWriter + seq;
            insertRecord(StressRow{writer, seq, key});
            if (random() % 4 == 0) {
                // Inside the writer's own transaction: its rows so far, the new one included.
                const int found = countByKey(writer * rowsPerWriter + 1, key);
                if (found != seq) {
                    say("fault writer " + std::to_string(writer) + " finds " + std::to_string(found) +
                        " of its " + std::to_string(seq) + " rows");
                    _exit(4);
                }
            }
            db.commit();
            say("ack " + std::to_string(writer) + " " + std::to_string(seq));
            if (random() % 3 == 0) {
                // A transaction of its own that only reads, under the shared lock.
                countByKey(writer * rowsPerWriter + 1, key);
                db.commit();
            }
        }
        db.detachThread();
    } catch (const dbException& e) {
        say("error " + std::to_string(e.getErrCode()) + " " + e.what());
        _exit(5);
    }
}

int runWorker(const std::string& file, const std::string& name, int32_t firstWriter, int threads) {
    dbTypedTable<StressRow> table;
    auto db = openDb(file, name);
    if (!db) {
        say("fail open");
        return 2;
    }
    db->commit();  // the open's transaction ends on this thread before the writers start
    say("ok open");
    std::atomic<bool> stopping{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < threads; i++) {
        writers.emplace_back([&, i] { writeRows(*db, firstWriter + i, stopping); });
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("die ", 0) == 0) {
            dbCrashPointFireAfter(std::atol(line.c_str() + 4));
        } else if (line == "stop") {
            break;
        }
    }
    stopping = true;
    for (std::thread& t : writers) t.join();
    db->close();
    say("closed");
    return 0;
}

// One worker process and what it reported.
class Worker {
public:
    Worker(const std::string& file, const std::string& name, int threads)
        : file(file), name(name), threads(threads) {}

    // Starts a new incarnation whose writers have numbers not used before; its crash point is armed but held
    // back until die() is called.
    bool start(int32_t firstWriter, const std::string& crashPoint, std::string& fault) {
        process = std::make_unique<ChildProcess>(
            "/proc/self/exe",
            std::vector<std::string>{"--worker", file, name, std::to_string(firstWriter),
                                     std::to_string(threads)},
            std::vector<std::string>{"ORVEX_CRASH_AT=" + crashPoint, "ORVEX_CRASH_COUNT=2000000000"}, true);
        const std::string first = process->readLine(60000).value_or("<no answer>");
        if (first != "ok open") return (fault = "a worker did not open the file: " + first), false;
        for (int i = 0; i < threads; i++) lastAck[firstWriter + i] = 0;
        return true;
    }

    // Reads what the worker reported within timeoutMs; false with a fault on anything but acknowledgements.
    bool poll(int timeoutMs, std::string& fault) {
        using std::chrono::steady_clock;
        const steady_clock::time_point deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            const int64_t left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
            std::optional<std::string> line = process->readLine(int(std::max<int64_t>(0, left)));
            if (!line) return true;
            if (!acknowledge(*line, fault)) return false;
        }
    }

    // Waits until every thread of the worker has acknowledged `more` further commits.
    bool progress(int more, int timeoutMs, std::string& fault) {
        std::map<int32_t, int32_t> wanted = lastAck;
        for (auto& [writer, n] : wanted) n += more;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            bool reached = true;
            for (const auto& [writer, n] : wanted) reached = reached && lastAck[writer] >= n;
            if (reached) return true;
            if (std::chrono::steady_clock::now() >= deadline) {
                return (fault = "a surviving worker made no progress: writer " + describeAcks()), false;
            }
            if (!poll(100, fault)) return false;
        }
    }

    // Kills the worker: at the armed crash point within `passages` passages, or with SIGKILL now when
    // passages is 0. Whatever it acknowledged before it died is read to the end.
    bool kill(int passages, std::string& fault) {
        if (passages > 0) {
            process->send("die " + std::to_string(passages));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (true) {
                std::optional<std::string> line = process->readLine(100);
                if (line && !acknowledge(*line, fault)) return false;
                if (!line && !process->running()) break;
                if (std::chrono::steady_clock::now() >= deadline) break;  // not reached: killed below
            }
        }
        process->kill();
        while (std::optional<std::string> line = process->readLine(5000)) {
            if (!acknowledge(*line, fault)) return false;
        }
        killed.insert(killed.end(), lastAck.begin(), lastAck.end());
        lastAck.clear();
        return true;
    }

    bool stop(std::string& fault) {
        process->send("stop");
        while (true) {
            std::optional<std::string> line = process->readLine(120000);
            if (!line) return (fault = "a worker did not close the file"), false;
            if (*line == "closed") break;
            if (!acknowledge(*line, fault)) return false;
        }
        const int status = process->wait(60000);
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return (fault = "a worker ended with status " + std::to_string(status)), false;
        }
        return true;
    }

    // Every writer this worker ever ran, with its last acknowledged commit, and whether it was killed.
    void collect(std::map<int32_t, std::pair<int32_t, bool>>& writers) const {
        for (const auto& [writer, n] : killed) writers[writer] = {n, true};
        for (const auto& [writer, n] : lastAck) writers[writer] = {n, false};
    }
    uint64_t commits() const { return acknowledged; }

private:
    bool acknowledge(const std::string& line, std::string& fault) {
        std::istringstream in(line);
        std::string word;
        int32_t writer = 0, seq = 0;
        if (!(in >> word >> writer >> seq) || word != "ack" || !lastAck.count(writer)) {
            return (fault = "a worker said: " + line), false;
        }
        if (seq != lastAck[writer] + 1) {
            return (fault = "writer " + std::to_string(writer) + " acknowledged " + std::to_string(seq) +
                            " after " + std::to_string(lastAck[writer])),
                   false;
        }
        lastAck[writer] = seq;
        acknowledged++;
        return true;
    }
    std::string describeAcks() const {
        std::string text;
        for (const auto& [writer, n] : lastAck) {
            text += std::to_string(writer) + " at " + std::to_string(n) + " ";
        }
        return text;
    }

    std::string file, name;
    int threads;
    std::unique_ptr<ChildProcess> process;
    std::map<int32_t, int32_t> lastAck;               // running writers: the last acknowledged commit
    std::vector<std::pair<int32_t, int32_t>> killed;  // writers of incarnations that were killed
    uint64_t acknowledged = 0;
};

// Every acknowledged commit is in the file, with at most one more per writer, and the T-tree finds each row.
bool checkRows(const std::string& file, const std::string& name,
               const std::map<int32_t, std::pair<int32_t, bool>>& writers, std::string& fault) {
    dbTypedTable<StressRow> table;
    auto db = openDb(file, name);
    if (!db) return (fault = "the file could not be opened at the end"), false;
    std::map<int32_t, std::vector<int32_t>> found;
    {
        dbCursor<StressRow> rows;
        if (rows.selectAll() > 0) {
            do {
                found[rows->writer].push_back(rows->seq);
                if (rows->key != rows->writer * rowsPerWriter + rows->seq) fault = "a row's key is wrong";
            } while (rows.next() != nullptr);
        }
    }
    for (const auto& [writer, last] : writers) {
        std::vector<int32_t>& seqs = found[writer];
        std::sort(seqs.begin(), seqs.end());
        const int32_t n = int32_t(seqs.size());
        const std::string who = "writer " + std::to_string(writer);
        for (int32_t i = 0; i < n && fault.empty(); i++) {
            if (seqs[size_t(i)] != i + 1) fault = who + " has a gap or a repeated row";
        }
        if (n < last.first) {
            fault = who + " lost acknowledged commits: " + std::to_string(n) + " of " +
                    std::to_string(last.first) + " are in the file";
        }
        if (n > last.first + 1) fault = who + " has more rows than commits";
        if (!last.second && n != last.first) fault = who + " closed with a commit it did not report";
        if (countByKey(writer * rowsPerWriter + 1, writer * rowsPerWriter + rowsPerWriter - 1) != n) {
            fault = "the T-tree does not find the rows of " + who;
        }
        if (!fault.empty()) break;
    }
    db->commit();
    db->close();
    if (!fault.empty()) return false;
    const dbIntegrityReport report = dbCheckFileIntegrity(file, true);
    if (!report.ok()) return (fault = "integrity: " + report.describe(5)), false;
    return true;
}

// The reports a ThreadSanitizer build of the workers wrote into the folder (none in any other build).
int printRaceReports(const std::string& folder) {
    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("race-report", 0) != 0) continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty()) continue;
        std::printf("%s\n", text.c_str());
        reports++;
    }
    return reports;
}

int runDriver(int rounds) {
    const char* tmp = getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/orvex-torture-takeover-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    unsetenv("ORVEX_CRASH_AT");
    // The workers' race reports go to files of their own (a killed worker's output pipe is gone).
    const char* options = getenv("TSAN_OPTIONS");
    setenv("TSAN_OPTIONS",
           ((options != nullptr ? std::string(options) + " " : "") + "log_path=" + folder + "/race-report")
               .c_str(),
           1);
    const uint64_t seed =
        getenv("TORTURE_SEED") != nullptr ? std::stoull(getenv("TORTURE_SEED")) : uint64_t(time(nullptr));
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    std::mt19937_64 random(seed);
    const auto started = std::chrono::steady_clock::now();

    const std::string file = folder + "/stress.orv";
    const std::string name = "torture-takeover-" + std::to_string(getpid());
    // Points inside a transaction or its commit, where the dead writer holds the exclusive lock (or writes
    // its commit under the shared lock).
    const char* const points[] = {"allocate",       "entry-written",  "object-written", "commit-prepared",
                                  "commit-flushed", "commit-flipped", "commit-sync"};
    auto pickPoint = [&] { return std::string(points[random() % std::size(points)]); };
    Worker two(file, name, 2), one(file, name, 1);
    int32_t nextWriter = 1;
    std::string fault;
    bool ok = two.start(nextWriter, pickPoint(), fault);
    nextWriter += 2;
    ok = ok && one.start(nextWriter++, pickPoint(), fault);
    int pointKills = 0, timedKills = 0, done = 0;
    for (int round = 0; round < rounds && ok; round++) {
        Worker& victim = round % 2 == 0 ? one : two;
        Worker& survivor = round % 2 == 0 ? two : one;
        ok = two.progress(3, 60000, fault) && one.progress(3, 60000, fault);
        if (!ok) break;
        int passages = 0;
        if (round % 3 != 2) {
            passages = 1 + int(random() % 5);
            pointKills++;
        } else {
            ok = survivor.poll(int(random() % 200), fault) && victim.poll(0, fault);
            timedKills++;
        }
        ok = ok && victim.kill(passages, fault);
        // The survivor's threads find the dead writer and go on from the committed state.
        ok = ok && survivor.progress(3, 60000, fault);
        ok = ok && victim.start(nextWriter, pickPoint(), fault);
        nextWriter += &victim == &two ? 2 : 1;
        if (ok) done++;
    }
    ok = ok && two.progress(2, 60000, fault) && one.progress(2, 60000, fault);
    ok = ok && two.stop(fault) && one.stop(fault);
    std::map<int32_t, std::pair<int32_t, bool>> writers;
    two.collect(writers);
    one.collect(writers);
    ok = ok && checkRows(file, name, writers, fault);
    const int reports = printRaceReports(folder);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "%d of %d rounds: %d kills at crash points, %d at a random moment; %llu commits acknowledged; "
        "%d race reports; %.1f s\n",
        done, rounds, pointKills, timedKills, static_cast<unsigned long long>(two.commits() + one.commits()),
        reports, seconds);
    if (!ok) std::printf("FAULT: %s\n", fault.c_str());
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return ok && reports == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--worker") {
        return runWorker(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    }
    const std::string mode = argc > 1 ? argv[1] : "--quick";
    const int rounds = mode == "--long" ? 200 : mode == "--quick" ? 2 : std::max(1, std::atoi(mode.c_str()));
    return runDriver(rounds);
}
