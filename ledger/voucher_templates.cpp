// Voucher templates: the line loop of F5, loading a template into grid rows, the list's changes.
#include "voucher_templates.h"

#include "amount.h"
#include "convert_error.h"

using namespace orvex;

namespace {

// Turns grid rows into stored templates and back, with one signed value per line in place of the
// debit and credit cells. Writing runs inside the caller's open transaction, where a failed row
// check leaves the nested loop as a thrown Refusal that becomes a rollback and a message. Ids from
// outside pass isLive before a cursor moves to them. Listing ends with a commit, which also makes
// earlier uncommitted stores, renames and removals permanent.
QString qstr(const char16_t* s) {
    return s != nullptr ? QString::fromUtf16(s) : QString();
}
QString amountText(double v) {
    return QString::fromStdString(formatAmount(v));
}

// The select runs as the argument, before this body, so its error is already on the cursor here. A
// failed select throws instead of passing for zero rows.
template <class Cursor>
int selectChecked(Cursor& cursor, int count) {
    if (cursor.selectError()) throw *cursor.selectError();
    return count;
}

struct Refusal {
    TemplateMessage message;
};

}  // namespace

// The 0 for "none" is also what store takes as "insert a new template", so the result can be
// handed on as replace.
oid_t VoucherTemplates::findByName(const QString& name) {
    const std::u16string wide = name.toStdU16String();
    dbQuery q;
    q = "name=", wide.c_str();
    dbCursor<GLSample> c;
    if (selectChecked(c, c.selectByQuery(q)) == 0) return 0;
    return c.getOid();
}

// Compares ids over a full scan and never follows the id itself, so a stale one is harmless. The
// early return on an empty table matters because the loop reads a record before it asks for the
// next.
bool VoucherTemplates::isLive(oid_t id) {
    if (id == 0) return false;
    dbCursor<GLSample> c;
    if (selectChecked(c, c.selectAll()) == 0) return false;
    do {
        if (c.getOid() == id) return true;
    } while (c.next() != nullptr);
    return false;
}

// Replacing swaps the lines under the same id; otherwise a new owner is inserted first, since each
// line refers to it. Only a Refusal is caught: a failed select or a dead replace id reaches the
// caller as an exception, with no rollback here. Neither balance nor a minimum of lines is
// checked.
std::optional<TemplateMessage> VoucherTemplates::store(const QString& name, const QString& remark,
                                                       const std::vector<VoucherRow>& rows, oid_t replace) {
    const bool replacing = replace != 0;
    const std::u16string wideRemark = remark.toStdU16String();
    const std::u16string wideName = name.toStdU16String();
    try {
        dbReference<GLSample> owner;
        if (replacing) {
            if (!isLive(replace)) throw dbException(dbNoCurrentRecord);
            owner = dbReference<GLSample>(replace);
            // The references are copied out and the reading cursor is closed before the first
            // removal, so the loop does not walk the owner's array while its lines go.
            std::vector<dbReference<VoucherSample>> old;
            {
                dbCursor<GLSample> t;
                t.moveTo(owner);
                for (size_t i = 0; i < t->voucherSamples.length(); i++) old.push_back(t->voucherSamples[i]);
            }
            dbCursor<VoucherSample> line(dbCursorWritable);
            for (const auto& ref : old) {
                line.moveTo(ref);
                line.removeCurrent();
            }
        } else {
            GLSample t;
            t.name = const_cast<char16_t*>(wideName.c_str());
            t.remark = const_cast<char16_t*>(wideRemark.c_str());
            owner = insertRecord(t);
        }

        auto refuse = [&](const char* key, const char* text, const QString& tail) {
            throw Refusal{{QString::fromLatin1(key), QString::fromUtf8(text), tail}};
        };
        for (size_t i = 0; i < rows.size(); i++) {
            const VoucherRow& row = rows[i];
            // Counts skipped rows too, so the message matches the grid: a bad code in rows[2]
            // reads "第3行帳戶編號錯誤.".
            const QString r = QString::number(i + 1);
            if (row[0].isEmpty()) continue;
            bool ok = false;
            const int code = row[0].toInt(&ok);
            if (!ok) refuse("5", "第", r + QString::fromUtf8("行帳戶編號錯誤."));
            dbQuery q;
            // Only accounts without children take lines; a parent account is refused as not found.
            q = "accCode=", code, " and length(childs)=0";
            dbCursor<AccCat> account;
            if (selectChecked(account, account.selectByQuery(q)) == 0) {
                if (replacing)
                    refuse("6", "找不到第", r + QString::fromUtf8("行帳戶編號") + QString::number(code) + ".");
                else
                    refuse("5", "第",
                           r + QString::fromUtf8("行帳戶編號") + QString::number(code) + QString::fromUtf8("找不到."));
            }
            const bool hasDebit = !row[3].isEmpty();
            const bool hasCredit = !row[4].isEmpty();
            // Tests for text, not value: debit "100" beside credit "0" is refused.
            if (hasDebit && hasCredit) refuse("5", "第", r + QString::fromUtf8("行不能同時填寫借貸數值."));
            double value = 0;
            // Debit "250" becomes 250, credit "250" becomes -250. The refusal for two empty cells
            // is thrown inside this try but is no EConvertError, so it passes the handler below.
            try {
                if (hasDebit)
                    value = static_cast<double>(parseAmount(row[3].toStdString()));
                else if (hasCredit)
                    value = -static_cast<double>(parseAmount(row[4].toStdString()));
                else
                    refuse("5", "第", r + QString::fromUtf8("行必須填寫借貸數值."));
            } catch (const EConvertError&) {
                refuse("5", "第", r + QString::fromUtf8("行「") + (hasDebit ? row[3] : row[4]) +
                                      QString::fromUtf8("」不是有效的數值."));
            }
            // A template's amount enters the voucher form again: held to the same limit as a booked one.
            if (!amountInRange(value))
                refuse("5", "第", r + QString::fromUtf8("行") + QString::fromStdString(amountOutOfRangeText()) +
                                      ".");
            const std::u16string description = row[2].toStdU16String();
            VoucherSample line;
            line.accCat = account.currentRef();
            line.description = const_cast<char16_t*>(description.c_str());
            line.value = value;
            // This reference ties the line to its template; load and list find it through the
            // owner's voucherSamples.
            line.glSample = owner;
            insertRecord(line);
        }
        // Only the remark is written: a replaced template keeps its stored name, whatever name was
        // passed.
        if (replacing) {
            dbCursor<GLSample> t(dbCursorWritable);
            t.moveTo(owner);
            t->remark = const_cast<char16_t*>(wideRemark.c_str());
            t.update();
        }
    } catch (const Refusal& refusal) {
        // The cursors were declared inside the try and are gone by now. Uncommitted work the
        // caller did earlier is undone as well.
        db_.rollback();
        return refusal.message;
    }
    return std::nullopt;
}

