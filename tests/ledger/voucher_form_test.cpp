// The voucher entry form as its user meets it: shown offscreen and driven with keys. The grid keys and the
// account lookup, the line commands, the save through F4 with its messages, numbering and corrections, the
// header layout, the column widths, the program's F3 builder, and a picture of a filled voucher.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "TGLDescriptionForm.h"
#include "TGeneralLedgerForm.h"
#include "amount.h"
#include "books_fixture.h"
#include "dialogs.h"
#include "form_factory.h"
#include "globals.h"
#include "shell_open.h"
#include "support/form_testing.h"
#include "support/voucher_books.h"
#include "test_clock.h"

using namespace orvex;

namespace {

struct Cell {
    int col;
    int row;
    const char* text;
};

class VoucherForm : public ::testing::Test {
  protected:
    VoucherForm() {
        books.addSettings(2);
        DecimalPlaces = 2;
    }
    ~VoucherForm() override { form.reset(); }

    TGeneralLedgerForm& open(bool show = true) {
        form = std::make_unique<TGeneralLedgerForm>(nullptr, books.db());
        form->loadAccountGrids();
        form->id->setText(QString::number(nextNumber()));
        books.db().commit();
        EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
        // The offscreen screen is smaller than the form; it shows at its least size, as on a 1024 x 768
        // screen.
        form->setWindowState(Qt::WindowNoState);
        form->resize(1024, 738);
        if (show) {
            form->show();
            QApplication::setActiveWindow(form.get());
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
            form->grid->setFocus();
            form->grid->selectCell(0, 1);
            form->grid->showEditor();
        }
        return *form;
    }

    // Plays a script: "\n" presses Enter, "\t" Tab, anything else is typed into the focused control.
    void play(const std::vector<const char*>& script) {
        for (const char* step : script) {
            const std::string s = step;
            if (s == "\n")
                pressKey(*form, Qt::Key_Return);
            else if (s == "\t")
                pressKey(*form, Qt::Key_Tab);
            else
                QTest::keyClicks(QApplication::focusWidget(), QString::fromUtf8(step));
        }
    }

    void fill(int row, const QString& code, const QString& debit, const QString& credit,
              const QString& desc = {}) {
        form->grid->setCells(0, row, code);
        form->grid->setCells(2, row, desc);
        form->grid->setCells(3, row, debit);
        form->grid->setCells(4, row, credit);
    }

    LangFolderScope lang;
    ChartBooks books;
    std::unique_ptr<TGeneralLedgerForm> form;
};

}  // namespace

TEST_F(VoucherForm, KeyScriptsOfTheGrid) {
    struct Case {
        const char* name;
        std::vector<const char*> script;
        std::vector<Cell> cells;
        int col, row;                   // where the cursor ends
        const char* message = nullptr;  // the one message shown, if any
    };
    ScriptedDialogs dialogs;
    const std::vector<Case> cases = {
        {"debit then balancing credit",
         {"1111", "\n", "\n", "100", "\n", "2110", "\n", "\n", "\n"},
         {{0, 1, "1111"}, {3, 1, "100.00"}, {0, 2, "2110"}, {3, 2, ""}, {4, 2, "100.00"}},
         4,
         2},
        {"credit then balancing debit proposed on the description",
         {"1111", "\n", "\n", "\n", "50", "\n", "2110", "\n", "\n"},
         {{4, 1, "50.00"}, {3, 2, "50.00"}},
         3,
         2},
        {"a sum typed with plus signs", {"1111", "\n", "\n", "100+20.5+", "\n"}, {{3, 1, "120.50"}}, 0, 2},
        {"Tab acts as Enter", {"1111", "\t", "\t", "100", "\t"}, {{3, 1, "100.00"}}, 0, 2},
        {"an amount that does not read stops the key and says why",
         {"1111", "\n", "\n", "12x", "\n"},
         {{3, 1, "12x"}},
         3,
         1,
         "「12x」不是有效的數值."},
        {"an integer code that is no account takes the highlighted one",
         {"1999", "\n"},
         {{0, 1, "1111"}},
         2,
         1},
        {"the search key finds the lowest code of its matches",
         {"cash", "\n"},
         {{0, 1, "1210"}, {1, 1, "現金"}},
         2,
         1},
        {"a parent account matching first is passed over for the first matching leaf",
         {"bank", "\n"},
         {{0, 1, "1222"}, {1, 1, "銀行支票"}},
         2,
         1},
        {"a key only a parent account holds takes the highlighted account, as no match does",
         {"fixed", "\n"},
         {{0, 1, "8100"}},
         2,
         1},
        {"wildcards and quotes in the search text are only text",
         {"%'\"_ or 1=1", "\n"},
         {{0, 1, "8100"}},
         2,
         1},
    };
    // Search keys shared by two accounts; "bank" by a parent (1220) and its leaf 1222; "fixed" only by the
    // parent 1100.
    const std::pair<int32_t, const char*> keys[] = {
        {1240, "petty cash"}, {1210, "cash"}, {1220, "bank"}, {1222, "bank cheque"}, {1100, "fixed assets"}};
    for (auto [code, key] : keys) {
        dbCursor<AccCat> a(dbCursorWritable);
        dbQuery q;
        q = "accCode=", code;
        ASSERT_EQ(a.selectByQuery(q), 1);
        a->searchKey = const_cast<char*>(key);
        a.update();
    }
    books.db().commit();
    open(false);  // the first opening stores the column widths
    form.reset();
    books.db().commit();
    const std::string before = bookgen::dumpBooks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        dialogs.calls.clear();
        play(c.script);
        for (const Cell& cell : c.cells)
            EXPECT_EQ(form->grid->cells(cell.col, cell.row), QString::fromUtf8(cell.text))
                << cell.col << "," << cell.row;
        EXPECT_EQ(form->grid->col(), c.col);
        EXPECT_EQ(form->grid->row(), c.row);
        EXPECT_EQ(dialogs.messagesOf("showInfo"),
                  c.message ? std::vector<QString>{QString::fromUtf8(c.message)} : std::vector<QString>{});
        form.reset();
        books.db().commit();
        EXPECT_TRUE(bookgen::dumpBooks() == before);
    }
    EXPECT_EQ(before.find("%'"), std::string::npos);
}

