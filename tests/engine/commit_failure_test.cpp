// What reaches the disk when: a failed flush during a commit (the commit fails, the rollback restores the
// committed state, the database goes on in this and another process), a power loss during any flush of a
// 200-transaction workload (every image of the last flushed state plus a subset of the pages written since
// must be whole and hold the last acknowledged transaction or the next), and the flushes a commit makes as
// the system sees them (strace).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/temp_dir.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/child_process.h"
#include "support/object_workload.h"
#include "support/power_loss_file.h"
#include "support/recording_file.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

constexpr uint64_t seed = 424242;

class FailureDb : public WorkloadDb {
public:
    FailureDb() : WorkloadDb(dbAllAccess, 0, 256 * 1024, 8194, 1) {}
    dbIntegrityReport integrity(bool quiescent) {
        return dbCheckIntegrity(static_cast<const char*>(mappedFile().getAddress()), mappedFile().getSize(), quiescent);
    }
};

std::string uniqueName(const TempDir& dir, const char* stem) {
    return std::string(stem) + "-" + dir.path().substr(dir.path().rfind('/') + 1);
}

}  // namespace

// Each flush of a commit fails in turn: the first (everything but the flip) and the flip's. The commit
// throws error 5 and reports nothing committed; a repeated commit refuses; the rollback restores the
// committed state; a further commit succeeds, here and in a second process attached throughout.
TEST(CommitFailureTest, AFailedFlushLeavesTheCommittedStateAndTheDatabaseUsable) {
    for (int failing : {0, 1}) {
        for (bool peer : {false, true}) {
            SCOPED_TRACE("failing flush " + std::to_string(failing) + (peer ? " with a second process" : ""));
            TempDir dir;
            const std::string path = dir.file("f.orv");
            const std::string name = uniqueName(dir, "commitfail");
            Workload workload(seed);
            FailureDb db;
            auto recorder = std::make_unique<RecordingFile>();
            RecordingFile* rec = recorder.get();
            db.replaceFile(std::move(recorder));
            ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
            runWorkload(db, workload, 6, [](uint32_t) {});
            std::unique_ptr<ChildProcess> other;
            if (peer) {
                other = std::make_unique<ChildProcess>(testProgram("torture_commit"),
                                                       std::vector<std::string>{"--peer", path, name, std::to_string(seed)},
                                                       std::vector<std::string>{}, true);
                ASSERT_EQ(other->readLine(20000).value_or("<none>"), "ok open");
                ASSERT_EQ(other->call("txn"), "ok 7");
            }
            db.scanObjects();
            const uint32_t t = db.transactionCounter() + 1;
            const ModelState before = workload.stateAfter(t - 1);
            const uint32_t rootBefore = db.hdr()->currentRoot;

            int seen = 0;
            rec->beforeSync = [&](int) { return seen++ == failing ? EIO : 0; };
            try {
                db.runTransaction(t, workload.transaction(t, before));
                ADD_FAILURE() << "the commit did not fail";
            } catch (const dbException& e) {
                EXPECT_EQ(e.getErrCode(), dbFileError);
                EXPECT_EQ(e.getArg(), EIO);
            }
            rec->beforeSync = nullptr;
            EXPECT_EQ(db.hdr()->currentRoot, rootBefore) << "the flip stayed in place";
            try {
                db.commit();
                ADD_FAILURE() << "a failed commit was written again";
            } catch (const dbException& e) {
                EXPECT_EQ(e.getErrCode(), dbFileError);
            }
            EXPECT_EQ(db.hdr()->currentRoot, rootBefore);
            db.rollback();
            db.scanObjects();
            EXPECT_EQ(db.currentState(), before);
            dbIntegrityReport report = db.integrity(true);
            EXPECT_TRUE(report.ok()) << report.describe();

            runWorkload(db, workload, t, [](uint32_t) {});
            db.scanObjects();
            EXPECT_EQ(db.currentState(), workload.stateAfter(t));
            if (peer) {
                EXPECT_EQ(other->call("txn"), "ok " + std::to_string(t + 1));
                EXPECT_EQ(other->call("close"), "ok");
                db.scanObjects();
                EXPECT_EQ(db.currentState(), workload.stateAfter(t + 1));
            }
            report = db.integrity(true);
            EXPECT_TRUE(report.ok()) << report.describe();
            db.close();
            report = dbCheckFileIntegrity(path, true);
            EXPECT_TRUE(report.ok()) << report.describe();
        }
    }
}

