// The rectangle index of a rectangle field with TREE_INDEX: an R-tree of pages of up to 204 branches.
//
// A branch is a rectangle and a handle: of a record on the lowest level (level 1), of a child page above it;
// a branch's rectangle covers everything below it. Full pages split quadratically; a page below the root that
// falls under 102 branches in a removal is taken out and its branches inserted again. The header (8 bytes)
// holds the height (number of page levels, 0 = no root page) and the root page. Rectangles are never copied
// out of the records except into the branches of the lowest level.
//
// Areas, enlargements and wastes are signed 64-bit values. All of it lives in the database's object space;
// changes are made inside a write transaction under the exclusive lock, searches under the shared lock.
// Nothing here locks by itself.
#pragma once

#include <cstdint>

#include "index/index_search.h"
#include "records/rectangle.h"
#include "storage/layout.h"

namespace orvex {

class dbDatabase;

// Rectangles that touch overlap: false only when, in some dimension, one's high is below the other's low.
bool rectanglesOverlap(const dbRectangle& a, const dbRectangle& b);
// Per dimension the smaller low and the larger high.
dbRectangle rectangleCover(const dbRectangle& a, const dbRectangle& b);
// The product of (high - low) over both dimensions.
int64_t rectangleArea(const dbRectangle& r);
// a's lows are not greater and its highs not less than b's.
bool rectangleContains(const dbRectangle& a, const dbRectangle& b);
bool rectanglesEqual(const dbRectangle& a, const dbRectangle& b);

// The search codes of a rectangle search (held in dbIndexSearch::lowInclusive): which stored rectangles qualify
// against the search rectangle (dbIndexSearch::lowKey).
enum dbRectangleSearchCode : int {
    dbRectEqual = 0,             // equals it
    dbRectOverlaps = 1,          // overlaps it
    dbRectContainsStrictly = 2,  // contains it and is not equal to it
    dbRectContains = 3,          // contains it
    dbRectInsideStrictly = 4,    // lies inside it and is not equal to it
    dbRectInside = 5,            // lies inside it
};
// Whether `stored` qualifies against `wanted` by `code`; false for an unknown code.
bool rectangleQualifies(int code, const dbRectangle& stored, const dbRectangle& wanted);

struct dbRectIndexBranch {
    dbRectangle rect;
    oid_t oid;
};
static_assert(sizeof(dbRectIndexBranch) == 20);

struct dbRectIndexPage {
    static constexpr int maxBranches = 204;
    static constexpr int minFill = 102;

    int32_t n;  // number of branches
    dbRectIndexBranch b[maxBranches];

    dbRectangle cover() const;
};
static_assert(sizeof(dbRectIndexPage) == 4084);

class dbRectIndex {
public:
    int32_t height;  // number of page levels, 0 = no root page
    oid_t root;      // the root page, 0 = none

    // A header {0, 0}; returns its handle.
    static oid_t create(dbDatabase* db);
    // Indexes the rectangle the record holds at `offset` (the field's stored offset).
    static void insert(dbDatabase* db, oid_t header, oid_t record, int offset);
    // Removes the record; the tree must have a root and hold the record under the rectangle it has now
    // (dbEnsure, error code 0).
    static void remove(dbDatabase* db, oid_t header, oid_t record, int offset);
    // Hands every record whose rectangle qualifies by the request's code (lowInclusive) against the request's
    // rectangle (lowKey) to the request (request.accept); returns false when that refused one.
    static bool find(dbDatabase* db, oid_t header, dbIndexSearch& request);
    // Frees every page (children before parents); the header becomes {0, 0}.
    // Checks the header a table record names, and the objects it links to directly, before the index is used:
    // damage is reported through dbDatabase::corrupted (error 4 while the database is opened).
    static void checkHeader(dbDatabase* db, oid_t header);
    static void purge(dbDatabase* db, oid_t header);
    // Purges and frees the header.
    static void drop(dbDatabase* db, oid_t header);

private:
    static void insertBranch(dbDatabase* db, oid_t header, const dbRectIndexBranch& branch, int level);
};
static_assert(sizeof(dbRectIndex) == 8);

}  // namespace orvex
