/*
 * Turns account balances into debit and credit cells and lays out the printed list with its
 * totals. A form passes the account codes of its eight tabs to query, which has the balance core
 * compute the figures and cells place each one by its sign. The form hands the displayed rows back
 * to printRows, which works from their texts and reads no books. Captions and filler texts go
 * through text, so a translation reaches the cells as well as the print.
 */
#include "trial_balance.h"

#include <unordered_map>

#include "amount.h"
#include "balance_core.h"

using namespace orvex;

const std::vector<std::pair<QString, QString>>& TrialBalance::messageKeys() {
    static const std::vector<std::pair<QString, QString>> keys = {
        {"1", "帳戶編號"}, {"2", "帳戶名稱"}, {"3", "借項"}, {"4", "貸項"}, {"5", ""}, {"6", ""},
        {"7", ""},         {"8", ""},         {"9", ""},     {"10", ""},    {"11", "總數:"}, {"12", "截至: "},
    };
    return keys;
}

QString TrialBalance::defaultText(const QString& key) {
    for (const auto& [k, text] : messageKeys()) {
        if (k == key) return text;
    }
    return {};
}

TrialBalance::TrialBalance(dbDatabase& db, Translate translate) : db_(db), translate_(std::move(translate)) {}

QString TrialBalance::text(const QString& key) const {
    return translate_ ? translate_(key, defaultText(key)) : defaultText(key);
}

// The sign picks the column and the amount is shown without it: -250 on any tab puts 250 in the
// credit cell and the text of key "8" in the debit cell.
TrialBalance::Cells TrialBalance::cells(int tab, double balance) const {
    auto amount = [](double v) { return QString::fromStdString(formatAmount(v)); };
    if (balance > 0) return {amount(balance), text("7")};
    if (balance < 0) return {text("8"), amount(-balance)};
    // Exactly zero: the column of the category's usual side.
    if (tab == 0 || tab == 4 || tab == 5 || tab == 7) return {amount(0.0), text("5")};
    return {text("6"), amount(0.0)};
}

std::array<std::vector<TrialBalance::Cells>, 8> TrialBalance::query(
    const std::array<std::vector<int32_t>, 8>& codes, const orvexTDateTime& to) const {
    std::unordered_map<int32_t, balance::Account> byCode;
    // emplace keeps the first account if a code occurs twice.
    for (const balance::Account& a : balance::BalanceCore::leafAccounts()) byCode.emplace(a.code, a);

    std::vector<balance::Account> accounts;
    std::vector<std::pair<int, size_t>> where;  // tab, row index of each account asked for
    std::array<std::vector<Cells>, 8> out;
    for (int tab = 0; tab < 8; tab++) {
        // Every row starts as a zero balance, so a code that is not found below keeps valid cells.
        out[size_t(tab)].resize(codes[size_t(tab)].size(), cells(tab, 0.0));
        for (size_t r = 0; r < codes[size_t(tab)].size(); r++) {
            auto found = byCode.find(codes[size_t(tab)][r]);
            if (found == byCode.end()) continue;
            // accounts and where grow in step: figure i belongs to the row at where[i].
            accounts.push_back(found->second);
            where.emplace_back(tab, r);
        }
    }
    const balance::BalanceCore core;
    const std::vector<double> figures = core.figures(balance::Rule::TrialBalance, accounts, to, to);
    for (size_t i = 0; i < figures.size(); i++) {
        out[size_t(where[i].first)][where[i].second] = cells(where[i].first, figures[i]);
    }
    // Reached only when nothing above threw.
    db_.commit();
    return out;
}

std::vector<QStringList> TrialBalance::printRows(const QStringList& titles,
                                                 const std::array<std::vector<QStringList>, 8>& tabRows) const {
    std::vector<QStringList> rows{titles};
    long double debit = 0, credit = 0;
    for (const auto& tab : tabRows) {
        for (const QStringList& r : tab) {
            // Rows are copied unchanged; column 2 feeds the debit total and column 3 the credit
            // total, and short rows or empty cells add nothing.
            rows.push_back(r);
            // The totals add what is printed, rounded as shown.
            if (r.size() > 2 && !r[2].isEmpty()) debit += parseAmount(r[2].toStdString());
            if (r.size() > 3 && !r[3].isEmpty()) credit += parseAmount(r[3].toStdString());
        }
    }
    const QString blank = text("9");
    rows.push_back({blank, blank, blank, blank});
    rows.push_back({text("10"), text("11"), QString::fromStdString(formatAmount(double(debit))),
                    QString::fromStdString(formatAmount(double(credit)))});
    return rows;
}

QString TrialBalance::printSubtitle(const orvexTDateTime& to) const {
    return text("12") + QString::fromStdString(to.shortDateText());
}
