// The query evaluator (see query/evaluator.h).
//
// One recursive function walks the tree. Operands are evaluated left to right, each only when the kind needs
// it. An EXISTS variable that runs out of range sets the attribute's unwind level; every step returns at once
// while it is set, up to the EXISTS of that level, which then yields false. Integer arithmetic is done on
// unsigned 64-bit values so that it wraps instead of overflowing; reals are converted to integers with
// saturation (NaN gives 0).
#include "query/evaluator.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "base/exception.h"
#include "query/utf_text.h"
#include "records/descriptor.h"
#include "storage/database.h"

#include "base/unaligned.h"

namespace orvex {

// ---- the attribute ----

dbInheritedAttribute::dbInheritedAttribute(dbDatabase* database, const unsigned char* rec, oid_t id,
                                           const dbTable* tableRecord, size_t base)
    : record(rec), oid(id), table(tableRecord), db(database), paramBase(base) {
    // The record begins with its own size in four bytes, the same field recordOf reads as
    // rec->size. It is copied out with memcpy, which does not care how rec is aligned. recordSize
    // later gives the limit that loads from the tested record are checked against.
    uint32_t size;
    std::memcpy(&size, rec, sizeof size);
    recordSize = size;
}

// Hands out temporary space for one evaluation, first from the arena inside the attribute and,
// when the rest of that is too small, from a malloc block of its own. Pieces are not freed singly,
// so texts built by the operators stay valid until removeTemporaries runs or the attribute goes.
void* dbInheritedAttribute::allocate(size_t n) {
    // Rounding up to 16 keeps `used` a multiple of 16, so one odd-sized text does not misalign the
    // next piece: 1 becomes 16 and 17 becomes 32.
    n = (n + 15) & ~size_t(15);
    if (used + n <= arenaSize) {
        void* p = arena + used;
        used += n;
        return p;
    }
    // The link to the next block takes the front of the malloc block. Reserving a full 16 bytes
    // for it keeps the caller's part on the same alignment as malloc's result.
    const size_t header = 16;
    Block* block = static_cast<Block*>(std::malloc(header + n));
    if (block == nullptr) throw std::bad_alloc();
    block->next = blocks;
    blocks = block;
    return reinterpret_cast<unsigned char*>(block) + header;
}

// Frees the malloc blocks and leaves the list empty, so a second call does nothing. The arena's
// `used` is not reset here. Texts that allocate placed in blocks are invalid afterwards, so a
// result that points to one must be consumed before this call.
void dbInheritedAttribute::removeTemporaries() {
    while (blocks != nullptr) {
        // The link lives inside the block being freed, so it has to be read first.
        Block* next = blocks->next;
        std::free(blocks);
        blocks = next;
    }
}

size_t dbInheritedAttribute::temporaryBlocks() const {
    size_t n = 0;
    for (Block* b = blocks; b != nullptr; b = b->next) n += 1;
    return n;
}

// ---- object access ----

const unsigned char* dbExprEvaluator::followReference(dbDatabase* db, oid_t oid, size_t& size) {
    // Oid 0 is the null reference. Here and below, the throw after the report covers a database
    // handler that returns, so control cannot go on with a bad oid.
    if (oid == 0) {
        db->raiseError(dbNullReferenceError);
        throw dbException(dbNullReferenceError);
    }
    // The range test must come before the index is read, because the oid indexes currIndex
    // directly.
    if (oid >= db->currIndexSize) {
        db->reportInternalError(__FILE__, "oid < currIndexSize", __LINE__);
        throw dbException(dbAssertionFailed);
    }
    // An index entry carries marker bits. An entry marked free or internal does not designate a
    // row, so a reference leading there is reported as an internal error and not followed.
    const uint32_t entry = db->currIndex[oid];
    if ((entry & (dbFreeHandleMarker | dbInternalObjectMarker)) != 0) {
        db->reportInternalError(__FILE__, "!(entry & (dbFreeHandleMarker | dbInternalObjectMarker))", __LINE__);
        throw dbException(dbAssertionFailed);
    }
    return recordOf(db, oid, size);
}

const unsigned char* dbExprEvaluator::recordOf(dbDatabase* db, oid_t oid, size_t& size) {
    // getRow raises for a free or internal handle and for a record that leaves the file.
    const dbRecord* rec = db->getRow(oid);
    // The size comes from the record's own header; callers add it to the returned address to get
    // the limit for field checks.
    size = rec->size;
    return reinterpret_cast<const unsigned char*>(rec);
}

// Copies the mapping address, the index, its size and the file size into one value. A view already
// taken does not follow later changes of these in the database, so it is good only while they stay
// as they were.
dbExprEvaluator::RowView dbExprEvaluator::rowView(dbDatabase* db) {
    RowView view;
    view.base = reinterpret_cast<const unsigned char*>(db->baseAddress());
    view.index = db->currIndex;
    view.indexSize = db->currIndexSize;
    view.fileSize = db->file->getSize();
    return view;
}

namespace {

// Ends the evaluation with an error. Temporaries are released first because neither way out comes
// back here: the database's raiseError may throw, and if it returns or there is no database, the
// dbException below is thrown.
[[noreturn]] void fail(dbInheritedAttribute& attr, int code, const char* message = nullptr, int arg = 0) {
    attr.removeTemporaries();
    if (attr.db != nullptr) attr.db->raiseError(code, message, arg);
    throw dbException(code, message, arg);
}

// Like fail, but for stored data that does not hold together. The oid reported is that of the
// record being tested, even when the bad bytes were reached through a reference to another record.
[[noreturn]] void corrupted(dbInheritedAttribute& attr, const char* what) {
    attr.removeTemporaries();
    if (attr.db != nullptr) attr.db->corrupted(what, int(attr.oid));
    dbThrowCorrupted(dbAccessToDeletedObject, what, int(attr.oid));
}

using unaligned::load;

// Reads the unit through load, since a wide text inside a record need not be aligned for char16_t.
char16_t unitAt(const char* p, size_t i) { return load<char16_t>(p + 2 * i); }

// Checks that `size` bytes at offset `offs` of an address lie before its limit.
const unsigned char* fieldAt(dbInheritedAttribute& attr, const unsigned char* ptr, const unsigned char* limit,
                             size_t offs, size_t size) {
    // Comparing offs first keeps the subtraction from wrapping, and subtracting instead of adding
    // offs + size avoids an overflow there. With 24 bytes available, offs 20 and size 8 fail
    // because 8 > 4, and offs 30 fails on the first test.
    const size_t available = size_t(limit - ptr);
    if (offs > available || size > available - offs) corrupted(attr, "a field leaves its record");
    return ptr + offs;
}

// A string, wide string or array stored as {count, offset} at `pair`, relative to `base`.
const unsigned char* varyingPart(dbInheritedAttribute& attr, const unsigned char* base, const unsigned char* limit,
                                 const unsigned char* pair, size_t unit, size_t& count) {
    // The pair is two 32-bit numbers, the count first. The byte length is computed in 64 bits,
    // since a large count times its unit can exceed 32 bits and would then look small enough to
    // pass. The offset counts from `base`, not from the pair.
    const uint32_t n = load<uint32_t>(pair);
    const uint32_t offs = load<uint32_t>(pair + 4);
    const size_t available = size_t(limit - base);
    if (offs > available || uint64_t(n) * unit > available - offs) corrupted(attr, "a text or array leaves its record");
    count = n;
    return base + offs;
}

// Turns a stored pair into a text value that points straight into the record, with no copy. The
// stored count includes the terminator, so "abc" has count 4 and an empty text has count 1; a
// count of 0 is therefore corrupt.
void storedString(dbInheritedAttribute& attr, const unsigned char* base, const unsigned char* limit,
                  const unsigned char* pair, bool wide, dbEvalValue& v) {
    size_t count;
    const unsigned char* text = varyingPart(attr, base, limit, pair, wide ? 2 : 1, count);
    if (count == 0) corrupted(attr, "a text without its terminator");
    // Comparison functions receive only pointers and read up to a terminator. Checking here that
    // the last unit is zero keeps such reads inside the record.
    if (wide ? unitAt(reinterpret_cast<const char*>(text), count - 1) != 0 : text[count - 1] != 0) {
        corrupted(attr, "a text without its terminator");
    }
    v.str.ptr = reinterpret_cast<const char*>(text);
    v.str.len = count;
}

const char emptyNarrow[1] = {0};
const char16_t emptyWide[1] = {0};

// Makes a text value from a zero-terminated string that is not copied, so it must outlive the
// evaluation's use of it. A null pointer reads as the empty text. The length counts the
// terminator, as it does for the other text values: "abc" gives 4.
void narrowText(const char* text, dbEvalValue& v) {
    if (text == nullptr) text = emptyNarrow;
    v.str.ptr = text;
    v.str.len = std::strlen(text) + 1;
    v.func = nullptr;
}

// The wide counterpart of narrowText: str.len counts 16-bit units, not bytes, and includes the
// terminator. Code that copies or compares wide texts has to multiply it by 2.
void wideText(const char16_t* text, dbEvalValue& v) {
    if (text == nullptr) text = emptyWide;
    size_t n = 0;
    while (text[n] != 0) n += 1;
    v.str.ptr = reinterpret_cast<const char*>(text);
    v.str.len = n + 1;
    v.func = nullptr;
}

// A new arena text of `len` characters of `unit` bytes (terminator included).
char* newText(dbInheritedAttribute& attr, size_t len, size_t unit) {
    return static_cast<char*>(attr.allocate(len * unit));
}

// Makes v the narrow text of the n characters at chars, copied into the evaluation's temporary space.
void setNarrowText(dbInheritedAttribute& attr, dbEvalValue& v, const char* chars, size_t n) {
    char* text = newText(attr, n + 1, 1);
    std::memcpy(text, chars, n);
    text[n] = 0;
    v.str.ptr = text;
    v.str.len = n + 1;
    v.func = nullptr;
}

// Only ASCII letters change, so the bytes of multi-byte UTF-8 characters, which are 0x80 or more,
// pass through and the text keeps its length.
unsigned char foldUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }
unsigned char foldLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The fixed "C.UTF-8" character classes: case mapping of wide texts whatever the program's locale.
locale_t wideCaseLocale() {
    // Created on first use and kept for the life of the program; the initialization of a local
    // static is thread-safe. newlocale may give 0, in which case wideUpper and wideLower return
    // characters outside ASCII unchanged.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return locale;
}

// Maps one unit to exactly one unit, which lets the upper and lower operators allocate a result of
// the operand's length. ASCII skips the locale. A surrogate is half of a character and has no case
// of its own, and a mapping that does not fit one unit is dropped in favour of the original.
char16_t wideUpper(char16_t c) {
    if (c < 0x80) return foldUpper((unsigned char)c);
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    locale_t l = wideCaseLocale();
    if (l == locale_t(0)) return c;
    const wint_t r = towupper_l(wint_t(c), l);
    return r <= 0xFFFF && !(r >= 0xD800 && r <= 0xDFFF) ? char16_t(r) : c;
}

char16_t wideLower(char16_t c) {
    if (c < 0x80) return foldLower((unsigned char)c);
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    locale_t l = wideCaseLocale();
    if (l == locale_t(0)) return c;
    const wint_t r = towlower_l(wint_t(c), l);
    return r <= 0xFFFF && !(r >= 0xD800 && r <= 0xDFFF) ? char16_t(r) : c;
}

// Orders two texts: by the comparison function when one carries it, else by unsigned bytes or units.
int compareStrings(const dbEvalValue& a, const dbEvalValue& b, bool wide) {
    // A text loaded from a field carries that field's comparison function; constants and
    // parameters carry none. The left operand's function wins, and the right one's is used when
    // the left has none, so `field = 'x'` and `'x' = field` both follow the field's rule.
    dbKeyComparator f = a.func != nullptr ? a.func : b.func;
    if (f != nullptr) return f(a.str.ptr, b.str.ptr, dbWholeKey);
    return wide ? dbCompareWString(a.str.ptr, b.str.ptr, dbWholeKey) : dbCompareString(a.str.ptr, b.str.ptr, dbWholeKey);
}

bool equalStrings(const dbEvalValue& a, const dbEvalValue& b, bool wide) {
    dbKeyComparator f = a.func != nullptr ? a.func : b.func;
    if (f != nullptr) return f(a.str.ptr, b.str.ptr, dbWholeKey) == 0;
    // Without a function, equality needs no ordering: texts of different length are unequal at
    // once, and otherwise their bytes are compared. The length test also keeps memcmp within both
    // texts.
    return a.str.len == b.str.len && std::memcmp(a.str.ptr, b.str.ptr, a.str.len * (wide ? 2 : 1)) == 0;
}

// LIKE on characters read through `at`, with "%", "_" and an optional escape character; one resume point.
template <class VAt, class PAt>
bool matchLike(VAt value, size_t vlen, PAt pattern, size_t plen, dbKeyComparator func, bool hasEscape,
               unsigned escape, size_t unit, const char* vbase, const char* pbase) {
    // Compares one pattern character with one value character. A field's comparison function is
    // called with a length of 1 on the two addresses, so LIKE follows the field's rule too.
    auto same = [&](size_t p, size_t v) {
        if (func != nullptr) return func(pbase + p * unit, vbase + v * unit, 1) == 0;
        return pattern(p) == value(v);
    };
    size_t p = 0, v = 0;
    bool resume = false;
    size_t pResume = 0, vResume = 0;
    for (;;) {
        // A '%' first matches nothing, and the place after it is remembered together with the
        // value position. A later '%' overwrites the earlier one, since moving the earlier one
        // could not find a match the later one misses. Testing '%' before the end of the value
        // also lets a trailing '%' match nothing.
        if (p < plen && pattern(p) == '%') {
            resume = true;
            pResume = p + 1;
            vResume = v;
            p += 1;
            continue;
        }
        if (v >= vlen) break;
        bool matched;
        size_t step = 1;
        // The escape makes the next pattern character literal, so two pattern characters are
        // consumed for one of the value. An escape at the very end of the pattern has nothing to
        // protect and matches no character.
        if (hasEscape && p < plen && pattern(p) == escape) {
            matched = p + 1 < plen && same(p + 1, v);
            step = 2;
        } else {
            matched = p < plen && (pattern(p) == '_' || same(p, v));
        }
        if (matched) {
            p += step;
            v += 1;
            continue;
        }
        // On a mismatch the last '%' takes one more character and matching restarts behind it;
        // without a '%' there is nothing to retry. For "a%c" on "abcc", 'c' fails at 'b', matches
        // the first 'c' with one character left over, then restarts and matches the last 'c',
        // giving true.
        if (!resume) return false;
        vResume += 1;
        v = vResume;
        p = pResume;
    }
    // The value is used up here, so the match holds only if no pattern is left.
    return p >= plen;
}

// Sets up matchLike for narrow or wide texts. The lengths lose their terminator here, because a
// pattern must not match it.
bool like(const dbEvalValue& value, const dbEvalValue& pattern, const dbEvalValue* escape, bool wide) {
    const size_t vlen = value.str.len - 1, plen = pattern.str.len - 1;
    unsigned esc = 0;
    bool hasEscape = false;
    // A length of 1 is the empty text, which means no escape character. Of a longer escape text
    // only the first character counts.
    if (escape != nullptr && escape->str.len > 1) {
        hasEscape = true;
        esc = wide ? unitAt(escape->str.ptr, 0) : (unsigned char)escape->str.ptr[0];
    }
    if (wide) {
        auto v = [&](size_t i) -> unsigned { return unitAt(value.str.ptr, i); };
        auto p = [&](size_t i) -> unsigned { return unitAt(pattern.str.ptr, i); };
        return matchLike(v, vlen, p, plen, value.func, hasEscape, esc, 2, value.str.ptr,
                                      pattern.str.ptr);
    }
    auto v = [&](size_t i) -> unsigned { return (unsigned char)value.str.ptr[i]; };
    auto p = [&](size_t i) -> unsigned { return (unsigned char)pattern.str.ptr[i]; };
    return matchLike(v, vlen, p, plen, value.func, hasEscape, esc, 1, value.str.ptr, pattern.str.ptr);
}

// Whether a (n bytes) occurs in b (m bytes).
bool containsBytes(const unsigned char* a, size_t n, const unsigned char* b, size_t m) {
    if (m < n) return false;
    if (n == 0) return true;
    // Short texts are scanned directly, since filling the 256-entry table below would cost more
    // than it saves.
    if (m + 1 <= 512) {
        for (size_t i = 0; i + n <= m; i++) {
            if (b[i] == a[0] && std::memcmp(b + i, a, n) == 0) return true;
        }
        return false;
    }
    // For longer texts, the byte under the window's end tells how far the window may move without
    // skipping a match. For "abc" the table holds 2 for 'a', 1 for 'b' and 3 for other bytes. The
    // last byte of `a` is left out of the table, otherwise its shift would be 0 and the loop would
    // stand still.
    size_t shift[256];
    for (size_t& s : shift) s = n;
    for (size_t i = 0; i + 1 < n; i++) shift[a[i]] = n - 1 - i;
    // The window is compared from its end backwards; j reaching 0 means that the whole of `a`
    // matched. The condition i + n <= m keeps the byte read in the step expression inside `b`, as
    // the step runs only after a window that fitted.
    for (size_t i = 0; i + n <= m; i += shift[b[i + n - 1]]) {
        size_t j = n;
        while (j > 0 && b[i + j - 1] == a[j - 1]) j -= 1;
        if (j == 0) return true;
    }
    return false;
}

// Whether the n units at `a` occur among the m units at `b`. It steps by whole units, so the
// second byte of one unit and the first of the next cannot produce a false match.
bool containsUnits(const char* a, size_t n, const char* b, size_t m) {
    if (m < n) return false;
    if (n == 0) return true;
    for (size_t i = 0; i + n <= m; i++) {
        if (std::memcmp(b + 2 * i, a, 2 * n) == 0) return true;
    }
    return false;
}

int64_t add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
int64_t mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
// Negating the lowest 64-bit value gives that same value back, so the callers, opIntNeg, opIntAbs
// and opIntDiv, can still yield a negative number for it.
int64_t neg(int64_t a) { return int64_t(0 - uint64_t(a)); }

int64_t realToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(d);
}

