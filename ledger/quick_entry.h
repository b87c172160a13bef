// The rules of the quick-entry cash book without a window: the opening balance of the sheet's account, the
// running balance, the short forms of dates and sums, the account lookups, the save of a whole sheet and the
// sheet's workbook rows.
//
// A sheet is its grid rows 1 .. last as seven texts each: code, name, date, description, payment, deposit,
// running balance. The form hands its cells over and writes back what the service changed.
//
// Transactions: the save is one transaction. It commits when every row was stored; a refused row rolls back
// everything the save stored (AccValue is written last, so it is untouched too). Works on the database the
// record types are attached to; "today" comes from the installed Clock. GUI thread only.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "records.h"
#include "xlsfile.h"

using QuickRow = std::array<QString, 7>;

// The columns of a sheet row.
enum QuickColumn {
    qCode = 0,
    qName = 1,
    qDate = 2,
    qDescription = 3,
    qPayment = 4,
    qDeposit = 5,
    qBalance = 6
};

// An account as the sheet shows it.
struct QuickAccount {
    orvex::dbReference<AccCat> ref;
    int32_t code = 0;
    QString name;
    int8_t type = 0;
};

// A refused save: the message key with its default text and the untranslated tail that follows it.
struct QuickRefusal {
    QString key;
    QString defaultText;
    QString tail;
    bool operator==(const QuickRefusal&) const = default;
};

struct QuickSaveOutcome {
    bool attempted = false;               // false: nothing to do (no code in row 1, no settings record)
    std::optional<QuickRefusal> refusal;  // set when the save was refused and rolled back
    int stored = 0;                       // vouchers stored
    int32_t nextNumber = 0;               // AccValue.generalLedger after a stored save
    bool saved() const { return attempted && !refusal; }
};

namespace quickentry {

// The balance of the account at the start of today as the sheet shows it: the latest closing value dated at
// most today 00:00 (0 for categories 4 to 8) plus the lines after that closing up to the end of yesterday,
// or, without a closing value, every line before today. Negated for categories 2, 3, 4 and 7; none for a
// category outside 1..8 (the caption stays). Throws the engine's error when a select fails.
std::optional<long double> openingBalance(orvex::dbReference<AccCat> account);

// Recomputes column 6 of every row with a code from the opening caption: a payment subtracts, else a deposit
// adds; a row whose amount does not read, or is beyond the limit (amountInRange), is passed over. Returns the
// closing balance's text for its label (formatTotal).
// Throws EConvertError when the opening caption itself does not read.
QString updateBalances(const QString& openingCaption, std::vector<QuickRow>& rows);

// The short forms of a date typed into row `row`: "d", "m.d" or "y.m.d", completed from today (row 1) or from
// the date text of the row above; or a whole date, "20250706", "2025/7/6" or "2025-07-06". The short date
// text of the date at 00:00, or none when it does not read (the cell keeps what was typed).
std::optional<QString> expandDate(const QString& typed, int row, const QString& dateAbove);

// A sum typed as a+b+c, commas ignored, as the amount text of the configured decimals. Throws EConvertError
// when a piece does not read, and EConvertError with the limit's message (amountOutOfRangeText) when the sum
// is beyond the largest amount.
QString sumText(const QString& typed);

// Any account (leaf or not) with the code.
std::optional<QuickAccount> accountByCode(int32_t code);
// The first account in table order whose search key contains the text (bound as a parameter).
std::optional<QuickAccount> accountBySearchKey(const QString& text);
// The leaf account of a code typed into the code cell; none when the text is no integer or no leaf has it.
std::optional<QuickAccount> accountFromCell(const QString& code);

// The integer of a code cell; none when it is not one.
std::optional<int32_t> codeOf(const QString& text);

// Stores the sheet: one voucher of two lines per row, numbered from AccValue.generalLedger, in one
// transaction. Row cells of a row without name and date lose their code (`clearedCode`) and end the sheet.
// `texts` keeps the texts handed to the records. Commits on success. An amount that does not read rolls
// back and throws EConvertError.
QuickSaveOutcome save(orvex::dbDatabase& db, orvex::dbReference<AccCat> account, const QString& remark,
                      std::vector<QuickRow>& rows, const QString& clearedCode, orvex::orvexWBuffer& texts);

// The workbook of a sheet: the titles in row 1, then one row per sheet row.
XlsSheet toWorkbook(const QuickRow& titles, const std::vector<QuickRow>& rows);
// The sheet rows of a workbook read with two decimals (the title row skipped); a number in column A becomes
// its plain integer text; columns after G are ignored.
std::vector<QuickRow> fromWorkbook(const XlsSheet& sheet);

}  // namespace quickentry
