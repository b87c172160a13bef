// Books for the voucher tests: the default chart with a settings record, voucher entries built from line
// tables, and the canonical dump of every record read by a new process.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "chart_books.h"
#include "voucher_save.h"

// Lines given as {code, name, description, debit, credit}.
VoucherEntry voucherEntry(const QString& number, const orvexTDateTime& date, const QString& time,
                          std::vector<VoucherRow> rows, const QString& remark = {});

// The dump of every record of the books file (books_check --dump), read in a process of its own.
std::string dumpBooksInNewProcess(const std::string& path);

// Sets fields of the settings record and commits.
void setNextNumber(orvex::dbDatabase& db, int32_t next);
void setDayLimit(orvex::dbDatabase& db, int32_t day);
void setShowTime(orvex::dbDatabase& db, bool on);

// Every voucher number stored, ascending.
std::vector<int32_t> storedNumbers();
// The next number the settings hold.
int32_t nextNumber();
