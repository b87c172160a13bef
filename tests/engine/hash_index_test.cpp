// The hash index: its hash functions and their choice by file version, the bucket table of a new index and
// the point where it grows, chains with equal keys and equal hashes, case-insensitive keys, removal, and purge
// and drop giving back every quantum and handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/temp_dir.h"
#include "index/hash_index.h"
#include "index/index_search.h"
#include "orvex.h"
#include "support/error_code.h"
#include "support/index_db.h"

using namespace orvex;
using orvex::testing::errorCodeOf;
using orvex::testing::Collector;
using orvex::testing::IndexDb;
using orvex::testing::keyField;

namespace {

std::vector<oid_t> findKey(IndexDb& db, dbFieldDescriptor* fd, const void* key) {
    Collector c;
    dbIndexSearch r = c.request(&db, key, 0, fd);
    EXPECT_TRUE(dbHashIndex::find(&db, fd->hashTable, r));
    std::sort(c.found.begin(), c.found.end());
    return c.found;
}

const dbHashIndex& headerOf(IndexDb& db, oid_t header) {
    return *reinterpret_cast<const dbHashIndex*>(db.at(db.entry(header) & ~dbInternalObjectMarker));
}


}  // namespace

TEST(HashIndexTest, KnownValuesOfEveryFunction) {
    const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    const char16_t wide[] = u"ab";
    struct Case {
        const char* name;
        dbKeyHashFunction f;
        const void* key;
        size_t length;
        unsigned expected;
    } cases[] = {
        {"multiply-31", dbHashMultiply31, "abc", 3, (97u * 31 + 98) * 31 + 99},
        {"multiply-31 on nothing", dbHashMultiply31, "", 0, 0},
        {"multiply-31 upper", dbHashMultiply31Upper, "aBc", 3, (65u * 31 + 66) * 31 + 67},
        {"multiply-31 upper leaves bytes above 127", dbHashMultiply31Upper, "\xe4\xb8", 2, 0xe4u * 31 + 0xb8},
        {"multiply-31 wraps", dbHashMultiply31, "zzzzzzzzzz", 10, 0},  // filled in below
        {"multiply-31 wide", dbHashMultiply31Wide, wide, 2, 97u * 31 + 98},
        {"multiply-31 wide upper", dbHashMultiply31WideUpper, wide, 2, 65u * 31 + 66},
        {"little-endian", dbHashLittleEndian, bytes, 5, 0x78563412u},
        {"little-endian of two bytes", dbHashLittleEndian, bytes, 2, 0x3412u},
        {"rotate", dbHashRotate, bytes, 5, 0x3456788Au ^ 0x12u ^ 0x8Au ^ 0x9Au ^ 0x88u ^ 0x80u},  // filled in below
        {"byte", dbHashByte, bytes, 8, 0x12u},
        {"half-word", dbHashHalfWord, bytes, 8, 0x3412u},
        {"word", dbHashWord, bytes, 8, 0x78563412u},
        {"double-word", dbHashDoubleWord, bytes, 8, 0x78563412u ^ 0xF0DEBC9Au},
    };
    // Worked out by hand: ten 'z' (122) under h = h x 31 + byte, modulo 2^32.
    uint64_t h = 0;
    for (int i = 0; i < 10; i++) h = (h * 31 + 122) & 0xFFFFFFFFu;
    cases[4].expected = unsigned(h);
    // rotate over 12 34 56 78 9A: 0x12345678 after four bytes, then (h << 8) ^ (h >> 24) ^ 0x9A.
    cases[9].expected = 0x34567800u ^ 0x12u ^ 0x9Au;
    for (const Case& c : cases) EXPECT_EQ(c.f(c.key, c.length), c.expected) << c.name;
    // An int4 key hashes to its own value with the word function.
    const int32_t value = -5;
    EXPECT_EQ(dbHashWord(&value, 4), 0xFFFFFFFBu);
}

