// The volumes of one backup and the trail of their steps. See backup_volumes.h.
//
// The trail holds one record a line, fields separated by tabs, paths with '%', tab, CR and LF written as %XX:
//   temp  <temporary>                          a volume's temporary file is about to be made
//   keep  <kept> <name>                        the old file <name> is about to be kept aside as <kept>
//   place <temporary> <name> <dev> <ino> <size> <mtime ns>
//                                              the written volume is about to take <name>
//   done                                       the new set is complete
// Each record is made durable before its step is taken, so a record cut short by a kill names a step that did
// not happen. A line that is a bare path comes from an older program: a temporary file.
#include "backup_volumes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "archive_stream.h"
#include "backup_file.h"
#include "file_read.h"

namespace {

constexpr char kTemporaryMark[] = ".obf-";  // "<base>.obf-XXXXXX"
constexpr size_t kRandomLength = 6;
constexpr int kLastVolume = 999;          // volume names carry three digits
constexpr int64_t kTrailLimit = 1 << 20;  // a run records a few lines per volume

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the last component of `path` is a temporary name the backup makes: "<base>.obf-" and the random part.
bool isTemporaryName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t mark = path.rfind(kTemporaryMark);
    return mark != std::string::npos && (slash == std::string::npos || mark > slash) &&
           isRandomNamePart(path.substr(mark + sizeof kTemporaryMark - 1));
}

bool isRegular(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool identityOf(const std::string& path, BackupVolumeSet::Identity& id) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = {st.st_dev, st.st_ino, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Renames without replacing a file that appeared at `to`; where the file system cannot promise that, after a
// check.
bool renameNew(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Reads up to `n` bytes at `offset` of a regular file through the program's one way of reading files.
bool readAt(const std::string& path, void* buf, size_t n, int64_t offset, int64_t& size) {
    fileread::ReadFile file;
    if (file.open(path, fileread::kArchiveLimit, fileread::NoFollow) != fileread::Status::Ok) return false;
    size = file.size();
    if (offset < 0) offset += size;
    return offset >= 0 && offset + int64_t(n) <= size && ::pread(file.fd(), buf, n, offset) == ssize_t(n);
}

// A later volume starts with the segment that continues the file in work.
bool looksLikeVolume(const std::string& path) {
    char magic[4];
    int64_t size;
    return readAt(path, magic, 4, 0, size) && std::memcmp(magic, "EC2\0", 4) == 0;
}

// What a volume's last bytes say: the number of the volume it continues in (its volume record), 0 when it
// ends the archive (the end record), -1 when it is no volume of a whole archive.
int continuation(const std::string& path) {
    unsigned char tail[16];
    int64_t size = 0;
    if (readAt(path, tail, sizeof tail, -int64_t(sizeof tail), size) && tail[0] == 12 && tail[1] == 0 &&
        tail[2] == 0 && tail[3] == 0 && std::memcmp(tail + 4, "NEXT:DISK", 9) == 0 &&
        std::all_of(tail + 13, tail + 16, [](unsigned char c) { return std::isdigit(c); })) {
        const int next = (tail[13] - '0') * 100 + (tail[14] - '0') * 10 + (tail[15] - '0');
        return next >= 2 ? next : -1;
    }
    unsigned char end[4];
    if (readAt(path, end, sizeof end, -int64_t(sizeof end), size) && size >= 8)
        return std::all_of(end, end + 4, [](unsigned char c) { return c == 0; }) ? 0 : -1;
    return -1;
}

std::string escape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(unescape(line.substr(start, tab - start)));
    fields.push_back(unescape(line.substr(start)));
    return fields;
}

bool parseIdentity(const std::vector<std::string>& f, size_t at, BackupVolumeSet::Identity& id) {
    if (f.size() < at + 4) return false;
    try {
        id.dev = dev_t(std::stoull(f[at]));
        id.ino = ino_t(std::stoull(f[at + 1]));
        id.size = std::stoll(f[at + 2]);
        id.mtimeNs = std::stoll(f[at + 3]);
    } catch (...) {
        return false;
    }
    return true;
}

// Removes a temporary file a run made unless a live run still holds it; false when one does.
bool removeTemporary(const std::string& path) {
    if (!isTemporaryName(path) || !isRegular(path)) return true;
    const int lock = lockLeftover(path, false);
    if (lock < 0) return false;
    ::unlink(path.c_str());
    ::close(lock);
    return true;
}

// Settles the records of a run: completes it when it was marked complete, else rolls it back, newest step
// first. False when a temporary file is still held by a live run (the trail then stays).
bool settleRecords(const std::vector<std::string>& lines) {
    const bool done = std::find(lines.begin(), lines.end(), "done") != lines.end();
    std::vector<std::string> folders;
    bool settled = true;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::vector<std::string> f = fieldsOf(*it);
        const std::string& kind = f[0];
        if (f.size() == 1 && kind != "done" && !kind.empty()) {  // an older program's temporary file
            settled = removeTemporary(kind) && settled;
        } else if (kind == "temp" && f.size() == 2) {
            settled = removeTemporary(f[1]) && settled;
        } else if (kind == "keep" && f.size() == 3 && isTemporaryName(f[1]) && isRegular(f[1])) {
            if (done ? ::unlink(f[1].c_str()) == 0 : ::rename(f[1].c_str(), f[2].c_str()) == 0)
                folders.push_back(folderOf(f[2]));
        } else if (kind == "place" && !done && f.size() == 7) {
            // The new volume goes unless an old file is put back over it (the keep record, met next).
            BackupVolumeSet::Identity recorded, found;
            const bool kept = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                const std::vector<std::string> k = fieldsOf(line);
                return k.size() == 3 && k[0] == "keep" && k[2] == f[2] && isTemporaryName(k[1]) && isRegular(k[1]);
            });
            if (!kept && parseIdentity(f, 3, recorded) && identityOf(f[2], found) && found == recorded &&
                ::unlink(f[2].c_str()) == 0)
                folders.push_back(folderOf(f[2]));
        }
    }
    for (const std::string& folder : folders) syncFolder(folder);
    return settled;
}

}  // namespace