// Coordinates 0 and 1 are the low corner, 2 and 3 the high one. Shared edges count as contained,
// so a rectangle contains itself.
bool rectContains(const int32_t* a, const int32_t* b) {  // a contains b
    return a[0] <= b[0] && a[1] <= b[1] && a[2] >= b[2] && a[3] >= b[3];
}
bool rectEqual(const int32_t* a, const int32_t* b) { return std::memcmp(a, b, 16) == 0; }

// Walks one tree over one attribute. It has no state of its own: the unwind level, the EXISTS
// variables and the temporary space are in the attribute, which must outlive it.
struct Evaluator {
    dbInheritedAttribute& attr;

    // Handles an index outside its array or text. When the index is an EXISTS variable standing
    // alone, this is the normal end of its iteration and only the unwind level is set. Any other
    // index, such as an expression containing the variable, raises the error, with the index cut
    // to 32 bits for the report.
    void outOfRange(const dbExprNode* index, int64_t i) {
        if (index->cop == opFreeVar) {
            attr.unwindLevel = int(index->offs);
            return;
        }
        fail(attr, dbIndexOutOfRangeError, nullptr, int(uint32_t(uint64_t(i))));
    }

    // A stored record's address and limit from a load's base (or the tested record).
    bool base(const dbExprNode* node, const unsigned char*& ptr, const unsigned char*& limit) {
        // A "self" load reads the tested record directly; other loads first evaluate the node that
        // yields an address, such as a dereference or an array element. A false result means that
        // an EXISTS is unwinding and ptr and limit were not set, so callers must return at once.
        if (dbExprNode::nodeShapes[node->cop] == shapeLoadSelf) {
            ptr = attr.record;
            limit = attr.record + attr.recordSize;
            return true;
        }
        dbEvalValue a;
        eval(node->ref.base, a);
        if (attr.unwindLevel >= 0) return false;
        ptr = a.addr.ptr;
        limit = a.addr.limit;
        return true;
    }

