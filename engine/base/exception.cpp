// Error texts and the exception class of the engine (see base/exception.h).
#include "base/exception.h"

#include <cstring>

namespace orvex {

namespace {
// Indexed directly by error code, so the order must follow dbErrorCode: entry 7 is "Deadlock". An
// initialiser left out at the end would leave a null pointer for dbErrorText to return.
const char* const errorTexts[dbErrorCodeCount] = {
    "No error",
    "Query syntax error",
    "Arithmetic exception",
    "Index out of range",
    "Database open error",
    "File access error",
    "Out of memory",
    "Deadlock",
    "Null reference",
    "Lock revoked",
    "File limit exeeded",
    "Inconsistent inverse reference",
    "Attempt to modify read-only database",
    "Assertion failed",
    "Access to deleted object",
    "No current record",
    "Cursor is read-only",
    "Incompatible schema change",
};

// Null stays null, while "" becomes a one-byte copy, so hasMessage can tell a missing message from
// an empty one.
std::unique_ptr<char[]> copyText(const char* text) {
    if (text == nullptr) return nullptr;
    size_t len = std::strlen(text);
    std::unique_ptr<char[]> copy(new char[len + 1]);
    std::memcpy(copy.get(), text, len + 1);
    return copy;
}
}  // namespace

const char* dbErrorText(int code) noexcept {
    return code >= 0 && code < dbErrorCodeCount ? errorTexts[code] : "";
}

dbException::dbException(int code, const char* message, int arg)
    : errCode(code), msg(copyText(message)), arg(arg) {}

// The text is duplicated because each exception owns its message through a unique_ptr; the copy
// stays valid after the source is destroyed.
dbException::dbException(const dbException& other)
    : std::exception(other), errCode(other.errCode), msg(copyText(other.msg.get())), arg(other.arg) {}

dbException& dbException::operator=(const dbException& other) {
    if (this != &other) {
        errCode = other.errCode;
        msg = copyText(other.msg.get());
        arg = other.arg;
    }
    return *this;
}

dbException::~dbException() = default;

const char* dbException::what() const noexcept { return msg ? msg.get() : ""; }

std::string dbCorruptionMessage(const char* what) { return std::string("Database file was corrupted: ") + what; }

void dbThrowCorrupted(int code, const char* what, int argument) {
    // The temporary string lives until the constructor has returned, and the constructor copies
    // the text, so the thrown exception keeps no pointer into it.
    throw dbException(code, dbCorruptionMessage(what).c_str(), argument);
}

}  // namespace orvex
