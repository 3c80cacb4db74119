#pragma once
#include <QString>

class QDialog;
class QLabel;
class QVBoxLayout;
class QWidget;

// The bold, slightly enlarged label that heads a section or a dialog.
class HeadingLabel {
public:
    HeadingLabel() = delete;
    static constexpr double kSectionScale = 1.15;
    static constexpr double kDialogScale = 1.25; // a dialog's own title stands out from its sections
    static QLabel* create(const QString& text, QWidget* parent, double scale = kSectionScale);
    // Makes `dialog` modal under `title` (its window title too) and returns its column,
    // which holds the title label.
    static QVBoxLayout* titledDialog(QDialog* dialog, const QString& title);
};
