// The archiver's behaviour on sound input: the layout it writes, volumes, the file list, restore modes and
// events, names, dates and the stream variants.
#include "backup_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <ctime>

#include "codepage.h"
#include "support/archive_test_support.h"

using namespace archive_test;

namespace {

// One run of the size test: zero-filled data exercises compressed blocks, and random data
// exercises the raw form that blocks take when they do not shrink.
struct Case {
  size_t size;
  bool zeros;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as Case; without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.size << (c.zeros ? " zero bytes" : " random bytes"); }

// GoogleTest accepts only letters, digits and underscores here and needs each name to be unique,
// so two equal size and fill pairs in the list below would clash. Case{16383, false} becomes
// "16383_random".
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return std::to_string(info.param.size) + (info.param.zeros ? "_zeros" : "_random");
}

class ArchiveSizes : public testing::TestWithParam<Case> {};

// One file of each size: the blocks it is cut into, their form, and a byte-identical restore with its date.
TEST_P(ArchiveSizes, LayoutAndRoundTrip) {
  const Case c = GetParam();
  TempDir dir;
  const std::vector<uint8_t> data = c.zeros ? std::vector<uint8_t>(c.size, 0) : randomBytes(c.size, 7);
  const std::string src = dir / "books.orv";
  writeFile(src, data);
  const int64_t stamp = 1700000000;  // an even second: DOS date-times keep two-second steps
  setMtime(src, stamp);

  TBackupFile bf;
  bf.BackupTitle = "Backup orvex";
  bf.CompressionLevel = clFastest;
  int pumps = 0;
  bf.OnPump = [&] { ++pumps; };
  ASSERT_TRUE(bf.Backup({src}, dir / "b.obf")) << bf.ErrorDetail();

  Layout L = walk(dir / "b.obf");
  EXPECT_EQ(L.title, "Backup orvex");
  EXPECT_EQ(L.totalSize, static_cast<int32_t>(c.size));
  EXPECT_EQ(L.fileCount, 1);
  EXPECT_TRUE(L.endRecord);
  ASSERT_EQ(L.records.size(), 1u);
  EXPECT_EQ(L.records[0].name, src);
  EXPECT_EQ(L.records[0].dos, TBackupFile::toDosDateTime(stamp));
  ASSERT_EQ(L.records[0].segments.size(), 1u);
  const auto& blocks = L.records[0].segments[0];
  // Rounds up to whole blocks: 16384 bytes give 32767 / 16384 = 1 block, 16385 give 32768 / 16384
  // = 2, and an empty file gives 16383 / 16384 = 0, so it has no blocks and no pump call.
  const size_t expectedBlocks = (c.size + 16383) / 16384;
  ASSERT_EQ(blocks.size(), expectedBlocks);
  EXPECT_EQ(pumps, static_cast<int>(expectedBlocks));
  // Starts at 4 because BytesWritten counts four bytes for a file beyond its blocks, even when it
  // is empty. Each block then adds its payload and a four-byte length: 16384 random bytes come to
  // 4 + 16384 + 4 = 16392.
  int64_t written = 4;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The last block holds only what is left. For 16385 bytes, block 1 gets 16385 - 16384 = 1
    // byte; for 3 * 16384 + 7, block 3 gets 7.
    const size_t inBlock = std::min<size_t>(16384, c.size - i * 16384);
    const Block& b = blocks[i];
    // The sign of n tells the form of the block, positive for compressed and negative for raw, so
    // only its magnitude counts as length.
    written += std::abs(b.n) + 4;
    if (c.zeros) {
      EXPECT_GT(b.n, 0) << "block " << i;
      EXPECT_LT(b.n, 128) << "block " << i;
      EXPECT_EQ(b.inflated, inBlock);
    } else if (inBlock >= 64) {  // random data does not shrink: stored raw
      // Among the sizes used here only blocks of 16383 and 16384 random bytes come this way; the
      // ones of 1 and 7 bytes take the other branch. A raw block records its plain length negated,
      // so 16384 bytes show as -16384.
      EXPECT_EQ(b.n, -static_cast<int32_t>(inBlock)) << "block " << i;
    } else {  // a few random bytes still fit the buffer once compressed
      EXPECT_GT(b.n, 0);
      EXPECT_EQ(b.inflated, inBlock);
    }
  }
  EXPECT_EQ(bf.BytesWritten(), written);
  EXPECT_EQ(bf.BytesProcessed(), static_cast<int64_t>(c.size));
  EXPECT_EQ(bf.FilesDone(), 1);

  // A second folder keeps the source out of the listing, so the tree check also shows that the
  // restore leaves no temporary file behind.
  TempDir out;
  ASSERT_TRUE(bf.Restore(dir / "b.obf", out.path())) << bf.ErrorDetail();
  EXPECT_EQ(readFile(out / "books.orv"), data);
  EXPECT_EQ(mtimeOf(out / "books.orv"), stamp);
  EXPECT_EQ(listTree(out.path()), std::vector<std::string>{"books.orv"});
  // The same object has already counted one file during the backup, so a value of 1 here shows
  // that the restore starts its count anew.
  EXPECT_EQ(bf.FilesDone(), 1);
}

// The sizes sit around the 16384-byte block border: empty, a single byte, one below, exact, one
// above, and three full blocks with a short fourth of 7 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, ArchiveSizes,
                         testing::Values(Case{0, false}, Case{0, true}, Case{1, false}, Case{1, true},
                                         Case{16383, false}, Case{16383, true}, Case{16384, false},
                                         Case{16384, true}, Case{16385, false}, Case{16385, true},
                                         Case{3 * 16384 + 7, false}, Case{3 * 16384 + 7, true}),
                         caseName);

