/*
 * Shows a group chat room: a message list, an input box and a title bar over a painted background
 * picture, all fed by one engine that holds the chat. User actions go from the list and the input
 * box to the engine through callbacks; the engine's signals come back and make the page read the
 * engine's state again. The constructor wires both directions before it starts the engine, then
 * fills the widgets once itself. Leaving asks the engine first, and the destructor hands it the
 * text still in the input box.
 */
#include "ui/group/ChatRoomPage.h"

#include "ui/media/BackgroundImage.h"

#include "core/media/SpeechService.h"
#include "core/chat/ChatRecord.h"
#include "core/common/KivelError.h"
#include "core/group/GroupBubbleInfo.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/PathUtils.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/chat/ChatBubble.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageListView.h"
#include "ui/chat/MarkdownBubbleText.h"
#include "ui/framework/Dialogs.h"
#include "ui/group/GroupChatInputBox.h"
#include "ui/group/GroupChatSettingsPage.h"
#include "ui/shell/ToastUtils.h"
#include "ui/sidepages/ContextDebugDialog.h"
#include "ui/widgets/ImageBlur.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/LineIcons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>

namespace {
// The dialogs the turn waits on, over the room.
class RoomDialogs : public GroupChatDialogs {
public:
    explicit RoomDialogs(QWidget* room) : room_(room), edit_(room) {}
    QCoro::Task<bool> confirmRegenerate() override
    {
        // The room is held by a weak pointer, so a turn that asks after the room is gone gets "no"
        // instead of a dialog without a parent.
        if (!room_) co_return false;
        auto ask = Dialogs::confirm(room_, tx("Confirm regenerate", "确认重新生成"),
                                    tx("Are you sure you want to regenerate the AI response?", "确定要重新生成AI回复吗？"),
                                    tx("Confirm", "确定"), tx("Cancel", "取消"));
        co_return co_await std::move(ask);
    }
    QCoro::Task<std::optional<QString>> editMessageText(QString current) override
    {
        auto ask = edit_.editMessageText(current);
        co_return co_await std::move(ask);
    }

private:
    QPointer<QWidget> room_;
    ChatEngineDialogs edit_;
};

// A title bar that lets the picture show through: black at the top fading out downwards.
class FadingBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The alpha falls from 255 at the top edge to 0 at the bottom, about half at mid-height, so
    // white icons and title stay readable on a bright picture without a hard edge below the bar.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0, 0, 0, 255));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(rect(), g);
    }
};

// The radius of 22 in the style is half the 44 pixel side, which makes the hover highlight a full
// circle; change the two together.
QToolButton* barIcon(QWidget* parent, const QString& icon, const QString& tooltip)
{
    auto* b = new QToolButton(parent);
    b->setIcon(LineIcons::icon(icon, Qt::white, 24));
    b->setIconSize(QSize(24, 24));
    b->setFixedSize(44, 44);
    b->setAutoRaise(true);
    b->setToolTip(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 22px; background: transparent; }"
                                    " QToolButton:hover { background: rgba(255,255,255,0.12); }"));
    return b;
}

}

