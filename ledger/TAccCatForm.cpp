// The chart of accounts window: layout, trees, handlers and the settings page.
#include "TAccCatForm.h"

#include "date_edit.h"
#include "filechooser.h"
#include "modal_dialog.h"
#include "opening_balances.h"

#include <QDesktopServices>
#include <QDrag>
#include <QDragMoveEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <tuple>
#include <QSaveFile>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "TAccForm.h"
#include "TAccMoveForm.h"
#include "TAccSelectForm.h"
#include "codepage.h"
#include "dialogs.h"
#include "file_read.h"
#include "form_layout.h"

using namespace formlayout;

namespace {

// Object names of the trees by tab index. The layout sets them and the constructor finds the trees
// again by them, so both must use this table.
constexpr const char* kTreeNames[8] = {"asset", "liability", "stock",       "income",
                                       "cost",  "expense",   "otherIncome", "otherExpense"};
constexpr const char* kTabCaptions[8] = {"&1資產", "&2負債", "&3股本",     "&4收入",
                                         "&5成本", "&6支出", "&7其他收入", "&8其他支出"};

QString nodeText(int32_t code, const QString& name) {
    return QString::number(code) + " " + name;
}

// The chart text and the search keys go to the service as Big5 bytes, while the form works with
// QString; fromBig5 is the way back for a stored search key.
std::string big5(const QString& s) {
    return codepage::unicodeToBig5(
        std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size())));
}

QString fromBig5(const std::string& s) {
    const std::u16string w = codepage::big5ToUnicode(s);
    return QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
}

// The codes from the root down to the node.
std::vector<int32_t> pathOf(const QTreeWidgetItem* node) {
    std::vector<int32_t> path;
    // Walks up from the node and puts each code in front of those already found, so the root comes
    // first: a node 111 under 11 under 1 gives {1, 11, 111}. A null node gives an empty path.
    for (; node != nullptr; node = node->parent()) path.insert(path.begin(), TAccCatForm::nodeCode(node));
    return path;
}

// A tree whose drag and drop go through the window's handlers: the tree never moves a node by itself. It is
// made while the window is still being constructed, so it keeps the base form and names the window only when
// a drag runs.
class ChartTree : public QTreeWidget {
  public:
    ChartTree(QWidget* parent, TSForm* form) : QTreeWidget(parent), base_(form) {
        setHeaderHidden(true);
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setExpandsOnDoubleClick(false);  // a double-click edits the account
    }

  protected:
    // Replaces Qt's own drag start. assetStartDrag first notes the dragged node in the window, and
    // without one, as for a top-level node, no drag begins.
    void startDrag(Qt::DropActions) override {
        form()->handlerGuard([&] { form()->assetStartDrag(); });
        if (form()->draggedNode == nullptr) return;
        auto* drag = new QDrag(this);
        // The mime data stays empty because the node travels in draggedNode, not in the drag
        // itself. QDrag takes ownership of the data object.
        drag->setMimeData(new QMimeData);
        drag->exec(Qt::MoveAction);
    }
    // Accepts a drag that began in this same tree; one from another tab's tree or from another
    // program is refused on entry.
    void dragEnterEvent(QDragEnterEvent* event) override { event->setAccepted(event->source() == this); }
    void dragMoveEvent(QDragMoveEvent* event) override {
        // Over empty space itemAt gives null, which assetDragOver refuses, so the cursor shows at
        // once where a drop is possible.
        event->setAccepted(form()->assetDragOver(itemAt(event->position().toPoint())));
    }
    void dropEvent(QDropEvent* event) override {
        QTreeWidgetItem* target = itemAt(event->position().toPoint());
        form()->handlerGuard([&] { form()->assetDragDrop(target); });
        // By now assetDragDrop has moved the node or refused the move, so the drop is reported as
        // no action, leaving nothing for the drag's source to move or remove.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }

  private:
    TAccCatForm* form() const { return &formAs<TAccCatForm>(*base_); }

    TSForm* base_;
};

}  // namespace

