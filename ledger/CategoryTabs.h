// The category tabs of every form that picks an account: a page control "accPageControl" with eight tab
// sheets (TabSheet1 "&1資產" ... TabSheet8 "&8其他支出", or the host form's own captions), each holding a read-only, whole-row string grid of
// the leaf accounts of one category (asset, liability, stock, income, cost, expense, otherIncome,
// otherExpense).
//
// After loadAccountGrids, row 0 of a grid holds the column titles and rows 1..n the category's leaves in
// ascending code, code in column 0 and name in column 1; row 0 is fixed when the tab lists an account, and
// a tab without accounts keeps its single, selectable title row. The host form decides titles (keys of its
// own message table), widths, the number of columns and whether loading first cuts each grid back to its
// title row (so that it can run again).
//
// Built inside the host form's layout, so that the workbook translates the tab captions; owned by its Qt
// parent; GUI thread only.
#pragma once

#include <QTabWidget>
#include <array>
#include <functional>
#include <vector>

#include "stringgrid.h"

class TSForm;

class CategoryTabs : public QTabWidget {
    Q_OBJECT
  public:
    // What differs from form to form.
    struct Columns {
        // One (message key, default text) per column; the number of entries is the number of columns.
        std::vector<std::pair<const char*, const char*>> titles;
        std::vector<int> widths;
        bool cutBackBeforeLoading = false;
    };

    // The captions of the eight tabs, category 1 first.
    using TabCaptions = std::array<const char*, 8>;
    // "&1資產" ... "&8其他支出", the captions of every form but the trial balance's.
    static const TabCaptions kTabCaptions;

    // The page control with its tab sheets and grids, registered on the form; call it from the layout.
    static CategoryTabs* create(TSForm& form, QWidget* parent, const TabCaptions& captions = kTabCaptions);

    // Sets the titles (translated through the form) and widths tab by tab, activating each tab in turn,
    // and leaves the first tab active.
    void configure(TSForm& form, const Columns& columns);

    // The grid of the active tab; null when no tab is active.
    StringGrid* activeAccountGrid() const;
    // The grid of tab index 0..7 without activating it; null for any other index.
    StringGrid* accountGridAt(int index) const;

    // Fills the eight grids with the leaf accounts of each category; the first tab ends up active.
    void loadAccountGrids();

    // Runs on a double-click in any of the grids, with the grid.
    std::function<void(StringGrid& grid)> onGridDoubleClick;

  private:
    explicit CategoryTabs(QWidget* parent) : QTabWidget(parent) {}
    std::array<StringGrid*, 8> grids_{};
    bool cutBack_ = false;
};
