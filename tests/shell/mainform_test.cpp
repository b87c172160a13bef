// The main window as its user meets it: start-up on show, the command sequences through a recording form
// factory, unregistered commands, the close question and the exit backup, help, deleting all vouchers with
// the command password, the login password dialog, the language workbook and a picture of the window.
#include "TMainForm.h"
#include "main_database.h"
#include "book_hooks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <QSet>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include "TBalanceSheetForm.h"
#include "books_file.h"
#include "books_fixture.h"
#include "command_password.h"
#include "dialogs.h"
#include "form_factory.h"
#include "amount.h"
#include "globals.h"
#include "stringgrid.h"
#include "TLoginForm.h"
#include "password_hash.h"
#include "program_style.h"
#include "records.h"
#include "shell_open.h"
#include "voucher_numbers.h"
#include "books/support/books_folder.h"
#include "cjk_font.h"
#include "kit/support/form_testing.h"
#include "test_clock.h"

using namespace orvex;

namespace {

using Log = std::vector<std::string>;

// A form that notes when it is freed.
class RecordedForm : public VclForm {
public:
    RecordedForm(QWidget* owner, const QString& cls, Log* log) : VclForm(owner, cls, cls), log_(log) {}
    ~RecordedForm() override { log_->push_back("free " + className().toStdString()); }

private:
    Log* log_;
};

int countOf(int8_t type) {
    dbQuery q;
    int32_t t = type;
    q = "type=", t;
    dbCursor<ColumnWidth> c;
    return c.selectByQuery(q);
}

void mark(int8_t type) {
    ColumnWidth w;
    w.type = type;
    insertRecord(w);
}

template <class T>
int rows() {
    dbCursor<T> c;
    return c.selectAll();
}

constexpr int8_t kBuilt = 70;   // inserted by a builder
constexpr int8_t kShown = 71;   // inserted while the form is shown

const char* const kFormClasses[] = {"TAccCatForm",       "TGeneralLedgerForm", "TGeneralLedgerListForm",
                                    "TTrialBalanceForm", "TBalanceSheetForm",  "TProfitLostForm",
                                    "TYearEndForm",      "TAnalyseForm",       "TBackupForm",
                                    "TQuickForm",        "TSampleForm",        "TCheckLedgerForm",
                                    "TLedgerReporttForm", "TTeamviewerForm"};

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBookTables();
        RollbackHook = [this] {
            if (db.isOpen()) db.rollback();
        };
        hooks.runDailyBackup = [this](QWidget*) { log.push_back("daily backup"); };
        hooks.runExitBackup = [this](QWidget* owner) {
            log.push_back(std::string("exit backup") + (owner->isVisible() ? " visible" : " hidden"));
        };
    }
    void TearDown() override {
        VclForm::clearModalScripts();
        form.reset();
        if (db.isOpen()) {
            db.rollback();
            db.close();
        }
        RollbackHook = nullptr;
    }

    void registerAll() {
        for (const char* cls : kFormClasses) {
            factory.registerForm(cls, [this, cls](QWidget* owner, const FormRequest& request) {
                std::string line = std::string("build ") + cls;
                if (std::string(cls) == "TGeneralLedgerForm") line += " " + std::to_string(request.nextVoucherNumber);
                if (std::string(cls) == "TCheckLedgerForm") line += " " + std::to_string(request.toDate.stamp);
                log.push_back(line);
                mark(kBuilt);
                return std::make_unique<RecordedForm>(owner, cls, &log);
            });
        }
    }

    void makeForm(const BooksFolder& folder) {
        TMainForm::Seams seams;
        seams.db = booksDb;
        seams.factory = &factory;
        seams.shell = &shell;
        seams.hooks = hooks;
        seams.workingFolder = folder.working();
        seams.settingsPath = settings;
        seams.askLogin = [this]() -> std::optional<QString> { return login; };
        form = std::make_unique<TMainForm>(nullptr, seams);
    }

    // Shows the window and waits until the books are open and the daily backup that follows was checked.
    void startBooks(const BooksFolder& folder) {
        makeForm(folder);
        QSignalSpy opened(form.get(), &TMainForm::dailyBackupChecked);
        form->show();
        ASSERT_TRUE(opened.wait(10000));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // Shows the window whose start-up stops, and waits until it has closed by itself.
    void startAndWaitForClose(const BooksFolder& folder) {
        makeForm(folder);
        QSignalSpy closed(form.get(), &TMainForm::closed);
        form->show();
        ASSERT_TRUE(closed.wait(10000));
    }

    // A key pressed on the main window once it is the active window again (after a modal form closed).
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key(key), modifiers);
    }

    std::vector<QString> messages(const char* kind = "showInfo") const { return dialogs.messagesOf(kind); }

    LangFolderScope langScope;
    bookgen::FixedClock clock{fixedNow()};
    ScopedClock clockScope{clock};
    ScriptedDialogs dialogs;
    RecordingShellOpener shell;
    BookHooks hooks;
    FormFactory factory;
    Log log;
    std::optional<QString> login;
    orvex::testing::TempDir configDir;
    QString settings = QString::fromStdString(configDir.path()) + "/vorlix/settings.ini";
    orvexDatabase db;
    orvexDatabase* booksDb = &db;  // the books the window opens
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormTest, EachCommandRunsItsSequenceOnceAndFreesItsForm) {
    registerAll();
    BooksFolder folder;
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    {
        dbCursor<AccValue> v(dbCursorWritable);
        ASSERT_EQ(v.selectAll(), 1);
        v->generalLedger = 7;
        v.update();
        db.commit();
    }
    orvexTDateTime endOfToday = todayDate();
    endOfToday.setTime("23:59");

    struct Case {
        std::function<void()> run;
        std::string cls;
        bool committedBeforeShow;
        bool committedAfterShow;
        Log extra;  // after the form is freed
        std::string buildSuffix;
    };
    auto key = [this](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [this, k, m] { press(k, m); };
    };
    auto menu = [this](const char* item) { return [this, item] { form->control<QAction>(item)->trigger(); }; };
    const std::vector<Case> cases = {
        {key(Qt::Key_F2), "TAccCatForm", false, true, {}, ""},
        {key(Qt::Key_F3), "TGeneralLedgerForm", true, false, {"daily backup"}, " 7"},
        {key(Qt::Key_F4), "TGeneralLedgerListForm", false, false, {}, ""},
        {key(Qt::Key_F5), "TTrialBalanceForm", true, false, {}, ""},
        {key(Qt::Key_F6), "TBalanceSheetForm", false, false, {}, ""},
        {key(Qt::Key_F7), "TProfitLostForm", false, false, {}, ""},
        {key(Qt::Key_F8), "TYearEndForm", false, false, {}, ""},
        {key(Qt::Key_F9), "TAnalyseForm", false, false, {}, ""},
        {key(Qt::Key_F10), "TBackupForm", false, false, {}, ""},
        {key(Qt::Key_F11), "TQuickForm", false, false, {}, ""},
        {key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier), "TSampleForm", false, false, {}, ""},
        {menu("detailReport"), "TCheckLedgerForm", false, false, {}, " " + std::to_string(endOfToday.stamp)},
        {menu("generalLedgerReport"), "TLedgerReporttForm", false, false, {}, ""},
        {menu("N2"), "TTeamviewerForm", false, false, {}, ""},
        {menu("bsMenuItem"), "TBalanceSheetForm", false, false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        log.clear();
        bool builtCommitted = false;
        VclForm::pushModalScript([&](VclForm& shown) {
            log.push_back("show " + shown.className().toStdString());
            db.rollback();  // undoes what no commit kept
            builtCommitted = countOf(kBuilt) > 0;
            mark(kShown);
            shown.setModalResult(mrOk);
        });
        c.run();
        db.rollback();
        Log expected = {"build " + c.cls + c.buildSuffix, "show " + c.cls, "free " + c.cls};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(log, expected);
        EXPECT_EQ(builtCommitted, c.committedBeforeShow);
        EXPECT_EQ(countOf(kShown) > 0, c.committedAfterShow);
        EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
        // Start the next case from a clean slate.
        dbCursor<ColumnWidth> marks(dbCursorWritable);
        if (marks.selectAll() > 0) marks.removeAllSelected();
        db.commit();
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(MainFormTest, CommandsWithoutTheirFormAreDisabledAndSayWhy) {
    factory.registerForm("TBackupForm", [](QWidget* owner, const FormRequest&) {
        return std::make_unique<VclForm>(owner, "TBackupForm", "BackupForm");
    });
    BooksFolder folder;
    makeForm(folder);
    const std::pair<const char*, const char*> missing[] = {
        {"accCatAction", "TAccCatForm"}, {"addGLAction", "TGeneralLedgerForm"}, {"quickAction", "TQuickForm"},
        {"detailReport", "TCheckLedgerForm"}, {"N2", "TTeamviewerForm"}, {"bsMenuItem", "TBalanceSheetForm"},
    };
    for (const auto& [name, cls] : missing) {
        QAction* a = form->control<QAction>(name);
        EXPECT_FALSE(a->isEnabled()) << name;
        EXPECT_TRUE(a->toolTip().contains(cls)) << name;
    }
    for (const char* name : {"backupAction", "backupMenuItem", "helpAction", "exitAction", "resetAction",
                             "passwordMenuItem", "about"})
        EXPECT_TRUE(form->control<QAction>(name)->isEnabled()) << name;
    EXPECT_FALSE(form->control<Button>("accCatButton")->isEnabled());
    EXPECT_TRUE(form->control<Button>("backupButton")->isEnabled());
}

TEST_F(MainFormTest, CloseAsksThenHidesClearsShortcutsAndRunsTheExitBackup) {
    registerAll();
    BooksFolder folder;
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    log.clear();

    dialogs.answerNo();
    form->close();
    EXPECT_EQ(messages("askYesNo"), (std::vector<QString>{"關閉系統?"}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(log.empty());
    VclForm::pushModalScript([](VclForm& f) { f.setModalResult(mrOk); });
    press(Qt::Key_F2);
    EXPECT_EQ(log.front(), "build TAccCatForm");

    log.clear();
    dialogs.answerYes();
    QSignalSpy closed(form.get(), &TMainForm::closed);
    press(Qt::Key_F12);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(log, (Log{"exit backup hidden"}));
    for (QAction* a : form->findChildren<QAction*>()) EXPECT_TRUE(a->shortcut().isEmpty()) << a->objectName().toStdString();
}

TEST_F(MainFormTest, AStoppedStartClosesWithoutQuestionOrBackup) {
    {
        BooksFolder noDb("NoDb", false);
        ASSERT_NO_FATAL_FAILURE(startAndWaitForClose(noDb));
        EXPECT_EQ(form->startupOutcome(), StartupService::Outcome::Failed);
        EXPECT_TRUE(messages("askYesNo").empty());
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_TRUE(messages()[0].startsWith("資料庫開啟錯誤.\n"));
        EXPECT_TRUE(log.empty());
        form.reset();
    }
    dialogs.calls.clear();
    {
        // A cancelled login: no question, no backup of any kind, the file as it was.
        BooksFolder folder("Login");
        {
            bookgen::BooksFile books(folder.databaseFile().toStdString());
            Config c;
            c.version = 23;
            const std::string hash = protectLoginPassword("pw");
            c.password = const_cast<char*>(hash.c_str());
            insertRecord(c);
            insertRecord(AccValue());
            books.close();
        }
        const QByteArray before = fileSha256(folder.databaseFile());
        login.reset();
        ASSERT_NO_FATAL_FAILURE(startAndWaitForClose(folder));
        EXPECT_EQ(form->startupOutcome(), StartupService::Outcome::LoginCancelled);
        EXPECT_TRUE(dialogs.calls.empty());
        EXPECT_TRUE(log.empty());
        form.reset();
        db.rollback();
        db.close();
        EXPECT_EQ(fileSha256(folder.databaseFile()), before);
    }
}

TEST_F(MainFormTest, AFailingCommandRollsBackBeforeItsMessageAndTheWindowStaysUsable) {
    bool seenRolledBack = false;
    factory.registerForm("TAccCatForm", [this](QWidget*, const FormRequest&) -> std::unique_ptr<VclForm> {
        mark(kBuilt);
        throw std::runtime_error("chart failed");
    });
    BooksFolder folder;
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    // The message is shown after the rollback: the half-done change is gone by then.
    auto* scripted = &dialogs;
    struct Watch : DialogService {
        DialogService* next;
        bool* rolledBack;
        void showInfo(const QString& m, QWidget* o) override {
            *rolledBack = countOf(kBuilt) == 0;
            next->showInfo(m, o);
        }
        bool askYesNo(const QString& m, QWidget* o, bool f) override { return next->askYesNo(m, o, f); }
        bool askInput(const QString& p, QString& t, QWidget* o, bool a) override { return next->askInput(p, t, o, a); }
        bool confirmWarning(const QString& m, QWidget* o, bool y) override { return next->confirmWarning(m, o, y); }
        void showMessage(const QString& m, QWidget* o) override { next->showMessage(m, o); }
    } watch;
    watch.next = scripted;
    watch.rolledBack = &seenRolledBack;
    setDialogService(&watch);
    press(Qt::Key_F2);
    setDialogService(scripted);
    EXPECT_EQ(messages(), (std::vector<QString>{"chart failed"}));
    EXPECT_TRUE(seenRolledBack);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(countOf(kBuilt), 0);
}

TEST_F(MainFormTest, AnExitAskedFromOutsideClosesAnOpenModalFormFirst) {
    BooksFolder folder;
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    log.clear();
    QSignalSpy closed(form.get(), &TMainForm::closed);
    bool boxClosed = false;
    VclForm::pushModalScript([&](VclForm& box) {
        QObject::connect(&box, &QDialog::finished, [&] { boxClosed = true; });
        form->requestExit();  // as SIGTERM does
        QElapsedTimer t;
        t.start();
        while (box.isShownModally() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    });
    form->control<QAction>("about")->trigger();
    EXPECT_TRUE(boxClosed);
    EXPECT_TRUE(closed.count() == 1 || closed.wait(5000));
    EXPECT_TRUE(messages("askYesNo").empty());
    EXPECT_EQ(log, (Log{"exit backup visible"}));
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
}

TEST_F(MainFormTest, HelpOpensTheIndexPageOnlyWhenPresent) {
    BooksFolder folder;
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    press(Qt::Key_F1);
    EXPECT_TRUE(shell.calls.empty());
    writeFileBytes(folder.db() + "/help/index.htm", "<html></html>");
    press(Qt::Key_F1);
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].kind, "openFile");
    EXPECT_EQ(shell.calls[0].target, folder.db() + "/help/index.htm");
    EXPECT_TRUE(messages().empty());
}

TEST_F(MainFormTest, DeleteAllVouchersNeedsTheCommandPassword) {
    BooksFolder folder;
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    for (int id = 1; id <= 2; ++id) {
        GeneralLedger g;
        g.id = id;
        const auto ref = insertRecord(g);
        for (double value : {5.0, -5.0}) {
            Voucher v;
            v.value = value;
            v.generalLedger = ref;
            insertRecord(v);
        }
    }
    db.commit();
    const int accounts = rows<AccCat>();
    auto ctrlAltR = [this] { press(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier); };

    ctrlAltR();  // none set: says so and asks nothing
    EXPECT_EQ(messages(), (std::vector<QString>{"未設定指令密碼."}));
    EXPECT_TRUE(messages("askYesNo").empty());
    EXPECT_TRUE(messages("askInput").empty());

    QString error;
    ASSERT_TRUE(saveCommandPassword(settings, "清除 1", &error)) << error.toStdString();
    dialogs.calls.clear();
    dialogs.answerYes();
    dialogs.answerInput("清除 2");
    ctrlAltR();
    EXPECT_EQ(messages("askYesNo"), (std::vector<QString>{"刪除所有傳票?"}));
    EXPECT_EQ(messages("askInput"), (std::vector<QString>{"請輸入指令密碼:"}));
    EXPECT_EQ(messages(), (std::vector<QString>{"指令密碼錯誤."}));
    EXPECT_EQ(rows<GeneralLedger>(), 2);
    EXPECT_EQ(rows<Voucher>(), 4);

    dialogs.calls.clear();
    dialogs.answerNo();
    ctrlAltR();
    EXPECT_TRUE(messages("askInput").empty());
    EXPECT_EQ(rows<GeneralLedger>(), 2);

    dialogs.answerYes();
    dialogs.answerInput("清除 1");
    ctrlAltR();
    db.rollback();  // what is gone was committed
    EXPECT_EQ(rows<GeneralLedger>(), 0);
    EXPECT_EQ(rows<Voucher>(), 0);
    EXPECT_EQ(rows<AccCat>(), accounts);
    dbCursor<AccValue> v;
    ASSERT_EQ(v.selectAll(), 1);
    EXPECT_EQ(v->generalLedger, 1);

    // A settings file that others can write sets no password: the message names it and why, nothing is asked.
    ASSERT_TRUE(saveCommandPassword(settings, "清除 1", &error)) << error.toStdString();
    ASSERT_EQ(chmod(QFile::encodeName(settings).constData(), 0666), 0);
    dialogs.calls.clear();
    ctrlAltR();
    EXPECT_EQ(messages(), (std::vector<QString>{"未設定指令密碼.\n" + settings +
                                                " is not used: group or others can write the file (mode 0666)"}));
    EXPECT_TRUE(messages("askYesNo").empty());
}

TEST_F(MainFormTest, PasswordDialogSetsChangesAndRemovesTheLoginPassword) {
    BooksFolder folder;
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    auto storedPassword = [this] {
        dbCursor<Config> c;
        EXPECT_EQ(c.selectAll(), 1);
        return std::string(c->password != nullptr ? c->password : "");
    };
    struct Step {
        const char* old;
        const char* fresh;
        const char* verify;
        std::vector<QString> shown;  // what the dialog and the main window said
        bool stored;                  // the dialog closed with OK
    };
    // Set, a mismatch that also has a wrong old password, a wrong old one, change, remove.
    const Step steps[] = {
        {nullptr, "一二三", "一二三", {"登入密碼已成功更改."}, true},
        {"錯", "a", "b", {"兩個新密碼不相同."}, false},
        {"錯", "四五六", "四五六", {"舊密碼錯誤."}, false},
        {"一二三", "四五六", "四五六", {"登入密碼已成功更改."}, true},
        {"四五六", "", "", {"登入密碼已成功更改."}, true},
    };
    std::string expectedPassword;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.fresh);
        dialogs.calls.clear();
        const std::string before = storedPassword();
        int height = 0, newTop = 0;
        bool oldShown = false;
        VclForm::pushModalScript([&](VclForm& shown) {
            auto& dialog = static_cast<TPasswordForm&>(shown);
            height = dialog.height();
            newTop = dialog.newPassword->y();
            oldShown = dialog.oldPassword->isVisible();
            if (s.old != nullptr) dialog.oldPassword->setText(QString::fromUtf8(s.old));
            dialog.newPassword->setText(QString::fromUtf8(s.fresh));
            dialog.verifyPassword->setText(QString::fromUtf8(s.verify));
            dialog.verifyPassword->setFocus();
            QTest::keyClick(dialog.verifyPassword, Qt::Key_Return);
            if (dialog.isShownModally()) QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        form->control<QAction>("passwordMenuItem")->trigger();
        EXPECT_EQ(messages(), s.shown);
        // Without a password the old-password line is hidden and the dialog is 48 pixels lower.
        EXPECT_EQ(oldShown, !before.empty());
        EXPECT_EQ(height, before.empty() ? 342 - 48 : 342);
        EXPECT_EQ(newTop, before.empty() ? 128 - 48 : 128);
        db.rollback();
        const std::string after = storedPassword();
        if (!s.stored) {
            EXPECT_EQ(after, before);
        } else if (std::string(s.fresh).empty()) {
            EXPECT_EQ(after, "");
        } else {
            EXPECT_NE(after, before);
            EXPECT_TRUE(verifyLoginPassword(QString::fromUtf8(s.fresh), after));
        }
    }
}

TEST_F(MainFormTest, WindowShowsTheBooksAndKeepsItsWorkbook) {
    registerAll();
    BooksFolder folder("Shown");
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    EXPECT_EQ(form->companyName->text(), "示範有限公司");
    EXPECT_EQ(form->sTitleBar1->items().value(0), "會計系統 (總帳版)");
    EXPECT_FALSE(form->hotkeyPanel->isVisible());
    EXPECT_FALSE(form->inventoryMenu->menuAction()->isVisible());
    EXPECT_EQ(form->size(), QSize(900, 640));
    const QString png = testOutputFolder("app") + "/TMainForm.png";
    ASSERT_TRUE(renderToPng(*form, png));
    // The function keys' "F1" in the program's one sans family, their Chinese in the CJK font.
    for (const char* name : {"helpButton", "exitButton"}) {
        auto* button = form->findChild<QWidget*>(name);
        ASSERT_NE(button, nullptr) << name;
        QStringList latin = familiesDrawing("F1 F12 Esc", button->font());
        QStringList chinese = familiesDrawing(QString::fromUtf8("說明離開"), button->font());
        for (QStringList* list : {&latin, &chinese})
            for (QString& family : *list) family = family.toLower();
        EXPECT_EQ(latin, QStringList{QString::fromLatin1(report::kLatinFamily).toLower()}) << name;
        EXPECT_EQ(chinese, QStringList{QString::fromLatin1(report::kCjkFamily).toLower()}) << name;
    }

    // The about box names the program and the books' file.
    VclForm::pushModalScript([&](VclForm& box) {
        EXPECT_EQ(box.findChild<QLabel*>("title")->text(), form->caption());
        EXPECT_TRUE(box.findChild<QLabel*>("fileName")->text().endsWith(folder.name() + ".orv"));
        renderToPng(box, testOutputFolder("app") + "/TAboutBox.png");
        box.setModalResult(mrOk);
    });
    form->control<QAction>("about")->trigger();

    dialogs.answerYes();
    form->close();
    const QString workbook = langScope.workbook("TMainForm");
    form.reset();
    const std::vector<QStringList> rows = xlrdRows(workbook);
    QStringList keys;
    QStringList components;
    bool companyRow = false;
    for (const QStringList& row : rows) {
        if (row.value(0) == "STRING") keys << row.value(1);
        else components << row.value(1);
        if (row.value(1) == "companyName") companyRow = row.value(3) == "示範有限公司";
    }
    EXPECT_EQ(keys, (QStringList{"0", "1", "2", "3", "4", "5", "7", "8", "9", "10", "11"}));
    EXPECT_TRUE(companyRow);
    // Each caption has its own row: a menu and one of its items never share a name.
    EXPECT_EQ(components.size(), QSet<QString>(components.begin(), components.end()).size()) << components.join(' ').toStdString();
    EXPECT_TRUE(components.contains("helpMenu") && components.contains("helpMenuItem"));
}

TEST_F(MainFormTest, CompanyNameOfExistingBooksComesFromTheWorkbook) {
    BooksFolder folder("Company");
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    dialogs.answerYes();
    form->close();
    form.reset();
    db.close();
    // The translator's column D holds the company's name; a long one is shown smaller.
    const std::vector<QStringList> rows = xlrdRows(langScope.workbook("TMainForm"));
    int row = -1;
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].value(1) == "companyName") row = int(r);
    ASSERT_GE(row, 0);
    const QString longName = QString("長") .repeated(31);
    xlwtSetColumnD(langScope.workbook("TMainForm"), {{row, longName}});
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    EXPECT_EQ(form->companyName->text(), longName);
    EXPECT_EQ(form->companyName->font().pixelSize(), 20);
}

// The program's style (shell/main.cpp sets it) draws the ready main window pixel for pixel as Fusion does.
TEST_F(MainFormTest, TheProgramsStyleDrawsTheWindowAsFusion) {
    registerAll();
    BooksFolder folder("Styled");
    const QString previous = QApplication::style()->name();
    QImage pictures[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 0) QApplication::setStyle(QStyleFactory::create("Fusion"));
        else QApplication::setStyle(new ProgramStyle);
        ASSERT_NO_FATAL_FAILURE(startBooks(folder));
        pictures[i] = form->grab().toImage();
        dialogs.answerYes();
        form->close();
        form.reset();
        db.close();
    }
    QApplication::setStyle(QStyleFactory::create(previous));
    EXPECT_EQ(pictures[0].size(), QSize(900, 640));
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the program's style draws the main window differently";
}

