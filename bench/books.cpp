// The books scenario on the program's own record types and the fixture builder's books, against SQLite holding
// an equivalent schema and the same rows, in one run:
//   - load: the chart, N vouchers of two to five lines and three closings, committed every 1,000 vouchers;
//   - voucher list of a quarter: the list's own query (voucherlist::VoucherList::query, as the voucher list
//     form runs it) over a quarter in date order, every voucher listed with its date, number, remark and
//     debit total (the list makes a row's texts when it is shown); SQLite selects the same headers with
//     their debit totals in the same order and keeps the same columns;
//   - ledger of every leaf account after the latest closing, as the general-ledger listing from the day after
//     the closing shows it: the opening (the closing's value for categories 1 to 3, none for the others),
//     then the lines from that day on with a running balance; every leaf's line count and final balance. The
//     engine side is the listing the general-ledger listing form builds (LedgerListing::build: every line
//     with its voucher's date and number and its description, grouped by leaf); SQLite reads the same
//     columns of the lines of the range once, by account, then date and number, adding each line to its
//     account's running balance;
//   - trial balance and balance sheet up to a date: one pass over the headers after the latest closing at or
//     before the date, summing the lines by account, added to the closing's values;
//   - one month through the date's method fields year and month (SQLite: strftime on the stamp as a Julian
//     day, stamp + 2415018.5);
//   - run by the ledger services themselves: the ledger inquiry of every leaf over a quarter (opening balance,
//     lines, running and final balance) and the trial balance of every leaf at three dates; SQLite answers
//     each report's per-account queries with the same indexes (none on a line's account).
//   - the monthly profit-and-loss chart over every voucher (bars and running total), after the rows above;
//   - the balance sheet that start-up builds (every row of the statement) at a date before the first closing
//     and at one after two closings, and a twelve-month profit-and-loss comparison (twelve whole statements);
//     SQLite computes the same totals with grouped sums over the same indexes.
//   - a year-end closing at the end of the books by the closing service, committed and then cancelled;
//     SQLite computes, stores and removes the same values.
// The engine's queries are written with the date pieces of the date type. Every figure is in whole cents and
// the two stores must agree on all of them; the ratios (SQLite time / engine time) are printed. The voucher
// list, the ledger of every leaf and the ledger inquiry have a target, at least 2 x SQLite: their rows say
// "met" or "MISSED" after it (the quick run says neither).
//
//   bench_books            100,000 vouchers (make bench)
//   bench_books --quick    1,000 vouchers (make test)
//   bench_books <n>        n vouchers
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
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "amount.h"
#include "analysis_series.h"
#include "balance_core.h"
#include "books_file.h"
#include "books_fixture.h"
#include "ledger_inquiry.h"
#include "ledger_listing.h"
#include "records.h"
#include "sqlite_books.h"
#include "trial_balance.h"
#include "voucher_list.h"
#include "voucher_save.h"
#include "year_end.h"
#include "statements.h"

using namespace orvex;
using namespace sqlitebooks;
using Steady = std::chrono::steady_clock;

namespace {

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

int64_t cents(double value) { return std::llround(value * 100.0); }

// What each query gives, in whole cents; the two stores must agree on every figure.
struct Figures {
    int64_t listHeaders = 0, listDebit = 0;
    int64_t ledgerLines = 0, ledgerBalances = 0;  // sum over leaves of |final running balance|
    int64_t trialAbs = 0, trialNet = 0;
    int64_t sheet[4] = {};  // assets, liabilities, equity, profit of the window
    int64_t monthHeaders = 0, monthLines = 0, monthAbs = 0;
    int64_t inquiryRows = 0, inquiryOpenings = 0, inquiryFinals = 0;  // sums of |shown balance| in cents
    int64_t trialDebit[3] = {}, trialCredit[3] = {};
    // The start-up sheet before any closing and after two: assets, liabilities, net assets, the result since
    // the last closing, the equity total; the net result of each month of the comparison.
    int64_t startupNone[5] = {}, startupTwo[5] = {};
    std::vector<int64_t> monthlyNet;
    bool operator==(const Figures&) const = default;
    std::string statementsText() const {
        std::string out = "start-up sheet";
        for (const int64_t* sheet : {startupNone, startupTwo}) {
            out += " [";
            for (int i = 0; i < 5; i++) out += (i ? " " : "") + std::to_string(sheet[i]);
            out += "]";
        }
        out += "; monthly net";
        for (int64_t v : monthlyNet) out += " " + std::to_string(v);
        return out + " (cents)";
    }
    std::string text() const {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer,
                      "list %lld vouchers debit %lld; ledgers %lld lines %lld; trial %lld (net %lld); "
                      "sheet %lld %lld %lld profit %lld; month %lld vouchers %lld lines %lld (cents)",
                      (long long)listHeaders, (long long)listDebit, (long long)ledgerLines,
                      (long long)ledgerBalances, (long long)trialAbs, (long long)trialNet, (long long)sheet[0],
                      (long long)sheet[1], (long long)sheet[2], (long long)sheet[3], (long long)monthHeaders,
                      (long long)monthLines, (long long)monthAbs);
        std::string text = buffer;
        std::snprintf(buffer, sizeof buffer,
                      "; inquiry %lld rows openings %lld finals %lld; trial debit/credit %lld/%lld %lld/%lld "
                      "%lld/%lld",
                      (long long)inquiryRows, (long long)inquiryOpenings, (long long)inquiryFinals,
                      (long long)trialDebit[0], (long long)trialCredit[0], (long long)trialDebit[1],
                      (long long)trialCredit[1], (long long)trialDebit[2], (long long)trialCredit[2]);
        return text + buffer;
    }
};

