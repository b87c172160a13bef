/*
 * Turns the vouchers of a date range into one block of rows per leaf account. build() takes the
 * leaves' openings, walks the vouchers once, sorts their lines by leaf and keeps numbers and text
 * indexes in a Rows object; Rows::cell() later finds the block and the part of it that a row falls
 * in and makes the text then. figures() adds up the same amounts without sorting or keeping lines.
 * Both use a leaf's place in leafAccounts() as the index of its opening and its block, and both
 * commit before returning. Values are held debit positive; the account type's sign rule is applied
 * only when a balance is shown.
 */
#include "ledger_listing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "amount.h"
#include "balance_core.h"
#include "chart_service.h"
#include "records.h"
#include "stored_lines.h"

using namespace orvex;

namespace {

const QString kRule = QStringLiteral("----------");

// Reads up to the terminating zero, so the text must have one; a null pointer gives a null
// QString.
QString qstr(const char16_t* s) { return s != nullptr ? QString::fromUtf16(s) : QString(); }
// The formatter writes ASCII only.
QString amountText(double v) { return QString::fromLatin1(formatAmount(v)); }

// Takes a debit-positive figure and lets the core apply the sign rule for the account type; when
// the core returns no value the cell stays empty.
QString shownBalance(int type, double figure) {
    const auto v = balance::shown(balance::Sign::Ledger, type, figure);
    return v ? amountText(*v) : QString();
}

// The place of each leaf among the leaves, by its account record: a table indexed by the record's handle
// when the leaves' handles lie close together (as a chart entered in one go has them), a hash map otherwise.
class LeafPlaces {
public:
    // Handles 1000, 1003 and 1001 give first_ 1000 and a table of four places: 0, 2, -1, 1. The -1
    // marks handle 1002, which lies in the span but is no leaf.
    explicit LeafPlaces(const std::vector<balance::Account>& leaves) {
        // Without leaves both containers stay empty and of() answers -1 for every account; front()
        // below needs at least one.
        if (leaves.empty()) return;
        oid_t lo = leaves.front().oid, hi = lo;
        for (const balance::Account& a : leaves) lo = std::min(lo, a.oid), hi = std::max(hi, a.oid);
        if (hi - lo < kTableSpan) {
            first_ = lo;
            table_.assign(size_t(hi - lo) + 1, -1);
            for (size_t i = 0; i < leaves.size(); i++) table_[leaves[i].oid - lo] = int32_t(i);
        } else {
            for (size_t i = 0; i < leaves.size(); i++) map_.emplace(leaves[i].oid, int32_t(i));
        }
    }
    // The leaf's place; -1 for an account that is not a leaf.
    int32_t of(oid_t account) const {
        // A handle below first_ becomes a huge number in the unsigned comparison, so this one test
        // rejects handles on both sides of the table.
        if (!table_.empty()) return account - first_ < table_.size() ? table_[account - first_] : -1;
        const auto found = map_.find(account);
        return found != map_.end() ? found->second : -1;
    }

private:
    // Bounds the table at 65,536 places of four bytes, 256 KiB; a wider spread of handles goes to
    // the map.
    static constexpr oid_t kTableSpan = 1u << 16;
    oid_t first_ = 0;
    std::vector<int32_t> table_;
    std::unordered_map<oid_t, int32_t> map_;
};

}  // namespace

// Built once, on first use. build() loads the texts by number and cell() picks them with column
// arithmetic, so renumbering a key would move its text to another cell.
const std::vector<std::pair<QString, QString>>& LedgerListing::messageKeys() {
    static const std::vector<std::pair<QString, QString>> keys = [] {
        std::vector<std::pair<QString, QString>> k = {
            {"1", "日期"}, {"2", "傳票編號"}, {"3", "摘要"}, {"4", "借項"}, {"5", "貸項"}, {"6", "結餘"},
            {"7", "帳戶:"}, {"8", ""}, {"9", ""}, {"10", ""}, {"11", kRule}, {"12", ""}, {"13", "期初結餘:"},
            {"14", ""}, {"15", ""}, {"16", ""}, {"17", ""}, {"18", ""}, {"19", kRule}, {"20", kRule},
            {"21", kRule}, {"22", ""}, {"23", ""}, {"24", "最後結餘:"}, {"25", ""}, {"26", kRule},
            {"27", kRule}, {"28", kRule}, {"29", ""}, {"30", ""}, {"31", "最後結餘:"}, {"32", ""},
            {"33", "由 "},
        };
        return k;
    }();
    return keys;
}

