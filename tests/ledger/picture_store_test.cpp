// The voucher picture files through the voucher form's save: created under the voucher number (folder
// included) as baseline JFIF quality 90, kept byte for byte by corrections, moved by a renumbering, removed
// when the picture goes, untouched by refused or rolled-back saves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "TGeneralLedgerForm.h"
#include "amount.h"
#include "dialogs.h"
#include "globals.h"
#include "picture_store.h"
#include "support/form_testing.h"
#include "support/voucher_books.h"

using namespace orvex;

namespace {

// The files of a folder with their bytes.
std::map<QString, QByteArray> snapshot(const QString& folder) {
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile f(folder + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        files[name] = f.readAll();
    }
    return files;
}

QImage receipt() {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(250, 240, 200));
    for (int x = 0; x < 120; x++) image.setPixelColor(x, x % 80, QColor(200, 20, 20));
    return image;
}

// Reads the markers of a JPEG file in Python: prints "JFIF", "SOF0 <components> <width> <height>" and
// "DQT ok" when both tables equal the standard ones scaled for quality 90.
const char* kMarkers = R"PY(
import sys
d = open(sys.argv[1], 'rb').read()
assert d[:2] == b'\xff\xd8'
lum = [16,11,10,16,24,40,51,61,12,12,14,19,26,58,60,55,14,13,16,24,40,57,69,56,14,17,22,29,51,87,80,62,
       18,22,37,56,68,109,103,77,24,35,55,64,81,104,113,92,49,64,78,87,103,121,120,101,72,92,95,98,112,100,103,99]
