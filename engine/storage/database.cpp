// Construction and destruction of the database object (see storage/database.h).
#include "storage/database.h"

#include <atomic>
#include <climits>
#include <thread>

namespace orvex {

namespace {
std::atomic<int> registeredTables{0};
}

// Relaxed order is enough because the counter stands alone: no other data is published through it.
void dbCountRegisteredTables(int delta) { registeredTables.fetch_add(delta, std::memory_order_relaxed); }

bool dbAnyTableRegistered() { return registeredTables.load(std::memory_order_relaxed) > 0; }

dbDatabase::dbDatabase(dbAccessType type, uint32_t initSize, uint32_t extensionQuantum, uint32_t initIndexSize,
                       uint32_t nThreads)
    : accessType(type),
      initSize(initSize),
      extensionQuantum(extensionQuantum),
      initIndexSize(initIndexSize),
      file(std::make_unique<dbFile>()) {
    // hardware_concurrency may return 0 when the number is unknown, so at least one thread is
    // kept; a request for 100 ends as 64.
    if (nThreads == 0) nThreads = std::max(1u, std::thread::hardware_concurrency());
    parThreads = std::min(nThreads, dbMaxParallelThreads);
    resetAllocationState();
}

dbDatabase::~dbDatabase() {
    // A database destroyed while open leaves no table descriptor pointing at it.
    detachTables();
}

bool dbDatabase::falseHook() { return false; }

void dbDatabase::noOpHook() {}


void dbDatabase::replaceFile(std::unique_ptr<dbFile> replacement) {
    // The move below destroys the old dbFile, and header and the index pointers of an open
    // database point into its mapping, so the database must be closed.
    dbEnsure(!opened && replacement != nullptr);
    file = std::move(replacement);
}

}  // namespace orvex
