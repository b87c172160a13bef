// The stored record format: packing application objects, unpacking them, changed keys, and converting records
// stored under an older set of fields.
//
// A record is a 12-byte header, a fixed part with one slot per field of the column chain at its stored offset,
// and a varying part holding texts and array elements. A text or array slot is a pair {count, offset}; offsets
// of top-level fields count from the record's start, those inside an array element from the element's start.
// Walks below carry `base`, the absolute offset that the stored offsets of the list being walked count from,
// and the absolute running offset of the varying part.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/exception.h"
#include "base/wide_text.h"
#include "records/descriptor.h"

#include "base/unaligned.h"

namespace orvex {

namespace {

using unaligned::load;

using unaligned::store;

using unaligned::alignUp;


// Counts units without the terminator; callers add 1 for it. Null counts as 0.
size_t wideLength(const char16_t* text) {
    size_t n = 0;
    if (text != nullptr) {
        while (text[n] != 0) n++;
    }
    return n;
}

// ---- packing ----

// Writes a record's pairs and bytes; with no record it only lets the caller measure.
struct RecordWriter {
    unsigned char* record;  // none when only measuring

    // The count fills the first 4 bytes of the slot and the offset the next 4. The offset must
    // already be relative to the base of the list being walked, which is why callers pass offset -
    // base.
    void putPair(size_t fieldAbs, size_t count, size_t offset) {
        if (record != nullptr) {
            store<uint32_t>(record + fieldAbs, uint32_t(count));
            store<uint32_t>(record + fieldAbs + 4, uint32_t(offset));
        }
    }
    void putBytes(size_t abs, const void* data, size_t size) {
        // The size test also keeps memcpy from being given the null items pointer of an empty
        // array.
        if (record != nullptr && size != 0) std::memcpy(record + abs, data, size);
    }
};

// Packs in one pass over the circular field list: fixed slots go to base + storedOffset, while
// varying parts are appended at a running offset that each nested walk takes and returns.
// Measuring runs the same walk without a record, so the object must not change between the two
// passes or the measured buffer no longer fits.
struct Packer : RecordWriter {
    dbFieldDescriptor::PackMode mode;

