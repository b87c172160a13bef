// The quick-entry sheet: layout, account choice, balances, grid keys and lookups, row commands, save, close,
// print and the workbook commands.
#include "TQuickForm.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "TAccSelectForm.h"
#include "form_layout.h"
#include "amount.h"
#include "column_widths.h"
#include "convert_error.h"
#include "dialogs.h"
#include "filechooser.h"
#include "globals.h"
#include "shell_open.h"
#include "TPrintPreviewUForm.h"

using namespace orvex;

namespace {

// The column count of the grid, and the length of kDefaultWidths and kTitles, which must keep the
// same column order.
constexpr int kColumns = 7;
// The number under which this grid's widths are stored. The constructor restores with it and
// formClose writes back with it, so both must use the same one.
constexpr int8_t kGridNumber = 24;
constexpr int kDefaultWidths[kColumns] = {80, 200, 100, 290, 90, 90, 90};
constexpr const char* kTitles[kColumns] = {"帳戶編號", "帳戶名稱", "日期", "摘要", "支出", "存入", "結餘"};

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// Runs inside the TSForm constructor, before the members of TQuickForm are set. It must therefore
// work on the form it is given and on named components; the constructor body fetches these by name
// afterwards.
void layoutForm(TSForm& f) {
    f.setCaption(u8("快速加入表"));
    f.setMinimumSize(1024, 738);
    f.resize(1024, 738);
    formlayout::useFormFont(f);

    f.addCommand("YesAction", u8("儲存 F4"), Qt::Key_F4, onForm(f, &TQuickForm::YesActionExecute));
    f.addCommand("NoAction", u8("關閉 Esc"), Qt::Key_Escape, onForm(f, &TQuickForm::NoActionExecute));
    f.addCommand("printAction", u8("列印 F11"), Qt::Key_F11, onForm(f, &TQuickForm::printActionExecute));
    f.addCommand("helpAction", u8("說明 F1"), Qt::Key_F1, onForm(f, &TQuickForm::helpActionExecute));

    auto* root = new QVBoxLayout(&f);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(4);

    auto* header = makeComponent<Panel>(f, &f, "headerPanel", "TsPanel");
    header->setFixedHeight(84);
    root->addWidget(header);
    // Panel3 holds the account and the remark; the balances keep the 300 pixels at the right.
    auto* edits = makeComponent<Panel>(f, header, "Panel3", "TsPanel");
    edits->setGeometry(0, 0, 700, 84);
    formlayout::captionLabel(f, edits, "accountLabel", QRect(4, 6, 56, 30), u8("帳戶 "));
    auto* account = makeComponent<QLineEdit>(f, edits, "account", "TsEdit");
    account->setGeometry(62, 6, 300, 30);
    account->setReadOnly(true);
    account->setFocusPolicy(Qt::NoFocus);
    formlayout::button(f, edits, "searchCustomerButton", QRect(368, 6, 80, 30), nullptr)->setText(u8("選擇"));
    formlayout::captionLabel(f, edits, "remarkLabel", QRect(4, 44, 56, 30), u8("備註 "));
    makeComponent<QLineEdit>(f, edits, "remark", "TsEdit")->setGeometry(62, 44, 386, 30);
    auto* balances = makeComponent<Panel>(f, header, "balancePanel", "TsPanel");
    balances->setGeometry(716, 2, 296, 78);
    formlayout::captionLabel(f, balances, "openLabel", QRect(4, 4, 110, 30), u8("期初結餘:"));
    formlayout::captionLabel(f, balances, "closeLabel", QRect(4, 42, 110, 30), u8("最終結餘:"));
    // The vertical positions 4 and 42 match those of the two caption labels above, so each amount
    // stands beside its caption.
    for (auto [name, y] : {std::pair{"openBalance", 4}, std::pair{"closeBalance", 42}}) {
        QLabel* l = formlayout::captionLabel(f, balances, name, QRect(118, y, 170, 30),
                                             QString::fromStdString(formatTotal(0)));
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
    }

    root->addWidget(CategoryTabs::create(f, &f), 2);
    auto* grid = makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid");
    root->addWidget(grid, 3);

    auto* bar = makeComponent<Panel>(f, &f, "buttonPanel", "TsPanel");
    bar->setFixedHeight(52);
    root->addWidget(bar);
    formlayout::button(f, bar, "helpButton", QRect(4, 6, 110, 40), f.command("helpAction"));
    formlayout::button(f, bar, "addRowButton", QRect(120, 6, 110, 40), nullptr)->setText(u8("擴充行數"));
    auto* exportButton = formlayout::button(f, bar, "exportButton", QRect(236, 6, 90, 40), nullptr);
    exportButton->setText(u8("匯出"));
    // Without a focus policy a click on this button does not take the keyboard focus away from the
    // grid.
    exportButton->setFocusPolicy(Qt::NoFocus);
    auto* importButton = formlayout::button(f, bar, "ImportButton", QRect(332, 6, 90, 40), nullptr);
    importButton->setText(u8("匯入"));
    importButton->setFocusPolicy(Qt::NoFocus);
    formlayout::button(f, bar, "printButton", QRect(520, 6, 120, 40), f.command("printAction"));
    formlayout::button(f, bar, "YesButton", QRect(646, 6, 120, 40), f.command("YesAction"));
    formlayout::button(f, bar, "NoButton", QRect(772, 6, 120, 40), f.command("NoAction"));

    auto* menu = makeComponent<QMenu>(f, &f, "PopupMenu1", "TPopupMenu");
    for (auto [name, caption] : {std::pair{"insertLine", "插入新行"}, std::pair{"removeLine", "刪除一行"}}) {
        QAction* a = menu->addAction(u8(caption));
        // The object name is what the constructor uses to find the action again, so it must match
        // insertLine or removeLine.
        a->setObjectName(QString::fromLatin1(name));
        f.registerComponent(a, "TMenuItem");
    }
}

}  // namespace

