// Libraries opened on first use: a present library gives its functions, a missing one a reason that names it,
// the same on every later try, and a missing function is no address.
#include "shared_library.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

namespace {

TEST(SharedLibrary, APresentLibraryGivesItsFunctionsAndNoneItLacks) {
    SharedLibrary library("libz.so.1");
    QString error = QStringLiteral("untouched");
    ASSERT_TRUE(library.load(&error));
    EXPECT_EQ(error, QStringLiteral("untouched"));
    decltype(&zlibVersion) version = nullptr;
    ASSERT_TRUE(library.resolve(version, "zlibVersion"));
    EXPECT_EQ(std::string(version()), std::string(zlibVersion()));
    decltype(&zlibVersion) missing = version;
    EXPECT_FALSE(library.resolve(missing, "noSuchFunctionInZlib"));
    EXPECT_EQ(missing, nullptr);
}

TEST(SharedLibrary, AMissingLibraryFailsWithItsNameEveryTime) {
    SharedLibrary library("libvorlix-not-installed.so.7");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QString error;
        EXPECT_FALSE(library.load(&error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("libvorlix-not-installed.so.7 cannot be loaded: "))) << error.toStdString();
        EXPECT_GT(error.size(), QStringLiteral("libvorlix-not-installed.so.7 cannot be loaded: ").size());
        EXPECT_FALSE(library.load());
    }
    decltype(&zlibVersion) version = &zlibVersion;
    EXPECT_FALSE(library.resolve(version, "zlibVersion"));
    EXPECT_EQ(version, nullptr);
}

}  // namespace
