// Opening a library on first use: dlopen with every symbol bound at once, so that a library that does not
// fit fails here, where the feature can say so, and never later in the middle of its work.
#include "shared_library.h"

#include <dlfcn.h>

bool SharedLibrary::load(QString* error) {
    std::call_once(once_, [this] {
        dlerror();
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* reason = dlerror();
            failure_ = QStringLiteral("%1 cannot be loaded: %2")
                           .arg(QString::fromLatin1(soname_),
                                reason != nullptr ? QString::fromLocal8Bit(reason) : QStringLiteral("unknown reason"));
        }
    });
    if (handle_ == nullptr && error != nullptr) *error = failure_;
    return handle_ != nullptr;
}

void* SharedLibrary::address(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return dlsym(handle_, name);
}
