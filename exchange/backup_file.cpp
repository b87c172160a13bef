// The backup archiver: writing archives and their volumes, restoring from them, reading their header.
//
// One 16384-byte input buffer and one output buffer serve a whole run, and one deflate (or inflate) state is
// reset for every block, so memory does not grow with the size of the files. Each block is still a complete
// zlib stream of its own.
#include "backup_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>

#include <QDateTime>

#include "codepage.h"
#include "datetime.h"

namespace {

constexpr uint8_t kMagic[4] = {'E', 'C', '2', 0};
constexpr char kVolumePrefix[] = "NEXT:DISK";
constexpr size_t kVolumePrefixLength = sizeof kVolumePrefix - 1;
constexpr char kArchivedXattr[] = "user.orvex.archived";

bool writeInt32(TStream& s, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                  static_cast<uint8_t>(u >> 24)};
  return s.write(b, 4);
}

bool readInt32(TStream& s, int32_t& v) {
  uint8_t b[4];
  if (!s.readFully(b, 4)) return false;
  v = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  return true;
}

std::string trimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// An absolute, lexically normalised path ("." and ".." folded, no doubled '/'); symbolic links are kept.
std::string absolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
    full = std::string(cwd) + "/" + full;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string folderOf(const std::string& path) {
  size_t k = path.rfind('/');
  if (k == std::string::npos) return ".";
  return k == 0 ? "/" : path.substr(0, k);
}

std::string fileNameOf(const std::string& path) {
  size_t k = path.rfind('/');
  return k == std::string::npos ? path : path.substr(k + 1);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates every missing level of a folder path, noting each level made in `made` (outermost first); the
// result tells whether the folder exists afterwards.
bool makeFolders(const std::string& folder, std::vector<std::string>& made) {
  if (folder.empty() || isFolder(folder)) return true;
  std::string parent = folderOf(folder);
  if (parent != folder) makeFolders(parent, made);
  if (::mkdir(folder.c_str(), 0777) == 0) made.push_back(folder);
  return isFolder(folder);
}

// The folder itself when it exists, else the nearest of its parents that does ("" when none does).
std::string nearestExisting(std::string folder) {
  while (!pathExists(folder)) {
    std::string parent = folderOf(folder);
    if (parent == folder) return {};
    folder = parent;
  }
  return folder;
}

// Whether a file can be written into `folder` once its missing levels are made: the nearest level that
// exists is a folder. Nothing is created.
bool folderCanHold(const std::string& folder) {
  std::string existing = nearestExisting(folder);
  return !existing.empty() && isFolder(existing);
}

// Removes a run's temporary folder and the files in it.
void removeTempFolder(const std::string& folder) {
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") ::unlink((folder + "/" + n).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(folder.c_str());
}

constexpr char kTempPrefix[] = ".obf-restore-";

// Removes what restores killed in mid-run left in `folder`: temporary folders (and the temporary files of
// earlier versions, which sat beside their targets). A live run holds a lock on its own, which is kept.
void removeStaleTemporaries(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0) stale.push_back(folder + "/" + n);
  }
  ::closedir(d);
  for (const auto& path : stale) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (S_ISDIR(st.st_mode))
        removeTempFolder(path);
      else
        ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

// Moves a finished temporary file to a target on another file system: copied under a temporary name beside
// the target (mode and dates kept), made durable, renamed over it; the source is then removed. False with
// errno set when that fails, leaving the target as it was.
bool moveAcross(const std::string& from, const std::string& to) {
  struct stat st;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0 || ::fstat(in, &st) != 0) {
    if (in >= 0) ::close(in);
    return false;
  }
  std::string temp = folderOf(to) + "/" + kTempPrefix + "XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  ::flock(out, LOCK_EX | LOCK_NB);  // a restore into that folder meanwhile takes it for live
  bool ok = true;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0 && ::fsync(out) == 0;
  int err = errno;
  ok = ::close(out) == 0 && ok;
  ::close(in);
  if (ok && ::rename(temp.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  err = ok ? errno : err;
  ::unlink(temp.c_str());
  errno = err;
  return false;
}

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at text[i], its code point in `code`; 0
// when none starts there (a stray continuation byte, an overlong form, a surrogate, a code point beyond
// U+10FFFF, a sequence cut short).
size_t utf8SequenceAt(const std::string& text, size_t i, uint32_t& code) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  code = c;
  if (c < 0x80) return 1;
  const size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  code = c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; k++) {
    const unsigned char t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    code = code << 6 | (t & 0x3F);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return len;
}

