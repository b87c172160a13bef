// How the database object reports failures and turns them into sentences (see storage/database.h and base/exception.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "storage/database.h"

namespace orvex {

// Failures enter through raiseError, which on an ordinary thread passes them to reportError: that
// calls the installed handler and then throws dbException or, for a few codes, prints to stderr
// and returns. While a dbErrorDeferral is alive on the thread, raiseError skips the handler, notes
// the report in a thread-local flag and throws directly. formatError is separate from this path
// and only turns a code, message and argument into a sentence.
void dbDatabase::reportError(int code, const char* message, int argument) {
    // Only the first failure of an open is kept; later ones, often consequences of it, do not
    // replace it.
    if (opening && code == dbDatabaseOpenError && lastOpenFailure.empty()) {
        lastOpenFailure = message != nullptr ? message : dbErrorText(code);
    }
    // The handler runs before the dbNoError test and the default text, so it also sees code
    // dbNoError and a null message.
    if (errorHandler != nullptr) errorHandler(code, message, argument, errorHandlerContext);
    if (code == dbNoError) return;
    if (message == nullptr) message = dbErrorText(code);
    if (code == dbDatabaseOpenError || (code == dbInconsistentInverseReference && !dbAnyTableRegistered())) {
        std::fprintf(stderr, "%s\n", message);
        return;
    }
    throw dbException(code, message, argument);
}

void dbDatabase::corrupted(const char* what, int argument) {
    const int code = opening ? dbDatabaseOpenError : dbAccessToDeletedObject;
    const std::string message = dbCorruptionMessage(what);
    // During an open the code is dbDatabaseOpenError, for which reportError prints and returns;
    // the throw below keeps the caller from going on with corrupted data.
    raiseError(code, message.c_str(), argument);
    throw dbException(code, message.c_str(), argument);
}

void dbDatabase::reportNotOpen() {
    raiseError(dbAssertionFailed, dbNotOpenMessage);
    throw dbException(dbAssertionFailed, dbNotOpenMessage);
}

void dbDatabase::formatError(char* buffer, size_t bufferSize, int code, const char* message, int argument) {
    if (buffer == nullptr || bufferSize == 0) return;
    if (message == nullptr) message = dbErrorText(code);
    switch (code) {
    case dbQueryError:
        std::snprintf(buffer, bufferSize, "%s in position %d", message, argument);
        break;
    case dbArithmeticError:
    case dbDatabaseOpenError:
    case dbInconsistentInverseReference:
        std::snprintf(buffer, bufferSize, "%s", message);
        break;
    case dbIndexOutOfRangeError:
        std::snprintf(buffer, bufferSize, "Index %d is out of range", argument);
        break;
    // Here argument is a system error number, which errorText words.
    case dbFileError: {
        char systemText[256];
        errorText(argument, systemText, sizeof systemText);
        std::snprintf(buffer, bufferSize, "%s: %s", message, systemText);
        break;
    }
    case dbOutOfMemoryError:
        std::snprintf(buffer, bufferSize, "Not enough memory: failed to allocate %d bytes", argument);
        break;
    case dbDeadlock:
        std::snprintf(buffer, bufferSize, "Deadlock is caused by upgrading shared locks to exclusive");
        break;
    case dbNullReferenceError:
        std::snprintf(buffer, bufferSize, "Null object reference is accessed");
        break;
    case dbLockRevoked:
        std::snprintf(buffer, bufferSize, "Lock is revoked by some other client");
        break;
    case dbDatabaseReadOnly:
        std::snprintf(buffer, bufferSize, "Attempt to modify readonly database");
        break;
    case dbAssertionFailed:
        std::snprintf(buffer, bufferSize, "Assertion failed %s at line %d", message, argument);
        break;
    default:  // 0, 10, 14-17 and anything else
        std::snprintf(buffer, bufferSize, "Error %d: %s", code, message);
        break;
    }
}

void dbDatabase::abortProgram() { std::abort(); }

// Returns only the previous function, not its context, so a caller that means to restore both must
// keep the context itself.
dbDatabase::dbErrorHandler dbDatabase::setErrorHandler(dbErrorHandler handler, void* context) {
    dbErrorHandler previous = errorHandler;
    errorHandler = handler;
    errorHandlerContext = context;
    return previous;
}

void dbDatabase::reportInternalError(const char* sourceFile, const char* condition, int line) {
    const char* slash = std::strrchr(sourceFile, '/');
    const char* name = slash != nullptr ? slash + 1 : sourceFile;
    char message[512];
    std::snprintf(message, sizeof message, "%s:%s", name, condition);
    raiseError(dbAssertionFailed, message, line);
}

namespace {
thread_local bool deferErrors = false;
thread_local bool deferredReport = false;
}  // namespace

// The flag is a bool, not a count: the end of an inner deferral on the same thread also ends the
// outer one.
dbErrorDeferral::dbErrorDeferral() {
    deferErrors = true;
    deferredReport = false;
}

dbErrorDeferral::~dbErrorDeferral() {
    deferErrors = false;
    deferredReport = false;
}

bool dbErrorDeferral::active() { return deferErrors; }

// Reading clears the flag, so each report is seen once; ask before the deferral is destroyed,
// which clears it too.
bool dbErrorDeferral::takeReported() {
    const bool reported = deferredReport;
    deferredReport = false;
    return reported;
}

void dbDatabase::raiseError(int code, const char* message, int argument) {
    if (!deferErrors) {
        reportError(code, message, argument);
        return;
    }
    // Neither the error handler nor an overriding reportError runs here: both belong to the selecting thread.
    if (code == dbNoError) return;
    // Set before the throw, so that whoever catches it inside the deferral can tell a raised error
    // from another exception.
    deferredReport = true;
    throw dbException(code, message, argument);
}

}  // namespace orvex
