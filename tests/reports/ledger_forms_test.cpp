// The three ledger forms as a user meets them: shown offscreen, driven with keys, printed through the test PDF
// printer, exported and read back by python3-xlrd, and rendered to PNG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include "CategoryTabs.h"
#include "TAccSelectForm.h"
#include "TGeneralLedgerForm.h"
#include "chart_service.h"
#include "TImageForm.h"
#include "globals.h"
#include "picture_store.h"
#include "ledger_inquiry.h"
#include "ledger_listing.h"
#include "statement_form_kit.h"
#include "date_picker.h"
#include "dialogs.h"
#include "filechooser.h"
#include "form_factory.h"
#include "form_testing.h"
#include "report_printing.h"
#include "shell_open.h"
#include "stringgrid.h"
#include "support/ledger_books.h"
#include "test_clock.h"
#include "TCheckLedgerForm.h"
#include "TLedgerReporttForm.h"
#include "TPrintPreviewUForm.h"
#include "TTrialBalanceForm.h"
#include "TAnalyseForm.h"
#include "TBalanceSheetForm.h"
#include "TGeneralLedgerListForm.h"
#include "TGLSampleListForm.h"
#include "TQuickForm.h"
#include "TProfitLostForm.h"
#include "TYearEndForm.h"
#include "date_edit.h"

namespace {

// Runs the external pdftotext tool with "-" as the output file, so the text arrives on standard
// output, and "-layout" keeps columns side by side as on the page. If the tool cannot start, or
// prints nothing within 30 seconds, the result is an empty string, and the caller's checks on the
// text fail rather than this function.
QString pdfText(const QString& pdf) {
    QProcess p;
    p.start("pdftotext", {"-layout", pdf, "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Copies the row across the grid's whole column count, so comparing the result with a QStringList
// checks the number of columns as well as their texts.
QStringList row(const StringGrid& g, int r) {
    QStringList out;
    for (int c = 0; c < g.colCount(); c++) out << g.cells(c, r);
    return out;
}

// Searches column 1, where the inquiry's grid keeps the voucher number, and starts at row 1 to
// skip the title row. When two rows carry the same number the first wins. An id that is not listed
// gives -1, which the deletion test uses to show that a voucher is gone.
int rowOf(const StringGrid& g, const QString& id) {
    for (int r = 1; r < g.rowCount(); r++) {
        if (g.cells(1, r) == id) return r;
    }
    return -1;
}

// Gives each test its own books on disk, recorders in place of message boxes and the shell, and
// seams that connect forms to them. Forms built from these seams hold pointers into the fixture,
// so they must not outlive it.
struct LedgerFormTest : ::testing::Test {
    // A derived fixture may pass other books, as ExportTest does; plain tests get the hand-written
    // ones.
    LedgerFormTest(const bookgen::SmallBooks& b = handWrittenBooks()) : books(b) {}
    LedgerBooks books;
    // Initialised from books, so it has to stay declared after it: members are built in the order
    // of their declaration.
    QString folder = QString::fromStdString(books.folder());
    // Collects the messages that forms would show in calls. An answer is queued with answerYes or
    // answerNo before the action that asks, because the form asks within that action.
    ScriptedDialogs dialogs;
    RecordingShellOpener shell;
    struct Opened {
        int32_t id;
        bool saveEnabled;
    };
    // Filled by the openVoucher seam in call order, so a test can check which voucher a form asked
    // for, and with what saving flag, without a voucher form appearing.
    std::vector<Opened> opened;
    // Builds a new LedgerSeams on each call. A test can therefore replace one entry in its copy,
    // such as printers or newVoucher, and leave other forms unaffected.
    LedgerSeams seams() {
        LedgerSeams s;
        s.db = &books.db();
        s.dataFolder = folder;
        s.shell = &shell;
        s.openVoucher = [this](QWidget*, int32_t id, bool save) { opened.push_back({id, save}); };
        // Stands for a user who picks account 1101 at once; no picker form is shown.
        s.pickAccount = [](QWidget*) { return std::optional<int32_t>(1101); };
        return s;
    }
    // The inquiry of 1101 over April 2024.
    std::unique_ptr<TCheckLedgerForm> april() {
        // Account and dates are set before the query because the query reads them from the form.
        // The form comes back filled but not shown; tests that need layout or key presses show it
        // themselves.
        auto form = std::make_unique<TCheckLedgerForm>(nullptr, seams());
        form->accCode = 1101;
        form->fromDate->setValue(parseDateTime("2024/04/01"));
        form->toDate->setValue(parseDateTime("2024/04/30"));
        form->queryButtonClick();
        return form;
    }
};

TEST_F(LedgerFormTest, InquiryShowsTheListAndRendersLegibly) {
    auto form = april();
    EXPECT_EQ(form->account->text(), "1101 現金");
    EXPECT_EQ(form->previousBalance->text(), "950.00");
    // The title row and three April lines. The figures tie together: 950.00 before the month, less
    // 400.00 for the first two lines taken together, plus the 70.00 debit of the last, gives
    // 620.00.
    ASSERT_EQ(form->grid->rowCount(), 4);
    EXPECT_EQ(form->grid->fixedRows(), 1);
    EXPECT_EQ(row(*form->grid, 0), (QStringList{"日期", "傳票編號", "備註", "摘要", "借項", "貸項", "結餘"}));
    EXPECT_EQ(row(*form->grid, 3), (QStringList{"2024/04/30", "8", "月底銷貨", "收現", "70.00", "", "620.00"}));
    EXPECT_EQ(form->totalBalance->text(), "620.00");
    form->show();
    // Lets the pending show and layout events run, so that the captions are measured and drawn at
    // their final sizes.
    QApplication::processEvents();
    EXPECT_TRUE(cutCaptions(*form).isEmpty()) << cutCaptions(*form).join("\n").toStdString();
    EXPECT_TRUE(renderToPng(*form, testOutputFolder("reports") + "/TCheckLedgerForm.png"));
}

// Covers the two refusals, no account chosen and an unknown code, and then the path through the
// account picker.
TEST_F(LedgerFormTest, InquiryMessagesAndTheSelectedAccount) {
    TCheckLedgerForm form(nullptr, seams());
    form.queryButtonClick();
    form.accCode = 1199;
    form.queryButtonClick();
    // Checked as fatal because the next lines index into calls; with fewer entries they would read
    // past its end.
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].message, "請按 [選擇帳戶] 鈕選擇一個會計帳戶.");
    EXPECT_EQ(dialogs.calls[1].message, "找不到會計帳戶編號 '1199'.");
    // Neither refused query added a line, so the title row stands alone.
    EXPECT_EQ(form.grid->rowCount(), 1);
    // An unknown code leaves a list as it was.
    auto listed = april();
    listed->accCode = 1199;
    listed->queryButtonClick();
    EXPECT_EQ(listed->grid->rowCount(), 4);
    EXPECT_EQ(listed->account->text(), "1101 現金");
    // The picker's account is queried at once.
    form.fromDate->setValue(parseDateTime("2024/07/01"));
    form.toDate->setValue(parseDateTime("2024/07/31"));
    // The pickAccount seam returns 1101, which replaces the 1199 left in accCode. No query button
    // is clicked here, so the four rows, a title and three July lines, show that choosing an
    // account runs the query itself.
    form.selectAccButtonClick();
    EXPECT_EQ(form.accCode, 1101);
    EXPECT_EQ(form.grid->rowCount(), 4);
}

TEST_F(LedgerFormTest, AmountThatIsNotANumberShowsTheConversionMessageAndTheTitleRowOnly) {
    auto form = april();
    // A dump of the books taken before the bad input; comparing it again at the end shows that the
    // failed search wrote nothing.
    const std::string before = bookgen::dumpBooks();
    form->amountSearch->setText("12a");
    form->show();
    // Return in the amount field starts the search. "12a" does not convert, so the message quotes
    // it, the April lines give way to the bare title row, and the text is left selected so that
    // typing replaces it.
    QTest::keyClick(form->amountSearch, Qt::Key_Return);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_TRUE(dialogs.calls[0].message.contains("12a")) << dialogs.calls[0].message.toStdString();
    EXPECT_EQ(form->grid->rowCount(), 1);
    EXPECT_EQ(form->amountSearch->selectedText(), "12a");
    EXPECT_EQ(bookgen::dumpBooks(), before);
}

// Opens vouchers from two inquiry forms and reads the saving flag passed to the seam. Both ways in
// are used, the detail button and a double click on the grid.
TEST_F(LedgerFormTest, ClosedOrOtherVouchersOpenWithSavingDisabled) {
    auto form = std::make_unique<TCheckLedgerForm>(nullptr, seams());
    form->accCode = 2101;
    form->fromDate->setValue(parseDateTime("2024/01/01"));
    form->toDate->setValue(parseDateTime("2024/12/31"));
    form->queryButtonClick();
    form->grid->setRow(rowOf(*form->grid, "9"));   // before the latest closing
    form->detailButtonClick();
    form->grid->setRow(rowOf(*form->grid, "12"));  // of another kind
    form->gridDblClick();
    auto cash = april();
    // Voucher 8 is dated 30 April, before the closing, so it becomes the third entry with saving
    // off.
    cash->grid->setRow(rowOf(*cash->grid, "8"));
    cash->detailButtonClick();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].id, 9);
    EXPECT_FALSE(opened[0].saveEnabled);
    EXPECT_EQ(opened[1].id, 12);
    EXPECT_FALSE(opened[1].saveEnabled);
    EXPECT_FALSE(opened[2].saveEnabled);
    // An open voucher of the general ledger opens for maintenance.
    form->fromDate->setValue(parseDateTime("2024/07/01"));
    // The same form is queried again for another account and month; voucher 25 of July lies after
    // the latest closing, and the flag turns true.
    cash->accCode = 6102;
    cash->fromDate->setValue(parseDateTime("2024/07/01"));
    cash->toDate->setValue(parseDateTime("2024/07/31"));
    cash->queryButtonClick();
    cash->grid->setRow(rowOf(*cash->grid, "25"));
    cash->detailButtonClick();
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[3].id, 25);
    EXPECT_TRUE(opened[3].saveEnabled);
}

