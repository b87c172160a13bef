// A pool of worker threads on which the parallel scan of a table spreads its work.
//
// create() hands a routine and its argument to an idle worker (starting a new thread when none is idle) and
// returns the worker; join() waits until that routine has returned and makes the worker idle again, so the
// next create() reuses it. Routines handed out together run at the same time: the pool's mutex guards only the
// chain of idle workers and the hand-over, never a running routine. Every worker handed out must be joined
// before the pool is destroyed; the destructor stops and joins the idle workers (and first waits for any
// routine still running).
//
// create() and join() may be called from several threads; a worker is joined by one thread only.
#pragma once

#include <vector>

#include "storage/sync.h"

namespace orvex {

class dbThreadPool;

class dbPooledThread {
public:
    dbPooledThread(const dbPooledThread&) = delete;
    dbPooledThread& operator=(const dbPooledThread&) = delete;

private:
    friend class dbThreadPool;
    explicit dbPooledThread(dbThreadPool* pool);
    ~dbPooledThread() = default;
    static void threadBody(void* self);
    void run();

    dbThread thread;
    dbThreadPool* pool;
    dbPooledThread* nextIdle = nullptr;
    dbThread::Routine routine = nullptr;
    void* argument = nullptr;
    bool running = true;  // cleared to make the thread end
    bool idle = false;    // on the pool's idle chain
    dbLocalSemaphore startSemaphore;
    dbLocalSemaphore doneSemaphore;
};

class dbThreadPool {
public:
    dbThreadPool() = default;
    ~dbThreadPool();
    dbThreadPool(const dbThreadPool&) = delete;
    dbThreadPool& operator=(const dbThreadPool&) = delete;

    // Runs routine(argument) on an idle worker, or on a new thread when none is idle; returns the worker for
    // join(). A thread that cannot be created ends the process (as every failed system primitive does).
    dbPooledThread* create(dbThread::Routine routine, void* argument);
    // Waits until the worker's routine has returned; the worker goes to the head of the idle chain.
    void join(dbPooledThread* worker);

    // Threads the pool has started so far (for tests and diagnostics).
    size_t threadCount();

private:
    friend class dbPooledThread;
    dbMutex mutex;
    dbPooledThread* idleChain = nullptr;
    std::vector<dbPooledThread*> workers;  // every worker, owned
};

}  // namespace orvex
