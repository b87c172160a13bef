// The form stand-in and the few controls it needs beyond Qt's own.
#include "vclform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <deque>

namespace {

const char* const kClassProperty = "vclClass";
const char* const kAutoSizeProperty = "vclAutoSize";

// One first-in, first-out queue for all forms, made on first use; each showModal takes at most one
// step from it.
std::deque<std::function<void(VclForm&)>>& modalScripts() {
    static std::deque<std::function<void(VclForm&)>> scripts;
    return scripts;
}

// Counts the steps that returned while their form was still in its modal loop; clearModalScripts
// sets it back to zero.
int unfinishedScripts = 0;

// QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
// grandparent. Null for a page that stands anywhere else.
QTabWidget* tabWidgetOf(const QObject* page) {
    const QObject* stack = page->parent();
    if (!qobject_cast<const QStackedWidget*>(stack)) return nullptr;
    return qobject_cast<QTabWidget*>(stack->parent());
}

}  // namespace

// ---- Button ----

Button::Button(QWidget* parent) : QPushButton(parent) {
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter pressed
    // elsewhere could then click it.
    setAutoDefault(false);
    setDefault(false);
    // Connected once; action_ is read at the click, so a later setAction changes the target
    // without a second connection.
    connect(this, &QPushButton::clicked, this, [this] {
        if (action_ && action_->isEnabled()) action_->trigger();
    });
}

void Button::setAction(QAction* action) {
    action_ = action;
    if (!action) return;
    setText(action->text());
    setEnabled(action->isEnabled());
    // The button follows later changes of the action's caption and state; a caption set on the button
    // itself stays until the action's caption changes.
    connect(action, &QAction::changed, this, [this, action, last = action->text()]() mutable {
        // changed() also fires for the enabled state and other properties, hence the comparison.
        // With action "Save" and a button set to "Store", disabling the action keeps "Store";
        // renaming the action to "Save all" replaces it.
        if (action->text() != last) {
            last = action->text();
            setText(last);
        }
        setEnabled(action->isEnabled());
    });
}

// With auto-default off QPushButton does nothing on Return, so the click is made here; accepting
// the event keeps the key from going on to the parent.
void Button::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (isEnabled()) click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

// ---- Panel, TitleBar ----

Panel::Panel(QWidget* parent) : QFrame(parent) { setFrameShape(QFrame::StyledPanel); }

void Panel::setCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void Panel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (caption_.isEmpty()) return;
    QPainter p(this);
    p.drawText(contentsRect(), Qt::AlignCenter, caption_);
}

TitleBar::TitleBar(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setMinimumHeight(24);
}

void TitleBar::setItems(const QStringList& items) {
    items_ = items;
    update();
}

void TitleBar::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    QRect r = contentsRect().adjusted(6, 0, 0, 0);
    for (const QString& item : items_) {
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, item);
        // The next item starts 16 pixels after the end of this one: an item 50 pixels wide drawn
        // at x = 10 puts the next at 76.
        r.setLeft(r.left() + p.fontMetrics().horizontalAdvance(item) + 16);
    }
}

// ---- VclForm ----

VclForm::VclForm(QWidget* owner, const QString& className, const QString& formName)
    : QDialog(owner), className_(className) {
    setObjectName(formName);
}

VclForm::~VclForm() = default;

// Blocks in exec() until the form closes and returns a result that is never mrNone. A queued step,
// if there is one, runs inside that loop and plays the user's part.
int VclForm::showModal() {
    modalResult_ = mrNone;
    if (!modalScripts().empty()) {
        // Taken off the queue before it runs, so a form that the step itself opens with showModal
        // gets the next step and not this one again.
        auto step = std::move(modalScripts().front());
        modalScripts().pop_front();
        // The timer can fire only once exec() below is processing events, so the step finds the
        // form already shown.
        QTimer::singleShot(0, this, [this, step = std::move(step)] {
            activateWindow();
            QElapsedTimer waited;
            waited.start();
            // Activation comes from the window system with a delay; after two seconds the step
            // runs even without it.
            while (!isActiveWindow() && waited.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            try {
                step(*this);
            } catch (const std::exception& e) {
                qWarning() << "modal script failed:" << e.what();
            }
            // done() clears inModalLoop_, so a true value here means the step left the form open.
            // It is cancelled, as exec() would otherwise go on waiting for input.
            if (inModalLoop_) {
                ++unfinishedScripts;
                setModalResult(mrCancel);
            }
        });
    }
    // The window that was active gets the activation back when this one closes, owner or not.
    QPointer<QWidget> previous = QApplication::activeWindow();
    inModalLoop_ = true;
    exec();
    // Needed as well as the reset in done(), because hiding a dialog ends exec() without calling
    // done().
    inModalLoop_ = false;
    if (previous && previous != this && previous->isVisible()) previous->activateWindow();
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return modalResult_;
}

// Within the modal loop any result but mrNone closes the form at once. Outside it the value is
// only stored, and showModal resets it on entry.
void VclForm::setModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone && inModalLoop_) done(result);
}

