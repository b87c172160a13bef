// The database file format: geometry of a new file, bitmap addressing, the Metatable's own record, and the
// layout a new file is created with, including the order in which creation reaches the disk.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvex.h"
#include "support/layout_maker.h"
#include "support/recording_file.h"
#include "common/temp_dir.h"

using namespace orvex;
using orvex::testing::LayoutMaker;
using orvex::testing::RecordingFile;
using orvex::testing::TempDir;

namespace {

constexpr uint32_t MiB = 1024 * 1024;
constexpr uint32_t programInitSize = MiB;
constexpr uint32_t programIndexSize = 512 * 1024;

uint32_t word(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

off_t fileLength(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

TEST(LayoutTest, NewFileGeometry) {
    struct Case {
        uint32_t initSize, initIndexSize;
        dbNewFileGeometry expected;
    } cases[] = {
        // The program's parameters.
        {MiB, 512 * 1024, {524288, 8 * MiB, 4198400, 9, 4235264}},
        // Defaults: 1 MiB and at least the reserved handles, rounded up to 1024 entries.
        {0, 0, {9216, MiB, 4096 + 8 * 9216, 1, 4096 + 8 * 9216 + 4096}},
        {MiB, 8194, {9216, MiB, 77824, 1, 81920}},
        // The size is rounded up to 512 KiB; at least 16 bytes per entry.
        {3 * MiB + 1, 10000, {10240, 3 * MiB + 512 * 1024, 86016, 1, 90112}},
        {100, 100000, {100352, 2 * MiB, 806912, 2, 815104}},
    };
    for (const Case& c : cases) {
        dbNewFileGeometry g = dbComputeNewFileGeometry(c.initSize, c.initIndexSize);
        EXPECT_EQ(g.indexCapacity, c.expected.indexCapacity) << c.initSize << "/" << c.initIndexSize;
        EXPECT_EQ(g.fileSize, c.expected.fileSize) << c.initSize << "/" << c.initIndexSize;
        EXPECT_EQ(g.indexEnd, c.expected.indexEnd) << c.initSize << "/" << c.initIndexSize;
        EXPECT_EQ(g.bitmapPages, c.expected.bitmapPages) << c.initSize << "/" << c.initIndexSize;
        EXPECT_EQ(g.usedEnd, c.expected.usedEnd) << c.initSize << "/" << c.initIndexSize;
    }
    EXPECT_TRUE(dbNewFileGeometryFits(MiB, 512 * 1024));
    EXPECT_FALSE(dbNewFileGeometryFits(0, 0x10000000));
}

TEST(LayoutTest, BitmapAddressing) {
    struct Case {
        uint32_t pos;
        oid_t page;
        uint32_t byte, bit;
    } cases[] = {
        {0x0, 2, 0, 0},
        {0x10, 2, 0, 1},  // bit 1 of byte 0 of the first page
        {0x70, 2, 0, 7},
        {0x80, 2, 1, 0},
        {512 * 1024 - 16, 2, 4095, 7},
        {512 * 1024, 3, 0, 0},  // bit 0 of byte 0 of the second page
        {0xFFFFFFF0u, 8193, 4095, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dbBitmapPageOf(c.pos), c.page) << c.pos;
        EXPECT_EQ(dbBitmapByteOf(c.pos), c.byte) << c.pos;
        EXPECT_EQ(dbBitmapBitOf(c.pos), c.bit) << c.pos;
    }
}

TEST(LayoutTest, FormatVersionAcceptance) {
    struct Case {
        uint32_t major, minor, mode;
        bool accepted;
    } cases[] = {
        {3, 62, 68, true}, {3, 28, 0, true}, {2, 99, 5, true}, {3, 29, 0, false}, {3, 62, 67, false}, {4, 0, 68, true},
    };
    for (const Case& c : cases) {
        dbDatabaseHeader h{};
        h.formatMajor = c.major;
        h.formatMinor = c.minor;
        h.buildMode = c.mode;
        EXPECT_EQ(h.isCompatible(), c.accepted) << c.major << "." << c.minor << " mode " << c.mode;
    }
}

// The Metatable's record decoded field by field against the figures of the format.
TEST(LayoutTest, MetaTableRecordBytes) {
    std::vector<char> rec(dbMetaTableRecordSize + 16, '\x55');
    dbWriteMetaTableRecord(rec.data());
    EXPECT_EQ(rec[dbMetaTableRecordSize], '\x55');  // nothing written past the record
    const char* r = rec.data();
    EXPECT_EQ(word(r + 0), 1041u);  // 800 + 241
    EXPECT_EQ(word(r + 4), 0u);
    EXPECT_EQ(word(r + 8), 0u);
    EXPECT_EQ(word(r + 12), 10u);   // "Metatable" and its zero
    EXPECT_EQ(word(r + 16), 800u);
    EXPECT_STREQ(r + 800, "Metatable");
    EXPECT_EQ(word(r + 20), 17u);
    EXPECT_EQ(word(r + 24), 52u);
    EXPECT_EQ(word(r + 28), 52u);   // fixedSize
    EXPECT_EQ(word(r + 32), 0u);    // nRows
    EXPECT_EQ(word(r + 36), 5u);    // nColumns
    EXPECT_EQ(word(r + 40), 0u);
    EXPECT_EQ(word(r + 44), 0u);
    EXPECT_EQ(word(r + 48), 0u);
    struct Field {
        const char* name;
        uint32_t type, size, offset;
    } fields[] = {
        {"name", 7, 8, 12},
        {"fields", 9, 8, 20},
        {"fields[]", 19, 44, 0},
        {"fields[].name", 7, 8, 0},
        {"fields[].tableName", 7, 8, 8},
        {"fields[].inverse", 7, 8, 16},
        {"fields[].type", 3, 4, 24},
        {"fields[].offset", 3, 4, 28},
        {"fields[].size", 3, 4, 32},
        {"fields[].hashTable", 8, 4, 36},
        {"fields[].tTree", 8, 4, 40},
        {"fixedSize", 3, 4, 28},
        {"nRows", 3, 4, 32},
        {"nColumns", 3, 4, 36},
        {"firstRow", 8, 4, 40},
        {"lastRow", 8, 4, 44},
        {"count", 3, 4, 48},
    };
    uint32_t text = 810;  // the texts follow "Metatable" in entry order
    for (uint32_t i = 0; i < 17; i++) {
        const char* e = r + 52 + 44 * i;
        const uint32_t entry = 52 + 44 * i;
        const uint32_t nameLen = uint32_t(std::strlen(fields[i].name)) + 1;
        EXPECT_EQ(word(e + 0), nameLen) << fields[i].name;
        EXPECT_EQ(entry + word(e + 4), text) << fields[i].name;
        EXPECT_STREQ(r + text, fields[i].name);
        text += nameLen;
        EXPECT_EQ(word(e + 8), 1u) << fields[i].name;
        EXPECT_EQ(entry + word(e + 12), text) << fields[i].name;
        EXPECT_EQ(r[text], '\0');
        text++;
        EXPECT_EQ(word(e + 16), 1u) << fields[i].name;
        EXPECT_EQ(entry + word(e + 20), text) << fields[i].name;
        EXPECT_EQ(r[text], '\0');
        text++;
        EXPECT_EQ(word(e + 24), fields[i].type) << fields[i].name;  // no flag bits
        EXPECT_EQ(word(e + 28), fields[i].offset) << fields[i].name;
        EXPECT_EQ(word(e + 32), fields[i].size) << fields[i].name;
        EXPECT_EQ(word(e + 36), 0u) << fields[i].name;
        EXPECT_EQ(word(e + 40), 0u) << fields[i].name;
    }
    EXPECT_EQ(text, 1041u);
}

// A new file with the program's parameters: every figure of the format.
TEST(LayoutTest, NewFileWithProgramParameters) {
    TempDir dir;
    const std::string path = dir.file("books.orv");
    LayoutMaker db(dbDatabase::dbAllAccess, programInitSize, 4 * MiB, programIndexSize, 1);
    ASSERT_EQ(db.make(path), 0);
    const dbDatabaseHeader& h = db.head();
    EXPECT_EQ(fileLength(path), off_t(8 * MiB));
    EXPECT_EQ(h.fileSize, 8 * MiB);
    EXPECT_EQ(h.currentRoot, 0u);
    EXPECT_EQ(h.dirty, 1u);
    EXPECT_EQ(h.initialized, 1u);
    EXPECT_EQ(h.formatMajor, 3u);
    EXPECT_EQ(h.formatMinor, 62u);
    EXPECT_EQ(h.buildMode, 68u);
    EXPECT_EQ(h.versionNumber(), 362u);
    EXPECT_EQ(h.highWater, 4198400u);
    for (int r = 0; r < 2; r++) {
        EXPECT_EQ(h.root[r].indexOffset, r == 0 ? 0x1000u : 0x1000u + 4 * 524288) << r;
        EXPECT_EQ(h.root[r].shadowOffset, h.root[1 - r].indexOffset) << r;
        EXPECT_EQ(h.root[r].indexCapacity, 524288u) << r;
        EXPECT_EQ(h.root[r].shadowCapacity, 524288u) << r;
        EXPECT_EQ(h.root[r].handleCount, 8194u) << r;
        EXPECT_EQ(h.root[r].freeHandleHead, 0u) << r;
    }
    EXPECT_EQ(h.root[1].indexOffset + 4 * h.root[1].indexCapacity, 4198400u);  // the index areas end here
    for (uint32_t i = sizeof(dbDatabaseHeader); i < dbPageSize; i++) ASSERT_EQ(db.base()[i], 0) << i;

    const uint32_t* idx = db.rootIndex(0);
    EXPECT_EQ(idx[0], 0x80000000u);
    EXPECT_EQ(idx[1], 4235264u);  // the Metatable, marker 0
    for (uint32_t k = 0; k < 9; k++) EXPECT_EQ(idx[2 + k], (4198400 + k * 4096) | 1) << k;
    for (uint32_t i = 11; i < 8194; i++) ASSERT_EQ(idx[i], 0x80000000u) << i;
    EXPECT_EQ(std::memcmp(db.rootIndex(1), idx, 8194 * 4), 0);
    EXPECT_EQ(db.workingIndex(), db.rootIndex(1));
    EXPECT_EQ(db.workingCount(), 8194u);
    EXPECT_EQ(db.committedCount(), 8194u);

    // Taken: the header, both index areas, the nine bitmap pages and the Metatable's 66 quanta; free after.
    for (uint32_t pos = 0; pos < 4235264 + 66 * 16; pos += 16) ASSERT_TRUE(db.quantumTaken(pos)) << pos;
    for (uint32_t pos = 4235264 + 66 * 16; pos < 9 * 512 * 1024; pos += 16) ASSERT_FALSE(db.quantumTaken(pos)) << pos;

    std::vector<char> meta(dbMetaTableRecordSize);
    dbWriteMetaTableRecord(meta.data());
    EXPECT_EQ(std::memcmp(db.base() + 4235264, meta.data(), meta.size()), 0);
}

// A file whose creation never finished holds anything; it is laid out from scratch whatever its length.
TEST(LayoutTest, UnfinishedFileIsLaidOutFromScratch) {
    for (uint32_t length : {100u * 1024, 10u * MiB}) {
        TempDir dir;
        const std::string path = dir.file("garbage.orv");
        {
            std::ofstream out(path, std::ios::binary);
            std::string junk(length, '\xff');
            out.write(junk.data(), junk.size());
        }
        LayoutMaker db(dbDatabase::dbAllAccess, programInitSize, 4 * MiB, 10000, 1);
        ASSERT_EQ(db.make(path), 0) << length;
        // A new file of these parameters is 1 MiB (10240 entries need only 160 KiB); a longer file keeps its length.
        EXPECT_EQ(db.head().fileSize, std::max(length, MiB)) << length;
        EXPECT_EQ(fileLength(path), off_t(db.head().fileSize)) << length;
        EXPECT_EQ(db.head().initialized, 1u);
        EXPECT_EQ(db.head().root[0].freeHandleHead, 0u);
        // Entries past the reserved handles and every bit past the used space were cleared.
        for (uint32_t i = dbFirstUserId; i < db.head().root[0].indexCapacity; i++) ASSERT_EQ(db.rootIndex(0)[i], 0u) << i;
        const uint32_t metaEnd = db.rootIndex(0)[1] + 66 * 16;
        for (uint32_t pos = metaEnd; pos < 512 * 1024; pos += 16) ASSERT_FALSE(db.quantumTaken(pos)) << pos;
    }
}

// `initialized` reaches the disk only after everything else did, and a failed flush is reported.
TEST(LayoutTest, CreationFlushesBeforeMarkingInitializedAndReportsFlushFailures) {
    for (int failingCall : {-1, 0, 1}) {
        TempDir dir;
        auto recorder = std::make_unique<RecordingFile>();
        RecordingFile* rec = recorder.get();
        LayoutMaker db(dbDatabase::dbAllAccess, programInitSize, 4 * MiB, programIndexSize, 1);
        ASSERT_EQ(db.useFile(std::move(recorder), dir.file("order.orv"), 8 * MiB), 0);
        std::vector<uint32_t> initializedAtSync;
        rec->beforeSync = [&](int call) {
            const auto* h = static_cast<const dbDatabaseHeader*>(db.mappedFile().getAddress());
            initializedAtSync.push_back(h->initialized);
            EXPECT_EQ(h->dirty, 1u);
            EXPECT_EQ(h->formatMinor, 62u);  // the rest of the header is in place before any flush
            return call == failingCall ? EIO : 0;
        };
        const int result = db.makeInOpenFile();
        if (failingCall < 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(initializedAtSync, (std::vector<uint32_t>{0, 1}));
        } else {
            EXPECT_EQ(result, EIO) << failingCall;
            EXPECT_EQ(initializedAtSync.size(), size_t(failingCall + 1));
            if (failingCall == 0) {
                EXPECT_NE(db.head().initialized, 1u);  // never marked after a failed flush
            }
        }
    }
}

std::vector<char> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

// A new file opened and closed with the program's parameters is the laid-out file with its first commit made:
// the Metatable's allocation left the transaction modified, so the schema load's commit made root 1 the
// committed root, and the clean close cleared the dirty mark. Every other byte is the layout's.
TEST(LayoutTest, NewFileOpenedAndClosedIsTheLayoutCommitted) {
    TempDir dir;
    const std::string laidOut = dir.file("laid-out.orv"), opened = dir.file("opened.orv");
    {
        LayoutMaker maker(dbDatabase::dbAllAccess, programInitSize, 4 * MiB, programIndexSize, 1);
        ASSERT_EQ(maker.make(laidOut), 0);
    }
    {
        dbDatabase db(dbDatabase::dbAllAccess, programInitSize, 4 * MiB, programIndexSize, 1);
        const std::string name = "layout-committed-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), opened.c_str()));
        db.close();
    }
    std::vector<char> expected = readFile(laidOut);
    const std::vector<char> actual = readFile(opened);
    ASSERT_EQ(actual.size(), expected.size());
    dbDatabaseHeader h;
    std::memcpy(&h, actual.data(), sizeof h);
    EXPECT_EQ(h.currentRoot, 1u);
    EXPECT_EQ(h.dirty, 0u);
    const uint32_t committed = 1, clean = 0;
    std::memcpy(expected.data() + offsetof(dbDatabaseHeader, currentRoot), &committed, 4);
    std::memcpy(expected.data() + offsetof(dbDatabaseHeader, dirty), &clean, 4);
    size_t differences = 0, first = 0;
    for (size_t i = 0; i < actual.size(); i++) {
        if (actual[i] != expected[i] && differences++ == 0) first = i;
    }
    EXPECT_EQ(differences, 0u) << "first difference at offset " << first;
}
