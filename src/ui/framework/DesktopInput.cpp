#include "ui/framework/DesktopInput.h"

#include "ui/framework/AccessibleNames.h"
#include "ui/framework/FocusCycle.h"
#include "ui/framework/FocusRing.h"
#include "ui/framework/ScrollStops.h"
#include "ui/framework/Navigator.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>

void DesktopInput::install()
{
    static DesktopInput* filter = nullptr;
    if (filter || !qApp) return;
    filter = new DesktopInput;
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
    FocusRing::install();
}

bool DesktopInput::isQuitKey(const QKeyEvent* k)
{
    return k->type() == QEvent::KeyPress
           && (k->matches(QKeySequence::Quit) || (k->key() == Qt::Key_Q && (k->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier));
}

bool DesktopInput::isWheelGuarded(const QWidget* w)
{
    if (!w) return false;
    if (qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) return true;
    return qobject_cast<const QAbstractSlider*>(w) && !qobject_cast<const QScrollBar*>(w);
}

namespace {
// The page stack a back request from `w` is meant for, or null when it belongs to none (a
// menu, a separate dialog window, a widget outside every navigator).
Navigator* backTarget(QWidget* w)
{
    if (!w) return nullptr;
    if (Navigator* n = Navigator::enclosing(w)) return n;
    if (auto* n = qobject_cast<Navigator*>(w)) return n;
    // The window's strip or overlay: the window's root navigator.
    Navigator* root = Navigator::root();
    return root && root->window() == w->window() ? root : nullptr;
}

// Hands the wheel to the parents of `w` as an ignored wheel would go, so that the scroll area
// holding the control scrolls. Done by hand: the application does not pass on a wheel event
// sent by a program, and a control that ignored it would still have changed its value.
void passWheelUp(QWidget* w, QWheelEvent* e)
{
    QPointF pos = e->position();
    for (QWidget* child = w; child && !child->isWindow(); child = child->parentWidget()) {
        pos += child->pos();
        QWidget* parent = child->parentWidget();
        if (!parent) break;
        QWheelEvent up(pos, e->globalPosition(), e->pixelDelta(), e->angleDelta(), e->buttons(), e->modifiers(), e->phase(),
                       e->inverted(), e->source(), e->pointingDevice());
        up.setTimestamp(e->timestamp());
        QCoreApplication::sendEvent(parent, &up);
        if (up.isAccepted()) return;
    }
}

// Tab in a form's text area moves on, as in every other field; a widget that types tab
// characters (a code editor) says so with the property "kivelTabTypesText".
void tabLeavesTextAreas(QWidget* w)
{
    if (w->property("kivelTabTypesText").toBool()) return;
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) e->setTabChangesFocus(true);
    else if (auto* e = qobject_cast<QTextEdit*>(w)) e->setTabChangesFocus(true);
}

// A widget that moves through its own content with Tab: a text area that types tabs, a view
// going from cell to cell, a web page going through its links.
bool keepsTab(const QWidget* w)
{
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w); e && !e->tabChangesFocus()) return true;
    if (auto* e = qobject_cast<const QTextEdit*>(w); e && !e->tabChangesFocus()) return true;
    if (auto* v = qobject_cast<const QAbstractItemView*>(w); v && v->tabKeyNavigation()) return true;
    for (const QWidget* p = w; p; p = p->isWindow() ? nullptr : p->parentWidget())
        if (p->inherits("QWebEngineView")) return true;
    return false;
}

// Tab and Shift+Tab go through the controls in the order the screen shows them, round the
// question the focus is in, else round the window; the arrows on a button go round a question.
bool tabAsShown(QObject* o, QKeyEvent* k)
{
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w != QApplication::focusWidget()) return false;
    const bool noMods = !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!noMods) return false;
    QWidget* trap = FocusCycle::trapOf(w);
    bool next = true;
    switch (k->key()) {
    case Qt::Key_Backtab: next = false; break;
    case Qt::Key_Tab: next = !(k->modifiers() & Qt::ShiftModifier); break;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down: {
        auto* b = qobject_cast<QAbstractButton*>(w);
        if (!trap || !b || b->autoExclusive()) return false;
        next = k->key() == Qt::Key_Right || k->key() == Qt::Key_Down;
        FocusCycle::step(trap, next);
        return true;
    }
    default: return false;
    }
    if (keepsTab(w)) return false;
    return FocusCycle::step(FocusCycle::scopeOf(w), next) || trap;
}

// Enter on a focused push or tool button presses it as Space does: Qt gives Enter only to the
// default buttons of a dialog.
bool enterPressesButton(QObject* o, QKeyEvent* k)
{
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w != QApplication::focusWidget() || k->isAutoRepeat()) return false;
    if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
    if (k->modifiers() & ~Qt::KeypadModifier) return false;
    if (!qobject_cast<QPushButton*>(w) && !qobject_cast<QToolButton*>(w)) return false;
    const QPointer<QWidget> button(w);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    if (button) QCoreApplication::sendEvent(button, &release);
    return true;
}

