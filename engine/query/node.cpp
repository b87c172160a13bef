// Expression nodes and their allocator (see query/node.h).
#include "query/node.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace orvex {

// Builds, copies and frees expression trees, and supplies the fixed-size slots their nodes live
// in. Three tables generated from the kind list drive everything: a constructor looks up its
// result type by kind, and the copy constructor, destructor and detachOperands look up the shape
// to learn which union member is live and what it owns. Creating a node with new goes through the
// class's operator new to one shared pool, and delete first releases what the node owns, then
// hands its slot back. The pool's lists and block count are touched only under its mutex.
const uint8_t dbExprNode::nodeTypes[opKindCount] = {
#define ORVEX_KIND_TYPE(kind, type, shape, n) type,
    ORVEX_EXPR_NODE_KINDS(ORVEX_KIND_TYPE)
#undef ORVEX_KIND_TYPE
};
const uint8_t dbExprNode::nodeShapes[opKindCount] = {
#define ORVEX_KIND_SHAPE(kind, type, shape, n) shape,
    ORVEX_EXPR_NODE_KINDS(ORVEX_KIND_SHAPE)
#undef ORVEX_KIND_SHAPE
};
const uint8_t dbExprNode::nodeOperands[opKindCount] = {
#define ORVEX_KIND_OPERANDS(kind, type, shape, n) n,
    ORVEX_EXPR_NODE_KINDS(ORVEX_KIND_OPERANDS)
#undef ORVEX_KIND_OPERANDS
};

const char* dbExprNodeKindName(int kind) {
    static const char* const names[opKindCount] = {
#define ORVEX_KIND_NAME(kind, type, shape, n) #kind,
        ORVEX_EXPR_NODE_KINDS(ORVEX_KIND_NAME)
#undef ORVEX_KIND_NAME
    };
    return kind >= 0 && kind < opKindCount ? names[kind] : "?";
}

const char* dbExprTypeName(int type) {
    // Written by hand, so the order must match dbExprType; the bound below relies on exprVoid
    // being the last type.
    static const char* const names[] = {"exprInteger", "exprBoolean", "exprReal",  "exprString",
                                        "exprWString", "exprReference", "exprRectangle", "exprArray",
                                        "exprRawBinary", "exprFreeVar", "exprList",  "exprVoid"};
    return type >= 0 && type <= exprVoid ? names[type] : "?";
}

namespace {
// Absent subtrees count as height 0, so a leaf gets 1 and a node over heights 2 and 5 gets 6.
uint16_t heightOver(const dbExprNode* a, const dbExprNode* b = nullptr, const dbExprNode* c = nullptr) {
    unsigned h = 0;
    for (const dbExprNode* n : {a, b, c}) {
        if (n != nullptr && n->depth > h) h = n->depth;
    }
    // Without the cap, 65535 + 1 would wrap to 0 in 16 bits and a very deep tree would look
    // shallow.
    return uint16_t(h >= 65535 ? 65535 : h + 1);
}
}  // namespace

// The kind indexes the tables unchecked, so it must lie below opKindCount. Pass no more subtrees
// than nodeOperands gives for it, since the destructor frees only that many.
dbExprNode::dbExprNode(int kind, dbExprNode* left, dbExprNode* right, dbExprNode* third)
    : cop(uint8_t(kind)), type(nodeTypes[kind]), depth(heightOver(left, right, third)), offs(0) {
    operand[0] = left;
    operand[1] = right;
    operand[2] = third;
}

dbExprNode::dbExprNode(int kind, uint32_t offset, dbExprNode* left, dbExprNode* right)
    : cop(uint8_t(kind)), type(nodeTypes[kind]), depth(heightOver(left, right)), offs(offset) {
    operand[0] = left;
    operand[1] = right;
    operand[2] = nullptr;
}

dbExprNode::dbExprNode(int kind, dbFieldDescriptor* field, dbExprNode* base)
    : cop(uint8_t(kind)), type(nodeTypes[kind]), depth(heightOver(base)), offs(0) {
    // Only the base subtree becomes the node's own; the field descriptor is borrowed and is never
    // freed here.
    ref.base = base;
    ref.field = field;
}

dbExprNode::dbExprNode(int kind, int64_t value) : cop(uint8_t(kind)), type(nodeTypes[kind]), depth(1), offs(0) {
    ivalue = value;
}

dbExprNode::dbExprNode(int kind, double value) : cop(uint8_t(kind)), type(nodeTypes[kind]), depth(1), offs(0) {
    fvalue = value;
}

dbExprNode::dbExprNode(int kind, char* text, int len) : cop(uint8_t(kind)), type(nodeTypes[kind]), depth(1), offs(0) {
    svalue.str = text;
    svalue.len = len;
}

dbExprNode::dbExprNode(int kind, char16_t* text, int len) : cop(uint8_t(kind)), type(nodeTypes[kind]), depth(1), offs(0) {
    wsvalue.str = text;
    wsvalue.len = len;
}

dbExprNode::dbExprNode(int kind, const dbRectangle& rect) : cop(uint8_t(kind)), type(nodeTypes[kind]), depth(1), offs(0) {
    std::memcpy(rvalue, rect.boundary, sizeof rvalue);
}

dbExprNode::dbExprNode(int kind, const void* variable, dbTableDescriptor* table)
    : cop(uint8_t(kind)), type(nodeTypes[kind]), depth(1), offs(0) {
    // Just the address is stored, so the variable must stay alive for as long as the tree may be
    // evaluated.
    param.ptr = variable;
    param.table = table;
}

