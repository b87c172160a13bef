// The selection of a cursor: segment chain, reversal, LIMIT cuts, the ORDER BY sort and its comparison, and
// the row positions a cursor seeks.
#include "query/selection.h"

#include <cstring>
#include <utility>

#include "base/exception.h"
#include "base/unaligned.h"
#include "query/compiled_query.h"
#include "query/evaluator.h"
#include "records/array.h"
#include "records/descriptor.h"
#include "records/key_compare.h"
#include "storage/database.h"

namespace orvex {

// ---- Segments ----

dbSelection::segment* dbSelection::newSegment() {
    if (spare == nullptr) return new segment;
    segment* s = spare;
    spare = nullptr;
    // A reused segment still holds its old oids; clearing the count is enough, because rows are
    // read only up to nRows.
    s->prev = s->next = nullptr;
    s->nRows = 0;
    return s;
}

void dbSelection::append(oid_t oid) {
    if (last == nullptr) {
        first = last = newSegment();
    } else if (last->nRows == segmentSize) {
        segment* s = newSegment();
        s->prev = last;
        last->next = s;
        last = s;
    }
    last->rows[last->nRows++] = oid;
    nRows += 1;
}

void dbSelection::reset() {
    for (segment* s = first; s != nullptr;) {
        segment* next = s->next;
        // One segment is held back as the spare, so a selection that is emptied and refilled can
        // start without an allocation; the others are freed.
        if (spare == nullptr) {
            spare = s;
        } else {
            delete s;
        }
        s = next;
    }
    first = last = curr = nullptr;
    nRows = 0;
    pos = 0;
}

void dbSelection::reverseOrder() {
    for (segment* s = first; s != nullptr;) {
        segment* next = s->next;
        std::swap(s->next, s->prev);
        // The guard also keeps nRows - 1 from wrapping on an empty segment. Together with the
        // swapped links, segments {1, 2, 3} and {4} become {4} and {3, 2, 1}.
        if (s->nRows > 1) {
            for (uint32_t i = 0, j = s->nRows - 1; i < j; i++, j--) std::swap(s->rows[i], s->rows[j]);
        }
        s = next;
    }
    std::swap(first, last);
}

void dbSelection::takeOver(dbSelection& other) {
    if (other.first == nullptr) return;
    if (last == nullptr) {
        first = other.first;
    } else {
        // The chains are joined without copying an oid, so the other selection's rows follow this
        // one's and a partly filled segment may end up in the middle. The other selection is then
        // emptied, which leaves each segment with one owner.
        last->next = other.first;
        other.first->prev = last;
    }
    last = other.last;
    nRows += other.nRows;
    other.first = other.last = other.curr = nullptr;
    other.nRows = 0;
    other.pos = 0;
}

void dbSelection::keepRange(uint32_t offset, uint32_t count) {
    if (offset == 0 && count >= nRows) return;
    if (offset >= nRows || count == 0) {
        reset();
        return;
    }
    // Written as a subtraction because offset + count could wrap for a very large count; offset <
    // nRows holds here, so the difference is at least 1.
    uint32_t keep = nRows - offset < count ? nRows - offset : count;
    // Find the segment and index of the oid at `offset`.
    segment* src = first;
    uint32_t skip = offset;
    // Ends inside the chain because offset < nRows. With segments of 3 and 4 rows and offset 4,
    // skip becomes 1 in the second segment, which is the fifth row.
    while (skip >= uint32_t(src->nRows)) {
        skip -= src->nRows;
        src = src->next;
    }
    uint32_t si = skip;
    // Move `keep` oids to the front, filling each destination segment to its former count.
    segment* dst = first;
    uint32_t di = 0;
    // Copying forward in place works because the destination never gets ahead of the source, so an
    // oid is overwritten only after it has been read. The counts must stay unchanged until the
    // loop ends, as both sides use them to find their segment boundaries.
    for (uint32_t moved = 0; moved < keep; moved++) {
        while (si == src->nRows) {
            src = src->next;
            si = 0;
        }
        while (di == dst->nRows) {
            dst = dst->next;
            di = 0;
        }
        dst->rows[di++] = src->rows[si++];
    }
    dst->nRows = di;
    for (segment* s = dst->next; s != nullptr;) {
        segment* next = s->next;
        // Clears the cursor's segment before it is freed. A cursor in a kept segment stays where
        // it is if its index is still filled, though the oid there may be another one now.
        if (s == curr) curr = nullptr;
        delete s;
        s = next;
    }
    dst->next = nullptr;
    last = dst;
    nRows = keep;
    if (curr != nullptr && pos >= curr->nRows) curr = nullptr;
    if (curr == nullptr) pos = 0;
}

bool dbSelection::seek(uint32_t n) {
    for (segment* s = first; s != nullptr; s = s->next) {
        if (n < uint32_t(s->nRows)) {
            curr = s;
            pos = n;
            return true;
        }
        // n becomes relative to the next segment: with segments of 3 and 4 rows, row 5 is index 2
        // of the second. When n lies beyond the end, curr and pos keep their former values.
        n -= s->nRows;
    }
    return false;
}

std::vector<oid_t> dbSelection::toVector() const {
    std::vector<oid_t> out;
    out.reserve(nRows);
    for (const segment* s = first; s != nullptr; s = s->next) out.insert(out.end(), s->rows, s->rows + s->nRows);
    return out;
}

// ---- Sorting ----

namespace {

struct Sorter {
    int (*compare)(oid_t, oid_t, void*);
    void* context;

