// The voucher numbers of the open books: read along the headers' row chain, kept current by the reports of
// this process, every answer checked through the transDate index.
#include "voucher_numbers.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_map>

#include "records.h"
#include "stored_lines.h"

using namespace orvex;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Additions wait unsorted until there are this many; a lookup reads them one by one. They are then merged
// into the middle, which is merged into the whole set once it holds a sixteenth of it.
constexpr size_t recentLimit = 512;
constexpr size_t middleShare = 16;
// A reading looks at the clock once per this many headers.
constexpr int64_t headersPerClockCheck = 128;
// How far ahead of the header it reads a walk asks for the bytes of the file.
constexpr uintptr_t readAhead = 4096;

bool byNumber(const std::pair<int32_t, double>& a, const std::pair<int32_t, double>& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
}

// Calls keep(number, stamp) for the headers along the row chain from `next`, at most `headers` of them, until
// `until`; moves `next` on (0 at the end of the chain) and counts them in `read`. A chain longer than `most`
// headers is damage. The fields are read in place, or through a cursor when the stored layout is not the one
// the record types describe.
template <class Keep>
void walkChain(dbDatabase& db, oid_t& next, int64_t& read, int64_t most, int64_t headers,
               SteadyClock::time_point until, Keep&& keep) {
    const std::optional<StoredLines> lines = StoredLines::of(db);
    dbCursor<GeneralLedger> header;
    // The headers lie mostly in the order of the chain, each a few hundred bytes after the one before (its
    // lines between them): the bytes ahead are asked for before they are reached, so that the reads along the
    // chain do not wait for memory one header at a time.
    uintptr_t fetched = 0;
    for (int64_t n = 0; next != 0 && n < headers; n++) {
        if (n % headersPerClockCheck == headersPerClockCheck - 1 && SteadyClock::now() >= until) break;
        if (++read > most)
            dbThrowCorrupted(dbAccessToDeletedObject, "row chain longer than nRows", int(next));
        if (lines) {
            const StoredLines::Header h = lines->chainedHeader(next);
            keep(h.number, h.stamp);
            next = h.next;
            const uintptr_t at = reinterpret_cast<uintptr_t>(h.at);
            if (at + readAhead < fetched || at > fetched) fetched = at;
            for (; fetched < at + readAhead; fetched += 64)
                __builtin_prefetch(reinterpret_cast<const void*>(fetched));
        } else {
            header.moveTo(dbReference<GeneralLedger>(next));
            keep(header->id, header->transDate.stamp);
            dbRecord links;
            std::memcpy(&links, db.recordAt(next), sizeof links);
            next = links.next;
        }
    }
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
        ahead_->at.changes++;
        ahead_->most++;
    }
    if (!built_) return;
    recent_.emplace_back(number, stamp.stamp);
    at_.changes++;
    if (recent_.size() >= recentLimit) mergeRecent();
}

void VoucherNumbers::removed(int count) {
    // The steps may stand at the header that went: they start again.
    ahead_.reset();
    if (built_) at_.changes += uint64_t(count);
}

void VoucherNumbers::swapped() {
    // Each of the two keeps a pair the set holds; the steps may have read one of them before the swap.
    ahead_.reset();
    if (built_) at_.changes += 2;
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
    std::vector<Entry> merged;
    merged.reserve(sorted_.size() + middle_.size());
    std::merge(sorted_.begin(), sorted_.end(), middle_.begin(), middle_.end(), std::back_inserter(merged), byNumber);
    sorted_.swap(merged);
    middle_.clear();
}

VoucherNumbers::Chain VoucherNumbers::lockChain(dbDatabase& db) {
    // The count and the first header come from the table record; the select takes the transaction's lock,
    // and from here on no other attachment commits until this transaction ends.
    dbCursor<GeneralLedger> all;
    Chain chain;
    chain.rows = all.selectAll();
    chain.first = chain.rows > 0 ? all.getOid() : 0;
    chain.now = {db.schemaVersion(), dbOtherTransactions(db),
                 dbTableChanges(db, GeneralLedger::dbTableName())};
    return chain;
}

VoucherNumbers::Walk VoucherNumbers::begin(const Chain& chain) {
    Walk walk;
    walk.at = chain.now;
    walk.most = chain.rows;
    walk.next = chain.first;
    walk.found.reserve(static_cast<size_t>(chain.rows));
    return walk;
}

