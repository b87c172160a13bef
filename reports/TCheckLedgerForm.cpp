// The account ledger inquiry's form: filters, list, totals and the maintenance commands; the rules are
// LedgerInquiry's.
#include "TCheckLedgerForm.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "amount.h"
#include "date_picker.h"
#include "dialogs.h"
#include "filechooser.h"
#include "globals.h"
#include "long_work.h"
#include "records.h"
#include "shell_open.h"
#include "stringgrid.h"
#include "TPrintPreviewUForm.h"

namespace {

QLabel* makeLabel(TSForm& f, QWidget* parent, const char* name, const QString& text) {
    auto* l = makeComponent<QLabel>(f, parent, name, "TsLabel");
    setCaptionOf(l, text);
    return l;
}

// The optional text is set after the action, so it replaces the caption the action brought. The
// width comes last because the size hint depends on the final caption: a hint of 70 gives 90, a
// hint of 130 stays 130.
Button* makeButton(TSForm& f, QWidget* parent, const char* name, QAction* action, const QString& text = {}) {
    auto* b = makeComponent<Button>(f, parent, name, "TsButton");
    if (action != nullptr) b->setAction(action);
    if (!text.isEmpty()) setCaptionOf(b, text);
    b->setMinimumWidth(std::max(90, b->sizeHint().width()));
    return b;
}

// The label starts as a formatted zero, so the form shows proper amounts before the first query.
// The minimum width keeps short amounts from pulling the totals line together.
QLabel* amountLabel(TSForm& f, QWidget* parent, const char* name, bool bold) {
    auto* l = makeLabel(f, parent, name, QString::fromStdString(formatTotal(0)));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setMinimumWidth(140);
    if (bold) {
        QFont font = l->font();
        font.setBold(true);
        l->setFont(font);
    }
    return l;
}

// Between an amount and the caption of the next one, so that each caption reads with its own amount.
constexpr int kPairGap = 24;

// Starting widths for the seven columns, in grid order. The constructor widens the date column and
// the three amount columns if the font needs more, then passes the set through loadWidths before
// using it.
const int kDefaultWidths[7] = {80, 80, 250, 250, 100, 100, 100};

}  // namespace

