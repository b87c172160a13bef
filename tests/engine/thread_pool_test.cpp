// The worker pool: routines handed out together run at the same time, a finished worker is reused, work split
// over four workers gives what one thread gives, and a pool goes away with its threads joined.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "base/thread_pool.h"
#include "orvex.h"

using namespace orvex;

namespace {

// Each routine arrives and then waits (at most five seconds) until all have arrived: only routines that run
// at the same time can all see everybody.
struct Rendezvous {
    std::atomic<int> arrived{0};
    std::atomic<int> sawEverybody{0};
    int expected = 0;

    static void routine(void* p) {
        auto* r = static_cast<Rendezvous*>(p);
        r->arrived.fetch_add(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (r->arrived.load() < r->expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (r->arrived.load() >= r->expected) r->sawEverybody.fetch_add(1);
    }
};

struct Slice {
    const std::vector<int64_t>* values;
    size_t from, to;
    int64_t sum = 0;
    static void routine(void* p) {
        auto* s = static_cast<Slice*>(p);
        for (size_t i = s->from; i < s->to; i++) s->sum += (*s->values)[i] % 1000 == 7 ? (*s->values)[i] : 0;
    }
};

}  // namespace

TEST(ThreadPoolTest, RoutinesRunAtTheSameTime) {
    dbThreadPool pool;
    Rendezvous r;
    r.expected = 4;
    std::vector<dbPooledThread*> workers;
    for (int i = 0; i < 4; i++) workers.push_back(pool.create(&Rendezvous::routine, &r));
    for (dbPooledThread* w : workers) pool.join(w);
    EXPECT_EQ(r.sawEverybody.load(), 4);
    EXPECT_EQ(pool.threadCount(), 4u);
}

TEST(ThreadPoolTest, AFinishedWorkerIsReused) {
    dbThreadPool pool;
    std::atomic<int> calls{0};
    auto count = [](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); };
    dbPooledThread* first = pool.create(count, &calls);
    pool.join(first);
    dbPooledThread* second = pool.create(count, &calls);
    EXPECT_EQ(second, first);
    pool.join(second);
    // Two at once need a second thread; after both are joined the last joined is reused first.
    dbPooledThread* a = pool.create(count, &calls);
    dbPooledThread* b = pool.create(count, &calls);
    EXPECT_NE(a, b);
    pool.join(a);
    pool.join(b);
    EXPECT_EQ(pool.create(count, &calls), b);
    pool.join(b);
    EXPECT_EQ(calls.load(), 5);
    EXPECT_EQ(pool.threadCount(), 2u);
}

TEST(ThreadPoolTest, SplitWorkEqualsTheSequentialResult) {
    std::vector<int64_t> values(100000);
    std::iota(values.begin(), values.end(), int64_t(1));
    Slice whole{&values, 0, values.size()};
    Slice::routine(&whole);
    dbThreadPool pool;
    for (int round = 0; round < 3; round++) {
        std::vector<Slice> slices;
        for (size_t k = 0; k < 4; k++) slices.push_back(Slice{&values, k * values.size() / 4, (k + 1) * values.size() / 4});
        std::vector<dbPooledThread*> workers;
        for (Slice& s : slices) workers.push_back(pool.create(&Slice::routine, &s));
        for (dbPooledThread* w : workers) pool.join(w);
        int64_t sum = 0;
        for (const Slice& s : slices) sum += s.sum;
        EXPECT_EQ(sum, whole.sum) << "round " << round;
    }
    EXPECT_EQ(pool.threadCount(), 4u);
}

TEST(ThreadPoolTest, DestroyedWithIdleAndUnjoinedWorkers) {
    std::atomic<int> calls{0};
    {
        dbThreadPool pool;
        auto slow = [](void* p) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            static_cast<std::atomic<int>*>(p)->fetch_add(1);
        };
        pool.join(pool.create(slow, &calls));
        pool.create(slow, &calls);  // never joined: the pool waits for it
    }
    EXPECT_EQ(calls.load(), 2);
}
