#include "ui/widgets/CardListView.h"

#include "core/l10n/Tx.h"
#include "ui/widgets/LineIcons.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>

namespace {
constexpr int kSwipeStart = 10; // pixels sideways before a press becomes a swipe
constexpr int kDragStart = 4;   // pixels before a press on a handle becomes a drag
constexpr double kSwipeThreshold = 0.3;
}

CardListView::CardListView(QWidget* parent) : QListView(parent)
{
    setItemDelegate(new CardDelegate(this));
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setSpacing(4);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Presses here swipe and drag rows: the list does not also scroll by dragging.
    setProperty("kivelNoDragScroll", true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
}

void CardListView::setRowBuilder(RowBuilder builder)
{
    builder_ = std::move(builder);
    refreshRows();
}

void CardListView::refreshRows()
{
    // A layout change makes the view ask every row for its size again.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void CardListView::setSwipeColors(const QColor& deleteColor, const QColor& editColor)
{
    deleteColor_ = deleteColor;
    editColor_ = editColor;
}

CardRow CardListView::rowAt(int row) const
{
    if (!builder_ || !model() || row < 0 || row >= model()->rowCount()) return {};
    return builder_(model()->index(row, 0), viewport()->width() - 2 * spacing());
}

QRect CardListView::itemRect(int row, const QString& key) const
{
    if (!model() || row < 0 || row >= model()->rowCount()) return {};
    const QRect r = visualRect(model()->index(row, 0));
    if (!r.isValid()) return {};
    for (const CardItem& item : rowAt(row).items)
        if (item.key == key) return item.rect.translated(r.topLeft());
    return {};
}

std::pair<int, QString> CardListView::hitTest(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return {-1, QString()};
    const QRect r = visualRect(index);
    const QPoint local = pos - r.topLeft();
    const CardRow row = rowAt(index.row());
    for (auto it = row.items.crbegin(); it != row.items.crend(); ++it)
        if (!it->key.isEmpty() && it->rect.contains(local)) return {index.row(), it->key};
    return {index.row(), QString()};
}

int CardListView::gapAt(const QPoint& pos) const
{
    if (!model() || model()->rowCount() == 0) return 0;
    const int n = model()->rowCount();
    for (int i = 0; i < n; ++i) {
        const QRect r = visualRect(model()->index(i, 0));
        if (pos.y() < r.center().y()) return i;
    }
    return n;
}

void CardListView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QListView::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    pressPos_ = e->position().toPoint();
    const auto [row, key] = hitTest(pressPos_);
    pressRow_ = row;
    pressKey_ = key;
    gesture_ = row >= 0 ? Gesture::pending : Gesture::none;
    if (row >= 0) setCurrentIndex(model()->index(row, 0));
    e->accept();
}

void CardListView::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (!(e->buttons() & Qt::LeftButton) || gesture_ == Gesture::none) {
        const auto [row, key] = hitTest(pos);
        if (key == QLatin1String("handle") && reorder_) viewport()->setCursor(Qt::OpenHandCursor);
        else if (!key.isEmpty()) viewport()->setCursor(Qt::PointingHandCursor);
        else viewport()->unsetCursor();
        QListView::mouseMoveEvent(e);
        return;
    }
    const QPoint d = pos - pressPos_;
    if (gesture_ == Gesture::pending) {
        if (reorder_ && pressKey_ == QLatin1String("handle") && d.manhattanLength() >= kDragStart) {
            gesture_ = Gesture::dragging;
            viewport()->setCursor(Qt::ClosedHandCursor);
        } else if (swipe_ && std::abs(d.x()) >= kSwipeStart && std::abs(d.x()) > std::abs(d.y())) {
            gesture_ = Gesture::swiping;
        }
    }
    if (gesture_ == Gesture::swiping) {
        swipeOffset_ = d.x();
        viewport()->update();
    } else if (gesture_ == Gesture::dragging) {
        dropGap_ = gapAt(pos);
        // Near an edge the list follows the pointer.
        if (pos.y() < 24) verticalScrollBar()->setValue(verticalScrollBar()->value() - 12);
        else if (pos.y() > viewport()->height() - 24) verticalScrollBar()->setValue(verticalScrollBar()->value() + 12);
        viewport()->update();
    }
    e->accept();
}