TEST(HashIndexTest, FunctionChosenByTypeAndVersion) {
    using F = dbKeyHashFunction;
    struct Case {
        int type;
        bool noCase;
        uint32_t version;
        F expected;
    } cases[] = {
        {dbField::tpString, false, 200, dbHashMultiply31},        {dbField::tpString, true, 200, dbHashMultiply31Upper},
        {dbField::tpString, false, 362, dbHashMultiply31},        {dbField::tpString, true, 362, dbHashMultiply31Upper},
        {dbField::tpBoolean, false, 287, dbHashMultiply31},       {dbField::tpBoolean, false, 288, dbHashLittleEndian},
        {dbField::tpInt1, false, 307, dbHashLittleEndian},        {dbField::tpInt1, false, 308, dbHashByte},
        {dbField::tpInt2, false, 308, dbHashHalfWord},            {dbField::tpInt4, false, 362, dbHashWord},
        {dbField::tpReal4, false, 362, dbHashWord},               {dbField::tpInt8, false, 362, dbHashDoubleWord},
        {dbField::tpReal8, false, 308, dbHashDoubleWord},         {dbField::tpInt4, true, 287, dbHashMultiply31},
        {dbField::tpWString, false, 287, dbHashMultiply31},       {dbField::tpWString, true, 300, dbHashLittleEndian},
        {dbField::tpWString, false, 308, dbHashMultiply31Wide},   {dbField::tpWString, true, 362, dbHashMultiply31WideUpper},
        {dbField::tpReference, false, 287, dbHashMultiply31},     {dbField::tpReference, false, 300, dbHashLittleEndian},
        {dbField::tpReference, false, 332, dbHashLittleEndian},   {dbField::tpReference, false, 333, dbHashMultiply31},
        {dbField::tpReference, false, 340, dbHashMultiply31},     {dbField::tpReference, false, 358, dbHashMultiply31},
        {dbField::tpReference, false, 359, dbHashRotate},         {dbField::tpReference, false, 362, dbHashRotate},
        {dbField::tpArray, false, 362, dbHashRotate},             {dbField::tpRawBinary, false, 362, dbHashRotate},
        {dbField::tpRectangle, false, 320, dbHashLittleEndian},   {dbField::tpRectangle, false, 362, dbHashRotate},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dbChooseHashFunction(c.type, c.noCase, c.version), c.expected)
            << "type " << c.type << " nocase " << c.noCase << " version " << c.version;
    }
}

TEST(HashIndexTest, NewTableAndItsFirstGrowth) {
    IndexDb db;
    // A new index gets 21911 buckets on 22 consecutive page objects, each on a 4096-byte boundary; a large
    // expected row count takes the first prime not below it.
    const oid_t big = dbHashIndex::create(&db, 30000);
    EXPECT_EQ(headerOf(db, big).size, 43853u);
    dbHashIndex::drop(&db, big);

    auto fd = keyField(dbField::tpInt4, 4);
    fd->hashTable = dbHashIndex::create(&db, 0);
    const dbHashIndex start = headerOf(db, fd->hashTable);
    EXPECT_EQ(start.size, 21911u);
    EXPECT_EQ(start.used, 0u);
    EXPECT_EQ(db.entry(fd->hashTable) & dbInternalObjectMarker, uint32_t(dbHashTableMarker));
    for (oid_t p = start.firstPage; p < start.firstPage + 22; p++) {
        EXPECT_EQ(db.entry(p) & dbInternalObjectMarker, uint32_t(dbBitmapPageMarker));
        EXPECT_EQ((db.entry(p) & ~dbInternalObjectMarker) % dbPageSize, 0u);
    }
    EXPECT_NE(db.entry(start.firstPage + 22) & dbInternalObjectMarker, uint32_t(dbBitmapPageMarker));

    // int4 keys hash to their value: keys 0..14606 fill 14607 buckets; further records with key 0 raise the
    // row count well past 21911 without growth, because 14607 x 3 / 2 = 21910 is below the size.
    std::vector<oid_t> records;
    size_t rows = 0;
    auto add = [&](int32_t key) {
        const oid_t oid = db.addValue(key);
        records.push_back(oid);
        dbHashIndex::insert(&db, fd.get(), oid, ++rows);
        return oid;
    };
    for (int32_t k = 0; k < 14607; k++) add(k);
    for (int i = 0; i < 8000; i++) add(0);
    EXPECT_EQ(headerOf(db, fd->hashTable).size, 21911u);
    EXPECT_EQ(headerOf(db, fd->hashTable).used, 14607u);
    // The insert that makes it 14608 buckets in use does not grow yet (the rule is checked before it)...
    add(14607);
    EXPECT_EQ(headerOf(db, fd->hashTable).size, 21911u);
    EXPECT_EQ(headerOf(db, fd->hashTable).used, 14608u);
    // ...the next one does: 43853 buckets, the old pages freed, every record still found.
    const oid_t oldFirst = headerOf(db, fd->hashTable).firstPage;
    const int32_t key = 21911 + 5;  // shares bucket 5 of the old table, not of the new one
    add(key);
    const dbHashIndex grown = headerOf(db, fd->hashTable);
    EXPECT_EQ(grown.size, 43853u);
    EXPECT_EQ(grown.used, 14609u);
    EXPECT_NE(grown.firstPage, oldFirst);
    EXPECT_TRUE(db.entry(oldFirst) & dbFreeHandleMarker);
    for (oid_t p = grown.firstPage; p < grown.firstPage + 43; p++) {
        EXPECT_EQ((db.entry(p) & ~dbInternalObjectMarker) % dbPageSize, 0u);
    }
    const int32_t zero = 0, seven = 7, missing = 5;
    EXPECT_EQ(findKey(db, fd.get(), &zero).size(), 8001u);
    EXPECT_EQ(findKey(db, fd.get(), &seven), std::vector<oid_t>{records[7]});
    EXPECT_EQ(findKey(db, fd.get(), &key), std::vector<oid_t>{records.back()});
    EXPECT_EQ(findKey(db, fd.get(), &missing), std::vector<oid_t>{records[5]});
    // An update passes row count 0 and never grows the table.
    dbHashIndex::remove(&db, fd.get(), records[3]);
    dbHashIndex::insert(&db, fd.get(), records[3], 0);
    EXPECT_EQ(headerOf(db, fd->hashTable).size, 43853u);
}

