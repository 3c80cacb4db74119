/*
 * Shows one chat: it paints the background, stacks message list, status strip, greetings and input
 * bar, and hands each user action to a ChatEngine that owns the record and messages. The engine's
 * signals come back through bind() to the refresh methods, which read the engine's state anew and
 * push it into the widgets. relayout() recomputes all geometry from the widgets' size hints and
 * the talking flag, which ChatScreenVideos shares with painting. Asynchronous work runs as
 * coroutines that must check the page still exists after waiting. Static registries hold the open
 * pages by chat id and the builders registered for side pages, videos and the pinned bar.
 */
#include "ui/chat/ChatDetailPage.h"

#include "ui/chat/EdgeFadeEffect.h"

#include "core/media/SpeechService.h"
#include "core/chat/ChatEngine.h"
#include "core/chat/ChatRecord.h"
#include "core/chatview/ChatActions.h"
#include "core/chatview/ChatMessageListModel.h"
#include "core/chatview/FeedbackMail.h"
#include "core/chatview/RemoteImageCache.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/MessageManager.h"
#include "core/store/PathUtils.h"
#include "ui/chat/ChatAppBar.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/chat/ChatInputBox.h"
#include "ui/chat/ChatPopups.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageListView.h"
#include "ui/chat/ChatStatusBar.h"
#include "ui/chat/GreetingPanel.h"
#include "ui/chat/MarkdownBubbleText.h"
#include "ui/agent/ToolTestPage.h"
#include "ui/framework/PopupDialog.h"
#include "ui/livepage/LivePageOverlay.h"
#include "ui/media/BackgroundImage.h"
#include "ui/livepage/LivePagePickerDialog.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/ChoiceDialog.h"

#include <QComboBox>
#include <QToolButton>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

// The standing and talking videos as the engine and the speak toggle switch them.
class ChatScreenVideos : public ChatBackgroundVideos {
public:
    explicit ChatScreenVideos(ChatDetailPage* page) : page_(page) {}
    void playTalking() override { set(true); }
    void playStanding() override { set(false); }
    // Clears the flag and stops both views but, unlike set(), neither lays out nor repaints the
    // page, so it touches nothing but the views.
    void stopAll() override
    {
        talking_ = false;
        if (views)
            for (ChatVideoView* v : views())
                if (v) v->stop();
    }
    bool talking() const { return talking_; }
    // Supplies the views in a fixed order, standing first and talking second; either may be null.
    // It is asked on each switch because refreshBackground() replaces the views when their sources
    // change.
    std::function<QList<ChatVideoView*>()> views;

private:
    // The flag is set before the page is touched, since relayout() and backgroundLayers() read it
    // through isTalking() to choose the visible view. The flag changes even when no views exist,
    // so a role without video views still switches its painted layer.
    void set(bool talking)
    {
        talking_ = talking;
        const QList<ChatVideoView*> list = views ? views() : QList<ChatVideoView*>{};
        if (list.size() == 2) {
            ChatVideoView* standing = list[0];
            ChatVideoView* speakingView = list[1];
            if (talking) {
                if (speakingView) speakingView->play();
                if (standing) standing->pause();
            } else {
                if (standing) standing->play();
                if (speakingView) speakingView->stop();
            }
        }
        // relayout() swaps which video widget is visible; update() repaints for the case where a
        // fallback picture stands in for a view.
        if (page_) {
            page_->relayout();
            page_->update();
        }
    }
    // This object is shared with the engine through the services, so it does not count on the page
    // being alive.
    QPointer<ChatDetailPage> page_;
    bool talking_ = false;
};

