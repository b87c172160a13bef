// Stored table records and schema conversion: the writer, comparison with the stored schema, matching of
// changed fields with their index objects, and the conversion of every kind of stored value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "books_records.h"
#include "support/wide_text.h"

using namespace orvex;

namespace {

// The value is copied out with memcpy because a field inside a byte record need not be aligned for
// T. Nothing checks the bounds, so `at + sizeof(T)` must lie within the record.
template <class T>
T word(const std::vector<unsigned char>& r, size_t at) {
    T value;
    std::memcpy(&value, r.data() + at, sizeof value);
    return value;
}

// A table record is a 52-byte fixed part, one 44-byte entry for each counted field, and then the
// texts, whose length tableRecordSize() gives. Seven fields put the texts at 52 + 44 * 7 = 360.
// The 0xEE filling makes a byte the writer leaves out visible to the comparisons. The 12-byte
// header is filled in here because writeTableRecord does not touch it.
std::vector<unsigned char> tableRecord(const dbTableDescriptor& table) {
    size_t size = 52 + 44 * size_t(table.fieldCount) + table.tableRecordSize();
    std::vector<unsigned char> record(size, 0xEE);
    uint32_t header[3] = {uint32_t(size), 0, 0};
    std::memcpy(record.data(), header, 12);
    table.writeTableRecord(record.data());
    return record;
}

// A text is described by a pair of words, its count and then its offset, which is why 4 is added
// to `pairAt`. The offset counts from `base`: the record's start for the table name, the entry's
// own start for the texts of a field.
const char* text(const std::vector<unsigned char>& r, size_t base, size_t pairAt) {
    return reinterpret_cast<const char*>(r.data() + base + word<uint32_t>(r, base + pairAt + 4));
}

// Builds the stored form of an object: packedSize measures it with its variable-length parts, then
// packRecord fills a zeroed buffer of that size. The first word carries the record's size, as in
// every record built here.
template <class T>
std::vector<unsigned char> pack(dbTableDescriptor& table, T& object) {
    size_t size = dbFieldDescriptor::packedSize(table.fieldList, &object, table.fixedSize);
    std::vector<unsigned char> record(size, 0);
    uint32_t header = uint32_t(size);
    std::memcpy(record.data(), &header, 4);
    dbFieldDescriptor::packRecord(table.fieldList, record.data(), &object, table.fixedSize,
                                  dbFieldDescriptor::packUpdate);
    return record;
}

// A record of the old table converted to the new one: the size announced equals the bytes written.
std::vector<unsigned char> convert(dbTableDescriptor& table, const std::vector<unsigned char>& old) {
    // The table must have been through matchStoredSchema first, since that call notes in each
    // field the old type, offset and size the conversion reads from. Both calls must be given the
    // same old record and fixed size, or the announced size means nothing.
    size_t size = dbFieldDescriptor::convertedSize(table.fieldList, old.data(), old.size(), table.fixedSize);
    // The 16 extra bytes are a guard zone behind the announced size. They must still hold 0xEE
    // afterwards, so a conversion that runs over is caught as a failed expectation instead of
    // damaging the heap.
    std::vector<unsigned char> record(size + 16, 0xEE);
    uint32_t header = uint32_t(size);
    std::memcpy(record.data(), &header, 4);
    size_t end = dbFieldDescriptor::convertStoredRecord(table.fieldList, record.data(), old.data(), old.size(),
                                                        table.fixedSize);
    EXPECT_EQ(end, size);
    for (size_t i = size; i < record.size(); i++) EXPECT_EQ(record[i], 0xEE) << "written past the announced size";
    record.resize(size);
    return record;
}

template <class T>
struct One {
    T v;
    ORVEX_DESCRIBE(One, ORVEX_FIELD(v))
};

// A table of record type T under a name of the test's choosing, so that two versions of a type share a table.
template <class T>
struct Named : dbTableDescriptor {
    explicit Named(const char* name = "Conv") : dbTableDescriptor(name, nullptr, sizeof(T), &T::describeFields) {}
};

// Stores `in` under the record type From, then converts the record for a program whose type is To and unpacks
// it into `out`; returns the converted record, which `out` may point into.
template <class From, class To>
std::vector<unsigned char> reconvert(From& in, To& out) {
    std::vector<unsigned char> stored, record;
    {
        // The inner scope ends the old descriptor's life before the new one is made, because both
        // carry the same table name. Only the two byte vectors survive it, much as a file outlives
        // the program that wrote it.
        Named<From> before;
        record = pack(before, in);
        stored = tableRecord(before);
    }
    Named<To> after;
    // Both permissions are off, so a removed field or an unconvertible type throws here, before
    // any record is converted. Matching may also write into `stored`, which is why it is handed a
    // buffer of its own.
    after.matchStoredSchema(stored.data(), stored.size(), false, false);
    std::vector<unsigned char> fresh = convert(after, record);
    dbFieldDescriptor::unpackRecord(after.fieldList, &out, fresh.data(), fresh.size());
    // Returning the vector moves or elides it, so its heap buffer stays where it is and pointers
    // that unpacking put into `out` remain good. They last only as long as the caller keeps the
    // result.
    return fresh;
}

// A value stored as a field of type From, read through a program whose field is a To.
template <class From, class To>
To converted(From value) {
    One<From> in{value};
    One<To> out{};
    // The converted record is dropped at once, so this helper suits only values held in the object
    // itself. A text pointer returned this way would point into freed memory; the text tests keep
    // the record instead.
    reconvert(in, out);
    return out.v;
}

// Whether matching a stored From field against a To field is refused with error 17.
template <class From, class To>
bool refused() {
    std::vector<unsigned char> stored;
    {
        Named<One<From>> before;
        stored = tableRecord(before);
    }
    Named<One<To>> after;
    std::vector<unsigned char> copy = stored;
    // This match stands outside the try block, so a throw here fails the test instead of counting
    // as a refusal. It works on a copy because matching can change the record, and the match below
    // needs the stored one intact.
    after.matchStoredSchema(copy.data(), copy.size(), true, true);  // an empty table takes any change
    try {
        after.matchStoredSchema(stored.data(), stored.size(), false, false);
        return false;
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbIncompatibleSchemaChange);
        EXPECT_STREQ(e.what(), "Incompatible schema change");
        return true;
    }
}

}  // namespace

