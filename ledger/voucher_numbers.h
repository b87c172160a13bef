// The voucher numbers of the open books, kept in memory: the save's "number in use" check and the voucher
// list's refill by one number find the headers of a number without scanning every header (GeneralLedger.id
// has no index, and the stored schema stays as it is).
//
// What it holds: the number and stamp (transDate) of every stored header, and possibly of headers that are
// gone (a removed voucher, a save rolled back), as one sorted array of (number, stamp) pairs. Every answer is
// checked against the stored headers of those stamps through the transDate index, so an entry that no longer
// holds costs one index lookup and never gives a wrong answer; a header missing from the set would. The set
// is read from the headers themselves (along their row chain, each header's number, stamp and link read from
// the record as stored, copied from the file in runs, see dbRecordReader) and then kept current by what the
// program's paths report here (stored, removed, swapped). It counts as current only while nothing can have
// changed that it was not told of:
//   - the database's schema stamp is the one it was read under (every open makes a new one);
//   - no other attachment of the file (another process, another database object) ended a transaction since
//     (dbOtherTransactions, orvex.h);
//   - the headers' change count (dbTableChanges, orvex.h) is the one it was read at plus the changes reported
//     since: a header stored, rewritten or removed on a path that does not report it moves the count beyond
//     what was reported, whether its transaction commits or rolls back, and two such changes never cancel
//     out.
// A rollback of reported changes leaves it current: a header it brings back was read or reported before it
// went, and entries are never dropped. That holds because the set is only read in a transaction of this
// thread that has changed nothing (the thread holds no exclusive lock): a lookup in a transaction that has
// changed something, while the set is not current, walks the headers for its one number and keeps nothing.
//
// At a million vouchers a whole reading takes a fraction of a second, so it is done ahead and in pieces:
//   - by a Pass on another thread, which the set then adopts when nothing changed since (the program's start
//     reads it on the thread that opens the books, while the window system loads, and hands over what it has
//     read when the start-up needs the books);
//   - in steps (buildStep) that the GUI thread runs while idle, under a modal form too, each reading until
//     its budget is spent; what they read is kept from one step to the next while the stamps hold (a removal
//     or a swap reported meanwhile starts them again from the first header);
//   - by a lookup that finds the set not current, which goes on from where the steps stand; but the first
//     such lookup of an open with a long rest to read (the first save soon after the start) looks at the rest
//     for its own number alone, on several threads: pieces of the chain that begin at headers found in the
//     date index's upper levels, joined again in the order of the chain.
//
// One set per database object, found through of(); GUI thread only. A Pass may be used on any one thread.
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
    // Two stored headers exchanged their numbers and stamps (two rewrites) in the calling thread's
    // transaction.
    void swapped();

    // One step of reading the set ahead: reads headers until `budget` is spent (a hundred at least). Returns
    // More while headers remain; Done once the set is current (read by the steps, or already current). Inside
    // a transaction of the calling thread that holds the exclusive lock it reads nothing and returns Busy.
    // A step that found the thread holding no lock ends the transaction its reads opened (a commit of
    // nothing, which releases the lock); inside a transaction of the caller it leaves that transaction as it
    // is. Failures of the engine are thrown (the steps made so far are dropped).
    enum class Step { More, Busy, Done };
    Step buildStep(std::chrono::milliseconds budget);

    class Pass;
    // Takes what a pass read, when the set is not current and nothing has changed since (the same tests as
    // above): a pass read to its end as the set, one stopped short as the steps' reading, which the next step
    // or lookup goes on with. Drops it otherwise. Takes the transaction's lock when the thread holds none.
    void adopt(Pass&& pass);

    // How many times the set was read whole and taken, and how many times a lookup read the rest on several
    // threads (for tests and benchmarks).
    int builds() const { return builds_; }
    int readsInParallel() const { return readsInParallel_; }

    // From how many headers on the rest that a lookup must read at once is read on several threads (for
    // tests; a few tens of thousands unless changed).
    static void readInParallelFrom(int64_t headers);

  private:
    using Entry = std::pair<int32_t, double>;  // (number, stamp)
    // What the set's freshness is judged by (see above).
    struct Stamps {
        int schema = 0;
        uint32_t others = 0;
        uint64_t changes = 0;
        bool operator==(const Stamps&) const = default;
    };
    // The headers' chain as a select of all of them found it, under the lock the select took.
    struct Chain {
        int64_t rows = 0;
        orvex::oid_t first = 0;
        Stamps now;
    };
    // A reading along the headers' row chain that may go on in a later transaction while its stamps hold.
    struct Walk {
        Stamps at;              // when it began, with the changes reported since
        int64_t most = 0;  // the headers the chain can hold: its row count then, plus the stores reported
        int64_t read = 0;       // the headers read so far
        orvex::oid_t next = 0;  // the next header to read; 0 once the chain is read to its end
        std::vector<Entry> found;
    };

    explicit VoucherNumbers(orvex::dbDatabase& db) : db_(db) {}

    static Chain lockChain(orvex::dbDatabase& db);
    static Walk begin(const Chain& chain);
    // Reads up to `headers` headers of the walk, until `until`; true while headers remain.
    static bool advance(orvex::dbDatabase& db, Walk& walk, int64_t headers,
                        std::chrono::steady_clock::time_point until);
    // Whether what the calling thread reads now is what its transaction found committed.
    bool readsCommitted();
    // Brings the set up to date under the transaction's lock; false when it is not current and may not be
    // read now (see above).
    bool makeCurrent(const Chain& chain);
    void take(Walk&& walk);
    void mergeRecent();

    orvex::dbDatabase& db_;
    bool built_ = false;
    Stamps at_;  // as read, with the changes reported since
    std::vector<Entry> sorted_;  // sorted
    std::vector<Entry> middle_;  // stored since sorted_ was last rewritten, sorted
    std::vector<Entry> recent_;  // stored since the last merge into middle_, unsorted
    std::unique_ptr<Walk> ahead_;  // the reading of the steps in progress
    int aloneIn_ = 0;  // the schema stamp of the open in which a lookup was answered without the whole set
    int builds_ = 0;
    int readsInParallel_ = 0;
};

// A reading of every header's number and stamp, made on any one thread (in transactions of that thread) for
// the set of its database to adopt. Not copyable; moved to the GUI thread once its thread has ended its use
// of the database.
class VoucherNumbers::Pass {
  public:
    explicit Pass(orvex::dbDatabase& db) : db_(&db) {}

    // Reads up to `headers` more headers in the calling thread's transaction (taking its lock when the thread
    // holds none); true while headers remain. A pass whose headers may have changed since its last call (the
    // stamps above) starts again from the first header. Failures of the engine are thrown.
    bool read(int64_t headers);

  private:
    friend class VoucherNumbers;
    orvex::dbDatabase* db_;
    bool begun_ = false;
    Walk walk_;
};
