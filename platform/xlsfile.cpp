// The .xls reader (BIFF8 and BIFF5 in a compound file) and writer (BIFF8). See xlsfile.h.
//
// A BIFF stream is a sequence of records: a 16-bit type, a 16-bit length and the data. The workbook
// globals come first (formats, cell styles, the shared string table, the list of sheets with the stream
// offset of each), each sheet follows as its own BOF ... EOF substream. Data longer than one record
// continues in CONTINUE records; a string that crosses into a CONTINUE record restarts there with a new
// option byte saying whether its characters are 8 or 16 bits wide.
#include "xlsfile.h"

#include "file_read.h"

#include "codepage.h"
#include "compoundfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

// ---------------------------------------------------------------------------------------------------
// The table.

namespace {
std::u16string numberText(double v, int decimals);
}

XlsCell XlsCell::ofNumber(double value) {
  XlsCell c;
  c.kind = Kind::Number;
  c.number = value;
  c.text = numberText(value, -1);
  return c;
}

int XlsSheet::columnCount() const {
  size_t n = columns > 0 ? static_cast<size_t>(columns) : 0;
  for (const auto& r : rows) n = std::max(n, r.size());
  return static_cast<int>(n);
}

const XlsCell* XlsSheet::cell(int row, int col) const {
  if (row < 0 || col < 0 || row >= rowCount()) return nullptr;
  const auto& r = rows[static_cast<size_t>(row)];
  if (static_cast<size_t>(col) >= r.size()) return nullptr;
  return &r[static_cast<size_t>(col)];
}

const std::u16string& XlsSheet::text(int row, int col) const {
  static const std::u16string empty;
  const XlsCell* c = cell(row, col);
  return c ? c->text : empty;
}

void XlsSheet::setText(int row, int col, std::u16string text) {
  if (row < 0 || col < 0) return;
  if (rows.size() <= static_cast<size_t>(row)) rows.resize(static_cast<size_t>(row) + 1);
  auto& r = rows[static_cast<size_t>(row)];
  if (r.size() <= static_cast<size_t>(col)) r.resize(static_cast<size_t>(col) + 1);
  r[static_cast<size_t>(col)] = XlsCell::ofText(std::move(text));
  columns = std::max(columns, col + 1);
}

void XlsSheet::setNumber(int row, int col, double value) {
  setText(row, col, {});
  rows[static_cast<size_t>(row)][static_cast<size_t>(col)] = XlsCell::ofNumber(value);
}

void XlsSheet::resize(int rowCount, int columnCount) {
  rowCount = std::max(rowCount, 0);
  columnCount = std::max(columnCount, 0);
  rows.resize(static_cast<size_t>(rowCount));
  for (auto& r : rows)
    if (r.size() > static_cast<size_t>(columnCount)) r.resize(static_cast<size_t>(columnCount));
  columns = columnCount;
}

