// The reader-writer lock between processes, each user a real process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/exception.h"
#include "storage/lock.h"
#include "storage/monitor.h"
#include "support/peer_process.h"

using namespace orvex::test;

namespace {

class LockTest : public ::testing::Test {
protected:
    void SetUp() override { name = uniqueName("lock"); }

    // Starts n peers joined to one monitor, the first having finished its set-up.
    void start(int n, long timeoutMs = -1) {
        for (int i = 0; i < n; i++) {
            peers.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.path()}));
            ASSERT_EQ(peers.back()->call("timeout " + std::to_string(timeoutMs)), "ok");
            ASSERT_EQ(peers.back()->call("join " + name + " " + data.file("db.orv")), i == 0 ? "first" : "attached");
            if (i == 0) {
                ASSERT_EQ(peers.back()->call("finish"), "ok");
            }
        }
    }
    PeerProcess& peer(int i) { return *peers[size_t(i)]; }
    // Sends a lock command that must block.
    void sendBlocked(int i, const std::string& cmd) {
        peer(i).send(cmd);
        EXPECT_FALSE(peer(i).reply(300).has_value()) << "peer " << i << " was not blocked by " << cmd;
    }
    std::string counts(int i) { return peer(i).call("counts"); }

    TempFolder runtime, data;
    std::string name;
    std::vector<std::unique_ptr<PeerProcess>> peers;
};

}  // namespace

TEST_F(LockTest, OnlyReaderUpgradesAtOnce) {
    start(2);
    EXPECT_EQ(peer(0).call("shared"), "ok");
    EXPECT_EQ(peer(0).call("exclusive"), "ok");
    EXPECT_NE(counts(1).find("readers=0 writers=1"), std::string::npos);
    sendBlocked(1, "shared");
    EXPECT_EQ(peer(0).call("release"), "ok");
    EXPECT_EQ(peer(1).reply().value_or(""), "ok");
    EXPECT_NE(counts(1).find("readers=1 writers=0 readersWaiting=0 writersWaiting=0"), std::string::npos);
}

TEST_F(LockTest, SecondUpgraderGetsDeadlockAndKeepsItsSharedLock) {
    start(2);
    ASSERT_EQ(peer(0).call("shared"), "ok");
    ASSERT_EQ(peer(1).call("shared"), "ok");
    sendBlocked(0, "exclusive");
    EXPECT_EQ(peer(1).call("exclusive"), "error 7 ");
    EXPECT_EQ(counts(1), "readers=2 writers=0 readersWaiting=0 writersWaiting=1 upgrade=1 attach=2 recoveries=0 mine=r");
    // Giving up the shared lock hands the exclusive lock to the waiting upgrader.
    EXPECT_EQ(peer(1).call("release"), "ok");
    EXPECT_EQ(peer(0).reply().value_or(""), "ok");
    EXPECT_EQ(counts(0), "readers=0 writers=1 readersWaiting=0 writersWaiting=0 upgrade=0 attach=2 recoveries=0 mine=w");
}

TEST_F(LockTest, WaitingWriterBlocksNewReaders) {
    start(3);
    ASSERT_EQ(peer(0).call("shared"), "ok");
    sendBlocked(1, "exclusive");
    sendBlocked(2, "shared");
    EXPECT_EQ(peer(0).call("release"), "ok");
    EXPECT_EQ(peer(1).reply().value_or(""), "ok");
    EXPECT_FALSE(peer(2).reply(200).has_value()) << "the reader must wait for the writer";
    EXPECT_EQ(peer(1).call("release"), "ok");
    EXPECT_EQ(peer(2).reply().value_or(""), "ok");
}