TEST_F(LedgerFormTest, DeleteAndMoveThroughTheForm) {
    auto form = std::make_unique<TCheckLedgerForm>(nullptr, seams());
    form->accCode = 1101;
    form->fromDate->setValue(parseDateTime("2024/07/01"));
    form->toDate->setValue(parseDateTime("2024/07/31"));
    form->queryButtonClick();
    form->show();
    form->activateWindow();
    // The keys below are meant for the form's own commands, and Qt runs shortcuts only in the
    // active window, so the test stops here if activation does not come.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Up on row 1 does nothing; F3 on row 3 moves voucher 25 above 11, the selection following it.
    form->grid->setRow(1);
    pressKey(*form, Qt::Key_F3);
    form->grid->setRow(3);
    pressKey(*form, Qt::Key_F3);
    // Row 3 has become row 2 and the selection went with it. Numbers follow the position: the
    // voucher that was 25 now carries 11, together with the text and date it had.
    EXPECT_EQ(form->grid->row(), 2);
    EXPECT_EQ(form->grid->cells(1, 2), "11");
    EXPECT_EQ(form->grid->cells(3, 2), "付現");  // the former 25, now 11 dated 5 July
    EXPECT_EQ(form->grid->cells(0, 2), "2024/07/05");
    QFile picture(folder + "/images/11.jpg");
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    // The file named 11.jpg now holds the bytes "picture 25", so the picture was renamed with its
    // voucher and did not stay with the number.
    EXPECT_EQ(picture.readAll(), "picture 25");
    // Closed before the deletion below, since some platforms refuse to remove a file that is still
    // open.
    picture.close();
    EXPECT_TRUE(dialogs.calls.empty());

    // Delete the voucher of row 2 (now 11): asked, then its lines and picture are gone.
    dialogs.answerYes();
    form->deleteCustomerClick();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].message, "刪除傳票編號11 ?");
    EXPECT_EQ(rowOf(*form->grid, "11"), -1);
    EXPECT_FALSE(QFile::exists(folder + "/images/11.jpg"));

    // Across the closing: refused, nothing changes.
    const std::string before = bookgen::dumpBooks();
    form->accCode = 2101;
    // Only the start changes; the end stays at 31 July from above, so the range runs from May and
    // lists voucher 12 on the closed side.
    form->fromDate->setValue(parseDateTime("2024/05/01"));
    form->queryButtonClick();
    form->grid->setRow(rowOf(*form->grid, "12"));
    pressKey(*form, Qt::Key_F3);
    EXPECT_EQ(dialogs.calls.back().message, "這傳票已結帳, 不能移動.");
    EXPECT_EQ(bookgen::dumpBooks(), before);
}

