// The voucher entry form: layout, totals, grid keys and account lookup, line commands, save and close.
#include "TGeneralLedgerForm.h"

#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

#include "date_edit.h"
#include "TGLDescriptionForm.h"
#include "TGLSampleListForm.h"
#include "TImageForm.h"
#include "form_layout.h"
#include "picture_commands.h"
#include "picture_store.h"
#include "report_printing.h"
#include "scanner.h"
#include "amount.h"
#include "chart_service.h"
#include "codepage.h"
#include "column_widths.h"
#include "convert_error.h"
#include "dialogs.h"
#include "globals.h"
#include "shell_open.h"
#include "TPrintPreviewUForm.h"

using namespace orvex;

namespace {

// Runs the entry of one voucher: header fields, a grid of lines and an optional picture.
// gridKeyDown carries the entry forward, looking up the account, suggesting description and
// balancing amount and moving to the next line. The grid's text is the working copy of the lines;
// updateTotals derives the balance caption from it, and later steps read the open amount back from
// that caption, so it must be fresh. A save passes the texts to VoucherSaveService, and
// commitVoucher then commits the database before the picture files follow. currentRow and
// currentCol name the cell the menu commands act on, apart from the grid's own selection.
constexpr int kColumns = 5;
// The three arrays run in step by column index: code, name, description, debit, credit. VoucherRow
// uses the same order, so a moved column would have to move there and in the key handling as well.
constexpr int kDefaultWidths[kColumns] = {80, 200, 200, 90, 90};
constexpr const char* kTitleKeys[kColumns] = {"ID", "NAME", "DESC", "DEBIT", "CREDIT"};
constexpr const char* kTitles[kColumns] = {"帳戶編號", "帳戶名稱", "摘要", "借項", "貸項"};
constexpr int kRemarkX = 500;      // remark edit beside a shown time field
constexpr int kRemarkLabelW = 44;  // "備註 "

QString u8(const char* s) {
    return QString::fromUtf8(s);
}
// A record's text can be null; it becomes an empty string.
QString qstr(const char16_t* s) {
    return s != nullptr ? QString::fromUtf16(s) : QString();
}
QString amountText(long double v) {
    return QString::fromStdString(formatAmount(static_cast<double>(v)));
}

// A select that failed is an error for the user, never an empty answer.
int selected(dbAnyCursor& cursor, int count) {
    if (cursor.selectError()) throw *cursor.selectError();
    return count;
}

// Stops a grid key: an amount that does not read (its message already shown, or none for the balance
// caption, which the form writes itself).
struct StopKey {};

// Turns a conversion failure into StopKey, so that gridKeyDown can end the key quietly on an
// amount that does not read while other failures pass on to its caller.
long double readOrStop(const QString& text) {
    try {
        return parseAmount(text.toStdString());
    } catch (const EConvertError&) {
        throw StopKey{};
    }
}

// The names given here are the ones the constructor looks up through control<> and command(), so
// both places have to agree. The commands are added first because the buttons further down are
// bound to them.
void layoutForm(TSForm& f) {
    f.setCaption(u8("傳票"));
    f.setMinimumSize(1024, 738);
    f.resize(1024, 738);
    formlayout::useFormFont(f, u8("細明體"));

    f.addCommand("helpAction", u8("說明 F1"), Qt::Key_F1, onForm(f, &TGeneralLedgerForm::helpActionExecute));
    f.addCommand("descriptionAction", u8("常用摘要 F2"), Qt::Key_F2,
                 onForm(f, &TGeneralLedgerForm::descriptionActionExecute));
    f.addCommand("saveAction", u8("儲存 F4"), Qt::Key_F4, onForm(f, &TGeneralLedgerForm::saveActionExecute));
    f.addCommand("closeAction", u8("關閉 Esc"), Qt::Key_Escape,
                 onForm(f, &TGeneralLedgerForm::closeActionExecute));
    f.addCommand("printAction", u8("列印 F11"), Qt::Key_F11,
                 onForm(f, &TGeneralLedgerForm::printActionExecute));
    f.addCommand("frAction", "frAction", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F),
                 onForm(f, &TGeneralLedgerForm::frActionExecute));
    // Templates.
    f.addCommand("saveSampleAction", u8("存範本 F5"), Qt::Key_F5,
                 onForm(f, &TGeneralLedgerForm::saveSampleActionExecute));
    f.addCommand("useSampleAction", u8("用範本 F6"), Qt::Key_F6,
                 onForm(f, &TGeneralLedgerForm::useSampleActionExecute));
    f.addCommand("usePreviousSample", "usePreviousSample", Qt::Key_F8,
                 onForm(f, &TGeneralLedgerForm::usePreviousSampleExecute));
    f.addCommand("scanAction", "scanAction", QKeySequence(Qt::CTRL | Qt::Key_S),
                 onForm(f, &TGeneralLedgerForm::scanActionExecute));

    auto* root = new QVBoxLayout(&f);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(4);

    auto* header = makeComponent<Panel>(f, &f, "headerPanel", "TsPanel");
    header->setFixedHeight(46);
    root->addWidget(header);
    formlayout::captionLabel(f, header, "idLabel", QRect(4, 8, 84, 30), u8("傳票編號 "));
    makeComponent<QLineEdit>(f, header, "id", "TsEdit")->setGeometry(90, 8, 90, 30);
    auto* date = makeComponent<DateEdit>(f, header, "transDate", "TsDateEdit");
    date->setGeometry(190, 8, 150, 30);
    auto* time = makeComponent<QLineEdit>(f, header, "transTime", "TsEdit");
    time->setGeometry(350, 8, 70, 30);
    time->setText("00:00");
    // The label ends 2 pixels before the edit: it starts at 500 - 44 - 2 = 454 and is 44 wide.
    // headerPanelResize repeats this sum when it moves the two.
    formlayout::captionLabel(f, header, "remarkLabel", QRect(kRemarkX - kRemarkLabelW - 2, 8, kRemarkLabelW, 30),
              u8("備註 "));
    makeComponent<QLineEdit>(f, header, "remark", "TsEdit")->setGeometry(kRemarkX, 8, 300, 30);

    auto* middle = new QHBoxLayout;
    root->addLayout(middle, 2);
    middle->addWidget(CategoryTabs::create(f, &f), 1);
    auto* image = makeComponent<Panel>(f, &f, "imagePanel", "TsPanel");
    image->setCaption(u8("按下選擇圖案"));
    image->setFixedWidth(240);
    middle->addWidget(image);

    auto* grid = makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid");
    root->addWidget(grid, 3);

    auto* totals = makeComponent<Panel>(f, &f, "totalPanel", "TsPanel");
    totals->setFixedHeight(40);
    root->addWidget(totals);
    auto* descriptionAction = f.command("descriptionAction");
    formlayout::button(f, totals, "addRowButton", QRect(4, 4, 110, 32), nullptr)->setText(u8("擴充行數"));
    formlayout::button(f, totals, "BitBtn4", QRect(120, 4, 130, 32), descriptionAction);
    // The totals have room for a nine-digit amount with its sign in the bold form font.
    formlayout::captionLabel(f, totals, "totalLabel", QRect(296, 5, 60, 30), u8("總計:"));
    for (auto [name, x] : {std::pair{"totalDebit", 360}, std::pair{"totalCredit", 526}}) {
        QLabel* l = formlayout::captionLabel(f, totals, name, QRect(x, 5, 160, 30),
                                             QString::fromStdString(formatTotal(0)));
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
    }
    formlayout::captionLabel(f, totals, "balanceLabel", QRect(696, 5, 90, 30), u8("未平金額:"));
    QLabel* bal = formlayout::captionLabel(f, totals, "balance", QRect(790, 5, 160, 30),
                                           QString::fromStdString(formatTotal(0)));
    QFont bold = bal->font();
    bold.setBold(true);
    bal->setFont(bold);

