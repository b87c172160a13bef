// The engine's diagnostic output and its memory helpers.
//
// engineTrace formats a line of diagnostics (schema loading reports what it converts) and hands it to the
// trace output function, which writes to the standard error stream unless replaced. Tracing is on from the
// start. The output function and the switch are process-wide; set them before any database is used from
// several threads, they are not synchronised.
#pragma once

#include <cstddef>

namespace orvex {

// Receives one formatted trace text (at most 1023 characters, terminated).
using dbTraceFunctionPtr = void (*)(const char* text);

// Writes text to the standard error stream and flushes it.
void dbTraceToStderr(const char* text);

// The current output function (dbTraceToStderr unless replaced) and the switch (true from the start).
extern dbTraceFunctionPtr dbTraceFunction;
extern bool dbTraceEnabled;

// printf-style: formats into a 1024-byte buffer (longer texts are cut) and hands it to dbTraceFunction when
// tracing is on.
void engineTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The engine's own allocation and release of memory blocks: the C run time's malloc and free. dbEngineMalloc
// returns nullptr when the memory is not there; callers report error 6 with the size.
void* dbEngineMalloc(size_t size);
void dbEngineFree(void* block);

}  // namespace orvex
