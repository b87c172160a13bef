// The chart window and its dialogs as a user meets them: shown offscreen, driven with keys and scripted
// dialogs, their results checked in the books, and pictures left for a look.
#include <gtest/gtest.h>
#include <QPushButton>

#include <QApplication>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "TAccCatForm.h"
#include "TAccForm.h"
#include "TAccMoveForm.h"
#include "TAccSelectForm.h"
#include "amount.h"
#include "chart_service.h"
#include "dialogs.h"
#include "form_layout.h"
#include "support/chart_books.h"
#include "support/form_testing.h"
#include "support/python_files.h"

using namespace orvex;

namespace {

using Script = std::function<void(VclForm&)>;

// Depth-first search that tests the node itself before its children, so a root can be found by its
// own code. The node must not be null, since its children are counted when the code differs;
// selectNode makes sure of that by looking for an empty tree first.
QTreeWidgetItem* findNode(QTreeWidgetItem* node, int32_t code) {
    if (TAccCatForm::nodeCode(node) == code) return node;
    for (int i = 0; i < node->childCount(); i++)
        if (QTreeWidgetItem* found = findNode(node->child(i), code)) return found;
    // Reached when this branch holds no such code; the caller one level up then goes on with the
    // next sibling.
    return nullptr;
}

// Makes the code's tab active and selects its node; null when the tree lacks it.
QTreeWidgetItem* selectNode(TAccCatForm& form, int32_t code) {
    // The first digit of the code gives the category and the tabs count from zero: 6420 gives 6,
    // so tab 5. The code must start with a digit that has a tab, because the same number indexes
    // the trees without a range check.
    const int tab = QString::number(code).left(1).toInt() - 1;
    form.accPageControl->setCurrentIndex(tab);
    QTreeWidget* tree = form.trees[static_cast<size_t>(tab)];
    // A category without a root account has an empty tree, as the later ones have after a small
    // import, and there would be no top item to search.
    if (tree->topLevelItemCount() == 0) return nullptr;
    QTreeWidgetItem* node = findNode(tree->topLevelItem(0), code);
    // When the code is missing, the tab has already changed but the tree keeps its earlier
    // selection, so a test that goes on to click a button must first know that the node exists.
    if (node != nullptr) tree->setCurrentItem(node);
    return node;
}

// Reads the children in the order the tree shows them. It goes through selectNode, so it also
// changes the tab and the selection. An empty result means either a leaf or a missing node; use
// selectNode where the two must be told apart.
std::vector<int32_t> nodeChildren(TAccCatForm& form, int32_t code) {
    std::vector<int32_t> out;
    QTreeWidgetItem* node = selectNode(form, code);
    for (int i = 0; node != nullptr && i < node->childCount(); i++)
        out.push_back(TAccCatForm::nodeCode(node->child(i)));
    return out;
}

// A script for the account dialog: checks the proposal, types over the code and the name, presses keys.
Script accountDialog(QString* proposal, QString code, QString name, std::vector<int> keys = {Qt::Key_F10}) {
    // Everything is captured by value because the script runs later, inside the dialog's modal
    // loop, when the arguments of this function are gone. The proposal is a pointer, so the string
    // behind it must outlive the dialog.
    return [=](VclForm& f) {
        auto& dialog = static_cast<TAccForm&>(f);
        if (proposal != nullptr) *proposal = dialog.accCode->text();
        // A null string leaves the field as the dialog filled it, which is how a case confirms the
        // proposal. An empty but non-null string would be typed in and clear the field.
        if (!code.isNull()) dialog.accCode->setText(code);
        if (!name.isNull()) dialog.accName->setText(name);
        for (int k : keys) {
            // A key that closes the dialog ends the script, so later keys are not sent to a form
            // that is no longer modal.
            if (!f.isShownModally()) return;
            pressKey(f, k);
        }
    };
}

// Shared ground for the window tests: a language folder, scripted message boxes and a set of
// books, built in that order and destroyed in reverse. A test queues a script, triggers a handler
// that opens a dialog, then compares the messages, the tree and the books.
class ChartWindow : public ::testing::Test {
  protected:
    LangFolderScope lang;
    ScriptedDialogs dialogs;
    ChartBooks books;
    // The queue of modal scripts is static and outlives a test, so leftovers of an earlier one
    // would otherwise be played into the first dialog opened here.
    void SetUp() override { VclForm::clearModalScripts(); }
    void TearDown() override {
        // A script still pending means that an expected dialog did not open. Tests therefore push
        // a script just for the clicks that should open one, and a refusal made before the dialog
        // needs none.
        EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
        EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
        // DecimalPlaces is a global that the settings test changes; resetting it keeps the
        // following tests independent of the order they run in.
        DecimalPlaces = -1;
    }
    // Builds a new window on the same books and fills its trees. A second call gives a window that
    // has to read the chart again, which is how tests tell what was stored from what an older
    // window merely shows.
    std::unique_ptr<TAccCatForm> open() {
        auto form = std::make_unique<TAccCatForm>(nullptr, books.db());
        form->loadAccountTrees();
        return form;
    }
    // Hands over the texts collected since the last call and empties the list, so a comparison
    // covers just the steps in between. Questions such as the one before a deletion are in the
    // list too, in the order they were asked.
    QStringList messages() {
        QStringList out;
        for (const auto& c : dialogs.calls) out << c.message;
        dialogs.calls.clear();
        return out;
    }
};

}  // namespace