TEST(SchemaTest, TableRecordOfTheVoucherHeader) {
    // The Voucher table is declared beside the ledger because the `vouchers[]` entry is expected
    // to carry its name.
    dbTypedTable<books::Voucher> voucher;
    dbTypedTable<books::GeneralLedger> ledger;
    ledger.counter = 17;
    // The tree belongs to the component `stamp`, not to the structure around it. Below,
    // `transDate` must therefore show 0 and `transDate.stamp` 8300, although both carry the
    // TREE_INDEX flag.
    ledger.findFieldByName("transDate")->componentList->tTree = 8300;
    std::vector<unsigned char> r = tableRecord(ledger);

    EXPECT_EQ(ledger.tableRecordSize(), r.size() - 52 - 44 * 7);
    EXPECT_STREQ(text(r, 0, 12), "GeneralLedger");
    // Counts include the terminator: 13 characters and one zero byte make 14.
    EXPECT_EQ(word<uint32_t>(r, 12), 14u);
    EXPECT_EQ(word<uint32_t>(r, 16), 52u + 44 * 7);  // the name follows the entries
    // Nested descriptors have entries of their own: five columns plus `vouchers[]` and
    // `transDate.stamp` give seven. The column count further down stays at 5.
    EXPECT_EQ(word<uint32_t>(r, 20), 7u);
    EXPECT_EQ(word<uint32_t>(r, 24), 52u);
    // The last stored value, `transDate.stamp`, takes 8 bytes at offset 40, so the fixed part ends
    // at 48. The size of 16 entered for `transDate` itself does not count towards it.
    EXPECT_EQ(word<int32_t>(r, 28), 48);  // fixed size
    EXPECT_EQ(word<int32_t>(r, 32), 0);   // nRows
    EXPECT_EQ(word<int32_t>(r, 36), 5);   // nColumns
    EXPECT_EQ(word<uint32_t>(r, 40), 0u);
    EXPECT_EQ(word<uint32_t>(r, 44), 0u);
    EXPECT_EQ(word<int32_t>(r, 48), 17);  // the counter
    EXPECT_EQ(word<uint32_t>(r, 0), uint32_t(r.size()));  // the header is left as it was

    // One expected entry per field. `typeWord` is read as a single 32-bit word with the type in
    // its low byte and the index flags from bit 8 upwards, hence the shifts in the table.
    struct Entry {
        const char* name;
        const char* table;
        const char* inverse;
        int typeWord, offset, size;
        uint32_t tTree;
    } expected[] = {
        {"id", "", "", 3, 12, 4, 0},
        {"remark", "", "", 23, 16, 8, 0},
        {"vouchers", "", "generalLedger", 9 | OWNER << 8, 24, 8, 0},
        {"vouchers[]", "Voucher", "", 8, 0, 4, 0},
        {"type", "", "", 1, 32, 1, 0},
        {"transDate", "", "", 19 | TREE_INDEX << 8, 40, 16, 0},
        {"transDate.stamp", "", "", 6 | TREE_INDEX << 8, 40, 8, 8300},
    };
    // Runs along the texts to prove that they are packed without gaps. It starts behind the table
    // name at 360 + 14 = 374; the texts of `id` take 3 + 1 + 1 bytes, so those of `vouchers` would
    // follow `remark`, which begins at 379.
    size_t textAt = 52 + 44 * 7 + 14;
    for (size_t i = 0; i < 7; i++) {
        const Entry& e = expected[i];
        size_t at = 52 + 44 * i;
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(text(r, at, 0), e.name);
        EXPECT_EQ(at + word<uint32_t>(r, at + 4), textAt);  // texts in entry order, offsets from the entry
        textAt += std::strlen(e.name) + 1;
        EXPECT_STREQ(text(r, at, 8), e.table);
        textAt += std::strlen(e.table) + 1;
        EXPECT_STREQ(text(r, at, 16), e.inverse);
        textAt += std::strlen(e.inverse) + 1;
        EXPECT_EQ(word<int32_t>(r, at + 24), e.typeWord);
        EXPECT_EQ(word<int32_t>(r, at + 28), e.offset);
        EXPECT_EQ(word<int32_t>(r, at + 32), e.size);
        EXPECT_EQ(word<uint32_t>(r, at + 36), 0u);
        EXPECT_EQ(word<uint32_t>(r, at + 40), e.tTree);
    }
    // The last terminator must be the record's last byte, so tableRecordSize() neither reserves
    // too much nor too little.
    EXPECT_EQ(textAt, r.size());
}

