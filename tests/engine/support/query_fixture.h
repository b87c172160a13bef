// Query test support: element chains written as lists of pieces, a compact text form of expression trees, and
// a store that packs records of described types into a database's object space (a SpaceDb over anonymous
// memory) with their row links and stored table record, so that conditions run on real stored records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "orvex.h"
#include "query/compiler.h"
#include "query/evaluator.h"
#include "support/layout_maker.h"

namespace orvex::testing {

// One piece of a query chain: text (kind 0) or a bound variable.
struct Piece {
    uint8_t kind;
    const void* ptr;
    dbTableDescriptor* table = nullptr;
    Piece(const char* text) : kind(dbQueryElement::qText), ptr(text) {}
    Piece(uint8_t k, const void* p, dbTableDescriptor* t = nullptr) : kind(k), ptr(p), table(t) {}
};

inline Piece bindBool(const bool& v) { return {dbQueryElement::qVarBool, &v}; }
inline Piece bindInt1(const int8_t& v) { return {dbQueryElement::qVarInt1, &v}; }
inline Piece bindInt2(const int16_t& v) { return {dbQueryElement::qVarInt2, &v}; }
inline Piece bindInt4(const int32_t& v) { return {dbQueryElement::qVarInt4, &v}; }
inline Piece bindInt8(const int64_t& v) { return {dbQueryElement::qVarInt8, &v}; }
inline Piece bindReal4(const float& v) { return {dbQueryElement::qVarReal4, &v}; }
inline Piece bindReal8(const double& v) { return {dbQueryElement::qVarReal8, &v}; }
inline Piece bindString(const char* text) { return {dbQueryElement::qVarString, text}; }
inline Piece bindStringPtr(const char* const& text) { return {dbQueryElement::qVarStringPtr, &text}; }
inline Piece bindWString(const char16_t* text) { return {dbQueryElement::qVarWString, text}; }
inline Piece bindWStringPtr(const char16_t* const& text) { return {dbQueryElement::qVarWStringPtr, &text}; }
template <class T>
Piece bindReference(const dbReference<T>& ref, dbTableDescriptor* table) {
    return {dbQueryElement::qVarReference, &ref, table};
}
inline Piece bindRectangle(const dbRectangle& r) { return {dbQueryElement::qVarRectangle, &r}; }
inline Piece bindRefArray(const dbAnyArray& a) { return {dbQueryElement::qVarArrayOfRef, &a}; }
inline Piece bindInt4Array(const dbAnyArray& a) { return {dbQueryElement::qVarArrayOfInt4, &a}; }
inline Piece bindInt8Array(const dbAnyArray& a) { return {dbQueryElement::qVarArrayOfInt8, &a}; }
inline Piece bindStdString(const std::string& s) { return {dbQueryElement::qVarStdString, &s}; }
inline Piece bindStdWString(const std::u16string& s) { return {dbQueryElement::qVarStdWString, &s}; }

// A query's element chain.
class QueryChain {
public:
    QueryChain(std::initializer_list<Piece> pieces) {
        for (const Piece& p : pieces) {
            auto e = std::make_unique<dbQueryElement>();
            e->kind = p.kind;
            e->ptr = p.ptr;
            e->table = p.table;
            if (!elements.empty()) elements.back()->next = e.get();
            elements.push_back(std::move(e));
        }
    }
    const dbQueryElement* first() const { return elements.empty() ? nullptr : elements.front().get(); }

private:
    std::vector<std::unique_ptr<dbQueryElement>> elements;
};

// The outcome of a compilation: the tree's text form, or "error: <message> @<position>".
struct CompileResult {
    std::string text;
    bool ok = false;
};

std::string dumpTree(const dbExprNode* node);

inline CompileResult compileText(dbTableDescriptor& table, const QueryChain& chain, dbCompiledQuery& query) {
    CompileResult r;
    try {
        r.ok = QueryCompiler::threadCompiler().compile(&table, query, chain.first());
        r.text = r.ok ? dumpTree(query.tree) : "not compiled";
    } catch (const dbException& e) {
        r.text = std::string("error: ") + e.what() + " @" + std::to_string(e.getArg());
    }
    return r;
}

inline CompileResult compileText(dbTableDescriptor& table, const QueryChain& chain) {
    dbCompiledQuery query;
    return compileText(table, chain, query);
}

// Records packed into the object space of a database on anonymous memory, linked as one table each.
class RecordStore {
public:
    RecordStore() : db(0, 4 * 1024 * 1024, 0) {}

    // The stored table record of `table` (made on first use).
    dbTable* tableRecord(dbTableDescriptor& table) {
        for (auto& t : tables) {
            if (t.first == &table) return reinterpret_cast<dbTable*>(db.getRow(t.second));
        }
        const size_t size = sizeof(dbTable) + sizeof(dbField) * size_t(table.fieldCount) + table.tableRecordSize();
        const oid_t oid = db.newRecord(uint32_t(size), 0);
        unsigned char* rec = reinterpret_cast<unsigned char*>(db.getRow(oid));
        std::memset(rec + 4, 0, size - 4);
        table.writeTableRecord(rec);
        tables.emplace_back(&table, oid);
        return reinterpret_cast<dbTable*>(rec);
    }

    // Packs `object` as a new record of `table`, appended to its row list; returns its oid.
    template <class T>
    oid_t insert(dbTableDescriptor& table, T& object) {
        tableRecord(table);
        const size_t size = dbFieldDescriptor::packedSize(table.fieldList, &object, table.fixedSize);
        const oid_t oid = db.newRecord(uint32_t(size), 0);
        unsigned char* rec = reinterpret_cast<unsigned char*>(db.getRow(oid));
        std::memset(rec + 4, 0, size - 4);
        dbFieldDescriptor::packRecord(table.fieldList, rec, &object, table.fixedSize, dbFieldDescriptor::packInsert);
        dbTable* t = tableRecord(table);
        dbRecord* header = reinterpret_cast<dbRecord*>(rec);
        header->prev = t->lastRow;
        header->next = 0;
        if (t->lastRow != 0) reinterpret_cast<dbRecord*>(db.getRow(t->lastRow))->next = oid;
        else t->firstRow = oid;
        t->lastRow = oid;
        t->nRows += 1;
        return oid;
    }

    // The oids of `table` in row order.
    std::vector<oid_t> rows(dbTableDescriptor& table) {
        std::vector<oid_t> out;
        for (oid_t o = tableRecord(table)->firstRow; o != 0; o = db.getRow(o)->next) out.push_back(o);
        return out;
    }

    // Whether the compiled condition holds for record `oid` of `table`.
    bool holds(const dbCompiledQuery& query, dbTableDescriptor& table, oid_t oid, size_t paramBase = 0) {
        return dbEvaluateCondition(&db, query.tree, oid, tableRecord(table), paramBase);
    }

    // The records of `table` for which the condition holds, in row order.
    std::vector<oid_t> select(const dbCompiledQuery& query, dbTableDescriptor& table) {
        std::vector<oid_t> out;
        for (oid_t o : rows(table)) {
            if (holds(query, table, o)) out.push_back(o);
        }
        return out;
    }

    unsigned char* bytes(oid_t oid) { return reinterpret_cast<unsigned char*>(db.getRow(oid)); }

    SpaceDb db;

private:
    std::vector<std::pair<dbTableDescriptor*, oid_t>> tables;
};

}  // namespace orvex::testing
