// Opening, refusing, recovering and closing a database: in this process and across real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "orvex.h"
#include "platform/support/hostile_files.h"
#include "support/damaged_copies.h"
#include "support/peer_process.h"

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr uint32_t smallFile = 512 * 1024;  // the smallest file a database can be: quick to copy

std::string lastMessage;

void recordError(int code, const char* message, int, void*) {
    lastMessage = message != nullptr ? message : dbErrorText(code);
}

std::vector<char> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

void writeAll(const std::string& path, const std::vector<char>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

dbDatabaseHeader readHeader(const std::string& path) {
    dbDatabaseHeader h{};
    std::vector<char> bytes = readAll(path);
    if (bytes.size() >= sizeof h) std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

void patchWord(const std::string& path, off_t offset, uint32_t value) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, &value, 4, offset), 4);
    ::close(fd);
}

// The independent file checker of tools/ finds the file sound.
bool soundFile(const std::string& path) {
    std::string command = "python3 " ORVEX_SOURCE_DIR "/tools/orvcheck.py --strict '" + path + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

class OpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* r = getenv("XDG_RUNTIME_DIR")) savedRuntime = r;
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        name = uniqueName("open");
        file = data.file("books.orv");
        lastMessage.clear();
    }
    // The tests that follow in this process use the program's runtime folder again, not this removed one.
    void TearDown() override { setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1); }
    std::string savedRuntime;
    std::unique_ptr<dbDatabase> database(dbDatabase::dbAccessType access = dbDatabase::dbAllAccess) {
        auto db = std::make_unique<dbDatabase>(access, smallFile, 4 * 1024 * 1024, 8194);
        db->setErrorHandler(recordError);
        return db;
    }
    // A clean new database file.
    void makeFile(const std::string& path) {
        auto db = database();
        ASSERT_TRUE(db->open(name.c_str(), path.c_str())) << lastMessage;
        db->close();
    }
    // Opens and closes; "" when it opened, else the printed message.
    std::string tryOpen(const std::string& path, dbDatabase::dbAccessType access = dbDatabase::dbAllAccess) {
        auto db = database(access);
        lastMessage.clear();
        if (!db->open(name.c_str(), path.c_str())) return lastMessage;
        db->close();
        return "";
    }
    std::vector<std::string> env() const { return {"XDG_RUNTIME_DIR=" + runtime.path()}; }
    std::string openIn(PeerProcess& p, int timeoutMs = 10000) { return p.call("open " + name + " " + file, timeoutMs); }
    bool runtimeFolderEmpty() {
        std::string folder = runtime.path() + "/orvex";
        for (const char* suffix : {".lock", ".dm"}) {
            struct stat st;
            if (stat((folder + "/" + monitorFileCode(name) + suffix).c_str(), &st) == 0) return false;
        }
        return true;
    }

    TempFolder runtime, data;
    std::string name, file;
};

}  // namespace

TEST_F(OpenTest, NewFileIsCreatedAndClosedClean) {
    auto db = database();
    ASSERT_TRUE(db->open(name.c_str(), file.c_str())) << lastMessage;
    EXPECT_EQ(db->attachCount(), 1);
    EXPECT_EQ(readHeader(file).dirty, 1u) << "a file being created stays dirty until a clean close";
    db->close();
    dbDatabaseHeader h = readHeader(file);
    EXPECT_EQ(h.dirty, 0u);
    EXPECT_EQ(h.initialized, 1u);
    EXPECT_EQ(h.fileSize, smallFile);
    EXPECT_TRUE(runtimeFolderEmpty()) << "the last close removes the shared objects";
    // The same object opens again, read-only this time through another object.
    ASSERT_TRUE(db->open(name.c_str(), file.c_str())) << lastMessage;
    db->closeIfOpened();
    EXPECT_FALSE(db->isOpen());
    db->closeIfOpened();
    EXPECT_EQ(tryOpen(file, dbDatabase::dbReadOnly), "");
}

