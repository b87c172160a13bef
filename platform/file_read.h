// The one way the program opens a file to read it.
//
// A file is opened without blocking (O_NONBLOCK | O_NOCTTY), so a FIFO or a device never stalls the open,
// then checked with fstat: it must be a regular file no larger than the limit given for its kind. Anything
// else (a FIFO, a device, a socket, a folder, a file larger than the limit, and on request a symbolic link or
// a file that is not private to the user) is refused with a reason, and the messages name the file. Reading
// stops at the limit also when the file grows meanwhile, and a failed allocation is a refusal, never an
// exception.
//
// Each limit lies just above what a real file of its kind reaches: it stops what no real file is, and what it
// lets through costs the program little to read.
//
// Plain functions and a descriptor holder without shared state; usable from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// Declared only, so that plain C++ units (the workbook reader) can use this header without Qt's keywords.
class QString;
class QByteArray;

namespace fileread {

inline constexpr int64_t kKiB = 1024;
inline constexpr int64_t kMiB = 1024 * kKiB;
inline constexpr int64_t kGiB = 1024 * kMiB;

// Size limits by kind of file.
inline constexpr int64_t kSettingsLimit = 1 * kMiB;    // settings.ini: a few hundred bytes
inline constexpr int64_t kKeyLimit = 4 * kKiB;         // secret.key: 32 bytes
// .xls workbooks the user imports (vouchers, quick entry): at most 65,536 rows, some tens of megabytes.
inline constexpr int64_t kWorkbookLimit = 64 * kMiB;
// A form's language workbook, read at the form's construction (at start-up too): a few hundred rows, some
// tens of kilobytes; a thousand rows of long texts make 190 KiB.
inline constexpr int64_t kLanguageWorkbookLimit = 1 * kMiB;
inline constexpr int64_t kTemplateLimit = 32 * kMiB;   // report templates
inline constexpr int64_t kPictureLimit = 256 * kMiB;   // voucher pictures (.jpg, .bmp)
inline constexpr int64_t kTextLimit = 256 * kMiB;      // text imports (chart of accounts), the sales journal
inline constexpr int64_t kToolLimit = 1 * kGiB;        // the downloaded remote-support tool
inline constexpr int64_t kArchiveLimit = 1024 * kGiB;  // backup archives and the files they hold

enum Option : unsigned {
    NoFollow = 1,     // a symbolic link as the last component is refused
    OwnerOnly = 2,    // the file must belong to the user, and group and others must not write it
    Unreadable = 4,   // with OwnerOnly: group and others must not read it either (a key)
};

enum class Status {
    Ok,
    Missing,  // there is no such file
    Refused,  // it exists but is not what may be read, or the read failed
};

// An open file that passed the checks; closes its descriptor when it goes.
class ReadFile {
public:
    ReadFile() = default;
    ~ReadFile() { close(); }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    // Opens `path` (bytes as the file system takes them) for reading and checks it.
    Status open(const std::string& path, int64_t limit, unsigned options = 0);
    Status open(const QString& path, int64_t limit, unsigned options = 0);

    int fd() const { return fd_; }
    const struct stat& info() const { return info_; }
    int64_t size() const { return info_.st_size; }
    // Why the last open failed, without the file's name ("it is a FIFO, not a regular file").
    const std::string& reason() const { return reason_; }
    // Hands the descriptor over; the caller closes it.
    int release();
    void close();

private:
    int fd_ = -1;
    struct stat info_ {};
    std::string reason_;
};

// Reads all of `path` into `data` after the checks of ReadFile::open. On Missing or Refused, *reason (when
// given) says why, without the file's name, and `data` is empty.
Status readWholeFile(const std::string& path, int64_t limit, std::string& data, std::string* reason = nullptr,
                     unsigned options = 0);
Status readWholeFile(const QString& path, int64_t limit, QByteArray& data, QString* reason = nullptr,
                     unsigned options = 0);

// Reads an open descriptor to its end, at most `limit` bytes; false with a reason when it fails, holds more,
// or memory runs out.
bool readAll(int fd, int64_t limit, int64_t expected, std::string& data, std::string* reason);

// Whether `folder` belongs to the user and group and others cannot write it. Missing when it is not there;
// Refused with a reason when it is not a folder or not private in that sense.
Status checkOwnerOnlyFolder(const QString& folder, QString* reason);

// "<path>: <reason>" in the program's words.
QString message(const QString& path, const QString& reason);
std::string message(const std::string& path, const std::string& reason);

}  // namespace fileread