dbExprNode::dbExprNode(const dbExprNode& other)
    : cop(other.cop), type(other.type), depth(other.depth), offs(other.offs), func(other.func) {
    std::memcpy(operand, other.operand, sizeof operand);  // the whole union
    // The raw copy above leaves both nodes pointing at the same subtrees or text. Each owning
    // shape replaces those pointers with its own copies, or both destructors would free the same
    // memory. Field descriptors and bound variables stay shared.
    switch (nodeShapes[cop]) {
        case shapeOperands:
            for (int i = 0; i < 3; i++) operand[i] = nullptr;
            for (int i = 0; i < nodeOperands[cop]; i++) {
                if (other.operand[i] != nullptr) operand[i] = new dbExprNode(*other.operand[i]);
            }
            break;
        case shapeLoad:
            ref.base = other.ref.base != nullptr ? new dbExprNode(*other.ref.base) : nullptr;
            break;
        case shapeString:
            // The length already counts the terminator: "ab" has length 3, and three bytes are
            // copied.
            svalue.str = new char[other.svalue.len];
            std::memcpy(svalue.str, other.svalue.str, other.svalue.len);
            break;
        case shapeWString:
            wsvalue.str = new char16_t[other.wsvalue.len];
            std::memcpy(wsvalue.str, other.wsvalue.str, sizeof(char16_t) * other.wsvalue.len);
            break;
        default:
            break;
    }
}

// Deleting a subtree recurses as deep as the tree is high. The pool's mutex is not held meanwhile,
// because operator delete runs only after a node's destructor has finished.
dbExprNode::~dbExprNode() {
    switch (nodeShapes[cop]) {
        case shapeOperands:
            for (int i = 0; i < nodeOperands[cop]; i++) delete operand[i];
            break;
        case shapeLoad:
            delete ref.base;
            break;
        case shapeString:
            delete[] svalue.str;
            break;
        case shapeWString:
            delete[] wsvalue.str;
            break;
        default:
            break;
    }
}

// Take the pointers out before calling this, as the node forgets them; deleting it afterwards
// returns just its own slot.
void dbExprNode::detachOperands() {
    switch (nodeShapes[cop]) {
        case shapeOperands:
            operand[0] = operand[1] = operand[2] = nullptr;
            break;
        case shapeLoad:
            ref.base = nullptr;
            break;
        case shapeString:
            svalue.str = nullptr;
            break;
        case shapeWString:
            wsvalue.str = nullptr;
            break;
        default:
            break;
    }
}

void* dbExprNode::operator new(size_t size) {
    (void)size;
    // The requested size is ignored because every slot fits exactly one dbExprNode; a derived
    // class with added fields could overrun it.
    return dbExprNodeAllocator::instance().allocate();
}

void dbExprNode::operator delete(void* p) {
    if (p != nullptr) dbExprNodeAllocator::instance().deallocate(p);
}

namespace {
// Each slot is big enough for a node and for the free-list link it holds while free.
constexpr size_t slotSize = (sizeof(dbExprNode) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                            alignof(std::max_align_t);
// Room for the Block link at the front, padded so that the first slot is aligned too.
constexpr size_t headerSize = alignof(std::max_align_t) > sizeof(void*) ? alignof(std::max_align_t) : sizeof(void*);
}  // namespace

dbExprNodeAllocator& dbExprNodeAllocator::instance() {
    // Never destroyed before the last tree: static trees of other units may be freed at exit after us.
    static dbExprNodeAllocator* allocator = new dbExprNodeAllocator();
    return *allocator;
}

void* dbExprNodeAllocator::allocate() {
    std::lock_guard<std::mutex> guard(mutex);
    if (freeList == nullptr) {
        char* memory = static_cast<char*>(std::malloc(headerSize + slotSize * blockSize));
        // Thrown before any list has changed, so the pool stays usable after a failed allocation.
        if (memory == nullptr) throw std::bad_alloc();
        Block* block = reinterpret_cast<Block*>(memory);
        block->next = blocks;
        blocks = block;
        nBlocks += 1;
        char* first = memory + headerSize;
        // Runs from slot 1023 down to 1, so the list hands slots out in ascending address order.
        // Slot 0 is left off because it goes straight to the caller.
        for (size_t i = blockSize; i-- > 1;) {
            FreeNode* node = reinterpret_cast<FreeNode*>(first + i * slotSize);
            node->next = freeList;
            freeList = node;
        }
        return first;
    }
    FreeNode* node = freeList;
    freeList = node->next;
    return node;
}

void dbExprNodeAllocator::deallocate(void* p) {
    std::lock_guard<std::mutex> guard(mutex);
    // The link overwrites the start of the dead node, so nothing may read it after this. The slot
    // freed last is the next one handed out.
    FreeNode* node = static_cast<FreeNode*>(p);
    node->next = freeList;
    freeList = node;
}

size_t dbExprNodeAllocator::blockCount() {
    std::lock_guard<std::mutex> guard(mutex);
    return nBlocks;
}

dbExprNodeAllocator::~dbExprNodeAllocator() {
    while (blocks != nullptr) {
        // The link lies inside the block itself, so it has to be read before the block is freed.
        Block* next = blocks->next;
        std::free(blocks);
        blocks = next;
    }
}

}  // namespace orvex
