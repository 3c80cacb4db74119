#include "core/group/GroupChatEngine.h"

#include "core/ai/AIService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ChatEngineImpl.h"
#include "core/chat/ChatErrorHints.h"
#include "core/chat/ChatRecord.h"
#include "core/chat/CustomPrompts.h"
#include "core/chat/PromptTemplates.h"
#include "core/chat/StreamedReplyThrottle.h"
#include "core/chat/ThinkTagFilter.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/MessageManager.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace {
template<typename T>
void orDefault(std::shared_ptr<T>& slot)
{
    if (!slot) slot = std::make_shared<T>();
}

const QRegularExpression& speakerTagPattern()
{
    static const QRegularExpression re(QStringLiteral("【.+?】:?\\s*"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString roleNameOf(const Json& role)
{
    const QString n = role.is_object() ? jsonString(role, "name") : QString();
    return n.isEmpty() ? QStringLiteral("AI") : n;
}

Json contextMessage(const char* role, const QString& content) { return Json{{"role", role}, {"content", ss(content)}}; }

AIMessageRole aiRoleOf(const QString& role)
{
    if (role == QLatin1String("system")) return AIMessageRole::system;
    if (role == QLatin1String("user")) return AIMessageRole::user;
    return AIMessageRole::assistant;
}

// A reply whose text, without speaker tags, is blank has said nothing.
bool saysNothing(const QString& filtered) { return filtered.trimmed().isEmpty(); }
}

QCoro::Task<bool> GroupChatDialogs::confirmRegenerate() { co_return false; }

QCoro::Task<std::optional<QString>> GroupChatDialogs::editMessageText(QString) { co_return std::nullopt; }

GroupChatEngine::GroupChatEngine(Json chatRecord, GroupChatServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), chatRecord_(chatRecord.is_object() ? std::move(chatRecord) : Json::object()),
      popTimer_(new QTimer(this))
{
    orDefault(services_.ai);
    orDefault(services_.toasts);
    orDefault(services_.dialogs);
    if (!services_.messages) {
        services_.messages = MessageManager::obtain(chatId());
        releaseManager_ = true;
    }
    chatRecord_.erase("messages");
    popTimer_->setSingleShot(true);
    popTimer_->setInterval(kLeaveWindowMs);
    connect(popTimer_, &QTimer::timeout, this, [this] { Q_EMIT popAttemptChanged(false); });
}

GroupChatEngine::~GroupChatEngine()
{
    if (!closed_) close(inputText_);
}

QString GroupChatEngine::chatId() const { return jsonString(chatRecord_, "id"); }

// ---- lifecycle ------------------------------------------------------------------------------

void GroupChatEngine::start()
{
    QPointer<GroupChatEngine> self(this);
    services_.messages->setOnMessagesChanged([self](const Json& list) {
        if (!self || self->closed_) return;
        self->messages_ = list;
        self->hasMoreMessages_ = self->services_.messages->hasMore();
        Q_EMIT self->messagesChanged();
        Q_EMIT self->pagingChanged();
    });
    messages_ = services_.messages->messages();
    const ChatRecord record(chatRecord_);
    roles_ = record.roles();
    initBackgroundSettings();
    enableStreaming_ = record.enableStreaming();
    initServices();
    loadChatData();
}

void GroupChatEngine::initServices()
{
    try {
        StorageService storage;
        if (ChatRecord(chatRecord_).isGroupChat()) {
            historyCount_ = storage.getGroupChatHistoryCount();
            maxTokens_ = storage.getGroupChatMaxTokens();
        } else {
            maxTokens_ = storage.getMaxTokens();
            historyCount_ = storage.getHistoryCount();
        }
        enableTemperature_ = storage.getEnableTemperature();
        temperature_ = storage.getTemperature();
        aiService_ = services_.ai->createChatService(ChatRecord(chatRecord_).api());
        const QString id = chatId();
        const QString draft = id.isEmpty() ? QString() : storage.getDraftMessage(id);
        if (!draft.isEmpty()) {
            inputText_ = draft;
            Q_EMIT inputTextRequested(draft);
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Group chat: starting the services failed:" << errorText(e);
        services_.toasts->showError(tx("Initialize services failed: ", "初始化服务失败: ") + errorText(e));
    }
}

void GroupChatEngine::initBackgroundSettings()
{
    QStringList backgrounds;
    if (ChatRecord(chatRecord_).isGroupChat())
        for (const Json& role : roles_) {
            const QString b = role.is_object() ? jsonString(role, "background") : QString();
            if (!b.isEmpty()) backgrounds << b;
        }
    backgroundImage_ = backgrounds.isEmpty() ? QString() : backgrounds.at(int(Clock::nowMs() % backgrounds.size()));
    backgroundBlur_ = jsonDouble(chatRecord_, "background_blur", 0.0);
    // A room whose settings were never saved shows its picture, not an invisible one.
    backgroundOpacity_ = jsonDouble(chatRecord_, "background_opacity", 1.0);
}

void GroupChatEngine::loadChatData()
{
    const QString id = chatId();
    if (id.isEmpty()) return;
    try {
        services_.messages->refreshMessages();
        hasMoreMessages_ = services_.messages->hasMore();
        Q_EMIT pagingChanged();
        if (const auto stored = StorageService().getChatMetaData(id)) {
            enableStreaming_ = ChatRecord(*stored).enableStreaming();
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Group chat: loading the chat failed:" << errorText(e);
        services_.toasts->showError(tx("Load chat record failed: ", "加载聊天记录失败: ") + errorText(e));
    }
}

void GroupChatEngine::close(const QString& inputText)
{
    if (closed_) return;
    closed_ = true;
    popTimer_->stop();
    auto manager = services_.messages;
    // The reply that was arriving keeps every character it had.
    QString kept;
    if (!streamingId_.isEmpty()) {
        const QString text = filterRolePrefix(streamingText_);
        if (!saysNothing(text)) {
            try {
                manager->updateMessageContentById(streamingId_, text);
                kept = streamingId_;
            } catch (const std::exception& e) {
                qWarning().noquote() << "Group chat: keeping the interrupted reply failed:" << errorText(e);
            }
        }
        streamingId_.clear();
    }
    const QString id = chatId();
    if (!inputText.isEmpty() && !id.isEmpty()) StorageService().saveDraftMessage(id, inputText);
    // On disk when the room is closed, not only after the pause.
    StorageService().flushDrafts();
    // The engine's copy of the list no longer follows the store once closed: the reply just
    // kept still reads empty there.
    cleanupEmptyMessages(kept);
    manager->setOnMessagesChanged(nullptr);
    if (aiService_) aiService_->dispose();
    aiService_.reset();
    for (const auto& old : retired_) old->dispose();
    retired_.clear();
    if (releaseManager_) MessageManager::releaseInstance(id);
}

// ---- input and leaving ----------------------------------------------------------------------

bool GroupChatEngine::popAttempted() const
{
    if (!armedAt_) return false;
    const qint64 since = Clock::nowMs() - *armedAt_;
    return since >= 0 && since <= kLeaveWindowMs;
}

void GroupChatEngine::setInputText(const QString& text)
{
    inputText_ = text;
    const QString id = chatId();
    if (id.isEmpty() || closed_) return;
    StorageService storage;
    if (text.isEmpty()) storage.deleteDraftMessage(id);
    else storage.saveDraftMessage(id, text);
}

bool GroupChatEngine::tryLeave()
{
    if (isRequesting_ || isLoading_) {
        services_.toasts->showWarning(tx("Please wait while processing request", "正在处理请求，请稍候再退出..."));
        return false;
    }
    if (popAttempted()) return true;
    armedAt_ = Clock::nowMs();
    popTimer_->start();
    Q_EMIT popAttemptChanged(true);
    services_.toasts->showInfo(tx("Please click back again to exit group chat", "再次点击返回键退出群聊"));
    return false;
}

// ---- the turn -------------------------------------------------------------------------------

void GroupChatEngine::setLoading(bool loading)
{
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    Q_EMIT loadingChanged(loading);
}

void GroupChatEngine::startRequest()
{
    isRequesting_ = true;
    Q_EMIT requestingChanged(true);
}

void GroupChatEngine::endRequest()
{
    isRequesting_ = false;
    for (const auto& old : retired_) old->dispose();
    retired_.clear();
    Q_EMIT requestingChanged(false);
}

void GroupChatEngine::replaceService(const Json& api)
{
    try {
        auto service = services_.ai->createChatService(api);
        // A reply still arriving through the old service finishes first.
        if (aiService_) {
            if (isRequesting_) retired_.push_back(aiService_);
            else aiService_->dispose();
        }
        aiService_ = std::move(service);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Group chat: making the chat service failed:" << errorText(e);
    }
}

QCoro::Task<void> GroupChatEngine::sendMessage()
{
    QPointer<GroupChatEngine> self(this);
    const QString text = inputText_.trimmed();
    if (text.isEmpty() || isLoading_ || isRequesting_ || closed_) co_return;
    auto manager = services_.messages;
    const QString id = chatId();

    Json userMessage{{"role", "user"}, {"content", ss(text)}, {"timestamp", ss(TimeStamp::now())}};
    inputText_.clear();
    Q_EMIT inputTextRequested(QString());
    setLoading(true);
    Q_EMIT scrollToBottomRequested(true);

    QString userId;
    try {
        userId = QString::number(manager->addMessage(userMessage));
    } catch (const std::exception& e) {
        // Nothing was stored: the text goes back where it was typed.
        setInputText(text);
        Q_EMIT inputTextRequested(text);
        services_.toasts->showError(tx("Send message failed: ", "发送消息失败: ") + errorText(e));
        setLoading(false);
        co_return;
    }
    try {
        updateChatMetadata();
        const QString last = messages_.empty() ? QString() : jsonString(messages_.back(), "content");
        auto turn = getGroupResponse(speakersFor(last, roles_));
        co_await std::move(turn);
        if (!self) co_return;
        try {
            const auto lastStored = StorageService().getLastChatMessage(id);
            if (lastStored && jsonString(*lastStored, "id") == userId) {
                // No reply survived: the chat goes back to how it was before the send.
                setInputText(text);
                Q_EMIT inputTextRequested(text);
                manager->deleteMessage(userId);
                services_.toasts->showWarning(tx("All role responses failed, please check the settings or network again",
                                                 "所有角色回复均失败，请检查设置或者网络后再试"));
            }
        } catch (const std::exception& e) {
            qWarning().noquote() << "Group chat: checking the turn failed:" << errorText(e);
        }
        if (inputText_.isEmpty()) StorageService().deleteDraftMessage(id);
    } catch (const std::exception& e) {
        if (!self) co_return;
        services_.toasts->showError(tx("Send message failed: ", "发送消息失败: ") + errorText(e));
    }
    if (self) setLoading(false);
}

QCoro::Task<void> GroupChatEngine::getGroupResponse(Json speakers)
{
    QPointer<GroupChatEngine> self(this);
    for (const Json& role : speakers) {
        auto reply = getRoleResponse(role);
        co_await std::move(reply);
        if (!self || closed_) co_return;
    }
    updateChatMetadata();
}

std::shared_ptr<AIService> GroupChatEngine::ensureService()
{
    if (!aiService_) aiService_ = services_.ai->createChatService(ChatRecord(chatRecord_).api());
    return aiService_;
}

void GroupChatEngine::failRole(const QString& name, const QString& error)
{
    const ApiConfig api = ChatRecord(chatRecord_).api();
    qWarning().noquote() << "Group chat: the reply of" << name << "failed:" << ChatErrorHints::scrub(error, api);
    services_.toasts->showError(
        (UiLanguage::isChinese() ? QStringLiteral("获取 ") + name + QStringLiteral(" 的响应失败: ")
                                 : QStringLiteral("Get ") + name + QStringLiteral(" response failed: "))
        + ChatErrorHints::scrub(error, api));
}

QCoro::Task<void> GroupChatEngine::getRoleResponse(Json role)
{
    QPointer<GroupChatEngine> self(this);
    if (closed_) co_return;
    const QString name = roleNameOf(role);
    auto manager = services_.messages; // outlives the engine for the writes that follow a close
    startRequest();

    QString placeholderId;
    std::optional<QString> failure;
    bool stored = false;
    try {
        Json placeholder{{"role", "assistant"},
                         {"content", ""},
                         {"timestamp", ss(TimeStamp::now())},
                         {"sender", ss(name)},
                         {"sender_avatar", role.is_object() ? role.value("avatar", Json("")) : Json("")}};
        placeholderId = QString::number(manager->addMessage(placeholder));
        Q_EMIT scrollToBottomRequested(false);

        lastContextMessages_ = getContextMessagesForRole(role, userName());
        AIChatRequest request;
        request.model = jsonString(ChatRecord(chatRecord_).api(), "chatModel");
        if (request.model.isEmpty()) request.model = QStringLiteral("gpt-4o-mini");
        if (enableTemperature_) request.temperature = temperature_;
        for (const Json& m : lastContextMessages_) {
            AIMessage message;
            message.role = aiRoleOf(jsonString(m, "role"));
            message.content = jsonString(m, "content"); // already without reasoning
            request.messages.push_back(std::move(message));
        }
        std::shared_ptr<AIService> service = ensureService();

        if (enableStreaming_) {
            streamingId_ = placeholderId;
            streamingText_.clear();
            bool hasContent = false;
            // Once the room is closed, its close writes the text received.
            StreamedReplyThrottle rewrites(StreamedReplyThrottle::kStoreIntervalMs, [self, manager, placeholderId] {
                if (!self || self->closed_) return;
                try {
                    manager->updateMessageContentById(placeholderId, filterRolePrefix(self->streamingText_), true, false);
                } catch (const std::exception& e) {
                    qWarning().noquote() << "Group chat: a streamed write of the reply failed:" << errorText(e);
                }
                Q_EMIT self->scrollToBottomRequested(true);
            });
            AIChatStream stream = service->createChatCompletionStream(std::move(request));
            QCORO_FOREACH(const AIStreamEvent& ev, stream) {
                if (!self || closed_) co_return;
                if (ev.isError()) {
                    // These two quirks of streaming clients end the stream without failing it.
                    if (chatengine::isIgnoredStreamError(*ev.error)) break;
                    failure = *ev.error;
                    break;
                }
                if (!ev.chunk.content.isEmpty()) {
                    streamingText_ += ev.chunk.content;
                    hasContent = true;
                    rewrites.setInterval(StreamedReplyThrottle::storeIntervalMs(streamingText_.size()));
                    rewrites.changed();
                }
                if (ev.chunk.isDone) break;
            }
            rewrites.cancel();
            if (!self || closed_) co_return;
            streamingId_.clear();
            if (!failure) {
                const QString text = filterRolePrefix(streamingText_);
                if (!hasContent || saysNothing(text))
                    failure = tx("No content received by stream request", "流式响应没有返回任何内容");
                else {
                    manager->updateMessageContentById(placeholderId, text);
                    stored = true;
                }
            }
        } else {
            auto call = service->createChatCompletion(std::move(request));
            const AIChatResponse reply = co_await std::move(call);
            if (!self || closed_) co_return;
            const QString text = filterRolePrefix(reply.content);
            if (saysNothing(text)) {
                failure = tx("No content received by request", "请求没有返回任何内容");
            } else {
                manager->updateMessageContentById(placeholderId, text);
                stored = true;
                Q_EMIT scrollToBottomRequested(true);
            }
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        failure = errorText(e);
    }
    streamingId_.clear();

    if (stored) {
        try {
            updateChatMetadata();
        } catch (const std::exception& e) {
            // The reply is stored; only the chat list's copy lags behind.
            qWarning().noquote() << "Group chat: writing the record after a reply failed:" << errorText(e);
        }
    } else {
        if (!failure) failure = tx("No content received by request", "请求没有返回任何内容");
        if (!placeholderId.isEmpty()) {
            try {
                manager->deleteMessage(placeholderId);
            } catch (const std::exception& e) {
                qWarning().noquote() << "Group chat: removing the failed reply failed:" << errorText(e);
            }
        }
        failRole(name, *failure);
    }
    endRequest();
    Q_EMIT scrollToBottomRequested(true);
}

QCoro::Task<void> GroupChatEngine::regenerateResponses()
{
    QPointer<GroupChatEngine> self(this);
    if (isLoading_ || isRequesting_ || messages_.empty() || closed_) co_return;
    auto ask = services_.dialogs->confirmRegenerate();
    const bool yes = co_await std::move(ask);
    if (!self || !yes || isLoading_ || isRequesting_ || closed_) co_return;
    setLoading(true);
    try {
        auto manager = services_.messages;
        const Json tail = manager->getLastUserMessagesToEnd();
        if (tail.size() < 2) {
            services_.toasts->showWarning(tx("No AI message or user message found, cannot regenerate response",
                                             "未找到AI消息或用户消息，无法重新生成回复"));
        } else {
            for (size_t i = 1; i < tail.size(); ++i) {
                const QString id = jsonString(tail[i], "id");
                if (!id.isEmpty()) manager->deleteMessage(id);
            }
            updateChatMetadata();
            auto turn = getGroupResponse(speakersFor(jsonString(tail[0], "content"), roles_));
            co_await std::move(turn);
            if (!self) co_return;
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        services_.toasts->showError(tx("Regenerate response failed: ", "重新生成回复失败: ") + errorText(e));
    }
    if (self) setLoading(false);
}

QCoro::Task<void> GroupChatEngine::editMessage(Json message)
{
    QPointer<GroupChatEngine> self(this);
    auto ask = services_.dialogs->editMessageText(jsonString(message, "content"));
    const std::optional<QString> edited = co_await std::move(ask);
    if (!self || closed_ || !edited) co_return;
    const QString text = edited->trimmed();
    if (text.isEmpty()) co_return;
    try {
        const QString id = jsonString(message, "id");
        if (!id.isEmpty()) services_.messages->updateMessageContentById(id, text);
        updateChatMetadata();
    } catch (const std::exception& e) {
        services_.toasts->showError(tx("Edit message failed: ", "编辑消息失败: ") + errorText(e));
    }
}

bool GroupChatEngine::deleteMessage(const Json& message)
{
    const QString id = jsonString(message, "id");
    if (id.isEmpty()) return false;
    try {
        services_.messages->deleteMessage(id);
        updateChatMetadata();
    } catch (const std::exception& e) {
        services_.toasts->showError(tx("Delete message failed: ", "删除消息失败: ") + errorText(e));
        return false;
    }
    return true;
}

void GroupChatEngine::cleanupEmptyMessages(const QString& keptId)
{
    const Json list = messages_;
    try {
        for (const Json& m : list) {
            if (jsonString(m, "role") == QLatin1String("user")) continue;
            if (!jsonString(m, "content").isEmpty()) continue;
            const QString id = jsonString(m, "id");
            if (!id.isEmpty() && id != keptId) services_.messages->deleteMessage(id);
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Group chat: removing empty replies failed:" << errorText(e);
    }
}

void GroupChatEngine::loadMoreMessages()
{
    if (!hasMoreMessages_ || isLoadingMore_ || closed_) return;
    isLoadingMore_ = true;
    Q_EMIT pagingChanged();
    try {
        services_.messages->loadMoreMessages();
        hasMoreMessages_ = services_.messages->hasMore();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Group chat: loading older messages failed:" << errorText(e);
        services_.toasts->showError(tx("Load history message failed", "加载历史消息失败"));
    }
    isLoadingMore_ = false;
    Q_EMIT pagingChanged();
}

void GroupChatEngine::updateChatMetadata()
{
    Json copy = chatRecord_;
    copy.erase("messages");
    copy["updated_at"] = ss(TimeStamp::now());
    copy["enable_streaming"] = enableStreaming_;
    if (!messages_.empty()) copy["last_message"] = ss(ThinkTagFilter::filter(jsonString(messages_.back(), "content")));
    ChatMetaManager::instance().updateChatRecord(copy);
    chatRecord_ = std::move(copy);
    Q_EMIT recordChanged();
}

// ---- settings -------------------------------------------------------------------------------

void GroupChatEngine::setMask(const std::optional<Json>& mask)
{
    if (mask && mask->is_object()) chatRecord_["mask"] = *mask;
    else chatRecord_.erase("mask");
    Q_EMIT recordChanged();
}

void GroupChatEngine::setApi(const Json& api)
{
    chatRecord_["api"] = api;
    replaceService(api);
    Q_EMIT recordChanged();
}

void GroupChatEngine::saveSettings(double blur, double opacity, bool streaming, const QString& systemPrompt)
{
    Json copy = chatRecord_;
    copy["background_blur"] = blur;
    copy["background_opacity"] = opacity;
    copy["enable_streaming"] = streaming;
    copy["chat_display_ratio"] = 100.0;
    copy["system_prompt"] = ss(systemPrompt.trimmed());
    backgroundBlur_ = blur;
    backgroundOpacity_ = opacity;
    enableStreaming_ = streaming;
    chatRecord_ = std::move(copy);
    Q_EMIT recordChanged();
    updateChatMetadata();
    replaceService(ChatRecord(chatRecord_).api());
}

void GroupChatEngine::saveHistorySettings(int historyCount, int maxTokens)
{
    StorageService().saveGroupChatSettings(historyCount, maxTokens);
    historyCount_ = historyCount;
    maxTokens_ = maxTokens;
    Q_EMIT recordChanged();
}

void GroupChatEngine::resetChat()
{
    services_.messages->clearMessages();
    updateChatMetadata();
}

// ---- rules ----------------------------------------------------------------------------------

QStringList GroupChatEngine::findMentionedRoles(const QString& text, const Json& roles)
{
    QStringList names;
    QStringList known;
    for (const Json& r : roles)
        if (r.is_object()) {
            const QString n = jsonString(r, "name");
            if (!n.isEmpty() && !known.contains(n)) known << n;
        }
    // "@Captain Mira" must mention "Captain Mira", not a role called "Captain".
    std::stable_sort(known.begin(), known.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    auto endsName = [&text](qsizetype at) { return at >= text.size() || text.at(at).isSpace(); };
    qsizetype i = 0;
    while ((i = text.indexOf(QLatin1Char('@'), i)) >= 0) {
        const qsizetype start = i + 1;
        QString matched;
        for (const QString& n : std::as_const(known))
            if (QStringView(text).mid(start).startsWith(n) && endsName(start + n.size())) {
                matched = n;
                break;
            }
        if (!matched.isEmpty()) {
            if (!names.contains(matched)) names << matched;
            i = start + matched.size();
            continue;
        }
        // No whole name: the word after the "@" is one candidate ("@Bob@Alice" names nobody).
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace()) ++end;
        i = std::max(end, start);
    }
    return names;
}

Json GroupChatEngine::speakersFor(const QString& text, const Json& roles)
{
    const QStringList names = findMentionedRoles(text, roles);
    if (names.isEmpty()) return roles.is_array() ? roles : Json::array();
    Json out = Json::array();
    for (const QString& n : names)
        for (const Json& r : roles)
            if (r.is_object() && jsonString(r, "name") == n) {
                out.push_back(r);
                break;
            }
    return out;
}

QString GroupChatEngine::filterRolePrefix(const QString& text)
{
    QString out = text;
    out.remove(speakerTagPattern());
    return out;
}

QString GroupChatEngine::userName() const
{
    const Json mask = ChatRecord(chatRecord_).mask();
    const QString n = jsonString(mask, "name");
    return n.isEmpty() ? tx("ME", "我") : n;
}

QString GroupChatEngine::historyText() const
{
    std::vector<Json> list;
    for (const Json& m : messages_)
        if (jsonString(m, "role") != QLatin1String("system")) list.push_back(m);
    const size_t keep = size_t(std::max(0, historyCount_));
    if (list.size() > keep) list.erase(list.begin(), list.begin() + qsizetype(list.size() - keep));

    const QString maskName = jsonString(ChatRecord(chatRecord_).mask(), "name");
    const QString userLabel = maskName.isEmpty() ? tx("User", "用户") : maskName;
    QStringList lines;
    for (const Json& m : list) {
        const QString content = ThinkTagFilter::filter(jsonString(m, "content"));
        if (content.trimmed().isEmpty()) continue;
        const QString role = jsonString(m, "role");
        if (role == QLatin1String("user")) lines << QStringLiteral("【") + userLabel + QStringLiteral("（user）】: ") + content;
        else if (role == QLatin1String("assistant")) {
            const QString sender = jsonString(m, "sender");
            lines << QStringLiteral("【") + (sender.isEmpty() ? QStringLiteral("AI") : sender) + QStringLiteral("（assistant）】: ") + content;
        } else lines << QString();
    }
    qsizetype total = 0;
    qsizetype first = lines.size();
    for (qsizetype i = lines.size(); i-- > 0;) {
        total += lines[i].size();
        if (total > maxTokens_) break;
        first = i;
    }
    return lines.mid(first).join(QStringLiteral("\n\n")).trimmed();
}

Json GroupChatEngine::getContextMessagesForRole(const Json& role, const QString& user) const
{
    const QString name = roleNameOf(role);
    const Json overrides = CustomPrompts::load();
    Json out = Json::array();
    out.push_back(contextMessage("system", tx("Current time: ", "当前时间: ") + ChatContextBuilder::formattedNow()));

    QStringList infos;
    for (const Json& r : roles_) infos << roleNameOf(r) + QStringLiteral(":") + (r.is_object() ? jsonString(r, "desp") : QString());
    const QString group = CustomPrompts::whole(overrides, QStringLiteral("groupChatSystem"));
    out.push_back(contextMessage("system", PromptTemplates::evalWithTime(group, {{QStringLiteral("char"), name},
                                                                                  {QStringLiteral("user"), user},
                                                                                  {QStringLiteral("roles_info"), infos.join(QStringLiteral("\n===\n"))}})));
    const QString personality = role.is_object() ? jsonString(role, "personality") : QString();
    if (!personality.isEmpty()) {
        const QString t = CustomPrompts::whole(overrides, QStringLiteral("personalityPrompt"));
        out.push_back(contextMessage("system", PromptTemplates::evalWithTime(t, {{QStringLiteral("personality"), personality},
                                                                                  {QStringLiteral("char"), name},
                                                                                  {QStringLiteral("user"), user}})));
    }
    const QString systemPrompt = ChatRecord(chatRecord_).systemPrompt();
    if (!systemPrompt.isEmpty())
        out.push_back(contextMessage("system", PromptTemplates::evalWithTime(systemPrompt, {{QStringLiteral("char"), name},
                                                                                           {QStringLiteral("user"), user}})));
    const QString history = historyText();
    if (!history.isEmpty()) {
        out.push_back(contextMessage("system", tx("Role chat history: ", "角色们的聊天历史: ") + history));
        out.push_back(contextMessage("user", QStringLiteral("【") + name + QStringLiteral("】: ")));
    }
    for (Json& m : out) m["content"] = ss(ThinkTagFilter::filter(jsonString(m, "content")));
    return out;
}

std::pair<QString, int> GroupChatEngine::insertMention(const QString& text, int caret, bool hasFocus, const QString& name)
{
    const QString mention = QStringLiteral("@") + name + QStringLiteral(" ");
    if (hasFocus) {
        const int at = caret < 0 || caret > text.size() ? int(text.size()) : caret;
        QString out = text;
        out.insert(at, mention);
        return {out, at + int(mention.size())};
    }
    const QString out = text.isEmpty() ? mention : text + QStringLiteral(" ") + mention;
    return {out, int(out.size())};
}
