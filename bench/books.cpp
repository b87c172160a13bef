// The books scenario on the program's own record types and the fixture builder's books, against SQLite
// holding an equivalent schema and the same rows, both open in one run. Every row is a question both stores
// answer; a row named after a feature of the program times the very code that feature runs, the others say
// what they time:
//   - load: the chart, N vouchers of two to five lines and three closings, committed every 1,000 vouchers,
//     into new files each round (one round at 1,000,000 vouchers);
//   - the voucher list of a quarter: the list's query (VoucherList::query), its rows held compactly with
//     their texts made when a row is read, against SQLite's headers of the quarter in the same order with
//     each one's debit total, held the same way; both stores' rows are made into texts and compared after
//     the clock stopped;
//   - a quarter's headers in date order with their lines read in place by the program's reader of stored
//     lines;
//   - the general-ledger listing of every leaf after the latest closing, as its form opens it (from the day
//     after the closing): the listing's rows (LedgerListing::build, a row's texts made when it is read),
//     against SQLite's openings and lines of the range reading every column the listing shows; and the
//     listing's figures without texts
//     (LedgerListing::figures), against SQLite reading the lines of the range once in date order into each
//     account's running balance;
//   - the lines after the latest closing up to a date summed by account through cursors, added to the
//     closing's values (what the trial balance and the balance sheet add up);
//   - one month through the date's method fields year and month (SQLite: strftime on the stamp as a Julian
//     day, stamp + 2415018.5);
//   - run by the ledger services themselves: the ledger inquiry of every leaf over a quarter (opening balance,
//     lines, running and final balance) and the trial balance of every leaf at three dates; SQLite answers
//     each report's per-account queries with the same indexes (none on a line's account);
//   - the balance sheet that start-up builds (every row of the statement) at a date before the first closing
//     and at one after two closings, and a twelve-month profit-and-loss comparison (twelve whole statements);
//     SQLite computes the same totals with grouped sums over the same indexes;
//   - a year-end closing at the end of the books by the closing service, committed and then cancelled;
//     SQLite computes, stores and removes the same values;
//   - the monthly profit-and-loss chart over every voucher (bars and running total) by the chart's series
//     builder, against SQLite's grouped sums by month.
// The engine's queries are written with the date pieces of the date type.
//
// Two SQLite peers answer every row (see sqlite_books.h): SQLite as these rows were first written (a rollback
// journal, the default cache, grouped sums in SQL), and the tuned SQLite, set up as one who knows it would
// set it up (a write-ahead log with synchronous=FULL, a memory map and a page cache as large as the file,
// statements prepared once, ANALYZE after the load) with the books' own indexes (a header's date, a line's
// header, a closing's date and values; none on a line's account) and each question asked the fastest way
// found: the lines of a window of headers through the date index in one statement, added up in C++ by the
// account's id (a GROUP BY over the same join took several times as long); the month row filters by the
// year and month of each header's date as the engine's query does, computed in C++; the ledger inquiry asks
// one account at a time, as its form does; the listings hold what the program's listing holds (each line's
// value, voucher and description copied out).
//
// Each row runs in rounds that alternate which store goes first; it prints each store's minimum, median and
// maximum, then for each peer the median of the rounds' ratios (the peer's time over the engine's in the
// same round, so that a moment of load on the machine leaves it as it was) with their least and greatest.
// Every figure is in whole cents and the three stores must agree on all of them. Every row but the load has
// targets, at least 2 x SQLite and at least 1.5 x the tuned SQLite: it says "met" or "MISSED" after them (the
// quick run says neither).
//
// Then the growth with the size of the books, the engine alone: the bulk load and the listing at 10,000,
// 100,000 and 1,000,000 vouchers, per line. The listing reads every voucher of its range once, with its
// lines, and groups the lines by leaf in one pass into the arrays it keeps; at 1,000,000 vouchers its range
// no longer fits in the processor's caches, and the target is its time per line within 1.5 times that at
// 100,000. The bulk load's time per line is printed with its growth and has no target here: a profile at
// 300,000 vouchers puts a quarter of it in the commits' flushes of the shared mapping and a sixth in the page
// faults that follow them (a page written again after its flush faults again); what makes it grow with the
// size of the file is not settled.
//
//   bench_books                 100,000 vouchers (7 rounds), 1,000,000 (3 rounds), then the growth; each in
//                               a process of its own (make bench)
//   bench_books --quick         1,000 vouchers, 2 rounds, and the growth at 300 and 3,000 (make test)
//   bench_books <n> [rounds [text]]   n vouchers; with a text only the rows whose name holds it, after a
//                                     single load (for a profiler)
//   bench_books --growth [n...] the growth alone, at the sizes given
// TMPDIR chooses the file system (default /tmp).
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "amount.h"
#include "analysis_series.h"
#include "balance_core.h"
#include "books_file.h"
#include "books_fixture.h"
#include "ledger_inquiry.h"
#include "ledger_listing.h"
#include "program_answers.h"
#include "paired.h"
#include "records.h"
#include "sqlite_books.h"
#include "statements.h"
#include "stored_lines.h"
#include "trial_balance.h"
#include "voucher_list.h"
#include "voucher_save.h"
#include "year_end.h"

