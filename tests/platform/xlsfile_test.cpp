#include "xlsfile.h"

#include <gtest/gtest.h>

TEST(XlsFile, Smoke) {
  XlsSheet s;
  s.setText(0, 0, u"A");
  std::string err;
  auto bytes = xlsBytes(s, &err);
  auto r = readXlsBytes(bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.sheet.text(0, 0), u"A");
}
