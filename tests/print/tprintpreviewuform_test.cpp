// The print dialog as its callers and users meet it: export, print, templates and the designer, offscreen.
#include "TPrintPreviewUForm.h"

#include "dialogs.h"
#include "filechooser.h"
#include "form_testing.h"
#include "globals.h"
#include "long_work.h"
#include "ReportDesigner.h"
#include "report_paint.h"
#include "report_template.h"
#include "shell_open.h"
#include "stringgrid.h"
#include "support/all_pages.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QCheckBox>
#include <QPushButton>
#include <QComboBox>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

using namespace report;

namespace {

// Closing the write channel gives the program an end of input, so one that reads standard input,
// as the unescaping script of the RTF check does, stops waiting for more. The exit code is read
// after the wait because it has no meaning while the program runs. A failed check reports the
// program's error output, yet the output is still returned, so the caller's own checks go on and
// show what came back.
QString runTool(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Runs a python script with the file as argv[1]; its output parsed as JSON.
QJsonDocument python(const QString& script, const QString& path) {
    // With -c, Python puts "-c" itself into sys.argv[0], so the path lands in sys.argv[1]. Output
    // that is no JSON gives a null document, whose array or object is empty; the callers' checks
    // on sizes and values then fail without a crash.
    return QJsonDocument::fromJson(runTool("/usr/bin/python3", {"-c", script, path}).toUtf8());
}

// A long list's rows, made when read; the rows read are recorded.
class ReadRows : public GridRows {
public:
    explicit ReadRows(int count) : count_(count) {}
    int rowCount() const override { return count_; }
    // Source rows count from 0 but the texts count from 1, so source row 0 reads "r1c0", the same
    // text grid() writes in its first row below the titles. Column 2 holds amounts instead: row 0
    // gives "1.00".
    QString cell(int col, int row) const override {
        read.insert(row);
        return col == 2 ? QStringLiteral("%1.00").arg(row + 1) : QStringLiteral("r%1c%2").arg(row + 1).arg(col);
    }
    // Mutable because cell() is const and still has to record. A set keeps a row once however
    // often it is painted, so its size is the number of different rows read since the start of a
    // test; the limits checked against it therefore grow from step to step.
    mutable std::set<int> read;

private:
    int count_;
};

// A data folder and language folder of its own; the dialogs, choosers and opener scripted.
class PrintDialogTest : public ::testing::Test {
protected:
    // DataFolder is a global that outlives the test, so it is saved before it is changed and put
    // back in TearDown. The new folder is created empty, without an "fr" folder inside, which the
    // test of the first saved template depends on.
    void SetUp() override {
        savedData_ = DataFolder;
        DataFolder = lang_.root() + "/db";
        QDir().mkpath(DataFolder);
    }
    void TearDown() override { DataFolder = savedData_; }

    // A grid of the given widths: a title row and `rows` rows; cell (c, r) "r<r>c<c>", titles "T<c>".
    StringGrid* grid(std::vector<int> widths, int rows) {
        // The grid is handed to owner_ and not deleted by the tests. Forms are locals of the test
        // bodies, so they are gone before the fixture's owner_ and the grids under it.
        auto* g = new StringGrid(&owner_);
        g->setColCount(int(widths.size()));
        // One row more than asked for, as row 0 carries the titles. With `rows` 0 the title row
        // stands alone, which is how longGrid() starts before it attaches its source.
        g->setRowCount(rows + 1);
        for (size_t c = 0; c < widths.size(); ++c) {
            g->setColWidths(int(c), widths[c]);
            g->setCells(int(c), 0, QStringLiteral("T%1").arg(c));
            for (int r = 1; r <= rows; ++r) g->setCells(int(c), r, QStringLiteral("r%1c%2").arg(r).arg(c));
        }
        return g;
    }

    // A grid showing a million rows of a source: the title row its own, the rows the source's.
    StringGrid* longGrid(const std::shared_ptr<ReadRows>& rows) {
        // Grid row r shows source row r - 1, as row 0 stays with the grid. A million source rows
        // thus make 1,000,001 lines to print, and the last one is source row 999999.
        StringGrid* g = grid({80, 200, 140}, 0);
        g->setRows(rows);
        g->setFixedRows(1);
        return g;
    }
    // The pages of a table of `rows` rows below its title row on the built-in portrait page: 43 rows under
    // the header lines on the first page, 46 on every later one.
    static int tablePages(int rows) { return 1 + (rows + 1 - 43 + 45) / 46; }

    QString templateFile(int format = 0) const {
        // Format 0 has no number in its name, so templateFile() ends in "TLedgerReporttForm.fr3"
        // and templateFile(2) in "TLedgerReporttForm2.fr3". The path is built at the call, after
        // SetUp has moved DataFolder.
        return DataFolder + "/fr/TLedgerReporttForm" + (format ? QString::number(format) : QString()) + ".fr3";
    }

    // SetUp builds DataFolder from this member's root. Members are destroyed in reverse order, so
    // being first it outlasts the widgets and the scripted helpers below it.
    LangFolderScope lang_;
    QString savedData_;
    QWidget owner_;
    ScriptedDialogs dialogs_;
    ScriptedFileChooser chooser_;
    RecordingShellOpener opener_;
    // Takes the address of opener_, so it has to stay declared after it: opener_ is then built
    // first and destroyed last.
    ScopedShellOpener openerInPlace_{&opener_};
};

}  // namespace

// One small table goes out in four formats, and each file is read back by a program other than the
// exporter, so an error in writing cannot be hidden by the same error in reading.
TEST_F(PrintDialogTest, ExportWritesEveryFormatReadableByOtherPrograms) {
    // Columns 0 and 2 are too narrow to be exported. Columns 1 and 3 remain and move to the left,
    // and each exported row is filled up with empty fields to the grid's four columns.
    StringGrid* g = grid({0, 80, 3, 120}, 3);
    // The texts carry what the formats have to escape: a quote and a line break for CSV, "<b>&"
    // for HTML, a comma inside an amount, and Chinese letters for RTF. Index 0 is the title row.
    const QStringList names{"名稱", "現金", "他說 \"好\"\n第二行", "銀行存款"};
    const QStringList amounts{"金額", "1,234.00", "<b>&", "56.00"};
    for (int r = 0; r < 4; ++r) {
        g->setCells(1, r, names[r]);
        g->setCells(3, r, amounts[r]);
    }
    PdfFilePrinters printers;
    TPrintPreviewUForm form(&owner_, &printers);
    form.setReportHeaders("示範有限公司", "", "2026/12/31");
    form.copyGridToReport(g, 1);
    form.FormShow(&form);
    EXPECT_TRUE(form.exportButton->isVisibleTo(&form));
    QTemporaryDir out;

    // The workbook: A1, A2, two empty rows, the titles, the cells, the widths of the kept columns.
    const QString xls = out.path() + "/r.XLS";
    // The answers are laid down before the click, because the export asks for the file name and
    // shows its question within that one call.
    chooser_.answer(xls);
    dialogs_.answerYes();
    form.exportButtonClick();
    ASSERT_TRUE(QFile::exists(xls));
    ASSERT_FALSE(dialogs_.calls.empty());
    // The leading 3 matches the rows of the grid without its title row.
    EXPECT_EQ(dialogs_.calls.back().message, "3資料已成功輸出到, 開啟嗎?");
    ASSERT_EQ(opener_.calls.size(), 1u);
    EXPECT_EQ(opener_.calls[0].kind, QStringLiteral("openFile"));
    EXPECT_EQ(opener_.calls[0].target, xls);
    const auto rows = xlrdRows(xls);
    // Two header lines, two empty rows, the title row and three rows make 8.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], (QStringList{"示範有限公司", "", "", ""}));
    EXPECT_EQ(rows[1], (QStringList{"2026/12/31", "", "", ""}));
    EXPECT_EQ(rows[2], (QStringList{"", "", "", ""}));
    EXPECT_EQ(rows[3], (QStringList{"", "", "", ""}));
    EXPECT_EQ(rows[4], (QStringList{"名稱", "金額", "", ""}));
    EXPECT_EQ(rows[5], (QStringList{"現金", "1,234.00", "", ""}));
    EXPECT_EQ(rows[6], (QStringList{"他說 \"好\"\n第二行", "<b>&", "", ""}));
    // xlrd fills colinfo_map only when the workbook is opened with formatting_info. Its widths are
    // in 1/256 of a character's width, not pixels, which is why the expected numbers are so much
    // larger than the grid's.
    const QJsonDocument widths = python(R"(
import sys, json, xlrd
s = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_index(0)
print(json.dumps({str(c): i.width for c, i in s.colinfo_map.items()}))
)", xls);
    EXPECT_EQ(widths.object().value("0").toInt(), 2743);  // 80 pixels
    EXPECT_EQ(widths.object().value("1").toInt(), 4206);  // 120 pixels
    EXPECT_FALSE(widths.object().contains("2"));          // the default width
    EXPECT_FALSE(widths.object().contains("3"));

    // Comma-separated: quotes and line breaks stay inside their fields.
    const QString csv = out.path() + "/r.csv";
    chooser_.answer(csv);
    dialogs_.answerNo();
    form.exportButtonClick();
    // newline='' hands the line breaks to the csv module untouched, so the break inside the quoted
    // field is read as part of the field. The utf-8-sig encoding drops a leading byte order mark
    // without complaint whether or not there is one, so the mark is checked separately on the raw
    // bytes.
    const QJsonDocument csvRows = python(R"(
import sys, json, csv
with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:
    print(json.dumps(list(csv.reader(f))))
)", csv);
    ASSERT_EQ(csvRows.array().size(), 8);
    EXPECT_EQ(csvRows.array()[5].toArray().toVariantList(), (QVariantList{"現金", "1,234.00", "", ""}));
    EXPECT_EQ(csvRows.array()[6].toArray().toVariantList(), (QVariantList{"他說 \"好\"\n第二行", "<b>&", "", ""}));
    EXPECT_TRUE(fileBytes(csv).startsWith("\xEF\xBB\xBF"));

    // HTML: every cell is text.
    const QString htm = out.path() + "/r.html";
    chooser_.answer(htm);
    dialogs_.answerNo();
    form.exportButtonClick();
    // The parser turns entities back into characters, so a properly escaped "<b>&" arrives as
    // text. Left unescaped, "<b>" would arrive as a start tag inside a cell and be collected in
    // `tags`. A br is the one tag accepted inside a cell and counts as a line break.
    const QJsonDocument cells = python(R"(
import sys, json
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(); self.cells = []; self.tags = []; self.inside = False
    def handle_starttag(self, tag, attrs):
        if tag == 'td': self.cells.append(''); self.inside = True
        elif self.inside and tag != 'br': self.tags.append(tag)
        elif tag == 'br': self.cells[-1] += '\n'
    def handle_endtag(self, tag):
        if tag == 'td': self.inside = False
    def handle_data(self, data):
        if self.inside: self.cells[-1] += data
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())
print(json.dumps({'cells': p.cells, 'tags': p.tags}))
)", htm);
    const QJsonArray htmlCells = cells.object().value("cells").toArray();
    // The cells come as one flat list: 8 rows of 4 are 32. Row 6 starts at index 6 * 4 = 24, so 24
    // is its name and 25 its amount.
    ASSERT_EQ(htmlCells.size(), 32);
    EXPECT_EQ(htmlCells[25].toString(), "<b>&");
    EXPECT_EQ(htmlCells[24].toString(), "他說 \"好\"\n第二行");
    EXPECT_TRUE(cells.object().value("tags").toArray().isEmpty());

