// The form stand-in: a QDialog with the behaviours the program's forms were written against.
//
// A VclForm has a class name (the name of its form class, "TAccCatForm") and a form name (its objectName,
// "AccCatForm"). It is shown modally with showModal(), which returns the modal result; setting a modal
// result other than mrNone closes a modal form. Commands are QActions with shortcuts that work anywhere in
// the window, also while a grid cell is edited. Enter and Esc have no meaning of their own: Esc closes
// nothing unless an action has it as its shortcut, and Enter presses no default button; a focused button
// (Button) is pressed by Enter. The window's close box gives mrCancel.
//
// Components carry the class name of the control they stand for (registerComponent / the make* helpers),
// in the order the layout creates them; components() gives that order and captionOf/setCaptionOf reach
// the text that the class shows. Every handler connected through guarded() runs inside handlerGuard():
// an exception never leaves a slot; it goes to handlerFailed(), which a derived form overrides.
//
// Captions are never cut: when a form is shown, fitCaptions() grows every label and button to its text
// inside its container, moving neighbours of the same row aside and growing the container (up to the
// window) only when it must; the layout's geometry is the starting point. The control that has the focus
// shows its focus frame from the first paint, so the default answer of a dialog is visible.
// A form deleted while it is shown modally (its owner went away) ends its modal loop cleanly.
//
// Test seams: pushModalScript() queues steps that drive the next forms shown modally (one step per form,
// run once its modal loop runs); renderToPng() saves a picture of a widget.
// GUI thread only; owned by its Qt parent or by the code that created it.
#pragma once

#include <QAction>
#include <QDialog>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <exception>
#include <functional>
#include <utility>
#include <vector>

class QPlainTextEdit;

enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

// A push button as the forms use it: no default-button behaviour, Enter presses it while it has the focus,
// and when bound to an action it shows the action's caption and state and triggers the action.
class Button : public QPushButton {
    Q_OBJECT
public:
    explicit Button(QWidget* parent = nullptr);
    void setAction(QAction* action);
    QAction* action() const { return action_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAction* action_ = nullptr;
};

// A panel: a frame that shows its caption centred when it has one.
class Panel : public QFrame {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent = nullptr);
    QString caption() const { return caption_; }
    void setCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

// A label of fixed size for a path: a text that does not fit shows shortened at its left end ("…/books/db"),
// and the whole text is its tooltip. text() stays the whole text. fitCaptions() leaves it as it is.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    // Sets the text and the tooltip.
    void setText(const QString& text);
    // The text as drawn at the label's present width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A title bar: a strip that shows its items' captions from the left.
class TitleBar : public QFrame {
    Q_OBJECT
public:
    explicit TitleBar(QWidget* parent = nullptr);
    QStringList items() const { return items_; }
    void setItems(const QStringList& items);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList items_;
};

// A memo built when it is first shown: until then it keeps its text as a string, with no text document and
// no layout behind it (an editor made and its lines laid out cost the main window's start-up milliseconds,
// which a hidden memo that only keeps texts need not pay). Its text reads back as a plain text editor's would ("\r\n", "\r"
// and paragraph separators become line breaks; no-break spaces read as spaces). Shown, it fills itself with a
// plain text editor, which holds the text from then on; editor() builds it at once.
class LazyMemo : public QWidget {
    Q_OBJECT
public:
    explicit LazyMemo(QWidget* parent = nullptr);
    QString toPlainText() const;
    void setPlainText(const QString& text);
    // The editor, built now when it was not yet.
    QPlainTextEdit* editor();
    bool editorBuilt() const { return editor_ != nullptr; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString text_;
    QPlainTextEdit* editor_ = nullptr;
};

class VclForm : public QDialog {
    Q_OBJECT
public:
    VclForm(QWidget* owner, const QString& className, const QString& formName);
    ~VclForm() override;

    QString className() const { return className_; }
    QString caption() const { return windowTitle(); }
    void setCaption(const QString& caption) { setWindowTitle(caption); }