// The layout function receives the plain TSForm, since the members of this class do not exist yet
// while its base is being constructed. Handlers are therefore bound through onForm, and the body
// looks the controls up by name afterwards to fill the member pointers. A control renamed in the
// layout must be renamed in that lookup too.
TAccCatForm::TAccCatForm(QWidget* owner, orvex::dbDatabase& db)
    : TSForm(owner, "TAccCatForm", "AccCatForm",
             [](TSForm& f) {
                 f.setCaption("科目表設定");
                 f.setMinimumSize(1024, 636);
                 f.resize(1024, 636);
                 useFormFont(f);
                 auto* tabs = makeComponent<QTabWidget>(f, &f, "accPageControl", "TsPageControl");
                 tabs->setGeometry(8, 8, 1008, 330);
                 for (int i = 0; i < 8; i++) {
                     auto* sheet = new QWidget(tabs);
                     sheet->setObjectName(QString("TabSheet%1").arg(i + 1));
                     tabs->addTab(sheet, QString::fromUtf8(kTabCaptions[i]));
                     f.registerComponent(sheet, "TsTabSheet");
                     auto* tree = new ChartTree(sheet, &f);
                     tree->setObjectName(kTreeNames[i]);
                     f.registerComponent(tree, "TTntTreeView");
                     auto* layout = new QVBoxLayout(sheet);
                     layout->setContentsMargins(0, 0, 0, 0);
                     layout->addWidget(tree);
                 }
                 struct ButtonSpec {
                     const char* name;
                     const char* caption;
                     void (TAccCatForm::*handler)();
                 } buttons[] = {
                     {"addAcc", "加入帳戶", &TAccCatForm::addAccClick},
                     {"deleteAcc", "刪除帳戶", &TAccCatForm::deleteAccClick},
                     {"updateAcc", "更改帳戶", &TAccCatForm::updateAccClick},
                     {"transferButton", "轉移帳戶", &TAccCatForm::transferButtonClick},
                     {"exportButton", "匯出", &TAccCatForm::exportButtonClick},
                     {"importButton", "匯入", &TAccCatForm::importButtonClick},
                     {"initButton", "開始值設定", &TAccCatForm::initButtonClick},
                 };
                 int x = 8;
                 for (const ButtonSpec& b : buttons) {
                     auto* button = makeComponent<Button>(f, &f, b.name, "TsBitBtn");
                     button->setText(QString::fromUtf8(b.caption));
                     // Six buttons of 120 with gaps of 8 start at x = 8, 136, 264, 392, 520 and
                     // 648; the wider last one starts at 776 and ends at 926, inside the width of
                     // 1024.
                     const int width = b.handler == &TAccCatForm::initButtonClick ? 150 : 120;
                     button->setGeometry(x, 344, width, 40);
                     x += width + 8;
                     if (b.handler)
                         QObject::connect(button, &QPushButton::clicked, &f,
                                          f.guarded([h = onForm(f, b.handler)](bool) { h(); }));
                 }
                 // The settings page of the books.
                 auto* page = makeComponent<QGroupBox>(f, &f, "sGroupBox1", "TsGroupBox");
                 page->setGeometry(8, 392, 1008, 180);
                 const int lx = 10, ex = 190, rx = 520, rex = 720;
                 label(f, page, "Label1", QRect(lx, 20, 175, 28), "會計開始日期 ",
                       Qt::AlignRight | Qt::AlignVCenter);
                 auto* begin = makeComponent<DateEdit>(f, page, "beginDate", "TsDateEdit");
                 begin->setGeometry(ex, 20, 150, 28);
                 label(f, page, "Label2", QRect(lx, 56, 175, 28), "傳票編號開始 ",
                       Qt::AlignRight | Qt::AlignVCenter);
                 auto* next = edit(f, page, "generalLedger", QRect(ex, 56, 150, 28));
                 next->setAlignment(Qt::AlignRight);
                 auto* time = makeComponent<QCheckBox>(f, page, "showTime", "TsCheckBox");
                 time->setText("顯示傳票時間");
                 time->setGeometry(ex, 92, 200, 28);
                 label(f, page, "Label3", QRect(rx, 20, 195, 28), "金額小數位 ",
                       Qt::AlignRight | Qt::AlignVCenter);
                 auto* decimals = makeComponent<QComboBox>(f, page, "dec_len", "TsComboBox");
                 // The index of an item equals its number of decimals, and settingsPage hands over
                 // the index, not the text. The items must therefore stay in this order; index 2
                 // preselects two decimals.
                 decimals->addItems({"0", "1", "2"});
                 decimals->setCurrentIndex(2);
                 decimals->setGeometry(rex, 20, 100, 28);
                 label(f, page, "Label4", QRect(rx, 56, 195, 28), "列表排序方式 ",
                       Qt::AlignRight | Qt::AlignVCenter);
                 auto* order = makeComponent<QComboBox>(f, page, "orderMethod", "TsComboBox");
                 // The choice is kept as an index as well, 0 for the first item and 1 for the
                 // second, so reordering the items would change the meaning of stored settings.
                 order->addItems({"順序", "倒序"});
                 order->setGeometry(rex, 56, 100, 28);
                 label(f, page, "Label5", QRect(rx, 92, 195, 28), "列出數量 ",
                       Qt::AlignRight | Qt::AlignVCenter);
                 auto* count = edit(f, page, "listCount", QRect(rex, 92, 100, 28));
                 count->setText("1000");
                 count->setAlignment(Qt::AlignRight);
                 label(f, page, "Label6", QRect(lx, 128, 330, 28), "建立傳票日期限制 (0為不適用) ",
                       Qt::AlignRight | Qt::AlignVCenter);
                 auto* days = edit(f, page, "day", QRect(345, 128, 70, 28));
                 days->setText("0");
                 days->setAlignment(Qt::AlignRight);
                 label(f, page, "Label7", QRect(420, 128, 80, 28), " 天前");
                 auto* sign = makeComponent<QCheckBox>(f, page, "signature", "TsCheckBox");
                 sign->setText("傳票簽署");
                 // Hidden, yet fillSettings still fills it and settingsPage still reads it, so the
                 // stored value survives when the window saves its page. The page height below
                 // works the same way.
                 sign->hide();
                 label(f, page, "Label8", QRect(rx, 128, 195, 28), "傳票紙張高度 ",
                       Qt::AlignRight | Qt::AlignVCenter)
                     ->hide();
                 auto* height = edit(f, page, "pageHeight", QRect(rex, 128, 100, 28));
                 height->setText("297");
                 height->hide();
                 auto* tax = makeComponent<QGroupBox>(f, page, "taxBox", "TsGroupBox");
                 tax->setTitle("稅項會計帳設定");
                 label(f, tax, "pTaxLabel", QRect(10, 24, 60, 26), "進貨 ");
                 edit(f, tax, "pTax", QRect(70, 24, 200, 26), true);
                 label(f, tax, "sTaxLabel", QRect(10, 54, 60, 26), "銷貨 ");
                 edit(f, tax, "sTax", QRect(70, 54, 200, 26), true);
                 for (auto [name, y, handler] : {std::tuple{"selectPTButton", 24, &TAccCatForm::selectPTButtonClick},
                                                 std::tuple{"selectSTButton", 54, &TAccCatForm::selectSTButtonClick}}) {
                     auto* pick = makeComponent<Button>(f, tax, name, "TsButton");
                     pick->setText("選擇");
                     pick->setGeometry(276, y, 70, 26);
                     QObject::connect(pick, &QPushButton::clicked, &f,
                                      f.guarded([h = onForm(f, handler)](bool) { h(); }));
                 }
                 tax->hide();
                 // The default chart of new books, in the chart text format; a translator may change it.
                 auto* memo = makeComponent<QPlainTextEdit>(f, &f, "Memo1", "TMemo");
                 const std::u16string chart = charttext::defaultChartText();
                 // The edit works with single line feeds; defaultChartBig5 puts the carriage
                 // returns back before the text is imported.
                 memo->setPlainText(
                     QString::fromUtf16(chart.data(), static_cast<qsizetype>(chart.size())).replace("\r\n", "\n"));
                 memo->hide();
                 QAction* print = f.addCommand("printAction", "列印 F11", Qt::Key_F11,
                                               onForm(f, &TAccCatForm::printActionExecute));
                 QAction* help = f.addCommand("helpAction", "說明 F1", Qt::Key_F1,
                                              onForm(f, &TAccCatForm::helpActionExecute));
                 QAction* close = f.addCommand("closeAction", "關閉 Esc", Qt::Key_Escape,
                                               onForm(f, &TAccCatForm::closeActionExecute));
                 x = 8;
                 for (auto [name, action] : {std::pair{"printButton", print}, std::pair{"helpButton", help},
                                             std::pair{"closeButton", close}}) {
                     // Each button shares the QAction of its key, so enabling or disabling the
                     // action, as setPrintPreview does for printing, changes the button and the
                     // shortcut together.
                     button(f, &f, name, QRect(x, 582, 140, 44), action);
                     x += 148;
                 }
                 // Never shown on this window: printActionExecute fills it with the chart and
                 // passes it to the preview.
                 auto* printGrid = makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid");
                 printGrid->hide();
             }),
      db_(db),
      service(db) {
    accPageControl = control<QTabWidget>("accPageControl");
    for (int i = 0; i < 8; i++) {
        trees[static_cast<size_t>(i)] = control<QTreeWidget>(kTreeNames[i]);
        // updateAccClick takes the tree's current node, which the click has just set to the node
        // under the mouse.
        connect(trees[static_cast<size_t>(i)], &QTreeWidget::itemDoubleClicked, this,
                guarded([this](QTreeWidgetItem*, int) { updateAccClick(); }));
    }
    initButton = control<Button>("initButton");
    grid = control<StringGrid>("grid");
    beginDate = control<QDateEdit>("beginDate");
    generalLedger = control<QLineEdit>("generalLedger");
    showTime = control<QCheckBox>("showTime");
    dec_len = control<QComboBox>("dec_len");
    orderMethod = control<QComboBox>("orderMethod");
    listCount = control<QLineEdit>("listCount");
    day = control<QLineEdit>("day");
    signature = control<QCheckBox>("signature");
    pageHeight = control<QLineEdit>("pageHeight");
    taxBox = control<QGroupBox>("taxBox");
    for (int key = 1; key <= 34; key++) message(QByteArray::number(key).constData());
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->size() == QSize(800, 600))
        setWindowState(windowState() | Qt::WindowMaximized);
    accPageControl->setCurrentIndex(0);
    // Opening balances are offered while the books have no vouchers; initButtonClick hides the
    // button in the same way once they have been entered.
    if (ChartService::hasVouchers()) initButton->hide();
    // Printing needs a preview function, so the command stays disabled until setPrintPreview
    // supplies one.
    command("printAction")->setEnabled(false);
    // An empty path stands for a cancelled dialog, and the callers then leave without a message.
    // Saving accepts a name that does not exist yet, opening requires an existing file.
    chooseFile = [this](bool save) {
        QFileDialog dialog(this, {}, {}, "Text File (*.txt)");
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        fitFileDialog(dialog);
        if (execModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().front();
    };
    openDocument = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    draggedNode = nullptr;
    db.commit();
}

