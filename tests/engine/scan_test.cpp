// Table scans through cursors: comparisons of number fields and of a date's integer method fields tested on
// the stored bytes must give exactly the records the evaluator gives, for every width and sign, at the types'
// limits, for fields stored after texts and arrays, in conditions that mix them with terms only the evaluator
// can answer, and after removes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "query/evaluator.h"
#include "query/scan_filter.h"
#include "query_types.h"
#include "support/query_fixture.h"
#include "support/row_db.h"

using namespace orvex;
using namespace orvex::testing;
using qtest::Item;

namespace {

// The values a record was stored with.
struct Stored {
    oid_t oid = 0;
    int8_t i1;
    int16_t i2;
    int32_t i4;
    int64_t i8;
    float r4;
    double r8;
    std::string name;
    int32_t x;  // pos.x, after the texts and the array
    double stamp;  // when.stamp, the last fixed field

    // The calendar date of the stamp (days since 1899-12-30), worked out here with the standard library.
    std::chrono::year_month_day date() const {
        using namespace std::chrono;
        return year_month_day(sys_days(1899y / December / 30) + days(int64_t(std::floor(stamp))));
    }
    int year() const { return int(date().year()); }
    int month() const { return int(unsigned(date().month())); }
    int day() const { return int(unsigned(date().day())); }
};

template <class T>
constexpr T lo = std::numeric_limits<T>::min();
template <class T>
constexpr T hi = std::numeric_limits<T>::max();

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = "scan-" + dir.path().substr(dir.path().rfind('/') + 1);
        ASSERT_TRUE(db.open(name.c_str(), dir.file("scan.orv").c_str()));
        const int8_t i1s[] = {lo<int8_t>, -1, 0, 1, hi<int8_t>};
        const int16_t i2s[] = {lo<int16_t>, -1, 0, 1, hi<int16_t>, 300};
        const int32_t i4s[] = {lo<int32_t>, -7, 0, 7, hi<int32_t>, -1, hi<int32_t> - 1};
        const int64_t i8s[] = {lo<int64_t>, -1, 0, int64_t(1) << 40, hi<int64_t>};
        const float r4s[] = {-std::numeric_limits<float>::infinity(), -1.5f, -0.0f, 0.0f, 1.5f,
                             std::numeric_limits<float>::denorm_min(), hi<float>};
        const double r8s[] = {-1e308, -2.25, 0.0, -0.0, 2.25, std::numeric_limits<double>::infinity(), 1e-300,
                              0.1 + 0.2};
        for (int k = 0; k < 60; k++) {
            Stored s;
            s.i1 = i1s[k % 5];
            s.i2 = i2s[k % 6];
            s.i4 = i4s[k % 7];
            s.i8 = i8s[k % 5 == 0 ? (k / 5) % 5 : k % 5];
            s.r4 = r4s[k % 7 == 0 ? (k / 7) % 7 : k % 7];
            s.r8 = r8s[k % 8];
            s.name = std::string(size_t(k % 9) * 7, char('a' + k % 3));  // records of different sizes
            s.x = k % 4 == 0 ? -k : k;
            s.stamp = 45000.0 + k * 13.5;  // 2023/03/15 to 2025/05/24: three years, every month
            Item a{};
            a.i1 = s.i1, a.i2 = s.i2, a.i4 = s.i4, a.i8 = s.i8, a.r4 = s.r4, a.r8 = s.r8;
            a.name = const_cast<char*>(s.name.c_str());
            a.wname = const_cast<char16_t*>(u"w");
            a.nocase = const_cast<char*>("n");
            a.pos.x = s.x;
            a.when.stamp = s.stamp;
            s.oid = db.insert(items, a);
            stored.push_back(s);
        }
        db.commit();
    }
    void TearDown() override { db.close(); }

    // Removes the stored records for which `pred` holds, through a cursor, and commits.
    void removeWhere(const std::function<bool(const Stored&)>& pred) {
        std::vector<Stored> kept;
        for (const Stored& s : stored) {
            if (!pred(s)) {
                kept.push_back(s);
                continue;
            }
            dbCursor<Item> c(dbCursorWritable);
            c.moveTo(dbReference<Item>(s.oid));
            c.removeCurrent();
        }
        db.commit();
        stored = kept;
    }

    std::vector<oid_t> expected(const std::function<bool(const Stored&)>& pred, size_t limit = SIZE_MAX) const {
        std::vector<oid_t> out;
        for (const Stored& s : stored) {
            if (out.size() < limit && pred(s)) out.push_back(s.oid);
        }
        return out;
    }

    // Selects with the query built from `pieces`; returns the records in selection order and, in `direct`,
    // how many leading terms of its condition the scan tests on the stored bytes.
    std::vector<oid_t> select(std::initializer_list<Piece> pieces, size_t& direct) {
        dbQuery q;
        for (const Piece& p : pieces) q.append(p.kind, p.ptr, p.table);
        dbCursor<Item> c;
        c.selectByQuery(q);
        EXPECT_FALSE(c.selectError().has_value()) << (c.selectError() ? c.selectError()->what() : "");
        std::vector<oid_t> out;
        if (c.recordOrNull() != nullptr) {
            do out.push_back(c.getOid()); while (c.next() != nullptr);
        }
        direct = q.tree != nullptr ? dbScanFilter(q.tree, 0).directTerms() : 0;
        db.commit();
        return out;
    }

    struct Case {
        const char* text;
        std::function<bool(const Stored&)> pred;
        size_t direct;  // leading terms tested on the stored bytes
    };

    void runCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            size_t direct = 0;
            EXPECT_EQ(select({c.text}, direct), expected(c.pred)) << c.text;
            EXPECT_EQ(direct, c.direct) << c.text;
        }
    }

    std::vector<Case> everyKind() const {
        return {
            {"i1 = -128", [](const Stored& s) { return s.i1 == -128; }, 1},
            {"i1 >= 127", [](const Stored& s) { return s.i1 >= 127; }, 1},
            {"i1 < 0", [](const Stored& s) { return s.i1 < 0; }, 1},
            {"i2 = 32767", [](const Stored& s) { return s.i2 == 32767; }, 1},
            {"i2 between -1 and 1", [](const Stored& s) { return s.i2 >= -1 && s.i2 <= 1; }, 1},
            {"i2 <> 300", [](const Stored& s) { return s.i2 != 300; }, 1},
            {"i4 = 7", [](const Stored& s) { return s.i4 == 7; }, 1},
            {"i4 = -2147483648", [](const Stored& s) { return s.i4 == lo<int32_t>; }, 1},
            {"i4 > 2147483646", [](const Stored& s) { return s.i4 > hi<int32_t> - 1; }, 1},
            {"i4 = 4294967295", [](const Stored&) { return false; }, 1},  // beyond int4: never cut to -1
            {"i4 <= -1", [](const Stored& s) { return s.i4 <= -1; }, 1},
            {"i8 = 1099511627776", [](const Stored& s) { return s.i8 == int64_t(1) << 40; }, 1},
            {"i8 > 0", [](const Stored& s) { return s.i8 > 0; }, 1},
            {"i8 < -1", [](const Stored& s) { return s.i8 < -1; }, 1},
            {"r4 = 1.5", [](const Stored& s) { return s.r4 == 1.5f; }, 1},
            {"r4 = 0", [](const Stored& s) { return s.r4 == 0.0f; }, 1},  // -0 as well
            {"r4 < -1e38", [](const Stored& s) { return double(s.r4) < -1e38; }, 1},
            {"r4 > 0", [](const Stored& s) { return s.r4 > 0.0f; }, 1},  // the smallest denormal too
            {"r8 = 0.3", [](const Stored& s) { return s.r8 == 0.3; }, 1},  // 0.1 + 0.2 is not 0.3
            {"r8 between -2.25 and 2.25", [](const Stored& s) { return s.r8 >= -2.25 && s.r8 <= 2.25; }, 1},
            {"r8 >= 1e308", [](const Stored& s) { return s.r8 >= 1e308; }, 1},
            {"r8 <> 0", [](const Stored& s) { return s.r8 != 0.0; }, 1},
            {"pos.x < 0", [](const Stored& s) { return s.x < 0; }, 1},
            {"when.stamp >= 45020", [](const Stored& s) { return s.stamp >= 45020; }, 1},
            // Mixed with terms only the evaluator answers, in either order.
            {"i4 = 7 and name = ''", [](const Stored& s) { return s.i4 == 7 && s.name.empty(); }, 1},
            {"length(name) > 20 and i1 = 0", [](const Stored& s) { return s.name.size() > 20 && s.i1 == 0; }, 0},
            {"i1 = 1 and i2 = 1 and pos.x > 10",
             [](const Stored& s) { return s.i1 == 1 && s.i2 == 1 && s.x > 10; }, 3},
            {"i4 = 7 or i4 = 0", [](const Stored& s) { return s.i4 == 7 || s.i4 == 0; }, 0},
            {"i4 = 1.5", [](const Stored&) { return false; }, 0},  // an int field read as a real
            {"i4 + 1 = 8", [](const Stored& s) { return s.i4 == 7; }, 0},
            {"not (i4 = 7)", [](const Stored& s) { return s.i4 != 7; }, 0},
            // A date's method fields: the method runs on the stored record, as the evaluator runs it.
            {"when.year = 2024", [](const Stored& s) { return s.year() == 2024; }, 1},
            {"when.month = 2", [](const Stored& s) { return s.month() == 2; }, 1},
            {"when.year = 2024 and when.month = 2",
             [](const Stored& s) { return s.year() == 2024 && s.month() == 2; }, 2},
            {"when.day between 10 and 20", [](const Stored& s) { return s.day() >= 10 && s.day() <= 20; }, 1},
            {"when.month > 6 and name = ''", [](const Stored& s) { return s.month() > 6 && s.name.empty(); },
             1},
            {"i1 = 0 and when.year <> 2023", [](const Stored& s) { return s.i1 == 0 && s.year() != 2023; },
             2},
            {"when.year = 2024.0", [](const Stored& s) { return s.year() == 2024; }, 0},  // read as a real
            {"when.month = 2 or when.month = 3",
             [](const Stored& s) { return s.month() == 2 || s.month() == 3; }, 0},
        };
    }

    TempDir dir;
    dbTypedTable<Item> items;
    RowDb db;
    std::vector<Stored> stored;
};

