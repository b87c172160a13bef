// The date type of the books, the program's clock and the reader of date texts.
//
// orvexTDateTime is the type of every date field of the books: one stored real8, the stamp, counting days since
// 1899-12-30 00:00 local time with the time of day as the fraction (0.5 = 12:00), plus method fields (year,
// month, day, dayOfYear, dayOfWeek, hour, minute, second) that queries compute from the stamp. The calendar is
// the proleptic Gregorian one; the stamp is split into a day and whole milliseconds of that day (the fraction
// rounded to the nearest millisecond, a fraction that rounds to a whole day giving 00:00 of the next day), so
// every field and text agrees with the others and the hour is never 24.
//
// The query pieces (fieldAfter, fieldBetween, ...) bind the stamp by address: the date must outlive every run of
// the query that took the piece. Building a piece on a temporary date does not compile.
//
// The current time reaches the program only through Clock: orvexTDateTime::now and todayDate ask the installed
// clock (the system's unless a ScopedClock replaces it) and convert its instant to local time. Nothing else in
// the program reads the system clock.
//
// A date is a plain value; the clock installation is process-wide and meant for the GUI thread and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvex.h"

class QDateTime;

struct orvexTDateTime {
    double stamp;

    // The zero date, 1899-12-30 00:00 (stamp 0.0).
    orvexTDateTime() : stamp(0.0) {}
    // A raw day count, unchanged: a date, or a duration (1.0 = one day).
    explicit orvexTDateTime(double aStamp) : stamp(aStamp) {}
    // The calendar date with the time of day. Hour 23 with minute 59 gives 23:59:59.999, the end of the day,
    // whatever the second; otherwise the second with 0 milliseconds. An impossible date (year outside 1..9999,
    // 29 February of a common year, ...) throws EConvertError "'2023/02/29' is not a valid date"; an hour,
    // minute or second out of range throws EConvertError too.
    orvexTDateTime(int year, int month, int day, int hour, int minute, int second);
    // The day count of a platform date and time, read in local time (for the date pickers).
    explicit orvexTDateTime(const QDateTime& value);

    // The current local date and time, from the installed clock.
    static orvexTDateTime now();
    // The stamp as a local platform date and time (for the date pickers).
    QDateTime toDateTime() const;

    // Replaces the time of day and keeps the date. The text's third character must be ':'; the hour is read from
    // characters 1-2 and the minute from characters 4-5 (fewer when the text is shorter; later ones are ignored),
    // each as a decimal number, seconds 0; "23:59" gives 23:59:59.999. Returns false and leaves the stamp
    // unchanged for any other text or an hour or minute out of range.
    bool setTime(std::string_view text);

    // "HH:MM".
    std::string timeText() const;
    // The year in decimal, "/", month and day with two digits each: "2024/03/05".
    std::string dateText() const;
    // The program's short date format, "yyyy/MM/dd" (the year with four digits).
    std::string shortDateText() const;

    bool operator<(const orvexTDateTime& other) const { return stamp < other.stamp; }
    bool operator<=(const orvexTDateTime& other) const { return stamp <= other.stamp; }
    bool operator>(const orvexTDateTime& other) const { return stamp > other.stamp; }
    bool operator>=(const orvexTDateTime& other) const { return stamp >= other.stamp; }
    bool operator!=(const orvexTDateTime& other) const { return stamp != other.stamp; }
    // The difference this - other in days.
    double operator-(const orvexTDateTime& other) const { return stamp - other.stamp; }
    // The sum of both stamps in days (a date plus a duration).
    double operator+(const orvexTDateTime& other) const { return stamp + other.stamp; }

    // Moves the date n seconds earlier (n > 0) or -n seconds later (n <= 0). n outside -59..59 throws
    // EConvertError and leaves the stamp unchanged.
    void subtractSeconds(int n);

    // Query pieces on the date field `field` ("transDate", "generalLedger.transDate", "yearEnd.transDate").
    // Each starts with "<field>.stamp"; the stamps are bound by address and read when the query runs. The
    // field name is not copied: pass a literal.
    orvex::dbQueryFragment fieldAfter(const char* field) const&;   // <field>.stamp > this
    orvex::dbQueryFragment fieldBefore(const char* field) const&;  // <field>.stamp < this
    orvex::dbQueryFragment fieldAtMost(const char* field) const&;  // <field>.stamp <= this
    orvex::dbQueryFragment fieldAfter(const char* field) const&& = delete;
    orvex::dbQueryFragment fieldBefore(const char* field) const&& = delete;
    orvex::dbQueryFragment fieldAtMost(const char* field) const&& = delete;
    // <field>.stamp between from and till, both ends included.
    static orvex::dbQueryFragment fieldBetween(const char* field, const orvexTDateTime& from,
                                               const orvexTDateTime& till);
    static orvex::dbQueryFragment fieldBetween(const char* field, const orvexTDateTime&& from,
                                               const orvexTDateTime& till) = delete;
    static orvex::dbQueryFragment fieldBetween(const char* field, const orvexTDateTime& from,
                                               const orvexTDateTime&& till) = delete;
    static orvex::dbQueryFragment fieldBetween(const char* field, const orvexTDateTime&& from,
                                               const orvexTDateTime&& till) = delete;
    // <field>.stamp alone: an ascending sort key or a plain date expression.
    static orvex::dbQueryFragment ascending(const char* field);
    // <field>.stamp desc.
    static orvex::dbQueryFragment descending(const char* field);

    // Method fields, computed when a query evaluates them.
    int32_t year() const;
    int32_t month() const;  // 1..12
    int32_t day() const;    // 1..31
    // The whole number nearest to (stamp - 1 January 00:00 of its year) + 1, ties to even: a time of day
    // after 12:00 counts as the next day.
    int32_t dayOfYear() const;
    int32_t dayOfWeek() const;  // 1 Sunday .. 7 Saturday
    int32_t hour() const;       // 0..23
    int32_t minute() const;     // 0..59
    int32_t second() const;     // 0..59, milliseconds dropped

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

static_assert(sizeof(orvexTDateTime) == 8 && offsetof(orvexTDateTime, stamp) == 0,
              "a date's stored bytes are its stamp");

// Today at 00:00: the whole-day part of now.
orvexTDateTime todayDate();

// Reads a date in the program's short date format: year "/" month "/" day, month and day with one or two
// digits, optionally followed by " H:MM" or " H:MM:SS" (built by the constructor's rule, so 23:59 is the end
// of the day). Blanks around the text are ignored. Anything else, or an impossible date or time (2024/2/30 is
// refused, never rolled over), throws EConvertError "'<text>' is not a valid date" (or "... date and time"),
// carrying the text and the kind Date for a form's own message.
orvexTDateTime parseDateTime(std::string_view text);

// Reads a date as a user types one into a prompt or a cell: what parseDateTime reads, and also the whole date
// as eight digits ("20250630") or with "-" or "." in place of "/" ("2025-6-30", "2025.06.30"), each
// optionally followed by a time as parseDateTime takes it. Anything else, or an impossible date, throws
// EConvertError as parseDateTime does, quoting the text as typed.
orvexTDateTime parseTypedDate(std::string_view text);

// The source of the current instant. The program uses the system's; tests install a fixed or stepped one for
// their scope with ScopedClock.
class Clock {
public:
    virtual ~Clock() = default;
    // The current instant (any time spec; it is converted to local time by the caller).
    virtual QDateTime now() = 0;

    // The installed clock.
    static Clock& current();
};

// Installs a clock while it lives; the previous one comes back at its end. Scopes nest.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous;
};
