// The platform's file dialogs open large enough for their detail columns.
#include "filechooser.h"

#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

TEST(FileChooser, DialogsOpenInTheDetailViewWithRoomForTheirColumns) {
    for (QFileDialog::AcceptMode mode : {QFileDialog::AcceptOpen, QFileDialog::AcceptSave}) {
        SCOPED_TRACE(mode);
        QFileDialog dialog(nullptr, "choose", QString(), "Text File (*.txt)");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(mode);
        const QSize before = dialog.size();
        fitFileDialog(dialog);
        EXPECT_EQ(dialog.viewMode(), QFileDialog::Detail);
        const QSize room = dialog.screen()->availableGeometry().size();
        EXPECT_EQ(dialog.size(), QSize(960, 600).boundedTo(room));
        // Larger than the size the dialog picks for itself wherever the screen allows it.
        if (room.width() >= 960) EXPECT_GT(dialog.width(), before.width());
    }
}

// Every detail column shows its texts whole in the view's font: the modification date of a file as the
// dialog writes it (the system's short date and time), and each column's title.
TEST(FileChooser, TheDetailColumnsShowTheirTextsWhole) {
    // Qt's dialog keeps the widths of its last detail view in the user's settings and starts from them: from
    // its own defaults here.
    QSettings(QSettings::UserScope, "QtProject").remove("FileDialog/treeViewHeader");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.path() + "/books.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QFileDialog dialog(nullptr, "choose", folder.path(), "Text File (*.txt)");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    fitFileDialog(dialog);
    dialog.show();
    auto* view = dialog.findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    ASSERT_NE(model, nullptr);
    QModelIndex name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (name = model->index(file.fileName())).isValid(); }, 5000));
    const QFontMetrics metrics(view->font());
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    QHeaderView* header = view->header();
    for (int column = 1; column < 4; column++) {
        const QString text = model->index(name.row(), column, name.parent()).data().toString();
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.isEmpty());
        EXPECT_LE(metrics.horizontalAdvance(text) + 2 * margin, header->sectionSize(column));
        EXPECT_LE(header->sectionSizeHint(column), header->sectionSize(column)) << "its title";
    }
    // The name column takes the room the others leave.
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
    dialog.hide();
}
