// Restoring crafted and damaged archives: the restore fails, nothing is written outside the destination, the
// existing target stays byte-identical, no folder is made and no temporary file is left behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>

#include "backup_file.h"
#include "support/archive_test_support.h"

using namespace archive_test;
using namespace std::string_literals;

namespace {

// Feeds hand-built and shortened archives to TBackupFile::Restore and compares the folder tree
// before and after. The fixture's restore() stores the bytes, takes a snapshot, runs the restore
// and keeps its code and text; expectUntouched() and expectArchiveNamed() then judge that last
// run, so they have to follow it. Archives come from Builder, with deflateWhole() supplying
// compressed blocks, or from a real backup that is cut afterwards. The last test works without the
// fixture and reads damaged headers and file lists through GetArchiveTitle.
const std::vector<uint8_t> kOriginal = {'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'};

// A root folder with a destination "db" holding books.orv, and a file beside the destination.
class Damage : public testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((root / "db").c_str(), 0777);
    writeFile(root / "db/books.orv", kOriginal);
    writeFile(root / "x", std::string("outside"));
    // Needed by a test that calls Restore itself: without restore() this stays the snapshot
    // expectUntouched() compares with.
    before = describeTree(root.path());
  }

  // Restores the archive bytes; true when the restore reported success.
  bool restore(const std::vector<uint8_t>& archive, bool fullPath = false, TRestoreMode mode = rmAll) {
    // The archive lies in root but beside "db", so it is part of the compared tree without being
    // in the destination.
    writeFile(root / "in.obf", archive);
    // Taken after in.obf is written; the older snapshot would report the archive itself as a
    // change.
    before = describeTree(root.path());
    TBackupFile bf;
    bf.RestoreFullPath = fullPath;
    bf.RestoreMode = mode;
    // Declines any further volume, so an archive that asks for one which is not there ends as a
    // stop instead of going on.
    bf.OnNeedDisk = [](TBackupFile&, uint16_t, TVolumeAccess, bool& cont) { cont = false; };
    bool ok = false;
    lastDetail.clear();
    try {
      ok = bf.Restore(root / "in.obf", root / "db");
      lastCode = bf.ErrorCode();
      lastDetail = bf.ErrorDetail();
    } catch (const EBackupFile& e) {
      // -1 marks a failure that came as an exception, which lets tests tell it from a code
      // returned through ErrorCode().
      lastCode = -1;
      lastDetail = e.what();
    }
    // Checked after both ways out, so a restore that throws has to clear its busy state too.
    EXPECT_FALSE(bf.Busy());
    return ok;
  }

  // A refusal's text names the archive being read.
  void expectArchiveNamed(const std::string& what) {
    if (lastCode == 0) return;  // a stop (a declined volume) has no text
    EXPECT_NE(lastDetail.find(root / "in.obf"), std::string::npos) << what << ": " << lastDetail;
  }

  // Compares with the latest snapshot. The two files are also read back byte by byte, so the check
  // of their contents does not depend on what describeTree records.
  void expectUntouched(const std::string& what) {
    EXPECT_EQ(readFile(root / "db/books.orv"), kOriginal) << what;
    EXPECT_EQ(describeTree(root.path()), before) << what;
    EXPECT_EQ(readFile(root / "x"), std::vector<uint8_t>({'o', 'u', 't', 's', 'i', 'd', 'e'})) << what;
  }

  TempDir root;
  std::vector<std::string> before;
  // Outcome of the last restore(): 0 after success or a stop, -1 after an exception, otherwise the
  // engine's error code.
  int lastCode = 0;
  std::string lastDetail;
};

// Gives one complete zlib stream. compressBound is the worst-case size; compress2 replaces len
// with the size really used, and the buffer is trimmed to it, since spare bytes at the end would
// themselves be a fault in a block.
std::vector<uint8_t> deflateWhole(const std::vector<uint8_t>& data) {
  uLongf len = compressBound(data.size());
  std::vector<uint8_t> out(len);
  compress2(out.data(), &len, data.data(), data.size(), 9);
  out.resize(len);
  return out;
}

