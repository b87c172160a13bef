// The voucher numbers of the open books: read along the headers' row chain, kept current by the reports of
// this process, every answer checked through the transDate index.
#include "voucher_numbers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "records.h"
#include "stored_lines.h"

using namespace orvex;
using SteadyClock = std::chrono::steady_clock;

namespace {

using Entry = std::pair<int32_t, double>;  // (number, stamp), as the set holds them

// Additions wait unsorted until there are this many; a lookup reads them one by one. They are then merged
// into the middle, which is merged into the whole set once it holds a sixteenth of it.
constexpr size_t recentLimit = 512;
constexpr size_t middleShare = 16;
// A reading looks at the clock once per this many headers.
constexpr int64_t headersPerClockCheck = 128;
// The rest of a chain that a lookup must read at once is read on several threads from this many headers on
// (changed by tests); by at most this many threads, each taking pieces of the chain in turn, this many pieces
// a thread, which start at headers found in this many upper levels of the date index.
int64_t parallelFrom = 32768;
constexpr unsigned mostThreads = 8;
constexpr size_t piecesPerThread = 8;
constexpr int sampledLevels = 5;
// A set read in more runs in order than this is sorted whole rather than merged run by run.
constexpr size_t mostRuns = 64;

struct ByNumber {
    bool operator()(const Entry& a, const Entry& b) const {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    }
};

// Sorts what a reading found. Headers are mostly numbered in the order they were stored, which is the order of
// their chain: the runs in order are merged, unless there are many.
void sortByNumber(std::vector<Entry>& entries) {
    const ByNumber less;
    std::vector<size_t> bounds{0};
    for (size_t i = 1; i < entries.size(); i++) {
        if (!less(entries[i], entries[i - 1])) continue;
        if (bounds.size() == mostRuns) {
            std::sort(entries.begin(), entries.end(), less);
            return;
        }
        bounds.push_back(i);
    }
    bounds.push_back(entries.size());
    if (bounds.size() <= 2) return;
    std::vector<Entry> other(entries.size());
    std::vector<Entry>* from = &entries;
    std::vector<Entry>* to = &other;
    while (bounds.size() > 2) {
        std::vector<size_t> merged{0};
        for (size_t r = 0; r + 1 < bounds.size(); r += 2) {
            const auto at = [](std::vector<Entry>* v, size_t i) { return v->begin() + static_cast<std::ptrdiff_t>(i); };
            const size_t high = r + 2 < bounds.size() ? bounds[r + 2] : bounds[r + 1];
            std::merge(at(from, bounds[r]), at(from, bounds[r + 1]), at(from, bounds[r + 1]), at(from, high),
                       at(to, bounds[r]), less);
            merged.push_back(high);
        }
        bounds.swap(merged);
        std::swap(from, to);
    }
    if (from != &entries) entries.swap(other);
}

// Calls keep(number, stamp) for the headers along the row chain from `next`, at most `headers` of them, until
// `until`; moves `next` on (0 at the end of the chain) and counts them in `read`. A chain longer than `most`
// headers is damage. The fields are read from the records as stored (copied from the file in runs, see
// dbRecordReader), or through a cursor when the stored layout is not the one the record types describe.
template <class Keep>
void walkChain(dbDatabase& db, oid_t& next, int64_t& read, int64_t most, int64_t headers,
               SteadyClock::time_point until, Keep&& keep) {
    const std::optional<StoredLines> lines = StoredLines::of(db);
    dbRecordReader reader(db);
    dbCursor<GeneralLedger> header;
    for (int64_t n = 0; next != 0 && n < headers; n++) {
        if (n % headersPerClockCheck == headersPerClockCheck - 1 && SteadyClock::now() >= until) break;
        if (++read > most)
            dbThrowCorrupted(dbAccessToDeletedObject, "row chain longer than nRows", int(next));
        if (lines) {
            const StoredLines::Header h = lines->chainedHeader(next, reader);
            keep(h.number, h.stamp);
            next = h.next;
        } else {
            header.moveTo(dbReference<GeneralLedger>(next));
            keep(header->id, header->transDate.stamp);
            dbRecord links;
            std::memcpy(&links, db.recordAt(next), sizeof links);
            next = links.next;
        }
    }
}

unsigned parallelThreads() { return std::min(std::thread::hardware_concurrency(), mostThreads); }

// Whether the headers from `next` on, at most `rest` of them, are looked at for one number on several threads.
bool readInParallel(dbDatabase& db, int64_t rest) {
    return rest >= parallelFrom && parallelThreads() >= 2 && StoredLines::of(db).has_value();
}

// Looks at the headers along the row chain from `next` to its end on several threads and adds the stamps of
// those numbered `number` to `stamps`; moves `next` to 0 and counts them in `read`, as walkChain does. The
// chain is cut into pieces at headers taken from the upper levels of the date index: each thread takes pieces
// in turn and reads each from its first header until the chain reaches the first header of another piece or
// its end. The pieces are then joined along the chain from `next`; those it does not reach (they begin at
// headers read before) are dropped. The calling thread holds the transaction's lock and reads a share itself;
// the other threads only read the file. Returns false, with nothing changed, when a piece met a failure or did
// not end where a sound chain would: the reading on one thread then meets it again and reports it.
bool walkChainInParallel(dbDatabase& db, oid_t& next, int64_t& read, int64_t most, int32_t number,
                         std::vector<double>& stamps) {
    const std::optional<StoredLines> lines = StoredLines::of(db);
    if (!lines || next == 0) return false;
    const unsigned threads = parallelThreads();
    const std::vector<oid_t> sample = dbIndexSample(db, GeneralLedger::dbTableName(), "transDate.stamp", sampledLevels);
    const size_t wanted = size_t(threads) * piecesPerThread;
    std::vector<oid_t> firsts{next};
    for (size_t k = 1; k < wanted && !sample.empty(); k++) firsts.push_back(sample[k * sample.size() / wanted]);
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());

