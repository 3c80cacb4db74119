/*
 * Runs one open chat: it holds the chat's record and the first page of its messages, makes the
 * model services and tells the screen of changes through signals. The constructor fills the
 * service slots, splits the messages off the record and listens to the message manager; start()
 * then refreshes the stored copies and begins initServices(), which ends with ready(). Record
 * edits are mostly made on a copy that goes to ChatMetaManager, after which the open record takes
 * over the listed keys or the whole copy. Coroutines hold a QPointer to the engine and test it
 * after a wait before touching members. close() and the destructor meet in releaseResources(),
 * with d->closed keeping the release from running twice.
 */
#include "core/chat/ChatEngineImpl.h"

#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatErrorHints.h"
#include "core/cloud/ChatCloudSync.h"
#include "core/chat/CustomPrompts.h"
#include "core/moments/MomentsChatSource.h"
#include "core/chat/ChatRecord.h"
#include "core/chat/PromptTemplates.h"
#include "core/chat/StatusBarExtractor.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/livepage/LivePageManager.h"
#include "core/prompt/RegexProcessor.h"
#include "core/roles/RoleConfig.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/PathUtils.h"
#include "core/store/TimeStamp.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QTimer>

namespace {
// Open engines by chat id. The entries are QPointers, so one whose engine was destroyed reads as
// null; code that walks the map has to test for that.
QHash<QString, QPointer<ChatEngine>>& registry()
{
    static QHash<QString, QPointer<ChatEngine>> r;
    return r;
}
// The unreadable regex rules the user was told of (chat id, line break, rule), so each is told
// once per run.
QSet<QString>& toldSkippedRules()
{
    static QSet<QString> told;
    return told;
}
// This constant exists for its side effect: its initialiser registers the reset function, and the
// comma expression then yields true whatever add() returns.
const bool registered = (TestReset::add([] {
    registry().clear();
    toldSkippedRules().clear();
}), true);

// Speech, videos, toasts and the rest answer "nothing" unless the screen gives its own.
template<typename T>
void orDefault(std::shared_ptr<T>& slot)
{
    // A slot that is already filled is kept. T must be default-constructible and not abstract,
    // since it serves as its own do-nothing implementation.
    if (!slot) slot = std::make_shared<T>();
}

// Greetings from a role's `alternate_greetings`: a list, or a text cut at "|||" (else at
// line breaks); blank pieces dropped, kept ones untrimmed.
QStringList greetingsOf(const Json& role)
{
    QStringList out;
    if (!role.is_object() || !role.contains("alternate_greetings")) return out;
    const Json& g = role["alternate_greetings"];
    if (g.is_array()) {
        for (const Json& e : g) {
            const QString t = jsonToString(e);
            if (!t.trimmed().isEmpty()) out << t;
        }
    } else if (g.is_string()) {
        const QString text = qs(g.get<std::string>());
        // One "|||" anywhere turns line breaks into ordinary text: "Hi\nthere|||Bye" gives two
        // greetings, the first with two lines, while "Hi\nthere" without the mark gives "Hi" and
        // "there".
        const QStringList pieces = text.contains(QLatin1String("|||")) ? text.split(QStringLiteral("|||")) : text.split(QLatin1Char('\n'));
        for (const QString& p : pieces)
            if (!p.trimmed().isEmpty()) out << p;
    }
    return out;
}

QString normalizedPicture(const QString& value)
{
    if (value.startsWith(QLatin1String("rel://"))) {
        const QString abs = PathUtils::getAbsolutePath(value);
        if (abs.startsWith(QLatin1String("/"))) return QStringLiteral("file://") + abs;
        return abs;
    }
    if (value.startsWith(QLatin1Char('/'))) return QStringLiteral("file://") + value;
    return value;
}
}

