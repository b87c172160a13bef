// The books fixture builder: a seeded, reproducible set of books for tests, benchmarks and the bookgen tool.
//
// planBooks draws the whole data set in memory first (the chart, the vouchers, the closings with their values),
// so that a benchmark can load the very same rows into a peer; writeBooks stores a plan into an open database;
// dumpBooks writes every record of the books as canonical text, for "books unchanged" checks.
//
// The chart: the eight roots 1000 to 8000 with their Chinese names, two groups XY00 under each root and three
// leaves XYZ0 under each group. Vouchers hold 2 to 5 lines on leaf accounts that balance to the cent, dated
// over a range roughly in the order they are numbered, some back-dated, with Chinese remarks and descriptions.
// Closings lie at 23:59:59.999 and are stored as the year-end closing stores them: the closing with its net
// result (the sum of the lines of categories 4 to 8, so a profit is negative), one value per leaf (the previous
// closing's value, the lines since it, and the net result on the equity account that takes it), and
// AccValue.closeCat set to that account.
//
// Options for upgrade fixtures write what older books hold: any Config.version, voucher times other than
// 00:00, no AccValue, ColumnWidth rows, a BackupRecord and a raw Config.password.
//
// Plans are values; writing and dumping use the calling thread's transaction of the given database.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "datetime.h"
#include "orvex.h"

namespace bookgen {

struct BookOptions {
    int vouchers = 1000;
    orvexTDateTime from = orvexTDateTime(2023, 1, 1, 0, 0, 0);
    orvexTDateTime till = orvexTDateTime(2024, 12, 31, 0, 0, 0);
    int closings = 0;  // spread evenly over the range
    uint64_t seed = 1;

    // Upgrade fixtures.
    int16_t configVersion = 23;
    bool voucherTimes = false;  // vouchers at times of day other than 00:00 (some at the end of the day)
    bool accValue = true;       // false: no AccValue record
    bool columnWidths = false;  // a few saved column widths of several grids
    bool backupRecord = false;  // a BackupRecord with two folders
    std::string rawPassword;    // stored in Config.password as it stands
};

// One account of the chart; parent is an index into the chart, -1 for a root.
struct Account {
    int32_t code;
    int8_t type;
    std::u16string name;
    int parent;
    bool leaf;
};

// The chart every plan uses, roots first, then each group followed by its leaves, in ascending codes.
const std::vector<Account>& chartOfAccounts();

struct PlannedLine {
    int account;    // index into the chart (a leaf)
    int64_t cents;  // debit positive, credit negative
    std::u16string description;
};

struct PlannedVoucher {
    int32_t id;
    double stamp;
    std::u16string remark;
    std::vector<PlannedLine> lines;
};

struct PlannedClosing {
    double stamp;             // 23:59:59.999 of the closing day
    int64_t profitLostCents;  // the sum of the lines of categories 4 to 8 since the previous closing (a profit
                              // is negative, like the credit the equity account takes)
    int equity;               // the account that takes the net result
    std::vector<std::pair<int, int64_t>> values;  // one per leaf, in chart order
};

struct BookPlan {
    BookOptions options;
    std::vector<PlannedVoucher> vouchers;  // in number order
    std::vector<PlannedClosing> closings;  // in date order
};

// Draws the books for the options; the same options give the same plan. Throws std::invalid_argument for a
// negative count, a range that ends before it starts, or more closings than days in the range.
BookPlan planBooks(const BookOptions& options);

// Stores the plan into the open database (expected empty of books), committing every 1,000 vouchers and at the
// end. Engine failures pass through as dbException.
void writeBooks(orvex::dbDatabase& db, const BookPlan& plan);

// Small books written by hand, for tables of figures. Accounts by code: each hangs under the root of its
// category (code / 1000 * 1000), which is written with its default name when the list does not give it.
// Vouchers by date text in the short date format with a time ("2024/03/31 23:59" is 23:59:59.999), lines by
// account code. Closings by date (closed at 23:59:59.999 of that day) are computed here as the year-end
// closing stores them: each leaf's value in the previous closing (0 without one), the lines after it up to
// the closing's instant, and the net result (a profit negative) on closeCat; `without` leaves accounts out (an
// account the closing did not know).
struct SmallAccount {
    int32_t code;
    std::u16string name;
};

struct SmallLine {
    int32_t code;
    double value;
    std::u16string description;
};

struct SmallVoucher {
    int32_t id;
    std::string date;
    std::u16string remark;
    std::vector<SmallLine> lines;
    int8_t type = 0;
    bool picture = false;  // writes <images folder>/<id>.jpg holding "picture <id>"
};

struct SmallClosing {
    std::string date;
    std::vector<int32_t> without;
};

struct SmallBooks {
    std::vector<SmallAccount> accounts;
    std::vector<SmallVoucher> vouchers;  // stored in this order
    std::vector<SmallClosing> closings;  // in date order
    std::string beginDate = "2024/01/01";
    int32_t closeCat = 0;  // the equity leaf taking the net result; 0: the first equity leaf
    int8_t decimals = 2;
};

// Writes the small books into the open, empty database and commits; pictures go into imagesFolder (created
// when missing) when it is not empty. Throws std::invalid_argument for a line on an unknown code.
void writeSmallBooks(orvex::dbDatabase& db, const SmallBooks& books, const std::string& imagesFolder = {});

// Every record of the fourteen tables as text, table by table in a fixed order and records in row order;
// references are written as the target's table and row number, so that two files with the same books give
// the same text whatever their object handles.
// The tables are read through the database they are bound to, in the calling thread's transaction.
std::string dumpBooks();

}  // namespace bookgen
