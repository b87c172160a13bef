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
#include <memory>
#include <vector>

#include "datetime.h"
#include "grid_rows.h"
#include "orvex.h"
#include "text_pool.h"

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

    class Rows;
    // Progress of a long build: steps done of the total; false cancels the build.
    using Progress = std::function<bool(int64_t done, int64_t total)>;

    // The rows below the title row (6 cells each), blocks separated by a separator row, none after the last,
    // held as one compact copy of the lines whose texts are made when a row is asked for. Reads the books in
    // steps, asking `progress` after each; null when it cancelled (the books are only read). Ends with a
    // commit.
    std::shared_ptr<const Rows> build(const orvexTDateTime& from, const orvexTDateTime& to,
                                      const Progress& progress = {}) const;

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

// The general-ledger listing as built: per leaf its block's figures and name, per line its value, its
// voucher and its description (an index into a pool of texts), per voucher its date and number.
// A row's six texts are made by cell() from these, as the listing's rules lay the blocks out. Immutable;
// GUI thread (the texts are QStrings).
class LedgerListing::Rows : public GridRows {
public:
    int rowCount() const override { return rows_; }
    QString cell(int col, int row) const override;
    QStringList row(int row) const;
    // The figures of the blocks, as figures() reads them.
    std::vector<Block> figures() const;
    // Lines held, and the bytes the copy takes (for the benchmarks).
    size_t lineCount() const { return values_.size(); }
    size_t bytes() const;

private:
    friend class LedgerListing;
    struct Leaf {
        int32_t code = 0;
        int8_t type = 0;
        QString name;
        double opening = 0.0, debit = 0.0, credit = 0.0, balance = 0.0;
        uint32_t firstLine = 0, lines = 0;
        int firstRow = 0;
    };
    // The running balance after line `line` of block `b`, added up in the lines' order from the nearest
    // kept step, as the balance was when the listing was built.
    double running(const Leaf& b, uint32_t line) const;

    static constexpr uint32_t kStep = 64;  // lines between kept running balances
    std::vector<Leaf> blocks_;
    std::vector<double> values_;        // per line, grouped by block, each block's in voucher order
    std::vector<uint32_t> voucherOf_;   // per line: index into stamps_ and numbers_
    std::vector<uint32_t> textOf_;      // per line: index into texts_
    std::vector<double> steps_;         // the running balance before every kStep-th line
    std::vector<double> stamps_;        // per voucher
    std::vector<int32_t> numbers_;      // per voucher
    TextPool texts_;                    // the descriptions
    int rows_ = 0;
    // The fixed texts of the rows, taken from the message table when built.
    QString fromText_, account_, rule_, fill_[34];
};
