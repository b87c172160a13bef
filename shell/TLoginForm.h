// The login prompt of protected books and the dialog that sets, changes or removes the login password.
//
// TLoginForm only collects the typed text; start-up checks it (verifyLoginPassword) and shows it again after
// a wrong one. TPasswordForm checks what it can itself (the two new entries agree, the old password is right)
// and leaves the new password as typed in currentPassword; the main window stores its protected form.
// GUI thread only.
#pragma once

#include "TSForm.h"

#include <QString>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

// " 輸入密碼": Enter or "登入" closes with mrOk, Esc or "離開 Esc" with mrCancel.
class TLoginForm : public TSForm {
    Q_OBJECT
public:
    explicit TLoginForm(QWidget* owner);
    QLabel* label;
    QLineEdit* password;
    Button* login;
    Button* sBitBtn1;
    QCheckBox* savePassword;

    void loginClick();
    void cancelActionExecute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// " 更改密碼": the old password (only when one is set), the new one and its confirmation.
class TPasswordForm : public TSForm {
    Q_OBJECT
public:
    explicit TPasswordForm(QWidget* owner);
    QLabel* sStickyLabel1;
    QLabel* oldLabel;
    QLineEdit* oldPassword;
    QLabel* sStickyLabel3;
    QLineEdit* newPassword;
    QLabel* sStickyLabel4;
    QLineEdit* verifyPassword;
    Button* okButton;
    Button* NoButton;

    // The stored value (Config.password, 8-bit) before the dialog runs; after it closed with mrOk, the new
    // password as typed, in UTF-8.
    std::string currentPassword;

    void okButtonClick();
    void cancelActionExecute();

protected:
    void formShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool shifted_ = false;
};
