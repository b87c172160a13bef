// The voucher list without a window: the query (range, number, remark, sorts, limits), the rows it gives,
// the closing rule, the removal of selected vouchers with their pictures, and the journal's rows.
#include "voucher_list.h"

#include <gtest/gtest.h>

#include <QFile>

#include "amount.h"
#include "books_file.h"
#include "books_fixture.h"
#include "common/temp_dir.h"
#include "support/form_testing.h"

using namespace orvex;
using namespace voucherlist;

namespace {

// Accounts shared by the books below. voucher() posts to 1111 and 2110; 4110 serves the vouchers
// written out with three lines.
const std::vector<bookgen::SmallAccount> kAccounts = {
    {1111, u"現金"}, {2110, u"應付帳款"}, {4110, u"銷貨收入"}};

// Books written by hand into a file of their own, with the pictures folder beside it.
class ListBooks {
  public:
    // The file is opened inside dir, so dir must be declared before file: members are built in
    // declaration order and destroyed in reverse, which closes the books before their folder
    // object goes.
    explicit ListBooks(const bookgen::SmallBooks& books) : file(dir / "books.orv") {
        bookgen::writeSmallBooks(file.db(), books, dir / "images");
    }
    QString folder() const { return QString::fromStdString(dir.path()); }

    orvex::testing::TempDir dir;
    bookgen::BooksFile file;
};

// Builds a balanced voucher of two lines: the amount on 1111 and its negative on 2110, so the
// default gives 10 and -10. A positive amount is a debit and a negative one a credit, as the
// journal test shows.
bookgen::SmallVoucher voucher(int32_t id, const char* date, const char16_t* remark, double amount = 10) {
    return {id, date, remark, {{1111, amount, u"借"}, {2110, -amount, u"貸"}}};
}

// A filter wide enough for the dates used here. listCount has to be filled in, because an empty
// count is refused as BadField::ListCount; tests change single fields from this base.
Filter everything() {
    Filter f;
    f.from = orvexTDateTime(2000, 1, 1, 0, 0, 0);
    f.to = orvexTDateTime(2099, 12, 31, 23, 59, 0);
    f.listCount = "1000";
    return f;
}

// Reads the voucher number from column 1 of the rows and keeps their order, so one comparison
// checks both the selection and the sort.
std::vector<int32_t> numbers(const QueryResult& r) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < r.rows->size(); i++) out.push_back((*r.rows)[i][1].toInt());
    return out;
}

// Sets the global DecimalPlaces to 2 for a test that compares amount texts, and puts the former
// value back on leaving the scope, also when an ASSERT returns early. Without it "100.00" would
// depend on whatever value was set before.
class DecimalsScope {
  public:
    DecimalsScope() : saved_(DecimalPlaces) { DecimalPlaces = 2; }
    ~DecimalsScope() { DecimalPlaces = saved_; }

  private:
    int saved_;
};

// Vouchers 7 and 8 share a stamp; the remarks hold "三" at the start, in the middle and at the end.
bookgen::SmallBooks smallList() {
    bookgen::SmallBooks b;
    b.accounts = kAccounts;
    // Number order and date order differ on purpose: 10 has the earliest date. Voucher 7 splits
    // its credit into 40 and 60, so its debit total of 100 comes from one line and is matched by
    // two.
    b.vouchers = {
        {7, "2024/03/05 10:00", u"房租三月", {{1111, 100, u""}, {2110, -40, u""}, {4110, -60, u""}}},
        voucher(8, "2024/03/05 10:00", u"水電費"),
        voucher(9, "2024/03/06 00:00", u"三月薪資"),
        voucher(10, "2024/02/01 00:00", u"辦公用品三")};
    return b;
}

}  // namespace

