// The Metatable's own table record, written into every new file (see layout.h).
//
// The Metatable is the table whose rows are the stored table records; its own record describes the fields
// of dbTable and dbField in the stored table record format. Its bytes are fixed: every new file holds the
// same 1,041 bytes at handle 1.
#include "layout.h"

#include <cstring>
#include <iterator>

namespace orvex {

namespace {

// Stored type codes used by the Metatable's fields.
enum : int32_t { typeInt4 = 3, typeString = 7, typeReference = 8, typeArray = 9, typeStructure = 19 };

struct MetaField {
    const char* name;
    int32_t type;
    int32_t size;
    int32_t offset;
};

const MetaField metaFields[] = {
    {"name", typeString, 8, offsetof(dbTable, name)},
    {"fields", typeArray, 8, offsetof(dbTable, fields)},
    {"fields[]", typeStructure, sizeof(dbField), 0},
    {"fields[].name", typeString, 8, offsetof(dbField, name)},
    {"fields[].tableName", typeString, 8, offsetof(dbField, tableName)},
    {"fields[].inverse", typeString, 8, offsetof(dbField, inverse)},
    {"fields[].type", typeInt4, 4, offsetof(dbField, type)},
    {"fields[].offset", typeInt4, 4, offsetof(dbField, offset)},
    {"fields[].size", typeInt4, 4, offsetof(dbField, size)},
    {"fields[].hashTable", typeReference, 4, offsetof(dbField, hashTable)},
    {"fields[].tTree", typeReference, 4, offsetof(dbField, tTree)},
    {"fixedSize", typeInt4, 4, offsetof(dbTable, fixedSize)},
    {"nRows", typeInt4, 4, offsetof(dbTable, nRows)},
    {"nColumns", typeInt4, 4, offsetof(dbTable, nColumns)},
    {"firstRow", typeReference, 4, offsetof(dbTable, firstRow)},
    {"lastRow", typeReference, 4, offsetof(dbTable, lastRow)},
    {"count", typeInt4, 4, offsetof(dbTable, count)},
};
constexpr int32_t metaFieldCount = int32_t(std::size(metaFields));
constexpr int32_t metaColumnCount = 5;  // name, fields, fixedSize, nRows, nColumns: as every file has them
const char metaTableName[] = "Metatable";

}  // namespace

void dbWriteMetaTableRecord(void* buffer) {
    char* rec = static_cast<char*>(buffer);
    std::memset(rec, 0, dbMetaTableRecordSize);
    uint32_t pos = sizeof(dbTable) + metaFieldCount * sizeof(dbField);  // 800: the texts start here

    dbTable table{};
    table.size = dbMetaTableRecordSize;
    table.name = {uint32_t(sizeof metaTableName), pos};
    table.fields = {uint32_t(metaFieldCount), uint32_t(sizeof(dbTable))};
    table.fixedSize = sizeof(dbTable);
    table.nColumns = metaColumnCount;
    std::memcpy(rec + pos, metaTableName, sizeof metaTableName);
    pos += sizeof metaTableName;

    for (int32_t i = 0; i < metaFieldCount; i++) {
        const uint32_t entryStart = sizeof(dbTable) + uint32_t(i) * sizeof(dbField);
        dbField f{};
        const uint32_t nameLen = uint32_t(std::strlen(metaFields[i].name)) + 1;
        f.name = {nameLen, pos - entryStart};
        std::memcpy(rec + pos, metaFields[i].name, nameLen);
        pos += nameLen;
        f.tableName = {1, pos - entryStart};
        rec[pos++] = '\0';
        f.inverse = {1, pos - entryStart};
        rec[pos++] = '\0';
        f.type = metaFields[i].type;
        f.size = metaFields[i].size;
        f.offset = metaFields[i].offset;
        std::memcpy(rec + entryStart, &f, sizeof f);
    }
    std::memcpy(rec, &table, sizeof table);
    // pos == dbMetaTableRecordSize here; the table test checks the bytes.
}

}  // namespace orvex
