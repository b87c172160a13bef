// The space that a books file's roots own besides their objects -- the header page, both object index areas and
// the bitmap pages -- is never handed to a new object, even where the file's space bitmap lost a mark of it.
// Each case clears one bitmap byte (the marks of 128 bytes) over such a region of a real books file, lets one
// writer save vouchers, then puts the byte back: the writer may be refused, but every voucher of the books and
// every one whose commit returned must be there, and the engine's integrity check and the independent checker
// must pass the file.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "books_file.h"
#include "books_fixture.h"
#include "common/temp_dir.h"
#include "records.h"
#include "support/run_command.h"
#include "storage/integrity.h"
#include "storage/layout.h"

using namespace orvex;

namespace {

constexpr int kVouchers = 2000;  // the fixture's books
constexpr int kCommits = 15;     // the writer's vouchers, one commit each
constexpr int32_t kFirstNumber = 900000;

// Whole-file access to a closed database file.
std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

dbDatabaseHeader headerOf(const std::vector<char>& bytes) {
    dbDatabaseHeader h{};
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// The file offset of the committed bitmap's byte that holds the mark of file position `pos`.
uint64_t markByteOf(const std::vector<char>& bytes, uint64_t pos) {
    const dbDatabaseHeader h = headerOf(bytes);
    const dbHeaderRoot& root = h.root[h.currentRoot];
    uint32_t entry = 0;
    std::memcpy(&entry, bytes.data() + root.indexOffset + uint64_t(dbBitmapPageOf(offs_t(pos))) * 4, sizeof entry);
    return (entry & ~dbInternalObjectMarker) + dbBitmapByteOf(offs_t(pos));
}

void writeByte(const std::string& path, uint64_t at, char value) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(at));
    f.put(value);
}

// A region the roots own, by where its first byte lies in a file image.
struct Region {
    const char* name;
    uint64_t (*start)(const dbDatabaseHeader&);
    uint64_t (*length)(const dbDatabaseHeader&);
};

const dbHeaderRoot& committedRoot(const dbDatabaseHeader& h) { return h.root[h.currentRoot]; }

const Region committedIndex{"committed index area",
                            [](const dbDatabaseHeader& h) -> uint64_t { return committedRoot(h).indexOffset; },
                            [](const dbDatabaseHeader& h) { return uint64_t(committedRoot(h).indexCapacity) * 4; }};
const Region partnerIndex{"partner index area",
                          [](const dbDatabaseHeader& h) -> uint64_t { return committedRoot(h).shadowOffset; },
                          [](const dbDatabaseHeader& h) { return uint64_t(committedRoot(h).shadowCapacity) * 4; }};
const Region headerPage{"header page", [](const dbDatabaseHeader&) -> uint64_t { return 0; },
                        [](const dbDatabaseHeader&) -> uint64_t { return dbPageSize; }};

// Where in the region the cleared byte's 128 bytes lie.
enum class Part { first, middle, last };

struct Case {
    const Region* region;  // null: the first bitmap page
    Part part;
};

class OwnedSpaceTest : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        books = std::make_unique<orvex::testing::TempDir>();
        bookgen::BooksFile file(*books / "books.orv");
        bookgen::BookOptions options;
        options.vouchers = kVouchers;
        bookgen::writeBooks(file.db(), bookgen::planBooks(options));
        dbCursor<Voucher> lines;
        fixtureLines = lines.selectAll();
        file.close();
    }
    static void TearDownTestSuite() { books.reset(); }

    static inline std::unique_ptr<orvex::testing::TempDir> books;
    static inline int fixtureLines = 0;
    orvex::testing::TempDir dir;
};

// The file position whose mark the case clears: the first, middle or last 128 bytes of its region.
uint64_t positionFor(const Case& c, const std::vector<char>& bytes) {
    const dbDatabaseHeader h = headerOf(bytes);
    uint64_t start, length;
    if (c.region == nullptr) {
        uint32_t entry = 0;
        std::memcpy(&entry, bytes.data() + committedRoot(h).indexOffset + uint64_t(dbBitmapId) * 4, sizeof entry);
        start = entry & ~dbInternalObjectMarker;
        length = dbPageSize;
    } else {
        start = c.region->start(h);
        length = c.region->length(h);
    }
    constexpr uint64_t span = 8 * dbAllocationQuantum;  // the bytes one bitmap byte marks
    const uint64_t pos = c.part == Part::first ? start : c.part == Part::middle ? start + length / 2 : start + length - span;
    return pos / span * span;
}

