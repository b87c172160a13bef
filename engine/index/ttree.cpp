// The T-tree index (see index/ttree.h).
//
// Insert and remove walk down from the root recursively and rebalance on the way back up by AVL rotations;
// a full node pushes one item out into its subtree, and a node that falls below 123 items after a removal
// takes the nearest key of a subtree, so nodes stay nearly full. Keys are fetched from the records on every
// comparison. A node read for inspection may be the committed copy; before a change it is taken for update,
// which may move it, so a node's address is fetched again after anything that may have changed it.
//
// A search of an integer key compares numbers, not keys through the field's comparison, and remembers for its
// thread the links and the first and last key of every node it read (dbTreeBoundsCache): while no tree can
// have changed since, the next searches walk down through the nodes they know without reading them, and read
// only the node that holds their key.
#include "index/ttree.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/present_pages.h"
#include "base/unaligned.h"
#include "records/array.h"
#include "records/descriptor.h"
#include "storage/database.h"
#include "storage/thread_context.h"

namespace orvex {

namespace {

// How the keys of one field are reached in its records and compared.
struct KeyAccess {
    dbDatabase* db;
    int type;
    int size;
    dbKeyComparator compare;
    int offset;

    bool isText() const { return type == dbField::tpString || type == dbField::tpWString; }
    size_t length() const {
        if (isText()) return dbWholeKey;
        if (type == dbField::tpArray) return 0;
        return size_t(size);
    }
};

// The key of one record: for texts their characters, for arrays a view, else the field's bytes.
struct KeyHolder {
    dbAnyArray view;
};


}  // namespace

// What one thread's searches of integer keys read of T-tree nodes: each node's links, where it lies, its item
// count and its first and last keys, and for a node a search ended in also the keys, handles and object-index
// entries of all its items. Nodes are named by handle, records by handle and entry (an offset in the file)
// and keys kept as numbers, so no address is kept. What a walk put in holds for the walks after it while the
// database's tree stamp keeps the value it had then and the transaction has changed nothing: no tree, and no
// record, can have changed meanwhile. A table of bounded size, open addressing over a few slots; when
// they are all taken the first of them is overwritten.
struct dbTreeBoundsCache {
    struct Node {
        oid_t node = 0;
        oid_t left = 0;
        oid_t right = 0;
        uint32_t generation = 0;  // the slot holds a node while this is the table's generation (0: none)
        uint32_t entry = 0;       // the node's object-index entry
        int count = 0;
        uint64_t keysAt = 0;      // 1 + where the keys of all the node's items begin in the table of keys; 0: not kept
        int64_t first = 0;
        int64_t last = 0;
    };
    static constexpr size_t initialSlots = 1024;
    static constexpr size_t maxSlots = size_t(1) << 15;  // 48 bytes each
    static constexpr size_t probes = 8;
    // The keys, handles and entries of every item of the nodes searches ended in, each node's items in item
    // order, each item's key (at the width of the field's type), handle and object-index entry side by side,
    // in blocks that never move: a search that ends in such a node finds its place without reading the node
    // or a record but the ones it reports, and reads those through the entry kept while it checks it against
    // the object index. Filled until it holds maxKeyBlocks blocks, emptied with the generation (the blocks
    // stay for the next one).
    static constexpr size_t keyBlockBytes = size_t(2) << 20;
    static constexpr size_t maxKeyBlocks = 8;

    // A node of one tree whose items' keys are kept, as the search by key order finds it.
    struct Span {
        int64_t first = 0;
        int64_t last = 0;
        uint64_t keysAt = 0;  // as Node::keysAt
        oid_t node = 0;
        int count = 0;

        // In the order of the first keys and, among equal ones, of the last: a node whose keys all equal the
        // first key of the next comes before it, as in the tree.
        static bool before(const Span& a, const Span& b) { return a.first < b.first || (a.first == b.first && a.last < b.last); }
    };
    // A node a walk read, with the keys of the ancestors that bound its subtree (a bound not set: none on that
    // side). Every item whose key lies strictly between the bounds lies in the node's subtree, and nowhere else:
    // a search whose keys all lie strictly between them finds from that node what it finds from the root.
    struct Reached {
        int64_t first = 0;
        int64_t lower = 0;
        int64_t upper = 0;
        oid_t node = 0;
        bool lowerSet = false;
        bool upperSet = false;

        static bool before(const Reached& a, const Reached& b) { return a.first < b.first; }
    };
    // Entries in the order of their first keys: the first keys apart, for a binary search over them alone.
    template <class S>
    struct SortedTable {
        std::vector<int64_t> firsts;
        std::vector<S> spans;

        // The last span whose first key satisfies `above` (which holds for the keys below some key and for no
        // key above it), or none.
        template <class Above>
        const S* lastAbove(Above above) const {
            if (firsts.empty() || !above(firsts[0])) return nullptr;
            return lastAboveAmong(above, 0, firsts.size());
        }
        // lastAbove for a search whose `above` holds for the keys not above `key`, or below it: the search
        // starts among the few first keys around the place `key` takes where the first keys spread evenly
        // between the least and the greatest, and spans the whole table only when they do not bound it.
        template <class Above>
        const S* lastAboveNear(Above above, int64_t key) const {
            constexpr size_t reach = 8;
            const size_t n = firsts.size();
            if (n < 4 * reach || !above(firsts[0])) return lastAbove(above);
            const double spread = double(firsts[n - 1]) - double(firsts[0]);
            const double place = spread > 0 ? (double(key) - double(firsts[0])) / spread * double(n - 1) : 0;
            const size_t guess = place <= 0 ? 0 : place >= double(n - 1) ? n - 1 : size_t(place);
            const size_t from = guess > reach ? guess - reach : 0, to = std::min(n - 1, guess + reach);
            // The place lies in [from, to] when firsts[from] is above and firsts[to + 1] is not.
            if (!above(firsts[from]) || (to + 1 < n && above(firsts[to + 1]))) return lastAbove(above);
            return lastAboveAmong(above, from, to - from + 1);
        }
        // The last of the `count` spans from `from` on whose first key satisfies `above`, which the first of
        // them does.
        template <class Above>
        const S* lastAboveAmong(Above above, size_t from, size_t count) const {
            // firsts[at] satisfies `above` throughout; the steps take no branch on the keys.
            const int64_t* at = firsts.data() + from;
            while (count > 1) {
                const size_t half = count / 2;
                at = above(at[half]) ? at + half : at;
                count -= half;
            }
            return &spans[size_t(at - firsts.data())];
        }
        void insert(const S& s) {
            const size_t at = size_t(std::upper_bound(spans.begin(), spans.end(), s, S::before) - spans.begin());
            firsts.insert(firsts.begin() + long(at), s.first);
            spans.insert(spans.begin() + long(at), s);
        }
        // Puts s into `recent`, which is merged into this table when it is full: neither costs much to keep in
        // order. Merged in place from the back, so that the large table is neither copied nor allocated anew.
        void add(SortedTable& recent, const S& s) {
            recent.insert(s);
            if (recent.firsts.size() < recentMax) return;
            size_t i = spans.size(), j = recent.spans.size();
            firsts.resize(i + j);
            spans.resize(i + j);
            for (size_t to = i + j; j > 0;) {
                const bool fromMerged = i > 0 && S::before(recent.spans[j - 1], spans[i - 1]);
                const S& e = fromMerged ? spans[--i] : recent.spans[--j];
                --to;
                firsts[to] = e.first;
                spans[to] = e;
            }
            recent.firsts.clear();
            recent.spans.clear();
        }
        static constexpr size_t recentMax = 256;
    };
    using SortedSpans = SortedTable<Span>;
    // The kept nodes of one tree, known by its root. Their keys never overlap but at equal bounds (each was
    // reached by a walk that checked its keys against the ancestors' on its path), so a low key that lies above
    // a node's first key and not above its last lies in that node alone, the node where the walk down ends. New
    // spans go to a small table first, merged into the large one when it is full. The nodes walks read are
    // kept the same way, for a search to start its walk from the deepest of them that bounds its keys.
    struct KeptTree {
        oid_t root = 0;
        SortedSpans merged;
        SortedSpans recent;
        SortedTable<Reached> reached;
        SortedTable<Reached> reachedRecent;

        // The walks down this tree under this stamp, and the most nodes one of them passed. A thread that walks
        // down a large tree many times meets most of its nodes one after another, each a wait of its own: once
        // the walks come to one in 32 of the nodes a tree as deep may hold (and to 64 at least), every node is
        // kept in one pass, which reads them many at a time. Once a stamp at most.
        uint32_t walks = 0;
        int deepest = 0;
        bool sweptAll = false;
        bool sweepDue() const {
            return !sweptAll && walks >= 64 && uint64_t(walks) * 32 >= uint64_t(1) << std::min(deepest, 48);
        }

        void add(const Span& s) { merged.add(recent, s); }
        // A node read again after its slot was taken by another comes again: the table stops growing at as
        // many nodes as the slots hold.
        void addReached(const Reached& r) {
            if (reached.spans.size() + reachedRecent.spans.size() < maxSlots) reached.add(reachedRecent, r);
        }
        // The kept node in which a search for the low key (above: whether the low key lies above a key, as the
        // search's inclusion says) ends, or none.
        template <class Above>
        const Span* spanOf(Above above, int64_t key) const {
            for (const SortedSpans* table : {&merged, &recent}) {
                const Span* s = table->lastAboveNear(above, key);
                if (s != nullptr && !above(s->last)) return s;
            }
            return nullptr;
        }
    };
    // The kept trees of this stamp, a few at most.
    std::vector<KeptTree> keptTrees;
    KeptTree* keptTree(oid_t root, bool create) {
        for (KeptTree& t : keptTrees) {
            if (t.root == root) return &t;
        }
        if (!create) return nullptr;
        keptTrees.emplace_back().root = root;
        return &keptTrees.back();
    }

