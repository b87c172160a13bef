// The form stand-in and the few controls it needs beyond Qt's own.
#include "VclForm.h"

#include "cjk_font.h"
#include "modal_dialog.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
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
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace {

const char* const kClassProperty = "vclClass";
const char* const kAutoSizeProperty = "vclAutoSize";

std::deque<std::function<void(VclForm&)>>& modalScripts() {
    static std::deque<std::function<void(VclForm&)>> scripts;
    return scripts;
}

int unfinishedScripts = 0;

QTabWidget* tabWidgetOf(const QObject* page) {
    const QObject* stack = page->parent();
    if (!qobject_cast<const QStackedWidget*>(stack)) return nullptr;
    return qobject_cast<QTabWidget*>(stack->parent());
}

}  // namespace

// ---- Button ----

Button::Button(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
    setDefault(false);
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
        if (action->text() != last) {
            last = action->text();
            setText(last);
        }
        setEnabled(action->isEnabled());
    });
}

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
        r.setLeft(r.left() + p.fontMetrics().horizontalAdvance(item) + 16);
    }
}

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {}

void ElidedLabel::setText(const QString& text) {
    QLabel::setText(text);
    setToolTip(text);
    update();
}

QString ElidedLabel::shownText() const {
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideLeft, std::max(room, 0));
}

// A fixed box: it asks for no room of its own beyond one line.
QSize ElidedLabel::sizeHint() const { return {fontMetrics().averageCharWidth() * 10, fontMetrics().height() + 2 * margin()}; }
QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height() + 2 * margin()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawFrame(&p);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&p, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(),
                          shownText(), foregroundRole());
}

// ---- LazyMemo ----

namespace {

// What a plain text editor reads back of a text it was given: "\r\n", a lone "\r", the paragraph and line
// separators and the text document's frame marks become "\n"; a no-break space reads as a space.
QString asEditorReadsIt(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text) {
        if (c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == QChar(0xfdd0) ||
            c == QChar(0xfdd1))
            c = u'\n';
        else if (c == QChar::Nbsp) c = u' ';
    }
    return text;
}

}  // namespace

LazyMemo::LazyMemo(QWidget* parent) : QWidget(parent) {}

QString LazyMemo::toPlainText() const { return editor_ ? editor_->toPlainText() : text_; }

void LazyMemo::setPlainText(const QString& text) {
    if (editor_) editor_->setPlainText(text);
    else text_ = asEditorReadsIt(text);
}

QPlainTextEdit* LazyMemo::editor() {
    if (editor_) return editor_;
    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(objectName() + QStringLiteral("Editor"));
    editor_->setGeometry(rect());
    editor_->setPlainText(text_);
    text_.clear();
    setFocusProxy(editor_);
    // A child made while its parent shows (in its show event) is not shown with it.
    if (isVisible()) editor_->show();
    return editor_;
}

void LazyMemo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (editor_) editor_->setGeometry(rect());
}

void LazyMemo::showEvent(QShowEvent* event) {
    editor();
    QWidget::showEvent(event);
}

// ---- VclForm ----

namespace {

// Forms ask for the Windows CJK font names; they map to the program's font, which is also the application's
// font, before the first form is made: a form made before would keep the font it was made with, and one laid
// out in a fallback font cuts its captions.
QWidget* withProgramFont(QWidget* owner) {
    report::installProgramFont();
    return owner;
}

}  // namespace

VclForm::VclForm(QWidget* owner, const QString& className, const QString& formName)
    : QDialog(withProgramFont(owner)), className_(className) {
    setObjectName(formName);
}

VclForm::~VclForm() = default;

