// Form-to-report conversion: which controls become which objects, where, and how drawn controls look.
#include "formtoreport.h"

#include "form_testing.h"
#include "printpreview_rules.h"
#include "report_paint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace report;

namespace {

// An empty form of the program, on which each case places its controls.
class Blank : public TSForm {
public:
    // The lambda only sets the size: 900 by 700 leaves room for every control the cases place, the
    // lowest ending at y 400.
    Blank() : TSForm(nullptr, "TTestForm", "TestForm", [](TSForm& f) { f.resize(900, 700); }) {}
};

// Returns a copy of the objects in the first overlay band of the first page, or an empty list when
// that page has no such band. Being a copy, it does not follow later additions, so the tests call
// it again after each one. The report must have at least one page.
std::vector<ReportObject> converted(Report& r) {
    for (const auto& b : r.pages.front().bands)
        if (b.kind == BandKind::Overlay) return b.objects;
    return {};
}

// Dark means a grey value below 100. The group box's frame of 192 is therefore not dark, and its
// test compares exact colours instead.
bool dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 100; }

}  // namespace

// Every case puts one control at (30, 40) with size 100 by 24, so differences in the result come
// from the control's class, content or state and not from its place.
TEST(FormToReport, ControlsThatBecomeMemos) {
    LangFolderScope lang;
    struct Case {
        const char* what;
        std::function<QWidget*(Blank&)> make;
        bool added;
        QString name, text;
        // The edits, combo box, memo and date picker get 5 units more than the control, 100 + 5 =
        // 105, while the label keeps its 100 and is marked autoWidth instead.
        double width;
        bool autoWidth;
    };
    // Gives back a maker, not a widget: the control can only be created once the loop has a form
    // for it. The captures are by value because the arguments are gone by the time the maker runs.
    auto edit = [](const char* cls, const QString& text, bool hidden = false) {
        return [=](Blank& f) {
            auto* e = makeComponent<QLineEdit>(f, &f, "edit1", cls);
            e->setGeometry(30, 40, 100, 24);
            e->setText(text);
            if (hidden) e->hide();
            return e;
        };
    };
    // The colour is a parameter because it decides the outcome: the same text converts in black
    // and is skipped in grey 128. The right alignment is there for the hAlign check, which only
    // the label case reaches.
    auto label = [](const QString& text, QColor colour) {
        return [=](Blank& f) {
            auto* l = makeComponent<QLabel>(f, &f, "label1", "TsLabel");
            l->setGeometry(30, 40, 100, 24);
            l->setText(text);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, colour);
            l->setPalette(p);
            return l;
        };
    };
    // Empty content drops an edit, a combo box, a memo and a label, but an empty mask edit still
    // gives a memo with no text. The mask edit and the date picker come out as "Memo1", the others
    // under the control's own name.
    const std::vector<Case> cases = {
        {"an edit", edit("TsEdit", "現金"), true, "edit1", "現金", 105, false},
        {"an empty edit", edit("TsEdit", ""), false, "", "", 0, false},
        {"a hidden edit", edit("TsEdit", "x", true), false, "", "", 0, false},
        {"an empty mask edit", edit("TMaskEdit", ""), true, "Memo1", "", 105, false},
        {"a subclass under another name", edit("TsEditPlus", "x"), false, "", "", 0, false},
        {"a combo box", [](Blank& f) {
             auto* c = makeComponent<QComboBox>(f, &f, "combo1", "TsComboBox");
             c->setGeometry(30, 40, 100, 24);
             c->addItems({"甲", "乙"});
             c->setCurrentIndex(1);
             return c;
         }, true, "combo1", "乙", 105, false},
        {"an empty combo box", [](Blank& f) {
             auto* c = makeComponent<QComboBox>(f, &f, "combo1", "TsComboBox");
             c->setGeometry(30, 40, 100, 24);
             return c;
         }, false, "", "", 0, false},
        {"a memo", [](Blank& f) {
             auto* m = makeComponent<QPlainTextEdit>(f, &f, "memo1", "TsMemo");
             m->setGeometry(30, 40, 100, 24);
             m->setPlainText("一\n二");
             return m;
         }, true, "memo1", "一\n二", 105, false},
        {"an empty memo", [](Blank& f) {
             auto* m = makeComponent<QPlainTextEdit>(f, &f, "memo1", "TsMemo");
             m->setGeometry(30, 40, 100, 24);
             return m;
         }, false, "", "", 0, false},
        {"a date picker", [](Blank& f) {
             auto* d = makeComponent<QDateTimeEdit>(f, &f, "date1", "TDateTimePicker");
             d->setGeometry(30, 40, 100, 24);
             d->setDate(QDate(2026, 3, 4));
             return d;
         }, true, "Memo1", "2026/03/04", 105, false},
        {"a label", label("科目", Qt::black), true, "label1", "科目", 100, true},
        {"a grey label", label("科目", QColor(128, 128, 128)), false, "", "", 0, false},
        {"an empty label", label("", Qt::black), false, "", "", 0, false},
        {"a button", [](Blank& f) {
             auto* b = makeComponent<Button>(f, &f, "button1", "TsButton");
             b->setGeometry(30, 40, 100, 24);
             b->setText("列印");
             return b;
         }, false, "", "", 0, false},
    };
    // A new form and a new report for each case let the makers reuse names such as "edit1", and
    // make the object count that of this one control.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Blank form;
        QWidget* w = c.make(form);
        Report r = PrintPreviewRules::builtInPage();
        // The last argument moves the object down: the control's top of 40 becomes 40 + 50 = 90,
        // while an offset of 0 leaves the left edge at 30.
        addControlToReport(r, form, w, 0, 50);
        const auto objs = converted(r);
        // Must stop the test on a mismatch, since objs[0] is read below and would be out of range
        // for an empty list.
        ASSERT_EQ(objs.size(), c.added ? 1u : 0u);
        if (!c.added) continue;
        const ReportObject& o = objs[0];
        EXPECT_EQ(o.kind, ObjectKind::Memo);
        EXPECT_EQ(o.name, c.name);
        EXPECT_EQ(o.text, c.text);
        EXPECT_EQ(o.left, 30);
        EXPECT_EQ(o.top, 90);
        EXPECT_EQ(o.width, c.width);
        EXPECT_EQ(o.height, 24);
        EXPECT_EQ(o.autoWidth, c.autoWidth);
        if (c.autoWidth) {
            EXPECT_EQ(o.hAlign, HAlign::Right);
        }
        // Qt's pixelSize() is -1 for a font set in points, so the expected size is then worked out
        // at 96 dots per inch and rounded: 9 points give 12, 10 points give 13.33 and so 13.
        EXPECT_EQ(o.font.pixelSize, w->font().pixelSize() > 0 ? w->font().pixelSize()
                                                              : int(w->font().pointSizeF() * 96 / 72 + 0.5));
    }
}

