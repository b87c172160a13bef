// Binding query variables: built once per case with -DBIND_CASE=<n>. Case 0 binds variables and must compile;
// every other case binds a temporary, whose address would dangle before the query runs, and must not.
#include <cstdint>

#include "orvex.h"

struct Target {
    int32_t code;
    ORVEX_DESCRIBE(Target, ORVEX_FIELD(code))
};

void build(orvex::dbQuery& q, orvex::dbQueryFragment& f) {
    int32_t code = 1;
    int16_t shortCode = 2;
    double stamp = 3.0;
    orvex::dbReference<Target> target;
    (void)shortCode;
#if BIND_CASE == 0
    q = "code=", code, " and stamp=", stamp, " and self=", target;
    q.appendInt4(code).appendReference(target);
    f, "between", stamp, "and", stamp;
    f.appendReal8(stamp);
#elif BIND_CASE == 1
    q = "code=", 1000;
#elif BIND_CASE == 2
    q = "code=", code + 1;
#elif BIND_CASE == 3
    q.appendInt4(shortCode);
#elif BIND_CASE == 4
    q = "stamp=", 2.5;
#elif BIND_CASE == 5
    f, "between", stamp * 2;
#elif BIND_CASE == 6
    f.appendReal8(stamp + 1);
#elif BIND_CASE == 7
    q = "self=", orvex::dbReference<Target>(3);
#elif BIND_CASE == 8
    q.appendReference(orvex::dbReference<Target>(target));
#endif
}
