// The balance core: every figure the ledgers and statements show, computed from the closings and the voucher
// lines, without a window.
//
// A figure is the value of one account by one of four rules, which differ on purpose and are kept apart:
//
//   rule            closing used                               value taken          categories 4-8  lines added
//   LedgerOpening   latest at or before `from` holding it      from that closing    0 after it      (closing, end of the day before from]
//                                                                                                   none: before from
//   TrialBalance    latest strictly before T holding it        from that closing    0 after it      (closing, T]; none: at most T
//   BalanceSheet    latest strictly before T                   its value, 0 absent  as stored       (closing, T]; none: at most T
//   ProfitAndLoss   none                                       -                    -               [F, T], across closings
//
// Figures are debit positive. The ledgers, the listing and the trial balance name the closing per account
// ("holding it"), so an account missing from the latest closing starts from an earlier one, or from no
// closing at all.
//
// The lines of all the accounts asked for are summed in one pass over the voucher headers of the widest
// window (selected through the date index of GeneralLedger.transDate), each line counted for its account
// when the header's date lies in that account's own window. A line is never looked up per account: the
// line's account has no index.
//
// Sign rules, by the account's category, turn a figure into what a report shows (see shown()).
//
// Works in the calling thread's transaction on the database the record types are attached to; GUI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "datetime.h"
#include "records.h"

namespace balance {

enum class Rule { LedgerOpening, TrialBalance, BalanceSheet, ProfitAndLoss };

// How a report shows a figure of an account of a category:
//   Ledger        (ledger inquiry, listing, quick entry, year-end history): negated for 2, 3, 4, 7; as stored
//                 for 1, 5, 6, 8; no text for any other category.
//   TrialBalance  as stored; the sign picks the column.
//   BalanceSheet  negated for every category but 1.
//   ProfitAndLoss negated for 4 and 7.
enum class Sign { Ledger, TrialBalance, BalanceSheet, ProfitAndLoss };

// The shown value; none where the rule writes no text.
std::optional<double> shown(Sign sign, int category, double figure);

// An account asked for: its record and its category.
struct Account {
    orvex::oid_t oid = 0;
    int32_t code = 0;
    int8_t type = 0;
};

// One closing as read: its instant and the values it holds, by account.
struct Closing {
    double stamp = 0.0;
    std::unordered_map<orvex::oid_t, double> values;
};

// The lines of one account counted in a figure: header dates in (after, till], or [after, till] when
// fromInclusive; without `after`, from the beginning; tillInclusive false makes the end open.
struct Window {
    std::optional<double> after;
    bool fromInclusive = false;
    double till = 0.0;
    bool tillInclusive = true;
    bool holds(double stamp) const;
};

class BalanceCore {
public:
    // Reads every closing with its values (once; a core reflects the books as they were then).
    BalanceCore();

    // Closings in ascending date.
    const std::vector<Closing>& closings() const { return closings_; }

    // The figures of the accounts, in their order, by the rule: `from` is the from date of LedgerOpening and
    // F of ProfitAndLoss; `to` is T of the other rules and of ProfitAndLoss (unused by LedgerOpening).
    std::vector<double> figures(Rule rule, const std::vector<Account>& accounts, const orvexTDateTime& from,
                                const orvexTDateTime& to) const;
    double figure(Rule rule, const Account& account, const orvexTDateTime& from, const orvexTDateTime& to) const {
        return figures(rule, {account}, from, to).front();
    }

    // The closing value and window of one account by the rule (exposed for the reports that list lines after
    // an opening balance, and for tests).
    struct Start {
        double opening = 0.0;
        Window window;
    };
    Start start(Rule rule, const Account& account, const orvexTDateTime& from, const orvexTDateTime& to) const;

    // Every leaf account in ascending code; the account of a code (leaf or not), when there is one.
    static std::vector<Account> leafAccounts();
    static std::optional<Account> accountByCode(int32_t code);

private:
    std::vector<Closing> closings_;
};

// Records of one table fetched through one selection instead of one positioning (and lock check) per record:
// add each record's reference with an index of the caller's (in the order wanted), then visit them all.
// LineBatch holds the lines of a walk over voucher headers, each with the index of its header.
template <class Record>
class RecordBatch {
public:
    void add(orvex::oid_t line, size_t header) { lines_.emplace_back(line, header); }
    bool empty() const { return lines_.empty(); }
    size_t size() const { return lines_.size(); }
    void clear() { lines_.clear(); }
    // Calls visit(header index, line) for every line added, in the order added.
    template <class Visit>
    void visit(Visit&& visit) const {
        if (lines_.empty()) return;
        orvex::dbCursor<Record> v;
        v.moveTo(orvex::dbReference<Record>(lines_.front().first));
        for (size_t i = 1; i < lines_.size(); i++) v.add(lines_[i].first);
        size_t i = 0;
        for (const Record* line = v.recordOrNull(); line != nullptr && i < lines_.size(); line = v.next(), i++) {
            visit(lines_[i].second, *line);
        }
    }

private:
    std::vector<std::pair<orvex::oid_t, size_t>> lines_;
};
using LineBatch = RecordBatch<Voucher>;

// Sums the line values of each account over its window in one pass over the headers of the union of the
// windows; returns one sum per account, in their order.
std::vector<double> sumLines(const std::vector<Account>& accounts, const std::vector<Window>& windows);

// The end of the day before `from`: from minus one day at 23:59:59.999.
orvexTDateTime endOfDayBefore(const orvexTDateTime& from);

}  // namespace balance