namespace {

// ---------------------------------------------------------------------------------------------------
// Little helpers.

uint16_t get16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
uint32_t get32(const char* p) {
  return static_cast<uint32_t>(get16(p)) | static_cast<uint32_t>(get16(p + 2)) << 16;
}
double getDouble(const char* p) {
  uint64_t bits = static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

std::u16string ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Record types. BLANK (0201), MULBLANK (00BE) and ROW (0208) carry only formatting and are passed over:
// a cell without a value does not make the table larger.
constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F,
                   kCodePage = 0x0042, kContinue = 0x003C, kColInfo = 0x007D, kBoundSheet = 0x0085,
                   kMulRk = 0x00BD, kRString = 0x00D6, kXf = 0x00E0, kSst = 0x00FC, kLabelSst = 0x00FD,
                   kExtSst = 0x00FF, kDimensions = 0x0200, kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205,
                   kString = 0x0207, kRk = 0x027E, kFormulaOld = 0x0406, kFormat = 0x041E, kBof = 0x0809;

// Thrown inside the reader for a damaged file; caught at the top and turned into the error text.
struct Damaged {
  std::string what;
};

[[noreturn]] void damaged(std::string what) { throw Damaged{std::move(what)}; }

// ---------------------------------------------------------------------------------------------------
// Records.

struct Record {
  uint16_t type = 0;
  size_t offset = 0;                     // stream offset of the record header
  std::vector<std::string_view> parts;   // the record's data, then each CONTINUE's data
};

class RecordStream {
 public:
  explicit RecordStream(std::string_view s) : s_(s) {}
  bool atEnd() const { return pos_ + 4 > s_.size(); }
  size_t position() const { return pos_; }
  void seek(size_t p) { pos_ = p; }

  // The next record, with the CONTINUE records after it joined when `joinContinues`.
  bool next(Record& r, bool joinContinues) {
    if (pos_ >= s_.size()) return false;
    if (pos_ + 4 > s_.size()) damaged("a record is cut short (truncated file)");
    r.type = get16(s_.data() + pos_);
    r.offset = pos_;
    r.parts.clear();
    r.parts.push_back(body());
    while (joinContinues && pos_ + 4 <= s_.size() && get16(s_.data() + pos_) == kContinue)
      r.parts.push_back(body());
    return true;
  }

 private:
  std::string_view body() {
    size_t len = get16(s_.data() + pos_ + 2);
    if (pos_ + 4 + len > s_.size()) damaged("a record is cut short (truncated file)");
    std::string_view b = s_.substr(pos_ + 4, len);
    pos_ += 4 + len;
    return b;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// Reads a record's data across its CONTINUE parts.
class RecordReader {
 public:
  explicit RecordReader(const Record& r) : parts_(r.parts) {}

  size_t remaining() const {
    size_t n = parts_[part_].size() - pos_;
    for (size_t i = part_ + 1; i < parts_.size(); ++i) n += parts_[i].size();
    return n;
  }
  uint8_t u8() {
    settle();
    return static_cast<uint8_t>(parts_[part_][pos_++]);
  }
  uint16_t u16() {
    uint16_t lo = u8();
    return static_cast<uint16_t>(lo | u8() << 8);
  }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | static_cast<uint32_t>(u16()) << 16;
  }
  void skip(size_t n) {
    while (n > 0) {
      settle();
      size_t k = std::min(n, parts_[part_].size() - pos_);
      pos_ += k;
      n -= k;
    }
  }
  std::string bytes(size_t n) {
    std::string out;
    while (n > 0) {
      settle();
      size_t k = std::min(n, parts_[part_].size() - pos_);
      out.append(parts_[part_].data() + pos_, k);
      pos_ += k;
      n -= k;
    }
    return out;
  }

  // A BIFF8 string: a length (16 or 8 bits), an option byte, optional run and phonetic sizes, the
  // characters (restarting with a fresh option byte at each CONTINUE), then the runs and phonetic data.
  std::u16string unicodeString(bool longLength) {
    size_t count = longLength ? u16() : u8();
    uint8_t flags = u8();
    size_t runs = (flags & 0x08) ? u16() : 0;
    size_t phonetic = (flags & 0x04) ? u32() : 0;
    std::u16string out;
    out.reserve(std::min<size_t>(count, remaining()));
    bool wide = flags & 0x01;
    while (out.size() < count) {
      if (pos_ >= parts_[part_].size()) {
        if (part_ + 1 >= parts_.size()) damaged("a text runs past the end of its record");
        ++part_;
        pos_ = 0;
        if (parts_[part_].empty()) continue;
        wide = static_cast<uint8_t>(parts_[part_][pos_++]) & 0x01;
        continue;
      }
      const std::string_view p = parts_[part_];
      if (wide) {
        if (pos_ + 2 > p.size()) damaged("a text character is split across records");
        out.push_back(static_cast<char16_t>(get16(p.data() + pos_)));
        pos_ += 2;
      } else {
        out.push_back(static_cast<unsigned char>(p[pos_++]));
      }
    }
    skip(runs * 4);
    skip(phonetic);
    return out;
  }

  // A BIFF5 string: a length (16 or 8 bits), then bytes in the workbook's code page.
  std::u16string byteString(bool longLength, int codePage) {
    size_t count = longLength ? u16() : u8();
    return codepage::windowsToUnicode(bytes(count), codePage);
  }

 private:
  // Moves to the next part when the current one is used up; fails at the end of the data.
  void settle() {
    while (pos_ >= parts_[part_].size()) {
      if (part_ + 1 >= parts_.size()) damaged("a record is shorter than its contents");
      ++part_;
      pos_ = 0;
    }
  }

  const std::vector<std::string_view>& parts_;
  size_t part_ = 0;
  size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------------
// Number formats and dates.

enum class DateKind : uint8_t { None, Date, DateTime, Time };

DateKind builtinFormatKind(uint16_t index) {
  switch (index) {
    case 14: case 15: case 16: case 17:
    case 27: case 28: case 29: case 30: case 31: case 36:
    case 50: case 51: case 54: case 57: case 58:
      return DateKind::Date;
    case 22:
      return DateKind::DateTime;
    case 18: case 19: case 20: case 21:
    case 32: case 33: case 34: case 35:
    case 45: case 46: case 47:
    case 52: case 53: case 55: case 56:
      return DateKind::Time;
    default:
      return DateKind::None;
  }
}

// Classifies a format text by its first section: date parts (y, d, e for the era year, m without a time
// part) and time parts (h, s, AM/PM). Quoted text, escaped characters, [colour] and [$-locale] brackets,
// and the exponent "E+" of a scientific format do not count.
DateKind formatTextKind(const std::u16string& f) {
  bool date = false, time = false, month = false;
  for (size_t i = 0; i < f.size(); ++i) {
    char16_t c = f[i];
    if (c == u';') break;
    if (c == u'"') {
      size_t j = f.find(u'"', i + 1);
      if (j == std::u16string::npos) break;
      i = j;
      continue;
    }
    if (c == u'\\' || c == u'_' || c == u'*') { ++i; continue; }
    if (c == u'[') {
      size_t j = f.find(u']', i + 1);
      if (j == std::u16string::npos) break;
      // Elapsed-time brackets [h], [mm], [ss] are time parts; everything else in brackets is not.
      char16_t k = i + 1 < f.size() ? static_cast<char16_t>(f[i + 1] | 0x20) : 0;
      if (k == u'h' || k == u's' || k == u'm') time = true;
      i = j;
      continue;
    }
    char16_t l = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (l == u'g' && f.compare(i, 7, u"General") == 0) { i += 6; continue; }
    if (l == u'e') {
      if (i + 1 < f.size() && (f[i + 1] == u'+' || f[i + 1] == u'-')) { ++i; continue; }
      date = true;
    } else if (l == u'y' || l == u'd') {
      date = true;
    } else if (l == u'h' || l == u's') {
      time = true;
    } else if (l == u'm') {
      month = true;
    } else if (l == u'a' && (f.compare(i, 5, u"AM/PM") == 0 || f.compare(i, 3, u"A/P") == 0)) {
      time = true;
    } else if (c == u'上' && i + 4 < f.size() && f.compare(i, 5, u"上午/下午") == 0) {
      time = true;
      i += 4;
    }
  }
  if (month && !time) date = true;
  if (date && time) return DateKind::DateTime;
  if (date) return DateKind::Date;
  if (time) return DateKind::Time;
  return DateKind::None;
}

// Days since 1970-01-01 to a civil date.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += (m <= 2);
}

void appendPadded(std::u16string& out, int64_t v, int width) {
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  out += ascii(s);
}

// The text of a date-formatted serial, or nothing when the value is no date Excel can show.
std::optional<std::u16string> dateText(double serial, DateKind kind, bool mode1904) {
  // Beyond 9999-12-31 a spreadsheet shows no date.
  if (!std::isfinite(serial) || serial < 0 || serial >= (mode1904 ? 2957004 : 2958466)) return std::nullopt;
  int64_t seconds = std::llround(serial * 86400.0);
  int64_t days = seconds / 86400;
  int64_t secs = seconds % 86400;
  std::u16string out;
  if (kind != DateKind::Time) {
    // Excel's 1900 calendar counts a 29 February 1900 (serial 60); serials below it are a day later
    // than the 1899-12-30 base gives.
    int64_t unixDays;
    if (mode1904) {
      unixDays = days - 24107;  // 1904-01-01 is 24107 days after 1970-01-01, negated
    } else if (days == 60) {
      out = u"1900/02/29";
      unixDays = 0;
    } else {
      unixDays = days - 25569 + (days < 60 ? 1 : 0);
    }
    if (out.empty()) {
      int64_t y;
      unsigned m, d;
      civilFromDays(unixDays, y, m, d);
      appendPadded(out, y, 4);
      out += u'/';
      appendPadded(out, m, 2);
      out += u'/';
      appendPadded(out, d, 2);
    }
  }
  if (kind != DateKind::Date) {
    if (!out.empty()) out += u' ';
    appendPadded(out, secs / 3600, 2);
    out += u':';
    appendPadded(out, secs / 60 % 60, 2);
  }
  return out;
}

std::u16string numberText(double v, int decimals) {
  char buf[512];
  std::to_chars_result r;
  if (v == 0) v = 0;  // no "-0"
  if (decimals >= 0 && std::isfinite(v))
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::min(decimals, 15));
  else
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);  // as Excel shows it
  if (r.ec != std::errc()) return u"?";
  return ascii(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

double rkValue(uint32_t rk) {
  double v;
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 0x01) ? v / 100.0 : v;
}

std::u16string errorText(uint8_t code) {
  switch (code) {
    case 0x00: return u"#NULL!";
    case 0x07: return u"#DIV/0!";
    case 0x0F: return u"#VALUE!";
    case 0x17: return u"#REF!";
    case 0x1D: return u"#NAME?";
    case 0x24: return u"#NUM!";
    case 0x2A: return u"#N/A";
    default: return u"#N/A";
  }
}

// ---------------------------------------------------------------------------------------------------
// The reader.

constexpr size_t kMaxCellSlots = size_t{8} << 20;  // the table's cells, rows of different lengths summed

class WorkbookReader {
 public:
  WorkbookReader(std::string_view stream, bool biff5Name, const XlsReadOptions& options)
      : stream_(stream), options_(options), biff8_(!biff5Name) {}

  XlsSheet read() {
    readGlobals();
    if (sheetOffset_ == kNoSheet) damaged("the workbook has no worksheet");
    readSheet();
    return build();
  }

 private:
  static constexpr size_t kNoSheet = static_cast<size_t>(-1);

  struct Placed {
    uint16_t row, col;
    XlsCell cell;
  };

  std::u16string text(RecordReader& r, bool longLength) {
    return biff8_ ? r.unicodeString(longLength) : r.byteString(longLength, codePage_);
  }

  void readGlobals() {
    RecordStream rs(stream_);
    Record rec;
    if (!rs.next(rec, false) || rec.type != kBof) damaged("the workbook stream does not start with a BOF record");
    {
      RecordReader r(rec);
      uint16_t version = r.remaining() >= 2 ? r.u16() : 0;
      if (version == 0x0600) biff8_ = true;
      else if (version == 0x0500) biff8_ = false;
      else damaged("the workbook version is not Excel 5 to 2003 (BIFF5/BIFF8)");
    }
    bool ended = false;
    while (!ended && rs.next(rec, true)) {
      RecordReader r(rec);
      switch (rec.type) {
        case kFilePass:
          throw Damaged{"the workbook is encrypted (password protected)"};
        case kCodePage:
          codePage_ = r.u16();
          break;
        case kDateMode:
          mode1904_ = r.u16() == 1;
          break;
        case kFormat: {
          uint16_t index = r.u16();
          formats_[index] = biff8_ ? r.unicodeString(true) : r.byteString(false, codePage_);
          break;
        }
        case kXf: {
          r.u16();  // font
          xfFormats_.push_back(r.u16());
          break;
        }
        case kSst:
          readSst(r);
          break;
        case kBoundSheet: {
          uint32_t offset = r.u32();
          r.u8();  // visibility
          uint8_t type = r.u8();
          std::u16string name = text(r, false);
          if (type == 0 && sheetOffset_ == kNoSheet) {
            sheetOffset_ = offset;
            sheetName_ = std::move(name);
          }
          break;
        }
        case kEof:
          ended = true;
          break;
        default:
          break;
      }
    }
    if (!ended) damaged("the workbook globals end without an EOF record (truncated file)");
  }

  void readSst(RecordReader& r) {
    r.u32();  // total references
    uint32_t unique = r.u32();
    sst_.reserve(std::min<size_t>(unique, r.remaining() / 3 + 1));
    for (uint32_t i = 0; i < unique; ++i) sst_.push_back(r.unicodeString(true));
  }

  DateKind dateKindOfXf(uint16_t xf) const {
    if (xf >= xfFormats_.size()) return DateKind::None;
    uint16_t format = xfFormats_[xf];
    auto it = formats_.find(format);
    if (it != formats_.end()) return formatTextKind(it->second);
    return builtinFormatKind(format);
  }

  XlsCell numberCell(double v, uint16_t xf) const {
    XlsCell c;
    c.kind = XlsCell::Kind::Number;
    c.number = v;
    DateKind kind = dateKindOfXf(xf);
    if (kind != DateKind::None) {
      if (auto d = dateText(v, kind, mode1904_)) {
        c.kind = XlsCell::Kind::Text;  // written back, it stays the date text
        c.text = std::move(*d);
        return c;
      }
    }
    c.text = numberText(v, options_.decimals);
    return c;
  }

  void place(uint16_t row, uint16_t col, XlsCell cell) {
    if (col > 255) damaged("a cell lies beyond column IV");
    cells_.push_back(Placed{row, col, std::move(cell)});
  }

  void readSheet() {
    if (sheetOffset_ >= stream_.size()) damaged("the first worksheet lies outside the workbook stream (truncated file)");
    RecordStream rs(stream_);
    rs.seek(sheetOffset_);
    Record rec;
    if (!rs.next(rec, false) || rec.type != kBof) damaged("the first worksheet does not start with a BOF record");
    bool ended = false;
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t pendingString = kNone;  // the formula cell awaiting its STRING record
    int depth = 0;  // embedded substreams (charts) inside the sheet
    while (!ended && rs.next(rec, true)) {
      RecordReader r(rec);
      if (rec.type == kBof) { ++depth; continue; }
      if (rec.type == kEof) {
        if (depth == 0) ended = true;
        else --depth;
        continue;
      }
      if (depth > 0) continue;
      switch (rec.type) {
        case kLabel: {
          uint16_t row = r.u16(), col = r.u16();
          r.u16();
          place(row, col, XlsCell::ofText(text(r, true)));
          break;
        }
        case kRString: {
          uint16_t row = r.u16(), col = r.u16();
          r.u16();
          place(row, col, XlsCell::ofText(text(r, true)));
          break;
        }
        case kLabelSst: {
          uint16_t row = r.u16(), col = r.u16();
          r.u16();
          uint32_t index = r.u32();
          if (index >= sst_.size()) damaged("a cell refers to a shared string that does not exist");
          place(row, col, XlsCell::ofText(sst_[index]));
          break;
        }
        case kNumber: {
          uint16_t row = r.u16(), col = r.u16(), xf = r.u16();
          std::string b = r.bytes(8);
          place(row, col, numberCell(getDouble(b.data()), xf));
          break;
        }
        case kRk: {
          uint16_t row = r.u16(), col = r.u16(), xf = r.u16();
          place(row, col, numberCell(rkValue(r.u32()), xf));
          break;
        }
        case kMulRk: {
          size_t len = r.remaining();
          if (len < 6 || (len - 6) % 6 != 0) damaged("a MULRK record has a bad length");
          uint16_t row = r.u16(), first = r.u16();
          size_t n = (len - 6) / 6;
          for (size_t i = 0; i < n; ++i) {
            uint16_t xf = r.u16();
            uint32_t rk = r.u32();
            place(row, static_cast<uint16_t>(std::min<size_t>(first + i, 0xFFFF)), numberCell(rkValue(rk), xf));
          }
          uint16_t last = r.u16();
          if (last + 1u != first + n) damaged("a MULRK record's columns do not match its values");
          break;
        }
        case kBoolErr: {
          uint16_t row = r.u16(), col = r.u16();
          r.u16();
          uint8_t value = r.u8(), isError = r.u8();
          place(row, col, XlsCell::ofText(isError ? errorText(value) : (value ? u"TRUE" : u"FALSE")));
          break;
        }
        case kFormula:
        case kFormulaOld: {
          uint16_t row = r.u16(), col = r.u16(), xf = r.u16();
          std::string b = r.bytes(8);
          pendingString = kNone;
          if (get16(b.data() + 6) != 0xFFFF) {
            place(row, col, numberCell(getDouble(b.data()), xf));
          } else {
            switch (static_cast<uint8_t>(b[0])) {
              case 0:  // text, in the STRING record that follows
                place(row, col, XlsCell::ofText({}));
                pendingString = cells_.size() - 1;
                break;
              case 1: place(row, col, XlsCell::ofText(b[2] ? u"TRUE" : u"FALSE")); break;
              case 2: place(row, col, XlsCell::ofText(errorText(static_cast<uint8_t>(b[2])))); break;
              default: place(row, col, XlsCell::ofText({})); break;
            }
          }
          break;
        }
        case kString: {
          if (pendingString == kNone) break;
          cells_[pendingString].cell.text = text(r, true);
          pendingString = kNone;
          break;
        }
        case kColInfo: {
          uint16_t first = r.u16(), last = r.u16(), width = r.u16();
          for (uint32_t c = first; c <= last && c < 256; ++c) {
            if (widths_.size() <= c) widths_.resize(c + 1, 0);
            widths_[c] = static_cast<int>(std::lround(width * 7.0 / 256.0)) + 5;
          }
          break;
        }
        default:
          break;
      }
    }
    if (!ended) damaged("the first worksheet ends without an EOF record (truncated file)");
  }

  XlsSheet build() {
    XlsSheet sheet;
    sheet.name = sheetName_;
    std::vector<uint16_t> rowLength;
    for (const auto& p : cells_) {
      if (rowLength.size() <= p.row) rowLength.resize(p.row + 1u, 0);
      rowLength[p.row] = std::max<uint16_t>(rowLength[p.row], static_cast<uint16_t>(p.col + 1));
    }
    size_t slots = 0;
    for (uint16_t n : rowLength) slots += n;
    if (slots > kMaxCellSlots) damaged("the worksheet is too large to read");
    sheet.rows.resize(rowLength.size());
    for (size_t i = 0; i < rowLength.size(); ++i) sheet.rows[i].resize(rowLength[i]);
    for (auto& p : cells_) {
      sheet.rows[p.row][p.col] = std::move(p.cell);
      sheet.columns = std::max(sheet.columns, p.col + 1);
    }
    // A trailing empty text cell only marks the table's extent; nothing else about it is kept.
    sheet.columnWidths = std::move(widths_);
    return sheet;
  }

  std::string_view stream_;
  XlsReadOptions options_;
  bool biff8_;
  int codePage_ = 1252;
  bool mode1904_ = false;
  std::map<uint16_t, std::u16string> formats_;
  std::vector<uint16_t> xfFormats_;
  std::vector<std::u16string> sst_;
  size_t sheetOffset_ = kNoSheet;
  std::u16string sheetName_;
  std::vector<Placed> cells_;
  std::vector<int> widths_;
};

// ---------------------------------------------------------------------------------------------------
// The writer.

class BiffWriter {
 public:
  std::string& out() { return out_; }
  size_t size() const { return out_.size(); }

  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v & 0xFF));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xFFFF));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    u32(static_cast<uint32_t>(bits));
    u32(static_cast<uint32_t>(bits >> 32));
  }
  // Starts a record; end() fills in its length.
  void begin(uint16_t type) {
    u16(type);
    lengthAt_ = out_.size();
    u16(0);
  }
  void end() {
    size_t len = out_.size() - lengthAt_ - 2;
    out_[lengthAt_] = static_cast<char>(len & 0xFF);
    out_[lengthAt_ + 1] = static_cast<char>(len >> 8);
  }
  // A string with an 8-bit (short) or 16-bit length, always stored as 16-bit characters.
  void unicode(const std::u16string& s, bool longLength) {
    if (longLength) u16(static_cast<uint16_t>(s.size()));
    else u8(static_cast<uint8_t>(s.size()));
    u8(0x01);
    for (char16_t c : s) u16(c);
  }

 private:
  std::string out_;
  size_t lengthAt_ = 0;
};

