// The string grid every list and entry form is built on: a table of wide-text cells shown in a QTableView
// with the behaviour the forms rely on.
//
// Coordinates are (col, row) with row 0 the fixed title row when fixedRows() is 1; the titles are the cells
// of row 0 and are shown in the horizontal header, which does not scroll. Row and column counts include the
// fixed row and keep the cells they still cover when changed. Every move of the current cell (mouse, keys,
// code) first asks onSelectCell, which may refuse it (and may move the current cell itself). Typing into
// the cell editor writes the text into the cell on every keystroke and reports it through onSetEditText.
// onKeyDown sees every key press, in the view and in the editor, before the grid acts on it; setting the
// key to 0 swallows it. Tab and Shift+Tab move between cells when tabs() is on; Enter toggles the editor
// unless it is always shown. Keys that are shortcuts of the form's actions (Esc, F-keys) reach the actions
// also while a cell is edited. A right click does not move the current cell; it opens popupMenu().
// Each column has its alignment, used by its cells and by the cell editor; an amount column is right-aligned
// and never shortens a number to a prefix: an amount keeps kAmountMargin pixels free on either side of it,
// one too wide for the room between is drawn with narrower glyphs of the grid's font (down to three fifths
// of their width, same height), and one that does not fit even so shows as "#" marks, as spreadsheets show
// it, until the column is widened. Other texts that do not fit end in "…".
// Every grid shows its cells in gridFont(), whatever the font of the form it is on; a title with Chinese
// characters is written wholly in the Chinese font (titleFont), so that "至 2024/05/31" reads as one text.
// The rows below row 0 may come from a GridRows source instead of the grid's own cells (setRows): their
// texts are then made only for the rows shown or read; a cell written there keeps its text over the
// source's; changing the row count or the rows gives the source up.
// Owned by its parent widget; GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "grid_rows.h"

class StringGrid;

// The one font of the lists and grids on the screen: the program's font at 16 pixels, as the forms' own
// text. A view of the program's lists that is no StringGrid takes it too (setFont(gridFont())).
QFont gridFont();

namespace stringgrid_detail {

// The cells of a grid as a model: model row m is grid row m + fixed rows.
class CellModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CellModel(StringGrid* grid);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void cellChanged(int col, int row);
    using QAbstractTableModel::beginInsertColumns;
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveColumns;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endInsertColumns;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveColumns;
    using QAbstractTableModel::endRemoveRows;
    using QAbstractTableModel::endResetModel;

private:
    StringGrid* grid_;
};

class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CellDelegate(StringGrid* grid);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The text a cell shows in the given option's rectangle.
    QString shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The font a cell's shown text is drawn with in the given option's rectangle.
    QFont shownFont(const QStyleOptionViewItem& option, const QModelIndex& index) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    StringGrid* grid_;
};

}  // namespace stringgrid_detail

class StringGrid : public QTableView {
    Q_OBJECT
public:
    // A rectangle of cells, both corners included.
    struct GridRect {
        int left = 0, top = 0, right = 0, bottom = 0;
        bool operator==(const GridRect&) const = default;
    };
    enum DrawState { DrawNormal = 0, DrawSelected = 1, DrawFocused = 2, DrawFixed = 4 };

    explicit StringGrid(QWidget* parent = nullptr);
    ~StringGrid() override;

    // Sizes, counting the fixed row. Cells outside the new size are dropped; new cells are empty.
    int colCount() const { return cols_; }
    void setColCount(int n);
    int rowCount() const {
        return static_cast<int>(cells_.size()) + (source_ ? source_->rowCount() : 0);
    }
    void setRowCount(int n);
    int fixedRows() const { return fixedRows_; }
    void setFixedRows(int n);  // 0 or 1

