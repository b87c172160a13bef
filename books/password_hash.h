// The stored form of the login and command passwords, and their checks.
//
// A protected password is a yescrypt hash in the crypt(5) text form "$y$<params>$<salt>$<hash>", made by
// libcrypt over the password's UTF-8 bytes with a fresh random salt; that whole form is the marker that
// tells it from a password that older books keep in clear (8-bit Big5 text). Comparisons of a clear value
// run in time independent of where the texts first differ. Safe from any thread.
#pragma once

#include <QString>

#include <string>

// Whether `stored` is in the protected form (a complete yescrypt text).
bool isProtectedPassword(const std::string& stored);

// The value to store for a password: empty for an empty password, otherwise a yescrypt hash with a new
// salt. Throws std::runtime_error when libcrypt cannot make one (no random source).
std::string protectLoginPassword(const QString& password);

// True when `typed` is the password that `stored` protects: for the protected form the hash of its UTF-8
// under the stored setting equals the stored text; for any other non-empty value (kept in clear) the typed
// text converted to Big5 equals it byte for byte (a character Big5 lacks never matches). False for an empty
// stored value.
bool verifyLoginPassword(const QString& typed, const std::string& stored);