using namespace orvex;
using namespace sqlitebooks;
using answers::cents;
using answers::centsOf;
using answers::Figures;
using answers::ledgerShown;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string text(const Figures& f) {
    std::string out;
    for (int64_t v : f) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// The periods every run asks for.
struct Periods {
    orvexTDateTime quarterFrom = orvexTDateTime(2024, 4, 1, 0, 0, 0);
    orvexTDateTime quarterTill = orvexTDateTime(2024, 6, 30, 23, 59, 0);
    orvexTDateTime statementDate = orvexTDateTime(2024, 10, 31, 23, 59, 0);
    int32_t year = 2024, month = 2;
    orvexTDateTime trialDates[3] = {orvexTDateTime(2023, 6, 30, 23, 59, 0), orvexTDateTime(2024, 1, 15, 23, 59, 0),
                                    orvexTDateTime(2024, 10, 31, 23, 59, 0)};
    // Set from the plan: the end of the day before the first closing and before the third; the day after the
    // latest closing; the instant of the closing at the end of the books.
    orvexTDateTime beforeClosings, afterTwo, ledgerFrom, closingAt;
    orvexTDateTime comparisonEnd = orvexTDateTime(2024, 12, 31, 23, 59, 0);
    // The end of the ledgers after the latest closing: past every voucher.
    orvexTDateTime ledgerTill = orvexTDateTime(2099, 12, 31, 23, 59, 0);
};

// Both stores, open at once.
struct Stores {
    dbDatabase& db;
    sqlite3* peer;
    const Tuned& tuned;
    const bookgen::BookPlan& plan;
    const Periods& p;
    std::map<oid_t, int> codeOf;  // account -> code
};

// The totals of a built sheet: assets, liabilities, net assets, the result since the last closing, the equity
// total.
Figures sheetFigures(const statements::Statement& sheet) {
    auto cell = [&](const QString& label, int col) -> int64_t {
        for (const auto& r : sheet)
            if (r.cells[0] == label) return centsOf(r.cells[size_t(col)]);
        fail("the sheet has no row " + label.toStdString());
    };
    return {cell(QStringLiteral("資產總額"), 3), cell(QStringLiteral("負債總額"), 3),
            cell(QStringLiteral("淨資產"), 3), cell(QStringLiteral("損益"), 2), centsOf(sheet.back().cells[3])};
}

// A leaf's balance as the statements take it: assets, liabilities and equity carry the closing's value,
// income and expense start again from zero after it. Sum of |balance|, net, then the four sheet groups.
Figures statementFigures(const std::map<int, int64_t>& byCode, const std::map<int, int64_t>& closing) {
    std::map<int, int64_t> balance = byCode;
    for (const auto& [code, value] : closing) {
        if (code / 1000 <= 3) balance[code] += value;
    }
    Figures f(6, 0);
    for (const auto& [code, value] : balance) {
        f[0] += std::llabs(value);
        f[1] += value;
        f[2 + size_t(std::min(code / 1000, 4) - 1)] += value;
    }
    return f;
}

// How a store's result is read back into figures, after its time was taken.
using Reading = std::function<Figures()>;

// ---- the engine ----

Reading engineVoucherList(Stores& s) {
    KeepPictures pictures;
    voucherlist::VoucherList list(s.db, pictures);
    voucherlist::Filter filter;
    filter.from = s.p.quarterFrom;
    filter.to = s.p.quarterTill;
    filter.listCount = QStringLiteral("10000000");  // the whole quarter
    voucherlist::QueryResult result = list.query(filter);
    if (result.badField != voucherlist::BadField::None) fail("engine: the voucher list's filter was refused");
    std::shared_ptr<const voucherlist::ListRows> rows = std::move(result.rows);
    return [rows] { return answers::voucherListFigures(*rows); };
}

// Headers, lines, sum of |line|; the dates must come in order.
Figures engineLinesInPlace(Stores& s) {
    dbQuery q;
    q = orvexTDateTime::fieldBetween("transDate", s.p.quarterFrom, s.p.quarterTill), " order by ",
    orvexTDateTime::ascending("transDate");
    const std::optional<StoredLines> stored = StoredLines::of(s.db);
    if (!stored) fail("engine: the stored lines are not laid out as the record types say");
    Figures f(3, 0);
    dbCursor<GeneralLedger> g;
    if (g.selectByQuery(q) > 0) {
        double last = -1e300;
        do {
            const double stamp = stored->header(g.getOid(), [&](oid_t, double value) {
                f[1]++;
                f[2] += std::llabs(cents(value));
            });
            if (stamp < last) fail("engine: headers out of date order");
            last = stamp;
            f[0]++;
        } while (g.stepNext());
    }
    s.db.commit();
    return f;
}

Reading engineListing(Stores& s) {
    std::shared_ptr<const LedgerListing::Rows> rows =
        LedgerListing(s.db).build(LedgerListing::initialFrom(), s.p.ledgerTill);
    if (!rows) fail("engine: the listing was cancelled");
    return [rows] { return answers::listingFigures(*rows); };
}

// Lines and the sum over leaves of |final balance|.
Figures engineListingFigures(Stores& s) {
    Figures f(2, 0);
    const LedgerListing listing(s.db);
    for (const LedgerListing::Block& b : listing.figures(LedgerListing::initialFrom(), s.p.ledgerTill)) {
        f[0] += b.lines;
        f[1] += std::llabs(cents(b.balance));
    }
    return f;
}

Figures engineSumsByAccount(Stores& s) {
    const orvexTDateTime date = s.p.statementDate;
    dbCursor<YearEnd> y;
    dbQuery lastBefore;
    lastBefore = date.fieldAtMost("transDate"), " order by ", orvexTDateTime::descending("transDate");
    orvexTDateTime closingDate;
    std::map<int, int64_t> closing;
    if (y.selectByQuery(lastBefore) > 0) {
        closingDate = y->transDate;
        dbCursor<YearEndValue> values;
        for (size_t k = 0; k < y->yearEndValues.length(); k++) {
            values.moveTo(dbReference<YearEndValue>(y->yearEndValues[k]));
            closing[s.codeOf.at(values->accCat.getOid())] = cents(values->value);
        }
    }
    dbQuery window;
    window = closingDate.fieldAfter("transDate"), " and ", date.fieldAtMost("transDate");
    // Summed by account record in a table by handle, then by code (as the tuned SQLite sums by its ids).
    const oid_t lo = s.codeOf.begin()->first, hi = s.codeOf.rbegin()->first;
    std::vector<int64_t> byAccount(hi - lo + 1, 0);
    std::vector<bool> seen(hi - lo + 1, false);
    dbCursor<GeneralLedger> g;
    dbCursor<Voucher> v;
    if (g.selectByQuery(window) > 0) {
        do {
            for (size_t k = 0; k < g->vouchers.length(); k++) {
                v.moveTo(dbReference<Voucher>(g->vouchers[k]));
                const oid_t account = v->accCat.getOid();
                if (account < lo || account > hi) fail("engine: a line on an account outside the chart");
                byAccount[account - lo] += cents(v->value);
                seen[account - lo] = true;
            }
        } while (g.next() != nullptr);
    }
    s.db.commit();
    std::map<int, int64_t> byCode;
    for (const auto& [account, code] : s.codeOf)
        if (seen[account - lo]) byCode[code] += byAccount[account - lo];
    return statementFigures(byCode, closing);
}

// Headers, lines, sum of |line|.
Figures engineMonth(Stores& s) {
    dbQuery q;
    q = "transDate.year=", s.p.year, " and transDate.month=", s.p.month;
    Figures f(3, 0);
    dbCursor<GeneralLedger> g;
    dbCursor<Voucher> v;
    if (g.selectByQuery(q) > 0) {
        do {
            f[0]++;
            for (size_t k = 0; k < g->vouchers.length(); k++) {
                v.moveTo(dbReference<Voucher>(g->vouchers[k]));
                f[1]++;
                f[2] += std::llabs(cents(v->value));
            }
        } while (g.next() != nullptr);
    }
    s.db.commit();
    return f;
}

// Rows, and over the leaves the sums of |opening| and |final balance| as shown.
Figures engineInquiry(Stores& s) {
    LedgerInquiry inquiry(s.db);
    Figures f(3, 0);
    for (const balance::Account& a : balance::BalanceCore::leafAccounts()) {
        LedgerInquiry::Listing l;
        inquiry.query(a.code, s.p.quarterFrom, s.p.quarterTill, {}, l);
        f[0] += int64_t(l.rows->rowCount());
        f[1] += std::llabs(centsOf(l.previousBalance));
        f[2] += std::llabs(centsOf(l.totalBalance));
    }
    return f;
}

// The debit and credit totals at each date.
Figures engineTrial(Stores& s) {
    TrialBalance trial(s.db);
    std::array<std::vector<int32_t>, 8> codes;
    for (const balance::Account& a : balance::BalanceCore::leafAccounts())
        codes[size_t(a.type - 1)].push_back(a.code);
    Figures f(6, 0);
    for (int d = 0; d < 3; d++) {
        for (const auto& tab : trial.query(codes, s.p.trialDates[d])) {
            for (const auto& c : tab) {
                f[size_t(2 * d)] += centsOf(c.debit);
                f[size_t(2 * d + 1)] += centsOf(c.credit);
            }
        }
    }
    return f;
}

// The net result of each month as the comparison table shows it.
Figures engineComparison(Stores& s) {
    std::vector<statements::Statement> builds;
    const statements::Comparison table = answers::profitLossComparison(
        s.db, statements::profitLossPeriods(statements::Unit::Month, 12, s.p.comparisonEnd),
        QStringLiteral("月"), builds);
    Figures f;
    for (int k = 1; k <= 12; k++) f.push_back(centsOf(table.rows.back()[k]));
    return f;
}

// The closing as its form makes it: the profit previewed, the closing computed and committed; its stored
// result and values read back (leaves, by chart index), then the closing cancelled.
Figures engineClosing(Stores& s, int equityIndex) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    yearend::ClosingService service(s.db);
    const QString profit = yearend::ClosingService::profitText(s.p.closingAt);
    if (service.close(s.p.closingAt, profit, equityIndex).has_value())
        fail("engine: the closing was refused");
    Figures f(chart.size() + 1, 0);
    {
        dbCursor<YearEnd> y;
        dbQuery q;
        q = "order by ", orvexTDateTime::descending("transDate");
        if (y.selectByQuery(q) == 0 || y->transDate.stamp != s.p.closingAt.stamp)
            fail("engine: the closing is not stored");
        f[0] = cents(y->profitLost);
        dbCursor<YearEndValue> v;
        dbCursor<AccCat> a;
        for (size_t k = 0; k < y->yearEndValues.length(); k++) {
            v.moveTo(dbReference<YearEndValue>(y->yearEndValues[k]));
            a.moveTo(v->accCat);
            const auto found = std::find_if(chart.begin(), chart.end(),
                                            [&](const bookgen::Account& c) { return c.code == a->accCode; });
            if (found == chart.end()) fail("engine: the closing holds an account outside the chart");
            f[1 + size_t(found - chart.begin())] = cents(v->value);
        }
    }
    if (service.cancel().refusal.has_value()) fail("engine: the cancel was refused");
    if (yearend::ClosingService::closingCount() != int(s.plan.closings.size()))
        fail("engine: the cancel left a closing");
    return f;
}

