// Reads /proc/self/maps for the shared mappings of one file and releases their pages with MADV_DONTNEED,
// which for a shared file mapping only removes this process's page-table entries.
#include "mapped_pages.h"

#include <QFile>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The number must fill the whole field: from_chars has to stop exactly at its end, so "08" gives
// 8, while "8x" and an empty field fail. `value` may have been written even when the answer is
// false.
bool hexField(std::string_view text, unsigned long long& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

// Inodes are listed in decimal, unlike addresses and device numbers: "10" is ten here and sixteen
// in hexField.
bool decimalField(std::string_view text, unsigned long long& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits the next blank-separated field off `line`.
std::string_view nextField(std::string_view& line) {
    const size_t start = line.find_first_not_of(' ');
    // Nothing but blanks is left: the empty field returned here makes the number parsers refuse
    // the line.
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const size_t end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    // For the last field `end` is npos; substr has then taken the rest, and `line` must be
    // emptied, not advanced by npos.
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

}  // namespace

long long releaseSharedMappings(const QString& file) {
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0) return -1;
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return -1;
    long long released = 0;
    char buffer[4096 + 512];
    while (std::fgets(buffer, sizeof buffer, maps) != nullptr) {
        // "start-end perms offset major:minor inode path"
        std::string_view line(buffer, std::strlen(buffer));
        // The declarators are evaluated from left to right, so the order of these calls must stay
        // the order of the columns.
        const std::string_view range = nextField(line), perms = nextField(line);
        nextField(line);  // offset
        const std::string_view device = nextField(line), inode = nextField(line);
        const size_t dash = range.find('-'), colon = device.find(':');
        unsigned long long start = 0, end = 0, major = 0, minor = 0, ino = 0;
        // The npos tests come before the substr calls that use those positions, and the size test
        // keeps perms[3] below in range.
        if (dash == std::string_view::npos || colon == std::string_view::npos || perms.size() < 4 ||
            !hexField(range.substr(0, dash), start) || !hexField(range.substr(dash + 1), end) ||
            !hexField(device.substr(0, colon), major) || !hexField(device.substr(colon + 1), minor) ||
            !decimalField(inode, ino))
            continue;
        if (perms[3] != 's' || ino != st.st_ino || ::makedev(major, minor) != st.st_dev || end <= start) continue;
        // The advice leaves the mapping itself in place. A range 7f0000000000-7f0000002000 adds
        // 0x2000, that is 8192 bytes; a refused one adds nothing.
        if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0)
            released += static_cast<long long>(end - start);
    }
    std::fclose(maps);
    return released;
}
