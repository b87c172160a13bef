// The shared dialogs: their forms as laid out, the functions that show them, and the scripted stand-in.
#include "dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeView>
#include <QValidator>

#include "modal_dialog.h"

namespace {

// Each dialog function at file scope passes its call to the service that dialogService() picks:
// the one this pointer names or, while it is null, the single FormDialogs object. FormDialogs
// builds a fresh form per call, fills it, runs it modally and turns the modal result into the
// return value. ScriptedDialogs shows nothing: it sets this pointer to itself for its lifetime,
// records each call and takes its answers from a queue. The forms build their widgets by name in a
// layout function given to TSForm, and their constructor bodies then fetch those widgets into
// members by the same names.
DialogService* installedService = nullptr;

// TSForm, below the dialogs, shows its own messages through its hooks; the dialogs fill them as soon as they
// are part of the program, before any form exists.
[[maybe_unused]] const bool formMessagesFilled = [] {
    // The hooks go through the file-scope functions rather than straight to the forms, so a
    // service installed later, such as ScriptedDialogs, receives these messages too.
    formMessageHooks().showInfo = [](const QString& message, QWidget* owner) { showInfo(message, owner); };
    formMessageHooks().showMessage = [](const QString& message, QWidget* owner) { showMessage(message, owner); };
    return true;
}();

// The caption of a single confirming button ("確定"), as the memo of the message dialog holds it.
const char* const kOkCaption = "確定";

QLabel* makeLabel(TSForm& f, QWidget* parent, const char* name, const char* cls, const QRect& geometry,
                  const QString& text, bool autoSize = true, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = makeComponent<QLabel>(f, parent, name, cls);
    label->setAlignment(alignment);
    setLabelAutoSize(label, autoSize);
    label->setGeometry(geometry);
    setCaptionOf(label, text);
    return label;
}

Button* makeButton(TSForm& f, QWidget* parent, const char* name, const char* cls, const QRect& geometry,
                   QAction* action) {
    auto* button = makeComponent<Button>(f, parent, name, cls);
    button->setGeometry(geometry);
    button->setAction(action);
    return button;
}

// Trimmed as the entry's check trims: blanks and control characters at both ends.
QString trimmed(const QString& s) {
    // The text kept is the half-open range b..e; "  ab " gives b = 2 and e = 4, hence "ab". The
    // second loop stops at b, so an all-blank text gives an empty one. Only codes up to 0x20 count
    // as blank: a full-width space (U+3000) is kept.
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20) ++b;
    while (e > b && s[e - 1].unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

// Letters typed into the entry appear in upper case.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // The line edit takes back the string changed here, which is how lower-case letters turn into
    // capitals. The result is Acceptable for every input, so no keystroke is refused.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

class FormDialogs : public DialogService {
public:
    void showInfo(const QString& message, QWidget* owner) override {
        HeapDialog<TYesNoForm> form(owner);
        setCaptionOf(form->msg, message);
        form->NoButton->hide();
        // The caption is the memo's text up to its first line break, or the whole text if it has
        // none.
        form->YesButton->setText(form->Memo1->toPlainText().section('\n', 0, 0));
        // With No hidden, the remaining button moves from x = 262 towards the middle: 170 wide at
        // 350, its centre is at 435 on a form 889 wide.
        form->YesButton->move(350, form->YesButton->y());
        // The modal result is ignored, so it makes no difference which command closes the form.
        form.showModal();
    }

    bool askYesNo(const QString& message, QWidget* owner, bool focusYes) override {
        HeapDialog<TYesNoForm> form(owner);
        setCaptionOf(form->msg, message);
        // A message of up to 49 UTF-16 units sits 8 pixels lower than the designed y of 32; from
        // 50 on it stays there.
        if (message.size() < 50) form->msg->move(form->msg->x(), 40);
        // The form's constructor has already given the focus to No, so this must come after it to
        // take effect.
        if (focusYes) form->setActiveControl(form->YesButton);
        // Only mrOk means yes; every other way of ending the dialog counts as no.
        return form.showModal() == mrOk;
    }

    bool askInput(const QString& prompt, QString& text, QWidget* owner, bool allowEmpty) override {
        HeapDialog<TInputForm> form(owner);
        setCaptionOf(form->msg, prompt);
        // The incoming text doubles as a mode switch: exactly "UpperCase" or "Password" selects a
        // special entry that starts empty, and any other value is shown as the text to edit. After
        // a cancel the caller therefore still holds "UpperCase", whereas "Password" has been
        // cleared.
        if (text == QLatin1String("UpperCase")) {
            // A line edit does not take ownership of its validator; the parent given here frees it
            // along with the entry.
            form->inputText->setValidator(new UpperCaseValidator(form->inputText));
        } else if (text == QLatin1String("Password")) {
            form->inputText->setEchoMode(QLineEdit::Password);
            // The style property takes a Unicode value: 42 draws an asterisk for each character
            // typed.
            form->inputText->setStyleSheet("lineedit-password-character: 42");
            text.clear();
        } else {
            form->inputText->setText(text);
        }
        form->allowEmpty = allowEmpty;
        // The form can be destroyed while its modal loop runs, so alive() is asked after showModal
        // and before inputText is touched. On this path nothing more is written to text.
        if (form.showModal() != mrOk || !form.alive()) return false;
        text = form->inputText->text();
        return true;
    }

    bool confirmWarning(const QString& message, QWidget* owner, bool showYesButton) override {
        HeapDialog<TWarningForm> form(owner);
        form->setMessage(message);
        // This has to happen before showModal: formShow looks at whether the button is hidden to
        // choose the caption of the other one.
        if (showYesButton) form->YesButton->show();
        return form.showModal() == mrOk;
    }

    void showMessage(const QString& message, QWidget* owner) override {
        // If the owner is destroyed while the box is open, it takes the box with it. The QPointer
        // then becomes null, and the delete at the end does nothing instead of freeing the box
        // twice.
        QPointer<QMessageBox> box =
            new QMessageBox(QMessageBox::NoIcon, QApplication::applicationName(), message, QMessageBox::NoButton, owner);
        // The kit's own button, so the box reads like the program's dialogs whatever Qt's language.
        auto* ok = new Button(box);
        ok->setObjectName("OkButton");
        ok->setText(QString::fromUtf8(kOkCaption));
        // A message box that has no button when shown adds a standard OK of its own; adding this
        // one first prevents that.
        box->addButton(ok, QMessageBox::AcceptRole);
        // The box then has a defined way out for Esc and the window's close button: both count as
        // pressing this button.
        box->setEscapeButton(ok);
        box->setDefaultButton(ok);
        execModal(*box);
        delete box.data();
    }
};

}  // namespace

DialogService& formDialogs() {
    // Built on the first call and shared from then on; it can be shared because FormDialogs has no
    // data members.
    static FormDialogs dialogs;
    return dialogs;
}

DialogService& dialogService() { return installedService ? *installedService : formDialogs(); }
// The pointer is stored without ownership, so the service must live as long as it is installed.
// Null brings the real forms back.
void setDialogService(DialogService* service) { installedService = service; }

void showInfo(const QString& message, QWidget* owner) { dialogService().showInfo(message, owner); }
bool askYesNo(const QString& message, QWidget* owner, bool focusYes) {
    return dialogService().askYesNo(message, owner, focusYes);
}
bool askInput(const QString& prompt, QString& text, QWidget* owner, bool allowEmpty) {
    return dialogService().askInput(prompt, text, owner, allowEmpty);
}
bool confirmWarning(const QString& message, QWidget* owner, bool showYesButton) {
    return dialogService().confirmWarning(message, owner, showYesButton);
}
void showMessage(const QString& message, QWidget* owner) { dialogService().showMessage(message, owner); }

// ---- ScriptedDialogs ----

ScriptedDialogs::ScriptedDialogs() : previous_(installedService) { installedService = this; }
// Nested instances must end in reverse order of creation: with B created inside A, B's end
// reinstates A, and A's end reinstates whatever was there before both.
ScriptedDialogs::~ScriptedDialogs() { installedService = previous_; }

// An empty queue does not stop the caller: it is answered with no, and the unanswered counter
// tells a test that it scripted too few answers.
ScriptedDialogs::Answer ScriptedDialogs::next() {
    if (answers_.empty()) {
        ++unanswered;
        return {false, false, {}};
    }
    // Copied before the pop, which destroys the element that front() refers to.
    Answer a = answers_.front();
    answers_.pop_front();
    return a;
}

void ScriptedDialogs::record(const char* kind, const QString& message, QWidget* owner, const QString& text,
                             bool flag) {
    QString ownerClass;
    // The cast gives null for a null owner and for a widget that is not a VclForm; the class name
    // is then recorded as empty.
    if (auto* form = qobject_cast<VclForm*>(owner)) ownerClass = form->className();
    calls.push_back({QString::fromLatin1(kind), message, text, ownerClass, flag});
}

// The messages come back in the order of the calls, and the kind must match the recorded function
// name exactly, case included.
std::vector<QString> ScriptedDialogs::messagesOf(const char* kind) const {
    std::vector<QString> out;
    for (const Call& c : calls)
        if (c.kind == QLatin1String(kind)) out.push_back(c.message);
    return out;
}

// Neither this nor showMessage takes an answer from the queue, so a script lists answers only for
// the calls that return a result.
void ScriptedDialogs::showInfo(const QString& message, QWidget* owner) { record("showInfo", message, owner); }
void ScriptedDialogs::showMessage(const QString& message, QWidget* owner) { record("showMessage", message, owner); }

bool ScriptedDialogs::askYesNo(const QString& message, QWidget* owner, bool focusYes) {
    record("askYesNo", message, owner, {}, focusYes);
    return next().yes;
}

bool ScriptedDialogs::askInput(const QString& prompt, QString& text, QWidget* owner, bool allowEmpty) {
    // Recorded before the text is changed, so the call keeps the value passed in, including a mode
    // word such as "Password".
    record("askInput", prompt, owner, text, allowEmpty);
    Answer a = next();
    // Done before the answer is looked at, as in FormDialogs, so a refused password prompt also
    // leaves the text empty.
    if (text == QLatin1String("Password")) text.clear();
    if (!a.yes) return false;
    // A yes without a text leaves the caller's value in place. A scripted text is handed over as
    // it is, neither upper-cased nor checked against allowEmpty.
    if (a.hasText) text = a.text;
    return true;
}

bool ScriptedDialogs::confirmWarning(const QString& message, QWidget* owner, bool showYesButton) {
    record("confirmWarning", message, owner, {}, showYesButton);
    return next().yes;
}

// ---- TYesNoForm ----

TYesNoForm::TYesNoForm(QWidget* owner)
    : TSForm(owner, "TYesNoForm", "YesNoForm", [](TSForm& f) {
          f.setCaption("信息");
          f.setFixedSize(889, 254);
          useFormFont(f);
          QAction* yes = f.addCommand("YesAction", "是 F4 (&Y)", Qt::Key_F4, [&f] { f.setModalResult(mrOk); });
          // Binds the bare Y key, without Alt, to the same result as F4. Action2 does this for N;
          // neither has a button.
          f.addCommand("Action1", "Action1", Qt::Key_Y, [&f] { f.setModalResult(mrOk); });
          QAction* no = f.addCommand("NoAction", "否 Esc (&N)", Qt::Key_Escape, [&f] { f.setModalResult(mrNo); });
          f.addCommand("Action2", "Action2", Qt::Key_N, [&f] { f.setModalResult(mrNo); });
          auto* msg = makeLabel(f, &f, "msg", "TsLabel", QRect(30, 32, 811, 145), "", false, Qt::AlignCenter);
          msg->setWordWrap(true);
          auto* yesButton = makeButton(f, &f, "YesButton", "TsBitBtn", QRect(262, 170, 170, 50), yes);
          auto* noButton = makeButton(f, &f, "NoButton", "TsBitBtn", QRect(456, 170, 170, 50), no);
          // The No button comes first in tab order: it has the focus, and Enter answers No.
          QWidget::setTabOrder(noButton, yesButton);
          f.setActiveControl(noButton);
          // This memo is never shown; it only stores the caption that showInfo puts on its single
          // button.
          auto* memo = makeComponent<QPlainTextEdit>(f, &f, "Memo1", "TsMemo");
          memo->setPlainText(QString::fromUtf8(kOkCaption));
          memo->hide();
      }) {
    // The layout function has only a TSForm reference and cannot set these members, so they are
    // looked up here once it has run. A name changed there must be changed here too.
    msg = control<QLabel>("msg");
    YesButton = control<Button>("YesButton");
    NoButton = control<Button>("NoButton");
    Memo1 = control<QPlainTextEdit>("Memo1");
}

// ---- TWarningForm ----

TWarningForm::TWarningForm(QWidget* owner)
    : TSForm(owner, "TWarningForm", "WarningForm", [](TSForm& f) {
          f.setCaption("警告信息");
          f.setFixedSize(827, 472);
          useFormFont(f);
          QAction* yes = f.addCommand("YesAction", "是, 確定 F4", Qt::Key_F4, [&f] { f.setModalResult(mrOk); });
          QAction* no = f.addCommand("noAction", "不是, 取消 Esc", Qt::Key_Escape, [&f] { f.setModalResult(mrCancel); });
          auto* panel = makeComponent<Panel>(f, &f, "sPanel1", "TsPanel");
          panel->setGeometry(0, 0, 827, 472);
          panel->setAutoFillBackground(true);
          // The selector names this one panel, so the red does not spread to the controls inside
          // it.
          panel->setStyleSheet("Panel#sPanel1 { background-color: #d00000; }");
          auto* msg = makeComponent<QTextEdit>(f, panel, "msg", "TsMemo");
          msg->setGeometry(16, 16, 777, 305);
          msg->setReadOnly(true);
          // Keeps the keyboard focus off the message, leaving it to the buttons.
          msg->setFocusPolicy(Qt::NoFocus);
          msg->setStyleSheet("QTextEdit { background-color: #ffff00; color: black; }");
          auto* yesButton = makeButton(f, panel, "YesButton", "TsBitBtn", QRect(416, 347, 173, 50), yes);
          // Hidden by default, so a warning can only be dismissed by button unless confirmWarning
          // shows this one.
          yesButton->hide();
          makeButton(f, panel, "NoButton", "TsBitBtn", QRect(596, 347, 189, 50), no);
          // Never shown: it holds the caption that formShow gives to the No button.
          auto* label = makeLabel(f, panel, "sLabel1", "TsLabel", QRect(16, 420, 100, 20), "關閉 Esc");
          label->hide();
          // A widget with a style sheet takes its font from the style sheet, not from its parent: the
          // dialog's font is handed to every control of the red panel explicitly.
          for (QWidget* w : panel->findChildren<QWidget*>()) w->setFont(f.font());
          panel->setFont(f.font());
      }) {
    sPanel1 = control<Panel>("sPanel1");
    msg = control<QTextEdit>("msg");
    YesButton = control<Button>("YesButton");
    NoButton = control<Button>("NoButton");
    sLabel1 = control<QLabel>("sLabel1");
}

// The order matters, because setPlainText replaces the whole content. Alignment belongs to each
// text block and every line of the message is a block of its own, so the whole document is
// selected. Merging changes the alignment and leaves other block properties alone.
void TWarningForm::setMessage(const QString& text) {
    msg->setPlainText(text);
    QTextCursor all(msg->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    all.mergeBlockFormat(centred);
}

void TWarningForm::formShow() {
    QApplication::beep();
    // isHidden reports whether the button itself was hidden, while isVisible would also depend on
    // its parents being shown. With no Yes on offer there is nothing to refuse, so the button
    // reads "關閉 Esc" instead of "不是, 取消 Esc".
    if (YesButton->isHidden()) NoButton->setText(sLabel1->text());
}

// ---- TInputForm ----

TInputForm::TInputForm(QWidget* owner)
    : TSForm(owner, "TInputForm", "InputForm", [](TSForm& f) {
          f.setCaption("輸入字串");
          f.setFixedSize(596, 250);
          useFormFont(f);
          // The shortcut is F4 although the caption names Enter; Enter is handled in eventFilter.
          QAction* yes =
              f.addCommand("YesAction", "確定 Enter", Qt::Key_F4, onForm(f, &TInputForm::YesActionExecute));
          QAction* no =
              f.addCommand("NoAction", "取消 Esc", Qt::Key_Escape, onForm(f, &TInputForm::NoActionExecute));
          auto* msg = makeLabel(f, &f, "msg", "TsLabel", QRect(0, 10, 580, 51), "請輸入", false, Qt::AlignCenter);
          msg->setWordWrap(true);
          auto* input = makeComponent<QLineEdit>(f, &f, "inputText", "TsEdit");
          input->setGeometry(40, 72, 500, 34);
          makeButton(f, &f, "YesButton", "TsBitBtn", QRect(134, 134, 140, 43), yes);
          makeButton(f, &f, "NoButton", "TsBitBtn", QRect(304, 134, 140, 43), no);
      }) {
    msg = control<QLabel>("msg");
    inputText = control<QLineEdit>("inputText");
    YesButton = control<Button>("YesButton");
    NoButton = control<Button>("NoButton");
    // Both the entry and the Yes button are watched, so Enter follows the same rule whichever of
    // them has the focus.
    inputText->installEventFilter(this);
    YesButton->installEventFilter(this);
}

void TInputForm::YesActionExecute() {
    // A refused blank entry gives no message; the form just stays open. Trimming serves this test
    // only: askInput returns the text with its blanks.
    if (!allowEmpty && trimmed(inputText->text()).isEmpty()) return;
    setModalResult(mrOk);
}

void TInputForm::NoActionExecute() { setModalResult(mrCancel); }

bool TInputForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == inputText || watched == YesButton)) {
        auto* ke = static_cast<QKeyEvent*>(event);
        // Key_Return is the main Enter key and Key_Enter the one on the number pad. With
        // allowEmpty set, a blank entry can still be accepted through YesAction.
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            // Enter accepts a non-blank entry only, whatever allowEmpty says.
            handlerGuard([this] {
                if (!trimmed(inputText->text()).isEmpty()) setModalResult(mrOk);
            });
            // The key is consumed even when the entry is blank; otherwise it would travel on to
            // the watched widget.
            return true;
        }
    }
    return TSForm::eventFilter(watched, event);
}

