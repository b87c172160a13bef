// Registers the forms of this part of the program with the main window's factory: the ledgers, the
// statements, the year-end closing and the charts. Each form class adds its builder here (and its hooks in
// bookHooks()) when it lands.
#include <memory>

#include "TBalanceSheetForm.h"
#include "TProfitLostForm.h"
#include "book_hooks.h"
#include "form_factory.h"
#include "globals.h"
#include "main_database.h"
#include "shell_open.h"
#include "statement_form_kit.h"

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

}  // namespace

void registerReportForms(FormFactory& factory) {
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
    // Start-up: the sheet once on a form never shown (its default widths stored by the build's commit).
    bookHooks().buildBalanceSheet = [](QWidget* owner) {
        TBalanceSheetForm form(owner, mainDatabase());
        form.buildBalanceSheet();
        mainDatabase().commit();
    };
}
