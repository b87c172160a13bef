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
// One set per database object, found through of(). Works in the calling thread's transaction, whose lock it
// takes; GUI thread only.
#pragma once

#include <cstdint>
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

    // How many times the set was built from the headers (for tests and benchmarks).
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
    std::vector<std::pair<int32_t, double>> recent_;  // stored since the last merge, unsorted
    int builds_ = 0;
};
