// Row cursors: row numbers kept by the selects and the steps, and seeking a row in both cursor modes.
#include "api/orvex_cursor.h"

namespace orvex {

int orvexAnyCursor::selectAll() {
    rowNumber = 0;
    return dbAnyCursor::selectAll();
}

int orvexAnyCursor::selectWhere(const char* condition) {
    rowNumber = 0;
    return dbAnyCursor::selectWhere(condition);
}

bool orvexAnyCursor::nextRow() {
    if (!stepNext()) return false;
    rowNumber += 1;
    return true;
}

bool orvexAnyCursor::prevRow() {
    if (!stepPrev()) return false;
    rowNumber -= 1;
    return true;
}

bool orvexAnyCursor::seekRow(int32_t n) {
    if (n < 0 || currentOid == 0) return false;
    if (wholeTable) {
        while (rowNumber < n) {
            if (!nextRow()) return false;
        }
        while (rowNumber > n) {
            if (!prevRow()) return false;
        }
        return true;
    }
    if (!selection.seek(uint32_t(n))) return false;
    currentOid = selection.current();
    justRemoved = 0;
    rowNumber = n;
    return true;
}

}  // namespace orvex
