// Rows that a grid shows without holding their cells: a long list keeps one compact copy of its lines and
// makes the texts of a row only when the row is shown, printed or exported.
//
// Implementations are immutable once handed over (they may be shared by a grid, a print and an export at
// once) and answer on the GUI thread.
#pragma once

#include <QString>

class GridRows {
public:
    virtual ~GridRows() = default;
    // How many rows; row 0 is the first row below the grid's title row.
    virtual int rowCount() const = 0;
    // The text of a cell; an empty text outside the rows or columns.
    virtual QString cell(int col, int row) const = 0;
};

// Hands the pages of freed heap memory back to the system, which the C library otherwise keeps for later
// allocations: called once a form that held a long list has let it go.
void returnFreedMemory();
