#include "statement_form_kit.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <cmath>

#include "convert_error.h"
#include "records.h"
#include "stringgrid.h"
#include "tsform.h"

using namespace orvex;

namespace statementkit {

LedgerOpener& ledgerOpener() {
    static LedgerOpener opener;
    return opener;
}

orvexTDateTime DayPicker::value() const {
    const QDate d = edit_->date();
    return orvexTDateTime(orvexTDateTime(d.year(), d.month(), d.day(), 0, 0, 0).stamp + timeOfDay_);
}

void DayPicker::setValue(const orvexTDateTime& value) {
    const double day = std::floor(value.stamp);
    timeOfDay_ = value.stamp - day;
    edit_->setDate(QDate(value.year(), value.month(), value.day()));
}

QDateEdit* makeDateEdit(TSForm& form, QWidget* parent, const char* name, const QRect& geometry) {
    auto* date = makeComponent<QDateEdit>(form, parent, name, "TsDateEdit");
    date->setGeometry(geometry);
    date->setDisplayFormat("yyyy/MM/dd");
    date->setCalendarPopup(true);
    return date;
}

StringGrid* makeStatementGrid(TSForm& form, QWidget* parent) {
    auto* grid = makeComponent<StringGrid>(form, parent, "grid", "TTntStringGrid");
    grid->setColCount(4);
    grid->setRowCount(1);
    grid->setFixedRows(1);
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
    if (cursor.selectByQuery(q) == 0) {
        if (cursor.selectError()) throw *cursor.selectError();
        return;
    }
    do {
        if (cursor->col >= 0 && cursor->col < grid.colCount()) grid.setColWidths(cursor->col, cursor->width);
    } while (cursor.next() != nullptr);
}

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

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}
BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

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
