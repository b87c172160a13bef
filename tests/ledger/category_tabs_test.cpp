// The category tabs on a host form: leaf lists per tab, the fixed title row, the first tab after loading,
// loading again in the picker's variant, and the trial balance's four columns.
#include <gtest/gtest.h>

#include "CategoryTabs.h"
#include "support/chart_books.h"
#include "support/form_testing.h"
#include "TSForm.h"

namespace {

// A form that carries the tabs as the five account forms do.
class HostForm : public TSForm {
  public:
    HostForm(const CategoryTabs::Columns& columns)
        : TSForm(nullptr, "THostForm", "HostForm", [](TSForm& f) { CategoryTabs::create(f, &f); }) {
        tabs = control<CategoryTabs>("accPageControl");
        tabs->configure(*this, columns);
    }
    CategoryTabs* tabs;
};

std::vector<QString> column(const StringGrid& g, int col) {
    std::vector<QString> out;
    for (int r = 0; r < g.rowCount(); r++) out.push_back(g.cells(col, r));
    return out;
}

const CategoryTabs::Columns kVoucherForm{{{"ID", "帳戶編號"}, {"NAME", "帳戶名稱"}}, {100, 600}, false};
const CategoryTabs::Columns kPicker{{{"1", "帳戶編號"}, {"2", "帳戶名稱"}}, {100, 300}, true};
const CategoryTabs::Columns kTrialBalance{
    {{"1", "帳戶編號"}, {"2", "帳戶名稱"}, {"3", "借項"}, {"4", "貸項"}}, {100, 300, 150, 150}, false};

}  // namespace

TEST(CategoryTabs, LeavesPerTabWithTitleRow) {
    LangFolderScope lang;
    ChartBooks books;
    // 8000 loses its sub-accounts' list but keeps its root; 1220 has sub-accounts and is never listed.
    books.service().deleteAccount(8100, 8000);
    {
        orvex::dbCursor<AccCat> c(orvex::dbCursorWritable);
        ASSERT_EQ(c.selectWhere("type=8"), 2);
        c.removeAllSelected();
    }
    books.db().commit();
    HostForm form(kVoucherForm);
    form.tabs->setCurrentIndex(5);
    form.tabs->loadAccountGrids();
    EXPECT_EQ(form.tabs->currentIndex(), 0);
    StringGrid* asset = form.tabs->activeAccountGrid();
    EXPECT_EQ(asset->objectName(), "asset");
    EXPECT_EQ(column(*asset, 0),
              (std::vector<QString>{"帳戶編號", "1111", "1112", "1210", "1221", "1222", "1230", "1240"}));
    EXPECT_EQ(asset->cells(1, 1), "辦公室設備成本");
    EXPECT_EQ(asset->fixedRows(), 1);
    EXPECT_EQ(asset->colWidths(1), 600);
    StringGrid* other = form.tabs->accountGridAt(7);
    EXPECT_EQ(other->objectName(), "otherExpense");
    EXPECT_EQ(other->rowCount(), 1);
    EXPECT_EQ(other->fixedRows(), 0);  // the title row stays selectable
    EXPECT_EQ(other->cells(1, 0), "帳戶名稱");
    EXPECT_EQ(form.tabs->accountGridAt(8), nullptr);
    // Tab captions and titles come from the form's message table.
    EXPECT_EQ(form.tabs->tabText(6), "&7其他收入");
    EXPECT_EQ(form.translateText("NAME", "?"), "帳戶名稱");
}

TEST(CategoryTabs, PickerLoadsAgainAndTrialBalanceHasFourColumns) {
    LangFolderScope lang;
    ChartBooks books;
    HostForm picker(kPicker);
    picker.tabs->loadAccountGrids();
    books.service().addAccount(6, 6000, "6900", 6900, "雜項", "");
    picker.tabs->loadAccountGrids();
    StringGrid* expense = picker.tabs->accountGridAt(5);
    EXPECT_EQ(column(*expense, 0),
              (std::vector<QString>{"帳戶編號", "6100", "6200", "6300", "6410", "6420", "6430", "6500",
                                    "6610", "6620", "6700", "6800", "6900"}));
    HostForm trial(kTrialBalance);
    trial.tabs->loadAccountGrids();
    StringGrid* income = trial.tabs->accountGridAt(3);
    EXPECT_EQ(income->colCount(), 4);
    EXPECT_EQ(income->cells(3, 0), "貸項");
    EXPECT_EQ(income->colWidths(2), 150);
    EXPECT_EQ(column(*income, 0), (std::vector<QString>{"帳戶編號", "4100", "4200", "4300"}));
    EXPECT_EQ(income->cells(2, 1), "");  // the trial balance fills the figures itself
}
