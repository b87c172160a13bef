// The rules of the account ledger inquiry without a window: the list of one leaf account's voucher lines in a
// date range with its opening balance, running balance and totals; the voucher shown for a row; adding,
// deleting and moving vouchers; the printed and the exported table; the saved column widths (grid 2).
//
// Texts come through `translate` (the form's message table) by key, so that a language workbook reaches every
// message and filler. Each reading ends with a commit; each change commits and only then touches picture
// files ("<images>/<number>.jpg"), so a failed commit leaves the files as they were.
//
// Works on the books the record types are attached to, in the calling thread's transaction; GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "datetime.h"
#include "grid_rows.h"
#include "orvex.h"
#include "text_pool.h"
#include "xlsfile.h"

class LedgerInquiry {
public:
    using Translate = std::function<QString(const QString& key, const QString& defaultText)>;

    // Keys with their default texts, in the order the form registers them.
    static const std::vector<std::pair<QString, QString>>& messageKeys();
    static QString defaultText(const QString& key);

    explicit LedgerInquiry(orvex::dbDatabase& db, Translate translate = {});
    QString text(const QString& key) const;

    struct Filters {
        QString remark;
        QString description;
        QString amount;
        int sortBy = 0;  // 0 by date then number, 1 by number then date
    };

    class Rows;
    // What the form shows after a query. `message` set: shown instead, nothing else changes.
    struct Listing {
        std::optional<QString> message;
        QString account;          // "<code> <name>"
        // The opening balance, the totals and the final balance as their labels show them (formatTotal: a
        // zero as "0.00" with two decimals, as the labels show before the first query).
        QString previousBalance;
        std::shared_ptr<const Rows> rows;  // 7 cells each; set by every query that lists
        QString totalDebit, totalCredit, totalBalance;
    };
    // Progress of a long query: steps done of the total; false cancels it.
    using Progress = std::function<bool(int64_t done, int64_t total)>;
    // Fills `out` as far as it gets: an amount filter that is not a number throws EConvertError when the
    // first line of the account is reached, with the account and the opening balance already in `out` and no
    // row. Reads in steps, asking `progress` now and then; false when it cancelled (no rows in `out`). Ends
    // with a commit.
    bool query(int32_t accCode, const orvexTDateTime& from, const orvexTDateTime& to, const Filters& filters,
               Listing& out, const Progress& progress = {}) const;

    // A voucher as the voucher form shows it for a row; none when the number has no voucher.
    struct VoucherView {
        int32_t id = 0;
        orvexTDateTime transDate;
        QString time;  // HH:MM
        QString remark;
        std::vector<QStringList> lines;  // code, name, description, debit, credit
        int8_t type = 0;
        bool closed = false;       // stamped at or before the latest closing
        bool saveEnabled = false;  // neither closed nor of another kind
    };
    static std::optional<VoucherView> voucher(int32_t id);
    // The remark of a voucher, when it still exists.
    static std::optional<QString> remarkOf(int32_t id);

    // Deleting: `refusal` to show, or the question to ask; neither when the voucher is missing.
    struct Check {
        std::optional<QString> refusal;
        QString question;
    };
    Check deleteCheck(int32_t id) const;
    // Removes the voucher with its lines, commits, then removes its picture. False when it is missing.
    bool deleteVoucher(int32_t id, const QString& imagesFolder);

    // Exchanges number and date of two vouchers (update b, then a), commits, then exchanges their pictures.
    // Refused (the text returned, nothing changed) when either is closed ("YEAREND_MOVE") or not a
    // general-ledger voucher ("NOGL_MOVE"). Nothing happens when either is missing or both are one.
    std::optional<QString> moveVoucher(int32_t a, int32_t b, const QString& imagesFolder) const;

    // The printed table below its title row: the opening row, the data rows (`count` of them, cell(col, row)
    // giving their texts, row 0 the first), hyphens, the totals row. Its rows are made when read.
    using Cell = std::function<QString(int col, int row)>;
    std::shared_ptr<const GridRows> printRows(int count, Cell cell, const orvexTDateTime& from,
                                              const QString& previousBalance, const QString& totalDebit,
                                              const QString& totalCredit, const QString& totalBalance) const;
    // Header lines 2 and 3 of the print.
    QString printTitle(const QString& caption, const QString& account) const;
    QString printRange(const orvexTDateTime& from, const orvexTDateTime& to) const;

    // Why the grid's `count` rows (the title row first) cannot be exported, known before any row is made: more
    // rows than a worksheet holds. Empty when they can.
    static QString exportRefusal(int count);
    // The exported sheet of the grid's `count` rows (cell(col, row), the title row first): remark, key "20",
    // date, description with the second line's description appended, debit, credit. Unicode texts.
    XlsSheet exportSheet(int count, const Cell& cell) const;

    // Column widths of grid 2: the stored ones over `widths`; without any stored, one record per column is
    // inserted with the width given (not committed).
    static void loadWidths(std::vector<int>& widths);
    void saveWidths(const std::vector<int>& widths);

private:
    orvex::dbDatabase& db_;
    Translate translate_;
};

// The lines of an inquiry as listed: per line its voucher, value and description, per voucher its date,
// number and remark, the running balance kept every kStep lines; a row's seven texts are made by cell().
// Immutable; GUI thread.
class LedgerInquiry::Rows : public GridRows {
public:
    int rowCount() const override { return int(values_.size()); }
    QString cell(int col, int row) const override;
    QStringList row(int row) const;

private:
    friend class LedgerInquiry;
    static constexpr uint32_t kStep = 64;
    int type_ = 0;
    double opening_ = 0.0;
    std::vector<double> values_;       // per line, in the listed order
    std::vector<uint32_t> voucherOf_;  // per line: index into the vouchers' arrays
    std::vector<uint32_t> textOf_;     // per line: its description in texts_
    std::vector<double> steps_;        // the running balance before every kStep-th line
    std::vector<double> stamps_;       // per voucher
    std::vector<int32_t> numbers_;     // per voucher
    std::vector<uint32_t> remarkOf_;   // per voucher: its remark in texts_
    TextPool texts_;
};
