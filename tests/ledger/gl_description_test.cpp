// The common line descriptions: positions as rows are added and deleted, moves that keep the selection,
// deleting several rows after one question, and the choice handed to the voucher form.
#include <gtest/gtest.h>

#include <QTest>

#include "TGLDescriptionForm.h"
#include "dialogs.h"
#include "support/chart_books.h"
#include "support/form_testing.h"

using namespace orvex;

namespace {

// Reads the table back through a cursor of its own, so the tests compare what is stored rather
// than what the grid shows. The loop uses the current record before the first next(), so it may
// only be entered when selectWhere found something; an empty table gives an empty list.
std::vector<std::pair<int32_t, QString>> stored() {
    std::vector<std::pair<int32_t, QString>> out;
    dbCursor<GLDescription> c;
    if (c.selectWhere("order by position") > 0) {
        do {
            out.push_back({c->position, QString::fromUtf16(c->description)});
        } while (c.next() != nullptr);
    }
    return out;
}

// Row 0 is the title row, so reading starts at 1 and a grid with nothing but titles gives an empty
// list.
std::vector<QString> shown(const StringGrid& g) {
    std::vector<QString> out;
    for (int r = 1; r < g.rowCount(); r++) out.push_back(g.cells(1, r));
    return out;
}

class Descriptions : public ::testing::Test {
  protected:
    // Each answer has to be queued before its click, because the insert asks for the text while
    // the click is still running.
    void addThree() {
        for (const char* text : {"一", "二", "三"}) {
            dialogs.answerInput(QString::fromUtf8(text));
            form.insertDescriptionClick();
        }
    }
    // Only the rows are replaced; the columns stay as the grid's current selection has them.
    void select(int top, int bottom) {
        StringGrid::GridRect s = form.grid->selection();
        s.top = top;
        s.bottom = bottom;
        form.grid->setSelection(s);
    }

    // Members are built in this order and destroyed in reverse: the form takes its database from
    // books, so it must come after books and be gone before it.
    LangFolderScope lang;
    ChartBooks books{false};
    ScriptedDialogs dialogs;
    TGLDescriptionForm form{nullptr, books.db()};
};

}  // namespace

TEST_F(Descriptions, PositionsAfterAddingAndDeleting) {
    dialogs.answerInput(QString::fromUtf8("一"));
    form.insertDescriptionClick();
    EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8("請輸入摘要:"));
    EXPECT_EQ(dialogs.calls.back().text, "");
    dialogs.answerInput(QString::fromUtf8("二"));
    form.insertDescriptionClick();
    dialogs.answerInput(QString::fromUtf8("三"));
    form.insertDescriptionClick();
    EXPECT_EQ(stored(), (std::vector<std::pair<int32_t, QString>>{{1, "一"}, {2, "二"}, {3, "三"}}));
    select(2, 2);
    dialogs.answerYes();
    form.deleteDescriptionClick();
    EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8("刪除摘要 '二' ?"));
    dialogs.answerInput(QString::fromUtf8("一"));  // a text already listed is stored again
    form.insertDescriptionClick();
    // Deleting position 2 leaves a gap that is not closed. The new row gets 4, one past the
    // highest position; counting the two remaining rows would have given 3, which 三 already holds.
    EXPECT_EQ(stored(), (std::vector<std::pair<int32_t, QString>>{{1, "一"}, {3, "三"}, {4, "一"}}));
    EXPECT_EQ(shown(*form.grid), (std::vector<QString>{"一", "三", "一"}));
    // Cancelling stores nothing; changing keeps the position.
    form.insertDescriptionClick();
    // Grid row 2 now shows the record at position 3, so this change also proves that the form does
    // not take the row number for the position.
    select(2, 2);
    dialogs.answerInput(QString::fromUtf8("參"));
    form.updateDescriptionClick();
    EXPECT_EQ(dialogs.calls.back().text, QString::fromUtf8("三"));
    EXPECT_EQ(stored(), (std::vector<std::pair<int32_t, QString>>{{1, "一"}, {3, "參"}, {4, "一"}}));
}

TEST_F(Descriptions, MovesKeepTheSelection) {
    addThree();
    struct Case {
        const char* name;
        bool up;
        int top, bottom;
        std::vector<QString> order;
        int selected;
    };
    // All cases run on the same form, so each one starts from the order the case before it left.
    // The third leaves 二 一 三; the fourth then moves row 2, 一, back up and gives 一 二 三, from which
    // the fifth starts.
    const Case cases[] = {
        {"first row up: nothing", true, 1, 1, {"一", "二", "三"}, 1},
        {"last row down: nothing", false, 3, 3, {"一", "二", "三"}, 3},
        {"second row up", true, 2, 2, {"二", "一", "三"}, 1},
        {"several selected: only the top row moves", true, 2, 3, {"一", "二", "三"}, 1},
        {"first row down", false, 1, 1, {"二", "一", "三"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.top, c.bottom);
        if (c.up)
            form.moveUpClick();
        else
            form.moveDownClick();
        std::vector<QString> expected;
        for (const QString& s : c.order) expected.push_back(s);
        EXPECT_EQ(shown(*form.grid), expected);
        EXPECT_EQ(form.grid->selection().top, c.selected);
    }
}

TEST_F(Descriptions, ThreeDeletedAfterOneQuestion) {
    addThree();
    // Counted after addThree, whose three input questions are in calls as well; the deletion may
    // add exactly one more.
    const size_t before = dialogs.calls.size();
    form.allActionExecute();
    EXPECT_EQ(form.grid->selection().top, 1);
    EXPECT_EQ(form.grid->selection().bottom, 3);
    dialogs.answerYes();
    form.deleteDescriptionClick();
    ASSERT_EQ(dialogs.calls.size(), before + 1);
    EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8("刪除3個摘要嗎?"));
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(form.grid->rowCount(), 1);
    // With only the title row nothing is chosen.
    form.YesButtonClick();
    EXPECT_EQ(form.modalResult(), mrNone);
}

TEST_F(Descriptions, ChoiceClosesWithOkAndEscCancels) {
    addThree();
    // showModal blocks until the form closes, so the double click is queued beforehand and runs
    // while the form is open. It hits the middle of row 2, which holds 二.
    VclForm::pushModalScript([](VclForm& f) {
        auto& d = static_cast<TGLDescriptionForm&>(f);
        const QRect cell = d.grid->cellRect(1, 2);
        QTest::mouseDClick(d.grid->viewport(), Qt::LeftButton, {}, cell.center());
    });
    EXPECT_EQ(form.showModal(), mrOk);
    EXPECT_EQ(form.grid->cells(1, form.grid->selection().top), QString::fromUtf8("二"));
    pressKeysInNextModal({{Qt::Key_Escape, Qt::NoModifier}});
    EXPECT_EQ(form.showModal(), mrCancel);
    ASSERT_TRUE(renderToPng(form, testOutputFolder("ledger") + "/gl_description_form.png"));
    EXPECT_TRUE(cutCaptions(form).isEmpty()) << cutCaptions(form).join("\n").toStdString();
}