    auto* bar = makeComponent<Panel>(f, &f, "buttonPanel", "TsPanel");
    bar->setFixedHeight(52);
    root->addWidget(bar);
    formlayout::button(f, bar, "helpButton", QRect(4, 6, 110, 40), f.command("helpAction"));
    formlayout::button(f, bar, "BitBtn1", QRect(120, 6, 120, 40), f.command("saveSampleAction"));
    formlayout::button(f, bar, "BitBtn2", QRect(246, 6, 120, 40), f.command("useSampleAction"));
    formlayout::button(f, bar, "printButton", QRect(372, 6, 120, 40), f.command("printAction"));
    formlayout::button(f, bar, "YesButton", QRect(640, 6, 120, 40), f.command("saveAction"));
    formlayout::button(f, bar, "NoButton", QRect(766, 6, 120, 40), f.command("closeAction"));

    // Carriers of the built-in print, never shown.
    makeComponent<QLineEdit>(f, &f, "debit", "TsEdit")->hide();
    makeComponent<QLineEdit>(f, &f, "credit", "TsEdit")->hide();
    makeComponent<StringGrid>(f, &f, "tmp", "TTntStringGrid")->hide();
    makeComponent<QPlainTextEdit>(f, &f, "memo", "TsMemo")->hide();

    auto* menu = makeComponent<QMenu>(f, &f, "PopupMenu1", "TPopupMenu");
    for (auto [name, caption] : {std::pair{"insertLine", "插入新行"}, std::pair{"removeLine", "刪除一行"},
                                 std::pair{"copyLine", "複製一行"}, std::pair{"pasteLine", "貼上一行"},
                                 std::pair{"copyOne", "複製"}, std::pair{"pasteOne", "貼上"}}) {
        QAction* a = menu->addAction(u8(caption));
        a->setObjectName(QString::fromLatin1(name));
        f.registerComponent(a, "TMenuItem");
    }
}

}  // namespace

