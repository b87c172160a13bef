// Reading and writing OLE2 compound files. See compoundfile.h.
#include "compoundfile.h"

#include <cstdint>
#include <cstring>

namespace compoundfile {
namespace {

// Values at the top of the 32-bit range are markers, not sector numbers; kMaxRegSect is the
// highest value sector() takes as a number. kNoStream equals kFreeSect but belongs to directory
// links, not to sector tables.
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Reads little-endian: bytes FE FF give FFFE. The casts to unsigned char stop bytes above 7F from
// sign-extending into the high half. Nothing here checks bounds, so the caller must know the bytes
// exist.
uint16_t get16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
uint32_t get32(const char* p) {
  return static_cast<uint32_t>(get16(p)) | static_cast<uint32_t>(get16(p + 2)) << 16;
}
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool sameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// The links left, right and child are positions in the directory, while start is a sector number,
// counted in the FAT or in the mini FAT depending on size.
struct DirEntry {
  std::u16string name;
  uint8_t type = 0;
  uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
};

// Serves one read: the loaders append to fat_ and dir_ without clearing them. It holds only a
// view, so the file's bytes must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view file) : file_(file) {}

  bool read(const std::vector<std::u16string>& names, std::string& stream, std::string& error, bool* notFound) {
    // The order matters: the header gives the sector size and start sectors, the FAT needs both,
    // and the directory is itself a chain in the FAT.
    if (!parseHeader(error) || !loadFat(error) || !loadDirectory(error)) return false;
    if (dir_.empty() || dir_[0].type != 5) return fail(error, "its root directory entry is missing");
    // Walk the root's children (a binary tree through left and right), with a guard against loops.
    std::vector<uint32_t> found;
    std::vector<char> seen(dir_.size(), 0);
    std::vector<uint32_t> todo{dir_[0].child};
    while (!todo.empty()) {
      uint32_t i = todo.back();
      todo.pop_back();
      if (i == kNoStream) continue;
      if (i >= dir_.size() || seen[i]) return fail(error, "its directory tree is damaged");
      seen[i] = 1;
      found.push_back(i);
      todo.push_back(dir_[i].left);
      todo.push_back(dir_[i].right);
    }
    // Names form the outer loop, so the caller's order decides, not the tree's: if both the first
    // and second name exist, the first is read. Type 2 is a stream, so a storage of the same name
    // is passed over.
    for (const auto& name : names)
      for (uint32_t i : found)
        if (dir_[i].type == 2 && sameName(dir_[i].name, name)) return readStream(dir_[i], stream, error);
    // Reached only after the whole tree was walked without damage, which keeps "no such stream"
    // apart from "broken file".
    if (notFound) *notFound = true;
    return fail(error, "it holds no workbook stream");
  }

 private:
  static bool fail(std::string& error, const char* what) {
    error = what;
    return false;
  }

  bool parseHeader(std::string& error) {
    if (file_.size() >= 4 && std::memcmp(file_.data(), "PK\x03\x04", 4) == 0)
      return fail(error, "it is a zip file (an Excel 2007 or later .xlsx workbook?), not an OLE2 compound file");
    // The 512-byte minimum covers every header read that follows: the last FAT slot ends at 0x4C +
    // 4 * 109 = 512.
    if (file_.size() < 512 || std::memcmp(file_.data(), kSignature, 8) != 0)
      return fail(error, "it is not an OLE2 compound file");
    const char* h = file_.data();
    uint16_t shift = get16(h + 0x1E);
    uint16_t miniShift = get16(h + 0x20);
    // Sectors are thus 512 or 4096 bytes. The mini shift must be 6 because readMiniStream has the
    // size 64 written in.
    if (get16(h + 0x1C) != 0xFFFE || (shift != 9 && shift != 12) || miniShift != 6)
      return fail(error, "its compound file header is damaged");
    sectorSize_ = size_t{1} << shift;
    miniCutoff_ = get32(h + 0x38);
    numFat_ = get32(h + 0x2C);
    firstDir_ = get32(h + 0x30);
    firstMiniFat_ = get32(h + 0x3C);
    numMiniFat_ = get32(h + 0x40);
    firstDifat_ = get32(h + 0x44);
    numDifat_ = get32(h + 0x48);
    // Sectors present in the file; a last sector cut short still counts, reads past the end fail.
    sectorCount_ = file_.size() <= sectorSize_ ? 0 : (file_.size() - sectorSize_ + sectorSize_ - 1) / sectorSize_;
    return true;
  }

