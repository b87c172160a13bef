// "快速加入表": the quick-entry cash book. The user chooses one account and keys rows against it, each a
// counter-account, a date, a description and a payment or a deposit; F4 stores every row as a voucher of two
// lines. The sheet shows the account's opening balance and a running balance, and can be printed, written to
// a workbook and filled from one. The rules live in quickentry (quick_entry.h); this form holds the grid
// keys, the account lookup in the category tabs, the row commands and the file commands.
//
// Transactions: the save commits once for all rows or rolls everything back; closing writes the column widths
// back and commits. GUI thread only.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "CategoryTabs.h"
#include "quick_entry.h"
#include "records.h"
#include "stringgrid.h"
#include "TSForm.h"

class QLabel;
class QLineEdit;
class QMenu;
class ShellOpener;
namespace report {
class ReportPrinters;
}

class TQuickForm : public TSForm {
    Q_OBJECT
  public:
    // db: the books; shell: opens help pages and exported files (the desktop's when null); printers: the
    // print dialog's printers (the system's when null).
    TQuickForm(QWidget* owner, orvex::dbDatabase& db, ShellOpener* shell = nullptr,
               report::ReportPrinters* printers = nullptr);

    void loadAccountGrids() { accPageControl->loadAccountGrids(); }
    StringGrid* activeAccountGrid() const { return accPageControl->activeAccountGrid(); }

    void updateBalances();

    // Handlers.
    void searchCustomerButtonClick(QObject* sender);
    void gridSelectCell(int col, int row, bool& canSelect);
    void gridMouseDown(const QPoint& viewportPos);
    void gridKeyDown(int& key, Qt::KeyboardModifiers shift);
    void gridSetEditText(int col, int row, const QString& text);
    void assetDblClick(StringGrid& clicked);
    void remarkKeyPress();
    void addRowButtonClick();
    void insertLineClick();
    void removeLineClick();
    void YesActionExecute();
    void NoActionExecute();
    void printActionExecute();
    void exportButtonClick();
    void ImportButtonClick();
    void helpActionExecute();
    void headerPanelResize();

    QLineEdit* account;
    Button* searchCustomerButton;
    QLineEdit* remark;
    QLabel* openBalance;
    QLabel* closeBalance;
    CategoryTabs* accPageControl;
    StringGrid* grid;
    Button* addRowButton;
    QMenu* PopupMenu1;
    QAction* insertLine;
    QAction* removeLine;
    Button* YesButton;
    Button* NoButton;
    Button* printButton;
    Button* helpButton;
    Button* exportButton;
    Button* ImportButton;
    Panel* headerPanel;
    Panel* Panel3;

    // Runs the account picker; the chosen account and its text, none when it was not closed with OK. The
    // default shows TAccSelectForm modally; tests replace it.
    std::function<std::optional<std::pair<orvex::dbReference<AccCat>, QString>>()> pickAccount;

    orvex::dbReference<AccCat> chosenAccount;
    int currentRow = 1;
    orvex::orvexWBuffer textPool;

  protected:
    void formShow() override;
    void formClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::vector<QuickRow> sheetRows() const;
    void clearRow(int row, const QString& text = {});
    void fillAccount(int row, const QString& code, const QString& name);
    void takeHighlighted(int row);
    void dateFillA(int row);
    void dateFillB(int row);
    void nextRow(int row, const char* newRowKey);
    void focusIfShowing(QWidget* w);
    bool rowGuard() const { return currentRow >= 1 && currentRow < grid->rowCount(); }
    static void scrollIntoView(StringGrid& g, int row);

    orvex::dbDatabase& db_;
    ShellOpener* shell_;
    report::ReportPrinters* printers_;
};
