// The date field of every form: "yyyy/MM/dd" with a drop-down calendar, typed as a bookkeeper types dates.
//
// Digits go into the section the cursor stands in (year, month or day): the first digit replaces the
// section's text, the following ones complete it, and a complete section (four year digits, a month or day
// that no further digit could extend) moves on to the next one. So "2025/04/05", "2025/4/5" and "20250405"
// typed from the year, whatever the field showed before, give 5 April 2025; so does a date typed over the
// whole text selected (Ctrl+A). A whole date typed where the cursor stands in the month or the day (eight
// digits, or a four-digit year and its separator) is taken whole too: it is typed again from the year over
// what the field showed before. A separator key ('/', '-', '.' or a blank) moves to the next section unless
// the digit before it already did; Left and Right move between the sections, Home and End go to the first
// and the last, Up and Down (and the wheel) step the section's value from the date the field shows. Tab and
// Shift+Tab leave the field for the next or previous control, as they leave any other field, and entering
// the field with either puts the cursor on the year. A digit typed after a section was completed in place
// (the day, the last section) starts that section anew.
//
// The field's date is the date it shows. A section typed only in part ("2025/04/3") is taken as it stands
// before anything reads the field: a command key of the window (F4 and the like), Enter, a step, or leaving
// the field.
// A text that shows no date (an impossible day such as "2025/02/29", an empty section) is never rolled over
// to another date: the reader does not run, the field shows again the date it held before, and the form's
// handler guard shows the conversion error of kind Date, quoting the text (the form words it in its own
// language).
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

    // The date the text shows, read strictly as year/month/day; invalid when the text shows no date.
    QDate shownDate() const;
    // Makes the shown date the field's date. When the text shows no date: shows again the date the field
    // held before it was typed over, reports the text through the form's handler guard and returns false.
    bool takeShownDate();

protected:
    // A command key of the window first takes the shown date; a text that is no date keeps the key.
    bool event(QEvent* event) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // A click into the text places the cursor anew: typing starts over where it lands.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab leaves the field: the sections are reached with the arrows and the separator keys.
    bool focusNextPrevChild(bool next) override;

private:
    void goToSection(int index);
    // Forgets the digits typed into the current section; endRun also forgets the keys typed since the last
    // other key, the click or the focus.
    void forgetTyping();
    void endRun();
    // A digit or separator typed: into its section, or, when it completes a whole date typed from the month
    // or the day, the whole run again from the year.
    void typeKey(QChar typed);
    void typeInSection(QChar typed);
    // Before a step (Up, Down, Page Up, Page Down, the wheel): the shown date taken, the cursor kept in its
    // section. False when the text shows no date, which takeShownDate has then refused.
    bool takeShownDateToStep();

    int typingSection_ = -1;  // the section digits are being typed into, -1 when none
    int typedDigits_ = 0;     // digits typed into it so far
    int typedValue_ = 0;      // the number they make
    QString impossibleDay_;   // a day typed that its month does not have, shown as typed until taken
    QDate taken_;             // the date the field held when the focus came in, or last taken since
    bool movedByDigit_ = false;  // the last key was a digit that completed its section and moved on
    QString run_;                // the digits and separators typed since the last other key
    QString runStartText_;       // the text when the run began
    int runStartSection_ = -1;   // the section the run began in
};
