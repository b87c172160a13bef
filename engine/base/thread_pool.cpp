// The worker pool (see base/thread_pool.h).
//
// A worker waits on its start semaphore with the pool's mutex released, takes its routine under the mutex,
// runs it with the mutex released, and signals its done semaphore. The routine and argument are written by
// create() under the mutex before the start signal and read by the worker under the mutex after it, so each
// hand-over is ordered by the mutex alone.
#include "base/thread_pool.h"

namespace orvex {

dbPooledThread::dbPooledThread(dbThreadPool* owner) : pool(owner) {}

void dbPooledThread::threadBody(void* self) { static_cast<dbPooledThread*>(self)->run(); }

void dbPooledThread::run() {
    dbMutex& mutex = pool->mutex;
    mutex.lock();
    while (true) {
        startSemaphore.wait(mutex);
        if (!running) {
            doneSemaphore.signal();
            break;
        }
        const dbThread::Routine r = routine;
        void* const a = argument;
        mutex.unlock();
        r(a);
        mutex.lock();
        doneSemaphore.signal();
    }
    mutex.unlock();
}

dbPooledThread* dbThreadPool::create(dbThread::Routine routine, void* argument) {
    dbCriticalSection cs(mutex);
    dbPooledThread* worker = idleChain;
    if (worker != nullptr) {
        idleChain = worker->nextIdle;
        worker->nextIdle = nullptr;
        worker->idle = false;
    } else {
        worker = new dbPooledThread(this);
        workers.push_back(worker);
        worker->thread.create(&dbPooledThread::threadBody, worker);
    }
    worker->routine = routine;
    worker->argument = argument;
    worker->startSemaphore.signal();
    return worker;
}

void dbThreadPool::join(dbPooledThread* worker) {
    dbCriticalSection cs(mutex);
    worker->doneSemaphore.wait(mutex);
    worker->idle = true;
    worker->nextIdle = idleChain;
    idleChain = worker;
}

size_t dbThreadPool::threadCount() {
    dbCriticalSection cs(mutex);
    return workers.size();
}

dbThreadPool::~dbThreadPool() {
    mutex.lock();
    for (dbPooledThread* worker : workers) {
        if (!worker->idle) worker->doneSemaphore.wait(mutex);  // a routine nobody joined: let it finish
        worker->running = false;
        worker->startSemaphore.signal();
        worker->doneSemaphore.wait(mutex);
    }
    mutex.unlock();
    for (dbPooledThread* worker : workers) {
        worker->thread.join();
        delete worker;
    }
}

}  // namespace orvex
