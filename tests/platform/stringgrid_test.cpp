// The string grid driven with real key and mouse events, offscreen.
#include "stringgrid.h"
#include "VclForm.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A window with one grid and two actions on F4 and Esc, as the forms have them.
struct GridWindow {
    QDialog window;
    StringGrid* grid = new StringGrid(&window);
    QAction* save = new QAction("save", &window);
    QAction* close = new QAction("close", &window);
    int saves = 0, closes = 0;

    GridWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(grid);
        save->setShortcut(Qt::Key_F4);
        close->setShortcut(Qt::Key_Escape);
        window.addAction(save);
        window.addAction(close);
        QObject::connect(save, &QAction::triggered, [this] { ++saves; });
        QObject::connect(close, &QAction::triggered, [this] { ++closes; });
        grid->setColCount(5);
        grid->setRowCount(9);
        for (int c = 0; c < 5; ++c) grid->setCells(c, 0, QString("T%1").arg(c));
        window.resize(600, 400);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        grid->setFocus();
    }
    // The widget that key events go to now: the cell editor when it is open.
    QWidget* keyTarget() const { return QApplication::focusWidget() ? QApplication::focusWidget() : grid; }
    QPoint cellCenter(int col, int row) const { return grid->cellRect(col, row).center(); }
};

TEST(StringGrid, CountsKeepCellsAndRowZeroIsTheHeader) {
    StringGrid g;
    g.setColCount(3);
    g.setRowCount(4);
    g.setCells(0, 0, "Title");
    g.setCells(2, 3, "x");
    g.setCells(5, 1, "ignored");
    EXPECT_EQ(g.cells(5, 1), "");
    EXPECT_EQ(g.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Title");
    EXPECT_EQ(g.model()->rowCount(), 3);
    g.setRowCount(10);
    g.setColCount(6);
    EXPECT_EQ(g.cells(2, 3), "x");
    EXPECT_EQ(g.cells(5, 9), "");
    g.setRowCount(3);
    EXPECT_EQ(g.cells(2, 3), "");  // dropped with its row
    g.setRowCount(4);
    EXPECT_EQ(g.cells(2, 3), "");  // and not brought back
    EXPECT_EQ(g.cells(0, 0), "Title");
    g.setFixedRows(0);
    EXPECT_EQ(g.model()->rowCount(), 4);
    EXPECT_EQ(g.model()->data(g.model()->index(0, 0)).toString(), "Title");
}

TEST(StringGrid, InsertAndRemoveRowMoveWholeRows) {
    // Rows 1 to 4 hold a to d, each in all three columns ("a0", "a1", "a2"); the title row stays.
    const auto filled = [] {
        auto g = std::make_unique<StringGrid>();
        g->setColCount(3);
        g->setRowCount(5);
        g->setCells(0, 0, "Title");
        for (int r = 1; r < 5; r++)
            for (int c = 0; c < 3; c++) g->setCells(c, r, QString("%1%2").arg(QChar('a' + r - 1)).arg(c));
        return g;
    };
    // Each row's three cells as one text, "-" for an empty row, rows 1 on; mixed rows show as they are.
    const auto rows = [](const StringGrid& g) {
        QStringList out;
        for (int r = 1; r < g.rowCount(); r++) {
            const QString row = g.cells(0, r) + g.cells(1, r) + g.cells(2, r);
            out << (row.isEmpty() ? "-" : row);
        }
        return out.join(' ');
    };
    struct Case {
        const char* name;
        std::function<void(StringGrid&)> change;
        const char* rows;
    } cases[] = {
        {"insert grows", [](StringGrid& g) { g.insertRow(2); }, "a0a1a2 - b0b1b2 c0c1c2 d0d1d2"},
        {"insert keeping the count drops the last row", [](StringGrid& g) { g.insertRow(2, true); },
         "a0a1a2 - b0b1b2 c0c1c2"},
        {"insert at the last row keeping the count empties it", [](StringGrid& g) { g.insertRow(4, true); },
         "a0a1a2 b0b1b2 c0c1c2 -"},
        {"remove shrinks", [](StringGrid& g) { g.removeRow(2); }, "a0a1a2 c0c1c2 d0d1d2"},
        {"remove keeping the count empties the last row", [](StringGrid& g) { g.removeRow(1, true); },
         "b0b1b2 c0c1c2 d0d1d2 -"},
        {"remove the last row keeping the count", [](StringGrid& g) { g.removeRow(4, true); },
         "a0a1a2 b0b1b2 c0c1c2 -"},
        {"the title row and rows past the end are left alone",
         [](StringGrid& g) {
             g.insertRow(0);
             g.removeRow(0);
             g.insertRow(5);
             g.removeRow(5, true);
             g.insertRow(-1);
         },
         "a0a1a2 b0b1b2 c0c1c2 d0d1d2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = filled();
        c.change(*g);
        EXPECT_EQ(rows(*g).toStdString(), c.rows);
        EXPECT_EQ(g->cells(0, 0), "Title");
        EXPECT_EQ(g->model()->rowCount(), g->rowCount() - 1);
    }
    // The open editor of the current cell shows the text that moved into it.
    GridWindow w;
    w.grid->setEditing(true);
    for (int r = 1; r < 5; r++) w.grid->setCells(0, r, QString("r%1").arg(r));
    ASSERT_TRUE(w.grid->selectCell(0, 3));
    w.grid->showEditor();
    ASSERT_NE(w.grid->inplaceEditor(), nullptr);
    w.grid->insertRow(2, true);
    EXPECT_EQ(w.grid->inplaceEditor()->text(), "r2");
    w.grid->removeRow(1, true);
    EXPECT_EQ(w.grid->inplaceEditor()->text(), "r3");
}

TEST(StringGrid, TabAndEnterInViewAndEditorTypedTextInCellBeforeEnter) {
    GridWindow w;
    StringGrid* g = w.grid;
    g->setEditing(true);
    g->setAlwaysShowEditor(true);
    g->setTabs(true);
    std::vector<std::pair<int, bool>> keys;  // key, editor open when it came
    std::vector<QString> edits;
    QString cellAtEnter;
    g->onKeyDown = [&](int& key, Qt::KeyboardModifiers mods) {
        if (key == Qt::Key_Shift) return;
        keys.push_back({key, g->editorMode()});
        if (key == Qt::Key_Return) {
            cellAtEnter = g->cells(g->col(), g->row());
            key = 0;
        }
    };
    g->onSetEditText = [&](int col, int row, const QString& text) {
        EXPECT_EQ(g->cells(col, row), text);
        edits.push_back(text);
    };
    ASSERT_TRUE(g->selectCell(0, 1));
    QTest::qWait(1);
    ASSERT_TRUE(g->editorMode());
    QTest::keyClicks(w.keyTarget(), "12");
    EXPECT_EQ(g->cells(0, 1), "12");
    EXPECT_EQ(edits, (std::vector<QString>{"1", "12"}));
    QTest::keyClick(w.keyTarget(), Qt::Key_Return);
    EXPECT_EQ(cellAtEnter, "12");
    EXPECT_EQ(g->col(), 0);  // swallowed: nothing moved
    QTest::keyClick(w.keyTarget(), Qt::Key_Tab);
    EXPECT_EQ(g->col(), 1);
    QTest::keyClick(w.keyTarget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(g->col(), 0);
    // Tab at the end of a row goes on in the next row.
    g->selectCell(4, 1);
    QTest::keyClick(w.keyTarget(), Qt::Key_Tab);
    EXPECT_EQ(std::make_pair(g->col(), g->row()), std::make_pair(0, 2));
    ASSERT_GE(keys.size(), 4u);
    for (auto [key, editorOpen] : keys) EXPECT_TRUE(editorOpen) << key;
    EXPECT_EQ(keys[2].first, Qt::Key_Return);
    EXPECT_EQ(keys[4].first, Qt::Key_Tab);  // Shift+Tab comes as Tab with Shift

    // The same keys in a grid without an editor.
    g->setEditing(false);
    keys.clear();
    g->setFocus();
    QTest::keyClick(g, Qt::Key_Tab);
    EXPECT_EQ(g->col(), 1);
    QTest::keyClick(g, Qt::Key_Return);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_FALSE(keys[0].second);
    EXPECT_EQ(keys[1].first, Qt::Key_Return);
    // A swallowed Tab does not move.
    g->onKeyDown = [](int& key, Qt::KeyboardModifiers) {
        if (key == Qt::Key_Tab) key = 0;
    };
    QTest::keyClick(g, Qt::Key_Tab);
    EXPECT_EQ(g->col(), 1);
}

// The voucher form's way: Enter in the editor is swallowed and the handler moves on itself, appending a
// row at the end; the editor follows to the new cell.
TEST(StringGrid, KeyHandlerMovesTheCellFromTheEditor) {
    GridWindow w;
    StringGrid* g = w.grid;
    g->setEditing(true);
    g->setAlwaysShowEditor(true);
    g->setRowCount(3);
    g->onKeyDown = [&](int& key, Qt::KeyboardModifiers) {
        if (key != Qt::Key_Return) return;
        key = 0;
        const int r = g->row();
        if (g->col() < 4) {
            g->selectCell(g->col() + 1, r);
        } else {
            if (r == g->rowCount() - 1) g->setRowCount(g->rowCount() + 1);
            g->selectCell(0, r + 1);
        }
        g->showEditor();
    };
    g->selectCell(3, 2);
    QTest::qWait(1);
    QTest::keyClicks(w.keyTarget(), "100");
    QTest::keyClick(w.keyTarget(), Qt::Key_Return);
    QTest::keyClicks(w.keyTarget(), "20");
    QTest::keyClick(w.keyTarget(), Qt::Key_Return);
    EXPECT_EQ(g->rowCount(), 4);
    EXPECT_EQ(std::make_pair(g->col(), g->row()), std::make_pair(0, 3));
    ASSERT_TRUE(g->editorMode());
    QTest::keyClicks(w.keyTarget(), "5");
    EXPECT_EQ(g->cells(3, 2), "100");
    EXPECT_EQ(g->cells(4, 2), "20");
    EXPECT_EQ(g->cells(0, 3), "5");
    // Code that writes the current cell while it is edited shows in the editor.
    g->setCells(0, 3, "1101");
    EXPECT_EQ(g->inplaceEditor()->text(), "1101");
}

TEST(StringGrid, EnterTogglesEditorWhenNotAlwaysShown) {
    GridWindow w;
    StringGrid* g = w.grid;
    g->setEditing(true);
    g->selectCell(2, 3);
    EXPECT_FALSE(g->editorMode());
    QTest::keyClick(g, Qt::Key_Return);
    ASSERT_TRUE(g->editorMode());
    QTest::keyClicks(w.keyTarget(), "abc");
    QTest::keyClick(w.keyTarget(), Qt::Key_Return);
    EXPECT_FALSE(g->editorMode());
    EXPECT_EQ(g->cells(2, 3), "abc");
    // Typing in the view opens the editor over the old text.
    QTest::keyClicks(g, "z");
    EXPECT_TRUE(g->editorMode());
    EXPECT_EQ(g->cells(2, 3), "z");
    // Esc in the editor, with no action of the form on it, takes back what was typed.
    QTest::keyClicks(w.keyTarget(), "q");
    w.close->setShortcut(QKeySequence());
    QTest::keyClick(w.keyTarget(), Qt::Key_Escape);
    EXPECT_FALSE(g->editorMode());
    EXPECT_EQ(g->cells(2, 3), "abc");
}

TEST(StringGrid, EscAndFunctionKeysReachTheFormWhileEditing) {
    GridWindow w;
    StringGrid* g = w.grid;
    g->setEditing(true);
    g->setAlwaysShowEditor(true);
    g->selectCell(2, 2);
    QTest::qWait(1);
    ASSERT_TRUE(g->editorMode());
    QTest::keyClicks(w.keyTarget(), "45");
    QTest::keyClick(w.keyTarget(), Qt::Key_F4);
    QTest::keyClick(w.keyTarget(), Qt::Key_Escape);
    EXPECT_EQ(w.saves, 1);
    EXPECT_EQ(w.closes, 1);
    EXPECT_EQ(g->cells(2, 2), "45");
    // And with the editor closed.
    g->setEditing(false);
    g->setFocus();
    QTest::keyClick(g, Qt::Key_F4);
    QTest::keyClick(g, Qt::Key_Escape);
    EXPECT_EQ(w.saves, 2);
    EXPECT_EQ(w.closes, 2);
}

TEST(StringGrid, VetoedMovesLeaveTheSelection) {
    GridWindow w;
    StringGrid* g = w.grid;
    std::vector<std::pair<int, int>> asked;
    g->onSelectCell = [&](int col, int row, bool& can) {
        asked.push_back({col, row});
        if (col == 1) can = false;
    };
    g->selectCell(0, 2);
    asked.clear();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, w.cellCenter(1, 4));
    EXPECT_EQ(std::make_pair(g->col(), g->row()), std::make_pair(0, 2));
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{1, 4}}));
    EXPECT_TRUE(g->selectionModel()->isSelected(g->model()->index(1, 0)));
    QTest::keyClick(g, Qt::Key_Right);
    EXPECT_EQ(g->col(), 0);
    EXPECT_FALSE(g->selectCell(1, 2));
    EXPECT_EQ(g->col(), 0);
    // Allowed moves go through, by mouse and keys.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, w.cellCenter(3, 4));
    EXPECT_EQ(std::make_pair(g->col(), g->row()), std::make_pair(3, 4));
    QTest::keyClick(g, Qt::Key_Down);
    EXPECT_EQ(g->row(), 5);
    // Letters in a grid without editing do not search and move.
    g->setCells(3, 8, "zeta");
    QTest::keyClicks(g, "ze");
    EXPECT_EQ(std::make_pair(g->col(), g->row()), std::make_pair(3, 5));
    // The handler may move the cell itself when it refuses, as the voucher form does.
    g->onSelectCell = [&](int col, int row, bool& can) {
        if (col == 1) {
            can = false;
            g->selectCell(0, g->row());
        }
    };
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, w.cellCenter(1, 7));
    EXPECT_EQ(std::make_pair(g->col(), g->row()), std::make_pair(0, 5));
}

