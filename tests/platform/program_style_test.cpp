// The program's style: Fusion, whose extension-button icons it hands out unread, drawing the same pictures.
#include "program_style.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>

#include <memory>

#include <gtest/gtest.h>

namespace {

// Paints the icon through QIcon::paint onto a transparent image of the given size and returns it,
// so that two icons can be compared by what reaches a painter, a different route from asking each
// for its pixmap.
QImage drawn(const QIcon& icon, QSize size, QIcon::Mode mode) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size and a format starts with undefined pixels; without the fill,
    // places the icon leaves bare could differ between two equal icons.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(0, 0), size), Qt::AlignCenter, mode);
    return image;
}

TEST(ProgramStyleTest, ExtensionIconsDrawAsFusionsInBothDirections) {
    ProgramStyle program;
    // The factory hands over ownership and returns null for a style it can't make, hence the
    // assertion before any use.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    ASSERT_NE(fusion, nullptr);
    EXPECT_EQ(program.baseStyle()->name().toLower(), "fusion");
    for (const QStyle::StandardPixmap which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            QStyleOption option;
            // Both styles get the same option, so the direction under test comes from here and not
            // from the application.
            option.direction = direction;
            const QIcon ours = program.standardIcon(which, &option);
            const QIcon theirs = fusion->standardIcon(which, &option);
            // A null reference icon would let the comparisons below pass on empty pictures.
            ASSERT_FALSE(theirs.isNull());
            EXPECT_FALSE(ours.isNull());
            // List equality also checks the order of the sizes.
            EXPECT_EQ(ours.availableSizes(), theirs.availableSizes());
            for (const QSize size : {QSize(8, 16), QSize(16, 32), QSize(16, 16), QSize(12, 12)}) {
                EXPECT_EQ(ours.actualSize(size), theirs.actualSize(size));
                // QImage equality covers size and format as well as pixels.
                EXPECT_EQ(ours.pixmap(size).toImage(), theirs.pixmap(size).toImage()) << which << " " << direction;
                EXPECT_EQ(ours.pixmap(size, QIcon::Disabled).toImage(), theirs.pixmap(size, QIcon::Disabled).toImage());
                EXPECT_EQ(drawn(ours, size, QIcon::Normal), drawn(theirs, size, QIcon::Normal)) << size.width() << "x" << size.height();
            }
            // A copy of the icon draws the same.
            const QIcon copy = ours;
            EXPECT_EQ(copy.pixmap(QSize(16, 32)).toImage(), theirs.pixmap(QSize(16, 32)).toImage());
        }
    }
    // Without an option the application's direction counts, as for the base style.
    EXPECT_EQ(program.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(QSize(8, 16)).toImage(),
              fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(QSize(8, 16)).toImage());
    // Other icons are Fusion's.
    EXPECT_EQ(program.standardIcon(QStyle::SP_MessageBoxWarning).pixmap(QSize(32, 32)).toImage(),
              fusion->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(QSize(32, 32)).toImage());
}

}  // namespace