TEST_F(Damage, UnsafeStoredNamesAreRefused) {
  struct Row {
    std::string name;
    bool fullPath;
  };
  // The flag matters because the two modes use different parts of a name: "C:\Data\.." is refused
  // for its last part alone, while "C:\..\..\x" has a harmless last part and is refused for its
  // folders. The row with \0 needs the s suffix; as a plain literal it would end at books.orv and
  // be a valid name.
  const Row rows[] = {
      {"..\\books.orv", false},         {"../books.orv", false},         {"C:\\db\\..\\..\\x", false},
      {"C:\\Data\\", false},            {"C:\\Data\\.", false},          {"C:\\Data\\..", false},
      {".", false},                     {"..", false},                   {"/", false},
      {"books\x01.orv", false},         {"a\x7f\\books.orv", false},     {"\xFF\xFF.orv", false},
      {"C:\\..\\..\\x", true},          {"C:\\\\x", true},               {"C:\\D:\\x", true},
      {"\\\\server\\share\\x", true},   {"//x", true},                   {"..\\x", true},
      {"C:\\a\\b\\..\\..\\..\\x", true}, {"C:\\", true},
      {"C:\\db\\", false},             {"C:\\db\\", true},            {"C:\\Data\\db\\.", true},
      {"C:\\Data\\db\\books.orv\0\\..\\..\\x"s, true},
  };
  for (const Row& r : rows) {
    // A sound first file, so that a restore that made folders or files before refusing would show.
    Builder b;
    b.header().file("C:\\Data\\sound.orv", {'o', 'k'}).file(r.name, {'e', 'v', 'i', 'l'}).i32(0);
    EXPECT_FALSE(restore(b.bytes, r.fullPath)) << r.name;
    // Code 1 means the refusal was returned, not thrown, which would have left -1.
    EXPECT_EQ(lastCode, 1) << r.name;
    expectUntouched(r.name);
    expectArchiveNamed(r.name);
  }
}

// A refused name is shown whole in the message: control characters escaped, so the NUL of a name that
// imitates a harmless one does not cut the message where that one ends.
TEST_F(Damage, RefusedNamesAreShownEscaped) {
  // Control bytes and 0xFF appear as \x and two lowercase hex digits, so 0x1b becomes the four
  // characters \x1b. Backslashes of the stored name stay single, as in C:\db.
  const struct {
    std::string stored, shown;
  } rows[] = {
      {"C:\\db\\books.orv\0\\..\\..\\x"s, "C:\\db\\books.orv\\x00\\..\\..\\x"},
      {"a\x1b[2Jb\x7f\\..\\x", "a\\x1b[2Jb\\x7f\\..\\x"},
      {"\xFF\xFF.orv", "\\xff\\xff.orv"},
  };
  for (const auto& r : rows) {
    Builder b;
    b.header().file(r.stored, {'e'}).i32(0);
    EXPECT_FALSE(restore(b.bytes, true));
    EXPECT_NE(lastDetail.find("\"" + r.shown + "\""), std::string::npos) << lastDetail;
    // Searches for the raw character: find sees past a NUL inside a std::string, where a C string
    // comparison would stop.
    EXPECT_EQ(lastDetail.find('\0'), std::string::npos);
    EXPECT_EQ(lastDetail.find('\x1b'), std::string::npos);
    expectUntouched(r.shown);
  }
}

TEST_F(Damage, AbsoluteNamesLandInsideTheDestination) {
  for (bool fullPath : {false, true}) {
    Builder b;
    b.header().file("/etc/x", {'n', 'e', 'w'}).i32(0);
    ASSERT_TRUE(restore(b.bytes, fullPath));
    // The root of "/etc/x" is dropped: full-path mode keeps etc below db, the other mode keeps
    // just x. Both share their last part with the outside file, which is why that file is read
    // again below.
    const std::string landed = fullPath ? root / "db/etc/x" : root / "db/x";
    EXPECT_EQ(readFile(landed), std::vector<uint8_t>({'n', 'e', 'w'}));
    EXPECT_EQ(readFile(root / "x"), std::vector<uint8_t>({'o', 'u', 't', 's', 'i', 'd', 'e'}));
    EXPECT_EQ(readFile(root / "db/books.orv"), kOriginal);
  }
}

