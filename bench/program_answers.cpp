/*
 * Reduces a general-ledger listing and a voucher list to small vectors of integers, so that
 * results reached by different routes can be compared exactly. The ledger figures come from
 * printed grid rows, from plain SQL, or from a packed in-memory listing, in one shared order:
 * blocks, lines, absolute openings, debits, credits, absolute closings, with money in cents. Both
 * SQL routes first work out each account's balance before the range, then add the range's lines to
 * it. Voucher lists from either source pass through one row format and one hash. The last function
 * builds profit and loss statements for several periods and compares them.
 */
#include "program_answers.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "amount.h"
#include "balance_core.h"
#include "books_fixture.h"
#include "ledger_listing.h"
#include "sqlite_books.h"

using sqlitebooks::prepare;
using sqlitebooks::touchTexts;

namespace answers {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

// Rounds to the nearest cent, halves away from zero. Truncating would lose a cent on values with
// no exact binary form: 0.29 * 100 is 28.999999999999996, which must give 29.
int64_t cents(double value) { return std::llround(value * 100.0); }

int64_t centsOf(const QString& amount) {
    // Blank cells are normal, since a line row fills either debit or credit, so they count as zero
    // and never reach the parser.
    if (amount.trimmed().isEmpty()) return 0;
    return std::llround(double(parseAmount(amount.toStdString())) * 100.0);
}

// Turns a signed ledger figure into the sign the listing shows: types 2, 3, 4 and 7 are negated,
// so -5000 on a type 2 account shows as 5000, while on type 1 it stays -5000.
int64_t ledgerShown(int type, int64_t figure) {
    return type == 2 || type == 3 || type == 4 || type == 7 ? -figure : figure;
}

// A block: the account row (its label in the first cell), a rule row, the opening row (balance in the last
// cell), the line rows, a rule row (the same rule in the debit cell), the totals row.
Figures listingFigures(const GridRows& rows) {
    const QString accountLabel = LedgerListing::defaultText("7");
    const int count = rows.rowCount();
    Figures f(6, 0);
    // The bound keeps the rule row and opening row, at i + 1 and i + 2, inside the grid.
    for (int i = 0; i + 2 < count; i++) {
        if (rows.cell(0, i) != accountLabel) continue;
        // The rule's text is taken from the block itself, so the scan below finds the closing rule
        // without knowing how a rule is drawn.
        const QString rule = rows.cell(3, i + 1);
        f[0]++;
        // Absolute values keep debit and credit balances from cancelling across accounts, which
        // would hide errors of opposite sign.
        f[2] += std::llabs(centsOf(rows.cell(5, i + 2)));
        int j = i + 3;
        while (j < count && rows.cell(3, j) != rule) j++, f[1]++;
        // Catches both a block that never reaches its closing rule and one whose rule is the
        // grid's last row.
        if (j + 1 >= count) fail("general-ledger listing: a block without totals");
        f[3] += centsOf(rows.cell(3, j + 1));
        f[4] += centsOf(rows.cell(4, j + 1));
        f[5] += std::llabs(centsOf(rows.cell(5, j + 1)));
        // Resumes at the totals row, and the loop's own step moves past it. With the label at row
        // 10 and two lines at 13 and 14, the rule is at 15, the totals at 16 and the next search
        // starts at 17.
        i = j + 1;
    }
    return f;
}

// Gives each leaf its balance just before the range: the value from its latest year-end closing,
// plus the lines after that closing. A closing value of 1000 followed by lines of 200 and -50
// opens at 1150 for type 1 but at 150 for type 5, because types above 3 restart from zero.
std::map<int, double> openings(sqlite3* db, const std::vector<std::pair<int, int>>& leaves,
                               const orvexTDateTime& from, bool accountIndex) {
    sqlite3_stmt* closing = prepare(db,
        "SELECT y.transdate, yv.value FROM yearendvalue yv JOIN yearend y ON y.oid = yv.yearend "
        "WHERE y.transdate <= ? AND yv.acccat = ? ORDER BY y.transdate DESC LIMIT 1");
    std::map<int, double> out;
    std::map<double, std::vector<int>> bySince;  // closing instant (-inf: none) -> its leaves
    for (const auto& [id, type] : leaves) {
        sqlite3_bind_double(closing, 1, from.stamp);
        sqlite3_bind_int(closing, 2, id);
        // Marks a leaf without a closing. It is assigned and never computed, so the exact
        // comparison further down is reliable.
        double since = -1e300;
        out[id] = 0.0;
        if (sqlite3_step(closing) == SQLITE_ROW) {
            since = sqlite3_column_double(closing, 0);
            // The closing date is kept for every type, even where the value is dropped, so lines
            // before the closing stay out of the sum.
            if (type <= 3) out[id] = sqlite3_column_double(closing, 1);
        }
        // A stepped statement must be reset before SQLite accepts new bindings for the next leaf.
        sqlite3_reset(closing);
        bySince[since].push_back(id);
    }
    sqlite3_finalize(closing);
    const double dayBefore = balance::endOfDayBefore(from).stamp;
    for (const auto& [since, ids] : bySince) {
        const bool none = since == -1e300;
        // Two ways to the same sums: one query per leaf through the voucher_account index, or one
        // grouped query per closing date. INDEXED BY makes the prepare fail if that index is
        // absent, instead of quietly choosing another plan.
        if (accountIndex) {
            sqlite3_stmt* sum = prepare(db, none
                ? "SELECT TOTAL(v.value) FROM voucher v INDEXED BY voucher_account JOIN generalledger g ON "
                  "g.oid = v.generalledger WHERE v.acccat = ? AND g.transdate < ?"
                : "SELECT TOTAL(v.value) FROM voucher v INDEXED BY voucher_account JOIN generalledger g ON "
                  "g.oid = v.generalledger WHERE v.acccat = ? AND g.transdate > ? AND g.transdate <= ?");
            for (int id : ids) {
                sqlite3_bind_int(sum, 1, id);
                sqlite3_bind_double(sum, 2, none ? from.stamp : since);
                // The query for leaves without a closing has no third parameter to bind.
                if (!none) sqlite3_bind_double(sum, 3, dayBefore);
                if (sqlite3_step(sum) == SQLITE_ROW) out[id] += sqlite3_column_double(sum, 0);
                sqlite3_reset(sum);
            }
            sqlite3_finalize(sum);
            continue;
        }
        sqlite3_stmt* sums = prepare(db, none
            ? "SELECT v.acccat, TOTAL(v.value) FROM generalledger g JOIN voucher v "
              "ON v.generalledger = g.oid WHERE g.transdate < ? GROUP BY v.acccat"
            : "SELECT v.acccat, TOTAL(v.value) FROM generalledger g JOIN voucher v "
              "ON v.generalledger = g.oid WHERE g.transdate > ? AND g.transdate <= ? GROUP BY v.acccat");
        sqlite3_bind_double(sums, 1, none ? from.stamp : since);
        if (!none) sqlite3_bind_double(sums, 2, dayBefore);
        while (sqlite3_step(sums) == SQLITE_ROW) {
            const int id = sqlite3_column_int(sums, 0);
            // The grouped query returns every account with lines in the range, including leaves
            // that belong to another closing date. Without this filter those would be added a
            // second time over the wrong range.
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) out[id] += sqlite3_column_double(sums, 1);
        }
        sqlite3_finalize(sums);
    }
    return out;
}