TEST_F(VoucherForm, DefaultDescriptionsComeFromRemarkAndRowAbove) {
    open();
    form->remark->setText(QString::fromUtf8("房租"));
    play({"1111", "\n"});
    EXPECT_EQ(form->grid->cells(2, 1), QString::fromUtf8("房租"));
    EXPECT_EQ(form->grid->cells(1, 1), QString::fromUtf8("辦公室設備成本"));
    play({"\n", "100", "\n", "2110", "\n"});
    EXPECT_EQ(form->grid->cells(2, 2), QString::fromUtf8("房租"));
}

TEST_F(VoucherForm, EnterOnEmptyCode) {
    // Balanced: the focus goes to the save button.
    open();
    play({"\n"});
    EXPECT_EQ(QApplication::focusWidget(), form->YesButton);
    // Unbalanced: the row is only emptied.
    open();
    fill(1, "1111", "100", "");
    fill(2, "", "", "", "left over");
    form->updateTotals();
    form->grid->selectCell(0, 2);
    form->grid->showEditor();
    play({"\n"});
    EXPECT_EQ(form->grid->cells(2, 2), "");
    EXPECT_NE(QApplication::focusWidget(), form->YesButton);
}

TEST_F(VoucherForm, CreditOfTheLastRowAppendsARow) {
    open();
    for (int r = 1; r <= 7; r++) fill(r, "1111", "1", "");
    form->grid->selectCell(4, 8);
    form->grid->showEditor();
    play({"5", "\n"});
    EXPECT_EQ(form->grid->rowCount(), 10);
    EXPECT_EQ(form->grid->row(), 9);
    EXPECT_EQ(form->grid->col(), 0);
    EXPECT_GE(form->grid->topRow() + form->grid->visibleRowCount() - 1, 9);
}

TEST_F(VoucherForm, LiveSearchInTheCategoryTabs) {
    open();
    play({"5"});
    EXPECT_EQ(form->accPageControl->currentIndex(), 4);
    EXPECT_EQ(form->activeAccountGrid()->row(), 1);
    // A name fragment searches from the active tab on, never an earlier one: 現金 is an asset (tab 1).
    form->grid->setCells(0, 1, "");
    form->accPageControl->setCurrentIndex(2);
    form->gridSetEditText(0, 1, QString::fromUtf8("現金"));
    EXPECT_EQ(form->accPageControl->currentIndex(), 7);
    EXPECT_EQ(form->grid->cells(1, 1), "");
    // One character starts from the first tab.
    form->gridSetEditText(0, 1, QString::fromUtf8("金"));
    EXPECT_EQ(form->accPageControl->currentIndex(), 0);
    EXPECT_FALSE(form->grid->cells(1, 1).isEmpty());
    // A code prefix highlights the first account starting with it.
    form->gridSetEditText(0, 1, "122");
    EXPECT_EQ(form->activeAccountGrid()->cells(0, form->activeAccountGrid()->row()), "1221");
}

TEST_F(VoucherForm, ClickIntoTheNameColumnStaysInTheCodeColumn) {
    open();
    form->grid->selectCell(0, 3);
    const QRect name = form->grid->cellRect(1, 5);
    QTest::mouseClick(form->grid->viewport(), Qt::LeftButton, {}, name.center());
    EXPECT_EQ(form->grid->col(), 0);
    EXPECT_EQ(form->grid->row(), 3);
    EXPECT_EQ(form->currentRow, 5);  // the row asked for, as the form always kept it
}