    dbPresentPages slotPages;  // the slots: zeroed memory is a table of free slots
    Node* slots = nullptr;
    size_t slotCount = 0;
    std::vector<dbPresentPages> keyBlocks;
    size_t keysUsed = 0;  // offset of the first free byte, over the blocks one after the other
    int shift = 0;        // 32 - log2(slotCount)
    uint64_t stamp = 0;
    uint32_t generation = 0;

    // Room for `bytes` (at most a block) of keys in one block: where they begin, or none when the table of keys
    // is full.
    std::optional<uint64_t> takeKeys(size_t bytes) {
        size_t at = keysUsed;
        if (at % keyBlockBytes + bytes > keyBlockBytes) at += keyBlockBytes - at % keyBlockBytes;
        const size_t block = at / keyBlockBytes;
        if (block >= maxKeyBlocks) return std::nullopt;
        if (block >= keyBlocks.size()) keyBlocks.emplace_back(keyBlockBytes);
        keysUsed = at + bytes;
        return at;
    }
    unsigned char* keysOf(uint64_t at) { return keyBlocks[size_t(at / keyBlockBytes)].data() + at % keyBlockBytes; }

    // Before a walk: what was read under another stamp of the database is forgotten.
    void follow(uint64_t treeStamp) {
        if (slots == nullptr) resize(initialSlots);
        if (stamp == treeStamp) return;
        stamp = treeStamp;
        keysUsed = 0;
        keptTrees.clear();
        if (++generation == 0) {
            std::fill(slots, slots + slotCount, Node{});
            generation = 1;
        }
    }
    // The slot of a node, or -1.
    long find(oid_t node) const {
        const size_t mask = slotCount - 1;
        for (size_t i = 0, at = home(node); i < probes; i++, at = (at + 1) & mask) {
            const Node& n = slots[at];
            if (n.node == node && n.generation == generation) return long(at);
        }
        return -1;
    }
    // Puts a node in; returns its slot.
    size_t put(Node n) {
        n.generation = generation;
        if (const long at = place(n); at >= 0) return size_t(at);
        if (slotCount < maxSlots) {
            const dbPresentPages oldPages = std::move(slotPages);
            const Node* oldSlots = slots;
            const size_t oldCount = slotCount;
            resize(oldCount * 2);
            for (size_t i = 0; i < oldCount; i++) {
                if (oldSlots[i].generation == generation) place(oldSlots[i]);
            }
            if (const long at = place(n); at >= 0) return size_t(at);
        }
        const size_t at = home(n.node);
        slots[at] = n;
        return at;
    }

private:
    size_t home(oid_t node) const { return size_t(uint32_t(node * 2654435761u) >> shift); }
    void resize(size_t count) {
        slotPages = dbPresentPages(count * sizeof(Node));
        slots = reinterpret_cast<Node*>(slotPages.data());
        slotCount = count;
        shift = 32;
        for (size_t c = count; c > 1; c >>= 1) shift--;
    }
    // Into a free slot near the node's home, or the node's own; -1 when there is none.
    long place(const Node& n) {
        const size_t mask = slotCount - 1;
        for (size_t i = 0, at = home(n.node); i < probes; i++, at = (at + 1) & mask) {
            if (slots[at].generation != generation || slots[at].node == n.node) {
                slots[at] = n;
                return long(at);
            }
        }
        return -1;
    }
};

// The tree's working state for one operation. A friend of the database through dbTreeIndex.
class dbTreeIndexWalker {
public:
    dbTreeIndexWalker(dbDatabase* db, const KeyAccess& keys) : db(db), keys(keys) { resetBudget(); }

    // The object-index entry of a handle; a free entry for one beyond the handles in use.
    uint32_t entryOf(oid_t oid) const { return oid < db->currIndexSize ? db->currIndex[oid] : dbFreeHandleMarker; }

    // A node read through a link from the file, checked: a tree node inside the file holding 1 to maxItems
    // items. Every read counts against the operation's budget, so that no damaged link structure makes a walk
    // endless.
    const dbTreeIndexNode* rd(oid_t node) {
        if (readsLeft-- == 0) db->corrupted("T-tree is damaged: a node is reached more often than a tree allows", int(node));
        const auto* n = reinterpret_cast<const dbTreeIndexNode*>(db->getChecked(node, dbTtreeNodeMarker, "T-tree node"));
        if (n->nItems < 1 || n->nItems > dbTreeIndexNode::maxItems) db->corrupted("T-tree node is damaged", int(node));
        return n;
    }
    // The root of the tree whose header is treeId, read through a checked handle.
    static oid_t rootOf(dbDatabase* db, oid_t treeId) {
        return reinterpret_cast<const dbTreeIndexHeader*>(db->getChecked(treeId, dbTtreeMarker, "T-tree header"))->root;
    }
    uint64_t fileSize() const { return fixedFileSize != 0 ? fixedFileSize : db->file->getSize(); }
    // For a walk that only reads: the file cannot grow under it, so its size is taken once.
    void fixFileSize() { fixedFileSize = db->file->getSize(); }

    // The node bounds of the calling thread, for a search under the lock of a transaction that has changed
    // nothing; none otherwise (a thread of no transaction, or trees being changed).
    dbTreeBoundsCache* bounds() const {
        if (db->modified || db->threadContext.get() == nullptr) return nullptr;
        dbDatabaseThreadContext* ctx = db->getThreadContext();
        if (!ctx->holdsLock()) return nullptr;
        if (ctx->treeBounds == nullptr) ctx->treeBounds = std::make_shared<dbTreeBoundsCache>();
        ctx->treeBounds->follow(db->treeShapeStamp.load(std::memory_order_relaxed));
        return ctx->treeBounds.get();
    }

    // The node at an object-index entry read and checked before, under the same state of the trees.
    const dbTreeIndexNode* nodeAt(uint32_t entry) const {
        return reinterpret_cast<const dbTreeIndexNode*>(db->baseAddress() + (entry & ~dbInternalObjectMarker));
    }
    // A node read with no check, for the verifier, which checks everything itself.
    const dbTreeIndexNode* raw(oid_t node) const { return reinterpret_cast<const dbTreeIndexNode*>(db->get(node)); }
    dbTreeIndexNode* wr(oid_t node) {
        db->getChecked(node, dbTtreeNodeMarker, "T-tree node");
        return reinterpret_cast<dbTreeIndexNode*>(db->getObjectForUpdate(node));
    }

    // A node's balance word must agree with the children it has: a leaf is balanced, a node with one child
    // leans to it. A lost or added link shows here before a search trusts it.
    void checkShape(oid_t nodeId, const dbTreeIndexNode* n) const {
        const int expected = n->left == 0 ? (n->right == 0 ? 0 : 1) : (n->right == 0 ? -1 : n->balance);
        if (n->balance != expected || n->balance < -1 || n->balance > 1) {
            db->corrupted("T-tree node is damaged: its balance does not fit its links", int(nodeId));
        }
    }

    // A new budget for the next walk: a sound walk reads each node a few times at most.
    void resetBudget() { readsLeft = 4 * uint64_t(db->currIndexSize) + 64; }

    // Entered by every recursive step: a balanced tree of 2^32 nodes is less than 48 levels high, so a deeper
    // descent follows a cycle, and the stack stays bounded.
    class Descent {
    public:
        explicit Descent(dbTreeIndexWalker& w) : w(w) {
            if (++w.depth > maxDepth) w.db->corrupted("T-tree is damaged: a path is longer than a tree allows");
        }
        ~Descent() { w.depth--; }
        Descent(const Descent&) = delete;
        Descent& operator=(const Descent&) = delete;

    private:
        dbTreeIndexWalker& w;
    };
    static constexpr int maxDepth = 64;

    // What keyOf reads of the database for every record, for a walk that only reads and so may take it once:
    // the working root's object index, its handle count and where the view begins.
    struct RecordView {
        const uint32_t* index;
        uint32_t handles;
        const char* base;
    };
    RecordView recordView() const { return {db->currIndex, db->currIndexSize, db->baseAddress()}; }
    [[noreturn]] void missingRecord(oid_t oid) const { db->corrupted("index refers to a missing record", int(oid)); }
    [[noreturn]] void fieldOutside() const { db->corrupted("indexed field outside its record"); }

    // The key of record `oid`, valid until the record changes.
    const void* keyOf(oid_t oid, KeyHolder& holder) const {
        if (oid == 0 || oid >= db->currIndexSize) db->corrupted("index refers to a missing record", int(oid));
        const uint32_t entry = db->currIndex[oid];
        const uint64_t fileSize = this->fileSize();
        if ((entry & (dbFreeHandleMarker | dbInternalObjectMarker)) != 0 || uint64_t(entry) + sizeof(dbRecord) > fileSize) {
            db->corrupted("index refers to a missing record", int(oid));
        }
        const char* record = db->baseAddress() + entry;
        const uint32_t recordSize = reinterpret_cast<const dbRecord*>(record)->size;
        const uint32_t fieldEnd = uint32_t(keys.offset) + (keys.isText() || keys.type == dbField::tpArray ? 8 : keys.size);
        if (recordSize < fieldEnd || uint64_t(entry) + recordSize > fileSize) {
            db->corrupted("indexed field outside its record");
        }
        if (keys.isText() || keys.type == dbField::tpArray) {
            dbVarying pair;
            std::memcpy(&pair, record + keys.offset, sizeof pair);
            const uint32_t unit = keys.type == dbField::tpWString ? 2 : keys.type == dbField::tpArray ? 4 : 1;
            if (pair.offs > recordSize || pair.size > (recordSize - pair.offs) / unit) {
                db->corrupted("varying part outside its record");
            }
            if (keys.type == dbField::tpArray) {
                holder.view.len = pair.size;
                holder.view.items = const_cast<char*>(record + pair.offs);
                return &holder.view;
            }
            if (pair.size == 0) db->corrupted("text without terminator");
            const char* last = record + pair.offs + (pair.size - 1) * unit;
            if (last[0] != 0 || (unit == 2 && last[1] != 0)) db->corrupted("text without terminator");
            return record + pair.offs;
        }
        return record + keys.offset;
    }