// The layout function creates the controls and commands, and the body then looks the controls up
// by name, fills in titles, widths and dates, and connects the signals last. A renamed control
// must be changed in both places.
TCheckLedgerForm::TCheckLedgerForm(QWidget* owner, LedgerSeams seams)
    : TSForm(owner, "TCheckLedgerForm", "CheckLedgerForm",
             [](TSForm& f) {
                 f.setCaption(QStringLiteral("帳戶交易查詢"));
                 auto* root = new QVBoxLayout(&f);
                 auto* filters = new QGridLayout;
                 root->addLayout(filters);
                 // The form watches each of these edits, which is how Enter in a filter field
                 // reaches eventFilter and runs the query.
                 auto edit = [&](const char* name) {
                     auto* e = makeComponent<QLineEdit>(f, &f, name, "TsEdit");
                     e->installEventFilter(&f);
                     return e;
                 };
                 filters->addWidget(makeLabel(f, &f, "Label1", QStringLiteral("會計帳戶 ")), 0, 0);
                 auto* account = edit("account");
                 // The text shown here comes from the query's result. The account itself is kept
                 // in accCode, so typing here could not choose another one.
                 account->setReadOnly(true);
                 account->setMinimumWidth(260);
                 filters->addWidget(account, 0, 1);
                 QAction* pick = f.addCommand("selectAccAction", QStringLiteral("選擇帳戶"), {},
                                              onForm(f, &TCheckLedgerForm::selectAccButtonClick));
                 auto* selectAccButton = makeButton(f, &f, "selectAccButton", pick);
                 filters->addWidget(selectAccButton, 0, 2);
                 filters->addWidget(makeLabel(f, &f, "Label2", QStringLiteral("日期 由 ")), 0, 3);
                 // The start picker is given 00:00 and the end picker 23:59, so a range with the
                 // same day in both still covers that whole day.
                 auto* fromDate = makeDatePicker(f, "fromDate", "00:00");
                 filters->addWidget(fromDate, 0, 4);
                 filters->addWidget(makeLabel(f, &f, "Label3", QStringLiteral("至 ")), 0, 5);
                 auto* toDate = makeDatePicker(f, "toDate", "23:59");
                 filters->addWidget(toDate, 0, 6);
                 filters->addWidget(makeLabel(f, &f, "Label4", QStringLiteral("備 註 ")), 1, 0);
                 auto* remark = edit("remark");
                 filters->addWidget(remark, 1, 1);
                 filters->addWidget(makeLabel(f, &f, "Label5", QStringLiteral("金 額 ")), 1, 3);
                 auto* amountSearch = edit("amountSearch");
                 amountSearch->setStyleSheet(QStringLiteral("QLineEdit:focus { background: #fff3c4; }"));
                 filters->addWidget(amountSearch, 1, 4);
                 filters->addWidget(makeLabel(f, &f, "Label6", QStringLiteral("摘 要 ")), 1, 5);
                 auto* description = edit("description");
                 filters->addWidget(description, 1, 6);
                 QAction* query = f.addCommand("queryAction", QStringLiteral("查詢"), {},
                                               onForm(f, &TCheckLedgerForm::queryButtonClick));
                 auto* queryButton = makeButton(f, &f, "queryButton", query);
                 filters->addWidget(queryButton, 1, 7);
                 filters->addWidget(makeLabel(f, &f, "Label7", QStringLiteral("排序 ")), 0, 7, Qt::AlignRight);
                 auto* sortBy = makeComponent<QComboBox>(f, &f, "sortBy", "TsComboBox");
                 sortBy->addItems({QStringLiteral("日期"), QStringLiteral("編號")});
                 filters->addWidget(sortBy, 0, 8);
                 filters->setColumnStretch(9, 1);

                 auto* opening = new QHBoxLayout;
                 root->addLayout(opening);
                 opening->addStretch(1);
                 opening->addWidget(makeLabel(f, &f, "Label8", QStringLiteral("期初結餘 :")));
                 auto* previousBalance = amountLabel(f, &f, "previousBalance", true);
                 opening->addWidget(previousBalance);

                 auto* grid = makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid");
                 grid->setColCount(7);
                 grid->setRowCount(1);
                 // Row 0 holds the titles and is the sole row until a query succeeds.
                 // queryButtonClick fixes it once there are rows beneath it.
                 grid->setFixedRows(0);
                 grid->setRowSelect(true);
                 grid->setEditing(false);
                 grid->setColSizing(true);
                 grid->setDefaultRowHeight(20);
                 // Columns 4 to 6 carry the amounts; the constructor widens the same three to the
                 // amount width. A change of column order must be made in both loops.
                 for (int c = 4; c < 7; c++) grid->setColAmount(c, true);
                 root->addWidget(grid, 1);

                 auto* totals = new QHBoxLayout;
                 root->addLayout(totals);
                 totals->addStretch(1);
                 totals->addWidget(makeLabel(f, &f, "Label9", QStringLiteral("總借項 :")));
                 auto* totalDebit = amountLabel(f, &f, "totalDebit", false);
                 totals->addWidget(totalDebit);
                 totals->addSpacing(kPairGap);
                 totals->addWidget(makeLabel(f, &f, "Label10", QStringLiteral("總貸項 :")));
                 auto* totalCredit = amountLabel(f, &f, "totalCredit", false);
                 totals->addWidget(totalCredit);
                 totals->addSpacing(kPairGap);
                 totals->addWidget(makeLabel(f, &f, "Label11", QStringLiteral("最後結餘:")));
                 auto* totalBalance = amountLabel(f, &f, "totalBalance", true);
                 totals->addWidget(totalBalance);

                 auto* buttons = new QHBoxLayout;
                 root->addLayout(buttons);
                 QAction* detail = f.addCommand("detailAction", QStringLiteral("傳票"), {},
                                                onForm(f, &TCheckLedgerForm::detailButtonClick));
                 QAction* create = f.addCommand("createAction", QStringLiteral("加入傳票"), {},
                                                onForm(f, &TCheckLedgerForm::createButtonClick));
                 QAction* del = f.addCommand("deleteAction", QStringLiteral("刪除"), {},
                                             onForm(f, &TCheckLedgerForm::deleteCustomerClick));
                 QAction* up = f.addCommand("upAction", QStringLiteral("移上 F3"), Qt::Key_F3,
                                            onForm(f, &TCheckLedgerForm::upActionExecute));
                 QAction* down = f.addCommand("downAction", QStringLiteral("移下 F4"), Qt::Key_F4,
                                              onForm(f, &TCheckLedgerForm::downActionExecute));
                 QAction* print = f.addCommand("printAction", QStringLiteral("列印 F11"), Qt::Key_F11,
                                               onForm(f, &TCheckLedgerForm::printActionExecute));
                 print->setToolTip(QStringLiteral("列印資料"));
                 // This command has no caption and no button: the export is reached through
                 // Ctrl+E.
                 f.addCommand("exportAction", QString(), QKeySequence(Qt::CTRL | Qt::Key_E),
                              onForm(f, &TCheckLedgerForm::exportActionExecute));
                 QAction* help = f.addCommand("helpAction", QStringLiteral("說明 F1"), Qt::Key_F1,
                                              onForm(f, &TCheckLedgerForm::helpActionExecute));
                 QAction* close = f.addCommand("closeAction", QStringLiteral("關閉 Esc"), Qt::Key_Escape,
                                               onForm(f, &TCheckLedgerForm::closeActionExecute));
                 auto* detailButton = makeButton(f, &f, "detailButton", detail);
                 auto* helpButton = makeButton(f, &f, "helpButton", help);
                 auto* createButton = makeButton(f, &f, "createButton", create);
                 createButton->setToolTip(QStringLiteral("加入新帳戶"));
                 auto* upButton = makeButton(f, &f, "upButton", up);
                 auto* downloadButton = makeButton(f, &f, "downloadButton", down);
                 auto* deleteCustomer = makeButton(f, &f, "deleteCustomer", del);
                 auto* printButton = makeButton(f, &f, "printButton", print);
                 auto* NoButton = makeButton(f, &f, "NoButton", close);
                 for (Button* b : {detailButton, helpButton, createButton, upButton, downloadButton,
                                   deleteCustomer, printButton, NoButton}) {
                     buttons->addWidget(b);
                 }
                 buttons->addStretch(1);
                 // This grid is the print buffer. It stays hidden and out of the layouts, and
                 // printActionExecute fills it just before the preview.
                 auto* tmpGrid = makeComponent<StringGrid>(f, &f, "tmpGrid", "TTntStringGrid");
                 tmpGrid->hide();
             }),
      seams_(std::move(seams)),
      rules_(seams_.database(),
             [this](const QString& key, const QString& text) { return translateText(key, text); }) {
    // The layout's controls, once the form exists.
    account = control<QLineEdit>("account");
    // The control pointers have no initial value in the class, so nothing may use them before
    // these lookups. The names must match those given in the layout.
    selectAccButton = control<Button>("selectAccButton");
    fromDate = control<DatePicker>("fromDate");
    toDate = control<DatePicker>("toDate");
    remark = control<QLineEdit>("remark");
    amountSearch = control<QLineEdit>("amountSearch");
    description = control<QLineEdit>("description");
    queryButton = control<Button>("queryButton");
    sortBy = control<QComboBox>("sortBy");
    previousBalance = control<QLabel>("previousBalance");
    grid = control<StringGrid>("grid");
    totalDebit = control<QLabel>("totalDebit");
    totalCredit = control<QLabel>("totalCredit");
    totalBalance = control<QLabel>("totalBalance");
    detailButton = control<Button>("detailButton");
    helpButton = control<Button>("helpButton");
    createButton = control<Button>("createButton");
    upButton = control<Button>("upButton");
    downloadButton = control<Button>("downloadButton");
    deleteCustomer = control<Button>("deleteCustomer");
    printButton = control<Button>("printButton");
    NoButton = control<Button>("NoButton");
    tmpGrid = control<StringGrid>("tmpGrid");
    // The message keys, once the workbook is read, so that a translation reaches each of them.
    for (const auto& [key, text] : LedgerInquiry::messageKeys()) translateText(key, text);
    std::vector<int> widths(std::begin(kDefaultWidths), std::end(kDefaultWidths));
    // Defaults are lower limits here: if the date needs 95 pixels, column 0 grows from 80 to 95;
    // if it needs 70, it stays 80. This runs before loadWidths, so that the defaults it receives
    // already fit the font.
    widths[0] = std::max(widths[0], grid->dateColumnWidth());
    for (int c = 4; c < 7; c++) widths[size_t(c)] = std::max(widths[size_t(c)], grid->amountColumnWidth());
    // Titles use message keys "1" to "7" for columns 0 to 6, hence the c + 1. The default text
    // stands in where there is no translation.
    for (int c = 0; c < 7; c++) grid->setCells(c, 0, translateText(QString::number(c + 1), LedgerInquiry::defaultText(QString::number(c + 1))));
    LedgerInquiry::loadWidths(widths);
    for (int c = 0; c < 7; c++) grid->setColWidths(c, widths[size_t(c)]);
    {
        orvex::dbCursor<AccValue> settings;
        // Without a settings row the picker keeps the value it was created with.
        if (settings.selectAll() > 0) fromDate->setValue(settings->beginDate);
    }
    // The index is set before the signal is connected, so opening the form does not run a query.
    // Afterwards each change of the sort order lists the ledger again at once.
    sortBy->setCurrentIndex(0);
    connect(sortBy, &QComboBox::currentIndexChanged, this, guarded([this](int) { queryButtonClick(); }));
    connect(grid, &StringGrid::cellDoubleClicked, this, guarded([this](int, int) { gridDblClick(); }));
    setMinimumSize(1280, 738);
}

