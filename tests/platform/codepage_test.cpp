#include "codepage.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/platform_test_support.h"

using namespace testsupport;

namespace {

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string o;
  for (unsigned char c : bytes) {
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}

struct Known {
  std::u16string text;
  std::string big5;
};

}  // namespace

// Fixed points of the Windows table: trail bytes that look like '\' or '|', the euro sign, the Windows
// additions at F9D6-F9FE, the punctuation where code page 950 differs from plain Big5.
TEST(CodePage, KnownCharactersBothWays) {
  const Known table[] = {
      {u"ABC 123", "ABC 123"},
      {u"許功蓋", "\xB3\x5C\xA5\x5C\xBB\x5C"},
      {u"成功|", "\xA6\xA8\xA5\x5C|"},
      {u"€", "\xA3\xE1"},
      {u"碁銹裏墻恒粧嫺", "\xF9\xD6\xF9\xD7\xF9\xD8\xF9\xD9\xF9\xDA\xF9\xDB\xF9\xDC"},
      {u"╔═╗", "\xF9\xDD\xA2\xA4\xF9\xDF"},
      {u"‧﹑～", "\xA1\x45\xA1\x4E\xA1\xE3"},
      {u"帳戶 現金", "\xB1\x62\xA4\xE1 \xB2\x7B\xAA\xF7"},
  };
  for (const auto& k : table) {
    EXPECT_EQ(hex(codepage::unicodeToBig5(k.text)), hex(k.big5)) << toUtf8(k.text);
    EXPECT_EQ(codepage::big5ToUnicode(k.big5), k.text) << toUtf8(k.text);
  }
}

