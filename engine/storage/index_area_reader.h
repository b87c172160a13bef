// dbIndexAreaReader: reads runs of object index entries through the file's descriptor rather than the view.
//
// Bytes read so are copied from the page cache, while bytes first read through the view make the process map
// each page, which costs many times more and leaves them in its resident memory. A pass over a whole index
// area (the open's check, a rebuild of the working root, the space check before a bitmap page's first use)
// reads it here. Without a descriptor, or when a read comes back short, a run is read through the view.
//
// Owned by one pass on one thread; it holds two buffers (slots), each as large as the longest run asked of it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>

#include "storage/layout.h"

namespace orvex {

class dbIndexAreaReader {
public:
    static constexpr uint32_t runEntries = 16384;  // 64 KiB a run: two runs and their checks stay in the cache

    // base: the start of the view; fd: the descriptor it maps, or -1.
    dbIndexAreaReader(const char* base, int fd) : base(base), fd(fd) {}

    // Entries [first, first + n) of the index area at file offset `offset`; n at most runEntries. Valid until
    // the next call with the same slot (0 or 1).
    const uint32_t* entries(int slot, offs_t offset, oid_t first, uint32_t n) {
        const uint64_t at = uint64_t(offset) + uint64_t(first) * 4;
        if (fd >= 0) {
            // As large as the runs asked: a recovery in proportion reads a page here and there, and its buffers
            // come from memory the process already has, costing no page fault.
            if (capacity[slot] < n) {
                buffer[slot] = std::make_unique_for_overwrite<uint32_t[]>(n);
                capacity[slot] = n;
            }
            uint32_t* into = buffer[slot].get();
            const ssize_t got = ::pread(fd, into, size_t(n) * 4, off_t(at));
            if (got == ssize_t(size_t(n) * 4)) return into;
        }
        return reinterpret_cast<const uint32_t*>(base + at);
    }

private:
    const char* base;
    int fd;
    std::unique_ptr<uint32_t[]> buffer[2];
    uint32_t capacity[2] = {0, 0};
};

}  // namespace orvex
