/*
 * Turns mouse drags, keys and context menu choices on a list's rows into edit and delete requests,
 * and draws the row being moved. Mouse events on the viewport set a pressed row and an offset;
 * both live in the view and the delegate reads the offset at paint time, so no row has a widget or
 * state of its own. Whatever its source, a request goes through swipeToEdit() or swipeToDelete(),
 * which shift the row, emit the signal and, unless told to hold it, slide it back. A model reset
 * drops the gesture, because stored row numbers mean nothing afterwards.
 */
#include "ui/widgets/SwipeListView.h"

#include "core/l10n/Tx.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/LineIcons.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QVariantAnimation>

SwipeListView::SwipeListView(QWidget* parent) : QListView(parent)
{
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Always shown, so the viewport's width does not depend on the total height of the rows; a bar
    // that came and went would change the width, and with it the height of wrapped texts.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setProperty("kivelNoDragScroll", true); // a sideways drag is the row's swipe
    setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(180);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    // Each step goes to the row swipeRow_ names at that moment, so the row has to be set before
    // the animation starts.
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setOffset(swipeRow_, v.toInt()); });
    connect(anim_, &QVariantAnimation::finished, this, [this] {
        if (offset_ == 0) swipeRow_ = -1;
    });
}

// Makes `row` the one displaced row, `x` pixels from rest; -1 means none. A row displaced before
// falls back to 0 at once, since the delegate gives the offset to a single row. Row numbers are
// checked against the model because rows may have gone since they were stored.
void SwipeListView::setOffset(int row, int x)
{
    const int old = swipeRow_;
    swipeRow_ = row;
    offset_ = x;
    if (old >= 0 && old != row && model() && old < model()->rowCount()) update(model()->index(old, 0));
    if (row >= 0 && model() && row < model()->rowCount()) update(model()->index(row, 0));
    viewport()->update();
}

void SwipeListView::springBack()
{
    // A drag that ended at 0, or a model reset during the request, leaves nothing to animate, so
    // the state is cleared directly.
    if (swipeRow_ < 0 || offset_ == 0) {
        setOffset(-1, 0);
        return;
    }
    // start() does nothing on a running animation, so it is stopped first to begin again from the
    // current offset.
    anim_->stop();
    anim_->setStartValue(offset_);
    anim_->setEndValue(0);
    anim_->start();
}

