#pragma once
#include "core/ai/ApiConfig.h"

#include <QString>
#include <optional>

// Which wire form a provider speaks for tool calling.
enum class AgentDialect { openai, anthropic, gemini };

// The account an agent talks to: the configuration's key, address and model, in the
// dialect its kind speaks. Built by CustomProviderFactory.
struct AgentProvider {
    AgentDialect dialect = AgentDialect::openai;
    QString name;        // "openai", "custom_anthropic", "custom_google"
    QString displayName; // "OpenAI", "Custom Anthropic", "Custom Google"
    QString apiKey;
    std::optional<QString> baseUrl; // absent: the dialect's official endpoint
    QString keyVariable;            // "OPENAI_API_KEY", ...
    QString chatModel;
    QString embeddingsModel;        // only the Gemini provider names one

    // The address requests go to, without a trailing "/".
    QString effectiveBaseUrl() const;
    // Anthropic and Gemini need a key: "ANTHROPIC_API_KEY is required for Custom Anthropic provider".
    void requireKey() const;

    static QString defaultBaseUrl(AgentDialect dialect);
};

class CustomProviderFactory {
public:
    // Reads apiSpec ("openai" when absent), apiKey, apiBaseUrl and chatModel.
    static AgentProvider createFromConfig(const ApiConfig& config);
    // Kinds (any case): openai; claude, anthropic; gemini, google; ollama (no key, local
    // server by default); coze refuses with a KivelError (a Coze bot takes no tools); any other
    // kind is treated as OpenAI-compatible. Throws KivelError for a base address that does not parse.
    static AgentProvider createProvider(const QString& kind, const QString& apiKey, const std::optional<QString>& baseUrl,
                                        const std::optional<QString>& model);
    static QString defaultModel(const QString& kind);
};
