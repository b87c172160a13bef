// The demonstration-voucher generator without a window: the proposed date range and one run that inserts a
// number of two-line vouchers between random leaves on random days, in one transaction.
//
// random(n) is uniform over 0..n-1 from a std::mt19937 seeded per run (random(0) = 0); the seed is passed in,
// so a test fixes it. A run commits once at its end; a refusal changes nothing. `progress` is called every
// few hundred vouchers with the count done, so that the form can repaint its progress bar; it must not run
// commands of the user (the run's transaction is open). Works on the database the record types are attached
// to; GUI thread only.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "records.h"

namespace samplegen {

// The range the form proposes: after a closing, the next day to the same day a year later (28 February
// after a closing on 29 February); without one, 1 April four years back (five before April) to now.
struct Range {
    orvexTDateTime from;
    orvexTDateTime to;
};
Range proposedRange();

// The texts of the vouchers, from the form's message keys "4" to "6".
struct Texts {
    QString remark = QString::fromUtf8("示範傳票 ");
    QString debit = QString::fromUtf8("示範借項 ");
    QString credit = QString::fromUtf8("示範貸項 ");
};

struct Outcome {
    std::optional<QString> refusalKey;  // "1" closing after the start, "2" end before start, "NO_LEAVES"
    int generated = 0;
    int32_t firstNumber = 0;
    int poolBlocks = 0;  // blocks of the run's text pool at its end (one: rewound per voucher)
};

// One run of `count` vouchers from `from` to `to` (dates only count whole days).
Outcome generate(orvex::dbDatabase& db, int count, const orvexTDateTime& from, const orvexTDateTime& to,
                 uint32_t seed, const Texts& texts = {}, const std::function<void(int done)>& progress = {});

// The number of stored vouchers.
int voucherCount();

}  // namespace samplegen
