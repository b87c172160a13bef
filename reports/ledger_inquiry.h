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
#include <optional>
#include <vector>

#include "datetime.h"
#include "orvex.h"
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

    // What the form shows after a query. `message` set: shown instead, nothing else changes.
    struct Listing {
        std::optional<QString> message;
        QString account;          // "<code> <name>"
        QString previousBalance;  // the opening balance as shown
        std::vector<QStringList> rows;  // 7 cells each
        QString totalDebit = "0", totalCredit = "0", totalBalance;
    };
    // Fills `out` as far as it gets: an amount filter that is not a number throws EConvertError when the
    // first line of the account is reached, with the account and the opening balance already in `out` and no
    // row. Ends with a commit.
    void query(int32_t accCode, const orvexTDateTime& from, const orvexTDateTime& to, const Filters& filters,
               Listing& out) const;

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

    // The printed table: titles, the opening row, the data rows, hyphens, the totals row.
    std::vector<QStringList> printRows(const QStringList& titles, const std::vector<QStringList>& data,
                                       const orvexTDateTime& from, const QString& previousBalance,
                                       const QString& totalDebit, const QString& totalCredit,
                                       const QString& totalBalance) const;
    // Header lines 2 and 3 of the print.
    QString printTitle(const QString& caption, const QString& account) const;
    QString printRange(const orvexTDateTime& from, const orvexTDateTime& to) const;

    // The exported sheet of the grid (title row first): remark, key "20", date, description with the second
    // line's description appended, debit, credit. Unicode texts.
    XlsSheet exportSheet(const std::vector<QStringList>& gridRows) const;

    // Column widths of grid 2: the stored ones over `widths`; without any stored, one record per column is
    // inserted with the width given (not committed).
    static void loadWidths(std::vector<int>& widths);
    void saveWidths(const std::vector<int>& widths);

private:
    orvex::dbDatabase& db_;
    Translate translate_;
};
