// TPrintPreviewUForm: "列印報表", the one print, preview and export dialog of every report.
//
// A print command creates it, hands header lines and a table (copyGridToReport, or a grid set as dataGrid),
// for a template also templateName and boundForm, shows it modally and frees it. Showing prepares the
// report into the preview; the top panel prints a page range on a chosen printer, switches the print
// format, and exports the table to a file; Ctrl+Alt+F opens the designer on the template. The rules live
// in PrintPreviewRules; this form only moves the members in and shows what the rules return.
//
// The preview lays out and paints only the pages in view, and a print or a PDF export lays out and paints one
// page at a time with progress (Esc cancels), so a report of tens of thousands of pages needs no more memory
// than a short one.
//
// Seams: the printers (ReportPrinters), the file chooser and shell opener (fileChooser(), shellOpener()),
// the shared dialogs, and the designer run (designRunner). GUI thread only.
#pragma once

#include "printpreview_rules.h"
#include "report_preview.h"
#include "report_printing.h"
#include "TSForm.h"

#include <functional>

class QComboBox;
class QLineEdit;
class QLabel;
class StringGrid;
using TAdvStringGrid = StringGrid;

class TPrintPreviewUForm : public TSForm {
    Q_OBJECT
public:
    explicit TPrintPreviewUForm(QWidget* owner, report::ReportPrinters* printers = nullptr);
    ~TPrintPreviewUForm() override;

    // --- the caller protocol
    void setReportHeaders(const QString& h1, const QString& h2, const QString& h3);
    // Copies the grid (cells, widths, fixed rows, font) and binds the copy. The position arguments of the
    // older form are not used.
    void copyGridToReport(StringGrid* grid, int lastTextColumn);
    void copyGridToReport(int left, int top, StringGrid* grid, int lastTextColumn) {
        copyGridToReport(grid, lastTextColumn);
    }
    void bindReportGrid(TAdvStringGrid* grid, int lastTextColumn);
    // The next headers or table start a section on a new page.
    void newPage();
    void setOrientation(bool landscape);
    // Prepares the preview (with a sender) or only loads the template (without).
    void FormShow(QObject* sender);
    void NoActionExecute();
    void printButtonClick();
    void exportButtonClick();
    void printTypeChange();
    void frActionExecute();
    void designTemplate(const QString& name, TAdvStringGrid* grid, TSForm* form);
    // The preview's own exports of the printed pages.
    void exportPagesPdf();
    void exportPagesXls();

    // --- members callers set directly
    TAdvStringGrid* dataGrid = nullptr;
    QString templateName;
    TSForm* boundForm = nullptr;
    QString barcodeText;

    QString header1() const { return rules_.current().header1; }
    QString header2() const { return rules_.current().header2; }
    QString header3() const { return rules_.current().header3; }
    int lastTextColumn() const { return rules_.current().lastTextColumn; }
    bool designFieldsAdded() const { return rules_.designFieldsAdded(); }
    PrintPreviewRules& rules() { return rules_; }
    const report::Document& prepared() const { return rules_.prepared(); }

    // Test seam: runs the designer on the report instead of showing it.
    std::function<void(report::Report&, const QStringList& fields, const QString& path)> designRunner;

    // Components by name.
    QComboBox* reportPrinter;
    QLineEdit* fromPage;
    QLineEdit* toPage;
    QComboBox* printType;
    Button* exportButton;
    Button* printButton;
    Button* CloseBtn;
    report::PagePreview* frxPreview1;
    TAdvStringGrid* aGrid;
    QLabel* pageLabel;

protected:
    void formShow() override;

private:
    void syncMembers();
    // Prepares the report (with progress once the dialog is shown) and shows it.
    void prepareAndShow();
    void runDesigner(report::Report& report, const QStringList& fields, const QString& path);
    std::optional<BoundFormValues> boundValues() const;

    PrintPreviewRules rules_;
    report::ReportPrinters* printers_;
    TAdvStringGrid* boundGrid_ = nullptr;  // the grid bindReportGrid bound, with its last text column
    int boundLast_ = -1;
};

// A grid's table as plain data.
ReportTable tableOfGrid(const StringGrid& grid);
