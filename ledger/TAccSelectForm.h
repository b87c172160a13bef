// "帳戶選擇表格": the account picker. The user chooses one leaf account from the eight category tabs; after
// the result OK, selectedAccount names it and selectedAccountText is its code, a blank and its name. A tab
// without accounts chooses nothing: F9 or a double-click there says nothing and the picker stays open. F1
// has no page and stays inactive. It opens with the first account of each tab highlighted and the showing
// tab's grid focused: the arrows move, Enter chooses as F9 does. A code or a fragment of a name typed there
// goes into the search text `searchKey` (also typed into directly), and the first account it names
// (ChartService::typedAccount) is highlighted on its tab; while the text names no account, F9 and Enter
// say so and choose nothing. A move by the arrows clears the search text.
// GUI thread only.
#pragma once

#include "CategoryTabs.h"
#include "records.h"
#include "TSForm.h"

class QLineEdit;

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
    // The search text changed: highlights the first account it names.
    void searchKeyChange();

    QLineEdit* searchKey;

  protected:
    void formShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool typedUnmatched_ = false;  // the search text names no account
    void choose(StringGrid* grid);
    static void highlightFirstAccount(StringGrid* grid);
};
