// The date type of the books: decomposition of the stamp, construction, texts, query pieces and the clock.
#include "datetime.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "convert_error.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr double kMsPerDayReal = 86400000.0;
// Stamps of 0001-01-01 and of 10000-01-01: the range the calendar functions accept.
constexpr double kFirstStamp = -693593.0;
constexpr double kEndStamp = 2958466.0;

// The defaults spell out the zero date, 1899-12-30 at midnight, because decompose hands them back
// untouched for a stamp it rejects; days and the three calendar fields have to keep naming the
// same day.
struct Parts {
    int64_t days = 0;  // since 1899-12-30
    int year = 1899, month = 12, day = 30;
    int64_t ms = 0;  // of the day, 0 .. 86,399,999
};

// Days since 1899-12-30 of a proleptic Gregorian date (valid input).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // January and February count as the end of the previous year, so a leap day falls last and the
    // month formula needs no leap case. For 2000-03-01: era 5, yoe 0, doy 0, so 5 * 146097 -
    // 719468 + 25569 = 36586.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 25569;
}

// The inverse of daysFromCivil, again with years that start in March: 36586 gives z = 730485, era
// 5, doe 0, and so 2000-03-01.
void civilFromDays(int64_t days, int& y, int& m, int& d) {
    const int64_t z = days - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of a
    // 400-year era: doe 146096 gives 145999 / 365 = 399, where without it the result would be 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// The day and the whole milliseconds of the day; a stamp that is not a finite number within the calendar's
// range decomposes as the zero date, so a damaged value never reaches the integer conversions.
Parts decompose(double stamp) {
    Parts p;
    // Written so that NaN and infinities leave before any cast. Callers get no error: the texts,
    // the accessors and toDateTime then show 1899-12-30 00:00.
    if (!std::isfinite(stamp) || stamp < kFirstStamp || stamp >= kEndStamp) return p;
    // Rounding down keeps the time of day running forward before the zero date as well: -1.25 is
    // day -2 plus 0.75, which is 18:00 on 1899-12-28. The nearbyint below removes the small error
    // of the binary fraction.
    double whole = std::floor(stamp);
    double ms = std::nearbyint((stamp - whole) * kMsPerDayReal);
    p.days = int64_t(whole);
    p.ms = int64_t(ms);
    // A fraction just under one day can round to 86,400,000 ms; it is carried into the next day
    // before the calendar fields are worked out, so ms keeps its range.
    if (p.ms >= kMsPerDay) {
        p.days += 1;
        p.ms = 0;
    }
    civilFromDays(p.days, p.year, p.month, p.day);
    return p;
}

// Puts together what decompose takes apart. The time is added for negative day numbers too, which
// matches the floor there.
double stampOf(int64_t days, int64_t ms) { return double(days) + double(ms) / kMsPerDayReal; }

// Writes 0 <= v < 10^width as exactly `width` digits, zero-padded.
void putDigits(char* out, int v, int width) {
    for (int k = width - 1; k >= 0; k--, v /= 10) out[k] = char('0' + v % 10);
}

std::string twoDigits(int v) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", v);
    return buffer;
}

// The conversion error of a date text that names no day.
EConvertError notADate(const std::string& text, const char* what = "date") {
    // Carries the text twice, inside the message and by itself, and marks the error as one about a
    // date. It is returned, not thrown, so that the throw stands at the caller.
    return EConvertError("'" + text + "' is not a valid " + what, text, EConvertError::Kind::Date);
}

EConvertError invalidDate(int y, int m, int d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", y, m, d);
    return notADate(buffer);
}

// Reads a run of ASCII digits (no sign, no blanks) as a number; false for anything else or an empty text.
bool readNumber(std::string_view text, int& value) {
    if (text.empty()) return false;
    // from_chars alone would accept a leading minus and stop without an error at the first other
    // character. A run of digits too long for an int passes this loop and fails through result.ec.
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

class SystemClock : public Clock {
public:
    QDateTime now() override { return QDateTime::currentDateTime(); }
};

// Not owned. Null means the system clock; ScopedClock sets and restores it.
Clock* installedClock = nullptr;

}  // namespace

orvexTDateTime::orvexTDateTime(int year, int month, int day, int hour, int minute, int second) {
    // The month is tested before daysInMonth runs, since that function uses it as an array index.
    // All checks come before the stamp is set.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        throw invalidDate(year, month, day);
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        throw EConvertError("'" + twoDigits(hour) + ":" + twoDigits(minute) + ":" + twoDigits(second) +
                            "' is not a valid time");
    }
    // Any second of 23:59 becomes the last millisecond of the day, so 23:59:10 reads back as
    // 23:59:59 and an upper limit given as 23:59 covers the whole minute.
    const int64_t ms = hour == 23 && minute == 59
                           ? kMsPerDay - 1
                           : (int64_t(hour) * 3600 + int64_t(minute) * 60 + second) * 1000;
    stamp = stampOf(daysFromCivil(year, month, day), ms);
}

