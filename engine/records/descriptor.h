// Field and table descriptors: how the engine knows an application record type.
//
// A record type becomes a table through a dbTableDescriptor that names the table, gives the record size and
// points to the type's describe callback (see records/describe.h for the way record types write it). The callback
// returns the fields as a circular list of dbFieldDescriptor; the table descriptor flattens them into the
// column chain (structure components and array elements included, depth first), lays out the stored record
// (12-byte header, then each field at its stored alignment), and threads the hash-indexed, tree-indexed and
// inverse-reference fields into chains of their own.
//
// The stored side (type codes, stored offsets, sizes, alignments) is the file format and never depends on the
// platform; the application side (member offsets, sizes and alignments) is this platform's real layout.
//
// Every descriptor that is not a clone is registered in one process-wide chain, guarded by a mutex. Descriptors
// are read-only after construction except for the per-database members (hashTable, tTree, oldType, oldOffset,
// oldSize, KEY_CHANGED), which change only under the database's exclusive lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "records/array.h"
#include "records/key_compare.h"
#include "records/reference.h"
#include "storage/layout.h"

namespace orvex {

class dbDatabase;
class dbTableDescriptor;
class dbFieldDescriptor;
class dbAnyMethodTrampoline;

// The `db` of a descriptor that every loading database clones for itself.
#define DETACHED_TABLE (reinterpret_cast<::orvex::dbDatabase*>(static_cast<intptr_t>(-1)))

// Index flags of a field (indexFlags).
enum dbIndexFlags : int {
    HASH_INDEX = 0x01,
    TREE_INDEX = 0x02,
    NOCASE_INDEX = 0x04,
    OWNER = 0x08,
    AUTO_INCREMENT = 0x10,
};
// Set by schema loading on a field whose new index is being filled; never stored.
constexpr int INDEX_BEING_FILLED = int(0x80000000u);

typedef void (*dbArrayAllocator)(dbAnyArray* array, void* external, size_t n);

class dbFieldDescriptor {
public:
    using enum dbField::FieldTypes;

    // Layout flags (layoutFlags), computed, never stored.
    enum LayoutFlags {
        IN_ARRAY = 0x01,           // an array, or inside an array element
        HAS_VARYING_PARTS = 0x02,  // contains strings or arrays
        SAME_LAYOUT = 0x04,        // stored bytes lie exactly as in the member
        KEY_CHANGED = 0x08,        // set during an update of an indexed field
    };

    dbFieldDescriptor* nextSibling;
    dbFieldDescriptor* prevSibling;
    dbFieldDescriptor* nextColumn = nullptr;
    dbFieldDescriptor* hashChainNext = nullptr;
    dbFieldDescriptor* treeChainNext = nullptr;
    dbFieldDescriptor* inverseChainNext = nullptr;
    int columnNumber = 0;
    const char* name;                  // interned
    char* qualifiedName = nullptr;     // owned: "a.b", "a[]"
    const char* targetTableName = nullptr;  // interned, or none
    dbTableDescriptor* targetTable = nullptr;
    dbTableDescriptor* ownerTable = nullptr;
    dbFieldDescriptor* inverseField = nullptr;
    const char* inverseFieldName = nullptr;  // interned, or none
    int type = tpStruct;
    int memberType = tpStruct;
    int indexFlags = 0;
    int storedOffset = 0;
    int memberOffset = 0;
    dbFieldDescriptor* componentList = nullptr;
    oid_t hashTable = 0;
    oid_t tTree = 0;
    int storedSize = 0;
    int memberSize = 0;
    int storedAlignment = 1;
    int elementSize = 0;
    dbKeyComparator compareKeys = nullptr;
    dbKeyHashFunction hashKey = nullptr;
    int layoutFlags = 0;
    int oldType = tpUndefined;
    int oldOffset = 0;
    int oldSize = 0;
    dbAnyMethodTrampoline* trampoline = nullptr;
    dbArrayAllocator resizeArray = nullptr;
    int memberAlignment = 1;  // alignof the member on this platform