TEST(SchemaTest, SameAsStoredTakesCounterAndIndexes) {
    std::vector<unsigned char> stored;
    {
        // This descriptor is gone before the next one is made, so the counter 3 and the tree 9100
        // seen later can only have come out of the record.
        dbTypedTable<books::YearEnd> closing;
        closing.counter = 3;
        closing.findFieldByName("transDate")->componentList->tTree = 9100;
        stored = tableRecord(closing);
    }
    dbTypedTable<books::YearEnd> closing;
    EXPECT_TRUE(closing.sameAsStored(stored.data(), stored.size()));
    EXPECT_EQ(closing.counter, 3);
    EXPECT_EQ(closing.findFieldByName("transDate")->componentList->tTree, 9100u);

    // The Metatable's record, as every file holds it, matches the Metatable's descriptor.
    std::vector<unsigned char> meta(dbMetaTableRecordSize);
    dbWriteMetaTableRecord(meta.data());
    EXPECT_TRUE(dbTableDescriptor::metaTable().sameAsStored(meta.data(), meta.size()));
    EXPECT_EQ(tableRecord(dbTableDescriptor::metaTable()), meta);
}

namespace {

// The three versions differ in one respect each time: KeyV2 drops `gone` and moves `k` behind a
// new field, while KeyV3 keeps both names but turns `k` into a double.
struct KeyV1 {
    int32_t k;
    int32_t gone;
    ORVEX_DESCRIBE(KeyV1, ORVEX_KEY(k, TREE_INDEX), ORVEX_FIELD(gone))
};
struct KeyV2 {
    int32_t extra;
    int32_t k;
    ORVEX_DESCRIBE(KeyV2, ORVEX_FIELD(extra), ORVEX_KEY(k, TREE_INDEX))
};
struct KeyV3 {
    double k;
    int32_t gone;
    ORVEX_DESCRIBE(KeyV3, ORVEX_KEY(k, TREE_INDEX), ORVEX_FIELD(gone))
};

}  // namespace

