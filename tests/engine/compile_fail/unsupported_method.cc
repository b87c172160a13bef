// Must not compile: a method field whose result the query language cannot use.
#include <cstdint>
#include <string>

#include "orvex.h"

struct Unsupported {
    int32_t value;
    std::string text() const { return "x"; }
    ORVEX_DESCRIBE(Unsupported, ORVEX_FIELD(value), ORVEX_METHOD(text))
};

orvex::dbFieldDescriptor* probe() { return Unsupported::describeFields(); }
