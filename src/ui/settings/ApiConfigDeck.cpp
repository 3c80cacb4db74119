/*
 * Paints API configurations as a deck of cards in a single widget and turns mouse, keyboard and
 * context menu input into callbacks. ApiConfigCard::row lays a card out in its own coordinates;
 * cardRect() and the swipe offset place it, and painting, hit tests and tooltips share that
 * geometry. setConfigs() replaces the list, clears any gesture and may animate the cards between
 * the two layouts. Callbacks can replace the list or destroy the deck, so swipe code compares
 * generation_ and tests a QPointer before it goes on.
 */
#include "ui/settings/ApiConfigDeck.h"

#include "core/l10n/Tx.h"
#include "core/shell/ApiConfigDeckModel.h"
#include "core/util/ColorContrast.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwipeListView.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>
#include <QVariantAnimation>

namespace {
constexpr int kLeft = 20, kTop = 10, kRight = 16, kGap = 10; // the card's inner margins and line spacing
constexpr int kButton = 28;                                   // the activation button's diameter
const QString kActivate = QStringLiteral("activate");
}

QLinearGradient ApiConfigCard::background(bool active, const QRect& r)
{
    // Read at every paint, so the cards follow a change of theme: the active card is tinted
    // with the primary colour, the others are the plain containers.
    const ColorScheme& s = AppTheme::scheme();
    const QColor top = AppTheme::color(s.surfaceContainerHigh), bottom = AppTheme::color(s.surfaceContainer);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, active ? ColorContrast::over(AppTheme::color(s.primary, 0.16), top) : top);
    g.setColorAt(1, active ? ColorContrast::over(AppTheme::color(s.primary, 0.07), bottom) : bottom);
    return g;
}

// Positions are relative to the card's top left corner. At a width of 400 the right edge is 384:
// the button takes x 356 to 384, and the name starts at 20 and is 328 wide, which leaves 8 pixels
// between them.
CardRow ApiConfigCard::row(const Json& config, int width, const QFont& font, const QColor& text)
{
    CardRow out;
    out.height = ApiConfigDeckModel::kCardHeight;
    const int right = width - kRight;

    QFont nameFont = font;
    nameFont.setBold(true);
    // A font set in pixels reports a point size of -1, so only a real point size is enlarged.
    if (nameFont.pointSizeF() > 0) nameFont.setPointSizeF(nameFont.pointSizeF() * 1.15);
    CardItem name;
    name.rect = QRect(kLeft, kTop, std::max(10, right - kButton - 8 - kLeft), kButton);
    name.text = jsonString(config, "name");
    name.font = nameFont;
    name.fg = text;
    name.key = QStringLiteral("name");
    out.items << name;

    // Drawn by the deck itself (a disc that follows the theme); the part is here for hit tests.
    CardItem activate;
    activate.kind = CardItem::Kind::icon;
    activate.rect = QRect(right - kButton, kTop, kButton, kButton);
    activate.key = kActivate;
    out.items << activate;

    const int lineHeight = std::max(16, QFontMetrics(font).height());
    int y = kTop + kButton + kGap;
    auto line = [&](const QString& icon, const QString& value, const QString& key) {
        CardItem i;
        i.kind = CardItem::Kind::icon;
        // Centres the 16 pixel icon on the line: a line height of 20 moves it down by 2. The icon
        // gets no key, so hitTest() passes over it.
        i.rect = QRect(kLeft, y + (lineHeight - 16) / 2, 16, 16);
        i.pixmap = LineIcons::pixmap(icon, QColor(255, 255, 255, 170), 16);
        out.items << i;
        CardItem t;
        t.rect = QRect(kLeft + 28, y, std::max(10, right - kLeft - 28), lineHeight);
        t.text = value;
        t.font = font;
        t.fg = text;
        t.key = key;
        out.items << t;
        y += lineHeight + kGap;
    };
    // The masked form is what goes into the item, so partText() and the tooltip built from it show
    // that form too.
    line(QStringLiteral("key"), ApiConfigDeckModel::maskedKey(jsonString(config, "apiKey")), QStringLiteral("key"));
    line(QStringLiteral("link"), jsonString(config, "apiBaseUrl"), QStringLiteral("baseUrl"));
    line(QStringLiteral("chat"), jsonString(config, "chatModel"), QStringLiteral("chatModel"));
    const QString embedding = jsonString(config, "embeddingModel");
    // An empty embedding model adds no line, so a card has either three or four of them.
    if (!embedding.isEmpty()) line(QStringLiteral("embedding"), embedding, QStringLiteral("embeddingModel"));
    return out;
}