TEST_F(Damage, BadLengthsMagicAndBlocks) {
  // 1,048,576 bytes, 64 times 16384, yet they deflate to roughly 1 KB. The stored length therefore
  // looks acceptable and the excess shows only while inflating.
  const auto zeros = std::vector<uint8_t>(1 << 20, 0);
  struct Row {
    const char* what;
    std::function<void(Builder&)> body;  // everything after the header
  };
  // Writes the start of a file record up to the magic, so that a row can go on with a good or a
  // wrong one.
  auto rec = [](Builder& b) { b.name("C:\\Data\\db\\books.orv").i32(0x5A210000); };
  // Lengths sit just past the 16384 limit on both signs, and at the ends of int32_t. INT_MIN has
  // no positive counterpart, so code that negates a length to get a size would overflow on it.
  // Rows with 16385 or 65537 supply that many bytes, so the archive does not simply end early. The
  // wrong magic passes its length of 4 because the NUL would otherwise end the string.
  const Row rows[] = {
      {"block length 16385", [&](Builder& b) { rec(b); b.magic().i32(16385).raw(std::vector<uint8_t>(16385)).i32(0).i32(0); }},
      {"block length -16385", [&](Builder& b) { rec(b); b.magic().i32(-16385).raw(std::vector<uint8_t>(16385)).i32(0).i32(0); }},
      {"block length INT_MIN", [&](Builder& b) { rec(b); b.magic().i32(INT_MIN).i32(0).i32(0); }},
      {"block length INT_MAX", [&](Builder& b) { rec(b); b.magic().i32(INT_MAX).i32(0).i32(0); }},
      {"block longer than the archive", [&](Builder& b) { rec(b); b.magic().i32(-16000).raw("abc"); }},
      {"name length -1", [&](Builder& b) { b.i32(-1).raw("abc"); }},
      {"name length INT_MIN", [&](Builder& b) { b.i32(INT_MIN); }},
      {"name length INT_MAX", [&](Builder& b) { b.i32(INT_MAX).raw("abc"); }},
      {"name length 65537", [&](Builder& b) { b.i32(65537).raw(std::vector<uint8_t>(65537, 'a')).i32(0).magic().i32(0).i32(0); }},
      {"wrong magic", [&](Builder& b) { rec(b); b.raw(std::string("EC3\0", 4)).i32(0).i32(0); }},
      {"inflate bomb", [&](Builder& b) { rec(b); auto z = deflateWhole(zeros); b.magic().i32(static_cast<int32_t>(z.size())).raw(z).i32(0).i32(0); }},
      {"zlib block with trailing bytes", [&](Builder& b) { rec(b); auto z = deflateWhole({'a', 'b'}); z.push_back(0); b.magic().i32(static_cast<int32_t>(z.size())).raw(z).i32(0).i32(0); }},
      {"corrupt zlib block", [&](Builder& b) { rec(b); auto z = deflateWhole(std::vector<uint8_t>(1000, 'q')); z[z.size() / 2] ^= 0x55; z[z.size() - 1] ^= 1; b.magic().i32(static_cast<int32_t>(z.size())).raw(z).i32(0).i32(0); }},
      {"no end record", [&](Builder& b) { b.file("C:\\Data\\db\\books.orv", {'n', 'e', 'w'}); }},
      {"volume record before any file", [&](Builder& b) { b.name("NEXT:DISK002"); }},
      {"volume record out of order", [&](Builder& b) { b.file("C:\\Data\\db\\books.orv", {'n'}).name("NEXT:DISK003"); }},
      {"volume record not numeric", [&](Builder& b) { b.file("C:\\Data\\db\\books.orv", {'n'}).name("NEXT:DISKabc"); }},
      {"volume not there", [&](Builder& b) { b.file("C:\\Data\\db\\books.orv", {'n'}).name("NEXT:DISK002"); }},
  };
  // In full-path mode the names lead into folders that do not exist yet: none may be made.
  for (bool fullPath : {false, true}) {
    for (const Row& r : rows) {
      Builder b;
      b.header();
      // The body continues after a sound header, so the fault under test lies in the records.
      r.body(b);
      EXPECT_FALSE(restore(b.bytes, fullPath)) << r.what;
      expectUntouched(std::string(r.what) + (fullPath ? ", full path" : ""));
      expectArchiveNamed(r.what);
    }
    // A file after a valid one that fails: the valid one is not written either.
    Builder b;
    // The first file is complete and would replace books.orv with "new"; the second breaks off at
    // a block length of 16385. Finding the original content afterwards shows that no file is put
    // in place before the whole archive has been read.
    b.header().file("C:\\Data\\db\\books.orv", {'n', 'e', 'w'}).name("C:\\Data\\new\\other.orv").i32(0).magic().i32(16385);
    EXPECT_FALSE(restore(b.bytes, fullPath));
    expectUntouched(std::string("second file damaged") + (fullPath ? ", full path" : ""));
  }
}