    // RTF: the Chinese texts come back in order.
    const QString doc = out.path() + "/r.doc";
    chooser_.answer(doc);
    dialogs_.answerNo();
    form.exportButtonClick();
    const QString html = runTool("unrtf", {"--html", doc});
    // unrtf may write letters as HTML entities, so its output is unescaped before the search;
    // otherwise a Chinese text could be present and still not be found.
    const QString text = QString::fromUtf8(runTool("/usr/bin/python3", {"-c", "import sys, html; print(html.unescape(sys.stdin.read()))"},
                                                   html.toUtf8())
                                               .toUtf8());
    // Each search starts behind the last hit, which checks the order as well as the presence. A
    // text that is missing leaves `at` where it was, so the following ones are still looked for
    // and reported by themselves.
    int at = 0;
    for (const char* expected : {"示範有限公司", "名稱", "金額", "現金", "1,234.00", "第二行", "銀行存款", "56.00"}) {
        const QString s = QString::fromUtf8(expected);
        const int found = text.indexOf(s, at);
        EXPECT_GE(found, 0) << expected;
        if (found >= 0) at = found + int(s.size());
    }
}

TEST_F(PrintDialogTest, ExportRefusesUnknownEndingsAndKeepsFilesItCannotReplace) {
    TPrintPreviewUForm form(&owner_, nullptr);
    QTemporaryDir out;

    // No table bound: the export is refused, whatever the chooser would say.
    form.exportButtonClick();
    // A single message and no question to the chooser: the check for a bound table comes before
    // the user is asked for a file name.
    ASSERT_EQ(dialogs_.calls.size(), 1u);
    EXPECT_EQ(dialogs_.calls[0].message, "無法使用這功能.");
    EXPECT_TRUE(chooser_.questions.empty());

    form.copyGridToReport(grid({50, 80}, 2), -1);
    dialogs_.calls.clear();
    // "r.txt": a message naming the endings that work, no file, no success question.
    chooser_.answer(out.path() + "/r.txt");
    form.exportButtonClick();
    EXPECT_FALSE(QFile::exists(out.path() + "/r.txt"));
    ASSERT_EQ(dialogs_.calls.size(), 1u);
    EXPECT_EQ(dialogs_.calls[0].kind, "showInfo");
    EXPECT_TRUE(dialogs_.calls[0].message.contains(".xls"));
    EXPECT_EQ(chooser_.questions.back().defaultSuffix, "xls");

    // An existing file answered No stays; a failing write (too many columns for a workbook) keeps it too.
    const QString xls = out.path() + "/r.xls";
    // The content is no workbook, so comparing the bytes tells at once whether an export has
    // touched the file.
    writeFileBytes(xls, "the user's own file");
    dialogs_.calls.clear();
    chooser_.answer(xls);
    dialogs_.answerNo();
    form.exportButtonClick();
    EXPECT_EQ(fileBytes(xls), "the user's own file");
    // The one call is the question about the existing file. A No ends the export there, with no
    // message after it.
    EXPECT_EQ(dialogs_.calls.size(), 1u);

    // An .xls sheet holds at most 256 columns, so 300 make the write fail after the user has
    // agreed to replace the file. The old bytes must survive this, which means that the agreement
    // alone may not empty or remove the file.
    std::vector<int> wide(300, 40);
    form.copyGridToReport(grid(wide, 2), -1);
    dialogs_.calls.clear();
    chooser_.answer(xls);
    dialogs_.answerYes();
    form.exportButtonClick();
    EXPECT_EQ(fileBytes(xls), "the user's own file");
    // First the question about replacing, then the failure message at index 1. The opener stays
    // unused, as there is no new file to open.
    ASSERT_EQ(dialogs_.calls.size(), 2u);
    EXPECT_EQ(dialogs_.calls[1].kind, "showInfo");
    EXPECT_TRUE(dialogs_.calls[1].message.startsWith("資料輸出失敗")) << dialogs_.calls[1].message.toStdString();
    EXPECT_TRUE(opener_.calls.empty());
}

