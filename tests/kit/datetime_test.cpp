// The date type: construction, decomposition, texts, time entry, arithmetic, the reader of date texts, and
// the clock; 100,000 stamps against an independent decomposition in Python.
#include "datetime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QDateTime>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "convert_error.h"
#include "test_clock.h"

namespace {

// Date, time to the millisecond, and the method fields of a date, as one text.
std::string full(const orvexTDateTime& d) {
    // The fraction is taken above the floor, so a stamp before the zero date still counts its time
    // forwards: -0.75 has floor -1 and fraction 0.25, which is 06:00. A fraction just under a
    // whole day may round to 86400000 ms, whose remainder by 1000 is 0, matching a date that has
    // moved on to midnight.
    const double ms = std::nearbyint((d.stamp - std::floor(d.stamp)) * 86400000.0);
    char buffer[96];
    // Only the milliseconds are worked out here. Date, hour, minute and second come from the
    // methods under test, so a text compared with this one checks that they agree about rounding.
    std::snprintf(buffer, sizeof buffer, "%s %02d:%02d:%02d.%03d", d.dateText().c_str(), d.hour(), d.minute(),
                  d.second(), int(std::fmod(ms, 1000.0)));
    return buffer;
}

// Turns a refusal into its message, so that tables can compare it as text. A call that succeeds
// gives "no error", which matches none of the expected messages; an exception of another type
// passes through and fails the test.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EConvertError& e) {
        return e.what();
    }
    return "no error";
}

// The result is a callable, so it runs in the loop of the test and not while the table is being
// built. Reducing it to one text lets constructors, setters and arithmetic share a table.
struct EdgeCase {
    const char* what;
    std::function<std::string()> result;
    std::string expected;
};

