// The voucher numbers the open books keep: after every way the program stores, removes or renumbers
// vouchers, after a transaction rolled back, after a header stored on a path that does not report it, and
// after another process committed, the save's "number in use" check and the voucher list's refill by one
// number answer as the stored headers do.
#include "voucher_numbers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <chrono>
#include <functional>

#include "ledger_inquiry.h"
#include "support/voucher_books.h"
#include "voucher_list.h"

using namespace orvex;

namespace {

const orvexTDateTime may10(2024, 5, 10, 0, 0, 0);
const orvexTDateTime may11(2024, 5, 11, 0, 0, 0);

std::vector<VoucherRow> twoLines() {
    return {{QStringLiteral("1111"), {}, {}, QStringLiteral("100"), {}},
            {QStringLiteral("2110"), {}, {}, {}, QStringLiteral("100")}};
}

// How many stored headers are numbered `number`, read by a scan of every header.
int scannedCount(int32_t number) {
    dbCursor<GeneralLedger> g;
    dbQuery q;
    q = "id=", number;
    return g.selectByQuery(q);
}

class VoucherNumbersTest : public ::testing::Test {
  protected:
    VoucherNumbersTest() {
        books.addSettings(2);
        books.addVoucher(7, may10, {{1111, 5}, {2110, -5}});
        books.addVoucher(8, may11, {{1112, 7}, {2110, -7}});
    }

    // Saves a new voucher (or corrects `edited`) and commits a stored one; the refusal's text or "stored".
    QString save(int32_t number, const orvexTDateTime& date = may10, dbReference<GeneralLedger> edited = {}) {
        VoucherSaveService service(books.db(), pictures);
        const SaveOutcome o = service.save(voucherEntry(QString::number(number), date, "10:00", twoLines()), edited);
        if (!o.stored()) return o.refusal->defaultText;
        books.db().commit();
        return "stored";
    }
    // The numbers of the rows the voucher list shows for one typed number.
    std::vector<QString> listed(int32_t number) {
        voucherlist::VoucherList list(books.db(), pictures);
        voucherlist::Filter f;
        f.from = orvexTDateTime(2000, 1, 1, 0, 0, 0);
        f.to = orvexTDateTime(2099, 12, 31, 23, 59, 0);
        f.listCount = "1000";
        f.number = QString::number(number);
        std::vector<QString> out;
        const auto rows = list.query(f).rows;
        for (size_t i = 0; i < rows->size(); i++) out.push_back((*rows)[i][0] + " " + (*rows)[i][1]);
        return out;
    }
    dbReference<GeneralLedger> header(int32_t number) {
        dbCursor<GeneralLedger> g;
        dbQuery q;
        q = "id=", number;
        return g.selectByQuery(q) > 0 ? g.currentRef() : dbReference<GeneralLedger>();
    }
    // Another process changes a header and commits while this one keeps the file open.
    void peer(const QStringList& change) {
        QProcess p;
        p.start(LEDGER_VOUCHER_PEER,
                QStringList{QString::fromStdString(books.db().databaseName), QString::fromStdString(books.path())} +
                    change);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    // Every number of `numbers` answers as a scan of the headers does, in the save and in the list.
    void expectAnswersAsTheHeaders(const std::vector<int32_t>& numbers, const char* after) {
        for (const int32_t n : numbers) {
            const int stored = scannedCount(n);
            books.db().commit();
            EXPECT_EQ(VoucherNumbers::of(books.db()).inUse(n), stored > 0) << after << ": number " << n;
            books.db().commit();
            EXPECT_EQ(static_cast<int>(listed(n).size()), stored) << after << ": list of number " << n;
        }
    }

    QString images() const { return QString::fromStdString(books.path()) + "-images"; }

    ChartBooks books;
    KeepPictures pictures;
};

const QString inUse = QString::fromUtf8("總帳編號已存在.");

}  // namespace

// Each change made through the program, then the answers for the numbers it touched; the set is built once
// for all of them, so none of these changes is left to a rebuild.
TEST_F(VoucherNumbersTest, ChangesOfThisProcessKeepTheSetCurrentWithoutARebuild) {
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<int32_t> numbers;
    };
    const std::vector<Case> cases = {
        {"a new voucher", [&] { EXPECT_EQ(save(9), "stored"); }, {9, 10}},
        {"a used number", [&] { EXPECT_EQ(save(9, may11), inUse); }, {9}},
        {"a correction to a new number", [&] { EXPECT_EQ(save(12, may11, header(9)), "stored"); }, {9, 12}},
        {"a correction keeping its number", [&] { EXPECT_EQ(save(12, may10, header(12)), "stored"); }, {12}},
        {"a deletion from the ledger inquiry",
         [&] { EXPECT_TRUE(LedgerInquiry(books.db()).deleteVoucher(12, images())); }, {12}},
        {"the freed number again", [&] { EXPECT_EQ(save(12, may11), "stored"); }, {12}},
        {"a removal from the voucher list",
         [&] {
             voucherlist::VoucherList list(books.db(), pictures);
             EXPECT_EQ(list.remove({header(12).getOid()}).removed, std::vector<int32_t>{12});
         },
         {12}},
        {"two vouchers swap numbers and dates",
         [&] { EXPECT_EQ(LedgerInquiry(books.db()).moveVoucher(7, 8, images()), std::nullopt); },
         {7, 8}},
    };
    EXPECT_EQ(save(7), inUse) << "the stored books are seen on first use";
    const int builds = VoucherNumbers::of(books.db()).builds();
    for (const Case& c : cases) {
        c.change();
        expectAnswersAsTheHeaders(c.numbers, c.what);
    }
    EXPECT_EQ(VoucherNumbers::of(books.db()).builds(), builds);
    EXPECT_EQ(listed(7), std::vector<QString>{"2024/05/10 7"}) << "the swap keeps each number's date";
    EXPECT_EQ(listed(8), std::vector<QString>{"2024/05/11 8"});
}