// The code is kept as item data beside the shown text, so it never has to be parsed out of the
// caption. The node must not be null.
int32_t TAccCatForm::nodeCode(const QTreeWidgetItem* node) {
    return node->data(0, Qt::UserRole).toInt();
}

QTreeWidget* TAccCatForm::activeTree() const {
    const int i = accPageControl->currentIndex();
    // Null when no tab is current; the button handlers then treat it like a tree with no node
    // selected.
    return i >= 0 && i < 8 ? trees[static_cast<size_t>(i)] : nullptr;
}

QString TAccCatForm::activeCategoryName() const {
    const int i = accPageControl->currentIndex();
    return i >= 0 && i < 8 ? QString::fromUtf16(ChartService::categoryNames()[static_cast<size_t>(i)])
                           : QString();
}

// The key picks a translated message and the tail is appended untranslated: key "8" gives that
// message followed by the account's text and its closing words. With an empty key the tail is the
// whole message, as for file errors.
void TAccCatForm::tell(const Notice& notice) {
    const QString text = notice.key.isEmpty()
                             ? notice.tail
                             : translateText(notice.key, ChartService::defaultText(notice.key)) + notice.tail;
    showInfo(text, this);
}

// Builds the tree from a flat list in which a parent precedes its children. The first entry must
// have level 0, and an entry may lie at most one level deeper than the one before it, or its
// parent would not be in `open`. Clearing deletes the old nodes, so no pointer to one may be used
// after this.
void TAccCatForm::fillTree(QTreeWidget* tree, const std::vector<ChartEntry>& entries) {
    tree->clear();
    std::vector<QTreeWidgetItem*> open;  // the last node of each level
    for (const ChartEntry& e : entries) {
        QTreeWidgetItem* node = e.level == 0 ? new QTreeWidgetItem(tree)
                                             : new QTreeWidgetItem(open[static_cast<size_t>(e.level - 1)]);
        node->setText(0, nodeText(e.code, e.name));
        node->setData(0, Qt::UserRole, e.code);
        // Drops the nodes at this level and deeper before adding the new one. With levels 0, 1, 2,
        // 1, three nodes are open after the third entry; the fourth hangs under open[0], the list
        // is cut to one and grows to two, so a following level 2 goes under the fourth.
        open.resize(static_cast<size_t>(e.level));
        open.push_back(node);
    }
    tree->expandAll();
    // Brings the first account back to the top edge after the whole tree has been expanded.
    if (tree->topLevelItemCount() > 0)
        tree->scrollToItem(tree->topLevelItem(0), QAbstractItemView::PositionAtTop);
}

