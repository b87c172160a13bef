// The year-end closing service: preview, defaults, the closing and its cancel.
#include "year_end.h"

#include <QDate>
#include <algorithm>
#include <array>
#include <unordered_map>

#include "amount.h"
#include "balance_core.h"

using namespace orvex;

namespace yearend {

namespace {

// A select that failed is an error, never an empty answer.
template <class Cursor>
int selectChecked(Cursor& cursor, dbQuery& q) {
    const int n = cursor.selectByQuery(q);
    if (n == 0 && cursor.selectError()) throw *cursor.selectError();
    return n;
}

orvexTDateTime at2359(int year, int month, int day) {
    orvexTDateTime d(year, month, day, 0, 0, 0);
    d.setTime("23:59");
    return d;
}

// The accounts of a selection in stored order.
std::vector<balance::Account> accountsWhere(const char* condition) {
    std::vector<balance::Account> out;
    dbCursor<AccCat> c;
    dbQuery q;
    q = condition;
    if (selectChecked(c, q) == 0) return out;
    do out.push_back(balance::Account{c.getOid(), c->accCode, c->type});
    while (c.next() != nullptr);
    return out;
}

// The line sums of the period after a closing (from the beginning without one) up to an instant, for every
// account, and what they were read under. The profit preview reads them, and the closing of the same period
// that follows it takes them instead of reading the lines again, while nothing they come from can have
// changed: the same open of the same database object, no transaction of another attachment ended since, and
// the same change counts of the tables read (a change of this process moves a count whether its transaction
// commits or rolls back, and never moves it back). Sums read in a transaction that had changed something are
// not kept: a rollback could take back what they hold without moving a count. GUI thread.
struct BooksStamp {
    const dbDatabase* db = nullptr;
    int schema = 0;
    uint32_t others = 0;
    std::array<uint64_t, 5> changes{};
    bool operator==(const BooksStamp&) const = default;
};

struct PeriodSums {
    BooksStamp stamp;
    std::optional<double> after;
    double till = 0.0;
    std::unordered_map<oid_t, double> sums;
};

PeriodSums keptSums;

// What the sums depend on, as the database stands now; none while the thread's transaction has changed
// something.
std::optional<BooksStamp> booksStamp(dbDatabase& db) {
    const dbDatabaseThreadContext* ctx = db.getThreadContext();
    if (ctx != nullptr && (ctx->writeAccess != 0 || ctx->updaterAccess != 0)) return std::nullopt;
    BooksStamp s;
    s.db = &db;
    s.schema = db.schemaVersion();
    s.others = dbOtherTransactions(db);
    const char* tables[] = {AccCat::dbTableName(), GeneralLedger::dbTableName(), Voucher::dbTableName(),
                            YearEnd::dbTableName(), YearEndValue::dbTableName()};
    for (size_t i = 0; i < s.changes.size(); i++) s.changes[i] = dbTableChanges(db, tables[i]);
    return s;
}

// The sums of every account over (after, till]: the kept ones when they still hold, else read now (and kept
// when they may be).
const std::unordered_map<oid_t, double>& periodSums(std::optional<double> after, double till) {
    dbCursor<AccCat> c;
    std::vector<balance::Account> accounts;
    if (c.selectAll() > 0) {  // takes the transaction's lock: no other attachment commits until it ends
        do accounts.push_back(balance::Account{c.getOid(), c->accCode, c->type});
        while (c.next() != nullptr);
    }
    const std::optional<BooksStamp> now = booksStamp(*c.getDatabase());
    if (now && keptSums.stamp == *now && keptSums.after == after && keptSums.till == till) return keptSums.sums;
    balance::Window w;
    w.after = after;
    w.till = till;
    const std::vector<double> sums = balance::sumLines(accounts, std::vector<balance::Window>(accounts.size(), w));
    PeriodSums read;
    if (now) read.stamp = *now;  // else the stamp of no database: never taken
    read.after = after;
    read.till = till;
    for (size_t i = 0; i < accounts.size(); i++) read.sums[accounts[i].oid] += sums[i];
    keptSums = std::move(read);
    return keptSums.sums;
}

std::optional<double> stampOf(const std::optional<orvexTDateTime>& d) {
    return d ? std::optional<double>(d->stamp) : std::nullopt;
}

}  // namespace

std::optional<orvexTDateTime> ClosingService::latestClosing() {
    dbCursor<YearEnd> y;
    dbQuery q;
    q = "order by ", orvexTDateTime::descending("transDate");
    if (selectChecked(y, q) == 0) return std::nullopt;
    return y->transDate;
}

int ClosingService::closingCount() {
    dbCursor<YearEnd> y;
    return y.selectAll();
}

orvexTDateTime ClosingService::yearAfter(const orvexTDateTime& day) {
    const int year = day.year() + 1, month = day.month();
    int d = day.day();
    // 29 February a year later does not exist: the last day of that February.
    if (!QDate(year, month, d).isValid()) d = QDate(year, month, 1).daysInMonth();
    return at2359(year, month, d);
}

orvexTDateTime ClosingService::defaultDate(const orvexTDateTime& today,
                                           const std::optional<orvexTDateTime>& latest) {
    if (latest) return yearAfter(*latest);
    const int year = today.month() >= 4 ? today.year() : today.year() - 1;
    return at2359(year, 3, 31);
}

double ClosingService::netProfit(const orvexTDateTime& at) {
    const std::vector<balance::Account> accounts = accountsWhere("type>3");
    const auto& sums = periodSums(stampOf(latestClosing()), at.stamp);
    double sum = 0.0;
    for (const balance::Account& a : accounts) {
        const auto found = sums.find(a.oid);
        if (found != sums.end()) sum += found->second;
    }
    return -sum;
}

QString ClosingService::profitText(const orvexTDateTime& at) {
    return QString::fromStdString(formatAmount(netProfit(at)));
}

EquityList ClosingService::equityList() {
    EquityList list;
    oid_t closeCat = 0;
    {
        dbCursor<AccValue> s;
        if (s.selectAll() > 0) closeCat = s->closeCat.getOid();
    }
    dbCursor<AccCat> c;
    dbQuery q;
    q = "type=3 and length(childs)=0";
    if (selectChecked(c, q) == 0) return list;
    int preselected = -1;
    do {
        const QString name =
            QString::fromStdU16String(c->chinese ? std::u16string(c->chinese) : std::u16string());
        list.items.push_back(QString::number(c->accCode) + " " + name);
        list.oids.push_back(c.getOid());
        const int index = int(list.items.size()) - 1;
        if (name.contains(QString::fromUtf8("盈"))) preselected = index;
        if (closeCat != 0 && c.getOid() == closeCat) {
            preselected = index;
            list.enabled = false;
            break;
        }
    } while (c.next() != nullptr);
    list.selected = preselected >= 0 ? preselected : 0;
    return list;
}

void ClosingService::wrote() {
    ++writes_;
    if (failAfter_ != 0 && writes_ == failAfter_) throw dbException(dbFileError, "injected write failure");
}

void ClosingService::setCloseCat(oid_t account) {
    dbCursor<AccValue> s(dbCursorWritable);
    if (s.selectAll() > 0) {
        s->closeCat = dbReference<AccCat>(account);
        s.update();
    }
    wrote();
}

std::optional<Refusal> ClosingService::close(const orvexTDateTime& T, const QString& profitText,
                                             int equityIndex) {
    const double P = -static_cast<double>(parseAmount(profitText.toStdString()));
    const std::vector<balance::Account> equity = accountsWhere("type=3 and length(childs)=0");
    if (equityIndex < 0 || equityIndex >= int(equity.size()))
        return Refusal{"6", QString::fromUtf8("沒有股本明細帳戶, 不能結帳.")};
    const oid_t E = equity[size_t(equityIndex)].oid;

    const balance::BalanceCore core;
    const balance::Closing* latest = core.closings().empty() ? nullptr : &core.closings().back();
    if (latest != nullptr && latest->stamp >= T.stamp)
        return Refusal{"2", QString::fromUtf8("結帳日期必須在上次結帳之後.")};

    writes_ = 0;
    try {
        // The values first (reads only), then the writes.
        const std::vector<balance::Account> leaves = accountsWhere("length(childs)=0");
        std::optional<double> after;
        if (latest != nullptr) after = latest->stamp;
        const auto& sums = periodSums(after, T.stamp);
        std::vector<double> values(leaves.size(), 0.0);
        for (size_t i = 0; i < leaves.size(); i++) {
            const auto found = sums.find(leaves[i].oid);
            if (found != sums.end()) values[i] = found->second;
        }
        for (size_t i = 0; i < leaves.size(); i++) {
            if (latest != nullptr) {
                auto found = latest->values.find(leaves[i].oid);
                if (found != latest->values.end()) values[i] += found->second;
            }
            if (leaves[i].oid == E) values[i] += P;
        }

        YearEnd closing;
        closing.transDate = T;
        closing.profitLost = P;
        const dbReference<YearEnd> ref = insertRecord(closing);
        wrote();
        for (size_t i = 0; i < leaves.size(); i++) {
            YearEndValue v;
            v.accCat = dbReference<AccCat>(leaves[i].oid);
            v.value = values[i];
            v.yearEnd = ref;
            insertRecord(v);
            wrote();
        }
        setCloseCat(E);
        db_.commit();
    } catch (...) {
        db_.rollback();
        failAfter_ = 0;
        throw;
    }
    failAfter_ = 0;
    return std::nullopt;
}

ClosingService::Cancelled ClosingService::cancel() {
    Cancelled out;
    writes_ = 0;
    try {
        dbCursor<YearEnd> y(dbCursorWritable);
        dbQuery q;
        q = "order by ", orvexTDateTime::descending("transDate");
        const int n = selectChecked(y, q);
        if (n == 0) {
            out.refusal = Refusal{"4", QString::fromUtf8("沒有以往結帳資料.")};
            return out;
        }
        out.stamp = y->transDate;
        y.removeCurrent();
        wrote();
        if (n == 1) {
            setCloseCat(0);
        }
        db_.commit();
    } catch (...) {
        db_.rollback();
        failAfter_ = 0;
        throw;
    }
    failAfter_ = 0;
    return out;
}

std::vector<std::vector<QString>> historyCells(const std::vector<QString>& texts) {
    std::vector<std::vector<QString>> rows;
    struct Held {
        double stamp;
        double profitLost;
        std::vector<std::pair<oid_t, double>> values;
    };
    std::vector<Held> closings;
    {
        dbCursor<YearEnd> y;
        dbCursor<YearEndValue> v;
        if (y.selectAll() == 0) return rows;
        do {
            Held h{y->transDate.stamp, y->profitLost, {}};
            for (size_t i = 0; i < y->yearEndValues.length(); i++) {
                v.moveTo(dbReference<YearEndValue>(y->yearEndValues[i]));
                h.values.emplace_back(v->accCat.getOid(), v->value);
            }
            closings.push_back(std::move(h));
        } while (y.next() != nullptr);
    }
    std::stable_sort(closings.begin(), closings.end(),
                     [](const Held& a, const Held& b) { return a.stamp < b.stamp; });
    if (closings.size() > 5) closings.erase(closings.begin(), closings.end() - 5);

    rows.push_back({texts[0], texts[1]});
    rows.push_back({texts[2], texts[3]});
    std::unordered_map<oid_t, size_t> rowOf;
    std::unordered_map<oid_t, int> typeOf;
    {
        dbCursor<AccCat> c;
        if (c.selectWhere("length(childs)=0 order by accCode") > 0) {
            do {
                const QString name =
                    QString::fromStdU16String(c->chinese ? std::u16string(c->chinese) : std::u16string());
                rowOf[c.getOid()] = rows.size();
                typeOf[c.getOid()] = c->type;
                rows.push_back({QString::number(c.getOid()), QString::number(c->accCode) + " " + name});
            } while (c.next() != nullptr);
        }
    }
    for (const Held& h : closings) {
        rows[0].push_back(QString::fromStdString(orvexTDateTime(h.stamp).shortDateText()));
        rows[1].push_back(QString::fromStdString(formatAmount(-h.profitLost)));
        for (size_t r = 2; r < rows.size(); r++) rows[r].push_back(texts[4]);
        for (const auto& [account, value] : h.values) {
            auto row = rowOf.find(account);
            if (row == rowOf.end()) continue;
            const auto shown = balance::shown(balance::Sign::Ledger, typeOf[account], value);
            if (!shown) continue;
            rows[row->second].back() = QString::fromStdString(formatAmount(*shown));
        }
    }
    return rows;
}

}  // namespace yearend
