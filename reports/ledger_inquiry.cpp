#include "ledger_inquiry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "amount.h"
#include "balance_core.h"
#include "chart_service.h"
#include "records.h"
#include "stored_lines.h"
#include "voucher_list.h"
#include "voucher_numbers.h"

using namespace orvex;

namespace {

QString qstr(const char16_t* s) { return s != nullptr ? QString::fromUtf16(s) : QString(); }
// The formatter writes ASCII only.
QString amountText(double v) { return QString::fromLatin1(formatAmount(v)); }
QString dateText(const orvexTDateTime& d) { return QString::fromStdString(d.dateText()); }
QString shortDate(const orvexTDateTime& d) { return QString::fromStdString(d.shortDateText()); }

QString shownBalance(int type, double figure) {
    const auto v = balance::shown(balance::Sign::Ledger, type, figure);
    return v ? amountText(*v) : QString();
}

// The balances and the totals stand alone beside each other: a zero shows as the others do.
QString totalText(double v) {
    return QString::fromLatin1(formatTotal(v));
}
QString shownTotal(int type, double figure) {
    const auto v = balance::shown(balance::Sign::Ledger, type, figure);
    return v ? totalText(*v) : QString();
}

// A voucher is closed when it is stamped at or before the latest closing's instant: the closing's values
// were taken after it.
bool isClosed(const orvexTDateTime& date) {
    const auto closing = ChartService::latestClosing();
    return closing && date <= *closing;
}

// Whether the range holds at most half of the books' vouchers, judged by its share of the time between the
// first and the last voucher (the vouchers taken as spread evenly over it).
bool rangeIsNarrow(const orvexTDateTime& from, const orvexTDateTime& to) {
    const std::optional<double> first = voucherlist::voucherDateEnd(false);
    const std::optional<double> last = voucherlist::voucherDateEnd(true);
    if (!first || !last) return true;
    const double span = *last - *first;
    const double lo = std::max(from.stamp, *first), hi = std::min(to.stamp, *last);
    if (!(lo <= hi)) return true;
    return span > 0 && (hi - lo) * 2 <= span;
}

QString picturePath(const QString& folder, int32_t id) { return folder + "/" + QString::number(id) + ".jpg"; }

}  // namespace

const std::vector<std::pair<QString, QString>>& LedgerInquiry::messageKeys() {
    static const std::vector<std::pair<QString, QString>> keys = {
        {"8", "請按 [選擇帳戶] 鈕選擇一個會計帳戶."},
        {"9", "找不到會計帳戶編號 '"},
        {"13", "期初結餘"},
        {"14", QString(64, '-')},
        {"16", "最後結餘"},
        {"17", "由 "},
        {"18", "沒有資料."},
        {"19", "檔案存在, 取代它嗎?"},
        {"20", ""},
        {"DEL", "刪除傳票編號"},
        {"YEAREND", "這傳票已結帳, 不能刪除."},
        {"NOGL", "這不是總帳, 不能在此刪除."},
        {"1", "日期"},
        {"2", "傳票編號"},
        {"3", "備註"},
        {"4", "摘要"},
        {"5", "借項"},
        {"6", "貸項"},
        {"7", "結餘"},
        {"YEAREND_MOVE", "這傳票已結帳, 不能移動."},
        {"NOGL_MOVE", "這不是總帳, 不能在此移動."},
    };
    return keys;
}

QString LedgerInquiry::defaultText(const QString& key) {
    for (const auto& [k, text] : messageKeys()) {
        if (k == key) return text;
    }
    return {};
}

LedgerInquiry::LedgerInquiry(dbDatabase& db, Translate translate) : db_(db), translate_(std::move(translate)) {}

QString LedgerInquiry::text(const QString& key) const {
    return translate_ ? translate_(key, defaultText(key)) : defaultText(key);
}