chrom = [17,18,24,47,99,99,99,99,18,21,26,66,99,99,99,99,24,26,56,99,99,99,99,99,47,66,99,99,99,99,99,99] + [99]*32
def scaled(t):
    return [min(255, max(1, (v * 20 + 50) // 100)) for v in t]
zz = [0,1,8,16,9,2,3,10,17,24,32,25,18,11,4,5,12,19,26,33,40,48,41,34,27,20,13,6,7,14,21,28,
      35,42,49,56,57,50,43,36,29,22,15,23,30,37,44,51,58,59,52,45,38,31,39,46,53,60,61,54,47,55,62,63]
tables = {}
i = 2
out = []
while i < len(d):
    m = d[i + 1]
    if m == 0xda: break
    n = (d[i + 2] << 8) | d[i + 3]
    seg = d[i + 4:i + 2 + n]
    if m == 0xe0 and seg[:5] == b'JFIF\0': out.append('JFIF')
    if m == 0xc0: out.append('SOF0 %d %d %d' % (seg[5], (seg[3] << 8) | seg[4], (seg[1] << 8) | seg[2]))
    if m == 0xdb:
        j = 0
        while j < len(seg):
            tables[seg[j] & 15] = list(seg[j + 1:j + 65]); j += 65
    i += 2 + n
natural = {k: [0] * 64 for k in tables}
for k, t in tables.items():
    for pos, v in enumerate(t): natural[k][zz[pos]] = v
if natural.get(0) == scaled(lum) and natural.get(1) == scaled(chrom): out.append('DQT ok')
print(' '.join(out))
)PY";

QString pythonMarkers(const QString& path) {
    QProcess p;
    p.start("python3", {"-c", kMarkers, path});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString fileType(const QString& path) {
    QProcess p;
    p.start("file", {"-b", path});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

class PictureFiles : public ::testing::Test {
  protected:
    PictureFiles() : store(data.path()) {
        books.addSettings(2);
        DecimalPlaces = 2;
    }
    ~PictureFiles() override { form.reset(); }

    TGeneralLedgerForm& open(int32_t edit = 0) {
        form = std::make_unique<TGeneralLedgerForm>(nullptr, books.db());
        form->setPictureStore(&store);
        form->loadAccountGrids();
        if (edit != 0) {
            dbQuery q;
            q = "id=", edit;
            dbCursor<GeneralLedger> h;
            EXPECT_EQ(h.selectByQuery(q), 1);
            form->loadVoucher(h.currentRef());
        }
        books.db().commit();
        form->setWindowState(Qt::WindowNoState);
        form->resize(1024, 738);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }

    void fillBalanced(const char* amount = "10") {
        form->grid->setCells(0, 1, "1111");
        form->grid->setCells(3, 1, amount);
        form->grid->setCells(0, 2, "2110");
        form->grid->setCells(4, 2, amount);
    }

    QString images() const { return data.path() + "/images"; }

    LangFolderScope lang;
    bool failing = false;  // read by the books' file until it closes
    ChartBooks books;
    QTemporaryDir data;
    VoucherPictureStore store;
    std::unique_ptr<TGeneralLedgerForm> form;
};

}  // namespace

TEST_F(PictureFiles, LifecycleOfTheVoucherFile) {
    ScriptedDialogs dialogs;
    ASSERT_FALSE(QDir(images()).exists());
    open();
    form->id->setText("7");
    fillBalanced();
    store.setPicture(receipt());
    pressKey(*form, Qt::Key_F4);
    ASSERT_EQ(storedNumbers(), std::vector<int32_t>{7});
    const QString seven = images() + "/7.jpg";
    ASSERT_TRUE(QFile::exists(seven));
    EXPECT_EQ(pythonMarkers(seven), "JFIF SOF0 3 120 80 DQT ok");
    EXPECT_TRUE(fileType(seven).contains("baseline")) << fileType(seven).toStdString();
    EXPECT_TRUE(store.picture().isNull());  // the form went on to a new voucher
    const auto first = snapshot(images());
    ASSERT_EQ(first.size(), 1u);
    const QByteArray bytes = first.at("7.jpg");
    form.reset();

    // An unchanged correction keeps the bytes.
    open(7);
    EXPECT_FALSE(store.picture().isNull());
    EXPECT_TRUE(form->imagePanel->isVisible());  // a voucher with a picture shows it, record or not
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(snapshot(images()), first);
    form.reset();

    // Renumbered to 8: the same bytes under 8, none under 7.
    open(7);
    form->id->setText("8");
    pressKey(*form, Qt::Key_F4);
    ASSERT_EQ(storedNumbers(), std::vector<int32_t>{8});
    EXPECT_EQ(snapshot(images()), (std::map<QString, QByteArray>{{"8.jpg", bytes}}));
    form.reset();

    // Refused (unbalanced) and rolled-back saves leave images/ as it is.
    const auto before = snapshot(images());
    open(8);
    store.setPicture(QImage());
    form->grid->setCells(4, 2, "3");
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(dialogs.calls.back().message, QString::fromUtf8("借貸未平."));
    EXPECT_EQ(snapshot(images()), before);
    form.reset();
    open(8);
    store.setPicture(receipt().mirrored());
    ASSERT_TRUE(form->saveVoucher());
    books.db().rollback();
    store.discard();
    EXPECT_EQ(snapshot(images()), before);
    form.reset();

    // A commit that fails drops the staged picture and leaves the old file.
    books.failCommitsWhile(&failing);
    open(8);
    store.setPicture(receipt().mirrored());
    failing = true;
    pressKey(*form, Qt::Key_F4);
    failing = false;
    form.reset();
    EXPECT_FALSE(dialogs.calls.empty());
    EXPECT_EQ(snapshot(images()), before);

    // The picture deleted and the form closed without saving: the file stays; saved: it goes.
    open(8);
    store.setPicture(QImage());
    form.reset();
    books.db().rollback();
    EXPECT_EQ(snapshot(images()), before);
    open(8);
    store.setPicture(QImage());
    pressKey(*form, Qt::Key_F4);
    EXPECT_TRUE(snapshot(images()).empty());
}

TEST_F(PictureFiles, UnwritablePictureRefusesTheSave) {
    // "images" is a plain file: the folder cannot be made.
    QFile blocker(images());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScriptedDialogs dialogs;
    open();
    form->id->setText("7");
    fillBalanced();
    store.setPicture(receipt());
    pressKey(*form, Qt::Key_F4);
    ASSERT_FALSE(dialogs.calls.empty());
    EXPECT_TRUE(dialogs.calls.back().message.contains(images() + "/7.jpg"));
    books.db().rollback();
    EXPECT_TRUE(storedNumbers().empty());
    EXPECT_EQ(form->grid->cells(0, 1), "1111");  // the form keeps what it holds
    EXPECT_FALSE(store.picture().isNull());
}

TEST_F(PictureFiles, AFileThatCannotBePutInPlaceOrRemovedIsReported) {
    ScriptedDialogs dialogs;
    // The picture's place is taken by a folder: the staged file cannot be renamed into it.
    ASSERT_TRUE(QDir().mkpath(images() + "/7.jpg/kept"));
    open();
    form->id->setText("7");
    fillBalanced();
    store.setPicture(receipt());
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(storedNumbers(), std::vector<int32_t>{7});  // the voucher stands
    ASSERT_EQ(dialogs.calls.size(), 1u);
    const QString saved = dialogs.calls.back().message;
    EXPECT_TRUE(saved.startsWith(QString::fromUtf8("無法儲存圖案檔案 ") + images() + "/7.jpg ("))
        << saved.toStdString();
    EXPECT_TRUE(saved.endsWith(")") && !saved.endsWith("()")) << "with the reason: " << saved.toStdString();
    EXPECT_EQ(dialogs.calls.back().ownerClass, "TGeneralLedgerForm");
    EXPECT_EQ(QDir(images()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"7.jpg"});  // no staged file left behind
    form.reset();

    // A voucher saved without a picture whose old file cannot be removed.
    ASSERT_TRUE(QDir().mkpath(images() + "/8.jpg/kept"));
    open();
    form->id->setText("8");
    fillBalanced();
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(storedNumbers(), (std::vector<int32_t>{7, 8}));
    ASSERT_EQ(dialogs.calls.size(), 2u);
    const QString removed = dialogs.calls.back().message;
    EXPECT_TRUE(removed.startsWith(QString::fromUtf8("無法刪除圖案檔案 ") + images() + "/8.jpg ("))
        << removed.toStdString();
    EXPECT_TRUE(removed.endsWith(")") && !removed.endsWith("()")) << removed.toStdString();
    form.reset();

    // Without a file to remove there is nothing to report.
    open();
    form->id->setText("9");
    fillBalanced();
    pressKey(*form, Qt::Key_F4);
    EXPECT_EQ(storedNumbers(), (std::vector<int32_t>{7, 8, 9}));
    EXPECT_EQ(dialogs.calls.size(), 2u);
}

namespace {

// A stored picture file that is a FIFO, a link to /dev/zero or a 4 GiB giant shows no picture; nothing waits
// on it or runs out of memory, and the file stays as it is.
TEST(VoucherPictureStoreFiles, AStoredFileThatIsNoPlainPictureShowsNone) {
    signal(SIGALRM, SIG_DFL);
    alarm(60);
    QTemporaryDir dir;
    VoucherPictureStore store(dir.path());
    ASSERT_TRUE(QDir().mkpath(store.imagesFolder()));
    struct Case {
        const char* what;
        std::function<bool(const QByteArray&)> make;
    } cases[] = {
        {"a FIFO", [](const QByteArray& p) { return mkfifo(p.constData(), 0600) == 0; }},
        {"a link to /dev/zero", [](const QByteArray& p) { return symlink("/dev/zero", p.constData()) == 0; }},
        {"a 4 GiB giant",
         [](const QByteArray& p) {
             QFile giant(QString::fromLocal8Bit(p));
             return giant.open(QIODevice::WriteOnly) && giant.resize(qint64{4} << 30);
         }},
    };
    int32_t number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray path = QFile::encodeName(store.fileOf(number));
        ASSERT_TRUE(c.make(path));
        store.setPicture(receipt());
        store.loadStored(number);
        EXPECT_TRUE(store.picture().isNull());
        struct stat st {};
        EXPECT_EQ(lstat(path.constData(), &st), 0);
        number++;
    }
    alarm(0);
}

}  // namespace
