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
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStyleOptionButton>
#include <QTimer>

#include "xlsfile.h"

#include <functional>
#include <map>

namespace {

using Script = std::function<void(VclForm&)>;

// Builds a script that presses the keys in order. The list is captured by value, because the
// script runs later, inside the modal loop, when the caller's list may be gone.
Script keys(std::vector<int> list) {
    return [list](VclForm& f) {
        for (int k : list) {
            // A key may close the dialog, and the remaining ones must not reach a form that is no
            // longer modal. So {Return, Escape} also tests that Return did nothing: had it
            // accepted, the result would be true and Escape would never be pressed.
            if (!f.isShownModally()) return;
            pressKey(f, k);
        }
    };
}

// The text goes to whatever widget has the focus and not to a named field, so these cases also
// depend on the dialog opening with the focus in its entry.
Script typeThen(QString text, std::vector<int> list) {
    return [text, list](VclForm& f) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        keys(list)(f);
    };
}

// Every dialog a test opens runs its script and is closed by it.
class Dialogs : public ::testing::Test {
protected:
    // As a member of the fixture it exists before SetUp and until after TearDown, so it covers all
    // forms a test opens. Tests ask it for the path of a form's workbook.
    LangFolderScope lang;
    // Drops scripts left over from an earlier test, which would otherwise drive the first dialog
    // of this one.
    void SetUp() override { VclForm::clearModalScripts(); }
    void TearDown() override {
        // A script still waiting means that a dialog the test counted on never opened.
        EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
        EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
    }
};

// No is the default: Enter answers No unless the caller asks for the focus on Yes. Closing by Esc
// or the close box is a No too, so true needs a deliberate choice.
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
        // The script has to be queued before the call, because askYesNo returns only after the
        // dialog has closed.
        VclForm::pushModalScript(c.script);
        EXPECT_EQ(askYesNo("要刪除這張傳票嗎?", nullptr, c.focusYes), c.answer) << c.how;
    }
}

TEST_F(Dialogs, AskYesNoShortMessageSitsLower) {
    // Measures the top of the message for a given length. The script writes to a local by
    // reference, which works because askYesNo returns only after the script has run; -1 is left if
    // it never ran.
    auto topFor = [](int length) {
        int top = -1;
        VclForm::pushModalScript([&](VclForm& f) {
            top = f.findChild<QLabel*>("msg")->y();
            f.setModalResult(mrNo);
        });
        // One repeated character makes the length the only thing that varies between the calls.
        askYesNo(QString(length, QChar(0x5E33)), nullptr);
        return top;
    };
    // The limit lies between 49 and 50 characters: a message of up to 49 sits at 40, one of 50 is
    // placed 8 pixels higher.
    EXPECT_EQ(topFor(49), 40);
    EXPECT_EQ(topFor(50), 32);
    EXPECT_EQ(topFor(49) - topFor(50), 8);
}

TEST_F(Dialogs, ShowInfoHasOneOkButtonAndAnyKeyCloses) {
    // Even N and Esc, which mean No in askYesNo, simply close this box, as there is no answer to
    // give back.
    const Script closers[] = {keys({Qt::Key_Escape}), keys({Qt::Key_N}), keys({Qt::Key_F4}),
                              keys({Qt::Key_Y}), keys({Qt::Key_Return}), [](VclForm& f) { f.close(); }};
    for (const Script& close : closers) {
        // The expectations sit inside the script, so without this flag the test would pass if no
        // dialog opened.
        bool checked = false;
        VclForm::pushModalScript([&](VclForm& f) {
            // The box is the yes/no form with No hidden; its Yes button is given another caption
            // and place to serve as the OK button.
            auto* yes = f.findChild<Button*>("YesButton");
            EXPECT_TRUE(f.findChild<Button*>("NoButton")->isHidden());
            EXPECT_EQ(yes->text(), "確定");
            EXPECT_EQ(yes->x(), 350);
            EXPECT_EQ(f.findChild<QLabel*>("msg")->text(), "存檔完成.");
            checked = true;
            close(f);
        });
        showInfo("存檔完成.", nullptr);
        EXPECT_TRUE(checked);
    }
}

