// The integrity check finds each kind of damage in an otherwise sound file, and the tool reports it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/temp_dir.h"
#include "orvex.h"
#include "storage/integrity.h"
#include "support/child_process.h"
#include "support/object_workload.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

// A sound file: a committed workload, closed cleanly.
std::vector<char> soundFile(const TempDir& dir, const std::string& path) {
    WorkloadDb db(dbDatabase::dbAllAccess, 0, 256 * 1024, 8194, 1);
    // The last component of the temp directory's path keeps database names apart between tests: a
    // directory ending in "/abc" gives "integrity-abc".
    const std::string name = "integrity-" + dir.path().substr(dir.path().rfind('/') + 1);
    EXPECT_TRUE(db.open(name.c_str(), path.c_str()));
    runWorkload(db, Workload(5), 30, [](uint32_t) {});
    db.close();
    // Read only after close(), so the bytes are those of a cleanly closed file and not of one
    // still in use.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Refers to the caller's bytes without owning them, so each edit lands in that vector. Offsets are
// looked up in the header on each call, so a case that changes the header also changes what later
// calls return.
struct View {
    std::vector<char>& bytes;
    dbDatabaseHeader& header() { return *reinterpret_cast<dbDatabaseHeader*>(bytes.data()); }
    uint32_t* index(int root) { return reinterpret_cast<uint32_t*>(bytes.data() + header().root[root].indexOffset); }
    uint32_t* committed() { return index(int(header().currentRoot)); }
    // There are two roots, so 1 - currentRoot is the other one: 0 gives 1 and 1 gives 0.
    uint32_t* working() { return index(1 - int(header().currentRoot)); }
    // Both roots' entry, so that only the damage named differs.
    void setEntry(oid_t h, uint32_t value) { committed()[h] = working()[h] = value; }
    // The entry of a bitmap page carries marker bits in its low three bits; clearing them leaves
    // the page's offset in the file. For pos 0x80 the page handle is 2 and the byte is 1, and the
    // caller picks bit 0 within it.
    uint8_t* bitmapByte(offs_t pos) {
        return reinterpret_cast<uint8_t*>(bytes.data() + (committed()[dbBitmapPageOf(pos)] & ~7u)) + dbBitmapByteOf(pos);
    }
    // The first live user object.
    oid_t firstObject() {
        // An entry with neither the free marker nor any low bit set is a plain object offset;
        // bitmap pages are skipped by their low bits. The loop has no upper bound, so it relies on
        // the file holding a live object.
        for (oid_t h = dbFirstUserId;; h++) {
            if (!(committed()[h] & (dbFreeHandleMarker | 7u))) return h;
        }
    }
};

}  // namespace

