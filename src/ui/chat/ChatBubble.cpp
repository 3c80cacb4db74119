/*
 * Shows one chat message as a coloured box with optional avatar, name tag, action strip and swipe
 * buttons, or as a bare box with text or a spinner. build creates the parts that the message's
 * form calls for; measure then computes their rectangles for a given width, and relayout applies
 * them, as no Qt layout arranges these parts. When the text or the action strip changes the
 * height, updateGeometry makes the parent ask for it again. Text arriving through setText is kept
 * apart from the message's Json until message() or params() is called.
 */
#include "ui/chat/ChatBubble.h"

#include "core/common/AppPaths.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/chat/MarkdownBubbleText.h"
#include "ui/framework/Dialogs.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/RoundedFill.h"
#include "ui/widgets/SwipeRow.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QVariantAnimation>

namespace {
constexpr int kPadding = 12;
constexpr int kRadius = 8;
constexpr int kGap = 8;
constexpr int kTagHeight = 20;
constexpr int kRowSpacing = 10;
constexpr int kShadowPad = 12; // the avatar view's room for its shadow

QPixmap svgPixmap(const QString& asset, int size)
{
    const QString key = QStringLiteral("kivel-svg|%1|%2").arg(asset).arg(size);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    const qreal dpr = qApp->devicePixelRatio();
    pm = QPixmap(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QSvgRenderer r(AppPaths::asset(asset));
    QPainter p(&pm);
    r.render(&p, QRectF(0, 0, size, size));
    p.end();
    QPixmapCache::insert(key, pm);
    return pm;
}

// Measuring and painting the name tag both take the font from here; if they differed, the name
// would not fit the width reserved for it.
QFont tagFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(12);
    f.setBold(true);
    return f;
}

// The content the swipe moves: everything of the bubble.
class BubbleRow : public QWidget {
public:
    explicit BubbleRow(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_StaticContents); }
    // Asks for no space of its own; its size is set from outside, starting in relayout.
    QSize sizeHint() const override { return QSize(0, 0); }
};

// The rounded, coloured box around the text; a tap on it (outside links) toggles the actions.
class BubbleBox : public QWidget {
public:
    QColor color;
    std::function<void()> onTap;
    // A reply that grows makes it taller many times a second: only the rounded bottom and
    // what it uncovers are drawn again.
    explicit BubbleBox(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_StaticContents); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        RoundedFill::paint(p, rect(), kRadius, color, e->rect());
    }
    void resizeEvent(QResizeEvent* e) override
    {
        const QSize old = e->oldSize();
        if (old.width() != width()) {
            update();
            return;
        }
        if (old.height() == height()) return;
        // From 100 to 130 pixels, from is 91 and the area is 39 high: the old rounded corners, one
        // spare row and the new part. Using the smaller of the two heights makes it hold for
        // shrinking as well.
        const int from = std::max(0, std::min(old.height(), height()) - kRadius - 1);
        update(QRect(0, from, width(), std::max(old.height(), height()) - from));
    }
    // An ignored press goes on to the parent, so other mouse buttons, and a box without onTap,
    // leave the event to the widgets behind it.
    void mousePressEvent(QMouseEvent* e) override { e->setAccepted(bool(onTap) && e->button() == Qt::LeftButton); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (onTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onTap();
    }
};

// The small label over the bubble: the speaker's name and the voice and synced badges.
class NameTag : public QWidget {
public:
    QString name;
    bool voice = false;
    bool synced = false;
    bool userSide = false;
    QColor color;
    std::function<void()> onTap;
    using QWidget::QWidget;

