// The runtime folder, the names of the shared objects and the set-up of the shared monitor (storage/monitor.h).
#include "storage/monitor.h"

#include "storage/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace orvex {

namespace {

// Bytes of the lock file.
constexpr off_t gateByte = 0;
constexpr off_t attachByte = 1;
constexpr off_t slotByteBase = 16;
// The byte of the database file that attached processes lock: far beyond any size the file can reach,
// so it never stands for data.
constexpr off_t fileAttachByte = off_t(1) << 40;

std::string systemText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Takes an open-file-description lock of one byte; 0 or the system error (EAGAIN when held by another).
int ofdLock(int fd, short type, off_t start, bool wait) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
    }
    return 0;
}

// True when some open file description holds a lock on the byte that conflicts with a write lock.
bool ofdLockedByOther(int fd, off_t start) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

// The kernel's id of this boot ("" when it cannot be read): a record of another boot describes nothing of
// the files as they are now.
const std::string& bootId() {
    static const std::string id = [] {
        char text[40] = {};
        int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::string();
        ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        std::string s(text, n > 0 ? size_t(n) : 0);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }();
    return id;
}

uint64_t newSetUpNumber() {
    uint64_t n = 0;
    if (getrandom(&n, sizeof n, 0) != ssize_t(sizeof n) || n == 0) {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        n = (uint64_t(t.tv_sec) << 32) ^ uint64_t(t.tv_nsec) ^ (uint64_t(getpid()) << 16) ^ 1;
    }
    return n;
}

std::string setUpNumberText(uint64_t n) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
    return text;
}

// The owner note's text, or "" when there is none or it cannot be read.
std::string readOwnerNote(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    char text[24] = {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? std::string(text, size_t(n)) : "";
}

bool usableFolder(const std::string& path, std::string& error) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = systemText(("Can not create runtime folder " + path).c_str(), errno);
        return false;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        error = systemText(("Can not use runtime folder " + path).c_str(), errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        error = "Runtime folder " + path + " is not a private folder of this user";
        return false;
    }
    return true;
}

}  // namespace

bool dbRuntimeFolder(std::string& folder, std::string& error) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        folder = std::string(xdg) + "/orvex";
    } else {
        struct stat st;
        const char* base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        folder = std::string(base) + "/orvex-" + std::to_string(getuid());
    }
    return usableFolder(folder, error);
}

std::string monitorFileCode(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string code = "orvex-";
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            code += char(c);
        } else {
            code += '%';
            code += hex[c >> 4];
            code += hex[c & 15];
        }
    }
    constexpr size_t longest = 200;
    if (code.size() > longest) {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a over the whole name
        for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
        code.resize(longest - 17);
        code += '-';
        for (int shift = 60; shift >= 0; shift -= 4) code += hex[(hash >> shift) & 15];
    }
    return code;
}

dbMonitor::~dbMonitor() { close(); }

bool dbMonitor::takeGate(std::string& error) {
    for (;;) {
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = systemText("Failed to start database initialization", errno);
            return false;
        }
        struct stat held;
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != getuid()) {
            ::close(fd);
            error = "Failed to start database initialization: " + lockPath + " is not a lock file of this user";
            return false;
        }
        int rc = ofdLock(fd, F_WRLCK, gateByte, true);
        if (rc != 0) {
            ::close(fd);
            error = systemText("Failed to start database initialization", rc);
            return false;
        }
        // The last process to close removes the lock file while holding the gate; a gate taken on a file
        // that is no longer the one under the name guards nothing, so the name is opened again.
        struct stat named;
        if (stat(lockPath.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            lockFd = fd;
            gateHeld = true;
            return true;
        }
        ::close(fd);
    }
}

