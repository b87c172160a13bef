// The form stand-in: modal results, Enter and Esc, buttons bound to actions, the guard, the modal seam.
#include "VclForm.h"

#include "cjk_font.h"

#include <QApplication>
#include <QFontInfo>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

struct VclFormTest : ::testing::Test {
    void SetUp() override { VclForm::clearModalScripts(); }
};

void key(VclForm& f, int k) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target && target->window() == &f ? target : static_cast<QWidget*>(&f), static_cast<Qt::Key>(k));
}

// A form with an entry, a button bound to an F4 action that closes with mrOk, and a plain button.
struct EntryForm : VclForm {
    QLineEdit* entry = new QLineEdit(this);
    Button* ok;
    Button* other = new Button(this);
    int otherClicks = 0;
    EntryForm() : VclForm(nullptr, "TEntryForm", "EntryForm") {
        QAction* save = addCommand("saveAction", "儲存 F4", Qt::Key_F4, [this] { setModalResult(mrOk); });
        ok = new Button(this);
        ok->setAction(save);
        connect(other, &Button::clicked, this, [this] { ++otherClicks; });
        other->move(0, 60);
        ok->move(0, 30);
        setActiveControl(entry);
    }
};

TEST_F(VclFormTest, EnterAndEscHaveNoMeaningOfTheirOwn) {
    EntryForm form;
    VclForm::pushModalScript([&](VclForm& f) {
        key(f, Qt::Key_Return);  // in the entry: no default button
        key(f, Qt::Key_Escape);  // no Esc action: nothing closes
        EXPECT_TRUE(f.isShownModally());
        EXPECT_EQ(form.otherClicks, 0);
        form.other->setFocus();
        key(f, Qt::Key_Return);  // a focused button takes Enter
        EXPECT_EQ(form.otherClicks, 1);
        form.ok->setFocus();
        key(f, Qt::Key_Return);  // and runs its action
    });
    EXPECT_EQ(form.showModal(), mrOk);
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
}

// The Windows CJK names a form asks for resolve to the program's font from the first form on, not only
// once something has been printed: a fallback font lays out wider and cuts dates in narrow columns. Latin
// letters and digits are drawn in the one sans family, Chinese in the installed Ming font. Each test runs in
// a process of its own, so nothing printed before.
TEST_F(VclFormTest, FirstFormShowsTheWindowsCjkNamesInTheProgramsFont) {
    EntryForm form;
    auto families = [](const QString& text, const QFont& font) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList out;
        for (const QGlyphRun& run : layout.glyphRuns()) out << run.rawFont().familyName().toLower();
        return out;
    };
    const QString latin = QString::fromLatin1(report::kLatinFamily).toLower();
    const QString cjk = QString::fromLatin1(report::kCjkFamily).toLower();
    for (const char* name : {"細明體", "新細明體", "MingLiU"}) {
        QFont font(QString::fromUtf8(name));
        font.setPixelSize(16);
        form.entry->setFont(font);
        EXPECT_EQ(QFontInfo(form.entry->font()).family().toLower(), latin) << name;
        EXPECT_EQ(families("F1 2026/04/01", form.entry->font()), QStringList{latin}) << name;
        EXPECT_EQ(families(QString::fromUtf8("說明現金"), form.entry->font()), QStringList{cjk}) << name;
    }
    // A form that asks for no family gets the same.
    EXPECT_EQ(families("F1 2026/04/01", form.font()), QStringList{latin});
    EXPECT_EQ(families(QString::fromUtf8("說明現金"), form.font()), QStringList{cjk});
}

TEST_F(VclFormTest, ModalResultsAndTheCloseBox) {
    EntryForm form;
    form.setModalResult(mrYes);  // not shown: nothing closes, nothing breaks
    VclForm::pushModalScript([](VclForm& f) { f.setModalResult(mrYes); });
    EXPECT_EQ(form.showModal(), mrYes);
    VclForm::pushModalScript([](VclForm& f) { f.close(); });
    EXPECT_EQ(form.showModal(), mrCancel);
    VclForm::pushModalScript([](VclForm& f) { key(f, Qt::Key_F4); });
    EXPECT_EQ(form.showModal(), mrOk);
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 0);
}

TEST_F(VclFormTest, ButtonFollowsItsAction) {
    EntryForm form;
    QAction* save = form.findChild<QAction*>("saveAction");
    EXPECT_EQ(form.ok->text(), "儲存 F4");
    save->setEnabled(false);
    EXPECT_FALSE(form.ok->isEnabled());
    form.ok->setText("Save F4");  // a translated caption stays while the action changes state only
    save->setEnabled(true);
    EXPECT_EQ(form.ok->text(), "Save F4");
    save->setText("存檔 F4");
    EXPECT_EQ(form.ok->text(), "存檔 F4");
}

TEST_F(VclFormTest, ScriptThatLeavesTheFormOpenIsClosedAndCounted) {
    EntryForm form;
    VclForm::pushModalScript([](VclForm&) {});
    EXPECT_EQ(form.showModal(), mrCancel);
    EXPECT_EQ(VclForm::unfinishedModalScripts(), 1);
}

