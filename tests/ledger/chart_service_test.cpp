// The chart's rules on a real books file: the default chart and its roots, proposals, add, edit, delete with
// its checks, moving lines, drag and drop, import and export with their refusals, print rows and the settings
// page.
#include "chart_service.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "amount.h"
#include "support/chart_books.h"
#include "support/python_files.h"

using namespace orvex;

namespace {

// Only the exact name "AccCat" counts accounts, and any other name counts vouchers. Wrapping the
// argument in std::string compares the text rather than the pointers.
int count(const char* table) {
    if (std::string(table) == "AccCat") {
        dbCursor<AccCat> c;
        return c.selectAll();
    }
    dbCursor<Voucher> v;
    return v.selectAll();
}

// Adds up the leaf accounts category by category, so a category listed twice would be counted
// twice.
int leafCount(const std::vector<int>& categories) {
    int n = 0;
    for (int c : categories) n += static_cast<int>(ChartService::leafAccounts(c).size());
    return n;
}

// Returns what the dump program prints for the books at this path. A separate process shares no
// memory with the test, so it can only report what reached the file. The checks are EXPECT because
// gtest's ASSERT macros need a function returning void; after a timeout the function therefore
// still goes on and returns whatever output there is.
std::string dumpInNewProcess(const std::string& path) {
    QProcess p;
    p.start(LEDGER_CHART_DUMP, {QString::fromStdString(path)});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput().toStdString();
}

// The two voucher dates lie on either side of closingDay, so with that closing in the books a line
// of jan1 is closed and a line of jun1 is still open.
const orvexTDateTime jan1(2024, 1, 1, 10, 0, 0);
const orvexTDateTime jun1(2024, 6, 1, 10, 0, 0);
const orvexTDateTime closingDay(2024, 3, 31, 23, 59, 0);

}  // namespace

// The import leaves its transaction open for the caller to commit or roll back. These books start
// without accounts, so the count can go from 0 to 52 and back again.
TEST(ChartDefault, HiddenWindowPathStoresTheDefaultChartUncommitted) {
    ChartBooks books(false);
    ASSERT_FALSE(books.service().importDefaultChart().has_value());
    EXPECT_EQ(count("AccCat"), 52);
    for (int category = 1; category <= 8; category++) {
        dbCursor<AccCat> c;
        dbQuery q;
        // The root of category n has code n * 1000, so category 3 is looked up as 3000, and its
        // type must be 3.
        int32_t code = category * 1000;
        q = "accCode=", code;
        ASSERT_EQ(c.selectByQuery(q), 1);
        EXPECT_EQ(c->type, category);
    }
    // Of the 52 accounts 35 have no sub-accounts, which leaves 17 that act as parents.
    EXPECT_EQ(leafCount({1, 2, 3, 4, 5, 6, 7, 8}), 35);
    EXPECT_EQ(leafCount({1, 2, 3}), 14);
    // The result is the number of accounts created, which is 0 here because the import already
    // stored every root.
    EXPECT_EQ(books.service().ensureRootAccounts(), 0);
    EXPECT_EQ(count("AccCat"), 52);
    // Had the import committed by itself, the 52 accounts would survive this rollback.
    books.db().rollback();
    EXPECT_EQ(count("AccCat"), 0);
}

TEST(ChartDefault, EnsureRootAccountsRestoresAMissingCategory) {
    ChartBooks books;
    {
        // The inner block ends the writable cursor before the service works on the same table.
        dbCursor<AccCat> c(dbCursorWritable);
        // The four records are the root 5000 and its sub-accounts 5100, 5200 and 5300.
        ASSERT_EQ(c.selectWhere("type=5"), 4);
        c.removeAllSelected();
    }
    // The default sub-accounts come back together with the root, hence 4 and not 1. A second call
    // finds them and adds nothing.
    EXPECT_EQ(books.service().ensureRootAccounts(), 4);
    EXPECT_EQ(childCodes(5000), (std::vector<int32_t>{5100, 5200, 5300}));
    EXPECT_EQ(books.service().ensureRootAccounts(), 0);
}

