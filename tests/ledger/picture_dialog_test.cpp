// The picture dialog and the voucher form's picture panel: files by their ending (hostile ones refused),
// copies, the scan with its first-time device choice, Ctrl+S, the print to PDF, and pictures of both forms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "TGeneralLedgerForm.h"
#include "TImageForm.h"
#include "amount.h"
#include "dialogs.h"
#include "filechooser.h"
#include "globals.h"
#include "jpeg_codec.h"
#include "picture_commands.h"
#include "picture_store.h"
#include "report_printing.h"
#include "scanner.h"
#include "support/form_testing.h"
#include "support/voucher_books.h"

using namespace orvex;

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// A pale sheet with a blue bar six pixels high, starting a third of the way down: rows 33 to 38 at
// the default height of 100. Tests pass different sizes so that pictures can be told apart by size
// alone.
QImage receipt(int w = 160, int h = 100) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(255, 250, 230));
    for (int x = 0; x < w; x++)
        for (int y = h / 3; y < h / 3 + 6; y++) image.setPixelColor(x, y, QColor(30, 60, 160));
    return image;
}

// A failed encoding is recorded as a test failure but does not stop the caller, which then goes on
// with whatever bytes are in out.
QByteArray jpegBytes(const QImage& image) {
    QByteArray out;
    QString error;
    EXPECT_TRUE(picture::encodeJpeg(image, &out, &error));
    return out;
}

// ASSERT_TRUE leaves only this helper, so it must return void, and the calling test continues
// after a failure. The file is closed when f goes out of scope, before a caller reads it.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Runs a command line tool and returns its standard output only. The tool must be installed; if it
// cannot start or takes longer than 30 seconds, the wait fails and the test with it.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

class PictureDialog : public ::testing::Test {
  protected:
    // store and pdf are given paths inside data. Members are initialised in the order of their
    // declaration, so data has to stay declared before both.
    PictureDialog() : store(data.path()), pdf(data.path() + "/print.pdf") {
        books.addSettings(2);
        DecimalPlaces = 2;
        // Two devices that differ only in their id, so the id that is scanned or stored shows
        // which index the chooser returned.
        scanner.devices = {{"test:0", "Noname", "frontend-tester", "virtual device"},
                           {"test:1", "Noname", "frontend-tester", "virtual device"}};
    }

    // The dialog keeps using the fixture's books, scanner and printer. Tests hold it in a local
    // variable, so it is destroyed before them.
    std::unique_ptr<TImageForm> dialog() {
        auto d = std::make_unique<TImageForm>(nullptr, books.db(), scanner, pdf);
        d->resize(900, 700);
        return d;
    }

    // The one scanner record, replacing any.
    void addScannerRecord(const char* device, bool used) {
        {
            // The writable cursor lives in a block of its own and is closed before the new record
            // is inserted.
            dbCursor<ScannerSetup> all(dbCursorWritable);
            all.selectAll();
            all.removeSelected();
        }
        ScannerSetup s;
        // The record's field takes a pointer to writable characters, which the const argument
        // cannot give. This copy stays alive until after the insert.
        std::string name = device;
        s.scanner = name.data();
        s.used = used;
        insertRecord(s);
        books.db().commit();
    }

    LangFolderScope lang;
    ChartBooks books;
    QTemporaryDir data;
    VoucherPictureStore store;
    ScriptedScanner scanner;
    report::PdfFilePrinters pdf;
};

}  // namespace

