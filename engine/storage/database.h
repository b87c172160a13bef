// dbDatabase: the engine's database object, one per database file in a process.
//
// It is constructed with its sizing parameters and then opened by name. It owns the mapped file (dbFile),
// reads the header and object index in place in the mapping, and is the one place through which every engine
// failure is reported (reportError). The error routines are virtual so that a subclass may turn failures into
// its own form; the default throws dbException for every code but the two that are only printed.
//
// The object is shared by the threads of its process; the error routines are safe to call from any thread.
// The file layout members below are used under the database's locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/present_pages.h"
#include "base/thread_pool.h"
#include "storage/delayed_commit.h"
#include "storage/file.h"
#include "storage/layout.h"
#include "storage/lock.h"
#include "storage/monitor.h"
#include "storage/published.h"
#include "storage/sync.h"
#include "storage/thread_context.h"

namespace orvex {

class dbDatabase;
class dbTableDescriptor;
struct dbIndexComparison;  // what the open's check found of the two index areas (storage/open.cpp)
class dbFieldDescriptor;
class dbTreeIndex;

// Table descriptors registered in the process, kept by the descriptor registry: while there are none, error 11
// is only printed (a process without tables cannot repair inverse references).
void dbCountRegisteredTables(int delta);
bool dbAnyTableRegistered();

// The counts behind dbOtherTransactions (orvex.h; storage/other_transactions.cpp): the monitor's transaction
// stamp moves at every commit of any attachment of the file and at every rollback that discards changes; each
// database object counts the moves it made itself. The engine notes that `db` attached to `monitor` (at open),
// moved the stamp itself (commit, rollback) and detached (at close), each inside the monitor section of `db`'s
// monitor.
void dbNoteAttached(const dbDatabase& db, dbSharedMonitor* monitor);
void dbNoteOwnTransaction(const dbDatabase& db);
void dbNoteDetached(const dbDatabase& db);

class dbDatabase {
    // The query evaluator follows references through the object index (query/evaluator.cpp).
    friend class dbExprEvaluator;
    // Cursors walk the row chains and fetch records through the object index (api/cursor.cpp).
    friend class dbAnyCursor;

public:
    enum dbAccessType : uint8_t {
        dbReadOnly = 0,          // no changes; a new or dirty file cannot be opened
        dbAllAccess = 1,         // read and write (the program's mode)
        dbConcurrentRead = 2,    // transactions read the committed root
        dbConcurrentUpdate = 3,  // changes run one transaction at a time under the updater section
    };

    // Called first by reportError, with the code, the message as passed (possibly null), the argument and the
    // context word given to setErrorHandler.
    using dbErrorHandler = void (*)(int error, const char* message, int argument, void* context);

    static constexpr uint32_t dbDefaultExtensionQuantum = 4 * 1024 * 1024;
    static constexpr uint32_t dbDefaultInitIndexSize = 512 * 1024;
    static constexpr uint32_t dbMaxParallelThreads = 64;

    // initSize 0 means 1 MiB; nThreads 0 means the number of processors, more than 64 gives 64.
    dbDatabase(dbAccessType type = dbAllAccess, uint32_t initSize = dbDefaultInitDatabaseSize,
               uint32_t extensionQuantum = dbDefaultExtensionQuantum,
               uint32_t initIndexSize = dbDefaultInitIndexSize, uint32_t nThreads = 1);
    dbDatabase(const dbDatabase&) = delete;
    dbDatabase& operator=(const dbDatabase&) = delete;

    // Every engine failure. The error handler, when set, is called first. Code 0 returns. A null message is
    // replaced by the code's text. Code 4 (and code 11 while no table is registered in the process) is written
    // with a line feed to the standard error stream and returns; every other code throws
    // dbException(code, message, argument).
    virtual void reportError(int code, const char* message = nullptr, int argument = 0);

    // The report of a failure met while reading records or evaluating a query: reportError, except on a thread
    // inside a dbErrorDeferral (a parallel scan's worker), where the failure is only thrown as
    // dbException(code, message, argument) and the selecting thread reports it through reportError once it
    // has joined its workers. Code 0 returns there as reportError's default does. Safe on any thread.
    void raiseError(int code, const char* message = nullptr, int argument = 0);

    // Damage found in the file: raiseError and then throws, with "Database file was corrupted: <what>" and the
    // argument (usually the handle whose object is damaged). The code is 4 while the database is being opened
    // and 14 once it is open: the one path every check on what the file holds reports through.
    [[noreturn]] void corrupted(const char* what, int argument = 0);

    // Error 13 with dbNotOpenMessage ("the database is not open") unless the database is open: the check of
    // every call that needs the open file.
    void checkOpen() {
        if (!opened) reportNotOpen();
    }
    [[noreturn]] void reportNotOpen();

    // Writes the sentence for a failure into buffer, cut to bufferSize (always terminated when bufferSize > 0).
    // A null message stands for the code's text.
    virtual void formatError(char* buffer, size_t bufferSize, int code, const char* message, int argument);

    // Ends the process through the run time's abnormal termination.
    [[noreturn]] virtual void abortProgram();