// A text for a message: control characters and bytes that are not UTF-8 are shown as \xNN, so that a name
// holding them cannot end or reshape the message (a NUL would cut it short where the harmless name it
// imitates ends) and shows the bytes it has. With `notUtf8` every byte above ASCII is shown that way (a name
// that did not decode).
std::string printable(const std::string& text, bool notUtf8 = false) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    uint32_t code;
    const size_t len = notUtf8 && u >= 0x80 ? 0 : utf8SequenceAt(text, i, code);
    if (len == 0 || isControl(u)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
      i++;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

// Windows-style mask matching: '*' any run of characters, '?' one byte; nothing else is special.
bool maskMatches(const char* mask, const char* name) {
  const char* starMask = nullptr;
  const char* starName = nullptr;
  while (*name) {
    if (*mask == '*') {
      starMask = ++mask;
      starName = name;
    } else if (*mask == '?' || *mask == *name) {
      ++mask;
      ++name;
    } else if (starMask) {
      mask = starMask;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  return *mask == 0;
}

std::vector<std::string> listFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

int zlibLevel(TCompressionLevel level) {
  switch (level) {
    case clFastest: return 1;
    case clNone: return 0;
    case clMax: return 9;
    case clDefault: break;
  }
  return Z_DEFAULT_COMPRESSION;
}

// Why the file part of a name (after its last '/') cannot be stored so that a restore gives the file back
// under that name: "the byte \xff, which is not UTF-8", "the control character U+000A" (a restore refuses
// it), "a backslash, which a restore takes for a folder separator", "the character \"¢\" (U+00A2), which Big5
// cannot hold exactly" (a look-alike would rename it); the first such character is named. Empty when it can.
std::string nameRefusal(const std::string& utf8) {
  const size_t slash = utf8.rfind('/');
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < utf8.size();) {
    uint32_t code;
    const size_t len = utf8SequenceAt(utf8, i, code);
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
    if (len == 0) return "the byte " + printable(utf8.substr(i, 1), true) + ", which is not UTF-8";
    if (code < 0x80 && isControl(static_cast<unsigned char>(code)))
      return std::string("the control character ") + number;
    if (code == '\\') return "a backslash, which a restore takes for a folder separator";
    std::string big5;
    if (!codepage::utf8ToBig5(utf8.substr(i, len), big5))
      return "the character \"" + utf8.substr(i, len) + "\" (" + number + "), which Big5 cannot hold exactly";
    i += len;
  }
  return {};
}

// Big5 form of a name to store; false when nameRefusal refuses its file part. In the folder part a character
// that Big5 cannot hold, a byte that is not UTF-8 and a control character become '?' (the folder part is
// informational: a restore takes the file part, and would refuse a name holding a control character
// anywhere).
bool storedNameOf(const std::string& utf8, std::string& big5) {
  if (!nameRefusal(utf8).empty()) return false;
  if (std::none_of(utf8.begin(), utf8.end(),
                   [](char c) { return isControl(static_cast<unsigned char>(c)); }) &&
      codepage::utf8ToBig5(utf8, big5))
    return true;
  const size_t cut = utf8.rfind('/');
  std::string filePart;
  if (!codepage::utf8ToBig5(cut == std::string::npos ? utf8 : utf8.substr(cut), filePart)) return false;
  big5.clear();
  for (size_t i = 0; cut != std::string::npos && i < cut;) {
    uint32_t code;
    const size_t len = utf8SequenceAt(utf8, i, code);
    std::string one;
    const bool held = len != 0 && !(code < 0x80 && isControl(static_cast<unsigned char>(code))) &&
                      codepage::utf8ToBig5(utf8.substr(i, len), one);
    big5 += held ? one : std::string("?");
    i += len == 0 ? 1 : len;
  }
  big5 += filePart;
  return true;
}

bool hasControlCharacter(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

bool isSafeComponent(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && !hasControlCharacter(part);
}

std::vector<std::string> splitOnSeparators(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '/' || c == '\\') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

std::string threeDigits(int volume) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", volume % 1000);
  return buf;
}

mode_t currentUmask() {
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

}  // namespace

// A restored file waiting in its temporary name for the end of the archive.
struct TBackupFile::PendingFile {
  std::string tempPath;
  std::string targetPath;
};

// What one run holds: the archive stream in work, the two buffers, the zlib state, and during a restore the
// file in work, the finished files waiting to replace their targets, and the run's temporary folder that
// holds them. Unless the restore got to commit its files, nothing of it stays: the temporary files and
// folder are removed, and so are the target folders the commit made before it failed.
struct TBackupFile::RunState {
  TStream* archive = nullptr;
  std::unique_ptr<TFileStream> volumeFile;  // null when the caller's stream is used
  std::string archiveName;
  std::string volumeName;   // the file being read, which the messages of a restore name
  std::string recordName;   // the stored name of the file record in work, as the messages show it
  std::string destination;  // absolute, without a trailing '/'
  int volume = 1;
  std::vector<uint8_t> inBuf = std::vector<uint8_t>(kBlockSize);
  std::vector<uint8_t> outBuf = std::vector<uint8_t>(kBlockSize);
  z_stream z{};
  bool deflating = false;
  bool inflating = false;

  // restore: the file record in work
  bool inWork = false;
  bool writing = false;
  std::unique_ptr<TFileStream> target;
  PendingFile current;
  uint32_t currentDos = 0;
  std::vector<PendingFile> pending;
  std::string tempFolder;  // "" until the first file to restore
  int tempFolderLock = -1;  // descriptor of tempFolder holding its lock, so no other restore removes it
  std::vector<std::string> madeFolders;  // target folders made by the commit, outermost first
  bool committed = false;

  ~RunState() {
    if (deflating) deflateEnd(&z);
    if (inflating) inflateEnd(&z);
    target.reset();
    if (!current.tempPath.empty()) ::unlink(current.tempPath.c_str());
    for (const auto& p : pending) ::unlink(p.tempPath.c_str());
    if (!tempFolder.empty()) removeTempFolder(tempFolder);
    if (tempFolderLock >= 0) ::close(tempFolderLock);
    if (!committed)
      for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) ::rmdir(it->c_str());
  }
};

namespace {
// Clears the busy flag however a run ends.
struct BusyGuard {
  bool& flag;
  explicit BusyGuard(bool& f) : flag(f) { flag = true; }
  ~BusyGuard() { flag = false; }
};
}  // namespace

void TBackupFile::setBackupMode(TBackupMode mode) {
  backupMode_ = mode;
  if (mode == bmIncremental) SetArchiveFlag = true;
}

std::string TBackupFile::ErrorText(int code) {
  switch (code) {
    case errReadFile: return "Cannot read file";
    case errOverwrite: return "Overwriting file failed";
    case errReadArchive: return "Cannot read archive";
    case errWriteArchive: return "Cannot write to archive";
    case errArchiveType: return "Invalid archive type";
    case errCompression: return "Compression error";
    case errFileIdTemp: return "Cannot create temporary file to save the file IDs";
    case errNoDestination: return "No destination folder given for the restore";
    default: return {};
  }
}

void TBackupFile::MessageError(int code) {
  std::string text = ErrorText(code);
  if (OnError) {
    OnError(*this, code, text);
  } else if (OnMessageBox) {
    OnMessageBox(errorDetail_.empty() ? text : text + "\n" + errorDetail_, false);
  }
}

void TBackupFile::fail(int code, std::string detail) {
  if (errorCode_ == 0) {  // the first fault is the one reported
    errorCode_ = code;
    errorDetail_ = printable(detail);
  }
  continue_ = false;
}

void TBackupFile::failIn(RunState& st, int code, const std::string& what) {
  fail(code, st.volumeName + ": " + what);
}

int TBackupFile::CompressionRate() const {
  uint64_t total = totalSize64_ != 0 ? totalSize64_ : static_cast<uint32_t>(totalSize_);
  if (total == 0) return 0;
  return 100 - static_cast<int>(std::llround(static_cast<double>(bytesWritten_) * 100.0 / static_cast<double>(total)));
}

int TBackupFile::percentOf(int64_t done) const {
  uint64_t total = totalSize64_ != 0 ? totalSize64_ : static_cast<uint32_t>(totalSize_);
  if (total == 0) return 100;
  long long p = std::llround(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  return static_cast<int>(std::clamp<long long>(p, 0, 100));
}

void TBackupFile::progress(const std::string& name, int percent) {
  if (OnProgress) OnProgress(*this, name, percent, continue_);
}

void TBackupFile::pump() {
  if (OnPump) OnPump();
}

bool TBackupFile::askVolume(int volume, TVolumeAccess access) {
  if (OnNeedDisk) {
    OnNeedDisk(*this, static_cast<uint16_t>(volume), access, continue_);
  } else {
    bool ok = OnMessageBox && OnMessageBox("Please insert disk " + std::to_string(volume) +
                                               " and click OK to continue.",
                                           true);
    if (!ok) continue_ = false;
  }
  return continue_;
}

std::string TBackupFile::VolumeName(const std::string& archiveName, int volume) {
  size_t slash = archiveName.find_last_of("/\\");
  size_t dot = archiveName.rfind('.');
  std::string base = archiveName;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base = archiveName.substr(0, dot);
  return base + "." + threeDigits(volume);
}

uint32_t TBackupFile::toDosDateTime(int64_t unixTime) {
  time_t t = static_cast<time_t>(unixTime);
  struct tm tm {};
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) return (0u << 25 | 1u << 21 | 1u << 16);
  if (tm.tm_year > 80 + 127) return (127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u);
  uint32_t date = uint32_t(tm.tm_year - 80) << 9 | uint32_t(tm.tm_mon + 1) << 5 | uint32_t(tm.tm_mday);
  uint32_t time = uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2);
  return date << 16 | time;
}

