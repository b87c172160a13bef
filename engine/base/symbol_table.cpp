// The interned-name table (see base/symbol_table.h).
#include "base/symbol_table.h"

#include <cstring>

namespace orvex {

dbSymbolTable& dbSymbolTable::instance() {
    // Constructed on first use: a static descriptor interning its name during static initialisation finds the
    // table ready, and the table outlives every object whose construction used it.
    static dbSymbolTable table;
    return table;
}

uint32_t dbSymbolTable::hash(const char* name) {
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; p++) h = h * 31 + *p;
    return h;
}

int dbSymbolTable::add(const char*& name, int tkn, bool allocate) {
    dbSymbolTable& table = instance();
    uint32_t h = hash(name);
    Entry*& bucket = table.buckets[h % hashTableSize];
    std::lock_guard<std::mutex> guard(table.mutex);
    for (Entry* e = bucket; e != nullptr; e = e->next) {
        if (e->hash == h && std::strcmp(e->name, name) == 0) {
            name = e->name;
            if (tkn > e->tkn) e->tkn = tkn;
            return e->tkn;
        }
    }
    Entry* e = new Entry{bucket, name, h, tkn, false};
    if (allocate) {
        size_t size = std::strlen(name) + 1;
        char* copy = new char[size];
        std::memcpy(copy, name, size);
        e->name = copy;
        e->ownsText = true;
        name = copy;
    }
    bucket = e;
    return tkn;
}

dbSymbolTable::~dbSymbolTable() {
    for (Entry*& head : buckets) {
        while (head != nullptr) {
            Entry* e = head;
            head = e->next;
            if (e->ownsText) delete[] e->name;
            delete e;
        }
    }
}

}  // namespace orvex
