// The process-local primitives: events, semaphores, threads and the thread-local slot.
#include <gtest/gtest.h>

#include <atomic>

#include "storage/sync.h"

using namespace orvex;

// Runs the primitives against threads started with dbThread. The thread bodies capture nothing, so
// what they share with the test comes through an Arg on its stack, and the join must come before
// that Arg goes or its results are read. A timed wait returns false when its time runs out.
TEST(SyncTest, EventWakesEveryWaiterUntilReset) {
    dbMutex mutex;
    dbLocalEvent event;
    std::atomic<int> woken{0};
    struct Arg {
        dbMutex* mutex;
        dbLocalEvent* event;
        std::atomic<int>* woken;
    } arg{&mutex, &event, &woken};
    auto waiter = [](void* p) {
        Arg* a = static_cast<Arg*>(p);
        dbCriticalSection cs(*a->mutex);
        a->event->wait(*a->mutex);
        ++*a->woken;
    };
    dbThread t1, t2;
    t1.create(waiter, &arg);
    t2.create(waiter, &arg);
    {
        dbCriticalSection cs(mutex);
        // Nothing has signalled yet, so this times out. A waiter that starts only after the signal
        // below still gets through, because the event stays set.
        EXPECT_FALSE(event.wait(mutex, 50));
        event.signal();
    }
    t1.join();
    t2.join();
    EXPECT_EQ(woken.load(), 2);
    dbCriticalSection cs(mutex);
    EXPECT_TRUE(event.wait(mutex, 0)) << "a manual-reset event stays set";
    event.reset();
    EXPECT_FALSE(event.wait(mutex, 20));
}

TEST(SyncTest, SemaphoreCountsAndTimesOut) {
    dbLocalSemaphore sem;
    EXPECT_FALSE(sem.wait(20));
    // A signal of 0 adds nothing to the count; signal(2) then lets two waits through and the third
    // fails.
    sem.signal(0);
    EXPECT_FALSE(sem.wait(0));
    sem.signal(2);
    EXPECT_TRUE(sem.wait(0));
    EXPECT_TRUE(sem.wait(0));
    EXPECT_FALSE(sem.wait(0));

    dbMutex mutex;
    struct Arg {
        dbLocalSemaphore* sem;
    } arg{&sem};
    dbThread t;
    t.create([](void* p) { static_cast<Arg*>(p)->sem->signal(); }, &arg);
    dbCriticalSection cs(mutex);
    sem.wait(mutex);  // returns only once the thread signalled
    t.join();
}

TEST(SyncTest, ThreadContextSlotIsPerThread) {
    dbThreadContext<int> slot;
    int mine = 1;
    slot.set(&mine);
    struct Arg {
        dbThreadContext<int>* slot;
        int* seen;
        // seen starts as &mine, so a null after the join shows that the thread read its own, still
        // empty slot.
        int other;
    } arg{&slot, &mine, 2};
    dbThread t;
    t.create(
        [](void* p) {
            Arg* a = static_cast<Arg*>(p);
            a->seen = a->slot->get();
            a->slot->set(&a->other);
        },
        &arg);
    t.join();
    EXPECT_EQ(arg.seen, nullptr);
    EXPECT_EQ(slot.get(), &mine);
    EXPECT_GE(dbThread::numberOfProcessors(), 1);
}
