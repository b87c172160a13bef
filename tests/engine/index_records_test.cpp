// The hash and rectangle indexes kept by the record operations: records added, rewritten with changed keys,
// removed one by one and all at once, with the indexes' finds agreeing with the records at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index/hash_index.h"
#include "index/index_search.h"
#include "index/rtree.h"
#include "orvex.h"
#include "support/index_db.h"
#include "support/record_db.h"

using namespace orvex;
using orvex::testing::Collector;
using orvex::testing::RecordDb;

namespace {

// Runs one table with two hash keys and one rectangle key through a RecordDb, while a std::map
// from oid to Model holds what the table should contain. The store lambda writes a record and its
// model entry together. The check lambda works out each expected oid list by walking the map and
// compares it with what the index finds collect. The phases build on each other's data: inserts,
// rewrites, removals, then the removal of everything, so a record change and its model change must
// stay paired.
struct Place {
    char* code;
    dbRectangle area;
    int64_t number;

    ORVEX_DESCRIBE(Place,
                   ORVEX_KEY(code, HASH_INDEX | NOCASE_INDEX),
                   ORVEX_KEY(area, TREE_INDEX),
                   ORVEX_KEY(number, HASH_INDEX))
};

// Owns its text, unlike Place, whose code is a bare pointer into a buffer that has to live through
// the call storing it.
struct Model {
    std::string code;
    dbRectangle area;
    int64_t number;
};

// Folds only ASCII a to z, whatever the locale, so "code7" becomes "CODE7". Both sides of a code
// comparison pass through it because the index on code ignores case.
std::string upper(std::string s) {
    for (char& c : s) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    return s;
}

}  // namespace

TEST(IndexRecordsTest, IndexesFollowInsertUpdateAndRemove) {
    RecordDb db("/dev/zero", 8 * 1024 * 1024);
    dbTypedTable<Place> places;
    db.attach(places);
    dbFieldDescriptor* code = places.findFieldByName("code");
    dbFieldDescriptor* area = places.findFieldByName("area");
    dbFieldDescriptor* number = places.findFieldByName("number");
    ASSERT_NE(code->hashTable, 0u);
    ASSERT_NE(number->hashTable, 0u);
    // A TREE_INDEX on a rectangle field also lands in tTree, so the marker is tested before the
    // handle goes to dbRectIndex::find.
    ASSERT_EQ(db.entry(area->tTree) & dbInternalObjectMarker, uint32_t(dbRtreeMarker));

    std::mt19937 rng(3);
    std::map<oid_t, Model> model;
    auto randomArea = [&] {
        dbRectangle r;
        r.boundary[0] = int32_t(rng() % 10000);
        r.boundary[1] = int32_t(rng() % 10000);
        r.boundary[2] = r.boundary[0] + int32_t(rng() % 300);
        r.boundary[3] = r.boundary[1] + int32_t(rng() % 300);
        return r;
    };
    // An oid of 0 asks for a new record; addRecord must then set this by-value parameter, since it
    // is the key of the model entry.
    auto store = [&](oid_t oid, const Model& m) {
        Place p{};
        std::string text = m.code;
        p.code = text.data();
        p.area = m.area;
        p.number = m.number;
        if (oid == 0) {
            db.addRecord(&places, oid, &p);
        } else {
            db.rewriteRecord(oid, &places, &p);
        }
        model[oid] = m;
        return oid;
    };
    auto check = [&](const char* when) {
        for (int k = 0; k < 40; k += 7) {
            const std::string wanted = "code" + std::to_string(k);
            std::vector<oid_t> expected;
            for (const auto& [oid, m] : model) {
                // The map iterates in oid order, so the expected list is already sorted and only
                // the found one needs sorting.
                if (upper(m.code) == upper(wanted)) expected.push_back(oid);
            }
            Collector c;
            dbIndexSearch r = c.request(&db, wanted.c_str(), 0, code);
            dbHashIndex::find(&db, code->hashTable, r);
            std::sort(c.found.begin(), c.found.end());
            EXPECT_EQ(c.found, expected) << when << ": code " << wanted;

            const int64_t n = k;
            std::vector<oid_t> byNumber;
            for (const auto& [oid, m] : model) {
                if (m.number == n) byNumber.push_back(oid);
            }
            Collector d;
            dbIndexSearch q = d.request(&db, &n, 0, number);
            dbHashIndex::find(&db, number->hashTable, q);
            std::sort(d.found.begin(), d.found.end());
            EXPECT_EQ(d.found, byNumber) << when << ": number " << n;
        }
        const dbRectangle probe = randomArea();
        for (int codeNo : {dbRectOverlaps, dbRectInside}) {
            dbRectangle wide = probe;
            wide.boundary[2] += 2000;
            wide.boundary[3] += 2000;
            std::vector<oid_t> expected;
            for (const auto& [oid, m] : model) {
                if (rectangleQualifies(codeNo, m.area, wide)) expected.push_back(oid);
            }
            Collector c;
            dbIndexSearch r = c.request(&db, &wide, codeNo, area);
            dbRectIndex::find(&db, area->tTree, r);
            std::sort(c.found.begin(), c.found.end());
            EXPECT_EQ(c.found, expected) << when << ": search code " << codeNo;
        }
    };

    for (int i = 0; i < 3000; i++) {
        // Mixed case: the code field is case-insensitive.
        std::string text = "code" + std::to_string(rng() % 40);
        if (i % 3 == 0) text = upper(text);
        // Braces evaluate from left to right, so the draws from the seeded generator keep their
        // order.
        store(0, Model{text, randomArea(), int64_t(rng() % 40)});
    }
    check("inserted");
    std::vector<oid_t> oids;
    for (const auto& [oid, m] : model) oids.push_back(oid);
    for (size_t i = 0; i < oids.size(); i += 4) {
        // For example, position 4 changes only the area, 8 also the code, 12 also the number, and
        // 24 all three.
        Model m = model[oids[i]];
        if (i % 8 == 0) m.code = "code" + std::to_string(rng() % 40);
        m.area = randomArea();
        if (i % 12 == 0) m.number = int64_t(rng() % 40);
        store(oids[i], m);
    }
    check("rewritten");
    for (size_t i = 1; i < oids.size(); i += 3) {
        db.removeRecord(&places, oids[i]);
        model.erase(oids[i]);
    }
    check("removed");
    db.removeAllRecords(&places);
    model.clear();
    check("all removed");
    // An empty find does not prove that the entry counter went down too, so it is read directly.
    const auto* hdr = reinterpret_cast<const dbHashIndex*>(db.get(code->hashTable));
    EXPECT_EQ(hdr->used, 0u);
}
