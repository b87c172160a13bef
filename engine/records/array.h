// Arrays inside records, and the engine's byte-array view.
//
// A dbArray<T> member holds {length, items, capacity}: capacity counts the elements the array owns, and is 0
// when the items belong to someone else (after a fetch they point into the stored record). The destructor frees
// owned storage only. An array that points into a stored record is never written in place: its first change
// copies the elements into owned storage, and only a cursor's update writes them back. An index outside the
// bounds is a programming error, reported as error 13 with the failed condition and its line. An array is used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/exception.h"
#include "records/reference.h"

// Raises error 13 "records/array.h:<condition>" with the line when the condition does not hold.
#define dbArrayCheck(condition) \
    ((condition) ? (void)0 : throw ::orvex::dbException(::orvex::dbAssertionFailed, "array.h:" #condition, __LINE__))

namespace orvex {

// The type-free view of an array member; the key comparison of array fields works on it.
struct dbAnyArray {
    uint32_t len = 0;
    void* items = nullptr;
    uint32_t capacity = 0;
};

template <class T>
class dbArray : public dbAnyArray {
public:
    dbArray() = default;
    dbArray(const dbArray&) = delete;
    dbArray& operator=(const dbArray&) = delete;
    ~dbArray() { release(); }

    size_t length() const { return len; }
    T* get() { return static_cast<T*>(items); }
    const T* get() const { return static_cast<const T*>(items); }

    // The element at index, which must be below the length.
    const T& at(size_t index) const {
        dbArrayCheck(index < len);
        return get()[index];
    }
    const T& operator[](size_t index) const { return at(index); }

    // Inserts value before the element at index (index == length appends); index must not exceed the length.
    // Owned storage with room takes it in place; otherwise the elements move to new owned storage of twice the
    // length (8 for an empty array), null elements filling the rest.
    void insertAt(const T& value, size_t index) {
        dbArrayCheck(index <= len);
        if (len < capacity) {
            moveItems(get() + index + 1, get() + index, len - index);
            get()[index] = value;
        } else {
            size_t newCapacity = len == 0 ? 8 : size_t(len) * 2;
            T* storage = new T[newCapacity]();
            copyItems(storage, get(), index);
            storage[index] = value;
            copyItems(storage + index + 1, get() + index, len - index);
            release();
            items = storage;
            capacity = static_cast<uint32_t>(newCapacity);
        }
        len += 1;
    }
    void append(const T& value) { insertAt(value, len); }

    // Removes the element at index, which must be below the length. Elements after it move down in owned
    // storage; borrowed storage is left untouched: removing its last element only shortens the array, removing
    // an inner one copies the others into owned storage of the new length.
    void remove(size_t index) {
        dbArrayCheck(index < len);
        uint32_t newLength = len - 1;
        if (index == newLength || capacity != 0) {
            moveItems(get() + index, get() + index + 1, newLength - index);
            len = newLength;
            return;
        }
        T* storage = new T[newLength]();
        copyItems(storage, get(), index);
        copyItems(storage + index, get() + index + 1, newLength - index);
        items = storage;  // the borrowed elements are not ours to free
        capacity = newLength;
        len = newLength;
    }

    // The element allocator of array fields: sets the length to n and frees previously owned storage. With
    // external storage given (or n == 0) the array refers to it and owns nothing; otherwise it owns n new
    // default (null) elements.
    static void resize(dbAnyArray* any, void* external, size_t n) {
        auto* array = static_cast<dbArray*>(any);
        array->release();
        array->len = static_cast<uint32_t>(n);
        if (external != nullptr || n == 0) {
            array->items = external;
            array->capacity = 0;
        } else {
            T* storage = new T[n]();
            array->items = storage;
            array->capacity = static_cast<uint32_t>(n);
        }
    }

    // Copies n elements to other storage, ascending.
    static void copyItems(T* target, const T* source, size_t n) {
        for (size_t i = 0; i < n; i++) target[i] = source[i];
    }
    // Moves n elements inside one storage: ascending when the target lies below the source, else descending,
    // so overlapping ranges are safe.
    static void moveItems(T* target, const T* source, size_t n) {
        if (target < source) {
            for (size_t i = 0; i < n; i++) target[i] = source[i];
        } else {
            for (size_t i = n; i-- > 0;) target[i] = source[i];
        }
    }

protected:
    void release() {
        if (capacity != 0) delete[] static_cast<T*>(items);
        items = nullptr;
        capacity = 0;
    }
};

// The engine's byte-array view (ORDER BY keys compare through it): with allocate 0 it points at the data; else
// it owns a new block of allocate bytes (allocate must not be less than the length) holding a copy of them.
template <>
class dbArray<char> : public dbAnyArray {
public:
    dbArray() = default;
    dbArray(const char* data, size_t size, size_t allocate = 0) {
        len = static_cast<uint32_t>(size);
        if (allocate == 0) {
            items = const_cast<char*>(data);
            return;
        }
        dbArrayCheck(allocate >= size);
        char* storage = new char[allocate];
        if (size != 0) std::memcpy(storage, data, size);
        items = storage;
        capacity = static_cast<uint32_t>(allocate);
    }
    dbArray(const dbArray&) = delete;
    dbArray& operator=(const dbArray&) = delete;
    ~dbArray() {
        if (capacity != 0) delete[] static_cast<char*>(items);
    }

    size_t length() const { return len; }
    const char* get() const { return static_cast<const char*>(items); }
    char at(size_t index) const {
        dbArrayCheck(index < len);
        return get()[index];
    }
};

// Compares two arrays of references oid by oid as unsigned numbers; a prefix is smaller (length difference).
int dbCompareReferenceArrays(const void* a, const void* b, size_t unused);

}  // namespace orvex