// A null shell falls back to the desktop's opener. The database is held by reference and must
// outlive the form.
TQuickForm::TQuickForm(QWidget* owner, dbDatabase& db, ShellOpener* shell, report::ReportPrinters* printers)
    : TSForm(owner, "TQuickForm", "QuickForm", layoutForm),
      db_(db),
      shell_(shell != nullptr ? shell : &desktopShellOpener()),
      printers_(printers) {
    account = control<QLineEdit>("account");
    searchCustomerButton = control<Button>("searchCustomerButton");
    remark = control<QLineEdit>("remark");
    openBalance = control<QLabel>("openBalance");
    closeBalance = control<QLabel>("closeBalance");
    accPageControl = control<CategoryTabs>("accPageControl");
    grid = control<StringGrid>("grid");
    addRowButton = control<Button>("addRowButton");
    PopupMenu1 = control<QMenu>("PopupMenu1");
    insertLine = control<QAction>("insertLine");
    removeLine = control<QAction>("removeLine");
    YesButton = control<Button>("YesButton");
    NoButton = control<Button>("NoButton");
    printButton = control<Button>("printButton");
    helpButton = control<Button>("helpButton");
    exportButton = control<Button>("exportButton");
    ImportButton = control<Button>("ImportButton");
    headerPanel = control<Panel>("headerPanel");
    Panel3 = control<Panel>("Panel3");

    const std::pair<const char*, const char*> keys[] = {
        {"1", "帳戶編號"},
        {"2", "帳戶名稱"},
        {"3", "日期"},
        {"4", "摘要"},
        {"5", "支出"},
        {"6", "存入"},
        {"7", "結餘"},
        {"8", "帳戶編號"},
        {"9", "帳戶名稱"},
        {"10", "請選擇帳戶."},
        {"11", ""},
        {"12", "傳票編號已存在."},
        {"13", "傳票日期不能在年結之前."},
        {"14", "第"},
        {"15", "找不到第"},
        {"16", "是否關閉?"},
        {"17", ""},
        {"18", ""},
        {"19", ""},
        {"20", ""},
        {"21", ""},
        {"22", ""},
        {"23", "帳戶: "},
        {"24", "備註: "},
        {"25", "期初結餘: "},
        {"26", "輸入加入多少行數: "},
        {"27", "沒有資料."},
        {"28", "檔案存在, 取代它嗎?"},
        {"29", "在第"},
        {"30", "刪除在第"},
        {"NO_NUMBER", "加入行數必須是 1 至 1000 的整數."},
    };
    // Registers the default texts by key. Later calls repeat key and default, so a changed text
    // has to be changed in both places.
    for (const auto& [key, text] : keys) translateText(key, u8(text));

    grid->setColCount(kColumns);
    // One title row and eight entry rows. Data rows therefore start at 1 throughout this file.
    grid->setRowCount(9);
    grid->setFixedRows(1);
    grid->setEditing(true);
    grid->setAlwaysShowEditor(true);
    grid->setColSizing(true);
    grid->setRangeSelect(true);
    grid->setPopupMenu(PopupMenu1);
    for (int c = 0; c < kColumns; c++) {
        // Title keys count from 1 and columns from 0: column 0 takes key "1" and column 6 takes
        // key "7".
        grid->setCells(c, 0, translateText(QString::number(c + 1), u8(kTitles[c])));
        grid->setColWidths(c, kDefaultWidths[c]);
    }
    // Amounts in the grid font need more room than the designed widths; the description gives it, so that the
    // balance column stays inside the window.
    int widened = 0;
    for (int c : {4, 5, 6}) {
        grid->setColAmount(c, true);
        const int width = std::max(kDefaultWidths[c], grid->amountColumnWidth());
        widened += width - kDefaultWidths[c];
        grid->setColWidths(c, width);
    }
    // Half the designed width is the floor. If the amount columns need 110 instead of 90, widened
    // is 3 x 20 = 60 and the description shrinks from 290 to 230; it never goes below 145 here.
    grid->setColWidths(3, std::max(kDefaultWidths[3] / 2, kDefaultWidths[3] - widened));
    // Must follow the default widths, since it lays the stored ones over them.
    columnwidths::restore(*grid, kGridNumber, kColumns);
    // Set after the restore, so the date column opens at 100 whatever width was stored for it.
    grid->setColWidths(2, 100);
    accPageControl->configure(*this, {{{"8", "帳戶編號"}, {"9", "帳戶名稱"}}, {80, 600}, false});

    // The default way to choose an account; being a function member, it can be replaced. An empty
    // result means the user cancelled.
    pickAccount = [this]() -> std::optional<std::pair<dbReference<AccCat>, QString>> {
        // The QPointer turns null if the picker is destroyed while its modal loop runs, so the
        // code below neither reads nor deletes a dead form. The choice is copied out before the
        // delete.
        QPointer<TAccSelectForm> picker = new TAccSelectForm(this);
        const int result = picker->showModal();
        std::optional<std::pair<dbReference<AccCat>, QString>> chosen;
        if (picker && result == mrOk)
            chosen = std::pair{picker->selectedAccount, picker->selectedAccountText};
        delete picker.data();
        return chosen;
    };

    grid->onKeyDown = [this](int& key, Qt::KeyboardModifiers m) { gridKeyDown(key, m); };
    grid->onSelectCell = [this](int c, int r, bool& can) { gridSelectCell(c, r, can); };
    grid->onSetEditText = [this](int c, int r, const QString& t) { gridSetEditText(c, r, t); };
    grid->onDrawCell = [this](QPainter& p, int c, int r, const QRect& rect, int) {
        QColor fill = Qt::white;
        // The order of the tests matters: titles first, then the current row, whose highlight
        // covers the tint of columns 1 and 6. Those two are the columns gridSelectCell refuses to
        // enter.
        if (r == 0)
            fill = palette().color(QPalette::Button);
        else if (r == currentRow)
            fill = QColor(193, 252, 255);
        else if (c == 1 || c == 6)
            fill = QColor(230, 247, 255);
        p.fillRect(rect, fill);
        p.setPen(Qt::black);
        p.setClipRect(rect);
        // Title cells are drawn from their raw text in the default font; entry rows use the text
        // and font the grid works out for showing.
        const QString text = r == 0 ? grid->cells(c, r) : grid->shownText(c, r);
        if (r > 0) p.setFont(grid->shownFont(c, r));
        if (c >= 4)
            p.drawText(rect.adjusted(0, 0, -5, 0), Qt::AlignRight | Qt::AlignVCenter, text);
        else
            p.drawText(rect.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    accPageControl->onGridDoubleClick = [this](StringGrid& g) { assetDblClick(g); };
    connect(searchCustomerButton, &QPushButton::clicked, this,
            guarded([this](auto&&...) { searchCustomerButtonClick(searchCustomerButton); }));
    connect(addRowButton, &QPushButton::clicked, this, guarded([this](auto&&...) { addRowButtonClick(); }));
    connect(exportButton, &QPushButton::clicked, this, guarded([this](auto&&...) { exportButtonClick(); }));
    connect(ImportButton, &QPushButton::clicked, this, guarded([this](auto&&...) { ImportButtonClick(); }));
    connect(insertLine, &QAction::triggered, this, guarded([this](auto&&...) { insertLineClick(); }));
    connect(removeLine, &QAction::triggered, this, guarded([this](auto&&...) { removeLineClick(); }));
    headerPanel->installEventFilter(this);
    // In a Qt item view mouse events arrive at the viewport and not at the view itself, so the
    // filter has to sit there.
    grid->viewport()->installEventFilter(this);
    account->installEventFilter(this);
    remark->installEventFilter(this);
    setTabOrder(remark, grid);
    setActiveControl(remark);
    setWindowState(windowState() | Qt::WindowMaximized);
}

// ---- texts of the sheet ----

std::vector<QuickRow> TQuickForm::sheetRows() const {
    std::vector<QuickRow> rows;
    for (int r = 1; r < grid->rowCount(); r++) {
        QuickRow row;
        for (int c = 0; c < kColumns; c++) row[static_cast<size_t>(c)] = grid->cells(c, r);
        rows.push_back(row);
    }
    return rows;
}

void TQuickForm::clearRow(int row, const QString& text) {
    for (int c = 0; c < kColumns; c++) grid->setCells(c, row, text);
}

// The handlers can also run while the form is hidden; then the focus is left alone.
void TQuickForm::focusIfShowing(QWidget* w) {
    if (isVisible() && w != nullptr) w->setFocus();
}

// Takes the opening balance from the label's text, lets quickentry recompute a copy of the rows,
// and carries the balance column and the closing total back. Call it after any change to amounts,
// rows or the opening balance.
void TQuickForm::updateBalances() {
    std::vector<QuickRow> rows = sheetRows();
    const QString closing = quickentry::updateBalances(openBalance->text(), rows);
    for (size_t i = 0; i < rows.size(); i++) {
        const int r = static_cast<int>(i) + 1;
        // Only cells whose text differs are written, which spares the grid needless updates, as
        // this runs on each cell selection.
        if (grid->cells(qBalance, r) != rows[i][qBalance]) grid->setCells(qBalance, r, rows[i][qBalance]);
    }
    setCaptionOf(closeBalance, closing);
}

// ---- the account ----

void TQuickForm::searchCustomerButtonClick(QObject* sender) {
    if (sender == nullptr && !chosenAccount.isNull()) {
        dbCursor<AccCat> a;
        a.moveTo(chosenAccount);
        account->setText(QString::number(a->accCode) + " " + QString::fromUtf16(a->chinese));
    } else {
        const auto chosen = pickAccount();
        if (!chosen) return;
        chosenAccount = chosen->first;
        account->setText(chosen->second);
    }
    if (const auto balance = quickentry::openingBalance(chosenAccount))
        setCaptionOf(openBalance, QString::fromStdString(formatTotal(static_cast<double>(*balance))));
    // Must come after the opening balance is shown, because updateBalances reads it back from that
    // label.
    updateBalances();
    focusIfShowing(remark);
    remark->selectAll();
}

// ---- selection, mouse, drawing ----

void TQuickForm::gridSelectCell(int col, int row, bool& canSelect) {
    if (col == 1) grid->selectCell(0, row);
    currentRow = row;
    canSelect = col != 1 && col != 6;
    updateBalances();
    // The highlight spans the full row, so the old and the new row must both be redrawn.
    grid->viewport()->update();
}

void TQuickForm::gridMouseDown(const QPoint& pos) {
    const QModelIndex index = grid->indexAt(pos);
    // Outside every cell: no row, so the row commands do nothing.
    currentRow = index.isValid() ? index.row() + grid->fixedRows() : -1;
    grid->viewport()->update();
}

// A mouse press is noted and then passed on, so the grid still handles it. Since the button is not
// checked, a right click also sets the row that the popup menu's commands work on. Return and
// Enter in the two edits are consumed here; other keys go on to the base class.
bool TQuickForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == headerPanel && event->type() == QEvent::Resize) {
        handlerGuard([this] { headerPanelResize(); });
    } else if (watched == grid->viewport() && event->type() == QEvent::MouseButtonPress) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        handlerGuard([&] { gridMouseDown(pos); });
    } else if ((watched == remark || watched == account) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            handlerGuard([this] { remarkKeyPress(); });
            return true;
        }
    }
    return TSForm::eventFilter(watched, event);
}

