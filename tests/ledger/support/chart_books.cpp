/*
 * Builds small books files for tests and turns the chart and its referring records into comparable
 * text. The add functions insert a parent record first, then the records that carry its reference,
 * and commit before returning. Account codes go through accountRef, so the accounts have to be
 * stored beforehand. The free functions open cursors without naming a database, so a books file
 * must already be open when they run. A file object with switchable flush errors can be put under
 * the database to make commits fail.
 */
#include "chart_books.h"

#include "storage/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>

using namespace orvex;

namespace {

std::string utf8(const char16_t* s) {
    return s != nullptr ? QString::fromUtf16(s).toStdString() : std::string();
}

}  // namespace

// The assignment binds before the comma, so the code joins the query in a second step. If several
// accounts matched, the first one selected would be returned.
orvex::dbReference<AccCat> accountRef(int32_t code) {
    dbCursor<AccCat> c;
    dbQuery q;
    q = "accCode=", code;
    return c.selectByQuery(q) > 0 ? c.currentRef() : dbReference<AccCat>();
}

// The references are copied out first and resolved afterwards with a second cursor, which keeps
// their stored order. An unknown code gives an empty list, just as an account without sub-accounts
// does.
std::vector<int32_t> childCodes(int32_t code) {
    dbCursor<AccCat> c;
    dbQuery q;
    q = "accCode=", code;
    std::vector<dbReference<AccCat>> refs;
    if (c.selectByQuery(q) > 0)
        for (size_t i = 0; i < c->childs.length(); i++) refs.push_back(c->childs[i]);
    std::vector<int32_t> out;
    dbCursor<AccCat> k;
    for (const auto& r : refs) out.push_back(k.moveTo(r)->accCode);
    return out;
}

// References are printed as account codes rather than record ids, so two files that stored the
// same accounts under different ids still compare equal. Lines are sorted but duplicates stay, so
// a doubled record shows up as a difference.
std::string chartDump() {
    std::map<oid_t, int32_t> codes;
    std::vector<std::string> accounts;
    {
        dbCursor<AccCat> c;
        if (c.selectAll() > 0) {
            do codes[c.getOid()] = c->accCode;
            while (c.next() != nullptr);
        }
    }
    // An id without an account prints as "dangling", which keeps a reference to a removed account
    // distinct from one that was never set.
    auto codeOf = [&](const dbAnyReference& r) {
        if (r.isNull()) return std::string("null");
        auto it = codes.find(r.getOid());
        return it != codes.end() ? std::to_string(it->second) : std::string("dangling");
    };
    {
        dbCursor<AccCat> c;
        if (c.selectAll() > 0) {
            do {
                std::ostringstream line;
                // A missing search key prints as empty because streaming a null char pointer is
                // undefined; null and empty keys therefore look alike.
                line << "AccCat " << c->accCode << " type=" << int(c->type) << " name=" << utf8(c->chinese)
                     << " key=" << (c->searchKey != nullptr ? c->searchKey : "") << " childs=";
                for (size_t i = 0; i < c->childs.length(); i++) line << codeOf(c->childs[i]) << ",";
                accounts.push_back(line.str());
            } while (c.next() != nullptr);
        }
    }
    // The order is that of text, not of numbers: 1240 would come before 200. That is enough to
    // compare two dumps.
    std::sort(accounts.begin(), accounts.end());
    std::vector<std::string> others;
    {
        dbCursor<Voucher> v;
        if (v.selectAll() > 0) {
            // std::to_string keeps six decimals, so 1.5 becomes "1.500000" and smaller differences
            // vanish. The line's header is not printed, so lines exchanged between vouchers go
            // unnoticed.
            do others.push_back("Voucher " + codeOf(v->accCat) + " " + std::to_string(v->value));
            while (v.next() != nullptr);
        }
        dbCursor<VoucherSample> s;
        if (s.selectAll() > 0) {
            do others.push_back("VoucherSample " + codeOf(s->accCat));
            while (s.next() != nullptr);
        }
        dbCursor<YearEndValue> y;
        if (y.selectAll() > 0) {
            do others.push_back("YearEndValue " + codeOf(y->accCat));
            while (y.next() != nullptr);
        }
        dbCursor<AccValue> a;
        if (a.selectAll() > 0) {
            do
                others.push_back(
                    "AccValue tax=" + codeOf(a->purchaseTax) + "," + codeOf(a->saleTax) +
                    " close=" + codeOf(a->closeCat) + " next=" + std::to_string(a->generalLedger) +
                    " dec=" + std::to_string(a->dec_len) + " list=" + std::to_string(a->listCount) +
                    " day=" + std::to_string(a->day) + " page=" + std::to_string(a->pageHeight) +
                    " begin=" + std::to_string(a->beginDate.stamp));
            while (a.next() != nullptr);
        }
        dbCursor<OnlineImport> o;
        if (o.selectAll() > 0) {
            do others.push_back("OnlineImport " + codeOf(o->accCatAsset) + "," + codeOf(o->accCatIncome));
            while (o.next() != nullptr);
        }
    }
    std::sort(others.begin(), others.end());
    std::string out;
    for (const auto& l : accounts) out += l + "\n";
    for (const auto& l : others) out += l + "\n";
    return out;
}