// A key that is not in the table gives a null QString.
QString LedgerListing::defaultText(const QString& key) {
    for (const auto& [k, text] : messageKeys()) {
        if (k == key) return text;
    }
    return {};
}

LedgerListing::LedgerListing(dbDatabase& db, Translate translate) : db_(db), translate_(std::move(translate)) {}

QString LedgerListing::text(const QString& key) const {
    return translate_ ? translate_(key, defaultText(key)) : defaultText(key);
}

// A closing takes precedence over beginDate. Stamps count days, so adding 1.0 keeps the time of
// day and setTime then drops it: a closing stamped 31 December 18:30 gives 1 January 00:00.
orvexTDateTime LedgerListing::initialFrom() {
    orvexTDateTime from;
    dbCursor<AccValue> settings;
    if (settings.selectAll() > 0) from = settings->beginDate;
    if (const auto closing = ChartService::latestClosing()) {
        from = orvexTDateTime(closing->stamp + 1.0);
        from.setTime("00:00");
    }
    return from;
}

namespace {

// The vouchers of a listing's range and their lines, read in place when the stored layout allows it, else
// through cursors.
class RangeReader {
public:
    // The in-place path is kept only when descriptions can be read that way too; otherwise stored_
    // is dropped and the methods below take their cursor branches.
    explicit RangeReader(dbDatabase& db) : stored_(StoredLines::of(db)) {
        if (stored_ && !stored_->described()) stored_.reset();
    }
    // The voucher's date stamp, number and count of lines.
    StoredLines::Fields voucher(dbCursor<GeneralLedger>& selected) {
        if (stored_) return stored_->fields(selected.getOid());
        return {selected->transDate.stamp, selected->id, uint32_t(selected->vouchers.length())};
    }
    // Both branches are true while another voucher follows. Stepping is enough for in-place
    // reading, which needs only the object id.
    bool next(dbCursor<GeneralLedger>& selected) { return stored_ ? selected.stepNext() : selected.next() != nullptr; }
    // line(account, value, description) for each line of the voucher, in its order.
    template <class Line>
    void lines(oid_t header, Line&& line) {
        if (stored_) {
            stored_->describedLines(header, line);
            return;
        }
        // Uses a cursor of its own, so the selection the caller is walking keeps its position.
        headers_.moveTo(dbReference<GeneralLedger>(header));
        for (size_t k = 0; k < headers_->vouchers.length(); k++) {
            const Voucher* v = lines_.moveTo(dbReference<Voucher>(headers_->vouchers[k]));
            const char16_t* d = v->description;
            // The length counts UTF-16 units, not bytes, although the text is passed on as a char
            // pointer; a null description goes out with length 0.
            const uint32_t length = d != nullptr ? uint32_t(std::char_traits<char16_t>::length(d)) : 0;
            line(v->accCat.getOid(), v->value, StoredLines::Text{reinterpret_cast<const char*>(d), length});
        }
    }

private:
    std::optional<StoredLines> stored_;
    dbCursor<GeneralLedger> headers_;
    dbCursor<Voucher> lines_;
};

}  // namespace

