// The print width dialog of the voucher list: layout, cell drawing, the sample's print, help and close.
#include "TGLListPrintForm.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "dialogs.h"
#include "form_layout.h"
#include "globals.h"
#include "shell_open.h"
#include "TPrintPreviewUForm.h"

namespace {

// Shows a sample grid whose column widths the user can drag, and prints that sample on request.
// The layout function creates the controls and commands, and the constructor then fetches them by
// name and installs the cell drawing. lastTextColumn splits text from amounts for both the drawing
// and the print, so screen and paper align alike.
QString u8(const char* s) {
    return QString::fromUtf8(s);
}

void layoutForm(TSForm& f) {
    f.setCaption(u8("總帳列表列印闊度設定"));
    f.setMinimumSize(1024, 600);
    f.resize(1024, 738);
    formlayout::useFormFont(f, u8("細明體"));
    f.addCommand("printAction", u8("列印 F11"), Qt::Key_F11, onForm(f, &TGLListPrintForm::printActionExecute))
        ->setToolTip(u8("列印資料"));
    f.addCommand("helpAction", u8("說明 F1"), Qt::Key_F1, onForm(f, &TGLListPrintForm::helpActionExecute));
    f.addCommand("closeAction", u8("關閉 Esc"), Qt::Key_Escape,
                 onForm(f, &TGLListPrintForm::closeActionExecute));

    auto* root = new QVBoxLayout(&f);
    root->setContentsMargins(4, 4, 4, 4);
    auto* title = makeComponent<QLabel>(f, &f, "title", "TsLabel");
    setCaptionOf(title, u8("請設定列印表格的闊度, 用滑鼠拖拉列表標題來更改."));
    title->setFixedHeight(30);
    root->addWidget(title);

    auto* grid = makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid");
    QFont small = grid->font();
    small.setPixelSize(13);
    grid->setFont(small);
    grid->setColCount(4);
    grid->setRowSelect(true);
    grid->setColSizing(true);
    grid->setDefaultRowHeight(20);
    grid->setShowGrid(false);
    root->addWidget(grid, 1);

    auto* bar = makeComponent<Panel>(f, &f, "buttonPanel", "TsPanel");
    bar->setFixedHeight(52);
    root->addWidget(bar);
    // Buttons are 120 wide with a gap of 6, which puts them at 4, 130 and 256.
    int x = 4;
    for (auto [name, action] :
         {std::pair{"helpButton", "helpAction"}, std::pair{"printButton", "printAction"},
          std::pair{"closeButton", "closeAction"}}) {
        auto* b = makeComponent<Button>(f, bar, name, "TsBitBtn");
        b->setGeometry(x, 6, 120, 40);
        b->setAction(f.command(action));
        x += 126;
    }
}

}  // namespace

// The shell opener is borrowed: the form keeps the pointer and does not delete it, so it must live
// as long as the form.
TGLListPrintForm::TGLListPrintForm(QWidget* owner, ShellOpener* shell)
    : TSForm(owner, "TGLListPrintForm", "GLListPrintForm", layoutForm),
      shell_(shell != nullptr ? shell : &desktopShellOpener()) {
    title = control<QLabel>("title");
    grid = control<StringGrid>("grid");
    printAction = command("printAction");
    helpAction = command("helpAction");
    closeAction = command("closeAction");
    // lastTextColumn and the selection are read at each drawing, so the opener can set the column
    // after construction. With the default of 2, columns 0 to 2 stand left and column 3 stands
    // right.
    grid->onDrawCell = [this](QPainter& p, int c, int r, const QRect& rect, int) {
        const StringGrid::GridRect sel = grid->selection();
        p.setPen(Qt::black);
        // Tested before the selection, so a title row keeps its button colour even when the
        // selection reaches it.
        if (r < grid->fixedRows()) {
            p.fillRect(rect, palette().color(QPalette::Button));
        } else if (r >= sel.top && r <= sel.bottom) {
            p.fillRect(rect, palette().color(QPalette::Highlight));
            p.setPen(Qt::white);
        } else {
            p.fillRect(rect, Qt::white);
        }
        const QString t = grid->cells(c, r);
        if (c > lastTextColumn)
            p.drawText(rect.adjusted(0, 0, -5, 0), Qt::AlignRight | Qt::AlignVCenter, t);
        else
            p.drawText(rect.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, t);
    };
}

void TGLListPrintForm::printActionExecute() {
    HeapDialog<TPrintPreviewUForm> preview(this);
    preview->setReportHeaders(CompanyName, caption(), QString());
    // Takes the grid as it stands now, with the widths the user has dragged so far.
    preview->copyGridToReport(grid, lastTextColumn);
    grid->setFixedRows(1);
    if (showPrintDialog)
        showPrintDialog(*preview.get());
    else
        preview->showModal();
}

void TGLListPrintForm::helpActionExecute() {
    const QString page = DataFolder + "/help/listing.htm";
    // A missing help page is passed over without a message.
    if (QFileInfo::exists(page)) shell_->openFile(page);
}

void TGLListPrintForm::closeActionExecute() {
    closeForm();
}
