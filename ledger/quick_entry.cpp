// The quick-entry rules: opening balance, running balance, short forms, lookups, the sheet's save and its
// workbook rows.
#include "quick_entry.h"

#include <QStringList>
#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "amount.h"
#include "chart_service.h"
#include "codepage.h"
#include "convert_error.h"
#include "voucher_numbers.h"

using namespace orvex;

namespace {

// Turns the texts of a cash-book sheet into balances, dates, accounts and stored vouchers. Small
// helpers answer none for unreadable cells, while checked throws when a select fails. The balance
// functions work out an account's opening figure and carry it down the rows; the date, sum and
// lookup functions each complete a single cell. save reads the rows again, inserts a header with
// two opposite lines for each, and commits only after the last one. Nothing is remembered between
// calls: everything comes from the arguments, the clock and the database.
QString qstr(const char16_t* s) {
    return s != nullptr ? QString::fromUtf16(s) : QString();
}

QString amountText(long double v) {
    return QString::fromStdString(formatAmount(static_cast<double>(v)));
}

// A select that failed is an error, never an empty answer.
int checked(const dbAnyCursor& cursor, int count) {
    if (cursor.selectError()) throw *cursor.selectError();
    return count;
}

// An unreadable amount becomes none here, so updateBalances can pass over a half-typed row. save
// calls parseAmount directly, because there the error has to reach the caller.
std::optional<long double> readAmount(const QString& text) {
    try {
        return parseAmount(text.toStdString());
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

QuickAccount accountOf(dbCursor<AccCat>& c) {
    return QuickAccount{c.currentRef(), c->accCode, qstr(c->chinese), c->type};
}

std::optional<orvexTDateTime> readDate(const QString& text) {
    try {
        return parseTypedDate(text.toStdString());
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

std::optional<orvexTDateTime> dayOf(int y, int m, int d) {
    try {
        return orvexTDateTime(y, m, d, 0, 0, 0);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

}  // namespace

namespace quickentry {

std::optional<long double> openingBalance(dbReference<AccCat> account) {
    int8_t type = 0;
    {
        dbCursor<AccCat> a;
        a.moveTo(account);
        type = a->type;
    }
    const orvexTDateTime today = todayDate();
    long double sum = 0;

    // The latest closing at or before today 00:00 that holds a value of the account.
    std::optional<orvexTDateTime> closing;
    {
        dbCursor<YearEndValue> values;
        dbCursor<YearEnd> closings;
        dbQuery q;
        q = today.fieldAtMost("yearEnd.transDate"), " and accCat=", account;
        if (checked(values, values.selectByQuery(q)) > 0) {
            do {
                closings.moveTo(values->yearEnd);
                // The loop does not rely on the order of the values: a later closing replaces both
                // date and sum, so values of older closings are never added in.
                if (!closing || closings->transDate > *closing) {
                    closing = closings->transDate;
                    sum = values->value;
                }
            } while (values.next() != nullptr);
        }
    }

    dbCursor<Voucher> lines;
    dbQuery q;
    // Stamps count days, so this is yesterday 00:00, then moved to 23:59. With today 10 July the
    // upper bound is 9 July 23:59.
    orvexTDateTime yesterdayEnd(today.stamp - 1);
    yesterdayEnd.setTime("23:59");
    orvexTDateTime after;
    if (closing) {
        // Categories 4 to 8 start again from zero after a closing; the others carry its value on.
        // With a closing value of 500 and later lines of 200 and -50, category 1 sums to 650 and
        // category 5 to 150.
        if (type >= 4 && type <= 8) sum = 0;
        after = *closing;
        // The lower bound is exclusive because a line dated at the closing's instant is already
        // part of its value and would be counted twice.
        q = after.fieldAfter("generalLedger.transDate"), "and",
        yesterdayEnd.fieldAtMost("generalLedger.transDate"), " and accCat=", account;
    } else {
        q = today.fieldBefore("generalLedger.transDate"), " and accCat=", account;
    }
    if (checked(lines, lines.selectByQuery(q)) > 0) {
        do sum += lines->value;
        while (lines.next() != nullptr);
    }

    // Credits are stored negative, so the categories that normally stand in credit are turned
    // round: a stored total of -300 is shown as 300.
    switch (type) {
        case 1:
        case 5:
        case 6:
        case 8:
            return sum;
        case 2:
        case 3:
        case 4:
        case 7:
            return -sum;
        default:
            return std::nullopt;
    }
}

QString updateBalances(const QString& openingCaption, std::vector<QuickRow>& rows) {
    long double b = parseAmount(openingCaption.toStdString());
    // b carries the balance down. From an opening of 1000, a payment of 200 writes 800 and a
    // deposit of 50 below it writes 850; a coded row with no amount repeats the running figure.
    for (QuickRow& row : rows) {
        if (row[qCode].isEmpty()) continue;
        if (!row[qPayment].isEmpty()) {
            const auto v = readAmount(row[qPayment]);
            if (!v || !amountInRange(*v)) continue;
            b -= *v;
        } else if (!row[qDeposit].isEmpty()) {
            const auto v = readAmount(row[qDeposit]);
            if (!v || !amountInRange(*v)) continue;
            b += *v;
        }
        row[qBalance] = amountText(b);
    }
    return QString::fromStdString(formatTotal(static_cast<double>(b)));
}

std::optional<QString> expandDate(const QString& typed, int row, const QString& dateAbove) {
    // A whole date: eight digits, or its parts between "/" or "-".
    const QString whole = typed.trimmed();
    // Eight digits have to be caught before the split below, which would take 20250706 for a
    // single day number.
    if ((whole.size() == 8 && std::all_of(whole.begin(), whole.end(), [](QChar c) { return c.isDigit(); })) ||
        whole.contains('/') || whole.contains('-')) {
        const std::optional<orvexTDateTime> date = readDate(whole);
        if (!date) return std::nullopt;
        return QString::fromStdString(date->shortDateText());
    }
    const QStringList parts = typed.split('.');
    std::vector<int32_t> n;
    for (const QString& p : parts) {
        try {
            n.push_back(parseInteger(p));
        } catch (const EConvertError&) {
            return std::nullopt;
        }
    }
    std::optional<orvexTDateTime> date;
    if (n.size() == 3) {
        // One-digit years count from 2010 and two-digit years from 2000: 5.7.6 is 6 July 2015 and
        // 25.7.6 is 6 July 2025. From 100 up the year is taken as typed.
        int y = n[0];
        if (y < 10)
            y += 2010;
        else if (y < 100)
            y += 2000;
        date = dayOf(y, n[1], n[2]);
    } else if (n.size() <= 2) {
        // Missing parts come from the base date: below 2025/7/6, "12" becomes 12 July 2025 and
        // "8.3" becomes 3 August 2025. An unreadable date above gives none.
        std::optional<orvexTDateTime> base = row <= 1 ? std::optional(todayDate()) : readDate(dateAbove);
        if (!base) return std::nullopt;
        if (n.size() == 1) {
            if (n[0] <= 0) return std::nullopt;
            date = dayOf(base->year(), base->month(), n[0]);
        } else {
            date = dayOf(base->year(), n[0], n[1]);
        }
    }
    if (!date) return std::nullopt;
    return QString::fromStdString(date->shortDateText());
}

QString sumText(const QString& typed) {
    const long double sum = parseAmountSum(typed.toStdString());
    if (!amountInRange(sum)) throw EConvertError(amountOutOfRangeText());
    return amountText(sum);
}

std::optional<QuickAccount> accountByCode(int32_t code) {
    dbCursor<AccCat> c;
    dbQuery q;
    q = "accCode=", code;
    if (checked(c, c.selectByQuery(q)) == 0) return std::nullopt;
    return accountOf(c);
}

std::optional<QuickAccount> accountBySearchKey(const QString& text) {
    // The text is converted to Big5 before it is matched against searchKey, and the percent signs
    // let it stand anywhere in the key.
    const std::string pattern = "%" + codepage::unicodeToBig5(text.toStdU16String()) + "%";
    dbCursor<AccCat> c;
    dbQuery q;
    q = "searchKey like ", pattern.c_str();
    if (checked(c, c.selectByQuery(q)) == 0) return std::nullopt;
    return accountOf(c);
}

std::optional<int32_t> codeOf(const QString& text) {
    try {
        return parseInteger(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

std::optional<QuickAccount> accountFromCell(const QString& code) {
    const auto n = codeOf(code);
    if (!n) return std::nullopt;
    dbCursor<AccCat> c;
    dbQuery q;
    q = "accCode=", *n, " and length(childs)=0";
    if (checked(c, c.selectByQuery(q)) == 0) return std::nullopt;
    return accountOf(c);
}

QuickSaveOutcome save(dbDatabase& db, dbReference<AccCat> account, const QString& remark,
                      std::vector<QuickRow>& rows, const QString& clearedCode, orvexWBuffer& texts) {
    QuickSaveOutcome out;
    if (rows.empty() || rows.front()[qCode].isEmpty()) return out;
    if (account.isNull()) {
        out.attempted = true;
        out.refusal = QuickRefusal{"10", QString::fromUtf8("請選擇帳戶."), {}};
        return out;
    }
    dbCursor<AccValue> settings(dbCursorWritable);
    if (checked(settings, settings.selectAll()) == 0) return out;
    out.attempted = true;
    int32_t n = settings->generalLedger;

    // Earlier rows may already be inserted when a row is refused. The rollback removes them, and
    // stored returns to 0 so the outcome does not count them.
    auto refuse = [&](QuickRefusal r) {
        db.rollback();
        out.refusal = std::move(r);
        out.stored = 0;
        return out;
    };
    const auto rowText = [](size_t i) { return QString::number(static_cast<int64_t>(i) + 1); };
    const std::optional<orvexTDateTime> closing = ChartService::latestClosing();
    const char16_t* remarkText = texts.store(remark.toStdU16String().c_str());

    // The numbers the rows may take that are in use, found in one pass: the number has no index, and a
    // query per row would scan every voucher once for each row.
    std::set<int32_t> taken;
    {
        // Computed in 64 bits and capped so that a high counter cannot wrap: 5 rows from 100 give
        // 100 to 104, and 20 rows from 2147483640 stop at 2147483647.
        const int64_t last = std::min<int64_t>(int64_t(n) + static_cast<int64_t>(rows.size()) - 1, INT32_MAX);
        const int32_t low = n, high = static_cast<int32_t>(last);
        dbCursor<GeneralLedger> used;
        dbQuery q;
        q = "id between ", low, " and ", high;
        if (checked(used, used.selectByQuery(q)) > 0) do
                taken.insert(used->id);
            while (used.next() != nullptr);
    }

    for (size_t i = 0; i < rows.size(); i++) {
        QuickRow& row = rows[i];
        // This changes the caller's row too. An empty clearedCode makes the next test end the
        // sheet; if that happens in row 1, nothing is stored but the save still commits with the
        // number unchanged.
        if (row[qName].isEmpty() && row[qDate].isEmpty()) row[qCode] = clearedCode;
        if (row[qCode].isEmpty()) break;

        // The number first, before anything of the row is stored.
        if (taken.count(n) != 0) return refuse({"12", QString::fromUtf8("傳票編號已存在."), {}});
        // Both are read before either is tested. An unreadable date skips the closing test and is
        // refused further down, after the code has been checked.
        const std::optional<int32_t> code = codeOf(row[qCode]);
        const std::optional<orvexTDateTime> date = readDate(row[qDate]);
        // A closing's values were taken at its instant: a voucher at or before it would be in no balance.
        if (date && closing && !(*date > *closing))
            return refuse({"13", QString::fromUtf8("傳票日期不能在年結之前."), {}});
        if (!code)
            return refuse({"14", QString::fromUtf8("第"), rowText(i) + QString::fromUtf8("行帳戶編號錯誤.")});
        if (!date)
            return refuse({"14", QString::fromUtf8("第"),
                           rowText(i) + (row[qDate].trimmed().isEmpty()
                                             ? QString::fromUtf8("行必須填寫日期.")
                                             : QString::fromUtf8("行「%1」不是有效的日期.").arg(row[qDate]))});

        GeneralLedger header;
        header.id = n;
        header.transDate = *date;
        header.remark = const_cast<char16_t*>(remarkText);
        header.type = 0;
        // The header goes in first because both lines need its reference. Amount and account are
        // checked later, so a failure there needs the rollback to remove it.
        const dbReference<GeneralLedger> headerRef = insertRecord(header);
        VoucherNumbers::of(db).stored(n, *date);

        if (row[qPayment].isEmpty() && row[qDeposit].isEmpty())
            return refuse(
                {"14", QString::fromUtf8("第"), rowText(i) + QString::fromUtf8("行必須填寫存支數值.")});
        long double v = 0;
        try {
            // v is the change to the sheet's account: a deposit of 200 gives 200, a payment of 200
            // gives -200. The row's own account gets -v below, so the two lines add up to zero.
            v = row[qPayment].isEmpty() ? parseAmount(row[qDeposit].toStdString())
                                        : -parseAmount(row[qPayment].toStdString());
        } catch (const EConvertError&) {
            db.rollback();
            throw;
        }
        if (!amountInRange(v))
            return refuse({"14", QString::fromUtf8("第"),
                           rowText(i) + QString::fromUtf8("行") +
                               QString::fromStdString(amountOutOfRangeText()) + "."});

        dbCursor<AccCat> leaf;
        dbQuery q;
        const int32_t wanted = *code;
        q = "accCode=", wanted, " and length(childs)=0";
        if (checked(leaf, leaf.selectByQuery(q)) == 0)
            return refuse({"15", QString::fromUtf8("找不到第"),
                           rowText(i) + QString::fromUtf8("行帳戶編號") + QString::number(wanted) + "."});

        char16_t* description = texts.store(row[qDescription].toStdU16String().c_str());
        Voucher first;
        first.accCat = account;
        first.description = description;
        first.value = static_cast<double>(v);
        first.generalLedger = headerRef;
        insertRecord(first);
        Voucher second;
        second.accCat = leaf.currentRef();
        second.description = description;
        second.value = static_cast<double>(-v);
        second.generalLedger = headerRef;
        insertRecord(second);
        n++;
        out.stored++;
    }
    // n has moved past the last voucher stored: three rows from 100 leave 103 as the next number.
    settings->generalLedger = n;
    settings.update();
    db.commit();
    out.nextNumber = n;
    return out;
}

XlsSheet toWorkbook(const QuickRow& titles, const std::vector<QuickRow>& rows) {
    XlsSheet sheet;
    sheet.resize(static_cast<int>(rows.size()) + 1, 7);
    for (int c = 0; c < 7; c++) sheet.setText(0, c, titles[static_cast<size_t>(c)].toStdU16String());
    for (size_t r = 0; r < rows.size(); r++)
        for (int c = 0; c < 7; c++)
            sheet.setText(static_cast<int>(r) + 1, c, rows[r][static_cast<size_t>(c)].toStdU16String());
    return sheet;
}

std::vector<QuickRow> fromWorkbook(const XlsSheet& sheet) {
    std::vector<QuickRow> rows;
    for (int r = 1; r < sheet.rowCount(); r++) {
        QuickRow row;
        for (int c = 0; c < 7; c++) {
            const XlsCell* cell = sheet.cell(r, c);
            if (cell == nullptr) continue;
            QString text = QString::fromStdU16String(cell->text);
            // An account code typed as a number is its integer, not the two-decimal text of the grid.
            if (c == qCode && cell->kind == XlsCell::Kind::Number && std::isfinite(cell->number) &&
                cell->number == std::trunc(cell->number) && std::fabs(cell->number) < 2147483648.0)
                text = QString::number(static_cast<int64_t>(cell->number));
            row[static_cast<size_t>(c)] = text;
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace quickentry