// Reads the vouchers and lines as they come, orders the vouchers, distributes the lines to their
// leaves, then adds up each block and gives it its first row. A failed selection throws, while an
// empty range still yields a block with its opening for every leaf.
std::shared_ptr<const LedgerListing::Rows> LedgerListing::build(const orvexTDateTime& from, const orvexTDateTime& to,
                                                                const Progress& progress) const {
    auto listing = std::shared_ptr<Rows>(new Rows);
    Rows& out = *listing;
    const std::vector<balance::Account> leaves = balance::BalanceCore::leafAccounts();
    const balance::BalanceCore core;
    // openings[i] belongs to leaves[i], and the same i indexes the places, the counts in next and
    // the blocks, so the order of leaves must stay fixed from here on.
    const std::vector<double> openings = core.figures(balance::Rule::LedgerOpening, leaves, from, to);
    // Slot n holds key n; slot 0 stays unused. Taking the texts now lets cell() work without the
    // translator, so a later language change does not reach a listing already built.
    for (int key = 1; key <= 33; key++) out.fill_[key] = text(QString::number(key));
    out.fromText_ = QString::fromStdString(from.dateText());
    out.rule_ = kRule;

    dbQuery q;
    q = orvexTDateTime::fieldBetween("transDate", from, to);
    dbCursor<GeneralLedger> g;
    if (g.selectByQuery(q) == 0 && g.selectError()) throw *g.selectError();
    const size_t count = size_t(g.selectedCount());
    // One step per voucher, reported every 2,048.
    const int64_t total = int64_t(count);
    int64_t done = 0;
    constexpr int64_t kStepsPerReport = 2048;
    // With 5,000 vouchers progress is asked at 2,048 and at 4,096, not at the end. Without a
    // progress function nothing is counted.
    const auto cancelled = [&] {
        return progress && ++done % kStepsPerReport == 0 && !progress(done, total);
    };
    // The commit ends the reading on cancellation just as it does after a full build.
    const auto giveUp = [&] {
        db_.commit();
        return nullptr;
    };

    // One walk over the vouchers in the index's date order: each voucher's date and number, and its lines
    // read while the voucher is at hand (a second walk would read every voucher again, from memory that a
    // large range has long evicted). A voucher's lines stay together, in its order.
    RangeReader reader(db_);
    struct Header {
        double stamp;
        int32_t number;
        uint32_t firstLine, lines;
    };
    struct Line {
        double value;
        uint32_t leaf, text;
    };
    std::vector<Header> headers;
    headers.reserve(count);
    std::vector<Line> read;
    read.reserve(count * 4);  // a guess: room that is never written costs no memory
    const LeafPlaces places(leaves);
    // Counts go one slot above their leaf, so that the running sum further down turns them into
    // starting places. Three leaves with 2, 0 and 3 lines give 0, 2, 0, 3, which sums to 0, 2, 2,
    // 5: the first lines are 0, 2 and 2, and the last entry is the total.
    std::vector<uint32_t> next(leaves.size() + 1, 0);
    if (count > 0) {
        do {
            const StoredLines::Fields v = reader.voucher(g);
            const auto first = uint32_t(read.size());
            reader.lines(g.getOid(), [&](oid_t account, double value, const StoredLines::Text& description) {
                const int32_t leaf = places.of(account);
                // A line on an account that is not a leaf is dropped before it is counted or its
                // description stored; its voucher still gets a header.
                if (leaf < 0) return;
                next[size_t(leaf) + 1]++;
                read.push_back(Line{value, uint32_t(leaf), out.texts_.add(description.units, description.length)});
            });
            // The count is taken from read and not from v, because it must leave out the lines
            // dropped above.
            headers.push_back(Header{v.stamp, v.number, first, uint32_t(read.size()) - first});
            if (cancelled()) return giveUp();
        } while (reader.next(g));
    }
    // By date, then number: the index gives them by date, and equal dates are put in number order here.
    std::vector<uint32_t> order(headers.size());
    // Only indexes are sorted; the headers stay where they are.
    for (size_t h = 0; h < order.size(); h++) order[h] = uint32_t(h);
    const auto byDateAndNumber = [&](uint32_t a, uint32_t b) {
        const Header &x = headers[a], &y = headers[b];
        return x.stamp != y.stamp ? x.stamp < y.stamp : x.number < y.number;
    };
    // The check spares the sort when equal dates already come in number order. The sort is stable,
    // so vouchers equal in both date and number keep the order they were read in.
    if (!std::is_sorted(order.begin(), order.end(), byDateAndNumber))
        std::stable_sort(order.begin(), order.end(), byDateAndNumber);

    // Every line of a leaf in the order of its voucher, grouped by leaf: a counting sort, in one pass over the
    // vouchers in their order.
    for (size_t i = 1; i < next.size(); i++) next[i] += next[i - 1];
    const uint32_t lines = next.back();
    out.values_.resize(lines);
    out.voucherOf_.resize(lines);
    out.textOf_.resize(lines);
    out.stamps_.resize(headers.size());
    out.numbers_.resize(headers.size());
    out.blocks_.resize(leaves.size());
    // Has to run before the loop below, which moves each next[i] forward to the end of its block.
    for (size_t i = 0; i < leaves.size(); i++) {
        out.blocks_[i].firstLine = next[i];
        out.blocks_[i].lines = next[i + 1] - next[i];
    }
    for (size_t k = 0; k < order.size(); k++) {
        const Header& h = headers[order[k]];
        out.stamps_[k] = h.stamp;
        out.numbers_[k] = h.number;
        for (uint32_t l = h.firstLine; l < h.firstLine + h.lines; l++) {
            // The next free place of the line's leaf. Vouchers are visited in their final order
            // and each one's lines in its own, so every block comes out in voucher order without
            // another sort.
            const uint32_t at = next[read[l].leaf]++;
            out.values_[at] = read[l].value;
            // k is the voucher's rank after sorting, under which stamps_ and numbers_ were just
            // filled, not its position in headers.
            out.voucherOf_[at] = uint32_t(k);
            out.textOf_[at] = read[l].text;
        }
    }
    read = {};
    headers = {};
    out.texts_.seal();

    // The blocks' figures, their running balances kept every kStep lines, and their first rows: the
    // account, rule and opening rows, the lines, the rule, final and separator rows.
    out.steps_.resize((size_t(lines) + Rows::kStep - 1) / Rows::kStep);
    dbCursor<AccCat> acc;
    int row = 0;
    for (size_t i = 0; i < leaves.size(); i++) {
        Rows::Leaf& b = out.blocks_[i];
        b.code = leaves[i].code;
        b.type = leaves[i].type;
        // fromUtf16 copies the characters, so the name does not depend on where the cursor moves
        // next.
        b.name = qstr(acc.moveTo(dbReference<AccCat>(leaves[i].oid))->chinese);
        b.opening = openings[i];
        double running = openings[i];
        for (uint32_t k = b.firstLine; k < b.firstLine + b.lines; k++) {
            // k counts lines across all blocks, not within this one, and the balance is stored
            // before line k is added. Rows::running() depends on both.
            if (k % Rows::kStep == 0) out.steps_[k / Rows::kStep] = running;
            // A positive value is a debit; anything else goes to the credit total as a magnitude,
            // so the balance equals opening plus debit minus credit, apart from rounding.
            const double value = out.values_[k];
            (value > 0 ? b.debit : b.credit) += std::fabs(value);
            running += value;
        }
        b.balance = running;
        b.firstRow = row;
        // Three rows stand before the lines and three after. Blocks of 2 and 0 lines start at rows
        // 0 and 8 and leave row at 14, so the listing has 13 rows once the last separator is taken
        // off.
        row += 6 + int(b.lines);
    }
    out.rows_ = leaves.empty() ? 0 : row - 1;  // no separator after the last block
    db_.commit();
    return listing;
}

