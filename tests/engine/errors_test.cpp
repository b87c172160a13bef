// Error reporting of the database object: which codes throw, the callback, the sentences of formatError,
// internal checks and the trace output.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/trace.h"
#include "orvex.h"

using namespace orvex;

namespace {

// The buffer starts full of 'x' and not zeros, so formatError must write the terminator itself. If
// it did not, the filler would show up in the returned string.
std::string formatted(dbDatabase& db, int code, const char* message, int argument, size_t bufferSize = 256) {
    std::vector<char> buffer(bufferSize, 'x');
    db.formatError(buffer.data(), buffer.size(), code, message, argument);
    return std::string(buffer.data());
}

}  // namespace

TEST(ErrorsTest, FormatErrorSentencesAreVerbatim) {
    dbDatabase db;
    char enoent[256];
    // The wording for a system error belongs to the platform, so the expected sentence for code 5
    // is put together from the same lookup instead of being written out.
    errorText(ENOENT, enoent, sizeof enoent);
    // Codes fall into groups. Some have a sentence of their own and drop the message, as code 6
    // turns 100 into "failed to allocate 100 bytes"; some pass the message on, as 4 and 11 do;
    // others get the form "Error 16: text".
    struct Case {
        int code;
        const char* message;
        int argument;
        std::string expected;
    } cases[] = {
        {0, "No error", 0, "Error 0: No error"},
        {1, "Query syntax error", 17, "Query syntax error in position 17"},
        {2, "Arithmetic exception", 0, "Arithmetic exception"},
        {3, "Index out of range", 42, "Index 42 is out of range"},
        {4, "Database file was corrupted: invalid root index", 0, "Database file was corrupted: invalid root index"},
        {5, "Failed to extend file", ENOENT, std::string("Failed to extend file: ") + enoent},
        {6, "Out of memory", 100, "Not enough memory: failed to allocate 100 bytes"},
        {7, "Deadlock", 0, "Deadlock is caused by upgrading shared locks to exclusive"},
        {8, "Null reference", 0, "Null object reference is accessed"},
        {9, "Lock revoked", 0, "Lock is revoked by some other client"},
        {10, "File limit exeeded", 0, "Error 10: File limit exeeded"},
        {11, "Inconsistent inverse reference", 0, "Inconsistent inverse reference"},
        {12, "Attempt to modify read-only database", 0, "Attempt to modify readonly database"},
        {13, "database.cpp:opened", 391, "Assertion failed database.cpp:opened at line 391"},
        {14, "Access to deleted object", 0, "Error 14: Access to deleted object"},
        {15, "No current record", 0, "Error 15: No current record"},
        {16, "Cursor is read-only", 0, "Error 16: Cursor is read-only"},
        {17, "Incompatible schema change", 0, "Error 17: Incompatible schema change"},
        // Without a message the code's own text stands in.
        {16, nullptr, 0, "Error 16: Cursor is read-only"},
        {1, nullptr, 3, "Query syntax error in position 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatted(db, c.code, c.message, c.argument), c.expected) << "code " << c.code;
    }
}

TEST(ErrorsTest, FormatErrorCutsToTheBuffer) {
    dbDatabase db;
    // The size includes the terminator: 10 bytes hold nine characters, and a buffer of 1 byte
    // holds the terminator alone.
    EXPECT_EQ(formatted(db, 6, nullptr, 100, 10), "Not enoug");
    EXPECT_EQ(formatted(db, 16, "Cursor is read-only", 0, 1), "");
}

TEST(ErrorsTest, ErrorTextOfUnknownCodeAndCutting) {
    char buffer[64];
    EXPECT_STREQ(errorText(123456, buffer, sizeof buffer), "unknown error code 123456");
    // An unknown code is printed as an unsigned 32-bit number, so -1 becomes 4294967295.
    EXPECT_STREQ(errorText(-1, buffer, sizeof buffer), "unknown error code 4294967295");
    EXPECT_STREQ(errorText(ENOSPC, buffer, sizeof buffer), "No space left on device");
    char small[8];
    // Eight bytes leave room for seven characters and the terminator.
    EXPECT_STREQ(errorText(ENOSPC, small, sizeof small), "No spac");
}

TEST(ErrorsTest, ReportErrorThrowsOrPrintsByCode) {
    dbDatabase db;
    // Code 0 never throws, even with a message.
    EXPECT_NO_THROW(db.reportError(0, "something", 5));
    // Code 4 is printed with a line feed and returns.
    ::testing::internal::CaptureStderr();
    // Without a message the code's own text is printed; the next call shows that a given message
    // takes its place.
    EXPECT_NO_THROW(db.reportError(4));
    EXPECT_NO_THROW(db.reportError(4, "Failed to open database file", 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Database open error\nFailed to open database file\n");
    // Every other code throws with its message (the code's text when none is given) and argument.
    for (int code = 1; code < dbErrorCodeCount; code++) {
        // Code 4 is printed and does not throw, and code 11 depends on whether tables are
        // registered, so each has checks of its own.
        if (code == 4 || code == 11) continue;
        try {
            // A different argument for each code, so a fixed or stale value in the exception would
            // be noticed.
            db.reportError(code, nullptr, code * 10);
            ADD_FAILURE() << "code " << code << " did not throw";
        } catch (const dbException& e) {
            EXPECT_EQ(e.getErrCode(), code);
            EXPECT_STREQ(e.what(), dbErrorText(code));
            EXPECT_EQ(e.getArg(), code * 10);
        }
    }
    try {
        db.reportError(14);
        ADD_FAILURE();
    } catch (const dbException& e) {
        EXPECT_STREQ(e.what(), "Access to deleted object");
    }
}

TEST(ErrorsTest, InverseReferenceErrorThrowsOnlyWhenTablesAreRegistered) {
    dbDatabase db;
    // A table left registered by another test would make the first report below throw, so the test
    // stops here in that case.
    ASSERT_FALSE(dbAnyTableRegistered());
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(db.reportError(11, "Inconsistent inverse reference", 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Inconsistent inverse reference\n");
    // Raises the count directly, without building a table. The count is shared by the whole
    // program and has to be lowered again, or later tests would see a table that does not exist.
    dbCountRegisteredTables(1);
    EXPECT_THROW(db.reportError(11, "Inconsistent inverse reference", 0), dbException);
    dbCountRegisteredTables(-1);
    EXPECT_FALSE(dbAnyTableRegistered());
}

TEST(ErrorsTest, ErrorHandlerIsCalledFirstWithWhatWasPassed) {
    struct Seen {
        std::vector<int> codes;
        std::vector<bool> hadMessage;
        std::vector<int> arguments;
    } seen;
    dbDatabase db;
    // The lambda captures nothing, so it converts to the plain function pointer that
    // setErrorHandler takes. Its state comes in through the context pointer.
    auto handler = [](int code, const char* message, int argument, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->codes.push_back(code);
        s->hadMessage.push_back(message != nullptr);
        s->arguments.push_back(argument);
    };
    EXPECT_EQ(db.setErrorHandler(handler, &seen), nullptr);
    // Code 0 does not throw, but the handler is still called.
    db.reportError(0, nullptr, 1);
    EXPECT_THROW(db.reportError(7, nullptr, 2), dbException);
    EXPECT_THROW(db.reportError(5, "Failed to extend file", 28), dbException);
    EXPECT_EQ(seen.codes, (std::vector<int>{0, 7, 5}));
    // The handler gets the message as the caller passed it. For the first two reports that is
    // null, although the exception for code 7 would carry the code's own text.
    EXPECT_EQ(seen.hadMessage, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(seen.arguments, (std::vector<int>{1, 2, 28}));
    // setErrorHandler returns the previous handler. The unary plus turns the lambda into a
    // function pointer so that the two can be compared.
    EXPECT_EQ(db.setErrorHandler(nullptr), +handler);
}

TEST(ErrorsTest, InternalCheckReportsFileConditionAndLine) {
    dbDatabase db;
    bool opened = false;
    int line = 0;
    try {
        // This must stay directly above the check: the + 1 counts on the check being on the next
        // line.
        line = __LINE__ + 1;
        dbInternalCheck(&db, opened);
        ADD_FAILURE() << "a failed check did not throw";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbAssertionFailed);
        // The message is the file name without its directory, a colon and the condition as written
        // in the source.
        EXPECT_STREQ(e.what(), "errors_test.cpp:opened");
        EXPECT_EQ(e.getArg(), line);
    }
    opened = true;
    EXPECT_NO_THROW(dbInternalCheck(&db, opened));
    uint32_t pos = 24;
    try {
        dbInternalCheck(&db, pos != 0 && (pos & (dbAllocationQuantum - 1)) == 0);
        ADD_FAILURE();
    } catch (const dbException& e) {
        // Names inside the condition appear unexpanded, so rewording the condition above means
        // changing this text as well.
        EXPECT_STREQ(e.what(), "errors_test.cpp:pos != 0 && (pos & (dbAllocationQuantum - 1)) == 0");
    }
}

TEST(ErrorsTest, AbortProgramEndsTheProcessAbnormally) {
    // In this style the child process runs the test from its start instead of continuing from a
    // bare fork, which is more dependable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dbDatabase db;
    EXPECT_DEATH(db.abortProgram(), "");
}

namespace {
// A global, because the trace output function receives only the text and has no context argument
// through which a local list could be passed.
std::vector<std::string> traced;
void recordTrace(const char* text) { traced.emplace_back(text); }
}  // namespace

TEST(ErrorsTest, TraceGoesToTheOutputFunctionAndIsCutAt1023Characters) {
    EXPECT_TRUE(dbTraceEnabled);
    // The default output is the standard error stream.
    ::testing::internal::CaptureStderr();
    engineTrace("table %s converted: %d rows\n", "Voucher", 12);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "table Voucher converted: 12 rows\n");

    // The output function and the enabled flag are global, so both are put back before the ASSERT
    // below, which could leave the test early.
    dbTraceFunctionPtr saved = dbTraceFunction;
    dbTraceFunction = recordTrace;
    traced.clear();
    std::string longText(3000, 'a');
    engineTrace("%s", longText.c_str());
    dbTraceEnabled = false;
    // With tracing off this text must not arrive; the single entry expected below confirms it.
    engineTrace("not traced");
    dbTraceEnabled = true;
    dbTraceFunction = saved;
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0], std::string(1023, 'a'));
}

TEST(ErrorsTest, EngineMemoryBlocksAreUsableAndReleased) {
    // One mebibyte is filled completely and its last byte read back, so the whole block has to be
    // writable. 0x5a is 90, which compares equal whether char is signed or not.
    auto* block = static_cast<char*>(dbEngineMalloc(1 << 20));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5a, 1 << 20);
    EXPECT_EQ(block[(1 << 20) - 1], 0x5a);
    dbEngineFree(block);
    // Releasing a null pointer is allowed and does nothing visible.
    dbEngineFree(nullptr);
}
