// "總帳列表列印闊度設定": the dialog in which the user drags the printed column widths of the voucher list's
// journal. The opener fills `grid` with a sample of one layout and sets lastTextColumn; after the dialog
// closes, however it closed, the opener reads the widths back from `grid` and stores them. The dialog itself
// stores nothing; F11 prints the sample. GUI thread only.
#pragma once

#include <functional>

#include "stringgrid.h"
#include "TSForm.h"

class ShellOpener;
class TPrintPreviewUForm;

class TGLListPrintForm : public TSForm {
    Q_OBJECT
  public:
    // shell: the help page opener (the desktop's when null).
    explicit TGLListPrintForm(QWidget* owner, ShellOpener* shell = nullptr);

    void printActionExecute();
    void helpActionExecute();
    void closeActionExecute();

    // Columns after this one print and draw right-aligned.
    int lastTextColumn = 2;
    // Seam: shows the filled print dialog (modally by default).
    std::function<void(TPrintPreviewUForm&)> showPrintDialog;

    QLabel* title;
    StringGrid* grid;
    QAction* printAction;
    QAction* helpAction;
    QAction* closeAction;

  private:
    ShellOpener* shell_;
};