TEST_F(ScanTest, ComparisonsOfEveryNumberKindGiveTheEvaluatorsRecords) { runCases(everyKind()); }

TEST_F(ScanTest, AfterRemovesTheSameComparisonsSkipTheRemovedRecords) {
    // The first and last records go too, so the row chain's ends move.
    removeWhere([](const Stored& s) { return s.i4 == 7 || s.stamp == 45000.0 || s.stamp == 45796.5; });
    ASSERT_EQ(stored.size(), 50u);
    runCases(everyKind());
}

TEST_F(ScanTest, BoundVariablesOfEveryWidthAreReadAtEachRun) {
    int8_t v1 = -128;
    int16_t v2 = 300;
    int32_t v4 = hi<int32_t>;
    int64_t v8 = lo<int64_t>;
    float f4 = -1.5f;
    double f8 = 2.25;
    size_t direct = 0;
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(select({"i1 = ", bindInt1(v1)}, direct), expected([&](const Stored& s) { return s.i1 == v1; }));
        EXPECT_EQ(direct, 1u);
        EXPECT_EQ(select({"i2 >= ", bindInt2(v2)}, direct), expected([&](const Stored& s) { return s.i2 >= v2; }));
        EXPECT_EQ(select({"i4 = ", bindInt4(v4)}, direct), expected([&](const Stored& s) { return s.i4 == v4; }));
        EXPECT_EQ(select({"i8 = ", bindInt8(v8)}, direct), expected([&](const Stored& s) { return s.i8 == v8; }));
        EXPECT_EQ(direct, 1u);
        // An int8 variable against an int1 field: compared as 64-bit numbers, never cut to the field's width.
        const int64_t wide = 256 + 1;
        EXPECT_EQ(select({"i1 = ", bindInt8(wide)}, direct), std::vector<oid_t>{});
        EXPECT_EQ(select({"r4 < ", bindReal4(f4)}, direct), expected([&](const Stored& s) { return s.r4 < f4; }));
        EXPECT_EQ(select({"r8 between ", bindReal8(f8), " and ", bindReal8(f8)}, direct),
                  expected([&](const Stored& s) { return s.r8 == f8; }));
        EXPECT_EQ(direct, 1u);
        EXPECT_EQ(select({"i4 >= ", bindInt4(v4), " and r8 <= ", bindReal8(f8)}, direct),
                  expected([&](const Stored& s) { return s.i4 >= v4 && s.r8 <= f8; }));
        EXPECT_EQ(direct, 2u);
        v1 = 1, v2 = -1, v4 = -7, v8 = hi<int64_t>, f4 = std::numeric_limits<float>::infinity(), f8 = -0.0;
    }
}