orvexTDateTime::orvexTDateTime(const QDateTime& value) {
    // A stamp holds no time zone, so the moment is turned into local time first. Milliseconds are
    // kept here, and 23:59 gets no special treatment as it does in the constructor from fields.
    const QDateTime local = value.toLocalTime();
    const int64_t days = QDate(1899, 12, 30).daysTo(local.date());
    stamp = stampOf(days, local.time().msecsSinceStartOfDay());
}

orvexTDateTime orvexTDateTime::now() { return orvexTDateTime(Clock::current().now()); }

QDateTime orvexTDateTime::toDateTime() const {
    const Parts p = decompose(stamp);
    return QDateTime(QDate(p.year, p.month, p.day), QTime::fromMSecsSinceStartOfDay(int(p.ms)), Qt::LocalTime);
}

// Reads the hour and minute from the first five characters and ignores the rest, so "09:30:45"
// sets 09:30:00. The hour needs two digits. The day is kept, and on false the stamp is unchanged.
bool orvexTDateTime::setTime(std::string_view text) {
    if (text.size() < 3 || text[2] != ':') return false;
    int h = 0, m = 0;
    if (!readNumber(text.substr(0, 2), h) || !readNumber(text.substr(3, 2), m)) return false;
    if (h > 23 || m > 59) return false;
    const Parts p = decompose(stamp);
    *this = orvexTDateTime(p.year, p.month, p.day, h, m, 0);
    return true;
}

std::string orvexTDateTime::timeText() const {
    const Parts p = decompose(stamp);
    // Cut to the minute, not rounded: 09:30:59 shows as "09:30".
    return twoDigits(int(p.ms / 3600000)) + ":" + twoDigits(int(p.ms / 60000 % 60));
}

std::string orvexTDateTime::dateText() const {
    const Parts p = decompose(stamp);
    // The year is not padded here, unlike in shortDateText: year 987 gives three digits.
    return std::to_string(p.year) + "/" + twoDigits(p.month) + "/" + twoDigits(p.day);
}

std::string orvexTDateTime::shortDateText() const {
    const Parts p = decompose(stamp);
    // Grids and reports write one for every row: the digits go straight into place (decompose gives years
    // 1 to 9999 only).
    char text[10];
    putDigits(text, p.year, 4);
    text[4] = '/';
    putDigits(text + 5, p.month, 2);
    text[7] = '/';
    putDigits(text + 8, p.day, 2);
    // The ten characters fill the array and leave no room for a terminator, so the length has to
    // be passed.
    return std::string(text, sizeof text);
}

void orvexTDateTime::subtractSeconds(int n) {
    if (n < -59 || n > 59) throw EConvertError("'" + std::to_string(n) + "' is not a valid number of seconds");
    // A negative n moves the stamp forward. The step may cross midnight: 00:00:10 less 20 seconds
    // is 23:59:50 of the day before.
    stamp -= double(n) / 86400.0;
}

orvex::dbQueryFragment orvexTDateTime::fieldAfter(const char* field) const& {
    orvex::dbQueryFragment f{orvex::dbQueryFieldRef(field, "stamp")};
    f, ">", stamp;
    return f;
}

orvex::dbQueryFragment orvexTDateTime::fieldBefore(const char* field) const& {
    orvex::dbQueryFragment f{orvex::dbQueryFieldRef(field, "stamp")};
    f, "<", stamp;
    return f;
}

// The whole stamp is compared, time included: with a limit at midnight, rows later on that same
// day do not match, while a limit built as 23:59 takes them in.
orvex::dbQueryFragment orvexTDateTime::fieldAtMost(const char* field) const& {
    orvex::dbQueryFragment f{orvex::dbQueryFieldRef(field, "stamp")};
    f, "<=", stamp;
    return f;
}

orvex::dbQueryFragment orvexTDateTime::fieldBetween(const char* field, const orvexTDateTime& from,
                                                    const orvexTDateTime& till) {
    orvex::dbQueryFragment f{orvex::dbQueryFieldRef(field, "stamp")};
    // SQL's between includes both ends and matches nothing when from lies after till.
    f, "between", from.stamp, "and", till.stamp;
    return f;
}

orvex::dbQueryFragment orvexTDateTime::ascending(const char* field) {
    // The bare column is enough, since SQL sorts upwards by default.
    return orvex::dbQueryFragment{orvex::dbQueryFieldRef(field, "stamp")};
}

orvex::dbQueryFragment orvexTDateTime::descending(const char* field) {
    orvex::dbQueryFragment f{orvex::dbQueryFieldRef(field, "stamp")};
    f, "desc";
    return f;
}

int32_t orvexTDateTime::year() const { return decompose(stamp).year; }
int32_t orvexTDateTime::month() const { return decompose(stamp).month; }
int32_t orvexTDateTime::day() const { return decompose(stamp).day; }

int32_t orvexTDateTime::dayOfYear() const {
    const Parts p = decompose(stamp);
    const double firstOfYear = double(daysFromCivil(p.year, 1, 1));
    return int32_t(std::nearbyint(stamp - firstOfYear + 1.0));
}