  // The bytes of sector `s`, or nullptr when it lies (even partly) outside the file.
  const char* sector(uint32_t s) const {
    if (s > kMaxRegSect || s >= sectorCount_) return nullptr;
    // Sector 0 begins one sector into the file, after the header; with 512-byte sectors, sector 2
    // begins at 1536.
    size_t at = (static_cast<size_t>(s) + 1) * sectorSize_;
    if (at + sectorSize_ > file_.size()) return nullptr;
    return file_.data() + at;
  }

  // Gathers the numbers of the FAT's sectors, first from the header and then from the DIFAT chain,
  // and joins their contents in that order, so that fat_[s] is the sector following s.
  bool loadFat(std::string& error) {
    const size_t perSector = sectorSize_ / 4;
    // Bounds the count by the real file before anything is reserved from it.
    if (numFat_ > sectorCount_) return fail(error, "its sector table is larger than the file (truncated?)");
    std::vector<uint32_t> fatSectors;
    for (uint32_t i = 0; i < 109 && fatSectors.size() < numFat_; ++i) {
      uint32_t s = get32(file_.data() + 0x4C + 4 * i);
      if (s == kFreeSect) break;
      fatSectors.push_back(s);
    }
    uint32_t d = firstDifat_;
    for (uint32_t n = 0; fatSectors.size() < numFat_ && d != kEndOfChain && d != kFreeSect; ++n) {
      const char* p = sector(d);
      // The count n ends a DIFAT chain that loops through sectors of free slots, which would never
      // add to fatSectors.
      if (!p || n > sectorCount_) return fail(error, "its DIFAT chain is damaged or truncated");
      // The last slot is left out because it links to the next DIFAT sector: 127 of 128 slots are
      // used with 512-byte sectors.
      for (size_t i = 0; i + 1 < perSector && fatSectors.size() < numFat_; ++i) {
        uint32_t s = get32(p + 4 * i);
        if (s == kFreeSect) continue;
        fatSectors.push_back(s);
      }
      d = get32(p + sectorSize_ - 4);
    }
    if (fatSectors.size() < numFat_) return fail(error, "its sector table is incomplete");
    fat_.reserve(fatSectors.size() * perSector);
    for (uint32_t s : fatSectors) {
      const char* p = sector(s);
      if (!p) return fail(error, "its sector table lies outside the file (truncated?)");
      for (size_t i = 0; i < perSector; ++i) fat_.push_back(get32(p + 4 * i));
    }
    return true;
  }

  // Follows a chain of the FAT (or of the mini FAT) from `start`, at most `limit` entries.
  static bool chain(const std::vector<uint32_t>& table, uint32_t start, size_t limit, std::vector<uint32_t>& out) {
    out.clear();
    std::vector<char> seen;
    uint32_t s = start;
    while (s != kEndOfChain) {
      // Markers such as kFreeSect in mid-chain also fail here, being past the table's end. A chain
      // of exactly `limit` entries passes, since its end marker is tested first.
      if (s >= table.size() || out.size() >= limit) return false;
      // Allocated only once a chain has an entry. An empty chain succeeds with an empty `out`, so
      // callers must check the length themselves.
      if (seen.empty()) seen.assign(table.size(), 0);
      if (seen[s]) return false;
      seen[s] = 1;
      out.push_back(s);
      s = table[s];
    }
    return true;
  }

