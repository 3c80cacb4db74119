/*
 * Shows the strip at the top of a conversation and reports what is picked on it through three
 * callbacks; no action is carried out here. setState stores the pins, context and icon switch,
 * then rebuilds the row of pinned buttons, so the row stays empty until its first call. Positions
 * come from resizeEvent rather than a layout, and rebuildRow calls it too. The more menu closes
 * with a string as its result, either a plain action id or one with "pin:" in front, and a
 * coroutine waiting on the popup passes it to onAction or onTogglePin.
 */
#include "ui/chat/ChatAppBar.h"

#include "core/common/AppPaths.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/chat/ChatPopups.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/widgets/LineIcons.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QToolButton* barButton(QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setFixedSize(40, 40);
    b->setIconSize(QSize(24, 24));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                    " QToolButton:hover { background: rgba(255,255,255,0.12); }"));
    return b;
}

// The focus frame's margin around a control.
constexpr int kRingRoom = 3;

// Renders at twice the asked size and marks the pixmap with a ratio of 2, so the picture stays
// sharp on dense screens while the painter still works in logical units: size 24 gives 48 by 48
// pixels, drawn into a 24 by 24 rectangle.
QIcon svgIcon(const QString& asset, int size)
{
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QSvgRenderer r(AppPaths::asset(asset));
    QPainter p(&pm);
    r.render(&p, QRectF(0, 0, size, size));
    return QIcon(pm);
}
}

ChatAppBar::ChatAppBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    back_ = barButton(this);
    back_->setObjectName(QStringLiteral("back"));
    back_->setIcon(LineIcons::icon(QStringLiteral("back"), Qt::white, 24));
    back_->setToolTip(tx("Back", "返回"));
    connect(back_, &QToolButton::clicked, this, [this] { if (onBack) onBack(); });
    more_ = barButton(this);
    more_->setObjectName(QStringLiteral("more"));
    more_->setIcon(LineIcons::icon(QStringLiteral("more"), Qt::white, 24));
    more_->setToolTip(tx("More", "更多"));
    connect(more_, &QToolButton::clicked, this, &ChatAppBar::openMoreMenu);
    scroll_ = new QScrollArea(this);
    scroll_->setFocusPolicy(Qt::NoFocus); // its buttons are the Tab stops; it has nothing to scroll by key
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    row_ = new QWidget;
    rowLayout_ = new QHBoxLayout(row_);
    // Room around the buttons for the focus frame, which the strip would cut off.
    rowLayout_->setContentsMargins(kRingRoom, kRingRoom, kRingRoom, kRingRoom);
    rowLayout_->setSpacing(0);
    scroll_->setWidget(row_);
}

void ChatAppBar::setState(const QStringList& pins, const ChatActions::Context& context, bool showTopIcons)
{
    pins_ = pins;
    context_ = context;
    showTopIcons_ = showTopIcons;
    rebuildRow();
    update();
}

void ChatAppBar::rebuildRow()
{
    // takeAt gives up ownership of the layout item, and deleting an item does not delete its
    // widget, so both go here. The stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = rowLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The row starts at its right end: its buttons sit against the more button.
    rowLayout_->addStretch(1);
    if (showTopIcons_) {
        for (const QString& id : ChatActions::pinnedButtons(pins_, context_)) {
            QToolButton* b = barButton(row_);
            b->setObjectName(QStringLiteral("pinned:") + id);
            b->setToolTip(ChatActions::tooltip(id, context_.autoSpeech));
            b->setIcon(id == QLatin1String("share") ? svgIcon(QStringLiteral("chats.svg"), 24)
                                                    : LineIcons::icon(ChatActions::icon(id, context_.autoSpeech), Qt::white, 24));
            // The id is captured by value because the loop's reference does not outlive the loop.
            connect(b, &QToolButton::clicked, this, [this, id] { if (onAction) onAction(id); });
            rowLayout_->addWidget(b);
        }
    }
    scroll_->setVisible(showTopIcons_);
    // The handler ignores its event, so null will do. It is called because a rebuild changes the
    // row without resizing the bar, and the strip has to go back to its right end.
    resizeEvent(nullptr);
}