struct Times {
    double load = 0, list = 0, ledger = 0, statements = 0, month = 0, inquiry = 0, trial = 0;
    double startupNone = 0, startupTwo = 0, monthlyComparison = 0;
};

// The periods every run asks for.
struct Periods {
    orvexTDateTime quarterFrom = orvexTDateTime(2024, 4, 1, 0, 0, 0);
    orvexTDateTime quarterTill = orvexTDateTime(2024, 6, 30, 23, 59, 0);
    orvexTDateTime statementDate = orvexTDateTime(2024, 10, 31, 23, 59, 0);
    int32_t year = 2024, month = 2;
    orvexTDateTime trialDates[3] = {orvexTDateTime(2023, 6, 30, 23, 59, 0), orvexTDateTime(2024, 1, 15, 23, 59, 0),
                                    orvexTDateTime(2024, 10, 31, 23, 59, 0)};
    // Set from the plan: the end of the day before the first closing and before the third.
    orvexTDateTime beforeClosings, afterTwo;
    orvexTDateTime comparisonEnd = orvexTDateTime(2024, 12, 31, 23, 59, 0);
    // The end of the ledgers after the latest closing: past every voucher.
    orvexTDateTime ledgerTill = orvexTDateTime(2099, 12, 31, 23, 59, 0);
};

// The ledger services show the balances of categories 2, 3, 4 and 7 negated.
int64_t ledgerShown(int type, int64_t figure) {
    return type == 2 || type == 3 || type == 4 || type == 7 ? -figure : figure;
}

int64_t centsOf(const QString& amount) {
    return std::llround(double(parseAmount(amount.toStdString())) * 100.0);
}

// The totals of a built sheet.
void sheetFigures(const statements::Statement& sheet, int64_t out[5]) {
    auto cell = [&](const QString& label, int col) -> int64_t {
        for (const auto& r : sheet)
            if (r.cells[0] == label) return centsOf(r.cells[size_t(col)]);
        fail("the sheet has no row " + label.toStdString());
    };
    out[0] = cell(QStringLiteral("資產總額"), 3);
    out[1] = cell(QStringLiteral("負債總額"), 3);
    out[2] = cell(QStringLiteral("淨資產"), 3);
    out[3] = cell(QStringLiteral("損益"), 2);
    out[4] = centsOf(sheet.back().cells[3]);
}

// A leaf's balance as the statements take it: assets, liabilities and equity carry the closing's value,
// income and expense start again from zero after it.
void addStatements(Figures& f, const std::map<int, int64_t>& byCode, const std::map<int, int64_t>& closing) {
    std::map<int, int64_t> balance = byCode;
    for (const auto& [code, value] : closing) {
        if (code / 1000 <= 3) balance[code] += value;
    }
    for (const auto& [code, value] : balance) {
        f.trialAbs += std::llabs(value);
        f.trialNet += value;
        const int type = code / 1000;
        f.sheet[std::min(type, 4) - 1] += value;
    }
}

// ---- the engine ----

