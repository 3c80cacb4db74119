#include "ui/chatlist/ChatListView.h"

#include "core/chat/ChatListModel.h"
#include "core/l10n/Tx.h"
#include "ui/widgets/SwipeListView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

ChatListView::ChatListView(QWidget* parent) : QListView(parent)
{
    setObjectName(QStringLiteral("chatList"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAttribute(Qt::WA_Hover);
    setStyleSheet(QStringLiteral("QListView#chatList { background: transparent; }"));
    clock_.start();
    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(kLongPressMs);
    connect(longPress_, &QTimer::timeout, this, [this] {
        if (dragging_ || pressRow_ < 0) return;
        longPressed_ = true;
        const QString id = idAt(pressRow_);
        if (!id.isEmpty()) Q_EMIT copyRequested(id);
    });
    appearTick_ = new QTimer(this);
    appearTick_->setInterval(16);
    connect(appearTick_, &QTimer::timeout, this, [this] {
        viewport()->update();
        bool running = false;
        const qint64 now = clock_.elapsed();
        for (auto it = appearedAt_.cbegin(); it != appearedAt_.cend(); ++it)
            if (now - it.value() < kAppearMs) running = true;
        if (!running) appearTick_->stop();
    });
}

QString ChatListView::idAt(int row) const
{
    if (!model() || row < 0 || row >= model()->rowCount()) return QString();
    return model()->index(row, 0).data(ChatListModel::IdRole).toString();
}

QRect ChatListView::starRect(const QRect& itemRect)
{
    // The card sits inside the item with 12 px at the sides; the star is its last 48 px.
    return QRect(itemRect.right() - 12 - 48, itemRect.top(), 48, itemRect.height());
}

double ChatListView::appearProgress(const QString& id)
{
    const qint64 now = clock_.elapsed();
    auto it = appearedAt_.find(id);
    if (it == appearedAt_.end()) {
        appearedAt_.insert(id, now);
        if (!appearTick_->isActive()) appearTick_->start();
        return 0.0;
    }
    return std::clamp(double(now - it.value()) / kAppearMs, 0.0, 1.0);
}

void ChatListView::setSwipe(int row, int offset)
{
    swipeRow_ = row;
    swipeOffset_ = offset;
    viewport()->update();
}

void ChatListView::animateSwipeTo(int offset)
{
    if (swipeAnim_) swipeAnim_->stop();
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(200);
    anim->setStartValue(swipeOffset_);
    anim->setEndValue(offset);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    const int row = swipeRow_;
    connect(anim, &QVariantAnimation::valueChanged, this, [this, row](const QVariant& v) { setSwipe(row, v.toInt()); });
    connect(anim, &QVariantAnimation::finished, this, [this, offset] {
        if (offset == 0) setSwipe(-1, 0);
    });
    swipeAnim_ = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void ChatListView::endSwipe()
{
    if (swipeRow_ < 0) return;
    animateSwipeTo(0);
}

void ChatListView::swipeToSettings(int row)
{
    const QString id = idAt(row);
    if (id.isEmpty()) return;
    // The settings swipe never removes the row: it springs back as the page opens.
    setSwipe(row, -SwipeListView::swipeReach(viewport()->width()));
    animateSwipeTo(0);
    Q_EMIT settingsRequested(id);
}

void ChatListView::swipeToDelete(int row)
{
    const QString id = idAt(row);
    if (id.isEmpty()) return;
    // The row stays aside while the deletion is asked; the page puts it back or reloads.
    setSwipe(row, SwipeListView::swipeReach(viewport()->width()));
    Q_EMIT deleteRequested(id);
}

void ChatListView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        pressPos_ = e->position().toPoint();
        pressRow_ = indexAt(pressPos_).row();
        dragging_ = false;
        longPressed_ = false;
        if (pressRow_ >= 0) longPress_->start();
    }
    QListView::mousePressEvent(e);
}

void ChatListView::mouseMoveEvent(QMouseEvent* e)
{
    if ((e->buttons() & Qt::LeftButton) && pressRow_ >= 0 && !longPressed_) {
        const QPoint d = e->position().toPoint() - pressPos_;
        if (!dragging_ && SwipeListView::startsSwipe(d)) {
            dragging_ = true;
            longPress_->stop();
        } else if (!dragging_ && std::abs(d.y()) > 8) {
            longPress_->stop();
        }
        if (dragging_) {
            setSwipe(pressRow_, d.x());
            return;
        }
    }
    QListView::mouseMoveEvent(e);
}

void ChatListView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QListView::mouseReleaseEvent(e);
        return;
    }
    longPress_->stop();
    const int row = pressRow_;
    pressRow_ = -1;
    if (dragging_) {
        dragging_ = false;
        const int limit = int(viewport()->width() * kThreshold);
        if (swipeOffset_ <= -limit) swipeToSettings(row);
        else if (swipeOffset_ >= limit) swipeToDelete(row);
        else animateSwipeTo(0);
        return;
    }
    QListView::mouseReleaseEvent(e);
    if (longPressed_ || row < 0) return;
    const QModelIndex at = indexAt(e->position().toPoint());
    if (!at.isValid() || at.row() != row) return;
    const QString id = idAt(row);
    if (starRect(visualRect(at)).contains(e->position().toPoint())) Q_EMIT pinRequested(id);
    else Q_EMIT openRequested(id);
}

void ChatListView::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click is two taps; the first already opened the chat.
    e->accept();
}

void ChatListView::contextMenuEvent(QContextMenuEvent* e)
{
    const QModelIndex at = indexAt(e->pos());
    if (!at.isValid()) return;
    setCurrentIndex(at);
    const int row = at.row();
    const QString id = idAt(row);
    const bool pinned = at.data(ChatListModel::PinnedRole).toBool();
    QMenu menu(this);
    QAction* open = menu.addAction(tx("Open", "打开"));
    QAction* settings = menu.addAction(tx("Settings", "设置"));
    QAction* pin = menu.addAction(pinned ? tx("Unpin", "取消置顶") : tx("Pin", "置顶"));
    QAction* copy = menu.addAction(tx("Copy last messages", "复制最后的消息"));
    menu.addSeparator();
    QAction* del = menu.addAction(tx("Delete", "删除"));
    QAction* chosen = menu.exec(e->globalPos());
    if (!chosen) return;
    if (chosen == open) Q_EMIT openRequested(id);
    else if (chosen == settings) swipeToSettings(row);
    else if (chosen == pin) Q_EMIT pinRequested(id);
    else if (chosen == copy) Q_EMIT copyRequested(id);
    else if (chosen == del) swipeToDelete(row);
}

void ChatListView::keyPressEvent(QKeyEvent* e)
{
    const int row = currentIndex().row();
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (e->key() == Qt::Key_F5) {
        Q_EMIT refreshRequested();
        return;
    }
    if (row >= 0) {
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: Q_EMIT openRequested(idAt(row)); return;
        case Qt::Key_F2: swipeToSettings(row); return;
        case Qt::Key_Delete: swipeToDelete(row); return;
        case Qt::Key_C:
            if (ctrl) {
                Q_EMIT copyRequested(idAt(row));
                return;
            }
            break;
        case Qt::Key_P:
            if (ctrl) {
                Q_EMIT pinRequested(idAt(row));
                return;
            }
            break;
        default: break;
        }
    }
    QListView::keyPressEvent(e);
}

void ChatListView::reset()
{
    if (swipeAnim_) swipeAnim_->stop();
    swipeRow_ = -1;
    swipeOffset_ = 0;
    pressRow_ = -1;
    dragging_ = false;
    QListView::reset();
}
