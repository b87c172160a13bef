// The form stand-in: modal results, Enter and Esc, buttons bound to actions, the guard, the modal seam.
#include "vclform.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct VclFormTest : ::testing::Test {
    void SetUp() override { VclForm::clearModalScripts(); }
};

void key(VclForm& f, int k) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target && target->window() == &f ? target : static_cast<QWidget*>(&f), static_cast<Qt::Key>(k));
}

// A form with an entry, a button bound to an F4 action that closes with mrOk, and a plain button.
struct EntryForm : VclForm {
    QLineEdit* entry = new QLineEdit(this);
    Button* ok;
    Button* other = new Button(this);
    int otherClicks = 0;
    EntryForm() : VclForm(nullptr, "TEntryForm", "EntryForm") {
        QAction* save = addCommand("saveAction", "儲存 F4", Qt::Key_F4, [this] { setModalResult(mrOk); });
        ok = new Button(this);
        ok->setAction(save);
        connect(other, &Button::clicked, this, [this] { ++otherClicks; });
        other->move(0, 60);
        ok->move(0, 30);
        setActiveControl(entry);
    }
};

TEST_F(VclFormTest, EnterAndEscHaveNoMeaningOfTheirOwn) {
    EntryForm form;
    VclForm::pushModalScript([&](VclForm& f) {
        key(f, Qt::Key_Return);  // in the entry: no default button
        key(f, Qt::Key_Escape);  // no Esc action: nothing closes
        EXPECT_TRUE(f.isShownModally());
        EXPECT_EQ(form.otherClicks, 0);
        form.other->setFocus();
        key(f, Qt::Key_Return);  // a focused button takes Enter
        EXPECT_EQ(form.otherClicks, 1);
        form.ok->setFocus();
        key(f, Qt::Key_Return);  // and runs its action
    });
    EXPECT_EQ(form.showModal(), mrOk);
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
}

TEST_F(VclFormTest, ModalResultsAndTheCloseBox) {
    EntryForm form;
    form.setModalResult(mrYes);  // not shown: nothing closes, nothing breaks
    VclForm::pushModalScript([](VclForm& f) { f.setModalResult(mrYes); });
    EXPECT_EQ(form.showModal(), mrYes);
    VclForm::pushModalScript([](VclForm& f) { f.close(); });
    EXPECT_EQ(form.showModal(), mrCancel);
    VclForm::pushModalScript([](VclForm& f) { key(f, Qt::Key_F4); });
    EXPECT_EQ(form.showModal(), mrOk);
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
}

TEST_F(VclFormTest, ButtonFollowsItsAction) {
    EntryForm form;
    QAction* save = form.findChild<QAction*>("saveAction");
    EXPECT_EQ(form.ok->text(), "儲存 F4");
    save->setEnabled(false);
    EXPECT_FALSE(form.ok->isEnabled());
    form.ok->setText("Save F4");  // a translated caption stays while the action changes state only
    save->setEnabled(true);
    EXPECT_EQ(form.ok->text(), "Save F4");
    save->setText("存檔 F4");
    EXPECT_EQ(form.ok->text(), "存檔 F4");
}

TEST_F(VclFormTest, ScriptThatLeavesTheFormOpenIsClosedAndCounted) {
    EntryForm form;
    VclForm::pushModalScript([](VclForm&) {});
    EXPECT_EQ(form.showModal(), mrCancel);
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 1);
}

TEST_F(VclFormTest, NestedModalChildFormsAreDriven) {
    EntryForm parent;
    int childResult = -1;
    parent.addCommand("childAction", "child", Qt::Key_F5, [&] {
        EntryForm child;
        childResult = child.showModal();
    });
    VclForm::pushModalScript([](VclForm& f) {
        key(f, Qt::Key_F5);  // opens the child, which the next script drives
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        key(f, Qt::Key_F4);
    });
    VclForm::pushModalScript([](VclForm& f) { f.setModalResult(mrNo); });
    EXPECT_EQ(parent.showModal(), mrOk);
    EXPECT_EQ(childResult, mrNo);
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
}

TEST_F(VclFormTest, GuardKeepsExceptionsInsideTheSlot) {
    struct Recording : VclForm {
        Recording() : VclForm(nullptr, "TRecording", "Recording") {}
        std::string seen;
        void handlerFailed(std::exception_ptr e) override {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                seen = x.what();
            }
        }
    } form;
    QAction* a = form.addCommand("failAction", "fail", Qt::Key_F9, [] { throw std::runtime_error("boom"); });
    EXPECT_NO_THROW(a->trigger());
    EXPECT_EQ(form.seen, "boom");
    auto slot = form.guarded([](int) { throw 7; });
    EXPECT_NO_THROW(slot(1));
    // Arguments by reference reach the handler, as the grid's key and select handlers need.
    std::function<void(int&, bool&)> byRef = form.guarded([](int& key, bool& can) {
        key = 0;
        can = false;
    });
    int key = 13;
    bool can = true;
    byRef(key, can);
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(can);
    VclForm plain(nullptr, "TPlain", "Plain");
    QAction* b = plain.addCommand("failAction", "fail", Qt::Key_F9, [] { throw std::runtime_error("x"); });
    EXPECT_NO_THROW(b->trigger());
}

TEST_F(VclFormTest, RenderToPngOfAHiddenForm) {
    QTemporaryDir dir;
    EntryForm form;
    form.resize(300, 120);
    const QString path = dir.path() + "/form.png";
    ASSERT_TRUE(renderToPng(form, path));
    EXPECT_EQ(QImage(path).size(), QSize(300, 120));
    EXPECT_FALSE(renderToPng(form, dir.path() + "/missing/form.png"));
}

}  // namespace
