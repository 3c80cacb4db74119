/*
 * Makes the card widget for a LivePage tag. create asks the registered factory first and falls
 * back to a plain card with icon, name and slug. The factory is one value shared by the whole
 * program, so setting a new one affects only cards made afterwards.
 */
#include "ui/chat/LivePageCards.h"

#include "ui/widgets/LineIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
LivePageCards::Factory& factory()
{
    // Built on first use, so a registration that runs during static initialization finds it ready.
    static LivePageCards::Factory f;
    return f;
}

QWidget* plainCard(const LivePageCardRequest& r, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("livePageCard"));
    // The request's text colour wins over the theme's; name, border, slug and trailing icon all
    // derive from it, the border and slug at half opacity.
    const QColor frame = r.textColor.value_or(r.isDark ? QColor(Qt::white) : QColor(Qt::black));
    QColor border = frame;
    border.setAlphaF(0.5);
    card->setStyleSheet(QStringLiteral("#livePageCard { background: rgba(255,255,255,0.08); border: 1px solid rgba(%1,%2,%3,%4); border-radius: 10px; }")
                            .arg(border.red()).arg(border.green()).arg(border.blue()).arg(border.alphaF()));
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(12, 10, 12, 10);
    if (r.page.showIcon && r.page.icon && !r.page.icon->isEmpty()) {
        auto* icon = new QLabel(*r.page.icon, card);
        icon->setStyleSheet(QStringLiteral("font-size: 22px; background: transparent; border: none;"));
        h->addWidget(icon);
    }
    auto* col = new QVBoxLayout;
    auto* name = new QLabel(r.page.name, card);
    name->setStyleSheet(QStringLiteral("color: %1; font-weight: 600; background: transparent; border: none;").arg(frame.name()));
    auto* slug = new QLabel(QStringLiteral("LivePage · ") + r.page.slug, card);
    slug->setStyleSheet(QStringLiteral("color: rgba(%1,%2,%3,0.5); font-size: 11px; background: transparent; border: none;")
                            .arg(frame.red()).arg(frame.green()).arg(frame.blue()));
    col->addWidget(name);
    col->addWidget(slug);
    h->addLayout(col, 1);
    auto* trailing = new QLabel(card);
    trailing->setPixmap(LineIcons::pixmap(QStringLiteral("open_in"), frame, 18));
    trailing->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    h->addWidget(trailing);
    return card;
}
}

void LivePageCards::setFactory(Factory f) { factory() = std::move(f); }

QWidget* LivePageCards::create(const LivePageCardRequest& request, QWidget* parent)
{
    if (factory()) {
        // A factory may return null to decline a request, which then gets the plain card.
        if (QWidget* w = factory()(request, parent)) return w;
    }
    return plainCard(request, parent);
}
