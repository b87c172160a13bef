// Building queries from text pieces and bound variables, the element pool, and the reference and array types
// that records and queries use.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "books_records.h"
#include "query/compiler.h"
#include "query/scanner.h"
#include "support/query_fixture.h"

using namespace orvex;
using namespace books;

namespace {

struct Piece {
    uint8_t kind;
    const void* ptr;  // for text pieces: compared as text
    const dbTableDescriptor* table = nullptr;
};

void expectChain(const dbQueryElement* e, const std::vector<Piece>& expected) {
    size_t i = 0;
    for (; e != nullptr && i < expected.size(); e = e->next, i++) {
        SCOPED_TRACE("element " + std::to_string(i));
        EXPECT_EQ(e->kind, expected[i].kind);
        if (expected[i].kind == dbQueryElement::qText || expected[i].kind == dbQueryElement::qVarString) {
            EXPECT_STREQ(static_cast<const char*>(e->ptr), static_cast<const char*>(expected[i].ptr));
        } else {
            EXPECT_EQ(e->ptr, expected[i].ptr);
        }
        EXPECT_EQ(e->table, expected[i].table);
    }
    EXPECT_EQ(i, expected.size()) << "chain shorter than expected";
    EXPECT_EQ(e, nullptr) << "chain longer than expected";
}

constexpr uint8_t TEXT = dbQueryElement::qText;

// A date range fragment as the date type builds it: "transDate.stamp between <from> and <till>".
dbQueryFragment dateBetween(const double& from, const double& till) {
    dbQueryFragment f(dbQueryFieldRef("transDate", "stamp"));
    f, "between", from, "and", till;
    return f;
}

TEST(QueryBuild, PiecesAlternateBetweenTextAndBoundValues) {
    dbTypedTable<AccCat> accCats;
    int32_t type = 1, code = 1000;
    double from = 45000.0, till = 45100.5;
    dbReference<AccCat> account(17);
    const char16_t* pattern = u"%rent%";

    dbQuery q;
    q = "accCode=", code;
    expectChain(q.first(), {{TEXT, "accCode="}, {dbQueryElement::qVarInt4, &code}});

    // After text a narrow piece is a string value; after a variable it is query text again.
    q = "name=";
    q, "Cash", " and type=", type, " and length(childs)=0 order by accCode";
    expectChain(q.first(), {{TEXT, "name="},
                            {dbQueryElement::qVarString, "Cash"},
                            {TEXT, " and type="},
                            {dbQueryElement::qVarInt4, &type},
                            {TEXT, " and length(childs)=0 order by accCode"}});

    // A fragment goes in parentheses, and the piece after it is text.
    q = dateBetween(from, till);
    q, " and accCat=", account;
    expectChain(q.first(), {{TEXT, "("},
                            {TEXT, "transDate"},
                            {TEXT, "."},
                            {TEXT, "stamp"},
                            {TEXT, "between"},
                            {dbQueryElement::qVarReal8, &from},
                            {TEXT, "and"},
                            {dbQueryElement::qVarReal8, &till},
                            {TEXT, ")"},
                            {TEXT, " and accCat="},
                            {dbQueryElement::qVarReference, &account, &accCats}});

    // Wide texts are values, reals bind by address, raw text stays text even after text.
    q = dateBetween(from, till);
    q, " and remark like", pattern;
    q.append("order by id desc");
    const dbQueryElement* e = q.first();
    while (e->next->next != nullptr) e = e->next;
    EXPECT_EQ(e->kind, dbQueryElement::qVarWString);
    EXPECT_EQ(e->ptr, pattern);
    EXPECT_EQ(e->next->kind, TEXT);

    dbQuery direct("type=3 and length(childs)=0");
    expectChain(direct.first(), {{TEXT, "type=3 and length(childs)=0"}});
    direct, "x";  // right after text: a value
    EXPECT_EQ(direct.first()->next->kind, dbQueryElement::qVarString);
}

TEST(QueryBuild, ScannerReadsTheBoundVariablesByAddress) {
    int32_t code = 1000;
    dbQuery q;
    q = "accCode=", code;
    q, " order by accCode";

    dbQueryScanner scanner;
    scanner.start(q.first());
    EXPECT_EQ(scanner.scan(), tkn_ident);
    EXPECT_STREQ(scanner.name, "accCode");
    EXPECT_EQ(scanner.scan(), tkn_eq);
    ASSERT_EQ(scanner.scan(), tkn_var);
    EXPECT_EQ(scanner.varKind, dbQueryElement::qVarInt4);
    ASSERT_EQ(scanner.varPtr, &code);
    code = 2000;  // the run reads the variable, not a copy taken when binding
    EXPECT_EQ(*static_cast<const int32_t*>(scanner.varPtr), 2000);
    EXPECT_EQ(scanner.scan(), tkn_order);
}

TEST(QueryBuild, ElementsGoBackToThePoolAndAreReused) {
    auto& pool = dbQueryElementAllocator::instance();
    int32_t v = 0;
    {
        dbQuery q;
        q = "a=", v, " and b=", v;  // four elements
        size_t before = pool.freeCount();
        q = "c";                    // reset: four back, one taken
        EXPECT_EQ(pool.freeCount(), before + 3);
        q.reset();
        EXPECT_TRUE(q.empty());
        EXPECT_EQ(pool.freeCount(), before + 4);

        // A fragment that is never appended returns its elements when it goes.
        size_t held = pool.freeCount();
        { dbQueryFragment unused(dbQueryFieldRef("transDate", "stamp")); EXPECT_EQ(pool.freeCount(), held - 3); }
        EXPECT_EQ(pool.freeCount(), held);
    }
    size_t warm = pool.freeCount();
    ASSERT_GE(warm, 4u);
    {
        dbQuery q;
        q = "a=", v, " and b=", v;
        EXPECT_EQ(pool.freeCount(), warm - 4);  // taken from the pool, nothing new allocated
    }
    EXPECT_EQ(pool.freeCount(), warm);
}

TEST(QueryBuild, FragmentIsTakenOverOnce) {
    double from = 1, till = 2;
    dbQueryFragment f = dateBetween(from, till);
    dbQuery q;
    q = f;
    EXPECT_TRUE(f.empty());
    q, " and ", f;  // an emptied fragment adds only its parentheses
    const dbQueryElement* e = q.first();
    int n = 0;
    for (; e != nullptr; e = e->next) n++;
    EXPECT_EQ(n, 9 + 1 + 2);
}

// A query built once runs again with new values in its variables; only new text makes it compile again.
TEST(QueryBuild, CompiledOnceAndRunWithTheCurrentValues) {
    dbTypedTable<AccCat> accCats;
    orvex::testing::RecordStore store;
    std::vector<oid_t> oids;
    for (int32_t code : {1000, 1100, 2000, 1100}) {
        AccCat a{};
        a.accCode = code;
        a.type = int8_t(code / 1000);
        oids.push_back(store.insert(accCats, a));
    }

    int32_t code = 1100;
    dbQuery q;
    q = "accCode=", code;
    ASSERT_TRUE(QueryCompiler::threadCompiler().compile(&accCats, q, q.first()));
    const dbExprNode* tree = q.tree;
    EXPECT_EQ(store.select(q, accCats), (std::vector<oid_t>{oids[1], oids[3]}));
    code = 2000;
    EXPECT_EQ(store.select(q, accCats), (std::vector<oid_t>{oids[2]}));
    EXPECT_EQ(q.tree, tree);

    q = "type=1 and accCode<", code;  // new text: the compiled form goes with the old chain
    EXPECT_FALSE(q.compiled());
    EXPECT_EQ(q.table, nullptr);
    ASSERT_TRUE(QueryCompiler::threadCompiler().compile(&accCats, q, q.first()));
    EXPECT_EQ(store.select(q, accCats), (std::vector<oid_t>{oids[0], oids[1], oids[3]}));
    q.reset();
    EXPECT_FALSE(q.compiled());
}

TEST(References, ComparedAndCopiedByValue) {
    dbReference<AccCat> none, a(5), b(5), c(6);
    EXPECT_EQ(none.objectId(), 0u);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a != none);  // "is set"
    none = c;
    EXPECT_EQ(none.objectId(), 6u);
    dbAnyReference any = a;
    EXPECT_EQ(any.objectId(), 5u);
}

