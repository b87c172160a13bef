// The voucher pictures' files: stage before the commit, apply after it, discard on a rollback.
#include "picture_store.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_read.h"
#include "jpeg_codec.h"

using picture::decodeJpeg;
using picture::encodeJpeg;
using picture::writeFileReplacing;

QString VoucherPictureStore::fileOf(int32_t number) const {
    return imagesFolder() + "/" + QString::number(number) + ".jpg";
}

void VoucherPictureStore::loadStored(int32_t number) {
    storedNumber_ = number;
    picture_ = QImage();
    fileBytes_.clear();
    // A file that is no plain picture file of a sane size (a FIFO, a device, a giant) shows no picture.
    QByteArray bytes;
    if (fileread::readWholeFile(fileOf(number), fileread::kPictureLimit, bytes) != fileread::Status::Ok) return;
    QImage image;
    QString error;
    if (!decodeJpeg(bytes, &image, &error)) return;
    picture_ = image;
    fileBytes_ = bytes;
}

void VoucherPictureStore::setPicture(const QImage& image) {
    picture_ = image;
    fileBytes_.clear();
}

void VoucherPictureStore::clear() {
    picture_ = QImage();
    fileBytes_.clear();
    storedNumber_.reset();
}

void VoucherPictureStore::voucherStored(int32_t number) {
    discard();
    std::vector<QString> remove;
    if (storedNumber_ && *storedNumber_ != number) remove.push_back(fileOf(*storedNumber_));
    if (picture_.isNull()) {
        remove.push_back(fileOf(number));
        toRemove_ = remove;
        target_ = number;
        return;
    }
    const QString target = fileOf(number);
    // The user sees which file could not be written and why.
    auto refuse = [&target](const QString& why) {
        throw PictureWriteError(
            (QString::fromUtf8("無法儲存圖案檔案 ") + target + (why.isEmpty() ? QString() : " (" + why + ")"))
                .toStdString());
    };
    QByteArray bytes = fileBytes_;
    QString error;
    if (bytes.isEmpty() && !encodeJpeg(picture_, &bytes, &error)) refuse(error);
    if (!QDir().mkpath(imagesFolder())) refuse(QString::fromUtf8("無法建立資料夾 ") + imagesFolder());
    const QString staged = imagesFolder() + "/." + QString::number(number) + ".jpg.staged";
    if (!writeFileReplacing(staged, bytes, &error)) {
        QFile::remove(staged);
        refuse(error);
    }
    staged_ = staged;
    target_ = number;
    toRemove_ = remove;
}

std::vector<PictureFileFailure> VoucherPictureStore::apply() {
    std::vector<PictureFileFailure> failures;
    if (!target_) return failures;
    bool placed = true;
    if (!staged_.isEmpty()) {
        // rename(2) replaces the old file in one step.
        const QString target = fileOf(*target_);
        if (std::rename(QFile::encodeName(staged_).constData(), QFile::encodeName(target).constData()) != 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            failures.push_back({PictureFileFailure::NotSaved, target, why});
            QFile::remove(staged_);
            placed = false;
        }
        staged_.clear();
    }
    // The files that go are kept when the picture did not take its place: the old number's file is then
    // the only copy left of the voucher's picture.
    for (const QString& path : placed ? toRemove_ : std::vector<QString>{}) {
        QFile file(path);
        if (!file.remove() && file.exists())
            failures.push_back({PictureFileFailure::NotRemoved, path, file.errorString()});
    }
    toRemove_.clear();
    target_.reset();
    clear();
    return failures;
}

void VoucherPictureStore::discard() {
    if (!staged_.isEmpty()) QFile::remove(staged_);
    staged_.clear();
    toRemove_.clear();
    target_.reset();
}