// Runs a table of filter changes over the four small vouchers and compares the numbers in order,
// then checks the cells of a single row.
TEST(VoucherListQuery, FiltersSortsAndRows) {
    DecimalsScope decimals;
    ListBooks books(smallList());
    KeepPictures pictures;
    VoucherList list(books.file.db(), pictures);

    struct Case {
        const char* name;
        std::function<void(Filter&)> change;
        std::vector<int32_t> expected;
    };
    // By date the list runs 10, 8, 7, 9. Turning the date order round gives 9, 8, 7, 10: 8 stays
    // before 7, as the tie on the number does not turn. The limit counts matches, not vouchers
    // read: with "三" and limit 3 the result is 10, 7, 9, whereas cutting first to 10, 8, 7 would
    // lose 9.
    const std::vector<Case> cases = {
        {"date ascending, equal stamps highest number first", [](Filter&) {}, {10, 8, 7, 9}},
        {"date descending", [](Filter& f) { f.orderMethod = 1; }, {9, 8, 7, 10}},
        {"number ascending", [](Filter& f) { f.sortBy = 1; }, {7, 8, 9, 10}},
        {"number descending", [](Filter& f) { f.sortBy = 1, f.orderMethod = 1; }, {10, 9, 8, 7}},
        {"remark ascending", [](Filter& f) { f.sortBy = 2; }, {9, 7, 8, 10}},
        {"remark descending", [](Filter& f) { f.sortBy = 2, f.orderMethod = 1; }, {10, 8, 7, 9}},
        {"remark at start, middle and end", [](Filter& f) { f.remark = "三"; }, {10, 7, 9}},
        {"typed % is a wildcard", [](Filter& f) { f.remark = "房%月"; }, {7}},
        {"typed _ is a wildcard", [](Filter& f) { f.remark = "水_費"; }, {8}},
        {"range of one day",
         [](Filter& f) {
             // Both 10:00 vouchers of 5 March fall inside; number 9, stamped 00:00 on the 6th,
             // lies one minute past the end and must stay out.
             f.from = orvexTDateTime(2024, 3, 5, 0, 0, 0);
             f.to = orvexTDateTime(2024, 3, 5, 23, 59, 0);
         },
         {8, 7}},
        {"a number ignores range and remark",
         [](Filter& f) {
             // Voucher 10 is dated February 2024 and its remark has no "房", so either of the other
             // two conditions would drop it. It is still listed, which shows that the number alone
             // decides.
             f.number = "10";
             f.remark = "房";
             f.from = f.to = orvexTDateTime(2030, 1, 1, 0, 0, 0);
         },
         {10}},
        {"an unused number lists nothing", [](Filter& f) { f.number = "99"; }, {}},
        {"limit 2 cuts inside equal stamps", [](Filter& f) { f.listCount = "2"; }, {10, 8}},
        {"limit 2 descending", [](Filter& f) { f.listCount = "2", f.orderMethod = 1; }, {9, 8}},
        {"limit 3 with remark", [](Filter& f) { f.listCount = "3", f.remark = "三"; }, {10, 7, 9}},
    };
    for (const Case& c : cases) {
        // A fresh filter for the case, so that a change made by one entry cannot leak into the
        // next.
        Filter f = everything();
        c.change(f);
        const QueryResult r = list.query(f);
        EXPECT_EQ(r.badField, BadField::None) << c.name;
        EXPECT_EQ(numbers(r), c.expected) << c.name;
    }

    // The row of voucher 7: date, number, remark, its debit total, its object id.
    Filter f = everything();
    f.number = "7";
    const QueryResult r = list.query(f);
    // An ASSERT, since the lines below index row 0 and must not run on an empty result.
    ASSERT_EQ(r.rows->size(), 1u);
    EXPECT_EQ((*r.rows)[0][0], "2024/03/05");
    EXPECT_EQ((*r.rows)[0][2], "房租三月");
    EXPECT_EQ((*r.rows)[0][3], "100.00");
    // Column 4 carries the object id as text. Turned back into a number, it must lead list.voucher
    // to the same voucher; the removal and print tests rely on this column too.
    EXPECT_EQ(list.voucher((*r.rows)[0][4].toUInt()).number, 7);
}