TEST_F(Dialogs, ShowInfoOkButtonTakesTheMemoTranslation) {
    { TYesNoForm f(nullptr); }
    // Building a form once, as done just above, leaves its workbook in the language folder, so the
    // file can be read and edited here.
    const QString path = lang.workbook("TYesNoForm");
    int memoRow = -1;
    const auto rows = xlrdRows(path);
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].value(1) == "Memo1") memoRow = int(r);
    // Rejects both a missing Memo1, which leaves -1, and a match in row 0, which holds no control.
    ASSERT_GT(memoRow, 0);
    // Column D holds the translation. Of the two lines written only the first may become the
    // caption, so the expected text is "OK".
    xlwtSetColumnD(path, {{memoRow, "OK\nsecond line"}});
    QString caption;
    VclForm::pushModalScript([&](VclForm& f) {
        caption = f.findChild<Button*>("YesButton")->text();
        f.setModalResult(mrOk);
    });
    showInfo("x", nullptr);
    EXPECT_EQ(caption, "OK");
}

// "Password" and "UpperCase" as initial text choose a mode and are not offered for editing. A
// password starts empty, and cancelling leaves the caller's text empty too, while a cancelled
// ordinary entry keeps what the caller passed in.
TEST_F(Dialogs, AskInputCases) {
    // With allowEmpty, F4 accepts an empty entry but Enter doesn't, neither in the entry nor on
    // the OK button. Blanks alone are refused without it, yet blanks around a real text are kept
    // and not trimmed.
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
        // The text goes in and comes back through the same variable, so it is checked as well as
        // the result; each case starts from a fresh copy.
        QString text = c.initial;
        EXPECT_EQ(askInput("請輸入名稱", text, nullptr, c.allowEmpty), c.result) << c.how;
        EXPECT_EQ(text, c.text) << c.how;
    }
}

TEST_F(Dialogs, AskInputModesShowTheEntry) {
    VclForm::pushModalScript([](VclForm& f) {
        auto* entry = f.findChild<QLineEdit*>("inputText");
        EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
        // The mode word itself must not show up as a typed password.
        EXPECT_EQ(entry->text(), "");
        EXPECT_EQ(f.findChild<QLabel*>("msg")->text(), "密碼");
        f.setModalResult(mrCancel);
    });
    QString text = "Password";
    askInput("密碼", text, nullptr);
    VclForm::pushModalScript([](VclForm& f) {
        auto* entry = f.findChild<QLineEdit*>("inputText");
        // The letters are changed while typing, so the user already sees "XY" before accepting.
        QTest::keyClicks(entry, "xy");
        EXPECT_EQ(entry->text(), "XY");
        EXPECT_EQ(entry->echoMode(), QLineEdit::Normal);
        f.setModalResult(mrCancel);
    });
    text = "UpperCase";
    askInput("代碼", text, nullptr);
    // Unlike the password mode, a cancelled upper-case entry leaves the mode word in the caller's
    // text. A caller must look at the result before using it.
    EXPECT_EQ(text, "UpperCase");
}

// Enter confirms when Yes is shown, the reverse of askYesNo, where it falls on No. With a single
// button every way out gives false, so the result says something only when showYes is true.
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
            // The No button doubles as the close button, and its caption follows showYes. Both
            // captions name Esc, which works in either form.
            EXPECT_EQ(no->text(), c.showYes ? "不是, 取消 Esc" : "關閉 Esc") << c.how;
            EXPECT_EQ(f.findChild<QTextEdit*>("msg")->toPlainText(), "將覆蓋現有資料!\n確定嗎?");
            c.script(f);
        });
        EXPECT_EQ(confirmWarning("將覆蓋現有資料!\n確定嗎?", nullptr, c.showYes), c.result) << c.how;
    }
}

// Y and N still answer although the new captions no longer mention them. The form reports mrNo for
// Esc, not mrCancel, so callers that use it directly have to compare with mrOk.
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
        // Opening the form must not put the standard caption back over the one the caller set.
        EXPECT_EQ(form.YesButton->text(), "直印");
    }
}

