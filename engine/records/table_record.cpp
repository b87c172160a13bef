// Stored table records: the Metatable row through which the file describes each table, its writer, and the
// comparison of a stored schema with the program's descriptor at open (see records/descriptor.h).
#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"
#include "records/descriptor.h"
#include "storage/database.h"
#include "storage/layout.h"

#include "base/unaligned.h"

namespace orvex {

namespace {

// The fixed part is the 12-byte header, two pairs of count and offset and six 4-byte fields: 12 +
// 16 + 24 = 52. An entry has three pairs and five such fields: 24 + 20 = 44. Both are sizes in the
// file, so a change to either structure changes the format.
constexpr size_t tableHeaderSize = sizeof(dbTable);  // 52
constexpr size_t entrySize = sizeof(dbField);        // 44

using unaligned::load;

using unaligned::store;

// The name of a resolved target table goes before the declared name. A field without a target
// gives an empty text and not null, so strlen and strcmp can take the result directly.
const char* referencedName(const dbFieldDescriptor* fd) {
    if (fd->targetTable != nullptr) return fd->targetTable->name;
    return fd->targetTableName != nullptr ? fd->targetTableName : "";
}

const char* inverseName(const dbFieldDescriptor* fd) {
    return fd->inverseFieldName != nullptr ? fd->inverseFieldName : "";
}

// The type fills the low byte and the index flags start at bit 8, so type 5 with flags 1 gives 5 +
// 256 = 261. The mark of a running index fill is left out: it is a passing state and would make an
// equal schema look changed.
int storedTypeWord(const dbFieldDescriptor* fd) {
    return fd->type | ((fd->indexFlags & ~INDEX_BEING_FILLED) << 8);
}


// A checked view of a stored table record: every text and the entries lie inside it.
struct StoredTable {
    unsigned char* record;
    size_t size;
    uint32_t fieldCount;
    size_t fieldsAt;