// Replaces the newVoucher seam with a recorder of the next number and the start time, then checks
// that a column width changed by the user survives into a second form.
TEST_F(LedgerFormTest, AddStartsOnTheSelectedVoucherAndWidthsAreKept) {
    std::vector<std::pair<int32_t, std::optional<double>>> started;
    LedgerSeams s = seams();
    s.newVoucher = [&](QWidget*, int32_t next, std::optional<orvexTDateTime> start) {
        // The start is stored as its plain stamp, or as nullopt when the form passed none, so both
        // cases can be compared directly.
        started.emplace_back(next, start ? std::optional<double>(start->stamp) : std::nullopt);
    };
    {
        TCheckLedgerForm form(nullptr, s);
        // Seven widths of grid 2 are inserted with the defaults when there are none.
        orvex::dbCursor<ColumnWidth> widths;
        EXPECT_EQ(widths.selectWhere("type=2"), 7);
        // Pressed before there is a list, so no voucher is selected: the recorded start is empty
        // and the next number is 26.
        form.createButtonClick();
        form.accCode = 1101;
        form.fromDate->setValue(parseDateTime("2024/02/01"));
        form.toDate->setValue(parseDateTime("2024/02/28"));
        form.queryButtonClick();
        // Voucher 3 is dated 2024/02/15 10:00, and that stamp is what the second press has to pass
        // on.
        form.grid->setRow(rowOf(*form.grid, "3"));
        form.createButtonClick();
        // Esc ends the modal form; closing stores the widths.
        VclForm::pushModalScript([](VclForm& f) {
            static_cast<TCheckLedgerForm&>(f).grid->setColWidths(3, 321);
            pressKey(f, Qt::Key_Escape);
        });
        EXPECT_EQ(form.showModal(), mrCancel);
        // Shows that the script ran to its end, and so that the width was set before Esc closed
        // the form.
        EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
    }
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].first, 26);
    EXPECT_FALSE(started[0].second.has_value());
    EXPECT_EQ(started[1].second, parseDateTime("2024/02/15 10:00").stamp);
    TCheckLedgerForm again(nullptr, s);
    // A new form reads the stored widths: column 3 has the 321 set in the script, while column 2,
    // which nobody touched, has its default of 250.
    EXPECT_EQ(again.grid->colWidths(3), 321);
    EXPECT_EQ(again.grid->colWidths(2), 250);
}

TEST_F(LedgerFormTest, PrintThroughTheReportLayer) {
    auto form = april();
    const QString pdf = folder + "/ledger.pdf";
    // Sends the print job to a PDF file and counts jobs in prints. It is declared before the form
    // that holds a pointer to it, so it is destroyed after that form.
    report::PdfFilePrinters printers(pdf);
    LedgerSeams s = seams();
    s.printers = &printers;
    TCheckLedgerForm printing(nullptr, s);
    printing.accCode = 1101;
    printing.fromDate->setValue(parseDateTime("2024/04/01"));
    printing.toDate->setValue(parseDateTime("2024/04/30"));
    printing.queryButtonClick();
    // Queued before the key press: F11 opens the preview as a modal form, where this script prints
    // once and then ends it. Without the modal result the key press would not return.
    VclForm::pushModalScript([](VclForm& f) {
        static_cast<TPrintPreviewUForm&>(f).printButtonClick();
        f.setModalResult(mrCancel);
    });
    printing.show();
    printing.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&printing));
    pressKey(printing, Qt::Key_F11);
    ASSERT_EQ(printers.prints, 1);
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains("帳戶交易查詢 - 1101 現金")) << text.toStdString();
    EXPECT_TRUE(text.contains("由 2024/04/01 至 2024/04/30"));
    // indexOf gives -1 for a text that is not found. Since opening must be at least 0 and the
    // three positions must rise, the checks below prove that all three texts are there and in this
    // order.
    const int opening = text.indexOf("期初結餘"), first = text.indexOf("付現"), last = text.indexOf("最後結餘");
    EXPECT_GE(opening, 0);
    EXPECT_LT(opening, first);
    EXPECT_LT(first, last);
    EXPECT_TRUE(text.contains(QString(64, '-'))) << text.toStdString();
    // section(..., 1) keeps what follows the closing caption, so figures printed higher on the
    // page cannot satisfy the check. The April sums belong together: 950.00 + 70.00 - 400.00 =
    // 620.00.
    EXPECT_TRUE(text.section("最後結餘", 1).contains("400.00"));
    EXPECT_TRUE(text.section("最後結餘", 1).contains("620.00"));
}

// Three vouchers that balance, for example 10 on 1101 against -10 on 4101, where a positive amount
// is a debit. The first has Korean texts and the others Chinese, so the export has to carry more
// than one script.
bookgen::SmallBooks exportBooks() {
    bookgen::SmallBooks b;
    b.accounts = {{1101, u"現金"}, {4101, u"銷貨收入"}};
    b.vouchers = {
        {1, "2024/02/01 0:00", u"한국 거래처", {{1101, 10, u"현금"}, {4101, -10, u"매출"}}},
        {2, "2024/02/02 0:00", u"銷貨", {{1101, 20, u"收現"}, {4101, -20, u"銷貨"}}},
        {3, "2024/02/03 0:00", u"銷貨", {{1101, 30, u"收現"}, {4101, -30, u"銷貨"}}},
    };
    return b;
}

// The same fixture over exportBooks, whose few known rows can be compared with the workbook cell
// by cell.
struct ExportTest : LedgerFormTest {
    ExportTest() : LedgerFormTest(exportBooks()) {}
};

// Runs four exports on one form: with an empty list, to a new file, to an existing file that the
// user keeps, and to a target that cannot be written.
TEST_F(ExportTest, ExportWritesUnicodeCellsAndReplacesOnlyWithACompleteFile) {
    LedgerBooks& own = books;
    TCheckLedgerForm form(nullptr, seams());
    ScriptedFileChooser chooser;
    // Nothing listed: nothing to export.
    form.exportActionExecute();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].message, "沒有資料.");

    form.accCode = 1101;
    form.fromDate->setValue(parseDateTime("2024/02/01"));
    form.toDate->setValue(parseDateTime("2024/02/28"));
    form.queryButtonClick();
    const QString path = QString::fromStdString(own.folder()) + "/帳戶.xls";
    // The file name and the answer to the closing question are both queued before the export,
    // which asks for them while it runs.
    chooser.answer(path);
    dialogs.answerYes();  // open it
    form.exportActionExecute();
    EXPECT_EQ(dialogs.calls.back().message, "3資料已成功輸出到" + path + ", 開啟嗎?");
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].target, path);
    // Reads the file back with a separate reader, so the check does not depend on the code that
    // wrote it. Four rows are the title and three vouchers. The six columns leave out the voucher
    // number and balance of the grid, and the summary joins the descriptions of both lines: "현금
    // 매출".
    const auto rows = xlrdRows(path);
    ASSERT_EQ(rows.size(), 4u);
    for (const QStringList& r : rows) EXPECT_EQ(r.size(), 6);
    EXPECT_EQ(rows[0], (QStringList{"備註", "", "日期", "摘要", "借項", "貸項"}));
    EXPECT_EQ(rows[1], (QStringList{"한국 거래처", "", "2024/02/01", "현금 매출", "10.00", ""}));

    // A declined replacement leaves the file as it was.
    const QByteArray before = fileBytes(path);
    // The list is switched to another account, so an export that went ahead in spite of the "no"
    // would change the bytes compared below.
    form.accCode = 4101;
    form.queryButtonClick();
    chooser.answer(path);
    dialogs.answerNo();
    form.exportActionExecute();
    EXPECT_EQ(dialogs.calls.back().message, "檔案存在, 取代它嗎?");
    EXPECT_EQ(fileBytes(path), before);

    // A target that cannot be written gives its reason and no success question.
    const QString folderTarget = QString::fromStdString(own.folder()) + "/dir.xls";
    // A directory takes the name of the target. It exists, so the replacement question comes
    // first; the "yes" then leads to a write that has to fail.
    QDir().mkpath(folderTarget);
    chooser.answer(folderTarget);
    dialogs.answerYes();
    // The count before the export, so the two new messages can be found by position whatever came
    // earlier.
    const size_t asked = dialogs.calls.size();
    form.exportActionExecute();
    ASSERT_EQ(dialogs.calls.size(), asked + 2);
    EXPECT_EQ(dialogs.calls[asked].message, "檔案存在, 取代它嗎?");
    EXPECT_EQ(dialogs.calls[asked + 1].kind, "showInfo");
    EXPECT_FALSE(dialogs.calls[asked + 1].message.contains("資料已成功輸出到"));
    EXPECT_FALSE(dialogs.calls[asked + 1].message.isEmpty());
    // Still the one call from the first export: neither the declined nor the failed export opened
    // a file.
    EXPECT_EQ(shell.calls.size(), 1u);
}