    // Calls a method of the stored structure through the field's trampoline and widens its result
    // to the value's type. The method gets a raw address and no limit, which is why the
    // structure's components are checked beforehand.
    void invoke(const dbExprNode* node, dbEvalValue& v) {
        const unsigned char* ptr;
        const unsigned char* limit;
        if (!base(node, ptr, limit)) return;
        dbFieldDescriptor* fd = node->ref.field;
        // The structure's stored components must lie in the record before its method reads them.
        const dbFieldDescriptor* first = fd->componentList;
        if (first != nullptr) {
            const dbFieldDescriptor* c = first;
            // The siblings form a ring, so the walk ends on coming back to the first one. It stops
            // early at the first method, as methods have no stored bytes to check.
            do {
                if (c->isMethod()) break;
                fieldAt(attr, ptr, limit, size_t(c->storedOffset), size_t(c->storedSize));
                c = c->nextSibling;
            } while (c != first);
        }
        if (fd->trampoline == nullptr) fail(attr, dbAssertionFailed, "false");
        // The trampoline writes the method's result into this buffer, which is aligned for the
        // types read back below. What part of it is meaningful depends on the opcode, which must
        // agree with the method's return type.
        alignas(16) unsigned char result[16] = {};
        fd->trampoline->invoke(ptr, result);
        switch (node->cop) {
            case opInvokeBool: case opInvokeSelfBool: v.bvalue = load<bool>(result); break;
            case opInvokeInt1: case opInvokeSelfInt1: v.ivalue = load<int8_t>(result); break;
            case opInvokeInt2: case opInvokeSelfInt2: v.ivalue = load<int16_t>(result); break;
            case opInvokeInt4: case opInvokeSelfInt4: v.ivalue = load<int32_t>(result); break;
            case opInvokeInt8: case opInvokeSelfInt8: v.ivalue = load<int64_t>(result); break;
            case opInvokeReal4: case opInvokeSelfReal4: v.fvalue = load<float>(result); break;
            case opInvokeReal8: case opInvokeSelfReal8: v.fvalue = load<double>(result); break;
            case opInvokeReference: case opInvokeSelfReference: v.oid = load<oid_t>(result); break;
            case opInvokeString: case opInvokeSelfString: {
                // The method's text is borrowed: copied into the arena, never freed here.
                const char* text = load<const char*>(result);
                if (text == nullptr) text = emptyNarrow;
                const size_t len = std::strlen(text) + 1;
                char* copy = newText(attr, len, 1);
                std::memcpy(copy, text, len);
                v.str.ptr = copy;
                v.str.len = len;
                v.func = nullptr;
                break;
            }
            default: {  // wide text
                const char16_t* text = load<const char16_t*>(result);
                if (text == nullptr) text = emptyWide;
                size_t len = 0;
                while (text[len] != 0) len += 1;
                len += 1;
                char* copy = newText(attr, len, 2);
                std::memcpy(copy, text, len * 2);
                v.str.ptr = copy;
                v.str.len = len;
                v.func = nullptr;
                break;
            }
        }
    }