    // The fields are set once, before the first measuring; a bubble that grows measures its
    // tag every frame.
    QSize sizeHint() const override
    {
        if (!hint_.isValid()) hint_ = measure();
        return hint_;
    }

private:
    mutable QSize hint_;
    // For a 40 pixel name with both badges the width is 40 + (4 + 12) + (4 + 8) = 68, plus 8 on
    // each side, 84 in all. paintEvent repeats these gaps and paddings, so a change has to be made
    // in both. ChatBubble::measure uses only the width and gives the tag a height of kTagHeight.
    QSize measure() const
    {
        const QFontMetrics fm(tagFont());
        const bool named = !name.isEmpty();
        int w = named ? fm.horizontalAdvance(name) : 0;
        int parts = named ? 1 : 0;
        auto addBadge = [&](int size) {
            w += (parts > 0 && named ? 4 : 0) + size;
            ++parts;
        };
        if (voice) addBadge(12);
        if (synced) addBadge(8);
        const int padX = named ? 8 : 4;
        const int padY = named ? 4 : 4;
        return QSize(w + 2 * padX, std::max(12, fm.height()) + 2 * padY - (named ? 0 : 2));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        // Rounded, except the corner that points down at the bubble's start.
        QPainterPath path;
        path.addRoundedRect(r, 8, 8);
        // A path of its own, joined with united: added to the first path, the overlap would become
        // a hole under the default odd-even fill.
        QPainterPath square;
        square.addRect(userSide ? QRectF(r.right() - 8, r.bottom() - 8, 8, 8) : QRectF(r.left(), r.bottom() - 8, 8, 8));
        p.fillPath(path.united(square), color);
        const bool named = !name.isEmpty();
        int x = named ? 8 : 4;
        if (named) {
            p.setFont(tagFont());
            p.setPen(Qt::white);
            const int w = QFontMetrics(tagFont()).horizontalAdvance(name);
            p.drawText(QRect(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, name);
            x += w;
        }
        bool first = !named;
        auto badge = [&](const QString& asset, int size) {
            if (!first) x += 4;
            first = false;
            p.drawPixmap(x, (height() - size) / 2, svgPixmap(asset, size));
            x += size;
        };
        if (voice) badge(QStringLiteral("voice.svg"), 12);
        if (synced) badge(QStringLiteral("synced.svg"), 8);
    }
    void mousePressEvent(QMouseEvent* e) override { e->setAccepted(bool(onTap) && e->button() == Qt::LeftButton); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (onTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onTap();
    }
};

QPushButton* actionPill(const QString& icon, const QString& label, QWidget* parent)
{
    auto* b = new QPushButton(LineIcons::icon(icon, Qt::white, 14), label, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    b->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0,0,0,0.55); color: white; font-weight: bold; font-size: 12px;"
                                    " border-radius: 13px; padding: 4px 10px; min-height: 18px; }"
                                    "QPushButton:hover { background: rgba(0,0,0,0.75); }"));
    return b;
}
}

ChatBubble::ChatBubble(ChatBubbleParams params, QWidget* parent) : QWidget(parent), params_(std::move(params))
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    setAttribute(Qt::WA_TranslucentBackground);
    // Its parts stay where they are when it grows: a taller bubble draws only what is new.
    setAttribute(Qt::WA_StaticContents);
    // Each bubble reads the preference for itself, so a change shows in bubbles made afterwards.
    cloudSyncEnabled_ = StorageService().getCloudChatSyncEnabled();
    build();
}

ChatBubble::~ChatBubble() = default;

// System and pending messages have no avatar, tag or actions. Among the rest, one of onEdit and
// onDelete is enough for the swipe; with neither, the bubble has everything but that.
ChatBubble::Form ChatBubble::formOf(const ChatBubbleParams& p)
{
    if (p.isSystem || p.isPending) return Form::plain;
    if (!p.onEdit && !p.onDelete) return Form::full;
    return Form::swipe;
}

// Accepts the flag as a boolean, number or string: true, 1 and "1" count as synced; 0, "0", an
// empty string, null and a missing field do not. Any other non-empty string counts as synced too.
bool ChatBubble::isMessageSynced(const Json& m)
{
    auto it = m.find("is_synced");
    if (it == m.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<long long>() != 0;
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        return !s.empty() && s != "0";
    }
    return false;
}

bool ChatBubble::speechConfigured(const Json& api, const Json& role)
{
    const bool speech = api.is_object() && !jsonString(api, "speechModel").isEmpty();
    bool voice = false;
    if (role.is_object() && role.contains("language_params")) {
        const Json& v = role["language_params"];
        // A string, object or array counts when it is not empty; a value of another kind counts
        // unless it is null, so even a number 0 passes.
        voice = v.is_string() ? !v.get<std::string>().empty() : (v.is_object() || v.is_array()) ? !v.empty() : !v.is_null();
    }
    return speech && voice;
}

namespace {
QString roleNameOf(const ChatBubbleParams& p)
{
    const QString n = p.role.is_object() ? jsonString(p.role, "name") : QString();
    return n.isEmpty() ? tx("Assistant", "助手") : n;
}

QString userNameOf(const ChatBubbleParams& p)
{
    const QString n = p.mask.is_object() ? jsonString(p.mask, "name") : QString();
    return n.isEmpty() ? tx("ME", "我") : n;
}
}