TEST_F(VoucherForm, DoubleClickOnACategoryGridFillsTheFirstFreeRow) {
    open();
    fill(1, "1111", "100", "", QString::fromUtf8("上一行"));
    StringGrid* liability = form->accPageControl->accountGridAt(1);
    liability->selectCell(0, 1);
    form->assetDblClick(*liability);
    EXPECT_EQ(form->grid->cells(0, 2), liability->cells(0, 1));
    EXPECT_EQ(form->grid->cells(2, 2), QString::fromUtf8("上一行"));
    EXPECT_EQ(form->grid->col(), 2);
    EXPECT_EQ(form->currentRow, 2);
}

TEST_F(VoucherForm, LineCommands) {
    ScriptedDialogs dialogs;
    open();
    for (int r = 1; r <= 5; r++) fill(r, QString::number(1110 + r), r % 2 ? "10" : "", r % 2 ? "" : "10");
    form->updateTotals();

    // Remove line 3: 4 and 5 move up, the last row empties, the totals follow.
    form->currentRow = 3;
    dialogs.answerYes();
    form->removeLineClick();
    EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8("刪除在第3行嗎?"));
    EXPECT_EQ(form->grid->cells(0, 3), "1114");
    EXPECT_EQ(form->grid->cells(0, 4), "1115");
    EXPECT_EQ(form->grid->cells(0, 5), "");
    EXPECT_EQ(form->grid->rowCount(), 9);
    EXPECT_EQ(form->totalDebit->text(), "20.00");
    EXPECT_EQ(form->totalCredit->text(), "20.00");

    // Insert at line 2 with a free last row: the count stays.
    form->currentRow = 2;
    dialogs.answerYes();
    form->insertLineClick();
    EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8("在第2行插入新一行嗎?"));
    EXPECT_EQ(form->grid->cells(0, 2), "");
    EXPECT_EQ(form->grid->cells(0, 3), "1112");
    EXPECT_EQ(form->grid->rowCount(), 9);
    // With a full last row a row is added and nothing is lost.
    fill(8, "2110", "", "1");
    dialogs.answerYes();
    form->insertLineClick();
    EXPECT_EQ(form->grid->rowCount(), 10);
    EXPECT_EQ(form->grid->cells(0, 9), "2110");
    // No: nothing happens.
    dialogs.answerNo();
    form->removeLineClick();
    EXPECT_EQ(form->grid->cells(0, 4), "1112");

    // Add rows: the answer decides.
    struct Add {
        const char* answer;
        int rows;
        bool message;
    };
    const Add adds[] = {
        {"0", 10, false}, {"-3", 10, false}, {"4", 14, false}, {"5000", 14, true}, {"abc", 14, true}};
    for (const Add& a : adds) {
        SCOPED_TRACE(a.answer);
        const size_t before = dialogs.calls.size();
        dialogs.answerInput(a.answer);
        form->addRowButtonClick();
        EXPECT_EQ(dialogs.calls[before].message, QString::fromUtf8("輸入加入多少行數: "));
        EXPECT_EQ(dialogs.calls[before].text, "2");
        EXPECT_EQ(form->grid->rowCount(), a.rows);
        EXPECT_EQ(dialogs.calls.size() - before, a.message ? 2u : 1u);
        if (a.message) {
            EXPECT_EQ(dialogs.calls.back().message,
                      "'" + QString::fromUtf8(a.answer) + "' is not a valid integer value");
        }
    }
    EXPECT_EQ(form->grid->cells(0, 13), "");
}

TEST_F(VoucherForm, CopyAndPaste) {
    open();
    const QString wide = QString::fromUtf8("表情😀");  // a character Big5 lacks survives the copy
    fill(1, "1111", "10", "", wide);
    form->currentRow = 1;
    form->copyLineClick();
    form->currentRow = 4;
    form->pasteLineClick();
    EXPECT_EQ(form->grid->cells(2, 4), wide);
    EXPECT_EQ(form->totalDebit->text(), "20.00");

    // An empty line copied: pasting a line is disabled and does nothing.
    form->currentRow = 6;
    form->copyLineClick();
    form->PopupMenu1Popup();
    EXPECT_FALSE(form->pasteLine->isEnabled());
    form->currentRow = 4;
    form->pasteLineClick();
    EXPECT_EQ(form->grid->cells(0, 4), "1111");

    // One cell: the form's own buffer, also on the clipboard; pasting ignores what others copied.
    form->grid->selectCell(2, 1);
    form->currentRow = 1;
    form->copyOneClick();
    EXPECT_EQ(QApplication::clipboard()->text(), wide);
    QApplication::clipboard()->setText("elsewhere");
    form->currentRow = 7;
    form->currentCol = 2;
    form->PopupMenu1Popup();
    EXPECT_TRUE(form->pasteOne->isEnabled());
    form->pasteOneClick();
    EXPECT_EQ(form->grid->cells(2, 7), wide);
}

