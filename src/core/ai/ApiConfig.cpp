/*
 * Reads and derives values of provider accounts, which are kept as flat JSON objects of texts. The
 * readers tolerate an absent key, a value of another type or a config that is no object, and
 * answer with an empty text or false. Building a vision config goes through the same text reader
 * and works on a copy, so the caller's account stays as it was.
 */
#include "core/ai/ApiConfig.h"

#include <QUuid>
#include <string_view>

const QStringList& ApiConfigKeys::dialogKeys()
{
    static const QStringList keys = {
        "id", "name", "apiSpec", "apiKey", "apiBaseUrl", "chatModel",
        "embeddingModel", "embeddingApiUrl", "embeddingApiKey",
        "summaryModel", "summaryApiSpec", "summaryApiUrl", "summaryApiKey",
        "speechModel", "speechModelParams", "speechApiUrl", "speechApiKey",
        "imageModel", "imageModelParams", "imageApiUrl", "imageApiKey",
        "visionModel", "visionApiUrl", "visionApiKey", "visionApiSpec",
        "asrModel", "asrModelParams", "asrApiUrl", "asrApiKey",
        "chatModelParams", "apiSystemPrompt", "enableTemperature", "temperature",
        "agentMode", "regexEnabled", "regexSettings",
    };
    return keys;
}

QString ApiConfigKeys::missingValue(const QString& key)
{
    if (key == QLatin1String("apiSpec")) return QStringLiteral("openai");
    if (key == QLatin1String("summaryApiSpec") || key == QLatin1String("visionApiSpec"))
        return QStringLiteral("default");
    if (key == QLatin1String("enableTemperature") || key == QLatin1String("agentMode")
        || key == QLatin1String("regexEnabled"))
        return QStringLiteral("false");
    if (key == QLatin1String("temperature")) return QStringLiteral("0.0");
    if (key == QLatin1String("regexSettings")) return QStringLiteral("[]");
    return QString();
}

QString ApiConfigs::text(const ApiConfig& config, const char* key)
{
    if (!config.is_object()) return {};
    auto it = config.find(key);
    // A number or flag counts as absent here: a temperature stored as 0.5 gives "", one stored as
    // "0.5" gives that text.
    if (it == config.end() || !it->is_string()) return {};
    return qs(it->get_ref<const std::string&>());
}

QString ApiConfigs::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

ApiConfig ApiConfigs::forVision(const ApiConfig& config)
{
    ApiConfig copy = config.is_object() ? config : ApiConfig::object();
    // Set even when visionModel is empty, unlike the three moves below, so the copy never falls
    // back to the account's chat model.
    copy["chatModel"] = ss(text(config, "visionModel"));
    const std::pair<const char*, const char*> moves[] = {
        {"visionApiUrl", "apiBaseUrl"}, {"visionApiKey", "apiKey"}, {"visionApiSpec", "apiSpec"}};
    for (const auto& [from, to] : moves) {
        const QString v = text(config, from);
        // "default" names no dialect of its own: like an empty one it keeps the account's,
        // as for summaries, so a Gemini or Claude account is never switched to "openai".
        if (v.isEmpty() || (to == std::string_view("apiSpec") && v.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0))
            continue;
        // With apiSpec "gemini", a visionApiSpec of "Default" leaves "gemini", while "openai"
        // replaces it.
        copy[to] = ss(v);
    }
    return copy;
}

bool ApiConfigs::agentMode(const ApiConfig& config)
{
    if (!config.is_object()) return false;
    auto it = config.find("agentMode");
    if (it == config.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        // The comparison is exact: "True" or "yes" reads as off.
        return s == "true" || s == "1";
    }
    return false;
}
