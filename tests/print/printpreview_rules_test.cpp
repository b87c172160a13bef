// The print dialog's rules without a window: what the built-in page prints, sections, values, export table.
#include "printpreview_rules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

using namespace report;

namespace {

// A table with a title row and `rows` data rows; cell (c, r) reads "r<r>c<c>", the titles "T<c>".
ReportTable table(std::vector<int> widths, int rows, int fixedRows = 1) {
    // Only the fixedRows field depends on that argument. The cells are the same for 0 and 1, so a
    // case can switch the bold title row without changing any text.
    ReportTable t;
    t.fixedRows = fixedRows;
    t.widths = widths;
    // Runs to rows inclusive, because row 0 holds the titles: 3 data rows make 4 rows in all, and
    // 0 leaves the titles alone.
    for (int r = 0; r <= rows; ++r) {
        std::vector<QString> row;
        for (size_t c = 0; c < widths.size(); ++c)
            row.push_back(r == 0 ? QStringLiteral("T%1").arg(c) : QStringLiteral("r%1c%2").arg(r).arg(c));
        t.cells.push_back(row);
    }
    return t;
}

// The result points into the pages passed in, so they must outlive it, and it is null when no item
// was made for the cell. Row 0 is the title row. With several sections the first match wins, as
// row numbers start again in each.
const PreparedItem* cell(const PreparedPages& pages, int row, int col) {
    for (const auto& p : pages.pages)
        for (const auto& item : p.items)
            if (item.row == row && item.column == col) return &item;
    return nullptr;
}

// Collects the three header lines of the built-in page in item order. An empty header line still
// counts, as an empty text, so an empty result means that the page has no header items at all.
std::vector<QString> headerTexts(const PreparedPage& page) {
    std::vector<QString> out;
    for (const auto& item : page.items)
        if (item.objectName == "ArrayDSbankAddress" || item.objectName == "Memo2" || item.objectName == "Memo3")
            out.push_back(item.text);
    return out;
}

}  // namespace

