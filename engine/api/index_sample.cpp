// dbIndexSample (orvex.h): records read from the upper levels of a table's tree index.
#include <cstring>

#include "index/ttree.h"
#include "orvex.h"

namespace orvex {

// Unknown tables, unknown fields and fields without a usable tree index all give an empty sample;
// only a failed lock raises.
std::vector<oid_t> dbIndexSample(dbDatabase& db, const char* tableName, const char* fieldName, int levels) {
    std::vector<oid_t> sample;
    dbTableDescriptor* registered = dbTableDescriptor::findRegistered(tableName);
    const dbTableDescriptor* table = registered != nullptr ? db.lookupTable(registered) : nullptr;
    if (table == nullptr) return sample;
    const dbFieldDescriptor* field = table->columnChain;
    while (field != nullptr && std::strcmp(field->qualifiedName, fieldName) != 0) field = field->nextColumn;
    // A rectangle field is turned away even when its TREE_INDEX flag is set, so its tTree never
    // reaches dbTreeIndex::sample.
    if (field == nullptr || (field->indexFlags & TREE_INDEX) == 0 || field->type == dbField::tpRectangle) return sample;
    if (!db.acquireLock(0)) throw dbException(dbFileError, "The database lock could not be taken: nothing was read");
    // Read only once the lock is held; a zero tTree leaves the sample empty.
    if (field->tTree != 0) dbTreeIndex::sample(&db, field->tTree, levels, sample);
    return sample;
}

}  // namespace orvex
