#pragma once
#include <QPointer>
#include <QWidget>

// Keyboard focus inside a question and back out of it.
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
    // The controls of `container` that Tab reaches, in the order Tab reaches them.
    static QList<QWidget*> stops(const QWidget* container);
    // Moves the focus to the next (or previous) stop of `trap`, going round at the ends.
    static void step(QWidget* trap, bool next);
    // The first text field of `container` that can be typed into, else its first stop.
    static QWidget* firstStop(const QWidget* container);
    // Chains the Tab stops under `root` in the order its layouts show them, top to bottom and
    // left to right (a scroll area's content where it stands), whatever order they were made
    // in. Hidden stops take their place too, for when they show.
    static void orderAsLaidOut(QWidget* root);
    // Gives `opener` the focus back; false when it is gone, hidden or disabled.
    static bool returnTo(const QPointer<QWidget>& opener);
};
