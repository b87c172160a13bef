// Must compile: the control case of the two rejection checks, built with the same command.
#include <cstdint>

#include "orvex.h"

struct Supported {
    int32_t counter;
    int32_t twice() const { return 2 * counter; }
    ORVEX_DESCRIBE(Supported, ORVEX_FIELD(counter), ORVEX_METHOD(twice))
};

orvex::dbFieldDescriptor* probe() { return Supported::describeFields(); }