// Volumes: each stays below the limit, the next-volume event says whether it is written or read, and the
// restore across volumes is byte-identical.
TEST(ArchiveVolumes, SplitAndRestoreAcrossVolumes) {
  TempDir dir;
  // Random data does not shrink, so 180000 bytes cannot fit in three volumes of less than 50000
  // each, which is why at least four are required below. The zeros shrink to very little and
  // mostly test that a second file follows on correctly.
  const auto big = randomBytes(180000, 3);
  const auto zeros = std::vector<uint8_t>(70000, 0);
  writeFile(dir / "a.orv", big);
  writeFile(dir / "b.orv", zeros);
  TBackupFile bf;
  bf.MaxSize = 50000;
  std::vector<std::pair<int, TVolumeAccess>> asked;
  bf.OnNeedDisk = [&](TBackupFile&, uint16_t disk, TVolumeAccess access, bool& cont) {
    asked.push_back({disk, access});
    // The answer arrives already set to true, so a handler that does nothing lets the run go on;
    // it has to clear the flag to decline.
    EXPECT_TRUE(cont);
  };
  const std::string archive = dir / "set.obf";
  ASSERT_TRUE(bf.Backup({dir / "a.orv", dir / "b.orv"}, archive)) << bf.ErrorDetail();
  Layout L = walk(archive);
  ASSERT_GE(L.volumeSizes.size(), 4u);
  for (int64_t s : L.volumeSizes) EXPECT_LT(s, 50000);
  for (size_t k = 0; k < asked.size(); ++k) {
    // The first volume is opened without a question, so the first one asked for is number 2 and
    // entry k belongs to volume k + 2. That is also why there is one question fewer than there are
    // volumes.
    EXPECT_EQ(asked[k].first, static_cast<int>(k + 2));
    EXPECT_EQ(asked[k].second, vaWrite);
  }
  EXPECT_EQ(asked.size() + 1, L.volumeSizes.size());
  EXPECT_TRUE(exists(dir / "set.002"));

  asked.clear();
  TempDir out;
  ASSERT_TRUE(bf.Restore(archive, out.path())) << bf.ErrorDetail();
  EXPECT_EQ(readFile(out / "a.orv"), big);
  EXPECT_EQ(readFile(out / "b.orv"), zeros);
  // The restore has to ask exactly as often as the backup did. The list was cleared before, so
  // these entries come from reading alone.
  ASSERT_EQ(asked.size() + 1, L.volumeSizes.size());
  for (const auto& a : asked) EXPECT_EQ(a.second, vaRead);
}

// Each volume is reported written once it is complete and closed, before the next one is asked for; the last
// once the end record is written. The files given for the volumes are written, while messages name the
// volumes by their own names: a volume reported unplaceable fails the backup naming why, a volume on a full
// disk says so.
TEST(ArchiveVolumes, EachVolumeIsReportedWrittenBeforeTheNextIsAskedFor) {
  TempDir dir;
  writeFile(dir / "a.orv", randomBytes(150000, 5));
  const std::string archive = dir / "set.obf";
  // Gives the real file for a volume number. The backup and the written-volume handler share it,
  // so the handler opens the very file that was just finished, and nothing is created under the
  // archive's own name.
  const auto fileOf = [&](int k) { return dir / ("volume" + std::to_string(k)); };
  TBackupFile bf;
  bf.MaxSize = 50000;
  std::vector<std::string> events;
  bf.OnNeedDisk = [&](TBackupFile&, uint16_t disk, TVolumeAccess, bool&) { events.push_back("ask " + std::to_string(disk)); };
  bf.VolumeFileName = fileOf;
  bf.OnVolumeWritten = [&](int k, bool last) {
    // What the volume ends with: its volume record, or the end record.
    const std::vector<uint8_t> bytes = readFile(fileOf(k));
    // A volume record ends in twelve characters, as in "NEXT:DISK002", while the end record is
    // four zero bytes. Reading the file back inside the handler works only if the volume has been
    // flushed by then. The single appended digit is enough because this set has four volumes.
    const std::string tail(bytes.end() - (last ? 4 : 12), bytes.end());
    EXPECT_EQ(tail, last ? std::string(4, '\0') : "NEXT:DISK00" + std::to_string(k + 1)) << k;
    events.push_back("written " + std::to_string(k) + (last ? " last" : ""));
    return std::string();
  };
  ASSERT_TRUE(bf.Backup({dir / "a.orv"}, archive)) << bf.ErrorDetail();
  // 150000 random bytes do not fit in three volumes below 50000, so there are four. Each "written"
  // must come before the next "ask", so that a user can take one disk out before being asked for
  // another.
  EXPECT_EQ(events, (std::vector<std::string>{"written 1", "ask 2", "written 2", "ask 3", "written 3", "ask 4",
                                              "written 4 last"}));
  EXPECT_FALSE(exists(archive));

  events.clear();
  bf.OnVolumeWritten = [&](int k, bool) {
    events.push_back("written " + std::to_string(k));
    // The text returned for volume 2 makes the backup fail and becomes the error detail word for
    // word. The event list below ends at "written 2", so volume 3 is not asked for after the
    // refusal.
    return k == 2 ? std::string("set.002 cannot take its name") : std::string();
  };
  EXPECT_FALSE(bf.Backup({dir / "a.orv"}, archive));
  EXPECT_EQ(bf.ErrorCode(), TBackupFile::errWriteArchive);
  EXPECT_EQ(bf.ErrorDetail(), "set.002 cannot take its name");
  EXPECT_EQ(events, (std::vector<std::string>{"written 1", "ask 2", "written 2"}));

  // A disk with no room: every write fails with ENOSPC.
  bf.OnVolumeWritten = nullptr;
  // Volume 1 and a later volume are tried separately because their messages take different names:
  // the first is called by the archive path, the second by set.002. The path /dev/full that was
  // really written to must not appear in either.
  for (int full : {1, 2}) {
    bf.VolumeFileName = [&](int k) { return k == full ? std::string("/dev/full") : fileOf(k); };
    EXPECT_FALSE(bf.Backup({dir / "a.orv"}, archive));
    EXPECT_EQ(bf.ErrorCode(), TBackupFile::errWriteArchive);
    EXPECT_EQ(bf.ErrorDetail(), "writing " + (full == 1 ? archive : dir / "set.002") + ": the disk is full");
  }
}

TEST(ArchiveVolumes, DecliningTheNextVolumeStopsWithoutError) {
  TempDir dir;
  writeFile(dir / "a.orv", randomBytes(100000, 1));
  TBackupFile bf;
  bf.MaxSize = 50000;
  int errors = 0;
  // Counts the reports, because declining is the user's choice: Backup returns false, yet the
  // error code stays 0 and nobody is told of an error.
  bf.OnError = [&](TBackupFile&, int, const std::string&) { ++errors; };
  bf.OnNeedDisk = [](TBackupFile&, uint16_t, TVolumeAccess, bool& cont) { cont = false; };
  EXPECT_FALSE(bf.Backup({dir / "a.orv"}, dir / "b.obf"));
  EXPECT_EQ(bf.ErrorCode(), 0);
  EXPECT_EQ(errors, 0);
  EXPECT_FALSE(exists(dir / "b.002"));
  // The first volume stays on disk but lacks the rest of its set, so it must not pass as a
  // complete archive.
  EXPECT_FALSE(walkOk(dir / "b.obf"));
}

