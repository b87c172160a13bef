// The shared dialogs driven through their modal loops with real key and mouse events, and pictures of
// each for a look.
#include "dialogs.h"
#include "support/form_testing.h"

#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QRawFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Script = std::function<void(VclForm&)>;

// The list is captured by value because the script runs later, inside the modal loop. Before each
// key it checks that the form is still open, so the keys after the one that closes it are dropped:
// in {F4, Return, Escape}, an F4 that is accepted ends the script and the test sees that result.
Script keys(std::vector<int> list) {
    return [list](VclForm& f) {
        for (int k : list) {
            if (!f.isShownModally()) return;
            pressKey(f, k);
        }
    };
}

// The text goes to whichever widget has the focus when the script runs, so a case that uses this
// also depends on the dialog giving its entry the focus on opening.
Script typeThen(QString text, std::vector<int> list) {
    return [text, list](VclForm& f) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        keys(list)(f);
    };
}

// Every dialog a test opens runs its script and is closed by it.
class Dialogs : public ::testing::Test {
protected:
    // As a member it is set up before SetUp and undone after TearDown, so each test has a language
    // folder of its own for its whole run.
    LangFolderScope lang;
    // The scripts are queued statically, across all forms. Clearing them keeps one left by a
    // failed test from driving the first dialog of the next.
    void SetUp() override { VclForm::clearModalScripts(); }
    void TearDown() override {
        // A script still pending here was pushed for a dialog that never opened.
        EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
        EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
    }
};

// Enter follows the focus while the letters, F4 and Esc don't. That is why Enter alone answers No,
// but answers Yes after a Tab or when the caller asks for the focus on Yes.
TEST_F(Dialogs, AskYesNoAnswers) {
    struct Case {
        const char* how;
        bool focusYes;
        Script script;
        bool answer;
    } cases[] = {
        {"Enter (No has the focus)", false, keys({Qt::Key_Return}), false},
        {"Y", false, keys({Qt::Key_Y}), true},
        {"F4", false, keys({Qt::Key_F4}), true},
        {"N", false, keys({Qt::Key_N}), false},
        {"Esc", false, keys({Qt::Key_Escape}), false},
        {"Tab to Yes, Enter", false, keys({Qt::Key_Tab, Qt::Key_Return}), true},
        {"Enter with focus on Yes", true, keys({Qt::Key_Return}), true},
        {"close box", false, [](VclForm& f) { f.close(); }, false},
        {"click Yes", false, [](VclForm& f) { QTest::mouseClick(f.findChild<Button*>("YesButton"), Qt::LeftButton); }, true},
        {"click No", false, [](VclForm& f) { QTest::mouseClick(f.findChild<Button*>("NoButton"), Qt::LeftButton); }, false},
    };
    for (auto& c : cases) {
        // The script has to be queued first: the call below blocks in its modal loop until the
        // script has closed the dialog.
        VclForm::pushModalScript(c.script);
        EXPECT_EQ(askYesNo("要刪除這張傳票嗎?", nullptr, c.focusYes), c.answer) << c.how;
    }
}

TEST_F(Dialogs, AskYesNoShortMessageSitsLower) {
    // The message is one character repeated, so only its length differs between calls. The label
    // is measured while the dialog is open, then the result is set to end the loop.
    auto topFor = [](int length) {
        int top = -1;
        VclForm::pushModalScript([&](VclForm& f) {
            top = f.findChild<QLabel*>("msg")->y();
            f.setModalResult(mrNo);
        });
        askYesNo(QString(length, QChar(0x5E33)), nullptr);
        return top;
    };
    // The limit lies between 49 and 50 characters: 49 still puts the label at 40, 50 moves it up
    // to 32.
    EXPECT_EQ(topFor(49), 40);
    EXPECT_EQ(topFor(50), 32);
    EXPECT_EQ(topFor(49) - topFor(50), 8);
}

