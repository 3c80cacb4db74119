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

namespace {
constexpr int kRingMargin = 3;

// Where the focus ring runs inside the focus frame `frame`: around the control, or, for a
// control at the edge of what holds it (a list filling the page, the bottom bar's tabs, a tab
// bar in its strip), along the part that shows, so that no side of it is cut off.
QRect ringRect(const QWidget* frame, QRect r)
{
    if (!frame) return r;
    QRect shown = frame->rect();
    if (const QWidget* parent = frame->parentWidget()) shown &= parent->rect().translated(-frame->pos());
    if (!frame->visibleRegion().isEmpty()) shown &= frame->visibleRegion().boundingRect();
    return shown.isEmpty() ? r : r & shown;
}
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
    const QRect r = ringRect(w, opt->rect);
    p->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 6, 6);
    p->restore();
}

int AppStyle::pixelMetric(PixelMetric pm, const QStyleOption* opt, const QWidget* w) const
{
    if (pm == PM_FocusFrameHMargin || pm == PM_FocusFrameVMargin) return kRingMargin;
    return QProxyStyle::pixelMetric(pm, opt, w);
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const
{
    // The focus frame lies over the page, not under its control: under it, a control filling
    // its row or strip (a message row, the app bar's buttons) hid the frame but at its sides.
    if (hint == SH_FocusFrame_AboveWidget) return 1;
    // The frame covers only the band its ring runs in, so the control shows through it.
    if (hint == SH_FocusFrame_Mask && w) {
        if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(ret)) {
            const QRect r = ringRect(w, w->rect());
            mask->region = QRegion(r) - QRegion(r.adjusted(kRingMargin, kRingMargin, -kRingMargin, -kRingMargin));
            return 1;
        }
    }
    return QProxyStyle::styleHint(hint, opt, w, ret);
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
