// Compiled query expressions: the node, its kinds and result types, and the engine-wide node allocator.
//
// A compiled condition (and every ORDER BY key that is not a plain field) is a tree of dbExprNode. The query
// compiler builds the trees, the evaluator runs them on one record at a time and the executor looks at their
// top nodes to choose an index. A tree belongs to the one compiled query that made it: it is destroyed with
// it (the destructor frees the whole subtree and the texts of string constants) and only read while it is
// evaluated, so several threads may evaluate one tree at the same time.
//
// Nodes are fixed-size and recycled through one process-wide free list (blocks of 1024 nodes, returned to
// the system only at exit); allocation and release take the allocator's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "records/key_compare.h"
#include "records/rectangle.h"

namespace orvex {

class dbFieldDescriptor;
class dbTableDescriptor;

// The result type of a node.
enum dbExprType : uint8_t {
    exprInteger,
    exprBoolean,
    exprReal,
    exprString,
    exprWString,
    exprReference,
    exprRectangle,
    exprArray,
    exprRawBinary,
    exprFreeVar,
    exprList,
    exprVoid,
};

// How a kind uses the node's operand words.
enum dbNodeShape : uint8_t {
    shapeOperands,  // up to three subtrees (dbExprNode::nodeOperands says how many)
    shapeLoad,      // a field load or method call on a record address: base subtree and field
    shapeLoadSelf,  // the same on the tested record: field only
    shapeInt,       // integer constant
    shapeReal,      // real constant
    shapeString,    // owned narrow text
    shapeWString,   // owned wide text
    shapeRect,      // rectangle constant
    shapeParam,     // bound variable: its address
    shapeNone,      // nothing
};

// X(kind, result type, shape, number of subtrees)
#define ORVEX_EXPR_NODE_KINDS(X)                                    \
    X(opNop, exprVoid, shapeNone, 0)                                \
    X(opLoadBool, exprBoolean, shapeLoad, 1)                        \
    X(opLoadInt1, exprInteger, shapeLoad, 1)                        \
    X(opLoadInt2, exprInteger, shapeLoad, 1)                        \
    X(opLoadInt4, exprInteger, shapeLoad, 1)                        \
    X(opLoadInt8, exprInteger, shapeLoad, 1)                        \
    X(opLoadReal4, exprReal, shapeLoad, 1)                          \
    X(opLoadReal8, exprReal, shapeLoad, 1)                          \
    X(opLoadString, exprString, shapeLoad, 1)                       \
    X(opLoadReference, exprReference, shapeLoad, 1)                 \
    X(opLoadArray, exprArray, shapeLoad, 1)                         \
    X(opLoadWString, exprWString, shapeLoad, 1)                     \
    X(opLoadRectangle, exprRectangle, shapeLoad, 1)                 \
    X(opLoadRawBinary, exprRawBinary, shapeLoad, 1)                 \
    X(opLoadSelfBool, exprBoolean, shapeLoadSelf, 0)                \
    X(opLoadSelfInt1, exprInteger, shapeLoadSelf, 0)                \
    X(opLoadSelfInt2, exprInteger, shapeLoadSelf, 0)                \
    X(opLoadSelfInt4, exprInteger, shapeLoadSelf, 0)                \
    X(opLoadSelfInt8, exprInteger, shapeLoadSelf, 0)                \
    X(opLoadSelfReal4, exprReal, shapeLoadSelf, 0)                  \
    X(opLoadSelfReal8, exprReal, shapeLoadSelf, 0)                  \
    X(opLoadSelfString, exprString, shapeLoadSelf, 0)               \
    X(opLoadSelfReference, exprReference, shapeLoadSelf, 0)         \
    X(opLoadSelfArray, exprArray, shapeLoadSelf, 0)                 \
    X(opLoadSelfWString, exprWString, shapeLoadSelf, 0)             \
    X(opLoadSelfRectangle, exprRectangle, shapeLoadSelf, 0)         \
    X(opLoadSelfRawBinary, exprRawBinary, shapeLoadSelf, 0)         \
    X(opInvokeBool, exprBoolean, shapeLoad, 1)                      \
    X(opInvokeInt1, exprInteger, shapeLoad, 1)                      \
    X(opInvokeInt2, exprInteger, shapeLoad, 1)                      \
    X(opInvokeInt4, exprInteger, shapeLoad, 1)                      \
    X(opInvokeInt8, exprInteger, shapeLoad, 1)                      \
    X(opInvokeReal4, exprReal, shapeLoad, 1)                        \
    X(opInvokeReal8, exprReal, shapeLoad, 1)                        \
    X(opInvokeString, exprString, shapeLoad, 1)                     \
    X(opInvokeReference, exprReference, shapeLoad, 1)               \
    X(opInvokeWString, exprWString, shapeLoad, 1)                   \
    X(opInvokeSelfBool, exprBoolean, shapeLoadSelf, 0)              \
    X(opInvokeSelfInt1, exprInteger, shapeLoadSelf, 0)              \
    X(opInvokeSelfInt2, exprInteger, shapeLoadSelf, 0)              \
    X(opInvokeSelfInt4, exprInteger, shapeLoadSelf, 0)              \
    X(opInvokeSelfInt8, exprInteger, shapeLoadSelf, 0)              \
    X(opInvokeSelfReal4, exprReal, shapeLoadSelf, 0)                \
    X(opInvokeSelfReal8, exprReal, shapeLoadSelf, 0)                \
    X(opInvokeSelfString, exprString, shapeLoadSelf, 0)             \
    X(opInvokeSelfReference, exprReference, shapeLoadSelf, 0)       \
    X(opInvokeSelfWString, exprWString, shapeLoadSelf, 0)           \
    X(opInArrayBool, exprBoolean, shapeOperands, 2)                 \
    X(opInArrayInt1, exprBoolean, shapeOperands, 2)                 \
    X(opInArrayInt2, exprBoolean, shapeOperands, 2)                 \
    X(opInArrayInt4, exprBoolean, shapeOperands, 2)                 \
    X(opInArrayInt8, exprBoolean, shapeOperands, 2)                 \
    X(opInArrayReal4, exprBoolean, shapeOperands, 2)                \
    X(opInArrayReal8, exprBoolean, shapeOperands, 2)                \
    X(opInArrayString, exprBoolean, shapeOperands, 2)               \
    X(opInArrayReference, exprBoolean, shapeOperands, 2)            \
    X(opInArrayWString, exprBoolean, shapeOperands, 2)              \
    X(opInArrayRectangle, exprBoolean, shapeOperands, 2)            \
    X(opInString, exprBoolean, shapeOperands, 2)                    \
    X(opInWString, exprBoolean, shapeOperands, 2)                   \
    X(opRectOverlaps, exprBoolean, shapeOperands, 2)                \
    X(opRectArea, exprReal, shapeOperands, 1)                       \
    X(opArrayLength, exprInteger, shapeOperands, 1)                 \
    X(opStringLength, exprInteger, shapeOperands, 1)                \
    X(opWStringLength, exprInteger, shapeOperands, 1)               \
    X(opArrayElement, exprInteger, shapeOperands, 2)                \
    X(opStringChar, exprInteger, shapeOperands, 2)                  \
    X(opWStringChar, exprInteger, shapeOperands, 2)                 \
    X(opRectCoord, exprReal, shapeOperands, 2)                      \
    X(opParamBool, exprBoolean, shapeParam, 0)                      \
    X(opParamInt1, exprInteger, shapeParam, 0)                      \
    X(opParamInt2, exprInteger, shapeParam, 0)                      \
    X(opParamInt4, exprInteger, shapeParam, 0)                      \
    X(opParamInt8, exprInteger, shapeParam, 0)                      \
    X(opParamReal4, exprReal, shapeParam, 0)                        \
    X(opParamReal8, exprReal, shapeParam, 0)                        \
    X(opParamString, exprString, shapeParam, 0)                     \
    X(opParamStringPtr, exprString, shapeParam, 0)                  \
    X(opParamWString, exprWString, shapeParam, 0)                   \
    X(opParamWStringPtr, exprWString, shapeParam, 0)                \
    X(opParamReference, exprReference, shapeParam, 0)               \
    X(opParamRectangle, exprRectangle, shapeParam, 0)               \
    X(opParamRectanglePtr, exprRectangle, shapeParam, 0)            \
    X(opParamArrayOfRef, exprArray, shapeParam, 0)                  \
    X(opParamArrayOfInt4, exprArray, shapeParam, 0)                 \
    X(opParamArrayOfInt8, exprArray, shapeParam, 0)                 \
    X(opParamArrayOfRefPtr, exprArray, shapeParam, 0)               \
    X(opParamArrayOfInt4Ptr, exprArray, shapeParam, 0)              \
    X(opParamArrayOfInt8Ptr, exprArray, shapeParam, 0)              \
    X(opParamRawBinary, exprRawBinary, shapeParam, 0)               \
    X(opParamRawBinaryPtr, exprRawBinary, shapeParam, 0)            \
    X(opParamStdString, exprString, shapeParam, 0)                  \
    X(opParamStdWString, exprWString, shapeParam, 0)                \
    X(opTrue, exprBoolean, shapeNone, 0)                            \
    X(opFalse, exprBoolean, shapeNone, 0)                           \
    X(opNull, exprReference, shapeNone, 0)                          \
    X(opIntConst, exprInteger, shapeInt, 0)                         \
    X(opRealConst, exprReal, shapeReal, 0)                          \
    X(opStringConst, exprString, shapeString, 0)                    \
    X(opWStringConst, exprWString, shapeWString, 0)                 \
    X(opRectConst, exprRectangle, shapeRect, 0)                     \
    X(opCurrent, exprReference, shapeNone, 0)                       \
    X(opFirst, exprReference, shapeNone, 0)                         \
    X(opLast, exprReference, shapeNone, 0)                          \
    X(opBoolOr, exprBoolean, shapeOperands, 2)                      \
    X(opBoolAnd, exprBoolean, shapeOperands, 2)                     \
    X(opBoolNot, exprBoolean, shapeOperands, 1)                     \
    X(opIsNull, exprBoolean, shapeOperands, 1)                      \
    X(opIntNeg, exprInteger, shapeOperands, 1)                      \
    X(opIntNot, exprInteger, shapeOperands, 1)                      \
    X(opIntAbs, exprInteger, shapeOperands, 1)                      \
    X(opIntAdd, exprInteger, shapeOperands, 2)                      \
    X(opIntSub, exprInteger, shapeOperands, 2)                      \
    X(opIntMul, exprInteger, shapeOperands, 2)                      \
    X(opIntDiv, exprInteger, shapeOperands, 2)                      \
    X(opIntAnd, exprInteger, shapeOperands, 2)                      \
    X(opIntOr, exprInteger, shapeOperands, 2)                       \
    X(opIntPow, exprInteger, shapeOperands, 2)                      \
    X(opIntEq, exprBoolean, shapeOperands, 2)                       \
    X(opIntNe, exprBoolean, shapeOperands, 2)                       \
    X(opIntGt, exprBoolean, shapeOperands, 2)                       \
    X(opIntGe, exprBoolean, shapeOperands, 2)                       \
    X(opIntLt, exprBoolean, shapeOperands, 2)                       \
    X(opIntLe, exprBoolean, shapeOperands, 2)                       \
    X(opIntBetween, exprBoolean, shapeOperands, 3)                  \
    X(opRealNeg, exprReal, shapeOperands, 1)                        \
    X(opRealAbs, exprReal, shapeOperands, 1)                        \
    X(opRealAdd, exprReal, shapeOperands, 2)                        \
    X(opRealSub, exprReal, shapeOperands, 2)                        \
    X(opRealMul, exprReal, shapeOperands, 2)                        \
    X(opRealDiv, exprReal, shapeOperands, 2)                        \
    X(opRealPow, exprReal, shapeOperands, 2)                        \
    X(opRealPowInt, exprReal, shapeOperands, 2)                     \
    X(opRealEq, exprBoolean, shapeOperands, 2)                      \
    X(opRealNe, exprBoolean, shapeOperands, 2)                      \
    X(opRealGt, exprBoolean, shapeOperands, 2)                      \
    X(opRealGe, exprBoolean, shapeOperands, 2)                      \
    X(opRealLt, exprBoolean, shapeOperands, 2)                      \
    X(opRealLe, exprBoolean, shapeOperands, 2)                      \
    X(opRealBetween, exprBoolean, shapeOperands, 3)                 \
    X(opStringEq, exprBoolean, shapeOperands, 2)                    \
    X(opStringNe, exprBoolean, shapeOperands, 2)                    \
    X(opStringGt, exprBoolean, shapeOperands, 2)                    \
    X(opStringGe, exprBoolean, shapeOperands, 2)                    \
    X(opStringLt, exprBoolean, shapeOperands, 2)                    \
    X(opStringLe, exprBoolean, shapeOperands, 2)                    \
    X(opStringBetween, exprBoolean, shapeOperands, 3)               \
    X(opStringLike, exprBoolean, shapeOperands, 2)                  \
    X(opStringLikeEscape, exprBoolean, shapeOperands, 3)            \
    X(opStringUpper, exprString, shapeOperands, 1)                  \
    X(opStringLower, exprString, shapeOperands, 1)                  \
    X(opStringConcat, exprString, shapeOperands, 2)                 \
    X(opWStringEq, exprBoolean, shapeOperands, 2)                   \
    X(opWStringNe, exprBoolean, shapeOperands, 2)                   \
    X(opWStringGt, exprBoolean, shapeOperands, 2)                   \
    X(opWStringGe, exprBoolean, shapeOperands, 2)                   \
    X(opWStringLt, exprBoolean, shapeOperands, 2)                   \
    X(opWStringLe, exprBoolean, shapeOperands, 2)                   \
    X(opWStringBetween, exprBoolean, shapeOperands, 3)              \
    X(opWStringLike, exprBoolean, shapeOperands, 2)                 \
    X(opWStringLikeEscape, exprBoolean, shapeOperands, 3)           \
    X(opWStringUpper, exprWString, shapeOperands, 1)                \
    X(opWStringLower, exprWString, shapeOperands, 1)                \
    X(opWStringConcat, exprWString, shapeOperands, 2)               \
    X(opBoolEq, exprBoolean, shapeOperands, 2)                      \
    X(opBoolNe, exprBoolean, shapeOperands, 2)                      \
    X(opRefEq, exprBoolean, shapeOperands, 2)                       \
    X(opRefNe, exprBoolean, shapeOperands, 2)                       \
    X(opRectEq, exprBoolean, shapeOperands, 2)                      \
    X(opRectNe, exprBoolean, shapeOperands, 2)                      \
    X(opRectGt, exprBoolean, shapeOperands, 2)                      \
    X(opRectGe, exprBoolean, shapeOperands, 2)                      \
    X(opRectLt, exprBoolean, shapeOperands, 2)                      \
    X(opRectLe, exprBoolean, shapeOperands, 2)                      \
    X(opArrayEq, exprBoolean, shapeOperands, 2)                     \
    X(opArrayNe, exprBoolean, shapeOperands, 2)                     \
    X(opArrayGt, exprBoolean, shapeOperands, 2)                     \
    X(opArrayGe, exprBoolean, shapeOperands, 2)                     \
    X(opArrayLt, exprBoolean, shapeOperands, 2)                     \
    X(opArrayLe, exprBoolean, shapeOperands, 2)                     \
    X(opArrayBetween, exprBoolean, shapeOperands, 3)                \
    X(opRawEq, exprBoolean, shapeOperands, 2)                       \
    X(opRawNe, exprBoolean, shapeOperands, 2)                       \
    X(opRawGt, exprBoolean, shapeOperands, 2)                       \
    X(opRawGe, exprBoolean, shapeOperands, 2)                       \
    X(opRawLt, exprBoolean, shapeOperands, 2)                       \
    X(opRawLe, exprBoolean, shapeOperands, 2)                       \
    X(opRawBetween, exprBoolean, shapeOperands, 3)                  \
    X(opRectAdd, exprRectangle, shapeOperands, 2)                   \
    X(opIntToReference, exprReference, shapeOperands, 1)            \
    X(opIntToReal, exprReal, shapeOperands, 1)                      \
    X(opRealToInt, exprInteger, shapeOperands, 1)                   \
    X(opIntToString, exprString, shapeOperands, 1)                  \
    X(opRealToString, exprString, shapeOperands, 1)                 \
    X(opStringToWString, exprWString, shapeOperands, 1)             \
    X(opWStringToString, exprString, shapeOperands, 1)              \
    X(opDeref, exprReference, shapeOperands, 1)                     \
    X(opExists, exprBoolean, shapeOperands, 1)                      \
    X(opFreeVar, exprFreeVar, shapeNone, 0)                         \
    X(opList, exprList, shapeOperands, 2)                           \
    X(opVoid, exprVoid, shapeNone, 0)

enum dbExprNodeKind : uint8_t {
#define ORVEX_KIND_ENUM(kind, type, shape, n) kind,
    ORVEX_EXPR_NODE_KINDS(ORVEX_KIND_ENUM)
#undef ORVEX_KIND_ENUM
    opKindCount
};
static_assert(opKindCount <= 256, "node kinds are stored in one byte");

// The name of a kind ("opIntEq"), for diagnostics and tests.
const char* dbExprNodeKindName(int kind);
// The name of a result type ("exprInteger").
const char* dbExprTypeName(int type);

class dbExprNode {
public:
    uint8_t cop;    // dbExprNodeKind
    uint8_t type;    // dbExprType
    uint16_t depth;  // height of the subtree (1 for a leaf), saturating; bounds every walk's recursion
    uint32_t offs;   // field offset, element size, EXISTS level or raw size (see the kinds)