double LedgerListing::Rows::running(const Leaf& b, uint32_t line) const {
    uint32_t k = line - line % kStep;
    double running = 0.0;
    if (k <= b.firstLine) {
        k = b.firstLine;
        running = b.opening;
    } else {
        running = steps_[k / kStep];
    }
    for (; k <= line; k++) running += values_[k];
    return running;
}

QString LedgerListing::Rows::cell(int col, int row) const {
    // Also protects the lookup below: a row that passes implies at least one block, and the first
    // block starts at row 0, so `after` is never the beginning.
    if (row < 0 || row >= rows_ || col < 0 || col > 5) return {};
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), row,
                                        [](int r, const Leaf& b) { return r < b.firstRow; });
    const Leaf& b = *(after - 1);
    // `at` is the row within the block. With n = 2: 0 account, 1 rule, 2 opening, 3 and 4 lines, 5
    // rule, 6 totals, 7 separator.
    const int at = row - b.firstRow, n = int(b.lines);
    if (at == 0) {
        switch (col) {
            case 0: return fill_[7];
            case 1: return QString::number(b.code);
            case 2: return b.name;
            default: return fill_[col + 5];  // keys 8 to 10
        }
    }
    if (at == 1) return rule_;
    if (at == 2) {
        if (col == 0) return fromText_;
        return col == 5 ? shownBalance(b.type, b.opening) : fill_[col + 11];  // keys 12 to 15
    }
    if (at < 3 + n) {
        const uint32_t line = b.firstLine + uint32_t(at - 3);
        const double value = values_[line];
        const bool isDebit = value > 0;
        switch (col) {
            case 0: return QString::fromStdString(orvexTDateTime(stamps_[voucherOf_[line]]).shortDateText());
            case 1: return QString::number(numbers_[voucherOf_[line]]);
            case 2: return texts_.text(textOf_[line]);
            // The side without an amount shows a filler: key 17 in the debit column of a credit
            // line, key 16 in the credit column of a debit line.
            case 3: return isDebit ? amountText(value) : fill_[17];
            // Credits are held negative and shown positive: -250 appears as 250 in this column.
            case 4: return isDebit ? fill_[16] : amountText(-value);
            default: return shownBalance(b.type, running(b, line));
        }
    }
    // A block without lines takes its closing texts from other keys than one with lines, so the
    // message table can word the two cases differently.
    const bool any = n > 0;
    if (at == 3 + n) return col < 3 ? fill_[any ? 18 : 25] : rule_;
    if (at == 4 + n) {
        switch (col) {
            case 3: return amountText(b.debit);
            case 4: return amountText(b.credit);
            case 5: return shownBalance(b.type, b.balance);
            default: return fill_[(any ? 22 : 29) + col];  // keys 22 to 24, or 29 to 31
        }
    }
    return fill_[32];
}