bool dbMonitor::lockDatabaseFile(const std::string& fileName, bool first, bool writable, std::string& error) {
    // Only a missing or regular file is taken: a FIFO, a device or a link to one is refused as it is, never
    // opened in a way that could block or be made into books. The descriptor's own check covers a swap since.
    struct stat before {};
    const bool existed = stat(fileName.c_str(), &before) == 0;
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (writable && first) flags |= O_CREAT;
    const char* what =
        writable && first && !existed ? "Failed to create database file" : "Failed to open database file";
    if (!dbNotRegularFileReason(fileName).empty()) {
        error = dbFileFailureText(what, fileName, 0);
        return false;
    }
    int fd = ::open(fileName.c_str(), flags, 0666);
    if (fd < 0) {
        error = dbFileFailureText(what, fileName, errno);
        return false;
    }
    struct stat opened {};
    if (fileName != "/dev/zero" && (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
        ::close(fd);
        error = std::string(what) + ": " + fileName + ": it is not a regular file";
        return false;
    }
    fileLockFd = fd;
    int rc = 0;
    if (first) {
        // Nobody may have this file attached under another monitor.
        if (writable) {
            rc = ofdLock(fd, F_WRLCK, fileAttachByte, false);
        } else if (ofdLockedByOther(fd, fileAttachByte)) {
            rc = EAGAIN;
        }
    }
    if (rc == 0) rc = ofdLock(fd, F_RDLCK, fileAttachByte, false);
    if (rc == EAGAIN) {
        error = "Database file is already opened under another name or by another user";
        return false;
    }
    if (rc != 0) {
        error = systemText("Failed to lock database file", rc);
        return false;
    }
    return true;
}

bool dbMonitor::createRecord(const struct ::stat& fileStat, std::string& error) {
    if (unlink(monitorPath.c_str()) != 0 && errno != ENOENT) {
        error = systemText("Failed to open database monitor", errno);
        return false;
    }
    int fd = ::open(monitorPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = systemText("Failed to open database monitor", errno);
        return false;
    }
    int rc = ftruncate(fd, sizeof(dbSharedMonitor)) == 0 ? 0 : errno;
    void* p = rc == 0 ? mmap(nullptr, sizeof(dbSharedMonitor), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
    if (rc == 0 && p == MAP_FAILED) rc = errno;
    ::close(fd);
    if (rc != 0) {
        error = systemText("Failed to open database monitor", rc);
        return false;
    }
    record = static_cast<dbSharedMonitor*>(p);  // a new file reads as zeros: every counter starts at 0
    if ((rc = record->section.init()) != 0 || (rc = record->updaterSection.init()) != 0) {
        error = systemText("Failed to initialize database monitor", rc);
        return false;
    }
    if (record->upgradeSemaphore.init() != 0) {
        error = systemText("Failed to initialize database upgrade semaphore", errno);
        return false;
    }
    record->fileDevice = uint64_t(fileStat.st_dev);
    record->fileInode = uint64_t(fileStat.st_ino);
    std::strncpy(record->bootId, bootId().c_str(), sizeof record->bootId - 1);
    record->setUpNumber = newSetUpNumber();
    writeOwnerNote(fileStat);
    record->mappingVersion = 1;
    record->transactionStamp = 1;
    record->recordSize = sizeof(dbSharedMonitor);
    record->layoutVersion = dbMonitorLayoutVersion;
    record->magic = dbMonitorMagic;
    return true;
}

std::string dbMonitor::ownerNotePath(const struct ::stat& fileStat) const {
    char name[64];
    std::snprintf(name, sizeof name, "/orvex-file-%llx-%llx.owner", static_cast<unsigned long long>(fileStat.st_dev),
                  static_cast<unsigned long long>(fileStat.st_ino));
    return folderPath + name;
}

void dbMonitor::writeOwnerNote(const struct ::stat& fileStat) {
    // From now on no record set up earlier for this file may be taken over: the note names this one. A note
    // that cannot be written is removed, so that it names none.
    const std::string path = ownerNotePath(fileStat);
    const std::string note = setUpNumberText(record->setUpNumber);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, note.data(), note.size()) != ssize_t(note.size())) unlink(path.c_str());
    if (fd >= 0) ::close(fd);
}