Times runEngine(const std::string& folder, const bookgen::BookPlan& plan, const Periods& p, Figures& f) {
    Times t;
    bookgen::BooksFile books(folder + "/books.orv");
    dbDatabase& db = books.db();

    auto start = Steady::now();
    bookgen::writeBooks(db, plan);
    t.load = seconds(start);

    std::map<oid_t, int> codeOf;  // account -> code
    {
        dbCursor<AccCat> a;
        if (a.selectAll() == 0) fail("engine: no accounts");
        do {
            codeOf[a.currentRef().getOid()] = a->accCode;
        } while (a.next() != nullptr);
    }

    // Voucher list of a quarter, through the list's query; its rows are read for the figures after the time
    // is taken (the list makes a row's texts when it is shown).
    start = Steady::now();
    std::shared_ptr<const voucherlist::ListRows> listed;
    {
        KeepPictures pictures;
        voucherlist::VoucherList list(db, pictures);
        voucherlist::Filter filter;
        filter.from = p.quarterFrom;
        filter.to = p.quarterTill;
        filter.listCount = QStringLiteral("100000000");
        listed = list.query(filter).rows;
    }
    t.list = seconds(start);
    {
        double last = -1e300;
        for (size_t i = 0; i < listed->size(); i++) {
            const voucherlist::Row row = (*listed)[i];
            const double stamp = parseDateTime(row[0].toStdString()).stamp;
            if (stamp < last) fail("engine: voucher list out of date order");
            last = stamp;
            f.listHeaders++;
            f.listDebit += centsOf(row[3]);
        }
        db.commit();
    }

    // Ledger of every leaf after the latest closing: the general-ledger listing from the day after it, as its
    // form builds it.
    start = Steady::now();
    {
        const LedgerListing listing(db);
        const std::shared_ptr<const LedgerListing::Rows> rows = listing.build(LedgerListing::initialFrom(), p.ledgerTill);
        for (const LedgerListing::Block& b : rows->figures()) {
            f.ledgerLines += b.lines;
            f.ledgerBalances += std::llabs(cents(b.balance));
        }
    }
    t.ledger = seconds(start);

    // Trial balance and balance sheet up to a date.
    start = Steady::now();
    {
        const orvexTDateTime date = p.statementDate;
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
                closing[codeOf[values->accCat.getOid()]] = cents(values->value);
            }
        }
        dbQuery window;
        window = closingDate.fieldAfter("transDate"), " and ", date.fieldAtMost("transDate");
        std::map<int, int64_t> byCode;
        dbCursor<GeneralLedger> g;
        dbCursor<Voucher> v;
        if (g.selectByQuery(window) > 0) {
            do {
                for (size_t k = 0; k < g->vouchers.length(); k++) {
                    v.moveTo(dbReference<Voucher>(g->vouchers[k]));
                    byCode[codeOf[v->accCat.getOid()]] += cents(v->value);
                }
            } while (g.next() != nullptr);
        }
        addStatements(f, byCode, closing);
    }
    t.statements = seconds(start);

    // One month through the method fields.
    start = Steady::now();
    {
        dbQuery q;
        q = "transDate.year=", p.year, " and transDate.month=", p.month;
        dbCursor<GeneralLedger> g;
        dbCursor<Voucher> v;
        if (g.selectByQuery(q) > 0) {
            do {
                f.monthHeaders++;
                for (size_t k = 0; k < g->vouchers.length(); k++) {
                    v.moveTo(dbReference<Voucher>(g->vouchers[k]));
                    f.monthLines++;
                    f.monthAbs += std::llabs(cents(v->value));
                }
            } while (g.next() != nullptr);
        }
    }
    t.month = seconds(start);

    // The ledger inquiry of every leaf over the quarter, through the service.
    const std::vector<balance::Account> accounts = balance::BalanceCore::leafAccounts();
    start = Steady::now();
    {
        LedgerInquiry inquiry(db);
        for (const balance::Account& a : accounts) {
            LedgerInquiry::Listing l;
            inquiry.query(a.code, p.quarterFrom, p.quarterTill, {}, l);
            f.inquiryRows += int64_t(l.rows->rowCount());
            f.inquiryOpenings += std::llabs(cents(double(parseAmount(l.previousBalance.toStdString()))));
            f.inquiryFinals += std::llabs(cents(double(parseAmount(l.totalBalance.toStdString()))));
        }
    }
    t.inquiry = seconds(start);

    // The trial balance at three dates, through the service.
    start = Steady::now();
    {
        TrialBalance trial(db);
        std::array<std::vector<int32_t>, 8> codes;
        for (const balance::Account& a : accounts) codes[size_t(a.type - 1)].push_back(a.code);
        for (int d = 0; d < 3; d++) {
            for (const auto& tab : trial.query(codes, p.trialDates[d])) {
                for (const auto& c : tab) {
                    if (!c.debit.isEmpty()) f.trialDebit[d] += cents(double(parseAmount(c.debit.toStdString())));
                    if (!c.credit.isEmpty()) f.trialCredit[d] += cents(double(parseAmount(c.credit.toStdString())));
                }
            }
        }
    }
    t.trial = seconds(start);
    // The sheet start-up builds, rows included, before the first closing and after two.
    statements::BalanceSheet sheet(db);
    start = Steady::now();
    sheetFigures(sheet.build(p.beforeClosings), f.startupNone);
    t.startupNone = seconds(start);
    start = Steady::now();
    sheetFigures(sheet.build(p.afterTwo), f.startupTwo);
    t.startupTwo = seconds(start);

    // Twelve months of profit and loss, every statement whole, and the comparison table.
    start = Steady::now();
    {
        statements::ProfitLoss pl(db);
        const auto periods = statements::profitLossPeriods(statements::Unit::Month, 12, p.comparisonEnd);
        std::vector<statements::Statement> builds;
        std::vector<orvexTDateTime> ends;
        for (const auto& period : periods) {
            builds.push_back(pl.build(period.from, period.to, false));
            ends.push_back(period.to);
        }
        statements::ComparisonTexts texts;
        texts.unit = QStringLiteral("月");
        const statements::Comparison table = statements::compare(builds, ends, texts);
        for (int k = 1; k <= 12; k++) f.monthlyNet.push_back(centsOf(table.rows.back()[k]));
    }
    t.monthlyComparison = seconds(start);
    books.close();
    return t;
}

// ---- SQLite ----

