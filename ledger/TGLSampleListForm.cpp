// The template list: layout, loading, choose, delete, rename, search and the column widths.
#include "TGLSampleListForm.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "amount.h"
#include "column_widths.h"
#include "dialogs.h"
#include "form_layout.h"

using namespace orvex;

namespace {

// Shows the voucher templates in a grid and lets the user choose, delete, rename or search one.
// loadTemplates fills the rows with the object id in the first column, and deleting and renaming
// find their template again through that cell. selectedRow guards these commands and the choice:
// it gives 0 unless a data row is selected. A delete or rename reads the list again, which puts
// the selection back on the first template. Column widths are restored on opening and written back
// on closing.
constexpr int kColumns = 5;
// Column 0 is one pixel wide: the id stays readable for rowId but out of the user's sight.
constexpr int kWidths[kColumns] = {1, 200, 200, 100, 100};
constexpr const char* kTitles[kColumns] = {"ID", "名稱", "備註", "數目", "金額"};

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

Button* makeButton(TSForm& f, QWidget* parent, const char* name, int x, const QString& caption) {
    auto* b = makeComponent<Button>(f, parent, name, "TsBitBtn");
    b->setGeometry(x, 10, 110, 40);
    b->setText(caption);
    return b;
}

void layoutForm(TSForm& f) {
    f.setCaption(u8("範本"));
    f.setMinimumSize(1024, 738);
    formlayout::useFormFont(f);
    f.addCommand("closeAction", u8("關閉 Esc"), Qt::Key_Escape, onForm(f, &TGLSampleListForm::closeActionExecute));
    auto* layout = new QVBoxLayout(&f);
    layout->addWidget(makeComponent<StringGrid>(f, &f, "grid", "TTntStringGrid"), 1);
    auto* panel = makeComponent<Panel>(f, &f, "bottomPanel", "TsPanel");
    panel->setMinimumHeight(96);
    layout->addWidget(panel);
    auto* searchLabel = makeComponent<QLabel>(f, panel, "sLabel1", "TsLabel");
    searchLabel->setGeometry(8, 14, 80, 30);
    searchLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setLabelAutoSize(searchLabel, false);  // keeps the edit's height, so that the two stand level
    setCaptionOf(searchLabel, u8("名稱尋找"));
    makeComponent<QLineEdit>(f, panel, "searchKey", "TsEdit")->setGeometry(92, 14, 180, 30);
    makeButton(f, panel, "deleteCustomer", 290, u8("刪除範本"));
    makeButton(f, panel, "updateButton", 406, u8("更改名稱"));
    makeButton(f, panel, "YesButton", 760, u8("選擇"));
    makeButton(f, panel, "NoButton", 880, u8("關閉 Esc"));
    auto* note = makeComponent<QLabel>(f, panel, "sLabel2", "TsLabel");
    note->setGeometry(8, 58, 700, 30);
    setCaptionOf(note, u8("註: 範本根據名稱排序, 如果想更改顯示位置, 可在名稱前加數字."));
}

}  // namespace

TGLSampleListForm::TGLSampleListForm(QWidget* owner, dbDatabase& db)
    : TSForm(owner, "TGLSampleListForm", "GLSampleListForm", layoutForm), db_(db), templates_(db) {
    grid = control<StringGrid>("grid");
    YesButton = control<Button>("YesButton");
    NoButton = control<Button>("NoButton");
    deleteCustomer = control<Button>("deleteCustomer");
    updateButton = control<Button>("updateButton");
    searchKey = control<QLineEdit>("searchKey");
    NoButton->setAction(command("closeAction"));

    // Title keys are the column index plus one, so column 4 has the key "5"; the messages go on
    // from "6".
    for (int c = 0; c < kColumns; c++) translateText(QString::number(c + 1), u8(kTitles[c]));
    translateText("6", u8("刪除範本 '"));
    translateText("7", u8("請輸入範本名稱:"));

    grid->setColCount(kColumns);
    grid->setRowSelect(true);
    grid->setColSizing(true);
    grid->setDefaultRowHeight(22);
    for (int c = 0; c < kColumns; c++) {
        grid->setCells(c, 0, translateText(QString::number(c + 1), u8(kTitles[c])));
        grid->setColWidths(c, kWidths[c]);
    }
    // Raises the amount column to the width the grid asks for an amount when the default of 100 is
    // too narrow.
    grid->setColWidths(4, std::max(kWidths[4], grid->amountColumnWidth()));
    // Comes after the defaults, so that the stored widths replace them and not the other way
    // round.
    columnwidths::restore(*grid, gridVoucherTemplates, kColumns);
    grid->onDrawCell = [this](QPainter& p, int c, int r, const QRect& rect, int state) {
        // The selected template shows highlighted, as Enter and the choose button take it.
        const bool title = r < grid->fixedRows();
        const bool selected = !title && (state & StringGrid::DrawSelected);
        p.fillRect(rect, title      ? palette().color(QPalette::Button)
                         : selected ? palette().color(QPalette::Highlight)
                                    : QColor(Qt::white));
        p.setPen(selected ? palette().color(QPalette::HighlightedText) : QColor(Qt::black));
        if (c == 3 || c == 4)
            p.drawText(rect.adjusted(0, 0, -5, 0), Qt::AlignRight | Qt::AlignVCenter, grid->cells(c, r));
        else
            p.drawText(rect.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, grid->cells(c, r));
    };

    // The search text is kept in upper case (ASCII letters), as the names are compared.
    connect(searchKey, &QLineEdit::textEdited, this, [this](const QString& text) {
        // setText puts the cursor at the end, so its place is saved and set again; otherwise
        // typing in the middle of the text would jump. The signal is textEdited, which setText
        // does not raise, so the handler does not call itself.
        const int pos = searchKey->cursorPosition();
        searchKey->setText(VoucherTemplates::asciiUpper(text));
        searchKey->setCursorPosition(pos);
    });
    searchKey->installEventFilter(this);
    // Enter in the list chooses the selected template, as the button does.
    grid->onKeyDown = [this](int& key, Qt::KeyboardModifiers) {
        if (key != Qt::Key_Return) return;
        key = 0;
        YesButtonClick();
    };
    connect(YesButton, &QPushButton::clicked, this, guarded([this](auto&&...) { YesButtonClick(); }));
    connect(grid, &StringGrid::cellDoubleClicked, this, guarded([this](auto&&...) { YesButtonClick(); }));
    connect(deleteCustomer, &QPushButton::clicked, this, guarded([this](auto&&...) { deleteCustomerClick(); }));
    connect(updateButton, &QPushButton::clicked, this, guarded([this](auto&&...) { updateButtonClick(); }));
    setWindowState(windowState() | Qt::WindowMaximized);
    setActiveControl(grid);
    loadTemplates();
}

