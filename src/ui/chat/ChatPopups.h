#pragma once
#include <QString>

class PopupDialog;
class QPlainTextEdit;
class QPushButton;

// Pop-ups of the chat screen built on PopupDialog (so the navigator, Escape and tests treat them
// like every dialog): a sheet that rises from the bottom, and a menu that hangs from the app bar.
class ChatPopups {
public:
    ChatPopups() = delete;
    // An empty sheet on a dark translucent rounded panel at the bottom of the window.
    static PopupDialog* bottomSheet();
    // An entry of a sheet: an icon and a white label; it closes the sheet with `value`.
    static QPushButton* addSheetEntry(PopupDialog* sheet, const QString& icon, const QString& label, const QString& value,
                                      bool enabled);
    // Moves the dialog's card to the top right corner: `top` pixels down, `right` in from the edge.
    static void anchorTopRight(PopupDialog* dialog, int top, int right, int minWidth, int maxWidth);
    // Makes a dialog's text field exactly `lines` lines of its text high, padding and border of
    // the style included, so that a hint of that many lines is not cut.
    static void fitLines(QPlainTextEdit* field, int lines);
};
