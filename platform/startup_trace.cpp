/*
 * Prints a start-up step with its monotonic time on standard error when the environment asks for
 * it, and otherwise does nothing.
 */
#include "startup_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool traceOn() {
    // Read once, at the first call; a later change of the variable has no effect.
    static const bool on = [] {
        const char* v = std::getenv("VORLIX_STARTUP_TRACE");
        return v != nullptr && *v != 0 && std::strcmp(v, "0") != 0;
    }();
    return on;
}

}  // namespace

bool startupTraceOn() { return traceOn(); }

void startupTrace(const char* step) {
    if (!traceOn()) return;
    // The steady clock is the system's monotonic clock, which a benchmark reads as well.
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    // 1000005 microseconds print as 1.000005; without the zero padding it would read 1.5.
    std::fprintf(stderr, "vorlix: trace %lld.%06lld %s\n", us / 1000000, us % 1000000, step);
    std::fflush(stderr);
}
