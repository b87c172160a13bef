// Giving back the page-table entries of a file's shared mappings in this process.
//
// A pass that reads a large part of a memory-mapped file once (a check over a whole index at open) leaves
// every page it read mapped, and counted in the process's resident memory, until the mapping goes. For a
// shared mapping of a file those pages are the file's page cache: dropping this process's mappings of them
// loses nothing (the data, written or not, stays with the file and its page cache, and the next read maps
// the page again from there) and lets the resident memory reflect what is read afterwards.
//
// Only shared mappings of the file are touched: a private mapping's written pages would be discarded, so
// those are left alone. Any thread; the mappings must not be read or written by another thread meanwhile.
#pragma once

#include <QString>

// Drops this process's page mappings of every shared mapping of `file` (matched by device and inode).
// Returns the number of bytes of address range released, or -1 when the file or the process's map cannot
// be read.
long long releaseSharedMappings(const QString& file);
