// Registers the forms of backup and sales import with the program's form factory, and installs the automatic
// backup hooks: the daily check after start-up and after the voucher form opened with F3 has closed, the exit
// backup after the user confirmed closing, and the removal at start-up of what killed backups and restores
// left. An automatic run builds a backup form that is never closed (so no settings are stored), runs one check
// on it and frees it, which commits the rotation state. Also fills the voucher list's sales import hook.
#include <memory>

#include "TBackupForm.h"
#include "book_hooks.h"
#include "form_factory.h"
#include "globals.h"
#include "main_database.h"
#include "sales_import_run.h"
#include "shell_open.h"

namespace {

TBackupForm::Seams programSeams() {
    TBackupForm::Seams seams;
    seams.openPage = [](const QString& page) { shellOpener().openFile(page); };
    return seams;
}

std::unique_ptr<TBackupForm> makeBackupForm(QWidget* owner) {
    orvex::orvexDatabase& db = mainDatabase();
    return std::make_unique<TBackupForm>(owner, db, DataFolder, QString::fromStdString(db.databaseName),
                                         programSeams());
}

void automaticBackup(QWidget* owner, bool exit) {
    orvex::orvexDatabase& db = mainDatabase();
    runAutomaticBackup(owner, db, DataFolder, QString::fromStdString(db.databaseName), exit, programSeams());
}

}  // namespace

void installBackupHooks(BookHooks& hooks) {
    hooks.runDailyBackup = [](QWidget* owner) { automaticBackup(owner, false); };
    hooks.runExitBackup = [](QWidget* owner) { automaticBackup(owner, true); };
    hooks.removeLeftovers = [](QWidget*) {
        BackupService::removeLeftovers(DataFolder, QString::fromStdString(mainDatabase().databaseName));
    };
}

void installSalesImportHook(BookHooks& hooks) {
    hooks.runOnlineImport = [](QWidget* owner, orvex::orvexDatabase* db, std::function<void(int, int)> progress) {
        SalesImportRun run;
        run.db = db;
        run.progress = std::move(progress);
        runSalesImport(owner, run);
    };
}

void registerExchangeForms(FormFactory& factory) {
    factory.registerForm("TBackupForm", [](QWidget* owner, const FormRequest&) -> std::unique_ptr<VclForm> {
        return makeBackupForm(owner);
    });
    installBackupHooks(bookHooks());
    installSalesImportHook(bookHooks());
}