void VclForm::closeForm() { close(); }

// A result other than mrNone wins; mrNone keeps the one stored earlier, and with none stored the
// form counts as cancelled.
void VclForm::done(int result) {
    if (result != mrNone) modalResult_ = result;
    else if (modalResult_ == mrNone) modalResult_ = mrCancel;
    // Cleared before formClose, so that a setModalResult call in there only stores its value and
    // does not enter done() again. The stored value is read afterwards, so such a change still
    // counts.
    inModalLoop_ = false;
    handlerGuard([this] { formClose(); });
    QDialog::done(modalResult_);
}

QAction* VclForm::addCommand(const QString& name, const QString& caption, const QKeySequence& shortcut,
                             std::function<void()> handler) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works only for an action that has been added to a widget; being its parent is not
    // enough.
    addAction(action);
    connect(action, &QAction::triggered, this, [this, handler = std::move(handler)] {
        if (handler) handlerGuard(handler);
    });
    return action;
}

void VclForm::registerComponent(QObject* component, const char* vclClass) {
    component->setProperty(kClassProperty, QString::fromLatin1(vclClass));
    components_.emplace_back(component);
}

std::vector<QObject*> VclForm::components() const {
    std::vector<QObject*> live;
    for (const auto& c : components_)
        if (c) live.push_back(c.data());
    return live;
}

// Lets no exception out, since none may travel through Qt's event loop; callers learn of a failure
// from the false result. An empty fn also ends here as a failure, because calling it throws
// std::bad_function_call.
bool VclForm::handlerGuard(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (...) {
        auto error = std::current_exception();
        // The report may throw too, and that second exception must not leave the guard either.
        try {
            handlerFailed(error);
        } catch (...) {
            qWarning() << "a failure report failed in" << className_;
        }
        return false;
    }
}

// Rethrows the stored exception to find its type: only a std::exception has a text to log.
void VclForm::handlerFailed(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning() << className_ << "handler failed:" << e.what();
    } catch (...) {
        qWarning() << className_ << "handler failed";
    }
}

void VclForm::pushModalScript(std::function<void(VclForm&)> step) { modalScripts().push_back(std::move(step)); }
size_t VclForm::pendingModalScripts() { return modalScripts().size(); }
void VclForm::clearModalScripts() {
    modalScripts().clear();
    unfinishedScripts = 0;
}
int VclForm::unfinishedModalScripts() { return unfinishedScripts; }

void VclForm::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // No default or cancel button: these keys do what the form's actions make of them.
        event->ignore();
        return;
    default:
        // Goes to QWidget directly, because QDialog's version would click a default button on
        // Enter and reject the form on Esc.
        QWidget::keyPressEvent(event);
    }
}

void VclForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // isVisibleTo also rules out a control on a hidden page or panel, which could not usefully
    // take the focus.
    if (activeControl_ && activeControl_->isVisibleTo(this) && activeControl_->isEnabled()) {
        activeControl_->setFocus(Qt::OtherFocusReason);
    } else if (!focusWidget() || focusWidget() == this) {
        // The focus chain is a ring, so the walk ends when it comes back to the form. The first
        // visible, enabled control that Tab can reach gets the focus.
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    // Spontaneous show events come from the window system, as when a minimized window is restored,
    // and do not run formShow again. It runs after the focus is set, so it can still move it.
    if (!event->spontaneous()) handlerGuard([this] { formShow(); });
}

// ---- captions ----

QString vclClassOf(const QObject* component) { return component->property(kClassProperty).toString(); }