    // A described member: interns the name (and the inverse name); all three sizes equal `size`; a list of one.
    dbFieldDescriptor(const char* name, size_t memberOffset, size_t size, int indexFlags,
                      const char* inverseName = nullptr, dbFieldDescriptor* components = nullptr);
    // An element descriptor or a method field: only the name; layoutFlags starts as SAME_LAYOUT.
    explicit dbFieldDescriptor(const char* name);
    ~dbFieldDescriptor();

    dbFieldDescriptor(const dbFieldDescriptor&) = delete;
    dbFieldDescriptor& operator=(const dbFieldDescriptor&) = delete;

    // Descriptors live in the engine's own memory (dbEngineMalloc); exhaustion is error 6.
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;

    // Joins the circular list `other` behind this list; returns this.
    dbFieldDescriptor* append(dbFieldDescriptor* other);

    // The component of a structure, or the element of an array, with this interned name; none when absent.
    dbFieldDescriptor* findComponent(const char* internedName) const;

    bool isMethod() const {
        return (type >= tpBooleanMethod && type <= tpReferenceMethod) || type == tpWStringMethod;
    }

    // Narrow and wide string members (member type: tpString/tpStdString, tpWString/tpStdWString).
    void setStringType(int memberType);
    void setWStringType(int memberType);
    // A text of units of unitSize bytes: the stored pair and the unit component.
    void setTextType(int storedType, int memberType, int unitSize);
    // Fixed-size stored types set by the describers.
    void setScalarType(int type, int size);

    // ---- Stored records (records/record_format.cpp). Every walk follows a describe list through nextSibling, recursing into
    // structures and array elements, and stops at the list's first method field. ----

    enum PackMode { packInsert = 0, packUpdate = 1 };

    // The size of the packed form of `object`: startSize (the table's fixed size) plus the varying parts.
    static size_t packedSize(const dbFieldDescriptor* list, const void* object, size_t startSize);

    // Writes the fixed and varying parts of `object` into `record` (packedSize bytes, header excluded from
    // the writing); the varying parts start at startOffset. Returns the end offset. On insert an
    // AUTO_INCREMENT int4 field receives the table's counter, in the record and in the object; on any other
    // member type it fails the assertion "fd->appType == dbField::tpInt4" (error 13).
    static size_t packRecord(const dbFieldDescriptor* list, unsigned char* record, void* object, size_t startOffset,
                             PackMode mode);

    // Fills the application object from the stored record of `recordSize` bytes: scalars, references,
    // rectangles and raw bytes are copied; text pointers point into the record; standard strings get copies;
    // arrays refer to the stored elements when they keep SAME_LAYOUT, else receive copies. A string or array
    // whose count or offset leaves the record, or a text without its terminator, is error 14 "Database file
    // was corrupted: ...", never a read outside the record.
    static void unpackRecord(const dbFieldDescriptor* list, void* object, const unsigned char* record,
                             size_t recordSize);
    // The same for a whole stored record, whose size is read from its header.
    static void unpackRecord(const dbFieldDescriptor* list, void* object, const unsigned char* record);

    // Sets KEY_CHANGED on every hash- or tree-indexed field whose value in `object` differs from the stored
    // one. Reals compare by their bits (0.0 against -0.0, and NaN, count as changes) and indexed arrays by
    // their elements, so an index is never left with a stale key.
    static void markChangedKeys(dbFieldDescriptor* list, const unsigned char* record, const void* object);

    // Inverse-reference maintenance rewrites one field's varying part in place of the others:
    // shiftOffsets adds `delta` to every text or array offset of the record at `base` that lies in
    // [position, position + length] (recursing into structures and into array elements with varying parts);
    // measureOtherVaryingParts adds to `size` the varying parts of every field but `excluded` (each rounded up
    // to its element alignment, wide texts to 2) and returns the largest offset at which a non-empty one starts;
    // copyRecordExcept copies the fixed slots of every field but `excluded` from the old record to the new one
    // and lays their varying parts out again from startOffset, returning the end offset.
    static void shiftOffsets(const dbFieldDescriptor* list, unsigned char* base, size_t position, size_t length,
                             int delta);
    static size_t measureOtherVaryingParts(const dbFieldDescriptor* list, const dbFieldDescriptor* excluded,
                                           const unsigned char* record, size_t& size);
    static size_t copyRecordExcept(const dbFieldDescriptor* list, const dbFieldDescriptor* excluded,
                                   unsigned char* newRecord, const unsigned char* oldRecord, size_t startOffset);

