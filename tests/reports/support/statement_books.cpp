#include "statement_books.h"

#include <gtest/gtest.h>

#include "records.h"

using namespace orvex;

namespace {

// Regroups the accounts that the small books hang under their roots.
void setChildren(int32_t parent, const std::vector<int32_t>& children) {
    dbCursor<AccCat> c(dbCursorWritable);
    dbQuery q;
    q = "accCode=", parent;
    ASSERT_EQ(c.selectByQuery(q), 1) << parent;
    while (c->childs.length() > 0) c->childs.remove(c->childs.length() - 1);
    for (int32_t code : children) c->childs.append(dbReference<AccCat>(account(code).oid));
    c.update();
}

// Assets under three levels (1311 a parent at the third), an asset in credit (1230), a liability of 300,
// income 1,000 and expenses 400 in February, a closing on 2024/03/31, lines at 23:59 of a chosen day and at
// 00:00 after the closing, other income of 500 in May.
}  // namespace

bookgen::SmallBooks treeBooks() {
    bookgen::SmallBooks b;
    b.accounts = {{1101, u"現金"},     {1200, u"流動資產"}, {1210, u"銀行存款"}, {1211, u"甲銀行"},
                  {1212, u"乙銀行"},   {1220, u"應收款項"}, {1221, u"應收帳款"}, {1230, u"零用金"},
                  {1300, u"固定資產"}, {1310, u"設備"},     {1311, u"辦公設備"}, {1312, u"電腦"},
                  {1313, u"桌椅"},     {2101, u"應付帳款"}, {3101, u"股本"},     {4100, u"營業收入"},
                  {4110, u"銷貨"},     {4111, u"門市銷貨"}, {4112, u"網路銷貨"}, {4101, u"租金收入"},
                  {6101, u"租金支出"}, {7101, u"利息收入"}};
    b.closeCat = 3101;
    b.vouchers = {
        {1, "2024/01/05 0:00", u"出資", {{1101, 1000, u""}, {3101, -1000, u""}}},
        {2, "2024/01/10 0:00", u"存款", {{1211, 200, u""}, {1212, 100, u""}, {1101, -300, u""}}},
        {3, "2024/02/01 0:00", u"銷貨", {{1221, 1000, u""}, {4111, -1000, u""}}},
        {4, "2024/02/29 23:59", u"租金", {{6101, 400, u""}, {2101, -300, u""}, {1230, -100, u""}}},
        {5, "2024/02/20 0:00", u"設備", {{1312, 70, u""}, {1313, 30, u""}, {1101, -100, u""}}},
        {6, "2024/04/01 0:00", u"租金收入", {{1101, 50, u""}, {4101, -50, u""}}},
        {7, "2024/05/10 0:00", u"利息", {{1101, 500, u""}, {7101, -500, u""}}},
    };
    b.closings = {{"2024/03/31", {}}};
    return b;
}

TreeBooks::TreeBooks() : LedgerBooks(treeBooks()) {
    setChildren(1000, {1101, 1200, 1300});
    setChildren(1200, {1210, 1220, 1230});
    setChildren(1210, {1211, 1212});
    setChildren(1220, {1221});
    setChildren(1300, {1310});
    setChildren(1310, {1311});
    setChildren(1311, {1312, 1313});
    setChildren(4000, {4100, 4101});
    setChildren(4100, {4110});
    setChildren(4110, {4111, 4112});
    db().commit();
}
