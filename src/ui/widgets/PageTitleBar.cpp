/*
 * Lays out a page as a column with a title bar on top, and returns plain pointers to the parts so
 * the caller can go on building. The widgets belong to the page through Qt parents, so the
 * returned struct owns nothing and its pointers are valid only while the page lives.
 */
#include "ui/widgets/PageTitleBar.h"

#include "core/l10n/Tx.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/ViewBinding.h"
#include "ui/widgets/ElidedLabel.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

PageTitleBar PageTitleBar::build(QWidget* page, const QString& title, const QString& barName, const QString& backName,
                                 const QString& titleName)
{
    // The page must not have a layout yet, because Qt refuses a second one on the same widget.
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new QWidget(page);
    bar->setObjectName(barName);
    bar->setFixedHeight(48);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    auto* back = new QToolButton(bar);
    back->setObjectName(backName);
    back->setText(QStringLiteral("←"));
    back->setAutoRaise(true);
    // The arrow is read aloud as an arrow: the button is named for what it does.
    ViewBinding::bind(back, [back] {
        back->setAccessibleName(tx("Back", "返回"));
        back->setToolTip(tx("Back", "返回"));
    });
    Navigator::markBackControl(back);
    auto* label = new ElidedLabel(title, bar);
    label->setObjectName(titleName);
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    label->setFont(f);
    row->addWidget(back);
    row->addWidget(label, 1);
    col->addWidget(bar);
    return PageTitleBar{col, row, back, label};
}