namespace {
// The open pages by chat id. The constructor inserts and the destructor removes; a reader must
// still test each pointer for null.
QHash<QString, QPointer<ChatDetailPage>>& openPages()
{
    static QHash<QString, QPointer<ChatDetailPage>> pages;
    return pages;
}
QHash<QString, ChatDetailPage::SidePage>& sidePages()
{
    static QHash<QString, ChatDetailPage::SidePage> pages;
    return pages;
}
ChatDetailPage::VideoFactory& videoFactory()
{
    static ChatDetailPage::VideoFactory f;
    return f;
}
ChatDetailPage::PinnedBarFactory& pinnedBarFactory()
{
    static ChatDetailPage::PinnedBarFactory f;
    return f;
}

// Pictures for the next message, from the system's file chooser.
class ScreenPicturePicker : public ChatPicturePicker {
public:
    QCoro::Task<QStringList> pickImages() override
    {
        co_return Platform::picker().pickFiles(tx("Select image", "选择图片"),
                                               {QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)")});
    }
};

// A reply's LivePage, opened by the engine over the screen.
class ScreenLivePageOpener : public ChatLivePageOpener {
public:
    explicit ScreenLivePageOpener(QWidget* screen) : screen_(screen) {}
    // Data that is not a JSON object is replaced by an empty object, so the page starts from an
    // object in every case. Nothing opens once the screen is gone.
    void open(const LivePageOpenRequest& r) override
    {
        if (!screen_) return;
        LivePageBridge::Options o;
        o.page = LivePageBridge::Page{r.slug, r.name, r.htmlCode, r.data.is_object() ? r.data : Json::object()};
        o.chatId = r.chatId;
        o.chatEnvironment = r.environment;
        o.api = r.api;
        AppErrorHandler::spawn(LivePageOverlay::open(screen_, o));
    }

private:
    QPointer<QWidget> screen_;
};

// Returns a reference into r, or to a shared empty object when the key is absent or holds another
// type. The result is valid only as long as r is left unchanged; callers that wait or modify the
// record take a copy.
const Json& objectAt(const Json& r, const char* key)
{
    static const Json none = Json::object();
    auto it = r.find(key);
    return it != r.end() && it->is_object() ? *it : none;
}
}

ChatDetailPage::ChatDetailPage(Json chatRecord, ChatEngineServices services, QWidget* parent)
    : QWidget(parent), popTimer_(new QTimer(this))
{
    // paintEvent() fills the whole rectangle with the surface colour first, so Qt need not erase
    // the background before it. A paint path that left pixels uncovered would break this promise.
    setAttribute(Qt::WA_OpaquePaintEvent);
    videos_ = std::make_shared<ChatScreenVideos>(this);
    videos_->views = [this] { return QList<ChatVideoView*>{standingVideo_.get(), talkingVideo_.get()}; };
    // Each service the caller left empty gets the screen's own implementation, so a single one can
    // be replaced on its own. This has to be finished before the services are moved into the
    // engine below.
    if (!services.toasts) services.toasts = std::make_shared<ChatScreenToasts>();
    if (!services.dialogs) services.dialogs = std::make_shared<ChatEngineDialogs>(this);
    if (!services.pictures) services.pictures = std::make_shared<ScreenPicturePicker>();
    if (!services.livePages) services.livePages = std::make_shared<ScreenLivePageOpener>(this);
    if (!services.videos) services.videos = videos_;
    if (!services.speech) services.speech = std::make_shared<SpeechService>();
    // Pages opened from here see every LivePage as it is stored now.
    MarkdownBubbleText::clearLivePageCache();
    // The engine pages the messages itself; a record that brings them all along (a long chat
    // holds many thousands) would only be copied and dropped.
    if (chatRecord.is_object()) chatRecord.erase("messages");
    engine_ = new ChatEngine(std::move(chatRecord), std::move(services), this);

    eventLayer_ = new BackgroundImage(this);
    // Presses on the event picture go through to the page beneath, where mousePressEvent() treats
    // them as a tap on a blank area.
    eventLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);
    eventLayer_->hide();
    blank_ = new QWidget(this);
    blank_->installEventFilter(this);
    list_ = new ChatMessageList(this);
    list_->view()->viewport()->installEventFilter(this);
    // relayout() and updateListBackdrop() cast the list's graphics effect to EdgeFadeEffect
    // without a check, so the list must keep an effect of this type for its whole life.
    list_->setGraphicsEffect(new EdgeFadeEffect(list_));
    status_ = new ChatStatusBar(this);
    greetings_ = new GreetingPanel(this);
    greetings_->installEventFilter(this);
    // The factory is optional and may also return null; every later use of pinnedBar_ allows for
    // that. The factory receives a page whose input bar and app bar are not built yet.
    if (pinnedBarFactory()) pinnedBar_ = pinnedBarFactory()(*this);
    if (pinnedBar_) {
        pinnedBar_->setParent(this);
        pinnedBar_->installEventFilter(this);
    }
    input_ = new ChatInputBox(this);
    input_->installEventFilter(this);
    // Opening a chat, or coming back to it, puts the caret where the user types next.
    setFocusProxy(input_->field());
    appBar_ = new ChatAppBar(this);
    Navigator::markBackControl(appBar_->backButton());
    appBar_->onBack = [this] { Navigator::leave(this); };
    appBar_->onAction = [this](const QString& id) { runAction(id); };
    appBar_->onTogglePin = [this](const QString& id) { togglePin(id); };

    // A single shot of 10 seconds: the time during which a second attempt to leave counts as the
    // confirmation of the first.
    popTimer_->setSingleShot(true);
    popTimer_->setInterval(10000);
    connect(popTimer_, &QTimer::timeout, this, &ChatDetailPage::resetPopAttempt);

    // The order matters. The signals are connected before start() so that changes it announces
    // reach the widgets, and chatId() needs the engine to exist. The calls after start() then load
    // the state already present, for which no signal need have come.
    bind();
    openPages().insert(chatId(), this);
    engine_->start();
    refreshRecord();
    list_->setMessages(engine_->visibleMessages());
    list_->setHasChatHistories(engine_->hasChatHistories());
    list_->setPaging(engine_->hasMoreMessages(), engine_->isLoadingMore());
    refreshStatusBar();
    refreshGreetings();
}

ChatDetailPage::~ChatDetailPage()
{
    // The id is read from the engine, which is a child object and is still alive here. The
    // registry entry is removed only if it points to this page, because another page built for the
    // same chat may have replaced it.
    const QString id = chatId();
    if (openPages().value(id) == this) openPages().remove(id);
    popTimer_->stop();
    // The input box is also still alive at this point, since child widgets are destroyed after
    // this body. What is typed but not sent goes to the engine here.
    engine_->close(input_->text());
}

void ChatDetailPage::setSidePage(const QString& id, SidePage builder) { sidePages()[id] = std::move(builder); }
void ChatDetailPage::setVideoFactory(VideoFactory factory) { videoFactory() = std::move(factory); }
void ChatDetailPage::setPinnedBarFactory(PinnedBarFactory factory) { pinnedBarFactory() = std::move(factory); }

// Gives null for an unknown id, and also for an entry whose page has been destroyed.
ChatDetailPage* ChatDetailPage::find(const QString& chatId) { return openPages().value(chatId); }

bool ChatDetailPage::anyRequesting()
{
    for (ChatDetailPage* page : std::as_const(openPages()))
        if (page && page->engine_->isRequesting()) return true;
    return false;
}

// Returns true only if a request is running and the user picks Confirm, the button at index 1.
// False therefore covers two cases: nothing is running, so nothing was asked, or the question was
// not confirmed.
bool ChatDetailPage::confirmRefreshIfRequesting(QWidget* context)
{
    if (!anyRequesting()) return false;
    QWidget* parent = context ? context->window() : nullptr;
    if (!parent && Navigator::root()) parent = Navigator::root()->window();
    return ChoiceDialog::ask(parent, tx("Refresh Chat?", "刷新聊天页面？"),
                             tx("Chat is currently requesting. Refresh the page now?", "当前聊天正在请求中，是否刷新页面？"),
                             {tx("Cancel", "取消"), tx("Confirm", "确定")})
           == 1;
}