TEST(StringGrid, RightClickDoesNotMoveAndOpensThePopup) {
    GridWindow w;
    StringGrid* g = w.grid;
    QMenu menu;
    bool shown = false;
    QObject::connect(&menu, &QMenu::aboutToShow, [&] {
        shown = true;
        QMetaObject::invokeMethod(&menu, &QMenu::close, Qt::QueuedConnection);
    });
    g->setPopupMenu(&menu);
    g->selectCell(2, 3);
    int asked = 0;
    g->onSelectCell = [&](int, int, bool&) { ++asked; };
    const QPoint at = w.cellCenter(4, 6);
    QTest::mouseClick(g->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, at, g->viewport()->mapToGlobal(at));
    QApplication::sendEvent(g->viewport(), &ev);
    EXPECT_TRUE(shown);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(std::make_pair(g->col(), g->row()), std::make_pair(2, 3));
}

TEST(StringGrid, ColumnWidthsDraggedAndReadBack) {
    GridWindow w;
    StringGrid* g = w.grid;
    g->setColWidths(0, 80);
    g->setColWidths(1, 120);
    EXPECT_EQ(g->colWidths(1), 120);
    QHeaderView* h = g->horizontalHeader();
    const int y = h->height() / 2;
    const int edge = h->sectionViewportPosition(0) + h->sectionSize(0) - 1;
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(h->viewport(), QPoint(edge + 30, y));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(edge + 30, y));
    EXPECT_EQ(g->colWidths(0), 110);
    EXPECT_EQ(g->colWidths(1), 120);
    g->setColSizing(false);
    const int edge2 = h->sectionViewportPosition(0) + h->sectionSize(0) - 1;
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(edge2, y));
    QTest::mouseMove(h->viewport(), QPoint(edge2 + 30, y));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(edge2 + 30, y));
    EXPECT_EQ(g->colWidths(0), 110);
}