    // The text of a cell; an empty text outside the grid (writes outside it are ignored).
    QString cells(int col, int row) const;
    void setCells(int col, int row, const QString& text);
    // Replaces every row from `first` on (first >= 1) with `rows`, each cut or padded to the column count, in
    // one model reset: a fill of many rows updates the view once.
    void replaceRows(int first, std::vector<std::vector<QString>> rows);
    // Shows `rows` as the rows from 1 on, in one model reset, without copying their cells; row 0 keeps its
    // cells. A cell written in those rows holds its text over the source's until the source goes. Null
    // gives the source up and leaves the title row alone.
    void setRows(std::shared_ptr<const GridRows> rows);
    const std::shared_ptr<const GridRows>& rows() const { return source_; }
    // The rows from 1 on as the grid shows them now, its source's texts with the cells written over them (the
    // source itself when none is); null without a source. For a print or an export of the grid.
    std::shared_ptr<const GridRows> shownRows() const;
    // An empty row at `row` (fixedRows() <= row < rowCount()); the rows from it on move down by one with
    // their cells. The count grows by one, or, with keepRowCount, stays and the last row's cells are dropped.
    void insertRow(int row, bool keepRowCount = false);
    // Removes the row `row` (fixedRows() <= row < rowCount()); the rows below it move up by one with their
    // cells. The count shrinks by one, or, with keepRowCount, stays and the last row becomes empty.
    void removeRow(int row, bool keepRowCount = false);

    // Alignment of a column's cells and editor (default left and vertically centred).
    Qt::Alignment colAlignment(int col) const;
    void setColAlignment(int col, Qt::Alignment alignment);
    // An amount column: right-aligned, and "#" marks for an amount wider than the column.
    bool colAmount(int col) const;
    void setColAmount(int col, bool on);
    // The text a cell shows at its column's present width, and the font it is drawn with (narrower than the
    // grid's for an amount that needs it); the cell's text itself is unchanged.
    QString shownText(int col, int row) const;
    QFont shownFont(int col, int row) const;
    // The font an amount is drawn with in `width` pixels of text room: `font` when the text fits in it,
    // otherwise `font` horizontally narrowed (QFont::stretch) as little as makes the text fit, down to
    // kMinAmountStretch percent of its width; `font` again when even that is too wide (the amount then
    // shows as "#" marks).
    static QFont amountFont(const QString& text, const QFont& font, int width);
    static constexpr int kMinAmountStretch = 60;
    // The room an amount keeps free on either side of it inside its cell, as the forms that draw their own
    // cells keep it from the right edge.
    static constexpr int kAmountMargin = 5;
    // The width of an amount column that shows amounts up to "9,999,999.99" in this grid's font at full
    // width, margins included; of a date column that shows a date ("yyyy/MM/dd") whole with the same margins.
    int amountColumnWidth() const;
    int dateColumnWidth() const;
    // The width of a column that shows `text` whole: as an amount (with the amount margins) or as text
    // (with the margins the style leaves beside text).
    int columnWidthToShow(const QString& text, bool amount) const;
    // The font a title is written in: the grid's, or for a title with Chinese characters the Chinese font
    // alone, which has every letter and digit too.
    QFont titleFont(const QString& title) const;
    // The width of a column whose title `title` shows whole in the title row, with the header's margins and
    // an amount's margin free on either side of it.
    int titleWidthToShow(const QString& title) const;
    // An amount as it shows in `width` pixels of text room: the whole text when it fits, otherwise as
    // many "#" as fit (at least one).
    static QString fitAmount(const QString& text, const QFontMetrics& metrics, int width);

    int colWidths(int col) const;
    void setColWidths(int col, int width);
    int defaultRowHeight() const;
    void setDefaultRowHeight(int height);

    // The first scrollable row shown and the count of scrollable rows shown in full.
    int topRow() const;
    void setTopRow(int row);
    int visibleRowCount() const;

    // The current cell. selectCell asks onSelectCell and answers whether the move took place.
    int col() const;
    int row() const;
    bool selectCell(int col, int row);
    bool setCol(int col) { return selectCell(col, row()); }
    bool setRow(int row) { return selectCell(col(), row); }

