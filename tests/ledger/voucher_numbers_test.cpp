// The voucher numbers the open books keep: after every way the program stores, removes or renumbers
// vouchers, after a transaction rolled back, after a header stored on a path that does not report it, and
// after another process committed, the save's "number in use" check and the voucher list's refill by one
// number answer as the stored headers do.
#include "voucher_numbers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <chrono>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>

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

    // `count` headers without lines numbered from `first`, one a minute from `from`, stored straight through
    // the engine and committed.
    void storeHeaders(int32_t first, int count, const orvexTDateTime& from) {
        for (int n = 0; n < count; n++) {
            GeneralLedger h;
            h.id = first + n;
            h.transDate = orvexTDateTime(from.stamp + n / 1440.0);
            insertRecord(h);
        }
        books.db().commit();
    }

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
        {"a save refused after it stored its header",
         [&] {
             VoucherSaveService service(books.db(), pictures);
             const std::vector<VoucherRow> unknownAccount = {
                 {QStringLiteral("1111"), {}, {}, QStringLiteral("5"), {}},
                 {QStringLiteral("9999"), {}, {}, {}, QStringLiteral("5")}};
             const SaveOutcome o = service.save(voucherEntry("10", may10, "10:00", unknownAccount), {});
             ASSERT_FALSE(o.stored());
             EXPECT_EQ(o.refusal->defaultText, QString::fromUtf8("找不到第"));
         },
         {10}},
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

// A save rolled back after the set was read and a header stored straight through the engine leave the count
// of headers as it was: the set still sees the second header, whether a lookup read it whole first or the
// steps made it ahead (wholly before the two changes, or partly, the rest after them), and the save refuses
// its number again.
TEST_F(VoucherNumbersTest, ASaveRolledBackAndAHeaderStoredUnreportedDoNotCancelOut) {
    using Step = VoucherNumbers::Step;
    const auto steps = [&](int most) {
        for (int n = 0; n < most; n++)
            if (VoucherNumbers::of(books.db()).buildStep(std::chrono::milliseconds(0)) != Step::More) return;
    };
    struct Case {
        const char* how;
        std::function<void()> read;
    };
    const std::vector<Case> cases = {
        {"read whole by a lookup",
         [&] {
             EXPECT_FALSE(VoucherNumbers::of(books.db()).inUse(424242));
             books.db().commit();
         }},
        {"made ahead in steps", [&] { steps(100000); }},
        {"made ahead in steps, partly", [&] { steps(3); }},
    };
    int32_t k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        books.reopen();
        c.read();
        const int32_t rolledBack = 66666 + k, unreported = 77777 + k;
        k++;
        {
            VoucherSaveService service(books.db(), pictures);
            ASSERT_TRUE(
                service.save(voucherEntry(QString::number(rolledBack), may10, "10:00", twoLines()), {})
                    .stored());
            books.db().rollback();
        }
        books.addVoucher(unreported, may10, {{1111, 1}, {2110, -1}});
        steps(100000);
        EXPECT_TRUE(VoucherNumbers::of(books.db()).inUse(unreported));
        books.db().commit();
        EXPECT_EQ(save(unreported), inUse);
        EXPECT_EQ(scannedCount(unreported), 1);
        books.db().commit();
    }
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

// Steps part of the way, then a save: the save's check goes on from where the steps stand and takes the set,
// which the steps then find made; under a transaction of the caller that has changed nothing the steps read
// and leave it open, and under one that has changed something they wait.
TEST_F(VoucherNumbersTest, ASaveGoesOnFromTheStepsAndTheStepsReadInsideATransactionThatChangedNothing) {
    using Step = VoucherNumbers::Step;
    storeHeaders(600000, 1000, may11);
    books.reopen();
    VoucherNumbers& numbers = VoucherNumbers::of(books.db());
    const int builds = numbers.builds();
    ASSERT_EQ(numbers.buildStep(std::chrono::milliseconds(0)), Step::More);
    EXPECT_EQ(save(600999, may10), inUse) << "the last header of the chain, which the steps had not reached";
    EXPECT_EQ(save(7), inUse) << "a header the steps had read";
    EXPECT_EQ(save(31), "stored");
    EXPECT_EQ(numbers.builds(), builds + 1);
    EXPECT_EQ(numbers.buildStep(std::chrono::milliseconds(0)), Step::Done);

    // Steps inside the caller's transaction: it holds a select, which outlives them.
    books.reopen();
    dbCursor<AccCat> held;
    ASSERT_GT(held.selectAll(), 0);
    Step step;
    while ((step = numbers.buildStep(std::chrono::milliseconds(0))) == Step::More) {
    }
    EXPECT_EQ(step, Step::Done);
    EXPECT_EQ(numbers.builds(), builds + 2);
    EXPECT_GT(held.selectedCount(), 0) << "the steps ended the caller's transaction";
    books.db().commit();

    // A transaction that has stored something: the steps wait for its end.
    books.reopen();
    books.addSettings(2);  // committed: the set is to be read again for this open
    GeneralLedger h;
    h.id = 32;
    h.transDate = may10;
    insertRecord(h);
    EXPECT_EQ(numbers.buildStep(std::chrono::milliseconds(0)), Step::Busy);
    books.db().commit();
    EXPECT_NE(numbers.buildStep(std::chrono::milliseconds(0)), Step::Busy);
    books.db().commit();
}