    // Asks the processor for the keys of two records at once (a hint: nothing is checked or read here that
    // keyOf does not check when it reads them), so that a node's two bounds cost one wait, not two.
    void prefetchKeys(oid_t a, oid_t b) const {
        const uint32_t handles = db->currIndexSize;
        const uint32_t* index = db->currIndex;
        const char* base = db->baseAddress();
        const uint32_t ea = a < handles ? index[a] : 0;
        const uint32_t eb = b < handles ? index[b] : 0;
        __builtin_prefetch(base + (ea & ~dbInternalObjectMarker) + keys.offset);
        __builtin_prefetch(base + (eb & ~dbInternalObjectMarker) + keys.offset);
    }
    // The keys of the first steps of a binary search over the `count` items of node `n`, asked for together.
    void prefetchSearchSteps(const dbTreeIndexNode* n, int count) const {
        prefetchKeys(n->item[count / 2], n->item[count / 4]);
        prefetchKeys(n->item[3 * count / 4], n->item[count / 8]);
        prefetchKeys(n->item[3 * count / 8], n->item[5 * count / 8]);
        prefetchKeys(n->item[7 * count / 8], n->item[count / 2 + 1]);
    }

    // Asks for the first and last lines of a node.
    void prefetchNode(oid_t node) const {
        if (node == 0 || node >= db->currIndexSize) return;
        const char* at = db->baseAddress() + (db->currIndex[node] & ~dbInternalObjectMarker);
        __builtin_prefetch(at);
        __builtin_prefetch(at + sizeof(dbTreeIndexNode) - 1);
    }

    int compare(const void* key, oid_t item) const {
        KeyHolder holder;
        return keys.compare(key, keyOf(item, holder), keys.length());
    }

    oid_t newNode(oid_t item) {
        const oid_t node = db->allocateInternalObject(dbTtreeNodeMarker);
        dbTreeIndexNode* n = wr(node);
        n->left = n->right = 0;
        n->balance = 0;
        n->nItems = 1;
        n->item[0] = item;
        return node;
    }

    // Inserts `ins` with key `key` into the subtree at `nodeId` (updated when a rotation replaces its root);
    // true when the subtree grew one level higher.
    bool insert(oid_t& nodeId, oid_t ins, const void* key) {
        Descent descent(*this);
        const dbTreeIndexNode* n = rd(nodeId);
        const int count = n->nItems;
        int d = compare(key, n->item[0]);
        if (d > 0) {
            d = compare(key, n->item[count - 1]);
            if (d < 0) {
                // Strictly inside the node.
                int l = 1, r = count - 1;
                while (l < r) {
                    const int m = (l + r) / 2;
                    const int c = compare(key, n->item[m]);
                    if (c <= 0) {
                        r = m;
                        if (c == 0) break;
                    } else {
                        l = m + 1;
                    }
                }
                if (count < dbTreeIndexNode::maxItems) {
                    putItem(nodeId, n, ins, r);
                    return false;
                }
                dbTreeIndexNode* w = wr(nodeId);
                oid_t pushed;
                if (w->balance < 0) {
                    pushed = w->item[count - 1];
                    std::memmove(&w->item[r + 1], &w->item[r], size_t(count - 1 - r) * sizeof(oid_t));
                    w->item[r] = ins;
                } else {
                    pushed = w->item[0];
                    std::memmove(&w->item[0], &w->item[1], size_t(r - 1) * sizeof(oid_t));
                    w->item[r - 1] = ins;
                }
                KeyHolder holder;
                return insert(nodeId, pushed, keyOf(pushed, holder));
            }
            if ((n->right == 0 || d == 0) && count < dbTreeIndexNode::maxItems) {
                putItem(nodeId, n, ins, count);
                return false;
            }
            if (n->right != 0) {
                oid_t right = n->right;
                const bool grew = insert(right, ins, key);
                if (right != rd(nodeId)->right) wr(nodeId)->right = right;
                if (!grew) return false;
            } else {
                const oid_t right = newNode(ins);
                wr(nodeId)->right = right;
            }
            return rightGrew(nodeId);
        }
        if ((n->left == 0 || d == 0) && count < dbTreeIndexNode::maxItems) {
            putItem(nodeId, n, ins, 0);
            return false;
        }
        if (n->left != 0) {
            oid_t left = n->left;
            const bool grew = insert(left, ins, key);
            if (left != rd(nodeId)->left) wr(nodeId)->left = left;
            if (!grew) return false;
        } else {
            const oid_t left = newNode(ins);
            wr(nodeId)->left = left;
        }
        return leftGrew(nodeId);
    }

    // Keys that arrive in ascending order (counters, dates, serial numbers) all end up at the end of the
    // rightmost node. When `key` lies above every key of the tree and that node has room, this appends it there
    // and returns true: the same place the full walk reaches, found through the database's hint for the tree
    // or by following the right links alone, with one comparison instead of two per level. Otherwise it
    // changes nothing and returns false.
    bool appendAtRightEnd(oid_t treeId, oid_t ins, const void* key) {
        dbDatabase::dbTreeAppendHint& hint = db->treeAppendHints[treeId % dbDatabase::dbTreeAppendHints];
        const uint64_t stamp = db->treeShapeStamp.load(std::memory_order_relaxed);
        oid_t nodeId = 0;
        const dbTreeIndexNode* n = nullptr;
        if (hint.tree == treeId && hint.stamp == stamp) {
            nodeId = hint.node;
            n = rd(nodeId);
        }
        if (n == nullptr || n->right != 0) {
            const oid_t root = rootOf(db, treeId);
            if (root == 0) return false;
            nodeId = root;
            n = rd(nodeId);
            // A key not above the root's last item is not above the tree's greatest key.
            if (compare(key, n->item[n->nItems - 1]) <= 0) return false;
            for (int depth = 1; n->right != 0; depth++) {
                if (depth > maxDepth) db->corrupted("T-tree is damaged: a path is longer than a tree allows");
                nodeId = n->right;
                n = rd(nodeId);
            }
            hint = {treeId, nodeId, stamp};
            if (nodeId == root) {
                // Compared above already.
                if (n->nItems >= dbTreeIndexNode::maxItems) return false;
                return appendTo(nodeId, n, ins);
            }
        }
        const int count = n->nItems;
        if (count >= dbTreeIndexNode::maxItems || compare(key, n->item[count - 1]) <= 0) return false;
        return appendTo(nodeId, n, ins);
    }
    // Appends to node n, which rd has just checked.
    bool appendTo(oid_t nodeId, const dbTreeIndexNode* n, oid_t ins) {
        putItem(nodeId, n, ins, n->nItems);
        return true;
    }
    // Puts `ins` into node n (checked by rd, with room for one more item) at item `at`,
    // the items from there on moving up by one. The count and the items up to the last are one change of the
    // node (see dbDatabase::updateObject): in a small transaction a write to the file, not stores into the view.
    void putItem(oid_t nodeId, const dbTreeIndexNode* n, oid_t ins, int at) {
        const int count = n->nItems;
        if (at == count && db->entryWritesLeft == 0 && !db->unchangedSinceCommit(nodeId)) {
            // A large transaction appending to a node it made or copied already: the new item and the count are
            // stored through the view, the items before them stay where they are.
            dbTreeIndexNode* w = const_cast<dbTreeIndexNode*>(n);
            w->item[count] = ins;
            w->nItems = uint16_t(count + 1);
            return;
        }
        dbTreeIndexNode changed;
        changed.nItems = uint16_t(count + 1);
        std::memcpy(&changed.item[0], &n->item[0], size_t(at) * sizeof(oid_t));
        changed.item[at] = ins;
        std::memcpy(&changed.item[at + 1], &n->item[at], size_t(count - at) * sizeof(oid_t));
        constexpr uint32_t from = offsetof(dbTreeIndexNode, nItems);
        db->updateObject(nodeId, from, &changed.nItems, uint32_t(offsetof(dbTreeIndexNode, item) - from + size_t(count + 1) * sizeof(oid_t)));
    }

    // Rebalancing after the right subtree of nodeId grew higher; true when the whole subtree did.
    bool rightGrew(oid_t& nodeId) {
        dbTreeIndexNode* n = wr(nodeId);
        if (n->balance < 0) {
            n->balance = 0;
            return false;
        }
        if (n->balance == 0) {
            n->balance = 1;
            return true;
        }
        const oid_t rId = n->right;
        dbTreeIndexNode* r = wr(rId);
        if (r->balance > 0) {
            n->right = r->left;
            r->left = nodeId;
            n->balance = 0;
            r->balance = 0;
            nodeId = rId;
        } else {
            const oid_t mId = r->left;
            dbTreeIndexNode* m = wr(mId);
            r->left = m->right;
            m->right = rId;
            n->right = m->left;
            m->left = nodeId;
            n->balance = m->balance > 0 ? -1 : 0;
            r->balance = m->balance < 0 ? 1 : 0;
            m->balance = 0;
            nodeId = mId;
        }
        return false;
    }