TEST(SchemaTest, MatchingHandsOverIndexesAndGuardsRemovedFields) {
    std::vector<unsigned char> stored;
    {
        struct KeyTable : dbTableDescriptor {
            KeyTable() : dbTableDescriptor("Keyed", nullptr, sizeof(KeyV1), &KeyV1::describeFields) {}
        } v1;
        v1.findFieldByName("k")->tTree = 7700;
        stored = tableRecord(v1);
    }
    const size_t kEntry = 52;  // k is the first entry
    {
        struct KeyTable : dbTableDescriptor {
            KeyTable() : dbTableDescriptor("Keyed", nullptr, sizeof(KeyV2), &KeyV2::describeFields) {}
        } v2;
        // Every attempt gets a fresh copy, because a successful match clears the tree number in
        // the record it is given. Reusing one would let an earlier attempt decide the result of a
        // later one.
        std::vector<unsigned char> copy = stored;
        EXPECT_FALSE(v2.sameAsStored(copy.data(), copy.size()));
        // `gone` is no longer described: refused unless removal is allowed
        try {
            v2.matchStoredSchema(copy.data(), copy.size(), false, false);
            ADD_FAILURE() << "a removed field was accepted";
        } catch (const dbException& e) {
            EXPECT_EQ(e.getErrCode(), 0);
        }
        copy = stored;
        // False does not mean refusal, which would be an exception. With removal allowed the match
        // goes through, and the old layout is then found in the fields.
        EXPECT_FALSE(v2.matchStoredSchema(copy.data(), copy.size(), true, false));
        dbFieldDescriptor* k = v2.findFieldByName("k");
        EXPECT_EQ(k->tTree, 7700u);  // same type: the tree moves to the field
        // The number is taken out of the stored entry once the field owns it, so a tree has one
        // holder at a time. For an entry at 52 the word lies at 52 + 40 = 92.
        EXPECT_EQ(word<uint32_t>(copy, kEntry + 40), 0u);
        EXPECT_EQ(k->oldType, dbField::tpInt4);
        // In the old record `k` came directly after the 12-byte header. Its place in KeyV2 is
        // behind `extra`, so conversion must read from the old offset and not from the field's
        // current one.
        EXPECT_EQ(k->oldOffset, 12);
        EXPECT_EQ(k->oldSize, 4);
        EXPECT_EQ(v2.findFieldByName("extra")->oldType, dbField::tpUndefined);
        // The flag is cleared by hand so that its return can only be the work of
        // markPresentIndexes, which finds the tree number 7700 in the field.
        k->indexFlags &= ~TREE_INDEX;
        v2.markPresentIndexes();
        EXPECT_TRUE(k->indexFlags & TREE_INDEX);
    }
    {
        // A changed type converts but keeps no index object: the stored one stays for the loader to drop.
        struct KeyTable : dbTableDescriptor {
            KeyTable() : dbTableDescriptor("Keyed", nullptr, sizeof(KeyV3), &KeyV3::describeFields) {}
        } v3;
        std::vector<unsigned char> copy = stored;
        EXPECT_FALSE(v3.matchStoredSchema(copy.data(), copy.size(), false, false));
        EXPECT_EQ(v3.findFieldByName("k")->tTree, 0u);
        EXPECT_EQ(word<uint32_t>(copy, kEntry + 40), 7700u);
    }
}

TEST(SchemaTest, DamagedTableRecordsAreRefused) {
    dbTypedTable<books::Voucher> voucher;
    const std::vector<unsigned char> good = tableRecord(voucher);
    // Each pair is a byte offset and the word written there. The large values also catch checks
    // done in 32 bits: 0xFFFFFFF0 plus one entry of 44 bytes would wrap round to 28 and seem to
    // lie inside the record.
    const std::pair<size_t, uint32_t> damage[] = {
        {12, 1000},          // table name count past the end
        {20, 0x10000000},    // field count past the end
        {24, 0xFFFFFFF0},    // entries past the end
        {52 + 4, 100000},    // an entry's name past the end
        {52 + 8, 0},         // an empty count: no terminator
    };
    for (auto [at, value] : damage) {
        // Starting from the good record each time keeps the damages apart, so one case cannot be
        // refused because of another.
        std::vector<unsigned char> bad = good;
        std::memcpy(bad.data() + at, &value, 4);
        try {
            voucher.sameAsStored(bad.data(), bad.size());
            ADD_FAILURE() << "damage at " << at << " accepted";
        } catch (const dbException& e) {
            EXPECT_EQ(e.getErrCode(), dbDatabaseOpenError);
            // rfind with position 0 can match only at the start, so this asks whether the message
            // begins with the prefix; the detail after it is left open.
            EXPECT_EQ(std::string(e.what()).rfind("Database file was corrupted: ", 0), 0u);
        }
    }
    // Forty bytes do not even hold the 52-byte fixed part. The two permissions excuse changes of
    // schema, not a record cut short.
    EXPECT_THROW(voucher.matchStoredSchema(const_cast<unsigned char*>(good.data()), 40, true, true), dbException);
}

