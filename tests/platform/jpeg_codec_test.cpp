// The picture codec: what it reads (baseline, progressive, gray, CMYK), what it writes (checked from outside
// by reading the markers and by `file`), and how it refuses damaged and hostile files.
#include "jpeg_codec.h"

#include "support/platform_test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

using testsupport::TempDir;

// A picture whose channels run in different directions, so that swapped or inverted channels show; smooth,
// so that the encoder's loss stays small.
QImage testPicture(int w = 64, int h = 48) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 255 / (w - 1), y * 255 / (h - 1), 255 - (x + y) * 255 / (w + h - 2)));
    return img;
}

// The gray the encoder of a gray file is fed (qGray), as an 8-bit gray picture.
QImage grayOf(const QImage& img) {
    QImage gray(img.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            gray.scanLine(y)[x] = uchar(qGray(img.pixel(x, y)));
    return gray;
}

int maxDifference(const QImage& a, const QImage& b) {
    const QImage ca = a.convertToFormat(QImage::Format_RGB32), cb = b.convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int y = 0; y < ca.height(); ++y)
        for (int x = 0; x < ca.width(); ++x) {
            const QRgb p = ca.pixel(x, y), q = cb.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

enum class Kind { Progressive, Gray, CmykAdobe, CmykPlain };

// JPEG files as other programs write them, made with libjpeg directly (its default error handling is
// fine here: the input is ours).
QByteArray encodeOther(const QImage& picture, Kind kind) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(rgb.width());
    c.image_height = JDIMENSION(rgb.height());
    const bool cmyk = kind == Kind::CmykAdobe || kind == Kind::CmykPlain;
    c.input_components = kind == Kind::Gray ? 1 : cmyk ? 4 : 3;
    c.in_color_space = kind == Kind::Gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (kind == Kind::Progressive)
        jpeg_simple_progression(&c);
    if (kind == Kind::CmykPlain)
        c.write_Adobe_marker = FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<uchar> row(size_t(rgb.width()) * 4);
    while (c.next_scanline < c.image_height) {
        const uchar* src = rgb.constScanLine(int(c.next_scanline));
        for (int x = 0; x < rgb.width(); ++x) {
            const int r = src[3 * x], g = src[3 * x + 1], b = src[3 * x + 2];
            if (kind == Kind::Gray) {
                row[size_t(x)] = uchar(qGray(r, g, b));
            } else if (cmyk) {
                // Plain CMYK with K = 0: C = 255 - R and so on; the Adobe tools store every value inverted.
                uchar v[4] = {uchar(255 - r), uchar(255 - g), uchar(255 - b), 0};
                for (int i = 0; i < 4; ++i)
                    row[size_t(4 * x + i)] = kind == Kind::CmykAdobe ? uchar(255 - v[i]) : v[i];
            } else {
                row[size_t(3 * x)] = uchar(r), row[size_t(3 * x + 1)] = uchar(g), row[size_t(3 * x + 2)] = uchar(b);
            }
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return out;
}

QByteArray encodeOurs(const QImage& picture) {
    QByteArray bytes;
    QString error;
    EXPECT_TRUE(picture::encodeJpeg(picture, &bytes, &error)) << error.toStdString();
    return bytes;
}

TEST(JpegCodec, ReadsWhatOtherProgramsWrite) {
    const QImage original = testPicture();
    struct Case {
        const char* what;
        Kind kind;
        QImage::Format format;
        QImage expected;
    };
    const Case cases[] = {
        {"progressive", Kind::Progressive, QImage::Format_RGB32, original},
        {"gray", Kind::Gray, QImage::Format_Grayscale8, grayOf(original)},
        {"CMYK inverted (Adobe)", Kind::CmykAdobe, QImage::Format_RGB32, original},
        {"CMYK plain", Kind::CmykPlain, QImage::Format_RGB32, original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage decoded;
        QString error;
        ASSERT_TRUE(picture::decodeJpeg(encodeOther(original, c.kind), &decoded, &error)) << error.toStdString();
        EXPECT_EQ(decoded.size(), original.size());
        EXPECT_EQ(decoded.format(), c.format);
        EXPECT_LE(maxDifference(decoded, c.expected), 16);
    }
}

TEST(JpegCodec, OwnFilesReadBackCloseToThePicture) {
    const QImage original = testPicture(200, 150);
    QImage decoded;
    QString error;
    ASSERT_TRUE(picture::decodeJpeg(encodeOurs(original), &decoded, &error)) << error.toStdString();
    EXPECT_EQ(decoded.size(), original.size());
    EXPECT_LE(maxDifference(decoded, original), 16);
    // Gray pictures are written in colour and stay gray.
    const QImage gray = grayOf(original);
    ASSERT_TRUE(picture::decodeJpeg(encodeOurs(gray), &decoded, &error));
    EXPECT_EQ(decoded.format(), QImage::Format_RGB32);
    EXPECT_LE(maxDifference(decoded, gray), 12);
}

// What a stored picture looks like from outside: JFIF, baseline SOF0, three components also for a gray
// picture, and the standard tables scaled for quality 90.
TEST(JpegCodec, WrittenFilesAreBaselineJfifAtQuality90) {
    const std::string python = testsupport::debianPython();
    if (python.empty())
        GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    struct Case {
        const char* name;
        QImage image;
    };
    const Case cases[] = {{"colour.jpg", testPicture(123, 45)},
                          {"gray.jpg", testPicture(77, 31).convertToFormat(QImage::Format_Grayscale8)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString(dir / c.name);
        QString error;
        ASSERT_TRUE(picture::writeJpegFile(path, c.image, &error)) << error.toStdString();
        std::string out;
        ASSERT_EQ(testsupport::run({python, std::string(ORVEX_SOURCE_DIR) + "/tests/platform/jpeg_markers.py",
                                    path.toStdString(), "90"},
                                   &out),
                  0)
            << out;
        const QJsonObject m = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
        EXPECT_TRUE(m["soi"].toBool()) << out;
        EXPECT_TRUE(m["jfif"].toBool()) << out;
        EXPECT_EQ(m["frames"].toVariant().toStringList(), QStringList{"SOF0"}) << out;
        EXPECT_EQ(m["precision"].toInt(), 8);
        EXPECT_EQ(m["components"].toInt(), 3) << out;
        EXPECT_EQ(m["width"].toInt(), c.image.width());
        EXPECT_EQ(m["height"].toInt(), c.image.height());
        EXPECT_TRUE(m["standard_tables"].toBool()) << out;

        const std::string file = testsupport::findProgram({"/usr/bin/file"});
        if (!file.empty()) {
            std::string described;
            ASSERT_EQ(testsupport::run({file, "-b", path.toStdString()}, &described), 0);
            EXPECT_NE(described.find("baseline"), std::string::npos) << described;
            EXPECT_NE(described.find("components 3"), std::string::npos) << described;
        }
    }
}

// A SOF0 patched in a file of ours: the first frame header's fields.
QByteArray patchFrame(QByteArray jpeg, int precision, int height, int width) {
    const qsizetype at = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    EXPECT_GT(at, 0);
    if (precision >= 0)
        jpeg[at + 4] = char(precision);
    if (height >= 0)
        jpeg[at + 5] = char(height >> 8), jpeg[at + 6] = char(height & 255);
    if (width >= 0)
        jpeg[at + 7] = char(width >> 8), jpeg[at + 8] = char(width & 255);
    return jpeg;
}

// Every damaged or hostile file is refused with a message; the picture the caller held stays as it was.
TEST(JpegCodec, RefusesDamagedAndHostileData) {
    const QByteArray good = encodeOurs(testPicture(160, 120));
    const QByteArray progressive = encodeOther(testPicture(160, 120), Kind::Progressive);
    QByteArray png;
    {
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        testPicture().save(&b, "PNG");
    }
    struct Case {
        const char* what;
        QByteArray data;
        const char* messagePart;
    };
    const Case cases[] = {
        {"cut at half", good.left(good.size() / 2), "ends early"},
        {"cut at half, end marker after", good.left(good.size() / 2) + QByteArray("\xff\xd9", 2), "ends early"},
        {"progressive cut at half", progressive.left(progressive.size() / 2), "ends early"},
        {"header only", good.left(200), ""},
        {"frame of 60000 by 60000", patchFrame(good, -1, 60000, 60000), "60000"},
        {"frame just over the cap", patchFrame(good, -1, 5001, 20000), "20000"},
        {"frame of zero height", patchFrame(good, -1, 0, -1), ""},
        {"precision 12", patchFrame(good, 12, -1, -1), "12"},
        {"empty", QByteArray(), "empty"},
        {"a PNG", png, ""},
        {"text", QByteArray("not a picture at all"), ""},
    };
    const QImage before = testPicture(5, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage held = before;
        QString error;
        EXPECT_FALSE(picture::decodeJpeg(c.data, &held, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(QLatin1String(c.messagePart))) << error.toStdString();
        EXPECT_EQ(held, before);
    }
}

// The size a file declares is weighed before any picture memory is taken: a picture larger than can be shown
// is refused from its header, and one the data is too short to hold (every 8x8 block of the first scan takes
// a bit) is refused undecoded, so a small file declaring a huge picture costs nothing. Whole pictures, the
// flattest included, still decode.
TEST(JpegCodec, TheDeclaredSizeIsWeighedBeforeDecoding) {
    QFile seed(QStringLiteral(ORVEX_SOURCE_DIR "/fuzz/corpus/fuzz_jpeg/progressive.jpg"));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    const QByteArray progressive = seed.readAll();
    ASSERT_EQ(progressive.size(), 724);
    const QByteArray baseline = encodeOurs(testPicture(160, 120));
    const auto withSize = [](QByteArray jpeg, const char* marker, int width, int height) {
        const qsizetype at = jpeg.indexOf(QByteArray(marker, 2));
        EXPECT_GT(at, 0);
        jpeg[at + 5] = char(height >> 8), jpeg[at + 6] = char(height & 255);
        jpeg[at + 7] = char(width >> 8), jpeg[at + 8] = char(width & 255);
        return jpeg;
    };
    struct Case {
        const char* what;
        QByteArray data;
        QString message;
    };
    const QString tooShort =
        QStringLiteral("the JPEG data ends early: %1 bytes cannot hold a picture of 8192 by 8192 pixels");
    const Case cases[] = {
        {"724 bytes declaring 9999 by 10000", withSize(progressive, "\xff\xc2", 9999, 10000),
         "the picture is 9999 by 10000 pixels, more than 67 million"},
        {"one column over the cap", withSize(baseline, "\xff\xc0", 8193, 8192),
         "the picture is 8193 by 8192 pixels, more than 67 million"},
        {"progressive at the cap", withSize(progressive, "\xff\xc2", 8192, 8192), tooShort.arg(724)},
        {"baseline at the cap", withSize(baseline, "\xff\xc0", 8192, 8192), tooShort.arg(baseline.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage held = testPicture(5, 5);
        const QImage before = held;
        QString error;
        EXPECT_FALSE(picture::decodeJpeg(c.data, &held, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(held, before);
    }
    // One colour all over: the least data a picture can have.
    QImage flat(1600, 1200, QImage::Format_RGB32);
    flat.fill(qRgb(200, 180, 20));
    for (const QByteArray& whole :
         {encodeOurs(flat), encodeOther(flat, Kind::Progressive), encodeOther(flat, Kind::Gray)}) {
        QImage decoded;
        QString error;
        EXPECT_TRUE(picture::decodeJpeg(whole, &decoded, &error)) << error.toStdString();
        EXPECT_EQ(decoded.size(), flat.size());
    }
}

TEST(JpegCodec, FilesNamedByTheirPathWhenRefused) {
    TempDir dir;
    const QString pngNamedJpg = QString::fromStdString(dir / "receipt.jpg");
    ASSERT_TRUE(testPicture().save(pngNamedJpg, "PNG"));
    QImage held = testPicture(3, 3);
    const QImage before = held;
    QString error;
    EXPECT_FALSE(picture::readJpegFile(pngNamedJpg, &held, &error));
    EXPECT_TRUE(error.contains(pngNamedJpg)) << error.toStdString();
    EXPECT_FALSE(picture::readJpegFile(QString::fromStdString(dir / "missing.jpg"), &held, &error));
    EXPECT_TRUE(error.contains("missing.jpg"));
    EXPECT_EQ(held, before);

    // A folder that does not exist: nothing written, the message names the file.
    const QString nowhere = QString::fromStdString(dir / "no-such-folder/7.jpg");
    EXPECT_FALSE(picture::writeJpegFile(nowhere, testPicture(), &error));
    EXPECT_TRUE(error.contains(nowhere)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    EXPECT_FALSE(picture::writeJpegFile(QString::fromStdString(dir / "empty.jpg"), QImage(), &error));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir / "empty.jpg")));
}

TEST(JpegCodec, ReplacingAFileKeepsItWhenTheWriteFails) {
    TempDir dir;
    const QString path = QString::fromStdString(dir / "7.jpg");
    QString error;
    ASSERT_TRUE(picture::writeJpegFile(path, testPicture(), &error));
    const std::string first = testsupport::readFile(path.toStdString());
    ASSERT_TRUE(picture::writeJpegFile(path, testPicture(30, 30), &error));
    EXPECT_NE(testsupport::readFile(path.toStdString()), first);
    const std::string second = testsupport::readFile(path.toStdString());
    EXPECT_FALSE(picture::writeJpegFile(path, QImage(), &error));
    EXPECT_EQ(testsupport::readFile(path.toStdString()), second);
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files), QStringList{"7.jpg"});
}

TEST(JpegCodec, BmpCopiesAre24BitAndReadBack) {
    TempDir dir;
    const QString path = QString::fromStdString(dir / "receipt.bmp");
    const QImage original = testPicture(33, 17);  // odd width: rows are padded to four bytes
    QString error;
    ASSERT_TRUE(picture::writeBmpFile(path, original, &error)) << error.toStdString();
    const std::string bytes = testsupport::readFile(path.toStdString());
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(uchar(bytes[28]) | uchar(bytes[29]) << 8, 24);  // bits per pixel
    EXPECT_EQ(uchar(bytes[30]), 0);                          // no compression
    QImage read;
    ASSERT_TRUE(picture::readBmpFile(path, &read, &error)) << error.toStdString();
    EXPECT_EQ(maxDifference(read, original), 0);

    // Not a BMP at all.
    const QString text = QString::fromStdString(dir / "text.bmp");
    testsupport::writeFile(text.toStdString(), "hello");
    QImage held = original;
    EXPECT_FALSE(picture::readBmpFile(text, &held, &error));
    EXPECT_TRUE(error.contains(text));
    EXPECT_EQ(held, original);
}

}  // namespace
