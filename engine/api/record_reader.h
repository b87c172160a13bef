// dbRecordReader: reads the records of a pass over many of them through the file's descriptor rather than
// the view.
//
// Records first read through the view make the process map each page they lie on, which costs many times
// more than copying the same bytes from the page cache, and leaves the pages in the process's resident memory.
// A pass that reads records mostly in the order of the file (a table's row chain, whose records were stored one
// after another) reads them here in runs of the file, longer while it goes on along the file, short again
// where it jumps. Every record is read through the view when the file has no descriptor, and so is a record
// whose run comes back short. The view and the file share one page cache: what is read is what the calling
// transaction sees.
//
// Owned by one pass on one thread, during which nothing changes the records (what a run copied is given again
// for a record it holds). That thread need not have a context of the database: it may be a helper of a thread
// that holds the transaction's lock and changes nothing while the helper reads (its failures are then only
// thrown, see dbErrorDeferral).
#pragma once

#include <cstdint>
#include <memory>

#include "storage/layout.h"

namespace orvex {

class dbDatabase;

class dbRecordReader {
public:
    // A run read after a jump, and the longest run (each run onward is twice the one before).
    static constexpr size_t shortRun = 16 * 1024;
    static constexpr size_t runBytes = 256 * 1024;

    explicit dbRecordReader(dbDatabase& db);

    // The record `oid` (its dbRecord header first), checked as dbDatabase::getRow checks it: error 14 for a
    // handle that names no record, or a record that leaves the file. Valid until the next call.
    const char* record(oid_t oid);

private:
    // Reads [pos, pos + length) of the file into the buffer; false when the read came back short.
    bool fill(uint64_t pos, size_t length);

    dbDatabase& db;
    int fd;
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    uint64_t from = 0;    // the file offset of the buffer's first byte
    size_t length = 0;    // the bytes the buffer holds
    uint64_t reached = 0;  // the end of the record read last
    size_t run = shortRun;
};

}  // namespace orvex