    const int64_t longest = most - read;  // no piece of a sound chain is longer
    struct Piece {
        int64_t headers = 0;
        oid_t end = 0;  // the first header of the piece after it, or 0 at the end of the chain
        bool sound = false;
        std::vector<double> found;  // the stamps of the headers of that number
    };
    std::vector<Piece> pieces(firsts.size());
    std::atomic<size_t> taken{0};
    const auto readPieces = [&] {
        // A failure raised here is only thrown: the reading on one thread reports it.
        const dbErrorDeferral deferral;
        dbRecordReader reader(db);
        for (size_t k; (k = taken.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
            Piece& piece = pieces[k];
            try {
                oid_t at = firsts[k];
                do {
                    if (++piece.headers > longest) break;
                    const StoredLines::Header h = lines->chainedHeader(at, reader);
                    if (h.number == number) piece.found.push_back(h.stamp);
                    at = h.next;
                } while (at != 0 && !std::binary_search(firsts.begin(), firsts.end(), at));
                piece.end = at;
                piece.sound = piece.headers <= longest;
            } catch (...) {
                piece.sound = false;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (unsigned t = 1; t < threads && t < pieces.size(); t++) helpers.emplace_back(readPieces);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the others and this one read every piece.
        }
        readPieces();
    }

    std::vector<bool> joined(pieces.size());
    int64_t total = read;
    for (oid_t at = next; at != 0;) {
        const size_t k = size_t(std::lower_bound(firsts.begin(), firsts.end(), at) - firsts.begin());
        if (k == firsts.size() || firsts[k] != at || joined[k] || !pieces[k].sound) return false;
        joined[k] = true;
        total += pieces[k].headers;
        if (total > most) return false;
        at = pieces[k].end;
    }
    for (size_t k = 0; k < pieces.size(); k++)
        if (joined[k]) stamps.insert(stamps.end(), pieces[k].found.begin(), pieces[k].found.end());
    next = 0;
    read = total;
    return true;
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
    std::sort(recent_.begin(), recent_.end(), ByNumber());
    const size_t before = middle_.size();
    middle_.insert(middle_.end(), recent_.begin(), recent_.end());
    std::inplace_merge(middle_.begin(), middle_.begin() + static_cast<std::ptrdiff_t>(before), middle_.end(),
                       ByNumber());
    recent_.clear();
    // The whole set is rewritten only when the middle holds a sixteenth of it: a save costs the same
    // whatever the size of the books, save for a share of a rare rewrite.
    if (middle_.size() * middleShare < sorted_.size()) return;
    std::vector<Entry> merged;
    merged.reserve(sorted_.size() + middle_.size());
    std::merge(sorted_.begin(), sorted_.end(), middle_.begin(), middle_.end(), std::back_inserter(merged), ByNumber());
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
    std::vector<Entry> entries = std::move(walk.found);
    sortByNumber(entries);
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
    const bool walking = ahead_ && ahead_->at == chain.now;
    // The first lookup of an open that finds a long rest to read looks at it for its own number alone (see
    // headersNumbered), which a save soon after the start wants, and the steps go on reading it; a later one
    // reads the set whole, as a run of saves wants.
    if (aloneIn_ != chain.now.schema && readInParallel(db_, walking ? ahead_->most - ahead_->read : chain.rows)) {
        aloneIn_ = chain.now.schema;
        return false;
    }
    if (!walking) ahead_ = std::make_unique<Walk>(begin(chain));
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
        // The set is not current, and the rest of the headers is long or this transaction has changed something:
        // what is read now is looked at for this number only, on several threads when it is long. The steps'
        // reading, where it still holds, spares the headers it has read.
        oid_t next = chain.first;
        int64_t read = 0, most = chain.rows;
        if (ahead_ && ahead_->at == chain.now) {
            for (const auto& [n, s] : ahead_->found)
                if (n == number) stamps.push_back(s);
            next = ahead_->next;
            read = ahead_->read;
            most = ahead_->most;
        }
        if (readInParallel(db_, most - read) && walkChainInParallel(db_, next, read, most, number, stamps)) {
            readsInParallel_++;
        } else {
            walkChain(db_, next, read, most, std::numeric_limits<int64_t>::max(), SteadyClock::time_point::max(),
                      [&](int32_t n, double s) {
                          if (n == number) stamps.push_back(s);
                      });
        }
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

void VoucherNumbers::readInParallelFrom(int64_t headers) { parallelFrom = headers; }
