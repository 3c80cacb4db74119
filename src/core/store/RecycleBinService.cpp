/*
 * Keeps deleted conversations and roles as one JSON file each in a folder under the documents
 * directory, until they are restored or removed for good. Moving a record in stamps it with its
 * kind and deletion time; listing filters on that kind and adds the file's path, which the caller
 * hands back to restore or delete the entry. Restoring strips these extra fields, passes the
 * record to the caller's store function and drops the file only once that reports success.
 * Failures are logged and rethrown, except in listing, which yields an empty array.
 */
#include "core/store/RecycleBinService.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/store/FileNameUtils.h"
#include "core/store/StoreFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// Returns a reference so that instance() and forget() can replace the pointer itself. A local
// static is ready at the first call, whatever the order in which source files are initialised.
RecycleBinService*& slot()
{
    static RecycleBinService* s = nullptr;
    return s;
}
// The next instance() call builds a new service, which looks up the documents folder again.
// References obtained earlier are invalid after this.
void forget()
{
    delete slot();
    slot() = nullptr;
}
const bool registered = (TestReset::add(forget), true);

QString kind(const char* type) { return QString::fromLatin1(type); }
}

RecycleBinService& RecycleBinService::instance()
{
    if (!slot()) slot() = new RecycleBinService;
    return *slot();
}

QString RecycleBinService::recycleBinDir()
{
    ensureInitialized();
    return dir_;
}

// The flag is set last, so a failed attempt is repeated by the next call. After a success the
// folder is not checked again.
void RecycleBinService::ensureInitialized()
{
    if (initialised_) return;
    try {
        const QString dir = AppPaths::documentsDir() + QStringLiteral("/recycle_bin");
        // Permissions are set only on a folder created here; an existing one keeps its own. The
        // owner's execute bit is needed to reach files inside.
        if (!QFileInfo(dir).isDir()) {
            StoreFiles::ensureDir(dir);
            QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            qDebug().noquote() << "RecycleBinService - Created recycle bin directory: " + dir;
        }
        dir_ = dir;
        initialised_ = true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "RecycleBinService - Error initializing: " + errorText(e);
        throw;
    }
}

// Writes the bin's copy only: taking the record out of its former place is left to the caller, and
// the rethrown error says that no copy can be relied on. A record that is not an object is saved
// as an entry holding just the two stamps.
void RecycleBinService::move(const Json& record, const char* type, const QString& namePrefix)
{
    try {
        ensureInitialized();
        Json copy = record.is_object() ? record : Json::object();
        copy["deleted_at"] = ss(StoreFiles::isoNow());
        copy["type"] = type;
        const QString id = jsonString(copy, "id");
        // The name only labels the entry (the id travels inside it), so an id that cannot
        // name a file is made safe rather than refused.
        const QString label = FileNameUtils::isSafeName(id) ? id : FileNameUtils::sanitizeFileName(id.isEmpty() ? QStringLiteral("_") : id);
        qint64 ms = Clock::nowMs();
        QString path;
        // Counts the time up until the name is free, so an earlier entry is not overwritten. If
        // role "7" is deleted twice at 1000 ms, the files are role_7_1000.json and
        // role_7_1001.json.
        do {
            path = FileNameUtils::childPath(dir_, namePrefix + label + QLatin1Char('_') + QString::number(ms) + QStringLiteral(".json"));
            ++ms;
        } while (QFileInfo::exists(path));
        StoreFiles::writeJson(path, copy, true);
        qDebug().noquote() << QStringLiteral("RecycleBinService - Moved %1 %2 to recycle bin").arg(kind(type), id);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("RecycleBinService - Error moving %1 to recycle bin: ").arg(kind(type)) + errorText(e);
        throw;
    }
}

void RecycleBinService::moveToRecycleBin(const Json& chatRecord) { move(chatRecord, "conversation", QString()); }

void RecycleBinService::moveRoleToRecycleBin(const Json& role) { move(role, "role", QStringLiteral("role_")); }

Json RecycleBinService::listEntries(const char* type)
{
    const QString what = kind(type);
    const QString plural = what + QLatin1Char('s');
    try {
        ensureInitialized();
        // The folder may have vanished since it was set up; that counts as an empty bin.
        if (!QFileInfo(dir_).isDir()) return Json::array();
        std::vector<StoreFiles::Dated> entries;
        for (const QString& name : StoreFiles::fileNames(dir_, {QStringLiteral(".json")})) {
            const QString path = dir_ + QLatin1Char('/') + name;
            // A try block for each file lets one bad entry be skipped while the rest are still
            // listed.
            try {
                Json j = StoreFiles::readJson(path);
                // Thrown as Unreadable so that the handler below sets the file aside. An invalid
                // date further down is only logged, and its file stays where it is.
                if (!j.is_object()) throw StoreFiles::Unreadable(QStringLiteral("not a JSON object"));
                if (jsonString(j, "type") != QLatin1String(type)) continue;
                // Without a stamp the file's modification time stands in, in the returned object
                // only; the file is not rewritten.
                if (!j.contains("deleted_at"))
                    j["deleted_at"] = ss(StoreFiles::iso(QFileInfo(path).lastModified()));
                const QDateTime at = StoreFiles::parseIso(jsonString(j, "deleted_at"));
                if (!at.isValid()) throw KivelError(QStringLiteral("deleted_at is not a date-time"));
                j["file_path"] = ss(path);
                entries.push_back({at, std::move(j)});
            } catch (const StoreFiles::Unreadable& e) {
                qWarning().noquote() << QStringLiteral("RecycleBinService - cannot read %1: ").arg(path) + errorText(e);
                StoreFiles::setAside(path);
            } catch (const std::exception& e) {
                qWarning().noquote() << QStringLiteral("RecycleBinService - Error loading deleted %1 from %2: ").arg(what, path) + errorText(e);
            }
        }
        return StoreFiles::newestFirst(std::move(entries));
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("RecycleBinService - Error getting deleted %1: ").arg(plural) + errorText(e);
        return Json::array();
    }
}