    // Releases the object's own memory and primitives and detaches the tables still bound to it; does not
    // close the database.
    virtual ~dbDatabase();

    // Returns false; nothing calls it.
    virtual bool falseHook();

    // Closes an open database: commits the calling thread's transaction, detaches the tables and gives up the
    // file. A commit that fails is rolled back and rethrown once the close has finished. On a database that is
    // not open it returns without effect and without error.
    virtual void close();

    // Does nothing; nothing calls it.
    virtual void noOpHook();

    // Calls close when the database is open.
    void closeIfOpened();

    // The lock time-out that waits for ever.
    static constexpr uint32_t dbWaitForever = dbSharedLock::waitForever;

    // Opens the database file fileName under the database name dbName, which names the shared objects
    // through which every process that opens dbName coordinates. The first process to open dbName sets
    // them up and creates, checks or recovers the file; the others attach. waitLockTimeout bounds every
    // lock wait in milliseconds (dbWaitForever: no bound); commitDelay is the delay of commits in seconds
    // (0: commits are written at once). Returns true when open; every refusal is printed as error 4 with its
    // reason and leaves the object closed and reusable. Damage in the file fails the open with
    // "Database file was corrupted: <what>" and leaves the file as it was.
    bool open(const char* dbName, const char* fiName, uint32_t waitLockTimeout = dbWaitForever,
              uint32_t commitDelay = 0);

    // The stamp of the schema this database object has loaded: a new value, never used before in the process,
    // at every open and close. A compiled query remembers the stamp it was compiled under and is compiled
    // again when the stamps differ.
    int schemaVersion() const { return schemaStamp; }

    // Why the last open refused the file (the text it reported as error 4); empty after an open that
    // succeeded. Set whether or not an error handler is installed.
    const std::string& openFailure() const { return lastOpenFailure; }

    // The number of processes that have this database open.
    int attachCount();

    // ---- Schema (records/schema_load.cpp) ----

    // Reconciles every registered table descriptor with the stored table records, as one transaction that
    // ends in a commit: equal tables are attached, changed ones converted (only when mayAlter: this process set
    // the shared state up), missing ones added. Returns false after printing the refusal as error 4; the
    // transaction is then rolled back and every table attached so far detached again.
    bool loadSchema(bool mayAlter);
    // Binds the descriptor to this database as table `tableId`; the descriptor must not be bound to a table yet.
    void attachTable(dbTableDescriptor* table, oid_t tableId);
    // The attached descriptor that is `table` or a clone made from it, or none.
    dbTableDescriptor* lookupTable(dbTableDescriptor* table) const;
    // The first attached table (the others follow through nextInDatabase).
    dbTableDescriptor* firstTable() const { return tables; }
    // Takes `table` off the attached tables (a descriptor that goes while this database still lists it).
    void forgetTable(dbTableDescriptor* table);

    // Takes the database lock for the calling thread's transaction: kind 0 shared, 1 exclusive, 2 exclusive
    // for a commit (no refresh of the index pointers). Returns false when the mapping could not be brought up
    // to date with what other processes did (the thread then holds no lock). Error 7 when two shared holders
    // try to upgrade at once (the second keeps its shared lock), error 9 when the lock was revoked.
    bool acquireLock(int kind);
    // Gives up what the context holds, resetting the thread's cursors.
    void releaseLock(dbDatabaseThreadContext* ctx);

    // Crash recovery: makes the working root a copy of the committed one and repairs the row chains. Called
    // with a dirty file at open and when a writer is presumed dead. With changedPages (a dirty-page bitmap
    // that names every 1024-entry page in which the working index may differ from the committed one) only
    // those pages are compared and copied, as long as the working root still uses the committed root's
    // partner area. The index areas are read and written through the file's descriptor, not the view.
    // With undo, every range it overwrites is noted there first (offset in the file, the bytes it held).
    void restoreFromShadow(const uint32_t* changedPages = nullptr,
                           std::vector<std::pair<size_t, std::string>>* undo = nullptr);
    // The take-over of a dead writer's (or committer's) lock, inside the monitor section: the file is brought
    // back to the committed state the header names (a commit that had switched currentRoot stays), and the
    // monitor forgets the dead transaction: committing, pendingChanges, currentRoot as the header has it; the
    // transaction stamp and the recovery count move on, so that every process learns of it at its next lock.
    // The file's space is made real before the first write, as for a transaction's first change: returns 0,
    // or the errno value of that allocation with nothing written and the monitor unchanged. A view of the
    // file that cannot be brought up to date fails it the same way, thrown (error 5).
    int takeOverDeadWriter();

    // Ends the calling thread's transaction (storage/commit.cpp). When something was changed it is written:
    // the replaced copies are freed, everything is flushed, the header's currentRoot is switched to the
    // working root and flushed again (the moment the transaction becomes durable), and the new working root is
    // brought in line. With nothing changed only the thread's lock is released and nothing is written. Error 9
    // when the thread's exclusive lock was revoked. A failed flush is error 5 with nothing committed: the
    // transaction stays in place for rollback, which the caller must call (a further commit of it repeats
    // error 5 without writing). On a database that is not open it returns without effect and without error.
    void commit();
    // Discards the changes since the last commit: the working index becomes the committed one again, and
    // what the transaction allocated is free. Releases the thread's lock. On a database that is not open it
    // returns without effect and without error.
    void rollback();
    // Releases the calling thread's lock without writing, remembering the transaction stamp so that a later
    // commit or rollback of this context still acts on what it changed.
    void suspendTransaction();

