// The report designer's form and page canvas.
#include "ReportDesigner.h"

#include "filechooser.h"
#include "report_paint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace report {

namespace {

constexpr double kOrigin = 16;      // canvas pixels left of and above the page
constexpr double kCaption = 16;     // the strip above each band with its name
constexpr double kHandle = 6;       // the corner that sizes an object

// Gives the name shown in a band's caption strip. An Overlay band is labelled "Page", unlike the
// others, which show their own kind. The empty text after the switch covers a value outside the
// listed kinds.
const char* bandLabel(BandKind k) {
    switch (k) {
    case BandKind::ReportTitle: return "ReportTitle";
    case BandKind::PageHeader: return "PageHeader";
    case BandKind::MasterData: return "MasterData";
    case BandKind::PageFooter: return "PageFooter";
    case BandKind::Overlay: return "Page";
    }
    return "";
}

// Height a band takes on the canvas, which can differ from its stored height. An Overlay band is
// stretched to its lowest object: height 0 with an object at top 50 and height 20 shows 70. The
// minimum of 8 keeps a band of height 0 visible and clickable.
double shownHeight(const Band& b) {
    double h = b.height;
    if (b.kind == BandKind::Overlay)
        for (const auto& o : b.objects) h = std::max(h, o.top + o.height);
    return std::max(h, 8.0);
}

// Makes a spin box with the range -max to max, so a caller that needs a lower limit must clamp the
// value itself, as applyPage does. The box rounds to two decimals, and applyProperties and
// applyPage read the rounded value back.
QDoubleSpinBox* number(QWidget* parent, const char* name, double max) {
    auto* s = new QDoubleSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setDecimals(2);
    s->setRange(-max, max);
    return s;
}

}  // namespace

// The canvas keeps a reference to the same report the form edits, so the report must outlive both.
// It draws and measures that report but makes its changes through designer_, which keeps the
// property panel in step.
DesignCanvas::DesignCanvas(ReportDesigner* designer, Report& report)
    : QWidget(designer), designer_(designer), report_(report) {
    setObjectName(QStringLiteral("designCanvas"));
    // Without a focus policy a click or the Tab key could not give the canvas the focus, and
    // Delete and the arrows would not reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(160, 160, 160));
    setPalette(pal);
}

// Size the canvas needs for the first page: the taller of the stacked bands and the paper, plus a
// border on both sides. Bands of 30 and 22 stack to 16 + 46 + 38 = 100. The scroll area does not
// resize the canvas by itself, so code that changes a band height or the page must call
// resize(sizeHint()) afterwards.
QSize DesignCanvas::sizeHint() const {
    if (report_.pages.empty()) return {400, 400};
    const Page& p = report_.pages.front();
    double h = kOrigin;
    for (const auto& b : p.bands) h += kCaption + shownHeight(b);
    return QSize(int(p.widthUnits() + 2 * kOrigin), int(std::max(h, p.heightUnits()) + 2 * kOrigin));
}

// Finds a band's area by adding up the strips and heights of the bands before it; the result
// leaves out the band's own caption strip. With a printable top of 40 and bands of 30 and 22, the
// first starts at 16 + 40 + 16 = 72 and the second at 72 + 30 + 16 = 118. An index out of range
// gives an empty rectangle. The report must have a page.
QRectF DesignCanvas::bandRect(int band) const {
    const Page& p = report_.pages.front();
    const QRectF area = p.printable();
    double y = kOrigin + area.top();
    for (int i = 0; i < int(p.bands.size()); ++i) {
        y += kCaption;
        const double h = shownHeight(p.bands[i]);
        if (i == band) return QRectF(kOrigin + area.left(), y, area.width(), h);
        y += h;
    }
    return {};
}

// Object positions are relative to their band, so moving or resizing a band shifts its objects on
// the canvas without changing their stored values. One report unit is one canvas pixel. The
// minimum of 1 gives a line of height 0 an area that can be hit. Both indexes must exist, since
// at() throws otherwise.
QRectF DesignCanvas::objectRect(int band, int object) const {
    const auto& o = report_.pages.front().bands.at(band).objects.at(object);
    const QRectF b = bandRect(band);
    return QRectF(b.left() + o.left, b.top() + o.top, std::max(o.width, 1.0), std::max(o.height, 1.0));
}