    // Reads one field at node->offs from the base address, checking its bytes against the limit
    // before touching them. Narrow integers are sign-extended to 64 bits and float is widened to
    // double, so the operators need only one integer and one real form.
    void loadField(const dbExprNode* node, dbEvalValue& v) {
        const unsigned char* ptr;
        const unsigned char* limit;
        if (!base(node, ptr, limit)) return;
        const size_t offs = node->offs;
        int kind = node->cop;
        // Maps a "self" opcode to its plain twin so that one switch serves both. This relies on
        // the two groups listing their types in the same order; a type added to one group must be
        // added at the same place in the other.
        if (kind >= opLoadSelfBool) kind -= opLoadSelfBool - opLoadBool;
        v.func = nullptr;
        switch (kind) {
            case opLoadBool: v.bvalue = *fieldAt(attr, ptr, limit, offs, 1) != 0; break;
            case opLoadInt1: v.ivalue = load<int8_t>(fieldAt(attr, ptr, limit, offs, 1)); break;
            case opLoadInt2: v.ivalue = load<int16_t>(fieldAt(attr, ptr, limit, offs, 2)); break;
            case opLoadInt4: v.ivalue = load<int32_t>(fieldAt(attr, ptr, limit, offs, 4)); break;
            case opLoadInt8: v.ivalue = load<int64_t>(fieldAt(attr, ptr, limit, offs, 8)); break;
            case opLoadReal4: v.fvalue = load<float>(fieldAt(attr, ptr, limit, offs, 4)); break;
            case opLoadReal8: v.fvalue = load<double>(fieldAt(attr, ptr, limit, offs, 8)); break;
            case opLoadReference: v.oid = load<oid_t>(fieldAt(attr, ptr, limit, offs, 4)); break;
            case opLoadRectangle: std::memcpy(v.rect, fieldAt(attr, ptr, limit, offs, 16), 16); break;
            case opLoadRawBinary: {
                const size_t size = node->ref.field != nullptr ? size_t(node->ref.field->storedSize) : 0;
                v.raw = fieldAt(attr, ptr, limit, offs, size);
                break;
            }
            case opLoadString:
            case opLoadWString:
                // The field itself is only the 8-byte pair. The text lies elsewhere in the record,
                // at an offset from the base address and not from the field.
                storedString(attr, ptr, limit, fieldAt(attr, ptr, limit, offs, 8), kind == opLoadWString, v);
                // The field's comparison function travels with the value, so that later
                // comparisons and LIKE follow the field's rule.
                v.func = node->ref.field != nullptr ? node->ref.field->compareKeys : nullptr;
                break;
            case opLoadArray: {
                const dbFieldDescriptor* fd = node->ref.field;
                const size_t elementSize =
                    fd != nullptr && fd->componentList != nullptr ? size_t(fd->componentList->storedSize) : 4;
                size_t count;
                v.array.ptr = varyingPart(attr, ptr, limit, fieldAt(attr, ptr, limit, offs, 8), elementSize, count);
                v.array.count = count;
                // The limit stays that of the whole record, not the end of the elements: elements
                // that are texts or structures have varying parts stored beyond the array's body.
                v.array.limit = limit;
                v.func = fd != nullptr ? fd->compareKeys : nullptr;
                break;
            }
            default:
                fail(attr, dbAssertionFailed, "false");
        }
    }

    // Reads the application's variable at evaluation time, so a compiled query sees the value the
    // variable has now, and the variable must still exist.
    void param(const dbExprNode* node, dbEvalValue& v) {
        // The node's pointer is taken relative to paramBase. With a base of 0 it is the variable's
        // address itself; otherwise it acts as an offset into the block at that base.
        const unsigned char* p = static_cast<const unsigned char*>(node->param.ptr) + attr.paramBase;
        v.func = nullptr;
        switch (node->cop) {
            case opParamBool: v.bvalue = load<uint8_t>(p) != 0; break;
            case opParamInt1: v.ivalue = load<int8_t>(p); break;
            case opParamInt2: v.ivalue = load<int16_t>(p); break;
            case opParamInt4: v.ivalue = load<int32_t>(p); break;
            case opParamInt8: v.ivalue = load<int64_t>(p); break;
            case opParamReal4: v.fvalue = load<float>(p); break;
            case opParamReal8: v.fvalue = load<double>(p); break;
            case opParamString: narrowText(reinterpret_cast<const char*>(p), v); break;
            case opParamStringPtr: narrowText(load<const char*>(p), v); break;
            case opParamWString: wideText(reinterpret_cast<const char16_t*>(p), v); break;
            case opParamWStringPtr: wideText(load<const char16_t*>(p), v); break;
            case opParamReference: v.oid = load<oid_t>(p); break;
            case opParamRectangle: std::memcpy(v.rect, p, 16); break;
            case opParamRectanglePtr: {
                const unsigned char* r = load<const unsigned char*>(p);
                // A null pointer to a rectangle is an error, as no rectangle could stand in for
                // it. Null pointers to texts and arrays read as empty instead.
                if (r == nullptr) fail(attr, dbNullReferenceError);
                std::memcpy(v.rect, r, 16);
                break;
            }
            case opParamArrayOfRef: case opParamArrayOfInt4: case opParamArrayOfInt8:
            case opParamArrayOfRefPtr: case opParamArrayOfInt4Ptr: case opParamArrayOfInt8Ptr: {
                // This depends on the opcode order: the three by-pointer array kinds come after
                // the three direct ones.
                const bool byPointer = node->cop >= opParamArrayOfRefPtr;
                const dbAnyArray* array = byPointer ? load<const dbAnyArray*>(p) : reinterpret_cast<const dbAnyArray*>(p);
                const size_t elementSize =
                    node->cop == opParamArrayOfInt8 || node->cop == opParamArrayOfInt8Ptr ? 8 : 4;
                // A null array, or one without items, counts as an empty one; with a count of 0
                // the null address is not read by inArray.
                if (array == nullptr || array->items == nullptr) {
                    v.array.ptr = nullptr;
                    v.array.count = 0;
                    v.array.limit = nullptr;
                } else {
                    v.array.ptr = static_cast<const unsigned char*>(array->items);
                    v.array.count = array->len;
                    // A parameter array has no record around it, so its limit is simply the end of
                    // its items.
                    v.array.limit = v.array.ptr + array->len * elementSize;
                }
                break;
            }
            case opParamRawBinary: v.raw = p; break;
            case opParamRawBinaryPtr:
                v.raw = load<const unsigned char*>(p);
                if (v.raw == nullptr) fail(attr, dbNullReferenceError);
                break;
            case opParamStdString: {
                const std::string* s = reinterpret_cast<const std::string*>(p);
                v.str.ptr = s->c_str();
                // The length comes from size(), so zero characters inside the string count for
                // equality and LIKE. The narrowText path stops at the first one.
                v.str.len = s->size() + 1;
                break;
            }
            case opParamStdWString: {
                const std::u16string* s = reinterpret_cast<const std::u16string*>(p);
                v.str.ptr = reinterpret_cast<const char*>(s->c_str());
                v.str.len = s->size() + 1;
                break;
            }
            default:
                fail(attr, dbAssertionFailed, "false");
        }
    }

// Evaluates an operand and leaves eval if an EXISTS began to unwind meanwhile. The value is then
// not usable, so an operand evaluated by a plain eval call needs the same test after it.
#define EVAL(n, v)                           \
    do {                                     \
        eval((n), (v));                      \
        if (attr.unwindLevel >= 0) return;   \
    } while (0)