bool TBackupFile::fromDosDateTime(uint32_t dos, int64_t& unixTime) {
  struct tm tm {};
  tm.tm_year = int(dos >> 25) + 80;
  tm.tm_mon = int((dos >> 21) & 15) - 1;
  tm.tm_mday = int((dos >> 16) & 31);
  tm.tm_hour = int((dos >> 11) & 31);
  tm.tm_min = int((dos >> 5) & 63);
  tm.tm_sec = int(dos & 31) * 2;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return false;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return false;
  unixTime = t;
  return true;
}

// There is no archive attribute here: a file counts as changed (attribute set) unless an extended attribute
// records the very modification time it had when it was last stored.
bool TBackupFile::archiveAttribute(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  char buf[64];
  ssize_t n = ::getxattr(path.c_str(), kArchivedXattr, buf, sizeof buf - 1);
  if (n <= 0) return true;
  buf[n] = 0;
  std::string stamp = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  return stamp != buf;
}

void TBackupFile::clearArchiveAttribute(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  std::string stamp = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  ::setxattr(path.c_str(), kArchivedXattr, stamp.data(), stamp.size(), 0);  // unsupported: stays set
}

void TBackupFile::ExpandBackupFileList(const std::string& entry, const std::string& archiveName,
                                       std::vector<std::string>& names) {
  std::string mask = trimBlanks(entry);
  bool recurse = false;
  // The subfolder switch is " /s" at the end, so that a path such as "/srv/..." is not taken for it.
  if (mask.size() >= 2 && mask[mask.size() - 2] == '/' && (mask.back() == 's' || mask.back() == 'S') &&
      (mask.size() == 2 || mask[mask.size() - 3] == ' ' || mask[mask.size() - 3] == '\t')) {
    recurse = true;
    mask = trimBlanks(mask.substr(0, mask.size() - 2));
  }
  if (mask.empty()) return;
  mask = absolutePath(mask);
  std::string folder = folderOf(mask);
  std::string pattern = fileNameOf(mask);
  if (pattern == "*.*") pattern = "*";
  std::string archiveFull = archiveName == kStreamName ? std::string() : absolutePath(archiveName);

  std::vector<std::string> entries = listFolder(folder);
  if (recurse) {
    for (const auto& e : entries) {
      std::string sub = (folder == "/" ? "" : folder) + "/" + e;
      struct stat st;
      if (::lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode))  // symbolic links are not followed
        ExpandBackupFileList(sub + "/" + pattern + " /s", archiveName, names);
    }
  }
  for (const auto& e : entries) {
    if (!maskMatches(pattern.c_str(), e.c_str())) continue;
    std::string full = (folder == "/" ? "" : folder) + "/" + e;
    if (!isRegularFile(full)) continue;
    if (full == archiveFull || std::find(names.begin(), names.end(), full) != names.end()) continue;
    if (backupMode_ == bmAll || archiveAttribute(full)) names.push_back(full);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Backup

bool TBackupFile::Backup(const std::vector<std::string>& fileList, const std::string& archiveName) {
  return backupRun(fileList, archiveName, nullptr);
}

bool TBackupFile::BackupToStream(const std::vector<std::string>& fileList, TStream* stream) {
  if (!stream) return false;
  MaxSize = 0;
  try {
    return backupRun(fileList, kStreamName, stream);
  } catch (...) {
    return false;
  }
}

void TBackupFile::failWriting(RunState& st, const char* what) {
  fail(errWriteArchive, std::string(what) + " " + st.volumeName + ": " + writeFailure(errno));
}

bool TBackupFile::writeArchive(RunState& st, const void* data, size_t n) {
  if (!st.archive->write(data, n)) {
    failWriting(st, "writing");
    return false;
  }
  return true;
}

bool TBackupFile::writeArchiveInt32(RunState& st, int32_t v) {
  if (!writeInt32(*st.archive, v)) {
    failWriting(st, "writing");
    return false;
  }
  return true;
}

bool TBackupFile::closeVolume(RunState& st) {
  if (!st.volumeFile) return true;
  bool ok = st.volumeFile->flush();
  int err = errno;
  if (!st.volumeFile->close() && ok) {
    ok = false;
    err = errno;
  }
  st.volumeFile.reset();
  st.archive = nullptr;
  if (!ok) {
    errno = err;
    failWriting(st, "closing");
  }
  return ok;
}

bool TBackupFile::volumeWritten(RunState& st, bool last) {
  if (!OnVolumeWritten) return true;
  const std::string why = OnVolumeWritten(st.volume, last);
  if (!why.empty()) fail(errWriteArchive, why);
  return why.empty();
}

void TBackupFile::writeSegment(RunState& st, TStream& in, int64_t& remaining, int64_t limit) {
  if (!writeArchive(st, kMagic, 4)) return;
  bytesWritten_ += 4;
  while (remaining > 0 && continue_) {
    if (limit > 0) {
      int64_t pos = st.archive->position();
      if (pos < 0) {
        fail(errWriteArchive, "the archive's position cannot be told");
        return;
      }
      if (pos >= limit - kVolumeReserve) break;  // this volume is full
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kBlockSize));
    if (!in.readFully(st.inBuf.data(), want)) {
      fail(errReadFile, currentFile_ + ": the file ended early or cannot be read");
      return;
    }
    remaining -= static_cast<int64_t>(want);
    bytesProcessed_ += static_cast<int64_t>(want);

    if (deflateReset(&st.z) != Z_OK) {
      fail(errCompression, "deflateReset");
      return;
    }
    st.z.next_in = st.inBuf.data();
    st.z.avail_in = static_cast<uInt>(want);
    st.z.next_out = st.outBuf.data();
    st.z.avail_out = kBlockSize;
    int r = deflate(&st.z, Z_FINISH);
    int32_t n;
    const uint8_t* data;
    if (r == Z_STREAM_END) {  // the compressed block fit the buffer
      n = static_cast<int32_t>(kBlockSize - st.z.avail_out);
      data = st.outBuf.data();
    } else if (r == Z_OK || r == Z_BUF_ERROR) {  // the buffer filled first: store the block raw
      n = -static_cast<int32_t>(want);
      data = st.inBuf.data();
    } else {
      fail(errCompression, st.z.msg ? st.z.msg : "deflate");
      return;
    }
    if (!writeArchiveInt32(st, n) || !writeArchive(st, data, static_cast<size_t>(std::abs(n)))) return;
    bytesWritten_ += std::abs(n) + 4;
    pump();
    progress(currentFile_, percentOf(bytesProcessed_));
  }
  if (!writeArchiveInt32(st, 0)) return;
  if (remaining > 0 && continue_) {  // the volume is full: announce the next one, finish this one, open it
    const int next = st.volume + 1;
    const std::string record = std::string(kVolumePrefix) + threeDigits(next);
    if (!writeArchiveInt32(st, static_cast<int32_t>(record.size())) ||
        !writeArchive(st, record.data(), record.size()))
      return;
    // The volume is complete and under its own name before the next disk is asked for: the user may take
    // this disk out in answer to the question.
    if (!closeVolume(st) || !volumeWritten(st, false)) return;
    st.volume = next;
    st.volumeName = VolumeName(st.archiveName, next);
    if (!askVolume(next, vaWrite)) return;
    openVolume(st);
  }
}