int32_t orvexTDateTime::dayOfWeek() const {
    // 1899-12-30 was a Saturday (7).
    const int64_t days = decompose(stamp).days;
    // The inner steps bring negative days into 0 to 6. Day 0 gives 6 + 1 = 7, day 1 gives 1 for
    // Sunday, and day -1 gives 6 for Friday.
    return int32_t(((days % 7 + 7) % 7 + 6) % 7 + 1);
}

int32_t orvexTDateTime::hour() const { return int32_t(decompose(stamp).ms / 3600000); }
int32_t orvexTDateTime::minute() const { return int32_t(decompose(stamp).ms / 60000 % 60); }
int32_t orvexTDateTime::second() const { return int32_t(decompose(stamp).ms / 1000 % 60); }

orvexTDateTime todayDate() { return orvexTDateTime(std::floor(orvexTDateTime::now().stamp)); }

orvexTDateTime parseDateTime(std::string_view text) {
    const std::string_view original = text;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Only the first blank separates date and time. With two blanks the time part starts with a
    // blank, which readNumber refuses.
    const size_t blank = text.find(' ');
    const std::string_view datePart = text.substr(0, blank);
    const std::string_view timePart = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    auto refuse = [&]() -> EConvertError {
        return notADate(std::string(original), blank == std::string_view::npos ? "date" : "date and time");
    };

    const size_t slash1 = datePart.find('/');
    // A missing first slash makes slash2 npos as well, so one test covers both. A third slash ends
    // up in the day and is refused there.
    const size_t slash2 = slash1 == std::string_view::npos ? slash1 : datePart.find('/', slash1 + 1);
    if (slash2 == std::string_view::npos) throw refuse();
    const std::string_view ys = datePart.substr(0, slash1);
    const std::string_view ms = datePart.substr(slash1 + 1, slash2 - slash1 - 1);
    const std::string_view ds = datePart.substr(slash2 + 1);
    int y = 0, m = 0, d = 0;
    if (ys.size() != 4 || ms.size() > 2 || ds.size() > 2 || !readNumber(ys, y) || !readNumber(ms, m) ||
        !readNumber(ds, d)) {
        throw refuse();
    }

    int h = 0, mi = 0, s = 0;
    if (blank != std::string_view::npos) {
        const size_t colon1 = timePart.find(':');
        if (colon1 == std::string_view::npos) throw refuse();
        const size_t colon2 = timePart.find(':', colon1 + 1);
        const std::string_view hs = timePart.substr(0, colon1);
        const std::string_view mis = timePart.substr(colon1 + 1, colon2 == std::string_view::npos
                                                                     ? std::string_view::npos
                                                                     : colon2 - colon1 - 1);
        // Missing seconds are read as "00", so they pass the same two-digit check as typed ones.
        // "9:05" is accepted, "9:5" is not.
        const std::string_view ss =
            colon2 == std::string_view::npos ? std::string_view("00") : timePart.substr(colon2 + 1);
        if (hs.size() > 2 || mis.size() != 2 || ss.size() != 2 || !readNumber(hs, h) || !readNumber(mis, mi) ||
            !readNumber(ss, s)) {
            throw refuse();
        }
    }
    try {
        return orvexTDateTime(y, m, d, h, mi, s);
    } catch (const EConvertError&) {
        // The constructor's error shows the numbers it was given, such as 2023/02/29; it is
        // replaced by one that carries the text as it was passed in.
        throw refuse();
    }
}

orvexTDateTime parseTypedDate(std::string_view text) {
    std::string_view trimmed = text;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    // The date is the first word; a time after it is left as it stands.
    const size_t blank = std::min(trimmed.find(' '), trimmed.size());
    std::string date(trimmed.substr(0, blank));
    if (date.size() == 8 && date.find_first_not_of("0123456789") == std::string::npos) {
        // The later position goes first, so that the earlier one does not shift: "20240315"
        // becomes "202403/15", then "2024/03/15".
        date.insert(6, 1, '/');
        date.insert(4, 1, '/');
    } else if (date.find('/') == std::string::npos) {
        // Exactly two of the same separator are needed. "2024-3-5" becomes "2024/3/5", while a
        // mixed "2024-3.5" stays as it is and parseDateTime refuses it for want of slashes.
        for (const char separator : {'-', '.'})
            if (std::count(date.begin(), date.end(), separator) == 2)
                std::replace(date.begin(), date.end(), separator, '/');
    }
    try {
        // The rest still begins with its blank, so parseDateTime splits the text at the same
        // place.
        return parseDateTime(date + std::string(trimmed.substr(blank)));
    } catch (const EConvertError&) {
        throw notADate(std::string(text), blank < trimmed.size() ? "date and time" : "date");
    }
}

Clock& Clock::current() {
    static SystemClock system;
    return installedClock != nullptr ? *installedClock : system;
}

// Remembering the clock found here lets scopes nest, provided they end in reverse order. The clock
// is held by address and must outlive the scope.
ScopedClock::ScopedClock(Clock& clock) : previous(installedClock) { installedClock = &clock; }

ScopedClock::~ScopedClock() { installedClock = previous; }
