// The program entry: one instance per working folder name, the main window, and a clean end on every road.
//
// The working folder's last component names the instance and the data set ("Vorlix" at "/"). A second start
// of the same name wakes the running one and ends with exit code 0, touching no file. SIGTERM and SIGINT end
// the program as the main window's exit timer does. After the event loop the open transaction is rolled back
// and the database closed, so the next start finds what was last committed. Exit code 0, or 1 when an
// exception escaped every handler.
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include <fontconfig/fontconfig.h>
#include <sys/socket.h>
#include <unistd.h>

#include "codepage.h"
#include "command_password.h"
#include "early_start.h"
#include "form_factory.h"
#include "guarded_application.h"
#include "TMainForm.h"
#include "main_database.h"
#include "program_style.h"
#include "records.h"
#include "settings_command.h"
#include "settings_file.h"
#include "single_instance.h"
#include "startup.h"
#include "startup_trace.h"
#include "TSForm.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// With the start-up trace on: notes "main window painted" once the first paint of the main window after its
// books opened has ended, the moment its user sees it ready. Watches every event of the application until
// then, and nothing after.
class ReadyPaintTrace : public QObject {
  public:
    explicit ReadyPaintTrace(TMainForm& window) : window_(window) {
        QObject::connect(&window, &TMainForm::booksOpened, this, [this] {
            if (noted_) return;
            QCoreApplication::instance()->installEventFilter(this);
        });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || noted_) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->window() != &window_) return false;
        noted_ = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // The paint of the whole window and its flush to the screen end before the event loop turns again.
        QTimer::singleShot(0, this, [] { startupTrace("main window painted"); });
        return false;
    }

  private:
    TMainForm& window_;
    bool noted_ = false;
};

void closeDatabase() {
    orvex::orvexDatabase& db = mainDatabase();
    if (!db.isOpen()) return;
    try {
        db.rollback();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlix: rollback at exit failed: %s\n", e.what());
    }
    try {
        db.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlix: close failed: %s\n", e.what());
    }
}

int run(int argc, char** argv) {
    startupTrace("main");
    // Settings commands and the single-instance check come before the application object: they need no
    // window system, and a second start must touch nothing.
    if (argc > 1) {
        QStringList arguments;
        for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
        if (const std::optional<int> code = runSettingsCommand(arguments, STDIN_FILENO, stderr)) return *code;
        const std::string first = argv[1];
        if (first == "--set-command-password" && argc == 2)
            return setCommandPasswordCommand(STDIN_FILENO, stderr, SettingsFile::defaultPath());
        if (first.rfind("--set-command-password=", 0) == 0) {
            std::fputs("vorlix: a password is never taken from the command line; nothing stored\n", stderr);
            return 2;
        }
        std::fprintf(stderr, "usage: vorlix [--set-command-password | --set-remote-support-password]\n");
        return 2;
    }

    const BooksPaths paths = BooksPaths::forFolder(QDir::currentPath());
    std::string folder, error;
    if (!orvex::dbRuntimeFolder(folder, error)) {
        std::fprintf(stderr, "vorlix: %s\n", error.c_str());
        return 1;
    }
    SingleInstance instance(paths.instanceName, QString::fromStdString(folder));
    QString instanceError;
    if (!instance.acquire(&instanceError)) {
        const bool woke = instance.wakeRunning(2000);
        std::fprintf(stderr, woke ? "vorlix: woke the running instance \"%s\"\n"
                                  : "vorlix: an instance \"%s\" runs but did not answer\n",
                     paths.instanceName.toUtf8().constData());
        return 0;
    }

    startupTrace("instance acquired");
    // The main window's menu bar is never the desktop's (it is set so on the bar itself): no session-bus
    // query for a desktop menu bar when the bar is made.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    // The books are opened, and their voucher numbers read, on a thread of their own while this one loads the
    // window system and builds the main window; the start-up waits for it before it touches them.
    registerBookTables();
    mainDatabase();
    EarlyStart early(mainDatabase(), paths);
    // The Big5 table that every form's language workbook goes through is built once per process from the
    // system's converter (some hundred thousand conversions): on a thread of its own too.
    std::jthread big5([] { codepage::unicodeToBig5(u"\u4e00"); });
    // So is the font configuration (some fifty files parsed and the font caches mapped), which the main window
    // needs before it can lay out its first text: loaded here while the window system is set up, not on the
    // GUI thread when the window is first shown. The library takes whichever thread's configuration is ready
    // first.
    std::jthread fonts([] {
        FcInit();
        startupTrace("ahead: fonts configured");
    });

    GuardedApplication app(argc, argv);
    startupTrace("application");
    app.onEscape = [] {
        if (mainDatabase().isOpen()) mainDatabase().rollback();
    };
    app.setStyle(new ProgramStyle);  // Fusion
    app.setQuitOnLastWindowClosed(false);
    if (instanceError.isEmpty()) instance.listen(&instanceError);
    if (!instanceError.isEmpty())
        std::fprintf(stderr, "vorlix: single-instance guard: %s\n", instanceError.toUtf8().constData());

    app.setApplicationName(paths.instanceName);
    app.setApplicationDisplayName(paths.instanceName);
    LangFolder = paths.langFolder;
    RollbackHook = [] {
        if (mainDatabase().isOpen()) mainDatabase().rollback();
    };
    registerAppForms(FormFactory::program());
    registerLedgerForms(FormFactory::program());
    registerReportForms(FormFactory::program());
    registerExchangeForms(FormFactory::program());
    startupTrace("forms registered");

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    int code = 0;
    bool failedStart = false;
    {
        TMainForm::Seams seams;
        seams.openAhead = &early;
        TMainForm form(nullptr, seams);
        startupTrace("main window built");
        std::optional<ReadyPaintTrace> paintTrace;
        if (startupTraceOn()) paintTrace.emplace(form);
        QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &form, [&form] {
            char byte = 0;
            [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
            form.requestExit();
        });
        QObject::connect(&instance, &SingleInstance::wakeRequested, &form, [&form] {
            if (form.isMinimized()) form.showNormal();
            form.raise();
            form.activateWindow();
            std::fputs("vorlix: woken by a second start\n", stderr);
            std::fflush(stderr);
        });
        QObject::connect(&form, &TMainForm::closed, &app, [] { QCoreApplication::exit(0); });
        form.show();
        startupTrace("main window shown");
        code = app.exec();
        if (app.escaped()) code = 1;
        failedStart = form.startupOutcome() == StartupService::Outcome::Failed;
    }
    instance.stopListening();
    early.wait();
    // A start that failed leaves the books exactly as it found them: even a clean close would write (it marks
    // a file the program left dirty clean).
    if (!failedStart) closeDatabase();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorlix: unhandled exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vorlix: unhandled exception\n");
    }
    closeDatabase();
    return 1;
}