    // Ends the calling thread's use of the database: flag 1 commits its transaction, flag 2 destroys its
    // context.
    void detachThread(int flags = 3);

    // The calling thread's context, created when it has none yet.
    dbDatabaseThreadContext* getThreadContext();

    bool isOpen() const { return opened; }

    // ---- Records (records/record_changes.cpp, records/row_chain.cpp). Each runs under the exclusive lock inside the calling
    // thread's transaction, keeps the table's row chain, the indexes of its fields and the inverse references
    // consistent with the stored record, and refreshes the thread's cursors that stand on a changed record.
    // Everything thrown leaves the transaction for the caller to roll back. A database that is not open is
    // error 13 ("opened"). ----

    // Stores the application record `record` as a new row of `table`; `oid` receives its handle. The table's
    // AUTO_INCREMENT field receives the table's counter, in the record and in `record`.
    void addRecord(dbTableDescriptor* table, oid_t& oid, void* record);
    // Replaces the stored record `oid` of `table` by `record`; only the indexes whose key changed are touched.
    void rewriteRecord(oid_t oid, dbTableDescriptor* table, void* record);
    // Removes record `oid` of `table` with its index keys and inverse references; records it owns go too.
    void removeRecord(dbTableDescriptor* table, oid_t oid);
    // Removes every record of `table`; the auto-increment counter keeps its value.
    void removeAllRecords(dbTableDescriptor* table);
    // The address of record `oid` for reading; a null, freed or internal handle is error 14.
    const char* recordAt(oid_t oid) { return reinterpret_cast<const char*>(getRow(oid)); }

    // Installs the error handler and its context word; returns the previous handler.
    dbErrorHandler setErrorHandler(dbErrorHandler handler, void* context = nullptr);

    // Reports a broken invariant: code 13 with "<file name>:<condition>" and the line as argument. Used through
    // dbInternalCheck.
    void reportInternalError(const char* sourceFile, const char* condition, int line);

    // File size limit in bytes, 0 = none; growth beyond it is error 10.
    void setFileSizeLimit(uint32_t limit) { dbFileSizeLimit = limit; }

    // The sizes a new file gets from this database's parameters.
    dbNewFileGeometry newFileGeometry() const { return dbComputeNewFileGeometry(initSize, initIndexSize); }

    // Replaces the file object while the database is closed; the default is a plain dbFile. Tests use it to
    // fail flushes or to record what reached the disk.
    void replaceFile(std::unique_ptr<dbFile> replacement);

    // The threads a scan may spread over, the calling one included: the constructor's nThreads, 0 taken as
    // the number of processors, at most 64. A scan uses parallelThreads() - 1 pool workers.
    uint32_t parallelThreads() const { return parThreads; }
    // The workers of parallel scans; a scan hands out and joins its workers within the select.
    dbThreadPool& threadPool() { return scanPool; }

    // Tunables, set by the constructor and changed by the application before open.
    // Tables with fewer records are always scanned on the calling thread alone.
    uint32_t parallelScanThreshold = 1000;
    bool allowFieldRemoval = false;
    bool cascadeDelete = true;

protected:
    // Lays out a new file in the mapped view (header, both index areas, bitmap pages, the Metatable record):
    // the view is grown to newFileGeometry().fileSize when smaller, the header's fileSize is the view's size.
    // The file stays dirty; `initialized` is written last, after everything else was flushed, so a creation
    // that stops early is never taken for a database (the next open refuses it). Returns 0 or the errno of a failed growth or flush.
    // Afterwards header, index and currIndex point into the view, root 0 is current and root 1 the working root.
    int createLayout();

    // Points header, index[] and currIndex at the view (working root = 1 - currentRoot).
    void bindLayout();

    // Brings the mapping up to date after another process grew the file, or maps the file in a process
    // that attached to a monitor set up by another. False (locks released) when that failed.
    bool remapIfGrown(bool releaseOnFailure = true);


    // What is wrong with the mapped file as far as the open and the recovery read it, or null when nothing.
    // Every offset the open follows is checked against the mapping's size.
    // committedChecked: the committed root is the one the monitor's record notes as checked (dirty files only).
    // comparison, when given, receives what the check found of the two index areas.
    const char* checkFileStructure(bool dirty, bool committedChecked = false,
                                   dbIndexComparison* comparison = nullptr) const;
    // Whether the working root is not yet what restoreFromShadow makes of the committed one (after
    // checkFileStructure passed), given what the check found of the two index areas; without a comparison of
    // them it is taken to differ.
    bool workingRootDiffers(const dbIndexComparison& comparison) const;
    // Makes the whole file's space real on disk once per open, before the first store into the view: a full
    // disk is then error 5 on the first change of a transaction, never a signal at a store into a hole.
    void makeFileSpaceReal();

