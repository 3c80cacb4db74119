#include "ui/widgets/HeadingLabel.h"

#include <QLabel>

QLabel* HeadingLabel::create(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    l->setFont(f);
    return l;
}