// The members are built in declaration order, so the file exists before the chart service takes
// its database, and the service is destroyed before the file.
ChartBooks::ChartBooks(bool withDefaultChart)
    : file(std::make_unique<bookgen::BooksFile>(dir.file("books.orv"))),
      chart(std::make_unique<ChartService>(file->db())) {
    if (withDefaultChart) {
        EXPECT_FALSE(chart->importDefaultChart().has_value());
        db().commit();
    }
}

// Amounts are signed, debits positive and credits negative: {1111, 5}, {2110, -5} is a balanced
// voucher. Balance is not checked, and an unknown code fails the test yet still stores its line
// with a null account.
dbReference<GeneralLedger> ChartBooks::addVoucher(int32_t id, const orvexTDateTime& date,
                                                  const std::vector<std::pair<int32_t, double>>& lines) {
    GeneralLedger g;
    g.id = id;
    g.transDate = date;
    const dbReference<GeneralLedger> header = insertRecord(g);
    for (const auto& [code, value] : lines) {
        Voucher v;
        v.accCat = accountRef(code);
        EXPECT_FALSE(v.accCat.isNull()) << code;
        v.value = value;
        v.generalLedger = header;
        insertRecord(v);
    }
    db().commit();
    return header;
}

// The cast only satisfies the field's non-const pointer; the record borrows the caller's buffer
// while it is inserted.
void ChartBooks::addTemplate(const std::u16string& name, int32_t code) {
    GLSample s;
    s.name = const_cast<char16_t*>(name.c_str());
    const dbReference<GLSample> sample = insertRecord(s);
    VoucherSample line;
    line.accCat = accountRef(code);
    line.value = 1;
    line.glSample = sample;
    insertRecord(line);
    db().commit();
}

void ChartBooks::addClosing(const orvexTDateTime& date, int32_t code) {
    YearEnd y;
    y.transDate = date;
    const dbReference<YearEnd> closing = insertRecord(y);
    YearEndValue v;
    v.accCat = accountRef(code);
    v.value = 5;
    v.yearEnd = closing;
    insertRecord(v);
    db().commit();
}

// Each call inserts another settings record, while the setters in voucher_books.cpp require
// exactly one. The three accounts come from the chart, so in empty books these references are
// null.
void ChartBooks::addSettings(int decimals) {
    AccValue a;
    a.beginDate = orvexTDateTime(2024, 4, 1, 0, 0, 0);
    a.dec_len = static_cast<int8_t>(decimals);
    a.purchaseTax = accountRef(1240);
    a.saleTax = accountRef(2230);
    a.closeCat = accountRef(3100);
    insertRecord(a);
    db().commit();
}

void ChartBooks::addOnlineImport(int32_t assetCode, int32_t incomeCode) {
    OnlineImport o;
    o.accCatAsset = accountRef(assetCode);
    o.accCatIncome = accountRef(incomeCode);
    insertRecord(o);
    db().commit();
}

namespace {

// Holds a pointer, not a copy, so a test can switch the failure on and off after installation; the
// bool must outlive this object.
class FailingFile : public orvex::dbFile {
  public:
    explicit FailingFile(const bool* failing) : failing_(failing) {}

  protected:
    int syncRange(size_t offset, size_t length) override {
        return *failing_ ? EIO : orvex::dbFile::syncRange(offset, length);
    }

  private:
    const bool* failing_;
};

}  // namespace

void ChartBooks::failCommitsWhile(const bool* failing) {
    file->close();
    file->db().replaceFile(std::make_unique<FailingFile>(failing));
    file->reopen();
}
