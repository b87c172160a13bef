// The peer of the whole-process start-up benchmark: a bare Qt window with one label, started the way the
// program is. Once its window was first shown and the event loop turned (as the program's main window starts
// its books), it writes "bare window: shown" to standard error; once its first paint has ended and the event
// loop turned, the label on the screen, "bare window: ready". It ends on SIGTERM.
#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

class Window : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    void showEvent(QShowEvent* e) override {
        QLabel::showEvent(e);
        if (shown_) return;
        shown_ = true;
        QTimer::singleShot(0, this, [] { say("bare window: shown\n"); });
    }
    void paintEvent(QPaintEvent* e) override {
        QLabel::paintEvent(e);
        if (painted_) return;
        painted_ = true;
        QTimer::singleShot(0, this, [] { say("bare window: ready\n"); });
    }

  private:
    static void say(const char* line) {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
    bool shown_ = false;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create("Fusion"));
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    Window window(QString::fromUtf8("會計系統"));
    window.resize(800, 600);
    window.show();
    return app.exec();
}
