// The integrity tool compares every index with its table's rows: one damaged T-tree or hash entry of a sound
// file is reported with the table, the index and the row; the sound file gives no report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "index/hash_index.h"
#include "index/index_check.h"
#include "index/ttree.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/child_process.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

// Four keys carry six indexes: a tree and a hash each on code and label, a tree on title and a
// hash on amount. problemsOf() insists on that number, so a key added or removed here changes it
// too.
struct Listed {
    int32_t code;
    char* label;
    char16_t* title;
    double amount;

    ORVEX_DESCRIBE(Listed, ORVEX_KEY(code, TREE_INDEX | HASH_INDEX), ORVEX_KEY(label, HASH_INDEX | TREE_INDEX),
                   ORVEX_KEY(title, TREE_INDEX | NOCASE_INDEX), ORVEX_KEY(amount, HASH_INDEX))
};

// The bytes of a closed database file, read and changed by handle on the committed root.
struct Image {
    std::vector<char> bytes;

    const dbDatabaseHeader& header() const { return *reinterpret_cast<const dbDatabaseHeader*>(bytes.data()); }
    // Each handle has a 4-byte entry in the current root's index: handle 10 is read at indexOffset
    // + 40.
    uint32_t entry(oid_t oid) const { return word(header().root[header().currentRoot].indexOffset + 4 * oid); }
    // The marker bit has to be cleared before the entry can serve as a position in the file.
    uint32_t at(oid_t oid) const { return entry(oid) & ~dbInternalObjectMarker; }
    // Copied with memcpy, so pos need not be aligned; the caller keeps pos + 4 within the bytes.
    uint32_t word(uint32_t pos) const {
        uint32_t v;
        std::memcpy(&v, bytes.data() + pos, 4);
        return v;
    }
    void setWord(uint32_t pos, uint32_t v) { std::memcpy(bytes.data() + pos, &v, 4); }
    // Points into bytes: writing through it damages this image, and resizing the vector would
    // leave it dangling.
    dbTreeIndexNode* node(oid_t oid) { return reinterpret_cast<dbTreeIndexNode*>(bytes.data() + at(oid)); }
    dbHashIndexItem* item(oid_t oid) { return reinterpret_cast<dbHashIndexItem*>(bytes.data() + at(oid)); }
    // The first non-empty bucket of a hash index: its slot's position in the file.
    uint32_t firstChainSlot(oid_t hashHeader) const {
        const auto* h = reinterpret_cast<const dbHashIndex*>(bytes.data() + at(hashHeader));
        for (uint32_t b = 0; b < h->size; b++) {
            // Bucket pages have consecutive handles. Bucket bucketsPerPage + 2 is slot 2 of page
            // firstPage + 1, 8 bytes into it.
            const uint32_t slot = at(h->firstPage + b / dbHashIndex::bucketsPerPage) + 4 * (b % dbHashIndex::bucketsPerPage);
            if (word(slot) != 0) return slot;
        }
        // 0 means that every bucket is empty; the damage cases don't test for it, since makeFile()
        // leaves rows in the index.
        return 0;
    }
};

// Taken while the database is open, because an image can be searched only by handle. The first
// word of a tree's object is itself the handle of a node, hence the double lookup in the tree
// cases.
struct Handles {
    oid_t codeTree, labelTree, titleTree, codeHash, labelHash, tableRecord;
};

class IndexCheckTest : public ::testing::Test {
protected:
    // 600 rows, of which those with codes below 40 are removed again; closed clean.
    Handles makeFile() {
        dbDatabase db;
        EXPECT_TRUE(db.open(name.c_str(), file.c_str()));
        for (int i = 0; i < 600; i++) {
            // 7919 and 600 have no common factor, so each label from L0 to L599 occurs once; i = 1
            // gives L119.
            std::string label = "L" + std::to_string((i * 7919) % 600);
            // The 26 titles repeat, giving runs of equal keys. Ignoring case, titlea, titleb and
            // titlec alternate between the two spellings; an order that minded case would put
            // every "Title" before every "tItLe".
            std::u16string title = i % 2 ? u"Title" : u"tItLe";
            title += char16_t(u'a' + i % 26);
            Listed row{};
            // 31 and 600 have no common factor either, so the codes are 0 to 599 once each.
            // Exactly 40 lie below 40, and 560 rows remain.
            row.code = (i * 31) % 600;
            row.label = label.data();
            row.title = title.data();
            row.amount = i * 0.5;
            storeRecord(row);
        }
        db.commit();
        dbCursor<Listed> removing(dbCursorWritable);
        EXPECT_EQ(removing.selectWhere("code < 40"), 40);
        removing.removeAllSelected();
        db.commit();
        Handles h{table.findFieldByName("code")->tTree,     table.findFieldByName("label")->tTree,
                  table.findFieldByName("title")->tTree,    table.findFieldByName("code")->hashTable,
                  table.findFieldByName("label")->hashTable, table.tableId};
        db.close();
        return h;
    }

    Image read() const {
        std::ifstream in(file, std::ios::binary);
        return Image{std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    }

    // Declared before name and file, whose initializers use it.
    TempDir dir;
    // The last component of the directory's path makes the database name differ between runs:
    // /tmp/ab12 gives index-check-ab12.
    std::string name = "index-check-" + dir.path().substr(dir.path().rfind('/') + 1);
    std::string file = dir.file("listed.orv");
    dbTypedTable<Listed> table;
};

// Returns an empty string for a sound image. The "structure: " prefix tells damage to the file's
// structure from a disagreement between an index and its rows, which is looked for only when the
// structure holds.
std::string problemsOf(const Image& image) {
    dbIntegrityReport report = dbCheckIntegrity(image.bytes.data(), image.bytes.size(), true);
    if (!report.ok()) return "structure: " + report.describe(5);
    dbCheckIndexes(image.bytes.data(), image.bytes.size(), report);
    // Without this count, an index the check passed over would look like a sound one.
    if (report.indexes != 6) return "compared " + std::to_string(report.indexes) + " indexes, not the table's six";
    return report.ok() ? "" : report.describe(50);
}

}  // namespace

