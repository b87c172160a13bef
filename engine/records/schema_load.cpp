// Schema loading: the program's table descriptors meet the table records stored in the file.
//
// Every open walks the registered descriptors and finds each one's table record in the Metatable by name. An
// equal table is attached as it is; a changed one (only in the process that set the shared state up) gets its
// table record rewritten and, when it has rows, every record converted to the new layout; a missing one is
// added. The load is one transaction and ends in a commit, which writes nothing when nothing changed, so an
// unchanged file stays as it was. A load that fails is rolled back and leaves no table attached.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/trace.h"
#include "index/hash_index.h"
#include "index/rtree.h"
#include "index/ttree.h"
#include "records/descriptor.h"
#include "storage/database.h"

namespace orvex {

namespace {

// The stored table record's name, or none when its text does not lie inside the record.
const char* storedTableName(const dbTable* rec) {
    // The name must start behind the fixed part and end inside the record. The sum is taken in 64
    // bits because two 32-bit values could wrap: in a record of 100 bytes, offset 96 with size 5
    // gives 101 and is refused.
    if (rec->size < sizeof(dbTable) || rec->name.size == 0 || rec->name.offs < sizeof(dbTable) ||
        uint64_t(rec->name.offs) + rec->name.size > rec->size) {
        return nullptr;
    }
    const char* name = reinterpret_cast<const char*>(rec) + rec->name.offs;
    // The size counts the terminating zero, so the last byte has to be zero. Without this test the
    // strcmp in loadTables could read on past the record.
    return name[rec->name.size - 1] == '\0' ? name : nullptr;
}

// The length is the fixed part, one entry for each field and all texts with their zeros. It has to
// agree with what writeTableRecord puts down: a table "Person" with the single plain field "id"
// needs 52 + 44 + 7 + 5 = 108 bytes.
uint32_t tableRecordLength(const dbTableDescriptor* table) {
    return uint32_t(sizeof(dbTable) + sizeof(dbField) * size_t(table->fieldCount) + table->tableRecordSize());
}

// The stored field entries of a table record, or none when they do not lie inside it.
dbField* storedEntries(dbTable* rec, uint32_t& count) {
    // The count is set even when the entries turn out invalid, so a caller must test the returned
    // pointer before using it.
    count = rec->fields.size;
    // The product is formed in 64 bits: a damaged count times the entry size could otherwise wrap
    // to a small number and pass the test.
    if (rec->fields.offs < sizeof(dbTable) ||
        uint64_t(rec->fields.offs) + uint64_t(count) * sizeof(dbField) > rec->size) {
        return nullptr;
    }
    return reinterpret_cast<dbField*>(reinterpret_cast<char*>(rec) + rec->fields.offs);
}

// Index handles belong to one database file, so they are reset both before a descriptor is matched
// with a stored table and when it is detached.
void clearIndexes(dbTableDescriptor* table) {
    for (dbFieldDescriptor* fd = table->columnChain; fd != nullptr; fd = fd->nextColumn) {
        fd->hashTable = 0;
        fd->tTree = 0;
        fd->layoutFlags &= ~dbFieldDescriptor::KEY_CHANGED;
    }
}

}  // namespace

// Puts the descriptor at the head of this database's list. A nonzero tableId is the mark of an
// attached table, so it must be zero on entry; forgetTable and detachTables set it back to zero.
void dbDatabase::attachTable(dbTableDescriptor* table, oid_t tableId) {
    dbInternalCheck(this, ((void)"Table can be used only in one database", table->tableId == 0));
    table->db = this;
    table->nextInDatabase = tables;
    tables = table;
    table->tableId = tableId;
}

// Finds the descriptor that stands for the given one in this database, which is either the
// descriptor itself or the clone made from it. The result is null when neither is attached.
dbTableDescriptor* dbDatabase::lookupTable(dbTableDescriptor* table) const {
    for (dbTableDescriptor* t = tables; t != nullptr; t = t->nextInDatabase) {
        if (t == table || t->cloneSource == table) return t;
    }
    return nullptr;
}

void dbDatabase::forgetTable(dbTableDescriptor* table) {
    std::lock_guard<std::recursive_mutex> guard(dbTableDescriptor::registrationMutex());
    // Walking the links rather than the nodes lets the head of the list be removed in the same way
    // as any later element. A table that is not in the list is no error.
    for (dbTableDescriptor** link = &tables; *link != nullptr; link = &(*link)->nextInDatabase) {
        if (*link == table) {
            *link = table->nextInDatabase;
            break;
        }
    }
    table->nextInDatabase = nullptr;
    table->tableId = 0;
}

// Undoes attachTable for the whole list: clones are deleted, since they were made for this
// database alone, while the program's own descriptors are reset so that a later open can attach
// them again.
void dbDatabase::detachTables() {
    std::lock_guard<std::recursive_mutex> guard(dbTableDescriptor::registrationMutex());
    dbTableDescriptor* t = tables;
    tables = nullptr;
    while (t != nullptr) {
        // The successor is read first, because the link is cleared and a clone is deleted before
        // the loop moves on.
        dbTableDescriptor* next = t->nextInDatabase;
        t->nextInDatabase = nullptr;
        if (t->cloneSource != nullptr) {
            delete t;
        } else {
            t->tableId = 0;
            clearIndexes(t);
            // A descriptor tied to its database when it was constructed keeps that tie; one that
            // was bound by the schema load becomes free for other databases.
            if (!t->boundAtConstruction) t->db = nullptr;
        }
        t = next;
    }
    // A descriptor the schema load bound to this database but never attached (the load failed on it) must not
    // keep pointing here either: a later open would pass it over and its cursors would follow the pointer.
    for (dbTableDescriptor* d = dbTableDescriptor::firstRegistered(); d != nullptr; d = d->nextRegistered) {
        if (d->db == this && !d->boundAtConstruction) {
            d->tableId = 0;
            clearIndexes(d);
            d->db = nullptr;
        }
    }
}

// Appends a row to the Metatable and fills it from the descriptor. The new table has no rows and
// no indexes yet; alignIndexes creates the indexes afterwards.
void dbDatabase::addTable(dbTableDescriptor* table) {
    const uint32_t size = tableRecordLength(table);
    const oid_t oid = allocateOids(1);
    char* rec = appendRow(dbMetaTableId, oid, size);  // a row of the Metatable
    // appendRow without an image stores only the header, which now links the row into the
    // Metatable chain. Clearing starts behind the header so that these links survive.
    std::memset(rec + sizeof(dbRecord), 0, size - sizeof(dbRecord));
    attachTable(table, oid);
    table->writeTableRecord(reinterpret_cast<unsigned char*>(rec));
}

// Replaces the stored table record by one written from the descriptor, while the table keeps its
// oid and its rows. The descriptor must already have gone through matchStoredSchema, which decides
// which index objects live on.
void dbDatabase::rewriteTableRecord(dbTableDescriptor* table, oid_t tableId) {
    attachTable(table, tableId);
    const dbTable* stored = reinterpret_cast<const dbTable*>(getRow(tableId));
    // writeTableRecord sets the row count and both chain ends to zero, and the move may overwrite
    // the old record in place, so these values are saved now and put back at the end. The count
    // field takes another way: it travels through table->counter, which writeTableRecord stores
    // itself.
    const int32_t nRows = stored->nRows;
    const oid_t firstRow = stored->firstRow;
    const oid_t lastRow = stored->lastRow;
    table->counter = stored->count;
    {
        // Index objects the matching did not hand over to a field belong to nobody now.
        dbTable* rec = reinterpret_cast<dbTable*>(getRowForUpdate(tableId));
        uint32_t count;
        dbField* entries = storedEntries(rec, count);
        if (entries == nullptr) corrupted("invalid table record");
        for (uint32_t i = 0; i < count; i++) {
            // matchStoredSchema zeroes each stored handle it gives to a field, so a handle that is
            // still nonzero here has no owner and its index is dropped.
            const oid_t hash = entries[i].hashTable;
            const oid_t tree = entries[i].tTree;
            // The stored type decides which kind of index lies behind the tree handle. The
            // descriptor is no help, since the field may have changed its type or be gone.
            const bool rectangle = (entries[i].type & 0xff) == dbField::tpRectangle;
            entries[i].hashTable = 0;
            entries[i].tTree = 0;
            if (hash != 0) dbHashIndex::drop(this, hash);
            if (tree != 0) {
                if (rectangle) {
                    dbRectIndex::drop(this, tree);
                } else {
                    dbTreeIndex::drop(this, tree);
                }
            }
            if (hash != 0 || tree != 0) {
                // Both pointers are raw addresses into the record, so after a drop they are looked
                // up again through the table's oid. The record is already a private copy, so plain
                // get is enough.
                rec = reinterpret_cast<dbTable*>(get(tableId));
                entries = storedEntries(rec, count);
            }
        }
    }
    const uint32_t size = tableRecordLength(table);
    // relocateRecord sets the new size and carries the chain links over, so the neighbours in the
    // Metatable need no change. With an unchanged length the private record stays where it is and
    // is written over.
    char* rec = relocateRecord(tableId, size);
    std::memset(rec + sizeof(dbRecord), 0, size - sizeof(dbRecord));
    table->writeTableRecord(reinterpret_cast<unsigned char*>(rec));
    dbTable* written = reinterpret_cast<dbTable*>(rec);
    written->nRows = nRows;
    written->firstRow = firstRow;
    written->lastRow = lastRow;
}

// Brings a table with rows to the descriptor's layout. Matching clears index handles in the stored
// entries, which is why it works on a private copy of the table record.
void dbDatabase::convertTable(dbTableDescriptor* table, oid_t tableId) {
    unsigned char* stored = reinterpret_cast<unsigned char*>(getRowForUpdate(tableId));
    const uint32_t storedSize = reinterpret_cast<const dbTable*>(stored)->size;
    // A true result means that field count, types and offsets agree, as when only an index or a
    // referenced name differs. Then the rows stay untouched and only the table record is
    // rewritten.
    if (table->matchStoredSchema(stored, storedSize, allowFieldRemoval, false)) {
        rewriteTableRecord(table, tableId);
        return;
    }
    // The chain start and row count are taken before the rewrite, because that call may move the
    // table record and leave this pointer behind.
    oid_t row = reinterpret_cast<const dbTable*>(stored)->firstRow;
    const int32_t nRows = reinterpret_cast<const dbTable*>(stored)->nRows;
    rewriteTableRecord(table, tableId);
    engineTrace("Table '%s' is converted: %d records\n", table->name, int(nRows));
    if (row == 0 && nRows != 0) corrupted("row chain ends before nRows");
    // The row count bounds the walk, so a chain that runs in a circle ends in an error and not in
    // an endless loop. With nRows 3, a fourth row is refused at n = 3, and a chain that ends after
    // two rows is refused because 1 + 1 < 3.
    for (int32_t n = 0; row != 0; n++) {
        if (n >= nRows) corrupted("row chain longer than nRows");
        // The old record is converted from a copy: its space may be reused or written over by the move.
        const dbRecord* stored = getRow(row);
        const std::vector<unsigned char> oldRecord(reinterpret_cast<const unsigned char*>(stored),
                                                   reinterpret_cast<const unsigned char*>(stored) + stored->size);
        const size_t newSize = dbFieldDescriptor::convertedSize(table->fieldList, oldRecord.data(), oldRecord.size(),
                                                                size_t(table->fixedSize));
        // The size field of a record has 32 bits, so a size within one page of that limit is
        // reported before the cast below could cut it.
        if (newSize > UINT32_MAX - dbPageSize) reportError(dbOutOfMemoryError, nullptr, int(newSize));
        // The row keeps its oid and only its position changes, so the links of its neighbours stay
        // right.
        char* rec = relocateRecord(row, uint32_t(newSize));
        // Fields that are new in this layout have no old value to copy, and clearing the body
        // first gives them zeros instead of leftover bytes.
        std::memset(rec + sizeof(dbRecord), 0, newSize - sizeof(dbRecord));
        dbFieldDescriptor::convertStoredRecord(table->fieldList, reinterpret_cast<unsigned char*>(rec),
                                               oldRecord.data(), oldRecord.size(), size_t(table->fixedSize));
        const oid_t next = reinterpret_cast<const dbRecord*>(rec)->next;
        row = next;
        if (row == 0 && n + 1 < nRows) corrupted("row chain ends before nRows");
    }
}

// Makes the indexes agree with the flags of the descriptor in three steps: create the missing ones
// empty, fill them all in one walk over the rows, then store the new handles and drop the indexes
// no longer wanted. It returns false when that would change a committed table although mayAlter is
// false.
bool dbDatabase::alignIndexes(dbTableDescriptor* table, bool mayAlter) {
    std::vector<dbFieldDescriptor*> newHash, newTree;
    bool dropped = false;
    for (dbFieldDescriptor* fd = table->columnChain; fd != nullptr; fd = fd->nextColumn) {
        if (fd->type == dbField::tpStruct) continue;
        if ((fd->indexFlags & HASH_INDEX) != 0 && fd->hashTable == 0) {
            // A table record made or moved in this transaction is not known to the committed
            // state, so its indexes may be created even when mayAlter is false.
            if (!mayAlter && unchangedSinceCommit(table->tableId)) return false;
            const dbTable* t = reinterpret_cast<const dbTable*>(getRow(table->tableId));
            fd->indexFlags |= INDEX_BEING_FILLED;
            fd->hashTable = dbHashIndex::create(this, size_t(t->nRows < 0 ? 0 : t->nRows));
            newHash.push_back(fd);
        } else if (fd->hashTable != 0 && (fd->indexFlags & HASH_INDEX) == 0) {
            if (!mayAlter) return false;
            // Only the descriptor forgets the index here. The stored entry still holds the handle,
            // and the last step finds the object through it and drops it.
            fd->hashTable = 0;
            dropped = true;
        }
        if ((fd->indexFlags & TREE_INDEX) != 0 && fd->tTree == 0) {
            if (!mayAlter && unchangedSinceCommit(table->tableId)) return false;
            fd->indexFlags |= INDEX_BEING_FILLED;
            fd->tTree = fd->type == dbField::tpRectangle ? dbRectIndex::create(this) : dbTreeIndex::create(this);
            newTree.push_back(fd);
        } else if (fd->tTree != 0 && (fd->indexFlags & TREE_INDEX) == 0) {
            if (!mayAlter) return false;
            fd->tTree = 0;
            dropped = true;
        }
    }
    const bool created = !newHash.empty() || !newTree.empty();
    if (created) {
        markModified();
        const dbTable* t = reinterpret_cast<const dbTable*>(getRow(table->tableId));
        const int32_t nRows = t->nRows;
        // The budget counts the rows still expected. With nRows 2, the first row lowers it to 1
        // and must have a successor, the second lowers it to 0 and may be the last, and a third
        // finds it at 0 and is reported.
        int32_t budget = nRows;
        if (t->firstRow == 0 && nRows != 0) corrupted("row chain ends before nRows");
        for (oid_t row = t->firstRow; row != 0; row = getRow(row)->next) {
            if (budget-- <= 0) corrupted("row chain longer than nRows");
            if (budget > 0 && getRow(row)->next == 0) corrupted("row chain ends before nRows");
            for (dbFieldDescriptor* fd : newHash) {
                dbHashIndex::insert(this, fd, row, size_t(nRows < 0 ? 0 : nRows) * 2);
            }
            for (dbFieldDescriptor* fd : newTree) {
                if (fd->type == dbField::tpRectangle) {
                    dbRectIndex::insert(this, fd->tTree, row, fd->storedOffset);
                } else {
                    dbTreeIndex::insert(this, fd->tTree, row, fd->type, fd->storedSize, fd->compareKeys,
                                        fd->storedOffset);
                }
            }
        }
        for (dbFieldDescriptor* fd = table->columnChain; fd != nullptr; fd = fd->nextColumn) {
            fd->indexFlags &= ~INDEX_BEING_FILLED;
        }
    }
    if (created || dropped) {
        dbTable* rec = reinterpret_cast<dbTable*>(getRowForUpdate(table->tableId));
        uint32_t count;
        dbField* entries = storedEntries(rec, count);
        if (entries == nullptr) corrupted("invalid table record");
        uint32_t i = 0;
        // Entries and fields are paired by position. This holds because the stored entries were
        // either compared in this order by sameAsStored or written in it by writeTableRecord.
        // Struct fields have entries too, so they must be counted along.
        for (dbFieldDescriptor* fd = table->columnChain; fd != nullptr && i < count; fd = fd->nextColumn, i++) {
            const oid_t storedHash = entries[i].hashTable;
            const oid_t storedTree = entries[i].tTree;
            const bool rectangle = (entries[i].type & 0xff) == dbField::tpRectangle;
            bool changed = false;
            if (storedHash != fd->hashTable) {
                entries[i].hashTable = fd->hashTable;
                if (storedHash != 0) {
                    // An index is created only for a field without a handle, so a stored handle
                    // can change to zero but not to another index. The entry is overwritten before
                    // the object is dropped.
                    dbInternalCheck(this, fd->hashTable == 0);
                    dbHashIndex::drop(this, storedHash);
                    changed = true;
                }
            }
            if (storedTree != fd->tTree) {
                entries[i].tTree = fd->tTree;
                if (storedTree != 0) {
                    dbInternalCheck(this, fd->tTree == 0);
                    if (rectangle) {
                        dbRectIndex::drop(this, storedTree);
                    } else {
                        dbTreeIndex::drop(this, storedTree);
                    }
                    changed = true;
                }
            }
            if (changed) {
                // After a drop the addresses are taken again through the oid, as in
                // rewriteTableRecord.
                rec = reinterpret_cast<dbTable*>(get(table->tableId));
                entries = storedEntries(rec, count);
            }
        }
    }
    return true;
}

// Runs the load as one transaction: a success is committed and stamped, while a failure is rolled
// back and all descriptors are detached.
bool dbDatabase::loadSchema(bool mayAlter) {
    // Concurrent update takes the exclusive lock in every case, full access only when the schema
    // may be altered, and the reading modes start with the shared lock. loadTables asks for the
    // exclusive lock itself once it has something to write.
    const bool exclusive = (mayAlter && (accessType == dbAllAccess || accessType == dbConcurrentUpdate)) ||
                           accessType == dbConcurrentUpdate;
    if (!acquireLock(exclusive ? 1 : 0)) return false;
    bool loaded = false;
    std::string refusal;
    try {
        loaded = loadTables(mayAlter);
    } catch (const dbException& e) {
        char text[512];
        formatError(text, sizeof text, e.getErrCode(), e.getMsg(), e.getArg());
        // The error is kept as text and not passed on at once, because the rollback and the
        // detaching have to come first.
        refusal = std::string("Failed to load the database schema: ") + text;
    }
    if (loaded) {
        try {
            commit();
            renewSchemaStamp();
            return true;
        } catch (const dbException& e) {
            char text[512];
            formatError(text, sizeof text, e.getErrCode(), e.getMsg(), e.getArg());
            refusal = std::string("Failed to commit the database schema: ") + text;
        }
    }
    try {
        rollback();
    } catch (const dbException&) {
        // The open gives up the file anyway; the file keeps its committed state.
    }
    detachTables();
    // A load that returned false without an exception leaves the text empty, so nothing more is
    // reported here.
    if (!refusal.empty()) reportError(dbDatabaseOpenError, refusal.c_str());
    return false;
}

void dbDatabase::renewSchemaStamp() {
    // The counter is shared by all databases of the process, so two loads do not receive the same
    // stamp, even in different database objects. The first stamp is 1.
    static std::atomic<int> lastStamp{0};
    schemaStamp = ++lastStamp;
}

// Covers the indexes that came with the stored table record, and runs before alignIndexes adds new
// ones. The field type selects the kind of tree, just as when a tree is created.
void dbDatabase::checkIndexHeaders(dbTableDescriptor* table) {
    for (dbFieldDescriptor* fd = table->columnChain; fd != nullptr; fd = fd->nextColumn) {
        if (fd->hashTable != 0) dbHashIndex::checkHeader(this, fd->hashTable);
        if (fd->tTree != 0) {
            if (fd->type == dbField::tpRectangle) {
                dbRectIndex::checkHeader(this, fd->tTree);
            } else {
                dbTreeIndex::checkHeader(this, fd->tTree);
            }
        }
    }
}

bool dbDatabase::loadTables(bool mayAlter) {
    const dbTable* meta = reinterpret_cast<const dbTable*>(getRow(dbMetaTableId));
    const oid_t firstRow = meta->firstRow;
    const int32_t nRows = meta->nRows;
    if (!dbAnyTableRegistered()) return true;

    // The list of registered descriptors is shared by the whole process, so it is held for the
    // entire walk, during which descriptors are also bound and cloned.
    std::lock_guard<std::recursive_mutex> guard(dbTableDescriptor::registrationMutex());
    oid_t searchFrom = firstRow;
    dbTableDescriptor* next;
    for (dbTableDescriptor* desc = dbTableDescriptor::firstRegistered(); desc != nullptr; desc = next) {
        // The successor is read before desc may be replaced by a clone, so the walk goes on along
        // the registered descriptors.
        next = desc->nextRegistered;
        // A descriptor in use by another database is passed over. One marked DETACHED_TABLE is not
        // bound itself: this database works with a clone of it.
        if (desc->db != nullptr && desc->db != this && desc->db != DETACHED_TABLE) continue;
        if (desc->db == DETACHED_TABLE) desc = desc->cloneForDatabase();
        // Binding comes before the comparison so that matchStoredSchema can report through this
        // database. If the load fails before the table is attached, detachTables takes the binding
        // back.
        desc->db = this;
        clearIndexes(desc);

        // The table records are searched round the chain from where the last search stopped.
        oid_t found = 0;
        oid_t t = searchFrom;
        for (int32_t n = 0; n < nRows && t != 0; n++) {
            const dbTable* rec = reinterpret_cast<const dbTable*>(getRow(t));
            const char* name = storedTableName(rec);
            if (name == nullptr) corrupted("invalid table record");
            const oid_t following = rec->next != 0 ? rec->next : firstRow;
            if (std::strcmp(name, desc->name) == 0) {
                found = t;
                searchFrom = following;
                break;
            }
            t = following;
        }

        if (found != 0) {
            dbTable* rec = reinterpret_cast<dbTable*>(getRow(found));
            // On a match this call has also read the index handles and the counter into the
            // descriptor, so attaching is all that remains and nothing is written.
            if (desc->sameAsStored(reinterpret_cast<unsigned char*>(rec), rec->size)) {
                attachTable(desc, found);
            } else if (!mayAlter) {
                reportError(dbDatabaseOpenError, "Incompatible class definition in application");
                return false;
            } else {
                if (!acquireLock(1)) return false;
                markModified();
                if (rec->nRows == 0) {
                    // Matching hands index objects over by clearing them in the stored entries: a private copy.
                    rec = reinterpret_cast<dbTable*>(getRowForUpdate(found));
                    // Without rows there is no data to convert, so fields may vanish and types may
                    // change freely. The result is not needed, since the table record is rewritten
                    // in either case.
                    desc->matchStoredSchema(reinterpret_cast<unsigned char*>(rec), rec->size, true, true);
                    rewriteTableRecord(desc, found);
                } else {
                    try {
                        convertTable(desc, found);
                    } catch (const dbException& e) {
                        char text[400];
                        formatError(text, sizeof text, e.getErrCode(), e.getMsg(), e.getArg());
                        // An exception without an error code is taken for the check in
                        // matchStoredSchema that every stored field is still described, and gets a
                        // readable reason here.
                        const std::string why = e.getErrCode() == dbNoError
                                                    ? std::string("a stored field is no longer described and field removal is not allowed")
                                                    : std::string(text);
                        throw dbException(dbDatabaseOpenError,
                                          ("Table '" + std::string(desc->name) + "' can not be converted: " + why).c_str());
                    }
                }
            }
            // alignIndexes drops an index whose flag is missing, so the flags are first brought up
            // to the handles that came from the file.
            desc->markPresentIndexes();
        } else {
            if (accessType == dbReadOnly || accessType == dbConcurrentRead) {
                engineTrace("Table '%s' can not be added to the read-only database\n", desc->name);
                reportError(dbDatabaseOpenError, "New table definition can not be added to read only database");
                return false;
            }
            if (!acquireLock(1)) return false;
            addTable(desc);
        }
        if (found != 0) checkIndexHeaders(desc);
        // Only the two updating modes create or drop indexes; the other modes work with the
        // indexes the file has.
        if (accessType == dbAllAccess || accessType == dbConcurrentUpdate) {
            if (!alignIndexes(desc, mayAlter)) {
                reportError(dbDatabaseOpenError, "Failed to alter indices with active applications");
                return false;
            }
        }
    }

    // A field of a clone may still point to the program's descriptor and not to the one attached
    // here. This waits until all tables are attached, because a field can refer to a table that is
    // loaded later.
    for (dbTableDescriptor* table = tables; table != nullptr; table = table->nextInDatabase) {
        if (table->cloneSource == nullptr) continue;
        for (dbFieldDescriptor* fd = table->columnChain; fd != nullptr; fd = fd->nextColumn) {
            if (fd->targetTable != nullptr) {
                if (dbTableDescriptor* attached = lookupTable(fd->targetTable)) fd->targetTable = attached;
            }
        }
    }
    // Relations are checked only after the targets have been redirected.
    for (dbTableDescriptor* table = tables; table != nullptr; table = table->nextInDatabase) {
        if (!table->verifyRelations()) return false;
    }
    return true;
}

}  // namespace orvex
