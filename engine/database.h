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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "exception.h"
#include "file.h"
#include "layout.h"

namespace orvex {

// Table descriptors registered in the process, kept by the descriptor registry: while there are none, error 11
// is only printed (a process without tables cannot repair inverse references).
void dbCountRegisteredTables(int delta);
bool dbAnyTableRegistered();

class dbDatabase {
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

    // Writes the sentence for a failure into buffer, cut to bufferSize (always terminated when bufferSize > 0).
    // A null message stands for the code's text.
    virtual void formatError(char* buffer, size_t bufferSize, int code, const char* message, int argument);

    // Ends the process through the run time's abnormal termination.
    [[noreturn]] virtual void abortProgram();

    // Releases the object's own memory and primitives; does not close the database.
    virtual ~dbDatabase();

    // Returns false; nothing calls it.
    virtual bool falseHook();

    // Closes an open database.
    virtual void close();

    // Does nothing; nothing calls it.
    virtual void noOpHook();

    // Calls close when the database is open.
    void closeIfOpened();

    bool isOpen() const { return opened; }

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

    // Tunables, set by the constructor and changed by the application before open.
    uint32_t parallelScanThreshold = 1000;
    bool allowFieldRemoval = false;
    bool cascadeDelete = true;

protected:
    // Lays out a new file in the mapped view (header, both index areas, bitmap pages, the Metatable record):
    // the view is grown to newFileGeometry().fileSize when smaller, the header's fileSize is the view's size.
    // The file stays dirty; `initialized` is written last, after everything else was flushed, so a creation
    // that stops early is made again at the next open. Returns 0 or the errno of a failed growth or flush.
    // Afterwards header, index and currIndex point into the view, root 0 is current and root 1 the working root.
    int createLayout();

    // Points header, index[] and currIndex at the view (working root = 1 - currentRoot).
    void bindLayout();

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
    uint32_t* index[2] = {nullptr, nullptr};  // root 0's and root 1's object index in the mapping
    uint32_t* currIndex = nullptr;       // the working root's index
    uint32_t currIndexSize = 0;          // handleCount of the working root
    uint32_t committedIndexSize = 0;     // handleCount of the committed root at the last lock
    bool modified = false;               // the running transaction changed something

    // Space allocation: per bitmap page (indexed by its handle) a size in quanta that no hole of the page
    // reaches; the largest int means unknown.
    int bitmapPageAvailableSpace[dbFirstUserId];

    // Names and state of an open database.
    std::string databaseName;
    std::string fileName;
    bool opened = false;
};

}  // namespace orvex

// Reports a broken invariant of the engine through db's error handler (code 13, "<file>:<condition>", line).
#define dbInternalCheck(db, condition)                                        \
    do {                                                                      \
        if (!(condition)) (db)->reportInternalError(__FILE__, #condition, __LINE__); \
    } while (0)