QString ChatBubble::roleName() const { return roleNameOf(params_); }
QString ChatBubble::userName() const { return userNameOf(params_); }

QString ChatBubble::senderOf(const ChatBubbleParams& p)
{
    if (p.isSystem) return tx("System", "系统");
    return p.isUser ? userNameOf(p) : roleNameOf(p);
}

bool ChatBubble::syncedBadgeShown() const { return cloudSyncEnabled_ && isMessageSynced(message()); }
bool ChatBubble::voiceIconShown() const { return !params_.isUser && speechConfigured(params_.api, params_.role); }

// A role's tag also appears when names are off but speech is set up; nameTagText is then empty and
// the tag holds just its badges.
bool ChatBubble::nameTagShown() const
{
    if (form_ == Form::plain) return false;
    if (params_.isUser) return params_.showRoleName;
    return params_.showRoleName || speechConfigured(params_.api, params_.role);
}

QString ChatBubble::nameTagText() const
{
    if (!nameTagShown() || !params_.showRoleName) return {};
    return params_.isUser ? userName() : roleName();
}

// Reads form_, so build sets that first. A pending bubble is plain too but keeps its side's
// colour; only the system message takes the theme's onSurfaceVariant.
QColor ChatBubble::bubbleColor() const
{
    const ColorScheme& theme = AppTheme::scheme();
    if (form_ == Form::plain && params_.isSystem) return AppTheme::color(theme.onSurfaceVariant);
    return params_.style.bubbleColor(params_.isUser, theme);
}

void ChatBubble::clear()
{
    delete swipe_;
    swipe_ = nullptr;
    delete row_;
    row_ = nullptr;
    avatar_ = nullptr;
    box_ = tag_ = actions_ = nullptr;
    text_ = nullptr;
    spinner_ = nullptr;
    actionButtons_.clear();
}

void ChatBubble::build()
{
    clear();
    form_ = formOf(params_);
    row_ = new BubbleRow(this);
    auto* box = new BubbleBox(row_);
    box_ = box;
    box->color = bubbleColor();
    const bool user = params_.isUser;

    if (form_ == Form::plain && params_.isPending) {
        spinner_ = new BusySpinner(20, Qt::white, box_);
    } else {
        MessageTextInputs in;
        const BubbleSide& side = params_.style.side(user);
        in.fontSize = params_.fontSize;
        in.selectable = false;
        in.textColor = params_.style.textColor(user);
        in.italicTextColor = params_.style.italicColor(user);
        in.boldTextColor = params_.style.boldColor(user);
        in.blockquoteBackgroundColor = params_.style.blockquoteColor(user);
        in.normalTextFont = side.normalFont;
        in.italicTextFont = side.italicFont;
        in.boldTextFont = side.boldFont;
        in.chatId = params_.chatId;
        in.chatEnvironment = params_.chatEnvironment;
        in.api = params_.api;
        text_ = new MarkdownBubbleText(in, box_);
        text_->setContent(text());
    }

    if (form_ != Form::plain) {
        box->onTap = [this] { toggleBottomIcons(); };
        const bool withAvatar = user ? params_.showMaskAvatar && params_.mask.is_object()
                                           && !jsonString(params_.mask, "avatar").isEmpty()
                                     : params_.showRoleAvatar;
        if (withAvatar) {
            const QString ref = user ? jsonString(params_.mask, "avatar")
                                     : (params_.role.is_object() ? jsonString(params_.role, "avatar") : QString());
            avatar_ = new AvatarWidget(ref, kAvatarSize, false, true, row_);
            if (params_.onAvatarLongPress) avatar_->installEventFilter(this);
        }
        if (nameTagShown()) {
            auto* tag = new NameTag(row_);
            // NameTag keeps its first measured size, so these fields must be filled before the
            // relayout at the end of build.
            tag->name = nameTagText();
            tag->voice = voiceIconShown();
            tag->synced = syncedBadgeShown();
            tag->userSide = user;
            const ColorScheme& theme = AppTheme::scheme();
            tag->color = params_.style.nicknameColor(user, theme);
            tag->onTap = [this] { tapNameTag(); };
            tag->setCursor(Qt::PointingHandCursor);
            tag_ = tag;
        }
        buildActions();
    }

    if (form_ == Form::swipe) {
        swipe_ = new SwipeRow(row_, this);
        swipe_->setAttribute(Qt::WA_StaticContents);
        swipe_->setMinimumHeight(0);
        swipe_->setProperty("kivelNoDragScroll", true);
        // message() is used, not params_.message, so that text still held apart by setText is
        // written in first.
        if (params_.onEdit) swipe_->onEdit = [this] { if (params_.onEdit) params_.onEdit(message()); };
        if (params_.onDelete)
            swipe_->onDelete = [this] {
                requestDelete();
                return false; // the bubble leaves with the message
            };
    }
    // In both branches updateGeometry runs at once, which lets the parent learn of the new height.
    // A queued relayout is dropped if the bubble is destroyed before it runs.
    if (text_) connect(text_, &MarkdownBubbleText::sizeChanged, this, [this] {
        // A bubble that must grow is given its height by the list, which first moves the rows
        // above with their pixels; its parts follow in the resize. Grown before then, they
        // would draw where the list is about to move what it has drawn.
        if (width() <= 0 || measure(width()).height == height()) relayout();
        else QMetaObject::invokeMethod(this, [this] { relayout(); }, Qt::QueuedConnection);
        updateGeometry();
    });
    // Parts made while the bubble is on screen (a reply that got its first text) must be shown.
    row_->show();
    if (swipe_) swipe_->show();
    relayout();
    updateGeometry();
}

