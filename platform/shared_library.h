// A shared library opened when a feature first needs it, instead of at program start.
//
// Libraries that only one rarely used feature needs (the FTP download's libcurl, the scanner's libsane) are
// not linked into the program: each pulls in dozens of further libraries that the dynamic loader would map and
// relocate before main on every start. A SharedLibrary names the library by its soname and opens it on the
// first load(); the handle stays open for the rest of the process, so the addresses taken from it stay valid.
// A library that cannot be opened (not installed, a symbol missing) is a failure of the feature that asked,
// reported with the loader's reason; the program itself starts regardless.
//
// load() and symbol() may be called from any thread; the first load() decides the outcome for the process.
#pragma once

#include <QString>

#include <mutex>

class SharedLibrary {
public:
    explicit SharedLibrary(const char* soname) : soname_(soname) {}
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Opens the library (once); true when it is open. On failure `error` (when given) receives
    // "<soname> cannot be loaded: <reason>".
    bool load(QString* error = nullptr);

    // Sets `function` to the library's symbol `name`; false (and `function` null) when the library is not
    // open or lacks the symbol. The type is the caller's declaration of the function, such as
    // decltype(&curl_easy_init).
    template <class Function>
    bool resolve(Function& function, const char* name) const {
        function = reinterpret_cast<Function>(address(name));
        return function != nullptr;
    }

    const char* soname() const { return soname_; }

private:
    void* address(const char* name) const;

    const char* soname_;
    std::once_flag once_;
    void* handle_ = nullptr;
    QString failure_;
};