    // Returns the offset just after the last varying part. With base 0 and a starting offset of
    // 20, the text "abc" gets the pair {4, 20}, fills bytes 20 to 23, and the walk returns 24.
    size_t walk(const dbFieldDescriptor* list, size_t base, unsigned char* object, size_t offset) {
        const dbFieldDescriptor* fd = list;
        do {
            // The walk ends at the first method, so data fields have to precede methods in the
            // list.
            if (fd->isMethod()) break;
            unsigned char* member = object + fd->memberOffset;
            const size_t fieldAbs = base + fd->storedOffset;
            // Numbers are assigned only when an insert really writes. An update falls through to
            // the plain copy below and keeps the member's value, and measuring needs nothing
            // because the field has no varying part.
            if ((fd->indexFlags & AUTO_INCREMENT) && mode == dbFieldDescriptor::packInsert && record != nullptr) {
                if (fd->memberType != dbField::tpInt4) {
                    throw dbException(dbAssertionFailed, "record_format.cpp:fd->appType == dbField::tpInt4", __LINE__);
                }
                // The table's counter must be set before packing, as addRecord does. The number
                // also goes back into the application object, so the caller sees what was stored.
                int32_t counter = fd->ownerTable->counter;
                store<int32_t>(record + fieldAbs, counter);
                store<int32_t>(member, counter);
                // The step has to come before `continue`, which jumps to the loop condition.
                // Without it the walk would end early on the first field or repeat forever on a
                // later one.
                fd = fd->nextSibling;
                continue;
            }
            switch (fd->memberType) {
                case dbField::tpString: {
                    const char* text = load<const char*>(member);
                    // A null text is stored as an empty one, with a count of 1 for the terminator,
                    // so it comes back from unpacking as "" and not as null.
                    if (text == nullptr) text = "";
                    size_t count = std::strlen(text) + 1;
                    putPair(fieldAbs, count, offset - base);
                    putBytes(offset, text, count);
                    offset += count;
                    break;
                }
                case dbField::tpWString: {
                    const char16_t* text = load<const char16_t*>(member);
                    if (text == nullptr) text = u"";
                    // The count is in units and the bytes are twice that. The offset is not
                    // aligned: after a 3-byte text it may be odd, so readers must not assume an
                    // aligned address.
                    size_t count = wideLength(text) + 1;
                    putPair(fieldAbs, count, offset - base);
                    putBytes(offset, text, 2 * count);
                    offset += 2 * count;
                    break;
                }
                case dbField::tpStdString: {
                    const std::string& text = *reinterpret_cast<const std::string*>(member);
                    // The count comes from the string's own size, so zero characters inside it are
                    // stored too, and c_str() supplies the terminator.
                    size_t count = text.size() + 1;
                    putPair(fieldAbs, count, offset - base);
                    putBytes(offset, text.c_str(), count);
                    offset += count;
                    break;
                }
                case dbField::tpStdWString: {
                    const std::u16string& text = *reinterpret_cast<const std::u16string*>(member);
                    size_t count = text.size() + 1;
                    putPair(fieldAbs, count, offset - base);
                    putBytes(offset, text.c_str(), 2 * count);
                    offset += 2 * count;
                    break;
                }
                case dbField::tpArray: {
                    const dbAnyArray* array = reinterpret_cast<const dbAnyArray*>(member);
                    const dbFieldDescriptor* element = fd->componentList;
                    size_t n = array->len;
                    // Alignment applies to the absolute offset, not to the one relative to base:
                    // with an alignment of 8, offset 29 moves to 32.
                    offset = alignUp(offset, element->storedAlignment);
                    putPair(fieldAbs, n, offset - base);
                    // The fixed parts of all elements are reserved as one block before any
                    // element's own varying parts, which keeps the stride constant. Three elements
                    // of 8 bytes at 32 lie at 32, 40 and 48, and their texts start at 56.
                    const size_t block = offset;
                    offset += n * element->storedSize;
                    unsigned char* items = static_cast<unsigned char*>(array->items);
                    // Elements whose memory form equals their stored form are copied in one piece;
                    // the others are walked field by field.
                    if (fd->layoutFlags & dbFieldDescriptor::SAME_LAYOUT) {
                        putBytes(block, items, n * element->storedSize);
                    } else {
                        for (size_t i = 0; i < n; i++) {
                            // Each element becomes the base of its own walk, so its pairs count
                            // from its start: a text at 56 in the element at 32 is stored with
                            // offset 24.
                            offset = walk(element, block + i * element->storedSize, items + i * element->memberSize,
                                          offset);
                        }
                    }
                    break;
                }
                case dbField::tpStruct:
                    // The base stays the same because stored offsets of components count from the
                    // enclosing record or element, while their member offsets count from the
                    // structure itself.
                    offset = walk(fd->componentList, base, member, offset);
                    break;
                default:
                    // A plain value lies in the fixed part, which the starting offset already
                    // covers, so measuring has nothing to add.
                    if (record == nullptr) break;
                    // Most fields are 4 or 8 bytes: copies of a known size are a move each.
                    if (fd->storedSize == 4) {
                        std::memcpy(record + fieldAbs, member, 4);
                    } else if (fd->storedSize == 8) {
                        std::memcpy(record + fieldAbs, member, 8);
                    } else {
                        putBytes(fieldAbs, member, fd->storedSize);
                    }
                    break;
            }
            fd = fd->nextSibling;
        } while (fd != list);
        return offset;
    }
};

// ---- unpacking ----

struct Unpacker {
    // Unpacked pointer texts point into these bytes, so they are usable only while the record
    // stays in place and unchanged.
    const unsigned char* record;
    size_t size;

    // The absolute offset of a pair's part of count x unit bytes, checked to lie inside the record.
    size_t part(size_t fieldAbs, size_t base, size_t unit, uint32_t& count) {
        // The whole 8-byte pair must lie inside the record before either half of it is read.
        if (fieldAbs + 8 > size) dbThrowCorrupted(dbAccessToDeletedObject, "field outside its record");
        count = load<uint32_t>(record + fieldAbs);
        size_t abs = base + load<uint32_t>(record + fieldAbs + 4);
        // Dividing the room left avoids an overflow in count * unit. In a record of 100 bytes, a
        // part at 60 with 8-byte units may hold at most 40 / 8 = 5 of them. The unit must not be
        // zero.
        if (abs > size || count > (size - abs) / unit) dbThrowCorrupted(dbAccessToDeletedObject, "varying part outside its record");
        return abs;
    }
    size_t text(size_t fieldAbs, size_t base, size_t unit, uint32_t& count) {
        size_t abs = part(fieldAbs, base, unit, count);
        // This must come before the terminator test, where count - 1 would wrap for a count of
        // zero.
        if (count == 0) dbThrowCorrupted(dbAccessToDeletedObject, "text without terminator");
        // Each byte of the last unit must be zero, so that a pointer handed to the application
        // always meets a terminator inside the record.
        for (size_t k = 0; k < unit; k++) {
            if (record[abs + (count - 1) * unit + k] != 0) dbThrowCorrupted(dbAccessToDeletedObject, "text without terminator");
        }
        return abs;
    }

