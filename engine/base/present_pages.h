// dbPresentPages: zeroed memory taken from the system with its pages present.
//
// A first write to each page of fresh memory costs a page fault (on a virtual machine a dear one); memory
// that is filled at once (a cache, a table made in one pass) is better taken with its pages there. A whole
// number of huge pages comes in huge pages where the system has them to give: one fault and one translation
// then cover 2 MiB.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace orvex {

class dbPresentPages {
public:
    dbPresentPages() = default;
    static constexpr size_t hugePage = size_t(2) << 20;
    explicit dbPresentPages(size_t bytes) : bytes(bytes) {
        if (bytes % hugePage == 0) {
            void* p = ::mmap(nullptr, bytes + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            mapped = static_cast<unsigned char*>(p);
            mappedBytes = bytes + hugePage;
            at = mapped + (hugePage - reinterpret_cast<uintptr_t>(mapped) % hugePage) % hugePage;
            ::madvise(at, bytes, MADV_HUGEPAGE);
            for (size_t i = 0; i < bytes; i += 4096) at[i] = 0;
            return;
        }
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        at = mapped = static_cast<unsigned char*>(p);
        mappedBytes = bytes;
    }
    // At least `bytes`, rounded up to whole huge pages from `hugeFrom` bytes on.
    static dbPresentPages atLeast(size_t bytes, size_t hugeFrom = hugePage) {
        const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        return dbPresentPages(bytes >= hugeFrom ? rounded : std::max<size_t>(bytes, 1));
    }
    ~dbPresentPages() {
        if (mapped != nullptr) ::munmap(mapped, mappedBytes);
    }
    dbPresentPages(dbPresentPages&& other) noexcept
        : at(std::exchange(other.at, nullptr)), bytes(std::exchange(other.bytes, 0)),
          mapped(std::exchange(other.mapped, nullptr)), mappedBytes(std::exchange(other.mappedBytes, 0)) {}
    dbPresentPages& operator=(dbPresentPages&& other) noexcept {
        std::swap(at, other.at);
        std::swap(bytes, other.bytes);
        std::swap(mapped, other.mapped);
        std::swap(mappedBytes, other.mappedBytes);
        return *this;
    }
    unsigned char* data() const { return at; }
    bool empty() const { return at == nullptr; }

private:
    unsigned char* at = nullptr;
    size_t bytes = 0;
    unsigned char* mapped = nullptr;  // the mapping, which may begin before `at`
    size_t mappedBytes = 0;
};

}  // namespace orvex
