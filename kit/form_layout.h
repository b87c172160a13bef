// Small builders for the layouts of the chart forms: labels, buttons bound to actions and edits, each a
// registered component of the form under the class name of the control it stands for.
#pragma once

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include "TSForm.h"

namespace formlayout {

using ::useFormFont;

inline QLabel* label(TSForm& f, QWidget* parent, const char* name, const QRect& geometry, const QString& text,
                     Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* l = makeComponent<QLabel>(f, parent, name, "TsLabel");
    l->setAlignment(alignment);
    setLabelAutoSize(l, false);  // keeps its box, so that it lines up with the control beside it
    l->setGeometry(geometry);
    setCaptionOf(l, text);
    return l;
}

// A caption set against the right edge of its box, in front of the field it names.
inline QLabel* captionLabel(TSForm& f, QWidget* parent, const char* name, const QRect& geometry,
                            const QString& text, Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter) {
    return label(f, parent, name, geometry, text, alignment);
}

// A button bound to `action`; without one (nullptr) the caller wires it up itself.
inline Button* button(TSForm& f, QWidget* parent, const char* name, const QRect& geometry, QAction* action) {
    auto* b = makeComponent<Button>(f, parent, name, "TsBitBtn");
    b->setGeometry(geometry);
    if (action != nullptr) b->setAction(action);
    return b;
}

inline QLineEdit* edit(TSForm& f, QWidget* parent, const char* name, const QRect& geometry,
                       bool readOnly = false) {
    auto* e = makeComponent<QLineEdit>(f, parent, name, "TsEdit");
    e->setGeometry(geometry);
    e->setReadOnly(readOnly);
    if (readOnly) e->setFocusPolicy(Qt::NoFocus);
    return e;
}

// Letters typed appear in upper case.
class UpperCase : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

}  // namespace formlayout