    // The selected range: the current cell, its row with rowSelect, or the dragged range with rangeSelect.
    GridRect selection() const;
    void setSelection(const GridRect& rect);

    // Options.
    bool editing() const { return editing_; }
    void setEditing(bool on);
    bool alwaysShowEditor() const { return alwaysShowEditor_; }
    void setAlwaysShowEditor(bool on);
    bool tabs() const { return tabs_; }
    void setTabs(bool on) { tabs_ = on; }
    bool rowSelect() const { return rowSelect_; }
    void setRowSelect(bool on);
    bool rangeSelect() const { return rangeSelect_; }
    void setRangeSelect(bool on);
    void setColSizing(bool on);

    // The editor of the current cell, open or not.
    bool editorMode() const;
    void showEditor();
    void hideEditor();
    QLineEdit* inplaceEditor() const { return editor_; }

    QMenu* popupMenu() const { return popup_; }
    void setPopupMenu(QMenu* menu) { popup_ = menu; }

    // Cell rectangle in viewport coordinates (row 0: header coordinates).
    QRect cellRect(int col, int row) const;

    // Handlers, as the forms set them. They run inside the guard of the form the grid is on (see
    // VclForm::handlerGuard): a select handler that throws refuses the move, a key handler that throws
    // swallows the key. A drawing handler that throws is only logged (no message inside a paint).
    std::function<void(int col, int row, bool& canSelect)> onSelectCell;
    std::function<void(int& key, Qt::KeyboardModifiers modifiers)> onKeyDown;
    std::function<void(int col, int row, const QString& text)> onSetEditText;
    // When set, draws every cell itself (the fixed row too); state is a set of DrawState bits.
    std::function<void(QPainter& painter, int col, int row, const QRect& rect, int state)> onDrawCell;

    // Runs a handler inside the guard of the form the grid is on; false when it threw.
    bool runHandler(const std::function<void()>& fn);

signals:
    void cellDoubleClicked(int col, int row);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    // A grid has no type-ahead search: letters typed into a read-only grid move nothing.
    void keyboardSearch(const QString&) override {}
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class stringgrid_detail::CellModel;
    friend class stringgrid_detail::CellDelegate;

    bool askSelect(int col, int row);
    // Handles a key for the view or the editor; true when it was used up.
    bool handleKey(QKeyEvent* event, bool fromEditor);
    void tabMove(bool backwards);
    void editorTextEdited(const QString& text);
    void editorOpened(QLineEdit* editor);
    QModelIndex modelIndex(int col, int row) const;
    // The view's item option for a cell, its rectangle the cell's (its column's width when not shown).
    QStyleOptionViewItem cellOption(const QModelIndex& index) const;
    void rowsChanged(int first, int last);
    // Gives the row source up (the rows it showed go), keeping the column widths.
    void dropSource();
    void updateSelectionMode();
    void updateEditTriggers();

    stringgrid_detail::CellModel* model_;
    std::vector<std::vector<QString>> cells_;  // [row][col]; with a source only row 0
    std::shared_ptr<const GridRows> source_;   // the rows from 1 on, when set
    std::unordered_map<int64_t, QString> written_;  // cells written over the source's, by row * cols_ + col
    std::vector<Qt::Alignment> alignments_;  // per column; missing: left
    std::vector<bool> amounts_;              // per column; missing: no
    int cols_ = 5;
    int fixedRows_ = 1;
    bool editing_ = false;
    bool alwaysShowEditor_ = false;
    bool tabs_ = false;
    bool rowSelect_ = false;
    bool rangeSelect_ = false;
    QPointer<QMenu> popup_;
    QPointer<QLineEdit> editor_;
    QString textAtEditStart_;
};

// The name the forms' layouts use for it.
using TTntStringGrid = StringGrid;