    union {
        dbExprNode* operand[3];
        struct {
            dbExprNode* base;  // the record address, or none for the Self forms
            dbFieldDescriptor* field;
        } ref;
        int64_t ivalue;
        double fvalue;
        struct {
            char* str;  // owned, zero-terminated
            int len;    // characters including the terminator
        } svalue;
        struct {
            char16_t* str;  // owned, zero-terminated
            int len;        // units including the terminator
        } wsvalue;
        int32_t rvalue[4];  // low 0, low 1, high 0, high 1
        struct {
            const void* ptr;           // the bound variable
            dbTableDescriptor* table;  // the referenced table of a reference variable
        } param;
    };
    // The comparison function of array and raw-binary comparisons.
    dbKeyComparator func = nullptr;

    static const uint8_t nodeTypes[opKindCount];
    static const uint8_t nodeShapes[opKindCount];
    static const uint8_t nodeOperands[opKindCount];

    // A node with up to three subtrees (taken over); the result type is the kind's.
    explicit dbExprNode(int kind, dbExprNode* left = nullptr, dbExprNode* right = nullptr,
                        dbExprNode* third = nullptr);
    // A node with an offset and one or two subtrees (array element, EXISTS, free variable).
    dbExprNode(int kind, uint32_t offs, dbExprNode* left, dbExprNode* right = nullptr);
    // A field load or method call: offset = the field's storedOffset; base is none for the Self forms.
    dbExprNode(int kind, dbFieldDescriptor* field, dbExprNode* base = nullptr);
    // Constants.
    dbExprNode(int kind, int64_t value);
    dbExprNode(int kind, double value);
    // A narrow string constant: takes over `text` (allocated with new[]) of `len` bytes with terminator.
    dbExprNode(int kind, char* text, int len);
    // A wide string constant: takes over `text` (new[]) of `len` units with terminator.
    dbExprNode(int kind, char16_t* text, int len);
    dbExprNode(int kind, const dbRectangle& rect);
    // A parameter: the variable's address and, for a reference, its table.
    dbExprNode(int kind, const void* variable, dbTableDescriptor* table);

