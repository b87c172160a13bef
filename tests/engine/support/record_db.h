// Databases for the record tests. RecordDb lays out a fresh file and is used without the open protocol:
// tables are attached by writing their table records into the Metatable, their tree-indexed fields get
// T-trees, and a stand-in commit makes the working root the committed one (for tests of record operations
// that need no real transaction). OpenedRecordDb is opened for real, gets its tables by schema loading and commits and
// rolls back for real. Both carry the checks the record tests share: every T-tree of a table sound and
// holding exactly the table's rows, and every inverse reference answered by its counterpart.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "index/hash_index.h"
#include "index/index_search.h"
#include "index/rtree.h"
#include "index/ttree.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/layout_maker.h"

namespace orvex::testing {

// The checks of the record tests, on any database whose rows the test thread may read (holdLock makes sure).
template <class Base>
class RecordChecks : public Base {
public:
    using Base::Base;

    const dbTable& tableRecord(const dbTableDescriptor& table) {
        holdLock();
        return *reinterpret_cast<const dbTable*>(this->get(table.tableId));
    }
    std::vector<oid_t> rows(const dbTableDescriptor& table) {
        std::vector<oid_t> result;
        for (oid_t r = tableRecord(table).firstRow; r != 0; r = reinterpret_cast<const dbRecord*>(this->get(r))->next) {
            result.push_back(r);
            if (result.size() > this->currIndexSize) break;
        }
        return result;
    }
    bool isFree(oid_t oid) {
        holdLock();
        return (this->currIndex[oid] & dbFreeHandleMarker) != 0;
    }
    uint32_t entry(oid_t oid) {
        holdLock();
        return this->currIndex[oid];
    }

    // What is wrong with the table's row chain and T-trees, or "".
    std::string checkTable(const dbTableDescriptor& table) {
        const dbTable& t = tableRecord(table);
        std::vector<oid_t> chain = rows(table);
        if (int32_t(chain.size()) != t.nRows) return "nRows " + std::to_string(t.nRows) + " for " + std::to_string(chain.size()) + " rows";
        oid_t prev = 0;
        for (oid_t r : chain) {
            if (reinterpret_cast<const dbRecord*>(this->get(r))->prev != prev) return "broken previous link at " + std::to_string(r);
            prev = r;
        }
        if (t.lastRow != prev) return "lastRow is not the last row";
        for (dbFieldDescriptor* fd = table.indexedChain; fd != nullptr; fd = fd->treeChainNext) {
            uint64_t count = 0;
            std::string problem = dbTreeIndex::verify(this, fd->tTree, fd->type, fd->storedSize, fd->compareKeys,
                                                      fd->storedOffset, &count);
            if (!problem.empty()) return std::string(fd->qualifiedName) + ": " + problem;
            if (count != chain.size()) return std::string(fd->qualifiedName) + ": the tree holds " + std::to_string(count) + " records";
            std::multiset<oid_t> inTree;
            dbIndexSearch all;
            all.keyField = fd;
            all.keyType = fd->type;
            all.keyOffset = fd->storedOffset;
            all.acceptContext = &inTree;
            all.accept = [](dbIndexSearch& s, oid_t oid) {
                static_cast<std::multiset<oid_t>*>(s.acceptContext)->insert(oid);
                return true;
            };
            dbTreeIndex::traverseAscending(this, fd->tTree, all);
            if (inTree != std::multiset<oid_t>(chain.begin(), chain.end())) return std::string(fd->qualifiedName) + ": the tree holds other records";
        }
        return "";
    }

    // The oids of a reference or array-of-references field of a stored record.
    std::vector<oid_t> references(oid_t oid, const dbFieldDescriptor* fd) {
        const char* rec = this->get(oid);
        std::vector<oid_t> result;
        if (fd->type == dbField::tpArray) {
            dbVarying pair;
            std::memcpy(&pair, rec + fd->storedOffset, 8);
            for (uint32_t i = 0; i < pair.size; i++) {
                oid_t v;
                std::memcpy(&v, rec + pair.offs + 4 * i, 4);
                result.push_back(v);
            }
        } else {
            oid_t v;
            std::memcpy(&v, rec + fd->storedOffset, 4);
            result.push_back(v);
        }
        return result;
    }

    // Every non-null reference of `table`'s inverse fields is answered by its target's inverse field, and
    // refers to a live record. Returns what is wrong, or "".
    std::string checkInverses(const dbTableDescriptor& table) {
        for (oid_t r : rows(table)) {
            for (dbFieldDescriptor* fd = table.inverseChain; fd != nullptr; fd = fd->inverseChainNext) {
                for (oid_t target : references(r, fd)) {
                    if (target == 0 || target == r) continue;
                    if (isFree(target) || (entry(target) & dbInternalObjectMarker) != 0) {
                        return std::string(fd->qualifiedName) + " of " + std::to_string(r) + " refers to a missing record";
                    }
                    std::vector<oid_t> back = references(target, fd->inverseField);
                    if (std::find(back.begin(), back.end(), r) == back.end()) {
                        return std::string(fd->qualifiedName) + " of " + std::to_string(r) + " -> " + std::to_string(target) +
                               " has no way back";
                    }
                }
            }
        }
        return "";
    }

protected:
    // Called before the rows are read: a database opened for real takes the shared lock here.
    virtual void holdLock() {}
};

class RecordDb : public RecordChecks<SpaceDb> {
public:
    RecordDb(const std::string& path = "/dev/zero", uint32_t initSize = 1024 * 1024)
        : RecordChecks<SpaceDb>(initSize, 1024 * 1024, 64 * 1024, path) {
        opened = true;
    }
    ~RecordDb() override { opened = false; }