void TGLSampleListForm::loadTemplates() {
    const std::vector<TemplateListRow> rows = templates_.list();
    // The title row is unfixed while the grid shrinks to one row; passing through one row also
    // drops the old data rows before the new ones are added.
    grid->setFixedRows(0);
    grid->setRowCount(1);
    grid->setRowCount(1 + static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); i++) {
        const int r = static_cast<int>(i) + 1;
        grid->setCells(0, r, QString::number(rows[i].id));
        grid->setCells(1, r, rows[i].name);
        grid->setCells(2, r, rows[i].remark);
        grid->setCells(3, r, QString::number(rows[i].lines));
        grid->setCells(4, r, QString::fromStdString(formatAmount(rows[i].positiveSum)));
    }
    // Returns before the title row is fixed, so fixedRows() is 1 only while the grid holds
    // templates. selectedRow and the search depend on this.
    if (rows.empty()) return;
    grid->setFixedRows(1);
    // The list opens on its first template, ready for Enter.
    grid->selectCell(0, 1);
}

// The title row, a row outside the grid and a cell that is no number all give 0, which stands for
// no template.
oid_t TGLSampleListForm::rowId(int row) const {
    if (row < 1 || row >= grid->rowCount()) return 0;
    bool ok = false;
    const qulonglong id = grid->cells(0, row).toULongLong(&ok);
    return ok ? static_cast<oid_t>(id) : 0;
}

// Gives the first selected row, or 0 for none. The fixedRows() test covers the empty list, where
// row 0 is all the grid has.
int TGLSampleListForm::selectedRow() const {
    const int row = grid->selection().top;
    return row >= 1 && row < grid->rowCount() && grid->fixedRows() == 1 ? row : 0;
}

void TGLSampleListForm::YesButtonClick() {
    if (selectedRow() >= 1) setModalResult(mrOk);
}

void TGLSampleListForm::closeActionExecute() {
    setModalResult(mrCancel);
}

void TGLSampleListForm::deleteCustomerClick() {
    const int row = selectedRow();
    if (row < 1) return;
    if (!askYesNo(translateText("6", u8("刪除範本 '")) + grid->cells(1, row) + u8("' 嗎?"), this)) return;
    // The row was taken before the question, so the template removed is the one whose name the
    // user saw.
    templates_.remove(rowId(row));
    loadTemplates();
}

void TGLSampleListForm::updateButtonClick() {
    const int row = selectedRow();
    if (row < 1) return;
    const oid_t id = rowId(row);
    // The template can have gone since the list was loaded. The stale list is then refreshed and
    // no name is asked for.
    if (!templates_.isLive(id)) {
        loadTemplates();
        return;
    }
    QString name = grid->cells(1, row);
    if (!askInput(translateText("7", u8("請輸入範本名稱:")), name, this)) return;
    // A name of blanks alone is dropped like a cancel; any other name is passed on as typed, with
    // its outer blanks.
    if (name.trimmed().isEmpty()) return;
    templates_.rename(id, name);
    loadTemplates();
}

void TGLSampleListForm::searchKeyKeyPress(int& key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
    // Marks the key as used; eventFilter sees the 0 and keeps the key from the edit.
    key = 0;
    if (grid->fixedRows() != 1) return;
    // The title row is left out, so index 0 is grid row 1. A hit at index 2 therefore selects row
    // 4 - 1 = 3, which is why 1 is added to the result.
    std::vector<QString> names;
    for (int r = 1; r < grid->rowCount(); r++) names.push_back(grid->cells(1, r));
    const int found = VoucherTemplates::search(names, searchKey->text());
    if (found < 0) return;
    StringGrid::GridRect s = grid->selection();
    s.top = s.bottom = found + 1;
    grid->setSelection(s);
    // Scrolls the hit to the top of the list, as it may lie outside the visible rows.
    grid->setTopRow(found + 1);
}

bool TGLSampleListForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchKey && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        // searchKeyKeyPress takes the key by reference, and the local copy tells afterwards
        // whether it was used. Other keys go on to the base class and reach the edit as usual.
        handlerGuard([&] { searchKeyKeyPress(key); });
        if (key == 0) return true;
    }
    return TSForm::eventFilter(watched, event);
}

void TGLSampleListForm::formClose() {
    // Written first and then committed, so the widths do not wait for a later commit.
    columnwidths::writeBack(*grid, gridVoucherTemplates, kColumns);
    db_.commit();
}
