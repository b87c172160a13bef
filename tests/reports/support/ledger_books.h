// Books files for the ledger and balance tests: the hand-written books whose figures the tables are written
// against, generated books, and a literal reading of each report's per-account selections to hold the one-pass
// figures against.
#pragma once

#include <memory>
#include <string>

#include <QStringList>
#include <vector>

#include "balance_core.h"
#include "books_file.h"
#include "grid_rows.h"
#include "books_fixture.h"
#include "common/temp_dir.h"

// The hand-written books (codes, dates and amounts in ledger_books.cpp): two closings, 2024/03/31 and
// 2024/06/30, the second without 1102; vouchers at 00:00 after a closing, at 23:59 of a chosen day, one
// `type` 1 voucher, pictures of 7, 9 and 25.
bookgen::SmallBooks handWrittenBooks();

class LedgerBooks {
public:
    // A new books file holding the books; pictures in <folder>/images.
    explicit LedgerBooks(const bookgen::SmallBooks& books = handWrittenBooks());
    // A new books file holding generated books.
    explicit LedgerBooks(const bookgen::BookOptions& options);

    orvex::orvexDatabase& db() { return file->db(); }
    std::string folder() const { return dir.path(); }
    std::string images() const { return dir.path() + "/images"; }
    std::string path() const { return file->path(); }
    // Reopens the file through a file object whose flushes fail with EIO while *failing is true, so that a
    // commit can be made to fail.
    void failCommitsWhile(const bool* failing);

private:
    orvex::testing::TempDir dir;
    std::unique_ptr<bookgen::BooksFile> file;
};

// The account of a code; fails the test when there is none.
balance::Account account(int32_t code);

// The figure of one account read as each report's own selections read it: the account's closing values and
// its voucher lines selected by code and date conditions, one account at a time (the trial balance counts
// the lines at most T without a closing too).
double literalFigure(balance::Rule rule, int32_t code, const orvexTDateTime& from, const orvexTDateTime& to);

// Generated books of `vouchers` vouchers without a closing, from `seed`.
bookgen::BookOptions unclosedBooks(int vouchers, uint64_t seed);

// Every row of a row source, as the grid would show them (for tables small enough to hold whole).
std::vector<QStringList> rowTexts(const GridRows& rows, int columns);
