// yescrypt hashing through libcrypt, and the constant-time comparison of clear values.
#include "password_hash.h"

#include "codepage.h"

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// Equal length and equal bytes, looking at every byte whatever the first difference.
bool sameBytes(const std::string& a, const std::string& b) {
    // Unequal lengths mark a difference beforehand, because the loop covers only the shorter
    // length: "ab" against "abc" would otherwise pass.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool isCryptChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// yescrypt over `password` with `setting` (a salt or a whole stored hash); empty on failure.
std::string cryptText(const std::string& password, const std::string& setting) {
    // The work area takes tens of kilobytes, so it lives on the heap rather than the stack.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
    // A null result or a text starting with '*', crypt's failure token, becomes the empty string.
    std::string result = out != nullptr && out[0] != '*' ? std::string(out) : std::string();
    std::memset(data.get(), 0, sizeof(crypt_data));
    return result;
}

}  // namespace

bool isProtectedPassword(const std::string& stored) {
    // "$y$" params "$" salt "$" hash, each part non-empty and of the crypt alphabet.
    if (stored.rfind("$y$", 0) != 0) return false;
    int parts = 0;
    size_t start = 3;
    for (;;) {
        const size_t end = stored.find('$', start);
        // In "$y$a$b$c" the parts are a, b and c; the last search finds no '$' and ends the loop
        // at 3. A trailing '$' leaves an empty part and is refused.
        const std::string part = stored.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!isCryptChar(c)) return false;
        ++parts;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts == 3;
}

std::string protectLoginPassword(const QString& password) {
    if (password.isEmpty()) return {};
    // With no random bytes passed in, libcrypt draws the salt itself, and count 0 picks its
    // default cost. The returned text is allocated, so it is copied and freed.
    char* setting = crypt_gensalt_ra("$y$", 0, nullptr, 0);
    if (setting == nullptr) throw std::runtime_error("no salt for the password hash");
    const std::string salt(setting);
    std::free(setting);
    std::string utf8 = password.toStdString();
    std::string hash = cryptText(utf8, salt);
    std::fill(utf8.begin(), utf8.end(), '\0');
    // Also catches the empty result of a failed cryptText, which if stored would read as no
    // password set.
    if (!isProtectedPassword(hash)) throw std::runtime_error("password hash failed");
    return hash;
}

bool verifyLoginPassword(const QString& typed, const std::string& stored) {
    if (stored.empty()) return false;
    if (isProtectedPassword(stored)) {
        std::string utf8 = typed.toStdString();
        // The whole stored text serves as setting: crypt takes the parameters and salt from it, so
        // the right password reproduces the same text.
        const std::string hash = cryptText(utf8, stored);
        std::fill(utf8.begin(), utf8.end(), '\0');
        return !hash.empty() && sameBytes(hash, stored);
    }
    bool exact = false;
    const std::string big5 = codepage::unicodeToBig5(
        std::u16string_view(reinterpret_cast<const char16_t*>(typed.utf16()), static_cast<size_t>(typed.size())),
        &exact);
    // Without exact, a substitute for a character Big5 lacks could equal the stored bytes.
    return sameBytes(big5, stored) && exact;
}
