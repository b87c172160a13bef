// The books in SQLite, for the benchmarks that answer the program's questions on both stores in one run.
//
// The schema mirrors the record types of the books: acccat (the chart, id = chart index + 1), generalledger
// (voucher headers), voucher (lines), yearend and yearendvalue (closings), with indexes on a header's date, a
// line's header and a closing's date and values; the index on a line's account is optional, since some
// benchmarks compare against the engine's own lack of one. Amounts are stored as REAL, like the engine's
// doubles. Every helper throws std::runtime_error with SQLite's message on failure. One thread uses a handle.
//
// Two peers are built from it. The plain peer is SQLite as the benchmarks first wrote it: a rollback journal,
// the default cache, grouped sums in SQL. The tuned peer (Tuned below) is SQLite set up as one who knows it
// would set it up for these questions: a write-ahead log with synchronous=FULL (every commit still durable), a
// memory map and a page cache as large as the file, statements prepared once, and each question asked the
// fastest way found, in SQL or as a walk in C++ over a statement's rows, with the same indexes as the books
// (none on a line's account).
#pragma once

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "books_fixture.h"

namespace sqlitebooks {

// Runs statements that return no rows.
void sql(sqlite3* db, const char* text);
// A prepared statement; the caller finalizes it.
sqlite3_stmt* prepare(sqlite3* db, const char* text);
// Steps a statement that returns no rows, then resets it.
void step(sqlite3_stmt* statement);
// Reads the text columns of the statement's current row as a report would show them; the bytes read.
size_t touchTexts(sqlite3_stmt* statement, std::initializer_list<int> columns);
// UTF-16 to UTF-8, surrogate pairs joined.
std::string utf8(const std::u16string& text);

// Creates the tables and their indexes; `lineAccountIndex` adds voucher(acccat).
void createSchema(sqlite3* db, bool lineAccountIndex);
// Stores the plan: the chart in one transaction, the vouchers committed every 1,000, each closing in its own.
void loadBooks(sqlite3* db, const bookgen::BookPlan& plan);

// The latest closing at or before the instant `at` (strictly before when `strictly`): its row id and instant.
struct Closing {
    sqlite3_int64 oid = 0;
    double stamp = 0;
};
std::optional<Closing> latestClosing(sqlite3* db, double at, bool strictly);

// Each leaf's balance at the instant `at` as the trial balance takes it, by chart id (chart index + 1): the
// latest closing strictly before `at` (its values of categories 1 to 3), and the lines after it up to `at`.
std::map<int, double> trialBalances(sqlite3* db, double at);

// The balance sheet's totals at the instant `to`, in cents, as the program's sheet shows them: assets,
// liabilities, net assets, the result since the last closing, the equity total. Taken from the latest closing
// strictly before `to` (its values of categories 1 to 3) and the lines after it up to `to`, summed by category.
std::array<int64_t, 5> sheetTotals(sqlite3* db, double to);

// ---- the tuned peer ----

// Sets a handle up as the tuned peer has it: write-ahead log, synchronous=FULL, a memory map and a page cache
// of `bytes` (at least the file's size), temporary tables in memory. Before any other statement on it.
void tune(sqlite3* db, int64_t bytes);
// The bytes the tuned peer maps and caches for books of `lines` voucher lines: the file's size with room.
int64_t tunedBytes(size_t lines);

// A statement prepared once, reset after every use, finalized with its owner.
class Statement {
public:
    Statement(sqlite3* db, const char* text) : st_(prepare(db, text)) {}
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    operator sqlite3_stmt*() const { return st_; }

private:
    sqlite3_stmt* st_;
};

// The tuned peer's statements on an open, tuned handle, prepared at construction. The chart's ids are chart
// index + 1, so what a walk adds up is held in arrays by id. A header's window (after, till] is asked as
// [next double above `after`, till], which is the same set of stamps.
class Tuned {
public:
    explicit Tuned(sqlite3* db);
    sqlite3* db() const { return db_; }

    // The latest closing at or before the instant `at` (strictly before when `strictly`).
    std::optional<Closing> latest(double at, bool strictly) const;
    // value(id, value) for every value of the closing `closing`.
    template <class Value>
    void closingValues(sqlite3_int64 closing, Value&& value) const {
        sqlite3_bind_int64(values_, 1, closing);
        while (sqlite3_step(values_) == SQLITE_ROW)
            value(sqlite3_column_int(values_, 0), sqlite3_column_double(values_, 1));
        sqlite3_reset(values_);
    }
    // line(stamp, id, value) for every line whose header's date lies in [from, till], headers in date order
    // and each header's lines in their order.
    template <class Line>
    void lines(double from, double till, Line&& line) const {
        sqlite3_bind_double(lines_, 1, from);
        sqlite3_bind_double(lines_, 2, till);
        while (sqlite3_step(lines_) == SQLITE_ROW)
            line(sqlite3_column_double(lines_, 0), sqlite3_column_int(lines_, 1), sqlite3_column_double(lines_, 2));
        sqlite3_reset(lines_);
    }
    // The same for the lines after the instant `after` (from the beginning without it) up to `till`, in no
    // particular order: through the date index for a window of up to half the headers, else in one pass over
    // every line, each header found by its row id (which takes a third less time for the whole books).
    template <class Line>
    void linesAfter(std::optional<double> after, double till, Line&& line) const {
        const double from = after ? std::nextafter(*after, HUGE_VAL) : -HUGE_VAL;
        sqlite3_bind_double(count_, 1, from);
        sqlite3_bind_double(count_, 2, till);
        const bool most = sqlite3_step(count_) == SQLITE_ROW && 2 * sqlite3_column_int64(count_, 0) > headers_;
        sqlite3_reset(count_);
        if (!most) return lines(from, till, line);
        sqlite3_bind_double(scan_, 1, from);
        sqlite3_bind_double(scan_, 2, till);
        while (sqlite3_step(scan_) == SQLITE_ROW)
            line(sqlite3_column_double(scan_, 0), sqlite3_column_int(scan_, 1), sqlite3_column_double(scan_, 2));
        sqlite3_reset(scan_);
    }
    // Each leaf's balance in cents by id at the instant `at` as the trial balance takes it (see trialBalances).
    std::vector<int64_t> trialBalances(double at) const;
    // The balance sheet's totals at `to` (see sheetTotals).
    std::array<int64_t, 5> sheetTotals(double to) const;
    // The profit-and-loss totals by category (index 1 to 8; 4 to 8 filled) of each period [from, to] of
    // `periods`, which follow each other in date order, in one walk over their lines.
    std::vector<std::array<int64_t, 9>> totalsByCategory(const std::vector<std::pair<double, double>>& periods) const;

    // The statement of `text`, prepared on its first use and kept; reset it after use.
    sqlite3_stmt* statement(const char* text) const;

    // The category of a chart id; 0 for an id outside the chart.
    int type(int id) const { return id >= 1 && size_t(id) <= types_.size() ? types_[size_t(id - 1)] : 0; }

private:
    sqlite3* db_;
    Statement latestAtOrBefore_, latestBefore_, values_, lines_, count_, scan_;
    sqlite3_int64 headers_ = 0;  // when prepared
    std::vector<int> types_;
    mutable std::map<std::string, std::unique_ptr<Statement>> statements_;
};

}  // namespace sqlitebooks
