// Record insert, update and remove, with the inverse references between records.
//
// A reference field declared with an inverse name is one side of a two-way link: when record A refers to B
// through field f, B's inverse field g (a reference or an array of references) refers back to A. Every insert,
// update and remove keeps both sides; an OWNER field removes the records it owns when their last back-link
// goes (a voucher header takes its lines with it). Each operation also keeps the table's row chain, the
// indexes of the changed keys and the cursors of the calling thread in step with the stored record.
//
// New values are always read from the packed form of the application record, so references inside
// structures are handled like top-level ones, and a record whose texts point into its own stored bytes is
// rewritten safely.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "index/hash_index.h"
#include "base/unaligned.h"
#include "index/rtree.h"
#include "index/ttree.h"
#include "records/descriptor.h"
#include "records/record_watch.h"
#include "storage/database.h"

namespace orvex {

namespace {

constexpr size_t dbHeaderBytes = sizeof(dbRecord);

using unaligned::alignUp;
using unaligned::load;
using unaligned::store;


// Scratch room for a record: inline up to N bytes, else allocated.
template <size_t N>
class ScratchBuffer {
public:
    explicit ScratchBuffer(size_t size) {
        if (size > N) heap.resize(size);
    }
    char* data() { return heap.empty() ? inline_ : heap.data(); }

private:
    char inline_[N];
    std::vector<char> heap;
};

// Every field with a varying part (text, wide text, array) of a describe list, structures included, in order.
template <class F>
void forEachVarying(const dbFieldDescriptor* list, F&& f) {
    if (list == nullptr) return;
    const dbFieldDescriptor* fd = list;
    do {
        if (fd->isMethod()) break;
        if (fd->type == dbField::tpStruct) {
            forEachVarying(fd->componentList, f);
        } else if (fd->type == dbField::tpString || fd->type == dbField::tpWString || fd->type == dbField::tpArray) {
            f(fd);
        }
        fd = fd->nextSibling;
    } while (fd != list);
}

// Bytes per element and alignment of a varying part.
size_t unitOf(const dbFieldDescriptor* fd) {
    return fd->type == dbField::tpString ? 1 : fd->type == dbField::tpWString ? 2 : size_t(fd->elementSize);
}
size_t alignmentOf(const dbFieldDescriptor* fd) {
    if (fd->type == dbField::tpArray) return fd->componentList != nullptr ? size_t(fd->componentList->storedAlignment) : 4;
    return unitOf(fd);
}

// The oids of a reference field of a stored or packed record: the array's elements or the one reference.
std::vector<oid_t> referencesOf(dbDatabase* db, const dbFieldDescriptor* fd, const char* record, size_t size) {
    std::vector<oid_t> refs;
    if (size < size_t(fd->storedOffset) + (fd->type == dbField::tpArray ? 8 : 4)) db->corrupted("field outside its record");
    if (fd->type == dbField::tpArray) {
        const dbVarying pair = load<dbVarying>(record + fd->storedOffset);
        if (pair.offs > size || pair.size > (size - pair.offs) / 4) db->corrupted("varying part outside its record");
        refs.reserve(pair.size);
        for (uint32_t i = 0; i < pair.size; i++) refs.push_back(load<oid_t>(record + pair.offs + 4 * i));
    } else {
        refs.push_back(load<oid_t>(record + fd->storedOffset));
    }
    return refs;
}

// Whether `value` occurs in `list`, looking forward from just after the previous match and then backward
// from it, so that lists kept in the same order cost one pass.
bool occurs(const std::vector<oid_t>& list, oid_t value, size_t& hint) {
    for (size_t i = hint; i < list.size(); i++) {
        if (list[i] == value) {
            hint = i + 1;
            return true;
        }
    }
    for (size_t i = std::min(hint, list.size()); i-- > 0;) {
        if (list[i] == value) {
            hint = i + 1;
            return true;
        }
    }
    return false;
}

}  // namespace

void dbDatabase::indexInsert(dbFieldDescriptor* fd, oid_t oid, bool hashed, int nRows) {
    if (hashed) {
        if (fd->hashTable != 0) dbHashIndex::insert(this, fd, oid, size_t(nRows < 0 ? 0 : nRows));
        return;
    }
    if (fd->tTree == 0) return;
    if (fd->type == dbField::tpRectangle) {
        dbRectIndex::insert(this, fd->tTree, oid, fd->storedOffset);
        return;
    }
    dbTreeIndex::insert(this, fd->tTree, oid, fd->type, fd->storedSize, fd->compareKeys, fd->storedOffset);
}

void dbDatabase::indexRemove(dbFieldDescriptor* fd, oid_t oid, bool hashed) {
    if (hashed) {
        if (fd->hashTable != 0) dbHashIndex::remove(this, fd, oid);
        return;
    }
    if (fd->tTree == 0) return;
    if (fd->type == dbField::tpRectangle) {
        dbRectIndex::remove(this, fd->tTree, oid, fd->storedOffset);
        return;
    }
    dbTreeIndex::remove(this, fd->tTree, oid, fd->type, fd->storedSize, fd->compareKeys, fd->storedOffset);
}

void dbDatabase::indexPurge(dbFieldDescriptor* fd, bool hashed) {
    if (hashed) {
        if (fd->hashTable != 0) dbHashIndex::purge(this, fd->hashTable);
        return;
    }
    if (fd->tTree == 0) return;
    if (fd->type == dbField::tpRectangle) {
        dbRectIndex::purge(this, fd->tTree);
        return;
    }
    dbTreeIndex::purge(this, fd->tTree);
}

void dbDatabase::addRecord(dbTableDescriptor* table, oid_t& oid, void* record) {
    beginWrite();
    const size_t size = dbFieldDescriptor::packedSize(table->fieldList, record, size_t(table->fixedSize));
    if (size >= 0x7FFFFFF0u) reportError(dbOutOfMemoryError, nullptr, int(std::min<size_t>(size, 0x7FFFFFFF)));
    const auto* stored = reinterpret_cast<const dbTable*>(getRow(table->tableId));
    table->counter = stored->count + 1;
    const int nRows = stored->nRows;

    const oid_t id = allocateOids(1);
    // Packed aside and written whole (see appendRow): a small transaction then stores nothing through the view.
    ScratchBuffer<512> scratch(size);
    std::memset(scratch.data(), 0, size);
    dbFieldDescriptor::packRecord(table->fieldList, reinterpret_cast<unsigned char*>(scratch.data()), record,
                                  size_t(table->fixedSize), dbFieldDescriptor::packInsert);
    appendRow(table->tableId, id, uint32_t(size), scratch.data());
    oid = id;
    table->changeCount.fetch_add(1, std::memory_order_relaxed);

    for (dbFieldDescriptor* fd = table->inverseChain; fd != nullptr; fd = fd->inverseChainNext) {
        const dbRecord* now = getRow(id);
        const std::vector<oid_t> refs = referencesOf(this, fd, reinterpret_cast<const char*>(now), now->size);
        for (oid_t target : refs) {
            if (target != 0) addInverseLink(fd, id, target);
        }
    }
    for (dbFieldDescriptor* fd = table->hashedChain; fd != nullptr; fd = fd->hashChainNext) {
        indexInsert(fd, id, true, nRows + 1);
    }
    for (dbFieldDescriptor* fd = table->indexedChain; fd != nullptr; fd = fd->treeChainNext) {
        indexInsert(fd, id, false, nRows + 1);
    }
}

void dbDatabase::rewriteRecord(oid_t oid, dbTableDescriptor* table, void* record) {
    beginWrite();
    const size_t newSize = dbFieldDescriptor::packedSize(table->fieldList, record, size_t(table->fixedSize));
    if (newSize >= 0x7FFFFFF0u) reportError(dbOutOfMemoryError, nullptr, int(std::min<size_t>(newSize, 0x7FFFFFFF)));
    // Packed aside first: the application record's texts may point into the stored record itself.
    ScratchBuffer<512> scratch(newSize);
    std::span<char> packed(scratch.data(), newSize);
    std::memset(packed.data(), 0, newSize);
    dbFieldDescriptor::packRecord(table->fieldList, reinterpret_cast<unsigned char*>(packed.data()), record,
                                  size_t(table->fixedSize), dbFieldDescriptor::packUpdate);

    auto clearChangedKeys = [table]() {
        for (dbFieldDescriptor* fd = table->hashedChain; fd != nullptr; fd = fd->hashChainNext) {
            fd->layoutFlags &= ~dbFieldDescriptor::KEY_CHANGED;
        }
        for (dbFieldDescriptor* fd = table->indexedChain; fd != nullptr; fd = fd->treeChainNext) {
            fd->layoutFlags &= ~dbFieldDescriptor::KEY_CHANGED;
        }
    };
    clearChangedKeys();
    dbFieldDescriptor::markChangedKeys(table->fieldList, reinterpret_cast<const unsigned char*>(getRow(oid)), record);

    {
        struct InUpdate {
            oid_t& slot;
            ~InUpdate() { slot = 0; }
        } inUpdate{recordInUpdate};
        recordInUpdate = oid;
        for (dbFieldDescriptor* fd = table->inverseChain; fd != nullptr; fd = fd->inverseChainNext) {
            const dbRecord* now = getRow(oid);
            const std::vector<oid_t> before = referencesOf(this, fd, reinterpret_cast<const char*>(now), now->size);
            const std::vector<oid_t> after = referencesOf(this, fd, packed.data(), packed.size());
            if (fd->type == dbField::tpArray) {
                size_t hint = 0;
                for (oid_t old : before) {
                    if (old != 0 && !occurs(after, old, hint)) dropInverseLink(fd, oid, old);
                }
                hint = 0;
                for (oid_t added : after) {
                    if (added != 0 && !occurs(before, added, hint)) addInverseLink(fd, oid, added);
                }
            } else if (before[0] != after[0]) {
                if (before[0] != 0) dropInverseLink(fd, oid, before[0]);
                if (after[0] != 0) addInverseLink(fd, oid, after[0]);
            }
        }
    }

    for (dbFieldDescriptor* fd = table->hashedChain; fd != nullptr; fd = fd->hashChainNext) {
        if (fd->layoutFlags & dbFieldDescriptor::KEY_CHANGED) indexRemove(fd, oid, true);
    }
    for (dbFieldDescriptor* fd = table->indexedChain; fd != nullptr; fd = fd->treeChainNext) {
        if (fd->layoutFlags & dbFieldDescriptor::KEY_CHANGED) indexRemove(fd, oid, false);
    }
    char* rec = relocateRecord(oid, uint32_t(newSize));
    std::memcpy(rec + dbHeaderBytes, packed.data() + dbHeaderBytes, newSize - dbHeaderBytes);
    table->changeCount.fetch_add(1, std::memory_order_relaxed);
    const int nRows = reinterpret_cast<const dbTable*>(getRow(table->tableId))->nRows;
    for (dbFieldDescriptor* fd = table->hashedChain; fd != nullptr; fd = fd->hashChainNext) {
        if (fd->layoutFlags & dbFieldDescriptor::KEY_CHANGED) indexInsert(fd, oid, true, 0);  // an update never grows a hash table
    }
    for (dbFieldDescriptor* fd = table->indexedChain; fd != nullptr; fd = fd->treeChainNext) {
        if (fd->layoutFlags & dbFieldDescriptor::KEY_CHANGED) indexInsert(fd, oid, false, nRows);
    }
    clearChangedKeys();
    refreshCursors(oid, false);
}

void dbDatabase::removeAllRecords(dbTableDescriptor* table) {
    beginWrite();
    // One record at a time, in chain order: a removal may cascade to other records of the same table, which
    // then leave the chain and the indexes as single removals do.
    // The chain is walked no further than the table's row count: a longer or shorter one is damage.
    int64_t left = reinterpret_cast<const dbTable*>(getRow(table->tableId))->nRows;
    while (true) {
        const dbTable* t = reinterpret_cast<const dbTable*>(getRow(table->tableId));
        const oid_t first = t->firstRow;
        if (first == 0) {
            if (t->nRows != 0) corrupted("row chain ends before nRows", int(table->tableId));
            break;
        }
        if (left-- <= 0) corrupted("row chain longer than nRows", int(first));
        removeRecord(table, first);
    }
    for (dbFieldDescriptor* fd = table->hashedChain; fd != nullptr; fd = fd->hashChainNext) indexPurge(fd, true);
    for (dbFieldDescriptor* fd = table->indexedChain; fd != nullptr; fd = fd->treeChainNext) indexPurge(fd, false);
}

void dbDatabase::addInverseLink(dbFieldDescriptor* fd, oid_t source, oid_t target) {
    if (source == target) return;
    dbFieldDescriptor* g = fd->inverseField;
    dbInternalCheck(this, g != nullptr);
    dbTableDescriptor* targetTable = g->ownerTable;
    if (g->type == dbField::tpArray) {
        const dbRecord* now = getRow(target);
        const uint32_t oldSize = now->size;
        // The old bytes are kept aside: the record may move, and its other varying parts are laid out anew.
        ScratchBuffer<1024> scratch(oldSize);
        std::span<char> saved(scratch.data(), oldSize);
        std::memcpy(saved.data(), now, oldSize);
        if (oldSize < size_t(targetTable->fixedSize)) corrupted("record shorter than its fixed part");
        const dbVarying own = load<dbVarying>(saved.data() + g->storedOffset);
        if (own.offs > oldSize || own.size > (oldSize - own.offs) / 4) corrupted("varying part outside its record");
        size_t size = size_t(targetTable->fixedSize);
        size_t lastOtherStart = 0;
        forEachVarying(targetTable->fieldList, [&](const dbFieldDescriptor* other) {
            if (other == g) return;
            const dbVarying pair = load<dbVarying>(saved.data() + other->storedOffset);
            const size_t unit = unitOf(other);
            if (pair.offs > oldSize || pair.size > (oldSize - pair.offs) / unit) {
                corrupted("varying part outside its record");
            }
            if (pair.size == 0) return;
            size = alignUp(size, alignmentOf(other)) + pair.size * unit;
            lastOtherStart = std::max<size_t>(lastOtherStart, pair.offs);
        });
        const size_t b = alignUp(size, 4);
        const uint32_t n = own.size;
        const size_t needed = b + 4 * (size_t(n) + 1);
        const size_t newSize = oldSize >= needed ? oldSize : b + 8 * (size_t(n) + 1);
        if (newSize >= 0x7FFFFFF0u) reportError(dbOutOfMemoryError, nullptr, int(std::min<size_t>(newSize, 0x7FFFFFFF)));
        const char* before = reinterpret_cast<const char*>(now);
        char* rec = relocateRecord(target, uint32_t(newSize));
        if (rec == before && own.offs == b && lastOtherStart < b) {
            store<oid_t>(rec + b + 4 * size_t(n), source);
            store<dbVarying>(rec + g->storedOffset, dbVarying{n + 1, own.offs});
        } else {
            // The fixed part is kept; every other varying part is laid out again, then g's elements with the
            // new one at the end.
            std::memcpy(rec + dbHeaderBytes, saved.data() + dbHeaderBytes, size_t(targetTable->fixedSize) - dbHeaderBytes);
            std::memset(rec + targetTable->fixedSize, 0, newSize - size_t(targetTable->fixedSize));
            size_t at = size_t(targetTable->fixedSize);
            forEachVarying(targetTable->fieldList, [&](const dbFieldDescriptor* other) {
                if (other == g) return;
                const dbVarying pair = load<dbVarying>(saved.data() + other->storedOffset);
                at = alignUp(at, alignmentOf(other));
                const size_t bytes = pair.size * unitOf(other);
                std::memcpy(rec + at, saved.data() + pair.offs, bytes);
                store<dbVarying>(rec + other->storedOffset, dbVarying{pair.size, uint32_t(at)});
                at += bytes;
            });
            at = alignUp(at, 4);
            std::memcpy(rec + at, saved.data() + own.offs, 4 * size_t(n));
            store<oid_t>(rec + at + 4 * size_t(n), source);
            store<dbVarying>(rec + g->storedOffset, dbVarying{n + 1, uint32_t(at)});
        }
    } else {
        const bool indexed = (g->indexFlags & TREE_INDEX) != 0 && g->tTree != 0;
        if (indexed) indexRemove(g, target, false);
        const dbRecord* now = getRow(target);
        if (now->size < size_t(g->storedOffset) + 4) corrupted("field outside its record");
        const oid_t held = load<oid_t>(reinterpret_cast<const char*>(now) + g->storedOffset);
        if (held != 0 && held != source) {
            dropInverseLink(g, target, held);
            if ((currIndex[target] & dbFreeHandleMarker) != 0) return;  // removed by a cascade meanwhile
        }
        store<oid_t>(getRowForUpdate(target) + g->storedOffset, source);
        if (indexed) indexInsert(g, target, false, 0);
    }
    refreshCursors(target, false);
}

void dbDatabase::dropInverseLink(dbFieldDescriptor* fd, oid_t source, oid_t target) {
    if (source == target || target == recordInUpdate) return;
    if (target >= currIndexSize || (currIndex[target] & dbFreeHandleMarker) != 0) return;
    for (const dbRemovalLink* link = removalChain; link != nullptr; link = link->next) {
        if (link->oid == target) return;
    }
    dbFieldDescriptor* g = fd->inverseField;
    dbInternalCheck(this, g != nullptr);
    const dbRecord* now = getRow(target);
    const auto* bytes = reinterpret_cast<const char*>(now);
    const std::vector<oid_t> refs = referencesOf(this, g, bytes, now->size);
    if (cascadeDelete && (fd->indexFlags & OWNER) != 0 && (g->type != dbField::tpArray || refs.size() < 2)) {
        removeRecord(g->ownerTable, target);
        return;
    }
    if (g->type == dbField::tpArray) {
        for (size_t i = refs.size(); i-- > 0;) {
            if (refs[i] != source) continue;
            char* rec = getRowForUpdate(target);
            const dbVarying pair = load<dbVarying>(rec + g->storedOffset);
            std::memmove(rec + pair.offs + 4 * i, rec + pair.offs + 4 * (i + 1), 4 * (pair.size - 1 - i));
            store<oid_t>(rec + pair.offs + 4 * (size_t(pair.size) - 1), 0);
            store<dbVarying>(rec + g->storedOffset, dbVarying{pair.size - 1, pair.offs});
            break;
        }
    } else if (refs[0] == source) {
        const bool indexed = (g->indexFlags & TREE_INDEX) != 0 && g->tTree != 0;
        if (indexed) indexRemove(g, target, false);
        store<oid_t>(getRowForUpdate(target) + g->storedOffset, 0);
        if (indexed) indexInsert(g, target, false, 0);
    }
    refreshCursors(target, false);
}

void dbDatabase::dropInverseLinks(dbTableDescriptor* table, oid_t oid) {
    dbRemovalLink link{oid, removalChain};
    struct Pop {
        dbRemovalLink*& head;
        dbRemovalLink* previous;
        ~Pop() { head = previous; }
    } pop{removalChain, removalChain};
    removalChain = &link;
    for (dbFieldDescriptor* fd = table->inverseChain; fd != nullptr; fd = fd->inverseChainNext) {
        if (fd->type == dbField::tpArray) {
            // From the last element to the first, each read afresh from the stored record.
            for (size_t i = SIZE_MAX;;) {
                const dbRecord* now = getRow(oid);
                const std::vector<oid_t> refs = referencesOf(this, fd, reinterpret_cast<const char*>(now), now->size);
                i = std::min(i, refs.size());
                if (i == 0) break;
                i -= 1;
                if (refs[i] != 0) dropInverseLink(fd, oid, refs[i]);
            }
        } else {
            const dbRecord* now = getRow(oid);
            const oid_t target = referencesOf(this, fd, reinterpret_cast<const char*>(now), now->size)[0];
            if (target != 0) dropInverseLink(fd, oid, target);
        }
    }
}

void dbDatabase::refreshCursors(oid_t oid, bool removed) {
    dbDatabaseThreadContext* ctx = threadContext.get();
    if (ctx == nullptr || !contexts.contains(ctx)) return;
    for (dbL2List* e = ctx->cursors.next; e != &ctx->cursors;) {
        dbL2List* next = e->next;
        auto* watcher = static_cast<dbRecordWatcher*>(e);
        if (watcher->currentRecord() == oid) watcher->currentRecordChanged(removed);
        e = next;
    }
}

}  // namespace orvex
