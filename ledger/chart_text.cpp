// The chart text codec: the exported file's bytes, the reader with its encodings and checks, and the
// default chart as data.
#include "chart_text.h"

#include <charconv>
#include <unordered_set>

#include "codepage.h"

namespace charttext {
namespace {

// Besides marking the encoding at the start of a file, this character opens each block that
// writeChart writes, so decoded text can hold it at the start of later lines, and readChart skips
// it there.
constexpr char16_t kBom = 0xFEFF;
constexpr char16_t kLineSeparator = 0x2028;

// Codes and names of the default chart in file order; the level follows from the code (the position of its
// last non-zero digit).
struct DefaultAccount {
    int32_t code;
    const char16_t* name;
};

// The rows must stay in pre-order with unique codes, each at most one level deeper than the row
// above it. The text made from them otherwise fails the checks of readChart.
constexpr DefaultAccount kDefaultChart[] = {
    {1000, u"資產"},
    {1100, u"固定資產"},
    {1110, u"辦公設備"},
    {1111, u"辦公室設備成本"},
    {1112, u"辦公室設備折舊"},
    {1200, u"流動資產"},
    {1210, u"現金"},
    {1220, u"銀行"},
    {1221, u"銀行儲蓄"},
    {1222, u"銀行支票"},
    {1230, u"應收帳款"},
    {1240, u"存貨"},
    {2000, u"負債"},
    {2100, u"長期負債"},
    {2110, u"長期借款"},
    {2200, u"流動負債"},
    {2210, u"股東往來"},
    {2220, u"短期借款"},
    {2230, u"應付款項"},
    {3000, u"股本"},
    {3100, u"累積盈餘"},
    {3200, u"股東權益"},
    {3210, u"投資金額"},
    {3220, u"提取金額"},
    {4000, u"收入"},
    {4100, u"銷售收入"},
    {4200, u"服務收入"},
    {4300, u"其他收入"},
    {5000, u"成本"},
    {5100, u"貨品成本"},
    {5200, u"銷售成本"},
    {5300, u"其他成本"},
    {6000, u"支出"},
    {6100, u"租金"},
    {6200, u"佣金及費用"},
    {6300, u"廣告"},
    {6400, u"聘用支出"},
    {6410, u"工資薪金"},
    {6420, u"強積金"},
    {6430, u"員工醫療"},
    {6500, u"交通、膳食及娛樂"},
    {6600, u"雜費"},
    {6610, u"電費"},
    {6620, u"水費"},
    {6700, u"管理費"},
    {6800, u"折舊"},
    {7000, u"其他收入"},
    {7100, u"利息收入"},
    {7200, u"其他收入"},
    {8000, u"其他支出"},
    {8100, u"利息支出"},
    {8200, u"其他支出"},
};

// Takes the index of the last non-zero digit: 1000 gives 0, 1200 gives 1, 6410 gives 2 and 1111
// gives 3. The loop starts at index 1, so a code with zeros after its first digit stays at level
// 0.
int levelOfDefaultCode(int32_t code) {
    const std::string digits = std::to_string(code);
    int level = 0;
    for (size_t i = 1; i < digits.size(); i++)
        if (digits[i] != '0') level = static_cast<int>(i);
    return level;
}

// Splits the unit by value, low byte first, so the output does not depend on the byte order of the
// machine.
void putUtf16Le(std::string& out, char16_t c) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
}

// Decodes UTF-8 into UTF-16; false on any invalid sequence (overlong forms, surrogates, beyond U+10FFFF).
bool decodeUtf8(std::string_view in, std::u16string& out) {
    size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        int extra;
        // The lead byte alone decides the length. The final else refuses stray continuation bytes
        // (0x80 to 0xBF), 0xC0 and 0xC1, which could only start overlong forms, and everything
        // from 0xF5 up, which would pass U+10FFFF.
        if (b0 < 0x80) {
            cp = b0;
            extra = 0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            extra = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            extra = 2;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            extra = 3;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; k++) {
            // A sequence cut off by the end of the input is invalid; the test also keeps the next
            // read within bounds.
            if (i + k >= in.size()) return false;
            const auto b = static_cast<unsigned char>(in[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Two-byte forms need no overlong test, because their lead byte starts at 0xC2. E0 80 80
        // is refused here as a three-byte form of 0, and ED A0 80 as the surrogate 0xD800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Above the 16-bit range the value becomes a surrogate pair. U+1F600 leaves 0xF600 after
        // the subtraction; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
        // 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// Splits UTF-16 text into lines at CR LF, CR, LF and U+2028; the text after the last break is a line when
// it is not empty.
std::vector<std::u16string> splitLines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    std::u16string current;
    for (size_t i = 0; i < text.size(); i++) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n' || c == kLineSeparator) {
            lines.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is collected in it.
            current.clear();
            // CR LF counts as one break. Counted as two, it would add an empty line after each
            // real one and shift the line numbers that readChart reports.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') i++;
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// Splits Big5 bytes at CR and LF (never a trail byte of Big5) and decodes each line strictly. On a byte
// that does not decode, badLine is its line's number from 1.
bool splitBig5(std::string_view bytes, std::vector<std::u16string>& lines, int& badLine) {
    size_t start = 0;
    // Decodes the bytes from start up to end as one line. The line is appended before the check,
    // so on a fault the size of the list is already its number from 1.
    auto take = [&](size_t end) {
        bool exact = true;
        lines.push_back(codepage::big5ToUnicode(bytes.substr(start, end - start), &exact));
        if (!exact) badLine = static_cast<int>(lines.size());
        return exact;
    };
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] != '\r' && bytes[i] != '\n') continue;
        if (!take(i)) return false;
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') i++;
        start = i + 1;
    }
    if (start < bytes.size() && !take(bytes.size())) return false;
    return true;
}

bool hasHighByte(std::string_view bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// The text of the file as lines; false (with the line of the fault) when it does not decode.
bool decodeLines(std::string_view bytes, std::vector<std::u16string>& lines, int& badLine) {
    // substr shortens its count to what is there, so a file shorter than the prefix simply
    // compares unequal.
    auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
    std::u16string text;
    if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        const bool little = starts("\xFF\xFE");
        const std::string_view body = bytes.substr(2);
        // Stops before an odd last byte, which has no partner and is dealt with after the loop.
        for (size_t i = 0; i + 1 < body.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(body[little ? i : i + 1]);
            const auto hi = static_cast<unsigned char>(body[little ? i + 1 : i]);
            text.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
        if (body.size() % 2 != 0) {  // a dangling half character: a fault of the line it ends
            // The added character makes the unfinished line count even when nothing else stands on
            // it. After "A", LF and one stray byte, splitLines sees "A", LF, "x" and gives 2;
            // without the addition it would give 1.
            badLine = static_cast<int>(splitLines(text + u'x').size());
            return false;
        }
        lines = splitLines(text);
        return true;
    }
    // Pure ASCII without a BOM skips this branch and goes straight to the Big5 path.
    if (starts("\xEF\xBB\xBF") || hasHighByte(bytes)) {
        const std::string_view body = starts("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
        if (decodeUtf8(body, text)) {
            lines = splitLines(text);
            return true;
        }
        // The sizes differ just when a BOM was cut off. Without one, failed UTF-8 is no error yet:
        // control falls through to Big5, and the partly filled text is dropped.
        if (body.size() != bytes.size()) {
            // UTF-8 announced by its BOM but broken: find the first line that does not decode.
            size_t start = 0;
            int line = 1;
            // The loop runs one step past the last byte so that a final line without a break is
            // decoded too. Cutting at CR and LF bytes cannot split a character, since neither
            // occurs inside a multi-byte UTF-8 sequence.
            for (size_t i = 0; i <= body.size(); i++) {
                if (i < body.size() && body[i] != '\r' && body[i] != '\n') continue;
                std::u16string ignored;
                if (!decodeUtf8(body.substr(start, i - start), ignored)) {
                    badLine = line;
                    return false;
                }
                if (i < body.size() && body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') i++;
                start = i + 1;
                line++;
            }
            badLine = 1;
            return false;
        }
    }
    return splitBig5(bytes, lines, badLine);
}

bool isIndent(char16_t c) {
    return c == u'\t' || c == u' ';
}

}  // namespace

// Drops the last digit until one is left: 6410 goes through 641 and 64 to 6. Zero stays 0, which
// is no category of the chart.
int categoryOfCode(int32_t code) {
    if (code < 0) code = -code;
    while (code >= 10) code /= 10;
    return code;
}

// Only level, code and name are written; parent is ignored, so the order and levels of the lines
// must carry the tree. As each line ends in CR LF, the BOM of a later block lands at the start of
// a new line, where readChart accepts it.
std::string writeChart(const std::vector<std::vector<Line>>& categories) {
    std::string out;
    for (const auto& block : categories) {
        putUtf16Le(out, kBom);
        for (const Line& line : block) {
            for (int i = 0; i < line.level; i++) putUtf16Le(out, u'\t');
            for (char c : std::to_string(line.code)) putUtf16Le(out, static_cast<char16_t>(c));
            putUtf16Le(out, u' ');
            for (char16_t c : line.name) putUtf16Le(out, c);
            putUtf16Le(out, u'\r');
            putUtf16Le(out, u'\n');
        }
    }
    return out;
}

ReadResult readChart(std::string_view bytes) {
    ReadResult result;
    std::vector<std::u16string> texts;
    int badLine = 0;
    if (!decodeLines(bytes, texts, badLine)) {
        result.errorLine = badLine;
        return result;
    }
    // Lines read before the fault are dropped, so a caller never gets half a chart. The index
    // counts skipped lines as well, which makes index + 1 the line's number in the file.
    auto fail = [&](size_t index) {
        result.lines.clear();
        result.errorLine = static_cast<int>(index) + 1;
        return result;
    };
    std::vector<Line>& lines = result.lines;
    std::unordered_set<int32_t> codes;
    std::vector<int> openAtLevel;  // index of the last line seen at each level of the current root
    // Starting at -1 forces the first account to level 0. That guarantees openAtLevel has its root
    // entry before any deeper line reads it.
    int previousLevel = -1;
    for (size_t n = 0; n < texts.size(); n++) {
        const std::u16string& text = texts[n];
        size_t pos = 0;
        while (pos < text.size() && text[pos] == kBom) pos++;
        int level = 0;
        bool blankLine = true;
        for (char16_t c : text)
            if (!isIndent(c) && c != kBom) blankLine = false;
        // Skipped before the level is counted, so a line of tabs alone neither fails the depth
        // check nor changes previousLevel.
        if (blankLine) continue;
        while (pos < text.size() && isIndent(text[pos])) {
            level++;
            pos++;
        }
        // After a line at level 1, level 2 is accepted and level 3 refused. This keeps level - 1 a
        // valid index into openAtLevel below.
        if (level > previousLevel + 1 || level > kMaxLevel) return fail(n);
        const size_t blank = text.find(u' ', pos);
        if (blank == std::u16string::npos) return fail(n);
        // Characters before the first digit are passed over, so "A1110 Desk" reads as 1110. After
        // that first digit anything but digits up to the blank is a fault.
        size_t digits = pos;
        while (digits < blank && !(text[digits] >= u'0' && text[digits] <= u'9')) digits++;
        if (digits == blank) return fail(n);
        std::string codeText;
        for (size_t i = digits; i < blank; i++) {
            if (text[i] < u'0' || text[i] > u'9') return fail(n);
            codeText.push_back(static_cast<char>(text[i]));
        }
        int32_t code = 0;
        const auto [end, error] = std::from_chars(codeText.data(), codeText.data() + codeText.size(), code);
        // from_chars reports a number too large for int32_t through its error value instead of
        // wrapping it.
        if (error != std::errc() || end != codeText.data() + codeText.size()) return fail(n);
        if (!codes.insert(code).second) return fail(n);
        const int category = codeText[0] - '0';  // the code as written decides its category
        // Leading zeros are refused here: 01110 parses to 1110, but its first written digit, 0, is
        // no category.
        if (category < 1 || category > 8) return fail(n);
        Line line;
        line.level = level;
        line.code = code;
        // Just the one blank after the code is removed; further blanks belong to the name. If the
        // blank ends the line, substr gets the string's length as its start and returns an empty
        // name.
        line.name = text.substr(blank + 1);
        if (level == 0) {
            if (code != category * 1000) return fail(n);  // a repeated root is caught as a repeated code
            line.parent = -1;
            openAtLevel.assign(1, static_cast<int>(lines.size()));
        } else {
            const int root = openAtLevel[0];
            if (category != categoryOfCode(lines[static_cast<size_t>(root)].code)) return fail(n);
            // The parent is the latest line one level up; the resize then forgets entries at this
            // level and deeper. In the default chart, 1200 (index 5) follows 1112: {0, 1, 2, 4}
            // shrinks to {0} and becomes {0, 5}, so 1210 is placed under 1200.
            line.parent = openAtLevel[static_cast<size_t>(level - 1)];
            openAtLevel.resize(static_cast<size_t>(level));
            openAtLevel.push_back(static_cast<int>(lines.size()));
        }
        lines.push_back(std::move(line));
        previousLevel = level;
    }
    // A text without any account line also ends here, as a success with an empty list.
    result.ok = true;
    return result;
}

std::u16string defaultChartText() {
    std::u16string text;
    for (const DefaultAccount& a : kDefaultChart) {
        // The break goes before every row but the first, which leaves the last line without one.
        if (!text.empty()) text += u"\r\n";
        text.append(static_cast<size_t>(levelOfDefaultCode(a.code)), u'\t');
        for (char c : std::to_string(a.code)) text.push_back(static_cast<char16_t>(c));
        text.push_back(u' ');
        text += a.name;
    }
    return text;
}

std::string defaultChartBig5() {
    return codepage::unicodeToBig5(defaultChartText());
}

}  // namespace charttext
