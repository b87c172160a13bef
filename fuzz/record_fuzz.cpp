// Fuzz target: stored records and stored table records that may be damaged in any way.
//
// The first byte chooses what the rest is: (0) a stored record to unpack; (1) patches (offset, byte) applied to
// a valid record, which is then unpacked and converted to a newer record type; (2) a stored table record
// compared and matched with a table. Every input must be accepted or refused with a dbException; anything else
// (a crash, a read outside the input, a conversion writing other than it announced) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orvex.h"

using namespace orvex;

namespace {

// Damaged bytes are run through unpacking, conversion to a newer layout and schema matching. The
// fixture packs one valid OldRecord and matches a NewRecord descriptor against the old table's
// stored schema, which has to happen before a conversion. The entry point copies the valid record
// for each input and patches the copy, so the shared state stays as built. A dbException ends a
// case quietly, while a size mismatch in convertToNew aborts.
struct Item {
    int32_t x;
    ORVEX_DESCRIBE(Item, ORVEX_FIELD(x))
};

// Nested in both record types, so its label is a string inside a structure and not at the top
// level.
struct Part {
    int16_t n;
    char* label;
    ORVEX_DESCRIBE(Part, ORVEX_FIELD(n), ORVEX_FIELD(label))
};

struct OldRecord {
    int32_t id;
    char* name;
    char16_t* wide;
    dbArray<dbReference<Item>> items;
    std::string text;
    Part part;
    double amount;
    ORVEX_DESCRIBE(OldRecord, ORVEX_FIELD(id), ORVEX_FIELD(name), ORVEX_FIELD(wide), ORVEX_FIELD(items),
                   ORVEX_FIELD(text), ORVEX_FIELD(part), ORVEX_FIELD(amount))
};

// Has OldRecord's field names with other types: id goes from int32_t to double, amount from double
// to int16_t, and name, wide and text swap character width. items and part keep their types, and
// added has no counterpart.
struct NewRecord {
    int8_t added;
    double id;
    char16_t* name;
    char* wide;
    dbArray<dbReference<Item>> items;
    std::u16string text;
    Part part;
    int16_t amount;
    ORVEX_DESCRIBE(NewRecord, ORVEX_FIELD(added), ORVEX_FIELD(id), ORVEX_FIELD(name), ORVEX_FIELD(wide),
                   ORVEX_FIELD(items), ORVEX_FIELD(text), ORVEX_FIELD(part), ORVEX_FIELD(amount))
};

// Gives both record types the table name "Record", so their descriptors stand for two versions of
// one table.
template <class T>
struct Named : dbTableDescriptor {
    Named() : dbTableDescriptor("Record", nullptr, sizeof(T), &T::describeFields) {}
};

struct Fixture {
    Named<OldRecord> oldTable;
    std::vector<unsigned char> valid;
    std::vector<unsigned char> stored;
    std::unique_ptr<Named<NewRecord>> newTable;  // matched against the old table's stored schema

    Fixture() {
        OldRecord r{};
        r.id = 7;
        r.name = const_cast<char*>("\xA4\xA4\xA4\xE5 name");
        r.wide = const_cast<char16_t*>(u"wide \u4E2D");
        static dbReference<Item> oids[3] = {8200, 8201, 8202};
        dbArray<dbReference<Item>>::resize(&r.items, oids, 3);
        r.text = "std text";
        r.part.n = -4;
        r.part.label = const_cast<char*>("part");
        r.amount = 12.5;
        size_t size = dbFieldDescriptor::packedSize(oldTable.fieldList, &r, oldTable.fixedSize);
        valid.assign(size, 0);
        // The record starts with its own total size in four bytes, written here before packRecord
        // fills in the fields.
        uint32_t header = uint32_t(size);
        std::memcpy(valid.data(), &header, 4);
        dbFieldDescriptor::packRecord(oldTable.fieldList, valid.data(), &r, oldTable.fixedSize,
                                      dbFieldDescriptor::packUpdate);
        stored.assign(52 + 44 * size_t(oldTable.fieldCount) + oldTable.tableRecordSize(), 0);
        oldTable.writeTableRecord(stored.data());
        // matchStoredSchema takes writable bytes, so it gets a copy and stored keeps what
        // writeTableRecord produced.
        std::vector<unsigned char> schema = stored;
        newTable = std::make_unique<Named<NewRecord>>();
        newTable->matchStoredSchema(schema.data(), schema.size(), true, false);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

// The unpacked values are thrown away; what counts is that reading stays within record.size() or
// throws.
void unpackOld(const std::vector<unsigned char>& record) {
    OldRecord out{};
    dbFieldDescriptor::unpackRecord(fixture().oldTable.fieldList, &out, record.data(), record.size());
}

// Works in two passes over the same bytes: convertedSize announces a length, then
// convertStoredRecord fills a buffer of exactly that length, and the result must unpack as a
// NewRecord.
void convertToNew(const std::vector<unsigned char>& record) {
    Named<NewRecord>& newTable = *fixture().newTable;
    size_t size = dbFieldDescriptor::convertedSize(newTable.fieldList, record.data(), record.size(), newTable.fixedSize);
    // A damaged length can announce a huge result; above 16 MiB the case is dropped instead of
    // allocated.
    if (size > (1u << 24)) return;
    std::vector<unsigned char> fresh(size, 0);
    size_t end = dbFieldDescriptor::convertStoredRecord(newTable.fieldList, fresh.data(), record.data(), record.size(),
                                                        newTable.fixedSize);
    // Aborts instead of throwing, since the caller's catch would swallow a dbException.
    if (end != size) std::abort();
    NewRecord out{};
    dbFieldDescriptor::unpackRecord(newTable.fieldList, &out, fresh.data(), fresh.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 3;
    data += 1;
    size -= 1;
    try {
        if (mode == 0) {
            // A heap copy of the exact size lets a sanitizer notice a read just past the end.
            std::vector<unsigned char> record(data, data + size);
            unpackOld(record);
        } else if (mode == 1) {
            std::vector<unsigned char> record = fixture().valid;
            for (size_t i = 0; i + 2 < size; i += 3) {
                // Each patch is two offset bytes, high first, and a mask: 01 02 FF flips all bits
                // of byte 258, taken modulo the record size. A zero mask changes nothing.
                size_t at = (size_t(data[i]) << 8 | data[i + 1]) % record.size();
                record[at] ^= data[i + 2];
            }
            // One byte left over after the patches shortens the record by its value modulo the
            // size, so at least one byte remains: 10 cuts a 100-byte record to 90.
            if (size % 3 == 1) record.resize(record.size() - data[size - 1] % record.size());
            // Caught here so that a record refused by unpacking is still tried in the conversion.
            try {
                unpackOld(record);
            } catch (const dbException&) {
            }
            convertToNew(record);
        } else {
            std::vector<unsigned char> table(data, data + size);
            // A fresh descriptor for each input keeps a match with damaged data away from the
            // fixture's tables.
            Named<OldRecord> probe;
            std::vector<unsigned char> copy = table;
            try {
                probe.sameAsStored(table.data(), table.size());
            } catch (const dbException&) {
            }
            // The last flag follows the parity of the input length, so both of its values are
            // exercised.
            probe.matchStoredSchema(copy.data(), copy.size(), true, (size & 1) != 0);
        }
    } catch (const dbException&) {
    }
    return 0;
}
