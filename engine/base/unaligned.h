// Reads and writes of plain values at any address: stored fields inside records and index objects need not
// be aligned for their type, so they are copied rather than dereferenced; and the rounding of offsets up to
// an alignment.
#pragma once

#include <cstring>

namespace orvex::unaligned {

template <class T>
inline T load(const void* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T>
inline void store(void* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

// value rounded up to a multiple of alignment (positive); the layout of stored records and their parts.
template <class T, class A>
constexpr T alignUp(T value, A alignment) {
    return T((value + T(alignment) - 1) / T(alignment) * T(alignment));
}

}  // namespace orvex::unaligned