    // Mirrors the packing walk but needs no running offset, since each pair tells where its part
    // lies. Members are overwritten one by one, so a throw on a damaged field leaves the earlier
    // ones already changed.
    void walk(const dbFieldDescriptor* list, size_t base, unsigned char* object) {
        const dbFieldDescriptor* fd = list;
        do {
            if (fd->isMethod()) break;
            unsigned char* member = object + fd->memberOffset;
            const size_t fieldAbs = base + fd->storedOffset;
            uint32_t count = 0;
            switch (fd->memberType) {
                case dbField::tpString: {
                    const unsigned char* chars = record + text(fieldAbs, base, 1, count);
                    // The member receives the address of the stored characters, not a copy of
                    // them.
                    store<const unsigned char*>(member, chars);
                    break;
                }
                case dbField::tpWString: {
                    const unsigned char* units = record + text(fieldAbs, base, 2, count);
                    store<const unsigned char*>(member, units);
                    break;
                }
                case dbField::tpStdString: {
                    size_t abs = text(fieldAbs, base, 1, count);
                    // The stored count includes the terminator, hence count - 1. Zero characters
                    // inside the text survive.
                    reinterpret_cast<std::string*>(member)->assign(reinterpret_cast<const char*>(record + abs),
                                                                   count - 1);
                    break;
                }
                case dbField::tpStdWString: {
                    size_t abs = text(fieldAbs, base, 2, count);
                    std::u16string& target = *reinterpret_cast<std::u16string*>(member);
                    target.resize(count - 1);
                    // Copied as bytes because the stored units may start at an odd offset.
                    std::memcpy(target.data(), record + abs, 2 * (count - 1));
                    break;
                }
                case dbField::tpArray: {
                    const dbFieldDescriptor* element = fd->componentList;
                    size_t abs = part(fieldAbs, base, element->storedSize, count);
                    dbAnyArray* array = reinterpret_cast<dbAnyArray*>(member);
                    if (fd->layoutFlags & dbFieldDescriptor::SAME_LAYOUT) {
                        // Here the array is given the address of the stored elements. In the other
                        // branch null is passed and the loop fills the items, so after that call
                        // the array must have room for `count` elements.
                        fd->resizeArray(array, const_cast<unsigned char*>(record + abs), count);
                    } else {
                        fd->resizeArray(array, nullptr, count);
                        // The items address is read only after resizeArray, which is handed the
                        // array and may change it.
                        unsigned char* items = static_cast<unsigned char*>(array->items);
                        for (size_t i = 0; i < count; i++) {
                            walk(element, abs + i * element->storedSize, items + i * element->memberSize);
                        }
                    }
                    break;
                }
                case dbField::tpStruct:
                    walk(fd->componentList, base, member);
                    break;
                default:
                    if (fieldAbs + fd->storedSize > size) dbThrowCorrupted(dbAccessToDeletedObject, "field outside its record");
                    std::memcpy(member, record + fieldAbs, fd->storedSize);
                    break;
            }
            fd = fd->nextSibling;
        } while (fd != list);
    }
};

}  // namespace

// `startSize` is the size of the fixed part; the result adds the varying parts. Dropping const
// does no harm, as the walk writes to the object only when it has a record.
size_t dbFieldDescriptor::packedSize(const dbFieldDescriptor* list, const void* object, size_t startSize) {
    if (list == nullptr) return startSize;
    Packer packer{{nullptr}, packUpdate};
    return packer.walk(list, 0, static_cast<unsigned char*>(const_cast<void*>(object)), startSize);
}

// The object is not const because an insert writes the assigned number back into it. Neither the
// record header nor alignment gaps are written here, so callers clear the buffer first and fill in
// the header themselves. `startOffset` must equal the `startSize` used for measuring.
size_t dbFieldDescriptor::packRecord(const dbFieldDescriptor* list, unsigned char* record, void* object,
                                     size_t startOffset, PackMode mode) {
    if (list == nullptr) return startOffset;
    Packer packer{{record}, mode};
    return packer.walk(list, 0, static_cast<unsigned char*>(object), startOffset);
}

void dbFieldDescriptor::unpackRecord(const dbFieldDescriptor* list, void* object, const unsigned char* record,
                                     size_t recordSize) {
    if (list == nullptr) return;
    Unpacker unpacker{record, recordSize};
    unpacker.walk(list, 0, static_cast<unsigned char*>(object));
}

// Takes the size from the first 4 bytes of the record header. A record packed aside whose header
// is still zero has to use the overload with an explicit size.
void dbFieldDescriptor::unpackRecord(const dbFieldDescriptor* list, void* object, const unsigned char* record) {
    unpackRecord(list, object, record, load<uint32_t>(record));
}

// ---- changed keys ----

void dbFieldDescriptor::markChangedKeys(dbFieldDescriptor* list, const unsigned char* record, const void* object) {
    // Compares the stored record with the new object and flags each indexed field that differs.
    // Flags are only set here, so the caller clears old ones first, and the call must come before
    // the stored record is overwritten. The flags sit in the table's shared descriptors, not in
    // the record.
    if (list == nullptr) return;
    const unsigned char* obj = static_cast<const unsigned char*>(object);
    dbFieldDescriptor* fd = list;
    do {
        if (fd->isMethod()) break;
        const unsigned char* member = obj + fd->memberOffset;
        const unsigned char* stored = record + fd->storedOffset;
        if (fd->type == tpStruct) {
            // Components keep the same record start but are looked up from the structure's own
            // address in the object.
            markChangedKeys(fd->componentList, record, member);
        } else if (fd->indexFlags & (HASH_INDEX | TREE_INDEX)) {
            bool changed = false;
            switch (fd->memberType) {
                case tpString: {
                    const char* text = load<const char*>(member);
                    const char* old = reinterpret_cast<const char*>(record + load<uint32_t>(stored + 4));
                    // Both sides end at their first zero byte, and a null text equals a stored
                    // empty one, just as it is packed.
                    changed = std::strcmp(text != nullptr ? text : "", old) != 0;
                    break;
                }
                case tpWString: {
                    const char16_t* text = load<const char16_t*>(member);
                    if (text == nullptr) text = u"";
                    const unsigned char* old = record + load<uint32_t>(stored + 4);
                    size_t n = wideLength(text);
                    // The counts are compared first, so memcmp runs only over texts of equal
                    // length and does not read past the old one. Three new units match a stored
                    // count of 4.
                    changed = load<uint32_t>(stored) != n + 1 || std::memcmp(old, text, 2 * n) != 0;
                    break;
                }
                case tpStdString: {
                    const std::string& text = *reinterpret_cast<const std::string*>(member);
                    // Comparing by size rather than up to a terminator also notices changes after
                    // a zero character inside the string.
                    changed = load<uint32_t>(stored) != text.size() + 1 ||
                              std::memcmp(record + load<uint32_t>(stored + 4), text.data(), text.size()) != 0;
                    break;
                }
                case tpStdWString: {
                    const std::u16string& text = *reinterpret_cast<const std::u16string*>(member);
                    changed = load<uint32_t>(stored) != text.size() + 1 ||
                              std::memcmp(record + load<uint32_t>(stored + 4), text.data(), 2 * text.size()) != 0;
                    break;
                }
                case tpArray: {
                    const dbAnyArray* array = reinterpret_cast<const dbAnyArray*>(member);
                    uint32_t count = load<uint32_t>(stored);
                    // A different element count settles the matter without reading any element.
                    if (count != array->len) {
                        changed = true;
                    } else if (fd->layoutFlags & SAME_LAYOUT) {
                        changed = std::memcmp(record + load<uint32_t>(stored + 4), array->items,
                                              size_t(count) * fd->componentList->storedSize) != 0;
                    } else {
                        changed = true;  // elements with their own layout: reindex rather than compare
                    }
                    break;
                }
                default:
                    // Integers, references, rectangles and raw bytes by their bytes; reals by their bits too, so
                    // that 0.0 against -0.0 and NaN count as changes.
                    changed = std::memcmp(member, stored, fd->storedSize) != 0;
                    break;
            }
            if (changed) fd->layoutFlags |= KEY_CHANGED;
        }
        fd = fd->nextSibling;
    } while (fd != list);
}

// ---- rewriting one field's varying part ----

namespace {

// Looks at the member type, which tells pointer texts from string objects. The stored type has
// just one narrow and one wide text, which is why unitOf can test that instead.
bool isText(int memberType) {
    return memberType == dbField::tpString || memberType == dbField::tpStdString ||
           memberType == dbField::tpWString || memberType == dbField::tpStdWString;
}

size_t unitOf(const dbFieldDescriptor* fd) {
    return fd->type == dbField::tpWString ? 2 : 1;
}

// When elements hold no texts or arrays of their own, their block can be handled as a whole and no
// element needs a visit.
bool elementsVary(const dbFieldDescriptor* array) {
    return (array->layoutFlags & dbFieldDescriptor::HAS_VARYING_PARTS) != 0;
}

// Adds `delta` to pair offsets from `position` to `position + length`, both ends included. With
// position 40, length 20 and delta 8, an offset of 48 becomes 56, 60 becomes 68, and 36 stays.
void shiftWalk(const dbFieldDescriptor* list, unsigned char* base, int64_t position, int64_t length, int delta) {
    const dbFieldDescriptor* fd = list;
    do {
        if (fd->isMethod()) break;
        if (fd->type == dbField::tpStruct) {
            shiftWalk(fd->componentList, base, position, length, delta);
        } else if (isText(fd->memberType) || fd->type == dbField::tpArray) {
            unsigned char* pair = base + fd->storedOffset;
            int64_t offset = load<uint32_t>(pair + 4);
            if (fd->type == dbField::tpArray && elementsVary(fd)) {
                // Elements are reached through the offset still stored in the pair, so they must
                // lie there during the call, and the pair itself is changed only after them.
                const dbFieldDescriptor* element = fd->componentList;
                uint32_t n = load<uint32_t>(pair);
                for (uint32_t i = 0; i < n; i++) {
                    // Offsets inside an element count from its start, so the position is restated
                    // from there. It can turn negative, hence the signed 64-bit arithmetic.
                    int64_t at = offset + int64_t(i) * element->storedSize;
                    shiftWalk(element, base + at, position - at, length, delta);
                }
            }
            if (offset >= position && offset <= position + length) store<uint32_t>(pair + 4, uint32_t(offset + delta));
        }
        fd = fd->nextSibling;
    } while (fd != list);
}

// Adds to `size` the room the other varying parts need when laid out afresh in list order. It
// returns the highest start of a non-empty part, which lets a caller see whether the excluded
// field's part lies behind all others.
size_t measureWalk(const dbFieldDescriptor* list, const dbFieldDescriptor* excluded, const unsigned char* base,
                   size_t& size) {
    size_t largest = 0;
    const dbFieldDescriptor* fd = list;
    do {
        if (fd->isMethod()) break;
        if (fd != excluded) {
            const unsigned char* pair = base + fd->storedOffset;
            if (fd->type == dbField::tpStruct) {
                largest = std::max(largest, measureWalk(fd->componentList, excluded, base, size));
            } else if (isText(fd->memberType)) {
                uint32_t count = load<uint32_t>(pair);
                // Wide texts are aligned to 2 here, so the total can exceed the packed size: from
                // size 27, three units take 28 + 6 = 34. copyWalk aligns in the same way, and the
                // two must stay in step.
                size = alignUp(size, unitOf(fd)) + count * unitOf(fd);
                // An empty part occupies no bytes, so its offset says nothing about the layout and
                // is ignored.
                if (count != 0) largest = std::max<size_t>(largest, load<uint32_t>(pair + 4));
            } else if (fd->type == dbField::tpArray) {
                const dbFieldDescriptor* element = fd->componentList;
                uint32_t n = load<uint32_t>(pair);
                size_t offset = load<uint32_t>(pair + 4);
                size = alignUp(size, element->storedAlignment) + size_t(n) * element->storedSize;
                if (elementsVary(fd)) {
                    for (uint32_t i = 0; i < n; i++) {
                        // Only the size matters here. The returned offset counts from the
                        // element's start and cannot be compared with offsets of this level.
                        measureWalk(element, excluded, base + offset + size_t(i) * element->storedSize, size);
                    }
                }
                if (n != 0) largest = std::max(largest, offset);
            }
        }
        fd = fd->nextSibling;
    } while (fd != list);
    return largest;
}

// Copies the fixed slots of the list (but `excluded`) and lays the varying parts out from `offset`, an absolute
// offset of the new record; newBase and oldBase are the absolute offsets the list's stored offsets count from.
size_t copyWalk(const dbFieldDescriptor* list, const dbFieldDescriptor* excluded, unsigned char* newRecord,
                const unsigned char* oldRecord, size_t newBase, size_t oldBase, size_t offset) {
    // Visits fields in the same order and with the same alignment as measureWalk, whose total is
    // the room needed. The excluded field's slot is left unwritten, and the returned offset is
    // where its part can follow.
    const dbFieldDescriptor* fd = list;
    do {
        if (fd->isMethod()) break;
        if (fd != excluded) {
            if (fd->type == dbField::tpStruct) {
                offset = copyWalk(fd->componentList, excluded, newRecord, oldRecord, newBase, oldBase, offset);
            } else {
                unsigned char* slot = newRecord + newBase + fd->storedOffset;
                const unsigned char* oldSlot = oldRecord + oldBase + fd->storedOffset;
                // Copies the whole slot, so a pair keeps its count, and only its offset half is
                // replaced below.
                std::memcpy(slot, oldSlot, fd->storedSize);
                if (isText(fd->memberType)) {
                    uint32_t count = load<uint32_t>(oldSlot);
                    size_t from = oldBase + load<uint32_t>(oldSlot + 4);
                    offset = alignUp(offset, unitOf(fd));
                    // The offset is stored relative to the new base: a text placed at 88 for an
                    // element at 64 gets 24.
                    store<uint32_t>(slot + 4, uint32_t(offset - newBase));
                    std::memcpy(newRecord + offset, oldRecord + from, count * unitOf(fd));
                    offset += count * unitOf(fd);
                } else if (fd->type == dbField::tpArray) {
                    const dbFieldDescriptor* element = fd->componentList;
                    uint32_t n = load<uint32_t>(oldSlot);
                    size_t from = oldBase + load<uint32_t>(oldSlot + 4);
                    offset = alignUp(offset, element->storedAlignment);
                    store<uint32_t>(slot + 4, uint32_t(offset - newBase));
                    const size_t block = offset;
                    // This also copies the elements' old inner offsets, which the walk below
                    // replaces. The two records must not overlap.
                    std::memcpy(newRecord + block, oldRecord + from, size_t(n) * element->storedSize);
                    offset += size_t(n) * element->storedSize;
                    if (elementsVary(fd)) {
                        for (uint32_t i = 0; i < n; i++) {
                            // Old and new elements have the same stored size, so a single step
                            // serves both records.
                            size_t step = size_t(i) * element->storedSize;
                            offset = copyWalk(element, excluded, newRecord, oldRecord, block + step, from + step, offset);
                        }
                    }
                }
            }
        }
        fd = fd->nextSibling;
    } while (fd != list);
    return offset;
}

}  // namespace

void dbFieldDescriptor::shiftOffsets(const dbFieldDescriptor* list, unsigned char* base, size_t position,
                                     size_t length, int delta) {
    if (list != nullptr) shiftWalk(list, base, int64_t(position), int64_t(length), delta);
}

// `size` is added to, not reset, so the caller sets it to the starting offset first. A result of 0
// means that no other field has a non-empty varying part.
size_t dbFieldDescriptor::measureOtherVaryingParts(const dbFieldDescriptor* list, const dbFieldDescriptor* excluded,
                                                   const unsigned char* record, size_t& size) {
    return list != nullptr ? measureWalk(list, excluded, record, size) : 0;
}

// Both bases are 0 because top-level offsets count from the record's start.
size_t dbFieldDescriptor::copyRecordExcept(const dbFieldDescriptor* list, const dbFieldDescriptor* excluded,
                                           unsigned char* newRecord, const unsigned char* oldRecord,
                                           size_t startOffset) {
    return list != nullptr ? copyWalk(list, excluded, newRecord, oldRecord, 0, 0, startOffset) : startOffset;
}

// ---- conversion ----

namespace {

// An old scalar value, integer or real.
struct OldValue {
    // Selects which of the two values below holds the data; the other stays zero.
    bool isReal = false;
    int64_t integer = 0;
    double real = 0;
};

OldValue readOld(int oldType, const unsigned char* p) {
    OldValue v;
    switch (oldType) {
        // A boolean byte is read unsigned and a one-byte integer signed, so the byte 0xFF gives
        // 255 in one case and -1 in the other.
        case dbField::tpBoolean: v.integer = *p; break;
        case dbField::tpInt1: v.integer = int8_t(*p); break;
        case dbField::tpInt2: v.integer = load<int16_t>(p); break;
        case dbField::tpInt4: v.integer = load<int32_t>(p); break;
        case dbField::tpInt8: v.integer = load<int64_t>(p); break;
        case dbField::tpReal4: v.isReal = true; v.real = load<float>(p); break;
        case dbField::tpReal8: v.isReal = true; v.real = load<double>(p); break;
        default: break;
    }
    return v;
}

// A real truncated toward zero into [lo, hi]; NaN gives 0.
int64_t truncateReal(double x, int64_t lo, int64_t hi) {
    // NaN goes first because its conversion to an integer is undefined.
    if (std::isnan(x)) return 0;
    x = std::trunc(x);
    // The limits are tested before the conversion, which is undefined for values out of range.
    // double(INT64_MAX) rounds up to 2^63, so the >= below also catches that value. Into one
    // signed byte, 300.7 gives 127 and -3.9 gives -3.
    if (x <= double(lo)) return lo;
    if (x >= double(hi)) return hi;
    return int64_t(x);
}

// Zero marks a type that is not a plain value; scalar() relies on this to leave such a field at
// its default.
int scalarSize(int type) {
    switch (type) {
        case dbField::tpBoolean:
        case dbField::tpInt1: return 1;
        case dbField::tpInt2: return 2;
        case dbField::tpInt4:
        case dbField::tpReal4:
        case dbField::tpReference: return 4;
        case dbField::tpInt8:
        case dbField::tpReal8: return 8;
        default: return 0;
    }
}

// Walks the new field list and finds each field's former place through oldType and oldOffset. The
// output follows the packed layout, and fields without a usable old value get zero, an empty text
// or an empty array. As in packing, one walk serves for both measuring and writing.
struct Converter : RecordWriter {
    const unsigned char* old;
    size_t oldSize;
    const unsigned char* oldField(size_t abs, size_t size) {
        // Testing `abs` first ensures that the subtraction cannot wrap.
        if (abs > oldSize || size > oldSize - abs) dbThrowCorrupted(dbAccessToDeletedObject, "field outside its record");
        return old + abs;
    }
    size_t oldPart(size_t fieldAbs, size_t base, size_t unit, uint32_t& count) {
        const unsigned char* pair = oldField(fieldAbs, 8);
        count = load<uint32_t>(pair);
        size_t abs = base + load<uint32_t>(pair + 4);
        if (abs > oldSize || count > (oldSize - abs) / unit) dbThrowCorrupted(dbAccessToDeletedObject, "varying part outside its record");
        return abs;
    }

