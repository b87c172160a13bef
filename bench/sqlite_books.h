// The books in SQLite, for the benchmarks that answer the program's questions on both stores in one run.
//
// The schema mirrors the record types of the books: acccat (the chart, id = chart index + 1), generalledger
// (voucher headers), voucher (lines), yearend and yearendvalue (closings), with indexes on a header's date, a
// line's header and a closing's date and values; the index on a line's account is optional, since some
// benchmarks compare against the engine's own lack of one. Amounts are stored as REAL, like the engine's
// doubles. Every helper throws std::runtime_error with SQLite's message on failure. One thread uses a handle.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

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

}  // namespace sqlitebooks