// Each month's label and bar, then each month's label and running total.
using ChartFigures = std::vector<std::pair<std::string, int64_t>>;

ChartFigures engineChart(Stores& s) {
    const orvexTDateTime from(2000, 1, 1, 0, 0, 0), till(2099, 12, 31, 23, 59, 0);
    const analysis::Series series = analysis::build(s.db, {analysis::ChartKind::ProfitLoss}, from, till,
                                                    analysis::PeriodUnit::Month, true, true);
    ChartFigures f;
    for (const analysis::Point& p : series.bars) f.emplace_back(p.label.toStdString(), cents(p.value));
    for (const analysis::Point& p : series.line) f.emplace_back(p.label.toStdString(), cents(p.value));
    return f;
}

// ---- SQLite ----

// Headers, lines and the sum of |line| of a statement giving a header's object id and a line's value, the
// lines of a header together; finalizes the statement.
Figures headersAndLines(sqlite3_stmt* q) {
    Figures f(3, 0);
    sqlite3_int64 last = -1;
    while (sqlite3_step(q) == SQLITE_ROW) {
        const sqlite3_int64 header = sqlite3_column_int64(q, 0);
        if (header != last) f[0]++, last = header;
        f[1]++;
        f[2] += std::llabs(cents(sqlite3_column_double(q, 1)));
    }
    sqlite3_finalize(q);
    return f;
}

Reading sqliteVoucherList(Stores& s) {
    auto held = std::make_shared<const std::vector<answers::HeldVoucher>>(
        answers::sqliteVouchers(s.peer, s.p.quarterFrom, s.p.quarterTill));
    return [held] { return answers::voucherListFigures(*held); };
}

Figures sqliteLinesInPlace(Stores& s) {
    sqlite3_stmt* q = prepare(s.peer,
        "SELECT g.oid, v.value FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
        "WHERE g.transdate BETWEEN ? AND ? ORDER BY g.transdate, g.oid, v.oid");
    sqlite3_bind_double(q, 1, s.p.quarterFrom.stamp);
    sqlite3_bind_double(q, 2, s.p.quarterTill.stamp);
    return headersAndLines(q);
}

Figures sqliteListing(Stores& s) {
    return answers::sqliteListing(s.peer, s.p.ledgerFrom, s.p.ledgerTill, nullptr);
}

// From the day after the latest closing; the opening is the closing's value for categories 1 to 3, none for
// the others. Then one walk over the lines of the range in date order, each added to its account's running
// balance.
Figures sqliteListingFigures(Stores& s) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    const std::optional<Closing> latest =
        latestClosing(s.peer, std::numeric_limits<double>::infinity(), false);
    if (!latest) fail("sqlite: the ledger needs a closing");
    const sqlite3_int64 closing = latest->oid;
    const double closingStamp = latest->stamp;
    orvexTDateTime from(closingStamp + 1.0);
    from.setTime("00:00");
    std::vector<int64_t> balances(chart.size() + 1, 0), counts(chart.size() + 1, 0);
    sqlite3_stmt* values = prepare(s.peer, "SELECT acccat, value FROM yearendvalue WHERE yearend = ?");
    sqlite3_bind_int64(values, 1, closing);
    while (sqlite3_step(values) == SQLITE_ROW) {
        const int id = sqlite3_column_int(values, 0);
        if (id >= 1 && size_t(id) <= chart.size() && chart[size_t(id - 1)].type <= 3)
            balances[size_t(id)] = cents(sqlite3_column_double(values, 1));
    }
    sqlite3_finalize(values);
    sqlite3_stmt* q = prepare(s.peer,
        "SELECT v.acccat, v.value FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
        "WHERE g.transdate BETWEEN ? AND ? ORDER BY g.transdate");
    sqlite3_bind_double(q, 1, from.stamp);
    sqlite3_bind_double(q, 2, s.p.ledgerTill.stamp);
    while (sqlite3_step(q) == SQLITE_ROW) {
        const int id = sqlite3_column_int(q, 0);
        if (id < 1 || size_t(id) > chart.size() || !chart[size_t(id - 1)].leaf) continue;
        balances[size_t(id)] += cents(sqlite3_column_double(q, 1));
        counts[size_t(id)]++;
    }
    sqlite3_finalize(q);
    Figures f(2, 0);
    for (size_t i = 0; i < chart.size(); i++) {
        if (!chart[i].leaf) continue;
        f[0] += counts[i + 1];
        f[1] += std::llabs(balances[i + 1]);
    }
    return f;
}

Figures sqliteSumsByAccount(Stores& s) {
    const std::optional<Closing> latest = latestClosing(s.peer, s.p.statementDate.stamp, false);
    const sqlite3_int64 closing = latest ? latest->oid : -1;
    const double closingStamp = latest ? latest->stamp : 0;
    std::map<int, int64_t> closingValues, byCode;
    sqlite3_stmt* values = prepare(s.peer,
        "SELECT a.acccode, CAST(round(y.value * 100) AS INTEGER) FROM yearendvalue y "
        "JOIN acccat a ON a.id = y.acccat WHERE y.yearend = ?");
    sqlite3_bind_int64(values, 1, closing);
    while (sqlite3_step(values) == SQLITE_ROW)
        closingValues[sqlite3_column_int(values, 0)] = sqlite3_column_int64(values, 1);
    sqlite3_finalize(values);
    sqlite3_stmt* window = prepare(s.peer,
        "SELECT a.acccode, SUM(CAST(round(v.value * 100) AS INTEGER)) FROM generalledger g "
        "JOIN voucher v ON v.generalledger = g.oid JOIN acccat a ON a.id = v.acccat "
        "WHERE g.transdate > ? AND g.transdate <= ? GROUP BY a.acccode");
    sqlite3_bind_double(window, 1, closingStamp);
    sqlite3_bind_double(window, 2, s.p.statementDate.stamp);
    while (sqlite3_step(window) == SQLITE_ROW)
        byCode[sqlite3_column_int(window, 0)] = sqlite3_column_int64(window, 1);
    sqlite3_finalize(window);
    return statementFigures(byCode, closingValues);
}

Figures sqliteMonth(Stores& s) {
    sqlite3_stmt* q = prepare(s.peer,
        "SELECT g.oid, v.value FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
        "WHERE CAST(strftime('%Y', g.transdate + 2415018.5) AS INTEGER) = ? "
        "AND CAST(strftime('%m', g.transdate + 2415018.5) AS INTEGER) = ? ORDER BY g.oid");
    sqlite3_bind_int(q, 1, s.p.year);
    sqlite3_bind_int(q, 2, s.p.month);
    return headersAndLines(q);
}

