// The account dialog: its layout, its checks and its keys.
#include "TAccForm.h"

#include <QKeyEvent>

#include "convert_error.h"
#include "dialogs.h"
#include "form_layout.h"

using namespace formlayout;

// Checks an account's code and name without touching a widget, and wraps those checks in a dialog.
// The base constructor runs the layout callback, after which the boxes are looked up by the names
// given there. F10 passes three texts to the check, which stops at the first broken rule and hands
// back a text key, a tail and the box to return to; without a refusal the dialog closes with OK.
std::optional<AccountEntryRules::Refusal> AccountEntryRules::check(const QString& code, const QString& parent,
                                                                   const QString& name) {
    try {
        parseInteger(code);
    } catch (const EConvertError&) {
        return Refusal{{"2", {}}, codeField};
    }
    const QString codeFirst = code.left(1), parentFirst = parent.left(1);
    // The comparison is of characters, not numbers: code 2101 under a parent text starting with 11
    // compares "2" with "1" and is refused. The tail then brings the digit and the closing quote,
    // since text "3" ends with an open one.
    if (codeFirst != parentFirst) return Refusal{{"3", parentFirst + "' 字."}, codeField};
    if (name.isEmpty()) return Refusal{{"4", {}}, nameField};
    return std::nullopt;
}

QString AccountEntryRules::defaultText(const QString& key) {
    if (key == "1") return "帳戶編號的長度必須是四.";
    if (key == "2") return "帳戶編號必須是數值.";
    if (key == "3") return "帳戶編號第一個數字必須是 '";
    if (key == "4") return "請輸入帳戶名稱.";
    return {};
}

TAccForm::TAccForm(QWidget* owner)
    : TSForm(owner, "TAccForm", "AccForm", [](TSForm& f) {
          f.setCaption("帳戶設定");
          f.setFixedSize(470, 330);
          useFormFont(f);
          QAction* yes =
              f.addCommand("YesAction", "儲存 F10", Qt::Key_F10, onForm(f, &TAccForm::YesActionExecute));
          QAction* no =
              f.addCommand("NoAction", "取消 Esc", Qt::Key_Escape, onForm(f, &TAccForm::NoActionExecute));
          const char* names[] = {"accCat", "parentAcc", "accCode", "searchKey", "accName"};
          const char* labels[] = {"帳戶總類 ", "母帳戶 ", "帳戶編號 ", "帳戶代碼 ", "帳戶名稱 "};
          for (int i = 0; i < 5; i++) {
              // Rows start at 24, 70, 116, 162 and 208; the last ends at 238, above the buttons at
              // 262.
              const int y = 24 + i * 46;
              label(f, &f, (QString("Label%1").arg(i + 1)).toLatin1().constData(), QRect(20, y, 110, 30),
                    labels[i], Qt::AlignRight | Qt::AlignVCenter);
              // Behaviour hangs on the order of names: reordering them would also move the
              // read-only flag of the first two rows and the upper-case validator of row 3.
              QLineEdit* e = edit(f, &f, names[i], QRect(136, y, 300, 30), i < 2);
              if (i == 3) e->setValidator(new UpperCase(e));
          }
          button(f, &f, "YesButton", QRect(100, 262, 130, 44), yes);
          button(f, &f, "NoButton", QRect(250, 262, 130, 44), no);
      }) {
    accCat = control<QLineEdit>("accCat");
    parentAcc = control<QLineEdit>("parentAcc");
    accCode = control<QLineEdit>("accCode");
    searchKey = control<QLineEdit>("searchKey");
    accName = control<QLineEdit>("accName");
    for (const char* key : {"1", "2", "3", "4"}) translateText(key, AccountEntryRules::defaultText(key));
    for (QLineEdit* e : {accCode, accName, searchKey}) e->installEventFilter(this);
    setActiveControl(accCode);
}

void TAccForm::YesActionExecute() {
    const auto refusal = AccountEntryRules::check(accCode->text(), parentAcc->text(), accName->text());
    if (!refusal) {
        setModalResult(mrOk);
        return;
    }
    const QString key = refusal->notice.key;
    showInfo(translateText(key, AccountEntryRules::defaultText(key)) + refusal->notice.tail, this);
    (refusal->focus == AccountEntryRules::codeField ? accCode : accName)->setFocus();
}

void TAccForm::NoActionExecute() {
    setModalResult(mrCancel);
}

bool TAccForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            focusNextChild();
            // True ends the key press here. The filter sits on three boxes, so Enter on a button
            // is not turned into a focus move.
            return true;
        }
    }
    return TSForm::eventFilter(watched, event);
}
