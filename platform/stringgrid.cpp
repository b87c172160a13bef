// The string grid: cells kept as rows of QString, a table model over them for QTableView, a delegate whose
// line-edit editor writes through on every keystroke, and the key, mouse and selection rules of the forms.
#include "stringgrid.h"

#include "VclForm.h"
#include "cjk_font.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDebug>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

using namespace stringgrid_detail;

namespace {

// Drawing handlers run inside a paint event, where no message can be shown: a failure is only logged.
template <class F>
void drawGuarded(F draw) {
    try {
        draw();
    } catch (const std::exception& e) {
        qWarning() << "grid drawing failed:" << e.what();
    } catch (...) {
        qWarning() << "grid drawing failed";
    }
}

// The horizontal header shows row 0; owner drawing reaches it as the cells of row 0.
class TitleHeader : public QHeaderView {
public:
    explicit TitleHeader(StringGrid* grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        if (grid_->onDrawCell) {
            // The handler may leave any pen, brush or clip behind; save and restore keep that from
            // the next section, even when it throws.
            painter->save();
            drawGuarded([&] { grid_->onDrawCell(*painter, logicalIndex, 0, rect, StringGrid::DrawFixed); });
            painter->restore();
            return;
        }
        QHeaderView::paintSection(painter, rect, logicalIndex);
    }

private:
    StringGrid* grid_;
};

}  // namespace

// ---- model ----

// The grid owns its model, so the model goes with it.
CellModel::CellModel(StringGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}

// Model rows leave out the fixed row, so a grid row is the model row plus fixedRows(): 10 grid
// rows with one fixed give the view 9. Cells have no children, hence 0 under a valid parent.
int CellModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : grid_->rowCount() - grid_->fixedRows();
}

int CellModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : grid_->colCount(); }

// Display and edit roles give the same full text; narrowing an amount is the delegate's work, so
// an editor opens on the real value. Other roles answer empty and leave the view its defaults.
QVariant CellModel::data(const QModelIndex& index, int role) const {
    if (index.isValid() && role == Qt::TextAlignmentRole) return QVariant::fromValue(grid_->colAlignment(index.column()));
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    return grid_->cells(index.column(), index.row() + grid_->fixedRows());
}

bool CellModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    // No signal is sent here: setCells reports the change itself, and stays silent when the text
    // is the same.
    grid_->setCells(index.column(), index.row() + grid_->fixedRows(), value.toString());
    return true;
}

QVariant CellModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole && grid_->fixedRows() > 0) return grid_->cells(section, 0);
    if (role == Qt::FontRole && grid_->fixedRows() > 0) return grid_->titleFont(grid_->cells(section, 0));
    // A title stands as its column does, as it did while row 0 was a plain row.
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(grid_->colAlignment(section));
    return {};
}

Qt::ItemFlags CellModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (grid_->editing()) f |= Qt::ItemIsEditable;
    return f;
}

// Turns a grid row into the right signal. With one fixed row, row 0 is a header section and row 3
// is model row 2; an index for row 0 would be invalid and the title would not redraw.
void CellModel::cellChanged(int col, int row) {
    if (row < grid_->fixedRows()) {
        emit headerDataChanged(Qt::Horizontal, col, col);
    } else {
        QModelIndex i = index(row - grid_->fixedRows(), col);
        emit dataChanged(i, i);
    }
}

// ---- delegate ----

CellDelegate::CellDelegate(StringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    // The open editor carries the focus mark of the cell it covers.
    editor->setStyleSheet("QLineEdit { border: 2px solid #000080; padding: 0px; }");
    editor->setAlignment(grid_->colAlignment(index.column()));
    // Marks the editor as not yet filled. setEditorData clears the mark at its first call, where
    // it selects the text and notes what Esc brings back.
    editor->setProperty("stringGridFresh", true);
    // textEdited comes from the user's typing and not from setText, so refilling the editor does
    // not run back into the grid.
    connect(editor, &QLineEdit::textEdited, grid_, [g = grid_](const QString& t) { g->editorTextEdited(t); });
    grid_->editorOpened(editor);  // the grid holds it through a QPointer, which clears when it goes
    return editor;
}

void CellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* le = static_cast<QLineEdit*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    // Called again whenever the cell changes; the editor keeps its cursor when the text is its own.
    if (le->text() != text) le->setText(text);
    // First fill only. Each keystroke changes the cell, which brings the view back here; without
    // the mark the whole text would be selected again while typing, and Esc would restore the last
    // keystroke instead of the starting text.
    if (le->property("stringGridFresh").toBool()) {
        le->setProperty("stringGridFresh", false);
        le->selectAll();
        grid_->textAtEditStart_ = text;
    }
}

void CellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    // Typing has usually written this text already, so the commit finds the cell equal and nothing
    // is reported.
    model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