// Rows of a list, made when read; counts the cells read.
class CountedRows : public GridRows {
public:
    // The count excludes the title row, so a grid showing these rows is one row longer. Texts are
    // built on request, which keeps a list of 65536 rows cheap.
    explicit CountedRows(int count) : count_(count) {}
    int rowCount() const override { return count_; }
    QString cell(int col, int row) const override {
        ++reads;
        return QStringLiteral("%1,%2").arg(row).arg(col);
    }
    // Mutable because cell is const; it lets a test tell a decision made from the row count from
    // one that read the cells.
    mutable long reads = 0;

private:
    int count_;
};

TEST_F(ExportTest, AListLongerThanAWorksheetIsRefusedBeforeAFileIsAskedFor) {
    TCheckLedgerForm form(nullptr, seams());
    ScriptedFileChooser chooser;
    // Tries both sides of the limit. 65536 rows and the title make 65537, which is refused; 65535
    // and the title make exactly 65536, which still fits and goes on to ask for a file.
    for (int rows : {65536, 65535}) {
        SCOPED_TRACE(rows);
        // Both records are emptied for each pass, so the counts below belong to this list alone.
        dialogs.calls.clear();
        chooser.questions.clear();
        // The test keeps its own share of the list, so it can read the counter after the grid has
        // used it.
        auto list = std::make_shared<CountedRows>(rows);  // below the title row
        form.grid->setRows(list);
        form.exportActionExecute();  // the chooser answers nothing: no file
        if (rows + 1 > 65536) {
            ASSERT_EQ(dialogs.calls.size(), 1u);
            EXPECT_EQ(dialogs.calls[0].message, "the table has more than 65536 rows");
            EXPECT_TRUE(chooser.questions.empty());
            // No cell was read, so the refusal came from the row count before any export work.
            EXPECT_EQ(list->reads, 0);
        } else {
            EXPECT_TRUE(dialogs.calls.empty());
            EXPECT_EQ(chooser.questions.size(), 1u);
        }
    }
    EXPECT_EQ(LedgerInquiry::exportRefusal(65536), "");
}

// Follows one listing form from its first showing through query, preview and print to closing,
// then opens a second one to see which column widths were kept.
TEST_F(LedgerFormTest, ListingStartsAfterTheLatestClosingAndPrintsOnlyOnceBuilt) {
    LedgerSeams s = seams();
    const QString pdf = folder + "/listing.pdf";
    // Declared outside the inner block, so it outlives the form that prints through it.
    report::PdfFilePrinters printers(pdf);
    s.printers = &printers;
    {
        TLedgerReporttForm form(nullptr, s);
        // Before the first query the titles stand in the header as over a listing, each whole with room
        // beside it.
        form.show();
        QApplication::processEvents();
        EXPECT_TRUE(renderToPng(form, testOutputFolder("reports") + "/TLedgerReporttForm_before_query.png"));
        EXPECT_TRUE(form.grid->horizontalHeader()->isVisible());
        EXPECT_EQ(form.grid->fixedRows(), 1);
        for (int c = 0; c < 6; c++)
            EXPECT_GE(form.grid->colWidths(c), form.grid->titleWidthToShow(form.grid->cells(c, 0)));
        form.hide();
        // No date was set by the test: this is the form's own default start, here the first of
        // July.
        EXPECT_EQ(form.fromDate->value().stamp, parseDateTime("2024/07/01").stamp);
        EXPECT_FALSE(form.command("printAction")->isEnabled());
        EXPECT_FALSE(form.printButton->isEnabled());
        form.toDate->setValue(parseDateTime("2024/07/31"));
        // The first query is what turns printing on; both the command and the button were disabled
        // just before it.
        form.queryButtonClick();
        EXPECT_TRUE(form.printButton->isEnabled());
        EXPECT_EQ(form.grid->fixedRows(), 1);
        EXPECT_EQ(row(*form.grid, 1), (QStringList{"帳戶:", "1101", "現金", "", "", ""}));
        EXPECT_EQ(row(*form.grid, 3), (QStringList{"2024/07/01", "", "期初結餘:", "", "", "620.00"}));
        form.show();
        QApplication::processEvents();
        EXPECT_TRUE(cutCaptions(form).isEmpty()) << cutCaptions(form).join("\n").toStdString();
        EXPECT_TRUE(renderToPng(form, testOutputFolder("reports") + "/TLedgerReporttForm.png"));
        VclForm::pushModalScript([](VclForm& f) {
            auto& preview = static_cast<TPrintPreviewUForm&>(f);
            EXPECT_EQ(preview.templateName, "TLedgerReporttForm");
            preview.printButtonClick();
            f.setModalResult(mrCancel);
        });
        form.printActionExecute();
        EXPECT_EQ(printers.prints, 1);
        // Two widths are changed on purpose, one that is kept and one that is not. Closing the
        // form below stores them, so the changes have to come first.
        form.grid->setColWidths(0, 150);
        form.grid->setColWidths(2, 300);
        form.closeActionExecute();
    }
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains("總帳列表"));
    EXPECT_TRUE(text.contains("由 2024/07/01 至 2024/07/31"));
    // The listing's own rows reach the print: a line's description and its running balance.
    EXPECT_TRUE(text.contains("收現"));
    EXPECT_TRUE(text.contains("630.00"));
    // Reopened: column 0 back at its default (80, or a whole date in the grid font), the others as left.
    TLedgerReporttForm again(nullptr, s);
    EXPECT_EQ(again.grid->colWidths(0), std::max(80, again.grid->dateColumnWidth()));
    EXPECT_EQ(again.grid->colWidths(2), 300);
}