    // The size of a record of `oldRecordSize` bytes converted to the current fields (oldType, oldOffset and
    // oldSize set by matching), starting from startSize; and the conversion itself, returning its end offset.
    // Narrow texts are in the Big5 code page (CP950). Damaged old records are error 14.
    static size_t convertedSize(const dbFieldDescriptor* list, const unsigned char* oldRecord, size_t oldRecordSize,
                                size_t startSize);
    static size_t convertStoredRecord(const dbFieldDescriptor* list, unsigned char* newRecord,
                                      const unsigned char* oldRecord, size_t oldRecordSize, size_t startOffset);

    // Frees a whole describe list with its components, elements and trampolines.
    static void destroyList(dbFieldDescriptor* list);
};

// The call that computes a method field's value for a stored record.
class dbAnyMethodTrampoline {
public:
    explicit dbAnyMethodTrampoline(dbFieldDescriptor* fd) : field(fd) {}
    // Writes the method's result for the stored record at `record` to `result`.
    virtual void invoke(const unsigned char* record, void* result) = 0;
    // The trampoline to use from now on; may destroy this one.
    virtual dbAnyMethodTrampoline* optimize() = 0;
    virtual ~dbAnyMethodTrampoline() = default;

    dbFieldDescriptor* field;
};

// Calls a method of T on the stored bytes at the method field's stored offset (the structure's components lie
// in the record exactly as in a T).
template <class T, class R>
class dbMethodFastTrampoline : public dbAnyMethodTrampoline {
public:
    typedef R (T::*Method)() const;
    dbMethodFastTrampoline(dbFieldDescriptor* fd, Method m) : dbAnyMethodTrampoline(fd), method(m) {}
    void invoke(const unsigned char* record, void* result) override {
        const T* object = reinterpret_cast<const T*>(record + field->storedOffset);
        *static_cast<R*>(result) = (object->*method)();
    }
    dbAnyMethodTrampoline* optimize() override { return this; }

    Method method;
};

// Unpacks the structure's components into a temporary T and calls the method on it.
template <class T, class R>
class dbMethodTrampoline : public dbAnyMethodTrampoline {
public:
    typedef R (T::*Method)() const;
    dbMethodTrampoline(dbFieldDescriptor* fd, Method m) : dbAnyMethodTrampoline(fd), method(m) {}
    void invoke(const unsigned char* record, void* result) override {
        T object{};
        dbFieldDescriptor::unpackRecord(field->componentList, &object, record);
        *static_cast<R*>(result) = (object.*method)();
    }
    dbAnyMethodTrampoline* optimize() override {
        dbAnyMethodTrampoline* fast = new dbMethodFastTrampoline<T, R>(field, method);
        delete this;
        return fast;
    }

    Method method;
};

typedef dbFieldDescriptor* (*dbDescribeCallback)();

class dbTableDescriptor {
public:
    dbTableDescriptor* nextRegistered = nullptr;
    dbTableDescriptor* nextInDatabase = nullptr;
    const char* name;  // interned
    oid_t tableId = 0;
    dbFieldDescriptor* fieldList = nullptr;
    dbFieldDescriptor* hashedChain = nullptr;
    dbFieldDescriptor* indexedChain = nullptr;
    dbFieldDescriptor* inverseChain = nullptr;
    dbFieldDescriptor* columnChain = nullptr;
    dbFieldDescriptor** columnChainTail = &columnChain;
    dbDatabase* db;
    bool boundAtConstruction;
    bool registered = false;
    int recordSize;  // sizeof the application record type
    int fixedSize = 12;
    int fieldCount = 0;
    int nColumns = 0;
    int counter = 0;
    // The records of the table that its database stored, rewrote or removed through this descriptor since it
    // was made (dbTableChanges, orvex.h): moved under the exclusive lock, read by any thread.
    std::atomic<uint64_t> changeCount{0};
    dbTableDescriptor* cloneSource;
    dbDescribeCallback describeCallback;
    dbTableDescriptor* nextWithSameHash = nullptr;