TEST_F(VoucherForm, RightClickOutsideTheLinesDisablesTheLineCommands) {
    ScriptedDialogs dialogs;
    open();
    fill(1, "1111", "10", "");
    const QPoint below(form->grid->cellRect(0, 1).center().x(), form->grid->viewport()->height() - 2);
    QTest::mouseClick(form->grid->viewport(), Qt::RightButton, {}, below);
    EXPECT_EQ(form->currentRow, -1);
    form->removeLineClick();
    form->insertLineClick();
    form->copyLineClick();
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(form->grid->cells(0, 1), "1111");
    pressKey(*form, Qt::Key_F2);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].message, QString::fromUtf8("請選擇那一行的摘要."));
    // The title row: nothing either.
    QTest::mousePress(form->grid->horizontalHeader()->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(form->currentRow, 0);
    dialogs.answerYes();
    form->removeLineClick();
    EXPECT_EQ(dialogs.pendingAnswers(), 1u);
}

TEST_F(VoucherForm, CommonDescriptionWithF2) {
    {
        GLDescriptionList list(books.db());
        list.load();
        list.add(QString::fromUtf8("付房租"));
    }
    struct Case {
        const char* name;
        std::vector<Cell> lines;
        const char* debit;
    };
    const Case cases[] = {{"debits exceed: description only", {{3, 1, "200"}, {4, 2, "50"}}, ""},
                          {"credits exceed by 150", {{3, 1, "50"}, {4, 2, "200"}}, "150.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        form->grid->setCells(0, 1, "1111");
        form->grid->setCells(0, 2, "2110");
        for (const Cell& cell : c.lines) form->grid->setCells(cell.col, cell.row, cell.text);
        form->updateTotals();
        form->grid->selectCell(2, 3);
        VclForm::pushModalScript([](VclForm& f) {
            auto& list = static_cast<TGLDescriptionForm&>(f);
            list.grid->selectCell(1, 1);
            list.YesButtonClick();
        });
        pressKey(*form, Qt::Key_F2);
        EXPECT_EQ(form->grid->cells(2, 3), QString::fromUtf8("付房租"));
        EXPECT_EQ(form->grid->cells(3, 3), QString::fromUtf8(c.debit));
        EXPECT_EQ(form->grid->col(), 3);
        EXPECT_EQ(form->grid->row(), 3);
        form.reset();
    }
}

TEST_F(VoucherForm, SaveMessagesThroughTheForm) {
    ScriptedDialogs dialogs;
    struct Case {
        const char* name;
        std::vector<std::array<const char*, 4>> lines;  // code, description, debit, credit
        const char* number;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unbalanced", {{"1111", "", "100", ""}, {"2110", "", "", "50"}}, "1", "借貸未平."},
        {"number", {{"1111", "", "100", ""}, {"2110", "", "", "100"}}, "x1", "總帳編號必須是數值."},
        {"no leaf",
         {{"1111", "", "100", ""}, {"2110", "", "", "100"}, {"1234", "", "", ""}},
         "1",
         "找不到第3行帳戶編號1234."},
        {"neither amount",
         {{"1111", "", "100", ""}, {"2110", "", "", "100"}, {"1112", "", "", ""}},
         "1",
         "第3行必須填寫借貸數值."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        form->id->setText(c.number);
        for (size_t i = 0; i < c.lines.size(); i++)
            fill(static_cast<int>(i) + 1, c.lines[i][0], c.lines[i][2], c.lines[i][3], c.lines[i][1]);
        const size_t before = dialogs.calls.size();
        pressKey(*form, Qt::Key_F4);
        ASSERT_EQ(dialogs.calls.size(), before + 1);
        EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8(c.message));
        EXPECT_EQ(dialogs.calls.back().ownerClass, "TGeneralLedgerForm");
        form.reset();
    }
    // The number refusal puts the cursor back into the number.
    open();
    form->id->setText("x1");
    fill(1, "1111", "1", "");
    fill(2, "2110", "", "1");
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(QApplication::focusWidget(), form->id);
    EXPECT_TRUE(storedNumbers().empty());
}

// An amount beyond the limit, typed or summed into either amount cell, shows the limit's message at the cell:
// the cell keeps what was typed (never "NAN" nor a figure whose cents are lost) and the cursor stays. The
// save names the row with the same limit; a sum left in the cell is no amount to it. The largest amount
// itself is taken to the cent.
TEST_F(VoucherForm, AmountsBeyondTheLimitAreRefusedAtTheCell) {
    ScriptedDialogs dialogs;
    const QString limit = QString::fromUtf8("金額超出範圍 (最大 999,999,999,999.99)");
    struct Case {
        const char* name;
        std::vector<const char*> script;
        int col;
        const char* typed;
        bool sum;  // the cell holds a sum, which the save does not read as an amount
    };
    const Case cases[] = {
        {"the typed 99999999999999.99 as debit",
         {"1111", "\n", "\n", "99999999999999.99", "\n"},
         3,
         "99999999999999.99",
         false},
        {"1e15 as credit", {"1111", "\n", "\n", "\n", "1e15", "\n"}, 4, "1e15", false},
        {"one cent over as credit",
         {"1111", "\n", "\n", "\n", "1,000,000,000,000.00", "\n"},
         4,
         "1,000,000,000,000.00",
         false},
        {"a sum one cent over",
         {"1111", "\n", "\n", "999999999999.99+0.01", "\n"},
         3,
         "999999999999.99+0.01",
         true},
        {"a negative sum over",
         {"1111", "\n", "\n", "\n", "-999,999,999,999.99+-1", "\n"},
         4,
         "-999,999,999,999.99+-1",
         true},
        {"beyond what a double holds", {"1111", "\n", "\n", "1e300+1e300", "\n"}, 3, "1e300+1e300", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        const size_t before = dialogs.calls.size();
        play(c.script);
        ASSERT_EQ(dialogs.calls.size(), before + 1);
        EXPECT_EQ(dialogs.calls.back().kind, "showInfo");
        EXPECT_EQ(dialogs.calls.back().message, limit);
        EXPECT_EQ(form->grid->cells(c.col, 1), QString::fromUtf8(c.typed));
        EXPECT_EQ(form->grid->col(), c.col);
        EXPECT_EQ(form->grid->row(), 1);
        for (int r = 1; r < form->grid->rowCount(); r++)
            for (int col = 0; col < 5; col++) EXPECT_NE(form->grid->cells(col, r), "NAN") << col << "," << r;
        pressKey(*form, Qt::Key_F4);
        ASSERT_EQ(dialogs.calls.size(), before + 2);
        EXPECT_EQ(dialogs.calls.back().message,
                  c.sum ? QString::fromUtf8("第1行「%1」不是有效的數值.").arg(QString::fromUtf8(c.typed))
                        : QString::fromUtf8("第1行") + limit + ".");
        if (&c == &cases[0]) {
            QApplication::processEvents();
            ASSERT_TRUE(renderToPng(*form, testOutputFolder("ledger") + "/voucher_amount_beyond_limit.png"));
        }
        form.reset();
    }
    EXPECT_TRUE(storedNumbers().empty());

    // The largest amount, typed as a sum, is taken and balances to the cent.
    open();
    const size_t before = dialogs.calls.size();
    play({"1111", "\n", "\n", "999,999,999,999+0.99", "\n", "2110", "\n", "\n", "\n"});
    EXPECT_EQ(dialogs.calls.size(), before);
    EXPECT_EQ(form->grid->cells(3, 1), "999,999,999,999.99");
    EXPECT_EQ(form->grid->cells(4, 2), "999,999,999,999.99");
    EXPECT_EQ(form->balance->text(), "0.00");
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(dialogs.calls.size(), before);
    ASSERT_EQ(storedNumbers().size(), 1u);
}

// An amount cell whose text is no amount says so at the cell, in the form's words, and keeps what was typed;
// the cursor stays for the correction. A comma is a thousands separator only between groups of three digits.
TEST_F(VoucherForm, AnAmountThatDoesNotReadIsNamedAtTheCell) {
    ScriptedDialogs dialogs;
    struct Case {
        const char* typed;
        const char* named;  // the text the message quotes: the piece of a sum that does not read
    };
    const Case cases[] = {
        {"12,50", "12,50"}, {"1,2,3", "1,2,3"}, {"1234,567", "1234,567"}, {"NaN", "NaN"},
        {"inf", "inf"},     {"1e", "1e"},       {"0x10", "0x10"},         {"1_000", "1_000"},
        {"1.2.3", "1.2.3"}, {"100+12,50", "12,50"},
    };
    for (const int col : {3, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.typed) + (col == 3 ? " as debit" : " as credit"));
            open();
            const size_t before = dialogs.calls.size();
            if (col == 3)
                play({"1111", "\n", "\n", c.typed, "\n"});
            else
                play({"1111", "\n", "\n", "\n", c.typed, "\n"});
            ASSERT_EQ(dialogs.calls.size(), before + 1);
            EXPECT_EQ(dialogs.calls.back().kind, "showInfo");
            EXPECT_EQ(dialogs.calls.back().message,
                      QString::fromUtf8("「%1」不是有效的數值.").arg(QString::fromUtf8(c.named)));
            EXPECT_EQ(dialogs.calls.back().ownerClass, "TGeneralLedgerForm");
            EXPECT_EQ(form->grid->cells(col, 1), QString::fromUtf8(c.typed));
            EXPECT_EQ(form->grid->col(), col);
            EXPECT_EQ(form->grid->row(), 1);
            form.reset();
        }
    }
    // Grouped thousands are an amount.
    open();
    const size_t before = dialogs.calls.size();
    play({"1111", "\n", "\n", "1,234.50", "\n", "2110", "\n", "\n", "\n"});
    EXPECT_EQ(dialogs.calls.size(), before);
    EXPECT_EQ(form->grid->cells(3, 1), "1,234.50");
    EXPECT_EQ(form->grid->cells(4, 2), "1,234.50");
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(dialogs.calls.size(), before);
    EXPECT_EQ(storedNumbers().size(), 1u);
}