TEST(StringGrid, TopRowAndWholeVisibleRows) {
    GridWindow w;
    StringGrid* g = w.grid;
    g->setRowCount(100);
    g->setDefaultRowHeight(20);
    // Room for 7 whole rows and part of an eighth.
    g->setFixedHeight(g->horizontalHeader()->height() + 2 * g->frameWidth() + 7 * 20 + 10 +
                      (g->horizontalScrollBar()->isVisible() ? g->horizontalScrollBar()->height() : 0));
    QTest::qWait(1);
    EXPECT_EQ(g->visibleRowCount(), 7);
    EXPECT_EQ(g->topRow(), 1);
    g->setTopRow(40);
    EXPECT_EQ(g->topRow(), 40);
    EXPECT_EQ(g->rowAt(0), 39);
    g->selectCell(0, 60);  // selecting a cell off screen scrolls it into view
    QTest::qWait(1);
    EXPECT_GT(g->topRow(), 40);
    EXPECT_LE(g->topRow(), 60);
    EXPECT_GE(g->topRow() + g->visibleRowCount() - 1, 60);
}

TEST(StringGrid, RowAndRangeSelection) {
    GridWindow w;
    StringGrid* g = w.grid;
    g->setRowSelect(true);
    g->selectCell(2, 4);
    EXPECT_EQ(g->selection(), (StringGrid::GridRect{0, 4, 4, 4}));
    g->setRowSelect(false);
    g->setRangeSelect(true);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, w.cellCenter(1, 2));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ShiftModifier, w.cellCenter(3, 5));
    EXPECT_EQ(g->selection(), (StringGrid::GridRect{1, 2, 3, 5}));
    g->setSelection({0, 1, 2, 3});
    EXPECT_EQ(g->selection(), (StringGrid::GridRect{0, 1, 2, 3}));
}