TEST_F(VclFormTest, NestedModalChildFormsAreDriven) {
    EntryForm parent;
    int childResult = -1;
    parent.addCommand("childAction", "child", Qt::Key_F5, [&] {
        EntryForm child;
        childResult = child.showModal();
    });
    VclForm::pushModalScript([](VclForm& f) {
        key(f, Qt::Key_F5);  // opens the child, which the next script drives
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        key(f, Qt::Key_F4);
    });
    VclForm::pushModalScript([](VclForm& f) { f.setModalResult(mrNo); });
    EXPECT_EQ(parent.showModal(), mrOk);
    EXPECT_EQ(childResult, mrNo);
    EXPECT_EQ(VclForm::pendingModalScripts(), 0u);
}

TEST_F(VclFormTest, GuardKeepsExceptionsInsideTheSlot) {
    struct Recording : VclForm {
        Recording() : VclForm(nullptr, "TRecording", "Recording") {}
        std::string seen;
        void handlerFailed(std::exception_ptr e) override {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                seen = x.what();
            }
        }
    } form;
    QAction* a = form.addCommand("failAction", "fail", Qt::Key_F9, [] { throw std::runtime_error("boom"); });
    EXPECT_NO_THROW(a->trigger());
    EXPECT_EQ(form.seen, "boom");
    auto slot = form.guarded([](int) { throw 7; });
    EXPECT_NO_THROW(slot(1));
    // Arguments by reference reach the handler, as the grid's key and select handlers need.
    std::function<void(int&, bool&)> byRef = form.guarded([](int& key, bool& can) {
        key = 0;
        can = false;
    });
    int key = 13;
    bool can = true;
    byRef(key, can);
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(can);
    VclForm plain(nullptr, "TPlain", "Plain");
    QAction* b = plain.addCommand("failAction", "fail", Qt::Key_F9, [] { throw std::runtime_error("x"); });
    EXPECT_NO_THROW(b->trigger());
}

TEST_F(VclFormTest, RenderToPngOfAHiddenForm) {
    QTemporaryDir dir;
    EntryForm form;
    form.resize(300, 120);
    const QString path = dir.path() + "/form.png";
    ASSERT_TRUE(renderToPng(form, path));
    EXPECT_EQ(QImage(path).size(), QSize(300, 120));
    EXPECT_FALSE(renderToPng(form, dir.path() + "/missing/form.png"));
}

// ---- captions are never cut ----

// A fixed-size form with controls placed by hand, as the layouts place them.
struct HandPlacedForm : VclForm {
    HandPlacedForm() : VclForm(nullptr, "THandPlacedForm", "HandPlacedForm") { setFixedSize(300, 100); }
    template <class T>
    T* add(const QRect& geometry) {
        T* w = new T(this);
        w->setGeometry(geometry);
        return w;
    }
};

bool inside(const QWidget& w) { return w.parentWidget()->rect().contains(w.geometry()); }

TEST_F(VclFormTest, RightAlignedCaptionNeverStartsLeftOfItsContainer) {
    HandPlacedForm f;
    auto* caption = f.add<QLabel>(QRect(8, 10, 60, 22));
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* entry = f.add<QLineEdit>(QRect(72, 10, 200, 22));
    setCaptionOf(caption, "已選擇的資料夾:");
    EXPECT_EQ(caption->x(), 0);
    setCaptionOf(caption, "Selected folder: Selected folder:");
    EXPECT_EQ(caption->x(), 0);
    EXPECT_GE(caption->width(), caption->fontMetrics().horizontalAdvance(caption->text()));
    fitCaptions(f);
    // The entry of the same row moved aside; the window grew to hold it and stays of fixed size.
    EXPECT_GE(entry->x(), caption->x() + caption->width());
    EXPECT_TRUE(inside(*entry));
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_GT(f.width(), 300);
}

TEST_F(VclFormTest, FitCaptionsGrowsButtonsAndLabelsWithinTheWindow) {
    HandPlacedForm f;
    auto* message = f.add<QLabel>(QRect(10, 5, 280, 20));
    message->setWordWrap(true);
    message->setText(QString("A message that needs several lines in a box this narrow. ").repeated(3));
    auto* yes = f.add<Button>(QRect(150, 60, 60, 30));
    auto* no = f.add<Button>(QRect(220, 60, 60, 30));
    yes->setText("Yes, confirm F4 Yes, confirm F4");
    no->setText("No, cancel Esc No, cancel Esc");
    auto* hidden = f.add<Button>(QRect(10, 60, 20, 30));
    hidden->setText("a caption nobody sees");
    hidden->hide();

    fitCaptions(f);
    for (Button* b : {yes, no}) {
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 8) << b->text().toStdString();
        EXPECT_TRUE(inside(*b)) << b->text().toStdString();
    }
    EXPECT_FALSE(yes->geometry().intersects(no->geometry()));
    EXPECT_LT(yes->x(), no->x());
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_GE(yes->y(), message->y() + message->height()) << "the buttons moved below the grown message";
    EXPECT_TRUE(inside(*message));
    EXPECT_EQ(hidden->geometry(), QRect(10, 60, 20, 30));

    // Fitting again changes nothing.
    const QRect before[] = {message->geometry(), yes->geometry(), no->geometry(), f.geometry()};
    fitCaptions(f);
    const QRect after[] = {message->geometry(), yes->geometry(), no->geometry(), f.geometry()};
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
}