// The dayOfYear rows pin rounding of the day number together with its fraction: 1 January 18:00 is
// 1.75 and gives 2, 12:00 is 1.5 and goes to the even 2, and 31 December 10:00 of a leap year is
// about 366.42 and stays 366.
TEST(DateType, EdgeCases) {
    const EdgeCase cases[] = {
        {"texts of 5 March 2024 09:07",
         [] {
             orvexTDateTime d(2024, 3, 5, 9, 7, 0);
             return d.dateText() + " " + d.timeText() + " " + d.shortDateText();
         },
         "2024/03/05 09:07 2024/03/05"},
        {"setTime 23:59 is the end of the day",
         [] {
             // The last minute stands for the end of the day: 23:59 is stored as 23:59:59.999, not
             // 23:59:00. A period that ends at such a stamp therefore includes the whole last
             // minute.
             orvexTDateTime d(2024, 3, 5, 9, 7, 0);
             const bool ok = d.setTime("23:59");
             return std::to_string(ok) + " " + full(d);
         },
         "1 2024/03/05 23:59:59.999"},
        {"setTime 00:00 is the start of the day",
         [] {
             // The 30 seconds of the start value must go too, since setTime replaces the whole
             // time of day and keeps only the date.
             orvexTDateTime d(2024, 3, 5, 9, 7, 30);
             const bool ok = d.setTime("00:00");
             return std::to_string(ok) + " " + full(d);
         },
         "1 2024/03/05 00:00:00.000"},
        {"setTime ignores characters after the fifth",
         [] {
             orvexTDateTime d(2024, 3, 5, 0, 0, 0);
             const bool ok = d.setTime("08:15:42");
             return std::to_string(ok) + " " + full(d);
         },
         "1 2024/03/05 08:15:00.000"},
        {"constructor at 23:59 on 29 February of a leap year",
         [] { return full(orvexTDateTime(2024, 2, 29, 23, 59, 0)); }, "2024/02/29 23:59:59.999"},
        {"constructor at 23:59 ignores the second",
         [] { return full(orvexTDateTime(2024, 2, 29, 23, 59, 12)); }, "2024/02/29 23:59:59.999"},
        {"constructor keeps other seconds", [] { return full(orvexTDateTime(2024, 2, 29, 23, 58, 12)); },
         "2024/02/29 23:58:12.000"},
        {"constructor refuses 29 February of a common year",
         [] { return errorOf([] { orvexTDateTime(2023, 2, 29, 0, 0, 0); }); }, "'2023/02/29' is not a valid date"},
        {"constructor refuses 31 April", [] { return errorOf([] { orvexTDateTime(2024, 4, 31, 0, 0, 0); }); },
         "'2024/04/31' is not a valid date"},
        {"constructor refuses month 13", [] { return errorOf([] { orvexTDateTime(2024, 13, 1, 0, 0, 0); }); },
         "'2024/13/01' is not a valid date"},
        {"constructor refuses hour 24", [] { return errorOf([] { orvexTDateTime(2024, 1, 1, 24, 0, 0); }); },
         "'24:00:00' is not a valid time"},
        {"dayOfYear of 1 January 00:00", [] { return std::to_string(orvexTDateTime(2024, 1, 1, 0, 0, 0).dayOfYear()); },
         "1"},
        {"dayOfYear of 1 January 18:00 counts the next day",
         [] { return std::to_string(orvexTDateTime(2024, 1, 1, 18, 0, 0).dayOfYear()); }, "2"},
        {"dayOfYear of 1 January 12:00 ties to even",
         [] { return std::to_string(orvexTDateTime(2023, 1, 1, 12, 0, 0).dayOfYear()); }, "2"},
        {"dayOfYear of 31 December 10:00 of a leap year",
         [] { return std::to_string(orvexTDateTime(2024, 12, 31, 10, 0, 0).dayOfYear()); }, "366"},
        {"dayOfWeek of the zero date (a Saturday)", [] { return std::to_string(orvexTDateTime().dayOfWeek()); }, "7"},
        {"dayOfWeek of Sunday 3 March 2024",
         [] { return std::to_string(orvexTDateTime(2024, 3, 3, 15, 0, 0).dayOfWeek()); }, "1"},
        {"zero date", [] { return full(orvexTDateTime()); }, "1899/12/30 00:00:00.000"},
        {"a day before the zero date", [] { return full(orvexTDateTime(-0.75)); }, "1899/12/29 06:00:00.000"},
        {"subtractSeconds 1 at midnight",
         [] {
             // The stamp is a whole number here, so taking off one second has to borrow from the
             // day, the month and the year at once.
             orvexTDateTime d(2024, 1, 1, 0, 0, 0);
             d.subtractSeconds(1);
             return full(d);
         },
         "2023/12/31 23:59:59.000"},
        {"subtractSeconds -1 at the end of the day",
         [] {
             // The constructor has already moved 23:59:00 to 23:59:59.999. Subtracting -1 adds a
             // second to that, which is why .999 is left after midnight.
             orvexTDateTime d(2023, 12, 31, 23, 59, 0);
             d.subtractSeconds(-1);
             return full(d);
         },
         "2024/01/01 00:00:00.999"},
        {"23:59:59.999 stays 23:59", [] { return orvexTDateTime(2023, 12, 31, 23, 59, 0).timeText(); }, "23:59"},
        {"a fraction that rounds to a whole day is 00:00 of the next day",
         [] { return full(orvexTDateTime(45291.0 + (1.0 - 1e-10))); }, "2024/01/01 00:00:00.000"},
        {"year below 1000 in both date texts",
         [] {
             // The two date texts differ only in the year: dateText writes it without padding,
             // shortDateText pads it to four digits.
             orvexTDateTime d(999, 7, 4, 0, 0, 0);
             return d.dateText() + " " + d.shortDateText();
         },
         "999/07/04 0999/07/04"},
        {"difference and sum in days",
         [] {
             // Subtracting two dates gives a plain number of days: 1 February 12:00 to 1 March
             // 00:00 is 29 days less a half in a leap year, so 28.5. Adding takes a second date
             // whose stamp serves as the length, here a day and a half.
             orvexTDateTime a(2024, 3, 1, 0, 0, 0), b(2024, 2, 1, 12, 0, 0);
             const orvexTDateTime later(a + orvexTDateTime(1.5));
             return std::to_string(a - b) + " " + full(later);
         },
         "28.500000 2024/03/02 12:00:00.000"},
    };
    for (const EdgeCase& c : cases) EXPECT_EQ(c.result(), c.expected) << c.what;
}

TEST(DateType, ComparisonsFollowTheStamps) {
    const orvexTDateTime a(2024, 1, 1, 0, 0, 0), b(2024, 1, 1, 0, 0, 1), same(2024, 1, 1, 0, 0, 0);
    // The stamps of a and b are one second apart, about 0.0000116 of a day, so a comparison with a
    // coarse tolerance would fail here.
    EXPECT_TRUE(a < b && a <= b && b > a && b >= a && a != b);
    EXPECT_FALSE(b < a || b <= a || a > b || a >= b || a != same);
    EXPECT_TRUE(a <= same && a >= same);
}

