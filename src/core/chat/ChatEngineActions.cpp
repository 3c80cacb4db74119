// Actions on the stored conversation: regenerate, continue, edit, delete, suggestions,
// greetings, new topic and backtrack with the memory summary, reset and paging.
#include "core/chat/ChatEngineImpl.h"

#include "core/chat/ChatErrorHints.h"
#include "core/chat/ChatImages.h"
#include "core/chat/ChatRecord.h"
#include "core/chat/CustomPrompts.h"
#include "core/chat/PromptTemplates.h"
#include "core/chat/ThinkTagFilter.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/TimeStamp.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QDebug>
#include <QRegularExpression>

namespace {
// A stored user text split into what was typed and the cached pictures appended to it.
std::pair<QString, QStringList> splitPictureLines(const QString& content)
{
    // Anchored to a whole line, so a picture link inside a sentence is left in the text. The
    // captured part is the reference itself, which may hold neither a closing bracket nor white
    // space.
    static const QRegularExpression line(QStringLiteral("^!\\[Image\\]\\((rel://image_cache/[^)\\s]+)\\)$"));
    QStringList lines = content.split(QLatin1Char('\n'));
    QStringList refs;
    // Walks from the end and stops at the first line that is no cached picture, so a picture line
    // followed by typed text stays part of that text. Content "Hi", blank line, picture a, picture
    // b gives the lines [Hi, "", a, b]; b and then a are taken off, and prepending keeps the
    // references in the order [a, b].
    while (!lines.isEmpty()) {
        const auto m = line.match(lines.last());
        if (!m.hasMatch()) break;
        refs.prepend(m.captured(1));
        lines.removeLast();
    }
    // With no picture at the end the content goes back untouched, trailing line breaks included.
    if (refs.isEmpty()) return {content, {}};
    QString text = lines.join(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1); // the blank line before the pictures
    return {text, refs};
}

// Lines are split after the think filter has run and blank ones are dropped, so "Sure", an empty
// line and "Later" give two entries. The kept lines are not trimmed.
QStringList suggestionLines(const QString& reply)
{
    QStringList out;
    for (const QString& l : ThinkTagFilter::filter(reply).split(QLatin1Char('\n')))
        if (!l.trimmed().isEmpty()) out << l;
    return out;
}
}

