// The rules of the general-ledger listing without a window: one block per leaf account in ascending code, with
// the account row, the opening balance at the from date, the voucher lines of the range with a running
// balance, the totals and the final balance; the start of the range; the printed range; the saved column
// widths (grid 25, columns 1 to 5).
//
// The openings of every leaf come from the balance core in one pass, and the lines of the range from one
// selection of the range's vouchers, so the listing is one reading of the books whatever the chart's size.
// Texts come through `translate` (the form's message table). GUI thread; the books the record types are
// attached to.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "datetime.h"
#include "orvex.h"

class LedgerListing {
public:
    using Translate = std::function<QString(const QString& key, const QString& defaultText)>;

    // Keys "1" to "33" with their default texts, in the order the form registers them.
    static const std::vector<std::pair<QString, QString>>& messageKeys();
    static QString defaultText(const QString& key);

    explicit LedgerListing(orvex::dbDatabase& db, Translate translate = {});
    QString text(const QString& key) const;

    // The day after the latest closing at 00:00; without a closing the start of the books (AccValue.beginDate).
    static orvexTDateTime initialFrom();

    // The rows below the title row (6 cells each), blocks separated by a separator row, none after the last.
    // Ends with a commit.
    std::vector<QStringList> build(const orvexTDateTime& from, const orvexTDateTime& to) const;

    // Header line 3 of the print.
    QString printRange(const orvexTDateTime& from, const orvexTDateTime& to) const;

    // Column widths: the stored ones of grid 25 over `widths` (none are inserted); saving replaces them
    // with columns 1 to the last (column 0 is not kept) and commits.
    static void loadWidths(std::vector<int>& widths);
    void saveWidths(const std::vector<int>& widths);

private:
    orvex::dbDatabase& db_;
    Translate translate_;
};
