// Start-up of the books: finding, opening, upgrading or setting up the data set of the working folder.
//
// The working folder names the data set: its last path component is the instance name, which is also the
// database name given to the engine and the base name of the file "<working folder>/db/<name>.orv" ("Vorlix"
// at "/"). Older layouts are moved into place first: "<working folder>/Vorlix.orv", then
// "<working folder>/<name>.orv" and, failing those, the first "*.orv" of the working folder in byte order
// become the database file when it does not exist yet; a rename never replaces a file. The "db" folder is
// never created.
//
// StartupService runs the whole sequence without widgets: the main window calls it from its first showing
// and shows what it reports. Its seams: the login prompt, the message keys (the main window's translateText),
// the shell opener and the hooks of the other parts; the shared dialogs and the clock are the program's
// replaceable ones (ScriptedDialogs, ScopedClock). Messages are shown with showInfo owned by `owner`.
//
// Everything it changes stays in one transaction until the commit at its end: a failure, a thrown exception
// or a cancelled login rolls back, so the file is as it was. A refused open, and an engine error met while the
// books are read at start-up (damage), show the open-failure message (key "1") with the engine's reason.
// GUI thread only.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "book_hooks.h"
#include "datetime.h"
#include "orvex.h"

class QWidget;
class ShellOpener;
struct Config;
struct AccValue;

// The folders and names that follow from a working folder.
struct BooksPaths {
    QString workingFolder;  // absolute, without a trailing '/' except at "/"
    QString instanceName;   // last component, or "Vorlix" at "/"
    QString langFolder;     // "<working folder>/lang" ("/lang" at "/")
    QString dataFolder;     // "<working folder>/db" ("/db" at "/")
    QString databaseFile;   // "<data folder>/<instance name>.orv"

    static BooksPaths forFolder(const QString& workingFolder);
};

// Moves an older database file into place (see above). Returns a line per rename done, for the log.
std::vector<QString> migrateDatabaseFile(const BooksPaths& paths);

// One upgrade step: when Config.version is below `number`, the version is set to it and stored, then
// `change` runs on the books (null: the step changes nothing). `now` is the clock's reading at start-up.
struct UpgradeStep {
    int number;
    void (*change)(const orvexTDateTime& now);
};
// The steps in ascending order; the last one's number is the version of new books.
const std::vector<UpgradeStep>& upgradeSteps();
int currentBooksVersion();

// The settings record that new books get (and books found without one): next voucher number
// `nextVoucher`, the books starting on 1 April of the year before `now`.
AccValue defaultAccValue(const orvexTDateTime& now, int32_t nextVoucher);

// The open of the books: the engine may drop stored fields the record types no longer declare, the engine's
// root path is the data folder, an older file is moved into place, and the file is opened on `db` with an
// infinite lock wait and no delayed commit; then the pages of the file that the open mapped are given back.
// `reason` is the engine's reason for a refused open (its error 4 or exception), empty when it gave none. Any
// thread, while no other thread uses `db`; other exceptions than the engine's pass through. A working folder
// whose name did not decode (not valid UTF-8: U+FFFD in its name and no folder of that name) is refused with
// that reason before anything is touched.
struct BooksOpened {
    bool opened = false;
    std::string reason;
};
BooksOpened openBooks(orvex::orvexDatabase& db, const BooksPaths& paths);

// The open of the books begun ahead, on another thread, before the main window was built (shell/early_start.h).
// StartupService::run calls finish() where it would open the books: it waits for that thread, which has ended
// its use of the database when finish returns, and takes its outcome (or rethrows what escaped it). Before the
// balance sheet, beforeBalanceSheet tells whether this start-up has changed the books since (steps run, new
// books, a settings record added); ended() comes last, on every road out of run. GUI thread.
class BooksOpenAhead {
public:
    virtual ~BooksOpenAhead() = default;
    virtual BooksOpened finish() = 0;
    virtual void beforeBalanceSheet(bool booksChanged) = 0;
    virtual void ended() = 0;
};

class StartupService {
public:
    enum class Outcome {
        Ready,           // books open, upgraded or set up, committed
        Failed,          // a message was shown; the program ends without the close question
        LoginCancelled,  // the login prompt was closed; nothing changed
    };

    struct Seams {
        // The main window's message texts by key.
        std::function<QString(const QString& key, const QString& defaultText)> translate;
        // Shows the login prompt; the typed text, or nothing when it was closed without OK.
        std::function<std::optional<QString>()> askLogin;
        ShellOpener* shell = nullptr;
        BookHooks hooks;
        // Test seam: called with each upgrade step's number before its change.
        std::function<void(int step)> beforeStep;
        // The open begun ahead on another thread; none: run opens the books itself.
        BooksOpenAhead* openAhead = nullptr;
    };

    StartupService(orvex::orvexDatabase& db, Seams seams, QWidget* owner = nullptr);

    // Runs the start-up for the books of `paths`. `companyCaption` is the company label's text after the
    // language workbook was applied: the company name of existing books.
    Outcome run(const BooksPaths& paths, const QString& companyCaption);

    // After run: whether new books were set up, the company name, the decimals of amounts (-1 when the
    // books have no settings record), the steps that ran, and the reason of a failure.
    bool newBooks() const { return newBooks_; }
    const QString& companyName() const { return companyName_; }
    int decimalPlaces() const { return decimals_; }
    const std::vector<int>& stepsRun() const { return stepsRun_; }
    const QString& failure() const { return failure_; }

private:
    Outcome runSteps(const BooksPaths& paths, const QString& companyCaption);
    bool openDatabase(const BooksPaths& paths);
    bool login(const std::string& stored);
    // Runs the upgrade steps the books' version calls for, after adding the default settings record when
    // there is none; true when it added one.
    bool upgrade(Config& config, orvex::dbCursor<Config>& cursor, const orvexTDateTime& now);
    void setUpNewBooks(const BooksPaths& paths, const orvexTDateTime& now);
    void fail(const QString& message);
    // The open-failure message (key "1") with the engine's reason on a second line when there is one.
    QString openFailure(const char* reason) const;
    QString text(const char* key, const char* defaultText) const;

    orvex::orvexDatabase& db_;
    Seams seams_;
    QWidget* owner_;
    bool newBooks_ = false;
    QString companyName_;
    int decimals_ = -1;
    std::vector<int> stepsRun_;
    QString failure_;
};