TEST_F(Damage, WrongMagicWhileSkippingThrows) {
  Builder b;
  // books.orv already exists in db, so rmNoOverwrite passes over this record without restoring it.
  // Its segment mark must still be checked, since the reader has to walk the data to find the next
  // record.
  b.header().name("C:\\db\\books.orv").i32(0).raw(std::string("XXXX", 4)).i32(0).i32(0);
  EXPECT_FALSE(restore(b.bytes, false, rmNoOverwrite));
  EXPECT_EQ(lastCode, -1);
  expectUntouched("skip with bad magic");
  expectArchiveNamed("skip with bad magic");
  EXPECT_NE(lastDetail.find("no valid segment mark in the data of \"C:\\db\\books.orv\""), std::string::npos)
      << lastDetail;
}

TEST_F(Damage, UnreadableHeaders) {
  // A negative length, a huge length with one byte behind it, and a length of 3 with two bytes.
  // These end in an exception, hence -1 below.
  for (const auto& h : {Builder().i32(-1), Builder().i32(INT_MAX).raw("x"), Builder().i32(3).raw("ab")}) {
    EXPECT_FALSE(restore(h.bytes));
    EXPECT_EQ(lastCode, -1);
    expectUntouched("header");
    expectArchiveNamed("header");
  }
}

// Every truncation of a sound two-file archive fails without touching anything.
TEST_F(Damage, TruncatedArchivesFail) {
  TempDir src;
  writeFile(src / "books.orv", randomBytes(20000, 11));  // one raw block and one compressed block
  writeFile(src / "notes.orv", std::vector<uint8_t>(5000, 'n'));
  TBackupFile bf;
  ASSERT_TRUE(bf.Backup({src / "books.orv", src / "notes.orv"}, src / "a.obf"));
  const auto full = readFile(src / "a.obf");
  for (bool fullPath : {false, true}) {  // with the full path, the stored folders do not exist below db
    // Starts with an empty archive and stops one byte short of the full length, which is the sound
    // archive restored at the end.
    for (size_t len = 0; len < full.size(); ++len) {
      // Every cut among the first and last records; inside the blocks' bytes, a sample.
      if (len > 200 && len + 300 < full.size() && len % 37 != 0) continue;
      std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
      ASSERT_FALSE(restore(cut, fullPath)) << len;
      expectUntouched("truncated at " + std::to_string(len) + (fullPath ? ", full path" : ""));
      expectArchiveNamed("truncated at " + std::to_string(len));
      // The expect helpers record failures without leaving the test; stopping here keeps one fault
      // from being repeated for every later cut.
      if (HasFailure()) return;
    }
  }
  // The control run: the same bytes uncut restore well, so the failures above come from the cuts.
  // It has to be last, because it changes the destination.
  EXPECT_TRUE(restore(full));
  EXPECT_EQ(readFile(root / "db/books.orv"), readFile(src / "books.orv"));
}

