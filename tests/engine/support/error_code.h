// The engine error code that a call throws, or -1 when it throws none.
#pragma once

#include "base/exception.h"

namespace orvex::testing {

template <typename F>
int errorCodeOf(F&& f) {
    try {
        f();
    } catch (const dbException& e) {
        return e.getErrCode();
    }
    return -1;
}

}  // namespace orvex::testing
