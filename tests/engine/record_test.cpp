// The stored record format: byte images, pack and unpack of every member type, changed keys, damaged records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "books_records.h"
#include "support/wide_text.h"

using namespace orvex;

namespace {

using orvex::testing::wideAt;

// Reads a value at any byte offset of a packed record. It copies the bytes instead of casting a
// pointer because a stored wide text may start at an odd offset, such as 29 below. There is no
// bounds check, so the caller keeps at + sizeof(T) within the record.
template <class T>
T word(const std::vector<unsigned char>& r, size_t at) {
    T value;
    std::memcpy(&value, r.data() + at, sizeof value);
    return value;
}

// Packs an object into a new record (header size set, links 0).
template <class T>
std::vector<unsigned char> pack(dbTableDescriptor& table, T& object,
                                dbFieldDescriptor::PackMode mode = dbFieldDescriptor::packInsert) {
    // packedSize starts from the fixed part and adds what this object's texts and arrays need, so
    // the buffer is exactly as long as packRecord should fill; the check of its end position below
    // depends on that.
    size_t size = dbFieldDescriptor::packedSize(table.fieldList, &object, table.fixedSize);
    // The filler is not zero, so a byte that packing fails to write, such as a text's terminator,
    // does not pass for a stored zero.
    std::vector<unsigned char> record(size, 0xEE);
    std::memset(record.data(), 0, 12);
    uint32_t header = uint32_t(size);
    std::memcpy(record.data(), &header, 4);
    size_t end = dbFieldDescriptor::packRecord(table.fieldList, record.data(), &object, table.fixedSize, mode);
    EXPECT_EQ(end, size) << "packed size and packing disagree";
    return record;
}

// Stored after the 12 byte header as the number at 12, the text's count and start at 16 and 20,
// and the real at 24, already a multiple of 8, so there is no padding.
struct Plain {
    int32_t number;
    char16_t* text;
    double amount;
    ORVEX_DESCRIBE(Plain, ORVEX_FIELD(number), ORVEX_FIELD(text), ORVEX_FIELD(amount))
};

// Two texts and nothing else: the fixed part is the header and two pairs of count and start, 12 +
// 8 + 8 = 28 bytes.
struct Texts {
    char* narrow;
    char16_t* wide;
    ORVEX_DESCRIBE(Texts, ORVEX_FIELD(narrow), ORVEX_FIELD(wide))
};

// A one byte member before a real8, so the stored structure needs padding inside it.
struct Inner {
    int8_t flag;
    double value;
    ORVEX_DESCRIBE(Inner, ORVEX_FIELD(flag), ORVEX_FIELD(value))
};

struct Everything {
    bool b;
    int8_t i1;
    int16_t i2;
    int32_t i4;
    int64_t i8;
    float r4;
    double r8;
    char* s;
    char16_t* w;
    std::string ss;
    std::u16string sw;
    dbReference<Plain> ref;
    dbArray<dbReference<Plain>> refs;
    dbRectangle rect;
    unsigned char raw[5];
    int16_t before;
    Inner inner;
    ORVEX_DESCRIBE(Everything, ORVEX_FIELD(b), ORVEX_FIELD(i1), ORVEX_FIELD(i2), ORVEX_FIELD(i4), ORVEX_FIELD(i8),
                   ORVEX_FIELD(r4), ORVEX_FIELD(r8), ORVEX_FIELD(s), ORVEX_FIELD(w), ORVEX_FIELD(ss), ORVEX_FIELD(sw),
                   ORVEX_FIELD(ref), ORVEX_FIELD(refs), ORVEX_FIELD(rect), ORVEX_FIELD(raw), ORVEX_FIELD(before),
                   ORVEX_FIELD(inner))
};

// Gives the members values that a wrong width, sign or conversion would change: negatives close to
// the limits of int2, int4 and int8, narrow text bytes with the high bit set, and wide characters
// outside ASCII. Reals are exact in binary, so the tests can compare them with ==.
void fill(Everything& e, std::vector<dbReference<Plain>>& storage) {
    e.b = true;
    e.i1 = -7;
    e.i2 = -30000;
    e.i4 = -2000000000;
    e.i8 = -9000000000000000000LL;
    e.r4 = 1.5f;
    e.r8 = -2.25;
    e.s = const_cast<char*>("\xA4\xA4\xA4\xE5 text");
    e.w = const_cast<char16_t*>(u"\u4E2D\u6587");
    e.ss = "std";
    e.sw = u"wide std";
    e.ref = dbReference<Plain>(8200);
    storage = {8201, 8202, 8203};
    // The array's elements come from the caller's vector, which the tests keep in scope beside the
    // object while they pack it.
    dbArray<dbReference<Plain>>::resize(&e.refs, storage.data(), storage.size());
    e.rect.boundary[0] = -1;
    e.rect.boundary[3] = 99;
    std::memcpy(e.raw, "\x01\x02\x03\x04\x05", 5);
    e.before = 12;
    e.inner.flag = 3;
    e.inner.value = 6.5;
}

}  // namespace