QStringList ChatAppBar::pinnedButtonIds() const
{
    QStringList out;
    // Dropping the seven characters of "pinned:" leaves the id, as in "pinned:share" giving
    // "share".
    for (QToolButton* b : row_->findChildren<QToolButton*>())
        if (b->objectName().startsWith(QLatin1String("pinned:"))) out << b->objectName().mid(7);
    return out;
}

QToolButton* ChatAppBar::pinnedButton(const QString& id) const
{
    return row_->findChild<QToolButton*>(QStringLiteral("pinned:") + id);
}

void ChatAppBar::resizeEvent(QResizeEvent*)
{
    const int y = (kHeight - 40) / 2;
    back_->move(4, y);
    more_->move(width() - 44, y);
    // As wide as the window less 96 pixels, ending at the more button.
    const int w = std::max(0, std::min(width() - 96, width() - 48 - 48));
    // At a width of 400, w is 304 and the strip runs from x = 51 to 355. Its inner margin of 3
    // puts the last button's right edge at 352, next to the more button at 356, while the focus
    // frame keeps its room. The 3 pixels taken from y and the 6 added to the height do the same
    // vertically.
    scroll_->setGeometry(width() - 48 - w + kRingRoom, y - kRingRoom, w, 40 + 2 * kRingRoom);
    scroll_->horizontalScrollBar()->setValue(scroll_->horizontalScrollBar()->maximum());
}

void ChatAppBar::paintEvent(QPaintEvent*)
{
    // The fade behind the buttons goes away with the top icons, which is why setState asks for a
    // repaint.
    if (!showTopIcons_) return;
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0, 0, 0, 255));
    g.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(rect(), g);
}

namespace {
constexpr int kMenuMinWidth = 200;
constexpr int kMenuMaxWidth = 280;
constexpr int kStarSize = 36;
constexpr int kStarGap = 0;
// Room a menu entry needs besides its title: padding, icon and the gap after it.
constexpr int kEntryChrome = 16 + 20 + 6;
}