// The step follows from the parent's trailing zeros: 100 under a thousand, 10 under a hundred,
// otherwise 1. It is added to the last child, or to the parent itself when there is none. So 1200
// with last child 1240 gives 1240 + 10 = 1250, and 1210 without children gives 1210 + 1 = 1211.
TEST(ChartRules, ProposedCodes) {
    struct Case {
        int32_t parent;
        std::optional<int32_t> lastChild;
        int32_t proposal;
    } cases[] = {
        {1000, std::nullopt, 1100}, {1000, 1200, 1300}, {1200, 1240, 1250},
        {6400, 6430, 6440},         {1110, 1112, 1113}, {1210, std::nullopt, 1211},
        {1111, std::nullopt, 1112},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChartService::proposeCode(c.parent, c.lastChild), c.proposal) << c.parent;
}

TEST(ChartRules, AddPlacesByCodeAndRefuses) {
    ChartBooks books;
    ChartService& s = books.service();
    // Smaller than every sub-account: first, in the returned position and in childs.
    const auto first = s.addAccount(1, 1200, "1205", 1205, "零用金", "PETTY");
    ASSERT_FALSE(first.notice);
    EXPECT_EQ(first.position, 0);
    EXPECT_EQ(childCodes(1200), (std::vector<int32_t>{1205, 1210, 1220, 1230, 1240}));
    // 1250 is greater than the five codes already under 1200, so it goes to the end, at zero-based
    // position 5.
    const auto last = s.addAccount(1, 1200, "1250", 1250, "預付", "");
    EXPECT_EQ(last.position, 5);
    // Taken after the two successful additions, so that the comparison below shows only what the
    // refused ones might have changed.
    const std::string before = chartDump();
    struct Case {
        const char* what;
        int32_t parent;
        int32_t code;
        Notice notice;
    } refusals[] = {
        {"code in use", 1110, 1112, {"5", "1112'已存在."}},
        {"parent missing", 1299, 1291, {"6", "1299"}},
    };
    for (const Case& c : refusals) {
        const auto r = s.addAccount(1, c.parent, QString::number(c.code), c.code, "x", "");
        ASSERT_TRUE(r.notice) << c.what;
        EXPECT_EQ(*r.notice, c.notice) << c.what;
    }
    EXPECT_EQ(chartDump(), before);
    // The tab, not the code, decides the category of a new account.
    s.addAccount(2, 1200, "1260", 1260, "錯類", "");
    dbCursor<AccCat> c;
    ASSERT_EQ(c.selectWhere("accCode=1260"), 1);
    EXPECT_EQ(c->type, 2);
    // A parent with voucher lines takes no sub-account.
    books.addVoucher(7, jan1, {{1210, 10}, {4100, -10}});
    // The voucher put a line on 1210 itself, which is what blocks it. 1220 has sub-accounts but no
    // line of its own, so it passes.
    EXPECT_EQ(s.checkParentTakesChildren(1210), (Notice{"2", "1210已有一些傳票, 不能在此加入子帳戶."}));
    EXPECT_FALSE(s.checkParentTakesChildren(1220));
}

TEST(ChartRules, EditKeepsCodeOrderAcrossReopen) {
    ChartBooks books;
    // The position is counted with the account already taken out of its old place: 1210 was first,
    // and as 1235 it follows 1220 and 1230, which makes it 2 and not 3.
    const auto r = books.service().editAccount(1210, 1200, "1235", 1235, "現金箱", "CASH");
    ASSERT_FALSE(r.notice);
    EXPECT_EQ(r.position, 2);
    // Reading the order after a reopen shows that it was stored in the file and not just kept in
    // memory.
    books.reopen();
    EXPECT_EQ(childCodes(1200), (std::vector<int32_t>{1220, 1230, 1235, 1240}));
    const auto text = books.service().accountText(1235);
    EXPECT_EQ(text.name, "現金箱");
    EXPECT_EQ(text.searchKey, "CASH");
    const std::string before = chartDump();
    // The code is refused because another account holds it. Saving an account under its own
    // unchanged code is allowed, as the export and import test does with 1210.
    EXPECT_EQ(*books.service().editAccount(1235, 1200, "1240", 1240, "x", "").notice,
              (Notice{"19", "1240' 已存在."}));
    EXPECT_EQ(*books.service().editAccount(1299, 1200, "1298", 1298, "x", "").notice,
              (Notice{"5", "1299'不存在."}));
    // 1235 exists, but under 1200. An account that the named parent does not hold is reported as
    // missing, under its own code and not the parent's.
    EXPECT_EQ(*books.service().editAccount(1235, 1100, "1236", 1236, "x", "").notice,
              (Notice{"5", "1235'不存在."}));
    EXPECT_EQ(chartDump(), before);
}

