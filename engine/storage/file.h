// dbFile: the engine's view of its database file.
//
// The whole file is mapped into memory (MAP_SHARED) and the database reads and writes its objects directly
// in that view; several processes that map the same file see the same bytes through the page cache. At open a
// large range of address space is reserved and the file is mapped at its start, so growing the file extends
// the view in place: the base address never moves and pointers into the view stay valid across growth.
// Growth allocates the new blocks with posix_fallocate before they are mapped, so a full disk or a file-size
// limit is an error returned by setSize, never a SIGBUS on a later store, and the old view stays usable.
//
// With no file ("/dev/zero" as the name, or dbFile::noFile) the view is anonymous memory that is never
// flushed. A plain sequential mode (create, write, read) is offered beside the mapped one.
//
// Operations that can fail return 0 on success and an errno value otherwise; dbFile never reports through
// the database's error handler. A dbFile is used by one database object under that database's locks; it is
// not safe to use from several threads at once (prepareRange's own thread only has pages of the view faulted
// in and unmapped, never reading or writing their bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvex {

class dbFile {
public:
    // Open flags; the database always passes 0.
    enum OpenFlags : int {
        readOnly = 0x001,      // opened for reading only, must exist, mapped read-only
        sequential = 0x004,    // sequential access hint (otherwise random access)
        noBuffering = 0x008,   // unbuffered access hint (not applied: the view is always the page cache)
        noSync = 0x010,        // never flush the view
        writeThrough = 0x040,  // O_DSYNC on the descriptor
        deleteOnClose = 0x080, // the file is unlinked when it is closed
        noFile = 0x100,        // no file: the view is anonymous memory
        keepTime = 0x200,      // open leaves the last-write time alone (the caller touches once it accepts the file)
        newAside = 0x400,      // a missing or empty file is made under a temporary name; publish() gives it the name
    };

    // The largest file the engine handles: sizes are 32-bit in the file format.
    static constexpr uint64_t maxFileSize = uint64_t(1) << 32;

    dbFile();
    dbFile(const dbFile&) = delete;
    dbFile& operator=(const dbFile&) = delete;

    // Sequential mode: creates or truncates fileName for writing; no mapping. flags must not hold noFile.
    virtual int create(const char* fileName, int flags = 0);

    // Opens fileName and maps it whole. A missing file is created when writable; a writable empty file gets
    // initSize zero bytes (wasEmpty() then tells so); any other file keeps its size and its bytes.
    // "/dev/zero" or noFile: anonymous memory of initSize bytes. A file of 4 GiB or more fails dbEnsure
    // (after the descriptor is closed). mappingName is kept for diagnostics only: processes share the mapping
    // through the file itself.
    //
    // Anything at fileName but a regular file (links followed) is refused with EINVAL and left as it is; it
    // is opened without blocking (a FIFO), and never truncated or laid out.
    //
    // With newAside (writable only) a missing or empty file is not touched: the view is a new file
    // "<fileName>.new-XXXXXX" in the same folder, made with O_EXCL and the mode 0666 less the umask (never
    // one copied from what stood there), and locked (flock) while this object holds it, so that a new file
    // cut short by a crash never stands under the name. Such a temporary that no live process holds (one left
    // by a killed creation) is removed first. Until publish() the name keeps what it held; a close before
    // publish() removes the temporary.
    virtual int open(const char* fileName, const char* mappingName, int flags, size_t initSize);

    // After an open with newAside that made a new file: writes the whole file to disk, renames it onto the
    // name and makes the rename durable (fsync of the folder). 0 when there is nothing to publish; else 0 or
    // the errno value (the temporary is kept open and removed at close).
    int publish();

    // Base of the view; stays the same for the lifetime of one open, whatever setSize does.
    virtual void* getAddress();
    // Size of the view in bytes. Inline: every bounds check of what the file holds asks for it.
    size_t getSize() const { return size; }

    // Makes the view newSize bytes long. Growing a writable file allocates the file's new blocks first; bytes
    // that the file already holds (another process grew it) are kept, new ones are zero. On failure the file is
    // cut back to its old length where this call lengthened it, the view keeps its old size and stays usable,
    // and the errno value is returned (ENOSPC, EFBIG, ENOMEM when the reserved range is too small).
    virtual int setSize(size_t newSize, const char* mappingName, bool zeroFill = true);

    // Makes every block of [0, size) real on disk (posix_fallocate), so that no later store into the view can
    // meet a hole the disk has no room for (a sparse copy of the file, say). Returns 0 or the errno value
    // (ENOSPC on a full disk); the file's bytes and length are unchanged either way. 0 with no file.
    int allocateAll();

    // Writes the view's changed pages to the file and waits for them (msync MS_SYNC). Nothing with noFile or
    // noSync. Returns the errno of a failure, or -1 when the system reported none.
    virtual int flush();
    // The same for the pages that hold [offset, offset + length) only: what a caller that knows which part of
    // the view changed since the last flush (the header, say) makes durable. Nothing with noFile or noSync.
    int flushRange(size_t offset, size_t length);

    // Stores `length` bytes at `offset` of the view by a write to the file instead of through the mapping; the
    // view shows them at once (the page cache is one). A page that the process only ever changes this way
    // keeps its mapping clean and read-only: writing it back needs no write-protection of the mapping, and
    // the next change takes no write fault. With no file, or when the write fails, the bytes are stored
    // through the view, so they are in the view whatever happens. [offset, offset + length) must lie inside
    // the view.
    void writeAt(size_t offset, const void* bytes, size_t length);

