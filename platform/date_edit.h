// The date field of every form: "yyyy/MM/dd" with a drop-down calendar, typed as a bookkeeper types dates.
//
// Digits go into the section the cursor stands in (year, month or day): the first digit replaces the
// section's text, the following ones complete it, and a complete section (four year digits, a month or day
// that no further digit could extend) moves on to the next one. So "2025/04/05", "2025/4/5" and "20250405"
// typed from the year, whatever the field showed before, give 5 April 2025; so does a date typed over the
// whole text selected (Ctrl+A). A separator key ('/', '-', '.' or a blank) moves to the next section unless
// the digit before it already did; Left and Right move between the sections, Home and End go to the first
// and the last, Up and Down step the section's value. Tab and Shift+Tab leave the field for the next or
// previous control, as they leave any other field. A digit typed after a section was completed in place (the
// day, the last section) starts that section anew.
// GUI thread only; owned by its Qt parent.
#pragma once

#include <QDateEdit>

class DateEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit DateEdit(QWidget* parent = nullptr);

    // Room for the widest date of the format and the drop-down arrow beside it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    // A click into the text places the cursor anew: typing starts over where it lands.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab leaves the field: the sections are reached with the arrows and the separator keys.
    bool focusNextPrevChild(bool next) override;

private:
    void goToSection(int index);
    void forgetTyping();

    int typingSection_ = -1;  // the section digits are being typed into, -1 when none
    int typedDigits_ = 0;     // digits typed into it so far
    bool movedByDigit_ = false;  // the last key was a digit that completed its section and moved on
};