// Leads from the header into the first code cell. The explicit gridSetEditText call brings the
// category tab and highlight in line with a code that already stands there.
void TQuickForm::remarkKeyPress() {
    grid->selectCell(0, 1);
    grid->showEditor();
    gridSetEditText(0, 1, grid->cells(0, 1));
    updateBalances();
    focusIfShowing(grid);
}

// ---- grid keys and account lookup ----

void TQuickForm::scrollIntoView(StringGrid& g, int n) {
    const int v = g.visibleRowCount();
    if (v < n) g.setTopRow(n - v / 2);
    if (n < g.topRow()) g.setTopRow(std::max(1, n - v / 2));
}

void TQuickForm::fillAccount(int row, const QString& code, const QString& name) {
    grid->setCells(qCode, row, code);
    grid->setCells(qName, row, name);
}

// Fills the entry row from the account highlighted on the open category tab, usually the one
// gridSetEditText found while the code was typed.
void TQuickForm::takeHighlighted(int row) {
    StringGrid* g = activeAccountGrid();
    // A tab without accounts highlights only its titles: nothing to take.
    if (g == nullptr || g->row() < 1 || g->row() >= g->rowCount()) return;
    fillAccount(row, g->cells(0, g->row()), g->cells(1, g->row()));
}

static QString todayText() {
    return QString::fromStdString(todayDate().shortDateText());
}

