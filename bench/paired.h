// Paired timing for the benchmarks that compare stores in one run: on a shared machine the speed of the disk
// and of memory changes from one second to the next, so stores timed one after another are compared at
// different moments. Here every store is open at once and the work is cut into small blocks run in rounds,
// one block of each store per round, the order reversed every other round (A B C, C B A, A B C, ...) so that
// no store always goes first; each store's time is the sum of its blocks.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <vector>

namespace bench {

// The rounds that cut `work` items into blocks of `block` (the last one may be short).
inline int roundsFor(int work, int block) { return (work + block - 1) / block; }

struct PairedTimes {
    std::vector<double> seconds;  // per store, the sum of its blocks
    int rounds = 0;               // rounds run to the end
};

// Runs up to `rounds` rounds of blocks[i](round) for every i; stops early after a round in which any store's
// summed time passed budgetSeconds (a guard should a store fall back to a slow path), so every store always
// does the same blocks.
inline PairedTimes runAlternating(int rounds, const std::vector<std::function<void(int round)>>& blocks,
                                  double budgetSeconds = std::numeric_limits<double>::infinity()) {
    using Clock = std::chrono::steady_clock;
    PairedTimes t;
    t.seconds.assign(blocks.size(), 0.0);
    const size_t n = blocks.size();
    while (t.rounds < rounds) {
        for (size_t j = 0; j < n; j++) {
            const size_t i = t.rounds % 2 == 0 ? j : n - 1 - j;
            const auto start = Clock::now();
            blocks[i](t.rounds);
            t.seconds[i] += std::chrono::duration<double>(Clock::now() - start).count();
        }
        t.rounds++;
        for (double s : t.seconds) {
            if (s > budgetSeconds) return t;
        }
    }
    return t;
}

}  // namespace bench