bool LedgerInquiry::query(int32_t accCode, const orvexTDateTime& from, const orvexTDateTime& to,
                          const Filters& filters, Listing& out, const Progress& progress) const {
    if (accCode == 0) {
        out.message = text("8");
        return true;
    }
    dbCursor<AccCat> acc;
    int32_t code = accCode;
    dbQuery aq;
    aq = "accCode=", code;
    if (acc.selectByQuery(aq) == 0) {
        if (acc.selectError()) throw *acc.selectError();
        out.message = text("9") + QString::number(accCode) + "'.";
        return true;
    }
    const dbReference<AccCat> accountRef = acc.currentRef();
    const int type = acc->type;
    out.account = QString::number(accCode) + " " + qstr(acc->chinese);

    auto rows = std::make_shared<Rows>();
    TextPool& pool = rows->texts_;
    const auto textOf = [&pool](const char16_t* t) {
        return t != nullptr ? pool.add(t, uint32_t(std::char_traits<char16_t>::length(t))) : 0u;
    };
    const balance::BalanceCore core;
    const balance::Account account{accountRef.getOid(), accCode, int8_t(type)};
    const double opening = core.figure(balance::Rule::LedgerOpening, account, from, to);
    out.previousBalance = shownTotal(type, opening);

    // The lines of the account in the range come one of two ways, whichever reads less. A range that holds
    // a small part of the books: its vouchers selected through the date index, each line's account read
    // where it lies, and the account's lines read in batches through one cursor. A range that holds most of the
    // books: one scan of the lines comparing each line's account by reference first (a line's account has no
    // index), so that no line of another account is read as a record. Both give the same lines; the rows are
    // put in the order of their vouchers below.
    const std::u16string remark = (QStringLiteral("%") + filters.remark + QStringLiteral("%")).toStdU16String();
    const std::u16string description = filters.description.toStdU16String();
    std::optional<long double> typed;
    struct Hit {
        uint32_t header;    // index into `headerOids`
        uint32_t position;  // of the line among its voucher's lines; kNoPosition until known
        oid_t line;
        uint32_t description;  // in the rows' texts
        double value;
    };
    constexpr uint32_t kNoPosition = std::numeric_limits<uint32_t>::max();
    // The walk below reports its steps (vouchers or lines read) now and then; a cancel ends it.
    int64_t done = 0, total = 0;
    bool cancelled = false;
    const auto goOn = [&] {
        constexpr int64_t kStepsPerReport = 256;
        if (progress && ++done % kStepsPerReport == 0 && !progress(done, total)) cancelled = true;
        return !cancelled;
    };
    std::vector<Hit> hits;
    std::vector<oid_t> headerOids;  // the vouchers with a listed line, in the order first met
    // Whether a line of the account is listed under the description and amount filters; an amount that is
    // not a number throws here, at the first line of the account.
    const auto listed = [&](const Voucher& line) {
        if (!description.empty()) {
            const std::u16string_view text(line.description != nullptr ? line.description : u"");
            if (text.find(description) == std::u16string_view::npos) return false;
        }
        if (!filters.amount.isEmpty()) {
            if (!typed) typed = parseAmount(filters.amount.toStdString());
            const double unsignedValue = std::fabs(line.value);
            // The whole part matches as typed (120 lists 120.75); so does the whole amount (120.75).
            if (!amountsEqual(std::trunc(unsignedValue), double(*typed)) &&
                !amountsEqual(unsignedValue, double(*typed))) {
                return false;
            }
        }
        return true;
    };
    if (rangeIsNarrow(from, to)) {
        dbQuery q;
        q = orvexTDateTime::fieldBetween("transDate", from, to);
        if (!filters.remark.isEmpty()) q, " and remark like ", remark.c_str();
        dbCursor<GeneralLedger> g;
        if (g.selectByQuery(q) == 0 && g.selectError()) throw *g.selectError();
        const oid_t wanted = accountRef.getOid();
        std::vector<oid_t> walked;             // the headers of the batch
        std::vector<uint32_t> positions;       // of each line of the batch, in the batch's order
        std::vector<int32_t> taken;            // per header of the batch: its index in `headerOids`, or -1
        constexpr size_t batchLines = 8192;
        balance::LineBatch batch;
        const auto take = [&] {
            taken.assign(walked.size(), -1);
            size_t slot = 0;
            batch.visit([&](size_t h, const Voucher& line) {
                const uint32_t position = positions[slot++];
                if (line.accCat.getOid() != wanted || !listed(line)) return;
                if (taken[h] < 0) {
                    taken[h] = int32_t(headerOids.size());
                    headerOids.push_back(walked[h]);
                }
                hits.push_back(Hit{uint32_t(taken[h]), position, 0, textOf(line.description), line.value});
            });
            batch.clear();
            positions.clear();
            walked.clear();
        };
        total = g.selectedCount();
        if (g.selectedCount() > 0) {
            if (const std::optional<StoredLines> stored = StoredLines::of(*g.getDatabase())) {
                // The headers are only stepped over, and each line's account is read where it lies: only
                // the lines of the account go into the batch.
                do {
                    const size_t h = walked.size();
                    stored->headerLines(g.getOid(), [&](uint32_t k, oid_t line, oid_t account, double) {
                        if (account != wanted) return;
                        batch.add(line, h);
                        positions.push_back(k);
                    });
                    walked.push_back(g.getOid());
                    if (batch.size() >= batchLines) take();
                } while (goOn() && g.stepNext());
            } else {
                do {
                    const auto& lines = g->vouchers;
                    for (size_t k = 0; k < lines.length(); k++) {
                        batch.add(lines[k].getOid(), walked.size());
                        positions.push_back(uint32_t(k));
                    }
                    walked.push_back(g.getOid());
                    if (batch.size() >= batchLines) take();
                } while (goOn() && g.next() != nullptr);
            }
        }
        take();
    } else {
        dbReference<AccCat> wanted = accountRef;
        dbQuery q;
        q = "accCat=", wanted, " and generalLedger is not null and ",
            orvexTDateTime::fieldBetween("generalLedger.transDate", from, to);
        if (!filters.remark.isEmpty()) q, " and generalLedger.remark like ", remark.c_str();
        std::unordered_map<oid_t, uint32_t> headerIndex;
        dbCursor<Voucher> v;
        if (v.selectByQuery(q) == 0 && v.selectError()) throw *v.selectError();
        total = v.selectedCount();
        if (v.selectedCount() > 0) do {
                if (!listed(*v.recordOrNull())) continue;
                const oid_t header = v->generalLedger.getOid();
                const auto [it, added] = headerIndex.emplace(header, uint32_t(headerOids.size()));
                if (added) headerOids.push_back(header);
                hits.push_back(Hit{it->second, kNoPosition, v.getOid(), textOf(v->description), v->value});
            } while (goOn() && v.next() != nullptr);
    }
    if (cancelled) {
        db_.commit();
        return false;
    }

    // Date, number and remark of each voucher with a listed line; the place of a scanned line among its
    // voucher's lines.
    struct HeaderTexts {
        double stamp = 0;
        int32_t id = 0;
        uint32_t remark = 0;       // in the rows' texts
        std::vector<oid_t> lines;  // kept only when a scanned line needs its place
    };
    const bool placesWanted = std::any_of(hits.begin(), hits.end(), [&](const Hit& h) { return h.position == kNoPosition; });
    std::vector<HeaderTexts> texts(headerOids.size());
    {
        balance::RecordBatch<GeneralLedger> batch;
        for (size_t i = 0; i < headerOids.size(); i++) batch.add(headerOids[i], i);
        batch.visit([&](size_t h, const GeneralLedger& gl) {
            HeaderTexts& t = texts[h];
            t = HeaderTexts{gl.transDate.stamp, gl.id, textOf(gl.remark), {}};
            if (placesWanted) {
                for (size_t k = 0; k < gl.vouchers.length(); k++) t.lines.push_back(gl.vouchers[k].getOid());
            }
        });
    }
    for (Hit& hit : hits) {
        if (hit.position != kNoPosition) continue;
        const std::vector<oid_t>& lines = texts[hit.header].lines;
        hit.position = uint32_t(std::find(lines.begin(), lines.end(), hit.line) - lines.begin());
    }
    // By date then number, or by number then date (both ascending); a voucher's lines in their stored order.
    std::vector<uint32_t> order(hits.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = uint32_t(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        const HeaderTexts& a = texts[hits[x].header];
        const HeaderTexts& b = texts[hits[y].header];
        if (filters.sortBy == 1) {
            if (a.id != b.id) return a.id < b.id;
            if (a.stamp != b.stamp) return a.stamp < b.stamp;
        } else {
            if (a.stamp != b.stamp) return a.stamp < b.stamp;
            if (a.id != b.id) return a.id < b.id;
        }
        const oid_t ha = headerOids[hits[x].header], hb = headerOids[hits[y].header];
        if (ha != hb) return ha < hb;
        return hits[x].position < hits[y].position;
    });

    // The lines in that order, their running balance kept every kStep lines.
    Rows& r = *rows;
    r.type_ = type;
    r.opening_ = opening;
    r.values_.reserve(hits.size());
    r.voucherOf_.reserve(hits.size());
    r.textOf_.reserve(hits.size());
    r.steps_.reserve(hits.size() / Rows::kStep + 1);
    double running = opening, debit = 0.0, credit = 0.0;
    for (const uint32_t i : order) {
        const Hit& hit = hits[i];
        const double value = hit.value;
        if (r.values_.size() % Rows::kStep == 0) r.steps_.push_back(running);
        if (value > 0) {
            debit += value;
        } else {
            credit += -value;
        }
        running += value;
        r.values_.push_back(value);
        r.voucherOf_.push_back(hit.header);
        r.textOf_.push_back(hit.description);
    }
    hits = {};
    order = {};
    for (const HeaderTexts& t : texts) {
        r.stamps_.push_back(t.stamp);
        r.numbers_.push_back(t.id);
        r.remarkOf_.push_back(t.remark);
    }
    pool.seal();
    out.rows = std::move(rows);
    out.totalBalance = shownTotal(type, running);
    out.totalDebit = totalText(debit);
    out.totalCredit = totalText(credit);
    db_.commit();
    return true;
}

