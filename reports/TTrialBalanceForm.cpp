// The trial balance's form: the tabs, the date, the commands; balances from TrialBalance.
#include "TTrialBalanceForm.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "CategoryTabs.h"
#include "globals.h"
#include "shell_open.h"
#include "stringgrid.h"
#include "date_picker.h"
#include "TCheckLedgerForm.h"
#include "TPrintPreviewUForm.h"

namespace {

// Shows the accounts in eight tabs and fills their debit and credit columns for one date. A query
// only fills rows that are already in the grids, so the accounts have to be loaded before it.
// Codes go to the rules and amounts come back by position alone: data row r of tab i is entry r -
// 1 of list i, row 0 being the titles. Printing queries again, gathers the rows of all tabs into a
// hidden grid and gives that grid to the preview. The account ledger is opened through a
// replaceable function, from the button or a double-click.
Button* makeButton(TSForm& f, QWidget* parent, const char* name, QAction* action, const QString& text = {}) {
    auto* b = makeComponent<Button>(f, parent, name, "TsButton");
    if (action != nullptr) b->setAction(action);
    if (!text.isEmpty()) setCaptionOf(b, text);
    b->setMinimumWidth(std::max(100, b->sizeHint().width()));
    return b;
}

// The trial balance's tabs have a blank between the number and the category.
const CategoryTabs::TabCaptions kTabCaptions = {"&1 資產", "&2 負債", "&3 股本",     "&4 收入",
                                                "&5 成本", "&6 支出", "&7 其他收入", "&8 其他支出"};

}  // namespace

// The rules take their database from seams_, so seams_ has to stay declared before rules_ in the
// class. The layout lambda captures nothing because neither member exists while the base is being
// constructed.
TTrialBalanceForm::TTrialBalanceForm(QWidget* owner, LedgerSeams seams)
    : TSForm(owner, "TTrialBalanceForm", "TrialBalanceForm",
             [](TSForm& f) {
                 f.setCaption(QStringLiteral("試算表"));
                 auto* root = new QVBoxLayout(&f);
                 auto* top = new QHBoxLayout;
                 root->addLayout(top);
                 auto* label = makeComponent<QLabel>(f, &f, "Label1", "TsLabel");
                 setCaptionOf(label, QStringLiteral("截至 "));
                 top->addWidget(label);
                 auto* toDate = makeDatePicker(f, "toDate", "23:59");
                 top->addWidget(toDate);
                 QAction* query = f.addCommand("queryAction", QStringLiteral("查詢"), {},
                                               onForm(f, &TTrialBalanceForm::queryButtonClick));
                 auto* queryButton = makeButton(f, &f, "queryButton", query);
                 top->addWidget(queryButton);
                 QAction* detail = f.addCommand("detailAction", QStringLiteral("帳戶交易查詢"), {},
                                                onForm(f, &TTrialBalanceForm::detailButtonClick));
                 auto* detailButton = makeButton(f, &f, "detailButton", detail);
                 top->addWidget(detailButton);
                 top->addStretch(1);
                 QAction* print = f.addCommand("printAction", QStringLiteral("列印試算表"), Qt::Key_F11,
                                               onForm(f, &TTrialBalanceForm::printActionExecute));
                 print->setToolTip(QStringLiteral("列印資料"));
                 QAction* help = f.addCommand("helpAction", QStringLiteral("說明 F1"), Qt::Key_F1,
                                              onForm(f, &TTrialBalanceForm::helpActionExecute));
                 QAction* close = f.addCommand("closeAction", QStringLiteral("關閉 Esc"), Qt::Key_Escape,
                                               onForm(f, &TTrialBalanceForm::closeActionExecute));
                 auto* printButton = makeButton(f, &f, "printButton", print);
                 auto* helpButton = makeButton(f, &f, "helpButton", help);
                 auto* NoButton = makeButton(f, &f, "NoButton", close);
                 top->addWidget(printButton);
                 top->addWidget(helpButton);
                 top->addWidget(NoButton);
                 auto* accPageControl = CategoryTabs::create(f, &f, kTabCaptions);
                 accPageControl->setStyleSheet(QStringLiteral("QTabBar::tab { height: 30px; }"));
                 root->addWidget(accPageControl, 1);
                 // Not added to the layout and hidden at once; it only carries rows from
                 // printActionExecute to the preview.
                 auto* grid = makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid");
                 grid->hide();
             }),
      seams_(std::move(seams)),
      rules_(seams_.database(),
             [this](const QString& key, const QString& text) { return translateText(key, text); }) {
    // The layout's controls, once the form exists.
    toDate = control<DatePicker>("toDate");
    queryButton = control<Button>("queryButton");
    detailButton = control<Button>("detailButton");
    printButton = control<Button>("printButton");
    helpButton = control<Button>("helpButton");
    NoButton = control<Button>("NoButton");
    accPageControl = control<CategoryTabs>("accPageControl");
    grid = control<StringGrid>("grid");
    // The message keys, once the workbook is read, so that a translation reaches each of them.
    for (const auto& [key, text] : TrialBalance::messageKeys()) translateText(key, text);
    // The order fixes the column numbers: 0 code, 1 name, 2 debit, 3 credit. The amount settings
    // below, the query and the printing use these numbers directly, so a column moved here must be
    // moved there as well.
    accPageControl->configure(*this, {{{"1", "帳戶編號"}, {"2", "帳戶名稱"}, {"3", "借項"}, {"4", "貸項"}},
                                      {100, 300, 150, 150},
                                      false});
    for (int i = 0; i < 8; i++) {
        StringGrid* g = accPageControl->accountGridAt(i);
        g->setColAmount(2, true);
        g->setColAmount(3, true);
    }
    // The grid passed in is not needed, since the double-click lands on the visible tab and
    // detailButtonClick reads the active one.
    accPageControl->onGridDoubleClick = [this](StringGrid&) { detailButtonClick(); };
    orvexTDateTime today = orvexTDateTime::now();
    today.setTime("23:59");
    toDate->setValue(today);
    setMinimumSize(900, 700);
    openLedger = [this](QWidget* owner, int32_t code, const orvexTDateTime& to) {
        // On the heap: a dialog whose owner goes while it shows goes with it.
        QPointer<TCheckLedgerForm> ledger = new TCheckLedgerForm(owner, seams_);
        // Code and date come first because the query takes no arguments and reads them from the
        // form; the query comes before showModal, which returns only once the dialog is closed.
        ledger->accCode = code;
        ledger->toDate->setValue(to);
        ledger->queryButtonClick();
        ledger->showModal();
        // If the owner has already destroyed the dialog, the QPointer is null and the delete does
        // nothing, so it is never freed twice.
        delete ledger.data();
    };
}

