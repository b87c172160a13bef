// What the kernel holds as changed and not yet written back in a part of this process's view of a file, and
// whether a page of the view was stored into through the mapping since it was last written back.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace orvex::testing {

// Kilobytes of [base, base + length) that the kernel holds as dirty (changed and not yet written back), summed
// over the process's mappings that lie in that range.
inline long dirtyKilobytes(const void* base, size_t length) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    const auto from = reinterpret_cast<uintptr_t>(base), to = from + length;
    bool inside = false;
    long total = 0;
    while (std::getline(smaps, line)) {
        unsigned long start, end;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > line.find(' ')) {
            inside = start >= from && end <= to;
            continue;
        }
        long kb;
        if (inside && (std::sscanf(line.c_str(), "Shared_Dirty: %ld kB", &kb) == 1 ||
                       std::sscanf(line.c_str(), "Private_Dirty: %ld kB", &kb) == 1)) {
            total += kb;
        }
    }
    return total;
}

// Whether a store into the page holding `address` takes a fault: it does when the page was not stored into
// through a mapping since it was last written back (the write-back made the mapping read-only again), and
// when it was written by a system call only. The store writes the byte's own value back.
inline bool storeTakesFault(void* address) {
    rusage before {}, after {};
    getrusage(RUSAGE_THREAD, &before);
    volatile char* byte = static_cast<volatile char*>(address);
    *byte = *byte;
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt + after.ru_majflt > before.ru_minflt + before.ru_majflt;
}

}  // namespace orvex::testing
