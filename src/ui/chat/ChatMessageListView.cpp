#include "ui/chat/ChatMessageListView.h"

#include "core/chatview/ChatMessageListModel.h"
#include "ui/chat/ChatMessageAccessible.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <optional>

ChatMessageListView::ChatMessageListView(ChatMessageListModel* model, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    ChatMessageListAccessible::install();
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("ChatMessageListView { background: transparent; }"));
    const int n = model_->rowCount();
    heights_.assign(size_t(n), -1);
    widgets_.assign(size_t(n), nullptr);
    measuredAt_.assign(size_t(n), 0);

    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        const int count = last - first + 1;
        heights_.insert(heights_.begin() + first, size_t(count), -1);
        widgets_.insert(widgets_.begin() + first, size_t(count), nullptr);
        measuredAt_.insert(measuredAt_.begin() + first, size_t(count), 0);
        relayout();
    });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        for (int r = first; r <= last; ++r) drop(r);
        heights_.erase(heights_.begin() + first, heights_.begin() + last + 1);
        widgets_.erase(widgets_.begin() + first, widgets_.begin() + last + 1);
        measuredAt_.erase(measuredAt_.begin() + first, measuredAt_.begin() + last + 1);
        relayout();
    });
    connect(model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& a, const QModelIndex& b) {
        for (int r = a.row(); r <= b.row() && r < int(widgets_.size()); ++r) {
            heights_[size_t(r)] = -1;
            QWidget* w = widgets_[size_t(r)];
            if (w && !(updater_ && updater_(w, r))) drop(r);
        }
        relayout();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        for (int r = 0; r < int(widgets_.size()); ++r) drop(r);
        const int rows = model_->rowCount();
        heights_.assign(size_t(rows), -1);
        widgets_.assign(size_t(rows), nullptr);
        measuredAt_.assign(size_t(rows), 0);
        relayout();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (syncing_) return;
        if (anim_) anim_->stop();
        setOffset(maxOffset() - value);
    });
}

void ChatMessageListView::setBottomInset(int px)
{
    if (inset_ == px) return;
    inset_ = px;
    relayout();
}

int ChatMessageListView::heightOf(int row) const
{
    const int h = heights_[size_t(row)];
    return h >= 0 ? h : kEstimate;
}

qreal ChatMessageListView::contentHeight() const
{
    qreal h = 0;
    for (int r = 0; r < int(heights_.size()); ++r) h += heightOf(r);
    return h;
}

qreal ChatMessageListView::maxOffset() const
{
    return std::max<qreal>(0, contentHeight() - (viewport()->height() - inset_));
}

void ChatMessageListView::setOffset(qreal offset)
{
    offset = std::clamp<qreal>(offset, 0, maxOffset());
    if (qFuzzyCompare(offset + 1, offset_ + 1)) return;
    offset_ = offset;
    relayout();
    Q_EMIT offsetChanged(offset_);
}

void ChatMessageListView::scrollToBottom(bool animated)
{
    if (!animated) {
        if (anim_) anim_->stop();
        setOffset(0);
        return;
    }
    if (!anim_) {
        anim_ = new QVariantAnimation(this);
        anim_->setDuration(300);
        anim_->setEasingCurve(QEasingCurve::OutCubic);
        connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setOffset(v.toReal()); });
    }
    anim_->stop();
    anim_->setStartValue(offset_);
    anim_->setEndValue(0.0);
    anim_->start();
}

void ChatMessageListView::scrollToBottomWhenNearBy()
{
    if (offset_ <= kNearBy) scrollToBottom(true);
}

QWidget* ChatMessageListView::build(int row)
{
    if (!factory_) return nullptr;
    QWidget* w = factory_(row, viewport());
    if (!w) return nullptr;
    ++created_;
    w->installEventFilter(this);
    widgets_[size_t(row)] = w;
    return w;
}

void ChatMessageListView::drop(int row)
{
    QWidget*& w = widgets_[size_t(row)];
    if (!w) return;
    w->removeEventFilter(this);
    w->hide();
    // A row may go away from inside one of its own handlers (a button of the bubble).
    w->deleteLater();
    w = nullptr;
}

