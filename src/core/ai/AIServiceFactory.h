#pragma once
// Turns one provider account into a ready service for one purpose (chat, summary and other
// background work, pictures) and fetches an account's model list. A per-purpose key wins
// over the main key only when it is neither empty nor "default". Each service built writes
// one line to the reasoning log, its key masked.
#include "core/ai/AIService.h"
#include "core/ai/ApiConfig.h"

#include <functional>
#include <memory>

class AIServiceFactory {
public:
    static std::shared_ptr<AIService> createChatService(const ApiConfig& config);
    static std::shared_ptr<AIService> createSummaryService(const ApiConfig& config);
    // In agent mode (`agentMode` "true" or "1") the agent service, else the summary service.
    static QCoro::Task<std::shared_ptr<AIService>> createSummaryServiceAsync(ApiConfig config);
    static std::shared_ptr<AIService> createImageService(const ApiConfig& config);
    // The account's model ids; the temporary service is disposed of in every case.
    static QCoro::Task<QStringList> getModelList(ApiConfig config);

    // "a=1&b.c=2" -> {a: "1", b: {c: "2"}}; values stay texts. Throws KivelError when a key
    // needs a map where a text already stands ("a=1&a.b=2").
    static Json parseNestedQueryString(const QString& text);

    static QString defaultBaseUrl(AIApiSpec spec);
    static QString defaultModel(AIApiSpec spec);
    // "{max_tokens: 1000, response_format: {type: json_object}}"
    static QString mapText(const Json& map);

    // The agent subsystem registers how an agent service is made from an account.
    using AgentServiceBuilder = std::function<QCoro::Task<std::shared_ptr<AIService>>(ApiConfig)>;
    static void setAgentServiceBuilder(AgentServiceBuilder builder);
};