// Positions add up through the parents: the edit at (10, 10) in a panel at (200, 300) lies at
// (210, 310) on the form, and the offset of 50 puts it at (210, 360).
TEST(FormToReport, ANestedControlLandsAtItsPlaceOnTheForm) {
    LangFolderScope lang;
    Blank form;
    auto* panel = makeComponent<Panel>(form, &form, "panel1", "TsPanel");
    panel->setGeometry(200, 300, 300, 100);
    auto* edit = makeComponent<QLineEdit>(form, panel, "inner", "TsEdit");
    edit->setGeometry(10, 10, 150, 24);
    edit->setText("備註");
    // It has text on purpose: an empty edit is skipped anyway, so only a filled one shows that
    // being hidden keeps it out.
    auto* hidden = makeComponent<QLineEdit>(form, &form, "value", "TsEdit");
    hidden->setText("for templates only");
    hidden->hide();

    Report all = PrintPreviewRules::builtInPage();
    // With true the walk goes into child controls too. The panel comes before the edit it holds,
    // and the checks by index below rely on that order.
    addFormToReport(all, form, 0, 50, true);
    const auto objs = converted(all);
    ASSERT_EQ(objs.size(), 2u);  // the panel's picture, the edit; the hidden edit adds nothing
    EXPECT_EQ(objs[0].kind, ObjectKind::Picture);
    EXPECT_EQ(objs[0].left, 200);
    EXPECT_EQ(objs[0].top, 350);
    EXPECT_EQ(objs[1].name, "inner");
    EXPECT_EQ(objs[1].left, 210);
    EXPECT_EQ(objs[1].top, 360);

    // Direct children only: the nested edit is not reached.
    Report direct = PrintPreviewRules::builtInPage();
    addFormToReport(direct, form, 0, 50, false);
    ASSERT_EQ(converted(direct).size(), 1u);
    EXPECT_EQ(converted(direct)[0].kind, ObjectKind::Picture);
}