void CardListView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QListView::mouseReleaseEvent(e);
        return;
    }
    const Gesture g = std::exchange(gesture_, Gesture::none);
    const int row = pressRow_;
    const QString key = pressKey_;
    const int offset = std::exchange(swipeOffset_, 0);
    const int gap = std::exchange(dropGap_, -1);
    viewport()->unsetCursor();
    viewport()->update();
    e->accept();
    if (row < 0) return;
    if (g == Gesture::swiping) {
        if (std::abs(offset) < viewport()->width() * kSwipeThreshold) return;
        if (offset > 0) Q_EMIT deleteRequested(row);
        else Q_EMIT editRequested(row);
    } else if (g == Gesture::dragging) {
        if (gap >= 0 && gap != row && gap != row + 1) Q_EMIT moveRequested(row, gap);
    } else if (g == Gesture::pending) {
        const auto [r, k] = hitTest(e->position().toPoint());
        if (r == row && k == key) Q_EMIT itemClicked(row, key);
    }
}

void CardListView::keyPressEvent(QKeyEvent* e)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    if (row >= 0) {
        const bool ctrl = e->modifiers() & Qt::ControlModifier;
        if (swipe_ && e->key() == Qt::Key_Delete) {
            Q_EMIT deleteRequested(row);
            return;
        }
        if (swipe_ && (e->key() == Qt::Key_F2 || ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && ctrl))) {
            Q_EMIT editRequested(row);
            return;
        }
        if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            Q_EMIT itemClicked(row, QString());
            return;
        }
        if (reorder_ && ctrl && e->key() == Qt::Key_Up && row > 0) {
            Q_EMIT moveRequested(row, row - 1);
            return;
        }
        if (reorder_ && ctrl && e->key() == Qt::Key_Down && row + 1 < model()->rowCount()) {
            Q_EMIT moveRequested(row, row + 2);
            return;
        }
    }
    QListView::keyPressEvent(e);
}

void CardListView::contextMenuEvent(QContextMenuEvent* e)
{
    const auto [row, key] = hitTest(e->pos());
    Q_UNUSED(key);
    if (row < 0) return;
    QMenu menu(this);
    QPointer<CardListView> self(this);
    if (swipe_) {
        menu.addAction(tx("Edit", "编辑"), this, [this, row] { Q_EMIT editRequested(row); });
        menu.addAction(tx("Delete", "删除"), this, [this, row] { Q_EMIT deleteRequested(row); });
    }
    if (reorder_) {
        if (row > 0) menu.addAction(tx("Move Up", "上移"), this, [this, row] { Q_EMIT moveRequested(row, row - 1); });
        if (row + 1 < model()->rowCount())
            menu.addAction(tx("Move Down", "下移"), this, [this, row] { Q_EMIT moveRequested(row, row + 2); });
    }
    if (extraMenuEntries)
        for (auto& [label, fn] : extraMenuEntries(row)) menu.addAction(label, this, fn);
    if (menu.isEmpty()) return;
    menu.exec(e->globalPos());
}

void CardListView::paintEvent(QPaintEvent* e)
{
    QListView::paintEvent(e);
    if (gesture_ != Gesture::dragging || dropGap_ < 0 || !model()) return;
    const int n = model()->rowCount();
    int y = 0;
    if (n == 0) y = spacing();
    else if (dropGap_ < n) y = visualRect(model()->index(dropGap_, 0)).top() - spacing();
    else y = visualRect(model()->index(n - 1, 0)).bottom() + spacing();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Highlight), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPoint(8, y), QPoint(viewport()->width() - 8, y));
}