// A restore asks once for each volume. One still missing after the answer ends the restore with an error
// naming it; a declined one ends it without an error. Either way the destination stays as it was.
TEST(ArchiveVolumes, MissingVolumeEndsTheRestore) {
  TempDir dir;
  writeFile(dir / "a.orv", randomBytes(120000, 4));
  TBackupFile bf;
  bf.MaxSize = 50000;
  bf.OnNeedDisk = [](TBackupFile&, uint16_t, TVolumeAccess, bool&) {};
  ASSERT_TRUE(bf.Backup({dir / "a.orv"}, dir / "set.obf"));
  ASSERT_EQ(::unlink((dir / "set.002").c_str()), 0);
  const struct {
    const char* what;
    // The question can reach the user through the OnNeedDisk event or through the message box, and
    // both routes have to end alike. The code is 3 when the answer was yes but the volume is still
    // missing, and 0 when the user declined.
    bool answer, messageBox;
    int code;
  } rows[] = {
      {"event answered", true, false, 3},
      {"message box answered OK", true, true, 3},
      {"event declined", false, false, 0},
      {"message box cancelled", false, true, 0},
  };
  for (const auto& r : rows) {
    TempDir out;
    // An older file already stands at the target. If the restore replaced it before all volumes
    // were read, the tree comparison at the end of the loop would show the change.
    writeFile(out / "a.orv", std::string("older"));
    const auto before = describeTree(out.path());
    TBackupFile restore;
    int asked = 0;
    if (r.messageBox) {
      // A restore that kept asking is stopped after a few questions, so that the count shows it.
      restore.OnMessageBox = [&](const std::string&, bool askCancel) {
        // Only a box that offers Cancel is a question about a volume. Plain notices use the same
        // callback and must not be counted, or an error report would look like a second question.
        if (askCancel) ++asked;
        // The counter has already been raised, so questions 1 to 3 get the row's answer and the
        // fourth is refused. That bounds a restore that keeps asking, and the count check then
        // fails instead of the test hanging.
        return askCancel ? r.answer && asked < 4 : true;
      };
    } else {
      restore.OnNeedDisk = [&](TBackupFile&, uint16_t disk, TVolumeAccess access, bool& cont) {
        ++asked;
        EXPECT_EQ(disk, 2);
        EXPECT_EQ(access, vaRead);
        if (!r.answer || asked >= 4) cont = false;
      };
    }
    EXPECT_FALSE(restore.Restore(dir / "set.obf", out.path())) << r.what;
    EXPECT_EQ(asked, 1) << r.what;
    EXPECT_EQ(restore.ErrorCode(), r.code) << r.what;
    // The detail is checked only for the error rows, since declining reports no error that could
    // name a volume.
    if (r.code != 0) EXPECT_NE(restore.ErrorDetail().find(dir / "set.002"), std::string::npos) << restore.ErrorDetail();
    EXPECT_EQ(describeTree(out.path()), before) << r.what;
    EXPECT_FALSE(restore.Busy());
  }
}

TEST(ArchiveVolumes, WithoutAnyoneToAskTheNextVolumeIsDeclined) {
  TempDir dir;
  writeFile(dir / "a.orv", randomBytes(100000, 1));
  TBackupFile bf;
  bf.MaxSize = 50000;
  // With neither handler set there is no one to confirm the second volume, which 100000 random
  // bytes need, so the backup fails instead of going on unasked.
  EXPECT_FALSE(bf.Backup({dir / "a.orv"}, dir / "b.obf"));
  std::string asked;
  bf.OnMessageBox = [&](const std::string& text, bool askCancel) {
    asked = text;
    return true;
  };
  EXPECT_TRUE(bf.Backup({dir / "a.orv"}, dir / "b.obf"));
  // The handler keeps only the latest text. The data needs three volumes below 50000 bytes, so the
  // last question is the one for disk 3; it also shows that the message box stands in when
  // OnNeedDisk is not set.
  EXPECT_EQ(asked, "Please insert disk 3 and click OK to continue.");
}

TEST(ArchiveVolumes, LimitsTooSmallForABlockAreRefused) {
  TempDir dir;
  writeFile(dir / "a.orv", randomBytes(1000, 1));
  // A limit must leave room for a whole block and the records around it. Even 16484, which is more
  // than the 16384 bytes of one block, is refused, and so is the value just below the minimum; the
  // minimum itself is accepted further down.
  for (int32_t limit : {-1, 1, 16484, TBackupFile::kMinVolumeSize - 1}) {
    TBackupFile bf;
    bf.MaxSize = limit;
    EXPECT_FALSE(bf.Backup({dir / "a.orv"}, dir / "b.obf")) << limit;
    EXPECT_EQ(bf.ErrorCode(), 4) << limit;
    EXPECT_FALSE(exists(dir / "b.002"));
  }
  TBackupFile bf;
  bf.MaxSize = TBackupFile::kMinVolumeSize;
  bf.OnNeedDisk = [](TBackupFile&, uint16_t, TVolumeAccess, bool&) {};
  writeFile(dir / "big.orv", randomBytes(60000, 2));
  ASSERT_TRUE(bf.Backup({dir / "big.orv"}, dir / "m.obf"));
  // The smallest permitted limit is the tightest case for the split, and volumes still have to
  // stay strictly below it, not merely reach it.
  for (int64_t s : walk(dir / "m.obf").volumeSizes) EXPECT_LT(s, TBackupFile::kMinVolumeSize);
}

// The number replaces the extension or is appended when there is none. Only a dot after the last
// separator counts, so the one in the folder "x.d" is left alone, and a backslash is a separator
// too. Three digits are kept: 1001 gives "001".
TEST(ArchiveVolumes, VolumeNames) {
  EXPECT_EQ(TBackupFile::VolumeName("/x/b.obf", 2), "/x/b.002");
  EXPECT_EQ(TBackupFile::VolumeName("/x/b", 12), "/x/b.012");
  EXPECT_EQ(TBackupFile::VolumeName("/x.d/b", 3), "/x.d/b.003");
  EXPECT_EQ(TBackupFile::VolumeName("C:\\x\\b.obf", 2), "C:\\x\\b.002");
  EXPECT_EQ(TBackupFile::VolumeName("/x/b.obf", 1001), "/x/b.001");
}

