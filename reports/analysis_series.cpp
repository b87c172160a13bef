/*
 * Turns the voucher lines of a date range into chart points, and supplies the charts' titles and
 * default ranges. build() first reduces the selection to a set of account records and a sign, then
 * walks the headers by date and feeds each counted line to one lambda, which keeps the current
 * period and two sums. A period is emitted when the first counted line of another period arrives,
 * and the last one after the walk. This rests on the date order: unsorted headers would split one
 * period into several points.
 */
#include "analysis_series.h"

#include <QDate>

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "balance_core.h"
#include "records.h"
#include "stored_lines.h"

using namespace orvex;

namespace analysis {

namespace {

// Whether a line of an account of this category and code counts in the chart.
bool counts(const Selection& s, int type, int32_t code) {
    switch (s.kind) {
    case ChartKind::Account:
        return code == s.accountCode;
    case ChartKind::Category:
        return type == s.category;
    case ChartKind::GrossProfit:
        return type == 4 || type == 5;
    case ChartKind::BalanceSheet:
        // Category 3 belongs to neither this chart nor ProfitLoss: the two bounds leave it out on
        // both sides.
        return type < 3;
    case ChartKind::ProfitLoss:
        return type > 3;
    }
    return false;
}

// The accounts whose lines count, read once.
std::unordered_set<oid_t> countedAccounts(const Selection& s) {
    std::unordered_set<oid_t> out;
    dbCursor<AccCat> a;
    // The loop below reads a record before it steps, so an empty table must leave here. build()
    // takes the empty set as no data and selects no headers.
    if (a.selectAll() == 0) return out;
    do {
        if (counts(s, a->type, a->accCode)) out.insert(a.getOid());
    } while (a.next() != nullptr);
    return out;
}

// A period told apart by its date down to the unit; the label is its last part.
struct PeriodKey {
    int32_t year = 0, month = 0, day = 0;
    bool operator==(const PeriodKey&) const = default;
    QString label(PeriodUnit unit) const {
        return QString::number(unit == PeriodUnit::Year ? year : unit == PeriodUnit::Month ? month : day);
    }
};

PeriodKey keyOf(const orvexTDateTime& date, PeriodUnit unit) {
    PeriodKey k;
    k.year = date.year();
    // Parts finer than the unit stay 0, so equality ignores them: by month, 5 and 20 March 2024
    // both become {2024, 3, 0}.
    if (unit != PeriodUnit::Year) k.month = date.month();
    if (unit == PeriodUnit::Day) k.day = date.day();
    return k;
}

orvexTDateTime dayAt(const QDate& d, int hour, int minute) {
    return orvexTDateTime(d.year(), d.month(), d.day(), hour, minute, 0);
}

QDate dateOf(const orvexTDateTime& t) { return QDate(t.year(), t.month(), t.day()); }

}  // namespace

bool negated(const Selection& s) {
    switch (s.kind) {
    case ChartKind::Account:
    case ChartKind::Category:
        // An account chart takes its sign from the category, not from the code, so the caller must
        // fill in both; a category left at 0 shows the values as stored.
        return s.category == 2 || s.category == 3 || s.category == 4 || s.category == 7;
    case ChartKind::GrossProfit:
    case ChartKind::ProfitLoss:
        // Income is stored negative: income of -1000 and costs of 600 sum to -400, shown as a
        // gross profit of 400.
        return true;
    case ChartKind::BalanceSheet:
        return false;
    }
    return false;
}

Series build(dbDatabase& db, const Selection& selection, const orvexTDateTime& from, const orvexTDateTime& to,
             PeriodUnit unit, bool periodShow, bool accShow) {
    Series out;
    const std::unordered_set<oid_t> accounts = countedAccounts(selection);
    const double sign = negated(selection) ? -1.0 : 1.0;
    std::optional<PeriodKey> key;
    double period = 0, running = 0;
    size_t lastHeader = SIZE_MAX;
    auto emitPeriod = [&] {
        const QString label = key->label(unit);
        if (periodShow) out.bars.push_back({label, sign * period});
        if (accShow) out.line.push_back({label, sign * running});
    };
    // A counted line of the header-th header of the range, in date order.
    auto count = [&](size_t header, double stamp, double value) {
        // The date is turned into a key once per header, at its first counted line. This needs the
        // lines of one header to arrive together, and SIZE_MAX makes header 0 count as new.
        if (header != lastHeader) {
            lastHeader = header;
            const PeriodKey k = keyOf(orvexTDateTime(stamp), unit);
            if (!key) {
                key = k;
            } else if (!(k == *key)) {
                // Only the period sum restarts. By month with sign 1, March lines of 100 and 50
                // and an April line of 30 give bars 150 and 30, and running points 150 and 180.
                emitPeriod();
                key = k;
                period = 0;
            }
        }
        period += value;
        running += value;
    };
    {
        // The enclosing block destroys the cursor before the commit at the end.
        dbQuery q;
        q = orvexTDateTime::fieldBetween("transDate", from, to), " order by ",
        orvexTDateTime::ascending("transDate");
        dbCursor<GeneralLedger> g;
        if (!accounts.empty() && g.checkedSelect(q) > 0) {
            size_t header = 0;
            if (const std::optional<StoredLines> stored = StoredLines::of(db)) {
                // The headers are only stepped over; their dates and lines are read in place.
                do {
                    stored->datedLines(g.getOid(), [&](double stamp, oid_t account, double value) {
                        if (accounts.count(account) != 0) count(header, stamp, value);
                    });
                    header++;
                } while (g.stepNext());
            } else {
                std::vector<double> stamps;
                balance::LineBatch batch;
                do {
                    const auto& lines = g->vouchers;
                    // stamps.size() is the index this header's date gets when it is pushed after
                    // the loop; pushing it earlier would pair the lines with the wrong date.
                    for (size_t k = 0; k < lines.length(); k++) batch.add(lines[k].getOid(), stamps.size());
                    stamps.push_back(g->transDate.stamp);
                } while (g.next() != nullptr);
                // visit() keeps the order of adding, so the lines reach count() by date, as in the
                // other branch.
                batch.visit([&](size_t h, const Voucher& line) {
                    if (accounts.count(line.accCat.getOid()) != 0) count(h, stamps[h], line.value);
                });
            }
        }
    }
    if (key) {
        out.noData = false;
        emitPeriod();
    }
    if (out.line.size() == 1 && !periodShow) {
        out.bars.push_back(out.line.front());
        out.line.clear();
    }
    db.commit();
    return out;
}

QString chartTitle(const QString& fromWord, const orvexTDateTime& from, const orvexTDateTime& to) {
    return fromWord + QString::fromStdString(from.shortDateText()) + QStringLiteral("至") +
           QString::fromStdString(to.shortDateText());
}

QString categoryName(int category) {
    static const char* const names[] = {"資產", "負債", "股本", "收入", "成本", "支出", "其他收入", "其他支出"};
    // The check must precede the lookup, as the table is zero-based: category 4 reads names[3].
    if (category < 1 || category > 8) return {};
    return QString::fromUtf8(names[category - 1]);
}

QString reportTitle(const Selection& s, PeriodUnit unit, const QString& accountName) {
    const QString each = unit == PeriodUnit::Year    ? QStringLiteral("每年")
                         : unit == PeriodUnit::Month ? QStringLiteral("每月")
                                                     : QStringLiteral("每日");
    switch (s.kind) {
    case ChartKind::Account:
        return accountName + each + QStringLiteral("分析圖表");
    case ChartKind::Category:
        return categoryName(s.category) + each + QStringLiteral("分析圖表");
    case ChartKind::GrossProfit:
        return QStringLiteral("毛利") + each + QStringLiteral("分析圖表");
    case ChartKind::BalanceSheet:
        return each + QStringLiteral("資產負債分析圖表");
    case ChartKind::ProfitLoss:
        return each + QStringLiteral("損益分析圖表");
    }
    return {};
}

std::optional<Range> yearPreset() {
    // The two ends of the date index, one voucher each: selecting every voucher in date order to read the
    // first and the last took a time that grows with the books.
    dbQuery first, last;
    first = "order by ", orvexTDateTime::ascending("transDate"), " limit 1";
    last = "order by ", orvexTDateTime::descending("transDate"), " limit 1";
    dbCursor<GeneralLedger> g;
    if (g.checkedSelect(first) == 0) return std::nullopt;
    Range r;
    // The date is copied out before the same cursor is moved to the last voucher. With a single
    // voucher both ends are equal.
    r.from = g->transDate;
    if (g.checkedSelect(last) == 0) return std::nullopt;
    r.to = g->transDate;
    return r;
}

Range monthPreset(const orvexTDateTime& now) {
    const QDate today = dateOf(now);
    // Going to day 1 first means neither shift has to clamp the day, since every month has a
    // first.
    const QDate start = QDate(today.year(), today.month(), 1).addMonths(-1).addYears(-1);
    return {dayAt(start, 0, 0), dayAt(today, 23, 59)};
}

Range dayPreset(const orvexTDateTime& now) {
    const QDate today = dateOf(now);
    const QDate previous = QDate(today.year(), today.month(), 1).addMonths(-1);
    // Without the limit, 31 March 2025 would ask for 31 February, an invalid QDate. With it the
    // day is 28 February, and the range starts on 1 March; 15 May gives 16 April.
    const QDate same(previous.year(), previous.month(), std::min(today.day(), previous.daysInMonth()));
    return {dayAt(same.addDays(1), 0, 0), dayAt(today, 23, 59)};
}

}  // namespace analysis
