// Releasing a file's shared mappings: their pages leave the process's resident memory and every byte written
// through them stays with the file; a private mapping of the same file, and its own written pages, are left
// as they are.
#include "mapped_pages.h"

#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

constexpr size_t kPages = 64;
constexpr size_t kPage = 4096;

// The resident kilobytes of the mapping that starts at `address`, from /proc/self/smaps.
long residentKiB(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    while (std::getline(smaps, line)) {
        const size_t dash = line.find('-');
        if (dash != std::string::npos && dash < 17 && line.find(' ') > dash) {
            inside = std::stoull(line.substr(0, dash), nullptr, 16) == wanted;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

TEST(MappedPages, SharedMappingsLeaveResidentMemoryAndKeepWhatWasWritten) {
    TempDir dir;
    const std::string path = dir / "mapped.bin";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kPages * kPage), 0);
    auto* shared = static_cast<unsigned char*>(mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    auto* privateView = static_cast<unsigned char*>(mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
    ASSERT_NE(shared, MAP_FAILED);
    ASSERT_NE(privateView, MAP_FAILED);
    for (size_t p = 0; p < kPages; p++) shared[p * kPage + 7] = static_cast<unsigned char>(p + 1);  // written, not yet on disk
    privateView[3 * kPage] = 0xEE;  // this mapping's own copy of page 3
    ASSERT_GE(residentKiB(shared), long(kPages * kPage / 1024));
    const long privateBefore = residentKiB(privateView);
    ASSERT_GT(privateBefore, 0);

    EXPECT_GE(releaseSharedMappings(QString::fromStdString(path)), static_cast<long long>(kPages * kPage));

    EXPECT_EQ(residentKiB(shared), 0);
    EXPECT_EQ(residentKiB(privateView), privateBefore);
    EXPECT_EQ(privateView[3 * kPage], 0xEE);
    EXPECT_EQ(privateView[3 * kPage + 7], 4);
    for (size_t p = 0; p < kPages; p++) ASSERT_EQ(shared[p * kPage + 7], static_cast<unsigned char>(p + 1)) << p;

    // The file holds what the shared mapping wrote, read past every mapping.
    munmap(shared, kPages * kPage);
    munmap(privateView, kPages * kPage);
    std::vector<unsigned char> bytes(kPages * kPage);
    ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    for (size_t p = 0; p < kPages; p++) ASSERT_EQ(bytes[p * kPage + 7], static_cast<unsigned char>(p + 1)) << p;
    EXPECT_EQ(bytes[3 * kPage], 0);
}

TEST(MappedPages, AMissingFileIsAFailure) {
    TempDir dir;
    EXPECT_EQ(releaseSharedMappings(QString::fromStdString(dir / "none")), -1);
}

}  // namespace