bool isRandomNamePart(const std::string& text) {
    return text.size() == kRandomLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

std::string randomNamePart() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLength];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += size_t(n);
        else if (n < 0 && errno != EINTR) break;
    }
    static std::atomic<unsigned> counter{0};
    std::string out;
    for (size_t i = 0; i < kRandomLength; i++) {
        const unsigned v = got == sizeof bytes ? bytes[i] : unsigned(::getpid()) + counter++ * 7919u + i * 31u;
        out += letters[v % (sizeof letters - 1)];
    }
    return out;
}

int lockLeftover(const std::string& path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BackupVolumeSet::settle(const std::string& trail) {
    const int fd = ::open(trail.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a live run
        ::close(fd);
        return;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && int64_t(text.size()) < kTrailLimit;)
        text.append(buffer, size_t(n));
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));  // a line cut short by a kill has no '\n'
    if (settleRecords(lines)) ::unlink(trail.c_str());
    ::close(fd);
}

BackupVolumeSet::BackupVolumeSet(std::string archive, std::string trail, StepHook step)
    : archive_(std::move(archive)), trail_(std::move(trail)), step_(std::move(step)) {
    settle(trail_);
    trailFd_ = ::open(trail_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (trailFd_ < 0) {
        error_ = errno == EEXIST ? trail_ + ": another backup of these books is running"
                                 : "cannot make " + trail_ + ": " + writeFailure(errno);
        return;
    }
    if (::flock(trailFd_, LOCK_EX | LOCK_NB) != 0) {  // another run's settle took it first
        ::close(trailFd_);
        trailFd_ = -1;
        error_ = trail_ + ": another backup of these books is running";
    }
}

BackupVolumeSet::~BackupVolumeSet() {
    if (trailFd_ < 0) return;
    const bool settled = completed_ || settleRecords(lines_);
    if (settled) ::unlink(trail_.c_str());
    ::close(trailFd_);
}

std::string BackupVolumeSet::nameOf(int k) const { return k == 1 ? archive_ : TBackupFile::VolumeName(archive_, k); }

std::string BackupVolumeSet::failed(std::string why) {
    error_ = std::move(why);
    return error_;
}

void BackupVolumeSet::step(const std::string& what) {
    if (step_) step_(what);
}

bool BackupVolumeSet::record(const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(trailFd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) break;
        done += size_t(n);
    }
    if (done != text.size() || ::fdatasync(trailFd_) != 0) {
        failed("cannot record the backup's steps in " + trail_ + ": " + writeFailure(errno));
        return false;
    }
    lines_.push_back(line);
    return true;
}

// A free temporary name beside volume k: "<stem>.obf-XXXXXX" for the first (b.obf-XXXXXX beside b.obf),
// "<name>.obf-XXXXXX" for a later one (b.002.obf-XXXXXX); "" when none is found.
std::string BackupVolumeSet::temporaryName(int k) {
    std::string base = nameOf(k);
    const size_t dot = base.rfind('.'), slash = base.rfind('/');
    if (k == 1 && dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string candidate = base + kTemporaryMark + randomNamePart();
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
    }
    return {};
}

std::string BackupVolumeSet::fileFor(int k) {
    error_.clear();
    if (trailFd_ < 0) return {};
    const std::string name = nameOf(k);
    for (const auto& [j, volume] : volumes_) {
        if (j != k && nameOf(j) == name) {
            failed(name + ": volume " + std::to_string(k) + " of " + archive_ + " would take the name of volume " +
                   std::to_string(j));
            return {};
        }
    }
    for (int attempt = 0; attempt < 10; attempt++) {
        const std::string path = temporaryName(k);
        if (path.empty()) break;
        if (!record("temp\t" + escape(path))) return {};
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            volumes_[k].temporary = path;
            return path;
        }
        if (errno != EEXIST) {
            failed("cannot write " + name + ": " + writeFailure(errno));
            return {};
        }
    }
    failed("no free temporary name beside " + name);
    return {};
}

