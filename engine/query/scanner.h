// The lexical level of the query language: cuts a query's element chain into tokens.
//
// A query is a chain of elements (query/element.h): text pieces, read one after the other as one stream (no
// token spans two pieces), and bound variables, each handed over as one parameter token. The scanner keeps the
// value of the last constant, identifier or parameter for the parser. Errors are syntax errors (code 1) with
// the position just before the current one, made relative to the current line. One scanner belongs to one
// thread context and is never shared.
#pragma once

#include <cstdint>
#include <memory>

#include "query/element.h"
#include "query/token.h"

namespace orvex {

class dbTableDescriptor;

class dbQueryScanner {
public:
    static constexpr int maxNameLength = 4096;

    // Registers the keywords (once per process).
    dbQueryScanner();
    virtual ~dbQueryScanner() = default;

    // Starts scanning a chain. `databaseTables` is the first table of the queried database (linked through
    // nextInDatabase), used to map a reference parameter's table to the database's own descriptor; none keeps
    // the parameter's table as given.
    void start(const dbQueryElement* first, int lineOffset = 0, dbTableDescriptor* databaseTables = nullptr);

    // Returns the next token code (dbToken) and leaves its value in the members below; throws through
    // syntaxError on an invalid token.
    int scan();
    // Makes the next scan() return `tkn` again.
    void ungetToken(int tkn) {
        lookahead = tkn;
        hasToken = true;
    }

    // The position to report for an error at `pos` (-1: just before the current position): raised to the where
    // floor, then made relative to the current line unless that would be negative.
    int errorPosition(int pos) const;

    // Reports a syntax error: the default throws dbException(1, message, errorPosition(pos)). The compiler
    // overrides it to route the error through its database; an override must not return.
    [[noreturn]] virtual void syntaxError(const char* message, int pos = -1);

    // Scanner state, read by the parser.
    const dbQueryElement* currElem = nullptr;
    int currPos = 0;     // byte offset within the current text piece
    int lineOffset = 0;  // minus the offset at which the current line began
    int whereFloor = 0;  // position just after the first "where" of the current line (set by the parser)
    int lookahead = tkn_eof;
    bool hasToken = false;

    int64_t ivalue = 0;                // last integer constant
    double fvalue = 0;                 // last real constant
    std::unique_ptr<char[]> svalue;    // last string constant (the parser takes it over)
    int slen = 0;                      // its length including the terminator
    const char* name = nullptr;        // last identifier, interned
    uint8_t varKind = 0;               // last parameter: element kind,
    const void* varPtr = nullptr;      // the variable's address,
    dbTableDescriptor* varTable = nullptr;  // the referenced table of a reference parameter

private:
    dbTableDescriptor* databaseTables = nullptr;
    dbTableDescriptor* tableInDatabase(dbTableDescriptor* table) const;
};

}  // namespace orvex
