// The voucher list's "線上匯入" in one call: the settings dialog, then the import with a hidden voucher form
// as its voucher sink, a busy cursor over every blocking call, and the list's messages.
//
// The voucher list (a lower layer) calls runSalesImport through the hook runOnlineImport of book_hooks.h,
// which installSalesImportHook fills, and refreshes itself afterwards. GUI thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "TOnlineImportForm.h"
#include "sales_import.h"

class QWidget;
class TSForm;
struct BookHooks;
class TGeneralLedgerForm;

// The hidden voucher form as the import's voucher sink: each sale's lines go into its grid, and its own
// saveVoucher stores them (showing its own refusals).
class FormVoucherSink : public sales::VoucherSink {
  public:
    explicit FormVoucherSink(TGeneralLedgerForm& form) : form_(form) {}
    std::optional<int32_t> store(const sales::SaleVoucher& voucher) override;

  private:
    TGeneralLedgerForm& form_;
};

// Messages shown through the dialogs, translated by the owner's message table when it has one.
class FormMessages : public sales::Messages {
  public:
    explicit FormMessages(QWidget* owner, TSForm* table) : owner_(owner), table_(table) {}
    void show(const QString& key, const QString& defaultText, const QString& tail) override;

  private:
    QWidget* owner_;
    TSForm* table_;
};

struct SalesImportRun {
    // Progress of the list's bar: (position, maximum); maximum 0 hides it.
    std::function<void(int, int)> progress;
    // Replaces the settings dialog in tests: fills the settings and says whether to start.
    std::function<bool(sales::ImportSettings&)> askSettings;
    // Replaces the socket factory in tests.
    std::function<std::unique_ptr<socket_t>(const QString&)> connect;
    // The books; the program's main database when null.
    orvex::orvexDatabase* db = nullptr;
    // The settings dialog's resolver and key file (the program's when unset).
    std::optional<TOnlineImportForm::Seams> formSeams;
    int attempts = 5;
    int delaySeconds = 5;
    int readTimeout = 180;
};

// The whole handler of the voucher list's button. Returns the import's result (imported -1 when it did
// not run or found no connection).
sales::ImportResult runSalesImport(QWidget* owner, const SalesImportRun& run = {});

// Fills hooks.runOnlineImport with runSalesImport on the given books and progress (registerExchangeForms
// does so for the program).
void installSalesImportHook(BookHooks& hooks);