// The ledger inquiry of every leaf over the quarter, each report query as it stands.
Figures sqliteInquiry(Stores& s) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    sqlite3_stmt* closing = prepare(s.peer,
        "SELECT y.transdate, yv.value FROM yearendvalue yv JOIN yearend y ON y.oid = yv.yearend "
        "WHERE y.transdate <= ? AND yv.acccat = ? ORDER BY y.transdate DESC LIMIT 1");
    sqlite3_stmt* after = prepare(s.peer,
        "SELECT TOTAL(v.value) FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
        "WHERE g.transdate > ? AND g.transdate <= ? AND v.acccat = ?");
    sqlite3_stmt* before = prepare(s.peer,
        "SELECT TOTAL(v.value) FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
        "WHERE g.transdate < ? AND v.acccat = ?");
    sqlite3_stmt* list = prepare(s.peer,
        "SELECT v.value FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
        "WHERE g.transdate BETWEEN ? AND ? AND v.acccat = ? ORDER BY g.transdate, g.id, v.oid");
    const double dayBefore = balance::endOfDayBefore(s.p.quarterFrom).stamp;
    Figures f(3, 0);
    for (size_t i = 0; i < chart.size(); i++) {
        if (!chart[i].leaf) continue;
        const int id = int(i) + 1, type = chart[i].type;
        double opening = 0.0;
        sqlite3_bind_double(closing, 1, s.p.quarterFrom.stamp);
        sqlite3_bind_int(closing, 2, id);
        if (sqlite3_step(closing) == SQLITE_ROW) {
            const double when = sqlite3_column_double(closing, 0);
            opening = type > 3 ? 0.0 : sqlite3_column_double(closing, 1);
            sqlite3_bind_double(after, 1, when);
            sqlite3_bind_double(after, 2, dayBefore);
            sqlite3_bind_int(after, 3, id);
            if (sqlite3_step(after) == SQLITE_ROW) opening += sqlite3_column_double(after, 0);
            sqlite3_reset(after);
        } else {
            sqlite3_bind_double(before, 1, s.p.quarterFrom.stamp);
            sqlite3_bind_int(before, 2, id);
            if (sqlite3_step(before) == SQLITE_ROW) opening += sqlite3_column_double(before, 0);
            sqlite3_reset(before);
        }
        sqlite3_reset(closing);
        double running = opening;
        sqlite3_bind_double(list, 1, s.p.quarterFrom.stamp);
        sqlite3_bind_double(list, 2, s.p.quarterTill.stamp);
        sqlite3_bind_int(list, 3, id);
        while (sqlite3_step(list) == SQLITE_ROW) {
            running += sqlite3_column_double(list, 0);
            f[0]++;
        }
        sqlite3_reset(list);
        f[1] += std::llabs(ledgerShown(type, cents(opening)));
        f[2] += std::llabs(ledgerShown(type, cents(running)));
    }
    for (sqlite3_stmt* st : {closing, after, before, list}) sqlite3_finalize(st);
    return f;
}

// The trial balance at three dates: the latest closing strictly before T, the lines after it up to T.
Figures sqliteTrial(Stores& s) {
    Figures f(6, 0);
    for (int d = 0; d < 3; d++) {
        for (const auto& [id, value] : trialBalances(s.peer, s.p.trialDates[d].stamp)) {
            const int64_t c = cents(value);
            if (c > 0) f[size_t(2 * d)] += c;
            if (c < 0) f[size_t(2 * d + 1)] += -c;
        }
    }
    return f;
}

Figures sqliteSheet(Stores& s, const orvexTDateTime& at) {
    const auto totals = sheetTotals(s.peer, at.stamp);
    return Figures(totals.begin(), totals.end());
}

Figures sqliteComparison(Stores& s) {
    sqlite3_stmt* net = prepare(s.peer,
        "SELECT SUM(CAST(ROUND(v.value * 100) AS INTEGER)) FROM generalledger g "
        "JOIN voucher v ON v.generalledger = g.oid JOIN acccat a ON a.id = v.acccat "
        "WHERE g.transdate BETWEEN ? AND ? AND a.type > 3");
    Figures f;
    for (const auto& period : statements::profitLossPeriods(statements::Unit::Month, 12, s.p.comparisonEnd)) {
        sqlite3_bind_double(net, 1, period.from.stamp);
        sqlite3_bind_double(net, 2, period.to.stamp);
        if (sqlite3_step(net) != SQLITE_ROW) fail("sqlite: monthly net");
        f.push_back(-sqlite3_column_int64(net, 0));
        sqlite3_reset(net);
    }
    sqlite3_finalize(net);
    return f;
}

// The same closing: the latest closing's values plus one grouped sum of the lines since it, the result on the
// equity account; stored, then removed again, each step in its own transaction.
Figures sqliteClosing(Stores& s, int equity) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    sqlite3* db = s.peer;
    sql(db, "BEGIN");
    const std::optional<Closing> previous = latestClosing(db, std::numeric_limits<double>::infinity(), false);
    const sqlite3_int64 latest = previous ? previous->oid : 0;
    const double after = previous ? previous->stamp : -1e300;
    if (latest != 0 && after >= s.p.closingAt.stamp) fail("sqlite: the closing is not after the latest");
    std::vector<int64_t> values(chart.size(), 0);
    if (latest != 0) {
        sqlite3_stmt* q =
            prepare(db, "SELECT acccat, CAST(ROUND(value * 100) AS INTEGER) FROM yearendvalue WHERE yearend = ?");
        sqlite3_bind_int64(q, 1, latest);
        while (sqlite3_step(q) == SQLITE_ROW) values[size_t(sqlite3_column_int(q, 0) - 1)] += sqlite3_column_int64(q, 1);
        sqlite3_finalize(q);
    }
    int64_t profitLost = 0;
    {
        sqlite3_stmt* q = prepare(db,
            "SELECT v.acccat, SUM(CAST(ROUND(v.value * 100) AS INTEGER)) FROM generalledger g "
            "JOIN voucher v ON v.generalledger = g.oid WHERE g.transdate > ? AND g.transdate <= ? "
            "GROUP BY v.acccat");
        sqlite3_bind_double(q, 1, after);
        sqlite3_bind_double(q, 2, s.p.closingAt.stamp);
        while (sqlite3_step(q) == SQLITE_ROW) {
            const size_t account = size_t(sqlite3_column_int(q, 0) - 1);
            const int64_t sum = sqlite3_column_int64(q, 1);
            values[account] += sum;
            if (chart[account].type > 3) profitLost += sum;
        }
        sqlite3_finalize(q);
    }
    values[size_t(equity)] += profitLost;
    sqlite3_stmt* ye = prepare(db, "INSERT INTO yearend(transdate, profitlost) VALUES(?, ?)");
    sqlite3_bind_double(ye, 1, s.p.closingAt.stamp);
    sqlite3_bind_double(ye, 2, double(profitLost) / 100.0);
    step(ye);
    sqlite3_finalize(ye);
    const sqlite3_int64 closing = sqlite3_last_insert_rowid(db);
    sqlite3_stmt* yv = prepare(db, "INSERT INTO yearendvalue(acccat, value, yearend) VALUES(?, ?, ?)");
    Figures f(chart.size() + 1, 0);
    f[0] = profitLost;
    for (size_t i = 0; i < chart.size(); i++) {
        if (!chart[i].leaf) continue;
        f[1 + i] = values[i];
        sqlite3_bind_int(yv, 1, int(i) + 1);
        sqlite3_bind_double(yv, 2, double(values[i]) / 100.0);
        sqlite3_bind_int64(yv, 3, closing);
        step(yv);
    }
    sqlite3_finalize(yv);
    sql(db, "COMMIT");

    sql(db, "BEGIN");
    sqlite3_stmt* del = prepare(db, "DELETE FROM yearendvalue WHERE yearend = ?");
    sqlite3_bind_int64(del, 1, closing);
    step(del);
    sqlite3_finalize(del);
    del = prepare(db, "DELETE FROM yearend WHERE oid = ?");
    sqlite3_bind_int64(del, 1, closing);
    step(del);
    sqlite3_finalize(del);
    sql(db, "COMMIT");
    return f;
}

