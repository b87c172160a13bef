// The point-of-sale sales import without a window.
//
// One import logs in to the point-of-sale server over one connection, reads the sales not yet booked, checks
// every sale before anything is stored, and books each sale as a two-line voucher (asset debited, income
// credited) through a voucher sink, confirming it to the server one at a time in list order.
//
// Order of one sale: store the voucher, write the journal line "booked" and flush it to disk, commit, then
// send the confirmation. Status -1 ends the sale ("done"). Any other whole status, or a confirmation that
// could not be sent, removes the committed voucher again ("removed"). No answer or an unreadable one leaves
// the voucher committed and its journal entry pending.
//
// Once the list is read, and before any sale of it is stored, the import settles what an earlier one left
// pending and replaces the journal, durably, with what stays: an entry whose voucher is absent (or no longer
// holds the entry's date, remark and amount) is dropped; one whose sale is not listed is done (the server
// took the confirmation), when the list was read to its end (not cut at its most sales or at a bad sale);
// one whose very sale is listed again stays, and that sale only gets its confirmation. An entry names its
// voucher by number and by the engine's record of it; a voucher stored later under a freed number is another
// record, so an entry never stands for it, however alike the two sales are (a till's many "午餐" 120 of one
// day), and an entry without the record (written before the journal kept it) stands for no voucher. A
// listed sale is the entry's sale only when invoice, date, description and amount all agree: a later sale
// that reuses an invoice number is booked as a sale of its own. So each sale the server took has exactly
// one voucher and each refused sale none.
//
// A sale listed more than once in one list (same invoice, date, description and amount) is booked once; the
// repeats are named in a message. The count shown at the end is the number of vouchers this import made.
//
// The list is read as it arrives, never held whole: an import reads at most kMaxSalesPerList sales of it, and
// the sales after them stay on the server for the next import, which a message says (naming the server). A
// sale whose texts hold more than kMaxSaleBytes is a bad sale. So the sales an import holds take a few
// megabytes at most, whatever the server sends.
//
// The journal is "<data folder>/<database name>.sales-journal", a text file of tab-separated lines; once the
// list is read and at the end of every import it is rewritten (temporary file, rename) with what is pending,
// or removed.
//
// Every call blocks; GUI thread only (all database work runs there).
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datetime.h"
#include "records.h"

class socket_t;
class WWWconnection;

namespace sales {

// The most sales one import reads of a list. A till lists the sales not yet booked, a few hundred a day; each
// one booked costs a commit and a confirmation's round trip, so this many already make an import of minutes.
inline constexpr size_t kMaxSalesPerList = 10000;
// The most bytes the four texts of one sale may hold together: a description of some five hundred Chinese
// characters, where a till's run to a few dozen.
inline constexpr size_t kMaxSaleBytes = 1024;

// One sale as received, after its checks.
struct Sale {
    int32_t invoice = 0;
    QString invoiceText;
    QString dateText;
    orvexTDateTime date;
    QString description;
    QString amount;
};

// The reading of a login reply.
struct SalesList {
    bool loginOk = false;     // false: the reply is not whole sales of four texts ended by an empty text
    std::vector<Sale> sales;  // the readable sales before the first bad one, at most the reader's maximum
    // Set when a sale cannot be booked: its invoice text and the unreadable text (or why it is too long).
    std::optional<std::pair<QString, QString>> badSale;
    // Whole sales listed after the maximum (and no bad sale before them): not read.
    size_t notRead = 0;
};

// Reads a login reply's sales list (texts in Big5) from its bytes as they arrive, in pieces of any size. A
// sale whose texts hold more than kMaxSaleBytes, whose invoice is not an int32, whose date the short-date
// reader refuses (empty too), or whose amount is beyond what amountInRange takes, is reported in badSale and
// ends the list. After `maxSales` sales the rest are only counted. It keeps at most one sale's texts besides
// the sales read, each cut at kMaxSaleBytes + 1 bytes.
class SalesListReader {
  public:
    explicit SalesListReader(size_t maxSales = kMaxSalesPerList) : maxSales_(maxSales) {}
    void take(const char* bytes, size_t count);
    // The list once the whole reply was taken; loginOk false (and nothing else) when it did not end with
    // the empty text after whole sales.
    SalesList finish();

  private:
    void endText();
    void endSale();

