// Big5 (CP950) conversions through iconv (see wide_text.h).
#include "wide_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exception.h"

namespace orvex {

namespace {

// The system converter leaves these codes to private-use characters; the program's code page maps them to the
// characters they show.
// 249 codes of the Big5 extension block C6A1-C7FC: kana, Cyrillic and enclosed numbers.
const struct {
    uint16_t code;
    char16_t unit;
} extensionBlock[] = {
    {0xC6A1, 0x30FE}, {0xC6A2, 0x309D}, {0xC6A3, 0x309E}, {0xC6A4, 0x3005}, {0xC6A5, 0x3041}, {0xC6A6, 0x3042},
    {0xC6A7, 0x3043}, {0xC6A8, 0x3044}, {0xC6A9, 0x3045}, {0xC6AA, 0x3046}, {0xC6AB, 0x3047}, {0xC6AC, 0x3048},
    {0xC6AD, 0x3049}, {0xC6AE, 0x304A}, {0xC6AF, 0x304B}, {0xC6B0, 0x304C}, {0xC6B1, 0x304D}, {0xC6B2, 0x304E},
    {0xC6B3, 0x304F}, {0xC6B4, 0x3050}, {0xC6B5, 0x3051}, {0xC6B6, 0x3052}, {0xC6B7, 0x3053}, {0xC6B8, 0x3054},
    {0xC6B9, 0x3055}, {0xC6BA, 0x3056}, {0xC6BB, 0x3057}, {0xC6BC, 0x3058}, {0xC6BD, 0x3059}, {0xC6BE, 0x305A},
    {0xC6BF, 0x305B}, {0xC6C0, 0x305C}, {0xC6C1, 0x305D}, {0xC6C2, 0x305E}, {0xC6C3, 0x305F}, {0xC6C4, 0x3060},
    {0xC6C5, 0x3061}, {0xC6C6, 0x3062}, {0xC6C7, 0x3063}, {0xC6C8, 0x3064}, {0xC6C9, 0x3065}, {0xC6CA, 0x3066},
    {0xC6CB, 0x3067}, {0xC6CC, 0x3068}, {0xC6CD, 0x3069}, {0xC6CE, 0x306A}, {0xC6CF, 0x306B}, {0xC6D0, 0x306C},
    {0xC6D1, 0x306D}, {0xC6D2, 0x306E}, {0xC6D3, 0x306F}, {0xC6D4, 0x3070}, {0xC6D5, 0x3071}, {0xC6D6, 0x3072},
    {0xC6D7, 0x3073}, {0xC6D8, 0x3074}, {0xC6D9, 0x3075}, {0xC6DA, 0x3076}, {0xC6DB, 0x3077}, {0xC6DC, 0x3078},
    {0xC6DD, 0x3079}, {0xC6DE, 0x307A}, {0xC6DF, 0x307B}, {0xC6E0, 0x307C}, {0xC6E1, 0x307D}, {0xC6E2, 0x307E},
    {0xC6E3, 0x307F}, {0xC6E4, 0x3080}, {0xC6E5, 0x3081}, {0xC6E6, 0x3082}, {0xC6E7, 0x3083}, {0xC6E8, 0x3084},
    {0xC6E9, 0x3085}, {0xC6EA, 0x3086}, {0xC6EB, 0x3087}, {0xC6EC, 0x3088}, {0xC6ED, 0x3089}, {0xC6EE, 0x308A},
    {0xC6EF, 0x308B}, {0xC6F0, 0x308C}, {0xC6F1, 0x308D}, {0xC6F2, 0x308E}, {0xC6F3, 0x308F}, {0xC6F4, 0x3090},
    {0xC6F5, 0x3091}, {0xC6F6, 0x3092}, {0xC6F7, 0x3093}, {0xC6F8, 0x30A1}, {0xC6F9, 0x30A2}, {0xC6FA, 0x30A3},
    {0xC6FB, 0x30A4}, {0xC6FC, 0x30A5}, {0xC6FD, 0x30A6}, {0xC6FE, 0x30A7}, {0xC740, 0x30A8}, {0xC741, 0x30A9},
    {0xC742, 0x30AA}, {0xC743, 0x30AB}, {0xC744, 0x30AC}, {0xC745, 0x30AD}, {0xC746, 0x30AE}, {0xC747, 0x30AF},
    {0xC748, 0x30B0}, {0xC749, 0x30B1}, {0xC74A, 0x30B2}, {0xC74B, 0x30B3}, {0xC74C, 0x30B4}, {0xC74D, 0x30B5},
    {0xC74E, 0x30B6}, {0xC74F, 0x30B7}, {0xC750, 0x30B8}, {0xC751, 0x30B9}, {0xC752, 0x30BA}, {0xC753, 0x30BB},
    {0xC754, 0x30BC}, {0xC755, 0x30BD}, {0xC756, 0x30BE}, {0xC757, 0x30BF}, {0xC758, 0x30C0}, {0xC759, 0x30C1},
    {0xC75A, 0x30C2}, {0xC75B, 0x30C3}, {0xC75C, 0x30C4}, {0xC75D, 0x30C5}, {0xC75E, 0x30C6}, {0xC75F, 0x30C7},
    {0xC760, 0x30C8}, {0xC761, 0x30C9}, {0xC762, 0x30CA}, {0xC763, 0x30CB}, {0xC764, 0x30CC}, {0xC765, 0x30CD},
    {0xC766, 0x30CE}, {0xC767, 0x30CF}, {0xC768, 0x30D0}, {0xC769, 0x30D1}, {0xC76A, 0x30D2}, {0xC76B, 0x30D3},
    {0xC76C, 0x30D4}, {0xC76D, 0x30D5}, {0xC76E, 0x30D6}, {0xC76F, 0x30D7}, {0xC770, 0x30D8}, {0xC771, 0x30D9},
    {0xC772, 0x30DA}, {0xC773, 0x30DB}, {0xC774, 0x30DC}, {0xC775, 0x30DD}, {0xC776, 0x30DE}, {0xC777, 0x30DF},
    {0xC778, 0x30E0}, {0xC779, 0x30E1}, {0xC77A, 0x30E2}, {0xC77B, 0x30E3}, {0xC77C, 0x30E4}, {0xC77D, 0x30E5},
    {0xC77E, 0x30E6}, {0xC7A1, 0x30E7}, {0xC7A2, 0x30E8}, {0xC7A3, 0x30E9}, {0xC7A4, 0x30EA}, {0xC7A5, 0x30EB},
    {0xC7A6, 0x30EC}, {0xC7A7, 0x30ED}, {0xC7A8, 0x30EE}, {0xC7A9, 0x30EF}, {0xC7AA, 0x30F0}, {0xC7AB, 0x30F1},
    {0xC7AC, 0x30F2}, {0xC7AD, 0x30F3}, {0xC7AE, 0x30F4}, {0xC7AF, 0x30F5}, {0xC7B0, 0x30F6}, {0xC7B1, 0x0414},
    {0xC7B2, 0x0415}, {0xC7B3, 0x0401}, {0xC7B4, 0x0416}, {0xC7B5, 0x0417}, {0xC7B6, 0x0418}, {0xC7B7, 0x0419},
    {0xC7B8, 0x041A}, {0xC7B9, 0x041B}, {0xC7BA, 0x041C}, {0xC7BB, 0x0423}, {0xC7BC, 0x0424}, {0xC7BD, 0x0425},
    {0xC7BE, 0x0426}, {0xC7BF, 0x0427}, {0xC7C0, 0x0428}, {0xC7C1, 0x0429}, {0xC7C2, 0x042A}, {0xC7C3, 0x042B},
    {0xC7C4, 0x042C}, {0xC7C5, 0x042D}, {0xC7C6, 0x042E}, {0xC7C7, 0x042F}, {0xC7C8, 0x0430}, {0xC7C9, 0x0431},
    {0xC7CA, 0x0432}, {0xC7CB, 0x0433}, {0xC7CC, 0x0434}, {0xC7CD, 0x0435}, {0xC7CE, 0x0451}, {0xC7CF, 0x0436},
    {0xC7D0, 0x0437}, {0xC7D1, 0x0438}, {0xC7D2, 0x0439}, {0xC7D3, 0x043A}, {0xC7D4, 0x043B}, {0xC7D5, 0x043C},
    {0xC7D6, 0x043D}, {0xC7D7, 0x043E}, {0xC7D8, 0x043F}, {0xC7D9, 0x0440}, {0xC7DA, 0x0441}, {0xC7DB, 0x0442},
    {0xC7DC, 0x0443}, {0xC7DD, 0x0444}, {0xC7DE, 0x0445}, {0xC7DF, 0x0446}, {0xC7E0, 0x0447}, {0xC7E1, 0x0448},
    {0xC7E2, 0x0449}, {0xC7E3, 0x044A}, {0xC7E4, 0x044B}, {0xC7E5, 0x044C}, {0xC7E6, 0x044D}, {0xC7E7, 0x044E},
    {0xC7E8, 0x044F}, {0xC7E9, 0x2460}, {0xC7EA, 0x2461}, {0xC7EB, 0x2462}, {0xC7EC, 0x2463}, {0xC7ED, 0x2464},
    {0xC7EE, 0x2465}, {0xC7EF, 0x2466}, {0xC7F0, 0x2467}, {0xC7F1, 0x2468}, {0xC7F2, 0x2469}, {0xC7F3, 0x2474},
    {0xC7F4, 0x2475}, {0xC7F5, 0x2476}, {0xC7F6, 0x2477}, {0xC7F7, 0x2478}, {0xC7F8, 0x2479}, {0xC7F9, 0x247A},
    {0xC7FA, 0x247B}, {0xC7FB, 0x247C}, {0xC7FC, 0x247D},
};

// Characters the program's code page writes as the Big5 code of the character they stand for.
const struct {
    char16_t unit;
    uint16_t code;
} encodeOnly[] = {
    {0x00A2, 0xA246}, {0x00A3, 0xA247}, {0x00A5, 0xA244}, {0x2022, 0xA145}, {0x203E, 0xA1C2},
    {0x223C, 0xA1E3}, {0x2609, 0xA1F3}, {0x2641, 0xA1F2}, {0xFF64, 0xA14E},
};

bool isPrivateUse(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

char16_t extensionUnit(unsigned char hi, unsigned char lo) {
    uint16_t code = uint16_t(hi << 8 | lo);
    if (code < 0xC6A1 || code > 0xC7FC) return 0;
    for (const auto& e : extensionBlock) {
        if (e.code == code) return e.unit;
    }
    return 0;
}

// The Big5 code of a character of the extension block, or 0.
uint16_t extensionCode(char32_t c) {
    const bool candidate = (c >= 0x0401 && c <= 0x0451) || c == 0x3005 || (c >= 0x3041 && c <= 0x30FE) ||
                           (c >= 0x2460 && c <= 0x247D);
    if (!candidate) return 0;
    for (const auto& e : extensionBlock) {
        if (e.unit == c) return e.code;
    }
    return 0;
}

// The Big5 code written in place of a character the table lacks, or 0.
uint16_t bestFitCode(char32_t c) {
    for (const auto& e : encodeOnly) {
        if (e.unit == c) return e.code;
    }
    return 0;
}

// One direction of the system converter.
class Converter {
public:
    Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {
        if (cd == reinterpret_cast<iconv_t>(-1)) throw dbException(dbFileError, "Code page 950 is not available", errno);
    }
    ~Converter() { iconv_close(cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // Converts one unit of input; returns false when it has no form on the other side.
    bool convert(const char* in, size_t inSize, std::string& out) {
        char buffer[16];
        char* src = const_cast<char*>(in);
        char* dst = buffer;
        size_t left = inSize, room = sizeof buffer;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &left, &dst, &room) == size_t(-1) || left != 0) return false;
        out.append(buffer, dst - buffer);
        return true;
    }

private:
    iconv_t cd;
};

// The Big5 code of a character outside the basic plane, or 0 (the system converter decides; none has one).
uint16_t astralCode(char32_t c) {
    thread_local Converter converter("CP950", "UTF-32LE");
    unsigned char bytes[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
    std::string code;
    if (!converter.convert(reinterpret_cast<const char*>(bytes), 4, code) || code.size() != 2) return 0;
    return uint16_t(uint8_t(code[0]) << 8 | uint8_t(code[1]));
}

// The whole table, both ways, built once from the system converter and the extension block: a lookup per
// character instead of a converter call.
struct Big5Table {
    // The character of each two-byte sequence with a lead byte from 80 on, 0 when it is not a code.
    std::vector<char16_t> decode = std::vector<char16_t>(128 * 256);
    // The code of each basic-plane character, 0 when it has none; bestFit marks the stand-ins.
    std::vector<uint16_t> encode = std::vector<uint16_t>(0x10000);
    std::vector<bool> bestFit = std::vector<bool>(0x10000);

    Big5Table() {
        Converter fromBig5("UTF-16LE", "CP950");
        std::string units;
        for (unsigned hi = 0x80; hi <= 0xFF; hi++) {
            for (unsigned lo = 0; lo <= 0xFF; lo++) {
                char16_t& unit = decode[(hi - 0x80) * 256 + lo];
                unit = extensionUnit(uint8_t(hi), uint8_t(lo));
                if (unit != 0) continue;
                const char pair[2] = {char(hi), char(lo)};
                units.clear();
                // Codes the system maps to private-use characters are not characters of the code page.
                if (fromBig5.convert(pair, 2, units) && units.size() == 2) {
                    char16_t u = char16_t(uint8_t(units[0]) | (uint8_t(units[1]) << 8));
                    if (!isPrivateUse(u)) unit = u;
                }
            }
        }
        Converter toBig5("CP950", "UTF-32LE");
        std::string code;
        for (char32_t c = 0x80; c <= 0xFFFF; c++) {
            if ((c >= 0xD800 && c <= 0xDFFF) || isPrivateUse(c)) continue;
            uint16_t value = extensionCode(c);
            if (value == 0 && (value = bestFitCode(c)) != 0) bestFit[c] = true;
            if (value == 0) {
                unsigned char bytes[4] = {uint8_t(c), uint8_t(c >> 8), 0, 0};
                code.clear();
                if (toBig5.convert(reinterpret_cast<const char*>(bytes), 4, code) && code.size() == 2)
                    value = uint16_t(uint8_t(code[0]) << 8 | uint8_t(code[1]));
            }
            encode[c] = value;
        }
    }
};

const Big5Table& big5Table() {
    static const Big5Table table;
    return table;
}

}  // namespace

std::string dbWideToAnsi(const char16_t* text, size_t units) { return dbWideToAnsi(text, units, nullptr); }

std::u16string dbAnsiToWide(const char* text, size_t bytes) { return dbAnsiToWide(text, bytes, nullptr); }

std::string dbWideToAnsi(const char16_t* text, size_t units, bool* exact) {
    const Big5Table& table = big5Table();
    bool allExact = true;
    std::string out;
    out.reserve(units * 2);
    for (size_t i = 0; i < units; i++) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i += 1;
        }
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        // Only double-byte codes stand for characters above ASCII; private-use characters and unpaired
        // surrogates have none.
        const uint16_t code = c <= 0xFFFF ? table.encode[c] : astralCode(c);
        if (code == 0) {
            out.push_back('?');
            allExact = false;
            continue;
        }
        out.push_back(char(code >> 8));
        out.push_back(char(code & 0xFF));
        // A stand-in reads back as the character it resembles, so it is not exact.
        if (c <= 0xFFFF && table.bestFit[c]) allExact = false;
    }
    if (exact) *exact = allExact;
    return out;
}

std::u16string dbAnsiToWide(const char* text, size_t bytes, bool* exact) {
    const Big5Table& table = big5Table();
    bool allExact = true;
    std::u16string out;
    out.reserve(bytes);
    for (size_t i = 0; i < bytes;) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(char16_t(b));
            i += 1;
            continue;
        }
        // A byte above ASCII starts a double-byte code; one that is not a code gives '?' for its first byte,
        // and decoding goes on with the next.
        const char16_t unit = i + 1 < bytes ? table.decode[(b - 0x80) * 256 + static_cast<unsigned char>(text[i + 1])] : 0;
        if (unit == 0) {
            out.push_back(u'?');
            allExact = false;
            i += 1;
            continue;
        }
        out.push_back(unit);
        i += 2;
    }
    if (exact) *exact = allExact;
    return out;
}

}  // namespace orvex