TEST_F(OpenTest, AnyDatabaseNameStaysInsideTheRuntimeFolder) {
    name = "../../" + uniqueName("x y") + "/\xE6\x9B\xB8";
    auto db = database();
    ASSERT_TRUE(db->open(name.c_str(), file.c_str())) << lastMessage;
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(runtime.path())) {
        entries.push_back(e.path().string());
    }
    EXPECT_EQ(entries.size(), 4u);  // the folder, the lock file, the monitor and the file's owner note
    for (const std::string& e : entries) EXPECT_EQ(e.rfind(runtime.path() + "/orvex", 0), 0u) << e;
    db->close();
    EXPECT_TRUE(runtimeFolderEmpty());
}

TEST_F(OpenTest, RefusalsSayWhyAndLeaveNothingBehind) {
    makeFile(file);
    std::vector<char> clean = readAll(file);
    dbDatabaseHeader h = readHeader(file);
    // The roots in the header: the committed one and the working one.
    const off_t committedAt = off_t(offsetof(dbDatabaseHeader, root) + sizeof(dbHeaderRoot) * h.currentRoot);
    const off_t workingAt = off_t(offsetof(dbDatabaseHeader, root) + sizeof(dbHeaderRoot) * (1 - h.currentRoot));
    uint32_t metaPos;
    std::memcpy(&metaPos, clean.data() + h.root[h.currentRoot].indexOffset + 4 * dbMetaTableId, 4);
    struct Case {
        const char* what;
        std::vector<std::pair<off_t, uint32_t>> patch;
        dbDatabase::dbAccessType access;
        const char* message;
    } cases[] = {
        {"root index 2", {{0x04, 2}}, dbDatabase::dbAllAccess, "Database file was corrupted: invalid root index"},
        {"size differs", {{0x00, smallFile * 2}}, dbDatabase::dbAllAccess,
         "Database file was corrupted: file size in header differs from actual file size"},
        {"version 329 mode 0", {{0x40, 3}, {0x44, 29}, {0x48, 0}}, dbDatabase::dbAllAccess, "Incompatible database mode"},
        {"version 328 mode 0", {{0x40, 3}, {0x44, 28}, {0x48, 0}}, dbDatabase::dbAllAccess, ""},
        {"dirty read-only", {{0x08, 1}}, dbDatabase::dbReadOnly, "Can not open dirty file in read only mode"},
        {"dirty concurrent read", {{0x08, 1}}, dbDatabase::dbConcurrentRead, "Can not open dirty file in read only mode"},
        {"uninitialised read-only", {{0x0C, 0}}, dbDatabase::dbReadOnly,
         "Can not open uninitialized file in read only mode"},
        // The recovery would write the working index over the Metatable.
        {"dirty, shadow area over an object", {{0x08, 1}, {committedAt + 4, metaPos}}, dbDatabase::dbAllAccess,
         "Database file was corrupted: invalid shadow index"},
        // A clean file's working root that keeps the rules yet contradicts the committed root: which of the two
        // was damaged is open, so the file is refused rather than either root used.
        {"clean, working index over an object", {{workingAt, metaPos}}, dbDatabase::dbAllAccess,
         "Database file was corrupted: the two roots disagree"},
        {"object beyond the end", {{off_t(h.root[h.currentRoot].indexOffset + 4 * dbMetaTableId), smallFile - 16}},
         dbDatabase::dbAllAccess, "Database file was corrupted: invalid Metatable"},
    };
    for (const Case& c : cases) {
        writeAll(file, clean);
        for (auto [offset, value] : c.patch) patchWord(file, offset, value);
        std::vector<char> before = readAll(file);
        EXPECT_EQ(tryOpen(file, c.access), c.message) << c.what;
        if (c.message[0] != 0) {
            EXPECT_EQ(readAll(file), before) << c.what << ": a refused file must stay unchanged";
        }
        EXPECT_TRUE(runtimeFolderEmpty()) << c.what;
    }
    // A file too long for the format's 32-bit offsets (sparse: no disk is used).
    ASSERT_EQ(truncate(file.c_str(), off_t(4) << 30), 0);
    EXPECT_EQ(tryOpen(file), "Database file was corrupted: file is 4 GiB or longer");
    // An empty file opened read-only is not a database yet either, and is not made one.
    writeAll(file, {});
    EXPECT_EQ(tryOpen(file, dbDatabase::dbReadOnly), "Can not open uninitialized file in read only mode");
    EXPECT_EQ(readAll(file).size(), 0u);
    // A refused open leaves the object reusable.
    auto db = database();
    writeAll(file, clean);
    patchWord(file, 0x04, 2);
    EXPECT_FALSE(db->open(name.c_str(), file.c_str()));
    writeAll(file, clean);
    EXPECT_TRUE(db->open(name.c_str(), file.c_str())) << lastMessage;
    EXPECT_EQ(db->attachCount(), 1);
    db->close();
}

