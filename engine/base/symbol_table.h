// The engine-wide table of interned names.
//
// Every name the engine compares (field and table names, identifiers read by the query scanner, keywords) is
// interned here once, so that equal names are the same pointer and a lookup by name is a pointer comparison.
// The table is created on first use, so static initialisers may intern names in any order; entries live until
// program exit. All operations are safe from any thread (one mutex guards lookup and insertion together).
#pragma once

#include <cstdint>
#include <mutex>

namespace orvex {

class dbSymbolTable {
public:
    static constexpr unsigned hashTableSize = 1009;

    // Interns `name`. When an entry with the same text exists, `name` is replaced by the interned pointer, the
    // entry's token code is raised to `tkn` when that is larger, and the entry's code is returned. Otherwise a
    // new entry is made: with `allocate` the text is copied and `name` replaced by the copy, else the entry keeps
    // the caller's text, which must then outlive the program's use of it; `tkn` is stored and returned.
    static int add(const char*& name, int tkn, bool allocate = true);
    static int add(char*& name, int tkn, bool allocate = true) {
        const char* p = name;
        int code = add(p, tkn, allocate);
        name = const_cast<char*>(p);
        return code;
    }

    // The interned pointer of `name` (interning it with a copy when new).
    static const char* intern(const char* name) {
        add(name, 0, true);
        return name;
    }

    // The 32-bit hash of a name: h = h * 31 + byte, over unsigned bytes.
    static uint32_t hash(const char* name);

    ~dbSymbolTable();

private:
    struct Entry {
        Entry* next;
        const char* name;
        uint32_t hash;
        int tkn;
        bool ownsText;
    };

    dbSymbolTable() = default;
    static dbSymbolTable& instance();

    std::mutex mutex;
    Entry* buckets[hashTableSize] = {};
};

}  // namespace orvex
