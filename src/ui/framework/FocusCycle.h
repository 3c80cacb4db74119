#pragma once
#include <QPointer>
#include <QWidget>

// Keyboard focus: the order Tab goes in, inside a question and back out of it.
//  * Tab and Shift+Tab go through the controls in the order the screen shows them, top to
//    bottom and left to right, the way the layouts place them (and by position where widgets
//    are placed by hand), whatever order they were made in (DesktopInput sends both keys here).
//  * A modal question (a PopupDialog, a QDialog shown as an in-window sheet) is a trap: Tab,
//    Shift+Tab and the arrow keys on its buttons go round its own controls and never reach the
//    page behind it. Such a widget carries the property "kivelFocusTrap" (markTrap).
//  * When it opens, the caret goes to its first text field, else to its first control.
//  * When a page or a question closes, the focus goes back to the control that opened it
//    (returnTo), when that control can still take it.
class FocusCycle {
public:
    static void markTrap(QWidget* w);
    // The innermost trap holding `w`, or null.
    static QWidget* trapOf(const QWidget* w);
    // What Tab goes round from `w`: its trap, else its window.
    static QWidget* scopeOf(const QWidget* w);
    // The controls of `container` that Tab reaches now, in the order the screen shows them:
    // shown, enabled, taking Tab. Rows a list view keeps beyond its edges are left out (the
    // view makes them for smooth scrolling; its keys scroll to them).
    static QList<QWidget*> stops(const QWidget* container);
    // Moves the focus to the next (or previous) stop of `scope` after the focused widget,
    // going round at the ends, and scrolls it into view; false when `scope` has no stop.
    static bool step(QWidget* scope, bool next);
    // The first text field of `container` that can be typed into, else its first stop.
    static QWidget* firstStop(const QWidget* container);
    // Chains the Tab stops under `root` in the order its layouts show them into the window's
    // focus chain, which Qt follows when the focused control is hidden or disabled. Hidden
    // stops take their place too, for when they show.
    static void orderAsLaidOut(QWidget* root);
    // A widget placed by hand over a part of the page (a message laid into a strip of the
    // layout) is read where it lies: Tab reaches it right after `place` and what `place` holds,
    // not after everything laid out. Null reads it at its own place again.
    static void readWith(QWidget* floating, QWidget* place);
    // Gives `opener` the focus back; false when it is gone, hidden or disabled.
    static bool returnTo(const QPointer<QWidget>& opener);
};
