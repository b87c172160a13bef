// The rectangle index (see index/rtree.h).
//
// Levels count from the lowest pages (level 1, whose branches lead to records) up to the root (level = height).
// Inserting a branch "at level L" descends from the root L - 1 times, choosing at each page the branch that
// needs the least enlargement, and appends it there; a full page splits quadratically and the split climbs.
// A removal unlinks each page below the root that fell under the minimum fill and then inserts the branches of
// those pages again at their own levels, counted from the bottom so that a root split meanwhile does not matter.
#include "index/rtree.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"
#include "index/index_objects.h"
#include "storage/database.h"

namespace orvex {

namespace {

// Areas and their differences wrap around like the machine's 64-bit arithmetic instead of overflowing, which
// the language leaves undefined; no rectangle of 32-bit coordinates gets near that in practice except the
// largest ones.
int64_t wrapSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }

constexpr int64_t largest = 1000000000000000000LL;  // 10^18

// A tree of pages with at least 102 branches below the root is never this high; a higher one is damage (and
// would let a walk recurse without bound).
constexpr int32_t maxHeight = 16;

// The header, checked: a height of 0 with no root, or a height up to maxHeight with one.
dbRectIndex* headerOf(dbDatabase* db, oid_t header) {
    auto* hdr = reinterpret_cast<dbRectIndex*>(dbIndexObjects::get(db, header, dbRtreeMarker));
    if (hdr->height < 0 || hdr->height > maxHeight || (hdr->height == 0) != (hdr->root == 0)) {
        db->corrupted("rectangle index header is damaged", int(header));
    }
    return hdr;
}
dbRectIndex* headerForUpdate(dbDatabase* db, oid_t header) {
    return reinterpret_cast<dbRectIndex*>(dbIndexObjects::getForUpdate(db, header, dbRtreeMarker));
}
// A page, checked: its branch count lies between 0 and the page's room.
dbRectIndexPage* pageOf(dbDatabase* db, oid_t page) {
    auto* p = reinterpret_cast<dbRectIndexPage*>(dbIndexObjects::get(db, page, dbRtreePageMarker));
    if (p->n < 0 || p->n > dbRectIndexPage::maxBranches) db->corrupted("rectangle index page is damaged", int(page));
    return p;
}
dbRectIndexPage* pageForUpdate(dbDatabase* db, oid_t page) {
    pageOf(db, page);
    return reinterpret_cast<dbRectIndexPage*>(dbIndexObjects::getForUpdate(db, page, dbRtreePageMarker));
}

// Bounds a walk over the pages: a tree has fewer pages than there are handles, so a walk that visits more
// pages meets some of them through more than one branch.
class PageWalk {
public:
    explicit PageWalk(dbDatabase* db) : db(db), left(dbIndexObjects::handleCount(db)) {}
    void visit() {
        if (left-- == 0) db->corrupted("rectangle index is damaged: a page is reached twice");
    }

private:
    dbDatabase* db;
    uint32_t left;
};

dbRectangle recordRectangle(dbDatabase* db, oid_t record, int offset) {
    const char* rec = dbIndexObjects::record(db, record);
    uint32_t size;
    std::memcpy(&size, rec, 4);
    if (offset < 0 || uint64_t(offset) + sizeof(dbRectangle) > size) {
        dbThrowCorrupted(dbAccessToDeletedObject, "indexed field outside its record");
    }
    dbRectangle r;
    std::memcpy(&r, rec + offset, sizeof r);
    return r;
}

// Appends the branch to the page, or splits a full page and returns the new page (0 when it did not split).
oid_t addBranch(dbDatabase* db, oid_t pageOid, const dbRectIndexBranch& branch) {
    constexpr int M = dbRectIndexPage::maxBranches;
    constexpr int half = M / 2 + 1;  // 103: a group this large takes no more chosen branches
    dbRectIndexPage* page = pageForUpdate(db, pageOid);
    dbEnsure(page->n >= 0 && page->n <= M);
    if (page->n < M) {
        page->b[page->n++] = branch;
        return 0;
    }
    // Candidate 0 is the new branch, candidates 1..M the page's branches.
    auto candidate = [&](int k) -> const dbRectangle& { return k == 0 ? branch.rect : page->b[k - 1].rect; };
    int seedI = 0, seedJ = 1;
    int64_t bestWaste = -largest;
    for (int i = 0; i < M; i++) {
        const int64_t areaI = rectangleArea(candidate(i));
        for (int j = i + 1; j <= M; j++) {
            const int64_t waste =
                wrapSub(wrapSub(rectangleArea(rectangleCover(candidate(i), candidate(j))), areaI), rectangleArea(candidate(j)));
            if (waste > bestWaste) {
                bestWaste = waste;
                seedI = i;
                seedJ = j;
            }
        }
    }
    const dbRectangle seed0 = candidate(seedI);
    const dbRectangle seed1 = candidate(seedJ);

    const oid_t newOid = dbIndexObjects::allocate(db, dbRtreePageMarker);
    dbRectIndexPage* fresh = pageOf(db, newOid);
    page = pageForUpdate(db, pageOid);
    signed char group[M];
    std::memset(group, -1, sizeof group);
    group[seedJ - 1] = 1;
    if (seedI == 0) {
        fresh->b[0] = branch;
    } else {
        fresh->b[0] = page->b[seedI - 1];
        page->b[seedI - 1] = branch;  // distributed like the rest
    }
    int n0 = 1, n1 = 1;
    dbRectangle cover0 = seed0, cover1 = seed1;
    int64_t area0 = rectangleArea(cover0), area1 = rectangleArea(cover1);

    while (n0 + n1 <= M && n0 < half && n1 < half) {
        int chosen = -1;
        int64_t bestDiff = -1;
        int64_t chosenE0 = 0, chosenE1 = 0;
        for (int k = 0; k < M; k++) {
            if (group[k] >= 0) continue;
            const int64_t e0 = wrapSub(rectangleArea(rectangleCover(cover0, page->b[k].rect)), area0);
            const int64_t e1 = wrapSub(rectangleArea(rectangleCover(cover1, page->b[k].rect)), area1);
            int64_t diff = wrapSub(e0, e1);
            if (diff < 0) diff = wrapSub(0, diff);
            if (diff > bestDiff) {
                bestDiff = diff;
                chosen = k;
                chosenE0 = e0;
                chosenE1 = e1;
            }
        }
        dbEnsure(chosen >= 0);
        if (chosenE0 < chosenE1) {
            group[chosen] = 0;
            fresh->b[n0++] = page->b[chosen];
            cover0 = rectangleCover(cover0, page->b[chosen].rect);
            area0 = rectangleArea(cover0);
        } else {
            group[chosen] = 1;
            n1++;
            cover1 = rectangleCover(cover1, page->b[chosen].rect);
            area1 = rectangleArea(cover1);
        }
    }
    for (int k = 0; k < M; k++) {
        if (group[k] >= 0) continue;
        if (n0 < n1) {
            group[k] = 0;
            fresh->b[n0++] = page->b[k];
        } else {
            group[k] = 1;
            n1++;
        }
    }
    int kept = 0;
    for (int k = 0; k < M; k++) {
        if (group[k] == 1) page->b[kept++] = page->b[k];
    }
    dbEnsure(kept == n1 && n0 + n1 == M + 1);
    page->n = kept;
    fresh->n = n0;
    return newOid;
}

// Inserts the branch below the page at level L (1: into the page itself); returns the page split off it or 0.
oid_t insertAt(dbDatabase* db, oid_t pageOid, int level, const dbRectIndexBranch& branch) {
    dbEnsure(level >= 1);
    if (level == 1) return addBranch(db, pageOid, branch);
    const dbRectIndexPage* page = pageOf(db, pageOid);
    dbEnsure(page->n > 0 && page->n <= dbRectIndexPage::maxBranches);
    int chosen = 0;
    int64_t minEnlargement = largest, minArea = largest;
    for (int i = 0; i < page->n; i++) {
        const int64_t area = rectangleArea(page->b[i].rect);
        const int64_t enlargement = wrapSub(rectangleArea(rectangleCover(page->b[i].rect, branch.rect)), area);
        if (enlargement < minEnlargement || (enlargement == minEnlargement && area < minArea)) {
            chosen = i;
            minEnlargement = enlargement;
            minArea = area;
        }
    }
    const oid_t child = page->b[chosen].oid;
    const oid_t split = insertAt(db, child, level - 1, branch);
    dbRectIndexPage* writable = pageForUpdate(db, pageOid);
    if (split == 0) {
        writable->b[chosen].rect = rectangleCover(writable->b[chosen].rect, branch.rect);
        return 0;
    }
    writable->b[chosen].rect = pageOf(db, child)->cover();
    return addBranch(db, pageOid, dbRectIndexBranch{pageOf(db, split)->cover(), split});
}

struct Waiting {
    oid_t page;
    int levelsBelow;  // levels of pages below it: its branches go back to pages of level levelsBelow + 1
};

// Removes the record's branch below the page at level L; pages below it that fell under the minimum fill are
// unlinked and appended to `waiting` (lowest first). True when the record was found.
bool removeAt(dbDatabase* db, oid_t pageOid, int level, const dbRectangle& rect, oid_t record,
              std::vector<Waiting>& waiting, PageWalk& walk) {
    walk.visit();
    const dbRectIndexPage* page = pageOf(db, pageOid);
    dbEnsure(page->n >= 0 && page->n <= dbRectIndexPage::maxBranches);
    if (level == 1) {
        for (int i = 0; i < page->n; i++) {
            if (page->b[i].oid == record) {
                dbRectIndexPage* w = pageForUpdate(db, pageOid);
                std::memmove(&w->b[i], &w->b[i + 1], sizeof(dbRectIndexBranch) * size_t(w->n - i - 1));
                w->n -= 1;
                return true;
            }
        }
        return false;
    }
    for (int i = 0; i < pageOf(db, pageOid)->n; i++) {
        page = pageOf(db, pageOid);
        if (!rectanglesOverlap(page->b[i].rect, rect)) continue;
        const oid_t child = page->b[i].oid;
        if (!removeAt(db, child, level - 1, rect, record, waiting, walk)) continue;
        dbRectIndexPage* w = pageForUpdate(db, pageOid);
        const dbRectIndexPage* c = pageOf(db, child);
        if (c->n < dbRectIndexPage::minFill) {
            std::memmove(&w->b[i], &w->b[i + 1], sizeof(dbRectIndexBranch) * size_t(w->n - i - 1));
            w->n -= 1;
            waiting.push_back({child, level - 2});
        } else {
            w->b[i].rect = c->cover();
        }
        return true;
    }
    return false;
}

bool findAt(dbDatabase* db, oid_t pageOid, int level, const dbRectangle& wanted, int code, dbIndexSearch& request,
            PageWalk& walk) {
    dbEnsure(level >= 1);
    walk.visit();
    request.visitedNodes += 1;
    const dbRectIndexPage* page = pageOf(db, pageOid);
    dbEnsure(page->n >= 0 && page->n <= dbRectIndexPage::maxBranches);
    const int n = page->n;
    for (int i = 0; i < n; i++) {
        const dbRectIndexBranch branch = pageOf(db, pageOid)->b[i];
        if (level > 1) {
            if (rectanglesOverlap(branch.rect, wanted) && !findAt(db, branch.oid, level - 1, wanted, code, request, walk)) {
                return false;
            }
        } else if (rectangleQualifies(code, branch.rect, wanted) && (request.accept != nullptr && !request.accept(request, branch.oid))) {
            return false;
        }
    }
    return true;
}

void purgeAt(dbDatabase* db, oid_t pageOid, int level, PageWalk& walk) {
    walk.visit();
    if (level > 1) {
        const int n = pageOf(db, pageOid)->n;
        for (int i = 0; i < n; i++) purgeAt(db, pageOf(db, pageOid)->b[i].oid, level - 1, walk);
    }
    dbIndexObjects::release(db, pageOid);
}

}  // namespace

