// The scan filter (see query/scan_filter.h).
//
// A scan spends most of its time per record, so the common condition of a table scan, a number field
// compared with a value, skips the evaluator's set-up (its state with the 8 KiB arena, the recursive walk, the
// value unions) and reads the field where it lies; a date's year or month compared with a number runs the
// method straight on the record. The comparisons below repeat the evaluator's own, NaN handling included, so
// that both roads give the same answer for every record.
#include "query/scan_filter.h"

#include <algorithm>

#include "base/unaligned.h"
#include "query/evaluator.h"
#include "records/descriptor.h"

namespace orvex {

namespace {

using unaligned::load;

bool isIntComparison(int cop) { return cop >= opIntEq && cop <= opIntBetween; }
bool isRealComparison(int cop) { return cop >= opRealEq && cop <= opRealBetween; }

bool isIntValue(const dbExprNode* n) {
    return n->cop == opIntConst || (n->cop >= opParamInt1 && n->cop <= opParamInt8);
}
bool isRealValue(const dbExprNode* n) {
    return n->cop == opRealConst || n->cop == opParamReal4 || n->cop == opParamReal8;
}

int64_t intValue(const dbExprNode* n, size_t paramBase) {
    if (n->cop == opIntConst) return n->ivalue;
    const unsigned char* p = static_cast<const unsigned char*>(n->param.ptr) + paramBase;
    switch (n->cop) {
        case opParamInt1: return load<int8_t>(p);
        case opParamInt2: return load<int16_t>(p);
        case opParamInt4: return load<int32_t>(p);
        default: return load<int64_t>(p);
    }
}

double realValue(const dbExprNode* n, size_t paramBase) {
    if (n->cop == opRealConst) return n->fvalue;
    const unsigned char* p = static_cast<const unsigned char*>(n->param.ptr) + paramBase;
    return n->cop == opParamReal4 ? double(load<float>(p)) : load<double>(p);
}

}  // namespace

dbScanFilter::dbScanFilter(const dbExprNode* condition, size_t base) : paramBase(base) {
    if (condition->cop == opVoid) {
        always = true;
        return;
    }
    // The ANDs in the evaluator's order: left operand first, the right one only when the left held.
    std::vector<const dbExprNode*> pending{condition};
    while (!pending.empty()) {
        const dbExprNode* n = pending.back();
        pending.pop_back();
        if (n->cop == opBoolAnd) {
            pending.push_back(n->operand[1]);
            pending.push_back(n->operand[0]);
            continue;
        }
        Term term;
        term.tree = n;
        term.direct = prepare(n, term);
        terms.push_back(term);
    }
}

bool dbScanFilter::prepare(const dbExprNode* n, Term& term) {
    const bool ints = isIntComparison(n->cop);
    if (!ints && !isRealComparison(n->cop)) return false;
    const dbExprNode* field = n->operand[0];
    switch (field->cop) {
        case opLoadSelfInt1: term.width = Width::int1; break;
        case opLoadSelfInt2: term.width = Width::int2; break;
        case opLoadSelfInt4: term.width = Width::int4; break;
        case opLoadSelfInt8: term.width = Width::int8; break;
        case opLoadSelfReal4: term.width = Width::real4; break;
        case opLoadSelfReal8: term.width = Width::real8; break;
        case opInvokeSelfInt1: term.width = Width::int1; break;
        case opInvokeSelfInt2: term.width = Width::int2; break;
        case opInvokeSelfInt4: term.width = Width::int4; break;
        case opInvokeSelfInt8: term.width = Width::int8; break;
        default: return false;
    }
    if (field->cop >= opInvokeSelfInt1 && field->cop <= opInvokeSelfInt8) {
        term.method = field->ref.field;
        if (term.method == nullptr) return false;
        // The stored components the evaluator checks before it runs the method: those before the first
        // method field of the structure.
        if (const dbFieldDescriptor* first = term.method->componentList; first != nullptr) {
            const dbFieldDescriptor* c = first;
            do {
                if (c->isMethod()) break;
                const uint64_t end = uint64_t(c->storedOffset) + uint64_t(c->storedSize);
                term.componentsEnd = std::max(term.componentsEnd, end);
                c = c->nextSibling;
            } while (c != first);
        }
    }
    const bool realField = term.width == Width::real4 || term.width == Width::real8;
    if (realField == ints) return false;  // a field of the other kind goes through a conversion node
    const int values = dbExprNode::nodeOperands[n->cop];
    for (int i = 1; i < values; i++) {
        if (ints ? !isIntValue(n->operand[i]) : !isRealValue(n->operand[i])) return false;
    }
    if (term.method == nullptr) term.offs = field->offs;
    term.cop = n->cop;
    return true;
}

size_t dbScanFilter::directTerms() const {
    size_t n = 0;
    while (n < terms.size() && terms[n].direct) n++;
    return n;
}

bool dbScanFilter::testDirect(const Term& t, const unsigned char* rec, size_t size, bool& holds) const {
    static constexpr uint8_t widths[] = {1, 2, 4, 8, 4, 8};
    const size_t width = widths[size_t(t.width)];
    alignas(16) unsigned char result[16] = {};
    const unsigned char* p = result;
    if (t.method != nullptr) {
        // A component outside the record, or a method without its trampoline: the evaluator reports it.
        if (t.componentsEnd > size || t.method->trampoline == nullptr) return false;
        t.method->trampoline->invoke(rec, result);
    } else {
        if (t.offs > size || width > size - t.offs) return false;  // the evaluator reports the damage
        p = rec + t.offs;
    }
    const dbExprNode* const* op = t.tree->operand;
    if (isIntComparison(t.cop)) {
        int64_t v;
        switch (t.width) {
            case Width::int1: v = load<int8_t>(p); break;
            case Width::int2: v = load<int16_t>(p); break;
            case Width::int4: v = load<int32_t>(p); break;
            default: v = load<int64_t>(p); break;
        }
        const int64_t b = intValue(op[1], paramBase);
        switch (t.cop) {
            case opIntEq: holds = v == b; break;
            case opIntNe: holds = v != b; break;
            case opIntGt: holds = v > b; break;
            case opIntGe: holds = v >= b; break;
            case opIntLt: holds = v < b; break;
            case opIntLe: holds = v <= b; break;
            default: holds = v >= b && v <= intValue(op[2], paramBase); break;  // opIntBetween
        }
        return true;
    }
    const double v = t.width == Width::real4 ? double(load<float>(p)) : load<double>(p);
    const double b = realValue(op[1], paramBase);
    switch (t.cop) {
        case opRealEq: holds = !(v < b) && !(v > b); break;
        case opRealNe: holds = v != b; break;
        case opRealGt: holds = v > b; break;
        case opRealGe: holds = v >= b; break;
        case opRealLt: holds = !(v >= b); break;
        case opRealLe: holds = !(v > b); break;
        default: holds = v >= b && !(v > realValue(op[2], paramBase)); break;  // opRealBetween
    }
    return true;
}

bool dbScanFilter::holds(dbDatabase* db, const unsigned char* rec, size_t size, oid_t oid,
                         const dbTable* table) const {
    if (always) return true;
    for (size_t i = 0; i < terms.size(); i++) {
        bool result;
        if (!terms[i].direct || !testDirect(terms[i], rec, size, result)) {
            return evaluateFrom(i, db, rec, oid, table);
        }
        if (!result) return false;
    }
    return true;
}

bool dbScanFilter::evaluateFrom(size_t first, dbDatabase* db, const unsigned char* rec, oid_t oid,
                                const dbTable* table) const {
    // One evaluation state for the rest of the record's terms, as the evaluator would use for the whole tree.
    dbInheritedAttribute attr(db, rec, oid, table, paramBase);
    for (size_t i = first; i < terms.size(); i++) {
        bool result;
        if (i == first || !terms[i].direct || !testDirect(terms[i], rec, attr.recordSize, result)) {
            result = dbConditionHolds(terms[i].tree, attr);
        }
        if (!result) return false;
    }
    return true;
}

}  // namespace orvex