TEST_F(VoucherForm, WorkbookOverridingKey5ChangesOnlyTheHead) {
    { TGeneralLedgerForm first(nullptr, books.db()); }
    books.db().commit();
    const QString path = lang.workbook("TGeneralLedgerForm");
    const auto rows = xlrdRows(path);
    int row5 = -1;
    for (size_t r = 0; r < rows.size(); r++)
        if (rows[r].size() > 1 && rows[r][0] == "STRING" && rows[r][1] == "5") row5 = static_cast<int>(r);
    ASSERT_GE(row5, 0);
    xlwtSetColumnD(path, {{row5, "Row "}});
    ScriptedDialogs dialogs;
    open();
    fill(1, "1111", "1", "");
    fill(2, "2110", "", "1");
    fill(3, "1112", "", "");
    pressKey(*form, Qt::Key_F4);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].message, QString::fromUtf8("Row 3行必須填寫借貸數值."));
}

TEST_F(VoucherForm, SeriesOfNewVouchers) {
    ScriptedDialogs dialogs;
    setNextNumber(books.db(), 10);
    open();
    const QDate date = form->transDate->date();
    const QString time = form->transTime->text();
    form->id->setText("5");
    form->remark->setText(QString::fromUtf8("第一張"));
    fill(1, "1111", "100", "");
    fill(2, "2110", "", "100");
    pressKey(*form, Qt::Key_F4);
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(form->id->text(), "6");
    EXPECT_EQ(nextNumber(), 10);
    EXPECT_EQ(form->remark->text(), "");
    EXPECT_EQ(form->grid->rowCount(), 9);
    EXPECT_EQ(form->grid->cells(0, 1), "");
    EXPECT_EQ(form->balance->text(), "0.00");
    EXPECT_EQ(form->transDate->date(), date);
    EXPECT_EQ(form->transTime->text(), time);
    EXPECT_EQ(QApplication::focusWidget(), form->transDate);

    // A second one, then a refused third: the first two were committed by the save action.
    form->id->setText("10");
    fill(1, "1111", "7", "");
    fill(2, "2110", "", "7");
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(nextNumber(), 11);
    form->id->setText("11");
    fill(1, "1111", "7", "");
    fill(2, "2110", "", "8");
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(dialogs.calls.size(), 1u);
    form.reset();
    books.db().rollback();
    books.close();
    // As a new run of the program reads the file: the two saved headers and nothing of the third.
    const std::string dump = dumpBooksInNewProcess(books.path());
    books.reopen();
    EXPECT_EQ(storedNumbers(), (std::vector<int32_t>{5, 10}));
    EXPECT_NE(dump.find("GeneralLedger#0: id=5 "), std::string::npos) << dump;
    EXPECT_NE(dump.find("GeneralLedger#1: id=10 "), std::string::npos);
    EXPECT_EQ(dump.find("GeneralLedger#2"), std::string::npos);
    EXPECT_EQ(dump.find("id=11 "), std::string::npos);
}

