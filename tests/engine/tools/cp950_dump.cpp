// Prints the engine's Big5 conversions for a comparison with Python's 'cp950' codec (cp950_check.py):
// "A <bytes hex> <units hex>" for every double-byte code, "W <unit hex> <bytes hex>" for every BMP character.
#include <cstdio>
#include <string>

#include "base/wide_text.h"

int main() {
    for (int hi = 0x81; hi <= 0xFE; hi++) {
        for (int lo = 0x40; lo <= 0xFE; lo++) {
            if (lo > 0x7E && lo < 0xA1) continue;
            const char bytes[2] = {char(hi), char(lo)};
            std::u16string wide = orvex::dbAnsiToWide(bytes, 2);
            std::printf("A %02X%02X ", hi, lo);
            for (char16_t u : wide) std::printf("%04X", unsigned(u));
            std::printf("\n");
        }
    }
    for (unsigned c = 1; c <= 0xFFFF; c++) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const char16_t unit = char16_t(c);
        std::string narrow = orvex::dbWideToAnsi(&unit, 1);
        std::printf("W %04X ", c);
        for (char b : narrow) std::printf("%02X", unsigned(static_cast<unsigned char>(b)));
        std::printf("\n");
    }
    return 0;
}
