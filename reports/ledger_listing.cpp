#include "ledger_listing.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "amount.h"
#include "balance_core.h"
#include "chart_service.h"
#include "records.h"

using namespace orvex;

namespace {

const QString kRule = QStringLiteral("----------");

QString qstr(const char16_t* s) { return s != nullptr ? QString::fromUtf16(s) : QString(); }
// The formatter writes ASCII only.
QString amountText(double v) { return QString::fromLatin1(formatAmount(v)); }

QString shownBalance(int type, double figure) {
    const auto v = balance::shown(balance::Sign::Ledger, type, figure);
    return v ? amountText(*v) : QString();
}

struct Line {
    QString date;    // shared by the lines of one voucher
    QString number;  // likewise
    QString description;
    double value;
};

}  // namespace

const std::vector<std::pair<QString, QString>>& LedgerListing::messageKeys() {
    static const std::vector<std::pair<QString, QString>> keys = [] {
        std::vector<std::pair<QString, QString>> k = {
            {"1", "日期"}, {"2", "傳票編號"}, {"3", "摘要"}, {"4", "借項"}, {"5", "貸項"}, {"6", "結餘"},
            {"7", "帳戶:"}, {"8", ""}, {"9", ""}, {"10", ""}, {"11", kRule}, {"12", ""}, {"13", "期初結餘:"},
            {"14", ""}, {"15", ""}, {"16", ""}, {"17", ""}, {"18", ""}, {"19", kRule}, {"20", kRule},
            {"21", kRule}, {"22", ""}, {"23", ""}, {"24", "最後結餘:"}, {"25", ""}, {"26", kRule},
            {"27", kRule}, {"28", kRule}, {"29", ""}, {"30", ""}, {"31", "最後結餘:"}, {"32", ""},
            {"33", "由 "},
        };
        return k;
    }();
    return keys;
}

QString LedgerListing::defaultText(const QString& key) {
    for (const auto& [k, text] : messageKeys()) {
        if (k == key) return text;
    }
    return {};
}

LedgerListing::LedgerListing(dbDatabase& db, Translate translate) : db_(db), translate_(std::move(translate)) {}

QString LedgerListing::text(const QString& key) const {
    return translate_ ? translate_(key, defaultText(key)) : defaultText(key);
}

orvexTDateTime LedgerListing::initialFrom() {
    orvexTDateTime from;
    dbCursor<AccValue> settings;
    if (settings.selectAll() > 0) from = settings->beginDate;
    if (const auto closing = ChartService::latestClosing()) {
        from = orvexTDateTime(closing->stamp + 1.0);
        from.setTime("00:00");
    }
    return from;
}

std::vector<QStringList> LedgerListing::build(const orvexTDateTime& from, const orvexTDateTime& to) const {
    std::vector<QStringList> rows;
    const std::vector<balance::Account> leaves = balance::BalanceCore::leafAccounts();
    const balance::BalanceCore core;
    const std::vector<double> openings = core.figures(balance::Rule::LedgerOpening, leaves, from, to);

    // The lines of the range by account, in the order of their vouchers (date, then number).
    std::unordered_map<oid_t, std::vector<Line>> lines;
    dbQuery q;
    q = orvexTDateTime::fieldBetween("transDate", from, to);
    dbCursor<GeneralLedger> g;
    if (g.selectByQuery(q) == 0 && g.selectError()) throw *g.selectError();
    // By date, then number (sorted here rather than by the query).
    struct Header {
        double stamp;
        int32_t id;
        QString date;
        std::vector<oid_t> lines;
        QString number;  // made once the headers are sorted, for those with lines
    };
    std::vector<Header> found;
    if (g.selectedCount() > 0) {
        do {
            Header h{g->transDate.stamp, g->id, QString::fromLatin1(g->transDate.shortDateText()), {}, {}};
            for (size_t k = 0; k < g->vouchers.length(); k++) h.lines.push_back(g->vouchers[k].getOid());
            found.push_back(std::move(h));
        } while (g.next() != nullptr);
    }
    std::stable_sort(found.begin(), found.end(), [](const Header& a, const Header& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.id < b.id;
    });
    balance::LineBatch batch;
    for (size_t h = 0; h < found.size(); h++) {
        for (oid_t line : found[h].lines) batch.add(line, h);
        if (!found[h].lines.empty()) found[h].number = QString::number(found[h].id);
    }
    batch.visit([&](size_t h, const Voucher& line) {
        lines[line.accCat.getOid()].push_back(
            Line{found[h].date, found[h].number, qstr(line.description), line.value});
    });

    const QString fromText = QString::fromStdString(from.dateText());
    // The fillers of a line's empty amount cell, looked up once rather than per line.
    const QString noCredit = text("16"), noDebit = text("17");
    dbCursor<AccCat> acc;
    for (size_t i = 0; i < leaves.size(); i++) {
        const balance::Account& a = leaves[i];
        const QString name = qstr(acc.moveTo(dbReference<AccCat>(a.oid))->chinese);
        rows.push_back({text("7"), QString::number(a.code), name, text("8"), text("9"), text("10")});
        rows.push_back({kRule, kRule, kRule, kRule, kRule, kRule});
        rows.push_back({fromText, text("12"), text("13"), text("14"), text("15"), shownBalance(a.type, openings[i])});
        double running = openings[i], debit = 0.0, credit = 0.0;
        const auto found = lines.find(a.oid);
        const bool any = found != lines.end();
        if (any) {
            // Each row made whole at once: the listing of a busy year has a hundred thousand of them.
            for (const Line& l : found->second) {
                const bool isDebit = l.value > 0;
                (isDebit ? debit : credit) += std::fabs(l.value);
                running += l.value;
                rows.push_back({l.date, l.number, l.description,
                                isDebit ? amountText(l.value) : noDebit, isDebit ? noCredit : amountText(-l.value),
                                shownBalance(a.type, running)});
            }
        }
        const QString ruleKey = any ? "18" : "25";
        rows.push_back({text(ruleKey), text(ruleKey), text(ruleKey), kRule, kRule, kRule});
        rows.push_back({text(any ? "22" : "29"), text(any ? "23" : "30"), text(any ? "24" : "31"), amountText(debit),
                        amountText(credit), shownBalance(a.type, running)});
        const QString separator = text("32");
        rows.push_back({separator, separator, separator, separator, separator, separator});
    }
    if (!rows.empty()) rows.pop_back();
    db_.commit();
    return rows;
}

QString LedgerListing::printRange(const orvexTDateTime& from, const orvexTDateTime& to) const {
    return text("33") + QString::fromStdString(from.shortDateText()) + " 至 " +
           QString::fromStdString(to.shortDateText());
}

void LedgerListing::loadWidths(std::vector<int>& widths) {
    dbCursor<ColumnWidth> c;
    if (c.selectWhere("type=25") == 0) return;
    do {
        if (c->col >= 0 && size_t(c->col) < widths.size()) widths[size_t(c->col)] = c->width;
    } while (c.next() != nullptr);
}

void LedgerListing::saveWidths(const std::vector<int>& widths) {
    dbCursor<ColumnWidth> c(dbCursorWritable);
    if (c.selectWhere("type=25") > 0) c.removeAllSelected();
    for (size_t col = 1; col < widths.size(); col++) {
        ColumnWidth w;
        w.type = gridLedgerListing;
        w.col = int8_t(col);
        w.width = int16_t(widths[col]);
        insertRecord(w);
    }
    db_.commit();
}
