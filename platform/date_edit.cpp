// The date field's keys: which section a digit goes into, and how the separators, arrows and Tab move.
#include "date_edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace {

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char(' ');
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

void DateEdit::keyPressEvent(QKeyEvent* event) {
    const bool plain = !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    int current = currentSectionIndex();
    if (plain) {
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
    const QString text = event->text();
    const QChar typed = plain && text.size() == 1 ? text.at(0) : QChar();
    if (typed >= QLatin1Char('0') && typed <= QLatin1Char('9') && current >= 0) {
        // Over the whole text selected (Ctrl+A), a date is typed anew from its first section.
        if (lineEdit()->hasSelectedText() && lineEdit()->selectedText().size() == lineEdit()->text().size()) {
            forgetTyping();
            goToSection(0);
            current = currentSectionIndex();
        }
        const int digits = sectionAt(current) == YearSection ? 4 : 2;
        // Typing starts over in a section reached by any other key, and in one already typed full.
        if (typingSection_ != current || typedDigits_ >= digits) {
            setSelectedSection(sectionAt(current));
            typingSection_ = current;
            typedDigits_ = 0;
        }
        ++typedDigits_;
        QDateEdit::keyPressEvent(event);
        movedByDigit_ = currentSectionIndex() != current;
        if (movedByDigit_) {
            typingSection_ = -1;
            typedDigits_ = 0;
        }
        return;
    }
    if (!typed.isNull() && isSeparator(typed)) {
        // After a digit that completed its section the cursor already stands in the next one.
        if (movedByDigit_) movedByDigit_ = false;
        else goToSection(current + 1);
        typingSection_ = -1;
        typedDigits_ = 0;
        event->accept();
        return;
    }
    forgetTyping();
    QDateEdit::keyPressEvent(event);
}

void DateEdit::focusInEvent(QFocusEvent* event) {
    forgetTyping();
    QDateEdit::focusInEvent(event);
}

bool DateEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress) forgetTyping();
    return QDateEdit::eventFilter(watched, event);
}

bool DateEdit::focusNextPrevChild(bool next) {
    return QWidget::focusNextPrevChild(next);
}