TEST_F(VoucherForm, CorrectionClosesWithOkAndNamesTheNewVoucher) {
    const auto old = books.addVoucher(3, orvexTDateTime(2024, 5, 10, 9, 30, 0), {{1111, 5}, {2110, -5}});
    open(false);
    form->loadVoucher(old);
    EXPECT_EQ(form->id->text(), "3");
    EXPECT_EQ(form->transTime->text(), "09:30");
    EXPECT_EQ(form->grid->cells(3, 1), "5.00");
    EXPECT_EQ(form->grid->cells(4, 2), "5.00");
    EXPECT_EQ(form->grid->row(), 3);
    form->id->setText("8");
    VclForm::pushModalScript([](VclForm& f) { pressKey(f, Qt::Key_F4); });
    EXPECT_EQ(form->showModal(), mrOk);
    EXPECT_EQ(storedNumbers(), std::vector<int32_t>{8});
    dbCursor<GeneralLedger> g;
    EXPECT_EQ(g.moveTo(form->editedVoucher)->id, 8);
}

TEST_F(VoucherForm, ReadOnlyCorrectionsAndLongVouchers) {
    std::vector<std::pair<int32_t, double>> lines;
    for (int i = 0; i < 11; i++) lines.push_back({1111, 1});
    lines.push_back({2110, -11});
    const auto longOne = books.addVoucher(1, orvexTDateTime(2024, 2, 1, 0, 0, 0), lines);
    books.addClosing(orvexTDateTime(2024, 3, 31, 23, 59, 0), 1111);
    ScriptedDialogs dialogs;
    open();
    form->loadVoucher(longOne);
    EXPECT_EQ(form->grid->rowCount(), 15);
    EXPECT_FALSE(form->saveAction->isEnabled());
    pressKey(*form, Qt::Key_F4);
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(storedNumbers(), std::vector<int32_t>{1});
}