// Lists the account in accCode through rules_.query, which fills `out`. The outcome is one of
// four: a full listing, a message in place of one, a cancel, or an exception. The filters, the
// sort box, the account picker and the maintenance commands all come back here to refresh the
// list.
void TCheckLedgerForm::queryButtonClick() {
    LedgerInquiry::Listing out;
    // Puts one complete result on the form. It is called at the very end, so that a cancel or a
    // message cannot leave new totals over an old list.
    auto show = [&] {
        account->setText(out.account);
        previousBalance->setText(out.previousBalance);
        // The title row is released before the rows are swapped and fixed again afterwards, and
        // then only if at least one row stands under it.
        grid->setFixedRows(0);
        grid->setRows(out.rows);
        totalDebit->setText(out.totalDebit);
        totalCredit->setText(out.totalCredit);
        totalBalance->setText(out.totalBalance);
        if (grid->rowCount() > 1) grid->setFixedRows(1);
    };
    // Declared outside the try so that LongWork can end with the block: it is gone before a
    // message box opens or the failure is handled.
    bool listed = false;
    try {
        // Read in steps with the window repainting; a cancel leaves the form as it was.
        LongWork work(this, caption());
        // `out` is passed by reference and may be partly filled when an exception leaves the call;
        // the handler below relies on that. The last filter is the sort box's index, 0 for the
        // date and 1 for the number.
        listed = rules_.query(accCode, fromDate->value(), toDate->value(),
                              {remark->text(), description->text(), amountSearch->text(), sortBy->currentIndex()},
                              out, work.progress());
    } catch (...) {
        // The account and the opening are shown; the list keeps its title row alone.
        account->setText(out.account);
        // The totals are not touched here, and the exception goes on to the caller once the list
        // is cut back to its titles.
        previousBalance->setText(out.previousBalance);
        grid->setFixedRows(0);
        grid->setRowCount(1);
        throw;
    }
    // False without an exception means the user cancelled, so the previous listing stays.
    if (!listed) return;
    // The query has answered with a text instead of a list. It is shown, and the form keeps what
    // it had.
    if (out.message) {
        showInfo(*out.message, this);
        return;
    }
    show();
}

