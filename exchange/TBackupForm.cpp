// TBackupForm: layout, the user interface the service talks to, and the close checks. See TBackupForm.h.
#include "TBackupForm.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimeEdit>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include "dialogs.h"
#include "filechooser.h"
#include "form_layout.h"
#include "modal_dialog.h"

// ---- UpDown ----

namespace {

// An arrow that takes whatever height its up-down gives it: the form's caption fitting must not grow it to
// a text button's height, or the up-down would stand taller than the edit beside it.
class ArrowButton : public QToolButton {
  public:
    using QToolButton::QToolButton;
    // Width and height are fixed numbers, so neither a caption nor the style's icon size can
    // enlarge the hint.
    QSize sizeHint() const override { return {12, 8}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

// Each click asks for one step from the current position and leaves the bounds to setPosition, so
// a click at a bound changes nothing and emits nothing. The buttons are children of this widget
// and Qt deletes them with it; they get their places in resizeEvent.
UpDown::UpDown(QWidget* parent) : QWidget(parent) {
    up_ = new ArrowButton(this);
    up_->setArrowType(Qt::UpArrow);
    up_->setObjectName("up");
    down_ = new ArrowButton(this);
    down_->setArrowType(Qt::DownArrow);
    down_->setObjectName("down");
    connect(up_, &QToolButton::clicked, this, [this] { setPosition(position_ + 1); });
    connect(down_, &QToolButton::clicked, this, [this] { setPosition(position_ - 1); });
    // With auto-repeat a held arrow keeps sending clicked, so the position runs on until the
    // button is released or the bound stops it.
    up_->setAutoRepeat(true);
    down_->setAutoRepeat(true);
}

// std::clamp needs a lower bound that is not above the upper one, so a reversed pair collapses to
// the minimum: setRange(10, 5) gives 10 to 10. The position is then clamped again, which can
// itself emit changed: at position 0, setRange(1, 24) moves it to 1.
void UpDown::setRange(int minimum, int maximum) {
    min_ = minimum;
    max_ = std::max(minimum, maximum);
    setPosition(position_);
}

// The new position is stored before changed goes out, so a slot that calls position() reads the
// new value. A request that ends where it began is silent, and a caller that shows the position
// elsewhere cannot count on a signal after each call.
void UpDown::setPosition(int position) {
    const int p = std::clamp(position, min_, max_);
    const bool moved = p != position_;
    position_ = p;
    if (moved) emit changed(p);
}

// The arrows split the control's height.
void UpDown::resizeEvent(QResizeEvent*) {
    // The lower arrow takes what the halving leaves over, so no row of pixels stays uncovered: a
    // height of 31 gives 15 above and 16 below.
    const int h = height() / 2;
    up_->setGeometry(0, 0, width(), h);
    down_->setGeometry(0, h, width(), height() - h);
}

// ---- what the service shows through the form ----

class TBackupForm::FormUi : public BackupUi {
public:
    // Holds the form by reference. The form owns this object through ui_, and as a nested class it
    // may use the form's private members.
    explicit FormUi(TBackupForm& form) : f(form) {}

    std::optional<QString> chooseSaveFile(const QString& folder, const QString& name) override {
        return choose(true, folder, name);
    }
    std::optional<QString> chooseOpenFile(const QString& folder, const QString& name) override {
        return choose(false, folder, name);
    }
    // The leading :: reaches the free function of the dialog kit; without it the member of the
    // same name would hide it. The two questions below do the same.
    void showInfo(const QString& message) override { ::showInfo(message, &f); }
    bool askYesNo(const QString& message) override { return ::askYesNo(message, &f); }
    bool confirmWarning(const QString& message) override { return ::confirmWarning(message, &f, true); }
    // The button captions are set on the actions, because a button tied to an action takes its
    // text from there. Just mrOk counts as yes; closing the question in another way counts as no.
    bool askNextVolume(const QString& message, const QString& yes, const QString& no) override {
        TYesNoForm question(&f);
        setCaptionOf(question.msg, message);
        question.YesButton->action()->setText(yes);
        question.NoButton->action()->setText(no);
        return question.showModal() == mrOk;
    }
    // The value is set before the bar is shown, so it does not flash up with the percentage of an
    // earlier run. The layout gave it the range 0 to 100.
    void showProgress(int percent) override {
        f.ProgressBar1->setValue(percent);
        f.ProgressBar1->show();
    }
    void hideProgress() override { f.ProgressBar1->hide(); }
    // Repaints and timers are handled while the service works, but clicks and keys stay queued. Qt
    // keeps them for a later pass without this flag, so they are delayed rather than lost.
    void pump() override { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
    void setBusy(bool busy, bool waitCursor) override { f.setBusy(busy, waitCursor); }
    // The panel covers the form, and raise puts it above the other controls. The automatic check
    // does not run the form modally, so it is shown here, and one pump lets it paint before the
    // service goes on with its work.
    void showAutoBackupPanel() override {
        f.autoBackupPanel->show();
        f.autoBackupPanel->raise();
        f.show();
        pump();
    }
    // Looks the control up by the object name it got in the layout; an unknown name leaves the
    // focus where it is.
    void focusControl(const QString& name) override {
        if (auto* w = f.findChild<QWidget*>(name)) w->setFocus();
    }
    void openPage(const QString& path) override {
        if (f.seams_.openPage) {
            f.seams_.openPage(path);
        } else {
            // fromLocalFile makes a proper file URL of the path, which a plain QUrl(path) would
            // read as a relative address.
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        }
    }
    // With the seam set this call returns to the service; without it, it does not return. Code
    // that calls it must therefore be correct in both cases.
    void endProcess(int code) override {
        if (f.seams_.endProcess) {
            f.seams_.endProcess(code);
            return;
        }
        // The process ends without unwinding: the open forms' workbooks are written first (a first run that
        // ends here still leaves lang/TMainForm.xls).
        TSForm::writeOpenWorkbooks();
        // _exit does not flush the C streams and runs neither destructors nor atexit handlers, so
        // buffered output would be lost without this call.
        std::fflush(nullptr);
        ::_exit(code);
    }

private:
    // Both choosers end here and differ in the mode, the title and whether the file must exist.
    // The answer is empty on cancel, so callers must test it before using the path.
    std::optional<QString> choose(bool save, const QString& folder, const QString& name) {
        if (f.seams_.chooseFile) return f.seams_.chooseFile(save, folder, name);
        QFileDialog dialog(&f);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // Saving accepts a name that does not exist yet, opening insists on a file that does.
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // The replace question is the form's own.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // Added to a name typed without an extension: "books" comes back as "books.obf".
        dialog.setDefaultSuffix("obf");
        dialog.setNameFilter("備份檔案 (*.obf)");
        if (save) dialog.setWindowTitle("請輸入備份檔案");
        // The folder goes in before the name, since selectFile looks for a bare name in the
        // dialog's current directory. An empty folder leaves the dialog's own start directory.
        if (!folder.isEmpty()) dialog.setDirectory(folder);
        dialog.selectFile(name);
        fitFileDialog(dialog);
        if (execModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().first();
    }

    TBackupForm& f;
};

// ---- layout ----

namespace {

// Creates a control, places it in its parent's coordinates and returns it for further setting up.
// The form's constructor finds these controls again with control<T>(name), so a name or type
// changed here must be changed there too.
template <class T>
T* place(TSForm& f, QWidget* parent, const char* name, const char* cls, const QRect& r) {
    T* w = makeComponent<T>(f, parent, name, cls);
    w->setGeometry(r);
    return w;
}

// Auto-sizing is switched off before the caption is set, so the label keeps the rectangle it was
// given.
QLabel* label(TSForm& f, QWidget* parent, const char* name, const QRect& r, const QString& text) {
    auto* l = place<QLabel>(f, parent, name, "TsLabel", r);
    setLabelAutoSize(l, false);
    setCaptionOf(l, text);
    return l;
}

// A label whose first letter stands at `textX` in its container, however many blanks its text starts with.
QLabel* labelFrom(TSForm& f, QWidget* parent, const char* name, int textX, const QRect& r, const QString& text) {
    // The label is made first because its own font is needed to measure the blanks. Of the
    // rectangle, the x is replaced below; y, width and height stay.
    QLabel* l = label(f, parent, name, r, text);
    qsizetype blanks = 0;
    while (blanks < text.size() && text[blanks] == u' ') blanks++;
    // Moves the label left by the width of its leading blanks. With textX 222 and five blanks of 4
    // pixels each, it goes to 202 and the first letter stands at 222. The lower limit of 0 keeps
    // the label from starting outside its container.
    l->move(std::max(0, textX - l->fontMetrics().horizontalAdvance(text.left(blanks))), r.y());
    return l;
}

QCheckBox* check(TSForm& f, QWidget* parent, const char* name, const QRect& r, const QString& text) {
    auto* c = place<QCheckBox>(f, parent, name, "TsCheckBox", r);
    c->setText(text);
    return c;
}

// Read-only, so the user changes the number through the up-down beside it and cannot type one
// outside its bounds.
QLineEdit* centred(TSForm& f, QWidget* parent, const char* name, const QRect& r, const QString& text) {
    auto* e = place<QLineEdit>(f, parent, name, "TsEdit", r);
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignCenter);
    e->setText(text);
    return e;
}

// Handed to the base constructor, so it runs before the members of TBackupForm exist. That is why
// it takes a plain TSForm and touches no member pointers; the constructor fetches the controls by
// name afterwards.
void layoutBackupForm(TSForm& f) {
    f.setCaption(" 系統備份");
    f.setFixedSize(961, 670);
    formlayout::useFormFont(f);

    auto* backup = place<Button>(f, &f, "backup", "TsBitBtn", QRect(30, 24, 250, 56));
    backup->setText(" 手動備份");
    auto* restore = place<Button>(f, &f, "restore", "TsBitBtn", QRect(300, 24, 330, 56));
    restore->setText("  執行修復 (覆蓋現有資料庫)");
    restore->setStyleSheet("Button#restore { color: #c00000; font-weight: bold; }");

    // The command handlers are empty here, as the form's own methods cannot be reached yet; the
    // constructor connects them to triggered. The buttons below take their text and enabled state
    // from these actions.
    QAction* help = f.addCommand("helpAction", "說明 F1", Qt::Key_F1, [] {});
    QAction* no = f.addCommand("NoAction", "關閉 Esc", Qt::Key_Escape, [] {});
    place<Button>(f, &f, "helpButton", "TsBitBtn", QRect(651, 24, 130, 56))->setAction(help);
    place<Button>(f, &f, "NoButton", "TsBitBtn", QRect(801, 24, 130, 56))->setAction(no);

    auto* group = place<QGroupBox>(f, &f, "sGroupBox1", "TsGroupBox", QRect(30, 100, 901, 510));
    group->setTitle("自動備份");
    check(f, group, "everytime", QRect(30, 40, 200, 30), "每次離開");
    check(f, group, "everyday", QRect(30, 84, 90, 30), "每日");
    auto* time = place<QTimeEdit>(f, group, "backupTime", "TDateTimePicker", QRect(130, 84, 110, 30));
    time->setDisplayFormat("HH:mm");
    time->setTime(QTime(23, 58));
    check(f, group, "everyhour", QRect(30, 128, 90, 30), "每隔");
    centred(f, group, "hour", QRect(130, 128, 60, 30), "1");
    auto* hours = place<UpDown>(f, group, "everyhourBackup", "TsUpDown", QRect(190, 128, 20, 30));
    // Nothing listens to changed yet, so the edits get their starting texts "1" and "7" by hand to
    // agree with the two up-downs.
    hours->setRange(1, 24);
    hours->setPosition(1);
    labelFrom(f, group, "Label1", 222, QRect(214, 128, 220, 30), "     小時備份一次");
    label(f, group, "Label2", QRect(30, 172, 100, 30), "每份保留  ");
    centred(f, group, "remainEdit", QRect(130, 172, 60, 30), "7");
    auto* total = place<UpDown>(f, group, "totalBackup", "TsUpDown", QRect(190, 172, 20, 30));
    total->setRange(7, 127);
    total->setPosition(7);
    labelFrom(f, group, "Label3", 222, QRect(214, 172, 220, 30), "      個備份副本");

    check(f, group, "backupPath", QRect(30, 226, 130, 30), "備份位置一");
    place<QLineEdit>(f, group, "path", "TsEdit", QRect(170, 226, 640, 30));
    place<Button>(f, group, "pathButton", "TsSpeedButton", QRect(820, 226, 50, 30))->setText("...");
    check(f, group, "backupPath2", QRect(30, 270, 130, 30), "備份位置二");
    place<QLineEdit>(f, group, "path2", "TsEdit", QRect(170, 270, 640, 30));
    place<Button>(f, group, "path2Button", "TsSpeedButton", QRect(820, 270, 50, 30))->setText("...");

    auto* notice = place<QGroupBox>(f, group, "sGroupBox2", "TsGroupBox", QRect(30, 330, 840, 140));
    notice->setTitle("注意");
    labelFrom(f, notice, "Label4", 20, QRect(20, 40, 800, 30), " 選取「備份位置一和二」，備份副本將分別儲存各自指定位置。");
    labelFrom(f, notice, "Label5", 20, QRect(20, 80, 800, 30), "如一和二皆不選，自動備份就會儲存於與資料庫同一檔案夾內。");

    auto* progress = place<QProgressBar>(f, &f, "ProgressBar1", "TsProgressBar", QRect(30, 626, 901, 26));
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->hide();

    // Created last and as large as the form, so it lies over the other controls when shown. It
    // fills its own background, or they would show through.
    auto* panel = place<Panel>(f, &f, "autoBackupPanel", "TsPanel", QRect(0, 0, 961, 670));
    panel->setAutoFillBackground(true);
    QFont big = panel->font();
    big.setPixelSize(28);
    panel->setFont(big);
    panel->setCaption("          資料庫備份中，請稍後.... ");
    panel->hide();
}

}  // namespace

// ---- the form ----

TBackupForm::TBackupForm(QWidget* owner, orvex::orvexDatabase& db, const QString& dataFolder,
                         const QString& databaseName, Seams seams)
    : TSForm(owner, "TBackupForm", "BackupForm", layoutBackupForm), seams_(std::move(seams)) {
    struct Key {
        const char* key;
        const char* text;
    };
    static const Key keys[] = {
        {"EXIT", "已存在, 取代它嗎?"},
        {"OK", "備份完成."},
        {"FAIL", "備份失敗."},
        {"NOT_EXIST", "檔案不存在."},
        {"REPLACE", "修復會取代現有的資料庫, 確定嗎?"},
        {"OK_REPAIR", "修復完成. 請重新執行程式."},
        {"FAIL_REPAIR", "修復失敗. 請重新執行程式."},
        {"DISK", "請輸入磁碟片#"},
        {"CANCEL", "取消"},
        {"SURE", "確定"},
        {"FOLDER", "資料夾不存在."},
        {"FOLDER", "資料夾不存在."},
        {"PATH2", "兩個備份位置不能相同."},
        {"KEEP128", "保留數目必須小過128."},
        {"HOUR128", "每小時必須小過128."},
        {"EVERY_HOUR", "如選擇每小時, 必須選擇每次離開"},
        {"HOUR_RANGE", "每小時必須輸入1-127."},
    };
    // Runs each default text through translateText once while the form is built; the results are
    // not kept. The keys are plain ASCII and the texts are UTF-8, hence the two conversions.
    for (const Key& k : keys) translateText(QString::fromLatin1(k.key), QString::fromUtf8(k.text));

    backup = control<Button>("backup");
    restore = control<Button>("restore");
    helpButton = control<Button>("helpButton");
    NoButton = control<Button>("NoButton");
    sGroupBox1 = control<QGroupBox>("sGroupBox1");
    everytime = control<QCheckBox>("everytime");
    everyday = control<QCheckBox>("everyday");
    backupTime = control<QTimeEdit>("backupTime");
    everyhour = control<QCheckBox>("everyhour");
    hour = control<QLineEdit>("hour");
    everyhourBackup = control<UpDown>("everyhourBackup");
    remainEdit = control<QLineEdit>("remainEdit");
    totalBackup = control<UpDown>("totalBackup");
    backupPath = control<QCheckBox>("backupPath");
    path = control<QLineEdit>("path");
    pathButton = control<Button>("pathButton");
    backupPath2 = control<QCheckBox>("backupPath2");
    path2 = control<QLineEdit>("path2");
    path2Button = control<Button>("path2Button");
    sGroupBox2 = control<QGroupBox>("sGroupBox2");
    autoBackupPanel = control<Panel>("autoBackupPanel");
    ProgressBar1 = control<QProgressBar>("ProgressBar1");

    // Connected before loadControls runs at the end, so that positions set from the stored
    // settings already reach the two edits.
    connect(everyhourBackup, &UpDown::changed, this, [this](int p) { hour->setText(QString::number(p)); });
    connect(totalBackup, &UpDown::changed, this, [this](int p) { remainEdit->setText(QString::number(p)); });
    connect(backup, &QPushButton::clicked, this, [this] { handlerGuard([this] { backupClick(); }); });
    connect(restore, &QPushButton::clicked, this, [this] { handlerGuard([this] { restoreClick(); }); });
    connect(pathButton, &QPushButton::clicked, this, [this] { handlerGuard([this] { pathButtonClick(); }); });
    connect(path2Button, &QPushButton::clicked, this, [this] { handlerGuard([this] { path2ButtonClick(); }); });
    connect(command("helpAction"), &QAction::triggered, this, [this] { handlerGuard([this] { helpActionExecute(); }); });
    connect(command("NoAction"), &QAction::triggered, this, [this] { handlerGuard([this] { NoActionExecute(); }); });

    // The service gets a bare pointer to the user interface object, so ui_ must exist first and
    // outlive it. The translate function captures the form for the same span.
    ui_ = std::make_unique<FormUi>(*this);
    BackupService::Seams s;
    s.ui = ui_.get();
    s.translate = [this](const QString& key, const QString& text) { return translateText(key, text); };
    // Taken from the member, because the parameter was moved from in the initializer list.
    s.freeSpace = seams_.freeSpace;
    service_ = std::make_unique<BackupService>(db, dataFolder, databaseName, s);
    loadControls(service_->loadedSettings());
}

// The service commits as it goes.
TBackupForm::~TBackupForm() {
    // The service goes first, while the form's controls and ui_, to which it holds a pointer,
    // still exist.
    service_.reset();
    // The override cursor belongs to the application, not the form, and would stay an hourglass
    // after a form destroyed while busy.
    if (waitCursor_) QApplication::restoreOverrideCursor();
}

void TBackupForm::loadControls(const BackupSettings& s) {
    everytime->setChecked(s.everytime);
    everyday->setChecked(s.everyday);
    everyhour->setChecked(s.everyhour);
    hour->setText(s.hour);
    bool number = false;
    const int h = s.hour.toInt(&number);
    // Moving the arrows rewrites the edit through changed. With "100" stored, the position stops
    // at 24 and the edit reads "24" until the next line puts "100" back. Text that is no number
    // leaves the arrows where they were.
    if (number) everyhourBackup->setPosition(h);
    hour->setText(s.hour);  // the text shows the stored value even outside the arrows' range
    // The range comes before the position, which would otherwise be clamped to the old bounds.
    totalBackup->setRange(s.totalBackupMinimum, 127);
    totalBackup->setPosition(s.totalBackup);
    // Written directly because changed is silent when the position did not move. Unlike the hour,
    // this shows the clamped value: a stored 200 appears as 127.
    remainEdit->setText(QString::number(totalBackup->position()));
    path->setText(s.path);
    path2->setText(s.path2);
    backupTime->setTime(QTime::fromString(s.backupTime, "HH:mm"));
    backupPath->setChecked(s.backupPath);
    backupPath2->setChecked(s.backupPath2);
}

// The hour is read from the text and not from the arrows, so a stored value outside their range
// survives opening and closing the form. The minimum is handed back as it was loaded.
BackupSettings TBackupForm::settings() const {
    BackupSettings s;
    s.everytime = everytime->isChecked();
    s.everyday = everyday->isChecked();
    s.everyhour = everyhour->isChecked();
    s.hour = hour->text();
    s.totalBackup = totalBackup->position();
    s.totalBackupMinimum = totalBackup->minimum();
    s.path = path->text();
    s.path2 = path2->text();
    s.backupPath = backupPath->isChecked();
    s.backupPath2 = backupPath2->isChecked();
    s.backupTime = backupTime->time().toString("HH:mm");
    return s;
}

void TBackupForm::setBusy(bool busy, bool waitCursor) {
    busy_ = busy;
    // Disabling the two actions also disables their buttons and the keys F1 and Esc. busy_ covers
    // the other ways of closing, which done refuses.
    for (const char* name : {"helpAction", "NoAction"}) command(name)->setEnabled(!busy);
    backup->setEnabled(!busy);
    restore->setEnabled(!busy);
    sGroupBox1->setEnabled(!busy);
    // Qt stacks override cursors, so each one set needs exactly one restore. waitCursor_ remembers
    // ours: two busy calls in a row set it once, and ending a busy spell that had no wait cursor
    // restores nothing.
    if (busy && waitCursor && !waitCursor_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursor_ = true;
    } else if (!busy && waitCursor_) {
        QApplication::restoreOverrideCursor();
        waitCursor_ = false;
    }
}

// Passes what the controls show at this moment, so edits not yet stored already count for a manual
// backup; restoring works the same way.
void TBackupForm::backupClick() { service_->backupClick(settings()); }
void TBackupForm::restoreClick() { service_->restoreClick(settings()); }
void TBackupForm::helpActionExecute() { service_->helpActionExecute(); }
void TBackupForm::NoActionExecute() { closeForm(); }
void TBackupForm::runDailyBackup() { service_->runDailyBackup(); }
void TBackupForm::runExitBackup() { service_->runExitBackup(); }

void TBackupForm::chooseFolder(QLineEdit* target) {
    TFolderSelectForm dialog(this);
    // Cancelling leaves the path as it was. The folder is read while the dialog still exists.
    if (dialog.showModal() == mrOk) target->setText(captionOf(dialog.folder));
}

void TBackupForm::pathButtonClick() { chooseFolder(path); }
void TBackupForm::path2ButtonClick() { chooseFolder(path2); }

void TBackupForm::done(int result) {
    if (busy_) return;
    // Starts as false, so the form stays open if the guarded check does not get as far as giving
    // an answer.
    bool close = false;
    handlerGuard([&] { close = service_->formClose(settings()); });
    if (close) TSForm::done(result);
}

void runAutomaticBackup(QWidget* owner, orvex::orvexDatabase& db, const QString& dataFolder,
                        const QString& databaseName, bool exit, TBackupForm::Seams seams) {
    // The form lives on the stack: it is destroyed on return, before its owner, and Qt then takes
    // it off the owner's list of children.
    TBackupForm form(owner, db, dataFolder, databaseName, std::move(seams));
    if (exit) {
        form.runExitBackup();
    } else {
        form.runDailyBackup();
    }
}