ApiConfigDeck::ApiConfigDeck(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(tx("API configurations", "API配置"));
    empty_ = new QLabel(tx("No matching API configurations", "没有匹配的API配置"), this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and the hand cursor over
    // the activation button could not follow the mouse.
    setMouseTracking(true);
    setProperty("kivelNoDragScroll", true); // a sideways drag is the card's swipe

    move_ = new QVariantAnimation(this);
    move_->setDuration(300);
    move_->setEasingCurve(QEasingCurve::InOutCubic);
    move_->setStartValue(0.0);
    move_->setEndValue(1.0);
    connect(move_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        update();
    });
    swipe_ = new QVariantAnimation(this);
    swipe_->setDuration(200);
    swipe_->setEasingCurve(QEasingCurve::OutCubic);
    connect(swipe_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setOffset(swipeCard_, v.toInt()); });
    connect(swipe_, &QVariantAnimation::finished, this, [this] {
        // Back at rest no card counts as swiped. A card that ended at another offset stays there,
        // which keeps a deleted one out of sight until setConfigs() resets it.
        if (offset_ == 0) swipeCard_ = -1;
    });
    ViewBinding::bind(this, [this] { update(); }); // the fills and the tick follow the theme
}

QSize ApiConfigDeck::sizeHint() const
{
    return QSize(400, ApiConfigDeckModel::deckHeight(count(), spread_));
}

void ApiConfigDeck::setConfigs(const std::vector<Json>& configs, bool spread, bool animate)
{
    // Code that ran a callback compares this number afterwards; a difference means its card index
    // belongs to an older list.
    ++generation_;
    configs_ = configs;
    spread_ = spread;
    swipe_->stop();
    swipeCard_ = -1;
    offset_ = 0;
    pressed_ = dragging_ = false;
    pressCard_ = -1;
    // Keeps the current card inside a shorter list. An empty list gives -1, which focusInEvent()
    // replaces with the last card once there are cards again.
    current_ = std::min(current_, count() - 1);
    fromTops_.clear();
    toTops_.clear();
    for (int i = 0; i < count(); ++i) {
        // New cards come from the other layout, as when the deck opens or closes.
        fromTops_.push_back(ApiConfigDeckModel::cardTop(i, !spread));
        toTops_.push_back(ApiConfigDeckModel::cardTop(i, spread));
    }
    move_->stop();
    // A progress of 1 puts the cards at their target positions, so without animation they jump
    // there directly. The widget's height takes its final value in both cases.
    progress_ = 1;
    empty_->setVisible(configs_.empty());
    setFixedHeight(ApiConfigDeckModel::deckHeight(count(), spread_));
    updateGeometry();
    if (animate && isVisible() && count() > 0) {
        progress_ = 0;
        move_->start();
    }
    update();
}

QRect ApiConfigDeck::cardRect(int i) const
{
    if (i < 0 || i >= count()) return {};
    // Interpolates between the old and the new top: from 40 to 200 at a progress of 0.25 gives 80.
    // The swipe offset is not included and has to be added by the caller.
    const int top = int(std::lround(fromTops_[size_t(i)] + (toTops_[size_t(i)] - fromTops_[size_t(i)]) * progress_));
    return QRect(0, top, width(), ApiConfigDeckModel::kCardHeight);
}

// Lays the card out afresh from the present width, font and palette, so nothing cached can go
// stale. The index is not checked here, so callers must pass a valid one.
CardRow ApiConfigDeck::rowOf(int i) const
{
    return ApiConfigCard::row(configs_[size_t(i)], width(), font(), palette().color(QPalette::WindowText));
}

QRect ApiConfigDeck::itemRect(int i, const QString& key) const
{
    if (i < 0 || i >= count()) return {};
    const QPoint origin = cardRect(i).topLeft() + QPoint(i == swipeCard_ ? offset_ : 0, 0);
    for (const CardItem& item : rowOf(i).items)
        if (item.key == key) return item.rect.translated(origin);
    return {};
}

std::pair<int, QString> ApiConfigDeck::hitTest(const QPoint& pos) const
{
    // Runs from the last card down because later cards are painted over earlier ones. The first
    // card that holds the point ends the search, even with an empty key, so a covered card cannot
    // be hit through the one above it.
    for (int i = count() - 1; i >= 0; --i) {
        const QRect card = cardRect(i).translated(i == swipeCard_ ? offset_ : 0, 0);
        if (!card.contains(pos)) continue;
        const CardRow row = rowOf(i);
        for (auto it = row.items.crbegin(); it != row.items.crend(); ++it)
            if (!it->key.isEmpty() && it->rect.translated(card.topLeft()).contains(pos)) return {i, it->key};
        return {i, QString()};
    }
    return {-1, QString()};
}

