// The platform's file dialogs open large enough for their detail columns.
#include "filechooser.h"

#include <QFileDialog>
#include <QScreen>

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