TEST_F(OpenTest, ForeignFilesAreRefusedAndUnchanged) {
    std::mt19937 random(42);
    std::vector<char> noise(1024 * 1024);
    for (char& c : noise) c = char(random());
    std::string text = "Bank statement 2026/11\r\nOpening balance 1,234.00\r\n";
    std::vector<char> textFile(text.begin(), text.end());
    std::vector<char> zeroTail(smallFile, 0);  // looks new but is not a size this engine makes
    zeroTail.resize(smallFile + 100);
    std::vector<char> otherFormat(smallFile, 0);  // not initialised, format words of another engine
    uint32_t words[3] = {4, 1, 68};
    std::memcpy(otherFormat.data() + 0x40, words, sizeof words);
    for (const auto& [what, bytes] : {std::pair{"random bytes", noise}, std::pair{"text", textFile},
                                      std::pair{"odd size", zeroTail}, std::pair{"other format", otherFormat}}) {
        std::string path = data.file(std::string(what) + ".orv");
        writeAll(path, bytes);
        std::string message = tryOpen(path);
        EXPECT_EQ(message.rfind("Database file was corrupted: ", 0), 0u) << what << ": " << message;
        EXPECT_EQ(readAll(path), bytes) << what;
        EXPECT_TRUE(runtimeFolderEmpty()) << what;
    }
}

using testsupport::standing;

// The database file is missing or a regular file (links followed); anything else is refused, in either
// access, without blocking, with the file's name and what stands there, and left as it is: no new file is
// laid out in its place, none is made beside it and no runtime object stays.
TEST_F(OpenTest, OnlyAMissingOrRegularFileIsTaken) {
    testsupport::HangGuard guard;
    for (const auto& c : testsupport::hostileFilesAndLinks()) {
        for (auto access : {dbDatabase::dbAllAccess, dbDatabase::dbReadOnly}) {
            SCOPED_TRACE(std::string(c.what) + (access == dbDatabase::dbReadOnly ? ", read-only" : ""));
            TempFolder folder;
            const std::string path = folder.file("books.orv");
            ASSERT_TRUE(c.make(path));
            const std::string before = standing(path);
            const auto entries = [&] {
                std::vector<std::string> names;
                for (const auto& e : std::filesystem::directory_iterator(folder.path()))
                    names.push_back(e.path());
                std::sort(names.begin(), names.end());
                return names;
            };
            const std::vector<std::string> there = entries();
            const std::string message = tryOpen(path, access);
            EXPECT_EQ(message.rfind("Failed to ", 0), 0u) << message;
            EXPECT_NE(message.find(path + ": it is " + c.reason), std::string::npos) << message;
            EXPECT_EQ(standing(path), before);
            EXPECT_EQ(entries(), there) << "something was made beside it";
            EXPECT_TRUE(runtimeFolderEmpty());
        }
    }
    // A link to a regular database file is the file.
    makeFile(file);
    const std::string link = data.file("link.orv");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string before = standing(link);
    EXPECT_EQ(tryOpen(link), "");
    EXPECT_EQ(standing(link), before);
}