TEST_F(PictureDialog, OpensFilesByTheirEndingAndRefusesBrokenOnes) {
    // The two pictures differ in size, 40 by 30 against 64 by 48, so the size alone tells whether
    // a file was loaded or the old picture stayed.
    const QImage start = receipt(40, 30);
    const QImage other = receipt(64, 48).mirrored(true, false);
    const QByteArray jpeg = jpegBytes(other);
    writeBytes(data.path() + "/a.JPG", jpeg);
    writeBytes(data.path() + "/a.jpeg", jpeg);
    ASSERT_TRUE(other.save(data.path() + "/a.bmp", "BMP"));
    writeBytes(data.path() + "/half.jpg", jpeg.left(jpeg.size() / 2));
    writeBytes(data.path() + "/empty.jpg", {});
    {
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        other.save(&png, "PNG");
        writeBytes(data.path() + "/png.jpg", png.data());
    }
    // The frame header patched: 60000 by 60000 pixels, or 12-bit samples.
    auto patched = [&jpeg](int offset, std::vector<uint8_t> values) {
        // Works on a copy, so the good bytes serve every case. Offsets count from the FF C0
        // marker: two marker bytes, two length bytes, the sample precision at 4, then height and
        // width as two big-endian bytes each from 5. EA 60 is 60000.
        QByteArray bytes = jpeg;
        const int sof = bytes.indexOf("\xff\xc0");
        EXPECT_GT(sof, 0);
        for (size_t i = 0; i < values.size(); i++) bytes[sof + offset + static_cast<int>(i)] = char(values[i]);
        return bytes;
    };
    writeBytes(data.path() + "/huge.jpg", patched(5, {0xea, 0x60, 0xea, 0x60}));
    writeBytes(data.path() + "/twelve.jpg", patched(4, {12}));
    struct Case {
        const char* file;
        bool loads;
        bool message;
    };
    // The ending is compared without regard to case but must be one that is known: a.jpeg holds
    // the same bytes as a.JPG and is passed over without a message. The files ending in .jpg are
    // tried and, when their content cannot be decoded, give one message and keep the old picture.
    const std::vector<Case> cases = {
        {"a.JPG", true, false},     {"a.bmp", true, false},      {"a.jpeg", false, false},
        {"half.jpg", false, true},  {"empty.jpg", false, true},  {"png.jpg", false, true},
        {"huge.jpg", false, true},  {"twelve.jpg", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // New for each file, so the number of calls counts this case alone.
        ScriptedDialogs dialogs;
        ScriptedFileChooser files;
        files.answer(data.path() + "/" + c.file);
        auto d = dialog();
        d->setPicture(start);
        d->imageButtonClick();
        EXPECT_EQ(d->picture().size(), c.loads ? other.size() : start.size());
        EXPECT_EQ(dialogs.calls.size(), c.message ? 1u : 0u);
    }
}

TEST_F(PictureDialog, SavesCopiesByTheirEnding) {
    struct Case {
        const char* file;
        const char* magic;  // the file's first bytes; empty: no file
        const char* message;
    };
    // An unknown ending writes no file and says nothing. Its null message is never read, since the
    // loop goes on to the next case before the message check.
    const std::vector<Case> cases = {
        {"receipt.Jpg", "\xff\xd8\xff", "咭片已儲存在"},
        {"receipt.bmp", "BM", "咭片已儲存在"},
        {"receipt.png", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScriptedDialogs dialogs;
        ScriptedFileChooser files;
        const QString path = data.path() + "/" + c.file;
        files.answer(path);
        auto d = dialog();
        d->setPicture(receipt());
        d->saveButtonClick();
        if (*c.magic == '\0') {
            EXPECT_FALSE(QFile::exists(path));
            EXPECT_TRUE(dialogs.calls.empty());
            continue;
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(bytes.startsWith(c.magic));
        if (bytes.startsWith("BM")) {
            // Byte 28 is the low byte of the bit count: 14 bytes of file header, then 14 bytes
            // into the info header.
            EXPECT_EQ(bytes.at(28), 24);  // bits per pixel
        }
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].message, u8(c.message) + path);
    }
    // Without a picture neither the copy nor the print asks anything.
    ScriptedFileChooser files;
    auto d = dialog();
    d->saveButtonClick();
    d->cPrintClick();
    EXPECT_TRUE(files.questions.empty());
    EXPECT_EQ(pdf.prints, 0);
}

TEST_F(PictureDialog, ScanAsksForTheDeviceOnceAndStoresIt) {
    ScriptedDialogs dialogs;
    int asked = 0;
    // Returns an index into the device list, so 1 stands for test:1, and counts its calls so that
    // a second question would be noticed.
    scanner.chooser = [&asked](QWidget*, const std::vector<ScannerDevice>&) {
        ++asked;
        return 1;
    };
    const QImage scanned = receipt(200, 120);
    scanner.queueScan({ScanStatus::Ok, scanned, {}});
    auto d = dialog();
    d->scanButtonClick();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(d->picture(), scanned);
    ASSERT_EQ(scanner.scannedDevices, std::vector<QString>{"test:1"});
    books.db().rollback();  // stored and committed at once
    auto record = picturerules::scannerRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->scanner, "test:1");
    EXPECT_TRUE(record->used);

    // Failures leave the picture; only a missing scanner library is told.
    struct Case {
        const char* name;
        bool unavailable;
        ScanStatus status;
        bool message;
    };
    // The last case queues a good 10 by 10 picture although the library is missing; were it taken,
    // the comparison with the first scan would fail.
    for (const Case& c : std::vector<Case>{{"jammed", false, ScanStatus::Failed, false},
                                           {"cancelled", false, ScanStatus::Cancelled, false},
                                           {"no library", true, ScanStatus::Ok, true}}) {
        SCOPED_TRACE(c.name);
        scanner.unavailable = c.unavailable;
        scanner.queueScan({c.status, c.status == ScanStatus::Ok ? receipt(10, 10) : QImage(), {}});
        // The dialogs object is shared by all the cases, so each compares the growth of the list
        // instead of its length.
        const size_t before = dialogs.calls.size();
        d->scanButtonClick();
        EXPECT_EQ(d->picture(), scanned);
        EXPECT_EQ(dialogs.calls.size(), before + (c.message ? 1 : 0));
        if (c.message) {
            EXPECT_EQ(dialogs.calls.back().message, u8("找不到TWAIN_32.DLL檔案."));
        }
    }
    EXPECT_EQ(asked, 1);  // the stored device was used since

    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    ASSERT_TRUE(renderToPng(*d, testOutputFolder("ledger") + "/image_form.png"));
}

