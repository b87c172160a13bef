// The query evaluator on records packed into a database's object space: the rules of every operator family,
// the errors with their codes, EXISTS and its early ends, references followed through the object index,
// bounded reads of damaged records, the temporary-string arena, and the application's own query shapes on
// the books' record types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "query/compiler.h"
#include "query/evaluator.h"
#include "query_types.h"
#include "support/query_fixture.h"

using namespace orvex;
using namespace orvex::testing;
using books::AccCat;
using books::GeneralLedger;
using books::Voucher;
using qtest::Item;

namespace {

// Resizes the array to the number of oids, then wraps each oid as a typed reference. An empty list
// gives a length of zero and the loop does not run, which is how leaf accounts and vouchers
// without lines are built.
template <class T>
void setArray(dbArray<dbReference<T>>& array, const std::vector<oid_t>& oids) {
    dbArray<dbReference<T>>::resize(&array, nullptr, oids.size());
    for (size_t i = 0; i < oids.size(); i++) array.get()[i] = dbReference<T>(oids[i]);
}

// The defaults mean that no exception was caught and the condition was not true. Since -1 marks
// the absence of an exception, a test that expects an error must compare the code and not just see
// that holds is false.
struct Outcome {
    bool holds = false;
    int error = -1;  // the dbException code, or -1
    int arg = 0;
};

class EvaluatorTest : public ::testing::Test {
protected:
    dbTypedTable<Item> items;
    RecordStore store;
    // SetUp assigns both oids. Zero is also what holds() takes as "no oid given", and it then
    // evaluates on plain.
    oid_t plain = 0, other = 0;

    // Values shared by both records, which the query texts repeat literally: i8 is 2^40 =
    // 1099511627776, raw is 0 to 7, and pos.x + pos.y is 9. Changing one here means changing the
    // texts that quote it.
    static void fill(Item& a) {
        a.flag = true;
        a.i1 = -3;
        a.i2 = 300;
        a.i4 = 7;
        a.i8 = int64_t(1) << 40;
        a.r4 = 1.5f;
        a.r8 = 2.25;
        a.name = const_cast<char*>("abc");
        a.wname = const_cast<char16_t*>(u"\u4E2D\u6587x");
        a.box.boundary[0] = 0, a.box.boundary[1] = 0, a.box.boundary[2] = 10, a.box.boundary[3] = 20;
        for (int i = 0; i < 8; i++) a.raw[i] = uint8_t(i);
        a.pos.x = 4, a.pos.y = 5;
        a.when.stamp = 45356.5;  // 2024/03/05 12:00
        a.nocase = const_cast<char*>("abc");
    }

    // The record in other has to be stored first, because plain refers to its oid as parent and as
    // both children. That record keeps the null parent and empty children of its zero
    // initialisation, and the name "abc" against "xyz" shows which of the two a path has reached.
    void SetUp() override {
        Item a{};
        fill(a);
        other = store.insert(items, a);
        Item b{};
        fill(b);
        b.name = const_cast<char*>("xyz");
        b.parent = dbReference<Item>(other);
        // The same oid twice gives length 2 with valid indexes 0 and 1, so children[2] is the
        // first index out of range.
        setArray(b.children, {other, other});
        plain = store.insert(items, b);
    }