void ChatBubble::buildActions()
{
    actions_ = new QWidget(row_);
    auto* h = new QHBoxLayout(actions_);
    h->setContentsMargins(0, 6, 0, 6);
    h->setSpacing(8);
    const bool user = params_.isUser;
    if (user) h->addStretch(1);
    auto* copy = actionPill(QStringLiteral("copy"), tx("Copy", "复制"), actions_);
    connect(copy, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(text());
        ToastUtils::showInfo(tx("Copy to clipboard success", "已复制到剪贴板"));
    });
    h->addWidget(copy);
    actionButtons_ << copy;
    if (!user && params_.onBacktrack) {
        auto* back = actionPill(QStringLiteral("history"), tx("Backtrack", "回溯"), actions_);
        connect(back, &QPushButton::clicked, this, [this] {
            const QString id = messageId();
            if (!id.isEmpty() && params_.onBacktrack) params_.onBacktrack(id);
        });
        h->addWidget(back);
        actionButtons_ << back;
        if (params_.onContinue) {
            auto* cont = actionPill(QStringLiteral("play"), tx("Continue", "继续"), actions_);
            connect(cont, &QPushButton::clicked, this, [this] {
                QPointer<ChatBubble> self(this);
                if (showActions_) toggleBottomIcons();
                if (self && params_.onContinue) params_.onContinue();
            });
            h->addWidget(cont);
            actionButtons_ << cont;
        }
    }
    if (!user) h->addStretch(1);
    // Hidden while folded, which also keeps the pills out of the Tab order.
    actions_->setVisible(actionHeight_ > 0);
}

void ChatBubble::setMessage(const Json& message, bool isPending, quint64 revision)
{
    // Both comparisons need the old params_, so they come before it is overwritten.
    const bool formChanges = isPending != params_.isPending;
    const bool syncChanged = isMessageSynced(message) != isMessageSynced(params_.message);
    params_.message = message;
    params_.isPending = isPending;
    params_.revision = revision;
    // The new message replaces text from setText that was not written yet; a flag left set would
    // write the old text over it.
    textUnwritten_ = false;
    shownText_.clear();
    // The parts are kept where possible, so a growing reply is not rebuilt at each step. A rebuild
    // is needed to swap spinner and text or to add or remove the synced badge, and it starts with
    // the actions folded.
    if (formChanges || syncChanged || !text_) {
        showActions_ = false;
        actionHeight_ = 0;
        build();
        return;
    }
    text_->setContent(jsonString(message, "content"));
}

// The quick way for a reply that is still arriving: only the shown text changes, and the Json is
// not touched until writeText. Without a text part, as while pending, the text is just remembered.
void ChatBubble::setText(const QString& text)
{
    shownText_ = text;
    textUnwritten_ = true;
    if (text_) text_->setContent(text);
}

// Called from const getters, so the fields it changes have to be mutable. Clearing the flag makes
// further calls cost nothing until the next setText.
void ChatBubble::writeText() const
{
    if (!textUnwritten_) return;
    textUnwritten_ = false;
    params_.message["content"] = shownText_.toStdString();
}

const Json& ChatBubble::message() const
{
    writeText();
    return params_.message;
}