// Three ways to draw: an amount column by hand, an ordinary column by the style, and any column by
// the owner's handler when there is one. The handler goes before the amount rule, so an
// owner-drawn amount is neither narrowed nor replaced by marks here.
void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool focused = (option.state & QStyle::State_HasFocus) != 0;
    if (!grid_->onDrawCell && grid_->colAmount(index.column())) {
        // The style draws the cell without its text, which then keeps its margin from the right edge.
        QStyleOptionViewItem cell = option;
        // Brings the font and text already fitted to the cell, so what is drawn below is what
        // shownText reports.
        initStyleOption(&cell, index);
        const QString text = cell.text;
        // The text must be out before the style draws, or it would appear twice, at two different
        // margins.
        cell.text.clear();
        const QWidget* widget = cell.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        painter->save();
        painter->setFont(cell.font);
        // The text is drawn by hand, so its colour has to follow selection and enabled state as
        // the style's own would.
        const bool selected = (cell.state & QStyle::State_Selected) != 0;
        const bool enabled = (cell.state & QStyle::State_Enabled) != 0;
        painter->setPen(cell.palette.color(enabled ? QPalette::Normal : QPalette::Disabled,
                                           selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(cell.rect.adjusted(StringGrid::kAmountMargin, 0, -StringGrid::kAmountMargin, 0),
                          int(cell.displayAlignment), text);
        painter->restore();
    } else if (!grid_->onDrawCell) {
        QStyledItemDelegate::paint(painter, option, index);
    } else {
        int state = StringGrid::DrawNormal;
        if (option.state & QStyle::State_Selected) state |= StringGrid::DrawSelected;
        if (focused) state |= StringGrid::DrawFocused;
        painter->save();
        drawGuarded([&] {
            grid_->onDrawCell(*painter, index.column(), index.row() + grid_->fixedRows(), option.rect, state);
        });
        painter->restore();
    }
    if (focused) {
        // The focus mark: a dark frame just inside the current cell of the focused grid, drawn over whatever
        // the owner painted, so that the cell the keys act on shows also when it is reached with Tab.
        painter->save();
        painter->setPen(QPen(QColor(0, 0, 128), 2));
        painter->setBrush(Qt::NoBrush);
        // A pen 2 wide covers one pixel on each side of its path. The path is therefore moved in
        // by 1, from (1,1) to (63,23) in a 64 by 24 cell, which keeps the whole frame inside the
        // cell.
        painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
        painter->restore();
    }
}

namespace {
// Room for text inside a cell, as the style's item drawing leaves it.
int textRoom(const QStyleOptionViewItem& option) {
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // With a focus margin of 2 each side takes 3, so a cell 64 wide leaves 58 for text.
    // columnWidthToShow does the reverse and must change together with this.
    return option.rect.width() - 2 * margin;
}

// Room for an amount: its margins kept free on both sides.
int amountRoom(const QStyleOptionViewItem& option) {
    return option.rect.width() - 2 * StringGrid::kAmountMargin;
}
}  // namespace

// Order matters for an amount: the font is narrowed first, the metrics are taken from that font,
// and then the text is checked against them. With the old metrics, an amount that fits when
// narrowed would still turn into marks.
void CellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!grid_->colAmount(index.column())) return;
    const int room = amountRoom(*option);
    option->font = StringGrid::amountFont(option->text, option->font, room);
    option->fontMetrics = QFontMetrics(option->font);
    option->text = StringGrid::fitAmount(option->text, option->fontMetrics, room);
    // Whole or marks, never a shortened number: eliding measures in fractions of a pixel and could still
    // cut an amount that fits by the whole-pixel advance.
    option->textElideMode = Qt::ElideNone;
}

// Repeats the steps of painting without a painter. An amount comes out of initStyleOption in its
// final form, which ElideNone tells; other text is cut here to the room the style would give it.
QString CellDelegate::shownText(const QStyleOptionViewItem& base, const QModelIndex& index) const {
    QStyleOptionViewItem option = base;
    initStyleOption(&option, index);
    if (option.textElideMode == Qt::ElideNone) return option.text;
    return option.fontMetrics.elidedText(option.text, option.textElideMode, textRoom(option));
}

QFont CellDelegate::shownFont(const QStyleOptionViewItem& base, const QModelIndex& index) const {
    QStyleOptionViewItem option = base;
    initStyleOption(&option, index);
    return option.font;
}

// Keys pressed in the open editor come here before the line edit sees them. The grid's rules go
// first; what they decline is settled in the switch, without the base filter's own handling of
// Tab, Return and Esc.
bool CellDelegate::eventFilter(QObject* object, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The base filter claims Esc for itself here, which would keep it from the form's action.
        return false;
    case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (grid_->handleKey(ke, true)) return true;
        switch (ke->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Tabs are off: the focus leaves the grid.
            grid_->hideEditor();
            grid_->focusNextPrevChild(ke->key() == Qt::Key_Tab);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            // Declined by the grid, yet they stop here: neither the line edit nor the grid's own
            // keyPressEvent gets them.
            return true;
        default:
            // Goes to the line edit as ordinary typing.
            return false;
        }
    }
    default:
        // The base filter still handles the rest, such as committing and closing when the editor
        // loses the focus.
        return QStyledItemDelegate::eventFilter(object, event);
    }
}

// ---- grid ----

