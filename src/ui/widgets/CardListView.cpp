#include "ui/widgets/CardListView.h"

#include "core/l10n/Tx.h"
#include "ui/widgets/LineIcons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace {
constexpr int kDragStart = 4; // pixels before a press on a handle becomes a drag
}

CardListView::CardListView(QWidget* parent) : SwipeListView(parent)
{
    setItemDelegate(new CardDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &SwipeListView::rowTapped, this, [this](int row, QPoint at) {
        if (at.x() < 0) {
            Q_EMIT itemClicked(row, QString());
            return;
        }
        const QRect r = visualRect(model()->index(row, 0));
        Q_EMIT itemClicked(row, hitTest(r.topLeft() + at).second);
    });
}

void CardListView::setRowBuilder(RowBuilder builder)
{
    builder_ = std::move(builder);
    refreshRows();
}

CardRow CardListView::rowAt(int row) const
{
    if (!builder_ || !model() || row < 0 || row >= model()->rowCount()) return {};
    return builder_(model()->index(row, 0), static_cast<CardDelegate*>(itemDelegate())->cardWidth());
}

QPoint CardListView::cardOrigin(int row) const
{
    return visualRect(model()->index(row, 0)).topLeft() + QPoint(CardDelegate::margin(), CardDelegate::margin() / 2);
}

QRect CardListView::itemRect(int row, const QString& key) const
{
    if (!model() || row < 0 || row >= model()->rowCount()) return {};
    if (!visualRect(model()->index(row, 0)).isValid()) return {};
    for (const CardItem& item : rowAt(row).items)
        if (item.key == key) return item.rect.translated(cardOrigin(row));
    return {};
}

std::pair<int, QString> CardListView::hitTest(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return {-1, QString()};
    const QPoint local = pos - cardOrigin(index.row());
    const CardRow row = rowAt(index.row());
    for (auto it = row.items.crbegin(); it != row.items.crend(); ++it)
        if (!it->key.isEmpty() && it->rect.contains(local)) return {index.row(), it->key};
    return {index.row(), QString()};
}

int CardListView::gapAt(const QPoint& pos) const
{
    if (!model() || model()->rowCount() == 0) return 0;
    const int n = model()->rowCount();
    for (int i = 0; i < n; ++i)
        if (pos.y() < visualRect(model()->index(i, 0)).center().y()) return i;
    return n;
}

bool CardListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton || !reorder_) break;
        const auto [row, key] = hitTest(me->position().toPoint());
        if (row < 0 || key != QLatin1String("handle")) break;
        // A press on a handle drags the row; it never swipes.
        handlePressed_ = true;
        dragging_ = false;
        pressPos_ = me->position().toPoint();
        pressRow_ = row;
        setFocus(Qt::MouseFocusReason);
        setCurrentIndex(model()->index(row, 0));
        return true;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!handlePressed_) {
            if (!(me->buttons() & Qt::LeftButton)) {
                const auto [row, key] = hitTest(me->position().toPoint());
                Q_UNUSED(row);
                if (key == QLatin1String("handle") && reorder_) viewport()->setCursor(Qt::OpenHandCursor);
                else if (!key.isEmpty()) viewport()->setCursor(Qt::PointingHandCursor);
                else viewport()->unsetCursor();
            }
            break;
        }
        const QPoint pos = me->position().toPoint();
        if (!dragging_ && (pos - pressPos_).manhattanLength() >= kDragStart) {
            dragging_ = true;
            viewport()->setCursor(Qt::ClosedHandCursor);
        }
        if (dragging_) {
            dropGap_ = gapAt(pos);
            // Near an edge the list follows the pointer.
            if (pos.y() < 24) verticalScrollBar()->setValue(verticalScrollBar()->value() - 12);
            else if (pos.y() > viewport()->height() - 24) verticalScrollBar()->setValue(verticalScrollBar()->value() + 12);
            viewport()->update();
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!handlePressed_ || me->button() != Qt::LeftButton) break;
        handlePressed_ = false;
        const bool dragged = std::exchange(dragging_, false);
        const int gap = std::exchange(dropGap_, -1);
        const int row = pressRow_;
        viewport()->unsetCursor();
        viewport()->update();
        if (dragged && gap >= 0 && gap != row && gap != row + 1) requestMove(row, gap);
        return true;
    }
    default:
        break;
    }
    return SwipeListView::viewportEvent(event);
}

// The owner moves the row (and usually resets the model) while the signal is delivered; the
// moved row stays the current one, so the keys move the same row again.
void CardListView::requestMove(int row, int gap)
{
    Q_EMIT moveRequested(row, gap);
    const int moved = gap > row ? gap - 1 : gap;
    if (model() && moved < model()->rowCount()) setCurrentIndex(model()->index(moved, 0));
}

