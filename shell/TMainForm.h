// TMainForm: the main window. Its first showing starts the books; afterwards it is a launcher of twelve
// function-key commands, two hidden ones and a menu, each creating one form on demand through the form
// factory, showing it modally and freeing it. Closing it asks the close question, hides it, runs the on-exit
// backup check and ends the program (closed() is emitted; main quits its loop on it).
//
// The rules of start-up live in StartupService, the password checks in password_hash.h and
// command_password.h; the form shows what they return. Its seams: the database, the form factory, the hooks
// of the other parts, the shell opener, the working folder, the settings file and the login prompt; the
// shared dialogs are the program's replaceable ones. GUI thread only.
#pragma once

#include "book_hooks.h"
#include "startup.h"
#include "TSForm.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QMenuBar;
class QTimer;
class FormFactory;
class ShellOpener;
class TLoginForm;
struct FormRequest;

class TMainForm : public TSForm {
    Q_OBJECT
public:
    struct Seams {
        orvex::orvexDatabase* db = nullptr;  // default: mainDatabase()
        const FormFactory* factory = nullptr;  // default: FormFactory::program()
        ShellOpener* shell = nullptr;          // default: the desktop's
        std::optional<BookHooks> hooks;        // default: bookHooks() as they stand when the books start
        QString workingFolder;                 // default: the current directory
        QString settingsPath;                  // default: SettingsFile::defaultPath()
        std::function<std::optional<QString>()> askLogin;  // default: TLoginForm
        std::function<void(int step)> beforeStep;           // test seam of start-up
        BooksOpenAhead* openAhead = nullptr;  // the open begun ahead (shell/early_start.h); none: opened here
    };

    explicit TMainForm(QWidget* owner = nullptr);
    TMainForm(QWidget* owner, Seams seams);
    ~TMainForm() override;

    // Start-up of the books (runs once, right after the first showing).
    void FormShow();
    // The close sequence; false when the close is cancelled.
    bool FormClose();
    void exitTimerTimer();
    void FormResize();

    void helpActionExecute();
    void accCatActionExecute();
    void addGLActionExecute();
    void glActionExecute();
    void trialBalanceActionExecute();
    void bsActionExecute();
    void plActionExecute();
    void yearEndActionExecute();
    void analyseActionExecute();
    void backupActionExecute();
    void quickActionExecute();
    void exitActionExecute();
    void sampleActionExecute();
    void resetActionExecute();
    void balanceActionExecute();
    void passwordMenuItemClick();
    void detailReportClick();
    void generalLedgerReportClick();
    void N2Click();
    void aboutClick();

    // Ends the program as the exit timer does, closing open modal forms as their close box would (SIGTERM,
    // SIGINT).
    void requestExit();

    StartupService::Outcome startupOutcome() const { return outcome_; }
    bool booksReady() const { return outcome_ == StartupService::Outcome::Ready; }
    const BooksPaths& paths() const { return paths_; }

    bool closeWithoutAsking = false;
    QTimer* exitTimer;
    QLabel* companyName;
    TitleBar* sTitleBar1;
    Panel* hotkeyPanel;
    Panel* hotkeyCenterPanel;
    QMenuBar* MainMenu1;
    QMenu* inventoryMenu;
    QMenu* receiableMenu;
    QMenu* payableMenu;
    LazyMemo* lang;  // hidden: it keeps the message texts and builds no editor

signals:
    // Start-up reached the books (committed).
    void booksOpened();
    // The daily backup that follows the ready window was checked (and made when due, or failed).
    void dailyBackupChecked();
    // The window closed for good.
    void closed();

protected:
    void formShow() override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Runs a command's form: built by the factory, committed before and/or after its modal showing, freed.
    enum CommitPoint { noCommit = 0, commitBeforeShow = 1, commitAfterShow = 2 };
    void runForm(const char* className, int commits, const FormRequest& request);
    void runDailyBackup();
    // One step of making the voucher numbers ahead (see VoucherNumbers::buildStep) while the window is idle;
    // sets the next one off until they are made.
    void buildVoucherNumbersStep();
    void disableMissingCommands();
    std::optional<QString> showLoginForm();

    orvex::orvexDatabase* db_;
    const FormFactory* factory_;
    ShellOpener* shell_;
    Seams seams_;
    BooksPaths paths_;
    BookHooks hooks_;
    StartupService::Outcome outcome_ = StartupService::Outcome::Failed;
    bool started_ = false;
    QTimer* numbersTimer_ = nullptr;
    int stepsUnreleased_ = 0;  // steps since the pages they read were last given back
    std::unique_ptr<TLoginForm> loginForm_;
};