ChartFigures sqliteChart(Stores& s) {
    const orvexTDateTime from(2000, 1, 1, 0, 0, 0), till(2099, 12, 31, 23, 59, 0);
    sqlite3_stmt* q = prepare(s.peer,
        "SELECT strftime('%Y%m', g.transdate + 2415018.5) AS period, -SUM(v.value) FROM generalledger g "
        "JOIN voucher v ON v.generalledger = g.oid JOIN acccat a ON a.id = v.acccat "
        "WHERE g.transdate BETWEEN ? AND ? AND a.type > 3 GROUP BY period ORDER BY period");
    sqlite3_bind_double(q, 1, from.stamp);
    sqlite3_bind_double(q, 2, till.stamp);
    ChartFigures bars, line;
    double running = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
        const std::string period = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        const double value = sqlite3_column_double(q, 1);
        running += value;
        const std::string month = std::to_string(std::stoi(period.substr(4)));
        bars.emplace_back(month, cents(value));
        line.emplace_back(month, cents(running));
    }
    sqlite3_finalize(q);
    bars.insert(bars.end(), line.begin(), line.end());
    return bars;
}

// ---- the tuned SQLite ----
// Each question asked the fastest way found: the lines of a window of headers through the date index, in one
// statement prepared once, and whatever they add up to added in C++ by the account's id; sums in whole cents.

namespace tuned {

std::optional<double> stampOf(const std::optional<Closing>& c) {
    return c ? std::optional<double>(c->stamp) : std::nullopt;
}

// The same list as the plain peer's, from one walk over the quarter's headers with their lines (a header's
// debit total added up in C++), equal dates then put in number order, highest first.
Reading voucherList(Stores& s) {
    sqlite3_stmt* q = s.tuned.statement(
        "SELECT g.oid, g.id, g.transdate, g.remark, v.value FROM generalledger g JOIN voucher v "
        "ON v.generalledger = g.oid WHERE g.transdate BETWEEN ? AND ? ORDER BY g.transdate");
    sqlite3_bind_double(q, 1, s.p.quarterFrom.stamp);
    sqlite3_bind_double(q, 2, s.p.quarterTill.stamp);
    auto held = std::make_shared<std::vector<answers::HeldVoucher>>();
    while (sqlite3_step(q) == SQLITE_ROW) {
        const sqlite3_int64 oid = sqlite3_column_int64(q, 0);
        if (held->empty() || held->back().oid != oid) {
            const auto* remark = reinterpret_cast<const char*>(sqlite3_column_text(q, 3));
            held->push_back({oid, sqlite3_column_int(q, 1), sqlite3_column_double(q, 2), 0.0,
                             remark != nullptr ? remark : ""});
        }
        const double value = sqlite3_column_double(q, 4);
        if (value > 0) held->back().debit += value;
    }
    sqlite3_reset(q);
    const auto order = [](const answers::HeldVoucher& a, const answers::HeldVoucher& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.number > b.number;
    };
    if (!std::is_sorted(held->begin(), held->end(), order)) std::stable_sort(held->begin(), held->end(), order);
    return [held] { return answers::voucherListFigures(*held); };
}

Figures linesInPlace(Stores& s) {
    sqlite3_stmt* q = s.tuned.statement(
        "SELECT g.oid, g.transdate, v.value FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
        "WHERE g.transdate BETWEEN ? AND ? ORDER BY g.transdate");
    sqlite3_bind_double(q, 1, s.p.quarterFrom.stamp);
    sqlite3_bind_double(q, 2, s.p.quarterTill.stamp);
    Figures f(3, 0);
    sqlite3_int64 last = -1;
    double lastStamp = -1e300;
    while (sqlite3_step(q) == SQLITE_ROW) {
        const sqlite3_int64 header = sqlite3_column_int64(q, 0);
        if (header != last) {
            const double stamp = sqlite3_column_double(q, 1);
            if (stamp < lastStamp) fail("tuned: headers out of date order");
            f[0]++, last = header, lastStamp = stamp;
        }
        f[1]++;
        f[2] += std::llabs(cents(sqlite3_column_double(q, 2)));
    }
    sqlite3_reset(q);
    return f;
}

Reading listing(Stores& s) {
    auto held = std::make_shared<const answers::HeldListing>(answers::tunedListing(s.tuned, s.p.ledgerFrom, s.p.ledgerTill));
    return [held] { return held->figures(); };
}

// The latest closing's values (categories 1 to 3), then one walk over the range's lines into each leaf's
// running balance.
Figures listingFigures(Stores& s) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    const std::optional<Closing> latest = s.tuned.latest(HUGE_VAL, false);
    if (!latest) fail("tuned: the ledger needs a closing");
    std::vector<int64_t> balances(chart.size() + 1, 0), counts(chart.size() + 1, 0);
    s.tuned.closingValues(latest->oid, [&](int id, double value) {
        if (s.tuned.type(id) >= 1 && s.tuned.type(id) <= 3) balances[size_t(id)] = cents(value);
    });
    s.tuned.lines(s.p.ledgerFrom.stamp, s.p.ledgerTill.stamp, [&](double, int id, double value) {
        if (s.tuned.type(id) == 0) return;
        balances[size_t(id)] += cents(value);
        counts[size_t(id)]++;
    });
    Figures f(2, 0);
    for (size_t i = 0; i < chart.size(); i++) {
        if (!chart[i].leaf) continue;
        f[0] += counts[i + 1];
        f[1] += std::llabs(balances[i + 1]);
    }
    return f;
}

Figures sumsByAccount(Stores& s) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    const std::optional<Closing> latest = s.tuned.latest(s.p.statementDate.stamp, false);
    std::map<int, int64_t> closing, byCode;
    if (latest) {
        s.tuned.closingValues(latest->oid, [&](int id, double value) {
            closing[chart[size_t(id - 1)].code] = cents(value);
        });
    }
    std::vector<int64_t> byId(chart.size() + 1, 0);
    std::vector<bool> seen(chart.size() + 1, false);
    s.tuned.linesAfter(stampOf(latest), s.p.statementDate.stamp, [&](double, int id, double value) {
        byId[size_t(id)] += cents(value);
        seen[size_t(id)] = true;
    });
    for (size_t id = 1; id <= chart.size(); id++)
        if (seen[id]) byCode[chart[id - 1].code] = byId[id];
    return statementFigures(byCode, closing);
}

// The row asks for the vouchers by their date's year and month: the headers' dates are read from the date
// index and the year and month computed in C++, as the engine's query computes them; the lines of each
// header found through the index on a line's header.
Figures month(Stores& s) {
    sqlite3_stmt* headers = s.tuned.statement("SELECT oid, transdate FROM generalledger");
    sqlite3_stmt* lines = s.tuned.statement("SELECT value FROM voucher WHERE generalledger = ?");
    Figures f(3, 0);
    while (sqlite3_step(headers) == SQLITE_ROW) {
        const orvexTDateTime date(sqlite3_column_double(headers, 1));
        if (date.year() != s.p.year || date.month() != s.p.month) continue;
        f[0]++;
        sqlite3_bind_int64(lines, 1, sqlite3_column_int64(headers, 0));
        while (sqlite3_step(lines) == SQLITE_ROW) {
            f[1]++;
            f[2] += std::llabs(cents(sqlite3_column_double(lines, 0)));
        }
        sqlite3_reset(lines);
    }
    sqlite3_reset(headers);
    return f;
}