// A typed date stays; an empty one takes today (row 1) or the date above.
void TQuickForm::dateFillA(int r) {
    if (r == 1) {
        if (grid->cells(qDate, 1).isEmpty()) grid->setCells(qDate, 1, todayText());
    } else if (grid->cells(qDate, r).isEmpty() && !grid->cells(qDate, r - 1).isEmpty()) {
        grid->setCells(qDate, r, grid->cells(qDate, r - 1));
    }
}

// The date above replaces what the row held.
void TQuickForm::dateFillB(int r) {
    // Above row 1 there are only titles, so there is no date to take over: a typed date stays and
    // an empty one takes today.
    if (r == 1) {
        if (grid->cells(qDate, 1).isEmpty()) grid->setCells(qDate, 1, todayText());
    } else if (!grid->cells(qDate, r - 1).isEmpty()) {
        grid->setCells(qDate, r, grid->cells(qDate, r - 1));
    }
}

// Goes on to the next entry row once an amount is finished, and adds a row when r is the last.
// With 9 rows and r = 8 the count becomes 10 and the new row is 9.
void TQuickForm::nextRow(int r, const char* newRowKey) {
    if (r == grid->rowCount() - 1) {
        grid->setRowCount(r + 2);
        clearRow(r + 1, translateText(newRowKey, {}));
    }
    if (grid->visibleRowCount() < grid->topRow() + r) grid->setTopRow(grid->topRow() + 1);
    grid->selectCell(0, r + 1);
    // An empty code is carried down from the finished row, so a run of entries on one account
    // needs no retyping; a code already there is kept.
    if (grid->cells(qCode, r + 1).isEmpty()) grid->setCells(qCode, r + 1, grid->cells(qCode, r));
    grid->viewport()->update();
    grid->showEditor();
    // The code was set by program and not typed, so the category highlight is moved by hand.
    gridSetEditText(0, r + 1, grid->cells(qCode, r + 1));
    updateBalances();
}

