// Registers the forms of this part of the program with the main window's factory: the ledgers, the
// statements, the year-end closing and the charts; fills start-up's balance-sheet hook and the statements'
// way to the account ledger.
#include <memory>

#include <QCheckBox>
#include <QPointer>
#include <QRadioButton>

#include "TAnalyseForm.h"
#include "TBalanceSheetForm.h"
#include "TProfitLostForm.h"
#include "TYearEndForm.h"
#include "book_hooks.h"
#include "date_picker.h"
#include "form_factory.h"
#include "globals.h"
#include "main_database.h"
#include "shell_open.h"
#include "statement_form_kit.h"
#include "TCheckLedgerForm.h"
#include "TLedgerReporttForm.h"
#include "TTrialBalanceForm.h"

namespace {

// The program's seams of a statement form: the ledger opener, help through the shell.
template <class Form>
void wireStatement(Form& form) {
    form.openLedger = [](QWidget* owner, int32_t code, std::optional<orvexTDateTime> from,
                         const orvexTDateTime& to) {
        if (statementkit::ledgerOpener()) statementkit::ledgerOpener()(owner, code, from, to);
    };
    form.dataFolder = DataFolder;
    form.openDocument = [](const QString& path) { shellOpener().openFile(path); };
}

// A statement's double-click on a leaf: the account's ledger over the statement's dates, queried, shown
// modally and freed.
void openAccountLedger(QWidget* owner, int32_t code, std::optional<orvexTDateTime> from, const orvexTDateTime& to) {
    TCheckLedgerForm ledger(owner, programLedgerSeams());
    ledger.accCode = code;
    if (from) ledger.fromDate->setValue(*from);
    ledger.toDate->setValue(to);
    ledger.queryButtonClick();
    ledger.showModal();
}

// A chart opened from a statement: constructed over the statement, its tabs filled, set up and drawn by
// `first`, shown modally and freed.
void openChart(QWidget* owner, const std::function<void(TAnalyseForm&)>& first) {
    // On the heap: a dialog whose owner goes while it shows goes with it.
    QPointer<TAnalyseForm> form = new TAnalyseForm(owner, LedgerSeams{}.database());
    struct Free {
        QPointer<TAnalyseForm>& form;
        ~Free() { delete form.data(); }
    } free{form};
    form->loadAccountGrids();
    first(*form);
    if (form) form->showModal();
}

// The balance sheet's chart: the running total of assets less liabilities by years over all vouchers.
void openBalanceSheetChart(QWidget* owner) {
    openChart(owner, [](TAnalyseForm& form) {
        form.year->setChecked(true);
        form.periodShow->setChecked(false);
        form.accShow->setChecked(true);
        form.bsAnalyseButtonClick();
    });
}

// The statement's chart: profit and loss by months up to today.
void openProfitLossChart(QWidget* owner) {
    openChart(owner, [](TAnalyseForm& form) {
        form.month->setChecked(true);
        form.plAnalyseButtonClick();
    });
}

}  // namespace

void registerReportForms(FormFactory& factory) {
    // The menu's inquiry: to date today at 23:59, no account, no query.
    factory.registerForm("TCheckLedgerForm", [](QWidget* owner, const FormRequest& request) -> std::unique_ptr<VclForm> {
        auto form = std::make_unique<TCheckLedgerForm>(owner, programLedgerSeams());
        form->toDate->setValue(request.toDate);
        return form;
    });
    factory.registerForm("TLedgerReporttForm", [](QWidget* owner, const FormRequest&) -> std::unique_ptr<VclForm> {
        return std::make_unique<TLedgerReporttForm>(owner, programLedgerSeams());
    });
    // F5: the accounts loaded and the balances of today computed before the form shows.
    factory.registerForm("TTrialBalanceForm", [](QWidget* owner, const FormRequest&) -> std::unique_ptr<VclForm> {
        auto form = std::make_unique<TTrialBalanceForm>(owner, programLedgerSeams());
        form->loadAccountGrids();
        form->queryButtonClick();
        return form;
    });
    factory.registerForm(QStringLiteral("TBalanceSheetForm"), [](QWidget* owner, const FormRequest&) {
        auto form = std::make_unique<TBalanceSheetForm>(owner, mainDatabase());
        wireStatement(*form);
        form->analyse = openBalanceSheetChart;
        return std::unique_ptr<VclForm>(std::move(form));
    });
    factory.registerForm(QStringLiteral("TProfitLostForm"), [](QWidget* owner, const FormRequest&) {
        auto form = std::make_unique<TProfitLostForm>(owner, mainDatabase());
        wireStatement(*form);
        form->analyse = openProfitLossChart;
        return std::unique_ptr<VclForm>(std::move(form));
    });
    // F8: the closing form, its help through the shell.
    factory.registerForm(QStringLiteral("TYearEndForm"), [](QWidget* owner, const FormRequest&) {
        auto form = std::make_unique<TYearEndForm>(owner, mainDatabase());
        form->openDocument = [](const QString& path) { shellOpener().openFile(path); };
        return std::unique_ptr<VclForm>(std::move(form));
    });
    // F9: the charts with the account tabs filled; no chart until the user asks.
    factory.registerForm(QStringLiteral("TAnalyseForm"), [](QWidget* owner, const FormRequest&) {
        auto form = std::make_unique<TAnalyseForm>(owner, LedgerSeams{}.database());
        form->loadAccountGrids();
        return std::unique_ptr<VclForm>(std::move(form));
    });
    statementkit::ledgerOpener() = openAccountLedger;
    // Start-up: the sheet's form once, never shown, its default widths stored by the commit. The sheet itself
    // is not built there: it would show nowhere, and at a million vouchers it would read every line of the
    // books before the window is ready. The user's query builds it (F6).
    bookHooks().makeBalanceSheetForm = [](QWidget* owner) {
        TBalanceSheetForm form(owner, mainDatabase());
        mainDatabase().commit();
    };
}