TEST(VoucherListQuery, FieldsThatAreNoIntegersAreNamed) {
    ListBooks books(smallList());
    KeepPictures pictures;
    VoucherList list(books.file.db(), pictures);
    // An empty number is accepted and means no number filter, but an empty count is an error, as
    // the last pair shows. "1x" and "7.5" check that a leading integer is not enough.
    for (auto [number, count, bad] :
         {std::tuple{"abc", "10", BadField::Number}, std::tuple{"", "1x", BadField::ListCount},
          std::tuple{"7.5", "10", BadField::Number}, std::tuple{"", "", BadField::ListCount}}) {
        Filter f = everything();
        f.number = number;
        f.listCount = count;
        const QueryResult r = list.query(f);
        EXPECT_EQ(r.badField, bad) << number << " / " << count;
        // The rows pointer is dereferenced after a refused field as well: a failed query must
        // still hand back an empty row set, not null.
        EXPECT_TRUE(r.rows->empty());
    }
}

TEST(VoucherListQuery, LimitCutsTheListButTheFirstMatchAlwaysShows) {
    bookgen::SmallBooks b;
    b.accounts = kAccounts;
    for (int i = 1; i <= 1500; i++) {
        // Days stay within 1 to 28, so the date is valid in whichever month it lands. The parts
        // are written without leading zeros, while the listed date is expected as "2024/01/01".
        const std::string date =
            "2024/" + std::to_string(1 + i % 12) + "/" + std::to_string(1 + i % 28) + " 00:00";
        b.vouchers.push_back(voucher(i, date.c_str(), u"批次"));
    }
    ListBooks books(b);
    KeepPictures pictures;
    VoucherList list(books.file.db(), pictures);
    Filter f = everything();
    // Limits of 0 and -5 still give one row, and 5000 gives the 1500 that exist. The first row is
    // the same for the four limits: 1 January needs i divisible by both 12 and 28, thus by 84, and
    // the highest such number up to 1500 is 17 * 84 = 1428.
    for (auto [limit, rows] :
         {std::pair{"1000", 1000u}, std::pair{"0", 1u}, std::pair{"-5", 1u}, std::pair{"5000", 1500u}}) {
        f.listCount = limit;
        const QueryResult r = list.query(f);
        ASSERT_EQ(r.rows->size(), rows) << limit;
        // The first of the date order: 1 January, the highest number of that day.
        EXPECT_EQ((*r.rows)[0][0], "2024/01/01") << limit;
        EXPECT_EQ((*r.rows)[0][1], "1428") << limit;
    }
}

// A long query reports the vouchers it has read against those it may list, in date order and in number
// order; a cancel at a report gives no rows and says so, and the next query lists them all.
TEST(VoucherListQuery, ALongQueryReportsItsStepsAndACancelListsNothing) {
    bookgen::SmallBooks b;
    b.accounts = kAccounts;
    for (int i = 1; i <= 2500; i++) {
        const std::string date = "2024/" + std::to_string(1 + i % 12) + "/" + std::to_string(1 + i % 28) + " 09:00";
        b.vouchers.push_back(voucher(i, date.c_str(), u"批次"));
    }
    ListBooks books(b);
    KeepPictures pictures;
    VoucherList list(books.file.db(), pictures);
    for (int sortBy : {0, 1}) {
        Filter f = everything();
        f.listCount = "5000";
        f.sortBy = sortBy;
        std::vector<std::pair<int64_t, int64_t>> reports;
        // The expected reports come after 1024 and 2048 vouchers; the next step, 3072, is beyond
        // 2500, so there are two. The total is the 2500 stored vouchers, not the larger limit of
        // 5000.
        const QueryResult all = list.query(f, [&](int64_t done, int64_t total) {
            reports.emplace_back(done, total);
            return true;
        });
        EXPECT_FALSE(all.cancelled);
        EXPECT_EQ(all.rows->size(), 2500u) << sortBy;
        ASSERT_EQ(reports.size(), 2u) << sortBy;
        EXPECT_EQ(reports[0], (std::pair<int64_t, int64_t>{1024, 2500})) << sortBy;
        EXPECT_EQ(reports[1], (std::pair<int64_t, int64_t>{2048, 2500})) << sortBy;
        int asked = 0;
        // The callback returns true at the first report (1 < 2) and false at the second (2 < 2),
        // so the query is stopped at 2048. asked staying at 2 shows that no further report follows
        // the refusal, and the rows already read are not handed out.
        const QueryResult stopped = list.query(f, [&](int64_t, int64_t) { return ++asked < 2; });
        EXPECT_TRUE(stopped.cancelled) << sortBy;
        EXPECT_TRUE(stopped.rows->empty()) << sortBy;
        EXPECT_EQ(asked, 2) << sortBy;
        EXPECT_EQ(list.query(f).rows->size(), 2500u) << sortBy;
    }
}