// The database and the shell opener are borrowed and must live as long as the form; a null shell
// stands for the desktop's own opener.
TGeneralLedgerForm::TGeneralLedgerForm(QWidget* owner, dbDatabase& db, ShellOpener* shell)
    : TSForm(owner, "TGeneralLedgerForm", "GeneralLedgerForm", layoutForm),
      db_(db),
      shell_(shell != nullptr ? shell : &desktopShellOpener()) {
    id = control<QLineEdit>("id");
    transDate = control<QDateEdit>("transDate");
    transTime = control<QLineEdit>("transTime");
    remark = control<QLineEdit>("remark");
    headerPanel = control<Panel>("headerPanel");
    grid = control<StringGrid>("grid");
    totalDebit = control<QLabel>("totalDebit");
    totalCredit = control<QLabel>("totalCredit");
    balance = control<QLabel>("balance");
    accPageControl = control<CategoryTabs>("accPageControl");
    imagePanel = control<Panel>("imagePanel");
    addRowButton = control<Button>("addRowButton");
    BitBtn4 = control<Button>("BitBtn4");
    helpButton = control<Button>("helpButton");
    BitBtn1 = control<Button>("BitBtn1");
    BitBtn2 = control<Button>("BitBtn2");
    YesButton = control<Button>("YesButton");
    NoButton = control<Button>("NoButton");
    debit = control<QLineEdit>("debit");
    credit = control<QLineEdit>("credit");
    tmp = control<StringGrid>("tmp");
    memo = control<QPlainTextEdit>("memo");
    PopupMenu1 = control<QMenu>("PopupMenu1");
    insertLine = control<QAction>("insertLine");
    removeLine = control<QAction>("removeLine");
    copyLine = control<QAction>("copyLine");
    pasteLine = control<QAction>("pasteLine");
    copyOne = control<QAction>("copyOne");
    pasteOne = control<QAction>("pasteOne");
    saveAction = command("saveAction");

    // Message keys, in the order the form has always registered them.
    const std::pair<const char*, const char*> keys[] = {
        {"2", "總帳編號必須是數值."},
        {"3", "總帳編號已存在."},
        {"4", "傳票日期不能在結帳之前."},
        {"5", "第"},
        {"6", "找不到第"},
        {"7", "所有行數的借貸數值不可相等於 0."},
        {"8", "[科目表設定], 傳票日期不能在今天之後."},
        {"9", "[科目表設定], 傳票日期不能在"},
        {"11", "借貸未平."},
        {"24", "---------------"},
        {"25", "---------------"},
        {"26", "輸入加入多少行數: "},
        {"28", "沒有資料. 請先輸入傳票資料."},
        {"29", "請輸入範本名稱:"},
        {"30", "範本名稱已存在, 取代嗎?"},
        {"31", "範本 '"},
        {"35", "取消現在的輸入嗎?"},
        {"36", "在第"},
        {"38", "刪除在第"},
        {"40", "請選擇那一行的摘要."},
        {"41", "請輸入金額: "},
        {"TIME_ERROR", "時間格式錯誤."},
    };
    for (const auto& [key, text] : keys) translateText(key, u8(text));

    accPageControl->setCurrentIndex(0);
    grid->setColCount(kColumns);
    grid->setRowCount(9);
    grid->setFixedRows(1);
    grid->setEditing(true);
    grid->setAlwaysShowEditor(true);
    grid->setColSizing(true);
    grid->setPopupMenu(PopupMenu1);
    for (int c = 0; c < kColumns; c++) {
        grid->setCells(c, 0, translateText(kTitleKeys[c], u8(kTitles[c])));
        grid->setColWidths(c, kDefaultWidths[c]);
    }
    for (int c : {3, 4}) {
        grid->setColAmount(c, true);
        // The default of 90 is a lower bound: the column gets wider if the grid asks more for an
        // amount.
        grid->setColWidths(c, std::max(kDefaultWidths[c], grid->amountColumnWidth()));
    }
    // Comes after the defaults and the amount minimum, so that stored widths replace both.
    columnwidths::restore(*grid, gridVoucherEntry, kColumns);
    accPageControl->configure(*this, {{{"ID", "帳戶編號"}, {"NAME", "帳戶名稱"}}, {100, 600}, false});

    // Date and time come from one reading of the clock, so they belong together even if midnight
    // passes in between.
    const orvexTDateTime now = orvexTDateTime::now();
    transDate->setDateTime(now.toDateTime());
    transTime->setText(QString::fromStdString(now.timeText()));
    imagePanel->hide();

    grid->onKeyDown = [this](int& key, Qt::KeyboardModifiers m) { gridKeyDown(key, m); };
    grid->onSelectCell = [this](int c, int r, bool& can) { gridSelectCell(c, r, can); };
    grid->onSetEditText = [this](int c, int r, const QString& t) { gridSetEditText(c, r, t); };
    grid->onDrawCell = [this](QPainter& p, int c, int r, const QRect& rect, int state) {
        // The title is tested before currentRow, because a click on the title row sets currentRow
        // to 0 and the title must keep its own colour. The coloured line follows currentRow and
        // not the grid's selection.
        const bool title = r < grid->fixedRows();
        QColor fill = Qt::white;
        if (title)
            fill = palette().color(QPalette::Button);
        else if (r == currentRow)
            fill = QColor(193, 252, 255);
        else if (c == 1)
            fill = QColor(230, 247, 255);
        p.fillRect(rect, fill);
        p.setPen(Qt::black);
        const QString text = title ? grid->cells(c, r) : grid->shownText(c, r);
        if (!title) p.setFont(grid->shownFont(c, r));
        if (c == 3 || c == 4)
            p.drawText(rect.adjusted(0, 0, -5, 0), Qt::AlignRight | Qt::AlignVCenter, text);
        else
            p.drawText(rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
    };
    accPageControl->onGridDoubleClick = [this](StringGrid& g) { assetDblClick(g); };
    connect(addRowButton, &QPushButton::clicked, this, guarded([this](auto&&...) { addRowButtonClick(); }));
    connect(insertLine, &QAction::triggered, this, guarded([this](auto&&...) { insertLineClick(); }));
    connect(removeLine, &QAction::triggered, this, guarded([this](auto&&...) { removeLineClick(); }));
    connect(copyLine, &QAction::triggered, this, guarded([this](auto&&...) { copyLineClick(); }));
    connect(pasteLine, &QAction::triggered, this, guarded([this](auto&&...) { pasteLineClick(); }));
    connect(copyOne, &QAction::triggered, this, guarded([this](auto&&...) { copyOneClick(); }));
    connect(pasteOne, &QAction::triggered, this, guarded([this](auto&&...) { pasteOneClick(); }));
    connect(PopupMenu1, &QMenu::aboutToShow, this, guarded([this](auto&&...) { PopupMenu1Popup(); }));
    // The three filters here serve different ends in eventFilter: the header panel for its resize,
    // and the two viewports for the mouse presses that set currentRow.
    headerPanel->installEventFilter(this);
    grid->viewport()->installEventFilter(this);
    grid->horizontalHeader()->viewport()->installEventFilter(this);
    for (QWidget* w : std::initializer_list<QWidget*>{id, transDate, remark, transTime, debit, credit})
        w->installEventFilter(this);
    // This is also the order in which Enter moves through the fields, since eventFilter answers it
    // with focusNextChild.
    setTabOrder(id, transDate);
    setTabOrder(transDate, transTime);
    setTabOrder(transTime, remark);
    setTabOrder(remark, grid);
    setActiveControl(transDate);
    setWindowState(windowState() | Qt::WindowMaximized);
    buildPicturePanel();
}

// ---- totals and texts ----

std::vector<VoucherRow> TGeneralLedgerForm::lineRows() const {
    // Blank rows are included, so index i is grid row i + 1. updateTotals writes its results back
    // by that rule.
    std::vector<VoucherRow> rows;
    for (int r = 1; r < grid->rowCount(); r++) {
        VoucherRow row;
        for (int c = 0; c < kColumns; c++) row[static_cast<size_t>(c)] = grid->cells(c, r);
        rows.push_back(row);
    }
    return rows;
}

// The service gets a copy of the rows that it can change, for instance to rewrite an amount. Debit
// and credit cells are written back only where the text differs, and then the three captions are
// set. Call this after a change of amounts and before reading the balance caption.
void TGeneralLedgerForm::updateTotals() {
    std::vector<VoucherRow> rows = lineRows();
    const VoucherTotals t = VoucherSaveService::totals(rows);
    for (size_t i = 0; i < rows.size(); i++) {
        const int r = static_cast<int>(i) + 1;
        for (int c : {3, 4})
            if (grid->cells(c, r) != rows[i][static_cast<size_t>(c)])
                grid->setCells(c, r, rows[i][static_cast<size_t>(c)]);
    }
    setCaptionOf(totalDebit, t.debit);
    setCaptionOf(totalCredit, t.credit);
    setCaptionOf(balance, t.balance);
}

// Debit less credit, as the caption shows it: below zero a debit is still needed, above zero a
// credit. The value is as old as the last updateTotals. A caption that does not read throws
// StopKey, so call this only where StopKey is caught.
long double TGeneralLedgerForm::unbalanced() const {
    return readOrStop(balance->text());
}

void TGeneralLedgerForm::focusIfShowing(QWidget* w) {
    if (isVisible() && w != nullptr) w->setFocus();
}

void TGeneralLedgerForm::clearRow(int row) {
    for (int c = 0; c < kColumns; c++) grid->setCells(c, row, QString());
}

// ---- save, show, close ----

bool TGeneralLedgerForm::saveVoucher() {
    // A voucher starts in row 1; with no code there, the save is dropped without a message.
    if (grid->cells(0, 1).isEmpty()) return false;
    // Must run before the entry is built, because the entry takes both the amount cells and the
    // balance caption that this refreshes.
    updateTotals();
    VoucherEntry entry{id->text(),        orvexTDateTime(transDate->dateTime()),
                       transTime->text(), remark->text(),
                       lineRows(),        balance->text()};
    PictureStore& pictures = pictureFiles_ != nullptr ? static_cast<PictureStore&>(*pictureFiles_) : pictures_;
    VoucherSaveService service(db_, pictures);
    SaveOutcome outcome;
    try {
        outcome = service.save(entry, editedVoucher);
    } catch (...) {
        // A failed save must leave no picture work behind for the next commit to apply. The
        // exception itself goes on to the caller.
        if (pictureFiles_ != nullptr) pictureFiles_->discard();
        throw;
    }
    if (const auto& refusal = outcome.refusal) {
        // An empty key is a refusal without a message. Any other one is shown, and the cursor then
        // goes to the field it concerns.
        if (refusal->key.isEmpty()) return false;
        showInfo(translateText(refusal->key, refusal->defaultText) + refusal->tail, this);
        if (isVisible()) {
            if (refusal->focus == SaveFocus::Number) {
                id->setFocus();
                id->selectAll();
            } else if (refusal->focus == SaveFocus::Time) {
                transTime->setFocus();
                transTime->selectAll();
            } else if (refusal->focus == SaveFocus::Date) {
                transDate->setFocus();
            }
        }
        return false;
    }
    // A new voucher leaves the form open and empty for the next one; an edited one closes the form
    // with OK.
    if (editedVoucher.isNull()) {
        // Suggests the next number: after 120 is saved the field shows 121. The sum is made in 64
        // bits, so it does not overflow at the 32-bit limit.
        id->setText(QString::number(static_cast<int64_t>(outcome.number) + 1));
        remark->clear();
        grid->setRowCount(9);
        // Setting the row count to 9 drops the rows beyond, but rows 1 to 8 keep their text until
        // they are cleared here.
        for (int r = 1; r < 9; r++) clearRow(r);
        updateTotals();
        focusIfShowing(transDate);
        grid->selectCell(0, 1);
        grid->setTopRow(1);
    } else {
        // The reference is taken from the outcome, so that it names the header as saved.
        editedVoucher = outcome.header;
        setModalResult(mrOk);
    }
    return true;
}

void TGeneralLedgerForm::saveActionExecute() {
    // A disabled action stops its key and button, but usePreviousSampleExecute calls this method
    // directly. The test keeps a locked voucher from being saved that way.
    if (!saveAction->isEnabled()) return;
    if (!saveVoucher()) return;
    // saveVoucher has not committed anything itself; this makes the voucher last and lets its
    // picture file follow.
    commitVoucher();
    if (closeAfterSave) setModalResult(mrOk);
}

void TGeneralLedgerForm::closeActionExecute() {
    setModalResult(mrCancel);
}

void TGeneralLedgerForm::helpActionExecute() {
    const QString page = DataFolder + "/help/journal.htm";
    if (QFileInfo::exists(page)) shell_->openFile(page);
}

void TGeneralLedgerForm::headerPanelResize() {
    bool showTime = false;
    {
        // The cursor lives in its own block, so it is closed before the controls move. Without a
        // settings record the time field stays hidden.
        dbCursor<AccValue> settings;
        if (selected(settings, settings.selectAll()) > 0) showTime = settings->showTime;
    }
    transTime->setVisible(showTime);
    // With the time shown the remark starts at 500, without it at 430, and its label at 454 or
    // 384. The edit fills the rest of the panel: 1000 pixels of panel leave 1000 - 10 - 500 = 490,
    // and a very narrow panel still leaves 40.
    const int x = showTime ? kRemarkX : kRemarkX - 70;
    control<QLabel>("remarkLabel")->move(x - kRemarkLabelW - 2, 8);
    remark->setGeometry(x, remark->y(), std::max(40, headerPanel->width() - 10 - x), remark->height());
}

void TGeneralLedgerForm::formShow() {
    focusIfShowing(transDate);
    // Run here as well as on a resize, so that the time field follows the settings as they are
    // when the form shows.
    headerPanelResize();
    // Without a picture store the panel stays hidden: nothing could keep its picture.
    imagePanel->hide();
    if (pictureFiles_ != nullptr) showPicturePanel();
}

void TGeneralLedgerForm::formClose() {
    columnwidths::writeBack(*grid, gridVoucherEntry, kColumns);
    db_.commit();
}

void TGeneralLedgerForm::loadVoucher(dbReference<GeneralLedger> voucher) {
    dbCursor<GeneralLedger> header;
    header.moveTo(voucher);
    editedVoucher = voucher;
    const auto closing = ChartService::latestClosing();
    // The voucher can be saved only if its date lies after the latest closing and its type is 0. A
    // closing at exactly the voucher's date locks it too. The lines are shown in either case.
    saveAction->setEnabled(!(closing && *closing >= header->transDate) && header->type == 0);
    id->setText(QString::number(header->id));
    transDate->setDateTime(header->transDate.toDateTime());
    transTime->setText(QString::fromStdString(header->transDate.timeText()));
    remark->setText(qstr(header->remark));
    if (pictureFiles_ != nullptr) pictureFiles_->loadStored(header->id);
    const int lines = static_cast<int>(header->vouchers.length());
    // Passing through one row drops the lines shown before, so none of them mix with this
    // voucher's.
    grid->setRowCount(1);
    // Up to 8 lines fit the usual 9 rows. Beyond that two blank rows follow the lines: 10 lines
    // give 13 rows, one of them the title.
    grid->setRowCount(lines > 8 ? lines + 3 : 9);
    dbCursor<Voucher> line;
    dbCursor<AccCat> account;
    for (int i = 0; i < lines; i++) {
        line.moveTo(header->vouchers[static_cast<size_t>(i)]);
        account.moveTo(line->accCat);
        const int r = i + 1;
        grid->setCells(0, r, QString::number(account->accCode));
        grid->setCells(1, r, qstr(account->chinese));
        grid->setCells(2, r, qstr(line->description));
        // One signed value holds both sides: 250 goes to the debit column, and -250 shows as 250
        // in the credit column.
        if (line->value > 0)
            grid->setCells(3, r, QString::fromStdString(formatAmount(line->value)));
        else
            grid->setCells(4, r, QString::fromStdString(formatAmount(-line->value)));
    }
    updateTotals();
    // Puts the cursor on the first blank row, or on the last row when there is none: 3 lines give
    // row 4, but 8 lines in 9 rows give row 8.
    grid->selectCell(0, std::min(lines + 1, grid->rowCount() - 1));
}

bool TGeneralLedgerForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == headerPanel && event->type() == QEvent::Resize) {
        handlerGuard([this] { headerPanelResize(); });
    } else if (event->type() == QEvent::MouseButtonPress &&
               (watched == grid->viewport() || watched == grid->horizontalHeader()->viewport())) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const bool title = watched != grid->viewport();
        // The press is noted and not consumed: it goes on to the base class, so the grid can still
        // select the cell.
        handlerGuard([&] { gridMouseDown(pos, title); });
    } else if (event->type() == QEvent::KeyPress && watched != grid->viewport()) {
        // The grid's viewport is left out above because the grid treats Enter in its own way,
        // through gridKeyDown.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (qobject_cast<QWidget*>(watched) != nullptr) {
                // Enter moves on to the next field.
                focusNextChild();
                return true;
            }
        }
    }
    return TSForm::eventFilter(watched, event);
}