// The hidden memo `lang` keeps the message texts: it has its row in the workbook (class "TMemo", its lines as
// the designed caption), takes a translator's column D as its text (through the 8-bit text of its class) and
// keeps it when the workbook is written again; it builds no editor while it stays hidden.
TEST_F(MainFormTest, TheMessageMemoIsReadAndTranslatedFromTheWorkbook) {
    BooksFolder folder("Memo");
    makeForm(folder);
    const QString defaults = form->lang->toPlainText();
    EXPECT_EQ(defaults.split('\n').size(), 11);
    EXPECT_TRUE(defaults.startsWith(QString::fromUtf8("會計系統 (總帳版)\n資料庫開啟錯誤.\n"))) << defaults.toStdString();
    EXPECT_EQ(captionOf(form->lang), defaults);
    EXPECT_FALSE(form->lang->isVisibleTo(form.get()));
    form.reset();

    const QString workbook = langScope.workbook("TMainForm");
    std::vector<QStringList> rows = xlrdRows(workbook);
    int row = -1;
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].value(1) == "lang") row = int(r);
    ASSERT_GE(row, 0);
    EXPECT_EQ(rows[size_t(row)].value(0), "TMemo");
    EXPECT_EQ(rows[size_t(row)].value(2), defaults);
    EXPECT_EQ(rows[size_t(row)].value(3), defaults);

    // A translation, with a character Big5 lacks (the memo's class is 8-bit: it becomes "?").
    const QString translated = QString::fromUtf8("Accounting\r\n資料庫錯誤\nsnow ☃ man");
    xlwtSetColumnD(workbook, {{row, translated}});
    makeForm(folder);
    EXPECT_EQ(form->lang->toPlainText(), QString::fromUtf8("Accounting\n資料庫錯誤\nsnow ? man"));
    EXPECT_FALSE(form->lang->editorBuilt());
    // A new message key makes the workbook be written again: the memo's row keeps its translation.
    form->translateText("memo-test", "a new key");
    form.reset();
    rows = xlrdRows(workbook);
    ASSERT_GT(rows.size(), size_t(row));
    EXPECT_EQ(rows[size_t(row)].value(1), "lang");
    EXPECT_EQ(rows[size_t(row)].value(2), defaults);
    EXPECT_EQ(rows[size_t(row)].value(3), QString::fromUtf8("Accounting\n資料庫錯誤\nsnow ? man"));
}

}  // namespace