// Rebuilds all eight trees and refills the settings page from the books, so entries on that page
// that were not saved yet are replaced as well.
void TAccCatForm::loadAccountTrees() {
    const auto all = service.allTrees();
    for (size_t i = 0; i < 8; i++) fillTree(trees[i], all[i]);
    fillSettings();
}

void TAccCatForm::fillSettings() {
    const auto page = service.readSettings();
    // Without stored settings the fields keep what they hold, at first the layout's values such as
    // 1000 for the list count, 0 for the days and two decimals.
    if (!page) return;
    beginDate->setDate(page->beginDate.toDateTime().date());
    generalLedger->setText(page->generalLedger);
    showTime->setChecked(page->showTime);
    dec_len->setCurrentIndex(page->decLen);
    orderMethod->setCurrentIndex(page->orderMethod);
    listCount->setText(page->listCount);
    day->setText(page->day);
    signature->setChecked(page->signature);
    pageHeight->setText(page->pageHeight);
    // The tax box is never shown; its references pass through as stored.
    purchaseTaxAccount = page->purchaseTax;
    saleTaxAccount = page->saleTax;
}

// Takes a snapshot of the page for the service. Numbers go over as the text typed, unchecked here;
// writeSettings answers with a notice and says whether the window has to stay open.
SettingsPage TAccCatForm::settingsPage() const {
    SettingsPage p;
    // The date edit has a day without a time of its own, so the books begin at midnight of that
    // day.
    p.beginDate =
        orvexTDateTime(beginDate->date().year(), beginDate->date().month(), beginDate->date().day(), 0, 0, 0);
    p.generalLedger = generalLedger->text();
    p.showTime = showTime->isChecked();
    p.decLen = dec_len->currentIndex();
    p.orderMethod = orderMethod->currentIndex();
    p.listCount = listCount->text();
    p.day = day->text();
    p.signature = signature->isChecked();
    p.pageHeight = pageHeight->text();
    p.purchaseTax = purchaseTaxAccount;
    p.saleTax = saleTaxAccount;
    return p;
}

