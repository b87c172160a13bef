// Table and field descriptors over copies of the books' record types: type codes, stored layout, index and
// inverse chains, layout flags, method fields, registration, lookups, inverse checks and the warning on an
// incompletely described record type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "books_records.h"

using namespace orvex;
using namespace books;

namespace {

using SlowDate = dbMethodTrampoline<orvexTDateTime, int32_t>;
using FastCounter = dbMethodFastTrampoline<struct Counter, int32_t>;

// One row of an expected column chain. Rows stand in chain order, so a row's index is also its
// expected column number. An array's element row has offset 0, because its offset counts from the
// start of the element and not of the record.
struct Expected {
    const char* qualifiedName;
    int type;
    int storedOffset;
    int storedSize;
    int indexFlags;
    int layoutFlags;
};

constexpr int SAME = dbFieldDescriptor::SAME_LAYOUT;
constexpr int INARR = dbFieldDescriptor::IN_ARRAY;
constexpr int VARY = dbFieldDescriptor::HAS_VARYING_PARTS;

// Walks columnChain into a vector and compares it row by row. Components of structures and
// elements of arrays sit in the chain behind their parent, so the expected rows must list them
// too. The chain length must also equal fieldCount.
void expectColumns(const dbTableDescriptor& table, const std::vector<Expected>& expected) {
    std::vector<dbFieldDescriptor*> columns;
    for (dbFieldDescriptor* fd = table.columnChain; fd != nullptr; fd = fd->nextColumn) columns.push_back(fd);
    // Stops here on a length mismatch, because the loop below indexes both vectors by the same i.
    // ASSERT returns from this helper only, so the calling test still runs its remaining checks.
    ASSERT_EQ(columns.size(), expected.size()) << table.name;
    EXPECT_EQ(table.fieldCount, int(expected.size()));
    for (size_t i = 0; i < expected.size(); i++) {
        const dbFieldDescriptor* fd = columns[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(std::string(table.name) + "." + e.qualifiedName);
        EXPECT_STREQ(fd->qualifiedName, e.qualifiedName);
        EXPECT_EQ(fd->columnNumber, int(i));
        EXPECT_EQ(fd->type, e.type);
        EXPECT_EQ(fd->storedOffset, e.storedOffset);
        EXPECT_EQ(fd->storedSize, e.storedSize);
        EXPECT_EQ(fd->indexFlags, e.indexFlags);
        EXPECT_EQ(fd->layoutFlags, e.layoutFlags);
        EXPECT_EQ(fd->ownerTable, &table);
    }
}

// The second argument is a pointer to the link member, so one walker serves every chain threaded
// through the field descriptors: treeChainNext for the index chain, inverseChainNext for the
// relations.
std::vector<std::string> chainNames(dbFieldDescriptor* first, dbFieldDescriptor* dbFieldDescriptor::*next) {
    std::vector<std::string> names;
    for (dbFieldDescriptor* fd = first; fd != nullptr; fd = fd->*next) names.push_back(fd->qualifiedName);
    return names;
}

// Gives the symbol table's own pointer for a name. findField and findComponent need that pointer;
// a plain literal with the same letters is not enough for them.
const char* intern(const char* name) { return dbSymbolTable::intern(name); }

}  // namespace

// Voucher is constructed first on purpose: its reference to GeneralLedger then has no registered
// target yet and can only be linked by the later registration. Swapping the two declarations would
// stop testing that path.
TEST(DescriptorTest, VoucherHeaderAndLines) {
    dbTypedTable<Voucher> voucher;
    dbTypedTable<GeneralLedger> ledger;

    // Stored order is the describe order: id, remark, vouchers (with its element), type, transDate.stamp at
    // the next multiple of 8. The date's stamp at 40 is not at 12 + its member offset, so the date structure
    // loses SAME_LAYOUT; the array of references keeps it (a reference is stored as it lies in memory).
    expectColumns(ledger, {
                              {"id", dbField::tpInt4, 12, 4, 0, SAME},
                              {"remark", dbField::tpWString, 16, 8, 0, SAME},
                              {"vouchers", dbField::tpArray, 24, 8, OWNER, INARR | SAME},
                              {"vouchers[]", dbField::tpReference, 0, 4, 0, INARR | SAME},
                              {"type", dbField::tpInt1, 32, 1, 0, SAME},
                              {"transDate", dbField::tpStruct, 40, 16, TREE_INDEX, 0},
                              {"transDate.stamp", dbField::tpReal8, 40, 8, TREE_INDEX, SAME},
                          });
    // The last stored byte belongs to the stamp: 40 + 8 = 48. The size of transDate in the rows
    // above is 16 and not 8 because it includes the gap after type: from 33 to 48 is 15 bytes,
    // rounded up to 16.
    EXPECT_EQ(ledger.fixedSize, 48);
    // nColumns counts top-level fields only: id, remark, vouchers, type and transDate. The seven
    // rows above also hold the array element and the stamp, which only fieldCount includes.
    EXPECT_EQ(ledger.nColumns, 5);
    // recordSize is the size of the structure in memory, while fixedSize is the size of the fixed
    // part in the stored form. The two need not agree.
    EXPECT_EQ(ledger.recordSize, int(sizeof(GeneralLedger)));
    EXPECT_EQ(ledger.db, nullptr);
    EXPECT_FALSE(ledger.boundAtConstruction);

    expectColumns(voucher, {
                               {"accCat", dbField::tpReference, 12, 4, 0, SAME},
                               {"description", dbField::tpWString, 16, 8, 0, SAME},
                               {"value", dbField::tpReal8, 24, 8, 0, SAME},
                               {"generalLedger", dbField::tpReference, 32, 4, 0, SAME},
                           });
    // The last field ends at 32 + 4 = 36, and the total is not rounded up to 8 although the record
    // holds an 8-byte value.
    EXPECT_EQ(voucher.fixedSize, 36);

    // The date's stamp carries HASH_INDEX and TREE_INDEX, but only the tree bit of transDate reaches it.
    EXPECT_EQ(chainNames(ledger.indexedChain, &dbFieldDescriptor::treeChainNext),
              std::vector<std::string>{"transDate.stamp"});
    EXPECT_EQ(ledger.hashedChain, nullptr);
    EXPECT_EQ(chainNames(ledger.inverseChain, &dbFieldDescriptor::inverseChainNext),
              std::vector<std::string>{"vouchers"});
    EXPECT_EQ(chainNames(voucher.inverseChain, &dbFieldDescriptor::inverseChainNext),
              std::vector<std::string>{"generalLedger"});

    // Application side: this platform's layout.
    dbFieldDescriptor* transDate = ledger.findField(intern("transDate"));
    ASSERT_NE(transDate, nullptr);
    // Member offsets and sizes come from the compiler, so they are compared with offsetof and
    // sizeof, while the stored offsets above are fixed numbers that must hold on every platform.
    EXPECT_EQ(transDate->memberOffset, int(offsetof(GeneralLedger, transDate)));
    EXPECT_EQ(transDate->memberSize, int(sizeof(orvexTDateTime)));
    dbFieldDescriptor* vouchers = ledger.findField(intern("vouchers"));
    EXPECT_EQ(vouchers->memberOffset, int(offsetof(GeneralLedger, vouchers)));
    EXPECT_EQ(vouchers->memberSize, int(sizeof(dbArray<dbReference<Voucher>>)));
    EXPECT_EQ(vouchers->elementSize, 4);
    EXPECT_NE(vouchers->resizeArray, nullptr);

    // References point at the registered tables; the element of the array names its target.
    dbFieldDescriptor* element = vouchers->findComponent(intern("[]"));
    // The lookups are checked for null before they are dereferenced, so a missing descriptor ends
    // the test instead of crashing the test program.
    ASSERT_NE(element, nullptr);
    // An array has its element descriptor, named "[]", at the head of the component list, so the
    // lookup by name and the list head give the same object.
    EXPECT_EQ(element, vouchers->componentList);
    EXPECT_EQ(element->targetTable, &voucher);
    EXPECT_STREQ(element->targetTableName, "Voucher");
    dbFieldDescriptor* header = voucher.findField(intern("generalLedger"));
    EXPECT_EQ(header->targetTable, &ledger);  // linked when GeneralLedger registered after Voucher
    EXPECT_EQ(voucher.findField(intern("accCat"))->targetTable, nullptr);  // AccCat is not registered here
    EXPECT_STREQ(voucher.findField(intern("accCat"))->targetTableName, "AccCat");

    // The two inverse fields name each other.
    EXPECT_TRUE(ledger.verifyRelations());
    EXPECT_TRUE(voucher.verifyRelations());
    EXPECT_EQ(vouchers->inverseField, header);
    EXPECT_EQ(header->inverseField, vouchers);

    // Lookups compare interned names; a name that is not interned is not found by pointer.
    std::string notInterned = "remark";
    EXPECT_EQ(ledger.findField(notInterned.c_str()), nullptr);
    EXPECT_EQ(ledger.findFieldByName("remark"), ledger.findField(intern("remark")));
    EXPECT_EQ(ledger.findField(intern("stamp")), nullptr);  // components are not top-level fields
}

// Strings have element descriptors as arrays do, but these stay out of the column chain: the rows
// below hold "childs[]" and no "chinese[]" or "searchKey[]". They are reachable through
// componentList only.
TEST(DescriptorTest, StringsGetTheirElementDescriptors) {
    dbTypedTable<AccCat> accounts;
    expectColumns(accounts, {
                                {"type", dbField::tpInt1, 12, 1, 0, SAME},
                                {"accCode", dbField::tpInt4, 16, 4, 0, SAME},
                                {"chinese", dbField::tpWString, 20, 8, 0, SAME},
                                {"childs", dbField::tpArray, 28, 8, 0, INARR | SAME},
                                {"childs[]", dbField::tpReference, 0, 4, 0, INARR | SAME},
                                {"searchKey", dbField::tpString, 36, 8, 0, SAME},
                            });
    // Strings and arrays take 8 bytes but are aligned to 4: accCode ends at 20 and chinese starts
    // right there instead of at 24. The rest follows without gaps, 28, 36, and the end at 44.
    EXPECT_EQ(accounts.fixedSize, 44);
    // childs holds references but names no inverse field, so it is not on the inverse chain. Only
    // fields described as relations are.
    EXPECT_EQ(accounts.inverseChain, nullptr);
    // A self-reference: the sub-accounts point at the table itself.
    EXPECT_EQ(accounts.findField(intern("childs"))->componentList->targetTable, &accounts);

    dbFieldDescriptor* chinese = accounts.findField(intern("chinese"));
    ASSERT_NE(chinese->componentList, nullptr);
    EXPECT_STREQ(chinese->componentList->name, "[]");
    // The element type tells the two string kinds apart: 2-byte units for the wide string here,
    // 1-byte units for searchKey below.
    EXPECT_EQ(chinese->componentList->type, dbField::tpInt2);
    EXPECT_EQ(chinese->componentList->storedSize, 2);
    EXPECT_EQ(chinese->storedAlignment, 4);
    // The comparison function follows the field's type. The four checks cover wide strings, byte
    // strings, arrays of references and 4-byte integers, so a mix-up between the two string kinds
    // would show.
    EXPECT_EQ(chinese->compareKeys, &dbCompareWString);
    dbFieldDescriptor* searchKey = accounts.findField(intern("searchKey"));
    EXPECT_EQ(searchKey->componentList->type, dbField::tpInt1);
    EXPECT_EQ(searchKey->compareKeys, &dbCompareString);
    EXPECT_EQ(accounts.findField(intern("childs"))->compareKeys, &dbCompareReferenceArrays);
    EXPECT_EQ(accounts.findField(intern("accCode"))->compareKeys, &dbCompareInt4);
}

TEST(DescriptorTest, ClosingsSettingsAndPaddedDates) {
    dbTypedTable<YearEnd> closing;
    // The balance table is registered beside the closing because verifyRelations looks up the
    // referenced table and its inverse field. Without it the check of yearEndValues would fail.
    dbTypedTable<YearEndValue> balance;
    dbTypedTable<Config> config;
    // profitLost needs a multiple of 8, so it moves from 12 to 16. The array ends at 32, already a
    // multiple of 8, so the date has no gap before it: its size is 40 - 32 = 8, against 16 in
    // GeneralLedger.
    expectColumns(closing, {
                               {"profitLost", dbField::tpReal8, 16, 8, 0, SAME},
                               {"yearEndValues", dbField::tpArray, 24, 8, OWNER, INARR | SAME},
                               {"yearEndValues[]", dbField::tpReference, 0, 4, 0, INARR | SAME},
                               {"transDate", dbField::tpStruct, 32, 8, TREE_INDEX, 0},
                               {"transDate.stamp", dbField::tpReal8, 32, 8, TREE_INDEX, SAME},
                           });
    EXPECT_EQ(closing.fixedSize, 40);
    EXPECT_EQ(closing.nColumns, 3);
    EXPECT_TRUE(closing.verifyRelations());
    EXPECT_TRUE(balance.verifyRelations());

    // An unindexed date: the structure's size runs from the end of `version` (14) to the end of the stamp
    // (24), rounded up to 8; its stamp keeps no index.
    expectColumns(config, {
                              {"version", dbField::tpInt2, 12, 2, 0, SAME},
                              {"lastBackupDate", dbField::tpStruct, 16, 16, 0, 0},
                              {"lastBackupDate.stamp", dbField::tpReal8, 16, 8, 0, SAME},
                              {"everytime", dbField::tpBoolean, 24, 1, 0, SAME},
                              {"everyday", dbField::tpBoolean, 25, 1, 0, SAME},
                              {"lastBackup", dbField::tpInt1, 26, 1, 0, SAME},
                              {"totalBackup", dbField::tpInt1, 27, 1, 0, SAME},
                              {"password", dbField::tpString, 28, 8, 0, SAME},
                          });
    // The four 1-byte fields fill 24 to 27, so password starts at 28 without padding and the
    // record ends at 28 + 8 = 36.
    EXPECT_EQ(config.fixedSize, 36);
    EXPECT_EQ(config.indexedChain, nullptr);
    EXPECT_EQ(config.hashedChain, nullptr);
}

namespace {

// Builds the expected date value without using the date class under test. For 2024-03-05 the
// lambda gives 19787 days from 1970-01-01, and adding 25569 moves the start back to 1899-12-30,
// giving 45356.
double stampOf(int y, int m, int d) {
    // days from 1899-12-30, for test dates after 1900
    auto days = [](int y, int m, int d) {
        // Counts years from March, so January and February belong to the year before and the leap
        // day falls at the end of the year, where it shifts no other month.
        y -= m <= 2;
        int era = y / 400, yoe = y - era * 400;
        // Day within the year that starts in March. The month index is 0 for March and 11 for
        // February; for April it is 1 and (153 + 2) / 5 = 31, the days of March.
        int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    return double(days(y, m, d) + 25569);
}

// A structure whose components lie in the stored record exactly as in memory when it starts the record.
struct Counter {
    // As the first member of a structure that starts the record, this is stored at 12 and lies at
    // member offset 0. 12 + 0 fits, which is what keeps SAME_LAYOUT.
    int32_t value = 0;
    int32_t doubled() const { return 2 * value; }
    // The method is described after the last field. Before or between fields the descriptor's
    // constructor refuses it, as MethodFirst and MethodBetween further down show.
    ORVEX_DESCRIBE(Counter, ORVEX_FIELD(value), ORVEX_METHOD(doubled))
};

// The counter has to stay the first member. Moved elsewhere, its stored position could differ from
// its place in memory, and the case for the fast trampoline would be lost.
struct Counted {
    Counter counter;
    int32_t other;
    ORVEX_DESCRIBE(Counted, ORVEX_FIELD(counter), ORVEX_FIELD(other))
};

// The counterpart of Counted: the date is also the first member, but its 8-byte stamp cannot be
// stored at 12, so the layouts differ even at the start of a record.
struct Dated {
    orvexTDateTime when;
    int32_t n;
    ORVEX_DESCRIBE(Dated, ORVEX_FIELD(when), ORVEX_FIELD(n))
};

}  // namespace

// Method fields have no bytes of their own. They are found as components of their structure, share
// the stamp's stored offset, and compute their value through a trampoline that is given the whole
// stored record.
TEST(DescriptorTest, MethodFieldsAndTheirTrampolines) {
    dbTypedTable<GeneralLedger> ledger;
    dbFieldDescriptor* transDate = ledger.findField(intern("transDate"));
    dbFieldDescriptor* stamp = transDate->findComponent(intern("stamp"));
    ASSERT_NE(stamp, nullptr);

    const char* methods[] = {"year", "month", "day", "dayOfYear", "dayOfWeek", "hour", "minute", "second"};
    for (const char* name : methods) {
        dbFieldDescriptor* method = transDate->findComponent(intern(name));
        ASSERT_NE(method, nullptr) << name;
        EXPECT_EQ(method->type, dbField::tpInt4Method) << name;
        EXPECT_EQ(method->storedOffset, stamp->storedOffset) << name;
        // A method field shares the component list of its structure, which describes the stored
        // parts of the object the method is called on.
        EXPECT_EQ(method->componentList, transDate->componentList) << name;
        // the date lost SAME_LAYOUT: its methods unpack the stamp into a temporary date
        EXPECT_NE(dynamic_cast<SlowDate*>(method->trampoline), nullptr) << name;
        // Methods are absent from the column chain, so they take no column number and do not add
        // to fieldCount.
        for (dbFieldDescriptor* fd = ledger.columnChain; fd != nullptr; fd = fd->nextColumn) EXPECT_NE(fd, method);
    }

    // A stored GeneralLedger record with transDate 2024-03-05 12:00 at the stamp's stored offset.
    std::vector<unsigned char> record(ledger.fixedSize, 0);
    // The size, 48, fits into the first byte of the header, so the other header bytes can stay
    // zero.
    record[0] = uint8_t(ledger.fixedSize);  // the record header's size
    // Whole days are the integer part and the time of day is the fraction, so 45356.5 is noon.
    double value = stampOf(2024, 3, 5) + 0.5;
    // Copied bytewise, because the record is a plain byte buffer and holds no double object to
    // assign to.
    std::memcpy(&record[stamp->storedOffset], &value, sizeof value);
    // Passes the start of the record, not the address of the date; the trampoline finds the stamp
    // from its descriptor. The result starts at -1, so a trampoline that writes nothing fails the
    // comparisons.
    auto call = [&](const char* name) {
        int32_t result = -1;
        transDate->findComponent(intern(name))->trampoline->invoke(record.data(), &result);
        return result;
    };
    EXPECT_EQ(call("year"), 2024);
    EXPECT_EQ(call("month"), 3);
    EXPECT_EQ(call("day"), 5);
    EXPECT_EQ(call("hour"), 12);
    // Days of the week count from Sunday as 1, which makes Tuesday 3.
    EXPECT_EQ(call("dayOfWeek"), 3);  // a Tuesday

    // A date starting the record: stamp at 16, not 12 + 0, so the slow trampoline as well.
    dbTypedTable<Dated> dated;
    dbFieldDescriptor* when = dated.findField(intern("when"));
    EXPECT_EQ(when->componentList->storedOffset, 16);
    EXPECT_EQ(when->layoutFlags & SAME, 0);
    EXPECT_NE(dynamic_cast<SlowDate*>(when->findComponent(intern("year"))->trampoline),
              nullptr);

    // A structure whose stored bytes lie as in memory keeps SAME_LAYOUT and its method runs on the stored bytes.
    dbTypedTable<Counted> counted;
    dbFieldDescriptor* counter = counted.findField(intern("counter"));
    EXPECT_EQ(counter->layoutFlags, SAME);
    dbFieldDescriptor* doubled = counter->findComponent(intern("doubled"));
    ASSERT_NE(doubled, nullptr);
    EXPECT_EQ(doubled->type, dbField::tpInt4Method);
    EXPECT_NE(dynamic_cast<FastCounter*>(doubled->trampoline), nullptr);
    std::vector<unsigned char> bytes(counted.fixedSize, 0);
    int32_t stored = 21;
    // Writes 21 at 12, the first position after the record header, where the counter's value is
    // stored. The method then returns 2 * 21 = 42.
    std::memcpy(&bytes[12], &stored, 4);
    int32_t result = 0;
    doubled->trampoline->invoke(bytes.data(), &result);
    EXPECT_EQ(result, 42);
}

// The nested scopes are the test: each closing brace destroys a descriptor, and the checks after
// it show that the destructor took it off the chain. The state at entry is saved, so the final
// checks are relative to what was registered before.
TEST(DescriptorTest, RegistrationCloneAndScope) {
    const bool before = dbAnyTableRegistered();
    dbTableDescriptor* head = dbTableDescriptor::firstRegistered();
    {
        dbTypedTable<Voucher> voucher;
        EXPECT_TRUE(dbAnyTableRegistered());
        EXPECT_TRUE(voucher.registered);
        {
            dbTypedTable<GeneralLedger> ledger;
            EXPECT_EQ(dbTableDescriptor::firstRegistered(), &ledger);  // pushed at the front
            EXPECT_EQ(ledger.nextRegistered, &voucher);
            EXPECT_EQ(dbTableDescriptor::findRegistered("GeneralLedger"), &ledger);
            EXPECT_EQ(voucher.findField(intern("generalLedger"))->targetTable, &ledger);

            // The caller owns the clone. It is declared after the ledger and so is destroyed
            // before the descriptor that its cloneSource points to.
            std::unique_ptr<dbTableDescriptor> clone(ledger.cloneForDatabase());
            EXPECT_FALSE(clone->registered);
            // DETACHED_TABLE is a marker distinct from null. An ordinary descriptor built without
            // a database has a null db, so the two states can be told apart.
            EXPECT_EQ(clone->db, DETACHED_TABLE);
            EXPECT_EQ(clone->cloneSource, &ledger);
            EXPECT_EQ(clone->name, ledger.name);
            EXPECT_EQ(clone->fixedSize, ledger.fixedSize);
            EXPECT_EQ(clone->fieldCount, ledger.fieldCount);
            // Cloning leaves the chain as it was, so a lookup by name still finds the original and
            // not the copy.
            EXPECT_EQ(dbTableDescriptor::firstRegistered(), &ledger);
            EXPECT_EQ(dbTableDescriptor::findRegistered("GeneralLedger"), &ledger);
            try {
                clone->getDatabase();
                ADD_FAILURE() << "a detached descriptor has no database";
            } catch (const dbException& e) {
                EXPECT_EQ(e.getErrCode(), dbAssertionFailed);
                // Searches for the condition only, because the message of a failed check starts
                // with the name of the source file.
                EXPECT_NE(std::strstr(e.what(), "db != DETACHED_TABLE"), nullptr);
            }
        }
        // the dropped table is unlinked from the chain and from the references to it
        EXPECT_EQ(dbTableDescriptor::firstRegistered(), &voucher);
        EXPECT_EQ(dbTableDescriptor::findRegistered("GeneralLedger"), nullptr);
        EXPECT_EQ(voucher.findField(intern("generalLedger"))->targetTable, nullptr);
    }
    EXPECT_EQ(dbTableDescriptor::firstRegistered(), head);
    EXPECT_EQ(dbAnyTableRegistered(), before);
}

namespace {

// Declared ahead because the types below refer to each other in a circle. A reference to a type
// can be a member before that type is complete.
struct Target;
struct Other;

struct Source {
    dbReference<Target> ref;
    ORVEX_DESCRIBE(Source, ORVEX_RELATION(ref, back))
};
struct Target {
    dbReference<Source> back;
    dbReference<Source> third;
    ORVEX_DESCRIBE(Target, ORVEX_RELATION(back, third), ORVEX_FIELD(third))
};
// Target is a known table but describes no field called missing, so the table lookup succeeds and
// the field lookup fails.
struct Lonely {
    dbReference<Target> ref;
    ORVEX_DESCRIBE(Lonely, ORVEX_RELATION(ref, missing))
};
// Other is left unregistered by the tests, so the check stops at the table lookup. It does not get
// as far as the inverse name, although Other has no field back either.
struct Dangling {
    dbArray<dbReference<Other>> refs;
    ORVEX_DESCRIBE(Dangling, ORVEX_RELATION(refs, back))
};
struct Other {
    int32_t x;
    ORVEX_DESCRIBE(Other, ORVEX_FIELD(x))
};

// Expects error 11 with exactly this text. Some table must be registered at the time of the call,
// since otherwise the error is printed and verifyRelations returns false.
void expectInconsistency(dbTableDescriptor& table, const char* message) {
    try {
        table.verifyRelations();
        ADD_FAILURE() << "no error for " << table.name;
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbInconsistentInverseReference);
        EXPECT_STREQ(e.what(), message);
    }
}

}  // namespace

TEST(DescriptorTest, InconsistentInverseReferencesAreError11) {
    dbTypedTable<Source> source;
    dbTypedTable<Target> target;
    dbTypedTable<Lonely> lonely;
    dbTypedTable<Dangling> dangling;  // Other is not registered
    // The three messages mark how far each check came: the inverse was found but names another
    // field, the field was not found, and the table was not found.
    expectInconsistency(source, "Inverse references for field Source.ref is Target.back, but its inverse reference is third");
    expectInconsistency(lonely, "Failed to locate inverse reference field Target.missing for field Lonely.ref");
    expectInconsistency(dangling, "Failed to locate referenced table Other");
}

namespace {

// The undescribed member leaves a hole of 4 bytes between a and c in memory. The stored form has
// no such hole: a is at 12 and c follows at 16.
struct Partial {
    int32_t a;
    int32_t forgotten;
    int32_t c;
    ORVEX_DESCRIBE(Partial, ORVEX_FIELD(a), ORVEX_FIELD(c))
};
// Here the missing member is the last one, so no later field reveals a gap. Only the size of the
// whole structure shows that something is left out.
struct TailMissing {
    int32_t a;
    double forgotten;
    ORVEX_DESCRIBE(TailMissing, ORVEX_FIELD(a))
};
// A relation needs a reference or an array of references, and here the field is a plain integer.
// The description compiles, and the error comes when the table descriptor is constructed.
struct BadInverse {
    int32_t a;
    ORVEX_DESCRIBE(BadInverse, ORVEX_RELATION(a, b))
};
// The method has no described field before it.
struct MethodFirst {
    int32_t a;
    int32_t get() const { return a; }
    ORVEX_DESCRIBE(MethodFirst, ORVEX_METHOD(get), ORVEX_FIELD(a))
};
// A field follows the method, so the method is not at the end of the description.
struct MethodBetween {
    int32_t a;
    int32_t b;
    int32_t get() const { return a; }
    ORVEX_DESCRIBE(MethodBetween, ORVEX_FIELD(a), ORVEX_METHOD(get), ORVEX_FIELD(b))
};

}  // namespace

// The captured text is compared as a whole, so a second warning, for instance one from cloning the
// descriptor, would fail the test. The inner scope keeps the destructors inside the capture too.
TEST(DescriptorTest, UndescribedMemberWarnsOnceAndTheTableWorks) {
    testing::internal::CaptureStderr();
    {
        dbTypedTable<Partial> partial;
        EXPECT_EQ(partial.fieldCount, 2);
        EXPECT_EQ(partial.findField(intern("c"))->storedOffset, 16);
        std::unique_ptr<dbTableDescriptor> clone(partial.cloneForDatabase());
        EXPECT_EQ(clone->fieldCount, 2);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: may be not all fields of the class 'Partial' were described\n");

    testing::internal::CaptureStderr();
    { dbTypedTable<TailMissing> tail; }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: may be not all fields of the class 'TailMissing' were described\n");

    // Fully described types print nothing, whatever their describe order.
    testing::internal::CaptureStderr();
    {
        dbTypedTable<GeneralLedger> ledger;
        dbTypedTable<Voucher> voucher;
        dbTypedTable<AccCat> accounts;
        dbTypedTable<YearEnd> closing;
        dbTypedTable<YearEndValue> balance;
        dbTypedTable<Config> config;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DescriptorTest, MisplacedInversesAndMethodsFailTheEngineCheck) {
    // Takes a callable because the exception comes from a constructor, so the object has to be
    // created inside the try block. The failure has code 0 and no message, unlike a failed
    // dbInternalCheck, which carries dbAssertionFailed and the condition.
    auto expectEnsure = [](auto make) {
        try {
            make();
            ADD_FAILURE() << "no failure";
        } catch (const dbException& e) {
            EXPECT_EQ(e.getErrCode(), 0);
            EXPECT_FALSE(e.hasMessage());
        }
    };
    const bool before = dbAnyTableRegistered();
    // The throwing constructor never completes, so the destructor of t does not run and cannot
    // unregister anything. The constructor itself has to leave the registration untouched.
    expectEnsure([] { dbTypedTable<BadInverse> t; });
    expectEnsure([] { dbTypedTable<MethodFirst> t; });
    expectEnsure([] { dbTypedTable<MethodBetween> t; });
    EXPECT_EQ(dbAnyTableRegistered(), before);  // a failed construction registers nothing
}

// The members a record can hold; anything else does not compile (see describe_reject.cmake for the check on
// the compiler's diagnostic).
static_assert(dbStorableMember<bool> && dbStorableMember<int8_t> && dbStorableMember<int16_t> &&
              dbStorableMember<int32_t> && dbStorableMember<int64_t> && dbStorableMember<float> &&
              dbStorableMember<double> && dbStorableMember<char*> && dbStorableMember<char16_t*> &&
              dbStorableMember<std::string> && dbStorableMember<std::u16string> &&
              dbStorableMember<dbReference<Voucher>> && dbStorableMember<dbArray<dbReference<Voucher>>> &&
              dbStorableMember<orvexTDateTime> && dbStorableMember<dbRectangle> &&
              dbStorableMember<unsigned char[16]>);
// Near misses of the accepted types. int8_t is storable but plain char, a distinct type, is not;
// char16_t* is but wchar_t* is not; an array of references is but an array of integers is not.
static_assert(!dbStorableMember<char> && !dbStorableMember<uint32_t> && !dbStorableMember<wchar_t*> &&
              !dbStorableMember<long double> && !dbStorableMember<dbArray<int32_t>> &&
              !dbStorableMember<std::vector<int>> && !dbStorableMember<void*>);

namespace {

// The code starts at -1, so a handler that was never called differs from one that received code 0.
struct Seen {
    int code = -1;
    std::string message;
};

// The context is the pointer given to setErrorHandler. The text is copied for use after the call,
// and null is tested first because a std::string cannot be built from a null pointer.
void recordError(int code, const char* message, int, void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->code = code;
    seen->message = message != nullptr ? message : "";
}

}  // namespace

TEST(DescriptorTest, Error11GoesThroughTheDatabaseAndIsOnlyPrintedWithoutTables) {
    // Bound to a database: its error handler sees the report, then the standard route throws.
    {
        dbDatabase database;
        Seen seen;
        database.setErrorHandler(recordError, &seen);
        // Target is registered so that the lookup reaches the field name. Without it the report
        // would be about a missing table.
        dbTypedTable<Target> target;
        dbTypedTable<Lonely> lonely(&database);
        EXPECT_TRUE(lonely.boundAtConstruction);
        // The exception still arrives although a handler is set: the handler observes the error
        // and does not replace the throw.
        expectInconsistency(lonely, "Failed to locate inverse reference field Target.missing for field Lonely.ref");
        EXPECT_EQ(seen.code, dbInconsistentInverseReference);
        EXPECT_EQ(seen.message, "Failed to locate inverse reference field Target.missing for field Lonely.ref");
    }
    // A detached clone checked once no descriptor is registered any more: the message is printed and the check
    // returns false.
    ASSERT_FALSE(dbAnyTableRegistered()) << "this test expects no static table descriptors in the test program";
    // Declared outside the scope below so that the clone outlives the table it was made from.
    // Clones do not count as registered, so no table is registered while this one is still alive.
    std::unique_ptr<dbTableDescriptor> clone;
    {
        dbTypedTable<Dangling> dangling;
        EXPECT_TRUE(dbAnyTableRegistered());
        clone.reset(dangling.cloneForDatabase());
    }
    EXPECT_FALSE(dbAnyTableRegistered());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(clone->verifyRelations());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to locate referenced table Other\n");
}