// The information box is the yes/no form with No hidden and Yes moved and relabelled, so the keys
// that mean No elsewhere must close it too.
TEST_F(Dialogs, ShowInfoHasOneOkButtonAndAnyKeyCloses) {
    const Script closers[] = {keys({Qt::Key_Escape}), keys({Qt::Key_N}), keys({Qt::Key_F4}),
                              keys({Qt::Key_Y}), keys({Qt::Key_Return}), [](VclForm& f) { f.close(); }};
    for (const Script& close : closers) {
        // Expectations inside a script count for nothing if the script never runs; this flag shows
        // that it did.
        bool checked = false;
        VclForm::pushModalScript([&](VclForm& f) {
            auto* yes = f.findChild<Button*>("YesButton");
            EXPECT_TRUE(f.findChild<Button*>("NoButton")->isHidden());
            EXPECT_EQ(yes->text(), "確定");
            EXPECT_EQ(yes->x(), 350);
            EXPECT_EQ(f.findChild<QLabel*>("msg")->text(), "存檔完成.");
            checked = true;
            // Closing comes last because the checks above need the form still open.
            close(f);
        });
        showInfo("存檔完成.", nullptr);
        EXPECT_TRUE(checked);
    }
}

TEST_F(Dialogs, ShowInfoOkButtonTakesTheMemoTranslation) {
    { TYesNoForm f(nullptr); }
    const QString path = lang.workbook("TYesNoForm");
    // The loop keeps the last row whose second cell is "Memo1". Both -1, for no such row, and 0,
    // the first row, stop the test before the workbook is changed.
    int memoRow = -1;
    const auto rows = xlrdRows(path);
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].value(1) == "Memo1") memoRow = int(r);
    ASSERT_GT(memoRow, 0);
    // The new text has two lines, and the caption expected below is just the first one.
    xlwtSetColumnD(path, {{memoRow, "OK\nsecond line"}});
    QString caption;
    VclForm::pushModalScript([&](VclForm& f) {
        caption = f.findChild<Button*>("YesButton")->text();
        f.setModalResult(mrOk);
    });
    showInfo("x", nullptr);
    EXPECT_EQ(caption, "OK");
}

// The initial texts "Password" and "UpperCase" choose a mode and aren't contents to edit. In the
// other cases the initial text is what the entry starts with. With allowEmpty, F4 accepts an empty
// entry but Enter doesn't, neither in the entry nor on the OK button, so those cases need a final
// Esc to close the dialog.
TEST_F(Dialogs, AskInputCases) {
    struct Case {
        const char* how;
        QString initial;
        bool allowEmpty;
        Script script;
        bool result;
        QString text;
    } cases[] = {
        {"password typed", "Password", false, typeThen("abc", {Qt::Key_Return}), true, "abc"},
        {"password cancelled", "Password", false, keys({Qt::Key_Escape}), false, ""},
        {"allowEmpty, F4 on empty", "", true, keys({Qt::Key_F4}), true, ""},
        {"allowEmpty, Enter on empty does nothing", "", true, keys({Qt::Key_Return, Qt::Key_Escape}), false, ""},
        {"blanks refused by F4 and Enter", "", false, typeThen("   ", {Qt::Key_F4, Qt::Key_Return, Qt::Key_Escape}), false, ""},
        {"surrounding blanks kept", "", false, typeThen("  ab  ", {Qt::Key_Return}), true, "  ab  "},
        {"upper case", "UpperCase", false, typeThen("abC1", {Qt::Key_F4}), true, "ABC1"},
        {"initial text kept", "舊名稱", false, keys({Qt::Key_F4}), true, "舊名稱"},
        {"cancel leaves text", "舊名稱", false, typeThen("x", {Qt::Key_Escape}), false, "舊名稱"},
        {"Enter on the OK button", "", false, typeThen("v", {Qt::Key_Tab, Qt::Key_Return}), true, "v"},
        {"Enter on the OK button, blank", "", true, keys({Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape}), false, ""},
        {"close box", "a", false, [](VclForm& f) { f.close(); }, false, "a"},
    };
    for (auto& c : cases) {
        VclForm::pushModalScript(c.script);
        // The text goes in and comes out through the same variable, so each case works on a copy.
        // After a cancel it must still be the initial text, except in password mode, where
        // "Password" comes back as "".
        QString text = c.initial;
        EXPECT_EQ(askInput("請輸入名稱", text, nullptr, c.allowEmpty), c.result) << c.how;
        EXPECT_EQ(text, c.text) << c.how;
    }
}