TEST_F(VoucherForm, F4SavesTheDateTheFieldShows) {
    ScriptedDialogs dialogs;
    bookgen::FixedClock clock(QDateTime(QDate(2025, 4, 20), QTime(9, 0)));
    ScopedClock installed(clock);
    open();
    // A balanced voucher, its date typed from the year and F4 pressed while the cursor is still in the date.
    auto typeDateAndSave = [&](const char* amount, const char* date) {
        fill(1, "1111", amount, "");
        fill(2, "2110", "", amount);
        form->transDate->setFocus();
        QTest::keyClick(form->transDate, Qt::Key_Home);
        QTest::keyClicks(form->transDate, date);
        pressKey(*form, Qt::Key_F4);
    };
    // The day typed with one digit.
    typeDateAndSave("5", "2025/04/3");
    dbCursor<GeneralLedger> g;
    ASSERT_EQ(g.selectAll(), 1);
    EXPECT_EQ(g->transDate.toDateTime().date(), QDate(2025, 4, 3));
    EXPECT_TRUE(dialogs.calls.empty());
    // An impossible day: nothing is saved, the message names the text, the field shows its date again.
    typeDateAndSave("7", "2025/04/31");
    EXPECT_EQ(g.selectAll(), 1);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls.back().message, "「2025/04/31」不是有效的日期.");
    EXPECT_EQ(dialogs.calls.back().ownerClass, "TGeneralLedgerForm");
    EXPECT_EQ(form->transDate->findChild<QLineEdit*>()->text(), "2025/04/03");
    EXPECT_EQ(form->transDate->date(), QDate(2025, 4, 3));
}

TEST_F(VoucherForm, HiddenTimeFieldAndRemarkPlace) {
    bookgen::FixedClock clock(QDateTime(QDate(2024, 5, 10), QTime(14, 25, 40)));
    ScopedClock installed(clock);
    setShowTime(books.db(), false);
    open();
    EXPECT_FALSE(form->transTime->isVisible());
    form->resize(1300, 800);
    QApplication::processEvents();
    EXPECT_EQ(form->remark->x(), 430);
    EXPECT_EQ(form->remark->geometry().right() + 1, form->headerPanel->width() - 10);
    // The hidden field still carries the time of the opening, which the save applies.
    fill(1, "1111", "5", "");
    fill(2, "2110", "", "5");
    pressKey(*form, Qt::Key_F4);
    dbCursor<GeneralLedger> g;
    ASSERT_EQ(g.selectAll(), 1);
    EXPECT_DOUBLE_EQ(g->transDate.stamp, orvexTDateTime(2024, 5, 10, 14, 25, 0).stamp);
    // Shown again: the remark goes back beside the time field.
    setShowTime(books.db(), true);
    form->headerPanelResize();
    EXPECT_TRUE(form->transTime->isVisible());
    EXPECT_EQ(form->remark->x(), 500);
}

TEST_F(VoucherForm, ColumnWidthsAreKeptAcrossARollback) {
    open(false);
    {
        dbCursor<ColumnWidth> w;
        EXPECT_EQ(w.selectAll(), 5);
    }
    // A refused save (or any rollback) takes the uncommitted rows of the first opening.
    form.reset();
    books.db().rollback();
    form = std::make_unique<TGeneralLedgerForm>(nullptr, books.db());
    books.db().rollback();
    // The amount columns open wide enough for their amounts in the grid font, never narrower than 90.
    const int amountWidth = std::max(90, form->grid->amountColumnWidth());
    form->grid->setColWidths(2, 321);
    VclForm::pushModalScript([](VclForm& f) { pressKey(f, Qt::Key_Escape); });
    EXPECT_EQ(form->showModal(), mrCancel);
    form.reset();
    books.close();
    books.reopen();
    dbCursor<ColumnWidth> w;
    ASSERT_EQ(w.selectWhere("type=0 order by col"), 5);
    std::vector<int> widths;
    do {
        widths.push_back(w->width);
    } while (w.next() != nullptr);
    EXPECT_EQ(widths, (std::vector<int>{80, 200, 321, amountWidth, amountWidth}));
}

TEST_F(VoucherForm, ProgramBuilderFillsTheFormForF3) {
    FormFactory factory;
    registerLedgerForms(factory);
    FormRequest request;
    request.nextVoucherNumber = 7;
    std::unique_ptr<VclForm> built = factory.create("TGeneralLedgerForm", nullptr, request);
    auto* voucher = dynamic_cast<TGeneralLedgerForm*>(built.get());
    ASSERT_NE(voucher, nullptr);
    EXPECT_EQ(voucher->id->text(), "7");
    EXPECT_EQ(voucher->activeAccountGrid()->cells(0, 1), "1111");
    books.db().rollback();
}