std::vector<LedgerListing::Block> LedgerListing::Rows::figures() const {
    std::vector<Block> out;
    out.reserve(blocks_.size());
    for (const Leaf& b : blocks_) out.push_back(Block{b.code, b.type, b.opening, b.debit, b.credit, b.balance, b.lines});
    return out;
}

// A row outside the listing gives six null texts, since cell() does the range check.
QStringList LedgerListing::Rows::row(int row) const {
    QStringList cells;
    cells.reserve(6);
    for (int c = 0; c < 6; c++) cells.append(cell(c, row));
    return cells;
}

// Counts reserved capacity rather than used size. The characters of the account names and of the
// fixed texts, which the QStrings hold on the heap, are not included.
size_t LedgerListing::Rows::bytes() const {
    return sizeof(*this) + blocks_.capacity() * sizeof(Leaf) + values_.capacity() * sizeof(double) +
           (voucherOf_.capacity() + textOf_.capacity()) * sizeof(uint32_t) +
           (steps_.capacity() + stamps_.capacity()) * sizeof(double) + numbers_.capacity() * sizeof(int32_t) +
           texts_.bytes();
}

// Needs only account and value of each line, so in-place reading is used here even when
// descriptions cannot be read that way. Lines are added in selection order, without build()'s
// ordering by number within a date, so the last bits of a sum can differ from build()'s.
std::vector<LedgerListing::Block> LedgerListing::figures(const orvexTDateTime& from, const orvexTDateTime& to) const {
    const std::vector<balance::Account> leaves = balance::BalanceCore::leafAccounts();
    const balance::BalanceCore core;
    const std::vector<double> openings = core.figures(balance::Rule::LedgerOpening, leaves, from, to);
    std::vector<Block> blocks(leaves.size());
    for (size_t i = 0; i < leaves.size(); i++) {
        blocks[i].code = leaves[i].code;
        blocks[i].type = leaves[i].type;
        blocks[i].opening = blocks[i].balance = openings[i];
    }
    const LeafPlaces places(leaves);
    // Applies the same rules as build(): accounts that are not leaves are skipped, and a value
    // above zero counts as debit.
    const auto add = [&](oid_t account, double value) {
        const int32_t i = places.of(account);
        if (i < 0) return;
        Block& b = blocks[size_t(i)];
        (value > 0 ? b.debit : b.credit) += std::fabs(value);
        b.balance += value;
        b.lines++;
    };

    dbQuery q;
    q = orvexTDateTime::fieldBetween("transDate", from, to);
    dbCursor<GeneralLedger> g;
    if (g.selectByQuery(q) == 0) {
        // A failed selection is an error for the caller to show, never an empty ledger.
        if (g.selectError()) throw *g.selectError();
    } else if (const std::optional<StoredLines> stored = StoredLines::of(*g.getDatabase())) {
        // The headers are only stepped over; their lines are read in place.
        do stored->header(g.getOid(), add);
        while (g.stepNext());
    } else {
        // The lines go in batches through one cursor, a few thousand at a time.
        constexpr size_t batchLines = 8192;
        balance::LineBatch batch;
        // Clearing after the visit keeps lines already added from being counted again with the
        // next batch.
        const auto addBatch = [&] {
            batch.visit([&](size_t, const Voucher& line) { add(line.accCat.getOid(), line.value); });
            batch.clear();
        };
        do {
            const auto& lines = g->vouchers;
            for (size_t k = 0; k < lines.length(); k++) batch.add(lines[k].getOid(), 0);
            // Tested after a whole voucher, so a batch may exceed the limit: 8,190 lines held plus
            // a voucher of 5 are read as 8,195.
            if (batch.size() >= batchLines) addBatch();
        } while (g.next() != nullptr);
        // Adds the lines left below the limit; for a range with fewer than 8,192 lines this is the
        // only read.
        addBatch();
    }
    db_.commit();
    return blocks;
}

