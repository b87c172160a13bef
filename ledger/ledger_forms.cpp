// Registers the forms of this part of the program with the main window's factory: the chart of accounts, the
// vouchers, the quick-entry sheet and the sample generator. Each form class adds its builder here (and its
// hooks in bookHooks()) when it lands.
#include <QLineEdit>

#include "TGeneralLedgerForm.h"
#include "form_factory.h"
#include "main_database.h"
#include "vclform.h"

void registerLedgerForms(FormFactory& factory) {
    factory.registerForm("TGeneralLedgerForm", [](QWidget* owner, const FormRequest& request) {
        auto form = std::make_unique<TGeneralLedgerForm>(owner, mainDatabase());
        form->loadAccountGrids();
        form->id->setText(QString::number(request.nextVoucherNumber));
        return std::unique_ptr<VclForm>(std::move(form));
    });
}
