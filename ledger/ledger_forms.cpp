// Registers the forms of this part of the program with the main window's factory: the chart of accounts, the
// vouchers, the quick-entry sheet and the sample generator; and fills the start-up hook that stores the
// default chart of new books.
#include <QLineEdit>
#include <memory>

#include "TAccCatForm.h"
#include "TGeneralLedgerForm.h"
#include "TGeneralLedgerListForm.h"
#include "TQuickForm.h"
#include "TSampleForm.h"
#include "book_hooks.h"
#include "chart_service.h"
#include "filechooser.h"
#include "form_factory.h"
#include "globals.h"
#include "main_database.h"
#include "report_printing.h"
#include "shell_open.h"
#include "voucher_form_pictures.h"
#include "TPrintPreviewUForm.h"

namespace {

// F11 of the chart window: the chart's rows through the print dialog, headed by the company name and the
// window's caption, the one column printed as text.
void previewChart(QWidget* owner, const QString& caption, StringGrid& grid) {
    TPrintPreviewUForm preview(owner);
    preview.setReportHeaders(CompanyName, caption, QString());
    preview.copyGridToReport(&grid, 4);
    preview.showModal();
}

std::unique_ptr<VclForm> buildChartForm(QWidget* owner) {
    auto form = std::make_unique<TAccCatForm>(owner, mainDatabase());
    TAccCatForm* chart = form.get();
    chart->dataFolder = DataFolder;
    chart->openDocument = [](const QString& path) { shellOpener().openFile(path); };
    chart->chooseFile = [chart](bool save) {
        const QString filter = QStringLiteral("Text File (*.txt)");
        return save ? fileChooser().saveFileName(chart, chart->caption(), filter, QStringLiteral("txt"))
                    : fileChooser().openFileName(chart, chart->caption(), filter);
    };
    chart->setPrintPreview(
        [chart](const QString& caption, StringGrid& grid) { previewChart(chart, caption, grid); });
    chart->loadAccountTrees();
    return form;
}

std::unique_ptr<VclForm> buildVoucherForm(QWidget* owner, const FormRequest& request) {
    auto form = std::make_unique<TGeneralLedgerForm>(owner, mainDatabase());
    equipVoucherPictures(*form, DataFolder);
    form->loadAccountGrids();
    form->id->setText(QString::number(request.nextVoucherNumber));
    return form;
}

}  // namespace

void registerLedgerForms(FormFactory& factory) {
    factory.registerForm(QStringLiteral("TAccCatForm"),
                         [](QWidget* owner, const FormRequest&) { return buildChartForm(owner); });
    factory.registerForm(QStringLiteral("TGeneralLedgerForm"), buildVoucherForm);
    factory.registerForm(QStringLiteral("TGeneralLedgerListForm"), [](QWidget* owner, const FormRequest&) {
        return std::make_unique<TGeneralLedgerListForm>(owner, mainDatabase());
    });
    factory.registerForm(QStringLiteral("TQuickForm"), [](QWidget* owner, const FormRequest&) {
        auto form = std::make_unique<TQuickForm>(owner, mainDatabase());
        form->loadAccountGrids();
        return std::unique_ptr<VclForm>(std::move(form));
    });
    factory.registerForm(QStringLiteral("TSampleForm"), [](QWidget* owner, const FormRequest&) {
        return std::unique_ptr<VclForm>(std::make_unique<TSampleForm>(owner, mainDatabase()));
    });
    // New books: the default chart from the memo of a chart window that is never shown, then every root it
    // lacks (a refused import leaves the roots at least).
    bookHooks().loadDefaultChart = [](QWidget* owner) {
        TAccCatForm chart(owner, mainDatabase());
        chart.importButtonClick();
        chart.ensureRootAccounts();
    };
}
