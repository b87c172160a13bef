// The account picker.
#include "TAccSelectForm.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QVBoxLayout>

#include "chart_service.h"
#include "convert_error.h"
#include "dialogs.h"
#include "form_layout.h"

using namespace formlayout;

// Shows accounts in tabbed grids and lets the user pick one by double-click, by key or by typing
// part of it. Typed text, whether entered in the search box or in a grid, ends up in the search
// box, whose change signal searches the tabs and moves the highlight. A flag records that the text
// matched nothing and stops a choice by key until it is cleared. A successful choice stores the
// account and its text and closes with OK.
TAccSelectForm::TAccSelectForm(QWidget* owner)
    : TSForm(owner, "TAccSelectForm", "AccSelectForm", [](TSForm& f) {
          f.setCaption("帳戶選擇表格");
          f.resize(900, 640);
          useFormFont(f);
          auto* bar = makeComponent<TitleBar>(f, &f, "sTitleBar1", "TsTitleBar");
          bar->setItems({"帳戶選擇表格"});
          QAction* save = f.addCommand("saveAction", "選擇 F9", Qt::Key_F9,
                                       onForm(f, &TAccSelectForm::saveActionExecute));
          QAction* close = f.addCommand("closeAction", "取消 Esc", Qt::Key_Escape,
                                        onForm(f, &TAccSelectForm::closeActionExecute));
          QAction* help = f.addCommand("helpAction", "說明 F1", Qt::Key_F1, nullptr);
          help->setEnabled(false);
          auto* tabs = CategoryTabs::create(f, &f);
          // Tabs 100 pixels wide where the screen has room for eight of them.
          tabs->setStyleSheet("QTabBar::tab { height: 30px; min-width: 80px; max-width: 100px; }");
          tabs->tabBar()->setExpanding(true);
          tabs->setUsesScrollButtons(false);
          auto* buttons = new QWidget(&f);
          auto* row = new QHBoxLayout(buttons);
          auto* searchLabel = makeComponent<QLabel>(f, buttons, "searchLabel", "TsLabel");
          setCaptionOf(searchLabel, "帳戶編號或名稱 ");
          row->addWidget(searchLabel);
          auto* search = makeComponent<QLineEdit>(f, buttons, "searchKey", "TsEdit");
          search->setMinimumSize(200, 30);
          row->addWidget(search);
          row->addStretch();
          for (auto [name, action] : {std::pair{"YesButton", save}, std::pair{"NoButton", close}}) {
              Button* b = button(f, buttons, name, QRect(), action);
              b->setMinimumSize(140, 44);
              row->addWidget(b);
          }
          auto* layout = new QVBoxLayout(&f);
          layout->addWidget(bar);
          layout->addWidget(tabs, 1);
          layout->addWidget(buttons);
      }) {
    accPageControl = control<CategoryTabs>("accPageControl");
    // Column 0 holds the code and column 1 the name; the search and the choice both read the cells
    // by these positions.
    accPageControl->configure(*this, {{{"1", "帳戶編號"}, {"2", "帳戶名稱"}}, {100, 300}, true});
    accPageControl->onGridDoubleClick = [this](StringGrid& grid) { assetDblClick(grid); };
    searchKey = control<QLineEdit>("searchKey");
    translateText("3", "沒有帳戶符合 ");
    for (int i = 0; i < accPageControl->count(); i++) {
        StringGrid* grid = accPageControl->accountGridAt(i);
        // Enter chooses as F9 does.
        grid->onKeyDown = [this](int& key, Qt::KeyboardModifiers) {
            if (key != Qt::Key_Return) return;
            // The key comes by reference, so zeroing it tells the caller that it has been used.
            key = 0;
            saveActionExecute();
        };
        // Typing goes into the search text; the grid keeps the keyboard for the arrows and Enter.
        grid->installEventFilter(this);
    }
    connect(searchKey, &QLineEdit::textChanged, this, guarded([this](const QString&) { searchKeyChange(); }));
    searchKey->installEventFilter(this);
    // The grids must be filled before the loop below, which can highlight an account only where
    // rows exist below the title.
    loadAccountGrids();
    // Each tab shows its first account highlighted, and the grid of the showing tab has the keyboard.
    for (int i = 0; i < accPageControl->count(); i++) highlightFirstAccount(accPageControl->accountGridAt(i));
    // Tab changes before the window is visible leave the focus alone; formShow sets it then. Later
    // changes include those made by the search itself.
    connect(accPageControl, &QTabWidget::currentChanged, this, [this](int) {
        if (StringGrid* grid = activeAccountGrid(); grid && isVisible()) grid->setFocus(Qt::TabFocusReason);
    });
    setWindowState(windowState() | Qt::WindowMaximized);
}

void TAccSelectForm::highlightFirstAccount(StringGrid* grid) {
    if (grid != nullptr && grid->rowCount() > grid->fixedRows()) grid->selectCell(0, grid->fixedRows());
}

void TAccSelectForm::formShow() {
    if (StringGrid* grid = activeAccountGrid()) grid->setFocus(Qt::OtherFocusReason);
}

