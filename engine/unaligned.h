// Reads and writes of plain values at any address: stored fields inside records and index objects need not
// be aligned for their type, so they are copied rather than dereferenced.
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

}  // namespace orvex::unaligned
