/*
 * Pins down what callers may rely on in the error type: the text behind each code, the exception a
 * failed dbEnsure raises, and copies that outlive their source. The texts are compared by
 * position, so a string's index in the expected array is the error code it belongs to.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "orvex.h"

using namespace orvex;

TEST(ExceptionTest, ErrorTextsAreVerbatim) {
    const char* expected[] = {
        "No error", "Query syntax error", "Arithmetic exception", "Index out of range", "Database open error",
        "File access error", "Out of memory", "Deadlock", "Null reference", "Lock revoked",
        "File limit exeeded", "Inconsistent inverse reference", "Attempt to modify read-only database",
        "Assertion failed", "Access to deleted object", "No current record", "Cursor is read-only",
        "Incompatible schema change"};
    // A length that differs from dbErrorCodeCount stops the build, so the loop below cannot index
    // past the array.
    static_assert(std::size(expected) == dbErrorCodeCount);
    for (int code = 0; code < dbErrorCodeCount; code++) EXPECT_STREQ(dbErrorText(code), expected[code]) << code;
    // The 18 texts belong to codes 0 to 17, so 18 is the first code past the end.
    EXPECT_STREQ(dbErrorText(18), "");
    EXPECT_STREQ(dbErrorText(-1), "");
}

TEST(ExceptionTest, EnsureThrowsCodeZeroWithoutMessage) {
    EXPECT_NO_THROW(dbEnsure(true));
    try {
        dbEnsure(false);
        FAIL() << "dbEnsure(false) did not throw";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), 0);
        EXPECT_EQ(e.getArg(), 0);
        EXPECT_FALSE(e.hasMessage());
        ASSERT_NE(e.what(), nullptr);  // never a null pointer, an empty text instead
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(ExceptionTest, CopiesOwnTheirMessage) {
    auto* original = new dbException(14, "Access to deleted object", 7);
    dbException copy(*original);
    EXPECT_NE(copy.what(), original->what());  // its own copy of the text
    // Deleting the source first means a shared text pointer would now dangle.
    delete original;
    EXPECT_STREQ(copy.what(), "Access to deleted object");
    EXPECT_EQ(copy.getErrCode(), 14);
    EXPECT_EQ(copy.getArg(), 7);
    dbException assigned(0);
    assigned = copy;
    EXPECT_STREQ(assigned.what(), "Access to deleted object");
}
