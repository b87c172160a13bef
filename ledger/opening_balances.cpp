// The opening-balance voucher.
#include "opening_balances.h"

#include <QDateEdit>
#include <QLineEdit>
#include <QPointer>

#include "TGeneralLedgerForm.h"

using namespace orvex;

void fillOpeningVoucher(TGeneralLedgerForm& form, const SettingsPage& page, const OpeningTexts& texts) {
    {
        dbCursor<AccValue> settings;
        const int found = settings.selectAll();
        if (settings.selectError()) throw *settings.selectError();
        if (found > 0) form.id->setText(QString::number(settings->generalLedger));
    }
    form.transDate->setDateTime(page.beginDate.toDateTime());
    form.remark->setText(QString::fromUtf8("開始值設定"));
    // The page's number, saved or not, is the one the voucher gets.
    form.id->setText(page.generalLedger);

    // The first pass only counts, so the voucher grid gets its full size before any cell is set.
    // Row 0 of each grid is a title: grids of 5, 3 and 2 rows give 4 + 2 + 1 = 7 lines and a grid
    // of 8 rows.
    int lines = 0;
    for (int tab = 0; tab < 3; tab++) {
        // activeAccountGrid answers for the current tab, so the tab must be switched before each
        // call.
        form.accPageControl->setCurrentIndex(tab);
        lines += form.activeAccountGrid()->rowCount() - 1;
    }
    form.grid->setRowCount(lines + 1);
    int r = 1;
    for (int tab = 0; tab < 3; tab++) {
        form.accPageControl->setCurrentIndex(tab);
        const StringGrid* g = form.activeAccountGrid();
        // r runs on across the tabs while j restarts at 1, which puts the accounts of the three
        // grids one below the other.
        for (int j = 1; j < g->rowCount(); j++, r++) {
            form.grid->setCells(0, r, g->cells(0, j));
            form.grid->setCells(1, r, g->cells(1, j));
            form.grid->setCells(2, r, texts.description);
            form.grid->setCells(3, r, tab == 0 ? texts.assetDebit : texts.otherDebit);
            form.grid->setCells(4, r, tab == 0 ? texts.assetCredit : texts.otherCredit);
        }
    }
}

bool runOpeningBalances(QWidget* owner, dbDatabase& db, SettingsPage& page, const OpeningTexts& texts) {
    {
        // The QPointer turns null if the form is destroyed while it is shown, and deleting null
        // does nothing, so the form is not freed twice.
        QPointer<TGeneralLedgerForm> form = new TGeneralLedgerForm(owner, db);
        form->loadAccountGrids();
        fillOpeningVoucher(*form, page, texts);
        form->showModal();
        delete form.data();
    }
    bool any = false;
    {
        dbCursor<GeneralLedger> vouchers;
        // Descending order puts the highest number first, so the cursor's first record is enough.
        // Without vouchers the page keeps its number.
        if (vouchers.selectWhere("order by id desc") > 0) {
            any = true;
            page.generalLedger = QString::number(static_cast<int64_t>(vouchers->id) + 1);
        }
        if (vouchers.selectError()) throw *vouchers.selectError();
    }
    db.commit();
    return any;
}