  bool loadDirectory(std::string& error) {
    std::vector<uint32_t> sectors;
    if (!chain(fat_, firstDir_, sectorCount_, sectors) || sectors.empty())
      return fail(error, "its directory chain is damaged");
    for (uint32_t s : sectors) {
      const char* p = sector(s);
      if (!p) return fail(error, "its directory lies outside the file (truncated?)");
      for (size_t off = 0; off + 128 <= sectorSize_; off += 128) {
        const char* e = p + off;
        DirEntry d;
        uint16_t nameBytes = get16(e + 0x40);
        // The stored length is in bytes and includes the terminator, so an eight-letter name has
        // 18. The cap keeps a damaged length inside the 64-byte name field.
        if (nameBytes > 64) nameBytes = 64;
        for (size_t i = 0; i + 1 < nameBytes; i += 2) {
          char16_t c = get16(e + i);
          if (c == 0) break;
          d.name.push_back(c);
        }
        d.type = static_cast<uint8_t>(e[0x42]);
        d.left = get32(e + 0x44);
        d.right = get32(e + 0x48);
        d.child = get32(e + 0x4C);
        d.start = get32(e + 0x74);
        d.size = get32(e + 0x78);
        // The upper half of the size is read only with 4096-byte sectors; some writers of 512-byte
        // files leave junk there.
        if (sectorSize_ == 4096) d.size |= static_cast<uint64_t>(get32(e + 0x7C)) << 32;
        // Unused entries are kept too, because links refer to entries by position.
        dir_.push_back(std::move(d));
      }
    }
    return true;
  }

  bool readStream(const DirEntry& entry, std::string& out, std::string& error) {
    // Tested before the reserve below, so that a damaged size cannot ask for a huge allocation.
    if (entry.size > file_.size()) return fail(error, "a stream is longer than the file (truncated?)");
    const size_t size = static_cast<size_t>(entry.size);
    out.clear();
    out.reserve(size);
    // The size decides which table entry.start belongs to; looked up in the wrong one, the same
    // number would lead to unrelated data.
    if (entry.size < miniCutoff_) {
      // Some writers keep a small stream in ordinary sectors and leave the mini stream empty.
      if (!(dir_[0].size == 0 && firstMiniFat_ == kEndOfChain)) return readMiniStream(entry.start, size, out, error);
    }
    std::vector<uint32_t> sectors;
    // Rounds up: 5000 bytes need 10 sectors of 512, the last giving 392 bytes. A chain longer than
    // needed is accepted and its surplus ignored.
    size_t needed = (size + sectorSize_ - 1) / sectorSize_;
    if (!chain(fat_, entry.start, sectorCount_ + 1, sectors))
      return fail(error, "the workbook stream's sector chain is damaged");
    if (sectors.size() < needed) return fail(error, "the workbook stream is shorter than its size (truncated?)");
    for (size_t i = 0; i < needed; ++i) {
      const char* p = sector(sectors[i]);
      size_t n = std::min(sectorSize_, size - out.size());
      if (!p) {
        // The very last sector of a file may be cut short by writers that stop at the stream's end.
        size_t at = (static_cast<size_t>(sectors[i]) + 1) * sectorSize_;
        // Only the n bytes still wanted must exist: in the example above, a file ending right
        // after those 392 bytes is still read.
        if (sectors[i] <= kMaxRegSect && at + n <= file_.size() && at >= sectorSize_) {
          out.append(file_.data() + at, n);
          continue;
        }
        return fail(error, "the workbook stream lies outside the file (truncated?)");
      }
      out.append(p, n);
    }
    return true;
  }

