// The voucher numbers of the open books: built from the headers, kept current by the reports of this
// process, every answer checked through the transDate index.
#include "voucher_numbers.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "records.h"

using namespace orvex;

namespace {

// Additions wait unsorted until there are this many; a lookup reads them one by one. They are then merged
// into the middle, which is merged into the whole set once it holds a sixteenth of it.
constexpr size_t recentLimit = 512;
constexpr size_t middleShare = 16;

bool byNumber(const std::pair<int32_t, double>& a, const std::pair<int32_t, double>& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
}

}  // namespace

VoucherNumbers& VoucherNumbers::of(dbDatabase& db) {
    // A database object that goes and another made at its address start with a new schema stamp, which
    // makeCurrent() compares: an entry never outlives its open.
    static std::unordered_map<const dbDatabase*, std::unique_ptr<VoucherNumbers>> sets;
    std::unique_ptr<VoucherNumbers>& set = sets[&db];
    if (!set) set.reset(new VoucherNumbers(db));
    return *set;
}

void VoucherNumbers::stored(int32_t number, const orvexTDateTime& stamp) {
    if (ahead_) {
        ahead_->found.emplace_back(number, stamp.stamp);
        ahead_->change++;
    }
    if (!built_) return;
    recent_.emplace_back(number, stamp.stamp);
    rows_++;
    if (recent_.size() >= recentLimit) mergeRecent();
}

void VoucherNumbers::removed(int count) {
    if (ahead_) ahead_->change -= count;
    if (built_) rows_ -= count;
}

void VoucherNumbers::mergeRecent() {
    std::sort(recent_.begin(), recent_.end(), byNumber);
    const size_t before = middle_.size();
    middle_.insert(middle_.end(), recent_.begin(), recent_.end());
    std::inplace_merge(middle_.begin(), middle_.begin() + static_cast<std::ptrdiff_t>(before), middle_.end(), byNumber);
    recent_.clear();
    // The whole set is rewritten only when the middle holds a sixteenth of it: a save costs the same
    // whatever the size of the books, save for a share of a rare rewrite.
    if (middle_.size() * middleShare < sorted_.size()) return;
    std::vector<std::pair<int32_t, double>> merged;
    merged.reserve(sorted_.size() + middle_.size());
    std::merge(sorted_.begin(), sorted_.end(), middle_.begin(), middle_.end(), std::back_inserter(merged), byNumber);
    sorted_.swap(merged);
    middle_.clear();
}

void VoucherNumbers::rebuild(int rows) {
    sorted_.clear();
    middle_.clear();
    recent_.clear();
    sorted_.reserve(static_cast<size_t>(rows));
    dbCursor<GeneralLedger> header;
    if (header.selectAll() > 0) do
            sorted_.emplace_back(header->id, header->transDate.stamp);
        while (header.next() != nullptr);
    if (!std::is_sorted(sorted_.begin(), sorted_.end(), byNumber)) std::sort(sorted_.begin(), sorted_.end(), byNumber);
    sorted_.shrink_to_fit();
    rows_ = rows;
    built_ = true;
    builds_++;
    ahead_.reset();
}

void VoucherNumbers::makeCurrent() {
    // The count of the table comes without reading a header, and the select takes the transaction's lock:
    // from here on no other attachment commits until this transaction ends.
    dbCursor<GeneralLedger> all;
    const int rows = all.selectAll();
    const uint32_t others = dbOtherTransactions(db_);
    if (!built_ || schema_ != db_.schemaVersion() || others != others_ || rows != rows_) {
        schema_ = db_.schemaVersion();
        rebuild(rows);
        others_ = dbOtherTransactions(db_);
    }
}