    // Compiles the chain for Item and evaluates it on `oid`.
    Outcome run(const QueryChain& chain, oid_t oid) {
        Outcome out;
        dbCompiledQuery q;
        try {
            if (!QueryCompiler::threadCompiler().compile(&items, q, chain.first())) return out;
        } catch (const dbException& e) {
            // A text that does not compile is a mistake in the test, so it is reported here and
            // never mixed with the evaluation errors that the Outcome carries.
            ADD_FAILURE() << "does not compile: " << e.what() << " @" << e.getArg();
            return out;
        }
        // Evaluation has its own try block because its exceptions are results: the code and
        // argument are handed back for the caller to judge.
        try {
            out.holds = store.holds(q, items, oid);
        } catch (const dbException& e) {
            out.error = e.getErrCode();
            out.arg = e.getArg();
        }
        return out;
    }
    // Evaluates a text that must not raise an error. If it does, the expectation fails and names
    // the text, and the result is false. Texts that are meant to raise an error go through
    // failure().
    bool holds(const char* text, oid_t oid = 0) {
        Outcome o = run(QueryChain{text}, oid == 0 ? plain : oid);
        EXPECT_EQ(o.error, -1) << text;
        return o.holds;
    }
    Outcome failure(const char* text) { return run(QueryChain{text}, plain); }
};

// Each text must be true on plain. Integer division truncates toward zero, so -7 / 2 is -3.
// Integer powers wrap, so 2 ^ 64 is 0, and a negative exponent truncates the fraction, so 2 ^ -1
// is 0. On integers the logical words work on bits: (i4 and 3) is 7 & 3 = 3, and (not 0) is -1.
// The text ending in i4 = 1/0 relies on OR stopping once its left side is true, since evaluating
// the division would raise an error.
TEST_F(EvaluatorTest, ValuesOfEveryFieldKind) {
    // Boxes are low corner then high corner, so the area is 10 * 20 = 200. Touching counts as
    // overlap: (10, 20, 30, 40) shares just the corner (10, 20). Equal boxes satisfy "in", while
    // "<" is tried with a strictly larger box. "+" gives the enclosing box, so the lower x becomes
    // min(0, -5) = -5. upper() on wide text maps accented and Greek letters, but on narrow text it
    // leaves the bytes outside ASCII as they are.
    const char* truths[] = {
        "flag", "i1 = -3", "i2 = 300", "i4 = 7", "i8 = 1099511627776", "r4 = 1.5", "r8 = 2.25", "name = 'xyz'",
        "wname = wstring('\xE4\xB8\xAD\xE6\x96\x87x')", "length(wname) = 3", "wname[0] = #4E2D", "box[3] = 20",
        "box = (0, 0, 10, 20)", "raw = raw", "parent.name = 'abc'", "length(children) = 2", "children[1].i4 = 7",
        "pos.x + pos.y = 9", "when.stamp = 45356.5", "when.year = 2024", "when.month = 3", "when.day = 5",
        "when.hour = 12", "parent.when.day = 5", "current.name = 'xyz'", "first.name = 'abc'",
        "last.name = 'xyz'", "parent = first", "parent in children", "not (current in children)",
        "parent is not null", "first.parent is null", "nocase = 'ABC' or name = 'xyz'", "'y' in name",
        "name[1] = 121", "area(box) = 200", "box overlaps (10, 20, 30, 40)", "not (box overlaps (11, 0, 12, 1))",
        "box in (0, 0, 10, 20)", "box < (-1, 0, 10, 20)", "(1, 1, 2, 2) < box", "box + (-5, 0, 1, 1) = (-5, 0, 10, 20)",
        "string(i4) = '7'", "string(r8) = '2.250000'", "string(-i8) = '-1099511627776'", "upper(name) = 'XYZ'",
        "lower('AbC') = 'abc'", "upper(wname) = wstring('\xE4\xB8\xAD\xE6\x96\x87X')", "name + 'q' = 'xyzq'",
        "wname + name = wstring('\xE4\xB8\xAD\xE6\x96\x87xxyz')", "string(wname) = '\xE4\xB8\xAD\xE6\x96\x87x'",
        "name between 'x' and 'y'", "name > 'xy' and name < 'xz'", "i4 between 7 and 7", "r8 between 2 and 2.25",
        "integer(2.9) = 2", "integer(-2.9) = -2", "abs(-i4) = 7", "abs(-r8) = r8", "-(-i4) = 7", "(not 0) = -1",
        "i4 in (1, 7, 9)", "i4 not in (1, 9)", "r8 in (1, 2.25)", "name in ('q', 'xyz')", "parent in (1, first)",
        "true = (i4 = 7)", "i4 / 2 = 3", "-7 / 2 = -3", "7.0 / 2 = 3.5", "2 ^ 10 = 1024", "2 ^ 64 = 0",
        "2 ^ -1 = 0", "3 ^ -1 = 0", "(-1) ^ -3 = -1", "3 ^ 3 = 27", "0 ^ 0 = 1", "2.0 ^ -2 = 0.25",
        "4.0 ^ 0.5 = 2", "(i4 and 3) = 3", "(i4 or 8) = 15", "exists i:(children[i].i4 = 7)",
        "not exists i:(children[i].i4 = 8)", "i4 = 7 and r8 > 2 or i4 = 1/0",
        "upper(wstring('\xC3\xA9\xCE\xB1')) = wstring('\xC3\x89\xCE\x91')", "upper('\xC3\xA9') = '\xC3\xA9'",
        "'\xE6\x96\x87x' in '' + wname", "not ('\xE6\x96\x87y' in '' + wname)", "not ('x\xE6\x96\x87' in wname)",
    };
    for (const char* t : truths) EXPECT_TRUE(holds(t)) << t;
    EXPECT_FALSE(holds("name = 'abc'"));
    // The record in other covers the opposite cases, an empty array and a null reference.
    EXPECT_TRUE(holds("length(children) = 0", other));
    EXPECT_TRUE(holds("parent is null", other));
}

// Runs each pattern against a narrow and a wide text, so that both forms of the matcher have to
// agree on the same table.
TEST_F(EvaluatorTest, LikeMatching) {
    struct Case {
        const char* value;
        const char* pattern;
        bool match;
    };
    // "%" may match nothing, as in "a" like "a%", while "_" needs exactly one character. "abcbd"
    // like "a%bd" needs backtracking: the first b is followed by c, so the matcher must retry from
    // the second b. "abcbe" takes the same path and fails at the last character.
    const Case cases[] = {
        {"a", "a%", true},     {"abc", "a%", true},    {"ab", "%b", true},      {"abc", "%b", false},
        {"x", "_", true},      {"", "_", false},       {"xy", "_", false},      {"abc", "abc%", true},
        {"abc", "%%", true},   {"", "%", true},        {"aXbXc", "a%b%c", true}, {"abcbd", "a%bd", true},
        {"abcbe", "a%bd", false}, {"mississippi", "%iss%ipp%", true}, {"ab", "a_c", false},
    };
    for (const Case& c : cases) {
        // The pattern is bound, so no rewrite into equality or substring tests hides the matcher.
        std::string query = std::string("'") + c.value + "' like";
        QueryChain chain{query.c_str(), bindString(c.pattern)};
        EXPECT_EQ(run(chain, plain).holds, c.match) << c.value << " like " << c.pattern;
        // Widening char by char is correct because the table holds ASCII text alone; multi-byte
        // UTF-8 would need decoding.
        std::u16string wide(c.value, c.value + std::strlen(c.value));
        std::u16string wpattern(c.pattern, c.pattern + std::strlen(c.pattern));
        std::string wquery = std::string("wstring('") + c.value + "') like";
        QueryChain wchain{wquery.c_str(), bindWString(wpattern.c_str())};
        EXPECT_EQ(run(wchain, plain).holds, c.match) << "wide " << c.value << " like " << c.pattern;
    }
    // After C++ unescaping the pattern is 50\% with a backslash as the escape character, so the
    // percent sign is literal. It matches '50%' but not '500', which an unescaped percent sign
    // would accept.
    EXPECT_TRUE(holds("'50%' like '50\\%' escape '\\'"));
    EXPECT_FALSE(holds("'500' like '50\\%' escape '\\'"));
    EXPECT_TRUE(holds("'a_b' like '%\\_%' escape '\\'"));
    EXPECT_TRUE(holds("wstring('50%') like '50!%' escape '!'"));
    // A field compared without regard to case matches LIKE without regard to case, also for %text%.
    EXPECT_TRUE(holds("nocase like 'A%'"));
    EXPECT_TRUE(holds("nocase like '%B%'"));
    EXPECT_TRUE(holds("nocase = 'ABC'"));
    // The counterpart to the nocase checks: name holds "xyz", and an ordinary field does not match
    // an upper-case Y.
    EXPECT_FALSE(holds("name like '%Y%'"));
}

// These texts all compile, and the error appears while they are evaluated on plain. The argument
// is compared for index errors alone, where it carries the offending index.
TEST_F(EvaluatorTest, ErrorsCarryTheirCodes) {
    struct Case {
        const char* text;
        int code;
        int arg;
    };
    // Zero to a negative power is a division by zero, for integers and reals alike. A negative
    // real base with a real exponent is refused even where a result exists, as with (-8.0) ^ 2.0.
    // The index cases sit right at the bounds: "xyz" has length 3, so name[3] would be its
    // terminator, and a box has coordinates 0 to 3. In parent.parent.i4 the first step reaches
    // other, whose own parent is null.
    const Case cases[] = {
        {"i4 / 0 = 1", dbArithmeticError, 0},
        {"7.0 / 0 = 1", dbArithmeticError, 0},
        {"r8 / (r8 - r8) = 1", dbArithmeticError, 0},
        {"0 ^ -1 = 1", dbArithmeticError, 0},
        {"0.0 ^ -1 = 1", dbArithmeticError, 0},
        {"0.0 ^ -1.0 = 1", dbArithmeticError, 0},
        {"(-8.0) ^ 2.0 = 64", dbArithmeticError, 0},
        {"children[2].i4 = 1", dbIndexOutOfRangeError, 2},
        {"children[-1].i4 = 1", dbIndexOutOfRangeError, -1},
        {"name[3] = 0", dbIndexOutOfRangeError, 3},
        {"box[4] = 0", dbIndexOutOfRangeError, 4},
        {"parent.parent.i4 = 1", dbNullReferenceError, 0},
    };
    for (const Case& c : cases) {
        Outcome o = failure(c.text);
        EXPECT_EQ(o.error, c.code) << c.text;
        if (c.code == dbIndexOutOfRangeError) {
            EXPECT_EQ(o.arg, c.arg) << c.text;
        }
    }
    // A reference to a free handle or to an internal object is a broken invariant, never a read.
    const oid_t freed = store.db.allocateOids(1);
    // Allocating and then freeing gives an oid that was in use a moment ago but no longer names an
    // object.
    store.db.freeOids(freed, 1);
    dbReference<Item> freeHandle(freed), bitmapPage(dbBitmapId);
    EXPECT_EQ(run(QueryChain{"", bindReference(freeHandle, &items), ".i4 = 1"}, plain).error, dbAssertionFailed);
    EXPECT_EQ(run(QueryChain{"", bindReference(bitmapPage, &items), ".i4 = 1"}, plain).error, dbAssertionFailed);
}

// An index error must end the EXISTS that owns the variable in that index, and no other.
TEST_F(EvaluatorTest, ExistsEndsAtItsOwnVariable) {
    // An out-of-range index of the EXISTS variable ends only that EXISTS, which yields false.
    EXPECT_FALSE(holds("exists i:(children[i].i4 = 8)"));
    // The EXISTS yields false as an ordinary value, so the OR goes on to its right side.
    EXPECT_TRUE(holds("exists i:(children[i].i4 = 8) or i4 = 7"));
    // With no children, index 0 is already out of range and the body never becomes true.
    EXPECT_FALSE(holds("exists i:(children[i] = first)", other));
    // The child's name is "abc", so the inner loop finds 99, the letter c, at j = 2.
    EXPECT_TRUE(holds("exists i:(exists j:(children[i].name[j] = 99))"));
    // For i = 0 and i = 1 the index j runs off the name and ends the inner EXISTS. At i = 2 it is
    // children[i] that fails, and although this happens inside the inner body it must end the
    // outer EXISTS. Otherwise the outer loop would go on counting.
    EXPECT_FALSE(holds("exists i:(exists j:(children[i].name[j] = 100))"));
    // A body that does not reach the variable on some iteration gives the same result on every later one:
    // the EXISTS ends instead of counting on for ever.
    EXPECT_FALSE(holds("exists i:(not flag and children[i].i4 = 7)"));
    EXPECT_TRUE(holds("exists i:(flag and children[i].i4 = 7)"));
}

// Results wrap modulo 2^64 instead of trapping or being undefined as in plain C++. The quotient of
// the minimum by -1 would be 2^63, which does not fit, so the minimum comes back; negation and abs
// behave the same way.
TEST_F(EvaluatorTest, IntegerArithmeticIsDefinedEverywhere) {
    int64_t minimum = std::numeric_limits<int64_t>::min();
    QueryChain div{"", bindInt8(minimum), "/ -1 =", bindInt8(minimum)};
    EXPECT_TRUE(run(div, plain).holds);
    QueryChain negate{"-", bindInt8(minimum), "=", bindInt8(minimum)};
    EXPECT_TRUE(run(negate, plain).holds);
    QueryChain absolute{"abs(", bindInt8(minimum), ") =", bindInt8(minimum)};
    EXPECT_TRUE(run(absolute, plain).holds);
    // The minimum is written as -9223372036854775807 - 1 because its magnitude does not fit in a
    // signed 64-bit literal.
    EXPECT_TRUE(holds("9223372036854775807 + 1 = -9223372036854775807 - 1"));
    // The exact product is 9223372037000250000, just above the maximum; subtracting 2^64 gives the
    // expected value.
    EXPECT_TRUE(holds("3037000500 * 3037000500 = -9223372036709301616"));
    EXPECT_TRUE(holds("2 ^ 63 = -9223372036854775807 - 1"));
    EXPECT_TRUE(holds("(-2) ^ 63 = -9223372036854775807 - 1"));
    EXPECT_TRUE(holds("3 ^ 100 = -2984622845537545263"));
    // The minimum cannot be negated to get a positive exponent, so the sign must come from its
    // parity: it is even, and the result is 1.
    QueryChain exponent{"(-1) ^", bindInt8(minimum), "= 1"};
    EXPECT_TRUE(run(exponent, plain).holds);
    // Reals out of the integer range saturate; NaN converts to 0.
    EXPECT_TRUE(holds("integer(1.0e300) = 9223372036854775807"));
    EXPECT_TRUE(holds("integer(-1.0e300) = -9223372036854775807 - 1"));
    double nan = std::nan("");
    QueryChain fromNan{"integer(", bindReal8(nan), ") = 0"};
    EXPECT_TRUE(run(fromNan, plain).holds);
}

// A null pointer in a bound text variable reads as an empty text: its length is 0, it equals '',
// and as a LIKE pattern it does not match "xyz".
TEST_F(EvaluatorTest, BoundTextsAndArrays) {
    const char* nullText = nullptr;
    const char16_t* nullWide = nullptr;
    EXPECT_TRUE(run(QueryChain{"length(", bindStringPtr(nullText), ") = 0"}, plain).holds);
    EXPECT_TRUE(run(QueryChain{"", bindWStringPtr(nullWide), "= ''"}, plain).holds);
    EXPECT_TRUE(run(QueryChain{"name like", bindWStringPtr(nullWide)}, plain).holds == false);
    const char* xyz = "xyz";
    EXPECT_TRUE(run(QueryChain{"name =", bindStringPtr(xyz)}, plain).holds);
    std::string s = "xyz";
    std::u16string w = u"xyz";
    EXPECT_TRUE(run(QueryChain{"name =", bindStdString(s), "and name =", bindStdWString(w)}, plain).holds);
    // Variables are read when the condition runs, not when it was compiled.
    int32_t code = 1;
    dbCompiledQuery q;
    QueryChain chain{"i4 =", bindInt4(code)};
    ASSERT_TRUE(QueryCompiler::threadCompiler().compile(&items, q, chain.first()));
    EXPECT_FALSE(store.holds(q, items, plain));
    // Only the variable changes here, and the query is not compiled again. The compiled query
    // reads it on each run, so a bound variable has to outlive the query.
    code = 7;
    EXPECT_TRUE(store.holds(q, items, plain));
    // Bound arrays: elements of references, int4 and int8.
    dbArray<dbReference<Item>> refs;
    setArray(refs, {plain});
    EXPECT_TRUE(run(QueryChain{"current in", bindRefArray(refs)}, plain).holds);
    EXPECT_FALSE(run(QueryChain{"current in", bindRefArray(refs)}, other).holds);
    EXPECT_TRUE(run(QueryChain{"", bindRefArray(refs), "[0] = current"}, plain).holds);
    int32_t fours[] = {3, 7};
    // This array is given just a count and a pointer, so the element width comes from choosing
    // bindInt4Array or bindInt8Array. The choice must match the C array behind it.
    dbAnyArray int4s;
    int4s.len = 2, int4s.items = fours;
    EXPECT_TRUE(run(QueryChain{"i4 in", bindInt4Array(int4s)}, plain).holds);
    int64_t eights[] = {int64_t(1) << 40};
    dbAnyArray int8s;
    int8s.len = 1, int8s.items = eights;
    EXPECT_TRUE(run(QueryChain{"i8 in", bindInt8Array(int8s)}, plain).holds);
    EXPECT_FALSE(run(QueryChain{"i4 in", bindInt8Array(int8s)}, plain).holds);
}

TEST_F(EvaluatorTest, DecodersStayInsideTheirTexts) {
    // Malformed UTF-8 decodes to replacement characters without reading past the text.
    const char* broken[] = {"\xE4\xB8", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80", "\xFF"};
    for (const char* text : broken) {
        std::string query = std::string("length(wstring(") + "'" + text + "')) = " + std::to_string(std::strlen(text));
        EXPECT_TRUE(holds(query.c_str())) << query;
    }
    // U+1F600 lies beyond 16 bits and becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose
    // top ten bits are 0x3D, giving D83D. The next check joins the pair again into the same four
    // bytes.
    EXPECT_TRUE(holds("wstring('\xF0\x9F\x98\x80')[0] = #D83D"));
    EXPECT_TRUE(holds("string(wstring('\xF0\x9F\x98\x80')) = '\xF0\x9F\x98\x80'"));
}

TEST_F(EvaluatorTest, DamagedRecordsAreRefusedNotRead) {
    // A text pair pointing past the record, or a text without its terminator, is error 14.
    const oid_t victim = store.insert(items, *[] {
        // The item is static so that the pointer returned by the lambda is still valid when it is
        // dereferenced for insert.
        static Item it{};
        it.name = const_cast<char*>("text");
        return &it;
    }());
    // This points at the stored bytes, so every change below damages the record in place. Each
    // damage to the name is undone before the next one, so that an error can come from one cause
    // alone.
    unsigned char* rec = store.bytes(victim);
    const dbFieldDescriptor* name = items.findFieldByName("name");
    // The first word is the length with its terminator and the second is the offset from the start
    // of the record. For "text" the length is 5 and the terminator is at offset + 4.
    uint32_t pair[2];
    std::memcpy(pair, rec + name->storedOffset, 8);
    const uint32_t saved = pair[1];
    pair[1] = 1u << 30;
    std::memcpy(rec + name->storedOffset, pair, 8);
    EXPECT_EQ(run(QueryChain{"name = 'x'"}, victim).error, dbAccessToDeletedObject);
    pair[1] = saved;
    std::memcpy(rec + name->storedOffset, pair, 8);
    rec[saved + pair[0] - 1] = 'x';  // the terminator overwritten
    EXPECT_EQ(run(QueryChain{"name like '%q%'"}, victim).error, dbAccessToDeletedObject);
    rec[saved + pair[0] - 1] = 0;
    EXPECT_FALSE(run(QueryChain{"name like '%q%'"}, victim).holds);
    // An array whose count reaches past the record.
    const dbFieldDescriptor* children = items.findFieldByName("children");
    // 2^28 references of 4 bytes would take 1 GiB. Only the count is overwritten, and length()
    // must refuse it although it needs no element.
    uint32_t count = 1u << 28;
    std::memcpy(rec + children->storedOffset, &count, 4);
    EXPECT_EQ(run(QueryChain{"length(children) = 0"}, victim).error, dbAccessToDeletedObject);
}

TEST_F(EvaluatorTest, TemporariesOverflowTheArenaAndGo) {
    // Each upper() of a 1,000-byte text takes 1,008 arena bytes: twenty of them overflow the 8 KiB arena.
    std::string big(1000, 'a');
    // One equality here and nine more in the loop make twenty upper() calls. All are true and
    // joined by AND, so none is skipped, and 20 * 1,008 = 20,160 bytes cannot fit in 8,192.
    std::string query = "upper(name + '" + big + "') = upper(name + '" + big + "')";
    for (int i = 0; i < 9; i++) query += " and upper(name + '" + big + "') = upper(name + '" + big + "')";
    dbCompiledQuery q;
    QueryChain chain{query.c_str()};
    ASSERT_TRUE(QueryCompiler::threadCompiler().compile(&items, q, chain.first()));
    size_t recordSize;
    // The evaluation is set up by hand instead of through store.holds, so that the attribute
    // object can be inspected before and after its temporaries are released.
    const unsigned char* rec = dbExprEvaluator::recordOf(&store.db, plain, recordSize);
    dbInheritedAttribute attr(&store.db, rec, plain, store.tableRecord(items));
    EXPECT_TRUE(dbConditionHolds(q.tree, attr));
    // What no longer fits goes to separate blocks, while the arena count stays within its size.
    // removeTemporaries() must then bring the number of blocks back to zero.
    EXPECT_GT(attr.temporaryBlocks(), 0u);
    EXPECT_LE(attr.arenaUsed(), dbInheritedAttribute::arenaSize);
    attr.removeTemporaries();
    EXPECT_EQ(attr.temporaryBlocks(), 0u);
    // The substring test of a text just above the shift-table limit agrees with the one just below it.
    for (size_t length : {510u, 511u, 512u, 513u, 2000u}) {
        // The filler and "word" together make exactly the given length, and the match lies at the
        // very end, so the search has to cover the whole text.
        std::string text(length - 4, 'b');
        text += "word";
        // 'wore' differs from 'word' in its last letter, which tests a near match. The third
        // needle is the text without its first three characters, nearly as long as the text
        // itself, and it fits at offset 3 alone.
        std::string q1 = "'word' in '" + text + "' and not ('wore' in '" + text + "') and '" + text.substr(3) +
                         "' in '" + text + "'";
        EXPECT_TRUE(holds(q1.c_str())) << length;
    }
}

// ---- the application's queries on the books' record types ----

class BooksQueries : public ::testing::Test {
protected:
    dbTypedTable<AccCat> accounts;
    dbTypedTable<Voucher> lines;
    dbTypedTable<GeneralLedger> ledgers;
    RecordStore store;
    // Tests address records by position. acc holds cash, bank, assets, sales, rent. vouchers holds
    // the lines in header order: 0 is cash 100, 1 is sales -100, 2 is rent 50, 3 is bank -50.
    // headers holds the three ledgers with ids 10, 11 and 12.
    std::vector<oid_t> acc, vouchers, headers;

    // Stores one account and returns its oid. The children are passed as oids, so they must be
    // stored before their parent, as cash and bank are before assets.
    oid_t account(int8_t type, int32_t code, const char16_t* name, const char* key, std::vector<oid_t> children = {}) {
        AccCat a{};
        a.type = type;
        a.accCode = code;
        a.chinese = const_cast<char16_t*>(name);
        a.searchKey = const_cast<char*>(key);
        setArray(a.childs, children);
        return store.insert(accounts, a);
    }

    void SetUp() override {
        const oid_t cash = account(1, 1100, u"\u73FE\u91D1", "CASH");
        const oid_t bank = account(1, 1200, u"\u9280\u884C", "BANK");
        const oid_t assets = account(1, 1000, u"\u8CC7\u7522", "ASSETS", {cash, bank});
        const oid_t sales = account(4, 4100, u"\u92B7\u8CA8", "SALES");
        const oid_t rent = account(6, 6100, u"\u79DF\u91D1", "RENT");
        acc = {cash, bank, assets, sales, rent};
        // Three vouchers: two lines each, dated 2024/03/01, 03/05 and 04/01; the third has no lines.
        const double stamps[] = {45352.0, 45356.5, 45383.25};
        const char16_t* remarks[] = {u"\u6536\u5165 cash sale", u"rent paid", u"empty"};
        const std::vector<std::pair<oid_t, double>> lineSets[] = {{{cash, 100.0}, {sales, -100.0}},
                                                                  {{rent, 50.0}, {bank, -50.0}},
                                                                  {}};
        for (int v = 0; v < 3; v++) {
            GeneralLedger g{};
            g.id = 10 + v;
            g.transDate.stamp = stamps[v];
            g.remark = const_cast<char16_t*>(remarks[v]);
            g.type = 0;
            // Line oids are made first, then the header that owns them.
            std::vector<oid_t> mine;
            for (auto [account, value] : lineSets[v]) {
                Voucher line{};
                line.accCat = dbReference<AccCat>(account);
                line.description = const_cast<char16_t*>(u"line");
                line.value = value;
                mine.push_back(store.insert(lines, line));
            }
            setArray(g.vouchers, mine);
            const oid_t header = store.insert(ledgers, g);
            headers.push_back(header);
            for (oid_t line : mine) {
                // Point each line back at its header, as the inverse reference does.
                unsigned char* rec = store.bytes(line);
                const dbFieldDescriptor* fd = lines.findFieldByName("generalLedger");
                // The header's oid is not known when its lines are stored, since the header itself
                // needs their oids first. The 4-byte reference is therefore written into the
                // stored line afterwards.
                std::memcpy(rec + fd->storedOffset, &header, 4);
                vouchers.push_back(line);
            }
        }
    }

    // Compiles into the caller's query object, so that the test can look at its order list or run
    // it again with changed variables.
    template <class... P>
    std::vector<oid_t> select(dbTableDescriptor& table, dbCompiledQuery& q, P... pieces) {
        QueryChain chain{pieces...};
        EXPECT_TRUE(QueryCompiler::threadCompiler().compile(&table, q, chain.first()));
        return store.select(q, table);
    }
};

TEST_F(BooksQueries, AccountsByCodeAndLeavesOfACategory) {
    dbCompiledQuery q;
    int32_t code = 1200;
    EXPECT_EQ(select(accounts, q, "accCode=", bindInt4(code)), std::vector<oid_t>{acc[1]});
    int32_t type = 1;
    // Assets also has type 1 but owns two children, so the length test leaves cash and bank. The
    // bound variable is 32 bits wide while the field is set from an int8_t.
    EXPECT_EQ(select(accounts, q, "type=", bindInt4(type), "and length(childs)=0 order by accCode"),
              (std::vector<oid_t>{acc[0], acc[1]}));
    ASSERT_NE(q.order, nullptr);
    EXPECT_EQ(q.order->field, accounts.findFieldByName("accCode"));
    EXPECT_EQ(select(accounts, q, "type=3 and length(childs)=0"), std::vector<oid_t>{});
    // Five accounts less assets, the one with children.
    EXPECT_EQ(select(accounts, q, "length(childs)=0 order by accCode").size(), 4u);
    const char* pattern = "%AN%";
    EXPECT_EQ(select(accounts, q, "searchKey like", bindString(pattern)), std::vector<oid_t>{acc[1]});
    EXPECT_EQ(select(accounts, q, "chinese =", bindWString(u"\u79DF\u91D1")), std::vector<oid_t>{acc[4]});
}

TEST_F(BooksQueries, VouchersBetweenTwoStampsWithARemark) {
    dbCompiledQuery q;
    // Both bounds equal the stamps of the first two ledgers exactly, so the result also shows that
    // BETWEEN includes both ends.
    double from = 45352.0, till = 45356.5;
    EXPECT_EQ(select(ledgers, q, "(transDate.stamp between", bindReal8(from), "and", bindReal8(till), ")"),
              (std::vector<oid_t>{headers[0], headers[1]}));
    const char16_t* remark = u"%\u6536\u5165%";
    EXPECT_EQ(select(ledgers, q, "(transDate.stamp between", bindReal8(from), "and", bindReal8(till),
                     ") and remark like", bindWString(remark), "order by (transDate.stamp desc),id desc"),
              std::vector<oid_t>{headers[0]});
    ASSERT_NE(q.order, nullptr);
    // The first entry of the order list is the stamp, not the id, and it keeps its own descending
    // flag and the full path of the nested field.
    EXPECT_FALSE(q.order->ascending);
    EXPECT_STREQ(q.order->field->qualifiedName, "transDate.stamp");
    EXPECT_EQ(select(ledgers, q, "transDate.month = 3 and transDate.day >= 5"), std::vector<oid_t>{headers[1]});
    // A query with nothing but an ORDER BY has no condition and selects every record.
    EXPECT_EQ(select(ledgers, q, "order by id desc").size(), 3u);
    EXPECT_EQ(select(ledgers, q, "order by remark").size(), 3u);
}

TEST_F(BooksQueries, LinesOfAnAccountThroughReferences) {
    dbCompiledQuery q;
    double from = 45352.0, till = 45400.0;
    dbReference<AccCat> cash(acc[0]);
    EXPECT_EQ(select(lines, q, "(generalLedger.transDate.stamp between", bindReal8(from), "and", bindReal8(till),
                     ") and accCat=", bindReference(cash, &accounts)),
              std::vector<oid_t>{vouchers[0]});
    // The path goes from the line to its account: sales has type 4 and rent type 6, while cash and
    // bank have type 1.
    EXPECT_EQ(select(lines, q, "(generalLedger.transDate.stamp <=", bindReal8(till), ") and accCat.type>3"),
              (std::vector<oid_t>{vouchers[1], vouchers[2]}));
    // Ledger 11 is the second one, and its negative line is the bank posting of -50.
    EXPECT_EQ(select(lines, q, "generalLedger.id = 11 and value < 0"), std::vector<oid_t>{vouchers[3]});
}

TEST_F(BooksQueries, VouchersTouchingAnAccount) {
    dbCompiledQuery q;
    int32_t type = 0, code = 6100;
    // Rent is posted in the second ledger alone. For the others the EXISTS runs past the last
    // line, at once in the ledger without lines, and yields false.
    EXPECT_EQ(select(ledgers, q, "type=", bindInt4(type), " and exists i:(vouchers[i].accCat.accCode=", bindInt4(code),
                     ") order by (transDate.stamp desc), id desc"),
              std::vector<oid_t>{headers[1]});
    code = 9999;
    // Runs the query compiled above with the new code, which no account has, so nothing is
    // selected.
    EXPECT_EQ(store.select(q, ledgers), std::vector<oid_t>{});
    EXPECT_EQ(select(ledgers, q, "exists i:(vouchers[i].accCat.type=4 or vouchers[i].accCat.type=5)"),
              std::vector<oid_t>{headers[0]});
    EXPECT_EQ(select(ledgers, q, "exists i:(vouchers[i].accCat.type<3)"), (std::vector<oid_t>{headers[0], headers[1]}));
    // The ledger without lines qualifies because its EXISTS finds nothing; every stored line has a
    // value other than zero.
    EXPECT_EQ(select(ledgers, q, "not exists i:(vouchers[i].value <> 0)"), std::vector<oid_t>{headers[2]});
    // An index past the lines of a voucher is an error outside EXISTS.
    QueryChain chain{"vouchers[2].value = 0"};
    ASSERT_TRUE(QueryCompiler::threadCompiler().compile(&ledgers, q, chain.first()));
    // The first ledger has two lines, so index 2 is the first one past the end. With no EXISTS
    // variable to end, the error must reach the caller with that index as its argument.
    try {
        store.holds(q, ledgers, headers[0]);
        ADD_FAILURE() << "no error";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbIndexOutOfRangeError);
        EXPECT_EQ(e.getArg(), 2);
    }
}

}  // namespace
