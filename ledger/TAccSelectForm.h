// "帳戶選擇表格": the account picker. The user chooses one leaf account from the eight category tabs; after
// the result OK, selectedAccount names it and selectedAccountText is its code, a blank and its name. A tab
// without accounts chooses nothing: F9 or a double-click there says nothing and the picker stays open. F1
// has no page and stays inactive. It opens with the first account of each tab highlighted and the showing
// tab's grid focused: the arrows move, Enter chooses as F9 does.
// GUI thread only.
#pragma once

#include "CategoryTabs.h"
#include "records.h"
#include "TSForm.h"

class TAccSelectForm : public TSForm {
    Q_OBJECT
  public:
    // The picker with its tabs filled (the constructor loads them).
    explicit TAccSelectForm(QWidget* owner);

    orvex::dbReference<AccCat> selectedAccount;
    QString selectedAccountText;
    CategoryTabs* accPageControl;

    void loadAccountGrids() { accPageControl->loadAccountGrids(); }
    StringGrid* activeAccountGrid() const { return accPageControl->activeAccountGrid(); }

    // F9: chooses the selected row of the active tab's grid.
    void saveActionExecute();
    // A double-click in a grid: chooses its selected row.
    void assetDblClick(StringGrid& grid);
    // Esc: closes with Cancel; selectedAccount keeps its value.
    void closeActionExecute() { setModalResult(mrCancel); }

  protected:
    void formShow() override;

  private:
    void choose(StringGrid* grid);
    static void highlightFirstAccount(StringGrid* grid);
};