// setTime refusals leave the stamp exactly as it was.
TEST(DateType, SetTimeRefusals) {
    // The hour needs two digits, so "7:30" is refused, while a single minute digit is accepted, as
    // the end of this test shows. Signs and blanks are refused even where a number reader would
    // take them.
    const char* texts[] = {"7:30", "24:00", "12:60", "ab:cd", "12", "", "12:", "1a:30", "12:3x", "-1:30", "+1:30",
                           " 1:30", "12;30"};
    for (const char* text : texts) {
        orvexTDateTime d(2024, 3, 5, 9, 7, 0);
        // The copy is compared exactly and not with a tolerance, so a refusal that wrote back a
        // recomputed stamp, even one off by a rounding error, would show.
        const double before = d.stamp;
        EXPECT_FALSE(d.setTime(text)) << text;
        EXPECT_EQ(d.stamp, before) << text;
    }
    orvexTDateTime d(2024, 3, 5, 9, 7, 0);
    EXPECT_TRUE(d.setTime("12:3"));  // the minute from the characters that are there
    EXPECT_EQ(full(d), "2024/03/05 12:03:00.000");
}

TEST(DateType, SubtractSecondsRefusesMoreThanAMinute) {
    // 60 and -60 are the nearest refused values; 59 and -59 below are the farthest accepted ones.
    // The stamp must survive a refusal unchanged.
    for (int n : {60, -60, 3600, -1000000}) {
        orvexTDateTime d(2024, 1, 1, 0, 0, 0);
        const double before = d.stamp;
        EXPECT_EQ(errorOf([&] { d.subtractSeconds(n); }), "'" + std::to_string(n) + "' is not a valid number of seconds");
        EXPECT_EQ(d.stamp, before);
    }
    orvexTDateTime d(2024, 1, 1, 0, 0, 0);
    // The pair of calls goes back over midnight and returns. The comparison is made through full,
    // which rounds to milliseconds, so the tiny error of adding fractions of a day doesn't matter.
    d.subtractSeconds(59);
    EXPECT_EQ(full(d), "2023/12/31 23:59:01.000");
    d.subtractSeconds(-59);
    EXPECT_EQ(full(d), "2024/01/01 00:00:00.000");
}

TEST(DateType, ParseDateTime) {
    struct Good {
        const char* text;
        const char* expected;
    } good[] = {
        {"2024/03/05", "2024/03/05 00:00:00.000"},
        {"2024/3/5", "2024/03/05 00:00:00.000"},
        {"2024/2/29 7:05", "2024/02/29 07:05:00.000"},
        {"2024/12/31 23:59", "2024/12/31 23:59:59.999"},
        {"2024/12/31 13:59:58", "2024/12/31 13:59:58.000"},
        {"  2024/01/02 ", "2024/01/02 00:00:00.000"},
    };
    // A typed 23:59 without seconds becomes the end of the day here as well, in line with the
    // constructor and setTime. Blanks around the text are dropped.
    for (const Good& g : good) EXPECT_EQ(full(parseDateTime(g.text)), g.expected) << g.text;

    // The kind is the wording at the end of the message. It is "date" while the date part itself
    // is at fault, and "date and time" once a time follows a date.
    struct Bad {
        const char* text;
        const char* kind;
    } bad[] = {
        {"2024/2/30", "date"},  {"2023/02/29", "date"}, {"2024/13/01", "date"},   {"2024/00/10", "date"},
        {"24/03/05", "date"},   {"2024-03-05", "date"}, {"2024/03/005", "date"},  {"2024/03", "date"},
        {"", "date"},           {"abcd/ef/gh", "date"}, {"2024/03/05/", "date"},  {"2024/+3/05", "date"},
        {"2024/03/05 24:00", "date and time"},          {"2024/03/05 12:60", "date and time"},
        {"2024/03/05 12:5", "date and time"},           {"2024/03/05 123:00", "date and time"},
        {"2024/03/05 12:00:60", "date and time"},       {"2024/03/05 12", "date and time"},
        {"2024/03/05 12:00:00:00", "date and time"},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(errorOf([&] { parseDateTime(b.text); }),
                  "'" + std::string(b.text) + "' is not a valid " + b.kind)
            << b.text;
    }
}