// The date order of a range against the same order worked out here, over books whose dates crowd in places
// (ten vouchers on each stamp of one morning), spread thin in others (a year of single days) and leave a gap of
// years before a few late ones; the numbers do not follow the dates. Every limit, both orders, ranges that
// cut the crowd, hold nothing or are turned round, with and without a remark.
TEST(VoucherListQuery, DateOrderOfARangeIsExactForEveryLimit) {
    // What the test knows of a stored voucher. stamp is parsed from the same date text that goes
    // into the books, so the expected order can be worked out without asking the list.
    struct Stored {
        int32_t id;
        std::string date;
        double stamp;
        bool marked;  // remark "甲..." rather than "乙..."
    };
    std::vector<Stored> stored;
    const auto add = [&](const std::string& date) {
        const int i = static_cast<int>(stored.size());
        // 7919 shares no factor with 1000, so the numbers are distinct for fewer than 1000
        // vouchers, and 605 are added. They jump about: i = 0, 1, 2 give 1, 920, 839. Every third
        // voucher is marked.
        stored.push_back({(i * 7919) % 1000 + 1, date, parseDateTime(date).stamp, i % 3 == 0});
    };
    char text[32];
    // 40 minutes with ten vouchers each make the crowd of 400, from 10:00 to 10:39.
    for (int minute = 0; minute < 40; minute++) {
        for (int k = 0; k < 10; k++) {
            std::snprintf(text, sizeof text, "2024/03/05 10:%02d", minute);
            add(text);
        }
    }
    for (int day = 0; day < 200; day++) {
        // Each run of 28 days moves on one month: day 0 is 2023/01/01, day 28 is 2023/02/01 and
        // the last, day 199, is 2023/08/04. No date repeats.
        std::snprintf(text, sizeof text, "2023/%02d/%02d 09:30", 1 + day / 28 % 12, 1 + day % 28);
        add(text);
    }
    for (int k = 0; k < 5; k++) add("2030/07/0" + std::to_string(1 + k) + " 08:00");

    bookgen::SmallBooks b;
    b.accounts = kAccounts;
    for (const Stored& v : stored)
        b.vouchers.push_back(voucher(v.id, v.date.c_str(), v.marked ? u"甲批" : u"乙批"));
    ListBooks books(b);
    KeepPictures pictures;
    VoucherList list(books.file.db(), pictures);

    struct Range {
        const char* name;
        const char* from;
        const char* to;
    };
    // Without a remark or a limit these ranges hold 605, 160 (16 minutes of ten), 170 (60 single
    // days and 11 minutes of ten), 5, 0 and 0 vouchers. The last has its start after its end, so
    // no stamp can satisfy both bounds.
    const std::vector<Range> ranges = {
        {"everything", "2000/01/01 00:00", "2099/12/31 23:59"},
        {"inside the crowd", "2024/03/05 10:05", "2024/03/05 10:20"},
        {"thin days into the crowd", "2023/06/01 00:00", "2024/03/05 10:10"},
        {"the gap and the late ones", "2024/03/06 00:00", "2031/01/01 00:00"},
        {"nothing stored", "2025/01/01 00:00", "2026/01/01 00:00"},
        {"turned round", "2024/03/05 10:30", "2024/03/05 10:00"},
    };
    for (const Range& range : ranges) {
        // The limits fall before, on and just after a full stamp of ten (7, 10, 11), around the
        // crowd of 400, on the total of 605 and far above it.
        for (const int limit : {1, 7, 10, 11, 95, 399, 400, 605, 5000}) {
            for (const bool descending : {false, true}) {
                for (const bool remark : {false, true}) {
                    Filter f;
                    f.from = parseDateTime(range.from);
                    f.to = parseDateTime(range.to);
                    f.orderMethod = descending ? 1 : 0;
                    f.listCount = QString::number(limit);
                    if (remark) f.remark = "甲";

                    // Pointers into stored stay valid because nothing is added to it any more.
                    // Both ends of the range count as inside.
                    std::vector<const Stored*> expected;
                    for (const Stored& v : stored) {
                        if (v.stamp >= f.from.stamp && v.stamp <= f.to.stamp && (!remark || v.marked))
                            expected.push_back(&v);
                    }
                    // Only the stamp comparison turns with the direction; equal stamps put the
                    // higher number first both ways. As the numbers are distinct, no two entries
                    // tie and the result is fully determined, though std::sort is not stable.
                    std::sort(expected.begin(), expected.end(), [&](const Stored* x, const Stored* y) {
                        if (x->stamp != y->stamp) return descending ? x->stamp > y->stamp : x->stamp < y->stamp;
                        return x->id > y->id;
                    });
                    // The cut comes after sorting, so it keeps the first entries of the requested
                    // order. The size check matters: resizing a shorter vector would pad it with
                    // null pointers, which the loop below would dereference.
                    if (expected.size() > static_cast<size_t>(limit)) expected.resize(static_cast<size_t>(limit));

                    const QueryResult r = list.query(f);
                    const std::string what = std::string(range.name) + ", limit " + std::to_string(limit) +
                                             (descending ? ", descending" : ", ascending") +
                                             (remark ? ", remark" : "");
                    // Stops the test on a differing size, since the loop indexes the rows by the
                    // expected count.
                    ASSERT_EQ(r.rows->size(), expected.size()) << what;
                    for (size_t i = 0; i < expected.size(); i++) {
                        EXPECT_EQ((*r.rows)[i][1].toInt(), expected[i]->id) << what << ", row " << i;
                        EXPECT_EQ((*r.rows)[i][0].toStdString(), expected[i]->date.substr(0, 10)) << what << ", row " << i;
                    }
                }
            }
        }
    }
}