// Each leaf's inquiry on its own, as the ledger asks for one account: its opening from the latest closing at
// or before the quarter (every closing holds every leaf) and its lines up to the end of the quarter, from one
// walk over the window with the account compared in SQL.
Figures inquiry(Stores& s) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    sqlite3_stmt* q = s.tuned.statement(
        "SELECT g.transdate, v.value FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
        "WHERE g.transdate BETWEEN ? AND ? AND v.acccat = ?");
    const std::optional<Closing> latest = s.tuned.latest(s.p.quarterFrom.stamp, false);
    std::vector<double> closing(chart.size() + 1, 0.0);
    if (latest) s.tuned.closingValues(latest->oid, [&](int id, double value) { closing[size_t(id)] = value; });
    const double dayBefore = balance::endOfDayBefore(s.p.quarterFrom).stamp;
    const double openFrom = latest ? std::nextafter(latest->stamp, HUGE_VAL) : -HUGE_VAL;
    const double openTill = latest ? dayBefore : std::nextafter(s.p.quarterFrom.stamp, -HUGE_VAL);
    Figures f(3, 0);
    for (size_t i = 0; i < chart.size(); i++) {
        if (!chart[i].leaf) continue;
        const int id = int(i) + 1, type = chart[i].type;
        double opening = type > 3 ? 0.0 : closing[size_t(id)], running = 0.0;
        sqlite3_bind_double(q, 1, openFrom);
        sqlite3_bind_double(q, 2, s.p.quarterTill.stamp);
        sqlite3_bind_int(q, 3, id);
        while (sqlite3_step(q) == SQLITE_ROW) {
            const double stamp = sqlite3_column_double(q, 0), value = sqlite3_column_double(q, 1);
            if (stamp <= openTill) {
                opening += value;
            } else if (stamp >= s.p.quarterFrom.stamp) {
                running += value;
                f[0]++;
            }
        }
        sqlite3_reset(q);
        f[1] += std::llabs(ledgerShown(type, cents(opening)));
        f[2] += std::llabs(ledgerShown(type, cents(opening + running)));
    }
    return f;
}

Figures trial(Stores& s) {
    Figures f(6, 0);
    for (int d = 0; d < 3; d++) {
        for (int64_t c : s.tuned.trialBalances(s.p.trialDates[d].stamp)) {
            if (c > 0) f[size_t(2 * d)] += c;
            if (c < 0) f[size_t(2 * d + 1)] += -c;
        }
    }
    return f;
}

Figures sheet(Stores& s, const orvexTDateTime& at) {
    const auto totals = s.tuned.sheetTotals(at.stamp);
    return Figures(totals.begin(), totals.end());
}

// The twelve months in one walk over their lines, each line added to its month's totals.
Figures comparison(Stores& s) {
    std::vector<std::pair<double, double>> periods;
    for (const auto& p : statements::profitLossPeriods(statements::Unit::Month, 12, s.p.comparisonEnd))
        periods.emplace_back(p.from.stamp, p.to.stamp);
    Figures f;
    for (const auto& t : s.tuned.totalsByCategory(periods)) f.push_back(-(t[4] + t[5] + t[6] + t[7] + t[8]));
    return f;
}

// The latest closing's values plus the lines since it, added up in C++; stored, then removed again, each in
// its own transaction, through statements prepared once.
Figures closing(Stores& s, int equity) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    sqlite3* db = s.tuned.db();
    sqlite3_stmt* begin = s.tuned.statement("BEGIN");
    sqlite3_stmt* commit = s.tuned.statement("COMMIT");
    step(begin);
    const std::optional<Closing> previous = s.tuned.latest(HUGE_VAL, false);
    if (previous && previous->stamp >= s.p.closingAt.stamp) fail("tuned: the closing is not after the latest");
    std::vector<int64_t> values(chart.size() + 1, 0);
    if (previous) s.tuned.closingValues(previous->oid, [&](int id, double value) { values[size_t(id)] += cents(value); });
    int64_t profitLost = 0;
    s.tuned.linesAfter(stampOf(previous), s.p.closingAt.stamp, [&](double, int id, double value) {
        const int64_t c = cents(value);
        values[size_t(id)] += c;
        if (s.tuned.type(id) > 3) profitLost += c;
    });
    values[size_t(equity) + 1] += profitLost;
    sqlite3_stmt* ye = s.tuned.statement("INSERT INTO yearend(transdate, profitlost) VALUES(?, ?)");
    sqlite3_bind_double(ye, 1, s.p.closingAt.stamp);
    sqlite3_bind_double(ye, 2, double(profitLost) / 100.0);
    step(ye);
    const sqlite3_int64 closing = sqlite3_last_insert_rowid(db);
    sqlite3_stmt* yv = s.tuned.statement("INSERT INTO yearendvalue(acccat, value, yearend) VALUES(?, ?, ?)");
    Figures f(chart.size() + 1, 0);
    f[0] = profitLost;
    for (size_t i = 0; i < chart.size(); i++) {
        if (!chart[i].leaf) continue;
        f[1 + i] = values[i + 1];
        sqlite3_bind_int(yv, 1, int(i) + 1);
        sqlite3_bind_double(yv, 2, double(values[i + 1]) / 100.0);
        sqlite3_bind_int64(yv, 3, closing);
        step(yv);
    }
    step(commit);

    step(begin);
    sqlite3_stmt* del = s.tuned.statement("DELETE FROM yearendvalue WHERE yearend = ?");
    sqlite3_bind_int64(del, 1, closing);
    step(del);
    del = s.tuned.statement("DELETE FROM yearend WHERE oid = ?");
    sqlite3_bind_int64(del, 1, closing);
    step(del);
    step(commit);
    return f;
}

// One walk over every line of categories 4 to 8, each added to its month (computed in C++ from its header's
// date, once a header).
ChartFigures chart(Stores& s) {
    const orvexTDateTime from(2000, 1, 1, 0, 0, 0), till(2099, 12, 31, 23, 59, 0);
    std::map<int, int64_t> byMonth;  // year * 100 + month -> the bar, in cents
    double lastStamp = std::nan("");
    int64_t* bar = nullptr;
    s.tuned.linesAfter(std::nextafter(from.stamp, -HUGE_VAL), till.stamp, [&](double stamp, int id, double value) {
        if (s.tuned.type(id) <= 3) return;
        if (stamp != lastStamp) {
            const orvexTDateTime d(stamp);
            bar = &byMonth[d.year() * 100 + d.month()];
            lastStamp = stamp;
        }
        *bar -= cents(value);
    });
    ChartFigures bars, line;
    int64_t running = 0;
    for (const auto& [period, value] : byMonth) {
        running += value;
        bars.emplace_back(std::to_string(period % 100), value);
        line.emplace_back(std::to_string(period % 100), running);
    }
    bars.insert(bars.end(), line.begin(), line.end());
    return bars;
}

}  // namespace tuned

// ---- the rows ----

// The least ratios wanted of every row but the load: to SQLite as first written, and to the tuned SQLite.
constexpr double kTarget = 2.0, kTunedTarget = 1.5;

// The rows run: those whose name holds this text.
std::string onlyRows;
// Written before every row's name: the size of the books ("100k ", "1M "), so that the rows of two sizes in
// one log stay apart (scripts/bench_summary.py matches rows by their text without its numbers).
std::string sizeLabel;

std::string labelOf(int n) {
    if (n >= 1000000 && n % 1000000 == 0) return std::to_string(n / 1000000) + "M ";
    if (n >= 1000 && n % 1000 == 0) return std::to_string(n / 1000) + "k ";
    return std::to_string(n) + " ";
}

