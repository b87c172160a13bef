// The take-over of a dead process's lock while another process stays attached: a second process dies at each
// place of its commit (while it still holds the exclusive lock, and while the commit writes under the shared
// lock, before and after it switched the header's root). The survivor's next transactions must start from the
// state the file last committed (the dead one's commit kept when it had switched the root, gone otherwise),
// every commit it reports must be in the file, and the file must pass the integrity check.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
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

// A dbFile whose block allocation can be made to fail as on a full disk.
class FullDiskFile : public dbFile {
public:
    bool full = false;

protected:
    int allocateRange(size_t offset, size_t length) override {
        return full ? ENOSPC : dbFile::allocateRange(offset, length);
    }
};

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