const ChatBubbleParams& ChatBubble::params() const
{
    writeText();
    return params_;
}

QString ChatBubble::messageId() const { return jsonString(params_.message, "id"); }
QString ChatBubble::text() const { return textUnwritten_ ? shownText_ : jsonString(params_.message, "content"); }

void ChatBubble::toggleBottomIcons()
{
    if (form_ == Form::plain) return;
    showActions_ = !showActions_;
    if (!actionAnim_) {
        actionAnim_ = new QVariantAnimation(this);
        actionAnim_->setDuration(300);
        actionAnim_->setEasingCurve(QEasingCurve::InOutCubic);
        connect(actionAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setActionRowHeight(v.toInt()); });
    }
    actionAnim_->stop();
    // Starting from the present height lets a second tap in mid-motion turn back without a jump:
    // at 15 pixels, say, it runs from 15 to 0.
    actionAnim_->setStartValue(actionHeight_);
    actionAnim_->setEndValue(showActions_ ? kActionRowHeight : 0);
    actionAnim_->start();
}

// Runs at each animation step. relayout moves the parts, and updateGeometry makes the parent ask
// for the height, which includes this strip.
void ChatBubble::setActionRowHeight(int h)
{
    actionHeight_ = h;
    if (actions_) actions_->setVisible(h > 0);
    relayout();
    updateGeometry();
}

QStringList ChatBubble::actionLabels() const
{
    QStringList out;
    for (QPushButton* b : actionButtons_) out << b->text();
    return out;
}

bool ChatBubble::pressAction(const QString& label)
{
    for (QPushButton* b : actionButtons_)
        if (b->text() == label) {
            // Returns right after the click, since a handler may rebuild the bubble and clear the
            // list being walked.
            b->click();
            return true;
        }
    return false;
}

void ChatBubble::tapNameTag()
{
    if (params_.onSpeak) params_.onSpeak(message());
    else toggleBottomIcons();
}

void ChatBubble::requestDelete()
{
    QPointer<ChatBubble> self(this);
    AppErrorHandler::spawn([](QPointer<ChatBubble> self) -> QCoro::Task<void> {
        auto ask = Dialogs::confirm(self, tx("Confirm Delete", "确认删除"),
                                    tx("Are you sure you want to delete this message?", "确定要删除这条消息吗？"),
                                    tx("Confirm", "确定"), tx("Cancel", "取消"));
        const bool yes = co_await std::move(ask);
        // The answer arrives later, when the bubble may be gone or have lost its handler, so both
        // are tested after the wait.
        if (!yes || !self || !self->params_.onDelete) co_return;
        // Message and callback are copied first because running onDelete can destroy the bubble
        // that holds them.
        const Json message = self->message();
        auto onDelete = self->params_.onDelete;
        onDelete(message);
    }(self));
}