namespace chatengine {
// An empty name gives a localised word, so fillNames() has no empty string to put in for the role;
// userName() does the same for the persona.
QString roleName(const Json& record)
{
    const QString n = jsonString(ChatRecord(record).role(), "name");
    return n.isEmpty() ? tx("Assistant", "助手") : n;
}

QString userName(const Json& record)
{
    const QString n = jsonString(ChatRecord(record).mask(), "name");
    return n.isEmpty() ? tx("User", "用户") : n;
}

// Names are taken from the record passed in at each call, so a renamed role or persona shows up
// the next time a text is filled.
QString fillNames(const QString& text, const Json& record)
{
    return PromptTemplates::evalWithTime(text, {{QStringLiteral("char"), roleName(record)}, {QStringLiteral("user"), userName(record)}});
}

// Matches by case-sensitive substring, so a longer error text that merely contains one of the
// three pieces is ignored too.
bool isIgnoredStreamError(const QString& text)
{
    return text.contains(QLatin1String("No element")) || text.contains(QLatin1String("type 'Null' is not a subtype of type 'num'"))
        || text.contains(QLatin1String("{role: model}"));
}

// Falls back from the summary model to the chat model and then to a fixed name, so the result is
// not empty even for a blank configuration.
QString summaryModel(const ApiConfig& api)
{
    QString m = ApiConfigs::text(api, "summaryModel");
    if (m.isEmpty()) m = ApiConfigs::text(api, "chatModel");
    return m.isEmpty() ? QStringLiteral("gpt-4o-mini") : m;
}

// Prepares the model and, if the configuration has one, the system prompt; no user message is in
// it yet. Names are filled in for role-play only, otherwise the prompt goes out exactly as
// written, placeholders included.
AIChatRequest summaryRequest(const ApiConfig& api, bool rolePlay, const Json& record)
{
    AIChatRequest request;
    request.model = summaryModel(api);
    const QString apiPrompt = ApiConfigs::text(api, "apiSystemPrompt");
    if (!apiPrompt.isEmpty())
        request.messages.push_back(AIMessage{AIMessageRole::system, rolePlay ? fillNames(apiPrompt, record) : apiPrompt, std::nullopt});
    return request;
}
}

// The content is trimmed before the comparison, so white space around the marker does not matter;
// a message that merely contains the marker among other text is not one.
bool ChatEngine::isContinueMarker(const Json& message)
{
    return message.is_object() && jsonString(message, "content").trimmed() == QLatin1String(kContinueMarker);
}

// Builds a new list in the same order and leaves the given one alone; anything but an array gives
// an empty array.
Json ChatEngine::filterContinueMessages(const Json& messages)
{
    Json out = Json::array();
    if (!messages.is_array()) return out;
    for (const Json& m : messages)
        if (!isContinueMarker(m)) out.push_back(m);
    return out;
}

ChatEngine::ChatEngine(Json chatRecord, ChatEngineServices services, QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->services = std::move(services);
    chatRecord_ = chatRecord.is_object() ? std::move(chatRecord) : Json::object();
    const ChatRecord record(chatRecord_);
    pinnedButtons_ = ChatRecord::defaultPinnedButtons();
    // A manager handed in belongs to the caller. One obtained here is noted in releaseManager, so
    // that releaseResources() gives back exactly what this engine took.
    if (!d->services.messages) {
        d->services.messages = MessageManager::obtain(record.id());
        d->releaseManager = true;
    }
    orDefault(d->services.ai);
    orDefault(d->services.toasts);
    orDefault(d->services.dialogs);
    orDefault(d->services.pictures);
    orDefault(d->services.speech);
    orDefault(d->services.videos);
    orDefault(d->services.livePages);
    if (!d->services.moments) d->services.moments = std::make_shared<MomentsChatSource>();
    orDefault(d->services.memory);
    orDefault(d->services.embeddings);

    showStatusBar_ = record.showStatusBar();
    chatDisplayRatio_ = record.chatDisplayRatio();
    autoSpeechEnabled_ = record.autoSpeechEnabled();
    showTopIcons_ = record.showTopIcons();
    alternateGreetings_ = greetingsOf(record.role());
    // The opening record may carry every message of the chat; the engine keeps them as its
    // first page only, never inside the record it copies around.
    messages_ = record.messages();
    chatRecord_.erase(ChatRecord::kMessages);
    for (const QString& slug : record.livepagePinnedSlugs())
        if (!slug.trimmed().isEmpty() && !pinnedLivePageSlugs_.contains(slug)) pinnedLivePageSlugs_ << slug;
    if (record.persistentMemoryEnabled()) d->messages().setPersistentMemoryEnabled();

    // The manager can outlive this engine, so the callback holds a guarded pointer and does
    // nothing once the engine is gone.
    QPointer<ChatEngine> self(this);
    d->messages().setOnMessagesChanged([self](const Json& list) {
        if (!self) return;
        Json shown = Json::array();
        for (const Json& m : list)
            if (!self->hiddenIds_.contains(jsonString(m, "id"))) shown.push_back(m);
        // The shown list is replaced as a whole by the manager's list minus the hidden ids, so a
        // change made to messages_ alone is lost with the next notification.
        self->messages_ = std::move(shown);
        // Messages written while the chat is open can push older ones off the first page, and
        // a new topic leaves none: the list's "load more" entry follows either way.
        const bool hadMore = self->hasMoreMessages_;
        self->hasMoreMessages_ = self->d->messages().hasMore();
        self->statusBarFields_ = StatusBarExtractor::extractFromMessages(filterContinueMessages(self->messages_));
        Q_EMIT self->messagesChanged();
        Q_EMIT self->statusBarFieldsChanged();
        if (hadMore != self->hasMoreMessages_) Q_EMIT self->pagingChanged();
        self->checkGreetings();
    });

    // Rules that cannot be read are just collected here; start() tells the user about them.
    const RegexProcessor regex = RegexProcessor::fromChat(record.api(), record.role());
    regexEnabled_ = regex.isEnabled();
    regexRules_ = regex.rules();
    skippedRegexRules_ = regex.skippedRules();

    // A chat without an id is left out, as such chats would share one entry. A second engine for
    // the same chat takes the entry over, which is why releaseResources() checks the entry before
    // removing it.
    if (!record.id().isEmpty()) registry().insert(record.id(), this);
}