    // Large pages for the pages of [offset, offset + length) of the view that are first touched from now on
    // (large = true), or small ones again (large = false); pages already in memory keep their size. A page
    // faulted in through a 2 MiB mapping costs one fault and one translation for 512 small pages, which is
    // what a transaction that fills megabytes of fresh space pays most for. Written back, such a page goes to
    // the disk whole, so it suits space filled at once, not space changed here and there. A hint: nothing with
    // no file or read-only, and a refusal changes nothing.
    virtual void adviseLargePages(size_t offset, size_t length, bool large);
    // Drops this process's mapping of the pages of [offset, offset + length) of the view: the next access maps
    // them again from the page cache, which keeps every byte (a dirty page stays dirty there). Writing back
    // pages that are no longer mapped costs no write-protection of each, which a large flush pays per page.
    // Nothing with no file or read-only.
    virtual void unmapRange(size_t offset, size_t length);
    // Gives back the memory that [offset, offset + length) of the view holds in this process and in the page
    // cache, where it is clean: the next access reads the bytes from the file again, as small pages unless
    // large ones are asked for. Only for a range whose changes were flushed (the view's bytes are the file's):
    // a page still dirty is kept. Nothing with no file, read-only or noSync.
    virtual void dropCachedRange(size_t offset, size_t length);
    // Has the pages of [offset, offset + length) of the view (space no one has touched yet, asked for large
    // pages) brought into the page cache ahead of their first use, by a thread of this object while the
    // caller goes on: the thread has the kernel fault in the first page of each 2 MiB for reading (which
    // brings the pages in and fills them with zeros) without touching a byte of it, and unmaps the range
    // again, so that the first store through the view finds them and maps each 2 MiB for writing with one
    // fault. A hint: nothing with no file or read-only, or when no thread can be started or the kernel does
    // not know the advice.
    virtual void prepareRange(size_t offset, size_t length);
    // Forgets the ranges not yet prepared and waits for the one being prepared: afterwards no thread of this
    // object runs. Tests override it to record when it is called.
    virtual void finishPreparing();

    // Unmaps and closes; returns the first failure's errno or 0. Safe to call on a closed object.
    virtual int close();

    // Does nothing and returns 0.
    virtual int finalRelease();

    // Sequential mode: one write of the whole buffer; written is the count written.
    virtual int write(const void* buffer, size_t& written, size_t size);
    // Sequential mode: reads in pieces of at most 16 MiB until size bytes are read or a piece comes back
    // short; read is the total count.
    virtual int read(void* buffer, size_t& read, size_t size);
    // True when write succeeded and wrote every byte.
    virtual bool writeAll(const void* buffer, size_t size);

    virtual ~dbFile();

    // Sets the file's last-write time to now; 0 or errno (0 with no file).
    int touch();

    bool isOpen() const { return fd >= 0 || base != nullptr; }
    // The descriptor the view maps, or -1 (no file or not open): for reading the file without mapping its pages.
    int descriptor() const { return fd; }
    // Whether the last open found the file missing or empty: whatever the view holds was made by this open.
    bool wasEmpty() const { return emptyAtOpen; }
    int getFlags() const { return flags; }
    const char* getMappingName() const { return mappingName.get(); }

protected:
    // The one place where the view reaches the disk: makes [offset, offset + length) of the view durable.
    // Returns 0 or an errno value. Tests override it to inject failures or to record what was made durable.
    virtual int syncRange(size_t offset, size_t length);
    // The one place where file blocks are allocated: posix_fallocate of [offset, offset + length). Returns 0
    // or an errno value. Tests override it to play a full disk.
    virtual int allocateRange(size_t offset, size_t length);

    // The file descriptor, or -1 when there is none (no file or not open).
    int fd = -1;

private:
    int mapTail(size_t from, size_t to);
    // The thread of prepareRange: prepares the queued ranges until none is left.
    void prepareLoop();
    void releaseRange(size_t from, size_t to);
    int closeAll();

    std::unique_ptr<char[]> mappingName;
    char* base = nullptr;          // start of the reserved range and of the view
    size_t reserved = 0;           // length of the reserved range
    size_t mappedBytes = 0;        // bytes of the reserved range that are mapped (page multiple)
    size_t size = 0;               // size of the view in bytes
    int flags = 0;
    bool sequentialMode = false;   // opened by create()
    bool emptyAtOpen = false;      // see wasEmpty()
    std::string asideName;         // the temporary of a new file not yet published (newAside), or empty
    std::unique_ptr<char[]> fileName;  // kept for deleteOnClose
    // prepareRange's ranges (offset, length) waiting for its thread, and the thread; preparing is true from the
    // thread's start until it finds the queue empty. Guarded by prepareMutex.
    std::mutex prepareMutex;
    std::vector<std::pair<size_t, size_t>> prepareQueue;
    bool preparing = false;
    std::thread prepareThread;
    int prepareOwner = 0;  // the process that started prepareThread (a child made by fork has no such thread)
};

// Formats a system error code into buffer (at most bufferSize bytes, always terminated when bufferSize > 0):
// the system's text, or "unknown error code <code>" when it has none. Returns buffer.
char* errorText(int code, char* buffer, size_t bufferSize);

// What stands at `path` when it cannot be a database file: empty when nothing does or a regular file does
// (links followed), and for the anonymous "/dev/zero"; otherwise, for the messages, "it is a FIFO, not a
// regular file" and the like ("it is a symbolic link to nothing" for a dangling link, through which a new
// file would be made elsewhere). Nothing is opened.
std::string dbNotRegularFileReason(const std::string& path);

// The message of a database file that cannot be opened or made: "<what>: <path>: " and the reason. That is
// dbNotRegularFileReason when it has one; else the system's text of err with the likely cause when the text
// does not tell it ("(the file is read-only)", "(the folder <folder> is read-only)", "(the file system is
// read-only)"); a full disk or quota is told by the system's own text.
std::string dbFileFailureText(const char* what, const std::string& path, int err);

}  // namespace orvex
