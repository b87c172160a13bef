// Books for the voucher tests.
#include "voucher_books.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>

using namespace orvex;

// The balance is computed before the rows are moved into the entry, since moving first would leave
// nothing to total.
VoucherEntry voucherEntry(const QString& number, const orvexTDateTime& date, const QString& time,
                          std::vector<VoucherRow> rows, const QString& remark) {
    VoucherEntry e;
    e.number = number;
    e.date = date;
    e.time = time;
    e.remark = remark;
    e.balance = VoucherSaveService::totals(rows).balance;
    e.rows = std::move(rows);
    return e;
}

std::string dumpBooksInNewProcess(const std::string& path) {
    QProcess p;
    p.start(BOOKS_CHECK, {QString::fromStdString(path), "--dump"});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput().toStdString();
}

namespace {

// Needs exactly one settings record, so addSettings comes first. On any other count ASSERT_EQ
// returns from this function, leaving the settings unchanged and uncommitted while the calling
// test runs on. The commit also takes in whatever else is pending in the database.
template <class F>
void changeSettings(dbDatabase& db, F change) {
    dbCursor<AccValue> a(dbCursorWritable);
    ASSERT_EQ(a.selectAll(), 1);
    change(*a.recordOrNull());
    a.update();
    db.commit();
}

}  // namespace

void setNextNumber(dbDatabase& db, int32_t next) {
    changeSettings(db, [&](AccValue& a) { a.generalLedger = next; });
}
void setDayLimit(dbDatabase& db, int32_t day) {
    changeSettings(db, [&](AccValue& a) { a.day = day; });
}
void setShowTime(dbDatabase& db, bool on) {
    changeSettings(db, [&](AccValue& a) { a.showTime = on; });
}

// Duplicate numbers are kept, so a test can notice two vouchers sharing one.
std::vector<int32_t> storedNumbers() {
    std::vector<int32_t> out;
    dbCursor<GeneralLedger> g;
    if (g.selectAll() > 0) {
        do {
            out.push_back(g->id);
        } while (g.next() != nullptr);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Returns -1 when there is no settings record.
int32_t nextNumber() {
    dbCursor<AccValue> a;
    return a.selectAll() > 0 ? a->generalLedger : -1;
}
