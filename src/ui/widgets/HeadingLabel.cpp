/*
 * Headings are scaled from the label's own font, so they follow its size: from 10 points a section
 * heading becomes 11.5 and a dialog title 12.5.
 */
#include "ui/widgets/HeadingLabel.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

QLabel* HeadingLabel::create(const QString& text, QWidget* parent, double scale)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * scale);
    l->setFont(f);
    return l;
}

QVBoxLayout* HeadingLabel::titledDialog(QDialog* dialog, const QString& title)
{
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto* col = new QVBoxLayout(dialog);
    col->addWidget(create(title, dialog, kDialogScale));
    return col;
}
