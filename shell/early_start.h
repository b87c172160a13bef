// The open of the books and the reading of their voucher numbers, begun on a thread of their own at the start
// of the program, while the GUI thread loads the window system and builds the main window.
//
// The thread opens the books on the database (openBooks) and, when they are at the current version, reads the
// voucher numbers that the first save checks (VoucherNumbers::Pass) in transactions of its own that change
// nothing, giving the pages it read back to the file's page cache as it goes, so that the memory the program
// holds does not grow with the file; then it ends its use of the database. The GUI thread touches the
// database only after finish() has joined the thread: finish() asks the reading to stop (it stops within a
// few thousand headers) and hands what it read to the set of the database (VoucherNumbers::adopt), which
// takes it while the books are as the pass read them; the main window's steps go on from there. The start-up
// thus waits for the open, never for the numbers. Whatever escapes the open reaches the GUI thread from
// finish(); a failure of the pass is dropped: the steps or the first save then read the numbers themselves
// and meet it there.
//
// The object joins the thread when it goes, so a program that ends before the start-up ran waits for it.
#pragma once

#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "startup.h"
#include "voucher_numbers.h"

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

private:
    void work();

    orvex::orvexDatabase& db_;
    BooksPaths paths_;
    std::thread thread_;
    std::atomic<bool> stop_{false};  // set by finish(): the start-up needs the books
    // Written by the thread, read by the GUI thread after the join.
    BooksOpened opened_;
    std::exception_ptr escaped_;
    std::optional<VoucherNumbers::Pass> numbers_;
};
