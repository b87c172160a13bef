// The query compiler: turns a query's element chain into a compiled query for one table.
//
// The condition becomes a tree of dbExprNode with every name resolved to a field of the table, every operator
// chosen for the types of its operands and every implicit conversion made explicit; the START FROM with
// FOLLOW BY, ORDER BY and LIMIT clauses that may follow it go into the compiled query. Errors are syntax
// errors (code 1) with a message and a position, reported through the table's database (or thrown as
// dbException(1, message, position) when the table has no database); a handler that returns makes compile()
// return false. A compiler is used by one thread at a time; compilers on several threads share the node
// allocator and the symbol table, which have their own locks.
#pragma once

#include <cstdint>
#include <memory>

#include "query/compiled_query.h"
#include "query/element.h"
#include "query/node.h"
#include "query/scanner.h"

namespace orvex {

class dbFieldDescriptor;
class dbTableDescriptor;

class QueryCompiler : public dbQueryScanner {
public:
    using NodePtr = std::unique_ptr<dbExprNode>;

    QueryCompiler() = default;

    // Compiles the chain starting at `first` for `table` into `query` (whose previous compiled form is
    // discarded first). Returns true when compiled; a syntax error raises dbException (code 1) through the
    // table's database, and when that database's reportError returns, compile returns false with `query`
    // empty. `databaseTables` (optional) is the first table of the queried database, used to map a bound
    // reference's table to that database's descriptor.
    bool compile(dbTableDescriptor* table, dbCompiledQuery& query, const dbQueryElement* first, int lineOffset = 0,
                 dbTableDescriptor* databaseTables = nullptr);

    // The calling thread's compiler.
    static QueryCompiler& threadCompiler();

    [[noreturn]] void syntaxError(const char* message, int pos = -1) override;
    // syntaxError for the parser: never returns.
    [[noreturn]] void fatal(const char* message, int pos = -1) {
        syntaxError(message, pos);
        __builtin_unreachable();
    }

    // An integer constant becomes a real constant in place; another integer node is wrapped in opIntToReal.
    static NodePtr intToReal(NodePtr node);
    // A narrow string constant becomes a wide one in place (decoded as UTF-8); another narrow node is wrapped
    // in opStringToWString; a wide node is kept. False (node untouched) for anything else.
    static bool toWString(NodePtr& node);

private:
    struct ExistsVar {
        ExistsVar* next;
        const char* name;
        bool used;
        int level;
    };
    struct Aborted {};  // the database's error handler returned: leave the compilation

    dbTableDescriptor* table = nullptr;
    ExistsVar* vars = nullptr;
    int depth = 0;
    bool expectInList = false;
    int nesting = 0;       // recursion of the parsing functions
    int tokenPos = 0;      // where the last token returned began
    int lookaheadPos = 0;  // where the pushed-back token began

    int next();
    void pushBack(int tkn);
    int operandPos();
    int peekTokenStart() const;

    NodePtr disjunction();
    NodePtr conjunction();
    NodePtr comparison();
    NodePtr addition();
    NodePtr multiplication();
    NodePtr power();
    NodePtr term();
    NodePtr field(NodePtr node, dbFieldDescriptor* fd, dbTableDescriptor* refTable, int startPos);
    NodePtr buildList(NodePtr first);
    NodePtr expandInList(NodePtr value, NodePtr list, int pos);
    NodePtr rectangleConstant(NodePtr list, int pos);

    NodePtr relation(int op, NodePtr left, NodePtr right, int leftPos, int rightPos);
    NodePtr between(NodePtr value, NodePtr low, NodePtr high, int valuePos, int lowPos, int highPos);
    NodePtr like(NodePtr value, NodePtr pattern, NodePtr escape, int valuePos, int patternPos);
    NodePtr in(NodePtr value, NodePtr set, int valuePos, int setPos);
    NodePtr arithmetic(int op, NodePtr left, NodePtr right, int leftPos, int rightPos, bool additive);
    NodePtr fieldNode(dbFieldDescriptor* fd, NodePtr base);

    void startFrom(dbCompiledQuery& query);
    void orderBy(dbCompiledQuery& query);
    void limit(dbCompiledQuery& query);
    bool sameTable(const dbTableDescriptor* a, const dbTableDescriptor* b) const;
};

}  // namespace orvex
