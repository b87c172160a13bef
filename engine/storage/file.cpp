// The mapped database file on POSIX (see storage/file.h).
//
// The view lives at the start of an address range reserved with PROT_NONE at open. Mapping more of the file
// replaces part of the reservation in place (MAP_FIXED), so the base never moves; giving back the tail puts
// the reservation there again. New file blocks are allocated with posix_fallocate before they are mapped:
// a store into a mapped page can then never fail for want of disk space.
#include "storage/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/exception.h"

namespace orvex {

namespace {

size_t pageSize() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

size_t roundUpToPage(size_t n) {
    size_t page = pageSize();
    return (n + page - 1) / page * page;
}

std::unique_ptr<char[]> copyName(const char* name) {
    if (name == nullptr) return nullptr;
    size_t len = std::strlen(name);
    std::unique_ptr<char[]> copy(new char[len + 1]);
    std::memcpy(copy.get(), name, len + 1);
    return copy;
}

int lastError() { return errno != 0 ? errno : -1; }

// Reserves address room for a view of at least `needed` bytes: the whole 32-bit file range when the system
// grants it, else less. Returns nullptr when nothing can be reserved.
char* reserveRange(size_t needed, size_t& reserved) {
    const size_t wanted[] = {size_t(dbFile::maxFileSize), size_t(1) << 30, std::max(roundUpToPage(needed) * 2, size_t(1) << 24)};
    for (size_t length : wanted) {
        if (length < roundUpToPage(needed)) continue;
        void* p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            reserved = length;
            return static_cast<char*>(p);
        }
    }
    return nullptr;
}

constexpr size_t asideSuffixLength = 6;

// The folder of a file name and the name within it.
void splitName(const std::string& name, std::string& folder, std::string& leaf) {
    const size_t slash = name.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    leaf = slash == std::string::npos ? name : name.substr(slash + 1);
}

// Removes the temporaries of earlier creations of `name` that no process holds: a creation in progress keeps
// its temporary locked, so a temporary whose lock is free was left by a creation that was killed.
void removeStaleAside(const std::string& name) {
    std::string folder, leaf;
    splitName(name, folder, leaf);
    const std::string prefix = leaf + ".new-";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 ||
            std::strlen(e->d_name) != prefix.size() + asideSuffixLength) {
            continue;
        }
        const std::string path = folder + "/" + e->d_name;
        const int t = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (t < 0) continue;
        struct stat held, named;
        if (flock(t, LOCK_EX | LOCK_NB) == 0 && fstat(t, &held) == 0 && S_ISREG(held.st_mode) &&
            lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            unlink(path.c_str());
        }
        ::close(t);
    }
    closedir(dir);
}

// Makes and locks a new empty file "<name>.new-XXXXXX" with the mode 0666 less the umask. Returns the
// descriptor (and the name in `made`) or minus the errno value.
int makeAside(const std::string& name, std::string& made) {
    removeStaleAside(name);
    static std::atomic<unsigned> counter{0};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ (uint64_t(getpid()) << 20) ^
                       (uint64_t(counter.fetch_add(1)) * 0xBF58476D1CE4E5B9ull) ^ uint64_t(now.tv_sec);
        std::string path = name + ".new-";
        for (size_t i = 0; i < asideSuffixLength; i++, mix /= 62) path += letters[mix % 62];
        const int t = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (t < 0) {
            if (errno == EEXIST) continue;
            return -lastError();
        }
        // Another creation's clean-up may have taken the file away between its making and the lock.
        struct stat st;
        if (flock(t, LOCK_EX) != 0 || fstat(t, &st) != 0 || st.st_nlink == 0) {
            ::close(t);
            continue;
        }
        made = path;
        return t;
    }
    return -EEXIST;
}

}  // namespace

dbFile::dbFile() = default;

dbFile::~dbFile() { closeAll(); }