// Covers an engine destroyed without close(). The services are released, but the draft is not
// stored and empty replies are not removed on this path.
ChatEngine::~ChatEngine()
{
    if (!d->closed) releaseResources();
}

ChatEngine* ChatEngine::find(const QString& chatId)
{
    // An unknown id yields a null QPointer and so a null result, the same as for an engine that
    // has been destroyed.
    return registry().value(chatId);
}

bool ChatEngine::anyRequesting()
{
    for (const auto& e : std::as_const(registry()))
        if (e && e->isRequesting()) return true;
    return false;
}

QString ChatEngine::chatId() const
{
    return jsonString(chatRecord_, "id");
}

Json ChatEngine::visibleMessages() const
{
    return filterContinueMessages(messages_);
}

// Undo needs earlier text to return to: a replacement whose previous reply was empty cannot be
// undone.
bool ChatEngine::canUndoReplacement() const
{
    return d->lastReplacement && !jsonString(*d->lastReplacement, "previousAssistantContent").isEmpty();
}

Json ChatEngine::lastContextMessages()
{
    return ChatContextBuilder::lastContext();
}

void ChatEngine::start()
{
    // Further calls do nothing, so the model services are not made twice and the sync is not
    // started twice by a screen that calls this again.
    if (d->started) return;
    d->started = true;
    const QString id = chatId();
    QStringList untold;
    // The key joins chat id and rule, so the same broken rule is told once in each chat that has
    // it. The untold ones are gathered first and shown in a single warning.
    for (const QString& rule : std::as_const(skippedRegexRules_))
        if (!toldSkippedRules().contains(id + QLatin1Char('\n') + rule)) untold << rule;
    if (!untold.isEmpty()) {
        for (const QString& rule : std::as_const(untold)) toldSkippedRules().insert(id + QLatin1Char('\n') + rule);
        d->services.toasts->showWarning(tx("A regex rule that cannot be read is skipped: ", "无法读取的正则规则已跳过: ")
                                        + untold.join(QStringLiteral(", ")));
    }
    // The archive only decides whether the history entry is shown, so a failed read is logged and
    // the chat opens all the same.
    try {
        hasChatHistories_ = !d->storage.getChatHistories(id).empty();
        Q_EMIT chatHistoriesChanged(hasChatHistories_);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Archived topics could not be read:" << errorText(e);
    }
    d->messages().refreshMessages();
    hasMoreMessages_ = d->messages().hasMore();
    Q_EMIT pagingChanged();
    // Has to come before initServices(), which makes the model services and reads the knowledge
    // settings from the record's configuration and role; in the other order they would be built
    // from the outdated copies.
    resetChatMetaData();
    checkGreetings();
    // A QCoro task starts running at the call. Without agent mode nothing in it is awaited, so
    // ready() is emitted before start() returns and listeners must be connected beforehand.
    auto services = initServices();
    AppErrorHandler::spawn(std::move(services));
    // A chat that syncs itself fetches what the cloud holds newer than its own messages.
    if (chatRecord_.value(ChatRecord::kAutoSyncEnabled, Json(false)) == Json(true))
        AppErrorHandler::spawn(ChatCloudSync::autoDownload(chatRecord_));
}

void ChatEngine::setInputText(const QString& text)
{
    inputText_ = text;
    // Empty text changes only the member and leaves the stored draft alone; it is close() with an
    // empty input that deletes the draft.
    if (text.isEmpty()) return;
    if (showSuggestions_) {
        showSuggestions_ = false;
        Q_EMIT suggestionsChanged();
    }
    d->storage.saveDraftMessage(chatId(), text);
}

