// The one way the program opens a file to read it: non-blocking open, fstat, regular file, size limit.
#include "file_read.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace fileread {
namespace {

std::string errnoText(int err) { return strerror(err); }

// What a file that is not a regular file is, for the messages.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a plain file";
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
// st_mode of 0100644 gives "0644". Four octal digits are the most it can leave, so the text fits
// the buffer.
std::string octal(mode_t mode) {
    char text[8];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The owner and mode rules of OwnerOnly; empty when they hold.
std::string ownerProblem(const struct stat& st, unsigned options, const char* what) {
    // The owner is compared with the effective user, so a file of root's is refused too unless the
    // program runs as root.
    if (st.st_uid != geteuid()) {
        return std::string("the ") + what + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "), not to the user running the program";
    }
    // 022 is the write bit of group and of others: 0664 leaves 020 and is refused, 0644 leaves 0
    // and passes.
    if ((st.st_mode & 022) != 0) {
        return std::string("group or others can write the ") + what + " (mode " + octal(st.st_mode) + ")";
    }
    // Looked at only when Unreadable is given as well: 0640 leaves 040 and is refused, 0600
    // passes.
    if ((options & Unreadable) != 0 && (st.st_mode & 044) != 0) {
        return std::string("group or others can read the ") + what + " (mode " + octal(st.st_mode) +
               "); make it private (mode 0600)";
    }
    return {};
}

}  // namespace

Status ReadFile::open(const QString& path, int64_t limit, unsigned options) {
    return open(QFile::encodeName(path).toStdString(), limit, options);
}

Status ReadFile::open(const std::string& path, int64_t limit, unsigned options) {
    // An object can be opened again: the earlier descriptor goes first, and after a failed open
    // fd_ stays -1. info_ is written only on success, so size() and info() describe the file only
    // after Ok.
    close();
    reason_.clear();
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if ((options & NoFollow) != 0) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved at once, because the lstat below may overwrite errno.
        const int err = errno;
        if (err == ENOENT) {
            reason_ = errnoText(err);  // "No such file or directory"
            return Status::Missing;
        }
        struct stat link {};
        // ELOOP also comes from a chain of too many links elsewhere in the path, so lstat confirms
        // that the last component is itself a link. This only picks the wording; both cases are
        // Refused.
        if (err == ELOOP && (options & NoFollow) != 0 && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            reason_ = "it is a symbolic link; only a plain file is read";
        } else {
            reason_ = "cannot open it: " + errnoText(err);
        }
        return Status::Refused;
    }
    struct stat st {};
    // Examines the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the path is renamed or replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        // The reason is built before the close, which may change errno.
        reason_ = "cannot examine it: " + errnoText(errno);
        ::close(fd);
        return Status::Refused;
    }
    if (!S_ISREG(st.st_mode)) {
        reason_ = std::string("it is ") + kindOf(st.st_mode) + ", not a regular file";
        ::close(fd);
        return Status::Refused;
    }
    // A file of exactly the limit passes: with kKeyLimit, 4096 bytes are accepted and 4097
    // refused.
    if (st.st_size > limit) {
        reason_ = "it is " + std::to_string(st.st_size) + " bytes, more than the " + std::to_string(limit) +
                  " such a file may have";
        ::close(fd);
        return Status::Refused;
    }
    if ((options & OwnerOnly) != 0) {
        std::string problem = ownerProblem(st, options, "file");
        if (!problem.empty()) {
            reason_ = problem;
            ::close(fd);
            return Status::Refused;
        }
    }
    // Reads of a regular file never wait; later reads block as usual.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // The object takes the descriptor only here, after the last check; until then each refusal has
    // to close the local one itself.
    fd_ = fd;
    info_ = st;
    return Status::Ok;
}

// With fd_ back at -1 the destructor leaves the descriptor alone. Returns -1 when nothing is open.
int ReadFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Resetting fd_ makes a second call do nothing; otherwise it could close a number the system has
// since given to another file.
void ReadFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// One loop for std::string and QByteArray; their size types differ, hence the cast through
// decltype.
template <typename Bytes>
bool readAllInto(int fd, int64_t limit, int64_t expected, Bytes& data, std::string* reason) {
    data.clear();
    try {
        // The expected size only saves reallocations and is capped by the limit; the end of the
        // data is decided by read returning 0.
        if (expected > 0) data.reserve(static_cast<decltype(data.size())>(std::min(expected, limit)) + 1);
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                if (reason) *reason = "cannot read it: " + errnoText(errno);
                data.clear();
                return false;
            }
            if (n == 0) return true;
            // Tested before appending, so the data never grows past the limit: with a limit of
            // 4096, a first read of 5000 bytes is refused and nothing is kept.
            if (static_cast<int64_t>(data.size()) + n > limit) {
                if (reason) *reason = "it holds more than the " + std::to_string(limit) + " bytes such a file may have";
                data.clear();
                return false;
            }
            data.append(buffer, n);
        }
    } catch (const std::bad_alloc&) {
        // Assigning an empty object gives the memory back, which clear() on a std::string need not
        // do, before the reason is built.
        data = Bytes();
        if (reason) *reason = "there is not enough memory to read it";
        return false;
    }
}

template <typename Bytes>
Status readWholeInto(const std::string& path, int64_t limit, Bytes& data, std::string* reason, unsigned options) {
    data.clear();
    ReadFile file;
    const Status status = file.open(path, limit, options);
    if (status != Status::Ok) {
        if (reason) *reason = file.reason();
        return status;
    }
    // Missing can come only from the open; a failure while reading is Refused. The descriptor
    // closes when the function returns.
    return readAllInto(file.fd(), limit, file.size(), data, reason) ? Status::Ok : Status::Refused;
}

}  // namespace

bool readAll(int fd, int64_t limit, int64_t expected, std::string& data, std::string* reason) {
    return readAllInto(fd, limit, expected, data, reason);
}

Status readWholeFile(const std::string& path, int64_t limit, std::string& data, std::string* reason,
                     unsigned options) {
    return readWholeInto(path, limit, data, reason, options);
}

Status readWholeFile(const QString& path, int64_t limit, QByteArray& data, QString* reason, unsigned options) {
    // The shared code reports in std::string. The limit is capped at 1 GiB here, so a caller
    // passing kArchiveLimit is refused above 1 GiB, and the reason names that figure.
    std::string why;
    // A QByteArray holds less than 2 GiB.
    const Status status =
        readWholeInto(QFile::encodeName(path).toStdString(), std::min<int64_t>(limit, kGiB), data, &why, options);
    if (status != Status::Ok && reason) *reason = QString::fromStdString(why);
    return status;
}

Status checkOwnerOnlyFolder(const QString& folder, QString* reason) {
    struct stat st {};
    // stat follows links, so a link to a folder is judged by the folder it leads to.
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) {
        const int err = errno;
        if (reason) *reason = QString::fromStdString(err == ENOENT ? "there is no such folder" : "cannot reach it: " + errnoText(err));
        return err == ENOENT ? Status::Missing : Status::Refused;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (reason) *reason = QStringLiteral("it is not a folder");
        return Status::Refused;
    }
    // Without Unreadable the read bits do not count: a folder of mode 0755 passes, one of 0775 is
    // refused.
    const std::string problem = ownerProblem(st, 0, "folder");
    if (!problem.empty()) {
        if (reason) *reason = QString::fromStdString(problem);
        return Status::Refused;
    }
    return Status::Ok;
}

QString message(const QString& path, const QString& reason) { return path + QStringLiteral(": ") + reason; }

std::string message(const std::string& path, const std::string& reason) { return path + ": " + reason; }

}  // namespace fileread