// A header that came without a report here, and reports of changes that a rollback took back.
TEST_F(VoucherNumbersTest, UnreportedHeadersAndRollbacksAreSeen) {
    EXPECT_EQ(save(9), "stored");
    books.addVoucher(20, may11, {{1111, 1}, {2110, -1}});  // straight through the engine
    EXPECT_EQ(save(20), inUse);

    // A correction refused after it removed its voucher: the voucher is back, and so is its number.
    EXPECT_EQ(save(8, may10, header(9)), inUse);
    books.db().commit();
    EXPECT_EQ(save(9), inUse);

    // A save that stored its header and was rolled back by its caller leaves the number free.
    {
        VoucherSaveService service(books.db(), pictures);
        ASSERT_TRUE(service.save(voucherEntry("30", may10, "10:00", twoLines()), {}).stored());
        books.db().rollback();
    }
    expectAnswersAsTheHeaders({7, 8, 9, 20, 30}, "after the rollback");
    EXPECT_EQ(save(30), "stored");
}

// Headers stored and reported far past the additions that wait unsorted: through their merges into the middle
// and the rewrite of the whole set, on books large enough that the middle stays apart for a while, every
// number answers as the headers do and the set is never built again.
TEST_F(VoucherNumbersTest, ManyStoresAnswerThroughEveryMerge) {
    const std::u16string remark = u"批次";
    const auto store = [&](int32_t number, int minute) {
        GeneralLedger h;
        h.id = number;
        h.transDate = orvexTDateTime(may10.stamp + minute / 1440.0);
        h.remark = const_cast<char16_t*>(remark.c_str());
        h.type = 0;
        insertRecord(h);
        return h.transDate;
    };
    // 9,000 headers of even numbers (without lines), each of its own minute.
    for (int n = 0; n < 9000; n++) store(100000 + 2 * n, n);
    books.db().commit();
    VoucherNumbers& numbers = VoucherNumbers::of(books.db());
    EXPECT_FALSE(numbers.inUse(100001));
    books.db().commit();
    const int builds = numbers.builds();

    // 1,600 odd numbers among them, reported as the program's paths report theirs, committed 200 at a time.
    std::vector<int32_t> stored;
    for (int k = 0; k < 1600; k++) {
        const int32_t number = 100001 + 2 * (k * 37 % 9000);
        numbers.stored(number, store(number, 20000 + k));
        stored.push_back(number);
        if (stored.size() % 200 != 0) continue;
        books.db().commit();
        for (size_t i = stored.size() - 200; i < stored.size(); i++)
            ASSERT_TRUE(numbers.inUse(stored[i])) << "after " << stored.size() << ": " << stored[i];
        ASSERT_FALSE(numbers.inUse(100001 + 2 * (int32_t(stored.size()) * 37 % 9000))) << "after " << stored.size();
        books.db().commit();
    }
    for (const int32_t number : stored) EXPECT_TRUE(numbers.inUse(number)) << number;
    for (int n = 0; n < 9000; n += 7) EXPECT_TRUE(numbers.inUse(100000 + 2 * n)) << 100000 + 2 * n;
    for (const int32_t unused : {99999, 100003 + 2 * 8999, 118001}) EXPECT_FALSE(numbers.inUse(unused)) << unused;
    books.db().commit();
    EXPECT_EQ(numbers.builds(), builds);
}

