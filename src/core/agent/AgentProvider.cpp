/*
 * Turns a user's API configuration into the provider record the agent loop runs on.
 * createFromConfig reads the raw fields and hands them to createProvider, which picks a dialect
 * from the kind, checks the address and fills in defaults. The base address stays absent unless
 * the configuration or the ollama default sets one, and effectiveBaseUrl resolves it on each call.
 * A missing key does not stop the record from being built; it surfaces when requireKey is called.
 */
#include "core/agent/AgentProvider.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QUrl>

QString AgentProvider::defaultBaseUrl(AgentDialect dialect)
{
    switch (dialect) {
    case AgentDialect::openai: return QStringLiteral("https://api.openai.com/v1");
    case AgentDialect::anthropic: return QStringLiteral("https://api.anthropic.com/v1");
    case AgentDialect::gemini: return QStringLiteral("https://generativelanguage.googleapis.com/v1beta");
    }
    return {};
}

QString AgentProvider::effectiveBaseUrl() const
{
    QString base = baseUrl ? *baseUrl : defaultBaseUrl(dialect);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

void AgentProvider::requireKey() const
{
    // The OpenAI dialect is exempt because ollama runs through it with its key cleared; checking
    // it here would refuse every local server.
    if (dialect != AgentDialect::openai && apiKey.isEmpty())
        throw KivelError(keyVariable + QStringLiteral(" is required for ") + displayName + QStringLiteral(" provider"));
}

QString CustomProviderFactory::defaultModel(const QString& kind)
{
    const QString k = kind.toLower();
    if (k == QLatin1String("claude") || k == QLatin1String("anthropic")) return QStringLiteral("claude-3-haiku-20240307");
    if (k == QLatin1String("gemini") || k == QLatin1String("google")) return QStringLiteral("gemini-1.5-pro");
    if (k == QLatin1String("ollama")) return QStringLiteral("llama2");
    return QStringLiteral("gpt-4o-mini");
}

AgentProvider CustomProviderFactory::createFromConfig(const ApiConfig& config)
{
    // A JSON null counts as absent, so value_or supplies the default. An empty string is present
    // and passes through as it is.
    auto opt = [&](const char* key) -> std::optional<QString> {
        const auto it = config.find(key);
        if (it == config.end() || it->is_null()) return std::nullopt;
        return jsonToString(*it);
    };
    return createProvider(opt("apiSpec").value_or(QStringLiteral("openai")), opt("apiKey").value_or(QString()), opt("apiBaseUrl"),
                          opt("chatModel"));
}

AgentProvider CustomProviderFactory::createProvider(const QString& kind, const QString& apiKey, const std::optional<QString>& baseUrl,
                                                    const std::optional<QString>& model)
{
    const QString k = kind.toLower();
    if (k == QLatin1String("coze"))
        throw KivelError(tx("Agent mode does not work with Coze bots: they take no tools. Switch agent mode off for this configuration.",
                            "Coze 机器人不支持智能体模式：它们无法使用工具。请为此配置关闭智能体模式。"));
    std::optional<QString> base;
    // An empty address field means the default one.
    if (baseUrl && !baseUrl->trimmed().isEmpty()) {
        const QUrl parsed(*baseUrl, QUrl::StrictMode);
        // QUrl accepts relative references, so isValid() alone is not enough: "localhost/v1"
        // parses as a bare path with no scheme or host and is refused here.
        if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
            throw KivelError(tx("Invalid base URL: ", "无效的基础地址: ") + *baseUrl);
        base = *baseUrl;
    }
    AgentProvider p;
    p.apiKey = apiKey;
    // An empty model name counts as none given.
    p.chatModel = model && !model->isEmpty() ? *model : defaultModel(k);
    if (k == QLatin1String("claude") || k == QLatin1String("anthropic")) {
        p.dialect = AgentDialect::anthropic;
        p.name = QStringLiteral("custom_anthropic");
        p.displayName = QStringLiteral("Custom Anthropic");
        p.keyVariable = QStringLiteral("ANTHROPIC_API_KEY");
    } else if (k == QLatin1String("gemini") || k == QLatin1String("google")) {
        p.dialect = AgentDialect::gemini;
        p.name = QStringLiteral("custom_google");
        p.displayName = QStringLiteral("Custom Google");
        p.keyVariable = QStringLiteral("GEMINI_API_KEY");
        p.embeddingsModel = QStringLiteral("models/text-embedding-004");
    } else {
        if (k != QLatin1String("openai") && k != QLatin1String("ollama"))
            qDebug().noquote() << "Agent provider kind not recognised, using the OpenAI-compatible one: " + kind;
        p.dialect = AgentDialect::openai;
        p.name = QStringLiteral("openai");
        p.displayName = QStringLiteral("OpenAI");
        p.keyVariable = QStringLiteral("OPENAI_API_KEY");
        // ollama keeps the OpenAI names and dialect. A configured key is dropped, while a
        // configured address takes precedence over the local one.
        if (k == QLatin1String("ollama")) {
            p.apiKey.clear();
            if (!base) base = QStringLiteral("http://localhost:11434/v1");
        }
    }
    // Set after the branches, since the ollama case may fill it, and before the log line, whose
    // effectiveBaseUrl() reads it.
    p.baseUrl = base;
    qDebug().noquote() << QStringLiteral("Agent provider %1 at %2, model %3").arg(p.name, p.effectiveBaseUrl(), p.chatModel);
    return p;
}
