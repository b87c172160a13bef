// The mapped file: creation and sizes at open, growth in place, refused growth, flush, the anonymous mode,
// touch and the sequential mode.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvex.h"
#include "support/dirty_pages.h"
#include "support/recording_file.h"
#include "common/temp_dir.h"

using namespace orvex;
using orvex::testing::dirtyKilobytes;
using orvex::testing::storeTakesFault;
using orvex::testing::RecordingFile;
using orvex::testing::TempDir;

namespace {

constexpr size_t MiB = 1024 * 1024;

// Gives -1 when stat fails, so a missing file is not mistaken for an empty one.
off_t fileLength(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void writeFile(const std::string& path, size_t size, char fill) {
    std::ofstream out(path, std::ios::binary);
    std::string data(size, fill);
    out.write(data.data(), std::streamsize(data.size()));
}

bool allBytesAre(const char* p, size_t n, char value) {
    for (size_t i = 0; i < n; i++) {
        if (p[i] != value) return false;
    }
    return true;
}

// The struct starts zeroed, so a failed stat reads as time 0 and fails the checks for a recent
// time.
timespec modificationTime(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

// Nanoseconds count too: writes a few milliseconds apart usually share the same second.
bool sameTime(timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

TEST(FileTest, MissingFileIsCreatedZeroFilledAtTheAskedSize) {
    TempDir dir;
    const std::string path = dir.file("new.orv");
    // This is 1052772 bytes, 100 past a 4096-byte boundary, so a size rounded to whole pages would
    // fail the checks below.
    const size_t asked = MiB + 4096 + 100;
    dbFile file;
    ASSERT_EQ(file.open(path.c_str(), "new.1", 0, asked), 0);
    EXPECT_EQ(file.getSize(), asked);
    EXPECT_EQ(fileLength(path), off_t(asked));
    EXPECT_TRUE(allBytesAre(static_cast<char*>(file.getAddress()), asked, 0));
    EXPECT_EQ(file.close(), 0);
}

TEST(FileTest, ExistingFileKeepsItsSizeWhateverSizeIsAsked) {
    struct Case {
        size_t existing;
        size_t asked;
    } cases[] = {{300 * 1024, MiB}, {3 * MiB + 17, MiB}, {MiB, 0}};
    // The cases cover a file smaller than the asked size, a larger one that ends 17 bytes into a
    // page, and an asked size of zero.
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("old.orv");
        writeFile(path, c.existing, 'k');
        dbFile file;
        ASSERT_EQ(file.open(path.c_str(), "old.1", 0, c.asked), 0) << c.existing;
        EXPECT_EQ(file.getSize(), c.existing);
        EXPECT_EQ(fileLength(path), off_t(c.existing));
        EXPECT_TRUE(allBytesAre(static_cast<char*>(file.getAddress()), c.existing, 'k')) << c.existing;
    }
}

TEST(FileTest, GrowthKeepsContentsAndBaseAddress) {
    TempDir dir;
    const std::string path = dir.file("grow.orv");
    dbFile file;
    ASSERT_EQ(file.open(path.c_str(), "grow.1", 0, MiB), 0);
    char* base = static_cast<char*>(file.getAddress());
    // The step is just under 4096, so every 4 KiB page gets a mark, at a shifting offset. Values
    // run from 1 to 251 and are never 0, so a page that growth zeroed would show. Offset 4093, for
    // example, holds 4093 % 251 + 1 = 78.
    for (size_t i = 0; i < MiB; i += 4093) base[i] = char(i % 251 + 1);

    ASSERT_EQ(file.setSize(64 * MiB, "grow.2", true), 0);
    // Pointers into the view must survive growth, which is why base is used from here on without
    // being fetched again.
    EXPECT_EQ(file.getAddress(), base);
    EXPECT_EQ(file.getSize(), 64 * MiB);
    EXPECT_EQ(fileLength(path), off_t(64 * MiB));
    for (size_t i = 0; i < MiB; i += 4093) ASSERT_EQ(base[i], char(i % 251 + 1)) << i;
    EXPECT_TRUE(allBytesAre(base + MiB, 63 * MiB, 0));
    base[64 * MiB - 1] = 'z';  // the whole new range is usable
    ASSERT_EQ(file.flush(), 0);
    ASSERT_EQ(file.close(), 0);

    dbFile again;
    // The asked size of 1 MiB has no effect here, because the file already exists with 64 MiB.
    ASSERT_EQ(again.open(path.c_str(), "grow.2", 0, MiB), 0);
    ASSERT_EQ(again.getSize(), 64 * MiB);
    EXPECT_EQ(static_cast<char*>(again.getAddress())[4093], char(4093 % 251 + 1));
    EXPECT_EQ(static_cast<char*>(again.getAddress())[64 * MiB - 1], 'z');
}

TEST(FileTest, GrowthToSizeAnotherProcessMadeKeepsItsBytes) {
    TempDir dir;
    const std::string path = dir.file("shared.orv");
    dbFile first, second;
    ASSERT_EQ(first.open(path.c_str(), "shared.1", 0, MiB), 0);
    ASSERT_EQ(second.open(path.c_str(), "shared.1", 0, MiB), 0);
    // Only the first object grows the file; the second still has its 1 MiB view when the mark is
    // written beyond it.
    ASSERT_EQ(first.setSize(2 * MiB, "shared.2", true), 0);
    static_cast<char*>(first.getAddress())[MiB + 5] = 'q';
    // The second view catches up with the grown file without zeroing what the first one wrote.
    ASSERT_EQ(second.setSize(2 * MiB, "shared.2", true), 0);
    EXPECT_EQ(static_cast<char*>(second.getAddress())[MiB + 5], 'q');
    // The reverse direction shows that both views still share the same pages after each has grown.
    static_cast<char*>(second.getAddress())[7] = 'w';
    EXPECT_EQ(static_cast<char*>(first.getAddress())[7], 'w');
}

// Runs in a child process with SIGXFSZ ignored and a 2 MiB file-size limit: growth past the limit must be
// an error that leaves the 1 MiB view as it was. Returns what went wrong, or an empty text.
static std::string growthPastFileSizeLimit(const std::string& path) {
    // The default action of SIGXFSZ ends the process; with the signal ignored, the refused system
    // call returns EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are both lowered, and they bind the whole process, so this must not run
    // in the process that runs the other tests.
    rlimit limit{2 * MiB, 2 * MiB};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    RecordingFile file;
    if (file.open(path.c_str(), "limited.1", 0, MiB) != 0) return "open failed";
    char* base = static_cast<char*>(file.getAddress());
    std::memset(base, 'm', MiB);
    int err = file.setSize(8 * MiB, "limited.2", true);
    if (err != EFBIG) return "setSize past the limit gave " + std::to_string(err);
    if (file.getAddress() != base || file.getSize() != MiB) return "the view changed";
    // A growth that fails halfway must not leave the file longer than the view.
    if (fileLength(path) != off_t(MiB)) return "the file length changed to " + std::to_string(fileLength(path));
    if (!allBytesAre(base, MiB, 'm')) return "the contents changed";
    base[MiB - 1] = 'e';  // still writable
    if (file.flush() != 0) return "flush after the refusal failed";
    // Exactly 2 MiB is still within the limit, so this also shows that the refusal left the object
    // able to grow.
    if (file.setSize(2 * MiB, "limited.2", true) != 0) return "growth up to the limit failed";
    if (base[MiB - 1] != 'e' || base[2 * MiB - 1] != 0) return "contents after growth up to the limit";
    return "";
}

TEST(FileTest, GrowthRefusedByFileSizeLimitIsAnErrorAndKeepsTheOldView) {
    // In this style the child starts the test binary afresh and runs this test again up to the
    // exit check, so it does not inherit threads or state from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = dir.file("limited.orv");
    // The child must exit with 0 and print nothing: the pattern matches only empty output, so a
    // reported problem fails the match and appears in the failure message.
    EXPECT_EXIT(
        {
            std::string problem = growthPastFileSizeLimit(path);
            std::fprintf(stderr, "%s", problem.c_str());
            std::_Exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// Runs check in a forked child; its text (empty = passed) comes back through a pipe. Exit status 77 in the
// child means the check could not be set up here.
static int inChild(std::string (*check)(const std::string&), const std::string& arg, std::string& problem) {
    int fds[2];
    // The value -1 is neither 0 nor 77, so the caller reports a failure rather than a pass or a
    // skip.
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string text = check(arg);
        int status = text == "unavailable" ? 77 : text.empty() ? 0 : 1;
        // For a passed check the text is empty and the write returns 0, which leaves the status
        // alone.
        if (::write(fds[1], text.data(), text.size()) < 0) status = 1;
        // Leaving without destructors or exit handlers keeps the child from removing the parent's
        // temporary folder or flushing output buffers it inherited.
        std::_Exit(status);
    }
    ::close(fds[1]);
    char buffer[512];
    // The loop ends at end of file, which comes only because the parent has closed its own write
    // end. Reading before waitpid also keeps a child with a long text from blocking on a full pipe
    // while the parent waits for it.
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) problem.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal maps to 128 plus its number, so a segmentation fault (11) gives 139 and
    // cannot pass for 0, 1 or 77.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a private mount namespace, a 3 MiB tmpfs stands for a nearly full disk: growth past it must be an
// error that leaves the old view and the file's length as they were.
static std::string growthOnAFullDisk(const std::string& dir) {
    // The ids are read before unshare, since in the new user namespace they show as the overflow
    // id until a map is written.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    // The new user namespace grants the right to mount inside the new mount namespace, so no root
    // account is needed. Systems that forbid this make the test skip.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "unavailable";
    // Map our own ids to root of the new namespace, so that files we make there have an owner.
    auto writeTo = [](const char* path, const std::string& text) {
        std::ofstream out(path);
        out << text;
        // The kernel refuses a bad map at the write itself, which happens when the buffer is
        // flushed, so the flush result is the one that counts.
        return bool(out.flush());
    };
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
    // Each map line reads inside id, outside id, count, so "0 1000 1" makes user 1000 appear as
    // root.
    if (!writeTo("/proc/self/setgroups", "deny") || !writeTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return "unavailable";
    }
    // Marking the whole mount tree private keeps the tmpfs below from spreading to other
    // namespaces.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "unavailable";
    // The mount covers the temporary folder for this process only and goes away with the namespace
    // when the child exits.
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=3m") != 0) return "unavailable";
    const std::string path = dir + "/full.orv";
    dbFile file;
    if (file.open(path.c_str(), "full.1", 0, MiB) != 0) return "open failed";
    char* base = static_cast<char*>(file.getAddress());
    std::memset(base, 'f', MiB);
    if (file.setSize(2 * MiB, "full.2", true) != 0) return "growth that fits failed";
    std::memset(base + MiB, 'g', MiB);
    // At most 1 MiB is free at this point. Merely extending the length would succeed and leave a
    // hole, and a later store into it would end in SIGBUS, so the shortage has to surface here as
    // ENOSPC.
    int err = file.setSize(16 * MiB, "full.3", true);
    if (err != ENOSPC) return "setSize past the free space gave " + std::to_string(err);
    if (file.getAddress() != base || file.getSize() != 2 * MiB) return "the view changed";
    // Whatever part of the 14 extra MiB was obtained before the failure must not show in the
    // file's length.
    if (fileLength(path) != off_t(2 * MiB)) return "the file length changed to " + std::to_string(fileLength(path));
    if (!allBytesAre(base, MiB, 'f') || !allBytesAre(base + MiB, MiB, 'g')) return "the contents changed";
    base[2 * MiB - 1] = 'h';
    if (file.flush() != 0) return "flush after the refusal failed";
    file.close();
    // A second object reads the file anew, so the last store is checked against the file and not
    // against the old view.
    dbFile again;
    if (again.open(path.c_str(), "full.1", 0, MiB) != 0 || again.getSize() != 2 * MiB) return "reopen failed";
    if (static_cast<char*>(again.getAddress())[2 * MiB - 1] != 'h') return "last write lost";
    return "";
}

TEST(FileTest, GrowthRefusedByAFullDiskIsAnErrorAndKeepsTheOldView) {
    TempDir dir;
    std::string problem;
    int status = inChild(growthOnAFullDisk, dir.path(), problem);
    // Status 77 means the namespace or the tmpfs could not be set up, which says nothing about the
    // engine, so the test is skipped.
    if (status == 77) GTEST_SKIP() << "no private mount namespace with tmpfs here";
    EXPECT_EQ(status, 0) << problem;
    EXPECT_EQ(problem, "");
}

TEST(FileTest, FlushWritesChangedPagesAndAnUnchangedMapWritesNothing) {
    TempDir dir;
    const std::string path = dir.file("flush.orv");
    struct statfs fs {};
    if (statfs(dir.path().c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
        GTEST_SKIP() << "memory file systems keep every page dirty; set TMPDIR to a disk-backed folder";
    }
    RecordingFile file;
    ASSERT_EQ(file.open(path.c_str(), "flush.1", 0, 4 * MiB), 0);
    char* base = static_cast<char*>(file.getAddress());
    base[0] = 1;
    base[MiB] = 2;
    base[3 * MiB] = 3;
    // Three pages of 4 KiB make 12; the bound is a minimum because the kernel may track dirty
    // memory in larger units.
    EXPECT_GE(dirtyKilobytes(base, file.getSize()), 12);  // the measure sees the three changed pages
    ASSERT_EQ(file.flush(), 0);
    EXPECT_EQ(dirtyKilobytes(base, file.getSize()), 0);   // every change was written back
    ASSERT_EQ(file.synced.size(), 1u);
    // One request covers the file from offset 0 to its end, rather than one request for each
    // changed page.
    EXPECT_EQ(file.synced[0], std::make_pair(size_t(0), 4 * MiB));

    // Nothing changed since: no page is dirty, so the write-back has nothing to write, and the flush writes
    // nothing of its own (a write would move the file's modification time).
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // File times advance in clock ticks of a few milliseconds. Without the pause, a stray write in
    // the second flush could get the same time as the earlier changes and go unnoticed.
    const timespec before = modificationTime(path);
    ASSERT_EQ(file.flush(), 0);
    EXPECT_EQ(dirtyKilobytes(base, file.getSize()), 0);
    EXPECT_TRUE(sameTime(modificationTime(path), before));

    // A change after that is seen again and written again.
    base[2 * MiB] = 4;
    EXPECT_GE(dirtyKilobytes(base, file.getSize()), 4);
    // The time moves before any flush: the first store to a clean page faults, and the kernel
    // updates the file time while handling that fault.
    EXPECT_FALSE(sameTime(modificationTime(path), before));
    ASSERT_EQ(file.flush(), 0);
    EXPECT_EQ(dirtyKilobytes(base, file.getSize()), 0);
}

TEST(FileTest, WriteAtChangesTheViewAndTheFileWithoutAStoreThroughTheMapping) {
    TempDir dir;
    const std::string path = dir.file("write-at.orv");
    struct statfs fs {};
    if (statfs(dir.path().c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
        GTEST_SKIP() << "memory file systems keep every page writable; set TMPDIR to a disk-backed folder";
    }
    RecordingFile file;
    ASSERT_EQ(file.open(path.c_str(), "write-at.1", 0, MiB), 0);
    char* base = static_cast<char*>(file.getAddress());
    // The measure: after a write-back the first store faults, the next does not.
    ASSERT_EQ(file.flush(), 0);
    ASSERT_TRUE(storeTakesFault(base + dbPageSize));
    ASSERT_FALSE(storeTakesFault(base + dbPageSize));
    // The probes above dirtied the page, so it is written back again to make the next store fault
    // unless something else has made the page writable first.
    ASSERT_EQ(file.flush(), 0);

    // Four different bytes make a shifted or reordered write visible.
    const uint32_t word = 0x01020304;
    file.writeAt(dbPageSize + 4, &word, sizeof word);
    uint32_t seen = 0;
    std::memcpy(&seen, base + dbPageSize + 4, sizeof seen);
    EXPECT_EQ(seen, word);  // the view shows it at once
    // A separate descriptor reads the file without going through the mapping, and does so before
    // any flush.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint32_t inFile = 0;
    EXPECT_EQ(pread(fd, &inFile, sizeof inFile, off_t(dbPageSize + 4)), ssize_t(sizeof inFile));
    ::close(fd);
    EXPECT_EQ(inFile, word);
    // Had writeAt stored through the mapping, the page would already be writable and this store
    // would not fault. The probe uses up that state, so it gives a meaningful answer only once
    // after a write-back.
    EXPECT_TRUE(storeTakesFault(base + dbPageSize));  // the mapping was not made writable
    ASSERT_EQ(file.flush(), 0);
    EXPECT_EQ(dirtyKilobytes(base, file.getSize()), 0);

    // With no file the bytes are stored in the view.
    RecordingFile memory;
    ASSERT_EQ(memory.open("/dev/zero", nullptr, 0, MiB), 0);
    memory.writeAt(100, &word, sizeof word);
    std::memcpy(&seen, static_cast<char*>(memory.getAddress()) + 100, sizeof seen);
    EXPECT_EQ(seen, word);
}

TEST(FileTest, FlushFailureIsReturned) {
    TempDir dir;
    RecordingFile file;
    ASSERT_EQ(file.open(dir.file("failing.orv").c_str(), "failing.1", 0, MiB), 0);
    file.failWith = EIO;
    EXPECT_EQ(file.flush(), EIO);
    // With the injected error gone the next flush succeeds, so one failure does not stick to the
    // object.
    file.failWith = 0;
    EXPECT_EQ(file.flush(), 0);
}

TEST(FileTest, NoSyncFlagNeverFlushes) {
    TempDir dir;
    RecordingFile file;
    ASSERT_EQ(file.open(dir.file("nosync.orv").c_str(), "nosync.1", dbFile::noSync, MiB), 0);
    // The injected error would come back from any real write-back, so a result of 0 shows that
    // flush never got that far.
    file.failWith = EIO;
    EXPECT_EQ(file.flush(), 0);
}

TEST(FileTest, AnonymousMemoryIsNeverFlushedAndGrowsInPlace) {
    // There are two ways into the anonymous mode: the name /dev/zero with no flags, or the noFile
    // flag with any name. For the first, open has to set noFile itself.
    for (const char* name : {"/dev/zero", "anything"}) {
        RecordingFile file;
        const int flags = std::strcmp(name, "/dev/zero") == 0 ? 0 : dbFile::noFile;
        ASSERT_EQ(file.open(name, nullptr, flags, 2 * MiB), 0) << name;
        EXPECT_TRUE(file.getFlags() & dbFile::noFile);
        char* base = static_cast<char*>(file.getAddress());
        EXPECT_TRUE(allBytesAre(base, 2 * MiB, 0));
        std::memset(base, 'a', 2 * MiB);
        ASSERT_EQ(file.setSize(16 * MiB, nullptr, true), 0);
        EXPECT_EQ(file.getAddress(), base);
        EXPECT_TRUE(allBytesAre(base, 2 * MiB, 'a'));
        EXPECT_TRUE(allBytesAre(base + 2 * MiB, 14 * MiB, 0));
        file.failWith = EIO;
        EXPECT_EQ(file.flush(), 0);
        EXPECT_TRUE(file.synced.empty());
        EXPECT_EQ(file.close(), 0);
    }
    // With noFile the name is only a label, so no file called "anything" may appear in the working
    // directory.
    EXPECT_FALSE(std::ifstream("anything").good());
}

TEST(FileTest, ReadOnlyFileMustExistAndCannotGrow) {
    TempDir dir;
    const std::string path = dir.file("ro.orv");
    dbFile missing;
    // Read-only mode reports ENOENT instead of creating the file; the asked size does not matter.
    EXPECT_EQ(missing.open(path.c_str(), "ro.1", dbFile::readOnly, MiB), ENOENT);
    writeFile(path, 8192, 'r');
    dbFile file;
    ASSERT_EQ(file.open(path.c_str(), "ro.1", dbFile::readOnly, MiB), 0);
    EXPECT_EQ(file.getSize(), 8192u);
    EXPECT_EQ(static_cast<char*>(file.getAddress())[8191], 'r');
    // Only a non-zero result is required, not a particular error; the size and length checks below
    // show that nothing changed.
    EXPECT_NE(file.setSize(MiB, "ro.2", true), 0);
    EXPECT_EQ(file.getSize(), 8192u);
    EXPECT_EQ(fileLength(path), 8192);
}

TEST(FileTest, FileOfFourGigabytesFailsTheDataCheck) {
    TempDir dir;
    const std::string path = dir.file("huge.orv");
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(dbFile::maxFileSize)), 0);  // sparse
    ::close(fd);
    dbFile file;
    // This refusal arrives as an exception and not as a returned error number. Code 0 is also what
    // a failed dbEnsure raises.
    try {
        file.open(path.c_str(), "huge.1", 0, MiB);
        ADD_FAILURE() << "a 4 GiB file was opened";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), 0);
    }
    // The object must not stay half open after the throw.
    EXPECT_FALSE(file.isOpen());
}

TEST(FileTest, OpenAndTouchSetTheModificationTimeToNow) {
    TempDir dir;
    const std::string path = dir.file("touched.orv");
    writeFile(path, 4096, 't');
    // Access and modification time are both set to one billion seconds after the epoch, far enough
    // back that only a fresh update can pass the checks.
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    dbFile file;
    ASSERT_EQ(file.open(path.c_str(), "touched.1", 0, MiB), 0);
    // The 60 seconds leave room for a slow run or a coarse clock.
    EXPECT_GT(modificationTime(path).tv_sec, time(nullptr) - 60);
    // The time is set back again because open has already refreshed it; otherwise touch could do
    // nothing and still pass.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    EXPECT_EQ(file.touch(), 0);
    EXPECT_GT(modificationTime(path).tv_sec, time(nullptr) - 60);
}

TEST(FileTest, SequentialModeWritesAndReadsBack) {
    TempDir dir;
    const std::string path = dir.file("seq.bin");
    std::string data(100000, '\0');
    // Multiplying by 7 runs through all 256 byte values before repeating, zeros and line ends
    // included, so any text handling of the data would show.
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7);
    dbFile out;
    ASSERT_EQ(out.create(path.c_str()), 0);
    // Unlike the calls around it, which return 0 on success, writeAll returns true.
    EXPECT_TRUE(out.writeAll(data.data(), data.size()));
    ASSERT_EQ(out.close(), 0);

    dbFile in;
    ASSERT_EQ(in.open(path.c_str(), "seq", dbFile::readOnly, 0), 0);
    // The buffer is 10 bytes longer than the file, so got must report the 100000 bytes really read
    // and not the 100010 asked for; reaching the end early is not an error.
    std::string back(data.size() + 10, '\0');
    size_t got = 0;
    ASSERT_EQ(in.read(back.data(), got, back.size()), 0);
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(back.substr(0, got), data);
    // Creating a file and asking for no file contradict each other, and this is reported by an
    // exception rather than an error number.
    EXPECT_THROW(dbFile().create(path.c_str(), dbFile::noFile), dbException);
}