constexpr size_t kMaxRecordData = 8224;
constexpr uint16_t kCellXf = 15;

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The text as well-formed UTF-16: a surrogate without its partner becomes U+FFFD, since readers decode the
// strings of a workbook strictly and refuse the whole file over one.
std::u16string wellFormed(std::u16string s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (isHighSurrogate(s[i]) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
      ++i;
    } else if (isHighSurrogate(s[i]) || isLowSurrogate(s[i])) {
      s[i] = 0xFFFD;
    }
  }
  return s;
}

bool compressible(const std::u16string& s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x100; });
}

// The shared string table with its CONTINUE records, and the EXTSST index of it.
void writeSst(BiffWriter& w, const std::vector<const std::u16string*>& strings, uint32_t total) {
  const size_t kBucket = std::max<size_t>(8, (strings.size() + 127) / 128);  // at most 128 index entries
  std::vector<std::pair<uint32_t, uint16_t>> index;  // stream offset and offset within the record
  size_t recordStart = w.size();
  w.begin(kSst);
  w.u32(total);
  w.u32(static_cast<uint32_t>(strings.size()));
  auto room = [&] { return kMaxRecordData - (w.size() - recordStart - 4); };
  auto newContinue = [&] {
    w.end();
    recordStart = w.size();
    w.begin(kContinue);
  };
  for (size_t i = 0; i < strings.size(); ++i) {
    const std::u16string& s = *strings[i];
    const bool wide = !compressible(s);
    const size_t charSize = wide ? 2 : 1;
    // The length and option byte, and at least one character, stay with the start of the string.
    if (room() < 3 + (s.empty() ? 0 : charSize)) newContinue();
    if (i % kBucket == 0)
      index.emplace_back(static_cast<uint32_t>(w.size()), static_cast<uint16_t>(w.size() - recordStart));
    w.u16(static_cast<uint16_t>(s.size()));
    w.u8(wide ? 0x01 : 0x00);
    size_t at = 0;
    while (at < s.size()) {
      size_t fits = room() / charSize;
      if (fits == 0) {
        newContinue();
        w.u8(wide ? 0x01 : 0x00);
        continue;
      }
      size_t n = std::min(fits, s.size() - at);
      // A surrogate pair stays within one record: readers decode each record's part of a string alone.
      if (wide && at + n < s.size() && isHighSurrogate(s[at + n - 1]) && isLowSurrogate(s[at + n])) {
        if (--n == 0) {
          newContinue();
          w.u8(0x01);
          continue;
        }
      }
      for (size_t k = 0; k < n; ++k) {
        if (wide) w.u16(s[at + k]);
        else w.u8(static_cast<uint8_t>(s[at + k]));
      }
      at += n;
    }
  }
  w.end();
  w.begin(kExtSst);
  w.u16(static_cast<uint16_t>(kBucket));
  for (const auto& [streamPos, recordPos] : index) {
    w.u32(streamPos);
    w.u16(recordPos);
    w.u16(0);
  }
  w.end();
}

