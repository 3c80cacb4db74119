#include "ui/chatlist/ChatListView.h"

#include "core/chat/ChatListModel.h"
#include "core/l10n/Tx.h"
#include "ui/framework/ViewBinding.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

ChatListView::ChatListView(QWidget* parent) : SwipeListView(parent)
{
    setObjectName(QStringLiteral("chatList"));
    ViewBinding::bind(this, [this] { setAccessibleName(tx("Chat list", "对话列表")); });
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
    setResizeMode(QListView::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setProperty("kivelNoDragScroll", QVariant());
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAttribute(Qt::WA_Hover);
    setStyleSheet(QStringLiteral("QListView#chatList { background: transparent; }"));
    setSwipeThresholdFraction(kThreshold);
    setKeepsDeletedRowAside(true);
    connect(this, &SwipeListView::editRequested, this, [this](int row) {
        const QString id = idAt(row);
        if (!id.isEmpty()) Q_EMIT settingsRequested(id);
    });
    connect(this, qOverload<int>(&SwipeListView::deleteRequested), this, [this](int row) {
        const QString id = idAt(row);
        if (!id.isEmpty()) Q_EMIT deleteRequested(id);
    });
    connect(this, &SwipeListView::rowTapped, this, &ChatListView::onTapped);
    clock_.start();
    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(kLongPressMs);
    connect(longPress_, &QTimer::timeout, this, [this] {
        if (isDraggingRow() || longPressRow_ < 0) return;
        longPressed_ = true;
        const QString id = idAt(longPressRow_);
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

void ChatListView::swipeToSettings(int row)
{
    if (idAt(row).isEmpty()) return;
    // The settings swipe never removes the row: it springs back as the page opens.
    swipeToEdit(row);
}

void ChatListView::swipeToDelete(int row)
{
    if (idAt(row).isEmpty()) return;
    // The row stays aside while the deletion is asked; the page puts it back or reloads.
    SwipeListView::swipeToDelete(row);
}

bool ChatListView::viewportEvent(QEvent* e)
{
    // A press held half a second copies the row's last messages; moving on or swiping ends the wait.
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) {
            pressPos_ = me->position().toPoint();
            longPressRow_ = indexAt(pressPos_).row();
            longPressed_ = false;
            if (longPressRow_ >= 0) longPress_->start();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(e);
        // After a long press the row no longer follows the finger.
        if (longPressed_ && (me->buttons() & Qt::LeftButton)) return QListView::viewportEvent(e);
        const QPoint d = me->position().toPoint() - pressPos_;
        if ((me->buttons() & Qt::LeftButton) && (SwipeListView::startsSwipe(d) || std::abs(d.y()) > 8)) longPress_->stop();
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            longPress_->stop();
            longPressRow_ = -1;
        }
        break;
    default: break;
    }
    return SwipeListView::viewportEvent(e);
}

void ChatListView::onTapped(int row, QPoint inRow)
{
    if (longPressed_ || row < 0) return;
    const QString id = idAt(row);
    if (id.isEmpty()) return;
    const QRect item = visualRect(model()->index(row, 0));
    if (inRow.x() >= 0 && starRect(QRect(QPoint(0, 0), item.size())).contains(inRow)) Q_EMIT pinRequested(id);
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
    QListView::keyPressEvent(e); // not the shared list's keys: Enter opens here
}