    // Sizing parameters.
    dbAccessType accessType;
    uint32_t initSize;
    uint32_t extensionQuantum;
    uint32_t initIndexSize;
    uint32_t parThreads;
    uint32_t dbFileSizeLimit = 0;

    // Error reporting.
    dbErrorHandler errorHandler = nullptr;
    void* errorHandlerContext = nullptr;

    // The mapped file and the layout in it.
    std::unique_ptr<dbFile> file;
    dbDatabaseHeader* header = nullptr;  // the start of the mapping
    // The view of the object index. Every thread that takes the lock points it anew (only where it changed)
    // while other threads of the process read it: each is published (storage/published.h).
    dbPublished<uint32_t*> index[2] = {nullptr, nullptr};  // root 0's and root 1's object index in the mapping
    dbPublished<uint32_t*> currIndex = nullptr;  // the working root's index
    dbPublished<uint32_t> currIndexSize = 0;     // handleCount of the working root
    dbPublished<uint32_t> committedIndexSize = 0;  // handleCount of the committed root at the last lock
    // The running transaction changed something. Set by the thread that makes the first change, under the
    // exclusive lock, and cleared at the end of a commit (which writes under the shared lock) or a rollback,
    // while other threads of the process may read it under their shared locks.
    dbPublished<bool> modified = false;
    // The monitor's recovery count when the transaction made its first change: a take-over since then has
    // discarded those changes, and whoever goes on with them (a suspended transaction taken up again, by its
    // own thread or another) finds them revoked.
    uint32_t modifiedRecoveries = 0;

    // Object space (storage/space.cpp). All of it works on the working root with copy-on-write: an object,
    // index area or bitmap page that the committed state still uses is copied before its first change, and the
    // commit frees the committed copy.

    // The first change of a transaction: marks the header dirty and flushes it (error 12 in read-only access,
    // error 5 when the flush fails), then sets the modified flag.
    // Inline for the common case of a change inside a transaction that has already marked the file.
    void markModified() {
        if (!modified || header->dirty == 0 || accessType == dbReadOnly) markFileModified();
    }
    void markFileModified();
    // Finds and marks space for size bytes (first fit from the allocation cursors, new bitmap pages and file
    // growth when no hole is big enough) and returns its file position. With a handle, the object's bytes are
    // copied there and the handle's entry moves to it, keeping its marker bits. Errors 5, 6 and 10 are thrown.
    offs_t allocateSpace(uint32_t size, oid_t oid = 0);
    // Clears the space's bits (through private copies of the bitmap pages).
    void freeSpace(offs_t pos, uint32_t size);
    // Grows the file and the mapping so that it reaches newEnd; raises highWater. Errors 5 and 10.
    void extendFile(uint64_t newEnd);
    // Hands out n consecutive handles (one from the free chain when n is 1) and returns the first.
    oid_t allocateOids(uint32_t n);
    // Puts n handles from first on the free chain; the last one freed becomes its head.
    void freeOids(oid_t first, uint32_t n);
    // The address of object `oid` (record, table record, bitmap page or index object) for changing: an object
    // the committed state still uses is copied first, and the committed copy is left for the commit to free.
    // The one copy-on-write path; the two below only name what they return.
    char* getObjectForUpdate(oid_t oid);
    // Changes `length` bytes from byte `offset` of object `oid`, taken for update first (getObjectForUpdate): the
    // bytes are written with storeBytes, so that a small transaction changes its objects without storing into
    // the view. [offset, offset + length) must lie inside the object.
    void updateObject(oid_t oid, uint32_t offset, const void* bytes, uint32_t length);
    // Stores `length` bytes at `at`, inside an object that the running transaction made or took for update:
    // written to the file while the transaction's write budget lasts (like setEntry's entries), else stored
    // through the view.
    void storeBytes(void* at, const void* bytes, size_t length);
    // The copy-on-write of getObjectForUpdate and updateObject: object `oid`, which the committed state uses,
    // is copied to new space and its entry moved there; with bytes, `length` of them replace the copy's from
    // byte `offset` on.
    void copyForUpdate(oid_t oid, uint32_t offset, const void* bytes, uint32_t length);
    // getObjectForUpdate for bitmap page `oid` (a handle 2 .. 8193).
    uint8_t* getBitmapPageForUpdate(oid_t oid);
    // getObjectForUpdate for a record or table record, checked first as getRow checks it.
    char* getRowForUpdate(oid_t oid);
    // n new zero-filled internal objects of the kind `marker` under n consecutive handles; returns the first.
    // Objects whose size is a multiple of 4096 lie on 4096-byte boundaries. On failure nothing stays taken.
    oid_t allocateInternalObjects(uint32_t marker, uint32_t n);
    // Makes private every bitmap page that describes a bit of [pos, pos + size).
    void privatizeBitmapRange(offs_t pos, uint32_t size);
    // Forgets every allocation memory: cursors back to page 2 offset 0, free space unknown, counters 0.
    void resetAllocationState();

