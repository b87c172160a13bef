// The report designer: a small editor of a report's first page, its bands and their objects.
//
// The page shows its bands stacked as designed, each with its objects. A click selects an object (or a
// band); dragging moves it, dragging its lower-right corner sizes it; the arrow keys move the selection by a
// unit, with Shift they size it. The property panel edits the selected object's name, text, place, size and
// font; the field list inserts a memo "[name]" on a double-click; the page setup sets paper, orientation and
// margins. Ctrl+S saves through the save function it was given; closing saves too.
//
// Works on a Report it is handed; owned by its Qt parent. GUI thread only.
#pragma once

#include "report_model.h"
#include "VclForm.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace report {

class DesignCanvas;

class ReportDesigner : public VclForm {
    Q_OBJECT
public:
    // Saves the report; returns an empty text or the reason it failed.
    using SaveFn = std::function<QString(const Report&)>;

    ReportDesigner(QWidget* owner, Report& report, const QStringList& fields, SaveFn save);

    // The selection: a band index and an object index in it (-1: the band itself); band -1: nothing.
    int selectedBand() const { return band_; }
    int selectedObject() const { return object_; }
    void select(int band, int object);
    // Moves or sizes the selected object by (dx, dy) units.
    void moveSelection(double dx, double dy);
    void resizeSelection(double dw, double dh);
    // Inserts a memo "[field]" at the top-left of the first data band (else the first band) and selects it.
    void insertField(const QString& field);
    // Adds an object of the kind to the selected band (the first band when none) and selects it.
    void addObject(ObjectKind kind);
    // Adds a band of the kind after the others of its place (a data band reads "ArrayDS") and selects it.
    void addBand(BandKind kind);
    void deleteSelection();
    // Loads a picture file (chosen through the file chooser) into the selected picture object.
    void loadPicture();
    // Saves now; the message of a failure, else empty.
    QString save();
    const QString& lastSaveError() const { return saveError_; }
    Report& report() { return report_; }
    DesignCanvas* canvas() const { return canvas_; }

    // Components by name.
    QListWidget* fieldList;
    QLineEdit* nameEdit;
    QPlainTextEdit* textEdit;
    QDoubleSpinBox* leftEdit;
    QDoubleSpinBox* topEdit;
    QDoubleSpinBox* widthEdit;
    QDoubleSpinBox* heightEdit;
    QSpinBox* fontSizeEdit;
    QCheckBox* boldBox;
    QLineEdit* dataSetEdit;  // the selected band's data set
    QComboBox* alignBox;     // left, centre, right
    QCheckBox* frameBox;     // framed on all four sides
    QCheckBox* wrapBox;      // word wrap
    QPushButton* pictureButton;
    QComboBox* orientationBox;
    QDoubleSpinBox* paperWidthEdit;
    QDoubleSpinBox* paperHeightEdit;
    QDoubleSpinBox* marginEdit;

signals:
    void selectionChanged();

protected:
    void formClose() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class DesignCanvas;
    ReportObject* selected();
    Band* selectedBandPtr();
    void showProperties();
    void applyProperties();
    void applyPage();

    Report& report_;
    SaveFn saveFn_;
    QString saveError_;
    DesignCanvas* canvas_;
    int band_ = -1;
    int object_ = -1;
    bool updating_ = false;
    bool saved_ = false;
};

// The page as the designer draws it; band tops are their designed tops.
class DesignCanvas : public QWidget {
    Q_OBJECT
public:
    DesignCanvas(ReportDesigner* designer, Report& report);
    QSize sizeHint() const override;
    // The band and object under a point in canvas pixels; band -1 when none.
    std::pair<int, int> hit(QPointF point) const;
    // The rectangle of an object on the canvas.
    QRectF objectRect(int band, int object) const;
    QRectF bandRect(int band) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ReportDesigner* designer_;
    Report& report_;
    QPointF dragStart_;
    bool dragging_ = false;
    bool sizing_ = false;
};

}  // namespace report
