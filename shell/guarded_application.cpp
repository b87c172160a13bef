/*
 * Wraps event delivery in a catch-all, so that a throwing handler becomes a logged line, a set
 * flag, one call of the hook and a request to leave the event loop.
 */
#include "guarded_application.h"

#include <cstdio>
#include <exception>

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        escape(e.what());
    } catch (...) {
        escape("unknown exception");
    }
    return false;
}

void GuardedApplication::escape(const char* what) {
    std::fprintf(stderr, "vorlix: unhandled exception: %s\n", what);
    std::fflush(stderr);
    // Set before the hook runs, so escaped() holds even when the hook throws.
    escaped_ = true;
    if (onEscape) {
        try {
            onEscape();
        } catch (...) {
            std::fputs("vorlix: the rollback after it failed too\n", stderr);
        }
    }
    QCoreApplication::exit(1);
}