// Covers the figures on the account tabs, the help page, the ledger opened from a row and the
// combined grid used for printing.
TEST_F(LedgerFormTest, TrialBalanceFillsEveryTabAndPrintsTotals) {
    LedgerSeams s = seams();
    TTrialBalanceForm form(nullptr, s);
    // The account rows have to be in the tab grids before the query can put figures beside them.
    form.loadAccountGrids();
    form.toDate->setValue(parseDateTime("2024/07/31"));
    form.queryButtonClick();
    // A debit balance stands in column 2 and a credit balance in column 3, with the other cell
    // blank: 618.00 for 1101, 28.00 for 2101. An account without a balance shows "0" rather than a
    // blank.
    EXPECT_EQ(row(*form.accountGridAt(0), 1), (QStringList{"1101", "現金", "618.00", ""}));
    EXPECT_EQ(row(*form.accountGridAt(1), 1), (QStringList{"2101", "應付帳款", "", "28.00"}));
    EXPECT_EQ(row(*form.accountGridAt(4), 1), (QStringList{"5000", "成本", "0", ""}));
    form.show();
    QApplication::processEvents();
    EXPECT_TRUE(cutCaptions(form).isEmpty()) << cutCaptions(form).join("\n").toStdString();
    EXPECT_TRUE(renderToPng(form, testOutputFolder("reports") + "/TTrialBalanceForm.png"));

    // Help opens its page only when it exists.
    form.helpActionExecute();
    EXPECT_TRUE(shell.calls.empty());
    QDir().mkpath(folder + "/help");
    writeFileBytes(folder + "/help/trial.htm", "<html></html>");
    form.helpActionExecute();
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].target, folder + "/help/trial.htm");

    // The ledger of the selected row opens at the form's date.
    std::vector<std::pair<int32_t, double>> ledgers;
    // Replaces the real ledger form with a recorder of the account and the end date.
    form.openLedger = [&](QWidget*, int32_t code, const orvexTDateTime& to) { ledgers.emplace_back(code, to.stamp); };
    form.accountGridAt(0)->setRow(2);
    form.detailButtonClick();
    ASSERT_EQ(ledgers.size(), 1u);
    EXPECT_EQ(ledgers[0].first, 1102);
    // The date was set without a time, yet the ledger gets 23:59, so vouchers entered during the
    // last day are included.
    EXPECT_EQ(ledgers[0].second, parseDateTime("2024/07/31 23:59").stamp);

    // The print: every tab's rows, a blank row, the totals; the active tab stays.
    form.accPageControl->setCurrentIndex(2);
    VclForm::pushModalScript([](VclForm& f) {
        auto& preview = static_cast<TPrintPreviewUForm&>(f);
        EXPECT_EQ(preview.header2(), "試算表");
        EXPECT_EQ(preview.header3(), "截至: 2024/07/31");
        f.setModalResult(mrCancel);
    });
    form.printActionExecute();
    EXPECT_EQ(form.accPageControl->currentIndex(), 2);
    // form.grid is the combined list that printing builds from the tabs. Its last row is the
    // totals and the row before it is blank.
    const int last = form.grid->rowCount() - 1;
    EXPECT_EQ(row(*form.grid, last - 1), (QStringList{"", "", "", ""}));
    EXPECT_EQ(form.grid->cells(1, last), "總數:");
    // Total debits equal total credits, as they must when each voucher balances.
    EXPECT_EQ(form.grid->cells(2, last), form.grid->cells(3, last));
}

// Keys "5" to "8" are empty by default; a workbook fills them to show where each goes.
TEST_F(LedgerFormTest, TrialBalanceCellKeysFromAWorkbook) {
    LangFolderScope lang;
    { TTrialBalanceForm first(nullptr, seams()); }
    const QString path = lang.workbook("TTrialBalanceForm");
    const auto rows = xlrdRows(path);
    // Finds the sheet row whose first cell is STRING and whose second is the key, so the test does
    // not depend on the order of the rows. The lambda returns a value, where a fatal assertion
    // cannot be used, so it records a failure and returns 0.
    auto key = [&](const QString& k) {
        for (size_t r = 0; r < rows.size(); r++) {
            if (rows[r].size() > 1 && rows[r][0] == "STRING" && rows[r][1] == k) return int(r);
        }
        ADD_FAILURE() << "no row of key " << k.toStdString();
        return 0;
    };
    // Each key gets its own text, so the cell where a text appears names the key behind it.
    xlwtSetColumnD(path, {{key("5"), "零貸"}, {key("6"), "零借"}, {key("7"), "正貸"}, {key("8"), "負借"}});
    // A fresh form, built after the workbook was changed, so that it can take up the new texts.
    TTrialBalanceForm form(nullptr, seams());
    form.loadAccountGrids();
    form.toDate->setValue(parseDateTime("2024/07/31"));
    form.queryButtonClick();
    // Key "7" fills the credit cell beside a debit balance and "8" the debit cell beside a credit
    // balance. For zero balances "5" fills the credit cell of account 5000 and "6" the debit cell
    // of account 7000.
    EXPECT_EQ(row(*form.accountGridAt(0), 1), (QStringList{"1101", "現金", "618.00", "正貸"}));
    EXPECT_EQ(row(*form.accountGridAt(1), 1), (QStringList{"2101", "應付帳款", "負借", "28.00"}));
    EXPECT_EQ(row(*form.accountGridAt(4), 1), (QStringList{"5000", "成本", "0", "零貸"}));
    EXPECT_EQ(row(*form.accountGridAt(6), 1), (QStringList{"7000", "其他收入", "零借", "0"}));
}