TEST(StringGrid, OwnerDrawingCoversTitlesAndCells) {
    GridWindow w;
    StringGrid* g = w.grid;
    g->setCells(1, 2, "x");
    g->selectCell(0, 1);
    std::vector<std::pair<int, int>> drawn;
    g->onDrawCell = [&](QPainter& p, int col, int row, const QRect& r, int state) {
        drawn.push_back({col, row});
        p.fillRect(r, row == 0 ? Qt::blue : (row == 2 && col == 1 ? Qt::red : Qt::white));
        if (row == 0) {
            EXPECT_TRUE(state & StringGrid::DrawFixed);
        }
    };
    QImage image(w.window.size(), QImage::Format_ARGB32);
    w.window.render(&image);
    auto drew = [&](int c, int r) { return std::find(drawn.begin(), drawn.end(), std::make_pair(c, r)) != drawn.end(); };
    EXPECT_TRUE(drew(0, 0));
    EXPECT_TRUE(drew(1, 2));
    const QPoint red = g->viewport()->mapTo(&w.window, w.cellCenter(1, 2));
    EXPECT_EQ(image.pixelColor(red), QColor(Qt::red));
    const QPoint blue = g->horizontalHeader()->mapTo(&w.window, g->cellRect(2, 0).center());
    EXPECT_EQ(image.pixelColor(blue), QColor(Qt::blue));
}

