#include "core/moments/MomentsGenerationService.h"

#include "core/chat/CotFilter.h"
#include "core/common/JsonInput.h"
#include "core/chat/CustomPrompts.h"
#include "core/chat/MarkdownUtils.h"
#include "core/chat/PromptTemplates.h"
#include "core/chat/ThinkTagFilter.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/moments/UnsplashClient.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QDebug>
#include <QRandomGenerator>
#include <algorithm>

namespace {
QString roleValue(const Json& role, const char* key, const char* en, const char* zh)
{
    if (role.is_object() && role.contains(key) && !role[key].is_null()) return jsonString(role, key);
    return tx(en, zh);
}
}

QString MomentsGenerationService::roleKey(const Json& role)
{
    if (!jsonString(role, "id").isEmpty()) return jsonString(role, "id");
    if (!jsonString(role, "name").isEmpty()) return jsonString(role, "name");
    return QStringLiteral("unknown");
}

QString MomentsGenerationService::buildChatHistory(const Json& messages, const Json& role)
{
    QStringList lines;
    if (!messages.is_array()) return QString();
    const QString roleName = jsonString(role, "name");
    for (const Json& m : messages) {
        const QString speaker = jsonString(m, "role") == QLatin1String("user") ? tx("User", "用户") : roleName;
        const QString text = CotFilter::filterCotDetails(ThinkTagFilter::filter(jsonString(m, "content")));
        lines << speaker + QStringLiteral(": ") + text;
    }
    return lines.join(QLatin1Char('\n'));
}

QString MomentsGenerationService::modelName(const ApiConfig& api)
{
    const QString summary = jsonString(api, "summaryModel");
    if (!summary.isEmpty()) return summary;
    const QString chat = jsonString(api, "chatModel");
    if (!chat.isEmpty()) return chat;
    const QString spec = jsonString(api, "apiSpec", QStringLiteral("openai")).toLower();
    if (spec == QLatin1String("gemini")) return QStringLiteral("gemini-2.0-flash");
    if (spec == QLatin1String("claude")) return QStringLiteral("claude-3-sonnet");
    return QStringLiteral("gpt-4o-mini");
}

std::optional<std::vector<MomentsGenerationService::Post>> MomentsGenerationService::parseReply(const QString& reply)
{
    const QString cleaned = MarkdownUtils::cleanCodeBlocks(reply);
    const std::string text = ss(cleaned);
    const Json json = JsonInput::tryParse(text);
    if (!json.is_array()) return std::nullopt;
    std::vector<Post> out;
    for (const Json& e : json) {
        if (!e.is_object()) return std::nullopt;
        auto c = e.find("content");
        auto k = e.find("search_keywords");
        if (c == e.end() || !c->is_string() || k == e.end() || !k->is_string()) return std::nullopt;
        out.push_back(Post{qs(c->get<std::string>()), qs(k->get<std::string>())});
    }
    return out;
}

