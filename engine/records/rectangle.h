// A rectangle member: four int4 coordinates (left, top, right, bottom), stored as 16 bytes.
#pragma once

#include <cstdint>

namespace orvex {

struct dbRectangle {
    int32_t boundary[4] = {0, 0, 0, 0};
};

static_assert(sizeof(dbRectangle) == 16);

}  // namespace orvex
