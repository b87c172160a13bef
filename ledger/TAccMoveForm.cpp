// The move dialog's layout.
#include "TAccMoveForm.h"

#include "date_edit.h"
#include "form_layout.h"

using namespace formlayout;

// Lays out a fixed-size form that names a source account, offers a list of targets and shows a
// count and a closing date. The callback creates the controls while the base class is being
// constructed; the member pointers are set afterwards by looking up the same names, so a name must
// be changed in both places. The lists and figures are left for the caller to fill.
TAccMoveForm::TAccMoveForm(QWidget* owner)
    : TSForm(owner, "TAccMoveForm", "AccMoveForm", [](TSForm& f) {
          f.setCaption("帳戶移轉");
          f.setFixedSize(600, 300);
          useFormFont(f);
          // The style sheet's QDialog#AccMoveForm selector matches on this object name.
          f.setObjectName("AccMoveForm");
          f.setStyleSheet(
              "TAccMoveForm, QDialog#AccMoveForm { background-color: #008000; }"
              "QLabel { color: white; }"
              "QLineEdit[readOnly=\"true\"], QDateEdit:disabled { background-color: silver; color: black; }");
          QAction* yes =
              f.addCommand("YesAction", "轉移 F10", Qt::Key_F10, onForm(f, &TAccMoveForm::YesActionExecute));
          QAction* no =
              f.addCommand("NoAction", "取消 Esc", Qt::Key_Escape, onForm(f, &TAccMoveForm::NoActionExecute));
          auto* intro = makeComponent<WrappedLabel>(f, &f, "Label3", "TsLabel");
          setLabelAutoSize(intro, false);
          intro->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
          intro->setGeometry(20, 12, 560, 44);
          setCaptionOf(intro, "這功能會把一個帳戶的傳票移轉到另一個帳戶, 請選擇轉移的帳戶, 然後按 [轉移] 鈕:");
          label(f, &f, "Label1", QRect(20, 64, 130, 28), "由帳戶 ", Qt::AlignRight | Qt::AlignVCenter);
          edit(f, &f, "fromAcc", QRect(156, 64, 400, 28), true);
          label(f, &f, "Label2", QRect(20, 100, 130, 28), "轉移到帳戶 ", Qt::AlignRight | Qt::AlignVCenter);
          auto* to = makeComponent<QComboBox>(f, &f, "toAcc", "TsComboBox");
          to->setGeometry(156, 100, 400, 28);
          label(f, &f, "Label4", QRect(20, 136, 130, 28), "傳票總數 ", Qt::AlignRight | Qt::AlignVCenter);
          edit(f, &f, "amount", QRect(156, 136, 120, 28), true)->setText("0");
          // The date, its caption and the note are children of this panel, so hiding the panel
          // hides all three. Their positions count from its corner: y 4 in the panel is y 174 in
          // the form.
          auto* panel = makeComponent<Panel>(f, &f, "yearEndPanel", "TsPanel");
          panel->setGeometry(10, 170, 580, 62);
          label(f, panel, "Label5", QRect(10, 4, 130, 26), "上次結算日期 ",
                Qt::AlignRight | Qt::AlignVCenter);
          // A drop-down like every other date, shown but not changed here.
          auto* date = makeComponent<DateEdit>(f, panel, "yearEndDate", "TsDateEdit");
          date->setGeometry(146, 4, 150, 26);
          // Disabling also brings the silver background, through the QDateEdit:disabled rule; the
          // read-only edits get theirs through the readOnly property.
          date->setEnabled(false);
          auto* note = label(f, panel, "Label6", QRect(10, 32, 560, 26),
                             "註: 不只可以轉移結算前的傳票. 如果你想轉移結算前的傳票, 可以先取消上次結算.");
          // This is a copy of the label's font, so the new size takes effect only with the setFont
          // call.
          QFont small = note->font();
          small.setPixelSize(13);
          note->setFont(small);
          button(f, &f, "YesButton", QRect(156, 244, 130, 44), yes);
          button(f, &f, "NoButton", QRect(306, 244, 130, 44), no);
      }) {
    fromAcc = control<QLineEdit>("fromAcc");
    toAcc = control<QComboBox>("toAcc");
    amount = control<QLineEdit>("amount");
    yearEndPanel = control<Panel>("yearEndPanel");
    yearEndDate = control<QDateEdit>("yearEndDate");
    setActiveControl(toAcc);
}