// One report gathers the objects through the whole test, and converted(r).back() is the latest of
// them, so each such check has to follow its own addControlToReport before the next.
// drawControlPicture alone adds nothing to the report.
TEST(FormToReport, DrawnControls) {
    LangFolderScope lang;
    Blank form;
    Report r = PrintPreviewRules::builtInPage();

    auto* box = makeComponent<QCheckBox>(form, &form, "check1", "TsCheckBox");
    box->setGeometry(10, 10, 120, 20);
    box->setText("已過帳");
    box->setChecked(true);
    // The picture is 5 pixels wider than the control, 120 + 5 = 125, and keeps its height of 20.
    const QImage tick = drawControlPicture(*box);
    ASSERT_EQ(tick.size(), QSize(125, 20));
    // Points along the tick's stroke: down from (3, 3) to its lowest point at (9, 15), then up
    // again to (14, 5).
    for (const QPoint p : {QPoint(3, 3), QPoint(6, 9), QPoint(9, 15), QPoint(12, 9), QPoint(14, 5)})
        EXPECT_TRUE(dark(tick, p.x(), p.y())) << p.x() << "," << p.y();
    EXPECT_TRUE(dark(tick, 3, 1));    // the box's corner
    EXPECT_TRUE(dark(tick, 15, 16));  // its far corner: (16, h - 3) excluded
    EXPECT_FALSE(dark(tick, 16, 17));
    // The picture shows the state at the time of drawing, so it is drawn anew. (9, 15) was dark as
    // the tick's lowest point and lies clear of the box's outline, so it must now be light.
    box->setChecked(false);
    EXPECT_FALSE(dark(drawControlPicture(*box), 9, 15));

    auto* radio = makeComponent<QRadioButton>(form, &form, "radio1", "TRadioButton");
    radio->setGeometry(10, 40, 120, 20);
    radio->setText("借方");
    radio->setChecked(true);
    EXPECT_TRUE(dark(drawControlPicture(*radio), 9, 9));  // the filled dot
    radio->setChecked(false);
    EXPECT_FALSE(dark(drawControlPicture(*radio), 9, 9));

    auto* line = makeComponent<QFrame>(form, &form, "shape1", "TShape");
    line->setGeometry(10, 70, 200, 1);
    const QImage l = drawControlPicture(*line);
    ASSERT_EQ(l.size(), QSize(205, 1));
    // Both ends are dark, so the line runs over the widened 205 pixels and does not stop at the
    // control's own 200.
    EXPECT_TRUE(dark(l, 0, 0));
    EXPECT_TRUE(dark(l, 204, 0));
    addControlToReport(r, form, line, 0, 50);
    EXPECT_EQ(converted(r).back().width, 205);
    EXPECT_EQ(converted(r).back().height, 1);
    EXPECT_FALSE(converted(r).back().stretch);

    auto* ellipse = makeComponent<QFrame>(form, &form, "shape2", "TShape");
    ellipse->setGeometry(10, 80, 40, 40);
    // QFrame has no properties of these names, so Qt stores them as dynamic ones, which the
    // drawing code reads to choose the outline and the fill.
    ellipse->setProperty("shape", "ellipse");
    ellipse->setProperty("brushColor", QColor(Qt::black));
    const QImage e = drawControlPicture(*ellipse);
    // The picture is 45 by 40 after the widening, which puts its centre at about (22, 20).
    EXPECT_TRUE(dark(e, 22, 20));  // filled centre
    EXPECT_FALSE(dark(e, 2, 2));   // outside the ellipse

    auto* bare = makeComponent<Panel>(form, &form, "panel1", "TsPanel");
    bare->setGeometry(10, 130, 200, 40);
    bare->setFrameShape(QFrame::NoFrame);
    bare->setCaption("標題");
    const QImage noFrame = drawControlPicture(*bare);
    EXPECT_FALSE(dark(noFrame, 1, 1));
    bool captionInk = false;
    // Where the glyphs put their ink depends on the font, so an area is searched rather than one
    // pixel. Both loop conditions test the flag, so the search ends at the first dark pixel.
    for (int y = 7; y < 25 && !captionInk; ++y)
        for (int x = 20; x < 60 && !captionInk; ++x) captionInk = dark(noFrame, x, y);
    EXPECT_TRUE(captionInk);
    bare->setFrameShape(QFrame::Panel);
    EXPECT_TRUE(dark(drawControlPicture(*bare), 1, 1));

    auto* group = makeComponent<QGroupBox>(form, &form, "group1", "TGroupBox");
    group->setGeometry(10, 180, 200, 60);
    group->setTitle("期間");
    const QImage g = drawControlPicture(*group);
    // The frame's left side reaches the bottom row, and its top edge lies at y 8, not 0, as the
    // title takes the space above.
    EXPECT_EQ(QColor(g.pixel(1, 59)), QColor(192, 192, 192));
    EXPECT_EQ(QColor(g.pixel(1, 8)), QColor(192, 192, 192));
    EXPECT_EQ(QColor(g.pixel(7, 8)), QColor(Qt::white));  // the caption's blank covers the frame
    addControlToReport(r, form, group, 0, 50);
    // The object is 16 units taller than the group box, 60 + 16 = 76, besides the usual 5 in
    // width.
    EXPECT_EQ(converted(r).back().height, 76);
    EXPECT_EQ(converted(r).back().width, 205);

    auto* image = makeComponent<QLabel>(form, &form, "logo", "TImage");
    image->setGeometry(10, 250, 64, 32);
    QPixmap pix(64, 32);
    pix.fill(Qt::red);
    image->setPixmap(pix);
    image->setScaledContents(true);
    // An image keeps its exact size, without the extra 5, and hands over its pixmap's own pixels.
    // Here stretch is on, unlike for the drawn line above.
    addControlToReport(r, form, image, 0, 50);
    const ReportObject pic = converted(r).back();
    EXPECT_EQ(pic.name, "logo");
    EXPECT_EQ(pic.width, 64);
    EXPECT_EQ(pic.height, 32);
    EXPECT_TRUE(pic.stretch);
    EXPECT_EQ(QColor(pic.picture.pixel(5, 5)), QColor(Qt::red));

    // The whole form as the built-in page prints it, for a look.
    for (QObject* c : {static_cast<QObject*>(box), static_cast<QObject*>(radio), static_cast<QObject*>(ellipse),
                       static_cast<QObject*>(bare)})
        addControlToReport(r, form, c, 0, 50);
    // Nothing is overridden: the objects are pictures, so the provider's default answers are
    // enough for laying out the page.
    class NoValues : public ValueProvider {} none;
    const PreparedPages pages = prepare(r, none);
    ASSERT_EQ(pages.count(), 1);
    EXPECT_TRUE(renderPage(pages.pages[0]).save(testOutputFolder("reports") + "/FormToReport.png"));
}