// When rows is given it must arrive empty, because its size is checked at the end. It receives all
// the line rows first, then two rows for each leaf: code with opening, and debit, credit and
// closing.
Figures sqliteListing(sqlite3* db, const orvexTDateTime& from, const orvexTDateTime& to,
                      std::vector<QStringList>* rows) {
    const bool rowTexts = rows != nullptr;
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    std::vector<std::pair<int, int>> leaves;
    for (size_t i = 0; i < chart.size(); i++)
        if (chart[i].leaf) leaves.emplace_back(int(i) + 1, chart[i].type);
    const std::map<int, double> opened = openings(db, leaves, from, false);
    struct Block {
        int64_t lines = 0;
        double sum = 0, debit = 0, credit = 0;
    };
    std::map<int, Block> blocks;
    auto text = [](double v) { return QString::fromLatin1(formatAmount(v)); };
    // Uses ledgerShown on 1 to get a factor of 1 or -1, which applies the same sign rule to a
    // double before it is rounded.
    auto shown = [](int type, double v) { return double(ledgerShown(type, 1)) * v; };
    // Ordering by account first, then date and number, makes the running sum of a block the
    // balance after each printed line. The oid settles the remaining ties so the row order is
    // repeatable.
    sqlite3_stmt* lines = prepare(db,
        "SELECT v.acccat, g.transdate, g.id, v.description, v.value FROM generalledger g JOIN voucher v ON "
        "v.generalledger = g.oid WHERE g.transdate BETWEEN ? AND ? "
        "ORDER BY v.acccat, g.transdate, g.id, v.oid");
    sqlite3_bind_double(lines, 1, from.stamp);
    sqlite3_bind_double(lines, 2, to.stamp);
    size_t bytes = 0;
    while (sqlite3_step(lines) == SQLITE_ROW) {
        const int id = sqlite3_column_int(lines, 0);
        Block& b = blocks[id];
        bytes += touchTexts(lines, {3});
        const double value = sqlite3_column_double(lines, 4);
        (value > 0 ? b.debit : b.credit) += std::fabs(value);
        b.sum += value;
        b.lines++;
        if (rowTexts) {
            const int type = chart[size_t(id - 1)].type;
            const auto description = reinterpret_cast<const char*>(sqlite3_column_text(lines, 3));
            const double stamp = sqlite3_column_double(lines, 1);
            // The last cell is the running balance, which is why the line was added to the sum
            // before this point. The lookup with at() throws if a line is posted to an account
            // that is not a leaf.
            rows->push_back({QString::fromStdString(orvexTDateTime(stamp).shortDateText()),
                            QString::number(sqlite3_column_int(lines, 2)), QString::fromUtf8(description),
                            value > 0 ? text(value) : QString(), value > 0 ? QString() : text(-value),
                            text(shown(type, opened.at(id) + b.sum))});
        }
    }
    sqlite3_finalize(lines);
    if (!blocks.empty() && bytes == 0) fail("sqlite: the listing's lines have no texts");
    Figures f(6, 0);
    for (const auto& [id, type] : leaves) {
        const double opening = opened.at(id);
        // Creates an empty block for a leaf without lines, so it still counts and its closing
        // equals its opening.
        const Block& b = blocks[id];
        if (rowTexts) {
            rows->push_back({QString::number(chart[size_t(id - 1)].code), text(shown(type, opening))});
            rows->push_back({text(b.debit), text(b.credit), text(shown(type, opening + b.sum))});
        }
        f[0]++;
        f[1] += b.lines;
        // Rounding happens per leaf before adding, as listingFigures does with printed amounts.
        // Adding raw doubles and rounding once could differ by cents.
        f[2] += std::llabs(ledgerShown(type, cents(opening)));
        f[3] += cents(b.debit);
        f[4] += cents(b.credit);
        f[5] += std::llabs(ledgerShown(type, cents(opening + b.sum)));
    }
    // With 3 leaves and 10 lines there must be 16 rows.
    if (rowTexts && rows->size() != size_t(f[1] + 2 * f[0])) fail("sqlite: the listing's rows are missing");
    return f;
}

