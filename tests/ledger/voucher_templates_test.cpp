// Voucher templates: F5 with its refusals, F6 through the template list, F8 with one amount, and the list's
// delete, rename, search, totals and column widths; a picture of the list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "TGLSampleListForm.h"
#include "TGeneralLedgerForm.h"
#include "amount.h"
#include "dialogs.h"
#include "globals.h"
#include "support/form_testing.h"
#include "support/voucher_books.h"

using namespace orvex;

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// One grid row as a test writes it, without account name and description.
struct Line {
    const char* code;
    const char* debit;
    const char* credit;
};

// The stored lines of a template: (account code, value) in order.
std::vector<std::pair<int32_t, double>> templateLines(oid_t id) {
    std::vector<std::pair<int32_t, double>> out;
    dbCursor<GLSample> t;
    t.moveTo(dbReference<GLSample>(id));
    dbCursor<VoucherSample> line;
    dbCursor<AccCat> account;
    for (size_t i = 0; i < t->voucherSamples.length(); i++) {
        line.moveTo(t->voucherSamples[i]);
        account.moveTo(line->accCat);
        out.emplace_back(account->accCode, line->value);
    }
    return out;
}

int templateCount() {
    dbCursor<GLSample> t;
    return t.selectAll();
}

// Puts the three texts into cells 0, 3 and 4 and leaves name and description empty, in the column
// order of the form's grid.
std::vector<VoucherRow> rowsOf(const std::vector<Line>& lines) {
    std::vector<VoucherRow> rows;
    for (const Line& l : lines) rows.push_back({u8(l.code), {}, {}, u8(l.debit), u8(l.credit)});
    return rows;
}

// Runs the voucher form against real books with scripted dialogs. open() and fill() prepare the
// form, addTemplate() stores through the template code directly, and pickWithF6() goes the user's
// way through the list.
class Templates : public ::testing::Test {
  protected:
    Templates() {
        books.addSettings(2);
        DecimalPlaces = 2;
    }
    // The form works on books.db(), so it has to go while the books are still there.
    ~Templates() override { form.reset(); }

    // Makes a new form with an empty grid, so a test can call it once per case. Assigning it
    // destroys the form before. The number field gets the next number from the books.
    TGeneralLedgerForm& open() {
        form = std::make_unique<TGeneralLedgerForm>(nullptr, books.db());
        form->loadAccountGrids();
        form->id->setText(QString::number(nextNumber()));
        books.db().commit();
        // A window that is maximized would not keep the size given next. Activating it and waiting
        // until it is exposed come before the tests send keys and look at the focus.
        form->setWindowState(Qt::WindowNoState);
        form->resize(1024, 738);
        form->show();
        QApplication::setActiveWindow(form.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }

    // Grid row 0 holds the captions, so line i goes into row i + 1. Rows beyond the given lines
    // keep what they had.
    void fill(const std::vector<Line>& lines) {
        for (size_t i = 0; i < lines.size(); i++) {
            const int r = static_cast<int>(i) + 1;
            form->grid->setCells(0, r, u8(lines[i].code));
            form->grid->setCells(3, r, u8(lines[i].debit));
            form->grid->setCells(4, r, u8(lines[i].credit));
        }
    }

    // A committed template.
    oid_t addTemplate(const QString& name, const std::vector<Line>& lines, const QString& remark = {}) {
        VoucherTemplates t(books.db());
        // store() returns a message only when it refuses, so an empty result means stored. It does
        // not give the id, which is looked up by name after the commit.
        EXPECT_FALSE(t.store(name, remark, rowsOf(lines), 0).has_value());
        books.db().commit();
        return t.findByName(name);
    }

    // Picks the list row holding the template id with F6.
    void pickWithF6(oid_t id) {
        // The script must be in place before the key: F6 shows the list modally, and pressKey does
        // not return until the list has closed. On a filled grid F6 asks a question before that.
        VclForm::pushModalScript([id](VclForm& f) {
            auto& list = static_cast<TGLSampleListForm&>(f);
            // Starts below the caption row. If no row has the id, the row selected when the list
            // opened is the one chosen.
            for (int r = 1; r < list.grid->rowCount(); r++)
                if (list.rowId(r) == id) list.grid->selectCell(1, r);
            list.YesButtonClick();
        });
        pressKey(*form, Qt::Key_F6);
        // The closed list had the activation; the form takes it back so that the next keys reach
        // it.
        QApplication::setActiveWindow(form.get());
    }

    LangFolderScope lang;
    ChartBooks books;
    std::unique_ptr<TGeneralLedgerForm> form;
};

}  // namespace