// A power loss during any flush of 200 transactions: every image of the last durable state plus a subset of
// the pages written since passes the integrity check and holds the last acknowledged transaction or the one
// being committed, whole; some of them are also opened (recovered), checked in full and closed.
TEST(CommitFailureTest, PowerLossDuringAnyFlushLosesNothingAcknowledged) {
    TempDir dir;
    const std::string path = dir.file("p.orv");
    Workload workload(seed + 1);  // with large objects: the file grows during the run
    FailureDb db;
    auto disk = std::make_unique<PowerLossFile>();
    PowerLossFile* file = disk.get();
    db.replaceFile(std::move(disk));
    ASSERT_TRUE(db.open(uniqueName(dir, "powerloss").c_str(), path.c_str()));

    uint32_t acknowledged = 0;
    ModelState ackState;
    ModelState nextState = workload.stateAfter(1);
    std::mt19937 random(99);
    int images = 0, reopened = 0, ofNext = 0, failures = 0;
    file->onFlush = [&](const std::vector<uint32_t>& pages) {
        // ORVEX_POWER_LOSS_SUBSETS raises the number of random subsets per flush for a long run.
        static const int subsets = std::getenv("ORVEX_POWER_LOSS_SUBSETS") ? std::atoi(std::getenv("ORVEX_POWER_LOSS_SUBSETS")) : 6;
        for (int s = 0; s < subsets + 2 && failures < 5; s++) {
            std::vector<uint32_t> chosen;
            if (s == subsets) chosen = pages;  // everything reached the disk
            else if (s < subsets) {
                for (uint32_t p : pages) {
                    if (random() % 2) chosen.push_back(p);
                }
            }  // s == subsets + 1: nothing did
            const size_t size = random() % 4 == 0 ? file->durableSize() : file->getSize();
            const std::vector<char> image = file->image(chosen, size);
            images++;
            const dbIntegrityReport report = dbCheckIntegrity(image.data(), image.size(), false);
            const ImageState found = readCommittedState(image.data(), image.size());
            std::string diff;
            if (!report.ok()) {
                diff = "integrity: " + report.describe(5);
            } else if (found.transaction == acknowledged) {
                diff = compareStates(found, ackState);
            } else if (found.transaction == acknowledged + 1) {
                diff = compareStates(found, nextState);
                ofNext++;
            } else {
                diff = "holds transaction " + std::to_string(found.transaction);
            }
            if (diff.empty() && s == 0 && file->flushes % 8 == 0) {
                // Recovery of this image: opened, checked in full, closed cleanly, checked again.
                const std::string copy = dir.file("image.orv");
                std::ofstream(copy, std::ios::binary | std::ios::trunc).write(image.data(), std::streamsize(image.size()));
                FailureDb other;
                const std::string otherName = uniqueName(dir, "powerloss-image") + std::to_string(images);
                if (!other.open(otherName.c_str(), copy.c_str())) {
                    diff = "the image could not be opened";
                } else {
                    const dbIntegrityReport recovered = other.integrity(true);
                    if (!recovered.ok()) diff = "recovered: " + recovered.describe(5);
                    other.close();
                    const dbIntegrityReport closed = dbCheckFileIntegrity(copy, true);
                    if (diff.empty() && !closed.ok()) diff = "closed: " + closed.describe(5);
                    reopened++;
                }
            }
            if (!diff.empty()) {
                failures++;
                ADD_FAILURE() << "flush " << file->flushes << " after transaction " << acknowledged << ", subset " << s
                              << " of " << pages.size() << " pages: " << diff;
            }
        }
    };
    file->armed = true;
    runWorkload(db, workload, 200, [&](uint32_t t) {
        acknowledged = t;
        ackState = nextState;
        Workload::apply(nextState, t + 1, workload.transaction(t + 1, nextState));
    });
    EXPECT_EQ(failures, 0);
    EXPECT_GT(ofNext, 0);
    std::printf("power loss: %d images over %d flushes, %d of them holding the transaction being committed, %d recovered; "
                "file of %zu bytes\n", images, file->flushes, ofNext, reopened, file->getSize());
    db.close();
}

