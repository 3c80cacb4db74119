/*
 * Small factories for settings pages: each makes one styled or preset piece and leaves its text,
 * its placing in a layout, or both to the caller.
 */
#include "ui/widgets/SettingsRows.h"

#include "ui/widgets/EnhancedSlider.h"

#include <QDialog> // EnhancedSlider holds a QPointer<QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace SettingsRows {
QLabel* heading(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
    return l;
}

QLabel* caption(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #B0AAB6; font-size: 12px;"));
    return l;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #49454F;"));
    return line;
}

// Both labels are created here, empty, and handed back through the reference parameters,
// overwriting what the pointers held. The row has no parent yet, so the caller must add it to a
// layout, which then owns it.
QHBoxLayout* valueHead(QWidget* parent, QLabel*& label, QLabel*& value)
{
    auto* row = new QHBoxLayout;
    label = new QLabel(parent);
    value = new QLabel(parent);
    row->addWidget(label, 1);
    row->addWidget(value);
    return row;
}

// `onChanged` is moved into the slider, which is created as a child of `parent`.
EnhancedSlider* slider(double value, double min, double max, int divisions, double step, int decimals,
                       std::function<void(double)> onChanged, QWidget* parent, const QString& label)
{
    EnhancedSlider::Params p;
    p.value = value;
    p.min = min;
    p.max = max;
    p.divisions = divisions;
    p.step = step;
    p.decimals = decimals;
    p.label = label;
    return new EnhancedSlider(p, std::move(onChanged), parent);
}
} // namespace SettingsRows