Json RecycleBinService::getDeletedConversations() { return listEntries("conversation"); }

Json RecycleBinService::getDeletedRoles() { return listEntries("role"); }

Json RecycleBinService::readEntry(const QString& filePath)
{
    ensureInitialized();
    if (!QFileInfo(filePath).isFile())
        throw KivelError(QStringLiteral("Recycle bin file not found: ") + filePath);
    Json j = StoreFiles::readJson(filePath);
    if (!j.is_object()) throw KivelError(tx("Recycle bin entry is damaged: ", "回收站条目已损坏: ") + filePath);
    // These fields belong to the bin, not to the record, and must not reach the store on a
    // restore.
    j.erase("deleted_at");
    j.erase("file_path");
    j.erase("type");
    return j;
}

// Needs dir_ to be set already; readEntry and deletePermanently see to that before this is
// reached.
void RecycleBinService::removeEntry(const QString& filePath)
{
    // Only files of the bin itself are ever removed through a path the page hands over.
    const QFileInfo info(filePath);
    FileNameUtils::childPath(dir_, info.fileName());
    // The file's parent must be the bin itself. For a bin at /docs/recycle_bin, a file in
    // /docs/recycle_bin/sub is refused, and so is /docs/recycle_bin/../a.json, whose cleaned
    // parent is /docs.
    if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QFileInfo(dir_).absoluteFilePath()))
        throw KivelError(tx("Invalid file name: ", "无效的文件名: ") + filePath);
    StoreFiles::removeFile(filePath);
}

Json RecycleBinService::restoreConversation(const QString& filePath, const StoreFn& store)
{
    try {
        Json record = readEntry(filePath);
        const auto id = record.find("id");
        // A missing, null or empty id is replaced by one made from the current time; a numeric id
        // is kept.
        if (id == record.end() || id->is_null() || (id->is_string() && id->get_ref<const std::string&>().empty()))
            record["id"] = ss(StoreFiles::nowMsText());
        record["updated_at"] = ss(StoreFiles::isoNow());
        // Storing comes before removal, so an interruption between the two leaves the record in
        // both places rather than in neither. With no store function, or one that returns false,
        // the entry stays in the bin and the record is still returned.
        if (store && store(record)) {
            removeEntry(filePath);
            qDebug().noquote() << "RecycleBinService - Restored conversation from " + filePath;
        }
        return record;
    } catch (const std::exception& e) {
        qWarning().noquote() << "RecycleBinService - Error restoring conversation: " + errorText(e);
        throw;
    }
}

Json RecycleBinService::restoreRole(const QString& filePath, const StoreFn& store)
{
    try {
        const Json raw = readEntry(filePath);
        const auto rawId = raw.find("id");
        // Decided on the raw value, because the loop below turns a null id into the text "null",
        // which would then pass for a real id.
        const bool hasId = rawId != raw.end() && !rawId->is_null() && !jsonToString(*rawId).isEmpty();
        Json role = Json::object();
        // Every field of a restored role becomes a string: plain values as their text, arrays and
        // objects as JSON text.
        for (auto it = raw.begin(); it != raw.end(); ++it) {
            const Json& v = it.value();
            QString text;
            if (v.is_null()) text = QStringLiteral("null");
            else if (v.is_string() || v.is_number() || v.is_boolean()) text = jsonToString(v);
            else text = dumpJson(v);
            role[it.key()] = ss(text);
        }
        if (!hasId) role["id"] = ss(StoreFiles::nowMsText());
        if (store && store(role)) {
            removeEntry(filePath);
            qDebug().noquote() << "RecycleBinService - Restored role from " + filePath;
        }
        return role;
    } catch (const std::exception& e) {
        qWarning().noquote() << "RecycleBinService - Error restoring role: " + errorText(e);
        throw;
    }
}

void RecycleBinService::deletePermanently(const QString& filePath)
{
    try {
        ensureInitialized();
        // A file already gone counts as deleted, so repeating the call does no harm.
        if (!QFileInfo::exists(filePath)) return;
        removeEntry(filePath);
        qDebug().noquote() << "RecycleBinService - Permanently deleted conversation: " + filePath;
    } catch (const std::exception& e) {
        qWarning().noquote() << "RecycleBinService - Error deleting permanently: " + errorText(e);
        throw;
    }
}

void RecycleBinService::emptyRecycleBin()
{
    try {
        ensureInitialized();
        if (!QFileInfo(dir_).isDir()) return;
        // Takes hidden files and those without a .json ending too, which listEntries does not
        // show, but no subfolders. The names are collected before the first removal; an exception
        // ends the loop, and files removed by then stay removed.
        for (const QString& name : QDir(dir_).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
            StoreFiles::removeFile(dir_ + QLatin1Char('/') + name);
    } catch (const std::exception& e) {
        qWarning().noquote() << "RecycleBinService - Error emptying recycle bin: " + errorText(e);
        throw;
    }
}