std::pair<int, int> DesignCanvas::hit(QPointF pt) const {
    if (report_.pages.empty()) return {-1, -1};
    const auto& bands = report_.pages.front().bands;
    // Objects first, the last drawn on top.
    for (int b = int(bands.size()) - 1; b >= 0; --b)
        for (int o = int(bands[b].objects.size()) - 1; o >= 0; --o)
            if (objectRect(b, o).adjusted(-2, -2, 2, 2).contains(pt)) return {b, o};
    // The caption strip counts as part of the band, which leaves a place to select a band whose
    // area is covered by objects.
    for (int b = 0; b < int(bands.size()); ++b)
        if (bandRect(b).adjusted(0, -kCaption, 0, 0).contains(pt)) return {b, -1};
    return {-1, -1};
}

// Paints the first page in stored order: for each band the caption and dotted border, then its
// objects. That order must match hit(), which searches backwards to find the object on top.
void DesignCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (report_.pages.empty()) return;
    const Page& page = report_.pages.front();
    // The white area takes its height from sizeHint(), not from the paper, so it grows along when
    // the bands stack higher than the page.
    p.fillRect(QRectF(kOrigin, kOrigin, page.widthUnits(), sizeHint().height() - 2 * kOrigin), Qt::white);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int b = 0; b < int(page.bands.size()); ++b) {
        const Band& band = page.bands[b];
        const QRectF r = bandRect(b);
        const QRectF caption(r.left(), r.top() - kCaption, r.width(), kCaption);
        // The caption is highlighted when the band itself is selected. With an object selected,
        // the mark is drawn around that object instead.
        p.fillRect(caption, b == designer_->selectedBand() && designer_->selectedObject() < 0 ? QColor(255, 220, 150)
                                                                                             : QColor(225, 230, 240));
        p.setPen(Qt::black);
        QFont f(QString::fromLatin1(kCjkFamily));
        f.setPixelSize(11);
        p.setFont(f);
        QString label = QStringLiteral("%1: %2").arg(QLatin1String(bandLabel(band.kind)), band.name);
        if (!band.dataSet.isEmpty()) label += QStringLiteral(" (%1)").arg(band.dataSet);
        p.drawText(caption.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
        p.setPen(QPen(QColor(180, 180, 180), 1, Qt::DotLine));
        p.drawRect(r);
        for (int o = 0; o < int(band.objects.size()); ++o) {
            const ReportObject& obj = band.objects[o];
            const QRectF orc = objectRect(b, o);
            // Each object is turned into a print item and drawn by paintPage, so the canvas needs
            // no drawing code of its own for each kind. The text is the design text: a field stays
            // in its brackets, as no data is filled in here.
            PreparedItem item;
            item.rect = orc;
            item.font = obj.font;
            item.hAlign = obj.hAlign;
            item.vAlign = obj.vAlign;
            item.wordWrap = obj.wordWrap;
            item.frame = obj.frame;
            item.gapX = obj.gapX;
            item.gapY = obj.gapY;
            item.picture = obj.picture;
            item.stretch = obj.stretch;
            item.lineColor = obj.lineColor;
            item.fill = obj.fill;
            switch (obj.kind) {
            case ObjectKind::Memo: item.kind = PreparedItem::Kind::Text; item.text = obj.text; break;
            // A cross table has no data at design time, so its name in a full frame stands in for
            // it.
            case ObjectKind::CrossTab: item.kind = PreparedItem::Kind::Text; item.text = obj.name; item.frame = FrameAll; break;
            case ObjectKind::Barcode: item.kind = PreparedItem::Kind::Barcode; item.text = obj.text; break;
            case ObjectKind::Picture: item.kind = PreparedItem::Kind::Picture; break;
            case ObjectKind::Line: item.kind = PreparedItem::Kind::Line; break;
            case ObjectKind::Rectangle: item.kind = PreparedItem::Kind::Rectangle; break;
            }
            // A page holding one item is painted for each object, so that its outline and
            // selection mark are drawn right after it and objects later in the order still cover
            // them. Page and target have the same size, which keeps the item at its canvas
            // position.
            PreparedPage one;
            one.width = width();
            one.height = height();
            one.items.push_back(item);
            paintPage(p, one, QRectF(0, 0, width(), height()));
            // An object without a frame gets a dashed outline, or an empty text would be invisible
            // on the page. A line is left out because the outline would run over the line itself.
            if (obj.kind != ObjectKind::Line && !obj.frame) {
                p.setPen(QPen(QColor(120, 120, 200), 1, Qt::DashLine));
                // drawRect fills with the painter's current brush, so a brush left from earlier
                // drawing would cover the object.
                p.setBrush(Qt::NoBrush);
                p.drawRect(orc);
            }
            if (b == designer_->selectedBand() && o == designer_->selectedObject()) {
                p.setPen(QPen(Qt::blue, 1));
                p.setBrush(Qt::NoBrush);
                p.drawRect(orc.adjusted(-1, -1, 1, 1));
                // The handle is centred on the bottom right corner. The area that starts a resize
                // is set separately in mousePressEvent and is larger than this square.
                p.fillRect(QRectF(orc.right() - kHandle / 2, orc.bottom() - kHandle / 2, kHandle, kHandle), Qt::blue);
            }
        }
    }
}