std::optional<LedgerInquiry::VoucherView> LedgerInquiry::voucher(int32_t id) {
    dbCursor<GeneralLedger> g;
    int32_t number = id;
    dbQuery q;
    q = "id=", number;
    if (g.selectByQuery(q) == 0) {
        if (g.selectError()) throw *g.selectError();
        return std::nullopt;
    }
    VoucherView view;
    view.id = g->id;
    view.transDate = g->transDate;
    view.time = QString::fromStdString(g->transDate.timeText());
    view.remark = qstr(g->remark);
    view.type = g->type;
    view.closed = isClosed(g->transDate);
    view.saveEnabled = !view.closed && g->type == 0;
    dbCursor<Voucher> v;
    dbCursor<AccCat> a;
    for (size_t k = 0; k < g->vouchers.length(); k++) {
        const Voucher* line = v.moveTo(dbReference<Voucher>(g->vouchers[k]));
        const AccCat* acc = a.moveTo(line->accCat);
        QStringList cells;
        cells << QString::number(acc->accCode) << qstr(acc->chinese) << qstr(line->description);
        if (line->value > 0) {
            cells << amountText(line->value) << QString();
        } else {
            cells << QString() << amountText(-line->value);
        }
        view.lines.push_back(cells);
    }
    return view;
}