// A new file gets the mode 0666 less the umask, whatever stood under the name before (an empty file of its
// own mode is laid out anew).
TEST_F(OpenTest, ANewFileGetsTheUmasksMode) {
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        for (bool emptyFirst : {false, true}) {
            SCOPED_TRACE(std::to_string(mask) + (emptyFirst ? " over an empty file" : ""));
            ::unlink(file.c_str());
            if (emptyFirst) {
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::fchmod(fd, 0666), 0);
                ::close(fd);
            }
            const mode_t saved = ::umask(mask);
            const std::string message = tryOpen(file);
            ::umask(saved);
            ASSERT_EQ(message, "");
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
            EXPECT_EQ(readHeader(file).initialized, 1u);
        }
    }
}

// A file that cannot be opened or made is named, with why: a read-only file, a read-only folder, a full disk.
TEST_F(OpenTest, AFileThatCannotBeOpenedOrMadeIsNamedWithWhy) {
    // Checked as a user other than root, whom file modes do not stop: in a child process of its own when the
    // test runs as root.
    const auto asUser = [&](const std::function<std::string()>& work) -> std::string {
        if (::getuid() != 0) return work();
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return "no pipe";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            std::string out =
                ::setgid(65534) == 0 && ::setuid(65534) == 0 ? work() : "cannot become another user";
            if (::write(pipeFds[1], out.data(), out.size()) < 0) _exit(2);
            _exit(0);
        }
        ::close(pipeFds[1]);
        std::string out;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return out;
    };
    // Everyone may pass through the folders; the runtime folder belongs to the user who opens.
    ASSERT_EQ(::chmod(data.path().c_str(), 0755), 0);
    const std::string runtimeFolder = data.file("runtime");
    ASSERT_EQ(::mkdir(runtimeFolder.c_str(), 0700), 0);
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(runtimeFolder.c_str(), 65534, 65534), 0);
    }
    const auto openAsUser = [&](const std::string& path) {
        return asUser([&] {
            setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
            return tryOpen(path);
        });
    };

    makeFile(file);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const std::vector<char> bytes = readAll(file);
    EXPECT_EQ(openAsUser(file),
              "Failed to open database file: " + file + ": Permission denied (the file is read-only)");
    EXPECT_EQ(readAll(file), bytes);

    const std::string closed = data.file("closed");
    ASSERT_EQ(::mkdir(closed.c_str(), 0555), 0);
    const std::string missing = closed + "/books.orv";
    EXPECT_EQ(openAsUser(missing), "Failed to create database file: " + missing +
                                       ": Permission denied (the folder " + closed + " is read-only)");
    EXPECT_EQ(standing(missing), "nothing");

    // A file system too small for a new file (a tmpfs, where one can be mounted).
    TempFolder mountPoint;
    if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=64k") == 0) {
        const std::string full = mountPoint.file("books.orv");
        const std::string message = tryOpen(full);
        ::umount(mountPoint.path().c_str());
        EXPECT_EQ(message, "Failed to create database file: " + full + ": No space left on device");
    }
}

// Only a file that the open finds missing or empty is laid out. A non-empty file whose header is not initialised
// may be a creation cut short, but just as well books whose header was damaged: it is refused and left as it is.
TEST_F(OpenTest, OnlyAnEmptyOrMissingFileIsLaidOut) {
    struct Case {
        const char* what;
        size_t size;
        uint32_t format[3];
        bool laidOut;
    } cases[] = {
        {"missing", 0, {0, 0, 0}, true},
        {"empty", 0, {0, 0, 0}, true},
        {"zero-filled", smallFile, {0, 0, 0}, false},
        {"format written", 2 * smallFile, {3, 62, 68}, false},
    };
    for (const Case& c : cases) {
        std::vector<char> bytes(c.size, 0);
        if (c.size != 0) std::memcpy(bytes.data() + 0x40, c.format, sizeof c.format);
        unlink(file.c_str());
        if (std::string(c.what) != "missing") writeAll(file, bytes);
        if (!c.laidOut) {
            EXPECT_EQ(tryOpen(file).rfind("Database file was corrupted: ", 0), 0u) << c.what;
            EXPECT_EQ(readAll(file), bytes) << c.what;
            continue;
        }
        EXPECT_EQ(tryOpen(file), "") << c.what;
        dbDatabaseHeader h = readHeader(file);
        EXPECT_EQ(h.initialized, 1u) << c.what;
        EXPECT_EQ(h.fileSize, std::max<uint32_t>(smallFile, uint32_t(c.size))) << c.what;
        EXPECT_EQ(h.versionNumber(), 362u) << c.what;
    }
}