TEST_F(ScanTest, BoundVariablesAgainstMethodFieldsAreReadAtEachRun) {
    int32_t year = 2024;
    int64_t month = 2;
    size_t direct = 0;
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(select({"when.year = ", bindInt4(year), " and when.month >= ", bindInt8(month)}, direct),
                  expected([&](const Stored& s) { return s.year() == year && s.month() >= month; }));
        EXPECT_EQ(direct, 2u);
        year = 2023, month = 12;
    }
}

// A record too short for the date's stamp is damage, reported as the evaluator reports it (error 14),
// whether the condition reads the stamp itself or runs one of the date's methods on it; never a read past
// the record.
TEST_F(ScanTest, AMethodOfAFieldOutsideItsRecordIsReportedNotRun) {
    const dbFieldDescriptor* when = items.findFieldByName("when");
    ASSERT_NE(when, nullptr);
    dbRecord* victim = db.storedRecord(stored[5].oid);
    const uint32_t size = victim->size;
    victim->size = uint32_t(when->storedOffset) + 4;  // half the stamp inside
    for (const char* text : {"when.stamp >= 0", "when.year = 2024", "i1 <> 99 and when.month = 2"}) {
        dbQuery q;
        q = text;
        dbCursor<Item> c;
        c.selectByQuery(q);
        ASSERT_TRUE(c.selectError().has_value()) << text;
        EXPECT_EQ(c.selectError()->getErrCode(), dbAccessToDeletedObject) << text;
        db.rollback();
    }
    victim = db.storedRecord(stored[5].oid);
    victim->size = size;
    size_t direct = 0;
    EXPECT_EQ(select({"when.year = 2024"}, direct),
              expected([](const Stored& s) { return s.year() == 2024; }));
}

TEST_F(ScanTest, LimitStopsAtItsCountInRowOrder) {
    size_t direct = 0;
    const auto neg = [](const Stored& s) { return s.i4 < 0; };
    EXPECT_EQ(select({"i4 < 0 limit 3"}, direct), expected(neg, 3));
    EXPECT_EQ(select({"i4 < 0 limit 1"}, direct), expected(neg, 1));
    EXPECT_EQ(select({"i4 = 12345 limit 1"}, direct), std::vector<oid_t>{});
}

}  // namespace