// A date typed into a prompt or a cell: the short format, and the whole date as eight digits or with other
// separators. A refusal quotes the text as typed, as a date for the form's own message.
TEST(DateType, ParseTypedDate) {
    const std::pair<const char*, const char*> good[] = {
        {"20250630", "2025/06/30 00:00:00.000"},       {"2025/06/30", "2025/06/30 00:00:00.000"},
        {"2025/6/30", "2025/06/30 00:00:00.000"},      {"2025-06-30", "2025/06/30 00:00:00.000"},
        {"2025.6.30", "2025/06/30 00:00:00.000"},      {" 20240229 ", "2024/02/29 00:00:00.000"},
        {"20241231 23:59", "2024/12/31 23:59:59.999"}, {"2024-12-31 7:05", "2024/12/31 07:05:00.000"},
    };
    for (const auto& [text, expected] : good) EXPECT_EQ(full(parseTypedDate(text)), expected) << text;
    const std::pair<const char*, const char*> bad[] = {
        {"20250631", "date"},  {"20250229", "date"}, {"2025063", "date"},       {"202506300", "date"},
        {"2025-06/30", "date"}, {"2025.06", "date"}, {"2025-6-31", "date"},     {"", "date"},
        {"abcdefgh", "date"}, {"250630", "date"},    {"20250630 25:00", "date and time"},
    };
    // The exception is caught here and not through errorOf, because its text and kind are compared
    // besides the message.
    for (const auto& [text, kind] : bad) {
        try {
            parseTypedDate(text);
            // Without this failure a bad text that was read as a date would pass unnoticed, as the
            // checks sit in the catch block.
            ADD_FAILURE() << text << " read";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid " + kind);
            EXPECT_EQ(e.text(), text);
            // The kind stays Date even for "20250630 25:00", whose message speaks of a date and
            // time.
            EXPECT_EQ(e.kind(), EConvertError::Kind::Date);
        }
    }
}

// Every stamp's fields and texts against the decomposition of Python's datetime from 1899-12-30, with the same
// rounding to whole milliseconds.
TEST(DateType, MatchesAnIndependentDecomposition) {
    // The seed is fixed, so a run can be repeated with the same stamps and a reported mismatch can
    // be found again.
    std::mt19937_64 random(19000101);
    const double first = orvexTDateTime(1900, 1, 1, 0, 0, 0).stamp;
    const double end = orvexTDateTime(2101, 1, 1, 0, 0, 0).stamp;
    std::uniform_real_distribution<double> any(first, end);
    // Both ends of this distribution are included, hence the -1: the last day drawn is 31 December
    // 2100.
    std::uniform_int_distribution<int> dayIndex(int(first), int(end) - 1);
    std::vector<double> stamps;
    for (int i = 0; i < 100000; i++) {
        // Half of the stamps are spread evenly, a quarter lie just before midnight and a quarter
        // are whole minutes.
        switch (i % 4) {
        case 0:
        // The distance to midnight is at most 1999e-11 of a day, about 1.7 ms. Distances under
        // half a millisecond, up to about 578e-11, round to the next day, and larger ones stay in
        // the old day, so both outcomes occur.
        case 1: stamps.push_back(any(random)); break;
        // Near the end of a day, where rounding decides the date.
        case 2: stamps.push_back(double(dayIndex(random)) + 1.0 - double(random() % 2000) * 1e-11); break;
        // Whole minutes and the end of the day, as the program stores them.
        default: {
            const double d = dayIndex(random);
            // The range is 0 to 1440, one more than the minutes of a day. The extra value 1440
            // picks the 23:59:59.999 stamp, while 1439 gives a plain 23:59:00.
            const int minute = int(random() % 1441);
            stamps.push_back(minute == 1440 ? d + 86399999.0 / 86400000.0 : d + minute / 1440.0);
        }
        }
    }

    orvex::testing::TempDir dir;
    {
        // The inner block closes the stream before the script runs; otherwise the last stamps
        // could still sit in its buffer.
        std::ofstream out(dir / "stamps.txt");
        for (double s : stamps) {
            char buffer[40];
            // to_chars writes the shortest text that reads back as the same double, so both sides
            // decompose identical stamps. It adds no terminator, so the end comes from r.ptr.
            auto r = std::to_chars(buffer, buffer + sizeof buffer, s);
            out << std::string(buffer, r.ptr) << "\n";
        }
    }
    const std::string command = "python3 " ORVEX_SOURCE_DIR "/tests/kit/tools/date_oracle.py " + (dir / "stamps.txt") +
                                " " + (dir / "oracle.txt");
    // A failed script leaves nothing to compare, so the test stops here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir / "oracle.txt");
    std::string line;
    size_t index = 0, mismatches = 0;
    while (std::getline(in, line)) {
        // Checked before the index is used: a reference with too many lines would read past the
        // stamps.
        ASSERT_LT(index, stamps.size());
        const orvexTDateTime d(stamps[index]);
        char buffer[128];
        // Fields, order and single blanks must match the lines of the reference script, because
        // whole lines are compared. A change to one side needs the same change in the other.
        std::snprintf(buffer, sizeof buffer, "%d %d %d %d %d %d %d %d %s %s %s", d.year(), d.month(), d.day(),
                      d.dayOfYear(), d.dayOfWeek(), d.hour(), d.minute(), d.second(), d.dateText().c_str(),
                      d.shortDateText().c_str(), d.timeText().c_str());
        // The first ten mismatches are printed in full and the rest only counted, since one
        // rounding error could otherwise print thousands of lines.
        if (line != buffer && ++mismatches <= 10) {
            ADD_FAILURE() << "stamp " << stamps[index] << ": ours " << buffer << ", reference " << line;
        }
        index++;
    }
    // Catches a reference that ended early, which the loop alone would accept.
    EXPECT_EQ(index, stamps.size());
    EXPECT_EQ(mismatches, 0u);
}