    // Evaluates `node` into `v`. The first operand is normally evaluated into v itself and then
    // overwritten by the result, so fields of v that an operator does not set keep what the
    // operand left there. Leaves are handled first, then parameters and loads by shape, and last
    // the operators.
    void eval(const dbExprNode* node, dbEvalValue& v) {
        const dbExprNode* const* op = node->operand;
        dbEvalValue a2, a3;
        switch (node->cop) {
            case opVoid: v.bvalue = true; return;
            case opTrue: v.bvalue = true; return;
            case opFalse: v.bvalue = false; return;
            case opNull: v.oid = 0; return;
            case opIntConst: v.ivalue = node->ivalue; return;
            case opRealConst: v.fvalue = node->fvalue; return;
            case opStringConst:
                v.str.ptr = node->svalue.str;
                v.str.len = size_t(node->svalue.len);
                v.func = nullptr;
                return;
            case opWStringConst:
                v.str.ptr = reinterpret_cast<const char*>(node->wsvalue.str);
                v.str.len = size_t(node->wsvalue.len);
                v.func = nullptr;
                return;
            case opRectConst: std::memcpy(v.rect, node->rvalue, 16); return;
            case opCurrent: v.oid = attr.oid; return;
            case opFirst: v.oid = attr.table != nullptr ? attr.table->firstRow : 0; return;
            case opLast: v.oid = attr.table != nullptr ? attr.table->lastRow : 0; return;
            case opFreeVar:
                v.ivalue = attr.exists[node->offs].index;
                // Marks the variable as read. opExists uses the mark to tell whether another
                // iteration could give a different result.
                attr.exists[node->offs].used = true;
                return;
            default: break;
        }
        switch (dbExprNode::nodeShapes[node->cop]) {
            case shapeParam: param(node, v); return;
            case shapeLoad:
            case shapeLoadSelf:
                if (node->cop >= opInvokeBool && node->cop <= opInvokeSelfWString) {
                    invoke(node, v);
                } else {
                    loadField(node, v);
                }
                return;
            default: break;
        }
        switch (node->cop) {
            // ---- navigation ----
            case opDeref: {
                // The reference is replaced by the address of its record, with the end of the
                // record as the limit. Loads above this node then check against the referenced
                // record instead of the tested one.
                EVAL(op[0], v);
                size_t size;
                const unsigned char* rec = dbExprEvaluator::followReference(attr.db, v.oid, size);
                v.addr.ptr = rec;
                v.addr.limit = rec + size;
                return;
            }
            case opArrayElement: {
                EVAL(op[0], v);
                EVAL(op[1], a2);
                const int64_t i = a2.ivalue;
                // Negative indexes are sorted out first, because the unsigned comparison would
                // otherwise have to cope with them.
                if (i < 0 || uint64_t(i) >= v.array.count) return outOfRange(op[1], i);
                const unsigned char* element = v.array.ptr + size_t(i) * node->offs;
                const unsigned char* limit = v.array.limit;
                // The count was checked against the element size known when the array was loaded;
                // this checks again with the size the node uses.
                fieldAt(attr, element, limit, 0, node->offs);
                v.addr.ptr = element;
                v.addr.limit = limit;
                return;
            }
            case opStringChar:
            case opWStringChar: {
                EVAL(op[0], v);
                EVAL(op[1], a2);
                const int64_t i = a2.ivalue;
                // The terminator is not a character of the text: "abc" has length 4 here, so index
                // 2 is the last valid one.
                if (i < 0 || uint64_t(i) >= v.str.len - 1) return outOfRange(op[1], i);
                v.ivalue = node->cop == opStringChar ? int64_t((unsigned char)v.str.ptr[i])
                                                     : int64_t(unitAt(v.str.ptr, size_t(i)));
                return;
            }
            case opRectCoord: {
                EVAL(op[0], v);
                EVAL(op[1], a2);
                const int64_t i = a2.ivalue;
                if (i < 0 || i > 3) return outOfRange(op[1], i);
                v.fvalue = double(v.rect[i]);
                return;
            }
            case opExists: {
                const int level = int(node->offs);
                // Tries index 0, 1, 2 and so on until the condition holds or the index leaves the
                // array. For `exists i: (a[i] = 7)` on {5, 7}, index 0 gives false and index 1
                // true. On {5, 6}, index 2 is out of range, the unwind level becomes this level,
                // and the result is false.
                attr.exists[level].index = 0;
                for (;;) {
                    attr.exists[level].used = false;
                    eval(op[0], v);
                    if (attr.unwindLevel >= 0) {
                        // An unwind meant for an outer EXISTS passes through with its level still
                        // set. Only the EXISTS that owns the level clears it, and it must do so,
                        // or the rest of the tree would keep returning early.
                        if (attr.unwindLevel != level) return;
                        attr.unwindLevel = -1;
                        v.bvalue = false;
                        return;
                    }
                    if (v.bvalue) return;
                    // An iteration that never indexed with the variable gives every later one's result.
                    if (!attr.exists[level].used) return;
                    attr.exists[level].index += 1;
                }
            }
            // ---- booleans ----
            case opBoolOr:
                EVAL(op[0], v);
                // The right operand is evaluated only when the left is false, so a left side can
                // guard an index or a division on the right. opBoolAnd does the same with a left
                // side that is true.
                if (!v.bvalue) EVAL(op[1], v);
                return;
            case opBoolAnd:
                EVAL(op[0], v);
                if (v.bvalue) EVAL(op[1], v);
                return;
            case opBoolNot: EVAL(op[0], v); v.bvalue = !v.bvalue; return;
            case opIsNull: EVAL(op[0], v); v.bvalue = v.oid == 0; return;
            case opBoolEq: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.bvalue == a2.bvalue; return;
            case opBoolNe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.bvalue != a2.bvalue; return;
            case opRefEq: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.oid == a2.oid; return;
            case opRefNe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.oid != a2.oid; return;
            case opIntToReference: EVAL(op[0], v); v.oid = oid_t(uint64_t(v.ivalue)); return;
            // ---- integers ----
            case opIntNeg: EVAL(op[0], v); v.ivalue = neg(v.ivalue); return;
            case opIntNot: EVAL(op[0], v); v.ivalue = ~v.ivalue; return;
            case opIntAbs: EVAL(op[0], v); if (v.ivalue < 0) v.ivalue = neg(v.ivalue); return;
            case opIntAdd: EVAL(op[0], v); EVAL(op[1], a2); v.ivalue = add(v.ivalue, a2.ivalue); return;
            case opIntSub: EVAL(op[0], v); EVAL(op[1], a2); v.ivalue = sub(v.ivalue, a2.ivalue); return;
            case opIntMul: EVAL(op[0], v); EVAL(op[1], a2); v.ivalue = mul(v.ivalue, a2.ivalue); return;
            case opIntAnd: EVAL(op[0], v); EVAL(op[1], a2); v.ivalue &= a2.ivalue; return;
            case opIntOr: EVAL(op[0], v); EVAL(op[1], a2); v.ivalue |= a2.ivalue; return;
            case opIntDiv:
                EVAL(op[0], v);
                EVAL(op[1], a2);
                if (a2.ivalue == 0) fail(attr, dbArithmeticError, "Division by zero");
                // The one quotient that does not fit wraps, as the other operations do.
                v.ivalue = a2.ivalue == -1 ? neg(v.ivalue) : v.ivalue / a2.ivalue;
                return;
            case opIntPow: {
                EVAL(op[0], v);
                EVAL(op[1], a2);
                int64_t b = v.ivalue, e = a2.ivalue;
                // Powers of two are a single shift. Exponents over 63 give 0, which is what
                // wrapping multiplication would give, and shifting by 64 or more would be
                // undefined. Negative ones give 0 because the fraction is cut off.
                if (b == 2) {
                    v.ivalue = e >= 0 && e <= 63 ? int64_t(uint64_t(1) << e) : 0;
                    return;
                }
                if (b == 0 && e < 0) fail(attr, dbArithmeticError, "Raise zero to negative power");
                uint64_t n = uint64_t(e);
                if (e < 0) {
                    // 1 / b in integers is 0 for a base beyond 1 and -1, and the loop then yields
                    // 0. The exponent is negated as unsigned, so the lowest 64-bit exponent
                    // becomes 2^63 without overflow.
                    b = 1 / b;  // only 1 and -1 keep a value
                    n = 0 - uint64_t(e);
                }
                int64_t r = 1;
                // Repeated squaring, one step per bit of the exponent. For 3 to the 5th, binary
                // 101, r becomes 3, b goes through 9 to 81, and the last bit gives 3 * 81 = 243.
                // An exponent of 0 leaves 1.
                while (n != 0) {
                    if (n & 1) r = mul(r, b);
                    b = mul(b, b);
                    n >>= 1;
                }
                v.ivalue = r;
                return;
            }
            case opIntEq: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.ivalue == a2.ivalue; return;
            case opIntNe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.ivalue != a2.ivalue; return;
            case opIntGt: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.ivalue > a2.ivalue; return;
            case opIntGe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.ivalue >= a2.ivalue; return;
            case opIntLt: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.ivalue < a2.ivalue; return;
            case opIntLe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.ivalue <= a2.ivalue; return;
            case opIntBetween:
                EVAL(op[0], v);
                EVAL(op[1], a2);
                // Both bounds are inclusive. A value below the low bound decides the result, and
                // the high bound is then not evaluated, so an error in it would not show.
                if (v.ivalue < a2.ivalue) {
                    v.bvalue = false;
                    return;
                }
                EVAL(op[2], a3);
                v.bvalue = v.ivalue <= a3.ivalue;
                return;
            // ---- reals ----
            case opRealNeg: EVAL(op[0], v); v.fvalue = -v.fvalue; return;
            case opRealAbs: EVAL(op[0], v); v.fvalue = std::fabs(v.fvalue); return;
            case opRealAdd: EVAL(op[0], v); EVAL(op[1], a2); v.fvalue += a2.fvalue; return;
            case opRealSub: EVAL(op[0], v); EVAL(op[1], a2); v.fvalue -= a2.fvalue; return;
            case opRealMul: EVAL(op[0], v); EVAL(op[1], a2); v.fvalue *= a2.fvalue; return;
            case opRealDiv:
                EVAL(op[0], v);
                EVAL(op[1], a2);
                // Written as neither below nor above zero, the test also catches a NaN divisor,
                // which is reported the same way.
                if (!(a2.fvalue < 0) && !(a2.fvalue > 0)) fail(attr, dbArithmeticError, "Division by zero");
                v.fvalue /= a2.fvalue;
                return;
            case opRealPow:
                EVAL(op[0], v);
                EVAL(op[1], a2);
                // A negative base is refused here even when the real exponent is whole.
                // opRealPowInt, whose exponent is an integer, accepts it.
                if (v.fvalue < 0) fail(attr, dbArithmeticError, "Power operator returns complex result");
                if (v.fvalue == 0 && a2.fvalue < 0) fail(attr, dbArithmeticError, "Raise zero to negative power");
                v.fvalue = std::pow(v.fvalue, a2.fvalue);
                return;
            case opRealPowInt: {
                EVAL(op[0], v);
                EVAL(op[1], a2);
                double b = v.fvalue;
                const int64_t e = a2.ivalue;
                if (b == 0 && e < 0) fail(attr, dbArithmeticError, "Raise zero to negative power");
                uint64_t n = uint64_t(e);
                if (e < 0) {
                    // A negative exponent inverts the base and then raises it to the positive one:
                    // 2.0 to the -3 is 0.5 to the 3, or 0.125.
                    b = 1 / b;
                    n = 0 - uint64_t(e);
                }
                double r = 1;
                while (n != 0) {
                    if (n & 1) r *= b;
                    b *= b;
                    n >>= 1;
                }
                v.fvalue = r;
                return;
            }
            case opRealEq: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = !(v.fvalue < a2.fvalue) && !(v.fvalue > a2.fvalue); return;
            case opRealNe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.fvalue != a2.fvalue; return;
            case opRealGt: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.fvalue > a2.fvalue; return;
            case opRealGe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = v.fvalue >= a2.fvalue; return;
            case opRealLt: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = !(v.fvalue >= a2.fvalue); return;
            case opRealLe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = !(v.fvalue > a2.fvalue); return;
            case opRealBetween:
                EVAL(op[0], v);
                EVAL(op[1], a2);
                if (!(v.fvalue >= a2.fvalue)) {
                    v.bvalue = false;
                    return;
                }
                EVAL(op[2], a3);
                v.bvalue = !(v.fvalue > a3.fvalue);
                return;
            case opIntToReal: EVAL(op[0], v); v.fvalue = double(v.ivalue); return;
            case opRealToInt: EVAL(op[0], v); v.ivalue = realToInt(v.fvalue); return;
            // ---- strings ----
            case opStringEq: case opWStringEq:
                EVAL(op[0], v); EVAL(op[1], a2);
                v.bvalue = equalStrings(v, a2, node->cop == opWStringEq);
                return;
            case opStringNe: case opWStringNe:
                EVAL(op[0], v); EVAL(op[1], a2);
                v.bvalue = !equalStrings(v, a2, node->cop == opWStringNe);
                return;
            case opStringGt: case opStringGe: case opStringLt: case opStringLe:
            case opWStringGt: case opWStringGe: case opWStringLt: case opWStringLe: {
                EVAL(op[0], v);
                EVAL(op[1], a2);
                // The opcode arithmetic relies on the order of the enumeration: the narrow
                // comparisons before the wide ones, and both groups as Eq, Ne, Gt, Ge, Lt, Le. So
                // 2 is Gt, 3 is Ge, 4 is Lt and what remains is Le.
                const bool wide = node->cop >= opWStringEq;
                const int rel = node->cop - (wide ? opWStringEq : opStringEq);
                const int c = compareStrings(v, a2, wide);
                v.bvalue = rel == 2 ? c > 0 : rel == 3 ? c >= 0 : rel == 4 ? c < 0 : c <= 0;
                return;
            }
            case opStringBetween: case opWStringBetween: {
                const bool wide = node->cop == opWStringBetween;
                EVAL(op[0], v);
                EVAL(op[1], a2);
                // As in the integer form, both bounds are inclusive and the high one is evaluated
                // only if the low one holds. Each comparison may use the function of either text
                // in it.
                if (compareStrings(v, a2, wide) < 0) {
                    v.bvalue = false;
                    return;
                }
                EVAL(op[2], a3);
                v.bvalue = compareStrings(v, a3, wide) <= 0;
                return;
            }
            case opStringLike: case opWStringLike:
                EVAL(op[0], v); EVAL(op[1], a2);
                v.bvalue = like(v, a2, nullptr, node->cop == opWStringLike);
                return;
            case opStringLikeEscape: case opWStringLikeEscape:
                EVAL(op[0], v); EVAL(op[1], a2); EVAL(op[2], a3);
                v.bvalue = like(v, a2, &a3, node->cop == opWStringLikeEscape);
                return;
            case opStringUpper: case opStringLower: {
                EVAL(op[0], v);
                // The operand may point into the record or into the application's memory, so the
                // result goes into a new text. The loop includes the terminator, which folding
                // leaves at 0. v.func is kept, so the result still compares by the field's
                // function.
                char* text = newText(attr, v.str.len, 1);
                for (size_t i = 0; i < v.str.len; i++) {
                    const unsigned char c = (unsigned char)v.str.ptr[i];
                    text[i] = char(node->cop == opStringUpper ? foldUpper(c) : foldLower(c));
                }
                v.str.ptr = text;
                return;
            }
            case opWStringUpper: case opWStringLower: {
                EVAL(op[0], v);
                char* text = newText(attr, v.str.len, 2);
                for (size_t i = 0; i < v.str.len; i++) {
                    const char16_t c = unitAt(v.str.ptr, i);
                    const char16_t m = node->cop == opWStringUpper ? wideUpper(c) : wideLower(c);
                    std::memcpy(text + 2 * i, &m, 2);
                }
                v.str.ptr = text;
                return;
            }
            case opStringConcat: case opWStringConcat: {
                const size_t unit = node->cop == opWStringConcat ? 2 : 1;
                EVAL(op[0], v);
                EVAL(op[1], a2);
                // Both lengths include a terminator and the result needs one: "ab" and "cd" have 3
                // + 3 - 1 = 5. The first copy leaves out its terminator and the second brings its
                // own. The left operand's v.func stays with the result.
                const size_t len = v.str.len + a2.str.len - 1;
                char* text = newText(attr, len, unit);
                std::memcpy(text, v.str.ptr, (v.str.len - 1) * unit);
                std::memcpy(text + (v.str.len - 1) * unit, a2.str.ptr, a2.str.len * unit);
                v.str.ptr = text;
                v.str.len = len;
                return;
            }
            case opInString:
                EVAL(op[0], v); EVAL(op[1], a2);
                // The left operand is the text looked for and the right one the text searched.
                // Terminators are left out of both lengths, and an empty left text is found in any
                // text.
                v.bvalue = containsBytes(reinterpret_cast<const unsigned char*>(v.str.ptr), v.str.len - 1,
                                         reinterpret_cast<const unsigned char*>(a2.str.ptr), a2.str.len - 1);
                return;
            case opInWString:
                EVAL(op[0], v); EVAL(op[1], a2);
                v.bvalue = containsUnits(v.str.ptr, v.str.len - 1, a2.str.ptr, a2.str.len - 1);
                return;
            case opStringLength: case opWStringLength: EVAL(op[0], v); v.ivalue = int64_t(v.str.len) - 1; return;
            case opArrayLength: EVAL(op[0], v); v.ivalue = int64_t(v.array.count); return;
            case opIntToString: {
                EVAL(op[0], v);
                // The longest 64-bit integer has 20 characters with its sign, so to_chars cannot
                // run out of room.
                char buffer[32];
                auto r = std::to_chars(buffer, buffer + sizeof buffer, v.ivalue);
                setNarrowText(attr, v, buffer, size_t(r.ptr - buffer));
                return;
            }
            case opRealToString: {
                EVAL(op[0], v);
                // Fixed notation writes out every digit: the greatest double has 309 before the
                // point, and the sign, the point and six decimals bring it to 317. The value 1.5
                // becomes "1.500000".
                char buffer[400];
                auto r = std::to_chars(buffer, buffer + sizeof buffer, v.fvalue, std::chars_format::fixed, 6);
                setNarrowText(attr, v, buffer, r.ec == std::errc() ? size_t(r.ptr - buffer) : 0);
                return;
            }
            case opStringToWString: {
                EVAL(op[0], v);
                // A byte never gives more than one unit.
                char16_t* text = static_cast<char16_t*>(attr.allocate(2 * v.str.len));
                // Only the characters are converted, and the terminator is added afterwards. Since
                // the operand's length counts its terminator, the buffer has a unit left for it.
                const size_t n = dbUtf8ToUtf16(v.str.ptr, v.str.len - 1, text);
                text[n] = 0;
                v.str.ptr = reinterpret_cast<const char*>(text);
                v.str.len = n + 1;
                // The function was made for the field's narrow text and would misread wide units,
                // so it is not passed on. opWStringToString drops it for the same reason.
                v.func = nullptr;
                return;
            }
            case opWStringToString: {
                EVAL(op[0], v);
                // Three bytes per unit at most (a surrogate pair gives four for two).
                char* text = newText(attr, 3 * v.str.len, 1);
                // The source is passed as bytes with its length in units. The room reserved for
                // the operand's terminator is what holds the new one.
                const size_t n = dbUtf16BytesToUtf8(v.str.ptr, v.str.len - 1, text);
                text[n] = 0;
                v.str.ptr = text;
                v.str.len = n + 1;
                v.func = nullptr;
                return;
            }
            // ---- membership in arrays ----
            case opInArrayBool: case opInArrayInt1: case opInArrayInt2: case opInArrayInt4: case opInArrayInt8:
            case opInArrayReal4: case opInArrayReal8: case opInArrayString: case opInArrayReference:
            case opInArrayWString: case opInArrayRectangle: {
                EVAL(op[0], v);
                EVAL(op[1], a2);
                v.bvalue = inArray(node->cop, v, a2);
                return;
            }
            // ---- rectangles ----
            case opRectEq: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = rectEqual(v.rect, a2.rect); return;
            case opRectNe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = !rectEqual(v.rect, a2.rect); return;
            // For rectangles >= means contains and > contains without being equal; <= and < are
            // the same with the operands exchanged. This is not a total order: for two rectangles
            // lying apart, none of the four holds.
            case opRectGe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = rectContains(v.rect, a2.rect); return;
            case opRectGt:
                EVAL(op[0], v); EVAL(op[1], a2);
                v.bvalue = rectContains(v.rect, a2.rect) && !rectEqual(v.rect, a2.rect);
                return;
            case opRectLe: EVAL(op[0], v); EVAL(op[1], a2); v.bvalue = rectContains(a2.rect, v.rect); return;
            case opRectLt:
                EVAL(op[0], v); EVAL(op[1], a2);
                v.bvalue = rectContains(a2.rect, v.rect) && !rectEqual(v.rect, a2.rect);
                return;
            case opRectOverlaps:
                EVAL(op[0], v); EVAL(op[1], a2);
                // The rectangles overlap unless one lies wholly to one side of the other. Touching
                // counts as overlap: {0,0,2,2} and {2,2,4,4} share a corner and give true.
                v.bvalue = !(v.rect[0] > a2.rect[2] || v.rect[2] < a2.rect[0] || v.rect[1] > a2.rect[3] ||
                             v.rect[3] < a2.rect[1]);
                return;
            case opRectAdd:
                EVAL(op[0], v); EVAL(op[1], a2);
                // The sum is the smallest rectangle around both, made in place: the lower of the
                // low corners and the higher of the high ones. {0,0,2,2} and {1,-1,5,1} give
                // {0,-1,5,2}.
                for (int i = 0; i < 2; i++) {
                    if (a2.rect[i] < v.rect[i]) v.rect[i] = a2.rect[i];
                    if (a2.rect[i + 2] > v.rect[i + 2]) v.rect[i + 2] = a2.rect[i + 2];
                }
                return;
            case opRectArea:
                EVAL(op[0], v);
                // The sides are multiplied as 64-bit integers, where the product of two 32-bit
                // values fits, and only then made real. {0,0,10,5} gives 10 * 5 = 50.
                v.fvalue = double(int64_t(int32_t(uint32_t(v.rect[2]) - uint32_t(v.rect[0]))) *
                                  int64_t(int32_t(uint32_t(v.rect[3]) - uint32_t(v.rect[1]))));
                return;
            // ---- arrays and raw bytes through the field's comparison ----
            case opArrayEq: case opArrayNe: case opArrayGt: case opArrayGe: case opArrayLt: case opArrayLe:
            case opArrayBetween: {
                EVAL(op[0], v);
                EVAL(op[1], a2);
                // The comparison function takes pointers to array objects, so the evaluated
                // address and count are wrapped in a temporary one. It borrows the items; the
                // const_cast is there only because `items` is not const.
                auto view = [](const dbEvalValue& x) {
                    dbAnyArray a;
                    a.len = uint32_t(x.array.count);
                    a.items = const_cast<unsigned char*>(x.array.ptr);
                    return a;
                };
                if (node->func == nullptr) fail(attr, dbAssertionFailed, "false");
                dbAnyArray x = view(v), y = view(a2);
                int c = node->func(&x, &y, 0);
                if (node->cop == opArrayBetween) {
                    if (c < 0) {
                        v.bvalue = false;
                        return;
                    }
                    EVAL(op[2], a3);
                    dbAnyArray z = view(a3);
                    v.bvalue = node->func(&x, &z, 0) <= 0;
                    return;
                }
                v.bvalue = relate(node->cop - opArrayEq, c);
                return;
            }
            case opRawEq: case opRawNe: case opRawGt: case opRawGe: case opRawLt: case opRawLe:
            case opRawBetween: {
                EVAL(op[0], v);
                EVAL(op[1], a2);
                if (node->func == nullptr) fail(attr, dbAssertionFailed, "false");
                // A raw value is a bare address with no length of its own, so the number of bytes
                // to compare comes from the node.
                int c = node->func(v.raw, a2.raw, node->offs);
                if (node->cop == opRawBetween) {
                    if (c < 0) {
                        v.bvalue = false;
                        return;
                    }
                    EVAL(op[2], a3);
                    v.bvalue = node->func(v.raw, a3.raw, node->offs) <= 0;
                    return;
                }
                v.bvalue = relate(node->cop - opRawEq, c);
                return;
            }
            default:
                fail(attr, dbAssertionFailed, "false");
        }
    }

