// JPEG through libjpeg with an error manager of our own: libjpeg's default one prints and calls exit(),
// which would end the program on any damaged receipt. Errors longjmp back to the call that started the
// work; no object with a destructor is alive in the frames a jump leaves (the decoded picture belongs to
// the frame that armed the jump).
#include "jpeg_codec.h"

#include "file_read.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace picture {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;  // first: libjpeg hands us a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are not printed. A premature end of the data (libjpeg would insert an end marker and go on over
// the whole picture, filling the rest gray) ends the decode there, with the error's jump.
void emitMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0) {
        const int code = cinfo->err->msg_code;
        cinfo->err->num_warnings++;
        if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
            (*cinfo->err->format_message)(cinfo, err->message);
            err->truncated = true;
            std::longjmp(err->jump, 1);
        }
    }
}

void outputMessage(j_common_ptr) {}

void initErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.pub.output_message = outputMessage;
    err.message[0] = 0;
    err.truncated = false;
}

// A progressive file may hold any number of scans, each a pass over the whole picture; a hostile one with
// thousands of tiny scans would keep the program busy for minutes. Real encoders write about ten.
constexpr int kMaxScans = 1000;

struct ScanLimit {
    jpeg_progress_mgr pub;
};

void checkScans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxScans) {
            auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
            std::snprintf(err->message, sizeof err->message, "the JPEG data holds more than %d scans",
                          kMaxScans);
            std::longjmp(err->jump, 1);
        }
    }
}

QString libjpegMessage(const ErrorManager& err) { return QString::fromLatin1(err.message); }

// Adobe CMYK is stored inverted (0 = full ink); plain CMYK is not.
void cmykRowToRgb(const uchar* src, QRgb* dst, int width, bool inverted) {
    for (int x = 0; x < width; ++x, src += 4) {
        int c = src[0], m = src[1], y = src[2], k = src[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        dst[x] = qRgb((c * k + 127) / 255, (m * k + 127) / 255, (y * k + 127) / 255);
    }
}

// The work of decodeJpeg inside the jump buffer. No object with a destructor is alive here while libjpeg
// runs (the jump would skip it); `image` belongs to the caller's frame.
bool decodeInto(jpeg_decompress_struct& cinfo, ErrorManager& err, const QByteArray& data, QImage& image,
                QString* error) {
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        *error = QStringLiteral("no JPEG picture in the data");
        return false;
    }
    const qint64 pixels = qint64(cinfo.image_width) * qint64(cinfo.image_height);
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || pixels > kMaxPicturePixels) {
        *error = QStringLiteral("the picture is %1 by %2 pixels, more than %3 million")
                     .arg(cinfo.image_width)
                     .arg(cinfo.image_height)
                     .arg(kMaxPicturePixels / 1'000'000);
        return false;
    }
    // The first scan's header is read: in Huffman-coded data each of its blocks takes a bit at least (a DC
    // code, or a first pass's DC bit), except in a progressive scan of AC coefficients, whose end-of-band
    // runs cover many blocks in a few bits. The data left must hold those bits.
    if (!cinfo.arith_code && (!cinfo.progressive_mode || cinfo.Ss == 0)) {
        quint64 blocks = 0;
        for (int c = 0; c < cinfo.comps_in_scan; ++c)
            blocks +=
                quint64(cinfo.cur_comp_info[c]->width_in_blocks) * cinfo.cur_comp_info[c]->height_in_blocks;
        const quint64 left = cinfo.src->bytes_in_buffer;
        if (left * 8 < blocks) {
            *error =
                QStringLiteral("the JPEG data ends early: %1 bytes cannot hold a picture of %2 by %3 pixels")
                    .arg(data.size())
                    .arg(cinfo.image_width)
                    .arg(cinfo.image_height);
            return false;
        }
    }

    QImage::Format format = QImage::Format_RGB32;
    bool cmyk = false;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        cmyk = true;
        break;
    default:
        // QImage::Format_RGB32 holds 0xffRRGGBB words: B, G, R, X in memory on a little-endian machine.
        cinfo.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
        break;
    }

    jpeg_start_decompress(&cinfo);
    image = QImage(int(cinfo.output_width), int(cinfo.output_height), format);
    if (image.isNull()) {
        *error = QStringLiteral("not enough memory for a picture of %1 by %2 pixels")
                     .arg(cinfo.output_width)
                     .arg(cinfo.output_height);
        return false;
    }
    // From libjpeg's pool: a jump out of here must leave nothing to destroy.
    JSAMPARRAY cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                           cinfo.output_width * 4, 1)
                              : nullptr;
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        JSAMPROW row = cmyk ? cmykRow[0] : image.scanLine(y);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        if (cmyk)
            cmykRowToRgb(cmykRow[0], reinterpret_cast<QRgb*>(image.scanLine(y)), image.width(), inverted);
    }
    if (cinfo.output_scanline < cinfo.output_height) {
        *error = QStringLiteral("the JPEG data ends early (%1)").arg(libjpegMessage(err));
        return false;
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

bool decodeJpeg(const QByteArray& data, QImage* image, QString* error) {
    QString message;
    if (data.isEmpty()) {
        *error = QStringLiteral("the file is empty");
        return false;
    }
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ScanLimit limit;
    QImage decoded;  // outside the jump: longjmp skips no destructor of it
    initErrors(err);
    cinfo.err = &err.pub;
    // volatile: read after a longjmp back into this frame
    volatile bool created = false;
    if (setjmp(err.jump)) {
        if (created)
            jpeg_destroy_decompress(&cinfo);
        *error = err.truncated ? QStringLiteral("the JPEG data ends early (%1)").arg(libjpegMessage(err))
                               : QStringLiteral("not a readable JPEG picture (%1)").arg(libjpegMessage(err));
        return false;
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    limit.pub.progress_monitor = checkScans;
    cinfo.progress = &limit.pub;
    const bool ok = decodeInto(cinfo, err, data, decoded, &message);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        *error = message;
        return false;
    }
    *image = decoded;
    return true;
}

bool encodeJpeg(const QImage& source, QByteArray* out, QString* error, int quality) {
    if (source.isNull() || source.width() <= 0 || source.height() <= 0) {
        *error = QStringLiteral("there is no picture to write");
        return false;
    }
    // Gray and paletted pictures are written as colour too: three components, as every stored picture.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        *error = QStringLiteral("not enough memory to convert the picture");
        return false;
    }
    jpeg_compress_struct cinfo;
    ErrorManager err;
    initErrors(err);
    cinfo.err = &err.pub;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    volatile bool created = false;
    if (setjmp(err.jump)) {
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        *error = QStringLiteral("the picture could not be encoded (%1)").arg(libjpegMessage(err));
        return false;
    }
    jpeg_create_compress(&cinfo);
    created = true;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = 4;
    cinfo.in_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    jpeg_set_defaults(&cinfo);  // YCbCr, JFIF header, baseline Huffman tables
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uchar*>(image.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    *out = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return true;
}

namespace {

bool readWhole(const QString& path, QByteArray* bytes, QString* error) {
    QString reason;
    if (fileread::readWholeFile(path, fileread::kPictureLimit, *bytes, &reason) != fileread::Status::Ok) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(QDir::toNativeSeparators(path), reason);
        return false;
    }
    return true;
}

}  // namespace

