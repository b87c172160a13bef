// A simulated disk under a dbFile: what each flush made durable is kept in memory, and a test builds the
// file images a power loss during a flush could leave: the durable state plus any subset of the 4 KiB pages
// that differ from it. A flush makes only the pages of its range durable (and the file's length); pages
// written outside it stay among those that may or may not have reached the disk. The real file is written
// by the mapping as usual but never synced.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "orvex.h"

namespace orvex::testing {

class PowerLossFile : public dbFile {
public:
    // Called at each flush before it completes, with the pages that differ from the last durable state (or
    // lie past its end). Not called until armed.
    std::function<void(const std::vector<uint32_t>& pages)> onFlush;
    bool armed = false;
    int flushes = 0;

    // The durable state with the chosen pages of the view written over it; `size` bytes long (the view's
    // size, or the durable size when the file's growth is taken not to have reached the disk).
    std::vector<char> image(const std::vector<uint32_t>& chosen, size_t size) {
        std::vector<char> bytes(durable);
        bytes.resize(size, 0);
        const char* view = static_cast<const char*>(getAddress());
        for (uint32_t page : chosen) {
            const size_t from = size_t(page) * dbPageSize;
            if (from >= size) continue;
            std::memcpy(bytes.data() + from, view + from, std::min<size_t>(dbPageSize, size - from));
        }
        return bytes;
    }
    size_t durableSize() const { return durable.size(); }

    int open(const char* fileName, const char* mappingName, int flags, size_t initSize) override {
        const int err = dbFile::open(fileName, mappingName, flags, initSize);
        if (err == 0) takeDurable();
        return err;
    }

protected:
    int syncRange(size_t offset, size_t length) override {
        flushes++;
        if (armed && onFlush) {
            const char* view = static_cast<const char*>(getAddress());
            const size_t size = getSize();
            std::vector<uint32_t> pages;
            for (size_t from = 0; from < size; from += dbPageSize) {
                const size_t length = std::min<size_t>(dbPageSize, size - from);
                if (from + length > durable.size() || std::memcmp(view + from, durable.data() + from, length) != 0) {
                    pages.push_back(uint32_t(from / dbPageSize));
                }
            }
            onFlush(pages);
        }
        takeDurable(offset, length);
        return 0;
    }

private:
    void takeDurable(size_t offset, size_t length) {
        const char* view = static_cast<const char*>(getAddress());
        const size_t size = getSize();
        durable.resize(size, 0);
        const size_t from = offset / dbPageSize * dbPageSize;
        const size_t to = std::min(size, (offset + length + dbPageSize - 1) / dbPageSize * dbPageSize);
        if (from < to) std::memcpy(durable.data() + from, view + from, to - from);
    }

    void takeDurable() {
        const char* view = static_cast<const char*>(getAddress());
        durable.assign(view, view + getSize());
    }

    std::vector<char> durable;
};

}  // namespace orvex::testing
