// The picture dialog: layout and commands.
#include "TImageForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "dialogs.h"
#include "filechooser.h"
#include "form_layout.h"
#include "jpeg_codec.h"
#include "picture_commands.h"
#include "report_printing.h"

using namespace orvex;
using picturerules::FileKind;

namespace {

// The captions in this file are UTF-8 literals, so they must pass through here; fromLatin1 would
// garble the Chinese.
QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// Plain ASCII, which is why the callers can use fromLatin1. The open and the save command share
// it, but it only shapes the chooser: the format that is read or written comes from
// picturerules::kindOf on the chosen name.
const char* const kFilter = "JPeg Image (*.jpg);;Bitmap (*.bmp)";

// Handed to the TSForm constructor, so it runs before the body of TImageForm's own constructor.
// The object names given here are the ones the constructor looks up with control<>() and
// command(); rename them in both places together.
void layoutForm(TSForm& f) {
    f.setCaption(u8("咭片圖案"));
    f.resize(900, 700);
    formlayout::useFormFont(f);
    f.addCommand("Action1", u8("退出 Esc"), Qt::Key_Escape, onForm(f, &TImageForm::Action1Execute));
    auto* root = new QVBoxLayout(&f);
    auto* image = makeComponent<QLabel>(f, &f, "Image", "TImage");
    // The label stretches the pixmap to its own size without keeping the proportions. This touches
    // the display alone: picture_ keeps its own pixels for saving and printing.
    image->setScaledContents(true);
    image->setMinimumSize(200, 150);
    image->setFrameShape(QFrame::Box);
    root->addWidget(image, 1);
    auto* bar = new QHBoxLayout;
    root->addLayout(bar);
    for (auto [name, caption, hint] : {std::tuple{"scanButton", "掃描文件", "掃描圖案"},
                                       std::tuple{"imageButton", "選擇", "開啟圖案"},
                                       std::tuple{"deleteImageButton", "刪除圖案", "刪除圖案"},
                                       std::tuple{"saveButton", "另外儲存", "儲存咭片"},
                                       std::tuple{"selectScanerButton", "選擇掃瞄機", "掃描圖案"},
                                       std::tuple{"cPrint", "列印", "列印"},
                                       std::tuple{"cCancel", "退出 Esc", ""}}) {
        auto* b = makeComponent<Button>(f, &f, name, "TsBitBtn");
        b->setText(u8(caption));
        // An empty hint marks a button without a tooltip, as for cCancel.
        if (*hint != '\0') b->setToolTip(u8(hint));
        b->setMinimumHeight(40);
        bar->addWidget(b);
    }
}

}  // namespace

// The database, scanner and printers are held by reference, so they must outlive the form.
TImageForm::TImageForm(QWidget* owner, dbDatabase& db, Scanner& scanner, report::ReportPrinters& printers)
    : TSForm(owner, "TImageForm", "ImageForm", layoutForm), db_(db), scanner_(scanner), printers_(printers) {
    Image = control<QLabel>("Image");
    scanButton = control<Button>("scanButton");
    imageButton = control<Button>("imageButton");
    deleteImageButton = control<Button>("deleteImageButton");
    saveButton = control<Button>("saveButton");
    selectScanerButton = control<Button>("selectScanerButton");
    cPrint = control<Button>("cPrint");
    cCancel = control<Button>("cCancel");
    // The button takes over the caption, the Esc key and the handler of Action1, so it has no
    // clicked connection below.
    cCancel->setAction(command("Action1"));

    translateText("1", u8("咭片已儲存在"));
    translateText("2", u8("咭片已儲存在"));
    translateText("3", u8("找不到TWAIN_32.DLL檔案."));
    translateText("4", u8("刪除現在圖案?"));

    connect(scanButton, &QPushButton::clicked, this, guarded([this](auto&&...) { scanButtonClick(); }));
    connect(imageButton, &QPushButton::clicked, this, guarded([this](auto&&...) { imageButtonClick(); }));
    connect(deleteImageButton, &QPushButton::clicked, this,
            guarded([this](auto&&...) { deleteImageButtonClick(); }));
    connect(saveButton, &QPushButton::clicked, this, guarded([this](auto&&...) { saveButtonClick(); }));
    connect(selectScanerButton, &QPushButton::clicked, this,
            guarded([this](auto&&...) { selectScanerButtonClick(); }));
    connect(cPrint, &QPushButton::clicked, this, guarded([this](auto&&...) { cPrintClick(); }));
}

