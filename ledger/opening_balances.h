// The opening balances of books taken over from elsewhere: the chart window's "開始值設定" opens the voucher
// form filled with one line per leaf account of the categories 1 to 3 (assets with "0" as debit, liabilities
// and equity with "0" as credit), dated at the start of the books and numbered with the settings page's next
// number. The bookkeeper types the balances and saves with the voucher form's own save.
//
// The chart window calls runOpeningBalances from its button and hides the button when it answers true.
// GUI thread only; works on the database the record types are attached to.
#pragma once

#include <QString>

#include "chart_service.h"

class QWidget;
class TGeneralLedgerForm;

// The chart window's texts of a prefilled line (its message keys "24" to "28").
struct OpeningTexts {
    QString description = QString::fromUtf8("開始值");
    QString assetDebit = "0";
    QString assetCredit;
    QString otherDebit;
    QString otherCredit = "0";
};

// Fills a voucher form whose category grids are loaded: number, date, remark "開始值設定" and the lines. The
// third category tab stays active.
void fillOpeningVoucher(TGeneralLedgerForm& form, const SettingsPage& page, const OpeningTexts& texts);

// The whole command: builds the voucher form owned by `owner`, fills it, shows it modally and frees it; then,
// when any voucher exists, sets the page's next number to the highest stored number + 1. Commits. True when a
// voucher exists (the button goes).
bool runOpeningBalances(QWidget* owner, orvex::dbDatabase& db, SettingsPage& page, const OpeningTexts& texts);
