/*
 * Draws a round button over the window, tells a tap, a drag and a long press apart, and opens the
 * creator panel on a tap. FloatingBallController decides whether it shows: its changed signal runs
 * onControllerChanged(), which copies the state, places the ball and sets its visibility.
 * position_ stays in the coordinates of host_ even while the ball sits in another parent, and
 * place() converts it. Position and transparency are read from storage at construction and written
 * back after a drag or a long press.
 */
#include "ui/creator/FloatingBallWidget.h"

#include "core/common/Json.h"
#include "core/shell/FloatingBallController.h"
#include "core/common/KivelError.h"
#include "core/store/StorageService.h"
#include "core/util/ColorContrast.h"
#include "ui/shell/AppTheme.h"

#include <QDebug>
#include "ui/creator/FloatingPanelDialog.h"
#include "ui/framework/OverlayLayer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>


FloatingBallWidget::FloatingBallWidget(QWidget* host) : QWidget(host), host_(host)
{
    setFixedSize(54, 54);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    hide();
    if (host_) host_->installEventFilter(this);
    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(500);
    connect(longPress_, &QTimer::timeout, this, [this] {
        if (pressed_ && !moved_) {
            longPressed_ = true;
            cycleAlpha();
        }
    });
    auto& c = FloatingBallController::instance();
    connect(&c, &FloatingBallController::changed, this, &FloatingBallWidget::onControllerChanged);

    StorageService storage;
    if (const auto pos = storage.getFloatingBallPosition()) position_ = *pos; // unreadable: (300, 300)
    alpha_ = std::clamp(storage.getFloatingBallAlpha(), 0.0, 1.0);
    c.setEnabled(storage.isFloatingBallEnabled());
    // Called directly so that the loaded position and state take effect whether or not
    // setEnabled() sent a signal.
    onControllerChanged();
}

FloatingBallWidget* FloatingBallWidget::install(OverlayLayer* overlay)
{
    if (!overlay) return nullptr;
    auto* ball = new FloatingBallWidget(overlay->host());
    overlay->add(ball, [](QWidget* w, const QRect&) { static_cast<FloatingBallWidget*>(w)->place(); }, 90);
    return ball;
}

void FloatingBallWidget::onControllerChanged()
{
    auto& c = FloatingBallController::instance();
    enabledCopy_ = c.enabled();
    panelOpenCopy_ = c.panelOpen();
    place();
    setVisible(enabledCopy_ && !panelOpenCopy_);
    if (isVisible()) restack();
    if (auto* panel = qobject_cast<FloatingPanelDialog*>(c.panelEntry())) panel->syncShown();
    update();
}

void FloatingBallWidget::place()
{
    // The position is measured from the window's content; under a dialog the ball lives in
    // the navigator, which starts below the drag strip.
    QWidget* parent = parentWidget();
    // With a parent that starts 32 pixels below the top of host_, a position of (300, 300) becomes
    // (300, 268), so the ball stays at the same spot on screen.
    if (parent && host_ && parent != host_) move(parent->mapFrom(host_.data(), position_.toPoint()));
    else move(position_.toPoint());
}

void FloatingBallWidget::setCoveredBy(QWidget* popup)
{
    if (popup == cover_ && (!popup || parentWidget() == popup->parentWidget())) {
        restack();
        return;
    }
    // The filter on host_ stays for the ball's whole life; one on a dialog's parent is removed
    // when the ball moves elsewhere.
    if (QWidget* old = parentWidget(); old && old != host_) old->removeEventFilter(this);
    cover_ = popup;
    QWidget* parent = popup ? popup->parentWidget() : host_.data();
    if (parent && parent != parentWidget()) setParent(parent);
    if (parent && parent != host_) parent->installEventFilter(this);
    place();
    // setParent() hides a widget, so visibility has to be set again after the move, from the
    // copied controller state.
    setVisible(enabledCopy_ && !panelOpenCopy_);
    restack();
}

void FloatingBallWidget::restack()
{
    // stackUnder() works between siblings, hence the check that both have the same parent. Without
    // such a cover the ball goes to the top.
    if (cover_ && cover_->parentWidget() == parentWidget()) stackUnder(cover_);
    else if (isVisible()) raise();
}