std::vector<QDateTime> MomentsGenerationService::generateMomentTimes(StorageService& storage, const QString& roleKey, int count)
{
    const QDateTime now = Clock::now();
    QDateTime start = now.addSecs(-24 * 3600);
    try {
        const Json newest = storage.getRoleMoments(roleKey, 1, 0);
        if (newest.is_array() && !newest.empty()) {
            const QString ts = jsonString(newest[0], "timestamp");
            if (!ts.isEmpty())
                if (const auto t = TimeStamp::parse(ts); t && *t > start) start = *t;
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Moments - newest moment unreadable:" << errorText(e);
    }
    qint64 span = start.msecsTo(now);
    if (span <= 0) span = 1;
    std::vector<QDateTime> times;
    for (int i = 0; i < count; ++i) {
        const double fraction = QRandomGenerator::global()->generateDouble();
        times.push_back(start.addMSecs(qint64(fraction * double(span))));
    }
    std::sort(times.begin(), times.end(), [](const QDateTime& a, const QDateTime& b) { return a > b; });
    return times;
}

QCoro::Task<Json> MomentsGenerationService::generateMoments(ApiConfig api, Json messages, bool enableImages, Json role,
                                                            std::shared_ptr<AIService> ai, QString unsplashAccessKey)
{
    Generated g = co_await generate(std::move(api), std::move(messages), enableImages, std::move(role), std::move(ai), std::move(unsplashAccessKey));
    co_return std::move(g.moments);
}

QCoro::Task<MomentsGenerationService::Generated> MomentsGenerationService::generate(ApiConfig api, Json messages, bool enableImages, Json role,
                                                                                    std::shared_ptr<AIService> ai, QString unsplashAccessKey)
{
    try {
        if (!ai) throw KivelError(QStringLiteral("no AI service"));
        StorageService storage;
        const QString history = buildChatHistory(messages, role);
        const Json overrides = storage.getCustomPrompts();
        const QString key = QStringLiteral("momentsGeneratorPrompt");
        const QString tmpl = CustomPrompts::has(overrides, key) ? CustomPrompts::whole(overrides, key) : PromptTemplates::momentsGeneratorPrompt();
        const QString prompt = PromptTemplates::evalWithTime(
            tmpl, {{QStringLiteral("role_name"), roleValue(role, "name", "Role", "角色")},
                   {QStringLiteral("role_personality"), roleValue(role, "personality", "Open", "性格开朗")},
                   {QStringLiteral("role_settings"), roleValue(role, "desp", "Normal", "普通角色")},
                   {QStringLiteral("recent_chat_history"), history}});

        AIChatRequest request;
        request.model = modelName(api);
        const QString system = jsonString(api, "apiSystemPrompt");
        if (!system.isEmpty())
            request.messages.push_back(AIMessage{AIMessageRole::system,
                                                 PromptTemplates::evalWithTime(system, {{QStringLiteral("char"), roleValue(role, "name", "Role", "角色")},
                                                                                        {QStringLiteral("user"), tx("User", "用户")}}),
                                                 std::nullopt});
        request.messages.push_back(AIMessage{AIMessageRole::user, prompt, std::nullopt});
        const AIChatResponse response = co_await ai->createChatCompletion(request);

        const auto posts = parseReply(response.content);
        if (!posts) throw KivelError(tx("the model's reply is not a list of posts", "模型的回复不是动态列表"));
        if (posts->empty()) co_return Generated{Json::array(), tx("the model proposed no post", "模型没有给出任何动态")};
        Json sourceIds = Json::array();
        if (messages.is_array())
            for (const Json& m : messages)
                if (m.is_object() && m.contains("id") && !m["id"].is_null()) sourceIds.push_back(ss(jsonString(m, "id")));
        const std::vector<QDateTime> times = generateMomentTimes(storage, roleKey(role), int(posts->size()));

        Json out = Json::array();
        for (size_t i = 0; i < posts->size(); ++i) {
            const Post& p = (*posts)[i];
            std::optional<QString> picture;
            if (enableImages && !unsplashAccessKey.isEmpty())
                picture = co_await UnsplashClient::randomPhotoUrl(p.searchKeywords, unsplashAccessKey);
            const std::string now = ss(TimeStamp::now());
            Json m = Json::object();
            m["role_name"] = ss(roleValue(role, "name", "Role", "角色"));
            m["role_avatar"] = ss(jsonString(role, "avatar"));
            m["content"] = ss(p.content);
            m["images"] = picture ? Json::array({ss(*picture)}) : Json::array();
            m["likes"] = Json::array();
            m["comments"] = Json::array();
            m["timestamp"] = ss(TimeStamp::format(times[i]));
            m["created_at"] = now;
            m["updated_at"] = now;
            m["related_chat_records"] = sourceIds.dump();
            out.push_back(std::move(m));
        }
        co_return Generated{std::move(out), QString()};
    } catch (const std::exception& e) {
        qWarning().noquote() << "Moments - generation failed:" << errorText(e);
        co_return Generated{Json::array(), errorText(e)};
    }
}
