// The record types of the books in a real database file: their descriptors as the engine sees them after the
// open of a new file, a reopen that converts nothing, the owner and inverse pairs, and texts read back.
#include "records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "books_file.h"
#include "base/trace.h"
#include "common/temp_dir.h"

using namespace orvex;

namespace {

// Compares the engine's table and field descriptors, rendered as short texts, with a table of
// expected ones, then tests how records behave once stored. The fixture opens a database file for
// each test; the tests insert records through it and read them back with cursors, some of them
// after a commit or a reopen. The descriptor checks share render() and expectedTables(), so a
// change to a record type or to the rendered form has to be made in the expected texts too. The
// reopen test also hands the closed file to an outside checker.
std::u16string wide(const char16_t* text) { return text != nullptr ? std::u16string(text) : std::u16string(); }
// Building a std::string from a null pointer is undefined, so null is turned into empty text
// first, here as in wide().
std::string narrow(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// A type without a case becomes "other", which no expected text contains, so an unforeseen field
// type shows up as a mismatch.
const char* typeName(int type) {
    switch (type) {
    case dbField::tpBoolean: return "bool";
    case dbField::tpInt1: return "int1";
    case dbField::tpInt2: return "int2";
    case dbField::tpInt4: return "int4";
    case dbField::tpReal8: return "real8";
    case dbField::tpString: return "string";
    case dbField::tpWString: return "wstring";
    case dbField::tpReference: return "ref";
    case dbField::tpArray: return "array";
    case dbField::tpStruct: return "struct";
    case dbField::tpInt4Method: return "int4()";
    default: return "other";
    }
}

// Siblings form a ring: the walk ends on coming back to the head, not at a null. The test stands
// at the end of the loop because the walk starts on the head itself. The limit of 100 entries
// stops a ring that never returns to its head.
std::vector<const dbFieldDescriptor*> siblings(const dbFieldDescriptor* head) {
    std::vector<const dbFieldDescriptor*> out;
    if (head == nullptr) return out;
    const dbFieldDescriptor* fd = head;
    do {
        out.push_back(fd);
        fd = fd->nextSibling;
    } while (fd != head && out.size() < 100);
    return out;
}

// One field as "name type[ flags][ ->Target][ inverse=name]"; a date is "name date" once its components are
// the stamp and the eight method fields.
std::string render(const dbFieldDescriptor* fd) {
    std::string text = std::string(fd->name) + " ";
    if (fd->type == dbField::tpStruct) {
        std::string components;
        for (const dbFieldDescriptor* c : siblings(fd->componentList)) {
            components += std::string(c->name) + ":" + typeName(c->type) + ",";
        }
        // The component list must match in names, types and order to count as a date; otherwise
        // the whole list goes into the text, so that a failed comparison shows which component
        // differs.
        text += components ==
                        "stamp:real8,year:int4(),month:int4(),day:int4(),dayOfYear:int4(),dayOfWeek:int4(),"
                        "hour:int4(),minute:int4(),second:int4(),"
                    ? "date"
                    : "struct{" + components + "}";
    } else {
        text += typeName(fd->type);
    }
    if (fd->indexFlags & HASH_INDEX) text += " hash";
    if (fd->indexFlags & TREE_INDEX) text += " tree";
    if (fd->indexFlags & OWNER) text += " owner";
    // An array keeps its target in the descriptor of its element, a plain reference in its own.
    // The owner flag and the inverse name are read from the field itself in both cases, which
    // gives, for example, "vouchers array owner ->Voucher inverse=generalLedger".
    const dbFieldDescriptor* ref = fd->type == dbField::tpArray ? fd->componentList : fd;
    if (ref != nullptr && ref->type == dbField::tpReference) text += std::string(" ->") + ref->targetTable->name;
    if (fd->inverseFieldName != nullptr) text += std::string(" inverse=") + fd->inverseFieldName;
    return text;
}

class BooksTest : public ::testing::Test {
protected:
    // Declared before the file: the file's path is built from it, and members are destroyed in
    // reverse order, so the file object goes before its directory does.
    orvex::testing::TempDir dir;
    std::unique_ptr<bookgen::BooksFile> file = std::make_unique<bookgen::BooksFile>(dir / "books.orv");

    dbDatabase& db() { return file->db(); }
    dbTableDescriptor* table(const char* name) {
        for (dbTableDescriptor* t = db().firstTable(); t != nullptr; t = t->nextInDatabase) {
            if (std::string(t->name) == name) return t;
        }
        return nullptr;
    }
};

// The texts are in the form that render() gives, and each list is compared as a vector, so the
// order of the fields counts as well as their content. The map's names also decide which tables
// count as part of the books in the tests below.
const std::map<std::string, std::vector<std::string>>& expectedTables() {
    static const std::map<std::string, std::vector<std::string>> tables = {
        {"Config",
         {"version int2", "lastBackupDate date", "everytime bool", "everyday bool", "lastBackup int1",
          "totalBackup int1", "password string"}},
        {"ColumnWidth", {"type int1", "col int1", "width int2"}},
        {"YearEnd", {"profitLost real8", "yearEndValues array owner ->YearEndValue inverse=yearEnd",
                     "transDate date tree"}},
        {"YearEndValue", {"accCat ref ->AccCat", "value real8", "yearEnd ref ->YearEnd inverse=yearEndValues"}},
        {"AccCat", {"type int1", "accCode int4", "chinese wstring", "childs array ->AccCat", "searchKey string"}},
        {"AccValue",
         {"generalLedger int4", "yearEnd date", "beginDate date", "signature bool", "closeCat ref ->AccCat",
          "purchaseTax ref ->AccCat", "saleTax ref ->AccCat", "dec_len int1", "orderMethod int1", "listCount int4",
          "pageHeight int2", "day int4", "showTime bool"}},
        {"Voucher", {"accCat ref ->AccCat", "description wstring", "value real8",
                     "generalLedger ref ->GeneralLedger inverse=vouchers"}},
        {"GeneralLedger", {"id int4", "remark wstring", "vouchers array owner ->Voucher inverse=generalLedger",
                           "type int1", "transDate date tree"}},
        {"VoucherSample", {"accCat ref ->AccCat", "description wstring", "value real8",
                           "glSample ref ->GLSample inverse=voucherSamples"}},
        {"GLSample", {"remark wstring", "voucherSamples array owner ->VoucherSample inverse=glSample", "name wstring"}},
        {"GLDescription", {"position int4", "description wstring"}},
        {"ScannerSetup", {"scanner string", "used bool"}},
        {"OnlineImport", {"domain string", "ip string", "port int4", "id string", "password string",
                          "accCatAsset ref ->AccCat", "accCatIncome ref ->AccCat"}},
        {"BackupRecord",
         {"lastBackupDate date", "everytime bool", "everyday bool", "lastBackup int1", "totalBackup int1",
          "path string", "path2 string", "backupPath bool", "backupPath2 bool", "everyhour bool", "hour int1",
          "isEveryTime bool"}},
    };
    return tables;
}

TEST_F(BooksTest, DescriptorsOfANewFile) {
    std::set<std::string> seen;
    for (dbTableDescriptor* t = db().firstTable(); t != nullptr; t = t->nextInDatabase) {
        const std::string name = t->name;
        auto expected = expectedTables().find(name);
        if (expected == expectedTables().end()) continue;  // tables of other record types linked in
        seen.insert(name);
        std::vector<std::string> fields;
        for (const dbFieldDescriptor* fd : siblings(t->fieldList)) fields.push_back(render(fd));
        EXPECT_EQ(fields, expected->second) << name;

        // Only the stamps of the two transDate fields are indexed, by a T-tree; no field of the books is hashed.
        std::vector<std::string> trees;
        // Indexed fields hang on a chain of their own that ends in null, unlike the sibling ring.
        // It holds the component that carries the index, hence the qualified name
        // "transDate.stamp", although render() shows the tree flag on the date as a whole.
        for (const dbFieldDescriptor* fd = t->indexedChain; fd != nullptr; fd = fd->treeChainNext) {
            trees.push_back(fd->qualifiedName);
        }
        const bool dated = name == "GeneralLedger" || name == "YearEnd";
        EXPECT_EQ(trees, dated ? std::vector<std::string>{"transDate.stamp"} : std::vector<std::string>{}) << name;
        EXPECT_EQ(t->hashedChain, nullptr) << name;
        EXPECT_NE(t->tableId, 0u) << name;
    }
    // The loop checks just the tables it meets, so a table absent from the file would go unnoticed
    // without this count of the expected names.
    EXPECT_EQ(seen.size(), 14u);
}

TEST_F(BooksTest, RegistrationIsOnceAndInOrder) {
    // The fixture has already opened a file with these tables, so this call must add nothing. A
    // table registered twice would stand twice in the list below and match neither order.
    registerBookTables();
    const char* order[] = {"Config", "ColumnWidth", "YearEnd", "YearEndValue", "AccCat", "AccValue", "Voucher",
                           "GeneralLedger", "VoucherSample", "GLSample", "GLDescription", "ScannerSetup",
                           "OnlineImport", "BackupRecord"};
    std::vector<std::string> registered;
    {
        // The lock covers the walk along the shared chain; the names are copied into strings, so
        // the comparisons can run after it is released.
        std::lock_guard<std::recursive_mutex> hold(dbTableDescriptor::registrationMutex());
        for (dbTableDescriptor* t = dbTableDescriptor::firstRegistered(); t != nullptr; t = t->nextRegistered) {
            registered.push_back(t->name);
        }
    }
    // Each table once, and in the order of the books (the chain may run either way).
    std::vector<std::string> books;
    for (const std::string& name : registered) {
        if (expectedTables().count(name) != 0) books.push_back(name);
    }
    std::vector<std::string> forwards(std::begin(order), std::end(order));
    std::vector<std::string> backwards(forwards.rbegin(), forwards.rend());
    EXPECT_TRUE(books == forwards || books == backwards) << ::testing::PrintToString(books);
    // YearEndValue names AccCat, registered after it: the reference is resolved.
    dbTableDescriptor* values = dbTableDescriptor::findRegistered("YearEndValue");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->findFieldByName("accCat")->targetTable, dbTableDescriptor::findRegistered("AccCat"));
}

std::string traced;
// The trace hook is a plain function and cannot capture a local variable, so the text gathers in a
// global that the test clears before use.
void captureTrace(const char* text) { traced += text; }

TEST_F(BooksTest, ReopenConvertsNothingAndTheFileChecks) {
    {
        // These records are in the file before it reopens, so the check for conversions covers
        // tables with data as well as empty ones.
        GeneralLedger g;
        g.id = 1;
        g.transDate = orvexTDateTime(2024, 5, 6, 0, 0, 0);
        insertRecord(g);
        insertRecord(AccValue());
    }
    traced.clear();
    // The hook is swapped only around the reopen, so the captured text holds nothing from the
    // inserts, and the previous function is back before any check can end the test.
    dbTraceFunctionPtr saved = dbTraceFunction;
    dbTraceFunction = captureTrace;
    file->reopen();
    dbTraceFunction = saved;
    EXPECT_EQ(traced.find("convert"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("added"), std::string::npos) << traced;
    {
        dbCursor<GeneralLedger> g;
        ASSERT_EQ(g.selectAll(), 1);
        EXPECT_EQ(g->transDate.dateText(), "2024/05/06");
    }
    // The checker is another process that reads the file by its path, so the database is closed
    // first.
    file->close();

    // The second Python process sorts the table names, which makes the result independent of their
    // order in the file. Its exit status is the one pclose() returns, and it fails if its input is
    // not JSON with a list of tables.
    const std::string command = "python3 " ORVEX_SOURCE_DIR "/tools/orvcheck.py --json " + file->path() +
                                " | python3 -c \"import json,sys; print(' '.join(sorted(t['name'] for t in "
                                "json.load(sys.stdin)['tables'])))\"";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[1024] = {};
    // fread() goes on until the end of the output or 1023 bytes, so one call collects the line
    // even if the pipe delivers it in pieces.
    const size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(std::string(buffer, n),
              "AccCat AccValue BackupRecord ColumnWidth Config GLDescription GLSample GeneralLedger OnlineImport "
              "ScannerSetup Voucher VoucherSample YearEnd YearEndValue\n");
}

TEST_F(BooksTest, OwnersRemoveTheirLinesAndInversesFollow) {
    dbReference<GeneralLedger> header;
    dbReference<GLSample> sample;
    dbReference<YearEnd> closing;
    std::vector<dbReference<Voucher>> lines;
    {
        GeneralLedger g;
        g.id = 7;
        header = insertRecord(g);
        for (double value : {100.0, -60.0, -40.0}) {
            Voucher v;
            v.value = value;
            // Only the line's side of the pair is set. The engine enters the line in the header's
            // vouchers through the inverse field, which is why the header, inserted with an empty
            // array, has three entries below.
            v.generalLedger = header;
            lines.push_back(insertRecord(v));
        }
        GLSample s;
        sample = insertRecord(s);
        for (int i = 0; i < 2; i++) {
            VoucherSample vs;
            vs.glSample = sample;
            insertRecord(vs);
        }
        YearEnd y;
        closing = insertRecord(y);
        for (int i = 0; i < 4; i++) {
            YearEndValue v;
            v.yearEnd = closing;
            insertRecord(v);
        }
    }
    {
        dbCursor<GeneralLedger> g;
        g.moveTo(header);
        ASSERT_EQ(g->vouchers.length(), 3u);
        // The array keeps the order in which the lines were inserted.
        for (size_t i = 0; i < 3; i++) EXPECT_EQ(g->vouchers[i].getOid(), lines[i].getOid());
        dbCursor<GLSample> s;
        EXPECT_EQ(s.moveTo(sample)->voucherSamples.length(), 2u);
        dbCursor<YearEnd> y;
        EXPECT_EQ(y.moveTo(closing)->yearEndValues.length(), 4u);
    }
    {
        // Removing a line takes it out of its header.
        dbCursor<Voucher> v(dbCursorWritable);
        v.moveTo(lines[1]);
        v.removeCurrent();
        dbCursor<GeneralLedger> g;
        g.moveTo(header);
        // Read before the commit: the header's array has already changed within the transaction.
        // The gap is closed, so the lines of 100 and -40 now stand at 0 and 1.
        ASSERT_EQ(g->vouchers.length(), 2u);
        EXPECT_EQ(g->vouchers[0].getOid(), lines[0].getOid());
        EXPECT_EQ(g->vouchers[1].getOid(), lines[2].getOid());
    }
    db().commit();
    {
        dbCursor<GeneralLedger> g(dbCursorWritable);
        g.moveTo(header);
        // Only the three owners are removed here. The two remaining vouchers, two sample lines and
        // four closing values must go with them, as the empty selections below check.
        g.removeCurrent();
        dbCursor<GLSample> s(dbCursorWritable);
        s.moveTo(sample);
        s.removeCurrent();
        dbCursor<YearEnd> y(dbCursorWritable);
        y.moveTo(closing);
        y.removeCurrent();
    }
    db().commit();
    dbCursor<Voucher> v;
    dbCursor<VoucherSample> vs;
    dbCursor<YearEndValue> yv;
    EXPECT_EQ(v.selectAll(), 0);
    EXPECT_EQ(vs.selectAll(), 0);
    EXPECT_EQ(yv.selectAll(), 0);
}

// Unlike vouchers, childs has neither an owner flag nor an inverse field, so removing an account
// does not touch its parent. The parent keeps the reference to the removed record, and code that
// follows childs cannot take for granted that the target still exists.
TEST_F(BooksTest, RemovingAnAccountLeavesItsParentsChilds) {
    AccCat leaf;
    leaf.type = 1;
    leaf.accCode = 1110;
    // The child goes in first because the parent's array needs its reference.
    const dbReference<AccCat> child = insertRecord(leaf);
    AccCat root;
    root.type = 1;
    root.accCode = 1000;
    root.childs.append(child);
    const dbReference<AccCat> parent = insertRecord(root);
    {
        dbCursor<AccCat> c(dbCursorWritable);
        c.moveTo(child);
        c.removeCurrent();
    }
    dbCursor<AccCat> c;
    c.moveTo(parent);
    ASSERT_EQ(c->childs.length(), 1u);
    EXPECT_EQ(c->childs[0].getOid(), child.getOid());
}

TEST_F(BooksTest, TextsAndQueriesOverReferences) {
    // The text members of the records are pointers, so the pools stand outside the block and
    // outlive the records that point into them.
    orvexBuffer narrowPool;
    orvexWBuffer widePool;
    // 資產 and 股本 in Big5.
    const char* assetKey = "\xB8\xEA\xB2\xA3";
    const char* equityKey = "\xAA\xD1\xA5\xBB";
    dbReference<AccCat> asset, equity;
    {
        AccCat a;
        a.type = 1;
        a.accCode = 1110;
        a.chinese = widePool.store(u"現金");
        a.searchKey = narrowPool.store(assetKey);
        asset = insertRecord(a);
        AccCat e;
        e.type = 3;
        e.accCode = 3110;
        e.chinese = widePool.store(u"股本");
        e.searchKey = narrowPool.store(equityKey);
        equity = insertRecord(e);

        GeneralLedger g;
        g.remark = widePool.store(u"支付三月份辦公室租金（含稅）");
        insertRecord(g);

        YearEnd y;
        const dbReference<YearEnd> closing = insertRecord(y);
        // Two of the three values belong to the account of type 3, so the query through the
        // reference has something to leave out as well as something to find.
        for (auto [account, value] : {std::pair{asset, 10.0}, std::pair{equity, -10.0}, std::pair{equity, -2.5}}) {
            YearEndValue v;
            v.accCat = account;
            v.value = value;
            v.yearEnd = closing;
            insertRecord(v);
        }
        insertRecord(Config());  // null texts store as empty ones
    }
    db().commit();

    dbCursor<GeneralLedger> g;
    ASSERT_EQ(g.selectAll(), 1);
    EXPECT_EQ(wide(g->remark), u"支付三月份辦公室租金（含稅）");

    dbCursor<AccCat> a;
    dbQuery byKey;
    // Assignment binds tighter than the comma: the query first takes the text, then the overloaded
    // comma adds the key as its parameter.
    byKey = "searchKey=", equityKey;
    ASSERT_EQ(a.selectByQuery(byKey), 1);
    EXPECT_EQ(a->accCode, 3110);
    // The byte 0xAA cannot begin a UTF-8 character, so equality here shows that narrow text comes
    // back byte for byte, with no conversion.
    EXPECT_EQ(narrow(a->searchKey), equityKey);
    EXPECT_EQ(wide(a->chinese), u"股本");

    dbCursor<YearEndValue> v;
    // The condition follows accCat into the account record. It selects -10.0 and -2.5 and leaves
    // out the asset's 10.0, giving -12.5; these values are exact in binary, so the sum can be
    // compared without a tolerance.
    ASSERT_EQ(v.selectWhere("accCat.type=3"), 2);
    double sum = 0;
    do sum += v->value; while (v.next() != nullptr);
    EXPECT_EQ(sum, -12.5);

    dbCursor<Config> c;
    ASSERT_EQ(c.selectAll(), 1);
    EXPECT_EQ(narrow(c->password), "");
}

}  // namespace
