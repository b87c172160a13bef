// dbParallelScan: one scan of a table's row chain spread over the database's pool workers and the selecting
// thread.
//
// With n pool workers the selecting thread is worker n; worker i tests the records at positions i, i + n + 1,
// i + 2(n + 1), ... of the row chain and appends those that match to its own selection, which it then sorts
// when the query has ORDER BY keys. Once every worker is joined the selecting thread moves the workers'
// selections onto the cursor's: linked in worker order without ORDER BY, merged in key order with it (of
// records that compare equal the lower worker's comes first).
//
// The selecting thread holds the database lock for the whole scan, so the mapping does not move; workers only
// read records, the query tree and the bound variables, and write nothing but their own selection and failure
// slot. They need no thread context of the database and report nothing themselves: a failure in a worker
// (error 14 on a damaged record, an evaluation error, memory) is caught there, and after all workers are
// joined the selecting thread raises the failure that the scan would have met first on one thread (the lowest
// row position; failures while sorting come after every failure of the scan itself), reporting it through
// dbDatabase::reportError when it was raised through raiseError. Every worker handed out is joined before
// run() returns or throws.
//
// An object serves one select on the selecting thread and is not shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>

#include "query/compiled_query.h"
#include "query/selection.h"
#include "storage/database.h"
#include "storage/layout.h"

namespace orvex {

class dbAnyCursor;
class dbExprNode;

class dbParallelScan {
public:
    static constexpr uint32_t maxWorkers = dbDatabase::dbMaxParallelThreads;

    // A scan of the table whose stored table record is `table` with the query's ORDER BY keys and its
    // condition, or `condition` when given (what an OR chain left for the scan), for `cursor`, whose parameter
    // base the workers use.
    dbParallelScan(dbDatabase* db, const dbTable* table, const dbCompiledQuery& query, dbAnyCursor& cursor,
                   const dbExprNode* condition = nullptr);
    dbParallelScan(const dbParallelScan&) = delete;
    dbParallelScan& operator=(const dbParallelScan&) = delete;

    // Runs the scan with `poolWorkers` pool workers (1 to maxWorkers - 1) besides the calling thread and
    // appends the result to the cursor's (empty) selection. Raises the scan's first failure after joining
    // every worker; the cursor's selection is then left for the caller to reset.
    void run(dbThreadPool& pool, uint32_t poolWorkers);

    // The share of worker `worker`: its records tested into its own selection, which is then sorted. Never
    // throws: a failure is kept in the worker's slot.
    void scanShare(uint32_t worker);

private:
    struct WorkerStart {
        dbParallelScan* scan;
        uint32_t index;
    };
    // What stopped a worker: its rank (the row position, or past every position for the sort), the failure,
    // and whether it still has to be reported.
    struct Failure {
        uint64_t rank = UINT64_MAX;
        std::exception_ptr error;
        std::optional<dbException> engineError;
        bool report = false;
    };

    static void workerBody(void* start);
    void share(uint32_t worker);
    void noteFailure(uint32_t worker, uint64_t rank, bool report);
    // Raises the failure of lowest rank, if any (calling thread, all workers joined).
    void raiseFirstFailure();
    void linkInWorkerOrder();
    void mergeInKeyOrder();

    dbDatabase* db;
    const dbCompiledQuery& query;
    const dbExprNode* condition;
    oid_t firstOid;
    const dbTable* table;
    dbAnyCursor& cursor;
    size_t paramBase;
    uint32_t nWorkers = 1;  // pool workers + the calling thread
    dbSelection selections[maxWorkers];
    Failure failures[maxWorkers];
    // The lowest rank of a failure so far: a worker stops before a record past it, whose result no longer
    // counts.
    std::atomic<uint64_t> firstFailure{UINT64_MAX};
};

}  // namespace orvex
