// The voucher list's sales import handler: settings dialog, hidden voucher form, busy cursor, messages.
#include "sales_import_run.h"

#include <QApplication>
#include <QDateEdit>
#include <QGuiApplication>
#include <QLineEdit>

#include "TGeneralLedgerForm.h"
#include "dialogs.h"
#include "globals.h"
#include "main_database.h"
#include "TOnlineImportForm.h"
#include "shell_open.h"
#include "TSForm.h"
#include "win_socket.h"

std::optional<int32_t> FormVoucherSink::store(const sales::SaleVoucher& voucher) {
    // The grid is cut back to its title row, then holds the sale's lines.
    form_.grid->setRowCount(1);
    form_.grid->setRowCount(static_cast<int>(voucher.lines.size()) + 1);
    int row = 1;
    for (const auto& line : voucher.lines) {
        // The four texts of a line fill five columns: code goes to 0, description to 2, debit to 3
        // and credit to 4. Column 1 has no counterpart in the sale and is emptied.
        form_.grid->setCells(0, row, line[0]);
        form_.grid->setCells(1, row, QString());
        form_.grid->setCells(2, row, line[1]);
        form_.grid->setCells(3, row, line[2]);
        form_.grid->setCells(4, row, line[3]);
        row++;
    }
    form_.transDate->setDateTime(voucher.date.toDateTime());
    form_.remark->setText(voucher.remark);
    bool ok = false;
    // Read before the save, so the number returned is the one the field held when saveVoucher ran,
    // whatever the form does to the field afterwards.
    const int32_t number = form_.id->text().toInt(&ok);
    if (!form_.saveVoucher()) return std::nullopt;
    if (!ok) return std::nullopt;
    return number;
}

void FormMessages::show(const QString& key, const QString& defaultText, const QString& tail) {
    // Only the default text goes through the table; the tail is appended untranslated. The table
    // is null when the owner is not a TSForm, and the default text is then shown.
    const QString text = table_ ? table_->translateText(key, defaultText) : defaultText;
    showInfo(text + tail, owner_);
}

namespace {

class BusyCursor {
  public:
    // Qt stacks override cursors, so each set needs one restore; the destructor does it even when
    // the wrapped call throws.
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

sales::ImportResult runSalesImport(QWidget* owner, const SalesImportRun& run) {
    orvex::orvexDatabase& db = run.db ? *run.db : mainDatabase();
    sales::ImportSettings settings;
    if (run.askSettings) {
        if (!run.askSettings(settings)) return {};
    } else {
        TOnlineImportForm::Seams formSeams = run.formSeams.value_or(TOnlineImportForm::Seams());
        if (!formSeams.openPage) formSeams.openPage = [](const QString& page) { shellOpener().openFile(page); };
        TOnlineImportForm dialog(owner, db, formSeams);
        const bool start = dialog.showModal() == mrOk;
        settings = dialog.importSettings();
        if (!start) return {};
    }

    TGeneralLedgerForm form(owner, db);
    form.loadAccountGrids();
    {
        orvex::dbCursor<AccValue> values;
        // store returns this field's number as the voucher's, so it is filled before the import
        // starts.
        if (values.selectAll() > 0) form.id->setText(QString::number(values->generalLedger));
    }
    // Committed here, so a rollback inside the import finds nothing of this preparation open.
    db.commit();

    FormVoucherSink sink(form);
    FormMessages messages(owner, dynamic_cast<TSForm*>(owner));
    sales::ImportSeams seams;
    seams.sink = &sink;
    seams.messages = &messages;
    seams.readTimeout = run.readTimeout;
    seams.progress = run.progress;
    seams.blocking = [](const std::function<void()>& call) {
        BusyCursor busy;
        call();
    };
    if (run.connect) {
        seams.connect = run.connect;
    } else {
        const int attempts = run.attempts, delay = run.delaySeconds;
        seams.connect = [attempts, delay](const QString& address) -> std::unique_ptr<socket_t> {
            // The UTF-8 bytes are a temporary that dies with this statement; the socket's
            // constructor copies them.
            auto s = std::make_unique<win_socket>(address.toUtf8().constData());
            // The result is not tested here: a socket that failed to connect is returned too, with
            // its error code set. With 5 attempts and 5 seconds, a refusing server costs four
            // pauses, 20 seconds in all.
            s->open(attempts, delay);
            return s;
        };
    }
    sales::Journal journal(sales::journalPath(DataFolder, QString::fromStdString(db.databaseName)));
    return sales::runImport(db, settings, journal, seams);
}
