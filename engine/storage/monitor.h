// The shared monitor: what the processes that open one database name have in common.
//
// Every process that opens a database under the name N joins the same set of shared objects, all kept
// in a private runtime folder of the user ($XDG_RUNTIME_DIR/orvex, else a 0700 folder /dev/shm/orvex-<uid>):
//
//   <code>.lock  a lock file. Open-file-description locks on it decide who sets the monitor up and mark
//                who is attached: byte 0 is the initialisation gate (held exclusively by the process that
//                sets the monitor up until its open is complete, and briefly by every attacher and
//                closer); byte 1 is held shared by every attached process; byte 16 + i is held
//                exclusively by the attachment that uses slot i of the monitor record (dbLockSlot), so
//                anyone can tell whether the owner of a slot is still alive. The kernel drops the locks of
//                a process that dies, so the last survivor of a crash never leaves a gate closed, a slot
//                whose owner died shows it at once, and a monitor with nobody attached is always set up
//                afresh.
//   <code>.dm    the monitor record (dbSharedMonitor), a file mapped by every attached process. It holds
//                the lock counters, the committed root, the attach count, the dirty-page bitmap, a robust
//                process-shared mutex for the monitor section and process-shared semaphores for waiting.
//   orvex-file-<device>-<inode>.owner
//                names (by its set-up number) the monitor record that was last set up for the database file
//                with that identity, under whatever name; the last process of that monitor to close removes it.
//
// When every attached process died (killed, say), the record stays behind. The process that sets the monitor
// up afresh reads it before it is replaced (dbMonitor::staleRecord): when it was set up in this boot for this
// very file, was the last monitor set up for it, and describes the committed root the file's header holds,
// its dirty-page bitmap says which pages of the working index the dead processes changed, and the open need
// not visit the rest (storage/open.cpp).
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

#include "storage/layout.h"
#include "storage/sync.h"

namespace orvex {

constexpr uint32_t dbMonitorMagic = 0x4D58564Fu;  // "OVXM"
constexpr uint32_t dbMonitorLayoutVersion = 4;
constexpr uint32_t dbMaxAttachments = 256;  // attachments of one database name at a time
constexpr uint32_t dbDirtyPageWords = 131072;  // 4,194,304 bits: one per 1024 object index entries

// What one attachment (a database object, or a bare monitor user) holds of and waits for in the lock. The
// lock's counters in dbSharedMonitor are always the sums of these over the slots, plus the holder and
// upgrader named there; so when an attachment dies, what it held can be taken off and the counters rebuilt.
// Hand-offs are made to a slot: the releaser moves the count and signals the slot's own semaphore.
struct dbLockSlot {
    uint32_t pid;            // the process using the slot; 0 when free
    int32_t readers;         // shared locks held (including the one an upgrader keeps while it waits)
    int32_t readersWaiting;  // shared lock requests waiting
    int32_t writersWaiting;  // exclusive lock requests waiting (an upgrader included)
    int32_t upgrading;       // 1 while one of them is an upgrade
    int32_t reserved;
    dbSharedSemaphore readersSemaphore;  // waiting readers of this slot
    dbSharedSemaphore writersSemaphore;  // waiting writers of this slot
};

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
    dbSharedSemaphore upgradeSemaphore;  // the one shared holder waiting to become exclusive waits here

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
    int32_t writerSlot;    // 1 + the slot holding the exclusive lock; 0 when none
    int32_t upgraderSlot;  // 1 + the slot whose upgrade waits; 0 when none
    int32_t repairDue;     // a holder of the monitor section died in it: the counters must be rebuilt
    // 1 + the slot whose commit is writing (committing set): when that attachment dies, its half-written
    // commit is undone, or finished from the header when it had switched currentRoot, as for a dead writer.
    int32_t committerSlot;
    // The context whose commit is delayed: meaningful only in the process whose id is stored with it.
    uint64_t delayedCommitContext;
    uint32_t delayedCommitProcess;
    // Grows by one with every take-over of a dead writer's (or committer's) lock: a process that finds it moved
    // since its transaction began knows that the working root it worked on was discarded under it.
    uint32_t recoveries;
    // Set up in this boot (the kernel's boot id) as the set-up number says (the file's owner note holds it).
    char bootId[40];
    uint64_t setUpNumber;
    // The committed root (its number and fields) as an open that checked every entry of it found it, or as a
    // commit of an attached process made it since; checkedRootValid is 0 until then.
    int32_t checkedRootValid;
    uint32_t checkedRootNumber;
    dbHeaderRoot checkedRoot;
    dbLockSlot lockSlots[dbMaxAttachments];
    uint32_t dirtyPages[dbDirtyPageWords];

