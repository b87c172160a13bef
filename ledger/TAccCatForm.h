// "科目表設定": the chart of accounts window. Eight tabs hold the account trees of the eight categories; the
// buttons add, delete, edit and move accounts and export and import the chart as text; drag and drop gives
// an account a new place; the lower half is the settings page of the books, written back when the window
// closes. Every rule lives in ChartService; the window shows what the service returns and keeps its trees in
// step with the books.
//
// The main window constructs it, calls loadAccountTrees, shows it modally and commits. The start-up of a
// new data set constructs it without showing it, calls importButtonClick (which then loads the default
// chart) and ensureRootAccounts, and commits itself.
//
// Tree nodes show "code name" and hold the code in Qt::UserRole of column 0. Seams: chooseFile (file
// dialogs), openDocument (the help page), and the print preview, which enables F11 once it is installed.
// GUI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <array>
#include <functional>

#include "chart_service.h"
#include "stringgrid.h"
#include "TSForm.h"

class TAccCatForm : public TSForm {
    Q_OBJECT
  public:
    TAccCatForm(QWidget* owner, orvex::dbDatabase& db);

    // The trees from the books (a category whose root is missing shows an empty tree) and the settings page
    // from AccValue.
    void loadAccountTrees();
    // Stores each missing root account with its subtree from the default chart. Does not commit.
    void ensureRootAccounts() { service.ensureRootAccounts(); }

    // The rules the window applies.
    ChartService& chartService() { return service; }

    QTreeWidget* activeTree() const;
    QString activeCategoryName() const;
    // The code a node stands for.
    static int32_t nodeCode(const QTreeWidgetItem* node);

    // Handlers.
    void addAccClick();
    void deleteAccClick();
    void updateAccClick();  // also a double-click in any tree
    void transferButtonClick();
    void exportButtonClick();
    void importButtonClick();
    // The default chart: the text of the hidden memo Memo1 in Big5 with CR LF line breaks.
    std::string defaultChartBig5() const;
    // The tax box's buttons: pick a leaf account with the account picker as the purchase-tax or the sales-tax
    // account; its edit shows the account's code, a blank and its name.
    void selectPTButtonClick();
    void selectSTButtonClick();
    void initButtonClick();  // opening balances through the voucher form
    void printActionExecute();  // F11: fills the print grid and hands it to the print preview
    void helpActionExecute();   // F1
    void closeActionExecute() { setModalResult(mrOk); }  // Esc
    // Drag and drop, shared by the eight trees.
    void assetStartDrag();
    bool assetDragOver(QTreeWidgetItem* target) const;
    void assetDragDrop(QTreeWidgetItem* target);
    // Writes the settings page; false when the window must stay open (a refusal or a conversion error).
    bool FormClose();

    // Seams. chooseFile(save) returns the chosen path or an empty text when cancelled.
    std::function<QString(bool save)> chooseFile;
    std::function<void(const QString& path)> openDocument;
    // Installs the print preview of the chart's rows (caption and grid); F11 is inactive without one.
    void setPrintPreview(std::function<void(const QString& caption, StringGrid& grid)> preview);
    // The folder of the books, where the help pages lie.
    QString dataFolder;

    QTabWidget* accPageControl;
    std::array<QTreeWidget*, 8> trees{};
    QPushButton* initButton;  // "開始值設定", shown only while the books have no voucher
    StringGrid* grid;         // the hidden print grid
    // The settings page.
    QDateEdit* beginDate;
    QLineEdit* generalLedger;
    QCheckBox* showTime;
    QComboBox* dec_len;
    QComboBox* orderMethod;
    QLineEdit* listCount;
    QLineEdit* day;
    QCheckBox* signature;
    QLineEdit* pageHeight;
    QGroupBox* taxBox;
    orvex::dbReference<AccCat> purchaseTaxAccount;
    orvex::dbReference<AccCat> saleTaxAccount;
    QTreeWidgetItem* draggedNode = nullptr;

  protected:
    void done(int result) override;

  private:
    // Shows a notice of the chart window's table.
    void tell(const Notice& notice);
    void pickTaxAccount(orvex::dbReference<AccCat>& account, const char* editName);
    QString message(const char* key) { return translateText(key, ChartService::defaultText(key)); }
    void fillTree(QTreeWidget* tree, const std::vector<ChartEntry>& entries);
    void fillSettings();
    SettingsPage settingsPage() const;

    orvex::dbDatabase& db_;
    ChartService service;
    std::function<void(const QString&, StringGrid&)> printPreview;
};
