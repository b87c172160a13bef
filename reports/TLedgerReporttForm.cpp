// The general-ledger listing's form: the range, the listing and its print; the rules are LedgerListing's.
#include "TLedgerReporttForm.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "date_picker.h"
#include "globals.h"
#include "long_work.h"
#include "shell_open.h"
#include "stringgrid.h"
#include "TPrintPreviewUForm.h"

namespace {

// The width is measured after the action has been set, because the caption comes from it. Short
// captions still get 90 pixels.
Button* makeButton(TSForm& f, QWidget* parent, const char* name, QAction* action) {
    auto* b = makeComponent<Button>(f, parent, name, "TsButton");
    b->setAction(action);
    b->setMinimumWidth(std::max(90, b->sizeHint().width()));
    return b;
}

// Makes both the visible listing and the hidden print buffer, so the two agree on six columns with
// amounts in 3 to 5. A new column must be added here, in kDefaultWidths and in the constructor's
// loops together.
StringGrid* listingGrid(TSForm& f, const char* name) {
    auto* g = makeComponent<StringGrid>(f, &f, name, "TTntStringGrid");
    g->setColCount(6);
    g->setRowCount(1);
    // The titles stand in the header from the start, before any listing, as they stand over one.
    g->setFixedRows(1);
    g->setEditing(false);
    g->setColSizing(true);
    g->setShowGrid(false);
    g->setDefaultRowHeight(20);
    g->setStyleSheet(QStringLiteral("QTableView { background: white; }"));
    for (int c = 3; c < 6; c++) g->setColAmount(c, true);
    return g;
}

// Starting widths in grid order. The constructor raises them where the date, an amount or a title
// needs more room.
const int kDefaultWidths[6] = {80, 70, 240, 100, 100, 100};

}  // namespace

// The layout creates the controls by name and the body looks them up again, so a name must match
// in both places. No query runs at the start: the grid shows its titles until the user asks for a
// listing.
TLedgerReporttForm::TLedgerReporttForm(QWidget* owner, LedgerSeams seams)
    : TSForm(owner, "TLedgerReporttForm", "LedgerReporttForm",
             [](TSForm& f) {
                 f.setCaption(QStringLiteral("總帳列表"));
                 auto* root = new QVBoxLayout(&f);
                 auto* top = new QHBoxLayout;
                 root->addLayout(top);
                 auto* l1 = makeComponent<QLabel>(f, &f, "Label1", "TsLabel");
                 setCaptionOf(l1, QStringLiteral("由 "));
                 top->addWidget(l1);
                 auto* fromDate = makeDatePicker(f, "fromDate", "00:00");
                 top->addWidget(fromDate);
                 auto* l2 = makeComponent<QLabel>(f, &f, "Label2", "TsLabel");
                 setCaptionOf(l2, QStringLiteral("至 "));
                 top->addWidget(l2);
                 auto* toDate = makeDatePicker(f, "toDate", "23:59");
                 top->addWidget(toDate);
                 QAction* query = f.addCommand("queryAction", QStringLiteral("查詢"), {},
                                               onForm(f, &TLedgerReporttForm::queryButtonClick));
                 auto* queryButton = makeButton(f, &f, "queryButton", query);
                 top->addWidget(queryButton);
                 top->addStretch(1);
                 QAction* print = f.addCommand("printAction", QStringLiteral("列印 F11"), Qt::Key_F11,
                                               onForm(f, &TLedgerReporttForm::printActionExecute));
                 // There is nothing to print yet. buildLedgerReport enables the command after the
                 // first listing that succeeds.
                 print->setEnabled(false);
                 QAction* help = f.addCommand("helpAction", QStringLiteral("說明 F1"), Qt::Key_F1,
                                              onForm(f, &TLedgerReporttForm::helpActionExecute));
                 QAction* close = f.addCommand("closeAction", QStringLiteral("關閉 Esc"), Qt::Key_Escape,
                                               onForm(f, &TLedgerReporttForm::closeActionExecute));
                 auto* printButton = makeButton(f, &f, "printButton", print);
                 auto* helpButton = makeButton(f, &f, "helpButton", help);
                 auto* closeButton = makeButton(f, &f, "closeButton", close);
                 top->addWidget(printButton);
                 top->addWidget(helpButton);
                 top->addWidget(closeButton);
                 auto* grid = listingGrid(f, "grid");
                 root->addWidget(grid, 1);
                 auto* tmpGrid = listingGrid(f, "tmpGrid");
                 tmpGrid->hide();
             }),
      seams_(std::move(seams)),
      rules_(seams_.database(),
             [this](const QString& key, const QString& text) { return translateText(key, text); }) {
    // The layout's controls, once the form exists.
    fromDate = control<DatePicker>("fromDate");
    // These pointers are filled by name before anything below uses them.
    toDate = control<DatePicker>("toDate");
    queryButton = control<Button>("queryButton");
    printButton = control<Button>("printButton");
    helpButton = control<Button>("helpButton");
    closeButton = control<Button>("closeButton");
    grid = control<StringGrid>("grid");
    tmpGrid = control<StringGrid>("tmpGrid");
    // The message keys, once the workbook is read, so that a translation reaches each of them.
    for (const auto& [key, text] : LedgerListing::messageKeys()) translateText(key, text);
    std::vector<int> widths(std::begin(kDefaultWidths), std::end(kDefaultWidths));
    widths[0] = std::max(widths[0], grid->dateColumnWidth());
    for (int c = 3; c < 6; c++) widths[size_t(c)] = std::max(widths[size_t(c)], grid->amountColumnWidth());
    for (int c = 0; c < 6; c++) {
        const QString title = rules_.text(QString::number(c + 1));
        grid->setCells(c, 0, title);
        // A translated title can be longer than the default one, so each column also grows to show
        // its own title. With a default of 70 and a title needing 85, the column becomes 85.
        widths[size_t(c)] = std::max(widths[size_t(c)], grid->titleWidthToShow(title));
    }
    orvexTDateTime today = orvexTDateTime::now();
    // The end of the range is moved to the last minute of today, so that entries made later in the
    // day are still listed.
    today.setTime("23:59");
    toDate->setValue(today);
    fromDate->setValue(LedgerListing::initialFrom());
    // Comes after all the widening, so that the widths it receives already fit the font and the
    // titles; the grid takes them over in the loop below.
    LedgerListing::loadWidths(widths);
    for (int c = 0; c < 6; c++) grid->setColWidths(c, widths[size_t(c)]);
    setMinimumSize(1000, 700);
}