TEST(RecordTest, ByteImageOfIntWideStringAndReal) {
    dbTypedTable<Plain> table;
    Plain p{1234, const_cast<char16_t*>(u"ab"), 2.5};
    std::vector<unsigned char> r = pack(table, p);
    ASSERT_EQ(table.fixedSize, 32);
    // The fixed part's 32 bytes and three units of two bytes each, the terminator included.
    ASSERT_EQ(r.size(), 38u);
    EXPECT_EQ(word<int32_t>(r, 12), 1234);
    EXPECT_EQ(word<uint32_t>(r, 16), 3u);   // two units and the terminator
    EXPECT_EQ(word<uint32_t>(r, 20), 32u);  // right after the fixed part
    EXPECT_EQ(word<uint32_t>(r, 24), 0u);   // the real8 at 24: its bytes
    EXPECT_EQ(word<double>(r, 24), 2.5);
    const unsigned char text[] = {'a', 0, 'b', 0, 0, 0};
    EXPECT_EQ(std::memcmp(r.data() + 32, text, 6), 0);

    Plain back{};
    // Unpacking leaves the text where it is stored, so the record must outlive the use of
    // back.text.
    dbFieldDescriptor::unpackRecord(table.fieldList, &back, r.data(), r.size());
    EXPECT_EQ(back.number, 1234);
    EXPECT_EQ(back.amount, 2.5);
    EXPECT_EQ(wideAt(back.text), u"ab");
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(back.text), r.data() + 32);  // points into the record
}

TEST(RecordTest, NullTextsPackAsEmpty) {
    dbTypedTable<Texts> table;
    Texts t{nullptr, nullptr};
    std::vector<unsigned char> r = pack(table, t);
    ASSERT_EQ(table.fixedSize, 28);
    // An empty text still takes its terminator: one byte for the narrow text and two for the wide
    // one, 31 bytes in all.
    ASSERT_EQ(r.size(), 28u + 1 + 2);
    EXPECT_EQ(word<uint32_t>(r, 12), 1u);
    EXPECT_EQ(word<uint32_t>(r, 16), 28u);
    EXPECT_EQ(r[28], 0);
    EXPECT_EQ(word<uint32_t>(r, 20), 1u);
    EXPECT_EQ(word<uint32_t>(r, 24), 29u);  // wide texts are not aligned
    EXPECT_EQ(word<uint16_t>(r, 29), 0u);
    Texts back{};
    dbFieldDescriptor::unpackRecord(table.fieldList, &back, r.data(), r.size());
    // Null is not kept apart from empty: both come back as a pointer to a stored terminator, never
    // as null.
    ASSERT_NE(back.narrow, nullptr);
    EXPECT_STREQ(back.narrow, "");
    ASSERT_NE(back.wide, nullptr);
    EXPECT_EQ(wideAt(back.wide), u"");
}