QFont gridFont() {
    QFont font = QApplication::font();
    font.setFamilies({QString::fromUtf8("細明體")});
    // A size in pixels does not follow the font DPI, so the text keeps its proportion to the row
    // heights and column widths, which are pixels too.
    font.setPixelSize(16);
    return font;
}

StringGrid::StringGrid(QWidget* parent) : QTableView(parent) {
    setFont(gridFont());
    // The cells must exist before the view gets the model, because the model takes its row count
    // from the grid.
    cells_.assign(5, std::vector<QString>(cols_));
    model_ = new CellModel(this);
    // Set before the model, so that setModel connects this header and not a default one.
    setHorizontalHeader(new TitleHeader(this));
    setModel(model_);
    setItemDelegate(new CellDelegate(this));
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultSectionSize(64);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setStretchLastSection(false);
    setDefaultRowHeight(24);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    updateSelectionMode();
    updateEditTriggers();
    // Needs the selection model that setModel created. The first row below the title becomes
    // current, so col() and row() name a real cell from the start.
    selectionModel()->setCurrentIndex(modelIndex(0, fixedRows_), QItemSelectionModel::ClearAndSelect);
}

StringGrid::~StringGrid() = default;

// Gives an invalid index for the fixed row and for anything out of range (row 0 with one fixed row
// asks for model row -1). Callers test for that instead of checking ranges themselves.
QModelIndex StringGrid::modelIndex(int col, int row) const { return model_->index(row - fixedRows_, col); }

void StringGrid::setColCount(int n) {
    n = std::max(n, 0);
    if (n == cols_) return;
    if (n > cols_) {
        // Qt wants the change announced while the old count still holds and closed once the new
        // one does, so cols_ and the rows change in between. Going from 5 to 7 columns announces 5
        // to 6.
        model_->beginInsertColumns({}, cols_, n - 1);
        cols_ = n;
        for (auto& r : cells_) r.resize(n);
        model_->endInsertColumns();
    } else {
        model_->beginRemoveColumns({}, n, cols_ - 1);
        cols_ = n;
        for (auto& r : cells_) r.resize(n);
        model_->endRemoveColumns();
    }
}

// Rows from a source cannot be resized, so the source is let go first and only the title row
// remains; asking for 10 rows then gives the title and 9 blank ones.
void StringGrid::setRowCount(int n) {
    if (source_) dropSource();
    n = std::max(n, fixedRows_);
    const int old = rowCount();
    if (n == old) return;
    if (n > old) {
        // Announced in model rows: from 5 to 8 grid rows with one fixed, rows 4 to 6 are new.
        model_->beginInsertRows({}, old - fixedRows_, n - fixedRows_ - 1);
        cells_.resize(n, std::vector<QString>(cols_));
        model_->endInsertRows();
    } else {
        model_->beginRemoveRows({}, n - fixedRows_, old - fixedRows_ - 1);
        cells_.resize(n);
        model_->endRemoveRows();
    }
}

// Only row 0 can be a title, hence 0 or 1. No text moves: row 0 just changes between a plain row
// and the header. Every model row number shifts by one, which takes a reset rather than an insert.
void StringGrid::setFixedRows(int n) {
    n = std::clamp(n, 0, 1);
    if (n == fixedRows_) return;
    std::vector<int> widths(static_cast<size_t>(cols_));
    for (int c = 0; c < cols_; c++) widths[static_cast<size_t>(c)] = colWidths(c);
    model_->beginResetModel();
    fixedRows_ = n;
    // An empty grid gets a blank row, since a title needs a row 0 to read from.
    if (rowCount() < n) cells_.resize(n, std::vector<QString>(cols_));
    model_->endResetModel();
    for (int c = 0; c < cols_; c++) setColWidths(c, widths[static_cast<size_t>(c)]);
    horizontalHeader()->setVisible(n > 0);
}

// Looks in the grid's own rows first, then among cells written over the source, then in the
// source. Out of range gives an empty string.
QString StringGrid::cells(int col, int row) const {
    if (row < 0 || row >= rowCount() || col < 0 || col >= cols_) return {};
    const size_t own = cells_.size();
    if (static_cast<size_t>(row) >= own) {
        if (!written_.empty()) {
            // The key is row * columns + column, in 64 bits so that a long source cannot overflow
            // it. With 6 columns, column 2 of row 3 has key 20; with one row of the grid's own, it
            // is row 2 of the source.
            const auto found = written_.find(int64_t(row) * cols_ + col);
            if (found != written_.end()) return found->second;
        }
        return source_->cell(col, row - static_cast<int>(own));
    }
    return cells_[row][col];
}

void StringGrid::setCells(int col, int row, const QString& text) {
    if (row < 0 || row >= rowCount() || col < 0 || col >= cols_) return;
    // The source is shared and const, so an edit of its rows is kept beside it in written_, and
    // anyone else who holds the source does not see it.
    if (static_cast<size_t>(row) >= cells_.size()) {
        // Compared with the text now shown, so committing an unchanged cell adds no entry.
        if (cells(col, row) == text) return;
        written_[int64_t(row) * cols_ + col] = text;
        model_->cellChanged(col, row);
        return;
    }
    // Equal text ends here without a signal. The editor writes at each keystroke and again when it
    // closes; this keeps the second write quiet.
    if (cells_[row][col] == text) return;
    cells_[row][col] = text;
    model_->cellChanged(col, row);
}