TEST_F(VoucherForm, PictureOfAFilledVoucher) {
    open();
    form->id->setText("12");
    form->remark->setText(QString::fromUtf8("支付十二月份辦公室租金及水電費"));
    fill(1, "6100", "45,000.00", "", QString::fromUtf8("十二月份租金"));
    form->grid->setCells(1, 1, QString::fromUtf8("租金支出"));
    fill(2, "6200", "3,210.50", "", QString::fromUtf8("水電費"));
    form->grid->setCells(1, 2, QString::fromUtf8("水電瓦斯費"));
    fill(3, "1111", "", "48,210.50", QString::fromUtf8("現金支付"));
    form->grid->setCells(1, 3, QString::fromUtf8("零用金"));
    form->updateTotals();
    form->grid->selectCell(0, 4);
    QApplication::processEvents();
    const QString png = testOutputFolder("ledger") + "/voucher_form.png";
    ASSERT_TRUE(renderToPng(*form, png));
    EXPECT_EQ(form->totalDebit->text(), "48,210.50");
    EXPECT_EQ(form->balance->text(), "0.00");
    EXPECT_TRUE(cutCaptions(*form).isEmpty()) << cutCaptions(*form).join("\n").toStdString();
}

TEST_F(VoucherForm, LargeAmountsShowWholeInTheDefaultColumns) {
    open();
    fill(1, "1111", "123,456.00", "", QString::fromUtf8("六位數"));
    fill(2, "2110", "", "123,456,789.00", QString::fromUtf8("九位數"));
    form->updateTotals();
    QApplication::processEvents();
    const QString png = testOutputFolder("ledger") + "/voucher_large_amounts.png";
    ASSERT_TRUE(renderToPng(*form, png));
    // The default width, as stored: room for amounts up to 9,999,999.99 in the grid font, never below 90.
    const int width = std::max(90, form->grid->amountColumnWidth());
    for (auto [col, row] : {std::pair{3, 1}, std::pair{4, 2}}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(form->grid->colWidths(col), width);
        const QString shown = form->grid->shownText(col, row);
        EXPECT_EQ(shown, form->grid->cells(col, row));
        // Inside the 5 pixels the drawing keeps free at the right and as many at the left, at the form's
        // height of 16 px.
        const QFont font = form->grid->shownFont(col, row);
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(shown), width - 2 * StringGrid::kAmountMargin);
        EXPECT_EQ(QFontInfo(font).pixelSize(), 16);
    }
    // Six digits show at full width.
    EXPECT_EQ(form->grid->shownFont(3, 1), form->grid->font());
    EXPECT_TRUE(cutCaptions(*form).isEmpty()) << cutCaptions(*form).join("\n").toStdString();
}

TEST_F(VoucherForm, HiddenWorkerSavesASeriesWithoutFocusOrClosing) {
    ScriptedDialogs dialogs;
    open(false);
    for (int32_t number : {1, 2}) {
        SCOPED_TRACE(number);
        form->grid->setRowCount(1);
        form->grid->setRowCount(3);
        fill(1, "1111", "30", "", QString::fromUtf8("匯入"));
        fill(2, "2110", "", "30");
        form->remark->setText(QString::fromUtf8("銷售"));
        ASSERT_TRUE(form->saveVoucher());
        books.db().commit();
        EXPECT_EQ(form->id->text(), QString::number(number + 1));
        EXPECT_EQ(form->grid->rowCount(), 9);
    }
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->modalResult(), mrNone);
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(storedNumbers(), (std::vector<int32_t>{1, 2}));
}

TEST_F(VoucherForm, OneShotClosesAfterItsFirstSave) {
    open(false);
    form->closeAfterSave = true;
    fill(1, "1111", "30", "");
    fill(2, "2110", "", "30");
    VclForm::pushModalScript([](VclForm& f) { pressKey(f, Qt::Key_F4); });
    EXPECT_EQ(form->showModal(), mrOk);
    EXPECT_EQ(storedNumbers(), std::vector<int32_t>{1});
}

TEST_F(VoucherForm, HelpPageAndLaterCommands) {
    RecordingShellOpener shell;
    QTemporaryDir data;
    const QString saved = DataFolder;
    DataFolder = data.path();
    form = std::make_unique<TGeneralLedgerForm>(nullptr, books.db(), &shell);
    form->helpActionExecute();
    EXPECT_TRUE(shell.calls.empty());
    QDir(data.path()).mkpath("help");
    writeFileBytes(data.path() + "/help/journal.htm", "<html></html>");
    form->helpActionExecute();
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].target, data.path() + "/help/journal.htm");
    DataFolder = saved;
    // The template and picture commands with their keys; without a picture store the panel stays hidden.
    const std::vector<std::pair<const char*, QKeySequence>> keys = {
        {"saveSampleAction", QKeySequence(Qt::Key_F5)},
        {"useSampleAction", QKeySequence(Qt::Key_F6)},
        {"usePreviousSample", QKeySequence(Qt::Key_F8)},
        {"scanAction", QKeySequence(Qt::CTRL | Qt::Key_S)}};
    for (const auto& [name, key] : keys) {
        EXPECT_TRUE(form->command(name)->isEnabled()) << name;
        EXPECT_EQ(form->command(name)->shortcut(), key) << name;
    }
    EXPECT_EQ(form->BitBtn1->text(), QString::fromUtf8("存範本 F5"));
    EXPECT_EQ(form->BitBtn2->text(), QString::fromUtf8("用範本 F6"));
    EXPECT_TRUE(form->imagePanel->isHidden());
}
