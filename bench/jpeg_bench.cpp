// Loading a voucher picture: a 4000 by 3000 JPEG file read and decoded by our codec, against Qt's own JPEG
// reader (QImageReader) on the same file in the same run. Prints the best time of each and their ratio;
// fails (exit 1) when ours takes more than 1.5 times Qt's (the full run only).
//
//   bench_jpeg            4000 x 3000, best of 5 (make bench)
//   bench_jpeg --quick    800 x 600, once (make test)
// TMPDIR chooses where the file goes (default /tmp).
#include "jpeg_codec.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Something like a photographed receipt: smooth shading with fine detail, so that the file is of a
// realistic size (a flat picture would decode unrealistically fast).
QImage makePicture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 31);
            row[x] = qRgb((x * 255 / w + noise) & 255, (y * 255 / h + noise) & 255, ((x ^ y) & 255));
        }
    }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int w = quick ? 800 : 4000, h = quick ? 600 : 3000, rounds = quick ? 1 : 5;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("7.jpg"));
    QString error;
    if (!dir.isValid() || !picture::writeJpegFile(path, makePicture(w, h), &error)) {
        std::fprintf(stderr, "cannot write the picture: %s\n", qPrintable(error));
        return 2;
    }
    double ours = 1e9, qt = 1e9;
    for (int i = 0; i < rounds; ++i) {
        QImage a, b;
        auto start = Clock::now();
        if (!picture::readJpegFile(path, &a, &error)) {
            std::fprintf(stderr, "our codec failed: %s\n", qPrintable(error));
            return 2;
        }
        ours = std::min(ours, seconds(start));
        start = Clock::now();
        QImageReader reader(path, "jpeg");
        if (!reader.read(&b)) {
            std::fprintf(stderr, "Qt's reader failed: %s\n", qPrintable(reader.errorString()));
            return 2;
        }
        qt = std::min(qt, seconds(start));
        if (a.size() != b.size()) {
            std::fprintf(stderr, "the readers disagree on the size\n");
            return 2;
        }
    }
    const double ratio = ours / qt;
    std::printf("jpeg %dx%d: ours %.1f ms, Qt %.1f ms, ratio %.2f (limit 1.50)\n", w, h, ours * 1000, qt * 1000,
                ratio);
    return !quick && ratio > 1.5 ? 1 : 0;
}
