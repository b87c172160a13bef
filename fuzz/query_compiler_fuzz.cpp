// libFuzzer target of the query compiler: the input is query text cut into pieces at 0x01 bytes, each cut
// followed by a bound variable whose kind the next byte chooses. Every input must either compile or fail with
// a syntax error (dbException code 1); a compiled condition is then evaluated on two stored records, where
// only the evaluator's own errors may come out. Sanitizers catch everything else.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orvex.h"
#include "query/compiler.h"
#include "query/evaluator.h"
#include "query_types.h"
#include "support/layout_maker.h"

using namespace orvex;
using qtest::Item;

namespace {

// One process-wide database holds a table record and two Item rows, and each input becomes a
// linked list of query elements compiled against that table. The fixture also owns the bound
// variables, so an element only points at a member that lives as long as the process. When
// compilation succeeds, the condition tree is run on both rows and then the order keys that carry
// an expression. The rows are read, not rebuilt, between inputs, so a finding depends on the input
// alone as long as evaluation leaves them unchanged.
struct Fixture {
    dbTypedTable<Item> items;
    testing::SpaceDb db{0, 4 * 1024 * 1024, 0};
    oid_t tableOid = 0;
    std::vector<oid_t> records;

    // Bound variables of every kind.
    bool vBool = true;
    int8_t vInt1 = -5;
    int16_t vInt2 = 300;
    int32_t vInt4 = 7;
    // 2 to the power 40 has 32 zero low bits, so a value narrowed to int32_t on its way would turn
    // into 0. The second entry of int8s holds the same number, so the two can match.
    int64_t vInt8 = int64_t(1) << 40;
    float vReal4 = 1.5f;
    double vReal8 = 2.25;
    char vString[4] = "abc";
    const char* vStringPtr = "xyz";
    char16_t vWString[3] = u"wz";
    // Stays null for the whole run, so a qVarWStringPtr variable hands over the address of a null
    // pointer.
    const char16_t* vWStringPtr = nullptr;
    dbReference<Item> vRef;
    dbRectangle vRect;
    dbRectangle* vRectPtr = &vRect;
    dbArray<dbReference<Item>> vRefArray;
    dbArray<dbReference<Item>>* vRefArrayPtr = &vRefArray;
    dbAnyArray vInt4Array, vInt8Array;
    dbAnyArray* vInt4ArrayPtr = &vInt4Array;
    dbAnyArray* vInt8ArrayPtr = &vInt8Array;
    int32_t int4s[3] = {1, 7, -3};
    int64_t int8s[2] = {5, int64_t(1) << 40};
    unsigned char vRaw[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    unsigned char* vRawPtr = vRaw;
    std::string vStd = "abc";
    std::u16string vStdW = u"abc";

    // The order matters: the table record comes first, then the rows, the second of which refers
    // to the first, and last the table's row links, since the row ids are known only then.
    Fixture() {
        const size_t size = sizeof(dbTable) + sizeof(dbField) * size_t(items.fieldCount) + items.tableRecordSize();
        tableOid = db.newRecord(uint32_t(size), 0);
        unsigned char* rec = reinterpret_cast<unsigned char*>(db.getRow(tableOid));
        // The first four bytes are left as newRecord left them; only what follows is cleared
        // before the descriptor writes into it.
        std::memset(rec + 4, 0, size - 4);
        items.writeTableRecord(rec);
        for (int i = 0; i < 2; i++) {
            // Row 0 gets flag true, i4 7 and name "abc", equal to vBool, vInt4 and vString, so a
            // comparison with a bound variable can hold there and fail on row 1 (false, 8, "x%y").
            Item it{};
            it.flag = i == 0;
            it.i4 = 7 + i;
            it.r8 = 2.5;
            it.name = const_cast<char*>(i == 0 ? "abc" : "x%y");
            it.wname = const_cast<char16_t*>(u"\u4E2D\u6587");
            it.box.boundary[2] = 10;
            it.box.boundary[3] = 10;
            it.when.stamp = 45356.5;
            // Only the second row can refer to an existing one. Its two children are the same row,
            // which covers duplicates, while row 0 keeps an unset parent and no children.
            if (i == 1) {
                it.parent = dbReference<Item>(records[0]);
                dbArray<dbReference<Item>>::resize(&it.children, nullptr, 2);
                it.children.get()[0] = dbReference<Item>(records[0]);
                it.children.get()[1] = dbReference<Item>(records[0]);
            }
            // The size is needed before the row can be allocated; packedSize and packRecord must
            // get the same field list, item and fixed size to agree on it.
            const size_t recordSize = dbFieldDescriptor::packedSize(items.fieldList, &it, items.fixedSize);
            const oid_t oid = db.newRecord(uint32_t(recordSize), 0);
            unsigned char* r = reinterpret_cast<unsigned char*>(db.getRow(oid));
            std::memset(r + 4, 0, recordSize - 4);
            dbFieldDescriptor::packRecord(items.fieldList, r, &it, items.fixedSize, dbFieldDescriptor::packInsert);
            records.push_back(oid);
        }
        // Looked up again instead of reusing rec, which was taken before the two rows were
        // allocated.
        dbTable* t = reinterpret_cast<dbTable*>(db.getRow(tableOid));
        t->firstRow = records[0];
        t->lastRow = records[1];
        t->nRows = 2;
        vRef = dbReference<Item>(records[1]);
        dbArray<dbReference<Item>>::resize(&vRefArray, nullptr, 1);
        vRefArray.get()[0] = dbReference<Item>(records[0]);
        // The arrays borrow int4s and int8s, so each len must equal the element count of its
        // member.
        vInt4Array.len = 3, vInt4Array.items = int4s;
        vInt8Array.len = 2, vInt8Array.items = int8s;
    }

    // Returns the address in the form the kind asks for: the first element for inline strings and
    // raw data, the address of the pointer for the Ptr kinds. A kind without a case gets the
    // UTF-16 standard string.
    const void* variable(int kind) {
        switch (kind) {
            case dbQueryElement::qVarBool: return &vBool;
            case dbQueryElement::qVarInt1: return &vInt1;
            case dbQueryElement::qVarInt2: return &vInt2;
            case dbQueryElement::qVarInt4: return &vInt4;
            case dbQueryElement::qVarInt8: return &vInt8;
            case dbQueryElement::qVarReal4: return &vReal4;
            case dbQueryElement::qVarReal8: return &vReal8;
            case dbQueryElement::qVarString: return vString;
            case dbQueryElement::qVarStringPtr: return &vStringPtr;
            case dbQueryElement::qVarWString: return vWString;
            case dbQueryElement::qVarWStringPtr: return &vWStringPtr;
            case dbQueryElement::qVarReference: return &vRef;
            case dbQueryElement::qVarRectangle: return &vRect;
            case dbQueryElement::qVarRectanglePtr: return &vRectPtr;
            case dbQueryElement::qVarArrayOfRef: return &vRefArray;
            case dbQueryElement::qVarArrayOfInt4: return &vInt4Array;
            case dbQueryElement::qVarArrayOfInt8: return &vInt8Array;
            case dbQueryElement::qVarArrayOfRefPtr: return &vRefArrayPtr;
            case dbQueryElement::qVarArrayOfInt4Ptr: return &vInt4ArrayPtr;
            case dbQueryElement::qVarArrayOfInt8Ptr: return &vInt8ArrayPtr;
            case dbQueryElement::qVarRawData: return vRaw;
            case dbQueryElement::qVarRawDataPtr: return &vRawPtr;
            case dbQueryElement::qVarStdString: return &vStd;
            default: return &vStdW;
        }
    }
};

Fixture& fixture() {
    // Built on the first input and never deleted, so no destructor runs at exit.
    static Fixture* f = new Fixture();
    return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    std::vector<std::string> texts;
    std::vector<dbQueryElement> elements;
    // Elements keep c_str() pointers into these strings, and a reallocation could move short
    // strings that are stored inline. A cut uses up two bytes, so size + 1 entries are more than
    // enough.
    texts.reserve(size + 1);
    elements.reserve(2 * size + 2);
    std::string current;
    for (size_t i = 0; i < size; i++) {
        // A 0x01 in the last position has no kind byte after it and stays in the text as an
        // ordinary character.
        if (data[i] == 0x01 && i + 1 < size) {
            texts.push_back(current);
            current.clear();
            dbQueryElement text;
            text.ptr = texts.back().c_str();
            elements.push_back(text);
            dbQueryElement var;
            // Consumes the kind byte and maps it to 1 to 24: 0 gives 1, 24 gives 1 again, and 255
            // gives 16 (255 % 24 is 15).
            var.kind = uint8_t(1 + data[++i] % 24);
            var.ptr = f.variable(var.kind);
            var.table = var.kind == dbQueryElement::qVarReference ? &f.items : nullptr;
            elements.push_back(var);
        } else if (data[i] != 0) {
            // Zero bytes are dropped, because the piece is read as a C string and would end at the
            // first one.
            current.push_back(char(data[i]));
        }
    }
    // The final piece is added even when empty, so the list has at least one element and ends with
    // text.
    texts.push_back(current);
    dbQueryElement last;
    last.ptr = texts.back().c_str();
    elements.push_back(last);
    // Linked only after the last push_back, when the elements no longer move.
    for (size_t i = 0; i + 1 < elements.size(); i++) elements[i].next = &elements[i + 1];

    dbCompiledQuery query;
    try {
        if (!QueryCompiler::threadCompiler().compile(&f.items, query, elements.data())) return 0;
    } catch (const dbException& e) {
        if (e.getErrCode() != dbQueryError) __builtin_trap();
        return 0;
    }
    const dbTable* table = reinterpret_cast<const dbTable*>(f.db.getRow(f.tableOid));
    for (oid_t oid : f.records) {
        // One try for each record, so an error on the first row does not keep the second from
        // being evaluated.
        try {
            dbEvaluateCondition(&f.db, query.tree, oid, table);
        } catch (const dbException& e) {
            const int code = e.getErrCode();
            // Null references, and references of another table whose fields leave the record, are the data's.
            if (code != dbArithmeticError && code != dbIndexOutOfRangeError && code != dbNullReferenceError &&
                code != dbAccessToDeletedObject && code != dbAssertionFailed) {
                __builtin_trap();
            }
        }
    }
    for (dbOrderKey* key = query.order; key != nullptr; key = key->next) {
        if (key->expr == nullptr) continue;
        for (oid_t oid : f.records) {
            // Unlike in the condition loop, a dbException with whatever code is accepted here.
            try {
                size_t recordSize;
                const unsigned char* rec = dbExprEvaluator::recordOf(&f.db, oid, recordSize);
                dbInheritedAttribute attr(&f.db, rec, oid, table);
                dbEvalValue value;
                evaluateExpression(key->expr, attr, value);
            } catch (const dbException&) {
            }
        }
    }
    return 0;
}