void StringGrid::replaceRows(int first, std::vector<std::vector<QString>> rows) {
    if (source_) dropSource();
    // Row 0 is kept even when first is 0, and a first beyond the end appends the rows.
    first = std::min(std::max(first, 1), rowCount());
    // A model reset may lay the header's sections out anew; the widths are the user's and stay.
    std::vector<int> widths(static_cast<size_t>(cols_));
    for (int c = 0; c < cols_; c++) widths[static_cast<size_t>(c)] = colWidths(c);
    model_->beginResetModel();
    cells_.resize(first);
    cells_.reserve(first + rows.size());
    for (auto& row : rows) {
        // Short rows are filled with blanks and long ones cut, because cells() indexes a row by
        // column with no check beyond cols_.
        row.resize(cols_);
        cells_.push_back(std::move(row));
    }
    model_->endResetModel();
    for (int c = 0; c < cols_; c++) setColWidths(c, widths[static_cast<size_t>(c)]);
}

void StringGrid::insertRow(int row, bool keepRowCount) {
    if (source_) dropSource();
    if (row < fixedRows_ || row >= rowCount()) return;
    if (!keepRowCount) setRowCount(rowCount() + 1);
    // The last row is moved up to become the new one, and the rest shift down. Rows A B C D with
    // an insert at 1 first grow to A B C D and a blank, then become A, blank, B C D. With
    // keepRowCount nothing grows: D is moved up and cleared, so its text is lost.
    std::rotate(cells_.begin() + row, cells_.end() - 1, cells_.end());
    cells_[row].assign(cols_, QString());
    // Every row from here down has shifted, not just the new one.
    rowsChanged(row, rowCount() - 1);
}

void StringGrid::removeRow(int row, bool keepRowCount) {
    if (source_) dropSource();
    if (row < fixedRows_ || row >= rowCount()) return;
    // The removed row goes to the end and is cleared there: A B C D without row 1 becomes A C D
    // and a blank. With keepRowCount the blank stays as the last row.
    std::rotate(cells_.begin() + row, cells_.begin() + row + 1, cells_.end());
    cells_.back().assign(cols_, QString());
    rowsChanged(row, rowCount() - 1);
    // The model is told that the last row went, so the current cell keeps its row number unless it
    // stood on that row.
    if (!keepRowCount) setRowCount(rowCount() - 1);
}

void StringGrid::setRows(std::shared_ptr<const GridRows> rows) {
    // A model reset may lay the header's sections out anew; the widths are the user's and stay.
    std::vector<int> widths(static_cast<size_t>(cols_));
    for (int c = 0; c < cols_; c++) widths[static_cast<size_t>(c)] = colWidths(c);
    model_->beginResetModel();
    // The grid keeps just row 0, the title, as its own, made blank if there was none; all rows
    // below come from the source. With a null source the title is all that remains.
    cells_.resize(1, std::vector<QString>(cols_));
    source_ = std::move(rows);
    // These are keyed by position, so they would show up in unrelated rows of the new source.
    written_.clear();
    model_->endResetModel();
    for (int c = 0; c < cols_; c++) setColWidths(c, widths[static_cast<size_t>(c)]);
}

void StringGrid::dropSource() { setRows(nullptr); }

namespace {

// A source's rows with some cells written over them, keyed by row * columns + column.
class WrittenOver : public GridRows {
public:
    WrittenOver(std::shared_ptr<const GridRows> source, std::unordered_map<int64_t, QString> written, int columns)
        : source_(std::move(source)), written_(std::move(written)), columns_(columns) {}
    int rowCount() const override { return source_->rowCount(); }
    // Here row counts from the source's first row, not from the grid's.
    QString cell(int col, int row) const override {
        const auto found = written_.find(int64_t(row) * columns_ + col);
        return found != written_.end() ? found->second : source_->cell(col, row);
    }

private:
    std::shared_ptr<const GridRows> source_;
    std::unordered_map<int64_t, QString> written_;
    int columns_;
};

}  // namespace

// Gives the rows below the grid's own as they show now. Without edits this is the source itself,
// or null when there is none; with edits it is a snapshot, which later setCells calls do not
// change.
std::shared_ptr<const GridRows> StringGrid::shownRows() const {
    if (!source_ || written_.empty()) return source_;
    // The grid keys its written cells by grid row; the source's rows start below the grid's own.
    std::unordered_map<int64_t, QString> written;
    const int64_t own = int64_t(cells_.size());
    // Moves the key from grid rows to source rows: with 6 columns and one own row, key 20 (row 3,
    // column 2) becomes 14 (row 2, column 2).
    for (const auto& [key, text] : written_) written.emplace(key - own * cols_, text);
    return std::make_shared<WrittenOver>(source_, std::move(written), cols_);
}

