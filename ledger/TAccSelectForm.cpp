// The account picker.
#include "TAccSelectForm.h"

#include <QTabBar>
#include <QVBoxLayout>

#include "chart_service.h"
#include "convert_error.h"
#include "form_layout.h"

using namespace formlayout;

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
    accPageControl->configure(*this, {{{"1", "帳戶編號"}, {"2", "帳戶名稱"}}, {100, 300}, true});
    accPageControl->onGridDoubleClick = [this](StringGrid& grid) { assetDblClick(grid); };
    for (int i = 0; i < accPageControl->count(); i++) {
        StringGrid* grid = accPageControl->accountGridAt(i);
        // Enter chooses as F9 does.
        grid->onKeyDown = [this, grid](int& key, Qt::KeyboardModifiers) {
            if (key != Qt::Key_Return) return;
            key = 0;
            choose(grid);
        };
    }
    loadAccountGrids();
    // Each tab shows its first account highlighted, and the grid of the showing tab has the keyboard.
    for (int i = 0; i < accPageControl->count(); i++) highlightFirstAccount(accPageControl->accountGridAt(i));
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
    choose(activeAccountGrid());
}

void TAccSelectForm::assetDblClick(StringGrid& grid) {
    choose(&grid);
}

void TAccSelectForm::choose(StringGrid* grid) {
    if (grid == nullptr) return;
    int32_t code;
    try {
        code = parseInteger(grid->cells(0, grid->row()));
    } catch (const EConvertError&) {
        return;  // the title row of an empty tab: nothing to choose
    }
    const auto leaf = ChartService::leafByCode(code);
    if (!leaf) return;
    selectedAccount = leaf->ref;
    selectedAccountText = QString::number(leaf->code) + " " + leaf->name;
    setModalResult(mrOk);
}
