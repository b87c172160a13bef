// Synchronisation primitives of the engine.
//
// Two families live here. The process-local ones (dbMutex, dbCriticalSection, dbLocalEvent,
// dbLocalSemaphore, dbThread, dbThreadContext) serve the threads of one process. The shared ones
// (dbSharedMutex, dbSharedSemaphore) are placed inside the shared monitor (storage/monitor.h) and are used by
// every process that has the same database open; they are plain structures that the process which
// sets the monitor up initialises in place and that the others use as they find them.
//
// A failure of the system call under a primitive (other than a time-out) means the process can no
// longer keep its promises to the other processes: it is fatal and ends the process with a message.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

namespace orvex {

// Ends the process with "<what>: <system text>" on the standard error stream.
[[noreturn]] void dbFatalSystemError(const char* what, int err);

// Milliseconds of a monotonic clock shared by every process of the machine, cut to 32 bits (callers
// compare ticks with unsigned subtraction).
uint32_t dbTickCount();

// The system id of the calling thread (unique across the machine while the thread lives).
uint32_t dbCurrentThreadId();

// A process-local mutex. Not recursive. Its owner keeps it alive while anybody may lock it; a failure of
// the system under it is fatal.
class dbMutex {
public:
    dbMutex();
    ~dbMutex();
    dbMutex(const dbMutex&) = delete;
    dbMutex& operator=(const dbMutex&) = delete;

    void lock();
    void unlock();

private:
    friend class dbLocalEvent;
    pthread_mutex_t cs;
};

// Holds a dbMutex for the duration of a scope.
class dbCriticalSection {
public:
    explicit dbCriticalSection(dbMutex& m) : mutex(m) { mutex.lock(); }
    ~dbCriticalSection() { mutex.unlock(); }
    dbCriticalSection(const dbCriticalSection&) = delete;
    dbCriticalSection& operator=(const dbCriticalSection&) = delete;

private:
    dbMutex& mutex;
};

// A manual-reset event of one process, initially clear. wait() is called with the given mutex locked;
// the mutex is released while waiting and held again on return.
class dbLocalEvent {
public:
    dbLocalEvent();
    ~dbLocalEvent();
    dbLocalEvent(const dbLocalEvent&) = delete;
    dbLocalEvent& operator=(const dbLocalEvent&) = delete;

    void signal();
    void reset();
    // Waits without time-out until the event is set.
    void wait(dbMutex& mutex);
    // Waits at most timeoutMs (-1 = for ever); true when the event is set.
    bool wait(dbMutex& mutex, uint32_t timeoutMs);

private:
    pthread_cond_t cond;
    bool signaled = false;
};

// A counting semaphore of one process (counts up to 1,000,000), initially 0.
class dbLocalSemaphore {
public:
    dbLocalSemaphore();
    ~dbLocalSemaphore();
    dbLocalSemaphore(const dbLocalSemaphore&) = delete;
    dbLocalSemaphore& operator=(const dbLocalSemaphore&) = delete;

    // Raises the count by n; nothing for n = 0.
    void signal(unsigned n = 1);
    // Releases the mutex, waits for a count and takes it, locks the mutex again.
    void wait(dbMutex& mutex);
    // Waits at most timeoutMs (-1 = for ever); true when a count was taken, false on time-out.
    bool wait(uint32_t timeoutMs);

private:
    sem_t sem;
};

// A thread running one routine with one argument. join() waits for it without time-out.
class dbThread {
public:
    using Routine = void (*)(void* arg);

    dbThread() = default;
    ~dbThread();
    dbThread(const dbThread&) = delete;
    dbThread& operator=(const dbThread&) = delete;

    void create(Routine routine, void* arg);
    void join();
    // Lets the thread run on without being joined.
    void detach();
    bool isStarted() const { return started; }

    // The number of processors of the machine (at least 1).
    static int numberOfProcessors();

private:
    pthread_t thread{};
    bool started = false;
};

// Moves on whenever this thread sets any dbThreadContext slot, so that what a thread remembers of its slots
// can be known still to hold without reading the slot again.
inline thread_local uint64_t dbThreadSlotChanges = 0;

// One thread-local slot holding a T* per thread; a failure to allocate the slot is fatal.
template <class T>
class dbThreadContext {
public:
    dbThreadContext() {
        int rc = pthread_key_create(&key, nullptr);
        if (rc != 0) dbFatalSystemError("Failed to allocate a thread-local slot", rc);
    }
    ~dbThreadContext() { pthread_key_delete(key); }
    dbThreadContext(const dbThreadContext&) = delete;
    dbThreadContext& operator=(const dbThreadContext&) = delete;

    T* get() const { return static_cast<T*>(pthread_getspecific(key)); }
    void set(T* value) {
        dbThreadSlotChanges += 1;
        pthread_setspecific(key, value);
    }

private:
    pthread_key_t key;
};

// A mutex placed in memory shared between processes. It is robust: when its holder dies, the next
// locker gets it and is told so, and the mutex stays usable. The owner must unlock from the thread
// that locked it.
struct dbSharedMutex {
    pthread_mutex_t mutex;

    // Initialises the mutex in place; only the process that sets up the shared memory calls this.
    // Returns 0 or the system error.
    int init();
    // Locks; returns true when the previous holder died while holding it (the caller's data may then be
    // half updated and must be treated as such).
    bool lock();
    // Unlocks; called by the thread that holds the mutex (anything else is fatal: the caller's promise to
    // the other processes is broken).
    void unlock();
};

// A counting semaphore placed in memory shared between processes (counts up to 1,000,000).
struct dbSharedSemaphore {
    sem_t sem;

    // Initialises the semaphore in place with count 0; returns 0 or the system error.
    int init();
    // Raises the count by n.
    void signal(unsigned n = 1);
    // Waits at most timeoutMs (-1 = for ever); true when a count was taken, false on time-out.
    bool wait(uint32_t timeoutMs);
    // Takes a count when there is one, without waiting.
    bool tryWait();
    // Takes every count left over, without waiting.
    void drain();
};

// Holds a dbSharedMutex for the duration of a scope.
class dbSharedSection {
public:
    explicit dbSharedSection(dbSharedMutex& m) : mutex(m) { ownerDied = mutex.lock(); }
    ~dbSharedSection() { mutex.unlock(); }
    dbSharedSection(const dbSharedSection&) = delete;
    dbSharedSection& operator=(const dbSharedSection&) = delete;
    bool previousOwnerDied() const { return ownerDied; }

private:
    dbSharedMutex& mutex;
    bool ownerDied;
};

}  // namespace orvex