void CardListView::resizeEvent(QResizeEvent* e)
{
    QListView::resizeEvent(e);
    refreshRows();
}

// ---------------------------------------------------------------- delegate

CardDelegate::CardDelegate(CardListView* view) : QStyledItemDelegate(view), view_(view) {}

QSize CardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int width = view_->viewport()->width() - 2 * view_->spacing();
    if (!view_->builder_) return {width, 40};
    return {width, view_->builder_(index, width).height};
}

void CardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!view_->builder_) return;
    const CardRow row = view_->builder_(index, option.rect.width());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool pressed = index.row() == view_->pressRow_;
    QRect rect = option.rect;
    if (pressed && view_->gesture_ == CardListView::Gesture::swiping && view_->swipeOffset_ != 0) {
        const bool deleting = view_->swipeOffset_ > 0;
        QPainterPath ground;
        ground.addRoundedRect(option.rect, 10, 10);
        p->fillPath(ground, deleting ? view_->deleteColor_ : view_->editColor_);
        const QPixmap icon = LineIcons::pixmap(deleting ? QStringLiteral("delete") : QStringLiteral("edit"), Qt::white, 22);
        const int y = option.rect.center().y() - 11;
        p->drawPixmap(deleting ? option.rect.left() + 20 : option.rect.right() - 42, y, icon);
        rect.translate(view_->swipeOffset_, 0);
    }
    if (pressed && view_->gesture_ == CardListView::Gesture::dragging) p->setOpacity(0.4);
    else p->setOpacity(row.opacityPercent / 100.0);
    paintRow(p, row, rect, option.palette);
    if (option.state & QStyle::State_HasFocus && view_->hasFocus()) {
        p->setOpacity(1);
        p->setPen(QPen(option.palette.color(QPalette::Highlight), 1.5));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 10, 10);
    }
    p->restore();
}

