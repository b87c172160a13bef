// Scanner pieces that need no scanner library: frame assembly, device matching, the scripted scanner and
// the choice dialog. The SANE scanner itself is tested against the library's test backend in
// sane/sane_scanner_test.cpp.
#include "scanner.h"
#include "ScannerChoiceForm.h"

#include <QDir>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Narrows each int to one char, so a test can write values above 127, such as 0xFF, without a cast
// at each one.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Copies the two bytes of each value as they lie in memory. On a little-endian machine 0x12ff
// becomes the bytes ff 12, so a test can state the sample value and hold on either byte order.
QByteArray words(std::initializer_list<quint16> values) {
    QByteArray b;
    for (quint16 v : values)
        b.append(reinterpret_cast<const char*>(&v), 2);  // host byte order, as the device sends them
    return b;
}

// For a pixel whose three channels are equal, qGray returns that same value, so the row of a gray
// image can be compared with the sample bytes directly.
std::vector<int> grayRow(const QImage& img, int y) {
    std::vector<int> v;
    for (int x = 0; x < img.width(); ++x)
        v.push_back(qGray(img.pixel(x, y)));
    return v;
}

TEST(ScanFrames, GrayAndRgbAtEveryDepth) {
    struct Case {
        const char* what;
        // The initialisers run format, bits per sample, bytes per line, pixels per line, lines.
        // {Gray, 1, 2, 10, 2} is thus ten one-bit pixels in two bytes, on two lines.
        ScanFrame frame;
        QByteArray data;
        QSize size;
        std::vector<QRgb> firstRow;
    };
    const QRgb B = qRgb(0, 0, 0), W = qRgb(255, 255, 255);
    // In "gray 1" the first line is 0xA0 0x40, that is 10100000 01000000: bits 0, 2 and 9 are set,
    // so those pixels are black and the last six bits are padding. In "rgb 1" the bits 011 110 00
    // read as two pixels: 0 1 1 lights red alone, 1 1 0 lights blue alone, and the last two bits
    // are padding.
    const Case cases[] = {
        // Lineart: a set bit is black; the line is padded to whole bytes and the padding ignored.
        {"gray 1", {ScanFrame::Gray, 1, 2, 10, 2}, bytes({0xA0, 0x40, 0x00, 0xFF}), {10, 2},
         {B, W, B, W, W, W, W, W, W, B}},
        {"gray 8 with padding", {ScanFrame::Gray, 8, 4, 3, 1}, bytes({0, 128, 255, 77}), {3, 1},
         {B, qRgb(128, 128, 128), W}},
        // 16 bits: the high byte counts, whatever the byte order of the machine.
        {"gray 16", {ScanFrame::Gray, 16, 4, 2, 1}, words({0x12ff, 0xfe01}), {2, 1},
         {qRgb(0x12, 0x12, 0x12), qRgb(0xfe, 0xfe, 0xfe)}},
        {"rgb 8", {ScanFrame::Rgb, 8, 6, 2, 1}, bytes({255, 0, 0, 1, 2, 3}), {2, 1},
         {qRgb(255, 0, 0), qRgb(1, 2, 3)}},
        {"rgb 16", {ScanFrame::Rgb, 16, 6, 1, 1}, words({0xab00, 0x00ff, 0x7f7f}), {1, 1}, {qRgb(0xab, 0, 0x7f)}},
        // Colour lineart: one bit per sample, R G B of a pixel next to each other, a set bit no light.
        {"rgb 1", {ScanFrame::Rgb, 1, 1, 2, 1}, bytes({0b01111000}), {2, 1}, {qRgb(255, 0, 0), qRgb(0, 0, 255)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new null image for each case, because addScanFrame also works on an image that earlier
        // frames have filled.
        QImage image;
        QString error;
        // A fatal check, since the pixel reads below need an image of the expected kind.
        ASSERT_TRUE(addScanFrame(c.frame, c.data, &image, &error)) << error.toStdString();
        EXPECT_EQ(image.size(), c.size);
        for (int x = 0; x < int(c.firstRow.size()); ++x)
            EXPECT_EQ(image.pixel(x, 0), c.firstRow[size_t(x)]) << "x " << x;
    }
}

TEST(ScanFrames, LinesComeFromTheDataOrTheAnnouncedHeight) {
    // One image serves both calls: the second gray frame replaces the 2 x 2 picture of the first
    // and is not held against its size, unlike the single-colour passes of a three-pass scan.
    QImage image;
    QString error;
    // Unknown height: only whole lines count, a cut last line is dropped.
    ASSERT_TRUE(addScanFrame({ScanFrame::Gray, 8, 2, 2, -1}, bytes({1, 2, 3, 4, 5}), &image, &error));
    // Five bytes at two per line give two whole lines; the fifth byte is dropped.
    EXPECT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(grayRow(image, 1), (std::vector<int>{3, 4}));
    // A device that sends more than it announced: the announced height holds.
    ASSERT_TRUE(addScanFrame({ScanFrame::Gray, 8, 2, 2, 1}, bytes({1, 2, 3, 4}), &image, &error));
    // Four bytes would make two lines, but the frame announced one.
    EXPECT_EQ(image.size(), QSize(2, 1));
}

TEST(ScanFrames, ThreePassFillsOneChannelEach) {
    QImage image;
    QString error;
    // The passes come as red, blue, green and the last has another depth. Each must write its own
    // channel and keep the other two, whatever the order, as long as width and height agree.
    ASSERT_TRUE(addScanFrame({ScanFrame::Red, 8, 2, 2, 1}, bytes({10, 20}), &image, &error));
    ASSERT_TRUE(addScanFrame({ScanFrame::Blue, 8, 2, 2, 1}, bytes({30, 40}), &image, &error));
    // Sixteen-bit samples take four bytes for two pixels. Their high bytes 0x33 and 0x44 become
    // the green values, and the low byte 0xff of the second is dropped without rounding up.
    ASSERT_TRUE(addScanFrame({ScanFrame::Green, 16, 4, 2, 1}, words({0x3300, 0x44ff}), &image, &error));
    EXPECT_EQ(image.pixel(0, 0), qRgb(10, 0x33, 30));
    EXPECT_EQ(image.pixel(1, 0), qRgb(20, 0x44, 40));
    // A pass of another size does not fit.
    EXPECT_FALSE(addScanFrame({ScanFrame::Green, 8, 3, 3, 1}, bytes({1, 2, 3}), &image, &error));
    // A refused pass must not damage the channels already gathered.
    EXPECT_EQ(image.pixel(1, 0), qRgb(20, 0x44, 40));
}

TEST(ScanFrames, ImpossibleFramesAreRefused) {
    struct Case {
        const char* what;
        ScanFrame frame;
        // Length of the zero-filled buffer passed as data. These frames are refused for their
        // geometry, so the content does not matter.
        qint64 dataBytes;
    };
    // Each case breaks one rule. Two RGB pixels of 8 bits need 6 bytes, but the line has 5; three
    // bytes do not fill a line of 4. In the size case 12501 bytes hold 100008 bits, enough for
    // 100001 pixels, and the data makes 1000 whole lines, so the frame is consistent and just too
    // large.
    const Case cases[] = {
        {"depth 4", {ScanFrame::Gray, 4, 8, 16, 1}, 8},
        {"line shorter than its pixels", {ScanFrame::Rgb, 8, 5, 2, 1}, 10},
        {"no pixels", {ScanFrame::Gray, 8, 4, 0, 1}, 4},
        {"no whole line", {ScanFrame::Gray, 8, 4, 4, -1}, 3},
        {"over the size cap", {ScanFrame::Gray, 1, 12501, 100001, -1}, 12501LL * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage before(4, 4, QImage::Format_RGB32);
        QImage image = before;
        QString error;
        EXPECT_FALSE(addScanFrame(c.frame, QByteArray(qsizetype(c.dataBytes), '\0'), &image, &error));
        EXPECT_FALSE(error.isEmpty());
        // On refusal the caller's image keeps its size and pixels, not merely a non-null state.
        EXPECT_EQ(image, before);
    }
}

// The third device's name equals the second one's model, which lets the tests see whether names
// are tried before models. The order matters too, as the tests expect indexes into this list.
std::vector<ScannerDevice> someDevices() {
    return {{"epson2:net:10.0.0.5", "Epson", "GT-S55", "flatbed scanner"},
            {"genesys:libusb:001:004", "Canon", "LiDE 110", "flatbed scanner"},
            {"LiDE 110", "Fake", "Other", "virtual device"}};
}

TEST(ScannerDevices, MatchedByNameThenByModel) {
    const auto devices = someDevices();
    struct Case {
        const char* stored;
        int expected;
    };
    // The expected value is an index into the list, or -1 for no match. "LiDE 110" is the model at
    // index 1 and the name at index 2, and the name wins. A vendor alone, an empty string and
    // another letter case match nothing.
    const Case cases[] = {
        {"genesys:libusb:001:004", 1},
        {"LiDE 110", 2},  // a name beats an earlier device's model
        {"GT-S55", 0},    // old data: a product name
        {"Epson", -1},
        {"", -1},
        {"gt-s55", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchScannerDevice(devices, QString::fromUtf8(c.stored)), c.expected) << c.stored;
    EXPECT_EQ(devices[1].label(), "Canon LiDE 110 (genesys:libusb:001:004)");
}

TEST(ScriptedScannerFake, ChoosesLikeTheRealOne) {
    ScriptedScanner scanner;
    scanner.devices = someDevices();
    int asked = 0;
    // Picks the last device, index 2 of three, and counts its calls, so the test can tell a stored
    // device that was matched from one that had to be asked for.
    scanner.chooser = [&](QWidget*, const std::vector<ScannerDevice>& d) {
        ++asked;
        return int(d.size()) - 1;
    };
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Queued results are handed out in order, one to a scan: the first scan succeeds and the
    // second fails.
    scanner.queueScan({ScanStatus::Ok, picture, {}});
    scanner.queueScan({ScanStatus::Failed, {}, "jammed"});

    // The stored text is a model, so it resolves to the first device without the chooser, and the
    // result carries the device's name instead of the model.
    ScanResult r = scanner.scan({nullptr, "GT-S55", {}, {}});
    EXPECT_EQ(r.status, ScanStatus::Ok);
    EXPECT_EQ(r.device, "epson2:net:10.0.0.5");
    EXPECT_EQ(r.image, picture);
    EXPECT_EQ(asked, 0);
    // No device matches "gone", so the chooser runs and picks index 2.
    r = scanner.scan({nullptr, "gone", {}, {}});
    EXPECT_EQ(r.status, ScanStatus::Failed);
    EXPECT_TRUE(r.image.isNull());
    EXPECT_EQ(asked, 1);
    // The record holds resolved names and includes the scan that failed.
    EXPECT_EQ(scanner.scannedDevices, (std::vector<QString>{"epson2:net:10.0.0.5", "LiDE 110"}));

    scanner.queueScan({ScanStatus::Ok, picture, {}});
    // The last member is a progress callback; returning false cancels. The queued picture must
    // then be withheld even though its status was Ok.
    r = scanner.scan({nullptr, "GT-S55", {}, [](qint64, qint64) { return false; }});
    EXPECT_EQ(r.status, ScanStatus::Cancelled);
    EXPECT_TRUE(r.image.isNull());

    // A chooser that returns -1 stands for a user who closed the choice without picking.
    scanner.chooser = [](QWidget*, const std::vector<ScannerDevice>&) { return -1; };
    EXPECT_EQ(scanner.chooseDevice(nullptr).status, ScanStatus::NoDevice);
    scanner.unavailable = true;
    EXPECT_EQ(scanner.scan({}).status, ScanStatus::Unavailable);
    EXPECT_EQ(scanner.chooseDevice(nullptr).status, ScanStatus::Unavailable);
}

TEST(ScannerChoiceDialog, KeysChooseAndEscCancels) {
    const auto devices = someDevices();
    const QString folder = QString(ORVEX_BINARY_DIR) + "/test-output/scanner";
    QDir().mkpath(folder);
    bool rendered = false;
    QStringList shown;
    // The script is registered before the dialog opens because the call below does not return
    // until the dialog closes. What it sees goes into the outer variables, which are checked
    // afterwards.
    VclForm::pushModalScript([&](VclForm& form) {
        auto* list = form.findChild<QListWidget*>("deviceList");
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i)
            shown << list->item(i)->text();
        EXPECT_EQ(form.caption(), "選擇掃瞄機");
        rendered = renderToPng(form, folder + "/ScannerChoiceForm.png");
        // One Down moves from the first row to the second and Return accepts it, hence the index 1
        // expected below.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
    });
    EXPECT_EQ(chooseScannerDeviceDialog(nullptr, devices), 1);
    EXPECT_TRUE(rendered);
    EXPECT_EQ(shown, (QStringList{"Epson GT-S55 (epson2:net:10.0.0.5)", "Canon LiDE 110 (genesys:libusb:001:004)",
                                  "Fake Other (LiDE 110)"}));

    VclForm::pushModalScript([](VclForm& form) {
        // Moves to another row first, so the -1 shows that Escape discards a selection and does
        // not return the current row.
        QTest::keyClick(form.findChild<QListWidget*>("deviceList"), Qt::Key_Down);
        QTest::keyClick(form.findChild<QListWidget*>("deviceList"), Qt::Key_Escape);
    });
    EXPECT_EQ(chooseScannerDeviceDialog(nullptr, devices), -1);
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
}

}  // namespace