// Creates the forms by name through the factory, as the program does, and checks that each arrives
// with its right content.
TEST_F(LedgerFormTest, F5OpensTheTrialBalanceWithFigures) {
    FormFactory factory;
    registerReportForms(factory);
    ASSERT_TRUE(factory.has("TTrialBalanceForm"));
    ASSERT_TRUE(factory.has("TCheckLedgerForm"));
    ASSERT_TRUE(factory.has("TLedgerReporttForm"));
    // The trial balance is not given a date here, so the clock is fixed at 31 July 2024 to make
    // its figures the 618.00 of the other tests. The clock is declared before the scope that uses
    // it and so outlives it.
    bookgen::FixedClock clock(QDateTime(QDate(2024, 7, 31), QTime(9, 0)));
    ScopedClock scoped(clock);
    auto form = factory.create("TTrialBalanceForm", nullptr);
    // The factory returns a general form; dynamic_cast gives null if the name was registered with
    // a different type.
    auto* trial = dynamic_cast<TTrialBalanceForm*>(form.get());
    ASSERT_NE(trial, nullptr);
    EXPECT_EQ(row(*trial->accountGridAt(0), 1), (QStringList{"1101", "現金", "618.00", ""}));
    // Carries a start value into the form: the inquiry takes over the end date, but without an
    // account it lists nothing.
    FormRequest request;
    request.toDate = parseDateTime("2024/07/31 23:59");
    auto ledger = factory.create("TCheckLedgerForm", nullptr, request);
    auto* inquiry = dynamic_cast<TCheckLedgerForm*>(ledger.get());
    ASSERT_NE(inquiry, nullptr);
    EXPECT_EQ(inquiry->toDate->value().stamp, request.toDate.stamp);
    EXPECT_EQ(inquiry->grid->rowCount(), 1);  // no query
}

}  // namespace

// The program's seams open the real voucher form on the stored voucher (saving off when the inquiry says so)
// and the real account picker.
TEST_F(LedgerFormTest, ProgramSeamsOpenTheVoucherFormAndThePicker) {
    const LedgerSeams program = programLedgerSeams();
    bool sawOpen = false, sawClosed = false;
    // Voucher 9 lies before the latest closing and voucher 25 after it. Together with both values
    // of save this gives four cases.
    for (int32_t id : {9, 25}) {
        const auto view = LedgerInquiry::voucher(id);
        ASSERT_TRUE(view.has_value()) << id;
        (view->saveEnabled ? sawOpen : sawClosed) = true;
        for (bool save : {true, false}) {
            SCOPED_TRACE(testing::Message() << id << " " << save);
            QString shownId;
            // Starts at the opposite of save, so a script that did not run cannot pass by luck
            // when saving was requested off. shownId, empty until the script fills it, covers the
            // remaining cases.
            bool saveOn = !save;
            VclForm::pushModalScript([&](VclForm& f) {
                auto& voucher = static_cast<TGeneralLedgerForm&>(f);
                shownId = voucher.id->text();
                saveOn = voucher.saveAction->isEnabled();
                f.setModalResult(mrCancel);
            });
            program.openVoucher(nullptr, id, save);
            EXPECT_EQ(shownId, QString::number(id));
            // Saving needs both the caller's permission and a voucher that is still open. For 25
            // with save true it is on; the other three cases leave it off.
            EXPECT_EQ(saveOn, save && view->saveEnabled);
        }
    }
    // Makes sure the books really held one voucher of either kind, as otherwise the loop would
    // have tested less than it seems to.
    EXPECT_TRUE(sawOpen && sawClosed);
    VclForm::pushModalScript([](VclForm& f) {
        auto& picker = static_cast<TAccSelectForm&>(f);
        StringGrid* grid = picker.activeAccountGrid();
        ASSERT_NE(grid, nullptr);
        ASSERT_GT(grid->rowCount(), 1);
        // Row 0 is the title, so row 1 is the first account.
        grid->selectCell(0, 1);
        picker.saveActionExecute();
    });
    const std::optional<int32_t> code = program.pickAccount(nullptr);
    ASSERT_TRUE(code.has_value());
    EXPECT_GT(*code, 0);
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
    // The keyboard alone: Down, Down, Enter chooses the third account of the first tab (here the last of
    // its two: Down stops at the bottom).
    const std::vector<LeafAccount> assets = ChartService::leafAccounts(1);
    ASSERT_EQ(assets.size(), 2u);
    // The Escape after Return is for a picker that Return did not close: the call then comes back
    // without a code instead of waiting for more input.
    pressKeysInNextModal({{Qt::Key_Down, Qt::NoModifier}, {Qt::Key_Down, Qt::NoModifier},
                          {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Escape, Qt::NoModifier}});
    const std::optional<int32_t> third = program.pickAccount(nullptr);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, assets[1].code);
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
}

// The voucher the account ledger opens shows its picture, changes it through the picture dialog and takes it
// along when renumbered; "加入傳票" starts at the selected voucher's date and time.
TEST_F(LedgerFormTest, ProgramSeamsGiveTheVoucherFormItsPicturesAndTheSelectedTime) {
    const QString savedFolder = DataFolder;
    // Set before the program's seams are made and used, so that they work on this test's pictures;
    // the former value is put back at the end.
    DataFolder = folder;
    const LedgerSeams program = programLedgerSeams();
    const QString images = QString::fromStdString(books.images());
    ASSERT_TRUE(QFile::exists(images + "/25.jpg"));
    // The fixture's picture files hold plain text such as "picture 25", which cannot be decoded,
    // so a real JPEG of a known size takes the place of this one.
    writeJpeg(images + "/25.jpg", QSize(64, 48));

    // Renumber 25 -> 30: the picture shown, its dialog opened on it, the file moved along.
    QSize dialogPicture;
    VclForm::pushModalScript([&](VclForm& f) {
        auto& voucher = static_cast<TGeneralLedgerForm&>(f);
        ASSERT_NE(voucher.pictureStore(), nullptr);
        EXPECT_FALSE(voucher.pictureStore()->picture().isNull());
        EXPECT_TRUE(voucher.Image->isVisibleTo(&voucher));
        // Pushed from inside the voucher's script, just before ImageClick, because the picture
        // dialog runs as a second modal form on top of the voucher and needs its own script.
        VclForm::pushModalScript([&](VclForm& d) {
            dialogPicture = static_cast<TImageForm&>(d).picture().size();
            d.setModalResult(mrCancel);
        });
        voucher.ImageClick();
        voucher.id->setText("30");
        voucher.saveActionExecute();
        // A successful save may already have closed the form. If it is still open, it is ended
        // here so that openVoucher returns.
        if (f.isVisible()) f.setModalResult(mrCancel);
    });
    program.openVoucher(nullptr, 25, true);
    EXPECT_FALSE(dialogPicture.isEmpty());
    EXPECT_FALSE(QFile::exists(images + "/25.jpg"));
    EXPECT_TRUE(QFile::exists(images + "/30.jpg"));

    // A new picture chosen in the dialog reaches the file when the voucher is saved.
    VclForm::pushModalScript([&](VclForm& f) {
        auto& voucher = static_cast<TGeneralLedgerForm&>(f);
        VclForm::pushModalScript([&](VclForm& d) {
            // 40 by 20 differs from the 64 by 48 written earlier, so the size alone shows which
            // picture is in the file. Pixels are not compared, as JPEG does not keep them exactly.
            QImage red(40, 20, QImage::Format_RGB32);
            red.fill(Qt::red);
            static_cast<TImageForm&>(d).setPicture(red);
            d.setModalResult(mrOk);
        });
        voucher.ImageClick();
        voucher.saveActionExecute();
        if (f.isVisible()) f.setModalResult(mrCancel);
    });
    program.openVoucher(nullptr, 30, true);
    EXPECT_EQ(QImage(images + "/30.jpg").size(), QSize(40, 20));

    // "加入傳票": the new voucher has a picture store and the selected voucher's time.
    QString time;
    bool hasStore = false;
    VclForm::pushModalScript([&](VclForm& f) {
        auto& voucher = static_cast<TGeneralLedgerForm&>(f);
        time = voucher.transTime->text();
        hasStore = voucher.pictureStore() != nullptr;
        f.setModalResult(mrCancel);
    });
    // With a number and a start time the voucher form opens as a new entry, and its time field has
    // to show 14:35 from the given stamp.
    program.newVoucher(nullptr, 31, parseDateTime("2024/07/10 14:35"));
    EXPECT_EQ(time, "14:35");
    EXPECT_TRUE(hasStore);
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
    EXPECT_TRUE(dialogs.calls.empty());
    DataFolder = savedFolder;
}

