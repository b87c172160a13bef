#include "xlsfile.h"

#include "compoundfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "support/platform_test_support.h"

using namespace testsupport;

namespace {

// The table the acceptance checks use: a header, 500 rows of four columns of Chinese text with empty
// cells among them, a 10,000-character cell and a cell "1".
XlsSheet acceptanceTable() {
  XlsSheet s;
  s.name = u"語言";
  const std::u16string words[] = {u"帳戶", u"現金", u"銀行儲蓄", u"許功蓋", u"應收帳款", u"傳票", u"備註"};
  s.setText(0, 0, u"Component");
  s.setText(0, 1, u"Name");
  s.setText(0, 2, u"Caption");
  s.setText(0, 3, u"Unicode Caption");
  for (int r = 1; r <= 500; ++r) {
    for (int c = 0; c < 4; ++c) {
      if ((r + c) % 7 == 3) continue;  // empty cell
      std::u16string t = words[(r * 3 + c) % 7];
      for (char ch : std::to_string(r)) t += static_cast<char16_t>(ch);
      t += words[(r + c) % 7];
      s.setText(r, c, t);
    }
  }
  std::u16string longText;
  for (int i = 0; longText.size() < 10000; ++i) longText += (i % 10 == 9) ? u'x' : u"會計科目明細帳"[i % 7];
  longText.resize(10000);
  s.setText(2, 1, longText);
  s.setText(3, 0, u"1");
  s.setText(4, 2, u"A, \"quoted\" text");
  s.resize(501, 4);
  return s;
}

// The tables of the writer's tests below, each built in one place so that every workbook they write is also
// checked with xlrd (XlsWrite.EveryWorkbookTheTestsWriteOpensInXlrd).

// A new quick-entry sheet: a title row and empty rows and columns after it.
XlsSheet quickEntryTable() {
  XlsSheet s;
  for (int c = 0; c < 5; ++c) s.setText(0, c, u"標題" + std::u16string(1, static_cast<char16_t>(u'1' + c)));
  s.resize(9, 7);
  return s;
}

XlsSheet numbersTable() {
  XlsSheet s;
  const double values[] = {7, 0.1, -1234.5, 1e20, 123456789012.0, 0.1 + 0.2};
  for (int i = 0; i < 6; ++i) s.setNumber(i, 0, values[i]);
  s.setText(0, 1, u"文字");
  s.columnWidths = {100, 250};
  return s;
}

// Sheet names Excel cannot hold and what is written for them.
const struct {
  std::u16string given, written;
} kSheetNames[] = {
    {u"", u"Sheet1"},
    {u"a/b:c[1]?*\\", u"a_b_c_1____"},
    {std::u16string(40, u'表'), std::u16string(31, u'表')},
    {std::u16string(30, u'名') + u"\U0001F600", std::u16string(30, u'名')},  // not cut inside the pair
    {std::u16string(29, u'名') + u"\U0001F600x", std::u16string(29, u'名') + u"\U0001F600"},
    {u"a" + std::u16string(1, char16_t(0xD800)) + u"b", u"a\uFFFDb"},
};

XlsSheet sheetNameTable(const std::u16string& name) {
  XlsSheet s;
  s.name = name;
  s.setText(0, 0, u"x");
  s.setNumber(0, 1, std::nan(""));
  s.setNumber(0, 2, -HUGE_VAL);
  return s;
}

// Cell texts a strict reader refuses as they stand: lone surrogates, and a text of surrogate pairs long
// enough that the shared strings continue in the middle of one (8213 bytes are left in the first record
// after the string's header: 'x' and 2052 pairs fill 8210, the next pair would be cut).
XlsSheet surrogateTable() {
  XlsSheet s;
  std::u16string pairs = u"x";
  for (int i = 0; i < 3000; ++i) pairs += u"\U0001F600";
  s.setText(0, 0, pairs);
  s.setText(0, 1, u"a" + std::u16string(1, char16_t(0xD83D)) + u"b");
  s.setText(1, 0, std::u16string(1, char16_t(0xDE00)) + u"\U0001F600" + std::u16string(1, char16_t(0xD83D)));
  s.setText(1, 1, u"名\U0001F600");
  return s;
}

XlsSheet libreOfficeTable() {
  XlsSheet table = acceptanceTable();
  table.setNumber(5, 3, 1234.5);
  return table;
}

XlsSheet oneCellTable() {
  XlsSheet s;
  s.setText(0, 0, u"新");
  return s;
}

XlsSheet largeTable() {
  XlsSheet s;
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 4; ++c) {
      std::u16string t(32767, static_cast<char16_t>(u'一' + r * 4 + c));
      t[0] = u'A';
      s.setText(r, c, t);
    }
  return s;
}