// The daily backup runs once the books are open and the window is ready, on the shown window, once per start;
// the start-up itself never waits for it (a due backup shows its progress above the ready window).
TEST_F(MainFormTest, TheDailyBackupRunsOnceTheWindowIsReady) {
    registerAll();
    BooksFolder folder;
    Log atOpen;
    bool shownAtBackup = false;
    hooks.runDailyBackup = [&](QWidget* owner) {
        log.push_back("daily backup");
        shownAtBackup = owner->isVisible();
    };
    makeForm(folder);
    QObject::connect(form.get(), &TMainForm::booksOpened, [&] { atOpen = log; });
    QSignalSpy opened(form.get(), &TMainForm::booksOpened);
    QSignalSpy checked(form.get(), &TMainForm::dailyBackupChecked);
    form->show();
    ASSERT_TRUE(opened.wait(10000));
    EXPECT_TRUE(atOpen.empty()) << "the backup ran before the books were open";
    if (checked.isEmpty()) ASSERT_TRUE(checked.wait(10000));
    EXPECT_EQ(log, (Log{"daily backup"}));
    EXPECT_TRUE(shownAtBackup);
    EXPECT_EQ(checked.size(), 1);
}

// Once the window is ready and idle, the voucher numbers the first save checks are made ahead, so that the
// save finds them made.
TEST_F(MainFormTest, TheVoucherNumbersAreMadeAheadOnceTheWindowIsIdle) {
    registerAll();
    BooksFolder folder;
    const int before = VoucherNumbers::of(db).builds();
    startBooks(folder);
    for (int i = 0; i < 400 && VoucherNumbers::of(db).builds() == before; i++) QTest::qWait(50);
    ASSERT_EQ(VoucherNumbers::of(db).builds(), before + 1) << "the numbers were not made while the window was idle";
    EXPECT_FALSE(VoucherNumbers::of(db).inUse(424242));
    db.commit();
    EXPECT_EQ(VoucherNumbers::of(db).builds(), before + 1) << "the lookup built the numbers again";
}

