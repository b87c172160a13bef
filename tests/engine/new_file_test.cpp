// The making of a new database file: a creation killed while the file is laid out leaves the name as it was
// (missing or empty), so the next open makes the books normally; the temporary it left is removed, one that
// a live process holds is not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/child_process.h"
#include "support/object_workload.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

// The names in `folder` other than `keep`.
std::vector<std::string> othersIn(const std::string& folder, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string leaf = e.path().filename().string();
        if (leaf != keep) names.push_back(leaf);
    }
    return names;
}

std::string uniqueName(const TempDir& dir, const char* what) {
    return std::string("newfile-") + what + "-" + dir.path().substr(dir.path().rfind('/') + 1);
}

}  // namespace

TEST(NewFileTest, ACreationKilledWhileLayingOutLeavesTheNameAsItWas) {
    struct Case {
        const char* what;
        bool emptyFileFirst;  // the name holds an empty file before the first open
    };
    const Case cases[] = {{"missing", false}, {"empty", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct UmaskScope {
            mode_t saved = ::umask(077);
            ~UmaskScope() { ::umask(saved); }
        } umaskScope;
        TempDir dir;
        const std::string path = dir.file("books.orv");
        const std::string name = uniqueName(dir, c.what);
        if (c.emptyFileFirst) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0640);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchmod(fd, 0640), 0);
            ::close(fd);
        }
        {
            ChildProcess creator(testProgram("torture_commit"), {"--child", path, name, "7"},
                                 {"ORVEX_CRASH_AT=new-file-laid-out", "ORVEX_CRASH_COUNT=1"});
            const int status = creator.wait(20000);
            ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the creation did not die while laying the file out";
        }
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) EXPECT_EQ(st.st_size, 0) << "a half-made file stands under the name";
        EXPECT_EQ(othersIn(dir.path(), "books.orv").size(), 1u) << "the killed creation's temporary is not there";

        {
            WorkloadDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
            ASSERT_TRUE(db.open(name.c_str(), path.c_str())) << "the books cannot be made after a killed creation";
            // A second attachment finds the file that now stands under the name as the one the monitor serves.
            WorkloadDb peer(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
            EXPECT_TRUE(peer.open(name.c_str(), path.c_str()));
            runWorkload(db, Workload(7), 3, [](uint32_t) {});
            peer.close();
            db.close();
        }
        EXPECT_EQ(othersIn(dir.path(), "books.orv"), std::vector<std::string>{}) << "the temporary was not removed";
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The new file gets the umask's mode (0600 under the umask 077 set above), never the 0640 of the
        // empty file that stood under the name.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
        EXPECT_TRUE(report.ok()) << report.describe(5);

        WorkloadDb again(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
        ASSERT_TRUE(again.open(name.c_str(), path.c_str()));
        again.scanObjects();
        EXPECT_EQ(again.transactionCounter(), 3u);
        again.close();
    }
}

TEST(NewFileTest, ATemporaryThatALiveCreationHoldsIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.file("books.orv");
    const std::string held = path + ".new-abcdef";
    const std::string stale = path + ".new-ghijkl";
    const int fd = ::open(held.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const int other = ::open(stale.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(other, 0);
    ::close(other);
    {
        dbDatabase db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
        const std::string name = uniqueName(dir, "held");
        ASSERT_TRUE(db.open(name.c_str(), path.c_str()));
        db.close();
    }
    EXPECT_EQ(othersIn(dir.path(), "books.orv"), std::vector<std::string>{"books.orv.new-abcdef"});
    ::close(fd);
}