QList<QPair<QString, QString>> CardListView::rowMenuActions(int row) const
{
    QList<QPair<QString, QString>> out;
    for (const CardItem& item : rowAt(row).items)
        if (item.kind == CardItem::Kind::icon && !item.key.isEmpty() && !item.text.isEmpty()) out << qMakePair(item.key, item.text);
    return out;
}

void CardListView::runRowMenuAction(int row, const QString& key) { Q_EMIT itemClicked(row, key); }

void CardListView::keyPressEvent(QKeyEvent* e)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    if (reorder_ && row >= 0 && (e->modifiers() & Qt::ControlModifier)) {
        if (e->key() == Qt::Key_Up && row > 0) {
            requestMove(row, row - 1);
            return;
        }
        if (e->key() == Qt::Key_Down && row + 1 < model()->rowCount()) {
            requestMove(row, row + 2);
            return;
        }
    }
    SwipeListView::keyPressEvent(e);
}

void CardListView::paintEvent(QPaintEvent* e)
{
    painting_ = true;
    SwipeListView::paintEvent(e);
    painting_ = false;
    if (!dragging_ || dropGap_ < 0 || !model()) return;
    const int n = model()->rowCount();
    int y = 2;
    if (n > 0 && dropGap_ < n) y = visualRect(model()->index(dropGap_, 0)).top();
    else if (n > 0) y = visualRect(model()->index(n - 1, 0)).bottom();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Highlight), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPoint(8, y), QPoint(viewport()->width() - 8, y));
}

// ---------------------------------------------------------------- delegate

CardDelegate::CardDelegate(CardListView* view) : SwipeRowDelegate(view), cards_(view) {}

int CardDelegate::rowHeight(int width, const QModelIndex& index) const
{
    if (!cards_->builder_) return 40;
    return cards_->builder_(index, width).height;
}

void CardDelegate::paintRow(QPainter* p, const QRect& rect, const QModelIndex& index, bool, bool focused) const
{
    if (!cards_->builder_) return;
    const CardRow row = cards_->builder_(index, rect.width());
    p->save();
    const bool lifted = cards_->dragging_ && index.row() == cards_->pressRow_;
    p->setOpacity(lifted ? 0.4 : row.opacityPercent / 100.0);
    if (!row.rendered.isNull()) {
        // Drawn at the device's own scale: a plain copy. With smooth transforms on (the view
        // turns them on) the raster engine would take its general path, which splits tall
        // fills over worker threads and waits for them.
        p->setRenderHint(QPainter::SmoothPixmapTransform, false);
        p->drawPixmap(rect.topLeft(), row.rendered);
    } else {
        paintRow(p, row, rect, cards_->palette());
    }
    if (focused) {
        p->setOpacity(1);
        p->setPen(QPen(cards_->palette().color(QPalette::Highlight), 1.5));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 10, 10);
    }
    p->restore();
}

void CardDelegate::paintRow(QPainter* p, const CardRow& row, const QRect& rect, const QPalette& palette)
{
    p->save();
    p->translate(rect.topLeft());
    if (row.background.isValid() || row.border.isValid() || !row.picture.isNull()) {
        QPainterPath card;
        card.addRoundedRect(QRectF(0.5, 0.5, rect.width() - 1, rect.height() - 1), 10, 10);
        if (row.background.isValid()) p->fillPath(card, row.background);
        if (!row.picture.isNull()) {
            p->save();
            p->setClipPath(card, Qt::IntersectClip);
            p->setRenderHint(QPainter::SmoothPixmapTransform);
            const QSizeF src = row.picture.size();
            const double s = std::max(rect.width() / src.width(), rect.height() / src.height());
            const QSizeF d(src.width() * s, src.height() * s);
            p->drawPixmap(QRectF((rect.width() - d.width()) / 2, (rect.height() - d.height()) / 2, d.width(), d.height()),
                          row.picture, QRectF(QPointF(0, 0), src));
            if (row.pictureShade.isValid()) p->fillPath(card, row.pictureShade);
            p->restore();
        }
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
            const QString shown = it.elide ? QFontMetrics(it.font).elidedText(it.text, Qt::ElideRight, it.rect.width())
                                           : it.text;
            const int flags = int(it.align) | (it.elide ? Qt::TextSingleLine : Qt::TextWordWrap);
            if (it.shadow) {
                p->setPen(QColor(0, 0, 0, 200));
                p->drawText(it.rect.translated(1, 1), flags, shown);
            }
            p->setPen(fg);
            p->drawText(it.rect, flags, shown);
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

CardItem CardRows::line(const QString& text, const QFont& font, const QColor& fg, int x, int y, int width)
{
    CardItem c;
    c.text = text;
    c.font = font;
    c.fg = fg;
    c.rect = QRect(x, y, width, QFontMetrics(font).height());
    return c;
}

QFont CardRows::font(QFont base, int pixelSize, bool bold)
{
    base.setPixelSize(pixelSize);
    if (bold) base.setBold(true);
    return base;
}
