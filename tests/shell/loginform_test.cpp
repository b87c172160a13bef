// The login prompt and the password dialog driven with keys as a user would, and pictures of both.
#include "TLoginForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "dialogs.h"
#include "kit/support/form_testing.h"

namespace {

// Four ways to close the prompt, each run on a fresh form: Return and the login button must give
// mrOk, Escape and the leave button mrCancel.
TEST(LoginFormTest, EnterOrTheButtonConfirmsAndEscCancels) {
    LangFolderScope lang;
    struct Case {
        const char* what;
        std::function<void(TLoginForm&)> act;
        int result;
    };
    const Case cases[] = {
        {"Enter in the field", [](TLoginForm& f) { QTest::keyClick(f.password, Qt::Key_Return); }, mrOk},
        {"the login button", [](TLoginForm& f) { QTest::mouseClick(f.login, Qt::LeftButton); }, mrOk},
        {"Esc", [](TLoginForm& f) { QTest::keyClick(f.password, Qt::Key_Escape); }, mrCancel},
        {"the leave button", [](TLoginForm& f) { QTest::mouseClick(f.sBitBtn1, Qt::LeftButton); }, mrCancel},
    };
    for (const Case& c : cases) {
        TLoginForm form(nullptr);
        QString typedWhileShown;
        // The script is queued before showModal, which does not return until the form closes, so
        // the typing and the closing act both have to happen inside it.
        VclForm::pushModalScript([&](VclForm&) {
            // The keys go to whatever widget has the focus, not to the password field by name;
            // otherwise the check of the starting focus would prove nothing.
            QTest::keyClicks(QApplication::focusWidget(), "abc");
            typedWhileShown = form.password->text();
            c.act(form);
        });
        EXPECT_EQ(form.showModal(), c.result) << c.what;
        EXPECT_EQ(typedWhileShown, "abc") << c.what;  // the focus starts in the password field
        EXPECT_EQ(form.password->echoMode(), QLineEdit::Password);
    }
    // Shown again after a wrong password, the field keeps what was typed.
    TLoginForm form(nullptr);
    form.setCaption(form.caption());
    VclForm::pushModalScript([&](VclForm&) {
        QTest::keyClicks(form.password, "xyz");
        QTest::keyClick(form.password, Qt::Key_Return);
    });
    ASSERT_EQ(form.showModal(), mrOk);
    // This script runs on the same form object's second showing and reads the field before
    // pressing any key, so "xyz" can only come from the first showing.
    VclForm::pushModalScript([&](VclForm&) {
        EXPECT_EQ(form.password->text(), "xyz");
        renderToPng(form, testOutputFolder("app") + "/TLoginForm.png");
        QTest::keyClick(form.password, Qt::Key_Return);
    });
    EXPECT_EQ(form.showModal(), mrOk);
    EXPECT_EQ(form.caption(), " 輸入密碼");
    EXPECT_EQ(form.size(), QSize(506, 240));
}

TEST(PasswordFormTest, EnterWalksTheFieldsAndConfirmsFromTheLast) {
    LangFolderScope lang;
    ScriptedDialogs dialogs;
    // The first round has a current password and starts in the old-password field; the second has
    // none and starts in the new-password field.
    for (bool withOld : {true, false}) {
        TPasswordForm form(nullptr);
        if (withOld) form.currentPassword = "old";  // a clear value of older books
        VclForm::pushModalScript([&](VclForm&) {
            QWidget* first = withOld ? static_cast<QWidget*>(form.oldPassword) : form.newPassword;
            first->setFocus();
            if (withOld) {
                QTest::keyClicks(form.oldPassword, "old");
                QTest::keyClick(form.oldPassword, Qt::Key_Return);
            }
            // Both rounds meet here: Return moved the focus from the old field in the first,
            // setFocus put it here in the second.
            EXPECT_EQ(QApplication::focusWidget(), form.newPassword);
            QTest::keyClicks(form.newPassword, "new");
            QTest::keyClick(form.newPassword, Qt::Key_Return);
            EXPECT_EQ(QApplication::focusWidget(), form.verifyPassword);
            QTest::keyClicks(form.verifyPassword, "new");
            renderToPng(form, testOutputFolder("app") + (withOld ? "/TPasswordForm.png" : "/TPasswordForm-new.png"));
            QTest::keyClick(form.verifyPassword, Qt::Key_Return);
        });
        EXPECT_EQ(form.showModal(), mrOk) << withOld;
        // The field that carried "old" into the dialog also carries the accepted password out.
        EXPECT_EQ(form.currentPassword, "new");
        EXPECT_TRUE(dialogs.calls.empty());
    }
}

}  // namespace