// The program's statements open the account ledger of a leaf over their dates, queried.
TEST_F(LedgerFormTest, StatementsOpenTheAccountLedgerOverTheirDates) {
    FormFactory factory;
    // Registering the forms also installs the ledger opener, which the next line checks before it
    // is called.
    registerReportForms(factory);
    ASSERT_TRUE(static_cast<bool>(statementkit::ledgerOpener()));
    int32_t shownCode = 0;
    double shownFrom = 0, shownTo = 0;
    int rows = 0;
    // The ledger opens as a modal form, so its values are copied out here while it exists; after
    // the call below there is no form left to read.
    VclForm::pushModalScript([&](VclForm& f) {
        auto& ledger = static_cast<TCheckLedgerForm&>(f);
        shownCode = ledger.accCode;
        shownFrom = ledger.fromDate->value().stamp;
        shownTo = ledger.toDate->value().stamp;
        rows = ledger.grid->rowCount();
        f.setModalResult(mrCancel);
    });
    // The end carries 23:59, so the comparison also shows that the time of day is passed through
    // unchanged.
    const orvexTDateTime from = parseDateTime("2024/04/01"), to = parseDateTime("2024/04/30 23:59");
    statementkit::ledgerOpener()(nullptr, 1101, from, to);
    EXPECT_EQ(shownCode, 1101);
    EXPECT_EQ(shownFrom, from.stamp);
    EXPECT_EQ(shownTo, to.stamp);
    EXPECT_GT(rows, 2);  // the title, the opening row and the month's lines
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
}

// The totals read as pairs: an amount never runs into the caption after it.
TEST_F(LedgerFormTest, TotalsStandApartFromTheNextCaption) {
    auto form = april();
    // Amounts far longer than those of the test books are written straight into the labels, to
    // test the layout at a width the data would not reach.
    form->totalDebit->setText("12,345,678.90");
    form->totalCredit->setText("12,345,678.90");
    form->show();
    QApplication::processEvents();
    const std::pair<QLabel*, const char*> pairs[] = {{form->totalDebit, "Label10"}, {form->totalCredit, "Label11"}};
    // Positions are compared within the same parent. QRect::right() is the last pixel inside the
    // box, so a difference of 16 leaves 15 free pixels between the amount and the caption.
    for (const auto& [amount, next] : pairs) {
        auto* caption = form->findChild<QLabel*>(next);
        ASSERT_NE(caption, nullptr);
        // A right-aligned amount's text reaches the right edge of its box.
        EXPECT_GE(caption->geometry().left() - amount->geometry().right(), 16) << next;
    }
    EXPECT_TRUE(cutCaptions(*form).isEmpty()) << cutCaptions(*form).join("\n").toStdString();
}

// The listing's dates show whole beside their drop-down arrows.
TEST_F(LedgerFormTest, ListingDatesShowWholeBesideTheirArrows) {
    TLedgerReporttForm form(nullptr, seams());
    form.fromDate->setValue(parseDateTime("2026/04/01"));
    form.toDate->setValue(parseDateTime("2026/12/28"));
    form.show();
    QApplication::processEvents();
    for (DatePicker* picker : {form.fromDate, form.toDate}) {
        // The edit inside the picker is what shows the text, and the arrow takes part of the
        // picker's width. A date 70 pixels wide, for example, needs an edit of at least 78: 4 for
        // the inner margins and 4 to spare.
        auto* text = picker->findChild<QLineEdit*>();
        ASSERT_NE(text, nullptr);
        // The edit keeps two pixels on either side of its text, and the text stays clear of the arrow.
        EXPECT_GE(text->width() - 4, text->fontMetrics().horizontalAdvance(text->text()) + 4)
            << picker->objectName().toStdString() << " " << text->text().toStdString() << " in " << text->width()
            << " of " << picker->width();
    }
}

// Every date field of the voucher form, the voucher list and the reports takes a date typed whole from its
// year, with or without separators, and Tab leaves it for the next control.
TEST_F(LedgerFormTest, EveryDateFieldTakesATypedDateAndTabLeavesIt) {
    std::vector<std::unique_ptr<TSForm>> forms;
    forms.push_back(std::make_unique<TGeneralLedgerForm>(nullptr, books.db()));
    forms.push_back(std::make_unique<TGeneralLedgerListForm>(nullptr, books.db()));
    forms.push_back(std::make_unique<TCheckLedgerForm>(nullptr, seams()));
    forms.push_back(std::make_unique<TLedgerReporttForm>(nullptr, seams()));
    forms.push_back(std::make_unique<TTrialBalanceForm>(nullptr, seams()));
    forms.push_back(std::make_unique<TBalanceSheetForm>(nullptr, books.db()));
    forms.push_back(std::make_unique<TProfitLostForm>(nullptr, books.db()));
    forms.push_back(std::make_unique<TAnalyseForm>(nullptr, books.db()));
    forms.push_back(std::make_unique<TYearEndForm>(nullptr, books.db()));
    int fields = 0;
    for (auto& form : forms) {
        // Clears a maximised or minimised state, so each form appears as an ordinary window that
        // can become active.
        form->setWindowState(Qt::WindowNoState);
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        for (DateEdit* date : form->findChildren<DateEdit*>()) {
            // A hidden or disabled field cannot take the focus, so keys sent to it would prove
            // nothing.
            if (!date->isVisible() || !date->isEnabled()) continue;
            const std::string where = (form->objectName() + "." + date->objectName()).toStdString();
            for (const char* typed : {"2025/04/05", "20250405"}) {
                // Each pass starts from a different date, so typing without effect is noticed. The
                // old day 31 is also the harder case: once April is typed, the 31st does not exist
                // until the new day follows.
                date->setDate(QDate(2026, 3, 31));
                date->setFocus();
                // Home puts the cursor at the start of the text, so typing begins with the year.
                QTest::keyClick(date, Qt::Key_Home);
                QTest::keyClicks(date, typed);
                QTest::keyClick(date, Qt::Key_Tab);
                EXPECT_EQ(date->date(), QDate(2025, 4, 5)) << where << " " << typed;
                EXPECT_NE(QApplication::focusWidget(), date) << where << ": Tab stays in the date";
            }
            ++fields;
        }
        form->hide();
    }
    // Guards against a loop that passes because it found no fields to test.
    EXPECT_GE(fields, 12);
}