void ChatEngine::close(const QString& inputText)
{
    // A second call stops here, before it could overwrite or delete the draft stored by the first.
    if (d->closed) return;
    const QString id = chatId();
    auto speech = d->services.speech;
    auto stop = speech->stop();
    AppErrorHandler::spawn(std::move(stop));
    try {
        d->services.videos->stopAll();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Stopping the background videos failed:" << errorText(e);
    }
    if (!inputText.isEmpty()) d->storage.saveDraftMessage(id, inputText);
    else d->storage.deleteDraftMessage(id);
    // On disk when the chat is closed, not only after the pause.
    d->storage.flushDrafts();
    // Empty replies (a stream that ended without text) go when the chat is left.
    try {
        for (const Json& m : messages_) {
            if (jsonString(m, "role") == QLatin1String("user") || !jsonString(m, "content").isEmpty()) continue;
            const QString mid = jsonString(m, "id");
            if (!mid.isEmpty()) d->messages().deleteMessage(mid);
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Removing empty replies failed:" << errorText(e);
    }
    // Comes after the steps that use the message manager, because the manager may be handed back
    // in here.
    releaseResources();
    setRequesting(false);
}

void ChatEngine::releaseResources()
{
    // Tells the destructor that the release has been done, so it does not repeat it after close().
    d->closed = true;
    // Each service has its own try block, so one that fails to dispose does not keep the others
    // from being released; the slot is emptied either way.
    for (auto* service : {&d->aiService, &d->summaryService, &d->visionService}) {
        try {
            if (*service) (*service)->dispose();
        } catch (const std::exception& e) {
            qWarning().noquote() << "Releasing a model service failed:" << errorText(e);
        }
        service->reset();
    }
    // The manager may go on living for other holders, so the callback is taken off even when the
    // manager is not released here.
    if (d->services.messages) d->messages().setOnMessagesChanged(nullptr);
    if (d->releaseManager) {
        MessageManager::releaseInstance(chatId());
        d->releaseManager = false;
    }
    const QString id = chatId();
    // The entry may by now belong to a newer engine of the same chat, which must stay findable.
    // When called from the destructor the comparison still works, as a QPointer is cleared only
    // later, in QObject's own destructor.
    if (registry().value(id) == this) registry().remove(id);
}

void ChatEngine::setSending(bool sending)
{
    // Signals go out on a real change only, so startRequest() and endRequest() may be called
    // repeatedly without disturbing the listeners.
    if (isSending_ == sending) return;
    isSending_ = sending;
    Q_EMIT sendingChanged(sending);
}

void ChatEngine::setRequesting(bool requesting)
{
    if (isRequesting_ == requesting) return;
    isRequesting_ = requesting;
    Q_EMIT requestingChanged(requesting);
}

void ChatEngine::startRequest()
{
    setSending(true);
    setRequesting(true);
}

void ChatEngine::endRequest()
{
    setSending(false);
    setRequesting(false);
}

void ChatEngine::checkGreetings()
{
    const ChatRecord record(chatRecord_);
    // A chat holding nothing but continue markers counts as empty here. Both the record's present
    // role and alternateGreetings_ must have greetings, so switching to a role without any hides
    // the offer.
    const bool show = record.rolePlayEnabled() && visibleMessages().empty() && !greetingsOf(record.role()).isEmpty()
        && !alternateGreetings_.isEmpty();
    if (show == showGreetings_) return;
    showGreetings_ = show;
    Q_EMIT greetingsChanged();
}

// The global values come from the copies initServices() keeps in Impl, so switching a chat's
// override on or off does not read the storage again. Call this after anything that changes the
// record or those copies.
void ChatEngine::applyLimits()
{
    const ChatRecord record(chatRecord_);
    if (record.overrideGlobalSettings()) {
        maxTokens_ = int(record.conversationMaxTokens(ChatReader::Engine));
        historyCount_ = int(record.conversationHistoryCount(ChatReader::Engine));
    } else {
        maxTokens_ = d->globalMaxTokens;
        historyCount_ = d->globalHistoryCount;
    }
}

QCoro::Task<void> ChatEngine::initServices()
{
    QPointer<ChatEngine> self(this);
    // This raw pointer leads into the engine and is valid only as long as self is, so it may be
    // used after a co_await only once self has been tested.
    Impl* p = d.get();
    p->globalMaxTokens = p->storage.getMaxTokens();
    p->globalHistoryCount = p->storage.getHistoryCount();
    applyLimits();
    p->enableTemperature = p->storage.getEnableTemperature();
    p->temperature = p->storage.getTemperature();
    p->customPrompts = CustomPrompts::load(p->storage);

    const ApiConfig api = ChatRecord(chatRecord_).api();
    const bool agent = ApiConfigs::agentMode(api);
    const bool vision = !ApiConfigs::text(api, "visionModel").isEmpty();
    // New services are gathered in locals and put in place together further down, so the present
    // ones stay usable while agent services are being made.
    std::shared_ptr<AIService> chat, summary, visionService;
    try {
        if (agent) {
            // The tools are made once and shared by the chat and the vision service; the summary
            // service gets none.
            auto makeTools = createChatTools();
            const AgentToolList tools = co_await std::move(makeTools);
            if (!self) co_return;
            auto makeChat = p->services.ai->createAgentChatService(api, tools);
            chat = co_await std::move(makeChat);
            if (!self) co_return;
            auto makeSummary = p->services.ai->createSummaryServiceAsync(api);
            summary = co_await std::move(makeSummary);
            if (!self) co_return;
            if (vision) {
                auto makeVision = p->services.ai->createAgentChatService(ApiConfigs::forVision(api), tools);
                visionService = co_await std::move(makeVision);
                if (!self) co_return;
            }
        } else {
            chat = p->services.ai->createChatService(api);
            summary = p->services.ai->createSummaryService(api);
            if (vision) visionService = p->services.ai->createChatService(ApiConfigs::forVision(api));
        }
    } catch (const std::exception& e) {
        // A send makes the chat service again and reports what fails then.
        qWarning().noquote() << "The chat's model services could not be made:" << ChatErrorHints::scrub(errorText(e), api);
    }
    // Needed besides the tests inside the try block: an exception thrown by an awaited task skips
    // those, and the engine may have gone during that wait.
    if (!self) co_return;
    // The old services go even if making new ones failed. A service that could not be made is null
    // afterwards, so its slot has to be tested before use.
    for (auto* old : {&p->aiService, &p->summaryService, &p->visionService})
        if (*old) (*old)->dispose();
    p->aiService = chat;
    p->summaryService = summary;
    p->visionService = visionService;

    // Read after the waits, because the record may have been replaced while the services were
    // being made.
    const ChatRecord record(chatRecord_);
    p->enabledKnowledgeBooks.clear();
    p->embeddings.reset();
    if (chatRecord_.contains("role") && chatRecord_["role"].is_object()) {
        const Json role = chatRecord_["role"];
        if (role.contains("enabled_knowledge_books")) {
            // A book counts when the role lists it and it is also selected in the storage. Pieces
            // are compared exactly as they stand between the commas.
            const QStringList selected = p->storage.getSelectedKnowledgeBooks();
            for (const QString& piece : jsonString(role, "enabled_knowledge_books").split(QLatin1Char(',')))
                if (!piece.isEmpty() && selected.contains(piece)) p->enabledKnowledgeBooks << piece;
        }
        if (role.contains("similarity_threshold")) {
            bool ok = false;
            // Text that is not a number gives 0.5, whereas a role without the key leaves the
            // present value as it is. The recall count below works alike with whole numbers: "8"
            // gives 8, but "3.5" is not an integer and gives 5.
            const double v = jsonString(role, "similarity_threshold").toDouble(&ok);
            p->similarityThreshold = ok ? v : 0.5;
        }
        if (role.contains("max_recall_count")) {
            bool ok = false;
            const int v = jsonString(role, "max_recall_count").toInt(&ok);
            p->maxRecallCount = ok ? v : 5;
        }
        const QString model = ApiConfigs::text(api, "embeddingModel");
        if (!model.isEmpty()) {
            // Key and address fall back to the chat API's values independently, so a configuration
            // may name just one of them. Without an embedding model, p->embeddings stays null from
            // the reset above.
            QString key = ApiConfigs::text(api, "embeddingApiKey");
            if (key.isEmpty()) key = ApiConfigs::text(api, "apiKey");
            QString url = ApiConfigs::text(api, "embeddingApiUrl");
            if (url.isEmpty()) url = ApiConfigs::text(api, "apiBaseUrl");
            p->embeddings = p->services.embeddings->create(key, url, model);
        }
    }

    const QString draft = p->storage.getDraftMessage(record.id());
    if (!draft.isEmpty()) {
        // Set directly instead of through setInputText(), which would write the same draft back
        // and hide the suggestions.
        inputText_ = draft;
        Q_EMIT inputTextRequested(draft);
    }
    if (chatRecord_.contains(ChatRecord::kPinnedButtons) && chatRecord_[ChatRecord::kPinnedButtons].is_array()) {
        pinnedButtons_.clear();
        for (const Json& b : chatRecord_[ChatRecord::kPinnedButtons]) pinnedButtons_ << jsonToString(b);
    } else {
        // A chat without stored pins gets the defaults written into its record. The open record
        // takes them over only after storing succeeded, so after a failure the key stays missing
        // and the next opening tries again.
        Json copy = chatRecord_;
        Json list = Json::array();
        for (const QString& b : pinnedButtons_) list.push_back(ss(b));
        copy[ChatRecord::kPinnedButtons] = list;
        copy[ChatRecord::kUpdatedAt] = ss(TimeStamp::now());
        copy.erase(ChatRecord::kMessages);
        try {
            ChatMetaManager::instance().updateChatRecord(copy);
            mergeIntoRecord(copy, {ChatRecord::kPinnedButtons, ChatRecord::kUpdatedAt});
        } catch (const std::exception& e) {
            qWarning().noquote() << "Storing the pinned buttons failed:" << errorText(e);
        }
    }
    autoSpeechEnabled_ = record.autoSpeechEnabled();
    showTopIcons_ = record.showTopIcons();
    loadLivePages();
    // Set before the signals, so that a slot run by them already finds the engine ready.
    servicesReady_ = true;
    Q_EMIT recordChanged();
    Q_EMIT ready();
}

// Makes the listed keys equal in both records, which includes erasing a key the source lacks. Keys
// not listed keep their present value, so changes made to them elsewhere are not undone.
void ChatEngine::mergeIntoRecord(const Json& source, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        if (source.contains(key)) chatRecord_[key] = source[key];
        else chatRecord_.erase(key);
    }
}

