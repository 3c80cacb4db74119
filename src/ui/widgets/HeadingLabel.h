#pragma once
#include <QString>

class QLabel;
class QWidget;

// The bold, slightly enlarged label that heads a section or a dialog.
class HeadingLabel {
public:
    HeadingLabel() = delete;
    static QLabel* create(const QString& text, QWidget* parent);
};
