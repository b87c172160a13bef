// A database on a freshly laid-out file for the tests of the hash and rectangle indexes: records with one key
// field at offset 12 are made directly in the object space, and the space and handles in use can be compared
// before and after an index comes and goes.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "index/index_search.h"
#include "orvex.h"
#include "support/layout_maker.h"

namespace orvex::testing {

// The rectangle from (x0, y0) to (x1, y1).
inline dbRectangle R(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return dbRectangle{{x0, y0, x1, y1}}; }

class IndexDb : public SpaceDb {
public:
    static constexpr int keyOffset = 12;

    explicit IndexDb(const std::string& path = "/dev/zero", uint32_t initIndexSize = 0)
        : SpaceDb(0, 4 * 1024 * 1024, initIndexSize, path) {}

    // A record whose fixed key of n bytes lies at offset 12.
    oid_t addFixed(const void* key, size_t n) {
        const oid_t oid = newRecord(uint32_t(keyOffset + n));
        std::memcpy(at(working()[oid]) + keyOffset, key, n);
        return oid;
    }
    template <class T>
    oid_t addValue(const T& value) {
        return addFixed(&value, sizeof value);
    }
    // A record whose text (narrow or wide, with its terminator) is its varying part.
    oid_t addVarying(const void* units, uint32_t count, uint32_t unitSize) {
        const uint32_t size = keyOffset + 8 + count * unitSize;
        const oid_t oid = newRecord(size);
        char* rec = at(working()[oid]);
        const dbVarying v{count, uint32_t(keyOffset + 8)};
        std::memcpy(rec + keyOffset, &v, sizeof v);
        std::memcpy(rec + keyOffset + 8, units, size_t(count) * unitSize);
        return oid;
    }
    oid_t addText(const std::string& text) { return addVarying(text.c_str(), uint32_t(text.size() + 1), 1); }
    oid_t addWide(const std::u16string& text) { return addVarying(text.c_str(), uint32_t(text.size() + 1), 2); }

    // Everything the working root holds: the taken quanta of every bitmap page and the state of every handle.
    struct Usage {
        std::vector<uint8_t> bits;
        std::vector<bool> handleFree;
        bool operator==(const Usage&) const = default;
    };
    Usage usage() {
        Usage u;
        for (oid_t page = dbBitmapId; page < dbFirstUserId && working()[page] != dbFreeHandleMarker; page++) {
            const uint8_t* bits = bitmapBits(page);  // as the transaction sees it
            u.bits.insert(u.bits.end(), bits, bits + dbPageSize);
        }
        for (oid_t oid = dbFirstUserId; oid < count(); oid++) u.handleFree.push_back((working()[oid] & dbFreeHandleMarker) != 0);
        return u;
    }
    // The usage as it would be with every handle from `handles` on free (handles are not given back to the end of
    // the index).
    Usage usageWithFreeTail(Usage u, size_t handles) {
        u.handleFree.resize(handles);
        while (u.handleFree.size() < count() - dbFirstUserId) u.handleFree.push_back(true);
        return u;
    }

    uint32_t entry(oid_t oid) { return working()[oid]; }
};

// A field descriptor for the key at offset 12, freed with its components.
struct FieldDeleter {
    void operator()(dbFieldDescriptor* fd) const { dbFieldDescriptor::destroyList(fd); }
};
using FieldPtr = std::unique_ptr<dbFieldDescriptor, FieldDeleter>;

inline FieldPtr keyField(int type, int size, int flags = HASH_INDEX) {
    FieldPtr fd(new dbFieldDescriptor("key", 0, size_t(size), flags));
    if (type == dbField::tpString) {
        fd->setStringType(dbField::tpString);
    } else if (type == dbField::tpWString) {
        fd->setWStringType(dbField::tpWString);
    } else {
        fd->setScalarType(type, size);
    }
    fd->storedOffset = IndexDb::keyOffset;
    fd->compareKeys = dbDefaultComparator(type, (flags & NOCASE_INDEX) != 0);
    return fd;
}

// Collects what an index search finds; stops after `limit` records when a limit is set.
struct Collector {
    std::vector<oid_t> found;
    size_t limit = 0;

    static bool add(dbIndexSearch& request, oid_t record) {
        auto* self = static_cast<Collector*>(request.acceptContext);
        self->found.push_back(record);
        return self->limit == 0 || self->found.size() < self->limit;
    }
    dbIndexSearch request(dbDatabase* db, const void* key, int code = 0, dbFieldDescriptor* field = nullptr) {
        dbIndexSearch r;
        r.db = db;
        r.lowKey = key;
        r.lowInclusive = code;
        r.keyField = field;
        r.accept = &Collector::add;
        r.acceptContext = this;
        return r;
    }
};

}  // namespace orvex::testing