    bool leftGrew(oid_t& nodeId) {
        dbTreeIndexNode* n = wr(nodeId);
        if (n->balance > 0) {
            n->balance = 0;
            return false;
        }
        if (n->balance == 0) {
            n->balance = -1;
            return true;
        }
        const oid_t lId = n->left;
        dbTreeIndexNode* l = wr(lId);
        if (l->balance < 0) {
            n->left = l->right;
            l->right = nodeId;
            n->balance = 0;
            l->balance = 0;
            nodeId = lId;
        } else {
            const oid_t mId = l->right;
            dbTreeIndexNode* m = wr(mId);
            l->right = m->left;
            m->left = lId;
            n->left = m->right;
            m->right = nodeId;
            n->balance = m->balance < 0 ? 1 : 0;
            l->balance = m->balance > 0 ? -1 : 0;
            m->balance = 0;
            nodeId = mId;
        }
        return false;
    }

    // Rebalancing after the left subtree became lower: 1 when the whole subtree became lower, else 0.
    int leftShrank(oid_t& nodeId) {
        dbTreeIndexNode* n = wr(nodeId);
        if (n->balance < 0) {
            n->balance = 0;
            return 1;
        }
        if (n->balance == 0) {
            n->balance = 1;
            return 0;
        }
        const oid_t rId = n->right;
        dbTreeIndexNode* r = wr(rId);
        if (r->balance < 0) {
            const oid_t mId = r->left;
            dbTreeIndexNode* m = wr(mId);
            r->left = m->right;
            m->right = rId;
            n->right = m->left;
            m->left = nodeId;
            n->balance = m->balance > 0 ? -1 : 0;
            r->balance = m->balance < 0 ? 1 : 0;
            m->balance = 0;
            nodeId = mId;
            return 1;
        }
        n->right = r->left;
        r->left = nodeId;
        nodeId = rId;
        if (r->balance == 0) {
            n->balance = 1;
            r->balance = -1;
            return 0;
        }
        n->balance = 0;
        r->balance = 0;
        return 1;
    }

    int rightShrank(oid_t& nodeId) {
        dbTreeIndexNode* n = wr(nodeId);
        if (n->balance > 0) {
            n->balance = 0;
            return 1;
        }
        if (n->balance == 0) {
            n->balance = -1;
            return 0;
        }
        const oid_t lId = n->left;
        dbTreeIndexNode* l = wr(lId);
        if (l->balance > 0) {
            const oid_t mId = l->right;
            dbTreeIndexNode* m = wr(mId);
            l->right = m->left;
            m->left = lId;
            n->left = m->right;
            m->right = nodeId;
            n->balance = m->balance < 0 ? 1 : 0;
            l->balance = m->balance > 0 ? -1 : 0;
            m->balance = 0;
            nodeId = mId;
            return 1;
        }
        n->left = l->right;
        l->right = nodeId;
        nodeId = lId;
        if (l->balance == 0) {
            n->balance = -1;
            l->balance = 1;
            return 0;
        }
        n->balance = 0;
        l->balance = 0;
        return 1;
    }

    // Removes `del` (key `key`) from the subtree at nodeId: -1 when not found, 0 when the height did not
    // change, 1 when the subtree became one level lower.
    int remove(oid_t& nodeId, oid_t del, const void* key) {
        Descent descent(*this);
        const dbTreeIndexNode* n = rd(nodeId);
        int d = compare(key, n->item[0]);
        if (d <= 0 && n->left != 0) {
            oid_t left = n->left;
            const int h = remove(left, del, key);
            if (left != rd(nodeId)->left) wr(nodeId)->left = left;
            if (h == 0) return 0;
            if (h > 0) return leftShrank(nodeId);
            n = rd(nodeId);
        }
        if (d < 0) {
            const int diff = d;
            dbInternalCheck(db, diff == 0);
            return -1;
        }
        const int count = n->nItems;
        d = compare(key, n->item[count - 1]);
        if (d <= 0) {
            for (int i = 0; i < count; i++) {
                if (n->item[i] != del) continue;
                if (count == 1) {
                    if (n->right == 0) {
                        const oid_t left = n->left;
                        db->releaseInternalObject(nodeId);
                        nodeId = left;
                        return 1;
                    }
                    if (n->left == 0) {
                        const oid_t right = n->right;
                        db->releaseInternalObject(nodeId);
                        nodeId = right;
                        return 1;
                    }
                }
                if (count <= dbTreeIndexNode::maxItems - 2) {
                    if (n->left != 0 && n->balance <= 0) {
                        // The greatest key of the left subtree moves in as item 0.
                        oid_t rightmost = n->left;
                        while (rd(rightmost)->right != 0) rightmost = rd(rightmost)->right;
                        const dbTreeIndexNode* rm = rd(rightmost);
                        const oid_t moved = rm->item[rm->nItems - 1];
                        dbTreeIndexNode* w = wr(nodeId);
                        std::memmove(&w->item[1], &w->item[0], size_t(i) * sizeof(oid_t));
                        w->item[0] = moved;
                        oid_t left = w->left;
                        KeyHolder holder;
                        const int h = remove(left, moved, keyOf(moved, holder));
                        dbInternalCheck(db, h >= 0);
                        if (left != rd(nodeId)->left) wr(nodeId)->left = left;
                        return h > 0 ? leftShrank(nodeId) : 0;
                    }
                    if (n->right != 0) {
                        // The least key of the right subtree moves in as the last item.
                        oid_t leftmost = n->right;
                        while (rd(leftmost)->left != 0) leftmost = rd(leftmost)->left;
                        const oid_t moved = rd(leftmost)->item[0];
                        dbTreeIndexNode* w = wr(nodeId);
                        std::memmove(&w->item[i], &w->item[i + 1], size_t(count - 1 - i) * sizeof(oid_t));
                        w->item[count - 1] = moved;
                        oid_t right = w->right;
                        KeyHolder holder;
                        const int h = remove(right, moved, keyOf(moved, holder));
                        dbInternalCheck(db, h >= 0);
                        if (right != rd(nodeId)->right) wr(nodeId)->right = right;
                        return h > 0 ? rightShrank(nodeId) : 0;
                    }
                }
                dbTreeIndexNode* w = wr(nodeId);
                std::memmove(&w->item[i], &w->item[i + 1], size_t(count - 1 - i) * sizeof(oid_t));
                w->nItems = uint16_t(count - 1);
                return 0;
            }
        }
        if (n->right != 0) {
            oid_t right = n->right;
            const int h = remove(right, del, key);
            if (right != rd(nodeId)->right) wr(nodeId)->right = right;
            return h > 0 ? rightShrank(nodeId) : h;
        }
        return -1;
    }

    void purge(oid_t nodeId) {
        Descent descent(*this);
        const dbTreeIndexNode* n = rd(nodeId);
        const oid_t left = n->left, right = n->right;
        db->releaseInternalObject(nodeId);
        if (left != 0) purge(left);
        if (right != 0) purge(right);
    }

    dbDatabase* db;
    KeyAccess keys;
    uint64_t readsLeft = 0;
    int depth = 0;
    uint64_t fixedFileSize = 0;  // 0: read the file's size at each check
};

namespace {

enum class Walk { go, done, refused };

// A range search over one tree.
class RangeSearch {
public:
    RangeSearch(dbTreeIndexWalker& walker, dbIndexSearch& sc) : w(walker), sc(sc) { w.fixFileSize(); }

    // lower and upper: the items of the ancestors that bound this subtree's keys (0: none).
    Walk find(oid_t nodeId, oid_t lower = 0, oid_t upper = 0) {
        dbTreeIndexWalker::Descent descent(w);
        const dbTreeIndexNode* n = w.rd(nodeId);
        sc.visitedNodes += 1;
        const int count = n->nItems;
        w.checkShape(nodeId, n);
        checkBounds(nodeId, n, lower, upper);
        if (sc.lowKey != nullptr) {
            w.prefetchNode(n->left);
            w.prefetchNode(n->right);
            w.prefetchKeys(n->item[0], n->item[count - 1]);
            int c = w.compare(sc.lowKey, n->item[0]);
            if (c >= sc.lowInclusive) {
                c = w.compare(sc.lowKey, n->item[count - 1]);
                if (c < sc.lowInclusive) {
                    int l = 0, r = count;
                    w.prefetchSearchSteps(n, count);
                    while (l < r) {
                        const int m = (l + r) / 2;
                        if (w.compare(sc.lowKey, n->item[m]) < sc.lowInclusive) {
                            r = m;
                        } else {
                            l = m + 1;
                        }
                    }
                    // The items on either side of the place found must lie on their sides of the low key.
                    if ((r > 0 && w.compare(sc.lowKey, n->item[r - 1]) < sc.lowInclusive) ||
                        (r < count && w.compare(sc.lowKey, n->item[r]) >= sc.lowInclusive)) {
                        w.db->corrupted("T-tree node is damaged: keys out of order", int(nodeId));
                    }
                    if (Walk s = reportFrom(n, r, count); s != Walk::go) return s;
                }
                return n->right != 0 ? find(n->right, n->item[count - 1], upper) : Walk::go;
            }
        }
        if (n->left != 0) {
            const oid_t first = n->item[0];
            if (Walk s = find(n->left, lower, first); s != Walk::go) return s;
            n = w.rd(nodeId);
        }
        if (Walk s = reportFrom(n, 0, count); s != Walk::go) return s;
        return n->right != 0 ? find(n->right, n->item[count - 1], upper) : Walk::go;
    }

    // Reports items from..count-1 of node n in order, asking for the keys of the items a few places ahead
    // as it goes (a hint, see prefetchKeys), so that the reads of several records' keys overlap instead of
    // each waiting for the one before.
    Walk reportFrom(const dbTreeIndexNode* n, int from, int count) {
        constexpr int kAhead = 8;
        for (int i = from; i < from + kAhead && i < count; i += 2) w.prefetchKeys(n->item[i], n->item[std::min(i + 1, count - 1)]);
        for (int i = from; i < count; i++) {
            if ((i - from) % 2 == 0 && i + kAhead < count)
                w.prefetchKeys(n->item[i + kAhead], n->item[std::min(i + kAhead + 1, count - 1)]);
            if (Walk s = report(n, i); s != Walk::go) return s;
        }
        return Walk::go;
    }

