// The category tabs and their leaf-account grids.
#include "CategoryTabs.h"

#include <QVBoxLayout>

#include "chart_service.h"
#include "TSForm.h"

namespace {

// Object names of the grids by tab index, one below the category number: index 2 is "stock", on
// TabSheet3, and is loaded with category 3.
constexpr const char* kGridNames[8] = {"asset", "liability", "stock",       "income",
                                       "cost",  "expense",   "otherIncome", "otherExpense"};
}  // namespace

const CategoryTabs::TabCaptions CategoryTabs::kTabCaptions = {"&1資產", "&2負債", "&3股本",     "&4收入",
                                                              "&5成本", "&6支出", "&7其他收入", "&8其他支出"};

CategoryTabs* CategoryTabs::create(TSForm& form, QWidget* parent, const TabCaptions& captions) {
    auto* tabs = new CategoryTabs(parent);
    tabs->setObjectName("accPageControl");
    form.registerComponent(tabs, "TsPageControl");
    for (int i = 0; i < 8; i++) {
        auto* sheet = new QWidget(tabs);
        sheet->setObjectName(QString("TabSheet%1").arg(i + 1));
        tabs->addTab(sheet, QString::fromUtf8(captions[static_cast<size_t>(i)]));
        form.registerComponent(sheet, "TsTabSheet");
        auto* grid = makeComponent<StringGrid>(form, sheet, kGridNames[i], "TTntStringGrid");
        grid->setFixedRows(0);
        grid->setColCount(2);
        grid->setRowCount(1);
        grid->setRowSelect(true);
        grid->setEditing(false);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(grid);
        // The handler looks at onGridDoubleClick when the double-click comes, so the host may set
        // it after create; while it is empty a double-click does nothing.
        QObject::connect(grid, &StringGrid::cellDoubleClicked, tabs, [tabs, grid](int, int) {
            if (tabs->onGridDoubleClick) grid->runHandler([&] { tabs->onGridDoubleClick(*grid); });
        });
        tabs->grids_[static_cast<size_t>(i)] = grid;
    }
    return tabs;
}

void CategoryTabs::configure(TSForm& form, const Columns& columns) {
    cutBack_ = columns.cutBackBeforeLoading;
    for (int i = 0; i < count(); i++) {
        // activeAccountGrid goes by the current index, so the tab must be switched before its grid
        // is fetched.
        setCurrentIndex(i);
        StringGrid* grid = activeAccountGrid();
        grid->setColCount(static_cast<int>(columns.titles.size()));
        for (size_t c = 0; c < columns.titles.size(); c++) {
            const auto& [key, text] = columns.titles[c];
            grid->setCells(static_cast<int>(c), 0, form.translateText(key, QString::fromUtf8(text)));
            // The width list may be shorter than the title list: with three titles and two widths,
            // column 2 keeps the width it had.
            if (c < columns.widths.size()) grid->setColWidths(static_cast<int>(c), columns.widths[c]);
        }
    }
    setCurrentIndex(0);
}

StringGrid* CategoryTabs::activeAccountGrid() const {
    return accountGridAt(currentIndex());
}

StringGrid* CategoryTabs::accountGridAt(int index) const {
    // QTabWidget reports index -1 when it has no current tab, which ends here as null.
    return index >= 0 && index < 8 ? grids_[static_cast<size_t>(index)] : nullptr;
}

void CategoryTabs::loadAccountGrids() {
    for (int i = 0; i < count(); i++) {
        setCurrentIndex(i);
        StringGrid* grid = activeAccountGrid();
        // Without the cut-back the leaves are appended below the rows already there, so a second
        // load would list them twice. The fixed row is released before the grid shrinks to its
        // title row.
        if (cutBack_) {
            grid->setFixedRows(0);
            grid->setRowCount(1);
        }
        const std::vector<LeafAccount> leaves = ChartService::leafAccounts(i + 1);
        for (const LeafAccount& leaf : leaves) {
            // The row count before growing is the index of the new row: with the title alone it is
            // 1, so the first leaf goes to row 1 and the grid then has 2 rows.
            const int row = grid->rowCount();
            grid->setRowCount(row + 1);
            grid->setCells(0, row, QString::number(leaf.code));
            grid->setCells(1, row, leaf.name);
        }
        if (!leaves.empty()) grid->setFixedRows(1);
    }
    setCurrentIndex(0);
}