// A press selects what is under the pointer and decides for the whole drag whether it moves or
// resizes. The object need not be selected beforehand.
void DesignCanvas::mousePressEvent(QMouseEvent* e) {
    setFocus();
    const auto [b, o] = hit(e->position());
    if (b >= 0 && o >= 0) {
        const QRectF r = objectRect(b, o);
        // The square is 12 pixels wide around the corner, but hit() accepts just 2 pixels outside
        // the object. With the right edge at 100, a resize therefore starts between 94 and 102. An
        // object of 6 by 6 or less can be resized but not moved with the mouse.
        sizing_ = QRectF(r.right() - kHandle, r.bottom() - kHandle, 2 * kHandle, 2 * kHandle).contains(e->position());
    }
    designer_->select(b, o);
    // A press on a band starts no drag. A band's height is changed in the height box or with Shift
    // and the up and down arrows.
    dragging_ = b >= 0 && o >= 0;
    dragStart_ = e->position();
}

void DesignCanvas::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return;
    const QPointF d = e->position() - dragStart_;
    // Steps are whole units, and dragStart_ advances by the step applied rather than to the
    // pointer, so fractions are not lost. Two moves of 0.4 give nothing at first, then 0.8 rounds
    // to 1 and -0.2 is carried into the next event.
    const double dx = std::round(d.x()), dy = std::round(d.y());
    if (dx == 0 && dy == 0) return;
    if (sizing_)
        designer_->resizeSelection(dx, dy);
    else
        designer_->moveSelection(dx, dy);
    dragStart_ += QPointF(dx, dy);
}

void DesignCanvas::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
    sizing_ = false;
}

void DesignCanvas::keyPressEvent(QKeyEvent* e) {
    // Delete removes the selection on the page (not a text in the property panel); arrows move the
    // selection instead of scrolling the page.
    if (e->key() == Qt::Key_Delete) {
        // Delete runs through handlerGuard, as the arrow keys do in the form's keyPressEvent; the
        // delete button reaches the same deleteSelection through guarded().
        designer_->handlerGuard([this] { designer_->deleteSelection(); });
        return;
    }
    designer_->keyPressEvent(e);
}

