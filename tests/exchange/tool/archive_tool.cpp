// A command-line driver of the archiver for the interoperability check and manual runs:
//   archive_tool backup [--max-size N] [--file-ids] [--level fastest|none|default|max] ARCHIVE FILE...
//   archive_tool restore [--full-path] ARCHIVE DEST
// Volumes are answered automatically (an existing volume is deleted before it is written, as the backup form
// does; a volume to read that is missing declines the restore). Exit status 0 on success; otherwise the error
// is printed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backup_file.h"

static int usage() {
  std::fprintf(stderr,
               "usage: archive_tool backup [--max-size N] [--file-ids] [--level L] ARCHIVE FILE...\n"
               "       archive_tool restore [--full-path] ARCHIVE DEST\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  TBackupFile bf;
  bf.BackupTitle = "Backup orvex";
  bf.CompressionLevel = clFastest;
  std::string archive;
  bool volumeMissing = false;
  // A volume to read must lie beside the archive: one that does not is reported and the restore declined,
  // as a user would decline the question with no volume to give.
  bf.OnNeedDisk = [&](TBackupFile&, uint16_t disk, TVolumeAccess access, bool& cont) {
    const std::string volume = TBackupFile::VolumeName(archive, disk);
    if (access == vaWrite) {
      ::unlink(volume.c_str());
    } else if (::access(volume.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "error: volume %u (%s) is missing\n", unsigned(disk), volume.c_str());
      volumeMissing = true;
      cont = false;
    }
  };
  bf.OnError = [](TBackupFile& s, int code, const std::string& text) {
    std::fprintf(stderr, "error %d: %s%s%s\n", code, text.c_str(), s.ErrorDetail().empty() ? "" : ": ",
                 s.ErrorDetail().c_str());
  };
  int i = 2;
  std::vector<std::string> rest;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--max-size" && i + 1 < argc) {
      bf.MaxSize = std::stoi(argv[++i]);
    } else if (a == "--file-ids") {
      bf.SaveFileID = true;
    } else if (a == "--full-path") {
      bf.RestoreFullPath = true;
    } else if (a == "--level" && i + 1 < argc) {
      std::string l = argv[++i];
      bf.CompressionLevel = l == "none" ? clNone : l == "default" ? clDefault : l == "max" ? clMax : clFastest;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) return usage();
  archive = rest[0];
  try {
    if (command == "backup" && rest.size() >= 2) {
      std::vector<std::string> files(rest.begin() + 1, rest.end());
      return bf.Backup(files, archive) ? 0 : 1;
    }
    if (command == "restore" && rest.size() == 2) {
      if (bf.Restore(archive, rest[1])) return 0;
      if (bf.ErrorCode() == 0 && !volumeMissing) std::fprintf(stderr, "restore stopped or archive missing\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
    return 1;
  }
  return usage();
}
