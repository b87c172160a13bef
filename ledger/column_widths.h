// The column widths of a grid kept in the books: ColumnWidth records {grid number, column, width}.
//
// A form restores its grid's widths when it is built (inserting one record per column with the grid's present
// width when the books hold none for its grid number) and writes them back when it closes. Neither commits:
// the form's close commits. GUI thread only; works on the database the record types are attached to.
#pragma once

#include <cstdint>

class StringGrid;

namespace columnwidths {

// Sets each stored column's width; without records inserts the defaults (the present widths of columns
// 0 .. columns-1). Returns true when it inserted them.
bool restore(StringGrid& grid, int8_t gridNumber, int columns);

// Writes the present widths into the stored records of the grid number. When there are none (a rollback took
// the uncommitted ones that restore inserted) they are inserted again, so that the user's widths are kept.
void writeBack(const StringGrid& grid, int8_t gridNumber, int columns);

}  // namespace columnwidths
