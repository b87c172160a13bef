// The date field's keys: which section a digit goes into, and how the separators, arrows and Tab move.
#include "date_edit.h"

#include "VclForm.h"
#include "convert_error.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWheelEvent>

#include <algorithm>

namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char(' ');
}

// Whether the key runs a command of the window: an enabled action with it as a shortcut.
bool isCommandKey(const QWidget& window, const QKeyEvent& key) {
    const QKeySequence pressed(key.keyCombination());
    const QList<QAction*> actions = window.findChildren<QAction*>();
    return std::any_of(actions.begin(), actions.end(),
                       [&](const QAction* a) { return a->isEnabled() && a->shortcuts().contains(pressed); });
}

}  // namespace

DateEdit::DateEdit(QWidget* parent) : QDateEdit(parent) {
    setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    setCalendarPopup(true);
    lineEdit()->installEventFilter(this);
}

QSize DateEdit::sizeHint() const {
    const QSize hint = QDateEdit::sizeHint();
    // The widest date in the display format, with the edit's two-pixel margins, its cursor and its frame.
    const QString widest = QDate(2888, 8, 28).toString(displayFormat());
    const int text = fontMetrics().horizontalAdvance(widest) + 4 + 2 + 2 * lineEdit()->textMargins().left();
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = true;
    option.frame = true;
    const QSize needed =
        style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, hint.height()), this);
    return QSize(std::max(hint.width(), needed.width()), hint.height());
}

QDate DateEdit::shownDate() const {
    // One-digit months and days are what a section typed in part shows.
    return QDate::fromString(text(), QStringLiteral("yyyy/M/d"));
}

bool DateEdit::takeShownDate() {
    const QDate shown = shownDate();
    impossibleDay_.clear();
    if (shown.isValid()) {
        if (shown != date()) setDate(shown);
        taken_ = shown;
        return true;
    }
    const QString refused = text();
    endRun();
    setDate(taken_);
    lineEdit()->setText(taken_.toString(displayFormat()));
    const EConvertError error("'" + refused.toStdString() + "' is not a valid date", refused.toStdString(),
                              EConvertError::Kind::Date);
    QWidget* w = parentWidget();
    while (w && !qobject_cast<VclForm*>(w)) w = w->parentWidget();
    if (auto* form = qobject_cast<VclForm*>(w)) form->handlerGuard([&] { throw error; });
    else qWarning("%s", error.what());
    return false;
}

QValidator::State DateEdit::validate(QString& input, int& pos) const {
    // The day typed that its month does not have stays as typed: the text shows no date.
    if (!impossibleDay_.isEmpty() && input.endsWith(QLatin1Char('/') + impossibleDay_))
        return QValidator::Intermediate;
    return QDateEdit::validate(input, pos);
}

bool DateEdit::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const bool handled = QDateEdit::event(event);
        if (event->isAccepted()) return handled;  // a key of the text itself
        auto* key = static_cast<QKeyEvent*>(event);
        if (isCommandKey(*window(), *key) && !takeShownDate()) {
            event->accept();  // the key comes as a plain key press, which runs nothing
            return true;
        }
        return handled;
    }
    return QDateEdit::event(event);
}

void DateEdit::goToSection(int index) {
    forgetTyping();
    if (sectionCount() == 0) return;
    setSelectedSection(sectionAt(std::clamp(index, 0, sectionCount() - 1)));
}

void DateEdit::forgetTyping() {
    typingSection_ = -1;
    typedDigits_ = 0;
    movedByDigit_ = false;
}

void DateEdit::endRun() {
    forgetTyping();
    run_.clear();
}

void DateEdit::keyPressEvent(QKeyEvent* event) {
    const bool plain = !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    const QString text = event->text();
    const QChar typed = plain && text.size() == 1 ? text.at(0) : QChar();
    if (isDigit(typed) || (!typed.isNull() && isSeparator(typed))) {
        if (currentSectionIndex() >= 0) typeKey(typed);
        event->accept();
        return;
    }
    endRun();
    if (plain) {
        const int current = currentSectionIndex();
        switch (event->key()) {
        case Qt::Key_Left:
            goToSection(current - 1);
            event->accept();
            return;
        case Qt::Key_Right:
            goToSection(current + 1);
            event->accept();
            return;
        case Qt::Key_Home:
            goToSection(0);
            event->accept();
            return;
        case Qt::Key_End:
            goToSection(sectionCount() - 1);
            event->accept();
            return;
        default:
            break;
        }
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !takeShownDate()) {
        event->accept();
        return;
    }
    const bool step = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                      event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
    if (step && !takeShownDateToStep()) {
        event->accept();
        return;
    }
    QDateEdit::keyPressEvent(event);
}

