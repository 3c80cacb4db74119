#pragma once
#include <QString>

class QHBoxLayout;
class QPainter;
class QPlainTextEdit;
class QWidget;

// The pieces the one-to-one and the group input bars share, so both bars look and grow alike.
namespace InputBarParts {
// The rounded dark row the buttons and the field sit in; returns its layout.
QHBoxLayout* makeRow(QWidget* parent, QWidget** row = nullptr);
// The borderless multi-line field; Tab moves the focus instead of typing a tab.
QPlainTextEdit* makeField(QWidget* row, const QString& objectName);
// One to five lines of the field's text as wrapped now, never more than 150 pixels, the lines
// centred in it.
void fitFieldHeight(QPlainTextEdit* field);
// The fade behind the bar, so the messages under it stay readable.
void paintFade(QWidget* bar);
} // namespace InputBarParts