void ChatMessageListView::relayout()
{
    const int width = std::max(1, viewport()->width() - 2 * kSideMargin);
    const int vh = viewport()->height();
    const int n = int(heights_.size());
    std::vector<Place> places;
    qreal y = vh - inset_ + offset_;
    for (int r = n - 1; r >= 0; --r) {
        const qreal bottom = y;
        qreal top = bottom - heightOf(r);
        const bool near = top < vh + kOverscan && bottom > -kOverscan;
        if (near) {
            QWidget* w = widgets_[size_t(r)];
            if (!w) w = build(r);
            if (w && (heights_[size_t(r)] < 0 || measuredAt_[size_t(r)] != width)) {
                int h = w->hasHeightForWidth() ? w->heightForWidth(width) : -1;
                if (h < 0) h = w->sizeHint().height();
                // A row of fixed height keeps it whatever its content hints (it would spill
                // over its neighbour and past the list's end).
                h = std::clamp(h, w->minimumHeight(), std::max(w->minimumHeight(), w->maximumHeight()));
                heights_[size_t(r)] = std::max(0, h);
                measuredAt_[size_t(r)] = width;
                top = bottom - heights_[size_t(r)];
            }
            if (w) places.push_back({w, QRect(kSideMargin, int(std::lround(top)), width, heights_[size_t(r)])});
        } else {
            drop(r);
        }
        y = top;
    }
    // A measured row may have changed how far the list can scroll.
    const qreal max = maxOffset();
    if (offset_ > max) {
        offset_ = max;
        relayout();
        return;
    }
    moveDrawnRows(places);
    for (const Place& p : places) {
        // Moving or showing a row repaints what it covered and covers; the viewport draws
        // nothing of its own over a picture, so an unchanged layout paints nothing.
        p.widget->setGeometry(p.rect);
        if (!p.widget->isVisible()) p.widget->show();
    }
    syncScrollBar();
}

// Over a plain colour, rows that all move by the same distance (a reply that grows at the
// bottom pushes every row above it up; a scroll) are moved with the pixels they have drawn:
// the window copies them and only the uncovered strip and what changed are drawn again. A
// row that also grows draws only its new part.
void ChatMessageListView::moveDrawnRows(const std::vector<Place>& places)
{
    if (!backdrop_.isValid() || !viewport()->isVisible()) return;
    std::optional<int> dy;
    for (const Place& p : places) {
        QWidget* w = p.widget;
        if (!w->isVisible()) continue;
        if (w->width() != p.rect.width() || w->x() != p.rect.x()) return;
        const int d = p.rect.y() - w->y();
        if (dy && *dy != d) return;
        dy = d;
    }
    if (!dy || *dy == 0) return;
    const int vw = viewport()->width();
    const int vh = viewport()->height();
    // Where nothing but the plain colour lay under the bottom fade and above it as far as the
    // rows come down (the strip a reply keeps clear while it grows), what the copy leaves
    // there is that colour too.
    const QRect bottomSource(0, vh - overdrawnBottom_ - std::max(0, *dy), vw, overdrawnBottom_ + std::max(0, *dy));
    bool bottomDrawn = false;
    for (const Place& p : places)
        bottomDrawn = bottomDrawn || (p.widget->isVisible() && p.widget->geometry().intersects(bottomSource));
    viewport()->scroll(0, *dy);
    // A fade laid over the edges was copied with the rows: its strips are drawn again where
    // it lies and where its copy went.
    if (overdrawnTop_ > 0) viewport()->update(QRect(0, 0, vw, overdrawnTop_ + std::max(0, *dy)));
    if (overdrawnBottom_ > 0 && bottomDrawn)
        viewport()->update(QRect(0, vh - overdrawnBottom_ + std::min(0, *dy), vw, overdrawnBottom_ - std::min(0, *dy)));
}

