#include "ledger_inquiry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "amount.h"
#include "balance_core.h"
#include "chart_service.h"
#include "records.h"

using namespace orvex;

namespace {

QString qstr(const char16_t* s) { return s != nullptr ? QString::fromUtf16(s) : QString(); }
QString amountText(double v) { return QString::fromStdString(formatAmount(v)); }
QString dateText(const orvexTDateTime& d) { return QString::fromStdString(d.dateText()); }
QString shortDate(const orvexTDateTime& d) { return QString::fromStdString(d.shortDateText()); }

QString shownBalance(int type, double figure) {
    const auto v = balance::shown(balance::Sign::Ledger, type, figure);
    return v ? amountText(*v) : QString();
}

// A voucher is closed when it is stamped at or before the latest closing's instant: the closing's values
// were taken after it.
bool isClosed(const orvexTDateTime& date) {
    const auto closing = ChartService::latestClosing();
    return closing && date <= *closing;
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

void LedgerInquiry::query(int32_t accCode, const orvexTDateTime& from, const orvexTDateTime& to,
                          const Filters& filters, Listing& out) const {
    if (accCode == 0) {
        out.message = text("8");
        return;
    }
    dbCursor<AccCat> acc;
    int32_t code = accCode;
    dbQuery aq;
    aq = "accCode=", code;
    if (acc.selectByQuery(aq) == 0) {
        if (acc.selectError()) throw *acc.selectError();
        out.message = text("9") + QString::number(accCode) + "'.";
        return;
    }
    const dbReference<AccCat> accountRef = acc.currentRef();
    const int type = acc->type;
    out.account = QString::number(accCode) + " " + qstr(acc->chinese);

    const balance::BalanceCore core;
    const balance::Account account{accountRef.getOid(), accCode, int8_t(type)};
    const double opening = core.figure(balance::Rule::LedgerOpening, account, from, to);
    out.previousBalance = shownBalance(type, opening);

    // The vouchers of the range through the date index; those without a line of the account add no row, so
    // the account is tested on the lines while walking them (by reference, no lookup of the account's code).
    const std::u16string remark = (QStringLiteral("%") + filters.remark + QStringLiteral("%")).toStdU16String();
    dbQuery q;
    q = orvexTDateTime::fieldBetween("transDate", from, to);
    if (!filters.remark.isEmpty()) q, " and remark like ", remark.c_str();

    const std::u16string description = filters.description.toStdU16String();
    std::optional<long double> typed;
    double running = opening, debit = 0.0, credit = 0.0;
    dbCursor<GeneralLedger> g;
    if (g.selectByQuery(q) == 0 && g.selectError()) throw *g.selectError();
    // Sorted here rather than by the query: by date then number, or by number then date (both ascending).
    struct Header {
        oid_t oid;
        double stamp;
        int32_t id;
        size_t firstLine, lineCount;
    };
    std::vector<Header> found;
    std::vector<oid_t> lineRefs;
    if (g.selectedCount() > 0) {
        do {
            found.push_back(Header{g.getOid(), g->transDate.stamp, g->id, lineRefs.size(), g->vouchers.length()});
            for (size_t k = 0; k < g->vouchers.length(); k++) lineRefs.push_back(g->vouchers[k].getOid());
        } while (g.next() != nullptr);
    }
    std::stable_sort(found.begin(), found.end(), [&](const Header& a, const Header& b) {
        if (filters.sortBy == 1) return a.id != b.id ? a.id < b.id : a.stamp < b.stamp;
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.id < b.id;
    });
    std::vector<oid_t> headers;
    balance::LineBatch batch;
    for (const Header& h : found) {
        for (size_t k = 0; k < h.lineCount; k++) batch.add(lineRefs[h.firstLine + k], headers.size());
        headers.push_back(h.oid);
    }
    dbCursor<GeneralLedger> header;
    batch.visit([&](size_t h, const Voucher& line) {
        if (line.accCat.getOid() != accountRef.getOid()) return;
        if (!description.empty()) {
            const std::u16string_view text(line.description != nullptr ? line.description : u"");
            if (text.find(description) == std::u16string_view::npos) return;
        }
        if (!filters.amount.isEmpty()) {
            if (!typed) typed = parseAmount(filters.amount.toStdString());
            const double unsignedValue = std::fabs(line.value);
            // The whole part matches as typed (120 lists 120.75); so does the whole amount (120.75).
            if (!amountsEqual(std::trunc(unsignedValue), double(*typed)) &&
                !amountsEqual(unsignedValue, double(*typed))) {
                return;
            }
        }
        const QString lineText = qstr(line.description);
        const double value = line.value;
        const GeneralLedger* gl = header.moveTo(dbReference<GeneralLedger>(headers[h]));
        QStringList row;
        row << dateText(gl->transDate) << QString::number(gl->id) << qstr(gl->remark) << lineText;
        if (value > 0) {
            row << amountText(value) << QString();
            debit += value;
        } else {
            row << QString() << amountText(-value);
            credit += -value;
        }
        running += value;
        row << shownBalance(type, running);
        out.rows.push_back(row);
    });
    out.totalBalance = shownBalance(type, running);
    out.totalDebit = amountText(debit);
    out.totalCredit = amountText(credit);
    db_.commit();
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

std::vector<QStringList> LedgerInquiry::printRows(const QStringList& titles, const std::vector<QStringList>& data,
                                                  const orvexTDateTime& from, const QString& previousBalance,
                                                  const QString& totalDebit, const QString& totalCredit,
                                                  const QString& totalBalance) const {
    std::vector<QStringList> rows;
    rows.push_back(titles);
    QStringList opening(7);
    opening[0] = shortDate(from);
    opening[3] = text("13");
    opening[6] = previousBalance;
    rows.push_back(opening);
    for (const QStringList& r : data) rows.push_back(r);
    QStringList rule;
    for (int c = 0; c < 7; c++) rule << text("14");
    rows.push_back(rule);
    QStringList totals(7);
    totals[3] = text("16");
    totals[4] = totalDebit;
    totals[5] = totalCredit;
    totals[6] = totalBalance;
    rows.push_back(totals);
    return rows;
}

QString LedgerInquiry::printTitle(const QString& caption, const QString& account) const {
    return caption + " - " + account;
}

QString LedgerInquiry::printRange(const orvexTDateTime& from, const orvexTDateTime& to) const {
    return text("17") + shortDate(from) + " 至 " + shortDate(to);
}

XlsSheet LedgerInquiry::exportSheet(const std::vector<QStringList>& gridRows) const {
    XlsSheet sheet;
    sheet.resize(int(gridRows.size()), 6);
    for (size_t r = 0; r < gridRows.size(); r++) {
        const QStringList& g = gridRows[r];
        auto cell = [&](int c) { return c < g.size() ? g[c] : QString(); };
        QString description = cell(3);
        if (r > 0) {
            bool ok = false;
            const int32_t id = cell(1).toInt(&ok);
            const auto view = ok ? voucher(id) : std::nullopt;
            if (view && view->lines.size() >= 2) description += " " + view->lines[1][2];
        }
        const int row = int(r);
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