TEST(RecordTest, ArrayOfReferencesIsOneBlockAndUnpacksInPlace) {
    dbTypedTable<books::GeneralLedger> ledger;
    books::GeneralLedger g{};
    g.id = 5;
    g.remark = const_cast<char16_t*>(u"r");
    std::vector<dbReference<books::Voucher>> lines = {9001, 9002, 9003};
    dbArray<dbReference<books::Voucher>>::resize(&g.vouchers, lines.data(), 3);
    g.transDate.stamp = 45000.25;
    std::vector<unsigned char> r = pack(ledger, g);
    // fixed part 48; remark at 48 (2 units: 4 bytes); the array at 52 (already a multiple of 4)
    EXPECT_EQ(word<uint32_t>(r, 24), 3u);
    // The pair at 24 holds the element count and then the block's start, counted from the
    // beginning of the record. Three references of 4 bytes from 52 end the record at 64.
    EXPECT_EQ(word<uint32_t>(r, 28), 52u);
    EXPECT_EQ(word<uint32_t>(r, 52), 9001u);
    EXPECT_EQ(word<uint32_t>(r, 56), 9002u);
    EXPECT_EQ(word<uint32_t>(r, 60), 9003u);
    EXPECT_EQ(r.size(), 64u);
    EXPECT_EQ(word<double>(r, 40), 45000.25);

    books::GeneralLedger back{};
    dbFieldDescriptor::unpackRecord(ledger.fieldList, &back, r.data(), r.size());
    EXPECT_EQ(back.vouchers.length(), 3u);
    EXPECT_EQ(back.vouchers.capacity, 0u);  // refers to the stored elements, owns nothing
    EXPECT_EQ(back.vouchers.items, r.data() + 52);
    EXPECT_EQ(back.vouchers[2].getOid(), 9003u);
    EXPECT_EQ(back.transDate.stamp, 45000.25);

    // With an odd-length text before it the block is aligned up to 4.
    g.remark = const_cast<char16_t*>(u"ab");
    r = pack(ledger, g);
    EXPECT_EQ(word<uint32_t>(r, 28), 56u);  // 48 + 6 = 54, rounded up
}

TEST(RecordTest, EveryMemberTypeSurvivesPackAndUnpack) {
    dbTypedTable<Everything> table;
    Everything e{};
    std::vector<dbReference<Plain>> storage;
    fill(e, storage);
    std::vector<unsigned char> r = pack(table, e);

    // The structure with padding: `before` (int2) then inner.flag (int1) and inner.value at the next multiple of 8.
    dbFieldDescriptor* before = table.findFieldByName("before");
    dbFieldDescriptor* inner = table.findFieldByName("inner");
    dbFieldDescriptor* value = inner->findComponent(dbSymbolTable::intern("value"));
    // The structure itself is not aligned: it starts right after the int2 before it, and the
    // padding goes in front of its real8 member.
    EXPECT_EQ(inner->storedOffset, before->storedOffset + 2);
    EXPECT_EQ(value->storedOffset % 8, 0);
    // The stored size runs from the structure's start to the end of its last member, rounded up to
    // 8. With a start of 116 the value would sit at 120, giving (120 + 8 - 116 + 7) / 8 * 8 = 16.
    EXPECT_EQ(inner->storedSize, (value->storedOffset + 8 - inner->storedOffset + 7) / 8 * 8);
    // A component's storedOffset counts from the start of the record, not of its structure, so it
    // can be used here as it is.
    EXPECT_EQ(word<double>(r, value->storedOffset), 6.5);

    Everything back{};
    dbFieldDescriptor::unpackRecord(table.fieldList, &back, r.data(), r.size());
    EXPECT_EQ(back.b, true);
    EXPECT_EQ(back.i1, -7);
    EXPECT_EQ(back.i2, -30000);
    EXPECT_EQ(back.i4, -2000000000);
    EXPECT_EQ(back.i8, -9000000000000000000LL);
    EXPECT_EQ(back.r4, 1.5f);
    EXPECT_EQ(back.r8, -2.25);
    EXPECT_STREQ(back.s, e.s);
    EXPECT_EQ(wideAt(back.w), std::u16string(e.w));
    EXPECT_EQ(back.ss, "std");
    EXPECT_EQ(back.sw, u"wide std");
    EXPECT_EQ(back.ref, e.ref);
    ASSERT_EQ(back.refs.length(), 3u);
    EXPECT_EQ(back.refs[1].getOid(), 8202u);
    EXPECT_EQ(std::memcmp(&back.rect, &e.rect, sizeof e.rect), 0);
    EXPECT_EQ(std::memcmp(back.raw, e.raw, 5), 0);
    EXPECT_EQ(back.before, 12);
    EXPECT_EQ(back.inner.flag, 3);
    EXPECT_EQ(back.inner.value, 6.5);

    // Packing the unpacked object again gives the same bytes.
    EXPECT_EQ(pack(table, back), r);
}

