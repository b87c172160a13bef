// The demonstration-voucher generator: proposed range, numbering, the draws and the inserts of one run.
#include "sample_generator.h"

#include <cmath>
#include <random>
#include <vector>

#include "chart_service.h"
#include "voucher_numbers.h"

using namespace orvex;

namespace samplegen {

namespace {

// Fills the books with random balanced vouchers for demonstration. generate checks the range
// against the latest closing, copies the leaf accounts and their categories out of the database,
// then draws a date, an amount and one account for each side per voucher. The settings record is
// read first and updated last, just before the single commit, so a refused run stores nothing.
// proposedRange only suggests dates; generate tests whatever range it is given.
int checked(const dbAnyCursor& cursor, int count) {
    if (cursor.selectError()) throw *cursor.selectError();
    return count;
}

// One engine serves the whole run, so the order of calls matters: an added or removed draw changes
// the values of the later ones.
class Random {
  public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    // Uniform over 0..n-1; 0 for n <= 0.
    int32_t operator()(int32_t n) {
        if (n <= 0) return 0;
        return std::uniform_int_distribution<int32_t>(0, n - 1)(engine_);
    }

  private:
    std::mt19937 engine_;
};

// Category 3 is in neither this list nor the credit one, so its leaves are never drawn.
bool debitCategory(int t) {
    return t == 1 || t == 5 || t == 6 || t == 8;
}
bool creditCategory(int t) {
    return t == 2 || t == 4 || t == 7;
}

}  // namespace

Range proposedRange() {
    if (const auto closing = ChartService::latestClosing()) {
        const int y = closing->year(), m = closing->month(), d = closing->day();
        // Starts at 00:00 on the day after the closing: one at 31 March 2024 18:00 proposes 1
        // April 2024 to 31 March 2025. A closing on 29 February ends on the 28th, as the next year
        // has no 29th.
        const orvexTDateTime from(std::floor(closing->stamp) + 1);
        const int lastDay = (m == 2 && d == 29) ? 28 : d;
        return {from, orvexTDateTime(y + 1, m, lastDay, 0, 0, 0)};
    }
    const orvexTDateTime now = orvexTDateTime::now();
    // Gives four full April-to-March years plus the current one: May 2025 starts at 1 April 2021,
    // February 2025 at 1 April 2020.
    const int year = now.month() >= 4 ? now.year() - 4 : now.year() - 5;
    return {orvexTDateTime(year, 4, 1, 0, 0, 0), now};
}

int voucherCount() {
    dbCursor<GeneralLedger> all;
    return checked(all, all.selectAll());
}

Outcome generate(dbDatabase& db, int count, const orvexTDateTime& from, const orvexTDateTime& to,
                 uint32_t seed, const Texts& texts, const std::function<void(int)>& progress) {
    Outcome out;
    dbCursor<AccValue> settings(dbCursorWritable);
    if (checked(settings, settings.selectAll()) == 0) return out;
    int32_t n = settings->generalLedger;

    if (const auto closing = ChartService::latestClosing(); closing && *closing > from) {
        db.rollback();
        out.refusalKey = "1";
        return out;
    }
    if (to < from) {
        db.rollback();
        out.refusalKey = "2";
        return out;
    }
    // Offsets run from 0 to days - 1: for 1 to 11 April, days is 10 and the latest voucher falls
    // on 10 April. A range under one day puts every voucher at from.
    const int32_t days = static_cast<int32_t>(std::trunc(to - from));

    // The leaves with their categories, drawn by row as the cursor numbers them.
    orvexCursor<AccCat> leaves;
    const int32_t L = leaves.selectWhere("length(childs)=0");
    checked(leaves, L);
    std::vector<int8_t> types(static_cast<size_t>(L));
    std::vector<dbReference<AccCat>> refs(static_cast<size_t>(L));
    bool anyDebit = false, anyCredit = false;
    for (int32_t i = 0; i < L; i++) {
        AccCat* a = leaves.row(i);
        types[static_cast<size_t>(i)] = a->type;
        refs[static_cast<size_t>(i)] = leaves.currentRef();
        anyDebit = anyDebit || debitCategory(a->type);
        anyCredit = anyCredit || creditCategory(a->type);
    }
    // Without leaves of both sides a draw would never end.
    if (count > 0 && (!anyDebit || !anyCredit)) {
        db.rollback();
        out.refusalKey = "NO_LEAVES";
        return out;
    }

    {
        dbCursor<GeneralLedger> highest;
        if (checked(highest, highest.selectWhere("order by id desc")) > 0 && highest->id > n) n = highest->id;
    }
    out.firstNumber = n + 1;

    Random random(seed);
    orvexWBuffer pool;
    int expenseDraws = 0;
    const std::u16string remark = texts.remark.toStdU16String();
    const std::u16string debitText = texts.debit.toStdU16String();
    const std::u16string creditText = texts.credit.toStdU16String();
    for (int i = 0; i < count; i++) {
        pool.rewind();
        if (progress && i % 500 == 0) progress(i);
        n++;
        const std::u16string number = QString::number(n).toStdU16String();
        GeneralLedger header;
        header.id = n;
        header.transDate = orvexTDateTime(from.stamp + random(days));
        header.remark = pool.store((remark + number).c_str());
        header.type = 0;
        const dbReference<GeneralLedger> headerRef = insertRecord(header);
        VoucherNumbers::of(db).stored(n, header.transDate);

        // Draws 0 to 99998 hundredths above 100, so amounts run from 100.00 to 1099.98.
        const double a = random(99999) * 0.01 + 100;
        int32_t d = 0;
        for (;;) {
            d = random(L);
            const int t = types[static_cast<size_t>(d)];
            if (t == 6) {
                // Only every eighth draw of category 6 is accepted, which keeps those accounts
                // rarer. The count runs on across vouchers.
                expenseDraws++;
                if (expenseDraws % 8 == 0) break;
                continue;
            }
            if (t == 1 || t == 5 || t == 8) break;
        }
        Voucher debit;
        debit.accCat = refs[static_cast<size_t>(d)];
        debit.description = pool.store((debitText + number).c_str());
        debit.value = a;
        debit.generalLedger = headerRef;
        insertRecord(debit);

        int32_t c = 0;
        do c = random(L);
        while (!creditCategory(types[static_cast<size_t>(c)]));
        Voucher credit;
        credit.accCat = refs[static_cast<size_t>(c)];
        credit.description = pool.store((creditText + number).c_str());
        credit.value = -a;
        credit.generalLedger = headerRef;
        insertRecord(credit);
        out.generated++;
    }
    out.poolBlocks = pool.blockCount();
    // Stores the next free number, and the first of the end date's month as beginDate: an end of
    // 31 March 2025 gives 1 March 2025.
    settings->generalLedger = n + 1;
    settings->beginDate = orvexTDateTime(to.year(), to.month(), 1, 0, 0, 0);
    settings.update();
    db.commit();
    return out;
}

}  // namespace samplegen
