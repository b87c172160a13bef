/*
 * Returns unused heap pages to the system under glibc; elsewhere does nothing.
 */
#include "grid_rows.h"

#include <malloc.h>

void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
