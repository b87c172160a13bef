// The voucher save: the checks in the order the user meets them, the stored records, the next number.
#include "voucher_save.h"

#include <cmath>
#include <limits>
#include <string>

#include "amount.h"
#include "chart_service.h"
#include "convert_error.h"
#include "voucher_numbers.h"

using namespace orvex;

namespace {

// The value of an amount text; nothing when it does not read.
std::optional<long double> readAmount(const QString& text) {
    try {
        return parseAmount(text.toStdString());
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

std::optional<int32_t> readInteger(const QString& text) {
    try {
        return parseInteger(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

QString decimal(int64_t n) {
    return QString::number(n);
}

SaveRefusal lineRefusal(int row, const char* tail) {
    return {"5", QString::fromUtf8("第"), decimal(row) + QString::fromUtf8(tail), SaveFocus::None};
}

// A select that failed is an error, never an empty answer.
void checkSelect(const dbAnyCursor& cursor) {
    if (cursor.selectError()) throw *cursor.selectError();
}

}  // namespace

VoucherTotals VoucherSaveService::totals(std::vector<VoucherRow>& rows) {
    long double debit = 0, credit = 0;
    for (VoucherRow& row : rows) {
        if (row[0].isEmpty()) continue;
        if (!row[3].isEmpty()) {
            const auto value = readAmount(row[3]);
            if (!value) continue;
            if (*value != 0) {
                if (amountInRange(*value)) debit += *value;
                row[4].clear();
                continue;
            }
        }
        if (!row[4].isEmpty()) {
            const auto value = readAmount(row[4]);
            if (!value) continue;
            if (amountInRange(*value)) credit += *value;
            row[3].clear();
        }
    }
    return {QString::fromStdString(formatTotal(static_cast<double>(debit))),
            QString::fromStdString(formatTotal(static_cast<double>(credit))),
            QString::fromStdString(formatTotal(static_cast<double>(debit - credit)))};
}

SaveOutcome VoucherSaveService::refuseAfterRollback(SaveRefusal refusal) {
    db_.rollback();
    return SaveOutcome{std::move(refusal), {}, 0};
}

SaveOutcome VoucherSaveService::save(const VoucherEntry& entry, dbReference<GeneralLedger> edited) {
    // 1. Nothing to save without an account in the first row; no message.
    if (entry.rows.empty() || entry.rows.front()[0].isEmpty()) return SaveOutcome{SaveRefusal{}, {}, 0};

    // An amount that does not read ("12,50", "NaN") or lies beyond the largest that may be booked (its cents
    // would not be exact, and beyond what formatAmount shows whole the balance could not even be read) is
    // refused with its row and what is wrong, before the balance, which leaves such an amount out.
    for (size_t i = 0; i < entry.rows.size(); i++) {
        const VoucherRow& row = entry.rows[i];
        if (row[0].isEmpty()) continue;
        for (const QString* cell : {&row[3], &row[4]}) {
            if (cell->isEmpty()) continue;
            const auto value = readAmount(*cell);
            std::string tail;
            if (!value) tail = "行「" + cell->toStdString() + "」不是有效的數值.";
            else if (!amountInRange(*value)) tail = "行" + amountOutOfRangeText() + ".";
            if (!tail.empty()) return SaveOutcome{lineRefusal(static_cast<int>(i) + 1, tail.c_str()), {}, 0};
        }
    }

    // 2. The totals must balance at the shown precision. A caption that does not read ("NAN" for totals
    // beyond 1e14) is no balance either.
    const auto balance = readAmount(entry.balance);
    if (!balance || *balance != 0)
        return SaveOutcome{SaveRefusal{"11", QString::fromUtf8("借貸未平."), {}, SaveFocus::None}, {}, 0};

    // 3. A correction replaces the stored voucher: it goes first, so that it may keep its number.
    if (!edited.isNull()) {
        dbCursor<GeneralLedger> old(dbCursorWritable);
        old.moveTo(edited);
        old.removeCurrent();
        VoucherNumbers::of(db_).removed();
    }

    // 4. The number. The largest int4 is refused too: the next number would not fit.
    const std::optional<int32_t> number = readInteger(entry.number);
    if (!number || *number == std::numeric_limits<int32_t>::max())
        return refuseAfterRollback({"2", QString::fromUtf8("總帳編號必須是數值."), {}, SaveFocus::Number});

    // 5. A number in use, found through the numbers the open books keep (GeneralLedger.id has no index).
    if (VoucherNumbers::of(db_).inUse(*number))
        return refuseAfterRollback({"3", QString::fromUtf8("總帳編號已存在."), {}, SaveFocus::Number});

    // 6. Date and time.
    orvexTDateTime stamp(std::floor(entry.date.stamp));
    if (!stamp.setTime(entry.time.toStdString()))
        return refuseAfterRollback({"TIME_ERROR", QString::fromUtf8("時間格式錯誤."), {}, SaveFocus::Time});

    // 7. The latest closing. Its values were taken at its instant and every report counts only what lies
    // after it, so a voucher at the very instant would be in no balance: refused as well.
    if (const auto closing = ChartService::latestClosing(); closing && !(stamp > *closing))
        return refuseAfterRollback({"4", QString::fromUtf8("傳票日期不能在結帳之前."), {}, SaveFocus::Date});

    // 8. The header.
    const std::u16string remark = entry.remark.toStdU16String();
    GeneralLedger header;
    header.id = *number;
    header.transDate = stamp;
    header.remark = const_cast<char16_t*>(remark.c_str());
    header.type = 0;
    const dbReference<GeneralLedger> headerRef = insertRecord(header);
    // Told as soon as it is stored: a refusal below rolls it back, which leaves the numbers current.
    VoucherNumbers::of(db_).stored(*number, stamp);

    // 9. The lines.
    int stored = 0;
    {
        int32_t code = 0;
        dbCursor<AccCat> leaf;
        dbQuery q;
        q = "accCode=", code, " and length(childs)=0";
        for (size_t i = 0; i < entry.rows.size(); i++) {
            const VoucherRow& row = entry.rows[i];
            const int r = static_cast<int>(i) + 1;
            if (row[0].isEmpty()) continue;
            const std::optional<int32_t> typed = readInteger(row[0]);
            if (!typed) return refuseAfterRollback(lineRefusal(r, "行帳戶編號錯誤."));
            code = *typed;
            const int found = leaf.selectByQuery(q);
            checkSelect(leaf);
            if (found == 0)
                return refuseAfterRollback(
                    {"6", QString::fromUtf8("找不到第"),
                     decimal(r) + QString::fromUtf8("行帳戶編號") + decimal(code) + ".", SaveFocus::None});
            if (!row[3].isEmpty() && !row[4].isEmpty())
                return refuseAfterRollback(lineRefusal(r, "行不能同時填寫借貸數值."));
            std::optional<long double> value;
            if (!row[3].isEmpty()) {
                value = readAmount(row[3]);
            } else if (!row[4].isEmpty()) {
                value = readAmount(row[4]);
                if (value) value = -*value;
            }
            if (!value) return refuseAfterRollback(lineRefusal(r, "行必須填寫借貸數值."));
            const double amount = static_cast<double>(*value);
            if (amount == 0) continue;
            const std::u16string description = row[2].toStdU16String();
            Voucher line;
            line.accCat = leaf.currentRef();
            line.description = const_cast<char16_t*>(description.c_str());
            line.value = amount;
            line.generalLedger = headerRef;
            insertRecord(line);
            stored++;
        }
    }

    // 10. At least one line with an amount.
    if (stored == 0)
        return refuseAfterRollback(
            {"7", QString::fromUtf8("所有行數的借貸數值不可相等於 0."), {}, SaveFocus::None});

    // 11. The day limits of the settings, for new vouchers only.
    dbCursor<AccValue> settings(dbCursorWritable);
    const int haveSettings = settings.selectAll();
    checkSelect(settings);
    if (edited.isNull() && haveSettings > 0 && settings->day > 0) {
        const double today = std::floor(todayDate().stamp);
        const double day = std::floor(stamp.stamp);
        if (day > today)
            return refuseAfterRollback(
                {"8", QString::fromUtf8("[科目表設定], 傳票日期不能在今天之後."), {}, SaveFocus::None});
        if (today - day >= settings->day)
            return refuseAfterRollback({"9", QString::fromUtf8("[科目表設定], 傳票日期不能在"),
                                        decimal(settings->day) + QString::fromUtf8("天前."),
                                        SaveFocus::None});
    }

    // 12. The picture file.
    pictures_.voucherStored(*number);

    // 13. The next number of a series.
    if (edited.isNull() && haveSettings > 0 && *number >= settings->generalLedger) {
        settings->generalLedger = *number + 1;
        settings.update();
    }
    return SaveOutcome{std::nullopt, headerRef, *number};
}