// ---- TFolderSelectForm ----

namespace {
// The caption column ends at 68; the drive list starts 4 pixels after it.
constexpr int kCaptionEdge = 68;
// With the designed column edge, 68 + 4 = 72, the x at which the drive list and the tree are laid
// out, so fitLayout moves nothing unless a caption is wider.
constexpr int kFieldGap = 4;
}  // namespace

TFolderSelectForm::TFolderSelectForm(QWidget* owner)
    : TSForm(owner, "TFolderSelectForm", "FolderSelectForm", [](TSForm& f) {
          f.setCaption("資料");
          f.resize(800, 600);
          useFormFont(f);
          QAction* save = f.addCommand("saveAction", "確定 F4", Qt::Key_F4, [&f] { f.setModalResult(mrOk); });
          QAction* exit = f.addCommand("exitAction", "取消 Esc", Qt::Key_Escape, [&f] { f.setModalResult(mrCancel); });
          f.addCommand("helpAction", "說明 F1", Qt::Key_F1, [] {});
          auto* drives = makeComponent<QComboBox>(f, &f, "DriveComboBox1", "TDriveComboBox");
          drives->setGeometry(72, 16, 249, 26);
          for (const QFileInfo& drive : QDir::drives()) drives->addItem(drive.absoluteFilePath());
          auto* tree = makeComponent<QTreeView>(f, &f, "DirectoryListBox1", "TDirectoryListBox");
          tree->setGeometry(72, 48, 697, 417);
          // A fixed box that shows the path shortened at its left end; designed empty, so no workbook keeps
          // the path of whoever opened the form first.
          auto* path = makeComponent<ElidedLabel>(f, &f, "folder", "TsLabel");
          setLabelAutoSize(path, false);
          path->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
          path->setGeometry(80, 472, 697, 22);
          makeLabel(f, &f, "Label39", "TsLabel", QRect(8, 18, 60, 22), "磁碟:");
          makeLabel(f, &f, "Label10", "TsLabel", QRect(8, 50, 60, 22), "資料夾:");
          makeLabel(f, &f, "Label2", "TsLabel", QRect(8, 472, 60, 22), "選擇:");
          auto* panel = makeComponent<Panel>(f, &f, "actionPanel", "TsPanel");
          panel->setGeometry(0, 510, 800, 90);
          // The buttons are 80 wide at a pitch of 88: they start at 624 and 712, leaving 8 pixels
          // between them and 8 at the right edge of the 800-wide panel.
          makeButton(f, panel, "XiButton2", "TXiButton", QRect(800 - 2 * 88, 15, 80, 59), save);
          makeButton(f, panel, "XiButton1", "TXiButton", QRect(800 - 88, 15, 80, 59), exit);
      }) {
    DriveComboBox1 = control<QComboBox>("DriveComboBox1");
    DirectoryListBox1 = control<QTreeView>("DirectoryListBox1");
    folder = control<ElidedLabel>("folder");

    folders_ = new QFileSystemModel(this);
    // Folders and drives only: files are left out, as are the "." and ".." entries.
    folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    folders_->setRootPath(DriveComboBox1->currentText());
    DirectoryListBox1->setModel(folders_);
    // setRootPath only tells the model what to load and watch; the view needs its own root index,
    // which is valid for it only after setModel.
    DirectoryListBox1->setRootIndex(folders_->index(DriveComboBox1->currentText()));
    DirectoryListBox1->setHeaderHidden(true);
    // Column 0 holds the name; the model's further columns, such as size and type, are hidden.
    for (int c = 1; c < folders_->columnCount(); ++c) DirectoryListBox1->hideColumn(c);

    // Connected after setModel, because that call gives the view a new selection model and a
    // connection to the earlier one would report nothing.
    connect(DirectoryListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            guarded([this](const QModelIndex& current, const QModelIndex&) {
                if (current.isValid()) setCaptionOf(folder, folders_->filePath(current));
            }));
    // The tree fills in the background; the selected folder is brought into view as its parents load.
    connect(folders_, &QFileSystemModel::directoryLoaded, this, guarded([this](const QString&) {
                if (DirectoryListBox1->currentIndex().isValid()) DirectoryListBox1->scrollTo(DirectoryListBox1->currentIndex());
            }));
    // Connected after the drives were added: the first item added becomes the current one and
    // would otherwise already trigger this.
    connect(DriveComboBox1, &QComboBox::currentTextChanged, this, guarded([this](const QString& drive) {
                DirectoryListBox1->setRootIndex(folders_->index(drive));
                selectFolder(drive);
            }));
    selectFolder(QDir::currentPath());
}

