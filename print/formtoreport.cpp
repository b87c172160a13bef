// Form-to-report conversion.
#include "formtoreport.h"

#include "VclForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>

using namespace report;

namespace {

// Conversion runs from addFormToReport, which picks the components, through addControlToReport,
// which tests a control's class name against these lists, to the overlay band, where the finished
// object is appended. Text classes are tried first, then "TImage", then the drawn classes, whose
// picture comes from drawControlPicture; a class found nowhere leaves the report unchanged.
// Nothing is kept between calls except the report itself, so the objects lie in the band in the
// order the controls were visited.
const QStringList kEdits{"TTntEdit", "TEdit", "TsEdit", "TALEdit"};
const QStringList kCombos{"TComboBox", "TsComboBox"};
const QStringList kMemos{"TMemo", "TTntMemo", "TsMemo"};
const QStringList kRich{"TRichEdit", "TRichEditURL"};
const QStringList kLabels{"TsLabel", "TTntLabel", "TsStickyLabel"};
const QStringList kDrawn{"TsCheckBox", "TRadioButton", "TsPanel", "TGroupBox", "TShape"};

// The first control creates the band and later ones find it by its kind, so all controls share one
// band. A report without pages gets one, and if no page is named "Page1" the front page serves.
// Callers append to the returned reference at once and do not keep it.
Band& overlay(Report& r) {
    if (r.pages.empty()) r.pages.emplace_back();
    Page& page = r.page(QStringLiteral("Page1")) ? *r.page(QStringLiteral("Page1")) : r.pages.front();
    for (auto& b : page.bands)
        if (b.kind == BandKind::Overlay) return b;
    Band b;
    b.kind = BandKind::Overlay;
    b.name = QStringLiteral("Page1Objects");
    page.bands.push_back(b);
    return page.bands.back();
}

Font fontOf(const QWidget& w) {
    Font f;
    const QFont& q = w.font();
    f.family = q.family();
    // Qt reports -1 pixels for a font sized in points, so the size is then worked out at 96 dpi
    // and rounded: 10 pt gives 13.33 and becomes 13, 9 pt gives 12.
    f.pixelSize = q.pixelSize() > 0 ? q.pixelSize() : std::max(1, int(q.pointSizeF() * 96.0 / 72.0 + 0.5));
    f.bold = q.bold();
    f.italic = q.italic();
    f.color = w.palette().color(w.foregroundRole());
    return f;
}

QString textOf(QWidget* w, const QString& cls) {
    // The Qt type decides here, not the registered class name. A date editor yields only its date
    // in a fixed format, whatever format it shows on screen, and a widget of no listed type falls
    // back to its caption.
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    if (auto* t = qobject_cast<QTextEdit*>(w)) return t->toPlainText();
    if (auto* d = qobject_cast<QDateTimeEdit*>(w)) return d->date().toString(QStringLiteral("yyyy/MM/dd"));
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return captionOf(w);
}

QPen penOf(QWidget& w) {
    QColor c = w.property("penColor").value<QColor>();
    QPen pen(c.isValid() ? c : QColor(Qt::black));
    // A missing or zero width becomes 1, and a missing or invalid colour becomes black, so the
    // outline is drawn in either case.
    pen.setWidth(std::max(1, w.property("penWidth").isValid() ? w.property("penWidth").toInt() : 1));
    return pen;
}

// VCL-style drawing on a bitmap: a rectangle or ellipse between two corners, the second excluded.
QRect corners(int x1, int y1, int x2, int y2) { return QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1); }

}  // namespace

