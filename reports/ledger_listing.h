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

#include <cstdint>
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

    // The figures of every block without its texts, one per leaf in the blocks' order: the opening balance at
    // `from`, the number of lines in the range, their debit and credit totals and the final balance, all debit
    // positive (before the sign rule of the shown balances). What build() shows in the block's opening and
    // final rows, from one reading of the books: the openings from the balance core, then the range's
    // vouchers through the date index, their dates, lines, and each line's account and value read where they
    // lie, added to the leaf's figures by the leaf's place in a table by account. Ends with a commit.
    struct Block {
        int32_t code = 0;
        int8_t type = 0;
        double opening = 0.0, debit = 0.0, credit = 0.0, balance = 0.0;
        uint32_t lines = 0;
    };
    std::vector<Block> figures(const orvexTDateTime& from, const orvexTDateTime& to) const;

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
