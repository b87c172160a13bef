// The login and password dialogs.
#include "TLoginForm.h"

#include "dialogs.h"
#include "password_hash.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace {

// Builds a right-aligned caption that ends next to its edit. Auto-sizing goes off before the
// geometry is set, so that the given rectangle, not the text, decides the label's size.
QLabel* makeLabel(TSForm& f, const char* name, const char* cls, const QRect& geometry, const QString& text) {
    auto* label = makeComponent<QLabel>(f, &f, name, cls);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setLabelAutoSize(label, false);
    label->setGeometry(geometry);
    setCaptionOf(label, text);
    return label;
}

// Masking changes only what is drawn: text() still returns the typed characters, which the click
// handlers and the login prompt's caller read.
QLineEdit* makeMaskedEdit(TSForm& f, const char* name, const QRect& geometry) {
    auto* edit = makeComponent<QLineEdit>(f, &f, name, "TsMaskEdit");
    edit->setEchoMode(QLineEdit::Password);
    edit->setGeometry(geometry);
    return edit;
}

// Sets only the look; the click is connected later, in the form's constructor.
Button* makeButton(TSForm& f, const char* name, const QRect& geometry, const QString& caption) {
    auto* button = makeComponent<Button>(f, &f, name, "TsBitBtn");
    button->setGeometry(geometry);
    button->setText(caption);
    return button;
}

// Checks the type before the cast, because only a key event may be read as a QKeyEvent. Qt reports
// the main Enter key as Key_Return and the keypad one as Key_Enter, so both are accepted.
bool isEnter(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

// ---- TLoginForm ----

TLoginForm::TLoginForm(QWidget* owner)
    : TSForm(owner, "TLoginForm", "LoginForm", [](TSForm& f) {
          // This layout code runs before the constructor body, while the form's own pointers are
          // still unset. It therefore works through f and gives each control a name.
          f.setCaption(" 輸入密碼");
          f.setFixedSize(506, 240);
          useFormFont(f);
          f.addCommand("cancelAction", "取消 F12", Qt::Key_Escape,
                       onForm(f, &TLoginForm::cancelActionExecute));
          // Commands of the layout without behaviour.
          f.addCommand("saveAction", "完成 F4", Qt::Key_F4, [] {});
          f.addCommand("clearAction", "清除 F5", Qt::Key_F5, [] {});
          makeLabel(f, "label", "TsLabel", QRect(20, 62, 160, 30), "請輸入密碼  ");
          makeMaskedEdit(f, "password", QRect(190, 60, 260, 34));
          auto* save = makeComponent<QCheckBox>(f, &f, "savePassword", "TsCheckBox");
          save->setGeometry(190, 104, 200, 24);
          save->setText("儲存密碼 ");
          save->hide();
          makeButton(f, "login", QRect(110, 150, 130, 43), "登入");
          makeButton(f, "sBitBtn1", QRect(266, 150, 130, 43), "離開 Esc");
      }) {
    // Each lookup must use the exact name and type given in the layout code above.
    label = control<QLabel>("label");
    password = control<QLineEdit>("password");
    login = control<Button>("login");
    sBitBtn1 = control<Button>("sBitBtn1");
    savePassword = control<QCheckBox>("savePassword");
    // The generic parameter pack swallows the checked flag that clicked passes along.
    connect(login, &QPushButton::clicked, this, guarded([this](auto&&...) { loginClick(); }));
    connect(sBitBtn1, &QPushButton::clicked, this, guarded([this](auto&&...) { cancelActionExecute(); }));
    password->installEventFilter(this);
    // Each call places its second widget right after its first, so the pairs must run in chain
    // order.
    setTabOrder(password, login);
    setTabOrder(login, sBitBtn1);
    setActiveControl(password);
}

// Accepts whatever was typed, even nothing; judging the password is left to the caller.
void TLoginForm::loginClick() { setModalResult(mrOk); }

void TLoginForm::cancelActionExecute() { setModalResult(mrCancel); }

// Enter in the edit acts like the login button. Returning true consumes the key, so neither the
// edit nor the dialog handles it a second time.
bool TLoginForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == password && isEnter(event)) {
        handlerGuard([this] { loginClick(); });
        return true;
    }
    return TSForm::eventFilter(watched, event);
}

// ---- TPasswordForm ----

