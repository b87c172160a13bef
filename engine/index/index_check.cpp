// The index part of the integrity check (see index/index_check.h).
#include "index/index_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "index/hash_index.h"
#include "index/ttree.h"
#include "records/descriptor.h"
#include "records/key_compare.h"
#include "storage/layout.h"

namespace orvex {

namespace {

constexpr size_t fieldEntrySize = sizeof(dbField);
constexpr int treeDepthLimit = 64;  // a balanced tree of 2^32 nodes is less than 48 levels high
constexpr size_t problemsPerIndex = 5;  // the first few rows of one index are named, then a count

template <typename T>
T loadAt(const char* at) {
    // Copying the bytes out avoids any demand on alignment, as an offset in the image may be odd
    // for T. Nothing is bounded here, so the caller must already have shown that sizeof(T) bytes
    // at this place lie in the image.
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A key read from a row: its first byte and its length (bytes, or 16-bit units of a wide text, without the
// terminator); null when the field does not lie inside the row.
struct Key {
    // Null data, not a zero length, marks an unreadable key: an empty text has length 0 and a
    // non-null pointer, and is still compared and hashed.
    const char* data = nullptr;
    size_t length = 0;
};

// One indexed field of a stored table record.
struct IndexedField {
    std::string table;
    std::string field;
    int type = 0;
    int flags = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    std::string name() const { return "table " + table + ", index on " + field; }
};

// Walks one image from the Metatable down to the tables, their fields and their indexes. Two
// habits carry it: a handle is followed only after record() or object() has bounded it, and each
// walk has a limit, so damaged links end it. Findings go to the report, and damage to one index
// does not stop the others.
class IndexChecker {
public:
    IndexChecker(const char* image, size_t size, dbIntegrityReport& report) : image(image), size(size), report(report) {}

    void run() {
        if (size < dbPageSize) return;
        std::memcpy(&header, image, sizeof header);
        // Bounds the subscript of header.root. Like the size tests around it, this one returns
        // without adding a problem.
        if (header.currentRoot > 1) return;
        const dbHeaderRoot& root = header.root[header.currentRoot];
        // The sum is taken in 64 bits because a 32-bit product for 2^30 handles would come out as
        // 0 and pass. Once it holds, index[h] lies in the image for each h below count, which
        // record() and object() rely on.
        if (uint64_t(root.indexOffset) + uint64_t(root.handleCount) * 4 > size) return;
        index = reinterpret_cast<const uint32_t*>(image + root.indexOffset);
        count = root.handleCount;
        const char* meta = record(dbMetaTableId);
        // record() only promises sizeof(dbRecord) bytes, so the length stored at the start of the
        // record must be compared with sizeof(dbTable) before the whole structure is loaded.
        if (meta == nullptr || loadAt<uint32_t>(meta) < sizeof(dbTable)) return problem("the Metatable record is not a live record");
        std::vector<oid_t> tables;
        if (!rowsOf(loadAt<dbTable>(meta), "Metatable", tables)) return;
        for (oid_t t : tables) checkTable(t);
    }

private:
    void problem(const std::string& text) { report.problems.push_back(text); }

    // The record of handle h in the committed root, or null when h is not a live record lying in the file.
    const char* record(oid_t h) const {
        if (h == dbNullOid || h >= count) return nullptr;
        // A live record's entry has no marker bits set and is therefore its plain file offset; an
        // internal object's entry carries its marker in some of the bits and needs them masked off
        // first, as object() does.
        const uint32_t entry = index[h];
        if ((entry & (dbFreeHandleMarker | dbInternalObjectMarker)) != 0) return nullptr;
        if (uint64_t(entry) + sizeof(dbRecord) > size) return nullptr;
        const uint32_t length = loadAt<uint32_t>(image + entry);
        if (length < sizeof(dbRecord) || uint64_t(entry) + length > size) return nullptr;
        return image + entry;
    }

    // The internal object of handle h with the given marker, or null.
    const char* object(oid_t h, uint32_t marker) const {
        if (h == dbNullOid || h >= count) return nullptr;
        const uint32_t entry = index[h];
        if ((entry & dbFreeHandleMarker) != 0 || (entry & dbInternalObjectMarker) != marker) return nullptr;
        const uint64_t pos = entry & ~dbInternalObjectMarker;
        if (pos + dbInternalObjectSize[marker] > size) return nullptr;
        return image + pos;
    }

    // The zero-terminated text of the pair at at, its offset counting from base; "?" when it leaves the record.
    static std::string text(const char* rec, size_t recordSize, size_t base, size_t pairAt) {
        const dbVarying v = loadAt<dbVarying>(rec + base + pairAt);
        const uint64_t at = uint64_t(base) + v.offs;
        // The size counts the terminator: with base 100, offs 40 and size 6 the text starts at 140
        // and byte 145 must be zero. Testing at against recordSize first keeps the unsigned
        // subtraction from wrapping.
        if (v.size == 0 || at > recordSize || v.size > recordSize - at || rec[at + v.size - 1] != 0) return "?";
        return std::string(rec + at);
    }

    // The rows of a table in chain order, read from firstRow along `next` for nRows rows (the committed last
    // row's link is not followed: a crash may have left it pointing at an uncommitted row).
    bool rowsOf(const dbTable& t, const std::string& table, std::vector<oid_t>& rows) {
        // Every row needs a handle of its own, so a count above the number of handles is damage.
        // This also bounds the loop below, and the negative case must be caught before the cast.
        if (t.nRows < 0 || uint32_t(t.nRows) > count) {
            problem("table " + table + " counts " + std::to_string(t.nRows) + " rows");
            return false;
        }
        oid_t r = t.firstRow;
        for (int32_t n = 0; n < t.nRows; n++) {
            const char* rec = record(r);
            if (rec == nullptr) {
                problem("table " + table + ": its row chain reaches handle " + std::to_string(r) + " after " +
                        std::to_string(n) + " of " + std::to_string(t.nRows) + " rows, which is not a live record");
                return false;
            }
            rows.push_back(r);
            r = loadAt<dbRecord>(rec).next;
        }
        // rows.back() is valid here because a positive nRows means that the loop has pushed at
        // least one row.
        if (t.nRows > 0 && rows.back() != t.lastRow) {
            problem("table " + table + ": its row chain ends at row " + std::to_string(rows.back()) +
                    ", its last row is " + std::to_string(t.lastRow));
            return false;
        }
        if (t.nRows == 0 && (t.firstRow != 0 || t.lastRow != 0)) {
            problem("table " + table + " counts no rows but names a first or last row");
            return false;
        }
        return true;
    }

    // Reads the table record, then its rows, then each field's indexes. When the row chain is
    // damaged the indexes are passed over, since there is no reliable row list to hold them
    // against.
    void checkTable(oid_t t) {
        const char* rec = record(t);
        const uint32_t recordSize = rec != nullptr ? loadAt<uint32_t>(rec) : 0;
        if (rec == nullptr || recordSize < sizeof(dbTable)) return problem("table record " + std::to_string(t) + " is not a live record");
        const dbTable table = loadAt<dbTable>(rec);
        const std::string name = text(rec, recordSize, 0, offsetof(dbTable, name));
        std::vector<oid_t> rows;
        if (!rowsOf(table, name, rows)) return;
        // Covers the whole field list at once, so that each dbField loaded in the loop below lies
        // inside the record.
        if (uint64_t(table.fields.offs) + uint64_t(table.fields.size) * fieldEntrySize > recordSize) {
            return problem("table " + name + ": its field list leaves its record");
        }
        // The chain runs in link order, but compareRows merges by ascending handle. One sorted
        // copy serves all indexes of the table.
        std::vector<oid_t> sortedRows = rows;
        std::sort(sortedRows.begin(), sortedRows.end());
        for (uint32_t i = 0; i < table.fields.size; i++) {
            const size_t at = table.fields.offs + size_t(i) * fieldEntrySize;
            const dbField f = loadAt<dbField>(rec + at);
            IndexedField field;
            field.table = name;
            // The name's offset counts from the field's own entry, so at is the base here, where
            // the table's name above used 0.
            field.field = text(rec, recordSize, at, offsetof(dbField, name));
            // The stored type packs two values: the low byte is the type and the bits above it are
            // the flags, so 0x0309 gives type 9 and flags 3. The unsigned cast in the next line
            // makes the shift bring in zeros.
            field.type = f.type & 0xff;
            field.flags = int(uint32_t(f.type) >> 8);
            field.offset = uint32_t(f.offset);
            field.size = uint32_t(f.size);
            if (f.tTree != 0) {
                if (field.type == dbField::tpRectangle) {
                    // an R-tree: not compared
                } else if (object(f.tTree, dbTtreeMarker) == nullptr) {
                    problem(field.name() + ": the tree header " + std::to_string(f.tTree) + " is not a tree header");
                } else {
                    // checkTree loads the header without testing for null, so it may only be
                    // called after object() has accepted the handle; checkHash below has the same
                    // precondition.
                    checkTree(field, f.tTree, sortedRows);
                }
            }
            if (f.hashTable != 0) {
                if (object(f.hashTable, dbHashTableMarker) == nullptr) {
                    problem(field.name() + ": the hash header " + std::to_string(f.hashTable) + " is not a hash header");
                } else {
                    checkHash(field, f.hashTable, sortedRows);
                }
            }
        }
    }

    // The key of `row` for `field`, or an empty key when the field or its varying part leaves the row.
    Key keyOf(const IndexedField& field, oid_t row) const {
        const char* rec = record(row);
        if (rec == nullptr) return {};
        const uint32_t recordSize = loadAt<uint32_t>(rec);
        const bool varying = field.type == dbField::tpString || field.type == dbField::tpWString || field.type == dbField::tpArray;
        // For a varying field only the offset and size pair is bounded here; the text it points to
        // is bounded further down.
        if (uint64_t(field.offset) + (varying ? sizeof(dbVarying) : field.size) > recordSize) return {};
        if (!varying) return {rec + field.offset, field.size};
        const dbVarying v = loadAt<dbVarying>(rec + field.offset);
        if (field.type == dbField::tpArray) return {};  // element sizes are not stored with the field
        const uint32_t unit = field.type == dbField::tpWString ? 2 : 1;
        // Dividing the space left, rather than multiplying the size, avoids overflow: in a record
        // of 100 bytes with offs 90, a wide text may have at most 5 units. The size includes the
        // terminator, so 0 is damage, not an empty text.
        if (v.size == 0 || v.offs > recordSize || v.size > (recordSize - v.offs) / unit) return {};
        const char* last = rec + v.offs + size_t(v.size - 1) * unit;
        if (last[0] != 0 || (unit == 2 && last[1] != 0)) return {};
        return {rec + v.offs, v.size - 1};
    }

    // The comparison the tree of `field` keeps its order by, or null when the engine takes it from the
    // program's description (arrays, raw binary, structures).
    static dbKeyComparator orderOf(const IndexedField& field) {
        switch (field.type) {
            case dbField::tpBoolean:
            case dbField::tpInt1:
            case dbField::tpInt2:
            case dbField::tpInt4:
            case dbField::tpInt8:
            case dbField::tpReal4:
            case dbField::tpReal8:
            case dbField::tpReference:
            case dbField::tpString:
            case dbField::tpWString:
                // The order must be judged by the comparison the index was built with, so the
                // field's NOCASE_INDEX flag is passed on; another order would report rows that are
                // in their right place.
                return dbDefaultComparator(field.type, (field.flags & NOCASE_INDEX) != 0);
            default:
                return nullptr;
        }
    }

    // The rows an index holds against the table's rows: each row once, none that is not a row of the table.
    void compareRows(const IndexedField& field, std::vector<oid_t> held, const std::vector<oid_t>& sortedRows) {
        // The rows arrive in index order and are sorted by handle for the merge. For table rows 3,
        // 5, 8 and held rows 3, 3, 9, the loop below finds 3 twice, 5 and 8 missing, and 9 stray.
        std::sort(held.begin(), held.end());
        std::vector<oid_t> missing, stray, twice;
        size_t i = 0, j = 0;
        while (i < sortedRows.size() || j < held.size()) {
            // This test comes first because the first copy has already moved i on; a second copy
            // would otherwise be taken for a stray row.
            if (j < held.size() && j > 0 && held[j] == held[j - 1]) {
                twice.push_back(held[j++]);
            } else if (j == held.size() || (i < sortedRows.size() && sortedRows[i] < held[j])) {
                missing.push_back(sortedRows[i++]);
            } else if (i == sortedRows.size() || held[j] < sortedRows[i]) {
                stray.push_back(held[j++]);
            } else {
                i++, j++;
            }
        }
        name(field, missing, "is not in the index");
        name(field, stray, "is in the index but is not a row of the table");
        name(field, twice, "is in the index more than once");
    }

    void name(const IndexedField& field, const std::vector<oid_t>& rows, const char* what) {
        // With 8 rows, five are named and one further line counts the other 3; with exactly five
        // there is no count line.
        for (size_t k = 0; k < rows.size() && k < problemsPerIndex; k++) {
            problem(field.name() + ": row " + std::to_string(rows[k]) + " " + what);
        }
        if (rows.size() > problemsPerIndex) {
            problem(field.name() + ": " + std::to_string(rows.size() - problemsPerIndex) + " more rows " + what);
        }
    }

    void checkTree(const IndexedField& field, oid_t treeId, const std::vector<oid_t>& sortedRows) {
        report.indexes++;
        const oid_t root = loadAt<dbTreeIndexHeader>(object(treeId, dbTtreeMarker)).root;
        std::vector<oid_t> inOrder;
        // Each node has its own handle, so a sound tree cannot visit more nodes than there are
        // handles. The budget is shared by the whole recursion; the depth limit alone would let
        // links that loop back branch out almost without end.
        size_t nodesLeft = count;
        // An empty tree goes on to compareRows, which then reports each row of the table as
        // missing. After a failed walk the comparison is left out, because a partial list would
        // name rows as missing that the tree may hold.
        if (root != 0 && !walkTree(field, root, 0, nodesLeft, inOrder)) return;
        // Order: each key not less than the one before, for the rows whose keys can be read.
        if (dbKeyComparator cmp = orderOf(field)) {
            const bool texts = field.type == dbField::tpString || field.type == dbField::tpWString;
            std::vector<oid_t> misplaced;
            Key previous;
            for (oid_t row : inOrder) {
                const Key key = keyOf(field, row);
                // A row without a readable key is passed over and the last readable key stays the
                // one to compare with. The row itself still counts in compareRows.
                if (key.data == nullptr) continue;
                if (previous.data != nullptr && cmp(previous.data, key.data, texts ? dbWholeKey : field.size) > 0) {
                    misplaced.push_back(row);
                }
                // Moves on even after a misplaced row, so one fault does not spread: keys 5, 9, 3,
                // 4 report only the row with 3, as 4 is then compared with 3.
                previous = key;
            }
            name(field, misplaced, "has a key less than the row before it in the index");
        }
        compareRows(field, std::move(inOrder), sortedRows);
    }

    // Appends the rows of the left subtree, the node and the right subtree, which is ascending key
    // order in a sound tree. A false result passes straight up through all levels, after a single
    // problem has been added.
    bool walkTree(const IndexedField& field, oid_t node, int depth, size_t& nodesLeft, std::vector<oid_t>& inOrder) {
        if (depth > treeDepthLimit || nodesLeft-- == 0) {
            problem(field.name() + ": the tree loops or is deeper than a tree can be");
            return false;
        }
        const char* at = object(node, dbTtreeNodeMarker);
        if (at == nullptr) {
            problem(field.name() + ": tree node " + std::to_string(node) + " is not a tree node");
            return false;
        }
        const dbTreeIndexNode n = loadAt<dbTreeIndexNode>(at);
        // Bounds the read of n.item below; a node without items is damage too, as an empty tree is
        // a root of 0.
        if (n.nItems < 1 || n.nItems > dbTreeIndexNode::maxItems) {
            problem(field.name() + ": tree node " + std::to_string(node) + " holds " + std::to_string(n.nItems) + " items");
            return false;
        }
        if (n.left != 0 && !walkTree(field, n.left, depth + 1, nodesLeft, inOrder)) return false;
        inOrder.insert(inOrder.end(), n.item, n.item + n.nItems);
        return n.right == 0 || walkTree(field, n.right, depth + 1, nodesLeft, inOrder);
    }

    void checkHash(const IndexedField& field, oid_t headerId, const std::vector<oid_t>& sortedRows) {
        report.indexes++;
        const dbHashIndex hdr = loadAt<dbHashIndex>(object(headerId, dbHashTableMarker));
        if (hdr.size == 0) return problem(field.name() + ": the hash table has no buckets");
        // Rounds up: 2500 buckets need (2500 + 1023) / 1024 = 3 pages, and the last page is read
        // only up to bucket 2499, its slot 451.
        const uint32_t pages = (hdr.size + dbHashIndex::bucketsPerPage - 1) / dbHashIndex::bucketsPerPage;
        // The function depends on the file's format version, so it is chosen from the version in
        // the image's header. Arrays get none, and their items are tested only for bucket and row.
        const dbKeyHashFunction hash =
            field.type == dbField::tpArray ? nullptr
                                           : dbChooseHashFunction(field.type, (field.flags & NOCASE_INDEX) != 0, header.versionNumber());
        std::vector<oid_t> held, misplaced, wrongHash;
        // Shared by all buckets: each item has its own handle, so more items than handles means
        // that a chain runs in a circle or that chains share items.
        size_t itemsLeft = count;
        for (uint32_t p = 0; p < pages; p++) {
            const char* page = object(hdr.firstPage + p, dbBitmapPageMarker);
            if (page == nullptr) return problem(field.name() + ": bucket page " + std::to_string(hdr.firstPage + p) + " is not a page");
            for (uint32_t k = 0; k < dbHashIndex::bucketsPerPage && p * dbHashIndex::bucketsPerPage + k < hdr.size; k++) {
                const uint32_t bucket = p * dbHashIndex::bucketsPerPage + k;
                for (oid_t item = loadAt<oid_t>(page + 4 * k); item != 0;) {
                    const char* it = object(item, dbHashTableItemMarker);
                    if (it == nullptr) return problem(field.name() + ": chain item " + std::to_string(item) + " is not a chain item");
                    if (itemsLeft-- == 0) return problem(field.name() + ": a bucket chain loops");
                    const dbHashIndexItem entry = loadAt<dbHashIndexItem>(it);
                    held.push_back(entry.record);
                    // With 2500 buckets, an item with hash 5003 belongs in bucket 3. An item in
                    // the wrong bucket is listed for that alone and its key is not hashed.
                    if (entry.hash % hdr.size != bucket) {
                        misplaced.push_back(entry.record);
                    } else if (hash != nullptr) {
                        const Key key = keyOf(field, entry.record);
                        // Hashes the key as the row holds it now and compares all 32 bits. An item
                        // whose record is not live yields no key here and is reported by
                        // compareRows as a stray row.
                        if (key.data != nullptr && hash(key.data, key.length) != entry.hash) wrongHash.push_back(entry.record);
                    }
                    item = entry.next;
                }
            }
        }
        name(field, misplaced, "lies in a bucket other than its hash's");
        name(field, wrongHash, "lies under a hash that is not its key's");
        compareRows(field, std::move(held), sortedRows);
    }

    // The image is borrowed and must outlive the checker; index points into it.
    const char* image;
    size_t size;
    dbIntegrityReport& report;
    dbDatabaseHeader header{};
    const uint32_t* index = nullptr;
    // Stays 0 until run() has bounded the handle index, and until then record() and object()
    // return null for every handle.
    uint32_t count = 0;
};

}  // namespace

void dbCheckIndexes(const char* image, size_t size, dbIntegrityReport& report) {
    IndexChecker(image, size, report).run();
}

}  // namespace orvex