namespace {

struct Numbered {
    int32_t id;
    int32_t other;
    ORVEX_DESCRIBE(Numbered, ORVEX_KEY(id, AUTO_INCREMENT), ORVEX_FIELD(other))
};
// Its counter member is an int2, which packing for an insert must refuse.
struct BadCounter {
    int16_t id;
    ORVEX_DESCRIBE(BadCounter, ORVEX_KEY(id, AUTO_INCREMENT))
};

}  // namespace

TEST(RecordTest, AutoIncrementTakesTheCounterOnInsertOnly) {
    dbTypedTable<Numbered> table;
    // The insert stores the counter as it stands, 41, in place of the object's own 0.
    table.counter = 41;
    Numbered n{0, 7};
    std::vector<unsigned char> r = pack(table, n);
    EXPECT_EQ(word<int32_t>(r, 12), 41);
    EXPECT_EQ(n.id, 41);  // written back into the object
    n.id = 5;
    // An update keeps the id that the object holds; taking the counter here would give an existing
    // record a new number.
    r = pack(table, n, dbFieldDescriptor::packUpdate);
    EXPECT_EQ(word<int32_t>(r, 12), 5);

    dbTypedTable<BadCounter> bad;
    BadCounter b{0};
    try {
        pack(bad, b);
        ADD_FAILURE() << "an AUTO_INCREMENT int2 packed";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbAssertionFailed);
        // The message has to quote the failed condition, so rewording that expression in the
        // engine breaks this test even if the condition still holds.
        EXPECT_NE(std::strstr(e.what(), "fd->appType == dbField::tpInt4"), nullptr);
    }
}

namespace {

// Four indexed fields, one for each kind of comparison (integer, real, text and array), and one
// without an index, whose changes must not be reported.
struct Keys {
    int32_t code;
    double amount;
    char16_t* name;
    dbArray<dbReference<Plain>> refs;
    int32_t plain;
    ORVEX_DESCRIBE(Keys, ORVEX_KEY(code, TREE_INDEX), ORVEX_KEY(amount, TREE_INDEX), ORVEX_KEY(name, HASH_INDEX),
                   ORVEX_KEY(refs, TREE_INDEX), ORVEX_FIELD(plain))
};

}  // namespace

TEST(RecordTest, ChangedKeysAreMarked) {
    dbTypedTable<Keys> table;
    std::vector<dbReference<Plain>> refs = {1, 2};
    Keys k{10, 0.0, const_cast<char16_t*>(u"abc"), {}, 1};
    dbArray<dbReference<Plain>>::resize(&k.refs, refs.data(), 2);
    std::vector<unsigned char> r = pack(table, k);
    auto changed = [&](Keys& now) {
        // The marks are kept in the table's descriptors, which all the calls share. They are
        // cleared first so that the result comes from this comparison alone.
        for (dbFieldDescriptor* fd = table.columnChain; fd != nullptr; fd = fd->nextColumn) {
            fd->layoutFlags &= ~dbFieldDescriptor::KEY_CHANGED;
        }
        // The old side is always the record packed from k, and the new side is the object passed
        // in, not yet packed.
        dbFieldDescriptor::markChangedKeys(table.fieldList, r.data(), &now);
        std::vector<std::string> names;
        for (dbFieldDescriptor* fd = table.columnChain; fd != nullptr; fd = fd->nextColumn) {
            if (fd->layoutFlags & dbFieldDescriptor::KEY_CHANGED) names.push_back(fd->qualifiedName);
        }
        return names;
    };
    Keys same{10, 0.0, const_cast<char16_t*>(u"abc"), {}, 99};  // an unindexed change is not a key change
    dbArray<dbReference<Plain>>::resize(&same.refs, refs.data(), 2);
    EXPECT_EQ(changed(same), std::vector<std::string>{});

    // Each key differs in the smallest way: -0.0 equals 0.0 under == but has other bits and still
    // counts as changed, while the text and the array keep their lengths and differ in the last
    // element only.
    Keys other{11, -0.0, const_cast<char16_t*>(u"abd"), {}, 1};
    std::vector<dbReference<Plain>> otherRefs = {1, 3};
    dbArray<dbReference<Plain>>::resize(&other.refs, otherRefs.data(), 2);
    EXPECT_EQ(changed(other), (std::vector<std::string>{"code", "amount", "name", "refs"}));

    Keys nan{10, 0.0, nullptr, {}, 1};
    nan.amount = std::numeric_limits<double>::quiet_NaN();
    // The one element left equals the stored first one, so only the count, 1 against 2, tells the
    // arrays apart.
    dbArray<dbReference<Plain>>::resize(&nan.refs, refs.data(), 1);  // a shorter array
    EXPECT_EQ(changed(nan), (std::vector<std::string>{"amount", "name", "refs"}));  // null text: the empty one
    Keys empty{10, 0.0, nullptr, {}, 1};
    dbArray<dbReference<Plain>>::resize(&empty.refs, refs.data(), 2);
    Keys blank{10, 0.0, const_cast<char16_t*>(u""), {}, 1};
    dbArray<dbReference<Plain>>::resize(&blank.refs, refs.data(), 2);
    // Only name differs from the stored "abc" in both objects, so equal results mean that a null
    // text and an empty one are compared alike.
    EXPECT_EQ(changed(empty), changed(blank));
}

