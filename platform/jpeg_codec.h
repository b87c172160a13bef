// Picture files of the vouchers: JPEG through libjpeg, 24-bit BMP through QImage.
//
// The decoder takes any baseline, progressive, gray or CMYK/YCCK JPEG (CMYK as the Adobe tools write it,
// stored inverted, or plain) and hands back a QImage; it never ends the process and never changes the
// caller's picture when it fails: every libjpeg error comes back as a message, as does a file whose data
// ends early (libjpeg itself only warns and fills the rest gray; the decode stops at that warning). Before
// any picture memory is taken, the size written in the header is checked against kMaxPicturePixels, and
// against the data there is: in Huffman-coded data every 8x8 block of the first scan takes at least one
// bit, so data too short for the blocks it declares cannot be a whole picture and is refused undecoded.
// The cost of a decode is thus bounded by that of a real picture at the cap.
//
// The encoder writes what the voucher pictures have always been: baseline JFIF, quality 90, three
// components (YCbCr) also for gray pictures, the standard tables scaled for that quality.
//
// Plain functions without shared state; safe on any thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace picture {

// The largest picture accepted (width times height), from a file or a scanner. A picture is held and shown
// at 32 bits a pixel, and Qt's image readers take no picture above 256 MiB, so a larger one could not be
// shown: 8192 by 8192. A phone's photo has up to some 50 million pixels, an A4 page scanned at 600 dpi 35.
inline constexpr qint64 kMaxPicturePixels = qint64(256) * 1024 * 1024 / 4;
// The quality of every JPEG the program writes.
inline constexpr int kJpegQuality = 90;

// Decodes `data`. True with *image set on success; false with *error set (and *image untouched) when the
// data is not a JPEG libjpeg can read, is damaged, ends early, is too short for the size it declares or is
// larger than kMaxPicturePixels.
bool decodeJpeg(const QByteArray& data, QImage* image, QString* error);

// Encodes `image` as baseline JFIF YCbCr at `quality`. False with *error set when the picture is empty or
// libjpeg fails; *out is then untouched.
bool encodeJpeg(const QImage& image, QByteArray* out, QString* error, int quality = kJpegQuality);

// Reads a JPEG file (decodeJpeg on its bytes). The message names the file when it cannot be read.
bool readJpegFile(const QString& path, QImage* image, QString* error);
// Reads a BMP file through Qt's reader, with the same size cap.
bool readBmpFile(const QString& path, QImage* image, QString* error);

// Writes `image` to `path` as a JPEG or as a 24-bit uncompressed BMP ("BM"). The file is written under a
// temporary name beside it and renamed into place, so a failure leaves an existing file as it was; the
// message names the file.
bool writeJpegFile(const QString& path, const QImage& image, QString* error);
bool writeBmpFile(const QString& path, const QImage& image, QString* error);

// Writes `bytes` to `path` through a temporary file and a rename.
bool writeFileReplacing(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace picture