// A form whose show handler sets a caption, as the warning dialog sets its close button's.
struct CaptionOnShowForm : HandPlacedForm {
    Button* ok = add<Button>(QRect(230, 60, 60, 30));
    void formShow() override { ok->setText("Cancel Esc Cancel Esc"); }
};

TEST_F(VclFormTest, ShownFormHasItsCaptionsFittedAndAFocusFrame) {
    CaptionOnShowForm f;
    f.setActiveControl(f.ok);
    VclForm::pushModalScript([&](VclForm& form) {
        EXPECT_TRUE(inside(*f.ok));
        EXPECT_GE(f.ok->width(), f.ok->fontMetrics().horizontalAdvance(f.ok->text()));
        EXPECT_TRUE(f.ok->hasFocus());
        EXPECT_TRUE(form.testAttribute(Qt::WA_KeyboardFocusChange));
        form.setModalResult(mrOk);
    });
    EXPECT_EQ(f.showModal(), mrOk);
}

TEST_F(VclFormTest, PathLabelShowsTheEndOfItsTextInAFixedBox) {
    QWidget parent;
    auto* path = new ElidedLabel(&parent);
    path->setGeometry(80, 10, 160, 22);
    const QString whole = "/home/user/accounts/2026/company/books/db";
    setCaptionOf(path, whole);
    EXPECT_EQ(path->geometry(), QRect(80, 10, 160, 22));
    EXPECT_EQ(path->text(), whole);
    EXPECT_EQ(path->toolTip(), whole);
    const QString shown = path->shownText();
    EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(whole.endsWith(shown.mid(1)));
    EXPECT_LE(path->fontMetrics().horizontalAdvance(shown), path->contentsRect().width());
    path->setText("/db");
    EXPECT_EQ(path->shownText(), "/db");
}

TEST_F(VclFormTest, FormDeletedWithItsOwnerWhileShownEndsItsLoop) {
    QPointer<QWidget> owner = new QWidget;
    QPointer<VclForm> form = new VclForm(owner, "TChildForm", "ChildForm");
    QTimer::singleShot(50, [owner] { delete owner.data(); });
    EXPECT_EQ(form->showModal(), mrCancel);
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(owner.isNull());
}

}  // namespace

// A memo that keeps its text until it is shown reads back what a plain text editor would, through
// captionOf/setCaptionOf too; shown, it fills itself with an editor holding the text, which from then on
// holds the text.
TEST_F(VclFormTest, LazyMemoReadsLikeAPlainTextEditorAndBuildsOneWhenShown) {
    const QString texts[] = {
        QString(),
        QStringLiteral("one line"),
        QString::fromUtf8("會計系統 (總帳版)\n資料庫開啟錯誤.\nTEST"),
        QStringLiteral("windows\r\nlines\rand a lone return\n"),
        QStringLiteral("\n\nblank lines\n\n"),
        QString::fromUtf16(u"separators\u2029paragraph\u2028line\ufdd0frame\ufdd1end"),
        QString::fromUtf16(u"no\u00a0break\tand a tab"),
    };
    for (const QString& text : texts) {
        QPlainTextEdit editor;
        editor.setPlainText(text);
        LazyMemo memo;
        memo.setPlainText(text);
        EXPECT_EQ(memo.toPlainText(), editor.toPlainText()) << text.toStdString();
        EXPECT_FALSE(memo.editorBuilt());
    }

    VclForm form(nullptr, "TMemoForm", "MemoForm");
    form.resize(300, 200);
    auto* memo = makeComponent<LazyMemo>(form, &form, "lang", "TMemo");
    memo->setGeometry(10, 10, 200, 100);
    setCaptionOf(memo, QStringLiteral("first\r\nsecond"));
    EXPECT_EQ(captionOf(memo), "first\nsecond");
    memo->hide();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_FALSE(memo->editorBuilt()) << "a hidden memo built its editor";

    memo->show();
    ASSERT_TRUE(memo->editorBuilt());
    QPlainTextEdit* editor = memo->editor();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->geometry(), memo->rect());
    EXPECT_EQ(editor->toPlainText(), "first\nsecond");
    memo->resize(250, 120);
    EXPECT_EQ(editor->geometry(), QRect(0, 0, 250, 120));
    editor->setPlainText(QStringLiteral("typed"));
    EXPECT_EQ(captionOf(memo), "typed");
    setCaptionOf(memo, QStringLiteral("set\nagain"));
    EXPECT_EQ(editor->toPlainText(), "set\nagain");
    EXPECT_EQ(memo->editor(), editor);
}