// Adds an account under the selected node. The parent is checked before the dialog opens, so
// nobody fills in an entry that cannot be placed, and the tree gets its node after the service has
// accepted the account. A refusal therefore leaves the tree as it was.
void TAccCatForm::addAccClick() {
    QTreeWidget* tree = activeTree();
    QTreeWidgetItem* parent = tree != nullptr ? tree->currentItem() : nullptr;
    if (parent == nullptr) return tell({"1", {}});
    const int32_t parentCode = nodeCode(parent);
    if (auto refusal = service.checkParentTakesChildren(parentCode)) return tell(*refusal);
    TAccForm dialog(this);
    dialog.accCat->setText(activeCategoryName());
    dialog.parentAcc->setText(parent->text(0));
    // The code proposed for the new account depends on the parent's code and that of its last
    // child; a parent without children passes no value.
    const std::optional<int32_t> last = parent->childCount() > 0
                                            ? std::optional(nodeCode(parent->child(parent->childCount() - 1)))
                                            : std::nullopt;
    dialog.accCode->setText(QString::number(ChartService::proposeCode(parentCode, last)));
    if (dialog.showModal() != mrOk) return;
    const QString codeText = dialog.accCode->text();
    const int32_t code = parseInteger(codeText);
    // Both the typed text and the number parsed from it go to the service. Categories count from
    // 1, tabs from 0, hence the + 1.
    const auto placed = service.addAccount(accPageControl->currentIndex() + 1, parentCode, codeText, code,
                                           dialog.accName->text(), big5(dialog.searchKey->text()));
    if (placed.notice) return tell(*placed.notice);
    auto* node = new QTreeWidgetItem;
    node->setText(0, codeText + " " + dialog.accName->text());
    node->setData(0, Qt::UserRole, code);
    // QTreeWidgetItem ignores an insert beyond its end, which would leave the new node outside the
    // tree. The position is therefore limited to the child count: position 5 among 3 children
    // becomes 3, the end.
    parent->insertChild(std::min(placed.position, parent->childCount()), node);
    parent->setExpanded(true);
}

