#include "long_work.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QWidget>

LongWork::LongWork(QWidget* owner, QString label)
    : owner_(owner), label_(std::move(label)), started_(std::chrono::steady_clock::now()) {
    qApp->installEventFilter(this);
}

LongWork::~LongWork() {
    qApp->removeEventFilter(this);
    delete dialog_;
}

bool LongWork::report(int64_t done, int64_t total) {
    // Reports may come often: the events are seen a few dozen times a second.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastEvents_ < kEventsEvery) return !cancelled_;
    lastEvents_ = now;
    if (!dialog_ && now - started_ >= kShowAfter) {
        dialog_ = new QProgressDialog(label_, QStringLiteral("取消 Esc"), 0, 1000, owner_);
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setMinimumDuration(0);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        QObject::connect(dialog_, &QProgressDialog::canceled, this, [this] { cancelled_ = true; });
        dialog_->show();
    }
    if (dialog_) dialog_->setValue(total > 0 ? int(std::min<int64_t>(done, total) * 1000 / total) : 0);
    QCoreApplication::processEvents();
    return !cancelled_;
}

bool LongWork::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken, so that no shortcut (the form's Esc and F-keys) fires: the key comes as a key press.
        event->accept();
        return true;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancelled_ = true;
            return true;
        }
        [[fallthrough]];
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::Close: {
        // The dialog's own button still works; the rest of the program waits.
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool inDialog = dialog_ && widget && (widget == dialog_ || dialog_->isAncestorOf(widget));
        if (event->type() == QEvent::Close && !inDialog) {
            event->ignore();
            return true;
        }
        return !inDialog;
    }
    default:
        return false;
    }
}