void ChatDetailPage::refreshActive()
{
    for (ChatDetailPage* page : std::as_const(openPages())) {
        if (!page) continue;
        page->refreshRecord();
        page->refreshGreetings();
        page->update();
    }
}

// A chat already open gives back its existing page, without pushing it again. Otherwise the new
// page goes to the navigator of the context, or to the root one if there is no context. With no
// navigator at all the page is returned without a parent or a place on screen, and the caller has
// to take care of it.
ChatDetailPage* ChatDetailPage::open(const Json& chatRecord, QWidget* context)
{
    const QString id = jsonString(chatRecord, "id");
    if (ChatDetailPage* page = find(id)) return page;
    Navigator* nav = context ? Navigator::of(context) : Navigator::root();
    auto* page = new ChatDetailPage(chatRecord);
    if (nav) {
        // The task that would deliver the page's result is deliberately not awaited here;
        // openAndWait() is the variant that waits for it.
        auto shown = nav->push(page);
        (void)shown;
    }
    return page;
}

// Finishes at once with an empty value if there is no navigator or the chat is already open, so an
// empty result does not prove that the page was shown. Otherwise it completes with the result of
// the push.
QCoro::Task<QVariant> ChatDetailPage::openAndWait(Navigator* nav, Json chatRecord)
{
    if (!nav || find(jsonString(chatRecord, "id"))) co_return QVariant();
    auto shown = nav->push(new ChatDetailPage(std::move(chatRecord)));
    co_return co_await std::move(shown);
}

QString ChatDetailPage::chatId() const { return engine_->chatId(); }
const Json& ChatDetailPage::chatRecord() const { return engine_->chatRecord(); }

// Connects both directions once: list actions start engine work, and engine signals refresh the
// widgets. The engine's methods are coroutines, so the callbacks hand their tasks to
// AppErrorHandler::spawn instead of waiting. Capturing this is enough because list and engine are
// children of the page.
void ChatDetailPage::bind()
{
    ChatMessageListActions a;
    QPointer<ChatDetailPage> self(this);
    a.onEdit = [this](const Json& m) { AppErrorHandler::spawn(engine_->editMessage(m)); };
    a.onDelete = [this](const Json& m) { AppErrorHandler::spawn(engine_->deleteMessage(m)); };
    a.onOpenManagement = [this] { AppErrorHandler::spawn(openChatManagement(QStringLiteral("topics"))); };
    a.onSpeak = [this](const Json& m) { AppErrorHandler::spawn(speak(m)); };
    a.onBacktrack = [this](const QString& id) { AppErrorHandler::spawn(engine_->startNewTopic(id)); };
    a.onContinue = [this] { AppErrorHandler::spawn(engine_->continueChat()); };
    a.onLoadMore = [this] { AppErrorHandler::spawn(engine_->loadMoreMessages()); };
    list_->setActions(a);

    ChatEngine* e = engine_;
    connect(e, &ChatEngine::messagesChanged, this, [this] {
        list_->setMessages(engine_->visibleMessages());
        refreshInput();
    });
    // A growing reply updates the one message in the model by its id. Going through
    // messagesChanged instead would hand the whole list over and rebuild the input bar's state for
    // each piece of text.
    connect(e, &ChatEngine::replyTextChanged, this, [this](const QString& id, const QString& text) {
        list_->model()->setMessageContent(id, text);
    });
    connect(e, &ChatEngine::pagingChanged, this, [this] { list_->setPaging(engine_->hasMoreMessages(), engine_->isLoadingMore()); });
    connect(e, &ChatEngine::chatHistoriesChanged, this, [this](bool has) { list_->setHasChatHistories(has); });
    connect(e, &ChatEngine::recordChanged, this, &ChatDetailPage::refreshRecord);
    connect(e, &ChatEngine::statusBarFieldsChanged, this, &ChatDetailPage::refreshStatusBar);
    connect(e, &ChatEngine::suggestionsChanged, this, &ChatDetailPage::refreshInput);
    connect(e, &ChatEngine::pendingImagesChanged, this, &ChatDetailPage::refreshInput);
    connect(e, &ChatEngine::sendingChanged, this, &ChatDetailPage::refreshInput);
    connect(e, &ChatEngine::requestingChanged, this, &ChatDetailPage::refreshInput);
    connect(e, &ChatEngine::greetingsChanged, this, &ChatDetailPage::refreshGreetings);
    connect(e, &ChatEngine::activeEventChanged, this, &ChatDetailPage::refreshBackground);
    // The talking flag decides which layers backgroundLayers() names, so both the list's backdrop
    // and the painted background have to follow it.
    connect(e, &ChatEngine::talkingChanged, this, [this](bool) {
        updateListBackdrop();
        update();
    });
    connect(e, &ChatEngine::inputTextRequested, this, [this](const QString& text) { input_->setText(text); });
    connect(e, &ChatEngine::inputFocusRequested, this, [this] { input_->field()->setFocus(); });
    connect(e, &ChatEngine::scrollToBottomRequested, this, [this](bool onlyWhenNear) {
        // After the list has taken the newest messages in.
        QTimer::singleShot(0, this, [this, onlyWhenNear] {
            if (onlyWhenNear) list_->view()->scrollToBottomWhenNearBy();
            else list_->view()->scrollToBottom(true);
        });
    });

    greetings_->onSelect = [this](const QString& g) { AppErrorHandler::spawn(engine_->selectAlternateGreeting(g)); };
}

// ---- state into the widgets ------------------------------------------------------------