TEST_F(PictureDialog, ChoosingAScannerUpdatesTheRecord) {
    scanner.chooser = [](QWidget*, const std::vector<ScannerDevice>&) { return 0; };
    auto d = dialog();
    d->selectScanerButtonClick();
    books.db().rollback();
    ASSERT_TRUE(picturerules::scannerRecord().has_value());
    EXPECT_EQ(picturerules::scannerRecord()->scanner, "test:0");
    scanner.chooser = [](QWidget*, const std::vector<ScannerDevice>&) { return 1; };
    d->selectScanerButtonClick();
    books.db().rollback();
    EXPECT_EQ(picturerules::scannerRecord()->scanner, "test:1");
    dbCursor<ScannerSetup> all;
    // The second choice has changed the existing record; adding another would make this 2.
    EXPECT_EQ(all.selectAll(), 1);
    // Without the scanner library nothing changes.
    scanner.unavailable = true;
    d->selectScanerButtonClick();
    EXPECT_EQ(picturerules::scannerRecord()->scanner, "test:1");
}

TEST_F(PictureDialog, PrintsOneLandscapePageWithThePicture) {
    auto d = dialog();
    d->setPicture(receipt(2048, 3000));  // taller than the page once 1024 wide: shrunk
    d->cPrintClick();
    ASSERT_EQ(pdf.prints, 1);
    const QString info = run("pdfinfo", {data.path() + "/print.pdf"});
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
    // The page size is read as two numbers, width then height, and only compared with each other,
    // so the paper format itself is not fixed here.
    const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([\\d.]+) x ([\\d.]+)").match(info);
    ASSERT_TRUE(size.hasMatch());
    EXPECT_GT(size.captured(1).toDouble(), size.captured(2).toDouble());  // landscape
    const QStringList images = run("pdfimages", {"-list", data.path() + "/print.pdf"}).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(images.size(), 3) << images.join('\n').toStdString();  // two title lines, one image

    // Looks at the prepared page directly, where the position can be checked in its own units. At
    // 1024 wide this picture is 512 high and fits without further shrinking.
    const report::PreparedPages wide = picturerules::printPage(receipt(2048, 1024));
    ASSERT_EQ(wide.count(), 1);
    const QRectF r = wide.pages[0].items.at(0).rect;
    // A margin of 5 mm at 96 units to the inch: 5 * 96 / 25.4 is about 18.9.
    EXPECT_NEAR(r.left(), 5 * 96 / 25.4, 0.01);
    EXPECT_NEAR(r.top(), 5 * 96 / 25.4, 0.01);
    EXPECT_DOUBLE_EQ(r.width(), 1024);
    EXPECT_DOUBLE_EQ(r.height(), 512);
    const report::PreparedPages tall = picturerules::printPage(receipt(2048, 3000));
    const QRectF t = tall.pages[0].items.at(0).rect;
    // At 1024 wide this picture would be 1500 high. It is made smaller until it ends at the lower
    // margin, and the next check sees that width and height shrink together.
    EXPECT_NEAR(t.bottom(), tall.pages[0].height - 5 * 96 / 25.4, 0.01);
    EXPECT_NEAR(t.width() / t.height(), 2048.0 / 3000.0, 1e-9);
}