bool VoucherNumbers::advance(dbDatabase& db, Walk& walk, int64_t headers, SteadyClock::time_point until) {
    walkChain(db, walk.next, walk.read, walk.most, headers, until,
              [&](int32_t number, double stamp) { walk.found.emplace_back(number, stamp); });
    return walk.next != 0;
}

bool VoucherNumbers::readsCommitted() {
    const dbDatabaseThreadContext* ctx = db_.getThreadContext();
    return ctx == nullptr || (ctx->writeAccess == 0 && ctx->updaterAccess == 0);
}

void VoucherNumbers::take(Walk&& walk) {
    // Headers are mostly numbered in the order they were stored: the sort finds runs in order.
    std::vector<Entry> entries = std::move(walk.found);
    std::sort(entries.begin(), entries.end(), byNumber);
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    sorted_ = std::move(entries);
    middle_.clear();
    recent_.clear();
    at_ = walk.at;
    built_ = true;
    builds_++;
}

bool VoucherNumbers::makeCurrent(const Chain& chain) {
    if (built_ && chain.now == at_) return true;
    if (!readsCommitted()) return false;
    if (!ahead_ || !(ahead_->at == chain.now)) ahead_ = std::make_unique<Walk>(begin(chain));
    try {
        advance(db_, *ahead_, std::numeric_limits<int64_t>::max(), SteadyClock::time_point::max());
    } catch (...) {
        ahead_.reset();
        throw;
    }
    take(std::move(*ahead_));
    ahead_.reset();
    return true;
}

std::vector<oid_t> VoucherNumbers::headersNumbered(int32_t number) {
    const Chain chain = lockChain(db_);
    std::vector<double> stamps;
    if (makeCurrent(chain)) {
        for (const auto* level : {&sorted_, &middle_}) {
            const auto range =
                std::equal_range(level->begin(), level->end(), Entry(number, 0.0),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto it = range.first; it != range.second; ++it) stamps.push_back(it->second);
        }
        for (const auto& [n, s] : recent_)
            if (n == number) stamps.push_back(s);
    } else {
        // This transaction has changed something: what is read now is looked at for this number only. The
        // steps' reading, where it still holds, spares the headers it has read.
        oid_t next = chain.first;
        int64_t read = 0, most = chain.rows;
        if (ahead_ && ahead_->at == chain.now) {
            for (const auto& [n, s] : ahead_->found)
                if (n == number) stamps.push_back(s);
            next = ahead_->next;
            read = ahead_->read;
            most = ahead_->most;
        }
        walkChain(db_, next, read, most, std::numeric_limits<int64_t>::max(), SteadyClock::time_point::max(),
                  [&](int32_t n, double s) {
                      if (n == number) stamps.push_back(s);
                  });
    }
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

VoucherNumbers::Step VoucherNumbers::buildStep(std::chrono::milliseconds budget) {
    const auto until = SteadyClock::now() + budget;
    const dbDatabaseThreadContext* ctx = db_.getThreadContext();
    if (!readsCommitted()) return Step::Busy;
    struct EndTransaction {
        dbDatabase& db;
        bool opened;
        ~EndTransaction() {
            if (opened) db.commit();
        }
    } end{db_, ctx == nullptr || !ctx->holdsLock()};
    const Chain chain = lockChain(db_);
    if (built_ && chain.now == at_) {
        ahead_.reset();
        return Step::Done;
    }
    if (!ahead_ || !(ahead_->at == chain.now)) ahead_ = std::make_unique<Walk>(begin(chain));
    try {
        if (advance(db_, *ahead_, std::numeric_limits<int64_t>::max(), until)) return Step::More;
    } catch (...) {
        ahead_.reset();
        throw;
    }
    take(std::move(*ahead_));
    ahead_.reset();
    return Step::Done;
}

void VoucherNumbers::adopt(Pass&& pass) {
    if (!pass.begun_) return;
    const Chain chain = lockChain(db_);
    if (!(pass.walk_.at == chain.now) || (built_ && at_ == chain.now)) return;
    if (pass.walk_.next != 0) {
        ahead_ = std::make_unique<Walk>(std::move(pass.walk_));
        return;
    }
    take(std::move(pass.walk_));
    ahead_.reset();
}

bool VoucherNumbers::Pass::read(int64_t headers) {
    const Chain chain = lockChain(*db_);
    if (!begun_ || !(walk_.at == chain.now)) {
        walk_ = begin(chain);
        begun_ = true;
    }
    return advance(*db_, walk_, headers, SteadyClock::time_point::max());
}
