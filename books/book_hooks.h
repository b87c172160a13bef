// The calls that the program shell and the lower layers make into the chart of accounts, the reports and the
// exchange.
//
// The shell starts the books and closes the program; a few of its steps belong to other parts of the program:
// the default chart of accounts of new books, the balance sheet form made at start-up, and the daily and
// on-exit automatic backups. The voucher list (ledger/) starts the sales import (exchange/, a higher layer)
// from its "線上匯入" button. Each part fills its hook from the registration function that main calls
// (registerLedgerForms, registerReportForms, registerExchangeForms); a hook left empty is skipped, except the
// default chart, which then gets the eight root accounts. Each hook runs inside the caller's transaction and
// may throw; the caller rolls back. GUI thread only.
#pragma once

#include <functional>

class QWidget;
namespace orvex {
class orvexDatabase;
}

struct BookHooks {
    // Stores the default chart of accounts of new books (all roots included); does not commit.
    std::function<void(QWidget* owner)> loadDefaultChart;
    // Makes the balance sheet form once without showing it (its grid's default column widths are stored when
    // the books have none) and commits. No sheet is shown at start-up, so none is computed: its figures are
    // made when the user asks for a sheet.
    std::function<void(QWidget* owner)> makeBalanceSheetForm;
    // The daily automatic backup check (once the main window is ready after start-up, and after the voucher
    // form closes).
    std::function<void(QWidget* owner)> runDailyBackup;
    // The on-exit automatic backup check.
    std::function<void(QWidget* owner)> runExitBackup;
    // The voucher list's sales import into `db` (the program's books when null): its settings dialog, then
    // the import; `progress` drives the list's bar (position, maximum; maximum 0 hides it).
    std::function<void(QWidget* owner, orvex::orvexDatabase* db, std::function<void(int, int)> progress)>
        runOnlineImport;
    // Removes what a backup or restore of these books killed in mid-run left behind (once the books are open,
    // before anything else runs on them); never throws.
    std::function<void(QWidget* owner)> removeLeftovers;
};

// The program's hooks.
BookHooks& bookHooks();

// The chart of new books: the installed loader, or else the eight root accounts 1000 to 8000, each of its
// category, inserted where missing. Does not commit.
void loadDefaultChart(QWidget* owner);
void insertRootAccounts();
