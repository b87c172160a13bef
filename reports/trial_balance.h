// The rules of the trial balance without a window: each leaf account's balance at T in a debit or a credit
// cell, per category tab, and the printed list of the eight tabs with totals of the printed amounts.
//
// Balances come from the balance core (latest closing strictly before T holding the account, lines after it
// up to and including T; without a closing every line up to and including T), all tabs in one pass. Texts
// come through `translate` (the form's message table). GUI thread; the books the record types are attached
// to.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

#include "datetime.h"
#include "orvex.h"

class TrialBalance {
public:
    using Translate = std::function<QString(const QString& key, const QString& defaultText)>;

    // Keys "1" to "12" with their default texts.
    static const std::vector<std::pair<QString, QString>>& messageKeys();
    static QString defaultText(const QString& key);

    explicit TrialBalance(orvex::dbDatabase& db, Translate translate = {});
    QString text(const QString& key) const;

    struct Cells {
        QString debit, credit;
        bool operator==(const Cells&) const = default;
    };
    // The two cells of a balance on tab index 0..7.
    Cells cells(int tab, double balance) const;

    // The cells of every listed code at T, tab by tab, in the order given. A code without an account counts
    // as a zero balance. Ends with a commit.
    std::array<std::vector<Cells>, 8> query(const std::array<std::vector<int32_t>, 8>& codes,
                                            const orvexTDateTime& to) const;

    // The printed table: the titles, every tab's rows (4 cells each), a row of key "9" and the totals row,
    // whose amounts are the sums of the printed amounts.
    std::vector<QStringList> printRows(const QStringList& titles,
                                       const std::array<std::vector<QStringList>, 8>& tabRows) const;
    // Header line 3 of the print.
    QString printSubtitle(const orvexTDateTime& to) const;

private:
    orvex::dbDatabase& db_;
    Translate translate_;
};
