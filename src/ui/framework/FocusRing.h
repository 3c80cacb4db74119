#pragma once
class QWidget;

// The frame around the control that has the keyboard focus. The application's style sheet
// draws its own buttons, drop-downs and painted controls, and with them drops the style's
// focus rectangle; one QFocusFrame, drawn by AppStyle in the theme's primary colour, follows
// the focus instead. Text fields keep their own mark (the thick underline); a click with the
// mouse shows no frame, Tab and every focus the program gives do. Installed with DesktopInput.
class FocusRing {
public:
    static void install();
    // The control the frame is drawn around now, or null (tests).
    static QWidget* current();
    // True for a control that shows the focus by itself.
    static bool marksItself(const QWidget* w);
};