TEST_F(Dialogs, FolderSelectFormPicksAFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("備份/二"));
    // The form starts in the current folder of the process, so the test moves there to know the
    // first path. The old folder is restored at the end, as it is shared by all tests in the
    // process.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(root.path());
    {
        TFolderSelectForm form(nullptr);
        // The canonical path is used because the temporary folder may be reached through a
        // symbolic link, which would make the two texts differ.
        EXPECT_EQ(form.folder->text(), QDir(root.path()).canonicalPath());
        const QString target = QDir(root.path()).canonicalPath() + "/備份/二";
        VclForm::pushModalScript([&](VclForm& f) {
            // The script receives the base class; the cast holds because the only form shown here
            // is the picker.
            auto& picker = static_cast<TFolderSelectForm&>(f);
            picker.selectFolder(target);
            pressKey(f, Qt::Key_F1);  // help does nothing
            EXPECT_TRUE(f.isShownModally());
            pressKey(f, Qt::Key_F4);
        });
        ASSERT_EQ(form.showModal(), mrOk);
        EXPECT_EQ(form.folder->text(), target);
        // The same form is opened a second time, so the result of the first showing must not
        // stick.
        VclForm::pushModalScript(keys({Qt::Key_Escape}));
        EXPECT_EQ(form.showModal(), mrCancel);
    }
    QDir::setCurrent(saved);
}

TEST_F(Dialogs, ScriptedDialogsAnswerAndRecord) {
    // While this object lives, the dialog functions are answered from its queues and recorded, so
    // no modal script is needed.
    ScriptedDialogs scripted;
    scripted.answerYes();
    scripted.answerInput("新名稱");
    // Serves only as an owner: the record keeps the name of its class.
    TYesNoForm owner(nullptr);
    showInfo("完成", &owner);
    EXPECT_TRUE(askYesNo("確定?", &owner));
    QString text = "舊";
    EXPECT_TRUE(askInput("名稱", text, nullptr));
    EXPECT_EQ(text, "新名稱");
    EXPECT_FALSE(confirmWarning("危險", nullptr, true));  // nothing queued: No
    EXPECT_EQ(scripted.unanswered, 1);
    // showInfo is recorded too though it needs no answer, so the indexes follow the calls: 0
    // showInfo, 1 askYesNo, 2 askInput, 3 confirmWarning.
    ASSERT_EQ(scripted.calls.size(), 4u);
    EXPECT_EQ(scripted.calls[0].kind, "showInfo");
    EXPECT_EQ(scripted.calls[0].ownerClass, "TYesNoForm");
    // The record holds the text the entry started with and not the answer given to it. The flag of
    // the next record is the showYes argument.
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
        // A raw font answers for the glyphs of a real font. A QFont is only a request, and Qt may
        // silently fill its gaps from other fonts.
        const QRawFont raw = QRawFont::fromFont(probe.msg->font(), QFontDatabase::TraditionalChinese);
        ASSERT_TRUE(raw.isValid());
        for (QChar c : QString("信息確定警告輸入字串資料"))
            EXPECT_TRUE(raw.supportsCharacter(c)) << int(c.unicode());
    }
    const QString folder = testOutputFolder("dialogs");
    auto shoot = [&](const char* name) {
        // Captures by value, because shoot has returned long before the script runs. The name is a
        // string literal, so copying its pointer is enough.
        return [=](VclForm& f) {
            const QString path = folder + "/" + name + ".png";
            // Removes the picture of an earlier run, so that the existence check at the end of the
            // test can't be met by an old file.
            QFile::remove(path);
            ASSERT_TRUE(renderToPng(f, path));
            QImage image(path);
            EXPECT_EQ(image.size(), f.size());
            // The helper returns the captions that don't fit their control, so an empty list is
            // the pass, and a failure prints the ones that are cut.
            EXPECT_EQ(cutCaptions(f), QStringList()) << name;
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
    for (const char* name : {"showInfo", "askYesNo", "askInput", "confirmWarning", "confirmWarning_close",
                             "TFolderSelectForm"})
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + name + ".png")) << name;
}

