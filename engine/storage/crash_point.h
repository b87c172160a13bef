// Crash points: named places in the engine's write path where a test can make the process die at once.
//
// A crash test sets ORVEX_CRASH_AT to a point's name (and optionally ORVEX_CRASH_COUNT to n, default 1) in
// the environment of the process it starts; the n-th time that process passes the named point it is killed
// with SIGKILL: no destructor, no flush, no clean-up runs, exactly as when the machine's owner pulls the plug
// on the process. Without the variable a crash point costs one load and a branch.
//
// The points (dbCrashPointNames lists them): "mark-modified" (the dirty mark set, not yet flushed),
// "allocate" (an object copied to new space, its bits not yet marked), "extend-file" (the header holds the
// grown size, the mapping not yet re-created), "extend-file-mapped" (re-created, nothing written in the new
// part yet), "commit-prepared" (replaced copies about to be freed), "commit-freed" (freed, nothing flushed),
// "commit-flushed" (everything flushed, root not yet flipped), "commit-flipped" (root flipped in memory, not
// yet flushed), "commit-durable" (the flip flushed), "commit-sync" (the working root half brought in line),
// "commit-done" (the commit finished, lock not yet released), "rollback" (the working index half restored),
// "entry-written" (an index entry of the working root changed), "object-written" (bytes of an object that the
// transaction made or took for update written to the file), "bitmap-written" (the changed bytes of a bitmap
// page that a small transaction held in memory written to the file).
// One more is passed only when a new file is made, so it is not among the listed points that strike a running
// database: "new-file-laid-out" (the new file's layout flushed, `initialized` not yet set, not yet renamed onto
// the database's name).
//
// The points exist only in the crash-test build of the library (ORVEX_CRASH_POINTS, the CMake target
// orvex_crash_points that the crash programs link): in the library the program ships, dbCrashPoint is empty
// and nothing reads the environment, so no variable can stop the program in the middle of a commit.
//
// Thread-safe: the environment is read once, before main, and the armed point never changes after; the
// counter is atomic.
#pragma once

namespace orvex {

#ifdef ORVEX_CRASH_POINTS

// Every crash point's name, ending with a null pointer.
extern const char* const dbCrashPointNames[];

namespace detail {
extern const char* const crashPointArmed;  // the armed point's name, or null when none
void crashPointReached(const char* name);
}  // namespace detail

// Kills the process when `name` is the armed point and this is the chosen passage.
inline void dbCrashPoint(const char* name) {
    if (detail::crashPointArmed != nullptr) detail::crashPointReached(name);
}
// Makes the point armed at start-up fire at its `n`-th passage from now on, for a test process that must reach
// a given state before it dies there (start it with a large ORVEX_CRASH_COUNT). The point itself stays the one
// the environment named before main.
void dbCrashPointFireAfter(long n);

#else
inline void dbCrashPoint(const char*) {}
#endif

}  // namespace orvex