    size_t maxSales_;
    SalesList list_;
    std::array<std::string, 4> fields_;  // the texts of the sale being read
    size_t field_ = 0;
    std::string text_;       // the text being read
    size_t textLength_ = 0;  // its length, also past the part kept
    size_t saleBytes_ = 0;   // the length of the sale's texts ended so far
    bool ended_ = false;     // the empty text that ends the list was read
};

// Receives the login reply through `connection` and reads its sales list as it arrives; loginOk false when
// the receive failed.
SalesList receiveSalesList(WWWconnection& connection, size_t maxSales = kMaxSalesPerList);

// The work table: row 0 titles, then two rows of seven columns per sale.
using WorkRow = std::array<QString, 7>;
std::vector<WorkRow> workTable(const std::vector<Sale>& sales, const QString& assetCode, const QString& incomeCode);
// The two rows of one sale.
std::array<WorkRow, 2> saleRows(const Sale& sale, const QString& assetCode, const QString& incomeCode);

// The account code of a list entry "<code> <name>": the text before its first blank.
QString codeOfEntry(const QString& entry);

// What the voucher form is given for one sale.
struct SaleVoucher {
    orvexTDateTime date;
    QString remark;
    std::vector<std::array<QString, 4>> lines;  // code, description, debit, credit
};

// Stores vouchers without committing. store returns the number of the stored voucher, or nullopt when it
// was refused; the sink has then shown its own message and rolled back.
class VoucherSink {
  public:
    virtual ~VoucherSink() = default;
    virtual std::optional<int32_t> store(const SaleVoucher& voucher) = 0;
};

// The messages of the import, by key with their default texts; the program translates them through the
// voucher list's table.
class Messages {
  public:
    virtual ~Messages() = default;
    virtual void show(const QString& key, const QString& defaultText, const QString& tail) = 0;
};

// One entry of the journal.
struct JournalEntry {
    int32_t invoice = 0;
    int32_t number = 0;
    double stamp = 0;
    QString description;
    // The voucher's debit as stored; none in lines written before the journal kept it.
    std::optional<double> amount = std::nullopt;
    // The engine's record (object id) of the stored voucher; none in lines written before the journal kept
    // it, which then stand for no voucher.
    std::optional<uint32_t> record = std::nullopt;
};

// Whether a listed sale is the sale of a journal entry: same invoice, day, description and amount (at the
// books' decimals; an entry without an amount is matched on the rest).
bool isSaleOf(const JournalEntry& entry, const Sale& sale);

// The journal file. Lines: "booked", "done" or "removed", then the fields of the entry (amount and record
// last, left out when unknown).
class Journal {
  public:
    explicit Journal(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    // The entries booked and neither done nor removed, one per voucher number: a later booked line of a
    // number replaces the earlier, whatever its invoice (the earlier voucher never stayed under that number).
    // A line that does not read is skipped.
    std::vector<JournalEntry> pending() const;
    // Appends one line, flushed to disk (fdatasync) when `durable`; throws std::runtime_error when that fails.
    // Only "booked" must be durable: a lost "done" or "removed" leaves an entry the next import settles.
    void append(const char* word, const JournalEntry& entry, bool durable = true);
    // Replaces the file with the booked lines of `entries` (temporary file, rename), or removes it when
    // empty, and flushes the file and its folder to disk; throws std::runtime_error when that fails.
    void rewrite(const std::vector<JournalEntry>& entries);

  private:
    QString path_;
};

// The journal's place beside the books.
QString journalPath(const QString& dataFolder, const QString& databaseName);

// The settings of one import as the settings form leaves them.
struct ImportSettings {
    QString ip;
    QString port;
    QString id;
    QString password;
    QString asset;   // list entry "<code> <name>"
    QString income;  // list entry "<code> <name>"
};

// The seams of an import.
struct ImportSeams {
    VoucherSink* sink = nullptr;
    Messages* messages = nullptr;
    // Opens a socket to "ip:port" (5 passes 5 seconds apart in the program); null or not ok: no connection.
    std::function<std::unique_ptr<socket_t>(const QString& address)> connect;
    int readTimeout = 180;
    // Progress over the work table: (position, maximum); maximum 0 hides it.
    std::function<void(int, int)> progress;
    // Wraps each blocking call (the program shows a busy cursor).
    std::function<void(const std::function<void()>&)> blocking;
    // Called at each step of a sale: "stored", "journaled", "committed", "sent", "answered", "done" (the kill
    // runs die there).
    std::function<void(const char* step)> stage;
    // The most sales read of the list.
    size_t maxSales = kMaxSalesPerList;
};

// What an import did, for the caller and the tests.
struct ImportResult {
    bool connected = false;
    int imported = -1;  // vouchers made; -1: no count shown (no connection or a failed login)
    std::vector<int32_t> confirmed;  // invoices confirmed, in order
    std::vector<int32_t> repeated;   // invoices of sales listed again in the same list, booked once
};

// Runs one import against the books `db`. Exceptions of the engine before a commit roll back; after the
// commit the voucher is removed as for a failed confirmation, and the exception passes on.
ImportResult runImport(orvex::dbDatabase& db, const ImportSettings& settings, Journal& journal,
                       const ImportSeams& seams);

// The pending entries of the journal settled against the books and the listed sales: those whose voucher is
// absent (another record under the number, or one no longer holding the entry's date, remark and amount)
// go, as do, when `wholeList` (the list was read to its end), those whose sale is not listed; the rest stay.
std::vector<JournalEntry> settledEntries(const std::vector<JournalEntry>& entries,
                                         const std::vector<Sale>& listed, bool wholeList);

// Removes the voucher of the entry (when it is still the same), giving its number back when it was the last.
void removeVoucher(const JournalEntry& entry);

}  // namespace sales
