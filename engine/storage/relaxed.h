// A value that one thread may change while other threads of the process read it.
//
// The database's view of its object index (the index pointers and handle counts) is pointed anew by whichever
// thread takes the lock, while threads that already hold a shared lock keep reading it. The values they can
// see are all valid for them (a re-pointing never moves what a reader's transaction reads), so no ordering is
// needed, only that each load and store is whole: the value is a relaxed atomic. It reads and writes like the
// plain value (and indexes like the pointer), so code that uses it keeps its form.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

namespace orvex {

template <class T>
class dbRelaxed {
public:
    dbRelaxed(T v = T()) : value(v) {}
    dbRelaxed(const dbRelaxed&) = delete;
    dbRelaxed& operator=(const dbRelaxed& other) { return *this = T(other); }

    operator T() const { return value.load(std::memory_order_relaxed); }
    T load() const { return value.load(std::memory_order_relaxed); }
    dbRelaxed& operator=(T v) {
        value.store(v, std::memory_order_relaxed);
        return *this;
    }
    // Stores v unless the value is v already: a re-pointing that changes nothing writes nothing.
    void update(T v) {
        if (load() != v) value.store(v, std::memory_order_relaxed);
    }
    dbRelaxed& operator+=(T n) requires std::is_integral_v<T> { return *this = T(load() + n); }
    dbRelaxed& operator-=(T n) requires std::is_integral_v<T> { return *this = T(load() - n); }

    template <class U = T>
    std::remove_pointer_t<U>& operator[](size_t i) const requires std::is_pointer_v<U> {
        return load()[i];
    }

private:
    std::atomic<T> value;
};

}  // namespace orvex
