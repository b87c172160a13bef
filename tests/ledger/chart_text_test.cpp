// The chart text codec alone: the default chart, the exported bytes against an independent writer, every
// encoding and line break the reader takes, and the lines it refuses.
#include "chart_text.h"

#include <gtest/gtest.h>

#include <set>

#include "codepage.h"
#include "support/python_files.h"

using charttext::Line;
using charttext::readChart;

namespace {

std::string utf16le(const std::u16string& s, bool bom = true) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::string utf8(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

// The chart as "level code name" lines, for comparing reads.
std::vector<std::string> shape(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& l : lines) {
        const std::string parent =
            l.parent >= 0 ? std::to_string(lines[static_cast<size_t>(l.parent)].code) : "-";
        out.push_back(std::to_string(l.level) + " " + std::to_string(l.code) + " " + utf8(l.name) + " <" +
                      parent);
    }
    return out;
}

std::vector<std::vector<Line>> byCategory(const std::vector<Line>& lines) {
    std::vector<std::vector<Line>> blocks(8);
    for (const Line& l : lines)
        blocks[static_cast<size_t>(charttext::categoryOfCode(l.code) - 1)].push_back(l);
    return blocks;
}

}  // namespace

TEST(ChartText, DefaultChartShape) {
    const auto read = readChart(charttext::defaultChartBig5());
    ASSERT_TRUE(read.ok) << read.errorLine;
    ASSERT_EQ(read.lines.size(), 52u);
    std::set<int> parents;
    std::vector<int32_t> roots;
    for (const Line& l : read.lines) {
        if (l.parent < 0)
            roots.push_back(l.code);
        else
            parents.insert(l.parent);
    }
    EXPECT_EQ(roots, (std::vector<int32_t>{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000}));
    EXPECT_EQ(read.lines.size() - parents.size(), 35u);  // leaves
    // A name with a blank-free CJK run and its level from the code.
    EXPECT_EQ(shape(read.lines)[3], "3 1111 辦公室設備成本 <1110");
    EXPECT_EQ(shape(read.lines)[40], "1 6500 交通、膳食及娛樂 <6000");
}

TEST(ChartText, ExportMatchesIndependentWriter) {
    const auto read = readChart(charttext::defaultChartBig5());
    ASSERT_TRUE(read.ok);
    auto blocks = byCategory(read.lines);
    EXPECT_EQ(charttext::writeChart(blocks), chartFileFromPython({"export"}));
    blocks[4].clear();
    const std::string without5000 = charttext::writeChart(blocks);
    EXPECT_EQ(without5000, chartFileFromPython({"export", "--without", "5000"}));
    // Block 5 is a lone BOM: the BOM of block 6 follows the BOM of block 5 directly.
    EXPECT_NE(without5000.find(std::string("\xFF\xFE\xFF\xFE", 4)), std::string::npos);

    // The exported file reads back to the same chart; the BOMs of blocks 2 to 8 do not reach the codes.
    const auto back = readChart(charttext::writeChart(byCategory(read.lines)));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(shape(back.lines), shape(read.lines));
}

TEST(ChartText, EveryEncodingAndBreakReadsTheSameChart) {
    const auto expected = shape(readChart(charttext::defaultChartBig5()).lines);
    for (const char* encoding : {"utf-16le-bom", "utf-16be-bom", "utf-8-bom", "utf-8", "cp950"}) {
        for (const char* brk : {"crlf", "lf", "cr", "u2028"}) {
            if (std::string(encoding) == "cp950" && std::string(brk) == "u2028") continue;  // not in Big5
            for (const char* indent : {"tab", "blank"}) {
                SCOPED_TRACE(std::string(encoding) + " " + brk + " " + indent);
                const auto read = readChart(chartFileFromPython({"variant", encoding, brk, indent}));
                ASSERT_TRUE(read.ok) << read.errorLine;
                EXPECT_EQ(shape(read.lines), expected);
            }
        }
    }
}

