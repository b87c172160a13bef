#include "balance_core.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "startup_trace.h"
#include "stored_lines.h"

using namespace orvex;

namespace balance {

std::optional<double> shown(Sign sign, int category, double figure) {
    switch (sign) {
    case Sign::Ledger:
        if (category == 2 || category == 3 || category == 4 || category == 7) return -figure;
        if (category == 1 || category == 5 || category == 6 || category == 8) return figure;
        return std::nullopt;
    case Sign::TrialBalance:
        return figure;
    case Sign::BalanceSheet:
        return category == 1 ? figure : -figure;
    case Sign::ProfitAndLoss:
        return category == 4 || category == 7 ? -figure : figure;
    }
    return std::nullopt;
}

bool Window::holds(double stamp) const {
    if (after) {
        if (fromInclusive ? stamp < *after : stamp <= *after) return false;
    }
    return tillInclusive ? stamp <= till : stamp < till;
}

orvexTDateTime endOfDayBefore(const orvexTDateTime& from) {
    orvexTDateTime day(from.stamp - 1.0);
    day.setTime("23:59");
    return day;
}

BalanceCore::BalanceCore() {
    dbCursor<YearEnd> y;
    dbCursor<YearEndValue> v;
    if (y.selectAll() > 0) {
        do {
            Closing c;
            c.stamp = y->transDate.stamp;
            for (size_t i = 0; i < y->yearEndValues.length(); i++) {
                const YearEndValue* value = v.moveTo(dbReference<YearEndValue>(y->yearEndValues[i]));
                // The first value of an account in a closing is the one every report reads.
                c.values.emplace(value->accCat.getOid(), value->value);
            }
            closings_.push_back(std::move(c));
        } while (y.next() != nullptr);
    }
    // Stable: of two closings at the same instant the one stored first stays first, as a strictly-later
    // comparison over the stored order keeps it.
    std::stable_sort(closings_.begin(), closings_.end(),
                     [](const Closing& a, const Closing& b) { return a.stamp < b.stamp; });
}

BalanceCore::Start BalanceCore::start(Rule rule, const Account& account, const orvexTDateTime& from,
                                      const orvexTDateTime& to) const {
    Start s;
    switch (rule) {
    case Rule::ProfitAndLoss:
        s.window.after = from.stamp;
        s.window.fromInclusive = true;
        s.window.till = to.stamp;
        return s;
    case Rule::LedgerOpening:
    case Rule::TrialBalance: {
        const bool atOrBefore = rule == Rule::LedgerOpening;
        const double bound = atOrBefore ? from.stamp : to.stamp;
        const Closing* kept = nullptr;
        for (const Closing& c : closings_) {
            if (atOrBefore ? c.stamp > bound : c.stamp >= bound) break;
            if (c.values.count(account.oid) != 0 && (kept == nullptr || c.stamp > kept->stamp)) kept = &c;
        }
        if (kept != nullptr) {
            s.opening = account.type > 3 ? 0.0 : kept->values.at(account.oid);
            s.window.after = kept->stamp;
        }
        if (rule == Rule::LedgerOpening) {
            if (kept != nullptr) {
                s.window.till = endOfDayBefore(from).stamp;
            } else {
                s.window.till = from.stamp;
                s.window.tillInclusive = false;
            }
        } else {
            // At most T with or without a closing: a voucher saved at 23:59 of the chosen day is stamped T.
            s.window.till = to.stamp;
        }
        return s;
    }
    case Rule::BalanceSheet: {
        const Closing* latest = nullptr;
        for (const Closing& c : closings_) {
            if (c.stamp >= to.stamp) break;
            if (latest == nullptr || c.stamp > latest->stamp) latest = &c;
        }
        if (latest != nullptr) {
            auto found = latest->values.find(account.oid);
            s.opening = found != latest->values.end() ? found->second : 0.0;
            s.window.after = latest->stamp;
        }
        s.window.till = to.stamp;
        return s;
    }
    }
    return s;
}

std::vector<double> BalanceCore::figures(Rule rule, const std::vector<Account>& accounts, const orvexTDateTime& from,
                                         const orvexTDateTime& to) const {
    std::vector<double> openings;
    std::vector<Window> windows;
    openings.reserve(accounts.size());
    windows.reserve(accounts.size());
    for (const Account& a : accounts) {
        Start s = start(rule, a, from, to);
        openings.push_back(s.opening);
        windows.push_back(s.window);
    }
    std::vector<double> sums = sumLines(accounts, windows);
    for (size_t i = 0; i < sums.size(); i++) sums[i] = openings[i] + sums[i];
    return sums;
}

namespace {

std::optional<PreparedSums>& preparedSlot() {
    static std::optional<PreparedSums> slot;
    return slot;
}

uint64_t takenCount = 0;

bool sameAccounts(const std::vector<Account>& a, const std::vector<Account>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].oid != b[i].oid || a[i].code != b[i].code || a[i].type != b[i].type) return false;
    return true;
}

