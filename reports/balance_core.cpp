#include "balance_core.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

// The places of the accounts asked for, by their records: a table indexed by the record's handle when the
// handles lie close together (as a chart entered in one go has them), a hash map otherwise. An account asked
// for more than once has its places chained, in ascending order. A line's lookup is then one load from a
// small table instead of a walk through a hash map's nodes.
class AccountPlaces {
public:
    explicit AccountPlaces(const std::vector<Account>& accounts) : next_(accounts.size(), -1) {
        oid_t lo = accounts.front().oid, hi = lo;
        for (const Account& a : accounts) lo = std::min(lo, a.oid), hi = std::max(hi, a.oid);
        const bool dense = hi - lo < kTableSpan;
        if (dense) {
            first_ = lo;
            table_.assign(size_t(hi - lo) + 1, -1);
        }
        for (size_t i = accounts.size(); i-- > 0;) {
            int32_t& head = dense ? table_[accounts[i].oid - lo] : map_.try_emplace(accounts[i].oid, -1).first->second;
            next_[i] = head;
            head = int32_t(i);
        }
    }
    // The first place of the account; -1 when it was not asked for.
    int32_t first(oid_t account) const {
        if (!table_.empty()) return account - first_ < table_.size() ? table_[account - first_] : -1;
        const auto found = map_.find(account);
        return found != map_.end() ? found->second : -1;
    }
    // The account's place after `place`; -1 after its last.
    int32_t next(int32_t place) const { return next_[size_t(place)]; }

private:
    static constexpr oid_t kTableSpan = 1u << 16;
    oid_t first_ = 0;
    std::vector<int32_t> table_, next_;
    std::unordered_map<oid_t, int32_t> map_;
};

}  // namespace

std::vector<double> sumLines(const std::vector<Account>& accounts, const std::vector<Window>& windows) {
    std::vector<double> sums(accounts.size(), 0.0);
    if (accounts.empty()) return sums;

    // The union of the windows: its lower end is the earliest start (none when any window has none).
    bool unbounded = false;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < accounts.size(); i++) {
        const Window& w = windows[i];
        if (!w.after) {
            unbounded = true;
        } else {
            lo = std::min(lo, *w.after);
        }
        hi = std::max(hi, w.till);
    }
    const AccountPlaces byAccount(accounts);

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
    const size_t selected = g.selectByQuery(q);
    if (selected == 0) {
        // A failed selection is an error for the caller to show, never a zero balance.
        if (g.selectError()) throw *g.selectError();
        return sums;
    }
    if (const std::optional<StoredLines> stored = StoredLines::of(*g.getDatabase())) {
        // The headers are only stepped over; their dates and lines are read in place.
        do {
            stored->datedLines(g.getOid(), [&](double stamp, oid_t account, double value) {
                for (int32_t i = byAccount.first(account); i >= 0; i = byAccount.next(i)) {
                    if (windows[size_t(i)].holds(stamp)) sums[size_t(i)] += value;
                }
            });
        } while (g.stepNext());
        return sums;
    }
    // The lines go in batches of a few thousand: a batch reads its lines through one cursor, and the books of a
    // busy year never stand in memory as a whole list of lines.
    constexpr size_t batchLines = 8192;
    std::vector<double> stamps;
    LineBatch batch;
    const auto sumBatch = [&] {
        batch.visit([&](size_t header, const Voucher& line) {
            for (int32_t i = byAccount.first(line.accCat.getOid()); i >= 0; i = byAccount.next(i)) {
                if (windows[size_t(i)].holds(stamps[header])) sums[size_t(i)] += line.value;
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
