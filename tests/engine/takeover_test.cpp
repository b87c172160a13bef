// The take-over of a dead process's lock while another process stays attached: a second process dies at each
// place of its commit (while it still holds the exclusive lock, and while the commit writes under the shared
// lock, before and after it switched the header's root). The survivor's next transactions must start from the
// state the file last committed (the dead one's commit kept when it had switched the root, gone otherwise),
// every commit it reports must be in the file, and the file must pass the integrity check. And the reopen after
// every process of a file died, which recovers the file from the record the dead left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "orvex.h"
#include "storage/file.h"
#include "storage/integrity.h"
#include "support/child_process.h"
#include "support/object_workload.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

constexpr uint64_t seed = 4040;

std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

dbDatabaseHeader readHeaderOf(const std::string& path) {
    dbDatabaseHeader h{};
    const std::vector<char> bytes = fileBytes(path);
    if (bytes.size() >= sizeof h) std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// A dbFile whose block allocation can be made to fail as on a full disk.
class FullDiskFile : public dbFile {
public:
    bool full = false;

protected:
    int allocateRange(size_t offset, size_t length) override {
        return full ? ENOSPC : dbFile::allocateRange(offset, length);
    }
};

// A dbFile that cannot map the file: the first mapping of a process that attaches fails.
class UnmappableFile : public dbFile {
public:
    int open(const char*, const char*, int, size_t) override { return ENOMEM; }
};

// A workload database whose tests look at the lock's counters in the monitor and run transactions on the
// counter object (key 0) alone, from any thread.
class WatchedDb : public WorkloadDb {
public:
    using WorkloadDb::WorkloadDb;

    // The lock's counters in the monitor, and their sums over the slots of live attachments.
    std::string lockCounts() {
        dbMonitorSection section(shared);
        int32_t readers = 0, readersWaiting = 0, writersWaiting = 0;
        for (const dbLockSlot& s : shared->lockSlots) {
            if (s.pid == 0) continue;
            readers += s.readers;
            readersWaiting += s.readersWaiting;
            writersWaiting += s.writersWaiting;
        }
        return "readers=" + std::to_string(shared->nReaders) +
               " writers=" + std::to_string(shared->nWriters) +
               " readersWaiting=" + std::to_string(shared->readersWaiting) +
               " writersWaiting=" + std::to_string(shared->writersWaiting) +
               " slots: readers=" + std::to_string(readers) +
               " readersWaiting=" + std::to_string(readersWaiting) +
               " writersWaiting=" + std::to_string(writersWaiting);
    }
    int32_t readersWaiting() {
        dbMonitorSection section(shared);
        return shared->readersWaiting;
    }
    // A transaction of the calling thread that reads the counter and commits (what it went on with, if
    // anything).
    uint32_t readCounter() {
        if (!acquireLock(0)) throw dbException(dbFileError, "counter: no lock");
        const uint32_t version = counterIn(get(counterHandle()));
        commit();
        return version;
    }
    // Begins a transaction of the calling thread that sets the counter to t; nothing is committed.
    void changeCounter(uint32_t t) {
        if (!acquireLock(1)) throw dbException(dbFileError, "change: no lock");
        char* object = getRowForUpdateOf(counterHandle());
        fillObject(object, 0, t, reinterpret_cast<const dbRecord*>(object)->size);
    }
    // A transaction of the calling thread that moves the counter on by one and commits; returns the new
    // value.
    uint32_t advanceCounter() {
        if (!acquireLock(1)) throw dbException(dbFileError, "advance: no lock");
        const uint32_t t = counterIn(get(counterHandle())) + 1;
        changeCounter(t);
        commit();
        return t;
    }

private:
    oid_t counterHandle() const { return handles().at(0); }  // found by the last scanObjects
    static uint32_t counterIn(const char* object) {
        uint32_t version;
        std::memcpy(&version, object + 16, 4);
        return version;
    }
};

// What lockCounts shows when no request waits and no one holds a shared lock; `writers` holds the exclusive
// lock (a dead peer's, before it is taken over).
std::string nobodyWaits(int writers) {
    return "readers=0 writers=" + std::to_string(writers) +
           " readersWaiting=0 writersWaiting=0 slots: readers=0 readersWaiting=0 writersWaiting=0";
}

// A peer on the file runs transactions, one after another, until it dies at the first passage of the crash
// point `point`. Returns whether it died there; `committed` receives the last transaction it committed.
bool peerDiesAt(const std::string& path, const std::string& name, const char* point, uint32_t& committed) {
    ChildProcess peer(testProgram("torture_commit"), {"--peer", path, name, std::to_string(seed)},
                      {std::string("ORVEX_CRASH_AT=") + point, "ORVEX_CRASH_COUNT=1"}, true);
    if (peer.readLine(20000).value_or("<none>") != "ok open") return false;
    for (int k = 0; k < 60; k++) {
        const std::string answer = peer.call("txn");
        if (answer.rfind("ok ", 0) != 0) break;
        committed = uint32_t(std::stoul(answer.substr(3)));
    }
    const int status = peer.wait(20000);
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace

TEST(TakeOverTest, ASurvivorGoesOnFromTheCommittedStateAfterAPeerDiesInItsCommit) {
    struct Case {
        const char* point;  // where the peer dies in its commit of transaction 7
        bool kept;          // whether that commit had switched the header's root
    };
    const Case cases[] = {
        {"commit-prepared", false},  // still under the exclusive lock
        {"commit-freed", false},     // the commit writes under the shared lock, replaced copies freed
        {"commit-flushed", false},   // everything flushed but the root
        {"commit-flipped", true},    // root switched in memory
        {"commit-durable", true},    // root switched on disk, working root not yet brought in line
        {"commit-sync", true},       // working root half brought in line
    };
    const Workload workload(seed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        TempDir dir;
        const std::string path = dir.file("t.orv");
        const std::string name = "takeover-" + dir.path().substr(dir.path().rfind('/') + 1);
        WorkloadDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
        ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
        runWorkload(db, workload, 6, [](uint32_t) {});

        ChildProcess peer(testProgram("torture_commit"), {"--peer", path, name, std::to_string(seed)},
                          {std::string("ORVEX_CRASH_AT=") + c.point, "ORVEX_CRASH_COUNT=1"}, true);
        ASSERT_EQ(peer.readLine(20000).value_or("<none>"), "ok open");
        peer.send("txn");
        const int status = peer.wait(20000);
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the peer did not die at the point";

        // The survivor's next transactions, each committed and found in the file.
        const uint32_t dead = c.kept ? 7 : 6;
        for (uint32_t k = 1; k <= 3; k++) {
            db.scanObjects();
            const uint32_t t = db.transactionCounter() + 1;
            ASSERT_EQ(t, dead + k) << "the survivor does not start from the last committed transaction";
            EXPECT_EQ(db.currentState(), workload.stateAfter(t - 1));
            db.runTransaction(t, workload.transaction(t, workload.stateAfter(t - 1)));
            const std::vector<char> image = fileBytes(path);
            const ImageState found = readCommittedState(image.data(), image.size());
            EXPECT_EQ(found.transaction, t) << "a commit that returned is not in the file";
            EXPECT_EQ(compareStates(found, workload.stateAfter(t)), "");
            const dbIntegrityReport report = dbCheckIntegrity(image.data(), image.size(), false);
            EXPECT_TRUE(report.ok()) << report.describe(5);
        }
        db.close();
        const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
        EXPECT_TRUE(report.ok()) << report.describe(5);
    }
}

// The take-over writes into the file (the committed state brought back), so it makes the file's space real
// first, as a transaction's first change does. A survivor that has written nothing yet meets a full disk there:
// its lock request fails with error 5 and the file keeps every byte the dead peer left; once there is room, the
// take-over is made and the survivor goes on from the last committed transaction.
TEST(TakeOverTest, ATakeOverOnAFullDiskIsErrorFiveAndWritesNothing) {
    const Workload workload(seed);
    TempDir dir;
    const std::string path = dir.file("t.orv");
    const std::string name = "takeover-full-" + dir.path().substr(dir.path().rfind('/') + 1);
    {
        WorkloadDb maker(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
        ASSERT_TRUE(maker.open(name.c_str(), path.c_str()));
        runWorkload(maker, workload, 6, [](uint32_t) {});
        maker.close();
    }
    WorkloadDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
    auto replacement = std::make_unique<FullDiskFile>();
    FullDiskFile* disk = replacement.get();
    db.replaceFile(std::move(replacement));
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    db.scanObjects();  // a reader so far: nothing written, the file's space not made real

    ChildProcess peer(testProgram("torture_commit"), {"--peer", path, name, std::to_string(seed)},
                      {"ORVEX_CRASH_AT=commit-prepared", "ORVEX_CRASH_COUNT=1"}, true);
    ASSERT_EQ(peer.readLine(20000).value_or("<none>"), "ok open");
    peer.send("txn");
    const int status = peer.wait(20000);
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the peer did not die in its commit";
    const std::vector<char> left = fileBytes(path);

    disk->full = true;
    int code = 0;
    try {
        db.scanObjects();
    } catch (const dbException& e) {
        code = e.getErrCode();
    }
    EXPECT_EQ(code, dbFileError);
    EXPECT_TRUE(fileBytes(path) == left) << "the take-over wrote into a file whose space is not real";

    disk->full = false;
    for (uint32_t t = 7; t <= 8; t++) {
        db.scanObjects();
        ASSERT_EQ(db.transactionCounter() + 1, t) << "the survivor does not start from the last committed transaction";
        db.runTransaction(t, workload.transaction(t, workload.stateAfter(t - 1)));
        const std::vector<char> image = fileBytes(path);
        const ImageState found = readCommittedState(image.data(), image.size());
        EXPECT_EQ(found.transaction, t) << "a commit that returned is not in the file";
        EXPECT_EQ(compareStates(found, workload.stateAfter(t)), "");
    }
    db.close();
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    EXPECT_TRUE(report.ok()) << report.describe(5);
}

// A thread that begins a transaction while another thread of its process works, after that thread took a dead
// peer's lock over, starts from what it finds there: the other thread's commit, or the change that thread
// left for another to go on with. Only a transaction whose changes a take-over discarded since they were made
// is revoked (error 9); the next one starts afresh from the committed state.
TEST(TakeOverTest, ATransactionOfAnotherThreadIsRevokedOnlyWhenATakeOverDiscardedWhatItGoesOnWith) {
    struct Case {
        const char* what;
        bool leftForAnother;   // the first thread keeps its change uncommitted for another thread
        bool deathAfterwards;  // then a second peer dies holding the lock, taken over by the other thread
        int code;              // what the other thread's transaction gets
        uint32_t committed;    // the transaction the file holds afterwards
    };
    const Case cases[] = {
        {"the first thread commits while the other waits", false, false, 0, 7},
        {"the first thread leaves its change to the other", true, false, 0, 7},
        {"the change left is discarded by a later take-over", true, true, dbLockRevoked, 6},
    };
    const Workload workload(seed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("t.orv");
        const std::string name = "takeover-threads-" + dir.path().substr(dir.path().rfind('/') + 1);
        WatchedDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
        ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
        runWorkload(db, workload, 6, [](uint32_t) {});
        uint32_t last = 6;
        ASSERT_TRUE(peerDiesAt(path, name, "commit-prepared", last)) << "the peer did not die in its commit";

        db.scanObjects();  // this thread takes the dead peer's lock over
        ASSERT_EQ(db.transactionCounter(), 6u);
        db.changeCounter(7);
        if (c.leftForAnother) db.detachThread(0);  // the change stays, the lock goes
        if (c.deathAfterwards) {
            ASSERT_TRUE(peerDiesAt(path, name, "commit-prepared", last))
                << "the second peer did not die in its commit";
        }

        std::atomic<int> code{-1};
        std::atomic<uint32_t> seen{0};
        std::thread other([&] {
            try {
                seen = db.readCounter();
                code = 0;
            } catch (const dbException& e) {
                code = e.getErrCode();
            }
            db.detachThread();
        });
        if (!c.leftForAnother) {
            // The other thread waits for this one's lock; then this one commits.
            for (int k = 0; k < 5000 && db.readersWaiting() == 0; k++) usleep(1000);
            EXPECT_EQ(db.readersWaiting(), 1) << "the other thread did not wait for the lock";
            db.commit();
        }
        other.join();
        EXPECT_EQ(code.load(), c.code);
        if (c.code == 0) {
            EXPECT_EQ(seen.load(), c.committed);
        }

        db.scanObjects();
        EXPECT_EQ(db.transactionCounter(), c.committed);
        const uint32_t next = c.committed + 1;
        db.runTransaction(next, workload.transaction(next, db.currentState()));
        const std::vector<char> image = fileBytes(path);
        EXPECT_EQ(readCommittedState(image.data(), image.size()).transaction, next);
        db.close();
        const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
        EXPECT_TRUE(report.ok()) << report.describe(5);
    }
}

// Two threads of a survivor, one reading and one writing, both find a dead peer's lock in their way: one of
// them takes it over, and both go on with whole transactions from the committed state.
TEST(TakeOverTest, AReaderAndAWriterThreadBothGoOnAfterADeadPeersLockIsTakenOver) {
    const Workload workload(seed);
    TempDir dir;
    const std::string path = dir.file("t.orv");
    const std::string name = "takeover-two-" + dir.path().substr(dir.path().rfind('/') + 1);
    WatchedDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    runWorkload(db, workload, 6, [](uint32_t) {});
    uint32_t last = 6;
    ASSERT_TRUE(peerDiesAt(path, name, "commit-prepared", last)) << "the peer did not die in its commit";

    constexpr uint32_t writes = 20;
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::atomic<int> backwards{0};
    std::atomic<uint32_t> lastWritten{0};
    std::thread writer([&] {
        try {
            for (uint32_t k = 0; k < writes; k++) lastWritten = db.advanceCounter();
        } catch (const dbException& e) {
            ADD_FAILURE() << "writer: " << e.what();
            failures++;
        }
        writing = false;
        db.detachThread();
    });
    std::thread reader([&] {
        try {
            uint32_t before = 0;
            for (int k = 0; writing || k < 5; k++) {
                const uint32_t now = db.readCounter();
                if (now < before || now < 6 || now > 6 + writes) backwards++;
                before = now;
            }
        } catch (const dbException& e) {
            ADD_FAILURE() << "reader: " << e.what();
            failures++;
        }
        db.detachThread();
    });
    writer.join();
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(backwards.load(), 0) << "a reader saw the counter go back or off the committed values";
    EXPECT_EQ(lastWritten.load(), 6 + writes);
    EXPECT_EQ(db.lockCounts(), nobodyWaits(0));
    db.close();
    const std::vector<char> image = fileBytes(path);
    EXPECT_EQ(readCommittedState(image.data(), image.size()).transaction, 6 + writes);
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    EXPECT_TRUE(report.ok()) << report.describe(5);
}

// A take-over that fails on a full disk where the dead peer was growing the file (the grown part not yet made
// real) is error 5 for the request that met it, and that request waits no more: the lock's counters are as
// the dead peer left them. Once there is room, the next request takes over, its transaction commits, and the
// lock is then free for another process.
TEST(TakeOverTest, ATakeOverThatFailsWhereTheFileGrewLeavesNoRequestWaiting) {
    const Workload workload(seed);
    for (const int kind : {0, 1}) {
        SCOPED_TRACE(kind == 0 ? "a shared request" : "an exclusive request");
        TempDir dir;
        const std::string path = dir.file("t.orv");
        const std::string name = "takeover-grown-" + dir.path().substr(dir.path().rfind('/') + 1);
        {
            WorkloadDb maker(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
            ASSERT_TRUE(maker.open(name.c_str(), path.c_str()));
            runWorkload(maker, workload, 6, [](uint32_t) {});
            maker.close();
        }
        WatchedDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
        auto replacement = std::make_unique<FullDiskFile>();
        FullDiskFile* disk = replacement.get();
        db.replaceFile(std::move(replacement));
        // A bounded wait: a request left waiting by mistake then holds up the next one for a while, not for
        // ever.
        ASSERT_TRUE(db.open(name.c_str(), path.c_str(), 3000));
        db.scanObjects();
        uint32_t last = 6;
        ASSERT_TRUE(peerDiesAt(path, name, "extend-file", last)) << "the peer never grew the file";

        disk->full = true;
        int code = 0;
        try {
            db.acquireLock(kind);
        } catch (const dbException& e) {
            code = e.getErrCode();
        }
        EXPECT_EQ(code, dbFileError);
        EXPECT_EQ(db.lockCounts(), nobodyWaits(1))
            << "the failed request still waits, or the dead peer's lock was given up without a take-over";

        disk->full = false;
        db.scanObjects();
        ASSERT_EQ(db.transactionCounter(), last)
            << "the survivor does not start from the last committed transaction";
        db.runTransaction(last + 1, workload.transaction(last + 1, workload.stateAfter(last)));
        EXPECT_EQ(db.lockCounts(), nobodyWaits(0));
        ChildProcess peer(testProgram("torture_commit"), {"--peer", path, name, std::to_string(seed)}, {},
                          true);
        ASSERT_EQ(peer.readLine(20000).value_or("<none>"), "ok open");
        EXPECT_EQ(peer.call("txn"), "ok " + std::to_string(last + 2))
            << "another process finds the lock held";
        EXPECT_EQ(peer.call("close"), "ok");
        db.close();
        const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
        EXPECT_TRUE(report.ok()) << report.describe(5);
    }
}

// A take-over made by a process that cannot map the file (it attached while a dead peer held the lock, and
// its first mapping fails) brings nothing back and so gives nothing up: the dead peer's lock stays for the
// next try, and the next transaction of any process starts from the committed state.
TEST(TakeOverTest, ATakeOverThatCannotMapTheFileLeavesTheDeadPeersLockForTheNextTry) {
    const Workload workload(seed);
    TempDir dir;
    const std::string path = dir.file("t.orv");
    const std::string name = "takeover-unmapped-" + dir.path().substr(dir.path().rfind('/') + 1);
    WatchedDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    runWorkload(db, workload, 6, [](uint32_t) {});
    uint32_t last = 6;
    ASSERT_TRUE(peerDiesAt(path, name, "commit-prepared", last)) << "the peer did not die in its commit";

    {
        WorkloadDb attacher(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
        attacher.replaceFile(std::make_unique<UnmappableFile>());
        bool opened = false;
        try {
            opened = attacher.open(name.c_str(), path.c_str());
        } catch (const dbException&) {
        }
        EXPECT_FALSE(opened);
    }
    EXPECT_EQ(db.lockCounts(), nobodyWaits(1))
        << "the dead peer's lock was given up";

    db.scanObjects();
    ASSERT_EQ(db.transactionCounter(), 6u) << "the dead peer's transaction is still in the working root";
    EXPECT_EQ(db.currentState(), workload.stateAfter(6));
    db.runTransaction(7, workload.transaction(7, workload.stateAfter(6)));
    db.close();
    const std::vector<char> image = fileBytes(path);
    const ImageState found = readCommittedState(image.data(), image.size());
    EXPECT_EQ(found.transaction, 7u);
    EXPECT_EQ(compareStates(found, workload.stateAfter(7)), "");
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    EXPECT_TRUE(report.ok()) << report.describe(5);
}

// When every process of a file died, the next open sets the monitor up afresh from the record they left and
// rebuilds only the pages of the working index that its dirty-page bitmap names. Each case leaves the file
// dirty at another place, by one or two processes in turn; a second process under another name recovers the
// file in full and changes other pages than the first one's record names, so that record may not be used any
// more. Right after the reopen the working index must equal the committed one, the file must hold the last
// committed transaction, and the next transaction must commit into a sound file.
TEST(TakeOverTest, AReopenAfterEveryProcessDiedRebuildsWhatTheDeadChanged) {
    struct Death {
        const char* point;
        int count;
        bool otherName;  // the process opens the file under another database name
    };
    struct Case {
        const char* what;
        std::vector<Death> deaths;
        uint32_t committed;  // the transaction the file holds afterwards
    };
    const Case cases[] = {
        {"in a transaction", {{"allocate", 3, false}}, 6},
        {"right after an index entry changed", {{"entry-written", 1, false}}, 6},
        {"right after a later index entry changed", {{"entry-written", 2, false}}, 6},
        {"at the end of a transaction", {{"commit-prepared", 1, false}}, 6},
        {"in a commit, root switched", {{"commit-flipped", 1, false}}, 7},
        {"in a commit, working root half in line", {{"commit-sync", 1, false}}, 7},
        {"twice under one name", {{"allocate", 1, false}, {"commit-prepared", 1, false}}, 6},
        {"then another name", {{"allocate", 1, false}, {"commit-prepared", 1, true}}, 6},
        {"after another name", {{"allocate", 1, true}, {"commit-prepared", 1, false}}, 6},
    };
    const Workload workload(seed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("t.orv");
        const std::string name = "reopen-" + dir.path().substr(dir.path().rfind('/') + 1);
        {
            WorkloadDb maker(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
            ASSERT_TRUE(maker.open(name.c_str(), path.c_str()));
            runWorkload(maker, workload, 6, [](uint32_t) {});
            maker.close();
        }
        for (const Death& d : c.deaths) {
            ChildProcess peer(testProgram("torture_commit"),
                              {"--peer", path, d.otherName ? name + "-other" : name, std::to_string(seed)},
                              {std::string("ORVEX_CRASH_AT=") + d.point, "ORVEX_CRASH_COUNT=" + std::to_string(d.count)},
                              true);
            ASSERT_EQ(peer.readLine(20000).value_or("<none>"), "ok open");
            peer.send("txn");
            const int status = peer.wait(20000);
            ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the peer did not die at " << d.point;
        }
        ASSERT_EQ(readHeaderOf(path).dirty, 1u) << "the dead left the file dirty";

        WorkloadDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
        ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
        {
            const std::vector<char> image = fileBytes(path);
            dbDatabaseHeader h;
            std::memcpy(&h, image.data(), sizeof h);
            const dbHeaderRoot& committed = h.root[h.currentRoot];
            const dbHeaderRoot& working = h.root[1 - h.currentRoot];
            ASSERT_EQ(working.indexOffset, committed.shadowOffset);
            ASSERT_EQ(working.handleCount, committed.handleCount);
            EXPECT_EQ(working.freeHandleHead, committed.freeHandleHead);
            EXPECT_EQ(std::memcmp(image.data() + working.indexOffset, image.data() + committed.indexOffset,
                                  size_t(committed.handleCount) * 4),
                      0)
                << "the working index differs from the committed one after the reopen";
        }
        db.scanObjects();
        ASSERT_EQ(db.transactionCounter(), c.committed);
        EXPECT_EQ(db.currentState(), workload.stateAfter(c.committed));
        const uint32_t t = c.committed + 1;
        db.runTransaction(t, workload.transaction(t, workload.stateAfter(c.committed)));
        db.close();
        const std::vector<char> image = fileBytes(path);
        const ImageState found = readCommittedState(image.data(), image.size());
        EXPECT_EQ(found.transaction, t);
        EXPECT_EQ(compareStates(found, workload.stateAfter(t)), "");
        const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
        EXPECT_TRUE(report.ok()) << report.describe(5);
    }
}

// A reopen that takes the committed root from the record of the dead does not walk its free-handle chain again:
// a chain damaged after they died (a link made to name a handle in use) is found where a handle is taken from
// it, as damage (error 14), and the handle in use is never given out for a new object.
TEST(TakeOverTest, AFreeHandleChainDamagedAfterTheDeadDiedIsFoundWhereAHandleIsTaken) {
    const Workload workload(seed);
    TempDir dir;
    const std::string path = dir.file("t.orv");
    const std::string name = "chain-" + dir.path().substr(dir.path().rfind('/') + 1);
    {
        WorkloadDb maker(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
        ASSERT_TRUE(maker.open(name.c_str(), path.c_str()));
        runWorkload(maker, workload, 6, [](uint32_t) {});
        maker.close();
    }
    {
        ChildProcess peer(testProgram("torture_commit"), {"--peer", path, name, std::to_string(seed)},
                          {"ORVEX_CRASH_AT=allocate", "ORVEX_CRASH_COUNT=1"}, true);
        ASSERT_EQ(peer.readLine(20000).value_or("<none>"), "ok open");
        peer.send("txn");
        const int status = peer.wait(20000);
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // The first free handle's link, in both index areas, made to name a record in use.
    std::vector<char> image = fileBytes(path);
    dbDatabaseHeader h;
    std::memcpy(&h, image.data(), sizeof h);
    const dbHeaderRoot& committed = h.root[h.currentRoot];
    const oid_t head = committed.freeHandleHead;
    ASSERT_NE(head, dbNullOid) << "the workload left free handles";
    auto entryAt = [&](offs_t area, oid_t handle) {
        uint32_t v;
        std::memcpy(&v, image.data() + area + 4 * size_t(handle), 4);
        return v;
    };
    oid_t live = dbNullOid;
    for (oid_t i = dbFirstUserId; i < committed.handleCount && live == dbNullOid; i++) {
        if ((entryAt(committed.indexOffset, i) & (dbFreeHandleMarker | dbInternalObjectMarker)) == 0) live = i;
    }
    ASSERT_NE(live, dbNullOid);
    for (offs_t area : {committed.indexOffset, committed.shadowOffset}) {
        const uint32_t link = dbFreeHandleMarker | live;
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &link, 4, off_t(area) + 4 * off_t(head)), 4);
        ::close(fd);
    }
    const uint32_t liveEntry = entryAt(committed.indexOffset, live);

    WorkloadDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
    ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
    db.scanObjects();
    ASSERT_EQ(db.transactionCounter(), 6u);
    int code = 0;
    for (uint32_t t = 7; t <= 12 && code == 0; t++) {
        try {
            db.scanObjects();
            db.runTransaction(t, workload.transaction(t, workload.stateAfter(t - 1)));
        } catch (const dbException& e) {
            code = e.getErrCode();
            db.rollback();
        }
    }
    EXPECT_EQ(code, dbAccessToDeletedObject) << "a handle in use was taken from the free-handle chain";
    db.close();
    image = fileBytes(path);
    std::memcpy(&h, image.data(), sizeof h);
    EXPECT_EQ(entryAt(h.root[h.currentRoot].indexOffset, live), liveEntry) << "the record in use was given away";
}
