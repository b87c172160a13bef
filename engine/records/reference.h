// References between records: one object id naming a record of a known table.
//
// A reference is a plain value: copied, assigned and compared by its oid; 0 is the null reference. Its stored
// form is the 4-byte oid, and its member form has exactly that size, so arrays of references keep the same
// layout in the record object and in the stored record. Safe to use from any thread as a value.
#pragma once

#include <cstdint>

namespace orvex {

// An object handle: index into the database's object index; 0 is never a record.
typedef uint32_t oid_t;

// A reference whose table is not known to the compiler.
class dbAnyReference {
public:
    dbAnyReference(oid_t oid = 0) : oid(oid) {}

    oid_t getOid() const { return oid; }
    oid_t objectId() const { return oid; }
    bool isNull() const { return oid == 0; }

    friend bool operator==(const dbAnyReference& a, const dbAnyReference& b) { return a.oid == b.oid; }
    friend bool operator!=(const dbAnyReference& a, const dbAnyReference& b) { return a.oid != b.oid; }

protected:
    oid_t oid;
};

// A reference to a record of type T (T describes itself as a table).
template <class T>
class dbReference : public dbAnyReference {
public:
    dbReference(oid_t oid = 0) : dbAnyReference(oid) {}
};

static_assert(sizeof(dbReference<int>) == 4 && alignof(dbReference<int>) == 4,
              "a reference must have the layout of its stored oid");

}  // namespace orvex
