// The query compiler: a table of query texts with the tree each compiles to (in the text form of
// support/query_fixture.h) or the error message and position it fails with, one or more rows per rule of the
// grammar, the type rules, the paths and the clauses; then the compiled clauses themselves, the node pool,
// copies of trees and the error route through a database whose handler returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/compiler.h"
#include "query_types.h"
#include "support/query_fixture.h"

using namespace orvex;
using namespace orvex::testing;
using qtest::Item;
using qtest::Other;

namespace {

// Bound variables of the table rows.
int32_t int4Var = 7;
// Bound after LIMIT in a table row. The compiler refuses it there by its kind, because a LIMIT
// variable must be an int4, so the number it holds plays no part.
double real8Var = 2.5;
// Bound to the left of "= flag". The expected tree has the field first and the parameter second,
// because a relation with the record field on the right is turned round.
bool boolVar = true;
// A bound wide text makes the whole comparison wide: in "name like" with this variable the narrow
// field name is wrapped in opStringToWString before the match.
const char16_t* wideText = u"w";
// Compilation looks only at the type and address of a bound reference, so no record 5 has to
// exist. What matters is the table descriptor passed when it is bound: with none, a path through
// it finds no field.
dbReference<Item> itemRef(5);
// Its table differs from the one being compiled, which is the condition for START FROM to refuse
// it.
dbReference<Other> otherRef(6);
// Stays empty throughout. The compiler records that an array of references is bound and where it
// lies, and the elements would matter only when the query runs.
dbArray<dbReference<Item>> refArray;
dbAnyArray int4Array;
// Bound by address as raw binary data. A comparison needs a record field on at least one side, so
// "raw <" with this variable compiles, while this variable compared with itself is an error.
unsigned char rawBytes[8] = {};

// One query with the exact text its compilation must give: either the dumped tree, or "error: "
// with the message and "@" with the position.
struct Row {
    // The parts of the query in order. A row that begins with a variable has an empty text in
    // front of it, so that texts and variables keep alternating.
    std::vector<Piece> pieces;
    std::string expected;
};

// The tables are created without a database, since compiling needs only their field descriptions.
// No file is opened, and no record is read.
class CompilerTest : public ::testing::Test {
protected:
    // Field names in the queries are looked up in this table.
    dbTypedTable<Item> items;
    // Supplies a second, different table descriptor for the reference that START FROM must refuse.
    dbTypedTable<Other> others;