// Each fixture ties an account to a different kind of user: a voucher, a template, a closing or
// the online import. Each kind has its own notice key, and the voucher and template notices also
// name the user by number or name.
TEST(ChartRules, DeleteChecks) {
    ChartBooks books;
    ChartService& s = books.service();
    books.addVoucher(42, jan1, {{1210, 10}, {4100, -10}});
    books.addTemplate(u"月租", 6100);
    books.addClosing(closingDay, 2110);
    books.addOnlineImport(1230, 4200);
    struct Case {
        int32_t code, parent;
        Notice notice;
    } refusals[] = {
        {1000, 0, {"10", ""}},
        {1210, 1200, {"12", "42) 使用這帳戶, 不能刪除."}},
        {6100, 6000, {"13", "月租' 使用這帳戶, 不能刪除."}},
        {2110, 2100, {"14", ""}},
        {1230, 1200, {"34", ""}},
        {4200, 4000, {"34", ""}},
        {1221, 1299, {"5", "1299'不存在."}},
    };
    // Taken after the fixtures, so any difference later can only come from a deletion that was
    // refused.
    const std::string before = chartDump();
    for (const Case& c : refusals) {
        const auto r = s.deleteAccount(c.code, c.parent);
        ASSERT_TRUE(r.notice) << c.code;
        EXPECT_EQ(*r.notice, c.notice) << c.code;
    }
    EXPECT_EQ(chartDump(), before);
    // The last sub-account of a root stays; any other account may lose its last one.
    ASSERT_FALSE(s.deleteAccount(8100, 8000).notice);
    // With 8100 gone, 8200 is the only account left under the root 8000, so it must stay.
    EXPECT_EQ(*s.deleteAccount(8200, 8000).notice, (Notice{"11", ""}));
    ASSERT_FALSE(s.deleteAccount(1221, 1220).notice);
    ASSERT_FALSE(s.deleteAccount(1222, 1220).notice);
    EXPECT_TRUE(childCodes(1220).empty());
    // Having lost 1221 and 1222, 1220 counts as a leaf again and can be found as one.
    EXPECT_EQ(ChartService::leafByCode(1220)->name, "銀行");
    // An account its parent does not hold: only the node goes.
    const auto r = s.deleteAccount(1240, 1100);
    EXPECT_FALSE(r.notice);
    EXPECT_TRUE(r.nodeOnly);
    // The record remains under its real parent 1200. nodeOnly tells the caller that success here
    // does not mean the account is gone.
    EXPECT_FALSE(accountRef(1240).isNull());
}

// prepareMove does the checks and builds the plan, and moveLines then carries out the move. Both
// look only at lines later than the newest closing, so lines of a closed period stay on their
// account.
TEST(ChartRules, MoveTakesOnlyLinesAfterTheLatestClosing) {
    ChartBooks books;
    ChartService& s = books.service();
    books.addVoucher(1, jan1, {{1210, 10}, {4100, -10}});
    books.addVoucher(2, jun1, {{1210, 5}, {1210, 6}, {4100, -11}});
    auto check = s.prepareMove(1210);
    ASSERT_FALSE(check.notice);
    // Lines are counted, not vouchers: one from voucher 1 and two from voucher 2.
    EXPECT_EQ(check.plan.lineCount, 3);
    EXPECT_FALSE(check.plan.closing);
    // All 35 leaves of the default chart except 1210 itself.
    EXPECT_EQ(check.plan.candidates.size(), 34u);
    EXPECT_EQ(check.plan.candidates.front().code, 1111);
    books.addClosing(closingDay, 3100);
    // The older closing is added last on purpose. Taking the most recently added one would pick
    // 2023, and the line of jan1 would then wrongly count as open, giving 3 instead of 2.
    books.addClosing(orvexTDateTime(2023, 12, 31, 23, 59, 0), 3100);
    check = s.prepareMove(1210);
    ASSERT_FALSE(check.notice);
    ASSERT_TRUE(check.plan.closing);
    EXPECT_EQ(check.plan.closing->stamp, closingDay.stamp);
    EXPECT_EQ(check.plan.lineCount, 2);
    // Here a notice reports success, unlike in most calls of this class. Its figure is the two
    // lines moved, both from voucher 2.
    EXPECT_EQ(s.moveLines(1210, *ChartService::leafByCode(1221)), (Notice{"23", "2個傳票."}));
    EXPECT_EQ(s.prepareMove(1210).notice, (Notice{"22", ""}));  // the older line stays, and does not count
    EXPECT_EQ(s.prepareMove(1221).plan.lineCount, 2);
    EXPECT_EQ(s.prepareMove(1299).notice, (Notice{"5", "1299'不存在."}));
}