bool TBackupFile::openVolume(RunState& st) {
  const std::string file = VolumeFileName ? VolumeFileName(st.volume) : st.volumeName;
  if (file.empty()) {
    fail(errWriteArchive, "no file to write " + st.volumeName + " to");
    return false;
  }
  st.volumeFile = std::make_unique<TFileStream>();
  if (!st.volumeFile->open(file, TFileStream::CreateTruncate)) {
    failWriting(st, "creating");
    st.volumeFile.reset();
    return false;
  }
  st.archive = st.volumeFile.get();
  return true;
}

bool TBackupFile::backupRun(const std::vector<std::string>& fileList, const std::string& archiveName,
                            TStream* callerStream) {
  errorCode_ = 0;
  errorDetail_.clear();
  BusyGuard busy(busy_);
  std::vector<std::string> names;
  for (const auto& entry : fileList) ExpandBackupFileList(entry, archiveName, names);

  continue_ = true;
  progress("", 0);

  totalSize_ = 0;
  totalSize64_ = 0;
  filesDone_ = 0;
  currentFile_.clear();
  std::string fileIds;
  for (const auto& name : names) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    totalSize_ = static_cast<int32_t>(static_cast<uint32_t>(totalSize_) + static_cast<uint32_t>(st.st_size));
    totalSize64_ += static_cast<uint64_t>(st.st_size);
    if (SaveFileID) {
      std::string stored;
      if (!storedNameOf(name, stored)) stored = name;  // refused again, with a message, when its turn comes
      fileIds += stored + "\t" + std::to_string(toDosDateTime(st.st_mtim.tv_sec)) + "=" +
                 std::to_string(st.st_size) + "\r\n";
    }
  }
  if (SaveFileID) {
    // The list is kept in memory rather than in a temporary file; it is stored as the first record.
    names.insert(names.begin(), kFileListName);
    totalSize_ = static_cast<int32_t>(static_cast<uint32_t>(totalSize_) + static_cast<uint32_t>(fileIds.size()));
    totalSize64_ += fileIds.size();
  }

  // Every name is checked before the archive is made, so that a refused one leaves an earlier archive of the
  // same name as it was.
  for (const auto& name : names) {
    std::string stored;
    if (!storedNameOf(trimBlanks(name), stored)) {
      const std::string why = nameRefusal(trimBlanks(name));
      fail(errReadFile,
           name + ": the file name has " + (why.empty() ? std::string("characters Big5 cannot hold") : why));
      break;
    }
    if (stored.size() > static_cast<size_t>(kMaxNameLength)) {
      fail(errReadFile, name + ": the name is too long");
      break;
    }
  }

  const int64_t limit = callerStream ? 0 : MaxSize;
  if (limit < 0 || (limit > 0 && limit < kMinVolumeSize))
    fail(errWriteArchive, "the volume limit " + std::to_string(limit) + " is below " +
                              std::to_string(kMinVolumeSize) + " bytes");

  RunState st;
  st.archiveName = archiveName;
  st.volumeName = archiveName;
  if (continue_) {
    if (callerStream)
      st.archive = callerStream;
    else
      openVolume(st);
  }
  fileCount_ = static_cast<int32_t>(names.size() - (SaveFileID ? 1 : 0));
  std::string title;
  if (continue_ && !codepage::utf8ToBig5(BackupTitle, title))
    fail(errWriteArchive, "the title has characters Big5 cannot hold");
  if (continue_ && title.size() > static_cast<size_t>(kMaxNameLength))
    fail(errWriteArchive, "the title is longer than " + std::to_string(kMaxNameLength) + " bytes");
  if (continue_) {
    if (writeArchiveInt32(st, static_cast<int32_t>(title.size())) && writeArchive(st, title.data(), title.size()) &&
        writeArchiveInt32(st, totalSize_))
      writeArchiveInt32(st, fileCount_);
  }
  bytesProcessed_ = 0;
  bytesWritten_ = 0;
  if (continue_) {
    if (deflateInit2(&st.z, zlibLevel(CompressionLevel), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      fail(errCompression, "deflateInit");
    else
      st.deflating = true;
  }

  for (size_t i = 0; i < names.size() && continue_; ++i) {
    const bool isList = SaveFileID && i == 0;
    const std::string name = isList ? std::string(kFileListName) : trimBlanks(names[i]);
    if (!isList && !isRegularFile(name)) continue;
    std::string stored;
    if (isList) {
      stored = kFileListName;
    } else if (!storedNameOf(name, stored)) {
      fail(errReadFile, name + ": the file name has characters Big5 cannot hold exactly");
      break;
    } else if (stored.size() > static_cast<size_t>(kMaxNameLength)) {
      fail(errReadFile, name + ": the name is too long");
      break;
    }
    currentFile_ = name;

    TMemoryStream listStream(std::vector<uint8_t>(fileIds.begin(), fileIds.end()));
    TFileStream file;
    TStream* in = &listStream;
    int64_t remaining = static_cast<int64_t>(fileIds.size());
    uint32_t dos = toDosDateTime(Clock::current().now().toSecsSinceEpoch());
    if (!isList) {
      struct stat fst;
      if (!file.open(name, TFileStream::ReadOnly) || ::fstat(file.fd(), &fst) != 0) {
        fail(errReadFile, name + ": " + (file.isOpen() ? std::string(std::strerror(errno)) : file.openError()));
        break;
      }
      in = &file;
      remaining = fst.st_size;
      dos = toDosDateTime(fst.st_mtim.tv_sec);
    }
    if (!writeArchiveInt32(st, static_cast<int32_t>(stored.size())) ||
        !writeArchive(st, stored.data(), stored.size()) || !writeArchiveInt32(st, static_cast<int32_t>(dos)))
      break;
    do {
      writeSegment(st, *in, remaining, limit);
    } while (remaining > 0 && continue_);
    file.close();
    if (remaining == 0) {
      if (!isList) ++filesDone_;
      // Only a file stored completely loses its archive attribute, so an incremental run takes it again.
      if (!isList && SetArchiveFlag) clearArchiveAttribute(name);
    }
  }

  bool result = continue_ && writeArchiveInt32(st, 0);
  if (st.volumeFile && !closeVolume(st)) result = false;
  if (result && !callerStream && !volumeWritten(st, true)) result = false;
  progress("", 100);
  busy_ = false;
  if (errorCode_ != 0) MessageError(errorCode_);
  return result && errorCode_ == 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Restore

bool TBackupFile::RestoreFromStream(TStream* stream, const std::string& destination) {
  if (!stream) return false;
  try {
    return restoreRun(kStreamName, destination, stream);
  } catch (...) {
    return false;
  }
}

bool TBackupFile::Restore(const std::string& archiveName, const std::string& destination) {
  return restoreRun(archiveName, destination, nullptr);
}

// Reads one segment from the archive; with `out`, inflates it there, else passes over its blocks. At most
// `maxBytes` (when >= 0) may be written. Returns false when the run ends here (fault or stop).
bool TBackupFile::readSegment(RunState& st, TStream* out, bool outIsFile, int64_t maxBytes) {
  const int damageCode = out ? errReadFile : errArchiveType;
  // Every fault names the volume being read and the file whose data it is.
  const auto damaged = [&](int code, const std::string& what) {
    failIn(st, code, what + " in the data of \"" + st.recordName + "\"");
  };
  uint8_t magic[4];
  if (!st.archive->readFully(magic, 4)) {
    damaged(damageCode, "the archive ends");
    return false;
  }
  if (std::memcmp(magic, kMagic, 4) != 0) {
    if (!out)
      throw EBackupFile(ErrorText(errArchiveType) + ": " + st.volumeName +
                        ": no valid segment mark in the data of \"" + printable(st.recordName) + "\"");
    damaged(errReadFile, "no valid segment mark");
    return false;
  }
  int64_t written = 0;
  while (continue_) {
    int32_t n;
    if (!readInt32(*st.archive, n)) {
      damaged(damageCode, "the archive ends inside a data segment");
      return false;
    }
    if (n == 0) return true;
    if (n > kBlockSize || n < -kBlockSize) {
      damaged(damageCode, "a block length of " + std::to_string(n) + " bytes");
      return false;
    }
    const size_t len = static_cast<size_t>(n < 0 ? -static_cast<int64_t>(n) : n);
    if (!out) {
      if (!st.archive->skip(static_cast<int64_t>(len))) {
        damaged(damageCode, "the archive ends inside a block");
        return false;
      }
      pump();
      continue;
    }
    if (!st.archive->readFully(st.inBuf.data(), len)) {
      damaged(damageCode, "the archive ends inside a block");
      return false;
    }
    const uint8_t* data = st.inBuf.data();
    size_t produced = len;
    if (n > 0) {
      if (inflateReset(&st.z) != Z_OK) {
        fail(errCompression, "inflateReset");
        return false;
      }
      st.z.next_in = st.inBuf.data();
      st.z.avail_in = static_cast<uInt>(len);
      st.z.next_out = st.outBuf.data();
      st.z.avail_out = kBlockSize;
      int r = inflate(&st.z, Z_NO_FLUSH);
      if (r != Z_STREAM_END) {
        damaged(errCompression, r == Z_OK || r == Z_BUF_ERROR
                                    ? std::string("a compressed block that does not end within 16384 bytes")
                                    : "a compressed block that does not inflate (" +
                                          std::string(st.z.msg ? st.z.msg : "inflate") + ")");
        return false;
      }
      if (st.z.avail_in != 0) {
        damaged(errCompression, "a compressed block with bytes after its end");
        return false;
      }
      data = st.outBuf.data();
      produced = kBlockSize - st.z.avail_out;
    }
    if (maxBytes >= 0 && written + static_cast<int64_t>(produced) > maxBytes) {
      damaged(damageCode, "more than " + std::to_string(maxBytes) + " bytes");
      return false;
    }
    if (!out->write(data, produced)) {
      fail(errReadFile, "cannot write \"" + st.recordName + "\" of " + st.volumeName + " into " +
                            st.destination + ": " + writeFailure(errno));
      return false;
    }
    written += static_cast<int64_t>(produced);
    pump();
    if (outIsFile) {
      bytesProcessed_ += static_cast<int64_t>(produced);
      progress(currentFile_, percentOf(bytesProcessed_));
    }
  }
  return false;
}

// Where a stored name is restored below `destination` (which ends in '/'); empty when the name is refused.
std::string TBackupFile::targetFor(const std::string& storedUtf8, const std::string& destination) const {
  std::vector<std::string> parts = splitOnSeparators(storedUtf8);
  // No archiver stores a name that climbs: such a name is refused in either mode.
  for (const auto& part : parts)
    if (part == ".." || hasControlCharacter(part)) return {};
  // A name ending in a separator ("C:\db\") or "." names a folder, not a file: refused in either mode.
  if (!isSafeComponent(parts.back())) return {};
  if (!RestoreFullPath) return destination + parts.back();
  std::string rest = storedUtf8;
  if (rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
      (rest[2] == '\\' || rest[2] == '/'))
    rest = rest.substr(3);  // "C:\" of a Windows name
  else if (!rest.empty() && rest[0] == '/')
    rest = rest.substr(1);  // the root of a name stored here
  if (rest.empty() || rest[0] == '/' || rest[0] == '\\') return {};  // still absolute
  if (rest.size() >= 2 && rest[1] == ':') return {};                 // another drive
  std::string out = destination;
  bool any = false;
  for (const auto& part : splitOnSeparators(rest)) {
    if (part.empty() || part == ".") continue;
    if (!isSafeComponent(part)) return {};
    out += (any ? "/" : "") + part;
    any = true;
  }
  return any && isSafeComponent(fileNameOf(out)) ? out : std::string();
}

// The file in work is complete: hand it to OnFileRestored, date it, make it durable and let it wait for the end
// of the archive.
bool TBackupFile::finishFile(RunState& st) {
  if (!st.inWork) return true;
  st.inWork = false;
  if (!st.writing) return true;
  st.writing = false;
  if (OnFileRestored) OnFileRestored(*this, st.current.targetPath, *st.target);
  int64_t when;
  if (fromDosDateTime(st.currentDos, when)) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::futimens(st.target->fd(), times);
  }
  bool ok = st.target->flush();
  ok = st.target->close() && ok;
  st.target.reset();
  if (!ok) {
    fail(errReadFile, st.current.targetPath + ": " + writeFailure(errno));
    return false;
  }
  ++filesDone_;
  st.pending.push_back(st.current);
  st.current = {};
  return true;
}

// Opens a temporary file for `target` in the run's temporary folder, which is made (and locked) on first use
// in the destination, or in its nearest existing parent while the destination does not exist yet. Nothing
// is created where the files go until the whole archive was read. False (error 1) when that fails.
bool TBackupFile::startFile(RunState& st, const std::string& target) {
  if (st.tempFolder.empty()) {
    std::string base = nearestExisting(st.destination);
    std::string folder = (base == "/" ? std::string() : base) + "/" + kTempPrefix + "XXXXXX";
    if (base.empty() || ::mkdtemp(folder.data()) == nullptr) {
      fail(errReadFile, (base.empty() ? st.destination : base) + ": " + writeFailure(errno));
      return false;
    }
    st.tempFolder = folder;
    st.tempFolderLock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (st.tempFolderLock >= 0) ::flock(st.tempFolderLock, LOCK_EX | LOCK_NB);
  }
  std::string temp = st.tempFolder + "/fileXXXXXX";
  auto file = std::make_unique<TFileStream>();
  if (!file->openTemporary(temp)) {
    fail(errReadFile, target + ": " + writeFailure(errno));
    return false;
  }
  struct stat old;
  mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~currentUmask());
  ::fchmod(file->fd(), mode);
  st.target = std::move(file);
  st.current = {temp, target};
  st.inWork = true;
  st.writing = true;
  currentFile_ = target;
  return true;
}

