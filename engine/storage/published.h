// A value that one thread may change while other threads of the process read it.
//
// The database's view of its object index (the index pointers and handle counts) is pointed anew by whichever
// thread takes the lock, and by a commit once it has brought the new working index in line, while threads
// that already hold a shared lock keep reading it. Each store publishes (release) what was written before it,
// and each load sees that (acquire): a reader that finds the new pointer also finds the index behind it
// filled. It reads and writes like the plain value (and indexes like the pointer), so code that uses it keeps
// its form; on the usual processors the loads and stores cost what plain ones do.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

namespace orvex {

template <class T>
class dbPublished {
public:
    dbPublished(T v = T()) : value(v) {}
    dbPublished(const dbPublished&) = delete;
    dbPublished& operator=(const dbPublished& other) { return *this = T(other); }

    operator T() const { return value.load(std::memory_order_acquire); }
    T load() const { return value.load(std::memory_order_acquire); }
    dbPublished& operator=(T v) {
        value.store(v, std::memory_order_release);
        return *this;
    }
    // Stores v unless the value is v already: a re-pointing that changes nothing writes nothing.
    void update(T v) {
        if (load() != v) value.store(v, std::memory_order_release);
    }
    dbPublished& operator+=(T n) requires std::is_integral_v<T> { return *this = T(load() + n); }
    dbPublished& operator-=(T n) requires std::is_integral_v<T> { return *this = T(load() - n); }

    template <class U = T>
    std::remove_pointer_t<U>& operator[](size_t i) const requires std::is_pointer_v<U> {
        return load()[i];
    }

private:
    std::atomic<T> value;
};

}  // namespace orvex