    void setDirtyPage(uint32_t oid) { dirtyPages[oid >> 15] |= 1u << ((oid >> 10) & 31); }
    bool isDirtyPage(uint32_t oid) const { return (dirtyPages[oid >> 15] >> ((oid >> 10) & 31)) & 1; }
    // Notes the header's committed root as sound (after the open checked it, or a commit made it); inside
    // the monitor section or while nobody else is attached.
    void noteCheckedRoot(const dbDatabaseHeader& header) {
        checkedRootNumber = header.currentRoot;
        checkedRoot = header.root[header.currentRoot & 1];
        checkedRootValid = 1;
    }
    // Whether the header's committed root is the one noted as sound.
    bool rootIsChecked(const dbDatabaseHeader& header) const {
        const dbHeaderRoot& r = header.root[header.currentRoot & 1];
        return checkedRootValid == 1 && checkedRootNumber == header.currentRoot &&
               r.indexOffset == checkedRoot.indexOffset && r.shadowOffset == checkedRoot.shadowOffset &&
               r.indexCapacity == checkedRoot.indexCapacity && r.shadowCapacity == checkedRoot.shadowCapacity &&
               r.handleCount == checkedRoot.handleCount && r.freeHandleHead == checkedRoot.freeHandleHead;
    }
};

// Holds the monitor section for a scope. When the previous holder died inside it, the lock's counters may
// be half updated: repairDue is set so that the next lock operation rebuilds them (storage/lock.h).
class dbMonitorSection {
public:
    explicit dbMonitorSection(dbSharedMonitor* m) : section(m->section) {
        if (section.previousOwnerDied()) m->repairDue = 1;
    }
    bool previousOwnerDied() const { return section.previousOwnerDied(); }

private:
    dbSharedSection section;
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

    // During the set-up (result `initialize`, before finishInitialization): the record that the processes of
    // the last monitor of this database file left behind when they all died, when it may be taken over:
    // set up in this boot, for the file now under fileName (same device and inode), by the engine of this
    // layout, and the last monitor set up for that file under any name. Null otherwise. It is a read-only
    // view of the old record; it goes with finishInitialization or close.
    const dbSharedMonitor* staleRecord() const { return stale; }

    // During the set-up (the gate held): another file now stands under fileName (a new file renamed onto
    // it); the attachment lock and the identity that later openers compare move to it.
    bool databaseFileReplaced(const std::string& fileName, std::string& error);

    // Detaches: releases every lock and unmaps the record; the last process attached removes the shared
    // files. Does nothing when not open. Safe to call after a failed or partial open.
    void close();

    bool isOpen() const { return record != nullptr; }
    dbSharedMonitor* get() const { return record; }
    const std::string& lockFileName() const { return lockPath; }
    // The lock slot of this attachment (below dbMaxAttachments).
    uint32_t slot() const { return slotIndex; }
    // True while the attachment that claimed slot i is alive (its process holds the slot's byte). The
    // answer for this attachment's own slot is true.
    bool slotOwnerAlive(uint32_t i) const;
    const std::string& monitorFileName() const { return monitorPath; }

private:
    bool takeGate(std::string& error);
    bool lockDatabaseFile(const std::string& fileName, bool first, bool writable, std::string& error);
    bool createRecord(const struct ::stat& fileStat, std::string& error);
    bool mapRecord(std::string& error);
    bool claimSlot(std::string& error);
    // Maps the record that stands under monitorPath read-only as `stale` when it may be taken over.
    void keepStaleRecord(const struct ::stat& fileStat);
    void dropStaleRecord();
    // The owner note of the file with this identity (see above).
    std::string ownerNotePath(const struct ::stat& fileStat) const;
    // Writes the owner note of the file with this identity, naming this monitor's record.
    void writeOwnerNote(const struct ::stat& fileStat);

    std::string lockPath;
    std::string monitorPath;
    int lockFd = -1;      // the lock file; gate and attachment locks
    int fileLockFd = -1;  // the database file; attachment lock
    bool gateHeld = false;
    uint32_t slotIndex = 0;
    bool slotHeld = false;
    dbSharedMonitor* record = nullptr;
    const dbSharedMonitor* stale = nullptr;
    std::string folderPath;
};

}  // namespace orvex