Times runSqlite(const std::string& folder, const bookgen::BookPlan& plan, const Periods& p, Figures& f) {
    Times t;
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + "/books.db").c_str(), &db) != SQLITE_OK) fail("sqlite open");
    createSchema(db, false);
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    auto start = Steady::now();
    loadBooks(db, plan);
    t.load = seconds(start);

    start = Steady::now();
    {
        // What the list holds of each voucher: date, number, remark and debit total, kept for its rows.
        sqlite3_stmt* q = prepare(db,
            "SELECT g.transdate, g.id, g.remark, TOTAL(CASE WHEN v.value > 0 THEN v.value END) FROM generalledger g "
            "JOIN voucher v ON v.generalledger = g.oid WHERE g.transdate BETWEEN ? AND ? GROUP BY g.oid "
            "ORDER BY g.transdate, g.id DESC");
        sqlite3_bind_double(q, 1, p.quarterFrom.stamp);
        sqlite3_bind_double(q, 2, p.quarterTill.stamp);
        struct Held {
            double stamp, debit;
            int32_t id;
            std::string remark;
        };
        std::vector<Held> rows;
        while (sqlite3_step(q) == SQLITE_ROW) {
            const auto remark = reinterpret_cast<const char*>(sqlite3_column_text(q, 2));
            const double debit = sqlite3_column_double(q, 3);
            rows.push_back({sqlite3_column_double(q, 0), debit, sqlite3_column_int(q, 1), remark != nullptr ? remark : ""});
            f.listHeaders++;
            f.listDebit += cents(debit);
        }
        sqlite3_finalize(q);
    }
    t.list = seconds(start);

    start = Steady::now();
    {
        sqlite3_stmt* latest = prepare(db, "SELECT oid, transdate FROM yearend ORDER BY transdate DESC LIMIT 1");
        sqlite3_int64 closing = -1;
        double closingStamp = 0;
        if (sqlite3_step(latest) == SQLITE_ROW) {
            closing = sqlite3_column_int64(latest, 0);
            closingStamp = sqlite3_column_double(latest, 1);
        }
        sqlite3_finalize(latest);
        if (closing < 0) fail("sqlite: the ledger needs a closing");
        // From the day after the closing; the opening is the closing's value for categories 1 to 3, none for
        // the others. Then one walk over the lines of the range in date order, each added to its account's
        // running balance.
        orvexTDateTime from(closingStamp + 1.0);
        from.setTime("00:00");
        std::vector<int64_t> balances(chart.size() + 1, 0), counts(chart.size() + 1, 0);
        sqlite3_stmt* values = prepare(db, "SELECT acccat, value FROM yearendvalue WHERE yearend = ?");
        sqlite3_bind_int64(values, 1, closing);
        while (sqlite3_step(values) == SQLITE_ROW) {
            const int id = sqlite3_column_int(values, 0);
            if (id >= 1 && size_t(id) <= chart.size() && chart[size_t(id - 1)].type <= 3)
                balances[size_t(id)] = cents(sqlite3_column_double(values, 1));
        }
        sqlite3_finalize(values);
        // The columns the listing shows of each line: its voucher's date and number, its description.
        sqlite3_stmt* q = prepare(db,
            "SELECT v.acccat, v.value, g.transdate, g.id, v.description FROM generalledger g JOIN voucher v ON "
            "v.generalledger = g.oid WHERE g.transdate BETWEEN ? AND ? ORDER BY v.acccat, g.transdate, g.id, v.oid");
        sqlite3_bind_double(q, 1, from.stamp);
        sqlite3_bind_double(q, 2, p.ledgerTill.stamp);
        size_t bytes = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            if (sqlite3_column_text(q, 4) != nullptr) bytes += size_t(sqlite3_column_bytes(q, 4));
            const int id = sqlite3_column_int(q, 0);
            if (id < 1 || size_t(id) > chart.size() || !chart[size_t(id - 1)].leaf) continue;
            balances[size_t(id)] += cents(sqlite3_column_double(q, 1));
            counts[size_t(id)]++;
        }
        sqlite3_finalize(q);
        if (bytes == 0) fail("sqlite: the ledger's lines have no descriptions");
        for (size_t i = 0; i < chart.size(); i++) {
            if (!chart[i].leaf) continue;
            f.ledgerLines += counts[i + 1];
            f.ledgerBalances += std::llabs(balances[i + 1]);
        }
    }
    t.ledger = seconds(start);

    start = Steady::now();
    {
        sqlite3_stmt* last = prepare(db,
            "SELECT oid, transdate FROM yearend WHERE transdate <= ? ORDER BY transdate DESC LIMIT 1");
        sqlite3_bind_double(last, 1, p.statementDate.stamp);
        sqlite3_int64 closing = -1;
        double closingStamp = 0;
        if (sqlite3_step(last) == SQLITE_ROW) {
            closing = sqlite3_column_int64(last, 0);
            closingStamp = sqlite3_column_double(last, 1);
        }
        sqlite3_finalize(last);
        std::map<int, int64_t> closingValues, byCode;
        sqlite3_stmt* values = prepare(db,
            "SELECT a.acccode, CAST(round(y.value * 100) AS INTEGER) FROM yearendvalue y "
            "JOIN acccat a ON a.id = y.acccat WHERE y.yearend = ?");
        sqlite3_bind_int64(values, 1, closing);
        while (sqlite3_step(values) == SQLITE_ROW) {
            closingValues[sqlite3_column_int(values, 0)] = sqlite3_column_int64(values, 1);
        }
        sqlite3_finalize(values);
        sqlite3_stmt* window = prepare(db,
            "SELECT a.acccode, SUM(CAST(round(v.value * 100) AS INTEGER)) FROM generalledger g "
            "JOIN voucher v ON v.generalledger = g.oid JOIN acccat a ON a.id = v.acccat "
            "WHERE g.transdate > ? AND g.transdate <= ? GROUP BY a.acccode");
        sqlite3_bind_double(window, 1, closingStamp);
        sqlite3_bind_double(window, 2, p.statementDate.stamp);
        while (sqlite3_step(window) == SQLITE_ROW) {
            byCode[sqlite3_column_int(window, 0)] = sqlite3_column_int64(window, 1);
        }
        sqlite3_finalize(window);
        addStatements(f, byCode, closingValues);
    }
    t.statements = seconds(start);

    start = Steady::now();
    {
        sqlite3_stmt* q = prepare(db,
            "SELECT g.oid, v.value FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
            "WHERE CAST(strftime('%Y', g.transdate + 2415018.5) AS INTEGER) = ? "
            "AND CAST(strftime('%m', g.transdate + 2415018.5) AS INTEGER) = ? ORDER BY g.oid");
        sqlite3_bind_int(q, 1, p.year);
        sqlite3_bind_int(q, 2, p.month);
        sqlite3_int64 last = -1;
        while (sqlite3_step(q) == SQLITE_ROW) {
            const sqlite3_int64 header = sqlite3_column_int64(q, 0);
            if (header != last) f.monthHeaders++, last = header;
            f.monthLines++;
            f.monthAbs += std::llabs(cents(sqlite3_column_double(q, 1)));
        }
        sqlite3_finalize(q);
    }
    t.month = seconds(start);

    // The ledger inquiry of every leaf over the quarter, each report query as it stands.
    std::vector<size_t> leafRows;
    for (size_t i = 0; i < chart.size(); i++) {
        if (chart[i].leaf) leafRows.push_back(i);
    }
    start = Steady::now();
    {
        sqlite3_stmt* closing = prepare(db,
            "SELECT y.transdate, yv.value FROM yearendvalue yv JOIN yearend y ON y.oid = yv.yearend "
            "WHERE y.transdate <= ? AND yv.acccat = ? ORDER BY y.transdate DESC LIMIT 1");
        sqlite3_stmt* after = prepare(db,
            "SELECT TOTAL(v.value) FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
            "WHERE g.transdate > ? AND g.transdate <= ? AND v.acccat = ?");
        sqlite3_stmt* before = prepare(db,
            "SELECT TOTAL(v.value) FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
            "WHERE g.transdate < ? AND v.acccat = ?");
        sqlite3_stmt* list = prepare(db,
            "SELECT v.value FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
            "WHERE g.transdate BETWEEN ? AND ? AND v.acccat = ? ORDER BY g.transdate, g.id, v.oid");
        const double dayBefore = balance::endOfDayBefore(p.quarterFrom).stamp;
        for (size_t i : leafRows) {
            const int id = int(i) + 1, type = chart[i].type;
            double opening = 0.0;
            sqlite3_bind_double(closing, 1, p.quarterFrom.stamp);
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
                sqlite3_bind_double(before, 1, p.quarterFrom.stamp);
                sqlite3_bind_int(before, 2, id);
                if (sqlite3_step(before) == SQLITE_ROW) opening += sqlite3_column_double(before, 0);
                sqlite3_reset(before);
            }
            sqlite3_reset(closing);
            double running = opening;
            sqlite3_bind_double(list, 1, p.quarterFrom.stamp);
            sqlite3_bind_double(list, 2, p.quarterTill.stamp);
            sqlite3_bind_int(list, 3, id);
            while (sqlite3_step(list) == SQLITE_ROW) {
                running += sqlite3_column_double(list, 0);
                f.inquiryRows++;
            }
            sqlite3_reset(list);
            f.inquiryOpenings += std::llabs(ledgerShown(type, cents(opening)));
            f.inquiryFinals += std::llabs(ledgerShown(type, cents(running)));
        }
        for (sqlite3_stmt* st : {closing, after, before, list}) sqlite3_finalize(st);
    }
    t.inquiry = seconds(start);

    // The trial balance at three dates: the latest closing strictly before T, the lines after it up to T.
    start = Steady::now();
    {
        sqlite3_stmt* latest = prepare(db,
            "SELECT oid, transdate FROM yearend WHERE transdate < ? ORDER BY transdate DESC LIMIT 1");
        sqlite3_stmt* values = prepare(db, "SELECT acccat, value FROM yearendvalue WHERE yearend = ?");
        sqlite3_stmt* sums = prepare(db,
            "SELECT v.acccat, TOTAL(v.value) FROM generalledger g JOIN voucher v ON v.generalledger = g.oid "
            "WHERE g.transdate > ? AND g.transdate <= ? GROUP BY v.acccat");
        for (int d = 0; d < 3; d++) {
            std::map<int, double> balance;
            double since = -1e300;
            sqlite3_bind_double(latest, 1, p.trialDates[d].stamp);
            if (sqlite3_step(latest) == SQLITE_ROW) {
                since = sqlite3_column_double(latest, 1);
                sqlite3_bind_int64(values, 1, sqlite3_column_int64(latest, 0));
                while (sqlite3_step(values) == SQLITE_ROW) {
                    const int id = sqlite3_column_int(values, 0);
                    if (chart[size_t(id - 1)].type <= 3) balance[id] = sqlite3_column_double(values, 1);
                }
                sqlite3_reset(values);
            }
            sqlite3_reset(latest);
            sqlite3_bind_double(sums, 1, since);
            sqlite3_bind_double(sums, 2, p.trialDates[d].stamp);
            while (sqlite3_step(sums) == SQLITE_ROW) balance[sqlite3_column_int(sums, 0)] += sqlite3_column_double(sums, 1);
            sqlite3_reset(sums);
            for (const auto& [id, value] : balance) {
                const int64_t c = cents(value);
                if (c > 0) f.trialDebit[d] += c;
                if (c < 0) f.trialCredit[d] += -c;
            }
        }
        for (sqlite3_stmt* st : {latest, values, sums}) sqlite3_finalize(st);
    }
    t.trial = seconds(start);
    start = Steady::now();
    {
        const auto totals = sheetTotals(db, p.beforeClosings.stamp);
        std::copy(totals.begin(), totals.end(), f.startupNone);
    }
    t.startupNone = seconds(start);
    start = Steady::now();
    {
        const auto totals = sheetTotals(db, p.afterTwo.stamp);
        std::copy(totals.begin(), totals.end(), f.startupTwo);
    }
    t.startupTwo = seconds(start);

    start = Steady::now();
    {
        sqlite3_stmt* net =
            prepare(db,
                    "SELECT SUM(CAST(ROUND(v.value * 100) AS INTEGER)) FROM generalledger g "
                    "JOIN voucher v ON v.generalledger = g.oid JOIN acccat a ON a.id = v.acccat "
                    "WHERE g.transdate BETWEEN ? AND ? AND a.type > 3");
        for (const auto& period :
             statements::profitLossPeriods(statements::Unit::Month, 12, p.comparisonEnd)) {
            sqlite3_bind_double(net, 1, period.from.stamp);
            sqlite3_bind_double(net, 2, period.to.stamp);
            if (sqlite3_step(net) != SQLITE_ROW) fail("sqlite: monthly net");
            f.monthlyNet.push_back(-sqlite3_column_int64(net, 0));
            sqlite3_reset(net);
        }
        sqlite3_finalize(net);
    }
    t.monthlyComparison = seconds(start);
    sqlite3_close(db);
    return t;
}