// 1100 is the only leaf, so there is nowhere to move to. It has no lines either, yet the answer is
// 21 and not 22, so the missing destination is reported first.
TEST(ChartRules, MoveWithNoOtherLeaf) {
    ChartBooks books(false);
    ASSERT_FALSE(books.service().importText("1000 資產\n\t1100 唯一\n").has_value());
    EXPECT_EQ(books.service().prepareMove(1100).notice, (Notice{"21", ""}));
}

// Both arguments are paths of codes from the root down to the account. Each path needs at least
// two codes, and the target's path must not begin with the whole dragged path, since that would
// put an account inside itself. The check works on the paths alone and needs no books.
TEST(ChartRules, CanDrop) {
    struct Case {
        std::vector<int32_t> dragged, target;
        bool ok;
    } cases[] = {
        {{1000, 1200, 1210}, {1000, 1100, 1110}, true},   // into another subtree
        {{1000, 1200, 1210}, {1000, 1200, 1240}, true},   // among siblings
        {{1000}, {1000, 1100}, false},                    // a root is not dragged
        {{1000, 1200, 1210}, {1000}, false},              // nor dropped onto
        {{1000, 1200}, {1000, 1200}, false},              // onto itself
        {{1000, 1200}, {1000, 1200, 1220, 1221}, false},  // into its own subtree
        {{}, {1000, 1100}, false},                        // nothing dragged
    };
    for (const Case& c : cases) EXPECT_EQ(ChartService::canDrop(c.dragged, c.target), c.ok);
}

TEST(ChartRules, DropLandsBeforeItsTargetOrChangesNothing) {
    ChartBooks books;
    ChartService& s = books.service();
    // The arguments are the dragged account, its parent, the target and the target's parent. 1240
    // lands directly before 1111 even though its code is greater: a drop sets the order by hand,
    // whereas adding and editing place by code.
    ASSERT_FALSE(s.drop(1240, 1200, 1111, 1110));
    EXPECT_EQ(childCodes(1110), (std::vector<int32_t>{1240, 1111, 1112}));
    EXPECT_EQ(childCodes(1200), (std::vector<int32_t>{1210, 1220, 1230}));
    ASSERT_FALSE(s.drop(1230, 1200, 1210, 1200));  // same parent, moved forward
    EXPECT_EQ(childCodes(1200), (std::vector<int32_t>{1230, 1210, 1220}));
    ASSERT_FALSE(s.drop(1210, 1200, 1220, 1200));  // same parent, before the next one: no change of order
    EXPECT_EQ(childCodes(1200), (std::vector<int32_t>{1230, 1210, 1220}));
    // Out of step with the books: nothing changes.
    const std::string before = chartDump();
    // A parent that does not exist is named by its own code. An account that its stated parent
    // does not hold is named by the account's code, even if it exists elsewhere in the chart.
    struct Case {
        int32_t dragged, draggedParent, target, targetParent;
        Notice notice;
    } cases[] = {
        {1299, 1200, 1111, 1110, {"5", "1299'不存在."}},
        {1210, 1299, 1111, 1110, {"5", "1299'不存在."}},
        {1210, 1200, 1111, 1298, {"5", "1298'不存在."}},
        {1210, 1100, 1111, 1110, {"5", "1210'不存在."}},  // not among that parent's sub-accounts
        {1210, 1200, 1111, 1200, {"5", "1111'不存在."}},
        {1200, 1000, 1221, 1220, {"5", "1221'不存在."}},  // into its own subtree
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.drop(c.dragged, c.draggedParent, c.target, c.targetParent), c.notice);
    EXPECT_EQ(chartDump(), before);
}

