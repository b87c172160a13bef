// Arrays of references inside records.
//
// A dbArray<T> member holds {length, items, capacity}: capacity counts the elements the array owns, and is 0
// when the items belong to someone else (after a fetch they point into the stored record). The destructor frees
// owned storage only. An array is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "reference.h"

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
    const T& operator[](size_t i) const { return get()[i]; }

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
    // Moves n elements inside one storage, safe for overlapping ranges.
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

// Compares two arrays of references oid by oid as unsigned numbers; a prefix is smaller (length difference).
int dbCompareReferenceArrays(const void* a, const void* b, size_t unused);

}  // namespace orvex