void StringGrid::rowsChanged(int first, int last) {
    // Cell by cell, as setCells reports them: an open editor on one of them takes its new text.
    for (int r = first; r <= last; r++)
        for (int c = 0; c < cols_; c++) model_->cellChanged(c, r);
}

Qt::Alignment StringGrid::colAlignment(int col) const {
    // Zero means no alignment was set, which is also what resizing gives the columns skipped over.
    if (col >= 0 && col < static_cast<int>(alignments_.size()) && alignments_[col]) return alignments_[col];
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// The column may lie beyond the present count; its alignment is kept until the column exists.
void StringGrid::setColAlignment(int col, Qt::Alignment alignment) {
    if (col < 0) return;
    if (col >= static_cast<int>(alignments_.size())) alignments_.resize(col + 1);
    // A caller that gives only a horizontal side gets the text centred vertically.
    if (!(alignment & Qt::AlignVertical_Mask)) alignment |= Qt::AlignVCenter;
    alignments_[col] = alignment;
    // An open editor took its alignment when it was made, so it has to be told.
    if (editor_ && this->col() == col) editor_->setAlignment(alignment);
    if (col < cols_ && model_->rowCount() > 0)
        emit model_->dataChanged(model_->index(0, col), model_->index(model_->rowCount() - 1, col));
}

bool StringGrid::colAmount(int col) const {
    return col >= 0 && col < static_cast<int>(amounts_.size()) && amounts_[col];
}

void StringGrid::setColAmount(int col, bool on) {
    if (col < 0) return;
    if (col >= static_cast<int>(amounts_.size())) amounts_.resize(col + 1);
    amounts_[col] = on;
    // Replaces any alignment set before, in both directions. The call also reports the column's
    // cells as changed, so they are drawn again under the new rule.
    setColAlignment(col, on ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
}

// Gives the text whole or a row of marks about as wide as the cell, at least one. With a width of
// 50 and marks of 9 it starts at 5; should those measure 52 together, one is taken off.
QString StringGrid::fitAmount(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const int mark = std::max(1, metrics.horizontalAdvance(QLatin1Char('#')));
    // A mark's advance is rounded: a run of them can be wider than their count times it.
    QString marks(std::max(1, width / mark), QLatin1Char('#'));
    while (marks.size() > 1 && metrics.horizontalAdvance(marks) > width) marks.chop(1);
    return marks;
}

QFont StringGrid::amountFont(const QString& text, const QFont& font, int width) {
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    if (advance <= width) return font;
    // Narrower glyphs of the same height read better than a smaller size. The stretch is a first guess
    // from the widths, then lowered until the text fits: glyphs are placed on whole pixels.
    const int full = font.stretch() == QFont::AnyStretch ? 100 : font.stretch();
    QFont narrower = font;
    // A text of 100 in a room of 80 starts at stretch 81 and goes down by one until it fits. The
    // first term makes sure of a narrower start: 101 in 100 would compute 100, no change, and
    // starts at 99.
    for (int stretch = std::min(full - 1, full * width / std::max(1, advance) + 1);
         stretch >= full * kMinAmountStretch / 100; stretch--) {
        narrower.setStretch(stretch);
        if (QFontMetrics(narrower).horizontalAdvance(text) <= width) return narrower;
    }
    // Not even the narrowest allowed stretch fits. The plain font comes back, and fitAmount then
    // puts marks in it.
    return font;
}

QStyleOptionViewItem StringGrid::cellOption(const QModelIndex& index) const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    // When the view gives no rectangle for the cell, its column width and row height stand in, so
    // there is still room to measure against.
    if (option.rect.isEmpty()) option.rect = QRect(0, 0, colWidths(index.column()), rowHeight(index.row()));
    return option;
}

// What the cell shows after narrowing, marks or eliding, as against the stored text of cells().
// The fixed row has no model index and gives an empty string. The cast relies on the delegate set
// in the constructor; a delegate of another class would break it.
QString StringGrid::shownText(int col, int row) const {
    const QModelIndex index = modelIndex(col, row);
    if (!index.isValid()) return {};
    return static_cast<CellDelegate*>(itemDelegate())->shownText(cellOption(index), index);
}

QFont StringGrid::shownFont(int col, int row) const {
    const QModelIndex index = modelIndex(col, row);
    if (!index.isValid()) return font();
    return static_cast<CellDelegate*>(itemDelegate())->shownFont(cellOption(index), index);
}

namespace {
// A column wide enough for `widest` in `font`: the margins on both sides and the grid line.
int columnWidthFor(const QFont& font, const QString& widest) {
    return QFontMetrics(font).horizontalAdvance(widest) + 2 * StringGrid::kAmountMargin + 1;
}
}  // namespace

// Measured in the present font at each call; it resizes nothing, so a caller has to apply it again
// after a font change. Longer amounts are narrowed when drawn.
int StringGrid::amountColumnWidth() const { return columnWidthFor(font(), QStringLiteral("9,999,999.99")); }

int StringGrid::dateColumnWidth() const { return columnWidthFor(font(), QStringLiteral("2888/08/28")); }

int StringGrid::columnWidthToShow(const QString& text, bool amount) const {
    if (amount) return columnWidthFor(font(), text);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // Undoes textRoom and adds the grid line: a text of 50 with a focus margin of 2 needs 50 + 6 +
    // 1 = 57.
    return fontMetrics().horizontalAdvance(text) + 2 * margin + 1;
}

// A single Han character switches the family for the whole title; the size stays. The header and
// titleWidthToShow both take the font from here, so a title is measured in the font it is drawn
// in.
QFont StringGrid::titleFont(const QString& title) const {
    QFont f = font();
    const bool chinese =
        std::any_of(title.begin(), title.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
    if (chinese) f.setFamilies({QString::fromLatin1(report::kCjkFamily)});
    return f;
}

int StringGrid::titleWidthToShow(const QString& title) const {
    const QHeaderView* header = horizontalHeader();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    return QFontMetrics(titleFont(title)).horizontalAdvance(title) + 2 * (margin + kAmountMargin) + 1;
}

int StringGrid::colWidths(int col) const { return horizontalHeader()->sectionSize(col); }

void StringGrid::setColWidths(int col, int width) { horizontalHeader()->resizeSection(col, width); }

int StringGrid::defaultRowHeight() const { return verticalHeader()->defaultSectionSize(); }

void StringGrid::setDefaultRowHeight(int height) {
    verticalHeader()->setDefaultSectionSize(height);
    // The header stands for row 0, so it gets the height of a row.
    horizontalHeader()->setFixedHeight(height);
}

// Holds while the view scrolls per item, where the scroll bar counts rows: value 4 with one fixed
// row is grid row 5. Scrolling per pixel would break this, setTopRow and visibleRowCount.
int StringGrid::topRow() const { return verticalScrollBar()->value() + fixedRows_; }

// The scroll bar limits the value, so a row near the end may come to stand below the top.
void StringGrid::setTopRow(int row) { verticalScrollBar()->setValue(row - fixedRows_); }

int StringGrid::visibleRowCount() const {
    const int height = viewport()->height();
    int count = 0, y = 0;
    for (int m = verticalScrollBar()->value(); m < model_->rowCount(); ++m) {
        y += rowHeight(m);
        // A row cut off at the bottom does not count: with a height of 100 and rows of 24, four
        // end at 96 and the fifth would end at 120.
        if (y > height) break;
        ++count;
    }
    return count;
}

int StringGrid::col() const {
    QModelIndex i = currentIndex();
    return i.isValid() ? i.column() : 0;
}

int StringGrid::row() const {
    QModelIndex i = currentIndex();
    // Without a current cell the answer is the first row below the title, which may not exist in
    // an empty grid.
    return i.isValid() ? i.row() + fixedRows_ : fixedRows_;
}

// The owner's say on a move, asked before the current cell changes. A handler that leaves the flag
// alone agrees; one that fails counts as a refusal.
bool StringGrid::askSelect(int col, int row) {
    if (!onSelectCell) return true;
    bool can = true;
    const bool ok = runHandler([&] { onSelectCell(col, row, can); });
    return ok && can;
}

// Keeps a handler's exception from running into Qt's event code. Inside a VclForm the form's guard
// does it; anywhere else the failure is logged. False tells the caller that the handler did not
// finish.
bool StringGrid::runHandler(const std::function<void()>& fn) {
    if (auto* form = qobject_cast<VclForm*>(window())) return form->handlerGuard(fn);
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        qWarning() << "grid handler failed:" << e.what();
    } catch (...) {
        qWarning() << "grid handler failed";
    }
    return false;
}

bool StringGrid::selectCell(int col, int row) {
    if (row < fixedRows_ || row >= rowCount() || col < 0 || col >= cols_) return false;
    // The handler is asked even when the cell is current already; false means out of range or
    // refused.
    if (!askSelect(col, row)) return false;
    if (modelIndex(col, row) == currentIndex()) {
        // Setting the same index again changes nothing, so the CurrentChanged trigger would not
        // open the editor.
        if (editing_ && alwaysShowEditor_ && hasFocus()) showEditor();
        return true;
    }
    QItemSelectionModel::SelectionFlags f = QItemSelectionModel::ClearAndSelect;
    if (rowSelect_) f |= QItemSelectionModel::Rows;
    selectionModel()->setCurrentIndex(modelIndex(col, row), f);
    return true;
}

StringGrid::GridRect StringGrid::selection() const {
    GridRect r{col(), row(), col(), row()};
    if (rangeSelect_) {
        const QItemSelection sel = selectionModel()->selection();
        if (!sel.isEmpty()) {
            // Starts inside out, so that the first range replaces all four sides. Ranges over
            // columns 1 to 2 and column 4 give one box from 1 to 4, including cells between them
            // that are not selected.
            r = {cols_, rowCount(), -1, -1};
            for (const QItemSelectionRange& range : sel) {
                r.left = std::min(r.left, range.left());
                r.right = std::max(r.right, range.right());
                r.top = std::min(r.top, range.top() + fixedRows_);
                r.bottom = std::max(r.bottom, range.bottom() + fixedRows_);
            }
        }
    }
    if (rowSelect_) {
        r.left = 0;
        r.right = cols_ - 1;
    }
    return r;
}

void StringGrid::setSelection(const GridRect& rect) {
    QModelIndex tl = modelIndex(rect.left, rect.top), br = modelIndex(rect.right, rect.bottom);
    if (!tl.isValid() || !br.isValid()) return;
    // The current cell moves first, because currentChanged may select just that cell; the select
    // after it then sets the whole rectangle. The owner's select handler is not asked, and a
    // corner in the fixed row or out of range leaves everything as it was.
    selectionModel()->setCurrentIndex(tl, QItemSelectionModel::NoUpdate);
    selectionModel()->select(QItemSelection(tl, br), QItemSelectionModel::ClearAndSelect);
}

void StringGrid::setEditing(bool on) {
    editing_ = on;
    // Closing the editor commits its text, so switching editing off does not lose what was typed.
    if (!on) hideEditor();
    updateEditTriggers();
    // Without the focus no editor opens now; focusInEvent opens it when the focus arrives.
    if (editing_ && alwaysShowEditor_ && hasFocus()) showEditor();
}

void StringGrid::setAlwaysShowEditor(bool on) {
    // Switching this off leaves an open editor open until something else closes it.
    alwaysShowEditor_ = on;
    updateEditTriggers();
    if (editing_ && alwaysShowEditor_ && hasFocus()) showEditor();
}

void StringGrid::setRowSelect(bool on) {
    rowSelect_ = on;
    updateSelectionMode();
}

void StringGrid::setRangeSelect(bool on) {
    rangeSelect_ = on;
    updateSelectionMode();
}

void StringGrid::setColSizing(bool on) {
    // This governs dragging with the mouse; setColWidths still works when it is off.
    horizontalHeader()->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void StringGrid::updateSelectionMode() {
    // Covers the selections the view makes itself. Those made through the selection model add the
    // Rows flag on their own, in selectCell and currentChanged.
    setSelectionBehavior(rowSelect_ ? SelectRows : SelectItems);
    setSelectionMode(rangeSelect_ ? ExtendedSelection : SingleSelection);
}

// CurrentChanged makes the editor follow the current cell. Return is not among the triggers, since
// handleKey opens the editor for it.
void StringGrid::updateEditTriggers() {
    EditTriggers t = NoEditTriggers;
    if (editing_) {
        t = DoubleClicked | AnyKeyPressed;
        if (alwaysShowEditor_) t |= CurrentChanged;
    }
    setEditTriggers(t);
}

bool StringGrid::editorMode() const { return editor_ != nullptr; }

void StringGrid::showEditor() {
    // An editor already open is kept. edit() comes back through createEditor and editorOpened,
    // which sets editor_.
    if (editing_ && currentIndex().isValid() && !editor_) edit(currentIndex());
}

void StringGrid::hideEditor() {
    if (!editor_) return;
    // Kept in a local, since closeEditor clears editor_. The commit must come first, while the
    // editor still belongs to its cell.
    QLineEdit* e = editor_;
    commitData(e);
    closeEditor(e, QAbstractItemDelegate::NoHint);
}

void StringGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // The editor is deleted later; from now on the grid is out of edit mode.
    if (editor == editor_) editor_ = nullptr;
    QTableView::closeEditor(editor, hint);
}

void StringGrid::editorOpened(QLineEdit* editor) { editor_ = editor; }

void StringGrid::editorTextEdited(const QString& text) {
    // Taken before the handler runs, since it may move the current cell. The text is stored first,
    // so the handler already finds it through cells().
    const int c = col(), r = row();
    setCells(c, r, text);
    if (onSetEditText) runHandler([&] { onSetEditText(c, r, text); });
}

QRect StringGrid::cellRect(int col, int row) const {
    if (row < fixedRows_) {
        auto* h = horizontalHeader();
        // The title's rectangle is in the header's coordinates and other cells' in the viewport's,
        // so the two do not compare directly.
        return QRect(h->sectionViewportPosition(col), 0, h->sectionSize(col), h->height());
    }
    return visualRect(modelIndex(col, row));
}

// Runs through the cells row by row: with 5 columns, Tab on column 4 of row 2 goes to column 0 of
// row 3. At the first and last cell it stays. If the owner refuses the next cell, the move ends
// there and no further cell is tried.
void StringGrid::tabMove(bool backwards) {
    int c = col(), r = row();
    if (backwards) {
        if (c > 0) --c;
        else if (r > fixedRows_) c = cols_ - 1, --r;
        else return;
    } else {
        if (c < cols_ - 1) ++c;
        else if (r < rowCount() - 1) c = 0, ++r;
        else return;
    }
    selectCell(c, r);
}

// The one set of key rules, reached from event() for Tab, from keyPressEvent and from the editor's
// filter. True means the key is used up; false leaves it to the caller. Backtab becomes Shift+Tab
// and Enter becomes Return, so the owner and the switch see a single form of each.
bool StringGrid::handleKey(QKeyEvent* event, bool fromEditor) {
    int key = event->key();
    Qt::KeyboardModifiers mods = event->modifiers();
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        mods |= Qt::ShiftModifier;
    }
    if (key == Qt::Key_Enter) key = Qt::Key_Return;
    if (onKeyDown) {
        // A handler that fails uses up the key, so no default action follows an error. One that
        // sets the key to 0 does the same on purpose. A changed key counts for the switch below,
        // while a false result still hands on the original event.
        if (!runHandler([&] { onKeyDown(key, mods); })) return true;
        if (key == 0) return true;
    }
    switch (key) {
    case Qt::Key_Tab:
        // With tabs off the caller moves the focus out of the grid.
        if (!tabs_) return false;
        tabMove(mods & Qt::ShiftModifier);
        return true;
    case Qt::Key_Return:
        if (!editing_) return false;
        // Return switches between the editor open and closed. With the editor always shown it
        // changes nothing but is still used up, so it does not reach the form.
        if (fromEditor) {
            if (!alwaysShowEditor_) hideEditor();
        } else if (!alwaysShowEditor_) {
            showEditor();
        }
        return true;
    case Qt::Key_Escape:
        if (!fromEditor || !editor_) return false;
        // setText does not count as typing, so the cell is put back separately and onSetEditText
        // is not called. With the editor changed first, the refill that follows finds equal text,
        // and the commit in hideEditor writes nothing new.
        editor_->setText(textAtEditStart_);
        setCells(col(), row(), textAtEditStart_);
        if (!alwaysShowEditor_) hideEditor();
        return true;
    default:
        return false;
    }
}

