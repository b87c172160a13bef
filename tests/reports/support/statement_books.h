// Books with a three-level chart for the statement tests (codes, dates and amounts in statement_books.cpp).
#pragma once

#include "ledger_books.h"

bookgen::SmallBooks treeBooks();

// The tree books, regrouped into their levels.
class TreeBooks : public LedgerBooks {
  public:
    TreeBooks();
};
