// The delayed-commit thread (see storage/delayed_commit.h).
//
// The pending commit is named in the shared monitor by this process's id and a serial of this process, so that
// no process ever reads another's pointer as its own. A waiting lock request is seen through the monitor's
// counters of waiting readers, writers and upgraders, which every process keeps under the monitor section;
// the thread looks at them every few milliseconds while it waits, so a request of any process has the pending
// commit written at once.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "storage/database.h"

namespace orvex {

namespace {

constexpr uint32_t pollMs = 5;

uint64_t nowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

}  // namespace

void dbDatabase::startDelayedCommitThread() {
    if (commitDelay == 0 || delayed.running) return;
    {
        dbCriticalSection cs(delayed.pendingMutex);
        delayed.pending = nullptr;
        delayed.remainingMs = uint64_t(commitDelay) * 1000;
        delayed.waitStartedMs = 0;
    }
    dbCriticalSection cs(delayed.delayMutex);
    delayed.stop = false;
    delayed.started.reset();
    delayed.wakeUp.reset();
    delayed.thread.create(&dbDatabase::delayedCommitThreadBody, this);
    delayed.started.wait(delayed.delayMutex);
    delayed.running = true;
}

void dbDatabase::stopDelayedCommitThread() {
    if (!delayed.running) return;
    {
        dbCriticalSection cs(delayed.delayMutex);
        delayed.stop = true;
        delayed.wakeUp.signal();
    }
    delayed.thread.join();
    delayed.running = false;
}

void dbDatabase::delayCommit(dbDatabaseThreadContext* ctx) {
    dbCriticalSection outer(delayed.delayMutex);
    {
        dbCriticalSection cs(delayed.pendingMutex);
        delayed.pending = ctx;
        ctx->commitPending = true;
        delayed.serial += 1;
        dbMonitorSection section(shared);
        shared->delayedCommitContext = delayed.serial;
        shared->delayedCommitProcess = uint32_t(getpid());
    }
    delayed.wakeUp.signal();
}

bool dbDatabase::commitIsPending(dbDatabaseThreadContext* ctx) {
    if (!delayed.running) return false;
    dbCriticalSection cs(delayed.pendingMutex);
    return ctx->commitPending;
}

void dbDatabase::takeBackDelayedCommit(dbDatabaseThreadContext* ctx) {
    if (!delayed.running) return;
    dbCriticalSection cs(delayed.pendingMutex);
    if (delayed.pending != ctx) return;
    delayed.pending = nullptr;
    ctx->commitPending = false;
    if (delayed.waitStartedMs != 0) {
        const uint64_t waited = nowMs() - delayed.waitStartedMs;
        delayed.remainingMs = delayed.remainingMs > waited ? delayed.remainingMs - waited : 0;
        delayed.waitStartedMs = 0;
    }
    dbMonitorSection section(shared);
    shared->delayedCommitContext = 0;
    shared->delayedCommitProcess = 0;
}

void dbDatabase::writeDelayedCommitNow(dbDatabaseThreadContext* ctx) {
    if (!delayed.running) return;
    dbCriticalSection cs(delayed.pendingMutex);
    if (delayed.pending != ctx) return;
    delayed.pending = nullptr;
    delayed.waitStartedMs = 0;
    delayed.remainingMs = uint64_t(commitDelay) * 1000;
    {
        dbMonitorSection section(shared);
        shared->delayedCommitContext = 0;
        shared->delayedCommitProcess = 0;
    }
    ctx->commitPending = false;
    commitTransaction(ctx);
}

void dbDatabase::reportDelayedFailure(dbDatabaseThreadContext* ctx) {
    int code, arg;
    std::string text;
    // Set only under the pending mutex: a failure kept before this load is seen here.
    if (ctx->delayedErrorCode.load(std::memory_order_acquire) == 0) return;
    {
        dbCriticalSection cs(delayed.pendingMutex);
        if (ctx->delayedErrorCode == 0) return;
        code = ctx->delayedErrorCode;
        arg = ctx->delayedErrorArg;
        text.swap(ctx->delayedErrorText);
        ctx->delayedErrorCode = 0;
    }
    reportError(code, text.empty() ? nullptr : text.c_str(), arg);
}

void dbDatabase::forgetDelayedFailure(dbDatabaseThreadContext* ctx) {
    dbCriticalSection cs(delayed.pendingMutex);
    ctx->delayedErrorCode = 0;
    ctx->delayedErrorText.clear();
}

bool dbDatabase::removeAfterDelayedCommit(dbDatabaseThreadContext* ctx) {
    if (!delayed.running) return false;
    dbCriticalSection cs(delayed.pendingMutex);
    if (delayed.pending != ctx) return false;
    ctx->removeAfterCommit = true;
    return true;
}

void dbDatabase::delayedCommitLoop() {
    dbDelayedCommitState& d = delayed;
    const uint32_t pid = uint32_t(getpid());
    auto hasPending = [&] {
        dbCriticalSection cs(d.pendingMutex);
        return d.pending != nullptr;
    };
    auto contended = [&] {
        dbMonitorSection section(shared);
        return shared->readersWaiting > 0 || shared->writersWaiting > 0 || shared->waitForUpgrade > 0 ||
               shared->delayedCommitContenders > 0;
    };

    d.delayMutex.lock();
    d.started.signal();
    while (true) {
        const bool pending = hasPending();
        if (!pending) {
            if (d.stop) break;
            d.wakeUp.wait(d.delayMutex);
            d.wakeUp.reset();
            continue;
        }
        uint64_t remaining;
        uint64_t start = nowMs();
        {
            dbCriticalSection cs(d.pendingMutex);
            remaining = d.remainingMs;
            d.waitStartedMs = start;
        }
        while (!d.stop && hasPending() && !contended()) {
            const uint64_t elapsed = nowMs() - start;
            if (elapsed >= remaining) break;
            d.wakeUp.wait(d.delayMutex, uint32_t(std::min<uint64_t>(pollMs, remaining - elapsed)));
            d.wakeUp.reset();
        }
        dbCriticalSection cs(d.pendingMutex);
        dbDatabaseThreadContext* ctx = d.pending;
        d.waitStartedMs = 0;
        if (ctx == nullptr) continue;  // taken back meanwhile
        bool ours;
        {
            dbMonitorSection section(shared);
            ours = shared->delayedCommitProcess == pid && shared->delayedCommitContext == d.serial;
            shared->delayedCommitContext = 0;
            shared->delayedCommitProcess = 0;
        }
        d.pending = nullptr;
        d.remainingMs = uint64_t(commitDelay) * 1000;
        threadContext.set(ctx);
        {
            // Nothing that fails here may end the process or reach the error handler on this thread: the
            // failure is kept for the context's own thread, whose next commit or lock reports it. The
            // transaction stays in place for its rollback.
            dbErrorDeferral deferral;
            try {
                dbInternalCheck(this, ours);
                commitTransaction(ctx);
            } catch (const dbException& e) {
                ctx->delayedErrorCode = e.getErrCode();
                ctx->delayedErrorArg = e.getArg();
                ctx->delayedErrorText = e.hasMessage() ? e.getMsg() : "";
            } catch (const std::exception& e) {
                ctx->delayedErrorCode = dbAssertionFailed;
                ctx->delayedErrorArg = 0;
                ctx->delayedErrorText = std::string("Delayed commit failed: ") + e.what();
            }
        }
        threadContext.set(nullptr);
        ctx->commitPending = false;
        if (ctx->removeAfterCommit) {
            contexts.remove(ctx);
            delete ctx;
        }
    }
    d.delayMutex.unlock();
}

}  // namespace orvex