TEST_F(Dialogs, AskInputModesShowTheEntry) {
    VclForm::pushModalScript([](VclForm& f) {
        auto* entry = f.findChild<QLineEdit*>("inputText");
        EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
        EXPECT_EQ(entry->text(), "");
        EXPECT_EQ(f.findChild<QLabel*>("msg")->text(), "密碼");
        f.setModalResult(mrCancel);
    });
    // The mode word must not show up as typed text, hence the check above that the entry starts
    // empty.
    QString text = "Password";
    askInput("密碼", text, nullptr);
    VclForm::pushModalScript([](VclForm& f) {
        auto* entry = f.findChild<QLineEdit*>("inputText");
        // The conversion happens while typing: "xy" already reads "XY" before the dialog is
        // closed.
        QTest::keyClicks(entry, "xy");
        EXPECT_EQ(entry->text(), "XY");
        EXPECT_EQ(entry->echoMode(), QLineEdit::Normal);
        f.setModalResult(mrCancel);
    });
    text = "UpperCase";
    askInput("代碼", text, nullptr);
    // Cancelling drops the typed "XY" and leaves the mode word in the variable, unlike a cancelled
    // password entry, which clears it.
    EXPECT_EQ(text, "UpperCase");
}

// With a single button, that button is NoButton under another caption, so even Enter returns
// false. Once Yes is shown, Enter confirms, which is the reverse of askYesNo, where No has the
// focus unless the caller asks otherwise.
TEST_F(Dialogs, ConfirmWarningCases) {
    struct Case {
        const char* how;
        bool showYes;
        Script script;
        bool result;
    } cases[] = {
        {"one button, clicked", false, [](VclForm& f) { QTest::mouseClick(f.findChild<Button*>("NoButton"), Qt::LeftButton); }, false},
        {"one button, Enter", false, keys({Qt::Key_Return}), false},
        {"one button, Esc", false, keys({Qt::Key_Escape}), false},
        {"Yes shown, Enter", true, keys({Qt::Key_Return}), true},
        {"Yes shown, F4", true, keys({Qt::Key_F4}), true},
        {"Yes shown, Esc", true, keys({Qt::Key_Escape}), false},
        {"Yes shown, click No", true, [](VclForm& f) { QTest::mouseClick(f.findChild<Button*>("NoButton"), Qt::LeftButton); }, false},
    };
    for (auto& c : cases) {
        VclForm::pushModalScript([&](VclForm& f) {
            auto* yes = f.findChild<Button*>("YesButton");
            auto* no = f.findChild<Button*>("NoButton");
            EXPECT_EQ(yes->isHidden(), !c.showYes) << c.how;
            EXPECT_EQ(no->text(), c.showYes ? "不是, 取消 Esc" : "關閉 Esc") << c.how;
            EXPECT_EQ(f.findChild<QTextEdit*>("msg")->toPlainText(), "將覆蓋現有資料!\n確定嗎?");
            // The case's own keys or click run after the checks, since they end the dialog.
            c.script(f);
        });
        EXPECT_EQ(confirmWarning("將覆蓋現有資料!\n確定嗎?", nullptr, c.showYes), c.result) << c.how;
    }
}

// Y and N are tied to the buttons' roles and not to their captions: they still give mrOk and mrNo
// when the buttons read differently.
TEST_F(Dialogs, YesNoFormWithCallerCaptions) {
    struct Case {
        int key;
        int result;
    } cases[] = {{Qt::Key_F4, mrOk}, {Qt::Key_Y, mrOk}, {Qt::Key_Escape, mrNo}, {Qt::Key_N, mrNo}};
    for (auto c : cases) {
        TYesNoForm form(nullptr);
        setCaptionOf(form.msg, "列印方向?");
        form.YesButton->setText("直印");
        form.NoButton->setText("橫印");
        VclForm::pushModalScript(keys({c.key}));
        EXPECT_EQ(form.showModal(), c.result) << c.key;
        // The caption set before showModal must survive it, so showing the form may not put the
        // standard text back.
        EXPECT_EQ(form.YesButton->text(), "直印");
    }
}

TEST_F(Dialogs, FolderSelectFormPicksAFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("備份/二"));
    // The current folder belongs to the whole process and decides where the picker starts, so it
    // is set for this test and put back at the end.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(root.path());
    {
        TFolderSelectForm form(nullptr);
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link, and the same folder would then have two spellings.
        EXPECT_EQ(form.folder->text(), QDir(root.path()).canonicalPath());
        const QString target = QDir(root.path()).canonicalPath() + "/備份/二";
        VclForm::pushModalScript([&](VclForm& f) {
            // The cast holds because the only form shown while this script is queued is the
            // TFolderSelectForm above.
            auto& picker = static_cast<TFolderSelectForm&>(f);
            picker.selectFolder(target);
            pressKey(f, Qt::Key_F1);  // help does nothing
            EXPECT_TRUE(f.isShownModally());
            pressKey(f, Qt::Key_F4);
        });
        ASSERT_EQ(form.showModal(), mrOk);
        EXPECT_EQ(form.folder->text(), target);
        // The same object is shown a second time, so the mrOk of the first run must not linger
        // when Esc is pressed.
        VclForm::pushModalScript(keys({Qt::Key_Escape}));
        EXPECT_EQ(form.showModal(), mrCancel);
    }
    QDir::setCurrent(saved);
}