// Builds the three columns: fields and add buttons, the canvas, and the property and page boxes.
// Edits go straight into `report`, which is held by reference, so the caller's report changes even
// before saveFn runs.
ReportDesigner::ReportDesigner(QWidget* owner, Report& report, const QStringList& fields, SaveFn saveFn)
    : VclForm(owner, QStringLiteral("TReportDesigner"), QStringLiteral("ReportDesigner")),
      report_(report),
      saveFn_(std::move(saveFn)) {
    // The other methods use pages.front() mostly without a test, so at least one page must exist
    // before the canvas and the boxes are set up.
    if (report_.pages.empty()) report_.pages.emplace_back();
    setCaption(QStringLiteral("報表設計"));
    resize(1200, 800);

    auto* root = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("欄位"), this));
    fieldList = new QListWidget(this);
    fieldList->setObjectName(QStringLiteral("fieldList"));
    fieldList->addItems(fields);
    left->addWidget(fieldList, 1);
    auto* addBox = new QGroupBox(QStringLiteral("新增"), this);
    auto* addLayout = new QVBoxLayout(addBox);
    const std::pair<const char*, ObjectKind> kinds[] = {{"文字", ObjectKind::Memo},
                                                        {"圖片", ObjectKind::Picture},
                                                        {"線條", ObjectKind::Line},
                                                        {"方框", ObjectKind::Rectangle},
                                                        {"條碼", ObjectKind::Barcode}};
    for (const auto& [caption, kind] : kinds) {
        auto* b = new QPushButton(QString::fromUtf8(caption), addBox);
        // The lambda needs a plain variable: C++17 does not allow a structured binding such as
        // `kind` to be captured.
        const ObjectKind k = kind;
        connect(b, &QPushButton::clicked, this, guarded([this, k](bool) { addObject(k); }));
        addLayout->addWidget(b);
    }
    const std::pair<const char*, BandKind> bandKinds[] = {{"表頭區", BandKind::PageHeader},
                                                          {"資料區", BandKind::MasterData},
                                                          {"表尾區", BandKind::PageFooter}};
    for (const auto& [caption, kind] : bandKinds) {
        auto* b = new QPushButton(QString::fromUtf8(caption), addBox);
        const BandKind k = kind;
        connect(b, &QPushButton::clicked, this, guarded([this, k](bool) { addBand(k); }));
        addLayout->addWidget(b);
    }
    auto* del = new QPushButton(QStringLiteral("刪除"), addBox);
    connect(del, &QPushButton::clicked, this, guarded([this](bool) { deleteSelection(); }));
    addLayout->addWidget(del);
    left->addWidget(addBox);
    root->addLayout(left, 0);

    auto* scroll = new QScrollArea(this);
    canvas_ = new DesignCanvas(this, report_);
    canvas_->resize(canvas_->sizeHint());
    scroll->setWidget(canvas_);
    root->addWidget(scroll, 1);

    auto* right = new QVBoxLayout;
    auto* props = new QGroupBox(QStringLiteral("屬性"), this);
    auto* form = new QFormLayout(props);
    nameEdit = new QLineEdit(props);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    textEdit = new QPlainTextEdit(props);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setFixedHeight(70);
    leftEdit = number(props, "leftEdit", 5000);
    topEdit = number(props, "topEdit", 5000);
    widthEdit = number(props, "widthEdit", 5000);
    heightEdit = number(props, "heightEdit", 5000);
    fontSizeEdit = new QSpinBox(props);
    fontSizeEdit->setObjectName(QStringLiteral("fontSizeEdit"));
    fontSizeEdit->setRange(1, 200);
    boldBox = new QCheckBox(QStringLiteral("粗體"), props);
    boldBox->setObjectName(QStringLiteral("boldBox"));
    dataSetEdit = new QLineEdit(props);
    dataSetEdit->setObjectName(QStringLiteral("dataSetEdit"));
    alignBox = new QComboBox(props);
    alignBox->setObjectName(QStringLiteral("alignBox"));
    alignBox->addItems({QStringLiteral("靠左"), QStringLiteral("置中"), QStringLiteral("靠右")});
    frameBox = new QCheckBox(QStringLiteral("框線"), props);
    frameBox->setObjectName(QStringLiteral("frameBox"));
    wrapBox = new QCheckBox(QStringLiteral("自動換行"), props);
    wrapBox->setObjectName(QStringLiteral("wrapBox"));
    pictureButton = new QPushButton(QStringLiteral("載入圖片"), props);
    pictureButton->setObjectName(QStringLiteral("pictureButton"));
    form->addRow(QStringLiteral("名稱"), nameEdit);
    form->addRow(QStringLiteral("內容"), textEdit);
    form->addRow(QStringLiteral("左"), leftEdit);
    form->addRow(QStringLiteral("上"), topEdit);
    form->addRow(QStringLiteral("寬"), widthEdit);
    form->addRow(QStringLiteral("高"), heightEdit);
    form->addRow(QStringLiteral("字型大小"), fontSizeEdit);
    form->addRow(QString(), boldBox);
    form->addRow(QStringLiteral("對齊"), alignBox);
    form->addRow(QString(), frameBox);
    form->addRow(QString(), wrapBox);
    form->addRow(QString(), pictureButton);
    form->addRow(QStringLiteral("資料集"), dataSetEdit);
    right->addWidget(props);

    auto* pageBox = new QGroupBox(QStringLiteral("版面設定"), this);
    auto* pageForm = new QFormLayout(pageBox);
    orientationBox = new QComboBox(pageBox);
    orientationBox->setObjectName(QStringLiteral("orientationBox"));
    orientationBox->addItems({QStringLiteral("直印"), QStringLiteral("橫印")});
    paperWidthEdit = number(pageBox, "paperWidthEdit", 2000);
    paperHeightEdit = number(pageBox, "paperHeightEdit", 2000);
    marginEdit = number(pageBox, "marginEdit", 200);
    pageForm->addRow(QStringLiteral("方向"), orientationBox);
    pageForm->addRow(QStringLiteral("紙寬 (mm)"), paperWidthEdit);
    pageForm->addRow(QStringLiteral("紙高 (mm)"), paperHeightEdit);
    pageForm->addRow(QStringLiteral("邊界 (mm)"), marginEdit);
    right->addWidget(pageBox);
    right->addStretch(1);
    root->addLayout(right, 0);

    // The page boxes are filled before their signals are connected further down. The other way
    // round, the first setValue would run applyPage and write boxes not yet filled into the page.
    const Page& page = report_.pages.front();
    orientationBox->setCurrentIndex(page.landscape ? 1 : 0);
    paperWidthEdit->setValue(page.paperWidthMm);
    paperHeightEdit->setValue(page.paperHeightMm);
    marginEdit->setValue(page.marginLeftMm);

    // valueChanged also fires when the program sets a value. showProperties therefore sets
    // updating_, which makes applyProperties return at once.
    for (auto* s : {leftEdit, topEdit, widthEdit, heightEdit})
        connect(s, &QDoubleSpinBox::valueChanged, this, guarded([this](double) { applyProperties(); }));
    connect(fontSizeEdit, &QSpinBox::valueChanged, this, guarded([this](int) { applyProperties(); }));
    connect(boldBox, &QCheckBox::toggled, this, guarded([this](bool) { applyProperties(); }));
    connect(frameBox, &QCheckBox::toggled, this, guarded([this](bool) { applyProperties(); }));
    connect(wrapBox, &QCheckBox::toggled, this, guarded([this](bool) { applyProperties(); }));
    connect(alignBox, &QComboBox::currentIndexChanged, this, guarded([this](int) { applyProperties(); }));
    connect(pictureButton, &QPushButton::clicked, this, guarded([this](bool) { loadPicture(); }));
    // textEdited fires for the user's typing and not for setText, unlike textChanged of the text
    // box below, which depends on updating_.
    connect(nameEdit, &QLineEdit::textEdited, this, guarded([this](const QString&) { applyProperties(); }));
    connect(dataSetEdit, &QLineEdit::textEdited, this, guarded([this](const QString&) { applyProperties(); }));
    connect(textEdit, &QPlainTextEdit::textChanged, this, guarded([this] { applyProperties(); }));
    connect(orientationBox, &QComboBox::currentIndexChanged, this, guarded([this](int) { applyPage(); }));
    for (auto* s : {paperWidthEdit, paperHeightEdit, marginEdit})
        connect(s, &QDoubleSpinBox::valueChanged, this, guarded([this](double) { applyPage(); }));
    connect(fieldList, &QListWidget::itemDoubleClicked, this,
            guarded([this](QListWidgetItem* item) { insertField(item->text()); }));
    addCommand(QStringLiteral("saveAction"), QStringLiteral("儲存"), QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        if (QString err = save(); !err.isEmpty()) QMessageBox::warning(this, caption(), err);
    });
    // Closing has the single result mrOk. There is nothing to cancel, as edits are already in the
    // report.
    addCommand(QStringLiteral("closeAction"), QStringLiteral("關閉"), QKeySequence(Qt::Key_Escape),
               [this] { setModalResult(mrOk); });
    showProperties();
}