// Another process renumbers a voucher and moves one to another date: the save and the list see both at once.
TEST_F(VoucherNumbersTest, ACommitOfAnotherProcessIsSeen) {
    EXPECT_EQ(save(9), "stored");
    EXPECT_EQ(save(15), "stored");

    peer({"renumber", "9", "40"});
    EXPECT_EQ(save(40), inUse);
    EXPECT_EQ(save(9), "stored") << "the old number is free";

    peer({"move", "15", QString::number(may11.stamp + 3)});
    EXPECT_EQ(save(15, may11), inUse);
    expectAnswersAsTheHeaders({7, 8, 9, 15, 40}, "after the other process");
    EXPECT_EQ(listed(15), std::vector<QString>{"2024/05/14 15"});
}

// The set made ahead in steps, a slice of dates each (a zero budget reads one slice a step): once the steps
// are done the lookups answer without a build of their own; a change between two steps, whichever way it
// comes, is in the answers afterwards. Each change lands on a date whose slice the steps have already read.
TEST_F(VoucherNumbersTest, TheSetMadeAheadInStepsAndChangesBetweenThem) {
    using Step = VoucherNumbers::Step;
    auto steps = [&](int most) {
        int n = 0;
        Step s = Step::More;
        while (n < most && (s = VoucherNumbers::of(books.db()).buildStep(std::chrono::milliseconds(0))) == Step::More)
            n++;
        return s == Step::More ? n : n + 1;
    };
    VoucherNumbers& numbers = VoucherNumbers::of(books.db());
    const int before = numbers.builds();
    const int all = steps(100000);
    ASSERT_GT(all, 2) << "the books span several slices";
    EXPECT_EQ(numbers.builds(), before + 1);
    expectAnswersAsTheHeaders({7, 8, 9}, "after the steps");
    EXPECT_EQ(numbers.builds(), before + 1) << "the lookups used the set the steps made";
    EXPECT_EQ(steps(1), 1) << "nothing left to do";

    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<int32_t> numbers;
    };
    const std::vector<Case> cases = {
        {"a save of this process", [&] { EXPECT_EQ(save(21), "stored"); }, {21}},
        {"a header stored straight through the engine",
         [&] { books.addVoucher(22, may10, {{1111, 1}, {2110, -1}}); }, {22}},
        {"a voucher deleted by this process",
         [&] {
             dbCursor<GeneralLedger> g;
             dbQuery q;
             int32_t wanted = 21;
             q = "id=", wanted;
             ASSERT_EQ(g.selectByQuery(q), 1);
             const dbReference<GeneralLedger> ref = g.currentRef();
             books.db().commit();
             dbCursor<GeneralLedger> w(dbCursorWritable);
             w.moveTo(ref);
             w.removeCurrent();
             numbers.removed();
             books.db().commit();
         },
         {21}},
        {"a renumbering by another process", [&] { peer({"renumber", "7", "40"}); }, {7, 40}},
        {"a rollback of a stored voucher",
         [&] {
             VoucherSaveService service(books.db(), pictures);
             ASSERT_TRUE(service.save(voucherEntry("23", may10, "10:00", twoLines()), {}).stored());
             books.db().rollback();
         },
         {23}},
    };
    for (const Case& c : cases) {
        // A new open of the same file starts the set again; the steps stop short of the last slice.
        books.reopen();
        steps(all - 1);
        c.change();
        steps(100000);
        expectAnswersAsTheHeaders(c.numbers, c.name);
        EXPECT_EQ(save(c.numbers.back()), scannedCount(c.numbers.back()) > 0 ? inUse : QString("stored")) << c.name;
        books.db().commit();
    }
}
