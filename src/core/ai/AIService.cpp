#include "core/ai/AIService.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QTimer>

QString aiMessageRoleText(AIMessageRole role)
{
    switch (role) {
    case AIMessageRole::system: return QStringLiteral("AIMessageRole.system");
    case AIMessageRole::user: return QStringLiteral("AIMessageRole.user");
    case AIMessageRole::assistant: return QStringLiteral("AIMessageRole.assistant");
    }
    return {};
}

QString aiApiSpecText(AIApiSpec spec)
{
    switch (spec) {
    case AIApiSpec::openai: return QStringLiteral("AIApiSpec.openai");
    case AIApiSpec::gemini: return QStringLiteral("AIApiSpec.gemini");
    case AIApiSpec::claude: return QStringLiteral("AIApiSpec.claude");
    case AIApiSpec::coze: return QStringLiteral("AIApiSpec.coze");
    }
    return {};
}

AIApiSpec aiApiSpecFromText(const QString& text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("gemini")) return AIApiSpec::gemini;
    if (t == QLatin1String("claude")) return AIApiSpec::claude;
    if (t == QLatin1String("coze")) return AIApiSpec::coze;
    return AIApiSpec::openai;
}

AIMessage AIMessage::fromMap(const Json& map)
{
    AIMessage m;
    const auto role = map.is_object() ? map.find("role") : map.end();
    if (map.is_object() && role != map.end() && role->is_string()) {
        const std::string r = role->get<std::string>();
        if (r == "system") m.role = AIMessageRole::system;
        else if (r == "user") m.role = AIMessageRole::user;
        else m.role = AIMessageRole::assistant;
    } else {
        m.role = AIMessageRole::assistant;
    }
    if (!map.is_object() || !map.contains("content") || !map["content"].is_string())
        throw KivelError(tx("Message content must be a text", "消息内容必须是文本"));
    m.content = qs(map["content"].get<std::string>());
    if (map.contains("imageUrls") && !map["imageUrls"].is_null()) {
        const Json& list = map["imageUrls"];
        if (!list.is_array())
            throw KivelError(tx("Message pictures must be a list of texts", "消息图片必须是文本列表"));
        QStringList urls;
        for (const auto& u : list) {
            if (!u.is_string())
                throw KivelError(tx("Message pictures must be a list of texts", "消息图片必须是文本列表"));
            urls << qs(u.get<std::string>());
        }
        m.imageUrls = urls;
    }
    return m;
}

AIChatRequest AIService::withReplyCap(AIChatRequest request) const
{
    if (!accountMaxTokens_) return request;
    Json extra = request.extraParams && request.extraParams->is_object() ? *request.extraParams : Json::object();
    auto it = extra.find("max_tokens");
    if (it == extra.end() || it->is_null()) extra["max_tokens"] = *accountMaxTokens_;
    request.extraParams = std::move(extra);
    return request;
}

AIChatStream aiErrorStream(QString message)
{
    co_yield AIStreamEvent::failure(std::move(message));
}

AIStreamPacer::AIStreamPacer() : context_(std::make_unique<QObject>()) {}
AIStreamPacer::~AIStreamPacer() = default;

void AIStreamPacer::resumeNextTurn(std::coroutine_handle<> h)
{
    QTimer::singleShot(0, context_.get(), [h] { h.resume(); });
}
