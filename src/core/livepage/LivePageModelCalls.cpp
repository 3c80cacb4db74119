#include "core/livepage/LivePageModelCalls.h"

#include "core/ai/AIServiceFactory.h"
#include "core/chat/ChatService.h"
#include "core/common/KivelError.h"
#include "core/livepage/LivePageValues.h"
#include "core/media/SpeechAudio.h"

#include <QDebug>
#include <QFile>

namespace {
const char* const kNoApi = "API configuration not available";
const char* const kNoModel = "No model available in API configuration";

Json error(const QString& text) { return Json{{"error", ss(text)}}; }

QString valueText(const Json& config, const char* key)
{
    auto it = config.find(key);
    if (it == config.end() || it->is_null()) return QString();
    return LivePageValues::text(*it);
}

void moveIfSet(ApiConfig& copy, const char* from, const char* to)
{
    const QString v = valueText(copy, from);
    if (LivePageModelCalls::isSet(v)) copy[to] = ss(v);
}
}

bool LivePageModelCalls::isSet(const QString& value)
{
    return !value.isEmpty() && value.compare(QLatin1String("default"), Qt::CaseInsensitive) != 0;
}

ApiConfig LivePageModelCalls::configForType(const ApiConfig& api, const QString& modelType)
{
    ApiConfig copy = api.is_object() ? api : ApiConfig::object();
    const QString type = modelType.toLower();
    QString model;
    if (type == QLatin1String("summary") || type == QLatin1String("vision")) {
        const bool summary = type == QLatin1String("summary");
        model = valueText(copy, summary ? "summaryModel" : "visionModel");
        if (!isSet(model)) model.clear();
        moveIfSet(copy, summary ? "summaryApiUrl" : "visionApiUrl", "apiBaseUrl");
        moveIfSet(copy, summary ? "summaryApiKey" : "visionApiKey", "apiKey");
        moveIfSet(copy, summary ? "summaryApiSpec" : "visionApiSpec", "apiSpec");
    } else {
        model = valueText(copy, "chatModel");
    }
    if (model.isEmpty()) model = valueText(copy, "chatModel");
    if (model.isEmpty()) throw KivelError(QString::fromLatin1(kNoModel));
    copy["chatModel"] = ss(model);
    return copy;
}

Json LivePageModelCalls::reduceMessages(const Json& messages)
{
    Json out = Json::array();
    for (const Json& m : messages) {
        if (m.is_object()) {
            const QString role = m.contains("role") && !m["role"].is_null() ? LivePageValues::text(m["role"]) : QStringLiteral("user");
            const QString content = m.contains("content") && !m["content"].is_null() ? LivePageValues::text(m["content"]) : QString();
            out.push_back(Json{{"role", ss(role)}, {"content", ss(content)}});
        } else {
            out.push_back(Json{{"role", "user"}, {"content", ss(LivePageValues::text(m))}});
        }
    }
    return out;
}

QCoro::Task<Json> LivePageModelCalls::aichat(std::optional<ApiConfig> api, Json args)
{
    if (!args.is_array() || args.empty()) co_return error(QStringLiteral("messages parameter is required"));
    try {
        if (!args[0].is_array()) throw KivelError(QStringLiteral("messages must be an array"));
        const QString type = args.size() < 2 ? QStringLiteral("chat") : LivePageValues::text(args[1]);
        if (!api) co_return error(QString::fromLatin1(kNoApi));
        ApiConfig copy = configForType(*api, type);
        auto call = ChatService::sendMessage(std::move(copy), reduceMessages(args[0]));
        const QString reply = co_await std::move(call);
        co_return Json{{"response", ss(reply)}};
    } catch (const std::exception& e) {
        co_return error(errorText(e));
    }
}

QCoro::Task<Json> LivePageModelCalls::aiimage(std::optional<ApiConfig> api, Json args)
{
    if (!api) co_return error(QString::fromLatin1(kNoApi));
    if (!args.is_array() || args.empty() || !args[0].is_object()) co_return error(QStringLiteral("payload required"));
    const Json& payload = args[0];
    const QString prompt = payload.contains("prompt") && !payload["prompt"].is_null() ? LivePageValues::text(payload["prompt"]).trimmed() : QString();
    const Json options = payload.contains("options") && payload["options"].is_object() ? payload["options"] : Json::object();
    if (prompt.isEmpty()) co_return error(QStringLiteral("prompt is empty"));
    std::shared_ptr<AIService> service;
    try {
        service = AIServiceFactory::createImageService(*api);
        auto call = service->createImage(prompt, options);
        Json result = co_await std::move(call);
        service->dispose();
        co_return result;
    } catch (const std::exception& e) {
        if (service) service->dispose();
        co_return error(errorText(e));
    }
}

QCoro::Task<Json> LivePageModelCalls::aiaudio(std::optional<ApiConfig> api, Json args)
{
    if (!api) co_return error(QString::fromLatin1(kNoApi));
    if (!args.is_array() || args.empty() || !args[0].is_object()) co_return error(QStringLiteral("payload required"));
    const Json& payload = args[0];
    const QString text = payload.contains("text") && !payload["text"].is_null() ? LivePageValues::text(payload["text"]).trimmed() : QString();
    if (text.isEmpty()) co_return error(QStringLiteral("text is empty"));
    const Json role = payload.contains("roleConfig") && payload["roleConfig"].is_object() ? payload["roleConfig"] : Json::object();
    const Json options = payload.contains("options") && payload["options"].is_object() ? payload["options"] : Json::object();
    try {
        ApiConfig copy = *api;
        QString model = valueText(copy, "speechModel");
        moveIfSet(copy, "speechApiUrl", "apiBaseUrl");
        moveIfSet(copy, "speechApiKey", "apiKey");
        if (model.isEmpty()) model = valueText(copy, "chatModel");
        if (model.isEmpty()) co_return error(QString::fromLatin1(kNoModel));
        copy["speechModel"] = ss(model);
        const bool filter = !options.contains("enableSpeechFilter")
            || LivePageValues::text(options["enableSpeechFilter"]).toLower() == QLatin1String("true");
        auto synth = SpeechAudio::generateAudio(text, std::move(copy), role, filter);
        const QString path = co_await std::move(synth);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) throw KivelError(QStringLiteral("Cannot read the speech file"));
        co_return Json{{"base64", f.readAll().toBase64().toStdString()}, {"mime", "audio/mpeg"}};
    } catch (const std::exception& e) {
        co_return error(errorText(e));
    }
}