void TTrialBalanceForm::loadAccountGrids() { accPageControl->loadAccountGrids(); }
StringGrid* TTrialBalanceForm::activeAccountGrid() const { return accPageControl->activeAccountGrid(); }
StringGrid* TTrialBalanceForm::accountGridAt(int index) const { return accPageControl->accountGridAt(index); }

void TTrialBalanceForm::queryButtonClick() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor runs on every way out, exceptions included. Qt stacks override cursors, so
    // each one set needs exactly one restore.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    std::array<std::vector<int32_t>, 8> codes;
    for (int i = 0; i < 8; i++) {
        StringGrid* g = accountGridAt(i);
        // Starts at 1 to pass over the titles. A text that is not a number gives 0 but still takes
        // its place, which keeps the later rows in step.
        for (int r = 1; r < g->rowCount(); r++) codes[size_t(i)].push_back(g->cells(0, r).toInt());
    }
    const auto cells = rules_.query(codes, toDate->value());
    for (int i = 0; i < 8; i++) {
        StringGrid* g = accountGridAt(i);
        for (int r = 1; r < g->rowCount(); r++) {
            // With a title row and two accounts, rows 1 and 2 take entries 0 and 1. The rules must
            // therefore return one cell for each code, in the order sent, and the rows must not
            // change between the two loops.
            const auto& c = cells[size_t(i)][size_t(r - 1)];
            g->setCells(2, r, c.debit);
            g->setCells(3, r, c.credit);
        }
    }
}

void TTrialBalanceForm::detailButtonClick() {
    StringGrid* g = activeAccountGrid();
    const int row = g->selection().top;
    // The title row of a tab without accounts holds no code: nothing opens.
    if (row < 1 || row >= g->rowCount()) return;
    // The flag tells an unreadable code from a real 0, which the bare number could not.
    bool ok = false;
    const int32_t code = g->cells(0, row).toInt(&ok);
    if (!ok) return;
    // An opener replaced by an empty function turns the command off instead of throwing on the
    // call.
    if (openLedger) openLedger(this, code, toDate->value());
}

void TTrialBalanceForm::printActionExecute() {
    // Queries afresh, so the printed amounts belong to the date in the picker even if it was
    // changed after the last query.
    queryButtonClick();
    // Remembered because the loop below makes each tab current in turn.
    const int active = accPageControl->currentIndex();
    // Fetched before the tabs are switched; titles, column count and widths all come from the tab
    // the user had open.
    StringGrid* first = activeAccountGrid();
    QStringList titles;
    for (int c = 0; c < first->colCount(); c++) titles << first->cells(c, 0);
    std::array<std::vector<QStringList>, 8> tabs;
    for (int i = 0; i < 8; i++) {
        // activeAccountGrid follows the current tab, so this switch is what makes it return grid
        // i.
        accPageControl->setCurrentIndex(i);
        StringGrid* g = activeAccountGrid();
        for (int r = 1; r < g->rowCount(); r++) {
            tabs[size_t(i)].push_back({g->cells(0, r), g->cells(1, r), g->cells(2, r), g->cells(3, r)});
        }
    }
    const auto rows = rules_.printRows(titles, tabs);
    // No row is fixed while the buffer is resized and filled; the title row is fixed again once
    // the texts are in.
    grid->setFixedRows(0);
    grid->setColCount(first->colCount());
    grid->setRowCount(int(rows.size()));
    for (int c = 0; c < first->colCount(); c++) grid->setColWidths(c, first->colWidths(c));
    for (size_t r = 0; r < rows.size(); r++) {
        for (int c = 0; c < rows[r].size(); c++) grid->setCells(c, int(r), rows[r][c]);
    }
    grid->setFixedRows(1);
    // The user's tab is back before the preview opens.
    accPageControl->setCurrentIndex(active);

    TPrintPreviewUForm preview(this, seams_.printers);
    preview.setReportHeaders(CompanyName, QStringLiteral("試算表"), rules_.printSubtitle(toDate->value()));
    // The preview gets its headers and rows before showModal, and the headers use the same picker
    // date as the query above.
    preview.copyGridToReport(grid, 1);
    preview.showModal();
}

void TTrialBalanceForm::closeActionExecute() { setModalResult(mrCancel); }

void TTrialBalanceForm::helpActionExecute() {
    const QString page = seams_.folder() + "/help/trial.htm";
    // Without the page on disk the command does nothing.
    if (QFileInfo(page).isFile()) seams_.opener().openFile(page);
}