void CardDelegate::paintRow(QPainter* p, const CardRow& row, const QRect& rect, const QPalette& palette)
{
    p->save();
    p->translate(rect.topLeft());
    if (row.background.isValid() || row.border.isValid()) {
        QPainterPath card;
        card.addRoundedRect(QRectF(0.5, 0.5, rect.width() - 1, rect.height() - 1), 10, 10);
        if (row.background.isValid()) p->fillPath(card, row.background);
        if (row.border.isValid()) {
            p->setPen(QPen(row.border, 1));
            p->drawPath(card);
        }
    }
    for (const CardItem& it : row.items) {
        const QColor fg = it.fg.isValid() ? it.fg : palette.color(QPalette::Text);
        p->setFont(it.font);
        switch (it.kind) {
        case CardItem::Kind::text: {
            p->setPen(fg);
            if (it.elide) {
                const QString shown = QFontMetrics(it.font).elidedText(it.text, Qt::ElideRight, it.rect.width());
                p->drawText(it.rect, int(it.align) | Qt::TextSingleLine, shown);
            } else {
                p->drawText(it.rect, int(it.align) | Qt::TextWordWrap, it.text);
            }
            break;
        }
        case CardItem::Kind::chip: {
            QPainterPath path;
            path.addRoundedRect(QRectF(it.rect), 8, 8);
            p->fillPath(path, it.bg);
            p->setPen(fg);
            const QString shown = QFontMetrics(it.font).elidedText(it.text, Qt::ElideRight, it.rect.width() - 12);
            p->drawText(it.rect, Qt::AlignCenter | Qt::TextSingleLine, shown);
            break;
        }
        case CardItem::Kind::icon: {
            if (it.pixmap.isNull()) break;
            const QPixmap pm = it.pixmap.scaled(it.rect.size() * p->device()->devicePixelRatioF(), Qt::KeepAspectRatioByExpanding,
                                                Qt::SmoothTransformation);
            p->save();
            if (it.round) {
                QPainterPath clip;
                clip.addEllipse(QRectF(it.rect));
                p->setClipPath(clip);
            }
            const QSizeF logical = QSizeF(pm.size()) / p->device()->devicePixelRatioF();
            const QPointF at(it.rect.center().x() + 1 - logical.width() / 2, it.rect.center().y() + 1 - logical.height() / 2);
            p->drawPixmap(QRectF(at, logical), pm, QRectF(pm.rect()));
            p->restore();
            break;
        }
        case CardItem::Kind::box: {
            QPainterPath path;
            path.addRoundedRect(QRectF(it.rect), 8, 8);
            p->fillPath(path, it.bg);
            p->setPen(fg);
            p->drawText(it.rect.adjusted(10, 8, -10, -8), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, it.text);
            break;
        }
        case CardItem::Kind::toggle: {
            const QRectF track = QRectF(it.rect).adjusted(0, it.rect.height() / 2.0 - 10, 0, -(it.rect.height() / 2.0 - 10));
            QPainterPath path;
            path.addRoundedRect(track, 10, 10);
            p->fillPath(path, it.on ? it.bg : QColor(0x75, 0x75, 0x75));
            const double d = track.height() - 6;
            const double x = it.on ? track.right() - 3 - d : track.left() + 3;
            p->setPen(Qt::NoPen);
            p->setBrush(Qt::white);
            p->drawEllipse(QRectF(x, track.top() + 3, d, d));
            break;
        }
        case CardItem::Kind::check: {
            const QRectF box = QRectF(it.rect.center().x() - 9, it.rect.center().y() - 9, 18, 18);
            p->setPen(QPen(it.on ? it.bg : fg, 2));
            p->setBrush(it.on ? QBrush(it.bg) : QBrush(Qt::NoBrush));
            p->drawRoundedRect(box, 3, 3);
            if (it.on) {
                p->setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                QPainterPath mark;
                mark.moveTo(box.left() + 4, box.center().y());
                mark.lineTo(box.left() + 7.5, box.bottom() - 4.5);
                mark.lineTo(box.right() - 4, box.top() + 5);
                p->setBrush(Qt::NoBrush);
                p->drawPath(mark);
            }
            break;
        }
        case CardItem::Kind::handle: {
            p->setPen(QPen(fg, 2, Qt::SolidLine, Qt::RoundCap));
            const QPointF c = QRectF(it.rect).center();
            for (int i = -1; i <= 1; ++i) p->drawLine(QPointF(c.x() - 7, c.y() + i * 5), QPointF(c.x() + 7, c.y() + i * 5));
            break;
        }
        }
    }
    p->restore();
}

// ---------------------------------------------------------------- row helpers

CardItem CardRows::chip(const QString& text, const QColor& fg, const QColor& bg, const QFont& font, int& x, int y,
                        const QString& key, int gap)
{
    CardItem c;
    c.kind = CardItem::Kind::chip;
    c.text = text;
    c.font = font;
    c.fg = fg;
    c.bg = bg;
    c.key = key;
    const QFontMetrics fm(font);
    c.rect = QRect(x, y, fm.horizontalAdvance(text) + 14, fm.height() + 6);
    x += c.rect.width() + gap;
    return c;
}

int CardRows::wrappedHeight(const QString& text, const QFont& font, int width)
{
    if (width <= 0) return 0;
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::AlignLeft, text).height();
}

CardItem CardRows::wrapped(const QString& text, const QFont& font, const QColor& fg, int x, int y, int width)
{
    CardItem c;
    c.kind = CardItem::Kind::text;
    c.text = text;
    c.font = font;
    c.fg = fg;
    c.elide = false;
    c.align = Qt::AlignLeft | Qt::AlignTop;
    c.rect = QRect(x, y, width, wrappedHeight(text, font, width));
    return c;
}