// Lists the chosen range through rules_.build. The rows are held in a local pointer until the
// build is complete, so the grid does not show half a listing.
void TLedgerReporttForm::buildLedgerReport() {
    // The books are read in steps with the window repainting; a cancel leaves the listing shown as it was, a
    // failure the title row alone.
    std::shared_ptr<const LedgerListing::Rows> rows;
    try {
        // LongWork lives inside the try, so it has ended before the failure is handled or the new
        // rows are shown.
        LongWork work(this, caption());
        rows = rules_.build(fromDate->value(), toDate->value(), work.progress());
    } catch (...) {
        grid->setRowCount(1);
        throw;
    }
    // A null pointer means the user cancelled. The old listing stays, and so does the state of the
    // print command.
    if (!rows) return;
    // The rows are const and shared, which lets the print buffer later hold the same listing
    // without a copy.
    grid->setRows(rows);
    command("printAction")->setEnabled(true);
}

void TLedgerReporttForm::queryButtonClick() { buildLedgerReport(); }

// Prints the listing already on screen, so the books are not read again. The range in the header,
// however, is taken from the pickers at this moment.
void TLedgerReporttForm::printActionExecute() {
    // The print buffer takes the titles, widths and the listing itself: its rows are shared, not copied.
    tmpGrid->setFixedRows(0);
    tmpGrid->setColCount(grid->colCount());
    tmpGrid->setRowCount(1);
    // Widths are copied as they stand now, so columns the user has resized print in the same
    // proportions.
    for (int c = 0; c < grid->colCount(); c++) {
        tmpGrid->setColWidths(c, grid->colWidths(c));
        tmpGrid->setCells(c, 0, grid->cells(c, 0));
    }
    tmpGrid->setRows(grid->shownRows());
    // The title row is fixed again only when there are rows beneath it.
    if (tmpGrid->rowCount() > 1) tmpGrid->setFixedRows(1);
    TPrintPreviewUForm preview(this, seams_.printers);
    preview.setReportHeaders(CompanyName, caption(), rules_.printRange(fromDate->value(), toDate->value()));
    preview.copyGridToReport(tmpGrid, 2);
    preview.templateName = QStringLiteral("TLedgerReporttForm");
    preview.showModal();
    // The modal preview has closed by now, so the buffer gives up its share of the rows. The
    // visible grid still holds them.
    tmpGrid->setRowCount(1);
}

void TLedgerReporttForm::closeActionExecute() { closeForm(); }

void TLedgerReporttForm::helpActionExecute() {
    const QString page = seams_.folder() + "/help/ledgerReport.htm";
    // A missing help page is passed over without a message.
    if (QFileInfo(page).isFile()) seams_.opener().openFile(page);
}

TLedgerReporttForm::~TLedgerReporttForm() {
    // The listing goes with the form, and the memory it took goes back to the system.
    grid->setRows(nullptr);
    // Both grids share the same rows, so the memory is freed only when the second one lets go;
    // returnFreedMemory has to come after that.
    tmpGrid->setRows(nullptr);
    returnFreedMemory();
}

// Keeps the column widths for the next opening, in the column order in which the constructor
// applies them after loadWidths.
void TLedgerReporttForm::formClose() {
    std::vector<int> widths;
    for (int c = 0; c < grid->colCount(); c++) widths.push_back(grid->colWidths(c));
    rules_.saveWidths(widths);
}
