#include "ledger_listing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "amount.h"
#include "balance_core.h"
#include "chart_service.h"
#include "records.h"
#include "stored_lines.h"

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

// The place of each leaf among the leaves, by its account record: a table indexed by the record's handle
// when the leaves' handles lie close together (as a chart entered in one go has them), a hash map otherwise.
class LeafPlaces {
public:
    explicit LeafPlaces(const std::vector<balance::Account>& leaves) {
        if (leaves.empty()) return;
        oid_t lo = leaves.front().oid, hi = lo;
        for (const balance::Account& a : leaves) lo = std::min(lo, a.oid), hi = std::max(hi, a.oid);
        if (hi - lo < kTableSpan) {
            first_ = lo;
            table_.assign(size_t(hi - lo) + 1, -1);
            for (size_t i = 0; i < leaves.size(); i++) table_[leaves[i].oid - lo] = int32_t(i);
        } else {
            for (size_t i = 0; i < leaves.size(); i++) map_.emplace(leaves[i].oid, int32_t(i));
        }
    }
    // The leaf's place; -1 for an account that is not a leaf.
    int32_t of(oid_t account) const {
        if (!table_.empty()) return account - first_ < table_.size() ? table_[account - first_] : -1;
        const auto found = map_.find(account);
        return found != map_.end() ? found->second : -1;
    }

private:
    static constexpr oid_t kTableSpan = 1u << 16;
    oid_t first_ = 0;
    std::vector<int32_t> table_;
    std::unordered_map<oid_t, int32_t> map_;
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
    std::unordered_map<oid_t, uint32_t> leafOf;
    leafOf.reserve(leaves.size());
    for (size_t i = 0; i < leaves.size(); i++) leafOf.emplace(leaves[i].oid, uint32_t(i));

    // The headers of the range with the places of their lines, by date, then number (the index gives them by
    // date; equal dates are put in number order here).
    dbQuery q;
    q = orvexTDateTime::fieldBetween("transDate", from, to);
    dbCursor<GeneralLedger> g;
    if (g.selectByQuery(q) == 0 && g.selectError()) throw *g.selectError();
    struct Header {
        double stamp;
        int32_t id;
        uint32_t first, count;  // its lines in `lineOids`
    };
    std::vector<Header> headers;
    std::vector<oid_t> lineOids;
    if (g.selectedCount() > 0) {
        headers.reserve(size_t(g.selectedCount()));
        lineOids.reserve(size_t(g.selectedCount()) * 4);
        do {
            const auto& lines = g->vouchers;
            headers.push_back(Header{g->transDate.stamp, g->id, uint32_t(lineOids.size()), uint32_t(lines.length())});
            for (size_t k = 0; k < lines.length(); k++) lineOids.push_back(lines[k].getOid());
        } while (g.next() != nullptr);
    }
    const auto byDateAndNumber = [](const Header& a, const Header& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.id < b.id;
    };
    if (!std::is_sorted(headers.begin(), headers.end(), byDateAndNumber))
        std::stable_sort(headers.begin(), headers.end(), byDateAndNumber);

    // The date texts of the range, one per day, shared by the rows of that day. A stamp's text is taken again
    // from the last one when the stamp lies on the same whole day, short of its last millisecond (which the
    // text rounds to the next day).
    std::vector<QString> dates;
    std::vector<uint32_t> dayOf(headers.size());
    {
        double lastDay = std::numeric_limits<double>::quiet_NaN();
        std::string lastText;
        for (size_t h = 0; h < headers.size(); h++) {
            const double stamp = headers[h].stamp, day = std::floor(stamp);
            const bool sameDay = day == lastDay && (stamp - day) * 86400000.0 < 86399999.0;
            if (!sameDay) {
                std::string text = orvexTDateTime(stamp).shortDateText();
                if (dates.empty() || text != lastText) dates.push_back(QString::fromLatin1(text));
                lastText = std::move(text);
                lastDay = (stamp - day) * 86400000.0 < 86399999.0 ? day : std::numeric_limits<double>::quiet_NaN();
            }
            dayOf[h] = uint32_t(dates.size() - 1);
        }
    }