std::string jsonString(const std::u16string& s) {
  std::string o = "\"";
  for (char c : toUtf8(s)) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      o += buf;
    } else {
      o += c;
    }
  }
  return o + "\"";
}

std::string expectedJson(const XlsSheet& s, int rows, int cols) {
  std::string j = "{\"name\": " + (s.name.empty() ? std::string("null") : jsonString(s.name)) +
                  ", \"rows\": " + std::to_string(rows) + ", \"cols\": " + std::to_string(cols) + ", \"cells\": [";
  bool first = true;
  const int rowCount = s.rowCount(), colCount = s.columnCount();
  for (int r = 0; r < rowCount; ++r)
    for (int c = 0; c < colCount; ++c) {
      const XlsCell* cell = s.cell(r, c);
      if (!cell || cell->empty()) continue;
      j += first ? "" : ", ";
      first = false;
      j += "[" + std::to_string(r) + ", " + std::to_string(c) + ", ";
      if (cell->kind == XlsCell::Kind::Number) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.17g", cell->number);
        j += buf;
      } else {
        j += jsonString(cell->text);
      }
      j += "]";
    }
  return j + "]}";
}

// Every cell of `got` equals `want`: same size, same texts, same kinds and values.
void expectSameTable(const XlsSheet& got, const XlsSheet& want) {
  ASSERT_EQ(got.rowCount(), want.rowCount());
  ASSERT_EQ(got.columnCount(), want.columnCount());
  int differences = 0;
  const int rows = want.rowCount(), cols = want.columnCount();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const XlsCell* a = got.cell(r, c);
      const XlsCell* b = want.cell(r, c);
      bool aEmpty = !a || a->empty(), bEmpty = !b || b->empty();
      bool same = aEmpty == bEmpty && (aEmpty || (a->text == b->text && a->kind == b->kind &&
                                                  (a->kind == XlsCell::Kind::Text || a->number == b->number)));
      if (!same && ++differences <= 5)
        ADD_FAILURE() << "cell (" << r << "," << c << "): " << toUtf8(got.text(r, c)).substr(0, 60) << " | expected "
                      << toUtf8(want.text(r, c)).substr(0, 60);
    }
  EXPECT_EQ(differences, 0);
}

// A simple CSV reader (quotes, doubled quotes, line breaks inside quotes).
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') { field += '"'; ++i; }
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      any = false;
      continue;
    } else {
      field += c;
    }
    any = true;
  }
  if (any || !field.empty()) rows.back().push_back(field);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

std::string xlrdCheck(const std::string& workbook, const std::string& json, const TempDir& dir) {
  writeFile(dir.file("expected.json"), json);
  std::string output;
  int rc = run({debianPython(), std::string(ORVEX_SOURCE_DIR) + "/tests/platform/xlrd_check.py", workbook,
                dir.file("expected.json")}, &output);
  return rc == 0 ? std::string() : "xlrd check failed (" + std::to_string(rc) + "):\n" + output;
}