TEST_F(OpenTest, DirtyFileIsRecoveredFromTheCommittedRoot) {
    makeFile(file);
    // A transaction that never committed: the working root has more handles, another free chain, its own
    // index area and changed entries; the committed root is what the file must come back to.
    dbDatabaseHeader h = readHeader(file);
    const uint32_t root = h.currentRoot;
    ASSERT_EQ(root, 1u) << "a new file holds the schema load's commit";
    const dbHeaderRoot committed = h.root[root];
    const off_t workingAt = off_t(offsetof(dbDatabaseHeader, root) + sizeof(dbHeaderRoot) * (1 - root));
    patchWord(file, 0x08, 1);                                               // dirty
    patchWord(file, workingAt + 16, committed.handleCount + 5);             // working handleCount
    patchWord(file, workingAt + 20, dbFirstUserId + 2);                     // working freeHandleHead
    patchWord(file, committed.shadowOffset + 4 * dbFirstUserId, 0x5550);    // a new object in the working index
    patchWord(file, committed.shadowOffset + 4 * dbMetaTableId, 0x7770);    // a moved Metatable
    patchWord(file, 0x00, 0);                                               // fileSize, rewritten by recovery

    auto db = database();
    ASSERT_TRUE(db->open(name.c_str(), file.c_str())) << lastMessage;
    db->close();

    std::vector<char> bytes = readAll(file);
    dbDatabaseHeader after = readHeader(file);
    EXPECT_EQ(after.dirty, 0u);
    EXPECT_EQ(after.fileSize, smallFile);
    EXPECT_EQ(after.currentRoot, root);
    const dbHeaderRoot& c = after.root[root];
    const dbHeaderRoot& w = after.root[1 - root];
    EXPECT_EQ(w.handleCount, c.handleCount);
    EXPECT_EQ(w.freeHandleHead, c.freeHandleHead);
    EXPECT_EQ(w.indexOffset, c.shadowOffset);
    EXPECT_EQ(w.shadowOffset, c.indexOffset);
    EXPECT_EQ(w.indexCapacity, c.shadowCapacity);
    EXPECT_EQ(std::memcmp(bytes.data() + w.indexOffset, bytes.data() + c.indexOffset, size_t(c.handleCount) * 4), 0)
        << "the working index must equal the committed one";
    EXPECT_TRUE(soundFile(file));
}

TEST_F(OpenTest, CloseLeavesTheFileDirtyWhileAnotherProcessWrites) {
    PeerProcess a(env()), b(env());
    ASSERT_EQ(openIn(a), "ok attach=1");
    ASSERT_EQ(openIn(b), "ok attach=2");
    ASSERT_EQ(a.call("exclusive"), "ok");
    EXPECT_EQ(b.call("close"), "ok");
    EXPECT_EQ(readHeader(file).dirty, 1u) << "a writer is at work: the file is not clean";
    EXPECT_EQ(a.call("release"), "ok");
    EXPECT_EQ(a.call("close"), "ok");
    EXPECT_EQ(readHeader(file).dirty, 0u);
}

TEST_F(OpenTest, SecondProcessAttachesAndKilledHoldersAreRecoveredAtOnce) {
    {
        PeerProcess a(env()), b(env());
        ASSERT_EQ(openIn(a), "ok attach=1");
        ASSERT_EQ(openIn(b), "ok attach=2");
        ASSERT_EQ(a.call("scribble"), "ok");  // a change, never committed
        ASSERT_NE(b.call("counts").find("attach=2"), std::string::npos);
        a.kill();
        b.kill();
    }
    dbDatabaseHeader crashed = readHeader(file);
    ASSERT_EQ(crashed.dirty, 1u);
    ASSERT_NE(crashed.root[1].handleCount, crashed.root[0].handleCount);
    // Nobody is left: the next opener sets the monitor up afresh at once and recovers the file.
    PeerProcess c(env());
    EXPECT_EQ(openIn(c, 3000), "ok attach=1");
    EXPECT_EQ(c.call("counts"),
              "readers=0 writers=0 readersWaiting=0 writersWaiting=0 upgrade=0 attach=1 recoveries=0 mine=-");
    EXPECT_EQ(c.call("close"), "ok");
    dbDatabaseHeader recovered = readHeader(file);
    EXPECT_EQ(recovered.dirty, 0u);
    EXPECT_EQ(recovered.root[1].handleCount, recovered.root[0].handleCount);
    EXPECT_EQ(recovered.root[1].freeHandleHead, recovered.root[0].freeHandleHead);
    EXPECT_TRUE(soundFile(file));
}