void ChatEngine::loadLivePages()
{
    try {
        // Built aside and swapped in at the end, so a read that fails halfway leaves the previous
        // pages in place. If two pages share a slug, the later one wins.
        Json configs = Json::object();
        for (const LivePageConfig& page : LivePageManager().getAllLivePages())
            if (!page.slug.isEmpty()) configs[ss(page.slug)] = page.toJson();
        livePageConfigs_ = configs;
        Q_EMIT livePagesChanged();
    } catch (const std::exception& e) {
        qWarning().noquote() << "LivePages could not be read:" << errorText(e);
    }
}

void ChatEngine::resetChatMetaData()
{
    // Start-up refresh of the record's configuration, role and persona copies. It writes only
    // those three keys into the current record, so writes made meanwhile survive.
    try {
        const ChatRecord record(chatRecord_);
        const Json api = record.api();
        const Json role = record.role();
        // Without ids on both the configuration and the role there is nothing to look up, and the
        // persona is not refreshed either.
        if (api.empty() || role.empty() || jsonString(api, "id").isEmpty() || jsonString(role, "id").isEmpty()) return;
        auto findById = [](const Json& list, const QString& id) {
            if (list.is_array())
                for (const Json& e : list)
                    if (jsonString(e, "id") == id) return e;
            return Json::object();
        };
        // An id the store no longer has gives an empty object, which is taken below as "keep the
        // chat's own copy".
        const Json newApi = findById(d->storage.getApiConfigs(), jsonString(api, "id"));
        const Json newRole = findById(d->storage.getRoleConfigs(), jsonString(role, "id"));
        const QString maskId = jsonString(record.mask(), "id");
        Json newMask = Json::object();
        if (!maskId.isEmpty()) {
            // The persona is the chat's own copy: unreadable stored masks leave it as it is.
            try {
                newMask = findById(d->storage.getMaskConfigs(), maskId);
            } catch (const std::exception& e) {
                qWarning().noquote() << "The stored masks cannot be read:" << errorText(e);
                d->services.toasts->showWarning(tx("The stored masks cannot be read: this chat goes on with the persona it had. "
                                                   "The Masks page can set them aside.",
                                                   "无法读取已保存的面具：此聊天继续使用原有的面具。可在面具页面将其另存并重置。"));
            }
        }
        // Configuration and role are replaced as a pair: if either was deleted from the store, the
        // chat keeps both of its old copies. The persona is refreshed independently of them.
        const bool both = !newApi.empty() && !newRole.empty();
        if (!both && newMask.empty()) return;
        Json copy = chatRecord_;
        if (both) {
            copy["api"] = newApi;
            copy["role"] = newRole;
        }
        if (!newMask.empty()) copy["mask"] = newMask;
        // Copies already current: storing them would only stamp the chat as changed now and move
        // it to the top of the chat list although nothing happened in it.
        auto same = [&](const char* key) {
            const auto a = chatRecord_.find(key), b = copy.find(key);
            // A key missing on both sides counts as equal, on one side as different. This is
            // settled before the values are compared, since an end iterator must not be
            // dereferenced.
            if ((a == chatRecord_.end()) != (b == copy.end())) return false;
            return a == chatRecord_.end() || *a == *b;
        };
        if (same("api") && same("role") && same("mask")) return;
        copy.erase(ChatRecord::kMessages);
        ChatMetaManager::instance().updateChatRecord(copy);
        mergeIntoRecord(copy, {"api", "role", "mask", ChatRecord::kUpdatedAt});
        Q_EMIT recordChanged();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Refreshing the chat's configuration copies failed:" << errorText(e);
    }
}