    int cmp(oid_t a, oid_t b) const { return compare(a, b, context); }

    bool inOrder(const oid_t* a, size_t n) const {
        for (size_t i = 0; i + 1 < n; i++) {
            if (cmp(a[i], a[i + 1]) > 0) return false;
        }
        return true;
    }

    // Max-heap in which element 0 sits above element 1 and element i >= 1 above 2i and 2i + 1.
    void siftDown(oid_t* a, size_t pos, size_t size) const {
        oid_t v = a[pos];
        for (;;) {
            // The root has the single child 1, so the sibling test below is skipped for it; node 2
            // has the children 4 and 5. The sifted oid is held in v and written once, when its
            // place is found.
            size_t c = pos == 0 ? 1 : 2 * pos;
            if (c >= size) break;
            if (pos != 0 && c + 1 < size && cmp(a[c + 1], a[c]) > 0) c += 1;
            if (cmp(a[c], v) <= 0) break;
            a[pos] = a[c];
            pos = c;
        }
        a[pos] = v;
    }

    void heapSort(oid_t* a, size_t n) const {
        if (n < 2) return;
        // Starts at the last element that has a child and works back to the root, so both subtrees
        // are heaps when their parent is sifted. For n = 6 that is 2, 1, 0.
        for (size_t i = (n - 1) / 2 + 1; i-- > 0;) siftDown(a, i, n);
        for (size_t size = n; size > 1; size--) {
            std::swap(a[0], a[size - 1]);
            siftDown(a, 0, size - 1);
        }
    }

    void insertionSort(oid_t* a, size_t n) const {
        if (n < 2) return;
        size_t m = 1;
        for (size_t i = 2; i < n; i++) {
            if (cmp(a[i], a[m]) < 0) m = i;
        }
        // Puts the smallest element in front, which leaves a[0] and a[1] in order, so insertion
        // can start at index 2. {5, 3, 9, 1} becomes {1, 3, 9, 5}, and then only the 5 moves. The
        // swap can change the order of equal elements, so the sort is not stable.
        if (cmp(a[0], a[m]) > 0) std::swap(a[0], a[m]);
        for (size_t i = 2; i < n; i++) {
            oid_t v = a[i];
            size_t k = i;
            // k > 0: a comparison that is no order must not carry the element past the front.
            while (k > 0 && cmp(a[k - 1], v) > 0) {
                a[k] = a[k - 1];
                k -= 1;
            }
            a[k] = v;
        }
    }

