// Must not compile: a record type describing a member of a type the engine cannot store.
#include <cstdint>

#include "orvex.h"

struct Unsupported {
    uint32_t counter;  // unsigned integers have no stored type
    ORVEX_DESCRIBE(Unsupported, ORVEX_FIELD(counter))
};

orvex::dbFieldDescriptor* probe() { return Unsupported::describeFields(); }