TEST(SchemaTest, ScalarConversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // bool
    EXPECT_EQ((converted<bool, bool>(true)), true);
    EXPECT_EQ((converted<bool, int8_t>(true)), 1);
    EXPECT_EQ((converted<bool, int16_t>(true)), 1);
    EXPECT_EQ((converted<bool, int32_t>(true)), 1);
    EXPECT_EQ((converted<bool, int64_t>(true)), 1);
    EXPECT_EQ((converted<bool, float>(true)), 1.0f);
    EXPECT_EQ((converted<bool, double>(false)), 0.0);
    // int1: sign-extended
    EXPECT_EQ((converted<int8_t, bool>(-5)), true);
    EXPECT_EQ((converted<int8_t, bool>(0)), false);
    EXPECT_EQ((converted<int8_t, int16_t>(-5)), -5);
    EXPECT_EQ((converted<int8_t, int32_t>(-5)), -5);
    EXPECT_EQ((converted<int8_t, int64_t>(-5)), -5);
    EXPECT_EQ((converted<int8_t, float>(-5)), -5.0f);
    EXPECT_EQ((converted<int8_t, double>(-128)), -128.0);
    // int2: wider to narrower keeps the low-order bits
    EXPECT_EQ((converted<int16_t, int8_t>(-300)), -44);
    EXPECT_EQ((converted<int16_t, int32_t>(-300)), -300);
    EXPECT_EQ((converted<int16_t, int64_t>(-300)), -300);
    EXPECT_EQ((converted<int16_t, double>(-300)), -300.0);
    // The low byte of 256 is zero, so the test for truth has to look at the whole value.
    EXPECT_EQ((converted<int16_t, bool>(256)), true);
    // int4
    EXPECT_EQ((converted<int32_t, int8_t>(70000)), 112);
    EXPECT_EQ((converted<int32_t, int16_t>(70000)), 4464);
    EXPECT_EQ((converted<int32_t, int16_t>(-70000)), -4464);
    EXPECT_EQ((converted<int32_t, int64_t>(-70000)), -70000);
    // 16777217 is 2^24 + 1, one more than a float can hold exactly, and rounds to the even
    // neighbour 16777216.
    EXPECT_EQ((converted<int32_t, float>(16777217)), 16777216.0f);
    EXPECT_EQ((converted<int32_t, double>(-70000)), -70000.0);
    EXPECT_EQ((converted<int32_t, bool>(0)), false);
    EXPECT_EQ((converted<int32_t, bool>(65536)), true);  // not cut to a byte first
    // int8
    EXPECT_EQ((converted<int64_t, int32_t>(0x100000005LL)), 5);
    // The smallest 64-bit value has only its top bit set, so its low 32 bits are zero.
    EXPECT_EQ((converted<int64_t, int32_t>(std::numeric_limits<int64_t>::min())), 0);
    EXPECT_EQ((converted<int64_t, int16_t>(0x100000005LL)), 5);
    EXPECT_EQ((converted<int64_t, int8_t>(-1)), -1);
    EXPECT_EQ((converted<int64_t, double>(4294967301LL)), 4294967301.0);
    EXPECT_EQ((converted<int64_t, bool>(0x100000000LL)), true);
    // real4
    EXPECT_EQ((converted<float, int32_t>(-2.5f)), -2);
    EXPECT_EQ((converted<float, double>(-2.5f)), -2.5);
    EXPECT_EQ((converted<float, bool>(0.25f)), true);
    // Real numbers are clamped where integers are cut: 1000 becomes 127 here, while keeping the
    // low byte would have given -24.
    EXPECT_EQ((converted<float, int8_t>(1000.0f)), 127);
    // real8: truncated toward zero; out of range and NaN are defined (clamped, NaN gives 0)
    EXPECT_EQ((converted<double, int8_t>(-2.7)), -2);
    EXPECT_EQ((converted<double, int16_t>(-2.7)), -2);
    EXPECT_EQ((converted<double, int32_t>(-2.7)), -2);
    EXPECT_EQ((converted<double, int64_t>(2.7)), 2);
    EXPECT_EQ((converted<double, float>(-2.7)), -2.7f);
    // Truth means "not equal to zero". Negative zero equals zero and is false; NaN equals nothing
    // and is therefore true, although it becomes 0 as an integer.
    EXPECT_EQ((converted<double, bool>(-0.0)), false);
    EXPECT_EQ((converted<double, bool>(0.4)), true);
    EXPECT_EQ((converted<double, int8_t>(1e20)), 127);
    EXPECT_EQ((converted<double, int16_t>(-1e20)), -32768);
    EXPECT_EQ((converted<double, int32_t>(1e20)), std::numeric_limits<int32_t>::max());
    EXPECT_EQ((converted<double, int64_t>(-1e20)), std::numeric_limits<int64_t>::min());
    EXPECT_EQ((converted<double, int64_t>(1e20)), std::numeric_limits<int64_t>::max());
    EXPECT_EQ((converted<double, int32_t>(nan)), 0);
    EXPECT_EQ((converted<double, int64_t>(nan)), 0);
    EXPECT_EQ((converted<double, bool>(nan)), true);
    EXPECT_TRUE(std::isnan(converted<double, float>(nan)));
    // Between real types there is no clamping: a value beyond the range of float becomes infinity.
    EXPECT_TRUE(std::isinf(converted<double, float>(1e300)));
}

