// The reader-writer lock between processes, each user a real process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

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

// Without a time-out a waiter still finds a holder whose process is gone, and takes over at once.
TEST_F(LockTest, HolderKilledWithoutTimeOutIsTakenOffWithinASecond) {
    struct Case {
        const char* held;       // what the peer that dies holds
        bool inSection;         // killed while it also held the monitor section
        const char* requested;  // what the survivor waits for
        const char* after;      // the survivor's counters once it got it
    };
    const Case cases[] = {
        {"exclusive", false, "shared", "readers=1 writers=0 readersWaiting=0 writersWaiting=0 upgrade=0 attach=2 recoveries=1 mine=r"},
        {"exclusive", false, "exclusive", "readers=0 writers=1 readersWaiting=0 writersWaiting=0 upgrade=0 attach=2 recoveries=1 mine=w"},
        {"exclusive", true, "shared", "readers=1 writers=0 readersWaiting=0 writersWaiting=0 upgrade=0 attach=2 recoveries=1 mine=r"},
        {"shared", false, "exclusive", "readers=0 writers=1 readersWaiting=0 writersWaiting=0 upgrade=0 attach=2 recoveries=0 mine=w"},
        {"shared", true, "exclusive", "readers=0 writers=1 readersWaiting=0 writersWaiting=0 upgrade=0 attach=2 recoveries=0 mine=w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + (c.inSection ? " in the section" : "") + ", waiting for " + c.requested);
        peers.clear();
        name = uniqueName("lock");
        start(2, -1);
        ASSERT_EQ(peer(0).call(c.held), "ok");
        if (!c.inSection) sendBlocked(1, c.requested);
        if (c.inSection) {
            ASSERT_EQ(peer(0).call("hold-section"), "held");
            sendBlocked(1, c.requested);
        }
        const auto killed = std::chrono::steady_clock::now();
        peer(0).kill();
        EXPECT_EQ(peer(1).reply(1000).value_or("<still blocked>"), "ok");
        EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(1));
        EXPECT_EQ(counts(1), c.after);
        // The lock goes on as usual: released, it is free for a new process.
        EXPECT_EQ(peer(1).call("release"), "ok");
        peers.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.path()}));
        ASSERT_EQ(peer(2).call("join " + name + " " + data.file("db.orv")), "attached");
        EXPECT_EQ(peer(2).call("exclusive", 1000), "ok");
    }
}

// A holder of the monitor section killed in the middle of changing the counters: they are rebuilt from what
// each living attachment holds.
TEST_F(LockTest, CountersHalfUpdatedByADeadSectionHolderAreRebuilt) {
    start(3, -1);
    ASSERT_EQ(peer(1).call("shared"), "ok");
    ASSERT_EQ(peer(0).call("hold-section garble"), "held");
    peer(2).send("exclusive");
    EXPECT_FALSE(peer(2).reply(300).has_value());
    peer(0).kill();
    EXPECT_FALSE(peer(2).reply(300).has_value()) << "the living reader still holds its lock";
    EXPECT_EQ(counts(1), "readers=1 writers=0 readersWaiting=0 writersWaiting=1 upgrade=0 attach=3 recoveries=0 mine=r");
    EXPECT_EQ(peer(1).call("release"), "ok");
    EXPECT_EQ(peer(2).reply(1000).value_or("<still blocked>"), "ok");
    EXPECT_EQ(counts(2), "readers=0 writers=1 readersWaiting=0 writersWaiting=0 upgrade=0 attach=3 recoveries=0 mine=w");
}

// A living holder is never taken for dead without a time-out.
TEST_F(LockTest, WithoutTimeOutALivingHolderKeepsItsLock) {
    start(2, -1);
    ASSERT_EQ(peer(0).call("exclusive"), "ok");
    sendBlocked(1, "shared");
    EXPECT_FALSE(peer(1).reply(500).has_value());
    EXPECT_EQ(peer(0).call("release"), "ok");
    EXPECT_EQ(peer(1).reply().value_or(""), "ok");
}

namespace {

class ThrowingOwner : public orvex::dbLockOwner {
public:
    void lockError(int code, const char* message, int arg) override { throw orvex::dbException(code, message, arg); }
    int recoverFromDeadWriter() override { return 0; }
};

}  // namespace

TEST(LockInvariants, BrokenCountersAreReportedAsAssertions) {
    TempFolder runtime, data;
    // The runtime folder is this test's own while it runs; the one before comes back afterwards.
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    struct Restore {
        std::string value;
        bool had;
        ~Restore() { had ? setenv("XDG_RUNTIME_DIR", value.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR"); }
    } restore{before != nullptr ? before : "", before != nullptr};
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    orvex::dbMonitor monitor;
    std::string error;
    ASSERT_EQ(monitor.open(uniqueName("inv"), data.file("db.orv"), true, error), orvex::dbMonitor::initialize) << error;
    monitor.finishInitialization();
    ThrowingOwner owner;
    orvex::dbSharedLock lock(owner);
    lock.attach(monitor, orvex::dbSharedLock::waitForever);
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