TEST_F(Dialogs, ScriptedDialogsAnswerAndRecord) {
    // While this object lives, the dialog functions take their answers from it and open no modal
    // loop, so no scripts are pushed in this test.
    ScriptedDialogs scripted;
    scripted.answerYes();
    scripted.answerInput("新名稱");
    TYesNoForm owner(nullptr);
    showInfo("完成", &owner);
    EXPECT_TRUE(askYesNo("確定?", &owner));
    QString text = "舊";
    EXPECT_TRUE(askInput("名稱", text, nullptr));
    EXPECT_EQ(text, "新名稱");
    // The two queued answers went to askYesNo and askInput; showInfo needs none. This call finds
    // the queue empty, returns false and is the one counted as unanswered.
    EXPECT_FALSE(confirmWarning("危險", nullptr, true));  // nothing queued: No
    EXPECT_EQ(scripted.unanswered, 1);
    ASSERT_EQ(scripted.calls.size(), 4u);
    EXPECT_EQ(scripted.calls[0].kind, "showInfo");
    EXPECT_EQ(scripted.calls[0].ownerClass, "TYesNoForm");
    // The record holds the text as it was passed in, "舊", and not the answer that replaced it.
    EXPECT_EQ(scripted.calls[2].text, "舊");
    EXPECT_TRUE(scripted.calls[3].flag);
}

// Pictures of every shared dialog, with Chinese text, left in <build>/test-output/dialogs.
TEST_F(Dialogs, RenderedToPng) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::TraditionalChinese).isEmpty())
        << "no font for Traditional Chinese";
    {
        // The font the dialogs fall back to for Chinese has the glyphs of their texts.
        TYesNoForm probe(nullptr);
        const QRawFont raw = QRawFont::fromFont(probe.msg->font(), QFontDatabase::TraditionalChinese);
        ASSERT_TRUE(raw.isValid());
        for (QChar c : QString("信息確定警告輸入字串資料"))
            EXPECT_TRUE(raw.supportsCharacter(c)) << int(c.unicode());
    }
    const QString folder = testOutputFolder("dialogs");
    // The returned script copies the folder and the name, because it runs after this call has
    // returned.
    auto shoot = [&](const char* name) {
        return [=](VclForm& f) {
            const QString path = folder + "/" + name + ".png";
            // A picture from an earlier run would satisfy the existence check at the end even if
            // nothing were drawn now.
            QFile::remove(path);
            ASSERT_TRUE(renderToPng(f, path));
            QImage image(path);
            EXPECT_EQ(image.size(), f.size());
            f.setModalResult(mrCancel);
        };
    };
    VclForm::pushModalScript(shoot("showInfo"));
    showInfo("傳票已儲存. 下一張傳票編號為 1024.", nullptr);
    VclForm::pushModalScript(shoot("askYesNo"));
    askYesNo("要刪除第 3 行嗎?", nullptr);
    VclForm::pushModalScript(shoot("askInput"));
    QString text = "範本一";
    askInput("請輸入範本名稱:", text, nullptr);
    VclForm::pushModalScript(shoot("confirmWarning"));
    confirmWarning("修復會覆蓋現有的資料庫檔案!\n確定要修復嗎?", nullptr, true);
    VclForm::pushModalScript(shoot("confirmWarning_close"));
    confirmWarning("備份資料夾不存在.", nullptr, false);
    TFolderSelectForm picker(nullptr);
    VclForm::pushModalScript(shoot("TFolderSelectForm"));
    picker.showModal();
    // These names must match the ones given to shoot above; a dialog whose script didn't run
    // leaves its file missing.
    for (const char* name : {"showInfo", "askYesNo", "askInput", "confirmWarning", "confirmWarning_close",
                             "TFolderSelectForm"})
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + name + ".png")) << name;
}

}  // namespace