// Keeps picture_ and the label in step, so every change of the picture should go through here. A
// null image empties the label too.
void TImageForm::setPicture(const QImage& picture) {
    picture_ = picture;
    Image->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
}

// With no picture yet, the rule may start a scan at once, so showing the form can open the scanner
// before the user presses anything.
void TImageForm::formShow() {
    if (picturerules::scanOnShow(!picture_.isNull())) scanButtonClick();
}

// The answer has three outcomes: no scanner support gives a message, a picture replaces the
// present one, and neither (nothing was scanned) leaves the present picture alone.
void TImageForm::scanButtonClick() {
    const picturerules::ScanAnswer answer = picturerules::scan(db_, scanner_, this);
    if (answer.unavailable) {
        showInfo(translateText("3", u8("找不到TWAIN_32.DLL檔案.")), this);
        return;
    }
    if (answer.picture) setPicture(*answer.picture);
}

void TImageForm::selectScanerButtonClick() {
    picturerules::chooseScanner(db_, scanner_, this);
}

void TImageForm::imageButtonClick() {
    const QString name = fileChooser().openFileName(this, caption(), QString::fromLatin1(kFilter));
    if (name.isEmpty()) return;
    // Reading goes into a local image, so a failed read shows its error and returns before
    // setPicture, and the old picture stays.
    QImage image;
    QString error;
    switch (picturerules::kindOf(name)) {
        case FileKind::Jpeg:
            if (!picture::readJpegFile(name, &image, &error)) return showInfo(error, this);
            break;
        case FileKind::Bmp:
            if (!picture::readBmpFile(name, &image, &error)) return showInfo(error, this);
            break;
        case FileKind::None:
            return;
    }
    setPicture(image);
}

void TImageForm::saveButtonClick() {
    if (picture_.isNull()) return;  // nothing to save
    const QString name =
        fileChooser().saveFileName(this, caption(), QString::fromLatin1(kFilter), QStringLiteral("jpg"));
    if (name.isEmpty()) return;
    QString error;
    switch (picturerules::kindOf(name)) {
        case FileKind::Bmp:
            if (!picture::writeBmpFile(name, picture_, &error)) return showInfo(error, this);
            showInfo(translateText("1", u8("咭片已儲存在")) + name, this);
            break;
        case FileKind::Jpeg:
            if (!picture::writeJpegFile(name, picture_, &error)) return showInfo(error, this);
            showInfo(translateText("2", u8("咭片已儲存在")) + name, this);
            break;
        case FileKind::None:
            break;
    }
}

// Deleting also ends the dialog, with mrOk, once the picture is empty. A "no" changes nothing and
// leaves the dialog open.
void TImageForm::deleteImageButtonClick() {
    if (!askYesNo(translateText("4", u8("刪除現在圖案?")), this)) return;
    setPicture(QImage());
    setModalResult(mrOk);
}

// Prints straight to the default printer without asking for one. An index outside the list of
// names, as when there is no default or the list is empty, ends the command silently.
void TImageForm::cPrintClick() {
    const report::PreparedPages pages = picturerules::printPage(picture_);
    if (pages.count() == 0) return;  // no picture, nothing to print
    const QStringList names = printers_.names();
    const int index = printers_.defaultIndex();
    if (index < 0 || index >= names.size()) return;
    const QString error = printers_.print(names[index], pages, {1}, this);
    if (!error.isEmpty()) showInfo(error, this);
}

void TImageForm::Action1Execute() {
    setModalResult(mrCancel);
}
