// The program's one database object, on which every cursor and query of the books works.
#pragma once

#include "orvex.h"

// Opened by start-up, rolled back and closed by the program entry after its event loop. Read and write
// access, a new file of 1 MiB growing by 4 MiB, an object index of 512 Ki entries, one thread (no parallel
// scans). Constructed on first use. GUI thread only.
orvex::orvexDatabase& mainDatabase();
