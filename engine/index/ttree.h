// The T-tree: the ordered index of a field with TREE_INDEX.
//
// A T-tree is an AVL-balanced binary tree whose nodes each hold up to 125 record oids in key order. Nodes hold
// oids only: a key is always read from its record through the field's stored offset, so the index never holds
// a copy of a key and never changes when a record moves in the file. Equal keys are allowed and may lie in
// several nodes. Every invariant: every key of a node's left subtree is not greater than its item 0, every
// key of its right subtree not less than its last item, subtree heights differ by at most one.
//
// The header and the nodes are internal objects of the database's object space (markers 2 and 3), reached
// through the unchecked access and changed copy-on-write, so the committed state is never touched. Changes run
// inside a write transaction under the database's exclusive lock, searches under the shared lock; nothing here
// locks by itself. All operations are static: a tree is named by its header's oid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/index_search.h"
#include "records/key_compare.h"
#include "storage/layout.h"

namespace orvex {

class dbDatabase;

// Tree header, 4 bytes: the root node (0 = empty tree).
struct dbTreeIndexHeader {
    oid_t root;
};
static_assert(sizeof(dbTreeIndexHeader) == 4);

// Tree node, 512 bytes.
struct dbTreeIndexNode {
    static constexpr int maxItems = 125;
    oid_t left;        // 0 = none
    oid_t right;       // 0 = none
    int8_t balance;    // -1 left subtree higher, 0 equal, +1 right subtree higher
    uint8_t reserved;  // never read or written
    uint16_t nItems;   // 1 .. maxItems
    oid_t item[maxItems];
};
static_assert(sizeof(dbTreeIndexNode) == 512);
static_assert(offsetof(dbTreeIndexNode, left) == 0 && offsetof(dbTreeIndexNode, right) == 4 &&
              offsetof(dbTreeIndexNode, balance) == 8 && offsetof(dbTreeIndexNode, nItems) == 10 &&
              offsetof(dbTreeIndexNode, item) == 12);

class dbTreeIndex {
public:
    // A new empty tree; returns its header's oid.
    static oid_t create(dbDatabase* db);

    // Adds record `recordId`, whose key is its field of stored type keyType and size keySize at keyOffset,
    // compared by `compare`.
    static void insert(dbDatabase* db, oid_t treeId, oid_t recordId, int keyType, int keySize,
                       dbKeyComparator compare, int keyOffset);

    // Takes record `recordId` out; its key must still be the one it was inserted with. A record that is not in
    // the tree fails dbEnsure (error 0); a key that the tree's order cannot have placed where it lies is error 13.
    static void remove(dbDatabase* db, oid_t treeId, oid_t recordId, int keyType, int keySize,
                       dbKeyComparator compare, int keyOffset);

    // Reports every record whose key lies in the requested range, in ascending key order, through the
    // request's accept. Returns false when a record was refused, else true (also when the high key or the
    // prefix ended the search).
    static bool find(dbDatabase* db, oid_t treeId, dbIndexSearch& search);

    // For a string or wide-string field (any other type is error 13): reports the records whose key is a
    // prefix of the request's low key (the text), in ascending key order. Returns false when one was refused.
    static bool findByPrefix(dbDatabase* db, oid_t treeId, dbIndexSearch& search);

    // Report every record of the tree in ascending or descending key order through the request's accept,
    // stopping (and returning false) when one is refused.
    static bool traverseAscending(dbDatabase* db, oid_t treeId, dbIndexSearch& search);
    static bool traverseDescending(dbDatabase* db, oid_t treeId, dbIndexSearch& search);

    // Appends to `out` the records held by the nodes of the tree's upper `levels` levels (the root is level 1),
    // in key order: a sample spread over the whole order, read from a few nodes and never from a record. The
    // nodes are checked as every walk checks them.
    static void sample(dbDatabase* db, oid_t treeId, int levels, std::vector<oid_t>& out);

    // Frees every node; the tree becomes empty. drop also frees the header.
    // Checks the header a table record names, and the objects it links to directly, before the index is used:
    // damage is reported through dbDatabase::corrupted (error 4 while the database is opened).
    static void checkHeader(dbDatabase* db, oid_t treeId);
    static void purge(dbDatabase* db, oid_t treeId);
    static void drop(dbDatabase* db, oid_t treeId);

    // Checks the whole tree: node sizes, AVL heights and balance words, key order within and across nodes,
    // and every node reached once. Returns an empty string when sound, else what is wrong. Counts the records.
    static std::string verify(dbDatabase* db, oid_t treeId, int keyType, int keySize, dbKeyComparator compare,
                              int keyOffset, uint64_t* recordCount = nullptr);
};

}  // namespace orvex
