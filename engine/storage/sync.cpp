// POSIX implementation of the engine's synchronisation primitives (see storage/sync.h).
#include "storage/sync.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvex {

namespace {
// Implements the engine's locks, events, semaphores and threads on top of pthreads and POSIX
// semaphores. Timed waits turn a relative timeout into an absolute time on the monotonic clock, so
// waking early and waiting again does not lengthen the total wait. The local and shared semaphores
// go through the same wait and signal helpers and differ in how they are initialised. Unexpected
// failures mostly end in dbFatalSystemError, which aborts, while the init methods of the shared
// types return the error to their caller.
constexpr uint32_t infinite = 0xFFFFFFFFu;
constexpr unsigned semaphoreMaximum = 1000000;

// Builds the absolute time that lies timeoutMs from now. With 2500 ms and a clock at 10 s +
// 700,000,000 ns, the sums give 12 s + 1,200,000,000 ns, which the carry turns into 13 s +
// 200,000,000 ns; the wait calls reject a nanosecond field of a full second or more.
timespec deadlineAfter(clockid_t clock, uint32_t timeoutMs) {
    timespec ts;
    clock_gettime(clock, &ts);
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Waits on a semaphore; false on time-out. Interrupted waits are resumed.
bool semaphoreWait(sem_t* sem, uint32_t timeoutMs, const char* what) {
    if (timeoutMs == infinite) {
        while (sem_wait(sem) != 0) {
            if (errno != EINTR) dbFatalSystemError(what, errno);
        }
        return true;
    }
    timespec deadline = deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
    while (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT) return false;
        if (errno != EINTR) dbFatalSystemError(what, errno);
    }
    return true;
}

void semaphoreSignal(sem_t* sem, unsigned n, const char* what) {
    if (n > semaphoreMaximum) n = semaphoreMaximum;
    // Posts one count at a time, so a waiter may run before the last post is made; n = 0 posts
    // nothing.
    while (n-- != 0) {
        if (sem_post(sem) != 0) dbFatalSystemError(what, errno);
    }
}
}  // namespace

void dbFatalSystemError(const char* what, int err) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(err));
    std::fflush(stderr);
    std::abort();
}

uint32_t dbTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The product is formed in 64 bits and only then cut, so the tick wraps to 0 after about 49.7
    // days. Unsigned subtraction survives that: 5 - 0xFFFFFFFB is 10.
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

uint32_t dbCurrentThreadId() { return uint32_t(syscall(SYS_gettid)); }

dbMutex::dbMutex() {
    // pthread calls return their error code, unlike the semaphore calls, which set errno.
    int rc = pthread_mutex_init(&cs, nullptr);
    if (rc != 0) dbFatalSystemError("Failed to create a mutex", rc);
}

dbMutex::~dbMutex() { pthread_mutex_destroy(&cs); }

void dbMutex::lock() {
    int rc = pthread_mutex_lock(&cs);
    if (rc != 0) dbFatalSystemError("Failed to lock a mutex", rc);
}

void dbMutex::unlock() {
    int rc = pthread_mutex_unlock(&cs);
    if (rc != 0) dbFatalSystemError("Failed to unlock a mutex", rc);
}

dbLocalEvent::dbLocalEvent() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock that the timed wait passes to deadlineAfter; a condition variable
    // otherwise measures deadlines on the realtime clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
}

dbLocalEvent::~dbLocalEvent() { pthread_cond_destroy(&cond); }

// signal and reset are called with the mutex that waiters pass to wait() held, as the callers' protocol
// requires; the flag is only read and written under it.
void dbLocalEvent::signal() {
    signaled = true;
    pthread_cond_broadcast(&cond);
}

void dbLocalEvent::reset() { signaled = false; }

void dbLocalEvent::wait(dbMutex& mutex) {
    // The flag is tested again after each wake-up, because a wake-up can be spurious or a reset()
    // can come before this thread has the mutex back.
    while (!signaled) {
        int rc = pthread_cond_wait(&cond, &mutex.cs);
        if (rc != 0) dbFatalSystemError("Failed to wait for an event", rc);
    }
}

