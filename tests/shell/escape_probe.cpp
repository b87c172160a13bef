// Checks the event loop's last guard in a process of its own (one application object per process): an
// exception thrown from a handler that no form guards ends the loop with exit code 1 after the rollback hook
// ran, and the loop does not go on to later events. Exits 0 when all of that held.
#include <QTimer>

#include <cstdio>
#include <stdexcept>

#include "guarded_application.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    GuardedApplication app(argc, argv);
    int rollbacks = 0;
    bool laterEventRan = false;
    app.onEscape = [&] { ++rollbacks; };
    QTimer::singleShot(0, [] { throw std::runtime_error("thrown past every guard"); });
    QTimer::singleShot(500, [&] { laterEventRan = true; });
    QTimer::singleShot(2000, [] { QCoreApplication::exit(7); });  // the guard failed to end the loop
    const int code = app.exec();
    const bool ok = code == 1 && app.escaped() && rollbacks == 1 && !laterEventRan;
    std::printf("exit code %d, escaped %d, rollbacks %d, later event %d: %s\n", code, app.escaped(), rollbacks,
                laterEventRan, ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}