// The cases share one window and one set of books, so accounts added by earlier cases stay. A
// parent with children is offered the code one step after the last: 1200 ends with 1240 and gets
// 1250, 1110 ends with 1112 and gets 1113. A leaf is offered its own code plus one, so 1210 gets
// 1211, while 1111 gets 1112, which is taken and refused. The typed 2205 shows that a new node is
// placed by code, before 2210, and not simply appended.
TEST_F(ChartWindow, AddProposesPlacesAndRefuses) {
    struct Case {
        int32_t parent;
        QString proposal;
        QString code;  // null: confirm the proposal
        QStringList messages;
        std::vector<int32_t> childrenAfter;
    } cases[] = {
        {1000, "1300", QString(), {}, {1100, 1200, 1300}},
        {1200, "1250", QString(), {}, {1210, 1220, 1230, 1240, 1250}},
        {6400, "6440", QString(), {}, {6410, 6420, 6430, 6440}},
        {1110, "1113", QString(), {}, {1111, 1112, 1113}},
        {1210, "1211", QString(), {}, {1211}},
        {1111, "1112", QString(), {"帳戶編號'1112'已存在."}, {}},
        {2200, "2240", "2205", {}, {2205, 2210, 2220, 2230}},
    };
    auto form = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent);
        ASSERT_NE(selectNode(*form, c.parent), nullptr);
        QString proposal;
        // The script has to be queued before the click, because the click runs the dialog and
        // returns after it has closed.
        VclForm::pushModalScript(accountDialog(&proposal, c.code, "新帳戶"));
        form->addAccClick();
        EXPECT_EQ(proposal, c.proposal);
        EXPECT_EQ(messages(), c.messages);
        EXPECT_EQ(nodeChildren(*form, c.parent), c.childrenAfter);
        // The tree and the stored chart are compared with the same list, so a node added to one
        // but not to the other fails here.
        EXPECT_EQ(childCodes(c.parent), c.childrenAfter);
    }
    // No parent selected; a parent that carries voucher lines.
    form->trees[0]->setCurrentItem(nullptr);
    // The last case left the second tab showing; the first has to be in front for its cleared
    // selection to be the one the click looks at.
    form->accPageControl->setCurrentIndex(0);
    form->addAccClick();
    EXPECT_EQ(messages(), QStringList{"請先選擇母帳戶."});
    // The voucher is added while the window is open and the trees are not loaded again, so the
    // refusal depends on the click reading the books. The two amounts cancel out, as the lines of
    // a voucher do.
    books.addVoucher(3, orvexTDateTime(2024, 1, 1, 0, 0, 0), {{1230, 1}, {4100, -1}});
    selectNode(*form, 1230);
    form->addAccClick();
    EXPECT_EQ(messages(), QStringList{"帳戶1230已有一些傳票, 不能在此加入子帳戶."});
}

