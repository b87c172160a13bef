// How a record type describes itself to the engine.
//
// A record type lists its stored fields once, inside its own definition:
//
//     struct Voucher {
//         dbReference<AccCat> accCat;
//         char16_t* description;
//         double value;
//         dbReference<GeneralLedger> generalLedger;
//
//         ORVEX_DESCRIBE(Voucher,
//                        ORVEX_FIELD(accCat),
//                        ORVEX_FIELD(description),
//                        ORVEX_FIELD(value),
//                        ORVEX_RELATION(generalLedger, vouchers))
//     };
//
// and becomes a table through one dbTypedTable<Voucher> object (static for the program, or scoped in tests).
// The describe list is in field order: the stored record follows it. The member's type chooses its describer at
// compile time: a member of a type the engine cannot store does not compile, and neither does a method field
// whose result the query language cannot use. Member offsets, sizes and alignments are taken from the compiler
// (this platform's layout); the stored layout never depends on them.
//
// Field macros (all take the member's name):
//   ORVEX_FIELD(m)                a stored member without flags
//   ORVEX_KEY(m, flags)           with index flags (HASH_INDEX, TREE_INDEX, NOCASE_INDEX, AUTO_INCREMENT)
//   ORVEX_RELATION(m, inverse)    a reference or array of references whose inverse field is `inverse`
//   ORVEX_OWNER(m, inverse)       the same with OWNER: removing this record removes the referenced ones
//   ORVEX_METHOD(m)               a method field: a const method without arguments; after the stored fields
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "base/symbol_table.h"
#include "records/array.h"
#include "records/descriptor.h"
#include "records/rectangle.h"
#include "records/reference.h"