std::vector<oid_t> VoucherNumbers::headersNumbered(int32_t number) {
    makeCurrent();
    std::vector<double> stamps;
    for (const auto* level : {&sorted_, &middle_}) {
        const auto range = std::equal_range(level->begin(), level->end(), std::pair<int32_t, double>(number, 0.0),
                                            [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = range.first; it != range.second; ++it) stamps.push_back(it->second);
    }
    for (const auto& [n, s] : recent_)
        if (n == number) stamps.push_back(s);
    std::sort(stamps.begin(), stamps.end());
    stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());

    std::vector<oid_t> found;
    if (stamps.empty()) return found;
    dbCursor<GeneralLedger> header;
    orvexTDateTime stamp;
    int32_t wanted = number;
    dbQuery q;
    q = orvexTDateTime::fieldBetween("transDate", stamp, stamp), " and id=", wanted;
    for (const double s : stamps) {
        stamp.stamp = s;
        const int n = header.selectByQuery(q);
        if (header.selectError()) throw *header.selectError();
        if (n > 0) do
                found.push_back(header.getOid());
            while (header.next() != nullptr);
    }
    return found;
}

// Slice 0 holds the headers up to the day the books begin (AccValue.beginDate), then a week each
// up to today, then everything after.
bool VoucherNumbers::readSlice(Ahead& a) {
    constexpr double week = 7.0;
    dbCursor<GeneralLedger> header;
    dbQuery q;
    orvexTDateTime lo, hi;
    const bool lastSlice = a.slice > 0 && a.first + week * (a.slice - 1) >= a.last;
    if (a.slice == 0) {
        hi.stamp = a.first;
        q = hi.fieldAtMost("transDate");
    } else {
        lo.stamp = a.first + week * (a.slice - 1);
        hi.stamp = lo.stamp + week;
        if (lastSlice) {
            q = lo.fieldAfter("transDate");
        } else {
            q = orvexTDateTime::fieldBetween("transDate", lo, hi);
        }
    }
    const int n = header.selectByQuery(q);
    if (header.selectError()) throw *header.selectError();
    if (n > 0) do {
            // Both ends of a middle slice are in its range; the lower one belongs to the slice before.
            if (a.slice > 0 && header->transDate.stamp <= lo.stamp) continue;
            a.found.emplace_back(header->id, header->transDate.stamp);
        } while (header.next() != nullptr);
    a.slice++;
    return !lastSlice;
}

VoucherNumbers::Step VoucherNumbers::buildStep(std::chrono::milliseconds budget) {
    const auto until = std::chrono::steady_clock::now() + budget;
    if (dbDatabaseThreadContext* ctx = db_.getThreadContext(); ctx != nullptr && ctx->holdsLock()) return Step::Busy;
    struct EndTransaction {
        dbDatabase& db;
        ~EndTransaction() { db.commit(); }
    } end{db_};
    dbCursor<GeneralLedger> all;
    const int rows = all.selectAll();  // takes the lock: no other attachment commits until the commit above
    const uint32_t others = dbOtherTransactions(db_);
    if (built_ && schema_ == db_.schemaVersion() && others == others_ && rows == rows_) {
        ahead_.reset();
        return Step::Done;
    }
    if (!ahead_ || ahead_->schema != db_.schemaVersion() || ahead_->others != others) {
        ahead_ = std::make_unique<Ahead>();
        ahead_->schema = db_.schemaVersion();
        ahead_->others = others;
        ahead_->rows = rows;
        orvexTDateTime begin = orvexTDateTime::now();
        {
            dbCursor<AccValue> settings;
            if (settings.selectAll() > 0) begin = settings->beginDate;
        }
        ahead_->first = std::floor(begin.stamp);
        ahead_->last = std::floor(orvexTDateTime::now().stamp) + 1.0;
        ahead_->found.reserve(static_cast<size_t>(rows));
    }
    try {
        bool more = true;
        do more = readSlice(*ahead_);
        while (more && std::chrono::steady_clock::now() < until);
        if (more) return Step::More;
    } catch (...) {
        ahead_.reset();
        throw;
    }
    // Every header there was when the steps began has been read, unless one came or went unreported since.
    std::unique_ptr<Ahead> a = std::move(ahead_);
    if (rows != a->rows + a->change) return Step::Done;
    sorted_ = std::move(a->found);
    std::sort(sorted_.begin(), sorted_.end(), byNumber);
    middle_.clear();
    recent_.clear();
    rows_ = rows;
    schema_ = a->schema;
    others_ = others;
    built_ = true;
    builds_++;
    return Step::Done;
}
