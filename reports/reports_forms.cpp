// Registers the forms of this part of the program with the main window's factory: the ledgers, the
// statements, the year-end closing and the charts; fills start-up's balance-sheet hook and the statements'
// way to the account ledger.
#include <memory>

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
#include "tcheckledgerform.h"
#include "tledgerreporttform.h"
#include "ttrialbalanceform.h"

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
        return std::unique_ptr<VclForm>(std::move(form));
    });
    factory.registerForm(QStringLiteral("TProfitLostForm"), [](QWidget* owner, const FormRequest&) {
        auto form = std::make_unique<TProfitLostForm>(owner, mainDatabase());
        wireStatement(*form);
        return std::unique_ptr<VclForm>(std::move(form));
    });
    // F8: the closing form, its help through the shell.
    factory.registerForm(QStringLiteral("TYearEndForm"), [](QWidget* owner, const FormRequest&) {
        auto form = std::make_unique<TYearEndForm>(owner, mainDatabase());
        form->openDocument = [](const QString& path) { shellOpener().openFile(path); };
        return std::unique_ptr<VclForm>(std::move(form));
    });
    statementkit::ledgerOpener() = openAccountLedger;
    // Start-up: the sheet once on a form never shown (its default widths stored by the build's commit).
    bookHooks().buildBalanceSheet = [](QWidget* owner) {
        TBalanceSheetForm form(owner, mainDatabase());
        form.buildBalanceSheet();
        mainDatabase().commit();
    };
}