TEST_F(PrintDialogTest, PrintsTheTypedPageRangeOnly) {
    QTemporaryDir out;
    const QString pdf = out.path() + "/print.pdf";
    PdfFilePrinters printers(pdf);
    TPrintPreviewUForm form(&owner_, &printers);
    EXPECT_EQ(form.reportPrinter->count(), 1);
    EXPECT_EQ(form.reportPrinter->currentText(), "PDF");
    form.setReportHeaders("示範有限公司", "總帳列表", "");
    // 99 rows and the title row are 100 lines: 43 on page 1, 46 on page 2 and 11 on page 3, which
    // is the "3" that FormShow puts into toPage.
    form.copyGridToReport(grid({80, 120}, 99), 0);
    // FormShow prepares the report and fills both page fields, so the ranges have to be typed
    // after it.
    form.FormShow(&form);
    EXPECT_EQ(form.toPage->text(), "3");
    EXPECT_EQ(form.fromPage->text(), "1");

    // One range that is no number and one that runs backwards. Both are turned down before the
    // printer is reached, so the print count stays 0 and no file appears. The calls are cleared in
    // each round so that exactly one message is counted.
    for (const auto& [from, to] : {std::pair{"a", "3"}, std::pair{"3", "2"}}) {
        dialogs_.calls.clear();
        form.fromPage->setText(from);
        form.toPage->setText(to);
        form.printButtonClick();
        EXPECT_EQ(printers.prints, 0);
        EXPECT_FALSE(QFile::exists(pdf));
        ASSERT_EQ(dialogs_.calls.size(), 1u);
        EXPECT_TRUE(dialogs_.calls[0].message.startsWith("頁數範圍錯誤"));
    }

    form.fromPage->setText("2");
    form.toPage->setText("2");
    form.printButtonClick();
    EXPECT_EQ(printers.prints, 1);
    const QString info = runTool("pdfinfo", {pdf});
    // One page in the file although the report has three: the range limits what is printed, not
    // what is prepared.
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
    const QString text = runTool("pdftotext", {pdf, "-"});
    // Page 1 takes the title row and rows 1 to 42, together 43 lines, so row 43 opens page 2. The
    // heading is looked for as well because it belongs to the first page only.
    EXPECT_TRUE(text.contains("r43c1")) << "page 2 starts with row 43";
    EXPECT_FALSE(text.contains("r42c1"));
    EXPECT_FALSE(text.contains("總帳列表"));
    // Prepared again: the page count is shown, the typed start kept.
    EXPECT_EQ(form.toPage->text(), "3");
    EXPECT_EQ(form.fromPage->text(), "2");
}

