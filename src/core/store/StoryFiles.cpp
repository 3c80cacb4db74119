#include "core/store/StoryFiles.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"
#include "core/store/StoreFiles.h"
#include "core/common/JsonInput.h"

#include <QDebug>

QString StoryFiles::directory() { return StoreFiles::ensureDir(AppPaths::documentsDir() + QStringLiteral("/stories")); }

QString StoryFiles::fileOf(const QString& id)
{
    // A ".json" inside an id would list back as another id; separators and NUL would leave or
    // cut the name.
    if (id.contains(QStringLiteral(".json")) || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\'))
        || id.contains(QChar(0)))
        throw KivelError(tx("Invalid story ID: ", "无效的故事ID: ") + QString(id).replace(QChar(0), QStringLiteral("\\0")));
    return FileNameUtils::childPath(directory(), id + QStringLiteral(".json"));
}

Json StoryFiles::getStoryConfigs()
{
    try {
        return StoreFiles::mapJsonFiles(directory(), QStringLiteral("story file"), [](const QString& path, const QString& name) {
            const QString text = StoreFiles::readText(path);
            const Json doc = JsonInput::tryParse(ss(text));
            if (doc.is_discarded()) throw StoreFiles::Unreadable(QStringLiteral("not JSON"));
            if (!doc.is_object()) throw StoreFiles::Unreadable(QStringLiteral("not a JSON object"));
            const Json* meta = nullptr;
            if (doc.is_object()) {
                auto it = doc.find("meta");
                if (it != doc.end() && !it->is_null()) {
                    if (!it->is_object()) throw StoreFiles::Unreadable(QStringLiteral("meta is not an object"));
                    meta = &*it;
                }
            }
            auto pick = [&](const char* metaKey, const char* topKey) {
                if (meta) {
                    auto m = meta->find(metaKey);
                    if (m != meta->end() && !m->is_null()) return jsonToString(*m, dumpJson(*m));
                }
                if (doc.is_object()) {
                    auto t = doc.find(topKey);
                    if (t != doc.end() && !t->is_null()) return jsonToString(*t, dumpJson(*t));
                }
                return QString();
            };
            Json summary = Json::object();
            summary["id"] = ss(name.chopped(5)); // the final ".json" only
            summary["title"] = ss(pick("name", "title"));
            summary["author"] = ss(pick("author", "author"));
            summary["description"] = ss(pick("detail", "description"));
            summary["content"] = ss(text);
            return summary;
        });
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - reading stories failed: " + errorText(e);
        return Json::array();
    }
}

QString StoryFiles::addStoryConfig(const Json& story)
{
    try {
        QString id = jsonString(story, "id");
        if (id.isEmpty()) id = StoreFiles::nowMsText();
        const QString path = fileOf(id);
        QByteArray content("{}");
        if (story.is_object()) {
            auto it = story.find("content");
            if (it != story.end() && !it->is_null())
                content = it->is_string() ? QByteArray::fromStdString(it->get<std::string>()) : dumpJson(*it).toUtf8();
        }
        StoreFiles::writeFile(path, content);
        return id;
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - saving story failed: " + errorText(e);
        throw;
    }
}

void StoryFiles::deleteStoryConfig(const Json& story)
{
    try {
        const QString id = jsonString(story, "id");
        if (id.isEmpty()) throw KivelError(QStringLiteral("Story ID is null"));
        StoreFiles::removeFile(fileOf(id));
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - deleting story failed: " + errorText(e);
        throw;
    }
}
