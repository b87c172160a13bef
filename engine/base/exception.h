// The engine's error codes and its one exception class.
//
// Every failure inside the engine is reported with an error code, an optional message and an integer
// argument whose meaning depends on the code. dbException carries the three to the application, which
// catches it around each operation. The class is a value type and may be copied between threads.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace orvex {

enum dbErrorCode : int {
    dbNoError = 0,
    dbQueryError = 1,
    dbArithmeticError = 2,
    dbIndexOutOfRangeError = 3,
    dbDatabaseOpenError = 4,
    dbFileError = 5,
    dbOutOfMemoryError = 6,
    dbDeadlock = 7,
    dbNullReferenceError = 8,
    dbLockRevoked = 9,
    dbFileLimitExeeded = 10,
    dbInconsistentInverseReference = 11,
    dbDatabaseReadOnly = 12,
    dbAssertionFailed = 13,
    dbAccessToDeletedObject = 14,
    dbNoCurrentRecord = 15,
    dbCursorReadOnlyError = 16,  // dbCursorReadOnly names the cursor mode (api/cursor.h)
    dbIncompatibleSchemaChange = 17,
};

constexpr int dbErrorCodeCount = 18;

// The message of error 13 for a call that needs an open database on one that is closed or was never opened.
inline constexpr char dbNotOpenMessage[] = "the database is not open";

// The default text of an error code ("Deadlock" for 7); an empty text for a code outside 0..17.
const char* dbErrorText(int code) noexcept;

// An engine failure: code, message (possibly none) and argument.
class dbException : public std::exception {
public:
    // message may be null: the exception then has no message of its own.
    dbException(int code, const char* message = nullptr, int arg = 0);
    dbException(const dbException& other);
    dbException& operator=(const dbException& other);
    ~dbException() override;

    // The message copy; an empty text (never a null pointer) when the exception was raised without one.
    const char* what() const noexcept override;

    int getErrCode() const noexcept { return errCode; }
    // The message copy or a null pointer when there is none.
    const char* getMsg() const noexcept { return msg.get(); }
    int getArg() const noexcept { return arg; }
    bool hasMessage() const noexcept { return msg != nullptr; }

private:
    int errCode;
    std::unique_ptr<char[]> msg;
    int arg;
};

// The message of damage found in a database file: "Database file was corrupted: <what>".
std::string dbCorruptionMessage(const char* what);

// Throws dbException(code, dbCorruptionMessage(what), argument), for code that has no database object at hand:
// code is 4 (dbDatabaseOpenError) for damage found while the file is opened, 14 (dbAccessToDeletedObject)
// for damage found later. Code that has one calls dbDatabase::corrupted, which chooses the code itself.
[[noreturn]] void dbThrowCorrupted(int code, const char* what, int argument = 0);

// The engine's check on data that must hold: throws dbException(0) with no message and argument 0.
inline void dbEnsure(bool condition) {
    if (!condition) throw dbException(dbNoError);
}

}  // namespace orvex
