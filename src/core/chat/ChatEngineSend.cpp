// The send pipeline, the model call, the after-steps and the rollback.
#include "core/chat/ChatEngineImpl.h"
#include "core/roles/RoleConfig.h"

#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatErrorHints.h"
#include "core/chat/ChatImages.h"
#include "core/chat/ChatRecord.h"
#include "core/chat/CustomPrompts.h"
#include "core/chat/JsonExtractor.h"
#include "core/chat/PromptTemplates.h"
#include "core/chat/StreamedReplyThrottle.h"
#include "core/chat/ThinkTagFilter.h"
#include "core/chat/ThinkingLog.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/livepage/LivePageConfig.h"
#include "core/livepage/LivePageExtractor.h"
#include "core/media/ImageCacheService.h"
#include "core/store/TimeStamp.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrl>
#include <chrono>
#include <utility>

namespace {
void log(const QString& line)
{
    ThinkingLog::log(line);
}

QString withoutPatTags(QString text)
{
    static const QRegularExpression pat(QStringLiteral("<pat\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    return text.remove(pat);
}

AIMessageRole roleOf(const QString& role)
{
    if (role == QLatin1String("system")) return AIMessageRole::system;
    if (role == QLatin1String("user")) return AIMessageRole::user;
    return AIMessageRole::assistant;
}

// The pictures a context entry carries: its own list, or for a stored user message the
// cached pictures named in its text.
QStringList picturesOf(const Json& entry)
{
    if (entry.contains("images") && entry["images"].is_array() && !entry["images"].empty()) return ChatImages::referencesOf(entry);
    if (jsonString(entry, "role") != QLatin1String("user")) return {};
    return ChatImages::referencesOf(entry);
}

}

QCoro::Task<void> ChatEngine::sendMessage(std::optional<QString> customMessageText, std::optional<QString> extraContext)
{
    SendRequest request;
    request.customMessageText = std::move(customMessageText);
    request.extraContext = std::move(extraContext);
    co_await send(std::move(request));
}

std::shared_ptr<AIService> ChatEngine::ensureChatService()
{
    if (!d->aiService) d->aiService = d->services.ai->createChatService(ChatRecord(chatRecord_).api());
    return d->aiService;
}

Json ChatEngine::recentHistory(int window, const QStringList& excludeIds)
{
    // The newest stored messages, system messages and the excluded ones left out; the window
    // grows only when the knowledge query needs more non-blank messages than it holds.
    const int recent = ChatRecord(chatRecord_).recentHistoryCount();
    int limit = std::max(1, window + int(excludeIds.size()));
    while (true) {
        const Json page = d->storage.getChatMessagesPaginated(chatId(), limit);
        Json out = Json::array();
        int nonBlank = 0;
        for (const Json& m : page) {
            if (jsonString(m, "role") == QLatin1String("system")) continue;
            if (excludeIds.contains(jsonString(m, "id"))) continue;
            if (!jsonString(m, "content").trimmed().isEmpty()) ++nonBlank;
            out.push_back(m);
        }
        const bool more = int(page.size()) >= limit;
        if (!more || (int(out.size()) >= window && nonBlank >= recent)) {
            if (int(out.size()) > window && window >= recent) {
                Json cut = Json::array();
                for (size_t i = out.size() - size_t(window); i < out.size(); ++i) cut.push_back(out[i]);
                return cut;
            }
            return out;
        }
        limit *= 2;
    }
}

QCoro::Task<Json> ChatEngine::contextFor(Json record, Json messages)
{
    ChatContextInput in;
    in.record = std::move(record);
    in.messages = std::move(messages);
    in.historyCount = historyCount_;
    in.maxTokens = maxTokens_;
    in.regex = RegexProcessor(regexEnabled_, regexRules_);
    in.knowledgeBooks = d->enabledKnowledgeBooks;
    in.similarityThreshold = d->similarityThreshold;
    in.maxRecallCount = d->maxRecallCount;
    in.embeddings = d->embeddings;
    in.activeEvent = activeEvent();
    in.storage = &d->storage;
    in.memory = d->services.memory.get();
    in.moments = d->services.moments.get();
    in.messageManager = d->services.messages;
    // The sources stay alive for the whole assembly even if the engine goes meanwhile.
    [[maybe_unused]] auto memory = d->services.memory;
    [[maybe_unused]] auto moments = d->services.moments;
    auto storage = std::make_shared<StorageService>();
    in.storage = storage.get();
    auto build = ChatContextBuilder::build(std::move(in));
    co_return co_await std::move(build);
}

QCoro::Task<void> ChatEngine::send(SendRequest request)
{
    if (isSending_) co_return;
    ThinkingLog::clear();
    log(tx("Start processing user message...", "开始处理用户消息..."));
    log(QStringLiteral("maxTokens: ") + QString::number(maxTokens_));
    log(QStringLiteral("historyCount: ") + QString::number(historyCount_));
    const QString text = request.customMessageText ? *request.customMessageText : inputText_.trimmed();
    if (text.isEmpty() && pendingImages_.isEmpty() && request.carriedImages.isEmpty()) co_return;

    // The flags go up before anything is awaited, so a second send meanwhile is refused.
    QPointer<ChatEngine> self(this);
    startRequest();
    if (showSuggestions_) {
        showSuggestions_ = false;
        Q_EMIT suggestionsChanged();
    }
    auto events = checkAndUpdateEvents();
    co_await std::move(events);
    if (!self) co_return;

    const QString prefix = tx("Send message failed", "发送消息失败");
    QString userId;
    QString placeholderId;
    std::optional<QString> failure;
    bool fromModel = false;
    bool emptyReply = false;
    bool ok = false;
    try {
        QStringList references = request.carriedImages;
        for (const QString& path : std::as_const(pendingImages_)) {
            if (auto cached = ImageCacheService::cacheImage(path)) references << ImageCacheService::reference(*cached);
        }
        QString content = text;
        if (!references.isEmpty()) {
            QStringList lines;
            for (const QString& r : references) lines << ChatImages::markdownLine(r);
            content = text + (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + lines.join(QLatin1Char('\n'));
        }
        Json user{{"role", "user"}, {"content", ss(content)}, {"timestamp", ss(TimeStamp::now())}};
        if (!references.isEmpty()) {
            Json list = Json::array();
            for (const QString& r : references) list.push_back(ss(r));
            user["images"] = list;
        }

        const int window = std::max({0, historyCount_, ChatRecord(chatRecord_).recentHistoryCount()});
        Json history = recentHistory(window, request.excludeIds);
        history.push_back(user);
        auto assemble = contextFor(chatRecord_, history);
        Json context = co_await std::move(assemble);
        if (!self) co_return;
        if (request.extraContext && !request.extraContext->isEmpty())
            context.push_back(Json{{"role", "system"}, {"content", ss(*request.extraContext)}});

        ChatContextBuilder::adjustForDeepSeek(context, ApiConfigs::text(ChatRecord(chatRecord_).api(), "apiBaseUrl"));

        userId = QString::number(d->messages().addMessage(user));
        if (!request.customMessageText) {
            inputText_.clear();
            Q_EMIT inputTextRequested(QString());
            if (!pendingImages_.isEmpty()) {
                pendingImages_.clear();
                Q_EMIT pendingImagesChanged();
            }
        }
        Q_EMIT scrollToBottomRequested(true);
        placeholderId = QString::number(d->messages().addMessage(Json{{"role", "assistant"}, {"content", ""}, {"timestamp", ss(TimeStamp::now())}}));

        auto call = processAIRequest(placeholderId, context, &emptyReply, &failure, &fromModel);
        ok = co_await std::move(call);
        if (!self) co_return;
    } catch (const std::exception& e) {
        if (!self) co_return;
        failure = errorText(e);
        fromModel = false;
        ok = false;
        emptyReply = false;
    }

    if (ok && !failure && !emptyReply) {
        if (request.onStored) request.onStored();
        auto after = handleResponseComplete();
        co_await std::move(after);
        if (!self) co_return;
        endRequest();
        checkGreetings();
        co_return;
    }
    handleRollback(placeholderId, text, userId);
    if (failure) handleAPIError(*failure, prefix, fromModel);
    else d->services.toasts->showError(prefix);
    endRequest();
    checkGreetings();
}

QCoro::Task<bool> ChatEngine::processAIRequest(QString placeholderId, Json context, bool* emptyReply, std::optional<QString>* failure, bool* fromModel)
{
    QPointer<ChatEngine> self(this);
    const ChatRecord record(chatRecord_);
    const ApiConfig api = record.api();
    bool images = false;
    for (const Json& m : context)
        if (!picturesOf(m).isEmpty()) images = true;
    std::shared_ptr<AIService> service;
    try {
        service = ensureChatService();
    } catch (const std::exception& e) {
        *failure = errorText(e);
        co_return false;
    }
    if (images && d->visionService) service = d->visionService;
    const bool streamed = record.streamEnabled();

    AIChatRequest request;
    if (ApiConfigs::text(api, "enableTemperature") == QLatin1String("true") && api.contains("temperature")) {
        bool parsed = false;
        const double t = ApiConfigs::text(api, "temperature").toDouble(&parsed);
        if (parsed) request.temperature = t;
    } else if (d->enableTemperature) {
        request.temperature = d->temperature;
    }
    const QString vision = ApiConfigs::text(api, "visionModel");
    request.model = images && !vision.isEmpty() ? vision : ApiConfigs::text(api, "chatModel");
    if (request.model.isEmpty()) request.model = QStringLiteral("gpt-4o-mini");
    for (const Json& m : context) {
        AIMessage message;
        message.role = roleOf(jsonString(m, "role"));
        message.content = ThinkTagFilter::filter(jsonString(m, "content"));
        const QStringList refs = picturesOf(m);
        if (!refs.isEmpty()) message.imageUrls = ChatImages::toDataUrls(refs);
        request.messages.push_back(std::move(message));
    }

    auto finalText = [this](const QString& raw) {
        QString out = withoutPatTags(raw);
        if (regexEnabled_ && !regexRules_.isEmpty()) out = RegexProcessor(regexEnabled_, regexRules_).applySingleTextRegex(out);
        return out;
    };
    auto messages = d->services.messages; // stays alive for writes that follow a close

    if (streamed) {
        QString accumulated;
        auto store = [self, messages, &placeholderId, &accumulated] {
            try {
                messages->updateMessageContentById(placeholderId, accumulated, true, false);
            } catch (const std::exception& e) {
                qWarning().noquote() << "A streamed write of the reply failed:" << errorText(e);
            }
            if (self) Q_EMIT self->scrollToBottomRequested(true);
        };
        // How fast the text came between the last two updates of the screen sets the next one.
        int frameMs = StreamedReplyThrottle::kFrameIntervalMs;
        qsizetype shownChars = 0;
        QElapsedTimer shownAt;
        bool storeWaits = false;
        StreamedReplyThrottle shown(frameMs, [self, &placeholderId, &accumulated, &frameMs, &shownChars, &shownAt, &storeWaits, &store] {
            if (shownAt.isValid()) frameMs = StreamedReplyThrottle::frameIntervalMs(accumulated.size() - shownChars, shownAt.elapsed());
            shownChars = accumulated.size();
            shownAt.start();
            if (self) Q_EMIT self->replyTextChanged(placeholderId, accumulated);
            if (std::exchange(storeWaits, false)) store();
        });
        // A store hands the screen the newest text with its list of messages. While the screen
        // is about to get a text (a frame away at most), the store waits for it and goes with
        // it: one frame for both, rather than a frame of its own between two texts.
        StreamedReplyThrottle stored(StreamedReplyThrottle::kStoreIntervalMs, [&shown, &storeWaits, &store] {
            if (shown.pending()) storeWaits = true;
            else store();
        });
        AIChatStream stream = service->createChatCompletionStream(std::move(request));
        QCORO_FOREACH(const AIStreamEvent& ev, stream) {
            if (!self) co_return false;
            if (ev.isError()) {
                if (chatengine::isIgnoredStreamError(*ev.error)) continue;
                *failure = *ev.error;
                *fromModel = true;
                co_return false;
            }
            if (!ev.chunk.content.isEmpty()) {
                accumulated += ev.chunk.content;
                shown.setInterval(frameMs);
                shown.changed();
                stored.setInterval(StreamedReplyThrottle::storeIntervalMs(accumulated.size()));
                stored.changed();
            }
            if (ev.chunk.isDone) break;
        }
        // The final write below (or the rollback) replaces whatever is still pending.
        shown.cancel();
        stored.cancel();
        if (!self) co_return false;
        // A stream that brought no text, or only white space, is as empty as an empty whole reply.
        if (accumulated.trimmed().isEmpty()) {
            *emptyReply = true;
            co_return false;
        }
        try {
            messages->updateMessageContentById(placeholderId, finalText(accumulated));
        } catch (const std::exception& e) {
            *failure = errorText(e);
            co_return false;
        }
        co_return true;
    }

    AIChatResponse reply;
    try {
        auto call = service->createChatCompletion(std::move(request));
        reply = co_await std::move(call);
    } catch (const std::exception& e) {
        *failure = errorText(e);
        *fromModel = true;
        co_return false;
    }
    if (!self) co_return false;
    if (reply.content.trimmed().isEmpty()) {
        *emptyReply = true;
        co_return false;
    }
    try {
        messages->updateMessageContentById(placeholderId, finalText(reply.content));
    } catch (const std::exception& e) {
        *failure = errorText(e);
        co_return false;
    }
    Q_EMIT scrollToBottomRequested(true);
    co_return true;
}

void ChatEngine::handleRollback(const QString& placeholderId, const QString& text, const QString& userMessageId)
{
    endRequest();
    if (!placeholderId.isEmpty() && placeholderId != QLatin1String("null")) {
        try {
            d->messages().deleteMessage(placeholderId);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Rolling back the reply failed:" << errorText(e);
        }
    }
    if (userMessageId.isEmpty()) return;
    try {
        d->messages().deleteMessage(userMessageId);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Rolling back the message failed:" << errorText(e);
    }
    inputText_ = text;
    Q_EMIT inputTextRequested(text);
}

void ChatEngine::handleAPIError(const QString& failure, const QString& prefix, bool fromModel)
{
    const ApiConfig api = ChatRecord(chatRecord_).api();
    qWarning().noquote() << "Chat request failed:" << ChatErrorHints::scrub(failure, api);
    // A hint about the key, the account or the network fits only what the model's side said.
    d->services.toasts->showError(fromModel ? ChatErrorHints::message(failure, api, prefix) : ChatErrorHints::localMessage(failure, api, prefix));
}

QCoro::Task<void> ChatEngine::handleResponseComplete()
{
    QPointer<ChatEngine> self(this);
    setSending(false);
    if (ChatRecord(chatRecord_).json().value("long_term_memory_enabled", Json()) == Json(true)) {
        auto extraction = extractMemory();
        co_await std::move(extraction);
        if (!self) co_return;
    }
    Q_EMIT inputFocusRequested();
    d->storage.deleteDraftMessage(chatId());
    co_await QCoro::sleepFor(std::chrono::milliseconds(d->services.afterStepPauseMs));
    if (!self) co_return;

    if (!d->isCheckingEvents) {
        d->isCheckingEvents = true;
        try {
            auto status = checkEventComplete(QStringLiteral("status"));
            co_await std::move(status);
            if (!self) co_return;
            auto prompt = checkEventComplete(QStringLiteral("prompt"));
            co_await std::move(prompt);
            if (!self) co_return;
        } catch (const std::exception& e) {
            if (!self) co_return;
            qWarning().noquote() << "Event completion check failed:" << errorText(e);
        }
        d->isCheckingEvents = false;
    }

    const ChatRecord record(chatRecord_);
    const Json last = messages_.empty() ? Json() : messages_.back();
    const bool lastIsReply = jsonString(last, "role") == QLatin1String("assistant");
    if (autoSpeechEnabled_ && lastIsReply) {
        const Json role = record.role();
        const ApiConfig api = record.api();
        if (!jsonString(role, "language_params").isEmpty() && !ApiConfigs::text(api, "speechModel").isEmpty()) {
            isTalking_ = true;
            Q_EMIT talkingChanged(true);
            d->services.videos->playTalking();
            auto speech = d->services.speech;
            try {
                auto speak = speech->speak(jsonString(last, "content"), api, role, RoleConfig::speechContentFilter(role));
                co_await std::move(speak);
            } catch (const std::exception& e) {
                qWarning().noquote() << "Automatic speech failed:" << errorText(e);
            }
            if (!self) co_return;
            isTalking_ = false;
            Q_EMIT talkingChanged(false);
            try {
                d->services.videos->playStanding();
            } catch (const std::exception& e) {
                qWarning().noquote() << "Switching back to the standing video failed:" << errorText(e);
            }
        }
    }
    if (record.autoLaunchLivepage() && lastIsReply) openFirstLivePage(jsonString(last, "content"));
}

QCoro::Task<void> ChatEngine::extractMemory()
{
    QPointer<ChatEngine> self(this);
    const ChatRecord record(chatRecord_);
    const QString skipped = tx("Auto extract memory is off, skip memory extraction", "自动提取记忆已关闭，跳过记忆提取");
    if (!record.autoExtractMemory()) {
        log(skipped);
        co_return;
    }
    int users = 0;
    for (const Json& m : d->messages().getAllMessages())
        if (jsonString(m, "role") == QLatin1String("user")) ++users;
    // A stored trigger below 1 (never written by the settings page) counts as 1.
    const int trigger = std::max(1, record.memoryExtractionTrigger());
    const int minimum = record.memoryExtractionMinMessages(ChatReader::Engine);
    if (users < minimum || users % trigger != 0) {
        log(skipped);
        co_return;
    }
    startRequest();
    const QString chat = chatId();
    auto memory = d->services.memory;
    try {
        const ApiConfig api = record.api();
        if (d->summaryService) d->summaryService->dispose();
        d->summaryService = d->services.ai->createSummaryService(api);
        auto service = d->summaryService;
        const QStringList known = memory->getEnabledMemories(chat);
        const size_t n = size_t(std::max(minimum, trigger));
        const size_t from = messages_.size() > n ? messages_.size() - n : 0;
        QStringList lines;
        for (size_t i = from; i < messages_.size(); ++i) {
            const Json& m = messages_[i];
            const QString label = jsonString(m, "role") == QLatin1String("user") ? tx("User:", "用户：") : tx("Assistant:", "助手：");
            lines << label + QLatin1Char(' ') + ThinkTagFilter::filter(jsonString(m, "content"));
        }
        const QString dialogue = lines.join(QLatin1Char('\n'));
        const QString system = PromptTemplates::evalWithTime(
            CustomPrompts::expand(d->customPrompts, QStringLiteral("memoryExtractorPrompt")),
            {{QStringLiteral("memories"), known.join(QLatin1Char('\n'))}, {QStringLiteral("current_time"), ChatContextBuilder::formattedNow()}});
        AIChatRequest request;
        request.model = chatengine::summaryModel(api);
        request.messages.push_back(AIMessage{AIMessageRole::system, system, std::nullopt});
        request.messages.push_back(AIMessage{AIMessageRole::user,
                                             tx("Dialog: ", "对话：") + dialogue + tx(", extract result (json):", "，提取结果（json）："), std::nullopt});
        auto call = service->createChatCompletion(std::move(request));
        const AIChatResponse reply = co_await std::move(call);
        if (!self) co_return;
        if (!reply.content.isEmpty()) {
            const Json found = JsonExtractor::extractFirstJson(ThinkTagFilter::filter(reply.content));
            bool texts = found.is_array();
            if (texts)
                for (const Json& f : found) texts = texts && f.is_string();
            if (!texts) {
                log(tx("Error parsing memory data: ", "解析记忆数据出错: ") + (found.is_null() ? tx("no JSON list in the reply", "回复中没有JSON列表") : qs(found.dump())));
            } else if (!found.empty()) {
                QStringList facts;
                for (const Json& f : found) facts << qs(f.get<std::string>());
                const bool known = memory->saveMemory(chat, facts, record.addTimeToMemory(), record.maxMemories());
                if (!known)
                    d->services.toasts->showInfo(facts.size() == 1 ? tx("Remembered: ", "记住了：") + facts.front()
                                                                   : tx("Remembered ", "记住了") + QString::number(facts.size())
                                                                         + tx(" new information", "条新信息"));
            }
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        log(tx("Error extracting memory: ", "提取记忆出错: ") + errorText(e));
    }
    endRequest();
}

void ChatEngine::openFirstLivePage(const QString& content)
{
    try {
        if (!LivePageExtractor::hasLivePageTag(content)) return;
        const QList<LivePageTag> tags = LivePageExtractor::extractFromContent(content);
        if (tags.isEmpty()) return;
        const LivePageTag& first = tags.front();
        const QString slug = first.slug;
        if (!livePageConfigs_.contains(ss(slug))) return;
        const LivePageConfig config = LivePageConfig::fromJson(livePageConfigs_[ss(slug)]);
        LivePageOpenRequest request;
        request.slug = slug;
        request.name = config.name;
        request.htmlCode = config.htmlCode;
        request.data = first.data.is_object() ? first.data : Json::object();
        request.chatId = chatId();
        request.environment = buildChatEnvironment();
        request.api = ChatRecord(chatRecord_).api();
        d->services.livePages->open(request);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Opening the reply's LivePage failed:" << errorText(e);
    }
}
