// The picture of the voucher in the voucher form and its file beside the books: <dataFolder>/images/<n>.jpg.
//
// The store holds the form's picture. A save stages (voucherStored, inside the save, before the commit): a
// new or changed picture is encoded and written to a temporary file in images/ (the folder is created when
// missing); a picture loaded from its file and unchanged keeps its bytes, never re-encoded. After the commit
// apply() renames the staged file into place and deletes the files that go: <n>.jpg of a voucher saved
// without a picture and the old number's file of a renumbered correction. discard() (a rollback, a failed
// commit) drops the staged file and touches nothing else, so the stored voucher's picture is never lost.
//
// A picture that cannot be written throws PictureWriteError naming the file; nothing is staged then. A file
// that apply() cannot rename into place or delete is handed back to the caller to be reported; the voucher
// stands, and a staged file that could not take its place is deleted.
// GUI thread only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>
#include <stdexcept>

#include "voucher_save.h"

class PictureWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A picture file that apply() could not put in place (NotSaved) or delete (NotRemoved), with the reason.
struct PictureFileFailure {
    enum Kind { NotSaved, NotRemoved } kind;
    QString file;
    QString reason;
};

class VoucherPictureStore : public PictureStore {
  public:
    explicit VoucherPictureStore(QString dataFolder) : folder_(std::move(dataFolder)) {}
    ~VoucherPictureStore() override { discard(); }

    QString imagesFolder() const { return folder_ + "/images"; }
    QString fileOf(int32_t number) const;

    // The picture of a stored voucher, read from its file when there is one (a file that does not decode is
    // left as it is and shows no picture); remembers the number for a renumbered save.
    void loadStored(int32_t number);
    // A picture the user chose, scanned or deleted (a null image).
    void setPicture(const QImage& image);
    const QImage& picture() const { return picture_; }
    // Forgets the picture and the stored number (the form goes on to a new voucher).
    void clear();

    // Stages the picture for the voucher stored under `number` (see above); throws PictureWriteError.
    void voucherStored(int32_t number) override;
    // After the commit: puts the staged file in place, deletes the files that go, and clears the store.
    // Returns the files it could not put in place or delete.
    [[nodiscard]] std::vector<PictureFileFailure> apply();
    // After a rollback or a failed commit: drops what was staged.
    void discard();

  private:
    QString folder_;
    QImage picture_;
    QByteArray fileBytes_;  // the bytes read from the stored file, while the picture is unchanged
    std::optional<int32_t> storedNumber_;
    // Staged by voucherStored.
    QString staged_;  // the temporary file, empty when none
    std::optional<int32_t> target_;
    std::vector<QString> toRemove_;
};
