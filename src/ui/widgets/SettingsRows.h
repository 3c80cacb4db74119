#pragma once
#include <QString>
#include <functional>

class EnhancedSlider;
class QFrame;
class QHBoxLayout;
class QLabel;
class QWidget;

// The small pieces the settings pages share: a bold section heading, a grey wrapped caption
// that keeps 4.5:1 contrast on the dark surface, a divider and a stepped slider.
namespace SettingsRows {
QLabel* heading(QWidget* parent);
QLabel* caption(QWidget* parent);
QFrame* divider(QWidget* parent);
// The row over a slider: what it sets on the left, the current value at the right end.
QHBoxLayout* valueHead(QWidget* parent, QLabel*& label, QLabel*& value);
EnhancedSlider* slider(double value, double min, double max, int divisions, double step, int decimals,
                       std::function<void(double)> onChanged, QWidget* parent, const QString& label = QString());
} // namespace SettingsRows
