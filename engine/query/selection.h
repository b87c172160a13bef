// dbSelection: the object ids a cursor's select found, in order, in a chain of 1024-oid segments.
//
// The query executor appends to it (through the cursor, which applies the LIMIT offset and count, the selection
// limit and duplicate elimination), sorts it by ORDER BY keys, reverses it and cuts it to a LIMIT.
// Appending never moves earlier oids; a sort copies them once into an array and back. A selection belongs to
// one cursor and is used by one thread; sorts on different threads do not interfere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/layout.h"

namespace orvex {

class dbDatabase;
struct dbOrderKey;

class dbSelection {
public:
    static constexpr uint32_t segmentSize = 1024;

    struct segment {
        segment* prev = nullptr;
        segment* next = nullptr;
        uint32_t nRows = 0;  // oids held, 0 to segmentSize
        oid_t rows[segmentSize];
    };

    segment* first = nullptr;
    segment* last = nullptr;
    segment* curr = nullptr;  // the cursor's position, or none
    uint32_t nRows = 0;       // oids appended since the last reset
    uint32_t pos = 0;         // index of the current oid in curr

    dbSelection() = default;
    dbSelection(const dbSelection&) = delete;
    dbSelection& operator=(const dbSelection&) = delete;
    ~dbSelection() {
        reset();
        delete spare;
    }

    // Appends oid at the end, starting a new segment when the last one is full.
    void append(oid_t oid);
    void add(oid_t oid) { append(oid); }
    // Frees every segment but one, kept for the next select; back to the empty state.
    void reset();
    // Reverses the order of all oids; the current segment and position are left alone.
    void reverseOrder();
    // Keeps at most count oids from position offset on, moved to the front; frees the segments left empty.
    void keepRange(uint32_t offset, uint32_t count);
    // Sorts the oids by the ORDER BY keys (records read through db; error 14 for a freed record).
    void sortByKeys(dbDatabase* db, const dbOrderKey* keys);
    // Moves the segments of other onto the end of this selection; other is left empty.
    void takeOver(dbSelection& other);

    // Positions curr/pos on row n (from 0); false, position unchanged, when there is no such row.
    bool seek(uint32_t n);
    // The oid at the current position (curr must be set).
    oid_t current() const { return curr->rows[pos]; }

    // All oids in order (tests and diagnostics).
    std::vector<oid_t> toVector() const;

private:
    // An empty segment: the one kept by reset, else a new one.
    segment* newSegment();
    // The segment reset kept, so that a cursor selecting one record after another allocates nothing.
    segment* spare = nullptr;

public:

    // The order of records a and b by the keys: negative, 0 or positive. A key with an expression compares
    // the expression's values, a key with a field the field's stored values (strings and arrays by the
    // field's key comparison); a descending key negates. Reals: 0 when equal, 1 when a is greater, else -1
    // (so a NaN on either side gives -1). Texts compare by bytes or 16-bit units. A key of a type that has
    // no order fails dbEnsure.
    static int compareRecords(dbDatabase* db, oid_t a, oid_t b, const dbOrderKey* keys);
};

// Sorts n oids with compare(a, b) (negative, 0, positive). An array already in order costs one pass, a
// reverse-ordered one is reversed; otherwise a quicksort with a median of three and a depth budget that
// falls back to heapsort, pieces of up to 50 finished by insertion sort. Every scan is bounded by the
// piece, so a comparison that is not a consistent order (NaN keys) never makes it leave the array; the
// result is then some permutation of the input. Not stable.
void dbSortOids(oid_t* a, size_t n, int (*compare)(oid_t, oid_t, void*), void* context);

}  // namespace orvex
