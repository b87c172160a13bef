// Paired timing for the benchmarks that compare stores in one run: on a shared machine the speed of the disk
// and of memory changes from one second to the next, so stores timed one after another are compared at
// different moments. Here every store is open at once and the work is cut into small blocks run in rounds,
// one block of each store per round, the order reversed every other round (A B C, C B A, A B C, ...) so that
// no store always goes first; each store's time is the sum of its blocks. A benchmark whose block is one
// whole answer (a report, a list) reads the spread of its stores' blocks: minimum, median and maximum of the
// rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <stdexcept>
#include <vector>

namespace bench {

// The rounds that cut `work` items into blocks of `block` (the last one may be short).
inline int roundsFor(int work, int block) { return (work + block - 1) / block; }

struct PairedTimes {
    std::vector<double> seconds;               // per store, the sum of its blocks
    std::vector<std::vector<double>> blocks;   // per store, each block's time in round order
    int rounds = 0;                            // rounds run to the end
};

// The spread of a store's block times over the rounds; all zero for none.
struct Spread {
    double min = 0, median = 0, max = 0;
};

// The median of an even count is the lower of the middle two, so that it is always a time that was measured.
inline Spread spreadOf(std::vector<double> times) {
    if (times.empty()) return {};
    std::sort(times.begin(), times.end());
    return {times.front(), times[(times.size() - 1) / 2], times.back()};
}

// The store that goes j-th of n in a round: in order in even rounds, in reverse in odd ones.
inline size_t storeAt(int round, size_t j, size_t n) { return round % 2 == 0 ? j : n - 1 - j; }

// Runs up to `rounds` rounds of blocks[i](round) for every i; stops early after a round in which any store's
// summed time passed budgetSeconds (a guard should a store fall back to a slow path), so every store always
// does the same blocks.
inline PairedTimes runAlternating(int rounds, const std::vector<std::function<void(int round)>>& blocks,
                                  double budgetSeconds = std::numeric_limits<double>::infinity()) {
    using Clock = std::chrono::steady_clock;
    PairedTimes t;
    t.seconds.assign(blocks.size(), 0.0);
    t.blocks.assign(blocks.size(), {});
    const size_t n = blocks.size();
    while (t.rounds < rounds) {
        for (size_t j = 0; j < n; j++) {
            const size_t i = storeAt(t.rounds, j, n);
            const auto start = Clock::now();
            blocks[i](t.rounds);
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            t.seconds[i] += took;
            t.blocks[i].push_back(took);
        }
        t.rounds++;
        for (double s : t.seconds) {
            if (s > budgetSeconds) return t;
        }
    }
    return t;
}

// ---- the rows of a comparison whose every block is one whole answer ----

// Each store's answer and the spread of its times over the rounds.
template <typename Answer>
struct PairedAnswers {
    std::vector<Answer> answers;  // per store, its first round's
    std::vector<Spread> spreads;  // per store
    std::vector<std::vector<double>> times;  // per store, each round's time in round order
};

// A store's answer in two steps: the work timed, which returns how its result is read back into the answer;
// the reading runs after the clock stopped, so that what a benchmark checks costs neither store time.
template <typename Answer>
using TimedAnswer = std::function<std::function<Answer()>()>;

// A store's work whose answer comes out of the work itself, all of it timed.
template <typename Answer>
TimedAnswer<Answer> whole(std::function<Answer()> work) {
    return [work = std::move(work)] { return [answer = work()] { return answer; }; };
}

// Runs `rounds` rounds of one answer of every store, in the order of runAlternating. A store whose answer
// changes from one round to the next is a fault of the benchmark or the store: throws std::runtime_error. The
// stores' answers are compared by the caller.
template <typename Answer>
PairedAnswers<Answer> runPairedAnswers(int rounds, const std::vector<TimedAnswer<Answer>>& stores) {
    using Clock = std::chrono::steady_clock;
    const size_t n = stores.size();
    PairedAnswers<Answer> out;
    out.answers.resize(n);
    std::vector<std::vector<double>> times(n);
    for (int round = 0; round < rounds; round++) {
        for (size_t j = 0; j < n; j++) {
            const size_t i = storeAt(round, j, n);
            const auto start = Clock::now();
            const std::function<Answer()> read = stores[i]();
            times[i].push_back(std::chrono::duration<double>(Clock::now() - start).count());
            Answer answer = read();
            if (round == 0) out.answers[i] = std::move(answer);
            else if (!(answer == out.answers[i]))
                throw std::runtime_error("an answer changed between rounds");
        }
    }
    for (const std::vector<double>& t : times) out.spreads.push_back(spreadOf(t));
    out.times = std::move(times);
    return out;
}

// The heading of the rows below: each store's min, median and max in milliseconds, then the ratio.
inline void printPairedHeading(const char* ours, const char* peer) {
    std::printf("%-62s %-26s %-26s %s\n", "milliseconds: min median max", ours, peer, "x peer (medians)");
}

// One row: the program's times and its peer's over the rounds, and the ratio of the medians (peer / program:
// above 1 the program is faster). With a target above 0 the row says it; with `verdict` too it ends in "met"
// or "MISSED" (the marker scripts/bench.sh collects). Returns whether the target was met (true without one).
inline bool printPairedRow(const char* what, const Spread& ours, const Spread& peer, double target,
                           bool verdict) {
    const double ratio = peer.median / ours.median;
    const bool met = !(target > 0) || ratio >= target;
    char targetText[48] = "";
    if (target > 0) {
        std::snprintf(targetText, sizeof targetText, " (target >= %.1f)%s", target,
                      !verdict ? "" : met ? " met" : " MISSED");
    }
    std::printf("%-62s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f   x%.2f%s\n", what, ours.min * 1e3,
                ours.median * 1e3, ours.max * 1e3, peer.min * 1e3, peer.median * 1e3, peer.max * 1e3, ratio,
                targetText);
    return met;
}

// ---- rows against several peers ----

// A peer's time over the program's in each round (above 1 the program is faster): their spread. Paired by
// round, so that a moment of load that slows both leaves the ratio as it was.
inline Spread ratiosOf(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> ratios;
    for (size_t r = 0; r < ours.size() && r < peer.size(); r++) ratios.push_back(peer[r] / ours[r]);
    return spreadOf(ratios);
}

// A peer of a row: its name, its times by round, and the least ratio wanted (0: none).
struct Peer {
    const char* name;
    const std::vector<double>* times;
    double target = 0;
};

// The heading of the rows below: each store's min, median and max in milliseconds, then each peer's ratio.
inline void printPeersHeading(const char* ours, const std::vector<const char*>& peers) {
    std::printf("%-62s %-26s", "milliseconds: min median max", ours);
    for (const char* p : peers) std::printf(" %-26s", p);
    std::printf(" x each peer: median of the rounds' ratios (min-max)\n");
}

// One row: the program's times and each peer's over the rounds, then for each peer the median of the rounds'
// ratios with their least and greatest ("x2.10 (x1.90-x2.40)"); the targets, and with `verdict` "met" or
// "MISSED" when all of them are. Returns whether every target was met.
inline bool printPeersRow(const char* what, const std::vector<double>& ours, const std::vector<Peer>& peers,
                          bool verdict) {
    const Spread o = spreadOf(ours);
    std::printf("%-62s %8.2f %8.2f %8.2f", what, o.min * 1e3, o.median * 1e3, o.max * 1e3);
    for (const Peer& p : peers) {
        const Spread t = spreadOf(*p.times);
        std::printf(" %8.2f %8.2f %8.2f", t.min * 1e3, t.median * 1e3, t.max * 1e3);
    }
    bool met = true, anyTarget = false;
    std::string targets;
    for (const Peer& p : peers) {
        const Spread r = ratiosOf(ours, *p.times);
        std::printf("   x%.2f (x%.2f-x%.2f)", r.median, r.min, r.max);
        if (p.target > 0) {
            char t[64];
            std::snprintf(t, sizeof t, "%s>= %.1f %s", anyTarget ? ", " : "", p.target, p.name);
            targets += t;
            anyTarget = true;
            met = met && r.median >= p.target;
        }
    }
    if (anyTarget) std::printf("   (target %s)%s", targets.c_str(), !verdict ? "" : met ? " met" : " MISSED");
    std::printf("\n");
    return met;
}

}  // namespace bench