// Edits the selected account, from the button or a double-click. Top-level nodes are refused,
// because an edit needs a parent under which the account can be placed again.
void TAccCatForm::updateAccClick() {
    QTreeWidget* tree = activeTree();
    QTreeWidgetItem* node = tree != nullptr ? tree->currentItem() : nullptr;
    if (node == nullptr) return tell({"7", {}});
    QTreeWidgetItem* parent = node->parent();
    if (parent == nullptr) return tell({"18", {}});
    const int32_t code = nodeCode(node);
    // The name and search key come from the service instead of the node, which shows the code and
    // name joined and has no search key.
    const auto current = service.accountText(code);
    if (current.notice) return tell(*current.notice);
    TAccForm dialog(this);
    dialog.accCat->setText(activeCategoryName());
    dialog.parentAcc->setText(parent->text(0));
    dialog.accCode->setText(QString::number(code));
    dialog.accName->setText(current.name);
    dialog.searchKey->setText(fromBig5(current.searchKey));
    if (dialog.showModal() != mrOk) return;
    const QString codeText = dialog.accCode->text();
    const int32_t newCode = parseInteger(codeText);
    // The service gets the old code to find the account and the new one to store; the two are
    // equal when just the name or the search key changed.
    const auto placed = service.editAccount(code, nodeCode(parent), codeText, newCode, dialog.accName->text(),
                                            big5(dialog.searchKey->text()));
    if (placed.notice) return tell(*placed.notice);
    node->setData(0, Qt::UserRole, newCode);
    node->setText(0, nodeText(newCode, dialog.accName->text()));
    // A node taken out of its tree loses its expanded state, so it is noted before the move and
    // set again after it.
    const bool expanded = node->isExpanded();
    parent->takeChild(parent->indexOfChild(node));
    // Inserted after the node was taken out, because Qt does not insert an item that still has a
    // parent, and the limit must count the remaining siblings: of three children two remain, so
    // position 3 becomes 2.
    parent->insertChild(std::min(placed.position, parent->childCount()), node);
    node->setExpanded(expanded);
    // Taking the node out moved the selection elsewhere; selecting it again lets the next command
    // act on the same account.
    tree->setCurrentItem(node);
}

// Deletes the selected account, first in the books and then in the tree. A node with children is
// refused before the question is asked, and answering No changes nothing.
void TAccCatForm::deleteAccClick() {
    QTreeWidget* tree = activeTree();
    QTreeWidgetItem* node = tree != nullptr ? tree->currentItem() : nullptr;
    if (node == nullptr) return tell({"7", {}});
    if (node->childCount() > 0) return tell({"8", node->text(0) + "'的子帳戶."});
    if (!askYesNo(message("9") + node->text(0) + "' ?", this)) return;
    QTreeWidgetItem* parent = node->parent();
    // A top-level node has no parent, and the service is given 0 in place of a parent code.
    const auto deleted = service.deleteAccount(nodeCode(node), parent != nullptr ? nodeCode(parent) : 0);
    if (deleted.notice) return tell(*deleted.notice);
    // Deleting a QTreeWidgetItem also removes it from its parent and its tree, so no separate
    // takeChild is needed.
    delete node;
}

// Moves the voucher lines of one account to another. The account must be a node below the top
// level without children, and prepareMove must agree before the dialog opens. The chart itself is
// not changed, so the tree is not reloaded.
void TAccCatForm::transferButtonClick() {
    QTreeWidget* tree = activeTree();
    QTreeWidgetItem* node = tree != nullptr ? tree->currentItem() : nullptr;
    if (node == nullptr) return tell({"7", {}});
    if (node->parent() == nullptr) return tell({"18", {}});
    if (node->childCount() > 0) return tell({"20", {}});
    const int32_t code = nodeCode(node);
    const auto check = service.prepareMove(code);
    if (check.notice) return tell(*check.notice);
    TAccMoveForm dialog(this);
    dialog.fromAcc->setText(node->text(0));
    // Items are added in the order of the candidates, so the index chosen in the box is also the
    // index into the plan. The box must not be sorted or given extra entries.
    for (const LeafAccount& c : check.plan.candidates) dialog.toAcc->addItem(nodeText(c.code, c.name));
    dialog.toAcc->setCurrentIndex(0);
    // The year-end date is shown when the plan has a closing date, and its panel stays hidden
    // otherwise.
    dialog.yearEndPanel->setVisible(check.plan.closing.has_value());
    if (check.plan.closing) dialog.yearEndDate->setDate(check.plan.closing->toDateTime().date());
    dialog.amount->setText(QString::number(check.plan.lineCount));
    if (dialog.showModal() != mrOk) return;
    const int chosen = dialog.toAcc->currentIndex();
    // An empty box reports index -1, which must not reach the candidate list.
    if (chosen < 0 || chosen >= static_cast<int>(check.plan.candidates.size())) return;
    // moveLines returns a notice in every case, so the user is told the outcome whether or not the
    // lines were moved.
    tell(service.moveLines(code, check.plan.candidates[static_cast<size_t>(chosen)]));
}

