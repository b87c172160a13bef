/*
 * Checks, once per database, that the stored layout of headers and lines is what the in-place
 * walks expect, and notes the byte offset of each field they read. Descriptors are looked up by
 * name, then their type and stored size are compared with what the header's readers load. A
 * mismatch in a required field gives no object at all, so a caller never walks with half-known
 * offsets.
 */
#include "stored_lines.h"

using namespace orvex;

namespace {

// Two lookups: the descriptor registered under the name, then this database's own descriptor for
// it. Null if either is missing.
const dbTableDescriptor* table(dbDatabase& db, const char* name) {
    dbTableDescriptor* registered = dbTableDescriptor::findRegistered(name);
    return registered != nullptr ? db.lookupTable(registered) : nullptr;
}

}  // namespace

std::optional<StoredLines> StoredLines::of(dbDatabase& db) {
    const dbTableDescriptor* headers = table(db, "GeneralLedger");
    const dbTableDescriptor* lines = table(db, "Voucher");
    if (headers == nullptr || lines == nullptr) return std::nullopt;
    const dbFieldDescriptor* date = headers->findFieldByName("transDate");
    const dbFieldDescriptor* owned = headers->findFieldByName("vouchers");
    const dbFieldDescriptor* account = lines->findFieldByName("accCat");
    const dbFieldDescriptor* value = lines->findFieldByName("value");
    if (date == nullptr || date->type != dbField::tpStruct || date->componentList == nullptr) return std::nullopt;
    const dbFieldDescriptor* stamp = date->componentList;
    // The sibling list is a ring, so coming back to the first component means that no "stamp"
    // exists.
    while (std::strcmp(stamp->name, "stamp") != 0) {  // the date's other components are computed
        stamp = stamp->nextSibling;
        if (stamp == date->componentList) return std::nullopt;
    }
    if (stamp->type != dbField::tpReal8 || stamp->storedSize != 8) return std::nullopt;
    // walk() loads a count, an offset and then 4-byte record ids, so the elements must be
    // references of exactly that size.
    if (owned == nullptr || owned->type != dbField::tpArray || owned->componentList == nullptr ||
        owned->componentList->type != dbField::tpReference || owned->componentList->storedSize != 4)
        return std::nullopt;
    if (account == nullptr || account->type != dbField::tpReference || account->storedSize != 4) return std::nullopt;
    if (value == nullptr || value->type != dbField::tpReal8 || value->storedSize != 8) return std::nullopt;
    StoredLines s(db);
    s.stampAt_ = uint32_t(stamp->storedOffset);
    s.linesAt_ = uint32_t(owned->storedOffset);
    s.accountAt_ = uint32_t(account->storedOffset);
    s.valueAt_ = uint32_t(value->storedOffset);
    // The texts of a listing are optional: a walk that needs them asks described().
    const dbFieldDescriptor* number = headers->findFieldByName("id");
    const dbFieldDescriptor* description = lines->findFieldByName("description");
    // Number and description are taken together or not at all; without them described() stays
    // false.
    if (number != nullptr && number->type == dbField::tpInt4 && number->storedSize == 4 && description != nullptr &&
        description->type == dbField::tpWString && description->storedSize == 8) {
        s.numberAt_ = uint32_t(number->storedOffset);
        s.descriptionAt_ = uint32_t(description->storedOffset);
    }
    return s;
}
