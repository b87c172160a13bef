// The sales import's road of a sale: list checks, work table, journal, store-commit-confirm, and the settling
// of what an earlier import left pending. See sales_import.h for the contract.
#include "sales_import.h"

#include "file_read.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "amount.h"
#include "codepage.h"
#include "convert_error.h"
#include "orvex.h"
#include "win_socket.h"
#include "www_connection.h"

using namespace orvex;

namespace sales {

namespace {

QString fromBig5(const char* text) {
    return QString::fromStdU16String(codepage::big5ToUnicode(text));
}

std::string toBig5(const QString& text) {
    return codepage::unicodeToBig5(text.toStdU16String());
}

std::optional<int32_t> readInt32(std::string_view text) {
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string shortest(double value) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

// Journal fields: the description is kept as hex of its UTF-8 bytes, so no tab or line break can split a
// line. The voucher's record follows its amount; an entry has both or neither when the import writes it.
std::string journalLine(const char* word, const JournalEntry& e) {
    std::string line = std::string(word) + "\t" + std::to_string(e.invoice) + "\t" + std::to_string(e.number) +
                       "\t" + shortest(e.stamp) + "\t" + e.description.toUtf8().toHex().toStdString();
    if (e.amount) {
        line += "\t" + shortest(*e.amount);
        if (e.record) line += "\t" + std::to_string(*e.record);
    }
    return line + "\n";
}

std::optional<std::pair<std::string, JournalEntry>> parseJournalLine(const QByteArray& line) {
    const QList<QByteArray> f = line.split('\t');
    if (f.size() < 5 || f.size() > 7) return std::nullopt;
    JournalEntry e;
    const auto invoice = readInt32(std::string_view(f[1].constData(), f[1].size()));
    const auto number = readInt32(std::string_view(f[2].constData(), f[2].size()));
    if (!invoice || !number) return std::nullopt;
    const auto r = std::from_chars(f[3].constData(), f[3].constData() + f[3].size(), e.stamp);
    if (r.ec != std::errc() || r.ptr != f[3].constData() + f[3].size()) return std::nullopt;
    if (f.size() >= 6) {
        double amount = 0;
        const auto a = std::from_chars(f[5].constData(), f[5].constData() + f[5].size(), amount);
        if (a.ec != std::errc() || a.ptr != f[5].constData() + f[5].size() || !std::isfinite(amount))
            return std::nullopt;
        e.amount = amount;
    }
    if (f.size() == 7) {
        uint32_t record = 0;
        const auto r = std::from_chars(f[6].constData(), f[6].constData() + f[6].size(), record);
        if (r.ec != std::errc() || r.ptr != f[6].constData() + f[6].size() || f[6].isEmpty())
            return std::nullopt;
        e.record = record;
    }
    e.invoice = *invoice;
    e.number = *number;
    e.description = QString::fromUtf8(QByteArray::fromHex(f[4]));
    return std::make_pair(f[0].toStdString(), e);
}

bool sameEntry(const JournalEntry& a, const JournalEntry& b) {
    return a.invoice == b.invoice && a.number == b.number;
}

// Replaces `path` by a rename, or removes it, for good: the folder's entry is flushed too.
void syncFolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot flush the folder of " + path.toStdString());
    }
    ::close(fd);
}

void writeAll(int fd, const std::string& bytes, const QString& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot write " + path.toStdString());
        done += static_cast<size_t>(n);
    }
}

// The debit of a stored voucher: the sum of its positive lines.
double debitOf(dbCursor<GeneralLedger>& g) {
    double debit = 0;
    dbCursor<Voucher> line;
    for (size_t i = 0; i < g->vouchers.length(); i++) {
        line.setCurrent(g->vouchers[i]);
        if (line->value > 0) debit += line->value;
    }
    return debit;
}

