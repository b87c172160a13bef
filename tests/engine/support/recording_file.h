// A dbFile whose flushes go through the test: every synced range is recorded, and a hook may look at the view
// at that moment or fail the flush with an errno value.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "orvex.h"

namespace orvex::testing {

class RecordingFile : public dbFile {
public:
    int failWith = 0;  // every sync fails with this errno while it is not 0
    std::vector<std::pair<size_t, size_t>> synced;
    // Called before each sync with its number (0 first); a non-zero result fails that sync.
    std::function<int(int call)> beforeSync;

protected:
    int syncRange(size_t offset, size_t length) override {
        const int call = calls++;
        if (beforeSync) {
            if (int err = beforeSync(call); err != 0) return err;
        }
        if (failWith != 0) return failWith;
        synced.emplace_back(offset, length);
        return dbFile::syncRange(offset, length);
    }

private:
    int calls = 0;
};

}  // namespace orvex::testing
