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

#include "amount.h"
#include "codepage.h"
#include "convert_error.h"
#include "orvex.h"
#include "voucher_numbers.h"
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

// Journal fields: the description is kept as hex of its UTF-8 bytes, so no tab or line break can split a line.
std::string journalLine(const char* word, const JournalEntry& e) {
    std::string line = std::string(word) + "\t" + std::to_string(e.invoice) + "\t" + std::to_string(e.number) +
                       "\t" + shortest(e.stamp) + "\t" + e.description.toUtf8().toHex().toStdString();
    if (e.amount) line += "\t" + shortest(*e.amount);
    return line + "\n";
}

std::optional<std::pair<std::string, JournalEntry>> parseJournalLine(const QByteArray& line) {
    const QList<QByteArray> f = line.split('\t');
    if (f.size() != 5 && f.size() != 6) return std::nullopt;
    JournalEntry e;
    const auto invoice = readInt32(std::string_view(f[1].constData(), f[1].size()));
    const auto number = readInt32(std::string_view(f[2].constData(), f[2].size()));
    if (!invoice || !number) return std::nullopt;
    const auto r = std::from_chars(f[3].constData(), f[3].constData() + f[3].size(), e.stamp);
    if (r.ec != std::errc() || r.ptr != f[3].constData() + f[3].size()) return std::nullopt;
    if (f.size() == 6) {
        double amount = 0;
        const auto a = std::from_chars(f[5].constData(), f[5].constData() + f[5].size(), amount);
        if (a.ec != std::errc() || a.ptr != f[5].constData() + f[5].size() || !std::isfinite(amount))
            return std::nullopt;
        e.amount = amount;
    }
    e.invoice = *invoice;
    e.number = *number;
    e.description = QString::fromUtf8(QByteArray::fromHex(f[4]));
    return std::make_pair(f[0].toStdString(), e);
}