TEST_F(PrintDialogTest, CtrlAltFWithoutAFolderSavesTheBuiltInPageThenDesignsIt) {
    TPrintPreviewUForm form(&owner_, nullptr);
    form.setReportHeaders("示範有限公司", "總帳列表", "");
    form.copyGridToReport(grid({80, 120, 100}, 5), 0);
    form.templateName = "TLedgerReporttForm";
    QStringList offered;
    QByteArray atDesign;
    // Stands in for the designer and runs inside the key press. The file has to be read here: once
    // this returns, the changed design is saved over it, and the built-in page could no longer be
    // seen in it.
    form.designRunner = [&](Report& r, const QStringList& fields, const QString& path) {
        offered = fields;
        atDesign = fileBytes(path);
        ReportObject added;
        // Goes into the first band, which is not the data band. A column field there is filled
        // from the first row below the titles, so "[Column1]" is later expected as "r1c1" and not
        // as the title "T1".
        added.name = "Designed";
        added.text = "[Column1]";
        r.pages.front().bands.front().objects.push_back(added);
    };
    // Makes sure that the folder is created by the key press and was not left there by the setup.
    ASSERT_FALSE(QFileInfo::exists(DataFolder + "/fr"));
    form.show();
    form.activateWindow();
    // The keys are sent to the form as a user would press them, so the window has to be active
    // first. Stopping here keeps a window that never became active from looking like a shortcut
    // that does nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    pressKey(form, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    form.hide();

    ASSERT_TRUE(QFile::exists(templateFile()));
    // Before the designer opened, the file held the built-in page.
    const TemplateResult first = parseTemplate(atDesign);
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    EXPECT_TRUE(first.report.findObject("Cross1"));
    EXPECT_TRUE(first.report.findObject("ArrayDSbankAddress"));
    // The order is the one offered to the designer: the headers, then the columns from 1 upwards,
    // and column 0 at the end.
    EXPECT_EQ(offered, (QStringList{"header1", "header2", "header3", "Column1", "Column2", "Column0"}));
    EXPECT_TRUE(form.designFieldsAdded());
    // The design was saved and prints.
    const TemplateResult saved = loadTemplate(templateFile());
    ASSERT_TRUE(saved.ok());
    EXPECT_TRUE(saved.report.findObject("Designed"));
    bool printed = false;
    for (const auto& item : form.prepared().page(0).items) printed |= item.objectName == "Designed" && item.text == "r1c1";
    EXPECT_TRUE(printed);
}

TEST_F(PrintDialogTest, ForeignOrBrokenTemplatesAreNamedPrintTheBuiltInPageAndStayUntouched) {
    const QByteArray foreign = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport Version=\"4.0\"></TfrxReport>\n";
    Report ours = PrintPreviewRules::builtInPage();
    // The first 300 bytes of a genuine template, so the beginning is right and the reading fails
    // further in, unlike the foreign file, whose root element is already a different one.
    const QByteArray truncated = templateBytes(ours).left(300);
    for (const QByteArray& bytes : {foreign, truncated}) {
        writeFileBytes(templateFile(), bytes);
        TPrintPreviewUForm form(&owner_, nullptr);
        bool designed = false;
        form.designRunner = [&](Report&, const QStringList&, const QString&) { designed = true; };
        form.setReportHeaders("示範有限公司", "總帳列表", "");
        form.copyGridToReport(grid({80, 120}, 3), 0);
        form.templateName = "TLedgerReporttForm";
        // dialogs_ is shared by both rounds of the loop, so the calls of the round before are
        // dropped; the count of 1 then belongs to this template.
        dialogs_.calls.clear();
        form.FormShow(&form);
        ASSERT_EQ(dialogs_.calls.size(), 1u);
        EXPECT_TRUE(dialogs_.calls[0].message.contains(templateFile())) << dialogs_.calls[0].message.toStdString();
        ASSERT_EQ(form.prepared().count(), 1);
        // Table row 0 is the title row, followed by the three rows: the table is printed in full
        // in spite of the unreadable template.
        EXPECT_EQ(form.prepared().page(0).tableRows(), (std::vector<int>{0, 1, 2, 3}));

        // Designing would end in saving over the file, so it is refused while the template cannot
        // be read: the designer is not started, a further message is shown and the bytes stay the
        // same.
        form.frActionExecute();
        EXPECT_FALSE(designed);
        EXPECT_EQ(fileBytes(templateFile()), bytes);
        EXPECT_GE(dialogs_.calls.size(), 2u);
    }
}

namespace {

// A form with an edit in a panel, as a calling form hands itself to the dialog.
class CallerForm : public TSForm {
public:
    // The edit lies at (10, 10) in a panel at (200, 300), so on the form it is at (210, 310). The
    // nesting matters: a layout that took the edit's own position would put it at (10, 10).
    explicit CallerForm(QWidget* owner)
        : TSForm(owner, "TLedgerReporttForm", "LedgerReporttForm", [](TSForm& f) {
              f.resize(800, 600);
              auto* panel = makeComponent<Panel>(f, &f, "sPanel1", "TsPanel");
              panel->setGeometry(200, 300, 300, 100);
              auto* edit = makeComponent<QLineEdit>(f, panel, "remark", "TsEdit");
              edit->setGeometry(10, 10, 150, 24);
              edit->setText("備註文字");
          }) {}
};

}  // namespace