// A damaged second volume fails the whole restore; the first volume's data never reaches the target.
TEST_F(Damage, DamagedLaterVolume) {
  TempDir src;
  writeFile(src / "books.orv", randomBytes(120000, 12));
  TBackupFile bf;
  // With 120,000 random bytes to store, this limit makes the backup run on into a.002, the volume
  // damaged below.
  bf.MaxSize = 50000;
  // Leaves the continue flag as it was passed in, unlike the handler in restore(), which declines.
  bf.OnNeedDisk = [](TBackupFile&, uint16_t, TVolumeAccess, bool&) {};
  ASSERT_TRUE(bf.Backup({src / "books.orv"}, src / "a.obf"));
  auto v2 = readFile(src / "a.002");
  v2.resize(v2.size() / 2);
  writeFile(src / "a.002", v2);
  for (bool fullPath : {false, true}) {
    bf.RestoreFullPath = fullPath;
    // Called directly, because restore() would copy a single archive into root and decline the
    // second volume. The volumes stay in src, outside the compared tree, so the snapshot from
    // SetUp still holds.
    EXPECT_FALSE(bf.Restore(src / "a.obf", root / "db"));
    EXPECT_NE(bf.ErrorCode(), 0);
    // rfind with position 0 can match only at the start, so the text must begin with the second
    // volume's path, not that of a.obf.
    EXPECT_EQ(bf.ErrorDetail().rfind(src / "a.002: the archive ends inside a ", 0), 0u) << bf.ErrorDetail();
    expectUntouched(std::string("damaged volume 2") + (fullPath ? ", full path" : ""));
  }
}

}  // namespace

namespace {

TEST(DamagedTitle, HeaderAndFileListFaultsAreReported) {
  TempDir dir;
  TBackupFile bf;
  std::vector<int> codes;
  bf.OnError = [&](TBackupFile&, int code, const std::string&) { codes.push_back(code); };
  // Both outputs start with old content to show that a call clears them even when the archive is
  // missing, a case that reports no error.
  std::vector<std::string> list = {"stale"};
  std::string title = "stale";
  bf.GetArchiveTitle(dir / "missing.obf", &list, title);
  EXPECT_EQ(title, "");
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(codes.empty());

  struct Row {
    const char* what;
    Builder archive;
  };
  // The first two rows break the header itself, the third ends right after it, and the last two
  // damage the data of the FILE:LIST record.
  const Row rows[] = {
      {"short header", Builder().i32(5).raw("ab")},
      {"negative title length", Builder().i32(-5)},
      {"no record after the header", Builder().header()},
      {"file list with a bad block", Builder().header().name("FILE:LIST").i32(0).magic().i32(-16385)},
      {"file list inflating past 16384", [] {
         Builder b;
         b.header().name("FILE:LIST").i32(0).magic();
         // 100,000 equal bytes shrink far below 16384, so the block length passes and the inflated
         // size is what breaks the limit.
         uLongf len = compressBound(100000);
         std::vector<uint8_t> z(len), zeros(100000, 'a');
         compress2(z.data(), &len, zeros.data(), zeros.size(), 9);
         z.resize(len);
         b.i32(static_cast<int32_t>(len)).raw(z).i32(0).i32(0);
         return b;
       }()},
  };
  for (const Row& r : rows) {
    // The same object and handler serve all rows; without this, codes from earlier rows would add
    // up.
    codes.clear();
    writeFile(dir / "t.obf", r.archive.bytes);
    bf.GetArchiveTitle(dir / "t.obf", &list, title);
    // Compares the whole vector, so a fault reported twice fails just like one not reported.
    EXPECT_EQ(codes, std::vector<int>{5}) << r.what;
    EXPECT_EQ(bf.ErrorCode(), 5) << r.what;
  }
}

}  // namespace