// Replaces the open record in memory and stores nothing; storing is up to the caller. Pinned
// buttons, pinned slugs and regex rules have members of their own that are not read again here.
void ChatEngine::updateChatRecord(const Json& record)
{
    chatRecord_ = record.is_object() ? record : Json::object();
    chatRecord_.erase(ChatRecord::kMessages);
    const ChatRecord r(chatRecord_);
    showStatusBar_ = r.showStatusBar();
    chatDisplayRatio_ = r.chatDisplayRatio();
    autoSpeechEnabled_ = r.autoSpeechEnabled();
    showTopIcons_ = r.showTopIcons();
    applyLimits();
    Q_EMIT recordChanged();
}

void ChatEngine::updateStatusBarFields()
{
    statusBarFields_ = StatusBarExtractor::extractFromMessages(visibleMessages());
    Q_EMIT statusBarFieldsChanged();
}

QCoro::Task<void> ChatEngine::selectImages()
{
    QPointer<ChatEngine> self(this);
    // Held as a shared pointer of its own, so the picker survives the wait even if the engine is
    // destroyed while the user is choosing.
    auto picker = d->services.pictures;
    QStringList picked;
    try {
        auto pick = picker->pickImages();
        picked = co_await std::move(pick);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Picking pictures failed:" << errorText(e);
        co_return;
    }
    if (!self || picked.isEmpty()) co_return;
    addPendingImages(picked);
}