TEST(IntegrityTest, EveryKindOfDamageIsFound) {
    TempDir dir;
    const std::vector<char> sound = soundFile(dir, dir.file("sound.orv"));
    ASSERT_FALSE(sound.empty());
    {
        // The undamaged file must pass the stricter quiescent check first; otherwise a failure
        // below could not be put down to the damage applied.
        const dbIntegrityReport report = dbCheckIntegrity(sound.data(), sound.size(), true);
        ASSERT_TRUE(report.ok()) << report.describe();
        EXPECT_GT(report.objects, 30u);
    }
    struct Case {
        const char* damage;
        const char* found;  // a piece of the problem's text
        // Passed on to the check; true for the cases where the two roots disagree with each other.
        bool quiescent;
        std::function<void(View&)> apply;
    };
    const std::vector<Case> cases = {
        {"a live object's first quantum unmarked", "not marked in the bitmap", false,
         [](View& v) {
             const offs_t pos = v.committed()[v.firstObject()];
             *v.bitmapByte(pos) &= uint8_t(~(1u << dbBitmapBitOf(pos)));
         }},
        {"a stray mark in free space", "belong to nothing", false,
         [](View& v) {
             // The last 16-byte quantum of the file. With a size of 1 MiB this is 1048560, which
             // is bit 7 of byte 4095 in the second bitmap page.
             const offs_t pos = v.header().fileSize - 16;
             *v.bitmapByte(pos) |= uint8_t(1u << dbBitmapBitOf(pos));
         }},
        {"two handles naming one object", "shares", false,
         [](View& v) {
             const oid_t a = v.firstObject();
             // Searches on from the handle after a for another live object, skipping free entries
             // and pages by the same test as firstObject().
             oid_t b = a + 1;
             while (v.committed()[b] & (dbFreeHandleMarker | 7u)) b++;
             v.setEntry(b, v.committed()[a]);
         }},
        {"an object past the end of the file", "outside the file", false,
         [](View& v) { v.setEntry(v.firstObject(), v.header().fileSize + 4096); }},
        {"a free chain that loops", "loops", false,
         [](View& v) {
             const dbHeaderRoot& r = v.header().root[v.header().currentRoot];
             const oid_t h = r.handleCount - 1;  // the last handle, made free and its own successor
             // A free entry holds the marker together with the next free handle, and 0 ends the
             // chain. Naming itself, h never leads to that end.
             v.setEntry(h, dbFreeHandleMarker | h);
             // Both roots get the same head, so the loop is met whichever root is followed.
             v.header().root[0].freeHandleHead = v.header().root[1].freeHandleHead = h;
         }},
        {"a free handle on no chain", "on no chain", false,
         [](View& v) {
             // The object's handle marked free without being chained (its space then belongs to nothing too).
             v.setEntry(v.firstObject(), dbFreeHandleMarker);
         }},
        {"a live handle on the free chain", "live handle", false,
         [](View& v) { v.header().root[0].freeHandleHead = v.header().root[1].freeHandleHead = v.firstObject(); }},
        {"a bitmap page handle that is not a bitmap page", "bitmap page handle", false,
         [](View& v) { v.setEntry(dbBitmapId, v.committed()[dbBitmapId] & ~7u); }},
        {"unpaired roots", "not paired", true,
         [](View& v) { v.header().root[1 - v.header().currentRoot].shadowOffset += 4096; }},
        {"a working entry that differs after a clean close", "differs", true,
         [](View& v) { v.working()[v.firstObject()] += 16; }},
        {"a committed root outside the file", "out of bounds", false,
         [](View& v) { v.header().root[v.header().currentRoot].indexOffset = v.header().fileSize; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        // A fresh copy for each case, so damage never carries over from one to the next.
        std::vector<char> bytes = sound;
        View view{bytes};
        c.apply(view);
        const dbIntegrityReport report = dbCheckIntegrity(bytes.data(), bytes.size(), c.quiescent);
        EXPECT_FALSE(report.ok());
        // Looks for a piece of the text, since one change can cause several problems, such as an
        // object's space left without an owner.
        EXPECT_NE(report.describe().find(c.found), std::string::npos) << report.describe();
    }
    // A file cut short is checked without reading past its end.
    EXPECT_FALSE(dbCheckIntegrity(sound.data(), 100, true).ok());
    // The header survives in the first half and still states the full length, which no longer
    // matches the size passed in.
    const dbIntegrityReport half = dbCheckIntegrity(sound.data(), sound.size() / 2, true);
    EXPECT_NE(half.describe().find("file size"), std::string::npos) << half.describe();
}

TEST(IntegrityTest, TheToolReportsASoundAndADamagedFile) {
    TempDir dir;
    const std::string path = dir.file("t.orv");
    std::vector<char> bytes = soundFile(dir, path);
    const std::string tool = testProgram("orvex_integrity");
    EXPECT_EQ(std::system((tool + " " + path + " > " + dir.file("ok.txt")).c_str()), 0);
    View view{bytes};
    // The roots are paired when each one's shadowOffset equals the other's indexOffset; moving one
    // by a page breaks that and leaves the committed root's own fields as they were.
    view.header().root[1 - view.header().currentRoot].shadowOffset += 4096;
    const std::string damaged = dir.file("d.orv");
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the tool opens it.
    std::ofstream(damaged, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_NE(std::system((tool + " " + damaged + " > " + dir.file("bad.txt")).c_str()), 0);
    // After a crash only the committed root counts: unpaired roots are then no problem.
    EXPECT_EQ(std::system((tool + " " + damaged + " --committed > " + dir.file("c.txt")).c_str()), 0);
    std::ifstream in(dir.file("bad.txt"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("not paired"), std::string::npos) << text;
}
