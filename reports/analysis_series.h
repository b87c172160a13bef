// The series of the analysis charts without a window: which lines a chart counts and with which sign, the
// walk over the voucher headers of a date range that turns them into period bars and a running total, the
// report titles, and the range presets of the three period units.
//
// Five charts differ only in the lines they count and their sign:
//   chart          lines counted                              value shown
//   Account        lines of the accounts with the code        as stored for categories 1, 5, 6, 8; negated for
//                                                             2, 3, 4, 7 (the category of the account's tab)
//   Category       lines of accounts of the category          as for Account
//   GrossProfit    lines of categories 4 and 5                negated (income positive, costs reduce it)
//   BalanceSheet   lines of categories 1 and 2                as stored (assets less liabilities)
//   ProfitLoss     lines of categories 4 to 8                 negated (a profit positive)
//
// The walk: the headers dated in [from, to] (both ends included) in ascending date; a header takes part when at
// least one of its lines is counted. A period is a year, a month of a year, or a day of a month of a year:
// periods are told apart by the whole date down to the unit, so March 2023 and March 2024 are two periods, both
// labelled "3". A period without a counted line has no point. The running total starts at 0 at `from`.
//
// One selection of voucher headers per chart (through the date index), the lines fetched in one batch; the
// accounts are read once to know which count. build() ends with a commit, so that no lock is held while the
// chart is shown. Works in the calling thread's transaction on the database the record types are attached to;
// GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "datetime.h"
#include "orvex.h"

namespace analysis {

enum class ChartKind { Account, Category, GrossProfit, BalanceSheet, ProfitLoss };
enum class PeriodUnit { Year, Month, Day };

// What a chart counts: for Account the code and the category of its tab (the sign), for Category the
// category 1..8.
struct Selection {
    ChartKind kind = ChartKind::ProfitLoss;
    int32_t accountCode = 0;
    int category = 0;
};

// Whether a chart shows its values negated.
bool negated(const Selection& selection);

struct Point {
    QString label;  // the period's number: a year, a month 1..12 or a day 1..31
    double value = 0;
    bool operator==(const Point&) const = default;
};

struct Series {
    bool noData = true;        // no header of the range has a counted line
    std::vector<Point> bars;   // the period totals, when asked for
    std::vector<Point> line;   // the running total at the end of each period, when asked for
};

// The period bars and the running-total line of a chart over [from, to]. With a single running-total point
// and bars off, that point shows as the one bar and the line stays empty. Throws the engine's exception when a
// selection fails (never an empty chart). Ends with a commit.
Series build(orvex::dbDatabase& db, const Selection& selection, const orvexTDateTime& from,
             const orvexTDateTime& to, PeriodUnit unit, bool periodShow, bool accShow);

// "由" (the caller's translated word), from, "至", to, dates in the short date format.
QString chartTitle(const QString& fromWord, const orvexTDateTime& from, const orvexTDateTime& to);
// The chart's report title for the unit; `accountName` is the account chart's subject.
QString reportTitle(const Selection& selection, PeriodUnit unit, const QString& accountName);
// The fixed name of a category 1..8 ("資產" ... "其他支出"); empty for any other number.
QString categoryName(int category);

struct Range {
    orvexTDateTime from, to;
};
// The year preset: the first and the last voucher's date and time; none without a voucher.
std::optional<Range> yearPreset();
// The month preset: today at 23:59:59.999 back to the first of the previous month a year earlier, at 00:00
// (15 May 2025: 1 April 2024; January 2025: 1 December 2023).
Range monthPreset(const orvexTDateTime& now);
// The day preset: today at 23:59:59.999 back to the day after the same day of the previous month, at 00:00;
// when the previous month has no such day, the day after its last (31 March: 1 March).
Range dayPreset(const orvexTDateTime& now);

}  // namespace analysis