// Builds the listing as flat arrays: lines grouped by leaf, each pointing to its voucher's date
// and number and to its text. One closing serves the whole book here, whereas openings() looks one
// up per account.
HeldListing tunedListing(const sqlitebooks::Tuned& peer, const orvexTDateTime& from, const orvexTDateTime& to) {
    const std::vector<bookgen::Account>& chart = bookgen::chartOfAccounts();
    HeldListing out;
    // One extra slot lets ids index directly from 1; slot 0 stays unused.
    std::vector<double> opening(chart.size() + 1, 0.0);
    const std::optional<sqlitebooks::Closing> closing = peer.latest(from.stamp, false);
    if (closing) {
        peer.closingValues(closing->oid, [&](int id, double value) {
            if (peer.type(id) >= 1 && peer.type(id) <= 3) opening[size_t(id)] = value;
        });
        peer.linesAfter(closing->stamp, balance::endOfDayBefore(from).stamp,
                        [&](double, int id, double value) { opening[size_t(id)] += value; });
    } else {
        // The largest double below the start keeps lines stamped exactly at it out of the opening,
        // since the range query below includes them.
        peer.lines(-HUGE_VAL, std::nextafter(from.stamp, -HUGE_VAL),
                   [&](double, int id, double value) { opening[size_t(id)] += value; });
    }
    // The range's lines in date order; a voucher's lines come together, so equal dates are put in number
    // order by moving whole vouchers.
    struct Header {
        double stamp;
        int32_t number;
        // A slice of the line arrays in the order they were read. Sorting moves headers alone, so
        // these positions stay valid.
        uint32_t first, count;
    };
    std::vector<Header> headers;
    std::vector<int> idOf;
    std::vector<double> values;
    std::vector<uint32_t> textOf;
    sqlite3_stmt* st = peer.statement(
        "SELECT g.oid, g.transdate, g.id, v.acccat, v.description, v.value FROM generalledger g JOIN voucher v "
        "ON v.generalledger = g.oid WHERE g.transdate BETWEEN ? AND ? ORDER BY g.transdate");
    sqlite3_bind_double(st, 1, from.stamp);
    sqlite3_bind_double(st, 2, to.stamp);
    sqlite3_int64 last = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const sqlite3_int64 header = sqlite3_column_int64(st, 0);
        // The empty test is needed because last starts at 0, which could also be a real oid.
        if (headers.empty() || header != last) {
            headers.push_back({sqlite3_column_double(st, 1), sqlite3_column_int(st, 2), uint32_t(values.size()), 0});
            last = header;
        }
        headers.back().count++;
        idOf.push_back(sqlite3_column_int(st, 3));
        values.push_back(sqlite3_column_double(st, 5));
        // The offset is taken before the text is appended. Each text ends in a zero byte, so the
        // offset alone is enough to read it back.
        textOf.push_back(uint32_t(out.texts.size()));
        const auto* d = reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
        // A NULL description has zero bytes and is stored as an empty text, which keeps one entry
        // per line.
        out.texts.append(d != nullptr ? d : "", size_t(sqlite3_column_bytes(st, 4)));
        out.texts.push_back('\0');
    }
    sqlite3_reset(st);
    const auto byDateAndNumber = [](const Header& a, const Header& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
    };
    // Already ordered input skips the sort. The stable sort keeps vouchers with equal date and
    // number in the order they were read.
    if (!std::is_sorted(headers.begin(), headers.end(), byDateAndNumber))
        std::stable_sort(headers.begin(), headers.end(), byDateAndNumber);
    // Grouped by leaf in the vouchers' order: a counting sort.
    std::vector<uint32_t> next(chart.size() + 2, 0);
    for (int id : idOf) next[size_t(id) + 1]++;
    for (size_t i = 1; i < next.size(); i++) next[i] += next[i - 1];
    out.leaves.clear();
    for (size_t i = 0; i < chart.size(); i++) {
        if (!chart[i].leaf) continue;
        const int id = int(i) + 1;
        // Start and length must be read here, before the placing loop below advances the same
        // counters.
        out.leaves.push_back({id, chart[i].type, opening[size_t(id)], next[size_t(id)], next[size_t(id) + 1] - next[size_t(id)]});
    }
    out.values.resize(values.size());
    out.voucherOf.resize(values.size());
    out.textOf.resize(values.size());
    out.stamps.resize(headers.size());
    out.numbers.resize(headers.size());
    for (size_t h = 0; h < headers.size(); h++) {
        out.stamps[h] = headers[h].stamp;
        out.numbers[h] = headers[h].number;
        for (uint32_t k = headers[h].first; k < headers[h].first + headers[h].count; k++) {
            // Takes the leaf's next free position. Because vouchers are walked in sorted order,
            // each leaf's lines end up by date and number.
            const uint32_t at = next[size_t(idOf[k])]++;
            out.values[at] = values[k];
            out.voucherOf[at] = uint32_t(h);
            out.textOf[at] = textOf[k];
        }
    }
    return out;
}

