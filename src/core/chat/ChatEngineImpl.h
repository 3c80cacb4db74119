#pragma once
// The engine's private half, shared by its source files.
#include "core/chat/ChatEngine.h"
#include "core/store/MessageManager.h"
#include "core/store/StorageService.h"

#include <QHash>
#include <functional>

struct ChatEngine::Impl {
    ChatEngineServices services;
    bool releaseManager = false; // the manager came from MessageManager::obtain
    StorageService storage;
    std::shared_ptr<AIService> aiService;
    std::shared_ptr<AIService> summaryService;
    std::shared_ptr<AIService> visionService;
    std::shared_ptr<ChatEmbeddings> embeddings;
    int globalMaxTokens = 10000;
    int globalHistoryCount = 10;
    bool enableTemperature = false;
    double temperature = 0.0;
    Json customPrompts = Json::object();
    QStringList enabledKnowledgeBooks;
    double similarityThreshold = 0.5;
    int maxRecallCount = 5;
    // Undo of the last regeneration: {previousAssistantContent, currentAssistantId}.
    std::optional<Json> lastReplacement;
    bool isCheckingEvents = false;
    std::optional<Json> cachedActiveEvent;
    bool activeEventLoadQueued = false;
    bool closed = false;
    bool started = false;

    MessageManager& messages() { return *services.messages; }
};

struct ChatEngine::SendRequest {
    std::optional<QString> customMessageText;
    std::optional<QString> extraContext;
    // Regenerate: the messages being replaced stay out of the history, the pictures of the
    // message being resent go with it again, and `onStored` runs once the new reply is
    // stored (before the after-steps).
    QStringList excludeIds;
    QStringList carriedImages;
    std::function<void()> onStored;
};

namespace chatengine {
// Names used in prompts and speaker labels.
QString roleName(const Json& record);
QString userName(const Json& record);
// "Assistant"/"助手" or the role's name etc. with the time variables filled.
QString fillNames(const QString& text, const Json& record);
// The stream errors that do not end a reply (provider quirks).
bool isIgnoredStreamError(const QString& text);
// The model of a summary-type request: summaryModel, else chatModel, else "gpt-4o-mini".
QString summaryModel(const ApiConfig& api);
// A summary-type request to `api`: its summary model and, where the account has a system
// prompt, that prompt first (with the names of `record` filled in when `rolePlay` is on).
AIChatRequest summaryRequest(const ApiConfig& api, bool rolePlay, const Json& record);
}