// ---- grid keys and account lookup ----

void TGeneralLedgerForm::scrollIntoView(StringGrid& g, int n) {
    // Brings row n to about the middle. With 10 visible rows, row 25 sets the top row to 20; going
    // back to row 4 gives 4 - 5, which is raised to 1 so that the title is not scrolled to.
    const int v = std::max(1, g.visibleRowCount());
    if (n > v) g.setTopRow(n - v / 2);
    if (n < g.topRow()) g.setTopRow(std::max(1, n - v / 2));
}

void TGeneralLedgerForm::fillAccount(int row, const QString& code, const QString& name) {
    grid->setCells(0, row, code);
    grid->setCells(1, row, name);
}

// Takes the account highlighted on the showing tab. gridSetEditText moves that highlight while the
// user types, so a code or name that matches nothing exactly ends on the nearest account the
// search has shown.
void TGeneralLedgerForm::takeHighlighted(int row) {
    StringGrid* g = activeAccountGrid();
    if (g == nullptr) return;
    fillAccount(row, g->cells(0, g->row()), g->cells(1, g->row()));
}

void TGeneralLedgerForm::defaultDescription(int row) {
    // The first line takes its description from the voucher's remark, and a later one from the
    // line above. An empty source leaves the cell as it is; otherwise the cell's text is replaced.
    if (row == 1) {
        if (!remark->text().isEmpty()) grid->setCells(2, row, remark->text());
    } else if (!grid->cells(2, row - 1).isEmpty()) {
        grid->setCells(2, row, grid->cells(2, row - 1));
    }
    grid->selectCell(2, row);
    grid->showEditor();
}

void TGeneralLedgerForm::nextLine(int r) {
    // On the last row the grid grows by one: leaving row 8 of 9 rows gives 10 rows, with row 9
    // cleared for the new line.
    if (r == grid->rowCount() - 1) {
        grid->setRowCount(r + 2);
        clearRow(r + 1);
    }
    // Scrolls by one row when the next line would lie below the visible part. With top row 1 and 8
    // rows visible, row 8 is the last one seen, so row 9 makes the top row 2.
    if (r + 1 > grid->topRow() + grid->visibleRowCount() - 1) grid->setTopRow(grid->topRow() + 1);
    grid->selectCell(0, r + 1);
    currentRow = r + 1;
    grid->viewport()->update();
    grid->showEditor();
    // Runs the live search on the text already in the next line, so the account tabs follow it. On
    // an empty cell it returns at once.
    gridSetEditText(0, r + 1, grid->cells(0, r + 1));
}