    // Turns a comparison result into the answer for an operator given by its place in its group.
    // The array and raw opcodes must keep the order Eq, Ne, Gt, Ge, Lt, Le, because callers
    // subtract the group's first opcode.
    static bool relate(int rel, int c) {
        switch (rel) {
            case 0: return c == 0;
            case 1: return c != 0;
            case 2: return c > 0;
            case 3: return c >= 0;
            case 4: return c < 0;
            default: return c <= 0;
        }
    }

    // Searches the elements in order and stops at the first match; an empty array gives false. The
    // opcode sets the element width, which must agree with the array that was loaded, since the
    // elements are read here without a further limit check.
    bool inArray(int kind, const dbEvalValue& value, const dbEvalValue& array) {
        const unsigned char* p = array.array.ptr;
        const size_t n = array.array.count;
        for (size_t i = 0; i < n; i++) {
            switch (kind) {
                case opInArrayBool: if ((p[i] != 0) == value.bvalue) return true; break;
                case opInArrayInt1: if (load<int8_t>(p + i) == int8_t(uint64_t(value.ivalue))) return true; break;
                case opInArrayInt2: if (load<int16_t>(p + 2 * i) == int16_t(uint64_t(value.ivalue))) return true; break;
                case opInArrayInt4: if (load<int32_t>(p + 4 * i) == int32_t(uint64_t(value.ivalue))) return true; break;
                case opInArrayInt8: if (load<int64_t>(p + 8 * i) == value.ivalue) return true; break;
                // The value is rounded to float before comparing. Otherwise 0.1 as a double would
                // not equal the element stored as a float from 0.1.
                case opInArrayReal4: if (load<float>(p + 4 * i) == float(value.fvalue)) return true; break;
                case opInArrayReal8: if (load<double>(p + 8 * i) == value.fvalue) return true; break;
                case opInArrayReference: if (load<oid_t>(p + 4 * i) == value.oid) return true; break;
                case opInArrayRectangle: if (std::memcmp(p + 16 * i, value.rect, 16) == 0) return true; break;
                case opInArrayString:
                case opInArrayWString: {
                    const bool wide = kind == opInArrayWString;
                    dbEvalValue element;
                    // An element is a {count, offset} pair of 8 bytes whose offset counts from the
                    // element's own address, so p + 8 * i serves both as the base and as the pair.
                    // The array's limit, the end of its record, bounds the text.
                    storedString(attr, p + 8 * i, array.array.limit, p + 8 * i, wide, element);
                    const int c = wide ? dbCompareWString(element.str.ptr, value.str.ptr, dbWholeKey)
                                       : dbCompareString(element.str.ptr, value.str.ptr, dbWholeKey);
                    if (c == 0) return true;
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
#undef EVAL
};

}  // namespace

void evaluateExpression(const dbExprNode* node, dbInheritedAttribute& attr, dbEvalValue& result) {
    // -1 means that no EXISTS is unwinding. A level left over from an earlier use of the attribute
    // would make the first operand return at once.
    attr.unwindLevel = -1;
    Evaluator{attr}.eval(node, result);
    if (attr.unwindLevel >= 0) {
        // A free variable used outside its EXISTS cannot be compiled; reaching here means a broken tree.
        attr.unwindLevel = -1;
        fail(attr, dbAssertionFailed, "false");
    }
}

bool dbConditionHolds(const dbExprNode* condition, dbInheritedAttribute& attr) {
    // An empty condition selects the record without starting an evaluation.
    if (condition->cop == opVoid) return true;
    dbEvalValue value;
    evaluateExpression(condition, attr, value);
    return value.bvalue;
}

bool dbEvaluateCondition(dbDatabase* db, const dbExprNode* condition, oid_t oid, const dbTable* table,
                         size_t paramBase) {
    size_t size;
    // The oid here names the row to test and is not a reference taken from data, so the record is
    // fetched without followReference's null test.
    const unsigned char* rec = dbExprEvaluator::recordOf(db, oid, size);
    dbInheritedAttribute attr(db, rec, oid, table, paramBase);
    const bool holds = dbConditionHolds(condition, attr);
    // The boolean result does not point into the temporary space, so that can go before returning.
    // When an evaluation ends through fail or corrupted, they have already released it.
    attr.removeTemporaries();
    return holds;
}

}  // namespace orvex