ChatRoomPage::ChatRoomPage(Json chatRecord, bool openSettings, GroupChatServices services, QWidget* parent)
    : QWidget(parent)
{
    // Promises Qt that paintEvent covers every pixel, so Qt does not clear the page first. The
    // black fill at the start of paintEvent keeps that promise, also when there is no picture or
    // it is drawn half transparent.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Services the caller supplied are kept; only the missing ones get the room's defaults. This
    // has to happen before services is moved into the engine below.
    if (!services.toasts) services.toasts = std::make_shared<ChatScreenToasts>();
    if (!services.dialogs) services.dialogs = std::make_shared<RoomDialogs>(this);
    speech_ = std::make_shared<SpeechService>();
    // The room sees every LivePage as it is stored now.
    MarkdownBubbleText::clearLivePageCache();
    // The list is filled from the engine's messages, not from a copy carried in the record. The
    // type check matters because erasing by key throws on a JSON value that is not an object.
    if (chatRecord.is_object()) chatRecord.erase("messages");
    engine_ = new GroupChatEngine(std::move(chatRecord), std::move(services), this);

    list_ = new ChatMessageList(this);
    input_ = new GroupChatInputBox(this);
    // Opening the room, or coming back to it, puts the caret where the user types next.
    setFocusProxy(input_->field());
    bar_ = new FadingBar(this);
    auto* h = new QHBoxLayout(bar_);
    h->setContentsMargins(4, 0, 4, 0);
    h->setSpacing(4);
    back_ = barIcon(bar_, QStringLiteral("back"), tx("Back", "返回"));
    back_->setObjectName(QStringLiteral("roomBack"));
    Navigator::markBackControl(back_);
    connect(back_, &QToolButton::clicked, this, [this] { Navigator::leave(this); });
    h->addWidget(back_);
    auto* title = new ElidedLabel(QString(), bar_);
    title->setObjectName(QStringLiteral("roomTitle"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: bold;"));
    title_ = title;
    h->addWidget(title_, 1);
    more_ = new LongPressButton(QString(), bar_);
    more_->setObjectName(QStringLiteral("roomMore"));
    more_->setIcon(LineIcons::icon(QStringLiteral("more"), Qt::white, 24));
    more_->setIconSize(QSize(24, 24));
    more_->setFixedSize(44, 44);
    more_->setCursor(Qt::PointingHandCursor);
    more_->setToolTip(tx("Group chat settings (hold: last context)", "群聊设置（长按：最后消息上下文）"));
    more_->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 22px; background: transparent; padding: 0; min-height: 0; }"
                                        " QPushButton:hover { background: rgba(255,255,255,0.12); }"));
    connect(more_, &LongPressButton::tapped, this, [this] { AppErrorHandler::spawn(openSettingsPage()); });
    connect(more_, &LongPressButton::longPressed, this, [this] { AppErrorHandler::spawn(showContextMessagesDialog()); });
    h->addWidget(more_);

    // Connected before the start, so that signals the engine sends while starting already reach
    // the page. The calls after it read the state directly and so do not depend on such a signal
    // having come.
    bind();
    engine_->start();
    refreshRecord();
    list_->setMessages(engine_->messages());
    list_->setPaging(engine_->hasMoreMessages(), engine_->isLoadingMore());
    // Waits for the event loop because open() pushes the page only after this constructor has
    // returned, and openSettingsPage does nothing while the page has no navigator. The timer is
    // bound to the page and is dropped with it.
    if (openSettings)
        QTimer::singleShot(0, this, [this] { AppErrorHandler::spawn(openSettingsPage()); });
}

// The body runs before QWidget deletes the children, so the engine and the input box are both
// still alive here.
ChatRoomPage::~ChatRoomPage() { engine_->close(input_->text()); }

// The push is not awaited, so the caller gets the page at once and not when it is left. A context
// picks the navigator around that widget; without one the root navigator is used. With no
// navigator the page is returned without being shown.
ChatRoomPage* ChatRoomPage::open(const Json& chatRecord, bool openSettings, QWidget* context)
{
    Navigator* nav = context ? Navigator::of(context) : Navigator::root();
    auto* page = new ChatRoomPage(chatRecord, openSettings);
    if (nav) {
        auto shown = nav->push(page);
        (void)shown;
    }
    return page;
}

QString ChatRoomPage::titleText() const
{
    const QString t = jsonString(engine_->chatRecord(), "title");
    return t.isEmpty() ? tx("Group chat", "群聊") : t;
}

