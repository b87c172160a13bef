// The voucher numbers of the open books, kept in memory: the save's "number in use" check and the voucher
// list's refill by one number find the headers of a number without scanning every header (GeneralLedger.id
// has no index, and the stored schema stays as it is).
//
// What it holds: the number and stamp (transDate) of every stored header, and possibly of headers that are
// gone (a removed voucher, a save rolled back). Every answer is checked against the stored headers of those
// stamps through the transDate index, so an entry that no longer holds costs one index lookup and never
// gives a wrong answer; a header missing from the set would, so the set is built again from the headers
// whenever it may miss one:
//   - on first use on an open database, and after every new open (the database's schema stamp);
//   - when another attachment of the file (another process, another database object) ended a transaction
//     since the set was last checked (dbOtherTransactions, orvex.h);
//   - when the number of stored headers is not the one the stores and removals reported here since lead to
//     (a header stored or removed on a path that does not report it, or a transaction rolled back).
// The program's paths that store or remove headers report them (stored, removed); a renumbering that swaps
// two vouchers' numbers and stamps together changes nothing here.
//
// The set can also be made ahead, before the first lookup needs it: buildStep() reads the headers of a slice
// of dates at a time (a week through the transDate index), so that the GUI thread can call it while idle
// without holding the window for the whole books. What the steps found counts as the set only when nothing
// changed under them that this process did not report (the same tests as above, over the whole build); else
// it is dropped and the first lookup builds the set as it always did.
//
// One set per database object, found through of(). Works in the calling thread's transaction, whose lock it
// takes; GUI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "datetime.h"
#include "orvex.h"

class VoucherNumbers {
  public:
    // The set of that database object (made on first use).
    static VoucherNumbers& of(orvex::dbDatabase& db);

    // The object ids of the stored headers numbered `number`, in the order of their stamps; empty when none.
    // Takes the transaction's lock (shared) when the thread holds none. Failures of the engine are thrown.
    std::vector<orvex::oid_t> headersNumbered(int32_t number);
    bool inUse(int32_t number) { return !headersNumbered(number).empty(); }

    // A header of that number and stamp was stored in the calling thread's transaction.
    void stored(int32_t number, const orvexTDateTime& stamp);
    // `count` headers were removed in the calling thread's transaction.
    void removed(int count = 1);

    // One step of building the set ahead: reads the headers of the next slices of dates until `budget` is
    // spent (at least one slice). Returns More while steps remain; Done once the set is current (made by the
    // steps, or already current), or when the steps' result was dropped. Inside a transaction of the calling
    // thread it reads nothing and returns Busy (a step ends the transaction its reads opened with a commit,
    // which releases the lock). Failures of the engine are thrown (the steps made so far are dropped).
    enum class Step { More, Busy, Done };
    Step buildStep(std::chrono::milliseconds budget);

    // How many times the set was built from the headers (for tests and benchmarks); the steps' build counts
    // once when it is taken as the set.
    int builds() const { return builds_; }

  private:
    explicit VoucherNumbers(orvex::dbDatabase& db) : db_(db) {}
    // Brings the set up to date under the transaction's lock.
    void makeCurrent();
    void rebuild(int rows);
    void mergeRecent();

    orvex::dbDatabase& db_;
    bool built_ = false;
    int schema_ = 0;                   // the database's schema stamp when built
    uint32_t others_ = 0;              // dbOtherTransactions when last checked
    int64_t rows_ = 0;                 // the header count that the reports since the build lead to
    std::vector<std::pair<int32_t, double>> sorted_;  // (number, stamp), sorted
    std::vector<std::pair<int32_t, double>> middle_;  // stored since sorted_ was last rewritten, sorted
    std::vector<std::pair<int32_t, double>> recent_;  // stored since the last merge into middle_, unsorted
    int builds_ = 0;

    // The build ahead in progress.
    struct Ahead {
        int schema = 0;
        uint32_t others = 0;
        int64_t rows = 0;    // the header count when the steps began
        int64_t change = 0;  // the headers this process reported stored (+) and removed (-) since
        int slice = 0;       // the next slice: 0 up to `first`, then a week each, the last one open-ended
        double first = 0, last = 0;  // the end of slice 0; the stamp from which the last slice is open-ended
        std::vector<std::pair<int32_t, double>> found;
    };
    std::unique_ptr<Ahead> ahead_;
    bool readSlice(Ahead& a);
};