// The current cell of a focused grid carries a visible mark, owner-drawn or not, and so does the editor a
// grid with an always-shown editor opens when it gets the focus; an unfocused grid has none.
TEST(StringGrid, FocusedCurrentCellIsMarked) {
    enum Mode { OwnerDrawn, DefaultDrawing, EditorShown };
    for (Mode mode : {OwnerDrawn, DefaultDrawing, EditorShown}) {
        SCOPED_TRACE(mode);
        const bool ownerDrawn = mode != DefaultDrawing;
        GridWindow w;
        StringGrid* g = w.grid;
        g->clearFocus();
        if (ownerDrawn) g->onDrawCell = [](QPainter& p, int, int, const QRect& r, int) { p.fillRect(r, Qt::white); };
        if (mode == EditorShown) {
            g->setEditing(true);
            g->setAlwaysShowEditor(true);
        }
        g->selectCell(1, 2);
        // The pixel just inside the left edge of a cell, halfway down.
        auto edge = [&](const QImage& image, int col, int row) {
            const QRect r = g->cellRect(col, row);
            return image.pixelColor(g->viewport()->mapTo(&w.window, QPoint(r.left() + 1, r.center().y())));
        };
        auto shot = [&] {
            QImage image(w.window.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            w.window.render(&image);
            return image;
        };
        g->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(g->hasFocus() || g->isAncestorOf(QApplication::focusWidget()));
        const QImage focused = shot();
        EXPECT_NE(edge(focused, 1, 2), edge(focused, 1, 3));
        EXPECT_NE(edge(focused, 1, 2), edge(focused, 2, 3));
        if (mode == EditorShown) continue;
        g->clearFocus();
        ASSERT_FALSE(g->hasFocus());
        const QImage unfocused = shot();
        if (ownerDrawn) EXPECT_EQ(edge(unfocused, 1, 2), QColor(Qt::white));
    }
}

// The titles keep their column's alignment whether row 0 is a plain row (an empty grid) or the fixed header.
TEST(StringGrid, TitlesKeepTheirAlignmentEmptyOrFilled) {
    GridWindow w;
    StringGrid* g = w.grid;
    g->setColAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    g->setColAmount(3, true);
    for (int col : {0, 1, 2, 3}) {
        SCOPED_TRACE(col);
        g->setFixedRows(0);
        const QVariant plain = g->model()->data(g->model()->index(0, col), Qt::TextAlignmentRole);
        g->setFixedRows(1);
        const QVariant header = g->model()->headerData(col, Qt::Horizontal, Qt::TextAlignmentRole);
        ASSERT_TRUE(header.isValid());
        EXPECT_EQ(header.value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
                  plain.value<Qt::Alignment>() & Qt::AlignHorizontal_Mask);
        EXPECT_EQ(header.value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
                  g->colAlignment(col) & Qt::AlignHorizontal_Mask);
    }
}

// Handlers that throw on a form: the form's guard gets the failure, the move is refused, the key eaten.
TEST(StringGrid, ThrowingHandlersStayInsideTheFormsGuard) {
    struct Form : VclForm {
        Form() : VclForm(nullptr, "TGridForm", "GridForm") {}
        int failures = 0;
        void handlerFailed(std::exception_ptr) override { ++failures; }
    } form;
    auto* g = new StringGrid(&form);
    g->setTabs(true);
    g->selectCell(0, 1);
    g->onSelectCell = [](int col, int, bool&) {
        if (col == 2) throw std::runtime_error("no");
    };
    g->onKeyDown = [](int& key, Qt::KeyboardModifiers) {
        if (key == Qt::Key_Tab) throw std::runtime_error("tab");
    };
    EXPECT_FALSE(g->selectCell(2, 1));
    EXPECT_EQ(g->col(), 0);
    EXPECT_TRUE(g->selectCell(1, 1));
    QTest::keyClick(g, Qt::Key_Tab);
    EXPECT_EQ(g->col(), 1);
    EXPECT_EQ(form.failures, 2);
}

TEST(StringGrid, DoubleClickReportsTheCell) {
    GridWindow w;
    StringGrid* g = w.grid;
    std::pair<int, int> clicked{-1, -1};
    QObject::connect(g, &StringGrid::cellDoubleClicked, [&](int c, int r) { clicked = {c, r}; });
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, w.cellCenter(3, 2));
    EXPECT_EQ(clicked, std::make_pair(3, 2));
}