void TGeneralLedgerForm::gridKeyDown(int& key, Qt::KeyboardModifiers) {
    if (key != Qt::Key_Tab && key != Qt::Key_Backtab && key != Qt::Key_Return && key != Qt::Key_Enter) return;
    // Cleared before any branch runs, so the key counts as used even when the step stops half way.
    // Tab, Shift+Tab and Enter do the same thing here.
    key = 0;
    const int r = grid->row();
    try {
        switch (grid->col()) {
            case 0: {
                const QString text = grid->cells(0, r);
                if (text.isEmpty()) {
                    // An empty code ends the entry: the row is cleared, and if nothing is open the
                    // focus goes to the save button. The caption is read first, so that one that
                    // does not read stops the key before the row is touched.
                    const long double before = unbalanced();
                    clearRow(r);
                    if (before == 0) focusIfShowing(YesButton);
                    updateTotals();
                    return;
                }
                // Stays empty when the text is no integer, and the text is then looked up as a
                // fragment of a name.
                std::optional<int32_t> typed;
                try {
                    typed = parseInteger(text);
                } catch (const EConvertError&) {
                }
                if (typed) {
                    const int32_t code = *typed;
                    dbCursor<AccCat> account;
                    dbQuery q;
                    q = "accCode=", code;
                    // A number has to match an account code exactly; otherwise the highlighted
                    // account is taken.
                    if (selected(account, account.selectByQuery(q)) > 0)
                        fillAccount(r, QString::number(account->accCode), qstr(account->chinese));
                    else
                        takeHighlighted(r);
                } else {
                    // The text is compared in Big5, and the percent signs on both sides let the
                    // fragment stand anywhere in the search key.
                    const std::string pattern = "%" + codepage::unicodeToBig5(text.toStdU16String()) + "%";
                    dbCursor<AccCat> account;
                    dbQuery q;
                    // Only a leaf account can take a line: a matching parent account (lowest code among
                    // the matches, say) is passed over for the first matching leaf.
                    q = "searchKey like ", pattern.c_str(), " and length(childs)=0 order by accCode";
                    if (selected(account, account.selectByQuery(q)) > 0) {
                        // Account types count from 1 and tabs from 0, so type 3 is tab 2. A type
                        // without a tab ends the key and leaves the line as it was.
                        const int tab = account->type - 1;
                        if (tab < 0 || tab >= accPageControl->count()) return;
                        accPageControl->setCurrentIndex(tab);
                        StringGrid* g = activeAccountGrid();
                        const QString wanted = QString::number(account->accCode);
                        // The account found in the database is looked for on its tab, so that the
                        // highlight and the line agree. If the tab does not list it, the line
                        // stays unchanged.
                        int found = -1;
                        for (int j = 1; j < g->rowCount() && found < 0; j++)
                            if (g->cells(0, j) == wanted) found = j;
                        if (found < 0) return;
                        g->selectCell(0, found);
                        scrollIntoView(*g, found);
                        fillAccount(r, g->cells(0, found), g->cells(1, found));
                    } else {
                        takeHighlighted(r);
                    }
                }
                // Reached after any lookup that filled the line: it suggests the description and
                // moves the cursor there.
                defaultDescription(r);
                return;
            }
            case 1:
                return;
            case 2: {
                // An open credit is offered as the debit. With 200 debited and 500 credited the
                // caption reads -300, so the debit cell gets 300. Otherwise the cell is left
                // alone, and Enter on it while empty leads on to the credit column.
                const long double u = unbalanced();
                if (u < 0) grid->setCells(3, r, amountText(-u));
                grid->selectCell(3, r);
                grid->showEditor();
                grid->viewport()->update();
                return;
            }
            case 3: {
                const QString text = grid->cells(3, r);
                // An empty debit means that this is a credit line. An open debit of 300 is offered
                // as the credit, and the cursor waits there for the user to accept or change it.
                if (text.isEmpty()) {
                    if (unbalanced() > 0)
                        grid->setCells(
                            4, r, QString::fromStdString(groupAmountText(balance->text().toStdString())));
                    grid->selectCell(4, r);
                    grid->showEditor();
                    updateTotals();
                } else {
                    // The cell gets the amount in its standard form before the totals are taken.
                    // An amount that does not read throws here, so the cursor stays on this line.
                    grid->setCells(3, r, amountText(amountOfCell(text)));
                    nextLine(r);
                    updateTotals();
                }
                return;
            }
            case 4: {
                const QString text = grid->cells(4, r);
                // A line with neither amount is not finished, so the cursor stays. The totals are
                // refreshed first because unbalanced reads the caption, and an open debit is then
                // offered here; the next Enter accepts it.
                if (text.isEmpty() && grid->cells(3, r).isEmpty()) {
                    updateTotals();
                    if (unbalanced() > 0)
                        grid->setCells(
                            4, r, QString::fromStdString(groupAmountText(balance->text().toStdString())));
                } else if (text.isEmpty()) {
                    // The debit is already filled, so the line is complete without a credit.
                    nextLine(r);
                    updateTotals();
                } else {
                    grid->setCells(4, r, amountText(amountOfCell(text)));
                    nextLine(r);
                    updateTotals();
                }
                return;
            }
            default:
                return;
        }
    } catch (const StopKey&) {
        // The cell keeps its text; the save names the row.
    }
}

// Shows its message before it throws StopKey, which is why gridKeyDown can catch that without a
// word. The result may be used only after both checks: the text reads as an amount and the sum
// lies in range.
long double TGeneralLedgerForm::amountOfCell(const QString& text) {
    long double sum = 0;
    try {
        sum = parseAmountSum(text.toStdString());
    } catch (const EConvertError&) {
        // The cell keeps its text and says what does not read.
        showInfo(failureMessage(std::current_exception()), this);
        throw StopKey{};
    }
    if (!amountInRange(sum)) {
        showInfo(QString::fromStdString(amountOutOfRangeText()), this);
        throw StopKey{};
    }
    return sum;
}

void TGeneralLedgerForm::gridSelectCell(int col, int row, bool& canSelect) {
    if (col == 1) {
        canSelect = false;
        // The name column is filled by the lookup, so the cursor goes to the code column of the
        // grid's present row instead. That selection can run this handler again; currentRow and
        // currentCol are set afterwards so that the values of the outer call stand.
        grid->selectCell(0, grid->row());
    }
    updateTotals();
    // The row asked for, also after a refused move.
    currentRow = row;
    currentCol = col;
    // The highlighted line follows the current row.
    grid->viewport()->update();
}

void TGeneralLedgerForm::gridSetEditText(int col, int row, const QString& text) {
    // The search follows typing in the code column only, and an emptied cell leaves the highlight
    // where it was.
    if (col != 0 || text.isEmpty()) return;
    try {
        const QChar first = text.at(0);
        // The first digit of a code names its tab: "4" opens tab index 3. Texts with another first
        // character are searched as names.
        if (first >= '1' && first <= '8') {
            accPageControl->setCurrentIndex(first.unicode() - '1');
            StringGrid* g = activeAccountGrid();
            int found = -1;
            for (int j = 1; j < g->rowCount(); j++) {
                // Codes are compared as text, so this finds the first one that is not below what
                // was typed. Without one the highlight does not move.
                if (g->cells(0, j).compare(text) >= 0) {
                    found = j;
                    break;
                }
            }
            if (found < 0) return;
            // Codes of different lengths need a second look. For "12" with the codes 11, 13 and
            // 120 in this order, the first pass stops at 13, and this one goes on to 120. With no
            // such code the first hit stands.
            if (!g->cells(0, found).startsWith(text)) {
                for (int j = found + 1; j < g->rowCount(); j++) {
                    if (g->cells(0, j).startsWith(text)) {
                        found = j;
                        break;
                    }
                }
            }
            g->selectCell(0, found);
            scrollIntoView(*g, found);
            return;
        }
        // The first character starts the search at the first tab. With more characters it goes on
        // from the tab showing, so a longer text does not go back to the tabs already passed.
        if (text.size() == 1) accPageControl->setCurrentIndex(0);
        for (int tab = accPageControl->currentIndex(); tab < accPageControl->count(); tab++) {
            accPageControl->setCurrentIndex(tab);
            StringGrid* g = activeAccountGrid();
            for (int j = 1; j < g->rowCount(); j++) {
                if (g->cells(1, j).contains(text)) {
                    g->selectCell(0, j);
                    scrollIntoView(*g, j);
                    // The name shows beside the fragment while the user types; the code cell keeps
                    // the fragment until Enter looks the account up.
                    grid->setCells(1, row, g->cells(1, j));
                    return;
                }
            }
        }
    } catch (...) {
        // The live search is a convenience; its failures are not the user's concern.
    }
}

