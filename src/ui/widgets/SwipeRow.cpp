/*
 * Wraps a content widget so that it can be dragged sideways over a coloured ground, and calls back
 * when the drag goes far enough. An event filter reads the mouse events of the content and its
 * children; they set an offset, which places the content and decides which ground is painted in
 * the gap. Release, menu and keys all end in swipeToEdit() or swipeToDelete(), which run the
 * owner's callback and then animate the offset.
 */
#include "ui/widgets/SwipeRow.h"

#include "core/l10n/Tx.h"
#include "ui/widgets/LineIcons.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

SwipeRow::SwipeRow(QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content)
{
    content_->setParent(this);
    content_->installEventFilter(this);
    // Children lie over the content and get the mouse events first, so they are watched too. This
    // covers only those present now; children added later are not filtered.
    for (QWidget* child : content_->findChildren<QWidget*>()) child->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(content_->sizeHint().height());
}

void SwipeRow::resizeEvent(QResizeEvent*)
{
    // No layout places the content, so it is sized here, at its current offset: a resize during a
    // swipe does not make it jump.
    content_->setGeometry(offset_, 0, width(), height());
    // The ground of a swipe is drawn to the row's size.
    if (offset_ != 0) update();
}

void SwipeRow::setOffset(int x)
{
    offset_ = x;
    content_->move(offset_, 0);
    update();
}

void SwipeRow::animateTo(int x)
{
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(200);
    anim->setStartValue(offset_);
    anim->setEndValue(x);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setOffset(v.toInt()); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void SwipeRow::paintEvent(QPaintEvent*)
{
    if (offset_ == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    const bool del = offset_ > 0; // dragged towards the trailing edge
    p.fillPath(path, del ? QColor(0xD3, 0x2F, 0x2F) : QColor(0x21, 0x21, 0x21));
    const QRect r = del ? QRect(0, 0, 72, height()) : QRect(width() - 72, 0, 72, height());
    const QPixmap icon = LineIcons::pixmap(del ? QStringLiteral("delete") : QStringLiteral("edit"), Qt::white, 26);
    p.drawPixmap(r.center() - QPoint(13, 13), icon);
}

bool SwipeRow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) break;
        pressed_ = true;
        dragging_ = false;
        // Measured in the row's own coordinates, because the content moves with the drag and
        // positions relative to it would shift along.
        pressPos_ = mapFromGlobal(me->globalPosition().toPoint());
        break;
    }
    case QEvent::MouseMove: {
        if (!pressed_) break;
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint pos = mapFromGlobal(me->globalPosition().toPoint());
        const int dx = pos.x() - pressPos_.x();
        // More sideways than up or down: 10 across and 12 down is no swipe yet. Once set, the drag
        // stays a swipe whatever its direction.
        if (!dragging_ && std::abs(dx) > 8 && std::abs(dx) > std::abs(pos.y() - pressPos_.y())) dragging_ = true;
        if (dragging_) {
            setOffset(dx);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton || !pressed_) break;
        // Cleared before the tap is reported: a release a child ignores passes on to its parent
        // and comes through this filter again, and must not count twice.
        pressed_ = false;
        if (dragging_) {
            dragging_ = false;
            finishDrag();
            // The child under the mouse never sees this release, so a swipe begun on a button does
            // not click it.
            return true;
        }
        // A button inside the row handles its own press; it is not a tap on the row.
        if (onTap && !qobject_cast<QAbstractButton*>(watched)) {
            onTap();
            return false;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void SwipeRow::finishDrag()
{
    const int limit = kThresholdPx;
    // At exactly 80 either way the action runs; at 79 the row slides back.
    if (offset_ <= -limit) {
        swipeToEdit();
    } else if (offset_ >= limit) {
        swipeToDelete();
    } else {
        animateTo(0);
    }
}

void SwipeRow::swipeToEdit()
{
    // The callback may delete the row, so nothing is touched afterwards unless it still exists.
    QPointer<SwipeRow> self(this);
    setOffset(-std::max(72, width() / 3));
    if (onEdit) onEdit();
    if (self) animateTo(0);
}

void SwipeRow::swipeToDelete()
{
    QPointer<SwipeRow> self(this);
    // A third of the width, but at least the 72 of the icon's strip: 200 for a row 600 wide, 72
    // for one 180 wide.
    setOffset(std::max(72, width() / 3));
    // Without a callback the row counts as staying.
    const bool leave = onDelete ? onDelete() : false;
    if (!self) return;
    if (leave) {
        // Set before the slide begins, so dismissed() is already true while the row moves out. The
        // row is only shifted past its edge here, not removed or deleted.
        dismissed_ = true;
        animateTo(width());
    } else {
        animateTo(0);
    }
}

void SwipeRow::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu menu(this);
    // Only actions with a callback are offered; with neither there is no menu.
    QAction* edit = onEdit ? menu.addAction(tx("Edit", "编辑")) : nullptr;
    QAction* del = onDelete ? menu.addAction(tx("Delete", "删除")) : nullptr;
    if (menu.isEmpty()) return;
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen && chosen == edit) swipeToEdit();
    else if (chosen && chosen == del) swipeToDelete();
}

void SwipeRow::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_F2) && onEdit) {
        swipeToEdit();
        return;
    }
    if (e->key() == Qt::Key_Delete && onDelete) {
        swipeToDelete();
        return;
    }
    if (e->key() == Qt::Key_Space && onTap) {
        onTap();
        return;
    }
    // Keys without a callback come here too, so a parent widget can still use them.
    QWidget::keyPressEvent(e);
}
