// Crash torture of commits: a child process commits a seeded workload and reports every acknowledged commit
// on a pipe; the parent kills it at a random moment (SIGKILL after a random delay, or at a random crash
// point inside the engine), then checks the file the child left: the integrity check of its committed root
// must pass, and its state must be exactly the last acknowledged transaction or the one after it. The next
// child recovers the file at its open and goes on; every tenth round the parent itself opens, checks the
// recovered file in full and closes it cleanly.
//
//   torture_commit --long        1,000 kills (make torture)
//   torture_commit --quick       10 kills and every crash point once (make test)
//   torture_commit <n>           n kills
//   torture_commit --points      every crash point once
//   torture_commit --child <file> <name> <seed>   the committing child
//   torture_commit --peer <file> <name> <seed>    a second process for the multi-process tests: reads
//       "txn" (runs the next transaction: "ok <t>" or "error <code> <message>"), "state" ("state <t>"), "close"
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>

#include "support/child_process.h"
#include "support/object_workload.h"

#include "storage/crash_point.h"
#include "storage/integrity.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

// Small parameters, so that the file grows, bitmap pages are added and the index outgrows its area early.
constexpr uint32_t initSize = 0;
constexpr uint32_t extensionQuantum = 256 * 1024;
constexpr uint32_t initIndexSize = 8194;

std::unique_ptr<WorkloadDb> openDb(const std::string& file, const std::string& name) {
    auto db = std::make_unique<WorkloadDb>(dbDatabase::dbAllAccess, initSize, extensionQuantum, initIndexSize, 1);
    if (!db->open(name.c_str(), file.c_str())) return nullptr;
    return db;
}

void say(const std::string& line) {
    std::string text = line + "\n";
    if (write(1, text.data(), text.size()) < 0) _exit(3);
}

int runChild(const std::string& file, const std::string& name, uint64_t seed) {
    auto db = openDb(file, name);
    if (!db) return 2;
    Workload workload(seed);
    try {
        runWorkload(*db, workload, 1u << 30, [](uint32_t t) { say("ack " + std::to_string(t)); });
    } catch (const dbException& e) {
        say(std::string("error ") + e.what());
        return 1;
    }
    return 0;
}

int runPeer(const std::string& file, const std::string& name, uint64_t seed) {
    auto db = openDb(file, name);
    say(db ? "ok open" : "fail open");
    if (!db) return 2;
    Workload workload(seed);
    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            if (line == "txn") {
                db->scanObjects();
                uint32_t t = db->transactionCounter() + 1;
                runWorkload(*db, workload, t, [](uint32_t) {});
                say("ok " + std::to_string(t));
            } else if (line == "state") {
                db->scanObjects();
                say("state " + std::to_string(db->transactionCounter()));
            } else if (line == "close") {
                db->close();
                say("ok");
                return 0;
            } else {
                say("unknown " + line);
            }
        } catch (const dbException& e) {
            say("error " + std::to_string(e.getErrCode()) + " " + e.what());
        }
    }
    return 0;
}

std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One file under torture: the model follows the acknowledged transactions.
class Subject {
public:
    Subject(const std::string& folder, uint64_t seed, int number)
        : file(folder + "/t" + std::to_string(number) + ".orv"),
          name("torture-commit-" + std::to_string(getpid()) + "-" + std::to_string(number)),
          seed(seed),
          workload(seed) {}

    // Runs a child until it dies (crash point) or is killed after delayMs (when >= 0); returns false with a
    // fault when the file it left is wrong.
    bool round(const std::string& crashPoint, int crashCount, int delayMs, std::string& fault, bool& hit) {
        std::vector<std::string> env;
        if (!crashPoint.empty()) {
            env.push_back("ORVEX_CRASH_AT=" + crashPoint);
            env.push_back("ORVEX_CRASH_COUNT=" + std::to_string(crashCount));
        }
        ChildProcess child("/proc/self/exe", {"--child", file, name, std::to_string(seed)}, env);
        const auto start = std::chrono::steady_clock::now();
        const int limitMs = delayMs >= 0 ? delayMs : crashPointLimitMs;
        bool timeUp = false;
        while (true) {
            const int elapsed = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
            if (elapsed >= limitMs) {
                timeUp = true;
                break;
            }
            std::optional<std::string> line = child.readLine(limitMs - elapsed);
            if (!line) {
                if (child.wait(0) != -1 || child.ended()) break;
                continue;
            }
            if (!acknowledge(*line, fault)) return false;
        }
        child.kill();
        const int status = child.wait(1000);
        hit = !timeUp && status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && delayMs < 0;
        // The child is gone: whatever it acknowledged before it died is still in the pipe, up to its end.
        while (std::optional<std::string> line = child.readLine(5000)) {
            if (!acknowledge(*line, fault)) return false;
        }
        return check(fault);
    }

    // Opens the file in this process (recovery), checks it in full, commits nothing and closes it cleanly.
    bool reopen(std::string& fault) {
        {
            auto db = openDb(file, name);
            if (!db) return (fault = "the file could not be opened"), false;
            const dbIntegrityReport report =
                dbCheckIntegrity(static_cast<const char*>(db->mappedFile().getAddress()), db->mappedFile().getSize(), true);
            if (!report.ok()) return (fault = "after recovery: " + report.describe(5)), false;
            db->close();
        }
        const dbIntegrityReport report = dbCheckFileIntegrity(file, true);
        if (!report.ok()) return (fault = "after a clean close: " + report.describe(5)), false;
        return check(fault);
    }