namespace {

struct Target {
    int32_t x;
    ORVEX_DESCRIBE(Target, ORVEX_FIELD(x))
};
struct Elsewhere {
    int32_t x;
    ORVEX_DESCRIBE(Elsewhere, ORVEX_FIELD(x))
};
struct PartV1 {
    int16_t a;
    char* label;
    ORVEX_DESCRIBE(PartV1, ORVEX_FIELD(a), ORVEX_FIELD(label))
};
struct PartV2 {
    int8_t added;
    double a;
    char16_t* label;
    ORVEX_DESCRIBE(PartV2, ORVEX_FIELD(added), ORVEX_FIELD(a), ORVEX_FIELD(label))
};
struct Raw4 {
    unsigned char b[4];
    ORVEX_DESCRIBE(Raw4, ORVEX_FIELD(b))
};

using orvex::testing::wideAt;

}  // namespace

TEST(SchemaTest, TextReferenceArrayStructureRawAndNewFields) {
    dbTypedTable<Target> target;  // registered: references name it
    dbTypedTable<Elsewhere> elsewhere;

    // Texts of the same kind are copied (behind a field whose type changes, so that records are converted).
    struct TextsV1 {
        int8_t n;
        const char* s;
        const char16_t* w;
        ORVEX_DESCRIBE(TextsV1, ORVEX_FIELD(n), ORVEX_FIELD(s), ORVEX_FIELD(w))
    };
    struct TextsV2 {
        int32_t n;
        const char* s;
        const char16_t* w;
        ORVEX_DESCRIBE(TextsV2, ORVEX_FIELD(n), ORVEX_FIELD(s), ORVEX_FIELD(w))
    };
    TextsV1 texts{1, "it's", u"\u4E2D"};
    TextsV2 copied{};
    // The record must be held in a variable while `copied` is examined, because its text pointers
    // may lead into it.
    std::vector<unsigned char> kept = reconvert(texts, copied);
    EXPECT_STREQ(copied.s, "it's");
    EXPECT_EQ(wideAt(copied.w), u"\u4E2D");

    // A structure converts component by component; a component it did not have gets its default.
    One<PartV1> part{{-300, const_cast<char*>("\xA4\xA4")}};
    One<PartV2> newPart{};
    std::vector<unsigned char> keep = reconvert(part, newPart);
    EXPECT_EQ(newPart.v.added, 0);
    EXPECT_EQ(newPart.v.a, -300.0);
    EXPECT_EQ(wideAt(newPart.v.label), u"\u4E2D");

    // References, arrays of references, rectangles and raw bytes, behind a field whose type changes.
    struct Old {
        int8_t n;
        dbReference<Target> ref;
        dbArray<dbReference<Target>> refs;
        dbRectangle rect;
        unsigned char raw[6];
        ORVEX_DESCRIBE(Old, ORVEX_FIELD(n), ORVEX_FIELD(ref), ORVEX_FIELD(refs), ORVEX_FIELD(rect), ORVEX_FIELD(raw))
    };
    struct New {
        int64_t n;
        dbReference<Target> ref;
        dbArray<dbReference<Target>> refs;
        dbRectangle rect;
        unsigned char raw[4];
        ORVEX_DESCRIBE(New, ORVEX_FIELD(n), ORVEX_FIELD(ref), ORVEX_FIELD(refs), ORVEX_FIELD(rect), ORVEX_FIELD(raw))
    };
    Old old{};
    old.n = -3;
    old.ref = 8500;
    std::vector<dbReference<Target>> items = {8501, 8502, 8503};
    dbArray<dbReference<Target>>::resize(&old.refs, items.data(), items.size());
    old.rect.boundary[1] = -9;
    std::memcpy(old.raw, "abcdef", 6);
    New fresh{};
    // Assigning to `keep` releases the record of the structure case, which is harmless only
    // because its text has been compared already.
    keep = reconvert(old, fresh);
    EXPECT_EQ(fresh.n, -3);
    EXPECT_EQ(fresh.ref.getOid(), 8500u);
    ASSERT_EQ(fresh.refs.length(), 3u);
    EXPECT_EQ(fresh.refs[2].getOid(), 8503u);
    EXPECT_EQ(fresh.rect.boundary[1], -9);
    EXPECT_EQ(std::memcmp(fresh.raw, "abcd", 4), 0);  // the smaller size is copied
    Old back{};
    // The right side is evaluated in full before `keep` gives up its old buffer, so `fresh`, whose
    // array may lie in that buffer, can still be packed.
    keep = reconvert(fresh, back);
    EXPECT_EQ(std::memcmp(back.raw, "abcd\0\0", 6), 0);  // the rest is zero

    // Fields the stored table did not have: every type's default.
    struct Before {
        int32_t keep;
        ORVEX_DESCRIBE(Before, ORVEX_FIELD(keep))
    };
    struct After {
        int32_t keep;
        bool b;
        int8_t i1;
        int16_t i2;
        int64_t i8;
        float r4;
        double r8;
        char* s;
        char16_t* w;
        dbReference<Target> ref;
        dbArray<dbReference<Target>> refs;
        dbRectangle rect;
        unsigned char raw[3];
        One<double> inner;
        ORVEX_DESCRIBE(After, ORVEX_FIELD(keep), ORVEX_FIELD(b), ORVEX_FIELD(i1), ORVEX_FIELD(i2), ORVEX_FIELD(i8),
                       ORVEX_FIELD(r4), ORVEX_FIELD(r8), ORVEX_FIELD(s), ORVEX_FIELD(w), ORVEX_FIELD(ref),
                       ORVEX_FIELD(refs), ORVEX_FIELD(rect), ORVEX_FIELD(raw), ORVEX_FIELD(inner))
    };
    Before before{77};
    After after;
    // The pattern makes every default provable: a field that unpacking skipped would show 0x5A
    // bytes instead of zero.
    std::memset(static_cast<void*>(&after), 0x5A, sizeof after);
    // The fill has also overwritten the array object, so a new empty one is constructed in its
    // place. Without it, unpacking would meet an array whose members are garbage.
    new (&after.refs) dbArray<dbReference<Target>>();
    keep = reconvert(before, after);
    EXPECT_EQ(after.keep, 77);
    EXPECT_FALSE(after.b);
    EXPECT_EQ(after.i1, 0);
    EXPECT_EQ(after.i2, 0);
    EXPECT_EQ(after.i8, 0);
    EXPECT_EQ(after.r4, 0.0f);
    EXPECT_EQ(after.r8, 0.0);
    // A missing text becomes an empty string and not a null pointer, so programs can read it
    // without a check.
    EXPECT_STREQ(after.s, "");
    EXPECT_EQ(wideAt(after.w), u"");
    EXPECT_TRUE(after.ref.isNull());
    EXPECT_EQ(after.refs.length(), 0u);
    // The bitwise OR of the four values is zero only if each of them is zero.
    EXPECT_EQ(after.rect.boundary[0] | after.rect.boundary[1] | after.rect.boundary[2] | after.rect.boundary[3], 0);
    EXPECT_EQ(after.raw[0] | after.raw[1] | after.raw[2], 0);
    EXPECT_EQ(after.inner.v, 0.0);
}

