// Queries as application code builds them: a chain of query text pieces and bound variables.
//
// A dbQuery never holds one finished string. It is a chain of dbQueryElement: text pieces that the scanner
// reads as query language, one after the other, and bound variables that stand where values go. A variable is
// bound by its address and read each time the query runs, so a query built once can run again and again while
// the code only changes the variables. For that reason every binding call takes an lvalue: binding a temporary
// (a literal, a sum, a converted value) does not compile, since its address would dangle before the first run.
// Texts bound as values (narrow and wide) are bound by their characters' address too and must stay valid and
// unchanged until the last run.
//
//     int32_t code;
//     dbQuery q;
//     q = "accCode=", code;     // text, then an int4 variable
//     q, " and type=3";         // after a variable a narrow piece is query text again
//
// After a text piece, a narrow text is a string value (kind 8); after a variable, it is more query text. A
// dbQueryFragment is a detached chain (a date field compared with two stamps, an ORDER BY key) that a query takes
// over in parentheses.
//
// Elements come from one process-wide pool guarded by a mutex and go back to it on reset and destruction; they
// are recycled, never freed, while the program runs. A query object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <type_traits>

#include "query/compiled_query.h"
#include "query/element.h"
#include "records/descriptor.h"
#include "records/reference.h"
#include "storage/sync.h"

namespace orvex {

// The process-wide pool of query elements. Safe to use from any thread.
class dbQueryElementAllocator {
public:
    // The pool; made on first use and usable until the end of the program (after its destruction at exit,
    // elements are allocated and freed directly).
    static dbQueryElementAllocator& instance();

    // An element with every member cleared; a recycled one when the free list has any. Error 6 when memory is
    // exhausted.
    dbQueryElement* allocate();
    // Hands the chain first .. last (linked through next) back in one step.
    void free(dbQueryElement* first, dbQueryElement* last);
    // The number of elements waiting on the free list.
    size_t freeCount();

    ~dbQueryElementAllocator();

private:
    dbQueryElementAllocator() = default;
    dbMutex mutex;
    dbQueryElement* freeChain = nullptr;
};

// Hands a whole chain (linked through next, ending in none) back to the pool.
void dbFreeQueryElements(dbQueryElement* first);

// A field of the queried record, or a component of a structure field ("transDate.stamp"), used to start a
// fragment. The names are not copied.
struct dbQueryFieldRef {
    const char* field;
    const char* component;
    explicit dbQueryFieldRef(const char* field, const char* component = nullptr)
        : field(field), component(component) {}
};

class dbQuery;

// A detached chain of elements. It is handed to one query, which takes its elements over; a fragment can be
// moved but not copied. Used by one thread.
class dbQueryFragment {
public:
    dbQueryFragment() = default;
    // Text elements of the field name, and of "." and the component when there is one; the next narrow piece is
    // then query text (an operator).
    explicit dbQueryFragment(const dbQueryFieldRef& ref);
    dbQueryFragment(dbQueryFragment&& other) noexcept;
    dbQueryFragment& operator=(dbQueryFragment&& other) noexcept;
    dbQueryFragment(const dbQueryFragment&) = delete;
    dbQueryFragment& operator=(const dbQueryFragment&) = delete;
    ~dbQueryFragment();

    // A narrow text: a string value (kind 8) right after text, else more query text (kind 0).
    dbQueryFragment& appendPiece(const char* text);
    // A real8 variable (kind 7), read at every run.
    dbQueryFragment& appendReal8(const double& variable);
    dbQueryFragment& appendReal8(double&&) = delete;
    dbQueryFragment& appendReal8(const double&&) = delete;
    // Links an element of `kind` designating `pointer` (with the referenced table for kind 12).
    dbQueryFragment& append(uint8_t kind, const void* pointer, dbTableDescriptor* table = nullptr);

    dbQueryFragment& operator,(const char* text) { return appendPiece(text); }
    dbQueryFragment& operator,(const double& variable) { return appendReal8(variable); }
    dbQueryFragment& operator,(double&&) = delete;
    dbQueryFragment& operator,(const double&&) = delete;

    const dbQueryElement* first() const { return firstElement; }
    bool empty() const { return firstElement == nullptr; }

private:
    friend class dbQuery;
    // Gives the chain away: returns its first element and leaves the fragment empty.
    dbQueryElement* release(dbQueryElement*& last);