QStringList ChatDetailPage::pinnedButtons() const
{
    // The defaults apply only while the record stores no pins of its own. A stored list that is
    // empty counts as stored and leaves the bar without pins.
    return ChatActions::storedPins(chatRecord()).value_or(ChatActions::defaultPins());
}

bool ChatDetailPage::showTopIcons() const { return engine_->showTopIcons(); }
bool ChatDetailPage::autoSpeechEnabled() const { return engine_->autoSpeechEnabled(); }

bool ChatDetailPage::hasVisionModel() const
{
    const Json api = objectAt(chatRecord(), "api");
    return !jsonString(api, "visionModel").isEmpty();
}

// Brings everything that depends on the chat record up to date. Display switches absent from the
// record count as on. It runs for every recordChanged, so whatever it calls must not change the
// record in turn, or the signal would come round again.
void ChatDetailPage::refreshRecord()
{
    const Json& record = chatRecord();
    list_->setChatRecord(record, engine_->buildChatEnvironment(), jsonBool(record, "show_role_avatar", true),
                         jsonBool(record, "show_mask_avatar", true), jsonBool(record, "show_role_name", true), std::nullopt);
    appBar_->setState(pinnedButtons(), ChatActions::Context::fromChatRecord(record, autoSpeechEnabled()), showTopIcons());
    refreshInput();
    refreshBackground();
    refreshStatusBar();
}

// Builds the whole state and a fresh set of callbacks each time, from the engine's current values.
// Many signals lead here, and since nothing is carried over from the last call, it does not matter
// which of them came first.
void ChatDetailPage::refreshInput()
{
    const Json& record = chatRecord();
    const ChatRecord r(record);
    const Json& messages = engine_->messages();
    InputBarState s;
    s.isLoading = engine_->isSending();
    s.allowNewTopic = r.allowNewTopic(ChatReader::Screen);
    s.rolePlayEnabled = r.rolePlayEnabled();
    s.messagesEmpty = messages.empty();
    s.messageCount = int(messages.size());
    s.isRequesting = engine_->isRequesting();
    s.isGeneratingSuggestions = engine_->isGeneratingSuggestions();
    s.hasVisionModel = hasVisionModel();
    s.conciseInputMode = jsonBool(record, "concise_input_mode", false);

    ChatInputBox::Callbacks c;
    // A title starts the topic directly; without one the engine's confirming variant is used.
    c.onNewTopic = [this](std::optional<QString> title) {
        if (title) AppErrorHandler::spawn(engine_->startNewTopic(std::nullopt, title));
        else AppErrorHandler::spawn(engine_->confirmAndStartNewTopic());
    };
    // The callback is set only when the rules allow regenerating for the current messages. Because
    // the set is new each time, an offer made earlier disappears once the messages no longer
    // permit it.
    if (InputBarRules::offersRegenerate(messages)) c.onRegenerate = [this] { AppErrorHandler::spawn(engine_->regenerate()); };
    c.onGenerateSuggestions = [this] { AppErrorHandler::spawn(engine_->generateSuggestedReplies()); };
    c.onSend = [this] { AppErrorHandler::spawn(engine_->sendMessage()); };
    c.onSelectSuggestion = [this](const QString& text, bool focus) { engine_->selectSuggestedReply(text, focus); };
    c.onTextChanged = [this](const QString& text) { engine_->setInputText(text); };
    c.onSelectImages = [this] { AppErrorHandler::spawn(engine_->selectImages()); };
    c.onRemoveImage = [this](int i) { engine_->removeImage(i); };
    input_->setCallbacks(c);
    input_->setState(s, engine_->showSuggestions(), engine_->suggestedReplies(), engine_->pendingImages());
}

// All three conditions are needed: the switch is on, the fields are a JSON object, and it has at
// least one entry. relayout() reserves the strip by the same test, so an empty status takes no
// height.
bool ChatDetailPage::statusBarShown() const
{
    return engine_->showStatusBar() && engine_->statusBarFields().is_object() && !engine_->statusBarFields().empty();
}

void ChatDetailPage::refreshStatusBar()
{
    const bool shown = statusBarShown();
    status_->setFields(shown ? engine_->statusBarFields() : Json::object());
    status_->setStripOpacity(0.8);
    // The last message keeps clear of the list's fading edge (a row in it, such as the topics
    // button of an empty chat, is drawn too faint to read); the bar has a strip of its own.
    list_->view()->setBottomInset(kBottomFade);
    relayout();
}

void ChatDetailPage::refreshGreetings()
{
    greetings_->setGreetings(engine_->alternateGreetings(), engine_->showGreetings());
}

// Works out the standing video (falling back to idle_video), the talking video and the event
// picture. A view is rebuilt only when its source differs from the stored one, so refreshing the
// record for another reason does not restart a playing video.
void ChatDetailPage::refreshBackground()
{
    const Json role = objectAt(chatRecord(), "role");
    QString standing = jsonString(role, "standing_video");
    if (standing.isEmpty()) standing = jsonString(role, "idle_video");
    const QString talking = jsonString(role, "talking_video");
    const double opacity = jsonDouble(chatRecord(), "background_opacity", 1.0);
    const QString fallback = jsonString(role, "background");
    if (videoFactory()) {
        if (standing != standingSource_) {
            standingVideo_ = standing.isEmpty() ? nullptr : videoFactory()(standing, fallback, opacity, this);
            if (standingVideo_) {
                // A new child widget would lie above its older siblings and cover the messages, so
                // it is sent to the back at once.
                standingVideo_->widget()->lower();
                standingVideo_->play();
            }
        }
        if (talking != talkingSource_) {
            talkingVideo_ = talking.isEmpty() ? nullptr : videoFactory()(talking, fallback, opacity, this);
            if (talkingVideo_) talkingVideo_->widget()->lower();
        }
    }
    // The sources are remembered even when no factory exists or it returned null.
    // backgroundLayers() then still names the video layer, and paintEvent() draws the role's
    // picture in its place.
    standingSource_ = standing;
    talkingSource_ = talking;
    const std::optional<Json> event = engine_->activeEvent();
    const QString eventPicture = event ? jsonString(*event, "backgroundImage") : QString();
    eventLayer_->setSource(eventPicture);
    eventLayer_->picture()->setOpacity(std::clamp(opacity, 0.0, 1.0));
    // Child widgets cover what the page itself paints. Over a video view the event picture
    // therefore needs its own widget; without one, paintEvent() draws it and the widget stays
    // hidden.
    eventLayer_->setVisible(!eventPicture.isEmpty() && (standingVideo_ || talkingVideo_));
    relayout();
    update();
}