    void quickSort(oid_t* a, size_t n, int budget) const {
        while (n > 50) {
            if (inOrder(a, n)) return;
            // The budget falls by one with each partition and is passed on by value, so it bounds
            // both recursion depth and repeated bad splits. A piece that uses it up is finished by
            // heap sort in n log n comparisons.
            if (budget == 0) {
                heapSort(a, n);
                return;
            }
            budget -= 1;
            // One step of the generator x * 69069 + 362437 from the seed 123456789, set anew per piece.
            const uint32_t random = uint32_t(123456789u * 69069u + 362437u);
            // k lies between 0 and n - 2, so the last element is not picked here and takes part in
            // the median below as itself.
            const size_t k = random % uint32_t(n - 1);
            std::swap(a[0], a[k]);
            // Median of three: a[1] <= a[0] <= a[n-1].
            if (cmp(a[1], a[0]) > 0) std::swap(a[0], a[1]);
            if (cmp(a[0], a[n - 1]) > 0) {
                std::swap(a[0], a[n - 1]);
                if (cmp(a[1], a[0]) > 0) std::swap(a[0], a[1]);
            }
            // The scans stop at the piece's ends as well as at the sentinels a[1] and a[n-1], which only
            // bound them when the comparison is a consistent order.
            size_t i = 1, j = n - 1;
            // Both scans also stop at elements equal to the pivot. That causes some needless swaps
            // but splits a piece full of equal keys near its middle instead of at one end.
            do i++; while (i < n - 1 && cmp(a[0], a[i]) > 0);
            do j--; while (j > 0 && cmp(a[j], a[0]) > 0);
            while (j > i) {
                std::swap(a[i], a[j]);
                do i++; while (i < n - 1 && cmp(a[0], a[i]) > 0);
                do j--; while (j > 0 && cmp(a[j], a[0]) > 0);
            }
            // a[j] is not above the pivot, so the swap puts the pivot in its final place j. The
            // right piece is sorted by recursion and the left one by the next round of the loop.
            std::swap(a[0], a[j]);
            quickSort(a + j + 1, n - j - 1, budget);
            n = j;
        }
        insertionSort(a, n);
    }
};

int bitLength(size_t n) {
    int bits = 0;
    while (n != 0) {
        bits += 1;
        n >>= 1;
    }
    return bits;
}

}  // namespace

void dbSortOids(oid_t* a, size_t n, int (*compare)(oid_t, oid_t, void*), void* context) {
    Sorter s{compare, context};
    if (n <= 1 || s.inOrder(a, n)) return;
    bool reversed = true;
    // Equal neighbours count as reversed too, so a descending run with ties is handled by one
    // linear reversal, which also turns the ties around.
    for (size_t i = 0; i + 1 < n && reversed; i++) reversed = s.cmp(a[i + 1], a[i]) <= 0;
    if (reversed) {
        for (size_t i = 0, j = n - 1; i < j; i++, j--) std::swap(a[i], a[j]);
        return;
    }
    // bitLength(1000) is 10, so a thousand oids may be partitioned 20 levels deep before heap sort
    // takes over.
    s.quickSort(a, n, 2 * bitLength(n));
}

namespace {

struct SortContext {
    dbDatabase* db;
    const dbOrderKey* keys;
};

int compareForSort(oid_t a, oid_t b, void* context) {
    auto* c = static_cast<SortContext*>(context);
    return dbSelection::compareRecords(c->db, a, b, c->keys);
}

}  // namespace

void dbSelection::sortByKeys(dbDatabase* db, const dbOrderKey* keys) {
    if (nRows < 2) return;
    // Sorting works on a flat copy, so if a comparison throws, the selection keeps its former
    // order. The result is written back by each segment's own count, leaving the segment
    // boundaries as they were.
    std::vector<oid_t> rows = toVector();
    SortContext context{db, keys};
    dbSortOids(rows.data(), rows.size(), compareForSort, &context);
    size_t k = 0;
    for (segment* s = first; s != nullptr; s = s->next) {
        std::memcpy(s->rows, rows.data() + k, sizeof(oid_t) * size_t(s->nRows));
        k += size_t(s->nRows);
    }
}

// ---- Comparison ----

namespace {

using unaligned::load;

// Compares instead of subtracting, because the difference of two 32 or 64 bit integers can
// overflow and come out with the wrong sign.
int threeWay(auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; }

// If either side is NaN the result is -1 whichever way round the two are passed. That is no
// consistent order, which is why the sort loops check their bounds as well as their sentinels.
int compareReals(double x, double y) { return x == y ? 0 : x > y ? 1 : -1; }


// A stored record as the comparison reads it: its bytes and size.
struct StoredRecord {
    const unsigned char* bytes;
    size_t size;
    oid_t oid;

