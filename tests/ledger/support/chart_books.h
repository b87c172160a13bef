// A books file for the chart tests: the default chart, vouchers, templates, closings and settings records
// written straight through the engine, and a canonical text of everything the chart touches.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "books_file.h"
#include "chart_service.h"
#include "common/temp_dir.h"
#include "records.h"

// The chart and the records that refer to accounts, as one text: every account (sorted by code) with its
// type, name, search key and sub-account codes in order; the voucher lines, template lines and closing
// values by account code; the settings references by code. Equal texts mean equal books for the chart.
std::string chartDump();

// The account reference of a code; a null reference when there is none.
orvex::dbReference<AccCat> accountRef(int32_t code);
// The sub-account codes of an account, in stored order.
std::vector<int32_t> childCodes(int32_t code);

class ChartBooks {
  public:
    // A new books file; with the default chart stored (through the import) and committed unless empty.
    explicit ChartBooks(bool withDefaultChart = true);

    orvex::orvexDatabase& db() { return file->db(); }
    ChartService& service() { return *chart; }
    const std::string& path() const { return file->path(); }
    void reopen() { file->reopen(); }
    // Commits and closes the file, so that another process may open it; reopen() opens it again.
    void close() { file->close(); }
    // Reopens the file through a file object whose flushes fail with EIO while *failing is true, so that a
    // commit can be made to fail.
    void failCommitsWhile(const bool* failing);

    // One voucher with lines (account code, amount), committed.
    orvex::dbReference<GeneralLedger> addVoucher(int32_t id, const orvexTDateTime& date,
                                                 const std::vector<std::pair<int32_t, double>>& lines);
    // A template naming an account, committed.
    void addTemplate(const std::u16string& name, int32_t code);
    // A closing at the date with one value for the account, committed.
    void addClosing(const orvexTDateTime& date, int32_t code);
    // The settings record of the books (AccValue) with the given decimals, committed.
    void addSettings(int decimals = 2);
    // A sales-import settings record naming the two accounts, committed.
    void addOnlineImport(int32_t assetCode, int32_t incomeCode);

  private:
    orvex::testing::TempDir dir;
    std::unique_ptr<bookgen::BooksFile> file;
    std::unique_ptr<ChartService> chart;
};