void TAccCatForm::assetStartDrag() {
    QTreeWidget* tree = activeTree();
    QTreeWidgetItem* node = tree != nullptr ? tree->currentItem() : nullptr;
    // A top-level node cannot be dragged. Each start sets the pointer anew, so one left from an
    // abandoned drag is not reused.
    draggedNode = node != nullptr && node->parent() != nullptr ? node : nullptr;
}

// Runs for every mouse move of a drag and once more at the drop, so it decides without changing
// anything. Both nodes are passed as code paths from the root, which show their levels and common
// ancestors.
bool TAccCatForm::assetDragOver(QTreeWidgetItem* target) const {
    if (draggedNode == nullptr || target == nullptr || target->treeWidget() != activeTree()) return false;
    return ChartService::canDrop(pathOf(draggedNode), pathOf(target));
}

void TAccCatForm::assetDragDrop(QTreeWidgetItem* target) {
    QTreeWidgetItem* dragged = draggedNode;
    if (dragged == nullptr || !assetDragOver(target)) return;
    // The codes of both parents go along, since the books have to take the account out of one
    // parent and put it under the other. The tree is still unchanged at this point.
    const auto refusal = service.drop(nodeCode(dragged), nodeCode(dragged->parent()), nodeCode(target),
                                      nodeCode(target->parent()));
    // Cleared after the assetDragOver test above, which needs it, and before a refusal is shown,
    // so the finished drag leaves no node behind; the local copy serves the rest.
    draggedNode = nullptr;
    if (refusal) return tell(*refusal);
    // Taken out first, so that the target's index below is counted without the dragged node.
    dragged->parent()->takeChild(dragged->parent()->indexOfChild(dragged));
    QTreeWidgetItem* newParent = target->parent();
    // The node lands directly before the target. Dragging A onto C among A, B, C leaves B, C; C
    // then has index 1, and inserting there gives B, A, C.
    newParent->insertChild(newParent->indexOfChild(target), dragged);
    // The node collapsed when it was taken out, and its accounts below would otherwise be hidden
    // after the move.
    dragged->setExpanded(true);
}

void TAccCatForm::exportButtonClick() {
    QString path = chooseFile(true);
    if (path.isEmpty()) return;
    // A name without an extension gets one, so "chart" becomes "chart.txt", while "chart.v2" stays
    // as typed.
    if (QFileInfo(path).suffix().isEmpty()) path += ".txt";
    // The whole text is built before the file is opened, so a failure while reading the books does
    // not touch the file.
    const std::string bytes = service.exportText();
    // QSaveFile writes to a temporary file and puts it in place on commit. When opening, writing
    // or committing fails, a file already at that path keeps its old contents.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0 ||
        !file.commit()) {
        return tell({{}, "Cannot create file \"" + path + "\". " + file.errorString()});
    }
    accPageControl->setCurrentIndex(7);
}

std::string TAccCatForm::defaultChartBig5() const {
    QString text = control<QPlainTextEdit>("Memo1")->toPlainText();
    // All line ends are first reduced to single line feeds and then expanded, so a pair already
    // present does not become two carriage returns and a line feed.
    text.replace("\r\n", "\n").replace('\n', "\r\n");
    return big5(text);
}

void TAccCatForm::selectPTButtonClick() { pickTaxAccount(purchaseTaxAccount, "pTax"); }
void TAccCatForm::selectSTButtonClick() { pickTaxAccount(saleTaxAccount, "sTax"); }

// Stores the chosen account in the member passed by reference and shows its text; the choice
// reaches the books when the page is saved. A cancelled or empty choice leaves both alone.
void TAccCatForm::pickTaxAccount(orvex::dbReference<AccCat>& account, const char* editName) {
    QPointer<TAccSelectForm> picker = new TAccSelectForm(this);
    // The picker is owned by this form. If the form is deleted while the picker shows, the pointer
    // becomes null and the test ends before `account`, a member of that form, is touched. The
    // selection is read before the picker is deleted.
    if (picker->showModal() == mrOk && picker && !picker->selectedAccount.isNull()) {
        account = picker->selectedAccount;
        control<QLineEdit>(editName)->setText(picker->selectedAccountText);
    }
    delete picker.data();
}

