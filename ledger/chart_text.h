// The chart of accounts as text: the writer of the exported file, the reader of an imported one, and the
// default chart the books start with.
//
// One line per account: one tab per level below the root, the code in decimal, one blank and the name.
// Accounts stand in pre-order, a parent directly before its sub-accounts. An exported file holds eight
// blocks, one per category in category order, each the UTF-16 little-endian BOM (FF FE) followed by the
// lines of that category's tree in UTF-16 little-endian, every line ending in CR LF; an empty tree writes
// only its BOM.
//
// The reader takes UTF-16 (either byte order) or UTF-8 after a BOM; without a BOM, a text that is valid
// UTF-8 and holds a non-ASCII byte is UTF-8 (as the editors of this system write), and anything else is
// Big5, where a byte sequence that does not decode is a format error. Lines end at CR LF, CR, LF or U+2028;
// a line that is empty once tabs, blanks and U+FEFF are removed is skipped (the BOM of an empty block).
// Leading tabs and blanks give the level, one each. The whole text is checked before anything is built
// from it, so a caller can refuse a bad file before it touches the books.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace charttext {

// One account line. In a read chart, parent is the index of the parent line (-1 for a root).
struct Line {
    int level = 0;
    int32_t code = 0;
    std::u16string name;
    int parent = -1;
};

// The deepest level a line may stand at: 32 levels, 0 to 31.
constexpr int kMaxLevel = 31;

// The exported file: one block per entry of `categories` (eight for the chart), each block's lines in
// pre-order with their levels (0 for the root).
std::string writeChart(const std::vector<std::vector<Line>>& categories);

// The outcome of reading a text. On failure errorLine is the number (from 1) of the first line that is
// wrong, counting every line of the text, skipped ones too; lines is then empty.
struct ReadResult {
    bool ok = false;
    int errorLine = 0;
    std::vector<Line> lines;  // pre-order, parent indices set
};

// Reads and checks a chart text. Refused (the line named): a byte sequence that does not decode; a first
// line below level 0 or a line more than one level deeper than the one before it; a level above kMaxLevel;
// a line without a blank after its code; a code part that is empty, not all digits once the characters
// before its first digit are dropped, or too large for int4; a code seen before; a root (level 0) other than
// 1000, 2000 ... 8000 or a root seen before; a code whose first digit differs from its root's.
ReadResult readChart(std::string_view bytes);

// The category of a code: its first decimal digit.
int categoryOfCode(int32_t code);

// The default chart of the books (52 accounts, roots 1000 to 8000) as the text lines of the chart window,
// tabs for levels, without line breaks at the end of the last line.
std::u16string defaultChartText();
// The same text in Big5 with CR LF line breaks and no BOM, as an 8-bit text file would hold it.
std::string defaultChartBig5();

}  // namespace charttext
