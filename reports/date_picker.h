// The date pickers of the reports: a date-only field that holds its day at a fixed time of day, 00:00 for a
// range's start and 23:59:59.999 for its end, so that a range covers whole days.
#pragma once

#include "date_edit.h"
#include "datetime.h"

class TSForm;

class DatePicker : public DateEdit {
    Q_OBJECT
public:
    // timeOfDay: "00:00" or "23:59".
    DatePicker(QWidget* parent, const char* timeOfDay);
    orvexTDateTime value() const;
    // Shows the date's day; its time of day is the picker's own.
    void setValue(const orvexTDateTime& date);

private:
    const char* timeOfDay_;
};

// A picker on `form` under `name`, registered as the form's date-time picker component.
DatePicker* makeDatePicker(TSForm& form, const char* name, const char* timeOfDay);