bool FloatingBallWidget::eventFilter(QObject* watched, QEvent* event)
{
    // New children of the host would cover the ball; keep it on top. Under a dialog, the
    // navigator restacks its routes when it lays them out: go back under the dialog.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
        // ChildAdded arrives while the new child may still be under construction, so the
        // restacking waits for the next turn of the event loop. By then the ball may have been
        // hidden, which is checked again.
        if ((watched == host_ && !cover_) || (cover_ && watched == parentWidget()))
            QTimer::singleShot(0, this, [self = QPointer<FloatingBallWidget>(this)] { if (self && self->isVisible()) self->restack(); });
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingBallWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor primary = palette().color(QPalette::Highlight);
    QColor fill = primary;
    fill.setAlphaF(float(FloatingBallController::fillAlpha(alpha_)));
    QColor ring = primary;
    ring.setAlphaF(float(alpha_));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(5, 5, 44, 44));
    // A 5-pixel pen centred on this circle covers the outer 5 pixels, exactly up to the fill, so
    // the two translucent colours do not overlap.
    p.setPen(QPen(ring, 5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(2.5, 2.5, 49, 49));
    // However transparent the user made the ring, the ball's edge stays at 3:1 against the
    // page: an opaque line round it in the theme's accent, or where that is too close to the
    // page's colour, in the colour of the page's text.
    const ColorScheme& s = AppTheme::scheme();
    const QColor surface = AppTheme::color(s.surface);
    QColor edge = AppTheme::color(s.primary);
    if (ColorContrast::ratio(edge, surface) < ColorContrast::kOutline) edge = AppTheme::color(s.onSurface);
    p.setPen(QPen(edge, 2));
    p.drawEllipse(QRectF(1, 1, 52, 52));
}

void FloatingBallWidget::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    pressed_ = true;
    moved_ = false;
    longPressed_ = false;
    lastGlobal_ = e->globalPosition();
    longPress_->start();
}

void FloatingBallWidget::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressed_) return;
    const QPointF d = e->globalPosition() - lastGlobal_;
    // lastGlobal_ stays at the press point until the threshold is passed, so small steps add up: 3
    // pixels right are ignored, 2 more make 5 and start a drag that moves the ball by all 5. After
    // that each event adds its own step.
    if (!moved_ && d.manhattanLength() < 4) return;
    moved_ = true;
    longPress_->stop();
    lastGlobal_ = e->globalPosition();
    dragBy(d);
}

void FloatingBallWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    longPress_->stop();
    // A long press without movement ends here with nothing more to do; if the ball was dragged
    // after it, the new position is still saved.
    if (moved_) savePos();
    else if (!longPressed_) openPanel();
}

void FloatingBallWidget::dragBy(const QPointF& delta)
{
    // Not limited to the window: the ball may go partly or wholly past an edge.
    position_ += delta;
    place();
}

void FloatingBallWidget::savePos()
{
    try {
        StorageService().saveFloatingBallPosition(position_.x(), position_.y());
    } catch (const std::exception& e) {
        qWarning().noquote() << "Saving the ball's position failed:" << errorText(e);
    }
}

void FloatingBallWidget::cycleAlpha()
{
    // The new value is set before saving, so a storage error is logged but the ball still changes
    // for this session.
    alpha_ = FloatingBallController::nextAlpha(alpha_);
    try {
        StorageService().setFloatingBallAlpha(alpha_);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Saving the ball's transparency failed:" << errorText(e);
    }
    update();
}

void FloatingBallWidget::openPanel()
{
    if (!host_) return;
    auto& c = FloatingBallController::instance();
    auto* panel = qobject_cast<FloatingPanelDialog*>(c.panelEntry());
    if (!panel) {
        panel = new FloatingPanelDialog(host_);
        // The panel is registered before setPanelOpen(), so that onControllerChanged() can find it
        // through panelEntry(). Later taps reuse the registered panel.
        c.setPanelEntry(panel);
        // Below the ball, above every page and dialog of the root page stack.
        if (OverlayLayer* layer = OverlayLayer::root(); layer && layer->host() == host_)
            layer->add(panel, [](QWidget* w, const QRect&) { static_cast<FloatingPanelDialog*>(w)->relayout(); }, 40);
    }
    c.setPanelOpen(true);
    panel->syncShown();
}
