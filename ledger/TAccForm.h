// "帳戶設定": the dialog in which one account of the chart is added or edited. The chart window fills the
// category and the parent, proposes or shows the code, and stores what the dialog holds after an OK. The
// dialog checks only the form of the code and that a name is given (AccountEntryRules); whether the code
// is free, and where the account goes, is the chart's business.
// GUI thread only.
#pragma once

#include <QLineEdit>
#include <optional>

#include "chart_service.h"
#include "TSForm.h"

// The checks of the dialog, without widgets.
class AccountEntryRules {
  public:
    enum Field { codeField, nameField };
    struct Refusal {
        Notice notice;  // a key of the dialog's table ("2", "3", "4") and its tail
        Field focus;
    };
    // In order: the code must be a whole number (int4, the platform's integer reading) ("2"); its first
    // character must be the parent box's first character ("3", naming that character); the name must not be
    // empty ("4").
    static std::optional<Refusal> check(const QString& code, const QString& parent, const QString& name);
    static QString defaultText(const QString& key);
};

class TAccForm : public TSForm {
    Q_OBJECT
  public:
    explicit TAccForm(QWidget* owner);

    QLineEdit* accCat;     // the category name, read-only
    QLineEdit* parentAcc;  // the parent's tree text, read-only
    QLineEdit* accCode;
    QLineEdit* searchKey;  // turned to upper case while typing
    QLineEdit* accName;

    // F10: checks and closes with OK; a refusal shows its message and puts the focus back.
    void YesActionExecute();
    // Esc: closes with Cancel.
    void NoActionExecute();

  protected:
    // accCodeKeyPress: Enter in the code, name or search key box moves the focus on and is swallowed.
    bool eventFilter(QObject* watched, QEvent* event) override;
};