void row(const char* what, double engine, double sqlite) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "x%.2f", sqlite / engine);
    std::printf("%-52s %10.4f %10.4f %10s\n", what, engine, sqlite, ratio);
}

// A row with a target for its ratio, and "met" or "MISSED" after it (the marker scripts/bench.sh collects):
// "... x2.31 (target >= 2.0) met". The quick run's books are too small to say anything about a target: it
// prints the target and no verdict. Returns whether the target was met.
bool targetRow(bool quick, const char* what, double engine, double sqlite, double target) {
    char ratio[32];
    const bool met = sqlite / engine >= target;
    std::snprintf(ratio, sizeof ratio, "x%.2f", sqlite / engine);
    std::printf("%-52s %10.4f %10.4f %10s (target >= %.1f)%s\n", what, engine, sqlite, ratio, target,
                quick ? "" : met ? " met" : " MISSED");
    return met;
}

// ---- a year-end closing ----
// A closing at the end of the books, after the plan's closings: the closing service previews the profit,
// computes every leaf's value and commits them, then the closing is cancelled. SQLite computes the same values
// (the latest closing's values plus one grouped sum of the lines since it, the result on the equity account),
// stores them and removes them again, each step in its own transaction. Both compare in whole cents.

struct ClosingFigures {
    int64_t profitLost = 0;
    std::vector<int64_t> values;  // by chart index, leaves only (0 elsewhere)
    bool operator==(const ClosingFigures&) const = default;
};