bool ChatDetailPage::isTalking() const { return videos_->talking(); }

// With no picture or video behind the messages, the list paints the page's colour itself and
// the fade blends into it; over a picture it stays see-through.
void ChatDetailPage::updateListBackdrop() { updateListBackdrop(backgroundLayers().isEmpty()); }

// An invalid QColor stands for see-through. View and fade effect get the same colour, as the faded
// edges would otherwise blend towards something other than what lies behind the list.
void ChatDetailPage::updateListBackdrop(bool plain)
{
    const QColor ground = plain ? AppTheme::color(AppTheme::scheme().surface) : QColor();
    list_->view()->setBackdrop(ground);
    static_cast<EdgeFadeEffect*>(list_->graphicsEffect())->setUnderColor(ground);
}

// Lists the layers from back to front; paintEvent() draws them in this order. A role video of
// either kind rules out the role picture as a layer, while an event picture always comes last, on
// top. For a role with only a background and an active event with a picture, the result is role
// picture, then event picture. The strings are matched literally in paintEvent().
QStringList ChatDetailPage::backgroundLayers() const
{
    QStringList layers;
    const Json& role = objectAt(chatRecord(), "role");
    const bool hasStanding = !standingSource_.isEmpty();
    const bool hasTalking = !talkingSource_.isEmpty();
    if (hasStanding && !isTalking()) layers << QStringLiteral("standing video");
    if (hasTalking && isTalking()) layers << QStringLiteral("talking video");
    if (!jsonString(role, "background").isEmpty() && !hasStanding && !hasTalking) layers << QStringLiteral("role picture");
    const std::optional<Json> event = engine_->activeEvent();
    if (event && !jsonString(*event, "backgroundImage").isEmpty()) layers << QStringLiteral("event picture");
    return layers;
}

// Returns a picture at once or a null pixmap, never waiting, because it is called while painting.
// Results are kept per source, null ones included, so a missing file or failed download is not
// tried again on each repaint. A download still under way is not kept: its arrival triggers a
// repaint that asks again.
QPixmap ChatDetailPage::picture(const QString& source)
{
    if (source.isEmpty()) return {};
    if (auto it = pictures_.constFind(source); it != pictures_.constEnd()) return *it;
    QPixmap pm;
    const QUrl url(source);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        RemoteImageCache& cache = RemoteImageCache::instance();
        switch (cache.state(source)) {
        case RemoteImageCache::State::ready: pm = QPixmap::fromImage(cache.image(source)); break;
        case RemoteImageCache::State::failed: break;
        default: {
            // One connection for every picture this page waits for (a lambda cannot be a
            // unique connection: Qt refuses it and the picture would never be drawn).
            if (!watchingDownloads_) {
                watchingDownloads_ = true;
                connect(&cache, &RemoteImageCache::finished, this, [this](const QString& url) {
                    // The cache is shared, so downloads asked for elsewhere also end up here; only
                    // those this page waits for cause a repaint. Failed ones do too if the cache
                    // reports them, and the next call then stores the null result.
                    if (!awaitedPictures_.remove(url)) return;
                    pictures_.remove(url);
                    update();
                });
            }
            awaitedPictures_.insert(source);
            // The source is marked as awaited before the fetch, so that a finish reported during
            // the call itself is not taken for someone else's.
            cache.fetch(source);
            return {};
        }
        }
    } else {
        // A missing file shows the layers below.
        pm.load(PathUtils::getAbsolutePath(source));
    }
    pictures_.insert(source, pm);
    return pm;
}