void TGeneralLedgerForm::assetDblClick(StringGrid& clicked) {
    int r = -1;
    // Takes the first row without a code, wherever the cursor stands. In a full grid the
    // double-click does nothing.
    for (int j = 1; j < grid->rowCount() && r < 0; j++)
        if (grid->cells(0, j).isEmpty()) r = j;
    if (r < 0) return;
    updateTotals();
    fillAccount(r, clicked.cells(0, clicked.row()), clicked.cells(1, clicked.row()));
    // The description is carried on from the line above; the first line gets none here, even when
    // there is a remark.
    if (r > 1 && !grid->cells(2, r - 1).isEmpty()) grid->setCells(2, r, grid->cells(2, r - 1));
    grid->selectCell(2, r);
    focusIfShowing(grid);
    currentRow = r;
}

// ---- line commands ----

void TGeneralLedgerForm::addRowButtonClick() {
    QString answer = "2";
    if (!askInput(translateText("26", u8("輸入加入多少行數: ")), answer, this, false)) return;
    int32_t n = 0;
    try {
        n = parseInteger(answer);
        // More than a thousand rows at once is taken for a typing slip.
        if (n > 1000) throw EConvertError("'" + answer.toStdString() + "' is not a valid integer value");
    } catch (const EConvertError&) {
        showInfo(failureMessage(std::current_exception()), this);
        return;
    }
    // Zero and negative numbers add nothing and raise no message.
    if (n <= 0) return;
    const int old = grid->rowCount();
    grid->setRowCount(old + n);
    // Clears just the added rows: 9 rows plus 2 clears rows 9 and 10.
    for (int r = old; r < old + n; r++) clearRow(r);
}

void TGeneralLedgerForm::insertLineClick() {
    // The line commands act on currentRow, which is 0 after a click on the title and -1 after one
    // below the rows, so they ask lineGuard first.
    if (!lineGuard()) return;
    if (!askYesNo(translateText("36", u8("在第")) + QString::number(currentRow) + u8("行插入新一行嗎?"), this,
                  false))
        return;
    // A full last row is kept by growing the grid; a free one gives way.
    grid->insertRow(currentRow, grid->cells(0, grid->rowCount() - 1).isEmpty());
}

void TGeneralLedgerForm::removeLineClick() {
    if (!lineGuard()) return;
    if (!askYesNo(translateText("38", u8("刪除在第")) + QString::number(currentRow) + u8("行嗎?"), this,
                  false))
        return;
    grid->removeRow(currentRow, true);
    // The removed line's amounts have to leave the sums.
    updateTotals();
}

void TGeneralLedgerForm::copyLineClick() {
    if (!lineGuard()) return;
    // The line is kept in the form and not on the clipboard; a later copy replaces it.
    for (int c = 0; c < kColumns; c++) copiedLine[static_cast<size_t>(c)] = grid->cells(c, currentRow);
}

void TGeneralLedgerForm::pasteLineClick() {
    // A copied line without an account code counts as nothing copied. PopupMenu1Popup disables the
    // menu item by the same test.
    if (!lineGuard() || copiedLine[0].isEmpty()) return;
    for (int c = 0; c < kColumns; c++) grid->setCells(c, currentRow, copiedLine[static_cast<size_t>(c)]);
    updateTotals();
}

void TGeneralLedgerForm::copyOneClick() {
    if (!lineGuard()) return;
    copiedCell = grid->cells(currentCol, currentRow);
    // The clipboard gets the text for use elsewhere; pasteOneClick reads copiedCell.
    QApplication::clipboard()->setText(copiedCell);
}

void TGeneralLedgerForm::pasteOneClick() {
    if (!lineGuard()) return;
    grid->setCells(currentCol, currentRow, copiedCell);
}

void TGeneralLedgerForm::PopupMenu1Popup() {
    pasteLine->setEnabled(!copiedLine[0].isEmpty());
    pasteOne->setEnabled(!copiedCell.isEmpty());
    for (QAction* a : {insertLine, removeLine, copyLine, copyOne}) a->setEnabled(true);
}

void TGeneralLedgerForm::gridMouseDown(const QPoint& pos, bool onTitleRow) {
    if (onTitleRow) {
        currentRow = 0;
    } else {
        const QModelIndex index = grid->indexAt(pos);
        // The view counts data rows from 0, because the title is its header, so the fixed rows are
        // added: view row 0 is grid row 1. A press below the last row gives -1, which stands for
        // no line.
        currentRow = index.isValid() ? index.row() + grid->fixedRows() : -1;
    }
    grid->viewport()->update();
}

void TGeneralLedgerForm::descriptionActionExecute() {
    // Covers both the title row (0) and a press outside the rows (-1).
    if (currentRow < 1) {
        showInfo(translateText("40", u8("請選擇那一行的摘要.")), this);
        return;
    }
    // The dialog is a child of this form and could be deleted with it during the modal loop.
    // QPointer then turns null, nothing is read from the dialog, and the delete at the end has
    // nothing to do.
    QPointer<TGLDescriptionForm> list = new TGLDescriptionForm(this, db_);
    const int result = list->showModal();
    if (list && result == mrOk) {
        const int chosen = list->grid->selection().top;
        if (chosen >= 1) {
            grid->setCells(2, currentRow, list->grid->cells(1, chosen));
            long double bal = 0;
            try {
                // Reads the caption itself and not through unbalanced, because StopKey would have
                // no handler here. A caption that does not read counts as zero, so no amount is
                // suggested.
                bal = parseAmount(balance->text().toStdString());
            } catch (const EConvertError&) {
                bal = 0;
            }
            const int row = grid->row();
            // An open credit is offered as the debit, as Enter in the description column does:
            // -300 gives 300.
            if (bal < 0) grid->setCells(3, row, amountText(-bal));
            focusIfShowing(grid);
            grid->selectCell(3, row);
            grid->showEditor();
            grid->viewport()->update();
        }
    }
    delete list.data();
}

// ---- printing ----

QStringList wrapText(const QString& text, const QFont& font, int width) {
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks at word boundaries where it can and inside a word where it must, so a long text
    // without blanks still fits the column.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // At least one pixel, so a column dragged shut still gives a valid line width.
        line.setLineWidth(std::max(1, width));
        QString piece = text.mid(line.textStart(), line.textLength());
        while (piece.endsWith(' ')) piece.chop(1);
        lines << piece;
    }
    layout.endLayout();
    // Keeps the result from being empty, since drawVoucher takes the first piece without asking.
    if (lines.isEmpty()) lines << QString();
    return lines;
}

