// The voucher the save benchmarks store again and again: five lines over the first five leaf accounts of the
// generated chart (four debits of 100, one credit of 400), once as the voucher form's texts for the save service
// and once inserted bare through cursors, each with the next voucher number written back as the save does.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "books_fixture.h"
#include "records.h"
#include "voucher_numbers.h"
#include "voucher_save.h"

namespace benchvoucher {

struct Accounts {
    std::vector<QString> codes;
    std::vector<orvex::dbReference<AccCat>> refs;
};

// The first five leaf accounts of the generated chart, by code and by reference.
inline Accounts firstLeaves() {
    Accounts a;
    for (const auto& account : bookgen::chartOfAccounts()) {
        if (!account.leaf || a.codes.size() == 5) continue;
        a.codes.push_back(QString::number(account.code));
        orvex::dbCursor<AccCat> c;
        orvex::dbQuery q;
        q = "accCode=", account.code;
        if (c.selectByQuery(q) != 1) throw std::runtime_error("account " + std::to_string(account.code) + " missing");
        a.refs.push_back(c.currentRef());
    }
    return a;
}

// The voucher as the form hands it to the save service.
inline VoucherEntry entry(int32_t number, const orvexTDateTime& date, const Accounts& a) {
    VoucherEntry e;
    e.number = QString::number(number);
    e.date = date;
    e.time = "10:00";
    e.remark = QStringLiteral("基準測試");
    for (size_t i = 0; i < 4; i++) e.rows.push_back({a.codes[i], {}, QStringLiteral("摘要"), "100", ""});
    e.rows.push_back({a.codes[4], {}, QStringLiteral("摘要"), "", "400"});
    e.balance = VoucherSaveService::totals(e.rows).balance;
    return e;
}

// The same header and lines inserted through cursors, and the next number stored; not committed.
inline void insertBare(int32_t number, const orvexTDateTime& date, const Accounts& a) {
    const std::u16string remark = u"基準測試", description = u"摘要";
    GeneralLedger header;
    header.id = number;
    header.transDate = orvexTDateTime(date.stamp + 10.0 / 24);
    header.remark = const_cast<char16_t*>(remark.c_str());
    const orvex::dbReference<GeneralLedger> h = orvex::insertRecord(header);
    for (size_t i = 0; i < 5; i++) {
        Voucher line;
        line.accCat = a.refs[i];
        line.description = const_cast<char16_t*>(description.c_str());
        line.value = i < 4 ? 100 : -400;
        line.generalLedger = h;
        orvex::insertRecord(line);
    }
    orvex::dbCursor<AccValue> settings(orvex::dbCursorWritable);
    settings.selectAll();
    settings->generalLedger = number + 1;
    settings.update();
    // Every path of the program that stores a header reports it to the numbers the open books keep.
    VoucherNumbers::of(*settings.getDatabase()).stored(number, header.transDate);
}

}  // namespace benchvoucher
