#include "core/discovery/CharacterCard.h"

#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"

#include <QDate>
#include <QDateTime>

namespace {

QString requiredString(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        throw KivelError(QStringLiteral("Card field \"%1\" is missing or not a string").arg(QLatin1String(key)));
    return qs(it->get<std::string>());
}

std::optional<Json> resourceList(const Json& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw KivelError(QStringLiteral("Card field \"%1\" is not a list").arg(QLatin1String(key)));
    for (const Json& e : *it)
        if (!e.is_object()) throw KivelError(QStringLiteral("Card field \"%1\" holds an element that is not an object").arg(QLatin1String(key)));
    return *it;
}

// A date, or a date and time of day with optional fraction and zone; "T" or a blank between.
bool isIsoDateOrDateTime(QString text)
{
    text = text.trimmed();
    if (text.isEmpty()) return false;
    if (QDate::fromString(text, Qt::ISODate).isValid()) return true;
    if (text.size() > 10 && text.at(10) == QLatin1Char(' ')) text[10] = QLatin1Char('T');
    return QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
}

QString underBase(const QString& url, const QString& path)
{
    return isAbsoluteHubPath(path) ? path : url + QLatin1Char('/') + path;
}

} // namespace

CharacterCard CharacterCard::fromJson(const Json& json, const QString& url)
{
    if (!json.is_object()) throw KivelError(QStringLiteral("A card is not an object"));
    CharacterCard c;
    c.stories = resourceList(json, "stories");
    c.eventBooks = resourceList(json, "eventBooks");
    c.knowledgeBases = resourceList(json, "knowledgeBases");
    c.promptInjections = resourceList(json, "promptInjections");
    c.id = requiredString(json, "id");
    c.name = requiredString(json, "name");
    requiredString(json, "fileName");
    c.filePath = requiredString(json, "filePath");
    c.coverPath = requiredString(json, "coverPath");
    requiredString(json, "fileType");
    const QString uploadTime = requiredString(json, "uploadTime");
    if (!isIsoDateOrDateTime(uploadTime))
        throw KivelError(QStringLiteral("Card \"%1\" has an upload time that is not a date: %2").arg(c.id, uploadTime));
    c.gender = requiredString(json, "gender");
    c.intro = requiredString(json, "intro");
    c.description = requiredString(json, "description");
    c.personality = requiredString(json, "personality");
    c.url = url;
    return c;
}

QString CharacterCard::imageUrl() const { return underBase(url, filePath); }

QString CharacterCard::coverUrl() const { return coverPath.isEmpty() ? QString() : underBase(url, coverPath); }

Json CharacterCard::detailRecord() const
{
    const auto listOrNull = [this](const std::optional<Json>& list) {
        const auto patched = patchResourceList(list, url);
        return patched ? *patched : Json(nullptr);
    };
    return Json{{"name", ss(name)},
                {"gender", ss(gender)},
                {"intro", ss(intro)},
                {"description", ss(description)},
                {"personality", ss(personality)},
                {"coverUrl", ss(coverUrl())},
                {"imageUrl", ss(imageUrl())},
                {"filePath", ss(filePath)},
                {"stories", listOrNull(stories)},
                {"eventBooks", listOrNull(eventBooks)},
                {"knowledgeBases", listOrNull(knowledgeBases)},
                {"promptInjections", listOrNull(promptInjections)}};
}

std::optional<Json> patchResourceList(const std::optional<Json>& list, const QString& url)
{
    if (!list || list->is_null()) return std::nullopt;
    Json out = Json::array();
    for (const Json& resource : *list) {
        const auto path = resource.is_object() ? resource.find("path") : resource.end();
        if (!resource.is_object() || path == resource.end() || path->is_null() || !path->is_string()
            || isAbsoluteHubPath(qs(path->get<std::string>()))) {
            out.push_back(resource);
            continue;
        }
        Json copy = resource;
        const QString p = qs(path->get<std::string>());
        copy["path"] = ss(url.endsWith(QLatin1Char('/')) ? url + p : url + QLatin1Char('/') + p);
        out.push_back(std::move(copy));
    }
    return out;
}

Json readHubIndex(const QByteArray& body)
{
    if (body.trimmed().isEmpty()) throw KivelError(QStringLiteral("empty answer"));
    Json document = JsonInput::parse(body);
    if (!document.is_object()) throw KivelError(QStringLiteral("the index is not a JSON object"));
    return document;
}

std::vector<CharacterCard> parseHubCardsIndex(const Json& document, const QString& url)
{
    if (!document.is_object()) throw KivelError(QStringLiteral("The hub index is not a JSON object"));
    const auto cards = document.find("cards");
    if (cards == document.end() || !cards->is_array()) throw KivelError(QStringLiteral("The hub index has no list of cards"));
    std::vector<CharacterCard> out;
    out.reserve(cards->size());
    for (const Json& c : *cards) out.push_back(CharacterCard::fromJson(c, url));
    return out;
}
