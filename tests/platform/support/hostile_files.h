// Hostile stand-ins for files the program reads (a FIFO, a link to /dev/zero, a folder, a sparse giant),
// and a guard that ends a test which hangs on one of them instead of letting it block the run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Ends the test process with SIGALRM when the guarded code has not returned within `seconds`; a read that
// blocks on a FIFO then fails the test rather than blocking it.
class HangGuard {
public:
    explicit HangGuard(unsigned seconds = 30) {
        signal(SIGALRM, SIG_DFL);
        alarm(seconds);
    }
    ~HangGuard() { alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

struct HostileFile {
    const char* what;
    const char* reason;  // what the refusal says
    std::function<bool(const std::string& path)> make;
    const char* noFollowReason = nullptr;  // what it says where links are refused, when that differs
    const char* refusal(bool noFollow) const { return noFollow && noFollowReason ? noFollowReason : reason; }
};

// Makes a file of `bytes` bytes without using the disk.
inline bool makeSparseFile(const std::string& path, off_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, bytes) == 0;
    return ::close(fd) == 0 && ok;
}

// What stands at a path, as lstat and readlink tell it (kind and mode, and a link's target): the same before
// and after when nothing there was changed or replaced.
inline std::string standing(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    std::string out = std::to_string(st.st_mode);
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0) out += " -> " + std::string(target, size_t(n));
    return out;
}

// A FIFO nobody writes, a symbolic link to /dev/zero and a folder: none of them may be read as a file, and
// none may block the reader. `giantBytes` > 0 adds a sparse file of that size.
inline std::vector<HostileFile> hostileFiles(off_t giantBytes = 0) {
    std::vector<HostileFile> out = {
        {"a FIFO", "a FIFO, not a regular file", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
        {"a link to /dev/zero", "a character device, not a regular file",
         [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }, "it is a symbolic link"},
        {"a folder", "a folder, not a regular file", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
    };
    if (giantBytes > 0) {
        out.push_back({"a sparse giant", "bytes, more than the",
                       [giantBytes](const std::string& p) { return makeSparseFile(p, giantBytes); }});
    }
    return out;
}

// hostileFiles() and more links to what is no plain file: a link to nothing (a file opened with O_CREAT would
// be made where it points), to a FIFO beside it (made with it, as "<path>.fifo") and to /dev/null.
inline std::vector<HostileFile> hostileFilesAndLinks() {
    std::vector<HostileFile> out = hostileFiles();
    out.push_back({"a link to nothing", "a symbolic link to nothing, not a regular file",
                   [](const std::string& p) { return symlink((p + ".missing").c_str(), p.c_str()) == 0; }});
    out.push_back({"a link to a FIFO", "a FIFO, not a regular file", [](const std::string& p) {
                       return mkfifo((p + ".fifo").c_str(), 0600) == 0 &&
                              symlink((p + ".fifo").c_str(), p.c_str()) == 0;
                   }});
    out.push_back({"a link to /dev/null", "a character device, not a regular file",
                   [](const std::string& p) { return symlink("/dev/null", p.c_str()) == 0; }});
    return out;
}

}  // namespace testsupport