// Drives entry with Tab, Return or Enter: code, date, description, then an amount, then the next
// row. Each step completes its cell before it moves on. Other keys stay with the grid.
void TQuickForm::gridKeyDown(int& key, Qt::KeyboardModifiers) {
    if (key != Qt::Key_Tab && key != Qt::Key_Return && key != Qt::Key_Enter) return;
    // Clearing the key keeps the grid from making its own move as well.
    key = 0;
    const int r = grid->selection().top;
    const int c = grid->selection().left;
    const QString t = grid->cells(c, r);
    switch (c) {
        case qCode: {
            // An empty code ends the entry: the first four cells take texts "17" to "20" (column 0
            // gives 17, column 3 gives 20), empty by default, and the focus goes to the save
            // button.
            if (t.isEmpty()) {
                for (int col = 0; col < 4; col++)
                    grid->setCells(col, r, translateText(QString::number(17 + col), {}));
                updateBalances();
                focusIfShowing(YesButton);
                return;
            }
            std::optional<QuickAccount> found;
            // A text that reads as a number is looked up as a code; anything else is tried as a
            // search key. If neither finds an account, found stays empty and the highlighted
            // account is taken further down.
            if (const auto code = quickentry::codeOf(t)) {
                found = quickentry::accountByCode(*code);
            } else if (const auto hit = quickentry::accountBySearchKey(t)) {
                // Account types count from 1 and tabs from 0, so type 3 opens tab 2. A type
                // without a tab is dropped here, before it can be used as an index.
                if (hit->type < 1 || hit->type > accPageControl->count()) return;
                accPageControl->setCurrentIndex(hit->type - 1);
                StringGrid* g = activeAccountGrid();
                const QString wanted = QString::number(hit->code);
                for (int j = 1; j < g->rowCount(); j++) {
                    if (g->cells(0, j) != wanted) continue;
                    g->selectCell(0, j);
                    scrollIntoView(*g, j);
                    fillAccount(r, g->cells(0, j), g->cells(1, j));
                    // After a search key the date above replaces the row's date, while the path by
                    // code below uses dateFillA and keeps a typed one.
                    dateFillB(r);
                    grid->selectCell(qDate, r);
                    grid->showEditor();
                    return;
                }
                // Not a leaf: no category grid lists it.
                return;
            }
            // Example: "11" is typed and is no account of its own. gridSetEditText has highlighted
            // the first code starting with 11, and that account is taken.
            if (found)
                fillAccount(r, QString::number(found->code), found->name);
            else
                takeHighlighted(r);
            dateFillA(r);
            grid->selectCell(qDate, r);
            grid->showEditor();
            return;
        }
        case qDate: {
            // The date of the row above is passed along for completing a short entry; row 1 passes
            // an empty text. When no date comes back, the cell keeps what was typed.
            if (const auto date = quickentry::expandDate(t, r, r > 1 ? grid->cells(qDate, r - 1) : QString()))
                grid->setCells(qDate, r, *date);
            // An empty description is filled from the header's remark in row 1 and from the row
            // above elsewhere. A typed one is kept.
            if (grid->cells(qDescription, r).isEmpty()) {
                if (r == 1) {
                    if (!remark->text().isEmpty()) grid->setCells(qDescription, r, remark->text());
                } else if (!grid->cells(qDescription, r - 1).isEmpty()) {
                    grid->setCells(qDescription, r, grid->cells(qDescription, r - 1));
                }
            }
            grid->selectCell(qDescription, r);
            grid->showEditor();
            return;
        }
        case qDescription:
            // Tab index 3, the one gridSetEditText opens for codes starting with 4, goes straight
            // to the deposit column; other tabs go to payment first.
            grid->selectCell(accPageControl->currentIndex() == 3 ? qDeposit : qPayment, r);
            grid->showEditor();
            return;
        case qPayment:
            // An empty payment means the amount belongs in the deposit column. A filled one
            // finishes the row, so the deposit is skipped.
            if (t.isEmpty()) {
                grid->selectCell(qDeposit, r);
                grid->showEditor();
                return;
            }
            grid->setCells(qPayment, r, quickentry::sumText(t));
            nextRow(r, "21");
            return;
        case qDeposit:
            // This is the last amount column, so even an empty deposit moves on to the next row.
            grid->setCells(qDeposit, r, quickentry::sumText(t));
            nextRow(r, "22");
            return;
        default:
            return;
    }
}