    // Shows the form modally; returns the modal result it closed with.
    int showModal();
    int modalResult() const { return modalResult_; }
    // Sets the modal result; anything but mrNone closes the form when it is shown modally.
    void setModalResult(int result);
    // Closes the form as the close box does (mrCancel when shown modally).
    void closeForm();

    // A command of the form: an action named `name` with its caption and shortcut, running `handler`
    // inside the guard. The action's shortcut works in the whole window.
    QAction* addCommand(const QString& name, const QString& caption, const QKeySequence& shortcut,
                        std::function<void()> handler);

    // Registers a component under the class name of the control it stands for. Components are walked in
    // the order of registration.
    void registerComponent(QObject* component, const char* vclClass);
    std::vector<QObject*> components() const;

    // Runs fn; an exception it throws is handed to handlerFailed and goes no further. True when fn
    // returned normally.
    bool handlerGuard(const std::function<void()>& fn);
    // A callable that runs f with its arguments inside handlerGuard; for connect() and grid handlers.
    template <class F>
    auto guarded(F f) {
        return [this, f](auto&&... args) { handlerGuard([&] { f(std::forward<decltype(args)>(args)...); }); };
    }

    // Test seam: the next form shown modally runs `step` once its modal loop runs. A step that leaves the
    // form open has it closed with mrCancel afterwards and counted in unfinishedModalScripts().
    static void pushModalScript(std::function<void(VclForm&)> step);
    static size_t pendingModalScripts();
    static void clearModalScripts();
    static int unfinishedModalScripts();
    bool isShownModally() const { return inModalLoop_; }

    // The control that has the focus when the form is shown; without one (or when it cannot take the
    // focus) the first control in tab order that can.
    void setActiveControl(QWidget* control) { activeControl_ = control; }

signals:
    void modalShown();

protected:
    // Called with the exception a guarded handler threw. The default writes it to the debug output.
    virtual void handlerFailed(std::exception_ptr error);

    // The form's show and close events, run inside the guard: formShow when the form is first shown (each
    // time it is shown), formClose when it closes with its modal result set.
    virtual void formShow() {}
    virtual void formClose() {}
    // Fits the controls to their captions before the form shows; the default runs fitCaptions(*this). A
    // form with a layout rule of its own (a column of captions before its controls) applies it first.
    virtual void fitLayout();

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    QString className_;
    std::vector<QPointer<QObject>> components_;
    int modalResult_ = mrNone;
    bool inModalLoop_ = false;
    QPointer<QWidget> activeControl_;
};

// The class name a component was registered under; empty for other objects.
QString vclClassOf(const QObject* component);
// The text a component shows for its class (caption, memo text, tab text, first title-bar item).
QString captionOf(const QObject* component);
// Sets that text. An auto-sized label is resized to its text, keeping its right edge when right-aligned.
void setCaptionOf(QObject* component, const QString& text);
// Whether a label sizes itself to its text (true unless switched off).
bool labelAutoSize(const QObject* label);
void setLabelAutoSize(QObject* label, bool on);

// Grows the labels and buttons inside `window` (a form, or any widget) so that no caption is cut: a label
// or button grows to its text (a word-wrapped label in height), a right-aligned label keeping its right
// edge, a centred one its centre, others their left edge; no control starts left of its container.
// Controls of the same row that it would run into move right; a row that then leaves its container moves
// left while there is room, and otherwise the container grows, up to the window, whose fixed size grows
// with it. Controls below a label that grew taller move down. Panels that spanned their container's
// width or height keep spanning it. Widgets managed by a layout and ElidedLabels are left alone.
// Nothing shrinks, so running it again changes nothing.
void fitCaptions(QWidget& window);

// Saves a picture of the widget as it would show now. False when the file cannot be written.
bool renderToPng(QWidget& widget, const QString& path);

// Creates a child widget of type T named `name`, registered on `form` under `vclClass`.
template <class T>
T* makeComponent(VclForm& form, QWidget* parent, const char* name, const char* vclClass) {
    T* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    form.registerComponent(w, vclClass);
    return w;
}
