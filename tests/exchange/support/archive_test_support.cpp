/*
 * Helpers for tests that write, read and inspect files, and that build or parse a block-structured
 * archive byte by byte. Builder appends fields to one growing byte buffer and returns itself, so
 * calls chain in the order the fields appear in the archive. In the other direction, walk reads an
 * archive from disk through a Reader cursor, follows it across volumes and records its structure
 * in a Layout without keeping file contents. Malformed input raises an exception, which walkOk
 * turns into false.
 */
#include "archive_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "backup_file.h"

namespace fs = std::filesystem;

namespace archive_test {

void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string& path, const std::string& text) {
  writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// lstat does not follow links, so a symlink whose target is gone still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listTree(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out.push_back(fs::relative(e.path(), folder).string());
  // Directory iteration order is unspecified; sorting lets results be compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

// Yields one line per entry, such as "a.txt 100644 5" for a five-byte file. Directories show "-"
// because their reported size depends on the filesystem.
std::vector<std::string> describeTree(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) throw std::runtime_error("lstat " + e.path().string());
    char mode[16];
    std::snprintf(mode, sizeof mode, " %06o ", static_cast<unsigned>(st.st_mode));
    out.push_back(fs::relative(e.path(), folder).string() + mode +
                  (S_ISDIR(st.st_mode) ? std::string("-") : std::to_string(st.st_size)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The standard fixes the mt19937 sequence, so a given seed reproduces the same bytes on each run.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void setMtime(const std::string& path, int64_t when) {
  // Sets access and modification time alike, with zero nanoseconds, so mtimeOf reads back the same
  // whole second.
  struct timespec t[2] = {{when, 0}, {when, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), t, 0) != 0) throw std::runtime_error("utimensat " + path);
}

int64_t mtimeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
  return st.st_mtim.tv_sec;
}

Builder& Builder::i32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  // Least significant byte first, whatever the host order: 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
  return *this;
}
Builder& Builder::raw(const std::string& s) {
  bytes.insert(bytes.end(), s.begin(), s.end());
  return *this;
}
Builder& Builder::raw(const std::vector<uint8_t>& b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}
Builder& Builder::header(const std::string& title, int32_t total, int32_t count) {
  return i32(static_cast<int32_t>(title.size())).raw(title).i32(total).i32(count);
}
Builder& Builder::name(const std::string& n) { return i32(static_cast<int32_t>(n.size())).raw(n); }
// The explicit length keeps the trailing NUL, which a plain C string conversion would drop.
Builder& Builder::magic() { return raw(std::string("EC2\0", 4)); }
Builder& Builder::zblock(const std::vector<uint8_t>& data) {
  // len goes in as the buffer's capacity and comes back as the compressed size, hence the resize
  // before writing.
  uLongf len = compressBound(data.size());
  std::vector<uint8_t> out(len);
  if (compress2(out.data(), &len, data.data(), data.size(), 1) != Z_OK) throw std::runtime_error("compress2");
  out.resize(len);
  return i32(static_cast<int32_t>(len)).raw(out);
}
// A negative length marks data stored uncompressed. Empty data would give length 0, which
// walkSegment reads as the end of the segment.
Builder& Builder::rawBlock(const std::vector<uint8_t>& data) {
  return i32(-static_cast<int32_t>(data.size())).raw(data);
}
Builder& Builder::file(const std::string& storedName, const std::vector<uint8_t>& data, uint32_t dos) {
  name(storedName).i32(static_cast<int32_t>(dos)).magic();
  // Splits the data into blocks of at most 16384 input bytes: 40000 bytes become 16384, 16384 and
  // 7232. Empty data produces no block, only the closing zero.
  for (size_t i = 0; i < data.size(); i += 16384)
    zblock(std::vector<uint8_t>(data.begin() + i, data.begin() + std::min(data.size(), i + 16384)));
  return i32(0);
}

namespace {
struct Reader {
  std::vector<uint8_t> b;
  size_t pos = 0;
  int32_t i32() {
    if (pos + 4 > b.size()) throw std::runtime_error("truncated int");
    uint32_t u = uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8 | uint32_t(b[pos + 2]) << 16 | uint32_t(b[pos + 3]) << 24;
    pos += 4;
    return static_cast<int32_t>(u);
  }
  std::string str(size_t n) {
    if (pos + n > b.size()) throw std::runtime_error("truncated text");
    std::string s(b.begin() + pos, b.begin() + pos + n);
    pos += n;
    return s;
  }
  bool atEnd() const { return pos == b.size(); }
};

// Reads the magic, then blocks up to a zero length, leaving the cursor just past it. Stored blocks
// are recorded with an inflated size of 0.
std::vector<Block> walkSegment(Reader& r) {
  if (r.str(4) != std::string("EC2\0", 4)) throw std::runtime_error("bad magic");
  std::vector<Block> blocks;
  for (;;) {
    int32_t n = r.i32();
    if (n == 0) return blocks;
    // This check must precede the negation below, which would overflow for the smallest int32_t.
    if (n > 16384 || n < -16384) throw std::runtime_error("bad block length");
    std::string data = r.str(n < 0 ? -n : n);
    size_t inflated = 0;
    if (n > 0) {
      // The buffer size is also the limit: a block inflating past 16384 bytes makes uncompress
      // fail and is rejected.
      std::vector<uint8_t> out(16384);
      uLongf outLen = out.size();
      if (uncompress(out.data(), &outLen, reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK)
        throw std::runtime_error("bad zlib block");
      inflated = outLen;
    }
    blocks.push_back({n, inflated});
  }
}
}  // namespace

Layout walk(const std::string& archive) {
  Layout L;
  Reader r{readFile(archive)};
  L.volumeSizes.push_back(static_cast<int64_t>(r.b.size()));
  L.title = r.str(static_cast<size_t>(r.i32()));
  L.totalSize = r.i32();
  L.fileCount = r.i32();
  int volume = 1;
  for (;;) {
    int32_t len = r.i32();
    if (len == 0) {
      L.endRecord = true;
      if (!r.atEnd()) throw std::runtime_error("bytes after the end record");
      return L;
    }
    std::string name = r.str(static_cast<size_t>(len));
    // A name with this prefix is a volume switch, not a file. It must follow at least one record
    // and end its volume; the next volume opens directly with a segment, which is added to the
    // last record.
    if (name.rfind("NEXT:DISK", 0) == 0) {
      if (L.records.empty() || !r.atEnd()) throw std::runtime_error("misplaced volume record");
      ++volume;
      // Replacing the reader also resets its position to 0.
      r = Reader{readFile(TBackupFile::VolumeName(archive, volume))};
      L.volumeSizes.push_back(static_cast<int64_t>(r.b.size()));
      L.records.back().segments.push_back(walkSegment(r));
      continue;
    }
    Record rec;
    rec.name = name;
    rec.dos = static_cast<uint32_t>(r.i32());
    rec.segments.push_back(walkSegment(r));
    L.records.push_back(rec);
  }
}

bool walkOk(const std::string& archive) {
  try {
    return walk(archive).endRecord;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace archive_test