std::string buildWorkbook(const XlsSheet& sheet, std::string& error) {
  const int rowCount = sheet.rowCount();
  const int colCount = sheet.columnCount();
  if (rowCount > 65536) { error = "the table has more than 65536 rows"; return {}; }
  if (colCount > 256) { error = "the table has more than 256 columns"; return {}; }
  // Excel refuses sheet names that are empty, longer than 31 characters or hold any of []:*?/\ . The name
  // is cut at a character boundary, never inside a surrogate pair.
  std::u16string name = wellFormed(sheet.name);
  if (name.size() > 31) name.resize(isHighSurrogate(name[30]) ? 30 : 31);
  for (char16_t& c : name)
    if (c == u'[' || c == u']' || c == u':' || c == u'*' || c == u'?' || c == u'/' || c == u'\\' || c < 0x20) c = u'_';
  if (name.empty()) name = u"Sheet1";

  // Shared strings, each distinct text once, in order of first use.
  std::unordered_map<std::u16string, uint32_t> sstIndex;
  std::vector<const std::u16string*> sstList;
  uint32_t sstTotal = 0;
  auto intern = [&](const std::u16string& s) {
    auto [it, added] = sstIndex.emplace(wellFormed(s), static_cast<uint32_t>(sstList.size()));
    if (added) sstList.push_back(&it->first);
    ++sstTotal;
    return it->second;
  };
  // The last cell of the table, when empty, is written as an empty text so that the table keeps its size.
  const bool markExtent = rowCount > 0 && colCount > 0 && [&] {
    const XlsCell* c = sheet.cell(rowCount - 1, colCount - 1);
    return !c || c->empty();
  }();
  struct Out { uint16_t row, col; bool number; double value; uint32_t sst; };
  std::vector<Out> cells;
  for (int r = 0; r < rowCount; ++r) {
    const auto& row = sheet.rows[static_cast<size_t>(r)];
    for (size_t c = 0; c < row.size(); ++c) {
      const XlsCell& cell = row[c];
      if (cell.kind == XlsCell::Kind::Number && std::isfinite(cell.number)) {
        cells.push_back({static_cast<uint16_t>(r), static_cast<uint16_t>(c), true, cell.number, 0});
      } else if (cell.kind == XlsCell::Kind::Number || !cell.text.empty()) {
        // Not-a-number and infinities have no cell value in a workbook: they are written as their text.
        if (cell.text.size() > 32767) {
          error = "a cell holds more than 32767 characters";
          return {};
        }
        const std::u16string& text = cell.kind == XlsCell::Kind::Number ? numberText(cell.number, -1) : cell.text;
        cells.push_back({static_cast<uint16_t>(r), static_cast<uint16_t>(c), false, 0, intern(text)});
      }
    }
  }
  if (markExtent)
    cells.push_back({static_cast<uint16_t>(rowCount - 1), static_cast<uint16_t>(colCount - 1), false, 0,
                     intern(std::u16string())});

  BiffWriter w;
  auto bof = [&](uint16_t type) {
    w.begin(kBof);
    w.u16(0x0600);
    w.u16(type);
    w.u16(0x0DBB);
    w.u16(0x07CC);
    w.u32(0x00000041);
    w.u32(0x00000006);
    w.end();
  };
  // Workbook globals.
  bof(0x0005);
  w.begin(0x00E1); w.u16(0x04B0); w.end();               // INTERFACEHDR: UTF-16
  w.begin(0x00C1); w.u16(0); w.end();                    // MMS
  w.begin(0x00E2); w.end();                              // INTERFACEEND
  w.begin(kCodePage); w.u16(1200); w.end();
  w.begin(0x003D);                                       // WINDOW1
  w.u16(0); w.u16(0); w.u16(0x4000); w.u16(0x2000); w.u16(0x0038); w.u16(0); w.u16(0); w.u16(1); w.u16(600);
  w.end();
  w.begin(0x0040); w.u16(0); w.end();                    // BACKUP
  w.begin(0x008D); w.u16(0); w.end();                    // HIDEOBJ
  w.begin(kDateMode); w.u16(0); w.end();
  w.begin(0x000E); w.u16(1); w.end();                    // PRECISION
  w.begin(0x00DA); w.u16(0); w.end();                    // BOOKBOOL
  for (int i = 0; i < 4; ++i) {                          // FONT 0-3 (index 4 is never used)
    w.begin(0x0031);
    w.u16(200); w.u16(0); w.u16(0x7FFF); w.u16(400); w.u16(0); w.u8(0); w.u8(0); w.u8(0); w.u8(0);
    w.unicode(u"Arial", false);
    w.end();
  }
  auto xf = [&](bool style) {
    w.begin(kXf);
    w.u16(0);                                // font
    w.u16(0);                                // format: General
    w.u16(style ? 0xFFF5 : 0x0001);          // style XF, or cell XF of the Normal style (locked)
    w.u16(0x0020);                           // alignment: general, bottom; no rotation
    w.u16(style ? 0xF400 : 0x0000);          // no indent; used-attribute flags
    w.u32(0);                                // borders
    w.u32(0);
    w.u16(0x20C0);                           // pattern colours
    w.end();
  };
  for (int i = 0; i < 15; ++i) xf(true);
  xf(false);                                             // XF 15: every cell
  w.begin(0x0293); w.u16(0x8000); w.u8(0); w.u8(0xFF); w.end();  // STYLE: Normal
  const size_t boundSheetAt = w.size();
  w.begin(kBoundSheet);
  w.u32(0);  // patched below
  w.u8(0);
  w.u8(0);
  w.unicode(name, false);
  w.end();
  writeSst(w, sstList, sstTotal);
  w.begin(kEof); w.end();

  // The worksheet.
  const uint32_t sheetAt = static_cast<uint32_t>(w.size());
  std::string& bytes = w.out();
  for (int i = 0; i < 4; ++i) bytes[boundSheetAt + 4 + i] = static_cast<char>((sheetAt >> (8 * i)) & 0xFF);
  bof(0x0010);
  w.begin(0x0055); w.u16(8); w.end();                    // DEFCOLWIDTH
  for (size_t c = 0; c < sheet.columnWidths.size() && c < 256; ++c) {
    int px = sheet.columnWidths[c];
    if (px <= 0) continue;
    double units = std::max(0.0, (px - 5) * 256.0 / 7.0);
    w.begin(kColInfo);
    w.u16(static_cast<uint16_t>(c));
    w.u16(static_cast<uint16_t>(c));
    w.u16(static_cast<uint16_t>(std::min(65535.0, std::round(units))));
    w.u16(kCellXf);
    w.u16(0);
    w.u16(0);
    w.end();
  }
  w.begin(kDimensions);
  w.u32(0);
  w.u32(static_cast<uint32_t>(rowCount));
  w.u16(0);
  w.u16(static_cast<uint16_t>(colCount));
  w.u16(0);
  w.end();
  for (const Out& c : cells) {
    if (c.number) {
      w.begin(kNumber);
      w.u16(c.row); w.u16(c.col); w.u16(kCellXf);
      w.f64(c.value);
    } else {
      w.begin(kLabelSst);
      w.u16(c.row); w.u16(c.col); w.u16(kCellXf);
      w.u32(c.sst);
    }
    w.end();
  }
  w.begin(0x023E);                                       // WINDOW2
  w.u16(0x06B6); w.u16(0); w.u16(0); w.u32(64); w.u16(0); w.u16(0); w.u32(0);
  w.end();
  w.begin(kEof); w.end();
  // Streams under 4096 bytes belong in the mini stream; padding keeps the file to one simple layout.
  if (bytes.size() < 4096) bytes.resize(4096, '\0');
  return std::move(bytes);
}