// ---- as a user sees them ----

std::u16string wide(const QString& s) {
    // The length is passed on, so the copy doesn't depend on a terminator. Together with qstr it
    // converts between the strings of Qt and those of the workbook functions.
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

QString qstr(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// A translation twice as long as the English text, one mnemonic kept.
QString doubled(const QString& text) {
    // The second copy loses its ampersand, as two mnemonics in one caption would clash: "Yes F4
    // (&Y)" becomes "Yes F4 (&Y) Yes F4 (Y)".
    QString second = text;
    second.remove('&');
    return text + " " + second;
}

// Gives every shared dialog a workbook whose texts are English and twice as long, as a translator might.
void writeDoubledEnglishWorkbooks(const LangFolderScope& lang) {
    // The key is the designed Chinese text, not the control, so controls with the same caption
    // share an entry. A caption changed in a form needs its new text here, or the lookup below
    // fails.
    const std::map<QString, QString> english = {
        {"信息", "Information"},       {"是 F4 (&Y)", "Yes F4 (&Y)"},     {"否 Esc (&N)", "No Esc (&N)"},
        {"確定", "OK"},                {"警告信息", "Warning"},            {"是, 確定 F4", "Yes, confirm F4"},
        {"不是, 取消 Esc", "No, cancel Esc"}, {"關閉 Esc", "Close Esc"},    {"輸入字串", "Enter text"},
        {"請輸入", "Please enter"},    {"確定 Enter", "OK Enter"},         {"取消 Esc", "Cancel Esc"},
        {"資料", "Folder"},            {"磁碟:", "Drive:"},                {"資料夾:", "Folder:"},
        {"選擇:", "Selected folder:"}, {"確定 F4", "OK F4"},
    };
    { TYesNoForm a(nullptr); TWarningForm b(nullptr); TInputForm c(nullptr); TFolderSelectForm d(nullptr); }
    for (const char* cls : {"TYesNoForm", "TWarningForm", "TInputForm", "TFolderSelectForm"}) {
        // The workbook exists because the four forms were built once just above.
        const QString path = lang.workbook(cls);
        XlsReadResult read = readXls(path.toStdString());
        ASSERT_TRUE(read.ok()) << read.error;
        XlsSheet sheet = read.sheet;
        // Starts after the heading row. Column 2 holds the designed text and column 3 receives the
        // translation, counted from 0.
        for (int r = 1; r < sheet.rowCount(); ++r) {
            const QString designed = qstr(sheet.text(r, 2));
            // A control without a designed text has nothing to translate; the folder box of the
            // folder form is one.
            if (designed.isEmpty()) continue;
            auto it = english.find(designed);
            ASSERT_NE(it, english.end()) << cls << " has no English for " << designed.toStdString();
            sheet.setText(r, 3, wide(doubled(it->second)));
        }
        // writeXls reports failure as a text, so an empty one means that the workbook was saved.
        ASSERT_EQ(writeXls(path.toStdString(), sheet), "");
    }
}

// Opens every shared dialog and the folder form, checks that each caption shows whole and leaves a picture
// in <build>/test-output/<subfolder>.
void shootEveryDialog(const QString& subfolder, const std::map<QString, QString>& messages) {
    // The messages are fetched with at(), so a caller that leaves out a key gets an exception
    // instead of an empty dialog. The keys are info, question, prompt, entry, warning and deep.
    const QString folder = testOutputFolder(subfolder);
    auto shoot = [&](const QString& name) {
        return [=](VclForm& f) {
            EXPECT_EQ(cutCaptions(f), QStringList()) << name.toStdString();
            EXPECT_TRUE(renderToPng(f, folder + "/" + name + ".png"));
            // Closing comes last, after the captions are measured and the picture is taken from
            // the form as shown.
            f.setModalResult(mrCancel);
        };
    };
    VclForm::pushModalScript(shoot("showInfo"));
    showInfo(messages.at("info"), nullptr);
    VclForm::pushModalScript(shoot("askYesNo"));
    askYesNo(messages.at("question"), nullptr);
    VclForm::pushModalScript(shoot("askInput"));
    QString text = messages.at("entry");
    askInput(messages.at("prompt"), text, nullptr);
    VclForm::pushModalScript(shoot("confirmWarning"));
    confirmWarning(messages.at("warning"), nullptr, true);
    VclForm::pushModalScript(shoot("confirmWarning_close"));
    confirmWarning(messages.at("warning"), nullptr, false);

    QTemporaryDir root;
    // A path of many levels, so the folder tree and the path box are pictured with long contents.
    const QString deep = QDir(root.path()).canonicalPath() + "/" + messages.at("deep");
    ASSERT_TRUE(QDir().mkpath(deep));
    TFolderSelectForm picker(nullptr);
    VclForm::pushModalScript([&](VclForm& f) {
        picker.selectFolder(deep);
        // shoot only builds a script, so it is called at once with the form. The folder is chosen
        // first, while the form is already showing.
        shoot("TFolderSelectForm")(f);
    });
    picker.showModal();
}

TEST_F(Dialogs, CaptionsShowWholeInChineseAndInDoubledEnglish) {
    // The Chinese round has to come first: the workbooks are then overwritten with English, and
    // forms built afterwards take their texts from them.
    shootEveryDialog("dialogs/chinese", {{"info", "傳票已儲存. 下一張傳票編號為 1024."},
                                         {"question", "要刪除第 3 行嗎?"},
                                         {"prompt", "請輸入範本名稱:"},
                                         {"entry", "範本一"},
                                         {"warning", "修復會覆蓋現有的資料庫檔案!\n確定要修復嗎?"},
                                         {"deep", "帳簿/二〇二六年/第一季/傳票/影像/掃描/原始檔案"}});
    writeDoubledEnglishWorkbooks(lang);
    // Messages come from the caller and not from a workbook, so they are doubled here to match the
    // captions. The entry text and the folder names stay single.
    shootEveryDialog("dialogs/english",
                     {{"info", doubled("The voucher was saved. The next voucher number is 1024.")},
                      {"question", doubled("Delete line 3?")},
                      {"prompt", doubled("Enter the name of the template:")},
                      {"entry", "Template one"},
                      {"warning", doubled("Restoring overwrites the database file!") + "\n" + doubled("Restore now?")},
                      {"deep", "books/year 2026/first quarter/vouchers/pictures/scanned/originals"}});
}

TEST_F(Dialogs, WarningDrawsEveryControlAtTheDialogFontSize) {
    TWarningForm form(nullptr);
    form.setMessage("備份資料夾不存在.");
    // Yes is shown explicitly, so both buttons are measured in the state of a two-button warning.
    form.YesButton->show();
    const int dialogSize = QFontInfo(form.font()).pixelSize();
    ASSERT_GT(dialogSize, 12);
    // The viewport of a text edit is a widget with its own font, and the document has yet another,
    // checked below; setting the font of the edit alone need not reach them.
    for (QWidget* w : std::initializer_list<QWidget*>{form.msg, form.msg->viewport(), form.YesButton, form.NoButton})
        EXPECT_EQ(QFontInfo(w->font()).pixelSize(), dialogSize) << w->objectName().toStdString();
    EXPECT_EQ(QFontInfo(form.msg->document()->defaultFont()).pixelSize(), dialogSize);
    // The message that is drawn, not only the font that is set: a line of it is as tall as the dialog font's.
    form.show();
    // The line can be measured only after the text has been laid out, so pending events are
    // handled first.
    QApplication::processEvents();
    // Line height and font height may differ by rounding, hence the tolerance of one pixel.
    EXPECT_NEAR(form.msg->document()->firstBlock().layout()->lineAt(0).height(),
                QFontMetricsF(form.font()).height(), 1.0);
    form.hide();
}

TEST_F(Dialogs, AskYesNoShowsTheFocusFrameOnNoFromTheFirstPaint) {
    // Set only after the last check. An ASSERT leaves just the script and not the test, so a false
    // flag also reveals a script that gave up early.
    bool checked = false;
    VclForm::pushModalScript([&](VclForm& f) {
        auto* no = f.findChild<Button*>("NoButton");
        auto* yes = f.findChild<Button*>("YesButton");
        ASSERT_TRUE(no->hasFocus());
        QStyleOptionButton option;
        // Fills the option with the state the style would be given when painting this button. Many
        // styles draw the focus frame only if the keyboard flag is set too, so both flags are
        // checked.
        option.initFrom(no);
        EXPECT_TRUE(option.state & QStyle::State_HasFocus);
        EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange) << "the style draws no focus frame";
        // The picture of No with the focus differs from its picture once the focus is on Yes.
        const QImage focused = no->grab().toImage();
        yes->setFocus(Qt::OtherFocusReason);
        const QImage unfocused = no->grab().toImage();
        EXPECT_NE(focused, unfocused);
        // Giving the focus back must restore the first picture exactly, which shows that the
        // difference comes from the focus and not from a later repaint.
        no->setFocus(Qt::OtherFocusReason);
        EXPECT_EQ(no->grab().toImage(), focused);
        checked = true;
        f.setModalResult(mrNo);
    });
    EXPECT_FALSE(askYesNo("要刪除這張傳票嗎?", nullptr));
    EXPECT_TRUE(checked);
}

TEST_F(Dialogs, OwnerDeletedWhileADialogShowsClosesIt) {
    // Each entry opens its dialog under the given owner and returns true if it ended like a
    // cancel. askInput must also leave the caller's text alone, and for showInfo it is enough that
    // the call returns.
    const std::pair<const char*, std::function<bool(QWidget*)>> cases[] = {
        {"showInfo", [](QWidget* o) { showInfo("完成", o); return true; }},
        {"askYesNo", [](QWidget* o) { return !askYesNo("確定?", o); }},
        {"askInput", [](QWidget* o) { QString t = "舊"; return !askInput("名稱", t, o) && t == "舊"; }},
        {"confirmWarning", [](QWidget* o) { return !confirmWarning("危險", o, true); }},
        {"TFolderSelectForm", [](QWidget* o) {
             // A child is deleted together with its owner, so the form must live on the heap; on
             // the stack it would be destroyed twice. After showModal the form itself may be gone,
             // so alive() is asked before anything else is done with it.
             HeapDialog<TFolderSelectForm> picker(o);
             return picker.showModal() == mrCancel && !picker.alive();
         }},
        {"TYesNoForm as a two-choice dialog", [](QWidget* o) {
             HeapDialog<TYesNoForm> choice(o);
             choice->YesButton->setText("直印");
             return choice.showModal() == mrCancel && !choice.alive();
         }},
    };
    for (const auto& [name, open] : cases) {
        // The pointer turns null when the form is deleted, which lets the last check prove that
        // the owner went away while the dialog was open.
        QPointer<QWidget> owner = new TYesNoForm(nullptr);
        owner->show();
        // A timer of the program deletes the owner while its dialog shows.
        QTimer::singleShot(50, [owner] { delete owner.data(); });
        EXPECT_TRUE(open(owner)) << name;
        EXPECT_TRUE(owner.isNull()) << name;
    }
}

TEST_F(Dialogs, FolderIsAFixedBoxThatShowsTheEndOfThePath) {
    QTemporaryDir root;
    const QString base = QDir(root.path()).canonicalPath();
    const QString deep = base + "/books/一月份的傳票/二月份的傳票/三月份的傳票/四月份的傳票/五月份的傳票/六月份的傳票/"
                                "七月份的傳票/八月份的傳票/九月份的傳票/十月份的傳票/十七/db";
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString saved = QDir::currentPath();
    QDir::setCurrent(base);
    {
        TFolderSelectForm form(nullptr);
        VclForm::pushModalScript([&](VclForm& f) {
            // The box is measured once and compared after a short, a very long and again a short
            // path, so neither growing nor shrinking goes unnoticed. Text and tooltip keep the
            // whole path even when the box can't show it.
            const QRect box = form.folder->geometry();
            for (const QString& path : {base + "/books", deep, base}) {
                form.selectFolder(path);
                EXPECT_EQ(form.folder->geometry(), box) << path.toStdString();
                EXPECT_EQ(form.folder->text(), path);
                EXPECT_EQ(form.folder->toolTip(), path);
                EXPECT_EQ(cutCaptions(f), QStringList());
            }
            form.selectFolder(deep);
            // Makes sure that the path is really too wide for the box; if it fitted, nothing would
            // be shortened and the checks below would mean nothing.
            ASSERT_GT(form.folder->fontMetrics().horizontalAdvance(deep), form.folder->width());
            const QString shown = form.folder->shownText();
            // U+2026 is the ellipsis. It replaces the front of the path, and what follows it, from
            // mid(1), must be the unchanged end, where the chosen folder is named.
            EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(deep.endsWith(shown.mid(1))) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith("/十七/db"));
            EXPECT_GE(box.x(), form.findChild<QLabel*>("Label2")->geometry().right());
            f.setModalResult(mrOk);
        });
        EXPECT_EQ(form.showModal(), mrOk);
        EXPECT_EQ(form.folder->text(), deep);
    }
    QDir::setCurrent(saved);
    // The workbook keeps no path of whoever opened the form: its designed caption is empty.
    bool listed = false;
    // Column 1 holds the name of the control and column 2 its designed text. The flag matters
    // because the loop would also pass if the workbook had no row for the folder box.
    for (const QStringList& row : xlrdRows(lang.workbook("TFolderSelectForm"))) {
        if (row.value(1) != "folder") continue;
        listed = true;
        EXPECT_EQ(row.value(2), "") << row.join('|').toStdString();
    }
    EXPECT_TRUE(listed);
}

