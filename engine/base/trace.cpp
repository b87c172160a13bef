// Diagnostic output and memory helpers of the engine (see base/trace.h).
#include "base/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace orvex {

void dbTraceToStderr(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Initialised with a constant address, so it is already set when static initialisers of other
// files trace.
dbTraceFunctionPtr dbTraceFunction = dbTraceToStderr;
bool dbTraceEnabled = true;

void engineTrace(const char* format, ...) {
    if (!dbTraceEnabled || dbTraceFunction == nullptr) return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Writes at most 1023 characters and a terminating zero: a 2000-character text reaches the
    // output function as its first 1023.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    dbTraceFunction(buffer);
}

void* dbEngineMalloc(size_t size) { return std::malloc(size); }

void dbEngineFree(void* block) { std::free(block); }

}  // namespace orvex