// Checks the rule first on bare stamps, then through refusal() on stored vouchers. The closing
// instant itself counts as closed, and one minute later is open.
TEST(VoucherListRules, AClosingCoversEveryVoucherAtOrBeforeItsInstant) {
    const orvexTDateTime closing = parseDateTime("2024/03/31 23:59");
    struct Case {
        const char* stamp;
        bool closed;
    };
    for (const Case& c :
         {Case{"2024/03/31 12:00", true}, Case{"2024/03/31 23:59", true}, Case{"2024/03/31 23:58", true},
          Case{"2024/04/01 00:00", false}, Case{"2023/01/01", true}})
        EXPECT_EQ(isClosed(parseDateTime(c.stamp), closing), c.closed) << c.stamp;
    // With no closing given, even a very old voucher is open.
    EXPECT_FALSE(isClosed(parseDateTime("2000/01/01"), std::nullopt));

    bookgen::SmallBooks b;
    b.accounts = kAccounts;
    b.vouchers = {voucher(1, "2024/03/31 12:00", u"a"), voucher(2, "2024/03/31 23:59", u"b"),
                  voucher(3, "2024/04/01 00:00", u"c"), voucher(4, "2024/04/02 00:00", u"d")};
    // Index 3 is voucher 4. It is dated after the closing, so its refusal can come only from its
    // type.
    b.vouchers[3].type = 1;
    // The closing is stored as a day without a time, yet voucher 2 at 23:59 on that day is
    // expected to be closed: the closing reaches to the end of its day.
    b.closings = {{"2024/03/31", {}}};
    ListBooks books(b);
    KeepPictures pictures;
    VoucherList list(books.file.db(), pictures);
    Filter f = everything();
    // Sorting by number puts voucher i + 1 in row i, which lets the expected refusals be matched
    // by index.
    f.sortBy = 1;
    const QueryResult r = list.query(f);
    ASSERT_EQ(r.rows->size(), 4u);
    const Refusal expected[] = {Refusal::Closed, Refusal::Closed, Refusal::None, Refusal::NotOrdinary};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(VoucherList::refusal(list.voucher((*r.rows)[i][4].toUInt())), expected[i])
            << (*r.rows)[i][1].toStdString();
}