TEST_P(OwnedSpaceTest, AClearedMarkNeverLetsAWriterDestroyTheBooks) {
    const std::string path = dir / "books.orv";
    std::filesystem::copy_file(*books / "books.orv", path);
    std::vector<char> bytes = readFile(path);
    const uint64_t position = positionFor(GetParam(), bytes);
    const uint64_t at = markByteOf(bytes, position);
    const char kept = bytes[at];
    ASSERT_EQ(uint8_t(kept), 0xFF) << "the region is marked taken in a sound file";
    writeByte(path, at, 0);

    // One writer saves vouchers until it has saved them all or is refused.
    std::vector<int32_t> acknowledged;
    std::optional<int> refusal;
    try {
        bookgen::BooksFile writer(path);
        static char16_t remark[] = u"after the damage";
        dbCursor<AccCat> leaves;
        std::vector<dbReference<AccCat>> accounts;
        if (leaves.selectAll() > 0) {
            do {
                if (leaves->childs.length() == 0) accounts.push_back(leaves.currentRef());
            } while (accounts.size() < 2 && leaves.next() != nullptr);
        }
        writer.db().commit();
        ASSERT_EQ(accounts.size(), 2u);
        try {
            for (int n = 0; n < kCommits; n++) {
                GeneralLedger header;
                header.id = kFirstNumber + n;
                header.transDate = orvexTDateTime(2025, 1, 1 + n, 0, 0, 0);
                header.remark = remark;
                const dbReference<GeneralLedger> ref = insertRecord(header);
                for (int k = 0; k < 2; k++) {
                    Voucher line;
                    line.accCat = accounts[size_t(k)];
                    line.value = k == 0 ? 12.5 : -12.5;
                    line.generalLedger = ref;
                    insertRecord(line);
                }
                writer.db().commit();
                acknowledged.push_back(header.id);
                // What is committed keeps the owned space to itself: with the mark back, the file is sound.
                std::vector<char> image = readFile(path);
                image[markByteOf(image, position)] = kept;
                const dbIntegrityReport report = dbCheckIntegrity(image.data(), image.size(), false);
                ASSERT_TRUE(report.ok()) << "after commit " << n + 1 << ":\n" << report.describe();
            }
        } catch (const dbException& e) {
            refusal = e.getErrCode();
            writer.db().rollback();
        }
    } catch (const std::runtime_error&) {
        refusal = 4;  // the open refused the file
    }
    if (refusal) {
        // Damage is reported as such, at the open (4) or where a change would meet it (14).
        EXPECT_TRUE(*refusal == 4 || *refusal == 14) << "error " << *refusal;
    } else {
        // Every commit stood, though the writer's first small object would have gone into the unmarked space:
        // the open mended the mark, and the file passes as it is.
        const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
        EXPECT_TRUE(report.ok()) << "not refused, the file as the writer left it:\n" << report.describe();
    }

    // The byte back, in the bitmap page that holds the mark now (a commit moves a page it changed).
    bytes = readFile(path);
    writeByte(path, markByteOf(bytes, position), kept);
    std::string output;
    {
        const dbIntegrityReport report = dbCheckFileIntegrity(path, false);
        EXPECT_TRUE(report.ok()) << "the file as the writer left it:\n" << report.describe();
        EXPECT_TRUE(runCommand("python3 " ORVEX_SOURCE_DIR "/tools/orvcheck.py --strict '" + path + "'", output))
            << output;
    }
    {
        bookgen::BooksFile again(path);
        dbCursor<GeneralLedger> headers;
        EXPECT_EQ(headers.selectAll(), kVouchers + int(acknowledged.size()));
        for (int32_t id : acknowledged) {
            dbQuery q;
            q = "id=", id;
            EXPECT_EQ(headers.selectByQuery(q), 1) << "acknowledged voucher " << id;
        }
        dbCursor<Voucher> lines;
        EXPECT_EQ(lines.selectAll(), fixtureLines + 2 * int(acknowledged.size()));
        again.close();
    }
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    EXPECT_TRUE(report.ok()) << "after a clean close:\n" << report.describe();
    EXPECT_TRUE(runCommand("python3 " ORVEX_SOURCE_DIR "/tools/orvcheck.py --strict '" + path + "'", output)) << output;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    std::string name = c.region == &committedIndex ? "CommittedIndex"
                       : c.region == &partnerIndex ? "PartnerIndex"
                       : c.region == &headerPage   ? "HeaderPage"
                                                   : "BitmapPage";
    return name + (c.part == Part::first ? "First" : c.part == Part::middle ? "Middle" : "Last");
}

INSTANTIATE_TEST_SUITE_P(Regions, OwnedSpaceTest,
                         ::testing::Values(Case{&committedIndex, Part::first}, Case{&committedIndex, Part::middle},
                                           Case{&committedIndex, Part::last}, Case{&partnerIndex, Part::first},
                                           Case{&partnerIndex, Part::middle}, Case{&partnerIndex, Part::last},
                                           Case{nullptr, Part::first}, Case{&headerPage, Part::first}),
                         caseName);

}  // namespace
