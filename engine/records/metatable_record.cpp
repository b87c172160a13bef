// The Metatable's own table record, written into every new file (see storage/layout.h).
//
// The Metatable is the table whose rows are the stored table records; its own record describes the fields
// of dbTable and dbField in the stored table record format, written by the table record writer from the
// Metatable's descriptor. Its bytes are fixed: every new file holds the same 1,041 bytes at handle 1.
#include "storage/layout.h"

#include <cstring>

#include "base/exception.h"
#include "records/descriptor.h"

namespace orvex {

void dbWriteMetaTableRecord(void* buffer) {
    unsigned char* record = static_cast<unsigned char*>(buffer);
    const dbTableDescriptor& meta = dbTableDescriptor::metaTable();
    const uint32_t size = uint32_t(sizeof(dbTable) + meta.fieldCount * sizeof(dbField) + meta.tableRecordSize());
    dbEnsure(size == dbMetaTableRecordSize);
    std::memset(record, 0, size);
    meta.writeTableRecord(record);
    dbRecord header{size, 0, 0};
    std::memcpy(record, &header, sizeof header);
}

}  // namespace orvex