    // Large pages for a large transaction (storage/large_pages.cpp). Once a transaction has allocated
    // largePagesAfter bytes, the 2 MiB pieces of the file that its further allocations reach are mapped with
    // large pages where they are first touched: filling fresh space then costs a fault per 2 MiB, not per
    // 4 KiB. A large page goes to the disk whole when any byte of it changes, so the commit keeps large pages
    // only for the pieces wholly taken by objects and holding no object index: committed objects are copied
    // before they change, never changed in place. Every other piece is given back to the page cache once it
    // is clean, to come back as small pages where the small transactions after it put their objects. A
    // rollback only stops the large pages; its pieces are dealt with at the next commit, once they are clean.
    static constexpr uint32_t largePieceBits = 21;
    static constexpr uint64_t largePagesAfter = uint64_t(4) << 20;
    static constexpr uint32_t largePiecesAhead = 4;
    uint64_t transactionAllocated = 0;  // bytes allocated since the transaction's first change
    uint64_t transactionLow = 0, transactionHigh = 0;  // the span of those allocations in the file
    std::vector<uint32_t> largePieces;  // the pieces given large pages, in the order they were
    std::vector<bool> largePieceTaken;  // by piece: listed in largePieces
    // The pieces and the file size of useLargePages's last pass: a next allocation in the same pieces of a
    // file of the same size finds nothing to do (most of a large transaction's allocations do).
    uint32_t largeSeenFirst = UINT32_MAX, largeSeenLast = 0;
    uint64_t largeSeenFileSize = 0;
    // Called by allocateSpace for [pos, pos + size) before anything is stored there.
    void noteAllocation(uint64_t pos, uint32_t size) {
        if (transactionAllocated == 0 || pos < transactionLow) transactionLow = pos;
        if (transactionAllocated == 0 || pos + size > transactionHigh) transactionHigh = pos + size;
        transactionAllocated += size;
        if (transactionAllocated >= largePagesAfter) useLargePages(pos, size);
    }
    void useLargePages(uint64_t pos, uint32_t size);
    // Before the commit's flush of a transaction that used large pages: the span it allocated in and the
    // working object index are unmapped in this process, so that writing back thousands of small pages costs
    // no write-protection of each.
    void unmapBeforeFlush();
    // After a commit (committed = true), once every change is flushed: small pages again for every listed
    // piece that does not keep its large pages, those pieces given back, the list emptied. After a rollback:
    // small pages again for every listed piece.
    void endLargePages(bool committed);
    // True when the piece lies inside the file and every quantum of it is marked taken (all = 0xFF) or free
    // (all = 0) in the working bitmap.
    bool pieceMarks(uint32_t piece, uint8_t all);
    // True when a listed piece keeps its large pages at the commit.
    bool pieceKeepsLargePages(uint32_t piece);

    // The write-out of a commit for a context that holds the exclusive lock (storage/commit.cpp).
    void commitTransaction(dbDatabaseThreadContext* ctx);
    // Clears the next link of the last row of the Metatable and of every table: a row appended after the last
    // commit may have been linked from the committed last row in place.
    void repairRowChains();
    // Set when a commit failed to reach the disk; only a rollback clears it.
    bool commitFailed = false;
    // Set while a commit frees the replaced copies: nothing may be allocated then (the freed space still
    // belongs to the committed state, and readers are let in).
    bool committingFree = false;

