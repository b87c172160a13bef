// The voucher list as its user meets it: shown offscreen and driven with keys and scripted dialogs. Opening
// and widths, the filter fields, deleting and changing, the journal and selected-voucher prints (to PDF),
// the print width setup, the voucher form's own print, the spreadsheet import, the F4 builder and pictures
// of both forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include "TGLListPrintForm.h"
#include "TImageForm.h"
#include "picture_store.h"
#include "TGeneralLedgerForm.h"
#include "TGeneralLedgerListForm.h"
#include "amount.h"
#include "book_hooks.h"
#include "books_file.h"
#include "books_fixture.h"
#include "common/temp_dir.h"
#include "dialogs.h"
#include "form_factory.h"
#include "globals.h"
#include "report_paint.h"
#include "sales_import_run.h"
#include "shell_open.h"
#include "support/form_testing.h"
#include "support/voucher_books.h"
#include "test_clock.h"
#include "TPrintPreviewUForm.h"
#include "xlsfile.h"

// Runs the voucher list form against a books file of eight vouchers, written anew in a temporary
// folder for each test. Keys, clicks and direct calls drive the form. Scripts for the modal forms
// are queued before the call that opens them, because that call returns after the modal form has
// ended, while plain messages and yes/no questions go to a recorder that can hold answers. A
// replaced print hook turns prints into PDFs that command line tools read back. What came of it is
// read from the grid, the database and the picture files, and a commit ends most of the direct
// database reads before the form works on.
void registerLedgerForms(FormFactory& factory);

using namespace orvex;

namespace {

// Waits up to 60 seconds and returns what the tool wrote to standard output. A tool that cannot be
// started gives an empty text instead of an error, so a caller looking for some words in it fails
// there.
QString runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The voucher balances by construction: the amount goes to 1111 as a debit (positive) and its
// negative to 2110 as a credit. With 25 the lines are 25 and -25, which sum to zero.
bookgen::SmallVoucher twoLines(int32_t id, const char* date, const char16_t* remark, double amount) {
    return {id, date, remark, {{1111, amount, u"借方"}, {2110, -amount, u"貸方"}}};
}

// Vouchers by number: 1 three lines, 2 two lines, 3 plain, 4 closed, 5 another kind, 6 plain, 7 fifty lines
// (the earliest), 8 right after it.
bookgen::SmallBooks listBooks() {
    // The tests lean on these numbers, dates and remarks, so a change here shifts their expected
    // lists. The highest number is 8, which makes 9 the first one free for a renumbered or
    // imported voucher.
    bookgen::SmallBooks b;
    b.accounts = {{1111, u"現金"}, {2110, u"應付帳款"}, {4110, u"銷貨收入"}};
    b.vouchers = {
        {1, "2024/03/05 10:00", u"三行傳票", {{1111, 100, u"甲"}, {2110, -40, u"乙"}, {4110, -60, u"丙"}}},
        twoLines(2, "2024/03/06 00:00", u"兩行傳票", 25),
        twoLines(3, "2024/04/02 00:00", u"第三張", 30),
        twoLines(4, "2024/02/10 00:00", u"已結帳", 40),
        twoLines(5, "2024/04/03 00:00", u"其他", 50),
        twoLines(6, "2024/04/04 00:00", u"第六張", 60)};
    // Index 4 is voucher 5, since the vector counts from zero.
    b.vouchers[4].type = 1;
    bookgen::SmallVoucher fifty{7, "2024/01/05 00:00", u"五十行", {}};
    // Each turn adds a pair of lines, 1 and -1, so the 25 turns give fifty lines that balance at
    // 25 a side.
    for (int i = 0; i < 25; i++) {
        fifty.lines.push_back({1111, 1, u"多"});
        fifty.lines.push_back({2110, -1, u"多"});
    }
    b.vouchers.push_back(fifty);
    b.vouchers.push_back(twoLines(8, "2024/01/06 00:00", u"五十行之後", 5));
    for (auto& v : b.vouchers) v.picture = true;
    // The closing date lies between voucher 4 (February 10) and voucher 1 (March 5). The January
    // vouchers 7 and 8 fall before it as well.
    b.closings = {{"2024/02/29", {}}};
    return b;
}

// The folder is declared before the file because the file's path is built from it, and members are
// destroyed in reverse, so the file goes before its folder. The vouchers are written in the
// constructor's body, when both exist.
struct ListFile {
    ListFile() : file(dir / "books.orv") { bookgen::writeSmallBooks(file.db(), listBooks(), dir / "images"); }
    orvex::testing::TempDir dir;
    bookgen::BooksFile file;
};

// Shared ground of the tests: books, a stopped clock, the picture store, scripted dialogs and the
// form under test. It also sets two program globals, the decimal places and the data folder, and
// puts them back afterwards so that the next test starts from the old values.
class ListForm : public ::testing::Test {
  protected:
    // The stopped clock decides results: June 30, 2024 is the end of the list's default date range
    // and of the printed one, and 12:00 is the time of day that imported vouchers get. The picture
    // store can take its folder from the books here because they are declared, and so built,
    // earlier.
    ListForm() : clock(QDateTime(QDate(2024, 6, 30), QTime(12, 0))), clockScope(clock), pictures(folder()) {
        savedDecimals = DecimalPlaces;
        savedFolder = DataFolder;
        DecimalPlaces = 2;
        DataFolder = folder();
    }
    ~ListForm() override {
        // The form goes first, while the globals still hold the test's values. Left to the member
        // destructors, it would be destroyed after they had been restored.
        form.reset();
        // Scripts that no modal form has taken would otherwise be waiting when the next test opens
        // one.
        VclForm::clearModalScripts();
        DecimalPlaces = savedDecimals;
        DataFolder = savedFolder;
    }
    QString folder() const { return QString::fromStdString(books.dir.path()); }