TEST(ChartText, FormatFaultsNameTheirLine) {
    const std::u16string good = u"1000 資產\r\n\t1100 固定資產\r\n";
    struct Case {
        const char* what;
        std::u16string text;
        int line;
    } cases[] = {
        {"two levels deeper", u"1000 資產\n\t\t1100 固定資產\n", 2},
        {"first line indented", u"\t1000 資產\n", 1},
        {"no blank", u"1000 資產\n\t1100\n", 2},
        {"empty code", u"1000 資產\n\t 固定資產\n", 2},
        {"code not numeric", u"1000 資產\n\t11x0 固定資產\n", 2},
        {"code too large for int4", u"1000 資產\n\t19999999999 固定資產\n", 2},
        {"duplicate code", u"1000 資產\n\t1100 甲\n\t1100 乙\n", 3},
        {"first digit 9", u"1000 資產\n\t9100 甲\n", 2},
        {"first digit 0", u"1000 資產\n\t0100 甲\n", 2},
        {"first digit unlike the root's", u"1000 資產\n\t2100 甲\n", 2},
        {"root other than X000", u"1000 資產\n1100 甲\n", 2},
        {"repeated root", u"1000 資產\n\t1100 甲\n1000 又一個\n", 3},
        {"blank lines are counted", u"1000 資產\n\n \t\n\t1100\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = readChart(utf16le(c.text));
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.errorLine, c.line);
        EXPECT_TRUE(read.lines.empty());
    }
    EXPECT_TRUE(readChart(utf16le(good)).ok);

    // 32 levels are the most a chart may have.
    std::u16string deep = u"1000 根\n";
    for (int level = 1; level <= 32; level++)
        deep += std::u16string(static_cast<size_t>(level), u'\t') + u"1" +
                QString::number(level).rightJustified(5, '0').toStdU16String() + u" x\n";
    const auto tooDeep = readChart(utf16le(deep));
    EXPECT_FALSE(tooDeep.ok);
    EXPECT_EQ(tooDeep.errorLine, 33);
    deep.resize(deep.rfind(u'\n', deep.size() - 2) + 1);
    EXPECT_TRUE(readChart(utf16le(deep)).ok);
}

TEST(ChartText, EncodingFaultsAndEdges) {
    // A Big5 lead byte without a trail byte on line 2, and a broken UTF-8 file announced by its BOM.
    const auto big5 = readChart(codepage::unicodeToBig5(u"1000 資產\r\n\t1100 ") + "\x81\r\n");
    EXPECT_FALSE(big5.ok);
    EXPECT_EQ(big5.errorLine, 2);
    const auto brokenUtf8 = readChart(
        "\xEF\xBB\xBF"
        "1000 x\n\t1100 \xE8\xB3\n");
    EXPECT_FALSE(brokenUtf8.ok);
    EXPECT_EQ(brokenUtf8.errorLine, 2);
    // A UTF-16 file with half a character at its end.
    EXPECT_FALSE(readChart(utf16le(u"1000 資產\n") + "A").ok);

    // An empty text and a text of BOMs and blanks are an empty chart; a lone BOM before a block is skipped.
    for (const std::string& empty :
         {std::string(), std::string("\xFF\xFE"), utf16le(u"\uFEFF \t\r\n\uFEFF")}) {
        const auto read = readChart(empty);
        EXPECT_TRUE(read.ok);
        EXPECT_TRUE(read.lines.empty());
    }
    // Names keep their blanks; characters before the first digit of a code are dropped.
    const auto read = readChart(utf16le(u"1000 資產 與 設備\n\t#1100 甲 乙\n"));
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(shape(read.lines), (std::vector<std::string>{"0 1000 資產 與 設備 <-", "1 1100 甲 乙 <1000"}));
    // A plain ASCII text is read through Big5 (identical), a text with valid UTF-8 as UTF-8.
    EXPECT_TRUE(readChart("1000 Assets\n\t1100 Fixed\n").ok);
    EXPECT_EQ(shape(readChart("1000 \xE8\xB3\x87\xE7\x94\xA2\n").lines)[0], "0 1000 資產 <-");
}