// Follows sqliteListing's arithmetic, rounding per leaf and counting leaves without lines, so both
// give the same six figures in the same order.
Figures HeldListing::figures() const {
    Figures f(6, 0);
    for (const Leaf& l : leaves) {
        double sum = 0, debit = 0, credit = 0;
        for (uint32_t k = l.firstLine; k < l.firstLine + l.lines; k++) {
            (values[k] > 0 ? debit : credit) += std::fabs(values[k]);
            sum += values[k];
        }
        f[0]++;
        f[1] += l.lines;
        f[2] += std::llabs(ledgerShown(l.type, cents(l.opening)));
        f[3] += cents(debit);
        f[4] += cents(credit);
        f[5] += std::llabs(ledgerShown(l.type, cents(l.opening + sum)));
    }
    return f;
}

namespace {

// The rows' count, the sum of their debit totals and a hash of their texts (the object id aside).
template <typename RowOf>
Figures voucherListFigures(size_t count, RowOf rowOf) {
    int64_t debit = 0;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the texts, each cell closed by a 0 unit
    for (size_t i = 0; i < count; i++) {
        const voucherlist::Row r = rowOf(i);
        debit += centsOf(r[3]);
        for (size_t c = 0; c < 4; c++) {
            for (const QChar ch : r[c]) hash = (hash ^ ch.unicode()) * 1099511628211ull;
            // XOR with zero changes nothing, but the extra multiplication marks the cell's end, so
            // "ab", "c" and "a", "bc" hash differently. The hash also depends on row order.
            hash = (hash ^ 0u) * 1099511628211ull;
        }
    }
    return {int64_t(count), debit, int64_t(hash)};
}

}  // namespace

