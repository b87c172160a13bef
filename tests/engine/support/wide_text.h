// Reading the wide texts that unpacked records point at.
#pragma once

#include <cstring>
#include <string>

namespace orvex::testing {

// A wide text unpacked from a record may start at an odd address: read it unit by unit with memcpy.
inline std::u16string wideAt(const char16_t* text) {
    std::u16string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (char16_t unit;; p += 2) {
        std::memcpy(&unit, p, 2);
        if (unit == 0) return out;
        out.push_back(unit);
    }
}

}  // namespace orvex::testing
