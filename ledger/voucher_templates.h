// Voucher templates without a window: a template (GLSample) is a name, a remark and lines (VoucherSample:
// account, description, signed value, debit positive). The voucher form stores its grid as a template (F5),
// loads one back (F6, F8); the template list shows, deletes and renames them.
//
// Transactions: store() never commits; a refused store rolls back the whole open transaction first, so a
// replaced template keeps its old lines and a new one is not created. list() commits (the list form reads it
// on every change). Object ids handed in from a grid are checked to name a live template before any record
// is read. Works on the database the record types are attached to; GUI thread only.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "records.h"
#include "voucher_save.h"

// A message of the voucher form: translateText(key, defaultText) + tail.
struct TemplateMessage {
    QString key;
    QString defaultText;
    QString tail;
    bool operator==(const TemplateMessage&) const = default;
};

struct TemplateListRow {
    orvex::oid_t id = 0;
    QString name;
    QString remark;
    int lines = 0;
    double positiveSum = 0;  // sum of the line values above 0
};

struct LoadedTemplate {
    QString name;
    QString remark;
    std::vector<VoucherRow> rows;  // code, account name, description, debit, credit
};

class VoucherTemplates {
  public:
    explicit VoucherTemplates(orvex::dbDatabase& db) : db_(db) {}

    // The first template the query "name=" returns for the name; 0 when there is none.
    orvex::oid_t findByName(const QString& name);

    // Stores the grid rows (1 .. last) as the template `name`: into `replace` (its lines removed first, its
    // remark set) when that is not 0, else as a new template. An amount beyond the limit (amountInRange) is
    // refused like one that does not read. On a refusal the transaction was rolled back and the message says
    // which row failed; nothing is committed either way.
    std::optional<TemplateMessage> store(const QString& name, const QString& remark,
                                         const std::vector<VoucherRow>& rows, orvex::oid_t replace);

    // True when id names a GLSample record that is still stored.
    bool isLive(orvex::oid_t id);

    // The template's name, remark and grid rows (amounts formatted); none when id names no live template.
    std::optional<LoadedTemplate> load(orvex::oid_t id);

    // Every template sorted by name, then commits.
    std::vector<TemplateListRow> list();

    // Removes a template with its lines / sets its name. False (nothing done) when id names no live template.
    bool remove(orvex::oid_t id);
    bool rename(orvex::oid_t id, const QString& name);

    // The index (0-based) of the first name whose ASCII upper-case form contains key; -1 for none or an empty
    // key.
    static int search(const std::vector<QString>& names, const QString& key);
    // Letters a-z to A-Z; every other character stays.
    static QString asciiUpper(const QString& text);

  private:
    orvex::dbDatabase& db_;
};
