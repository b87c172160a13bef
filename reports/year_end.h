// The year-end closing without a window: the profit preview, the default closing date, the equity list, the
// closing itself and the cancel of the latest closing.
//
// A closing stores one YearEnd {T, P} and, for every leaf account (stored order), one YearEndValue holding
// the account's value in the latest closing before it (0 without one or when that closing lacks the account),
// the lines dated after that closing up to T, and on the equity account the carried result P. P is minus the
// profit as the form shows it (read back from its text), so a profit is stored negative and credits the
// equity account. The values come from the balance core in one pass over the voucher headers.
//
// Transactions: a closing and a cancel each end with their own commit; any failure on the way rolls back
// everything since the last commit before the exception leaves the service, so nothing is stored.
//
// Works in the calling thread's transaction on the database the record types are attached to; GUI thread.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "datetime.h"
#include "orvex.h"
#include "records.h"

namespace yearend {

// The equity leaf accounts as the `stock` list shows them.
struct EquityList {
    std::vector<QString> items;      // "<accCode> <name>"
    std::vector<orvex::oid_t> oids;  // the account of each item
    int selected = -1;               // -1: nothing selected (no equity leaf)
    bool enabled = true;             // false once a closing account is set
};

// A closing or a cancel that was refused: the form's message key and its default text.
struct Refusal {
    QString key;
    QString defaultText;
};

class ClosingService {
  public:
    explicit ClosingService(orvex::dbDatabase& db) : db_(db) {}

    // The latest closing's instant, when there is one.
    static std::optional<orvexTDateTime> latestClosing();
    // The number of closings.
    static int closingCount();

    // The proposed closing date at 23:59: the same month and day a year after the latest closing (28
    // February after a closing on 29 February); without a closing, 31 March of this year from April on,
    // else of the previous year.
    static orvexTDateTime defaultDate(const orvexTDateTime& today,
                                      const std::optional<orvexTDateTime>& latest);
    // The same month and day one year later, at 23:59 (29 February gives 28 February).
    static orvexTDateTime yearAfter(const orvexTDateTime& day);

    // The net profit of the period after the latest closing up to `at` (a profit positive), and its text as
    // the form shows it.
    static double netProfit(const orvexTDateTime& at);
    static QString profitText(const orvexTDateTime& at);

    // The equity leaf accounts with the preselection (a name holding "盈"; the closing account ends the
    // list and disables it).
    static EquityList equityList();

    // Closes the books at T, carrying minus the amount `profitText` into the equity account at `equityIndex`
    // of equityList(). Refusals store nothing.
    std::optional<Refusal> close(const orvexTDateTime& T, const QString& profitText, int equityIndex);

    // Removes the latest closing with its values; clears the closing account when it was the only one.
    // Returns the removed closing's instant, or the refusal (key "4") when there is none.
    struct Cancelled {
        std::optional<Refusal> refusal;
        orvexTDateTime stamp;
    };
    Cancelled cancel();

    // Test seam: the k-th write of the next closing or cancel (1-based) throws after writing; 0: never.
    void failAfterWrite(int k) { failAfter_ = k; }

  private:
    void wrote();
    // The books' closing account (0: none), counted as one write.
    void setCloseCat(orvex::oid_t account);

    orvex::dbDatabase& db_;
    int failAfter_ = 0;
    int writes_ = 0;
};

// The closing history as the report's cells, [row][column]: row 0 the titles and the closing dates, row 1
// the net results (a profit positive), then one row per leaf account in code order (its object id, its code
// and name, its value in each closing shown with the ledger's sign, or the text for none). At most the five
// latest closings, oldest first. `texts` are the report's five message texts, keys "1" to "5". No closing:
// empty.
std::vector<std::vector<QString>> historyCells(const std::vector<QString>& texts);

}  // namespace yearend
