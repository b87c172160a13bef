// Pieces the two statement forms share: a day picker that keeps a time of day, the grid's layout and
// filling, stored widths applied without adding records, the busy cursor and the reading of a typed count.
// GUI thread only.
#pragma once

#include <QDateEdit>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "datetime.h"
#include "statements.h"

class StringGrid;
class TSForm;

namespace statementkit {

// Opens the ledger of a leaf account, owned by `owner`, for a range (from: none keeps the ledger's own).
using LedgerOpener = std::function<void(QWidget* owner, int32_t code, std::optional<orvexTDateTime> from,
                                        const orvexTDateTime& to)>;
// The program's opener, which the ledger inquiry's registration sets; empty: a double-click opens nothing.
LedgerOpener& ledgerOpener();

// A date picker showing the day only: the time of day it was last given is kept when the user picks
// another day, so a picker set to 23:59:59.999 runs to the end of whichever day is chosen.
class DayPicker {
  public:
    explicit DayPicker(QDateEdit* edit = nullptr) : edit_(edit) {}
    orvexTDateTime value() const;
    void setValue(const orvexTDateTime& value);
    QDateEdit* edit() const { return edit_; }

  private:
    QDateEdit* edit_;
    double timeOfDay_ = 0.0;
};

// A date picker named `name` in the form's layout.
QDateEdit* makeDateEdit(TSForm& form, QWidget* parent, const char* name, const QRect& geometry);

// The statement grid: 4 columns of 330, 120, 120, 120, row height 20, no grid lines, row selection.
StringGrid* makeStatementGrid(TSForm& form, QWidget* parent);

// Sets the stored widths of the grid number on the grid's columns; adds no record.
void applyStoredWidths(StringGrid& grid, int8_t gridNumber);

// Writes rows of texts into the grid from row 0 on (the row count follows); amount columns right-aligned.
void fillGrid(StringGrid& grid, const std::vector<QStringList>& rows);

// The wait cursor while it lives.
class BusyCursor {
  public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The whole number typed into the count prompt; throws EConvertError "'<text>' is not a valid integer value"
// for anything else.
int parseCount(const QString& text);

}  // namespace statementkit
