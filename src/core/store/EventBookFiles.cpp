#include "core/store/EventBookFiles.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"
#include "core/store/StoreFiles.h"
#include "core/world/EventBook.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {
// The file of the stored book with this id, whatever its file is named; "" when none.
QString fileHoldingId(const QString& dir, const QString& bookId)
{
    if (FileNameUtils::isSafeName(bookId + QStringLiteral(".json"))) {
        const QString direct = FileNameUtils::childPath(dir, bookId + QStringLiteral(".json"));
        if (QFileInfo::exists(direct)) return direct; // a folder in its place fails to go, loudly
    }
    for (const QString& name : StoreFiles::fileNames(dir, {QStringLiteral(".json")})) {
        const QString path = dir + QLatin1Char('/') + name;
        try {
            const Json j = StoreFiles::readJson(path);
            if (j.is_object() && j.contains("id") && j["id"].is_string() && qs(j["id"].get<std::string>()) == bookId) return path;
        } catch (const std::exception&) {
        }
    }
    return QString();
}
}

QString EventBookFiles::directory() { return StoreFiles::ensureDir(AppPaths::documentsDir() + QStringLiteral("/eventbooks")); }

void EventBookFiles::saveEventBook(Json& book)
{
    try {
        if (!book.is_object()) throw KivelError(tx("the event book is not an object", "事件书不是对象"));
        auto idIt = book.find("id");
        if (idIt == book.end() || !idIt->is_string())
            throw KivelError(tx("the event book has no id", "事件书缺少 ID"));
        const QString oldId = qs(idIt->get<std::string>());
        QString id = oldId;
        if (!EventBook::isSafeId(id)) {
            id = EventBook::newId();
            book["id"] = ss(id);
        }
        const QString dir = directory();
        const QString path = FileNameUtils::childPath(dir, id + QStringLiteral(".json"));
        const QString stale = id != oldId ? fileHoldingId(dir, oldId) : QString();
        StoreFiles::writeJson(path, EventBook::normaliseForWrite(book));
        if (!stale.isEmpty() && stale != path) StoreFiles::removeFile(stale);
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
            if (!j.is_object()) throw StoreFiles::Unreadable(QStringLiteral("not a JSON object"));
            return EventBook::normaliseOnRead(j, QString(name).chopped(5));
        });
    } catch (const std::exception& e) {
        qWarning().noquote() << "StorageService - reading event books failed: " + errorText(e);
        return Json::array();
    }
}

void EventBookFiles::deleteEventBook(const QString& bookId)
{
    try {
        const QString path = fileHoldingId(directory(), bookId);
        if (!path.isEmpty()) StoreFiles::removeFile(path);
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