// The flushes of commits as the system sees them: a commit of one changed object in a file already dirty makes
// exactly two (everything, then the flip); the first change after opening a clean file adds the one flush of
// the dirty mark; a commit with nothing changed makes none.
TEST(CommitFailureTest, StraceSeesTwoFlushesPerCommit) {
    if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const std::string program = testProgram("orvex_commit_flushes");
    const std::string file = dir.file("s.orv");
    const std::string name = uniqueName(dir, "strace");
    ASSERT_EQ(std::system((program + " create " + file + " " + name).c_str()), 0);
    auto flushes = [&](const std::string& mode) {
        const std::string copy = dir.file(mode + ".orv");
        const std::string log = dir.file(mode + ".log");
        std::filesystem::copy_file(file, copy);
        const std::string command = "strace -f -e trace=msync,fdatasync -o " + log + " " + program + " " + mode + " " +
                                    copy + " " + name + "-" + mode + " > /dev/null";
        if (std::system(command.c_str()) != 0) return -1;
        std::ifstream in(log);
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("msync(") != std::string::npos || line.find("fdatasync(") != std::string::npos) count++;
        }
        return count;
    };
    EXPECT_EQ(flushes("read"), 0);
    const int one = flushes("one");
    const int two = flushes("two");
    EXPECT_EQ(one, 3);        // the dirty mark, then the commit's two
    EXPECT_EQ(two - one, 2);  // a commit in a file already dirty
}

namespace {

struct Closing {
    int32_t n;

    ORVEX_DESCRIBE(Closing, ORVEX_KEY(n, TREE_INDEX))
};

}  // namespace

// The commit of a close fails: the close still finishes (the change rolled back, the tables detached, the file
// given up) and then throws the failure; the file keeps its committed state and opens again, in a new
// database object, with the same table descriptor.
TEST(CommitFailureTest, AFailedCommitAtCloseStillClosesAndDetaches) {
    TempDir dir;
    const std::string path = dir.file("c.orv");
    const std::string name = uniqueName(dir, "closefail");
    dbTypedTable<Closing> table;
    {
        dbDatabase db;
        auto recorder = std::make_unique<RecordingFile>();
        RecordingFile* rec = recorder.get();
        db.replaceFile(std::move(recorder));
        ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
        storeRecord(Closing{1});
        db.commit();
        storeRecord(Closing{2});
        rec->beforeSync = [](int) { return EIO; };
        try {
            db.close();
            ADD_FAILURE() << "the failed commit was not reported";
        } catch (const dbException& e) {
            EXPECT_EQ(e.getErrCode(), dbFileError);
        }
        EXPECT_FALSE(db.isOpen());
        EXPECT_EQ(table.tableId, 0u) << "the table is detached";
    }
    dbDatabase again;
    ASSERT_TRUE(again.open(name.c_str(), path.c_str())) << again.openFailure();
    dbCursor<Closing> c;
    EXPECT_EQ(c.checkedSelectWhere("n > 0"), 1) << "only the committed record";
    storeRecord(Closing{3});
    again.commit();
    EXPECT_EQ(c.checkedSelectWhere("order by n"), 2);
    again.close();
}

// A database object destroyed while open leaves no descriptor bound to it: a later database uses the table.
TEST(CommitFailureTest, ADatabaseDestroyedOpenLeavesNoTableBoundToIt) {
    TempDir dir;
    const std::string name = uniqueName(dir, "destroyed");
    dbTypedTable<Closing> table;
    {
        auto db = std::make_unique<dbDatabase>();
        ASSERT_TRUE(db->open(name.c_str(), dir.file("a.orv").c_str()));
        storeRecord(Closing{1});
        db->commit();
    }
    dbDatabase other;
    ASSERT_TRUE(other.open((name + "-b").c_str(), dir.file("b.orv").c_str()));
    storeRecord(Closing{7});
    other.commit();
    dbCursor<Closing> c;
    ASSERT_EQ(c.checkedSelectWhere("n = 7"), 1);
    other.close();
}