bool dbLocalEvent::wait(dbMutex& mutex, uint32_t timeoutMs) {
    if (timeoutMs == infinite) {
        wait(mutex);
        return true;
    }
    timespec deadline = deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
    while (!signaled) {
        int rc = pthread_cond_timedwait(&cond, &mutex.cs, &deadline);
        // The mutex is held again here, so a signal that arrived just as time ran out still counts
        // as success.
        if (rc == ETIMEDOUT) return signaled;
        if (rc != 0) dbFatalSystemError("Failed to wait for an event", rc);
    }
    return true;
}

dbLocalSemaphore::dbLocalSemaphore() {
    if (sem_init(&sem, 0, 0) != 0) dbFatalSystemError("Failed to create a semaphore", errno);
}

dbLocalSemaphore::~dbLocalSemaphore() { sem_destroy(&sem); }

void dbLocalSemaphore::signal(unsigned n) { semaphoreSignal(&sem, n, "Failed to signal a semaphore"); }

void dbLocalSemaphore::wait(dbMutex& mutex) {
    // Released first so that a signaller needing this mutex can proceed. A post made before the
    // wait begins is not lost, since the semaphore keeps the count.
    mutex.unlock();
    semaphoreWait(&sem, infinite, "Failed to wait for a semaphore");
    mutex.lock();
}

bool dbLocalSemaphore::wait(uint32_t timeoutMs) {
    return semaphoreWait(&sem, timeoutMs, "Failed to wait for a semaphore");
}

namespace {
struct ThreadStart {
    dbThread::Routine routine;
    void* arg;
};

void* threadEntry(void* p) {
    // Copied to the stack and freed before the routine runs, since the new thread owns the block
    // that create() allocated.
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    start.routine(start.arg);
    return nullptr;
}
}  // namespace

dbThread::~dbThread() {
    // A thread never joined is detached, not stopped, so its resources are released when it ends.
    if (started) pthread_detach(thread);
}

void dbThread::create(Routine routine, void* arg) {
    auto* start = new ThreadStart{routine, arg};
    int rc = pthread_create(&thread, nullptr, threadEntry, start);
    if (rc != 0) {
        delete start;
        dbFatalSystemError("Failed to create a thread", rc);
    }
    started = true;
}

void dbThread::join() {
    if (!started) return;
    int rc = pthread_join(thread, nullptr);
    if (rc != 0) dbFatalSystemError("Failed to join a thread", rc);
    // Keeps a second join() or the destructor from using a handle that is no longer valid.
    started = false;
}

void dbThread::detach() {
    if (!started) return;
    pthread_detach(thread);
    started = false;
}

int dbThread::numberOfProcessors() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

int dbSharedMutex::init() {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // Each step runs only if the previous one succeeded, so rc keeps the first error while the
    // attributes are still destroyed.
    if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (rc == 0) rc = pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

bool dbSharedMutex::lock() {
    int rc = pthread_mutex_lock(&mutex);
    if (rc == EOWNERDEAD) {
        // The lock is already held at this point. It must be marked consistent before unlocking,
        // or later lock attempts would fail for good.
        rc = pthread_mutex_consistent(&mutex);
        if (rc != 0) dbFatalSystemError("Failed to recover the database monitor", rc);
        return true;
    }
    if (rc != 0) dbFatalSystemError("Failed to enter the database monitor", rc);
    return false;
}

void dbSharedMutex::unlock() {
    int rc = pthread_mutex_unlock(&mutex);
    if (rc != 0) dbFatalSystemError("Failed to leave the database monitor", rc);
}

// The second argument, 1, makes the semaphore usable between processes; dbLocalSemaphore passes 0.
int dbSharedSemaphore::init() { return sem_init(&sem, 1, 0) == 0 ? 0 : errno; }

void dbSharedSemaphore::signal(unsigned n) { semaphoreSignal(&sem, n, "Failed to signal a database semaphore"); }

bool dbSharedSemaphore::wait(uint32_t timeoutMs) {
    return semaphoreWait(&sem, timeoutMs, "Failed to wait for a database semaphore");
}

bool dbSharedSemaphore::tryWait() {
    while (sem_trywait(&sem) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void dbSharedSemaphore::drain() {
    // Counts posted by others while this loop runs may be taken too.
    while (sem_trywait(&sem) == 0) {
    }
}

}  // namespace orvex
