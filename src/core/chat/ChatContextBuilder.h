#pragma once
// Assembles the request context of one one-to-one request, afresh each time:
//   system blocks   global prompt, relative injected prompts, the API configuration's prompt,
//                   role-play frame, chat prompt, role settings / role prompt / personality /
//                   event or scenario / examples, persona, notebook, memories, full-text
//                   memory results, current time;
//   history         regex rules placed before the request (depth counted from the newest),
//                   cut to the history count, prompts injected by depth, think blocks
//                   removed, cut from its oldest end by the character budget;
//   then            the post-history instruction, the knowledge block (or into the first
//                   entry holding "{{knowledge_slot}}"), and last the message being answered.
// Every block is its own entry. Lengths are UTF-16 lengths (the budget counts characters).
//
// The history handed in may be the newest part of a long conversation: only the newest
// `historyCount` messages (and, for the knowledge query, the newest `recent_history_count`
// non-blank ones) are ever looked at, so a window holding those gives the same context as the
// whole conversation.
#include "core/chat/ChatEngineServices.h"
#include "core/common/Json.h"
#include "core/prompt/RegexProcessor.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class EmbeddingIndex;
class StorageService;
class MessageManager;

struct ChatContextInput {
    Json record = Json::object();  // the ChatRecord
    Json messages = Json::array(); // history, oldest first, then the message being answered
    int historyCount = 10;
    int maxTokens = 10000;
    RegexProcessor regex;
    QStringList knowledgeBooks;
    double similarityThreshold = 0.5;
    int maxRecallCount = 5;
    std::shared_ptr<ChatEmbeddings> embeddings;
    std::optional<Json> activeEvent; // {title, desp, processPrompt, ...}
    // Sources; none of them may be null.
    StorageService* storage = nullptr;
    ChatMemoryStore* memory = nullptr;
    ChatMomentsSource* moments = nullptr;
    // The chat's full-text memory; none leaves the block out.
    std::shared_ptr<MessageManager> messageManager;
};

class ChatContextBuilder {
public:
    ChatContextBuilder() = delete;

    // The ordered context ({role, content, ...} maps). Writes its steps to the reasoning log
    // and publishes the result as lastContext(). Throws when the notebook rows or the stored
    // overrides cannot be read; the knowledge and full-text memory steps never throw.
    static QCoro::Task<Json> build(ChatContextInput input);

    // The context of the last request of any one-to-one chat.
    static Json lastContext();

    // The enabled injected prompts: "global" ones, and "manual" ones the chat switched on.
    static bool isPromptEnabled(const Json& prompt, const QStringList& enabledIds);
    // History (oldest first, without the current message) with the entries injected at their
    // depths (deeper entries stand earlier; depth 1 = after the newest message).
    static Json injectByDepth(const Json& history, const QList<QPair<int, Json>>& entries);
    // "{{moment_items_N}}" replaced by the role's first N moment lines, then the variables.
    static QString processPromptWithMomentItems(const QString& text, const QList<QPair<QString, QString>>& vars,
                                                const QString& roleId, ChatMomentsSource* moments);
    // "yyyy/MM/dd HH:mm" (English) or "yyyy年MM月dd日HH点" (Chinese) of now.
    static QString formattedNow();
    // DeepSeek refuses a conversation whose first turn is the assistant's: for a base address
    // under the DeepSeek API's origin, the leading greeting is taken out of the context.
    static void adjustForDeepSeek(Json& context, const QString& apiBaseUrl);
    // The vectors of a book, read from its vector file again only when the file changed.
    static std::shared_ptr<const EmbeddingIndex> knowledgeIndex(StorageService& storage, const QString& book);
};
