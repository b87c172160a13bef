// dbTableChanges (orvex.h): the change count of a table as the database object attached it.
#include "orvex.h"

namespace orvex {

uint64_t dbTableChanges(dbDatabase& db, const char* tableName) {
    dbTableDescriptor* registered = dbTableDescriptor::findRegistered(tableName);
    const dbTableDescriptor* table = registered != nullptr ? db.lookupTable(registered) : nullptr;
    return table != nullptr ? table->changeCount.load(std::memory_order_relaxed) : 0;
}

}  // namespace orvex