// The cell order is relied on by voucherListFigures, which sums cell 3 as the debit and leaves
// cell 4, the oid, out of the hash.
voucherlist::Row voucherRow(const HeldVoucher& v) {
    return {QString::fromStdString(orvexTDateTime(v.stamp).shortDateText()), QString::number(v.number),
            QString::fromStdString(v.remark), QString::fromStdString(formatAmount(v.debit)),
            QString::number(v.oid)};
}

Figures voucherListFigures(const voucherlist::ListRows& rows) {
    return voucherListFigures(rows.size(), [&rows](size_t i) { return rows[i]; });
}

// Held vouchers are formatted through voucherRow first, so their hash covers the same kind of
// texts as one taken from list rows.
Figures voucherListFigures(const std::vector<HeldVoucher>& vouchers) {
    return voucherListFigures(vouchers.size(), [&vouchers](size_t i) { return voucherRow(vouchers[i]); });
}

namespace {

// Expects the columns oid, number, date, remark and debit total, in that order; any query passed
// to it must match. A NULL remark becomes empty, as a std::string cannot be built from a null
// pointer.
HeldVoucher heldVoucher(sqlite3_stmt* st) {
    const auto* remark = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    return {sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1), sqlite3_column_double(st, 2),
            sqlite3_column_double(st, 4), remark != nullptr ? remark : ""};
}

}  // namespace

// The statement must come prepared and bound. It is not reset or finalized here, so that stays
// with the caller.
std::vector<voucherlist::Row> sqliteVoucherRows(sqlite3_stmt* st) {
    std::vector<voucherlist::Row> rows;
    while (sqlite3_step(st) == SQLITE_ROW) rows.push_back(voucherRow(heldVoucher(st)));
    return rows;
}

std::vector<HeldVoucher> sqliteVouchers(sqlite3* db, const orvexTDateTime& from, const orvexTDateTime& to) {
    // TOTAL gives 0.0 rather than NULL for a voucher without positive lines. Dates ascend, but
    // within one date the higher number comes first.
    sqlite3_stmt* st = prepare(db,
        "SELECT g.oid, g.id, g.transdate, g.remark, "
        "(SELECT TOTAL(v.value) FROM voucher v WHERE v.generalledger = g.oid AND v.value > 0) "
        "FROM generalledger g WHERE g.transdate BETWEEN ? AND ? ORDER BY g.transdate, g.id DESC");
    sqlite3_bind_double(st, 1, from.stamp);
    sqlite3_bind_double(st, 2, to.stamp);
    std::vector<HeldVoucher> held;
    while (sqlite3_step(st) == SQLITE_ROW) held.push_back(heldVoucher(st));
    sqlite3_finalize(st);
    return held;
}

// Hands the single statements back through builds as well as returning their comparison.
statements::Comparison profitLossComparison(orvex::dbDatabase& db,
                                            const std::vector<statements::Period>& periods,
                                            const QString& unit, std::vector<statements::Statement>& builds) {
    statements::ProfitLoss pl(db);
    std::vector<orvexTDateTime> ends;
    // Old entries must go, because builds and ends are matched by position: entry k of both
    // belongs to period k.
    builds.clear();
    for (const statements::Period& period : periods) {
        builds.push_back(pl.build(period.from, period.to, false));
        ends.push_back(period.to);
    }
    statements::ComparisonTexts texts;
    texts.unit = unit;
    return statements::compare(builds, ends, texts);
}

}  // namespace answers