TEST(PrintPreviewRules, BuiltInPageCells) {
    struct Case {
        const char* what;
        std::vector<int> widths;
        // Columns after this index print right-aligned, so 0 keeps only column 0 on the left. -1
        // is a special case: it makes every column left, not every column right.
        int last;          // -2: the table set directly (no bind)
        int fixedRows;
        int col, row;
        bool printed;      // a cell item exists
        QString text;
        bool right, bold;
    };
    // The narrow widths have two separate limits. Column 0 disappears below 5, with no item made,
    // whereas a later column of width 2 keeps its item and frame but loses its text, which comes
    // back at 3.
    const std::vector<Case> cases = {
        {"last -1: every column left", {50, 80, 80}, -1, 1, 2, 1, true, "r1c2", false, false},
        {"last 0: later columns right", {50, 80, 80}, 0, 1, 2, 1, true, "r1c2", true, false},
        {"last 0: column 0 left", {50, 80, 80}, 0, 1, 0, 1, true, "r1c0", false, false},
        {"a table set directly prints left", {50, 80, 80}, -2, 1, 2, 1, true, "r1c2", false, false},
        {"column 0 of width 4 becomes 0 wide", {4, 80}, 0, 1, 0, 1, false, "", false, false},
        {"column 0 of width 5 prints", {5, 80}, 0, 1, 0, 1, true, "r1c0", false, false},
        {"width 2 prints blank", {50, 2}, 0, 1, 1, 1, true, "", true, false},
        {"width 3 prints its text", {50, 3}, 0, 1, 1, 1, true, "r1c1", true, false},
        {"one fixed row prints bold", {50, 80}, 0, 1, 1, 0, true, "T1", true, true},
        {"no fixed row: nothing bold", {50, 80}, 0, 0, 1, 0, true, "T1", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintPreviewRules rules;
        rules.setReportHeaders("公司", "標題", "");
        // The direct way passes no last column, and its cells print left as with -1.
        if (c.last == -2)
            rules.setDataTable(table(c.widths, 3, c.fixedRows));
        else
            rules.copyGridToReport(table(c.widths, 3, c.fixedRows), c.last);
        const PreparedPages pages = rules.prepare();
        const PreparedItem* item = cell(pages, c.row, c.col);
        // Compares presence both ways, so a cell printed by mistake fails as well. For a cell
        // rightly absent the loop goes on before the pointer is used.
        ASSERT_EQ(item != nullptr, c.printed);
        if (!item) continue;
        EXPECT_EQ(item->text, c.text);
        EXPECT_EQ(item->hAlign == HAlign::Right, c.right);
        EXPECT_EQ(item->font.bold, c.bold);
        EXPECT_EQ(item->rect.height(), 22);
        EXPECT_EQ(item->frame, FrameAll);
        // Widths pass to the page unscaled, even one of 2 whose text is blanked.
        EXPECT_EQ(item->rect.width(), c.widths[c.col]);
    }
}

TEST(PrintPreviewRules, OrientationFromWidthsCallerOrTemplate) {
    struct Case {
        const char* what;
        std::vector<int> widths;
        std::optional<bool> caller;
        bool templateForForm;
        bool landscape;
    };
    // The limit is on the sum of the widths: 300 + 400 = 700 still fits portrait, 301 + 400 = 701
    // does not. The later cases use 701 again to show what overrides it, and a width of 100 for a
    // landscape that the table alone would not ask for.
    const std::vector<Case> cases = {
        {"700 stays portrait", {300, 400}, {}, false, false},
        {"701 turns landscape", {301, 400}, {}, false, true},
        {"the caller's portrait wins", {301, 400}, false, false, false},
        {"the caller's landscape wins", {100}, true, false, true},
        {"a template for a bound form keeps the layout's", {301, 400}, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintPreviewRules rules;
        rules.copyGridToReport(table(c.widths, 2), -1);
        if (c.caller) rules.setOrientation(*c.caller);
        // Both are set together, the template name and the bound form, and with them a table of
        // 701 no longer turns the page.
        if (c.templateForForm) {
            rules.templateName = "TLedgerReporttForm";
            rules.boundForm = BoundFormValues{};
        }
        const PreparedPages pages = rules.prepare();
        ASSERT_EQ(pages.count(), 1);
        EXPECT_EQ(pages.pages[0].landscape, c.landscape);
        EXPECT_EQ(pages.pages[0].width > pages.pages[0].height, c.landscape);
        // The header lines span the printable width of the page as printed.
        for (const auto& item : pages.pages[0].items)
            if (item.objectName == "Memo2") {
                // The page's width less a margin of 10 mm on either side. In landscape the lines
                // must therefore grow with the page. The tolerance is for the fractions that
                // millimetres leave in page units.
                EXPECT_NEAR(item.rect.width(), pages.pages[0].width - 2 * mmToUnits(10), 0.01);
            }
    }
}

TEST(PrintPreviewRules, SectionsStartOnNewPagesAndASecondCallReplaces) {
    PrintPreviewRules rules;
    rules.setReportHeaders("公司", "第一", "");
    rules.copyGridToReport(table({50, 80}, 2), -1);
    // Without newPage the second call replaces the first.
    rules.setReportHeaders("公司", "第一之二", "");
    // Replaces the table of 2 rows as well as its widths. With its titles this one has 51 rows,
    // enough to run on to a second page.
    rules.copyGridToReport(table({60, 90}, 50), -1);
    // Closes the section. From here on the headers and the table go into a new one and no longer
    // replace the first.
    rules.newPage();
    rules.setReportHeaders("公司", "第二", "");
    rules.copyGridToReport(table({70, 100, 100}, 3), 0);
    ASSERT_EQ(rules.sections().size(), 2u);

    const PreparedPages pages = rules.prepare();
    ASSERT_EQ(pages.count(), 3);  // 51 rows: 43 + 8; then the second section on a page of its own
    EXPECT_EQ(headerTexts(pages.pages[0]), (std::vector<QString>{"公司", "第一之二", ""}));
    // Header lines print on a section's first page only, so the page that continues the table has
    // none.
    EXPECT_TRUE(headerTexts(pages.pages[1]).empty());
    EXPECT_EQ(headerTexts(pages.pages[2]), (std::vector<QString>{"公司", "第二", ""}));
    EXPECT_EQ(pages.pages[1].tableRows().size(), 8u);
    // Row numbers start again at 0 in each section: the title row and three data rows.
    EXPECT_EQ(pages.pages[2].tableRows(), (std::vector<int>{0, 1, 2, 3}));
    // Each section keeps its own alignment.
    bool right = false;
    // The flag stays false if the cell is not found, so a missing cell fails too. The first
    // section was bound with -1, so a right-aligned cell here can only come from this section's
    // own last column of 0.
    for (const auto& item : pages.pages[2].items)
        if (item.row == 1 && item.column == 2) right = item.hAlign == HAlign::Right;
    EXPECT_TRUE(right);
    // A trailing newPage with nothing after it adds no section.
    rules.newPage();
    // Still the two pages of the first section and the one of the second.
    EXPECT_EQ(rules.prepare().count(), 3);
}

TEST(PrintPreviewRules, ValuesAnsweredToReports) {
    PrintPreviewRules::Section s;
    s.header1 = "公司";
    s.table = table({50, 80, 80}, 3);
    std::optional<BoundFormValues> form = BoundFormValues{};
    // The form answers "header1" too, a name the section also knows. Without that overlap the
    // order of the two sources would not be tested.
    form->text = [](const QString& name) -> std::optional<QString> {
        if (name == "header1" || name == "remark") return QStringLiteral("from the form");
        return std::nullopt;
    };
    SectionValues v(s, form);
    EXPECT_EQ(v.value("header1", 0), "公司");  // the header line is answered first
    // A header line that was never set gives an empty text, not nullopt: the name is known, it
    // just has nothing to print.
    EXPECT_EQ(v.value("header2", 0), "");
    EXPECT_EQ(v.value("Column2", 0), "r1c2");  // record 0 reads grid row 1
    // Records leave out the title row, so record 2 is grid row 3.
    EXPECT_EQ(v.value("Column0", 2), "r3c0");
    EXPECT_EQ(v.value("remark", 0), "from the form");
    // Three ways to miss a column: an index past the last of three, no digits at all, and digits
    // followed by a letter. None may fall back to some column's text.
    EXPECT_EQ(v.value("Column3", 0), std::nullopt);
    EXPECT_EQ(v.value("Column", 0), std::nullopt);
    EXPECT_EQ(v.value("Column01x", 0), std::nullopt);
    // The table has 4 rows, and the title row is not a record.
    EXPECT_EQ(v.recordCount("ArrayDS"), 3);
    EXPECT_EQ(v.recordCount("Other"), 0);

    PrintPreviewRules::Section empty;
    std::optional<BoundFormValues> none;
    SectionValues nothing(empty, none);
    CrossTabData out;
    // False tells the caller that there is no table to lay out, and out is then not to be used.
    EXPECT_FALSE(nothing.crossTab("Cross1", out));
    // With no rows at all the count is 0; taking off a title row must not make it negative.
    EXPECT_EQ(nothing.recordCount("ArrayDS"), 0);
}

// The headers do not depend on a table: the page is made with its three lines and simply has no
// table rows.
TEST(PrintPreviewRules, WithoutATableOnlyTheHeadersPrint) {
    PrintPreviewRules rules;
    rules.setReportHeaders("公司", "標題", "2026/12/31");
    const PreparedPages pages = rules.prepare();
    ASSERT_EQ(pages.count(), 1);
    EXPECT_EQ(headerTexts(pages.pages[0]), (std::vector<QString>{"公司", "標題", "2026/12/31"}));
    EXPECT_TRUE(pages.pages[0].tableRows().empty());
    EXPECT_FALSE(rules.hasTable());
}

TEST(PrintPreviewRules, ExportTable) {
    struct Case {
        const char* what;
        QString h1, h2, h3;
        std::vector<int> widths;
        std::vector<std::vector<QString>> rows;  // expected, first rows only
        std::vector<int> exportWidths;
    };
    // Only header lines with text are written, then two blank rows, and nothing at all when all
    // three are empty. Columns of width 5 or less are left out and the rest move left, with empty
    // cells and zero widths filling the end: 0, 80, 3, 120 becomes 80, 120, 0, 0. This limit is
    // higher than the printed page's, where width 3 still shows its text.
    const std::vector<Case> cases = {
        {"no header lines: the title row first", "", "", "", {50, 80}, {{"T0", "T1"}, {"r1c0", "r1c1"}}, {50, 80}},
        {"header1 and header3: two lines, two blank rows", "公司", "", "期間", {50, 80},
         {{"公司", ""}, {"期間", ""}, {"", ""}, {"", ""}, {"T0", "T1"}}, {50, 80}},
        {"width 5 is left out, width 6 kept", "", "", "", {5, 6, 80}, {{"T1", "T2", ""}}, {6, 80, 0}},
        {"widths 0, 80, 3, 120", "", "", "", {0, 80, 3, 120}, {{"T1", "T3", "", ""}, {"r1c1", "r1c3", "", ""}},
         {80, 120, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintPreviewRules rules;
        rules.setReportHeaders(c.h1, c.h2, c.h3);
        rules.copyGridToReport(table(c.widths, 25), -1);
        const ExportTable t = rules.exportTable();
        // Counts the left-out columns too, so every row keeps the table's full number of cells.
        EXPECT_EQ(t.columns, int(c.widths.size()));
        // The expected rows are only the first few, so the export may have more, but it must not
        // have fewer or the loop would read past its end.
        ASSERT_GE(t.rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(t.rows[i], c.rows[i]) << i;
        EXPECT_EQ(t.widths, c.exportWidths);
        // Data rows only: neither the titles nor the header lines and blank rows count as records.
        EXPECT_EQ(rules.exportedRecordCount(), 25);
    }
}

TEST(PrintPreviewRules, ExportWritesTheSectionsInOrder) {
    PrintPreviewRules rules;
    rules.setReportHeaders("公司", "甲", "");
    rules.copyGridToReport(table({50, 80}, 1), -1);
    rules.newPage();
    rules.setReportHeaders("公司", "乙", "");
    rules.copyGridToReport(table({50, 80, 90}, 2), -1);
    const ExportTable t = rules.exportTable();
    // The widest section sets the number of columns: 2 and 3 give 3.
    EXPECT_EQ(t.columns, 3);
    std::vector<QString> first;
    for (const auto& row : t.rows) first.push_back(row[0]);
    EXPECT_EQ(first, (std::vector<QString>{"公司", "甲", "", "", "T0", "r1c0", "公司", "乙", "", "", "T0", "r1c0", "r2c0"}));
    // The records of both sections are added up, 1 + 2.
    EXPECT_EQ(rules.exportedRecordCount(), 3);
}

namespace {

// The data rows of table() made on demand, counting the rows asked for.
class MadeRows : public GridRows {
public:
    MadeRows(int columns, int rows) : columns_(columns), rows_(rows) {}
    int rowCount() const override { return rows_; }
    // Here row 0 is the first data row, while table() has its titles there, hence the row + 1:
    // source row 29 reads "r30", as in the copied table. Counting on column 0 alone makes a row
    // read across count once.
    QString cell(int col, int row) const override {
        if (col == 0) asked++;
        return col < columns_ ? QStringLiteral("r%1c%2").arg(row + 1).arg(col) : QString();
    }
    // Mutable because cell() is const and still has to count.
    mutable int asked = 0;

private:
    int columns_, rows_;
};

}  // namespace

// A table whose rows come from a source exports, prints and counts as the same table copied, section
// headers and left-out narrow columns included; its rows are made only as the writer takes them, and the
// written files hold them all.
TEST(PrintPreviewRules, RowsFromASourceExportAsTheCopiedTable) {
    // The column of width 3 in the middle is left out of the export but printed on the page, so
    // both ways of reading the source meet a narrow column.
    const std::vector<int> widths = {50, 3, 80};
    PrintPreviewRules copied, shared;
    for (PrintPreviewRules* rules : {&copied, &shared}) {
        rules->setReportHeaders("公司", "甲", "");
        rules->copyGridToReport(table({50, 80}, 2), -1);
        rules->newPage();
        rules->setReportHeaders("公司", "乙", "");
    }
    copied.copyGridToReport(table(widths, 30), -1);
    // Only the title row is held in the table; the source attached below supplies the rows after
    // it.
    ReportTable titles = table(widths, 0);
    auto rows = std::make_shared<MadeRows>(3, 30);
    titles.rows = rows;
    shared.copyGridToReport(titles, -1);
    // The held title row and the source's 30 rows count together.
    ASSERT_EQ(titles.rowCount(), 31);
    // Table row 30 is row 29 of the source. Reading column 2 leaves the counter alone, so the
    // check for 0 further down still holds.
    EXPECT_EQ(titles.cell(2, 30), "r30c2");
    EXPECT_EQ(shared.exportedRecordCount(), copied.exportedRecordCount());

    const ExportTable expected = copied.exportTable();
    const ExportTable made = shared.exportTable();
    EXPECT_TRUE(made.rows.empty());  // nothing made ahead
    // Has to come before the loop and the writers below, which do ask for rows. Up to here,
    // counting records and building the export table have taken none.
    EXPECT_EQ(rows->asked, 0);
    ASSERT_EQ(made.rowCount(), expected.rowCount());
    EXPECT_EQ(made.widths, expected.widths);
    for (int r = 0; r < expected.rowCount(); ++r) EXPECT_EQ(made.row(r), expected.row(r)) << r;
    // Comparing whole outputs also covers the section headers, the blank rows and the left-out
    // column in each format.
    EXPECT_EQ(csvBytes(made), csvBytes(expected));
    EXPECT_EQ(htmlBytes(made), htmlBytes(expected));
    EXPECT_EQ(rtfBytes(made), rtfBytes(expected));
    // Equal outputs could both lack the rows, so the last one is looked for by its text.
    EXPECT_TRUE(csvBytes(made).contains("r30c2"));

    // The printed table holds the same cells.
    const PreparedPages a = copied.prepare(), b = shared.prepare();
    ASSERT_EQ(a.count(), b.count());
    for (int p = 0; p < a.count(); ++p) {
        // Checked before the items are compared by index, as a shorter list would be read past its
        // end.
        ASSERT_EQ(a.pages[p].items.size(), b.pages[p].items.size()) << p;
        for (size_t i = 0; i < a.pages[p].items.size(); ++i) EXPECT_EQ(a.pages[p].items[i].text, b.pages[p].items[i].text);
    }
}

// A workbook holds at most 65536 rows: a longer made table is refused before any of its rows is made.
TEST(PrintPreviewRules, AWorkbookTooLongIsRefusedBeforeItsRowsAreMade) {
    ExportTable t;
    t.columns = 2;
    int made = 0;
    // Only the count is given and no rows are held, so the writer can compare 70000 with its limit
    // without calling madeRow.
    t.madeRows = 70000;
    t.madeRow = [&](int r) {
        made++;
        return std::vector<QString>{QString::number(r), QStringLiteral("x")};
    };
    // The process id keeps test runs at the same time from sharing a file, which would upset the
    // check that none exists.
    const QString path = QDir::temp().filePath(QStringLiteral("export-too-long-%1.xls").arg(QCoreApplication::applicationPid()));
    const QString error = writeExport(path, t, ExportKind::Xls);
    EXPECT_TRUE(error.contains("65536")) << error.toStdString();
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(PrintPreviewRules, BarcodeTextGoesToTheFirstBarcodeByName) {
    // The name is matched without regard to case and may have more after it, as "BarCode1" shows.
    // A barcode under another name keeps its text, although it is the only one on the page.
    for (const char* name : {"barcode", "BarCode1", "Other"}) {
        SCOPED_TRACE(name);
        PrintPreviewRules rules;
        ReportObject bar;
        bar.kind = ObjectKind::Barcode;
        bar.name = name;
        bar.text = "old";
        rules.layout().pages.front().bands.front().objects.push_back(bar);
        rules.barcodeText = "A-001";
        rules.applyBarcode();
        // findObject is dereferenced unchecked, which holds because the object was added under
        // this very name.
        EXPECT_EQ(rules.layout().findObject(name)->text, QString(name) == "Other" ? "old" : "A-001");
    }
}