bool haveXlrd() {
  if (debianPython().empty()) return false;
  return run({debianPython(), "-c", "import xlrd"}) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Writing.

TEST(XlsWrite, AcceptanceTableReadsBackThroughOurReaderAndXlrd) {
  TempDir dir;
  XlsSheet table = acceptanceTable();
  std::string path = dir.file("語言.xls");
  ASSERT_EQ(writeXls(path, table), "");
  XlsReadResult back = readXls(path);
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(back.sheet.name, table.name);
  expectSameTable(back.sheet, table);
  EXPECT_EQ(back.sheet.text(2, 1).size(), 10000u);
  EXPECT_EQ(back.sheet.text(3, 0), u"1");

  if (!haveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed; only our reader checked";
  EXPECT_EQ(xlrdCheck(path, expectedJson(table, 501, 4), dir), "");
}

TEST(XlsWrite, LibreOfficeConvertsToTheSameTable) {
  std::string soffice = findProgram({"/usr/bin/soffice", "/usr/local/bin/soffice", "/usr/lib/libreoffice/program/soffice"});
  if (soffice.empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  TempDir dir;
  const XlsSheet table = libreOfficeTable();
  ASSERT_EQ(writeXls(dir.file("table.xls"), table), "");
  std::string output;
  int rc = run({soffice, "-env:UserInstallation=file://" + dir.file("profile"), "--headless", "--convert-to",
                "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", dir.file("out"), dir.file("table.xls")},
               &output, 300);
  ASSERT_EQ(rc, 0) << output;
  auto rows = parseCsv(readFile(dir.file("out/table.csv")));
  ASSERT_EQ(static_cast<int>(rows.size()), table.rowCount()) << output;
  int differences = 0;
  for (int r = 0; r < table.rowCount(); ++r) {
    ASSERT_EQ(static_cast<int>(rows[static_cast<size_t>(r)].size()), table.columnCount()) << "row " << r;
    for (int c = 0; c < table.columnCount(); ++c)
      if (rows[static_cast<size_t>(r)][static_cast<size_t>(c)] != toUtf8(table.text(r, c)) && ++differences <= 5)
        ADD_FAILURE() << "cell (" << r << "," << c << "): " << rows[static_cast<size_t>(r)][static_cast<size_t>(c)].substr(0, 60);
  }
  EXPECT_EQ(differences, 0);
}

// A new quick-entry sheet is a title row and empty rows: the table keeps its size through a file.
TEST(XlsWrite, TrailingEmptyRowsAndColumnsKeepTheTableSize) {
  TempDir dir;
  const XlsSheet s = quickEntryTable();
  ASSERT_EQ(writeXls(dir.file("quick.xls"), s), "");
  XlsReadResult back = readXls(dir.file("quick.xls"));
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(back.sheet.rowCount(), 9);
  EXPECT_EQ(back.sheet.columnCount(), 7);
  EXPECT_EQ(back.sheet.text(0, 4), u"標題5");
  EXPECT_EQ(back.sheet.text(8, 6), u"");
  if (!haveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed";
  EXPECT_EQ(xlrdCheck(dir.file("quick.xls"), expectedJson(s, 9, 7), dir), "");
}

TEST(XlsWrite, NumbersAndColumnWidths) {
  TempDir dir;
  const XlsSheet s = numbersTable();
  ASSERT_EQ(writeXls(dir.file("n.xls"), s), "");
  XlsReadResult back = readXls(dir.file("n.xls"));
  ASSERT_TRUE(back.ok()) << back.error;
  expectSameTable(back.sheet, s);
  EXPECT_EQ(back.sheet.text(0, 0), u"7");
  EXPECT_EQ(back.sheet.text(3, 0), u"1e+20");
  EXPECT_EQ(back.sheet.text(4, 0), u"123456789012");
  EXPECT_EQ(back.sheet.text(5, 0), u"0.3");  // 15 significant digits, as a spreadsheet shows it
  EXPECT_EQ(back.sheet.cell(5, 0)->number, 0.1 + 0.2);
  EXPECT_EQ(back.sheet.columnWidths, (std::vector<int>{100, 250}));
  if (!haveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed";
  EXPECT_EQ(xlrdCheck(dir.file("n.xls"), expectedJson(s, 6, 2), dir), "");
}

TEST(XlsWrite, SheetNamesAndValuesExcelCannotHold) {
  for (const auto& n : kSheetNames) {
    XlsReadResult r = readXlsBytes(xlsBytes(sheetNameTable(n.given)));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(toUtf8(r.sheet.name), toUtf8(n.written));
    EXPECT_EQ(r.sheet.text(0, 1), u"nan");
    EXPECT_EQ(r.sheet.text(0, 2), u"-inf");
  }
}

// A sheet name cut to 31 units keeps its last character whole, a lone surrogate in a cell becomes U+FFFD,
// and a pair is never split between two records: the file opens in xlrd with the texts expected.
TEST(XlsWrite, SurrogatesStayWellFormed) {
  TempDir dir;
  XlsSheet s = surrogateTable();
  s.name = kSheetNames[3].given;
  ASSERT_EQ(writeXls(dir.file("s.xls"), s), "");
  XlsSheet want = s;
  want.name = kSheetNames[3].written;
  want.setText(0, 1, u"a\uFFFDb");
  want.setText(1, 0, u"\uFFFD\U0001F600\uFFFD");
  XlsReadResult back = readXls(dir.file("s.xls"));
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(toUtf8(back.sheet.name), toUtf8(want.name));
  expectSameTable(back.sheet, want);
  if (!haveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed";
  EXPECT_EQ(xlrdCheck(dir.file("s.xls"), expectedJson(want, 2, 2), dir), "");
}

TEST(XlsWrite, ReplacesTheFileOrLeavesItAsItWas) {
  TempDir dir;
  std::string path = dir.file("out.xls");
  writeFile(path, "old contents");
  chmod(path.c_str(), 0640);
  const XlsSheet s = oneCellTable();
  ASSERT_EQ(writeXls(path, s), "");
  EXPECT_EQ(readXls(path).sheet.text(0, 0), u"新");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Refused tables leave the file alone and no temporary file behind.
  const std::string before = readFile(path);
  XlsSheet tooLong;
  tooLong.setText(0, 0, std::u16string(32768, u'x'));
  EXPECT_NE(writeXls(path, tooLong), "");
  XlsSheet tooWide;
  tooWide.setText(0, 256, u"x");
  EXPECT_NE(writeXls(path, tooWide), "");
  XlsSheet tooLongSheet;
  tooLongSheet.resize(65537, 1);
  EXPECT_NE(writeXls(path, tooLongSheet), "");
  EXPECT_EQ(readFile(path), before);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);

  std::string error = writeXls(dir.file("missing/folder/out.xls"), s);
  EXPECT_NE(error.find("missing/folder/out.xls"), std::string::npos) << error;
}

// Every workbook the writer's tests write opens in xlrd, which reads the same sheet name, size, texts and
// numbers from it as our reader does.
TEST(XlsWrite, EveryWorkbookTheTestsWriteOpensInXlrd) {
  if (!haveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed";
  std::vector<std::pair<std::string, XlsSheet>> written = {
      {"acceptance", acceptanceTable()}, {"LibreOffice", libreOfficeTable()}, {"quick entry", quickEntryTable()},
      {"numbers", numbersTable()},       {"one cell", oneCellTable()},         {"surrogates", surrogateTable()},
      {"large", largeTable()},
  };
  for (const auto& n : kSheetNames) written.emplace_back("sheet name " + toUtf8(n.written), sheetNameTable(n.given));
  TempDir dir;
  for (const auto& [what, sheet] : written) {
    ASSERT_EQ(writeXls(dir.file("w.xls"), sheet), "") << what;
    XlsReadResult ours = readXls(dir.file("w.xls"));
    ASSERT_TRUE(ours.ok()) << what << ": " << ours.error;
    EXPECT_EQ(xlrdCheck(dir.file("w.xls"), expectedJson(ours.sheet, ours.sheet.rowCount(), ours.sheet.columnCount()), dir),
              "")
        << what;
  }
}

// Readers are lenient about record lengths, Excel is not: every fixed-size record we write has the length
// the format gives it, and no record is longer than 8224 bytes.
TEST(XlsWrite, RecordsHaveTheirPrescribedLengths) {
  const XlsSheet table = acceptanceTable();
  int textCells = 0;
  for (const auto& row : table.rows)
    for (const auto& cell : row) textCells += cell.empty() ? 0 : 1;
  std::string stream, error;
  ASSERT_TRUE(compoundfile::readRootStream(xlsBytes(table), {u"Workbook"}, stream, error)) << error;
  const std::map<uint16_t, uint16_t> fixed = {
      {0x0809, 16}, {0x00E0, 20}, {0x003D, 18}, {0x023E, 18}, {0x0200, 14}, {0x00FD, 10}, {0x0203, 14},
      {0x007D, 12}, {0x0293, 4},  {0x0042, 2},  {0x0022, 2},  {0x000A, 0},  {0x00E1, 2},  {0x0055, 2}};
  std::map<uint16_t, int> seen;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    uint16_t type = static_cast<uint8_t>(stream[at]) | static_cast<uint8_t>(stream[at + 1]) << 8;
    uint16_t len = static_cast<uint8_t>(stream[at + 2]) | static_cast<uint8_t>(stream[at + 3]) << 8;
    if (type == 0 && len == 0) break;  // the padding after the last EOF
    ++seen[type];
    auto it = fixed.find(type);
    if (it != fixed.end()) {
      EXPECT_EQ(len, it->second) << "record " << std::hex << type;
    }
    EXPECT_LE(len, 8224) << "record " << std::hex << type;
    at += 4 + len;
  }
  EXPECT_EQ(seen[0x00E0], 16);  // XF records
  EXPECT_EQ(seen[0x0809], 2);   // globals and one sheet
  EXPECT_EQ(seen[0x000A], 2);
  EXPECT_GT(seen[0x003C], 0);   // the shared strings continue
  EXPECT_EQ(seen[0x00FD], textCells);  // one LABELSST per text cell
}

// Past 109 sectors of the allocation table the compound file lists them in DIFAT sectors.
TEST(XlsWrite, LargeWorkbookUsesDifatSectors) {
  const XlsSheet s = largeTable();
  TempDir dir;
  ASSERT_EQ(writeXls(dir.file("big.xls"), s), "");
  std::string bytes = readFile(dir.file("big.xls"));
  ASSERT_GT(bytes.size(), 512u);
  uint32_t difatSectors;
  std::memcpy(&difatSectors, bytes.data() + 0x48, 4);
  EXPECT_GT(difatSectors, 0u);
  XlsReadResult back = readXlsBytes(bytes);
  ASSERT_TRUE(back.ok()) << back.error;
  expectSameTable(back.sheet, s);
  if (!haveXlrd()) GTEST_SKIP() << "python3-xlrd is not installed";
  EXPECT_EQ(xlrdCheck(dir.file("big.xls"), expectedJson(s, 30, 4), dir), "");
}

// ---------------------------------------------------------------------------------------------------
// Reading files that other programs made.

namespace {

struct ExpectedFile {
  const char* file;
  std::u16string name;
  int rows, cols;
  std::vector<std::vector<std::u16string>> cells;  // from A1; cells beyond are not checked
};

}  // namespace

TEST(XlsRead, WorkbooksMadeElsewhere) {
  const ExpectedFile table[] = {
      // LibreOffice: dates and a time, formulas with cached number, text, error and boolean results.
      {"lo_mixed.xls", u"傳票", 5, 4,
       {{u"日期", u"備註", u"Number", u"Formula"},
        {u"2024/01/15", u"帳戶", u"7", u"14"},
        {u"2024/02/29 13:45", u"現金 cash", u"0.1", u"帳戶X"},
        {u"08:30", u"", u"-1234.5", u"#DIV/0!"},
        {u"1", u"1", u"123456789012", u"TRUE"}}},
      // BIFF5 with code page 950: Big5 texts whose trail bytes are 0x5C, a number, an RK date, and a
      // formula's cached text in Big5.
      {"biff5_big5.xls", u"功課表", 4, 2,
       {{u"許功蓋", u"會計科目 A\\B"}, {u"銀行儲蓄", u"1234.5"}, {u"42", u"2024/01/15"}, {u"碁銹€", u""}}},
      // A small workbook in the compound file's mini stream; LABEL, BOOLERR values and errors.
      {"mini_stream.xls", u"Sheet1", 2, 2, {{u"mini 小", u"label"}, {u"TRUE", u"#DIV/0!"}}},
      // A small workbook stream in ordinary sectors rather than the mini stream.
      {"small_regular.xls", u"Sheet1", 2, 2, {{u"regular", u"label"}, {u"TRUE", u"#DIV/0!"}}},
      // A compound file whose sector table is found through a DIFAT sector.
      {"difat.xls", u"Sheet1", 2, 2, {{u"difat", u"label"}, {u"TRUE", u"#DIV/0!"}}},
  };
  for (const auto& f : table) {
    SCOPED_TRACE(f.file);
    XlsReadResult r = readXls(fixture(f.file));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.sheet.name, f.name);
    EXPECT_EQ(r.sheet.rowCount(), f.rows);
    EXPECT_EQ(r.sheet.columnCount(), f.cols);
    for (size_t row = 0; row < f.cells.size(); ++row)
      for (size_t col = 0; col < f.cells[row].size(); ++col)
        EXPECT_EQ(toUtf8(r.sheet.text(static_cast<int>(row), static_cast<int>(col))), toUtf8(f.cells[row][col]))
            << "cell (" << row << "," << col << ")";
  }
}

// python3-xlwt: 300 rows of 16-bit and 8-bit shared strings, texts of 6000 and 9000 characters that
// continue over CONTINUE records, rich text, RK and MULRK numbers, dates.
TEST(XlsRead, XlwtSharedStringsNumbersAndDates) {
  XlsReadResult r = readXls(fixture("xlwt_strings.xls"));
  ASSERT_TRUE(r.ok()) << r.error;
  const XlsSheet& s = r.sheet;
  EXPECT_EQ(s.name, u"Strings");
  ASSERT_EQ(s.rowCount(), 305);
  EXPECT_EQ(s.columnCount(), 4);
  EXPECT_EQ(s.text(0, 0), u"代碼");
  for (int row = 1; row <= 300; ++row) {
    char num[8];
    snprintf(num, sizeof num, "%03d", row);
    ASSERT_EQ(toUtf8(s.text(row, 0)), std::string("科目") + num + "號現金銀行儲蓄支票");
    ASSERT_EQ(toUtf8(s.text(row, 1)), std::string("account number ") + num);
    ASSERT_EQ(s.text(row, 2), fromUtf8(std::to_string(row)));
    ASSERT_EQ(s.cell(row, 3)->number, row + 0.25);
    ASSERT_EQ(s.cell(row, 3)->kind, XlsCell::Kind::Number);
  }
  EXPECT_EQ(s.text(301, 0), std::u16string(6000, u'長'));
  EXPECT_EQ(s.text(302, 0), std::u16string(9000, u'x'));
  EXPECT_EQ(s.text(303, 0), u"粗體 plain");
  EXPECT_EQ(s.text(304, 0), u"2024/01/15");
  EXPECT_EQ(s.text(304, 1), u"2023/12/31 23:05");
  EXPECT_EQ(s.text(304, 2), u"1e-07");
  EXPECT_EQ(s.text(304, 3), u"-2.5");
}

// Old 8-bit workbooks in code page 950 read with the program's one Big5 table: the extension rows C6A1-C7FC
// are kana, Cyrillic and circled digits, as a text written elsewhere meant them.
TEST(XlsRead, Biff5Big5ExtensionRows) {
  std::string stream;
  auto record = [&](uint16_t type, const std::string& data) {
    const char head[4] = {char(type & 0xFF), char(type >> 8), char(data.size() & 0xFF), char(data.size() >> 8)};
    stream.append(head, 4);
    stream += data;
  };
  const std::string bof(std::string("\x00\x05", 2) + "??" + std::string("\xBB\x0D\xCC\x07", 4));
  auto bofOf = [&](char type) {
    std::string b = bof;
    b[2] = type;
    b[3] = 0;
    return b;
  };
  record(0x0809, bofOf(0x05));
  record(0x0042, std::string("\xB6\x03", 2));  // code page 950
  const std::string sheetName = "\xC6\xA6\xC6\xA8";  // あい
  const size_t boundSheetAt = stream.size();
  record(0x0085, std::string(6, '\0') + char(sheetName.size()) + sheetName);
  record(0x000A, "");
  const uint32_t sheetAt = static_cast<uint32_t>(stream.size());
  for (int i = 0; i < 4; ++i) stream[boundSheetAt + 4 + i] = static_cast<char>(sheetAt >> (8 * i));
  record(0x0809, bofOf(0x10));
  auto label = [&](char row, char col, const std::string& big5) {
    record(0x0204, std::string{row, 0, col, 0, 15, 0, char(big5.size()), 0} + big5);
  };
  label(0, 0, "\xC6\xA6\xC6\xA8\xC6\xAA");      // あいう
  label(0, 1, "\xC7\xB1\xC7\xB3\xC7\xCE");      // ДЁё
  label(1, 0, "\xC7\xE9\xC7\xF2\xC7\xFC");      // ①⑩⑽
  label(1, 1, "\xA5\x5C\xBD\xD2\xC6\xA1");      // 功課ヾ
  record(0x000A, "");
  stream.resize(4096, '\0');
  XlsReadResult r = readXlsBytes(compoundfile::writeSingleStream(u"Book", stream));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(toUtf8(r.sheet.name), "あい");
  EXPECT_EQ(toUtf8(r.sheet.text(0, 0)), "あいう");
  EXPECT_EQ(toUtf8(r.sheet.text(0, 1)), "ДЁё");
  EXPECT_EQ(toUtf8(r.sheet.text(1, 0)), "①⑩⑽");
  EXPECT_EQ(toUtf8(r.sheet.text(1, 1)), "功課ヾ");
}

TEST(XlsRead, FixedDecimalsForNumbersButNotDates) {
  XlsReadOptions two;
  two.decimals = 2;
  XlsReadResult r = readXls(fixture("lo_mixed.xls"), two);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.sheet.text(1, 2), u"7.00");
  EXPECT_EQ(r.sheet.text(3, 2), u"-1234.50");
  EXPECT_EQ(r.sheet.text(2, 2), u"0.10");
  EXPECT_EQ(r.sheet.text(1, 0), u"2024/01/15");
  EXPECT_EQ(r.sheet.text(2, 3), u"帳戶X");
  // A date stays its text when the table is written again; the serial is kept beside it.
  EXPECT_EQ(r.sheet.cell(1, 0)->kind, XlsCell::Kind::Text);
  EXPECT_EQ(r.sheet.cell(1, 0)->number, 45306);
  EXPECT_EQ(r.sheet.cell(1, 2)->kind, XlsCell::Kind::Number);
  XlsReadResult again = readXlsBytes(xlsBytes(r.sheet));
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.sheet.text(1, 0), u"2024/01/15");
  EXPECT_EQ(again.sheet.text(1, 2), u"7");
}

// Date serials of both calendars: the 1900 one with its 29 February 1900, and the 1904 one of old Mac
// workbooks. Our own writer's cell style is patched to the built-in date format 14 (and 22, date-time).
TEST(XlsRead, DateSerialsInBothCalendars) {
  XlsSheet s;
  const double serials[] = {1, 59, 60, 61, 45306, 45306.75, 2958465};
  for (int i = 0; i < 7; ++i) s.setNumber(i, 0, serials[i]);
  const std::string plain = xlsBytes(s);
  const std::string cellXf("\xE0\x00\x14\x00\x00\x00\x00\x00\x01\x00", 10);  // XF 15: font 0, format 0
  const std::string dateMode("\x22\x00\x02\x00\x00\x00", 6);
  auto patched = [&](char format, bool mode1904) {
    std::string b = plain;
    size_t xf = b.find(cellXf);
    EXPECT_NE(xf, std::string::npos);
    b[xf + 6] = format;
    size_t dm = b.find(dateMode);
    EXPECT_NE(dm, std::string::npos);
    b[dm + 4] = mode1904 ? 1 : 0;
    return b;
  };
  XlsReadResult r1900 = readXlsBytes(patched(14, false));
  ASSERT_TRUE(r1900.ok()) << r1900.error;
  const char16_t* want1900[] = {u"1900/01/01", u"1900/02/28", u"1900/02/29", u"1900/03/01",
                                u"2024/01/15", u"2024/01/15", u"9999/12/31"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(toUtf8(r1900.sheet.text(i, 0)), toUtf8(want1900[i])) << serials[i];

  XlsReadResult withTime = readXlsBytes(patched(22, false));
  ASSERT_TRUE(withTime.ok()) << withTime.error;
  EXPECT_EQ(withTime.sheet.text(5, 0), u"2024/01/15 18:00");

  XlsReadResult r1904 = readXlsBytes(patched(14, true));
  ASSERT_TRUE(r1904.ok()) << r1904.error;
  EXPECT_EQ(r1904.sheet.text(0, 0), u"1904/01/02");
  EXPECT_EQ(r1904.sheet.text(4, 0), u"2028/01/16");
  EXPECT_EQ(r1904.sheet.text(6, 0), u"2958465");  // past 9999: no date, the number stays
}

// ---------------------------------------------------------------------------------------------------
// Damaged input.

TEST(XlsRead, UnreadableFilesGiveAClearErrorAndNoTable) {
  TempDir dir;
  writeFile(dir.file("text.xls"), "Component,Name\n");
  writeFile(dir.file("empty.xls"), "");
  writeFile(dir.file("book.xlsx"), std::string("PK\x03\x04", 4) + std::string(600, '\0'));
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {fixture("encrypted.xls"), "encrypted"},
      {dir.file("text.xls"), "not an OLE2 compound file"},
      {dir.file("empty.xls"), "not an OLE2 compound file"},
      {dir.file("book.xlsx"), ".xlsx"},
      {dir.file("absent.xls"), "No such file"},
      {dir.path(), "not a regular file"},
  };
  for (const auto& c : cases) {
    XlsReadResult r = readXls(c.path);
    EXPECT_FALSE(r.ok()) << c.path;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    EXPECT_EQ(r.sheet.rowCount(), 0);
  }
}

// A file cut anywhere is an error, never a shorter table.
TEST(XlsRead, TruncatedFilesAreErrors) {
  XlsSheet s = acceptanceTable();
  std::string bytes = xlsBytes(s);
  std::vector<std::string> files = {bytes, readFile(fixture("xlwt_strings.xls")), readFile(fixture("lo_mixed.xls")),
                                    readFile(fixture("biff5_big5.xls")), readFile(fixture("mini_stream.xls"))};
  for (const auto& file : files) {
    for (size_t cut = 0; cut < file.size(); cut += 509) {
      XlsReadResult r = readXlsBytes(std::string_view(file).substr(0, cut));
      ASSERT_FALSE(r.ok()) << "cut at " << cut << " of " << file.size();
      ASSERT_EQ(r.sheet.rowCount(), 0);
    }
  }
}

// A cell naming a shared string that the table does not have, and a record running past the stream.
TEST(XlsRead, DamagedRecordsAreErrors) {
  XlsSheet s;
  s.setText(0, 0, u"甲");
  s.setText(0, 1, u"乙");
  std::string bytes = xlsBytes(s);
  // The LABELSST records: type FD 00, length 0A 00, row, column, XF 0F 00, index.
  const std::string labelSst("\xFD\x00\x0A\x00", 4);
  size_t at = bytes.find(labelSst);
  ASSERT_NE(at, std::string::npos);
  std::string badIndex = bytes;
  badIndex[at + 10] = '\x7F';
  XlsReadResult r = readXlsBytes(badIndex);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("shared string"), std::string::npos) << r.error;

  std::string longRecord = bytes;
  longRecord[at + 2] = '\xFF';
  longRecord[at + 3] = '\x7F';
  r = readXlsBytes(longRecord);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("cut short"), std::string::npos) << r.error;
}