    void scalar(const dbFieldDescriptor* fd, size_t fieldAbs, size_t oldAbs) {
        // Starts as zero, which is what remains when no conversion applies. The new field may take
        // at most these 8 bytes.
        unsigned char out[8] = {};
        int type = fd->type;
        // References are kept out of the number conversions: one survives only as a reference, and
        // a change between reference and number gives 0 either way.
        if (fd->oldType != dbField::tpUndefined && scalarSize(fd->oldType) != 0 && fd->oldType != dbField::tpReference) {
            OldValue v = readOld(fd->oldType, oldField(oldAbs, scalarSize(fd->oldType)));
            switch (type) {
                case dbField::tpBoolean:
                    out[0] = v.isReal ? (v.real != 0.0) : (v.integer != 0);
                    // A boolean that stays a boolean keeps its stored byte instead of being
                    // reduced to 0 or 1.
                    if (fd->oldType == dbField::tpBoolean) out[0] = uint8_t(v.integer);
                    break;
                case dbField::tpInt1:
                    // Reals are clamped but integers lose their high bits: an old 300.0 becomes
                    // 127, while an old integer 300 becomes 300 - 256 = 44.
                    out[0] = uint8_t(v.isReal ? truncateReal(v.real, INT8_MIN, INT8_MAX) : v.integer);
                    break;
                case dbField::tpInt2:
                    store<uint16_t>(out, uint16_t(v.isReal ? truncateReal(v.real, INT16_MIN, INT16_MAX) : v.integer));
                    break;
                case dbField::tpInt4:
                    store<uint32_t>(out, uint32_t(v.isReal ? truncateReal(v.real, INT32_MIN, INT32_MAX) : v.integer));
                    break;
                case dbField::tpInt8:
                    store<int64_t>(out, v.isReal ? truncateReal(v.real, INT64_MIN, INT64_MAX) : v.integer);
                    break;
                case dbField::tpReal4:
                    store<float>(out, v.isReal ? float(v.real) : float(v.integer));
                    break;
                case dbField::tpReal8:
                    store<double>(out, v.isReal ? v.real : double(v.integer));
                    break;
                default:
                    break;
            }
        } else if (type == dbField::tpReference && fd->oldType == dbField::tpReference) {
            std::memcpy(out, oldField(oldAbs, 4), 4);
        }
        putBytes(fieldAbs, out, fd->storedSize);
    }