// Checks the stored indexes against the report on every call, so an outdated index gives null
// rather than a wrong access. The pointer is valid until objects or bands are added or removed.
ReportObject* ReportDesigner::selected() {
    if (report_.pages.empty() || band_ < 0 || object_ < 0) return nullptr;
    auto& bands = report_.pages.front().bands;
    if (band_ >= int(bands.size()) || object_ >= int(bands[band_].objects.size())) return nullptr;
    return &bands[band_].objects[object_];
}

// Returns the band also while one of its objects is selected. Callers that mean the band itself
// must test object_ < 0 as well.
Band* ReportDesigner::selectedBandPtr() {
    if (report_.pages.empty() || band_ < 0 || band_ >= int(report_.pages.front().bands.size())) return nullptr;
    return &report_.pages.front().bands[band_];
}

// Adds an empty band at its place in the print order and selects it. The name comes from freeName,
// which looks at the report before the new band is in it.
void ReportDesigner::addBand(BandKind kind) {
    auto& bands = report_.pages.front().bands;
    Band b;
    b.kind = kind;
    const char* prefix = kind == BandKind::PageHeader ? "PageHeader" : kind == BandKind::PageFooter ? "PageFooter"
                                                                                                   : "MasterData";
    b.name = report_.freeName(QString::fromLatin1(prefix));
    b.height = kind == BandKind::MasterData ? 22 : 30;
    if (kind == BandKind::MasterData) b.dataSet = QStringLiteral("ArrayDS");
    // Bands are kept in the order they print: after the last band of the same or an earlier place.
    auto rank = [](BandKind k) {
        switch (k) {
        case BandKind::ReportTitle: return 0;
        case BandKind::PageHeader: return 1;
        case BandKind::MasterData: return 2;
        case BandKind::PageFooter: return 3;
        case BandKind::Overlay: return 4;
        }
        return 2;
    };
    // Inserts behind the last band whose rank is not higher. With PageHeader, MasterData and
    // PageFooter present, a second MasterData gets at = 2 and lands before the footer. With no
    // such band it goes first.
    int at = 0;
    for (int i = 0; i < int(bands.size()); ++i)
        if (rank(bands[i].kind) <= rank(kind)) at = i + 1;
    bands.insert(bands.begin() + at, b);
    canvas_->resize(canvas_->sizeHint());
    select(at, -1);
}