namespace {

struct Counted {
    int32_t n;

    ORVEX_DESCRIBE(Counted, ORVEX_FIELD(n))
};

}  // namespace

// A select whose lock cannot be taken (its upgrade would deadlock with another process's) reaches the program:
// the select keeps error 7 and selects nothing, the checked select throws it.
TEST_F(OpenTest, ASelectWhoseLockCannotBeTakenFailsAsAnError) {
    dbTypedTable<Counted> table;
    auto db = database();
    ASSERT_TRUE(db->open(name.c_str(), file.c_str())) << lastMessage;
    storeRecord(Counted{1});
    db->commit();
    PeerProcess a(env());
    ASSERT_EQ(openIn(a), "ok attach=2");
    dbCursor<Counted> reading(dbCursorReadOnly);
    ASSERT_EQ(reading.checkedSelectWhere("n > 0"), 1);  // holds the shared lock for the transaction
    ASSERT_EQ(a.call("shared"), "ok");
    a.send("exclusive");
    EXPECT_FALSE(a.reply(300).has_value()) << "the peer waits to upgrade";

    dbCursor<Counted> writing(dbCursorWritable);
    EXPECT_EQ(writing.selectWhere("n > 0"), 0);
    ASSERT_TRUE(writing.selectError().has_value());
    EXPECT_EQ(writing.selectError()->getErrCode(), dbDeadlock);
    try {
        writing.checkedSelectWhere("n > 0");
        ADD_FAILURE() << "the failed lock passed for an empty result";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbDeadlock);
    }
    db->rollback();  // gives up the shared lock: the peer's upgrade goes through
    EXPECT_EQ(a.reply(5000).value_or("<none>"), "ok");
    EXPECT_EQ(a.call("release"), "ok");
    EXPECT_EQ(a.call("close"), "ok");
    db->close();
}

TEST_F(OpenTest, SecondUpgraderGetsTheDeadlockText) {
    PeerProcess a(env()), b(env());
    ASSERT_EQ(openIn(a), "ok attach=1");
    ASSERT_EQ(openIn(b), "ok attach=2");
    ASSERT_EQ(a.call("shared"), "ok");
    ASSERT_EQ(b.call("shared"), "ok");
    a.send("exclusive");
    EXPECT_FALSE(a.reply(300).has_value());
    EXPECT_EQ(b.call("exclusive"), "error 7 Deadlock is caused by upgrading shared locks to exclusive");
    EXPECT_NE(b.call("counts").find("readers=2 writers=0 readersWaiting=0 writersWaiting=1 upgrade=1 attach=2"),
              std::string::npos);
    EXPECT_NE(b.call("counts").find("mine=r"), std::string::npos) << "the second upgrader keeps its shared lock";
    EXPECT_EQ(b.call("release"), "ok");
    EXPECT_EQ(a.reply().value_or(""), "ok");
}

TEST_F(OpenTest, WaitingWriterBlocksNewReaders) {
    PeerProcess a(env()), b(env()), c(env());
    ASSERT_EQ(openIn(a), "ok attach=1");
    ASSERT_EQ(openIn(b), "ok attach=2");
    ASSERT_EQ(openIn(c), "ok attach=3");
    ASSERT_EQ(a.call("shared"), "ok");
    b.send("exclusive");
    EXPECT_FALSE(b.reply(300).has_value());
    c.send("shared");
    EXPECT_FALSE(c.reply(300).has_value()) << "a reader must not pass a waiting writer";
    EXPECT_EQ(a.call("release"), "ok");
    EXPECT_EQ(b.reply().value_or(""), "ok");
    EXPECT_FALSE(c.reply(200).has_value());
    EXPECT_EQ(b.call("release"), "ok");
    EXPECT_EQ(c.reply().value_or(""), "ok");
}