    const unsigned char* field(dbDatabase* db, size_t offs, size_t n) const {
        // offs is tested first so that size - offs cannot wrap. In a record of 100 bytes, a 4 byte
        // field at 98 is caught because 4 > 2.
        if (offs > size || n > size - offs) db->corrupted("a field leaves its record", int(oid));
        return bytes + offs;
    }
    // The varying part {count, offset} at `offs`: its address, count units of unitSize bytes.
    const unsigned char* varying(dbDatabase* db, size_t offs, size_t unitSize, uint32_t& count) const {
        const unsigned char* pair = field(db, offs, 8);
        count = load<uint32_t>(pair);
        const uint32_t at = load<uint32_t>(pair + 4);
        // The product is taken in 64 bits: a damaged count of 2^31 with 2 byte units would wrap to
        // 0 in 32 bits and pass the test. The stored offset counts from the start of the record.
        if (at > size || uint64_t(count) * unitSize > size - at) {
            db->corrupted("a text or array leaves its record", int(oid));
        }
        return bytes + at;
    }
};

int compareFields(dbDatabase* db, const dbFieldDescriptor* fd, const StoredRecord& ra, const StoredRecord& rb) {
    const size_t offs = size_t(fd->storedOffset);
    switch (fd->type) {
        case dbField::tpBoolean:
            return int(*ra.field(db, offs, 1)) - int(*rb.field(db, offs, 1));
        case dbField::tpInt1:
            // The bytes are unsigned in memory, so the cast restores the sign: 0xFF must sort as
            // -1, below 0. Subtracting as int cannot overflow for one and two byte fields.
            return int(int8_t(*ra.field(db, offs, 1))) - int(int8_t(*rb.field(db, offs, 1)));
        case dbField::tpInt2:
            return int(load<int16_t>(ra.field(db, offs, 2))) - int(load<int16_t>(rb.field(db, offs, 2)));
        case dbField::tpInt4:
            return threeWay(load<int32_t>(ra.field(db, offs, 4)), load<int32_t>(rb.field(db, offs, 4)));
        case dbField::tpInt8:
            return threeWay(load<int64_t>(ra.field(db, offs, 8)), load<int64_t>(rb.field(db, offs, 8)));
        case dbField::tpReal4:
            return compareReals(load<float>(ra.field(db, offs, 4)), load<float>(rb.field(db, offs, 4)));
        case dbField::tpReal8:
            return compareReals(load<double>(ra.field(db, offs, 8)), load<double>(rb.field(db, offs, 8)));
        case dbField::tpReference:
            return threeWay(load<uint32_t>(ra.field(db, offs, 4)), load<uint32_t>(rb.field(db, offs, 4)));
        case dbField::tpString:
        case dbField::tpWString: {
            const size_t unit = fd->type == dbField::tpString ? 1 : 2;
            uint32_t na, nb;
            const unsigned char* ta = ra.varying(db, offs, unit, na);
            const unsigned char* tb = rb.varying(db, offs, unit, nb);
            // A stored text holds its terminator; one without is damage, never read past.
            auto terminated = [unit](const unsigned char* t, uint32_t n) {
                return n > 0 && (unit == 1 ? t[n - 1] == 0 : (t[2 * n - 2] | t[2 * n - 1]) == 0);
            };
            if (!terminated(ta, na)) db->corrupted("a text without its terminator", int(ra.oid));
            if (!terminated(tb, nb)) db->corrupted("a text without its terminator", int(rb.oid));
            // A comparator set on the field takes precedence over the default for its character
            // width, so an index or query order that relies on it must use the same one.
            dbKeyComparator cmp = fd->compareKeys != nullptr ? fd->compareKeys
                                  : unit == 1                ? dbCompareString
                                                             : dbCompareWString;
            return cmp(ta, tb, dbWholeKey);
        }
        case dbField::tpArray: {
            dbEnsure(fd->compareKeys != nullptr);
            // At least 1, since with a size of 0 the bounds check in varying() would accept any
            // count.
            const size_t elementSize = size_t(fd->elementSize > 0 ? fd->elementSize : 1);
            uint32_t na, nb;
            const unsigned char* ea = ra.varying(db, offs, elementSize, na);
            const unsigned char* eb = rb.varying(db, offs, elementSize, nb);
            dbAnyArray va, vb;
            va.len = na;
            va.items = const_cast<unsigned char*>(ea);
            vb.len = nb;
            vb.items = const_cast<unsigned char*>(eb);
            int r = fd->compareKeys(&va, &vb, 0);
            // The two arrays only borrow the records' bytes, so the pointers are cleared before
            // the array objects are destroyed.
            va.items = vb.items = nullptr;
            return r;
        }
        case dbField::tpRawBinary: {
            const size_t n = size_t(fd->storedSize);
            dbKeyComparator cmp = fd->compareKeys != nullptr ? fd->compareKeys : dbCompareRaw;
            return cmp(ra.field(db, offs, n), rb.field(db, offs, n), n);
        }
        default:
            dbEnsure(false);
            return 0;
    }
}

int compareValues(int type, const dbEvalValue& a, const dbEvalValue& b) {
    switch (type) {
        case exprInteger:
            return threeWay(a.ivalue, b.ivalue);
        case exprBoolean:
            return int(a.bvalue) - int(b.bvalue);
        case exprReal:
            return compareReals(a.fvalue, b.fvalue);
        case exprString:
            return dbCompareString(a.str.ptr, b.str.ptr, dbWholeKey);
        case exprWString:
            return dbCompareWString(a.str.ptr, b.str.ptr, dbWholeKey);
        case exprReference:
            return threeWay(a.oid, b.oid);
        default:
            dbEnsure(false);
            return 0;
    }
}

}  // namespace

int dbSelection::compareRecords(dbDatabase* db, oid_t a, oid_t b, const dbOrderKey* keys) {
    StoredRecord ra{nullptr, 0, a}, rb{nullptr, 0, b};
    ra.bytes = dbExprEvaluator::recordOf(db, a, ra.size);
    rb.bytes = dbExprEvaluator::recordOf(db, b, rb.size);
    for (const dbOrderKey* key = keys; key != nullptr; key = key->next) {
        int diff;
        if (key->expr != nullptr) {
            dbInheritedAttribute attrA(db, ra.bytes, a, nullptr);
            dbInheritedAttribute attrB(db, rb.bytes, b, nullptr);
            dbEvalValue va, vb;
            evaluateExpression(key->expr, attrA, va);
            evaluateExpression(key->expr, attrB, vb);
            diff = compareValues(key->expr->type, va, vb);
        } else {
            dbEnsure(key->field != nullptr);
            diff = compareFields(db, key->field, ra, rb);
        }
        // Keys are tried in list order and the first difference decides. A descending key maps to
        // 1 or -1 instead of negating, because comparators may return any int and the smallest one
        // has no positive counterpart.
        if (diff != 0) return key->ascending ? diff : (diff > 0 ? -1 : 1);
    }
    return 0;
}

}  // namespace orvex
