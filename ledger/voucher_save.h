// The voucher save without a window: checks the texts of the voucher entry form, stores one GeneralLedger
// header with its Voucher lines, advances the next voucher number and hands the picture to the picture store.
//
// The form passes its texts as typed (number, date, time, remark, line cells) and the balance caption that
// its totals last showed; the service answers with the stored header or a refusal: a message key of the
// voucher form with the default text and the literal tail that follows it, and the field to focus. The form
// builds the message as translateText(key, default) + tail.
//
// Transactions: the service never commits. A refusal in the first two checks changes nothing; every refusal
// after them rolls back the whole open transaction of the database (a correction's removed voucher comes
// back, partly stored lines vanish). The caller commits after a stored voucher.
//
// Works on the database the record types are attached to, in the calling thread's transaction; the current
// date comes from the installed Clock (todayDate). GUI thread only.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "records.h"

// The voucher's picture file beside the books. The save tells it which voucher number was stored; the store
// decides what to do with the picture it holds.
class PictureStore {
  public:
    virtual ~PictureStore() = default;
    virtual void voucherStored(int32_t number) = 0;
    // The voucher of that number was removed and the removal committed.
    virtual void voucherRemoved(int32_t) {}
};

// Leaves every picture file as it is: the voucher form cannot show pictures yet, so a correction must not
// delete one.
class KeepPictures : public PictureStore {
  public:
    void voucherStored(int32_t) override {}
};

// One line row of the grid: code, name, description, debit, credit.
using VoucherRow = std::array<QString, 5>;

// The texts of the voucher form.
struct VoucherEntry {
    QString number;       // `id`
    orvexTDateTime date;  // `transDate`; only its date part is used
    QString time;         // `transTime`, "HH:MM"
    QString remark;
    std::vector<VoucherRow> rows;  // grid rows 1 .. last
    QString balance;               // the `balance` caption after the totals were brought up to date
};

// The three captions of the totals.
struct VoucherTotals {
    QString debit;
    QString credit;
    QString balance;
};

enum class SaveFocus { None, Number, Time, Date };

struct SaveRefusal {
    QString key;          // empty: refused without a message (no account code in row 1)
    QString defaultText;  // the key's default text
    QString tail;         // appended untranslated
    SaveFocus focus = SaveFocus::None;
    bool operator==(const SaveRefusal&) const = default;
};

struct SaveOutcome {
    std::optional<SaveRefusal> refusal;        // set when nothing was stored
    orvex::dbReference<GeneralLedger> header;  // the stored header
    int32_t number = 0;                        // its voucher number
    bool stored() const { return !refusal.has_value(); }
};

class VoucherSaveService {
  public:
    VoucherSaveService(orvex::dbDatabase& db, PictureStore& pictures) : db_(db), pictures_(pictures) {}

    // The totals of the rows with a code: a debit that reads as non-zero counts and empties the credit cell;
    // otherwise a credit counts and empties the debit cell. A cell that does not read ends its row silently;
    // an amount beyond the limit (amountInRange), which the save refuses, counts in no total. The captions
    // are formatTotal's (a zero as the labels show it before any line: "0.00" with two decimals).
    // The rows are changed in place as described.
    static VoucherTotals totals(std::vector<VoucherRow>& rows);

    // Checks and stores the voucher; `edited` is the stored voucher being corrected (null for a new one). On
    // success the transaction holds the new voucher (and the removal of the corrected one) uncommitted, and
    // for a new voucher AccValue.generalLedger has moved past the number when it was not above it.
    SaveOutcome save(const VoucherEntry& entry, orvex::dbReference<GeneralLedger> edited);

  private:
    SaveOutcome refuseAfterRollback(SaveRefusal refusal);

    orvex::dbDatabase& db_;
    PictureStore& pictures_;
};
