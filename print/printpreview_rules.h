// The rules of the print dialog without its widgets: sections of header lines and tables, the built-in
// page, the values a report receives, templates and their print formats, the export table and the print.
//
// A print command hands header lines and a table; after newPage() the next headers or table start a section
// of their own, on a new page; without it a second call replaces the first. All sections print on one
// orientation: the caller's, else landscape when the first section's column widths add up to more than 700
// (unless a template prints for a bound form). The built-in page prints the header lines above a cross-tab
// of the table; a template file "<DataFolder>/fr/<name>[n].fr3" replaces it when one exists for the chosen
// print format. A template that cannot be read is named in a message and never written over; the built-in
// page prints instead.
//
// The form (TPrintPreviewUForm) shows what this class returns; tests call it directly. Plain data apart
// from the seams it is handed. GUI thread only.
#pragma once

#include "grid_rows.h"
#include "report_export.h"
#include "report_model.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A table as the dialog keeps it: cells by row, column widths in grid pixels, and the fixed-row count. The
// rows after those in `cells` may come from a shared source (a long list's rows, made when read).
struct ReportTable {
    int fixedRows = 1;
    std::vector<std::vector<QString>> cells;  // [row][col]
    std::shared_ptr<const GridRows> rows;     // the rows after `cells`, when set
    std::vector<int> widths;

    int rowCount() const { return static_cast<int>(cells.size()) + (rows ? rows->rowCount() : 0); }
    int colCount() const { return static_cast<int>(widths.size()); }
    QString cell(int col, int row) const;
    int widthSum() const;
};

// The values of a bound form's controls, by control name, as the report reads them.
struct BoundFormValues {
    std::function<std::optional<QString>(const QString& name)> text;
    std::function<QImage(const QString& name)> picture;
    QStringList fieldNames;  // the names the designer offers, in owned order
};

class PrintPreviewRules {
public:
    struct Section {
        QString header1, header2, header3;
        std::optional<ReportTable> table;
        int lastTextColumn = -1;
    };

    PrintPreviewRules();

    // --- what callers hand over
    void setReportHeaders(const QString& h1, const QString& h2, const QString& h3);
    // Copies the table and binds the copy (4.110's copy and bind steps).
    void copyGridToReport(const ReportTable& table, int lastTextColumn);
    // Binds a table as given (lastTextColumn becomes the last column's index when -1). Column 0 narrower
    // than 5 becomes 0 wide.
    void bindReportGrid(ReportTable table, int lastTextColumn);
    // The table of the current section, as a caller set it directly (its last text column stays -1).
    void setDataTable(std::optional<ReportTable> table);
    // The last section's table as the dialog's members hold it now (a grid the caller set or changed
    // directly); starts no section. With `bind` the bind rules apply (last text column, column 0).
    void syncTable(std::optional<ReportTable> table, int lastTextColumn, bool bind);
    void newPage();
    void setOrientation(bool landscape) { orientation_ = landscape; }

    QString templateName;
    QString barcodeText;
    QString dataFolder;
    std::optional<BoundFormValues> boundForm;
    int printFormat = 0;  // 0..4

    const std::vector<Section>& sections() const { return sections_; }
    bool hasTable() const;
    const Section& current() const { return sections_.back(); }

    // --- the report
    static report::Report builtInPage();
    report::Report& layout() { return report_; }
    const report::Report& layout() const { return report_; }
    const QStringList& fields() const { return fields_; }
    bool designFieldsAdded() const { return designFieldsAdded_; }
    bool landscape() const;
    QString templatePath(const QString& name, int format) const;

    // What FormShow does before preparing: loads the template of the chosen print format, or converts the
    // bound form once (by calling convertForm on the layout). Returns a message to show (a template that
    // cannot be used), else an empty text.
    QString loadForShow(const std::function<void(report::Report&)>& convertForm);
    // Lays out every section on the chosen orientation.
    report::PreparedPages prepare();
    const report::PreparedPages& prepared() const { return prepared_; }

    // --- templates: Ctrl+Alt+F on the current table and bound form. Fills the field list once, saves the
    // current layout as the template when the file is missing, loads it, lets `design` edit it and saves it
    // again (as the designer saves when it closes). Returns a message to show, empty when designed; a file
    // that is not a usable template is refused and left as it is.
    QString designTemplate(const QString& name,
                           const std::function<void(report::Report&, const QStringList& fields, const QString& path)>& design);
    // A template file that was found unusable in this dialog; never written.
    const QString& unusableTemplate() const { return unusable_; }

    // --- export (4.113 steps 5 and 6, one section after another)
    report::ExportTable exportTable() const;
    // The table rows the export reports (every section's rows but its title row).
    int exportedRecordCount() const;

    // --- print: the barcode text goes to "barcode" or else "BarCode1".
    void applyBarcode();

private:
    Section& editable();
    report::Report orientedLayout() const;

    std::vector<Section> sections_;
    bool newPagePending_ = false;
    std::optional<bool> orientation_;
    report::Report report_;
    bool builtIn_ = true;          // the layout is the built-in page (with converted controls, maybe)
    bool formConverted_ = false;   // the bound form's controls were added once
    bool designFieldsAdded_ = false;
    QStringList fields_;
    QString unusable_;
    report::PreparedPages prepared_;
};

// The provider of one section's values to a report.
class SectionValues : public report::ValueProvider {
public:
    SectionValues(const PrintPreviewRules::Section& section, const std::optional<BoundFormValues>& form)
        : s_(section), form_(form) {}
    std::optional<QString> value(const QString& name, int record) override;
    int recordCount(const QString& dataSet) override;
    bool crossTab(const QString& name, report::CrossTabData& out) override;
    QImage picture(const QString& name) override;

private:
    const PrintPreviewRules::Section& s_;
    const std::optional<BoundFormValues>& form_;
};