TEST(SchemaTest, UnconvertibleTypesAreError17) {
    dbTypedTable<Target> target;
    dbTypedTable<Elsewhere> elsewhere;
    EXPECT_TRUE((refused<int32_t, const char*>()));
    EXPECT_TRUE((refused<const char*, int32_t>()));
    EXPECT_TRUE((refused<int32_t, dbReference<Target>>()));
    EXPECT_TRUE((refused<dbReference<Target>, int32_t>()));
    EXPECT_TRUE((refused<dbReference<Target>, dbReference<Elsewhere>>()));
    EXPECT_TRUE((refused<dbArray<dbReference<Target>>, int32_t>()));
    EXPECT_TRUE((refused<int32_t, dbArray<dbReference<Target>>>()));
    EXPECT_TRUE((refused<dbRectangle, int32_t>()));
    EXPECT_TRUE((refused<One<int32_t>, int32_t>()));
    EXPECT_TRUE((refused<std::byte[4], int32_t>()));
    EXPECT_TRUE((refused<const char16_t*, double>()));
    // The accepted pairs are the counter-check: they show that the helper does not simply report a
    // refusal for everything, and that reals, wide text and like-typed fields remain convertible.
    EXPECT_FALSE((refused<int32_t, double>()));
    EXPECT_FALSE((refused<const char*, const char16_t*>()));
    EXPECT_FALSE((refused<dbReference<Target>, dbReference<Target>>()));
    EXPECT_FALSE((refused<dbRectangle, dbRectangle>()));
    EXPECT_FALSE((refused<dbArray<dbReference<Target>>, dbArray<dbReference<Target>>>()));
    // the arrays match, but their elements refer to other tables
    EXPECT_TRUE((refused<dbArray<dbReference<Target>>, dbArray<dbReference<Elsewhere>>>()));
}