    // Builds the table from the describe callback. Without a clone source it is registered; when the described
    // members do not cover the record type the warning "may be not all fields ... were described" is printed
    // to the standard error stream once, and the table is still usable. Fails through dbEnsure on an inverse
    // name on a field that cannot hold one, or a method field before a stored field.
    dbTableDescriptor(const char* name, dbDatabase* db, size_t recordSize, dbDescribeCallback describe,
                      dbTableDescriptor* cloneSource = nullptr, bool registerTable = true);
    virtual ~dbTableDescriptor();

    dbTableDescriptor(const dbTableDescriptor&) = delete;
    dbTableDescriptor& operator=(const dbTableDescriptor&) = delete;

    // Clones live in the engine's own memory (dbEngineMalloc); exhaustion is error 6.
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;

    // ---- Stored table records (records/table_record.cpp): 52 bytes of table data (header included), one 44-byte
    // entry per field of the column chain, then the texts. ----

    // The size of the text part: the table name and each field's qualified, referenced-table and inverse names,
    // each with its terminator.
    size_t tableRecordSize() const;
    // Writes offsets 12 on of a table record of 52 + 44 x fieldCount + tableRecordSize() bytes: nRows,
    // firstRow and lastRow 0, count the counter (never below 0), each field's entry with its current index
    // objects, then the texts. The record header (offsets 0 to 11) is left as it is.
    void writeTableRecord(unsigned char* record) const;

    // Whether the stored table record (of `size` bytes) describes exactly this table; the counter is taken from
    // it first, and when the schemas are equal every field takes its stored index objects. A damaged table
    // record is error 4 "Database file was corrupted: ...".
    bool sameAsStored(unsigned char* storedTable, size_t size);
    // Pairs each field of the column chain with the stored entry of the same qualified name, recording the old
    // type, offset and size for conversion and handing over index objects of unchanged types (the stored
    // entry's oid is then cleared). Returns true when no record needs converting. An unconvertible pair is
    // error 17 (unless type checks are skipped); a stored field left unmatched while removal is not allowed
    // fails dbEnsure.
    bool matchStoredSchema(unsigned char* storedTable, size_t size, bool allowRemoval, bool skipTypeChecks);
    // A field holding a tree index object gets TREE_INDEX, else one holding a hash index object HASH_INDEX.
    void markPresentIndexes();

    // The Metatable's own descriptor (unregistered): the fields of a stored table record. It keeps the
    // nColumns 5 that every file records for it.
    static dbTableDescriptor& metaTable();

    // A new unregistered descriptor made from this registered one, detached until a database takes it.
    dbTableDescriptor* cloneForDatabase();

    // The top-level field with this interned name, or none.
    dbFieldDescriptor* findField(const char* internedName) const;
    // The same for a name that need not be interned.
    dbFieldDescriptor* findFieldByName(const char* name) const;

    // The bound database; a detached descriptor fails the assertion "db != DETACHED_TABLE" (error 13).
    dbDatabase* getDatabase() const;

    // Resolves and checks every inverse reference; reports each inconsistency as error 11 through the bound
    // database's reportError (or by the same rule when none is bound) and returns false when there was one and
    // the report returned: the standard handler throws while any descriptor is registered.
    bool verifyRelations();

    // The process-wide chain of registered descriptors. Walk it holding registrationMutex(), which is recursive
    // so that clones may be made while it is held.
    static dbTableDescriptor* firstRegistered();
    static std::recursive_mutex& registrationMutex();
    // The registered descriptor with this table name, or none (takes the mutex).
    static dbTableDescriptor* findRegistered(const char* name);

private:
    void build();
    void chainFields(dbFieldDescriptor* list, const char* prefix, int base, int indexMask, int& parentFlags,
                     int& storedSize, int& storedAlignment);
    void registerSelf();
    void unregisterSelf();
    void reportInconsistency(const char* message);
};

}  // namespace orvex