bool rectanglesOverlap(const dbRectangle& a, const dbRectangle& b) {
    for (int d = 0; d < 2; d++) {
        if (a.boundary[d + 2] < b.boundary[d] || b.boundary[d + 2] < a.boundary[d]) return false;
    }
    return true;
}

dbRectangle rectangleCover(const dbRectangle& a, const dbRectangle& b) {
    dbRectangle r;
    for (int d = 0; d < 2; d++) {
        r.boundary[d] = a.boundary[d] < b.boundary[d] ? a.boundary[d] : b.boundary[d];
        r.boundary[d + 2] = a.boundary[d + 2] > b.boundary[d + 2] ? a.boundary[d + 2] : b.boundary[d + 2];
    }
    return r;
}

int64_t rectangleArea(const dbRectangle& r) {
    const uint64_t w = uint64_t(int64_t(r.boundary[2]) - int64_t(r.boundary[0]));
    const uint64_t h = uint64_t(int64_t(r.boundary[3]) - int64_t(r.boundary[1]));
    return int64_t(w * h);
}

bool rectangleContains(const dbRectangle& a, const dbRectangle& b) {
    for (int d = 0; d < 2; d++) {
        if (a.boundary[d] > b.boundary[d] || a.boundary[d + 2] < b.boundary[d + 2]) return false;
    }
    return true;
}

