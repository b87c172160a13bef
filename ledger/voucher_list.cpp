// The voucher list's query, rows, closing rule and removal.
#include "voucher_list.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "amount.h"
#include "chart_service.h"
#include "convert_error.h"
#include "stored_lines.h"
#include "stringgrid.h"
#include "voucher_numbers.h"

using namespace orvex;

namespace voucherlist {

namespace {

// Turns the parser's exception into an empty result, so that query() can name the bad field
// instead of letting the error escape.
std::optional<int32_t> readInteger(const QString& text) {
    try {
        return parseInteger(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

// The debit total of the header the cursor stands on: its lines' values read where they lie when the stored
// layout allows it, else through `lines`.
double debitOf(dbCursor<GeneralLedger>& header, dbCursor<::Voucher>& lines, const std::optional<StoredLines>& stored) {
    // Debits are stored as positive values and credits as negative ones, so lines of 500, -300 and
    // -200 give 500.
    double debit = 0;
    if (stored) {
        stored->header(header.getOid(), [&](oid_t, double value) {
            if (value > 0) debit += value;
        });
        return debit;
    }
    for (size_t i = 0; i < header->vouchers.length(); i++) {
        const ::Voucher* line = lines.moveTo(dbReference<::Voucher>(header->vouchers[i]));
        if (line->value > 0) debit += line->value;
    }
    return debit;
}

// The order of the cells is the one ListRows::cell() uses: date, number, remark, debit, record id.
// Change both together.
Row rowText(double stamp, int32_t number, QString remark, double debit, oid_t oid) {
    return {QString::fromStdString(orvexTDateTime(stamp).shortDateText()), QString::number(number), std::move(remark),
            QString::fromStdString(formatAmount(debit)), QString::number(oid)};
}

// The list's entry of the header the cursor stands on.
ListRows::Voucher currentVoucher(dbCursor<GeneralLedger>& header, dbCursor<::Voucher>& lines,
                                 const std::optional<StoredLines>& stored, ListRows& rows) {
    // The remark goes into the text store of `rows` and the entry keeps only its handle, so the
    // entry is readable only through that same ListRows.
    return {header->transDate.stamp, debitOf(header, lines, stored), header.getOid(), header->id,
            rows.remark(header->remark)};
}

// The vouchers read by a long query, reported now and then; a cancel ends the walk.
struct Steps {
    // Held by reference: the callback must outlive the walk.
    const Progress& progress;
    int64_t total = 0;
    int64_t done = 0;
    bool cancelled = false;
    bool next() {
        constexpr int64_t kStepsPerReport = 1024;
        // With a callback, records 1024, 2048 and so on are reported, and a false answer cancels.
        // Without one nothing is counted and the walk can't be cancelled.
        if (progress && ++done % kStepsPerReport == 0 && !progress(done, total)) cancelled = true;
        return !cancelled;
    }
};

// The rows of a range in date order (equal stamps by number, highest first), at most `limit` of them. The
// range is read in slices of the date index from the end the order starts at, each slice one index search,
// and the walk stops with the slice in which the limit was reached: a limited list reads about as many
// headers as it shows, however many the range holds. The first slice is as wide as the books' mean density
// says the limit needs, each next one twice the last. The slices never share a stamp, so the headers of one
// stamp are read together and put in number order before they are listed.
void walkRange(const Filter& filter, const std::u16string& pattern, int32_t limit, bool descending,
               ListRows& rows, Steps& steps) {
    // Written as a negation so that a stamp that is not a number also ends here, as a reversed
    // range does.
    if (!(filter.from.stamp <= filter.to.stamp)) return;
    int total = 0;
    {
        // The block ends this cursor before the walk starts; only its count is needed.
        dbCursor<GeneralLedger> all;
        total = all.selectAll();
    }
    const std::optional<double> first = voucherDateEnd(false), last = voucherDateEnd(true);
    if (total == 0 || !first || !last) return;
    // An estimate for the progress bar: the filter may match fewer headers, and a group of equal
    // stamps may read more than the limit.
    steps.total = std::min<int64_t>(limit, total);
    // Only the stamps between the first and the last header need a slice.
    const double lo = std::max(filter.from.stamp, *first);
    const double hi = std::min(filter.to.stamp, *last);
    if (!(lo <= hi)) return;
    // For example, a range 1000 wide, a limit of 100 and 10000 headers in the books give a first
    // slice 10 wide. A limit above the total takes the whole range at once.
    double width = (hi - lo) * std::min(1.0, static_cast<double>(limit) / total);
    // The floor of about a millionth of the range keeps a tiny limit in large books from starting
    // with slices so narrow that many doublings pass before they find anything. If lo equals hi
    // the width is 0, and the clamping below still makes one slice of that single stamp.
    width = std::max(width, (hi - lo) / (1 << 20));

    orvexTDateTime sliceFrom, sliceTo;  // bound by address: each run reads them anew
    dbQuery q;
    q = orvexTDateTime::fieldBetween("transDate", sliceFrom, sliceTo);
    if (!filter.remark.isEmpty()) q, " and remark like ", pattern.c_str();
    q, " order by ", descending ? orvexTDateTime::descending("transDate") : orvexTDateTime::ascending("transDate");

    dbCursor<GeneralLedger> header;
    dbCursor<::Voucher> lines;
    const std::optional<StoredLines> stored = StoredLines::of(*header.getDatabase());
    const auto full = [&] { return static_cast<int64_t>(rows.size()) >= limit; };
    // Rows of one stamp wait in `group` until the stamp changes.
    std::vector<ListRows::Voucher> group;
    const auto flush = [&] {
        // The index orders by stamp only, so the number order within a stamp is made here. Equal
        // numbers keep the order in which they were read.
        std::stable_sort(group.begin(), group.end(), [](const auto& a, const auto& b) { return a.number > b.number; });
        for (const ListRows::Voucher& v : group) {
            // The limit cuts a group only after sorting, so the highest numbers of the last stamp
            // are the ones listed.
            if (full()) break;
            rows.add(v);
        }
        group.clear();
    };
    // Slices run from the newest end downwards when descending, otherwise from the oldest upwards.
    double next = descending ? hi : lo;  // where the next slice starts
    for (;;) {
        if (descending) {
            sliceTo.stamp = next;
            // Clamped to the range's end, which is also what lets the end test below see that the
            // last slice is done.
            sliceFrom.stamp = next - width > lo ? next - width : lo;
        } else {
            sliceFrom.stamp = next;
            sliceTo.stamp = next + width < hi ? next + width : hi;
        }
        // The query text stays the same; this run picks up the bounds just set.
        if (header.selectByQuery(q) > 0) {
            double stamp = header->transDate.stamp;
            do {
                // A new stamp means the waiting group is complete. If it fills the list, the
                // current header is left out and the group is already empty, so the flush after
                // the loop adds nothing.
                if (header->transDate.stamp != stamp) {
                    flush();
                    if (full()) break;
                    stamp = header->transDate.stamp;
                }
                group.push_back(currentVoucher(header, lines, stored, rows));
            } while (steps.next() && header.next() != nullptr);
            // The waiting group is dropped here, as query() throws away the partial rows after a
            // cancel.
            if (steps.cancelled) return;
            // No later slice holds this stamp, so the last group is complete too.
            flush();
        } else if (header.selectError()) {
            // An empty slice is normal in sparse books, so only a recorded error ends the walk;
            // query() closes the transaction and passes it on.
            throw *header.selectError();
        }
        if (full() || (descending ? sliceFrom.stamp <= lo : sliceTo.stamp >= hi)) return;
        // The next slice starts at the neighbouring double. No stamp fits between the two, so none
        // is skipped, and none is read twice.
        next = descending ? std::nextafter(sliceFrom.stamp, -std::numeric_limits<double>::infinity())
                          : std::nextafter(sliceTo.stamp, std::numeric_limits<double>::infinity());
        // Doubling crosses empty stretches quickly: from a width of 10, a range of 1000 is covered
        // in seven slices (10, 20, 40 and so on up to the clamped 640).
        width *= 2;
    }
}

}  // namespace

// The stamp of the newest header, or of the oldest when `last` is false; none when there are no
// headers. A failed search throws, so it can't be taken for empty books.
std::optional<double> voucherDateEnd(bool last) {
    dbCursor<GeneralLedger> header;
    dbQuery q;
    q = "order by ", last ? orvexTDateTime::descending("transDate") : orvexTDateTime::ascending("transDate"),
        " limit 1";
    if (header.selectByQuery(q) > 0) return header->transDate.stamp;
    if (header.selectError()) throw *header.selectError();
    return std::nullopt;
}

// A voucher stamped exactly at the closing is closed too. Without a closing nothing is closed.
bool isClosed(const orvexTDateTime& stamp, const std::optional<orvexTDateTime>& latestClosing) {
    return latestClosing.has_value() && stamp <= *latestClosing;
}

// Builds the same texts as a listed row, for a single header. It does not commit, so ending the
// transaction is left to the caller.
Row rowOf(oid_t oid) {
    dbCursor<GeneralLedger> header;
    dbCursor<::Voucher> lines;
    header.moveTo(dbReference<GeneralLedger>(oid));
    const char16_t* remark = header->remark;
    return rowText(header->transDate.stamp, header->id, remark != nullptr ? QString::fromUtf16(remark) : QString(),
                   debitOf(header, lines, StoredLines::of(*header.getDatabase())), oid);
}

// A null remark gets handle 0 without touching the store. The length leaves out the terminator.
uint32_t ListRows::remark(const char16_t* text) {
    return text != nullptr ? texts_.add(text, uint32_t(std::char_traits<char16_t>::length(text))) : 0;
}

// Cells are formatted when asked for, from the compact entries, so a long list does not hold its
// texts for every column. A place outside the grid gives an empty text.
QString ListRows::cell(int col, int row) const {
    if (row < 0 || row >= rowCount() || col < 0 || col >= kColumns) return {};
    const Voucher& v = vouchers_[static_cast<size_t>(row)];
    switch (col) {
        case 0: return QString::fromStdString(orvexTDateTime(v.stamp).shortDateText());
        case 1: return QString::number(v.number);
        case 2: return texts_.text(v.remark);
        case 3: return QString::fromStdString(formatAmount(v.debit));
        default: return QString::number(v.oid);
    }
}

Row ListRows::row(int r) const {
    Row out;
    for (int c = 0; c < kColumns; c++) out[static_cast<size_t>(c)] = cell(c, r);
    return out;
}

void fill(StringGrid& grid, std::shared_ptr<const ListRows> rows) {
    // Must come before the move below, after which `rows` can no longer be asked. A missing or
    // empty list gets no fixed row.
    grid.setFixedRows(rows && !rows->empty() ? 1 : 0);
    grid.setRows(std::move(rows));
}

// Checks the typed fields before reading any record, then takes one of three ways: the kept
// numbers for a single number, walkRange() for date order, or one sorted query for the rest. Once
// the fields are accepted, the returns and the handled database errors commit first, which ends
// the reading transaction.
QueryResult VoucherList::query(const Filter& filter, const Progress& progress) {
    QueryResult result;
    std::optional<int32_t> number;
    if (!filter.number.isEmpty()) {
        number = readInteger(filter.number);
        if (!number) {
            result.badField = BadField::Number;
            return result;
        }
    }
    const std::optional<int32_t> typedLimit = readInteger(filter.listCount);
    if (!typedLimit) {
        result.badField = BadField::ListCount;
        return result;
    }
    // The first match is listed whatever the limit says.
    const int32_t limit = std::max<int32_t>(*typedLimit, 1);
    // Wildcards on both sides find the typed text anywhere in the remark. An empty filter adds no
    // condition at all, so headers with a null remark are not put to the test.
    const std::u16string pattern =
        (QStringLiteral("%") + filter.remark + QStringLiteral("%")).toStdU16String();
    const orvexTDateTime from = filter.from;
    const orvexTDateTime to = filter.to;
    const int32_t id = number.value_or(0);

    // One number: its headers come from the numbers the open books keep, without a scan of every header.
    // Several headers of one number are rare; they go through the query for its order.
    if (number) {
        // A typed number stands alone: the date range and the remark filter are not applied, here
        // or in the query for several headers.
        const std::vector<oid_t> headers = VoucherNumbers::of(db_).headersNumbered(id);
        if (headers.size() <= 1) {
            if (!headers.empty()) {
                dbCursor<GeneralLedger> header;
                dbCursor<::Voucher> lines;
                header.moveTo(dbReference<GeneralLedger>(headers.front()));
                result.rows->add(currentVoucher(header, lines, StoredLines::of(db_), *result.rows));
            }
            db_.commit();
            return result;
        }
    }

    const bool descending = filter.orderMethod == 1;
    Steps steps{progress};
    // Replaces the rows with a fresh list, so that a cancelled query never shows a part as if it
    // were the whole.
    const auto cancelled = [&] {
        db_.commit();
        result.cancelled = true;
        result.rows = std::make_shared<ListRows>();
        return result;
    };
    // Any sort key but 1 (number) and 2 (remark) means date order, which the sliced walk can serve
    // without sorting the whole range.
    if (!number && filter.sortBy != 1 && filter.sortBy != 2) {
        try {
            walkRange(filter, pattern, limit, descending, *result.rows, steps);
        } catch (const dbException&) {
            // Ends the transaction before the error leaves, as on the normal way out.
            db_.commit();
            throw;
        }
        if (steps.cancelled) return cancelled();
        result.rows->seal();
        db_.commit();
        return result;
    }

    dbQuery q;
    if (number) {
        q = "id=", id;
    } else {
        q = orvexTDateTime::fieldBetween("transDate", from, to);
        if (!filter.remark.isEmpty()) q, " and remark like ", pattern.c_str();
    }
    // Each order ends in " limit " as one piece: a text right after a text would be bound as a value.
    if (filter.sortBy == 1) {
        q, descending ? " order by id desc limit " : " order by id limit ", limit;
    } else if (filter.sortBy == 2) {
        q, descending ? " order by remark desc limit " : " order by remark limit ", limit;
    } else {
        // Numbers run downwards within a stamp in both directions, matching the groups of
        // walkRange().
        q, " order by ",
            descending ? orvexTDateTime::descending("transDate") : orvexTDateTime::ascending("transDate"),
            ",id desc limit ", limit;
    }

    dbCursor<GeneralLedger> header;
    dbCursor<::Voucher> lines;
    const std::optional<StoredLines> stored = StoredLines::of(db_);
    const int found = header.selectByQuery(q);
    if (header.selectError()) {
        // Copied before the commit, so that what is thrown does not depend on the cursor's state
        // afterwards.
        const dbException error = *header.selectError();
        db_.commit();
        throw error;
    }
    if (found > 0) {
        steps.total = std::min(found, limit);
        do {
            // The size is tested right after adding, so a full list stops without another progress
            // call or cursor step.
            result.rows->add(currentVoucher(header, lines, stored, *result.rows));
        } while (static_cast<int64_t>(result.rows->size()) < limit && steps.next() && header.next() != nullptr);
        if (steps.cancelled) return cancelled();
    }
    result.rows->seal();
    db_.commit();
    return result;
}

// Reads the header afresh and judges `closed` against the latest closing at this moment, not when
// the list was filled.
ListedVoucher VoucherList::voucher(oid_t oid) const {
    dbCursor<GeneralLedger> header;
    header.moveTo(dbReference<GeneralLedger>(oid));
    ListedVoucher v;
    v.oid = oid;
    v.number = header->id;
    v.stamp = header->transDate;
    v.type = header->type;
    v.closed = isClosed(v.stamp, ChartService::latestClosing());
    return v;
}

// Closed is tested first, so a voucher that is both closed and not ordinary is reported as closed.
Refusal VoucherList::refusal(const ListedVoucher& v) {
    if (v.closed) return Refusal::Closed;
    if (v.type != 0) return Refusal::NotOrdinary;
    return Refusal::None;
}

// Works through the rows in order and stops at the first refusal, but keeps what was removed
// before it. With 7, 8 and 9 chosen and 8 closed, 7 is gone, 8 is named as refused and 9 is
// untouched.
RemoveResult VoucherList::remove(const std::vector<oid_t>& rows) {
    RemoveResult result;
    const std::optional<orvexTDateTime> closing = ChartService::latestClosing();
    {
        // The block ends the writable cursor before the commit.
        dbCursor<GeneralLedger> header(dbCursorWritable);
        for (const oid_t oid : rows) {
            header.moveTo(dbReference<GeneralLedger>(oid));
            // The refusal is judged on the stored record rather than on what the list showed. The
            // copy also keeps the number readable after the record is removed.
            ListedVoucher v{oid, header->id, header->transDate, header->type, false};
            v.closed = isClosed(v.stamp, closing);
            if (const Refusal r = refusal(v); r != Refusal::None) {
                result.refusal = r;
                result.refusedNumber = v.number;
                break;
            }
            header.removeCurrent();
            // Reported after each removal, so the kept numbers that query() relies on learn of the
            // change.
            VoucherNumbers::of(db_).removed();
            result.removed.push_back(v.number);
        }
    }
    db_.commit();
    // Deleting a file can't be rolled back, so pictures go only after the commit; an error before
    // it leaves them in place.
    for (const int32_t number : result.removed) pictures_.voucherRemoved(number);
    return result;
}

}  // namespace voucherlist

QString PictureFiles::pathOf(int32_t number) const {
    return folder_ + "/images/" + QString::number(number) + ".jpg";
}

// A voucher without a picture is normal and passes silently.
void PictureFiles::voucherRemoved(int32_t number) {
    const QString path = pathOf(number);
    if (QFile::exists(path)) QFile::remove(path);
}

namespace voucherlist {

// The column counts, five and eight, must match the rows built by appendPortrait() and
// appendLandscape(). The widths add up to 700 and 1020.
const std::vector<LayoutColumn>& layoutColumns(bool portrait) {
    static const std::vector<LayoutColumn> tall = {{"16", "帳戶編號", 80},
                                                   {"17", "帳戶名稱", 120},
                                                   {"18", "摘要", 300},
                                                   {"19", "借項", 100},
                                                   {"21", "貸項", 100}};
    static const std::vector<LayoutColumn> wide = {
        {"26", "傳票編號", 80},  {"22", "日期", 40},  {"23", "備註", 250}, {"24", "帳戶編號", 80},
        {"25", "帳戶名稱", 120}, {"18", "摘要", 250}, {"19", "借項", 100}, {"21", "貸項", 100}};
    return portrait ? tall : wide;
}

// How many dashes fill a rule, three fewer than fit: a width of 100 with dashes of 7 fits 14 and
// gives 11. The result stays within 1 and 10000, and a dash width of zero or less gives 1.
int dashCount(double width, double dash) {
    if (!(dash > 0)) return 1;
    const double n = std::floor(width / dash) - 3;
    return n < 1 ? 1 : static_cast<int>(std::min(n, 10000.0));
}

// Day first, both with two digits: 5 March becomes "05/03".
QString dayMonthText(const orvexTDateTime& date) {
    return QStringLiteral("%1/%2").arg(date.day(), 2, 10, QChar('0')).arg(date.month(), 2, 10, QChar('0'));
}

// Reads one voucher whole, with its accounts, through cursors, and adds up both sides on the way.
// Null texts become empty cells.
PrintedVoucher printedVoucher(oid_t oid) {
    dbCursor<GeneralLedger> header;
    dbCursor<::Voucher> line;
    dbCursor<AccCat> account;
    header.moveTo(dbReference<GeneralLedger>(oid));
    PrintedVoucher v;
    v.number = header->id;
    v.date = header->transDate;
    v.remark = header->remark != nullptr ? QString::fromUtf16(header->remark) : QString();
    double debit = 0, credit = 0;
    for (size_t i = 0; i < header->vouchers.length(); i++) {
        line.moveTo(dbReference<::Voucher>(header->vouchers[i]));
        account.moveTo(line->accCat);
        Row r;
        r[0] = QString::number(account->accCode);
        r[1] = account->chinese != nullptr ? QString::fromUtf16(account->chinese) : QString();
        r[2] = line->description != nullptr ? QString::fromUtf16(line->description) : QString();
        // Each line fills one of the last two cells and leaves the other empty. Credits are stored
        // negative, so the sign is turned for print; a value of zero lands on the credit side.
        if (line->value > 0) {
            r[3] = QString::fromStdString(formatAmount(line->value));
            debit += line->value;
        } else {
            r[4] = QString::fromStdString(formatAmount(-line->value));
            credit -= line->value;
        }
        v.lines.push_back(std::move(r));
    }
    v.debit = QString::fromStdString(formatAmount(debit));
    v.credit = QString::fromStdString(formatAmount(credit));
    return v;
}

void appendPortrait(std::vector<Cells>& rows, const PrintedVoucher& v, const PortraitTexts& t) {
    // A blank row separates vouchers; it is left out while at most one row is there, so the first
    // voucher follows a heading row directly.
    if (rows.size() > 1) rows.push_back(Cells(5));
    rows.push_back({t.numberLabel, QString::number(v.number), t.remarkLabel + v.remark, t.dateLabel,
                    QString::fromStdString(v.date.shortDateText())});
    rows.push_back(t.topRule);
    for (const Row& l : v.lines) rows.push_back(Cells(l.begin(), l.end()));
    rows.push_back(t.bottomRule);
    rows.push_back({QString(), QString(), t.totalsLabel, v.debit, v.credit});
}

// Three voucher cells (number, day and month, remark) stand before the five cells of each line,
// eight in all.
void appendLandscape(std::vector<Cells>& rows, const PrintedVoucher& v) {
    if (rows.size() > 1) rows.push_back(Cells(8));
    Cells first{QString::number(v.number), dayMonthText(v.date), v.remark};
    if (v.lines.empty()) {
        // A voucher without lines still gets a row, padded to the full width.
        first.resize(8);
        rows.push_back(std::move(first));
        return;
    }
    for (size_t i = 0; i < v.lines.size(); i++) {
        // Only the first line carries the voucher's own cells; the following ones get three blanks
        // to keep the columns aligned.
        Cells r = i == 0 ? first : Cells(3);
        r.insert(r.end(), v.lines[i].begin(), v.lines[i].end());
        rows.push_back(std::move(r));
    }
}

}  // namespace voucherlist