// Runs one row in alternating rounds of the three stores, prints it and checks that the stores agree; `show`
// prints what they agree on. Returns whether the targets were met.
template <typename Answer>
bool pairedRow(const char* what, int rounds, bool quick, const bench::TimedAnswer<Answer>& engine,
               const bench::TimedAnswer<Answer>& sqlite, const bench::TimedAnswer<Answer>& tunedSqlite,
               const std::function<std::string(const Answer&)>& show) {
    if (std::string(what).find(onlyRows) == std::string::npos) return true;
    const bench::PairedAnswers<Answer> r = bench::runPairedAnswers<Answer>(rounds, {engine, sqlite, tunedSqlite});
    const bool met = bench::printPeersRow((sizeLabel + what).c_str(), r.times[0],
                                          {{"SQLite", &r.times[1], kTarget}, {"tuned", &r.times[2], kTunedTarget}},
                                          !quick);
    for (const Answer& a : r.answers)
        if (a == Answer(a.size())) fail(std::string(what) + ": empty figures");
    std::printf("    %s\n", show(r.answers[0]).c_str());
    const char* peers[] = {"", "SQLite", "the tuned SQLite"};
    for (size_t k = 1; k < 3; k++) {
        if (!(r.answers[0] == r.answers[k]))
            fail(std::string(what) + ": the engine gives " + show(r.answers[0]) + ", " + peers[k] + " " +
                 show(r.answers[k]));
    }
    return met;
}

bool figuresRow(const char* what, int rounds, bool quick, Stores& s, Figures (*engine)(Stores&),
                Figures (*sqlite)(Stores&), Figures (*tunedSqlite)(Stores&)) {
    return pairedRow<Figures>(what, rounds, quick, bench::whole<Figures>([&] { return engine(s); }),
                              bench::whole<Figures>([&] { return sqlite(s); }),
                              bench::whole<Figures>([&] { return tunedSqlite(s); }), text);
}

// A row whose stores' results are read back into figures after the clock stopped.
bool readBackRow(const char* what, int rounds, bool quick, Stores& s, Reading (*engine)(Stores&),
                 Reading (*sqlite)(Stores&), Reading (*tunedSqlite)(Stores&)) {
    return pairedRow<Figures>(
        what, rounds, quick, [&] { return engine(s); }, [&] { return sqlite(s); }, [&] { return tunedSqlite(s); },
        text);
}

// Loads the three stores into new files in alternating rounds; the files of the last round stay. The tuned
// SQLite's load ends with ANALYZE, timed with it.
void loadRow(const std::string& folder, const bookgen::BookPlan& plan, int rounds, int64_t tunedBytes) {
    const std::string orv = folder + "/books.orv", db = folder + "/books.db", tunedDb = folder + "/tuned.db";
    const auto sqliteLoad = [&](const std::string& path, bool tuned) {
        for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path + end);
        sqlite3* peer = nullptr;
        if (sqlite3_open(path.c_str(), &peer) != SQLITE_OK) fail("sqlite open");
        if (tuned) tune(peer, tunedBytes);
        createSchema(peer, false);
        loadBooks(peer, plan);
        if (tuned) sql(peer, "ANALYZE");
        sqlite3_close(peer);
    };
    const bench::PairedTimes t = bench::runAlternating(
        rounds, {[&](int) {
                     std::filesystem::remove(orv);
                     bookgen::BooksFile books(orv);
                     bookgen::writeBooks(books.db(), plan);
                     books.close();
                 },
                 [&](int) { sqliteLoad(db, false); }, [&](int) { sqliteLoad(tunedDb, true); }});
    bench::printPeersRow((sizeLabel + "load (commit every 1,000 vouchers, new files)").c_str(), t.blocks[0],
                         {{"SQLite", &t.blocks[1]}, {"tuned", &t.blocks[2]}}, false);
}

// ---- growth with the size of the books ----

// The bulk load and the general-ledger listing on the engine alone, at each size of `sizes` in turn (each in
// new files, the last size's removed before the next is written): the load's time per line, and the median of
// `rounds` listings (LedgerListing::build, as in the rows above) per line listed, each with its ratio to the
// size before. Target: the listing's time per line at the largest size within 1.5 times its time at the size
// before it. Returns whether it was met.
bool growthRows(const std::string& folder, const std::vector<int>& sizes, int rounds, bool quick) {
    std::printf("growth with the size of the books, the engine alone (load: commit every 1,000 vouchers, new "
                "file; listing: median of %d)\n", rounds);
    std::printf("  %9s %9s %10s %12s %6s %10s %11s %10s %6s\n", "vouchers", "lines", "load s", "load us/line",
                "x", "listed", "listing ms", "ns/line", "x");
    double lastLoad = 0, lastListing = 0;
    bool met = true;
    for (size_t k = 0; k < sizes.size(); k++) {
        bookgen::BookOptions options;
        options.vouchers = sizes[k];
        options.closings = 3;
        options.seed = 20240101;
        const bookgen::BookPlan plan = bookgen::planBooks(options);
        size_t lines = 0;
        for (const auto& v : plan.vouchers) lines += v.lines.size();
        const std::string path = folder + "/growth.orv";
        std::filesystem::remove(path);
        const auto start = std::chrono::steady_clock::now();
        bookgen::BooksFile books(path);
        bookgen::writeBooks(books.db(), plan);
        const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<double> times;
        size_t listed = 0;
        for (int r = 0; r < rounds; r++) {
            const auto t = std::chrono::steady_clock::now();
            const std::shared_ptr<const LedgerListing::Rows> rows =
                LedgerListing(books.db()).build(LedgerListing::initialFrom(), orvexTDateTime(2099, 12, 31, 23, 59, 0));
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
            if (!rows) fail("engine: the listing was cancelled");
            listed = rows->lineCount();
        }
        books.close();
        const double listing = bench::spreadOf(times).median;
        const double loadPerLine = load / double(lines), listingPerLine = listing / double(std::max<size_t>(listed, 1));
        char loadGrowth[16] = "", listingGrowth[16] = "";
        if (k > 0) {
            std::snprintf(loadGrowth, sizeof loadGrowth, "x%.2f", loadPerLine / lastLoad);
            std::snprintf(listingGrowth, sizeof listingGrowth, "x%.2f", listingPerLine / lastListing);
        }
        const bool last = k + 1 == sizes.size() && k > 0;
        const bool within = !last || listingPerLine <= 1.5 * lastListing;
        met = met && within;
        std::printf("  %9d %9zu %10.2f %12.2f %6s %10zu %11.2f %10.1f %6s%s\n", sizes[k], lines, load,
                    loadPerLine * 1e6, loadGrowth, listed, listing * 1e3, listingPerLine * 1e9, listingGrowth,
                    !last ? "" : quick ? "  (target: at most x1.5)" : within ? "  (target: at most x1.5) met"
                                                                           : "  (target: at most x1.5) MISSED");
        lastLoad = loadPerLine;
        lastListing = listingPerLine;
    }
    std::filesystem::remove(folder + "/growth.orv");
    return met;
}

