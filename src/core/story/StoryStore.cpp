#include "core/story/StoryStore.h"

#include "core/common/Clock.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/common/UrlDownload.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QRandomGenerator>
#include <algorithm>

std::vector<StoryEntry> StoryStore::list()
{
    StorageService storage;
    const Json all = storage.getStoryConfigs();
    std::vector<StoryEntry> out;
    out.reserve(all.size());
    for (const Json& e : all) out.push_back(std::make_shared<Json>(e));
    sortEntries(out);
    return out;
}

long long StoryStore::sortKey(const QString& id)
{
    bool ok = false;
    const long long v = id.toLongLong(&ok);
    return ok ? v : 0;
}

void StoryStore::sortEntries(std::vector<StoryEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const StoryEntry& a, const StoryEntry& b) {
        return sortKey(jsonString(*a, "id")) > sortKey(jsonString(*b, "id"));
    });
}

void StoryStore::save(const Json& entry)
{
    StorageService storage;
    storage.addStoryConfig(entry);
}

void StoryStore::remove(const QString& id)
{
    StorageService storage;
    storage.deleteStoryConfig(id.isEmpty() ? Json::object() : Json{{"id", ss(id)}});
}

QString StoryStore::randomStoryId()
{
    const int n = int(QRandomGenerator::global()->bounded(9999));
    return QString::number(Clock::nowMs()) + QLatin1Char('_') + QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'));
}

void StoryStore::checkImportable(const Json& doc)
{
    if (!doc.is_object()) throw KivelError(tx("Story document is not a JSON object", "故事文件不是JSON对象"));
    const auto meta = doc.find("meta");
    if (meta != doc.end() && !meta->is_object() && !meta->is_null())
        throw KivelError(tx("Story meta is not an object", "故事 meta 不是对象"));
}

QCoro::Task<StoryStore::ImportOutcome> StoryStore::importDocument(Json doc, DuplicateAsker ask)
{
    checkImportable(doc);
    QString id = StoryDocument::requestedId(doc);
    if (id.isEmpty()) id = QString::number(Clock::nowMs());

    std::optional<Json> stored;
    {
        StorageService storage;
        for (const Json& e : storage.getStoryConfigs())
            if (jsonString(e, "id") == id) {
                stored = e;
                break;
            }
    }
    ImportOutcome outcome = ImportOutcome::imported;
    if (stored) {
        const Json meta = doc.contains("meta") && doc["meta"].is_object() ? doc["meta"] : Json::object();
        QString newTitle = StoryDocument::pick(meta, "name");
        if (!meta.contains("name") || meta["name"].is_null())
            newTitle = doc.contains("title") && !doc["title"].is_null() ? StoryDocument::text(doc["title"]) : tx("New story", "新故事");
        std::optional<bool> answer;
        if (ask) {
            auto asked = ask(jsonString(*stored, "title"), newTitle);
            answer = co_await std::move(asked);
        }
        if (!answer) co_return ImportOutcome::cancelled;
        if (*answer) {
            outcome = ImportOutcome::overwritten;
            const Json old = JsonInput::tryParse(jsonString(*stored, "content"));
            if (old.is_object() && old.contains("last_read_index")) doc["last_read_index"] = old["last_read_index"];
        } else {
            outcome = ImportOutcome::importedAsNew;
            id = randomStoryId();
        }
    }
    save(StoryDocument::entryFor(id, doc));
    co_return outcome;
}

QString StoryStore::outcomeText(ImportOutcome outcome)
{
    switch (outcome) {
    case ImportOutcome::imported: return tx("Story imported success", "故事导入成功");
    case ImportOutcome::overwritten: return tx("Story overwritten updated", "已覆盖更新故事");
    case ImportOutcome::importedAsNew: return tx("Story imported as new story", "已作为新故事导入");
    case ImportOutcome::cancelled: break;
    }
    return QString();
}

QCoro::Task<Json> StoryStore::fetchDocument(QString address, qint64 maxBytes, int timeoutMs)
{
    auto download = UrlDownload::get(address, maxBytes, timeoutMs);
    const UrlDownload::Reply reply = co_await std::move(download);
    if (reply.timedOut) throw KivelError(tx("The request timed out", "请求超时"));
    if (reply.status < 200 || reply.status > 299) {
        QString message = tx("HTTP error: ", "HTTP 错误: ") + QString::number(reply.status);
        if (reply.status == 0) message += QStringLiteral(" (") + reply.failure + QLatin1Char(')');
        throw KivelError(message);
    }
    const QString type = reply.contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    const bool jsonType = type == QLatin1String("application/json") || type == QLatin1String("text/json")
                          || type.endsWith(QLatin1String("+json"));
    if (!jsonType) throw KivelError(tx("The address did not answer with JSON: ", "该地址没有返回JSON: ") + type);
    co_return readDocument(reply.body);
}

Json StoryStore::readDocument(const QByteArray& body)
{
    Json doc = JsonInput::tryParse(body);
    if (doc.is_discarded() || !doc.is_object())
        throw KivelError(tx("Story document is not a JSON object", "故事文件不是JSON对象"));
    return doc;
}

Json StoryStore::storyRoleFrom(const Json& roleConfig, bool isMain)
{
    auto value = [&](const char* key) { return ss(StoryDocument::pick(roleConfig, key)); };
    Json role = Json::object();
    role["id"] = roleConfig.contains("id") ? roleConfig["id"] : Json();
    role["name"] = value("name");
    role["base64"] = value("avatar");
    role["ismain"] = isMain;
    role["isstar"] = nullptr;
    role["desp"] = value("desp");
    role["personality"] = value("personality");
    return role;
}

Json StoryStore::createStory(const NewStory& story)
{
    const QString id = QString::number(Clock::nowMs());
    const QString title = story.title.trimmed();
    const QString author = story.author.trimmed();
    const QString description = story.description.trimmed();
    const QString prompt = story.prompt.trimmed();
    Json doc = Json::object();
    doc["meta"] = Json{{"title", ss(title)},
                       {"author", ss(author.isEmpty() ? QStringLiteral("Unknown") : author)},
                       {"description", ss(description)},
                       {"name", ss(title)},
                       {"detail", ss(description)},
                       {"id", ss(id)}};
    Json roles = Json::array();
    for (size_t i = 0; i < story.roles.size(); ++i) roles.push_back(storyRoleFrom(story.roles[i], i == 0));
    doc["roles"] = roles;
    doc["talks"] = Json::array();
    doc["system_prompt"] = prompt.isEmpty() ? Json() : Json(ss(prompt));
    doc["created_at"] = ss(TimeStamp::format(Clock::now()));
    doc["last_read_index"] = 0;
    Json entry = Json::object();
    entry["id"] = ss(id);
    entry["title"] = ss(title);
    entry["author"] = ss(author);
    entry["description"] = ss(description);
    entry["content"] = doc.dump();
    save(entry);
    return entry;
}