// The leading word comes from the message table; the word between the dates is fixed.
QString LedgerListing::printRange(const orvexTDateTime& from, const orvexTDateTime& to) const {
    return text("33") + QString::fromStdString(from.shortDateText()) + " 至 " +
           QString::fromStdString(to.shortDateText());
}

// The 25 in the condition has to equal the gridLedgerListing that saveWidths() stores, or saved
// widths would not be found.
void LedgerListing::loadWidths(std::vector<int>& widths) {
    dbCursor<ColumnWidth> c;
    if (c.selectWhere("type=25") == 0) return;
    do {
        // A stored column beyond the caller's vector is ignored, and a column without a record
        // keeps the width it came with.
        if (c->col >= 0 && size_t(c->col) < widths.size()) widths[size_t(c->col)] = c->width;
    } while (c.next() != nullptr);
}

// Old records go first, so columns that no longer exist leave nothing behind; removal and inserts
// share the one commit at the end.
void LedgerListing::saveWidths(const std::vector<int>& widths) {
    dbCursor<ColumnWidth> c(dbCursorWritable);
    if (c.selectWhere("type=25") > 0) c.removeAllSelected();
    for (size_t col = 1; col < widths.size(); col++) {
        ColumnWidth w;
        w.type = gridLedgerListing;
        w.col = int8_t(col);
        // Stored in 16 bits, and the column in 8, so widths must stay within 32,767 and columns
        // within 127.
        w.width = int16_t(widths[col]);
        insertRecord(w);
    }
    db_.commit();
}
