// The hash index (see index/hash_index.h).
//
// Bucket b of a table lies in slot b mod 1024 of page b / 1024; the pages are consecutive handles, so a bucket's
// page is found by division. Growth allocates the next size's pages, relinks every item to the head of its new
// bucket (writing an item only when its next link changes) and frees each old page once it is emptied.
#include "index/hash_index.h"

#include <cstring>
#include <string>

#include "base/exception.h"
#include "index/index_objects.h"
#include "records/array.h"
#include "records/descriptor.h"
#include "storage/database.h"

#include "base/unaligned.h"

namespace orvex {

// The sizes must stay in ascending order: create takes the first one that is not below the
// expected rows, grow finds a table's size here by equality and moves to the next entry, and
// headerOf refuses a size above the last entry. A stored table whose size left this list could
// still be searched but would no longer grow.
const uint32_t dbHashIndex::primes[dbHashIndex::primeCount] = {
    17,        37,        79,        163,       331,        673,        1361,       2729,       5471,      10949,
    21911,     43853,     87719,     175447,    350899,     701819,     1403641,    2807303,    5614657,   11229331,
    22458671,  44917381,  89834777,  179669557, 359339171,  718678369,  1437356741, 2147483647,
};

namespace {

using unaligned::load;

// The case folding of the hash: ASCII letters only, so that no locale and no 8-bit code page changes a hash.
constexpr unsigned upperByte(unsigned c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }


// A key as the hash function sees it: its first byte and its length (bytes, or units of a wide string).
struct KeyBytes {
    // Borrowed, not owned: it points into the stored record or the caller's key and is valid only
    // as long as that memory is.
    const char* data;
    size_t length;
};

// The key of a stored record: texts without their terminator, arrays their elements, every other type its
// stored bytes. A varying part that leaves the record is reported as damage, never read.
KeyBytes storedKey(const char* record, const dbFieldDescriptor* fd) {
    // A stored record begins with its own size, which bounds the reads below. The sums are made in
    // 64 bits so that a large damaged offset cannot wrap round and pass the check.
    const uint32_t recordSize = load<uint32_t>(record);
    if (uint64_t(fd->storedOffset) + uint64_t(fd->storedSize) > recordSize) dbThrowCorrupted(dbAccessToDeletedObject, "indexed field outside its record");
    const char* field = record + fd->storedOffset;
    switch (fd->type) {
        case dbField::tpString:
        case dbField::tpWString:
        case dbField::tpArray: {
            const dbVarying v = load<dbVarying>(field);
            const uint64_t unit = fd->type == dbField::tpString ? 1 : fd->type == dbField::tpWString ? 2 : uint64_t(fd->elementSize);
            if (uint64_t(v.offs) + uint64_t(v.size) * unit > recordSize) dbThrowCorrupted(dbAccessToDeletedObject, "indexed key outside its record");
            if (fd->type == dbField::tpArray) return {record + v.offs, size_t(uint64_t(v.size) * unit)};
            // The stored size of a text counts its terminator: "abc" has size 4 and gives length
            // 3. Size 0 is handled apart because 0 - 1 would wrap to a huge length.
            return {record + v.offs, v.size == 0 ? 0 : size_t(v.size - 1)};
        }
        default:
            return {field, size_t(fd->storedSize)};
    }
}

// Whether a stored record's key equals the search key, by the field's comparison.
bool storedKeyEquals(const char* record, const dbFieldDescriptor* fd, const void* key) {
    // storedKey checks the bounds first, so the comparisons below start from a key that lies
    // inside its record.
    const KeyBytes stored = storedKey(record, fd);
    switch (fd->type) {
        case dbField::tpString: {
            // The stored text is compared with its terminator.
            const dbKeyComparator cmp = fd->compareKeys != nullptr ? fd->compareKeys : dbCompareString;
            return cmp(stored.data, key, dbWholeKey) == 0;
        }
        case dbField::tpWString: {
            const dbKeyComparator cmp = fd->compareKeys != nullptr ? fd->compareKeys : dbCompareWString;
            return cmp(stored.data, key, dbWholeKey) == 0;
        }
        case dbField::tpArray: {
            const auto* wanted = static_cast<const dbAnyArray*>(key);
            dbAnyArray view;
            // Turns the byte length back into an element count; an element size of 0 gives an
            // empty array instead of a division by zero.
            view.len = uint32_t(fd->elementSize != 0 ? stored.length / size_t(fd->elementSize) : 0);
            view.items = const_cast<char*>(stored.data);
            if (fd->compareKeys != nullptr) return fd->compareKeys(&view, wanted, 0) == 0;
            // The counts are compared first, so memcmp runs only when both arrays hold the same
            // number of elements.
            return view.len == wanted->len && std::memcmp(view.items, wanted->items, stored.length) == 0;
        }
        default:
            if (fd->compareKeys != nullptr) return fd->compareKeys(stored.data, key, size_t(fd->storedSize)) == 0;
            return std::memcmp(stored.data, key, size_t(fd->storedSize)) == 0;
    }
}

// The bytes hashed for a search key.
KeyBytes searchKey(const dbFieldDescriptor* fd, const void* key) {
    // For equal keys this must yield the same bytes and the same length as storedKey, without the
    // terminator and in units for wide text; otherwise find would compute another hash and look in
    // the wrong bucket.
    switch (fd->type) {
        case dbField::tpString:
            return {static_cast<const char*>(key), std::strlen(static_cast<const char*>(key))};
        case dbField::tpWString: {
            const char* text = static_cast<const char*>(key);
            size_t n = 0;
            while (load<char16_t>(text + 2 * n) != 0) n++;
            return {text, n};
        }
        case dbField::tpArray: {
            const auto* view = static_cast<const dbAnyArray*>(key);
            return {static_cast<const char*>(view->items), size_t(view->len) * size_t(fd->elementSize)};
        }
        default:
            return {static_cast<const char*>(key), size_t(fd->storedSize)};
    }
}

// The header of a hash index, checked: a bucket count of one of our sizes and bucket pages that are handles
// of the index.
dbHashIndex* headerOf(dbDatabase* db, oid_t header) {
    auto* hdr = reinterpret_cast<dbHashIndex*>(dbIndexObjects::get(db, header, dbHashTableMarker));
    // Pages rounded up: 673 buckets need 1 page, 1361 need (1361 + 1023) / 1024 = 2.
    const uint64_t pages = (uint64_t(hdr->size) + dbHashIndex::bucketsPerPage - 1) / dbHashIndex::bucketsPerPage;
    // The size is held to the range from 1 to the last prime; exact membership in the list is
    // tested only by grow. The page sum is made in 64 bits so that a damaged firstPage cannot wrap
    // below the handle count.
    if (hdr->size == 0 || hdr->size > dbHashIndex::primes[dbHashIndex::primeCount - 1] || hdr->firstPage == 0 ||
        uint64_t(hdr->firstPage) + pages > dbIndexObjects::handleCount(db)) {
        db->corrupted("hash index header is damaged", int(header));
    }
    return hdr;
}

// A bucket page's slots, checked to be a page on a 4096-byte boundary.
oid_t* pageSlots(dbDatabase* db, oid_t page, bool forUpdate = false) {
    char* address = forUpdate ? dbIndexObjects::getForUpdate(db, page, dbBitmapPageMarker)
                              : dbIndexObjects::get(db, page, dbBitmapPageMarker);
    if (dbIndexObjects::position(db, page) % dbPageSize != 0) db->corrupted("hash bucket page is damaged", int(page));
    return reinterpret_cast<oid_t*>(address);
}

const dbHashIndexItem* itemOf(dbDatabase* db, oid_t item) {
    return reinterpret_cast<const dbHashIndexItem*>(dbIndexObjects::get(db, item, dbHashTableItemMarker));
}

dbHashIndexItem* itemForUpdate(dbDatabase* db, oid_t item) {
    return reinterpret_cast<dbHashIndexItem*>(dbIndexObjects::getForUpdate(db, item, dbHashTableItemMarker));
}

// Bounds a walk along a chain of items: a chain holds fewer items than there are handles, so a longer walk
// follows a cycle.
class ChainWalk {
public:
    // The limit is read once, when the walk starts. With N handles, N steps pass and the next one
    // reports damage, so step belongs before each item is read.
    explicit ChainWalk(dbDatabase* db) : db(db), left(dbIndexObjects::handleCount(db)) {}
    void step() {
        if (left-- == 0) db->corrupted("hash chain is damaged");
    }

private:
    dbDatabase* db;
    uint32_t left;
};

}  // namespace

// The sum wraps on overflow, which is part of the hash. "ab" gives 97 * 31 + 98 = 3105; an empty
// key gives 0.
unsigned dbHashMultiply31(const void* key, size_t length) {
    const auto* p = static_cast<const unsigned char*>(key);
    unsigned h = 0;
    for (size_t i = 0; i < length; i++) h = h * 31 + p[i];
    return h;
}

// Folds while hashing and leaves the key untouched: "ab" and "AB" both give 65 * 31 + 66 = 2081.
unsigned dbHashMultiply31Upper(const void* key, size_t length) {
    const auto* p = static_cast<const unsigned char*>(key);
    unsigned h = 0;
    for (size_t i = 0; i < length; i++) h = h * 31 + upperByte(p[i]);
    return h;
}

// The length counts 16-bit units, and each unit enters the sum as one value, not as two bytes.
unsigned dbHashMultiply31Wide(const void* key, size_t length) {
    const char* p = static_cast<const char*>(key);
    unsigned h = 0;
    for (size_t i = 0; i < length; i++) h = h * 31 + load<char16_t>(p + 2 * i);
    return h;
}

unsigned dbHashMultiply31WideUpper(const void* key, size_t length) {
    const char* p = static_cast<const char*>(key);
    unsigned h = 0;
    for (size_t i = 0; i < length; i++) h = h * 31 + upperByte(load<char16_t>(p + 2 * i));
    return h;
}

// Runs from the last byte to the first, so the first byte ends up lowest: 01 02 00 00 gives
// 0x0201. In a longer key the later bytes are shifted out, and only the first four decide the
// hash.
unsigned dbHashLittleEndian(const void* key, size_t length) {
    const auto* p = static_cast<const unsigned char*>(key);
    unsigned h = 0;
    for (size_t i = length; i-- > 0;) h = (h << 8) | p[i];
    return h;
}

// Rotates the hash left by 8 bits before mixing in each byte, so no early byte is lost: 01 02 03
// 04 gives 0x01020304, and a fifth byte 05 makes it 0x02030404.
unsigned dbHashRotate(const void* key, size_t length) {
    const auto* p = static_cast<const unsigned char*>(key);
    unsigned h = 0;
    for (size_t i = 0; i < length; i++) h = (h << 8) ^ (h >> 24) ^ p[i];
    return h;
}

// The fixed-width hashes ignore the length, so the key must have at least the 1, 2, 4 or 8 bytes
// that each one reads.
unsigned dbHashByte(const void* key, size_t) { return *static_cast<const unsigned char*>(key); }
unsigned dbHashHalfWord(const void* key, size_t) { return load<uint16_t>(key); }
unsigned dbHashWord(const void* key, size_t) { return load<uint32_t>(key); }
// The two halves are combined by exclusive or: the 64-bit value 1 hashes to 1, and -1 to 0,
// because its halves are equal.
unsigned dbHashDoubleWord(const void* key, size_t) {
    return load<uint32_t>(key) ^ load<uint32_t>(static_cast<const char*>(key) + 4);
}

// Items keep their hash in the file, so the choice for a given type and format version must never
// change: find would miss the items written with the old function. A 4-byte integer uses
// dbHashLittleEndian at version 300 and dbHashWord from 308 on; an array uses dbHashMultiply31 at
// 340 and dbHashRotate from 359 on.
dbKeyHashFunction dbChooseHashFunction(int type, bool noCase, uint32_t version) {
    if (type == dbField::tpString) return noCase ? dbHashMultiply31Upper : dbHashMultiply31;
    if (version < 288) return dbHashMultiply31;
    if (version < 308) return dbHashLittleEndian;
    switch (type) {
        case dbField::tpBoolean:
        case dbField::tpInt1: return dbHashByte;
        case dbField::tpInt2: return dbHashHalfWord;
        case dbField::tpInt4:
        case dbField::tpReal4: return dbHashWord;
        case dbField::tpInt8:
        case dbField::tpReal8: return dbHashDoubleWord;
        case dbField::tpWString: return noCase ? dbHashMultiply31WideUpper : dbHashMultiply31Wide;
        default:
            if (version < 333) return dbHashLittleEndian;
            if (version < 359) return dbHashMultiply31;
            return dbHashRotate;
    }
}

dbKeyHashFunction dbHashIndex::hashFunction(dbDatabase* db, dbFieldDescriptor* field) {
    // The choice is kept in the descriptor, so the format version is looked at only on first use;
    // a function already set there is used as it is.
    if (field->hashKey == nullptr) {
        field->hashKey = dbChooseHashFunction(field->type, (field->indexFlags & NOCASE_INDEX) != 0,
                                              dbIndexObjects::formatVersion(db));
    }
    return field->hashKey;
}

// Hashes the key the record holds at this moment, so a caller that changes an indexed field must
// remove the record from the index before the change and insert it after.
unsigned dbHashIndex::hashOfRecord(dbDatabase* db, dbFieldDescriptor* field, oid_t record) {
    const KeyBytes key = storedKey(dbIndexObjects::record(db, record), field);
    return hashFunction(db, field)(key.data, key.length);
}

// Bucket 2500 lies in page firstPage + 2, slot 452. The result 0 means an empty bucket.
oid_t dbHashIndex::bucketHead(dbDatabase* db, oid_t firstPage, uint32_t bucket) {
    const oid_t page = firstPage + bucket / bucketsPerPage;
    return pageSlots(db, page)[bucket % bucketsPerPage];
}

oid_t* dbHashIndex::bucketForUpdate(dbDatabase* db, oid_t firstPage, uint32_t bucket) {
    const oid_t page = firstPage + bucket / bucketsPerPage;
    return pageSlots(db, page, true) + bucket % bucketsPerPage;
}

oid_t dbHashIndex::create(dbDatabase* db, size_t expectedRows) {
    if (expectedRows < minimumRows) expectedRows = minimumRows;
    int i = 0;
    while (i < primeCount - 1 && primes[i] < expectedRows) i++;
    // If the expected rows exceed the whole list, the loop stops at the last prime. For 1000 rows,
    // when minimumRows is no larger, the size is 1361.
    const uint32_t size = primes[i];
    const uint32_t pages = (size + bucketsPerPage - 1) / bucketsPerPage;
    const oid_t header = dbIndexObjects::allocate(db, dbHashTableMarker);
    oid_t first;
    try {
        // No slot is cleared here or in grow: both rely on new pages coming filled with zeros,
        // since 0 marks an empty bucket.
        first = dbIndexObjects::allocateConsecutive(db, dbBitmapPageMarker, pages);
    } catch (...) {
        // Without this the header would stay allocated with nothing referring to it.
        dbIndexObjects::release(db, header);
        throw;
    }
    auto* hdr = reinterpret_cast<dbHashIndex*>(dbIndexObjects::getForUpdate(db, header, dbHashTableMarker));
    hdr->size = size;
    hdr->used = 0;
    hdr->firstPage = first;
    return header;
}

void dbHashIndex::insert(dbDatabase* db, dbFieldDescriptor* field, oid_t record, size_t rowCount) {
    const oid_t header = field->hashTable;
    dbEnsure(header != 0);
    const unsigned h = hashOfRecord(db, field, record);
    {
        const dbHashIndex* hdr = headerOf(db, header);
        // Growth needs both more rows than buckets and more than about two thirds of the buckets
        // occupied: with 1361 buckets, 907 used gives 1360 and no growth, 908 gives 1362 and
        // growth. Many rows with equal keys fill few buckets, so they do not enlarge the table in
        // vain. A rowCount of 0 turns growth off.
        if (rowCount != 0 && hdr->size < rowCount && hdr->size < uint32_t(uint64_t(hdr->used) * 3 / 2)) {
            grow(db, header);
        }
    }
    // Read again because grow may have changed the size and the first page; the hash itself does
    // not depend on the size and stays good.
    const dbHashIndex* hdr = headerOf(db, header);
    const uint32_t bucket = h % hdr->size;
    const oid_t firstPage = hdr->firstPage;
    const oid_t head = bucketHead(db, firstPage, bucket);
    const oid_t item = dbIndexObjects::allocate(db, dbHashTableItemMarker);
    auto* it = itemForUpdate(db, item);
    // The new item goes in front of the chain, so insertion never walks it. Duplicate keys each
    // get an item of their own.
    it->next = head;
    it->record = record;
    // The full hash is stored, not the bucket number, so grow can place the item in a table of
    // another size without reading its record.
    it->hash = h;
    *bucketForUpdate(db, firstPage, bucket) = item;
    // `used` counts occupied buckets, not items, so it rises only when the bucket was empty.
    if (head == 0) reinterpret_cast<dbHashIndex*>(dbIndexObjects::getForUpdate(db, header, dbHashTableMarker))->used += 1;
}

void dbHashIndex::grow(dbDatabase* db, oid_t header) {
    // A copy, because the old size and first page are needed until the last old page is emptied.
    const dbHashIndex old = *headerOf(db, header);
    int i = 0;
    while (i < primeCount && primes[i] != old.size) i++;
    if (i >= primeCount - 1) return;  // the largest size, or one that is not ours: no growth
    const uint32_t newSize = primes[i + 1];
    const uint32_t newPages = (newSize + bucketsPerPage - 1) / bucketsPerPage;
    const uint32_t oldPages = (old.size + bucketsPerPage - 1) / bucketsPerPage;
    // Allocated before anything is relinked, so a failure here leaves the old table as it was.
    const oid_t newFirst = dbIndexObjects::allocateConsecutive(db, dbBitmapPageMarker, newPages);
    uint32_t used = 0;
    for (uint32_t p = 0; p < oldPages; p++) {
        const oid_t page = old.firstPage + p;
        // The last page is only partly used: with 1361 buckets, page 1 has 1361 - 1024 = 337
        // slots.
        const uint32_t slots = p + 1 < oldPages ? bucketsPerPage : old.size - p * bucketsPerPage;
        for (uint32_t s = 0; s < slots; s++) {
            oid_t item = pageSlots(db, page)[s];
            ChainWalk walk(db);
            while (item != 0) {
                walk.step();
                // Copied before its link is overwritten, because it.next is still needed to follow
                // the old chain.
                const dbHashIndexItem it = *itemOf(db, item);
                const uint32_t bucket = it.hash % newSize;
                oid_t* slot = bucketForUpdate(db, newFirst, bucket);
                if (*slot == 0) used++;
                // A lone item that moves to an empty bucket already has next 0 and is not written.
                if (it.next != *slot) {
                    const oid_t head = *slot;
                    itemForUpdate(db, item)->next = head;
                    // The slot's address is taken again after itemForUpdate, so the write does not
                    // depend on the earlier pointer surviving that call.
                    slot = bucketForUpdate(db, newFirst, bucket);
                }
                *slot = item;
                item = it.next;
            }
        }
        dbIndexObjects::release(db, page);
    }
    // The header is switched last, when every item hangs in the new pages and `used` has been
    // counted afresh.
    auto* hdr = reinterpret_cast<dbHashIndex*>(dbIndexObjects::getForUpdate(db, header, dbHashTableMarker));
    hdr->size = newSize;
    hdr->used = used;
    hdr->firstPage = newFirst;
}

// The record must still hold the key it was inserted with, since the bucket is found by hashing it
// again.
void dbHashIndex::remove(dbDatabase* db, dbFieldDescriptor* field, oid_t record) {
    const oid_t header = field->hashTable;
    dbEnsure(header != 0);
    const unsigned h = hashOfRecord(db, field, record);
    const dbHashIndex* hdr = headerOf(db, header);
    const uint32_t bucket = h % hdr->size;
    const oid_t firstPage = hdr->firstPage;
    oid_t prev = 0;
    oid_t item = bucketHead(db, firstPage, bucket);
    ChainWalk walk(db);
    while (item != 0) {
        walk.step();
        const auto* it = itemOf(db, item);
        // Matched by record handle, not by key, so other records with the same key keep their
        // items.
        if (it->record == record) break;
        prev = item;
        item = it->next;
    }
    dbEnsure(item != 0);
    const oid_t next = itemOf(db, item)->next;
    if (prev == 0) {
        *bucketForUpdate(db, firstPage, bucket) = next;
        // Only a bucket that becomes empty lowers `used`, the counterpart of the count in insert.
        if (next == 0) reinterpret_cast<dbHashIndex*>(dbIndexObjects::getForUpdate(db, header, dbHashTableMarker))->used -= 1;
    } else {
        itemForUpdate(db, prev)->next = next;
    }
    // Released only after the chain has been led past it, so no link points at a freed handle.
    dbIndexObjects::release(db, item);
}

// Returns false only when accept stopped the search; a chain walked to its end gives true, whether
// or not anything matched.
bool dbHashIndex::find(dbDatabase* db, oid_t header, dbIndexSearch& request) {
    dbFieldDescriptor* field = request.keyField;
    dbEnsure(field != nullptr && request.lowKey != nullptr);
    const KeyBytes key = searchKey(field, request.lowKey);
    const unsigned h = hashFunction(db, field)(key.data, key.length);
    const dbHashIndex* hdr = headerOf(db, header);
    const uint32_t size = hdr->size;
    const uint32_t bucket = h % size;
    oid_t item = bucketHead(db, hdr->firstPage, bucket);
    ChainWalk walk(db);
    while (item != 0) {
        walk.step();
        // Taken as a copy, so the walk can go on through it.next after accept has run.
        const dbHashIndexItem it = *itemOf(db, item);
        request.visitedNodes += 1;
        // An item of another bucket, or one whose record's key does not give its hash, is a damaged chain or
        // item: the records it hides or shows would make the answer wrong without a word.
        if (it.hash % size != bucket) db->corrupted("hash chain is damaged: an item lies in another bucket", int(item));
        if (it.hash == h) {
            // Equal hashes do not prove equal keys, so the keys are compared too. When they
            // differ, the record's hash is computed again: a true collision gives h and is passed
            // over, another value means damage.
            if (storedKeyEquals(dbIndexObjects::record(db, it.record), field, request.lowKey)) {
                if (request.accept != nullptr && !request.accept(request, it.record)) return false;
            } else if (hashOfRecord(db, field, it.record) != h) {
                db->corrupted("hash chain is damaged: an item's record does not have its key", int(item));
            }
        }
        item = it.next;
    }
    return true;
}

// Leaves the header as it was, so the caller must afterwards reset `used`, as purge does, or
// release the header, as drop does.
void dbHashIndex::freeChains(dbDatabase* db, oid_t header, bool freePages) {
    const dbHashIndex hdr = *headerOf(db, header);
    const uint32_t pages = (hdr.size + bucketsPerPage - 1) / bucketsPerPage;
    for (uint32_t p = 0; p < pages; p++) {
        const oid_t page = hdr.firstPage + p;
        const oid_t* slots = pageSlots(db, page);
        bool any = false;
        // Goes through all slots of the page, including those of the last page beyond the table's
        // size, which are 0 in a sound table.
        for (uint32_t s = 0; s < bucketsPerPage; s++) {
            oid_t item = slots[s];
            any |= item != 0;
            ChainWalk walk(db);
            while (item != 0) {
                walk.step();
                // The link must be read before the item that holds it is released.
                const oid_t next = itemOf(db, item)->next;
                dbIndexObjects::release(db, item);
                item = next;
            }
        }
        if (freePages) {
            dbIndexObjects::release(db, page);
        } else if (any) {
            // Kept pages are cleared so that no slot names a released item; a page that was
            // already empty is not written at all.
            std::memset(pageSlots(db, page, true), 0, dbPageSize);
        }
    }
}

void dbHashIndex::checkHeader(dbDatabase* db, oid_t header) {
    const dbHashIndex* hdr = headerOf(db, header);
    const uint32_t pages = (hdr->size + bucketsPerPage - 1) / bucketsPerPage;
    const oid_t first = hdr->firstPage;
    // Called for its checks alone: each bucket page is fetched and its marker and position tested,
    // but no chain is walked.
    for (uint32_t p = 0; p < pages; p++) pageSlots(db, first + p);
}

// Keeps the table's size and pages, so an emptied index does not shrink.
void dbHashIndex::purge(dbDatabase* db, oid_t header) {
    freeChains(db, header, false);
    reinterpret_cast<dbHashIndex*>(dbIndexObjects::getForUpdate(db, header, dbHashTableMarker))->used = 0;
}

void dbHashIndex::drop(dbDatabase* db, oid_t header) {
    freeChains(db, header, true);
    // The header goes last because freeChains reads the size and the pages from it. The
    // descriptor's hashTable is not reset here.
    dbIndexObjects::release(db, header);
}

}  // namespace orvex