void TCheckLedgerForm::gridDblClick() { detailButtonClick(); }

// Opens the voucher of the selected row. Column 1 holds its number, and row 0 is the title, so the
// valid rows run from 1 to rowCount - 1.
void TCheckLedgerForm::detailButtonClick() {
    const int row = grid->row();
    if (row < 1 || row >= grid->rowCount()) return;
    const int32_t id = grid->cells(1, row).toInt();
    // The lookup confirms that the voucher still exists and tells whether it may be saved. If it
    // was removed since the listing, the double-click does nothing.
    const auto view = LedgerInquiry::voucher(id);
    if (!view) return;
    // Ends the transaction of the lookup before another form works on the same books. The commit
    // at the end does the same for the remark read after it.
    seams_.database().commit();
    if (seams_.openVoucher) seams_.openVoucher(this, id, view->saveEnabled);
    // The remark alone is refreshed, which spares a long query. Amounts or dates changed in the
    // voucher form appear at the next query, and running balances with them.
    if (const auto remarkText = LedgerInquiry::remarkOf(id)) grid->setCells(2, row, *remarkText);
    seams_.database().commit();
}

// accCode must be set before the query, which reads it. A cancelled choice, or no picker at all,
// keeps the present account and its list.
void TCheckLedgerForm::selectAccButtonClick() {
    if (!seams_.pickAccount) return;
    const auto code = seams_.pickAccount(this);
    if (!code) return;
    accCode = *code;
    queryButtonClick();
}