int run(const std::string& folder, int n, int rounds, bool quick) {
    bookgen::BookOptions options;
    options.vouchers = n;
    options.closings = 3;
    options.seed = 20240101;
    const bookgen::BookPlan plan = bookgen::planBooks(options);
    size_t lines = 0;
    for (const auto& v : plan.vouchers) lines += v.lines.size();
    Periods p;
    if (plan.closings.size() < 3) fail("the plan needs three closings");
    p.beforeClosings = orvexTDateTime(std::floor(plan.closings[0].stamp) - 1.0);
    p.beforeClosings.setTime("23:59");
    p.afterTwo = orvexTDateTime(std::floor(plan.closings[2].stamp) - 1.0);
    p.afterTwo.setTime("23:59");
    p.ledgerFrom = orvexTDateTime(std::floor(plan.closings.back().stamp) + 1.0);
    p.ledgerFrom.setTime("00:00");
    p.closingAt = orvexTDateTime(std::floor(plan.options.till.stamp));
    p.closingAt.setTime("23:59");

    std::printf("books benchmark: %d vouchers, %zu lines, %zu accounts, %zu closings (%s to %s); %d rounds, "
                "the stores taking turns in going first\n",
                n, lines, bookgen::chartOfAccounts().size(), plan.closings.size(),
                options.from.shortDateText().c_str(), options.till.shortDateText().c_str(), rounds);
    bench::printPeersHeading("engine", {"SQLite", "tuned SQLite"});
    const int64_t tunedMap = tunedBytes(lines);
    loadRow(folder, plan, quick || !onlyRows.empty() || n >= 1000000 ? 1 : 3, tunedMap);

    bookgen::BooksFile books(folder + "/books.orv");
    sqlite3* peer = nullptr;
    if (sqlite3_open((folder + "/books.db").c_str(), &peer) != SQLITE_OK) fail("sqlite open");
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closePeer(peer, sqlite3_close);
    sql(peer, "PRAGMA synchronous=FULL");
    sqlite3* tunedPeer = nullptr;
    if (sqlite3_open((folder + "/tuned.db").c_str(), &tunedPeer) != SQLITE_OK) fail("sqlite open");
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closeTuned(tunedPeer, sqlite3_close);
    tune(tunedPeer, tunedMap);
    const Tuned tunedQueries(tunedPeer);
    Stores s{books.db(), peer, tunedQueries, plan, p, {}};
    {
        dbCursor<AccCat> a;
        if (a.selectAll() == 0) fail("engine: no accounts");
        do {
            s.codeOf[a.currentRef().getOid()] = a->accCode;
        } while (a.next() != nullptr);
    }
    if (LedgerListing::initialFrom().stamp != p.ledgerFrom.stamp)
        fail("engine: the listing does not start the day after the latest closing");
    // The books were closed into one equity account; the closing form's list ends at it, selected.
    const yearend::EquityList equities = yearend::ClosingService::equityList();
    const QString equityCode =
        QString::number(bookgen::chartOfAccounts()[size_t(plan.closings.back().equity)].code);
    if (equities.selected < 0 || !equities.items[size_t(equities.selected)].startsWith(equityCode + " "))
        fail("engine: the closing account is not the one selected");
    books.db().commit();

    int missed = 0;
    auto count = [&](bool met) { missed += met ? 0 : 1; };
    count(readBackRow("voucher list of a quarter (the list's query, its rows)", rounds, quick, s,
                      engineVoucherList, sqliteVoucherList, tuned::voucherList));
    count(figuresRow("a quarter's headers by date, lines read in place", rounds, quick, s, engineLinesInPlace,
                     sqliteLinesInPlace, tuned::linesInPlace));
    count(pairedRow<Figures>("general-ledger listing of every leaf after the latest closing", rounds, quick,
                             [&] { return engineListing(s); },
                             bench::whole<Figures>([&] { return sqliteListing(s); }),
                             [&] { return tuned::listing(s); }, text));
    count(figuresRow("the listing's figures of every leaf, without texts", rounds, quick, s,
                     engineListingFigures, sqliteListingFigures, tuned::listingFigures));
    count(figuresRow("lines after a closing to a date summed by account (cursors)", rounds, quick, s,
                     engineSumsByAccount, sqliteSumsByAccount, tuned::sumsByAccount));
    count(figuresRow("one month through the date's year and month", rounds, quick, s, engineMonth,
                     sqliteMonth, tuned::month));
    count(figuresRow("ledger inquiry of every leaf over a quarter", rounds, quick, s, engineInquiry,
                     sqliteInquiry, tuned::inquiry));
    count(figuresRow("trial balance at three dates", rounds, quick, s, engineTrial, sqliteTrial, tuned::trial));
    for (const auto& [what, at] : {std::pair{"start-up balance sheet, no closing", p.beforeClosings},
                                   std::pair{"start-up balance sheet, after two closings", p.afterTwo}}) {
        count(pairedRow<Figures>(
            what, rounds, quick,
            bench::whole<Figures>(
                [&, at = at] { return sheetFigures(statements::BalanceSheet(s.db).build(at)); }),
            bench::whole<Figures>([&, at = at] { return sqliteSheet(s, at); }),
            bench::whole<Figures>([&, at = at] { return tuned::sheet(s, at); }), text));
    }
    count(figuresRow("twelve-month P&L comparison", rounds, quick, s, engineComparison, sqliteComparison, tuned::comparison));
    const int equity = plan.closings.back().equity;
    count(pairedRow<Figures>(
        "year-end closing, committed then cancelled", rounds, quick,
        bench::whole<Figures>([&] { return engineClosing(s, equities.selected); }),
        bench::whole<Figures>([&] { return sqliteClosing(s, equity); }),
        bench::whole<Figures>([&] { return tuned::closing(s, equity); }),
        [&](const Figures& f) {
            int64_t moved = 0;
            for (size_t i = 1; i < f.size(); i++) moved += std::llabs(f[i]);
            return "closing on " + p.closingAt.shortDateText() + ": profitLost " + std::to_string(f[0]) +
                   ", sum of |values| " + std::to_string(moved);
        }));
    count(pairedRow<ChartFigures>(
        "monthly P&L chart over all vouchers", rounds, quick,
        bench::whole<ChartFigures>([&] { return engineChart(s); }),
        bench::whole<ChartFigures>([&] { return sqliteChart(s); }),
        bench::whole<ChartFigures>([&] { return tuned::chart(s); }), [](const ChartFigures& f) {
            return std::to_string(f.size() / 2) + " months, last running total " +
                   std::to_string(f.back().second);
        }));
    std::printf("ratios: a peer's time / the engine's time in the same round (above 1 the engine is faster), "
                "median of the rounds; figures in cents and counts; the engine and both peers agree on every "
                "figure\n");
    const std::string verdict =
        missed == 0 ? "every target met" : std::to_string(missed) + " target(s) missed";
    if (!quick) std::printf("%s\n", verdict.c_str());
    books.close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as soon as it is timed, also into a pipe or file
    if (argc == 1) {
        // Each part in a process of its own, so that one's memory and file pages are never counted in another's.
        int status = 0;
        for (const char* part : {"100000 7", "1000000 3", "--growth"}) {
            const std::string command = std::string("\"") + argv[0] + "\" " + part;
            if (std::system(command.c_str()) != 0) status = 1;
        }
        return status;
    }
    int n = 100000, rounds = 7;
    const bool quick = std::strcmp(argv[1], "--quick") == 0, growth = std::strcmp(argv[1], "--growth") == 0;
    std::vector<int> sizes = {10000, 100000, 1000000};
    if (quick) {
        n = 1000, rounds = 2;
        sizes = {300, 3000};
    } else if (growth) {
        if (argc > 2) sizes.clear();
        for (int i = 2; i < argc; i++) sizes.push_back(std::max(10, std::atoi(argv[i])));
    } else {
        n = std::max(10, std::atoi(argv[1]));
    }
    if (!quick && !growth && argc > 2) rounds = std::max(1, std::atoi(argv[2]));
    if (!quick && !growth && argc > 3) onlyRows = argv[3];
    sizeLabel = labelOf(n);
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench-books-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "bench_books: mkdtemp %s failed\n", folder.c_str());
        return 1;
    }
    int status = 0;
    try {
        if (growth) {
            const bool met = growthRows(folder, sizes, 7, false);
            std::printf("%s\n", met ? "every target met" : "1 target(s) missed");
        } else {
            status = run(folder, n, rounds, quick);
            if (quick) growthRows(folder, sizes, 1, true);
        }
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "bench_books: %s\n", ex.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
