// The program's database object: default file name, data folder, long names, touch and version.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "orvex.h"
#include "support/peer_process.h"
#include "common/temp_dir.h"

using namespace orvex;

namespace {

// Runs the test body inside its own folder and returns to the former one after.
class InFolder {
public:
    explicit InFolder(const std::string& path) : former(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~InFolder() { std::filesystem::current_path(former); }

private:
    std::filesystem::path former;
};

TEST(OrvexDatabase, OpenWithoutFileNameUsesTheNameInTheCurrentFolderAndKeepsLongNames) {
    orvex::testing::TempDir dir;
    InFolder in(dir.path());
    // Longer than the 82 characters a fixed buffer would have held.
    std::string name = orvex::test::uniqueName("wrapper") + std::string(100, 'n');
    orvexDatabase db(dbDatabase::dbAllAccess, 512 * 1024);
    ASSERT_TRUE(db.rootPath.empty());
    ASSERT_TRUE(db.open(name.c_str()));
    EXPECT_EQ(db.databaseName, name);
    EXPECT_EQ(std::filesystem::path(db.rootPath), std::filesystem::canonical(dir.path()));
    EXPECT_TRUE(std::filesystem::exists(dir.file(name + ".orv")));
    EXPECT_EQ(db.getVersion(), 362);
    db.close();
    EXPECT_EQ(db.getVersion(), 0);
}

TEST(OrvexDatabase, GivenFolderAndFileAreKeptAndTouchUpdatesTheFileTime) {
    orvex::testing::TempDir dir;
    std::string folder = dir.path() + "/" + std::string(120, 'f');  // longer than 80 characters
    std::filesystem::create_directory(folder);
    std::string file = folder + "/books.orv";
    std::string name = orvex::test::uniqueName("touch");
    orvexDatabase db(dbDatabase::dbAllAccess, 512 * 1024);
    db.rootPath = folder;
    EXPECT_EQ(db.touch(), 0);  // not open: nothing to touch
    ASSERT_TRUE(db.open(name.c_str(), file.c_str()));
    EXPECT_EQ(db.rootPath, folder);

    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    EXPECT_EQ(db.touch(), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, std::time(nullptr) - 60);
    db.close();
}

TEST(OrvexDatabase, FieldRemovalFlagReachesTheSchemaLoader) {
    orvexDatabase db;
    EXPECT_FALSE(db.allowFieldRemoval);
    db.setAllowFieldRemoval(true);
    EXPECT_TRUE(db.allowFieldRemoval);
    db.setAllowFieldRemoval(false);
    EXPECT_FALSE(db.allowFieldRemoval);
}

}  // namespace