struct ClosingTimes {
    double close = 0, cancel = 0;
};

ClosingTimes closingEngine(const std::string& folder, const bookgen::BookPlan& plan, const orvexTDateTime& at,
                           ClosingFigures& f) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    bookgen::BooksFile books(folder + "/books.orv");
    dbDatabase& db = books.db();
    // The books were closed into one equity account; the list ends at it, selected.
    const yearend::EquityList list = yearend::ClosingService::equityList();
    const QString equityCode = QString::number(chart[size_t(plan.closings.back().equity)].code);
    if (list.selected < 0 || !list.items[size_t(list.selected)].startsWith(equityCode + " "))
        fail("engine: the closing account is not the one selected");
    db.commit();

    ClosingTimes t;
    yearend::ClosingService service(db);
    auto start = Steady::now();
    const QString profit = yearend::ClosingService::profitText(at);
    if (service.close(at, profit, list.selected).has_value()) fail("engine: the closing was refused");
    t.close = seconds(start);

    std::map<int32_t, size_t> indexOf;
    for (size_t i = 0; i < chart.size(); i++) indexOf[chart[i].code] = i;
    f.values.assign(chart.size(), 0);
    {
        dbCursor<YearEnd> y;
        dbQuery q;
        q = "order by ", orvexTDateTime::descending("transDate");
        if (y.selectByQuery(q) == 0 || y->transDate.stamp != at.stamp) fail("engine: the closing is not stored");
        f.profitLost = cents(y->profitLost);
        dbCursor<YearEndValue> v;
        dbCursor<AccCat> a;
        for (size_t k = 0; k < y->yearEndValues.length(); k++) {
            v.moveTo(dbReference<YearEndValue>(y->yearEndValues[k]));
            a.moveTo(v->accCat);
            f.values[indexOf.at(a->accCode)] = cents(v->value);
        }
        db.commit();
    }

    start = Steady::now();
    if (service.cancel().refusal.has_value()) fail("engine: the cancel was refused");
    t.cancel = seconds(start);
    if (yearend::ClosingService::closingCount() != int(plan.closings.size())) fail("engine: the cancel left a closing");
    db.commit();
    books.close();
    return t;
}

