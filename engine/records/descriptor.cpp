// Field and table descriptors (see records/descriptor.h): construction, the flattened field chain with its stored
// layout, registration, lookups and the inverse-reference check.
#include "records/descriptor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/symbol_table.h"
#include "base/trace.h"
#include "base/unaligned.h"
#include "storage/database.h"

namespace orvex {

namespace {

using unaligned::alignUp;

// The copy includes the terminating zero and belongs to the caller; for qualified names,
// ~dbFieldDescriptor frees it with delete[].
char* copyText(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Null stays null and means that the field has no inverse. Interning lets verifyRelations compare
// inverse names with field names by pointer.
const char* internOrNull(const char* name) { return name != nullptr ? dbSymbolTable::intern(name) : nullptr; }

// The head of the registered chain; created on first use so that static descriptors of any unit may register.
// Moves on at every registration and removal, so that a thread's remembered lookup is known to still hold.
std::atomic<uint64_t> registrationGeneration{1};

// The last descriptor a thread found by name, with the interned name it was found under.
struct RememberedLookup {
    const char* name = nullptr;
    dbTableDescriptor* table = nullptr;
    // The global counter starts at 1, so a fresh entry with 0 matches no generation.
    uint64_t generation = 0;
};
thread_local RememberedLookup lastLookup;

// A function-local static exists as soon as the first caller needs it, whatever order the static
// objects of different units are constructed in. It returns a reference so that callers can relink
// the head.
dbTableDescriptor*& registeredHead() {
    static dbTableDescriptor* head = nullptr;
    return head;
}

bool isStringMember(int memberType) {
    return memberType == dbField::tpString || memberType == dbField::tpStdString ||
           memberType == dbField::tpWString || memberType == dbField::tpStdWString;
}

// Checks that the described members of a list tile `size` bytes as this platform lays them out: sorted by
// member offset, each member lies where the previous one ends (after alignment padding), and the end rounded up
// to the largest member alignment is the whole size. Structures are checked inside as well.
bool describesWholly(const dbFieldDescriptor* list, int size) {
    if (list == nullptr) return size == 0;
    std::vector<const dbFieldDescriptor*> members;
    const dbFieldDescriptor* fd = list;
    do {
        if (!fd->isMethod()) members.push_back(fd);
        fd = fd->nextSibling;
    } while (fd != list);
    std::stable_sort(members.begin(), members.end(),
                     [](auto* a, auto* b) { return a->memberOffset < b->memberOffset; });
    int end = 0;
    int largestAlignment = 1;
    for (const dbFieldDescriptor* member : members) {
        // An int32_t at 0 and a double at 8 pass: 4 aligned to 8 is 8. If the int32_t is not
        // described, the double is expected at 0 and the check fails.
        if (member->memberOffset != alignUp(end, member->memberAlignment)) return false;
        if (member->type == dbField::tpStruct && !describesWholly(member->componentList, member->memberSize)) {
            return false;
        }
        end = member->memberOffset + member->memberSize;
        largestAlignment = std::max(largestAlignment, member->memberAlignment);
    }
    // Trailing padding counts as described: a double at 0 and a bool at 8 end at 9, which rounds
    // up to a size of 16.
    return alignUp(end, largestAlignment) == size;
}

}  // namespace

// ---- allocation ----

namespace {

void* engineAllocate(size_t size) {
    void* block = dbEngineMalloc(size);
    // Throwing here means that the new expressions for descriptors need no null check. The
    // exception carries the requested size.
    if (block == nullptr) throw dbException(dbOutOfMemoryError, nullptr, int(size));
    return block;
}

}  // namespace

void* dbFieldDescriptor::operator new(size_t size) { return engineAllocate(size); }
void dbFieldDescriptor::operator delete(void* block) noexcept { dbEngineFree(block); }
void* dbTableDescriptor::operator new(size_t size) { return engineAllocate(size); }
void dbTableDescriptor::operator delete(void* block) noexcept { dbEngineFree(block); }

// ---- dbFieldDescriptor ----

dbFieldDescriptor::dbFieldDescriptor(const char* fieldName, size_t offset, size_t size, int flags,
                                     const char* inverseName, dbFieldDescriptor* components)
    : nextSibling(this), prevSibling(this), name(dbSymbolTable::intern(fieldName)),
      inverseFieldName(internOrNull(inverseName)), indexFlags(flags), memberOffset(int(offset)),
      componentList(components), storedSize(int(size)), memberSize(int(size)), storedAlignment(int(size)) {}

// For fields without a stored member of their own offset, such as method fields and the "[]" unit
// of a text. The field starts as a ring of one, so append and the sibling walks need no special
// case for a single field.
dbFieldDescriptor::dbFieldDescriptor(const char* fieldName)
    : nextSibling(this), prevSibling(this), name(dbSymbolTable::intern(fieldName)), layoutFlags(SAME_LAYOUT) {}

dbFieldDescriptor::~dbFieldDescriptor() {
    delete trampoline;
    delete[] qualifiedName;
}

// Splices two whole rings in constant time, with this and other as their heads. A,B with C,D
// appended becomes A,B,C,D, and A's prevSibling is then D. The head stays first, which is why it
// is returned.
dbFieldDescriptor* dbFieldDescriptor::append(dbFieldDescriptor* other) {
    dbFieldDescriptor* tail = prevSibling;
    dbFieldDescriptor* otherTail = other->prevSibling;
    tail->nextSibling = other;
    other->prevSibling = tail;
    otherTail->nextSibling = this;
    prevSibling = otherTail;
    return this;
}

// Names are compared by pointer, so the argument must come from the symbol table; equal text at
// another address is not found. Only direct components are searched.
dbFieldDescriptor* dbFieldDescriptor::findComponent(const char* internedName) const {
    dbFieldDescriptor* first = componentList;
    if (first == nullptr) return nullptr;
    dbFieldDescriptor* fd = first;
    do {
        if (fd->name == internedName) return fd;
        fd = fd->nextSibling;
    } while (fd != first);
    return nullptr;
}

void dbFieldDescriptor::setScalarType(int fieldType, int size) {
    type = memberType = fieldType;
    storedSize = size;
    storedAlignment = size;
}

// Reads indexFlags to choose the comparator, so the flags must already be set, as the constructor
// does. chainFields keeps a comparator chosen here.
void dbFieldDescriptor::setStringType(int appType) {
    setTextType(tpString, appType, 1);
    compareKeys = (indexFlags & NOCASE_INDEX) ? dbCompareStringNoCase : dbCompareString;
}

void dbFieldDescriptor::setWStringType(int appType) {
    setTextType(tpWString, appType, 2);
    compareKeys = (indexFlags & NOCASE_INDEX) ? dbCompareWStringNoCase : dbCompareWString;
}

// A char* and a std::string share one stored type and differ only in memberType, which tells how
// the application holds the text. The "[]" component describes one unit, of 1 or 2 bytes, and is
// owned by this field.
void dbFieldDescriptor::setTextType(int storedType, int appType, int unitSize) {
    type = storedType;
    memberType = appType;
    storedSize = 8;
    storedAlignment = 4;
    componentList = new dbFieldDescriptor("[]");
    componentList->type = componentList->memberType = unitSize == 1 ? tpInt1 : tpInt2;
    componentList->storedSize = componentList->memberSize = componentList->storedAlignment = unitSize;
    componentList->memberAlignment = unitSize;
}

void dbFieldDescriptor::destroyList(dbFieldDescriptor* list) {
    if (list == nullptr) return;
    dbFieldDescriptor* fd = list;
    do {
        // The link has to be read before fd is deleted.
        dbFieldDescriptor* next = fd->nextSibling;
        // A method field shares its structure's component list: only stored fields own theirs.
        if (!fd->isMethod()) destroyList(fd->componentList);
        delete fd;
        fd = next;
    } while (fd != list);
}

// ---- dbTableDescriptor ----

dbTableDescriptor::dbTableDescriptor(const char* tableName, dbDatabase* database, size_t size,
                                     dbDescribeCallback describe, dbTableDescriptor* source, bool registerTable)
    : name(dbSymbolTable::intern(tableName)), db(database), boundAtConstruction(database != nullptr),
      recordSize(int(size)), cloneSource(source), describeCallback(describe) {
    // The destructor does not run for an object whose constructor throws, so the fields built so
    // far are freed here before the error goes on.
    try {
        build();
    } catch (...) {
        dbFieldDescriptor::destroyList(fieldList);
        throw;
    }
    if (cloneSource == nullptr && registerTable) {
        // A gap in the description only prints a warning; the table is registered all the same.
        // Clones skip both steps.
        if (!describesWholly(fieldList, recordSize)) {
            std::fprintf(stderr, "Warning: may be not all fields of the class '%s' were described\n", name);
        }
        registerSelf();
    }
}

dbTableDescriptor::~dbTableDescriptor() {
    // A descriptor that goes before its database closes leaves the database's tables, which would otherwise
    // keep pointing at it.
    if (db != nullptr && tableId != 0) db->forgetTable(this);
    // This comes before the fields are destroyed, so that no registered table's reference field is
    // left pointing at this descriptor.
    if (registered) unregisterSelf();
    dbFieldDescriptor::destroyList(fieldList);
}

void dbTableDescriptor::build() {
    // Each call of the callback allocates new field descriptors, so a clone owns its fields and
    // shares none with its source.
    fieldList = describeCallback();
    fixedSize = 12;
    int parentFlags = dbFieldDescriptor::SAME_LAYOUT;
    int storedAlignment = 1;
    // The running stored size and the member base both start at 12, so stored and member offsets
    // can be compared directly in chainFields. Top-level fields may keep both index flags.
    chainFields(fieldList, "", 12, HASH_INDEX | TREE_INDEX, parentFlags, fixedSize, storedAlignment);
    counter = 0;
}

// Walks one sibling list and recurses into structures and arrays, numbering fields, assigning
// stored offsets and filling the table's chains. A structure comes before its components in the
// column chain. base is the member offset of the enclosing list, and storedSize runs on across
// structure levels. parentFlags reports back to the caller whether the stored layout still equals
// the member layout and whether there are varying parts.
void dbTableDescriptor::chainFields(dbFieldDescriptor* list, const char* prefix, int base, int indexMask,
                                   int& parentFlags, int& storedSize, int& storedAlignment) {
    if (list == nullptr) return;
    dbEnsure(!list->isMethod());  // a list may not begin with a method field
    dbFieldDescriptor* fd = list;
    do {
        // Leaves fd on the first method field, where the second loop takes over. If there is none,
        // fd comes back to list and that loop does nothing.
        if (fd->isMethod()) break;
        if (*prefix == 0) {
            fd->qualifiedName = copyText(fd->name);
            // An empty prefix marks the top level, so components and array elements do not count
            // as columns here, though they do get a column number.
            nColumns += 1;
        } else {
            fd->qualifiedName = copyText(std::string(prefix) + fd->name);
        }
        fd->ownerTable = this;
        // The mask can only take HASH_INDEX and TREE_INDEX away; other flags pass through. A
        // component keeps such a flag only if its structure has it too, and array elements, with
        // mask 0, keep neither.
        fd->indexFlags &= indexMask | ~(HASH_INDEX | TREE_INDEX);
        fd->layoutFlags = (parentFlags & dbFieldDescriptor::IN_ARRAY) | dbFieldDescriptor::SAME_LAYOUT;
        if (fd->compareKeys == nullptr) fd->compareKeys = dbDefaultComparator(fd->type, fd->indexFlags & NOCASE_INDEX);
        if (fd->inverseFieldName != nullptr) {
            bool referenceLike = fd->type == dbField::tpReference ||
                                 (fd->type == dbField::tpArray && fd->componentList != nullptr &&
                                  fd->componentList->type == dbField::tpReference);
            // An inverse makes sense only on a reference or an array of references, and not on a
            // field inside an array.
            dbEnsure(referenceLike && !(parentFlags & dbFieldDescriptor::IN_ARRAY));
            fd->inverseChainNext = inverseChain;
            inverseChain = fd;
        }
        *columnChainTail = fd;
        columnChainTail = &fd->nextColumn;
        // The number follows the order of the column chain, so the two must advance together.
        fd->columnNumber = fieldCount++;

        if (fd->type == dbField::tpStruct) {
            int structFlags = fd->layoutFlags;
            int before = storedSize;
            int componentAlignment = 1;
            std::string componentPrefix = std::string(fd->qualifiedName) + ".";
            // Components continue the record's stored offsets instead of starting at 0, and their
            // member offsets are made relative to the record through base. The prefix turns
            // component c of field a into "a.c".
            chainFields(fd->componentList, componentPrefix.c_str(), base + fd->memberOffset, fd->indexFlags,
                        structFlags, storedSize, componentAlignment);
            fd->layoutFlags = structFlags;
            fd->storedAlignment = componentAlignment;
            fd->storedOffset = fd->componentList->storedOffset;
            fd->storedSize = alignUp(storedSize - before, componentAlignment);
            if (structFlags & dbFieldDescriptor::HAS_VARYING_PARTS) {
                // Varying parts and a changed layout pass upwards, so one text deep inside a
                // structure marks every enclosing level.
                parentFlags |= dbFieldDescriptor::HAS_VARYING_PARTS;
            }
            if (!(structFlags & dbFieldDescriptor::SAME_LAYOUT)) parentFlags &= ~dbFieldDescriptor::SAME_LAYOUT;
        } else {
            if (isStringMember(fd->memberType)) {
                // A text is stored in 8 bytes with alignment 4, while the member is a pointer or a
                // string object, so the record cannot have the same layout in both forms.
                parentFlags = (parentFlags & ~dbFieldDescriptor::SAME_LAYOUT) | dbFieldDescriptor::HAS_VARYING_PARTS;
            } else if (fd->type == dbField::tpArray) {
                parentFlags = (parentFlags & ~dbFieldDescriptor::SAME_LAYOUT) | dbFieldDescriptor::HAS_VARYING_PARTS;
                fd->layoutFlags |= dbFieldDescriptor::IN_ARRAY;
                int savedSize = storedSize;
                int elementStored = 0;
                int elementAlignment = 1;
                int arrayFlags = fd->layoutFlags;
                // Elements are laid out from offset 0 with their own running size, since they take
                // no room in the fixed part of the record. For a field refs the element is named
                // "refs[]".
                chainFields(fd->componentList, fd->qualifiedName, 0, 0, arrayFlags, elementStored, elementAlignment);
                fd->layoutFlags = arrayFlags;
                // Elements whose member size differs from their stored size cannot count as having
                // the same layout, even when their offsets agree.
                if (fd->componentList->storedSize != fd->componentList->memberSize) {
                    fd->layoutFlags &= ~dbFieldDescriptor::SAME_LAYOUT;
                }
                storedSize = savedSize;
            }
            // A bool at 12 leaves the size at 13, so a following int32_t goes to 16 and the size
            // becomes 20.
            fd->storedOffset = alignUp(storedSize, fd->storedAlignment);
            storedSize = fd->storedOffset + fd->storedSize;
            // An int32_t and then an int32_t-aligned text aside, offsets can differ by padding
            // alone: with a structure base of 16, a member at 4 must be stored at 20, and any
            // other offset clears the flag for the whole list.
            if (base + fd->memberOffset != fd->storedOffset) parentFlags &= ~dbFieldDescriptor::SAME_LAYOUT;
            // Fields are pushed at the front, so the hash and tree chains run opposite to the
            // column order. Structures never get here; only their components are chained.
            if (fd->indexFlags & HASH_INDEX) {
                fd->hashChainNext = hashedChain;
                hashedChain = fd;
            }
            if (fd->indexFlags & TREE_INDEX) {
                fd->treeChainNext = indexedChain;
                indexedChain = fd;
            }
        }
        storedAlignment = std::max(storedAlignment, fd->storedAlignment);
        fd = fd->nextSibling;
    } while (fd != list);

    // Method fields close the list: they run on the list's stored components.
    for (; fd != list; fd = fd->nextSibling) {
        dbEnsure(fd->isMethod());  // a stored field after a method field
        fd->ownerTable = this;
        fd->qualifiedName = copyText(std::string(prefix) + fd->name);
        fd->storedOffset = list->storedOffset;
        // The method borrows the head of its own sibling list, so it must not be treated as an
        // owner; destroyList skips method fields for this reason, and would otherwise recurse into
        // the list it is freeing.
        fd->componentList = list;
        // parentFlags is final only now that all stored fields of the list have been laid out. The
        // field keeps whichever trampoline optimize() returns.
        if ((parentFlags & dbFieldDescriptor::SAME_LAYOUT) && fd->trampoline != nullptr) {
            fd->trampoline = fd->trampoline->optimize();
        }
    }
}

// Builds the fields again from the describe callback. Passing this as the source keeps the clone
// off the registered list, and DETACHED_TABLE makes getDatabase throw until db is replaced.
dbTableDescriptor* dbTableDescriptor::cloneForDatabase() {
    dbTableDescriptor* clone = new dbTableDescriptor(name, DETACHED_TABLE, recordSize, describeCallback, this);
    return clone;
}

// Compares by pointer, so the name must be interned; findFieldByName does that for plain text. It
// sees top-level fields, methods included, but no components of structures.
dbFieldDescriptor* dbTableDescriptor::findField(const char* internedName) const {
    dbFieldDescriptor* fd = fieldList;
    if (fd == nullptr) return nullptr;
    do {
        if (fd->name == internedName) return fd;
        fd = fd->nextSibling;
    } while (fd != fieldList);
    return nullptr;
}

dbFieldDescriptor* dbTableDescriptor::findFieldByName(const char* fieldName) const {
    return findField(dbSymbolTable::intern(fieldName));
}

// Null is a valid answer for a table not bound to a database; only the detached marker raises an
// error.
dbDatabase* dbTableDescriptor::getDatabase() const {
    if (db == DETACHED_TABLE) throw dbException(dbAssertionFailed, "descriptor.cpp:db != DETACHED_TABLE", __LINE__);
    return db;
}

// ---- registration ----

std::recursive_mutex& dbTableDescriptor::registrationMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Takes no lock. A caller that walks the list has to hold registrationMutex(), because
// registration and removal change the links.
dbTableDescriptor* dbTableDescriptor::firstRegistered() { return registeredHead(); }

dbTableDescriptor* dbTableDescriptor::findRegistered(const char* tableName) {
    // Every stored record looks its table up by name: while nothing registered or went since, the thread's last
    // answer for the same text still holds, and needs neither the lock nor a walk of the list.
    const uint64_t generation = registrationGeneration.load(std::memory_order_acquire);
    const RememberedLookup& last = lastLookup;
    auto sameText = [](const char* a, const char* b) {
        while (*a != 0 && *a == *b) a++, b++;
        return *a == *b;
    };
    // The generation is compared before the remembered table is used: a removal raises the
    // counter, so a descriptor that has gone is not returned from here.
    if (last.table != nullptr && last.generation == generation && sameText(last.name, tableName)) {
        return last.table;
    }
    // Names are interned, so equal texts are the same interned name; comparing the texts directly spares the
    // trip through the symbol table.
    std::lock_guard<std::recursive_mutex> guard(registrationMutex());
    for (dbTableDescriptor* t = registeredHead(); t != nullptr; t = t->nextRegistered) {
        if (t->name == tableName || std::strcmp(t->name, tableName) == 0) {
            // The generation was read before the lock was taken. If it was 5 and a registration
            // made it 6 meanwhile, the entry is kept under 5 and the next call walks the list
            // again, so an entry is at worst dropped too early.
            lastLookup = {t->name, t, generation};
            return t;
        }
    }
    // A miss is not remembered, so repeated lookups of an unknown name take the lock each time.
    return nullptr;
}

// References name their target table; a target registered later (static descriptors of other units) or again
// (descriptors made and dropped in scope) is linked when it registers, and unlinked when it goes.
void dbTableDescriptor::registerSelf() {
    std::lock_guard<std::recursive_mutex> guard(registrationMutex());
    dbTableDescriptor*& head = registeredHead();
    // New tables go to the front, so among several with the same name findRegistered returns the
    // latest.
    nextRegistered = head;
    head = this;
    registered = true;
    registrationGeneration.fetch_add(1, std::memory_order_acq_rel);
    dbCountRegisteredTables(1);
    // The walk includes this table, which links references to itself. Elements of reference arrays
    // are in the column chain as well, so they are linked by the same test. Fields that already
    // have a target keep it.
    for (dbTableDescriptor* t = head; t != nullptr; t = t->nextRegistered) {
        for (dbFieldDescriptor* fd = t->columnChain; fd != nullptr; fd = fd->nextColumn) {
            if (fd->type == dbField::tpReference && fd->targetTable == nullptr && fd->targetTableName == name) {
                fd->targetTable = this;
            }
        }
    }
}

void dbTableDescriptor::unregisterSelf() {
    std::lock_guard<std::recursive_mutex> guard(registrationMutex());
    // Walking the links rather than the nodes lets the head be removed in the same way as any
    // other entry.
    for (dbTableDescriptor** link = &registeredHead(); *link != nullptr; link = &(*link)->nextRegistered) {
        if (*link == this) {
            *link = nextRegistered;
            break;
        }
    }
    registered = false;
    nextRegistered = nullptr;
    registrationGeneration.fetch_add(1, std::memory_order_acq_rel);
    dbCountRegisteredTables(-1);
    for (dbTableDescriptor* t = registeredHead(); t != nullptr; t = t->nextRegistered) {
        for (dbFieldDescriptor* fd = t->columnChain; fd != nullptr; fd = fd->nextColumn) {
            if (fd->targetTable == this) {
                // Cleared first, so the field stays unlinked if no other table of that name is
                // found. This table is already off the list and cannot be chosen again.
                fd->targetTable = nullptr;
                // another registered version of the same table takes over
                for (dbTableDescriptor* u = registeredHead(); u != nullptr; u = u->nextRegistered) {
                    if (u->name == name) {
                        fd->targetTable = u;
                        break;
                    }
                }
            }
        }
    }
}

// ---- inverse references ----

void dbTableDescriptor::reportInconsistency(const char* message) {
    // DETACHED_TABLE is a marker and not a database, so it must not be called through.
    if (db != nullptr && db != DETACHED_TABLE) {
        db->reportError(dbInconsistentInverseReference, message, 0);
        return;
    }
    // Not bound to a database: the standard handler's rule, printed while no descriptor is registered.
    if (!dbAnyTableRegistered()) {
        std::fprintf(stderr, "%s\n", message);
        return;
    }
    throw dbException(dbInconsistentInverseReference, message, 0);
}

// Checks that both ends of each relation name each other, and sets inverseField on the way. It
// needs the target tables to be linked already. After a fault it goes on to the next field, unless
// reportInconsistency throws.
bool dbTableDescriptor::verifyRelations() {
    bool result = true;
    for (dbFieldDescriptor* fd = inverseChain; fd != nullptr; fd = fd->inverseChainNext) {
        // For an array the target table is kept in its "[]" element, not in the array field
        // itself.
        dbFieldDescriptor* reference = fd->type == dbField::tpArray ? fd->componentList : fd;
        dbTableDescriptor* target = reference->targetTable;
        char message[1024];
        if (target == nullptr) {
            const char* targetName = fd->targetTableName != nullptr        ? fd->targetTableName
                                     : reference->targetTableName != nullptr ? reference->targetTableName
                                                                             : "<?>";
            std::snprintf(message, sizeof message, "Failed to locate referenced table %s", targetName);
            reportInconsistency(message);
            result = false;
            continue;
        }
        // The inverse must be a top-level field of the target, as findField does not look into
        // structures.
        fd->inverseField = target->findField(fd->inverseFieldName);
        if (fd->inverseField == nullptr) {
            std::snprintf(message, sizeof message, "Failed to locate inverse reference field %s.%s for field %s.%s",
                          target->name, fd->inverseFieldName, name, fd->qualifiedName);
            reportInconsistency(message);
            result = false;
        } else if (fd->inverseField->inverseFieldName != fd->name) {
            // If Voucher.generalLedger names vouchers as its inverse, GeneralLedger.vouchers must
            // name generalLedger. backName is null when the other field declares no inverse, and a
            // null must not reach the %s.
            const char* backName = fd->inverseField->inverseFieldName;
            std::snprintf(message, sizeof message, "Inverse references for field %s.%s is %s.%s, but its inverse reference is %s",
                          name, fd->qualifiedName, target->name, fd->inverseFieldName,
                          backName != nullptr ? backName : "(null)");
            reportInconsistency(message);
            result = false;
        }
    }
    return result;
}

}  // namespace orvex