// Sends the last user message again as a new request and removes the old exchange once the new one
// is stored. The conversation must end with an assistant message and hold a user message. Nothing
// is changed before the dialog is answered, so cancelling it leaves the chat as it was.
QCoro::Task<void> ChatEngine::regenerate()
{
    if (isSending_) co_return;
    QPointer<ChatEngine> self(this);
    const Json loaded = d->messages().refreshMessages();
    if (loaded.empty()) {
        d->services.toasts->showWarning(tx("Chat history is empty, cannot regenerate", "对话为空，无法重新生成"));
        co_return;
    }
    if (jsonString(loaded.back(), "role") != QLatin1String("assistant")) {
        d->services.toasts->showWarning(tx("Cannot regenerate, last message is not AI response", "无法重新生成，最后一条消息不是AI回复"));
        co_return;
    }
    // Finds the newest user message. The test-then-decrement form lets the unsigned index reach 0
    // without wrapping: for three messages it visits 2, 1, 0.
    std::optional<size_t> u;
    for (size_t i = loaded.size(); i-- > 0;) {
        if (jsonString(loaded[i], "role") == QLatin1String("user")) {
            u = i;
            break;
        }
    }
    if (!u) {
        d->services.toasts->showWarning(tx("No user message found, cannot regenerate response", "未找到用户消息，无法重新生成回复"));
        co_return;
    }
    auto dialogs = d->services.dialogs;
    auto ask = dialogs->askRegenerate(canUndoReplacement());
    const std::optional<RegenerateChoice> choice = co_await std::move(ask);
    if (!self || !choice) co_return;
    // Undo puts the old text into the message that replaced it; no message is added or removed.
    // Both the old text and the id of the new reply are needed, and the memory is dropped
    // afterwards, so one replacement can be undone once.
    if (choice->undo) {
        const QString previous = d->lastReplacement ? jsonString(*d->lastReplacement, "previousAssistantContent") : QString();
        const QString current = d->lastReplacement ? jsonString(*d->lastReplacement, "currentAssistantId") : QString();
        if (previous.isEmpty() || current.isEmpty()) co_return;
        d->messages().updateMessageContentById(current, previous);
        d->lastReplacement.reset();
        d->services.toasts->showInfo(tx("Reverted to previous content", "已恢复为之前的内容"));
        co_return;
    }
    const Json resent = loaded[*u];
    // Collects everything from the resent user message to the end. For [a1, u1, a2] with u1 from
    // the user, `replaced` is [u1, a2] and `previous` is the text of a2. The user message is
    // included because its text is sent again as a new message; with several replies after it, the
    // last one's text wins.
    QStringList replaced;
    QString previous;
    for (size_t i = *u; i < loaded.size(); ++i) {
        const QString id = jsonString(loaded[i], "id");
        if (!id.isEmpty()) replaced << id;
        if (jsonString(loaded[i], "role") == QLatin1String("assistant")) previous = jsonString(loaded[i], "content");
    }
    std::optional<QString> extra;
    // A blank suggestion leaves `extra` unset, and the request then goes out without a rewrite
    // instruction. Otherwise the template receives both the wish and the reply being replaced.
    const QString suggestion = choice->rewriteSuggestion.trimmed();
    if (!suggestion.isEmpty()) {
        const QString templ = CustomPrompts::whole(d->customPrompts, QStringLiteral("chatRewritePrompt"));
        extra = PromptTemplates::evalWithConditionsAndTime(
            templ, {{QStringLiteral("rewrite_suggestion"), Json(ss(suggestion))}, {QStringLiteral("previous_content"), Json(ss(previous))}});
    }
    const auto [text, pictures] = splitPictureLines(jsonString(resent, "content"));

    SendRequest request;
    request.customMessageText = text;
    request.extraContext = extra;
    request.excludeIds = replaced;
    request.carriedImages = pictures;
    // The replaced reply stays until its successor is stored; it is hidden meanwhile.
    hiddenIds_ = replaced;
    // Comes after hiddenIds_ is set, so that the list read here can already leave out the replaced
    // messages.
    d->messages().refreshMessages();
    bool stored = false;
    // `stored` is a local of this coroutine and is captured by reference. That holds because the
    // send is awaited below before this frame ends; a callback kept beyond the send would write to
    // a dead variable.
    request.onStored = [self, replaced, &stored] {
        if (!self) return;
        stored = true;
        // Each deletion has its own handler, so one that fails is logged and the remaining ids are
        // still tried. The hidden list is cleared in either case.
        for (const QString& id : replaced) {
            try {
                self->d->messages().deleteMessage(id);
            } catch (const std::exception& e) {
                qWarning().noquote() << "Removing the replaced message failed:" << errorText(e);
            }
        }
        self->hiddenIds_.clear();
    };
    auto sending = send(std::move(request));
    co_await std::move(sending);
    if (!self) co_return;
    // Ids still hidden here mean that onStored did not run: no successor was stored, so the old
    // exchange is shown again.
    if (!hiddenIds_.isEmpty()) {
        hiddenIds_.clear();
        d->messages().refreshMessages();
    }
    updateStatusBarFields();
    // Nothing was replaced, so the undo data of an earlier replacement stays as it is.
    if (!stored) co_return;
    if (!previous.isEmpty()) d->lastReplacement = Json{{"previousAssistantContent", ss(previous)}};
    if (d->lastReplacement) {
        // The id of the new reply becomes known once it is stored, so the list is read again and
        // searched from the newest end for an assistant message. Undo does nothing without this
        // id.
        const Json after = d->messages().refreshMessages();
        for (auto it = after.rbegin(); it != after.rend(); ++it) {
            if (jsonString(*it, "role") != QLatin1String("assistant")) continue;
            const QString id = jsonString(*it, "id");
            if (!id.isEmpty()) (*d->lastReplacement)["currentAssistantId"] = ss(id);
            break;
        }
    }
}