void ChatDetailPage::paintEvent(QPaintEvent*)
{
    const QStringList layers = backgroundLayers();
    // The theme's colour may have changed since.
    updateListBackdrop(layers.isEmpty());
    QPainter p(this);
    p.fillRect(rect(), AppTheme::color(AppTheme::scheme().surface));
    const Json& role = objectAt(chatRecord(), "role");
    const double opacity = std::clamp(jsonDouble(chatRecord(), "background_opacity", 1.0), 0.0, 1.0);
    // Scales a picture to fill the page, keeping its proportions, and centres it so the excess is
    // cut off evenly. A 1000x500 picture on a 400x800 page is scaled by 1.6 to 1600x800 and starts
    // at x = (400 - 1600) / 2 = -600, y = 0. A null picture leaves the layers below as they are.
    auto cover = [&](const QPixmap& pm) {
        if (pm.isNull()) return;
        const QSizeF s = QSizeF(pm.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
        p.setOpacity(opacity);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(target, pm, QRectF(pm.rect()));
        p.setOpacity(1.0);
    };
    for (const QString& layer : layers) {
        if (layer == QLatin1String("role picture")) cover(picture(jsonString(role, "background")));
        else if (layer == QLatin1String("event picture")) {
            // When the event layer's own widget is visible it shows the picture already; painting
            // it too would apply the translucent picture twice. The event is known to exist, since
            // backgroundLayers() names this layer only for an active event with a picture.
            if (!eventLayer_->isVisible()) cover(picture(jsonString(*engine_->activeEvent(), "backgroundImage")));
        }
        else {
            // A video without a view of its own shows its fallback picture.
            const bool talking = layer == QLatin1String("talking video");
            ChatVideoView* view = talking ? talkingVideo_.get() : standingVideo_.get();
            if (!view) cover(picture(jsonString(role, "background")));
        }
    }
}

// Places everything by hand, from the bottom bars' wanted heights upwards. With h = 800, an input
// bar of 60, no other bars and a display ratio of 70, avail is 740, the blank part 740 * 30 / 100
// = 222 and the list 518 high; the input bar starts at 740. The app bar is not subtracted: it lies
// over the top of this area.
void ChatDetailPage::relayout()
{
    const int w = width();
    const int h = height();
    // Before the page has a size there is nothing to divide; resizeEvent() calls again once it has
    // one.
    if (w <= 0 || h <= 0) return;
    appBar_->setGeometry(0, 0, w, ChatAppBar::kHeight);
    appBar_->raise();
    const int inputH = input_->sizeHint().height();
    const int barH = pinnedBar_ ? pinnedBar_->sizeHint().height() : 0;
    const int greetH = greetings_->currentHeight();
    const int avail = std::max(0, h - inputH - barH - greetH);
    const int ratio = std::clamp(int(engine_->chatDisplayRatio()), 0, 100);
    // The share of the height above the messages that is left free to show the background. A ratio
    // of 100 hides the blank widget, and a ratio of 0 gives it all of avail.
    blankHeight_ = ratio < 100 ? avail * (100 - ratio) / 100 : 0;
    blank_->setGeometry(0, 0, w, blankHeight_);
    blank_->setVisible(blankHeight_ > 0);
    // The status pill gets a strip of its own below the messages: scrolled text never runs
    // under it.
    const int statusH = statusBarShown() ? kStatusStrip : 0;
    messageArea_ = QRect(0, blankHeight_, w, std::max(0, avail - blankHeight_ - statusH));
    list_->setGeometry(messageArea_);
    // The list fades out over its top 50 and bottom kBottomFade pixels.
    const int mh = std::max(1, messageArea_.height());
    const int topFade = std::min(50, mh);
    const int bottomFade = std::min(int(kBottomFade), mh - topFade);
    static_cast<EdgeFadeEffect*>(list_->graphicsEffect())->setEdges(topFade, bottomFade);
    list_->view()->setOverdrawnEdges(topFade, bottomFade);
    updateListBackdrop();
    if (statusBarShown()) {
        const int sh = status_->sizeHint().height();
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. The pill is centred
        // in the strip reserved for it.
        status_->setGeometry(0, messageArea_.bottom() + 1 + (statusH - sh) / 2, w, sh);
        status_->raise();
    }
    int y = messageArea_.bottom() + 1 + statusH;
    greetings_->setGeometry(0, y, w, greetH);
    y += greetH;
    if (pinnedBar_) {
        pinnedBar_->setGeometry(0, y, w, barH);
        y += barH;
    }
    // The input bar takes whatever height is left, so the column always ends at the page's lower
    // edge.
    input_->setGeometry(0, y, w, h - y);
    // Each lower() puts its widget beneath all the others, so the last one lowered lies deepest.
    // The event layer goes first and thus ends up above the videos; swapping the steps would hide
    // it behind them.
    eventLayer_->setGeometry(rect());
    eventLayer_->lower();
    for (ChatVideoView* v : {standingVideo_.get(), talkingVideo_.get()}) {
        if (!v) continue;
        v->widget()->setGeometry(rect());
        // Only the view for the current state is shown: the talking one while talking, otherwise
        // the standing one.
        v->widget()->setVisible(v == (isTalking() ? talkingVideo_.get() : standingVideo_.get()));
        v->widget()->lower();
    }
}

void ChatDetailPage::resizeEvent(QResizeEvent*) { relayout(); }

bool ChatDetailPage::eventFilter(QObject* o, QEvent* e)
{
    if (e->type() == QEvent::LayoutRequest && (o == input_ || o == greetings_ || o == pinnedBar_)) {
        // The filter runs before the widget has handled its own request, so its size hint may not
        // be final yet. The layout is put off until the event loop comes round again.
        QTimer::singleShot(0, this, [self = QPointer<ChatDetailPage>(this)] { if (self) self->relayout(); });
    }
    // Presses are only observed here and still go on to their widget, so scrolling and taps on
    // messages keep working.
    if (e->type() == QEvent::MouseButtonPress && (o == blank_ || o == list_->view()->viewport())) handleBlankTap();
    return QWidget::eventFilter(o, e);
}

bool ChatDetailPage::event(QEvent* e)
{
    // The greeting panel, the input bar or the pinned bar changed their size.
    if (e->type() == QEvent::LayoutRequest) relayout();
    return QWidget::event(e);
}

void ChatDetailPage::mousePressEvent(QMouseEvent* e)
{
    handleBlankTap();
    QWidget::mousePressEvent(e);
}

void ChatDetailPage::handleBlankTap()
{
    // Takes the caret out of the input field. One press can arrive both through the filter and
    // through mousePressEvent(); the focus test turns the second call into a no-op.
    if (input_->field()->hasFocus()) input_->field()->clearFocus();
}

// ---- leaving --------------------------------------------------------------------------

QCoro::Task<bool> ChatDetailPage::canLeave()
{
    // A running request refuses to let the page go, whatever was pressed before. Otherwise leaving
    // takes two attempts: the first sets the flag, shows the hint and answers false, and a second
    // one within the timer's 10 seconds answers true.
    if (engine_->isRequesting()) {
        ToastUtils::showWarning(tx("Processing request, please wait for completion before exiting", "正在处理请求，请等待完成后再退出"));
        co_return false;
    }
    if (popAttempted_) co_return true;
    setPopAttempt();
    ToastUtils::showInfo(tx("Press again to exit chat", "再按一次退出聊天"));
    ToastUtils::endWith(this);
    co_return false;
}

void ChatDetailPage::setPopAttempt()
{
    popAttempted_ = true;
    // Starting a timer that already runs restarts it, so the full interval counts from the latest
    // attempt.
    popTimer_->start();
}

void ChatDetailPage::resetPopAttempt() { popAttempted_ = false; }

// ---- speaking -------------------------------------------------------------------------

QCoro::Task<void> ChatDetailPage::speak(Json message)
{
    // Not a coroutine itself: it passes on the engine's task, and the message is moved in, so
    // nothing refers to the caller's copy afterwards.
    return engine_->readAloud(std::move(message));
}

QString ChatDetailPage::speakingText() const { return engine_->speakingText(); }

// ---- the switches stored in the record ---------------------------------------------------

void ChatDetailPage::togglePin(const QString& id)
{
    Json list = Json::array();
    // Starts from the pins as shown. The first toggle in a chat without stored pins therefore
    // writes the defaults with that one change applied, and later changes to the defaults no
    // longer affect this chat.
    for (const QString& p : ChatActions::togglePin(pinnedButtons(), id)) list.push_back(ss(p));
    engine_->setRecordSwitch(ChatRecord::kPinnedButtons, std::move(list));
}

void ChatDetailPage::toggleTopIcons()
{
    const bool value = !showTopIcons();
    // The message appears only if the engine accepted the change. The new value is worked out
    // beforehand, as the record may already hold it by then.
    if (engine_->setRecordSwitch(ChatRecord::kShowTopIcons, value))
        ToastUtils::showInfo(value ? tx("Top Icons is On", "顶部图标已开启") : tx("Top Icons is Off", "顶部图标已关闭"));
}

void ChatDetailPage::toggleAutoSpeech()
{
    const bool value = !autoSpeechEnabled();
    if (engine_->setRecordSwitch(ChatRecord::kAutoSpeechEnabled, value))
        ToastUtils::showInfo(value ? tx("Auto Speech is On", "自动语音播放已开启") : tx("Auto Speech is Off", "自动语音播放已关闭"));
}

// ---- actions and side pages --------------------------------------------------------------

void ChatDetailPage::runAction(const QString& id)
{
    // Maps the ids of the app bar's buttons to their actions. Actions that wait for something are
    // spawned, the others run directly. An unknown id does nothing.
    if (id == ChatActions::kToggleIcons) toggleTopIcons();
    else if (id == QLatin1String("management")) AppErrorHandler::spawn(openChatManagement());
    else if (id == QLatin1String("newtopic")) AppErrorHandler::spawn(engine_->confirmAndStartNewTopic());
    else if (id == QLatin1String("search")) openSearchPage();
    else if (id == QLatin1String("prompts")) AppErrorHandler::spawn(openInjectedPromptsManager());
    else if (id == QLatin1String("eventbook")) AppErrorHandler::spawn(openEventBookSettings());
    else if (id == QLatin1String("autospeech")) toggleAutoSpeech();
    else if (id == QLatin1String("share")) openScreenshotPreview();
    else if (id == QLatin1String("feedback")) AppErrorHandler::spawn(showFeedbackDialog());
    else if (id == QLatin1String("livepage")) AppErrorHandler::spawn(LivePagePickerDialog::open(this, engine_));
    else if (id == QLatin1String("memory") || id == QLatin1String("voice")
             || id == QLatin1String("debug") || id == QLatin1String("tool_test"))
        AppErrorHandler::spawn([](QPointer<ChatDetailPage> self, QString id) -> QCoro::Task<void> {
            if (!self) co_return;
            auto shown = self->pushSidePage(id);
            co_await std::move(shown);
        }(this, id));
}

const QStringList& ChatDetailPage::sidePageIds()
{
    static const QStringList ids{"management", "topics", "search", "share", "prompts", "eventbook", "memory", "voice", "debug", "tool_test"};
    return ids;
}

// A registered builder goes first and may return null to decline. Then comes the built-in tool
// test page; for any other id the failure is logged and null returned. The page is newly made and
// not yet shown, so the caller must place it.
QWidget* ChatDetailPage::sidePage(const QString& id)
{
    if (auto it = sidePages().constFind(id); it != sidePages().constEnd() && *it)
        if (QWidget* w = (*it)(*this)) return w;
    if (id == QLatin1String("tool_test")) return new ToolTestPage(chatId(), objectAt(chatRecord(), "api"));
    qCritical().noquote() << "Chat screen - no page is given for the side page" << id;
    return nullptr;
}

// Completes with the side page's result, or with an empty value if there is no navigator or no
// page. The id is a reference that may belong to a temporary of the caller, so it may be read only
// before the first co_await.
QCoro::Task<QVariant> ChatDetailPage::pushSidePage(const QString& id)
{
    QPointer<ChatDetailPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return QVariant();
    QWidget* page = sidePage(id);
    if (!page) co_return QVariant();
    // Sent before the push, so listeners get the page before it is on screen.
    Q_EMIT sidePageOpened(id, page);
    auto shown = nav->push(page);
    const QVariant result = co_await std::move(shown);
    co_return result;
}

QCoro::Task<void> ChatDetailPage::openChatManagement(QString id)
{
    QPointer<ChatDetailPage> self(this);
    auto shown = pushSidePage(id);
    const QVariant result = co_await std::move(shown);
    // The chat page may have been destroyed while the side page was open, so members are reached
    // only through self from here on.
    if (!self) co_return;
    // An archived topic was reloaded into the conversation: show its messages.
    if (result.typeId() == QMetaType::Bool && result.toBool()) MessageManager::obtain(self->chatId())->refreshMessages();
}

// The engine takes the edited record first, so that the services and the reloaded messages are
// both based on it. initServices() is spawned, not awaited: the refresh does not wait for it to
// finish.
void ChatDetailPage::adoptEditedRecord(const Json& edited)
{
    engine_->adoptEditedRecord(edited);
    AppErrorHandler::spawn(engine_->initServices());
    MessageManager::obtain(chatId())->refreshMessages();
}

void ChatDetailPage::openSearchPage()
{
    auto shown = pushSidePage(QStringLiteral("search"));
    // Wraps the task with its value in one without, dropping the side page's result while errors
    // still reach the handler. The task is a parameter, not a capture, so that it lives in the
    // coroutine's frame.
    AppErrorHandler::spawn([](QCoro::Task<QVariant> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(shown)));
}

void ChatDetailPage::openScreenshotPreview()
{
    // Checked against the engine's full message list before any page is built.
    if (engine_->messages().empty()) {
        ToastUtils::showWarning(tx("Chat is empty, cannot screenshot", "聊天为空，无法截图"));
        return;
    }
    auto shown = pushSidePage(QStringLiteral("share"));
    AppErrorHandler::spawn([](QCoro::Task<QVariant> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(shown)));
}

QStringList ChatDetailPage::enabledPromptIds() const { return ChatRecord(chatRecord()).enabledPromptIds(); }

void ChatDetailPage::setEnabledPromptIds(const QStringList& ids) { engine_->setEnabledPromptIds(ids); }

QCoro::Task<void> ChatDetailPage::openInjectedPromptsManager()
{
    auto shown = pushSidePage(QStringLiteral("prompts"));
    co_await std::move(shown);
}

QCoro::Task<void> ChatDetailPage::openEventBookSettings()
{
    QPointer<ChatDetailPage> self(this);
    auto shown = pushSidePage(QStringLiteral("eventbook"));
    co_await std::move(shown);
    if (!self) co_return;
    // The binding page wrote the chat's event data.
    self->engine_->reloadStoredRecord();
}

// ---- feedback ---------------------------------------------------------------------------

QCoro::Task<void> ChatDetailPage::showFeedbackDialog()
{
    QPointer<ChatDetailPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    const QString version = Platform::package().version();
    const QString build = Platform::package().buildNumber();
    // A copy, not a reference: the record can be replaced while the dialog is open, and the mail
    // is composed only after it closes.
    const Json role = objectAt(chatRecord(), "role");
    const QString name = FeedbackMail::shownRoleName(jsonString(role, "name"));
    const QString roleId = jsonString(role, "id");

    auto* d = new PopupDialog(FeedbackMail::title(name), true);
    d->addText(FeedbackMail::question(name));
    auto* typeLabel = new QLabel(tx("Feedback type", "反馈类型"), d->card());
    d->body()->addWidget(typeLabel);
    auto* type = new QComboBox(d->card());
    type->setObjectName(QStringLiteral("feedbackType"));
    type->addItems(FeedbackMail::types());
    d->body()->addWidget(type);
    auto* textLabel = new QLabel(tx("Feedback content", "反馈内容"), d->card());
    d->body()->addWidget(textLabel);
    auto* text = new QPlainTextEdit(d->card());
    text->setObjectName(QStringLiteral("feedbackText"));
    text->setPlaceholderText(tx("Please describe the specific problem you encountered in this conversation",
                                "请描述您在此对话中遇到的具体问题"));
    ChatPopups::fitLines(text, 5);
    d->body()->addWidget(text);
    d->addButton(tx("Cancel", "取消"), QVariant());
    d->addButton(tx("Submit feedback", "提交反馈"), QStringLiteral("submit"), PopupDialog::ButtonStyle::filled);
    // Held by shared pointer because it is filled by the dialog's handler and read after the wait,
    // when the dialog and its fields may be gone. The handler copies type and text at the moment
    // of closing, whichever button was used.
    auto chosen = std::make_shared<std::pair<QString, QString>>();
    connect(d, &PopupDialog::closed, d, [type, text, chosen](const QVariant&) {
        *chosen = {type->currentText(), text->toPlainText()};
    });
    auto shown = nav->showPopup(d);
    const QString v = (co_await std::move(shown)).toString();
    // Cancel carries an empty value, which becomes an empty string and ends here like any other
    // way of closing the dialog without submitting.
    if (!self || v != QLatin1String("submit")) co_return;
    FeedbackMail::Input in;
    // The mail gets the name as stored in the role, while the dialog's texts use the form from
    // shownRoleName().
    in.roleName = jsonString(role, "name");
    in.roleId = roleId;
    in.type = chosen->first;
    in.text = chosen->second;
    in.osVersion = QSysInfo::prettyProductName();
    in.appVersion = version;
    in.buildNumber = build;
    in.address = QStringLiteral(KIVEL_SUPPORT_EMAIL);
    launch(FeedbackMail::compose(in).link, QPointer<QWidget>(self.data()));
}

// Opens the link with the system's handler. The screen decides only whether a failure is shown:
// the link is tried even when the screen is already gone. A refusal by canOpen(), a failed open()
// and an exception all end in a message, the last with its error text.
void ChatDetailPage::launch(const QString& link, QPointer<QWidget> screen)
{
    const QUrl url(link, QUrl::TolerantMode);
    try {
        UrlOpener& opener = Platform::urls();
        if (!opener.canOpen(url) || !opener.open(url)) {
            if (screen) ToastUtils::showError(tx("Failed to open email client", "无法打开邮件客户端"));
        }
    } catch (const std::exception& e) {
        if (screen) ToastUtils::showError(tx("Failed to open email client: ", "无法打开邮件客户端: ") + errorText(e));
    }
}
