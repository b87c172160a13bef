// The program's widget style: Fusion, with the icons that only a rare case shows made when first drawn.
//
// A menu bar makes its extension button (the "more menus" arrow of a bar too narrow for its menus) when it is
// built, and Fusion's icon for it is read from image files, which loads the image format plugins: some
// milliseconds of every start-up for a button the main window never shows. The style hands out that icon
// (and the vertical one of tool bars) as one that reads its images on first use; drawn, it is Fusion's own.
// GUI thread only.
#pragma once

#include <QProxyStyle>

class ProgramStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Fusion, or `base` when given (the style takes it over).
    explicit ProgramStyle(QStyle* base = nullptr);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