// A lookup in a transaction that has removed a header, while the set is not read whole yet: the answer holds
// for that transaction, and once it is rolled back the header is seen again, whether the set is then read by
// a lookup or by the steps that were under way.
TEST_F(VoucherNumbersTest, ALookupAfterAChangeInItsTransactionKeepsNothingOfWhatItRead) {
    using Step = VoucherNumbers::Step;
    storeHeaders(700000, 1000, may11);
    for (const bool stepsFirst : {false, true}) {
        SCOPED_TRACE(stepsFirst ? "steps under way" : "no steps");
        books.reopen();
        VoucherNumbers& numbers = VoucherNumbers::of(books.db());
        if (stepsFirst) {
            ASSERT_EQ(numbers.buildStep(std::chrono::milliseconds(0)), Step::More);
        }
        const int builds = numbers.builds();
        // The correction of voucher 8 removes it first, then checks its number, then is refused.
        EXPECT_EQ(save(700500, may10, header(8)), inUse);
        EXPECT_EQ(numbers.builds(), builds) << "the lookup inside the correction took what it read";
        EXPECT_EQ(scannedCount(8), 1) << "the refusal rolled the removal back";
        books.db().commit();
        EXPECT_EQ(save(8), inUse);
        expectAnswersAsTheHeaders({7, 8, 700500}, "after the rollback");
        EXPECT_EQ(numbers.builds(), builds + 1);
    }
}

// The set read on another thread in pieces, each in a transaction of its own, then adopted: the lookups use
// it as it is; a header stored between two pieces is read by the pass, which started again; one stored after
// the pass makes the set drop it.
TEST_F(VoucherNumbersTest, APassReadOnAnotherThreadIsAdoptedWhileNothingChangedSince) {
    storeHeaders(800000, 300, may11);
    struct Case {
        const char* what;
        std::function<void()> between;  // after the pass's first piece
        std::function<void()> after;    // after the pass, before it is adopted
        bool adopted;
        int32_t stored;
    };
    int32_t next = 40;
    const auto direct = [&](int32_t number) {
        books.addVoucher(number, may10, {{1111, 1}, {2110, -1}});
    };
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, [] {}, true, 0},
        {"a header stored between two pieces", [&] { direct(next); }, [] {}, true, 1},
        {"a header stored after the pass", [] {}, [&] { direct(next); }, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        books.reopen();
        VoucherNumbers::Pass pass(books.db());
        bool more = true;
        int pieces = 0;
        std::thread reader([&] {
            more = pass.read(100);
            books.db().commit();
        });
        reader.join();
        c.between();
        reader = std::thread([&] {
            while (more) {
                more = pass.read(100);
                pieces++;
            }
            books.db().detachThread(3);
        });
        reader.join();
        EXPECT_GT(pieces, 2);
        c.after();
        VoucherNumbers& numbers = VoucherNumbers::of(books.db());
        const int builds = numbers.builds();
        numbers.adopt(std::move(pass));
        EXPECT_EQ(numbers.builds(), builds + (c.adopted ? 1 : 0));
        if (c.stored) {
            EXPECT_TRUE(numbers.inUse(next));
            next++;
        }
        EXPECT_TRUE(numbers.inUse(800299));
        EXPECT_FALSE(numbers.inUse(800300));
        books.db().commit();
        EXPECT_EQ(numbers.builds(), builds + 1) << "one reading of the set, the pass's or the lookup's";
    }
}

