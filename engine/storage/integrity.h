// The integrity check of a database file: does the committed state account for every byte of the file?
//
// It reads a file image (the bytes of a database file, mapped or copied) and checks the committed root:
// every live object and every structure (the header page, the committed index area and its partner area, the
// bitmap pages) lies inside the file and is marked in the committed space bitmap, no two of them share a
// quantum, and no quantum is marked that none of them owns. The free-handle chain must end, visit no handle
// twice, hold only free handles, and every free user handle must be on it. In a quiescent file (after a
// commit, a rollback, a recovery or a clean close) the two roots must also be paired (each one's partner
// area is the other's index area) and the working root must equal the committed one; a file left by a
// crash is checked only as far as recovery relies on it (the committed root and its partner area).
//
// Pure function of the bytes; safe from any thread. The check never reads outside the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

struct dbIntegrityReport {
    std::vector<std::string> problems;  // empty when the file is sound; each names what and where
    uint32_t objects = 0;               // live objects of the committed root, bitmap pages included
    uint32_t freeHandles = 0;           // handles on the free chain
    uint64_t usedBytes = 0;             // bytes marked in the committed bitmap
    uint32_t indexes = 0;               // indexes compared with their tables' rows (index/index_check.h)

    bool ok() const { return problems.empty(); }
    // The problems, one a line (at most `limit` of them), or "ok".
    std::string describe(size_t limit = 20) const;
};

// quiescent: also require paired roots and a working root equal to the committed one.
dbIntegrityReport dbCheckIntegrity(const char* image, size_t size, bool quiescent);

// Reads the file and checks it; a file that cannot be read is reported as a problem.
dbIntegrityReport dbCheckFileIntegrity(const std::string& path, bool quiescent);

}  // namespace orvex
