/*
 * Shows a title above empty space; the title is kept as a function rather than a text, so the
 * label's binding and `title()` both take what it returns at that moment.
 */
#include "ui/shell/PlaceholderPage.h"

#include "ui/framework/ViewBinding.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(std::function<QString()> title, QWidget* parent) : QWidget(parent), title_(std::move(title))
{
    setObjectName(QStringLiteral("pageSurface"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 16, 20, 16);
    auto* label = new QLabel(this);
    label->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 600;"));
    ViewBinding::text(label, title_);
    v->addWidget(label);
    v->addStretch(1);
}

QString PlaceholderPage::title() const { return title_(); }