QImage drawControlPicture(QWidget& w) {
    const QString cls = vclClassOf(&w);
    if (!kDrawn.contains(cls)) return {};
    // The 5 extra pixels match the width addControlToReport gives the object, so picture and
    // object are equally wide.
    const int width = w.width() + 5, h = w.height();
    // At least one pixel each way, because a QImage without area is null and cannot be painted on.
    QImage img(std::max(1, width), std::max(1, h), QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(Qt::black);
    // Captions are drawn as the platform drew text: on the canvas's white brush, covering lines beneath.
    p.setBackground(Qt::white);
    p.setBackgroundMode(Qt::OpaqueMode);
    auto caption = [&](int x, int y, const QString& text) {
        p.drawText(QRect(x, y, std::max(1, width - x), std::max(1, h - y)), Qt::AlignLeft | Qt::AlignTop, text);
    };
    if (cls == "TsCheckBox") {
        auto* box = qobject_cast<QCheckBox*>(&w);
        p.setFont(w.font());
        p.setPen(Qt::black);
        // With h = 20 the outline covers x 3 to 15 and y 1 to 16: corners leaves out the second
        // corner, and the one-pixel pen adds a pixel to the rectangle's width and height.
        p.drawRect(corners(3, 1, 16, h - 3));
        caption(23, 1, captionOf(&w));
        // A widget registered under this class that is no QCheckBox gets the box without a tick.
        if (box && box->isChecked()) {
            p.drawLine(QPoint(3, 3), QPoint(9, h - 5));
            p.drawLine(QPoint(9, h - 5), QPoint(15, 3));
        }
    } else if (cls == "TRadioButton") {
        auto* radio = qobject_cast<QRadioButton*>(&w);
        p.setFont(w.font());
        p.setPen(Qt::black);
        caption(23, 1, captionOf(&w));
        p.drawEllipse(corners(3, 3, 16, 16));
        if (radio && radio->isChecked()) {
            p.setBrush(Qt::black);
            p.drawEllipse(corners(5, 5, 13, 13));
        }
    } else if (cls == "TsPanel") {
        auto* frame = qobject_cast<QFrame*>(&w);
        if (frame && frame->frameShape() != QFrame::NoFrame) {
            p.setPen(Qt::black);
            p.drawRect(corners(1, 1, width, h));
        }
        caption(20, 7, captionOf(&w));
    } else if (cls == "TGroupBox") {
        p.setPen(QColor(192, 192, 192));
        // The frame starts at y 8 while the title is written from y 1, so the title's white
        // background, widened by a space at each end, interrupts the top line.
        p.drawRect(corners(1, 8, width, h));
        p.setPen(Qt::black);
        auto* group = qobject_cast<QGroupBox*>(&w);
        caption(5, 1, QLatin1Char(' ') + (group ? group->title() : captionOf(&w)) + QLatin1Char(' '));
    } else if (cls == "TShape") {
        p.setPen(penOf(w));
        const QColor brush = w.property("brushColor").value<QColor>();
        p.setBrush(brush.isValid() ? QBrush(brush) : QBrush(Qt::NoBrush));
        const QString shape = w.property("shape").toString();
        // Only these two names give an ellipse; any other value, the rounded ones and a missing
        // one included, ends as a plain rectangle or a line.
        if (shape == "ellipse" || shape == "circle") {
            p.drawEllipse(corners(1, 1, width, h));
        } else if (h == 1) {
            // At a height of 1 the rectangle from corners would have a negative height, so the
            // shape is drawn as a line along row 0.
            p.drawLine(QPoint(0, 0), QPoint(width - 1, 0));
        } else {
            p.drawRect(corners(1, 1, width, h));
        }
    }
    // Ends painting before the image is handed back, since the painter still refers to it.
    p.end();
    return img;
}

void addControlToReport(Report& report, VclForm& form, QObject* component, int xOffset, int yOffset) {
    auto* w = qobject_cast<QWidget*>(component);
    // isHidden tests the control's own flag, not whether it is on screen, so controls of a form
    // not yet shown are converted, and so are those inside a hidden panel.
    if (!w || w->isHidden()) return;
    const QString cls = vclClassOf(w);
    // The control's place on the form, through the panels it sits in.
    const QPoint at = w->parentWidget() && (w->parentWidget() == &form || form.isAncestorOf(w))
                          ? w->mapTo(&form, QPoint(0, 0))
                          : w->pos();
    ReportObject o;
    o.left = xOffset + at.x();
    o.top = yOffset + at.y();
    o.height = w->height();
    // Labels and images go back to the control's exact width further down; the other kinds keep
    // the extra 5.
    o.width = w->width() + 5;

    const bool edit = kEdits.contains(cls), combo = kCombos.contains(cls), memo = kMemos.contains(cls),
               rich = kRich.contains(cls), label = kLabels.contains(cls);
    if (edit || combo || memo || rich || label || cls == "TDateTimePicker" || cls == "TMaskEdit") {
        const QString text = textOf(w, cls);
        // Empty inputs leave nothing on the page, whereas "TDateTimePicker" and "TMaskEdit" are
        // not in this test and stay even without text.
        if ((edit || combo || memo || rich) && text.isEmpty()) return;
        o.kind = ObjectKind::Memo;
        o.text = text;
        o.font = fontOf(*w);
        if (label) {
            // A label whose text colour is exactly this grey is left out of the printout, as is an
            // empty one.
            if (o.font.color == QColor(128, 128, 128) || text.isEmpty()) return;
            o.width = w->width();
            o.autoWidth = true;
            const Qt::Alignment a = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->alignment() : Qt::AlignLeft;
            o.hAlign = a & Qt::AlignRight ? HAlign::Right : a & Qt::AlignHCenter ? HAlign::Center : HAlign::Left;
        }
        // The control's own name is kept so that the object can be found in the layout by it, as
        // applyBarcode does with findObject.
        o.name = cls == "TDateTimePicker" || cls == "TMaskEdit" ? report.freeName(QStringLiteral("Memo"))
                                                                : w->objectName();
        overlay(report).objects.push_back(o);
        return;
    }
    if (cls == "TImage") {
        auto* l = qobject_cast<QLabel*>(w);
        o.kind = ObjectKind::Picture;
        o.name = w->objectName();
        o.width = w->width();
        // Without a pixmap the object is still added, with an empty picture.
        if (l && !l->pixmap().isNull()) o.picture = l->pixmap().toImage();
        o.stretch = l && l->hasScaledContents();
        overlay(report).objects.push_back(o);
        return;
    }
    if (kDrawn.contains(cls)) {
        o.kind = ObjectKind::Picture;
        o.name = report.freeName(QStringLiteral("Picture"));
        o.picture = drawControlPicture(*w);
        // Only the object grows by 16; the picture drawn for it keeps the control's height.
        if (cls == "TGroupBox") o.height = w->height() + 16;
        overlay(report).objects.push_back(o);
    }
}

void addFormToReport(Report& report, VclForm& form, int xOffset, int yOffset, bool allComponents) {
    if (allComponents) {
        for (QObject* c : form.components()) addControlToReport(report, form, c, xOffset, yOffset);
        return;
    }
    // Controls inside a panel are not direct children, so this path leaves them out, and the
    // panel's picture shows just its border and caption. Children that are no widgets, such as
    // layouts, and widgets without a registered class name are skipped.
    for (QObject* c : form.children())
        if (qobject_cast<QWidget*>(c) && !vclClassOf(c).isEmpty()) addControlToReport(report, form, c, xOffset, yOffset);
}
