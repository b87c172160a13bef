// Long work done on the GUI thread in steps, with the window repainting meanwhile: the work reports its
// steps, and each report processes the pending events (paints, timers), shows a progress dialog over the
// owner once the work has taken a moment, and answers whether to go on. Esc (anywhere in the program) or the
// dialog's cancel button cancels; every other key press and mouse input outside the dialog is swallowed
// while the work runs, so nothing else starts on the way (no command, no closing of the form).
// GUI thread only; one at a time.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

class QProgressDialog;
class QWidget;

class LongWork : public QObject {
public:
    LongWork(QWidget* owner, QString label);
    ~LongWork() override;

    // Reports `done` of `total` steps; false once cancelled.
    bool report(int64_t done, int64_t total);
    bool cancelled() const { return cancelled_; }
    // report() as a callable, for rules that take a progress function.
    std::function<bool(int64_t, int64_t)> progress() {
        return [this](int64_t done, int64_t total) { return report(done, total); };
    }

    // After how long the dialog shows.
    static constexpr std::chrono::milliseconds kShowAfter{400};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> owner_;
    QString label_;
    QPointer<QProgressDialog> dialog_;
    static constexpr std::chrono::milliseconds kEventsEvery{30};
    std::chrono::steady_clock::time_point started_, lastEvents_;
    bool cancelled_ = false;
};