using Refs = dbArray<dbReference<AccCat>>;

std::vector<oid_t> oids(const Refs& a) {
    std::vector<oid_t> v;
    for (size_t i = 0; i < a.length(); i++) v.push_back(a.at(i).objectId());
    return v;
}

void expectAssertion(const std::function<void()>& f, const char* condition) {
    try {
        f();
        ADD_FAILURE() << "no assertion for " << condition;
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbAssertionFailed);
        EXPECT_EQ(std::string(e.getMsg()), std::string("array.h:") + condition);
        EXPECT_GT(e.getArg(), 0);
    }
}

TEST(Arrays, InsertGrowsByDoublingAndKeepsOrder) {
    Refs a;
    a.insertAt(dbReference<AccCat>(2), 0);
    EXPECT_EQ(a.capacity, 8u);
    a.insertAt(dbReference<AccCat>(1), 0);
    a.insertAt(dbReference<AccCat>(3), 2);  // index == length appends
    for (oid_t i = 4; i <= 8; i++) a.append(dbReference<AccCat>(i));
    EXPECT_EQ(a.capacity, 8u);
    a.insertAt(dbReference<AccCat>(100), 4);  // the ninth element: 8 -> 16
    EXPECT_EQ(a.capacity, 16u);
    EXPECT_EQ(oids(a), (std::vector<oid_t>{1, 2, 3, 4, 100, 5, 6, 7, 8}));

    expectAssertion([&] { a.insertAt(dbReference<AccCat>(1), 10); }, "index <= len");
    expectAssertion([&] { (void)a.at(9); }, "index < len");
    expectAssertion([&] { a.remove(9); }, "index < len");

    a.remove(4);
    a.remove(0);
    a.remove(6);
    EXPECT_EQ(oids(a), (std::vector<oid_t>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(a.capacity, 16u);
}

TEST(Arrays, FetchedElementsAreCopiedOnFirstChangeAndNeverWritten) {
    std::vector<dbReference<AccCat>> stored = {10, 20, 30, 40};
    const std::vector<dbReference<AccCat>> original = stored;

    Refs a;
    Refs::resize(&a, stored.data(), stored.size());  // as a fetch leaves it
    a.remove(3);  // the last element: nothing moves, still borrowed
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_EQ(a.get(), stored.data());
    a.remove(1);  // an inner element: the others move to owned storage
    EXPECT_NE(a.get(), stored.data());
    EXPECT_EQ(a.capacity, 2u);
    EXPECT_EQ(oids(a), (std::vector<oid_t>{10, 30}));
    EXPECT_EQ(stored, original);

    Refs b;
    Refs::resize(&b, stored.data(), stored.size());
    b.insertAt(dbReference<AccCat>(5), 1);
    EXPECT_EQ(b.capacity, 8u);
    EXPECT_EQ(oids(b), (std::vector<oid_t>{10, 5, 20, 30, 40}));
    EXPECT_EQ(stored, original);
}

TEST(Arrays, MoveItemsHandlesOverlapInBothDirections) {
    dbReference<AccCat> items[5] = {1, 2, 3, 4, 5};
    Refs::moveItems(items + 1, items, 4);  // up: descending
    EXPECT_EQ(items[4].objectId(), 4u);
    EXPECT_EQ(items[1].objectId(), 1u);
    Refs::moveItems(items, items + 1, 4);  // down: ascending
    EXPECT_EQ(items[0].objectId(), 1u);
    EXPECT_EQ(items[3].objectId(), 4u);
}

TEST(Arrays, ByteViewBorrowsOrCopies) {
    const char text[] = "abcdef";
    dbArray<char> view(text, 3);
    EXPECT_EQ(view.get(), text);
    EXPECT_EQ(view.capacity, 0u);
    dbArray<char> copy(text, 3, 5);
    EXPECT_NE(copy.get(), text);
    EXPECT_EQ(std::memcmp(copy.get(), "abc", 3), 0);
    EXPECT_EQ(copy.capacity, 5u);
    EXPECT_EQ(copy.at(2), 'c');
    try {
        dbArray<char> tooSmall(text, 6, 2);
        ADD_FAILURE() << "no assertion";
    } catch (const dbException& e) {
        EXPECT_STREQ(e.getMsg(), "array.h:allocate >= size");
    }
}

}  // namespace