// A writer killed with an uncommitted change: whether the survivor finds it dead through the time-out or, without
// one, because its process is gone (also when it died inside the monitor section), the survivor's waiting lock
// succeeds and the file is back at its last committed state.
TEST_F(OpenTest, KilledWriterIsRolledBackForTheSurvivor) {
    struct Case {
        const char* timeout;
        bool inSection;
    };
    for (const Case& c : {Case{"150", false}, Case{"-1", false}, Case{"-1", true}}) {
        SCOPED_TRACE(std::string("time-out ") + c.timeout + (c.inSection ? ", killed in the monitor section" : ""));
        {
            PeerProcess a(env()), b(env());
            ASSERT_EQ(a.call("open " + name + " " + file + " 1 " + c.timeout), "ok attach=1");
            ASSERT_EQ(b.call("open " + name + " " + file + " 1 " + c.timeout), "ok attach=2");
            ASSERT_EQ(a.call("scribble"), "ok");  // holds the exclusive lock with an uncommitted change
            if (c.inSection) {
                ASSERT_EQ(a.call("hold-section"), "held");
            }
            b.send("exclusive");
            if (std::string(c.timeout) == "-1") {
                EXPECT_FALSE(b.reply(300).has_value()) << "the writer is alive";
            }
            const auto killed = std::chrono::steady_clock::now();
            a.kill();
            EXPECT_EQ(b.reply(1000).value_or("<still blocked>"), "ok");
            EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(1));
            EXPECT_NE(b.call("counts").find("writers=1 readersWaiting=0 writersWaiting=0 upgrade=0"), std::string::npos);
            EXPECT_EQ(b.call("release"), "ok");
            EXPECT_EQ(b.call("close"), "ok");
        }
        dbDatabaseHeader h = readHeader(file);
        EXPECT_EQ(h.root[1].handleCount, h.root[0].handleCount);
        EXPECT_EQ(h.root[1].freeHandleHead, h.root[0].freeHandleHead);
        std::vector<char> bytes = readAll(file);
        EXPECT_EQ(std::memcmp(bytes.data() + h.root[1].indexOffset, bytes.data() + h.root[0].indexOffset,
                              size_t(h.root[0].handleCount) * 4),
                  0);
    }
}

TEST_F(OpenTest, WriterTakenOverAfterTheTimeOutFindsItsLockRevoked) {
    PeerProcess a(env()), b(env());
    ASSERT_EQ(a.call("open " + name + " " + file + " 1 150"), "ok attach=1");
    ASSERT_EQ(b.call("open " + name + " " + file + " 1 150"), "ok attach=2");
    ASSERT_EQ(a.call("exclusive"), "ok");
    EXPECT_EQ(b.call("exclusive", 5000), "ok") << "a writer silent for the time-out is presumed dead";
    EXPECT_EQ(a.call("exclusive"), "error 9 Lock is revoked by some other client");
}

TEST_F(OpenTest, ThreadsOfOneProcessShareTheLock) {
    auto db = database();
    ASSERT_TRUE(db->open(name.c_str(), file.c_str())) << lastMessage;
    ASSERT_TRUE(db->acquireLock(0));
    std::atomic<int> stage{0};
    std::thread writer([&] {
        stage = 1;
        bool ok = db->acquireLock(1);  // waits for the main thread's shared lock
        stage = ok ? 2 : -1;
        db->detachThread();
    });
    while (stage.load() == 0) usleep(1000);
    usleep(100000);
    EXPECT_EQ(stage.load(), 1) << "the writer must wait for the reader of another thread";
    db->releaseLock(db->getThreadContext());
    writer.join();
    EXPECT_EQ(stage.load(), 2);
    EXPECT_TRUE(db->acquireLock(1));
    db->close();
    EXPECT_TRUE(runtimeFolderEmpty());
}