bool rectanglesEqual(const dbRectangle& a, const dbRectangle& b) {
    return std::memcmp(a.boundary, b.boundary, sizeof a.boundary) == 0;
}

bool rectangleQualifies(int code, const dbRectangle& stored, const dbRectangle& wanted) {
    switch (code) {
        case dbRectEqual: return rectanglesEqual(stored, wanted);
        case dbRectOverlaps: return rectanglesOverlap(stored, wanted);
        case dbRectContainsStrictly: return rectangleContains(stored, wanted) && !rectanglesEqual(stored, wanted);
        case dbRectContains: return rectangleContains(stored, wanted);
        case dbRectInsideStrictly: return rectangleContains(wanted, stored) && !rectanglesEqual(stored, wanted);
        case dbRectInside: return rectangleContains(wanted, stored);
        default: return false;
    }
}

dbRectangle dbRectIndexPage::cover() const {
    if (n <= 0) return dbRectangle{};
    dbRectangle r = b[0].rect;
    for (int i = 1; i < n; i++) r = rectangleCover(r, b[i].rect);
    return r;
}

oid_t dbRectIndex::create(dbDatabase* db) { return dbIndexObjects::allocate(db, dbRtreeMarker); }

void dbRectIndex::insertBranch(dbDatabase* db, oid_t header, const dbRectIndexBranch& branch, int level) {
    const dbRectIndex hdr = *headerOf(db, header);
    if (hdr.root == 0) {
        const oid_t page = dbIndexObjects::allocate(db, dbRtreePageMarker);
        dbRectIndexPage* p = pageOf(db, page);
        p->n = 1;
        p->b[0] = branch;
        dbRectIndex* w = headerForUpdate(db, header);
        w->root = page;
        w->height = 1;
        return;
    }
    const oid_t split = insertAt(db, hdr.root, level, branch);
    if (split == 0) return;
    const oid_t newRoot = dbIndexObjects::allocate(db, dbRtreePageMarker);
    dbRectIndexPage* r = pageOf(db, newRoot);
    r->n = 2;
    r->b[0] = {pageOf(db, hdr.root)->cover(), hdr.root};
    r->b[1] = {pageOf(db, split)->cover(), split};
    dbRectIndex* w = headerForUpdate(db, header);
    w->root = newRoot;
    w->height = hdr.height + 1;
}