std::optional<QString> LedgerInquiry::remarkOf(int32_t id) {
    dbCursor<GeneralLedger> g;
    int32_t number = id;
    dbQuery q;
    q = "id=", number;
    if (g.selectByQuery(q) == 0) return std::nullopt;
    return qstr(g->remark);
}

LedgerInquiry::Check LedgerInquiry::deleteCheck(int32_t id) const {
    Check check;
    const auto view = voucher(id);
    if (!view) return check;
    if (view->closed) {
        check.refusal = text("YEAREND");
    } else if (view->type != 0) {
        check.refusal = text("NOGL");
    } else {
        check.question = text("DEL") + QString::number(id) + " ?";
    }
    return check;
}

bool LedgerInquiry::deleteVoucher(int32_t id, const QString& imagesFolder) {
    dbCursor<GeneralLedger> g(dbCursorWritable);
    int32_t number = id;
    dbQuery q;
    q = "id=", number;
    if (g.selectByQuery(q) == 0) return false;
    g.removeCurrent();
    VoucherNumbers::of(db_).removed();
    db_.commit();
    // The picture goes only once the voucher is gone for good.
    const QString picture = picturePath(imagesFolder, id);
    if (QFileInfo(picture).isFile()) QFile::remove(picture);
    return true;
}

std::optional<QString> LedgerInquiry::moveVoucher(int32_t a, int32_t b, const QString& imagesFolder) const {
    const auto va = voucher(a), vb = voucher(b);
    if (!va || !vb || a == b) return std::nullopt;
    if (va->closed || vb->closed) return text("YEAREND_MOVE");
    if (va->type != 0 || vb->type != 0) return text("NOGL_MOVE");

    dbCursor<GeneralLedger> ca(dbCursorWritable), cb(dbCursorWritable);
    int32_t na = a, nb = b;
    dbQuery qa, qb;
    qa = "id=", na;
    qb = "id=", nb;
    if (ca.selectByQuery(qa) == 0 || cb.selectByQuery(qb) == 0) return std::nullopt;
    const orvexTDateTime dateA = ca->transDate, dateB = cb->transDate;
    cb->transDate = dateA;
    cb->id = a;
    cb.update();
    ca->transDate = dateB;
    ca->id = b;
    ca.update();
    VoucherNumbers::of(db_).swapped();
    db_.commit();

    // Each picture follows its voucher to the other number.
    const QString pa = picturePath(imagesFolder, a), pb = picturePath(imagesFolder, b);
    const bool hasA = QFileInfo(pa).isFile(), hasB = QFileInfo(pb).isFile();
    if (hasA && hasB) {
        const QString swap = picturePath(imagesFolder, a) + ".moving";
        QFile::remove(swap);
        QFile::rename(pa, swap);
        QFile::rename(pb, pa);
        QFile::rename(swap, pb);
    } else if (hasA) {
        QFile::rename(pa, pb);
    } else if (hasB) {
        QFile::rename(pb, pa);
    }
    return std::nullopt;
}

