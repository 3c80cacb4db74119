#include "core/story/StoryDocument.h"

#include "core/l10n/Tx.h"

#include <QCryptographicHash>

QString StoryDocument::text(const Json& value)
{
    if (value.is_string()) return qs(value.get<std::string>());
    if (value.is_null()) return QString();
    return qs(value.dump());
}

QString StoryDocument::pick(const Json& obj, const char* key, const char* fallbackKey)
{
    if (obj.is_object()) {
        auto it = obj.find(key);
        if (it != obj.end() && !it->is_null()) return text(*it);
        if (fallbackKey) {
            auto f = obj.find(fallbackKey);
            if (f != obj.end() && !f->is_null()) return text(*f);
        }
    }
    return QString();
}

QString StoryDocument::storyName(const Json& doc)
{
    const Json meta = doc.is_object() ? doc.value("meta", Json::object()) : Json::object();
    const Json* m = meta.is_object() ? &meta : nullptr;
    if (m) {
        for (const char* k : {"name", "title"}) {
            auto it = m->find(k);
            if (it != m->end() && !it->is_null()) return text(*it);
        }
    }
    return tx("Unnamed Story", "未命名故事");
}

Json StoryDocument::entryFor(const QString& id, const Json& doc)
{
    const Json meta = doc.is_object() && doc.contains("meta") && doc["meta"].is_object() ? doc["meta"] : Json::object();
    auto value = [&](const char* metaKey, const char* topKey) {
        const QString v = pick(meta, metaKey);
        if (meta.contains(metaKey) && !meta[metaKey].is_null()) return v;
        return pick(doc, topKey);
    };
    Json entry = Json::object();
    entry["id"] = ss(id);
    entry["title"] = ss(value("name", "title"));
    entry["author"] = ss(value("author", "author"));
    entry["description"] = ss(value("detail", "description"));
    entry["content"] = doc.dump();
    return entry;
}

QString StoryDocument::requestedId(const Json& doc)
{
    if (!doc.is_object()) return QString();
    if (doc.contains("meta") && doc["meta"].is_object()) {
        const Json& meta = doc["meta"];
        if (meta.contains("id") && !meta["id"].is_null()) return text(meta["id"]);
    }
    if (doc.contains("id") && !doc["id"].is_null()) return text(doc["id"]);
    return QString();
}

QString StoryDocument::lineKey(const Json& talk)
{
    // An empty id is no key: the empty key is what "no line" means to the menu and the
    // generation marks, so such a line could never open its menu.
    if (talk.is_object() && talk.contains("id") && !talk["id"].is_null()) {
        const QString id = text(talk["id"]);
        if (!id.isEmpty()) return id;
    }
    const QString t = talk.is_object() ? pick(talk, "text") : QString();
    const QByteArray h = QCryptographicHash::hash(t.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return pick(talk, "role_id") + QLatin1Char('_') + QString::fromLatin1(h);
}

int StoryDocument::indexOfKey(const Json& talks, const QString& key)
{
    if (!talks.is_array()) return -1;
    for (size_t i = 0; i < talks.size(); ++i)
        if (lineKey(talks[i]) == key) return int(i);
    return -1;
}

const Json* StoryDocument::roleById(const Json& roles, const Json& roleId)
{
    if (!roles.is_array()) return nullptr;
    for (const Json& r : roles)
        if (r.is_object() && r.contains("id") && r["id"] == roleId) return &r;
    return nullptr;
}

const Json* StoryDocument::roleByIdText(const Json& roles, const QString& id)
{
    if (!roles.is_array()) return nullptr;
    for (const Json& r : roles)
        if (r.is_object() && r.contains("id") && text(r["id"]) == id) return &r;
    return nullptr;
}

bool StoryDocument::isAside(const Json& talk)
{
    return talk.is_object() && talk.contains("type") && talk["type"] == "aside";
}

bool StoryDocument::isMain(const Json& role)
{
    return role.is_object() && role.contains("ismain") && role["ismain"].is_boolean() && role["ismain"].get<bool>();
}

bool StoryDocument::isReadable(const Json& doc)
{
    return doc.is_object() && doc.contains("meta") && doc["meta"].is_object() && doc.contains("roles")
        && doc["roles"].is_array() && doc.contains("talks") && doc["talks"].is_array();
}