// Follows the code as it is typed: the first digit chooses the tab and the text chooses the row.
// It reads the cell and not the text passed in, so other methods can call it after setting a code.
void TQuickForm::gridSetEditText(int col, int row, const QString&) {
    if (col != 0) return;
    const QString t = grid->cells(0, row);
    if (t.isEmpty() || t.at(0) < QChar('1') || t.at(0) > QChar('8')) return;
    try {
        // Digits '1' to '8', checked above, give tab indexes 0 to 7.
        accPageControl->setCurrentIndex(t.at(0).unicode() - '1');
        StringGrid* g = activeAccountGrid();
        if (g == nullptr) return;
        int i = 1;
        while (i < g->rowCount()) {
            // Looks ahead for a code that starts with the text. With 1100, 1200, 1210 and "12"
            // typed, i jumps from 1 to 2 and 1200 is highlighted. When no code starts with it, the
            // first greater one is taken: "13" among 1100, 1200, 1410 stops at 1410. If none is
            // greater, the highlight stays.
            if (!g->cells(0, i).startsWith(t)) {
                for (int j = i + 1; j < g->rowCount(); j++) {
                    if (g->cells(0, j).startsWith(t)) {
                        i = j;
                        break;
                    }
                }
            }
            // Code texts compare by character code, not by the locale.
            if (g->cells(0, i).compare(t, Qt::CaseSensitive) >= 0) {
                g->selectCell(0, i);
                scrollIntoView(*g, i);
                return;
            }
            i++;
        }
    } catch (...) {
        // The highlight is a convenience; a failure leaves it where it was.
    }
}

