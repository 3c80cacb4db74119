/*
 * Gives a bare page widget its layout and title bar, then returns both so that the caller can
 * append its own widgets to either.
 */
#include "ui/widgets/TabPageHeader.h"

#include "ui/framework/ViewBinding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

TabPageHeader::Frame TabPageHeader::create(QWidget* page, std::function<QString()> title)
{
    page->setObjectName(QStringLiteral("pageSurface"));
    // A plain QWidget paints a style sheet background only with this attribute.
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 8, 8);
    auto* label = new QLabel(page);
    ViewBinding::text(label, std::move(title));
    label->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    bar->addWidget(label, 1);
    v->addLayout(bar);
    return {v, bar};
}