// ---- alignment and amounts ----

TEST(StringGrid, AmountColumnsAreRightAlignedInViewAndEditor) {
    GridWindow w;
    w.grid->setEditing(true);
    w.grid->setColAmount(2, true);
    w.grid->setColAlignment(3, Qt::AlignHCenter);
    struct Case {
        int col;
        Qt::Alignment horizontal;
    } cases[] = {{0, Qt::AlignLeft}, {2, Qt::AlignRight}, {3, Qt::AlignHCenter}};
    for (const Case& c : cases) {
        const QVariant a = w.grid->model()->index(0, c.col).data(Qt::TextAlignmentRole);
        EXPECT_EQ(Qt::Alignment(a.toInt()) & Qt::AlignHorizontal_Mask, c.horizontal) << c.col;
        ASSERT_TRUE(w.grid->selectCell(c.col, 1));
        w.grid->showEditor();
        ASSERT_NE(w.grid->inplaceEditor(), nullptr) << c.col;
        EXPECT_EQ(w.grid->inplaceEditor()->alignment() & Qt::AlignHorizontal_Mask, c.horizontal) << c.col;
        w.grid->hideEditor();
    }
    // The editor opened by typing into an amount cell is right-aligned too.
    ASSERT_TRUE(w.grid->selectCell(2, 1));
    QTest::keyClick(w.keyTarget(), Qt::Key_1);
    ASSERT_NE(w.grid->inplaceEditor(), nullptr);
    EXPECT_EQ(w.grid->inplaceEditor()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(w.grid->cells(2, 1), "1");
    EXPECT_FALSE(w.grid->colAmount(0));
    w.grid->setColAmount(2, false);
    EXPECT_EQ(w.grid->colAlignment(2) & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

TEST(StringGrid, AnAmountTooWideIsDrawnNarrowerThenAsHashMarksNeverAPrefix) {
    GridWindow w;
    QFont font = w.grid->font();
    font.setPixelSize(16);
    w.grid->setFont(font);
    const QString amount = "1,234,567.50";
    const auto advanceAt = [&](int stretch) {
        QFont f = font;
        f.setStretch(stretch);
        return QFontMetrics(f).horizontalAdvance(amount);
    };
    const auto stretchOf = [](const QFont& f) { return f.stretch() == QFont::AnyStretch ? 100 : f.stretch(); };
    // Column 0 is wide enough as it is, column 1 at 80 % of the glyphs' width, column 2 not even at 60 %.
    const int margins = 2 * StringGrid::kAmountMargin + 2;  // more than a cell's margins and its grid line
    w.grid->setColWidths(0, advanceAt(100) + margins);
    w.grid->setColWidths(1, advanceAt(80) + margins);
    w.grid->setColWidths(2, advanceAt(60) / 2);
    w.grid->setColWidths(3, 40);
    for (int c : {0, 1, 2}) w.grid->setColAmount(c, true);
    for (int c : {0, 1, 2, 3}) w.grid->setCells(c, 1, amount);
    w.grid->setCells(1, 2, "12.00");
    QApplication::processEvents();

    EXPECT_EQ(w.grid->shownText(0, 1), amount);
    EXPECT_EQ(stretchOf(w.grid->shownFont(0, 1)), 100);
    EXPECT_EQ(w.grid->shownText(1, 1), amount);
    const QFont narrower = w.grid->shownFont(1, 1);
    EXPECT_GE(stretchOf(narrower), 80);
    EXPECT_LT(stretchOf(narrower), 100);
    EXPECT_EQ(QFontInfo(narrower).pixelSize(), 16);  // the same height
    const QString narrow = w.grid->shownText(2, 1);
    EXPECT_FALSE(narrow.isEmpty());
    EXPECT_EQ(narrow, QString(narrow.size(), '#'));
    EXPECT_LE(QFontMetrics(w.grid->shownFont(2, 1)).horizontalAdvance(narrow), w.grid->colWidths(2));
    // A short amount in the same column keeps the full width.
    EXPECT_EQ(w.grid->shownText(1, 2), "12.00");
    EXPECT_EQ(stretchOf(w.grid->shownFont(1, 2)), 100);
    // A text column still shortens at its end, in the grid's font, and the cells keep their text.
    EXPECT_TRUE(w.grid->shownText(3, 1).endsWith(QChar(0x2026)));
    EXPECT_EQ(stretchOf(w.grid->shownFont(3, 1)), 100);
    EXPECT_EQ(w.grid->cells(2, 1), amount);
    const QString folder = QString(ORVEX_BINARY_DIR) + "/test-output/grid";
    QDir().mkpath(folder);
    EXPECT_TRUE(renderToPng(w.window, folder + "/amounts.png"));
    // Widening the column shows the amount.
    w.grid->setColWidths(2, 300);
    EXPECT_EQ(w.grid->shownText(2, 1), amount);

    // The font: as little narrowing as makes the amount fit, never below 60 %.
    struct FontCase {
        int width;
        bool fits;
    } fonts[] = {{advanceAt(100) - 1, true}, {advanceAt(75), true}, {advanceAt(60), true},
                 {advanceAt(60) - 1, false}, {0, false}};
    for (const FontCase& c : fonts) {
        SCOPED_TRACE(c.width);
        const QFont f = StringGrid::amountFont(amount, font, c.width);
        const int stretch = stretchOf(f);
        if (c.fits) {
            EXPECT_GE(stretch, 60);
            EXPECT_LE(advanceAt(stretch), c.width);
            EXPECT_GT(advanceAt(stretch + 1), c.width);
        } else {
            EXPECT_EQ(f, font);
        }
    }
    EXPECT_EQ(StringGrid::amountFont(amount, font, advanceAt(100)), font);

    const QFontMetrics fm(font);
    const int fiveMarks = fm.horizontalAdvance(QString(5, '#'));
    struct Case {
        QString text;
        int width;
        QString shown;
    } cases[] = {
        {"1.00", 200, "1.00"},
        {amount, fm.horizontalAdvance(amount), amount},
        {amount, fiveMarks, "#####"},
        {amount, fiveMarks - 1, "####"},  // a mark's rounded advance would promise five
        {"1,234.00", 0, "#"},
    };
    for (const Case& c : cases) EXPECT_EQ(StringGrid::fitAmount(c.text, fm, c.width), c.shown) << c.text.toStdString() << " " << c.width;
}

}  // namespace

// Every grid shows its cells in the one grid font, whatever the font of the window it is on.
TEST(StringGrid, EveryGridTakesTheOneGridFont) {
    QDialog small;
    QFont tiny = small.font();
    tiny.setPixelSize(11);
    small.setFont(tiny);
    auto* grid = new StringGrid(&small);
    EXPECT_EQ(grid->font(), gridFont());
    EXPECT_EQ(QFontInfo(grid->font()).pixelSize(), 16);
    EXPECT_EQ(QFontInfo(StringGrid().font()).pixelSize(), 16);
}

// An amount keeps its margin free on both sides of its cell: when it fits, when it is drawn narrower, when it
// shows as "#" marks, and on a selected row. Seen in the pixels the grid draws.
TEST(StringGrid, AmountsKeepTheirMarginInsideTheCell) {
    GridWindow w;
    w.grid->setShowGrid(false);
    const QString amounts[] = {"200,000.00", "1,234,567.50", "123,456,789,012.34"};
    const int fit = QFontMetrics(w.grid->font()).horizontalAdvance(amounts[0]);
    // Column 0: room for the first amount and no more, so the longer ones are narrowed or marked.
    w.grid->setColWidths(0, fit + 2 * StringGrid::kAmountMargin);
    w.grid->setColWidths(1, w.grid->amountColumnWidth());
    for (int c : {0, 1}) w.grid->setColAmount(c, true);
    for (int r = 1; r <= 3; r++)
        for (int c : {0, 1}) w.grid->setCells(c, r, amounts[r - 1]);
    w.grid->setRowSelect(true);
    ASSERT_TRUE(w.grid->selectCell(1, 2));  // row 2 selected
    w.grid->clearFocus();                    // no focus mark over the cell's edge
    QApplication::processEvents();
    const QImage shot = w.grid->viewport()->grab().toImage();
    for (int r = 1; r <= 3; r++) {
        for (int c : {0, 1}) {
            const QRect cell = w.grid->cellRect(c, r);
            const QRgb background = shot.pixel(cell.left() + 1, cell.top() + 1);
            int first = -1, last = -1;  // the columns of the cell that hold ink of the text
            for (int x = cell.left(); x <= cell.right(); x++)
                for (int y = cell.top() + 2; y < cell.bottom() - 1; y++)
                    if (shot.pixel(x, y) != background) {
                        if (first < 0) first = x;
                        last = x;
                        break;
                    }
            SCOPED_TRACE(QString("row %1, column %2").arg(r).arg(c).toStdString());
            ASSERT_GE(first, 0) << "nothing drawn";
            EXPECT_GE(first - cell.left(), StringGrid::kAmountMargin - 1);
            EXPECT_GE(cell.right() - last, StringGrid::kAmountMargin - 1);
        }
    }
    // The wide column shows the first two amounts whole and at full width.
    for (int r : {1, 2}) {
        EXPECT_EQ(w.grid->shownText(1, r), amounts[r - 1]);
        EXPECT_EQ(w.grid->shownFont(1, r), w.grid->font());
    }
    EXPECT_EQ(w.grid->shownText(0, 1), amounts[0]);
    EXPECT_EQ(w.grid->shownFont(0, 1), w.grid->font());
    EXPECT_TRUE(w.grid->shownText(0, 3).startsWith('#'));
}

namespace {

// Rows made on demand, counting the cells asked for.
class CountingRows : public GridRows {
public:
    explicit CountingRows(int rows) : rows_(rows) {}
    int rowCount() const override { return rows_; }
    QString cell(int col, int row) const override {
        asked++;
        return row < 0 || row >= rows_ ? QString() : QString("r%1c%2").arg(row).arg(col);
    }
    mutable int asked = 0;

private:
    int rows_;
};

}  // namespace

// A source of a million rows is shown without its cells being made: the grid asks for the cells of the rows
// it paints, reads any row on demand, keeps a cell written over it, and gives the source up when its rows
// change.
TEST(StringGrid, RowsFromASourceAreMadeOnlyWhenShown) {
    GridWindow w;
    w.grid->setColWidths(0, 90);
    auto rows = std::make_shared<CountingRows>(1000000);
    w.grid->setRows(rows);
    EXPECT_EQ(w.grid->rowCount(), 1000001);
    EXPECT_EQ(w.grid->model()->rowCount(), 1000000);
    EXPECT_EQ(w.grid->cells(0, 0), "T0");  // the title row stays the grid's own
    EXPECT_EQ(w.grid->colWidths(0), 90);
    w.grid->viewport()->repaint();
    QApplication::processEvents();
    EXPECT_GT(rows->asked, 0);
    EXPECT_LT(rows->asked, 5 * 100);  // the rows in view, a few times over, not the million
    EXPECT_EQ(w.grid->cells(3, 1), "r0c3");
    EXPECT_EQ(w.grid->cells(4, 1000000), "r999999c4");
    EXPECT_EQ(w.grid->cells(0, 1000001), "");
    w.grid->setTopRow(600000);
    w.grid->viewport()->repaint();
    EXPECT_EQ(w.grid->model()->data(w.grid->model()->index(600000, 1)).toString(), "r600000c1");
    // A cell written over the source keeps its text; its neighbours still come from the source.
    w.grid->setCells(1, 5, "written");
    EXPECT_EQ(w.grid->cells(1, 5), "written");
    EXPECT_EQ(w.grid->model()->data(w.grid->model()->index(4, 1)).toString(), "written");
    EXPECT_EQ(w.grid->cells(2, 5), "r4c2");
    // What the grid shows, for a print: the written cell over the source's texts, the source unchanged.
    {
        const auto shown = w.grid->shownRows();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->rowCount(), 1000000);
        EXPECT_EQ(shown->cell(1, 4), "written");
        EXPECT_EQ(shown->cell(2, 4), "r4c2");
        EXPECT_EQ(rows->cell(1, 4), "r4c1");
    }
    w.grid->setRows(rows);  // a source set anew shows its own texts
    EXPECT_EQ(w.grid->shownRows(), rows);
    EXPECT_EQ(w.grid->cells(1, 5), "r4c1");
    // The cursor moves over the source's rows as over the grid's own.
    ASSERT_TRUE(w.grid->selectCell(2, 700000));
    QTest::keyClick(w.grid, Qt::Key_Down);
    EXPECT_EQ(w.grid->row(), 700001);

    // New rows give the source up: the grid holds cells of its own again, the titles unchanged.
    w.grid->setRowCount(3);
    EXPECT_EQ(w.grid->rows(), nullptr);
    EXPECT_EQ(w.grid->rowCount(), 3);
    EXPECT_EQ(w.grid->cells(1, 1), "");
    w.grid->setCells(1, 1, "own");
    EXPECT_EQ(w.grid->cells(1, 1), "own");
    EXPECT_EQ(w.grid->cells(1, 0), "T1");
    w.grid->setRows(rows);
    w.grid->replaceRows(1, {{"a", "b"}});
    EXPECT_EQ(w.grid->rows(), nullptr);
    EXPECT_EQ(w.grid->rowCount(), 2);
    EXPECT_EQ(w.grid->cells(1, 1), "b");
    // The source goes with the grid's last hold on it.
    w.grid->setRows(rows);
    w.grid->setRows(nullptr);
    EXPECT_EQ(rows.use_count(), 1);
    EXPECT_EQ(w.grid->rowCount(), 1);
}
