// Saved column widths of the grids.
#include "column_widths.h"

#include "records.h"
#include "stringgrid.h"

using namespace orvex;

namespace columnwidths {

namespace {

// Throws a selection error, so a result of 0 means that the grid has no records, and callers can
// insert defaults on it.
int selectGrid(dbCursor<ColumnWidth>& cursor, dbQuery& q, const int32_t& number) {
    q = "type=", number;
    const int n = cursor.selectByQuery(q);
    if (cursor.selectError()) throw *cursor.selectError();
    return n;
}

void insertDefaults(const StringGrid& grid, int8_t gridNumber, int columns) {
    for (int c = 0; c < columns; c++) {
        ColumnWidth w;
        w.type = gridNumber;
        // Column and width are narrowed to 8 and 16 bits, so column numbers must stay within 127
        // and widths within 32767.
        w.col = static_cast<int8_t>(c);
        w.width = static_cast<int16_t>(grid.colWidths(c));
        insertRecord(w);
    }
}

}  // namespace

bool restore(StringGrid& grid, int8_t gridNumber, int columns) {
    dbCursor<ColumnWidth> cursor;
    dbQuery q;
    const int32_t number = gridNumber;
    if (selectGrid(cursor, q, number) == 0) {
        insertDefaults(grid, gridNumber, columns);
        return true;
    }
    // The selection has already placed the cursor on its first record, so the body runs before
    // next is called.
    do {
        if (cursor->col >= 0 && cursor->col < grid.colCount()) grid.setColWidths(cursor->col, cursor->width);
    } while (cursor.next() != nullptr);
    return false;
}

void writeBack(const StringGrid& grid, int8_t gridNumber, int columns) {
    dbCursor<ColumnWidth> cursor(dbCursorWritable);
    dbQuery q;
    const int32_t number = gridNumber;
    if (selectGrid(cursor, q, number) == 0) {
        insertDefaults(grid, gridNumber, columns);
        return;
    }
    do {
        // Stored columns that this grid does not have are left as they are. Only existing records
        // are updated; no record is added for a column without one.
        if (cursor->col >= 0 && cursor->col < grid.colCount()) {
            cursor->width = static_cast<int16_t>(grid.colWidths(cursor->col));
            cursor.update();
        }
    } while (cursor.next() != nullptr);
}

}  // namespace columnwidths