void ChatEngine::addPendingImages(const QStringList& paths)
{
    if (paths.isEmpty()) return;
    pendingImages_ << paths;
    Q_EMIT pendingImagesChanged();
}

void ChatEngine::removeImage(int index)
{
    if (index < 0 || index >= pendingImages_.size()) return;
    pendingImages_.removeAt(index);
    Q_EMIT pendingImagesChanged();
}

void ChatEngine::setPinnedLivePageSlugs(const QStringList& slugs)
{
    // Blank and repeated slugs are dropped and the first occurrence keeps its place: a, blank, a,
    // b becomes a, b.
    pinnedLivePageSlugs_.clear();
    for (const QString& s : slugs)
        if (!s.trimmed().isEmpty() && !pinnedLivePageSlugs_.contains(s)) pinnedLivePageSlugs_ << s;
    Json list = Json::array();
    for (const QString& s : pinnedLivePageSlugs_) list.push_back(ss(s));
    Json copy = chatRecord_;
    copy[ChatRecord::kLivepagePinnedSlugs] = list;
    copy.erase(ChatRecord::kMessages);
    try {
        ChatMetaManager::instance().updateChatRecord(copy);
        mergeIntoRecord(copy, {ChatRecord::kLivepagePinnedSlugs, ChatRecord::kUpdatedAt});
    } catch (const std::exception& e) {
        qWarning().noquote() << "Storing the pinned LivePages failed:" << errorText(e);
        // If storing fails, the open record still gets the new list so that it agrees with
        // pinnedLivePageSlugs_; the pins then last for this session unless a later store of the
        // record succeeds.
        chatRecord_[ChatRecord::kLivepagePinnedSlugs] = list;
    }
    Q_EMIT livePagesChanged();
    Q_EMIT recordChanged();
}