TEST(ChartText, ExportOfTheStoredChart) {
    ChartBooks books;
    // The expected text is produced by the Python helper, so the export is not checked against its
    // own code.
    EXPECT_EQ(books.service().exportText(), chartFileFromPython({"export"}));
    {
        dbCursor<AccCat> c(dbCursorWritable);
        ASSERT_EQ(c.selectWhere("accCode=5000"), 1);
        c.removeCurrent();
    }
    EXPECT_EQ(books.service().exportText(), chartFileFromPython({"export", "--without", "5000"}));
}

TEST(ChartText, EncodingsImportToIdenticalRecords) {
    ChartBooks reference;
    // chartDump takes no books as argument, so the expected text has to be captured before the
    // loop opens others.
    const std::string expected = chartDump();
    for (const char* encoding : {"utf-16le-bom", "utf-16be-bom", "utf-8-bom", "utf-8", "cp950"}) {
        for (const char* brk : {"crlf", "lf", "cr", "u2028"}) {
            // Code page 950 has no character for U+2028, so this pair cannot be written. That
            // leaves 5 * 4 - 1 = 19 combinations.
            if (std::string(encoding) == "cp950" && std::string(brk) == "u2028") continue;
            // Indenting with blanks is tried along with one line break only; the other breaks use
            // tabs.
            const char* indent = std::string(brk) == "lf" ? "blank" : "tab";
            SCOPED_TRACE(std::string(encoding) + " " + brk + " " + indent);
            ChartBooks books(false);
            EXPECT_FALSE(books.service().importText(chartFileFromPython({"variant", encoding, brk, indent})));
            EXPECT_EQ(chartDump(), expected);
        }
    }
}

TEST(ChartText, ExportThenImportKeepsTheChartAndRepointsSettings) {
    ChartBooks books;
    ChartService& s = books.service();
    // The blank inside the name checks that only the first blank after the code separates code and
    // name.
    s.addAccount(6, 6400, "6405", 6405, "退休金 計劃", "PENSION");
    s.editAccount(1210, 1200, "1210", 1210, "現金", "CASH");
    books.addSettings();
    books.addOnlineImport(1230, 4100);
    const std::string exported = s.exportText();
    std::string before = chartDump();
    // The import removes the old accounts and creates new ones, so the settings and the online
    // import have to be pointed at the new records with the same codes.
    ASSERT_FALSE(s.importText(exported));
    books.db().commit();
    std::string after = chartDump();
    EXPECT_NE(after.find("AccValue tax=1240,2230 close=3100"), std::string::npos) << after;
    EXPECT_NE(after.find("OnlineImport 1230,4100"), std::string::npos);
    // Search keys do not travel through the text.
    for (const char* key : {"key=PENSION", "key=CASH"}) before.replace(before.find(key), strlen(key), "key=");
    EXPECT_EQ(after, before);
    // Accounts the new chart lacks leave the settings pointing nowhere.
    ASSERT_FALSE(s.importText("1000 資產\n\t1100 甲\n"));
    EXPECT_NE(chartDump().find("AccValue tax=null,null close=null"), std::string::npos);
    EXPECT_NE(chartDump().find("OnlineImport null,null"), std::string::npos);
    // An empty text removes every account.
    ASSERT_FALSE(s.importText(""));
    EXPECT_EQ(count("AccCat"), 0);
}

