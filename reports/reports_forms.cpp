// Registers the forms of this part of the program with the main window's factory: the ledgers, the statements, the year-end closing and the charts.
// Each form class adds its builder here (and its hooks in bookHooks()) when it lands.
#include "form_factory.h"

#include "date_picker.h"
#include "tcheckledgerform.h"
#include "tledgerreporttform.h"
#include "ttrialbalanceform.h"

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
}