    // A node's first key may not lie above its last, nor outside the keys of the ancestors that bound its
    // subtree: the keys the search reads at this node anyway, so the check costs comparisons only.
    void checkBounds(oid_t nodeId, const dbTreeIndexNode* n, oid_t lower, oid_t upper) {
        KeyHolder firstHolder, lastHolder, boundHolder;
        const void* first = w.keyOf(n->item[0], firstHolder);
        const void* last = w.keyOf(n->item[n->nItems - 1], lastHolder);
        const size_t length = w.keys.length();
        if (w.keys.compare(first, last, length) > 0 ||
            (lower != 0 && w.keys.compare(w.keyOf(lower, boundHolder), first, length) > 0) ||
            (upper != 0 && w.keys.compare(last, w.keyOf(upper, boundHolder), length) > 0)) {
            w.db->corrupted("T-tree node is damaged: keys out of order", int(nodeId));
        }
    }

    // Reports item i of node n, unless its key ends the range; the item after one that ends it must not lie
    // below it, so that no damaged item ends a search early.
    Walk report(const dbTreeIndexNode* n, int i) {
        const oid_t item = n->item[i];
        {
            KeyHolder holder;
            const void* key = w.keyOf(item, holder);
            // The records come in key order; one that does not lies where the tree's order cannot put it.
            if (reported != 0) {
                KeyHolder previousHolder;
                if (w.keys.compare(w.keyOf(reported, previousHolder), key, w.keys.length()) > 0) {
                    w.db->corrupted("T-tree node is damaged: keys out of order", int(item));
                }
            }
            reported = item;
            if (sc.highKey != nullptr && w.keys.compare(key, sc.highKey, w.keys.length()) >= sc.highInclusive) {
                KeyHolder followingHolder;
                if (i + 1 < n->nItems && w.keys.compare(key, w.keyOf(n->item[i + 1], followingHolder), w.keys.length()) > 0) {
                    w.db->corrupted("T-tree node is damaged: keys out of order", int(item));
                }
                return Walk::done;
            }
            if (sc.prefixChars != 0 && w.keys.isText() && sc.lowKey != nullptr &&
                w.keys.compare(key, sc.lowKey, size_t(sc.prefixChars)) != 0) {
                return Walk::done;
            }
        }
        return take(sc, item) ? Walk::go : Walk::refused;
    }

    static bool take(dbIndexSearch& sc, oid_t item) { return sc.accept == nullptr || sc.accept(sc, item); }

private:
    dbTreeIndexWalker& w;
    dbIndexSearch& sc;
    oid_t reported = 0;  // the record reported last
};

// A range search over a tree of integer keys (every type whose comparison is the order of the numbers): the
// same walk as RangeSearch, the same checks of what it reads, with the keys read as numbers of type T and what
// the thread's cache knows of a node taken from there in place of the node and its records.
template <class T>
class ScalarSearch {
public:
    ScalarSearch(dbTreeIndexWalker& walker, dbIndexSearch& sc, oid_t root)
        : w(walker), sc(sc), cache(walker.bounds()), records(walker.recordView()), root(root),
          startDepth(walker.depth) {
        w.fixFileSize();
        fileSize = w.fileSize();
        fieldAt = uint32_t(w.keys.offset);
        hasLow = sc.lowKey != nullptr;
        hasHigh = sc.highKey != nullptr;
        if (hasLow) low = unaligned::load<T>(sc.lowKey);
        if (hasHigh) high = unaligned::load<T>(sc.highKey);
    }

    // The keys of the ancestors that bound a subtree's keys.
    struct Bound {
        bool set = false;
        int64_t key = 0;
    };

    Walk find(oid_t nodeId, Bound lower = {}, Bound upper = {}) {
        dbTreeIndexWalker::Descent descent(w);
        sc.visitedNodes += 1;
        deepest = std::max(deepest, w.depth - startDepth);
        const dbTreeIndexNode* n = nullptr;
        dbTreeBoundsCache::Node b;
        long slot = cache != nullptr ? cache->find(nodeId) : -1;
        if (slot >= 0) {
            b = cache->slots[size_t(slot)];
        } else {
            n = w.rd(nodeId);
            const int count = n->nItems;
            w.checkShape(nodeId, n);
            if (hasLow) {
                w.prefetchNode(n->left);
                w.prefetchNode(n->right);
                w.prefetchKeys(n->item[0], n->item[count - 1]);
            }
            b = boundsOf(nodeId, n, w.entryOf(nodeId), key(n->item[0]), key(n->item[count - 1]));
            if (b.first > b.last) w.db->corrupted("T-tree node is damaged: keys out of order", int(nodeId));
            if (cache != nullptr) slot = long(cache->put(b));
        }
        checkWithinAncestors(b, lower, upper);
        if (n != nullptr && cache != nullptr) {
            cache->keptTree(root, true)->addReached(
                dbTreeBoundsCache::Reached{b.first, lower.key, upper.key, nodeId, lower.set, upper.set});
        }
        if (hasLow && compare(low, b.first) >= sc.lowInclusive) {
            if (compare(low, b.last) < sc.lowInclusive) {
                if (Walk s = findInside(b, n, slot); s != Walk::go) return s;
            }
            return b.right != 0 ? find(b.right, Bound{true, b.last}, upper) : Walk::go;
        }
        if (b.left != 0) {
            if (Walk s = find(b.left, lower, Bound{true, b.first}); s != Walk::go) return s;
        }
        n = w.rd(nodeId);
        const int count = n->nItems;
        for (int i = 0; i < count; i++) {
            if (Walk s = report(n, i, count); s != Walk::go) return s;
        }
        return b.right != 0 ? find(b.right, Bound{true, b.last}, upper) : Walk::go;
    }

    // A search with both bounds whose low key lies inside a node whose keys the cache keeps, and whose high
    // key lies below that node's last key: answered from that node alone, found among the kept nodes of the
    // tree by its keys, with no walk down. None when the search is not of that kind or no kept node holds it.
    std::optional<Walk> findKept() {
        if (cache == nullptr || !hasLow || !hasHigh) return std::nullopt;
        const dbTreeBoundsCache::KeptTree* tree = cache->keptTree(root, false);
        if (tree == nullptr) return std::nullopt;
        const int64_t from = low;
        const int inclusive = sc.lowInclusive;
        const auto above = [from, inclusive](int64_t k) { return compare(from, k) >= inclusive; };
        const dbTreeBoundsCache::Span* s = tree->spanOf(above, from);
        if (s == nullptr || compare(s->last, high) < sc.highInclusive) return std::nullopt;
        sc.visitedNodes += 1;
        dbTreeBoundsCache::Node b;
        b.node = s->node;
        b.count = s->count;
        b.first = s->first;
        b.last = s->last;
        return findKnown(b, cache->keysOf(s->keysAt - 1));
    }

    // The walk of a search with both bounds starts from the deepest node a walk read before whose subtree
    // holds every key the search may report (the bounds of that subtree lie strictly outside the search's
    // keys), or from the root when no node read is known to.
    Walk findFromReached() {
        const Walk found = walkFromReached();
        dbTreeBoundsCache::KeptTree* tree = cache != nullptr && hasLow && hasHigh ? cache->keptTree(root, false) : nullptr;
        if (tree != nullptr) {
            tree->walks += 1;
            tree->deepest = std::max(tree->deepest, deepest);
        }
        return found;
    }

    // Before a search with both bounds: when the walks down this tree have come to as many as its size calls
    // for, keeps every node of it (see KeptTree::sweepDue). True when it did.
    bool keepAllWhenDue() {
        if (cache == nullptr || !hasLow || !hasHigh) return false;
        dbTreeBoundsCache::KeptTree* tree = cache->keptTree(root, false);
        if (tree == nullptr || !tree->sweepDue()) return false;
        tree->sweptAll = true;
        return keepAll(*tree);
    }

private:
    Walk walkFromReached() {
        const dbTreeBoundsCache::KeptTree* tree = cache != nullptr && hasLow && hasHigh ? cache->keptTree(root, false) : nullptr;
        if (tree == nullptr) return find(root);
        const dbTreeBoundsCache::Reached* start = nullptr;
        auto consider = [&](const dbTreeBoundsCache::Reached* r) {
            if (r == nullptr || (r->lowerSet && r->lower >= low) || (r->upperSet && r->upper <= high)) return;
            // The subtrees of two such nodes both hold the search's keys: one lies inside the other.
            if (start == nullptr || (r->lowerSet && (!start->lowerSet || r->lower > start->lower)) ||
                (r->upperSet && (!start->upperSet || r->upper < start->upper))) {
                start = r;
            }
        };
        // The nodes read on either side of the low key: the walk to it passes through one of them last.
        const int64_t from = low;
        for (const dbTreeBoundsCache::SortedTable<dbTreeBoundsCache::Reached>* table : {&tree->reached, &tree->reachedRecent}) {
            const dbTreeBoundsCache::Reached* below = table->lastAbove([from](int64_t k) { return k <= from; });
            const dbTreeBoundsCache::Reached* above = below != nullptr ? below + 1 : table->spans.data();
            consider(below);
            if (above < table->spans.data() + table->spans.size()) consider(above);
        }
        if (start == nullptr) return find(root);
        return find(start->node, Bound{start->lowerSet, start->lower}, Bound{start->upperSet, start->upper});
    }