TEST(RecordTest, DamagedRecordsAreRefusedWithoutReadingOutside) {
    dbTypedTable<Everything> table;
    Everything e{};
    std::vector<dbReference<Plain>> storage;
    fill(e, storage);
    const std::vector<unsigned char> good = pack(table, e);
    // Each of these offsets leads to a pair: the count here and the start 4 bytes further on,
    // which is why the cases below damage either s or s + 4.
    const int s = table.findFieldByName("s")->storedOffset;
    const int refs = table.findFieldByName("refs")->storedOffset;

    struct Case {
        const char* what;
        int at;
        uint32_t value;
    };
    // A text's count includes its terminator, so 0 is never valid, and a count of 3 makes the
    // third byte the terminator, which in this text is not zero. The array count 0x40000000 times
    // 4 bytes is 2^32, which becomes 0 in 32 bits and would then seem to fit. An array that starts
    // at the record's size has its first element already outside.
    const Case cases[] = {
        {"text count past the end", s, 100000},
        {"text offset past the end", s + 4, 0xFFFFFFF0u},
        {"text without terminator", s, 3},
        {"empty count", s, 0},
        {"array count overflowing", refs, 0x40000000u},
        {"array offset past the end", refs + 4, uint32_t(good.size())},
    };
    for (const Case& c : cases) {
        // Each case damages a new copy, so a refusal is due to that one value.
        std::vector<unsigned char> bad = good;
        std::memcpy(bad.data() + c.at, &c.value, 4);
        Everything back{};
        try {
            dbFieldDescriptor::unpackRecord(table.fieldList, &back, bad.data(), bad.size());
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const dbException& ex) {
            // Damage is reported under the same code as access to a deleted object; the start of
            // the message, checked next, is what tells them apart.
            EXPECT_EQ(ex.getErrCode(), dbAccessToDeletedObject) << c.what;
            EXPECT_EQ(std::string(ex.what()).rfind("Database file was corrupted: ", 0), 0u) << c.what;
        }
    }
    // A record cut short is refused too.
    Everything back{};
    // The buffer still holds the whole record, so the refusal must come from the length passed in,
    // which is too short even for the fixed part.
    EXPECT_THROW(dbFieldDescriptor::unpackRecord(table.fieldList, &back, good.data(), table.fixedSize - 4),
                 dbException);

    // Random damage: every unpack either succeeds or is refused (out-of-bounds reads show under the sanitizers).
    std::mt19937 random(12345);
    int refused = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<unsigned char> bad = good;
        int changes = 1 + int(random() % 4);
        // One to four bytes change, all of them after the 12 byte header.
        for (int k = 0; k < changes; k++) bad[12 + random() % (bad.size() - 12)] = uint8_t(random());
        // Up to 7 bytes are also cut from the end. The size in the header stays as it was, so only
        // the length passed to unpackRecord tells of the cut.
        bad.resize(bad.size() - random() % 8);
        Everything out{};
        try {
            dbFieldDescriptor::unpackRecord(table.fieldList, &out, bad.data(), bad.size());
        } catch (const dbException& ex) {
            EXPECT_EQ(ex.getErrCode(), dbAccessToDeletedObject);
            refused++;
        }
    }
    // Without a single refusal the loop would have tested nothing but records that unpack.
    EXPECT_GT(refused, 0);
}

