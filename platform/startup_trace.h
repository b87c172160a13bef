// Timestamps of the start-up's steps, for measuring where the time of a start goes.
//
// With VORLIX_STARTUP_TRACE set (to anything but "0") each call prints one line on standard error:
//   vorlix: trace <seconds of the steady clock, the system's monotonic one> <step>
// A benchmark that notes the same clock when it starts the process reads the offsets off the lines. Without
// the variable a call costs one load. Any thread.
#pragma once

void startupTrace(const char* step);

// Whether the calls above print.
bool startupTraceOn();
