// The hash index of a field with HASH_INDEX: a table of buckets whose chains lead to the records with a key hash.
//
// The header (12 bytes) holds the bucket count, the number of non-empty buckets and the first of the bucket
// pages, which have consecutive handles; each 4096-byte page holds 1024 chain heads. A chain item (12 bytes)
// holds the next item, the record and the record key's full hash, so that a chain walk compares keys only where
// the hashes agree. The table grows through a fixed list of primes by relinking its items. Keys are never
// copied: they are read from the records through the field's stored offset.
//
// The hash function depends on the field's stored type, its NOCASE_INDEX flag and the file's format version,
// so that files written by older engine versions keep finding their records; it is chosen on first use and
// kept in the field descriptor.
//
// All of it lives in the database's object space; changes are made inside a write transaction under the
// exclusive lock, lookups under the shared lock. Nothing here locks by itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/index_search.h"
#include "records/key_compare.h"
#include "storage/layout.h"

namespace orvex {

class dbDatabase;
class dbFieldDescriptor;

// The hash functions. All arithmetic is on unsigned 32 bits from 0; `length` counts bytes, or 16-bit units for
// the wide forms.
unsigned dbHashMultiply31(const void* key, size_t length);
unsigned dbHashMultiply31Upper(const void* key, size_t length);  // ASCII letters taken in upper case
unsigned dbHashMultiply31Wide(const void* key, size_t length);
unsigned dbHashMultiply31WideUpper(const void* key, size_t length);
unsigned dbHashLittleEndian(const void* key, size_t length);
unsigned dbHashRotate(const void* key, size_t length);
unsigned dbHashByte(const void* key, size_t length);
unsigned dbHashHalfWord(const void* key, size_t length);
unsigned dbHashWord(const void* key, size_t length);
unsigned dbHashDoubleWord(const void* key, size_t length);

// The hash function of a field of stored type `type` in a file of format version `version`.
dbKeyHashFunction dbChooseHashFunction(int type, bool noCase, uint32_t version);

struct dbHashIndexItem {
    oid_t next;      // the next item of the chain, 0 = last
    oid_t record;
    uint32_t hash;   // the full hash of the record's key
};
static_assert(sizeof(dbHashIndexItem) == 12);

class dbHashIndex {
public:
    uint32_t size;       // number of buckets: one of dbHashIndex::primes
    uint32_t used;       // number of non-empty buckets
    oid_t firstPage;     // the first bucket page

    static constexpr uint32_t bucketsPerPage = dbPageSize / sizeof(oid_t);  // 1024
    static constexpr uint32_t minimumRows = 16383;  // a new table has at least the first prime above this
    static constexpr int primeCount = 28;
    static const uint32_t primes[primeCount];

    // Allocates the header and its zeroed bucket pages, with the first prime not below expectedRows nor below
    // 16383 buckets; returns the header's handle.
    static oid_t create(dbDatabase* db, size_t expectedRows = 0);

    // Adds the record under its key's hash. rowCount drives growth (0: never grow): a new record passes the
    // table's row count after the insert, an index being filled twice the row count, an update 0.
    static void insert(dbDatabase* db, dbFieldDescriptor* field, oid_t record, size_t rowCount);

    // Removes the record's item from its chain; the record must be there (dbEnsure, error code 0). The record
    // must still hold the key it was inserted with.
    static void remove(dbDatabase* db, dbFieldDescriptor* field, oid_t record);

    // Hands every record whose key equals the request's low key to the request (request.accept); stops when
    // that refuses one. The key is a text for strings, a char16_t text for wide strings, a dbAnyArray view for
    // arrays, else the value in its stored form. Returns false when a record was refused.
    static bool find(dbDatabase* db, oid_t header, dbIndexSearch& request);

    // Frees every chain item, zeroes every bucket page and sets the non-empty count to 0; the size stays.
    // Checks the header a table record names, and the objects it links to directly, before the index is used:
    // damage is reported through dbDatabase::corrupted (error 4 while the database is opened).
    static void checkHeader(dbDatabase* db, oid_t header);
    static void purge(dbDatabase* db, oid_t header);
    // Frees the items, the pages and the header.
    static void drop(dbDatabase* db, oid_t header);

    // The hash of a record's key by the field's hash function (chosen when the field has none yet).
    static unsigned hashOfRecord(dbDatabase* db, dbFieldDescriptor* field, oid_t record);

private:
    static dbKeyHashFunction hashFunction(dbDatabase* db, dbFieldDescriptor* field);
    static oid_t* bucketForUpdate(dbDatabase* db, oid_t firstPage, uint32_t bucket);
    static oid_t bucketHead(dbDatabase* db, oid_t firstPage, uint32_t bucket);
    static void grow(dbDatabase* db, oid_t header);
    static void freeChains(dbDatabase* db, oid_t header, bool freePages);
};
static_assert(sizeof(dbHashIndex) == 12);

}  // namespace orvex