TEST_F(Dialogs, QtTextsFollowTheWorkbookLanguage) {
    auto menuTexts = [] {
        // A new form is built for each call, since building one is what takes up the language of
        // the workbook. The menu belongs to the caller, hence the unique_ptr.
        TInputForm form(nullptr);
        std::unique_ptr<QMenu> menu(form.inputText->createStandardContextMenu());
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) texts << a->text();
        return texts;
    };
    // True if at least one character lies in the main block of Chinese characters, U+4E00 to
    // U+9FFF. Shortcuts or Latin letters in the same text don't matter.
    auto hasHan = [](const QString& t) {
        return std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
    };
    const QStringList chinese = menuTexts();
    // An empty list would let the loop over the texts pass without checking anything.
    ASSERT_FALSE(chinese.isEmpty());
    EXPECT_TRUE(qtChineseInUse());
    for (const QString& t : chinese) EXPECT_TRUE(hasHan(t)) << t.toStdString();

    // The Ctrl+Alt+L box confirms with the kit's own button.
    QString caption;
    // showMessage blocks until its box is closed, so the checks are queued first and run once the
    // event loop of the box is turning. The final Esc ends that loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* ok = box->findChild<Button*>("OkButton");
        ASSERT_NE(ok, nullptr);
        caption = ok->text();
        EXPECT_EQ(cutCaptions(*box), QStringList());
        EXPECT_TRUE(renderToPng(*box, testOutputFolder("dialogs/chinese") + "/Action1L.png"));
        QTest::keyClick(box, Qt::Key_Escape);
    });
    formDialogs().showMessage(lang.workbook("TInputForm"), nullptr);
    // The caption was copied out while the box existed; if the timer had never reached it, the
    // text would be empty here.
    EXPECT_EQ(caption, "確定");

    writeDoubledEnglishWorkbooks(lang);
    const QStringList english = menuTexts();
    // Checked after menuTexts, because rewriting the workbooks alone changes nothing until a form
    // is built from them.
    EXPECT_FALSE(qtChineseInUse());
    for (const QString& t : english) EXPECT_FALSE(hasHan(t)) << t.toStdString();
    EXPECT_TRUE(english.join(' ').contains("Copy")) << english.join(' ').toStdString();
    { LangFolderScope chineseAgain; TInputForm form(nullptr); }
    // The fresh language folder of the block above has gone again, yet Chinese stays in use: the
    // last form built decides. This also shows that the switch works in both directions.
    EXPECT_TRUE(qtChineseInUse());
}

}  // namespace