    // Builds and shows the form, and may be called again within a test. The new form is
    // constructed before the assignment destroys the previous one, so what the new one should find
    // stored has to be written before this call, as closeForm does for the widths.
    TGeneralLedgerListForm& open() {
        form = std::make_unique<TGeneralLedgerListForm>(nullptr, books.file.db(), &pictures);
        // Clearing the window state keeps a maximised form from overriding the fixed size set
        // next.
        form->setWindowState(Qt::WindowNoState);
        form->resize(1024, 738);
        form->show();
        QApplication::setActiveWindow(form.get());
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the form.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }
    // A key pressed in the list's window, which is the active one again after a modal form.
    void press(int key) {
        QApplication::setActiveWindow(form.get());
        QTest::keyClick(form.get(), Qt::Key(key));
    }
    // Lists in number order.
    void byNumber() { form->sortBy->setCurrentIndex(1); }
    // Selects whole rows, columns 0 to 4. Row 0 is the heading, so the first voucher is row 1, and
    // after byNumber() on untouched books row n holds voucher n.
    void select(int top, int bottom) { form->grid->setSelection({0, top, 4, bottom}); }
    // Compares column 1 as text and gives -1 for a number that is not in the list.
    int rowOfNumber(int32_t number) const {
        for (int r = 1; r < form->grid->rowCount(); r++)
            if (form->grid->cells(1, r) == QString::number(number)) return r;
        return -1;
    }
    // Reads the numbers from top to bottom. A list without vouchers has a single row and no fixed
    // one, so the loop does not run and the result is empty.
    std::vector<int32_t> listed() const {
        std::vector<int32_t> out;
        for (int r = 1; r < form->grid->rowCount() && form->grid->fixedRows() == 1; r++)
            out.push_back(form->grid->cells(1, r).toInt());
        return out;
    }
    // Questions and plain messages come back together in the order they appeared, so a test can
    // check both in one comparison.
    std::vector<QString> messages() const {
        std::vector<QString> out;
        for (const auto& c : dialogs.calls) out.push_back(c.message);
        return out;
    }
    // Answers the orientation question: portrait with F4, landscape with Esc.
    static void answerOrientation(bool portrait) {
        // Queued before the key or click that raises the question. Queued scripts are used in the
        // order they were pushed, so where a second form follows the question, its script is
        // pushed after this one.
        VclForm::pushModalScript([portrait](VclForm& f) {
            EXPECT_EQ(f.className(), "TYesNoForm");
            EXPECT_EQ(f.findChild<QLabel*>("msg")->text(), "請選擇列印方式.");
            QTest::keyClick(&f, portrait ? Qt::Key_F4 : Qt::Key_Escape);
        });
    }
    // Catches the print dialog: prepares it, writes its pages to a PDF and keeps its section count.
    void catchPrint(QString pdf) {
        // The hook stands in for showing the dialog, so FormShow is called by hand, and before
        // prepared() is read for the PDF. The path is captured by value: a later print in the same
        // test writes to the same file again.
        form->showPrintDialog = [this, pdf](TPrintPreviewUForm& p) {
            sections = static_cast<int>(p.rules().sections().size());
            p.FormShow(&p);
            printError = report::writePdf(pdf, p.prepared());
            prints++;
        };
    }
    // Column and width pairs stored for one layout. In these tests type 1 is the list itself, 11
    // the portrait journal and 12 the landscape one.
    std::vector<std::pair<int, int>> storedWidths(int type) {
        std::vector<std::pair<int, int>> out;
        dbCursor<ColumnWidth> c;
        // The do loop reads a record before it asks for the next, so it may start only when the
        // selection found something.
        if (c.selectAll() > 0) do
                if (c->type == type) out.emplace_back(c->col, c->width);
            while (c.next() != nullptr);
        // Ends the transaction the reading began, so that the form's next write does not meet an
        // open one.
        books.file.db().commit();
        // The cursor's order is not relied on. Sorting by column makes the result comparable with
        // a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The order of these members matters: the picture store is built from the books' folder, and
    // the form comes after the books, store and dialogs it works with, so it is destroyed before
    // them.
    ListFile books;
    bookgen::FixedClock clock;
    ScopedClock clockScope;
    PictureFiles pictures;
    ScriptedDialogs dialogs;
    std::unique_ptr<TGeneralLedgerListForm> form;
    // Section count of the latest caught print, overwritten by the next one.
    int sections = 0;
    // Counts caught prints, so a test can tell that a refused question led to none.
    int prints = 0;
    // Empty after a PDF was written, otherwise the reason it was not.
    QString printError;
    int savedDecimals = 2;
    QString savedFolder;
};

}  // namespace

// Checks what a first opening shows and stores, then drags a column, closes, and opens a second
// form on the same books to see the dragged width come back.
TEST_F(ListForm, OpensWithTheListAndKeepsDraggedWidths) {
    open();
    // Date order, equal stamps by number from the highest; the range runs from the books' start to today.
    EXPECT_EQ(listed(), (std::vector<int32_t>{7, 8, 4, 1, 2, 3, 5, 6}));
    EXPECT_EQ(form->grid->fixedRows(), 1);
    EXPECT_TRUE(form->printAction->isEnabled());
    EXPECT_EQ(form->listAmount->text(), "數量: 8");
    // Voucher 1 has lines of 100, -40 and -60, which sum to zero. The list shows its debit side,
    // 100.00.
    EXPECT_EQ(form->grid->cells(3, rowOfNumber(1)), "100.00");
    // The date column leaves a margin beside the widest date; numbers and amounts stand right, titles too.
    const int dateWidth = form->grid->colWidths(0);
    EXPECT_GE(dateWidth, QFontMetrics(form->grid->font()).horizontalAdvance("2026/12/16") + 10);
    // The amounts keep their margin on both sides of "9,999,999.99"; the list's design gives them 100 at least.
    const int amountWidth = form->grid->colWidths(3);
    EXPECT_GE(amountWidth, 100);
    EXPECT_GE(amountWidth, QFontMetrics(form->grid->font()).horizontalAdvance("9,999,999.99") +
                               2 * StringGrid::kAmountMargin);
    // The widths are in the database as soon as the list has opened, before any closing. Columns 0
    // to 3 have one; column 4, which holds the reference to the voucher, has none.
    EXPECT_EQ(storedWidths(1),
              (std::vector<std::pair<int, int>>{{0, dateWidth}, {1, 90}, {2, 400}, {3, amountWidth}}));
    for (int col : {1, 3}) EXPECT_TRUE(form->grid->colAlignment(col) & Qt::AlignRight) << col;
    EXPECT_TRUE(form->grid->colAlignment(2) & Qt::AlignLeft);

    // Stands in for dragging the column's edge. closeForm then stores the width, and the new form
    // has to read it.
    form->grid->setColWidths(2, 333);
    form->closeForm();
    open();
    EXPECT_EQ(form->grid->colWidths(2), 333);
    // Still four records: the dragged width replaced the stored one and was not added beside it.
    EXPECT_EQ(storedWidths(1).size(), 4u);
}

// Walks one form through good and bad filter values in turn. The fields keep their text from step
// to step, so the order of the steps is part of the test.
TEST_F(ListForm, FilterFieldsRefillOnEnterAndNameAWrongField) {
    open();
    // The filter matches a part of the remark. Vouchers 7 and 8 also contain 行 but not this
    // sequence, which leaves 1 and 2.
    form->remark->insert("行傳票");
    EXPECT_EQ(listed().size(), 8u) << "typing alone does not refill";
    QTest::keyClick(form->remark, Qt::Key_Return);
    EXPECT_EQ(listed(), (std::vector<int32_t>{1, 2}));

    form->id->setText("abc");
    QTest::keyClick(form->id, Qt::Key_Return);
    EXPECT_EQ(messages(), (std::vector<QString>{"編號必須是整數: abc"}));
    EXPECT_EQ(listed(), (std::vector<int32_t>{1, 2})) << "the list stays as it was";

    // The wrong number is removed first, so that the count is the one field left to complain
    // about.
    form->id->clear();
    form->listCount->setText("many");
    QTest::keyClick(form->listCount, Qt::Key_Return);
    EXPECT_EQ(messages().back(), "列出數量必須是整數: many");
    EXPECT_EQ(listed(), (std::vector<int32_t>{1, 2}));

    form->listCount->setText("1000");
    // No voucher has number 99, so the result is empty even though the remark filter alone would
    // find two.
    form->id->setText("99");
    QTest::keyClick(form->id, Qt::Key_Return);
    // An empty result leaves one row that is no longer fixed as a heading, and printing is
    // switched off.
    EXPECT_EQ(form->grid->rowCount(), 1);
    EXPECT_EQ(form->grid->fixedRows(), 0);
    EXPECT_FALSE(form->printAction->isEnabled());
    EXPECT_EQ(form->listAmount->text(), "數量: 0");

    form->id->clear();
    form->remark->clear();
    byNumber();  // a change of the sort refills at once
    EXPECT_EQ(listed(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The cases run one after another on the same books, so each expected list starts from what the
// case before it left. Deleting goes from the top row down and ends at the first voucher it must
// refuse; those already deleted stay deleted.
TEST_F(ListForm, DeleteRefusesClosedAndOtherKindsAndStopsThere) {
    open();
    byNumber();
    // The rows are grid rows and not voucher numbers, and the last field is the whole list after
    // the case.
    struct Case {
        const char* name;
        int top, bottom;
        bool yes;
        std::vector<QString> messages;
        std::vector<int32_t> after;
    };
    // Rows and numbers drift apart once voucher 3 is gone. The list is then 1, 2, 4, 5, 6, 7, 8,
    // so rows 4 to 5 are vouchers 5 and 6; voucher 5 is refused at once and 6 is not reached.
    const std::vector<Case> cases = {
        {"closed", 4, 4, true, {"這傳票已結帳, 不能刪除."}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"another kind", 5, 5, true, {"這不是總帳, 不能在此刪除."}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"one, answered No", 1, 1, false, {"刪除傳票編號1 ?"}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"rows 3 to 5 stop at the closed one",
         3,
         5,
         true,
         {"刪除以下數量的傳票 3 ?", "傳票編號已結帳, 不能刪除: 4"},
         {1, 2, 4, 5, 6, 7, 8}},
        {"rows 4 to 5 stop at the other kind",
         4,
         5,
         true,
         {"刪除以下數量的傳票 2 ?", "傳票編號不是總帳, 不能在此刪除: 5"},
         {1, 2, 4, 5, 6, 7, 8}},
        {"one, answered Yes", 1, 1, true, {"刪除傳票編號1 ?"}, {2, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        dialogs.calls.clear();
        // Without a queued answer the question counts as No. A single closed voucher is refused
        // without a question, which leaves the Yes unused; the loop's end uses it up, or the case
        // answered No would receive it.
        if (c.yes) dialogs.answerYes();
        select(c.top, c.bottom);
        press(Qt::Key_F3);
        EXPECT_EQ(messages(), c.messages) << c.name;
        EXPECT_EQ(listed(), c.after) << c.name;
        while (dialogs.pendingAnswers() > 0) dialogs.askYesNo({}, nullptr, false);
    }
    // The pictures of the deleted vouchers 1 and 3 are gone with them, while the refused 4 and 5
    // keep theirs.
    for (int n = 1; n <= 8; n++) EXPECT_EQ(QFile::exists(pictures.pathOf(n)), n != 1 && n != 3) << n;
}

// First looks at whether saving is enabled for a closed voucher, one of another kind and a plain
// one, then saves a change and checks that the list rewrites that row in place instead of filling
// itself anew.
TEST_F(ListForm, ChangeOpensClosedOrOtherVouchersReadOnlyAndRewritesItsRow) {
    open();
    byNumber();
    for (int32_t number : {4, 5, 1}) {
        // Starts at true, so for vouchers 4 and 5 a script that did not run shows up as a failure.
        bool canSave = true;
        VclForm::pushModalScript([&canSave](VclForm& f) {
            // The cast is to a reference, so another form opening here throws instead of going on
            // with a null pointer.
            auto& voucher = dynamic_cast<TGeneralLedgerForm&>(f);
            canSave = voucher.saveAction->isEnabled();
            voucher.closeActionExecute();
        });
        select(rowOfNumber(number), rowOfNumber(number));
        press(Qt::Key_F4);
        EXPECT_EQ(canSave, number == 1) << number;
    }

    // The row is kept from before the change, because the edited voucher has to be found in the
    // same place afterwards.
    const int row = rowOfNumber(2);
    VclForm::pushModalScript([](VclForm& f) {
        auto& voucher = dynamic_cast<TGeneralLedgerForm&>(f);
        voucher.remark->setText("改過的備註");
        voucher.transDate->setDate(QDate(2025, 1, 2));  // out of the list's range: the row still shows it
        voucher.saveActionExecute();
    });
    select(row, row);
    press(Qt::Key_F4);
    EXPECT_EQ(form->grid->cells(1, row), "2");
    EXPECT_EQ(form->grid->cells(2, row), "改過的備註");
    EXPECT_EQ(form->grid->cells(0, row), "2025/01/02");
    // Follows the reference in column 4 to the stored record, which shows that the rewritten row
    // still points at voucher 2.
    EXPECT_EQ(voucherlist::VoucherList(books.file.db(), pictures)
                  .voucher(form->grid->cells(4, row).toUInt())
                  .number,
              2);
    EXPECT_TRUE(dialogs.calls.empty());
}

// Every way the list opens the voucher form gives it the books' pictures: F4 shows the voucher's picture, its
// dialog opens on it and a renumbered save moves the file; F2 and a double-click have the store too.
TEST_F(ListForm, VoucherFormsOpenedFromTheListKeepTheirPictures) {
    open();
    byNumber();
    // A real JPEG of known shape, so that the form has a picture to decode and show.
    writeJpeg(pictures.pathOf(1), QSize(64, 48));
    const int row = rowOfNumber(1);
    QSize dialogPicture;
    QString png;
    VclForm::pushModalScript([&](VclForm& f) {
        auto& voucher = dynamic_cast<TGeneralLedgerForm&>(f);
        // ASSERT leaves this lambda and not the test. The picture size then stays empty, and the
        // check after the key press reports it.
        ASSERT_NE(voucher.pictureStore(), nullptr);
        EXPECT_FALSE(voucher.pictureStore()->picture().isNull());
        EXPECT_TRUE(voucher.Image->isVisibleTo(&voucher));
        f.setWindowState(Qt::WindowNoState);
        f.resize(1024, 738);
        QApplication::processEvents();
        png = testOutputFolder("ledger") + "/voucher_from_list_with_picture.png";
        EXPECT_TRUE(renderToPng(f, png));
        // Pushed from within the running script, because the picture dialog opens while the
        // voucher form is still up. It has to be queued before ImageClick.
        VclForm::pushModalScript([&](VclForm& d) {
            dialogPicture = dynamic_cast<TImageForm&>(d).picture().size();
            d.setModalResult(mrCancel);
        });
        voucher.ImageClick();
        // Number 9 is free, since the books hold 1 to 8. Saving moves the picture from the path of
        // number 1 to that of number 9, and the list's row follows.
        voucher.id->setText("9");
        voucher.saveActionExecute();
    });
    select(row, row);
    press(Qt::Key_F4);
    EXPECT_FALSE(dialogPicture.isEmpty());
    EXPECT_FALSE(QFile::exists(pictures.pathOf(1)));
    EXPECT_TRUE(QFile::exists(pictures.pathOf(9)));
    EXPECT_EQ(form->grid->cells(1, row), "9");

    for (const char* way : {"F2", "double-click"}) {
        bool hasStore = false;
        VclForm::pushModalScript([&](VclForm& f) {
            hasStore = dynamic_cast<TGeneralLedgerForm&>(f).pictureStore() != nullptr;
            dynamic_cast<TGeneralLedgerForm&>(f).closeActionExecute();
        });
        // Compared as a std::string because two const char pointers would be compared by address
        // and not by text.
        if (std::string(way) == "F2") {
            press(Qt::Key_F2);
        } else {
            select(rowOfNumber(2), rowOfNumber(2));
            emit form->grid->cellDoubleClicked(0, rowOfNumber(2));
        }
        EXPECT_TRUE(hasStore) << way;
    }
    // A script left over would mean that one of the ways did not open a form at all.
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
    EXPECT_TRUE(dialogs.calls.empty());
}

// Prints vouchers 1 and 2 first in portrait, then in landscape, and checks the sheet the form
// builds as well as the PDF made from it.
TEST_F(ListForm, JournalPrintsInBothLayouts) {
    QTemporaryDir out;
    open();
    form->remark->setText("行傳票");
    // Setting the text in code does not refill the list, so the query is run by hand before
    // printing.
    form->queryButtonClick();
    const QString pdf = out.path() + "/journal.pdf";
    catchPrint(pdf);

    answerOrientation(true);
    press(Qt::Key_F11);
    ASSERT_EQ(prints, 1);
    ASSERT_TRUE(printError.isEmpty()) << printError.toStdString();
    // Three lines take seven rows, then a blank, then the two-line voucher's six.
    StringGrid& sheet = *form->tmpGrid;
    ASSERT_EQ(sheet.rowCount(), 1 + 7 + 1 + 6);
    EXPECT_EQ(sheet.colCount(), 5);
    // In portrait, row 0 holds the sheet's titles, row 1 the voucher's heading, row 2 a rule, rows
    // 3 to 5 its lines, row 6 a rule and row 7 the totals. Row 8 is blank and row 9 starts voucher
    // 2.
    EXPECT_EQ(sheet.cells(0, 1), "傳票編號:");
    EXPECT_EQ(sheet.cells(2, 1), "備註: 三行傳票");
    EXPECT_EQ(sheet.cells(3, 7), "100.00");
    for (int c = 0; c < 5; c++) EXPECT_TRUE(sheet.cells(c, 8).isEmpty());
    EXPECT_EQ(sheet.cells(1, 9), "2");
    // The rule of dashes follows the column's width in the sheet's font.
    report::Font font;
    // The font has to be the one the sheet is drawn with, because the number of dashes is worked
    // out from the width of one dash in it.
    font.family = "細明體";
    font.pixelSize = 13;
    EXPECT_EQ(sheet.cells(2, 2), QString(voucherlist::dashCount(300, report::textWidth("-", font)), '-'));
    // The dash as the second argument makes pdftotext write to standard output, where runTool
    // reads it.
    const QString text = runTool("pdftotext", {pdf, "-"});
    for (const char* s : {"傳票編號:", "備註: ", "100.00", "25.00", "由2024/01/01至2024/06/30"})
        EXPECT_TRUE(text.contains(s)) << s << "\n" << text.toStdString();

    answerOrientation(false);
    press(Qt::Key_F11);
    ASSERT_EQ(prints, 2);
    // The same grid object is filled again for the second layout, so the reference taken above now
    // shows the landscape sheet. It has no heading or total rows for a voucher: titles, three
    // lines, a blank, two lines.
    EXPECT_EQ(sheet.colCount(), 8);
    EXPECT_EQ(sheet.rowCount(), 1 + 3 + 1 + 2);
    // A4 on its side is 297 by 210 mm, which is 842 by 595 points at 72 to the inch.
    EXPECT_TRUE(runTool("pdfinfo", {pdf}).contains("842 x 595 pts"));
    // Landscape writes the date as day and month, so March 5 becomes 05/03.
    EXPECT_TRUE(runTool("pdftotext", {pdf, "-"}).contains("05/03"));
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
}

// A list in descending order raises a question before the orientation is asked. Yes turns the
// order for the print and in the field, No prints it as it stands.
TEST_F(ListForm, DescendingJournalAsksToTurnTheOrder) {
    QTemporaryDir out;
    open();
    form->remark->setText("行傳票");
    form->orderMethod->setCurrentIndex(1);
    form->queryButtonClick();
    catchPrint(out.path() + "/j.pdf");
    // No has to come first: it leaves the order descending, so the second turn still gets the
    // question. After a Yes the field stands at ascending.
    for (bool yes : {false, true}) {
        dialogs.calls.clear();
        if (yes) dialogs.answerYes();
        answerOrientation(false);
        press(Qt::Key_F11);
        EXPECT_EQ(messages(), (std::vector<QString>{"列印現在是倒序, 要改為順序嗎?"}));
        // The first printed line tells the order. Voucher 2 is a day later than voucher 1, so it
        // leads when descending.
        EXPECT_EQ(form->tmpGrid->cells(0, 1), yes ? "1" : "2") << yes;
        EXPECT_EQ(form->orderMethod->currentIndex(), yes ? 0 : 1);
    }
}

// With several rows selected, F11 prints those vouchers themselves after asking for their count.
// No orientation question appears here, so no script is queued for one.
TEST_F(ListForm, SelectedVouchersPrintOneSectionEach) {
    QTemporaryDir out;
    open();
    byNumber();
    const QString pdf = out.path() + "/three.pdf";
    catchPrint(pdf);
    dialogs.answerYes();
    select(1, 3);
    press(Qt::Key_F11);
    EXPECT_EQ(messages(), (std::vector<QString>{"列印傳票數量 3 ?"}));
    ASSERT_EQ(prints, 1);
    EXPECT_EQ(sections, 3);
    const QString text = runTool("pdftotext", {pdf, "-"});
    for (const char* s : {"傳票編號: 1", "傳票編號: 2", "傳票編號: 3", "2024/03/05 10:00", "2024/04/02 00:00",
                          "三行傳票", "兩行傳票", "第三張"})
        EXPECT_TRUE(text.contains(s)) << s << "\n" << text.toStdString();

    // Answered No: nothing is printed.
    dialogs.calls.clear();
    select(1, 2);
    press(Qt::Key_F11);
    EXPECT_EQ(prints, 1);
}

// Portrait and landscape keep separate widths. The test changes portrait, finds nothing stored for
// landscape, opens the landscape setup too, and then prints both to see each use its own.
TEST_F(ListForm, PrintSetupStoresTheWidthsOfItsLayoutOnly) {
    open();
    // Both January remarks contain this text, so two vouchers are listed, although the setup's
    // sample shows the first alone.
    form->remark->setText("五十行");
    form->queryButtonClick();
    ASSERT_EQ(listed(), (std::vector<int32_t>{7, 8}));
    int sampleRows = 0;
    answerOrientation(true);
    VclForm::pushModalScript([&sampleRows](VclForm& f) {
        auto& setup = dynamic_cast<TGLListPrintForm&>(f);
        EXPECT_EQ(setup.lastTextColumn, 2);
        sampleRows = setup.grid->rowCount();
        // Changes the text column as a drag would. Escape then closes the setup, and closing is
        // what stores the widths.
        setup.grid->setColWidths(2, 210);
        QTest::keyClick(&setup, Qt::Key_Escape);
    });
    form->printSetupButtonClick();
    // The fifty-line voucher is the whole sample: heading, rule, lines, rule, totals.
    EXPECT_EQ(sampleRows, 1 + 1 + 1 + 50 + 1 + 1);
    EXPECT_EQ(storedWidths(11),
              (std::vector<std::pair<int, int>>{{0, 80}, {1, 120}, {2, 210}, {3, 100}, {4, 100}}));
    // Portrait's widths must not leak into landscape, whose setup has not been opened yet.
    EXPECT_TRUE(storedWidths(12).empty());

    answerOrientation(false);
    VclForm::pushModalScript([&sampleRows](VclForm& f) {
        auto& setup = dynamic_cast<TGLListPrintForm&>(f);
        EXPECT_EQ(setup.lastTextColumn, 5);
        sampleRows = setup.grid->rowCount();
        setup.closeActionExecute();
    });
    form->printSetupButtonClick();
    // A landscape sample has one title row and the fifty lines, without the headings, rules and
    // totals of portrait.
    EXPECT_EQ(sampleRows, 1 + 50);
    EXPECT_EQ(storedWidths(12).size(), 8u);

    QTemporaryDir out;
    catchPrint(out.path() + "/j.pdf");
    answerOrientation(true);
    press(Qt::Key_F11);
    // The printed sheet takes the stored 210, while landscape below still has 250 in both of its
    // text columns.
    EXPECT_EQ(form->tmpGrid->colWidths(2), 210);
    answerOrientation(false);
    press(Qt::Key_F11);
    EXPECT_EQ(form->tmpGrid->colWidths(2), 250);
    EXPECT_EQ(form->tmpGrid->colWidths(5), 250);
}

// Prints one voucher twice from its own form: first with the built-in table, which wraps a long
// description over extra rows, then with a template file in the data folder, which passes the
// lines on as data rows.
TEST_F(ListForm, VoucherFormPrintWrapsLongDescriptionsAndUsesATemplateWhenThere) {
    TGeneralLedgerForm voucher(nullptr, books.file.db());
    voucher.loadAccountGrids();
    const QString longText = QString(300, QChar(u'摘'));
    // The null entry marks where the 300-character description goes. The empty third row is a gap:
    // the built-in print ends there, while the template's data skips it and takes the fourth row
    // too.
    const std::vector<std::array<const char*, 5>> lines = {{"1111", "現金", nullptr, "100", ""},
                                                           {"2110", "應付帳款", "短", "", "40"},
                                                           {"", "", "", "", ""},
                                                           {"4110", "銷貨收入", "第四行", "", "60"}};
    // Grid rows start at 1 below the heading, hence the added one.
    for (size_t i = 0; i < lines.size(); i++)
        for (int c = 0; c < 5; c++)
            voucher.grid->setCells(c, static_cast<int>(i) + 1,
                                   lines[i][static_cast<size_t>(c)]
                                       ? QString::fromUtf8(lines[i][static_cast<size_t>(c)])
                                       : longText);
    voucher.updateTotals();

    // Starts at -1 so that a hook that was not called differs from a dialog without a data grid,
    // which gives 0.
    int dataRows = -1;
    QString templateName;
    voucher.showPrintDialog = [&](TPrintPreviewUForm& p) {
        templateName = p.templateName;
        dataRows = p.dataGrid != nullptr ? p.dataGrid->rowCount() : 0;
    };
    voucher.printActionExecute();
    // Built in: rows 1 and 2 only; the long description takes rows of its own below its line.
    StringGrid& table = *voucher.tmp;
    EXPECT_TRUE(templateName.isEmpty());
    // Titles, two lines and two closing rows make 5. More than 6 therefore asks for at least two
    // continuation rows, a description of three rows or more.
    ASSERT_GT(table.rowCount(), 1 + 2 + 2 + 1);
    EXPECT_EQ(table.cells(0, 1), "1111");
    EXPECT_EQ(table.cells(3, 1), "100");
    QString joined = table.cells(2, 1);
    int r = 2;
    const QFontMetrics metrics(voucher.grid->font());
    // A continuation row has a description but no code and no debit. The loop ends at the row of
    // 2110, and r then marks where the second line begins.
    for (; table.cells(0, r).isEmpty() && !table.cells(2, r).isEmpty() && table.cells(3, r).isEmpty(); r++) {
        for (int c : {0, 1, 3, 4}) EXPECT_TRUE(table.cells(c, r).isEmpty()) << r;
        EXPECT_LE(metrics.horizontalAdvance(table.cells(2, r)), voucher.grid->colWidths(2));
        // Joining the pieces shows that wrapping neither loses nor repeats a character at a break.
        joined += table.cells(2, r);
    }
    EXPECT_EQ(joined, longText);
    EXPECT_EQ(table.cells(0, r), "2110");
    EXPECT_EQ(table.rowCount(), r + 1 + 2);
    EXPECT_EQ(table.cells(3, r + 2), "100.00");

    // With the template present, every line row with a code is a data row.
    QDir().mkpath(folder() + "/fr");
    QFile fr3(folder() + "/fr/TGeneralLedgerForm.fr3");
    ASSERT_TRUE(fr3.open(QIODevice::WriteOnly));
    // An empty root element is enough, because the replaced hook records the dialog and does not
    // render the template.
    fr3.write("<report/>");
    fr3.close();
    voucher.printActionExecute();
    EXPECT_EQ(templateName, "TGeneralLedgerForm");
    // The title row and the three lines with a code, 1111, 2110 and 4110.
    EXPECT_EQ(dataRows, 1 + 3);
}

// Imports fixture workbooks and checks that vouchers before the first refused one are stored and
// those after it are not. It then covers a file of the wrong format, a cancelled chooser and the
// sales import's button.
TEST_F(ListForm, ImportStoresVouchersUntilTheFirstRefusal) {
    const QString fixtures = QStringLiteral(ORVEX_SOURCE_DIR "/tests/ledger/fixtures/");
    struct Case {
        const char* file;
        std::vector<QString> messages;
        std::vector<QString> remarks;  // of the vouchers stored, in number order
    };
    const std::vector<Case> cases = {
        {"import_basic",
         {"借貸未平.", "匯入到以下行數出問題, 那行後的資料無法匯入, 請修改後重新匯入: 7",
          "成功匯入傳票數量 2"},
         {"進貨", "第二筆"}},
        {"import_gaps", {"成功匯入傳票數量 2"}, {"甲", "乙"}},
        {"import_bad_date",
         {"匯入到以下行數出問題, 那行後的資料無法匯入, 請修改後重新匯入: 4", "成功匯入傳票數量 1"},
         {"好"}},
    };
    open();
    for (const char* maker : {"", "_lo"}) {
        for (const Case& c : cases) {
            const QString path = fixtures + c.file + maker + ".xls";
            // The number the first imported voucher will get, read beforehand so that the stored
            // ones can be found by counting up from it.
            const int32_t first = nextNumber();
            books.file.db().commit();
            dialogs.calls.clear();
            form->chooseImportFile = [path] { return path; };
            form->ImportButtonClick();
            EXPECT_EQ(messages(), c.messages) << path.toStdString();
            std::vector<QString> remarks;
            // Looks one number past the expected count. A voucher too many then turns up as an
            // extra remark, and the first free number ends the loop.
            for (size_t i = 0; i < c.remarks.size() + 1; i++) {
                dbCursor<GeneralLedger> g;
                int32_t id = first + static_cast<int32_t>(i);
                dbQuery q;
                q = "id=", id;
                if (g.selectByQuery(q) == 0) break;
                remarks.push_back(QString::fromUtf16(g->remark));
                // The time of day is the voucher form's, whatever the sheet says.
                EXPECT_EQ(g->transDate.timeText(), "12:00");
            }
            books.file.db().commit();
            EXPECT_EQ(remarks, c.remarks) << path.toStdString();
        }
    }
    // The first voucher of the sheet: its date cell, read as a date.
    dbCursor<GeneralLedger> g;
    // The books end at 8, so the first imported voucher became number 9.
    int32_t nine = 9;
    dbQuery q;
    q = "id=", nine;
    ASSERT_EQ(g.selectByQuery(q), 1);
    EXPECT_EQ(g->transDate.shortDateText(), "2024/05/10");
    // Every stored voucher was committed: a rollback keeps them and a process of its own sees them.
    books.file.db().rollback();
    // The file is closed while the other process reads it, and reopened because the form and the
    // checks below go on using it.
    books.file.close();
    const std::string dump = dumpBooksInNewProcess(books.file.path());
    books.file.reopen();
    // The dump writes wide texts as code units.
    EXPECT_NE(dump.find("remark=u\"\\u9032\\u8ca8\""), std::string::npos) << "進貨";
    EXPECT_NE(dump.find("remark=u\"\\u7b2c\\u4e8c\\u7b46\""), std::string::npos) << "第二筆";
    EXPECT_EQ(dump.find("remark=u\"\\u4e0d\\u5e73\""), std::string::npos) << "不平";

    // A workbook of another format under an .xls name: one message, nothing stored.
    const int32_t before = nextNumber();
    books.file.db().commit();
    dialogs.calls.clear();
    form->chooseImportFile = [&] { return fixtures + "import_xlsx_renamed.xls"; };
    form->ImportButtonClick();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_TRUE(dialogs.calls[0].message.startsWith("無法讀取檔案: "))
        << dialogs.calls[0].message.toStdString();
    EXPECT_EQ(nextNumber(), before);

    // Cancelled chooser: nothing at all.
    dialogs.calls.clear();
    form->chooseImportFile = [] { return QString(); };
    form->ImportButtonClick();
    EXPECT_TRUE(dialogs.calls.empty());

    // The sales import (exchange/, reached through the hook its registration fills) starts from its settings
    // dialog; closing that dialog imports nothing.
    struct DropImportHook {
        ~DropImportHook() { bookHooks().runOnlineImport = nullptr; }
    } dropImportHook;
    installSalesImportHook(bookHooks());
    ASSERT_TRUE(form->onlineImportButton->isEnabled());
    QString shown;
    VclForm::pushModalScript([&](VclForm& f) {
        shown = f.className();
        pressKey(f, Qt::Key_Escape);
    });
    const int32_t beforeOnline = nextNumber();
    QTest::mouseClick(form->onlineImportButton, Qt::LeftButton);
    EXPECT_EQ(shown, "TOnlineImportForm");
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
    EXPECT_EQ(nextNumber(), beforeOnline);
    EXPECT_TRUE(dialogs.calls.empty());
}

// Rows are named as the spreadsheet numbers them (the heading is row 1), and a row with an amount but no
// account code belongs to no voucher: the import stops there rather than lose the amount.
TEST_F(ListForm, ImportNamesRowsAsTheSheetNumbersThem) {
    using Row = std::array<const char16_t*, 6>;  // date, remark, account, description, debit, credit
    const Row heading = {u"日期", u"備註", u"帳戶", u"摘要", u"借方", u"貸方"};
    const QString stopped = "匯入到以下行數出問題, 那行後的資料無法匯入, 請修改後重新匯入: ";
    const QString noAccount = "這行有借貸數值, 但沒有帳戶編號: ";
    // In the second case 150 balances against 100 and 50 only if the row without an account is
    // counted, so dropping that row would lose an amount. In the third, the empty row has already
    // ended the first voucher, which is stored before row 5 is refused. In the last, the first
    // message counts lines within the voucher (2) and the second counts sheet rows (3).
    const struct {
        const char* what;
        std::vector<Row> rows;
        std::vector<QString> messages;
        int stored;
    } cases[] = {
        {"an amount without an account on a voucher's first row",
         {heading, {u"2024/05/10", u"好", u"", u"", u"100", u""}},
         {noAccount + "2", stopped + "2", "成功匯入傳票數量 0"},
         0},
        {"an amount without an account below a voucher's lines",
         {heading, {u"2024/05/10", u"好", u"1111", u"", u"150", u""}, {u"", u"", u"2110", u"", u"", u"100"},
          {u"", u"", u"", u"", u"", u"50"}},
         {noAccount + "4", stopped + "4", "成功匯入傳票數量 0"},
         0},
        {"an amount without an account after an empty row",
         {heading, {u"2024/05/10", u"好", u"1111", u"", u"100", u""}, {u"", u"", u"2110", u"", u"", u"100"},
          {u"", u"", u"", u"", u"", u""}, {u"", u"", u"", u"", u"30", u""}},
         {noAccount + "5", stopped + "5", "成功匯入傳票數量 1"},
         1},
        {"a voucher without lines",
         {heading, {u"2024/05/10", u"好", u"1111", u"", u"100", u""}, {u"", u"", u"2110", u"", u"", u"100"},
          {u"2024/05/11", u"空", u"", u"", u"", u""}},
         {stopped + "4", "成功匯入傳票數量 1"},
         1},
        {"an unbalanced voucher: its last line row",
         {heading, {u"2024/05/10", u"好", u"1111", u"", u"100", u""}, {u"", u"", u"2110", u"", u"", u"90"}},
         {"借貸未平.", stopped + "3", "成功匯入傳票數量 0"},
         0},
        {"a decimal comma",
         {heading,
          {u"2024/05/10", u"好", u"1111", u"", u"12.50", u""},
          {u"", u"", u"2110", u"", u"", u"12,50"}},
         {"第2行「12,50」不是有效的數值.", stopped + "3", "成功匯入傳票數量 0"},
         0},
    };
    open();
    const QString path = folder() + "/rows.xls";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XlsSheet sheet;
        // Empty texts are not written, so those cells are missing from the sheet like ones left
        // blank. The row index counts from zero, so index 3 is the row the messages call 4.
        for (size_t r = 0; r < c.rows.size(); r++)
            for (int col = 0; col < 6; col++)
                if (*c.rows[r][size_t(col)] != 0) sheet.setText(int(r), col, c.rows[r][size_t(col)]);
        ASSERT_EQ(writeXls(path.toStdString(), sheet), "");
        const int32_t first = nextNumber();
        books.file.db().commit();
        dialogs.calls.clear();
        form->chooseImportFile = [path] { return path; };
        form->ImportButtonClick();
        EXPECT_EQ(messages(), c.messages);
        // Stored vouchers take consecutive numbers and a refused one uses none up.
        EXPECT_EQ(nextNumber(), first + c.stored);
        books.file.db().commit();
    }
}

// A workbook whose second voucher holds an amount beyond the largest that may be booked, as a number cell or
// as text: the first voucher is stored, the second refused with its row, nothing of it booked. The largest
// amount itself is stored to the cent.
TEST_F(ListForm, ImportRefusesAbsurdAmountsWithTheirRow) {
    // The limit is one cent below 1e12, so the case of exactly 1e12 is already out of range.
    const QString outOfRange = QString::fromUtf8("第1行金額超出範圍 (最大 999,999,999,999.99).");
    const QString unreadable = QString::fromUtf8("第1行「%1」不是有效的數值.");
    const struct {
        const char* what;
        // A case gives either a number cell or, when this is empty, a text cell. Texts that do not
        // read as a number, such as 1,2,3 with its misplaced commas, get the other refusal.
        std::optional<double> number;
        const char16_t* text;
        QString refusal;
    } cases[] = {
        {"number 1e308", 1e308, nullptr, outOfRange},
        {"number 1e20", 1e20, nullptr, outOfRange},
        {"number 1e15", 1e15, nullptr, outOfRange},
        {"number 1.5e14", 1.5e14, nullptr, outOfRange},
        {"number 99999999999999.99", 99999999999999.99, nullptr, outOfRange},
        {"number 1e12", 1e12, nullptr, outOfRange},
        {"text 99999999999999.99", std::nullopt, u"99999999999999.99", outOfRange},
        {"text 1,000,000,000,000.00", std::nullopt, u"1,000,000,000,000.00", outOfRange},
        {"text 99999999999999999999", std::nullopt, u"99999999999999999999", outOfRange},
        {"text 1e308", std::nullopt, u"1e308", outOfRange},
        {"text inf", std::nullopt, u"inf", unreadable.arg("inf")},
        {"text nan", std::nullopt, u"nan", unreadable.arg("nan")},
        {"text 12,50", std::nullopt, u"12,50", unreadable.arg("12,50")},
        {"text 1,2,3", std::nullopt, u"1,2,3", unreadable.arg("1,2,3")},
    };
    open();
    const QString path = folder() + "/absurd.xls";
    // A workbook of two vouchers, each a debit on 1111 and a credit on 2110 of what `put` writes into the
    // cell (row, col) of voucher 0 or 1.
    const auto writeWorkbook = [&](const std::function<void(XlsSheet&, int, int, int)>& put) {
        XlsSheet sheet;
        const std::u16string titles[] = {u"日期", u"備註", u"帳戶", u"摘要", u"借方", u"貸方"};
        for (int col = 0; col < 6; col++) sheet.setText(0, col, titles[col]);
        const char16_t* dates[] = {u"2024/05/10", u"2024/05/11"};
        const char16_t* remarks[] = {u"好", u"大"};
        for (int v = 0; v < 2; v++) {
            const int row = 1 + 2 * v;
            sheet.setText(row, 0, dates[v]);
            sheet.setText(row, 1, remarks[v]);
            sheet.setText(row, 2, u"1111");
            sheet.setText(row + 1, 2, u"2110");
            put(sheet, v, row, 4);
            put(sheet, v, row + 1, 5);
        }
        return writeXls(path.toStdString(), sheet);
    };
    // Imports the workbook; the first number it may take.
    const auto importWorkbook = [&] {
        const int32_t first = nextNumber();
        books.file.db().commit();
        dialogs.calls.clear();
        form->chooseImportFile = [path] { return path; };
        form->ImportButtonClick();
        return first;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(writeWorkbook([&](XlsSheet& sheet, int v, int r, int col) {
                      if (v == 0)
                          sheet.setNumber(r, col, 5);
                      else if (c.number)
                          sheet.setNumber(r, col, *c.number);
                      else
                          sheet.setText(r, col, c.text);
                  }),
                  "");
        const int32_t first = importWorkbook();
        EXPECT_EQ(messages(), (std::vector<QString>{c.refusal,
                                                    "匯入到以下行數出問題, 那行後的資料無法匯入, 請修改後重新匯入: 5",
                                                    "成功匯入傳票數量 1"}));
        // Only the first voucher is stored.
        EXPECT_EQ(nextNumber(), first + 1);
        dbCursor<GeneralLedger> g;
        dbQuery q;
        // Selects from the first new number upwards, so a part of the refused voucher stored by
        // mistake would raise the count above one.
        q = "id>=", first;
        ASSERT_EQ(g.selectByQuery(q), 1);
        EXPECT_EQ(QString::fromUtf16(g->remark), "好");
        books.file.db().commit();
    }

    // The largest amount, as a number cell and as text.
    ASSERT_EQ(writeWorkbook([](XlsSheet& sheet, int v, int r, int col) {
                  // Doubles near 1e12 lie about 0.0001 apart, so the last cent is still distinct.
                  // The second voucher has the same amount as text, with thousands separators on
                  // the debit and without them on the credit.
                  if (v == 0)
                      sheet.setNumber(r, col, 999999999999.99);
                  else
                      sheet.setText(r, col, col == 4 ? u"999,999,999,999.99" : u"999999999999.99");
              }),
              "");
    const int32_t first = importWorkbook();
    EXPECT_EQ(messages(), (std::vector<QString>{"成功匯入傳票數量 2"}));
    dbCursor<GeneralLedger> g;
    dbQuery q;
    q = "id>=", first;
    ASSERT_EQ(g.selectByQuery(q), 2);
    dbCursor<Voucher> line;
    std::vector<std::string> values;
    do {
        // A voucher holds references to its lines, and each is followed to its own record for the
        // value.
        for (size_t i = 0; i < g->vouchers.length(); i++)
            values.push_back(formatAmount(line.moveTo(dbReference<Voucher>(g->vouchers[i]))->value));
    } while (g.next() != nullptr);
    // Sorted as text, where the minus sign comes before the digits, so the two credits stand first
    // whatever order the lines were read in.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"-999,999,999,999.99", "-999,999,999,999.99",
                                                "999,999,999,999.99", "999,999,999,999.99"}))
        << "the largest amount is stored to the cent";
}

// Creates the form by its class name, as the program does. Neither books nor pictures are handed
// over and the form is not shown, yet it counts the fixture's eight vouchers.
TEST_F(ListForm, ProgramBuildsTheListForF4) {
    FormFactory factory;
    registerLedgerForms(factory);
    std::unique_ptr<VclForm> built = factory.create("TGeneralLedgerListForm", nullptr, {});
    auto* list = dynamic_cast<TGeneralLedgerListForm*>(built.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->listAmount->text(), "數量: 8");
}

// Renders the list and the print setup to PNG files and checks that no caption is cut off at this
// size.
TEST_F(ListForm, PicturesOfBothForms) {
    open();
    // Two selected rows, so that the picture also shows how a selection looks.
    form->grid->setSelection({0, 2, 4, 3});
    QApplication::processEvents();
    const QString png = testOutputFolder("ledger") + "/voucher_list.png";
    ASSERT_TRUE(renderToPng(*form, png));
    EXPECT_TRUE(cutCaptions(*form).isEmpty()) << cutCaptions(*form).join("\n").toStdString();

    QString setupPng;
    answerOrientation(false);
    VclForm::pushModalScript([&setupPng](VclForm& f) {
        f.setWindowState(Qt::WindowNoState);
        f.resize(1024, 738);
        QApplication::processEvents();
        setupPng = testOutputFolder("ledger") + "/voucher_list_print_setup.png";
        EXPECT_TRUE(renderToPng(f, setupPng));
        EXPECT_TRUE(cutCaptions(f).isEmpty()) << cutCaptions(f).join("\n").toStdString();
        dynamic_cast<TGLListPrintForm&>(f).closeActionExecute();
    });
    form->printSetupButtonClick();
    // The path is set inside the script, so an empty one means that the setup did not open.
    EXPECT_FALSE(setupPng.isEmpty());
}

// Uses forms of its own with a recording shell instead of open(), so no real program is started.
// Without the page, help does nothing and shows no message.
TEST_F(ListForm, HelpOpensTheListingPageOnlyWhenItExists) {
    RecordingShellOpener shell;
    TGeneralLedgerListForm list(nullptr, books.file.db(), &pictures, &shell);
    TGLListPrintForm setup(nullptr, &shell);
    const QString page = folder() + "/help/listing.htm";
    // The missing page is tried first, because the second turn creates the file and leaves it
    // there.
    for (bool exists : {false, true}) {
        if (exists) {
            QDir().mkpath(folder() + "/help");
            // Opening for writing creates an empty file, which is enough: its existence decides
            // and not its content.
            QFile f(page);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        shell.calls.clear();
        list.helpActionExecute();
        setup.helpActionExecute();
        // One call from the list and one from the print setup, both for the same page.
        ASSERT_EQ(shell.calls.size(), exists ? 2u : 0u);
        for (const auto& call : shell.calls) EXPECT_EQ(call.target, page);
    }
    EXPECT_TRUE(dialogs.calls.empty());
}