// Masks, " /s" recursion, duplicates, the archive never stored into itself, and the file-ID list.
TEST(ArchiveFileList, MasksRecursionAndFileIds) {
  TempDir dir;
  ::mkdir((dir / "sub").c_str(), 0777);
  ::mkdir((dir / "sub/deep").c_str(), 0777);
  // The four files hold 1, 2, 3 and 4 bytes, so the total checked later, 10 bytes plus the list,
  // would reveal a file that was left out or counted twice.
  writeFile(dir / "a.orv", std::string("a"));
  writeFile(dir / "b.txt", std::string("bb"));
  writeFile(dir / "sub/c.orv", std::string("ccc"));
  writeFile(dir / "sub/deep/d.orv", std::string("dddd"));
  // This file matches the mask and is also the archive about to be written. It must be left out of
  // the list, otherwise the backup would read its own output.
  writeFile(dir / "x.orv", std::string("old archive"));

  TBackupFile bf;
  bf.SaveFileID = true;
  const std::string archive = dir / "x.orv";
  // The switch is part of the mask string and applies to that entry alone. a.orv is given twice,
  // once through the mask and once by name, and must be stored once.
  ASSERT_TRUE(bf.Backup({dir / "*.orv /s", dir / "a.orv", dir / "b.?xt"}, archive)) << bf.ErrorDetail();
  EXPECT_EQ(bf.FileCount(), 4);
  EXPECT_EQ(bf.FilesDone(), 4);

  Layout L = walk(archive);
  std::vector<std::string> stored;
  for (const auto& r : L.records) stored.push_back(r.name);
  // Subfolders come before the files of the folder that holds them, so the deepest file is first.
  // The list record leads the archive but is not counted as a file: five records, yet a FileCount
  // of 4.
  const std::vector<std::string> expected = {"FILE:LIST", dir / "sub/deep/d.orv", dir / "sub/c.orv", dir / "a.orv",
                                             dir / "b.txt"};
  EXPECT_EQ(stored, expected);

  std::vector<std::string> list;
  std::string title;
  bf.GetArchiveTitle(archive, &list, title);
  EXPECT_EQ(bf.ErrorCode(), 0);
  ASSERT_EQ(list.size(), 4u);
  // Each entry is the full path, a tab, the DOS date-time as a decimal number, an equals sign and
  // the size, here 4 for "dddd".
  const std::string line0 = dir / "sub/deep/d.orv" + "\t" +
                            std::to_string(TBackupFile::toDosDateTime(mtimeOf(dir / "sub/deep/d.orv"))) + "=4";
  EXPECT_EQ(list[0], line0);
  int32_t listLength = 0;
  // Each line takes two bytes in the stored list beyond its text. The archive's total includes the
  // list itself, which is why this sum is added to the file sizes below.
  for (const auto& l : list) listLength += static_cast<int32_t>(l.size() + 2);
  EXPECT_EQ(bf.TotalSize(), 1 + 2 + 3 + 4 + listLength);
  EXPECT_EQ(bf.FileCount(), 4);

  TempDir out;
  ASSERT_TRUE(bf.Restore(archive, out.path()));
  // Without RestoreFullPath the folders are dropped and all files land side by side. The list
  // record does not turn into a file.
  EXPECT_EQ(listTree(out.path()), (std::vector<std::string>{"a.orv", "b.txt", "c.orv", "d.orv"}));
  EXPECT_EQ(bf.FilesDone(), 4);
}

TEST(ArchiveFileList, PathsThatLookLikeTheSwitchAreNames) {
  TempDir dir;
  ::mkdir((dir / "s").c_str(), 0777);
  writeFile(dir / "s/one.orv", std::string("1"));
  TBackupFile bf;
  std::vector<std::string> names;
  // The path contains "/s" because of a folder of that name. The recursion switch needs a space
  // before it, so the path must come back unchanged.
  bf.ExpandBackupFileList(dir / "s/one.orv", "", names);
  EXPECT_EQ(names, std::vector<std::string>{dir / "s/one.orv"});
  names.clear();
  bf.ExpandBackupFileList(dir / "[o]*", "", names);  // only '*' and '?' are special
  EXPECT_TRUE(names.empty());
}