bool sameEntry(const JournalEntry& a, const JournalEntry& b) {
    return a.invoice == b.invoice && a.number == b.number;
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

// The stored voucher of an entry when number, date, remark and (when the entry knows it) amount are still
// the entry's.
bool findVoucher(dbCursor<GeneralLedger>& g, const JournalEntry& e) {
    dbQuery q;
    q = "id=", e.number;
    if (g.selectByQuery(q) == 0) return false;
    const QString remark = g->remark ? QString::fromUtf16(g->remark) : QString();
    if (g->transDate.stamp != e.stamp || remark != e.description) return false;
    return !e.amount || amountsEqual(debitOf(g), *e.amount);
}

// The amount of a listed sale; none when its text does not read (the voucher form refuses it then).
std::optional<double> amountOf(const Sale& sale) {
    try {
        return static_cast<double>(parseAmount(sale.amount.toStdString()));
    } catch (const EConvertError&) {
        return std::nullopt;
    }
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

bool sameSale(const Sale& a, const Sale& b) {
    if (a.invoice != b.invoice || a.date.stamp != b.date.stamp || a.description != b.description) return false;
    const std::optional<double> x = amountOf(a), y = amountOf(b);
    return x && y ? *x == *y : a.amount == b.amount;
}

SalesList readSalesList(WWWconnection& connection) {
    struct Raw {
        std::string invoice, date, description, amount;
    };
    std::vector<Raw> raw;
    SalesList list;
    for (;;) {
        const char* first = connection.takeString();
        if (!first) return list;
        if (!*first) break;
        Raw r{first, {}, {}, {}};
        for (std::string* field : {&r.date, &r.description, &r.amount}) {
            const char* t = connection.takeString();
            if (!t) return list;
            *field = t;
        }
        raw.push_back(std::move(r));
    }
    list.loginOk = true;
    for (const Raw& r : raw) {
        Sale s;
        s.invoiceText = fromBig5(r.invoice.c_str());
        s.dateText = fromBig5(r.date.c_str());
        s.description = fromBig5(r.description.c_str());
        s.amount = fromBig5(r.amount.c_str());
        const auto invoice = readInt32(r.invoice);
        if (!invoice) {
            list.badSale = {s.invoiceText, s.invoiceText};
            break;
        }
        s.invoice = *invoice;
        try {
            if (s.dateText.trimmed().isEmpty()) throw EConvertError("empty date");
            s.date = parseDateTime(s.dateText.toStdString());
        } catch (const EConvertError&) {
            list.badSale = {s.invoiceText, s.dateText};
            break;
        }
        // An amount beyond what the books show whole is no sale to book; one that does not read at all is
        // left to the voucher form, which refuses it with its row.
        try {
            if (!amountInRange(parseAmount(s.amount.toStdString()))) {
                list.badSale = {s.invoiceText,
                                s.amount + " (" + QString::fromStdString(amountOutOfRangeText()) + ")"};
                break;
            }
        } catch (const EConvertError&) {
        }
        list.sales.push_back(std::move(s));
    }
    return list;
}

std::vector<WorkRow> workTable(const std::vector<Sale>& sales, const QString& assetCode, const QString& incomeCode) {
    std::vector<WorkRow> rows(1);
    for (const Sale& s : sales) {
        rows.push_back(WorkRow{{s.dateText, s.description, assetCode, s.description, s.amount, {}, s.invoiceText}});
        rows.push_back(WorkRow{{{}, s.description, incomeCode, s.description, {}, s.amount, s.invoiceText}});
    }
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
            std::erase_if(open, [&](const JournalEntry& o) { return sameEntry(o, e); });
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
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            throw std::runtime_error("cannot remove " + path_.toStdString());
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
}

std::vector<JournalEntry> presentEntries(const std::vector<JournalEntry>& entries) {
    std::vector<JournalEntry> present;
    for (const JournalEntry& e : entries) {
        dbCursor<GeneralLedger> g;
        if (!findVoucher(g, e)) continue;
        present.push_back(e);
        // A line written before the journal kept the amount: the voucher holds it.
        if (!e.amount) present.back().amount = debitOf(g);
    }
    return present;
}

void removeVoucher(const JournalEntry& entry) {
    dbCursor<GeneralLedger> g(dbCursorWritable);
    if (findVoucher(g, entry)) {
        g.removeCurrent();
        VoucherNumbers::of(*g.getDatabase()).removed();
    }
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
    bool loggedIn = false;
    blocking([&] { loggedIn = connection.sendRequest(9) && connection.receiveReply(); });
    const SalesList list = loggedIn ? readSalesList(connection) : SalesList{};
    if (!list.loginOk) {
        show("52", noConnection, {});
        return result;
    }
    result.connected = true;

    // A sale listed again in the same list is booked once.
    std::vector<Sale> listed;
    QStringList repeats;
    for (const Sale& sale : list.sales) {
        if (std::any_of(listed.begin(), listed.end(), [&](const Sale& s) { return sameSale(s, sale); })) {
            if (std::find(result.repeated.begin(), result.repeated.end(), sale.invoice) == result.repeated.end()) {
                result.repeated.push_back(sale.invoice);
                repeats.push_back(sale.invoiceText);
            }
            continue;
        }
        listed.push_back(sale);
    }

    // What an earlier import left pending: entries whose voucher never landed (or no longer holds the sale)
    // are dropped; entries whose sale the server no longer lists were confirmed to it, and are done.
    std::vector<JournalEntry> pending;
    for (const JournalEntry& e : presentEntries(journal.pending())) {
        if (std::any_of(listed.begin(), listed.end(), [&](const Sale& s) { return isSaleOf(e, s); }))
            pending.push_back(e);
        else
            journal.append("done", e, false);
    }

    const std::vector<WorkRow> rows = workTable(listed, codeOfEntry(settings.asset), codeOfEntry(settings.income));
    const int rowCount = static_cast<int>(rows.size());
    progress(1, rowCount);
    int imported = 0;
    bool stopped = false;
    for (size_t k = 0; k < listed.size() && !stopped; k++) {
        const Sale& sale = listed[k];
        const int firstRow = static_cast<int>(2 * k + 1);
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
            for (int r = firstRow; r < firstRow + 2; r++)
                voucher.lines.push_back({rows[r][2], rows[r][3], rows[r][4], rows[r][5]});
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
                entry = {sale.invoice, *number, sale.date.stamp, sale.description, std::nullopt};
                {
                    dbCursor<GeneralLedger> g;
                    dbQuery q;
                    q = "id=", *number;
                    if (g.selectByQuery(q) > 0) {
                        entry.stamp = g->transDate.stamp;
                        entry.amount = debitOf(g);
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
        if (k + 1 == listed.size() && list.badSale) {
            show("55", "匯入到以下發票編號停止了: ", list.badSale->first + "\n" + list.badSale->second);
        }
    }
    if (listed.empty() && list.badSale)
        show("55", "匯入到以下發票編號停止了: ", list.badSale->first + "\n" + list.badSale->second);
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
