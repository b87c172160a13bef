// Turning a form's controls into report objects, so that a printout shows the form roughly as on screen.
//
// Text-bearing controls become memos with the control's font and text; check boxes, radio buttons, panels,
// group boxes and shapes become pictures drawn in the likeness of the control; images become pictures of
// the image. A control is known by the class name it was registered under (vclClassOf). Its place is its
// place on the form, mapped through the panels it sits in, plus the offsets. The objects go onto the page
// itself (an overlay band of page "Page1"), in page units, which equal screen pixels.
//
// A "TShape" is any widget registered under that class; it reads the dynamic properties "shape"
// ("rectangle", "square", "roundRect", "roundSquare", "ellipse", "circle"), "penColor", "penWidth" and
// "brushColor" (no brush when missing).
// GUI thread only.
#pragma once

#include "report_model.h"

#include <QImage>

class QObject;
class QWidget;
class VclForm;

// Every component the form owns in registration order (allComponents), or its direct child controls.
void addFormToReport(report::Report& report, VclForm& form, int xOffset, int yOffset, bool allComponents);
// At most one object for one component of `form`.
void addControlToReport(report::Report& report, VclForm& form, QObject* component, int xOffset, int yOffset);

// The picture a drawn control becomes (check box, radio button, panel, group box, shape); null otherwise.
QImage drawControlPicture(QWidget& control);