TEST(SchemaTest, TextConversionsGoThroughBig5) {
    auto narrowToWide = [](const char* text) {
        std::vector<unsigned char> stored, record;
        {
            dbTypedTable<One<const char*>> before;
            One<const char*> object{text};
            record = pack(before, object);
            stored = tableRecord(before);
        }
        dbTypedTable<One<const char16_t*>> after;
        after.matchStoredSchema(stored.data(), stored.size(), false, false);
        std::vector<unsigned char> fresh = convert(after, record);
        One<const char16_t*> out{};
        dbFieldDescriptor::unpackRecord(after.fieldList, &out, fresh.data(), fresh.size());
        return wideAt(out.v);
    };
    auto wideToNarrow = [](const char16_t* text) {
        std::vector<unsigned char> stored, record;
        {
            dbTypedTable<One<const char16_t*>> before;
            One<const char16_t*> object{text};
            record = pack(before, object);
            stored = tableRecord(before);
        }
        dbTypedTable<One<const char*>> after;
        after.matchStoredSchema(stored.data(), stored.size(), false, false);
        std::vector<unsigned char> fresh = convert(after, record);
        One<const char*> out{};
        dbFieldDescriptor::unpackRecord(after.fieldList, &out, fresh.data(), fresh.size());
        // `out.v` may point into `fresh`, which dies with this call, so the text is copied into a
        // string before returning.
        return std::string(out.v);
    };
    EXPECT_EQ(narrowToWide("\xA4\xA4\xA4\xE5 ok"), u"\u4E2D\u6587 ok");
    EXPECT_EQ(narrowToWide("\xC6\xA1"), u"\u30FE");  // the extension block, as the code page has it
    // 0xFF cannot begin a Big5 character, so it is replaced by a question mark and the text before
    // it is kept.
    EXPECT_EQ(narrowToWide("bad \xFF"), u"bad ?");
    EXPECT_EQ(narrowToWide(""), u"");
    EXPECT_EQ(wideToNarrow(u"\u4E2D\u6587 ok"), "\xA4\xA4\xA4\xE5 ok");
    EXPECT_EQ(wideToNarrow(u"caf\u00E9"), "caf?");  // no Big5 form
    // The character takes two UTF-16 units, a surrogate pair, yet yields one question mark: the
    // pair is replaced as a whole.
    EXPECT_EQ(wideToNarrow(u"\U0001F600"), "?");
}