namespace {

// The window that activation was last handed back to as a modal window closed.
QPointer<QWidget> lastReturnedTo;

// The window that opened `closing`: the active one when it is shown. Without a window manager the activation
// handed back as an earlier dialog closed arrives only once events are read, so a dialog opened right after
// another closed (a question, then its answer) still finds the closed one active, or none: its opener is
// then the window that activation went back to, or else its owner's window.
QWidget* openerOf(const QWidget* closing) {
    QWidget* active = QApplication::activeWindow();
    if (active && active != closing && active->isVisible()) return active;
    if (lastReturnedTo && lastReturnedTo != closing && lastReturnedTo->isVisible()) return lastReturnedTo;
    QWidget* owner = closing->parentWidget() ? closing->parentWidget()->window() : nullptr;
    return owner && owner->isVisible() ? owner : active;
}

// The window that opened a modal window gets the activation back when it goes, if it is still shown.
class ActivationReturn {
public:
    explicit ActivationReturn(const QWidget* closing) : previous_(openerOf(closing)), closing_(closing) {}
    ~ActivationReturn() {
        if (previous_ && previous_ != closing_ && previous_->isVisible()) {
            previous_->activateWindow();
            lastReturnedTo = previous_;
        }
    }
    ActivationReturn(const ActivationReturn&) = delete;
    ActivationReturn& operator=(const ActivationReturn&) = delete;

private:
    QPointer<QWidget> previous_;
    const QWidget* closing_;
};

}  // namespace

int execModal(QDialog& dialog) {
    ActivationReturn back(&dialog);
    return dialog.exec();
}

int VclForm::showModal() {
    modalResult_ = mrNone;
    if (!modalScripts().empty()) {
        auto step = std::move(modalScripts().front());
        modalScripts().pop_front();
        QTimer::singleShot(0, this, [this, step = std::move(step)] {
            QPointer<VclForm> alive(this);
            activateWindow();
            QElapsedTimer waited;
            waited.start();
            while (alive && !isActiveWindow() && waited.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!alive) return;
            try {
                step(*this);
            } catch (const std::exception& e) {
                qWarning() << "modal script failed:" << e.what();
            }
            // The step may have deleted the form (its owner went away): nothing of it is left to close.
            if (alive && inModalLoop_) {
                ++unfinishedScripts;
                setModalResult(mrCancel);
            }
        });
    }
    // The window that was active gets the activation back when this one closes, owner or not.
    ActivationReturn back(this);
    QPointer<VclForm> alive(this);
    inModalLoop_ = true;
    exec();
    // Deleted while shown (its owner was deleted): the loop ended with the form; answer Cancel.
    if (!alive) return mrCancel;
    inModalLoop_ = false;
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return modalResult_;
}

void VclForm::setModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone && inModalLoop_) done(result);
}

void VclForm::closeForm() { close(); }

void VclForm::done(int result) {
    if (result != mrNone) modalResult_ = result;
    else if (modalResult_ == mrNone) modalResult_ = mrCancel;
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

bool VclForm::handlerGuard(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (...) {
        auto error = std::current_exception();
        try {
            handlerFailed(error);
        } catch (...) {
            qWarning() << "a failure report failed in" << className_;
        }
        return false;
    }
}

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
        QWidget::keyPressEvent(event);
    }
}

void VclForm::fitLayout() { fitCaptions(*this); }

void VclForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The focused control shows its focus frame from the first paint, not only after a Tab: the style
    // draws the frame when the window's focus is marked as moved by the keyboard.
    setAttribute(Qt::WA_KeyboardFocusChange, true);
    if (activeControl_ && activeControl_->isVisibleTo(this) && activeControl_->isEnabled()) {
        activeControl_->setFocus(Qt::OtherFocusReason);
    } else if (!focusWidget() || focusWidget() == this) {
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    if (event->spontaneous()) return;
    handlerGuard([this] { formShow(); });
    // After the form's own show handler, which may still change captions, and before the first paint.
    fitLayout();
}

// ---- captions ----

QString vclClassOf(const QObject* component) { return component->property(kClassProperty).toString(); }

