// Building queries: the element pool, fragments and the query's element chain.
//
// This file is where application code meets the query language: it only links pieces; the scanner
// (query/scanner.cpp) reads the chain when the query is compiled. Elements are recycled through one pool for the
// whole process, so building and resetting a query in a loop does not allocate once the pool is warm.
#include "query/query.h"

#include <new>

#include "base/exception.h"
#include "base/trace.h"

namespace orvex {

namespace {
// Set by the pool's destructor at program exit: queries destroyed after it free their elements directly.
bool poolDestroyed = false;

// Pairs raw engine memory with placement new, so deleteChain has to run the destructor itself
// before dbEngineFree. On failure the exception carries the byte size asked for.
dbQueryElement* newElement() {
    void* block = dbEngineMalloc(sizeof(dbQueryElement));
    if (block == nullptr) throw dbException(dbOutOfMemoryError, nullptr, int(sizeof(dbQueryElement)));
    return new (block) dbQueryElement();
}

void deleteChain(dbQueryElement* first) {
    while (first != nullptr) {
        // Read before the element is destroyed, since its next member is gone afterwards.
        dbQueryElement* next = first->next;
        first->~dbQueryElement();
        dbEngineFree(first);
        first = next;
    }
}

// The pool constructed by the module's static initialiser, so it exists before main; instance() also makes it on
// a first use from another unit's static initialiser.
[[maybe_unused]] dbQueryElementAllocator& poolAtStart = dbQueryElementAllocator::instance();
}  // namespace

dbQueryElementAllocator& dbQueryElementAllocator::instance() {
    static dbQueryElementAllocator pool;
    return pool;
}

// The free list is detached and poolDestroyed set under the mutex; the inner scope then releases
// the guard before the mutex member itself is destroyed.
dbQueryElementAllocator::~dbQueryElementAllocator() {
    dbQueryElement* chain;
    {
        dbCriticalSection guard(mutex);
        chain = freeChain;
        freeChain = nullptr;
        poolDestroyed = true;
    }
    deleteChain(chain);
}

// Pops the head of the free list, so the element returned last is reused first. The mutex covers
// just the unlinking; new memory is requested and a recycled element cleared after it is released.
dbQueryElement* dbQueryElementAllocator::allocate() {
    dbQueryElement* element = nullptr;
    {
        dbCriticalSection guard(mutex);
        if (freeChain != nullptr) {
            element = freeChain;
            freeChain = element->next;
        }
    }
    if (element == nullptr) return newElement();
    *element = dbQueryElement();
    return element;
}

// Splices the whole chain in front of the free list with two pointer writes, whatever its length.
// `last` must be the tail reachable from `first`: its next is overwritten, so elements behind it
// would be lost.
void dbQueryElementAllocator::free(dbQueryElement* first, dbQueryElement* last) {
    if (first == nullptr) return;
    dbCriticalSection guard(mutex);
    last->next = freeChain;
    freeChain = first;
}

// Walks the whole list with the mutex held, so allocate() and free() on other threads wait
// meanwhile.
size_t dbQueryElementAllocator::freeCount() {
    dbCriticalSection guard(mutex);
    size_t n = 0;
    for (dbQueryElement* e = freeChain; e != nullptr; e = e->next) n++;
    return n;
}

void dbFreeQueryElements(dbQueryElement* first) {
    if (first == nullptr) return;
    if (poolDestroyed) {
        deleteChain(first);
        return;
    }
    // The tail is searched before free() takes the mutex, so a long chain doesn't lengthen the
    // locked section.
    dbQueryElement* last = first;
    while (last->next != nullptr) last = last->next;
    dbQueryElementAllocator::instance().free(first, last);
}

namespace {
dbQueryElement* takeElement(uint8_t kind, const void* pointer, dbTableDescriptor* table) {
    dbQueryElement* element =
        poolDestroyed ? newElement() : dbQueryElementAllocator::instance().allocate();
    // A null next ends the chain here; dbFreeQueryElements and deleteChain walk until they meet
    // it.
    element->next = nullptr;
    element->ptr = pointer;
    element->kind = kind;
    element->table = table;
    return element;
}
}  // namespace

// ---- Fragments ----

dbQueryFragment::dbQueryFragment(const dbQueryFieldRef& ref) {
    append(dbQueryElement::qText, ref.field);
    if (ref.component != nullptr) {
        append(dbQueryElement::qText, ".");
        append(dbQueryElement::qText, ref.component);
    }
    // The name pieces left this true. Cleared, a following ">=" becomes qText, and the narrow
    // piece after that a qVarString.
    lastWasText = false;
}

dbQueryFragment::dbQueryFragment(dbQueryFragment&& other) noexcept
    : firstElement(other.firstElement), lastWasText(other.lastWasText) {
    // An empty fragment's link points into the fragment itself, so copying it would leave this one
    // appending into `other`.
    lastElementLink = firstElement == nullptr ? &firstElement : other.lastElementLink;
    other.firstElement = nullptr;
    other.lastElementLink = &other.firstElement;
    other.lastWasText = false;
}

dbQueryFragment& dbQueryFragment::operator=(dbQueryFragment&& other) noexcept {
    // Without this test a self-move would free the chain and then keep pointing at it.
    if (this != &other) {
        dbFreeQueryElements(firstElement);
        firstElement = other.firstElement;
        lastElementLink = firstElement == nullptr ? &firstElement : other.lastElementLink;
        lastWasText = other.lastWasText;
        other.firstElement = nullptr;
        other.lastElementLink = &other.firstElement;
        other.lastWasText = false;
    }
    return *this;
}

dbQueryFragment::~dbQueryFragment() { dbFreeQueryElements(firstElement); }

// lastElementLink designates either firstElement or the last element's next, so one store links
// the element with no special case for an empty chain. The element is taken first: if that throws,
// the chain is unchanged.
dbQueryFragment& dbQueryFragment::append(uint8_t kind, const void* pointer, dbTableDescriptor* table) {
    dbQueryElement* element = takeElement(kind, pointer, table);
    *lastElementLink = element;
    lastElementLink = &element->next;
    lastWasText = kind == dbQueryElement::qText;
    return *this;
}

dbQueryFragment& dbQueryFragment::appendPiece(const char* text) {
    return append(lastWasText ? dbQueryElement::qVarString : dbQueryElement::qText, text);
}

dbQueryFragment& dbQueryFragment::appendReal8(const double& variable) {
    return append(dbQueryElement::qVarReal8, &variable);
}

// `last` comes back null exactly when the returned first element is null, so callers must test
// before using it.
dbQueryElement* dbQueryFragment::release(dbQueryElement*& last) {
    dbQueryElement* first = firstElement;
    last = nullptr;
    if (first != nullptr) {
        // The link slot is the last element's next member.
        last = reinterpret_cast<dbQueryElement*>(reinterpret_cast<char*>(lastElementLink) -
                                                 offsetof(dbQueryElement, next));
    }
    // Emptied so that the fragment's destructor doesn't free elements the query now owns; the
    // fragment can be filled again.
    firstElement = nullptr;
    lastElementLink = &firstElement;
    lastWasText = false;
    return first;
}

// ---- Queries ----

dbQuery::~dbQuery() { reset(); }

// Serves the destructor and the assignments alike. lineOffset keeps its value.
dbQuery& dbQuery::reset() {
    dbFreeQueryElements(firstElement);
    firstElement = nullptr;
    lastElementLink = &firstElement;
    lastWasText = false;
    compiling = false;
    destroy();
    return *this;
}

dbQuery& dbQuery::operator=(const char* text) {
    reset();
    return append(dbQueryElement::qText, text);
}

dbQuery& dbQuery::operator=(dbQueryFragment&& fragment) {
    // Frees just this query's own elements; the fragment still holds its chain until
    // appendFragment releases it.
    reset();
    return appendFragment(fragment);
}

dbQuery& dbQuery::operator=(dbQueryFragment& fragment) {
    reset();
    return appendFragment(fragment);
}

dbQuery& dbQuery::append(uint8_t kind, const void* pointer, dbTableDescriptor* table) {
    dbQueryElement* element = takeElement(kind, pointer, table);
    *lastElementLink = element;
    lastElementLink = &element->next;
    lastWasText = kind == dbQueryElement::qText;
    return *this;
}

dbQuery& dbQuery::appendPiece(const char* text) {
    return append(lastWasText ? dbQueryElement::qVarString : dbQueryElement::qText, text);
}

// A fragment of three elements adds five to the query; an empty one still adds both parentheses.
dbQuery& dbQuery::appendFragment(dbQueryFragment& fragment) {
    append(dbQueryElement::qText, "(");
    dbQueryElement* last;
    dbQueryElement* first = fragment.release(last);
    if (first != nullptr) {
        *lastElementLink = first;
        // Moves the link past the spliced chain; otherwise the ")" would overwrite the pointer to
        // the fragment's first element.
        lastElementLink = &last->next;
    }
    append(dbQueryElement::qText, ")");
    // The ")" was text, but a narrow piece after it, such as " and type=3", must continue the
    // query rather than become a string value.
    lastWasText = false;
    return *this;
}

}  // namespace orvex