bool readWholeFile(const std::string& path, int64_t limit, std::string& data, std::string& error) {
  std::string reason;
  if (fileread::readWholeFile(path, limit, data, &reason) != fileread::Status::Ok) {
    error = reason;
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Entry points.

XlsReadResult readXlsBytes(std::string_view bytes, const XlsReadOptions& options) {
  XlsReadResult result;
  std::string stream, error;
  bool notFound = false;
  bool biff5 = false;
  if (!compoundfile::readRootStream(bytes, {u"Workbook"}, stream, error, &notFound)) {
    if (!notFound) {
      result.error = "The file is not a readable workbook: " + error + ".";
      return result;
    }
    if (!compoundfile::readRootStream(bytes, {u"Book"}, stream, error, &notFound)) {
      result.error = "The file is not a readable workbook: " + error + ".";
      return result;
    }
    biff5 = true;
  }
  try {
    WorkbookReader reader(stream, biff5, options);
    result.sheet = reader.read();
  } catch (const Damaged& d) {
    result.sheet = XlsSheet();
    result.error = "The workbook cannot be read: " + d.what + ".";
  } catch (const std::bad_alloc&) {
    result.sheet = XlsSheet();
    result.error = "The workbook cannot be read: it is too large.";
  }
  return result;
}

XlsReadResult readXls(const std::string& path, const XlsReadOptions& options) {
  std::string data, error;
  if (!readWholeFile(path, options.fileLimit, data, error)) {
    XlsReadResult r;
    r.error = "Cannot read " + path + ": " + error + ".";
    return r;
  }
  XlsReadResult r = readXlsBytes(data, options);
  if (!r.ok()) r.error = path + ": " + r.error;
  return r;
}

std::string xlsBytes(const XlsSheet& sheet, std::string* error) {
  std::string err;
  std::string stream = buildWorkbook(sheet, err);
  if (!err.empty()) {
    if (error) *error = err;
    return {};
  }
  if (error) error->clear();
  return compoundfile::writeSingleStream(u"Workbook", stream);
}

std::string writeXls(const std::string& path, const XlsSheet& sheet) {
  std::string err;
  std::string bytes = xlsBytes(sheet, &err);
  if (!err.empty()) return "Cannot write " + path + ": " + err + ".";

  std::string tmpl = path + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return "Cannot write " + path + ": " + std::strerror(errno) + ".";
  auto failWith = [&](int code) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return "Cannot write " + path + ": " + std::strerror(code) + ".";
  };
  // The new file takes the old one's permissions, or the usual ones for a document.
  struct stat st{};
  mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
  if (::fchmod(fd, mode) != 0) return failWith(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith(errno);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failWith(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return "Cannot write " + path + ": " + std::strerror(e) + ".";
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return "Cannot write " + path + ": " + std::strerror(e) + ".";
  }
  // Make the rename itself durable.
  std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  if (dir.empty()) dir = path.find('/') == 0 ? "/" : ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}
