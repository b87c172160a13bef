// The forms that the main window opens, built by class name.
//
// The main window knows the forms of the chart, the vouchers, the reports and the backups only by their class
// names ("TAccCatForm"). Each part registers a builder per form class from one registration function that
// main calls (registerLedgerForms, registerReportForms, registerExchangeForms). A builder constructs the
// form owned by `owner` and makes the calls that need the form's own class before it is shown (filling the
// account grids, the voucher number, the end date, the first query); the main window then does the rest of
// each command's sequence (commits, the modal showing, freeing the form, the backup check after F3). A
// builder may also do its whole work itself and return no form. A command whose form is not registered stays
// disabled. GUI thread only.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "datetime.h"

class QWidget;
class VclForm;

// What a command hands to the builder of its form.
struct FormRequest {
    int32_t nextVoucherNumber = 0;  // TGeneralLedgerForm: AccValue.generalLedger, shown in `id`
    orvexTDateTime toDate;          // TCheckLedgerForm: today at 23:59:59.999
};

class FormFactory {
public:
    using Builder = std::function<std::unique_ptr<VclForm>(QWidget* owner, const FormRequest& request)>;

    // Registers (or replaces) the builder of a form class.
    void registerForm(const QString& className, Builder builder);
    bool has(const QString& className) const { return builders_.count(className) != 0; }
    // The built form; none when the class is not registered or the builder did its work without a form.
    std::unique_ptr<VclForm> create(const QString& className, QWidget* owner, const FormRequest& request = {}) const;

    // The program's factory, filled by the registration functions.
    static FormFactory& program();

private:
    std::map<QString, Builder> builders_;
};

// The registration functions of the parts of the program, each in its own folder; main calls all four.
void registerAppForms(FormFactory& factory);
void registerLedgerForms(FormFactory& factory);
void registerReportForms(FormFactory& factory);
void registerExchangeForms(FormFactory& factory);