TEST_F(OpenTest, ConcurrentUpdatersTakeTurns) {
    PeerProcess a(env()), b(env());
    ASSERT_EQ(a.call("open " + name + " " + file + " 3"), "ok attach=1");
    ASSERT_EQ(b.call("open " + name + " " + file + " 3"), "ok attach=2");
    ASSERT_EQ(a.call("shared"), "ok");
    b.send("shared");
    EXPECT_FALSE(b.reply(300).has_value()) << "one updating transaction at a time";
    EXPECT_EQ(a.call("release"), "ok");
    EXPECT_EQ(b.reply().value_or(""), "ok");
    EXPECT_EQ(b.call("release"), "ok");
}

TEST_F(OpenTest, GrowthByOneProcessIsSeenByAnother) {
    PeerProcess a(env()), b(env());
    ASSERT_EQ(openIn(a), "ok attach=1");
    ASSERT_EQ(openIn(b), "ok attach=2");
    EXPECT_EQ(b.call("size"), "size=8388608 mapped=8388608 version=1");
    EXPECT_EQ(a.call("grow 9000000"), "ok size=16777216 mapped=16777216 version=2");
    EXPECT_EQ(a.call("release"), "ok");
    EXPECT_EQ(b.call("shared"), "ok");
    EXPECT_EQ(b.call("size"), "size=16777216 mapped=16777216 version=2");
    EXPECT_EQ(b.call("release"), "ok");
    // A third process attaching later maps the grown file at once.
    PeerProcess c(env());
    ASSERT_EQ(openIn(c), "ok attach=3");
    EXPECT_EQ(c.call("size"), "size=16777216 mapped=16777216 version=2");
}

TEST_F(OpenTest, FailedAttachGivesBackItsAttachment) {
    PeerProcess a(env()), b(env());
    ASSERT_EQ(openIn(a), "ok attach=1");
    // The file no longer has the size its header records: an attacher's first mapping fails.
    ASSERT_EQ(truncate(file.c_str(), 9 * 1024 * 1024), 0);
    EXPECT_EQ(openIn(b), "error 5 File size is not matched");
    EXPECT_NE(a.call("counts").find("attach=1"), std::string::npos) << a.call("counts");
    EXPECT_EQ(a.call("close"), "ok");
    EXPECT_TRUE(runtimeFolderEmpty());
}

// Copies of a real file, each damaged in its header, roots, index or Metatable: every open either succeeds or
// refuses, and a refused file is left exactly as it was. `ORVEX_DAMAGED_COPIES=1000` for the full run (run it
// in the sanitizer build); torture_damaged_open runs it longer.
TEST_F(OpenTest, DamagedCopiesOpenOrFailCleanly) {
    const char* env = std::getenv("ORVEX_DAMAGED_COPIES");
    const int copies = env != nullptr ? std::atoi(env) : 250;
    DamageRun run = runDamagedCopies(data.path(), name, copies);
    EXPECT_EQ(run.copies, copies);
    for (const std::string& fault : run.faults) ADD_FAILURE() << fault;
    EXPECT_GT(run.opened, 0);
    EXPECT_LT(run.opened, copies);
    EXPECT_GE(run.refusals.size(), 5u) << "the damage must reach several different checks";
    EXPECT_TRUE(runtimeFolderEmpty());
}

// Clean copies whose working root was damaged as well as something the schema load refuses: the open rebuilds
// the working root before the schema load, and a refused copy must still be left exactly as it was.
TEST_F(OpenTest, ACleanCopyRefusedAfterItsWorkingRootWasRebuiltIsLeftAsItWas) {
    for (const int copy : {6976, 11964, 14100, 14362, 14892, 16146}) {
        SCOPED_TRACE(copy);
        DamageRun run = runDamagedCopies(data.path(), name, 1, copy);
        EXPECT_EQ(run.copies, 1);
        for (const std::string& fault : run.faults) ADD_FAILURE() << fault;
    }
    EXPECT_TRUE(runtimeFolderEmpty());
}