TEST(ArchiveFileList, IncrementalTakesOnlyChangedFiles) {
  TempDir dir;
  writeFile(dir / "a.orv", std::string("a"));
  writeFile(dir / "b.orv", std::string("b"));
  // Writing a probe attribute shows whether this file system accepts user extended attributes at
  // all; where it does not, the test is skipped and not reported as failed.
  if (::setxattr((dir / "a.orv").c_str(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "no user extended attributes on " << dir.path();
  ::chmod((dir / "b.orv").c_str(), 0444);
  TBackupFile bf;
  bf.setBackupMode(bmIncremental);
  EXPECT_TRUE(bf.SetArchiveFlag);
  ASSERT_TRUE(bf.Backup({dir / "*.orv"}, dir / "one.obf"));
  EXPECT_EQ(bf.FilesDone(), 2);
  EXPECT_FALSE(TBackupFile::archiveAttribute(dir / "a.orv"));
  EXPECT_FALSE(TBackupFile::archiveAttribute(dir / "b.orv"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "b.orv").c_str(), &st), 0);
  // b.orv was made read-only before the backup. Clearing its archive attribute must work all the
  // same and must leave the permissions as they were.
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  ASSERT_TRUE(bf.Backup({dir / "*.orv"}, dir / "two.obf"));
  // The first run cleared the attribute on both files, so nothing is left to take. An empty
  // selection still counts as a successful backup.
  EXPECT_EQ(bf.FilesDone(), 0);
  // Only the date changes, and it moves to the past. The file must be taken again all the same, so
  // a change is recognised by the date being different, not by it being later.
  setMtime(dir / "a.orv", 1600000000);
  ASSERT_TRUE(bf.Backup({dir / "*.orv"}, dir / "three.obf"));
  EXPECT_EQ(bf.FilesDone(), 1);
  EXPECT_EQ(walk(dir / "three.obf").records[0].name, dir / "a.orv");
}

// Restore modes, including an equal date that rmNewer leaves alone.
TEST(ArchiveRestore, Modes) {
  TempDir dir;
  const int64_t stored = 1700000000;
  writeFile(dir / "f.orv", std::string("new"));
  setMtime(dir / "f.orv", stored);
  TBackupFile bf;
  ASSERT_TRUE(bf.Backup({dir / "f.orv"}, dir / "b.obf"));

  enum Target { Missing, Older, Equal, Newer };
  struct Row {
    TRestoreMode mode;
    Target target;
    bool restored;
  };
  const Row rows[] = {
      {rmAll, Missing, true},          {rmAll, Newer, true},           {rmNoOverwrite, Missing, true},
      {rmNoOverwrite, Older, false},   {rmNewer, Missing, true},       {rmNewer, Older, true},
      {rmNewer, Equal, false},         {rmNewer, Newer, false},        {rmExisting, Missing, false},
      {rmExisting, Newer, true},       {rmExistingNewer, Missing, false}, {rmExistingNewer, Older, true},
      {rmExistingNewer, Equal, false},
  };
  for (const Row& r : rows) {
    TempDir out;
    if (r.target != Missing) {
      writeFile(out / "f.orv", std::string("old"));
      // Ten seconds is well beyond the two-second step of a DOS date-time, so rounding cannot turn
      // Older or Newer into Equal. The stored stamp is even and survives the archive exactly,
      // which the Equal rows depend on.
      setMtime(out / "f.orv", r.target == Older ? stored - 10 : r.target == Equal ? stored : stored + 10);
    }
    bf.RestoreMode = r.mode;
    // Skipping a file because of the mode is no failure: Restore returns true in each row, and
    // only FilesDone tells whether the file was written.
    ASSERT_TRUE(bf.Restore(dir / "b.obf", out.path()));
    const bool isNew = exists(out / "f.orv") && readFile(out / "f.orv") == std::vector<uint8_t>{'n', 'e', 'w'};
    EXPECT_EQ(isNew, r.restored) << "mode " << r.mode << " target " << r.target;
    EXPECT_EQ(bf.FilesDone(), r.restored ? 1 : 0);
  }
}

TEST(ArchiveRestore, EventsCanRenameOrVetoAndSeeTheData) {
  TempDir dir;
  writeFile(dir / "a.orv", std::string("alpha"));
  writeFile(dir / "b.orv", std::string("beta"));
  const int64_t stamp = 1690000000;
  setMtime(dir / "a.orv", stamp);
  TBackupFile bf;
  ASSERT_TRUE(bf.Backup({dir / "a.orv", dir / "b.orv"}, dir / "x.obf"));
  TempDir out;
  std::vector<std::string> restored;
  int faSeen = 0;
  bf.OnRestoreFile = [&](TBackupFile&, std::string& name, int fa, bool& doRestore) {
    // The handler receives the full target path, already joined to the destination, and may
    // replace it. The value in fa is the stored DOS date-time, as the comparison after the restore
    // shows.
    if (name == out / "a.orv") {
      name = out / "renamed.orv";
      faSeen = fa;
    } else {
      doRestore = false;
    }
  };
  bf.OnFileRestored = [&](TBackupFile&, std::string& name, TStream& s) {
    restored.push_back(name);
    // "alpha" has five bytes, so the stream stands at its end when the event comes. A handler that
    // wants to read the data has to seek back first.
    EXPECT_EQ(s.position(), 5);
  };
  ASSERT_TRUE(bf.Restore(dir / "x.obf", out.path()));
  // b.orv was vetoed, so it must neither raise the restored event nor appear in the folder.
  EXPECT_EQ(restored, std::vector<std::string>{out / "renamed.orv"});
  EXPECT_EQ(listTree(out.path()), std::vector<std::string>{"renamed.orv"});
  EXPECT_EQ(static_cast<uint32_t>(faSeen), TBackupFile::toDosDateTime(stamp));
  EXPECT_EQ(mtimeOf(out / "renamed.orv"), stamp);
}

// A target that the restore event moves to another file system is copied there whole, with its date, and no
// temporary file is left on either side.
TEST(ArchiveRestore, TargetOnAnotherFileSystem) {
  TempDir dir;
  const auto data = randomBytes(70000, 8);
  writeFile(dir / "a.orv", data);
  setMtime(dir / "a.orv", 1700000000);
  TBackupFile bf;
  ASSERT_TRUE(bf.Backup({dir / "a.orv"}, dir / "x.obf"));
  std::string other = "/dev/shm/archive-test-XXXXXX";
  struct stat here, there;
  // mkdtemp fills in the X characters of the string in place, so from here on it holds the real
  // folder name.
  if (::mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no folder in /dev/shm";
  ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
  ASSERT_EQ(::stat(other.c_str(), &there), 0);
  // On the same device a plain rename would do, and the copy between file systems would not be
  // exercised, so the test is skipped.
  if (here.st_dev == there.st_dev) {
    ::rmdir(other.c_str());
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  TempDir out;
  bf.OnRestoreFile = [&](TBackupFile&, std::string& name, int, bool&) { name = other + "/moved.orv"; };
  const bool ok = bf.Restore(dir / "x.obf", out.path());
  // Everything is collected before the first check on the result. A failing ASSERT leaves the
  // function at once, and this folder, unlike a TempDir, is removed by hand.
  const auto left = listTree(other);
  const auto got = exists(other + "/moved.orv") ? readFile(other + "/moved.orv") : std::vector<uint8_t>();
  struct stat moved {};
  ::stat((other + "/moved.orv").c_str(), &moved);
  ::unlink((other + "/moved.orv").c_str());
  ::rmdir(other.c_str());
  ASSERT_TRUE(ok) << bf.ErrorDetail();
  EXPECT_EQ(left, std::vector<std::string>{"moved.orv"});
  EXPECT_EQ(got, data);
  EXPECT_EQ(moved.st_mtim.tv_sec, 1700000000);
  EXPECT_TRUE(listTree(out.path()).empty());
}

TEST(ArchiveRestore, EmptyDestinationIsRefused) {
  TempDir dir;
  writeFile(dir / "a.orv", std::string("alpha"));
  TBackupFile bf;
  ASSERT_TRUE(bf.Backup({dir / "a.orv"}, dir / "x.obf"));
  // The source is altered after the backup. If an empty destination were taken to mean the
  // original place, the old content "alpha" would come back and the last check would notice.
  writeFile(dir / "a.orv", std::string("changed"));
  std::string reported;
  bf.OnError = [&](TBackupFile&, int code, const std::string& text) { reported = text; };
  EXPECT_FALSE(bf.Restore(dir / "x.obf", ""));
  EXPECT_EQ(bf.ErrorCode(), 8);
  EXPECT_EQ(reported, "No destination folder given for the restore");
  EXPECT_EQ(readFile(dir / "a.orv"), std::vector<uint8_t>({'c', 'h', 'a', 'n', 'g', 'e', 'd'}));
}

TEST(ArchiveRestore, MissingArchiveGivesFalseAndUnreadableHeaderThrows) {
  TempDir dir;
  TBackupFile bf;
  // An archive that does not exist is an ordinary failure with a false result; one that exists but
  // has a broken header throws. Callers have to handle both.
  EXPECT_FALSE(bf.Restore(dir / "none.obf", dir.path()));
  // The length is passed explicitly because the string contains zero bytes. The leading number is
  // 5 in little-endian order, but only two bytes follow it, so the data ends inside the header.
  writeFile(dir / "short.obf", std::string("\x05\0\0\0ab", 6));
  try {
    bf.Restore(dir / "short.obf", dir.path());
    FAIL() << "no exception";
  } catch (const EBackupFile& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot read archive: " + (dir / "short.obf") + ": the archive ends inside its header");
  }
  // The busy state must be cleared on the way out through the exception as well, or the object
  // would look occupied from then on.
  EXPECT_FALSE(bf.Busy());
}

// An archive that is a FIFO or a link to /dev/zero is refused with its name, and nothing waits on it.
TEST(ArchiveRestore, AnArchiveThatIsNoPlainFileIsRefusedWithItsName) {
  // Opening a FIFO without a writer can block for good, and /dev/zero never ends. The default
  // action of the alarm signal ends the process after 60 seconds, so a restore that waits cannot
  // hang the whole test run.
  signal(SIGALRM, SIG_DFL);
  alarm(60);
  struct Case {
    const char* what;
    const char* reason;
    std::function<bool(const std::string&)> make;
  } cases[] = {
      {"a FIFO", "it is a FIFO, not a regular file", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"a link to /dev/zero", "it is a character device, not a regular file",
       [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(c.make(dir / "x.obf"));
    TBackupFile restore;
    try {
      restore.Restore(dir / "x.obf", dir.path());
      FAIL() << "no exception";
    } catch (const EBackupFile& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot read archive: " + (dir / "x.obf") + ": " + c.reason);
    }
    EXPECT_FALSE(restore.Busy());
  }
  // Cancels the pending alarm, which would otherwise kill the process during a later test.
  alarm(0);
}

TEST(ArchiveRestore, StopLeavesTargetsUntouched) {
  TempDir dir;
  writeFile(dir / "a.orv", randomBytes(100000, 5));
  TBackupFile bf;
  ASSERT_TRUE(bf.Backup({dir / "a.orv"}, dir / "x.obf"));
  TempDir out;
  writeFile(out / "a.orv", std::string("keep me"));
  bf.OnProgress = [](TBackupFile& s, const std::string& name, int percent, bool& cont) {
    EXPECT_TRUE(s.Busy());
    // Stops in the middle of the file, when some of its data has been restored but not all. The
    // old target may be replaced only once the new content is complete, so "keep me" must survive.
    if (percent > 30 && !name.empty()) s.Stop();
  };
  EXPECT_FALSE(bf.Restore(dir / "x.obf", out.path()));
  EXPECT_EQ(bf.ErrorCode(), 0);
  EXPECT_EQ(listTree(out.path()), std::vector<std::string>{"a.orv"});
  EXPECT_EQ(readFile(out / "a.orv"), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_FALSE(bf.Busy());
}

// A restore killed in mid-run leaves its temporary folder behind; the next restore into the same folder
// removes it, but not one that a running restore holds.
TEST(ArchiveRestore, TemporariesOfAKilledRunAreRemovedByTheNext) {
  TempDir dir;
  const auto data = randomBytes(120000, 6);
  writeFile(dir / "a.orv", data);
  TBackupFile bf;
  bf.MaxSize = 50000;
  bf.OnNeedDisk = [](TBackupFile&, uint16_t, TVolumeAccess, bool&) {};
  ASSERT_TRUE(bf.Backup({dir / "a.orv"}, dir / "set.obf"));

  TempDir out;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // killed while it asks for volume 2, with the first volume's data in its temporary file
    TBackupFile killed;
    // SIGKILL cannot be caught, so no destructor or clean-up code runs in the child. If the
    // question never came, the child would exit normally and the WIFSIGNALED check would fail.
    killed.OnNeedDisk = [](TBackupFile&, uint16_t, TVolumeAccess, bool&) { ::raise(SIGKILL); };
    killed.Restore(dir / "set.obf", out.path());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto left = listTree(out.path());
  ASSERT_FALSE(left.empty());
  // A match at position 0 means the name begins with this prefix, the mark by which a later
  // restore knows its own leftovers.
  for (const auto& name : left) EXPECT_EQ(name.rfind(".obf-restore-", 0), 0u) << name;

  ASSERT_EQ(::mkdir((out / ".obf-restore-live").c_str(), 0700), 0);
  const int live = ::open((out / ".obf-restore-live").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(live, 0);
  // The lock is what tells a running restore from a dead one: the kernel drops it when its holder
  // dies. flock locks belong to the open file description, so this one also conflicts with a lock
  // tried by the restore below, though both are in the same process.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  ASSERT_TRUE(bf.Restore(dir / "set.obf", out.path())) << bf.ErrorDetail();
  EXPECT_EQ(listTree(out.path()), (std::vector<std::string>{".obf-restore-live", "a.orv"}));
  EXPECT_EQ(readFile(out / "a.orv"), data);
  ::close(live);
}

TEST(ArchiveBackup, ProgressAndStop) {
  TempDir dir;
  writeFile(dir / "a.orv", std::vector<uint8_t>(200000, 1));
  TBackupFile bf;
  std::vector<int> seen;
  bf.OnProgress = [&](TBackupFile&, const std::string&, int percent, bool&) { seen.push_back(percent); };
  ASSERT_TRUE(bf.Backup({dir / "a.orv"}, dir / "x.obf"));
  // At least three calls are needed for a report between the first 0 and the final 100. Equal
  // neighbours are allowed, as is_sorted only rejects a step back.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The file is 200000 equal bytes, which compress to almost nothing; the rate is therefore the
  // share saved, not the share left.
  EXPECT_GT(bf.CompressionRate(), 90);

  bf.OnProgress = [](TBackupFile&, const std::string& name, int percent, bool& cont) {
    if (percent >= 50) cont = false;
  };
  EXPECT_FALSE(bf.Backup({dir / "a.orv"}, dir / "y.obf"));
  EXPECT_EQ(bf.ErrorCode(), 0);
  EXPECT_FALSE(walkOk(dir / "y.obf"));  // no end record
}

TEST(ArchiveBackup, UnreadableFileAndUnwritableArchiveAreErrors) {
  TempDir dir;
  writeFile(dir / "a.orv", std::string("a"));
  TBackupFile bf;
  std::vector<int> codes;
  bf.OnError = [&](TBackupFile&, int code, const std::string&) { codes.push_back(code); };
  EXPECT_FALSE(bf.Backup({dir / "a.orv"}, dir / "no/such/folder/x.obf"));
  EXPECT_EQ(bf.ErrorCode(), 4);
  // Root can read a file whatever its mode says, so the unreadable source can only be tested as
  // another user.
  if (::geteuid() != 0) {
    ::chmod((dir / "a.orv").c_str(), 0);
    EXPECT_FALSE(bf.Backup({dir / "a.orv"}, dir / "x.obf"));
    EXPECT_EQ(bf.ErrorCode(), 1);
  }
  EXPECT_EQ(codes.front(), 4);
  EXPECT_EQ(TBackupFile::ErrorText(6), "Compression error");
}

// Names: Big5 both ways, including a trail byte that is '\'; a folder Big5 cannot hold; a file name it cannot.
TEST(ArchiveNames, Big5StoredNames) {
  TempDir dir;
  const std::string name = "功課.orv";  // 功 is A5 5C in Big5
  writeFile(dir / name, std::string("data"));
  TBackupFile bf;
  ASSERT_TRUE(bf.Backup({dir / name}, dir / "x.obf"));
  Layout L = walk(dir / "x.obf");
  // The second byte of the first character is 5C, the code of a backslash. Code that looked for
  // separators byte by byte would cut the name there, so the restore has to step over Big5
  // characters as pairs.
  const std::string expected = dir.path() + "/\xA5\x5C\xBD\xD2.orv";
  EXPECT_EQ(L.records[0].name, expected);
  TempDir out;
  ASSERT_TRUE(bf.Restore(dir / "x.obf", out.path()));
  EXPECT_EQ(listTree(out.path()), std::vector<std::string>{name});

  ::mkdir((dir / "é").c_str(), 0777);
  writeFile(dir / "é/b.orv", std::string("b"));
  ASSERT_TRUE(bf.Backup({dir / "é/b.orv"}, dir / "y.obf")) << bf.ErrorDetail();
  // A folder name only has to be stored, not given back, so the character that Big5 lacks becomes
  // one '?'. In the file name itself the same character makes the backup fail, as the next step
  // shows.
  EXPECT_EQ(walk(dir / "y.obf").records[0].name, dir.path() + "/?/b.orv");

  writeFile(dir / "é.orv", std::string("c"));
  EXPECT_FALSE(bf.Backup({dir / "é.orv"}, dir / "z.obf"));
  EXPECT_EQ(bf.ErrorCode(), 1);
}

// A name Big5 holds only as a look-alike would come back renamed ("price¢.txt" as "price￠.txt"): the
// backup refuses it, naming the file, before it touches the archive.
TEST(ArchiveNames, LookAlikeCharactersAreRefusedNotRenamed) {
  const std::string names[] = {"price¢.txt", "yen¥.txt", "a•b.txt", "pound£.txt", "over‾line.txt",
                               "tilde∼.txt", "sun☉.txt", "earth♁.txt", "comma､.txt"};
  for (const auto& name : names) {
    TempDir dir;
    writeFile(dir / name, std::string("data"));
    // An ordinary file is selected along with the refused one. The whole backup must still fail,
    // since silently leaving a file out would be worse.
    writeFile(dir / "plain.orv", std::string("plain"));
    writeFile(dir / "b.obf", std::string("the previous archive"));
    TBackupFile bf;
    std::string reported;
    bf.OnError = [&](TBackupFile& s, int, const std::string& text) { reported = text + ": " + s.ErrorDetail(); };
    EXPECT_FALSE(bf.Backup({dir / "*"}, dir / "b.obf")) << name;
    EXPECT_EQ(bf.ErrorCode(), 1) << name;
    EXPECT_NE(reported.find(dir / name), std::string::npos) << reported;
    EXPECT_EQ(readFile(dir / "b.obf"), std::vector<uint8_t>(std::begin("the previous archive"),
                                                           std::end("the previous archive") - 1)) << name;
    std::string big5;
    // The conversion itself has to refuse the name. If it returned the look-alike, the backup
    // would have nothing to notice.
    EXPECT_FALSE(codepage::utf8ToBig5(name, big5)) << name;
  }
}

// A file name that a restore would refuse or give back under another name is refused at the backup, before
// the archive is touched, naming the file (its bytes shown) and the true character: a byte that is not UTF-8
// is named as that byte, not as some character Big5 holds. A control character in a folder of the name is no
// reason: the folder part is stored with '?' for it, and the file restores.
TEST(ArchiveNames, NamesARestoreWouldNotGiveBackAreRefusedAtTheBackup) {
  const struct {
    std::string name, shown, why;
  } rows[] = {
      {"a\xffz.orv", "a\\xffz.orv", "the byte \\xff, which is not UTF-8"},
      {"\xe5\xb8.orv", "\\xe5\\xb8.orv", "the byte \\xe5, which is not UTF-8"},  // a sequence cut short
      {"\xc0\xae.orv", "\\xc0\\xae.orv", "the byte \\xc0, which is not UTF-8"},  // an overlong "."
      {"\xed\xa0\x80.orv", "\\xed\\xa0\\x80.orv", "the byte \\xed, which is not UTF-8"},  // a surrogate
      {"a\nb.orv", "a\\x0ab.orv", "the control character U+000A"},
      {"a\x7f.orv", "a\\x7f.orv", "the control character U+007F"},
      {"a\\b.orv", "a\\b.orv", "a backslash, which a restore takes for a folder separator"},
      {"price¢.orv", "price¢.orv", "the character \"¢\" (U+00A2), which Big5 cannot hold exactly"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.shown);
    TempDir dir;
    writeFile(dir / r.name, std::string("data"));
    writeFile(dir / "b.obf", std::string("the previous archive"));
    TBackupFile bf;
    EXPECT_FALSE(bf.Backup({dir / r.name}, dir / "b.obf"));
    EXPECT_EQ(bf.ErrorCode(), 1);
    // The detail is the folder, the name with its unprintable bytes written as \x and two hex
    // digits, and then the reason. A newline in the name thus appears as \x0a and cannot break the
    // message into two lines.
    EXPECT_EQ(bf.ErrorDetail(), dir.path() + "/" + r.shown + ": the file name has " + r.why);
    EXPECT_EQ(readFile(dir / "b.obf"),
              std::vector<uint8_t>(std::begin("the previous archive"), std::end("the previous archive") - 1));
  }

  TempDir dir;
  ::mkdir((dir / "x\ny").c_str(), 0777);
  writeFile(dir / "x\ny/books.orv", std::string("books"));
  TBackupFile bf;
  ASSERT_TRUE(bf.Backup({dir / "x\ny/books.orv"}, dir / "c.obf")) << bf.ErrorDetail();
  EXPECT_EQ(walk(dir / "c.obf").records.at(0).name, dir.path() + "/x?y/books.orv");
  TempDir out;
  ASSERT_TRUE(bf.Restore(dir / "c.obf", out.path())) << bf.ErrorDetail();
  EXPECT_EQ(readFile(out / "books.orv"), std::vector<uint8_t>({'b', 'o', 'o', 'k', 's'}));
}

// The extension rows C6A1-C7FC (kana, Cyrillic, enclosed numbers) are characters like any other: a name
// written with them by another tool restores as it was written, and one stored here reads back the same.
TEST(ArchiveNames, ExtensionRowsKeepTheirCharacters) {
  TempDir dir;
  Builder b;
  // Builds the archive by hand as another tool would write it, with a drive, backslashes and a
  // Big5 folder. The final zero is the four-byte end record.
  b.header("t", 1, 1).file("C:\\\xB3\xC6\xA5\xF7\\\xC6\xA6\xC6\xA8\xC6\xAA\xC7\xB1\xC7\xE9.orv", {'k'}).i32(0);
  writeFile(dir / "w.obf", b.bytes);
  TempDir out;
  TBackupFile bf;
  ASSERT_TRUE(bf.Restore(dir / "w.obf", out.path())) << bf.ErrorDetail();
  EXPECT_EQ(listTree(out.path()), std::vector<std::string>{"あいうД①.orv"});

  ASSERT_TRUE(bf.Backup({out / "あいうД①.orv"}, dir / "x.obf")) << bf.ErrorDetail();
  const std::string stored = walk(dir / "x.obf").records.at(0).name;
  // The tail is 14 bytes: five characters of two bytes each and the four of ".orv". Comparing only
  // the tail keeps the temporary folder's path out of the check.
  EXPECT_EQ(stored.substr(stored.size() - 14), "\xC6\xA6\xC6\xA8\xC6\xAA\xC7\xB1\xC7\xE9.orv");
}

TEST(ArchiveNames, FullPathRestoreStaysBelowTheDestination) {
  TempDir dir;
  Builder b;
  // One name has a drive and backslashes, the other starts at the root. The drive and the leading
  // slash are dropped and the rest is rebuilt under the destination, so neither name can point at
  // its original place.
  b.header("t", 2, 2).file("C:\\Data\\db\\one.orv", {'1'}).file("/home/u/db/two.orv", {'2'}).i32(0);
  writeFile(dir / "x.obf", b.bytes);
  TempDir out;
  TBackupFile bf;
  bf.RestoreFullPath = true;
  ASSERT_TRUE(bf.Restore(dir / "x.obf", out.path())) << bf.ErrorDetail();
  EXPECT_EQ(readFile(out / "Data/db/one.orv"), std::vector<uint8_t>{'1'});
  EXPECT_EQ(readFile(out / "home/u/db/two.orv"), std::vector<uint8_t>{'2'});
}

TEST(ArchiveDates, DosDateTimes) {
  // 2023-11-14 22:13:20 local time
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so 123 and 10 mean November 2023. The odd
  // second is deliberate, to make the loss of precision visible.
  tm.tm_year = 123;
  tm.tm_mon = 10;
  tm.tm_mday = 14;
  tm.tm_hour = 22;
  tm.tm_min = 13;
  tm.tm_sec = 21;
  // A negative value lets mktime work out whether daylight saving time applies, so the test holds
  // in any time zone.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  const uint32_t dos = TBackupFile::toDosDateTime(t);
  // The high word is the date: years since 1980 from bit 9, here 2023 - 1980 = 43, the month from
  // bit 5, and the day below.
  EXPECT_EQ(dos >> 16, (43u << 9) | (11u << 5) | 14u);
  // The low word is the time: hours from bit 11, minutes from bit 5, and seconds halved. 21 / 2
  // gives 10, which reads back as 20, so the round trip ends one second early.
  EXPECT_EQ(dos & 0xFFFF, (22u << 11) | (13u << 5) | 10u);
  int64_t back;
  ASSERT_TRUE(TBackupFile::fromDosDateTime(dos, back));
  EXPECT_EQ(back, t - 1);
  EXPECT_EQ(TBackupFile::toDosDateTime(0), 0x00210000u);  // before 1980: 1980-01-01
  EXPECT_FALSE(TBackupFile::fromDosDateTime(0, back));     // month 0
}

TEST(ArchiveStreams, BackupToAndRestoreFromStreams) {
  TempDir dir;
  const auto data = randomBytes(40000, 9);
  writeFile(dir / "a.orv", data);
  TBackupFile bf;
  bf.MaxSize = 50000;
  bf.BackupTitle = "備份";
  EXPECT_FALSE(bf.BackupToStream({dir / "a.orv"}, nullptr));
  TMemoryStream mem;
  // Six foreign bytes come first to show that the archive begins at the stream's current position,
  // not at 0. Each reader therefore has to be placed at 6 beforehand.
  mem.write("prefix", 6);
  ASSERT_TRUE(bf.BackupToStream({dir / "a.orv"}, &mem));
  // A stream has no next volume to move on to, so the limit set above is reset. It stays at 0
  // afterwards, and a later backup to files with the same object has to set it again.
  EXPECT_EQ(bf.MaxSize, 0);
  mem.seek(6);
  std::vector<std::string> list;
  std::string title = "x";
  bf.GetArchiveTitleFromStream(&mem, &list, title);
  EXPECT_EQ(title, "備份");
  // SaveFileID was not set, so the archive carries no file list and the list comes back empty
  // although a file is stored.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(bf.TotalSize(), 40000);
  // Reading the title has moved the stream on, so it is put back to the start of the archive
  // before the restore.
  mem.seek(6);
  TempDir out;
  EXPECT_FALSE(bf.RestoreFromStream(nullptr, out.path()));
  ASSERT_TRUE(bf.RestoreFromStream(&mem, out.path()));
  EXPECT_EQ(readFile(out / "a.orv"), data);
  TMemoryStream garbage(std::vector<uint8_t>{1, 2});
  EXPECT_FALSE(bf.RestoreFromStream(&garbage, out.path()));  // the exception stays inside
}

}  // namespace