TEST(RecordTest, RewritingOneFieldsVaryingPart) {
    dbTypedTable<books::GeneralLedger> ledger;
    books::GeneralLedger g{};
    g.id = 1;
    g.remark = const_cast<char16_t*>(u"abc");
    std::vector<dbReference<books::Voucher>> lines = {9001, 9002};
    dbArray<dbReference<books::Voucher>>::resize(&g.vouchers, lines.data(), 2);
    std::vector<unsigned char> old = pack(ledger, g);  // remark at 48 (8 bytes), lines at 56
    ASSERT_EQ(word<uint32_t>(old, 28), 56u);
    dbFieldDescriptor* vouchers = ledger.findFieldByName("vouchers");
    dbFieldDescriptor* remark = ledger.findFieldByName("remark");

    // Measuring the other fields: the remark only.
    size_t size = ledger.fixedSize;
    // The size goes in as the fixed 48 bytes and comes out increased by the measured parts, 48 + 8
    // = 56. The result is where the last of those parts starts, here the remark at 48.
    EXPECT_EQ(dbFieldDescriptor::measureOtherVaryingParts(ledger.fieldList, vouchers, old.data(), size), 48u);
    EXPECT_EQ(size, 56u);
    size_t all = ledger.fixedSize;
    // With no field left out the array counts as well: it starts at 56, and its two references
    // bring the size to 64, the whole old record.
    EXPECT_EQ(dbFieldDescriptor::measureOtherVaryingParts(ledger.fieldList, nullptr, old.data(), all), 56u);
    EXPECT_EQ(all, 64u);

    // A new record with a third line: the other fields are copied, the array is written after them.
    std::vector<unsigned char> fresh(size + 12, 0xEE);
    // The other fields' varying parts are laid out from the end of the fixed part, and the result
    // is where they end. That is 56, a multiple of 4, so the array can start there without
    // padding.
    size_t end = dbFieldDescriptor::copyRecordExcept(ledger.fieldList, vouchers, fresh.data(), old.data(),
                                                     ledger.fixedSize);
    EXPECT_EQ(end, 56u);
    // The rest is up to the caller: the record's size, the array's count and start, and its
    // elements. The start in the pair must be the end just returned.
    uint32_t header = uint32_t(fresh.size()), pair[2] = {3, 56}, oids[3] = {9001, 9002, 9003};
    std::memcpy(fresh.data(), &header, 4);
    std::memcpy(fresh.data() + vouchers->storedOffset, pair, 8);
    std::memcpy(fresh.data() + 56, oids, 12);
    books::GeneralLedger back{};
    dbFieldDescriptor::unpackRecord(ledger.fieldList, &back, fresh.data(), fresh.size());
    EXPECT_EQ(back.id, 1);
    EXPECT_EQ(back.vouchers.length(), 3u);
    EXPECT_EQ(back.vouchers[2].getOid(), 9003u);
    // Eight bytes are the three letters and the terminator.
    EXPECT_EQ(std::memcmp(fresh.data() + 48, u"abc", 8), 0);
    EXPECT_EQ(word<uint32_t>(fresh, remark->storedOffset + 4), 48u);

    // Shifting: offsets inside the range move, others stay.
    std::vector<unsigned char> shifted = old;
    // The range is given as a start and a length, here 50 to 60, and the last argument is added to
    // each offset within it. The array's 56 becomes 60, and the remark's 48 lies below the range.
    dbFieldDescriptor::shiftOffsets(ledger.fieldList, shifted.data(), 50, 10, 4);
    EXPECT_EQ(word<uint32_t>(shifted, remark->storedOffset + 4), 48u);
    EXPECT_EQ(word<uint32_t>(shifted, vouchers->storedOffset + 4), 60u);
    shifted = old;
    // The range 48 to 56 has the remark's start at one end and the array's at the other; leaving
    // out either end would keep one of them unmoved.
    dbFieldDescriptor::shiftOffsets(ledger.fieldList, shifted.data(), 48, 8, -2);  // both ends inclusive
    EXPECT_EQ(word<uint32_t>(shifted, remark->storedOffset + 4), 46u);
    EXPECT_EQ(word<uint32_t>(shifted, vouchers->storedOffset + 4), 54u);
}