void TCheckLedgerForm::closeActionExecute() { setModalResult(mrCancel); }

void TCheckLedgerForm::helpActionExecute() {
    // If the page is not on disk, the command ends quietly instead of handing the system a path it
    // cannot open.
    const QString page = seams_.folder() + "/help/accDetail.htm";
    if (QFileInfo(page).isFile()) seams_.opener().openFile(page);
}

// Starts a new voucher with the number from the settings, or 1 when there is no settings row. The
// list is read again afterwards even if the user gave up, since the form is not told the outcome.
void TCheckLedgerForm::createButtonClick() {
    int32_t next = 1;
    {
        orvex::dbCursor<AccValue> settings;
        if (settings.selectAll() > 0) next = settings->generalLedger;
    }
    std::optional<orvexTDateTime> start;
    const int row = grid->row();
    // The selected voucher's date is offered as the starting date. On the title row, or when the
    // voucher is gone, `start` stays empty and the opener has to manage without it.
    if (row >= 1 && row < grid->rowCount()) {
        if (const auto view = LedgerInquiry::voucher(grid->cells(1, row).toInt())) start = view->transDate;
    }
    seams_.database().commit();
    if (seams_.newVoucher) seams_.newVoucher(this, next, start);
    queryButtonClick();
}

// Deletes one voucher at a time: a selection over several rows is ignored, so the question cannot
// be read as covering them all.
void TCheckLedgerForm::deleteCustomerClick() {
    const StringGrid::GridRect sel = grid->selection();
    const int row = grid->row();
    if (row < 1 || row >= grid->rowCount() || sel.top != sel.bottom) return;
    const int32_t id = grid->cells(1, row).toInt();
    // The check comes before the question and yields either a refusal, which is shown and ends the
    // command, or the question to ask. An empty question counts as no permission, so nothing is
    // deleted.
    const LedgerInquiry::Check check = rules_.deleteCheck(id);
    if (check.refusal) {
        showInfo(*check.refusal, this);
        return;
    }
    if (check.question.isEmpty() || !askYesNo(check.question, this, false)) return;
    rules_.deleteVoucher(id, seams_.folder() + "/images");
    // Reads the ledger again, because the balances after the deleted row and the totals have
    // changed.
    queryButtonClick();
}

// Exchanges the selected voucher with its neighbour; step is -1 for up and +1 for down. A refusal
// is shown and leaves the list alone.
void TCheckLedgerForm::move(int step) {
    const int row = grid->row();
    const int other = row + step;
    // Both rows must hold data. With 5 rows, moving up from row 1 gives 0, the title, and moving
    // down from row 4 gives 5, past the end; both return. The test on `row` itself is needed too,
    // since the title row plus 1 would look like a valid target.
    if (row < 1 || other < 1 || other >= grid->rowCount()) return;
    const int32_t a = grid->cells(1, row).toInt(), b = grid->cells(1, other).toInt();
    if (const auto refusal = rules_.moveVoucher(a, b, seams_.folder() + "/images")) {
        showInfo(*refusal, this);
        return;
    }
    queryButtonClick();
    // The query has refilled the grid, so the selection is set after it, on the row the voucher
    // was moved to.
    grid->setRow(other);
}

void TCheckLedgerForm::upActionExecute() { move(-1); }
void TCheckLedgerForm::downActionExecute() { move(+1); }