// Sets the selection and refreshes everything that shows it: panel, canvas and listeners. An
// object index without a band is dropped to -1. The indexes are not checked here; selected() and
// selectedBandPtr() do that on use.
void ReportDesigner::select(int band, int object) {
    band_ = band;
    object_ = band >= 0 ? object : -1;
    showProperties();
    canvas_->update();
    emit selectionChanged();
}

// Moves the selected object within its band; with a band or nothing selected it does nothing. Left
// and top stop at 0, while the right and bottom are not limited, so an object may reach out of its
// band.
void ReportDesigner::moveSelection(double dx, double dy) {
    if (ReportObject* o = selected()) {
        o->left = std::max(0.0, o->left + dx);
        o->top = std::max(0.0, o->top + dy);
        showProperties();
        canvas_->update();
    }
}

// Resizes the selected band or object. A band has no width of its own, so dw is ignored for it,
// and the canvas is resized because the bands below shift.
void ReportDesigner::resizeSelection(double dw, double dh) {
    if (Band* b = selectedBandPtr(); b && object_ < 0) {
        b->height = std::max(0.0, b->height + dh);
        showProperties();
        canvas_->resize(canvas_->sizeHint());
        canvas_->update();
        return;
    }
    if (ReportObject* o = selected()) {
        // A line may shrink to 0 in either direction, which makes it exactly horizontal or
        // vertical. Other kinds keep at least 1.
        o->width = std::max(o->kind == ObjectKind::Line ? 0.0 : 1.0, o->width + dw);
        o->height = std::max(o->kind == ObjectKind::Line ? 0.0 : 1.0, o->height + dh);
        showProperties();
        canvas_->update();
    }
}

