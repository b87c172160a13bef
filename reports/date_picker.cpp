#include "date_picker.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "TSForm.h"

DatePicker::DatePicker(QWidget* parent, const char* timeOfDay) : QDateEdit(parent), timeOfDay_(timeOfDay) {
    setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    setCalendarPopup(true);
    setMinimumDate(QDate(1900, 1, 1));
}

QSize DatePicker::sizeHint() const {
    const QSize hint = QDateEdit::sizeHint();
    // The widest date in the display format, with the edit's two-pixel margins, its cursor and its frame.
    const QString widest = QDate(2888, 8, 28).toString(displayFormat());
    const int text = fontMetrics().horizontalAdvance(widest) + 4 + 2 + 2 * lineEdit()->textMargins().left();
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = true;
    option.frame = true;
    const QSize needed = style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, hint.height()), this);
    return QSize(std::max(hint.width(), needed.width()), hint.height());
}

orvexTDateTime DatePicker::value() const {
    const QDate d = date();
    orvexTDateTime v(d.year(), d.month(), d.day(), 0, 0, 0);
    v.setTime(timeOfDay_);
    return v;
}

void DatePicker::setValue(const orvexTDateTime& date) {
    const QDateTime dt = date.toDateTime();
    setDate(dt.date());
}

DatePicker* makeDatePicker(TSForm& form, const char* name, const char* timeOfDay) {
    auto* picker = new DatePicker(&form, timeOfDay);
    picker->setObjectName(name);
    form.registerComponent(picker, "TDateTimePicker");
    return picker;
}