QString ApiConfigDeck::partText(int i, const QString& key) const
{
    if (i < 0 || i >= count()) return {};
    for (const CardItem& item : rowOf(i).items)
        if (item.key == key) return item.text;
    return {};
}

void ApiConfigDeck::paintCard(QPainter& p, int i, const QRect& rect) const
{
    const bool active = ApiConfigDeckModel::isActive(configs_[size_t(i)]);
    const ColorScheme& s = AppTheme::scheme();
    p.save();
    p.translate(rect.topLeft());
    const QRect local(QPoint(0, 0), rect.size());
    QPainterPath path;
    // The half pixel inset keeps the border line within the card's rectangle, as a pen is centred
    // on its path.
    path.addRoundedRect(QRectF(local).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(path, ApiConfigCard::background(active, local));
    p.setPen(QPen(active ? AppTheme::color(s.primary) : AppTheme::color(s.outlineVariant), active ? 1.5 : 1));
    p.drawPath(path);
    const CardRow row = rowOf(i);
    CardDelegate::paintRow(&p, row, local, palette());
    for (const CardItem& item : row.items) {
        if (item.key != kActivate) continue;
        // The tick on a disc of the theme colour, or an empty ring.
        p.setPen(active ? QPen(Qt::NoPen) : QPen(AppTheme::color(s.outline), 2));
        p.setBrush(active ? QBrush(AppTheme::color(s.primary)) : QBrush(Qt::NoBrush));
        // The ring's pen is 2 wide and reaches 1 pixel beyond its path, so the ring is drawn 1
        // pixel smaller to match the size of the filled disc.
        p.drawEllipse(QRectF(item.rect).adjusted(active ? 0 : 1, active ? 0 : 1, active ? 0 : -1, active ? 0 : -1));
        // QRect::center() rounds down, to 13 in the 28 pixel button. Adding 1 and taking off half
        // of the 18 pixel tick starts it at 5, with 5 pixels left on each side.
        if (active)
            p.drawPixmap(item.rect.center() + QPoint(1, 1) - QPoint(9, 9),
                         LineIcons::pixmap(QStringLiteral("check"), AppTheme::color(s.onPrimary), 18));
    }
    if (i == current_ && hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(local).adjusted(1, 1, -1, -1), 14, 14);
    }
    p.restore();
}

void ApiConfigDeck::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Later cards are drawn over earlier ones.
    for (int i = 0; i < count(); ++i) {
        const QRect card = cardRect(i);
        const int offset = i == swipeCard_ ? offset_ : 0;
        // Tests the resting place together with the shifted one, because a swiped card bares the
        // background where it used to lie.
        if (!card.united(card.translated(offset, 0)).intersects(e->rect())) continue;
        SwipeListView::paintSwipeBackground(&p, card, offset);
        paintCard(p, i, card.translated(offset, 0));
    }
}

void ApiConfigDeck::resizeEvent(QResizeEvent*)
{
    empty_->setGeometry(0, 0, width(), std::max(height(), 1));
}

void ApiConfigDeck::setOffset(int card, int x)
{
    swipeCard_ = card;
    offset_ = x;
    update();
}

void ApiConfigDeck::animateOffsetTo(int x)
{
    swipe_->stop();
    // With no distance to cover there is no animation whose end could release the card, so that is
    // done here.
    if (offset_ == x) {
        if (x == 0) swipeCard_ = -1;
        update();
        return;
    }
    swipe_->setStartValue(offset_);
    swipe_->setEndValue(x);
    swipe_->start();
}

// Shows the card pulled to the left, runs onEdit and then lets the card slide back. If onEdit
// destroyed the deck or brought a new list, the slide is skipped, because the index may now mean
// another card.
void ApiConfigDeck::swipeToEdit(int i)
{
    if (i < 0 || i >= count()) return;
    QPointer<ApiConfigDeck> self(this);
    const int generation = generation_;
    swipe_->stop();
    setOffset(i, -SwipeListView::swipeReach(width()));
    if (onEdit) onEdit(i);
    if (self && generation == generation_) animateOffsetTo(0);
}

void ApiConfigDeck::swipeToDelete(int i)
{
    if (i < 0 || i >= count()) return;
    QPointer<ApiConfigDeck> self(this);
    const int generation = generation_;
    swipe_->stop();
    setOffset(i, SwipeListView::swipeReach(width()));
    // Without a handler the answer counts as no, and the card slides back.
    const bool leave = onDelete ? onDelete(i) : false;
    if (!self || generation != generation_) return;
    // A card that leaves slides out until the page shows the new list.
    animateOffsetTo(leave ? width() : 0);
}