// The list still gets the press, but the moves and the release of a swipe are kept from it by
// returning true, so a swipe neither drags a selection along nor ends as a click.
bool SwipeListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton) {
            pressed_ = true;
            dragging_ = false;
            pressPos_ = me->position().toPoint();
            pressRow_ = indexAt(pressPos_).row();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        // A press on the empty room under the rows gives pressRow_ -1 and starts no swipe.
        if (!pressed_ || pressRow_ < 0 || !swipeEnabled_) break;
        const QPoint d = me->position().toPoint() - pressPos_;
        if (!dragging_ && startsSwipe(d)) dragging_ = true;
        if (dragging_) {
            anim_->stop();
            // With editing off a leftward drag is held at 0: a d.x() of -50 leaves the row in
            // place, and the release then asks for nothing.
            setOffset(pressRow_, editEnabled_ ? d.x() : std::max(0, d.x()));
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton || !pressed_) break;
        pressed_ = false;
        const int row = pressRow_;
        if (dragging_) {
            dragging_ = false;
            const int limit = swipeThreshold();
            // The limit itself counts: with the default of 80, an offset of 80 deletes, -80 edits
            // and 79 returns to rest.
            if (offset_ <= -limit) swipeToEdit(row);
            else if (offset_ >= limit) swipeToDelete(row);
            else springBack();
            return true;
        }
        if (row >= 0 && indexAt(me->position().toPoint()).row() == row) {
            // The list handles the release first, so its own click signal comes before rowTapped;
            // returning afterwards keeps it from handling the same event twice.
            QListView::viewportEvent(event);
            Q_EMIT rowTapped(row, me->position().toPoint() - visualRect(model()->index(row, 0)).topLeft());
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void SwipeListView::swipeToEdit(int row)
{
    if (!editEnabled_ || row < 0) return;
    // The slot runs inside the emit and may delete the view, so members are touched afterwards
    // only if it still exists.
    QPointer<SwipeListView> self(this);
    setOffset(row, -swipeReach(viewport()->width()));
    Q_EMIT editRequested(row);
    if (self) springBack();
}

// Holds the row aside while the slot runs: by 200 in a viewport 600 wide, by the minimum of 72 in
// one 150 wide. When deleted rows are kept aside, it stays there until endSwipe(), a reset or
// another swipe.
void SwipeListView::swipeToDelete(int row)
{
    if (row < 0) return;
    QPointer<SwipeListView> self(this);
    setOffset(row, swipeReach(viewport()->width()));
    Q_EMIT deleteRequested(row);
    // A deleted row leaves with the model's reset; a kept one returns to its place.
    if (self && !keepsDeleteAside_) springBack();
}

int SwipeListView::swipeThreshold() const
{
    // The product is cut to whole pixels: a fraction of 0.25 in a viewport 410 wide gives 102.
    return thresholdFraction_ > 0 ? int(viewport()->width() * thresholdFraction_) : kThresholdPx;
}

void SwipeListView::reset()
{
    // Stopped before the row is cleared, so no later step moves a row of the new content. Clearing
    // pressed_ as well means a button still held does not go on dragging.
    anim_->stop();
    swipeRow_ = -1;
    offset_ = 0;
    pressRow_ = -1;
    pressed_ = false;
    dragging_ = false;
    QListView::reset();
}

void SwipeListView::refreshRowHeights()
{
    // The layout runs later from the event loop, so several calls in a row cost only one.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void SwipeListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    scheduleDelayedItemsLayout(); // wrapped texts change height with the width
}

void SwipeListView::keyPressEvent(QKeyEvent* e)
{
    const int row = currentIndex().row();
    if (row >= 0) {
        // With editing or swiping off, these keys fall through to the list's own handling.
        if ((e->key() == Qt::Key_F2 || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && editEnabled_ && swipeEnabled_) {
            swipeToEdit(row);
            return;
        }
        if (e->key() == Qt::Key_Delete && swipeEnabled_) {
            swipeToDelete(row);
            return;
        }
        if (e->key() == Qt::Key_Space) {
            Q_EMIT rowTapped(row, QPoint(-1, -1));
            return;
        }
    }
    QListView::keyPressEvent(e);
}

QList<QPair<QString, QString>> SwipeListView::rowMenuActions(int) const { return {}; }
void SwipeListView::runRowMenuAction(int, const QString&) {}

void SwipeListView::contextMenuEvent(QContextMenuEvent* e)
{
    // From the Menu key: the current row, the menu at its middle.
    const bool byKey = e->reason() == QContextMenuEvent::Keyboard && currentIndex().isValid();
    const int row = byKey ? currentIndex().row() : indexAt(viewport()->mapFrom(this, e->pos())).row();
    const QPoint at = byKey ? viewport()->mapToGlobal(visualRect(currentIndex()).center()) : e->globalPos();
    if (row < 0) return;
    const QList<QPair<QString, QString>> own = rowMenuActions(row);
    if (own.isEmpty()) {
        // With swiping off, a row without actions of its own has no menu at all.
        if (!swipeEnabled_) return;
        const SwipeAction chosen = askSwipeAction(this, at, editEnabled_);
        if (chosen == SwipeAction::edit) swipeToEdit(row);
        else if (chosen == SwipeAction::remove) swipeToDelete(row);
        return;
    }
    QMenu menu(this);
    // The choice is looked up by its action, so two entries with the same text still lead to their
    // own keys.
    QHash<QAction*, QString> keys;
    for (const auto& [key, text] : own) keys.insert(menu.addAction(text), key);
    QAction* edit = nullptr;
    QAction* del = nullptr;
    if (swipeEnabled_) {
        menu.addSeparator();
        if (editEnabled_) edit = menu.addAction(LineIcons::icon(QStringLiteral("edit"), Qt::white), tx("Edit", "编辑"));
        del = menu.addAction(LineIcons::icon(QStringLiteral("delete"), Qt::white), tx("Delete", "删除"));
    }
    const QPointer<SwipeListView> self(this);
    QAction* chosen = menu.exec(at);
    // From here `chosen` is not null, so an `edit` or `del` left null cannot match it.
    if (!self || !chosen) return;
    if (keys.contains(chosen)) runRowMenuAction(row, keys.value(chosen));
    else if (chosen == edit) swipeToEdit(row);
    else if (chosen == del) swipeToDelete(row);
}

SwipeListView::SwipeAction SwipeListView::askSwipeAction(QWidget* parent, const QPoint& globalPos, bool withEdit)
{
    QMenu menu(parent);
    QAction* edit = withEdit ? menu.addAction(LineIcons::icon(QStringLiteral("edit"), Qt::white), tx("Edit", "编辑")) : nullptr;
    QAction* del = menu.addAction(LineIcons::icon(QStringLiteral("delete"), Qt::white), tx("Delete", "删除"));
    QAction* chosen = menu.exec(globalPos);
    // A menu closed without a choice gives null, and `edit` is null too without `withEdit`; the
    // check keeps the two from matching.
    if (chosen && chosen == edit) return SwipeAction::edit;
    if (chosen && chosen == del) return SwipeAction::remove;
    return SwipeAction::none;
}

void SwipeListView::paintSwipeBackground(QPainter* p, const QRect& card, int offset)
{
    if (offset == 0) return;
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 12, 12);
    const bool del = offset > 0;
    p->fillPath(path, del ? QColor(0xD3, 0x2F, 0x2F) : QColor(0x21, 0x21, 0x21));
    // The icon's strip is 72 wide, the least a completed swipe uncovers. For a delete on a card
    // starting at 4, the strip's centre is 39 and the icon of 26 starts at 26.
    const QRect r = del ? QRect(card.left(), card.top(), 72, card.height()) : QRect(card.right() - 72, card.top(), 72, card.height());
    const QColor iconColor = del ? QColor(Qt::white) : AppTheme::color(AppTheme::scheme().primary);
    p->drawPixmap(r.center() - QPoint(13, 13), LineIcons::pixmap(del ? QStringLiteral("delete") : QStringLiteral("edit"), iconColor, 26));
}

SwipeRowDelegate::SwipeRowDelegate(SwipeListView* view) : QStyledItemDelegate(view), view_(view) {}

// The floor of 40 keeps the width given to rowHeight() positive while the viewport is still tiny.
int SwipeRowDelegate::cardWidth() const { return std::max(40, view_->viewport()->width() - 2 * kMargin); }

QSize SwipeRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // The added margin is what paint() trims again, half above and half below: a row height of 60
    // gives an item of 64 and a card of 60.
    return QSize(cardWidth(), rowHeight(cardWidth(), index) + kMargin);
}

void SwipeRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(kMargin, kMargin / 2, -kMargin, -kMargin / 2);
    const int offset = index.row() == view_->swipingRow() ? view_->swipeOffset() : 0;
    // Drawn before the translate, so the ground stays in place while the row slides over it.
    SwipeListView::paintSwipeBackground(p, card, offset);
    p->translate(offset, 0);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const bool focused = option.state.testFlag(QStyle::State_HasFocus) && view_->hasFocus();
    paintRow(p, card, index, hovered, focused);
    p->restore();
}
