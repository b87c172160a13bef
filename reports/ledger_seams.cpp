/*
 * Connects the ledger windows to the rest of the program: where the data lies, which database to
 * use, and which forms open for a voucher or an account. A field set in LedgerSeams wins over the
 * program's own value. The functions made by programLedgerSeams() ask a fresh LedgerSeams for
 * database and folder, so values set on the object holding them do not reach the forms.
 */
#include "ledger_seams.h"

#include <QDateEdit>
#include <QLineEdit>

#include "TAccSelectForm.h"
#include "TGeneralLedgerForm.h"
#include "globals.h"
#include "main_database.h"
#include "records.h"
#include "shell_open.h"
#include "voucher_form_pictures.h"

QString LedgerSeams::folder() const { return dataFolder.isEmpty() ? DataFolder : dataFolder; }
ShellOpener& LedgerSeams::opener() const { return shell != nullptr ? *shell : shellOpener(); }
orvex::dbDatabase& LedgerSeams::database() const {
    if (db != nullptr) return *db;
    // The database the books' tables are attached to: the program's, or a test's file.
    const orvex::dbTableDescriptor* table = orvex::dbTableDescriptor::findRegistered("GeneralLedger");
    // DETACHED_TABLE is a marker and not a database, so it must be ruled out before the pointer is
    // followed.
    if (table != nullptr && table->db != nullptr && table->db != DETACHED_TABLE) return *table->db;
    return mainDatabase();
}

LedgerSeams programLedgerSeams() {
    LedgerSeams seams;
    seams.openVoucher = [](QWidget* owner, int32_t id, bool saveEnabled) {
        orvex::dbCursor<GeneralLedger> header;
        orvex::dbQuery q;
        // Parsed as (q = "id="), id: the query's comma operator appends the number.
        q = "id=", id;
        // A missing voucher opens no window; a failed selection throws.
        if (header.selectByQuery(q) == 0) {
            if (header.selectError()) throw *header.selectError();
            return;
        }
        TGeneralLedgerForm form(owner, LedgerSeams{}.database());
        equipVoucherPictures(form, LedgerSeams{}.folder());
        form.loadAccountGrids();
        form.loadVoucher(header.currentRef());
        if (!saveEnabled) form.saveAction->setEnabled(false);
        form.showModal();
    };
    seams.newVoucher = [](QWidget* owner, int32_t nextId, std::optional<orvexTDateTime> start) {
        TGeneralLedgerForm form(owner, LedgerSeams{}.database());
        equipVoucherPictures(form, LedgerSeams{}.folder());
        form.loadAccountGrids();
        form.closeAfterSave = true;
        form.id->setText(QString::number(nextId));
        // The new voucher starts at the selected voucher's date and time (HH:MM).
        if (start) {
            form.transDate->setDateTime(start->toDateTime());
            form.transTime->setText(QString::fromStdString(start->timeText()));
        }
        form.showModal();
    };
    seams.pickAccount = [](QWidget* owner) -> std::optional<int32_t> {
        TAccSelectForm picker(owner);
        // Cancelling and confirming without a selection both give no account.
        if (picker.showModal() != mrOk || picker.selectedAccount.isNull()) return std::nullopt;
        orvex::dbCursor<AccCat> account;
        account.moveTo(picker.selectedAccount);
        return account->accCode;
    };
    return seams;
}
