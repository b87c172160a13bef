// The query compiler (see query/compiler.h): a recursive-descent parser over the scanner's tokens that types
// every operand as it builds the tree.
//
// Grammar, lowest precedence first: disjunction ("or", right-associative), conjunction ("and"), comparison
// (one relation, BETWEEN, LIKE, IN, IS [NOT] NULL or OVERLAPS, optionally negated), addition, multiplication,
// power ("^", right-associative) and term. Each parsing function leaves the first token it did not use as the
// lookahead. Nodes are held by unique_ptr while they are built, so an error thrown at any depth frees
// everything made so far.
#include "query/compiler.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "query/utf_text.h"
#include "records/descriptor.h"
#include "storage/database.h"

namespace orvex {

using NodePtr = QueryCompiler::NodePtr;

namespace {

// Trees are walked recursively (evaluation, copy, destruction): their height and the parser's own nesting are
// bounded so that no query can exhaust the stack. Real conditions stay far below both bounds.
constexpr int maxTreeDepth = 1000;
// Of the functions on the recursive path, disjunction(), conjunction(), power() and term() count
// themselves; comparison(), addition() and multiplication() do not need to, since a cycle through
// them always passes term(). An operand inside n parentheses is at level 4(n + 1), so 249 nested
// parentheses are accepted and 250 throw.
constexpr int maxNesting = 1000;  // four per parenthesis level
// Thrown without a message or position by the depth, nesting and list length checks. compile() is
// the one place that catches it, and turns it into an ordinary query error.
struct TooComplex {};

// Nodes made with a plain new, outside mk(), need this call of their own. Paths such as a.b.c and
// sums such as a + b + c grow the tree in a loop, where the nesting counter sees nothing, so this
// is the check that bounds them.
void checkDepth(const dbExprNode* node) {
    if (node != nullptr && node->depth > maxTreeDepth) throw TooComplex{};
}

// Takes over the operands, which may be null. The new node is put into its NodePtr before the
// depth is checked, so a TooComplex thrown here frees the node together with everything below it.
NodePtr mk(int kind, NodePtr a = nullptr, NodePtr b = nullptr, NodePtr c = nullptr) {
    NodePtr node(new dbExprNode(kind, a.release(), b.release(), c.release()));
    checkDepth(node.get());
    return node;
}

// Counts the parser's recursion while a parsing function runs.
class Nesting {
public:
    // A constructor that throws gets no destructor call, so the level has to be taken back by hand
    // before the throw. Otherwise the counter would stay one too high while the error unwinds.
    explicit Nesting(int& level) : level(level) {
        if (++level > maxNesting) {
            --level;
            throw TooComplex{};
        }
    }
    ~Nesting() { --level; }

private:
    int& level;
};

bool isNumeric(int type) { return type == exprInteger || type == exprReal; }
bool isString(int type) { return type == exprString || type == exprWString; }

// True only for a value read from a record field, where ref.field names the descriptor. Bound
// arrays have type exprArray too but carry no descriptor, so callers must test this before they
// take compareKeys from ref.field.
bool isArrayField(const dbExprNode* n) { return n->cop == opLoadArray || n->cop == opLoadSelfArray; }
bool isRawField(const dbExprNode* n) { return n->cop == opLoadRawBinary || n->cop == opLoadSelfRawBinary; }

// The kind that compares the operands the other way round (a < b is b > a).
int mirror(int kind, int family) {
    // Kinds in a family stand in the order eq, ne, gt, ge, lt, le, at offsets 0 to 5. Greater (2)
    // changes places with less (4), and 3 with 5; eq and ne read the same both ways and are
    // returned unchanged.
    switch (kind - family) {
        case 2: return family + 4;
        case 3: return family + 5;
        case 4: return family + 2;
        case 5: return family + 3;
        default: return kind;
    }
}

// The first kind of the comparison family a comparison kind belongs to.
int familyOf(int kind) {
    // Each entry is the first of six consecutive kinds, and the range test below depends on that
    // numbering. References and booleans are left out because they have only eq and ne: for them
    // the result is -1 and swapIfConstantFirst() names their kinds itself.
    static const int families[] = {opIntEq, opRealEq, opStringEq, opWStringEq, opRectEq, opArrayEq, opRawEq};
    for (int f : families) {
        if (kind >= f && kind <= f + 5) return f;
    }
    return -1;
}

// Puts a field first when a constant or parameter came first (3 < x is x > 3).
NodePtr swapIfConstantFirst(NodePtr node) {
    // Only the left operand is tested, so two constants are swapped as well; since the kind is
    // mirrored at the same time, the result does not change. For 3 < x the kind at offset 4
    // becomes the one at offset 2, and the operands become x, 3.
    if (node->operand[0]->isConstantOrParameter()) {
        int family = familyOf(node->cop);
        if (family >= 0) {
            node->cop = uint8_t(mirror(node->cop, family));
        } else if (node->cop != opRectOverlaps && node->cop != opRefEq && node->cop != opRefNe &&
                   node->cop != opBoolEq && node->cop != opBoolNe) {
            return node;
        }
        // Reached with the kind already mirrored, or with a kind whose two sides may change places
        // freely: OVERLAPS and the eq and ne of references and booleans.
        std::swap(node->operand[0], node->operand[1]);
    }
    return node;
}

// Negates through unsigned arithmetic, where overflow is defined. The smallest int64 value has no
// positive counterpart and comes back as itself instead of causing undefined behaviour.
int64_t wrapNegate(int64_t v) { return int64_t(0 - uint64_t(v)); }

}  // namespace

// One compiler per thread, made at the thread's first call. Its parsing state lives in members, so
// a second compile() on the same object must not begin before the first has ended.
QueryCompiler& QueryCompiler::threadCompiler() {
    thread_local QueryCompiler compiler;
    return compiler;
}

// Does not return. With an attached database the error goes to its reportError(), and if that call
// comes back, Aborted unwinds the parser and compile() returns false. With no table, or a table
// that has no real database, the caller gets a dbException.
void QueryCompiler::syntaxError(const char* message, int pos) {
    const int reported = errorPosition(pos);
    dbDatabase* db = table != nullptr ? table->db : nullptr;
    // DETACHED_TABLE is a marker stored in the db pointer, not a database object, so it has to be
    // ruled out before the pointer is used.
    if (db != nullptr && db != DETACHED_TABLE) {
        db->reportError(dbQueryError, message, reported);
        throw Aborted{};
    }
    throw dbException(dbQueryError, message, reported);
}

// ---- tokens and positions ----

int QueryCompiler::peekTokenStart() const {
    // Works on local copies of the element and position, so looking ahead does not move the
    // scanner. It has to skip the same things that separate tokens: blanks, comments that start
    // with two dashes, and text elements with nothing left in them.
    const dbQueryElement* elem = currElem;
    int pos = currPos;
    while (elem != nullptr && elem->kind == dbQueryElement::qText) {
        const char* text = elem->ptr != nullptr ? static_cast<const char*>(elem->ptr) : "";
        unsigned char ch;
        while ((ch = static_cast<unsigned char>(text[pos])) == ' ' || (ch >= '\t' && ch <= '\r')) pos += 1;
        // The skip stops on the newline or on the end of the text without passing it. The next
        // round of the outer loop then treats the newline as a blank, or goes on to the following
        // element.
        if (ch == '-' && text[pos + 1] == '-') {
            while (text[pos] != 0 && text[pos] != '\n') pos += 1;
            continue;
        }
        if (ch != 0) return pos;
        elem = elem->next;
        pos = 0;
    }
    // Without more text there is no token start to report: the position stays where the scanner is
    // when the elements have run out, and is 0 when a bound variable comes next.
    return elem == nullptr ? currPos : 0;
}

// The parser reads tokens through here and not by scan() directly, so that tokenPos always belongs
// to the token just returned. For a token that was pushed back the position comes from
// lookaheadPos, because the scanner has already moved past it.
int QueryCompiler::next() {
    if (hasToken) {
        tokenPos = lookaheadPos;
        return scan();
    }
    tokenPos = peekTokenStart();
    return scan();
}

// Holds one token. It must be the one next() returned last, since its position is taken from
// tokenPos; a second push before another next() would overwrite the first.
void QueryCompiler::pushBack(int tkn) {
    lookaheadPos = tokenPos;
    ungetToken(tkn);
}

// Called before an operand is parsed, so that a type error found much later can still point at the
// operand's first token.
int QueryCompiler::operandPos() { return hasToken ? lookaheadPos : peekTokenStart(); }

// Table descriptors can be clones, so equal pointers are not the only match: a clone matches its
// source, and two clones of one source match each other. A null on either side matches nothing,
// not even another null.
bool QueryCompiler::sameTable(const dbTableDescriptor* a, const dbTableDescriptor* b) const {
    if (a == nullptr || b == nullptr) return false;
    return a == b || (a->cloneSource != nullptr && a->cloneSource == b) ||
           (b->cloneSource != nullptr && b->cloneSource == a) ||
           (a->cloneSource != nullptr && a->cloneSource == b->cloneSource);
}

// ---- conversions ----

NodePtr QueryCompiler::intToReal(NodePtr node) {
    // A constant is converted here once, in its own node, instead of for each record tested. The
    // integer is read into a local before fvalue is written, which stays right even where the two
    // members share storage.
    if (node->cop == opIntConst) {
        const double value = double(node->ivalue);
        node->cop = opRealConst;
        node->type = exprReal;
        node->fvalue = value;
        return node;
    }
    return mk(opIntToReal, std::move(node));
}

// Replaces the node in place and returns false, with the node untouched, when it is not a string.
// Callers that have already checked the type can ignore the result; the others use false to report
// the operand.
bool QueryCompiler::toWString(NodePtr& node) {
    if (node->type == exprWString) return true;
    if (node->type != exprString) return false;
    // The stored length counts the terminator. For "ab" len is 3, two bytes are converted, and the
    // wide copy gets three units with len 3 again. The narrow text is freed only after the
    // conversion has read it.
    if (node->cop == opStringConst) {
        std::u16string wide = dbUtf8ToUtf16(node->svalue.str, size_t(node->svalue.len > 0 ? node->svalue.len - 1 : 0));
        char16_t* text = new char16_t[wide.size() + 1];
        std::memcpy(text, wide.c_str(), sizeof(char16_t) * (wide.size() + 1));
        delete[] node->svalue.str;
        node->cop = opWStringConst;
        node->type = exprWString;
        node->wsvalue.str = text;
        node->wsvalue.len = int(wide.size() + 1);
        return true;
    }
    node = mk(opStringToWString, std::move(node));
    return true;
}

// Turns a parsed list such as (0, 0, 10, 2.9) into one constant with the boundaries 0, 0, 10, 2.
// Elements must be constant nodes: -5 passes because term() folds the minus sign into the number,
// while 2 + 3 stays an addition node and is refused.
NodePtr QueryCompiler::rectangleConstant(NodePtr list, int pos) {
    dbRectangle rect;
    int n = 0;
    // Each list node holds an element in operand[0] and the next list node in operand[1]. The
    // empty list "()" is a node without an element; it ends the loop at once and fails the count
    // check below.
    for (dbExprNode* item = list.get(); item != nullptr && item->operand[0] != nullptr; item = item->operand[1]) {
        const dbExprNode* e = item->operand[0];
        // Tested before the value is stored, so a fifth element is refused instead of being
        // written past boundary[3].
        if (n == 4) fatal("Bad rectangle constant", pos);
        if (e->cop == opIntConst) {
            rect.boundary[n] = int32_t(uint32_t(uint64_t(e->ivalue)));
        } else if (e->cop == opRealConst) {
            const double v = e->fvalue;
            // Truncated toward zero; values outside the int4 range (and NaN) are refused.
            if (!(v > -2147483649.0 && v < 2147483648.0)) fatal("Bad rectangle constant", pos);
            rect.boundary[n] = int32_t(v);
        } else {
            fatal("Bad rectangle constant", pos);
        }
        n += 1;
    }
    if (n != 4) fatal("Bad rectangle constant", pos);
    return NodePtr(new dbExprNode(opRectConst, rect));
}

// ---- field nodes and paths ----

NodePtr QueryCompiler::fieldNode(dbFieldDescriptor* fd, NodePtr base) {
    // Maps the stored field type to the node kind that loads it, or that calls it when the field
    // is a method. `base` is the node giving the address of the record or array element; null
    // means the record being tested. A structure has no value of its own and yields null, so
    // callers keep the descriptor and wait for a component name.
    int kind;
    switch (fd->type) {
        case dbField::tpBoolean: kind = opLoadBool; break;
        case dbField::tpInt1: kind = opLoadInt1; break;
        case dbField::tpInt2: kind = opLoadInt2; break;
        case dbField::tpInt4: kind = opLoadInt4; break;
        case dbField::tpInt8: kind = opLoadInt8; break;
        case dbField::tpReal4: kind = opLoadReal4; break;
        case dbField::tpReal8: kind = opLoadReal8; break;
        case dbField::tpString: case dbField::tpStdString: kind = opLoadString; break;
        case dbField::tpReference: kind = opLoadReference; break;
        case dbField::tpArray: kind = opLoadArray; break;
        case dbField::tpWString: case dbField::tpStdWString: kind = opLoadWString; break;
        case dbField::tpRectangle: kind = opLoadRectangle; break;
        case dbField::tpRawBinary: kind = opLoadRawBinary; break;
        case dbField::tpBooleanMethod: kind = opInvokeBool; break;
        case dbField::tpInt1Method: kind = opInvokeInt1; break;
        case dbField::tpInt2Method: kind = opInvokeInt2; break;
        case dbField::tpInt4Method: kind = opInvokeInt4; break;
        case dbField::tpInt8Method: kind = opInvokeInt8; break;
        case dbField::tpReal4Method: kind = opInvokeReal4; break;
        case dbField::tpReal8Method: kind = opInvokeReal8; break;
        case dbField::tpStringMethod: kind = opInvokeString; break;
        case dbField::tpReferenceMethod: kind = opInvokeReference; break;
        case dbField::tpWStringMethod: kind = opInvokeWString; break;
        default: return nullptr;  // a structure: reached through its components
    }
    // The kinds that read the tested record directly are numbered in the same order as those that
    // read through a base, so one fixed shift converts any of them. Adding a kind to one group
    // without the other would make this select the wrong operation. Method kinds have their own
    // shift and must be numbered after the load kinds.
    if (base == nullptr) kind += kind >= opInvokeBool ? (opInvokeSelfBool - opInvokeBool) : (opLoadSelfBool - opLoadBool);
    NodePtr node(new dbExprNode(kind, fd, base.release()));
    node->offs = uint32_t(fd->storedOffset);
    return node;
}

// The path suffix of an operand: "[" index "]" and "." name steps. `node` is the operand's value, or while
// `fd` is a structure the address of the record holding it (none for the tested record).
NodePtr QueryCompiler::field(NodePtr node, dbFieldDescriptor* fd, dbTableDescriptor* refTable, int startPos) {
    // While this is set, `node` does not yet hold a value. Steps from a structure to its component
    // only change `fd`, so a path through nested structures ends in a single load node that uses
    // the last component's offset.
    bool structPending = fd != nullptr && fd->type == dbField::tpStruct;
    for (;;) {
        int tkn = next();
        if (tkn == tkn_lbr) {
            // A structure still waiting for its component, or a field that produced no node,
            // cannot be indexed. The null test has to come before the type is read.
            if (structPending || node == nullptr ||
                (node->type != exprArray && node->type != exprString && node->type != exprWString &&
                 node->type != exprRectangle)) {
                fatal("Index can be applied only to arrays");
            }
            const int indexPos = operandPos();
            NodePtr index = disjunction();
            if (next() != tkn_rbr) fatal("']' expected");
            // The type exprFreeVar is let through because the variable of an EXISTS clause is used
            // as an index, as in exists i: (a[i] = 5).
            if (index->type != exprInteger && index->type != exprFreeVar) {
                fatal("Index should have integer type", indexPos);
            }
            // A character of a string or a coordinate of a rectangle ends the path: the function
            // returns here without reading another token, so a second index or a dot after it is
            // left for the caller to reject.
            switch (node->type) {
                case exprString: return mk(opStringChar, std::move(node), std::move(index));
                case exprWString: return mk(opWStringChar, std::move(node), std::move(index));
                case exprRectangle: return mk(opRectCoord, std::move(node), std::move(index));
                default: break;
            }
            dbFieldDescriptor* element = fd != nullptr ? fd->componentList : nullptr;
            // Lets a name after the index resolve: for an array of references the element
            // descriptor knows the table they point to, and the dot step below looks there first.
            if (refTable == nullptr && element != nullptr) refTable = element->targetTable;
            const uint32_t elementSize = element != nullptr ? uint32_t(element->storedSize) : 4;
            NodePtr address(new dbExprNode(opArrayElement, elementSize, node.release(), index.release()));
            if (element != nullptr) {
                fd = element;
                structPending = fd->type == dbField::tpStruct;
                // An element that is a structure stays an address until a component is named. An
                // element of any other type is loaded right away through that address.
                node = structPending ? std::move(address) : fieldNode(fd, std::move(address));
            } else {
                fd = nullptr;
                node = NodePtr(new dbExprNode(opLoadReference, static_cast<dbFieldDescriptor*>(nullptr),
                                              address.release()));
            }
            checkDepth(node.get());
        } else if (tkn == tkn_dot) {
            if (next() != tkn_ident) fatal("identifier expected");
            if (structPending) {
                dbFieldDescriptor* component = fd->findComponent(name);
                if (component == nullptr) fatal("Field not found");
                fd = component;
            } else {
                if (node == nullptr || node->type != exprReference) {
                    fatal("Left operand of '.' should be structure or reference", startPos);
                }
                // A table given with the operand, by a reference variable, by FIRST, LAST or
                // CURRENT, or by an array element, goes before the target table of the field's own
                // descriptor. With neither of them the name cannot be resolved, and "Field not
                // found" is reported.
                dbTableDescriptor* target = refTable != nullptr ? refTable : fd != nullptr ? fd->targetTable : nullptr;
                dbFieldDescriptor* found = target != nullptr ? target->findField(name) : nullptr;
                if (found == nullptr) fatal("Field not found");
                node = mk(opDeref, std::move(node));
                // The table described the reference that has just been followed. If it were kept,
                // a second reference in the same path would be looked up in the wrong table
                // instead of in its own field's target.
                refTable = nullptr;
                fd = found;
            }
            structPending = fd->type == dbField::tpStruct;
            if (!structPending) node = fieldNode(fd, std::move(node));
            checkDepth(node.get());
        } else {
            pushBack(tkn);
            break;
        }
    }
    // The path ended on a structure, which has no value to compare or compute with; `node` may
    // even be null here.
    if (structPending) fatal("'.' expected");
    return node;
}

// ---- the grammar ----

NodePtr QueryCompiler::disjunction() {
    // The recursion on the right side makes a or b or c into a or (b or c), and every further "or"
    // uses one nesting level. Two booleans give the logical operation and two integers the bitwise
    // one; the types are not mixed, and the error points at the right operand whenever the left
    // one alone would have been acceptable.
    Nesting nest(nesting);
    const int leftPos = operandPos();
    NodePtr left = conjunction();
    int tkn = next();
    if (tkn != tkn_or) {
        pushBack(tkn);
        return left;
    }
    const int rightPos = operandPos();
    NodePtr right = disjunction();
    if (left->type == exprBoolean && right->type == exprBoolean) return mk(opBoolOr, std::move(left), std::move(right));
    if (left->type == exprInteger && right->type == exprInteger) return mk(opIntOr, std::move(left), std::move(right));
    fatal("Bad operands for OR operator",
                left->type == exprBoolean || left->type == exprInteger ? rightPos : leftPos);
}

// Built in the same way as disjunction(), one level tighter, so a or b and c groups as a or (b and
// c). The AND inside a BETWEEN never gets here, because comparison() has already consumed it.
NodePtr QueryCompiler::conjunction() {
    Nesting nest(nesting);
    const int leftPos = operandPos();
    NodePtr left = comparison();
    int tkn = next();
    if (tkn != tkn_and) {
        pushBack(tkn);
        return left;
    }
    const int rightPos = operandPos();
    NodePtr right = conjunction();
    if (left->type == exprBoolean && right->type == exprBoolean) return mk(opBoolAnd, std::move(left), std::move(right));
    if (left->type == exprInteger && right->type == exprInteger) return mk(opIntAnd, std::move(left), std::move(right));
    fatal("Bad operands for AND operator",
                left->type == exprBoolean || left->type == exprInteger ? rightPos : leftPos);
}

// Takes one relation at most. In a = b = c the second "=" stays as the lookahead; no caller
// accepts it, so the query is refused instead of comparing a boolean with c.
NodePtr QueryCompiler::comparison() {
    const int leftPos = operandPos();
    NodePtr left = addition();
    int tkn = next();
    bool negate = false;
    if (tkn == tkn_not) {
        // After an operand, NOT can only introduce BETWEEN, LIKE or IN. Those three cases leave
        // the switch by break and are wrapped in a NOT node at the end, while the others return
        // directly and never see `negate` set.
        tkn = next();
        if (tkn != tkn_between && tkn != tkn_like && tkn != tkn_in) fatal("LIKE, MATCH, BETWEEN or IN expected");
        negate = true;
    }
    NodePtr result;
    switch (tkn) {
        case tkn_is: {
            tkn = next();
            bool notNull = false;
            if (tkn == tkn_not) {
                if (next() != tkn_null) fatal("NULL expected");
                notNull = true;
            } else if (tkn != tkn_null) {
                fatal("[NOT] NULL expected");
            }
            if (left->type != exprReference) {
                fatal("IS [NOT] NULL predicate can be applied only to references", leftPos);
            }
            // There is no separate kind for IS NOT NULL; it is the null test with a NOT node above
            // it.
            result = mk(opIsNull, std::move(left));
            if (notNull) result = mk(opBoolNot, std::move(result));
            return result;
        }
        case tkn_eq: case tkn_ne: case tkn_gt: case tkn_ge: case tkn_lt: case tkn_le: {
            const int rightPos = operandPos();
            NodePtr right = addition();
            return relation(tkn, std::move(left), std::move(right), leftPos, rightPos);
        }
        case tkn_between: {
            const int lowPos = operandPos();
            // The bounds are parsed by addition(), which does not take AND. In x between 1 and 5
            // and y = 2 the first AND therefore separates the bounds, and the second is left to
            // conjunction().
            NodePtr low = addition();
            if (next() != tkn_and) fatal("AND expected");
            const int highPos = operandPos();
            NodePtr high = addition();
            result = between(std::move(left), std::move(low), std::move(high), leftPos, lowPos, highPos);
            break;
        }
        case tkn_like: {
            const int patternPos = operandPos();
            NodePtr pattern = addition();
            NodePtr escape;
            tkn = next();
            if (tkn == tkn_escape) {
                if (next() != tkn_sconst) fatal("String literal espected after ESCAPE");
                // The literal's text passes from the scanner's svalue to the node. It has to be
                // taken before the next token is read.
                escape = NodePtr(new dbExprNode(opStringConst, svalue.release(), slen));
            } else {
                pushBack(tkn);
            }
            result = like(std::move(left), std::move(pattern), std::move(escape), leftPos, patternPos);
            break;
        }
        case tkn_in: {
            const int setPos = operandPos();
            // Tells the first term() of the set that a parenthesis there encloses a list even
            // around a single element, so x in (5) gets a list and not the number 5.
            expectInList = true;
            NodePtr set = addition();
            expectInList = false;
            result = in(std::move(left), std::move(set), leftPos, setPos);
            break;
        }
        case tkn_overlaps: {
            const int rightPos = operandPos();
            NodePtr right = addition();
            // Four numbers in parentheses are read as a rectangle only when the other side is one
            // already. With a list on both sides nothing is converted, and the type check below
            // reports the left operand.
            if (left->type == exprList && right->type == exprRectangle) left = rectangleConstant(std::move(left), leftPos);
            if (right->type == exprList && left->type == exprRectangle) right = rectangleConstant(std::move(right), rightPos);
            if (left->type != exprRectangle || right->type != exprRectangle) {
                fatal("operands of OVERLAPS operator should be of rectangle type",
                            left->type != exprRectangle ? leftPos : rightPos);
            }
            return swapIfConstantFirst(mk(opRectOverlaps, std::move(left), std::move(right)));
        }
        default:
            pushBack(tkn);
            return left;
    }
    if (negate) result = mk(opBoolNot, std::move(result));
    return result;
}

// Chooses the comparison by the types of both sides, converting where they differ. The order of
// the tests matters: real comes before integer so that a mixed pair is compared as real, and wide
// strings come before narrow ones so that a mixed pair is widened.
NodePtr QueryCompiler::relation(int op, NodePtr left, NodePtr right, int leftPos, int rightPos) {
    // The relation tokens are numbered in the same order as the kinds of a family, so the
    // difference can be added to the family's first kind. For 3 < x with integers rel is 4, the
    // kind opIntEq + 4, and swapIfConstantFirst() turns that into x with opIntEq + 2.
    const int rel = op - tkn_eq;  // eq, ne, gt, ge, lt, le
    const int lt = left->type, rt = right->type;
    int kind;
    dbKeyComparator func = nullptr;
    uint32_t offs = 0;
    if (lt == exprReal || rt == exprReal) {
        if (!isNumeric(lt)) fatal("operands of relation operator should be of intger, real or string type", leftPos);
        if (!isNumeric(rt)) fatal("operands of relation operator should be of intger, real or string type", rightPos);
        if (lt == exprInteger) left = intToReal(std::move(left));
        if (rt == exprInteger) right = intToReal(std::move(right));
        kind = opRealEq + rel;
    } else if (lt == exprInteger && rt == exprInteger) {
        kind = opIntEq + rel;
    } else if (lt == exprWString || rt == exprWString) {
        if (!toWString(left)) fatal("operands of relation operator should be of intger, real or string type", leftPos);
        if (!toWString(right)) fatal("operands of relation operator should be of intger, real or string type", rightPos);
        kind = opWStringEq + rel;
    } else if (lt == exprString && rt == exprString) {
        kind = opStringEq + rel;
    } else if ((lt == exprRectangle && (rt == exprRectangle || rt == exprList)) ||
               (lt == exprList && rt == exprRectangle)) {
        if (lt == exprList) left = rectangleConstant(std::move(left), leftPos);
        if (rt == exprList) right = rectangleConstant(std::move(right), rightPos);
        kind = opRectEq + rel;
    } else if (lt == exprArray && rt == exprArray) {
        // The comparator comes from a field descriptor, so one side has to be a field; two bound
        // arrays give nothing to compare with. When both are fields the left one supplies it.
        const dbExprNode* fieldSide = isArrayField(left.get()) ? left.get() : isArrayField(right.get()) ? right.get() : nullptr;
        if (fieldSide == nullptr) fatal("Operations with array should include at least one record field", leftPos);
        func = fieldSide->ref.field->compareKeys;
        kind = opArrayEq + rel;
    } else if ((lt == exprReference && (rt == exprReference || rt == exprInteger)) ||
               (lt == exprInteger && rt == exprReference)) {
        // Values 0 and 1 are eq and ne. References have no order, and just those two kinds follow
        // opRefEq here, so a larger offset would run into an unrelated kind.
        if (rel > 1) fatal("References can be checked only for equality", rightPos);
        if (lt == exprInteger) left = mk(opIntToReference, std::move(left));
        if (rt == exprInteger) right = mk(opIntToReference, std::move(right));
        kind = opRefEq + rel;
    } else if (lt == exprBoolean && rt == exprBoolean) {
        if (rel > 1) fatal("Boolean variables can be checked only for equality", rightPos);
        kind = opBoolEq + rel;
    } else if (lt == exprRawBinary && rt == exprRawBinary) {
        const dbExprNode* fieldSide = isRawField(left.get()) ? left.get() : isRawField(right.get()) ? right.get() : nullptr;
        if (fieldSide == nullptr) {
            fatal("Operations with raw binary types should include at least one record field", leftPos);
        }
        // A raw field may come without its own comparator and is then compared by dbCompareRaw.
        // For this node offs carries the field's size in bytes, not an offset.
        func = fieldSide->ref.field->compareKeys != nullptr ? fieldSide->ref.field->compareKeys : dbCompareRaw;
        offs = uint32_t(fieldSide->ref.field->storedSize);
        kind = opRawEq + rel;
    } else {
        fatal("operands of relation operator should be of integer, real or string type", rightPos);
    }
    NodePtr node = mk(kind, std::move(left), std::move(right));
    node->func = func;
    node->offs = offs;
    // The swap comes last, after the comparator and size are stored. They belong to the node and
    // not to one side, so they remain right when the operands change places.
    return swapIfConstantFirst(std::move(node));
}

NodePtr QueryCompiler::between(NodePtr value, NodePtr low, NodePtr high, int valuePos, int lowPos, int highPos) {
    // Pointers to the parameters, so that the loops below can replace an operand by its converted
    // form in place and still report an error at its own position.
    NodePtr* operands[3] = {&value, &low, &high};
    const int positions[3] = {valuePos, lowPos, highPos};
    // The types are noted before anything is converted. One real operand makes the whole test
    // real: for x between 1 and 2.5 with an integer x, both x and 1 are converted.
    const int t0 = value->type, t1 = low->type, t2 = high->type;
    auto all = [&](int t) { return t0 == t && t1 == t && t2 == t; };
    auto any = [&](int t) { return t0 == t || t1 == t || t2 == t; };
    int kind;
    dbKeyComparator func = nullptr;
    uint32_t offs = 0;
    if (any(exprReal)) {
        for (int i = 0; i < 3; i++) {
            NodePtr& n = *operands[i];
            if (!isNumeric(n->type)) {
                fatal("operand of BETWEEN operator should be of integer, real or string type", positions[i]);
            }
            if (n->type == exprInteger) n = intToReal(std::move(n));
        }
        kind = opRealBetween;
    } else if (all(exprInteger)) {
        kind = opIntBetween;
    } else if (all(exprArray)) {
        // The tested value itself has to be the field here. relation() accepts a field on either
        // side, but for BETWEEN a field among the bounds is not enough.
        if (!isArrayField(value.get())) fatal("Operations with array should include at least one record field", valuePos);
        func = value->ref.field->compareKeys;
        kind = opArrayBetween;
    } else if (any(exprWString)) {
        for (int i = 0; i < 3; i++) {
            if (!toWString(*operands[i])) {
                fatal("operand of BETWEEN operator should be of integer, real or string type", positions[i]);
            }
        }
        kind = opWStringBetween;
    } else if (all(exprString)) {
        kind = opStringBetween;
    } else if (all(exprRawBinary)) {
        if (!isRawField(value.get())) {
            fatal("Operations with raw binary types should include at least one record field", valuePos);
        }
        func = value->ref.field->compareKeys != nullptr ? value->ref.field->compareKeys : dbCompareRaw;
        offs = uint32_t(value->ref.field->storedSize);
        kind = opRawBetween;
    } else {
        fatal("operands of BETWEEN operator should be of integer, real or string type", lowPos);
    }
    NodePtr node = mk(kind, std::move(value), std::move(low), std::move(high));
    node->func = func;
    node->offs = offs;
    return node;
}

// Picks the cheapest test that gives the pattern's meaning: equality when it has no wildcard, a
// substring search for the form %text%, and general matching for the rest. If either side is wide,
// both are compared as wide strings.
NodePtr QueryCompiler::like(NodePtr value, NodePtr pattern, NodePtr escape, int valuePos, int patternPos) {
    if (!isString(value->type)) fatal("operands of LIKE operator should be of string type", valuePos);
    if (!isString(pattern->type)) fatal("operands of LIKE operator should be of string type", patternPos);
    const bool wide = value->type == exprWString || pattern->type == exprWString;
    // With an escape character a % or _ may stand for itself, so counting them would say nothing
    // about the pattern. The shortcuts below are therefore taken only without ESCAPE.
    if (escape != nullptr) {
        if (wide) {
            toWString(value);
            toWString(pattern);
            toWString(escape);
            return mk(opWStringLikeEscape, std::move(value), std::move(pattern), std::move(escape));
        }
        return mk(opStringLikeEscape, std::move(value), std::move(pattern), std::move(escape));
    }
    if (pattern->isStringConstant()) {
        // Look at the pattern's characters (bytes or units) for wildcards.
        const bool narrow = pattern->cop == opStringConst;
        // The stored length includes the terminator, so one is taken off to count only the
        // pattern's own characters.
        const int n = (narrow ? pattern->svalue.len : pattern->wsvalue.len) - 1;
        auto at = [&](int i) -> unsigned { return narrow ? (unsigned char)pattern->svalue.str[i] : pattern->wsvalue.str[i]; };
        int percents = 0, underscores = 0;
        for (int i = 0; i < n; i++) {
            if (at(i) == '%') percents += 1;
            if (at(i) == '_') underscores += 1;
        }
        if (percents == 0 && underscores == 0) {
            if (wide) {
                toWString(value);
                toWString(pattern);
                return mk(opWStringEq, std::move(value), std::move(pattern));
            }
            return mk(opStringEq, std::move(value), std::move(pattern));
        }
        // A field compared without regard to case keeps LIKE: the substring test compares exactly.
        const bool noCaseField = (value->cop == opLoadString || value->cop == opLoadSelfString ||
                                  value->cop == opLoadWString || value->cop == opLoadSelfWString) &&
                                 value->ref.field != nullptr && (value->ref.field->indexFlags & NOCASE_INDEX) != 0;
        // With exactly two percent signs, one at each end, none can be in the middle; %a%b% has
        // three and keeps LIKE. The pattern %% passes as well and leaves an empty text.
        if (n >= 2 && percents == 2 && underscores == 0 && at(0) == '%' && at(n - 1) == '%' && !noCaseField) {
            if (narrow) {
                // Cuts off both percent signs in place. For %abc% n is 5: three bytes move to the
                // front, the terminator goes to index 3, and len becomes 4, which counts it.
                std::memmove(pattern->svalue.str, pattern->svalue.str + 1, size_t(n - 2));
                pattern->svalue.str[n - 2] = 0;
                pattern->svalue.len = n - 1;
            } else {
                std::memmove(pattern->wsvalue.str, pattern->wsvalue.str + 1, sizeof(char16_t) * size_t(n - 2));
                pattern->wsvalue.str[n - 2] = 0;
                pattern->wsvalue.len = n - 1;
            }
            if (wide) {
                toWString(value);
                toWString(pattern);
                // The operands change places: the substring test takes the text to look for first
                // and the string to search second.
                return mk(opInWString, std::move(pattern), std::move(value));
            }
            return mk(opInString, std::move(pattern), std::move(value));
        }
    }
    if (wide) {
        toWString(value);
        toWString(pattern);
        return mk(opWStringLike, std::move(value), std::move(pattern));
    }
    return mk(opStringLike, std::move(value), std::move(pattern));
}

// The meaning of IN depends on the right side: a substring test for strings, containment for
// rectangles, membership for arrays, and a chain of equality tests for a list in parentheses.
NodePtr QueryCompiler::in(NodePtr value, NodePtr set, int valuePos, int setPos) {
    switch (set->type) {
        case exprString:
            if (value->type == exprString) return mk(opInString, std::move(value), std::move(set));
            if (value->type == exprWString) {
                toWString(set);
                return mk(opInWString, std::move(value), std::move(set));
            }
            fatal("Left operand of IN expression hasn't string type", valuePos);
        case exprWString:
            if (!toWString(value)) fatal("Left operand of IN expression hasn't string type", valuePos);
            return mk(opInWString, std::move(value), std::move(set));
        case exprRectangle:
            if (value->type == exprList) value = rectangleConstant(std::move(value), valuePos);
            if (value->type != exprRectangle) fatal("Left operand of IN expression hasn't rectangle type", valuePos);
            // Value within set is the same as set containing value, so a constant value is moved
            // to the right by using the opposite kind. The same rule as in swapIfConstantFirst()
            // holds: the side that may be a field comes first.
            if (value->isConstantOrParameter()) return mk(opRectGe, std::move(set), std::move(value));
            return mk(opRectLe, std::move(value), std::move(set));
        case exprArray: {
            // The element type of the array: the field's element, or the bound array's element kind.
            int elementType;
            switch (set->cop) {
                case opParamArrayOfRef: case opParamArrayOfRefPtr: elementType = dbField::tpReference; break;
                case opParamArrayOfInt4: case opParamArrayOfInt4Ptr: elementType = dbField::tpInt4; break;
                case opParamArrayOfInt8: case opParamArrayOfInt8Ptr: elementType = dbField::tpInt8; break;
                default: {
                    // ref.field is a descriptor only in nodes that load a field, so the shape is
                    // checked before it is read. Any other array expression gives element type -1,
                    // which matches no case below and ends in the type error.
                    const dbFieldDescriptor* fd = dbExprNode::nodeShapes[set->cop] == shapeLoad ||
                                                          dbExprNode::nodeShapes[set->cop] == shapeLoadSelf
                                                      ? set->ref.field
                                                      : nullptr;
                    elementType = fd != nullptr && fd->componentList != nullptr ? fd->componentList->type : -1;
                }
            }
            int kind = -1;
            const int vt = value->type;
            // Each element type has its own kind, because elements are compared in their stored
            // form. An integer value is not widened for an array of reals, unlike in relation(): 5
            // is refused there while 5.0 is accepted.
            switch (elementType) {
                case dbField::tpBoolean: if (vt == exprBoolean) kind = opInArrayBool; break;
                case dbField::tpInt1: if (vt == exprInteger) kind = opInArrayInt1; break;
                case dbField::tpInt2: if (vt == exprInteger) kind = opInArrayInt2; break;
                case dbField::tpInt4: if (vt == exprInteger) kind = opInArrayInt4; break;
                case dbField::tpInt8: if (vt == exprInteger) kind = opInArrayInt8; break;
                case dbField::tpReal4: if (vt == exprReal) kind = opInArrayReal4; break;
                case dbField::tpReal8: if (vt == exprReal) kind = opInArrayReal8; break;
                case dbField::tpString: case dbField::tpStdString:
                    if (vt == exprString) {
                        kind = opInArrayString;
                    } else if (vt == exprWString) {
                        // With an array of narrow strings the single value is converted, not the
                        // elements, so the work is done once per test and not once per element.
                        value = mk(opWStringToString, std::move(value));
                        kind = opInArrayString;
                    }
                    break;
                case dbField::tpWString: case dbField::tpStdWString:
                    if (isString(vt)) {
                        toWString(value);
                        kind = opInArrayWString;
                    }
                    break;
                case dbField::tpRectangle:
                    if (vt == exprList) value = rectangleConstant(std::move(value), valuePos);
                    // Looks at value->type and not at the `vt` saved above, because a list may
                    // have become a rectangle on the line before. The reference case does the same
                    // after converting an integer.
                    if (value->type == exprRectangle) kind = opInArrayRectangle;
                    break;
                case dbField::tpReference:
                    if (vt == exprInteger) value = mk(opIntToReference, std::move(value));
                    if (value->type == exprReference) kind = opInArrayReference;
                    break;
                default: break;
            }
            if (kind < 0) fatal("Type of selective expression of IN operator doesn't match type of the array", valuePos);
            return mk(kind, std::move(value), std::move(set));
        }
        case exprList:
            if (value->type == exprRectangle) {
                // For a rectangle the list is not a set of alternatives: its four numbers are the
                // one rectangle that has to contain the value.
                NodePtr rect = rectangleConstant(std::move(set), setPos);
                return mk(opRectLe, std::move(value), std::move(rect));
            }
            // Nothing is a member of an empty list, so the condition is false whatever the value
            // is. expandInList() can therefore count on at least one element.
            if (set->operand[0] == nullptr) return mk(opFalse);
            return expandInList(std::move(value), std::move(set), setPos);
        default:
            fatal("List of expressions or array expected", setPos);
    }
}

NodePtr QueryCompiler::expandInList(NodePtr value, NodePtr list, int pos) {
    // Collect the elements, then build value = e1 or (value = e2 or (...)) from the last one back.
    std::unique_ptr<NodePtr[]> elements;
    int n = 0;
    for (dbExprNode* item = list.get(); item != nullptr; item = item->operand[1]) n += 1;
    elements.reset(new NodePtr[n]);
    int i = 0;
    for (dbExprNode* item = list.get(); item != nullptr; item = item->operand[1]) {
        // Moves each element out of its list node and clears the link, so that freeing the list
        // afterwards does not free the elements too.
        elements[i++].reset(item->operand[0]);
        item->operand[0] = nullptr;
    }
    list.reset();
    NodePtr result;
    for (i = n - 1; i >= 0; i--) {
        // Each comparison needs its own copy of the value, because a node belongs to one parent
        // and may be converted differently for each element. The original goes to i = 0, which is
        // handled last, so it is still there to copy from in all earlier rounds.
        NodePtr v = i == 0 ? std::move(value) : NodePtr(new dbExprNode(*value));
        NodePtr e = std::move(elements[i]);
        const int vt = v->type, et = e->type;
        int kind = -1;
        dbKeyComparator func = nullptr;
        uint32_t offs = 0;
        if (vt == exprInteger && et == exprInteger) {
            kind = opIntEq;
        } else if (vt == exprInteger && et == exprReal) {
            // The conversion is decided for each element. With an integer x, x in (1, 2.5) becomes
            // x = 1 in integers or x = 2.5 in reals.
            v = intToReal(std::move(v));
            kind = opRealEq;
        } else if (vt == exprInteger && et == exprReference) {
            v = mk(opIntToReference, std::move(v));
            kind = opRefEq;
        } else if (vt == exprReal && isNumeric(et)) {
            if (et == exprInteger) e = intToReal(std::move(e));
            kind = opRealEq;
        } else if (vt == exprString && et == exprString) {
            kind = opStringEq;
        } else if (vt == exprString && et == exprWString) {
            toWString(v);
            kind = opWStringEq;
        } else if (vt == exprWString && isString(et)) {
            toWString(e);
            kind = opWStringEq;
        } else if (vt == exprReference && (et == exprReference || et == exprInteger)) {
            if (et == exprInteger) e = mk(opIntToReference, std::move(e));
            kind = opRefEq;
        } else if (vt == exprBoolean && et == exprBoolean) {
            kind = opBoolEq;
        } else if (vt == exprRawBinary && et == exprRawBinary) {
            const dbExprNode* fieldSide = isRawField(v.get()) ? v.get() : isRawField(e.get()) ? e.get() : nullptr;
            if (fieldSide == nullptr) {
                fatal("Operations with raw binary types should include at least one record field", pos);
            }
            func = fieldSide->ref.field->compareKeys != nullptr ? fieldSide->ref.field->compareKeys : dbCompareRaw;
            offs = uint32_t(fieldSide->ref.field->storedSize);
            kind = opRawEq;
        }
        if (kind < 0) {
            char message[96];
            std::snprintf(message, sizeof message, "Expression %d in right part of IN operator have incompatible type",
                          i + 1);
            // The loop runs from the last element to the first, so with several unsuitable
            // elements the message names the last of them, counted from 1. The position is that of
            // the whole list.
            fatal(message, pos);
        }
        NodePtr eq = mk(kind, std::move(v), std::move(e));
        eq->func = func;
        eq->offs = offs;
        // Puts the new test above the chain built so far. For x in (1, 2, 3) the steps give x = 3,
        // then x = 2 or (x = 3), then x = 1 or the rest. The tree grows by a level for each
        // element, so a very long list ends as "Expression is too complex".
        result = result == nullptr ? std::move(eq) : mk(opBoolOr, std::move(eq), std::move(result));
    }
    return result;
}

NodePtr QueryCompiler::arithmetic(int op, NodePtr left, NodePtr right, int leftPos, int rightPos, bool additive) {
    const int lt = left->type, rt = right->type;
    static const int intKinds[] = {opIntAdd, opIntSub, opIntMul, opIntDiv};
    static const int realKinds[] = {opRealAdd, opRealSub, opRealMul, opRealDiv};
    // The index is -1 for the power operator, which both numeric branches handle before they use
    // the tables.
    const int index = op == tkn_add ? 0 : op == tkn_sub ? 1 : op == tkn_mul ? 2 : op == tkn_div ? 3 : -1;
    if (lt == exprReal || rt == exprReal) {
        if (!isNumeric(lt)) fatal("operands of arithmetic operators should be of integer or real type", leftPos);
        if (!isNumeric(rt)) fatal("operands of arithmetic operator should be of integer or real type", rightPos);
        if (op == tkn_power) {
            if (lt == exprInteger) left = intToReal(std::move(left));
            // An integer exponent stays an integer and selects a kind of its own; only the base is
            // converted. An integer base with a real exponent becomes real as a whole.
            return mk(rt == exprReal ? opRealPow : opRealPowInt, std::move(left), std::move(right));
        }
        if (lt == exprInteger) left = intToReal(std::move(left));
        if (rt == exprInteger) right = intToReal(std::move(right));
        return mk(realKinds[index], std::move(left), std::move(right));
    }
    if (lt == exprInteger && rt == exprInteger) {
        return mk(op == tkn_power ? opIntPow : intKinds[index], std::move(left), std::move(right));
    }
    // Only addition() passes true. For *, / and ^ strings and rectangles fall through to the error
    // at the end, and for "-" each of the branches below refuses them with its own message.
    if (additive) {
        if (lt == exprRectangle || rt == exprRectangle) {
            if (op == tkn_sub) fatal("Operation - is not defined for rectangles", rightPos);
            if (lt == exprList) left = rectangleConstant(std::move(left), leftPos);
            if (rt == exprList) right = rectangleConstant(std::move(right), rightPos);
            if (left->type != exprRectangle || right->type != exprRectangle) {
                fatal("Rectangle can be added only with rectangle", left->type != exprRectangle ? leftPos : rightPos);
            }
            return mk(opRectAdd, std::move(left), std::move(right));
        }
        if (lt == exprWString || rt == exprWString) {
            if (op == tkn_sub) fatal("Operation - is not defined for strings", rightPos);
            if (!toWString(left)) fatal("Operands if concatenation operator should have string type", leftPos);
            if (!toWString(right)) fatal("Operands if concatenation operator should have string type", rightPos);
            return mk(opWStringConcat, std::move(left), std::move(right));
        }
        if (lt == exprString && rt == exprString) {
            if (op == tkn_sub) fatal("Operation - is not defined for strings", rightPos);
            return mk(opStringConcat, std::move(left), std::move(right));
        }
    }
    fatal("operands of arithmentic operator should be of integer or real type",
                isNumeric(lt) ? rightPos : leftPos);
}

NodePtr QueryCompiler::addition() {
    const int leftPos = operandPos();
    NodePtr left = multiplication();
    // A loop and not recursion, so equal operators group from the left: 10 - 4 - 3 is (10 - 4) -
    // 3, which is 3. A long sum uses no nesting levels, but mk() still bounds the height of its
    // tree. leftPos stays at the start of the whole sum.
    for (;;) {
        int tkn = next();
        if (tkn != tkn_add && tkn != tkn_sub) {
            pushBack(tkn);
            return left;
        }
        const int rightPos = operandPos();
        NodePtr right = multiplication();
        left = arithmetic(tkn, std::move(left), std::move(right), leftPos, rightPos, true);
    }
}

NodePtr QueryCompiler::multiplication() {
    const int leftPos = operandPos();
    NodePtr left = power();
    // Groups from the left like addition(): 20 / 2 / 5 is (20 / 2) / 5, which is 2.
    for (;;) {
        int tkn = next();
        if (tkn != tkn_mul && tkn != tkn_div) {
            pushBack(tkn);
            return left;
        }
        const int rightPos = operandPos();
        NodePtr right = power();
        left = arithmetic(tkn, std::move(left), std::move(right), leftPos, rightPos, false);
    }
}

NodePtr QueryCompiler::power() {
    Nesting nest(nesting);
    const int leftPos = operandPos();
    NodePtr left = term();
    int tkn = next();
    if (tkn != tkn_power) {
        pushBack(tkn);
        return left;
    }
    const int rightPos = operandPos();
    // Calls itself for the right side, so powers group from the right: 2 ^ 3 ^ 2 is 2 ^ 9, which
    // is 512.
    NodePtr right = power();
    return arithmetic(tkn_power, std::move(left), std::move(right), leftPos, rightPos, false);
}

// Expects the comma after `first` to be the next token, which is why term() pushes it back. The
// closing parenthesis is left for the caller to check.
NodePtr QueryCompiler::buildList(NodePtr first) {
    NodePtr head = mk(opList, std::move(first));
    dbExprNode* tail = head.get();
    int tkn;
    int length = 1;
    while ((tkn = next()) == tkn_comma) {
        // Elements are appended at the tail without updating the depth stored in the nodes above,
        // so the depth check cannot see a long list. Counting the elements bounds the chain
        // instead, at 1000.
        if (++length > maxTreeDepth) throw TooComplex{};
        NodePtr element = disjunction();
        tail->operand[1] = new dbExprNode(opList, element.release(), nullptr);
        tail = tail->operand[1];
    }
    pushBack(tkn);
    return head;
}

NodePtr QueryCompiler::term() {
    Nesting nest(nesting);
    // Copied and cleared before anything else is parsed, so the flag applies only to the
    // parenthesis right after IN. In x in ((1), 2) the inner (1) is an ordinary number.
    const bool afterIn = expectInList;
    expectInList = false;
    int tkn = next();
    // The word WHERE is optional and is skipped, so "where x = 1" and "x = 1" give the same tree.
    // startPos is taken after it, so that errors point at the operand.
    if (tkn == tkn_where) {
        if (whereFloor == 0) whereFloor = currPos;
        tkn = next();
    }
    const int startPos = tokenPos;
    switch (tkn) {
        case tkn_ident: {
            // Variables of enclosing EXISTS clauses are searched from the innermost outwards and
            // before the table's fields, so a variable hides both an outer variable and a field of
            // the same name.
            for (ExistsVar* v = vars; v != nullptr; v = v->next) {
                if (v->name == name) {
                    v->used = true;
                    return NodePtr(new dbExprNode(opFreeVar, uint32_t(v->level), nullptr));
                }
            }
            dbFieldDescriptor* fd = table->findField(name);
            if (fd == nullptr) fatal("Field not found");
            return field(fieldNode(fd, nullptr), fd, nullptr, startPos);
        }
        case tkn_iconst:
            return NodePtr(new dbExprNode(opIntConst, ivalue));
        case tkn_fconst:
            return NodePtr(new dbExprNode(opRealConst, fvalue));
        case tkn_sconst: {
            NodePtr node(new dbExprNode(opStringConst, svalue.release(), slen));
            return field(std::move(node), nullptr, nullptr, startPos);
        }
        case tkn_var: {
            if (varKind < dbQueryElement::qVarBool || varKind > dbQueryElement::qVarStdWString) {
                fatal("operand expected");
            }
            // Relies on the parameter kinds being numbered in the same order as the variable
            // kinds; the range check above keeps other elements out. The node stores the
            // variable's address and not its present value.
            const int kind = opParamBool + (varKind - dbQueryElement::qVarBool);
            dbTableDescriptor* refTable = varKind == dbQueryElement::qVarReference ? varTable : nullptr;
            NodePtr node(new dbExprNode(kind, varPtr, refTable));
            return field(std::move(node), nullptr, refTable, startPos);
        }
        case tkn_lpar: {
            tkn = next();
            // An empty pair of parentheses gives a list node without an element, which in() turns
            // into false and rectangleConstant() refuses.
            if (tkn == tkn_rpar) return mk(opList);
            pushBack(tkn);
            NodePtr expr = disjunction();
            tkn = next();
            if (tkn == tkn_comma) {
                pushBack(tkn);
                expr = buildList(std::move(expr));
                tkn = next();
            } else if (afterIn) {
                expr = mk(opList, std::move(expr));
            }
            if (tkn != tkn_rpar) fatal("')' expected");
            return expr;
        }
        case tkn_sub: {
            const int pos = operandPos();
            // The minus sign takes just the next term, so it binds more tightly than the power
            // operator: -2 ^ 2 is (-2) ^ 2, which is 4. Constants are negated in their own node,
            // which is what allows negative numbers in rectangle constants.
            NodePtr operand = term();
            if (operand->cop == opIntConst) {
                operand->ivalue = wrapNegate(operand->ivalue);
                return operand;
            }
            if (operand->cop == opRealConst) {
                operand->fvalue = -operand->fvalue;
                return operand;
            }
            if (operand->type == exprInteger) return mk(opIntNeg, std::move(operand));
            if (operand->type == exprReal) return mk(opRealNeg, std::move(operand));
            fatal("Unary minus can be applied only to integer or real expressions", pos);
        }
        case tkn_add:
            fatal("Using of unary plus operator has no sence");
        case tkn_not: {
            const int pos = operandPos();
            // Parses a whole comparison as its operand, so not a = b and c means (not (a = b)) and
            // c. For integers NOT is the bitwise complement: not 5 is -6.
            NodePtr operand = comparison();
            if (operand->type == exprBoolean) return mk(opBoolNot, std::move(operand));
            if (operand->cop == opIntConst) {
                operand->ivalue = ~operand->ivalue;
                return operand;
            }
            if (operand->type == exprInteger) return mk(opIntNot, std::move(operand));
            fatal("NOT operator can be applied only to integer or boolean expressions", pos);
        }
        case tkn_null:
            return mk(opNull);
        case tkn_true:
            return mk(opTrue);
        case tkn_false:
            return mk(opFalse);
        case tkn_first:
        case tkn_last:
        case tkn_current: {
            // These stand for a reference to a record of the queried table. Passing that table on
            // lets a path such as first.name find its fields.
            NodePtr node = mk(tkn == tkn_first ? opFirst : tkn == tkn_last ? opLast : opCurrent);
            return field(std::move(node), nullptr, table, startPos);
        }
        case tkn_exists: {
            if (next() != tkn_ident) fatal("Free variable name expected");
            // Allows the levels 0 to 3, that is four EXISTS clauses inside one another. The level
            // is stored in the nodes and ties each use of a variable to its clause.
            if (depth > 3) fatal("Too many nested EXISTS clauses\n");
            // The variable lives in this stack frame and is linked into `vars`. Scope is declared
            // after it and so is destroyed first, which unlinks the variable before its storage
            // ends, on a return as well as when an error is thrown.
            ExistsVar var{vars, name, false, depth};
            vars = &var;
            depth += 1;
            struct Scope {
                QueryCompiler* c;
                ~Scope() {
                    c->vars = c->vars->next;
                    c->depth -= 1;
                }
            } scope{this};
            if (next() != tkn_col) fatal("':' expected");
            const int bodyPos = operandPos();
            // The body is a single term, so a comparison needs its parentheses: exists i: (a[i] =
            // 5).
            NodePtr body = term();
            if (body->type != exprBoolean) fatal("Expresion in EXISTS clause should be of boolean type", bodyPos);
            // A variable that the body never uses cannot change its result, so the body is
            // returned alone and no EXISTS node is made.
            if (var.used) return NodePtr(new dbExprNode(opExists, uint32_t(var.level), body.release()));
            return body;
        }
        case tkn_length: case tkn_lower: case tkn_upper: case tkn_abs: case tkn_area:
        case tkn_integer: case tkn_real: case tkn_string: case tkn_wstring: {
            const int pos = operandPos();
            // A function takes just the next term, so abs(a) + 1 adds 1 to the result, and the
            // parentheses are the ordinary ones of an expression.
            NodePtr arg = term();
            const int t = arg->type;
            NodePtr result;
            switch (tkn) {
                case tkn_length:
                    if (t == exprArray) result = mk(opArrayLength, std::move(arg));
                    else if (t == exprString) result = mk(opStringLength, std::move(arg));
                    else if (t == exprWString) result = mk(opWStringLength, std::move(arg));
                    else fatal("LENGTH function is defined only for arrays and strings", pos);
                    break;
                case tkn_lower:
                    if (t == exprString) result = mk(opStringLower, std::move(arg));
                    else if (t == exprWString) result = mk(opWStringLower, std::move(arg));
                    else fatal("LOWER function can be applied only to string argument", pos);
                    break;
                case tkn_upper:
                    if (t == exprString) result = mk(opStringUpper, std::move(arg));
                    else if (t == exprWString) result = mk(opWStringUpper, std::move(arg));
                    else fatal("UPPER function can be applied only to string argument", pos);
                    break;
                case tkn_abs:
                    if (t == exprInteger) result = mk(opIntAbs, std::move(arg));
                    else if (t == exprReal) result = mk(opRealAbs, std::move(arg));
                    else fatal("ABS function can be applied only to integer or real expression", pos);
                    break;
                case tkn_area:
                    // For area(0, 0, 3, 4) the parentheses are parsed as a list of four numbers,
                    // which is converted here. The check that follows reads arg->type because `t`
                    // still says list.
                    if (t == exprList) arg = rectangleConstant(std::move(arg), pos);
                    if (arg->type != exprRectangle) fatal("AREA function can be applied only to rectangles", pos);
                    result = mk(opRectArea, std::move(arg));
                    break;
                case tkn_integer:
                    if (t != exprReal) fatal("INTEGER function can be applied only to expression of real type", pos);
                    result = mk(opRealToInt, std::move(arg));
                    break;
                case tkn_real:
                    if (t != exprInteger) fatal("REAL function can be applied only to expression of integer type", pos);
                    result = mk(opIntToReal, std::move(arg));
                    break;
                case tkn_string:
                    if (t == exprInteger) result = mk(opIntToString, std::move(arg));
                    else if (t == exprReal) result = mk(opRealToString, std::move(arg));
                    else if (t == exprWString) result = mk(opWStringToString, std::move(arg));
                    else fatal("STRING function can be applied only to integer or real expression", pos);
                    break;
                default:
                    if (t != exprString) fatal("WSTRING function can be applied only to string expression", pos);
                    result = mk(opStringToWString, std::move(arg));
                    break;
            }
            return field(std::move(result), nullptr, nullptr, startPos);
        }
        case tkn_limit:
        case tkn_start:
        case tkn_order:
        case tkn_eof:
            // The condition may be empty. The token is left for the clause parsers, and compile()
            // accepts the void node as the whole condition; as an operand, as in "x = " at the end
            // of the text, its type fits no operator and is refused there.
            pushBack(tkn);
            return mk(opVoid);
        default:
            fatal("operand expected");
    }
}

// ---- clauses ----

void QueryCompiler::startFrom(dbCompiledQuery& query) {
    // The clause is optional: any other token is pushed back and the query keeps startNone. FOLLOW
    // BY is looked for only after a START clause, so it cannot stand alone.
    int tkn = next();
    if (tkn != tkn_start) {
        pushBack(tkn);
        return;
    }
    if (next() != tkn_from) fatal("FROM expected after START");
    tkn = next();
    if (tkn == tkn_first) {
        query.startFrom = dbCompiledQuery::startFirst;
    } else if (tkn == tkn_last) {
        query.startFrom = dbCompiledQuery::startLast;
    } else if (tkn == tkn_var) {
        if (varKind == dbQueryElement::qVarReference) {
            // A variable without a table is accepted as it is; only a known table that differs
            // from the queried one is an error. The array case below follows the same rule.
            if (varTable != nullptr && !sameTable(varTable, table)) fatal("Incompatiable type of reference variable");
            query.startFrom = dbCompiledQuery::startFromRef;
        } else if (varKind == dbQueryElement::qVarArrayOfRef || varKind == dbQueryElement::qVarArrayOfRefPtr) {
            if (varTable != nullptr && !sameTable(varTable, table)) {
                fatal("Incompatiable type of array of reference variable");
            }
            query.startFrom = varKind == dbQueryElement::qVarArrayOfRef ? dbCompiledQuery::startFromArray
                                                                         : dbCompiledQuery::startFromArrayPtr;
        } else {
            fatal("Reference or array of reference variable expected");
        }
        // Keeps the address of the application's variable, not its value, so the variable has to
        // exist for as long as the compiled query is used.
        query.root = varPtr;
    } else {
        fatal("FIRST, LAST or reference varaible expected");
    }
    tkn = next();
    if (tkn != tkn_follow) {
        pushBack(tkn);
        return;
    }
    if (next() != tkn_by) fatal("BY expected after FOLLOW");
    do {
        if (next() != tkn_ident) fatal("Field name expected");
        dbFieldDescriptor* fd = table->findField(name);
        if (fd == nullptr) fatal("Field not found");
        // A structure cannot be followed, so component names are read until the path reaches a
        // field of another type.
        while (fd->type == dbField::tpStruct) {
            if (next() != tkn_dot) fatal("'.' expected");
            if (next() != tkn_ident) fatal("Field name expected");
            fd = fd->findComponent(name);
            if (fd == nullptr) fatal("Field not found");
        }
        const bool compatible =
            (fd->type == dbField::tpReference && sameTable(fd->targetTable, table)) ||
            (fd->type == dbField::tpArray && fd->componentList != nullptr &&
             fd->componentList->type == dbField::tpReference && sameTable(fd->componentList->targetTable, table));
        if (!compatible) fatal("Follow field should be of compatibale reference or array of reference type");
        dbFollowField* follow = new dbFollowField;
        follow->field = fd;
        follow->next = query.follow;
        // Linked into the query at once, so that query.destroy() frees it if a later part of the
        // clause is wrong. Adding at the front is what reverses the order of the list.
        query.follow = follow;
    } while ((tkn = next()) == tkn_comma);
    pushBack(tkn);
}

void QueryCompiler::orderBy(dbCompiledQuery& query) {
    int tkn = next();
    if (tkn != tkn_order) {
        pushBack(tkn);
        return;
    }
    if (next() != tkn_by) fatal("BY expected after ORDER");
    // Points at the link to fill next, so keys are appended in the order written: the first one
    // sorts, the later ones decide between equals.
    dbOrderKey** tail = &query.order;
    while (*tail != nullptr) tail = &(*tail)->next;
    do {
        int parentheses = 0;
        tkn = next();
        if (tkn == tkn_lpar) {
            // One opening parenthesis is taken here and not by disjunction(), because the
            // direction may stand inside it, as in (name desc): the expression parser would demand
            // the closing parenthesis right after the name.
            parentheses += 1;
        } else {
            pushBack(tkn);
        }
        const int keyPos = operandPos();
        NodePtr expr = disjunction();
        // Held by unique_ptr until it is linked into the query, so an error in the rest of the key
        // frees it together with its expression.
        std::unique_ptr<dbOrderKey> key(new dbOrderKey);
        key->table = table;
        // A plain field of the tested record is stored as its descriptor, and its tree is dropped
        // when `expr` goes out of scope. Arrays and raw binaries are accepted only in this form;
        // other expressions keep their tree and must have a scalar type.
        switch (expr->cop) {
            case opLoadSelfBool: case opLoadSelfInt1: case opLoadSelfInt2: case opLoadSelfInt4:
            case opLoadSelfInt8: case opLoadSelfReal4: case opLoadSelfReal8: case opLoadSelfString:
            case opLoadSelfReference: case opLoadSelfArray: case opLoadSelfWString: case opLoadSelfRawBinary:
                key->field = expr->ref.field;
                break;
            default:
                // Sorting by length(array) is stored as the array field alone, the same form as
                // sorting by the array itself.
                if (expr->cop == opArrayLength && expr->operand[0]->cop == opLoadSelfArray) {
                    key->field = expr->operand[0]->ref.field;
                    break;
                }
                switch (expr->type) {
                    case exprBoolean: case exprInteger: case exprReal: case exprString:
                    case exprWString: case exprReference:
                        key->expr = expr.release();
                        break;
                    default:
                        fatal("Expressions in ORDER BY part should have scalar type", keyPos);
                }
        }
        tkn = next();
        if (tkn == tkn_desc) {
            key->ascending = false;
            tkn = next();
        } else if (tkn == tkn_asc) {
            tkn = next();
        }
        while (tkn == tkn_rpar) {
            if (parentheses == 0) fatal("Unbalanced parentheses ");
            parentheses -= 1;
            tkn = next();
        }
        *tail = key.release();
        tail = &(*tail)->next;
    } while (tkn == tkn_comma);
    pushBack(tkn);
}

void QueryCompiler::limit(dbCompiledQuery& query) {
    int tkn = next();
    if (tkn != tkn_limit) {
        pushBack(tkn);
        return;
    }
    int32_t values[2] = {0, 0};
    const int32_t* params[2] = {nullptr, nullptr};
    int n = 0;
    do {
        tkn = next();
        if (tkn == tkn_iconst) {
            values[n] = int32_t(uint32_t(uint64_t(ivalue)));
        } else if (tkn == tkn_var) {
            if (varKind != dbQueryElement::qVarInt4) fatal("LIMIT parameter should have int4 type");
            // Keeps the address of the variable, so the limit can change between executions
            // without compiling again. The constant belonging to it stays 0.
            params[n] = static_cast<const int32_t*>(varPtr);
        } else {
            fatal("Parameter or integer constant expected");
        }
        n += 1;
    } while (n < 2 && (tkn = next()) == tkn_comma);
    // With one number the loop ended on a token that is not a comma, which goes back to the
    // scanner. With two numbers the loop condition stops before reading another token, so `tkn` is
    // the second number itself and must not be pushed back.
    if (n == 1) {
        pushBack(tkn);
        query.limitStart = 0;
        query.limitStartParam = nullptr;
        query.limitCount = values[0];
        query.limitCountParam = params[0];
    } else {
        // The order is offset, then count: "limit 20, 10" skips 20 records and gives at most 10,
        // while "limit 10" is a count with offset 0.
        query.limitStart = values[0];
        query.limitStartParam = params[0];
        query.limitCount = values[1];
        query.limitCountParam = params[1];
    }
    query.limitSpecified = 1;
}

bool QueryCompiler::compile(dbTableDescriptor* queried, dbCompiledQuery& query, const dbQueryElement* first,
                            int lineOffset, dbTableDescriptor* databaseTables) {
    // The query is emptied first and again on every failure, so it never holds parts of two
    // compilations.
    query.destroy();
    table = queried;
    vars = nullptr;
    depth = 0;
    expectInList = false;
    tokenPos = lookaheadPos = 0;
    start(first, lineOffset, databaseTables);
    nesting = 0;
    try {
        NodePtr condition;
        // The inner try is needed because an exception thrown in a handler is not caught by the
        // other handlers of the same try. fatal() called for TooComplex throws from such a
        // handler, and the outer block then cleans up as for any other error.
        try {
            const int conditionPos = operandPos();
            condition = disjunction();
            if (condition->type != exprBoolean && condition->type != exprVoid) {
                fatal("Conditional expression should have boolean type\n", conditionPos);
            }
            // The clauses have a fixed order: START FROM, ORDER BY, LIMIT. Each function pushes
            // back a token that does not open its own clause, so any of them may be missing, but
            // one written out of order is left over and fails the end check.
            startFrom(query);
            orderBy(query);
            limit(query);
        } catch (const TooComplex&) {
            nesting = 0;
            fatal("Expression is too complex");
        }
        if (next() != tkn_eof) fatal("START, ORDER BY or LIMIT expected");
        // The tree is handed over only after the whole text has been accepted. compiled() tests
        // this pointer, so it is true only for a query that is complete.
        query.tree = condition.release();
        query.table = queried;
        svalue.reset();
        return true;
    } catch (const Aborted&) {
        // Aborted means that the error has already been passed to the database, so only the
        // clean-up and the false result remain. Other exceptions get the same clean-up below and
        // go on to the caller.
        query.destroy();
        svalue.reset();
        vars = nullptr;
        depth = 0;
        return false;
    } catch (...) {
        query.destroy();
        svalue.reset();
        vars = nullptr;
        depth = 0;
        throw;
    }
}

// May be called at any time, also on an empty or half-filled query, since every pointer is reset
// once it is freed. Field and table descriptors are only referred to and are not deleted, and
// schemaVersion keeps its value.
void dbCompiledQuery::destroy() {
    delete tree;
    tree = nullptr;
    while (order != nullptr) {
        dbOrderKey* key = order;
        // The link is read before the key is deleted; deleting the key also frees its expression
        // tree.
        order = key->next;
        delete key;
    }
    while (follow != nullptr) {
        dbFollowField* f = follow;
        follow = f->next;
        delete f;
    }
    table = nullptr;
    limitStart = limitCount = 0;
    limitStartParam = limitCountParam = nullptr;
    limitSpecified = 0;
    startFrom = startNone;
    root = nullptr;
}

}  // namespace orvex