namespace orvex {

template <class T>
inline constexpr bool dbUnsupportedType = false;

template <class T>
struct dbReferenceTraits {
    static constexpr bool isReference = false;
};
template <class T>
struct dbReferenceTraits<dbReference<T>> {
    static constexpr bool isReference = true;
    typedef T Target;
};

template <class T>
struct dbArrayTraits {
    static constexpr bool isReferenceArray = false;
};
template <class T>
struct dbArrayTraits<dbArray<dbReference<T>>> {
    static constexpr bool isReferenceArray = true;
    typedef T Target;
};

template <class T>
concept dbDescribedType = requires {
    { T::describeFields() } -> std::same_as<dbFieldDescriptor*>;
    { T::dbTableName() } -> std::convertible_to<const char*>;
};

template <class T>
struct dbRawBinaryTraits {
    static constexpr bool isRaw = false;
};
template <size_t N>
struct dbRawBinaryTraits<unsigned char[N]> {
    static constexpr bool isRaw = true;
};
template <size_t N>
struct dbRawBinaryTraits<std::byte[N]> {
    static constexpr bool isRaw = true;
};

// The member types a record can store; describeMember rejects any other at compile time.
template <class T>
concept dbStorableMember =
    std::is_same_v<T, bool> || std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t> ||
    std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, double> || std::is_same_v<T, char*> || std::is_same_v<T, const char*> ||
    std::is_same_v<T, char16_t*> || std::is_same_v<T, const char16_t*> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, std::u16string> || dbReferenceTraits<T>::isReference || dbArrayTraits<T>::isReferenceArray ||
    std::is_same_v<T, dbRectangle> || dbRawBinaryTraits<T>::isRaw || dbDescribedType<T>;

// Makes the field a reference to records of T.
template <class T>
void describeReferenceField(dbFieldDescriptor* fd) {
    static_assert(dbDescribedType<T>, "a reference must point to a record type that describes itself");
    fd->type = fd->memberType = dbField::tpReference;
    fd->targetTableName = dbSymbolTable::intern(T::dbTableName());
    fd->targetTable = dbTableDescriptor::findRegistered(fd->targetTableName);
    fd->storedSize = 4;
    fd->storedAlignment = 4;
    fd->componentList = nullptr;
}

// Makes the field an array of references to records of T, with its element "[]".
template <class T>
void describeArrayField(dbFieldDescriptor* fd) {
    fd->type = fd->memberType = dbField::tpArray;
    fd->storedSize = 8;
    fd->storedAlignment = 4;
    fd->resizeArray = &dbArray<dbReference<T>>::resize;
    fd->compareKeys = dbCompareReferenceArrays;
    dbFieldDescriptor* element = new dbFieldDescriptor("[]", 0, sizeof(dbReference<T>), 0);
    element->memberAlignment = alignof(dbReference<T>);
    describeReferenceField<T>(element);
    fd->componentList = element;
    fd->elementSize = 4;
}

// Sets the type codes (and the stored form) of a field by the member's type T.
template <class T>
void describeField(dbFieldDescriptor* fd) {
    if constexpr (std::is_same_v<T, bool>) {
        fd->setScalarType(dbField::tpBoolean, 1);
    } else if constexpr (std::is_same_v<T, int8_t>) {
        fd->setScalarType(dbField::tpInt1, 1);
    } else if constexpr (std::is_same_v<T, int16_t>) {
        fd->setScalarType(dbField::tpInt2, 2);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        fd->setScalarType(dbField::tpInt4, 4);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        fd->setScalarType(dbField::tpInt8, 8);
    } else if constexpr (std::is_same_v<T, float>) {
        fd->setScalarType(dbField::tpReal4, 4);
    } else if constexpr (std::is_same_v<T, double>) {
        fd->setScalarType(dbField::tpReal8, 8);
    } else if constexpr (std::is_same_v<T, char*> || std::is_same_v<T, const char*>) {
        fd->setStringType(dbField::tpString);
    } else if constexpr (std::is_same_v<T, char16_t*> || std::is_same_v<T, const char16_t*>) {
        fd->setWStringType(dbField::tpWString);
    } else if constexpr (std::is_same_v<T, std::string>) {
        fd->setStringType(dbField::tpStdString);
    } else if constexpr (std::is_same_v<T, std::u16string>) {
        fd->setWStringType(dbField::tpStdWString);
    } else if constexpr (dbReferenceTraits<T>::isReference) {
        describeReferenceField<typename dbReferenceTraits<T>::Target>(fd);
    } else if constexpr (dbArrayTraits<T>::isReferenceArray) {
        describeArrayField<typename dbArrayTraits<T>::Target>(fd);
    } else if constexpr (std::is_same_v<T, dbRectangle>) {
        fd->type = fd->memberType = dbField::tpRectangle;
        fd->storedSize = 16;
        fd->storedAlignment = 4;
    } else if constexpr (dbRawBinaryTraits<T>::isRaw) {
        fd->type = fd->memberType = dbField::tpRawBinary;
        fd->storedSize = int(sizeof(T));
        fd->storedAlignment = 1;
    } else if constexpr (dbDescribedType<T>) {
        fd->type = fd->memberType = dbField::tpStruct;
        fd->componentList = T::describeFields();
    } else {
        static_assert(dbUnsupportedType<T>, "this member type cannot be stored in a record");
    }
}

// A stored member at `offset` of its record or structure.
template <class C, class M>
dbFieldDescriptor* describeMember(const char* name, M C::*, size_t offset, int flags, const char* inverse) {
    static_assert(dbStorableMember<std::remove_cv_t<M>>, "this member type cannot be stored in a record");
    dbFieldDescriptor* fd = new dbFieldDescriptor(name, offset, sizeof(M), flags, inverse);
    fd->memberAlignment = int(alignof(M));
    describeField<std::remove_cv_t<M>>(fd);
    return fd;
}

// The code of a method result type; wide strings give tpWStringMethod, other results type + 10.
template <class R>
constexpr int dbMethodCode() {
    if constexpr (std::is_same_v<R, bool>) return dbField::tpBooleanMethod;
    else if constexpr (std::is_same_v<R, int8_t>) return dbField::tpInt1Method;
    else if constexpr (std::is_same_v<R, int16_t>) return dbField::tpInt2Method;
    else if constexpr (std::is_same_v<R, int32_t>) return dbField::tpInt4Method;
    else if constexpr (std::is_same_v<R, int64_t>) return dbField::tpInt8Method;
    else if constexpr (std::is_same_v<R, float>) return dbField::tpReal4Method;
    else if constexpr (std::is_same_v<R, double>) return dbField::tpReal8Method;
    else if constexpr (std::is_same_v<R, char*> || std::is_same_v<R, const char*>) return dbField::tpStringMethod;
    else if constexpr (dbReferenceTraits<R>::isReference) return dbField::tpReferenceMethod;
    else if constexpr (std::is_same_v<R, char16_t*> || std::is_same_v<R, const char16_t*>) {
        return dbField::tpWStringMethod;
    } else {
        static_assert(dbUnsupportedType<R>, "a method field must return bool, an integer, a real, a text or a reference");
        return dbField::tpUndefined;
    }
}

// A method field of structure T returning R: computed from the stored components when a query evaluates it.
template <class T, class R>
dbFieldDescriptor* describeMethodField(const char* name, R (T::*method)() const) {
    static_assert(std::is_default_constructible_v<T>, "a structure with method fields must be default-constructible");
    dbFieldDescriptor* fd = new dbFieldDescriptor(name);
    fd->type = fd->memberType = dbMethodCode<R>();
    fd->trampoline = new dbMethodTrampoline<T, R>(fd, method);
    return fd;
}

// Chains describers in declaration order: the first one heads the list.
inline dbFieldDescriptor* dbFieldList(std::initializer_list<dbFieldDescriptor*> fields) {
    dbFieldDescriptor* head = nullptr;
    for (dbFieldDescriptor* fd : fields) head = head == nullptr ? fd : head->append(fd);
    return head;
}

// The table of record type T: registered while it lives.
template <class T>
class dbTypedTable : public dbTableDescriptor {
public:
    static_assert(dbDescribedType<T>, "a table's record type must describe itself (ORVEX_DESCRIBE)");
    explicit dbTypedTable(dbDatabase* database = nullptr)
        : dbTableDescriptor(T::dbTableName(), database, sizeof(T), &T::describeFields) {}
};

}  // namespace orvex

#define ORVEX_DESCRIBE(Type, ...)                                      \
    static constexpr const char* dbTableName() { return #Type; }      \
    static ::orvex::dbFieldDescriptor* describeFields() {             \
        using dbSelf = Type;                                           \
        return ::orvex::dbFieldList({__VA_ARGS__});                    \
    }

#define ORVEX_FIELD(m) ::orvex::describeMember(#m, &dbSelf::m, offsetof(dbSelf, m), 0, nullptr)
#define ORVEX_KEY(m, flags) ::orvex::describeMember(#m, &dbSelf::m, offsetof(dbSelf, m), (flags), nullptr)
#define ORVEX_RELATION(m, inverse) ::orvex::describeMember(#m, &dbSelf::m, offsetof(dbSelf, m), 0, #inverse)
#define ORVEX_OWNER(m, inverse) \
    ::orvex::describeMember(#m, &dbSelf::m, offsetof(dbSelf, m), ::orvex::OWNER, #inverse)
#define ORVEX_METHOD(m) ::orvex::describeMethodField(#m, &dbSelf::m)
