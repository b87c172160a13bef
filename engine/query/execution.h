// dbQueryExecutor: how a cursor's select by query finds its records once the query is compiled.
//
// It chooses the road (the current-record form, a walk from START FROM records along FOLLOW BY fields, or a
// scan of the table's row chain with the condition), keeps the cursor's LIMIT offset and count, sorts by the
// ORDER BY keys and cuts the sorted selection to the LIMIT. It runs on the selecting thread with the cursor's
// database lock held; it keeps no state of its own. A scan of a large table may spread over the database's
// pool workers (dbParallelScan), which the selecting thread joins before the select goes on.
#pragma once

#include "query/compiled_query.h"
#include "storage/layout.h"

#include <cstdint>
#include <vector>

namespace orvex {

class dbAnyCursor;
class dbExprNode;
class dbFieldDescriptor;
class dbTableDescriptor;

class dbQueryExecutor {
public:
    // How the calling thread's selects found their records, counted since the thread started: searches made in
    // an index (each key, range, prefix or walk of a tree counts one) and records tested by a scan of a table.
    struct dbSelectCounters {
        uint64_t indexSearches = 0;
        uint64_t rowsScanned = 0;
    };
    static dbSelectCounters& counters();

    // Fills the cursor's (empty) selection with the records of the compiled query. Errors are raised as
    // dbException: 13 for a START kind or FOLLOW BY field the walk cannot use, 14 for a damaged record, and
    // whatever the condition's evaluation raises.
    static void run(dbAnyCursor& cursor, const dbCompiledQuery& query);

    // LIMIT offset and count from the bound variables when the query has them, else its constants.
    static void applyQueryLimit(dbAnyCursor& cursor, const dbCompiledQuery& query);
    // Cuts the selection to the LIMIT set by applyQueryLimit.
    static void cutToQueryLimit(dbAnyCursor& cursor);
    // Starts duplicate elimination for the select (nothing when it is on already, not allowed, or the cursor
    // takes fewer than two records).
    static void startDuplicateCheck(dbAnyCursor& cursor);

private:
    static void walkFromStart(dbAnyCursor& cursor, const dbCompiledQuery& query);
    // The scan of the table's row chain with `condition`, on the pool's workers when scansInParallel says so,
    // else on this thread alone; then sorted by the ORDER BY keys.
    static void scan(dbAnyCursor& cursor, const dbCompiledQuery& query, const dbExprNode* condition);
    // Whether a scan of table record `table` for the cursor spreads over the database's threads: the cursor
    // holds nothing yet, the database has threads besides the calling one, the table has at least
    // parallelScanThreshold records, and neither the selection limit nor a LIMIT restricts what the cursor
    // takes.
    static bool scansInParallel(const dbAnyCursor& cursor, const dbTable* table);
    // Answers one comparison from an index of a field of the cursor's table, testing `andNode`'s right operand
    // (or what a LIKE still needs) on each record found. True when an index answered it; `indexed` is then the
    // field and `ordered` whether the records came in the field's key order. False adds nothing.
    static bool selectThroughIndex(dbAnyCursor& cursor, const dbExprNode* node, const dbExprNode* andNode,
                                   dbFieldDescriptor*& indexed, bool& ordered);
    // The field search behind selectThroughIndex, on `table`'s indexes: records go to `collect` when given (a
    // table other than the cursor's), else to the cursor.
    static bool searchField(dbAnyCursor& cursor, dbTableDescriptor* table, std::vector<oid_t>* collect,
                            const dbExprNode* node, const dbExprNode* andNode, dbFieldDescriptor*& indexed,
                            bool& ordered);
    // "value LIKE field || '%'" on a field of the cursor's table with a T-tree: the records whose field, taken
    // as a pattern, matches the value. False when the comparison is not of that form.
    static bool searchTextPrefixes(dbAnyCursor& cursor, const dbExprNode* node, const dbExprNode* andNode,
                                   dbFieldDescriptor*& indexed, bool& ordered);
    // A field of a table reached through indexed references (without inverse fields): the field's index in
    // `own`, then each reference field's index step by step back to the cursor's table.
    static bool searchThroughReferences(dbAnyCursor& cursor, const dbExprNode* node, const dbExprNode* andNode,
                                        dbTableDescriptor* own, dbFieldDescriptor*& indexed, bool& ordered);
    // From a record found in a referenced table back along the path's inverse fields to the records of the
    // cursor's table, each added when it passes the filter; false when the cursor refused one.
    static bool followInverses(dbAnyCursor& cursor, const dbExprNode* path, const dbExprNode* filter,
                               const dbTable* table, oid_t found);
    // A single ORDER BY key on a T-tree field: the tree walked in the key's order with the condition as filter,
    // the LIMIT kept while records are added. False when the query has no such key.
    static bool orderedTraversal(dbAnyCursor& cursor, const dbCompiledQuery& query);
    // Whether the cursor takes no more records.
    static bool selectionFull(const dbAnyCursor& cursor);
    static bool currentRecordForm(dbAnyCursor& cursor, const dbCompiledQuery& query);
    // Marks oid as seen; true when it was seen before.
    static bool testAndSetSeen(dbAnyCursor& cursor, oid_t oid);
};

}  // namespace orvex