bool sameWindows(const std::vector<Window>& a, const std::vector<Window>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].after != b[i].after || a[i].fromInclusive != b[i].fromInclusive || a[i].till != b[i].till ||
            a[i].tillInclusive != b[i].tillInclusive)
            return false;
    return true;
}

std::vector<double> sumLinesNow(const std::vector<Account>& accounts, const std::vector<Window>& windows);

}  // namespace

void offerPreparedSums(PreparedSums sums) { preparedSlot() = std::move(sums); }

void dropPreparedSums() { preparedSlot().reset(); }

uint64_t preparedSumsTaken() { return takenCount; }

namespace {

// The union of the windows: both ends included, none below when any window is unbounded.
struct Span {
    bool unbounded = false;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
};

Span spanOf(const std::vector<Window>& windows) {
    Span s;
    for (const Window& w : windows) {
        if (!w.after) s.unbounded = true;
        else s.lo = std::min(s.lo, *w.after);
        s.hi = std::max(s.hi, w.till);
    }
    return s;
}

// One slice of the date range: the dates in [from, till], but not those at `from` itself unless `fromIncluded`
// (the slice before holds them). Its pass leaves what its lines add to the sums, in the order the plain pass
// would add them (`adds`, one per line and account whose window holds its date), and the count of other
// transactions seen under the lock it held.
struct Slice {
    double from = 0.0, till = 0.0;
    bool fromIncluded = true;
    std::vector<std::pair<uint32_t, double>> adds;  // the account's place in the sums, the line's value
    uint32_t otherTransactions = 0;
};

// Selects the headers of a slice in the order of the date index and reads their lines, in a transaction of the
// calling thread of its own, which it ends (nothing is changed).
void passOverSlice(dbDatabase& db, const StoredLines& stored, const std::unordered_multimap<oid_t, size_t>& byAccount,
                   const std::vector<Window>& windows, Slice& slice) {
    {
        const orvexTDateTime low(slice.from), high(slice.till);
        dbQuery q;
        q = orvexTDateTime::fieldBetween("transDate", low, high);
        dbCursor<GeneralLedger> g;
        const size_t selected = g.selectByQuery(q);
        if (selected == 0) {
            if (g.selectError()) throw *g.selectError();
        } else {
            slice.adds.reserve(selected * 2);  // two lines a voucher, most often
            bool first = true;
            do {
                const oid_t oid = g.getOid();
                if (!slice.fromIncluded && first && stored.stamp(oid) <= slice.from) continue;
                first = false;
                stored.datedLines(oid, [&](double stamp, oid_t account, double value) {
                    auto range = byAccount.equal_range(account);
                    for (auto it = range.first; it != range.second; ++it) {
                        if (windows[it->second].holds(stamp)) slice.adds.emplace_back(uint32_t(it->second), value);
                    }
                });
            } while (g.stepNext());
        }
        slice.otherTransactions = dbOtherTransactions(db);
    }
    db.commit();
}

// The sums of sumLinesNow, made slice by slice on `workers` threads (this one among them): each takes the next
// slice no thread has taken yet, selects its headers and reads their lines under the lock, which it lets go
// before it takes another, so that a writer waiting for the lock holds up none for longer than a slice. What
// the slices add goes into the sums in the order of the slices, as soon as a slice and all before it are read,
// so the same lines are added in the same order and the sums are the same. The slices are many more than the
// threads: the dates of the vouchers need not fill the range (today's balance sheet of books that end earlier),
// and a thread that is through with a slice takes the next. None when another attachment ended a transaction
// between two slices: the caller then reads the books itself. Called outside a transaction of this thread.
std::optional<std::vector<double>> sumLinesOverlapped(dbDatabase& db, const std::vector<Account>& accounts,
                                                      const std::vector<Window>& windows, int workers) {
    const Span span = spanOf(windows);
    const std::optional<StoredLines> stored = StoredLines::of(db);
    if (accounts.empty() || span.unbounded || !(span.lo <= span.hi) || !stored) return std::nullopt;
    constexpr int count = 64;
    std::vector<Slice> slices(static_cast<size_t>(count));
    const double step = (span.hi - span.lo) / count;
    for (int k = 0; k < count; k++) {
        Slice& s = slices[size_t(k)];
        s.from = k == 0 ? span.lo : slices[size_t(k) - 1].till;
        s.till = k + 1 == count ? span.hi : span.lo + step * (k + 1);
        s.fromIncluded = k == 0;
    }

    std::unordered_multimap<oid_t, size_t> byAccount;
    for (size_t i = 0; i < accounts.size(); i++) byAccount.emplace(accounts[i].oid, i);
    std::vector<double> sums(accounts.size(), 0.0);
    std::mutex m;
    std::vector<char> read(slices.size(), 0);  // slices read, their adds not yet in the sums
    // The lists of adds already added, emptied, for the next slices: their memory is not taken afresh each time.
    std::vector<std::vector<std::pair<uint32_t, double>>> spare;
    size_t next = 0;                           // the next slice no thread has taken
    size_t added = 0;                          // the slices before this one are in the sums
    bool adding = false;                       // a thread adds slices to the sums
    bool stopped = false;                      // a pass failed, or another attachment ended a transaction
    std::exception_ptr failure;
    bool changed = false;
    std::optional<uint32_t> firstCount;        // the count of other transactions the first slice read saw
    const auto work = [&] {
        try {
            for (;;) {
                size_t k = 0;
                {
                    std::lock_guard<std::mutex> lock(m);
                    if (stopped || next >= slices.size()) break;
                    k = next++;
                    if (!spare.empty()) {
                        slices[k].adds = std::move(spare.back());
                        spare.pop_back();
                    }
                }
                passOverSlice(db, *stored, byAccount, windows, slices[k]);
                std::unique_lock<std::mutex> lock(m);
                if (!firstCount) firstCount = slices[k].otherTransactions;
                if (slices[k].otherTransactions != *firstCount) {
                    changed = true;
                    stopped = true;
                    break;
                }
                read[k] = 1;
                // One thread at a time adds the slices that are next in order, outside the mutex; the others
                // go on reading.
                if (adding) continue;
                adding = true;
                while (added < slices.size() && read[added] != 0 && !stopped) {
                    const size_t first = added, last = std::find(read.begin() + long(first), read.end(), 0) - read.begin();
                    lock.unlock();
                    for (size_t j = first; j < last; j++) {
                        for (const auto& [i, value] : slices[j].adds) sums[i] += value;
                        slices[j].adds.clear();
                    }
                    lock.lock();
                    for (size_t j = first; j < last; j++) spare.push_back(std::move(slices[j].adds));
                    added = last;
                }
                adding = false;
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(m);
            if (!failure) failure = std::current_exception();
            stopped = true;
            try {
                db.rollback();
            } catch (...) {
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < workers; i++)
        helpers.emplace_back([&] {
            work();
            db.detachThread(2);
        });
    work();
    for (std::thread& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
    if (changed || !firstCount) return std::nullopt;
    // Slices read after the last add by a thread that found another adding: added here.
    for (size_t j = added; j < slices.size(); j++)
        for (const auto& [i, value] : slices[j].adds) sums[i] += value;
    // The pass began under the count every slice saw.
    if (!db.acquireLock(0) || dbOtherTransactions(db) != *firstCount) return std::nullopt;
    return sums;
}

}  // namespace

PreparedSums prepareSums(const std::vector<Account>& accounts, const std::vector<Window>& windows, int selectors) {
    PreparedSums out;
    out.accounts = accounts;
    out.windows = windows;
    try {
        dbTableDescriptor* headers = dbTableDescriptor::findRegistered("GeneralLedger");
        dbDatabase* db = headers != nullptr ? headers->getDatabase() : nullptr;
        if (db == nullptr) throw std::runtime_error("the vouchers are not attached to a database");
        out.db = db;
        std::optional<std::vector<double>> sums;
        if (selectors > 0) {
            db->commit();  // nothing changed: the slices take the lock each on their own
            sums = sumLinesOverlapped(*db, accounts, windows, selectors + 1);
        }
        if (!sums) sums = sumLinesNow(accounts, windows);
        out.sums = std::move(*sums);
        // Still under the lock the pass took: no other attachment has ended a transaction since it began.
        out.otherTransactions = dbOtherTransactions(*db);
    } catch (...) {
        out.failure = std::current_exception();
    }
    return out;
}

std::vector<double> sumLines(const std::vector<Account>& accounts, const std::vector<Window>& windows) {
    std::optional<PreparedSums>& slot = preparedSlot();
    if (slot) {
        PreparedSums offered = std::move(*slot);
        slot.reset();
        const dbTableDescriptor* headers = dbTableDescriptor::findRegistered("GeneralLedger");
        dbDatabase* db = headers != nullptr ? headers->getDatabase() : nullptr;
        if (db != nullptr && db == offered.db && sameAccounts(accounts, offered.accounts) &&
            sameWindows(windows, offered.windows)) {
            // The count holds only under a lock, which a select would take here anyway (the caller's transaction
            // keeps it, so no other attachment commits before the figures are used).
            if (db->acquireLock(0) && dbOtherTransactions(*db) == offered.otherTransactions) {
                startupTrace("lines: prepared sums taken");
                takenCount++;
                if (offered.failure) std::rethrow_exception(offered.failure);
                return offered.sums;
            }
        }
    }
    return sumLinesNow(accounts, windows);
}

namespace {

std::vector<double> sumLinesNow(const std::vector<Account>& accounts, const std::vector<Window>& windows) {
    std::vector<double> sums(accounts.size(), 0.0);
    if (accounts.empty()) return sums;

    // The union of the windows: its lower end is the earliest start (none when any window has none).
    bool unbounded = false;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    std::unordered_multimap<oid_t, size_t> byAccount;
    for (size_t i = 0; i < accounts.size(); i++) {
        const Window& w = windows[i];
        if (!w.after) {
            unbounded = true;
        } else {
            lo = std::min(lo, *w.after);
        }
        hi = std::max(hi, w.till);
        byAccount.emplace(accounts[i].oid, i);
    }

    orvexTDateTime low(lo), high(hi);
    dbQuery q;
    // One range of the date index, both ends included; each account's window then decides about its own
    // ends (a header at the closing's instant is not counted after it).
    if (unbounded) {
        q = high.fieldAtMost("transDate");
    } else {
        q = orvexTDateTime::fieldBetween("transDate", low, high);
    }
    dbCursor<GeneralLedger> g;
    startupTrace("lines: selecting");
    const size_t selected = g.selectByQuery(q);
    startupTrace("lines: selected");
    if (selected == 0) {
        // A failed selection is an error for the caller to show, never a zero balance.
        if (g.selectError()) throw *g.selectError();
        return sums;
    }
    if (const std::optional<StoredLines> stored = StoredLines::of(*g.getDatabase())) {
        // The headers are only stepped over; their dates and lines are read in place.
        do {
            stored->datedLines(g.getOid(), [&](double stamp, oid_t account, double value) {
                auto range = byAccount.equal_range(account);
                for (auto it = range.first; it != range.second; ++it) {
                    if (windows[it->second].holds(stamp)) sums[it->second] += value;
                }
            });
        } while (g.stepNext());
        startupTrace("lines: summed");
        return sums;
    }
    // The lines go in batches of a few thousand: a batch reads its lines through one cursor, and the books of a
    // busy year never stand in memory as a whole list of lines.
    constexpr size_t batchLines = 8192;
    std::vector<double> stamps;
    LineBatch batch;
    const auto sumBatch = [&] {
        batch.visit([&](size_t header, const Voucher& line) {
            auto range = byAccount.equal_range(line.accCat.getOid());
            for (auto it = range.first; it != range.second; ++it) {
                if (windows[it->second].holds(stamps[header])) sums[it->second] += line.value;
            }
        });
        batch.clear();
        stamps.clear();
    };
    do {
        const auto& lines = g->vouchers;
        for (size_t k = 0; k < lines.length(); k++) batch.add(lines[k].getOid(), stamps.size());
        stamps.push_back(g->transDate.stamp);
        if (batch.size() >= batchLines) sumBatch();
    } while (g.next() != nullptr);
    sumBatch();
    return sums;
}

}  // namespace

std::vector<Account> BalanceCore::leafAccounts() {
    std::vector<Account> out;
    dbCursor<AccCat> c;
    if (c.selectWhere("length(childs)=0 order by accCode") == 0) return out;
    do out.push_back(Account{c.getOid(), c->accCode, c->type});
    while (c.next() != nullptr);
    return out;
}

std::optional<Account> BalanceCore::accountByCode(int32_t code) {
    dbCursor<AccCat> c;
    dbQuery q;
    q = "accCode=", code;
    if (c.selectByQuery(q) == 0) return std::nullopt;
    return Account{c.getOid(), c->accCode, c->type};
}

}  // namespace balance