    // Gives success and failure the same form, a string, so that a row needs a single comparison.
    // The chain is a local kept alive until compileText has returned, because the compiler reads
    // the pieces through it.
    std::string compile(const std::vector<Piece>& pieces) {
        QueryChain chain = makeChain(pieces);
        return compileText(items, chain).text;
    }
    // QueryChain is built from a braced list, whose length is fixed in the source, so each number
    // of pieces needs its own case. The vector must hold one to five pieces.
    static QueryChain makeChain(const std::vector<Piece>& pieces) {
        switch (pieces.size()) {
            case 1: return QueryChain{pieces[0]};
            case 2: return QueryChain{pieces[0], pieces[1]};
            case 3: return QueryChain{pieces[0], pieces[1], pieces[2]};
            case 4: return QueryChain{pieces[0], pieces[1], pieces[2], pieces[3]};
            // Reads pieces[0] to pieces[4] whatever the size of the vector is, so a row with six
            // pieces would need a further case above this one.
            default: return QueryChain{pieces[0], pieces[1], pieces[2], pieces[3], pieces[4]};
        }
    }
};

// The dump of field i4 read from the current record, shared by the expected strings. The Self form
// has no operand; a field reached through a reference is dumped as opLoadInt4:i4 with the opDeref
// of that reference in parentheses.
const std::string i4 = "opLoadSelfInt4:i4";

// In a dump the operator comes first, then a field after a colon or a constant after a space, then
// the operands in parentheses. The nesting therefore shows the grouping: "i4 - 1 - 1" groups to
// the left, "2 ^ 3 ^ 2" and chains of OR to the right. For EXISTS the number after "@" is the slot
// of the free variable: with a, b, c and d nested and only a and d used, slots 0 and 3 remain. A
// fifth level is refused.
TEST_F(CompilerTest, TableOfQueries) {
    // Bound with a null table in one row, where ".i4" then ends in "Field not found". The same
    // path with the table given compiles in the next test.
    const dbReference<Item>& ref = itemRef;
    // Error positions count from 0 and start again on each new line and in each new piece. In
    // "flag or 1" the operand 1 is at 8. In "i4 = 1 and", newline, "name = 5" the 5 is at 7 of the
    // second line. An unknown field is reported at the last character of its name:
    // "parent.nothing" gives 13. An error about a bound variable carries 0. Some rows pin constant
    // folding too: "(not 5)" becomes -6, and the rectangle coordinate -4.5 becomes -4.
    std::vector<Row> rows = {
        // precedence and associativity
        {{"i4 = 1"}, "opIntEq(" + i4 + ", opIntConst 1)"},
        {{"i4 = 1 or i4 = 2 and i2 = 3"},
         "opBoolOr(opIntEq(" + i4 + ", opIntConst 1), opBoolAnd(opIntEq(" + i4 +
             ", opIntConst 2), opIntEq(opLoadSelfInt2:i2, opIntConst 3)))"},
        {{"flag or flag or flag"}, "opBoolOr(opLoadSelfBool:flag, opBoolOr(opLoadSelfBool:flag, opLoadSelfBool:flag))"},
        {{"not flag and flag"}, "opBoolAnd(opBoolNot(opLoadSelfBool:flag), opLoadSelfBool:flag)"},
        {{"i4 + 2 * 3 = 7"}, "opIntEq(opIntAdd(" + i4 + ", opIntMul(opIntConst 2, opIntConst 3)), opIntConst 7)"},
        {{"i4 - 1 - 1 = 0"}, "opIntEq(opIntSub(opIntSub(" + i4 + ", opIntConst 1), opIntConst 1), opIntConst 0)"},
        {{"2 ^ 3 ^ 2 = i8"}, "opIntEq(opIntPow(opIntConst 2, opIntPow(opIntConst 3, opIntConst 2)), opLoadSelfInt8:i8)"},
        {{"(i4 or 3) = (i4 and 3)"}, "opIntEq(opIntOr(" + i4 + ", opIntConst 3), opIntAnd(" + i4 + ", opIntConst 3))"},
        {{"flag or 1"}, "error: Bad operands for OR operator @8"},
        {{"1 and flag"}, "error: Bad operands for AND operator @6"},
        {{"where i4 = 1"}, "opIntEq(" + i4 + ", opIntConst 1)"},
        {{"i4 = 1 -- note\n and i2 = 2"},
         "opBoolAnd(opIntEq(" + i4 + ", opIntConst 1), opIntEq(opLoadSelfInt2:i2, opIntConst 2))"},
        // relations: swapping, conversions, families
        {{"3 = i4"}, "opIntEq(" + i4 + ", opIntConst 3)"},
        {{"3 < i4"}, "opIntGt(" + i4 + ", opIntConst 3)"},
        {{"3 >= i4"}, "opIntLe(" + i4 + ", opIntConst 3)"},
        {{"i4 <> 1"}, "opIntNe(" + i4 + ", opIntConst 1)"},
        {{"i4 = 1.5"}, "opRealEq(opIntToReal(" + i4 + "), opRealConst 1.5)"},
        {{"r8 > 1"}, "opRealGt(opLoadSelfReal8:r8, opRealConst 1)"},
        {{"r4 < i2"}, "opRealLt(opLoadSelfReal4:r4, opIntToReal(opLoadSelfInt2:i2))"},
        {{"name = 'a'"}, "opStringEq(opLoadSelfString:name, opStringConst 'a')"},
        {{"wname = 'a'"}, "opWStringEq(opLoadSelfWString:wname, opWStringConst 'a')"},
        {{"name >= wname"}, "opWStringGe(opStringToWString(opLoadSelfString:name), opLoadSelfWString:wname)"},
        {{"name = 1"}, "error: operands of relation operator should be of integer, real or string type @7"},
        {{"name = 1.5"}, "error: operands of relation operator should be of intger, real or string type @0"},
        {{"wname = 1"}, "error: operands of relation operator should be of intger, real or string type @8"},
        {{"box = (1, 2, 3, 4)"}, "opRectEq(opLoadSelfRectangle:box, opRectConst 1,2,3,4)"},
        {{"(1, 2, 3, -4.5) < box"}, "opRectGt(opLoadSelfRectangle:box, opRectConst 1,2,3,-4)"},
        {{"box = (1, 2, 3)"}, "error: Bad rectangle constant @6"},
        {{"box = (1, 2, 3, i4)"}, "error: Bad rectangle constant @6"},
        {{"children = children"}, "opArrayEq(opLoadSelfArray:children, opLoadSelfArray:children)"},
        {{"", bindRefArray(refArray), "= children"}, "opArrayEq(opLoadSelfArray:children, opParamArrayOfRef)"},
        {{"", bindRefArray(refArray), "=", bindRefArray(refArray)},
         "error: Operations with array should include at least one record field @0"},
        {{"parent = null"}, "opRefEq(opLoadSelfReference:parent, opNull)"},
        {{"parent = 5"}, "opRefEq(opLoadSelfReference:parent, opIntToReference(opIntConst 5))"},
        {{"5 = parent"}, "opRefEq(opIntToReference(opIntConst 5), opLoadSelfReference:parent)"},
        {{"parent > null"}, "error: References can be checked only for equality @9"},
        {{"flag = true"}, "opBoolEq(opLoadSelfBool:flag, opTrue)"},
        {{"flag < true"}, "error: Boolean variables can be checked only for equality @7"},
        {{"raw = raw"}, "opRawEq(opLoadSelfRawBinary:raw, opLoadSelfRawBinary:raw)"},
        {{"flag = 1"}, "error: operands of relation operator should be of integer, real or string type @7"},
        {{"(i4 = 1) = flag"}, "opBoolEq(opIntEq(" + i4 + ", opIntConst 1), opLoadSelfBool:flag)"},
        {{"i4 = ", bindInt4(int4Var)}, "opIntEq(" + i4 + ", opParamInt4)"},
        {{"", bindInt4(int4Var), "< i4"}, "opIntGt(" + i4 + ", opParamInt4)"},
        {{"", bindBool(boolVar), "= flag"}, "opBoolEq(opLoadSelfBool:flag, opParamBool)"},
        {{"raw <", Piece(dbQueryElement::qVarRawData, rawBytes)}, "opRawLt(opLoadSelfRawBinary:raw, opParamRawBinary)"},
        {{"", Piece(dbQueryElement::qVarRawData, rawBytes), "=", Piece(dbQueryElement::qVarRawData, rawBytes)},
         "error: Operations with raw binary types should include at least one record field @0"},
        // IS [NOT] NULL and negated forms
        {{"parent is null"}, "opIsNull(opLoadSelfReference:parent)"},
        {{"parent is not null"}, "opBoolNot(opIsNull(opLoadSelfReference:parent))"},
        {{"i4 is null"}, "error: IS [NOT] NULL predicate can be applied only to references @0"},
        {{"parent is 5"}, "error: [NOT] NULL expected @10"},
        {{"parent is not 5"}, "error: NULL expected @14"},
        {{"i4 not between 1 and 2"}, "opBoolNot(opIntBetween(" + i4 + ", opIntConst 1, opIntConst 2))"},
        {{"i4 not 5"}, "error: LIKE, MATCH, BETWEEN or IN expected @7"},
        // BETWEEN
        {{"i4 between 1 and 2"}, "opIntBetween(" + i4 + ", opIntConst 1, opIntConst 2)"},
        {{"i4 between 1 and 2.5"}, "opRealBetween(opIntToReal(" + i4 + "), opRealConst 1, opRealConst 2.5)"},
        {{"name between 'a' and 'b'"}, "opStringBetween(opLoadSelfString:name, opStringConst 'a', opStringConst 'b')"},
        {{"wname between 'a' and name"},
         "opWStringBetween(opLoadSelfWString:wname, opWStringConst 'a', opStringToWString(opLoadSelfString:name))"},
        {{"children between children and children"},
         "opArrayBetween(opLoadSelfArray:children, opLoadSelfArray:children, opLoadSelfArray:children)"},
        {{"raw between raw and raw"},
         "opRawBetween(opLoadSelfRawBinary:raw, opLoadSelfRawBinary:raw, opLoadSelfRawBinary:raw)"},
        {{"i4 between 1 2"}, "error: AND expected @13"},
        {{"flag between 1 and 2"}, "error: operands of BETWEEN operator should be of integer, real or string type @13"},
        {{"name between 1.5 and 2"}, "error: operand of BETWEEN operator should be of integer, real or string type @0"},
        {{"wname between 1 and 'b'"}, "error: operand of BETWEEN operator should be of integer, real or string type @14"},
        {{"", bindRefArray(refArray), "between children and children"},
         "error: Operations with array should include at least one record field @0"},
        // LIKE
        {{"name like 'abc'"}, "opStringEq(opLoadSelfString:name, opStringConst 'abc')"},
        {{"name like '%abc%'"}, "opInString(opStringConst 'abc', opLoadSelfString:name)"},
        {{"wname like '%abc%'"}, "opInWString(opWStringConst 'abc', opLoadSelfWString:wname)"},
        {{"name like 'a%'"}, "opStringLike(opLoadSelfString:name, opStringConst 'a%')"},
        {{"name like '%a_c%'"}, "opStringLike(opLoadSelfString:name, opStringConst '%a_c%')"},
        {{"wname like 'a%'"}, "opWStringLike(opLoadSelfWString:wname, opWStringConst 'a%')"},
        {{"name like", bindWString(wideText)}, "opWStringLike(opStringToWString(opLoadSelfString:name), opParamWString)"},
        {{"name like 'a\\%' escape '\\'"},
         "opStringLikeEscape(opLoadSelfString:name, opStringConst 'a\\%', opStringConst '\\')"},
        {{"wname like 'a' escape '!'"},
         "opWStringLikeEscape(opLoadSelfWString:wname, opWStringConst 'a', opWStringConst '!')"},
        {{"name like 'a' escape 1"}, "error: String literal espected after ESCAPE @21"},
        {{"i4 like 'a'"}, "error: operands of LIKE operator should be of string type @0"},
        {{"nocase like '%a%'"}, "opStringLike(opLoadSelfString:nocase, opStringConst '%a%')"},
        {{"name not like 'a%'"}, "opBoolNot(opStringLike(opLoadSelfString:name, opStringConst 'a%'))"},
        // IN
        {{"'ab' in name"}, "opInString(opStringConst 'ab', opLoadSelfString:name)"},
        {{"wname in name"}, "opInWString(opLoadSelfWString:wname, opStringToWString(opLoadSelfString:name))"},
        {{"name in wname"}, "opInWString(opStringToWString(opLoadSelfString:name), opLoadSelfWString:wname)"},
        {{"i4 in name"}, "error: Left operand of IN expression hasn't string type @0"},
        {{"box in (1, 2, 3, 4)"}, "opRectLe(opLoadSelfRectangle:box, opRectConst 1,2,3,4)"},
        {{"(1, 2, 3, 4) in box"}, "opRectGe(opLoadSelfRectangle:box, opRectConst 1,2,3,4)"},
        {{"box in box"}, "opRectLe(opLoadSelfRectangle:box, opLoadSelfRectangle:box)"},
        {{"i4 in box"}, "error: Left operand of IN expression hasn't rectangle type @0"},
        {{"parent in children"}, "opInArrayReference(opLoadSelfReference:parent, opLoadSelfArray:children)"},
        {{"5 in children"}, "opInArrayReference(opIntToReference(opIntConst 5), opLoadSelfArray:children)"},
        {{"name in children"}, "error: Type of selective expression of IN operator doesn't match type of the array @0"},
        {{"i4 in", bindInt4Array(int4Array)}, "opInArrayInt4(" + i4 + ", opParamArrayOfInt4)"},
        {{"i4 in ()"}, "opFalse"},
        {{"i4 in (5)"}, "opIntEq(" + i4 + ", opIntConst 5)"},
        {{"i4 in (1, 2.5)"}, "opBoolOr(opIntEq(" + i4 + ", opIntConst 1), opRealEq(opIntToReal(" + i4 + "), opRealConst 2.5))"},
        {{"name in ('a', 'b', 'c')"},
         "opBoolOr(opStringEq(opLoadSelfString:name, opStringConst 'a'), opBoolOr(opStringEq(opLoadSelfString:name, "
         "opStringConst 'b'), opStringEq(opLoadSelfString:name, opStringConst 'c')))"},
        {{"parent in (null, 3)"},
         "opBoolOr(opRefEq(opLoadSelfReference:parent, opNull), opRefEq(opLoadSelfReference:parent, "
         "opIntToReference(opIntConst 3)))"},
        {{"i4 in (1, 'a')"}, "error: Expression 2 in right part of IN operator have incompatible type @6"},
        {{"i4 in 5"}, "error: List of expressions or array expected @6"},
        {{"i4 not in (1)"}, "opBoolNot(opIntEq(" + i4 + ", opIntConst 1))"},
        // OVERLAPS
        {{"box overlaps (1, 2, 3, 4)"}, "opRectOverlaps(opLoadSelfRectangle:box, opRectConst 1,2,3,4)"},
        {{"(1, 2, 3, 4) overlaps box"}, "opRectOverlaps(opLoadSelfRectangle:box, opRectConst 1,2,3,4)"},
        {{"i4 overlaps box"}, "error: operands of OVERLAPS operator should be of rectangle type @0"},
        // arithmetic
        {{"r8 + 1 = 2"}, "opRealEq(opRealAdd(opLoadSelfReal8:r8, opRealConst 1), opRealConst 2)"},
        {{"i4 / 2 * 2 = i4"}, "opIntEq(opIntMul(opIntDiv(" + i4 + ", opIntConst 2), opIntConst 2), " + i4 + ")"},
        {{"name + 1.5 = 1"}, "error: operands of arithmetic operators should be of integer or real type @0"},
        {{"1.5 + name = 1"}, "error: operands of arithmetic operator should be of integer or real type @6"},
        {{"r8 ^ 2 = 1"}, "opRealEq(opRealPowInt(opLoadSelfReal8:r8, opIntConst 2), opRealConst 1)"},
        {{"r8 ^ 0.5 = 1"}, "opRealEq(opRealPow(opLoadSelfReal8:r8, opRealConst 0.5), opRealConst 1)"},
        {{"2 ^ r8 = 1"}, "opRealEq(opRealPow(opRealConst 2, opLoadSelfReal8:r8), opRealConst 1)"},
        {{"box + box = box"}, "opRectEq(opRectAdd(opLoadSelfRectangle:box, opLoadSelfRectangle:box), opLoadSelfRectangle:box)"},
        {{"(1, 2, 3, 4) + box = box"},
         "opRectEq(opRectAdd(opRectConst 1,2,3,4, opLoadSelfRectangle:box), opLoadSelfRectangle:box)"},
        {{"box - box = box"}, "error: Operation - is not defined for rectangles @6"},
        {{"box + 1 = box"}, "error: Rectangle can be added only with rectangle @6"},
        {{"wname + name = 'x'"},
         "opWStringEq(opWStringConcat(opLoadSelfWString:wname, opStringToWString(opLoadSelfString:name)), "
         "opWStringConst 'x')"},
        {{"wname + 1 = 'x'"}, "error: Operands if concatenation operator should have string type @8"},
        {{"wname - name = 'x'"}, "error: Operation - is not defined for strings @8"},
        {{"name + name = 'x'"}, "opStringEq(opStringConcat(opLoadSelfString:name, opLoadSelfString:name), opStringConst 'x')"},
        {{"name || 'x' = 'x'"}, "opStringEq(opStringConcat(opLoadSelfString:name, opStringConst 'x'), opStringConst 'x')"},
        {{"name - name = 'x'"}, "error: Operation - is not defined for strings @7"},
        {{"name + 1 = 'x'"}, "error: operands of arithmentic operator should be of integer or real type @0"},
        {{"name * 2 = 'x'"}, "error: operands of arithmentic operator should be of integer or real type @0"},
        {{"exists i:(children[i] = parent and i + 1 = 2)"},
         "error: operands of arithmentic operator should be of integer or real type @35"},
        // terms
        {{"AND = 1"}, "error: Field not found @2"},
        {{"-i4 = -5"}, "opIntEq(opIntNeg(" + i4 + "), opIntConst -5)"},
        {{"-r8 < -1.5"}, "opRealLt(opRealNeg(opLoadSelfReal8:r8), opRealConst -1.5)"},
        {{"-name = 'a'"}, "error: Unary minus can be applied only to integer or real expressions @1"},
        {{"+i4 = 1"}, "error: Using of unary plus operator has no sence @0"},
        {{"not i4 = 1"}, "opBoolNot(opIntEq(" + i4 + ", opIntConst 1))"},
        {{"(not 5) = i4"}, "opIntEq(" + i4 + ", opIntConst -6)"},
        {{"not i4 = i4"}, "opBoolNot(opIntEq(" + i4 + ", " + i4 + "))"},
        {{"(not i4) = 1"}, "opIntEq(opIntNot(" + i4 + "), opIntConst 1)"},
        {{"not name"}, "error: NOT operator can be applied only to integer or boolean expressions @4"},
        {{"current = parent"}, "opRefEq(opCurrent, opLoadSelfReference:parent)"},
        {{"first.i4 = 1"}, "opIntEq(opLoadInt4:i4(opDeref(opFirst)), opIntConst 1)"},
        {{"last.name = current.name"},
         "opStringEq(opLoadString:name(opDeref(opLast)), opLoadString:name(opDeref(opCurrent)))"},
        {{"'abc'[1] = 98"}, "opIntEq(opStringChar(opStringConst 'abc', opIntConst 1), opIntConst 98)"},
        {{"(i4 = 1"}, "error: ')' expected @0"},
        {{"(1, 2)"}, "error: Conditional expression should have boolean type\n @0"},
        {{"i4 = )"}, "error: operand expected @5"},
        {{"select = 1"}, "error: operand expected @5"},
        {{"i4 = 1 table"}, "error: START, ORDER BY or LIMIT expected @11"},
        {{"i4 + 1"}, "error: Conditional expression should have boolean type\n @0"},
        {{"where i4 + 1"}, "error: Conditional expression should have boolean type\n @5"},
        {{"true or false or null is null"}, "opBoolOr(opTrue, opBoolOr(opFalse, opIsNull(opNull)))"},
        // functions
        {{"length(children) = 0"}, "opIntEq(opArrayLength(opLoadSelfArray:children), opIntConst 0)"},
        {{"length(name) = length(wname)"}, "opIntEq(opStringLength(opLoadSelfString:name), opWStringLength(opLoadSelfWString:wname))"},
        {{"length(i4) = 0"}, "error: LENGTH function is defined only for arrays and strings @6"},
        {{"lower(name) = upper(name)"}, "opStringEq(opStringLower(opLoadSelfString:name), opStringUpper(opLoadSelfString:name))"},
        {{"lower(wname) = upper(wname)"},
         "opWStringEq(opWStringLower(opLoadSelfWString:wname), opWStringUpper(opLoadSelfWString:wname))"},
        {{"lower(i4) = 'a'"}, "error: LOWER function can be applied only to string argument @5"},
        {{"upper(i4) = 'a'"}, "error: UPPER function can be applied only to string argument @5"},
        {{"abs(i4) = abs(r8)"}, "opRealEq(opIntToReal(opIntAbs(" + i4 + ")), opRealAbs(opLoadSelfReal8:r8))"},
        {{"abs(name) = 1"}, "error: ABS function can be applied only to integer or real expression @3"},
        {{"area(box) > area((1, 2, 3, 4))"},
         "opRealGt(opRectArea(opLoadSelfRectangle:box), opRectArea(opRectConst 1,2,3,4))"},
        {{"area(i4) > 1"}, "error: AREA function can be applied only to rectangles @4"},
        {{"integer(r8) = 2"}, "opIntEq(opRealToInt(opLoadSelfReal8:r8), opIntConst 2)"},
        {{"integer(i4) = 2"}, "error: INTEGER function can be applied only to expression of real type @7"},
        {{"real(i4) = 1.5"}, "opRealEq(opIntToReal(" + i4 + "), opRealConst 1.5)"},
        {{"real(r8) = 1.5"}, "error: REAL function can be applied only to expression of integer type @4"},
        {{"string(i4) = string(r8)"}, "opStringEq(opIntToString(" + i4 + "), opRealToString(opLoadSelfReal8:r8))"},
        {{"string(wname) = name"}, "opStringEq(opWStringToString(opLoadSelfWString:wname), opLoadSelfString:name)"},
        {{"string(name) = name"}, "error: STRING function can be applied only to integer or real expression @6"},
        {{"wstring(name) = wname"}, "opWStringEq(opStringToWString(opLoadSelfString:name), opLoadSelfWString:wname)"},
        {{"wstring(wname) = wname"}, "error: WSTRING function can be applied only to string expression @7"},
        {{"lower(name)[0] = 97"}, "opIntEq(opStringChar(opStringLower(opLoadSelfString:name), opIntConst 0), opIntConst 97)"},
        // EXISTS
        {{"exists i:(children[i].i4 = 5)"},
         "opExists@0(opIntEq(opLoadInt4:i4(opDeref(opLoadReference:children[](opArrayElement@4(opLoadSelfArray:children, "
         "opFreeVar@0)))), opIntConst 5))"},
        {{"exists i:(i4 = 1)"}, "opIntEq(" + i4 + ", opIntConst 1)"},
        {{"exists i:(exists j:(children[j].children[i] = parent))"},
         "opExists@0(opExists@1(opRefEq(opLoadReference:children[](opArrayElement@4(opLoadArray:children(opDeref("
         "opLoadReference:children[](opArrayElement@4(opLoadSelfArray:children, opFreeVar@1)))), opFreeVar@0)), "
         "opLoadSelfReference:parent)))"},
        {{"exists 1:(flag)"}, "error: Free variable name expected @7"},
        {{"exists i (flag)"}, "error: ':' expected @9"},
        {{"exists i:i4"}, "error: Expresion in EXISTS clause should be of boolean type @9"},
        {{"exists a:(exists b:(exists c:(exists d:(children[a] = children[d]))))"},
         "opExists@0(opExists@3(opRefEq(opLoadReference:children[](opArrayElement@4(opLoadSelfArray:children, "
         "opFreeVar@0)), opLoadReference:children[](opArrayElement@4(opLoadSelfArray:children, opFreeVar@3)))))"},
        {{"exists a:(exists b:(exists c:(exists d:(exists e:(flag)))))"}, "error: Too many nested EXISTS clauses\n @47"},
        {{"exists i:(children[i] = parent)[0]"}, "error: START, ORDER BY or LIMIT expected @31"},
        // paths
        {{"pos.x = 1"}, "opIntEq(opLoadSelfInt4:pos.x, opIntConst 1)"},
        {{"pos = 1"}, "error: '.' expected @4"},
        {{"pos.z = 1"}, "error: Field not found @4"},
        {{"parent.parent.i4 = 1"}, "opIntEq(opLoadInt4:i4(opDeref(opLoadReference:parent(opDeref(opLoadSelfReference:parent)))), opIntConst 1)"},
        {{"parent.pos.y = 1"}, "opIntEq(opLoadInt4:pos.y(opDeref(opLoadSelfReference:parent)), opIntConst 1)"},
        {{"i4.x = 1"}, "error: Left operand of '.' should be structure or reference @0"},
        {{"i4[0] = 1"}, "error: Index can be applied only to arrays @2"},
        {{"children[name] = parent"}, "error: Index should have integer type @9"},
        {{"children[0 = parent"}, "error: ']' expected @0"},
        {{"parent.1 = 1"}, "error: identifier expected @7"},
        {{"parent.nothing = 1"}, "error: Field not found @13"},
        {{"when.stamp > 1.5"}, "opRealGt(opLoadSelfReal8:when.stamp, opRealConst 1.5)"},
        {{"when.year = 2024"}, "opIntEq(opInvokeSelfInt4:when.year, opIntConst 2024)"},
        {{"parent.when.month = 3"}, "opIntEq(opInvokeInt4:when.month(opDeref(opLoadSelfReference:parent)), opIntConst 3)"},
        {{"box[0] = 1.0"}, "opRealEq(opRectCoord(opLoadSelfRectangle:box, opIntConst 0), opRealConst 1)"},
        {{"wname[0] = 97"}, "opIntEq(opWStringChar(opLoadSelfWString:wname, opIntConst 0), opIntConst 97)"},
        {{"", bindReference(ref, nullptr), ".i4 = 1"}, "error: Field not found @2"},
        {{"", bindRefArray(refArray), "[0] = parent"},
         "opRefEq(opLoadReference:?(opArrayElement@4(opParamArrayOfRef, opIntConst 0)), opLoadSelfReference:parent)"},
        // scanner errors reach the compiler's caller
        {{"i4 ! 1"}, "error: Invalid token '!' @3"},
        {{"i4 = 1 and\nname = 5"}, "error: operands of relation operator should be of integer, real or string type @7"},
        {{"where name + 1.5 = 1"}, "error: operands of arithmetic operators should be of integer or real type @5"},
        // clauses
        {{"order by name"}, "opVoid"},
        {{"i4 = 1 limit 3 order by i2"}, "error: START, ORDER BY or LIMIT expected @19"},
        {{"order by i4 desc)"}, "error: Unbalanced parentheses  @16"},
        {{"order by box"}, "error: Expressions in ORDER BY part should have scalar type @9"},
        {{"order i4"}, "error: BY expected after ORDER @7"},
        {{"start first"}, "error: FROM expected after START @10"},
        {{"start from 5"}, "error: FIRST, LAST or reference varaible expected @11"},
        {{"start from", bindInt4(int4Var)}, "error: Reference or array of reference variable expected @0"},
        {{"start from first follow i4"}, "error: BY expected after FOLLOW @25"},
        {{"start from first follow by 5"}, "error: Field name expected @27"},
        {{"start from first follow by nothing"}, "error: Field not found @33"},
        {{"start from first follow by i4"}, "error: Follow field should be of compatibale reference or array of reference type @28"},
        {{"start from first follow by pos x"}, "error: '.' expected @31"},
        {{"start from first follow by pos.x"}, "error: Follow field should be of compatibale reference or array of reference type @31"},
        {{"limit", bindReal8(real8Var)}, "error: LIMIT parameter should have int4 type @0"},
        {{"limit 'a'"}, "error: Parameter or integer constant expected @8"},
    };
    // The check inside is an EXPECT, so a failing row does not hide the rows after it.
    for (const Row& row : rows) {
        // Only for the failure message; the query itself is compiled from the pieces.
        std::string text;
        // Kind 0 is a text piece, whose pointer may be read as characters. For the other kinds it
        // points to a variable, so a placeholder is printed instead: "i4 = " with a bound int4
        // shows as "i4 = {var}".
        for (const Piece& p : row.pieces) text += p.kind == 0 ? static_cast<const char*>(p.ptr) : "{var}";
        // Messages are compared letter by letter, with their spelling, inner spaces and trailing
        // newline. Rewording a message in the compiler means changing its rows here as well.
        EXPECT_EQ(compile(row.pieces), row.expected) << "query: " << text;
    }
}

// Both halves depend on the table descriptor that travels with a bound reference: a foreign one is
// refused as a start, and the right one lets a path go on through the variable.
TEST_F(CompilerTest, BoundReferenceOfAnotherTableIsRefusedAsStart) {
    // The position is 0 although "start from" comes before, since the error lies in the variable
    // and not in a text.
    EXPECT_EQ(compile({"start from", bindReference(otherRef, &others)}),
              "error: Incompatiable type of reference variable @0");
    // The parameter takes the place a reference field would have: it is dereferenced first, and
    // the field is then loaded from that record.
    EXPECT_EQ(compile({"", bindReference(itemRef, &items), ".i4 = 1"}),
              "opIntEq(opLoadInt4:i4(opDeref(opParamReference)), opIntConst 1)");
}

// The dumped text covers the condition alone, so "order by name" shows nothing but opVoid there.
// These cases pass their own dbCompiledQuery to compileText and read the clauses from it. Every
// block has a fresh one, so no clause can come from the block before.
TEST_F(CompilerTest, ClausesAreStoredInTheCompiledQuery) {
    {
        dbCompiledQuery q;
        QueryChain chain{"order by name"};
        // An ASSERT, because the lines below follow pointers that only a successful compilation
        // fills in.
        ASSERT_TRUE(compileText(items, chain, q).ok);
        ASSERT_NE(q.order, nullptr);
        // A key that is a plain field is kept as the table's own field descriptor, so comparing
        // the pointers is enough.
        EXPECT_EQ(q.order->field, items.findFieldByName("name"));
        // With neither ASC nor DESC written, a key is ascending.
        EXPECT_TRUE(q.order->ascending);
        EXPECT_EQ(q.order->next, nullptr);
        // A query without a condition still has a tree, a single opVoid node, so a null tree can
        // stand for "not compiled".
        EXPECT_EQ(q.tree->cop, opVoid);
        EXPECT_EQ(q.table, &items);
    }
    {
        dbCompiledQuery q;
        // The parentheses enclose the first key together with its DESC, and the second key follows
        // outside them. Both keys must end up in one list.
        QueryChain chain{"order by (when.stamp desc),i4 desc"};
        ASSERT_TRUE(compileText(items, chain, q).ok);
        ASSERT_NE(q.order, nullptr);
        // The key is a component of a structure, so it is checked by its full dotted name.
        EXPECT_STREQ(q.order->field->qualifiedName, "when.stamp");
        EXPECT_FALSE(q.order->ascending);
        ASSERT_NE(q.order->next, nullptr);
        EXPECT_EQ(q.order->next->field, items.findFieldByName("i4"));
        EXPECT_FALSE(q.order->next->ascending);
    }
    {
        dbCompiledQuery q;
        // The parenthesis opened here is never closed, and the clause is accepted all the same. A
        // surplus closing one, as in "order by i4 desc)", is an error in the table above.
        QueryChain chain{"order by (i4 asc, length(children), i4 + 1 desc, name"};
        ASSERT_TRUE(compileText(items, chain, q).ok);
        // Walks the keys in the order they were written, which is also their order of importance
        // in sorting.
        dbOrderKey* k = q.order;
        ASSERT_NE(k, nullptr);
        EXPECT_TRUE(k->ascending);
        k = k->next;
        // The key length(children) is stored as the array field itself, not as an expression.
        EXPECT_EQ(k->field, items.findFieldByName("children"));
        k = k->next;
        // The key i4 + 1 is neither a field nor the length of one. Its field is null and its tree
        // is in expr, so code that uses a key has to look at field before it relies on it.
        EXPECT_EQ(k->field, nullptr);
        EXPECT_EQ(dumpTree(k->expr), "opIntAdd(" + i4 + ", opIntConst 1)");
        // DESC applies to the key it follows. The first key of the same list was ascending.
        EXPECT_FALSE(k->ascending);
        EXPECT_EQ(k->next->field, items.findFieldByName("name"));
    }
    {
        dbCompiledQuery q;
        QueryChain chain{"start from first follow by children"};
        ASSERT_TRUE(compileText(items, chain, q).ok);
        // FIRST is recorded as a kind of start; there is no variable to point to.
        EXPECT_EQ(q.startFrom, dbCompiledQuery::startFirst);
        ASSERT_NE(q.follow, nullptr);
        EXPECT_EQ(q.follow->field, items.findFieldByName("children"));
    }
    {
        dbCompiledQuery q;
        // Puts all the clauses into one query in the order the grammar wants: START FROM, FOLLOW
        // BY, ORDER BY, LIMIT. The table above shows that ORDER BY after LIMIT is refused.
        QueryChain chain{"start from", bindRefArray(refArray), "follow by parent, children order by i4 limit 5, 10"};
        // The second compileText belongs to the failure message and runs only when the assertion
        // fails.
        ASSERT_TRUE(compileText(items, chain, q).ok) << compileText(items, chain, q).text;
        EXPECT_EQ(q.startFrom, dbCompiledQuery::startFromArray);
        // The query keeps the address of the bound array, not a copy of it, so the array has to
        // live as long as the compiled query is used.
        EXPECT_EQ(q.root, &refArray);
        // FOLLOW BY fields are linked in the opposite order to ORDER BY keys.
        ASSERT_NE(q.follow, nullptr);
        EXPECT_EQ(q.follow->field, items.findFieldByName("children"));  // the last written first
        EXPECT_EQ(q.follow->next->field, items.findFieldByName("parent"));
        // With two numbers the first is how many matches to skip and the second how many to
        // return.
        EXPECT_EQ(q.limitStart, 5);
        EXPECT_EQ(q.limitCount, 10);
        EXPECT_TRUE(q.limitSpecified);
    }
    {
        dbCompiledQuery q;
        QueryChain chain{"start from last limit 10"};
        ASSERT_TRUE(compileText(items, chain, q).ok);
        EXPECT_EQ(q.startFrom, dbCompiledQuery::startLast);
        // A single number is the count, and the start stays 0.
        EXPECT_EQ(q.limitStart, 0);
        EXPECT_EQ(q.limitCount, 10);
    }
    {
        dbCompiledQuery q;
        // One variable serves as both start and count, so both parameters must give the same
        // address.
        QueryChain chain{"i4 > 0 limit", bindInt4(int4Var), ",", bindInt4(int4Var)};
        ASSERT_TRUE(compileText(items, chain, q).ok);
        // The address is stored instead of the present value 7, so each run can take the limits
        // the variable holds at that moment.
        EXPECT_EQ(q.limitStartParam, &int4Var);
        EXPECT_EQ(q.limitCountParam, &int4Var);
    }
}

// One dbCompiledQuery goes through a good, a bad and again a bad compilation, so anything left
// over from an earlier one would show.
TEST_F(CompilerTest, AFailedCompilationLeavesNothingBehind) {
    dbCompiledQuery q;
    QueryChain good{"order by name"};
    // Fills the tree, the order list and the table first. Without this the null checks below would
    // pass on an object that was never filled.
    ASSERT_TRUE(compileText(items, good, q).ok);
    // The key i4 is valid and box is not, being no scalar. The failure thus comes when one key has
    // already been built and must be given up too.
    QueryChain bad{"order by i4, box"};
    EXPECT_FALSE(compileText(items, bad, q).ok);
    // Neither the result of the first query nor the half-built second one may remain.
    EXPECT_EQ(q.tree, nullptr);
    EXPECT_EQ(q.order, nullptr);
    EXPECT_EQ(q.table, nullptr);
    // The compiler is usable again at once, with no EXISTS variable left in scope.
    QueryChain after{"i = 1"};
    // The name can only be looked up as a field, and the table has none called so. The one-letter
    // name ends where it begins, hence position 0.
    EXPECT_EQ(compileText(items, after, q).text, "error: Field not found @0");
}

// A database whose error routine returns: compile reports through it and then returns false.
class QuietDb : public SpaceDb {
public:
    QuietDb() : SpaceDb(0, 4 * 1024 * 1024, 0) {}
    // Notes the report and returns normally, where a throwing handler would leave the compiler by
    // an exception. That makes the compiler take its other way out, the false result.
    void reportError(int code, const char* message, int argument) override {
        lastCode = code;
        // A std::string must not be assigned from a null pointer, so a report without a message is
        // stored as an empty text.
        lastMessage = message != nullptr ? message : "";
        lastArgument = argument;
    }
    // No report yet. The value differs from 0, which can be a real code.
    int lastCode = -1;
    std::string lastMessage;
    // Starts at -1 because 0 is a valid error position.
    int lastArgument = -1;
};

// The table belongs to a database here, so the error goes to that object's reportError. The
// compiler is called directly, without the compileText helper, to see its own return value.
TEST(CompilerErrorRoute, ReportsThroughTheTablesDatabase) {
    QuietDb db;
    // The database is declared before the table, so it is destroyed after it.
    dbTypedTable<Item> items(&db);
    dbCompiledQuery q;
    QueryChain chain{"i4 = 1 order by i4, nothing"};
    // The handler has returned by now, so the false result is all that tells the caller of the
    // failure.
    EXPECT_FALSE(QueryCompiler::threadCompiler().compile(&items, q, chain.first()));
    EXPECT_EQ(db.lastCode, dbQueryError);
    EXPECT_EQ(db.lastMessage, "Field not found");
    // The name "nothing" fills positions 20 to 26, and the error points to its last character.
    EXPECT_EQ(db.lastArgument, 26);
    EXPECT_FALSE(q.compiled());
    // The condition and the key i4 had been compiled before the error. They must not stay behind
    // in a query that counts as not compiled.
    EXPECT_EQ(q.order, nullptr);
}

// Checks the ownership rules of expression nodes: a copied tree shares nothing with its source,
// deleting a root frees all that hangs below it, and freed nodes are used again before the pool
// grows.
TEST(ExprNodes, PoolRecyclesAndCopiesAreDeep) {
    dbTypedTable<Item> items;
    dbCompiledQuery q;
    // Chosen for the variety of nodes it gives: a wide constant cut from its pattern, narrow
    // constants from the IN list, and an EXISTS with a free variable.
    QueryChain chain{"wname like '%abc%' and name in ('x', 'y') and exists i:(children[i] = parent)"};
    ASSERT_TRUE(compileText(items, chain, q).ok);
    // A deep copy has its own texts: destroying the original leaves the copy intact.
    dbExprNode* copy = new dbExprNode(*q.tree);
    // Kept as a separate string, because it is needed for comparison after the original tree has
    // gone.
    const std::string text = dumpTree(copy);
    EXPECT_EQ(text, dumpTree(q.tree));
    // Frees the original tree with its constants. If the copy still pointed to one of them, the
    // next dump would read freed memory.
    q.destroy();
    EXPECT_EQ(dumpTree(copy), text);
    delete copy;
    // After a tree of N nodes goes, N new nodes take no new block.
    auto& pool = dbExprNodeAllocator::instance();
    std::vector<dbExprNode*> nodes;
    // The cast picks the integer constructor of the node.
    for (int i = 0; i < 3000; i++) nodes.push_back(new dbExprNode(opIntConst, int64_t(i)));
    // Ends the list, so that every opList built below has a rest.
    dbExprNode* tree = new dbExprNode(opVoid);
    // Each step puts a new opList in front, with the constant as its element and the former list
    // as its rest. Afterwards the tree has 3000 constants, 3000 opList nodes and one opVoid, 6001
    // nodes in all.
    for (dbExprNode* n : nodes) tree = new dbExprNode(opList, n, tree);
    // Also deletes the constants that nodes still points to, so that vector must not be used from
    // here on.
    delete tree;
    // Taken after the delete, when the 6001 nodes are back in the pool.
    const size_t blocks = pool.blockCount();
    std::vector<dbExprNode*> again;
    // Exactly as many nodes as were just freed. One more could need a new block even in a correct
    // pool.
    for (int i = 0; i < 6001; i++) again.push_back(new dbExprNode(opTrue));
    EXPECT_EQ(pool.blockCount(), blocks);
    // These nodes have no operands and are in no tree, so each is deleted by itself.
    for (dbExprNode* n : again) delete n;
    // An opList whose rest is absent frees only its element.
    dbExprNode* list = new dbExprNode(opList, new dbExprNode(opIntConst, int64_t(1)), nullptr);
    delete list;
}

}  // namespace

