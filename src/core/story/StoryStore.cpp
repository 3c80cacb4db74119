#include "core/story/StoryStore.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/roles/RoleCardImport.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

QCoro::Task<StoryStore::ImportOutcome> StoryStore::importDocument(Json doc, DuplicateAsker ask)
{
    if (!doc.is_object()) throw KivelError(tx("Story document is not a JSON object", "故事文件不是JSON对象"));
    if (doc.contains("meta") && !doc["meta"].is_object() && !doc["meta"].is_null())
        throw KivelError(tx("Story meta is not an object", "故事 meta 不是对象"));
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
            const Json old = Json::parse(ss(jsonString(*stored, "content")), nullptr, false);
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

QCoro::Task<Json> StoryStore::fetchDocument(QString address, QNetworkAccessManager* nam, qint64 maxBytes, int timeoutMs)
{
    if (!RoleCardImport::isFetchableAddress(address))
        throw KivelError(tx("Only http and https addresses can be imported: ", "只能导入 http 或 https 地址: ") + address);
    // Both go with deleteLater: a reply cut off by its time-out still has events queued for it.
    const auto later = [](QObject* o) { o->deleteLater(); };
    std::unique_ptr<QNetworkAccessManager, decltype(later)> own(nullptr, later);
    if (!nam) {
        own.reset(new QNetworkAccessManager);
        nam = own.get();
    }
    QNetworkRequest request(QUrl(address.trimmed(), QUrl::StrictMode));
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply, decltype(later)> reply(nam->get(request), later);
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [r = reply.get(), tooLarge, maxBytes](qint64 received, qint64 total) {
                         if (received > maxBytes || total > maxBytes) {
                             *tooLarge = true;
                             r->abort();
                         }
                     });
    co_await reply.get();
    const auto tooLargeError = [maxBytes] {
        return KivelError(tx("The download is larger than %1 KB", "下载内容超过 %1 KB").arg(maxBytes / 1024));
    };
    if (*tooLarge) throw tooLargeError();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::OperationCanceledError && status == 0)
        throw KivelError(tx("The request timed out", "请求超时"));
    if (status < 200 || status > 299) {
        QString message = tx("HTTP error: ", "HTTP 错误: ") + QString::number(status);
        if (status == 0) message += QStringLiteral(" (") + reply->errorString() + QLatin1Char(')');
        throw KivelError(message);
    }
    const QByteArray body = reply->readAll();
    if (body.size() > maxBytes) throw tooLargeError();
    const QString type = QString::fromLatin1(reply->rawHeader("content-type")).section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    const bool jsonType = type == QLatin1String("application/json") || type == QLatin1String("text/json")
                          || type.endsWith(QLatin1String("+json"));
    if (!jsonType) throw KivelError(tx("The address did not answer with JSON: ", "该地址没有返回JSON: ") + type);
    const Json doc = Json::parse(body.toStdString(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw KivelError(tx("Story document is not a JSON object", "故事文件不是JSON对象"));
    co_return doc;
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