TEST(HashIndexTest, ChainsEqualKeysCollisionsAndCase) {
    IndexDb db;
    // Equal keys share a chain and are both found; "Aa" and "BB" have the same multiply-31 hash (2112) and
    // share a chain, and each find returns only its own record.
    auto text = keyField(dbField::tpString, 8);
    text->hashTable = dbHashIndex::create(&db);
    const oid_t aa = db.addText("Aa"), bb = db.addText("BB"), aa2 = db.addText("Aa"), other = db.addText("x");
    for (oid_t oid : {aa, bb, aa2, other}) dbHashIndex::insert(&db, text.get(), oid, 4);
    EXPECT_EQ(dbHashIndex::hashOfRecord(&db, text.get(), aa), 2112u);
    EXPECT_EQ(dbHashIndex::hashOfRecord(&db, text.get(), bb), 2112u);
    EXPECT_EQ(findKey(db, text.get(), "Aa"), (std::vector<oid_t>{aa, aa2}));
    EXPECT_EQ(findKey(db, text.get(), "BB"), std::vector<oid_t>{bb});
    EXPECT_TRUE(findKey(db, text.get(), "aa").empty());
    EXPECT_TRUE(findKey(db, text.get(), "A").empty());
    EXPECT_EQ(headerOf(db, text->hashTable).used, 2u);
    {
        // Every chain item visited counts; a refused record stops the find.
        Collector c;
        c.limit = 1;
        dbIndexSearch r = c.request(&db, "Aa", 0, text.get());
        EXPECT_FALSE(dbHashIndex::find(&db, text->hashTable, r));
        EXPECT_EQ(c.found.size(), 1u);
        EXPECT_GE(r.visitedNodes, 1);
    }

    // A case-insensitive field finds the upper-case form of the searched text, narrow and wide.
    auto nocase = keyField(dbField::tpString, 8, HASH_INDEX | NOCASE_INDEX);
    nocase->hashTable = dbHashIndex::create(&db);
    const oid_t upper = db.addText("HELLO World");
    dbHashIndex::insert(&db, nocase.get(), upper, 1);
    EXPECT_EQ(findKey(db, nocase.get(), "hello world"), std::vector<oid_t>{upper});
    EXPECT_TRUE(findKey(db, nocase.get(), "hello worl").empty());
    auto wide = keyField(dbField::tpWString, 8, HASH_INDEX | NOCASE_INDEX);
    wide->hashTable = dbHashIndex::create(&db);
    const oid_t w = db.addWide(u"ABC\u4E2D");
    dbHashIndex::insert(&db, wide.get(), w, 1);
    EXPECT_EQ(findKey(db, wide.get(), u"abc\u4E2D"), std::vector<oid_t>{w});
    EXPECT_TRUE(findKey(db, wide.get(), u"abc\u4E2E").empty());
    EXPECT_EQ(wide->hashKey, dbHashMultiply31WideUpper);
}

TEST(HashIndexTest, ReferenceKeysHashByTheFileVersion) {
    // A reference key hashes with the rotate function in a version-362 file and with multiply-31 in a file of
    // version 340; an int4 key hashes to its own value in a version-362 file.
    for (uint32_t minor : {62u, 40u}) {
        IndexDb db;
        db.hdr().formatMinor = minor;
        auto ref = keyField(dbField::tpReference, 4);
        ref->hashTable = dbHashIndex::create(&db);
        const oid_t target = 123456789;
        const oid_t r = db.addValue(target);
        dbHashIndex::insert(&db, ref.get(), r, 1);
        const unsigned expected = minor == 62 ? dbHashRotate(&target, 4) : dbHashMultiply31(&target, 4);
        EXPECT_EQ(dbHashIndex::hashOfRecord(&db, ref.get(), r), expected) << minor;
        EXPECT_EQ(findKey(db, ref.get(), &target), std::vector<oid_t>{r});
        auto num = keyField(dbField::tpInt4, 4);
        num->hashTable = dbHashIndex::create(&db);
        const int32_t k = 77777;
        const oid_t n = db.addValue(k);
        dbHashIndex::insert(&db, num.get(), n, 1);
        if (minor == 62) {
            EXPECT_EQ(dbHashIndex::hashOfRecord(&db, num.get(), n), 77777u);
        }
    }
}