std::optional<LoadedTemplate> VoucherTemplates::load(oid_t id) {
    if (!isLive(id)) return std::nullopt;
    dbCursor<GLSample> t;
    t.moveTo(dbReference<GLSample>(id));
    LoadedTemplate loaded{qstr(t->name), qstr(t->remark), {}};
    dbCursor<VoucherSample> line;
    dbCursor<AccCat> account;
    for (size_t i = 0; i < t->voucherSamples.length(); i++) {
        line.moveTo(t->voucherSamples[i]);
        VoucherRow row;
        // A line without an account keeps an empty code, and store would skip such a row.
        if (!line->accCat.isNull()) {
            account.moveTo(line->accCat);
            row[0] = QString::number(account->accCode);
            row[1] = qstr(account->chinese);
        }
        row[2] = qstr(line->description);
        // Fills exactly one of the two cells, as store demands: -250 shows as credit 250, and zero
        // goes to the credit side.
        if (line->value > 0)
            row[3] = amountText(line->value);
        else
            row[4] = amountText(-line->value);
        loaded.rows.push_back(row);
    }
    return loaded;
}

std::vector<TemplateListRow> VoucherTemplates::list() {
    std::vector<TemplateListRow> out;
    {
        dbCursor<GLSample> t;
        dbCursor<VoucherSample> line;
        if (selectChecked(t, t.selectWhere("order by name")) > 0) {
            do {
                TemplateListRow row{t.getOid(), qstr(t->name), qstr(t->remark),
                                    static_cast<int>(t->voucherSamples.length()), 0};
                for (size_t i = 0; i < t->voucherSamples.length(); i++) {
                    line.moveTo(t->voucherSamples[i]);
                    // Adds debits only: lines of 300, -200 and -100 give 300.
                    if (line->value > 0) row.positiveSum += line->value;
                }
                out.push_back(row);
            } while (t.next() != nullptr);
        }
    }
    db_.commit();
    return out;
}

bool VoucherTemplates::remove(oid_t id) {
    if (!isLive(id)) return false;
    dbCursor<GLSample> t(dbCursorWritable);
    t.moveTo(dbReference<GLSample>(id));
    t.removeCurrent();
    return true;
}

// The name is stored as passed, with no check for an empty or duplicate one.
bool VoucherTemplates::rename(oid_t id, const QString& name) {
    if (!isLive(id)) return false;
    const std::u16string wide = name.toStdU16String();
    dbCursor<GLSample> t(dbCursorWritable);
    t.moveTo(dbReference<GLSample>(id));
    t->name = const_cast<char16_t*>(wide.c_str());
    t.update();
    return true;
}

QString VoucherTemplates::asciiUpper(const QString& text) {
    QString out = text;
    for (QChar& ch : out)
        if (ch.unicode() >= 'a' && ch.unicode() <= 'z') ch = QChar(ch.unicode() - 'a' + 'A');
    return out;
}

// The key is not converted, so it must come in upper case: "RENT" finds "Office rent", "rent"
// finds nothing. An empty key would otherwise match the first name.
int VoucherTemplates::search(const std::vector<QString>& names, const QString& key) {
    if (key.isEmpty()) return -1;
    for (size_t i = 0; i < names.size(); i++)
        if (asciiUpper(names[i]).contains(key)) return static_cast<int>(i);
    return -1;
}
