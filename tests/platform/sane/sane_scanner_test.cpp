// The SANE scanner against the library's `test` backend, compared pixel for pixel with what `scanimage`
// writes for the same settings. SANE reads its configuration once per process, at the first sane_init, so
// this program has a main of its own that points SANE_CONFIG_DIR at a folder holding only the test backend
// before anything else runs.
#include "sane_scanner.h"

#include "support/platform_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include "VclForm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <dlfcn.h>
#include <pthread.h>

// The test backend's reader thread asks for asynchronous cancellation, and sane_cancel cancels it. Landing
// inside malloc, that leaves the allocator's lock held, and the thread's exit then waits on it for ever while
// sane_cancel waits for the thread (a few scans in a thousand under load). In this program a cancellation
// stays deferred: the reader ends at its next write to the pipe. The build exports this definition, so the
// backend loaded later binds to it.
extern "C" int pthread_setcanceltype(int, int* old) {
    using SetType = int (*)(int, int*);
    static const auto next = reinterpret_cast<SetType>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    return next(PTHREAD_CANCEL_DEFERRED, old);
}

namespace {

using testsupport::TempDir;

std::string scanimage() { return testsupport::findProgram({"/usr/bin/scanimage"}); }

// A picture read from the PNM `scanimage` writes: P4 (a set bit black), P5 and P6 at maxval 255 or 65535
// (big-endian; the high byte counts, as in our 8-bit pictures).
QImage readPnm(const std::string& bytes) {
    size_t pos = 0;
    auto token = [&]() {
        for (;;) {
            while (pos < bytes.size() && std::isspace(uchar(bytes[pos])))
                ++pos;
            if (pos < bytes.size() && bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
                continue;
            }
            break;
        }
        const size_t start = pos;
        while (pos < bytes.size() && !std::isspace(uchar(bytes[pos])))
            ++pos;
        return bytes.substr(start, pos - start);
    };
    const std::string magic = token();
    const int w = std::stoi(token()), h = std::stoi(token());
    const int maxval = magic == "P4" ? 1 : std::stoi(token());
    ++pos;  // the one blank after the header
    const int channels = magic == "P6" ? 3 : 1;
    const int sampleBytes = maxval > 255 ? 2 : 1;
    QImage img(w, h, magic == "P6" ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    const auto* data = reinterpret_cast<const uchar*>(bytes.data() + pos);
    const size_t rowBytes = magic == "P4" ? size_t(w + 7) / 8 : size_t(w) * channels * sampleBytes;
    EXPECT_GE(bytes.size() - pos, rowBytes * size_t(h)) << "PNM data too short";
    if (bytes.size() - pos < rowBytes * size_t(h))
        return {};
    for (int y = 0; y < h; ++y) {
        const uchar* row = data + rowBytes * size_t(y);
        for (int x = 0; x < w; ++x) {
            if (magic == "P4") {
                img.scanLine(y)[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
            } else if (magic == "P5") {
                img.scanLine(y)[x] = row[size_t(x) * sampleBytes];
            } else {
                const uchar* p = row + size_t(x) * 3 * sampleBytes;
                reinterpret_cast<QRgb*>(img.scanLine(y))[x] = qRgb(p[0], p[sampleBytes], p[2 * sampleBytes]);
            }
        }
    }
    return img;
}

// What `scanimage` writes from `device` with the options set on its command line in the same order. The
// backend's cancellation (see pthread_setcanceltype above) can hang `scanimage` too, which this program cannot
// keep safe: a run that has not ended in 20 s is killed and started again.
QImage scanimageReference(const QString& device, const std::vector<ScanOption>& options) {
    TempDir dir;
    std::vector<std::string> argv{scanimage(), "-d", device.toStdString(), "--format=pnm", "-o", dir / "out.pnm"};
    for (const ScanOption& o : options)
        argv.push_back("--" + o.name.toStdString() + "=" + o.value.toStdString());
    std::string output;
    int rc = -1;
    for (int attempt = 0; attempt < 3 && rc != 0; ++attempt)
        rc = testsupport::run(argv, &output, 20);
    EXPECT_EQ(rc, 0) << output;
    return readPnm(testsupport::readFile(dir / "out.pnm"));
}

// The first pixel that differs, or "" when the pictures are equal.
std::string firstDifference(const QImage& ours, const QImage& theirs) {
    if (ours.size() != theirs.size())
        return "size " + std::to_string(ours.width()) + "x" + std::to_string(ours.height()) + " against " +
               std::to_string(theirs.width()) + "x" + std::to_string(theirs.height());
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x)
            if (ours.pixel(x, y) != theirs.pixel(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    return "";
}

std::vector<ScanOption> with(std::vector<ScanOption> options) {
    // A low resolution keeps each scan small; the picture with colour in it shows swapped channels.
    options.insert(options.begin(), {{"resolution", "40"}, {"test-picture", "Color pattern"}});
    return options;
}

int noChoice(QWidget*, const std::vector<ScannerDevice>&) {
    ADD_FAILURE() << "no device choice expected";
    return -1;
}

class SaneScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (scanimage().empty())
            GTEST_SKIP() << "scanimage (sane-utils) is not installed";
    }
};

TEST_F(SaneScannerTest, PicturesEqualWhatScanimageWrites) {
    struct Case {
        const char* what;
        std::vector<ScanOption> options;
        QImage::Format format;
    };
    const Case cases[] = {
        {"gray 8", with({{"mode", "Gray"}, {"depth", "8"}}), QImage::Format_Grayscale8},
        {"colour 8", with({{"mode", "Color"}, {"depth", "8"}}), QImage::Format_RGB32},
        {"lineart", with({{"mode", "Gray"}, {"depth", "1"}}), QImage::Format_Grayscale8},
        {"lineart grid", {{"resolution", "30"}, {"test-picture", "Grid"}, {"mode", "Gray"}, {"depth", "1"}},
         QImage::Format_Grayscale8},
        {"gray 16", with({{"mode", "Gray"}, {"depth", "16"}}), QImage::Format_Grayscale8},
        {"colour 16", with({{"mode", "Color"}, {"depth", "16"}}), QImage::Format_RGB32},
        {"three-pass", with({{"mode", "Color"}, {"depth", "8"}, {"three-pass", "yes"}}), QImage::Format_RGB32},
        {"three-pass, blue first", with({{"mode", "Color"}, {"three-pass", "yes"}, {"three-pass-order", "BGR"}}),
         QImage::Format_RGB32},
        {"hand scanner, gray", with({{"mode", "Gray"}, {"hand-scanner", "yes"}}), QImage::Format_Grayscale8},
        {"hand scanner, colour", with({{"mode", "Color"}, {"hand-scanner", "yes"}}), QImage::Format_RGB32},
    };
    SaneScanner scanner(noChoice);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScanResult r = scanner.scan({nullptr, "test:0", c.options, [](qint64, qint64) { return true; }});
        ASSERT_EQ(r.status, ScanStatus::Ok) << r.message.toStdString();
        EXPECT_EQ(r.device, "test:0");
        EXPECT_EQ(r.image.format(), c.format);
        const QImage reference = scanimageReference("test:0", c.options);
        ASSERT_FALSE(reference.isNull());
        EXPECT_EQ(firstDifference(r.image, reference), "");
    }
}

// Without options: colour at 200 dpi, which the test device offers.
TEST_F(SaneScannerTest, DefaultsToColourAt200Dpi) {
    SaneScanner scanner(noChoice);
    const ScanResult r = scanner.scan({nullptr, "test:1", {}, [](qint64, qint64) { return true; }});
    ASSERT_EQ(r.status, ScanStatus::Ok) << r.message.toStdString();
    const QImage reference = scanimageReference("test:1", {{"mode", "Color"}, {"resolution", "200"}});
    EXPECT_EQ(r.image.format(), QImage::Format_RGB32);
    EXPECT_EQ(firstDifference(r.image, reference), "");
}

TEST_F(SaneScannerTest, ReadsInChunksWithProgress) {
    SaneScanner scanner(noChoice);
    for (const bool hand : {false, true}) {
        SCOPED_TRACE(hand ? "unknown height" : "known height");
        std::vector<std::pair<qint64, qint64>> calls;
        const ScanResult r = scanner.scan(
            {nullptr, "test:0",
             with({{"mode", "Gray"}, {"hand-scanner", hand ? "yes" : "no"}, {"read-limit", "yes"},
                   {"read-limit-size", "1000"}}),
             [&](qint64 done, qint64 expected) {
                 calls.emplace_back(done, expected);
                 return true;
             }});
        ASSERT_EQ(r.status, ScanStatus::Ok) << r.message.toStdString();
        const qint64 total = qint64(r.image.width()) * r.image.height();
        ASSERT_GT(calls.size(), size_t(total / 1000 - 1));
        for (size_t i = 1; i < calls.size(); ++i)
            EXPECT_GE(calls[i].first, calls[i - 1].first);
        EXPECT_EQ(calls.back().first, total);
        EXPECT_EQ(calls.back().second, hand ? -1 : total);
    }
}

// A jammed device and a cancelled scan give no picture; the device is left ready for the next scan.
TEST_F(SaneScannerTest, JamAndCancelGiveNoPicture) {
    SaneScanner scanner(noChoice);
    ScanResult r = scanner.scan({nullptr, "test:0", with({{"read-return-value", "SANE_STATUS_JAMMED"}}),
                                 [](qint64, qint64) { return true; }});
    EXPECT_EQ(r.status, ScanStatus::Failed);
    EXPECT_TRUE(r.image.isNull());
    EXPECT_TRUE(r.message.contains("jammed", Qt::CaseInsensitive)) << r.message.toStdString();

    int chunks = 0;
    r = scanner.scan({nullptr, "test:0", with({{"read-limit", "yes"}, {"read-limit-size", "500"}}),
                      [&](qint64, qint64) { return ++chunks < 3; }});
    EXPECT_EQ(r.status, ScanStatus::Cancelled);
    EXPECT_TRUE(r.image.isNull());
    EXPECT_EQ(chunks, 3);

    r = scanner.scan({nullptr, "test:0", with({}), [](qint64, qint64) { return true; }});
    EXPECT_EQ(r.status, ScanStatus::Ok) << r.message.toStdString();
    EXPECT_FALSE(r.image.isNull());

    // An option the device does not have is refused before anything is scanned.
    r = scanner.scan({nullptr, "test:0", {{"no-such-option", "1"}}, [](qint64, qint64) { return true; }});
    EXPECT_EQ(r.status, ScanStatus::Failed);
    EXPECT_TRUE(r.message.contains("no-such-option"));
}

TEST_F(SaneScannerTest, DeviceChosenByNameModelOrTheUser) {
    std::vector<QStringList> offered;
    int answer = 1;
    SaneScanner scanner([&](QWidget*, const std::vector<ScannerDevice>& devices) {
        QStringList labels;
        for (const auto& d : devices)
            labels << d.label();
        offered.push_back(labels);
        return answer;
    });
    struct Case {
        const char* stored;
        const char* used;
        bool asked;
    };
    const Case cases[] = {
        {"test:1", "test:1", false},
        {"frontend-tester", "test:0", false},  // old data: the product name, matched against the models
        {"a scanner long gone", "test:1", true},
        {"", "test:1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        offered.clear();
        const ScanResult r = scanner.scan({nullptr, c.stored, with({}), [](qint64, qint64) { return true; }});
        EXPECT_EQ(r.status, ScanStatus::Ok) << r.message.toStdString();
        EXPECT_EQ(r.device, c.used);
        EXPECT_EQ(offered.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(offered[0], (QStringList{"Noname frontend-tester (test:0)", "Noname frontend-tester (test:1)"}));
        }
    }

    const ScannerChoice chosen = scanner.chooseDevice(nullptr);
    EXPECT_EQ(chosen.status, ScanStatus::Ok);
    EXPECT_EQ(chosen.device, "test:1");
    answer = -1;
    EXPECT_EQ(scanner.chooseDevice(nullptr).status, ScanStatus::NoDevice);
    const ScanResult none = scanner.scan({nullptr, "gone", {}, [](qint64, qint64) { return true; }});
    EXPECT_EQ(none.status, ScanStatus::NoDevice);
    EXPECT_TRUE(none.image.isNull());
}

// Without a progress callback of its own a scan shows a progress window whose cancel button stops it; the
// application keeps handling events (here a timer) between the chunks.
TEST_F(SaneScannerTest, ProgressWindowCancels) {
    QWidget owner;
    owner.resize(500, 300);
    owner.show();
    SaneScanner scanner(noChoice);
    bool shown = false, rendered = false;
    QTimer timer;
    timer.setInterval(0);  // due at every pass of the event loop
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* window = owner.findChild<QProgressDialog*>();
        if (!window || shown)
            return;
        shown = true;
        window->show();
        window->setValue(window->value());
        const QString folder = QString(ORVEX_BINARY_DIR) + "/test-output/scanner";
        QDir().mkpath(folder);
        rendered = renderToPng(*window, folder + "/scan-progress.png");
        window->cancel();
    });
    timer.start();
    // Small chunks: the window's events are handled after each.
    const ScanResult r =
        scanner.scan({&owner, "test:0",
                      {{"resolution", "100"}, {"read-limit", "yes"}, {"read-limit-size", "256"}},
                      {}});
    EXPECT_TRUE(shown);
    EXPECT_TRUE(rendered);
    EXPECT_EQ(r.status, ScanStatus::Cancelled) << r.message.toStdString();
    EXPECT_TRUE(r.image.isNull());
    EXPECT_EQ(owner.findChild<QProgressDialog*>(), nullptr);
}

}  // namespace

// Points SANE at a folder of its own with only the test backend, then runs the tests. Every scan here and
// every `scanimage` these tests start reads that folder.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto config = std::make_unique<TempDir>();
    const std::string testConf = testsupport::readFile("/etc/sane.d/test.conf");
    if (testConf.empty()) {
        std::fprintf(stderr, "/etc/sane.d/test.conf (libsane-common) is missing\n");
        return 1;
    }
    // A test.conf missing keys gives one-pixel frames: the whole file is copied.
    testsupport::writeFile(*config / "test.conf", testConf);
    testsupport::writeFile(*config / "dll.conf", "test\n");
    setenv("SANE_CONFIG_DIR", config->path().c_str(), 1);
    // The test backend keeps buffers in statics that sane_exit's unloading makes unreachable; kept loaded,
    // they stay reachable and a leak check reports only what is really lost, with names.
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1", "/usr/lib/sane/libsane-test.so.1"})
        if (dlopen(lib, RTLD_NOW | RTLD_NODELETE))
            break;
    const int rc = RUN_ALL_TESTS();
    return rc;
}