    dbQueryElement* firstElement = nullptr;
    dbQueryElement** lastElementLink = &firstElement;
    bool lastWasText = false;
};

// A query: text pieces and bound variables, compiled when it first runs into its dbCompiledQuery part, which
// stays until the query is reset or given new text. Not copyable; used by one thread at a time (the compile
// mutex guards its compilation).
class dbQuery : public dbCompiledQuery {
public:
    dbQuery() = default;
    // A query whose first element is the text.
    explicit dbQuery(const char* text) { append(dbQueryElement::qText, text); }
    dbQuery(const dbQuery&) = delete;
    dbQuery& operator=(const dbQuery&) = delete;
    ~dbQuery();

    // Gives every element back to the pool and forgets the compiled form; returns the query.
    dbQuery& reset();

    // A new query: reset, then the text (kind 0) or the fragment in parentheses.
    dbQuery& operator=(const char* text);
    dbQuery& operator=(dbQueryFragment&& fragment);
    dbQuery& operator=(dbQueryFragment& fragment);

    // A narrow text: a string value (kind 8) right after text, else more query text (kind 0).
    dbQuery& appendPiece(const char* text);
    // A raw query text piece (kind 0), whatever came before.
    dbQuery& append(const char* text) { return append(dbQueryElement::qText, text); }
    // Links an element of `kind` designating `pointer` (with the referenced table for kind 12); the next narrow
    // piece is a value exactly when kind is 0.
    dbQuery& append(uint8_t kind, const void* pointer, dbTableDescriptor* table = nullptr);
    // The fragment's elements between a "(" and a ")" text element; the fragment is left empty.
    dbQuery& appendFragment(dbQueryFragment& fragment);

    // Bound variables, read at every run.
    dbQuery& appendInt4(const int32_t& variable) { return append(dbQueryElement::qVarInt4, &variable); }
    dbQuery& appendInt4(int32_t&&) = delete;
    dbQuery& appendInt4(const int32_t&&) = delete;
    dbQuery& appendReal8(const double& variable) { return append(dbQueryElement::qVarReal8, &variable); }
    dbQuery& appendReal8(double&&) = delete;
    dbQuery& appendReal8(const double&&) = delete;
    // A wide text as a value (kind 10): its characters are read at every run.
    dbQuery& appendWString(const char16_t* text) { return append(dbQueryElement::qVarWString, text); }
    // A reference variable with its record type's table (kind 12).
    template <class T>
    dbQuery& appendReference(const dbReference<T>& variable) {
        return append(dbQueryElement::qVarReference, &variable, dbTableDescriptor::findRegistered(T::dbTableName()));
    }
    template <class T>
    dbQuery& appendReference(dbReference<T>&&) = delete;
    template <class T>
    dbQuery& appendReference(const dbReference<T>&&) = delete;

    dbQuery& operator,(const char* text) { return appendPiece(text); }
    dbQuery& operator,(const char16_t* text) { return appendWString(text); }
    dbQuery& operator,(const int32_t& variable) { return appendInt4(variable); }
    dbQuery& operator,(int32_t&&) = delete;
    dbQuery& operator,(const int32_t&&) = delete;
    dbQuery& operator,(const double& variable) { return appendReal8(variable); }
    dbQuery& operator,(double&&) = delete;
    dbQuery& operator,(const double&&) = delete;
    template <class T>
    dbQuery& operator,(const dbReference<T>& variable) { return appendReference(variable); }
    template <class T>
    dbQuery& operator,(dbReference<T>&&) = delete;
    template <class T>
    dbQuery& operator,(const dbReference<T>&&) = delete;
    dbQuery& operator,(dbQueryFragment&& fragment) { return appendFragment(fragment); }
    dbQuery& operator,(dbQueryFragment& fragment) { return appendFragment(fragment); }

    const dbQueryElement* first() const { return firstElement; }
    bool empty() const { return firstElement == nullptr; }

    // Held by the executor while it compiles the query.
    dbMutex compileMutex;
    // Set by the executor while it compiles; cleared after and by reset.
    bool compiling = false;
    // The line offset the compiler starts from.
    int lineOffset = 0;

private:
    dbQueryElement* firstElement = nullptr;
    dbQueryElement** lastElementLink = &firstElement;
    bool lastWasText = false;
};

}  // namespace orvex