    // A node of the pass that keeps a whole tree: where it lies, its first and last keys, and the places of
    // its children among the nodes of the pass (0: none; the root, at 0, is no one's child).
    struct SweptNode {
        oid_t node = 0;
        uint32_t entry = 0;
        const dbTreeIndexNode* n = nullptr;
        int64_t first = 0, last = 0;
        uint32_t leftAt = 0, rightAt = 0;
    };
    static constexpr size_t sweepAhead = 16;  // how many nodes ahead the pass asks for

    // Keeps every node of the tree and the keys of all their items, with the checks a walk makes of what it
    // reads: the nodes are read breadth first, each asking for the one sweepAhead places on, then their
    // first and last keys the same way, then they are kept in key order, each checked against the keys of the
    // ancestors that bound it. A tree with more nodes than the cache's slots, or more items than its table of
    // keys has room for, is left as it is (false).
    bool keepAll(dbTreeBoundsCache::KeptTree& tree) {
        std::vector<SweptNode> nodes;
        nodes.push_back(SweptNode{root});
        size_t items = 0;
        for (size_t i = 0; i < nodes.size(); i++) {
            if (i + sweepAhead < nodes.size()) w.prefetchNode(nodes[i + sweepAhead].node);
            const oid_t nodeId = nodes[i].node;
            const dbTreeIndexNode* n = w.rd(nodeId);
            w.checkShape(nodeId, n);
            nodes[i].n = n;
            nodes[i].entry = w.entryOf(nodeId);
            items += n->nItems;
            if (n->left != 0) {
                nodes[i].leftAt = uint32_t(nodes.size());
                nodes.push_back(SweptNode{n->left});
            }
            if (n->right != 0) {
                nodes[i].rightAt = uint32_t(nodes.size());
                nodes.push_back(SweptNode{n->right});
            }
            if (nodes.size() > dbTreeBoundsCache::maxSlots) return false;
        }
        const size_t keyRoom = dbTreeBoundsCache::maxKeyBlocks * dbTreeBoundsCache::keyBlockBytes - cache->keysUsed;
        if (items * keptItemBytes > keyRoom) return false;
        // A node reached twice lies in two places of the tree.
        std::vector<oid_t> ids(nodes.size());
        std::transform(nodes.begin(), nodes.end(), ids.begin(), [](const SweptNode& s) { return s.node; });
        std::sort(ids.begin(), ids.end());
        if (const auto twice = std::adjacent_find(ids.begin(), ids.end()); twice != ids.end()) {
            w.db->corrupted("T-tree is damaged: a node is reached more often than a tree allows", int(*twice));
        }
        for (size_t i = 0; i < nodes.size(); i++) {
            if (i + sweepAhead < nodes.size()) {
                const dbTreeIndexNode* a = nodes[i + sweepAhead].n;
                w.prefetchKeys(a->item[0], a->item[a->nItems - 1]);
            }
            SweptNode& s = nodes[i];
            s.first = key(s.n->item[0]);
            s.last = key(s.n->item[s.n->nItems - 1]);
            if (s.first > s.last) w.db->corrupted("T-tree node is damaged: keys out of order", int(s.node));
        }
        keepInOrder(tree, nodes, 0, {}, {});
        return true;
    }

    // Keeps node `at` of the pass and its subtree in key order: lower and upper as for find.
    void keepInOrder(dbTreeBoundsCache::KeptTree& tree, const std::vector<SweptNode>& nodes, uint32_t at, Bound lower,
                     Bound upper) {
        dbTreeIndexWalker::Descent descent(w);
        const SweptNode& s = nodes[at];
        const dbTreeBoundsCache::Node b = boundsOf(s.node, s.n, s.entry, s.first, s.last);
        checkWithinAncestors(b, lower, upper);
        if (s.leftAt != 0) keepInOrder(tree, nodes, s.leftAt, lower, Bound{true, s.first});
        const long known = cache->find(s.node);
        if (known < 0 || cache->slots[size_t(known)].keysAt == 0) {
            const size_t slot = cache->put(b);  // may move the slots
            keepKeys(tree, s.n, cache->slots[slot]);
        }
        if (s.rightAt != 0) keepInOrder(tree, nodes, s.rightAt, Bound{true, s.last}, upper);
    }