// With an account chosen, puts the double-clicked account into the first row without a name,
// adding a row when each has one. While no account is chosen, the double click chooses the sheet's
// own account instead and fills no row.
void TQuickForm::assetDblClick(StringGrid& clicked) {
    int i = -1;
    for (int j = 1; j < grid->rowCount() && i < 0; j++)
        if (grid->cells(qName, j).isEmpty()) i = j;
    if (i < 0) {
        grid->setRowCount(grid->rowCount() + 1);
        i = grid->rowCount() - 1;
    }
    const QString code = clicked.cells(0, clicked.row());
    if (chosenAccount.isNull()) {
        if (const auto n = quickentry::codeOf(code)) {
            if (const auto found = quickentry::accountByCode(*n)) {
                chosenAccount = found->ref;
                // The null sender makes the method show the account just set instead of opening
                // the picker.
                searchCustomerButtonClick(nullptr);
            }
        }
        return;
    }
    fillAccount(i, code, clicked.cells(1, clicked.row()));
    dateFillB(i);
    scrollIntoView(*grid, i);
    grid->selectCell(qDate, i);
    focusIfShowing(grid);
}

// ---- row commands ----

void TQuickForm::addRowButtonClick() {
    QString answer = "2";
    if (!askInput(translateText("26", u8("輸入加入多少行數: ")), answer, this, false)) return;
    // codeOf serves as the integer parser here; an answer that is no integer gives an empty result
    // and the message below.
    std::optional<int32_t> n = quickentry::codeOf(answer);
    // More than a thousand rows at once is taken for a typing slip, as in the voucher form.
    if (!n || *n > 1000) {
        showInfo("'" + answer + u8("' is not a valid integer value"), this);
        return;
    }
    if (*n < 1) return;
    const int old = grid->rowCount();
    grid->setRowCount(old + *n);
    // The new rows are old to old + n - 1: with 9 rows and an answer of 2, rows 9 and 10 are
    // cleared.
    for (int r = old; r < old + *n; r++) clearRow(r);
}

void TQuickForm::insertLineClick() {
    if (!rowGuard()) return;
    if (!askYesNo(translateText("29", u8("在第")) + QString::number(currentRow) + u8("行插入新一行嗎?"), this,
                  false))
        return;
    // A full last row is kept by growing the grid; a free one gives way.
    grid->insertRow(currentRow, grid->cells(0, grid->rowCount() - 1).isEmpty());
}

void TQuickForm::removeLineClick() {
    if (!rowGuard()) return;
    if (!askYesNo(translateText("30", u8("刪除在第")) + QString::number(currentRow) + u8("行嗎?"), this,
                  false))
        return;
    grid->removeRow(currentRow, true);
    // The balances run down the sheet, so they must be computed again without the removed row.
    updateBalances();
}

// ---- save and close ----

void TQuickForm::YesActionExecute() {
    if (grid->cells(0, 1).isEmpty()) return;
    updateBalances();
    std::vector<QuickRow> rows = sheetRows();
    const QuickSaveOutcome out =
        quickentry::save(db_, chosenAccount, remark->text(), rows, translateText("11", {}), textPool);
    // The codes of rows without name and date were cleared.
    for (size_t i = 0; i < rows.size(); i++)
        if (grid->cells(0, static_cast<int>(i) + 1) != rows[i][qCode])
            grid->setCells(0, static_cast<int>(i) + 1, rows[i][qCode]);
    if (!out.attempted) return;
    if (out.refusal) {
        showInfo(translateText(out.refusal->key, out.refusal->defaultText) + out.refusal->tail, this);
        // Refusal "10" asks for an account, so the focus goes to the button that chooses one.
        if (out.refusal->key == "10") focusIfShowing(searchCustomerButton);
        return;
    }
    // Reached only when a save was attempted and not refused; in the other cases the sheet stays
    // open with its rows.
    setModalResult(mrOk);
}

void TQuickForm::NoActionExecute() {
    // The question is asked only if row 1 holds a code; an unused sheet closes at once.
    if (!grid->cells(0, 1).isEmpty() && !askYesNo(translateText("16", u8("是否關閉?")), this, false)) return;
    setModalResult(mrCancel);
}

void TQuickForm::formClose() {
    columnwidths::writeBack(*grid, kGridNumber, kColumns);
    // The widths were just written to the books, so the commit has to come after them.
    db_.commit();
}

