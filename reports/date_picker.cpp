/*
 * Only the day lives in the widget: setting a value drops its time, and reading one adds the
 * picker's fixed time.
 */
#include "date_picker.h"

#include "TSForm.h"

// Only the pointer is kept, so the text must outlive the picker, as a literal does.
DatePicker::DatePicker(QWidget* parent, const char* timeOfDay) : DateEdit(parent), timeOfDay_(timeOfDay) {
    setMinimumDate(QDate(1900, 1, 1));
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
    // The form, as Qt parent, deletes the picker.
    auto* picker = new DatePicker(&form, timeOfDay);
    picker->setObjectName(name);
    form.registerComponent(picker, "TDateTimePicker");
    return picker;
}