// The marker travels as an ordinary user message through sendMessage(), so the same refusal while
// sending applies. Passing it as the custom text leaves the input field and the picked pictures
// alone.
QCoro::Task<void> ChatEngine::continueChat()
{
    auto sending = sendMessage(QString::fromLatin1(kContinueMarker));
    co_await std::move(sending);
}

// `message` is taken by value because the dialog suspends this coroutine and the caller's object
// may be gone by the time it is answered. The loaded page is changed first so the screen follows
// at once, then the stored message.
QCoro::Task<void> ChatEngine::editMessage(Json message)
{
    QPointer<ChatEngine> self(this);
    auto dialogs = d->services.dialogs;
    auto ask = dialogs->editMessageText(jsonString(message, "content"));
    const std::optional<QString> result = co_await std::move(ask);
    if (!self || !result || result->isEmpty()) co_return;
    const QString text = result->trimmed();
    const QString id = jsonString(message, "id");
    for (Json& m : messages_) {
        // A message is matched by its id, or by comparing the whole object when it has none.
        if ((!id.isEmpty() && jsonString(m, "id") == id) || (id.isEmpty() && m == message)) {
            m["content"] = ss(text);
            break;
        }
    }
    Q_EMIT messagesChanged();
    // Without an id there is nothing to address in the store, so such an edit lives in the loaded
    // page alone.
    if (id.isEmpty()) co_return;
    d->storage.updateChatMessage(chatId(), id, Json{{"content", ss(text)}});
    d->messages().updateMessageContentById(id, text);
}

// Removes the message from the loaded page and tells the screen before the store is touched. A
// message without an id is matched by its whole content and has no stored counterpart to delete.
QCoro::Task<void> ChatEngine::deleteMessage(Json message)
{
    const QString id = jsonString(message, "id");
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if ((!id.isEmpty() && jsonString(*it, "id") == id) || (id.isEmpty() && *it == message)) {
            messages_.erase(it);
            break;
        }
    }
    Q_EMIT messagesChanged();
    if (!id.isEmpty()) {
        d->storage.deleteChatMessage(chatId(), id);
        d->messages().deleteMessage(id);
    }
    // For [user, reply, marker, continuation], deleting the continuation leaves the marker last.
    // It is not visible in the list, so the user could not remove it, and the conversation would
    // end with a hidden request to go on.
    if (!messages_.empty() && isContinueMarker(messages_.back())) {
        const QString marker = jsonString(messages_.back(), "id");
        if (!marker.isEmpty()) d->messages().deleteMessage(marker);
    }
    co_return;
}