void dbMonitor::keepStaleRecord(const struct ::stat& fileStat) {
    dropStaleRecord();
    if (bootId().empty()) return;
    int fd = ::open(monitorPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    uint32_t head[3] = {0, 0, 0};
    void* p = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
        st.st_size == off_t(sizeof(dbSharedMonitor)) && pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
        head[0] == dbMonitorMagic && head[1] == dbMonitorLayoutVersion && head[2] == sizeof(dbSharedMonitor)) {
        p = mmap(nullptr, sizeof(dbSharedMonitor), PROT_READ, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (p == MAP_FAILED) return;
    const auto* old = static_cast<const dbSharedMonitor*>(p);
    const bool usable = old->fileDevice == uint64_t(fileStat.st_dev) && old->fileInode == uint64_t(fileStat.st_ino) &&
                        std::strncmp(old->bootId, bootId().c_str(), sizeof old->bootId) == 0 &&
                        readOwnerNote(ownerNotePath(fileStat)) == setUpNumberText(old->setUpNumber);
    if (!usable) {
        munmap(p, sizeof(dbSharedMonitor));
        return;
    }
    stale = old;
}

void dbMonitor::dropStaleRecord() {
    if (stale == nullptr) return;
    munmap(const_cast<dbSharedMonitor*>(stale), sizeof(dbSharedMonitor));
    stale = nullptr;
}

// Under the gate: takes a free slot, or one whose owner died holding nothing of the lock, and holds its byte.
bool dbMonitor::claimSlot(std::string& error) {
    dbMonitorSection section(record);
    for (uint32_t i = 0; i < dbMaxAttachments; i++) {
        dbLockSlot& s = record->lockSlots[i];
        if (ofdLock(lockFd, F_WRLCK, slotByteBase + off_t(i), false) != 0) continue;  // its owner is alive
        const bool holdsNothing = s.readers == 0 && s.readersWaiting == 0 && s.writersWaiting == 0 &&
                                  s.upgrading == 0 && record->writerSlot != int32_t(i + 1) &&
                                  record->upgraderSlot != int32_t(i + 1);
        if (s.pid != 0 && !holdsNothing) {
            // Dead, with holdings the lock still has to take off (dbSharedLock repairs it).
            ofdLock(lockFd, F_UNLCK, slotByteBase + off_t(i), false);
            continue;
        }
        int rc = s.readersSemaphore.init();
        if (rc == 0) rc = s.writersSemaphore.init();
        if (rc != 0) {
            ofdLock(lockFd, F_UNLCK, slotByteBase + off_t(i), false);
            error = systemText("Failed to initialize database lock semaphores", rc);
            return false;
        }
        s.readers = s.readersWaiting = s.writersWaiting = s.upgrading = 0;
        s.pid = uint32_t(getpid());
        slotIndex = i;
        slotHeld = true;
        return true;
    }
    error = "Failed to open database monitor: too many processes have the database open";
    return false;
}

bool dbMonitor::slotOwnerAlive(uint32_t i) const {
    if (slotHeld && i == slotIndex) return true;
    if (lockFd < 0 || i >= dbMaxAttachments) return false;
    return ofdLockedByOther(lockFd, slotByteBase + off_t(i));
}

bool dbMonitor::mapRecord(std::string& error) {
    int fd = ::open(monitorPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = systemText("Failed to open database monitor", errno);
        return false;
    }
    uint32_t head[3] = {0, 0, 0};
    struct stat st;
    bool same = fstat(fd, &st) == 0 && pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
                head[0] == dbMonitorMagic && head[1] == dbMonitorLayoutVersion &&
                head[2] == sizeof(dbSharedMonitor) && st.st_size == off_t(sizeof(dbSharedMonitor));
    if (!same) {
        ::close(fd);
        error = "Failed to open database monitor: it was set up by an incompatible version of the engine";
        return false;
    }
    void* p = mmap(nullptr, sizeof(dbSharedMonitor), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int rc = p == MAP_FAILED ? errno : 0;
    ::close(fd);
    if (rc != 0) {
        error = systemText("Failed to open database monitor", rc);
        return false;
    }
    record = static_cast<dbSharedMonitor*>(p);
    return true;
}

dbMonitor::OpenResult dbMonitor::open(const std::string& name, const std::string& fileName, bool writable,
                                      std::string& error) {
    close();
    std::string folder;
    if (!dbRuntimeFolder(folder, error)) {
        error = "Failed to start database initialization: " + error;
        return openFailed;
    }
    std::string code = monitorFileCode(name);
    folderPath = folder;
    lockPath = folder + "/" + code + ".lock";
    monitorPath = folder + "/" + code + ".dm";
    if (!takeGate(error)) return openFailed;

    // Under the gate nobody attaches or detaches: a free attachment byte means nobody is attached.
    bool first = ofdLock(lockFd, F_WRLCK, attachByte, false) == 0;
    int rc = ofdLock(lockFd, F_RDLCK, attachByte, false);
    if (rc != 0) {
        error = systemText("Failed to start database initialization", rc);
        close();
        return openFailed;
    }
    if (first) {
        struct stat fileStat;
        if (!lockDatabaseFile(fileName, true, writable, error) || fstat(fileLockFd, &fileStat) != 0) {
            close();
            return openFailed;
        }
        keepStaleRecord(fileStat);
        if (!createRecord(fileStat, error) || !claimSlot(error)) {
            close();
            return openFailed;
        }
        return initialize;
    }
    if (!mapRecord(error)) {
        close();
        return openFailed;
    }
    struct stat fileStat;
    if (stat(fileName.c_str(), &fileStat) != 0 || uint64_t(fileStat.st_dev) != record->fileDevice ||
        uint64_t(fileStat.st_ino) != record->fileInode || !lockDatabaseFile(fileName, false, writable, error) ||
        fstat(fileLockFd, &fileStat) != 0 || uint64_t(fileStat.st_dev) != record->fileDevice ||
        uint64_t(fileStat.st_ino) != record->fileInode) {
        if (error.empty()) error = "Database name is already used for another database file";
        close();
        return openFailed;
    }
    if (!claimSlot(error)) {
        close();
        return openFailed;
    }
    finishInitialization();
    return attached;
}

bool dbMonitor::databaseFileReplaced(const std::string& fileName, std::string& error) {
    const int previous = fileLockFd;
    fileLockFd = -1;
    struct stat fileStat;
    if (!lockDatabaseFile(fileName, true, true, error) || fstat(fileLockFd, &fileStat) != 0) {
        if (fileLockFd >= 0) ::close(fileLockFd);
        fileLockFd = previous;
        if (error.empty()) error = systemText("Failed to open database file", errno);
        return false;
    }
    if (previous >= 0) ::close(previous);
    struct stat replaced {};
    replaced.st_dev = dev_t(record->fileDevice);
    replaced.st_ino = ino_t(record->fileInode);
    const std::string oldNote = ownerNotePath(replaced);
    if (readOwnerNote(oldNote) == setUpNumberText(record->setUpNumber)) unlink(oldNote.c_str());
    record->fileDevice = uint64_t(fileStat.st_dev);
    record->fileInode = uint64_t(fileStat.st_ino);
    writeOwnerNote(fileStat);
    return true;
}

void dbMonitor::finishInitialization() {
    dropStaleRecord();
    if (!gateHeld) return;
    ofdLock(lockFd, F_UNLCK, gateByte, false);
    gateHeld = false;
}

void dbMonitor::close() {
    dropStaleRecord();
    if (lockFd < 0) return;
    if (!gateHeld) {
        // A failure here leaves the files in place; the next opener finds them unattached and sets them up.
        gateHeld = ofdLock(lockFd, F_WRLCK, gateByte, true) == 0;
    }
    bool last = gateHeld && ofdLock(lockFd, F_WRLCK, attachByte, false) == 0;
    if (record != nullptr && slotHeld) {
        // A slot that still holds part of the lock stays named, so that the others take it off as from a
        // dead owner once the slot's byte is free.
        dbMonitorSection section(record);
        const dbLockSlot& s = record->lockSlots[slotIndex];
        if (s.readers == 0 && s.readersWaiting == 0 && s.writersWaiting == 0 &&
            record->writerSlot != int32_t(slotIndex + 1)) {
            record->lockSlots[slotIndex].pid = 0;
        }
    }
    slotHeld = false;
    if (record != nullptr) {
        if (last) {
            // The file's owner note goes with the record it names (another monitor's note stays).
            struct stat fileStat {};
            fileStat.st_dev = dev_t(record->fileDevice);
            fileStat.st_ino = ino_t(record->fileInode);
            const std::string note = ownerNotePath(fileStat);
            if (readOwnerNote(note) == setUpNumberText(record->setUpNumber)) unlink(note.c_str());
        }
        munmap(record, sizeof(dbSharedMonitor));
        record = nullptr;
    }
    if (last) {
        unlink(monitorPath.c_str());
        unlink(lockPath.c_str());
    }
    if (fileLockFd >= 0) ::close(fileLockFd);
    fileLockFd = -1;
    ::close(lockFd);  // drops every lock of this process on the lock file
    lockFd = -1;
    gateHeld = false;
}

}  // namespace orvex