// A modal form opened as soon as the window is ready (the voucher form would be one) does not hold the
// numbers back: they are made while it is open, inside a transaction it holds, which stays open.
TEST_F(MainFormTest, TheVoucherNumbersAreMadeUnderAModalFormToo) {
    registerAll();
    BooksFolder folder;
    const int before = VoucherNumbers::of(db).builds();
    startBooks(folder);
    QDialog modal(form.get());
    int whileOpen = before;
    bool transactionKept = false;
    QTimer::singleShot(0, &modal, [&] {
        dbCursor<AccCat> held;  // the form's transaction
        held.selectAll();
        for (int i = 0; i < 400 && VoucherNumbers::of(db).builds() == before; i++) QTest::qWait(50);
        whileOpen = VoucherNumbers::of(db).builds();
        transactionKept = held.selectedCount() > 0;
        db.commit();
        modal.accept();
    });
    modal.exec();
    EXPECT_EQ(whileOpen, before + 1) << "the numbers waited for the modal form";
    EXPECT_TRUE(transactionKept);
}

// The program's own backup hooks on the program's database: start-up checks the daily backup (off in new books),
// the check after F3's form closes writes today's archive once, and a confirmed close writes the exit archive.
TEST_F(MainFormTest, TheProgramsBackupHooksRunDailyOnceAndOnExit) {
    registerAll();
    FormFactory program;
    registerExchangeForms(program);
    hooks.runDailyBackup = bookHooks().runDailyBackup;
    hooks.runExitBackup = bookHooks().runExitBackup;
    booksDb = &mainDatabase();
    BooksFolder folder;
    ASSERT_NO_FATAL_FAILURE(startBooks(folder));
    const QDir data(folder.db());
    const QStringList archives = {QStringLiteral("*.obf")};
    EXPECT_TRUE(data.entryList(archives, QDir::Files).isEmpty());  // new books: automatic backups off
    {
        dbCursor<BackupRecord> record(dbCursorWritable);
        ASSERT_EQ(record.selectAll(), 1);
        record->everyday = true;
        record->everytime = true;
        record->lastBackupDate = orvexTDateTime(2025, 6, 14, 0, 0, 0);
        record.update();
    }
    mainDatabase().commit();

    VclForm::pushModalScript([](VclForm& f) { f.setModalResult(mrOk); });
    press(Qt::Key_F3);
    EXPECT_EQ(data.entryList(archives, QDir::Files), QStringList{folder.name() + "0.obf"});
    VclForm::pushModalScript([](VclForm& f) { f.setModalResult(mrOk); });
    press(Qt::Key_F3);  // the same day: no second daily archive
    EXPECT_EQ(data.entryList(archives, QDir::Files), QStringList{folder.name() + "0.obf"});

    dialogs.answerYes();
    form->close();
    EXPECT_EQ(data.entryList(archives, QDir::Files, QDir::Name),
              (QStringList{folder.name() + "0.obf", folder.name() + "1T.obf"}));
    form.reset();
    mainDatabase().rollback();
    mainDatabase().close();
}