ClosingTimes closingSqlite(const std::string& folder, const orvexTDateTime& at, int equity, ClosingFigures& f) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + "/books.db").c_str(), &db) != SQLITE_OK) fail("sqlite open");
    sql(db, "PRAGMA synchronous=FULL");
    ClosingTimes t;
    auto start = Steady::now();
    sql(db, "BEGIN");
    sqlite3_int64 latest = 0;
    double after = -1e300;
    {
        sqlite3_stmt* q = prepare(db, "SELECT oid, transdate FROM yearend ORDER BY transdate DESC LIMIT 1");
        if (sqlite3_step(q) == SQLITE_ROW) {
            latest = sqlite3_column_int64(q, 0);
            after = sqlite3_column_double(q, 1);
        }
        sqlite3_finalize(q);
    }
    if (latest != 0 && after >= at.stamp) fail("sqlite: the closing is not after the latest");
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
        sqlite3_bind_double(q, 2, at.stamp);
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
    sqlite3_bind_double(ye, 1, at.stamp);
    sqlite3_bind_double(ye, 2, double(profitLost) / 100.0);
    step(ye);
    sqlite3_finalize(ye);
    const sqlite3_int64 closing = sqlite3_last_insert_rowid(db);
    sqlite3_stmt* yv = prepare(db, "INSERT INTO yearendvalue(acccat, value, yearend) VALUES(?, ?, ?)");
    f.values.assign(chart.size(), 0);
    for (size_t i = 0; i < chart.size(); i++) {
        if (!chart[i].leaf) continue;
        f.values[i] = values[i];
        sqlite3_bind_int(yv, 1, int(i) + 1);
        sqlite3_bind_double(yv, 2, double(values[i]) / 100.0);
        sqlite3_bind_int64(yv, 3, closing);
        step(yv);
    }
    sqlite3_finalize(yv);
    sql(db, "COMMIT");
    t.close = seconds(start);
    f.profitLost = profitLost;

    start = Steady::now();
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
    t.cancel = seconds(start);
    sqlite3_close(db);
    return t;
}

// The closing row: both stores close at the end of the last day of the books, then cancel; their values must
// agree. Runs on the files the load left in `folder`.
void closingRow(const std::string& folder, const bookgen::BookPlan& plan) {
    if (plan.closings.empty()) fail("the plan needs a closing");
    orvexTDateTime at(std::floor(plan.options.till.stamp));
    at.setTime("23:59");
    ClosingFigures fe, fs;
    const ClosingTimes te = closingEngine(folder, plan, at, fe);
    const ClosingTimes ts = closingSqlite(folder, at, plan.closings.back().equity, fs);
    row("closing (computed, committed, then cancelled)", te.close + te.cancel, ts.close + ts.cancel);
    int64_t moved = 0;
    for (int64_t v : fe.values) moved += std::llabs(v);
    std::printf("closing on %s: profitLost %lld, sum of |values| %lld (cents); engine close %.4f s, cancel "
                "%.4f s: %s 1 s\n",
                at.shortDateText().c_str(), (long long)fe.profitLost, (long long)moved, te.close, te.cancel,
                te.close + te.cancel < 1.0 ? "under" : "NOT under");
    if (!(fe == fs)) {
        std::printf("SQLite closing: profitLost %lld\n", (long long)fs.profitLost);
        fail("the engine and SQLite disagree on the closing");
    }
    if (moved == 0) fail("the closing gave empty figures");
    std::printf("the engine and SQLite agree on the closing\n");
}