    using dbDatabase::appendRow;
    using dbDatabase::get;
    using dbDatabase::relocateRecord;
    using dbDatabase::releaseInternalObject;
    using dbDatabase::unchangedSinceCommit;
    using dbDatabase::unlinkRow;

    // Writes the table record of `table` into the Metatable and gives its tree-indexed fields new T-trees.
    void attach(dbTableDescriptor& table) {
        for (dbFieldDescriptor* fd = table.indexedChain; fd != nullptr; fd = fd->treeChainNext) {
            fd->tTree = fd->type == dbField::tpRectangle ? dbRectIndex::create(this) : dbTreeIndex::create(this);
        }
        for (dbFieldDescriptor* fd = table.hashedChain; fd != nullptr; fd = fd->hashChainNext) {
            fd->hashTable = dbHashIndex::create(this);
        }
        const size_t size = 52 + 44 * size_t(table.fieldCount) + table.tableRecordSize();
        const oid_t id = allocateOids(1);
        char* rec = appendRow(dbMetaTableId, id, uint32_t(size));
        table.writeTableRecord(reinterpret_cast<unsigned char*>(rec));
        table.tableId = id;
    }

    // The working root becomes committed, after the space of every committed object that the transaction
    // replaced or freed was released (repeated, since releasing changes bitmap pages, whose copies go too).
    void commitStandIn() {
        const uint32_t* committed = index[header->currentRoot];
        std::vector<bool> released(committedIndexSize, false);
        for (bool again = true; again;) {
            again = false;
            for (oid_t i = 0; i < committedIndexSize; i++) {
                const uint32_t c = committed[i];
                if (released[i] || c == currIndex[i] || (c & dbFreeHandleMarker) != 0) continue;
                const uint32_t marker = c & dbInternalObjectMarker;
                const offs_t pos = c & ~dbInternalObjectMarker;
                const uint32_t size = marker != 0 ? dbInternalObjectSize[marker]
                                                  : reinterpret_cast<const dbRecord*>(baseAddress() + pos)->size;
                freeSpace(pos, size);
                released[i] = true;
                again = true;
            }
        }
        pretendCommit();
    }
};

// A database opened for real (the open protocol, schema loading, the real commit and rollback) with the same
// checks. Tables are attached by loading the schema once their descriptors exist.
class OpenedRecordDb : public RecordChecks<dbDatabase> {
public:
    explicit OpenedRecordDb(uint32_t initSize = 4 * 1024 * 1024)
        : RecordChecks<dbDatabase>(dbAllAccess, initSize, 1024 * 1024, 64 * 1024, 1) {}

    using dbDatabase::getRow;

    // Attaches every registered descriptor not attached yet (`table` among them) by loading the schema.
    void attach(dbTableDescriptor& table) {
        if (lookupTable(&table) == nullptr && !loadSchema(true)) throw dbException(dbDatabaseOpenError, "schema not loaded");
        if (lookupTable(&table) == nullptr || table.tableId == 0) throw dbException(dbDatabaseOpenError, "table not attached");
    }

    // The handles of the working index.
    uint32_t count() {
        holdLock();
        return currIndexSize;
    }
    // Whether the working bitmap marks the quantum at pos, every quantum of [pos, pos + size), none of them;
    // the bitmap as the transaction sees it (a small transaction keeps the pages it changed in memory).
    bool taken(uint64_t pos) {
        holdLock();
        const oid_t page = dbBitmapPageOf(offs_t(pos));
        if (currIndex[page] == dbFreeHandleMarker) return false;
        return (bitmapBits(page)[dbBitmapByteOf(offs_t(pos))] >> dbBitmapBitOf(offs_t(pos))) & 1;
    }
    bool allTaken(uint64_t pos, uint64_t size) {
        return quantaTaken([this](uint64_t p) { return taken(p); }, pos, size, true);
    }
    bool noneTaken(uint64_t pos, uint64_t size) {
        return quantaTaken([this](uint64_t p) { return taken(p); }, pos, size, false);
    }

    // The integrity check of the mapped file as it stands.
    dbIntegrityReport integrity(bool quiescent) {
        holdLock();
        return dbCheckIntegrity(static_cast<const char*>(file->getAddress()), file->getSize(), quiescent);
    }

protected:
    void holdLock() override {
        if (!getThreadContext()->holdsLock() && !acquireLock(0)) throw dbException(dbDatabaseOpenError, "no read lock");
    }
};

}  // namespace orvex::testing
