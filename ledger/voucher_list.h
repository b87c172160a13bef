// The voucher list without a window: the query behind the list's grid, the rows it shows, the closing rule
// that protects vouchers from change and removal, and the removal of selected vouchers with their pictures.
//
// The list's rows hold, per voucher: date ("yyyy/MM/dd"), number, remark, debit total (formatAmount, long
// form) and the object id of the GeneralLedger record; every command finds its voucher again by that id.
//
// Transactions: query() commits at its end (it only reads). remove() commits once after the removals it
// made, and only then asks the picture store to drop the pictures of the removed vouchers, so a failed
// removal or commit never costs a kept voucher its picture.
//
// Works on the database the record types are attached to, in the calling thread's transaction. GUI thread
// only.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "datetime.h"
#include "grid_rows.h"
#include "orvex.h"
#include "text_pool.h"
#include "records.h"
#include "voucher_save.h"

class StringGrid;

// The picture files of the vouchers: "<folder>/images/<number>.jpg". A stored voucher keeps the file as it
// is; a removed voucher's file is deleted (a file that is missing or cannot be deleted is left alone).
class PictureFiles : public PictureStore {
  public:
    explicit PictureFiles(QString dataFolder) : folder_(std::move(dataFolder)) {}
    QString pathOf(int32_t number) const;
    void voucherStored(int32_t) override {}
    void voucherRemoved(int32_t number) override;

  private:
    QString folder_;
};

namespace voucherlist {

constexpr int kColumns = 5;
using Row = std::array<QString, kColumns>;

// The filter controls of the list, as typed.
struct Filter {
    orvexTDateTime from;  // first stamp of the range, included
    orvexTDateTime to;    // last stamp of the range, included
    QString number;       // `id`: when not empty, only that voucher, whatever the range and remark say
    QString remark;       // a "like" pattern inside "%...%"; "%" and "_" typed stay wildcards
    int sortBy = 0;       // 0 date, 1 number, 2 remark
    int orderMethod = 0;  // 0 ascending, 1 descending (date order: equal stamps by number, highest first)
    QString listCount;    // most rows; the first match is listed whatever the limit
};

// A field of the filter whose text is not an integer.
enum class BadField { None, Number, ListCount };

// The rows of a list as held: per voucher its record, number, date, debit total and remark (an index into a
// pool of texts); a row's five texts are made when it is shown or read. Immutable once listed; GUI thread.
class ListRows : public GridRows {
  public:
    int rowCount() const override { return static_cast<int>(vouchers_.size()); }
    QString cell(int col, int row) const override;
    Row row(int r) const;
    Row operator[](size_t r) const { return row(static_cast<int>(r)); }
    size_t size() const { return vouchers_.size(); }
    bool empty() const { return vouchers_.empty(); }

    struct Voucher {
        double stamp = 0.0;
        double debit = 0.0;
        orvex::oid_t oid = 0;
        int32_t number = 0;
        uint32_t remark = 0;
    };
    void add(const Voucher& v) { vouchers_.push_back(v); }
    // The remark's index for add().
    uint32_t remark(const char16_t* text);
    void seal() { texts_.seal(); }

  private:
    std::vector<Voucher> vouchers_;
    TextPool texts_;
};

struct QueryResult {
    BadField badField = BadField::None;  // set: nothing was queried
    bool cancelled = false;              // set: the progress function cancelled the query; no rows
    std::shared_ptr<ListRows> rows = std::make_shared<ListRows>();
};

// Progress of a long query: vouchers read of those it may list; false cancels it.
using Progress = std::function<bool(int64_t done, int64_t total)>;

// The voucher behind a list row.
struct ListedVoucher {
    orvex::oid_t oid = 0;
    int32_t number = 0;
    orvexTDateTime stamp;
    int8_t type = 0;
    bool closed = false;
};

// Why a voucher may not be removed or changed from the list.
enum class Refusal { None, Closed, NotOrdinary };

struct RemoveResult {
    std::vector<int32_t> removed;     // numbers removed, in row order
    Refusal refusal = Refusal::None;  // the stop, when a row was refused
    int32_t refusedNumber = 0;
};

// The date stamp of the first voucher in date order (of the last one when `last`); none without vouchers.
std::optional<double> voucherDateEnd(bool last);

// True when the latest closing covers the stamp: a closing covers every voucher at or before its instant.
bool isClosed(const orvexTDateTime& stamp, const std::optional<orvexTDateTime>& latestClosing);

// The list row of the record.
Row rowOf(orvex::oid_t oid);

// Shows the rows as rows 1.. of the grid in one go, without copying them (row 0 keeps the titles); row 0
// becomes the fixed row when there is at least one row. Null: no rows.
void fill(StringGrid& grid, std::shared_ptr<const ListRows> rows);

class VoucherList {
  public:
    VoucherList(orvex::dbDatabase& db, PictureStore& pictures) : db_(db), pictures_(pictures) {}