bool readJpegFile(const QString& path, QImage* image, QString* error) {
    QByteArray bytes;
    if (!readWhole(path, &bytes, error))
        return false;
    QString why;
    if (!decodeJpeg(bytes, image, &why)) {
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
        return false;
    }
    return true;
}

bool readBmpFile(const QString& path, QImage* image, QString* error) {
    QByteArray bytes;
    if (!readWhole(path, &bytes, error))
        return false;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPicturePixels) {
        *error = size.isValid() ? QStringLiteral("%1: the picture is %2 by %3 pixels, more than %4 million")
                                      .arg(QDir::toNativeSeparators(path))
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(kMaxPicturePixels / 1'000'000)
                                : QStringLiteral("%1: not a readable BMP picture").arg(QDir::toNativeSeparators(path));
        return false;
    }
    QImage read;
    if (!reader.read(&read) || read.isNull()) {
        *error = QStringLiteral("%1: not a readable BMP picture (%2)")
                     .arg(QDir::toNativeSeparators(path), reader.errorString());
        return false;
    }
    *image = read;
    return true;
}

bool writeFileReplacing(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1 cannot be written: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

bool writeJpegFile(const QString& path, const QImage& image, QString* error) {
    QByteArray bytes;
    QString why;
    if (!encodeJpeg(image, &bytes, &why)) {
        *error = QStringLiteral("%1 cannot be written: %2").arg(QDir::toNativeSeparators(path), why);
        return false;
    }
    return writeFileReplacing(path, bytes, error);
}

bool writeBmpFile(const QString& path, const QImage& image, QString* error) {
    if (image.isNull()) {
        *error = QStringLiteral("%1 cannot be written: there is no picture to write").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // Qt writes a 32-bit picture as an uncompressed 24-bit BMP.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) {
        *error = QStringLiteral("%1 cannot be written: %2").arg(QDir::toNativeSeparators(path), writer.errorString());
        return false;
    }
    return writeFileReplacing(path, bytes, error);
}

}  // namespace picture
