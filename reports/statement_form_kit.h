// Pieces the two statement forms share: their common base (the program's seams, the grid, the print, close
// and help commands, the kept column widths), a day picker that keeps a time of day, the grid's layout and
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
#include "TSForm.h"

class QAction;
class StringGrid;
namespace orvex {
class dbDatabase;
}
namespace report {
class ReportPrinters;
}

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
    // What value() gives after setValue(value), without a picker: the day's start plus the time of day.
    static orvexTDateTime held(const orvexTDateTime& value);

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

// The base of the two statement windows: what the program sets on them, the grid with the date it runs
// to, and the commands that work alike on both. The grid's column widths are kept in the books under the
// window's grid number: restored (defaults inserted) when the window is built, written back when it closes.
class StatementForm : public TSForm {
  public:
    void printActionExecute();
    void closeActionExecute() { closeForm(); }
    void helpActionExecute();

    QString subtitle;
    LedgerOpener openLedger;
    QString dataFolder;
    std::function<void(const QString& path)> openDocument;

    StringGrid* grid;
    QDateEdit* toDate;
    QAction* printAction;

  protected:
    // What tells the two windows apart here: the grid number of the widths, the help page in the data
    // folder's "help", and the first title of the plain statement (printed as a row, not as the header).
    struct Kind {
        int8_t gridNumber;
        const char* helpPage;
        const char* firstTitle;
    };
    StatementForm(QWidget* owner, const char* className, const char* formName, const Layout& layout,
                  orvex::dbDatabase& db, report::ReportPrinters* printers, const Kind& kind);
    void formClose() override;

    // Print F11, close Esc and help F1 on the window being built.
    struct Commands {
        QAction* print;
        QAction* close;
        QAction* help;
    };
    static Commands addCommands(TSForm& form);
    // The window's layout: the panel of controls above the statement grid.
    static void layOut(TSForm& form, QWidget* top);

    // Shows a statement in 4 columns at the stored widths (first set back to the grid's defaults with
    // defaultWidths) and enables printing.
    void showStatement(const statements::Statement& statement, bool defaultWidths);
    // Shows a comparison with its own column widths and enables printing.
    void showComparison(const statements::Comparison& table);
    // The leaf account of the selected row when there is a ledger to open it in; commits first (the
    // double-click ends the window's reading transaction either way).
    std::optional<int32_t> selectedLedgerAccount();

    orvex::dbDatabase& db_;
    report::ReportPrinters* printers_;

  private:
    Kind kind_;
};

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