    // Runs the filter and commits, asking `progress` now and then while it reads. A failed select is thrown
    // as its dbException (after the commit).
    QueryResult query(const Filter& filter, const Progress& progress = {});

    // The voucher of a list row's object id; throws dbException when the record is gone.
    ListedVoucher voucher(orvex::oid_t oid) const;
    // The rule of the list for one voucher.
    static Refusal refusal(const ListedVoucher& v);

    // Removes the vouchers of the rows in order, stopping at the first refused one; commits what was
    // removed, then drops their pictures.
    RemoveResult remove(const std::vector<orvex::oid_t>& rows);

  private:
    orvex::dbDatabase& db_;
    PictureStore& pictures_;
};

// ---- printing: the journal, the print-setup sample, the rule of dashes ----

using Cells = std::vector<QString>;

// One column of a journal layout: title key, default title, default width.
struct LayoutColumn {
    const char* key;
    const char* title;
    int width;
};
// Portrait: 5 columns (code, name, description, debit, credit), grid number 11, last text column 2.
// Landscape: 8 columns (number, day/month, remark, code, name, description, debit, credit), grid number 12,
// last text column 5.
const std::vector<LayoutColumn>& layoutColumns(bool portrait);
inline int8_t layoutGrid(bool portrait) {
    return portrait ? gridListPrintPortrait : gridListPrintLandscape;
}
inline int lastTextColumn(bool portrait) {
    return portrait ? 2 : 5;
}

// The number of dashes that underline a column `width` wide when one dash is `dash` wide:
// floor(width / dash) - 3, at least 1.
int dashCount(double width, double dash);
// Day and month with two digits each, day first: "05/03" for 5 March.
QString dayMonthText(const orvexTDateTime& date);

// A voucher with its lines as the journal prints them.
struct PrintedVoucher {
    int32_t number = 0;
    orvexTDateTime date;
    QString remark;
    std::vector<Row> lines;  // code, name, description, debit, credit (the other amount cell empty)
    QString debit;           // sums, formatted
    QString credit;
};
PrintedVoucher printedVoucher(orvex::oid_t oid);

// The portrait block of one voucher: heading (numberLabel, number, remarkLabel + remark, dateLabel, short
// date), the top rule row, one row per line, the bottom rule row, the totals row (totalsLabel in column 2).
struct PortraitTexts {
    QString numberLabel;
    QString remarkLabel;
    QString dateLabel;
    Cells topRule;     // five cells
    Cells bottomRule;  // five cells
    QString totalsLabel;
};
// Appends the voucher's rows to `rows` (which holds the title row first): an empty row before every voucher
// but the first.
void appendPortrait(std::vector<Cells>& rows, const PrintedVoucher& v, const PortraitTexts& texts);
// The landscape rows: number, day/month and remark beside the first line, further lines below with the
// first three cells empty; a voucher without lines prints its heading with empty line cells.
void appendLandscape(std::vector<Cells>& rows, const PrintedVoucher& v);

// The print-setup sample stops before a voucher (not the first) whose lines would take the sample's rows
// (title row included) past this many.
inline int sampleRowLimit(bool portrait) {
    return portrait ? 40 : 28;
}

}  // namespace voucherlist