// Builds the printed table in tmpGrid from the listing on screen, so it prints what the user sees
// without another query. The texts of the opening and the totals are taken from the labels for the
// same reason.
void TCheckLedgerForm::printActionExecute() {
    // The printed table reads the grid's rows as they are shown (a remark refreshed after the voucher form
    // included), one row at a time: the list is not copied.
    const auto rows = rules_.printRows(
        grid->rowCount() - 1, [g = grid](int c, int r) { return g->cells(c, r + 1); }, fromDate->value(),
        previousBalance->text(), totalDebit->text(), totalCredit->text(), totalBalance->text());
    // An earlier print may have left the title row fixed, so it is released before the columns and
    // rows are set anew.
    tmpGrid->setFixedRows(0);
    tmpGrid->setColCount(grid->colCount());
    tmpGrid->setRowCount(1);
    for (int c = 0; c < grid->colCount(); c++) {
        tmpGrid->setColWidths(c, grid->colWidths(c));
        tmpGrid->setCells(c, 0, grid->cells(c, 0));
    }
    // The titles are already in row 0 and these rows come beneath them. The reader given to
    // printRows adds 1 to its row for the same reason: its row 0 is the grid's row 1.
    tmpGrid->setRows(rows);
    if (tmpGrid->rowCount() > 1) tmpGrid->setFixedRows(1);
    TPrintPreviewUForm preview(this, seams_.printers);
    preview.setReportHeaders(CompanyName, rules_.printTitle(caption(), account->text()),
                             rules_.printRange(fromDate->value(), toDate->value()));
    preview.copyGridToReport(tmpGrid, 3);
    preview.showModal();
    // showModal returns when the preview is closed, so the buffer can now drop its rows. Done
    // earlier, it would take them away while they might still be read.
    tmpGrid->setRowCount(1);
}

// Every reason to stop is checked before the sheet is made: an empty list, a list too long, a
// cancelled file dialog, and a refusal to overwrite.
void TCheckLedgerForm::exportActionExecute() {
    // One row means the titles alone, so there is nothing to export.
    if (grid->rowCount() <= 1) {
        showInfo(translateText("18", LedgerInquiry::defaultText("18")), this);
        return;
    }
    // A list longer than a worksheet is refused before a file is asked for or a row is made.
    if (const QString why = LedgerInquiry::exportRefusal(grid->rowCount()); !why.isEmpty()) {
        showInfo(why, this);
        return;
    }
    const QString path = fileChooser().saveFileName(this, QString(), QStringLiteral("Excel File (*.xls)"),
                                                    QStringLiteral("xls"));
    if (path.isEmpty()) return;
    // An existing file needs a clear yes. Any other answer ends the export with that file
    // untouched.
    if (QFileInfo::exists(path) && !askYesNo(translateText("19", LedgerInquiry::defaultText("19")), this, false)) {
        return;
    }
    // Unlike the print, the export counts the title row and reads the grid without an offset, so
    // the titles become the first row of the sheet.
    const XlsSheet sheet = rules_.exportSheet(grid->rowCount(), [g = grid](int c, int r) { return g->cells(c, r); });
    // Ends any transaction left from preparing the sheet before the file is written, which may
    // take a while and needs no books.
    seams_.database().commit();
    // The old file is replaced only by a complete new one; a failure shows its reason.
    const std::string error = writeXls(path.toStdString(), sheet);
    // An empty string means success; otherwise it is the reason, shown as it is.
    if (!error.empty()) {
        showInfo(QString::fromStdString(error), this);
        return;
    }
    // The count leaves out the title row: a grid of 12 rows reports 11 records.
    const QString message = QString::number(grid->rowCount() - 1) + "資料已成功輸出到" + path + ", 開啟嗎?";
    if (askYesNo(message, this, false)) seams_.opener().openFile(path);
}

TCheckLedgerForm::~TCheckLedgerForm() {
    // The list goes with the form, and the memory it took goes back to the system.
    grid->setRows(nullptr);
    // Both grids must let go of their rows before returnFreedMemory, or there would be little to
    // give back. The child widgets themselves are destroyed later, by the base class.
    tmpGrid->setRows(nullptr);
    returnFreedMemory();
}

// The counterpart of loadWidths in the constructor: the widths are collected in column order, so
// the user's sizing is there the next time the form opens.
void TCheckLedgerForm::formClose() {
    std::vector<int> widths;
    for (int c = 0; c < grid->colCount(); c++) widths.push_back(grid->colWidths(c));
    rules_.saveWidths(widths);
}

// Makes Enter in a filter field run the query. Other keys and other widgets go on to the base
// class.
bool TCheckLedgerForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* edit = qobject_cast<QLineEdit*>(watched);
        // Return is the main key and Enter the one on the keypad; both must be tested to behave
        // alike.
        if (edit != nullptr && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // An event filter is not called through a command, so the guard is applied here to
            // keep an exception from the query out of Qt's event loop.
            handlerGuard([this] { queryButtonClick(); });
            // Selecting the text lets the next search be typed straight over the old one.
            // Returning true then stops the key, so it does not trigger anything else in the
            // window.
            edit->selectAll();
            return true;
        }
    }
    return TSForm::eventFilter(watched, event);
}
