// The closing history report: layout, the grid filled from the history cells, printing.
#include "TYearEndReportForm.h"

#include <QPushButton>

#include <algorithm>

#include "globals.h"
#include "stringgrid.h"
#include "TPrintPreviewUForm.h"
#include "year_end.h"

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// The constructor hands this function to TSForm and then fetches "grid" and "printButton" by the
// names given here, so a rename has to be made in both places.
void layoutForm(TSForm& f) {
    f.setCaption(u8("結帳報表"));
    f.resize(800, 600);
    QFont font(u8("細明體"));
    font.setPixelSize(16);
    f.setFont(font);
    auto* grid = makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid");
    grid->setGeometry(0, 0, 800, 548);
    grid->setColCount(2);
    grid->setRowCount(2);
    grid->setFixedRows(1);
    grid->setDefaultRowHeight(20);
    grid->setShowGrid(false);
    grid->setColWidths(0, 1);
    // Column 0 shrinks to one pixel, which leaves column 1 as the first readable one; its 160 is
    // the width the constructor starts from.
    grid->setColWidths(1, 160);
    auto* print = makeComponent<Button>(f, &f, "printButton", "TBitBtn");
    print->setGeometry(560, 556, 110, 36);
    setCaptionOf(print, u8("列印"));
    QObject::connect(print, &QPushButton::clicked, &f,
                     f.guarded([h = onForm(f, &TYearEndReportForm::printButtonClick)](bool) { h(); }));
    auto* close = makeComponent<Button>(f, &f, "BitBtn1", "TBitBtn");
    close->setGeometry(680, 556, 110, 36);
    setCaptionOf(close, u8("關閉"));
    QObject::connect(close, &QPushButton::clicked, &f,
                     f.guarded([h = onForm(f, &TYearEndReportForm::BitBtn1Click)](bool) { h(); }));
}

}  // namespace

TYearEndReportForm::TYearEndReportForm(QWidget* owner, report::ReportPrinters* printers)
    : TSForm(owner, "TYearEndReportForm", "YearEndReportForm", layoutForm), printers_(printers) {
    grid = control<StringGrid>("grid");
    std::vector<QString> texts;
    // historyCells gets the texts without their keys, so only their position tells them apart: the
    // order of this table matters.
    const std::pair<const char*, const char*> keys[] = {
        {"1", ""}, {"2", ""}, {"3", ""}, {"4", "損益"}, {"5", "0"}};
    for (const auto& [key, text] : keys) texts.push_back(translateText(key, u8(text)));
    const auto rows = yearend::historyCells(texts);
    // Returning here keeps rows.front() below from being called on an empty vector, which is
    // undefined behaviour.
    if (rows.empty()) {
        grid->setRowCount(1);
        control<Button>("printButton")->setEnabled(false);
        return;
    }
    grid->setRowCount(int(rows.size()));
    // The first row sets the column count, while the filling loop goes by each row's own length,
    // so no row may be longer than the first. A first row of 7 cells makes columns 2 to 6 amount
    // columns.
    grid->setColCount(int(rows.front().size()));
    for (int c = 2; c < grid->colCount(); c++) {
        grid->setColWidths(c, grid->amountColumnWidth());
        grid->setColAmount(c, true);
    }
    // The account column is as wide as its longest code and name in the grid's letters, never narrower than
    // the layout's.
    int nameWidth = grid->colWidths(1);
    for (size_t r = 0; r < rows.size(); r++) {
        for (size_t c = 0; c < rows[r].size(); c++) grid->setCells(int(c), int(r), rows[r][c]);
        if (rows[r].size() > 1) nameWidth = std::max(nameWidth, grid->columnWidthToShow(rows[r][1], false));
    }
    grid->setColWidths(1, nameWidth);
}

void TYearEndReportForm::printButtonClick() {
    // The preview lives on the stack and showModal() returns only once the dialog is closed, so
    // the headings and the grid must be in place before that call.
    TPrintPreviewUForm preview(this, printers_);
    preview.setReportHeaders(CompanyName, caption(), QString());
    preview.copyGridToReport(grid, 1);
    preview.showModal();
}