void DateEdit::typeKey(QChar typed) {
    // Over the whole text selected (Ctrl+A), a date is typed anew from its first section.
    if (isDigit(typed) && lineEdit()->hasSelectedText() &&
        lineEdit()->selectedText().size() == lineEdit()->text().size()) {
        endRun();
        goToSection(0);
    }
    if (run_.isEmpty()) {
        runStartText_ = lineEdit()->text();
        runStartSection_ = currentSectionIndex();
    }
    // A whole date typed where the cursor stood in the month or the day: eight digits, or a four-digit year
    // and its separator. It is typed again from the year, over the text the field showed before it.
    const bool wholeDate = std::all_of(run_.begin(), run_.end(), isDigit) &&
                           ((run_.size() == 7 && isDigit(typed)) || (run_.size() == 4 && isSeparator(typed)));
    run_ += typed;
    if (runStartSection_ > 0 && wholeDate) {
        runStartSection_ = 0;
        impossibleDay_.clear();
        lineEdit()->setText(runStartText_);
        goToSection(0);
        for (const QChar c : run_) typeInSection(c);
        return;
    }
    typeInSection(typed);
}

void DateEdit::typeInSection(QChar typed) {
    const int current = currentSectionIndex();
    if (isSeparator(typed)) {
        // After a digit that completed its section the cursor already stands in the next one.
        if (movedByDigit_) movedByDigit_ = false;
        else goToSection(current + 1);
        typingSection_ = -1;
        typedDigits_ = 0;
        return;
    }
    const int digits = sectionAt(current) == YearSection ? 4 : 2;
    // Typing starts over in a section reached by any other key, and in one already typed full.
    if (typingSection_ != current || typedDigits_ >= digits) {
        if (!impossibleDay_.isEmpty()) {
            // A day typed anew over one its month does not have: the field shows its date again first.
            impossibleDay_.clear();
            lineEdit()->setText(date().toString(displayFormat()));
        }
        setSelectedSection(sectionAt(current));
        typingSection_ = current;
        typedDigits_ = 0;
    }
    ++typedDigits_;
    typedValue_ = (typedDigits_ == 1 ? 0 : typedValue_ * 10) + typed.digitValue();
    // A day its month does not have is shown as typed, never kept inside the month or cut to one digit:
    // the field then shows no date, and whatever reads it refuses the text.
    if (sectionAt(current) == DaySection && typedDigits_ == 2) {
        const QDate first(sectionText(YearSection).toInt(), sectionText(MonthSection).toInt(), 1);
        if (first.isValid() && typedValue_ > first.daysInMonth()) {
            const QString shown = lineEdit()->text();
            impossibleDay_ = QString::number(typedValue_);
            lineEdit()->setText(shown.left(shown.lastIndexOf(QLatin1Char('/')) + 1) + impossibleDay_);
            return;
        }
    }
    QKeyEvent key(QEvent::KeyPress, Qt::Key_0 + typed.digitValue(), Qt::NoModifier, QString(typed));
    QDateEdit::keyPressEvent(&key);
    movedByDigit_ = currentSectionIndex() != current;
    if (movedByDigit_) {
        typingSection_ = -1;
        typedDigits_ = 0;
    }
}

bool DateEdit::takeShownDateToStep() {
    endRun();
    const int section = currentSectionIndex();
    if (lineEdit()->text() == date().toString(displayFormat())) return true;
    if (!takeShownDate()) return false;
    if (section >= 0) setSelectedSection(sectionAt(section));
    return true;
}

void DateEdit::wheelEvent(QWheelEvent* event) {
    if (takeShownDateToStep()) QDateEdit::wheelEvent(event);
    else event->accept();
}

void DateEdit::focusInEvent(QFocusEvent* event) {
    endRun();
    taken_ = date();
    QDateEdit::focusInEvent(event);
    // Reached with Tab or Shift+Tab, the field is typed from its year, as a date is written.
    const Qt::FocusReason why = event->reason();
    if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason) goToSection(0);
}

void DateEdit::focusOutEvent(QFocusEvent* event) {
    // A pop-up (the calendar, the edit menu) or another window leaves the typing where it is.
    const Qt::FocusReason why = event->reason();
    if (why != Qt::PopupFocusReason && why != Qt::ActiveWindowFocusReason) takeShownDate();
    QDateEdit::focusOutEvent(event);
}

bool DateEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress) endRun();
    return QDateEdit::eventFilter(watched, event);
}

bool DateEdit::focusNextPrevChild(bool next) {
    return QWidget::focusNextPrevChild(next);
}