void TAccSelectForm::saveActionExecute() {
    if (typedUnmatched_) {
        // The highlighted account is not the one typed: nothing is chosen.
        const QString typed = searchKey->text().trimmed();
        // Clearing runs searchKeyChange, which resets the flag and the colour for an empty text.
        // The typed words are therefore saved first for the message, and the next F9 takes the
        // highlighted account.
        searchKey->clear();
        showInfo(translateText("3", "沒有帳戶符合 ") + typed, this);
        return;
    }
    choose(activeAccountGrid());
}

void TAccSelectForm::assetDblClick(StringGrid& grid) {
    choose(&grid);
}

void TAccSelectForm::searchKeyChange() {
    const QString typed = searchKey->text();
    std::vector<LeafAccount> leaves;
    // Runs parallel to leaves: if the first tab gives three leaves, index 3 is the second tab's
    // first account and its place is (1, 1). A row whose code cannot be read is skipped before
    // either list grows, which keeps them in step.
    std::vector<std::pair<int, int>> places;  // (tab, row) of each leaf
    for (int tab = 0; tab < accPageControl->count(); tab++) {
        const StringGrid* grid = accPageControl->accountGridAt(tab);
        if (grid == nullptr || grid->fixedRows() != 1) continue;  // a tab without accounts
        for (int r = 1; r < grid->rowCount(); r++) {
            LeafAccount leaf;
            try {
                leaf.code = parseInteger(grid->cells(0, r));
            } catch (const EConvertError&) {
                continue;
            }
            leaf.name = grid->cells(1, r);
            leaves.push_back(leaf);
            places.emplace_back(tab, r);
        }
    }
    const int found = ChartService::typedAccount(leaves, typed);
    // Blank text counts as no search, not as a failed one, so it neither colours the box nor
    // blocks a choice.
    typedUnmatched_ = found < 0 && !typed.trimmed().isEmpty();
    searchKey->setStyleSheet(typedUnmatched_ ? "QLineEdit { background: #ffd0d0; }" : QString());
    // Without a match the highlight stays where it was; that is why the flag is needed to keep it
    // from being chosen.
    if (found < 0) return;
    const auto [tab, row] = places[static_cast<size_t>(found)];
    // Switching to another tab moves the keyboard from the search box to that tab's grid. Typing
    // goes on regardless, because the event filter passes the grid's characters back to the search
    // box.
    accPageControl->setCurrentIndex(tab);
    StringGrid* grid = accPageControl->accountGridAt(tab);
    grid->selectCell(0, row);
    grid->scrollTo(grid->currentIndex());
}

bool TAccSelectForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return TSForm::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == searchKey) {
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                handlerGuard([this] { saveActionExecute(); });
                return true;
            // The forwarded event passes through this same filter again with the grid as watched,
            // so moving from the search box also clears the typed text. Home and End are not
            // forwarded and keep their meaning in the text box.
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                // The arrows move in the list while the search text is typed.
                if (StringGrid* grid = activeAccountGrid()) QCoreApplication::sendEvent(grid, event);
                return true;
            default:
                return TSForm::eventFilter(watched, event);
        }
    }
    auto* grid = qobject_cast<StringGrid*>(watched);
    if (grid == nullptr) return TSForm::eventFilter(watched, event);
    // Shift and the keypad still count as plain typing; combinations with Ctrl or Alt are left to
    // the normal handling.
    const bool plain = !(key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    const QString text = key->text();
    // Backspace needs its own branch, as its text is a control character and fails the isPrint
    // test below. On an empty search text nothing changes and no search runs.
    if (plain && key->key() == Qt::Key_Backspace) {
        QString typed = searchKey->text();
        typed.chop(1);
        searchKey->setText(typed);
        return true;
    }
    if (plain && !text.isEmpty() && text.at(0).isPrint()) {
        // Characters are added at the end, wherever the cursor stands in the search box; setText
        // then starts the search through textChanged.
        searchKey->setText(searchKey->text() + text);
        return true;
    }
    switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // A move by the arrows: the highlighted account is the one Enter takes, whatever was typed.
            searchKey->blockSignals(true);
            searchKey->clear();
            searchKey->blockSignals(false);
            typedUnmatched_ = false;
            searchKey->setStyleSheet(QString());
            break;
        default:
            break;
    }
    return TSForm::eventFilter(watched, event);
}

void TAccSelectForm::choose(StringGrid* grid) {
    if (grid == nullptr) return;
    int32_t code;
    try {
        code = parseInteger(grid->cells(0, grid->row()));
    } catch (const EConvertError&) {
        return;  // the title row of an empty tab: nothing to choose
    }
    // The grid holds only text, so the account's reference is looked up by its code. If no leaf
    // has that code, the window stays open and the earlier selection is kept.
    const auto leaf = ChartService::leafByCode(code);
    if (!leaf) return;
    selectedAccount = leaf->ref;
    // Code 1101 with the name Cash gives "1101 Cash".
    selectedAccountText = QString::number(leaf->code) + " " + leaf->name;
    setModalResult(mrOk);
}