void TFolderSelectForm::fitLayout() {
    // The captions "磁碟:", "資料夾:" and "選擇:" form a column, right-aligned at one edge; the drive list,
    // the folder tree and the chosen path start after the widest of them.
    QLabel* captions[] = {control<QLabel>("Label39"), control<QLabel>("Label10"), control<QLabel>("Label2")};
    QWidget* fields[] = {DriveComboBox1, DirectoryListBox1, folder};
    int widest = 0;
    for (QLabel* l : captions) widest = std::max(widest, l->width());
    // The edge never moves left of 68. A caption 60 wide then starts at 68 - 60 = 8, its designed
    // place.
    const int edge = std::max(kCaptionEdge, widest);
    for (QLabel* l : captions) l->move(edge - l->width(), l->y());
    // Measured from where the drive list stands now, so a repeated call does not shift twice. With
    // a widest caption of 90 the shift is 90 + 4 - 72 = 22; the list then stands at 94, and the
    // next call gives 0.
    const int shift = std::max(0, edge + kFieldGap - DriveComboBox1->x());
    if (shift > 0) {
        for (QWidget* w : fields) w->move(w->x() + shift, w->y());
        QWidget* panel = control<Panel>("actionPanel");
        // The form and its button panel grow by the same amount as the fields move, so the tree
        // keeps its width and its distance from the right edge.
        const int wider = width() + shift;
        resize(wider, height());
        panel->resize(wider, panel->height());
        for (const char* name : {"XiButton2", "XiButton1"}) {
            QWidget* b = control<Button>(name);
            b->move(b->x() + shift, b->y());
        }
    }
    fitCaptions(*this);
}

void TFolderSelectForm::selectFolder(const QString& path) {
    const QModelIndex index = folders_->index(path);
    // A path the model cannot resolve leaves both the selection and the displayed path as they
    // were.
    if (!index.isValid()) return;
    DirectoryListBox1->setCurrentIndex(index);
    DirectoryListBox1->expand(index);
    DirectoryListBox1->scrollTo(index);
    // Set here as well as in the currentChanged handler, since that signal does not come when the
    // folder is already the current one.
    setCaptionOf(folder, folders_->filePath(index));
}