// Builds one request from the assembled context, the suggestion prompt and a closing instruction,
// then fills two slots from the answer's lines. The generating flag is set before the first wait,
// so a second call during the run returns at once. While the engine lives, each way out must call
// endRequest() to match startRequest().
QCoro::Task<void> ChatEngine::generateSuggestedReplies()
{
    if (isGeneratingSuggestions_) co_return;
    QPointer<ChatEngine> self(this);
    showSuggestions_ = true;
    isGeneratingSuggestions_ = true;
    suggestedReplies_ = {QString(), QString()};
    Q_EMIT suggestionsChanged();
    startRequest();
    const QString failedText = tx("Generate suggested replies failed", "生成回复建议失败");
    // Parses the whole text received so far, not the latest chunk, so a chunk may end in the
    // middle of a word or line. "Su" fills slot 0 with "Su"; "Sure", line break, "No" then gives
    // "Sure" and "No". Lines after the second are ignored. Both slots must exist when this runs,
    // so empty ones are removed after the last call.
    auto fill = [this](const QString& reply) {
        const QStringList lines = suggestionLines(reply);
        if (!lines.isEmpty()) suggestedReplies_[0] = lines[0];
        if (lines.size() > 1) suggestedReplies_[1] = lines[1];
        Q_EMIT suggestionsChanged();
    };
    auto hide = [this] {
        isGeneratingSuggestions_ = false;
        showSuggestions_ = false;
        Q_EMIT suggestionsChanged();
    };
    std::optional<QString> error;
    try {
        const Json shown = visibleMessages();
        Json withoutSystem = Json::array();
        for (const Json& m : shown)
            if (jsonString(m, "role") != QLatin1String("system")) withoutSystem.push_back(m);
        auto assemble = contextFor(chatRecord_, withoutSystem);
        const Json context = co_await std::move(assemble);
        if (!self) co_return;
        QString history;
        // Takes the last six shown messages: 9 give a start of 3, while 4 give 0. The size test
        // prevents the unsigned subtraction from wrapping.
        const size_t from = shown.size() > 6 ? shown.size() - 6 : 0;
        for (size_t i = from; i < shown.size(); ++i) {
            const Json& m = shown[i];
            const QString speaker = jsonString(m, "role") == QLatin1String("user") ? chatengine::userName(chatRecord_) : chatengine::roleName(chatRecord_);
            history += speaker + QStringLiteral(": ") + ThinkTagFilter::filter(jsonString(m, "content")) + QLatin1Char('\n');
        }
        const QString prompt = PromptTemplates::evalWithTime(CustomPrompts::expand(d->customPrompts, QStringLiteral("suggestedRepliesPrompt")),
                                                             {{QStringLiteral("char"), chatengine::roleName(chatRecord_)},
                                                              {QStringLiteral("user"), chatengine::userName(chatRecord_)},
                                                              {QStringLiteral("chat_history"), history}});
        AIChatRequest request;
        for (const Json& m : context) {
            // Roles other than system and user are sent as assistant.
            const QString role = jsonString(m, "role");
            request.messages.push_back(AIMessage{role == QLatin1String("system") ? AIMessageRole::system
                                                     : role == QLatin1String("user") ? AIMessageRole::user
                                                                                      : AIMessageRole::assistant,
                                                 ThinkTagFilter::filter(jsonString(m, "content")), std::nullopt});
        }
        request.messages.push_back(AIMessage{AIMessageRole::system, ThinkTagFilter::filter(prompt), std::nullopt});
        request.messages.push_back(AIMessage{AIMessageRole::user,
                                             tx("Please generate two reply suggestions, separated by a newline character (\n):",
                                                "请根据上下文生成两个回复建议，回复建议之间用换行符(\n)隔开："),
                                             std::nullopt});
        const ApiConfig api = ChatRecord(chatRecord_).api();
        request.model = ApiConfigs::text(api, "chatModel");
        if (request.model.isEmpty()) request.model = QStringLiteral("gpt-4o-mini");
        // The temperature stays unset unless the chat switches it on.
        if (d->enableTemperature) request.temperature = d->temperature;
        auto service = ensureChatService();
        if (ChatRecord(chatRecord_).streamEnabled()) {
            QString accumulated;
            AIChatStream stream = service->createChatCompletionStream(std::move(request));
            bool failed = false;
            // Each step of the stream can suspend, so the engine's life is checked first in every
            // round, before `fill` touches its members. Errors classed as ignorable are skipped
            // and reading goes on; any other ends the loop.
            QCORO_FOREACH(const AIStreamEvent& ev, stream) {
                if (!self) co_return;
                if (ev.isError()) {
                    if (chatengine::isIgnoredStreamError(*ev.error)) continue;
                    failed = true;
                    break;
                }
                accumulated += ev.chunk.content;
                if (!ev.chunk.content.isEmpty()) fill(accumulated);
                if (ev.chunk.isDone) break;
            }
            if (!self) co_return;
            // The request ends before the outcome is judged, so the failed, the blank and the good
            // answer all release it here.
            endRequest();
            if (failed) {
                hide();
                d->services.toasts->showError(failedText);
                co_return;
            }
            isGeneratingSuggestions_ = false;
            // A slot the answer left empty is gone, not "pending" for ever.
            suggestedReplies_.removeAll(QString());
            Q_EMIT suggestionsChanged();
            if (accumulated.trimmed().isEmpty()) {
                hide();
                d->services.toasts->showWarning(failedText);
            }
            co_return;
        }
        auto call = service->createChatCompletion(std::move(request));
        const AIChatResponse reply = co_await std::move(call);
        if (!self) co_return;
        endRequest();
        if (reply.content.isEmpty()) {
            hide();
            d->services.toasts->showWarning(failedText);
            co_return;
        }
        isGeneratingSuggestions_ = false;
        fill(reply.content);
        // `fill` has already announced the texts; a second signal is needed only when a one-line
        // answer left a slot to remove.
        if (suggestedReplies_.removeAll(QString()) > 0) Q_EMIT suggestionsChanged();
        co_return;
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (!self) co_return;
    endRequest();
    hide();
    d->services.toasts->showError(tx("Generate suggested replies failed: ", "生成回复建议失败: ")
                                  + ChatErrorHints::scrub(*error, ChatRecord(chatRecord_).api()));
}

// inputText_ is updated before the signal, so a slot that reads inputText() while handling it sees
// the new text. The texts themselves stay in suggestedReplies_; just the chips are hidden.
void ChatEngine::selectSuggestedReply(const QString& text, bool requestFocus)
{
    inputText_ = text;
    Q_EMIT inputTextRequested(text);
    showSuggestions_ = false;
    Q_EMIT suggestionsChanged();
    if (requestFocus) Q_EMIT inputFocusRequested();
}

// The chosen greeting becomes a normal assistant message with its names filled in. The chips are
// hidden first, before the message is added.
QCoro::Task<void> ChatEngine::selectAlternateGreeting(QString greeting)
{
    if (isSending_) co_return;
    showGreetings_ = false;
    Q_EMIT greetingsChanged();
    const QString content = chatengine::fillNames(greeting, chatRecord_);
    d->messages().addMessage(Json{{"role", "assistant"}, {"content", ss(content)}, {"timestamp", ss(TimeStamp::now())}});
    co_return;
}

// Emptiness is tested before the dialog so the user is not asked in vain. startNewTopic() tests
// again, since the conversation may have changed while the dialog was open. No message id is
// passed, which selects clearing and not backtracking.
QCoro::Task<void> ChatEngine::confirmAndStartNewTopic()
{
    if (messages_.empty()) {
        d->services.toasts->showWarning(tx("Current conversation is empty", "当前对话为空"));
        co_return;
    }
    QPointer<ChatEngine> self(this);
    auto dialogs = d->services.dialogs;
    auto ask = dialogs->askNewTopic(ChatRecord(chatRecord_).persistentMemoryEnabled());
    const std::optional<NewTopicChoice> choice = co_await std::move(ask);
    if (!self || !choice) co_return;
    auto start = startNewTopic(std::nullopt, choice->title, choice->clearIndex);
    co_await std::move(start);
}

// The order is what protects the conversation: archive it, read the archive back, compare the
// counts, and delete after that. A failure in any step before the deletion throws into the handler
// below and leaves the messages in place. Keep deletions behind these checks.
QCoro::Task<void> ChatEngine::startNewTopic(std::optional<QString> messageId, std::optional<QString> topicTitle, bool shouldClearIndex)
{
    if (messages_.empty()) {
        d->services.toasts->showWarning(tx("Current conversation is empty", "当前对话为空"));
        co_return;
    }
    QPointer<ChatEngine> self(this);
    auto toasts = d->services.toasts;
    if (messageId) {
        auto dialogs = d->services.dialogs;
        auto ask = dialogs->confirmBacktrack();
        const bool confirmed = co_await std::move(ask);
        if (!self || !confirmed) co_return;
    }
    // Set after the confirmation, so declining a backtrack cannot leave the chat marked as
    // sending. From here on, each path with a living engine must reach setSending(false) at the
    // end.
    setSending(true);
    toasts->showInfo(tx("Archiving...", "正在归档..."));
    std::optional<QString> error;
    Json archived = Json::array();
    try {
        // Reads the whole conversation, not messages_, which holds just the loaded page; archiving
        // the page would lose older messages when the chat is cleared.
        archived = d->messages().getAllMessages();
        const ChatRecord record(chatRecord_);
        const ApiConfig api = record.api();
        // A missing or blank title is made by the model from the last six messages. If that
        // request throws, the topic is not archived and nothing is deleted.
        QString title = topicTitle ? topicTitle->trimmed() : QString();
        if (title.isEmpty()) {
            QStringList lines;
            const size_t from = archived.size() > 6 ? archived.size() - 6 : 0;
            for (size_t i = from; i < archived.size(); ++i) {
                const Json& m = archived[i];
                const QString label = jsonString(m, "role") == QLatin1String("user") ? tx("User", "用户") : tx("Assistant", "助手");
                lines << label + QStringLiteral(": ") + ThinkTagFilter::filter(jsonString(m, "content"));
            }
            const QString prompt = PromptTemplates::evalWithTime(CustomPrompts::expand(d->customPrompts, QStringLiteral("titlePrompt")),
                                                                 {{QStringLiteral("conversation"), lines.join(QLatin1Char('\n'))}});
            AIChatRequest request = chatengine::summaryRequest(api, record.rolePlayEnabled(), chatRecord_);
            request.messages.push_back(AIMessage{AIMessageRole::user, prompt, std::nullopt});
            toasts->showInfo(tx("Generating title...", "正在生成标题..."));
            // This service is kept for later titles, whereas the memory summary creates its own
            // and disposes of it.
            if (!d->summaryService) d->summaryService = d->services.ai->createSummaryService(api);
            auto service = d->summaryService;
            auto call = service->createChatCompletion(std::move(request));
            const AIChatResponse reply = co_await std::move(call);
            if (!self) co_return;
            title = ThinkTagFilter::filter(reply.content.trimmed(), true);
            // A reply of blanks or reasoning alone is no title either.
            if (title.trimmed().isEmpty()) title = tx("History record", "历史记录");
        }
        const QString id = chatId();
        const QString snapshot = d->storage.saveChatHistory(id, archived, title);
        const auto saved = d->storage.getChatHistory(id, snapshot);
        if (!saved || !saved->contains("messages") || !(*saved)["messages"].is_array())
            throw KivelError(tx("History record save failed, please try again", "历史记录保存失败，请重试"));
        const size_t count = (*saved)["messages"].size();
        // If 120 messages were archived and 119 come back, the exception skips the deletion below.
        // The counts are compared, not the contents.
        if (count != archived.size())
            throw KivelError(UiLanguage::isChinese() ? QStringLiteral("历史记录消息数量不一致，保存了%1条，应有%2条").arg(count).arg(archived.size())
                                                     : QStringLiteral("History record message count mismatch, saved %1 messages, should have %2 messages")
                                                           .arg(count)
                                                           .arg(archived.size()));
        toasts->showInfo(tx("Check archive data consistent, clearing archived messages...", "核查归档数据一致，正在清除已归档消息..."));
        if (!messageId) {
            d->messages().clearMessages(shouldClearIndex);
        } else {
            // Everything after the chosen message in the conversation's order (time, then
            // row), whatever row ids the messages carry.
            bool after = false;
            // The flag is raised after the deletion test, so the chosen message itself stays. For
            // [a, b, c, d] and b, the messages c and d go. An id that is not found deletes
            // nothing.
            for (const Json& m : archived) {
                const QString mid = jsonString(m, "id");
                if (after && !mid.isEmpty()) d->messages().deleteMessage(mid);
                if (mid == *messageId) after = true;
            }
            d->messages().refreshMessages();
        }
        Json stored = chatRecord_;
        stored["messages"] = Json::array();
        stored[ChatRecord::kUpdatedAt] = ss(TimeStamp::now());
        d->storage.saveChatRecord(stored);
        hasChatHistories_ = true;
        Q_EMIT chatHistoriesChanged(true);
        if (messageId) {
            Q_EMIT scrollToBottomRequested(false);
            toasts->showInfo(tx("History record restore complete", "已回溯完成"));
        } else if (record.json().value("long_term_memory_enabled", Json()) == Json(true)) {
            // Started without being awaited, so its dialog and request do not hold back
            // setSending(false) below. It gets the archived copy because the conversation has been
            // cleared by now. The switch must be the boolean true; a missing value or another type
            // does not start it.
            auto summary = summarizeAndAddToMemory(archived);
            AppErrorHandler::spawn(std::move(summary));
        }
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (!self) co_return;
    if (error) toasts->showError(tx("Start new topic failed: ", "开始新话题失败: ") + *error);
    setSending(false);
}

// Runs after the archive is complete, so declining or failing costs the memory entry but not the
// topic. The instruction is sent as the user message after the filled-in template.
QCoro::Task<void> ChatEngine::summarizeAndAddToMemory(Json archived)
{
    QPointer<ChatEngine> self(this);
    auto dialogs = d->services.dialogs;
    auto ask = dialogs->confirmMemorySummary();
    const bool yes = co_await std::move(ask);
    if (!self || !yes) co_return;
    auto toasts = d->services.toasts;
    toasts->showPersistent(tx("Summarizing conversation content...", "正在总结对话内容，请稍候..."), tx("Please wait", "请等待"));
    startRequest();
    std::optional<QString> error;
    try {
        const ChatRecord record(chatRecord_);
        const QString chat = chatId();
        auto memory = d->services.memory;
        const QString existing = memory->getEnabledMemories(chat).join(QLatin1Char('\n'));
        const QString templ = CustomPrompts::expand(d->customPrompts, QStringLiteral("historySummaryPrompt"));
        // Measures the template with the existing memories and an empty history, which is the part
        // of the prompt that cannot be shortened.
        const qsizetype fixed = PromptTemplates::evalWithTime(templ, {{QStringLiteral("conversation_history"), QString()},
                                                                      {QStringLiteral("existing_memories"), existing}})
                                    .size();
        const QString instruction = tx("Please analyze the above conversation history and generate detailed summary", "请分析上述对话历史，生成详细的总结：");
        // Counted in characters of text, with 50 kept spare. With a limit of 10000, a fixed part
        // of 1500 and an instruction of 70, the history may take 8380.
        const qsizetype budget = qsizetype(maxTokens_) - fixed - instruction.size() - 50;
        QStringList taken;
        qsizetype total = 0;
        // Goes from newest to oldest so that the oldest messages are cut, and prepends to restore
        // the reading order. It stops at the first line that does not fit: with a budget of 100
        // and lines of 60, 50 and 10, just the 60 is taken, which avoids a gap in the history.
        for (auto it = archived.rbegin(); it != archived.rend(); ++it) {
            const QString role = jsonString(*it, "role");
            if (role == QLatin1String("system")) continue;
            const QString speaker = role == QLatin1String("user") ? chatengine::userName(chatRecord_) : chatengine::roleName(chatRecord_);
            const QString line = speaker + QStringLiteral(": ") + ThinkTagFilter::filter(jsonString(*it, "content")) + QLatin1Char('\n');
            total += line.size();
            if (total > budget) break;
            taken.prepend(line);
        }
        const QString prompt = PromptTemplates::evalWithTime(templ, {{QStringLiteral("conversation_history"), taken.join(QString())},
                                                                     {QStringLiteral("existing_memories"), existing}});
        const ApiConfig api = record.api();
        auto service = d->services.ai->createSummaryService(api);
        AIChatRequest request = chatengine::summaryRequest(api, record.rolePlayEnabled(), chatRecord_);
        request.messages.push_back(AIMessage{AIMessageRole::system, prompt, std::nullopt});
        request.messages.push_back(AIMessage{AIMessageRole::user, instruction, std::nullopt});
        auto call = service->createChatCompletion(std::move(request));
        const AIChatResponse reply = co_await std::move(call);
        // Comes before the check on the engine, so the service is released even when the chat was
        // closed during the wait. It is a local and needs nothing from the engine.
        service->dispose();
        if (!self) co_return;
        endRequest();
        toasts->clear();
        const QString summary = ThinkTagFilter::filter(reply.content).trimmed();
        // The raw reply is tested first to tell two cases apart: no answer at all is an error,
        // while an answer that the filter reduces to nothing is a plain notice.
        if (reply.content.isEmpty()) {
            toasts->showError(tx("Summary failed no response received", "总结失败，未收到响应"));
        } else if (summary.isEmpty()) {
            toasts->showInfo(tx("No valid summary content generated", "未生成有效的总结内容"));
        } else {
            // A memory that could not be written is reported as a failure below.
            memory->saveMemory(chat, {summary}, record.addTimeToMemory(), record.maxMemories());
            toasts->showInfo(tx("Summary has been added to long term memory", "已将对话总结添加到长期记忆"));
        }
        co_return;
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    if (!self) co_return;
    endRequest();
    toasts->clear();
    toasts->showError(tx("Summary conversation failed: ", "总结对话失败: ") + *error);
}

// Clears the messages first and then adds the greeting, since the other order would wipe it. The
// first message is added only in role play and when it is not empty after the names are filled in.
QCoro::Task<void> ChatEngine::resetChat()
{
    const ChatRecord record(chatRecord_);
    const QString first = jsonString(record.role(), "first_message");
    d->messages().clearMessages();
    if (!first.isEmpty()) {
        const QString greeting = chatengine::fillNames(first, chatRecord_);
        if (!greeting.isEmpty() && record.rolePlayEnabled())
            d->messages().addMessage(Json{{"role", "assistant"}, {"content", ss(greeting)}, {"timestamp", ss(TimeStamp::now())}});
    }
    Json copy = chatRecord_;
    copy["messages"] = Json::array();
    copy[ChatRecord::kUpdatedAt] = ss(TimeStamp::now());
    ChatMetaManager::instance().updateChatRecord(copy);
    // Just the time is copied back, which keeps the record in force in step with the stored one in
    // that field.
    chatRecord_[ChatRecord::kUpdatedAt] = copy[ChatRecord::kUpdatedAt];
    // Runs last, when the conversation has its final content.
    checkGreetings();
    co_return;
}

// The loading flag refuses a second call while one is running, and the signal before and after
// lets the screen show and hide its progress. On failure hasMoreMessages_ keeps its value, so the
// user can try again.
QCoro::Task<void> ChatEngine::loadMoreMessages()
{
    if (!hasMoreMessages_ || isLoadingMore_) co_return;
    isLoadingMore_ = true;
    Q_EMIT pagingChanged();
    try {
        d->messages().loadMoreMessages();
        hasMoreMessages_ = d->messages().hasMore();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Loading older messages failed:" << errorText(e);
        d->services.toasts->showError(tx("Load history message failed", "加载历史消息失败"));
    }
    // Placed after the handler so that success and failure both clear it; left set, it would block
    // paging from then on.
    isLoadingMore_ = false;
    Q_EMIT pagingChanged();
    co_return;
}