void ChatEngine::adoptEditedRecord(const Json& edited)
{
    Json r = chatRecord_;
    const bool hadPins = r.contains(ChatRecord::kPinnedButtons);
    const Json pins = hadPins ? r[ChatRecord::kPinnedButtons] : Json();
    // The edited keys are laid over the open record, so a key the page does not carry keeps its
    // value. Role and persona are the exception: leaving them out means they were removed.
    if (edited.is_object())
        for (auto it = edited.begin(); it != edited.end(); ++it) r[it.key()] = it.value();
    // The screen's pins win over those of the page.
    if (hadPins) r[ChatRecord::kPinnedButtons] = pins;
    if (!edited.contains("role")) r.erase("role");
    if (!edited.contains("mask")) r.erase("mask");
    r[ChatRecord::kMessages] = Json::array();
    // Stored before it is adopted, and an exception passes to the caller: if the write fails, the
    // open record stays as it was. storeRecord() behaves differently and adopts the copy in either
    // case.
    ChatMetaManager::instance().updateChatRecord(r);
    updateChatRecord(r);
    if (!statusBarFields_.empty()) updateStatusBarFields();
}

bool ChatEngine::setEnabledPromptIds(const QStringList& ids)
{
    ChatRecord copy(chatRecord_);
    copy.setEnabledPromptIds(ids);
    return storeRecord(std::move(copy).take());
}

// The stored record replaces the open one whole, so a change that storeRecord() could adopt but
// not store is lost here.
void ChatEngine::reloadStoredRecord()
{
    // A chat deleted meanwhile has no stored record: the open one stays as it is.
    const std::optional<Json> stored = d->storage.getChatMetaData(chatId());
    if (stored && stored->is_object()) updateChatRecord(*stored);
}

bool ChatEngine::setRecordSwitch(const char* key, Json value)
{
    Json copy = chatRecord_;
    copy[key] = std::move(value);
    return storeRecord(std::move(copy));
}

// The copy becomes the open record whether or not it could be stored, so the screen follows the
// user's choice. False therefore means "not on disk", not "not applied"; the error itself has
// already gone to AppErrorHandler.
bool ChatEngine::storeRecord(Json copy)
{
    bool stored = true;
    try {
        ChatMetaManager::instance().updateChatRecord(copy);
    } catch (...) {
        AppErrorHandler::uncaught(std::current_exception());
        stored = false;
    }
    updateChatRecord(copy);
    return stored;
}

// The message is taken by value because the reading can outlast the caller's own copy.
QCoro::Task<void> ChatEngine::readAloud(Json message)
{
    QPointer<ChatEngine> self(this);
    const QString text = jsonString(message, "content");
    // The seams stay alive for the whole reading even if the engine goes meanwhile.
    auto speech = d->services.speech;
    auto videos = d->services.videos;
    auto toasts = d->services.toasts;
    // A second call for the text being read works as a stop button. Messages are told apart by
    // their text, so two with the same content count as one here.
    if (!speakingText_.isEmpty() && speakingText_ == text) {
        speakingText_.clear();
        auto stop = speech->stop();
        co_await std::move(stop);
        videos->playStanding();
        co_return;
    }
    const ChatRecord record(chatRecord_);
    const Json role = record.role();
    // Set before the wait, so a call made during the reading can recognise it.
    speakingText_ = text;
    videos->playTalking();
    try {
        auto task = speech->speak(text, record.api(), role, RoleConfig::speechContentFilter(role));
        co_await std::move(task);
    } catch (const std::exception& e) {
        videos->playStanding();
        if (self) {
            // Cleared only if it still holds this text: when reading B was started while A was
            // running, the end of A must not wipe B's mark. The same holds for the normal end
            // below.
            if (self->speakingText_ == text) self->speakingText_.clear();
            toasts->showError(withPrefix(tx("Speech synthesis failed: ", "语音合成失败: "), errorText(e)));
        }
        co_return;
    }
    videos->playStanding();
    if (self && self->speakingText_ == text) self->speakingText_.clear();
}

Json ChatEngine::buildChatEnvironment() const
{
    auto copyWith = [](const Json& source, std::initializer_list<const char*> keys) -> Json {
        if (!source.is_object() || source.empty()) return Json();
        Json copy = source;
        for (const char* key : keys) {
            // The type is tested first because reading a value of another type as a string throws;
            // null, empty and non-text pictures are passed on untouched.
            if (copy.contains(key) && copy[key].is_string() && !copy[key].get_ref<const std::string&>().empty())
                copy[key] = ss(normalizedPicture(qs(copy[key].get<std::string>())));
        }
        return copy;
    };
    const Json role = chatRecord_.contains("role") ? chatRecord_["role"] : Json();
    const Json mask = chatRecord_.contains("mask") ? chatRecord_["mask"] : Json();
    return Json{{"role", copyWith(role, {"avatar", "background"})}, {"mask", copyWith(mask, {"avatar"})}};
}