namespace {

// The printed table below its title row, its rows made when read.
class PrintedRows : public GridRows {
public:
    PrintedRows(int count, LedgerInquiry::Cell cell, QStringList opening, QString rule, QStringList totals)
        : count_(count), cell_(std::move(cell)), opening_(std::move(opening)), rule_(std::move(rule)),
          totals_(std::move(totals)) {}
    int rowCount() const override { return count_ + 3; }
    QString cell(int col, int row) const override {
        if (col < 0 || col >= 7 || row < 0 || row >= count_ + 3) return {};
        if (row == 0) return opening_[col];
        if (row <= count_) return cell_(col, row - 1);
        return row == count_ + 1 ? rule_ : totals_[col];
    }

private:
    int count_;
    LedgerInquiry::Cell cell_;
    QStringList opening_;
    QString rule_;
    QStringList totals_;
};

}  // namespace

std::shared_ptr<const GridRows> LedgerInquiry::printRows(int count, Cell cell, const orvexTDateTime& from,
                                                         const QString& previousBalance, const QString& totalDebit,
                                                         const QString& totalCredit, const QString& totalBalance) const {
    QStringList opening(7);
    opening[0] = shortDate(from);
    opening[3] = text("13");
    opening[6] = previousBalance;
    QStringList totals(7);
    totals[3] = text("16");
    totals[4] = totalDebit;
    totals[5] = totalCredit;
    totals[6] = totalBalance;
    return std::make_shared<PrintedRows>(count, std::move(cell), opening, text("14"), totals);
}

