/*
 * Stacks a bold title, an optional wrapped note and a closing stretch in one vertical layout,
 * which bodyLayout() hands out for further content.
 */
#include "ui/widgets/TitledPlaceholderPage.h"

#include "core/l10n/Tx.h"

#include <QLabel>
#include <QVBoxLayout>

TitledPlaceholderPage::TitledPlaceholderPage(const QString& title, bool comingSoon, QWidget* parent) : QWidget(parent), title_(title)
{
    setObjectName(QStringLiteral("placeholderPage"));
    body_ = new QVBoxLayout(this);
    auto* t = new QLabel(title, this);
    t->setObjectName(QStringLiteral("placeholderTitle"));
    QFont f = t->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    t->setFont(f);
    body_->addWidget(t);
    if (comingSoon) {
        auto* note = new QLabel(tx("This page is not available yet.", "此页面暂不可用。"), this);
        note->setObjectName(QStringLiteral("placeholderNote"));
        note->setWordWrap(true);
        note->setProperty("hint", true);
        body_->addWidget(note);
    }
    // Keeps the title at the top; a widget appended later through bodyLayout() comes after this
    // stretch.
    body_->addStretch();
}