void TQuickForm::formShow() {
    headerPanelResize();
}

// Shares the header's width between the edits and the balances. With a header of 1016 and the
// remark at 62, room is 954: Panel3 gets 654, the remark 554, and the balances start at max(654,
// 1016 - 296 - 4) = 716. The lower limits keep the remark at least 100 wide, and the balances
// never overlap Panel3.
void TQuickForm::headerPanelResize() {
    const int room = headerPanel->width() - remark->x();
    Panel3->resize(std::max(remark->x() + 100, room - 300), Panel3->height());
    remark->resize(std::max(100, room - 400), remark->height());
    if (auto* balances = findChild<Panel*>("balancePanel"))
        balances->move(std::max(Panel3->width(), headerPanel->width() - balances->width() - 4),
                       balances->y());
}

void TQuickForm::helpActionExecute() {
    const QString page = DataFolder + "/help/quick.htm";
    // A missing help page is passed over without a message.
    if (QFileInfo::exists(page)) shell_->openFile(page);
}

// ---- print and workbooks ----

void TQuickForm::printActionExecute() {
    if (grid->cells(0, 1).isEmpty()) return;
    // The preview copies the grid's cells, so the balances have to be current before that.
    updateBalances();
    TPrintPreviewUForm preview(this, printers_);
    // The account, the remark and the opening balance go into the third header line, two blanks apart.
    const QString line3 = translateText("23", u8("帳戶: ")) + account->text() + "  " +
                          translateText("24", u8("備註: ")) + remark->text() + "  " +
                          translateText("25", u8("期初結餘: ")) + openBalance->text();
    preview.setReportHeaders(CompanyName, caption(), line3);
    preview.copyGridToReport(grid, 3);
    preview.showModal();
}

void TQuickForm::exportButtonClick() {
    const QString path = fileChooser().saveFileName(this, caption(), QStringLiteral("Excel File (*.xls)"),
                                                    QStringLiteral("xls"));
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path) && !askYesNo(translateText("28", u8("檔案存在, 取代它嗎?")), this, false))
        return;
    // The titles are taken from the grid, so the workbook carries them as they are shown,
    // translated or not.
    QuickRow titles;
    for (int c = 0; c < kColumns; c++) titles[static_cast<size_t>(c)] = grid->cells(c, 0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Written to a temporary file and renamed: a failed export leaves an existing file as it was.
    const std::string error = writeXls(path.toStdString(), quickentry::toWorkbook(titles, sheetRows()));
    // Restored before any message appears; otherwise the dialogs below would show the wait cursor.
    QApplication::restoreOverrideCursor();
    if (!error.empty()) {
        showInfo(QString::fromStdString(error), this);
        return;
    }
    // The number counts every entry row of the grid, blank ones included.
    if (askYesNo(QString::number(grid->rowCount() - 1) + u8("資料已成功輸出到") + path + u8(", 開啟嗎?"),
                 this, false))
        shell_->openFile(path);
}

void TQuickForm::ImportButtonClick() {
    const QString path = fileChooser().openFileName(this, caption(), QStringLiteral("Excel File (*.xls)"));
    if (path.isEmpty()) return;
    XlsReadOptions options;
    options.decimals = 2;
    // The workbook is read in full before the grid is touched, which is what lets a failed read
    // leave the entries alone.
    const XlsReadResult read = readXls(path.toStdString(), options);
    if (!read.ok()) {
        // The sheet stays as it was.
        showInfo(QString::fromStdString(read.error), this);
        return;
    }
    const std::vector<QuickRow> rows = quickentry::fromWorkbook(read.sheet);
    // One row more than the data, for the titles, and at least 2: 12 imported rows give 13, and an
    // empty workbook still leaves one blank entry row.
    grid->setRowCount(std::max(2, static_cast<int>(rows.size()) + 1));
    // Every entry row is overwritten, so nothing of the former sheet remains: row r takes element
    // r - 1, and a row beyond the data is blanked.
    for (int r = 1; r < grid->rowCount(); r++)
        for (int c = 0; c < kColumns; c++)
            grid->setCells(c, r,
                           static_cast<size_t>(r - 1) < rows.size()
                               ? rows[static_cast<size_t>(r - 1)][static_cast<size_t>(c)]
                               : QString());
    // Balances are worked out anew from this sheet's opening balance instead of being taken from
    // the workbook as they stand.
    updateBalances();
}