TPasswordForm::TPasswordForm(QWidget* owner)
    : TSForm(owner, "TPasswordForm", "PasswordForm", [](TSForm& f) {
          f.setCaption(" 更改密碼");
          f.setFixedSize(586, 342);
          useFormFont(f);
          f.addCommand("cancelAction", "取消 Esc", Qt::Key_Escape,
                       onForm(f, &TPasswordForm::cancelActionExecute));
          auto* title = makeComponent<QLabel>(f, &f, "sStickyLabel1", "TsLabel");
          title->setAlignment(Qt::AlignCenter);
          setLabelAutoSize(title, false);
          title->setGeometry(8, 16, 553, 40);
          QFont big = title->font();
          // Starting from the label's current font keeps its family; only size and weight change.
          big.setPixelSize(24);
          big.setBold(true);
          title->setFont(big);
          setCaptionOf(title, "更改密碼");
          makeLabel(f, "oldLabel", "TsStickyLabel", QRect(56, 80, 196, 34), "舊密碼  ");
          makeMaskedEdit(f, "oldPassword", QRect(256, 80, 250, 34));
          makeLabel(f, "sStickyLabel3", "TsStickyLabel", QRect(56, 128, 196, 34), "新密碼  ");
          makeMaskedEdit(f, "newPassword", QRect(256, 128, 250, 34));
          makeLabel(f, "sStickyLabel4", "TsStickyLabel", QRect(56, 176, 196, 34), "確認新密碼  ");
          makeMaskedEdit(f, "verifyPassword", QRect(256, 176, 250, 34));
          makeButton(f, "okButton", QRect(112, 237, 160, 43), "確定");
          makeButton(f, "NoButton", QRect(304, 237, 160, 43), "取消 Esc");
      }) {
    sStickyLabel1 = control<QLabel>("sStickyLabel1");
    oldLabel = control<QLabel>("oldLabel");
    oldPassword = control<QLineEdit>("oldPassword");
    sStickyLabel3 = control<QLabel>("sStickyLabel3");
    newPassword = control<QLineEdit>("newPassword");
    sStickyLabel4 = control<QLabel>("sStickyLabel4");
    verifyPassword = control<QLineEdit>("verifyPassword");
    okButton = control<Button>("okButton");
    NoButton = control<Button>("NoButton");
    connect(okButton, &QPushButton::clicked, this, guarded([this](auto&&...) { okButtonClick(); }));
    connect(NoButton, &QPushButton::clicked, this, guarded([this](auto&&...) { cancelActionExecute(); }));
    for (QLineEdit* e : {oldPassword, newPassword, verifyPassword}) e->installEventFilter(this);
    setTabOrder(oldPassword, newPassword);
    setTabOrder(newPassword, verifyPassword);
    setTabOrder(verifyPassword, okButton);
    setTabOrder(okButton, NoButton);
    // Empty means that no old password exists. The owner must assign the stored value after
    // construction and before showing, because formShow chooses the layout from it.
    currentPassword.clear();
}

void TPasswordForm::formShow() {
    const bool hasOld = !currentPassword.empty();
    oldLabel->setVisible(hasOld);
    oldPassword->setVisible(hasOld);
    if (hasOld || shifted_) return;
    // Without an old password the rest moves up into its place, the labels with their edits.
    shifted_ = true;
    // The moves are relative, so shifted_ must stop a second show from repeating them. 48 is the
    // distance between rows: the new password goes from 128 to 80, where the old one stood, its
    // confirmation from 176 to 128 and the buttons from 237 to 189.
    for (QWidget* w : std::initializer_list<QWidget*>{newPassword, sStickyLabel3, verifyPassword, sStickyLabel4,
                                                      okButton, NoButton})
        w->move(w->x(), w->y() - 48);
    setMinimumHeight(minimumHeight() - 48);
    // The form shrinks by the same row, from 342 to 294.
    setFixedHeight(height() - 48);
    newPassword->setFocus();
}

// A failed check shows its message and returns with the dialog open and currentPassword unchanged.
// Two empty new entries count as equal, so they pass and leave an empty password.
void TPasswordForm::okButtonClick() {
    if (newPassword->text() != verifyPassword->text()) {
        showInfo("兩個新密碼不相同.", this);
        return;
    }
    // Skipped when no password was set, as the old field is then hidden. The typed text goes
    // first, the stored value second.
    if (!currentPassword.empty() && !verifyLoginPassword(oldPassword->text(), currentPassword)) {
        showInfo("舊密碼錯誤.", this);
        return;
    }
    // Must follow the check above, which still needs the stored value that this line overwrites.
    currentPassword = newPassword->text().toStdString();
    setModalResult(mrOk);
}

// Leaves currentPassword holding the stored value, so the caller must look at the modal result
// before using it as a new password.
void TPasswordForm::cancelActionExecute() { setModalResult(mrCancel); }

// Enter walks through the fields and confirms on the last one; other keys and widgets go to the
// base class.
bool TPasswordForm::eventFilter(QObject* watched, QEvent* event) {
    if (isEnter(event)) {
        if (watched == oldPassword || watched == newPassword) {
            // Follows the tab order set in the constructor: old to new, new to confirmation.
            focusNextChild();
            return true;
        }
        if (watched == verifyPassword) {
            handlerGuard([this] { okButtonClick(); });
            return true;
        }
    }
    return TSForm::eventFilter(watched, event);
}