    // Object access through the working index. getRow checks the handle (error 14 for a null, free or
    // internal handle) and the record's place (damage, reported through corrupted, when its size is below
    // the header's or it leaves the file); get only clears the marker bits.
    char* baseAddress() const { return reinterpret_cast<char*>(header); }
    char* get(oid_t oid) const { return baseAddress() + (currIndex[oid] & ~dbInternalObjectMarker); }
    dbRecord* getRow(oid_t oid);
    // getRow's checks, for a reader that does not read the record through the view (api/record_reader.h):
    // where the record of `oid` starts, and that a record of `size` bytes there stays inside the file.
    offs_t rowPosition(oid_t oid);
    void checkRowSize(oid_t oid, offs_t pos, uint32_t size);
    // The internal object of kind `marker` behind a handle read from the file, checked before it is read: the
    // handle lies inside the index, is neither null nor free, carries that kind, and its object lies inside
    // the file. Anything else is damage, reported through corrupted("<what> is damaged") with the handle as
    // argument. The one door through which the indexes follow the links they store.
    char* getChecked(oid_t oid, uint32_t marker, const char* what);
    // True when oid's entry is the same in both roots, i.e. the committed state still uses its object.
    bool unchangedSinceCommit(oid_t oid) const {
        return oid < committedIndexSize && index[0][oid] == index[1][oid];
    }
    // Sets oid's entry of the working index. The first changes of a transaction are written to the file rather
    // than stored through the view (dbFile::writeAt): a small transaction then leaves the mapping of its index
    // pages clean, which spares each page a write-protection at the flush and a fault at the next change. A
    // larger one stores the rest, one system call per entry being dearer than a fault per page there.
    void setEntry(oid_t oid, uint32_t entry);
    // Sets (or clears) `count` bits of bitmap page `page` from bit `first` on, in the working root's copy of the
    // page (made private first); held in memory while the budget lasts (see dbHeldBits), stored through the
    // view after.
    void changeBits(oid_t page, uint32_t first, uint32_t count, bool set);
    // A small transaction (one with writes left, see entryWritesLeft) keeps the working copies of the bitmap
    // pages it changes in memory, the copy made when a page is first changed included, and writes each page's
    // changed bytes to the file in one write: before the commit's flush, when a fifth page is wanted, when the
    // writes run out, or when the lock goes while the transaction stays. Until then the view may hold stale
    // bytes at a held page's place: every reader of the working bitmap (the allocator's scan, its checks,
    // changeBits, pieceMarks) reads through bitmapBits. A rollback or recovery forgets the held pages with the
    // rest of the transaction (resetAllocationState): they were private copies.
    struct dbHeldBits {
        oid_t page = 0;       // 0: the slot is free
        uint32_t from = 0;    // the changed bytes [from, to) of the page
        uint32_t to = 0;
        uint8_t bytes[dbPageSize];
    };
    static constexpr int heldBitmapPages = 4;
    // The held copy of bitmap page `page`, or null.
    dbHeldBits* heldBitmapPage(oid_t page) {
        if (heldCount != 0) {
            for (int k = 0; k < heldBitmapPages; k++) {
                if (heldBits[k].page == page) return &heldBits[k];
            }
        }
        return nullptr;
    }
    // The working root's bitmap page `page` as the transaction sees it.
    const uint8_t* bitmapBits(oid_t page) {
        if (const dbHeldBits* held = heldBitmapPage(page)) return held->bytes;
        return reinterpret_cast<const uint8_t*>(get(page));
    }
    // A slot for bitmap page `page`, its bytes copied from `bytes` and none of them changed yet; a slot in use
    // is written first when none is free. The page's entry must name its working copy already.
    dbHeldBits& holdBitmapPage(oid_t page, const void* bytes);
    // Writes every held page's changed bytes to the file and frees the slots.
    void writeHeldBits();
    std::unique_ptr<dbHeldBits[]> heldBits;  // heldBitmapPages slots, made at the first use
    int heldCount = 0;                       // slots in use
    // Sets a field of the working root in the header, written to the file like setEntry's entries while the
    // budget lasts: the header's page then stays clean until the flip.
    void setHeaderWord(uint32_t& field, uint32_t value);
    // Writes left to the running transaction before setEntry, setHeaderWord, changeBits, storeBytes, the copy of an
    // object taken for update and the commit's index sync store through the view (a held bitmap page costs one
    // when it is written); set at the transaction's first change.
    uint32_t entryWritesLeft = 0;
    static constexpr uint32_t entryWritesPerTransaction = 256;
    // Where the last record object a small transaction allocated ended (0: none). The next one goes into that
    // object's 4 KiB page when a run of free quanta there holds it: the few objects of a small transaction then
    // share a page, and the commit's flush writes one page for them. A transaction starts from where the one
    // before the last ended: the last commit freed the copies that transaction replaced, in that page, while
    // the last transaction's page holds what is committed now. The two swap at every transaction's first change.
    uint64_t nextFitPos = 0;
    uint64_t lastTransactionFitPos = 0;

    // Marks the 1024-entry index page of oid as changed in the running transaction.
    void setDirtyPage(oid_t oid) {
        if (dirtyPages != nullptr) dirtyPages[oid >> 15] |= 1u << ((oid >> 10) & 31);
    }

    // Shared transaction state kept in the monitor; open points these at the monitor's fields
    // (dirtyPages and mappingVersion). While they are null the object space works for this process alone.
    uint32_t* dirtyPages = nullptr;
    int32_t* sharedMappingVersion = nullptr;
    dbMutex remapMutex;  // guards following the file when another process grew it
    // The monitor's recovery count when this process last began a transaction: when it has moved, the
    // allocation memory below describes a working root that a take-over discarded.
    uint32_t knownRecoveries = 0;
    int32_t mappedVersion = 0;  // the mapping version this process mapped (0 = not mapped yet)

    // Allocation cursors: a bitmap page handle (from 2) and a byte offset in it, where the next search for a
    // record object (size not a multiple of 4096) or a page object starts.
    oid_t recordCursorPage = dbBitmapId;
    uint32_t recordCursorOffset = 0;
    oid_t pageCursorPage = dbBitmapId;
    uint32_t pageCursorOffset = 0;
    // Per bitmap page (indexed by its handle) a size in quanta that no hole of the page reaches; the largest
    // int means unknown.
    int bitmapPageAvailableSpace[dbFirstUserId];
    // Bytes allocated and freed since the open, and freed since the cursors last restarted.
    uint64_t allocatedSize = 0;
    uint64_t deallocatedSize = 0;
    uint64_t freedSinceCursorRestart = 0;
    // Allocations in progress, innermost first: a nested allocation (a bitmap page copied while marking
    // bits) never takes the space of an outer one.
    struct dbPendingAllocation {
        offs_t pos;
        uint32_t size;
        dbPendingAllocation* next;
    };
    dbPendingAllocation* pendingAllocations = nullptr;
    // Per bitmap page (indexed by its handle): checked against the live objects since the last open or
    // rollback (see verifySpaceMarks).
    uint8_t bitmapPageVerified[dbFirstUserId] = {};
    // The handles of the committed objects by the bitmap page their space starts in (spaceCheckStarts[page -
    // dbBitmapId] to spaceCheckStarts[page - dbBitmapId + 1] in spaceCheckHandles), made by one pass over the
    // committed index at the first check since the last open or rollback; each later page's check reads only
    // its own handles. Empty until that pass.
    std::vector<uint32_t> spaceCheckStarts;
    dbPresentPages spaceCheckHandles;  // oid_t each, as many as spaceCheckStarts.back()
    // Before the allocator first hands out space of bitmap page `page`, every live object of the committed
    // index that starts in the page's range, and every part of the space the roots own there besides their
    // objects (the header page, the index areas), must be marked taken in it: a mark cleared by damage would
    // let a new object overwrite a live one or the index itself. One pass over the handles sorts them by page
    // for every check until the next open or rollback; a missing mark is error 14, naming what is unmarked.
    void verifySpaceMarks(oid_t page);

public:
    // Whether the allocator checks a bitmap page's marks before first using it (on unless switched off, as the
    // commit benchmark does to measure what the check costs).
    bool checkSpaceMarks = true;

protected:

    // Rows and objects (records/row_chain.cpp).
    friend class dbRecordReader;
    friend class dbTreeIndex;
    friend class dbTreeIndexWalker;
    // The rightmost node of a T-tree that last took a key above all others (index/ttree.cpp), so that keys
    // arriving in ascending order skip the walk down. A hint holds only while treeShapeStamp keeps the value it
    // was taken under; the stamp moves on at every other change of any tree, at the first change of every
    // transaction and whenever a thread takes the lock (another writer may have changed the trees meanwhile).
    // The node bounds a thread's searches keep hold under the same stamp, and only while the transaction has
    // changed nothing (an append at the right end moves no stamp).
    struct dbTreeAppendHint {
        oid_t tree = 0;
        oid_t node = 0;
        uint64_t stamp = 0;
    };
    static constexpr int dbTreeAppendHints = 4;  // kept by tree handle modulo this
    dbTreeAppendHint treeAppendHints[dbTreeAppendHints];
    std::atomic<uint64_t> treeShapeStamp{1};
    void invalidateTreeHints() { treeShapeStamp.fetch_add(1, std::memory_order_relaxed); }
    // Allocates `size` bytes for handle `oid` and appends it to the row chain of table `tableId`; returns the
    // new record, whose 12-byte header is written. With an image (the whole record, `size` bytes, its header
    // filled in here) the record is written whole in one go; without one the caller fills the rest.
    char* appendRow(oid_t tableId, oid_t oid, uint32_t size, char* image = nullptr);
    // Takes `oid` out of its table's row chain and frees it: its space at once when it was made or moved in
    // this transaction, else at commit; then its handle.
    void unlinkRow(oid_t tableId, oid_t oid);
    // Gives record `oid` room of newSize bytes for writing and returns its address; the header keeps its links.
    // Only the header is copied when the record moves: the caller fills the rest.
    char* relocateRecord(oid_t oid, uint32_t newSize);
    // Frees an index object and its handle (space at once or at commit, as for a row).
    void releaseInternalObject(oid_t oid);
    // A new internal object of the kind `marker` (zero-filled); returns its handle.
    oid_t allocateInternalObject(uint32_t marker) { return allocateInternalObjects(marker, 1); }
    // The first step of every change: the database must be open; the exclusive lock is taken.
    void beginWrite();

    // Inverse references (records/record_changes.cpp).
    void addInverseLink(dbFieldDescriptor* fd, oid_t source, oid_t target);
    void dropInverseLink(dbFieldDescriptor* fd, oid_t source, oid_t target);
    void dropInverseLinks(dbTableDescriptor* table, oid_t oid);
    // Tells the calling thread's cursors that stand on `oid` that it changed or went.
    void refreshCursors(oid_t oid, bool removed);
    // Index maintenance of one field for one record.
    // `hashed`: the field's hash index, else its T-tree or rectangle index. A field without its index object
    // is skipped. nRows is the table's row count after an insert (the hash index grows by it).
    void indexInsert(dbFieldDescriptor* fd, oid_t oid, bool hashed, int nRows);
    void indexRemove(dbFieldDescriptor* fd, oid_t oid, bool hashed);
    void indexPurge(dbFieldDescriptor* fd, bool hashed);

    oid_t recordInUpdate = 0;  // the record whose update is re-linking its inverse references
    // Records whose inverse references are being removed, innermost first.
    struct dbRemovalLink {
        oid_t oid;
        dbRemovalLink* next;
    };
    dbRemovalLink* removalChain = nullptr;

    // Names and state of an open database.
    std::string databaseName;
    std::string fileName;
    bool opened = false;
    bool opening = false;  // inside open: damage found in the file is error 4, not 14
    bool fileSpaceReal = false;  // makeFileSpaceReal succeeded in this open
    int schemaStamp = 0;
    std::string lastOpenFailure;
    // A new schema stamp for this object.
    void renewSchemaStamp();

    // Shared objects, locks and threads.
    class LockOwner : public dbLockOwner {
    public:
        explicit LockOwner(dbDatabase* db) : db(db) {}
        void lockError(int code, const char* message, int arg) override { db->reportError(code, message, arg); }
        int recoverFromDeadWriter() override;