// Pins the time zone for the scope of a test.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        // The text behind this pointer belongs to the environment and may change with setenv, so
        // it is copied before the new zone is set.
        const char* old = getenv("TZ");
        hadOld = old != nullptr;
        if (hadOld) saved = old;
        setenv("TZ", zone, 1);
        // The C library keeps the zone it has read; tzset makes it read TZ again. The destructor
        // needs the same call after restoring.
        tzset();
    }
    ~TimeZoneScope() {
        if (hadOld) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Tells a TZ that was not set from one set to an empty text, so that the destructor removes
    // the variable in the first case.
    bool hadOld = false;
    std::string saved;
};

TEST(DateClock, NowAndTodayComeFromTheInstalledClockInLocalTime) {
    TimeZoneScope zone("Asia/Taipei");
    // 23:30 UTC on 4 March is 07:30 on 5 March in Taipei.
    bookgen::FixedClock clock(QDateTime(QDate(2024, 3, 4), QTime(23, 30, 15), QTimeZone::utc()));
    // The clock stays installed for the life of this object. The inner block lays a second one
    // over it, and the last check shows that the first is back afterwards.
    ScopedClock installed(clock);
    EXPECT_EQ(full(orvexTDateTime::now()), "2024/03/05 07:30:15.000");
    EXPECT_EQ(todayDate().stamp, orvexTDateTime(2024, 3, 5, 0, 0, 0).stamp);
    {
        // 16:00 UTC is midnight in Taipei, eight hours ahead. The first reading gives the start
        // time and the next is 60000 ms later, so one call of now() must read the clock exactly
        // once.
        bookgen::SteppedClock stepped(QDateTime(QDate(2024, 3, 5), QTime(16, 0), QTimeZone::utc()), 60000);
        ScopedClock inner(stepped);
        EXPECT_EQ(full(orvexTDateTime::now()), "2024/03/06 00:00:00.000");
        EXPECT_EQ(full(orvexTDateTime::now()), "2024/03/06 00:01:00.000");
    }
    EXPECT_EQ(full(orvexTDateTime::now()), "2024/03/05 07:30:15.000");
}

TEST(DateClock, PlatformDateTimeRoundTrip) {
    // Berlin is two hours ahead of UTC in July, so 12:00 UTC must be read as 14:00 below.
    TimeZoneScope zone("Europe/Berlin");
    const orvexTDateTime d(2024, 7, 1, 14, 45, 30);
    const QDateTime platform = d.toDateTime();
    EXPECT_EQ(platform.date(), QDate(2024, 7, 1));
    EXPECT_EQ(platform.time(), QTime(14, 45, 30));
    // The stamps are compared exactly: going through whole milliseconds and back must give the
    // same double.
    EXPECT_EQ(orvexTDateTime(platform).stamp, d.stamp);
    // An instant in another zone is read in local time.
    EXPECT_EQ(full(orvexTDateTime(QDateTime(QDate(2024, 7, 1), QTime(12, 0), QTimeZone::utc()))),
              "2024/07/01 14:00:00.000");
}

}  // namespace