QString captionOf(const QObject* c) {
    const QString cls = vclClassOf(c);
    if (cls == "TsTitleBar") {
        auto* bar = qobject_cast<const TitleBar*>(c);
        return bar && !bar->items().isEmpty() ? bar->items().first() : QString();
    }
    if (cls == "TTabSheet" || cls == "TsTabSheet") {
        auto* page = qobject_cast<const QWidget*>(c);
        if (QTabWidget* tabs = tabWidgetOf(c)) return tabs->tabText(tabs->indexOf(const_cast<QWidget*>(page)));
        return page ? page->windowTitle() : QString();
    }
    if (auto* p = qobject_cast<const Panel*>(c)) return p->caption();
    if (auto* m = qobject_cast<const QPlainTextEdit*>(c)) return m->toPlainText();
    if (auto* m = qobject_cast<const LazyMemo*>(c)) return m->toPlainText();
    if (auto* m = qobject_cast<const QTextEdit*>(c)) return m->toPlainText();
    if (auto* a = qobject_cast<const QAction*>(c)) return a->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(c)) return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(c)) return g->title();
    if (auto* l = qobject_cast<const QLabel*>(c)) return l->text();
    if (auto* w = qobject_cast<const QWidget*>(c)) return w->windowTitle();
    return {};
}

bool labelAutoSize(const QObject* label) {
    QVariant v = label->property(kAutoSizeProperty);
    return !v.isValid() || v.toBool();
}

void setLabelAutoSize(QObject* label, bool on) { label->setProperty(kAutoSizeProperty, on); }

void setCaptionOf(QObject* c, const QString& text) {
    const QString cls = vclClassOf(c);
    if (cls == "TsTitleBar") {
        if (auto* bar = qobject_cast<TitleBar*>(c)) {
            QStringList items = bar->items();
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
    if (auto* m = qobject_cast<LazyMemo*>(c)) return m->setPlainText(text);
    if (auto* m = qobject_cast<QTextEdit*>(c)) return m->setPlainText(text);
    if (auto* a = qobject_cast<QAction*>(c)) return a->setText(text);
    if (auto* b = qobject_cast<QAbstractButton*>(c)) return b->setText(text);
    if (auto* g = qobject_cast<QGroupBox*>(c)) return g->setTitle(text);
    if (auto* e = qobject_cast<ElidedLabel*>(c)) return e->setText(text);
    if (auto* l = qobject_cast<QLabel*>(c)) {
        l->setText(text);
        QWidget* parent = l->parentWidget();
        const bool laidOut = parent && parent->layout() && parent->layout()->indexOf(l) >= 0;
        if (labelAutoSize(l) && !laidOut) {
            const QRect old = l->geometry();
            const QSize size = l->sizeHint();
            const bool right = (l->alignment() & Qt::AlignHorizontal_Mask) == Qt::AlignRight;
            // A right-aligned label grows to the left, but never past the left edge of its container.
            const int x = right ? std::max(0, old.x() + old.width() - size.width()) : old.x();
            l->setGeometry(x, old.y(), size.width(), size.height());
        }
        return;
    }
    if (auto* w = qobject_cast<QWidget*>(c)) w->setWindowTitle(text);
}

// ---- fitting captions ----

namespace {

bool isCaptionControl(const QWidget* w) {
    if (qobject_cast<const ElidedLabel*>(w)) return false;
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w);
}

// Widgets whose children are placed by hand: panels, frames, group boxes, plain widgets.
bool placesChildrenByHand(const QWidget* w) {
    if (w->layout()) return false;
    return !(qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QComboBox*>(w) ||
             qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractButton*>(w) ||
             qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
             qobject_cast<const QTabBar*>(w) || qobject_cast<const QStackedWidget*>(w) ||
             qobject_cast<const QTabWidget*>(w));
}

bool managedByLayout(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    return parent && parent->layout() && parent->layout()->indexOf(const_cast<QWidget*>(w)) >= 0;
}

// The size a caption control needs to show its whole text; never less than its present size.
QSize neededSize(QWidget* w) {
    QSize size = w->size();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->wordWrap()) size.setHeight(std::max(size.height(), label->heightForWidth(size.width())));
        else size = size.expandedTo(label->sizeHint());
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        size = size.expandedTo(button->sizeHint());
    }
    return size;
}