void ChatRoomPage::bind()
{
    // Each reply is drawn as the role that sent it; the user's as the persona.
    list_->setBubbleCustomizer([this](ChatBubbleParams& p) {
        // Worked out anew for each bubble from the engine's current record and roles, so a renamed
        // role or a new avatar shows the next time the bubbles are customized.
        const GroupBubbleInfo info = GroupBubbleInfo::of(p.message, engine_->chatRecord(), engine_->roles());
        if (!info.isUser) {
            Json role = info.roleConfig.is_object() ? info.roleConfig : Json::object();
            role["name"] = info.senderName.toStdString();
            role["avatar"] = info.avatar.toStdString();
            if (!info.canSpeak) role.erase("language_params");
            p.role = std::move(role);
        }
        p.isPending = info.isWaiting;
        // A room offers neither going back to a message nor continuing one, so both actions are
        // taken off whatever the list had set.
        p.onBacktrack = nullptr;
        p.onContinue = nullptr;
        // An empty function, not one that does nothing, marks a sender without a voice.
        p.onSpeak = info.canSpeak ? std::function<void(const Json&)>([this](const Json& m) { AppErrorHandler::spawn(speak(m)); })
                                  : std::function<void(const Json&)>();
        // Copied, because the handler runs long after info and p are gone.
        const QString name = info.senderName;
        p.onAvatarLongPress = [this, name] { insertAtRoleName(name); };
    });
    ChatMessageListActions a;
    a.onEdit = [this](const Json& m) { AppErrorHandler::spawn(engine_->editMessage(m)); };
    a.onDelete = [this](const Json& m) { engine_->deleteMessage(m); };
    a.onLoadMore = [this] { engine_->loadMoreMessages(); };
    list_->setActions(a);

    GroupChatInputBox::Callbacks c;
    c.onSend = [this] { AppErrorHandler::spawn(engine_->sendMessage()); };
    c.onRegenerate = [this] { AppErrorHandler::spawn(engine_->regenerateResponses()); };
    c.onChanged = [this](const QString& text) {
        // Text the engine itself asked for comes back through this callback once the input box
        // shows it. The comparison ends that round trip: when the engine already holds the same
        // text, nothing is set again.
        if (text != engine_->inputText()) engine_->setInputText(text);
    };
    c.onMentionRole = [this](const QString& name) { insertAtRoleName(name); };
    input_->setCallbacks(c);

    GroupChatEngine* e = engine_;
    connect(e, &GroupChatEngine::messagesChanged, this, [this] {
        list_->setMessages(engine_->messages());
        // The input box is also told whether the chat is empty, so it has to follow the messages
        // and not only the loading state.
        refreshInput();
    });
    connect(e, &GroupChatEngine::pagingChanged, this, [this] { list_->setPaging(engine_->hasMoreMessages(), engine_->isLoadingMore()); });
    connect(e, &GroupChatEngine::loadingChanged, this, &ChatRoomPage::refreshInput);
    connect(e, &GroupChatEngine::requestingChanged, this, &ChatRoomPage::refreshInput);
    connect(e, &GroupChatEngine::recordChanged, this, &ChatRoomPage::refreshRecord);
    connect(e, &GroupChatEngine::inputTextRequested, this, [this](const QString& text) { input_->setText(text); });
    connect(e, &GroupChatEngine::scrollToBottomRequested, this, [this](bool onlyWhenNear) {
        // After the list has taken the newest messages in.
        QTimer::singleShot(0, this, [this, onlyWhenNear] {
            if (onlyWhenNear) list_->view()->scrollToBottomWhenNearBy();
            else list_->view()->scrollToBottom(true);
        });
    });
}

// Runs once from the constructor and then on each recordChanged. Title, input box and background
// all depend on the record, so they are refreshed together.
void ChatRoomPage::refreshRecord()
{
    const Json& record = engine_->chatRecord();
    list_->setChatRecord(record, Json::object(), true, true, true, std::nullopt);
    title_->setText(titleText());
    refreshInput();
    refreshBackground();
}

void ChatRoomPage::refreshInput()
{
    input_->setState(engine_->isLoading(), engine_->messages().empty(), engine_->roles());
}

// Called on every record change, most of which leave the picture alone, so the source is compared
// before anything is loaded. Setting drawnFor_ to an invalid size matches no widget size and makes
// the next paintEvent render the picture again. A new opacity needs only the update() at the end,
// since it is applied while painting.
void ChatRoomPage::refreshBackground()
{
    const QString source = engine_->backgroundImage();
    if (!picture_) {
        // A role's picture may be a web address: it comes through the picture cache and is
        // drawn once it is there.
        picture_ = new BackgroundPicture(this);
        connect(picture_, &BackgroundPicture::changed, this, [this] {
            background_ = QPixmap::fromImage(picture_->image());
            drawnFor_ = QSize();
            update();
        });
    }
    if (source != backgroundSource_) {
        backgroundSource_ = source;
        picture_->setSource(source);
        // The image may still be null here; the changed handler above then brings it in later.
        background_ = source.isEmpty() ? QPixmap() : QPixmap::fromImage(picture_->image());
        drawnFor_ = QSize();
    }
    if (engine_->backgroundBlur() != drawnBlur_) drawnFor_ = QSize();
    update();
}

// Names the background's layers from the same state paintEvent uses: no source gives an empty
// list, a loaded picture with a blur of 5 gives "picture" and "blur". The blur comes from the
// setting alone, so it is also listed beside "missing picture".
QStringList ChatRoomPage::backgroundLayers() const
{
    QStringList layers;
    if (backgroundSource_.isEmpty()) return layers;
    layers << (background_.isNull() ? QStringLiteral("missing picture") : QStringLiteral("picture"));
    if (engine_->backgroundBlur() > 0) layers << QStringLiteral("blur");
    return layers;
}

void ChatRoomPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (backgroundSource_.isEmpty()) return;
    if (background_.isNull()) {
        p.fillRect(rect(), QColor(0, 0, 0, 222));
        return;
    }
    // Scaling and blurring are costly, so the result is kept in drawn_ and reused until the size,
    // the blur or the picture changes.
    if (drawnFor_ != size()) {
        // Cover the whole page, cut in the middle.
        const QPixmap scaled = background_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // For a page of 400 by 800, a 1000 by 1000 picture is scaled to 800 by 800 and cut from x
        // = 200, y = 0, losing 200 pixels on each side.
        QImage img = scaled.copy((scaled.width() - width()) / 2, (scaled.height() - height()) / 2, width(), height()).toImage();
        drawnBlur_ = engine_->backgroundBlur();
        if (drawnBlur_ > 0) img = ImageBlur::gaussian(img, drawnBlur_);
        drawn_ = QPixmap::fromImage(img);
        drawnFor_ = size();
    }
    // Drawn over the black fill, so a lower opacity darkens the picture.
    p.setOpacity(std::clamp(engine_->backgroundOpacity(), 0.0, 1.0));
    p.drawPixmap(0, 0, drawn_);
}

void ChatRoomPage::resizeEvent(QResizeEvent*) { relayout(); }

// The input box takes the height it asks for at the bottom, the bar a fixed height at the top, and
// the list what is left. At a height of 600 with an input of 80, the input starts at y = 520. In a
// very low window the list shrinks to 0 and never gets a negative height.
void ChatRoomPage::relayout()
{
    const int w = width(), h = height();
    const int inputH = input_->sizeHint().height();
    bar_->setGeometry(0, 0, w, kBarHeight);
    list_->setGeometry(0, kBarHeight, w, std::max(0, h - kBarHeight - inputH));
    input_->setGeometry(0, h - inputH, w, inputH);
    bar_->raise();
}

bool ChatRoomPage::event(QEvent* e)
{
    // The bar grows with its chip strip and its text (its size hint changed); the room has no
    // layout of its own to follow it.
    if (e->type() == QEvent::LayoutRequest) relayout();
    return QWidget::event(e);
}

QCoro::Task<bool> ChatRoomPage::canLeave()
{
    if (engine_->tryLeave()) co_return true;
    // "Click back again" and "please wait" speak of this room: not of the chat list after it.
    ToastUtils::endWith(this);
    co_return false;
}

void ChatRoomPage::insertAtRoleName(const QString& name)
{
    QPlainTextEdit* field = input_->field();
    // Read before anything below can move the focus: insertMention needs to know whether the caret
    // is one the user placed.
    const bool focused = field->hasFocus();
    const auto [text, caret] = GroupChatEngine::insertMention(input_->text(), field->textCursor().selectionStart(), focused, name);
    input_->setText(text, caret);
    if (!focused) field->setFocus();
}

QCoro::Task<void> ChatRoomPage::openSettingsPage()
{
    QPointer<ChatRoomPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    // The settings page works on the room's own engine, not on a copy, so a recordChanged it
    // causes refreshes the room underneath as well.
    auto shown = nav->push(new GroupChatSettingsPage(engine_));
    co_await std::move(shown);
}

QCoro::Task<void> ChatRoomPage::showContextMessagesDialog()
{
    auto shown = ContextDebugDialog::show(this, engine_->lastContextMessages(), false);
    co_await std::move(shown);
}

// Works as a switch: a second tap on the text being spoken stops it, a tap on another text starts
// that one. The text itself is the mark, so two messages with the same content count as one. The
// message is taken by value because the coroutine outlives the call that started it.
QCoro::Task<void> ChatRoomPage::speak(Json message)
{
    QPointer<ChatRoomPage> self(this);
    const QString text = jsonString(message, "content");
    // A local share keeps the speech service alive across the waits, even if the page is deleted
    // meanwhile; after each wait that is followed by use of the page, self is checked.
    auto speech = speech_;
    if (!speaking_.isEmpty() && speaking_ == text) {
        // Cleared before the wait, so a further tap during the stop starts the speech anew.
        speaking_.clear();
        auto stop = speech->stop();
        co_await std::move(stop);
        co_return;
    }
    const GroupBubbleInfo info = GroupBubbleInfo::of(message, engine_->chatRecord(), engine_->roles());
    const ApiConfig api = ChatRecord(engine_->chatRecord()).api();
    speaking_ = text;
    try {
        auto task = speech->speak(text, api, info.roleConfig, info.speechContentFilter);
        co_await std::move(task);
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(withPrefix(tx("Speech synthesis failed: ", "语音合成失败: "), errorText(e)));
    }
    // Only this call's own mark is cleared. If A is being spoken and the user taps B, speaking_
    // holds B by the time the call for A ends, and B stays marked so that it can still be stopped.
    if (self && self->speaking_ == text) self->speaking_.clear();
}