// The registered class name is tested first, since a tab page cannot be told from other widgets by
// its Qt type. QWidget comes last because it would match every widget type before it.
QString captionOf(const QObject* c) {
    const QString cls = vclClassOf(c);
    if (cls == "TsTitleBar") {
        auto* bar = qobject_cast<const TitleBar*>(c);
        return bar && !bar->items().isEmpty() ? bar->items().first() : QString();
    }
    if (cls == "TTabSheet" || cls == "TsTabSheet") {
        auto* page = qobject_cast<const QWidget*>(c);
        // The caption of a page in a tab widget is the text of its tab; a page outside one uses
        // its window title, and setCaptionOf writes to the same places.
        if (QTabWidget* tabs = tabWidgetOf(c)) return tabs->tabText(tabs->indexOf(const_cast<QWidget*>(page)));
        return page ? page->windowTitle() : QString();
    }
    if (auto* p = qobject_cast<const Panel*>(c)) return p->caption();
    if (auto* m = qobject_cast<const QPlainTextEdit*>(c)) return m->toPlainText();
    if (auto* m = qobject_cast<const QTextEdit*>(c)) return m->toPlainText();
    if (auto* a = qobject_cast<const QAction*>(c)) return a->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(c)) return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(c)) return g->title();
    if (auto* l = qobject_cast<const QLabel*>(c)) return l->text();
    if (auto* w = qobject_cast<const QWidget*>(c)) return w->windowTitle();
    return {};
}

// A label that never had the property set counts as auto-sizing.
bool labelAutoSize(const QObject* label) {
    QVariant v = label->property(kAutoSizeProperty);
    return !v.isValid() || v.toBool();
}

void setLabelAutoSize(QObject* label, bool on) { label->setProperty(kAutoSizeProperty, on); }

// Takes the same branches in the same order as captionOf, so a caption is read back from where it
// was written. A type added to one must be added to the other.
void setCaptionOf(QObject* c, const QString& text) {
    const QString cls = vclClassOf(c);
    if (cls == "TsTitleBar") {
        if (auto* bar = qobject_cast<TitleBar*>(c)) {
            QStringList items = bar->items();
            // The caption is the first item, so a bar without items has nowhere to keep it and the
            // text is dropped.
            if (items.isEmpty()) return;
            items[0] = text;
            bar->setItems(items);
        }
        return;
    }
    if (cls == "TTabSheet" || cls == "TsTabSheet") {
        auto* page = qobject_cast<QWidget*>(c);
        if (QTabWidget* tabs = tabWidgetOf(c)) tabs->setTabText(tabs->indexOf(page), text);
        else if (page) page->setWindowTitle(text);
        return;
    }
    if (auto* p = qobject_cast<Panel*>(c)) return p->setCaption(text);
    if (auto* m = qobject_cast<QPlainTextEdit*>(c)) return m->setPlainText(text);
    if (auto* m = qobject_cast<QTextEdit*>(c)) return m->setPlainText(text);
    if (auto* a = qobject_cast<QAction*>(c)) return a->setText(text);
    if (auto* b = qobject_cast<QAbstractButton*>(c)) return b->setText(text);
    if (auto* g = qobject_cast<QGroupBox*>(c)) return g->setTitle(text);
    if (auto* l = qobject_cast<QLabel*>(c)) {
        l->setText(text);
        QWidget* parent = l->parentWidget();
        // A layout sets the geometry of its own labels and would override a size set here.
        const bool laidOut = parent && parent->layout() && parent->layout()->indexOf(l) >= 0;
        if (labelAutoSize(l) && !laidOut) {
            const QRect old = l->geometry();
            const QSize size = l->sizeHint();
            // A right-aligned label keeps its right edge and grows to the left: at x = 100 and 50
            // wide, a new width of 80 moves it to x = 70, with the edge still at 150. Other labels
            // keep their left edge.
            const bool right = (l->alignment() & Qt::AlignHorizontal_Mask) == Qt::AlignRight;
            const int x = right ? old.x() + old.width() - size.width() : old.x();
            l->setGeometry(x, old.y(), size.width(), size.height());
        }
        return;
    }
    if (auto* w = qobject_cast<QWidget*>(c)) w->setWindowTitle(text);
}

// Works for a widget that was never shown: style and layout are applied first, so that the picture
// has the final sizes. False when the picture is empty or cannot be written.
bool renderToPng(QWidget& widget, const QString& path) {
    widget.ensurePolished();
    if (QLayout* layout = widget.layout()) layout->activate();
    QPixmap picture = widget.grab();
    return !picture.isNull() && picture.save(path, "PNG");
}
