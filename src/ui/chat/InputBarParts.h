#pragma once
#include <QString>
#include <functional>

class QHBoxLayout;
class QKeyEvent;
class QPainter;
class QPlainTextEdit;
class QWidget;

// The pieces the one-to-one and the group input bars share, so both bars look and grow alike.
namespace InputBarParts {
// The rounded dark row the buttons and the field sit in; returns its layout.
QHBoxLayout* makeRow(QWidget* parent, QWidget** row = nullptr);
// The borderless multi-line field; Tab moves the focus instead of typing a tab.
QPlainTextEdit* makeField(QWidget* row, const QString& objectName);
// What a key press in the field does, the desktop chat convention: Enter (also with Ctrl)
// sends, Shift+Enter starts a new line; every other key types as usual.
enum class EnterKey { none, send, newLine };
EnterKey enterKey(const QKeyEvent* key);
// Handles Enter and Shift+Enter in `field`: `send` is called when Enter asks to send and
// `canSend` allows it; true when the key was used up.
bool handleEnter(QPlainTextEdit* field, const QKeyEvent* key, bool canSend, const std::function<void()>& send);
// One to five lines of the field's text as wrapped now, never more than 150 pixels, the lines
// centred in it.
void fitFieldHeight(QPlainTextEdit* field);
// Clicks in the bar leave the caret in `field`, so what the user types next goes there: the
// bar's buttons (also those made later) take the focus from the keyboard only, and a press
// anywhere in the bar gives the field the focus.
void keepCaretInField(QWidget* bar, QPlainTextEdit* field);
// For the bar's focusNextPrevChild, which Qt calls when the focused control is disabled or
// hidden (Send while a reply comes): the caret goes back to the field instead of on to the
// next control of the window; true when it did.
bool caretBackToField(QWidget* bar, QPlainTextEdit* field);
// Before `part` of the bar is emptied (the suggestions, the pictures): a focus inside it goes
// to the field, not out of the page.
void moveFocusOutOf(QWidget* part, QPlainTextEdit* field);
// Takes a part of the bar away: the button pressed to send a suggestion or to remove a picture
// is still inside its own click when the bar is rebuilt, so it goes once that has returned.
void dropLater(QWidget* part);
// The fade behind the bar, so the messages under it stay readable.
void paintFade(QWidget* bar);
} // namespace InputBarParts
