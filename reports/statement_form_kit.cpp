/*
 * Drives the window side of the statements: it builds the grid and its commands, fills the grid
 * from a computed statement or comparison, and passes the filled grid on to printing. The
 * constructor leaves printing off until showStatement or showComparison has put something into the
 * grid. Column widths go from the books to the grid and back under the window's grid number. Day
 * pickers, grid filling and count parsing stand apart from the class, so layouts can use them as
 * well.
 */
#include "statement_form_kit.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QFileInfo>
#include <QVBoxLayout>
#include <cmath>

#include "column_widths.h"
#include "convert_error.h"
#include "date_edit.h"
#include "globals.h"
#include "records.h"
#include "stringgrid.h"
#include "TPrintPreviewUForm.h"
#include "TSForm.h"

using namespace orvex;

namespace statementkit {

LedgerOpener& ledgerOpener() {
    static LedgerOpener opener;
    return opener;
}

StatementForm::StatementForm(QWidget* owner, const char* className, const char* formName, const Layout& layout,
                             orvex::dbDatabase& db, report::ReportPrinters* printers, const Kind& kind)
    : TSForm(owner, className, formName, layout), db_(db), printers_(printers), kind_(kind) {
    // The layout must have run in the base constructor by now: the controls are looked up by the
    // names it gave them, so a name changed there must change here too.
    grid = control<StringGrid>("grid");
    toDate = control<QDateEdit>("toDate");
    printAction = command("printAction");
    columnwidths::restore(*grid, kind_.gridNumber, 4);
    printAction->setEnabled(false);
    setWindowState(windowState() | Qt::WindowMaximized);
}

StatementForm::Commands StatementForm::addCommands(TSForm& f) {
    QAction* print = f.addCommand("printAction", "列印 F11", Qt::Key_F11, onForm(f, &StatementForm::printActionExecute));
    print->setToolTip("列印資料");
    QAction* close =
        f.addCommand("closeAction", "關閉 Esc", Qt::Key_Escape, onForm(f, &StatementForm::closeActionExecute));
    QAction* help = f.addCommand("helpAction", "說明 F1", Qt::Key_F1, onForm(f, &StatementForm::helpActionExecute));
    return {print, close, help};
}

void StatementForm::layOut(TSForm& f, QWidget* top) {
    auto* layout = new QVBoxLayout(&f);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(top);
    layout->addWidget(makeStatementGrid(f, &f), 1);
}

void StatementForm::showStatement(const statements::Statement& statement, bool defaultWidths) {
    grid->setColCount(4);
    if (defaultWidths) {
        const int widths[4] = {330, 120, 120, 120};
        for (int c = 0; c < 4; c++) grid->setColWidths(c, widths[c]);
    }
    // Comes after the defaults, so a stored width wins and a column with no stored width keeps the
    // default or its present width.
    applyStoredWidths(*grid, kind_.gridNumber);
    grid->setRowCount(1);
    fillGrid(*grid, statements::cellsOf(statement));
    printAction->setEnabled(true);
    grid->setFixedRows(1);
}

void StatementForm::showComparison(const statements::Comparison& table) {
    grid->setColCount(int(table.widths.size()));
    grid->setRowCount(1);
    fillGrid(*grid, table.rows);
    // The table's widths, widened where a title (the first row) or an amount or change below it would not
    // show whole with room beside it.
    std::vector<int> widths = table.widths;
    // Only widens, and leaves column 0 at the table's own width. A column given 120 whose longest
    // amount needs 135 ends at 135; one that needs 90 stays at 120.
    for (size_t r = 0; r < table.rows.size(); r++) {
        const QStringList& row = table.rows[r];
        for (int c = 1; c < row.size() && c < int(widths.size()); c++) {
            const int need = r == 0 ? grid->titleWidthToShow(row[c]) : grid->columnWidthToShow(row[c], true);
            widths[size_t(c)] = std::max(widths[size_t(c)], need);
        }
    }
    for (size_t c = 0; c < widths.size(); c++) grid->setColWidths(int(c), widths[c]);
    grid->setFixedRows(1);
    printAction->setEnabled(true);
}

std::optional<int32_t> StatementForm::selectedLedgerAccount() {
    const int row = grid->selection().top;
    if (row <= 0) return std::nullopt;
    const auto code = statements::ledgerAccountOfRow(grid->cells(0, row));
    // Placed after the lookup, which reads the books, and before both returns, so a row that names
    // no leaf ends the reading as well.
    db_.commit();
    if (!code || !openLedger) return std::nullopt;
    return code;
}

void StatementForm::printActionExecute() {
    TPrintPreviewUForm preview(this, printers_);
    preview.setReportHeaders(CompanyName, caption(), subtitle);
    // The plain statement prints its title row as a row; a comparison's titles stay the header.
    if (grid->cells(0, 0) == QString::fromUtf8(kind_.firstTitle)) grid->setFixedRows(0);
    preview.copyGridToReport(grid, 0);
    // Must follow the copy, which depends on the fixed rows; the screen then gets its title row
    // back whichever way the grid was printed.
    grid->setFixedRows(1);
    preview.showModal();
}

void StatementForm::helpActionExecute() {
    const QString page = dataFolder + QStringLiteral("/help/") + QString::fromUtf8(kind_.helpPage);
    if (QFileInfo::exists(page) && openDocument) openDocument(page);
}

void StatementForm::formClose() {
    columnwidths::writeBack(*grid, kind_.gridNumber, 4);
    db_.commit();
}

// A stamp counts days and holds the time of day as its fraction, so the picked day's midnight plus
// the kept fraction gives the moment. Set to 5 March 23:59 (fraction 1439/1440, about 0.9993) and
// moved to 7 March by the user, it gives 7 March 23:59.
orvexTDateTime DayPicker::value() const {
    const QDate d = edit_->date();
    return orvexTDateTime(orvexTDateTime(d.year(), d.month(), d.day(), 0, 0, 0).stamp + timeOfDay_);
}

orvexTDateTime DayPicker::held(const orvexTDateTime& value) {
    const double timeOfDay = value.stamp - std::floor(value.stamp);
    return orvexTDateTime(orvexTDateTime(value.year(), value.month(), value.day(), 0, 0, 0).stamp + timeOfDay);
}

void DayPicker::setValue(const orvexTDateTime& value) {
    const double day = std::floor(value.stamp);
    timeOfDay_ = value.stamp - day;
    edit_->setDate(QDate(value.year(), value.month(), value.day()));
}

QDateEdit* makeDateEdit(TSForm& form, QWidget* parent, const char* name, const QRect& geometry) {
    auto* date = makeComponent<DateEdit>(form, parent, name, "TsDateEdit");
    date->setGeometry(geometry);
    return date;
}

StringGrid* makeStatementGrid(TSForm& form, QWidget* parent) {
    auto* grid = makeComponent<StringGrid>(form, parent, "grid", "TTntStringGrid");
    grid->setColCount(4);
    grid->setRowCount(1);
    grid->setFixedRows(0);  // the sheet has no column titles: its first row comes with the statement
    grid->setDefaultRowHeight(20);
    grid->setShowGrid(false);
    grid->setRowSelect(true);
    grid->setColSizing(true);
    const int widths[4] = {330, 120, 120, 120};
    for (int c = 0; c < 4; c++) grid->setColWidths(c, widths[c]);
    return grid;
}

void applyStoredWidths(StringGrid& grid, int8_t gridNumber) {
    dbCursor<ColumnWidth> cursor;
    dbQuery q;
    const int32_t number = gridNumber;
    q = "type=", number;
    // Zero records can mean a failed query or no stored widths: the first throws, the second
    // leaves the grid as it is.
    if (cursor.selectByQuery(q) == 0) {
        if (cursor.selectError()) throw *cursor.selectError();
        return;
    }
    do {
        if (cursor->col >= 0 && cursor->col < grid.colCount()) grid.setColWidths(cursor->col, cursor->width);
    } while (cursor.next() != nullptr);
}

// Columns are added here but not removed, so a caller going back to a narrower table sets the
// column count first. Short rows are padded with empty texts, which also clears what a reused cell
// held before. An empty list still leaves one row.
void fillGrid(StringGrid& grid, const std::vector<QStringList>& rows) {
    int cols = grid.colCount();
    for (const QStringList& r : rows) cols = std::max(cols, int(r.size()));
    grid.setColCount(cols);
    grid.setRowCount(std::max<int>(1, int(rows.size())));
    for (int r = 0; r < int(rows.size()); r++) {
        for (int c = 0; c < cols; c++)
            grid.setCells(c, r, c < rows[size_t(r)].size() ? rows[size_t(r)][c] : QString());
    }
    for (int c = 1; c < cols; c++) grid.setColAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
}

// Qt keeps override cursors on a stack, so the push here needs the pop in the destructor; nested
// objects unwind in order, also when an exception leaves the scope.
BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}
BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

// Blanks around the number are accepted, so " 12 " gives 12, while an empty text, "3.5" or a
// number too large for an int throws. Zero and negative numbers pass.
int parseCount(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok) {
        const std::string typed = text.toStdString();
        throw EConvertError("'" + typed + "' is not a valid integer value", typed);
    }
    return n;
}

}  // namespace statementkit
