// What the ledger forms reach outside themselves, handed in so that tests replace it: the voucher form (open
// a voucher by number, read-only or for maintenance; start a new one), the account picker, the printers of
// the print dialog, the shell opener, the data folder and the database.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "datetime.h"
#include "orvex.h"

class QWidget;
class ShellOpener;
namespace report {
class ReportPrinters;
}

struct LedgerSeams {
    // Shows the voucher of that number modally in the voucher form; saving only when `saveEnabled`.
    std::function<void(QWidget* owner, int32_t id, bool saveEnabled)> openVoucher;
    // Shows the voucher form modally for a new voucher numbered `nextId`, starting on `start` when given, and
    // closing itself after its first save.
    std::function<void(QWidget* owner, int32_t nextId, std::optional<orvexTDateTime> start)> newVoucher;
    // Shows the account picker modally; the chosen account's code, none when cancelled.
    std::function<std::optional<int32_t>(QWidget* owner)> pickAccount;
    report::ReportPrinters* printers = nullptr;  // none: the print dialog's own
    ShellOpener* shell = nullptr;                // none: shellOpener()
    QString dataFolder;                          // empty: DataFolder
    orvex::dbDatabase* db = nullptr;             // none: the one the tables of the books are attached to

    QString folder() const;
    ShellOpener& opener() const;
    orvex::dbDatabase& database() const;
};

// The seams of the running program, which the main window's commands hand to the ledger forms: the voucher form
// and the account picker are connected here (until they are, a double-click and the picker do nothing).
LedgerSeams programLedgerSeams();
