// The year-end closing service: preview, defaults, the closing and its cancel.
#include "year_end.h"

#include <QDate>
#include <algorithm>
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

// The window after the latest closing (from the beginning without one) up to `till`.
balance::Window periodTo(const std::optional<orvexTDateTime>& latest, const orvexTDateTime& till) {
    balance::Window w;
    if (latest) w.after = latest->stamp;
    w.till = till.stamp;
    return w;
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
    const std::vector<balance::Window> windows(accounts.size(), periodTo(latestClosing(), at));
    double sum = 0.0;
    for (double v : balance::sumLines(accounts, windows)) sum += v;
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
        std::optional<orvexTDateTime> after;
        if (latest != nullptr) after = orvexTDateTime(latest->stamp);
        const std::vector<balance::Window> windows(leaves.size(), periodTo(after, T));
        std::vector<double> values = balance::sumLines(leaves, windows);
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
