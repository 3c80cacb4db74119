#include "core/store/EventBookFiles.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"
#include "core/store/StoreFiles.h"

#include <QDebug>
#include <QDir>

namespace {
const char* const kMetaKeys[] = {"name", "author", "author_link", "desp"};

Json metaDefault(const char* key)
{
    if (std::string(key) == "name") return ss(tx("Unnamed Event Book", "未命名事件书"));
    return "";
}

Json topLevelOrDefault(const Json& book, const char* key)
{
    auto it = book.find(key);
    if (it != book.end() && !it->is_null()) return *it;
    return metaDefault(key);
}
}

QString EventBookFiles::directory() { return StoreFiles::ensureDir(AppPaths::documentsDir() + QStringLiteral("/eventbooks")); }

Json EventBookFiles::legacyMeta(const Json& book)
{
    Json meta = Json::object();
    for (const char* k : kMetaKeys) meta[k] = topLevelOrDefault(book, k);
    return meta;
}

void EventBookFiles::saveEventBook(Json& book)
{
    try {
        if (!book.is_object()) throw KivelError(tx("the event book is not an object", "事件书不是对象"));
        auto idIt = book.find("id");
        if (idIt == book.end() || !idIt->is_string() || idIt->get_ref<const std::string&>().empty())
            throw KivelError(tx("the event book has no id", "事件书缺少 ID"));
        const QString id = qs(idIt->get<std::string>());
        const QString path = FileNameUtils::childPath(directory(), id + QStringLiteral(".json"));

        auto metaIt = book.find("meta");
        if (metaIt == book.end() || !metaIt->is_object()) {
            book["meta"] = legacyMeta(book);
        } else {
            Json& meta = *metaIt;
            for (const char* k : kMetaKeys) {
                auto m = meta.find(k);
                if (m == meta.end() || m->is_null()) meta[k] = topLevelOrDefault(book, k);
            }
        }
        if (!book.contains("events") || book["events"].is_null()) book["events"] = Json::array();

        Json out = Json::object();
        out["id"] = ss(id);
        out["meta"] = book["meta"];
        out["events"] = book["events"];
        StoreFiles::writeJson(path, out);
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - saving event book failed: " + errorText(e);
        throw KivelError(tx("Save event book failed: ", "保存事件书失败: ") + errorText(e));
    }
}

Json EventBookFiles::getEventBooks()
{
    try {
        return StoreFiles::mapJsonFiles(directory(), QStringLiteral("event book"), [](const QString& path, const QString& name) {
            const Json j = StoreFiles::readJson(path);
            if (!j.is_object()) throw KivelError(QStringLiteral("not a JSON object"));
            Json book = Json::object();
            auto idIt = j.find("id");
            book["id"] = (idIt != j.end() && !idIt->is_null()) ? *idIt : Json(ss(QString(name).chopped(5)));
            auto metaIt = j.find("meta");
            book["meta"] = (metaIt != j.end() && metaIt->is_object()) ? *metaIt : legacyMeta(j);
            auto evIt = j.find("events");
            book["events"] = (evIt != j.end() && !evIt->is_null()) ? *evIt : Json::array();
            return book;
        });
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - reading event books failed: " + errorText(e);
        return Json::array();
    }
}

void EventBookFiles::deleteEventBook(const QString& bookId)
{
    try {
        StoreFiles::removeFile(FileNameUtils::childPath(directory(), bookId + QStringLiteral(".json")));
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - deleting event book failed: " + errorText(e);
        throw KivelError(tx("Delete event book failed: ", "删除事件书失败: ") + errorText(e));
    }
}

void EventBookFiles::clearEventBooks()
{
    try {
        const QString dir = AppPaths::documentsDir() + QStringLiteral("/eventbooks");
        if (QDir(dir).exists() && !QDir(dir).removeRecursively())
            throw KivelError(tx("Cannot delete folder: ", "无法删除文件夹: ") + dir);
        StoreFiles::ensureDir(dir);
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - clearing event books failed: " + errorText(e);
        throw KivelError(tx("Clear event books failed: ", "清空事件书失败: ") + errorText(e));
    }
}
