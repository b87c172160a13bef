// Damaged copies of a database file, each opened, scanned, searched and written in a child process of its
// own. A copy is damaged in one kind of place, taken in turn: T-tree nodes, hash buckets and chain items, the
// table's rows, the object index, the space bitmap pages, or anywhere in the file; one to eight bytes each.
// Every copy that opens is
//   - scanned whole (every row fetched through the row chain),
//   - searched through every index (a key range, a key bound, an exact key, a hashed name, the key order),
//     each answer compared with the full scan under the same condition: a different set of rows with no
//     error reported is a silent wrong answer,
//   - written (a row stored, one updated, one removed) and committed, then closed.
// The child ends by an alarm when a copy takes too long (a hang), and a walk that steps past several times
// the rows the file was made with without an error is an endless walk. Signals, hangs, endless walks and
// failures other than the engine's errors are faults; silent wrong answers may be at most one in 300 copies.
//
// `--long` runs 3,000 copies (make torture), `--quick` 60 (make test), a number that many; `--jobs N` runs N
// children at a time (default 2). Prints the figures; exits 1 on any fault or too many silent wrong answers.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orvex.h"

namespace {

using namespace orvex;

struct SearchedRow {
    int32_t key;
    char* name;
    int32_t seq;

    ORVEX_DESCRIBE(SearchedRow, ORVEX_KEY(key, TREE_INDEX), ORVEX_KEY(name, HASH_INDEX), ORVEX_FIELD(seq))
};

dbTypedTable<SearchedRow> rows;

constexpr int rowCount = 1500;  // a dozen T-tree nodes on four levels, hash chains of about fifteen items
constexpr int walkBound = 4 * rowCount + 100;  // no sound walk of the file comes near it
constexpr unsigned childSeconds = 20;

enum Outcome : int {
    answered = 0,      // every answer agreed with the scan, or an error was reported
    refused = 10,      // the open refused the copy
    silentWrong = 11,  // an index answered differently from the scan, without an error
    endlessWalk = 12,  // a walk went on past walkBound steps
    escaped = 13,      // something other than an engine error left the engine
    setupFailed = 14,
};

const char* const targetNames[] = {"T-tree nodes", "hash buckets", "table rows", "object index", "bitmap pages",
                                   "anywhere"};
constexpr int targetCount = 6;

std::string nameOf(int i) { return "n" + std::to_string(i % 97); }

std::unique_ptr<dbDatabase> newDatabase() {
    auto db = std::make_unique<dbDatabase>(dbDatabase::dbAllAccess, 512 * 1024, 4 * 1024 * 1024, 8194);
    db->setErrorHandler([](int, const char*, int, void*) {});
    return db;
}

std::vector<char> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

bool writeAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

struct Region {
    uint32_t from, length;
};

// The places of each target in the clean file, from its committed root.
std::vector<Region> regionsOf(const std::vector<char>& clean, int target) {
    dbDatabaseHeader h;
    std::memcpy(&h, clean.data(), sizeof h);
    const dbHeaderRoot& r = h.root[h.currentRoot];
    auto entry = [&](oid_t oid) {
        uint32_t e;
        std::memcpy(&e, clean.data() + r.indexOffset + 4 * size_t(oid), 4);
        return e;
    };
    std::vector<Region> out;
    if (target == 3) {
        out.push_back({r.indexOffset + 4 * dbFirstUserId, 4 * (r.handleCount - dbFirstUserId)});
        return out;
    }
    if (target == 5) {
        out.push_back({0, uint32_t(clean.size())});
        return out;
    }
    for (oid_t oid = dbMetaTableId; oid < r.handleCount; oid++) {
        const uint32_t e = entry(oid);
        if ((e & dbFreeHandleMarker) != 0) continue;
        const uint32_t marker = e & dbInternalObjectMarker;
        const uint32_t pos = e & ~dbInternalObjectMarker;
        uint32_t size = dbInternalObjectSize[marker];
        if (size == 0) std::memcpy(&size, clean.data() + pos, 4);
        bool wanted = false;
        switch (target) {
            case 0: wanted = marker == dbTtreeNodeMarker || marker == dbTtreeMarker; break;
            case 1:
                wanted = marker == dbHashTableMarker || marker == dbHashTableItemMarker ||
                         (marker == dbBitmapPageMarker && oid >= dbFirstUserId);
                break;
            case 2: wanted = marker == dbRecordMarker && oid >= dbFirstUserId; break;
            case 4: wanted = marker == dbBitmapPageMarker && oid < dbFirstUserId; break;
        }
        if (wanted && size != 0 && uint64_t(pos) + size <= clean.size()) out.push_back({pos, size});
    }
    return out;
}

struct Seen {
    oid_t oid;
    int32_t key;
    std::string name;
};

// The rows a cursor walks to, each with its key and name; endlessWalk past the bound.
template <class Select>
std::vector<Seen> walk(dbCursor<SearchedRow>& c, Select select) {
    std::vector<Seen> out;
    if (select() == 0) return out;
    do {
        if (out.size() > size_t(walkBound)) std::_Exit(endlessWalk);
        out.push_back({c.getOid(), c->key, c->name != nullptr ? c->name : ""});
    } while (c.next() != nullptr);
    return out;
}

std::set<oid_t> oidsOf(const std::vector<Seen>& seen) {
    std::set<oid_t> out;
    for (const Seen& s : seen) out.insert(s.oid);
    return out;
}

// One copy, in the child: the outcome as the exit status.
int runCopy(const std::string& path, int copy) {
    alarm(childSeconds);
    auto db = newDatabase();
    const std::string name = "dmg-" + std::to_string(getpid()) + "-" + std::to_string(copy);
    try {
        if (!db->open(name.c_str(), path.c_str())) return refused;
    } catch (const dbException&) {
        return escaped;  // an open reports a refusal by its result
    }
    int outcome = answered;
    try {
        dbCursor<SearchedRow> c;
        const std::vector<Seen> all = walk(c, [&] { return c.selectAll(); });
        int32_t low = 100, high = 620, bound = 250, exact = 37 * 40 % 1000;
        const std::string hashed = nameOf(5);
        struct Search {
            std::string text;
            bool (*holds)(const Seen&, int32_t, int32_t, const std::string&);
        };
        dbQuery range, below, equal, byName, ordered;
        range = "key between ", low, " and ", high;
        below = "key < ", bound;
        equal = "key = ", exact;
        byName = "name = ", hashed.c_str();
        ordered = "order by key";
        const std::pair<dbQuery*, bool (*)(const Seen&)> searches[] = {
            {&range, [](const Seen& s) { return s.key >= 100 && s.key <= 620; }},
            {&below, [](const Seen& s) { return s.key < 250; }},
            {&equal, [](const Seen& s) { return s.key == 37 * 40 % 1000; }},
            {&byName, [](const Seen& s) { return s.name == nameOf(5); }},
            {&ordered, [](const Seen&) { return true; }},
        };
        for (const auto& [query, holds] : searches) {
            std::vector<Seen> expected;
            for (const Seen& s : all) {
                if (holds(s)) expected.push_back(s);
            }
            dbCursor<SearchedRow> found;
            const std::vector<Seen> answer = walk(found, [&] { return found.checkedSelect(*query); });
            if (oidsOf(answer) != oidsOf(expected) || answer.size() != expected.size()) {
                std::fprintf(stderr, "copy %d: %zu rows found where the scan has %zu\n", copy, answer.size(),
                             expected.size());
                outcome = silentWrong;
            }
        }
    } catch (const dbException&) {
        // Damage reported: the expected outcome for many copies.
    } catch (const std::exception& e) {
        std::fprintf(stderr, "copy %d: %s\n", copy, e.what());
        return escaped;
    }
    try {
        dbCursor<SearchedRow> w(dbCursorWritable);
        if (w.selectAll() > 0) {
            w->seq += 1;
            w.update();
            if (w.next() != nullptr) w.removeCurrent();
        }
        std::string name = nameOf(3);
        SearchedRow row{};
        row.key = 5000;
        row.name = name.data();
        storeRecord(row);
        db->commit();
    } catch (const dbException&) {
        try {
            db->rollback();
        } catch (const dbException&) {
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "copy %d: %s\n", copy, e.what());
        return escaped;
    }
    try {
        db->close();
    } catch (const dbException&) {
    }
    return outcome;
}

bool makeOriginal(const std::string& path) {
    auto db = newDatabase();
    if (!db->open("dmg-original", path.c_str())) return false;
    try {
        for (int i = 0; i < rowCount; i++) {
            std::string name = nameOf(i);
            SearchedRow row{};
            row.key = (i * 37) % 1000;
            row.name = name.data();
            row.seq = i;
            storeRecord(row);
        }
        db->commit();
        db->close();
        return true;
    } catch (const dbException& e) {
        std::fprintf(stderr, "the original file could not be made: %s\n", e.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int copies = 300;
    int jobs = 2;
    int first = 0;  // --only N: copy N alone, its file kept as damaged-N.orv in the working folder
    for (int a = 1; a < argc; a++) {
        if (std::strcmp(argv[a], "--long") == 0) copies = 3000;
        else if (std::strcmp(argv[a], "--quick") == 0) copies = 60;
        else if (std::strcmp(argv[a], "--jobs") == 0 && a + 1 < argc) jobs = std::max(1, std::atoi(argv[++a]));
        else if (std::strcmp(argv[a], "--only") == 0 && a + 1 < argc) first = std::atoi(argv[++a]), copies = 1;
        else copies = std::atoi(argv[a]);
    }
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/orvex-search-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    const std::string original = folder + "/original.orv";
    pid_t maker = fork();
    if (maker == 0) std::_Exit(makeOriginal(original) ? 0 : setupFailed);
    int status = 0;
    waitpid(maker, &status, 0);
    const std::vector<char> clean = readAll(original);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || clean.empty()) {
        std::fprintf(stderr, "the original file could not be made\n");
        return 1;
    }
    std::vector<Region> regions[targetCount];
    for (int t = 0; t < targetCount; t++) regions[t] = regionsOf(clean, t);

    struct Tally {
        int copies = 0, opened = 0, refused = 0, silent = 0, endless = 0, hangs = 0, signals = 0, escaped = 0;
    } total, byTarget[targetCount];
    std::map<pid_t, int> running;  // child -> copy
    std::vector<std::string> notes;
    auto reap = [&](bool block) {
        int st = 0;
        const pid_t pid = waitpid(-1, &st, block ? 0 : WNOHANG);
        if (pid <= 0) return false;
        const int copy = running[pid];
        running.erase(pid);
        std::error_code ec;
        std::filesystem::remove(folder + "/copy-" + std::to_string(copy) + ".orv", ec);
        for (Tally* t : {&total, &byTarget[copy % targetCount]}) {
            t->copies++;
            if (WIFSIGNALED(st)) {
                if (WTERMSIG(st) == SIGALRM) t->hangs++;
                else t->signals++;
            } else {
                const int code = WEXITSTATUS(st);
                if (code != refused) t->opened++;
                if (code == refused) t->refused++;
                else if (code == silentWrong) t->silent++;
                else if (code == endlessWalk) t->endless++;
                else if (code != answered) t->escaped++;
            }
        }
        if (WIFSIGNALED(st)) {
            notes.push_back("copy " + std::to_string(copy) + ": " +
                            (WTERMSIG(st) == SIGALRM ? std::string("hang") : "signal " + std::to_string(WTERMSIG(st))));
        } else if (WEXITSTATUS(st) == endlessWalk) {
            notes.push_back("copy " + std::to_string(copy) + ": endless walk");
        } else if (WEXITSTATUS(st) != answered && WEXITSTATUS(st) != refused && WEXITSTATUS(st) != silentWrong) {
            notes.push_back("copy " + std::to_string(copy) + ": exit " + std::to_string(WEXITSTATUS(st)));
        }
        return true;
    };

    const auto start = std::chrono::steady_clock::now();
    for (int i = first; i < first + copies; i++) {
        const int target = i % targetCount;
        std::mt19937 random(uint32_t(i) * 7919u + 17);
        std::vector<char> bytes = clean;
        const std::vector<Region>& places = regions[target];
        const int changes = 1 + int(random() % 8);
        for (int k = 0; k < changes && !places.empty(); k++) {
            const Region& region = places[random() % places.size()];
            uint32_t at = region.from + random() % region.length;
            if (random() % 3 == 0) at &= ~3u;  // the low byte of a word: small shifts of links and counts
            bytes[at] = char(random());
        }
        const std::string path = folder + "/copy-" + std::to_string(i) + ".orv";
        if (copies == 1) writeAll("damaged-" + std::to_string(i) + ".orv", bytes);
        if (!writeAll(path, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        while (int(running.size()) >= jobs) reap(true);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) std::_Exit(runCopy(path, i));
        running[child] = i;
    }
    while (!running.empty()) reap(true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);

    std::printf("damaged copies searched: %d copies, %.1f s\n", total.copies, seconds);
    std::printf("  %-14s %7s %7s %7s %7s %7s %7s %7s\n", "target", "copies", "opened", "refused", "silent", "endless",
                "hangs", "signals");
    for (int t = 0; t <= targetCount; t++) {
        const Tally& s = t < targetCount ? byTarget[t] : total;
        std::printf("  %-14s %7d %7d %7d %7d %7d %7d %7d\n", t < targetCount ? targetNames[t] : "all", s.copies,
                    s.opened, s.refused, s.silent, s.endless, s.hangs, s.signals);
    }
    std::printf("silent wrong answers: %d of %d copies\n", total.silent, total.copies);
    for (const std::string& n : notes) std::printf("FAULT: %s\n", n.c_str());
    const bool sound = total.endless == 0 && total.hangs == 0 && total.signals == 0 && total.escaped == 0 &&
                       total.copies == copies && total.silent * 300 <= total.copies;
    return sound ? 0 : 1;
}