void dbRectIndex::insert(dbDatabase* db, oid_t header, oid_t record, int offset) {
    const dbRectangle rect = recordRectangle(db, record, offset);
    insertBranch(db, header, dbRectIndexBranch{rect, record}, headerOf(db, header)->height);
}

void dbRectIndex::remove(dbDatabase* db, oid_t header, oid_t record, int offset) {
    const dbRectangle rect = recordRectangle(db, record, offset);
    const dbRectIndex hdr = *headerOf(db, header);
    dbEnsure(hdr.root != 0 && hdr.height >= 1);
    std::vector<Waiting> waiting;
    PageWalk walk(db);
    dbEnsure(removeAt(db, hdr.root, hdr.height, rect, record, waiting, walk));
    // The highest unlinked page first: its branches lead to whole subtrees that the lower pages' branches may
    // then descend into.
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
        const dbRectIndexPage* page = pageOf(db, it->page);
        const int n = page->n;
        std::vector<dbRectIndexBranch> branches(page->b, page->b + n);
        for (const dbRectIndexBranch& branch : branches) {
            insertBranch(db, header, branch, headerOf(db, header)->height - it->levelsBelow);
        }
        dbIndexObjects::release(db, it->page);
    }
    const dbRectIndex now = *headerOf(db, header);
    if (now.height > 1 && pageOf(db, now.root)->n == 1) {
        const oid_t child = pageOf(db, now.root)->b[0].oid;
        dbIndexObjects::release(db, now.root);
        dbRectIndex* w = headerForUpdate(db, header);
        w->root = child;
        w->height = now.height - 1;
    }
}

bool dbRectIndex::find(dbDatabase* db, oid_t header, dbIndexSearch& request) {
    dbEnsure(request.lowKey != nullptr);
    const dbRectIndex hdr = *headerOf(db, header);
    if (hdr.height < 1) return true;
    dbRectangle wanted;
    std::memcpy(&wanted, request.lowKey, sizeof wanted);
    PageWalk walk(db);
    return findAt(db, hdr.root, hdr.height, wanted, request.lowInclusive, request, walk);
}

void dbRectIndex::checkHeader(dbDatabase* db, oid_t header) {
    const dbRectIndex hdr = *headerOf(db, header);
    if (hdr.root != 0) pageOf(db, hdr.root);
}

void dbRectIndex::purge(dbDatabase* db, oid_t header) {
    const dbRectIndex hdr = *headerOf(db, header);
    PageWalk walk(db);
    if (hdr.root != 0) purgeAt(db, hdr.root, hdr.height, walk);
    dbRectIndex* w = headerForUpdate(db, header);
    w->height = 0;
    w->root = 0;
}

void dbRectIndex::drop(dbDatabase* db, oid_t header) {
    purge(db, header);
    dbIndexObjects::release(db, header);
}

}  // namespace orvex