TEST_F(IndexCheckTest, EachIndexIsComparedWithItsTablesRows) {
    const Handles h = makeFile();
    const Image clean = read();
    ASSERT_EQ(problemsOf(clean), "") << "a sound file is reported";

    struct Case {
        const char* damage;
        std::vector<std::string> found;  // pieces of the report; "#" stands for the row the damage names
        std::function<oid_t(Image&)> apply;  // returns the row concerned
    };
    const std::vector<Case> cases = {
        {"a tree item replaced by another row",
         {"table Listed, index on code: row # is not in the index", "is in the index more than once"},
         [&](Image& im) {
             dbTreeIndexNode* n = im.node(im.word(im.at(h.codeTree)));
             const oid_t lost = n->item[0];
             // Items A, B become B, B: A is missing and B is there twice.
             n->item[0] = n->item[1];
             return lost;
         }},
        {"two tree items swapped",
         {"table Listed, index on code: row # has a key less than the row before it in the index"},
         [&](Image& im) {
             dbTreeIndexNode* n = im.node(im.word(im.at(h.codeTree)));
             std::swap(n->item[0], n->item[1]);
             // After the swap the second item holds the smaller code. Codes are unique, so it is
             // strictly less than the one before it.
             return n->item[1];
         }},
        {"a tree item dropped from a node",
         {"table Listed, index on label: row # is not in the index"},
         [&](Image& im) {
             dbTreeIndexNode* n = im.node(im.word(im.at(h.labelTree)));
             n->nItems -= 1;
             // Lowering the count leaves the item in its slot: with 100 items the count becomes 99
             // and item[99] is the lost row.
             return n->item[n->nItems];
         }},
        {"a tree item naming the table record",
         {"table Listed, index on title: row # is in the index but is not a row of the table", "is not in the index"},
         [&](Image& im) {
             dbTreeIndexNode* n = im.node(im.word(im.at(h.titleTree)));
             // The row that stood here is lost as well, which the second piece of the report
             // covers without naming it.
             n->item[0] = h.tableRecord;
             return h.tableRecord;
         }},
        {"a hash item's stored hash changed",
         {"table Listed, index on label: row # lies in a bucket other than its hash's"},
         [&](Image& im) {
             dbHashIndexItem* it = im.item(im.word(im.firstChainSlot(h.labelHash)));
             it->hash += 1;
             return it->record;
         }},
        {"a hash item naming another row",
         {"table Listed, index on code: row # lies under a hash that is not its key's", "more than once"},
         [&](Image& im) {
             dbHashIndexItem* it = im.item(im.word(im.firstChainSlot(h.codeHash)));
             const oid_t other = im.node(im.word(im.at(h.codeTree)))->item[3];
             // The new row must differ from the old one, or nothing would be damaged. It keeps its
             // own item elsewhere, so it is found twice.
             it->record = other == it->record ? other + 1 : other;
             return it->record;
         }},
        {"a hash chain's head unlinked",
         {"table Listed, index on code: row # is not in the index"},
         [&](Image& im) {
             const uint32_t slot = im.firstChainSlot(h.codeHash);
             dbHashIndexItem* it = im.item(im.word(slot));
             // The rest of the chain stays reachable; a head without a successor leaves the bucket
             // empty.
             im.setWord(slot, it->next);
             return it->record;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        // A fresh copy for each case, so that damage doesn't add up.
        Image damaged = clean;
        const oid_t row = c.apply(damaged);
        const std::string report = problemsOf(damaged);
        // The damage must pass the structure check, or the indexes would never be compared.
        ASSERT_EQ(report.rfind("structure: ", 0), std::string::npos) << report;
        for (std::string piece : c.found) {
            if (const size_t mark = piece.find('#'); mark != std::string::npos) piece.replace(mark, 1, std::to_string(row));
            EXPECT_NE(report.find(piece), std::string::npos) << "wanted: " << piece << "\nreport:\n" << report;
        }
    }

    // The tool: silent on the sound file, the damage named on a damaged one.
    const std::string tool = testProgram("orvex_integrity");
    EXPECT_EQ(std::system((tool + " " + file + " > " + dir.file("ok.txt")).c_str()), 0);
    Image damaged = clean;
    dbTreeIndexNode* n = damaged.node(damaged.word(damaged.at(h.labelTree)));
    n->nItems -= 1;
    const oid_t dropped = n->item[n->nItems];
    const std::string path = dir.file("damaged.orv");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool opens it.
    std::ofstream(path, std::ios::binary).write(damaged.bytes.data(), std::streamsize(damaged.bytes.size()));
    EXPECT_NE(std::system((tool + " " + path + " > " + dir.file("bad.txt")).c_str()), 0);
    std::ifstream in(dir.file("bad.txt"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A tool that failed to start would also give a nonzero status; the text shows that it found
    // this row.
    EXPECT_NE(text.find("table Listed, index on label: row " + std::to_string(dropped) + " is not in the index"),
              std::string::npos)
        << text;
}
