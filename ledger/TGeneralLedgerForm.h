// "傳票": the voucher entry form. One form enters a series of new vouchers, corrects one stored voucher,
// enters the opening balances, and works unseen for the importers, which fill its controls and call
// saveVoucher. The checks and the storing live in VoucherSaveService; this form holds the grid keys, the
// account lookup in the category tabs, the line commands and the totals.
//
// Transactions: the form never commits a refused voucher. saveActionExecute commits after each stored
// voucher; closing writes the column widths back and commits. While the form is not showing (a worker) it
// changes no focus. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "CategoryTabs.h"
#include "records.h"
#include "stringgrid.h"
#include "TSForm.h"
#include "voucher_save.h"

class VoucherPictureStore;
class Scanner;
namespace report {
class ReportPrinters;
}

class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class ShellOpener;
class TPrintPreviewUForm;
class QFont;

// The lines a text takes in a column `width` pixels wide in `font`: broken at word boundaries where it can,
// anywhere else (Chinese text breaks between any two characters); at least one line.
QStringList wrapText(const QString& text, const QFont& font, int width);

class TGeneralLedgerForm : public TSForm {
    Q_OBJECT
  public:
    // db: the books' database (commits and rollbacks); shell: the help page opener (the desktop's when null).
    TGeneralLedgerForm(QWidget* owner, orvex::dbDatabase& db, ShellOpener* shell = nullptr);

    // The category tabs (every opener calls loadAccountGrids right after construction).
    void loadAccountGrids() { accPageControl->loadAccountGrids(); }
    StringGrid* activeAccountGrid() const { return accPageControl->activeAccountGrid(); }

    // Recomputes the three totals from the grid.
    void updateTotals();
    // Checks and stores the voucher (no commit); true when it was stored.
    bool saveVoucher();
    // Fills the form with a stored voucher for its correction, as the voucher list does.
    void loadVoucher(orvex::dbReference<GeneralLedger> voucher);

    // Handlers.
    void saveActionExecute();
    void closeActionExecute();
    void helpActionExecute();
    void headerPanelResize();
    void gridKeyDown(int& key, Qt::KeyboardModifiers shift);
    void gridSelectCell(int col, int row, bool& canSelect);
    void gridSetEditText(int col, int row, const QString& text);
    void assetDblClick(StringGrid& clicked);
    void addRowButtonClick();
    void insertLineClick();
    void removeLineClick();
    void copyLineClick();
    void pasteLineClick();
    void copyOneClick();
    void pasteOneClick();
    void PopupMenu1Popup();
    void gridMouseDown(const QPoint& viewportPos, bool onTitleRow);
    void descriptionActionExecute();
    // Printing: F11 prints the voucher through the report template when "<DataFolder>/fr/
    // TGeneralLedgerForm.fr3" exists, else through the built-in page that drawVoucher fills; Ctrl+Alt+F
    // designs the template.
    void printActionExecute();
    void frActionExecute();
    // Fills the print dialog's headers (company, caption, then number, date and remark) and table (the
    // lines, long descriptions wrapped at the description column, a dash row and the totals). After the
    // dialog's newPage() each call adds a section of its own.
    void drawVoucher(TPrintPreviewUForm& preview);
    // Seam: shows the filled print dialog (modally by default).
    std::function<void(TPrintPreviewUForm&)> showPrintDialog;

    QLineEdit* id;
    QDateEdit* transDate;
    QLineEdit* transTime;
    QLineEdit* remark;
    Panel* headerPanel;
    StringGrid* grid;
    QLabel* totalDebit;
    QLabel* totalCredit;
    QLabel* balance;
    CategoryTabs* accPageControl;
    Panel* imagePanel;
    Button* addRowButton;
    Button* BitBtn4;
    Button* helpButton;
    Button* BitBtn1;
    Button* BitBtn2;
    Button* YesButton;
    Button* NoButton;
    QLineEdit* debit;
    QLineEdit* credit;
    StringGrid* tmp;
    QPlainTextEdit* memo;
    QMenu* PopupMenu1;
    QAction* insertLine;
    QAction* removeLine;
    QAction* copyLine;
    QAction* pasteLine;
    QAction* copyOne;
    QAction* pasteOne;
    QAction* saveAction;

    // Templates: F5 stores the grid, F6 picks one from the list, F8 reloads the last one and, for at most two
    // lines, asks one amount and saves the voucher.
    void saveSampleActionExecute();
    void useSampleActionExecute();
    void usePreviousSampleExecute();
    // Loads lastTemplate into the form; a template deleted since it was picked clears lastTemplate instead.
    void applyTemplate();
    orvex::oid_t lastTemplate = 0;
    QString lastTemplateName;

    // Pictures: the store of the voucher's picture file (none: files are left alone). The form does not own
    // it. commitVoucher commits a stored voucher and then puts its picture file in place; the importers call
    // it after saveVoucher as the save action does.
    void setPictureStore(VoucherPictureStore* store);
    VoucherPictureStore* pictureStore() const { return pictureFiles_; }
    void commitVoucher();
    // The scanner and the printers the picture dialog uses (none: a click on the picture does nothing).
    void setPictureDevices(Scanner* scanner, report::ReportPrinters* printers);
    // Ctrl+S shows or hides the picture panel; a click on the picture opens the picture dialog.
    void scanActionExecute();
    void ImageClick();
    QLabel* Image = nullptr;

    orvex::dbReference<GeneralLedger> editedVoucher;
    bool closeAfterSave = false;
    int currentRow = 1;
    int currentCol = 0;
    // The copy buffers keep the cells' wide text as it was.
    std::array<QString, 5> copiedLine;
    QString copiedCell;

  protected:
    void formShow() override;
    void formClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The unbalanced amount of the balance caption; throws EConvertError when the caption does not read.
    long double unbalanced() const;
    // The sum typed into a debit or credit cell. A text that does not read shows the form's conversion
    // message ("「12,50」不是有效的數值.") and stops the grid key; a sum beyond the largest amount shows the
    // limit's message and stops it too. Either way the cell keeps its text.
    long double amountOfCell(const QString& text);
    std::vector<VoucherRow> lineRows() const;
    void fillAccount(int row, const QString& code, const QString& name);
    void defaultDescription(int row);
    void takeHighlighted(int row);
    void nextLine(int row);
    bool lineGuard() const { return currentRow >= 1 && currentRow < grid->rowCount(); }
    void focusIfShowing(QWidget* w);
    void clearRow(int row);
    static void scrollIntoView(StringGrid& g, int row);

    orvex::dbDatabase& db_;
    ShellOpener* shell_;
    KeepPictures pictures_;
    VoucherPictureStore* pictureFiles_ = nullptr;
    Scanner* scanner_ = nullptr;
    report::ReportPrinters* printers_ = nullptr;
    void buildPicturePanel();
    void showPicture();
    void showPicturePanel();
};
