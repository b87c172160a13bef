/*
 * Computes the balance sheet and the profit and loss statement as rows of texts, and sets several
 * such statements side by side. A build reads the account chart once, collects the leaves below
 * its root accounts, sums their lines in a single call, then lets RowWriter walk the chart again
 * to write rows and subtotals. It ends with a commit, which closes the reading. Comparisons start
 * from the end dates or periods worked out here; compare then joins the finished builds row by
 * row, so it relies on them having the same layout.
 */
#include "statements.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "amount.h"
#include "balance_core.h"
#include "records.h"

using namespace orvex;

namespace statements {

namespace {

// Five blanks for a level. RowWriter::add tells levels apart by the indent's length, so its limits
// 6 and 11 belong together with this text and with the default texts of keys 37 and 67, which have
// the same length.
const QString kTopIndent = QStringLiteral("     ");

QString amountText(double v) {
    return QString::fromStdString(formatAmount(v, false, -1));
}

// The chart as read once per build: every account by record, with its sub-accounts in stored order.
struct Chart {
    struct Node {
        int32_t code = 0;
        int8_t type = 0;
        QString name;
        std::vector<oid_t> childs;
    };
    std::unordered_map<oid_t, Node> nodes;
    std::vector<oid_t> order;

    Chart() {
        dbCursor<AccCat> c;
        if (c.selectAll() == 0) {
            if (c.selectError()) throw *c.selectError();
            return;
        }
        do {
            Node n;
            n.code = c->accCode;
            n.type = c->type;
            n.name = c->chinese != nullptr ? QString::fromUtf16(c->chinese) : QString();
            for (size_t i = 0; i < c->childs.length(); i++) n.childs.push_back(c->childs[i].getOid());
            nodes.emplace(c.getOid(), std::move(n));
            order.push_back(c.getOid());
        } while (c.next() != nullptr);
    }

    // The first account of a code, as a selection by code finds it; 0 when there is none.
    oid_t root(int32_t code) const {
        for (oid_t oid : order)
            if (nodes.at(oid).code == code) return oid;
        return 0;
    }
    const Node* node(oid_t oid) const {
        auto it = nodes.find(oid);
        return it == nodes.end() ? nullptr : &it->second;
    }
    QString name(oid_t oid) const {
        const Node* n = node(oid);
        return n != nullptr ? n->name : QString();
    }

    // The leaves below an account (a sub-account met twice, as a damaged chart could hold, is walked once).
    void leavesBelow(oid_t parent, std::vector<balance::Account>& out,
                     std::unordered_set<oid_t>& seen) const {
        // The parent itself is not put out, so a root without sub-accounts adds nothing. With one
        // seen set passed for several roots, an account reachable from two of them counts under
        // the first.
        const Node* p = node(parent);
        if (p == nullptr) return;
        for (oid_t child : p->childs) {
            const Node* c = node(child);
            if (c == nullptr || !seen.insert(child).second) continue;
            if (c->childs.empty()) {
                out.push_back(balance::Account{child, c->code, c->type});
            } else {
                leavesBelow(child, out, seen);
            }
        }
    }
};

// Appends the rows of a subtree; shared by both statements, which differ in fillers, signs and hideZero.
struct RowWriter {
    // Chart, figures and statement are held by reference and must outlive the writer. Both builds
    // fill this struct by position, so the order of the fields matters to them.
    const Chart& chart;
    const std::unordered_map<oid_t, double>& figures;  // leaf -> figure (debit positive)
    Statement& out;
    QString levelIndent;
    std::function<QString(int)> filler;  // the sheet's key texts; empty for the statement
    std::function<double(const Chart::Node&, double)> shownOf;
    bool hideZero = false;
    // Kept across the add() calls of one writer, so an account gets one row in the whole
    // statement, under the same root where leavesBelow found it.
    std::unordered_set<oid_t> seen;