    static int compare(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

    // The cache's entry for node n, read at `entry`, whose first and last keys are given.
    static dbTreeBoundsCache::Node boundsOf(oid_t nodeId, const dbTreeIndexNode* n, uint32_t entry, int64_t first,
                                            int64_t last) {
        dbTreeBoundsCache::Node b;
        b.node = nodeId;
        b.entry = entry;
        b.count = n->nItems;
        b.left = n->left;
        b.right = n->right;
        b.first = first;
        b.last = last;
        return b;
    }

    // A node's keys may not lie outside the keys of the ancestors that bound its subtree.
    void checkWithinAncestors(const dbTreeBoundsCache::Node& b, Bound lower, Bound upper) const {
        if ((lower.set && lower.key > b.first) || (upper.set && b.last > upper.key)) {
            w.db->corrupted("T-tree node is damaged: keys out of order", int(b.node));
        }
    }

    // The key of record `item`, with the walker's checks of the record and its field (keyOf's, for a field of
    // type T).
    int64_t key(oid_t item) const {
        if (item == 0 || item >= records.handles) w.missingRecord(item);
        const uint32_t entry = records.index[item];
        if ((entry & (dbFreeHandleMarker | dbInternalObjectMarker)) != 0 || uint64_t(entry) + sizeof(dbRecord) > fileSize) {
            w.missingRecord(item);
        }
        const char* record = records.base + entry;
        const uint32_t recordSize = reinterpret_cast<const dbRecord*>(record)->size;
        if (recordSize < fieldAt + sizeof(T) || uint64_t(entry) + recordSize > fileSize) w.fieldOutside();
        return int64_t(unaligned::load<T>(record + fieldAt));
    }

    // The low key lies above the first key of node b and not above its last (n: the node when it was read
    // already; slot: its slot in the cache, or -1): reports its items from the first key not below the low
    // one. The keys of the node's items are kept in the cache at the first search that ends in it; without
    // room for them the binary search reads the records, the first steps asked for at once.
    Walk findInside(const dbTreeBoundsCache::Node& b, const dbTreeIndexNode* n, long slot) {
        const oid_t nodeId = b.node;
        const int count = b.count;
        if (slot >= 0) {
            dbTreeBoundsCache::Node& kept = cache->slots[size_t(slot)];
            if (kept.keysAt == 0) {
                if (n == nullptr) n = w.nodeAt(b.entry);  // known from a walk under the same state of the trees
                keepKeys(*cache->keptTree(root, true), n, kept);
            }
            if (kept.keysAt != 0) return findKnown(b, cache->keysOf(kept.keysAt - 1));
        }
        if (n == nullptr) {
            // Known from a walk under the same state of the trees: read and checked then.
            n = w.nodeAt(b.entry);
            for (size_t at = 0; at < sizeof(dbTreeIndexNode); at += 64) __builtin_prefetch(reinterpret_cast<const char*>(n) + at);
        }
        // The first key not below the low one lies after item 0 and not after the last item.
        int l = 1, r = count - 1;
        w.prefetchSearchSteps(n, count);
        while (l < r) {
            const int m = (l + r) / 2;
            if (compare(low, key(n->item[m])) < sc.lowInclusive) {
                r = m;
            } else {
                l = m + 1;
            }
        }
        // The items on either side of the place found must lie on their sides of the low key.
        if (compare(low, key(n->item[r - 1])) < sc.lowInclusive || compare(low, key(n->item[r])) >= sc.lowInclusive) {
            w.db->corrupted("T-tree node is damaged: keys out of order", int(nodeId));
        }
        for (int i = r; i < count; i++) {
            if (Walk s = report(n, i, count); s != Walk::go) return s;
        }
        return Walk::go;
    }

    // The key of record `item`, read through `kept`, the object-index entry the cache holds of it, and the
    // record's entry read at the same time: the two reads wait together, not one after the other. The kept
    // entry holds under the same stamp, as the kept keys do; should the two differ, the record is read as
    // key() reads it.
    int64_t keyThrough(oid_t item, uint32_t kept) const {
        if (item == 0 || item >= records.handles) w.missingRecord(item);
        const char* record = records.base + (kept & ~dbInternalObjectMarker);
        if ((kept & (dbFreeHandleMarker | dbInternalObjectMarker)) == 0 &&
            uint64_t(kept) + sizeof(dbRecord) <= fileSize) {
            const uint32_t recordSize = reinterpret_cast<const dbRecord*>(record)->size;
            if (recordSize >= fieldAt + sizeof(T) && uint64_t(kept) + recordSize <= fileSize) {
                const T value = unaligned::load<T>(record + fieldAt);
                if (records.index[item] == kept) return int64_t(value);
            }
        }
        return key(item);
    }

    // What the cache keeps of each item of a node, in item order: its key at the width of T, its handle and
    // its object-index entry, side by side, so that the line a search step reads of a key holds the rest too.
    static constexpr size_t keptItemBytes = sizeof(T) + sizeof(oid_t) + sizeof(uint32_t);

    // findInside in a node whose items the cache holds (`kept`, keptItemBytes for each of them): the place of
    // the low key is found among the keys and the node is not read. Only the records reported are read, each
    // of which must hold the key kept of it; the first key kept above the high one ends the search without a
    // read.
    Walk findKnown(const dbTreeBoundsCache::Node& b, const unsigned char* kept) {
        const oid_t nodeId = b.node;
        const int count = b.count;
        auto at = [kept](int i) { return kept + size_t(i) * keptItemBytes; };
        auto keyAt = [&at](int i) { return int64_t(unaligned::load<T>(at(i))); };
        auto itemAt = [&at](int i) { return unaligned::load<oid_t>(at(i) + sizeof(T)); };
        auto entryAt = [&at](int i) { return unaligned::load<uint32_t>(at(i) + sizeof(T) + sizeof(oid_t)); };
        // The first key not below the low one lies after item 0 and not after the last item: in (l - 1, r].
        // When the items around the place the low key would take were the node's keys spread evenly bound it,
        // the search starts from them: their lines are asked for at once, and the steps between them read
        // nothing else. Otherwise all the lines of the keys are asked for at once and the search spans the
        // node.
        int l = 1, r = count - 1;
        // Whether the place lies after item i.
        auto below = [&](int i) { return compare(low, keyAt(i)) >= sc.lowInclusive; };
        if (count > 2) {
            constexpr int reach = 4;
            const double spread = double(b.last) - double(b.first);
            const int guess = spread > 0 ? int((double(low) - double(b.first)) / spread * (count - 1)) : 0;
            const int from = std::clamp(guess - reach, 1, count - 1),
                      to = std::clamp(guess + reach, 1, count - 1);
            for (const unsigned char* p = at(from - 1); p < at(to + 1); p += 64) __builtin_prefetch(p);
            if ((from == 1 || below(from - 1)) && (to == count - 1 || !below(to))) {
                l = from;
                r = to;
            } else {
                for (const unsigned char* p = at(1); p < at(count); p += 64) __builtin_prefetch(p);
            }
        }
        while (l < r) {
            const int m = (l + r) / 2;
            if (!below(m)) {
                r = m;
            } else {
                l = m + 1;
            }
        }
        for (int i = r; i < count; i++) {
            const int64_t known = keyAt(i);
            if (i > r && hasHigh && compare(known, high) >= sc.highInclusive) return Walk::done;
            const oid_t item = itemAt(i);
            const int64_t k = keyThrough(item, entryAt(i));
            if (k != known || (i == r && compare(low, k) >= sc.lowInclusive) || (reportedAny && reported > k)) {
                w.db->corrupted("T-tree node is damaged: keys out of order", int(nodeId));
            }
            reportedAny = true;
            reported = k;
            if (hasHigh && compare(k, high) >= sc.highInclusive) return Walk::done;
            if (!RangeSearch::take(sc, item)) return Walk::refused;
        }
        return Walk::go;
    }

    // Keeps the keys, handles and entries of every item of node n (whose cache entry is `kept`) in the
    // cache's table of keys, checking the keys' order, and the node among the kept nodes of `tree`; leaves
    // them unkept when the table is full.
    void keepKeys(dbTreeBoundsCache::KeptTree& tree, const dbTreeIndexNode* n, dbTreeBoundsCache::Node& kept) {
        const oid_t nodeId = kept.node;
        const int count = kept.count;
        const std::optional<uint64_t> at = cache->takeKeys(size_t(count) * keptItemBytes);
        if (!at) return;
        // The entries of all the items are asked for at once, then through them the records: the reads wait
        // in two rounds, many at a time, not in one round per item.
        for (int i = 0; i < count; i++) {
            if (n->item[i] < records.handles) __builtin_prefetch(records.index + n->item[i]);
        }
        for (int i = 0; i < count; i++) {
            const oid_t item = n->item[i];
            if (item < records.handles)
                __builtin_prefetch(records.base + (records.index[item] & ~dbInternalObjectMarker) + fieldAt);
        }
        unsigned char* to = cache->keysOf(*at);
        int64_t previous = 0;
        for (int i = 0; i < count; i++, to += keptItemBytes) {
            const oid_t item = n->item[i];
            const int64_t k = key(item);  // checks the item's handle and entry
            if (i > 0 && k < previous) w.db->corrupted("T-tree node is damaged: keys out of order", int(nodeId));
            previous = k;
            const T narrow = T(k);
            const uint32_t entry = records.index[item];
            std::memcpy(to, &narrow, sizeof(T));
            std::memcpy(to + sizeof(T), &item, sizeof(oid_t));
            std::memcpy(to + sizeof(T) + sizeof(oid_t), &entry, sizeof(uint32_t));
        }
        kept.keysAt = *at + 1;
        tree.add(dbTreeBoundsCache::Span{kept.first, kept.last, kept.keysAt, nodeId, count});
    }

    // As RangeSearch::report, for item i of node n of `count` items.
    Walk report(const dbTreeIndexNode* n, int i, int count) {
        const oid_t item = n->item[i];
        const int64_t k = key(item);
        if (reportedAny && reported > k) w.db->corrupted("T-tree node is damaged: keys out of order", int(item));
        reportedAny = true;
        reported = k;
        if (hasHigh && compare(k, high) >= sc.highInclusive) {
            if (i + 1 < count && k > key(n->item[i + 1])) {
                w.db->corrupted("T-tree node is damaged: keys out of order", int(item));
            }
            return Walk::done;
        }
        return RangeSearch::take(sc, item) ? Walk::go : Walk::refused;
    }

    dbTreeIndexWalker& w;
    dbIndexSearch& sc;
    dbTreeBoundsCache* cache;
    const dbTreeIndexWalker::RecordView records;
    const oid_t root;  // the tree's
    const int startDepth;  // the walker's depth when the search began
    int deepest = 0;       // the most nodes one walk of this search passed
    uint64_t fileSize = 0;
    uint32_t fieldAt = 0;  // the key's offset in its record
    bool hasLow = false, hasHigh = false;
    int64_t low = 0, high = 0;
    bool reportedAny = false;
    int64_t reported = 0;  // the key reported last
};

// The number type whose order is the order of a field's keys, for the integer types with their own
// comparison; 0 for every other field.
enum class ScalarKeys { none, boolean, int1, int2, int4, int8, reference };

ScalarKeys scalarKeys(const KeyAccess& k) {
    switch (k.type) {
        case dbField::tpBoolean: return k.compare == dbCompareBool && k.size == 1 ? ScalarKeys::boolean : ScalarKeys::none;
        case dbField::tpInt1: return k.compare == dbCompareInt1 && k.size == 1 ? ScalarKeys::int1 : ScalarKeys::none;
        case dbField::tpInt2: return k.compare == dbCompareInt2 && k.size == 2 ? ScalarKeys::int2 : ScalarKeys::none;
        case dbField::tpInt4: return k.compare == dbCompareInt4 && k.size == 4 ? ScalarKeys::int4 : ScalarKeys::none;
        case dbField::tpInt8: return k.compare == dbCompareInt8 && k.size == 8 ? ScalarKeys::int8 : ScalarKeys::none;
        case dbField::tpReference:
            return k.compare == dbCompareReference && k.size == 4 ? ScalarKeys::reference : ScalarKeys::none;
        default: return ScalarKeys::none;
    }
}

template <class T>
bool findScalar(dbTreeIndexWalker& w, oid_t root, dbIndexSearch& sc) {
    ScalarSearch<T> search(w, sc, root);
    if (const std::optional<Walk> kept = search.findKept()) return *kept != Walk::refused;
    if (search.keepAllWhenDue()) {
        if (const std::optional<Walk> kept = search.findKept()) return *kept != Walk::refused;
    }
    return search.findFromReached() != Walk::refused;
}

// previous: the record reported last (0: none yet).
bool traverse(dbTreeIndexWalker& w, oid_t nodeId, dbIndexSearch& sc, bool ascending, oid_t& previous) {
    dbTreeIndexWalker::Descent descent(w);
    const dbTreeIndexNode* n = w.rd(nodeId);
    sc.visitedNodes += 1;
    w.checkShape(nodeId, n);
    const oid_t first = ascending ? n->left : n->right;
    const oid_t last = ascending ? n->right : n->left;
    if (first != 0 && !traverse(w, first, sc, ascending, previous)) return false;
    n = w.rd(nodeId);
    const int count = n->nItems;
    for (int i = 0; i < count; i++) {
        const oid_t item = n->item[ascending ? i : count - 1 - i];
        // The records come in key order (when the field's comparison is known); one that does not lies where
        // the tree's order cannot put it.
        if (w.keys.compare != nullptr) {
            if (previous != 0) {
                KeyHolder a, b;
                const int d = w.keys.compare(w.keyOf(previous, a), w.keyOf(item, b), w.keys.length());
                if (ascending ? d > 0 : d < 0) w.db->corrupted("T-tree node is damaged: keys out of order", int(item));
            }
            previous = item;
        }
        if (!RangeSearch::take(sc, item)) return false;
    }
    return last == 0 || traverse(w, last, sc, ascending, previous);
}

void sampleLevels(dbTreeIndexWalker& w, oid_t nodeId, int levels, std::vector<oid_t>& out) {
    dbTreeIndexWalker::Descent descent(w);
    const dbTreeIndexNode* n = w.rd(nodeId);
    w.checkShape(nodeId, n);
    const oid_t left = n->left, right = n->right;
    if (levels > 1 && left != 0) sampleLevels(w, left, levels - 1, out);
    n = w.rd(nodeId);
    out.insert(out.end(), n->item, n->item + n->nItems);
    if (levels > 1 && right != 0) sampleLevels(w, right, levels - 1, out);
}

KeyAccess keysOf(dbDatabase* db, const dbIndexSearch& sc) {
    dbInternalCheck(db, sc.keyField != nullptr);
    return KeyAccess{db, sc.keyType, sc.keyField->storedSize, sc.keyField->compareKeys, sc.keyOffset};
}

}  // namespace

oid_t dbTreeIndex::create(dbDatabase* db) {
    db->invalidateTreeHints();  // the new header may take the handle of a dropped tree
    const oid_t tree = db->allocateInternalObject(dbTtreeMarker);
    reinterpret_cast<dbTreeIndexHeader*>(db->getObjectForUpdate(tree))->root = 0;
    return tree;
}

void dbTreeIndex::insert(dbDatabase* db, oid_t treeId, oid_t recordId, int keyType, int keySize,
                         dbKeyComparator compare, int keyOffset) {
    dbTreeIndexWalker w(db, KeyAccess{db, keyType, keySize, compare, keyOffset});
    KeyHolder holder;
    const void* key = w.keyOf(recordId, holder);
    if (w.appendAtRightEnd(treeId, recordId, key)) return;
    db->invalidateTreeHints();
    const oid_t root = dbTreeIndexWalker::rootOf(db, treeId);
    if (root == 0) {
        const oid_t node = w.newNode(recordId);
        reinterpret_cast<dbTreeIndexHeader*>(db->getObjectForUpdate(treeId))->root = node;
        return;
    }
    w.resetBudget();
    oid_t newRoot = root;
    w.insert(newRoot, recordId, key);
    if (newRoot != root) reinterpret_cast<dbTreeIndexHeader*>(db->getObjectForUpdate(treeId))->root = newRoot;
}

void dbTreeIndex::remove(dbDatabase* db, oid_t treeId, oid_t recordId, int keyType, int keySize,
                         dbKeyComparator compare, int keyOffset) {
    db->invalidateTreeHints();
    dbTreeIndexWalker w(db, KeyAccess{db, keyType, keySize, compare, keyOffset});
    const oid_t root = dbTreeIndexWalker::rootOf(db, treeId);
    dbEnsure(root != 0);
    KeyHolder holder;
    oid_t newRoot = root;
    const int h = w.remove(newRoot, recordId, w.keyOf(recordId, holder));
    dbEnsure(h >= 0);
    if (newRoot != root) reinterpret_cast<dbTreeIndexHeader*>(db->getObjectForUpdate(treeId))->root = newRoot;
}

bool dbTreeIndex::find(dbDatabase* db, oid_t treeId, dbIndexSearch& sc) {
    const oid_t root = dbTreeIndexWalker::rootOf(db, treeId);
    if (root == 0) return true;
    dbTreeIndexWalker w(db, keysOf(db, sc));
    switch (scalarKeys(w.keys)) {
        case ScalarKeys::boolean: return findScalar<uint8_t>(w, root, sc);
        case ScalarKeys::int1: return findScalar<int8_t>(w, root, sc);
        case ScalarKeys::int2: return findScalar<int16_t>(w, root, sc);
        case ScalarKeys::int4: return findScalar<int32_t>(w, root, sc);
        case ScalarKeys::int8: return findScalar<int64_t>(w, root, sc);
        case ScalarKeys::reference: return findScalar<uint32_t>(w, root, sc);
        case ScalarKeys::none: break;
    }
    RangeSearch search(w, sc);
    return search.find(root) != Walk::refused;
}

bool dbTreeIndex::findByPrefix(dbDatabase* db, oid_t treeId, dbIndexSearch& sc) {
    dbInternalCheck(db, sc.keyType == dbField::tpString || sc.keyType == dbField::tpWString);
    const oid_t root = dbTreeIndexWalker::rootOf(db, treeId);
    if (root == 0 || sc.lowKey == nullptr) return true;
    // Every prefix of the text, the empty one first, is looked up as an exact key: the records found are
    // exactly those whose key is a prefix, in ascending key order.
    const size_t unit = sc.keyType == dbField::tpWString ? 2 : 1;
    const char* text = static_cast<const char*>(sc.lowKey);
    size_t length = 0;
    while (true) {
        bool end = unit == 1 ? text[length] == 0 : (text[2 * length] == 0 && text[2 * length + 1] == 0);
        if (end) break;
        length++;
    }
    std::vector<char> prefix((length + 1) * unit, 0);
    dbTreeIndexWalker w(db, keysOf(db, sc));
    dbIndexSearch exact = sc;
    exact.lowKey = exact.highKey = prefix.data();
    exact.lowInclusive = exact.highInclusive = 1;
    exact.prefixChars = 0;
    bool refused = false;
    for (size_t k = 0; k <= length && !refused; k++) {
        std::memcpy(prefix.data(), text, k * unit);
        std::memset(prefix.data() + k * unit, 0, unit);
        RangeSearch search(w, exact);
        w.resetBudget();
        refused = search.find(root) == Walk::refused;
    }
    sc.visitedNodes = exact.visitedNodes;
    return !refused;
}

bool dbTreeIndex::traverseAscending(dbDatabase* db, oid_t treeId, dbIndexSearch& sc) {
    const oid_t root = dbTreeIndexWalker::rootOf(db, treeId);
    dbTreeIndexWalker w(db, sc.keyField != nullptr ? keysOf(db, sc) : KeyAccess{db, sc.keyType, 0, nullptr, sc.keyOffset});
    w.fixFileSize();
    oid_t previous = 0;
    return root == 0 || traverse(w, root, sc, true, previous);
}

bool dbTreeIndex::traverseDescending(dbDatabase* db, oid_t treeId, dbIndexSearch& sc) {
    const oid_t root = dbTreeIndexWalker::rootOf(db, treeId);
    dbTreeIndexWalker w(db, sc.keyField != nullptr ? keysOf(db, sc) : KeyAccess{db, sc.keyType, 0, nullptr, sc.keyOffset});
    w.fixFileSize();
    oid_t previous = 0;
    return root == 0 || traverse(w, root, sc, false, previous);
}

void dbTreeIndex::sample(dbDatabase* db, oid_t treeId, int levels, std::vector<oid_t>& out) {
    const oid_t root = dbTreeIndexWalker::rootOf(db, treeId);
    dbTreeIndexWalker w(db, KeyAccess{db, 0, 0, nullptr, 0});
    w.fixFileSize();
    if (root != 0 && levels > 0) sampleLevels(w, root, levels, out);
}

void dbTreeIndex::purge(dbDatabase* db, oid_t treeId) {
    db->invalidateTreeHints();
    const oid_t root = dbTreeIndexWalker::rootOf(db, treeId);
    if (root == 0) return;
    dbTreeIndexWalker w(db, KeyAccess{db, 0, 0, nullptr, 0});
    w.purge(root);
    reinterpret_cast<dbTreeIndexHeader*>(db->getObjectForUpdate(treeId))->root = 0;
}

void dbTreeIndex::checkHeader(dbDatabase* db, oid_t treeId) {
    const oid_t root = dbTreeIndexWalker::rootOf(db, treeId);
    dbTreeIndexWalker w(db, KeyAccess{db, 0, 0, nullptr, 0});
    if (root != 0) w.rd(root);
}

void dbTreeIndex::drop(dbDatabase* db, oid_t treeId) {
    purge(db, treeId);
    db->releaseInternalObject(treeId);
}

namespace {

struct Verifier {
    dbTreeIndexWalker& w;
    std::string problem;
    uint64_t records = 0;
    uint64_t nodes = 0;
    uint64_t maxNodes;
    oid_t lastItem = 0;  // the previous item in key order

