// The platform's file dialogs behind the FileChooser seam.
#include "filechooser.h"

#include "modal_dialog.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {

class DialogChooser : public FileChooser {
public:
    QString saveFileName(QWidget* owner, const QString& caption, const QString& filter,
                         const QString& defaultSuffix) override {
        QFileDialog dialog(owner, caption, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setDefaultSuffix(defaultSuffix);
        fitFileDialog(dialog);
        if (execModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().front();
    }
    QString openFileName(QWidget* owner, const QString& caption, const QString& filter) override {
        QFileDialog dialog(owner, caption, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        fitFileDialog(dialog);
        if (execModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().front();
    }
};

FileChooser* current = nullptr;

// Room for the name column and the size, type and date columns beside it.
constexpr int kFileDialogWidth = 960;
constexpr int kFileDialogHeight = 600;

}  // namespace

FileChooser& fileChooser() {
    static DialogChooser platform;
    return current ? *current : platform;
}

void setFileChooser(FileChooser* chooser) { current = chooser; }

void fitFileDialog(QFileDialog& dialog) {
    dialog.setViewMode(QFileDialog::Detail);
    QSize size(kFileDialogWidth, kFileDialogHeight);
    const QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) size = size.boundedTo(screen->availableGeometry().size());
    dialog.resize(size);
}

ScriptedFileChooser::ScriptedFileChooser() : previous_(current) { current = this; }
ScriptedFileChooser::~ScriptedFileChooser() { current = previous_; }

QString ScriptedFileChooser::next() {
    if (answers_.empty()) return {};
    QString a = answers_.front();
    answers_.pop_front();
    return a;
}

QString ScriptedFileChooser::saveFileName(QWidget*, const QString& caption, const QString& filter,
                                          const QString& defaultSuffix) {
    questions.push_back({QStringLiteral("save"), caption, filter, defaultSuffix});
    return next();
}

QString ScriptedFileChooser::openFileName(QWidget*, const QString& caption, const QString& filter) {
    questions.push_back({QStringLiteral("open"), caption, filter, {}});
    return next();
}