TEST(ChartText, RefusedImportsLeaveTheBooksAsTheyWere) {
    std::string tooDeep = "1000 x\n";
    for (int level = 1; level <= 32; level++)
        tooDeep += std::string(static_cast<size_t>(level), '\t') + std::to_string(100000 + level) + " y\n";
    // Key 32 stands for a fault in the text, and its tail is the line number counted from 1. Keys
    // 31 and 33 come from what the books already hold, so their text is valid and setUp creates
    // the obstacle. Cases about the text alone have no setUp.
    struct Case {
        const char* what;
        std::function<void(ChartBooks&)> setUp;
        std::string text;
        Notice notice;
    } cases[] = {
        {"voucher lines",
         [](ChartBooks& b) {
             b.addVoucher(1, jan1, {{1210, 1}, {4100, -1}});
         },
         "1000 x\n",
         {"31", ""}},
        {"a template", [](ChartBooks& b) { b.addTemplate(u"租", 6100); }, "1000 x\n", {"33", ""}},
        {"a closing", [](ChartBooks& b) { b.addClosing(closingDay, 3100); }, "1000 x\n", {"33", ""}},
        {"two levels deeper", nullptr, "1000 x\n\t\t1100 y\n", {"32", "2"}},
        {"no blank", nullptr, "1000 x\n\t1100\n", {"32", "2"}},
        {"non-numeric code", nullptr, "1000 x\n\tabc y\n", {"32", "2"}},
        {"empty code", nullptr, "1000 x\n\t y\n", {"32", "2"}},
        {"more than 32 levels", nullptr, tooDeep, {"32", "33"}},
        {"first digit 9", nullptr, "1000 x\n\t9100 y\n", {"32", "2"}},
        {"duplicate code", nullptr, "1000 x\n\t1100 y\n\t\t1100 z\n", {"32", "3"}},
        {"wrong first digit", nullptr, "1000 x\n2000 y\n\t3100 z\n", {"32", "3"}},
        {"root other than X000", nullptr, "1000 x\n1100 y\n", {"32", "2"}},
        {"repeated root", nullptr, "1000 x\n1000 y\n", {"32", "2"}},
        {"undecodable Big5", nullptr, "1000 x\n\t1100 \x81\n", {"32", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChartBooks books;
        books.addSettings();
        if (c.setUp) c.setUp(books);
        const std::string before = chartDump();
        EXPECT_EQ(books.service().importText(c.text), c.notice);
        // Committing after the refusal would make any half-done change permanent, so the dumps
        // below would show it.
        books.db().commit();
        EXPECT_EQ(chartDump(), before);
        // The books are closed first so that the other process reads the finished file.
        books.close();
        EXPECT_EQ(dumpInNewProcess(books.path()), before);
        books.reopen();
    }
}

TEST(ChartText, AFailureAfterTheRemovalRollsBack) {
    ChartBooks books;
    books.addSettings();
    const std::string before = chartDump();
    // The hook runs when the old accounts are already gone and the new ones are not yet stored.
    // The text itself is valid, so the exception is the only cause of failure. importText must
    // undo the removal itself and pass the exception on, because the test never calls rollback.
    books.service().afterChartRemoved = [] { throw orvex::dbException(orvex::dbNoCurrentRecord); };
    EXPECT_THROW(books.service().importText("1000 x\n\t1100 y\n"), orvex::dbException);
    EXPECT_EQ(chartDump(), before);
}

// Rows run depth first, each parent before its sub-accounts, with 12 blanks for each level below
// the root. 1111 lies three levels down and so gets 36.
TEST(ChartRules, PrintRows) {
    ChartBooks books;
    const auto rows = books.service().printRows();
    ASSERT_EQ(rows.size(), 52u);
    EXPECT_EQ(rows[0], "--- 1000 資產");
    EXPECT_EQ(rows[1], QString(12, ' ') + "--- 1100 固定資產");
    EXPECT_EQ(rows[2], QString(24, ' ') + "--- 1110 辦公設備");
    EXPECT_EQ(rows[3], QString(36, ' ') + "--- 1111 辦公室設備成本");
    EXPECT_EQ(rows[51], QString(12, ' ') + "--- 8200 其他支出");
}

TEST(ChartSettings, DecimalsCheckAndConversions) {
    struct Case {
        const char* what;
        std::vector<double> amounts;
        int from, to;
        std::optional<Notice> notice;
    } cases[] = {
        {"2 to 1 with 12.35",
         {12.30, 12.35},
         2,
         1,
         Notice{"30", "7' 有金額 '12.35' 資料, 不能更改金額小數位為 '1'"}},
        {"2 to 1 with 12.30 and 7.5", {12.30, 7.5}, 2, 1, std::nullopt},
        {"2 to 0 with 5.5", {5.5}, 2, 0, Notice{"30", "7' 有金額 '5.5' 資料, 不能更改金額小數位為 '0'"}},
        {"2 to 0 with 5.005", {5.005}, 2, 0, std::nullopt},
        {"credit -12.35 to 1",
         {-12.35},
         2,
         1,
         Notice{"30", "7' 有金額 '-12.35' 資料, 不能更改金額小數位為 '1'"}},
        {"raising never looks", {0.123}, 0, 2, std::nullopt},
        {"keeping never looks", {0.5}, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChartBooks books;
        books.addSettings(c.from);
        std::vector<std::pair<int32_t, double>> lines;
        for (double a : c.amounts) lines.push_back({1210, a});
        books.addVoucher(7, jan1, lines);
        const std::string before = chartDump();
        // Starting from the stored settings means that only the fields set below differ.
        auto page = *books.service().readSettings();
        page.decLen = c.to;
        // A second changed field shows that a refusal writes nothing at all, not merely that it
        // leaves the decimals alone.
        page.generalLedger = "99";
        const SettingsWrite w = books.service().writeSettings(page);
        EXPECT_EQ(w.notice, c.notice);
        EXPECT_EQ(w.keepOpen, c.notice.has_value());
        if (c.notice) {
            EXPECT_EQ(chartDump(), before);
        } else {
            // A successful write also updates the global the program works with, not just the
            // stored record.
            EXPECT_EQ(DecimalPlaces, c.to);
            EXPECT_NE(chartDump().find("next=99 dec=" + std::to_string(c.to)), std::string::npos);
        }
    }
    // The global outlives this test's books, so it is reset to keep the last case from affecting
    // later tests.
    DecimalPlaces = -1;
}

TEST(ChartSettings, WriteConvertsAndKeepsTaxAccounts) {
    ChartBooks books;
    books.addSettings();
    ChartService& s = books.service();
    const std::string before = chartDump();
    // The pointer to member lets one loop spoil a different text field in each case: letters, an
    // empty text, a fraction, and a number beyond the 32-bit maximum of 2147483647.
    struct Bad {
        QString SettingsPage::*field;
        QString text;
        const char* message;
    } bad[] = {
        {&SettingsPage::generalLedger, "12a", "'12a' is not a valid integer value"},
        {&SettingsPage::listCount, "", "'' is not a valid integer value"},
        {&SettingsPage::day, "1.5", "'1.5' is not a valid integer value"},
        {&SettingsPage::pageHeight, "99999999999", "'99999999999' is not a valid integer value"},
    };
    for (const Bad& b : bad) {
        // A fresh page each time keeps the previous bad text out of the next case.
        auto page = *s.readSettings();
        page.*(b.field) = b.text;
        const SettingsWrite w = s.writeSettings(page);
        ASSERT_TRUE(w.notice);
        // The key is empty because the tail already carries the whole message.
        EXPECT_EQ(w.notice->key, "");
        EXPECT_EQ(w.notice->tail, b.message);
        EXPECT_TRUE(w.keepOpen);
        EXPECT_EQ(chartDump(), before);
    }
    // The order of conversion: the next voucher number is named before the list count.
    auto page = *s.readSettings();
    page.generalLedger = "x";
    page.listCount = "y";
    // Both fields are bad, but the first failed conversion ends the write, so just one is
    // reported.
    EXPECT_EQ(s.writeSettings(page).notice->tail, "'x' is not a valid integer value");

    // A good page: typed values, negative ones as typed, the page height cut to 16 bits, the date at 00:00,
    // the tax accounts as they were.
    page = *s.readSettings();
    page.generalLedger = " -5";
    page.listCount = "0";
    page.day = "30";
    page.pageHeight = "65833";  // 65536 + 297
    page.beginDate = orvexTDateTime(2025, 1, 2, 15, 45, 0);
    page.orderMethod = 1;
    EXPECT_FALSE(s.writeSettings(page).notice);
    dbCursor<AccValue> a;
    // Still exactly one record: writing changes the existing settings and does not add a second
    // set.
    ASSERT_EQ(a.selectAll(), 1);
    EXPECT_EQ(a->generalLedger, -5);
    EXPECT_EQ(a->listCount, 0);
    EXPECT_EQ(a->day, 30);
    EXPECT_EQ(a->pageHeight, 297);
    EXPECT_EQ(a->orderMethod, 1);
    EXPECT_EQ(a->beginDate.stamp, orvexTDateTime(2025, 1, 2, 0, 0, 0).stamp);
    EXPECT_NE(chartDump().find("AccValue tax=1240,2230 close=3100"), std::string::npos);
    DecimalPlaces = -1;
}
