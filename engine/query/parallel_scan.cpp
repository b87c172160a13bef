// The parallel scan of a table's row chain (see query/parallel_scan.h).
//
// Every worker walks the whole chain, reading each record's header for its next link, and tests only the
// records of its own positions; so the shares are even without counting the table first, and each worker
// meets a damaged chain where one thread would. The selections are handed back through the pool's join,
// which orders everything a worker wrote before what the selecting thread reads.
#include "query/parallel_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "api/cursor.h"
#include "base/exception.h"
#include "query/evaluator.h"
#include "query/scan_filter.h"

namespace orvex {

namespace {

// Failures while sorting rank after every row position.
constexpr uint64_t sortRank = uint64_t(1) << 62;


}  // namespace

dbParallelScan::dbParallelScan(dbDatabase* database, const dbTable* tableRecord, const dbCompiledQuery& compiled,
                               dbAnyCursor& selecting, const dbExprNode* scanned)
    : db(database),
      query(compiled),
      condition(scanned != nullptr ? scanned : compiled.tree),
      firstOid(tableRecord->firstRow),
      table(tableRecord),
      cursor(selecting),
      paramBase(selecting.parameterBase) {}

void dbParallelScan::workerBody(void* start) {
    const WorkerStart* s = static_cast<const WorkerStart*>(start);
    s->scan->scanShare(s->index);
}

void dbParallelScan::run(dbThreadPool& pool, uint32_t poolWorkers) {
    dbEnsure(poolWorkers >= 1 && poolWorkers < maxWorkers);
    nWorkers = poolWorkers + 1;
    WorkerStart starts[maxWorkers];
    // Joins every worker handed out, also when handing out one more failed.
    struct Joiner {
        dbThreadPool& pool;
        dbPooledThread* workers[maxWorkers];
        uint32_t count = 0;
        void joinAll() {
            while (count > 0) pool.join(workers[--count]);
        }
        ~Joiner() { joinAll(); }
    } joiner{pool, {}, 0};
    for (uint32_t i = 0; i < poolWorkers; i++) {
        starts[i] = WorkerStart{this, i};
        joiner.workers[joiner.count] = pool.create(&dbParallelScan::workerBody, &starts[i]);
        joiner.count += 1;
    }
    scanShare(poolWorkers);
    joiner.joinAll();
    raiseFirstFailure();
    if (query.order != nullptr) {
        mergeInKeyOrder();
    } else {
        linkInWorkerOrder();
    }
}

void dbParallelScan::scanShare(uint32_t worker) {
    dbErrorDeferral deferral;
    uint64_t rank = 0;
    try {
        const int64_t rows = table->nRows;
        dbSelection& out = selections[worker];
        const dbScanFilter filter(condition, paramBase);
        const dbExprEvaluator::RowView view = dbExprEvaluator::rowView(db);
        dbReadAhead ahead;
        if (firstOid == 0 && rows != 0) db->corrupted("row chain ends before nRows");
        for (oid_t oid = firstOid; oid != 0; rank++) {
            // Past a failure already met, nothing this worker finds counts any more.
            if (rank > firstFailure.load(std::memory_order_relaxed)) return;
            if (int64_t(rank) >= rows) db->corrupted("row chain longer than nRows", int(oid));
            size_t size = 0;
            const unsigned char* rec = view.tryRecord(oid, size);
            if (rec == nullptr) rec = dbExprEvaluator::recordOf(db, oid, size);  // raises what it finds
            ahead.touch(rec);
            if (rank % nWorkers == worker && filter.holds(db, rec, size, oid, table)) out.append(oid);
            std::memcpy(&oid, rec + offsetof(dbRecord, next), sizeof oid);
            if (oid == 0 && int64_t(rank) + 1 < rows) db->corrupted("row chain ends before nRows", int(rank + 1));
        }
        if (query.order != nullptr) {
            rank = sortRank + worker;
            out.sortByKeys(db, query.order);
        }
    } catch (...) {
        noteFailure(worker, rank, deferral.takeReported());
    }
}

void dbParallelScan::noteFailure(uint32_t worker, uint64_t rank, bool report) {
    Failure& f = failures[worker];
    f.rank = rank;
    f.error = std::current_exception();
    f.report = report;
    uint64_t seen = firstFailure.load(std::memory_order_relaxed);
    while (rank < seen && !firstFailure.compare_exchange_weak(seen, rank, std::memory_order_relaxed)) {
    }
}

void dbParallelScan::raiseFirstFailure() {
    const Failure* first = nullptr;
    for (uint32_t w = 0; w < nWorkers; w++) {
        const Failure& f = failures[w];
        if (f.error && (first == nullptr || f.rank < first->rank)) first = &f;
    }
    if (first == nullptr) return;
    if (first->report) {
        // The report the worker left out, made here as one thread would have made it.
        try {
            std::rethrow_exception(first->error);
        } catch (const dbException& e) {
            db->reportError(e.getErrCode(), e.getMsg(), e.getArg());
            throw;
        }
    }
    std::rethrow_exception(first->error);
}

void dbParallelScan::linkInWorkerOrder() {
    for (uint32_t w = 0; w < nWorkers; w++) cursor.selection.takeOver(selections[w]);
}

void dbParallelScan::mergeInKeyOrder() {
    dbSelection& target = cursor.selection;
    uint32_t pos[maxWorkers] = {};
    auto head = [&](uint32_t w) { return selections[w].first->rows[pos[w]]; };
    // Heap order: the least record on top, of equal records the lower worker's.
    auto after = [&](uint32_t a, uint32_t b) {
        const int diff = dbSelection::compareRecords(db, head(a), head(b), query.order);
        return diff > 0 || (diff == 0 && a > b);
    };
    uint32_t heap[maxWorkers];
    uint32_t n = 0;
    for (uint32_t w = 0; w < nWorkers; w++) {
        if (selections[w].first != nullptr) heap[n++] = w;
    }
    std::make_heap(heap, heap + n, after);
    while (n > 0) {
        std::pop_heap(heap, heap + n, after);
        const uint32_t w = heap[n - 1];
        target.append(head(w));
        dbSelection& from = selections[w];
        if (++pos[w] == from.first->nRows) {
            // A used-up segment goes at once, so the merge holds little more than one copy of the oids.
            dbSelection::segment* used = from.first;
            from.first = used->next;
            from.nRows -= used->nRows;
            if (from.first != nullptr) {
                from.first->prev = nullptr;
            } else {
                from.last = nullptr;
            }
            if (from.curr == used) from.curr = nullptr;
            delete used;
            pos[w] = 0;
        }
        if (from.first != nullptr) {
            std::push_heap(heap, heap + n, after);
        } else {
            n -= 1;
        }
    }
}

}  // namespace orvex