TEST_F(LockTest, ReleaseWakesTheWriterBeforeReaders) {
    start(4);
    ASSERT_EQ(peer(0).call("exclusive"), "ok");
    sendBlocked(1, "shared");
    sendBlocked(2, "exclusive");
    sendBlocked(3, "shared");
    EXPECT_EQ(peer(0).call("release"), "ok");
    EXPECT_EQ(peer(2).reply().value_or(""), "ok");
    EXPECT_FALSE(peer(1).reply(200).has_value());
    EXPECT_EQ(counts(0), "readers=0 writers=1 readersWaiting=2 writersWaiting=0 upgrade=0 attach=4 recoveries=0 mine=-");
    // The writer's release lets every waiting reader in at once.
    EXPECT_EQ(peer(2).call("release"), "ok");
    EXPECT_EQ(peer(1).reply().value_or(""), "ok");
    EXPECT_EQ(peer(3).reply().value_or(""), "ok");
    EXPECT_NE(counts(0).find("readers=2 writers=0"), std::string::npos);
}

TEST_F(LockTest, TimeOutPresumesADeadWriterOnce) {
    start(2, 150);
    ASSERT_EQ(peer(0).call("exclusive"), "ok");
    peer(0).kill();
    EXPECT_EQ(peer(1).call("exclusive"), "ok");
    EXPECT_NE(counts(1).find("writers=1 readersWaiting=0 writersWaiting=0 upgrade=0 attach=2 recoveries=1 mine=w"),
              std::string::npos)
        << counts(1);
}

TEST_F(LockTest, TimeOutPresumesADeadReader) {
    start(3, 150);
    ASSERT_EQ(peer(0).call("shared"), "ok");
    ASSERT_EQ(peer(1).call("shared"), "ok");
    peer(0).kill();
    // The surviving reader upgrades once the dead one is written off.
    EXPECT_EQ(peer(1).call("exclusive"), "ok");
    EXPECT_EQ(peer(1).call("release"), "ok");
    EXPECT_EQ(peer(2).call("shared"), "ok");
}

TEST_F(LockTest, WithoutTimeOutNobodyIsPresumedDead) {
    start(2, -1);
    ASSERT_EQ(peer(0).call("exclusive"), "ok");
    peer(0).kill();
    sendBlocked(1, "shared");
    EXPECT_FALSE(peer(1).reply(500).has_value());
}

namespace {

class ThrowingOwner : public orvex::dbLockOwner {
public:
    void lockError(int code, const char* message, int arg) override { throw orvex::dbException(code, message, arg); }
    void recoverFromDeadWriter() override {}
};

}  // namespace

TEST(LockInvariants, BrokenCountersAreReportedAsAssertions) {
    TempFolder runtime, data;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    orvex::dbMonitor monitor;
    std::string error;
    ASSERT_EQ(monitor.open(uniqueName("inv"), data.file("db.orv"), true, error), orvex::dbMonitor::initialize) << error;
    monitor.finishInitialization();
    ThrowingOwner owner;
    orvex::dbSharedLock lock(owner);
    lock.attach(monitor.get(), orvex::dbSharedLock::waitForever);
    orvex::dbDatabaseThreadContext ctx;

    ASSERT_NO_THROW(lock.lockExclusive(&ctx));
    monitor.get()->nWriters = 2;  // another writer that cannot exist
    try {
        lock.unlock(&ctx);
        FAIL() << "no assertion";
    } catch (const orvex::dbException& e) {
        EXPECT_EQ(e.getErrCode(), orvex::dbAssertionFailed);
        EXPECT_STREQ(e.what(), "lock.cpp:monitor->nWriters == 0 && !monitor->waitForUpgrade");
    }
    EXPECT_EQ(ctx.writeAccess, 0) << "the context gives up its lock all the same";

    // A context that believes it writes while the monitor names another owner has lost its lock.
    monitor.get()->nWriters = 0;
    ASSERT_NO_THROW(lock.lockExclusive(&ctx));
    monitor.get()->ownerThread = ctx.threadId + 1;
    try {
        lock.lockExclusive(&ctx);
        FAIL() << "no revocation";
    } catch (const orvex::dbException& e) {
        EXPECT_EQ(e.getErrCode(), orvex::dbLockRevoked);
    }
    monitor.close();
}
