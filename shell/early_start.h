// The open of the books and the balance sheet's pass over the lines, begun on a thread of their own at the
// start of the program, while the GUI thread loads the window system and builds the main window.
//
// The thread opens the books on the database (openBooks) and, when they are at the current version, sums the
// lines the start-up's balance sheet will read (statements::BalanceSheet::prepareSums), in a read-only
// transaction of its own; then it ends its use of the database. The GUI thread touches the database only
// after finish() has joined the thread. The sums are offered to the balance core (balance::offerPreparedSums)
// only when the start-up has changed nothing in the books by then, and dropped when the start-up ends: the
// sheet the start-up builds takes them only while they are what it would read itself (the same accounts,
// windows and database, no transaction of another attachment ended since). Whatever escapes the thread reaches
// the GUI thread: an exception of the open from finish(), a failure of the pass from the balance sheet's
// build, each where the start-up would have met it.
//
// The object joins the thread when it goes, so a program that ends before the start-up ran waits for it.
#pragma once

#include <exception>
#include <optional>
#include <thread>

#include "balance_core.h"
#include "startup.h"

class EarlyStart : public BooksOpenAhead {
public:
    // Starts the thread; the record types must be registered (registerBookTables) before.
    EarlyStart(orvex::orvexDatabase& db, const BooksPaths& paths);
    ~EarlyStart() override;
    EarlyStart(const EarlyStart&) = delete;
    EarlyStart& operator=(const EarlyStart&) = delete;

    // Waits for the thread, whatever became of it (before the database is closed).
    void wait();

    BooksOpened finish() override;
    void beforeBalanceSheet(bool booksChanged) override;
    void ended() override;

private:
    void work();

    orvex::orvexDatabase& db_;
    BooksPaths paths_;
    std::thread thread_;
    // Written by the thread, read by the GUI thread after the join.
    BooksOpened opened_;
    std::exception_ptr escaped_;
    std::optional<balance::PreparedSums> sums_;
};