void ApiConfigDeck::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    pressed_ = true;
    dragging_ = false;
    pressPos_ = e->position().toPoint();
    // The part under the press is remembered for the release, which decides between button and
    // tap. A press outside the cards stores -1 and leads to no action.
    std::tie(pressCard_, pressKey_) = hitTest(pressPos_);
    if (pressCard_ >= 0) current_ = pressCard_;
    update();
}

void ApiConfigDeck::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (!pressed_ || pressCard_ < 0) {
        if (!(e->buttons() & Qt::LeftButton) && hitTest(pos).second == kActivate) setCursor(Qt::PointingHandCursor);
        else unsetCursor();
        return;
    }
    const QPoint d = pos - pressPos_;
    // Once a swipe has begun it lasts until the release, even if the pointer returns to its
    // starting point. A running slide is stopped, as it would also write the offset.
    if (!dragging_ && SwipeListView::startsSwipe(d)) {
        dragging_ = true;
        swipe_->stop();
    }
    if (dragging_) setOffset(pressCard_, d.x());
}

void ApiConfigDeck::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(e);
    pressed_ = false;
    // The gesture state is cleared before any callback runs, so a handler that rebuilds the deck
    // does not meet a half finished press.
    const int card = std::exchange(pressCard_, -1);
    if (std::exchange(dragging_, false)) {
        // A swipe counts from exactly the threshold onwards: to the left it edits, to the right it
        // deletes. A shorter one slides back.
        const int limit = SwipeListView::kThresholdPx;
        if (offset_ <= -limit) swipeToEdit(card);
        else if (offset_ >= limit) swipeToDelete(card);
        else animateOffsetTo(0);
        return;
    }
    // The release must land on the card that was pressed, otherwise nothing happens. A press on
    // the activation button that is released elsewhere on the card also does nothing, instead of
    // counting as a tap.
    const auto [at, key] = hitTest(e->position().toPoint());
    if (card < 0 || at != card) return;
    // The button takes a press and release on itself; elsewhere the card is tapped.
    if (pressKey_ == kActivate) {
        if (key == kActivate && onActivate) onActivate(card);
    } else if (onTap) {
        onTap(card);
    }
}

void ApiConfigDeck::keyPressEvent(QKeyEvent* e)
{
    const int n = count();
    if (n > 0 && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)) {
        // Stops at both ends without wrapping: with three cards, Up on index 0 stays at 0 and Down
        // on 2 stays at 2. From -1, Down selects the first card.
        current_ = std::clamp(current_ + (e->key() == Qt::Key_Up ? -1 : 1), 0, n - 1);
        update();
        return;
    }
    if (current_ >= 0 && current_ < n) {
        if (e->key() == Qt::Key_F2 || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            if (onEdit) swipeToEdit(current_);
            return;
        }
        if (e->key() == Qt::Key_Delete) {
            // Takes the same path as a swipe to the right, so onDelete decides here too whether
            // the card leaves.
            swipeToDelete(current_);
            return;
        }
        if (e->key() == Qt::Key_Space) {
            // Ctrl+Space is the activation button's key; Space taps the card.
            if (e->modifiers() & Qt::ControlModifier) {
                if (onActivate) onActivate(current_);
            } else if (onTap) {
                onTap(current_);
            }
            return;
        }
    }
    QWidget::keyPressEvent(e);
}

void ApiConfigDeck::contextMenuEvent(QContextMenuEvent* e)
{
    const int card = hitTest(e->pos()).first;
    if (card < 0) return;
    current_ = card;
    update();
    // The list may change or the deck may go while the menu is open. The choice is then dropped,
    // since the remembered index could point to a different card.
    const int generation = generation_;
    QPointer<ApiConfigDeck> self(this);
    const SwipeListView::SwipeAction chosen = SwipeListView::askSwipeAction(this, e->globalPos(), bool(onEdit));
    if (!self || generation != generation_) return;
    if (chosen == SwipeListView::SwipeAction::edit) swipeToEdit(card);
    else if (chosen == SwipeListView::SwipeAction::remove) swipeToDelete(card);
}

void ApiConfigDeck::focusInEvent(QFocusEvent* e)
{
    // The keys start on the front card, the one seen whole.
    if (current_ < 0 && count() > 0) current_ = count() - 1;
    QWidget::focusInEvent(e);
    update();
}

bool ApiConfigDeck::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        const auto [card, key] = hitTest(he->pos());
        // The activation button has no text to show. Outside the cards the index is -1, for which
        // partText() returns an empty string, and any open tooltip is hidden.
        const QString text = key == kActivate ? QString() : partText(card, key);
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(he->globalPos(), text, this);
        return true;
    }
    // Repaints so that the focus frame around the current card disappears; the event still goes on
    // to the base class.
    if (e->type() == QEvent::FocusOut) update();
    return QWidget::event(e);
}