// In the account ledger inquiry the keyboard goes from the dates through the other filters to "查詢".
TEST_F(LedgerFormTest, InquiryTabsFromTheDatesToTheQueryButton) {
    TCheckLedgerForm form(nullptr, seams());
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.fromDate->setFocus();
    QTest::keyClick(form.fromDate, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.toDate);
    QStringList passed;
    // Gives up after six steps, so a tab order that misses the button ends in a failure instead of
    // a loop. The names passed on the way are printed with it.
    for (int i = 0; i < 6 && QApplication::focusWidget() != form.queryButton; i++) {
        passed << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), form.queryButton) << passed.join(", ").toStdString();
}

// Every list that shows amounts opens with its amount columns wide enough for "9,999,999.99" in the one grid
// font with the amount margin free on both sides, so no amount of a small company's books touches an edge.
TEST_F(LedgerFormTest, AmountColumnsOpenWideEnoughForTheirAmounts) {
    TGeneralLedgerForm voucher(nullptr, books.db());
    TQuickForm quick(nullptr, books.db());
    TGeneralLedgerListForm list(nullptr, books.db());
    TGLSampleListForm templates(nullptr, books.db());
    TCheckLedgerForm inquiry(nullptr, seams());
    TLedgerReporttForm listing(nullptr, seams());
    TTrialBalanceForm trial(nullptr, seams());
    // Pairs each grid with the zero-based numbers of its amount columns. A list that gains or
    // moves an amount column needs its entry here changed too.
    const std::pair<StringGrid*, std::vector<int>> grids[] = {
        {voucher.grid, {3, 4}},   {quick.grid, {4, 5, 6}},         {list.grid, {3}},
        {templates.grid, {4}},    {inquiry.grid, {4, 5, 6}},       {listing.grid, {3, 4, 5}},
        {trial.accountGridAt(0), {2, 3}},
    };
    for (const auto& [grid, columns] : grids) {
        const QFont font = grid->font();
        // QFontInfo gives the size really in use; QFont::pixelSize() would be -1 for a font set in
        // points.
        EXPECT_EQ(QFontInfo(font).pixelSize(), QFontInfo(gridFont()).pixelSize())
            << grid->window()->objectName().toStdString();
        for (int c : columns)
            EXPECT_GE(grid->colWidths(c), grid->amountColumnWidth())
                << grid->window()->objectName().toStdString() << " column " << c;
    }
}
namespace {

// Esc pressed while a long query of the listing or of the inquiry reads the books cancels that query: the
// rows shown before stay, the form stays open (its own Esc command does not run), and the next query lists
// the whole range.
TEST(LongQueries, EscCancelsTheQueryAndKeepsWhatWasShown) {
    // Large generated books, so that a query over the whole range lasts long enough to be
    // interrupted.
    LedgerBooks books(unclosedBooks(8000, 3));
    LedgerSeams s;
    s.db = &books.db();
    s.dataFolder = QString::fromStdString(books.folder());
    const auto pressEsc = [](QWidget& form) {
        // Posted, not sent: the key waits in the event queue until the running query lets events
        // through. A sent event would be handled before the query began. Qt deletes the event
        // after delivery.
        QCoreApplication::postEvent(&form, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    };
    {
        TLedgerReporttForm form(nullptr, s);
        form.show();
        // A short first query gives a known list, whose row count and opening row are compared
        // after the cancelled one.
        form.fromDate->setValue(parseDateTime("2000/01/01"));
        form.toDate->setValue(parseDateTime("2000/01/31"));
        form.queryButtonClick();
        const int few = form.grid->rowCount();
        const QString opening = form.grid->cells(0, 3);
        form.toDate->setValue(parseDateTime("2099/12/31"));
        // The key has to be queued before the click, because queryButtonClick returns only when
        // the query has ended or been cancelled.
        pressEsc(form);
        form.queryButtonClick();
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.grid->rowCount(), few);
        EXPECT_EQ(form.grid->cells(0, 3), opening);
        // No Esc is waiting this time. The long list that follows shows that the cancellation does
        // not carry over into the next query.
        form.queryButtonClick();
        EXPECT_GT(form.grid->rowCount(), 6000 * 2);
        form.closeForm();
    }
    {
        // The account with the most lines, whose whole ledger takes more than a few steps to read.
        LedgerListing listing(books.db());
        // Asks for the figures of each account over the whole range, to choose the account by its
        // number of lines rather than by a fixed code.
        const auto figures = listing.figures(parseDateTime("2000/01/01"), parseDateTime("2099/12/31"));
        const LedgerListing::Block busiest = *std::max_element(
            figures.begin(), figures.end(), [](const auto& a, const auto& b) { return a.lines < b.lines; });
        // A short ledger might be finished before the key is seen, and the test would then say
        // nothing about cancelling.
        ASSERT_GT(busiest.lines, 2 * 256u);
        TCheckLedgerForm form(nullptr, s);
        form.show();
        form.accCode = busiest.code;
        form.fromDate->setValue(parseDateTime("2000/01/01"));
        form.toDate->setValue(parseDateTime("2000/01/31"));
        form.queryButtonClick();
        const int few = form.grid->rowCount();
        const QString total = form.totalBalance->text();
        form.toDate->setValue(parseDateTime("2099/12/31"));
        pressEsc(form);
        form.queryButtonClick();
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.grid->rowCount(), few);
        // The total belongs to the same result as the rows, so it has to stay with them when the
        // query is cancelled.
        EXPECT_EQ(form.totalBalance->text(), total);
        form.queryButtonClick();
        // The lines counted by the listing and one title row, so the second query was complete.
        EXPECT_EQ(form.grid->rowCount(), int(busiest.lines) + 1);
        form.closeForm();
    }
}

}  // namespace