    uint32_t acknowledged = 0;
    uint64_t commitsSeen = 0;
    int crashPointLimitMs = 20000;  // a child that has not reached its crash point by then is killed

private:
    bool acknowledge(const std::string& line, std::string& fault) {
        if (line.rfind("ack ", 0) != 0) return (fault = "child said: " + line), false;
        const uint32_t t = uint32_t(std::stoul(line.substr(4)));
        if (t != acknowledged + 1) {
            return (fault = "child acknowledged " + std::to_string(t) + " after " + std::to_string(acknowledged)), false;
        }
        advance();
        commitsSeen++;
        return true;
    }

    void advance() {
        const uint32_t t = acknowledged + 1;
        Workload::apply(state, t, workload.transaction(t, state));
        acknowledged = t;
    }

    bool check(std::string& fault) {
        const std::vector<char> image = readFile(file);
        if (image.empty()) return acknowledged == 0 || ((fault = "the file is empty"), false);
        const auto* header = reinterpret_cast<const dbDatabaseHeader*>(image.data());
        if (header->initialized != 1) {
            // A creation that was cut short; nothing was acknowledged. The open refuses such a file, which it
            // cannot tell from books whose header was damaged: it is removed, as its owner would, and made anew.
            if (acknowledged != 0) return (fault = "the file is no longer initialized"), false;
            std::remove(file.c_str());
            return true;
        }
        const dbIntegrityReport report = dbCheckIntegrity(image.data(), image.size(), false);
        if (!report.ok()) return (fault = "integrity: " + report.describe(5)), false;
        const ImageState found = readCommittedState(image.data(), image.size());
        if (found.transaction == acknowledged + 1) {
            ModelState next = state;
            Workload::apply(next, acknowledged + 1, workload.transaction(acknowledged + 1, state));
            if (std::string diff = compareStates(found, next); !diff.empty()) {
                return (fault = "state of transaction " + std::to_string(found.transaction) + ": " + diff), false;
            }
            advance();  // committed, though not acknowledged: the next child goes on from it
            return true;
        }
        if (found.transaction != acknowledged) {
            return (fault = "the file holds transaction " + std::to_string(found.transaction) + ", the last acknowledged is " +
                            std::to_string(acknowledged)),
                   false;
        }
        if (std::string diff = compareStates(found, state); !diff.empty()) {
            return (fault = "state of transaction " + std::to_string(found.transaction) + ": " + diff), false;
        }
        return true;
    }

    std::string file;
    std::string name;
    uint64_t seed;
    Workload workload;
    ModelState state;
};

// How far into the workload each crash point is passed before the kill, so that it strikes a running
// database rather than its creation.
int passagesBeforeCrash(const std::string& point) {
    if (point == "mark-modified") return 1;
    if (point == "allocate") return 400;
    if (point == "extend-file" || point == "extend-file-mapped") return 1;
    if (point == "rollback") return 2;
    return 10;
}

int runPoints(const std::string& folder, uint64_t seed, int& failures) {
    int number = 1000;
    for (const char* const* p = dbCrashPointNames; *p != nullptr; p++) {
        Subject subject(folder, seed + number, number);
        number++;
        std::string fault;
        bool hit = false;
        // A first child makes a file with some history; the second is killed at the point.
        bool ok = subject.round("", 0, 60, fault, hit) && subject.reopen(fault);
        ok = ok && subject.round(*p, passagesBeforeCrash(*p), -1, fault, hit);
        if (ok && !hit) ok = false, fault = "the crash point was not reached";
        ok = ok && subject.reopen(fault);
        std::printf("crash point %-20s %s (acknowledged %u)\n", *p, ok ? "ok" : ("FAULT: " + fault).c_str(), subject.acknowledged);
        if (!ok) failures++;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "--quick";
    if ((mode == "--child" || mode == "--peer") && argc == 5) {
        const uint64_t seed = std::stoull(argv[4]);
        return mode == "--child" ? runChild(argv[2], argv[3], seed) : runPeer(argv[2], argv[3], seed);
    }
    int kills = 10;
    bool points = true;
    if (mode == "--long") kills = 1000;
    else if (mode == "--points") kills = 0;
    else if (mode != "--quick") kills = std::atoi(mode.c_str()), points = false;

    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/orvex-torture-commit-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    unsetenv("ORVEX_CRASH_AT");
    const uint64_t seed = getenv("TORTURE_SEED") != nullptr ? std::stoull(getenv("TORTURE_SEED")) : uint64_t(time(nullptr));
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    if (points) runPoints(folder, seed, failures);

    std::mt19937_64 random(seed);
    Subject subject(folder, seed, 0);
    subject.crashPointLimitMs = 2000;
    int crashPointKills = 0, timedKills = 0, survivals = 0;
    for (int k = 0; k < kills && failures == 0; k++) {
        std::string fault;
        bool hit = false;
        bool ok;
        if (random() % 2 == 0) {
            size_t pointCount = 0;
            while (dbCrashPointNames[pointCount] != nullptr) pointCount++;
            const std::string point = dbCrashPointNames[random() % pointCount];
            ok = subject.round(point, 1 + int(random() % passagesBeforeCrash(point)), -1, fault, hit);
            hit ? crashPointKills++ : survivals++;  // a child that did not reach its point in time was killed
        } else {
            ok = subject.round("", 0, int(random() % 60), fault, hit);
            timedKills++;
        }
        if (ok && k % 10 == 9) ok = subject.reopen(fault);
        if (!ok) {
            std::printf("FAULT after kill %d: %s\n", k + 1, fault.c_str());
            failures++;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (kills > 0) {
        std::printf("kills: %d at crash points, %d after a random delay, %d more when a crash point was not reached in time; "
                    "%u transactions committed; %d faults; %.1f s\n",
                    crashPointKills, timedKills, survivals, subject.acknowledged, failures, seconds);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return failures == 0 ? 0 : 1;
}
