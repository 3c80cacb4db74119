#pragma once
#include <QObject>

class QKeyEvent;
class QWidget;

// Desktop habits that hold on every page, installed once for the whole application (every
// Navigator installs it):
//  * Back: the mouse's back button and the platform's Back keys (Alt+Left; Cmd+[ on macOS)
//    leave the current page of the navigator under the pointer or the focus, as its back
//    control does (Navigator::back); in a QDialog window they reject the dialog. Escape is
//    left to the widgets first and reaches Navigator::keyPressEvent when none took it.
//  * Wheel guard: the wheel over a drop-down, slider or spin box that does not have the focus
//    scrolls whatever holds it (the page) instead of changing the value. Clicking or tabbing
//    into the control gives it the wheel. Scroll bars keep the wheel. Such controls no longer
//    take the focus from the wheel itself.
//  * Keyboard: Tab and Shift+Tab go through the controls in the order the screen shows them
//    (FocusCycle), also leaving a form's text area (QTextEdit, QPlainTextEdit) like any field;
//    a question keeps the focus inside itself; the focused control shows a frame
//    (FocusRing); controls get the name a sighted user reads (AccessibleNames); a scroll area
//    is a Tab stop only where it holds no control (ScrollStops); the buttons inside a line edit
//    (Show/Hide, Scan QR) are Tab stops of their own.
//  * Ctrl+Q (and the platform's Quit keys) in a dialog window closes that window, as its close
//    button does; the main window closes itself on them.
class DesktopInput : public QObject {
    Q_OBJECT
public:
    static void install();
    // True for a control whose value the wheel would change.
    static bool isWheelGuarded(const QWidget* w);
    // Ctrl+Q, and the platform's Quit keys where it has others.
    static bool isQuitKey(const QKeyEvent* k);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
};