// The monthly profit-and-loss chart over every voucher, after both stores are loaded: the chart's series builder on
// the engine (one selection of the headers through the date index, every line visited) against SQLite's grouped
// sums of the same lines by month, the running total added up in the same order. The bars and the running totals
// must agree in cents; the row prints the two times and their ratio (target: SQLite time / engine time >= 2).
void monthlyChartRow(const std::string& folder) {
    const orvexTDateTime from(2000, 1, 1, 0, 0, 0), till(2099, 12, 31, 23, 59, 0);
    std::vector<std::pair<std::string, int64_t>> engineBars, engineLine, sqliteBars, sqliteLine;
    double engineTime = 0, sqliteTime = 0;
    {
        bookgen::BooksFile books(folder + "/books.orv");
        const auto start = Steady::now();
        const analysis::Series s = analysis::build(books.db(), {analysis::ChartKind::ProfitLoss}, from, till,
                                                   analysis::PeriodUnit::Month, true, true);
        engineTime = seconds(start);
        for (const analysis::Point& p : s.bars) engineBars.emplace_back(p.label.toStdString(), cents(p.value));
        for (const analysis::Point& p : s.line) engineLine.emplace_back(p.label.toStdString(), cents(p.value));
    }
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + "/books.db").c_str(), &db) != SQLITE_OK) fail("sqlite open");
    {
        const auto start = Steady::now();
        sqlite3_stmt* q = prepare(db,
            "SELECT strftime('%Y%m', g.transdate + 2415018.5) AS period, -SUM(v.value) FROM generalledger g "
            "JOIN voucher v ON v.generalledger = g.oid JOIN acccat a ON a.id = v.acccat "
            "WHERE g.transdate BETWEEN ? AND ? AND a.type > 3 GROUP BY period ORDER BY period");
        sqlite3_bind_double(q, 1, from.stamp);
        sqlite3_bind_double(q, 2, till.stamp);
        double running = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            const std::string period = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
            const double value = sqlite3_column_double(q, 1);
            running += value;
            const std::string month = std::to_string(std::stoi(period.substr(4)));
            sqliteBars.emplace_back(month, cents(value));
            sqliteLine.emplace_back(month, cents(running));
        }
        sqlite3_finalize(q);
        sqliteTime = seconds(start);
    }
    sqlite3_close(db);
    row("monthly P&L chart over all vouchers", engineTime, sqliteTime);
    if (engineBars.empty() || engineBars != sqliteBars || engineLine != sqliteLine)
        fail("the engine and SQLite disagree on the monthly chart");
    std::printf("monthly chart: %zu months, last running total %lld cents; SQLite agrees\n", engineBars.size(),
                (long long)engineLine.back().second);
}

}  // namespace

int main(int argc, char** argv) {
    int n = 100000;
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (quick) n = 1000;
    else if (argc > 1) n = std::max(10, std::atoi(argv[1]));
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench-books-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "bench_books: mkdtemp %s failed\n", folder.c_str());
        return 1;
    }
    int status = 0;
    try {
        bookgen::BookOptions options;
        options.vouchers = n;
        options.closings = 3;
        options.seed = 20240101;
        const bookgen::BookPlan plan = bookgen::planBooks(options);
        size_t lines = 0;
        for (const auto& v : plan.vouchers) lines += v.lines.size();
        Periods periods;
        if (plan.closings.size() < 3) fail("the plan needs three closings");
        periods.beforeClosings = orvexTDateTime(std::floor(plan.closings[0].stamp) - 1.0);
        periods.beforeClosings.setTime("23:59");
        periods.afterTwo = orvexTDateTime(std::floor(plan.closings[2].stamp) - 1.0);
        periods.afterTwo.setTime("23:59");
        Figures fe, fs;
        const Times te = runEngine(folder, plan, periods, fe);
        const Times ts = runSqlite(folder, plan, periods, fs);
        std::printf("books benchmark: %d vouchers, %zu lines, %zu accounts, %zu closings (%s to %s)\n", n, lines,
                    bookgen::chartOfAccounts().size(), plan.closings.size(), options.from.shortDateText().c_str(),
                    options.till.shortDateText().c_str());
        std::printf("%-52s %10s %10s %10s\n", "seconds", "engine", "SQLite", "x SQLite");
        row("load (commit every 1,000 vouchers)", te.load, ts.load);
        // The list and the ledgers, which a bookkeeper waits for, are to be at least twice as fast as SQLite.
        constexpr double kListTarget = 2.0;
        targetRow(quick, "voucher list of a quarter, in date order", te.list, ts.list, kListTarget);
        targetRow(quick, "ledger of every leaf after the latest closing", te.ledger, ts.ledger, kListTarget);
        row("trial balance and balance sheet up to a date", te.statements, ts.statements);
        row("one month through year and month", te.month, ts.month);
        targetRow(quick, "ledger inquiry of every leaf over a quarter", te.inquiry, ts.inquiry, kListTarget);
        row("trial balance at three dates", te.trial, ts.trial);
        row("start-up balance sheet, no closing", te.startupNone, ts.startupNone);
        row("start-up balance sheet, after two closings", te.startupTwo, ts.startupTwo);
        row("twelve-month P&L comparison", te.monthlyComparison, ts.monthlyComparison);
        std::printf("ratios: SQLite time / engine time (above 1 the engine is faster)\n");
        std::printf("figures: %s\n", fe.text().c_str());
        std::printf("statements: %s\n", fe.statementsText().c_str());
        if (!(fe == fs)) {
            std::printf("SQLite:  %s\n", fs.text().c_str());
            std::printf("SQLite:  %s\n", fs.statementsText().c_str());
            fail("the engine and SQLite disagree");
        }
        if (fe.listHeaders == 0 || fe.monthHeaders == 0 || fe.ledgerLines == 0 || fe.inquiryRows == 0 ||
            fe.trialDebit[2] == 0) {
            fail("the books gave empty figures");
        }
        std::printf("the engine and SQLite agree on every figure\n");
        closingRow(folder, plan);
        monthlyChartRow(folder);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "bench_books: %s\n", ex.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
