// Copies of the books' record types and their date structure, for engine tests. Each test makes the tables it
// needs as scoped dbTypedTable objects, so nothing is registered between tests.
#pragma once

#include <cmath>
#include <cstdint>

#include "orvex.h"

namespace books {

using orvex::dbArray;
using orvex::dbReference;

// Days since 1899-12-30 with the time of day as the fraction.
struct orvexTDateTime {
    // The whole part counts days and the fraction is the time of day: 1.75 is 1899-12-31 at 18:00.
    // Below zero the day still comes from floor, so -0.25 is 18:00 on 1899-12-29.
    double stamp = 0.0;

    // Calendar parts from the day count (proleptic Gregorian).
    void civil(int& y, int& m, int& d) const {
        // 25569 is 1970-01-01 in this count. Starting the year in March puts the leap day last, so
        // month lengths need no leap-year case.
        int64_t z = int64_t(std::floor(stamp)) - 25569 + 719468;  // days since 0000-03-01
        // Division truncates toward zero, so a negative z is shifted first to round down: z = -1
        // gives era -1 and doe 146096, which keeps doe within 0..146096.
        int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        int64_t doe = z - era * 146097;
        // Takes the leap days out before dividing, giving a year of 0..399 within the era. For
        // 1970-01-01, doe is 135080 and yoe 369.
        int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        // Months count from March as 0, and five of them span 153 days. Day 306 gives mp 10, hence
        // January 1.
        int64_t mp = (5 * doy + 2) / 153;
        d = int(doy - (153 * mp + 2) / 5 + 1);
        m = int(mp < 10 ? mp + 3 : mp - 9);
        // January and February belong to the next calendar year: 369 + 4 * 400 + 1 = 1970.
        y = int(yoe + era * 400 + (m <= 2));
    }
    // The small addition keeps a whole second stored slightly low from truncating to the one
    // before; near stamp 45000 a double resolves only about 0.6 microseconds.
    int32_t secondsOfDay() const { return int32_t((stamp - std::floor(stamp)) * 86400.0 + 1e-6); }

    int32_t year() const { int y, m, d; civil(y, m, d); return y; }
    int32_t month() const { int y, m, d; civil(y, m, d); return m; }
    int32_t day() const { int y, m, d; civil(y, m, d); return d; }
    int32_t dayOfYear() const { return 0; }
    int32_t dayOfWeek() const {
        int64_t days = int64_t(std::floor(stamp));
        // Sunday is 1 and Saturday 7: day 0, a Saturday, gives 13 % 7 + 1 = 7. Adding 7 keeps the
        // remainder of a negative day from going below zero.
        return int32_t(((days % 7) + 7 + 6) % 7 + 1);
    }
    int32_t hour() const { return secondsOfDay() / 3600; }
    int32_t minute() const { return secondsOfDay() / 60 % 60; }
    int32_t second() const { return secondsOfDay() % 60; }

    ORVEX_DESCRIBE(orvexTDateTime,
                   ORVEX_KEY(stamp, orvex::HASH_INDEX | orvex::TREE_INDEX),
                   ORVEX_METHOD(year),
                   ORVEX_METHOD(month),
                   ORVEX_METHOD(day),
                   ORVEX_METHOD(dayOfYear),
                   ORVEX_METHOD(dayOfWeek),
                   ORVEX_METHOD(hour),
                   ORVEX_METHOD(minute),
                   ORVEX_METHOD(second))
};

struct AccCat {
    int8_t type;
    int32_t accCode;
    char16_t* chinese;
    // Links run from parent to child only; a child holds no reference back.
    dbArray<dbReference<AccCat>> childs;
    char* searchKey;

    ORVEX_DESCRIBE(AccCat,
                   ORVEX_FIELD(type),
                   ORVEX_FIELD(accCode),
                   ORVEX_FIELD(chinese),
                   ORVEX_FIELD(childs),
                   ORVEX_FIELD(searchKey))
};

// Declared ahead because Voucher and GeneralLedger refer to each other.
struct GeneralLedger;

struct Voucher {
    dbReference<AccCat> accCat;
    char16_t* description;
    double value;
    dbReference<GeneralLedger> generalLedger;

    // The relation names the member on the other side, and GeneralLedger names this one in return,
    // so renaming either member means changing both descriptions.
    ORVEX_DESCRIBE(Voucher,
                   ORVEX_FIELD(accCat),
                   ORVEX_FIELD(description),
                   ORVEX_FIELD(value),
                   ORVEX_RELATION(generalLedger, vouchers))
};

// Members in another order than the describe order, as in the books.
struct GeneralLedger {
    // Only the date has a default; a plain local object leaves the numbers and text pointers
    // indeterminate until they are set.
    int32_t id;
    orvexTDateTime transDate;
    char16_t* remark;
    dbArray<dbReference<Voucher>> vouchers;
    int8_t type;

    ORVEX_DESCRIBE(GeneralLedger,
                   ORVEX_FIELD(id),
                   ORVEX_FIELD(remark),
                   ORVEX_OWNER(vouchers, generalLedger),
                   ORVEX_FIELD(type),
                   ORVEX_KEY(transDate, orvex::TREE_INDEX))
};

struct YearEndValue;

struct YearEnd {
    orvexTDateTime transDate;
    dbArray<dbReference<YearEndValue>> yearEndValues;
    double profitLost;

    ORVEX_DESCRIBE(YearEnd,
                   ORVEX_FIELD(profitLost),
                   ORVEX_OWNER(yearEndValues, yearEnd),
                   ORVEX_KEY(transDate, orvex::TREE_INDEX))
};

struct YearEndValue {
    dbReference<AccCat> accCat;
    double value;
    // Counterpart of yearEndValues in YearEnd, paired by name in both descriptions.
    dbReference<YearEnd> yearEnd;

    ORVEX_DESCRIBE(YearEndValue,
                   ORVEX_FIELD(accCat),
                   ORVEX_FIELD(value),
                   ORVEX_RELATION(yearEnd, yearEndValues))
};

struct Config {
    int16_t version;
    orvexTDateTime lastBackupDate;
    bool everytime;
    bool everyday;
    int8_t lastBackup;
    int8_t totalBackup;
    char* password;

    ORVEX_DESCRIBE(Config,
                   ORVEX_FIELD(version),
                   ORVEX_FIELD(lastBackupDate),
                   ORVEX_FIELD(everytime),
                   ORVEX_FIELD(everyday),
                   ORVEX_FIELD(lastBackup),
                   ORVEX_FIELD(totalBackup),
                   ORVEX_FIELD(password))
};

}  // namespace books