  // Goes through two levels: the mini FAT gives the stream's mini sectors, and each of these is an
  // offset into the root entry's stream, whose own sectors come from the FAT.
  bool readMiniStream(uint32_t start, size_t size, std::string& out, std::string& error) {
    if (size == 0) return true;
    // The mini FAT and the mini stream container (the root entry's stream).
    std::vector<uint32_t> mfSectors;
    if (!chain(fat_, firstMiniFat_, sectorCount_, mfSectors))
      return fail(error, "its mini sector table chain is damaged");
    std::vector<uint32_t> miniFat;
    for (uint32_t s : mfSectors) {
      const char* p = sector(s);
      if (!p) return fail(error, "its mini sector table lies outside the file (truncated?)");
      for (size_t i = 0; i < sectorSize_ / 4; ++i) miniFat.push_back(get32(p + 4 * i));
    }
    const DirEntry& root = dir_[0];
    if (root.size > file_.size()) return fail(error, "its mini stream is longer than the file (truncated?)");
    std::vector<uint32_t> rootSectors;
    if (!chain(fat_, root.start, sectorCount_, rootSectors)) return fail(error, "its mini stream chain is damaged");
    const size_t miniSize = static_cast<size_t>(root.size);
    // Together with the check of at + n against miniSize below, this keeps the index into
    // rootSectors in range.
    if (rootSectors.size() * sectorSize_ < miniSize) return fail(error, "its mini stream is truncated");
    std::vector<uint32_t> minis;
    // The extra entry allows for a mini stream whose size is not a multiple of 64.
    if (!chain(miniFat, start, miniSize / 64 + 1, minis)) return fail(error, "a mini stream chain is damaged");
    size_t needed = (size + 63) / 64;
    if (minis.size() < needed) return fail(error, "the workbook stream is shorter than its size (truncated?)");
    for (size_t i = 0; i < needed; ++i) {
      size_t at = static_cast<size_t>(minis[i]) * 64;
      size_t n = std::min<size_t>(64, size - out.size());
      if (at + n > miniSize) return fail(error, "a mini sector lies outside the mini stream");
      // With 512-byte sectors, mini sector 9 is at 576: the root's second sector, offset 64. As 64
      // divides the sector size, a mini sector never straddles two sectors.
      const char* p = sector(rootSectors[at / sectorSize_]);
      if (!p) return fail(error, "the mini stream lies outside the file (truncated?)");
      out.append(p + at % sectorSize_, n);
    }
    return true;
  }

  std::string_view file_;
  size_t sectorSize_ = 512;
  size_t sectorCount_ = 0;
  uint32_t miniCutoff_ = 4096;
  uint32_t numFat_ = 0, firstDir_ = 0, firstMiniFat_ = 0, numMiniFat_ = 0, firstDifat_ = 0, numDifat_ = 0;
  std::vector<uint32_t> fat_;
  std::vector<DirEntry> dir_;
};

// Expects zeroed bytes at `at` and leaves the fields it does not set as they are. Names are cut to
// 31 units to leave room for the terminator, which the length counts: "Root Entry" gives 22. Both
// sibling links are empty, so an entry written here cannot have neighbours in the tree.
void writeDirEntry(std::string& out, size_t at, const std::u16string& name, uint8_t type, uint32_t child,
                   uint32_t start, uint32_t size) {
  for (size_t i = 0; i < name.size() && i < 31; ++i) put16(out, at + 2 * i, name[i]);
  put16(out, at + 0x40, static_cast<uint16_t>((std::min<size_t>(name.size(), 31) + 1) * 2));
  out[at + 0x42] = static_cast<char>(type);
  out[at + 0x43] = 1;  // black
  put32(out, at + 0x44, kNoStream);
  put32(out, at + 0x48, kNoStream);
  put32(out, at + 0x4C, child);
  put32(out, at + 0x74, start);
  put32(out, at + 0x78, size);
}

}  // namespace

bool readRootStream(std::string_view file, const std::vector<std::u16string>& names, std::string& stream,
                    std::string& error, bool* notFound) {
  // Cleared first, so that a damaged file leaves it false rather than at the caller's old value.
  if (notFound) *notFound = false;
  Reader reader(file);
  return reader.read(names, stream, error, notFound);
}

