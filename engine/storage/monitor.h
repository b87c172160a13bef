// The shared monitor: what the processes that open one database name have in common.
//
// Every process that opens a database under the name N joins the same set of shared objects, all kept
// in a private runtime folder of the user ($XDG_RUNTIME_DIR/orvex, else a 0700 folder /dev/shm/orvex-<uid>):
//
//   <code>.lock  a lock file. Open-file-description locks on it decide who sets the monitor up and mark
//                who is attached: byte 0 is the initialisation gate (held exclusively by the process that
//                sets the monitor up until its open is complete, and briefly by every attacher and
//                closer); byte 1 is held shared by every attached process. The kernel drops the locks of
//                a process that dies, so the last survivor of a crash never leaves a gate closed, and a
//                monitor with nobody attached is always set up afresh.
//   <code>.dm    the monitor record (dbSharedMonitor), a file mapped by every attached process. It holds
//                the lock counters, the committed root, the attach count, the dirty-page bitmap, a robust
//                process-shared mutex for the monitor section and process-shared semaphores for waiting.
//
// <code> is N encoded so that it is always one plain file name inside the runtime folder (monitorFileCode).
// The same "attached" lock is also held on the database file itself, so the file cannot be attached under
// two monitors at once (two names, or two users with different runtime folders).
//
// A dbMonitor belongs to one database object; only the thread that opens or closes the database uses
// its open() and close(). The record it maps is used by every thread under the monitor section.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "storage/sync.h"

namespace orvex {

constexpr uint32_t dbMonitorMagic = 0x4D58564Fu;  // "OVXM"
constexpr uint32_t dbMonitorLayoutVersion = 1;
constexpr uint32_t dbDirtyPageWords = 131072;  // 4,194,304 bits: one per 1024 object index entries

// The monitor record shared by all processes attached to one database name.
struct dbSharedMonitor {
    uint32_t magic;          // dbMonitorMagic once the record is set up
    uint32_t layoutVersion;  // dbMonitorLayoutVersion of the build that set it up
    uint32_t recordSize;     // sizeof(dbSharedMonitor) of that build
    uint32_t reserved0;
    uint64_t fileDevice;  // identity of the database file this monitor serves
    uint64_t fileInode;

    dbSharedMutex section;         // the monitor section: guards every read-modify-write of the fields below
    dbSharedMutex updaterSection;  // access types 2 and 3: one updating transaction at a time
    dbSharedSemaphore writersSemaphore;  // writers wait here for the exclusive lock
    dbSharedSemaphore readersSemaphore;  // readers wait here for the shared lock
    dbSharedSemaphore upgradeSemaphore;  // a shared holder waits here to become exclusive

    int32_t nReaders;
    int32_t nWriters;
    int32_t readersWaiting;
    int32_t writersWaiting;
    int32_t waitForUpgrade;
    int32_t delayedCommitContenders;
    int32_t commitWaiters;  // a commit waits until this is 0; never raised here
    int32_t pendingChanges;
    int32_t currentRoot;
    uint32_t mappedSize;
    int32_t committing;
    int32_t transactionStamp;
    uint32_t lastRecoveryTick;
    int32_t mappingVersion;
    int32_t attachCount;
    uint32_t ownerThread;
    // The context whose commit is delayed: meaningful only in the process whose id is stored with it.
    uint64_t delayedCommitContext;
    uint32_t delayedCommitProcess;
    uint32_t reserved1;
    uint32_t dirtyPages[dbDirtyPageWords];

    void setDirtyPage(uint32_t oid) { dirtyPages[oid >> 15] |= 1u << ((oid >> 10) & 31); }
    bool isDirtyPage(uint32_t oid) const { return (dirtyPages[oid >> 15] >> ((oid >> 10) & 31)) & 1; }
};

// The folder that holds the shared objects of this user, created 0700 when missing. Returns false with
// a reason when no safe folder can be had (not a directory, owned by another user, open to others).
bool dbRuntimeFolder(std::string& folder, std::string& error);

// The code of a database name: a file name made of letters, digits, '-' and '_' only ('%XX' for every
// other byte), prefixed by "orvex-"; a long name is cut and completed by a hash of the whole name.
std::string monitorFileCode(const std::string& name);

class dbMonitor {
public:
    enum OpenResult { openFailed = 0, attached = 1, initialize = 2 };

    dbMonitor() = default;
    ~dbMonitor();
    dbMonitor(const dbMonitor&) = delete;
    dbMonitor& operator=(const dbMonitor&) = delete;

    // Joins the shared objects of database name N for the database file fileName. With result
    // `initialize` this process set the monitor up afresh (counters zero, versions 1, empty dirty pages)
    // and holds the initialisation gate until finishInitialization(); other openers of N wait for it. With
    // `attached` the monitor was set up by another process and is used as found. With `openFailed` the
    // error holds the reason and nothing stays held. writable says whether the database file is opened for
    // writing (a read-only opener never creates the file).
    OpenResult open(const std::string& name, const std::string& fileName, bool writable, std::string& error);

    // Lets waiting openers go on after a successful set-up.
    void finishInitialization();

    // Detaches: releases every lock and unmaps the record; the last process attached removes the shared
    // files. Does nothing when not open. Safe to call after a failed or partial open.
    void close();

    bool isOpen() const { return record != nullptr; }
    dbSharedMonitor* get() const { return record; }
    const std::string& lockFileName() const { return lockPath; }
    const std::string& monitorFileName() const { return monitorPath; }

private:
    bool takeGate(std::string& error);
    bool lockDatabaseFile(const std::string& fileName, bool first, bool writable, std::string& error);
    bool createRecord(const struct ::stat& fileStat, std::string& error);
    bool mapRecord(std::string& error);

    std::string lockPath;
    std::string monitorPath;
    int lockFd = -1;      // the lock file; gate and attachment locks
    int fileLockFd = -1;  // the database file; attachment lock
    bool gateHeld = false;
    dbSharedMonitor* record = nullptr;
};

}  // namespace orvex
