// Date pieces bind their stamps by address: building one on a temporary date must not compile, while the same
// calls on dates that live on compile. Compiled with -DFRAGMENT_CASE=0 (must compile) to 6 (must not).
#include "datetime.h"

orvexTDateTime makeDate() { return orvexTDateTime(45000.0); }

void build() {
    orvexTDateTime from(45000.0), till(45100.0);
    const orvexTDateTime fixed(45050.0);
#if FRAGMENT_CASE == 0
    orvex::dbQueryFragment a = from.fieldAfter("transDate");
    orvex::dbQueryFragment b = fixed.fieldBefore("transDate");
    orvex::dbQueryFragment c = till.fieldAtMost("generalLedger.transDate");
    orvex::dbQueryFragment d = orvexTDateTime::fieldBetween("transDate", from, fixed);
    orvex::dbQueryFragment e = orvexTDateTime::descending("yearEnd.transDate");
    (void)a, (void)b, (void)c, (void)d, (void)e;
#elif FRAGMENT_CASE == 1
    orvex::dbQueryFragment f = makeDate().fieldAfter("transDate");
#elif FRAGMENT_CASE == 2
    orvex::dbQueryFragment f = orvexTDateTime(45000.0).fieldBefore("transDate");
#elif FRAGMENT_CASE == 3
    orvex::dbQueryFragment f = todayDate().fieldAtMost("transDate");
#elif FRAGMENT_CASE == 4
    orvex::dbQueryFragment f = orvexTDateTime::fieldBetween("transDate", makeDate(), till);
#elif FRAGMENT_CASE == 5
    orvex::dbQueryFragment f = orvexTDateTime::fieldBetween("transDate", from, orvexTDateTime(45100.0));
#elif FRAGMENT_CASE == 6
    orvex::dbQueryFragment f = orvexTDateTime::fieldBetween("transDate", makeDate(), makeDate());
#endif
#if FRAGMENT_CASE != 0
    (void)f;
#endif
    (void)from, (void)till, (void)fixed;
}