// Computes the geometry without moving any widget, but it does set the text's layout width, so the
// last width measured is the one that the text keeps.
ChatBubble::Geometry ChatBubble::measure(int width) const
{
    Geometry g;
    const bool user = params_.isUser;
    // The box takes at most 85 percent of the width and leaves room for the avatar and a gap, but
    // the limit never drops below 60. At 400 without an avatar that is min(340, 392) = 340, so 316
    // for the text.
    const int maxBox = std::max(60, std::min(int(width * 0.85), width - (avatar_ ? kAvatarSize + kGap : 0) - kGap));
    const int textMax = maxBox - 2 * kPadding;
    int contentW = 20, contentH = 20;
    if (text_) {
        text_->setLayoutWidth(textMax);
        // A short text gets a narrow box: its height is taken at the width it really needs, at
        // least 1.
        contentW = std::max(1, text_->idealWidth(textMax));
        contentH = text_->heightForWidth(contentW);
    }
    int boxW = contentW + 2 * kPadding;
    const QSize tagSize = tag_ ? tag_->sizeHint() : QSize();
    // The tag needs 8 pixels of box on either side, so an 84 pixel tag widens the box to 100,
    // though never past maxBox.
    if (tag_) boxW = std::min(maxBox, std::max(boxW, tagSize.width() + 16));
    const int boxH = contentH + 2 * kPadding;
    // With a tag the box starts at 16 and the tag covers 0 to 20, overlapping the box's top by 4
    // pixels.
    const int top = tag_ ? 16 : 0;
    const int avatarRoom = avatar_ ? kAvatarSize + kGap : 0;
    int boxX;
    if (form_ == Form::plain) boxX = 0;
    else if (user) boxX = width - avatarRoom - boxW;
    else boxX = avatarRoom + kGap;
    g.box = QRect(boxX, top, boxW, boxH);
    g.text = QRect(boxX + kPadding, top + kPadding, boxW - 2 * kPadding, contentH);
    if (avatar_) {
        const int cx = user ? width - kAvatarSize : 0;
        // The view is larger than the picture by its shadow room, so it starts 12 pixels further
        // left and up, with 4 extra below.
        g.avatar = QRect(cx - kShadowPad, top - kShadowPad, kAvatarSize + 2 * kShadowPad, kAvatarSize + 2 * kShadowPad + 4);
    }
    if (tag_) {
        // QRect::right() is the last pixel inside, hence the + 1. For a user's box ending at 400,
        // an 84 pixel tag starts at 400 - 8 - 84 = 308.
        const int tagX = user ? g.box.right() + 1 - 8 - tagSize.width() : g.box.left() + 8;
        g.tag = QRect(tagX, top + 4 - kTagHeight, tagSize.width(), kTagHeight);
    }
    // The strip ends at the box's right edge for the user and starts at its left edge for a role,
    // which together with the stretch in buildActions lines the pills up with the box.
    g.actions = QRect(user ? 0 : g.box.left(), g.box.bottom() + 1, user ? g.box.right() + 1 : width - g.box.left(), actionHeight_);
    // A text 20 pixels high with no tag and the strip folded gives 44 + 0 + 10 = 54; a tag makes
    // it 70.
    g.height = g.box.bottom() + 1 + actionHeight_ + kRowSpacing;
    return g;
}

int ChatBubble::heightForWidth(int width) const
{
    const int h = measure(width).height;
    // Measuring lays the text out at the asked width; the bubble on screen keeps its own.
    if (width != this->width() && this->width() > 0) measure(this->width());
    return h;
}

QSize ChatBubble::sizeHint() const
{
    const int w = width() > 0 ? width() : 360;
    return QSize(w, heightForWidth(w));
}

void ChatBubble::relayout()
{
    if (!row_) return;
    const int w = width();
    if (w <= 0) return;
    const Geometry g = measure(w);
    if (swipe_) swipe_->setGeometry(0, 0, w, height());
    else row_->setGeometry(0, 0, w, height());
    box_->setGeometry(g.box);
    boxRect_ = g.box;
    // text_ is a child of the box, so its rectangle is shifted to the box's origin, to (12, 12).
    if (text_) text_->setGeometry(g.text.translated(-g.box.topLeft()));
    if (spinner_) spinner_->move(kPadding, kPadding);
    if (avatar_) avatar_->setGeometry(g.avatar);
    if (tag_) {
        tag_->setGeometry(g.tag);
        tag_->raise();
    }
    tagRect_ = g.tag;
    if (actions_) actions_->setGeometry(g.actions);
}

void ChatBubble::resizeEvent(QResizeEvent*) { relayout(); }

bool ChatBubble::event(QEvent* e)
{
    if (e->type() == QEvent::LayoutRequest) {
        relayout();
        updateGeometry();
    }
    return QWidget::event(e);
}

// Turns a left button held for 500 ms, or a right press at once, into onAvatarLongPress. build
// installs the filter only when that callback is set.
bool ChatBubble::eventFilter(QObject* o, QEvent* e)
{
    if (o == avatar_ && params_.onAvatarLongPress) {
        // The right button already was the long press: no menu of the bubble as well.
        if (e->type() == QEvent::ContextMenu) return true;
        if (!avatarHold_) {
            avatarHold_ = new QTimer(this);
            avatarHold_->setSingleShot(true);
            avatarHold_->setInterval(500);
            connect(avatarHold_, &QTimer::timeout, this, [this] { if (params_.onAvatarLongPress) params_.onAvatarLongPress(); });
        }
        if (e->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(e);
            // The right button is the desktop's long press.
            if (m->button() == Qt::RightButton) {
                avatarHold_->stop();
                params_.onAvatarLongPress();
                return true;
            }
            if (m->button() == Qt::LeftButton) avatarHold_->start();
            return true;
        }
        // Letting go or leaving before the time is up cancels the hold; once it has fired,
        // stopping changes nothing.
        if (e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::Leave) avatarHold_->stop();
    }
    return QWidget::eventFilter(o, e);
}