    // A deep copy: every subtree and constant text is copied.
    dbExprNode(const dbExprNode& other);
    dbExprNode& operator=(const dbExprNode&) = delete;
    // Frees the subtrees (absent ones skipped) and a constant's text.
    ~dbExprNode();

    bool isConstantOrParameter() const {
        return nodeShapes[cop] == shapeParam || (cop >= opTrue && cop <= opRectConst);
    }
    bool isStringConstant() const { return cop == opStringConst || cop == opWStringConst; }

    // Release of the subtree pointers without destroying them (the node then owns nothing).
    void detachOperands();

    static void* operator new(size_t size);
    static void operator delete(void* p);
};

// The process-wide node pool.
class dbExprNodeAllocator {
public:
    static constexpr size_t blockSize = 1024;

    static dbExprNodeAllocator& instance();

    // A node's memory from the free list; a new block of 1024 nodes when it is empty.
    void* allocate();
    // Puts the node's memory at the head of the free list.
    void deallocate(void* node);

    // Blocks allocated so far (they are freed only at exit).
    size_t blockCount();

    ~dbExprNodeAllocator();

private:
    dbExprNodeAllocator() = default;
    struct FreeNode {
        FreeNode* next;
    };
    struct Block {
        Block* next;
    };
    std::mutex mutex;
    FreeNode* freeList = nullptr;
    Block* blocks = nullptr;
    size_t nBlocks = 0;
};

}  // namespace orvex
