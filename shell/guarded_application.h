// The application object of the program, with the last guard of the event loop.
//
// Every command handler runs inside its form's guard (VclForm::handlerGuard), which rolls back and shows the
// message. An exception that gets past every such guard reaches notify(): it is written to standard error,
// `onEscape` runs (the program rolls back the open transaction there) and the event loop ends with exit code 1.
// GUI thread only.
#pragma once

#include <QApplication>

#include <functional>

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Whether an exception escaped every handler.
    bool escaped() const { return escaped_; }
    std::function<void()> onEscape;

private:
    void escape(const char* what);
    bool escaped_ = false;
};
