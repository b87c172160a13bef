// The delayed commit: no thread at all without a delay; with one, two quick commits of a thread are written
// once, after the delay; a lock request of another thread or another process, a rollback and a close each
// have a waiting commit written at once; and what was written passes the integrity check.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <atomic>
#include <thread>

#include "common/temp_dir.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/peer_process.h"
#include "support/recording_file.h"

using namespace orvex;
using orvex::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

class DelayDb : public dbDatabase {
public:
    DelayDb() : dbDatabase(dbAllAccess, 0, 512 * 1024, 8194, 1) {}
    ~DelayDb() override { closeIfOpened(); }

    // One new record in the calling thread's transaction (taking the exclusive lock).
    oid_t change() {
        EXPECT_TRUE(acquireLock(1));
        const oid_t oid = allocateOids(1);
        const offs_t pos = allocateSpace(32);
        currIndex[oid] = pos;
        setDirtyPage(oid);
        const dbRecord head{32, 0, 0};
        std::memcpy(baseAddress() + pos, &head, sizeof head);
        return oid;
    }
    int32_t stamp() {
        dbSharedSection section(shared->section);
        return shared->transactionStamp;
    }
    bool pending() { return commitIsPending(getThreadContext()); }
    using dbDatabase::replaceFile;
    // Whether the committed state holds a record under oid.
    bool holds(oid_t oid) {
        EXPECT_TRUE(acquireLock(0));
        const bool found = oid < committedIndexSize && (index[header->currentRoot][oid] & (dbFreeHandleMarker | 7)) == 0;
        commit();
        return found;
    }
    // Waits at most ten seconds for the transaction stamp to pass `from`; the time it took.
    double waitForStampAbove(int32_t from) {
        const auto start = Clock::now();
        while (stamp() <= from && Clock::now() - start < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

// The threads of this process. A thread is started and joined first, so that any helper thread the run time
// starts with the first thread of a process (as ThreadSanitizer's does) is counted from the start.
int threadsOfThisProcess() {
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

}  // namespace

TEST(DelayedCommitTest, NoThreadWithoutADelay) {
    TempDir dir;
    const int before = threadsOfThisProcess();
    DelayDb db;
    ASSERT_TRUE(db.open(orvex::test::uniqueName("dc0").c_str(), dir.file("d.orv").c_str()));
    EXPECT_EQ(threadsOfThisProcess(), before);
    const int32_t s = db.stamp();
    db.change();
    db.commit();
    EXPECT_EQ(db.stamp(), s + 1);  // written at once
    EXPECT_FALSE(db.pending());
    EXPECT_EQ(threadsOfThisProcess(), before);
    db.close();
}

TEST(DelayedCommitTest, TwoQuickCommitsAreWrittenOnceAfterTheDelay) {
    TempDir dir;
    const std::string path = dir.file("d.orv");
    const int before = threadsOfThisProcess();
    oid_t first, second;
    {
        DelayDb db;
        ASSERT_TRUE(db.open(orvex::test::uniqueName("dc1").c_str(), path.c_str(), dbDatabase::dbWaitForever, 1));
        EXPECT_EQ(threadsOfThisProcess(), before + 1);
        const int32_t s = db.stamp();
        first = db.change();
        db.commit();
        EXPECT_TRUE(db.pending());
        EXPECT_EQ(db.stamp(), s);
        // The next lock request of the same thread takes the commit back; its own commit waits again.
        second = db.change();
        EXPECT_FALSE(db.pending());
        db.commit();
        EXPECT_TRUE(db.pending());
        const double waited = db.waitForStampAbove(s);
        EXPECT_EQ(db.stamp(), s + 1);
        EXPECT_GE(waited, 0.5);
        EXPECT_LT(waited, 5.0);
        EXPECT_FALSE(db.pending());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(db.stamp(), s + 1);  // written once
        db.close();
    }
    EXPECT_EQ(threadsOfThisProcess(), before);
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    ASSERT_TRUE(report.ok()) << report.describe();
    DelayDb again;
    ASSERT_TRUE(again.open(orvex::test::uniqueName("dc1b").c_str(), path.c_str()));
    EXPECT_TRUE(again.holds(first));
    EXPECT_TRUE(again.holds(second));
    again.close();
}

TEST(DelayedCommitTest, ALockRequestOfAnotherThreadHasItWrittenAtOnce) {
    TempDir dir;
    DelayDb db;
    ASSERT_TRUE(db.open(orvex::test::uniqueName("dc2").c_str(), dir.file("d.orv").c_str(), dbDatabase::dbWaitForever, 60));
    const int32_t s = db.stamp();
    db.change();
    db.commit();
    ASSERT_TRUE(db.pending());
    double tookSeconds = -1;
    std::thread other([&] {
        const auto start = Clock::now();
        EXPECT_TRUE(db.acquireLock(1));
        tookSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        db.commit();
        db.detachThread(2);
    });
    other.join();
    EXPECT_LT(tookSeconds, 10.0);
    db.waitForStampAbove(s);
    EXPECT_EQ(db.stamp(), s + 1);
    EXPECT_FALSE(db.pending());
    db.close();
}

TEST(DelayedCommitTest, ALockRequestOfAnotherProcessHasItWrittenAtOnce) {
    TempDir dir;
    const std::string name = orvex::test::uniqueName("dc3"), path = dir.file("d.orv");
    DelayDb db;
    ASSERT_TRUE(db.open(name.c_str(), path.c_str(), dbDatabase::dbWaitForever, 60));
    orvex::test::PeerProcess peer;
    ASSERT_EQ(peer.call("open " + name + " " + path, 15000), "ok attach=2");
    const int32_t s = db.stamp();
    db.change();
    db.commit();
    ASSERT_TRUE(db.pending());
    const auto start = Clock::now();
    EXPECT_EQ(peer.call("shared", 15000), "ok");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
    // The commit lets readers in before it has finished: its end is awaited.
    db.waitForStampAbove(s);
    EXPECT_EQ(db.stamp(), s + 1);
    EXPECT_EQ(peer.call("release"), "ok");
    EXPECT_EQ(peer.call("close"), "ok");
    db.close();
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    EXPECT_TRUE(report.ok()) << report.describe();
}

TEST(DelayedCommitTest, RollbackAndCloseWriteAWaitingCommit) {
    TempDir dir;
    const std::string path = dir.file("d.orv");
    DelayDb db;
    ASSERT_TRUE(db.open(orvex::test::uniqueName("dc4").c_str(), path.c_str(), dbDatabase::dbWaitForever, 60));
    const int32_t s = db.stamp();
    const oid_t first = db.change();
    db.commit();
    ASSERT_TRUE(db.pending());
    db.rollback();  // what commit accepted is not undone
    EXPECT_EQ(db.stamp(), s + 1);
    EXPECT_FALSE(db.pending());
    const oid_t second = db.change();
    db.commit();
    ASSERT_TRUE(db.pending());
    const auto start = Clock::now();
    db.close();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    ASSERT_TRUE(report.ok()) << report.describe();
    DelayDb again;
    ASSERT_TRUE(again.open(orvex::test::uniqueName("dc5").c_str(), path.c_str()));
    EXPECT_TRUE(again.holds(first));
    EXPECT_TRUE(again.holds(second));
    again.close();
}

// A delayed commit that fails on the committing thread leaves the process running, never calls the error
// handler on that thread, and reaches the committing context's own thread: its next commit reports the
// original failure (error handler and exception); the rollback then restores the committed state.
TEST(DelayedCommitTest, AFailedDelayedCommitIsReportedToItsThread) {
    TempDir dir;
    const std::string path = dir.file("d.orv");
    DelayDb db;
    auto recorder = std::make_unique<orvex::testing::RecordingFile>();
    orvex::testing::RecordingFile* rec = recorder.get();
    db.replaceFile(std::move(recorder));
    struct Seen {
        std::atomic<int> calls{0};
        std::atomic<bool> otherThread{false};
        std::thread::id owner;
    } seen;
    seen.owner = std::this_thread::get_id();
    db.setErrorHandler(
        [](int code, const char*, int, void* context) {
            auto* s = static_cast<Seen*>(context);
            if (code == dbNoError) return;
            s->calls++;
            if (std::this_thread::get_id() != s->owner) s->otherThread = true;
        },
        &seen);
    ASSERT_TRUE(db.open(orvex::test::uniqueName("dc6").c_str(), path.c_str(), dbDatabase::dbWaitForever, 1));
    const int32_t s = db.stamp();
    const oid_t lost = db.change();
    rec->failWith = EIO;
    db.commit();
    ASSERT_TRUE(db.pending());
    const auto start = Clock::now();
    while (db.pending() && Clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(db.pending()) << "the delayed commit was never tried";
    EXPECT_EQ(seen.calls.load(), 0) << "reported on the committing thread";
    EXPECT_FALSE(seen.otherThread.load());
    EXPECT_EQ(db.stamp(), s) << "nothing was committed";
    rec->failWith = 0;
    try {
        db.commit();
        ADD_FAILURE() << "the failed delayed commit was not reported";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbFileError);
        EXPECT_EQ(e.getArg(), EIO);
    }
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_FALSE(seen.otherThread.load());
    db.rollback();
    EXPECT_FALSE(db.holds(lost));
    const oid_t kept = db.change();
    db.commit();
    db.close();
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    ASSERT_TRUE(report.ok()) << report.describe();
    DelayDb again;
    ASSERT_TRUE(again.open(orvex::test::uniqueName("dc7").c_str(), path.c_str()));
    EXPECT_TRUE(again.holds(kept));
    again.close();
}
