// The common-description dialog.
#include "TGLDescriptionForm.h"

#include <QLabel>
#include <QVBoxLayout>

#include "dialogs.h"
#include "form_layout.h"

namespace {

// Builds the dialog and turns its buttons into a question to the user followed by a call on the
// description list. Grid row r shows entry r - 1 of the list and row 0 holds the titles, so a
// selected row of 1 or more goes to the list's calls unchanged. After an edit the list is loaded
// again and the grid refilled; a changed or moved entry is then selected again, while an insert or
// delete leaves the selection to the grid. The choice travels back as mrOk plus the grid's
// selected row, so the grid must keep that row while the dialog closes.
Button* makeButton(TSForm& f, QWidget* parent, const char* name, int x, const QString& caption) {
    auto* b = makeComponent<Button>(f, parent, name, "TsBitBtn");
    b->setGeometry(x, 10, 110, 40);
    b->setText(caption);
    return b;
}

}  // namespace

// The layout function creates the controls under fixed names and the body fetches them by the same
// names, so a name changed in one place has to change in the other too.
TGLDescriptionForm::TGLDescriptionForm(QWidget* owner, orvex::dbDatabase& db)
    : TSForm(owner, "TGLDescriptionForm", "GLDescriptionForm",
             [](TSForm& f) {
                 f.setCaption(QString::fromUtf8("傳票常用摘要 "));
                 f.setMinimumSize(1024, 738);
                 formlayout::useFormFont(f);
                 auto* layout = new QVBoxLayout(&f);
                 auto* g = makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid");
                 layout->addWidget(g, 1);
                 auto* panel = makeComponent<Panel>(f, &f, "bottomPanel", "TsPanel");
                 panel->setMinimumHeight(60);
                 layout->addWidget(panel);
                 f.addCommand("closeAction", QString::fromUtf8("關閉 Esc"), Qt::Key_Escape,
                              onForm(f, &TGLDescriptionForm::closeActionExecute));
                 f.addCommand("allAction", "allAction", QKeySequence(Qt::CTRL | Qt::Key_A),
                              onForm(f, &TGLDescriptionForm::allActionExecute));
                 makeButton(f, panel, "insertDescription", 8, QString::fromUtf8("加入摘要"));
                 makeButton(f, panel, "updateDescription", 124, QString::fromUtf8("更改摘要"));
                 makeButton(f, panel, "deleteDescription", 240, QString::fromUtf8("刪除摘要"));
                 makeButton(f, panel, "moveUp", 356, QString::fromUtf8("移上摘要"));
                 makeButton(f, panel, "moveDown", 472, QString::fromUtf8("移下摘要"));
                 auto* hint = makeComponent<QLabel>(f, panel, "sLabel1", "TsLabel");
                 hint->setGeometry(590, 20, 140, 24);
                 setCaptionOf(hint, QString::fromUtf8("按 CTRL+A 全選"));
                 makeButton(f, panel, "YesButton", 760, QString::fromUtf8("選擇"));
                 makeButton(f, panel, "NoButton", 880, QString::fromUtf8("關閉 Esc"));
             }),
      list_(db) {
    grid = control<StringGrid>("grid");
    insertDescription = control<Button>("insertDescription");
    updateDescription = control<Button>("updateDescription");
    deleteDescription = control<Button>("deleteDescription");
    moveUp = control<Button>("moveUp");
    moveDown = control<Button>("moveDown");
    YesButton = control<Button>("YesButton");
    NoButton = control<Button>("NoButton");
    // Bound to the action that Esc triggers, so the button and the key both close through
    // closeActionExecute.
    NoButton->setAction(command("closeAction"));

    translateText("1", "ID");
    translateText("2", QString::fromUtf8("摘要"));
    translateText("3", QString::fromUtf8("刪除"));
    translateText("4", QString::fromUtf8("刪除摘要 '"));
    translateText("5", QString::fromUtf8("請輸入摘要:"));

    grid->setColCount(2);
    grid->setRowSelect(true);
    // Lets the user mark several rows; the delete works on that range, and Ctrl+A sets it to the
    // whole list.
    grid->setRangeSelect(true);
    grid->setColSizing(true);
    grid->setDefaultRowHeight(20);
    grid->setCells(0, 0, translateText("1", "ID"));
    grid->setCells(1, 0, translateText("2", QString::fromUtf8("摘要")));
    // The id column is one pixel wide: out of the user's sight, yet still there in column 0.
    grid->setColWidths(0, 1);
    grid->setColWidths(1, 600);

    connect(insertDescription, &QPushButton::clicked, this,
            guarded([this](auto&&...) { insertDescriptionClick(); }));
    connect(updateDescription, &QPushButton::clicked, this,
            guarded([this](auto&&...) { updateDescriptionClick(); }));
    connect(deleteDescription, &QPushButton::clicked, this,
            guarded([this](auto&&...) { deleteDescriptionClick(); }));
    connect(moveUp, &QPushButton::clicked, this, guarded([this](auto&&...) { moveUpClick(); }));
    connect(moveDown, &QPushButton::clicked, this, guarded([this](auto&&...) { moveDownClick(); }));
    connect(YesButton, &QPushButton::clicked, this, guarded([this](auto&&...) { YesButtonClick(); }));
    connect(grid, &StringGrid::cellDoubleClicked, this, guarded([this](auto&&...) { YesButtonClick(); }));
    setActiveControl(grid);
    // Comes last because it writes into both columns, which must exist by then.
    loadDescriptions();
}