// Makes the targets' folders, moves every finished file over its target and makes the renames durable.
// A target on another file system than the temporary folder is first copied beside it.
bool TBackupFile::commitFiles(RunState& st) {
  std::vector<std::string> folders;
  while (!st.pending.empty()) {
    PendingFile p = st.pending.front();
    const std::string folder = folderOf(p.targetPath);
    if (!makeFolders(folder, st.madeFolders)) {
      fail(errReadFile, folder + ": " + writeFailure(errno));
      return false;
    }
    if (::rename(p.tempPath.c_str(), p.targetPath.c_str()) != 0 &&
        (errno != EXDEV || !moveAcross(p.tempPath, p.targetPath))) {
      fail(errReadFile, p.targetPath + ": " + writeFailure(errno));
      return false;
    }
    st.pending.erase(st.pending.begin());
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const auto& f : folders) {
    int fd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  st.committed = true;
  return true;
}

bool TBackupFile::restoreRun(const std::string& archiveName, std::string destination, TStream* callerStream) {
  if (destination.empty()) {
    // The stored paths would decide where files are written: refused.
    errorCode_ = errNoDestination;
    errorDetail_.clear();
    MessageError(errorCode_);
    return false;
  }
  if (destination.back() != '/') destination += '/';
  errorCode_ = 0;
  errorDetail_.clear();
  filesDone_ = 0;
  totalSize64_ = 0;
  continue_ = true;

  RunState st;
  st.archiveName = archiveName;
  st.volumeName = archiveName;
  st.destination = absolutePath(destination);
  if (callerStream) {
    st.archive = callerStream;
  } else {
    if (!pathExists(archiveName)) return false;
    st.volumeFile = std::make_unique<TFileStream>();
    if (!st.volumeFile->open(archiveName, TFileStream::ReadOnly))
      throw EBackupFile(ErrorText(errReadArchive) + ": " + archiveName + ": " + st.volumeFile->openError());
    st.archive = st.volumeFile.get();
  }
  BusyGuard busy(busy_);
  if (std::string base = nearestExisting(st.destination); !base.empty()) removeStaleTemporaries(base);
  {
    int32_t titleLength;
    std::string title;
    const std::string refused = ErrorText(errReadArchive) + ": " + archiveName + ": ";
    if (!readInt32(*st.archive, titleLength))
      throw EBackupFile(refused + "the archive ends inside its header");
    if (titleLength < 0 || titleLength > kMaxNameLength)
      throw EBackupFile(refused + "no archive header (a title length of " + std::to_string(titleLength) +
                        " bytes)");
    title.resize(static_cast<size_t>(titleLength));
    if (!st.archive->readFully(title.data(), title.size()) || !readInt32(*st.archive, totalSize_) ||
        !readInt32(*st.archive, fileCount_))
      throw EBackupFile(refused + "the archive ends inside its header");
  }
  bytesProcessed_ = 0;
  if (inflateInit(&st.z) != Z_OK) {
    fail(errCompression, "inflateInit");
  } else {
    st.inflating = true;
  }

  bool sawEnd = false;
  while (continue_) {
    int32_t length;
    if (!readInt32(*st.archive, length)) {
      failIn(st, errArchiveType, "the archive ends without its end record");
      break;
    }
    if (length == 0) {
      sawEnd = true;
      break;
    }
    if (length < 0 || length > kMaxNameLength) {
      failIn(st, errArchiveType, "a name length of " + std::to_string(length) + " bytes");
      break;
    }
    std::string name(static_cast<size_t>(length), '\0');
    if (!st.archive->readFully(name.data(), name.size())) {
      failIn(st, errArchiveType, "the archive ends inside a name");
      break;
    }

    if (name.compare(0, kVolumePrefixLength, kVolumePrefix) == 0) {
      std::string expected = std::string(kVolumePrefix) + threeDigits(st.volume + 1);
      if (!st.inWork || name != expected || callerStream) {
        failIn(st, errArchiveType, "an unexpected volume record \"" + name + "\"");
        break;
      }
      if (st.volumeFile) st.volumeFile->close();
      st.volumeFile.reset();
      st.archive = nullptr;
      ++st.volume;
      std::string next = VolumeName(archiveName, st.volume);
      // One question: the answer says the volume is in place (or ends the run). One still missing ends the
      // restore with an error rather than asking again and again.
      if (!askVolume(st.volume, vaRead)) break;
      if (!isRegularFile(next)) {
        fail(errReadArchive, next + ": volume " + std::to_string(st.volume) + " of the archive " +
                                 archiveName + " is not there");
        break;
      }
      st.volumeFile = std::make_unique<TFileStream>();
      if (!st.volumeFile->open(next, TFileStream::ReadOnly)) {
        fail(errReadArchive, next + ": " + st.volumeFile->openError());
        break;
      }
      st.archive = st.volumeFile.get();
      st.volumeName = next;
      if (!readSegment(st, st.writing ? st.target.get() : nullptr, true, -1)) break;
      continue;
    }

    // A file record: the one before it is complete.
    if (!finishFile(st)) break;
    std::string decoded;
    const bool decodes = codepage::big5ToUtf8(name, decoded);
    st.recordName = decodes ? decoded : printable(name, true);
    int32_t dos;
    if (!readInt32(*st.archive, dos)) {
      failIn(st, errArchiveType, "the archive ends inside the file record of \"" + st.recordName + "\"");
      break;
    }
    st.currentDos = static_cast<uint32_t>(dos);
    st.inWork = true;
    st.writing = false;
    if (name == kFileListName) {  // never restored
      if (!readSegment(st, nullptr, false, -1)) break;
      continue;
    }
    std::string target;
    if (decodes) target = targetFor(decoded, destination);
    if (target.empty()) {
      failIn(st, errReadFile, "the stored name \"" + st.recordName + "\" is not a safe file name");
      break;
    }
    currentFile_ = target;
    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0;
    const bool older = exists && toDosDateTime(old.st_mtim.tv_sec) < st.currentDos;
    bool doRestore = false;
    switch (RestoreMode) {
      case rmAll: doRestore = true; break;
      case rmNoOverwrite: doRestore = !exists; break;
      case rmNewer: doRestore = !exists || older; break;
      case rmExisting: doRestore = exists; break;
      case rmExistingNewer: doRestore = older; break;
    }
    if (OnRestoreFile) OnRestoreFile(*this, target, dos, doRestore);
    if (doRestore && !target.empty() && folderCanHold(folderOf(target))) {
      if (!startFile(st, target)) break;
      if (!readSegment(st, st.target.get(), true, -1)) break;
    } else {
      if (!readSegment(st, nullptr, false, -1)) break;
    }
  }

  if (continue_ && finishFile(st) && sawEnd && errorCode_ == 0) commitFiles(st);
  st.volumeFile.reset();
  progress("", 100);
  busy_ = false;
  if (errorCode_ != 0) MessageError(errorCode_);
  return errorCode_ == 0 && continue_;
}

// ---------------------------------------------------------------------------------------------------------------
// Header and file-ID list

void TBackupFile::GetArchiveTitle(const std::string& archiveName, std::vector<std::string>* fileList,
                                  std::string& title) {
  readArchiveInfo(archiveName, nullptr, fileList, title);
}

void TBackupFile::GetArchiveTitleFromStream(TStream* stream, std::vector<std::string>* fileList,
                                            std::string& title) {
  if (!stream) return;
  try {
    readArchiveInfo(kStreamName, stream, fileList, title);
  } catch (...) {
    title.clear();
  }
}

void TBackupFile::readArchiveInfo(const std::string& archiveName, TStream* callerStream,
                                  std::vector<std::string>* fileList, std::string& title) {
  title.clear();
  totalSize_ = 0;
  totalSize64_ = 0;
  fileCount_ = 0;
  filesDone_ = 0;
  errorCode_ = 0;
  errorDetail_.clear();
  if (fileList) fileList->clear();
  RunState st;
  st.archiveName = archiveName;
  st.volumeName = archiveName;
  if (callerStream) {
    st.archive = callerStream;
  } else {
    if (!pathExists(archiveName)) return;
    st.volumeFile = std::make_unique<TFileStream>();
    if (!st.volumeFile->open(archiveName, TFileStream::ReadOnly)) {
      fail(errReadArchive, archiveName + ": " + st.volumeFile->openError());
      MessageError(errorCode_);
      return;
    }
    st.archive = st.volumeFile.get();
  }
  continue_ = true;
  int32_t titleLength;
  std::string raw;
  int32_t total = 0, count = 0;
  if (!readInt32(*st.archive, titleLength) || titleLength < 0 || titleLength > kMaxNameLength) {
    failIn(st, errArchiveType, "no valid header");
  } else {
    raw.resize(static_cast<size_t>(titleLength));
    if (!st.archive->readFully(raw.data(), raw.size()) || !readInt32(*st.archive, total) ||
        !readInt32(*st.archive, count))
      failIn(st, errArchiveType, "no valid header");
  }
  if (errorCode_ == 0) {
    if (!codepage::big5ToUtf8(raw, title)) title = raw;
    totalSize_ = total;
    fileCount_ = count;
    int32_t length;
    if (!readInt32(*st.archive, length)) {
      failIn(st, errArchiveType, "the archive ends after its header");
    } else if (length > 0 && fileList) {
      std::string name;
      if (length > kMaxNameLength) {
        failIn(st, errArchiveType, "a name length of " + std::to_string(length) + " bytes");
      } else {
        name.resize(static_cast<size_t>(length));
        if (!st.archive->readFully(name.data(), name.size()))
          failIn(st, errArchiveType, "the archive ends inside a name");
      }
      int32_t dos;
      st.recordName = kFileListName;
      if (errorCode_ == 0 && name == kFileListName) {
        TMemoryStream text;
        if (!readInt32(*st.archive, dos)) {
          failIn(st, errArchiveType, "the archive ends inside a file record");
        } else if (inflateInit(&st.z) != Z_OK) {
          fail(errCompression, "inflateInit");
        } else {
          st.inflating = true;
          if (readSegment(st, &text, false, kMaxFileListBytes)) {
            std::string all(text.data().begin(), text.data().end());
            size_t i = 0;
            while (i < all.size()) {
              size_t j = all.find('\n', i);
              if (j == std::string::npos) j = all.size();
              std::string line = all.substr(i, j - i);
              if (!line.empty() && line.back() == '\r') line.pop_back();
              std::string utf8;
              fileList->push_back(codepage::big5ToUtf8(line, utf8) ? utf8 : line);
              i = j + 1;
            }
          } else if (errorCode_ != 0) {
            errorCode_ = errArchiveType;  // any fault of the list is a read failure of the archive
          }
        }
      }
    }
  }
  if (errorCode_ != 0) MessageError(errorCode_);
}