TEST(VoucherListRemove, StopsAtTheFirstRefusedVoucherAndDropsOnlyRemovedPictures) {
    bookgen::SmallBooks b;
    b.accounts = kAccounts;
    for (int i = 1; i <= 8; i++) {
        // Number 5 falls in February, before the March closing; the others are in May and open. So
        // 5 is refused for its date and 7 for its type.
        b.vouchers.push_back(voucher(i, i == 5 ? "2024/02/10 00:00" : "2024/05/10 00:00", u"v"));
        b.vouchers.back().picture = true;
    }
    b.vouchers[6].type = 1;  // number 7: a kind the list does not remove
    b.closings = {{"2024/03/31", {}}};
    ListBooks books(b);
    PictureFiles pictures(books.folder());
    VoucherList list(books.file.db(), pictures);
    Filter f = everything();
    f.sortBy = 1;
    const QueryResult before = list.query(f);
    std::vector<oid_t> rows3to7;
    // Rows are counted from 1 here, hence the row - 1. In number order row n holds voucher n, so
    // the ids are those of vouchers 3 to 7.
    for (int row = 3; row <= 7; row++)
        rows3to7.push_back((*before.rows)[static_cast<size_t>(row - 1)][4].toUInt());

    // The ids are taken in the order given: 3 and 4 go, 5 is closed and ends the run. 6 stays
    // although it could be removed by itself, and there is no rollback of 3 and 4.
    const RemoveResult removed = list.remove(rows3to7);
    EXPECT_EQ(removed.removed, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(removed.refusal, Refusal::Closed);
    EXPECT_EQ(removed.refusedNumber, 5);
    // Pictures must follow the vouchers: gone for 3 and 4, still there for the refused 5 and for
    // those after it.
    for (int n = 1; n <= 8; n++) EXPECT_EQ(QFile::exists(pictures.pathOf(n)), n != 3 && n != 4) << n;

    // The removal was committed: the books read again hold the rest.
    books.file.reopen();
    EXPECT_EQ(numbers(list.query(f)), (std::vector<int32_t>{1, 2, 5, 6, 7, 8}));

    // A voucher of another kind stops a removal too; the ones before it go.
    const QueryResult now = list.query(f);
    // The rows have moved up, so indexes 3, 4 and 5 are now vouchers 6, 7 and 8. 6 is removed, 7
    // stops the run and 8 is left untouched.
    const RemoveResult second =
        list.remove({(*now.rows)[3][4].toUInt(), (*now.rows)[4][4].toUInt(), (*now.rows)[5][4].toUInt()});
    EXPECT_EQ(second.removed, (std::vector<int32_t>{6}));
    EXPECT_EQ(second.refusal, Refusal::NotOrdinary);
    EXPECT_EQ(second.refusedNumber, 7);
    EXPECT_EQ(numbers(list.query(f)), (std::vector<int32_t>{1, 2, 5, 7, 8}));
}

TEST(VoucherListPrint, RulesOfDashesAndDates) {
    struct Case {
        double width, dash;
        int count;
    };
    // The expected counts agree with the whole dashes that fit, less three, and at least one: 80 /
    // 8 gives 10 and so 7, 100 / 7 gives 14 and so 11, 31 / 8 gives 3 and so 1. A zero width or a
    // zero dash also yields 1.
    for (const Case& c :
         {Case{80, 8, 7}, Case{100, 7, 11}, Case{31, 8, 1}, Case{8, 8, 1}, Case{0, 8, 1}, Case{80, 0, 1}})
        EXPECT_EQ(dashCount(c.width, c.dash), c.count) << c.width << " / " << c.dash;
    // The day comes first, and both parts keep their leading zero.
    EXPECT_EQ(dayMonthText(orvexTDateTime(2024, 3, 5, 0, 0, 0)), "05/03");
    EXPECT_EQ(dayMonthText(orvexTDateTime(2024, 12, 31, 23, 59, 0)), "31/12");
}

TEST(VoucherListPrint, JournalBlocksOfBothLayouts) {
    DecimalsScope decimals;
    bookgen::SmallBooks b;
    b.accounts = kAccounts;
    b.vouchers = {
        {1, "2024/03/05 00:00", u"三行", {{1111, 100, u"甲"}, {2110, -40, u"乙"}, {4110, -60, u"丙"}}},
        voucher(2, "2024/03/06 00:00", u"兩行", 25)};
    ListBooks books(b);
    KeepPictures pictures;
    VoucherList list(books.file.db(), pictures);
    Filter f = everything();
    f.sortBy = 1;
    const QueryResult r = list.query(f);
    const PrintedVoucher three = printedVoucher((*r.rows)[0][4].toUInt());
    const PrintedVoucher two = printedVoucher((*r.rows)[1][4].toUInt());

    const PortraitTexts texts{"N:", "R: ", "D:", Cells(5, "--"), Cells(5, "=="), ""};
    // Starts with one row already present, as the blocks are appended behind what is there; the
    // first block therefore begins at index 1.
    std::vector<Cells> rows(1);
    appendPortrait(rows, three, texts);
    appendPortrait(rows, two, texts);
    // A block is a heading, a rule, its lines, a second rule and the totals: 4 + 3 = 7 rows for
    // the first and 4 + 2 = 6 for the second. One blank row stands between them, with none before
    // the first or after the last.
    ASSERT_EQ(rows.size(), 1u + 7 + 1 + 6);
    EXPECT_EQ(rows[1], (Cells{"N:", "1", "R: 三行", "D:", "2024/03/05"}));
    EXPECT_EQ(rows[2], Cells(5, "--"));
    EXPECT_EQ(rows[3], (Cells{"1111", "現金", "甲", "100.00", ""}));
    // The stored -60 appears without its sign in the credit cell, and the debit cell stays empty.
    EXPECT_EQ(rows[5], (Cells{"4110", "銷貨收入", "丙", "", "60.00"}));
    EXPECT_EQ(rows[6], Cells(5, "=="));
    // Debits and credits are summed apart: 100 on one side, 40 + 60 on the other.
    EXPECT_EQ(rows[7], (Cells{"", "", "", "100.00", "100.00"}));
    EXPECT_EQ(rows[8], Cells(5));
    EXPECT_EQ(rows[9][1], "2");

    std::vector<Cells> wide(1);
    appendLandscape(wide, three);
    appendLandscape(wide, two);
    // A copy with its lines taken out, so the case without lines needs no further voucher in the
    // books.
    PrintedVoucher empty = two;
    empty.lines.clear();
    appendLandscape(wide, empty);
    // This layout has no rules or totals: three line rows, a blank, two line rows, a blank, and
    // one row for the voucher without lines.
    ASSERT_EQ(wide.size(), 1u + 3 + 1 + 2 + 1 + 1);
    EXPECT_EQ(wide[1], (Cells{"1", "05/03", "三行", "1111", "現金", "甲", "100.00", ""}));
    // Number, date and remark stand only on a voucher's first row; its later rows leave those
    // three cells empty.
    EXPECT_EQ(wide[2], (Cells{"", "", "", "2110", "應付帳款", "乙", "", "40.00"}));
    EXPECT_EQ(wide[4], Cells(8));
    // A voucher without lines: its heading with empty line cells.
    EXPECT_EQ(wide[8], (Cells{"2", "06/03", "兩行", "", "", "", "", ""}));
}