namespace {

// What a window shows: its title, then each of its widgets in the order they were made, with its class, name,
// visibility, place and text, then each command with its text and state.
QStringList shownTexts(const QWidget& window) {
    QStringList out{window.windowTitle()};
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        QString text;
        if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
        else if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
        else if (auto* edit = qobject_cast<const QLineEdit*>(w)) text = edit->text();
        const QRect r = w->geometry();
        out << QStringLiteral("%1 %2 %3 %4,%5 %6x%7 %8")
                   .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                   .arg(w->isVisible())
                   .arg(r.x())
                   .arg(r.y())
                   .arg(r.width())
                   .arg(r.height())
                   .arg(text);
    }
    for (const QAction* a : window.findChildren<QAction*>())
        out << QStringLiteral("%1 %2 %3 %4").arg(a->objectName(), a->text()).arg(a->isEnabled()).arg(a->isVisible());
    return out;
}

QStringList gridTexts(const StringGrid& grid) {
    QStringList out;
    for (int r = 0; r < grid.rowCount(); r++)
        for (int c = 0; c < grid.colCount(); c++) out << grid.cells(c, r);
    return out;
}

}  // namespace

// The start-up makes the balance sheet's form without building a sheet on it. What the user meets is what the
// start-up that built the sheet showed: the ready window (every widget, text and pixel), the globals it set,
// the language workbooks and the books as they are stored after it, and the sheet F6 opens (empty until its
// query, then the same figures), with the books and workbooks after it. The books have vouchers and a closing,
// so that a sheet has figures to show.
TEST_F(MainFormTest, TheStartUpShowsWhatItShowedWhenItBuiltTheSheetOnItsUnshownForm) {
    registerReportForms(factory);
    booksDb = &mainDatabase();
    bookgen::BookOptions options;
    options.vouchers = 300;
    options.closings = 1;
    const bookgen::BookPlan plan = bookgen::planBooks(options);

    struct Seen {
        QImage window;
        QStringList windowTexts, globals;
        std::map<QString, QByteArray> workbooksAtStart, workbooks;
        std::string booksAtStart, books;
        QImage emptySheet;
        QStringList emptySheetTexts, sheet;
    };
    const std::function<void(QWidget*)> builtSheet = [](QWidget* owner) {
        TBalanceSheetForm form(owner, mainDatabase());
        form.buildBalanceSheet();
        mainDatabase().commit();
    };
    const std::function<void(QWidget*)> programs = bookHooks().makeBalanceSheetForm;
    ASSERT_TRUE(bool(programs));
    Seen seen[2];
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run == 0 ? "the sheet built at start-up" : "the program's start-up");
        Seen& s = seen[run];
        BooksFolder folder("Sheet");
        {
            bookgen::BooksFile books(folder.databaseFile().toStdString());
            bookgen::writeBooks(books.db(), plan);
            books.close();
        }
        hooks.makeBalanceSheetForm = run == 0 ? builtSheet : programs;
        ASSERT_NO_FATAL_FAILURE(startBooks(folder));
        s.window = form->grab().toImage();
        s.windowTexts = shownTexts(*form);
        s.windowTexts << form->sTitleBar1->items();
        s.globals << QString(CompanyName) << QString::number(DecimalPlaces)
                  << QString(DataFolder).replace(folder.working(), QStringLiteral("<folder>"));
        s.booksAtStart = bookgen::dumpBooks();
        mainDatabase().commit();
        const QDir lang(langScope.lang());
        for (const QString& name : lang.entryList(QDir::Files, QDir::Name))
            s.workbooksAtStart[name] = fileBytes(lang.filePath(name));

        VclForm::pushModalScript([&](VclForm& sheet) {
            auto* grid = sheet.findChild<StringGrid*>("grid");
            ASSERT_NE(grid, nullptr);
            s.emptySheet = sheet.grab().toImage();
            s.emptySheetTexts = shownTexts(sheet) + gridTexts(*grid);
            sheet.findChild<QAction*>("queryAction")->trigger();
            s.sheet = gridTexts(*grid);
            sheet.setModalResult(mrOk);
        });
        press(Qt::Key_F6);
        s.books = bookgen::dumpBooks();
        mainDatabase().commit();

        dialogs.answerYes();
        form->close();
        form.reset();
        mainDatabase().rollback();
        mainDatabase().close();
        for (const QString& name : lang.entryList(QDir::Files, QDir::Name)) {
            s.workbooks[name] = fileBytes(lang.filePath(name));
            ASSERT_TRUE(QFile::remove(lang.filePath(name)));
        }
    }
    // The sheet had figures to show: the accounts and the total of the assets.
    ASSERT_GT(seen[0].sheet.size(), 4 * 10);
    EXPECT_TRUE(std::any_of(seen[0].sheet.begin(), seen[0].sheet.end(),
                            [](const QString& t) { return t.contains(QRegularExpression("[1-9]")); }));
    EXPECT_TRUE(seen[0].workbooksAtStart.count("TBalanceSheetForm.xls") && seen[0].workbooks.count("TMainForm.xls"));

    EXPECT_TRUE(seen[0].window == seen[1].window) << "the ready window is drawn differently";
    EXPECT_EQ(seen[0].windowTexts, seen[1].windowTexts);
    EXPECT_EQ(seen[0].globals, seen[1].globals);
    EXPECT_EQ(seen[0].workbooksAtStart, seen[1].workbooksAtStart);
    EXPECT_EQ(seen[0].booksAtStart, seen[1].booksAtStart);
    EXPECT_EQ(seen[0].workbooks, seen[1].workbooks);
    EXPECT_EQ(seen[0].books, seen[1].books);
    EXPECT_TRUE(seen[0].emptySheet == seen[1].emptySheet) << "F6's sheet is drawn differently before its query";
    EXPECT_EQ(seen[0].emptySheetTexts, seen[1].emptySheetTexts);
    EXPECT_EQ(seen[0].sheet, seen[1].sheet);
}
