#include "ui/widgets/SwipeListView.h"

#include "core/l10n/Tx.h"
#include "ui/widgets/LineIcons.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

SwipeListView::SwipeListView(QWidget* parent) : QListView(parent)
{
    setMouseTracking(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setSpacing(4);
}

int SwipeListView::swipeOffset(const QModelIndex& index) const
{
    return dragging_ && index == QModelIndex(pressed_) ? offset_ : 0;
}

void SwipeListView::swipe(const QModelIndex& index, int offset)
{
    if (!index.isValid()) return;
    const int limit = int(viewport()->width() * kThreshold);
    if (offset <= -limit) Q_EMIT editRequested(index);
    else if (offset >= limit) Q_EMIT deleteRequested(index);
}

void SwipeListView::mousePressEvent(QMouseEvent* e)
{
    QListView::mousePressEvent(e);
    if (e->button() != Qt::LeftButton) return;
    pressed_ = indexAt(e->position().toPoint());
    pressPos_ = e->position().toPoint();
    dragging_ = false;
    offset_ = 0;
}

void SwipeListView::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressed_.isValid() || !(e->buttons() & Qt::LeftButton)) {
        QListView::mouseMoveEvent(e);
        return;
    }
    const QPoint d = e->position().toPoint() - pressPos_;
    if (!dragging_ && std::abs(d.x()) > 8 && std::abs(d.x()) > std::abs(d.y())) dragging_ = true;
    if (!dragging_) {
        QListView::mouseMoveEvent(e);
        return;
    }
    offset_ = d.x();
    viewport()->update(visualRect(pressed_));
}

void SwipeListView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !pressed_.isValid()) {
        QListView::mouseReleaseEvent(e);
        return;
    }
    const QModelIndex index = pressed_;
    const bool swiped = dragging_;
    const int offset = offset_;
    dragging_ = false;
    offset_ = 0;
    pressed_ = QPersistentModelIndex();
    viewport()->update();
    if (swiped) {
        swipe(index, offset); // the row springs back; the owner edits or deletes it
        return;
    }
    QListView::mouseReleaseEvent(e);
    if (index.isValid() && index == indexAt(e->position().toPoint())) Q_EMIT rowActivated(index);
}

void SwipeListView::contextMenuEvent(QContextMenuEvent* e)
{
    const QModelIndex index = indexAt(e->pos());
    if (!index.isValid()) return;
    QMenu menu(this);
    QAction* edit = menu.addAction(tx("Edit", "编辑"));
    QAction* del = menu.addAction(tx("Delete", "删除"));
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen == edit) Q_EMIT editRequested(index);
    else if (chosen == del) Q_EMIT deleteRequested(index);
}

void SwipeListView::keyPressEvent(QKeyEvent* e)
{
    const QModelIndex index = currentIndex();
    if (index.isValid() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_F2)) {
        Q_EMIT editRequested(index);
        return;
    }
    if (index.isValid() && e->key() == Qt::Key_Delete) {
        Q_EMIT deleteRequested(index);
        return;
    }
    QListView::keyPressEvent(e);
}

SwipeItemDelegate::SwipeItemDelegate(SwipeListView* view) : QStyledItemDelegate(view), view_(view) {}

void SwipeItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int offset = view_->swipeOffset(index);
    if (offset != 0) {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(option.rect), 12, 12);
        const bool del = offset > 0;
        p->fillPath(path, del ? QColor(0xD3, 0x2F, 0x2F) : QColor(0x21, 0x21, 0x21));
        const QRect r = del ? QRect(option.rect.left(), option.rect.top(), 72, option.rect.height())
                            : QRect(option.rect.right() - 72, option.rect.top(), 72, option.rect.height());
        p->drawPixmap(r.center() - QPoint(13, 13), LineIcons::pixmap(del ? QStringLiteral("delete") : QStringLiteral("edit"), Qt::white, 26));
        p->restore();
    }
    QStyleOptionViewItem shifted = option;
    shifted.rect.translate(offset, 0);
    paintRow(p, shifted, index);
}