int dbFile::create(const char* name, int openFlags) {
    dbEnsure((openFlags & noFile) == 0);
    if (isOpen()) return EBUSY;
    int oflags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    if (openFlags & writeThrough) oflags |= O_DSYNC;
    int h = ::open(name, oflags, 0666);
    if (h < 0) return lastError();
    posix_fadvise(h, 0, 0, POSIX_FADV_SEQUENTIAL);
    fd = h;
    flags = openFlags;
    sequentialMode = true;
    fileName = copyName(name);
    return 0;
}

int dbFile::open(const char* name, const char* mapName, int openFlags, size_t initSize) {
    if (isOpen()) return EBUSY;
    flags = openFlags;
    sequentialMode = false;
    if (std::strcmp(name, "/dev/zero") == 0 || (openFlags & noFile)) {
        flags |= noFile;
        if (initSize >= maxFileSize) return EFBIG;
        if (initSize == 0) return EINVAL;
        base = reserveRange(initSize, reserved);
        if (base == nullptr) return ENOMEM;
        int err = mapTail(0, roundUpToPage(initSize));
        if (err != 0) {
            closeAll();
            return err;
        }
        size = initSize;
        emptyAtOpen = true;
        return 0;
    }

    const bool writable = (openFlags & readOnly) == 0;
    const bool aside = writable && (openFlags & newAside);
    if (!dbNotRegularFileReason(name).empty()) return EINVAL;
    // Non-blocking, so that a FIFO put in place meanwhile cannot hold the open; the check after it refuses
    // one.
    int oflags = (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (aside) oflags &= ~O_CREAT;
    if (openFlags & writeThrough) oflags |= O_DSYNC;
    int h = ::open(name, oflags, 0666);
    if (h < 0 && !(aside && errno == ENOENT)) return lastError();
    if (h >= 0) {
        struct stat named {};
        int err = fstat(h, &named) != 0 ? lastError() : !S_ISREG(named.st_mode) ? EINVAL : 0;
        if (err == 0 && fcntl(h, F_SETFL, fcntl(h, F_GETFL) & ~O_NONBLOCK) != 0) err = lastError();
        if (err != 0) {
            ::close(h);
            return err;
        }
        if (aside && named.st_size == 0) {
            ::close(h);
            h = -1;
        }
    }
    if (aside && h < 0) {
        h = makeAside(name, asideName);
        if (h < 0) return -h;
    }
    fd = h;
    fileName = copyName(name);
    if (!(openFlags & keepTime)) touch();

    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = lastError();
        closeAll();
        return err;
    }
    if (uint64_t(st.st_size) >= maxFileSize) {
        closeAll();
        dbEnsure(false);
    }
    size_t mapSize = size_t(st.st_size);
    emptyAtOpen = st.st_size == 0;
    if (writable && st.st_size == 0) {
        if (initSize >= maxFileSize) {
            closeAll();
            return EFBIG;
        }
        mapSize = initSize;
        if (mapSize > 0) {
            int err = allocateRange(0, mapSize);
            if (err != 0) {
                if (ftruncate(fd, 0) != 0) { /* the error of the allocation is the one reported */ }
                closeAll();
                return err;
            }
        }
    }
    if (mapSize == 0) {
        // Nothing to map: an empty file opened read-only, or an empty file with no size asked.
        closeAll();
        return EINVAL;
    }
    mappingName = copyName(mapName);
    base = reserveRange(mapSize, reserved);
    if (base == nullptr) {
        closeAll();
        return ENOMEM;
    }
    int err = mapTail(0, roundUpToPage(mapSize));
    if (err != 0) {
        closeAll();
        return err;
    }
    size = mapSize;
    posix_fadvise(fd, 0, 0, (openFlags & sequential) ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
    return 0;
}

void* dbFile::getAddress() { return base; }

// Maps [from, to) of the view (page multiples) over the reservation: the file's bytes at the same offsets,
// or fresh anonymous memory. On failure the range is reserved again and the errno value returned.
int dbFile::mapTail(size_t from, size_t to) {
    if (to <= from) return 0;
    void* want = base + from;
    void* p;
    if (flags & noFile) {
        p = mmap(want, to - from, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    } else {
        int prot = (flags & readOnly) ? PROT_READ : PROT_READ | PROT_WRITE;
        p = mmap(want, to - from, prot, MAP_SHARED | MAP_FIXED, fd, off_t(from));
    }
    if (p == MAP_FAILED) {
        int err = lastError();
        releaseRange(from, to);
        return err;
    }
    mappedBytes = std::max(mappedBytes, to);
    return 0;
}

// Gives [from, to) of the view back to the reservation.
void dbFile::releaseRange(size_t from, size_t to) {
    if (to <= from) return;
    mmap(base + from, to - from, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
    if (to >= mappedBytes && from < mappedBytes) mappedBytes = from;
}

int dbFile::setSize(size_t newSize, const char* mapName, bool zeroFill) {
    // New file blocks and new anonymous pages are zero by construction; bytes the file already holds (another
    // process grew it) are never overwritten, so zeroFill needs no work of its own.
    (void)zeroFill;
    if (base == nullptr) return EBADF;
    if (newSize >= maxFileSize) return EFBIG;
    const size_t newMapped = roundUpToPage(newSize);
    if (newMapped > reserved) return ENOMEM;

    off_t lengthBefore = -1;  // the file's length before this call lengthened it, or -1
    if (!(flags & noFile) && newSize > size) {
        struct stat st;
        if (fstat(fd, &st) != 0) return lastError();
        if (size_t(st.st_size) < newSize) {
            if (flags & readOnly) return EINVAL;  // a read-only view cannot reach past the end of the file
            int err = allocateRange(size_t(st.st_size), newSize - size_t(st.st_size));
            if (err != 0) {
                struct stat now;
                if (fstat(fd, &now) == 0 && now.st_size > st.st_size && ftruncate(fd, st.st_size) != 0) {
                    // The view stays usable either way; the caller reports the allocation failure.
                }
                std::printf("CreateFileMapping failed: %d\n", err);
                return err;
            }
            lengthBefore = st.st_size;
        }
    }
    if (newMapped > mappedBytes) {
        int err = mapTail(mappedBytes, newMapped);
        if (err != 0) {
            if (lengthBefore >= 0 && ftruncate(fd, lengthBefore) != 0) {
                // As above: the old view is intact and the mapping error is reported.
            }
            std::printf("CreateFileMapping failed: %d\n", err);
            return err;
        }
    } else if (newMapped < mappedBytes) {
        releaseRange(newMapped, mappedBytes);
    }
    size = newSize;
    if (!(flags & noFile) && mapName != nullptr) mappingName = copyName(mapName);
    return 0;
}

int dbFile::syncRange(size_t offset, size_t length) {
    size_t start = offset / pageSize() * pageSize();
    size_t end = roundUpToPage(offset + length);
    if (end > mappedBytes) end = mappedBytes;
    if (end <= start) return 0;
    if (msync(base + start, end - start, MS_SYNC) != 0) return lastError();
    return 0;
}

int dbFile::allocateRange(size_t offset, size_t length) {
    return posix_fallocate(fd, off_t(offset), off_t(length));
}

int dbFile::allocateAll() {
    if ((flags & noFile) || fd < 0 || size == 0) return 0;
    if (flags & readOnly) return EBADF;
    return allocateRange(0, size);
}

int dbFile::flush() {
    if (flags & (noFile | noSync)) return 0;
    if (base == nullptr) return sequentialMode ? 0 : EBADF;
    return syncRange(0, size);
}

int dbFile::flushRange(size_t offset, size_t length) {
    if (flags & (noFile | noSync)) return 0;
    if (base == nullptr) return sequentialMode ? 0 : EBADF;
    if (offset >= size) return 0;
    return syncRange(offset, std::min(length, size - offset));
}

void dbFile::writeAt(size_t offset, const void* bytes, size_t length) {
    dbEnsure(base != nullptr && offset <= size && length <= size - offset);
    if (fd >= 0 && !(flags & (noFile | readOnly)) && pwrite(fd, bytes, length, off_t(offset)) == ssize_t(length)) return;
    std::memcpy(base + offset, bytes, length);
}

void dbFile::adviseLargePages(size_t offset, size_t length, bool large) {
    if (base == nullptr || (flags & (noFile | readOnly))) return;
    const size_t start = offset / pageSize() * pageSize();
    const size_t end = std::min(roundUpToPage(offset + length), mappedBytes);
    if (end <= start) return;
    madvise(base + start, end - start, large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

void dbFile::unmapRange(size_t offset, size_t length) {
    // Never on anonymous memory: there the pages are the only copy of the bytes.
    if (base == nullptr || fd < 0 || (flags & (noFile | readOnly))) return;
    const size_t start = offset / pageSize() * pageSize();
    const size_t end = std::min(roundUpToPage(offset + length), mappedBytes);
    if (end <= start) return;
    madvise(base + start, end - start, MADV_DONTNEED);
}

void dbFile::dropCachedRange(size_t offset, size_t length) {
    if (base == nullptr || fd < 0 || (flags & (noFile | readOnly | noSync))) return;
    const size_t start = offset / pageSize() * pageSize();
    const size_t end = std::min(roundUpToPage(offset + length), mappedBytes);
    if (end <= start) return;
    // Unmapped here first, so that the page cache may let go of the pages that no other process maps.
    dbFile::unmapRange(start, end - start);
    posix_fadvise(fd, off_t(start), off_t(end - start), POSIX_FADV_DONTNEED);
}

void dbFile::prepareRange(size_t offset, size_t length) {
    if (base == nullptr || fd < 0 || (flags & (noFile | readOnly))) return;
    const size_t start = offset / pageSize() * pageSize();
    // Whole pages inside the file only: a read past its end through the view would be a SIGBUS.
    const size_t end = std::min({roundUpToPage(offset + length), mappedBytes, size / pageSize() * pageSize()});
    if (end <= start) return;
    std::lock_guard<std::mutex> lock(prepareMutex);
    prepareQueue.emplace_back(start, end - start);
    if (preparing) return;
    // A thread that found the queue empty has ended, or is about to: it touches nothing after that.
    if (prepareThread.joinable()) prepareThread.join();
    preparing = true;
    prepareOwner = int(getpid());
    try {
        prepareThread = std::thread([this] { prepareLoop(); });
    } catch (const std::system_error&) {
        preparing = false;
        prepareQueue.clear();
    }
}

void dbFile::prepareLoop() {
    constexpr size_t step = size_t(1) << 21;
    while (true) {
        std::pair<size_t, size_t> range;
        {
            std::lock_guard<std::mutex> lock(prepareMutex);
            if (prepareQueue.empty()) {
                preparing = false;
                return;
            }
            range = prepareQueue.front();
            prepareQueue.erase(prepareQueue.begin());
        }
        // The range lies inside the file and the view, which only grows while this object is open. The first
        // page of each 2 MiB is faulted in for reading by the kernel, as a read of a byte there would, so
        // that this thread never reads or writes a byte of the view itself: the transaction may be storing
        // into the same pages meanwhile, and its stores are kept by the page cache when the range is
        // unmapped. A kernel that does not know the advice leaves the range as it was (a hint).
        bool faulted = false;
        for (size_t at = range.first; at < range.first + range.second; at += step) {
            faulted = madvise(base + at, pageSize(), MADV_POPULATE_READ) == 0 || faulted;
        }
        if (faulted) madvise(base + range.first, range.second, MADV_DONTNEED);
    }
}

void dbFile::finishPreparing() {
    std::thread running;
    {
        std::lock_guard<std::mutex> lock(prepareMutex);
        prepareQueue.clear();
        running = std::move(prepareThread);
    }
    if (!running.joinable()) return;
    if (prepareOwner == int(getpid())) {
        running.join();
    } else {
        running.detach();  // the thread of the process this one was forked from: not here to wait for
    }
}

int dbFile::publish() {
    if (asideName.empty()) return 0;
    if (fsync(fd) != 0) return lastError();
    if (rename(asideName.c_str(), fileName.get()) != 0) return lastError();
    asideName.clear();
    flock(fd, LOCK_UN);
    std::string folder, leaf;
    splitName(fileName.get(), folder, leaf);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return lastError();
    const int result = fsync(dir) == 0 ? 0 : lastError();
    ::close(dir);
    return result;
}

int dbFile::closeAll() {
    finishPreparing();
    int result = 0;
    if (!asideName.empty()) {
        unlink(asideName.c_str());  // a new file that never took its name
        asideName.clear();
    }
    if (base != nullptr) {
        if (munmap(base, reserved) != 0) result = lastError();
        base = nullptr;
        reserved = mappedBytes = 0;
    }
    if (fd >= 0) {
        if (::close(fd) != 0 && result == 0) result = lastError();
        fd = -1;
        if ((flags & deleteOnClose) && fileName && unlink(fileName.get()) != 0 && result == 0) {
            result = lastError();
        }
    }
    size = 0;
    sequentialMode = false;
    emptyAtOpen = false;
    mappingName.reset();
    fileName.reset();
    return result;
}

int dbFile::close() { return closeAll(); }

int dbFile::finalRelease() { return 0; }

int dbFile::touch() {
    if (fd < 0) return 0;
    return futimens(fd, nullptr) == 0 ? 0 : lastError();
}

int dbFile::write(const void* buffer, size_t& written, size_t count) {
    dbEnsure((flags & noFile) == 0);
    written = 0;
    if (fd < 0) return EBADF;
    ssize_t n = ::write(fd, buffer, count);
    if (n < 0) return lastError();
    written = size_t(n);
    return 0;
}

int dbFile::read(void* buffer, size_t& readBytes, size_t count) {
    dbEnsure((flags & noFile) == 0);
    readBytes = 0;
    if (fd < 0) return EBADF;
    constexpr size_t piece = 16 * 1024 * 1024;
    char* dst = static_cast<char*>(buffer);
    while (readBytes < count) {
        size_t want = std::min(piece, count - readBytes);
        ssize_t n = ::read(fd, dst + readBytes, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        readBytes += size_t(n);
        if (size_t(n) < want) break;
    }
    return 0;
}

bool dbFile::writeAll(const void* buffer, size_t count) {
    size_t written = 0;
    return write(buffer, written, count) == 0 && written == count;
}

char* errorText(int code, char* buffer, size_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0) return buffer;
    char scratch[256];
    const char* text = strerror_r(code, scratch, sizeof scratch);
    char unknown[64];
    if (text == nullptr || *text == '\0' || std::strncmp(text, "Unknown error", 13) == 0) {
        std::snprintf(unknown, sizeof unknown, "unknown error code %u", unsigned(code));
        text = unknown;
    }
    std::snprintf(buffer, bufferSize, "%s", text);
    return buffer;
}

namespace {

// What kind of thing a file that is not a regular one is, for the messages.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

}  // namespace

std::string dbNotRegularFileReason(const std::string& path) {
    if (path == "/dev/zero") return {};
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return S_ISREG(st.st_mode) ? std::string()
                                   : std::string("it is ") + kindOf(st.st_mode) + ", not a regular file";
    }
    if (errno == ENOENT && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return "it is a symbolic link to nothing, not a regular file";
    }
    return {};
}

std::string dbFileFailureText(const char* what, const std::string& path, int err) {
    std::string reason = dbNotRegularFileReason(path);
    if (reason.empty()) {
        char text[256];
        reason = errorText(err, text, sizeof text);
        if (err == EROFS) {
            reason += " (the file system is read-only)";
        } else if (err == EACCES || err == EPERM) {
            std::string folder, leaf;
            splitName(path, folder, leaf);
            struct stat st {};
            if (stat(path.c_str(), &st) == 0 && access(path.c_str(), W_OK) != 0) {
                reason += " (the file is read-only)";
            } else if (access(folder.c_str(), W_OK) != 0) {
                reason += " (the folder " + folder + " is read-only)";
            }
        }
    }
    return std::string(what) + ": " + path + ": " + reason;
}

}  // namespace orvex