// Lays the file out without gaps: header, stream, directory, FAT, DIFAT. Each part's first sector
// therefore follows from the sizes before it.
std::string writeSingleStream(const std::u16string& name, std::string_view stream) {
  constexpr size_t kSector = 512, kPer = kSector / 4;
  const size_t streamSectors = (stream.size() + kSector - 1) / kSector;
  const size_t dirSectors = 1;
  size_t fatSectors = 1, difatSectors = 0;
  // The FAT must also describe its own sectors, so its size is raised until it fits. A stream of
  // 127 sectors makes 129 with the directory and one FAT sector; that needs two, and the second
  // round, with 130, settles there.
  for (;;) {
    // Rounds up the FAT sectors beyond 109 over 127 slots each: 110 FAT sectors already need one
    // DIFAT sector.
    difatSectors = fatSectors > 109 ? (fatSectors - 109 + kPer - 2) / (kPer - 1) : 0;
    size_t total = streamSectors + dirSectors + fatSectors + difatSectors;
    size_t need = (total + kPer - 1) / kPer;
    if (need <= fatSectors) break;
    fatSectors = need;
  }
  const size_t total = streamSectors + dirSectors + fatSectors + difatSectors;
  const uint32_t dirStart = static_cast<uint32_t>(streamSectors);
  const uint32_t fatStart = dirStart + dirSectors;
  const uint32_t difatStart = fatStart + static_cast<uint32_t>(fatSectors);

  std::string out((total + 1) * kSector, '\0');
  // Header.
  std::memcpy(out.data(), kSignature, 8);
  put16(out, 0x18, 0x003E);
  put16(out, 0x1A, 0x0003);
  put16(out, 0x1C, 0xFFFE);
  put16(out, 0x1E, 9);
  put16(out, 0x20, 6);
  put32(out, 0x2C, static_cast<uint32_t>(fatSectors));
  put32(out, 0x30, dirStart);
  put32(out, 0x38, 4096);
  // No mini FAT is written and the root's size is 0; this pair is what makes readStream take even
  // a short stream from ordinary sectors.
  put32(out, 0x3C, kEndOfChain);
  put32(out, 0x40, 0);
  put32(out, 0x44, difatSectors ? difatStart : kEndOfChain);
  put32(out, 0x48, static_cast<uint32_t>(difatSectors));
  for (size_t i = 0; i < 109; ++i)
    put32(out, 0x4C + 4 * i, i < fatSectors ? fatStart + static_cast<uint32_t>(i) : kFreeSect);
  auto sectorAt = [&](size_t s) { return (s + 1) * kSector; };
  // Stream data.
  if (!stream.empty()) std::memcpy(out.data() + sectorAt(0), stream.data(), stream.size());
  // Directory: the root, the stream, two empty entries.
  size_t dir = sectorAt(dirStart);
  // The child link 1 is the position of the stream's entry, written next.
  writeDirEntry(out, dir, u"Root Entry", 5, 1, kEndOfChain, 0);
  writeDirEntry(out, dir + 128, name, 2, kNoStream, streamSectors ? 0 : kEndOfChain,
                static_cast<uint32_t>(stream.size()));
  // A link left at zero would point to entry 0, the root, so empty entries need their links set
  // explicitly.
  for (size_t e = 2; e < 4; ++e) {
    put32(out, dir + 128 * e + 0x44, kNoStream);
    put32(out, dir + 128 * e + 0x48, kNoStream);
    put32(out, dir + 128 * e + 0x4C, kNoStream);
  }
  // FAT.
  std::vector<uint32_t> fat(fatSectors * kPer, kFreeSect);
  // The stream lies in consecutive sectors, so each entry names the next: three sectors give 1, 2,
  // end. Entries past the last sector of the file stay free.
  for (size_t i = 0; i < streamSectors; ++i)
    fat[i] = i + 1 < streamSectors ? static_cast<uint32_t>(i + 1) : kEndOfChain;
  fat[dirStart] = kEndOfChain;
  for (size_t i = 0; i < fatSectors; ++i) fat[fatStart + i] = kFatSect;
  for (size_t i = 0; i < difatSectors; ++i) fat[difatStart + i] = kDifSect;
  for (size_t i = 0; i < fat.size(); ++i) put32(out, sectorAt(fatStart) + 4 * i, fat[i]);
  // DIFAT sectors: the FAT sectors past the header's 109, 127 to a sector, chained by their last entry.
  for (size_t d = 0; d < difatSectors; ++d) {
    size_t at = sectorAt(difatStart + d);
    for (size_t i = 0; i < kPer - 1; ++i) {
      // Continues the numbering across DIFAT sectors: the second one starts at FAT sector 109 +
      // 127 = 236.
      size_t f = 109 + d * (kPer - 1) + i;
      put32(out, at + 4 * i, f < fatSectors ? fatStart + static_cast<uint32_t>(f) : kFreeSect);
    }
    // The link sits in the last four bytes, where loadFat looks for it.
    put32(out, at + kSector - 4, d + 1 < difatSectors ? difatStart + static_cast<uint32_t>(d + 1) : kEndOfChain);
  }
  return out;
}

}  // namespace compoundfile
