// dbScanFilter: a scan's condition prepared once for testing many records of one table.
//
// The condition is split at its ANDs into terms, kept in the order the evaluator runs them. A term that
// compares a fixed-size number field of the tested record (int1 to int8, real4, real8) with constants or
// bound variables of a number type is tested straight on the stored bytes, and so is one that compares an
// integer method field of a structure of the tested record (a date's year, say) with integer constants or
// variables: the method runs through its trampoline on the record, as the evaluator runs it. Any other term
// goes through the evaluator. The result, the order in which terms are tried and every error are the
// evaluator's own: a field that would leave its record is handed to the evaluator, which reports it. Bound
// variables are read for every record, as the evaluator reads them.
//
// A filter belongs to one scan on one thread; it only points into the compiled tree, which must outlive it.
// dbReadAhead, beside it, keeps such a walk's memory requests ahead of the record it tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "query/node.h"
#include "storage/layout.h"

namespace orvex {

class dbDatabase;
class dbFieldDescriptor;

class dbScanFilter {
public:
    // `condition` is the compiled condition (opVoid holds for every record); bound variables are read at
    // their address + paramBase.
    dbScanFilter(const dbExprNode* condition, size_t paramBase);

    // Whether the condition holds for record `oid` whose stored bytes are rec[0, size), of the table whose
    // stored table record is `table`. Raises as dbEvaluateCondition does.
    bool holds(dbDatabase* db, const unsigned char* rec, size_t size, oid_t oid, const dbTable* table) const;

    // How many leading terms are tested on the stored bytes (tests).
    size_t directTerms() const;

private:
    enum class Width : uint8_t { int1, int2, int4, int8, real4, real8 };
    struct Term {
        const dbExprNode* tree = nullptr;  // the term; evaluated whole when `direct` is false
        bool direct = false;
        Width width = Width::int4;
        uint32_t offs = 0;
        uint8_t cop = 0;  // the comparison's kind
        // A method field: its descriptor, and the end of its structure's stored components in the record,
        // which must lie inside it before the method runs. The field's width is the method's result's.
        const dbFieldDescriptor* method = nullptr;
        uint64_t componentsEnd = 0;
    };

    static bool prepare(const dbExprNode* node, Term& term);
    bool testDirect(const Term& term, const unsigned char* rec, size_t size, bool& holds) const;
    // The terms from `first` on, the first of them through the evaluator.
    bool evaluateFrom(size_t first, dbDatabase* db, const unsigned char* rec, oid_t oid,
                      const dbTable* table) const;

    std::vector<Term> terms;
    size_t paramBase;
    bool always = false;  // opVoid
};

// Records of a table filled in one go lie one after another in the file, with the records of other tables
// between them, so the row chain mostly moves forward through the file. A walk that waits for each record
// before it learns where the next one is would pay the memory's full latency per record; asking for the
// bytes ahead of the current record lets the next records arrive while this one is tested. Only a hint to
// the processor: an address that turns out not to be needed, or lies beyond the file, costs nothing more.
class dbReadAhead {
public:
    // Called with each record the walk reaches, before it is tested.
    void touch(const unsigned char* rec) {
        if (rec < from || rec > until) until = rec;  // a jump: start again from here
        from = rec;
        const unsigned char* end = rec + distance;
        while (until < end) {
            __builtin_prefetch(until);
            until += 64;
        }
    }

private:
    static constexpr size_t distance = 2048;  // measured: 1 to 4 KiB ahead all do well; 8 KiB less so
    const unsigned char* from = nullptr;
    const unsigned char* until = nullptr;
};

}  // namespace orvex