Qt::Alignment horizontalAnchor(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->alignment() & Qt::AlignHorizontal_Mask;
    return Qt::AlignLeft;
}

// Resizes a container; a window with a fixed size keeps it fixed at the new size. Children that spanned
// the container's width or height keep spanning it, and children resting on its bottom edge stay there.
void growContainer(QWidget& c, QSize size) {
    const QSize old = c.size();
    size = size.expandedTo(old);
    if (size == old) return;
    if (c.isWindow() && c.minimumSize() == c.maximumSize()) c.setFixedSize(size);
    else c.resize(size);
    const int dw = size.width() - old.width(), dh = size.height() - old.height();
    for (QWidget* child : c.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || managedByLayout(child)) continue;
        QRect g = child->geometry();
        const bool fullHeight = g.y() == 0 && g.height() == old.height();
        if (g.x() == 0 && g.width() == old.width()) g.setWidth(g.width() + dw);
        if (fullHeight) g.setHeight(g.height() + dh);
        else if (dh > 0 && g.y() > 0 && g.y() + g.height() == old.height()) g.translate(0, dh);
        child->setGeometry(g);
    }
}

struct Placed {
    QWidget* w;
    QRect before;  // geometry when fitting began
    QRect now;
};

void fitContainer(QWidget& c) {
    std::vector<Placed> items;
    for (QWidget* child : c.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || child->isHidden() || managedByLayout(child)) continue;
        items.push_back({child, child->geometry(), child->geometry()});
    }
    for (Placed& p : items) {
        if (placesChildrenByHand(p.w)) {
            fitContainer(*p.w);
            p.now = p.w->geometry();
        }
    }

    // Each caption control grows to its text.
    std::vector<std::pair<const Placed*, int>> taller;  // word-wrapped labels that grew in height
    for (Placed& p : items) {
        if (!isCaptionControl(p.w)) continue;
        const QSize need = neededSize(p.w);
        if (need.width() > p.now.width()) {
            const Qt::Alignment anchor = horizontalAnchor(p.w);
            int x = p.now.x();
            if (anchor & Qt::AlignRight) x = p.now.x() + p.now.width() - need.width();
            else if (anchor & Qt::AlignHCenter) x = p.now.x() + (p.now.width() - need.width()) / 2;
            p.now = QRect(std::max(0, x), p.now.y(), need.width(), p.now.height());
        }
        if (need.height() > p.now.height()) {
            auto* label = qobject_cast<QLabel*>(p.w);
            if (label && label->wordWrap()) taller.emplace_back(&p, need.height() - p.now.height());
            p.now.setHeight(need.height());
        }
    }
    // What lies below a label that grew taller moves down with its lower edge.
    for (const auto& [label, dy] : taller) {
        const int middle = label->before.y() + label->before.height() / 2;
        for (Placed& p : items)
            if (&p != label && p.before.y() >= middle) p.now.translate(0, dy);
    }

    // Rows: controls whose vertical middles lie within each other's height.
    std::vector<int> rowOf(items.size(), -1);
    int rows = 0;
    auto sameRow = [](const QRect& a, const QRect& b) {
        const int ma = a.y() + a.height() / 2, mb = b.y() + b.height() / 2;
        return ma >= b.y() && ma < b.y() + b.height() && mb >= a.y() && mb < a.y() + a.height();
    };
    for (size_t i = 0; i < items.size(); ++i) {
        if (rowOf[i] >= 0) continue;
        rowOf[i] = rows;
        std::vector<size_t> todo{i};
        while (!todo.empty()) {
            const size_t k = todo.back();
            todo.pop_back();
            for (size_t j = 0; j < items.size(); ++j)
                if (rowOf[j] < 0 && sameRow(items[k].before, items[j].before)) {
                    rowOf[j] = rows;
                    todo.push_back(j);
                }
        }
        ++rows;
    }

    for (int r = 0; r < rows; ++r) {
        std::vector<Placed*> row;
        for (size_t i = 0; i < items.size(); ++i)
            if (rowOf[i] == r) row.push_back(&items[i]);
        std::sort(row.begin(), row.end(), [](const Placed* a, const Placed* b) { return a->before.x() < b->before.x(); });
        // A control that a neighbour on its left now runs into moves right, keeping a small gap. Controls
        // that overlapped by design stay so, unless one is a caption grown over the other (neither holds the
        // other); one that holds another is a background.
        for (size_t i = 1; i < row.size(); ++i) {
            int minX = row[i]->now.x();
            for (size_t j = 0; j < i; ++j) {
                const QRect& a = row[j]->before;
                const QRect& b = row[i]->before;
                const int gap = b.x() - (a.x() + a.width());
                if (gap >= 0) {
                    minX = std::max(minX, row[j]->now.x() + row[j]->now.width() + std::min(gap, 8));
                } else {
                    const bool aHoldsB = a.x() <= b.x() && a.x() + a.width() >= b.x() + b.width();
                    const bool bHoldsA = b.x() <= a.x() && b.x() + b.width() >= a.x() + a.width();
                    if (!aHoldsB && !bHoldsA && isCaptionControl(row[j]->w))
                        minX = std::max(minX, row[j]->now.x() + row[j]->now.width() + 4);
                }
            }
            row[i]->now.moveLeft(minX);
        }
        // A row that now leaves its container moves left as far as there is room.
        int beforeRight = 0, nowRight = 0, nowLeft = c.width(), beforeLeft = c.width();
        for (const Placed* p : row) {
            beforeRight = std::max(beforeRight, p->before.x() + p->before.width());
            nowRight = std::max(nowRight, p->now.x() + p->now.width());
            nowLeft = std::min(nowLeft, p->now.x());
            beforeLeft = std::min(beforeLeft, p->before.x());
        }
        const int margin = std::clamp(c.width() - beforeRight, 0, 16);
        const int over = nowRight - (c.width() - margin);
        const int room = nowLeft - std::clamp(beforeLeft, 0, 8);
        const int shift = std::min(over, room);
        if (shift > 0)
            for (Placed* p : row) p->now.translate(-shift, 0);
    }

    // The container grows to hold what still lies beyond its edges.
    int beforeRight = 0, beforeBottom = 0, needRight = 0, needBottom = 0;
    for (const Placed& p : items) {
        beforeRight = std::max(beforeRight, p.before.x() + p.before.width());
        beforeBottom = std::max(beforeBottom, p.before.y() + p.before.height());
    }
    const int marginRight = std::clamp(c.width() - beforeRight, 0, 16);
    const int marginBottom = std::clamp(c.height() - beforeBottom, 0, 16);
    for (const Placed& p : items) {
        if (p.now != p.before) p.w->setGeometry(p.now);
        const bool spansWidth = p.before.x() == 0 && p.before.width() == c.width();
        const bool spansHeight = p.before.y() == 0 && p.before.height() == c.height();
        needRight = std::max(needRight, p.now.x() + p.now.width() + (spansWidth ? 0 : marginRight));
        needBottom = std::max(needBottom, p.now.y() + p.now.height() + (spansHeight ? 0 : marginBottom));
    }
    growContainer(c, QSize(std::max(needRight, c.width()), std::max(needBottom, c.height())));
}

}  // namespace

void fitCaptions(QWidget& window) {
    window.ensurePolished();
    for (QWidget* w : window.findChildren<QWidget*>()) w->ensurePolished();
    fitContainer(window);
}

bool renderToPng(QWidget& widget, const QString& path) {
    widget.ensurePolished();
    if (QLayout* layout = widget.layout()) layout->activate();
    QPixmap picture = widget.grab();
    return !picture.isNull() && picture.save(path, "PNG");
}