void TGeneralLedgerForm::drawVoucher(TPrintPreviewUForm& preview) {
    bool showTime = false;
    {
        dbCursor<AccValue> settings;
        if (selected(settings, settings.selectAll()) > 0) showTime = settings->showTime;
    }
    QString when = transDate->date().toString("yyyy/MM/dd");
    if (showTime) when += " " + transTime->text();
    const QString third = translateText("PRINT_NUMBER", u8("傳票編號: ")) + id->text() + "  " +
                          translateText("PRINT_DATE", u8("傳票日期: ")) + when + "  " +
                          translateText("PRINT_REMARK", u8("備註: ")) + remark->text();
    preview.setReportHeaders(CompanyName, translateText("Caption", caption()), third);

    // The hidden grid still holds the previous print. Its title row is unfixed before it shrinks
    // to one row, and it is fixed again once the new rows are in.
    tmp->setFixedRows(0);
    tmp->setColCount(kColumns);
    tmp->setRowCount(1);
    tmp->setFont(grid->font());
    for (int c = 0; c < kColumns; c++) {
        tmp->setColWidths(c, grid->colWidths(c));
        tmp->setCells(c, 0, grid->cells(c, 0));
    }
    std::vector<std::vector<QString>> rows;
    // The print ends at the first row without a code.
    for (int r = 1; r < grid->rowCount() && !grid->cells(0, r).isEmpty(); r++) {
        const QStringList pieces = wrapText(grid->cells(2, r), grid->font(), grid->colWidths(2));
        std::vector<QString> row(kColumns);
        for (int c = 0; c < kColumns; c++) row[static_cast<size_t>(c)] = grid->cells(c, r);
        row[2] = pieces.front();
        rows.push_back(std::move(row));
        // The further pieces of a long description get rows of their own with the other cells
        // empty, so code and amounts print once. A description in 3 pieces takes 3 rows.
        for (qsizetype i = 1; i < pieces.size(); i++) {
            std::vector<QString> more(kColumns);
            more[2] = pieces[i];
            rows.push_back(std::move(more));
        }
    }
    // Closes the list with a rule under the two amount columns and the totals below it.
    rows.push_back(
        {{}, {}, {}, translateText("24", u8("---------------")), translateText("25", u8("---------------"))});
    rows.push_back({{}, {}, {}, totalDebit->text(), totalCredit->text()});
    tmp->replaceRows(1, std::move(rows));
    tmp->setFixedRows(1);
    // Columns after index 2, the debit and the credit, are printed as amounts.
    preview.copyGridToReport(tmp, 2);
}

void TGeneralLedgerForm::printActionExecute() {
    if (grid->cells(0, 1).isEmpty()) return;
    updateTotals();
    // Stays false when the caption does not read, so such a voucher is refused like an unbalanced
    // one.
    bool balanced = false;
    try {
        balanced = parseAmount(balance->text().toStdString()) == 0;
    } catch (const EConvertError&) {
    }
    if (!balanced) {
        showInfo(translateText("10", u8("借貸未平.")), this);
        return;
    }
    HeapDialog<TPrintPreviewUForm> preview(this);
    // A report template in the data folder takes the place of the built-in drawing.
    if (QFileInfo::exists(DataFolder + "/fr/TGeneralLedgerForm.fr3")) {
        preview->setReportHeaders(CompanyName, caption(), QString());
        // The totals are labels on the form; the hidden edits carry them for the report, which
        // gets the form through boundForm.
        debit->setText(totalDebit->text());
        credit->setText(totalCredit->text());
        preview->boundForm = this;
        StringGrid data;
        data.setColCount(kColumns);
        data.setRowCount(1);
        std::vector<std::vector<QString>> rows;
        for (int r = 1; r < grid->rowCount(); r++) {
            // Rows without a code are skipped and the later ones move up, so the report gets no
            // gaps.
            if (grid->cells(0, r).isEmpty()) continue;
            std::vector<QString> row(kColumns);
            for (int c = 0; c < kColumns; c++) row[static_cast<size_t>(c)] = grid->cells(c, r);
            rows.push_back(std::move(row));
        }
        data.replaceRows(1, std::move(rows));
        preview->dataGrid = &data;
        preview->templateName = "TGeneralLedgerForm";
        if (showPrintDialog) {
            showPrintDialog(*preview.get());
        } else {
            preview->FormShow(preview.get());
            preview->showModal();
        }
        // The grid is a local of this block and is destroyed before the preview, so the preview
        // must not keep pointing to it.
        preview->dataGrid = nullptr;
        return;
    }
    drawVoucher(*preview.get());
    if (showPrintDialog)
        showPrintDialog(*preview.get());
    else
        preview->showModal();
}

void TGeneralLedgerForm::frActionExecute() {
    HeapDialog<TPrintPreviewUForm> preview(this);
    StringGrid data;
    data.setColCount(grid->colCount());
    data.setRowCount(1);
    std::vector<std::vector<QString>> rows;
    for (int r = 0; r < grid->rowCount(); r++) {
        std::vector<QString> row(static_cast<size_t>(grid->colCount()));
        for (int c = 0; c < grid->colCount(); c++) row[static_cast<size_t>(c)] = grid->cells(c, r);
        // Row 0 becomes the title row of the data grid. The other rows, blank ones included, are
        // collected and added in one call.
        if (r == 0) {
            for (int c = 0; c < grid->colCount(); c++) data.setCells(c, 0, row[static_cast<size_t>(c)]);
            continue;
        }
        rows.push_back(std::move(row));
    }
    data.replaceRows(1, std::move(rows));
    preview->designTemplate("TGeneralLedgerForm", &data, this);
}

// ---- templates ----

void TGeneralLedgerForm::saveSampleActionExecute() {
    if (grid->cells(0, 1).isEmpty()) {
        showInfo(translateText("28", u8("沒有資料. 請先輸入傳票資料.")), this);
        return;
    }
    updateTotals();
    // Starts as open and goes back to open when the caption does not read, so only a readable zero
    // lets the template be stored.
    long double open = 1;
    try {
        open = parseAmount(balance->text().toStdString());
    } catch (const EConvertError&) {
        open = 1;
    }
    if (open != 0) {
        showInfo(translateText("10", u8("借貸未平.")), this);
        return;
    }
    // Suggests the name of the template last used, which makes storing a changed template again
    // easy; without one it suggests the remark.
    QString name = lastTemplateName.isEmpty() ? remark->text() : lastTemplateName;
    if (!askInput(translateText("29", u8("請輸入範本名稱:")), name, this)) return;
    if (name.trimmed().isEmpty()) return;
    VoucherTemplates templates(db_);
    // 0 means that the name is free. Otherwise the user is asked, and the id found goes to store
    // so that it replaces that template.
    const oid_t found = templates.findByName(name);
    if (found != 0 && !askYesNo(translateText("30", u8("範本名稱已存在, 取代嗎?")), this)) return;
    // On a refusal the message is shown and nothing is committed.
    if (const auto refusal = templates.store(name, remark->text(), lineRows(), found)) {
        showInfo(translateText(refusal->key, refusal->defaultText) + refusal->tail, this);
        return;
    }
    // Committed before the message: a crash while it shows must not lose the template it announces.
    db_.commit();
    showInfo(translateText("31", u8("範本 '")) + name + u8("' 成功儲存."), this);
}