// The platform's Quit keys in a window of its own (a form opened as a dialog window) close that
// window as its close button does (asking first where it would); the main window has its own
// shortcut, which a modal dialog window shadows.
bool quitKeysCloseDialogWindow(QObject* o, QKeyEvent* k)
{
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || !DesktopInput::isQuitKey(k)) return false;
    if (w != QApplication::focusWidget() && !(w->isWindow() && !QApplication::focusWidget())) return false;
    auto* dialog = qobject_cast<QDialog*>(w->window());
    if (!dialog || !dialog->isVisible()) return false;
    dialog->close();
    return true;
}

// The buttons a line edit shows inside itself (Show/Hide, Scan QR) are controls of their own and
// take Tab like any button; Qt makes them no stop. Left out: the clear button, which comes and
// goes with the text (the keys clear a field anyway), and an icon that says nothing (a search
// glyph before the text), which is a picture, not a control.
void fieldButtonTakesTab(QWidget* w)
{
    auto* b = qobject_cast<QToolButton*>(w);
    if (!b || !qobject_cast<QLineEdit*>(b->parentWidget()) || b->focusPolicy() != Qt::NoFocus) return;
    const QAction* a = b->defaultAction();
    if (!a || a->objectName() == QLatin1String("_q_qlineeditclearaction")) return;
    if (a->text().trimmed().isEmpty() && a->toolTip().trimmed().isEmpty()) return;
    b->setFocusPolicy(Qt::TabFocus);
}

bool goBack(QWidget* w)
{
    if (QApplication::activePopupWidget()) return false; // a menu or drop-down closes itself
    if (!w) return false;
    // The nearest asking dialog: a sheet inside a dialog window is answered before the window.
    for (QWidget* p = w; p; p = p->isWindow() ? nullptr : p->parentWidget())
        if (auto* dialog = qobject_cast<QDialog*>(p); dialog && dialog->isModal()) {
            dialog->reject();
            return true;
        }
    Navigator* nav = backTarget(w);
    if (!nav) return false;
    nav->back();
    return true;
}
}

bool DesktopInput::eventFilter(QObject* o, QEvent* e)
{
    switch (e->type()) {
    case QEvent::Polish:
        // A wheel focus policy would hand such a control the focus on the first wheel turn.
        if (auto* w = qobject_cast<QWidget*>(o)) {
            if (isWheelGuarded(w) && w->focusPolicy() == Qt::WheelFocus) w->setFocusPolicy(Qt::StrongFocus);
            AccessibleNames::derive(w);
            if (qobject_cast<QScrollArea*>(w)) ScrollStops::settleAround(w);
        }
        break;
    case QEvent::ToolTipChange:
        if (auto* w = qobject_cast<QWidget*>(o)) AccessibleNames::derive(w);
        break;
    case QEvent::ActionChanged: // a field's button gets its action's text after it was polished
        if (auto* w = qobject_cast<QWidget*>(o)) fieldButtonTakesTab(w);
        break;
    case QEvent::Show: // a widget polished in its constructor gets its labels afterwards
        if (auto* w = qobject_cast<QWidget*>(o)) {
            fieldButtonTakesTab(w); // polished inside addAction, before its action has a name

            AccessibleNames::derive(w);
            ScrollStops::settleAround(w);
        }
        break;
    case QEvent::Hide:
    case QEvent::EnabledChange:
    case QEvent::ChildRemoved: // a control Tab reached may have gone from a scroll area
        if (auto* w = qobject_cast<QWidget*>(o)) ScrollStops::settleAround(w);
        break;
    case QEvent::FocusIn:
        // Set when the area takes the focus, not when it is made: a widget may be polished in
        // its own constructor, before its page could say that it types tabs.
        if (auto* w = qobject_cast<QWidget*>(o)) {
            tabLeavesTextAreas(w);
            AccessibleNames::derive(w, AccessibleNames::Lookup::window);
            // A scroll area brings a control into view only when Tab moves on from inside it;
            // one Tab reaches from outside (Shift+Tab onto its last row) is brought here.
            const Qt::FocusReason why = static_cast<QFocusEvent*>(e)->reason();
            if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason) ScrollStops::reveal(w);
        }
        break;
    case QEvent::Wheel:
        if (auto* w = qobject_cast<QWidget*>(o); w && isWheelGuarded(w) && !w->hasFocus()) {
            passWheelUp(w, static_cast<QWheelEvent*>(e));
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::BackButton) {
            if (goBack(qobject_cast<QWidget*>(o))) return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // The press did the work; the release must not reach buttons as a click.
        if (static_cast<QMouseEvent*>(e)->button() == Qt::BackButton && qobject_cast<QWidget*>(o)) return true;
        break;
    case QEvent::KeyPress:
        if (tabAsShown(o, static_cast<QKeyEvent*>(e))) return true;
        if (enterPressesButton(o, static_cast<QKeyEvent*>(e))) return true;
        if (quitKeysCloseDialogWindow(o, static_cast<QKeyEvent*>(e))) return true;
        if (static_cast<QKeyEvent*>(e)->matches(QKeySequence::Back)) {
            if (goBack(qobject_cast<QWidget*>(o))) return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(o, e);
}