// Keeps the old file `name` aside for volume k, under a temporary name of its own.
bool BackupVolumeSet::keepAside(int k, const std::string& name) {
    const std::string kept = temporaryName(k);
    if (kept.empty()) {
        failed("no free temporary name beside " + name);
        return false;
    }
    if (!record("keep\t" + escape(kept) + "\t" + escape(name))) return false;
    step("keep " + name + " aside");
    if (!renameNew(name, kept)) {
        failed("cannot keep the old " + name + " aside: " + writeFailure(errno));
        return false;
    }
    volumes_[k].kept = kept;
    return true;
}

std::string BackupVolumeSet::place(int k, bool last) {
    error_.clear();
    Volume& volume = volumes_[k];
    const std::string name = nameOf(k);
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return failed(name + " is not a file: volume " + std::to_string(k) + " cannot take its name");
        if (!keepAside(k, name)) return error_;
    }
    Identity id;
    if (!identityOf(volume.temporary, id)) return failed(name + ": its temporary file " + volume.temporary + " is gone");
    if (!record("place\t" + escape(volume.temporary) + "\t" + escape(name) + "\t" + std::to_string(id.dev) + "\t" +
                std::to_string(id.ino) + "\t" + std::to_string(id.size) + "\t" + std::to_string(id.mtimeNs)))
        return error_;
    step("put " + name + " in place");
    if (::rename(volume.temporary.c_str(), name.c_str()) != 0)
        return failed("cannot put " + name + " in place: " + writeFailure(errno));
    volume.placed = true;
    volume.identity = id;
    if (!syncFolder(folderOf(name))) return failed("cannot sync the folder of " + name + ": " + writeFailure(errno));
    if (last) return complete(k);
    // Kept files of a set whose other volumes are on other disks would stay behind on this one.
    if (oldSet() == OldSet::Scattered) dropKept();
    return {};
}

bool BackupVolumeSet::prepare(int k) {
    error_.clear();
    const std::string name = nameOf(k);
    Identity id;
    if (!identityOf(name, id) || !looksLikeVolume(name)) return true;
    const OldSet old = oldSet();
    if (old != OldSet::None && old != OldSet::Scattered) return true;  // kept aside as the new volume takes its place
    step("remove " + name);
    if (::unlink(name.c_str()) != 0) {
        failed("cannot remove the old " + name + ": " + writeFailure(errno));
        return false;
    }
    syncFolder(folderOf(name));
    return true;
}

// The old volume k in the folder: kept aside, or still under its name; "" when there is none.
std::string BackupVolumeSet::oldVolume(int k) {
    auto it = volumes_.find(k);
    if (it != volumes_.end() && !it->second.kept.empty() && isRegular(it->second.kept)) return it->second.kept;
    const std::string name = nameOf(k);
    Identity id;
    if (!identityOf(name, id)) return {};
    if (it != volumes_.end() && it->second.placed && id == it->second.identity) return {};  // the new one
    return name;
}

// Follows the replaced set from its first volume through the volume records at the end of each: whole when
// every volume is in the folder, scattered when one it continues in is not (on another disk, or lost).
BackupVolumeSet::OldSet BackupVolumeSet::oldSet() {
    std::string volume = oldVolume(1);
    if (volume.empty()) return OldSet::None;
    for (int k = 1; k <= kLastVolume; k++) {
        const int next = continuation(volume);
        if (next == 0) return OldSet::Whole;
        if (next != k + 1) return OldSet::Unknown;
        volume = oldVolume(next);
        if (volume.empty()) return OldSet::Scattered;
    }
    return OldSet::Unknown;
}

void BackupVolumeSet::dropKept() {
    for (auto& [k, volume] : volumes_) {
        if (volume.kept.empty() || !isRegular(volume.kept)) continue;
        step("remove " + volume.kept);
        if (::unlink(volume.kept.c_str()) == 0) volume.kept.clear();
    }
}

// The last volume is in place: old volumes beyond it are kept aside, the set is marked complete and the
// kept files go.
std::string BackupVolumeSet::complete(int last) {
    for (int k = last + 1; k <= kLastVolume; k++) {
        const std::string name = nameOf(k);
        if (name == archive_ || !isRegular(name) || !looksLikeVolume(name)) break;
        if (!keepAside(k, name)) return error_;
    }
    if (!record("done")) return error_;
    completed_ = true;
    step("complete");
    bool removed = true;
    for (const auto& [k, volume] : volumes_) {
        if (volume.kept.empty() || !isRegular(volume.kept)) continue;
        step("remove " + volume.kept);
        removed = ::unlink(volume.kept.c_str()) == 0 && removed;
    }
    syncFolder(folderOf(archive_));
    // A kept file that could not be removed is the next start's to remove: the trail stays for it.
    if (removed) ::unlink(trail_.c_str());
    ::close(trailFd_);
    trailFd_ = -1;
    return {};
}