void TAccCatForm::importButtonClick() {
    std::optional<Notice> refusal;
    try {
        // Called on the visible window, the import asks for a file. Called while the window is
        // hidden, it loads the default chart held in Memo1 and asks nothing.
        if (isVisible()) {
            const QString path = chooseFile(false);
            if (path.isEmpty()) return;
            QByteArray bytes;
            QString reason;
            // The file is read completely, up to the text limit, before the service is called, so
            // an unreadable or oversized file never begins an import.
            if (fileread::readWholeFile(path, fileread::kTextLimit, bytes, &reason) != fileread::Status::Ok)
                return tell({{}, "Cannot open file \"" + path + "\": " + reason + "."});
            refusal =
                service.importText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        } else {
            refusal = service.importText(defaultChartBig5());
        }
    } catch (...) {
        // The service rolled the books back to the earlier chart: show that chart again.
        loadAccountTrees();
        // Set after the reload as on success, so the first tab is in front even when the import
        // fails.
        accPageControl->setCurrentIndex(0);
        // Thrown on after the repair of the display, so the caller still learns of the failure.
        throw;
    }
    // A refusal is a normal answer, not an exception: the user is told why and the trees are not
    // rebuilt.
    if (refusal) return tell(*refusal);
    loadAccountTrees();
    accPageControl->setCurrentIndex(0);
}

void TAccCatForm::setPrintPreview(std::function<void(const QString&, StringGrid&)> preview) {
    printPreview = std::move(preview);
    // An empty function turns printing off again, so the command is enabled exactly while there is
    // a preview to call.
    command("printAction")->setEnabled(static_cast<bool>(printPreview));
}

void TAccCatForm::printActionExecute() {
    const std::vector<QString> rows = service.printRows();
    // An earlier print left row 0 fixed; it is released before the grid is resized and fixed again
    // once the rows are filled.
    grid->setFixedRows(0);
    grid->setColCount(1);
    // One row more than the chart has lines, for the title. Three lines give four rows, with the
    // title in row 0 and the accounts in rows 1 to 3.
    grid->setRowCount(static_cast<int>(rows.size()) + 1);
    grid->setCells(0, 0, message("29"));
    grid->setColWidths(0, 680);
    for (size_t i = 0; i < rows.size(); i++) grid->setCells(0, static_cast<int>(i) + 1, rows[i]);
    grid->setFixedRows(1);
    if (printPreview) printPreview(caption(), *grid);
}

void TAccCatForm::initButtonClick() {
    const OpeningTexts texts{message("24"), message("25"), message("26"), message("27"), message("28")};
    // The opening balances start from what the page shows now, including changes that have not
    // been saved yet.
    SettingsPage page = settingsPage();
    if (runOpeningBalances(this, db_, page, texts)) {
        initButton->hide();
        // Closing the window saves what the fields show, so the voucher number must follow the
        // page here, or the old number would be written back.
        generalLedger->setText(page.generalLedger);
    }
}

void TAccCatForm::helpActionExecute() {
    const QString page = dataFolder + "/help/account.htm";
    // Without a data folder the path would begin at the root of the drive, so that case is ruled
    // out first. A missing help page is passed over silently.
    if (!dataFolder.isEmpty() && QFileInfo::exists(page)) openDocument(page);
}

// Saves the settings page and returns whether the window may close. The notice and the decision
// are separate: a message can be shown and the window still close, because keepOpen alone holds
// it.
bool TAccCatForm::FormClose() {
    const SettingsWrite written = service.writeSettings(settingsPage());
    if (written.notice) tell(*written.notice);
    return !written.keepOpen;
}

void TAccCatForm::done(int result) {
    // Closing is the default: if FormClose ends in an exception that handlerGuard handles, the
    // value stays true and the user is not shut in the window.
    bool close = true;
    // Saving comes before the base class ends the dialog, while the window can still stay open and
    // its fields can still be corrected.
    handlerGuard([&] { close = FormClose(); });
    if (!close) {
        setModalResult(mrNone);  // the close is called off: the page can be corrected
        return;
    }
    TSForm::done(result);
}