// The first lookup of an open with a long rest of headers to read (here any rest is long) reads it on several
// threads for its own number alone, over a chain whose order is not that of the dates it is cut by: it answers
// as a scan of the headers does, whether nothing was read yet, the steps are under way or a pass read part of
// the chain, and inside a transaction that stored a header; the second lookup of the open reads the set whole.
// A chain that runs in a circle is refused as the reading on one thread refuses it.
TEST_F(VoucherNumbersTest, AFirstLookupReadsALongRestOnSeveralThreadsForItsOwnNumber) {
    struct Threshold {
        Threshold() { VoucherNumbers::readInParallelFrom(1); }
        ~Threshold() { VoucherNumbers::readInParallelFrom(32768); }
    } threshold;
    // Numbers 500000 on, stamped in a shuffled order; 500100 twice, far apart in the chain.
    std::vector<int> days(3000);
    for (size_t k = 0; k < days.size(); k++) days[k] = int(k);
    std::shuffle(days.begin(), days.end(), std::mt19937(5));
    std::vector<oid_t> chain;
    for (size_t k = 0; k < days.size(); k++) {
        GeneralLedger h;
        h.id = k == 2500 ? 500100 : 500000 + int32_t(k);
        h.transDate = orvexTDateTime(may10.stamp + days[k] / 24.0);
        chain.push_back(insertRecord(h).getOid());
    }
    books.db().commit();
    const std::vector<int32_t> numbers = {7, 500000, 500100, 500999, 502999, 503000, 8};
    const bool parallel = std::thread::hardware_concurrency() >= 2;

    struct Moment {
        const char* what;
        std::function<void()> before;
    };
    const std::vector<Moment> moments = {
        {"nothing read yet", [] {}},
        {"the steps under way",
         [&] {
             VoucherNumbers& set = VoucherNumbers::of(books.db());
             for (int k = 0; k < 3; k++)
                 ASSERT_EQ(set.buildStep(std::chrono::milliseconds(0)), VoucherNumbers::Step::More);
         }},
        {"a pass read part of the chain",
         [&] {
             VoucherNumbers::Pass pass(books.db());
             std::thread reader([&] {
                 pass.read(1200);
                 books.db().detachThread(3);
             });
             reader.join();
             VoucherNumbers::of(books.db()).adopt(std::move(pass));
             books.db().commit();
         }},
    };
    for (const Moment& m : moments) {
        for (const int32_t n : numbers) {
            SCOPED_TRACE(std::string(m.what) + ", number " + std::to_string(n));
            const int stored = scannedCount(n);
            books.reopen();
            m.before();
            VoucherNumbers& set = VoucherNumbers::of(books.db());
            const int builds = set.builds(), reads = set.readsInParallel();
            EXPECT_EQ(static_cast<int>(set.headersNumbered(n).size()), stored);
            books.db().commit();
            EXPECT_EQ(set.builds(), builds) << "the first lookup read the set whole";
            if (parallel) EXPECT_EQ(set.readsInParallel(), reads + 1);
            EXPECT_EQ(static_cast<int>(set.headersNumbered(n).size()), stored);
            books.db().commit();
            EXPECT_EQ(set.builds(), builds + 1) << "the second lookup did not read the set whole";
        }
    }

    // Inside a transaction that stored a header.
    books.reopen();
    GeneralLedger h;
    h.id = 500100;
    h.transDate = may11;
    insertRecord(h);
    VoucherNumbers& set = VoucherNumbers::of(books.db());
    EXPECT_EQ(set.headersNumbered(500100).size(), 3u);
    EXPECT_EQ(set.headersNumbered(503001).size(), 0u);
    books.db().rollback();

    // The header two thirds along points back to the one at a third.
    books.reopen();
    auto* links = reinterpret_cast<dbRecord*>(const_cast<char*>(books.db().recordAt(chain[2000])));
    const oid_t kept = links->next;
    links->next = chain[1000];
    try {
        VoucherNumbers::of(books.db()).inUse(1);
        ADD_FAILURE() << "a chain in a circle was read";
    } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), dbAccessToDeletedObject);
        EXPECT_NE(std::string(e.what()).find("row chain longer than nRows"), std::string::npos) << e.what();
    }
    links->next = kept;
    books.db().rollback();
    EXPECT_TRUE(VoucherNumbers::of(books.db()).inUse(502999));
    books.db().commit();
}

// A pass stopped short (the start-up needs the books before it is through) is handed to the steps, which go
// on from where it stands: one step of a zero budget, a hundred or so headers, reads the rest.
TEST_F(VoucherNumbersTest, APassStoppedShortIsWhereTheStepsGoOn) {
    storeHeaders(900000, 300, may11);
    books.reopen();
    VoucherNumbers::Pass pass(books.db());
    ASSERT_TRUE(pass.read(250));
    books.db().commit();
    VoucherNumbers& numbers = VoucherNumbers::of(books.db());
    const int builds = numbers.builds();
    numbers.adopt(std::move(pass));
    books.db().commit();
    EXPECT_EQ(numbers.builds(), builds);
    EXPECT_EQ(numbers.buildStep(std::chrono::milliseconds(0)), VoucherNumbers::Step::Done);
    EXPECT_EQ(numbers.builds(), builds + 1);
    expectAnswersAsTheHeaders({7, 8, 900000, 900299, 900300}, "after the steps");
    EXPECT_EQ(numbers.builds(), builds + 1);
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

// The set made ahead in steps along the headers' chain (a zero budget reads a hundred or so headers a step,
// and a thousand headers without lines make the chain long enough for several): once the steps are done the
// lookups answer without a build of their own; a change between two steps, whichever way it comes, is in the
// answers afterwards. The changes touch headers the steps have already read (7, at the head of the chain)
// and headers they have not (those stored after the thousand).
TEST_F(VoucherNumbersTest, TheSetMadeAheadInStepsAndChangesBetweenThem) {
    using Step = VoucherNumbers::Step;
    storeHeaders(500000, 1000, may10);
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
    ASSERT_GT(all, 2) << "the chain takes several steps";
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
        // A new open of the same file starts the set again; the steps stop short of the last one.
        books.reopen();
        steps(all - 1);
        c.change();
        steps(100000);
        expectAnswersAsTheHeaders(c.numbers, c.name);
        EXPECT_EQ(save(c.numbers.back()), scannedCount(c.numbers.back()) > 0 ? inUse : QString("stored")) << c.name;
        books.db().commit();
    }
}
