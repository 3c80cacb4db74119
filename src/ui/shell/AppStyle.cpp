#include "ui/shell/AppStyle.h"

#include "ui/shell/AppTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void AppStyle::install()
{
    if (!qApp || qobject_cast<AppStyle*>(QApplication::style())) return;
    QApplication::setStyle(new AppStyle);
}

void AppStyle::drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p, const QWidget* w) const
{
    if (ce != CE_FocusFrame) {
        QProxyStyle::drawControl(ce, opt, p, w);
        return;
    }
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(AppTheme::color(AppTheme::scheme().primary), 2));
    p->setBrush(Qt::NoBrush);
    // A control at the edge of its parent (the bottom bar's tabs) would lose that side of a
    // ring drawn outside it: the ring then runs along the part that shows.
    QRect r = opt->rect;
    if (w && !w->visibleRegion().isEmpty()) r &= w->visibleRegion().boundingRect();
    p->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 6, 6);
    p->restore();
}

int AppStyle::pixelMetric(PixelMetric pm, const QStyleOption* opt, const QWidget* w) const
{
    if (pm == PM_FocusFrameHMargin || pm == PM_FocusFrameVMargin) return 3;
    return QProxyStyle::pixelMetric(pm, opt, w);
}

void AppStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const
{
    // A button's focus is the focus frame around it (FocusRing); the style's own dotted
    // rectangle inside the button would be a second mark.
    if (pe == PE_FrameFocusRect && qobject_cast<const QAbstractButton*>(w)) return;
    const bool check = pe == PE_IndicatorCheckBox || pe == PE_IndicatorItemViewItemCheck;
    const bool radio = pe == PE_IndicatorRadioButton;
    if (!check && !radio) {
        QProxyStyle::drawPrimitive(pe, opt, p, w);
        return;
    }
    const ColorScheme& s = AppTheme::scheme();
    const bool enabled = opt->state & State_Enabled;
    const bool on = opt->state & (State_On | State_NoChange);
    const QColor accent = enabled ? AppTheme::color(s.primary) : AppTheme::color(s.onSurface, 0.38);
    const QColor edge = enabled ? AppTheme::color(s.outline) : AppTheme::color(s.onSurface, 0.38);
    const qreal side = std::min(opt->rect.width(), opt->rect.height()) - 2;
    const QRectF box(opt->rect.x() + (opt->rect.width() - side) / 2.0, opt->rect.y() + (opt->rect.height() - side) / 2.0, side, side);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (opt->state & State_HasFocus) {
        p->setPen(Qt::NoPen);
        p->setBrush(AppTheme::color(s.primary, 0.18));
        if (radio) p->drawEllipse(box.adjusted(-2, -2, 2, 2));
        else p->drawRoundedRect(box.adjusted(-2, -2, 2, 2), 4, 4);
    }
    const QRectF inner = box.adjusted(1, 1, -1, -1); // the 2-px pen stays inside the box
    if (radio) {
        p->setPen(QPen(on ? accent : edge, 2));
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(inner);
        if (on) {
            p->setPen(Qt::NoPen);
            p->setBrush(accent);
            p->drawEllipse(inner.center(), inner.width() / 4, inner.height() / 4);
        }
    } else if (on) {
        p->setPen(Qt::NoPen);
        p->setBrush(accent);
        p->drawRoundedRect(box, 2.5, 2.5);
        QPen mark(AppTheme::color(enabled ? s.onPrimary : s.surface), std::max<qreal>(1.6, side / 8));
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        p->setPen(mark);
        if (opt->state & State_NoChange) {
            p->drawLine(QPointF(box.left() + side * 0.25, box.center().y()), QPointF(box.right() - side * 0.25, box.center().y()));
        } else {
            QPainterPath tick;
            tick.moveTo(box.left() + side * 0.22, box.top() + side * 0.52);
            tick.lineTo(box.left() + side * 0.42, box.top() + side * 0.72);
            tick.lineTo(box.left() + side * 0.78, box.top() + side * 0.30);
            p->drawPath(tick);
        }
    } else {
        p->setPen(QPen(edge, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(inner, 2, 2);
    }
    p->restore();
}