TEST_F(PictureDialog, VoucherFormPanelClickAndCtrlS) {
    struct Case {
        const char* name;
        bool record;
        bool used;
        bool shownAtFirst;
    };
    for (const Case& c : std::vector<Case>{{"no record", false, true, false},
                                           {"used", true, true, true},
                                           {"not used", true, false, false}}) {
        SCOPED_TRACE(c.name);
        // Runs for the case without a record too: it clears what the previous case stored, and the
        // block below then removes the new record again.
        addScannerRecord("test:0", c.used);
        if (!c.record) {
            dbCursor<ScannerSetup> all(dbCursorWritable);
            all.selectAll();
            all.removeSelected();
            books.db().commit();
        }
        auto form = std::make_unique<TGeneralLedgerForm>(nullptr, books.db());
        form->setPictureStore(&store);
        form->setPictureDevices(&scanner, &pdf);
        form->loadAccountGrids();
        // Ends the transaction that loading the form began, so the rollback after the key press
        // can undo only what the key press left uncommitted.
        books.db().commit();
        // Takes the window out of any maximised state, so that the fixed size below is the one
        // used.
        form->setWindowState(Qt::WindowNoState);
        form->resize(1024, 738);
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        EXPECT_EQ(form->imagePanel->isVisible(), c.shownAtFirst);
        pressKey(*form, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(form->imagePanel->isVisible(), !c.shownAtFirst);
        books.db().rollback();  // committed at once
        if (c.record) {
            // The stored flag follows the panel: shown is used, hidden is not used. Without a
            // record the key still switches the panel but creates none.
            EXPECT_EQ(picturerules::scannerRecord()->used, !c.shownAtFirst);
        } else {
            EXPECT_FALSE(picturerules::scannerRecord().has_value());
        }
        // A second press must bring back both the panel and the stored flag, which shows that the
        // key toggles and does not just set one state.
        pressKey(*form, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(form->imagePanel->isVisible(), c.shownAtFirst);
        if (c.record) {
            EXPECT_EQ(picturerules::scannerRecord()->used, c.used);
        }
    }

    // A click opens the dialog, which scans at once with the stored device; Esc still hands the picture over.
    addScannerRecord("test:0", true);
    auto form = std::make_unique<TGeneralLedgerForm>(nullptr, books.db());
    form->setPictureStore(&store);
    form->setPictureDevices(&scanner, &pdf);
    form->loadAccountGrids();
    books.db().commit();
    form->setWindowState(Qt::WindowNoState);
    form->resize(1024, 738);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(form->imagePanel->isVisible());
    const QImage scanned = receipt(300, 400);
    // Both the scan and the script have to be queued before the click, since the click returns
    // only once the modal dialog is closed.
    scanner.queueScan({ScanStatus::Ok, scanned, {}});
    VclForm::pushModalScript([](VclForm& f) { static_cast<TImageForm&>(f).Action1Execute(); });
    QTest::mouseClick(form->Image, Qt::LeftButton);
    // The result is checked in both places it must reach: the store that holds the voucher's
    // picture and the small view on the form.
    EXPECT_EQ(store.picture(), scanned);
    EXPECT_FALSE(form->Image->pixmap().isNull());
    form->grid->setCells(0, 1, "1111");
    form->grid->setCells(1, 1, u8("現金"));
    form->grid->setCells(3, 1, "100");
    // The cells were filled from code and not typed, so the totals are brought up to date by hand
    // before the form is drawn.
    form->updateTotals();
    ASSERT_TRUE(renderToPng(*form, testOutputFolder("ledger") + "/voucher_form_picture.png"));

    // Deleting the picture in the dialog clears the voucher's.
    ScriptedDialogs dialogs;
    // The deletion asks first, inside the modal dialog, so the yes must be waiting before
    // ImageClick opens it.
    dialogs.answerYes();
    VclForm::pushModalScript([](VclForm& f) { static_cast<TImageForm&>(f).deleteImageButtonClick(); });
    form->ImageClick();
    EXPECT_TRUE(store.picture().isNull());
    EXPECT_EQ(dialogs.calls.at(0).message, u8("刪除現在圖案?"));
}