// Random damage to sound files: every outcome is a table or an error, never a crash (this is the quick
// form of the fuzz target; under the sanitizer build it also checks every read stays in bounds).
TEST(XlsRead, RandomDamageNeverCrashes) {
  std::vector<std::string> files = {xlsBytes(acceptanceTable()), readFile(fixture("lo_mixed.xls")),
                                    readFile(fixture("biff5_big5.xls")), readFile(fixture("mini_stream.xls"))};
  std::mt19937 random(12345);
  int errors = 0, tables = 0;
  for (int i = 0; i < 400; ++i) {
    std::string file = files[static_cast<size_t>(i) % files.size()];
    int flips = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < flips; ++k) file[random() % file.size()] = static_cast<char>(random());
    XlsReadResult r = readXlsBytes(file);
    if (r.ok()) ++tables;
    else {
      ++errors;
      EXPECT_EQ(r.sheet.rowCount(), 0);
      EXPECT_FALSE(r.error.empty());
    }
  }
  EXPECT_EQ(errors + tables, 400);
  EXPECT_GT(errors, 0);
}

TEST(XlsSheetModel, CellsOutsideTheTableAreEmpty) {
  XlsSheet s;
  s.setText(2, 3, u"x");
  EXPECT_EQ(s.rowCount(), 3);
  EXPECT_EQ(s.columnCount(), 4);
  EXPECT_EQ(s.text(0, 0), u"");
  EXPECT_EQ(s.text(-1, 0), u"");
  EXPECT_EQ(s.text(2, 99), u"");
  EXPECT_EQ(s.cell(5, 0), nullptr);
  s.setNumber(0, 0, 7.0);
  EXPECT_EQ(s.text(0, 0), u"7");
  EXPECT_EQ(XlsCell::ofNumber(-0.0).text, u"0");
  s.resize(1, 1);
  EXPECT_EQ(s.rowCount(), 1);
  EXPECT_EQ(s.columnCount(), 1);
}
