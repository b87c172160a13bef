// "帳戶移轉": the confirmation dialog of moving the voucher lines of one leaf account to another. The chart
// window fills it (the account, the other leaves, the number of lines, the latest closing) and performs the
// move on OK; the dialog only shows the facts and returns the choice.
// GUI thread only.
#pragma once

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>

#include "TSForm.h"

class TAccMoveForm : public TSForm {
    Q_OBJECT
  public:
    explicit TAccMoveForm(QWidget* owner);

    QLineEdit* fromAcc;   // the account whose lines move: code, blank, name
    QComboBox* toAcc;     // every other leaf, "code name", ascending
    QLineEdit* amount;    // the number of lines that move
    Panel* yearEndPanel;  // shown only when a closing exists
    QDateEdit* yearEndDate;

    void YesActionExecute() { setModalResult(mrOk); }     // F10
    void NoActionExecute() { setModalResult(mrCancel); }  // Esc
};