    Row fill(std::initializer_list<int> keys) const {
        Row r;
        int i = 0;
        for (int k : keys) r.cells[size_t(++i)] = filler ? filler(k) : QString();
        return r;
    }

    // Writes the sub-accounts of the parent depth first and returns the sum of the amounts as
    // shown, that is after shownOf has set their sign. A group's row goes out before its contents
    // and its subtotal after them; with the default indent text the recursion lengthens the indent
    // from 5 to 10 to 15 characters.
    double add(oid_t parent, const QString& indent, std::array<int, 3> rowKeys, std::array<int, 6> firstKeys,
               std::array<int, 6> secondKeys) {
        double total = 0.0;
        const Chart::Node* p = chart.node(parent);
        if (p == nullptr) return total;
        for (oid_t child : p->childs) {
            const Chart::Node* c = chart.node(child);
            if (c == nullptr || !seen.insert(child).second) continue;
            Row row = fill({rowKeys[0], rowKeys[1], rowKeys[2]});
            row.cells[0] = indent + QString::number(c->code) + QLatin1Char(' ') + c->name;
            out.push_back(row);
            if (!c->childs.empty()) {
                const size_t r = out.size();
                const double subtotal = add(child, levelIndent + indent, rowKeys, firstKeys, secondKeys);
                // First level (indent 5): a subtotal in column 2 and a spacer row follow in every
                // case, even when the rows below were left out.
                if (indent.size() < 6) {
                    Row sum = fill({firstKeys[0], 0, firstKeys[1]});
                    sum.cells[0] = indent + c->name + QStringLiteral("總額:");
                    sum.cells[2] = amountText(subtotal);
                    sum.amountCol = 2;
                    out.push_back(sum);
                    Row blank = fill({firstKeys[3], firstKeys[4], firstKeys[5]});
                    if (filler) blank.cells[0] = filler(firstKeys[2]);
                    out.push_back(blank);
                } else if (indent.size() < 11 && out.size() > r + 1) {
                    // Second level (indent 10), reached only with at least two rows below: a lone
                    // account already shows the figure a subtotal would repeat. Groups at indent
                    // 15 or more write no subtotal, but their sum still goes into the one above.
                    Row sum = fill({0, secondKeys[0], secondKeys[1]});
                    sum.cells[0] = indent + kTopIndent + c->name + QStringLiteral("總額:");
                    sum.cells[1] = amountText(subtotal);
                    sum.amountCol = 1;
                    out.push_back(sum);
                    Row blank = fill({secondKeys[3], secondKeys[4], secondKeys[5]});
                    if (filler) blank.cells[0] = filler(secondKeys[2]);
                    out.push_back(blank);
                }
                if (out.size() == r) out.pop_back();  // everything below was left out
                total += subtotal;
            } else {
                auto f = figures.find(child);
                const double figure = f != figures.end() ? f->second : 0.0;
                if (hideZero && amountsEqual(figure, 0.0)) {
                    out.pop_back();
                    continue;
                }
                const double amount = shownOf(*c, figure);
                // An account directly below a root stands in column 2 with the first-level
                // subtotals; deeper ones stand in column 1 and are summed up into column 2.
                const int col = indent.size() <= 5 ? 2 : 1;
                out.back().cells[size_t(col)] = amountText(amount);
                out.back().amountCol = col;
                total += amount;
            }
        }
        return total;
    }
};

QString keyText(const Translate& translate, const std::vector<std::pair<QString, QString>>& keys,
                const QString& key) {
    // The built-in text is only the default handed to the translation. A key not in the list gives
    // an empty text, and if one were listed twice the later entry would win.
    QString def;
    for (const auto& [k, v] : keys)
        if (k == key) def = v;
    return translate ? translate(key, def) : def;
}

}  // namespace

std::vector<QStringList> cellsOf(const Statement& s) {
    std::vector<QStringList> out;
    out.reserve(s.size());
    for (const Row& r : s) out.push_back(QStringList(r.cells.begin(), r.cells.end()));
    return out;
}

// --- balance sheet

const std::vector<std::pair<QString, QString>>& BalanceSheet::messageKeys() {
    static const std::vector<std::pair<QString, QString>> keys = [] {
        std::vector<std::pair<QString, QString>> k;
        // All 58 numbers are listed, those without a case with an empty text, so the filler cells
        // stay blank by default while a translation can still give each of them a text.
        for (int i = 1; i <= 58; i++) {
            QString text;
            switch (i) {
                case 19:
                    text = QStringLiteral("淨資產");
                    break;
                case 29:
                    text = QStringLiteral("損益");
                    break;
                case 37:
                    text = QStringLiteral("     ");
                    break;
                case 50:
                    text = QStringLiteral("請輸入");
                    break;
                case 51:
                    text = QStringLiteral("請輸入最後日期: ");
                    break;
                case 54:
                    text = QStringLiteral("差額");
                    break;
                case 55:
                    text = QStringLiteral("改變(%)");
                    break;
                case 56:
                    text = QStringLiteral("NA");
                    break;
                default:
                    break;
            }
            k.emplace_back(QString::number(i), text);
        }
        return k;
    }();
    return keys;
}

BalanceSheet::BalanceSheet(dbDatabase& db, Translate translate) : db_(db), translate_(std::move(translate)) {}

QString BalanceSheet::text(const QString& key) const {
    return keyText(translate_, messageKeys(), key);
}

namespace {

// What the sheet at T sums: the leaves of the three sections with their closing values, and every account of
// categories 4 to 8 for the result since the last closing, each with its window.
struct SheetLines {
    std::vector<balance::Account> leaves;  // the sheet's leaves first, then the result's accounts
    // Index in leaves where the sheet's own accounts end and the result's begin; windows and
    // openings run parallel to leaves.
    size_t sheetLeaves = 0;
    std::vector<balance::Window> windows;
    std::vector<double> openings;
};

SheetLines sheetLines(const Chart& chart, const balance::BalanceCore& core, const oid_t (&roots)[3],
                      const orvexTDateTime& to) {
    SheetLines out;
    std::unordered_set<oid_t> seen;
    for (oid_t root : roots) chart.leavesBelow(root, out.leaves, seen);
    out.sheetLeaves = out.leaves.size();
    for (oid_t oid : chart.order) {
        const Chart::Node& n = chart.nodes.at(oid);
        // Chosen by type instead of by place in the chart, and groups are taken as well as leaves,
        // so lines booked on either reach the result.
        if (n.type > 3) out.leaves.push_back(balance::Account{oid, n.code, n.type});
    }
    for (const balance::Account& a : out.leaves) {
        balance::BalanceCore::Start s = core.start(balance::Rule::BalanceSheet, a, to, to);
        out.windows.push_back(s.window);
        out.openings.push_back(s.opening);
    }
    return out;
}

}  // namespace

Statement BalanceSheet::build(const orvexTDateTime& to) const {
    const Chart chart;
    const balance::BalanceCore core;
    const oid_t roots[3] = {chart.root(1000), chart.root(2000), chart.root(3000)};

    // One pass over the lines for all the accounts.
    const SheetLines lines = sheetLines(chart, core, roots, to);
    const std::vector<balance::Account>& leaves = lines.leaves;
    const size_t sheetLeaves = lines.sheetLeaves;
    const std::vector<double>& openings = lines.openings;
    const std::vector<double> sums = balance::sumLines(leaves, lines.windows);
    std::unordered_map<oid_t, double> figures;
    for (size_t i = 0; i < sheetLeaves; i++) figures[leaves[i].oid] = openings[i] + sums[i];
    double pl = 0.0;
    // The result takes the movements alone, without the openings, since it covers the time after
    // the last closing.
    for (size_t i = sheetLeaves; i < leaves.size(); i++) pl += sums[i];

    Statement out;
    RowWriter w{chart, figures, out, text(QStringLiteral("37")), {}, {}, false, {}};
    // Key 0 stands for the cell of a row that will take the amount, so there is no text to look
    // up.
    w.filler = [this](int key) { return key == 0 ? QString() : text(QString::number(key)); };
    w.shownOf = [](const Chart::Node& n, double figure) {
        return *balance::shown(balance::Sign::BalanceSheet, n.type, figure);
    };
    auto keyRow = [&](const QString& c0, std::array<int, 3> keys) {
        Row r = w.fill({keys[0], keys[1], keys[2]});
        r.cells[0] = c0;
        out.push_back(r);
    };
    // Four keys in a row, one for each cell: blank(6) uses 6 for cell 0 and 7, 8 and 9 for the
    // rest.
    auto blank = [&](int first) { keyRow(text(QString::number(first)), {first + 1, first + 2, first + 3}); };
    auto totalRow = [&](const QString& c0, int k1, int k2, double amount) {
        keyRow(c0, {k1, k2, 0});
        out.back().cells[3] = amountText(amount);
        out.back().amountCol = 3;
    };
    const std::array<int, 3> accountKeys{34, 35, 36};
    // A first-level subtotal row has keys in cells 1 and 3, a second-level one in cells 2 and 3; then the
    // keys of the blank row after it.
    const std::array<int, 6> firstKeys{38, 39, 40, 41, 42, 43};
    const std::array<int, 6> secondKeys{44, 45, 46, 47, 48, 49};
    auto subtree = [&](oid_t root) {
        return root != 0 ? w.add(root, kTopIndent, accountKeys, firstKeys, secondKeys) : 0.0;
    };

    keyRow(chart.name(roots[0]), {1, 2, 3});
    const double assets = subtree(roots[0]);
    totalRow(chart.name(roots[0]) + QStringLiteral("總額"), 4, 5, assets);
    blank(6);
    keyRow(chart.name(roots[1]), {10, 11, 12});
    const double liabilities = subtree(roots[1]);
    totalRow(chart.name(roots[1]) + QStringLiteral("總額"), 13, 14, liabilities);
    blank(15);
    totalRow(text(QStringLiteral("19")), 20, 21, assets - liabilities);
    blank(22);
    keyRow(chart.name(roots[2]), {26, 27, 28});
    const double equity = subtree(roots[2]);
    keyRow(text(QStringLiteral("29")), {30, 0, 31});
    // Sums are debit positive, so a profit comes as a negative pl and is turned round here. With
    // pl at -40 this row shows 40, and equity of 260 becomes 260 + 40 = 300 in the total below.
    out.back().cells[2] = amountText(-pl);
    out.back().amountCol = 2;
    totalRow(chart.name(roots[2]) + QStringLiteral("總額"), 32, 33, equity - pl);

    db_.commit();
    return out;
}

// --- profit and loss

const std::vector<std::pair<QString, QString>>& ProfitLoss::messageKeys() {
    // Only keys with a text are listed, as the rows here have no filler cells. Keys 60 and 63
    // share a default but label different rows: the separate net row, and the operating row when
    // it stands in for it.
    static const std::vector<std::pair<QString, QString>> keys = {
        {"19", QStringLiteral("毛利")},
        {"35", QStringLiteral("營業利益 (損失)")},
        {"60", QStringLiteral("淨損益")},
        {"63", QStringLiteral("淨損益")},
        {"67", QStringLiteral("     ")},
        {"80", QStringLiteral("請輸入")},
        {"81", QStringLiteral("請輸入最後日期: ")},
        {"84", QStringLiteral("差額")},
        {"85", QStringLiteral("改變(%)")},
        {"86", QStringLiteral("NA")},
    };
    return keys;
}

ProfitLoss::ProfitLoss(dbDatabase& db, Translate translate) : db_(db), translate_(std::move(translate)) {}

QString ProfitLoss::text(const QString& key) const {
    return keyText(translate_, messageKeys(), key);
}

Statement ProfitLoss::build(const orvexTDateTime& from, const orvexTDateTime& to, bool hideZero) const {
    const Chart chart;
    oid_t roots[5];
    for (int i = 0; i < 5; i++) roots[i] = chart.root(4000 + 1000 * i);

    std::vector<balance::Account> leaves;
    std::unordered_set<oid_t> seen;
    for (oid_t root : roots) chart.leavesBelow(root, leaves, seen);
    // One window serves all the leaves and no opening is added, as the statement shows the
    // movements of the period only. The start is inclusive, so a line stamped at midnight of the
    // first day counts.
    balance::Window range;
    range.after = from.stamp;
    range.fromInclusive = true;
    range.till = to.stamp;
    const std::vector<double> sums =
        balance::sumLines(leaves, std::vector<balance::Window>(leaves.size(), range));
    std::unordered_map<oid_t, double> figures;
    for (size_t i = 0; i < leaves.size(); i++) figures[leaves[i].oid] = sums[i];

    Statement out;
    RowWriter w{chart, figures, out, text(QStringLiteral("67")), {}, {}, hideZero, {}};
    w.shownOf = [](const Chart::Node& n, double figure) {
        return *balance::shown(balance::Sign::ProfitAndLoss, n.type, figure);
    };
    auto row = [&](const QString& c0) {
        Row r;
        r.cells[0] = c0;
        out.push_back(r);
    };
    auto total = [&](const QString& c0, double amount) {
        row(c0);
        out.back().cells[3] = amountText(amount);
        out.back().amountCol = 3;
    };
    auto blank = [&] { row(QString()); };
    auto subtree = [&](int i) {
        return roots[i] != 0 ? w.add(roots[i], kTopIndent, {0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0})
                             : 0.0;
    };
    const QString sum = QStringLiteral("總額");

    row(chart.name(roots[0]));
    const double income = subtree(0);
    total(chart.name(roots[0]) + sum, income);
    blank();
    row(chart.name(roots[1]));
    const double cost = subtree(1);
    total(chart.name(roots[1]) + sum, cost);
    blank();
    total(text(QStringLiteral("19")), income - cost);
    blank();
    row(chart.name(roots[2]));
    const double expense = subtree(2);
    total(chart.name(roots[2]) + sum, expense);
    blank();
    total(text(QStringLiteral("35")), income - cost - expense);
    // An index, not a reference: the vector grows below and may move its rows, and this row's
    // label may still change at the end.
    const size_t operating = out.size() - 1;

    bool otherShown = false;
    double other[2] = {0.0, 0.0};
    for (int i = 0; i < 2; i++) {
        const size_t m = out.size();
        blank();
        row(chart.name(roots[3 + i]));
        other[i] = subtree(3 + i);
        // Hidden accounts add nothing to the sum, so under hideZero a section of zeros comes to
        // exactly 0.0 and the exact comparison holds.
        if (other[i] != 0.0 || !hideZero) {
            total(chart.name(roots[3 + i]) + sum, other[i]);
            otherShown = true;
        } else {
            out.resize(m);
        }
    }
    if (otherShown) {
        blank();
        // With 1000 - 600 - 250 = 150 from operations, 30 under the fourth root and 10 under the
        // fifth give 150 + 30 - 10 = 170.
        total(text(QStringLiteral("60")), income - cost - expense + other[0] - other[1]);
    } else {
        // With both last sections dropped the net result equals the operating one, so that row
        // takes the net label instead of being repeated.
        out[operating].cells[0] = text(QStringLiteral("63"));
    }

    db_.commit();
    return out;
}

std::optional<int32_t> ledgerAccountOfRow(const QString& cell0) {
    // The cell reads as RowWriter wrote it: "     1101 Cash" is trimmed and gives 1101. Headings
    // and totals drop out here unless their name starts with a number and a blank, and the query
    // then still demands an account without sub-accounts.
    const QString text = cell0.trimmed();
    const qsizetype p = text.indexOf(QLatin1Char(' '));
    if (p <= 0) return std::nullopt;
    bool ok = false;
    const int32_t code = text.left(p).toInt(&ok);
    if (!ok) return std::nullopt;
    dbCursor<AccCat> c;
    dbQuery q;
    q = "accCode=", code, " and length(childs)=0";
    if (c.selectByQuery(q) == 0) return std::nullopt;
    return code;
}

// --- comparisons

std::optional<Unit> unitOf(const QString& text) {
    if (text == QStringLiteral("年")) return Unit::Year;
    if (text == QStringLiteral("月")) return Unit::Month;
    if (text == QStringLiteral("日")) return Unit::Day;
    return std::nullopt;
}

namespace {

orvexTDateTime lastSecondOfMonth(int year, int month) {
    // The first moment of the next month less one second, which spares a table of month lengths:
    // February 2024 becomes 1 March 00:00:00 and then 29 February 23:59:59. December has to roll
    // into the next year explicitly.
    orvexTDateTime next =
        month == 12 ? orvexTDateTime(year + 1, 1, 1, 0, 0, 0) : orvexTDateTime(year, month + 1, 1, 0, 0, 0);
    next.subtractSeconds(1);
    return next;
}

bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

orvexTDateTime endOfDay(orvexTDateTime d) {
    d.setTime("23:59");
    return d;
}

}  // namespace

orvexTDateTime sheetProposedEnd(Unit unit, const orvexTDateTime& now,
                                const std::optional<orvexTDateTime>& latestClosing) {
    switch (unit) {
        case Unit::Year:
            return latestClosing ? *latestClosing : orvexTDateTime(now.year(), 12, 31, 0, 0, 0);
        case Unit::Month:
            return lastSecondOfMonth(now.year(), now.month());
        case Unit::Day:
            return now;
    }
    return now;
}

std::vector<orvexTDateTime> sheetPeriodEnds(Unit unit, int n, const orvexTDateTime& last) {
    std::vector<orvexTDateTime> ends;
    // Steps back from the newest end and reverses the list when done, so the oldest comes first; a
    // count of 0 or less gives an empty list.
    orvexTDateTime e = endOfDay(last);
    for (int k = n; k >= 1; k--) {
        ends.push_back(e);
        switch (unit) {
            case Unit::Year: {
                const int y = e.year() - 1, m = e.month();
                int d = e.day();
                // 29 February 2024 goes back to 28 February 2023, as the 29th does not exist in
                // that year.
                if (m == 2 && d == 29 && !leapYear(y)) d = 28;
                e = orvexTDateTime(y, m, d, 23, 59, 0);
                break;
            }
            case Unit::Month: {
                // Only the newest end keeps its day; the earlier ones are month ends. From 15 May
                // this goes to 30 April, then to 31 March.
                orvexTDateTime first(e.year(), e.month(), 1, 0, 0, 0);
                first.subtractSeconds(1);
                e = endOfDay(first);  // the whole last day, as a plain sheet for that day counts it
                break;
            }
            case Unit::Day:
                e = orvexTDateTime(e.stamp - 1.0);
                break;
        }
    }
    std::reverse(ends.begin(), ends.end());
    return ends;
}

orvexTDateTime profitLossProposedEnd(Unit unit, const orvexTDateTime& now) {
    switch (unit) {
        case Unit::Year:
            // Proposes a year ending in December or in March, depending on the current month: in
            // June 31 December, in February 31 March of the same year.
            return now.month() > 3 ? lastSecondOfMonth(now.year(), 12) : lastSecondOfMonth(now.year(), 3);
        case Unit::Month:
            return lastSecondOfMonth(now.year(), now.month());
        case Unit::Day:
            return now;
    }
    return now;
}

std::vector<Period> profitLossPeriods(Unit unit, int n, const orvexTDateTime& last) {
    std::vector<Period> periods;
    orvexTDateTime e = endOfDay(last);
    for (int k = n; k >= 1; k--) {
        orvexTDateTime s;
        switch (unit) {
            case Unit::Year: {
                // The day after the end decides the month, so a month-end gives a full twelve
                // months: 31 December 2024 leads to 1 January 2025 and a start of 1 January 2024,
                // 31 March 2024 to a start of 1 April 2023.
                const orvexTDateTime d1(e.stamp + 1.0);
                s = orvexTDateTime(d1.year() - 1, d1.month(), 1, 0, 0, 0);
                break;
            }
            case Unit::Month:
                s = orvexTDateTime(e.year(), e.month(), 1, 0, 0, 0);
                break;
            case Unit::Day:
                s = orvexTDateTime(e.year(), e.month(), e.day(), 0, 0, 0);
                break;
        }
        periods.push_back(Period{s, e});
        // The day before the start, to its very end: a voucher saved at 23:59 of that day is in its period.
        e = s;
        e.subtractSeconds(1);
        e = endOfDay(e);
    }
    std::reverse(periods.begin(), periods.end());
    return periods;
}

std::pair<QString, QString> differenceAndChange(const QString& earlier, const QString& later,
                                                const QString& notAvailable) {
    // Works from the shown texts, not the underlying figures, so the difference agrees with the
    // two amounts beside it. 200 and 250 give 50 and a change of 50 / 200 = 25 percent.
    const double a = double(parseAmount(earlier.toStdString()));
    const double b = double(parseAmount(later.toStdString()));
    const QString diff = QString::fromStdString(formatAmount(b - a, false, -1));
    // An earlier amount shown as "0.00" reads as 0 too: no change in percent of nothing.
    if (earlier == QStringLiteral("0") || later == QStringLiteral("0") || a == 0.0)
        return {diff, notAvailable};
    return {diff, QString::fromStdString(formatDecimals((b - a) / a * 100.0, -1))};
}

Comparison compare(const std::vector<Statement>& builds, const std::vector<orvexTDateTime>& ends,
                   const ComparisonTexts& texts) {
    Comparison t;
    const size_t n = builds.size();
    if (n == 0) return t;
    // Labels and the number of rows come from the first build, and rows are paired by position.
    // Builds made with hideZero may drop different rows, so the pairing needs builds in which none
    // are hidden.
    const size_t rows = builds.front().size();
    const bool two = n == 2;
    const int cols = int(n) + 1 + (two ? 2 : 0);

    QStringList title;
    title << QStringLiteral("每") + texts.unit;
    for (size_t k = 0; k < n; k++)
        title << QStringLiteral("至 ") + QString::fromStdString(ends[k].shortDateText());
    if (two) title << texts.diffTitle << texts.changeTitle;
    t.rows.push_back(title);

    for (size_t h = 0; h < rows; h++) {
        QStringList r;
        r << builds.front()[h].cells[0];
        bool allAmounts = true;
        for (size_t k = 0; k < n; k++) {
            // A build shorter than the first, or a row without an amount, gets a placeholder in
            // its cell; the first row, which heads the first section, has a placeholder of its
            // own.
            const Row* row = h < builds[k].size() ? &builds[k][h] : nullptr;
            if (row != nullptr && row->amountCol > 0) {
                r << row->cells[size_t(row->amountCol)];
            } else {
                r << (h == 0 ? texts.titleRowEmpty : texts.periodEmpty);
                allAmounts = false;
            }
        }
        if (two) {
            if (allAmounts) {
                auto [diff, change] = differenceAndChange(r[1], r[2], texts.notAvailable);
                r << diff << change;
            } else {
                r << texts.diffEmpty << texts.changeEmpty;
            }
        }
        t.rows.push_back(r);
    }
    // With two builds this ends as 280, 120, 120, 100 and 60. The form treats these as minimums,
    // except that it leaves column 0 alone.
    t.widths.assign(size_t(cols), 120);
    t.widths[0] = two ? 280 : 300;
    if (two) {
        t.widths[3] = 100;
        t.widths[4] = 60;
    }
    return t;
}

}  // namespace statements
