#pragma once
class QWidget;

// The name assistive technology reads for a control, where Qt finds none of its own: an
// icon-only button is named by its tooltip, the text a sighted user reads when pointing at
// it; a text field or drop-down without a label tied to it (QLabel::setBuddy) by its tooltip,
// else its placeholder; a slider by its tooltip; a control of the application's own (a tile, a
// row, a box) by its tooltip, else the text of its first label, as an icon-only button without
// a tooltip is. Lists are named by their pages. A name the page set itself is left alone. DesktopInput keeps the
// derived names current (on polish, on a tooltip change, when the control takes the focus).
class AccessibleNames {
public:
    static void derive(QWidget* w);
};