    void fail(const std::string& what, oid_t node) {
        if (problem.empty()) problem = what + " at node " + std::to_string(node);
    }
    int compareItems(oid_t a, oid_t b) {
        KeyHolder ha, hb;
        const void* ka = w.keyOf(a, ha);
        return w.keys.compare(ka, w.keyOf(b, hb), w.keys.length());
    }
    // Returns the height of the subtree, walking it in key order.
    int walk(oid_t nodeId, int depth) {
        if (!problem.empty()) return 0;
        const uint32_t entry = w.entryOf(nodeId);
        if ((entry & dbFreeHandleMarker) != 0 || (entry & dbInternalObjectMarker) != dbTtreeNodeMarker) {
            fail("a link to something that is not a tree node", nodeId);
            return 0;
        }
        if (++nodes > maxNodes || depth > 64) {
            fail("a cycle", nodeId);
            return 0;
        }
        if (uint64_t(entry & ~dbInternalObjectMarker) + sizeof(dbTreeIndexNode) > w.fileSize()) {
            fail("a node outside the file", nodeId);
            return 0;
        }
        const dbTreeIndexNode* n = w.raw(nodeId);
        if (n->nItems < 1 || n->nItems > dbTreeIndexNode::maxItems) {
            fail("an item count of " + std::to_string(n->nItems), nodeId);
            return 0;
        }
        const int lh = n->left != 0 ? walk(n->left, depth + 1) : 0;
        n = w.raw(nodeId);
        for (int i = 0; i < n->nItems && problem.empty(); i++) {
            if (lastItem != 0 && compareItems(lastItem, n->item[i]) > 0) fail("keys out of order", nodeId);
            lastItem = n->item[i];
            records++;
        }
        const int rh = n->right != 0 ? walk(n->right, depth + 1) : 0;
        n = w.raw(nodeId);
        if (rh - lh < -1 || rh - lh > 1) fail("subtree heights differ by more than one", nodeId);
        if (n->balance != rh - lh) fail("a balance word that differs from the heights", nodeId);
        return 1 + (lh > rh ? lh : rh);
    }
};

}  // namespace

std::string dbTreeIndex::verify(dbDatabase* db, oid_t treeId, int keyType, int keySize, dbKeyComparator compare,
                                int keyOffset, uint64_t* recordCount) {
    dbTreeIndexWalker w(db, KeyAccess{db, keyType, keySize, compare, keyOffset});
    if (treeId == 0 || treeId >= db->currIndexSize || (db->currIndex[treeId] & (dbFreeHandleMarker | dbInternalObjectMarker)) != dbTtreeMarker) {
        return "the tree header is not a tree header";
    }
    Verifier v{w, {}, 0, 0, db->currIndexSize, 0};
    const oid_t root = dbTreeIndexWalker::rootOf(db, treeId);
    if (root != 0) v.walk(root, 0);
    if (recordCount != nullptr) *recordCount = v.records;
    return v.problem;
}

}  // namespace orvex