TEST(HashIndexTest, RemoveAndTheNonEmptyCount) {
    IndexDb db;
    auto fd = keyField(dbField::tpInt8, 8);
    fd->hashTable = dbHashIndex::create(&db);
    const int64_t k1 = 1, k2 = 2;
    const oid_t a = db.addValue(k1), b = db.addValue(k1), c = db.addValue(k2);
    for (oid_t oid : {a, b, c}) dbHashIndex::insert(&db, fd.get(), oid, 3);
    EXPECT_EQ(headerOf(db, fd->hashTable).used, 2u);
    // Items are matched by record: the head, then the last item of a chain; only removing the last one of a
    // bucket lowers the count.
    dbHashIndex::remove(&db, fd.get(), b);
    EXPECT_EQ(findKey(db, fd.get(), &k1), std::vector<oid_t>{a});
    EXPECT_EQ(headerOf(db, fd->hashTable).used, 2u);
    dbHashIndex::remove(&db, fd.get(), c);
    EXPECT_EQ(headerOf(db, fd->hashTable).used, 1u);
    EXPECT_TRUE(findKey(db, fd.get(), &k2).empty());
    // A record that is not in its chain is the engine's check, error code 0.
    EXPECT_EQ(errorCodeOf([&] { dbHashIndex::remove(&db, fd.get(), c); }), int(dbNoError));
    EXPECT_EQ(findKey(db, fd.get(), &k1), std::vector<oid_t>{a});
}

TEST(HashIndexTest, PurgeAndDropGiveBackAllSpace) {
    IndexDb db;
    auto fd = keyField(dbField::tpString, 8);
    db.addText("warm");  // the first change of the transaction is made before the snapshot
    const IndexDb::Usage before = db.usage();
    const size_t handlesBefore = db.count() - dbFirstUserId;
    std::vector<oid_t> records;
    for (int i = 0; i < 300; i++) records.push_back(db.addText("k" + std::to_string(i % 50)));
    const IndexDb::Usage withRecords = db.usage();

    fd->hashTable = dbHashIndex::create(&db);
    for (size_t i = 0; i < records.size(); i++) dbHashIndex::insert(&db, fd.get(), records[i], i + 1);
    EXPECT_EQ(findKey(db, fd.get(), "k7").size(), 6u);
    // Purge keeps the header and the pages, with nothing in them.
    const dbHashIndex full = headerOf(db, fd->hashTable);
    dbHashIndex::purge(&db, fd->hashTable);
    const dbHashIndex purged = headerOf(db, fd->hashTable);
    EXPECT_EQ(purged.size, full.size);
    EXPECT_EQ(purged.firstPage, full.firstPage);
    EXPECT_EQ(purged.used, 0u);
    EXPECT_TRUE(findKey(db, fd.get(), "k7").empty());
    for (size_t i = 0; i < records.size(); i++) dbHashIndex::insert(&db, fd.get(), records[i], 0);
    EXPECT_EQ(findKey(db, fd.get(), "k7").size(), 6u);
    // Drop frees items, pages and header: the bitmap is as it was and every handle the index took is free.
    dbHashIndex::drop(&db, fd->hashTable);
    EXPECT_TRUE(db.usage() == db.usageWithFreeTail(withRecords, withRecords.handleFree.size()));
    for (oid_t oid : records) {
        db.freeSpace(db.entry(oid), db.getRow(oid)->size);
        db.freeOids(oid, 1);
    }
    EXPECT_TRUE(db.usage() == db.usageWithFreeTail(before, handlesBefore));
}

TEST(HashIndexTest, FileWithAnIndexPassesTheChecker) {
    // A committed file holding a grown index: every header, item and bucket page lies inside the file, is
    // marked taken and shares no byte with anything else, by the independent checker.
    orvex::testing::TempDir dir;
    const std::string path = dir.file("hash.orv");
    {
        IndexDb db(path, 131072);
        auto fd = keyField(dbField::tpInt4, 4);
        fd->hashTable = dbHashIndex::create(&db, 0);
        for (int32_t k = 0; k < 30000; k++) dbHashIndex::insert(&db, fd.get(), db.addValue(k), size_t(k) + 1);
        EXPECT_EQ(headerOf(db, fd->hashTable).size, 43853u);
        db.pretendCommit();
        db.mappedFile().flush();
    }
    const std::string command = std::string("python3 ") + ORVEX_SOURCE_DIR + "/tools/orvcheck.py " + path + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}
