// What the program's own code answers, read back into figures, and the same answers made from SQLite with the
// same texts, for the benchmarks that compare the engine with SQLite: the long lists (the general-ledger
// listing, the voucher list) and the profit-and-loss comparison. The two stores are timed doing the same work
// and checked against each other.
//
// Figures are whole cents and counts in a fixed order; two stores agree when their figures are equal. Every
// SQLite helper throws std::runtime_error on failure. GUI thread; the books the record types are attached to.
#pragma once

#include <sqlite3.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datetime.h"
#include "grid_rows.h"
#include "sqlite_books.h"
#include "statements.h"
#include "voucher_list.h"

namespace answers {

using Figures = std::vector<int64_t>;

int64_t cents(double value);
// An amount as the program writes it, in cents; an empty cell is 0.
int64_t centsOf(const QString& amount);
// The ledgers show the balances of categories 2, 3, 4 and 7 negated.
int64_t ledgerShown(int type, int64_t figure);

// ---- the general-ledger listing: blocks, lines, and over the blocks the sums of |opening|, debit, credit
// and |final balance| ----

// The figures of the rows the listing's service made (LedgerListing::build). Throws when a block has no
// totals.
Figures listingFigures(const GridRows& rows);

// The opening balances at `from` of leaves (chart id and category) as the ledgers take them: the latest
// closing at or before `from` holding the leaf (its value; none for categories 4 to 8) and the lines after it
// up to the end of the day before `from`; without a closing every line before `from`. The leaves that start
// from the same closing have their lines summed in one grouped query over the headers' dates; with
// `accountIndex` each leaf is summed on its own through the index on a line's account instead.
std::map<int, double> openings(sqlite3* db, const std::vector<std::pair<int, int>>& leaves,
                               const orvexTDateTime& from, bool accountIndex);

// The listing of every leaf over [from, to] from SQLite: the openings, then the lines of the range in
// account, date and number order. With `rows` the answer is also made into the listing's rows as the service
// makes them (dates, numbers, descriptions, amounts and running balances as texts), left there; without, it
// stays numbers.
Figures sqliteListing(sqlite3* db, const orvexTDateTime& from, const orvexTDateTime& to,
                      std::vector<QStringList>* rows);

// The listing of every leaf over [from, to] from the tuned peer, held as the program holds its listing: per
// leaf its opening and its lines in date and number order, per line its value, its voucher and its
// description (copied into one pool of texts), per voucher its date and number. The openings are the latest
// closing at or before `from` (its values of categories 1 to 3; every closing of these books holds every
// leaf) and the lines after it up to the end of the day before `from`; without a closing every line before
// `from`. One walk over the openings' lines, one over the range's in date order; grouped by leaf in C++.
struct HeldListing {
    struct Leaf {
        int id = 0, type = 0;
        double opening = 0.0;
        uint32_t firstLine = 0, lines = 0;
    };
    std::vector<Leaf> leaves;
    std::vector<double> values;
    std::vector<uint32_t> voucherOf, textOf;  // per line: index into stamps and numbers; start in texts
    std::vector<double> stamps;
    std::vector<int32_t> numbers;
    std::string texts;  // UTF-8, each closed by a 0 byte
    // Blocks, lines, and over the blocks the sums of |opening|, debit, credit and |final balance|.
    Figures figures() const;
};
HeldListing tunedListing(const sqlitebooks::Tuned& peer, const orvexTDateTime& from, const orvexTDateTime& to);

// ---- the voucher list: rows, the sum of the debit totals, a hash of the rows' texts (the object id
// aside) ----

// What the list holds of a voucher, as SQLite gives it.
struct HeldVoucher {
    int64_t oid = 0;
    int32_t number = 0;
    double stamp = 0.0;
    double debit = 0.0;
    std::string remark;  // UTF-8
};

// The list's row of a voucher, with the same texts as the service's rows.
voucherlist::Row voucherRow(const HeldVoucher& v);

Figures voucherListFigures(const voucherlist::ListRows& rows);
Figures voucherListFigures(const std::vector<HeldVoucher>& vouchers);

// The list's rows of a statement whose columns are a header's object id, number, stamp, remark and debit
// total.
std::vector<voucherlist::Row> sqliteVoucherRows(sqlite3_stmt* statement);
// The headers in [from, to] in date order (equal stamps by number, highest first) with their debit totals,
// held as the list holds them (its texts are made when a row is read).
std::vector<HeldVoucher> sqliteVouchers(sqlite3* db, const orvexTDateTime& from, const orvexTDateTime& to);

// ---- the profit-and-loss comparison ----

// The profit and loss of each period as its form builds them, and the comparison table of their ends, its
// columns named by `unit` ("月", "年"); the statements stay in `builds`.
statements::Comparison profitLossComparison(orvex::dbDatabase& db,
                                            const std::vector<statements::Period>& periods,
                                            const QString& unit, std::vector<statements::Statement>& builds);

}  // namespace answers