QString LedgerInquiry::printTitle(const QString& caption, const QString& account) const {
    return caption + " - " + account;
}

QString LedgerInquiry::printRange(const orvexTDateTime& from, const orvexTDateTime& to) const {
    return text("17") + shortDate(from) + " 至 " + shortDate(to);
}

QString LedgerInquiry::exportRefusal(int count) {
    if (count <= kXlsMaxRows) return {};
    return QStringLiteral("the table has more than %1 rows").arg(kXlsMaxRows);
}

XlsSheet LedgerInquiry::exportSheet(int count, const Cell& gridCell) const {
    XlsSheet sheet;
    sheet.resize(count, 6);
    for (int r = 0; r < count; r++) {
        auto cell = [&](int c) { return gridCell(c, r); };
        QString description = cell(3);
        if (r > 0) {
            bool ok = false;
            const int32_t id = cell(1).toInt(&ok);
            const auto view = ok ? voucher(id) : std::nullopt;
            if (view && view->lines.size() >= 2) description += " " + view->lines[1][2];
        }
        const int row = r;
        sheet.setText(row, 0, cell(2).toStdU16String());
        sheet.setText(row, 1, text("20").toStdU16String());
        sheet.setText(row, 2, cell(0).toStdU16String());
        sheet.setText(row, 3, description.toStdU16String());
        sheet.setText(row, 4, cell(4).toStdU16String());
        sheet.setText(row, 5, cell(5).toStdU16String());
    }
    return sheet;
}

void LedgerInquiry::loadWidths(std::vector<int>& widths) {
    dbCursor<ColumnWidth> c;
    if (c.selectWhere("type=2") > 0) {
        do {
            if (c->col >= 0 && size_t(c->col) < widths.size()) widths[size_t(c->col)] = c->width;
        } while (c.next() != nullptr);
        return;
    }
    for (size_t col = 0; col < widths.size(); col++) {
        ColumnWidth w;
        w.type = gridLedgerInquiry;
        w.col = int8_t(col);
        w.width = int16_t(widths[col]);
        insertRecord(w);
    }
}

void LedgerInquiry::saveWidths(const std::vector<int>& widths) {
    dbCursor<ColumnWidth> c(dbCursorWritable);
    if (c.selectWhere("type=2") > 0) {
        do {
            if (c->col >= 0 && size_t(c->col) < widths.size()) {
                c->width = int16_t(widths[size_t(c->col)]);
                c.update();
            }
        } while (c.next() != nullptr);
    }
    db_.commit();
}

QString LedgerInquiry::Rows::cell(int col, int row) const {
    if (row < 0 || row >= rowCount() || col < 0 || col > 6) return {};
    const size_t line = size_t(row);
    const uint32_t voucher = voucherOf_[line];
    const double value = values_[line];
    switch (col) {
        case 0: return dateText(orvexTDateTime(stamps_[voucher]));
        case 1: return QString::number(numbers_[voucher]);
        case 2: return texts_.text(remarkOf_[voucher]);
        case 3: return texts_.text(textOf_[line]);
        case 4: return value > 0 ? amountText(value) : QString();
        case 5: return value > 0 ? QString() : amountText(-value);
        default: {
            // Added up in the lines' order from the nearest kept balance, as when listed.
            double running = steps_[line / kStep];
            for (size_t k = line - line % kStep; k <= line; k++) running += values_[k];
            return shownBalance(type_, running);
        }
    }
}

QStringList LedgerInquiry::Rows::row(int row) const {
    QStringList cells;
    for (int c = 0; c < 7; c++) cells << cell(c, row);
    return cells;
}