void TGeneralLedgerForm::applyTemplate() {
    if (lastTemplate == 0) return;
    VoucherTemplates templates(db_);
    const std::optional<LoadedTemplate> loaded = templates.load(lastTemplate);
    if (!loaded) {
        // Deleted through the list since it was picked: forget it, read nothing.
        lastTemplate = 0;
        return;
    }
    lastTemplateName = loaded->name;
    remark->setText(loaded->remark);
    const int n = static_cast<int>(loaded->rows.size());
    // The grid grows if the template needs it and does not shrink: 10 lines in a grid of 9 rows
    // give 13, with two blank rows after the lines.
    if (n > grid->rowCount() - 1) grid->setRowCount(n + 3);
    for (int r = 1; r < grid->rowCount(); r++) {
        if (r <= n) {
            const VoucherRow& row = loaded->rows[static_cast<size_t>(r - 1)];
            for (int c = 0; c < kColumns; c++) grid->setCells(c, r, row[static_cast<size_t>(c)]);
        } else {
            // Rows beyond the template are emptied, so that lines entered before do not mix with
            // it.
            clearRow(r);
        }
    }
    grid->setFixedRows(1);
    db_.commit();
    updateTotals();
}

void TGeneralLedgerForm::useSampleActionExecute() {
    // Asks only when the first line has a code; otherwise there is no entry to give up.
    if (!grid->cells(0, 1).isEmpty() && !askYesNo(translateText("35", u8("取消現在的輸入嗎?")), this)) return;
    QPointer<TGLSampleListForm> list = new TGLSampleListForm(this, db_);
    const int result = list->showModal();
    if (list && result == mrOk) {
        const int row = list->grid->selection().top;
        if (row >= 1) {
            // Remembered for F8, which applies the same template again without showing the list.
            lastTemplate = list->rowId(row);
            applyTemplate();
        }
    }
    delete list.data();
}

void TGeneralLedgerForm::usePreviousSampleExecute() {
    // Kept so that two cases can be told apart afterwards: no template was picked, and the lines
    // in the grid are used as they are, or the picked one has gone, and applyTemplate has set
    // lastTemplate to 0.
    const oid_t picked = lastTemplate;
    applyTemplate();
    if (picked != 0 && lastTemplate == 0) return;  // its template was deleted
    // One amount can fill just a pair of lines, so row 3 must exist and have no code.
    if (grid->rowCount() <= 3 || !grid->cells(0, 3).isEmpty()) return;
    const bool debitFirst = !grid->cells(3, 1).isEmpty();
    QString amount = debitFirst ? grid->cells(3, 1) : grid->cells(4, 1);
    if (!askInput(translateText("41", u8("請輸入金額: ")), amount, this)) return;
    if (amount.trimmed().isEmpty()) return;
    // The amount goes to the same side as before in row 1 and to the opposite side in row 2. With
    // a debit in row 1, an answer of 250 gives debit 250 there and credit 250 in row 2, so the
    // voucher balances.
    if (debitFirst) {
        grid->setCells(3, 1, amount);
        grid->setCells(4, 2, amount);
    } else {
        grid->setCells(3, 2, amount);
        grid->setCells(4, 1, amount);
    }
    // Saves at once. The raw amount text is left to updateTotals within the save.
    saveActionExecute();
}

// ---- pictures ----

void TGeneralLedgerForm::setPictureStore(VoucherPictureStore* store) {
    // Null is allowed: the save then uses pictures_, and the picture panel stays hidden.
    pictureFiles_ = store;
}

void TGeneralLedgerForm::commitVoucher() {
    try {
        // The database goes first and the files follow, so no picture file changes for a voucher
        // that was not stored. If the commit fails, the waiting picture work is discarded.
        db_.commit();
    } catch (...) {
        if (pictureFiles_ != nullptr) pictureFiles_->discard();
        throw;
    }
    if (pictureFiles_ != nullptr) {
        // The voucher stands; a picture file that could not follow it is named to the user.
        for (const PictureFileFailure& failure : pictureFiles_->apply()) {
            const QString text = failure.kind == PictureFileFailure::NotSaved
                                     ? translateText("PICTURE_NOT_SAVED", u8("無法儲存圖案檔案 "))
                                     : translateText("PICTURE_NOT_REMOVED", u8("無法刪除圖案檔案 "));
            showInfo(text + failure.file + " (" + failure.reason + ")", this);
        }
        showPicture();
    }
}

namespace {

// Runs a handler when the watched widget is clicked.
class ClickFilter : public QObject {
  public:
    ClickFilter(QObject* parent, std::function<void()> clicked) : QObject(parent), clicked_(std::move(clicked)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Acts on the release of the left button and consumes it. Other events go on unchanged.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            clicked_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> clicked_;
};

}  // namespace

// Called from the constructor once imagePanel is known. The label is scaled to the panel, so
// pictures of different sizes fit its fixed width.
void TGeneralLedgerForm::buildPicturePanel() {
    Image = makeComponent<QLabel>(*this, imagePanel, "Image", "TImage");
    Image->setScaledContents(true);
    auto* layout = new QVBoxLayout(imagePanel);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(Image);
    // The filter is a child of the label and is deleted with it.
    Image->installEventFilter(new ClickFilter(Image, guarded([this] { ImageClick(); })));
}

// Both devices are borrowed. With either of them null, a click on the picture does nothing.
void TGeneralLedgerForm::setPictureDevices(Scanner* scanner, report::ReportPrinters* printers) {
    scanner_ = scanner;
    printers_ = printers;
}

void TGeneralLedgerForm::showPicture() {
    // Gives the reference below an empty picture to refer to when there is no store; it has to
    // outlive that reference.
    const QImage none;
    const QImage& picture = pictureFiles_ != nullptr ? pictureFiles_->picture() : none;
    Image->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
}

void TGeneralLedgerForm::showPicturePanel() {
    const auto record = picturerules::scannerRecord();
    // The panel shows when the scanner record is in use. An edited voucher that has a picture
    // shows it even without that. The caller must have checked that there is a store.
    bool shown = record && record->used;
    if (!editedVoucher.isNull() && !pictureFiles_->picture().isNull()) shown = true;
    imagePanel->setVisible(shown);
    showPicture();
}

void TGeneralLedgerForm::scanActionExecute() {
    imagePanel->setVisible(!imagePanel->isVisible());
    // Stores the state read back from the panel after the switch.
    picturerules::storePanelVisibility(db_, imagePanel->isVisible());
}

void TGeneralLedgerForm::ImageClick() {
    if (pictureFiles_ == nullptr || scanner_ == nullptr || printers_ == nullptr) return;
    // Held by QPointer because the dialog, a child of this form, could be deleted during its modal
    // loop; the picture is taken back only if the dialog still exists.
    QPointer<TImageForm> dialog = new TImageForm(this, db_, *scanner_, *printers_);
    dialog->setPicture(pictureFiles_->picture());
    dialog->showModal();
    // Whatever the result: the dialog's picture is the voucher's now; it reaches the file when it is saved.
    if (dialog) {
        // Copies of a QImage share their cache key until one is changed, so equal keys mean that
        // the picture was left alone. Then the store is not given a new picture and has nothing
        // extra to save.
        if (dialog->picture().cacheKey() != pictureFiles_->picture().cacheKey())
            pictureFiles_->setPicture(dialog->picture());
        showPicture();
    }
    delete dialog.data();
}