bool StringGrid::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        // Tab has to be caught here, because QWidget's event() turns it into a focus move before
        // keyPressEvent would see it. With Ctrl or Alt it is left to Qt.
        if ((ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab) &&
            !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            if (handleKey(ke, false)) return true;
        }
    }
    return QTableView::event(event);
}

void StringGrid::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        event->ignore();  // already seen by event()
        return;
    }
    // A key the editor let through arrives here too; the handlers have seen it already.
    if (!(editor_ && editor_->hasFocus())) {
        if (handleKey(event, false)) {
            event->accept();
            return;
        }
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Ignored so that they pass to the form, where a default button or a cancel action can
        // take them; the base view would act on Return itself.
        event->ignore();
        return;
    default:
        QTableView::keyPressEvent(event);
    }
}

QModelIndex StringGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    QModelIndex next = QTableView::moveCursor(action, modifiers);
    // Keyboard moves are put to the owner here, once the target is known. Answering the present
    // index keeps the cell where it is; a move that leads nowhere is not asked about.
    if (!next.isValid() || next == currentIndex()) return next;
    if (!askSelect(next.column(), next.row() + fixedRows_)) return currentIndex();
    return next;
}

void StringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Left out in range mode, where selecting the new cell alone would undo a range being
    // extended.
    if (current.isValid() && !rangeSelect_) {
        // Moves made by code select the new cell as moves made by the user do.
        QItemSelectionModel::SelectionFlags f = QItemSelectionModel::ClearAndSelect;
        if (rowSelect_) f |= QItemSelectionModel::Rows;
        selectionModel()->select(current, f);
    }
}

void StringGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // The context menu comes with its own event; the current cell stays where it is.
        if (!hasFocus() && !(editor_ && editor_->hasFocus())) setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QModelIndex idx = indexAt(event->position().toPoint());
    // Asked before the base class acts, since it would move the current cell at once. A press on
    // the current cell is not asked about.
    if (idx.isValid() && idx != currentIndex() && !askSelect(idx.column(), idx.row() + fixedRows_)) {
        if (!hasFocus() && !(editor_ && editor_->hasFocus())) setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void StringGrid::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        QModelIndex idx = indexAt(event->position().toPoint());
        // Dragging with the button held moves the current cell or extends the range, so each new
        // cell under the pointer needs the owner's consent as a press does.
        if (idx.isValid() && idx != currentIndex() && !askSelect(idx.column(), idx.row() + fixedRows_)) {
            event->accept();
            return;
        }
    }
    QTableView::mouseMoveEvent(event);
}

void StringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QModelIndex idx = indexAt(event->position().toPoint());
    // Sent before the base class handles the double click, so a listener runs before that click
    // can open an editor. Double clicks off the cells send nothing.
    if (event->button() == Qt::LeftButton && idx.isValid())
        emit cellDoubleClicked(idx.column(), idx.row() + fixedRows_);
    QTableView::mouseDoubleClickEvent(event);
}

void StringGrid::contextMenuEvent(QContextMenuEvent* event) {
    if (popup_) {
        popup_->popup(event->globalPos());
        event->accept();
    } else {
        // Without a menu of its own the grid passes the request to its parent.
        event->ignore();
    }
}

void StringGrid::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // The CurrentChanged trigger acts on moves, and gaining the focus need not be one, so an
    // always-shown editor is opened here.
    if (editing_ && alwaysShowEditor_ && !editor_ && currentIndex().isValid()) edit(currentIndex());
}