    StoredTable(unsigned char* rec, size_t recordSize) : record(rec), size(recordSize) {
        // This test comes first because the loads below read from the fixed part.
        if (size < tableHeaderSize) dbThrowCorrupted(dbDatabaseOpenError, "table record too short");
        // The result is dropped on purpose: the call is made for its check and throws when the
        // text is damaged.
        text(0, offsetof(dbTable, name));
        fieldCount = load<uint32_t>(record + offsetof(dbTable, fields));
        fieldsAt = load<uint32_t>(record + offsetof(dbTable, fields) + 4);
        // Dividing the remaining space avoids a product that could overflow. With 140 bytes and
        // entries from 52 on, (140 - 52) / 44 = 2, so a count of 3 is refused.
        if (fieldsAt > size || fieldCount > (size - fieldsAt) / entrySize) dbThrowCorrupted(dbDatabaseOpenError, "table record fields");
        for (uint32_t i = 0; i < fieldCount; i++) {
            text(entry(i), offsetof(dbField, name));
            text(entry(i), offsetof(dbField, tableName));
            text(entry(i), offsetof(dbField, inverse));
        }
    }
    size_t entry(uint32_t i) const { return fieldsAt + size_t(i) * entrySize; }
    // The zero-terminated text of the pair at base + pairAt, its offset counting from base.
    const char* text(size_t base, size_t pairAt) const {
        // The count includes the terminating zero, so an empty text has count 1, and 0 is treated
        // as damage.
        uint32_t count = load<uint32_t>(record + base + pairAt);
        size_t at = base + load<uint32_t>(record + base + pairAt + 4);
        // The order of the tests matters: the offset is compared before it is subtracted from the
        // size, and the last byte is read only once the range is known to lie inside the record.
        if (count == 0 || at > size || count > size - at || record[at + count - 1] != 0) dbThrowCorrupted(dbDatabaseOpenError, "table record text");
        return reinterpret_cast<const char*>(record + at);
    }
    int32_t word(size_t at) const { return load<int32_t>(record + at); }
};

// Decides whether stored values of the old type can be carried over to the field. Pairs not named
// here are refused, even when both types are equal.
bool convertible(int oldType, const dbFieldDescriptor* fd, const char* oldTableName) {
    const int newType = fd->type;
    // This relies on the order of the type constants: those up to tpReal8 convert freely into one
    // another.
    if (oldType <= dbField::tpReal8 && newType <= dbField::tpReal8) return true;
    if ((oldType == dbField::tpString || oldType == dbField::tpWString) &&
        (newType == dbField::tpString || newType == dbField::tpWString)) {
        return true;
    }
    if (oldType == dbField::tpReference && newType == dbField::tpReference) {
        // A stored reference is only an oid, which would point to rows of the wrong table if the
        // target changed.
        return std::strcmp(oldTableName, referencedName(fd)) == 0;
    }
    if (oldType == newType && (oldType == dbField::tpRectangle || oldType >= dbField::tpArray)) return true;
    return false;
}

}  // namespace

// Counts only the texts behind the entries, each with its zero. A field "owner" that refers to
// "Person" and has no inverse takes 5 + 6 + 0 + 3 = 14 bytes.
size_t dbTableDescriptor::tableRecordSize() const {
    size_t size = std::strlen(name) + 1;
    for (const dbFieldDescriptor* fd = columnChain; fd != nullptr; fd = fd->nextColumn) {
        size += std::strlen(fd->qualifiedName) + std::strlen(referencedName(fd)) + std::strlen(inverseName(fd)) + 3;
    }
    return size;
}

// Writes everything behind the record header, which the caller has set and which stays as it is.
// The buffer must have the length given by tableRecordLength, since nothing is checked here.
void dbTableDescriptor::writeTableRecord(unsigned char* record) const {
    size_t textAt = tableHeaderSize + size_t(fieldCount) * entrySize;
    // Appends a text to the area behind the entries and stores its count and its offset from base.
    // With two fields the texts begin at 52 + 88 = 140; "Person" fills 140 to 146, and the first
    // field's name at 147 is stored as 147 - 52 = 95, because a field's texts count from its own
    // entry.
    auto putText = [&](size_t pairAt, size_t base, const char* text) {
        size_t count = std::strlen(text) + 1;
        store<uint32_t>(record + pairAt, uint32_t(count));
        store<uint32_t>(record + pairAt + 4, uint32_t(textAt - base));
        std::memcpy(record + textAt, text, count);
        textAt += count;
    };
    putText(offsetof(dbTable, name), 0, name);
    store<uint32_t>(record + offsetof(dbTable, fields), uint32_t(fieldCount));
    store<uint32_t>(record + offsetof(dbTable, fields) + 4, uint32_t(tableHeaderSize));
    store<int32_t>(record + offsetof(dbTable, fixedSize), fixedSize);
    // The record describes a table without rows. rewriteTableRecord puts the real row count and
    // chain ends back after this call.
    store<int32_t>(record + offsetof(dbTable, nRows), 0);
    store<int32_t>(record + offsetof(dbTable, nColumns), nColumns);
    store<uint32_t>(record + offsetof(dbTable, firstRow), 0);
    store<uint32_t>(record + offsetof(dbTable, lastRow), 0);
    store<int32_t>(record + offsetof(dbTable, count), counter < 0 ? 0 : counter);
    size_t entry = tableHeaderSize;
    for (const dbFieldDescriptor* fd = columnChain; fd != nullptr; fd = fd->nextColumn, entry += entrySize) {
        putText(entry + offsetof(dbField, name), entry, fd->qualifiedName);
        putText(entry + offsetof(dbField, tableName), entry, referencedName(fd));
        putText(entry + offsetof(dbField, inverse), entry, inverseName(fd));
        store<int32_t>(record + entry + offsetof(dbField, type), storedTypeWord(fd));
        store<int32_t>(record + entry + offsetof(dbField, offset), fd->storedOffset);
        store<int32_t>(record + entry + offsetof(dbField, size), fd->storedSize);
        // The handles are those the matching left in the field, so an index that was taken over is
        // entered in the new record here.
        store<uint32_t>(record + entry + offsetof(dbField, hashTable), fd->hashTable);
        store<uint32_t>(record + entry + offsetof(dbField, tTree), fd->tTree);
    }
}

// Compares field by field in order, so the same fields in another order count as a change. The
// type word contains the index flags, so asking for a different index also makes the schemas
// differ.
bool dbTableDescriptor::sameAsStored(unsigned char* storedTable, size_t size) {
    StoredTable stored(storedTable, size);
    // The counter is taken over even when the comparison fails.
    counter = stored.word(offsetof(dbTable, count));
    // Equal field counts are also what keeps the entry numbers in the loops below inside the
    // stored record.
    if (stored.word(offsetof(dbTable, nColumns)) != nColumns || stored.fieldCount != uint32_t(fieldCount) ||
        stored.word(offsetof(dbTable, fixedSize)) != fixedSize) {
        return false;
    }
    uint32_t i = 0;
    for (const dbFieldDescriptor* fd = columnChain; fd != nullptr; fd = fd->nextColumn, i++) {
        size_t e = stored.entry(i);
        if (std::strcmp(stored.text(e, offsetof(dbField, name)), fd->qualifiedName) != 0 ||
            std::strcmp(stored.text(e, offsetof(dbField, tableName)), referencedName(fd)) != 0 ||
            std::strcmp(stored.text(e, offsetof(dbField, inverse)), inverseName(fd)) != 0 ||
            stored.word(e + offsetof(dbField, offset)) != fd->storedOffset ||
            stored.word(e + offsetof(dbField, type)) != storedTypeWord(fd)) {
            return false;
        }
    }
    // The handles are read in a second pass, so a failed comparison leaves those of the descriptor
    // untouched.
    i = 0;
    for (dbFieldDescriptor* fd = columnChain; fd != nullptr; fd = fd->nextColumn, i++) {
        size_t e = stored.entry(i);
        fd->hashTable = uint32_t(stored.word(e + offsetof(dbField, hashTable)));
        fd->tTree = uint32_t(stored.word(e + offsetof(dbField, tTree)));
    }
    return true;
}

// Pairs stored fields with described ones by name and notes in each field where its old value
// lies, for the conversion of the rows. Index handles move from the stored entries to the fields,
// so the record must be a private copy. The result tells whether field count, types and offsets
// agree.
bool dbTableDescriptor::matchStoredSchema(unsigned char* storedTable, size_t size, bool allowRemoval,
                                          bool skipTypeChecks) {
    StoredTable stored(storedTable, size);
    bool same = stored.fieldCount == uint32_t(fieldCount);
    std::vector<bool> matched(stored.fieldCount, false);
    for (dbFieldDescriptor* fd = columnChain; fd != nullptr; fd = fd->nextColumn) {
        // A field that keeps this type has no counterpart in the file.
        fd->oldType = dbField::tpUndefined;
        fd->hashTable = 0;
        fd->tTree = 0;
        uint32_t i = 0;
        while (i < stored.fieldCount && std::strcmp(stored.text(stored.entry(i), offsetof(dbField, name)), fd->qualifiedName) != 0) {
            i++;
        }
        if (i == stored.fieldCount) {
            same = false;
            continue;
        }
        matched[i] = true;
        const size_t e = stored.entry(i);
        const int typeWord = stored.word(e + offsetof(dbField, type));
        const int oldType = typeWord & 0xFF;
        if (!skipTypeChecks && !convertible(oldType, fd, stored.text(e, offsetof(dbField, tableName)))) {
            // A bound descriptor reports through its database; one without a database can only
            // throw.
            if (db != nullptr && db != DETACHED_TABLE) {
                db->reportError(dbIncompatibleSchemaChange);
            } else {
                throw dbException(dbIncompatibleSchemaChange, "Incompatible schema change");
            }
        }
        fd->oldType = oldType;
        fd->oldOffset = stored.word(e + offsetof(dbField, offset));
        fd->oldSize = stored.word(e + offsetof(dbField, size));
        if (oldType != fd->type || fd->oldOffset != fd->storedOffset) same = false;
        if (oldType == fd->type) {
            // An index is taken over only if the type is unchanged and the program still asks for
            // it. Zeroing the stored handle marks the change of owner, and rewriteTableRecord
            // drops whatever handles remain. Conversion keeps the oids of the rows, so the index
            // entries still name the right ones.
            if ((fd->indexFlags & HASH_INDEX) && stored.word(e + offsetof(dbField, hashTable)) != 0) {
                fd->hashTable = uint32_t(stored.word(e + offsetof(dbField, hashTable)));
                store<uint32_t>(storedTable + e + offsetof(dbField, hashTable), 0);
            }
            if ((fd->indexFlags & TREE_INDEX) && stored.word(e + offsetof(dbField, tTree)) != 0) {
                fd->tTree = uint32_t(stored.word(e + offsetof(dbField, tTree)));
                store<uint32_t>(storedTable + e + offsetof(dbField, tTree), 0);
            }
        }
    }
    if (!allowRemoval) {
        // A stored field without a partner would lose its data, so this fails unless removal is
        // allowed. New fields need no permission; they only make the result false.
        for (bool m : matched) dbEnsure(m);
    }
    return same;
}

// Sets index flags from the handles that came with the file, so it has to run after the matching
// and before alignIndexes compares the two.
void dbTableDescriptor::markPresentIndexes() {
    for (dbFieldDescriptor* fd = columnChain; fd != nullptr; fd = fd->nextColumn) {
        if (fd->tTree != 0) {
            fd->indexFlags |= TREE_INDEX;
        } else if (fd->hashTable != 0) {
            fd->indexFlags |= HASH_INDEX;
        }
    }
}

// ---- the Metatable ----

namespace {

// Describes a 4-byte member of a stored record; references use it as well, since an oid takes four
// bytes. The caller links the new descriptor into a list.
dbFieldDescriptor* scalar(const char* name, int type, size_t offset) {
    dbFieldDescriptor* fd = new dbFieldDescriptor(name, offset, 4, 0);
    fd->memberAlignment = 4;
    fd->setScalarType(type, 4);
    return fd;
}

// A text member is the pair of count and offset, hence the 8 bytes; the characters themselves lie
// elsewhere in the record.
dbFieldDescriptor* text(const char* name, size_t offset) {
    dbFieldDescriptor* fd = new dbFieldDescriptor(name, offset, 8, 0);
    fd->memberAlignment = 8;
    fd->setStringType(dbField::tpString);
    return fd;
}

// The fields of a stored table record, as the record lies in the file (member offsets are stored offsets
// less the header: the Metatable has no application record type).
dbFieldDescriptor* describeTableRecord() {
    // Describes one element of the array of field entries; its components are the members of
    // dbField at their offsets within the entry.
    dbFieldDescriptor* entry = new dbFieldDescriptor("[]", 0, entrySize, 0);
    entry->memberAlignment = 4;
    entry->type = entry->memberType = dbField::tpStruct;
    entry->componentList = text("name", offsetof(dbField, name));
    entry->componentList->append(text("tableName", offsetof(dbField, tableName)));
    entry->componentList->append(text("inverse", offsetof(dbField, inverse)));
    entry->componentList->append(scalar("type", dbField::tpInt4, offsetof(dbField, type)));
    entry->componentList->append(scalar("offset", dbField::tpInt4, offsetof(dbField, offset)));
    entry->componentList->append(scalar("size", dbField::tpInt4, offsetof(dbField, size)));
    entry->componentList->append(scalar("hashTable", dbField::tpReference, offsetof(dbField, hashTable)));
    entry->componentList->append(scalar("tTree", dbField::tpReference, offsetof(dbField, tTree)));

    dbFieldDescriptor* fields = new dbFieldDescriptor("fields", offsetof(dbTable, fields) - 12, 8, 0);
    fields->type = fields->memberType = dbField::tpArray;
    // The entries consist of 4-byte words only, so the array needs no wider alignment in the file.
    fields->storedAlignment = 4;
    fields->componentList = entry;
    fields->elementSize = int(entrySize);

    dbFieldDescriptor* list = text("name", offsetof(dbTable, name) - 12);
    list->append(fields);
    list->append(scalar("fixedSize", dbField::tpInt4, offsetof(dbTable, fixedSize) - 12));
    list->append(scalar("nRows", dbField::tpInt4, offsetof(dbTable, nRows) - 12));
    list->append(scalar("nColumns", dbField::tpInt4, offsetof(dbTable, nColumns) - 12));
    list->append(scalar("firstRow", dbField::tpReference, offsetof(dbTable, firstRow) - 12));
    list->append(scalar("lastRow", dbField::tpReference, offsetof(dbTable, lastRow) - 12));
    list->append(scalar("count", dbField::tpInt4, offsetof(dbTable, count) - 12));
    return list;
}

}  // namespace

dbTableDescriptor& dbTableDescriptor::metaTable() {
    // The descriptor is built on the first call, and the language guarantees this happens once
    // even with several threads. It is never deleted, so it can still be used while other static
    // objects are destroyed.
    static dbTableDescriptor* table = [] {
        auto* t = new dbTableDescriptor("Metatable", nullptr, tableHeaderSize - 12, describeTableRecord, nullptr, false);
        t->nColumns = 5;  // the count every file records for the Metatable
        return t;
    }();
    return *table;
}

}  // namespace orvex