namespace {

// Trees are walked recursively: a query nested or chained beyond the bounds is refused with a syntax error
// instead of exhausting the stack, and queries well inside them compile and run.
TEST(CompilerLimits, DeepQueriesAreRefusedNotOverflowed) {
    dbTypedTable<Item> items;
    // Repeats a piece of query text n times; with n = 0 the result is empty.
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += s;
        return out;
    };
    // Parentheses leave no node behind, so 200 levels compile to the same tree as the bare
    // comparison. They cost depth only while parsing.
    const std::string nested = repeat("(", 200) + "i4 = 1" + repeat(")", 200);
    EXPECT_EQ(compileText(items, QueryChain{nested.c_str()}).text, "opIntEq(" + i4 + ", opIntConst 1)");
    // The tree would be just as small as before, so this shows that the depth of parsing is
    // bounded as well, not only the depth of the result.
    const std::string tooNested = repeat("(", 5000) + "i4 = 1" + repeat(")", 5000);
    // The first 32 characters are "error: " and the message. The rest is cut off because the
    // position depends on where the bound is reached.
    EXPECT_EQ(compileText(items, QueryChain{tooNested.c_str()}).text.substr(0, 32), "error: Expression is too complex");
    // Nothing is nested in the text, but addition groups to the left, so each " + 1" puts the
    // whole sum so far one level deeper.
    const std::string longSum = "i4" + repeat(" + 1", 5000) + " = 0";
    EXPECT_EQ(compileText(items, QueryChain{longSum.c_str()}).text.substr(0, 32), "error: Expression is too complex");
    // Every further step of the path wraps the path so far in an opDeref and a load, so the depth
    // grows by two nodes a step.
    const std::string longPath = "parent" + repeat(".parent", 3000) + " = null";
    EXPECT_EQ(compileText(items, QueryChain{longPath.c_str()}).text.substr(0, 32), "error: Expression is too complex");
    // Each NOT takes the rest of the text as its operand, which nests without any parentheses.
    const std::string negations = repeat("not ", 5000) + "flag";
    EXPECT_EQ(compileText(items, QueryChain{negations.c_str()}).text.substr(0, 32), "error: Expression is too complex");
    // An IN list turns into a chain of comparisons joined by opBoolOr, so its length counts as
    // depth. The 400 values, 0 to 399, are still within the bound.
    std::string list = "i4 in (0";
    for (int i = 1; i < 400; i++) list += ", " + std::to_string(i);
    list += ")";
    EXPECT_TRUE(compileText(items, QueryChain{list.c_str()}).ok);
    // 3001 elements, the same form as the list above but beyond the bound. Repeated values are not
    // merged, so they count like different ones.
    std::string longList = "i4 in (0" + repeat(", 1", 3000) + ")";
    EXPECT_EQ(compileText(items, QueryChain{longList.c_str()}).text.substr(0, 32), "error: Expression is too complex");
    // 101 comparisons joined by AND, a long condition of an ordinary kind that the bounds must let
    // through.
    const std::string conjunction = "i4 = 1" + repeat(" and i4 = 1", 100);
    EXPECT_TRUE(compileText(items, QueryChain{conjunction.c_str()}).ok);
}

}  // namespace