void ChatMessageListView::scheduleRelayout()
{
    if (relayoutQueued_) return;
    relayoutQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        relayoutQueued_ = false;
        for (int r = 0; r < int(widgets_.size()); ++r)
            if (widgets_[size_t(r)]) heights_[size_t(r)] = -1;
        relayout();
    });
}

void ChatMessageListView::syncScrollBar()
{
    syncing_ = true;
    const int max = int(std::lround(maxOffset()));
    verticalScrollBar()->setRange(0, max);
    verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
    verticalScrollBar()->setSingleStep(40);
    verticalScrollBar()->setValue(max - int(std::lround(offset_)));
    syncing_ = false;
}

void ChatMessageListView::scrollContentsBy(int, int) {}

void ChatMessageListView::paintEvent(QPaintEvent* e)
{
    if (!backdrop_.isValid()) return;
    QPainter p(viewport());
    p.fillRect(e->rect(), backdrop_);
}

void ChatMessageListView::setBackdrop(const QColor& color)
{
    const QColor c = color.isValid() && color.alpha() == 255 ? color : QColor();
    if (c == backdrop_) return;
    backdrop_ = c;
    const bool opaque = c.isValid();
    viewport()->setAttribute(Qt::WA_TranslucentBackground, !opaque);
    viewport()->setAttribute(Qt::WA_NoSystemBackground, !opaque);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    viewport()->update();
}

void ChatMessageListView::setOverdrawnEdges(int top, int bottom)
{
    overdrawnTop_ = std::max(0, top);
    overdrawnBottom_ = std::max(0, bottom);
}

void ChatMessageListView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    relayout();
}

bool ChatMessageListView::viewportEvent(QEvent* e)
{
    // A row's widget asked for another size (a reply grew, a block opened, the actions slid out).
    if (e->type() == QEvent::LayoutRequest) scheduleRelayout();
    return QAbstractScrollArea::viewportEvent(e);
}

bool ChatMessageListView::eventFilter(QObject* o, QEvent* e)
{
    if (e->type() == QEvent::LayoutRequest) scheduleRelayout();
    return QAbstractScrollArea::eventFilter(o, e);
}

void ChatMessageListView::wheelEvent(QWheelEvent* e)
{
    if (anim_) anim_->stop();
    const QPoint px = e->pixelDelta();
    const qreal dy = !px.isNull() ? px.y() : e->angleDelta().y() / 120.0 * 60.0;
    setOffset(offset_ + dy);
    e->accept();
}

void ChatMessageListView::keyPressEvent(QKeyEvent* e)
{
    const qreal page = std::max(40, viewport()->height() - 40);
    switch (e->key()) {
    case Qt::Key_PageUp: setOffset(offset_ + page); break;
    case Qt::Key_PageDown: setOffset(offset_ - page); break;
    case Qt::Key_Up: setOffset(offset_ + 40); break;
    case Qt::Key_Down: setOffset(offset_ - 40); break;
    case Qt::Key_Home: setOffset(maxOffset()); break;
    case Qt::Key_End: scrollToBottom(false); break;
    default: QAbstractScrollArea::keyPressEvent(e); return;
    }
    e->accept();
}

QWidget* ChatMessageListView::widgetForRow(int row) const
{
    return row >= 0 && row < int(widgets_.size()) ? widgets_[size_t(row)] : nullptr;
}

QList<int> ChatMessageListView::rowsWithWidgets() const
{
    QList<int> out;
    for (int r = 0; r < int(widgets_.size()); ++r)
        if (widgets_[size_t(r)]) out << r;
    return out;
}

QRect ChatMessageListView::rowRect(int row) const
{
    QWidget* w = widgetForRow(row);
    return w ? w->geometry() : QRect();
}

QList<int> ChatMessageListView::visibleRows() const
{
    QList<int> out;
    const QRect view = viewport()->rect();
    for (int r = 0; r < int(widgets_.size()); ++r)
        if (widgets_[size_t(r)] && widgets_[size_t(r)]->geometry().intersects(view)) out << r;
    return out;
}