TEST_F(PrintDialogTest, TemplateOnArrayDSAndPrintFormatsWithTheBoundForm) {
    // The format-0 template: a data band on ArrayDS printing column 2 of every row.
    Report t = PrintPreviewRules::builtInPage();
    Band data;
    data.kind = BandKind::MasterData;
    data.name = "MasterData2";
    data.dataSet = "ArrayDS";
    data.height = 20;
    ReportObject m;
    m.name = "Col2";
    m.text = "[Column2]";
    m.width = 200;
    m.height = 20;
    data.objects.push_back(m);
    // Replaces the built-in bands, so whatever is printed comes from this one band. It is repeated
    // for each row of ArrayDS, which leaves out the title row: four rows give four texts, starting
    // with "r1c2".
    t.pages.front().bands = {data};
    QDir().mkpath(DataFolder + "/fr");
    ASSERT_EQ(saveTemplate(templateFile(), t), "");

    CallerForm caller(&owner_);
    TPrintPreviewUForm form(&caller, nullptr);
    form.setReportHeaders("示範有限公司", "總帳列表", "");
    form.copyGridToReport(grid({80, 120, 100}, 4), 0);
    form.boundForm = &caller;
    form.templateName = "TLedgerReporttForm";
    // The sender decides: with nullptr the call stops after loading, with the form itself it also
    // prepares the pages. Hence a count of 0 here and printed texts after the next call.
    form.FormShow(nullptr);  // loads, prepares nothing yet
    EXPECT_EQ(form.prepared().count(), 0);
    form.FormShow(&form);
    // Collects the texts of one object name over all pages in print order. It reads
    // form.prepared() at each call, so the same lambda shows the new result after the format has
    // changed.
    auto texts = [&](const QString& name) {
        QStringList out;
        for (const auto& p : allPages(form.prepared()).pages)
            for (const auto& item : p.items)
                if (item.objectName == name) out << item.text;
        return out;
    };
    EXPECT_EQ(texts("Col2"), (QStringList{"r1c2", "r2c2", "r3c2", "r4c2"}));
    EXPECT_TRUE(texts("remark").isEmpty());

    // Format 2 has no file: format 0 stays, with the bound form's controls added, at their place on the form.
    form.printType->setCurrentIndex(2);
    EXPECT_EQ(texts("Col2").size(), 4);
    ASSERT_EQ(texts("remark"), QStringList{"備註文字"});
    for (const auto& item : form.prepared().page(0).items)
        if (item.objectName == "remark") {
            // The margin is 10 mm. To the right of it comes the edit's position on the form, 200 +
            // 10 = 210. Downwards it is 300 + 10 = 310 and a further 50, which makes 360. The
            // width is the edit's 150 and 5 more.
            EXPECT_NEAR(item.rect.left(), mmToUnits(10) + 210, 1e-6);
            EXPECT_NEAR(item.rect.top(), mmToUnits(10) + 360, 1e-6);
            EXPECT_EQ(item.rect.width(), 155);
        }
    // Ctrl+Alt+F saves that layout as format 2 and designs it.
    form.designRunner = [](Report&, const QStringList&, const QString&) {};
    form.frActionExecute();
    const TemplateResult two = loadTemplate(templateFile(2));
    ASSERT_TRUE(two.ok());
    EXPECT_TRUE(two.report.findObject("remark"));
    EXPECT_TRUE(two.report.findObject("Col2"));
    // Back to format 0: the file is read again, without the form's controls.
    form.printType->setCurrentIndex(0);
    EXPECT_TRUE(texts("remark").isEmpty());
    EXPECT_EQ(texts("Col2").size(), 4);
    EXPECT_TRUE(form.printType->isEnabled());
}

TEST_F(PrintDialogTest, TheDialogShowsAPageWithChineseText) {
    TPrintPreviewUForm form(&owner_, nullptr);
    form.setReportHeaders("示範有限公司", "總帳列表", "2026/01/01 至 2026/12/31");
    StringGrid* g = grid({60, 220, 140, 140}, 30);
    for (int r = 1; r <= 30; ++r) {
        g->setCells(1, r, QStringLiteral("第%1行現金帳戶").arg(r));
        g->setCells(2, r, QStringLiteral("%1.00").arg(r * 1000));
    }
    g->setCells(1, 0, "科目名稱");
    form.copyGridToReport(g, 1);
    // Takes back a maximised or other special state, so that the size given next is the one in
    // force. The area searched for dark pixels below is fixed and relies on it.
    form.setWindowState(Qt::WindowNoState);
    form.resize(1200, 900);
    form.show();
    QApplication::processEvents();
    form.frxPreview1->setZoomMode(report::PagePreview::FitToWidth);
    QApplication::processEvents();
    // 30 rows and the title row are 31 lines, fewer than the 43 that fit on the first page.
    EXPECT_EQ(form.prepared().count(), 1);
    EXPECT_EQ(form.frxPreview1->pageCount(), 1);
    const QString path = testOutputFolder("reports") + "/TPrintPreviewUForm.png";
    EXPECT_TRUE(renderToPng(form, path));
    // The preview shows the page: the area below the panel is not all one colour.
    const QImage shot(path);
    // Looks at 250 by 1000 pixels and counts those with a grey value below 100. White paper and a
    // light background add nothing, so the count comes from the lines and letters of the page.
    int dark = 0;
    for (int y = 150; y < 400; ++y)
        for (int x = 100; x < 1100; ++x) dark += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(dark, 500);
    form.hide();
}

