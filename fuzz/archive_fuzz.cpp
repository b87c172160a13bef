// libFuzzer target: restoring an arbitrary archive (from a stream and from a file) and reading its header.
// The restore must fail cleanly or succeed, and must never write outside its destination folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backup_file.h"

namespace {

std::string makeRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzz-archive-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// Removes everything below path (not path itself).
void clearFolder(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    std::string full = path + "/" + n;
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      clearFolder(full);
      ::rmdir(full.c_str());
    } else {
      ::unlink(full.c_str());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = makeRoot();
  static const std::string dest = root + "/dest";
  static const std::string archive = root + "/in.obf";
  ::mkdir(dest.c_str(), 0700);

  TBackupFile bf;
  bf.RestoreFullPath = size & 1;
  bf.RestoreMode = static_cast<TRestoreMode>((size >> 1) % 5);
  int asked = 0;
  bf.OnNeedDisk = [&](TBackupFile&, uint16_t, TVolumeAccess access, bool& cont) {
    if (access != vaRead) std::abort();
    if (++asked > 2) cont = false;
  };

  TMemoryStream mem(std::vector<uint8_t>(data, data + size));
  bf.RestoreFromStream(&mem, dest);

  TMemoryStream again(std::vector<uint8_t>(data, data + size));
  std::vector<std::string> list;
  std::string title;
  bf.GetArchiveTitleFromStream(&again, &list, title);

  if (size % 3 == 0) {  // the file road too, where volume records are followed
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
      bf.Restore(archive, dest);
    } catch (const EBackupFile&) {
    }
    ::unlink(archive.c_str());
  }

  // Only the destination may be left beside the archive.
  DIR* d = ::opendir(root.c_str());
  if (!d) std::abort();
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != "dest") {
      std::fprintf(stderr, "restore wrote outside its destination: %s\n", n.c_str());
      std::abort();
    }
  }
  ::closedir(d);
  clearFolder(dest);
  return 0;
}