// Adds an object to the selected band, or to the first band when none is selected, and selects it.
// A page without bands first gets a MasterData band, so there is always one to hold the object.
void ReportDesigner::addObject(ObjectKind kind) {
    auto& bands = report_.pages.front().bands;
    if (bands.empty()) {
        Band b;
        b.kind = BandKind::MasterData;
        b.name = report_.freeName(QStringLiteral("MasterData"));
        b.height = 40;
        bands.push_back(b);
    }
    const int band = band_ >= 0 && band_ < int(bands.size()) ? band_ : 0;
    ReportObject o;
    o.kind = kind;
    const char* prefix = kind == ObjectKind::Memo ? "Memo" : kind == ObjectKind::Picture ? "Picture"
                         : kind == ObjectKind::Line ? "Line" : kind == ObjectKind::Rectangle ? "Shape" : "BarCode";
    o.name = report_.freeName(QString::fromLatin1(prefix));
    o.width = kind == ObjectKind::Line ? 100 : 100;
    // Height 0 makes a new line horizontal.
    o.height = kind == ObjectKind::Line ? 0 : 20;
    o.font.family = QStringLiteral("Arial");
    o.font.pixelSize = 13;
    bands[band].objects.push_back(o);
    // The band grows when it is lower than the new object and never shrinks: a band of 10 becomes
    // 20, one of 22 stays.
    bands[band].height = std::max(bands[band].height, o.height);
    canvas_->resize(canvas_->sizeHint());
    select(band, int(bands[band].objects.size()) - 1);
}

// Adds a text object for a field, "[Qty]" for the field Qty. It goes into the first MasterData
// band whatever is selected, or into the first band if there is none.
void ReportDesigner::insertField(const QString& field) {
    auto& bands = report_.pages.front().bands;
    int band = -1;
    for (int i = 0; i < int(bands.size()) && band < 0; ++i)
        if (bands[i].kind == BandKind::MasterData) band = i;
    // addObject takes its target from band_, so the selection is set before the call. With no
    // bands, -1 leaves it to addObject to create one.
    band_ = band >= 0 ? band : (bands.empty() ? -1 : 0);
    object_ = -1;
    addObject(ObjectKind::Memo);
    if (ReportObject* o = selected()) {
        o->text = QLatin1Char('[') + field + QLatin1Char(']');
        showProperties();
        canvas_->update();
    }
}

// Deletes the selected band together with its objects, or just the selected object. After an
// object is deleted its band becomes the selection, so a second Delete removes the band.
void ReportDesigner::deleteSelection() {
    if (Band* b = selectedBandPtr(); b && object_ < 0) {
        report_.pages.front().bands.erase(report_.pages.front().bands.begin() + band_);
        canvas_->resize(canvas_->sizeHint());
        select(-1, -1);
        return;
    }
    if (!selected()) return;
    auto& objs = report_.pages.front().bands[band_].objects;
    objs.erase(objs.begin() + object_);
    select(band_, -1);
}

// Copies the selection into the property boxes and enables those that apply to it. With nothing
// selected, most boxes keep their old values but are disabled.
void ReportDesigner::showProperties() {
    // The setters below fire change signals. Without this flag, setting the left box would run
    // applyProperties and write the previous object's width and height into the new one.
    updating_ = true;
    const ReportObject* o = selected();
    const Band* band = object_ < 0 ? selectedBandPtr() : nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{textEdit, leftEdit, topEdit, widthEdit, fontSizeEdit, boldBox,
                                                      alignBox, frameBox, wrapBox})
        w->setEnabled(o != nullptr);
    pictureButton->setEnabled(o && o->kind == ObjectKind::Picture);
    nameEdit->setEnabled(o || band);
    heightEdit->setEnabled(o || band);
    dataSetEdit->setEnabled(band && band->kind == BandKind::MasterData);
    dataSetEdit->setText(band ? band->dataSet : QString());
    if (band) {
        nameEdit->setText(band->name);
        heightEdit->setValue(band->height);
    }
    if (o) {
        nameEdit->setText(o->name);
        // setPlainText puts the cursor at the start and clears the undo history, so it is skipped
        // when the text is the same.
        if (textEdit->toPlainText() != o->text) textEdit->setPlainText(o->text);
        leftEdit->setValue(o->left);
        topEdit->setValue(o->top);
        widthEdit->setValue(o->width);
        heightEdit->setValue(o->height);
        fontSizeEdit->setValue(o->font.pixelSize);
        boldBox->setChecked(o->font.bold);
        alignBox->setCurrentIndex(o->hAlign == HAlign::Left ? 0 : o->hAlign == HAlign::Center ? 1 : 2);
        frameBox->setChecked(o->frame == FrameAll);
        wrapBox->setChecked(o->wordWrap);
    }
    updating_ = false;
}