// The expected messages also fix the order of the checks. 99999999999 starts with the wrong digit,
// yet is reported as not numeric because it is too large for the code's type, so the number is
// tested first. " 1250" and "+1250" pass as numbers and then fail on their first character, which
// is not '1'.
TEST_F(ChartWindow, AccountDialogChecks) {
    struct Case {
        QString code, name;
        QStringList messages;
        int result;
    } cases[] = {
        {"1250", "雜項", {}, mrOk},
        {"125", "雜項", {}, mrOk},
        {"12345", " ", {}, mrOk},  // any length; a name of one blank is not empty
        {"2250", "雜項", {"帳戶編號第一個數字必須是 '1' 字."}, mrCancel},
        {" 1250", "雜項", {"帳戶編號第一個數字必須是 '1' 字."}, mrCancel},
        {"+1250", "雜項", {"帳戶編號第一個數字必須是 '1' 字."}, mrCancel},
        {"12x", "雜項", {"帳戶編號必須是數值."}, mrCancel},
        {"", "雜項", {"帳戶編號必須是數值."}, mrCancel},
        {"99999999999", "雜項", {"帳戶編號必須是數值."}, mrCancel},
        {"1250", "", {"請輸入帳戶名稱."}, mrCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        TAccForm dialog(nullptr);
        // The dialog is used without the window, so the parent's text is set by hand; its first
        // digit is the '1' that the messages ask for.
        dialog.parentAcc->setText("1200 流動資產");
        VclForm::pushModalScript([&](VclForm& f) {
            dialog.accCode->setText(c.code);
            dialog.accName->setText(c.name);
            pressKey(f, Qt::Key_F10);
            // A refused code leaves the dialog open, and without this Escape showModal would not
            // return. It also explains the mrCancel expected for the refused cases.
            if (f.isShownModally()) pressKey(f, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.showModal(), c.result);
        EXPECT_EQ(messages(), c.messages);
    }
    // Enter moves on without confirming; typed search keys are upper case.
    TAccForm dialog(nullptr);
    dialog.parentAcc->setText("1200 流動資產");
    VclForm::pushModalScript([&](VclForm& f) {
        dialog.accCode->setFocus();
        // The keys go straight to the focused field, to follow the path from the code through the
        // search key to the name. The form still being modal after two Returns shows that neither
        // confirmed it.
        QTest::keyClick(dialog.accCode, Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), dialog.searchKey);
        QTest::keyClicks(dialog.searchKey, "cash");
        QTest::keyClick(dialog.searchKey, Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), dialog.accName);
        EXPECT_TRUE(f.isShownModally());
        pressKey(f, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.showModal(), mrCancel);
    EXPECT_EQ(dialog.searchKey->text(), "CASH");
}

TEST_F(ChartWindow, EditMovesTheNodeAndSurvivesReopening) {
    auto form = open();
    selectNode(*form, 1210);
    // Typing 1235 over 1210 while leaving the name alone moves the node between 1230 and 1240,
    // since an edited code is placed by its value. Dropping a node, by contrast, keeps the place
    // it was dropped at.
    VclForm::pushModalScript(accountDialog(nullptr, "1235", QString()));
    form->updateAccClick();
    EXPECT_EQ(messages(), QStringList{});
    EXPECT_EQ(nodeChildren(*form, 1200), (std::vector<int32_t>{1220, 1230, 1235, 1240}));
    // Closing and opening the data set, then building a second window, shows that the change was
    // stored and was not merely visible in the first tree.
    books.reopen();
    auto again = open();
    EXPECT_EQ(nodeChildren(*again, 1200), (std::vector<int32_t>{1220, 1230, 1235, 1240}));
    EXPECT_EQ(selectNode(*again, 1235)->text(0), "1235 現金");
    // A code in use, a root, nothing selected.
    selectNode(*again, 1235);
    // One script serves the three clicks below: 1240 is refused after the dialog was confirmed,
    // while the root and the empty selection are refused before it opens.
    VclForm::pushModalScript(accountDialog(nullptr, "1240", QString()));
    again->updateAccClick();
    selectNode(*again, 1000);
    again->updateAccClick();
    again->trees[0]->setCurrentItem(nullptr);
    again->updateAccClick();
    EXPECT_EQ(messages(), (QStringList{"帳戶編號 '1240' 已存在.", "不能更改主帳戶.", "請先選擇帳戶."}));
}

// The order of the cases matters at the end: 8100 can go because 8200 remains, and 8200 is then
// the last child of its root and has to stay. An account with sub-accounts is refused without a
// question, whereas the other refusals come after the user has answered Yes.
TEST_F(ChartWindow, DeleteRefusalsAndSuccess) {
    books.addVoucher(17, orvexTDateTime(2024, 1, 1, 0, 0, 0), {{1210, 1}, {4100, -1}});
    books.addTemplate(u"每月租金", 6100);
    books.addOnlineImport(1230, 4200);
    struct Case {
        int32_t code;
        bool asked;
        QStringList messages;
        bool gone;
    } cases[] = {
        {1210, true, {"刪除帳戶'1210 現金' ?", "還有傳票 (編號:17) 使用這帳戶, 不能刪除."}, false},
        {6100, true, {"刪除帳戶'6100 租金' ?", "還有傳票範本'每月租金' 使用這帳戶, 不能刪除."}, false},
        {1230, true, {"刪除帳戶'1230 應收帳款' ?", "還有線上匯入設定使用這帳戶, 不能刪除."}, false},
        {1220, false, {"請先刪除'1220 銀行'的子帳戶."}, false},
        {1000, false, {"請先刪除'1000 資產'的子帳戶."}, false},
        {8100, true, {"刪除帳戶'8100 利息支出' ?"}, true},
        {8200, true, {"刪除帳戶'8200 其他支出' ?", "主帳戶最少要有一個子帳戶."}, false},
    };
    auto form = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        selectNode(*form, c.code);
        // A Yes is prepared just for the cases that reach the question, so no unused answer is
        // carried into a later case.
        if (c.asked) dialogs.answerYes();
        form->deleteAccClick();
        EXPECT_EQ(messages(), c.messages);
        // Looks the code up again after the click, once in the tree and once in the books, so that
        // both must agree on whether the account is gone.
        EXPECT_EQ(selectNode(*form, c.code) == nullptr, c.gone);
        EXPECT_EQ(accountRef(c.code).isNull(), c.gone);
    }
    // Answering No changes nothing.
    selectNode(*form, 1240);
    dialogs.answerNo();
    form->deleteAccClick();
    EXPECT_FALSE(accountRef(1240).isNull());
    EXPECT_NE(selectNode(*form, 1240), nullptr);
}

// The closing of 31 March separates the two vouchers on 1210: the January line lies before it and
// stays, the May line lies after it and can be moved. The amount shown in the dialog is therefore
// \"1\", a count of what will move, not the sum of 3 and 4.
TEST_F(ChartWindow, MoveAfterAClosing) {
    books.addVoucher(1, orvexTDateTime(2024, 1, 5, 0, 0, 0), {{1210, 3}, {4100, -3}});
    books.addVoucher(2, orvexTDateTime(2024, 5, 5, 0, 0, 0), {{1210, 4}, {4100, -4}});
    books.addClosing(orvexTDateTime(2024, 3, 31, 23, 59, 0), 3100);
    auto form = open();
    selectNode(*form, 1210);
    // The script copies what the dialog shows into these variables; the comparisons follow after
    // the click, when the dialog has closed.
    QString from, amount, first;
    bool panel = false;
    VclForm::pushModalScript([&](VclForm& f) {
        auto& d = static_cast<TAccMoveForm&>(f);
        from = d.fromAcc->text();
        amount = d.amount->text();
        first = d.toAcc->currentText();
        panel = d.yearEndPanel->isVisible();
        EXPECT_EQ(d.yearEndDate->date(), QDate(2024, 3, 31));
        renderToPng(f, testOutputFolder("ledger") + "/TAccMoveForm.png");
        pressKey(f, Qt::Key_F10);
    });
    form->transferButtonClick();
    EXPECT_EQ(from, "1210 現金");
    EXPECT_EQ(amount, "1");
    EXPECT_EQ(first, "1111 辦公室設備成本");
    EXPECT_TRUE(panel);
    EXPECT_EQ(messages(), QStringList{"己成功轉移1個傳票."});
    // Asks the service what could now be moved out of 1111; the one line it finds is the May line
    // that has just arrived there.
    EXPECT_EQ(books.service().prepareMove(1111).plan.lineCount, 1);
    selectNode(*form, 1210);
    form->transferButtonClick();  // only the line before the closing is left
    selectNode(*form, 1200);
    form->transferButtonClick();
    // 2000 has sub-accounts as well, yet the message is the one for a root, so that test comes
    // before the one that refused 1200.
    selectNode(*form, 2000);
    form->transferButtonClick();
    EXPECT_EQ(messages(), (QStringList{"沒有可轉移的傳票.", "不可以轉移有子帳戶的帳戶.", "不能更改主帳戶."}));
}

TEST_F(ChartWindow, DragAndDropThroughTheHandlers) {
    auto form = open();
    // A root is not dragged.
    selectNode(*form, 1000);
    form->assetStartDrag();
    EXPECT_EQ(form->draggedNode, nullptr);
    selectNode(*form, 1200);
    form->assetStartDrag();
    ASSERT_NE(form->draggedNode, nullptr);
    // selectNode makes the target the current item, but the dragged node was fixed by
    // assetStartDrag and stays 1200. Refused are its own parent 1000, its descendant 1221, which
    // would put the branch inside itself, and 1200 itself; a leaf in another branch is accepted.
    EXPECT_FALSE(form->assetDragOver(selectNode(*form, 1000)));
    EXPECT_FALSE(form->assetDragOver(selectNode(*form, 1221)));
    EXPECT_FALSE(form->assetDragOver(selectNode(*form, 1200)));
    EXPECT_TRUE(form->assetDragOver(selectNode(*form, 1111)));
    // 1240 dropped onto 1111 lands before it, under 1110, code unchanged.
    selectNode(*form, 1240);
    // Starting again replaces the node remembered from the drag above, which was not finished by a
    // drop.
    form->assetStartDrag();
    form->assetDragDrop(selectNode(*form, 1111));
    EXPECT_EQ(form->draggedNode, nullptr);
    // The children are no longer in order of their codes, because a drop follows the position of
    // the target. The books must keep that same order, so the list of children, not the code,
    // decides it.
    EXPECT_EQ(nodeChildren(*form, 1110), (std::vector<int32_t>{1240, 1111, 1112}));
    EXPECT_EQ(childCodes(1110), (std::vector<int32_t>{1240, 1111, 1112}));
    EXPECT_EQ(messages(), QStringList{});
    // The books changed behind the window: the drop changes nothing, in the tree or the books.
    {
        // Changes the stored parent directly and commits, while the window still shows 2210 under
        // 2200. The block ends the cursor's life before the drop works on the same records.
        dbCursor<AccCat> c(dbCursorWritable);
        ASSERT_EQ(c.selectWhere("accCode=2200"), 1);
        c->childs.remove(0);  // 2210 is no longer held by its parent
        c.update();
        books.db().commit();
    }
    // Taken after the change behind the window, so the later comparison is about the drop alone.
    const std::string before = chartDump();
    selectNode(*form, 2210);
    form->assetStartDrag();
    form->assetDragDrop(selectNode(*form, 2110));
    EXPECT_EQ(messages(), QStringList{"帳戶編號'2210'不存在."});
    EXPECT_EQ(chartDump(), before);
    // The tree still lists 2210 although the books no longer do: after a failed drop the nodes
    // stay where they were, rather than being moved ahead of the books.
    EXPECT_EQ(nodeChildren(*form, 2200), (std::vector<int32_t>{2210, 2220, 2230}));
    EXPECT_EQ(nodeChildren(*form, 2100), (std::vector<int32_t>{2110}));
}

// The row index follows from the chart's order: row 0 is the title, then come 1000, 1100 and 1110,
// so row 4 is 1111, indented by 36 blanks for the fourth level. The 53 rows are the title and 52
// accounts.
TEST_F(ChartWindow, PrintRowsAndHelp) {
    auto form = open();
    // The print command stays disabled until a preview function has been set; the same command is
    // enabled after the call below.
    EXPECT_FALSE(form->command("printAction")->isEnabled());
    QString caption;
    int rows = 0;
    form->setPrintPreview([&](const QString& c, StringGrid& g) {
        caption = c;
        rows = g.rowCount();
        EXPECT_EQ(g.cells(0, 0), "第一層        第二層        第三層      第四層");
        EXPECT_EQ(g.cells(0, 4), QString(36, ' ') + "--- 1111 辦公室設備成本");
        EXPECT_EQ(g.colWidths(0), 680);
        EXPECT_EQ(g.fixedRows(), 1);
    });
    EXPECT_TRUE(form->command("printAction")->isEnabled());
    form->printActionExecute();
    EXPECT_EQ(caption, "科目表設定");
    EXPECT_EQ(rows, 53);
    // Help opens the page only when it exists.
    QStringList opened;
    form->openDocument = [&](const QString& p) { opened << p; };
    form->dataFolder = lang.root();
    // The page does not exist yet, so this call must open nothing; the single entry expected at
    // the end belongs to the second call, after the file was written.
    form->helpActionExecute();
    writeFileBytes(lang.root() + "/help/account.htm", "<html></html>");
    form->helpActionExecute();
    EXPECT_EQ(opened, QStringList{lang.root() + "/help/account.htm"});
}

TEST_F(ChartWindow, ExportImportThroughTheWindow) {
    auto form = open();
    form->show();
    QStringList chosen;
    // Stands in for the file dialog. It hands out the queued names one by one, and a null string,
    // the answer to a cancelled dialog, once the list is empty.
    form->chooseFile = [&](bool) { return chosen.isEmpty() ? QString() : chosen.takeFirst(); };
    const QString file = lang.root() + "/chart";
    chosen << file;
    form->exportButtonClick();
    // The chosen name had no extension, so the export is looked for under the name with .txt
    // added. Its bytes are compared with a file made by a separate Python program, so line ends
    // and encoding count as well.
    EXPECT_EQ(fileBytes(file + ".txt").toStdString(), chartFileFromPython({"export"}));
    EXPECT_EQ(form->accPageControl->currentIndex(), 7);
    const std::string before = chartDump();
    form->importButtonClick();  // cancelled
    chosen << lang.root() + "/missing.txt";
    form->importButtonClick();
    // Covers the cancelled import and the missing file together; exactly one message shows that
    // cancelling was silent.
    const QStringList shown = messages();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Cannot open file")) << shown[0].toStdString();
    EXPECT_EQ(chartDump(), before);
    // A FIFO or a link to /dev/zero is refused with its name, and nothing waits on it.
    ASSERT_EQ(mkfifo(QFile::encodeName(lang.root() + "/fifo.txt").constData(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", QFile::encodeName(lang.root() + "/zero.txt").constData()), 0);
    // With the default action, the alarm ends the process. Opening a FIFO without a writer or
    // reading /dev/zero to its end would wait forever, and the 60 seconds turn such a wait into a
    // failed run; alarm(0) calls it off once the import has returned.
    signal(SIGALRM, SIG_DFL);
    for (const QString& name : {QString("fifo.txt"), QString("zero.txt")}) {
        alarm(60);
        chosen << lang.root() + "/" + name;
        form->importButtonClick();
        alarm(0);
        const QStringList refused = messages();
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused[0].startsWith("Cannot open file \"" + lang.root() + "/" + name + "\": it is a "))
            << refused[0].toStdString();
        EXPECT_TRUE(refused[0].contains(", not a regular file.")) << refused[0].toStdString();
        EXPECT_EQ(chartDump(), before);
    }
    // A good file replaces the chart and the window shows it.
    writeFileBytes(lang.root() + "/small.txt",
                   "1000 Assets\r\n\t1100 Cash\r\n2000 Debts\r\n\t2100 Loans\r\n");
    chosen << lang.root() + "/small.txt";
    form->importButtonClick();
    // The file names two categories, and the import replaces the whole chart: the third tree has
    // no root left and 3000 is gone from the books, not just from the window.
    EXPECT_EQ(messages(), QStringList{});
    EXPECT_EQ(form->accPageControl->currentIndex(), 0);
    EXPECT_EQ(form->trees[0]->topLevelItem(0)->child(0)->text(0), "1100 Cash");
    EXPECT_EQ(form->trees[2]->topLevelItemCount(), 0);
    EXPECT_TRUE(accountRef(3000).isNull());
    // A format fault names its line and changes nothing.
    writeFileBytes(lang.root() + "/bad.txt", "1000 x\n\t1100 y\n\t\t\t1110 z\n");
    chosen << lang.root() + "/bad.txt";
    const std::string small = chartDump();
    form->importButtonClick();
    EXPECT_EQ(messages(), QStringList{"科目表檔案格式錯誤, 行數: 3"});
    EXPECT_EQ(chartDump(), small);
    form->hide();
}

// The exception is thrown between the removal of the old chart and the writing of the new one, the
// moment when the books hold neither. After the rollback both the books and the trees must show
// the old chart again, so the window may not keep what it displayed halfway.
TEST_F(ChartWindow, ImportFailingAfterTheRemovalShowsTheEarlierChart) {
    auto form = open();
    form->show();
    writeFileBytes(lang.root() + "/small.txt", "1000 Assets\r\n\t1100 Cash\r\n");
    form->chooseFile = [&](bool) { return lang.root() + "/small.txt"; };
    const std::string before = chartDump();
    // The handler guard turns the exception into a message, and this hook supplies the rollback
    // for the test's own database. It is in place before the click, because it is needed while the
    // error is handled.
    RollbackHook = [&] { books.db().rollback(); };
    form->chartService().afterChartRemoved = [] { throw std::runtime_error("disk full"); };
    form->handlerGuard([&] { form->importButtonClick(); });
    // The hook is global and refers to this test's books by reference, so it is cleared before
    // they are destroyed.
    RollbackHook = nullptr;
    EXPECT_EQ(messages(), QStringList{"disk full"});
    EXPECT_EQ(chartDump(), before);
    EXPECT_EQ(nodeChildren(*form, 1200), (std::vector<int32_t>{1210, 1220, 1230, 1240}));
    form->hide();
}

// No file is chosen and the window is not shown: in that state the import takes the default chart.
// The cursor sees the 52 accounts inside the open transaction, and the rollback to zero shows that
// neither the import nor the root check committed them.
TEST(ChartStartUp, HiddenWindowLoadsTheDefaultChartUncommitted) {
    LangFolderScope lang;
    ChartBooks books(false);
    {
        TAccCatForm form(nullptr, books.db());
        form.importButtonClick();
        form.ensureRootAccounts();
        EXPECT_EQ(form.trees[5]->topLevelItem(0)->text(0), "6000 支出");
    }
    dbCursor<AccCat> c;
    EXPECT_EQ(c.selectAll(), 52);
    books.db().rollback();
    EXPECT_EQ(c.selectAll(), 0);
}

// The default chart is the text of the window's memo Memo1: it has its workbook row, and a translated memo is
// what a new data set imports.
TEST(ChartStartUp, DefaultChartIsTheMemoOfTheWindowAndFollowsItsWorkbook) {
    LangFolderScope lang;
    // The default text has CR LF line ends while the memo and its workbook cells use LF, so it is
    // converted before the comparisons.
    const std::u16string chart = charttext::defaultChartText();
    // The memo holds the lines with plain line breaks.
    const QString text =
        QString::fromUtf16(chart.data(), static_cast<qsizetype>(chart.size())).replace("\r\n", "\n");
    int memoRow = -1;
    {
        // This window is built and destroyed before the workbook is read. Its rollback drops
        // whatever it may have written, since the second half of the test starts from empty books
        // again.
        ChartBooks books(false);
        TAccCatForm form(nullptr, books.db());
        EXPECT_EQ(form.defaultChartBig5(), charttext::defaultChartBig5());
        books.db().rollback();
    }
    const std::vector<QStringList> rows = xlrdRows(lang.workbook("TAccCatForm"));
    // Rows with fewer than four cells are passed over because the fourth column is read below. The
    // columns used are the class, the component's name, the original text and the translation; the
    // row number is kept for writing the translation back.
    for (size_t r = 0; r < rows.size(); r++)
        if (rows[r].size() >= 4 && rows[r][1] == "Memo1") memoRow = static_cast<int>(r);
    ASSERT_GE(memoRow, 0);
    EXPECT_EQ(rows[static_cast<size_t>(memoRow)][0], "TMemo");
    EXPECT_EQ(rows[static_cast<size_t>(memoRow)][2], text);
    EXPECT_EQ(rows[static_cast<size_t>(memoRow)][3], text);

    QString translated = text;
    translated.replace("6600 雜費", "6600 雜項費用");
    // Guards against a replacement that finds nothing; the rest would then run on the untranslated
    // text and prove nothing.
    ASSERT_NE(translated, text);
    // Column D is the translation, index 3 above. It is written before the second window is built,
    // so that the window takes its memo from the changed workbook.
    xlwtSetColumnD(lang.workbook("TAccCatForm"), {{memoRow, translated}});
    ChartBooks books(false);
    {
        TAccCatForm form(nullptr, books.db());
        form.importButtonClick();
        form.ensureRootAccounts();
    }
    dbCursor<AccCat> c;
    EXPECT_EQ(c.selectAll(), 52);
    int32_t code = 6600;
    dbQuery q;
    // Assignment binds tighter than the comma, so the query first takes the text and the
    // overloaded comma then adds the variable as its operand.
    q = "accCode=", code;
    ASSERT_EQ(c.selectByQuery(q), 1);
    // One changed line leaves the count at 52, so the name is what shows that the translated memo
    // was imported. The code was split off, leaving the translated name alone.
    EXPECT_EQ(QString::fromUtf16(c->chinese), "雜項費用");
    books.db().rollback();
}

// The tax box's buttons pick a leaf with the account picker: the reference and the edit's text change on OK
// only.
TEST_F(ChartWindow, TaxButtonsPickTheAccountsWithThePicker) {
    auto form = open();
    struct Case {
        const char* button;
        const char* edit;
    };
    for (const Case& k : {Case{"selectPTButton", "pTax"}, Case{"selectSTButton", "sTax"}}) {
        SCOPED_TRACE(k.button);
        auto* button = form->findChild<QPushButton*>(k.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), "選擇");
        auto* edit = form->findChild<QLineEdit*>(k.edit);
        ASSERT_NE(edit, nullptr);
        // Cancelled: nothing taken.
        VclForm::pushModalScript([](VclForm& f) { f.setModalResult(mrCancel); });
        // The click opens the picker modally and returns once the script has cancelled it, so the
        // edit can be read directly afterwards.
        button->click();
        EXPECT_TRUE(edit->text().isEmpty());
        QString chosen;
        VclForm::pushModalScript([&chosen](VclForm& f) {
            auto& picker = static_cast<TAccSelectForm&>(f);
            StringGrid* grid = picker.activeAccountGrid();
            ASSERT_NE(grid, nullptr);
            ASSERT_GT(grid->rowCount(), 1);
            // Column 0, row 1: row 0 is the title, so this is the first account of the tab, and
            // the row count above makes sure that there is one.
            grid->selectCell(0, 1);
            picker.saveActionExecute();
            // Read inside the script, while the picker exists; the click handler owns it and it is
            // gone when the click returns.
            chosen = picker.selectedAccountText;
        });
        button->click();
        EXPECT_FALSE(chosen.isEmpty());
        EXPECT_EQ(edit->text(), chosen);
    }
    ASSERT_FALSE(form->purchaseTaxAccount.isNull());
    ASSERT_FALSE(form->saleTaxAccount.isNull());
    dbCursor<AccCat> account;
    // Follows the stored reference to its record and builds the text again from code and name, so
    // the reference and the edit are shown to mean the same account.
    account.moveTo(form->purchaseTaxAccount);
    EXPECT_EQ(QString::number(account->accCode) + " " + QString::fromUtf16(account->chinese),
              form->findChild<QLineEdit*>("pTax")->text());
}

// Closing the window saves the settings page, and a page that cannot be saved keeps the window
// open. The script makes three attempts with Escape in one modal run: too few decimals, a list
// count that is no number, then valid values.
TEST_F(ChartWindow, SettingsPageWrittenOnClose) {
    books.addSettings(2);
    books.addVoucher(7, orvexTDateTime(2024, 1, 1, 0, 0, 0), {{1210, 12.35}, {4100, -12.35}});
    DecimalPlaces = 2;
    auto form = open();
    EXPECT_EQ(form->generalLedger->text(), "1");
    EXPECT_EQ(form->beginDate->date(), QDate(2024, 4, 1));
    // Lowering the decimals below 12.35's: the exact message, nothing written, the window stays open; then
    // a bad list count, then a good page.
    const std::string before = chartDump();
    bool openAfterRefusal = false, openAfterBadNumber = false;
    std::string dumpWhileOpen;
    VclForm::pushModalScript([&](VclForm& f) {
        auto& w = static_cast<TAccCatForm&>(f);
        // The index of the list equals the number of decimals: index 1 would leave no room for
        // 12.35, which needs two, and the message names '1'.
        w.dec_len->setCurrentIndex(1);
        w.generalLedger->setText("50");
        pressKey(f, Qt::Key_Escape);
        openAfterRefusal = f.isShownModally();
        // The decimals are put right first, so that the list count is the one remaining fault and
        // its message is the one that appears.
        w.dec_len->setCurrentIndex(2);
        w.listCount->setText("10x");
        pressKey(f, Qt::Key_Escape);
        openAfterBadNumber = f.isShownModally();
        // Taken after two refused attempts. Its equality with the earlier dump shows that the page
        // is written as a whole or not at all: the valid 50 typed in the first attempt was not
        // stored on its own.
        dumpWhileOpen = chartDump();
        w.listCount->setText("200");
        w.dec_len->setCurrentIndex(2);
        pressKey(f, Qt::Key_Escape);
    });
    EXPECT_EQ(form->showModal(), mrOk);
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_TRUE(openAfterBadNumber);
    EXPECT_EQ(dumpWhileOpen, before);
    EXPECT_EQ(messages(), (QStringList{"傳票編號'7' 有金額 '12.35' 資料, 不能更改金額小數位為 '1'",
                                       "'10x' is not a valid integer value"}));
    dbCursor<AccValue> a;
    ASSERT_EQ(a.selectAll(), 1);
    // The 50 was typed before the first refusal and has stayed on the page, to be stored by the
    // third attempt.
    EXPECT_EQ(a->generalLedger, 50);
    EXPECT_EQ(a->listCount, 200);
    EXPECT_NE(chartDump().find("AccValue tax=1240,2230 close=3100"), std::string::npos);
    // A refused close keeps the window open until the page is corrected; the amounts show the new count of
    // decimals right after a close (the global was stale before it).
    auto again = open();
    // Set apart from the stored two decimals on purpose: 1,234.50 at the end can then come just
    // from the close bringing the global up to date.
    DecimalPlaces = 0;
    VclForm::pushModalScript([&](VclForm& f) {
        again->dec_len->setCurrentIndex(0);
        pressKey(f, Qt::Key_Escape);
        EXPECT_TRUE(f.isShownModally());
        again->dec_len->setCurrentIndex(2);
        pressKey(f, Qt::Key_Escape);
    });
    EXPECT_EQ(again->showModal(), mrOk);
    EXPECT_EQ(messages(), QStringList{"傳票編號'7' 有金額 '12.35' 資料, 不能更改金額小數位為 '0'"});
    EXPECT_EQ(formatAmount(1234.5), "1,234.50");
}

TEST_F(ChartWindow, PictureOfTheWindowAndTheDialog) {
    books.addSettings();
    auto form = open();
    form->initButton->setVisible(true);
    selectNode(*form, 1221);
    const QString folder = testOutputFolder("ledger");
    VclForm::pushModalScript([&](VclForm& f) {
        EXPECT_TRUE(renderToPng(f, folder + "/TAccCatForm.png"));
        pressKey(f, Qt::Key_Escape);
    });
    form->showModal();
    TAccForm dialog(nullptr);
    // The dialog is filled by hand instead of through the window, so the picture does not depend
    // on a proposal or on the selection.
    dialog.accCat->setText("資產");
    dialog.parentAcc->setText("1200 流動資產");
    dialog.accCode->setText("1250");
    dialog.accName->setText("預付費用");
    dialog.searchKey->setText("PREPAID");
    VclForm::pushModalScript([&](VclForm& f) {
        EXPECT_TRUE(renderToPng(f, folder + "/TAccForm.png"));
        pressKey(f, Qt::Key_Escape);
    });
    dialog.showModal();
}

TEST_F(ChartWindow, OpeningBalanceButtonOnlyWithoutVouchers) {
    // isHidden reports what was set on the button itself. The window is not shown here, so
    // isVisible would be false in both cases. The second window is needed because the button is
    // judged when a window is opened.
    EXPECT_FALSE(open()->initButton->isHidden());
    books.addVoucher(1, orvexTDateTime(2024, 1, 1, 0, 0, 0), {{1210, 1}, {4100, -1}});
    EXPECT_TRUE(open()->initButton->isHidden());
}

// Adds nothing to the fixture; it gives the picker's tests a suite name of their own.
class Picker : public ChartWindow {};

TEST_F(Picker, ChoosesLeavesAndStaysOpenOnEmptyTabs) {
    // Category 8 loses its leaves: its tab lists no account.
    {
        dbCursor<AccCat> c(dbCursorWritable);
        // The three records are the root 8000 and its two leaves. They are removed through the
        // cursor because the service refuses to delete the last account under a root.
        ASSERT_EQ(c.selectWhere("type=8"), 3);
        c.removeAllSelected();
        books.db().commit();
    }
    struct Case {
        const char* what;
        Script script;
        int result;
        QString text;
    } cases[] = {
        {"double-click in tab 6",
         [](VclForm& f) {
             auto& p = static_cast<TAccSelectForm&>(f);
             p.accPageControl->setCurrentIndex(5);
             StringGrid* g = p.activeAccountGrid();
             // Highlights row 3 and double-clicks model row 2. Both are 6300: the grid counts the
             // title as row 0 and the model does not, so 6100, 6200 and 6300 are grid rows 1 to 3
             // and model rows 0 to 2.
             g->selectCell(0, 3);
             QTest::mouseDClick(g->viewport(), Qt::LeftButton, {},
                                g->visualRect(g->model()->index(2, 0)).center());
         },
         mrOk, "6300 廣告"},
        {"F9 in the showing tab",
         [](VclForm& f) {
             auto& p = static_cast<TAccSelectForm&>(f);
             p.accPageControl->setCurrentIndex(1);
             p.activeAccountGrid()->selectCell(0, 2);
             pressKey(f, Qt::Key_F9);
         },
         mrOk, "2210 股東往來"},
        {"Esc", [](VclForm& f) { pressKey(f, Qt::Key_Escape); }, mrCancel, ""},
        {"F9 and a double-click on an empty tab, then Esc",
         [](VclForm& f) {
             auto& p = static_cast<TAccSelectForm&>(f);
             p.accPageControl->setCurrentIndex(7);
             pressKey(f, Qt::Key_F9);
             // The handler is called directly because an empty tab has no account row to click on.
             // Neither it, nor F9, nor F1 may close the picker or produce a message.
             p.assetDblClick(*p.activeAccountGrid());
             pressKey(f, Qt::Key_F1);
             EXPECT_TRUE(f.isShownModally());
             pressKey(f, Qt::Key_Escape);
         },
         mrCancel, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAccSelectForm picker(nullptr);
        EXPECT_EQ(picker.accPageControl->currentIndex(), 0);
        VclForm::pushModalScript(c.script);
        EXPECT_EQ(picker.showModal(), c.result);
        EXPECT_EQ(picker.selectedAccountText, c.text);
        EXPECT_EQ(picker.selectedAccount.isNull(), c.text.isEmpty());
        if (!c.text.isEmpty()) {
            // The codes used here have four digits, so the first four characters of the text are
            // the code, and the reference must lead to that same account.
            EXPECT_EQ(picker.selectedAccount, accountRef(c.text.left(4).toInt()));
        }
    }
    EXPECT_EQ(messages(), QStringList{});
    TAccSelectForm picker(nullptr);
    VclForm::pushModalScript([&](VclForm& f) {
        renderToPng(f, testOutputFolder("ledger") + "/TAccSelectForm.png");
        pressKey(f, Qt::Key_Escape);
    });
    picker.showModal();
}

// The picker is worked with the keyboard alone: it opens on the first account of the first tab with the
// grid focused; Down moves the highlight and Enter chooses as F9 does.
TEST_F(Picker, KeyboardAlone) {
    // The expected accounts are read from the service in list order rather than written out. The
    // sizes are asserted first because the cases index up to the third asset and the second
    // liability.
    const std::vector<LeafAccount> assets = ChartService::leafAccounts(1);
    ASSERT_GE(assets.size(), 3u);
    const std::vector<LeafAccount> liabilities = ChartService::leafAccounts(2);
    ASSERT_GE(liabilities.size(), 2u);
    struct Case {
        const char* what;
        std::vector<int> keys;
        LeafAccount expected;
    } cases[] = {
        {"Enter at once", {Qt::Key_Return}, assets[0]},
        {"Down, Down, Enter", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, assets[2]},
        {"Down, Down, Up, keypad Enter", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Enter}, assets[1]},
        {"Down, F9", {Qt::Key_Down, Qt::Key_F9}, assets[1]},
        {"Alt+2, Down, Enter", {Qt::Key_2 | Qt::AltModifier, Qt::Key_Down, Qt::Key_Return}, liabilities[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAccSelectForm picker(nullptr);
        bool gridFocused = false;
        int shownRow = -1;
        VclForm::pushModalScript([&](VclForm& f) {
            auto& p = static_cast<TAccSelectForm&>(f);
            // Focus and row are read before the first key, as they describe the picker just
            // opened. Row 1 is the first account, below the title.
            gridFocused = QApplication::focusWidget() == p.activeAccountGrid();
            shownRow = p.activeAccountGrid()->row();
            for (int k : c.keys) {
                if (!f.isShownModally()) break;
                // A key and its modifiers travel in one number, as in Alt+2, and are taken apart
                // here with the modifier mask.
                pressKey(f, k & ~Qt::KeyboardModifierMask,
                         Qt::KeyboardModifiers(k & Qt::KeyboardModifierMask));
            }
            // If no key chose an account, this ends the modal run, so the case fails on its result
            // instead of waiting for input.
            if (f.isShownModally()) f.setModalResult(mrCancel);
        });
        EXPECT_EQ(picker.showModal(), mrOk);
        EXPECT_TRUE(gridFocused);
        EXPECT_EQ(shownRow, 1);
        EXPECT_EQ(picker.selectedAccountText, QString::number(c.expected.code) + " " + c.expected.name);
    }
}

namespace {

// Characters typed one key at a time, each with its text, as a keyboard or an input method sends them.
void typeInto(QWidget* widget, const QString& text) {
    // The key code is left unknown, so the widget has just the text to go by; that is also how
    // Chinese characters arrive, which have no key of their own. The widget is fixed when the call
    // is made, so the whole text goes to it even if the focus moves meanwhile.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

}  // namespace

// A code or a fragment of a name typed in the picker highlights the account it names, on its own tab, and
// Enter chooses the account shown; a text that names none says so and chooses nothing.
TEST_F(Picker, TypedCodesAndNamesChooseTheirAccount) {
    // Parent accounts are not in the lists, which decides several cases: \"64\" finds 6410 and not
    // 6400, and 1220 finds nothing although the account exists. With \"12229\" the last digit
    // leaves no match, and Backspace returns to 1222.
    struct Case {
        const char* what;
        const char* typed;    // into the list, or into the search field with intoSearch (then F9)
        std::vector<int> then;  // keys after the typing
        bool intoSearch;
        const char* chosen;   // "" when nothing is chosen and the picker is left with Esc
        const char* message;  // "" when none
    } cases[] = {
        {"1221 Enter", "1221", {}, false, "1221 銀行儲蓄", ""},
        {"a code on another tab", "6420", {}, false, "6420 強積金", ""},
        {"the first code that starts with the digits", "64", {}, false, "6410 工資薪金", ""},
        {"a fragment of a name", "應收", {}, false, "1230 應收帳款", ""},
        {"a name on a later tab", "電", {}, false, "6610 電費", ""},
        {"Backspace takes back a digit", "12229", {Qt::Key_Backspace}, false, "1222 銀行支票", ""},
        {"typed into the search field itself, then F9", "2230", {}, true, "2230 應付款項", ""},
        {"an arrow after the typing moves from the typed account", "1221", {Qt::Key_Down}, false, "1222 銀行支票",
         ""},
        {"a code that names no account", "1299", {}, false, "", "沒有帳戶符合 1299"},
        {"a code of a parent account", "1220", {}, false, "", "沒有帳戶符合 1220"},
        {"a name that no account has", "飛機", {}, false, "", "沒有帳戶符合 飛機"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAccSelectForm picker(nullptr);
        bool openAfterEnter = false;
        QString shownBeforeEnter;
        VclForm::pushModalScript([&](VclForm& f) {
            auto& p = static_cast<TAccSelectForm&>(f);
            if (c.intoSearch) p.searchKey->setFocus();
            typeInto(QApplication::focusWidget(), QString::fromUtf8(c.typed));
            // The focused widget is asked for again for each key, because typing may have moved
            // the focus since the picker opened.
            for (int key : c.then) QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            // Fetched after the typing, since a match on another tab brings a different grid to
            // the front.
            StringGrid* grid = p.activeAccountGrid();
            shownBeforeEnter = grid->cells(0, grid->row()) + " " + grid->cells(1, grid->row());
            pressKey(f, QApplication::focusWidget() == p.searchKey ? Qt::Key_F9 : Qt::Key_Return);
            openAfterEnter = f.isShownModally();
            // A text without a match leaves the picker open after the confirming key, and Escape
            // then ends the modal run with mrCancel.
            if (openAfterEnter) pressKey(f, Qt::Key_Escape);
        });
        const int result = picker.showModal();
        const QString chosen = QString::fromUtf8(c.chosen);
        EXPECT_EQ(result, chosen.isEmpty() ? mrCancel : mrOk);
        EXPECT_EQ(openAfterEnter, chosen.isEmpty());
        EXPECT_EQ(picker.selectedAccountText, chosen);
        EXPECT_EQ(picker.selectedAccount.isNull(), chosen.isEmpty());
        if (!chosen.isEmpty()) {
            EXPECT_EQ(shownBeforeEnter, chosen);  // the account chosen is the one shown
            EXPECT_EQ(picker.selectedAccount, accountRef(chosen.left(4).toInt()));
        }
        // An empty C string stands for no message, so its first character decides between an empty
        // list and a list of one.
        EXPECT_EQ(messages(), *c.message ? QStringList{QString::fromUtf8(c.message)} : QStringList{});
    }
    // The picker with a typed account highlighted, as the user sees it.
    TAccSelectForm picker(nullptr);
    VclForm::pushModalScript([&](VclForm& f) {
        typeInto(QApplication::focusWidget(), "6420");
        renderToPng(f, testOutputFolder("ledger") + "/TAccSelectForm-typed.png");
        pressKey(f, Qt::Key_Escape);
    });
    picker.showModal();
}

// The rule behind the typing, on a list of its own: digits match the start of a code, anything else a part
// of a name in either case, first match in list order.
TEST(TypedAccount, FirstMatchInListOrder) {
    // 1221 stands before 12210 so that the prefix they share shows the order: \"1221\" gives index
    // 1 and the full \"12210\" gives index 2. Likewise \"bank\" fits two names and takes the
    // first.
    const std::vector<LeafAccount> leaves = {
        {1111, "Office Equipment", {}}, {1221, "Bank Savings", {}}, {12210, "Bank 2", {}},
        {4100, "Sales", {}},            {6420, "MPF 強積金", {}},
    };
    // Blanks around the text are ignored, so \" 4100 \" gives 3. An empty or blank text must give
    // -1, as it would otherwise be the start of the first code. \"12a\" is not all digits, so it
    // is looked for in the names, where nothing contains it.
    struct Case {
        const char* typed;
        int index;
    } cases[] = {
        {"1221", 1}, {"12210", 2}, {"1", 0}, {"4", 3}, {"9", -1}, {"bank", 1}, {"BANK 2", 2}, {"sav", 1},
        {"強積", 4}, {"mpf", 4}, {"", -1}, {" ", -1}, {" 4100 ", 3}, {"12a", -1}, {"equipmentx", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChartService::typedAccount(leaves, QString::fromUtf8(c.typed)), c.index) << c.typed;
}

// The dialog is used without the move service, so its list and the hidden year-end panel are set
// up by hand, as for books without a closing.
TEST_F(Picker, MoveDialogAnswers) {
    for (bool confirm : {true, false}) {
        TAccMoveForm dialog(nullptr);
        dialog.toAcc->addItems({"1111 辦公室設備成本", "1112 辦公室設備折舊"});
        dialog.toAcc->setCurrentIndex(0);
        dialog.yearEndPanel->hide();
        // Starts as true so that a script that did not run would fail the check at the end.
        bool panelShown = true;
        VclForm::pushModalScript([&](VclForm& f) {
            panelShown = dialog.yearEndPanel->isVisible();
            pressKey(f, confirm ? Qt::Key_F10 : Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.showModal(), confirm ? mrOk : mrCancel);
        EXPECT_EQ(dialog.toAcc->currentIndex(), 0);
        EXPECT_FALSE(panelShown);
    }
}

// The move dialog as it is read: however narrow the instruction's box, "[轉移]" is never broken across two
// lines; the closing date is a drop-down date like every other, disabled, level with its caption.
TEST(MoveDialogLayout, InstructionKeepsTheButtonNameWholeAndTheDateDropsDown) {
    TAccMoveForm dialog(nullptr);
    auto* intro = dialog.findChild<QLabel*>("Label3");
    ASSERT_NE(intro, nullptr);
    const QString text = intro->text();
    ASSERT_TRUE(text.contains(QString::fromUtf8("[轉移]")));
    // A WrappedLabel lays out a prepared form of its text, so the wrapping is tried on that form;
    // a plain label is tested with the text itself.
    const QString shown =
        dynamic_cast<formlayout::WrappedLabel*>(intro) ? formlayout::WrappedLabel::shownText(text) : text;
    QStringList broken;  // the widths that break it, with the lines
    // Tries the widths from 160 up to the label's real width in steps of 2, because a break inside
    // the button's name shows up just at certain widths.
    for (int width = 160; width <= intro->contentsRect().width(); width += 2) {
        const QStringList lines = wrappedLines(shown, intro->font(), width);
        // The lines put together must give the original text again, so wrapping has neither lost
        // nor added a character.
        EXPECT_EQ(lines.join(QString()), text) << width;
        // The bar marks the line ends: a break within the name gives something like \"[轉|移]\",
        // which no longer contains the whole name.
        if (!lines.join("|").contains(QString::fromUtf8("[轉移]")))
            broken << QString::number(width) + ": " + lines.join("|");
    }
    EXPECT_TRUE(broken.isEmpty()) << broken.size() << " widths, " << broken.value(0).toStdString();
    // At the label's real width, the number of lines times the font height must fit into the box,
    // or the last line would be cut off.
    EXPECT_LE(wrappedLines(shown, intro->font(), intro->contentsRect().width()).size() * intro->fontMetrics().height(),
              intro->contentsRect().height());
    EXPECT_TRUE(dialog.yearEndDate->calendarPopup());
    EXPECT_FALSE(dialog.yearEndDate->isEnabled());
    auto* dateCaption = dialog.findChild<QLabel*>("Label5");
    ASSERT_NE(dateCaption, nullptr);
    EXPECT_LE(centreOffset(*dateCaption, *dialog.yearEndDate), 1);
}