TEST_F(Templates, SaveAsTemplateMessages) {
    ASSERT_TRUE(accountRef(9999).isNull());
    struct Case {
        const char* name;
        std::vector<Line> lines;
        bool replace;  // a template of that name exists (with lines 1111 / 2110 of 1)
        const char* message;
        std::vector<std::pair<int32_t, double>> stored;  // the template's lines afterwards
    };
    const std::vector<Case> cases = {
        {"line 1 empty", {{"", "", ""}, {"1111", "5", ""}}, false, "沒有資料. 請先輸入傳票資料.", {}},
        {"unbalanced", {{"1111", "100", ""}, {"2110", "", "50"}}, false, "借貸未平.", {}},
        {"new, line 3 no account",
         {{"1111", "100", ""}, {"2110", "", "100"}, {"9999", "", ""}},
         false,
         "第3行帳戶編號9999找不到.",
         {}},
        {"replacing, line 3 no account",
         {{"1111", "100", ""}, {"2110", "", "100"}, {"9999", "", ""}},
         true,
         "找不到第3行帳戶編號9999.",
         {{1111, 1}, {2110, -1}}},
        {"new, stored", {{"1111", "100", ""}, {"2110", "", "100"}}, false, "範本 'T' 成功儲存.",
         {{1111, 100}, {2110, -100}}},
        {"replaced in place", {{"2110", "7", ""}, {"1111", "", "7"}}, true, "範本 'T' 成功儲存.",
         {{2110, 7}, {1111, -7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old lines use the amount 1, which none of the new lines do, so the comparison tells
        // whether they were replaced.
        const oid_t old = c.replace ? addTemplate("T", {{"1111", "1", ""}, {"2110", "", "1"}}) : 0;
        // The answers are queued in the order the form asks: first the name, then whether to
        // replace, which comes up only when the name exists.
        ScriptedDialogs dialogs;
        dialogs.answerInput("T");
        if (c.replace) dialogs.answerYes();
        open();
        fill(c.lines);
        pressKey(*form, Qt::Key_F5);
        // Guards the call to back(), which must not be made on an empty list.
        ASSERT_FALSE(dialogs.calls.empty());
        EXPECT_EQ(dialogs.calls.back().message, u8(c.message));
        books.db().rollback();  // only what was committed counts
        const oid_t now = VoucherTemplates(books.db()).findByName("T");
        if (c.stored.empty()) {
            EXPECT_EQ(templateCount(), 0);
        } else {
            ASSERT_NE(now, 0u);
            if (c.replace) {
                EXPECT_EQ(now, old);  // same record
            }
            EXPECT_EQ(templateLines(now), c.stored);
            EXPECT_EQ(templateCount(), 1);
        }
        form.reset();
        // Removes "T" again, or the next case would find the name in use and be asked about
        // replacing it. It also keeps the expected count at 0 or 1.
        if (now != 0) {
            VoucherTemplates(books.db()).remove(now);
            books.db().commit();
        }
    }
}

// Calls store() without the form, so the form's own checks do not come first. store() does not ask
// for a balance: the last case keeps 0 and -3. Rows are read in order, and the refusal names the
// row by its number from 1.
TEST_F(Templates, LineLoopRefusalsAndZeroLines) {
    struct Case {
        const char* name;
        std::vector<Line> lines;
        std::optional<TemplateMessage> refusal;
    };
    const std::vector<Case> cases = {
        {"code not a number", {{"11x", "1", ""}}, TemplateMessage{"5", u8("第"), u8("1行帳戶編號錯誤.")}},
        {"both amounts", {{"1111", "1", ""}, {"2110", "1", "1"}},
         TemplateMessage{"5", u8("第"), u8("2行不能同時填寫借貸數值.")}},
        {"no amount", {{"1111", "1", ""}, {"2110", "", ""}},
         TemplateMessage{"5", u8("第"), u8("2行必須填寫借貸數值.")}},
        {"amount not a number", {{"1111", "1", ""}, {"2110", "", "abc"}},
         TemplateMessage{"5", u8("第"), u8("2行「abc」不是有效的數值.")}},
        {"decimal comma", {{"1111", "12,50", ""}, {"2110", "", "12.50"}},
         TemplateMessage{"5", u8("第"), u8("1行「12,50」不是有效的數值.")}},
        // An amount beyond the limit would come back as "NAN" or without its cents.
        {"amount beyond the limit", {{"1111", "1", ""}, {"2110", "", "99999999999999.99"}},
         TemplateMessage{"5", u8("第"), u8("2行金額超出範圍 (最大 999,999,999,999.99).")}},
        {"debit beyond the limit", {{"1111", "1e15", ""}, {"2110", "", "1"}},
         TemplateMessage{"5", u8("第"), u8("1行金額超出範圍 (最大 999,999,999,999.99).")}},
        {"empty rows skipped, zero kept", {{"1111", "0", ""}, {"", "", ""}, {"2110", "", "3"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoucherTemplates t(books.db());
        EXPECT_EQ(t.store("Z", "r", rowsOf(c.lines), 0), c.refusal);
        if (c.refusal) {
            EXPECT_EQ(templateCount(), 0);
            continue;
        }
        books.db().commit();
        const oid_t id = t.findByName("Z");
        // The empty row is gone but the line of 0 stays, unlike in a voucher, where a zero amount
        // makes no line.
        EXPECT_EQ(templateLines(id), (std::vector<std::pair<int32_t, double>>{{1111, 0}, {2110, -3}}));
        const auto loaded = t.load(id);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->remark, "r");
        // A zero line comes back in the credit column.
        EXPECT_EQ(loaded->rows[0][3], "");
        // Only a value above 0 goes back to the debit column. Zero is shown as plain "0", while -3
        // comes back without its sign as "3.00".
        EXPECT_EQ(loaded->rows[0][4], "0");
        EXPECT_EQ(loaded->rows[1][4], "3.00");
    }
}

TEST_F(Templates, F6AppliesAndF5OffersTheAppliedName) {
    // Twelve lines are meant to make the grid grow: afterwards it has the caption row, rows 1 to
    // 12 and two empty rows, 15 in all.
    std::vector<Line> twelve;
    for (int i = 0; i < 6; i++) {
        twelve.push_back({"1111", "1", ""});
        twelve.push_back({"2110", "", "1"});
    }
    const oid_t big = addTemplate(u8("十二行"), twelve, u8("備註一"));
    open();
    // A number typed before the pick must survive it; the template brings lines and a remark but
    // no number.
    form->id->setText("77");
    pickWithF6(big);
    EXPECT_EQ(form->grid->rowCount(), 15);
    EXPECT_EQ(form->grid->cells(0, 12), "2110");
    EXPECT_FALSE(form->grid->cells(1, 12).isEmpty());  // the account's name
    EXPECT_EQ(form->grid->cells(4, 12), "1.00");
    EXPECT_EQ(form->grid->cells(0, 13), "");
    EXPECT_EQ(form->remark->text(), u8("備註一"));
    EXPECT_EQ(form->id->text(), "77");
    EXPECT_EQ(form->balance->text(), "0.00");

    // A filled grid asks first; No keeps it.
    ScriptedDialogs dialogs;
    dialogs.answerNo();
    pressKey(*form, Qt::Key_F6);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].message, u8("取消現在的輸入嗎?"));

    // F5 offers the applied name; replacing keeps the record, so F8 reloads the changed lines.
    for (int r = 3; r <= 12; r++) form->grid->setCells(0, r, "");
    dialogs.answerInput(u8("十二行"));
    dialogs.answerYes();
    pressKey(*form, Qt::Key_F5);
    // Call 0 was the question from F6, so call 1 is the input for the name, with the applied name
    // already in it.
    EXPECT_EQ(dialogs.calls[1].text, u8("十二行"));
    EXPECT_EQ(templateLines(big), (std::vector<std::pair<int32_t, double>>{{1111, 1}, {2110, -1}}));
    EXPECT_EQ(templateCount(), 1);
}

// F6 and Enter, keys alone: the list opens on its first template (by name), selected and focused, and Enter
// chooses the selected one; with no template Enter chooses nothing and the list stays open.
TEST_F(Templates, F6ThenEnterAppliesTheSelectedTemplate) {
    // Stored in the reverse of their name order, so a list sorted by storing order would select
    // the wrong one.
    addTemplate("b-second", {{"2110", "7", ""}, {"1111", "", "7"}}, "second");
    addTemplate("a-first", {{"1111", "3", ""}, {"2110", "", "3"}}, "first");
    struct Case {
        const char* what;
        std::vector<int> keys;  // in the list
        const char* remark;     // of the template applied
        const char* code;       // line 1's account
        const char* debit;
    } cases[] = {
        {"Enter", {Qt::Key_Return}, "first", "1111", "3.00"},
        {"keypad Enter", {Qt::Key_Enter}, "first", "1111", "3.00"},
        {"Down, Enter", {Qt::Key_Down, Qt::Key_Return}, "second", "2110", "7.00"},
        {"Down, Up, Enter", {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return}, "first", "1111", "3.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new form each time: its empty grid lets F6 open the list without a question, and
        // nothing is left from the template applied before.
        open();
        // Starts with values that fail the checks below, in case the script never runs.
        int selectedAtOpen = -1;
        bool gridFocused = false;
        // Captures locals by reference, which is fine because the script runs inside the pressKey
        // call below, while they still exist.
        VclForm::pushModalScript([&](VclForm& f) {
            auto& list = static_cast<TGLSampleListForm&>(f);
            selectedAtOpen = list.grid->selection().top;
            gridFocused = QApplication::focusWidget() == list.grid;
            for (int key : c.keys)
                if (f.isShownModally()) pressKey(f, key);
        });
        pressKey(*form, Qt::Key_F6);
        EXPECT_EQ(selectedAtOpen, 1);
        EXPECT_TRUE(gridFocused);
        EXPECT_EQ(form->remark->text(), u8(c.remark));
        EXPECT_EQ(form->grid->cells(0, 1), u8(c.code));
        EXPECT_EQ(form->grid->cells(3, 1), u8(c.debit));
    }

    // No template at all: Enter leaves the list open and the voucher as it was.
    VoucherTemplates(books.db()).remove(VoucherTemplates(books.db()).findByName("a-first"));
    VoucherTemplates(books.db()).remove(VoucherTemplates(books.db()).findByName("b-second"));
    books.db().commit();
    open();
    bool openAfterEnter = false;
    VclForm::pushModalScript([&](VclForm& f) {
        pressKey(f, Qt::Key_Return);
        openAfterEnter = f.isShownModally();
        // Escape has to close the list, or the F6 call would not return.
        pressKey(f, Qt::Key_Escape);
    });
    pressKey(*form, Qt::Key_F6);
    EXPECT_TRUE(openAfterEnter);
    EXPECT_EQ(form->grid->cells(0, 1), "");
    EXPECT_EQ(form->remark->text(), "");
}

// F8 repeats the last applied template. With two lines it asks for one amount, books it as debit
// and credit and saves; with more lines it just loads them again.
TEST_F(Templates, F8SavesTwoLineVouchersAndForgetsDeletedTemplates) {
    const oid_t two = addTemplate("two", {{"1111", "1", ""}, {"2110", "", "1"}});
    const oid_t three = addTemplate("three", {{"1111", "2", ""}, {"2110", "", "1"}, {"2110", "", "1"}});
    ScriptedDialogs dialogs;
    open();
    const int32_t first = nextNumber();
    form->id->setText(QString::number(first));
    pickWithF6(two);
    // Queued before the key, because the amount is asked for while F8 is being handled.
    dialogs.answerInput("500");
    pressKey(*form, Qt::Key_F8);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "1.00");  // line 1's debit offered
    books.db().rollback();                     // stored and committed
    ASSERT_EQ(storedNumbers(), std::vector<int32_t>{first});
    {
        dbQuery q;
        q = "id=", first;
        dbCursor<GeneralLedger> h;
        ASSERT_EQ(h.selectByQuery(q), 1);
        dbCursor<Voucher> v;
        std::vector<double> values;
        // One amount of 500 became both lines, the second with the opposite sign.
        for (size_t i = 0; i < h->vouchers.length(); i++) values.push_back(v.moveTo(h->vouchers[i])->value);
        EXPECT_EQ(values, (std::vector<double>{500, -500}));
    }
    // The template stays for the next voucher.
    EXPECT_EQ(form->lastTemplate, two);
    dialogs.answerInput("20");
    pressKey(*form, Qt::Key_F8);
    // The test did not set a number for this voucher, so the form must have moved to a free one
    // after the first save.
    EXPECT_EQ(storedNumbers().size(), 2u);

    // Three lines: only reloaded, nothing asked or saved.
    pickWithF6(three);
    const size_t asked = dialogs.calls.size();
    // The 9 is there to be overwritten: 2.00, the template's first debit, shows that the lines
    // were loaded again.
    form->grid->setCells(3, 1, "9");
    pressKey(*form, Qt::Key_F8);
    EXPECT_EQ(dialogs.calls.size(), asked);
    EXPECT_EQ(form->grid->cells(3, 1), "2.00");
    EXPECT_EQ(storedNumbers().size(), 2u);

    // Deleted since it was picked: F8 forgets it and leaves the grid alone.
    VoucherTemplates(books.db()).remove(three);
    books.db().commit();
    // The same trick the other way round: here the 9 must stay, because there is nothing left to
    // load.
    form->grid->setCells(3, 1, "9");
    pressKey(*form, Qt::Key_F8);
    EXPECT_EQ(form->lastTemplate, 0u);
    EXPECT_EQ(form->grid->cells(3, 1), "9");
    EXPECT_EQ(dialogs.calls.size(), asked);
    EXPECT_EQ(storedNumbers().size(), 2u);
}

TEST_F(Templates, ListShowsSearchesDeletesRenames) {
    // Stored out of name order. The list shows a-one, b-two and xAbc in rows 1 to 3, below the
    // caption row.
    addTemplate("b-two", {{"1111", "100", ""}, {"2110", "", "100"}}, "r2");
    const oid_t xabc = addTemplate("xAbc", {{"1111", "5", ""}, {"1111", "6", ""}, {"2110", "", "11"}});
    addTemplate("a-one", {{"1111", "1", ""}, {"2110", "", "1"}});
    ScriptedDialogs dialogs;
    // Most of this test calls the handlers directly on a list that is not shown; it is shown at
    // the end for the picture.
    TGLSampleListForm list(nullptr, books.db());
    list.resize(1024, 738);
    ASSERT_EQ(list.grid->rowCount(), 4);
    EXPECT_EQ(list.grid->cells(1, 1), "a-one");
    EXPECT_EQ(list.grid->cells(1, 2), "b-two");
    EXPECT_EQ(list.grid->cells(2, 2), "r2");
    EXPECT_EQ(list.grid->cells(3, 2), "2");
    EXPECT_EQ(list.grid->cells(4, 2), "100.00");  // positive values only
    // The two debits of 5 and 6 are added up; the credit of 11 is left out.
    EXPECT_EQ(list.grid->cells(4, 3), "11.00");
    EXPECT_EQ(list.rowId(3), xabc);

    struct Search {
        const char* typed;
        int row;  // selected afterwards
    };
    // The search finds text inside a name in either case: "ab" reaches xAbc. A text that is not
    // found and an empty one end on row 1, where the search for "ONE" had put the selection.
    for (const Search& s : std::vector<Search>{{"ab", 3}, {"ONE", 1}, {"zz", 1}, {"", 1}}) {
        SCOPED_TRACE(s.typed);
        list.searchKey->clear();
        QTest::keyClicks(list.searchKey, u8(s.typed));
        // The edit turns ASCII letters into capitals while they are typed.
        EXPECT_EQ(list.searchKey->text(), VoucherTemplates::asciiUpper(u8(s.typed)));
        int key = Qt::Key_Return;
        list.searchKeyKeyPress(key);
        // The handler takes the key by reference and sets it to 0, which marks the Enter as used
        // up.
        EXPECT_EQ(key, 0);
        EXPECT_EQ(list.grid->selection().top, s.row);
    }

    // Rename to another template's name: both stay.
    list.grid->selectCell(1, 3);
    dialogs.answerInput("a-one");
    list.updateButtonClick();
    EXPECT_EQ(dialogs.calls.back().text, "xAbc");
    EXPECT_EQ(templateCount(), 3);
    EXPECT_EQ(list.grid->cells(1, 1), "a-one");
    EXPECT_EQ(list.grid->cells(1, 2), "a-one");

    // Delete with its question; the lines go with it.
    list.grid->selectCell(1, 3);
    dialogs.answerYes();
    list.deleteCustomerClick();
    EXPECT_EQ(dialogs.calls.back().message, u8("刪除範本 'b-two' 嗎?"));
    // The rollback would bring the template back if the delete had not been committed.
    books.db().rollback();
    EXPECT_EQ(templateCount(), 2);
    dbCursor<VoucherSample> lines;
    // The three lines of the renamed template and the two of a-one are left; the two of b-two went
    // with it.
    EXPECT_EQ(lines.selectAll(), 5);

    // A row whose template went meanwhile: the delete touches nothing else.
    list.grid->selectCell(1, 1);
    // Removes the record behind the list's back while row 1 still shows it. The delete must cope
    // with the missing record, leave the other template and load the list again, now caption row
    // and one template.
    const oid_t gone = list.rowId(1);
    VoucherTemplates(books.db()).remove(gone);
    books.db().commit();
    dialogs.answerYes();
    list.deleteCustomerClick();
    EXPECT_EQ(templateCount(), 1);
    EXPECT_EQ(list.grid->rowCount(), 2);

    list.setWindowState(Qt::WindowNoState);
    list.resize(1024, 738);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    ASSERT_TRUE(renderToPng(list, testOutputFolder("ledger") + "/template_list.png"));
}

TEST_F(Templates, ListWidthsLiveInGrid6) {
    addTemplate("a", {{"1111", "1", ""}, {"2110", "", "1"}});
    {
        TGLSampleListForm list(nullptr, books.db());
        EXPECT_EQ(list.grid->colWidths(0), 1);
        EXPECT_EQ(list.grid->colWidths(1), 200);
        list.grid->setColWidths(2, 321);
        // Closes the list through its close action as soon as it is shown, or showModal would not
        // return. That is when the widths are stored.
        VclForm::pushModalScript([](VclForm& f) { static_cast<TGLSampleListForm&>(f).closeActionExecute(); });
        EXPECT_EQ(list.showModal(), mrCancel);
    }
    // A width that was not committed would be lost here, and the second list would show its
    // default.
    books.db().rollback();
    TGLSampleListForm again(nullptr, books.db());
    EXPECT_EQ(again.grid->colWidths(2), 321);
    // Handed to the query as a parameter, through a variable that lives as long as the query.
    const int32_t six = 6;
    dbQuery q;
    q = "type=", six;
    dbCursor<ColumnWidth> widths;
    // Five records, for columns 0 to 4 of the list; storing widths again must not be confused with
    // other grids, which have their own type.
    EXPECT_EQ(widths.selectByQuery(q), 5);
}

// The name search caption stands level with its edit.
TEST_F(Templates, NameSearchCaptionLevelWithItsEdit) {
    TGLSampleListForm list(nullptr, books.db());
    // Found by its object name, so renaming the label breaks this test. The null check comes
    // before the pointer is used.
    auto* caption = list.findChild<QLabel*>("sLabel1");
    ASSERT_NE(caption, nullptr);
    EXPECT_LE(centreOffset(*caption, *list.searchKey), 1);
}
