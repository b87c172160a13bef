// Small builders for the layouts of the chart forms: labels, buttons bound to actions and edits, each a
// registered component of the form under the class name of the control it stands for.
#pragma once

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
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

// A word-wrapped label that never breaks a line inside a bracketed word such as "[轉移]": what it draws has
// word joiners between the letters inside brackets, while its text (and so its caption) stays as given.
class WrappedLabel : public QLabel {
  public:
    explicit WrappedLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

    static QString shownText(const QString& text) {
        QString out;
        int depth = 0;
        for (qsizetype i = 0; i < text.size(); i++) {
            const QChar c = text[i];
            if (c == u']' && depth > 0) depth--;
            if (depth > 0 && text[i - 1] != u'[') out += QChar(0x2060);
            out += c;
            if (c == u'[') depth++;
        }
        return out;
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(contentsRect(), int(alignment()) | Qt::TextWordWrap, shownText(text()));
    }
};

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
