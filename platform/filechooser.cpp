// The platform's file dialogs behind the FileChooser seam.
#include "filechooser.h"

#include "modal_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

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

namespace {

// The widest date the detail view writes, as the file system model writes it (the system locale's short
// date and time).
QString widestDate(const QFontMetrics& metrics) {
    QString widest;
    for (int month = 1; month <= 12; month++) {
        const QString text = QLocale::system().toString(QDateTime(QDate(2888, month, 28), QTime(23, 59, 59)),
                                                        QLocale::ShortFormat);
        if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest)) widest = text;
    }
    return widest;
}

// The widest type the detail view writes for the files the program reads and writes, or for a folder.
QString widestType(const QFontMetrics& metrics) {
    QString widest = QFileIconProvider().type(QFileInfo(QDir::tempPath()));
    const QMimeDatabase types;
    for (const char* ending : {"xls", "csv", "htm", "doc", "jpg", "txt", "pdf", "obf", "fr3"}) {
        const QString text =
            types.mimeTypeForFile(QStringLiteral("f.") + QLatin1String(ending), QMimeDatabase::MatchExtension)
                .comment();
        if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest)) widest = text;
    }
    return widest;
}

// The dialog's detail columns as wide as their titles and their texts need in the view's font (the dialog's
// own widths come from a short American date and a few letters in a Latin font): a size, the type of the
// program's files, a date; the name column takes the rest.
void fitDetailColumns(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) return;
    QHeaderView* header = view->header();
    if (header->count() < 4) return;
    const QFontMetrics metrics(view->font());
    const int room = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) +
                     metrics.averageCharWidth();
    const QString widest[] = {QString(),
                              QLocale::system().formattedDataSize(1023 * 1024 * 1024 + 1023 * 1024),
                              widestType(metrics), widestDate(metrics)};
    for (int column = 1; column < 4; column++) {
        const int text = metrics.horizontalAdvance(widest[column]) + room;
        header->resizeSection(column,
                              std::max({header->sectionSize(column), header->sectionSizeHint(column), text}));
    }
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

}  // namespace

void fitFileDialog(QFileDialog& dialog) {
    dialog.setViewMode(QFileDialog::Detail);
    QSize size(kFileDialogWidth, kFileDialogHeight);
    const QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) size = size.boundedTo(screen->availableGeometry().size());
    dialog.resize(size);
    fitDetailColumns(dialog);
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