    // Two bases are carried because an element generally starts at different offsets in the old
    // and new records. The bounds checks run while measuring too, so damage in the old record can
    // show before anything is written.
    size_t walk(const dbFieldDescriptor* list, size_t base, size_t oldBase, size_t offset) {
        const dbFieldDescriptor* fd = list;
        do {
            if (fd->isMethod()) break;
            const size_t fieldAbs = base + fd->storedOffset;
            const size_t oldAbs = oldBase + fd->oldOffset;
            const bool fresh = fd->oldType == dbField::tpUndefined;
            uint32_t count = 0;
            switch (fd->type) {
                case dbField::tpString: {
                    std::string text;
                    if (!fresh && fd->oldType == dbField::tpString) {
                        size_t abs = oldPart(oldAbs, oldBase, 1, count);
                        // A count of zero is taken as an empty text here, whereas unpacking
                        // rejects it. The next step cuts the text at its first zero character.
                        text.assign(reinterpret_cast<const char*>(old + abs), count > 0 ? count - 1 : 0);
                        text.resize(std::strlen(text.c_str()));
                    } else if (!fresh && fd->oldType == dbField::tpWString) {
                        size_t abs = oldPart(oldAbs, oldBase, 2, count);
                        std::u16string wide(count > 0 ? count - 1 : 0, u'\0');
                        std::memcpy(wide.data(), old + abs, 2 * wide.size());
                        wide.resize(wideLength(wide.c_str()));
                        // The converted length is known only after converting, so the measuring
                        // walk does this work as well.
                        text = dbWideToAnsi(wide.data(), wide.size());
                    }
                    // A new field, or one whose old type was not a text, arrives here with an
                    // empty string and is stored with a count of 1.
                    putPair(fieldAbs, text.size() + 1, offset - base);
                    putBytes(offset, text.c_str(), text.size() + 1);
                    offset += text.size() + 1;
                    break;
                }
                case dbField::tpWString: {
                    std::u16string text;
                    if (!fresh && fd->oldType == dbField::tpWString) {
                        size_t abs = oldPart(oldAbs, oldBase, 2, count);
                        text.resize(count > 0 ? count - 1 : 0);
                        std::memcpy(text.data(), old + abs, 2 * text.size());
                        text.resize(wideLength(text.c_str()));
                    } else if (!fresh && fd->oldType == dbField::tpString) {
                        size_t abs = oldPart(oldAbs, oldBase, 1, count);
                        std::string narrow(reinterpret_cast<const char*>(old + abs), count > 0 ? count - 1 : 0);
                        narrow.resize(std::strlen(narrow.c_str()));
                        text = dbAnsiToWide(narrow.data(), narrow.size());
                    }
                    putPair(fieldAbs, text.size() + 1, offset - base);
                    putBytes(offset, text.c_str(), 2 * (text.size() + 1));
                    offset += 2 * (text.size() + 1);
                    break;
                }
                case dbField::tpArray: {
                    const dbFieldDescriptor* element = fd->componentList;
                    if (fresh || fd->oldType != dbField::tpArray) {
                        // The pair {0, 0} is a valid empty array: unpacking finds a count of zero
                        // at the list's own base.
                        putPair(fieldAbs, 0, 0);
                        break;
                    }
                    // Without an old element type the step is 0: the element count is kept, but
                    // the elements take default values. oldPart is then given a unit of 1, since
                    // it divides by the unit.
                    size_t oldStep = element->oldType == dbField::tpUndefined ? 0 : size_t(element->oldSize);
                    size_t oldBlock = oldPart(oldAbs, oldBase, oldStep == 0 ? 1 : oldStep, count);
                    offset = alignUp(offset, element->storedAlignment);
                    putPair(fieldAbs, count, offset - base);
                    const size_t block = offset;
                    offset += size_t(count) * element->storedSize;
                    for (size_t i = 0; i < count; i++) {
                        // Old and new strides may differ: with 8 bytes before and 16 now, element
                        // 2 is read at oldBlock + 16 and written at block + 32.
                        offset = walk(element, block + i * element->storedSize, oldBlock + i * oldStep, offset);
                    }
                    break;
                }
                case dbField::tpStruct:
                    // A structure is entered even when it is new itself, as each component carries
                    // its own old type and offset.
                    offset = walk(fd->componentList, base, oldBase, offset);
                    break;
                case dbField::tpRawBinary: {
                    std::string bytes(fd->storedSize, '\0');
                    if (!fresh && fd->oldType == dbField::tpRawBinary) {
                        // Raw bytes are cut or padded with zeros to the new size: going from 16 to
                        // 20 bytes copies 16 and leaves 4 zero.
                        size_t n = std::min<size_t>(fd->storedSize, fd->oldSize);
                        std::memcpy(bytes.data(), oldField(oldAbs, n), n);
                    }
                    putBytes(fieldAbs, bytes.data(), bytes.size());
                    break;
                }
                case dbField::tpRectangle: {
                    unsigned char bytes[16] = {};
                    if (!fresh && fd->oldType == dbField::tpRectangle) std::memcpy(bytes, oldField(oldAbs, 16), 16);
                    putBytes(fieldAbs, bytes, 16);
                    break;
                }
                default:
                    scalar(fd, fieldAbs, oldAbs);
                    break;
            }
            fd = fd->nextSibling;
        } while (fd != list);
        return offset;
    }
};

}  // namespace

// `startSize` is the new fixed size and must match the `startOffset` later given to
// convertStoredRecord, or the buffer sized by this result will not fit.
size_t dbFieldDescriptor::convertedSize(const dbFieldDescriptor* list, const unsigned char* oldRecord,
                                        size_t oldRecordSize, size_t startSize) {
    if (list == nullptr) return startSize;
    Converter converter{{nullptr}, oldRecord, oldRecordSize};
    return converter.walk(list, 0, 0, startSize);
}

// Writes fields only: the header and any alignment gaps keep what the new buffer already held.
size_t dbFieldDescriptor::convertStoredRecord(const dbFieldDescriptor* list, unsigned char* newRecord,
                                              const unsigned char* oldRecord, size_t oldRecordSize,
                                              size_t startOffset) {
    if (list == nullptr) return startOffset;
    Converter converter{{newRecord}, oldRecord, oldRecordSize};
    return converter.walk(list, 0, 0, startOffset);
}

}  // namespace orvex