// The menu is as wide as its longest title needs, within its bounds; a title that still does
// not fit (a large system font) is cut with an ellipsis and shown whole as the tooltip.
template <typename Entries>
static void fitMenuEntries(PopupDialog* menu, const Entries& entries)
{
    if (entries.isEmpty()) return;
    // The entries' own font, as the menu's style sheet makes it.
    entries.first().button->ensurePolished();
    const QFontMetrics fm(entries.first().button->font());
    const QMargins m = menu->card()->layout() ? menu->card()->layout()->contentsMargins() : QMargins();
    auto chrome = [&](bool withStar) { return kEntryChrome + (withStar ? kStarSize + kStarGap : 0) + m.left() + m.right(); };
    int needed = 0;
    // With card margins of 8, a starred entry has 42 + 36 + 16 = 94 pixels besides its title. A 90
    // pixel title then asks for 186 and gets the minimum of 200; a 200 pixel title asks for 296,
    // is held to 280 and is cut to the 186 that remain.
    for (const auto& e : entries) needed = std::max(needed, fm.horizontalAdvance(e.title) + chrome(e.withStar) + 2);
    const int width = std::clamp(needed, kMenuMinWidth, kMenuMaxWidth);
    menu->card()->setMinimumWidth(width);
    menu->setMaximumCardWidth(width);
    for (const auto& e : entries) {
        const QString shown = fm.elidedText(e.title, Qt::ElideRight, width - chrome(e.withStar));
        // A lone "&" would be taken as a shortcut marker and drawn as an underline.
        e.button->setText(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // Screen readers get the whole title, without the ellipsis or the doubled "&".
        e.button->setAccessibleName(e.title);
        if (shown != e.title) e.button->setToolTip(e.title);
    }
}

void ChatAppBar::openMoreMenu()
{
    auto* menu = new PopupDialog(QString(), true);
    const QPoint at = more_->mapTo(window(), QPoint(0, 0));
    ChatPopups::anchorTopRight(menu, at.y() + 48, 8, kMenuMinWidth, kMenuMaxWidth);
    menu->card()->setObjectName(QStringLiteral("chatMenu"));
    menu->card()->setStyleSheet(QStringLiteral("#chatMenu { background: rgba(32,32,36,0.97); border-radius: 12px; }"
                                               " QPushButton#entry { text-align: left; color: white; font-size: 14px; font-weight: normal; padding: 0 8px;"
                                               " min-height: 48px; border-radius: 6px; background: transparent; }"
                                               " QPushButton#entry:hover { background: rgba(255,255,255,0.08); }"));
    menu->body()->setSpacing(0);
    if (QLayout* l = menu->card()->layout()) l->setContentsMargins(8, 8, 8, 8);
    struct Entry {
        QPushButton* button;
        QString title;
        bool withStar;
    };
    QList<Entry> entries;
    auto addEntry = [&](const QString& id, const QString& icon, const QString& title, bool withStar) {
        auto* line = new QWidget(menu->card());
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(kStarGap);
        // The text stays empty until fitMenuEntries knows the width; the title waits in entries.
        auto* entry = new QPushButton(LineIcons::icon(icon, Qt::white, 20), QString(), line);
        entry->setObjectName(QStringLiteral("entry"));
        entry->setMinimumWidth(180);
        entry->setCursor(Qt::PointingHandCursor);
        // The id becomes the popup's result, which the coroutine at the end waits for.
        connect(entry, &QPushButton::clicked, menu, [menu, id] { menu->closeWith(id); });
        h->addWidget(entry, 1);
        if (withStar) {
            const bool pinned = pins_.contains(id);
            auto* star = new QPushButton(LineIcons::icon(pinned ? QStringLiteral("star_filled") : QStringLiteral("star"),
                                                         pinned ? QColor(Qt::white) : QColor(0x9E, 0x9E, 0x9E), 20),
                                         QString(), line);
            star->setObjectName(QStringLiteral("pin:") + id);
            star->setProperty("pinned", pinned);
            star->setToolTip(pinned ? tx("Unpin", "取消固定") : tx("Pin", "固定"));
            star->setFixedSize(kStarSize, kStarSize);
            star->setCursor(Qt::PointingHandCursor);
            star->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 0; min-height: 0; }"));
            // The prefix lets one string result tell a star from its entry; both would otherwise
            // close with the same id.
            connect(star, &QPushButton::clicked, menu, [menu, id] { menu->closeWith(QStringLiteral("pin:") + id); });
            h->addWidget(star);
        }
        menu->body()->addWidget(line);
        entries.append({entry, title, withStar});
    };
    // Added without a star, so it cannot be pinned from this menu. Icon and title both follow the
    // current state: eye_off while the icons are shown.
    addEntry(ChatActions::kToggleIcons, showTopIcons_ ? QStringLiteral("eye_off") : QStringLiteral("eye"),
             ChatActions::toggleIconsTitle(showTopIcons_), false);
    auto* divider = new QFrame(menu->card());
    divider->setFixedHeight(16);
    divider->setStyleSheet(QStringLiteral("background: transparent; border: none; border-bottom: 1px solid rgba(255,255,255,0.12); margin-bottom: 7px;"));
    menu->body()->addWidget(divider);
    for (const QString& id : ChatActions::menuEntries(context_))
        addEntry(id, ChatActions::icon(id, context_.autoSpeech), ChatActions::title(id), true);
    // Has to come after the last addEntry, as the longest title sets the width for all of them and
    // the buttons have no text before it.
    fitMenuEntries(menu, entries);

    // The bar may be destroyed while the menu is open, so the coroutine holds a QPointer and tests
    // it after the wait. It takes both values as parameters, not captures: parameters are copied
    // into the coroutine's frame, whereas captures live in the lambda object, which is gone once
    // this statement ends.
    QPointer<ChatAppBar> self(this);
    AppErrorHandler::spawn([](QPointer<ChatAppBar> self, PopupDialog* menu) -> QCoro::Task<void> {
        Navigator* nav = Navigator::of(self);
        if (!nav) co_return;
        auto shown = nav->showPopup(menu);
        const QString chosen = (co_await std::move(shown)).toString();
        if (!self || chosen.isEmpty()) co_return;
        // A star pins or unpins without running the action.
        if (chosen.startsWith(QLatin1String("pin:"))) {
            if (self->onTogglePin) self->onTogglePin(chosen.mid(4));
        } else if (self->onAction) {
            self->onAction(chosen);
        }
    }(self, menu));
}
