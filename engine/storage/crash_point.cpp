// Crash points (see storage/crash_point.h).
#include "storage/crash_point.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace orvex {

const char* const dbCrashPointNames[] = {
    "mark-modified",  "allocate",      "extend-file",   "extend-file-mapped", "commit-prepared",
    "commit-freed",   "commit-flushed", "commit-flipped", "commit-durable",     "commit-sync",
    "commit-done",    "rollback",      "entry-written", "object-written",     "bitmap-written",
    nullptr,
};

namespace {
std::atomic<long> passagesLeft{0};
char armedName[64];

// A name of 64 bytes or more arms nothing instead of being cut short. A count that is missing,
// zero, negative or not a number becomes 1.
const char* readEnvironment() {
    const char* at = std::getenv("ORVEX_CRASH_AT");
    if (at == nullptr || *at == '\0' || std::strlen(at) >= sizeof armedName) return nullptr;
    std::strcpy(armedName, at);
    const char* count = std::getenv("ORVEX_CRASH_COUNT");
    long n = count != nullptr ? std::atol(count) : 1;
    passagesLeft.store(n > 0 ? n : 1);
    return armedName;
}
}  // namespace

namespace detail {
const char* const crashPointArmed = readEnvironment();

// Needs a non-null crashPointArmed, which dbCrashPoint checks before it calls here.
void crashPointReached(const char* name) {
    if (std::strcmp(name, crashPointArmed) != 0) return;
    // fetch_sub returns the value before the decrement: with a count of 3 the passages see 3, 2
    // and 1, and the third kills. When threads pass together, just one of them sees 1.
    if (passagesLeft.fetch_sub(1) == 1) {
        ::kill(::getpid(), SIGKILL);
        ::_exit(137);  // not reached
    }
}
}  // namespace detail

void dbCrashPointFireAfter(long n) { passagesLeft.store(n > 0 ? n : 1); }

}  // namespace orvex