TEST_F(PrintDialogTest, DesignerMovesSizesInsertsFieldsAndSaves) {
    Report r = PrintPreviewRules::builtInPage();
    int saves = 0;
    Report savedCopy;
    // The designer works on `r` itself, so the checks can read each edit in `r` at once. The
    // callback gets the report when it is saved, and an empty string returned means that saving
    // went well.
    ReportDesigner designer(&owner_, r, {"header1", "Column0"}, [&](const Report& rep) {
        ++saves;
        savedCopy = rep;
        return QString();
    });
    designer.resize(1300, 900);
    designer.show();
    QApplication::processEvents();

    // A click on the header memo selects it; arrows move it, Shift+arrows size it.
    const QRectF at = designer.canvas()->objectRect(0, 1);
    QTest::mouseClick(designer.canvas(), Qt::LeftButton, {}, at.center().toPoint());
    ASSERT_EQ(designer.selectedBand(), 0);
    ASSERT_EQ(designer.selectedObject(), 1);
    // A copy, as the edits change the object in place. `moved` below is a reference and follows
    // each later step, which holds as long as nothing is added to or removed from band 0; the
    // field inserted further down goes into band 1.
    const ReportObject before = r.pages[0].bands[0].objects[1];
    QTest::keyClick(designer.canvas(), Qt::Key_Right);
    QTest::keyClick(designer.canvas(), Qt::Key_Down);
    QTest::keyClick(designer.canvas(), Qt::Key_Left, Qt::ShiftModifier);
    const ReportObject& moved = r.pages[0].bands[0].objects[1];
    EXPECT_EQ(moved.left, before.left + 1);
    EXPECT_EQ(moved.top, before.top + 1);
    EXPECT_EQ(moved.width, before.width - 1);
    EXPECT_EQ(designer.leftEdit->value(), moved.left);

    // A drag moves it further.
    const QPoint from = designer.canvas()->objectRect(0, 1).center().toPoint();
    QTest::mousePress(designer.canvas(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, 20)), designer.canvas()->mapToGlobal(QPointF(from + QPoint(0, 20))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(designer.canvas(), &move);
    QTest::mouseRelease(designer.canvas(), Qt::LeftButton, {}, from + QPoint(0, 20));
    // 1 from the arrow key and 20 from the drag, so a pixel on the canvas is one unit of the
    // report here.
    EXPECT_EQ(moved.top, before.top + 21);

    // A double-click on a field inserts a memo "[name]" in the data band.
    QListWidgetItem* field = designer.fieldList->item(1);
    const QRect itemRect = designer.fieldList->visualItemRect(field);
    // The sequence a real double-click is made of: a full click, a second press, then the
    // double-click event. Item 1 is "Column0", the second name given to the designer.
    QTest::mouseClick(designer.fieldList->viewport(), Qt::LeftButton, {}, itemRect.center());
    QTest::mousePress(designer.fieldList->viewport(), Qt::LeftButton, {}, itemRect.center());
    QTest::mouseDClick(designer.fieldList->viewport(), Qt::LeftButton, {}, itemRect.center());
    // The selection was in band 0 until now and moves to the data band with the inserted memo. The
    // text typed next therefore goes into the new memo, and into the report without waiting for a
    // save.
    ASSERT_EQ(designer.selectedBand(), 1);
    EXPECT_EQ(r.pages[0].bands[1].objects.back().text, "[Column0]");
    designer.textEdit->setPlainText("[Column0] 元");
    EXPECT_EQ(r.pages[0].bands[1].objects.back().text, "[Column0] 元");

    const QString path = testOutputFolder("reports") + "/TReportDesigner.png";
    EXPECT_TRUE(renderToPng(designer, path));

    QTest::keyClick(designer.canvas(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(savedCopy.pages[0].bands[1].objects.back().text, "[Column0] 元");
    designer.closeForm();
    // Closing saves once more although nothing was changed after Ctrl+S.
    EXPECT_EQ(saves, 2);
}

TEST_F(PrintDialogTest, ThePreviewExportsItsPagesToPdfAndWorkbook) {
    TPrintPreviewUForm form(&owner_, nullptr);
    form.setReportHeaders("示範有限公司", "總帳列表", "");
    form.copyGridToReport(grid({80, 120}, 60), 0);
    form.FormShow(&form);
    // 60 rows and the title row are 61 lines: 43 on the first page and 18 on the second.
    ASSERT_EQ(form.prepared().count(), 2);
    QTemporaryDir out;
    chooser_.answer(out.path() + "/pages.pdf");
    form.exportPagesPdf();
    EXPECT_TRUE(runTool("pdfinfo", {out.path() + "/pages.pdf"}).contains(QRegularExpression("Pages:\\s+2\\n")));
    EXPECT_EQ(chooser_.questions.back().defaultSuffix, "pdf");

    chooser_.answer(out.path() + "/pages.xls");
    form.exportPagesXls();
    const auto rows = xlrdRows(out.path() + "/pages.xls");
    // The workbook joins the two pages into one list: the header lines and the title row come
    // once, and the page break leaves no gap.
    ASSERT_EQ(rows.size(), 2u + 61u);  // two header lines, the title row, 60 rows
    EXPECT_EQ(rows[0].first(), "示範有限公司");
    EXPECT_EQ(rows[2], (QStringList{"T0", "T1"}));
    EXPECT_EQ(rows.back(), (QStringList{"r60c0", "r60c1"}));
}

TEST_F(PrintDialogTest, DesignerAddsSizesAndRemovesBands) {
    Report r = PrintPreviewRules::builtInPage();
    ReportDesigner designer(&owner_, r, {"Column2"}, [](const Report&) { return QString(); });
    designer.addBand(BandKind::MasterData);
    // After the existing data band, before the footer.
    ASSERT_EQ(r.pages[0].bands.size(), 4u);
    const Band& added = r.pages[0].bands[2];
    EXPECT_EQ(added.kind, BandKind::MasterData);
    EXPECT_EQ(added.name, "MasterData2");
    EXPECT_EQ(added.dataSet, "ArrayDS");
    EXPECT_EQ(designer.selectedBand(), 2);
    EXPECT_EQ(designer.dataSetEdit->text(), "ArrayDS");
    designer.show();
    designer.canvas()->setFocus();
    QTest::keyClick(designer.canvas(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(r.pages[0].bands[2].height, 23);
    // A field double-clicked now goes into the first data band; the report prints through the new one.
    designer.select(2, -1);
    designer.addObject(ObjectKind::Memo);
    designer.textEdit->setPlainText("[Column2]");
    EXPECT_EQ(r.pages[0].bands[2].objects.size(), 1u);
    // Selects the band again, because the new memo is the current selection and Delete acts on
    // what is selected. With the band chosen, the band goes together with its memo, and three are
    // left.
    designer.select(2, -1);
    QTest::keyClick(designer.canvas(), Qt::Key_Delete);
    EXPECT_EQ(r.pages[0].bands.size(), 3u);
    designer.hide();
}

TEST_F(PrintDialogTest, EscClosesTheDialogShownModallyAfterItPrepared) {
    TPrintPreviewUForm form(&owner_, nullptr);
    form.setReportHeaders("示範有限公司", "試算表", "");
    form.copyGridToReport(grid({80, 120}, 3), 0);
    // Queued first, as showModal() does not return until the dialog is closed. The check for
    // unfinished scripts afterwards proves that the key was really delivered and that the dialog
    // did not close for another reason.
    pressKeysInNextModal({{Qt::Key_Escape, Qt::NoModifier}});
    EXPECT_EQ(form.showModal(), mrCancel);
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
    EXPECT_EQ(form.prepared().count(), 1);
    EXPECT_EQ(form.toPage->text(), "1");
}

TEST_F(PrintDialogTest, WithoutPrintQueuesThePdfEntryPrintsToAChosenFile) {
    // Without a printer list of its own the form shows what the machine offers, and the "PDF"
    // entry is expected alone only where there are no queues. On other machines the test is
    // skipped, not failed.
    if (!QPrinterInfo::availablePrinterNames().isEmpty()) GTEST_SKIP() << "this machine has print queues";
    TPrintPreviewUForm form(&owner_, nullptr);
    ASSERT_EQ(form.reportPrinter->count(), 1);
    EXPECT_EQ(form.reportPrinter->currentText(), "PDF");
    form.setReportHeaders("示範有限公司", "試算表", "");
    form.copyGridToReport(grid({80, 120}, 50), 0);
    form.FormShow(&form);
    QTemporaryDir out;
    chooser_.answer(out.path() + "/printed.pdf");
    form.printButtonClick();
    // 50 rows and the title row are 51 lines, 8 more than the first page holds.
    EXPECT_TRUE(runTool("pdfinfo", {out.path() + "/printed.pdf"}).contains(QRegularExpression("Pages:\\s+2\\n")));
    // Cancelled in the chooser: nothing printed, nothing said.
    dialogs_.calls.clear();
    // The answer given before was used up by the first print, so the chooser now returns as if it
    // had been cancelled.
    form.printButtonClick();
    EXPECT_TRUE(dialogs_.calls.empty());
    // The file's name typed into the chooser reaches it: the print's progress, which holds back the keys
    // meant for the rest of the program, starts only once the chooser has answered.
    struct TypedChooser : ScriptedFileChooser {
        QString typed;
        // The name is sent as key presses to a real field and then read back from it. Were the
        // keys held back at this moment, the field would stay empty and typed.pdf would not be
        // written. The chooser is not handed to the form; being constructed is enough for it to be
        // asked.
        QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override {
            QLineEdit field;
            field.show();
            QTest::keyClicks(&field, typed);
            return field.text();
        }
    } chooser;
    chooser.typed = out.path() + "/typed.pdf";
    form.printButtonClick();
    EXPECT_TRUE(QFileInfo::exists(out.path() + "/typed.pdf"));
}

TEST_F(PrintDialogTest, AGridSetDirectlyIsReadWhenShownAndPrintsLeftAligned) {
    StringGrid* g = grid({4, 80, 120}, 2);
    TPrintPreviewUForm form(&owner_, nullptr);
    form.dataGrid = g;
    // Changed after the grid was assigned and before FormShow, so the new text can appear only if
    // the cells are read at showing and not at the assignment.
    g->setCells(2, 2, "changed after it was handed");
    form.FormShow(&form);
    EXPECT_EQ(form.lastTextColumn(), -1);
    EXPECT_TRUE(form.exportButton->isVisibleTo(&form));
    bool seen = false;
    for (const auto& item : form.prepared().page(0).items) {
        // Items with a negative row are not part of the table, such as the header lines, and may
        // be aligned differently.
        if (item.row < 0) continue;
        EXPECT_EQ(item.hAlign, HAlign::Left);
        seen |= item.text == "changed after it was handed";
        if (item.column == 0) {
            EXPECT_EQ(item.rect.width(), 4);  // no bind: column 0 keeps its width
        }
    }
    // The checks in the loop would also pass on a page without table items; this flag proves that
    // the table was printed.
    EXPECT_TRUE(seen);
    EXPECT_EQ(g->colWidths(0), 4);

    // Bound through bindReportGrid, column 0 narrower than 5 becomes 0 wide on the grid itself.
    TPrintPreviewUForm bound(&owner_, nullptr);
    bound.bindReportGrid(g, 1);
    EXPECT_EQ(g->colWidths(0), 0);
    EXPECT_EQ(bound.dataGrid, g);
    bound.FormShow(&bound);
    // The same grid as above, where column 0 was printed 4 wide. Now that binding has set its
    // width to 0, no item of that column is made.
    for (const auto& item : bound.prepared().page(0).items) EXPECT_NE(item.column, 0);
}

TEST_F(PrintDialogTest, WithoutATemplateNameCtrlAltFDesignsTheNamelessFileForThisPreviewOnly) {
    {
        TPrintPreviewUForm form(&owner_, nullptr);
        form.setReportHeaders("示範有限公司", "試算表", "");
        form.copyGridToReport(grid({80, 120}, 2), 0);
        form.FormShow(&form);
        form.designRunner = [](Report& r, const QStringList&, const QString&) {
            ReportObject note;
            note.name = "Note";
            // A header field in the first band: it is filled with the second of the three report
            // headers, the heading, once the pages are prepared again after designing.
            note.text = "[header2]";
            note.width = 100;
            note.height = 20;
            r.pages.front().bands.front().objects.push_back(note);
        };
        form.frActionExecute();
        EXPECT_TRUE(QFile::exists(DataFolder + "/fr/.fr3"));
        QStringList notes;
        for (const auto& item : form.prepared().page(0).items)
            if (item.objectName == "Note") notes << item.text;
        EXPECT_EQ(notes, QStringList{"試算表"});
    }
    // Another print never loads it.
    TPrintPreviewUForm next(&owner_, nullptr);
    next.setReportHeaders("示範有限公司", "試算表", "");
    // No grid is bound to this form, and it still prepares one page with its headers for the loop
    // to look at.
    next.FormShow(&next);
    for (const auto& item : next.prepared().page(0).items) EXPECT_NE(item.objectName, "Note");
}

TEST_F(PrintDialogTest, DesignerPropertiesAndPictures) {
    Report r = PrintPreviewRules::builtInPage();
    ReportDesigner designer(&owner_, r, {}, [](const Report&) { return QString(); });
    designer.select(0, 0);
    // Index 2 is right alignment. These boxes act on the selected memo at once, with no button to
    // confirm.
    designer.alignBox->setCurrentIndex(2);
    designer.wrapBox->setChecked(true);
    designer.frameBox->setChecked(true);
    // A reference into the object list of band 0. Adding the picture below lengthens that same
    // list and may move its contents, so `memo` must not be read after that point.
    const ReportObject& memo = r.pages[0].bands[0].objects[0];
    EXPECT_EQ(memo.hAlign, HAlign::Right);
    EXPECT_TRUE(memo.wordWrap);
    EXPECT_EQ(memo.frame, FrameAll);
    EXPECT_FALSE(designer.pictureButton->isEnabled());

    designer.addObject(ObjectKind::Picture);
    EXPECT_TRUE(designer.pictureButton->isEnabled());
    QTemporaryDir dir;
    QImage logo(40, 30, QImage::Format_RGB32);
    logo.fill(Qt::green);
    ASSERT_TRUE(logo.save(dir.path() + "/logo.png"));
    chooser_.answer(dir.path() + "/logo.png");
    designer.pictureButton->click();
    // A new object goes to the end of the list, so back() is the picture. Loading the image also
    // sets the object's width to the image's 40 pixels.
    const ReportObject& pic = r.pages[0].bands[0].objects.back();
    EXPECT_EQ(pic.picture.size(), QSize(40, 30));
    EXPECT_EQ(pic.width, 40);
    EXPECT_EQ(chooser_.questions.back().kind, "open");
    // The picture survives a save and a load of the template.
    const TemplateResult back = parseTemplate(templateBytes(r));
    ASSERT_TRUE(back.ok());
    // Comparing a pixel, and not just the size, shows that the picture's content is stored in the
    // template and not a path to the file.
    EXPECT_EQ(QColor(back.report.pages[0].bands[0].objects.back().picture.pixel(3, 3)), QColor(Qt::green));
}

TEST_F(PrintDialogTest, AMillionRowsPreviewAtOnceAndOnlyThePagesInViewAreMade) {
    auto rows = std::make_shared<ReadRows>(1000000);
    TPrintPreviewUForm form(&owner_, nullptr);
    form.setReportHeaders("示範有限公司", "總帳列表", "2026/01/01 至 2026/12/31");
    form.copyGridToReport(longGrid(rows), 1);
    form.setWindowState(Qt::WindowNoState);
    form.resize(1200, 900);
    form.show();
    QApplication::processEvents();
    const int pages = tablePages(1000000);
    ASSERT_EQ(form.prepared().count(), pages);
    EXPECT_EQ(form.toPage->text(), QString::number(pages));
    EXPECT_EQ(form.pageLabel->text(), QStringLiteral("1 / %1").arg(pages));
    // The first page's rows were made, and hardly any others.
    EXPECT_TRUE(rows->read.count(0) && rows->read.count(41));
    EXPECT_LT(rows->read.size(), 200u);

    // Presses a button by its object name and lets the pending events run, so that the preview has
    // scrolled and painted before its page number and the rows read are checked.
    auto tool = [&](const char* name) {
        auto* b = form.findChild<QToolButton*>(name);
        EXPECT_NE(b, nullptr) << name;
        b->click();
        QApplication::processEvents();
    };
    tool("lastPageButton");
    EXPECT_EQ(form.frxPreview1->currentPage(), pages);
    // arg() fills both places marked %1 with the same number, which gives "21740 / 21740".
    EXPECT_EQ(form.pageLabel->text(), QStringLiteral("%1 / %1").arg(pages));
    EXPECT_TRUE(rows->read.count(999999));
    tool("prevPageButton");
    EXPECT_EQ(form.frxPreview1->currentPage(), pages - 1);
    // The set still holds the rows of the first page, so the limit covers both ends of the report:
    // jumping to the last page must not read what lies between. keptPages() checks the other side,
    // that pages left behind are let go.
    EXPECT_LT(rows->read.size(), 400u);
    EXPECT_LE(form.frxPreview1->keptPages(), 6);
    EXPECT_EQ(cutCaptions(form).join("; "), "");  // "21739 / 21740" whole, as every caption
    const QString path = testOutputFolder("reports") + "/TPrintPreviewUForm-long.png";
    EXPECT_TRUE(renderToPng(form, path));

    // Zoom: larger by steps; the whole page in view; the first page again.
    const double fitted = form.frxPreview1->zoomFactor();
    tool("zoomInButton");
    EXPECT_NEAR(form.frxPreview1->zoomFactor(), fitted * 1.25, 1e-9);
    EXPECT_EQ(form.frxPreview1->currentPage(), pages - 1);
    tool("fitButton");
    const QSize view = form.frxPreview1->viewport()->size();
    // 297 mm is the height of the portrait page. Two limits hold the zoom in place: the page may
    // not be taller than the view, and it may be smaller only by the gaps above and below and 2
    // pixels for rounding.
    EXPECT_LE(mmToUnits(297) * form.frxPreview1->zoomFactor(), view.height());
    EXPECT_GT(mmToUnits(297) * form.frxPreview1->zoomFactor(), view.height() - 2 * PagePreview::kGap - 2);
    tool("firstPageButton");
    EXPECT_EQ(form.frxPreview1->currentPage(), 1);
    // Scrolling down by a few pages makes the page in view the current one.
    form.frxPreview1->verticalScrollBar()->setValue(form.frxPreview1->verticalScrollBar()->value() +
                                                    5 * form.frxPreview1->verticalScrollBar()->pageStep());
    QApplication::processEvents();
    EXPECT_GE(form.frxPreview1->currentPage(), 5);
    EXPECT_EQ(form.pageLabel->text(), QStringLiteral("%1 / %2").arg(form.frxPreview1->currentPage()).arg(pages));
    EXPECT_LT(rows->read.size(), 800u);
    form.hide();
}

TEST_F(PrintDialogTest, APrintOfEveryPageShowsItsProgressAndEscCancelsIt) {
    auto rows = std::make_shared<ReadRows>(1000000);
    QTemporaryDir out;
    const QString pdf = out.path() + "/all.pdf";
    PdfFilePrinters printers(pdf);
    TPrintPreviewUForm form(&owner_, &printers);
    form.setReportHeaders("示範有限公司", "總帳列表", "");
    form.copyGridToReport(longGrid(rows), 1);
    form.show();
    QApplication::processEvents();
    ASSERT_EQ(form.toPage->text(), QString::number(tablePages(1000000)));
    bool progressShown = false;
    // Set before the click, because printButtonClick() does not return until the print has ended;
    // the timer fires from within it. Twice kShowAfter gives the progress window time to appear.
    // Its visibility is noted before Esc is sent, since Esc makes it go away.
    QTimer::singleShot(LongWork::kShowAfter * 2, [&] {
        auto* progress = form.findChild<QProgressDialog*>();
        progressShown = progress && progress->isVisible();
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    form.printButtonClick();
    EXPECT_TRUE(progressShown);
    // The print had been started and counted, so the missing file below is the result of the
    // cancel and not of a print that never began.
    EXPECT_EQ(printers.prints, 1);
    // Cancelled: no file, nothing said, the dialog still open (Esc reached the print only).
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_TRUE(dialogs_.calls.empty());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.findChild<QProgressDialog*>(), nullptr);
    // Only the pages printed before the cancel were made.
    EXPECT_LT(rows->read.size(), 200000u);
    form.hide();
}