void TGLDescriptionForm::loadDescriptions() {
    list_.load();
    // The title row is unfixed while the grid shrinks to that one row. It is fixed again at the
    // end only if a data row follows, so an empty list leaves a grid without fixed rows.
    grid->setFixedRows(0);
    grid->setRowCount(1);
    grid->setRowCount(1 + list_.count());
    for (int r = 1; r <= list_.count(); r++) {
        const auto& row = list_.rows()[static_cast<size_t>(r - 1)];
        grid->setCells(0, r, QString::number(row.id));
        grid->setCells(1, r, row.text);
    }
    if (list_.count() > 0) grid->setFixedRows(1);
}

// Moves the selection to one row and keeps its left and right columns as they were.
void TGLDescriptionForm::selectRow(int row) {
    StringGrid::GridRect s = grid->selection();
    s.top = s.bottom = row;
    grid->setSelection(s);
}

void TGLDescriptionForm::insertDescriptionClick() {
    QString text;
    if (!askInput(translateText("5", QString::fromUtf8("請輸入摘要:")), text, this, false)) return;
    list_.add(text);
    loadDescriptions();
}

void TGLDescriptionForm::updateDescriptionClick() {
    const int top = grid->selection().top;
    // Row 0 is the title, and a row beyond the list has no entry to change. With 3 entries, rows 1
    // to 3 pass, and row 3 reads index 2.
    if (top < 1 || top > list_.count()) return;
    QString text = list_.rows()[static_cast<size_t>(top - 1)].text;
    if (!askInput(translateText("5", QString::fromUtf8("請輸入摘要:")), text, this, false)) return;
    list_.change(top, text);
    loadDescriptions();
    selectRow(top);
}

void TGLDescriptionForm::deleteDescriptionClick() {
    const StringGrid::GridRect s = grid->selection();
    if (s.top < 1 || list_.count() == 0) return;
    // The list words the question for the marked range, and the same range is removed after a yes.
    // Here the key, the default text and the tail are just joined.
    const auto q = list_.deleteQuestion(s.top, s.bottom);
    if (!askYesNo(translateText(q.key, q.defaultText) + q.tail, this, false)) return;
    list_.remove(s.top, s.bottom);
    loadDescriptions();
}

void TGLDescriptionForm::moveUpClick() {
    // The list answers with the entry's new row, or 0 when nothing moved; then the grid and its
    // selection stay as they are.
    const int row = list_.moveUp(grid->selection().top);
    if (row == 0) return;
    loadDescriptions();
    selectRow(row);
}

void TGLDescriptionForm::moveDownClick() {
    const int row = list_.moveDown(grid->selection().top);
    if (row == 0) return;
    loadDescriptions();
    selectRow(row);
}

void TGLDescriptionForm::YesButtonClick() {
    // Without a chosen entry the click does nothing and the dialog stays open, so mrOk tells the
    // caller that there is a row to read.
    if (grid->selection().top > 0 && list_.count() > 0) setModalResult(mrOk);
}

void TGLDescriptionForm::allActionExecute() {
    if (list_.count() == 0) return;
    StringGrid::GridRect s = grid->selection();
    // Starts at row 1 to leave the title out; a delete after this takes the whole list.
    s.top = 1;
    s.bottom = list_.count();
    grid->setSelection(s);
}

void TGLDescriptionForm::closeActionExecute() {
    setModalResult(mrCancel);
}