// The stored voucher of an entry: the very record the entry's import stored under its number, still holding
// the entry's date, remark and amount.
bool findVoucher(dbCursor<GeneralLedger>& g, const JournalEntry& e) {
    if (!e.record || !e.amount) return false;
    dbQuery q;
    q = "id=", e.number;
    if (g.selectByQuery(q) == 0 || g.getOid() != *e.record) return false;
    const QString remark = g->remark ? QString::fromUtf16(g->remark) : QString();
    if (g->transDate.stamp != e.stamp || remark != e.description) return false;
    return amountsEqual(debitOf(g), *e.amount);
}

// The amount of a listed sale; none when its text does not read (the voucher form refuses it then).
std::optional<double> amountOf(const Sale& sale) {
    try {
        return static_cast<double>(parseAmount(sale.amount.toStdString()));
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

// What makes two sales of one list the same sale: invoice, date, description and amount (as read, or as
// written when it does not read).
std::string saleKey(const Sale& sale) {
    const std::optional<double> amount = amountOf(sale);
    return std::to_string(sale.invoice) + "\t" + shortest(sale.date.stamp) + "\t" +
           sale.description.toStdString() + "\t" +
           (amount ? "n" + shortest(*amount == 0 ? 0.0 : *amount) : "t" + sale.amount.toStdString());
}

}  // namespace

bool isSaleOf(const JournalEntry& entry, const Sale& sale) {
    // The stored date carries the voucher form's time of day, not the sale's: the day is compared.
    if (entry.invoice != sale.invoice || std::floor(entry.stamp) != std::floor(sale.date.stamp) ||
        entry.description != sale.description)
        return false;
    if (!entry.amount) return true;
    // Amounts that the books' decimals cannot tell apart are the same amount.
    const std::optional<double> amount = amountOf(sale);
    const double half = 0.5 * std::pow(10.0, -std::clamp(DecimalPlaces, 0, 9));
    return amount && std::fabs(*amount - *entry.amount) < half + 1e-9 * std::max(1.0, std::fabs(*amount));
}

void SalesListReader::take(const char* bytes, size_t count) {
    while (count > 0 && !ended_) {
        const char* nul = static_cast<const char*>(std::memchr(bytes, '\0', count));
        const size_t n = nul ? static_cast<size_t>(nul - bytes) : count;
        textLength_ += n;
        if (text_.size() <= kMaxSaleBytes) text_.append(bytes, std::min(n, kMaxSaleBytes + 1 - text_.size()));
        if (!nul) return;
        endText();
        bytes += n + 1;
        count -= n + 1;
    }
}

void SalesListReader::endText() {
    if (field_ == 0 && textLength_ == 0) {
        ended_ = true;
        return;
    }
    fields_[field_] = std::move(text_);
    text_.clear();
    saleBytes_ += textLength_;
    textLength_ = 0;
    if (++field_ < fields_.size()) return;
    endSale();
    field_ = 0;
    saleBytes_ = 0;
}

void SalesListReader::endSale() {
    // The list stops at a bad sale; after the first maxSales, sales are only counted.
    if (list_.badSale) return;
    if (list_.sales.size() >= maxSales_) {
        list_.notRead++;
        return;
    }
    Sale s;
    s.invoiceText = fromBig5(fields_[0].c_str());
    if (saleBytes_ > kMaxSaleBytes) {
        list_.badSale = {
            s.invoiceText.left(32),
            QString::fromUtf8("銷售資料有 %1 位元組, 超過每筆的上限 %2").arg(saleBytes_).arg(kMaxSaleBytes)};
        return;
    }
    s.dateText = fromBig5(fields_[1].c_str());
    s.description = fromBig5(fields_[2].c_str());
    s.amount = fromBig5(fields_[3].c_str());
    const auto invoice = readInt32(fields_[0]);
    if (!invoice) {
        list_.badSale = {s.invoiceText, s.invoiceText};
        return;
    }
    s.invoice = *invoice;
    try {
        if (s.dateText.trimmed().isEmpty()) throw EConvertError("empty date");
        s.date = parseDateTime(s.dateText.toStdString());
    } catch (const EConvertError&) {
        list_.badSale = {s.invoiceText, s.dateText};
        return;
    }
    // An amount beyond what the books show whole is no sale to book; one that does not read at all is
    // left to the voucher form, which refuses it with its row.
    try {
        if (!amountInRange(parseAmount(s.amount.toStdString()))) {
            list_.badSale = {s.invoiceText,
                             s.amount + " (" + QString::fromStdString(amountOutOfRangeText()) + ")"};
            return;
        }
    } catch (const EConvertError&) {
    }
    list_.sales.push_back(std::move(s));
}

SalesList SalesListReader::finish() {
    if (!ended_) return {};
    list_.loginOk = true;
    return std::move(list_);
}

SalesList receiveSalesList(WWWconnection& connection, size_t maxSales) {
    SalesListReader reader(maxSales);
    if (!connection.receiveReplyPieces([&](const char* bytes, size_t count) { reader.take(bytes, count); }))
        return {};
    return reader.finish();
}

std::array<WorkRow, 2> saleRows(const Sale& s, const QString& assetCode, const QString& incomeCode) {
    return {WorkRow{{s.dateText, s.description, assetCode, s.description, s.amount, {}, s.invoiceText}},
            WorkRow{{{}, s.description, incomeCode, s.description, {}, s.amount, s.invoiceText}}};
}

std::vector<WorkRow> workTable(const std::vector<Sale>& sales, const QString& assetCode, const QString& incomeCode) {
    std::vector<WorkRow> rows(1);
    for (const Sale& s : sales)
        for (WorkRow& row : saleRows(s, assetCode, incomeCode)) rows.push_back(std::move(row));
    return rows;
}

QString codeOfEntry(const QString& entry) {
    const qsizetype blank = entry.indexOf(QLatin1Char(' '));
    return blank < 0 ? entry : entry.left(blank);
}

QString journalPath(const QString& dataFolder, const QString& databaseName) {
    return dataFolder + "/" + databaseName + ".sales-journal";
}

std::vector<JournalEntry> Journal::pending() const {
    std::vector<JournalEntry> open;
    QByteArray bytes;
    if (fileread::readWholeFile(path_, fileread::kTextLimit, bytes) != fileread::Status::Ok) return open;
    for (const QByteArray& line : bytes.split('\n')) {
        const auto parsed = parseJournalLine(line);
        if (!parsed) continue;
        const auto& [word, e] = *parsed;
        if (word == "booked") {
            std::erase_if(open, [&](const JournalEntry& o) { return o.number == e.number; });
            open.push_back(e);
        } else if (word == "done" || word == "removed") {
            std::erase_if(open, [&](const JournalEntry& o) { return sameEntry(o, e); });
        }
    }
    return open;
}

void Journal::append(const char* word, const JournalEntry& entry, bool durable) {
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + path_.toStdString());
    try {
        writeAll(fd, journalLine(word, entry), path_);
        if (durable && ::fdatasync(fd) != 0) throw std::runtime_error("cannot flush " + path_.toStdString());
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void Journal::rewrite(const std::vector<JournalEntry>& entries) {
    const QByteArray name = QFile::encodeName(path_);
    if (entries.empty()) {
        if (::unlink(name.constData()) != 0) {
            if (errno == ENOENT) return;
            throw std::runtime_error("cannot remove " + path_.toStdString());
        }
        syncFolderOf(name);
        return;
    }
    const QByteArray temp = name + ".tmp";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path_.toStdString());
    std::string text;
    for (const JournalEntry& e : entries) text += journalLine("booked", e);
    try {
        writeAll(fd, text, path_);
        if (::fdatasync(fd) != 0) throw std::runtime_error("cannot flush " + path_.toStdString());
    } catch (...) {
        ::close(fd);
        ::unlink(temp.constData());
        throw;
    }
    ::close(fd);
    if (::rename(temp.constData(), name.constData()) != 0) {
        ::unlink(temp.constData());
        throw std::runtime_error("cannot replace " + path_.toStdString());
    }
    syncFolderOf(name);
}

std::vector<JournalEntry> settledEntries(const std::vector<JournalEntry>& entries,
                                         const std::vector<Sale>& listed, bool wholeList) {
    std::vector<JournalEntry> pending;
    for (const JournalEntry& e : entries) {
        dbCursor<GeneralLedger> g;
        if (findVoucher(g, e) && (!wholeList || std::any_of(listed.begin(), listed.end(),
                                                            [&](const Sale& s) { return isSaleOf(e, s); })))
            pending.push_back(e);
    }
    return pending;
}

void removeVoucher(const JournalEntry& entry) {
    dbCursor<GeneralLedger> g(dbCursorWritable);
    if (findVoucher(g, entry)) g.removeCurrent();
    dbCursor<AccValue> settings(dbCursorWritable);
    if (settings.selectAll() > 0 && entry.number < INT32_MAX && settings->generalLedger == entry.number + 1) {
        settings->generalLedger = entry.number;
        settings.update();
    }
}

ImportResult runImport(dbDatabase& db, const ImportSettings& settings, Journal& journal, const ImportSeams& seams) {
    ImportResult result;
    const auto blocking = [&](const std::function<void()>& call) {
        if (seams.blocking)
            seams.blocking(call);
        else
            call();
    };
    const auto show = [&](const char* key, const char* text, const QString& tail) {
        seams.messages->show(QString::fromLatin1(key), QString::fromUtf8(text), tail);
    };
    const auto progress = [&](int position, int maximum) {
        if (seams.progress) seams.progress(position, maximum);
    };
    const auto stage = [&](const char* name) {
        if (seams.stage) seams.stage(name);
    };
    const char* noConnection = "無法連線";

    std::unique_ptr<socket_t> sock;
    blocking([&] { sock = seams.connect(settings.ip + ":" + settings.port); });
    if (!sock || !sock->isOk()) {
        show("52", noConnection, {});
        return result;
    }
    // Requests go out as several small writes each awaiting an answer: without this every round trip would
    // wait for the peer's delayed acknowledgement.
    if (const int fd = sock->getHandle(); fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    WWWconnection connection;
    connection.sock = sock.get();
    connection.readTimeout = seams.readTimeout;
    connection.putString("AccGL");
    connection.putString(toBig5(settings.id).c_str());
    connection.putString(toBig5(settings.password).c_str());
    SalesList list;
    blocking([&] {
        if (connection.sendRequest(9)) list = receiveSalesList(connection, seams.maxSales);
    });
    if (!list.loginOk) {
        show("52", noConnection, {});
        return result;
    }
    result.connected = true;

    // A sale listed again in the same list is booked once.
    std::vector<Sale> listed;
    QStringList repeats;
    {
        std::unordered_set<std::string> seen;
        std::unordered_set<int32_t> repeated;
        for (Sale& sale : list.sales) {
            if (seen.insert(saleKey(sale)).second) {
                listed.push_back(std::move(sale));
            } else if (repeated.insert(sale.invoice).second) {
                result.repeated.push_back(sale.invoice);
                repeats.push_back(sale.invoiceText);
            }
        }
        list.sales = {};
    }

    // What an earlier import left pending, settled and written back before any sale is stored: an entry whose
    // voucher never landed leaves the file before a sale of this list can take its number. Only a list read
    // to its end tells which sales the server no longer lists.
    std::vector<JournalEntry> pending =
        settledEntries(journal.pending(), listed, !list.badSale && list.notRead == 0);
    journal.rewrite(pending);

    // The work table's rows are made a sale at a time.
    const QString assetCode = codeOfEntry(settings.asset), incomeCode = codeOfEntry(settings.income);
    const int rowCount = static_cast<int>(2 * listed.size() + 1);
    progress(1, rowCount);
    int imported = 0;
    bool stopped = false;
    size_t k = 0;
    for (; k < listed.size() && !stopped; k++) {
        const Sale& sale = listed[k];
        const int firstRow = static_cast<int>(2 * k + 1);
        const std::array<WorkRow, 2> rows = saleRows(sale, assetCode, incomeCode);
        progress(firstRow, rowCount);

        JournalEntry entry;
        bool made = false;
        const auto earlier = std::find_if(pending.begin(), pending.end(),
                                          [&](const JournalEntry& e) { return isSaleOf(e, sale); });
        if (earlier != pending.end()) {
            // Booked by an earlier import whose confirmation got no answer: only the confirmation is due.
            entry = *earlier;
            pending.erase(earlier);
        } else {
            SaleVoucher voucher;
            voucher.date = sale.date;
            voucher.remark = sale.description;
            for (const WorkRow& row : rows) voucher.lines.push_back({row[2], row[3], row[4], row[5]});
            std::optional<int32_t> number;
            try {
                number = seams.sink->store(voucher);
                if (!number) {
                    show("50", "匯入到以下行數出問題, 那行後的資料無法匯入, 請修改後重新匯入: ",
                         QString::number(firstRow + 2));
                    break;
                }
                // The stored stamp carries the voucher form's time of day, and the stored amount the form's
                // rounding: the journal keeps them as stored.
                entry = {sale.invoice, *number, sale.date.stamp, sale.description};
                {
                    dbCursor<GeneralLedger> g;
                    dbQuery q;
                    q = "id=", *number;
                    if (g.selectByQuery(q) > 0) {
                        entry.stamp = g->transDate.stamp;
                        entry.amount = debitOf(g);
                        entry.record = g.getOid();
                    }
                }
                stage("stored");
                journal.append("booked", entry);
                stage("journaled");
                db.commit();
                made = true;
                stage("committed");
            } catch (...) {
                db.rollback();
                throw;
            }
        }

        // The voucher is committed; from here a failure must take it out again.
        const auto withdraw = [&] {
            removeVoucher(entry);
            db.commit();
            journal.append("removed", entry, false);
        };
        bool sent = false;
        try {
            connection.putString("AccGL");
            connection.putInt32(sale.invoice);
            blocking([&] { sent = connection.sendRequest(7); });
        } catch (...) {
            withdraw();
            throw;
        }
        if (!sent) {
            withdraw();
            show("56", "無法連線, 匯入到以下發票編號停止了: ", sale.invoiceText);
            break;
        }
        stage("sent");
        bool answered = false;
        int32_t status = 0;
        blocking([&] { answered = connection.receiveReply() && connection.takeInt32(status); });
        stage("answered");
        if (!answered) {
            pending.push_back(entry);
            show("55", "匯入到以下發票編號停止了: ", sale.invoiceText);
            show("57", "伺服器沒有回覆確認, 已保留傳票, 下次匯入時核對: ", QString::number(entry.number));
            stopped = true;
            break;
        }
        if (status != -1) {
            withdraw();
            show("55", "匯入到以下發票編號停止了: ", sale.invoiceText);
            stopped = true;
            break;
        }
        journal.append("done", entry, false);
        stage("done");
        result.confirmed.push_back(sale.invoice);
        if (made) imported++;
    }
    // Every sale read was booked: what ended the list follows.
    if (k == listed.size() && !stopped) {
        if (list.badSale)
            show("55", "匯入到以下發票編號停止了: ", list.badSale->first + "\n" + list.badSale->second);
        if (list.notRead > 0)
            show("59", "伺服器的銷售清單超過每次匯入的筆數上限, 其餘的銷售留在伺服器, 請再匯入一次: ",
                 settings.ip + ":" + settings.port + " (" + QString::number(listed.size()) + " + " +
                     QString::number(list.notRead) + ")");
    }
    if (!repeats.isEmpty()) show("58", "以下發票編號的銷售在清單中重複, 只匯入一次: ", repeats.join(", "));

    progress(0, 0);
    sock.reset();
    db.commit();
    journal.rewrite(pending);
    result.imported = imported;
    show("51", "成功匯入傳票數量 ", QString::number(imported));
    return result;
}

}  // namespace sales