    // Every line of a leaf, in the order of its voucher. The texts that do not depend on the leaf are made
    // here, while the lines are read in the order of the file: the description of each line, and the number
    // of each voucher once for all its lines.
    struct Entry {
        uint32_t leaf, day, header;
        double value;
        QString description;
    };
    std::vector<Entry> entries;
    entries.reserve(lineOids.size());
    std::vector<QString> numbers(headers.size());
    std::vector<uint32_t> perLeaf(leaves.size() + 1, 0);
    {
        // Descriptions repeat (they are mostly the standard ones): the first few thousand distinct texts are
        // made once each and shared by their rows. A key views the text its entry holds.
        std::unordered_map<std::u16string_view, QString> described;
        const auto describe = [&](const char16_t* d) -> QString {
            if (d == nullptr) return {};
            const std::u16string_view key(d);
            if (const auto it = described.find(key); it != described.end()) return it->second;
            QString text = QString::fromUtf16(key.data(), qsizetype(key.size()));
            constexpr size_t kSharedTexts = 4096;
            if (described.size() < kSharedTexts)
                described.emplace(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), key.size()), text);
            return text;
        };
        balance::LineBatch batch;
        for (size_t h = 0; h < headers.size(); h++) {
            for (uint32_t k = 0; k < headers[h].count; k++) batch.add(lineOids[headers[h].first + k], h);
        }
        batch.visit([&](size_t h, const Voucher& line) {
            const auto leaf = leafOf.find(line.accCat.getOid());
            if (leaf == leafOf.end()) return;
            if (numbers[h].isNull()) numbers[h] = QString::number(headers[h].id);
            entries.push_back(Entry{leaf->second, dayOf[h], uint32_t(h), line.value, describe(line.description)});
            perLeaf[leaf->second + 1]++;
        });
    }
    lineOids = {};
    // Grouped by leaf, keeping the voucher order within each, and laid out in that order so that the rows
    // below read them one after the other.
    for (size_t i = 1; i < perLeaf.size(); i++) perLeaf[i] += perLeaf[i - 1];
    {
        std::vector<Entry> grouped(entries.size());
        std::vector<uint32_t> next(perLeaf.begin(), perLeaf.end() - 1);
        for (Entry& e : entries) grouped[next[e.leaf]++] = std::move(e);
        entries.swap(grouped);
    }

    const QString fromText = QString::fromStdString(from.dateText());
    // The fillers of a line's empty amount cell, looked up once rather than per line.
    const QString noCredit = text("16"), noDebit = text("17");
    const QString separator = text("32");
    rows.reserve(entries.size() + 6 * leaves.size());
    dbCursor<AccCat> acc;
    for (size_t i = 0; i < leaves.size(); i++) {
        const balance::Account& a = leaves[i];
        const QString name = qstr(acc.moveTo(dbReference<AccCat>(a.oid))->chinese);
        rows.push_back({text("7"), QString::number(a.code), name, text("8"), text("9"), text("10")});
        rows.push_back({kRule, kRule, kRule, kRule, kRule, kRule});
        rows.push_back({fromText, text("12"), text("13"), text("14"), text("15"), shownBalance(a.type, openings[i])});
        double running = openings[i], debit = 0.0, credit = 0.0;
        const bool any = perLeaf[i + 1] > perLeaf[i];
        // Each row made whole at once: the listing of a busy year has a hundred thousand of them.
        for (uint32_t k = perLeaf[i]; k < perLeaf[i + 1]; k++) {
            Entry& l = entries[k];
            const bool isDebit = l.value > 0;
            (isDebit ? debit : credit) += std::fabs(l.value);
            running += l.value;
            QStringList& row = rows.emplace_back();
            row.reserve(6);
            row.append(dates[l.day]);
            row.append(numbers[l.header]);
            row.append(std::move(l.description));
            row.append(isDebit ? amountText(l.value) : noDebit);
            row.append(isDebit ? noCredit : amountText(-l.value));
            row.append(shownBalance(a.type, running));
        }
        const QString ruleKey = any ? "18" : "25";
        rows.push_back({text(ruleKey), text(ruleKey), text(ruleKey), kRule, kRule, kRule});
        rows.push_back({text(any ? "22" : "29"), text(any ? "23" : "30"), text(any ? "24" : "31"), amountText(debit),
                        amountText(credit), shownBalance(a.type, running)});
        rows.push_back({separator, separator, separator, separator, separator, separator});
    }
    if (!rows.empty()) rows.pop_back();
    db_.commit();
    return rows;
}

std::vector<LedgerListing::Block> LedgerListing::figures(const orvexTDateTime& from, const orvexTDateTime& to) const {
    const std::vector<balance::Account> leaves = balance::BalanceCore::leafAccounts();
    const balance::BalanceCore core;
    const std::vector<double> openings = core.figures(balance::Rule::LedgerOpening, leaves, from, to);
    std::vector<Block> blocks(leaves.size());
    for (size_t i = 0; i < leaves.size(); i++) {
        blocks[i].code = leaves[i].code;
        blocks[i].type = leaves[i].type;
        blocks[i].opening = blocks[i].balance = openings[i];
    }
    const LeafPlaces places(leaves);
    const auto add = [&](oid_t account, double value) {
        const int32_t i = places.of(account);
        if (i < 0) return;
        Block& b = blocks[size_t(i)];
        (value > 0 ? b.debit : b.credit) += std::fabs(value);
        b.balance += value;
        b.lines++;
    };

    dbQuery q;
    q = orvexTDateTime::fieldBetween("transDate", from, to);
    dbCursor<GeneralLedger> g;
    if (g.selectByQuery(q) == 0) {
        // A failed selection is an error for the caller to show, never an empty ledger.
        if (g.selectError()) throw *g.selectError();
    } else if (const std::optional<StoredLines> stored = StoredLines::of(*g.getDatabase())) {
        // The headers are only stepped over; their lines are read in place.
        do stored->header(g.getOid(), add);
        while (g.stepNext());
    } else {
        // The lines go in batches through one cursor, a few thousand at a time.
        constexpr size_t batchLines = 8192;
        balance::LineBatch batch;
        const auto addBatch = [&] {
            batch.visit([&](size_t, const Voucher& line) { add(line.accCat.getOid(), line.value); });
            batch.clear();
        };
        do {
            const auto& lines = g->vouchers;
            for (size_t k = 0; k < lines.length(); k++) batch.add(lines[k].getOid(), 0);
            if (batch.size() >= batchLines) addBatch();
        } while (g.next() != nullptr);
        addBatch();
    }
    db_.commit();
    return blocks;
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
