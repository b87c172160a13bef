// dbRecordReader (api/record_reader.h).
#include "api/record_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "storage/database.h"
#include "storage/file.h"

namespace orvex {

dbRecordReader::dbRecordReader(dbDatabase& database) : db(database), fd(database.file->descriptor()) {}

bool dbRecordReader::fill(uint64_t pos, size_t n) {
    if (capacity < n) {
        buffer = std::make_unique_for_overwrite<char[]>(n);
        capacity = n;
    }
    length = 0;
    const ssize_t got = ::pread(fd, buffer.get(), n, off_t(pos));
    if (got != ssize_t(n)) return false;
    from = pos;
    length = n;
    return true;
}

const char* dbRecordReader::record(oid_t oid) {
    const uint64_t pos = db.rowPosition(oid);
    const uint64_t fileSize = db.file->getSize();
    const auto sizeAt = [](const char* at) {
        uint32_t size;
        std::memcpy(&size, at, sizeof size);
        return size;
    };
    const auto check = [&](uint32_t size) { db.checkRowSize(oid, offs_t(pos), size); };
    const bool held = pos >= from && pos + sizeof(dbRecord) <= from + length;
    if (held) {
        const uint32_t size = sizeAt(buffer.get() + (pos - from));
        check(size);
        if (pos + size <= from + length) {
            reached = pos + size;
            return buffer.get() + (pos - from);
        }
    }
    if (fd >= 0) {
        // A record just beyond the last one read: the pass goes on along the file, in longer runs each time.
        // Elsewhere it jumped, and starts again with a short run (which costs about what mapping a page does).
        const bool onward = reached != 0 && pos >= reached && pos < reached + run;
        run = onward ? std::min(run * 2, runBytes) : shortRun;
        if (fill(pos, size_t(std::min<uint64_t>(run, fileSize - pos)))) {
            const uint32_t size = sizeAt(buffer.get());
            check(size);
            if (size <= length || fill(pos, size)) {
                reached = pos + size;
                return buffer.get();
            }
        }
    }
    const char* viewed = db.baseAddress() + pos;
    const uint32_t size = sizeAt(viewed);
    check(size);
    reached = pos + size;
    return viewed;
}

}  // namespace orvex
