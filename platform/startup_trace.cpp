#include "startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool traceOn() {
    static const bool on = [] {
        const char* v = std::getenv("VORLIX_STARTUP_TRACE");
        return v != nullptr && *v != 0 && std::strcmp(v, "0") != 0;
    }();
    return on;
}

}  // namespace

void startupTrace(const char* step) {
    if (!traceOn()) return;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::fprintf(stderr, "vorlix: trace %ld.%06ld %s\n", long(t.tv_sec), long(t.tv_nsec / 1000), step);
    std::fflush(stderr);
}