    private:
        dbDatabase* db;
    };
    // The contexts of the threads that work on this database; owns them.
    class ContextList {
    public:
        ~ContextList() { clear(); }
        void add(dbDatabaseThreadContext* ctx);
        void remove(dbDatabaseThreadContext* ctx);
        void clear();
        bool contains(dbDatabaseThreadContext* ctx);
        dbMutex mutex;

    private:
        dbL2List head;
    };

    uint32_t lockTimeout = dbWaitForever;
    uint32_t commitDelay = 0;
    std::string mappingName;      // N, a point and the mapped version
    dbMonitor monitor;
    dbSharedMonitor* shared = nullptr;  // the monitor's record while open
    LockOwner lockOwner{this};
    dbSharedLock sharedLock{lockOwner};
    dbThreadContext<dbDatabaseThreadContext> threadContext;
    ContextList contexts;

    // Delayed commit (storage/delayed_commit.cpp). Only with a commit delay is a thread started (at open) and are
    // commits handed to it; with delay 0 every call below does nothing.
    void startDelayedCommitThread();
    // Writes what is pending and joins the thread.
    void stopDelayedCommitThread();
    // Hands ctx's commit (ctx holds the exclusive lock) to the thread.
    void delayCommit(dbDatabaseThreadContext* ctx);
    // A lock request of ctx's own thread: a commit of ctx that still waits is taken back and the transaction
    // goes on; the remaining delay shrinks by the time already waited.
    // Reports on the calling thread (error handler, then exception) a delayed commit of ctx that failed on the
    // committing thread; nothing when none did. Forget drops it unreported (the rollback that discards it).
    void reportDelayedFailure(dbDatabaseThreadContext* ctx);
    void forgetDelayedFailure(dbDatabaseThreadContext* ctx);
    void takeBackDelayedCommit(dbDatabaseThreadContext* ctx);
    // Whether ctx's commit waits for the thread.
    bool commitIsPending(dbDatabaseThreadContext* ctx);
    // Writes ctx's waiting commit now, on the calling thread (ctx's own).
    void writeDelayedCommitNow(dbDatabaseThreadContext* ctx);
    // When ctx's commit waits, marks ctx to be destroyed by the thread after writing it and returns true.
    bool removeAfterDelayedCommit(dbDatabaseThreadContext* ctx);
    // The body of the delayed-commit thread.
    void delayedCommitLoop();
    static void delayedCommitThreadBody(void* db) { static_cast<dbDatabase*>(db)->delayedCommitLoop(); }
    dbDelayedCommitState delayed;

    // Tables attached to this database, through nextInDatabase.
    dbTableDescriptor* tables = nullptr;

    // Parallel scans' workers (query/execution.cpp, query/parallel_scan.cpp).
    dbThreadPool scanPool;

private:
    // The index structures reach their internal objects through the object space above.
    friend class dbIndexObjects;

    // Stops the delayed-commit thread before any other member goes away.
    struct DelayedCommitStopper {
        dbDatabase* db;
        ~DelayedCommitStopper() { db->stopDelayedCommitThread(); }
    };

    bool failOpen(const char* message, bool attachRaised);
    // Closes the file and the monitor and forgets the mapping and the names: the last step of a close or of
    // a failed open.
    void releaseFileAndMonitor();
    // Schema loading steps (records/schema_load.cpp).
    bool loadTables(bool mayAlter);
    // Checks the index headers that the table's stored record names (records/schema_load.cpp).
    void checkIndexHeaders(dbTableDescriptor* table);
    void detachTables();
    void addTable(dbTableDescriptor* table);
    void rewriteTableRecord(dbTableDescriptor* table, oid_t tableId);
    void convertTable(dbTableDescriptor* table, oid_t tableId);
    // Creates (and fills) the T-trees the table's fields ask for and drops those they no longer ask for; false
    // when that is refused to a process that may not alter the schema.
    bool alignIndexes(dbTableDescriptor* table, bool mayAlter);
    bool readMetatable(bool mayAlter);

    DelayedCommitStopper delayedCommitStopper{this};  // last: destroyed first
};

// While one lives on a thread, dbDatabase::raiseError on that thread throws without reporting: the failure is
// carried to the thread that reports it. reported() says whether raiseError threw on this thread since the
// scope began (an exception thrown directly, as dbEnsure does, is not to be reported). Scopes do not nest.
class dbErrorDeferral {
public:
    dbErrorDeferral();
    ~dbErrorDeferral();
    dbErrorDeferral(const dbErrorDeferral&) = delete;
    dbErrorDeferral& operator=(const dbErrorDeferral&) = delete;

    static bool active();
    // Whether raiseError threw on this thread since the scope began; clears the mark.
    bool takeReported();
};

}  // namespace orvex

// Reports a broken invariant of the engine through db's error handler (code 13, "<file>:<condition>", line).
#define dbInternalCheck(db, condition)                                        \
    do {                                                                      \
        if (!(condition)) (db)->reportInternalError(__FILE__, #condition, __LINE__); \
    } while (0)