TEST(CodePage, WhatBig5LacksBecomesQuestionMark) {
  EXPECT_EQ(codepage::unicodeToBig5(u"a\u00E9b"), "a?b");
  EXPECT_EQ(codepage::unicodeToBig5(u"x\U0001F600y"), "x?y");          // a surrogate pair is one character
  EXPECT_EQ(codepage::unicodeToBig5(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");  // lone surrogate
  EXPECT_EQ(codepage::unicodeToBig5(u"한\u0E01帳"), "??\xB1\x62");
  // Broken Big5: a lead byte without its trail, a lead byte before ASCII, a byte FF.
  EXPECT_EQ(codepage::big5ToUnicode("\xA4"), u"?");
  EXPECT_EQ(codepage::big5ToUnicode("\xA4" "0A"), u"?0A");
  EXPECT_EQ(codepage::big5ToUnicode("\xFF" "A"), u"?A");
  EXPECT_EQ(codepage::big5ToUnicode(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

// The strict forms say whether anything was lost, where the plain ones put '?' in its place.
TEST(CodePage, StrictConversionsReportWhatCannotBeKept) {
  bool exact = true;
  codepage::unicodeToBig5(u"a\u00E9b", &exact);
  EXPECT_FALSE(exact);
  EXPECT_EQ(codepage::unicodeToBig5(u"\u8A31\u529F", &exact), "\xB3\x5C\xA5\x5C");  // trail bytes 0x5C
  EXPECT_TRUE(exact);
  codepage::big5ToUnicode("\xA4" "0A", &exact);
  EXPECT_FALSE(exact);

  struct Case { const char* utf8; bool ok; const char* big5; } toBig5[] = {
      {"books.orv", true, "books.orv"},
      {"\xE5\x8A\x9F\xE8\xAA\xB2.orv", true, "\xA5\x5C\xBD\xD2.orv"},  // 功課.orv
      {"caf\xC3\xA9", false, nullptr},                                      // é has no Big5 code
      {"\xF0\x9F\x98\x80", false, nullptr},                                // outside the basic plane
      {"bad\xC3", false, nullptr},                                           // cut UTF-8 sequence
      {"", true, ""},
  };
  for (const auto& c : toBig5) {
    std::string big5;
    EXPECT_EQ(codepage::utf8ToBig5(c.utf8, big5), c.ok) << c.utf8;
    if (c.ok) {
      EXPECT_EQ(big5, c.big5) << c.utf8;
    }
  }
  std::string utf8;
  EXPECT_TRUE(codepage::big5ToUtf8("\xA5\x5C\xBD\xD2.orv", utf8));
  EXPECT_EQ(utf8, "\xE5\x8A\x9F\xE8\xAA\xB2.orv");
  EXPECT_FALSE(codepage::big5ToUtf8("\xA4", utf8));         // lead byte without its trail
  EXPECT_FALSE(codepage::big5ToUtf8("a\xFF" "b", utf8));    // FF is never Big5
}

// Every two-byte code that decodes comes back as the same character, and as the same bytes but for the
// few characters the table lists twice (A2CC and A451 are both U+5341; F9F9 and A2A4 both U+2550).
TEST(CodePage, EveryBig5CodeRoundTrips) {
  int decoded = 0, sameBytes = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail > 0x7E && trail < 0xA1) continue;
      std::string b{static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string u = codepage::big5ToUnicode(b);
      if (u.find(u'?') != std::u16string::npos) continue;
      ASSERT_EQ(u.size(), 1u) << hex(b);
      ++decoded;
      std::string back = codepage::unicodeToBig5(u);
      ASSERT_EQ(codepage::big5ToUnicode(back), u) << hex(b);
      if (back == b) ++sameBytes;
    }
  }
  EXPECT_GT(decoded, 13000);
  EXPECT_GE(sameBytes, decoded - 10);
}

// The table of characters against Python's 'cp950' codec, both ways, including the extension rows
// C6A1-C7FC (kana, Cyrillic, enclosed numbers) and the user-defined rows, which have no characters.
TEST(CodePage, AgreesWithPythonCp950) {
  std::string python = debianPython();
  if (python.empty()) python = findProgram({"/usr/local/bin/python3", "/bin/python3"});
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const std::u16string texts[] = {
      u"帳戶現金銀行儲蓄會計科目傳票日期備註", u"許功蓋 A\\B|C~", u"0123456789 abc XYZ",
      u"碁銹裏墻恒粧嫺", u"╔╦╗╠╬╣╚╩╝═║╭╮╰╯", u"€", u"‧﹑～￠￡￥¢£¥•‾∼☉♁､", u"兀嗀",
      u"éあ한ÆØ\u0E01\u00A0", u"\U0001F600\U00020000", u"\u3000、。，", u"\uF6B1\uF848",
      u"あいうヾゝДЁё①⑩⑴⑽",
  };
  const std::string bytes[] = {
      "\xA4\x40\xA4\x41", "\xA3\xE1", "\xF9\xFE\xF9\xD6", "\xA1\x40", "\x81\x40" "A", "\xA4", "\xFF" "A",
      "\xC8\xA4", "\xC6\xA1", "\xA2\xCC\xA2\xCE", "\xA1\xC3\xA1\xC5", "\xF9\xF9\xF9\xFA\xF9\xFB",
      "\xC6\xA6\xC6\xA8\xC6\xAA", "\xC7\xFC\xC7\xFD", "\xFA\x40",
  };
  TempDir dir;
  std::string request;
  for (const auto& t : texts) request += "E " + hex(toUtf8(t)) + "\n";
  for (const auto& b : bytes) request += "D " + hex(b) + "\n";
  writeFile(dir.file("in"), request);
  std::string output;
  ASSERT_EQ(run({python, std::string(ORVEX_SOURCE_DIR) + "/tests/platform/cp950_reference.py", dir.file("in"),
                 dir.file("out")}, &output), 0) << output;
  std::string answer = readFile(dir.file("out"));
  std::vector<std::string> lines;
  for (size_t at = 0; at < answer.size();) {
    size_t nl = answer.find('\n', at);
    lines.push_back(answer.substr(at, nl - at));
    at = nl == std::string::npos ? answer.size() : nl + 1;
  }
  size_t i = 0;
  for (const auto& t : texts) EXPECT_EQ(hex(codepage::unicodeToBig5(t)), lines.at(i++)) << toUtf8(t);
  for (const auto& b : bytes) EXPECT_EQ(hex(toUtf8(codepage::big5ToUnicode(b))), lines.at(i++)) << hex(b);
}

// Best fits stand in for a character in a text that may lose it, but a conversion that must be lossless
// refuses them: they read back as another character.
TEST(CodePage, BestFitsAreNeverExact) {
  const struct {
    std::u16string text;
    std::string big5;
  } fits[] = {
      {u"price\u00A2", "price\xA2\x46"}, {u"\u00A3", "\xA2\x47"}, {u"yen\u00A5", "yen\xA2\x44"},
      {u"a\u2022b", "a\xA1\x45" "b"},    {u"\u203E", "\xA1\xC2"}, {u"\u223C", "\xA1\xE3"},
      {u"\u2609", "\xA1\xF3"},           {u"\u2641", "\xA1\xF2"}, {u"\uFF64", "\xA1\x4E"},
  };
  for (const auto& f : fits) {
    bool exact = true;
    EXPECT_EQ(hex(codepage::unicodeToBig5(f.text, &exact)), hex(f.big5)) << toUtf8(f.text);
    EXPECT_FALSE(exact) << toUtf8(f.text);
    EXPECT_NE(codepage::big5ToUnicode(f.big5), f.text) << toUtf8(f.text);
    std::string big5 = "unchanged";
    EXPECT_FALSE(codepage::utf8ToBig5(toUtf8(f.text) + ".txt", big5)) << toUtf8(f.text);
  }
  // The characters they stand for are exact, and so is the extension block.
  for (const std::u16string text : {u"\uFFE0\uFFE1\uFFE5\u2027", u"\u3042\u30FE\u0414\u2460\u247D"}) {
    bool exact = false;
    const std::string big5 = codepage::unicodeToBig5(text, &exact);
    EXPECT_TRUE(exact) << toUtf8(text);
    EXPECT_EQ(codepage::big5ToUnicode(big5, &exact), text);
    EXPECT_TRUE(exact) << toUtf8(text);
  }
}

TEST(CodePage, OtherWindowsCodePages) {
  EXPECT_EQ(codepage::windowsToUnicode("caf\xE9 \x80", 1252), u"café €");
  EXPECT_EQ(codepage::windowsToUnicode("\xB1\x62", 950), u"帳");
  EXPECT_EQ(codepage::windowsToUnicode("abc", 4242), u"abc");  // unknown code page: read as 1252
}

TEST(CodePage, ThreadsConvertIndependently) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i)
        if (codepage::big5ToUnicode(codepage::unicodeToBig5(u"帳戶€許")) != u"帳戶€許") ++bad;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}