// Writes all boxes to the selection, not just the one that changed. This works because
// showProperties has filled them from the same selection; code that changes the selection must
// call it before the next edit.
void ReportDesigner::applyProperties() {
    if (updating_) return;
    if (Band* b = selectedBandPtr(); b && object_ < 0) {
        b->name = nameEdit->text();
        b->height = std::max(0.0, heightEdit->value());
        if (b->kind == BandKind::MasterData) b->dataSet = dataSetEdit->text().trimmed();
        canvas_->resize(canvas_->sizeHint());
        canvas_->update();
        return;
    }
    ReportObject* o = selected();
    if (!o) return;
    o->name = nameEdit->text();
    o->text = textEdit->toPlainText();
    o->left = leftEdit->value();
    o->top = topEdit->value();
    o->width = widthEdit->value();
    o->height = heightEdit->value();
    o->font.pixelSize = fontSizeEdit->value();
    o->font.bold = boldBox->isChecked();
    o->hAlign = alignBox->currentIndex() == 1 ? HAlign::Center : alignBox->currentIndex() == 2 ? HAlign::Right : HAlign::Left;
    // The box shows "all four sides"; a partial frame stays as designed until the box is changed.
    if (frameBox->isChecked())
        o->frame = FrameAll;
    else if (o->frame == FrameAll)
        o->frame = 0;
    o->wordWrap = wrapBox->isChecked();
    canvas_->update();
}

// Writes all page boxes to the page. Orientation is a flag of its own, and the paper width and
// height are not swapped here. Paper sizes are kept at 10 mm or more.
void ReportDesigner::applyPage() {
    if (updating_) return;
    Page& page = report_.pages.front();
    page.landscape = orientationBox->currentIndex() == 1;
    page.paperWidthMm = std::max(10.0, paperWidthEdit->value());
    page.paperHeightMm = std::max(10.0, paperHeightEdit->value());
    // One box serves all four margins, and it was filled from the left one. In a page with left 10
    // and top 15, changing any page box, even the orientation, sets all four to 10.
    page.marginLeftMm = page.marginTopMm = page.marginRightMm = page.marginBottomMm = std::max(0.0, marginEdit->value());
    canvas_->resize(canvas_->sizeHint());
    canvas_->update();
}

// Arrows move the selection by one unit, and with Shift they resize it: Shift+Down turns a band of
// 22 into 23. Other keys go on to VclForm.
void ReportDesigner::keyPressEvent(QKeyEvent* e) {
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    double dx = 0, dy = 0;
    switch (e->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    default: VclForm::keyPressEvent(e); return;
    }
    handlerGuard([&] {
        if (shift)
            resizeSelection(dx, dy);
        else
            moveSelection(dx, dy);
    });
}

void ReportDesigner::loadPicture() {
    ReportObject* o = selected();
    if (!o || o->kind != ObjectKind::Picture) return;
    const QString path = fileChooser().openFileName(this, caption(), QStringLiteral("圖片 (*.png *.jpg *.jpeg *.bmp)"));
    if (path.isEmpty()) return;
    QImage img(path);
    if (img.isNull()) {
        QMessageBox::warning(this, caption(), QStringLiteral("無法讀取圖片 %1.").arg(path));
        return;
    }
    // The object takes the picture's pixel size, replacing the size it had: a picture of 300 by
    // 200 gives 300 by 200 units. The image is stored in the report as pixels, not as a file name.
    o->picture = img.convertToFormat(QImage::Format_ARGB32);
    o->width = img.width();
    o->height = img.height();
    showProperties();
    canvas_->update();
}

// Runs the save function and keeps its outcome in saveError_ and saved_, which describe the latest
// attempt. An empty text means success, and so does having no save function.
QString ReportDesigner::save() {
    saveError_ = saveFn_ ? saveFn_(report_) : QString();
    saved_ = saveError_.isEmpty();
    return saveError_;
}

// Saves without asking. The returned text is not shown here, but the outcome stays in saveError_
// and saved_.
void ReportDesigner::formClose() { save(); }

}  // namespace report
